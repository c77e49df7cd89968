// An application that writes a bag itself: one DDS and one SOME/IP event of
// its configuration file, described by event messages, through the exported
// writer. Prints "wrote <file>" when the bag is closed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bag_test_util.h"
#include "tix/tixbag/event_msg_impl.h"
#include "tix/tixbag/tix_bag_writer.h"

using namespace tix::tixbag;

// Exit status 2 means a wrong number of arguments, 1 a step that failed and 0 a closed bag. argc
// is 8 because the program name comes before the seven arguments.
int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(
            stderr,
            "usage: bag_app_writer <config> <msg dir> <bag dir> <bag name> <version> <compression 0|1|2> "
            "<messages>\n");
        return 2;
    }
    auto objects = EventMsgFactory::CreateEventMsgFactory(
        argv[1], tix::com::DDSEventConfigIndex("Radar", "Objects", "1", "vlan5"), argv[2]);
    auto tracks = EventMsgFactory::CreateEventMsgFactory(
        argv[1], tix::com::SOMEIPEventConfigIndex("Radar", "Tracks", "1", "vlan7"), argv[2]);
    // Both inits run before either result is looked at, so the error line carries both codes. They
    // also come before the writer exists, so an unusable configuration stops the program with no
    // bag begun.
    const std::int32_t initObjects = objects->Init();
    const std::int32_t initTracks = tracks->Init();
    if (initObjects != 0 || initTracks != 0) {
        std::fprintf(stderr, "event message init failed: %d %d\n", initObjects, initTracks);
        return 1;
    }
    TixBagWriter writer(argv[4], argv[5],
                        static_cast<FileCompressionType>(std::strtoul(argv[6], nullptr, 10)), argv[3]);
    std::int32_t r = writer.Init();
    if (r != 0) {
        std::fprintf(stderr, "writer init failed: %d\n", r);
        return 1;
    }
    const long count = std::strtol(argv[7], nullptr, 10);
    for (long i = 0; i < count; ++i) {
        const std::string p = bagtest::Payload(static_cast<std::size_t>(i));
        // Messages 0, 1 and 2 go to objects, 3 to tracks, then the pattern repeats: 60 messages
        // give 45 and 15. Times count up from 1000, so a checker can work out each message from
        // its index alone.
        auto& msg = i % 4 == 3 ? tracks : objects;
        msg->SetBuffer(std::vector<std::uint8_t>(p.begin(), p.end()));
        r = writer.Write(msg, static_cast<std::uint64_t>(1000 + i));
        if (r != 0) {
            std::fprintf(stderr, "write %ld failed: %d\n", i, r);
            return 1;
        }
    }
    // Stop has to succeed before the success line is printed, because a caller takes that line as
    // the sign of a finished bag.
    r = writer.Stop();
    if (r != 0) {
        std::fprintf(stderr, "stop failed: %d\n", r);
        return 1;
    }
    std::printf("wrote %s\n", writer.GetTargetFileName().c_str());
    return 0;
}
