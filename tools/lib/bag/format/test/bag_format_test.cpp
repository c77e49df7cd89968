// Files written at every version and compression, walked by the independent
// checker and read back through the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "bag_checker.h"
#include "bag_test_util.h"
#include "tavro/qmr/compressor.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_view.h"

using namespace tix::tixbag;
using bagtest::DdsMsg;
using bagtest::SomeipMsg;

namespace {

struct Written {
    std::vector<bagcheck::Message> messages;
};

// Three connections: two DDS events that differ only in network segment and
// one SOME/IP event.
Written WriteSample(const std::string& path, std::uint32_t version, FileCompressionType compression,
                    std::int32_t* openResult = nullptr, std::size_t count = 300) {
    TixBagFile bag;
    bag.SetVersion(version);
    bag.SetCompressionType(compression);
    bag.SetMaxChunkSize(4);
    // The result goes to the caller instead of being checked here, because -2 is a possible answer
    // that still leaves a usable file.
    const std::int32_t opened = bag.OpenWrite(path, "", path);
    if (openResult != nullptr) {
        *openResult = opened;
    }
    const EventMsg msgs[] = {DdsMsg("/a", "192.168.1.10"), DdsMsg("/a", "192.168.2.10"), SomeipMsg("/s")};
    Written w;
    for (std::size_t i = 0; i < count; ++i) {
        // Integer division makes the pattern uneven: i = 0 to 5 gives 0, 1, 2, 1, 2, 1. The first
        // three calls use each connection once in order, so the ids given out equal which, as the
        // expected messages assume.
        const std::size_t which = (i * 7 / 5) % 3;
        const std::string payload = bagtest::Payload(i);
        // i = 3 gives 1000 + 9 - 5 = 1004, before the 1006 of i = 2. File order and time order
        // therefore differ, and the index entries must be sorted to pass the checker.
        const std::uint64_t t = 1000 + i * 3 - (i % 4 == 3 ? 5 : 0);  // a few out of order
        EXPECT_EQ(bag.Write(msgs[which], t, reinterpret_cast<const std::uint8_t*>(payload.data()),
                            static_cast<std::uint32_t>(payload.size())),
                  0);
        w.messages.push_back({static_cast<std::uint32_t>(which), t, payload});
    }
    EXPECT_EQ(bag.CloseWrite(), 0);
    return w;
}

class VersionTest : public ::testing::TestWithParam<std::tuple<std::uint32_t, FileCompressionType>> {};

// Checks the sample twice: the checker must find the messages in write order in the raw bytes, and
// TixBagFile with TixView must give the same messages back in time order.
TEST_P(VersionTest, CheckerWalksTheFileAndTheReaderReturnsEveryMessage) {
    const std::uint32_t version = std::get<0>(GetParam());
    const FileCompressionType compression = std::get<1>(GetParam());
    bagtest::TempDir dir;
    const std::string path = dir / "v.bag";
    std::int32_t opened = 0;
    const Written w = WriteSample(path, version, compression, &opened);
    const bool compressed = compression != FileCompressionType::NONE && version >= 180;
    // Below 1.8 a file cannot carry compressed chunks: the writer says so and writes none.
    EXPECT_EQ(opened, compression != FileCompressionType::NONE && version < 180 ? -2 : 0);

    const bagcheck::Result r = bagcheck::Check(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.version, version);
    EXPECT_EQ(r.compression, compressed ? static_cast<std::uint32_t>(compression) : 0U);
    EXPECT_EQ(r.messages, w.messages);
    EXPECT_EQ(r.connectionCount, 3U);
    EXPECT_GT(r.chunkCount, 5U);
    ASSERT_EQ(r.connections.size(), 3U);
    // Final records in identity order (service 1 before 7), not id order.
    EXPECT_EQ(r.connections[2].event, "/s");
    if (version >= 210) {
        EXPECT_EQ(r.connections[0].serializationConfig, "NA");
        // The explicit length of 6 keeps the zero bytes, at which a plain literal would be cut
        // off.
        EXPECT_EQ(r.connections[2].serializationConfig, std::string("\x01\x00\x00\x00\x09\x09", 6));
    }
    if (version >= 120) {
        EXPECT_EQ(r.connections[2].msgDef, "{\"ShortName\":\"S\"}#");
    }

    TixBagFile reader;
    ASSERT_EQ(reader.OpenRead(path), 0);
    EXPECT_EQ(reader.GetVersion(), version);
    TixView view;
    view.AddQuery(reader, 0, UINT64_MAX);
    ASSERT_EQ(view.Size(), w.messages.size());
    std::vector<bagcheck::Message> read;
    for (auto it = view.Begin(); !it.IsEnd(); it.Increase()) {
        const auto e = it.Value();
        TixBuffer buf;
        ASSERT_EQ(e->WriteMsg(buf, 0), 0);
        read.push_back({e->GetConnection().id, e->GetTime(),
                        std::string(reinterpret_cast<const char*>(buf.GetData()), buf.GetSize())});
    }
    auto expected = w.messages;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const bagcheck::Message& a, const bagcheck::Message& b) { return a.time < b.time; });
    // Equal times of different connections may come in either order.
    ASSERT_EQ(read.size(), expected.size());
    // Times are compared by position first, which proves the view's order. The sorts below give
    // both sides one full order, so the final comparison does not depend on how ties came out.
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].time, expected[i].time) << i;
    }
    std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) {
        return std::tie(a.time, a.connId, a.payload) < std::tie(b.time, b.connId, b.payload);
    });
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return std::tie(a.time, a.connId, a.payload) < std::tie(b.time, b.connId, b.payload);
    });
    EXPECT_EQ(read, expected);

    // The connections carry what was written.
    const auto& conns = reader.GetConnections();
    ASSERT_EQ(conns.size(), 3U);
    const auto& s = conns.at(2);
    EXPECT_EQ(static_cast<int>(s.driverType), version >= 110 ? 1 : 0);
    if (version >= 110) {
        EXPECT_EQ(s.eventInfo.someipEventInfo.eventGroupIds, (std::vector<std::uint16_t>{1, 2, 3}));
        // Before 2.2 only the low 16 bits survive, so 0x12345 comes back as 0x2345.
        EXPECT_EQ(s.eventInfo.someipEventInfo.minorVersion, version >= 220 ? 0x12345U : 0x2345U);
        EXPECT_EQ(s.eventInfo.someipEventInfo.networkIP, version >= 230 ? "10.1.0.5" : "");
    }
    // Connection 1 shares its event name with connection 0, so from 2.3 on it must show its own
    // address and not the other's.
    if (version >= 230) {
        EXPECT_EQ(conns.at(1).eventInfo.ddsEventInfo.networkIP, "192.168.2.10");
    }
}

// 100 to 270 in steps of 10 makes 18 versions, or 54 cases with three compressions. A newer
// version is covered only once the upper bound is raised.
std::vector<std::tuple<std::uint32_t, FileCompressionType>> AllVersions() {
    std::vector<std::tuple<std::uint32_t, FileCompressionType>> out;
    for (std::uint32_t v = 100; v <= 270; v += 10) {
        for (auto c : {FileCompressionType::NONE, FileCompressionType::GZIP, FileCompressionType::ZLIB}) {
            out.emplace_back(v, c);
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(AllVersionsAndCompressions, VersionTest, ::testing::ValuesIn(AllVersions()),
                         [](const auto& paramInfo) {
                             return "v" + std::to_string(std::get<0>(paramInfo.param)) + "_c" +
                                    std::to_string(static_cast<int>(std::get<1>(paramInfo.param)));
                         });

// The worked example: one DDS connection, two messages, 2.7, uncompressed.
TEST(BagLayoutTest, TwoMessageFileHasTheDocumentedPositions) {
    bagtest::TempDir dir;
    const std::string path = dir / "ex.bag";
    TixBagFile bag;
    // Neither version nor compression is set, so the positions below also pin the defaults.
    ASSERT_EQ(bag.OpenWrite(path, "", "ex.bag"), 0);
    EventMsg m = DdsMsg("/a", "");
    m.ddsEventInfo_.topicName.clear();
    ASSERT_EQ(bag.Write(m, 1000, reinterpret_cast<const std::uint8_t*>("hello"), 5), 0);
    // 13 for the version line + 258 for the file header + 158 for the chunk header = 429. The
    // message adds 4 + 51 + 4 + 5 = 64, giving 493 while the chunk is still open.
    EXPECT_EQ(bag.GetFileSize(), 493U);
    ASSERT_EQ(bag.Write(m, 1010, reinterpret_cast<const std::uint8_t*>("world!"), 6), 0);
    ASSERT_EQ(bag.CloseWrite(), 0);
    const std::string b = bagtest::ReadAll(path);
    ASSERT_EQ(b.size(), 1400U);
    EXPECT_EQ(b.substr(0, 13), "#TIXBAG V2.7\n");
    auto u32 = [&b](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    // A stored header length leaves out its own four bytes, so 254 stands for the 258 that the
    // checker counts, and the chunk begins at 13 + 4 + 254 = 271.
    EXPECT_EQ(u32(13), 254U);   // file header
    EXPECT_EQ(u32(271), 154U);  // chunk header
    EXPECT_EQ(u32(429), 51U);   // first message
    EXPECT_EQ(u32(484), 5U);
    EXPECT_EQ(b.substr(488, 5), "hello");
    // The second record starts at 493, so its payload lies at 493 + 4 + 51 + 4 = 552 and ends at
    // 558, where the index begins.
    EXPECT_EQ(b.substr(552, 6), "world!");
    EXPECT_EQ(u32(558), 38U);  // chunk index
    // The index header takes 4 + 38 bytes. The data length covers itself and two entries of 24
    // bytes, 4 + 48 = 52, which ends the index at 652.
    EXPECT_EQ(u32(558 + 42), 52U);
    EXPECT_EQ(u32(652), 95U);  // temporary chunk info
    // The chunk info header ends at 652 + 4 + 95 = 751. Four bytes of data length and one pair of
    // 8 bytes bring the position to 763.
    EXPECT_EQ(u32(763), 1U);   // one new connection
    EXPECT_EQ(u32(767), 257U);
    // 767 + 4 + 257 = 1028 is the final connection record, as long as the temporary one because
    // its summary fields have fixed widths.
    EXPECT_EQ(u32(1028), 257U);
    // 1028 + 4 + 257 = 1289. The final chunk info takes 4 + 95 + 4 + 8 = 111 bytes, which ends the
    // file at 1400.
    EXPECT_EQ(u32(1289), 95U);
    const auto r = bagcheck::Check(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.connectionPos, 1028U);

    BagFileHeadInfo info;
    info.path = path;
    TixBagFile reader;
    ASSERT_TRUE(reader.GetFileHeaderInfo(info));
    EXPECT_EQ(info.version, "2.7");
    EXPECT_EQ(info.messageCount, 2U);
    EXPECT_EQ(info.beginTime, 1000U);
    EXPECT_EQ(info.endTime, 1010U);
    EXPECT_EQ(info.duration, 10U);
    EXPECT_EQ(info.fileSize, 1400U);
    // Checked first because operator[] below would quietly add an empty entry for a missing event.
    ASSERT_EQ(info.messageInfos.count("/a"), 1U);
    // Two messages 10 ms apart: one interval, 100 Hz.
    EXPECT_DOUBLE_EQ(info.messageInfos["/a"].frequency, 100.0);
    EXPECT_EQ(info.messageInfos["/a"].domainId, 0);
}

TEST(BagWriterTest, EmptyBagAndChunkLimits) {
    bagtest::TempDir dir;
    {
        TixBagFile bag;
        ASSERT_EQ(bag.OpenWrite(dir / "empty.bag", "", "empty.bag"), 0);
        ASSERT_EQ(bag.CloseWrite(), 0);
        const auto r = bagcheck::Check(dir / "empty.bag");
        ASSERT_TRUE(r.ok) << r.error;
        // With no chunks the connection section starts right after the file header, and since it
        // is empty too, this is also the file size.
        EXPECT_EQ(r.connectionPos, 13U + 258U);
        EXPECT_EQ(bagtest::ReadAll(dir / "empty.bag").size(), 271U);
    }
    // Ten empty messages take 10 * 59 = 590 bytes, so 1024 KiB holds them all, while a limit of 0
    // closes a chunk after each one. 4194304 * 1024 is 2^32, which in 32 bits would become 0 and
    // give ten chunks.
    struct Case {
        std::uint32_t kib;
        std::uint32_t expectChunks;
    } cases[] = {{0, 10}, {1024, 1}, {4194304, 1}};  // the largest limit does not wrap to 0
    for (const auto& c : cases) {
        TixBagFile bag;
        bag.SetMaxChunkSize(c.kib);
        const std::string path = dir / ("k" + std::to_string(c.kib) + ".bag");
        ASSERT_EQ(bag.OpenWrite(path, "", path), 0);
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(bag.Write(DdsMsg("/a", ""), static_cast<std::uint64_t>(i), nullptr, 0),
                      0);  // empty payloads
        }
        ASSERT_EQ(bag.CloseWrite(), 0);
        const auto r = bagcheck::Check(path);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.chunkCount, c.expectChunks) << c.kib;
        EXPECT_EQ(r.messages.size(), 10U);
    }
}

TEST(BagWriterTest, CompressionFailureDropsTheChunkAndItsNewConnections) {
    bagtest::TempDir dir;
    const std::string path = dir / "c.bag";
    TixBagFile bag;
    bag.SetCompressionType(FileCompressionType::ZLIB);
    bag.SetMaxChunkSize(0);  // one message per chunk
    ASSERT_EQ(bag.OpenWrite(path, "", path), 0);
    const std::uint8_t p[3] = {1, 2, 3};
    ASSERT_EQ(bag.Write(DdsMsg("/a", ""), 1, p, 3), 0);
    // The switch is static and outlives this bag. It is set back to -1 straight after the failing
    // Write so that later writes, here and in other tests, do not meet it.
    tavro::qmr::Compressor::InjectTransferFailure(0);
    // With a limit of 0 the chunk closes within this call, so the failure shows up here and not at
    // a later Write or at CloseWrite.
    EXPECT_EQ(bag.Write(DdsMsg("/b", ""), 2, p, 3), -3);
    tavro::qmr::Compressor::InjectTransferFailure(-1);
    ASSERT_EQ(bag.Write(DdsMsg("/c", ""), 3, p, 3), 0);
    ASSERT_EQ(bag.CloseWrite(), 0);
    const auto r = bagcheck::Check(path);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.connections.size(), 2U);
    EXPECT_EQ(r.connections[1].event, "/c");
    EXPECT_EQ(r.connections[1].id, 1U);  // the dropped connection's id is given again
    EXPECT_EQ(r.messages.size(), 2U);
}

TEST(BagWriterTest, RefusesBadNamesAndUnwritableFiles) {
    TixBagFile bag;
    EXPECT_EQ(bag.OpenWrite("", "", ""), -1);
    EXPECT_EQ(bag.OpenWrite("/tmp/x;rm.bag", "", ""), -1);
    EXPECT_EQ(bag.Write(DdsMsg("/a", ""), 1, nullptr, 0), -1);
    EXPECT_EQ(bag.CloseWrite(), -1);
    bagtest::TempDir dir;
    TixBagFile other;
    ASSERT_EQ(other.OpenWrite(dir / "o.bag", "", ""), 0);
    EventMsg unknown = DdsMsg("/u", "");
    // A value cast in to get a binding the writer cannot encode. The refusal must leave the bag
    // usable and its file consistent, which the next Write and the check confirm.
    unknown.driverType_ = static_cast<tix::wardend::DriverType>(2);
    EXPECT_EQ(other.Write(unknown, 1, nullptr, 0), -1);  // no encoding for that binding
    ASSERT_EQ(other.Write(DdsMsg("/a", ""), 2, nullptr, 0), 0);
    ASSERT_EQ(other.CloseWrite(), 0);
    EXPECT_TRUE(bagcheck::Check(dir / "o.bag").ok);
    TixBagFile full;
    // On Linux /dev/full opens normally and fails writes for lack of space, so OpenWrite succeeds.
    // The result of Write is ignored because the error may surface there or later, but CloseWrite
    // has to report it.
    ASSERT_EQ(full.OpenWrite("/dev/full", "", "full"), 0);
    std::string big(1 << 20, 'x');
    (void)full.Write(DdsMsg("/a", ""), 1, reinterpret_cast<const std::uint8_t*>(big.data()),
                     static_cast<std::uint32_t>(big.size()));
    EXPECT_EQ(full.CloseWrite(), -1);
}

// The event is named after the file, so a connection left over from one.bag would show up in
// two.bag as a second trailer entry or as an id other than 0.
TEST(BagWriterTest, OneObjectWritesTwoFilesWithFreshIds) {
    bagtest::TempDir dir;
    TixBagFile bag;
    for (const char* name : {"one.bag", "two.bag"}) {
        ASSERT_EQ(bag.OpenWrite(dir / name, "", name), 0);
        ASSERT_EQ(bag.Write(DdsMsg(name, ""), 5, nullptr, 0), 0);
        ASSERT_EQ(bag.CloseWrite(), 0);
        const auto r = bagcheck::Check(dir / name);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.tempConnections.size(), 1U);
        EXPECT_EQ(r.tempConnections[0].id, 0U);
        EXPECT_EQ(r.tempConnections[0].event, name);
    }
}

}  // namespace

namespace {

// With this node name the platform check is false, and the real and virtual time of each pair must
// come out equal.
TEST(BagWriterTest, RecordTimesComeFromTheSystemClockOffThePlatform) {
    bagtest::TempDir dir;
    TixBagFile bag;
    bag.SetNodeNameForTest("build-host");
    EXPECT_FALSE(bag.CheckSystemIsZeq());
    bag.SetStartTime();
    ASSERT_EQ(bag.OpenWrite(dir / "t.bag", "", ""), 0);
    bag.SetStopTime();
    ASSERT_EQ(bag.CloseWrite(), 0);
    BagFileHeadInfo info;
    info.path = dir / "t.bag";
    TixBagFile reader;
    ASSERT_TRUE(reader.GetFileHeaderInfo(info));
    EXPECT_GT(info.startRecordRealTime, 1600000000000ULL);
    EXPECT_EQ(info.startRecordRealTime, info.startRecordVirtualTime);
    EXPECT_GE(info.stopRecordRealTime, info.startRecordRealTime);
    EXPECT_EQ(info.stopRecordRealTime, info.stopRecordVirtualTime);
}

// Asked to, the writer gives the header the times of the file's first and
// last message, over every chunk and out of order; each second clock keeps
// its offset (behind and ahead of the real one). Without a message, or not
// asked, the header keeps the times set before.
TEST(BagWriterTest, RecordTimesFromTheFilesMessages) {
    struct Case {
        const char* what;
        bool fromMessages;
        std::vector<std::uint64_t> times;
        std::uint64_t start, stop;
    };
    // In the first case the extremes are not at the ends of the list: taking the first and last
    // call would give 5000 and 7000 instead of 4000 and 9000.
    const std::vector<Case> cases = {
        {"from messages", true, {5000, 4000, 9000, 7000}, 4000, 9000},
        {"no message", true, {}, 100, 20000},
        {"not asked", false, {5000, 9000}, 100, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bagtest::TempDir dir;
        TixBagFile bag;
        // A record takes 59 + 700 = 759 bytes and two of them exceed 1 KiB, so the four messages
        // are spread over at least two chunks.
        bag.SetMaxChunkSize(1);
        bag.SetRecordTimesFromMessages(c.fromMessages);
        // Real and virtual time for the start, then for the stop. The virtual clock is 30 behind
        // at the start and 30 ahead at the stop, so one offset used for both would fail: 4000 must
        // give 3970 and 9000 must give 9030.
        bag.SetRecordTimes(100, 70, 20000, 20030);
        ASSERT_EQ(bag.OpenWrite(dir / "t.bag", "", ""), 0);
        const std::string payload(700, 'x');
        for (const std::uint64_t t : c.times) {
            ASSERT_EQ(bag.Write(DdsMsg("/a", ""), t, reinterpret_cast<const std::uint8_t*>(payload.data()),
                                static_cast<std::uint32_t>(payload.size())),
                      0);
        }
        ASSERT_EQ(bag.CloseWrite(), 0);
        TixBagFile reader;
        ASSERT_EQ(reader.OpenRead(dir / "t.bag"), 0);
        EXPECT_GE(reader.GetChunkInfos().size(), c.times.size() / 2U) << "several chunks";
        EXPECT_EQ(reader.GetRecordStartRealTime(), c.start);
        EXPECT_EQ(reader.GetRecordStartVirtualTime(), c.start - 30U);
        EXPECT_EQ(reader.GetRecordStopRealTime(), c.stop);
        EXPECT_EQ(reader.GetRecordStopVirtualTime(), c.stop + 30U);
        (void)reader.CloseRead();
    }
}

}  // namespace

namespace {

TEST(BagWriterTest, SameEventSharesAConnectionAndTakesTheFirstDefinitions) {
    bagtest::TempDir dir;
    TixBagFile bag;
    ASSERT_EQ(bag.OpenWrite(dir / "d.bag", "", ""), 0);
    EventMsg plain = DdsMsg("/a", "10.0.0.1");
    EventMsg described = plain;
    described.msgDef_ = "first";
    EventMsg other = plain;
    other.ddsEventInfo_.networkIP = "10.0.0.2";  // same segment: same connection
    other.msgDef_ = "second";
    // The definition is empty twice, becomes first, and must not be replaced by second or by the
    // empty one after it. All five calls go to one connection, hence its msgCount of 5.
    for (const EventMsg* m : {&plain, &plain, &described, &other, &plain}) {
        ASSERT_EQ(bag.Write(*m, 1, nullptr, 0), 0);
    }
    // The third number of the address differs, which makes a second connection with its own, still
    // empty, msgDef.
    EventMsg elsewhere = plain;
    elsewhere.ddsEventInfo_.networkIP = "10.0.1.1";  // another segment
    ASSERT_EQ(bag.Write(elsewhere, 2, nullptr, 0), 0);
    ASSERT_EQ(bag.CloseWrite(), 0);
    const auto r = bagcheck::Check(dir / "d.bag");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.connections.size(), 2U);
    EXPECT_EQ(r.connections[0].msgDef, "first");
    EXPECT_EQ(r.connections[0].msgCount, 5U);
    EXPECT_EQ(r.connections[1].msgDef, "");
    EXPECT_EQ(r.connections[1].msgCount, 1U);
}

}  // namespace

namespace {

// Large payloads that complete an uncompressed chunk are written from the
// caller's buffer. The file must be the one the copying path writes, byte
// for byte, for payloads on both sides of the threshold, chunks that close
// on such a payload or before it, older versions, and a caller that reuses
// its buffer as soon as Write returns.
TEST(BagWriterTest, LargePayloadsWrittenFromTheCallersBufferGiveTheCopiedFile) {
    bagtest::TempDir dir;
    // A record adds 59 bytes to its payload, so the size (1 << 20) - 59 fills a 1024 KiB chunk to
    // the byte: 1048517 + 59 = 1048576.
    struct Case {
        std::uint32_t version;
        std::uint32_t chunkKib;
        std::vector<std::uint32_t> sizes;
    } cases[] = {
        {270U, 1024, {1U << 20, 1U << 20, 100, (1U << 20) - 59, 1U << 20, 3U << 20}},
        {270U, 256, {65535, 65536, 200000, 300, 262144, 70000, 70000, 70000, 70000}},
        {270U, 0, {65536, 10, 65536}},
        {150U, 128, {131072, 5, 131072, 99999}},
    };
    const EventMsg msgs[] = {DdsMsg("/a", "192.168.1.10"), SomeipMsg("/s")};
    for (const auto& c : cases) {
        std::string files[2];
        for (int direct = 0; direct < 2; ++direct) {
            const std::string path =
                dir / ("v" + std::to_string(c.version) + "k" + std::to_string(c.chunkKib) + "d" +
                       std::to_string(direct) + ".bag");
            TixBagFile bag;
            bag.SetVersion(c.version);
            bag.SetMaxChunkSize(c.chunkKib);
            // The largest threshold sends this run through the copying path; the other run keeps
            // the default.
            if (direct == 0) {
                bag.SetDirectPayloadBytes(UINT32_MAX);
            }
            ASSERT_EQ(bag.OpenWrite(path, "", path), 0);
            std::vector<std::uint8_t> buffer;
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                buffer.assign(c.sizes[i], 0);
                // Neighbouring bytes differ by 7 and neighbouring messages by 131, modulo 256, so
                // shifted or swapped data shows. Message 1 starts 131, 138, 145.
                for (std::size_t k = 0; k < buffer.size(); ++k) {
                    buffer[k] = static_cast<std::uint8_t>((i * 131 + k * 7) & 0xffU);
                }
                ASSERT_EQ(bag.Write(msgs[i % 2], 1000 + i, buffer.data(), c.sizes[i]), 0);
                // A writer that still used the pointer after Write returned would put 0xEE into
                // the file.
                std::fill(buffer.begin(), buffer.end(), 0xEE);  // the caller reuses its buffer
            }
            ASSERT_EQ(bag.CloseWrite(), 0);
            files[direct] = bagtest::ReadAll(path);
            const auto r = bagcheck::Check(path);
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.messages.size(), c.sizes.size());
            // Comparing the two files alone would miss an error that both paths share, so each
            // payload is also worked out again from the pattern.
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                const std::string& p = r.messages[i].payload;
                ASSERT_EQ(p.size(), c.sizes[i]);
                for (std::size_t k = 0; k < p.size(); ++k) {
                    ASSERT_EQ(static_cast<std::uint8_t>(p[k]),
                              static_cast<std::uint8_t>((i * 131 + k * 7) & 0xffU))
                        << "message " << i << " byte " << k;
                }
            }
        }
        // The comparison sits inside EXPECT_TRUE so that a difference does not print megabytes of
        // data.
        EXPECT_TRUE(files[0] == files[1]) << "version " << c.version << ", chunk " << c.chunkKib << " KiB";
    }
}

}  // namespace
