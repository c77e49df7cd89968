// Writes a bag message by message, flushing after each, and never closes it:
// "ready" is printed after the given number of messages, then it goes on
// slowly until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bag_test_util.h"
#include "tix/tixbag/tix_bag_file.h"

using namespace tix::tixbag;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bag_kill_writer <file> <messages before ready> <compression 0|1|2>\n");
        return 2;
    }
    const std::string path = argv[1];
    const long ready = std::strtol(argv[2], nullptr, 10);
    TixBagFile bag;
    bag.SetCompressionType(static_cast<FileCompressionType>(std::strtoul(argv[3], nullptr, 10)));
    bag.SetMaxChunkSize(4);
    if (bag.OpenWrite(path, "", path) != 0) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    const EventMsg msgs[] = {bagtest::DdsMsg("/a", "192.168.1.10"), bagtest::DdsMsg("/a", "192.168.2.10"),
                             bagtest::SomeipMsg("/s")};
    for (long i = 0;; ++i) {
        const std::string p = bagtest::Payload(static_cast<std::size_t>(i));
        if (bag.Write(msgs[i % 3], static_cast<std::uint64_t>(1000 + i),
                      reinterpret_cast<const std::uint8_t*>(p.data()),
                      static_cast<std::uint32_t>(p.size())) != 0 ||
            !bag.FlushFile()) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        if (i + 1 == ready) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        if (i + 1 >= ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}
