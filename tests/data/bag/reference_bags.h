/*
 * Defines the content of the reference bags as functions of the message index, so that writing and
 * checking can derive the same messages without a stored list. References names the bags to make,
 * and Write fills one of them. Only version and compression differ between bags; the messages are
 * the same in each.
 */
#ifndef TIX_TESTS_DATA_BAG_REFERENCE_BAGS_H
#define TIX_TESTS_DATA_BAG_REFERENCE_BAGS_H

// What the reference bags hold: three connections (two DDS events that differ
// only in network segment, one SOME/IP event) and kMessages messages whose
// connection, time and payload follow from their index.

#include <cstdint>
#include <string>
#include <vector>

#include "bag_test_util.h"
#include "tix/tixbag/tix_bag_file.h"

namespace bagref {

using tix::tixbag::FileCompressionType;

constexpr std::size_t kMessages = 12;

struct Reference {
    std::string file;
    std::uint32_t version;
    FileCompressionType compression;
};

// Versions 100 to 270 in steps of 10 give 18 plain bags, and the two compressed ones make 20.
inline std::vector<Reference> References() {
    std::vector<Reference> out;
    for (std::uint32_t v = 100; v <= 270; v += 10) {
        out.push_back({"v" + std::to_string(v) + ".bag", v, FileCompressionType::NONE});
    }
    out.push_back({"v180_gzip.bag", 180, FileCompressionType::GZIP});
    out.push_back({"v270_zlib.bag", 270, FileCompressionType::ZLIB});
    return out;
}

// Integer division makes the order uneven: indexes 0 to 7 give 0, 1, 2, 1, 2, 1, 2, 0.
inline std::uint32_t Connection(std::size_t i) {
    return static_cast<std::uint32_t>((i * 7 / 5) % 3);
}
// Every fourth message steps back in time: index 2 gives 1006, index 3 gives 1004, index 4 gives
// 1012.
inline std::uint64_t Time(std::size_t i) {
    return 1000 + i * 3 - (i % 4 == 3 ? 5 : 0);
}

inline bool Write(const std::string& path, const Reference& ref) {
    tix::tixbag::TixBagFile bag;
    bag.SetVersion(ref.version);
    bag.SetCompressionType(ref.compression);
    bag.SetMaxChunkSize(4);
    if (bag.OpenWrite(path, "", path) != 0) {
        return false;
    }
    const tix::tixbag::EventMsg msgs[] = {bagtest::DdsMsg("/a", "192.168.1.10"),
                                          bagtest::DdsMsg("/a", "192.168.2.10"), bagtest::SomeipMsg("/s")};
    for (std::size_t i = 0; i < kMessages; ++i) {
        const std::string payload = bagtest::Payload(i);
        if (bag.Write(msgs[Connection(i)], Time(i), reinterpret_cast<const std::uint8_t*>(payload.data()),
                      static_cast<std::uint32_t>(payload.size())) != 0) {
            return false;
        }
    }
    // A failing close makes the bag count as not written.
    return bag.CloseWrite() == 0;
}

}  // namespace bagref

#endif
