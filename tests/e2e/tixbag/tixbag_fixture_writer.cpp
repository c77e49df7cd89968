// Writes the fixture bag of the tixbag tests with the real bag writer:
//   tixbag_fixture_writer <file> <version, e.g. 270> <compression 0|1|2> [hang [repeats]]
// Five connections under four names, 83 messages between 5 January 2024
// 13:10:45.007 UTC and 4.9 s later. With "hang" it flushes after each message,
// prints "ready" and waits to be killed instead of closing the file; repeats
// writes the 83 messages that many times, 5 s apart.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "bag_test_util.h"
#include "tix/tixbag/tix_bag_file.h"

using tix::tixbag::EventMsg;
using tix::tixbag::FileCompressionType;
using tix::tixbag::TixBagFile;

namespace {

constexpr std::uint64_t kT0 = 1704460245007ULL;

EventMsg Dds(const std::string& name, const std::string& type, std::uint16_t domain, const std::string& ip) {
    EventMsg m = bagtest::DdsMsg(name, ip, domain);
    m.recordingEvent_ = name;
    m.dataType_ = type;
    return m;
}

// With an empty ip the subnet mask stays empty too, so the event carries no network details at
// all; /once is written that way.
EventMsg Someip(const std::string& name, const std::string& type, std::uint16_t eventId,
                const std::string& ip) {
    EventMsg m = bagtest::SomeipMsg(name);
    m.recordingEvent_ = name;
    m.dataType_ = type;
    m.someipEventInfo_.eventId = eventId;
    m.someipEventInfo_.networkIP = ip;
    m.someipEventInfo_.subnetMask = ip.empty() ? "" : "255.255.0.0";
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr,
                     "usage: tixbag_fixture_writer <file> <version> <compression> [hang [repeats]]\n");
        return 2;
    }
    const bool hang = argc >= 5 && std::string(argv[4]) == "hang";
    const std::uint64_t repeats = argc == 6 ? std::strtoull(argv[5], nullptr, 10) : 1;
    // The plan refers to these by position, 0 to 4 in the order pushed, so inserting one in the
    // middle shifts the indices used there. The first two share the name /speed and differ in
    // domain, 5 and 7, which makes them two connections.
    std::vector<EventMsg> events;
    events.push_back(Dds("/speed", "VehicleSpeed", 5, "192.168.1.10"));
    events.back().ddsEventInfo_.udpMulticastAddr = "239.1.1.1";
    events.back().ddsEventInfo_.discoveryMulticast = {"239.255.0.9"};
    events.push_back(Dds("/speed", "VehicleSpeed", 7, ""));
    events.back().ddsEventInfo_.discoveryMulticast = {"239.255.0.1"};
    events.back().ddsEventInfo_.isFSHMMulticast = true;
    events.back().ddsEventInfo_.fshmMulticastAddr = "239.0.0.5";
    events.push_back(Someip("/imu", "ImuData", 0x8001, "10.1.0.5"));
    events.push_back(Dds("/tick", "Tick", 0, "192.168.1.10"));
    events.push_back(Someip("/once", "Once", 0x8002, ""));

    // (time, event, sequence): 50 + 10 + 20 + 2 + 1 messages.
    std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> plan;
    for (std::size_t i = 0; i < 50; ++i)
        plan.emplace_back(kT0 + 100 * i, 0, i);
    for (std::size_t i = 0; i < 10; ++i)
        plan.emplace_back(kT0 + 50 + 200 * i, 1, i);
    for (std::size_t i = 0; i < 20; ++i)
        plan.emplace_back(kT0 + 1000 + i, 2, i);
    plan.emplace_back(kT0 + 2000, 3, 0);
    plan.emplace_back(kT0 + 2002, 3, 1);
    plan.emplace_back(kT0 + 4900, 4, 0);
    // Three times occur twice: 1000, 2000 and 4900 ms after the start, each shared by event 0 and
    // a later event. The stable sort keeps event 0 first there, so the message order is fixed.
    std::stable_sort(plan.begin(), plan.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    // Taken before the loop appends, so each pass copies the first one and not earlier copies. A
    // pass ends at 4900 ms and the next starts at 5000, so the plan stays in time order without
    // another sort. A repeats of 0 still leaves one pass.
    const std::size_t once = plan.size();
    for (std::uint64_t r = 1; r < repeats; ++r) {
        for (std::size_t i = 0; i < once; ++i) {
            plan.emplace_back(std::get<0>(plan[i]) + 5000 * r, std::get<1>(plan[i]), std::get<2>(plan[i]));
        }
    }

    TixBagFile bag;
    bag.SetVersion(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    bag.SetCompressionType(static_cast<FileCompressionType>(std::strtoul(argv[3], nullptr, 10)));
    bag.SetMaxChunkSize(hang ? 1 : 4);
    const std::string path = argv[1];
    if (bag.OpenWrite(path, "", path) != 0) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    for (const auto& step : plan) {
        const std::size_t seq = std::get<2>(step);
        // Length and letter follow from the sequence alone, so a reader of the bag can work out
        // what to expect: sequence 0 gives 40 times 'a', sequence 49 gives 40 + 637 % 200 = 77
        // times 'x'.
        std::string payload(40 + (seq * 13) % 200, static_cast<char>('a' + seq % 26));
        if (bag.Write(events[std::get<1>(step)], std::get<0>(step),
                      reinterpret_cast<const std::uint8_t*>(payload.data()),
                      static_cast<std::uint32_t>(payload.size())) != 0) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        // Only a single pass is flushed message by message; with more repeats no flush is
        // requested here before the wait.
        if (hang && repeats == 1 && !bag.FlushFile()) {
            std::fprintf(stderr, "flush failed\n");
            return 1;
        }
    }
    if (hang) {
        std::printf("ready\n");
        // Stdout into a pipe is block buffered, so without this flush a parent would not see the
        // line while the process waits.
        std::fflush(stdout);
        for (;;) {
            pause();
        }
    }
    if (bag.CloseWrite() != 0) {
        std::fprintf(stderr, "close failed\n");
        return 1;
    }
    return 0;
}
