// The committed reference bags of tests/data/bag (one per format version,
// written once by an earlier writer) are walked by the independent checker and
// read back through the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <tuple>

#include "bag_checker.h"
#include "reference_bags.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_view.h"

using namespace tix::tixbag;

namespace {

// Messages come in index order, and the checker's list is compared with it unsorted, so the order
// matters there as well as the content.
std::vector<bagcheck::Message> Expected() {
    std::vector<bagcheck::Message> out;
    for (std::size_t i = 0; i < bagref::kMessages; ++i) {
        out.push_back({bagref::Connection(i), bagref::Time(i), bagtest::Payload(i)});
    }
    return out;
}

// Connection id and payload break ties between equal times, which gives both lists one definite
// order.
void SortByTime(std::vector<bagcheck::Message>* m) {
    std::sort(m->begin(), m->end(), [](const auto& a, const auto& b) {
        return std::tie(a.time, a.connId, a.payload) < std::tie(b.time, b.connId, b.payload);
    });
}

class ReferenceBagTest : public ::testing::TestWithParam<bagref::Reference> {};

TEST_P(ReferenceBagTest, CheckerAndReaderFindEveryMessage) {
    const bagref::Reference& ref = GetParam();
    const std::string path = std::string(TIX_DATA_DIR) + "/bag/" + ref.file;
    ASSERT_TRUE(bagtest::Exists(path)) << path;
    const bool compressed = ref.compression != FileCompressionType::NONE;

    const bagcheck::Result r = bagcheck::Check(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.version, ref.version);
    // An uncompressed bag is expected to report 0, whatever number the NONE enumerator has.
    EXPECT_EQ(r.compression, compressed ? static_cast<std::uint32_t>(ref.compression) : 0U);
    EXPECT_EQ(r.messages, Expected());
    EXPECT_EQ(r.connectionCount, 3U);

    TixBagFile reader;
    ASSERT_EQ(reader.OpenRead(path), 0);
    EXPECT_EQ(reader.GetVersion(), ref.version);
    TixView view;
    view.AddQuery(reader, 0, UINT64_MAX);
    ASSERT_EQ(view.Size(), bagref::kMessages);
    std::vector<bagcheck::Message> read;
    std::uint64_t last = 0;
    for (auto it = view.Begin(); !it.IsEnd(); it.Increase()) {
        const auto e = it.Value();
        TixBuffer buf;
        ASSERT_EQ(e->WriteMsg(buf, 0), 0);
        // Equal neighbouring times are allowed; only a step backwards in time fails.
        EXPECT_GE(e->GetTime(), last);
        last = e->GetTime();
        read.push_back({e->GetConnection().id, e->GetTime(),
                        std::string(reinterpret_cast<const char*>(buf.GetData()), buf.GetSize())});
    }
    auto expected = Expected();
    // Both sides are sorted because the order the view gives to messages of equal time is not part
    // of the check.
    SortByTime(&read);
    SortByTime(&expected);
    EXPECT_EQ(read, expected);

    const auto& conns = reader.GetConnections();
    ASSERT_EQ(conns.size(), 3U);
    EXPECT_EQ(conns.at(2).event, "/s");
    // The driver type is expected only from version 110 on: a 100 bag must read back 0 here and a
    // 170 bag 1.
    EXPECT_EQ(static_cast<int>(conns.at(2).driverType), ref.version >= 110 ? 1 : 0);
    if (ref.version >= 110) {
        EXPECT_EQ(conns.at(2).eventInfo.someipEventInfo.eventGroupIds, (std::vector<std::uint16_t>{1, 2, 3}));
    }
    // The network address of the DDS event is compared only from version 230 on.
    if (ref.version >= 230) {
        EXPECT_EQ(conns.at(1).eventInfo.ddsEventInfo.networkIP, "192.168.2.10");
    }
}

// A file that cannot be opened gives an empty string and no error.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The writer of this build (amd64 or arm64) writes the committed files again byte for byte.
TEST_P(ReferenceBagTest, WrittenAgainItIsByteIdentical) {
    const bagref::Reference& ref = GetParam();
    // The new file goes to a temporary directory, so the committed one is only read.
    const tix::testsupport::TempDir dir("tix-refbag");
    const std::string path = dir / ref.file;
    ASSERT_TRUE(bagref::Write(path, ref));
    const std::string committed = FileBytes(std::string(TIX_DATA_DIR) + "/bag/" + ref.file);
    // Without this check a missing committed file would read as empty and could equal an empty new
    // one.
    ASSERT_FALSE(committed.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(FileBytes(path) == committed) << ref.file << " differs from the committed file";
}

INSTANTIATE_TEST_SUITE_P(Committed, ReferenceBagTest, ::testing::ValuesIn(bagref::References()),
                         [](const auto& param) {
                             // Dropping the last four characters removes an extension such as
                             // ".bag", since a dot is not allowed in a gtest parameter name.
                             return param.param.file.substr(0, param.param.file.size() - 4);
                         });

}  // namespace
