// Reading: unfinished files, corrupt inputs, views across bags.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <zlib.h>

#include "ara/vandu/common/log/logging.h"
#include "bag_checker.h"
#include "bag_test_util.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_bag_fix.h"
#include "tix/tixbag/tix_bag_reader.h"
#include "tix/tixbag/tix_view.h"
#include "tix/tools/tix_log.h"

using namespace tix::tixbag;
using bagtest::DdsMsg;

namespace {

// Message i goes to "/even" or "/odd" by the parity of i, at time t0 + i * step, with
// bagtest::Payload(i) as its bytes: with the defaults, message 3 is on "/odd" at 1030. Tests rely
// on this rule to know what they must read back. The checks are EXPECT and not ASSERT because a
// fatal assertion can only be used in a function returning void. The return value is the finished
// file's bytes, ready to be cut or damaged.
std::string WriteBag(const std::string& path, FileCompressionType c, int count, std::uint64_t t0 = 1000,
                     std::uint64_t step = 10, std::uint32_t chunkKib = 1) {
    TixBagFile bag;
    bag.SetCompressionType(c);
    // A small chunk limit spreads the messages over many chunks, a large one keeps them together:
    // callers choose it by whether they need a last chunk among several or just one.
    bag.SetMaxChunkSize(chunkKib);
    EXPECT_EQ(bag.OpenWrite(path, "", path), 0);
    for (int i = 0; i < count; ++i) {
        const std::string p = bagtest::Payload(static_cast<std::size_t>(i));
        EXPECT_EQ(
            bag.Write(DdsMsg(i % 2 ? "/odd" : "/even", ""), t0 + static_cast<std::uint64_t>(i) * step,
                      reinterpret_cast<const std::uint8_t*>(p.data()), static_cast<std::uint32_t>(p.size())),
            0);
    }
    EXPECT_EQ(bag.CloseWrite(), 0);
    return bagtest::ReadAll(path);
}

// Collects (time, payload) pairs in the order of the view, asking for whole payloads with length
// 0. The first failed read ends the loop without an error, so a caller that needs every message
// must check the size of the result.
std::vector<std::pair<std::uint64_t, std::string>> ReadAllMessages(TixBagFile& bag) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    TixView view;
    view.AddQuery(bag, 0, UINT64_MAX);
    view.Size();
    for (auto it = view.Begin(); !it.IsEnd(); it.Increase()) {
        TixBuffer buf;
        if (it.Value()->WriteMsg(buf, 0) != 0) {
            break;
        }
        out.emplace_back(it.Value()->GetTime(),
                         std::string(reinterpret_cast<const char*>(buf.GetData()), buf.GetSize()));
    }
    return out;
}

// An unfinished file: the finished one cut before its connection records,
// with the header as written at opening.
std::string Unfinished(const std::string& finished, const bagcheck::Result& r) {
    std::string b = finished.substr(0, r.connectionPos);
    const std::uint64_t zero64 = 0;
    const std::uint32_t zero32 = 0;
    // Gives the offset of the first value byte behind a field name. The first match in the file is
    // used, and the name must be present, as a failed find is not checked.
    const auto at = [&b](const std::string& name) { return b.find(name) + name.size(); };
    // The values are fixed-width binary, so they are overwritten in place and every later offset
    // in the file stays as it was.
    std::memcpy(&b[at("connectionPos=")], &zero64, 8);
    std::memcpy(&b[at("connectionCount=")], &zero32, 4);
    std::memcpy(&b[at("chunkCount=")], &zero32, 4);
    return b;
}

TEST(BagReadTest, UnfinishedFileIsReadUpToItsLastCompleteChunk) {
    for (auto c : {FileCompressionType::NONE, FileCompressionType::GZIP}) {
        bagtest::TempDir dir;
        const std::string finished = WriteBag(dir / "f.bag", c, 60);
        const auto r = bagcheck::Check(dir / "f.bag");
        ASSERT_TRUE(r.ok) << r.error;
        // More than three chunks are needed so that a cut inside the last one still leaves
        // complete chunks in front of it.
        ASSERT_GT(r.chunkPositions.size(), 3U);
        const std::string active = Unfinished(finished, r);
        // Cut inside the last chunk: everything before it is kept.
        const std::uint64_t last = r.chunkPositions.back();
        // Counts all messages of the finished file, those of the last chunk included. It is the
        // upper limit for every cut and the exact result when nothing is cut.
        std::size_t before = 0;
        for (const auto& m : r.messages) {
            before += 1;
            (void)m;
        }
        // The cuts are: none at all, three bytes into the last chunk (not even its four-byte
        // header length is whole), 200 bytes into it, and one byte short of the end.
        for (std::uint64_t cut :
             {std::uint64_t(active.size()), last + 3, last + 200, std::uint64_t(active.size() - 1)}) {
            bagtest::WriteAll(dir / "x.bag.active", active.substr(0, cut));
            TixBagFile bag;
            ASSERT_EQ(bag.OpenReadActiveFile(dir / "x.bag.active"), 0);
            const auto msgs = ReadAllMessages(bag);
            // The checker parses the same cut file on its own, and what it finds is the least the
            // bag must deliver.
            const auto check = bagcheck::Check(dir / "x.bag.active", true);
            ASSERT_TRUE(check.ok) << check.error;
            // A chunk whose trailer is cut may still give its messages: they
            // lie before the trailer and read back intact.
            EXPECT_GE(msgs.size(), check.messages.size()) << cut;
            EXPECT_LE(msgs.size(), before) << cut;
            for (std::size_t i = 0; i < check.messages.size() && i < msgs.size(); ++i) {
                EXPECT_EQ(msgs[i].second, check.messages[i].payload);
            }
            // The two early cuts must give exactly the checker's messages and fewer than the whole
            // file. The cut one byte short of the end gets just the range check above, provided it
            // lies at least 400 bytes into the last chunk.
            if (cut == active.size()) {
                EXPECT_EQ(msgs.size(), before);
            } else if (cut < last + 400) {
                EXPECT_EQ(msgs.size(), check.messages.size()) << cut;
                EXPECT_LT(msgs.size(), before);
            }
            // Message 0 is on "/even", so that event has connection 0. It must be known after each
            // cut, although the connection records at the end of the file are gone.
            EXPECT_EQ(bag.GetConnections().at(0).recordingName, "/even[0]");
        }
    }
}

TEST(BagReadTest, OldUnfinishedVersionsAreRefused) {
    bagtest::TempDir dir;
    TixBagFile w;
    // The version is set before OpenWrite so that it is in force when the file is started. No
    // message is needed, since the refusal is expected at opening.
    w.SetVersion(140);
    ASSERT_EQ(w.OpenWrite(dir / "o.bag", "", ""), 0);
    ASSERT_EQ(w.CloseWrite(), 0);
    TixBagFile r;
    EXPECT_EQ(r.OpenReadActiveFile(dir / "o.bag"), -1);
}

// Every prefix and a set of damaged copies: the reader refuses or reads, and never crashes.
TEST(BagReadTest, CorruptFilesFailCleanly) {
    for (auto c : {FileCompressionType::NONE, FileCompressionType::ZLIB}) {
        bagtest::TempDir dir;
        const std::string good = WriteBag(dir / "g.bag", c, 12, 1000, 10, 1);
        const auto r = bagcheck::Check(dir / "g.bag");
        ASSERT_TRUE(r.ok) << r.error;
        // Lengths rise by one up to 400 and then by seven: 399, 400, 407, 414. The full length is
        // never reached, so OpenRead must refuse each of these copies.
        for (std::size_t len = 0; len < good.size(); len += (len < 400 ? 1 : 7)) {
            bagtest::WriteAll(dir / "t.bag", good.substr(0, len));
            TixBagFile bag;
            EXPECT_EQ(bag.OpenRead(dir / "t.bag"), -1) << len;
            // For an unfinished file a prefix may be acceptable, so the result of opening is left
            // open. The messages are read even after a refusal, which means a view over a bag that
            // did not open must cope too.
            TixBagFile active;
            (void)active.OpenReadActiveFile(dir / "t.bag");
            (void)ReadAllMessages(active);
        }
        // Huge lengths at every 4-byte boundary of the first 600 bytes.
        for (std::size_t at = 13; at + 4 < 600; at += 1) {
            // The four bytes are laid over each offset from 13 to 595 in turn, one byte apart, so
            // that a length field is hit whatever its alignment. Offset 13 is the first byte after
            // the version line. The file has to be at least 600 bytes long for the loop's range to
            // stay inside it.
            std::string bad = good;
            const std::uint32_t huge = 0xFFFFFFF0U;
            std::memcpy(&bad[at], &huge, 4);
            bagtest::WriteAll(dir / "h.bag", bad);
            TixBagFile bag;
            // Both outcomes are accepted here, because the overwritten bytes may belong to
            // something that opening does not look at. If the bag opens, its messages are read as
            // well, as the damage may show only then.
            if (bag.OpenRead(dir / "h.bag") == 0) {
                (void)ReadAllMessages(bag);
            }
        }
    }
}

TEST(BagReadTest, DamagedRecordsFailWithTheirMessages) {
    bagtest::TempDir dir;
    const std::string good = WriteBag(dir / "g.bag", FileCompressionType::NONE, 4);
    tix::TixLog::InitLog();
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    // Each case writes value over the four bytes at offset at, and names the log text that must
    // appear. Several failures return the same -1, so the text is what tells them apart. For
    // offset 17 the value is not used.
    struct Case {
        std::size_t at;
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {13, 0xFFFFFFFFU, "ReadHeader uint32_t headLen error!"},
        {13, 0x7FFFFFFFU, "ReadHeader read file head buffer failed!"},  // more than the file holds
        {13, 0, "ReadHeader read file head buffer failed!"},
        {17, 9, "Parse header is invalid."},  // the "op=" field loses its "="
    };
    for (const auto& c : cases) {
        std::string bad = good;
        if (c.at == 17) {
            // The header length takes bytes 13 to 16 and the length of its first field bytes 17 to
            // 20, so the field's text starts at 21. Byte 23 is the "=" of "op=", and without it
            // the field cannot be split into name and value.
            bad[17 + 4 + 2] = 'x';
        } else {
            std::memcpy(&bad[c.at], &c.value, 4);
        }
        bagtest::WriteAll(dir / "d.bag", bad);
        // Without this, text logged by an earlier case could satisfy the check for the present
        // one.
        capture->Clear();
        TixBagFile bag;
        EXPECT_EQ(bag.OpenRead(dir / "d.bag"), -1);
        EXPECT_TRUE(capture->Contains(c.text)) << c.text;
    }
    // A fixed-width value shorter than its field is refused.
    std::string shortValue = good;
    // The field's length is stored in the four bytes before its name.
    const auto pos = shortValue.find("chunkCount=");
    std::uint32_t fieldLen = 0;
    std::memcpy(&fieldLen, &shortValue[pos - 4], 4);
    fieldLen -= 1;
    std::memcpy(&shortValue[pos - 4], &fieldLen, 4);
    // "chunkCount=" has 11 characters, so this removes the first value byte and leaves three of
    // four. The field length was lowered by one to match, which keeps the field well formed apart
    // from its short value.
    shortValue.erase(pos + 11, 1);
    // The header's own length has to shrink with the field. Otherwise the header would take in one
    // byte of what follows, and the open could fail for that reason and not for the short value.
    // Offset 13 is unaffected by the erase, which happened further on.
    std::uint32_t headerLen = 0;
    std::memcpy(&headerLen, &shortValue[13], 4);
    headerLen -= 1;
    std::memcpy(&shortValue[13], &headerLen, 4);
    bagtest::WriteAll(dir / "s.bag", shortValue);
    capture->Clear();
    TixBagFile bag;
    EXPECT_EQ(bag.OpenRead(dir / "s.bag"), -1);
    EXPECT_TRUE(capture->Contains("ReadMap memcpy_s failed"));
}

TEST(BagReadTest, BadCompressedBlockAndOutOfChunkPositionsFailTheRead) {
    bagtest::TempDir dir;
    // The limit of 64 puts all six messages in a single chunk, so the damaged block below is the
    // one that any message index leads to.
    std::string good = WriteBag(dir / "z.bag", FileCompressionType::ZLIB, 6, 1000, 10, 64);
    const auto r = bagcheck::Check(dir / "z.bag");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.chunkPositions.size(), 1U);
    // A fixed distance from the start of the chunk record to its compressed bytes, the last 4
    // being the data length. If the fields of the chunk header change, this number has to change
    // too, or the damage lands somewhere else.
    const std::uint64_t block = r.chunkPositions[0] + 158 + 4;
    std::string bad = good;
    for (std::uint64_t i = 10; i < 30; ++i) {
        // XOR with a value other than zero changes every byte it touches, so the 20 bytes from 10
        // to 29 of the block are certain to differ.
        bad[block + i] = static_cast<char>(bad[block + i] ^ 0x5a);
    }
    bagtest::WriteAll(dir / "bad.bag", bad);
    TixBagFile bag;
    ASSERT_EQ(bag.OpenRead(dir / "bad.bag"), 0);  // the catalogue is intact
    const auto& list = bag.GetMessageIndexes().begin()->second;
    TixBuffer buf;
    // A block that cannot be inflated gives -4, while a position that does not lead to a message
    // record gives -2, as checked below on the undamaged file.
    EXPECT_EQ(bag.ReadMsgDataIntoStream(list[0], buf, 0), -4);

    TixBagFile ok;
    ASSERT_EQ(ok.OpenRead(dir / "z.bag"), 0);
    // A copy of a genuine index with nothing but msgPos altered, so the position alone is the
    // cause of the failure.
    MessageIndex outside = ok.GetMessageIndexes().begin()->second[0];
    outside.msgPos = 1U << 20;
    EXPECT_EQ(ok.ReadMsgDataIntoStream(outside, buf, 0), -2);
    outside.msgPos = 3;  // inside, but not at a record
    EXPECT_EQ(ok.ReadMsgDataIntoStream(outside, buf, 0), -2);
    // The size rule: a request larger than the payload reads nothing.
    const MessageIndex first = ok.GetMessageIndexes().begin()->second[0];
    TixBuffer small;
    // Length 0 asks for the whole payload and 5 for its first five bytes. A length beyond the
    // payload still returns 0 but leaves the buffer invalid, so callers have to look at IsValid as
    // well as at the return code.
    EXPECT_EQ(ok.ReadMsgDataIntoStream(first, small, 5), 0);
    EXPECT_EQ(small.GetSize(), 5U);
    TixBuffer large;
    EXPECT_EQ(ok.ReadMsgDataIntoStream(first, large, 100000), 0);
    EXPECT_FALSE(large.IsValid());
}

// The last chunk of an unfinished zlib file with the payload length of its
// first message set to 0xFFFFFFFF: the chunk is inflated, changed, deflated
// again and its header made to fit.
std::string WithNoLengthInLastChunk(const std::string& active, std::uint64_t chunkPos) {
    // A chunk is laid out as a four-byte header length, the header, a four-byte data length and
    // the compressed data. The copied header keeps its length prefix, which stays right because
    // field values are replaced without changing their width.
    std::uint32_t headLen = 0;
    std::memcpy(&headLen, &active[chunkPos], 4);
    std::string header = active.substr(chunkPos, 4 + headLen);
    const std::uint64_t dataPos = chunkPos + 4 + headLen;
    std::uint32_t len = 0;
    std::memcpy(&len, &active[dataPos], 4);
    const auto at = [&header](const std::string& name) { return header.find(name) + name.size(); };
    // The chunkSize field holds the inflated size, which gives the size of the output buffer and
    // is checked against what zlib returns.
    std::uint32_t chunkSize = 0;
    std::memcpy(&chunkSize, &header[at("chunkSize=")], 4);
    std::vector<Bytef> plain(chunkSize);
    uLongf plainLen = chunkSize;
    EXPECT_EQ(uncompress(plain.data(), &plainLen, reinterpret_cast<const Bytef*>(&active[dataPos + 4]), len),
              Z_OK);
    EXPECT_EQ(plainLen, chunkSize);
    // The first record's payload length sits at offset 55 of the inflated chunk, which puts its
    // payload at 59. This is the same 59 that other tests take off a size to make the whole record
    // fill a round number of bytes.
    std::memset(&plain[55], 0xff, 4);
    // The new data may compress to more bytes than before, so the buffer has the worst-case size.
    // packedLen goes in as that capacity and comes back as the number of bytes used.
    std::vector<Bytef> packed(compressBound(chunkSize));
    uLongf packedLen = packed.size();
    EXPECT_EQ(compress(packed.data(), &packedLen, plain.data(), chunkSize), Z_OK);
    // Signed, since the new block can be shorter or longer than the old one. If 500 bytes become
    // 503, shift is 3, the stored compressed size is 507 with its length prefix, and both
    // positions below move up by 3.
    const std::int64_t shift = static_cast<std::int64_t>(packedLen) - static_cast<std::int64_t>(len);
    const std::uint32_t compressedSize = static_cast<std::uint32_t>(packedLen) + 4;
    std::memcpy(&header[at("chunkCompressedSize=")], &compressedSize, 4);
    // These two fields point behind the compressed block and move with its end. Only the last
    // chunk can be treated this way: positions held by a following chunk would have to be moved
    // too.
    for (const char* name : {"chunkInfoRecordPos=", "nextChunkPos="}) {
        std::uint64_t pos = 0;
        std::memcpy(&pos, &header[at(name)], 8);
        pos = static_cast<std::uint64_t>(static_cast<std::int64_t>(pos) + shift);
        std::memcpy(&header[at(name)], &pos, 8);
    }
    const std::uint32_t newLen = static_cast<std::uint32_t>(packedLen);
    // The file is put together again from the untouched bytes before the chunk, the corrected
    // header, the new length and block, and everything that followed the old block.
    return active.substr(0, chunkPos) + header + std::string(reinterpret_cast<const char*>(&newLen), 4) +
           std::string(reinterpret_cast<const char*>(packed.data()), packedLen) +
           active.substr(dataPos + 4 + len);
}

// A payload length of 0xFFFFFFFF reads nothing (the buffer says so) in a
// compressed chunk as in a plain one; the repair leaves that message out.
TEST(BagReadTest, NoPayloadLengthInACompressedChunkIsLeftOutByTheRepair) {
    bagtest::TempDir dir;
    const std::string finished = WriteBag(dir / "z.bag", FileCompressionType::ZLIB, 60);
    const auto r = bagcheck::Check(dir / "z.bag");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GT(r.chunkPositions.size(), 2U);
    bagtest::WriteAll(dir / "z.bag.active",
                      WithNoLengthInLastChunk(Unfinished(finished, r), r.chunkPositions.back()));
    TixBagFile bag;
    ASSERT_EQ(bag.OpenReadActiveFile(dir / "z.bag.active"), 0);
    TixView view;
    view.AddQuery(bag, 0, UINT64_MAX);
    // The damaged message is still counted, because only its payload length inside the chunk was
    // changed. It comes up in the iteration like the others.
    ASSERT_EQ(view.Size(), r.messages.size());
    std::size_t invalid = 0;
    for (auto it = view.Begin(); !it.IsEnd(); it.Increase()) {
        TixBuffer buf;
        // The read of the damaged message succeeds with 0 as well. Only the invalid buffer marks
        // it, so that is what gets counted.
        ASSERT_EQ(it.Value()->WriteMsg(buf, 0), 0);
        invalid += buf.IsValid() ? 0U : 1U;
    }
    EXPECT_EQ(invalid, 1U);

    TixBagFix fix(FixOptions{dir / "z.bag.active", dir.Path()});
    // Leaving a message out does not make the repair fail: Fix returns true and GetSkippedCount
    // tells how many were dropped.
    ASSERT_TRUE(fix.Fix());
    EXPECT_EQ(fix.GetSkippedCount(), 1U);
    const auto repaired = bagcheck::Check(dir / "z_repair.bag");
    ASSERT_TRUE(repaired.ok) << repaired.error;
    EXPECT_EQ(repaired.messages.size(), r.messages.size() - 1U);
    // The left-out message must not come back as a record with an empty payload.
    for (const auto& m : repaired.messages) {
        EXPECT_FALSE(m.payload.empty());
    }
}

TEST(BagViewTest, TwoBagsAreMergedInTimeOrder) {
    bagtest::TempDir dir;
    WriteBag(dir / "a.bag", FileCompressionType::NONE, 20, 1000, 10);  // 1000, 1010, ...
    WriteBag(dir / "b.bag", FileCompressionType::GZIP, 20, 1005, 10);  // 1005, 1015, ...
    TixBagFile a;
    TixBagFile b;
    ASSERT_EQ(a.OpenRead(dir / "a.bag"), 0);
    ASSERT_EQ(b.OpenRead(dir / "b.bag"), 0);
    TixView view;
    view.AddQuery(a, 0, UINT64_MAX);
    // Both ends of a query's time range are inclusive. The next "/even" message of b would be at
    // 1105, beyond the range.
    view.AddQuery(b, TixEventQuery("/even"), 1000, 1100);
    ASSERT_EQ(view.Size(), 20U + 5U);  // /even of b: 1005, 1025, ... 1085
    EXPECT_EQ(view.GetBeginTime(), 1000U);
    std::uint64_t last = 0;
    int fromB = 0;
    for (auto it = view.Begin(); !it.IsEnd(); it.Increase()) {
        const auto e = it.Value();
        EXPECT_GE(e->GetTime(), last);
        last = e->GetTime();
        TixBuffer buf;
        ASSERT_EQ(e->WriteMsg(buf, 0), 0);
        // Times from a end in 0 and those from b in 5, so the last digit tells which bag a message
        // came from.
        fromB += e->GetTime() % 10 == 5 ? 1 : 0;
    }
    EXPECT_EQ(fromB, 5);
    // [t, t] selects exactly the messages at t; an empty view ends at once.
    TixView one;
    one.AddQuery(a, 1050, 1050);
    EXPECT_EQ(one.Size(), 1U);
    TixView none;
    EXPECT_EQ(none.Size(), 0U);
    EXPECT_TRUE(none.Begin().IsEnd());
    // With no messages the begin time is the largest value, so it cannot be taken for a real
    // start. The end iterator may still be asked: Value gives a null pointer and Increase returns
    // false.
    EXPECT_EQ(none.GetBeginTime(), UINT64_MAX);
    auto end = none.Begin();
    EXPECT_EQ(end.Value(), nullptr);
    EXPECT_FALSE(end.Increase());
}

TEST(BagViewTest, EventQueryAndTimeTranslation) {
    Connection dds;
    dds.event = "/e";
    dds.eventInfo.ddsEventInfo.domainId = 6;
    dds.eventInfo.ddsEventInfo.networkIP = "10.0.0.10";
    // The same event, domain and address as the DDS connection, with only the driver type changed,
    // so any difference in the results comes from that type.
    Connection someip = dds;
    someip.driverType = static_cast<tix::wardend::DriverType>(1);
    // The last argument concerns the domain: 5 refuses the DDS connection of domain 6, and 1000
    // lets it through in the last check. The connection with the other driver type passes with 5
    // although it carries the same number.
    EXPECT_FALSE(TixEventQuery({}, {}, "", 5)(dds));
    EXPECT_TRUE(TixEventQuery({}, {}, "", 5)(someip));
    // The address asked for is a leading part of the connection's address. The refusal shows that
    // the whole text is compared and not a prefix.
    EXPECT_FALSE(TixEventQuery({}, {}, "10.0.0.1", 1000)(dds));
    // The second list excludes events and wins over the first, which names the same event. An
    // empty list sets no limit, and an exclusion naming another event lets this one pass.
    EXPECT_FALSE(TixEventQuery({"/e"}, {"/e"}, "", 1000)(dds));
    EXPECT_FALSE(TixEventQuery({}, {"/e"}, "", 1000)(dds));
    EXPECT_TRUE(TixEventQuery({}, {"/x"}, "", 1000)(dds));

    TixTimeTranslator t;
    t.SetBagStartTime(10000);
    t.SetSysClockStartTime(500);
    t.SetTimeRate(2.0);
    // 500 + (11000 - 10000) / 2.0 = 1000. A time before the bag's start is held at the system
    // clock start, so 9000 gives 500 and not a smaller value.
    EXPECT_EQ(t.Translate(11000), 1000U);
    EXPECT_EQ(t.Translate(9000), 500U);
    // A rate of zero, by which no time could be divided, is ignored and the previous rate stays.
    t.SetTimeRate(0.0);
    EXPECT_EQ(t.GetTimeRate(), 2.0);
}

// Three connections with equal times across them and within one, of
// unequal lengths: the merge gives time order, equal times in range order
// (a second query over the same bag adds its ranges after the first's), each
// connection's own in file order; a positional probe follows the same order.
TEST(BagViewTest, EqualTimesComeInRangeOrder) {
    bagtest::TempDir dir;
    const std::vector<std::pair<std::string, std::uint64_t>> msgs = {
        {"/a", 1}, {"/b", 1}, {"/c", 2}, {"/a", 1}, {"/c", 2},
        {"/b", 3}, {"/c", 2}, {"/a", 5}, {"/c", 6}, {"/b", 6},
    };
    {
        TixBagFile bag;
        ASSERT_EQ(bag.OpenWrite(dir / "t.bag", "", "t"), 0);
        for (std::size_t i = 0; i < msgs.size(); ++i) {
            // The payload is the message's place in the file, so reading it back shows exactly
            // which of several messages with equal times was delivered.
            const std::string p = std::to_string(i);
            ASSERT_EQ(bag.Write(DdsMsg(msgs[i].first, ""), msgs[i].second,
                                reinterpret_cast<const std::uint8_t*>(p.data()),
                                static_cast<std::uint32_t>(p.size())),
                      0);
        }
        ASSERT_EQ(bag.CloseWrite(), 0);
    }
    TixBagFile bag;
    ASSERT_EQ(bag.OpenRead(dir / "t.bag"), 0);
    TixView view;
    view.AddQuery(bag, 0, UINT64_MAX);
    // Between 2 and 5 this query matches the three "/c" messages at 2 and the one "/a" message at
    // 5. They come in addition to the ten of the first query, so these four are delivered twice.
    view.AddQuery(bag, TixEventQuery(std::vector<std::string>{"/c", "/a"}, {}, "", 1000), 2, 5);
    ASSERT_EQ(view.Size(), 10U + 4U);
    // The expected order: ranges as GetConnections lists them, entries by
    // (time, range, file order).
    std::vector<std::string> rangeEvents;
    // The order of the ranges is taken from the view, so the test does not depend on how
    // connections are sorted within a query.
    for (const auto& c : view.GetConnections()) {
        rangeEvents.push_back(c.get().event);
    }
    ASSERT_EQ(rangeEvents.size(), 5U);
    struct Entry {
        std::uint64_t time;
        std::size_t range;
        std::size_t file;
    };
    std::vector<Entry> expected;
    for (std::size_t r = 0; r < rangeEvents.size(); ++r) {
        // The first query yields three ranges, one per event, so ranges 3 and 4 belong to the
        // second query and get its time limits.
        const bool second = r >= 3;
        for (std::size_t i = 0; i < msgs.size(); ++i) {
            if (msgs[i].first == rangeEvents[r] &&
                (!second || (msgs[i].second >= 2 && msgs[i].second <= 5))) {
                expected.push_back({msgs[i].second, r, i});
            }
        }
    }
    // File order needs no comparison: entries of a range were added in file order and a stable
    // sort keeps it. At time 2 the result is messages 2, 4, 6 from the first query's "/c" range,
    // then 2, 4, 6 again from the second's.
    std::stable_sort(expected.begin(), expected.end(), [](const Entry& x, const Entry& y) {
        return x.time != y.time ? x.time < y.time : x.range < y.range;
    });
    ASSERT_EQ(expected.size(), 14U);
    std::size_t n = 0;
    for (auto it = view.Begin(); !it.IsEnd(); it.Increase(), ++n) {
        ASSERT_LT(n, expected.size());
        const auto e = it.Value();
        TixBuffer buf;
        ASSERT_EQ(e->WriteMsg(buf, 0), 0);
        EXPECT_EQ(e->GetTime(), expected[n].time) << n;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.GetData()), buf.GetSize()),
                  std::to_string(expected[n].file))
            << n;
        // Each probe starts from a fresh iterator and jumps straight to position n, so it does not
        // lean on the steps the loop has made.
        const auto probe = view.Begin().GetPosValue(static_cast<std::uint32_t>(n));
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->GetIndex().msgPos, e->GetIndex().msgPos) << n;
    }
    // The assertion inside the loop catches a view that delivers too much, and this one a view
    // that stops early.
    EXPECT_EQ(n, expected.size());
}

// Reader copies made after the file changed share its bag and read their
// payloads under the bag's lock, each from its own position; a reader with
// the bag to itself reads without it. Both give the bytes of the view.
TEST(BagReaderTest, CopiesSharingABagReadFromTwoThreads) {
    bagtest::TempDir dir;
    WriteBag(dir / "s.bag", FileCompressionType::NONE, 3000, 1000, 1, 64);
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    {
        TixBagFile bag;
        ASSERT_EQ(bag.OpenRead(dir / "s.bag"), 0);
        expected = ReadAllMessages(bag);
    }
    ASSERT_EQ(expected.size(), 3000U);
    // Code 2 comes with a message that has others behind it and code 3 with the last message, so
    // both carry data to keep. Any other code ends the loop.
    const auto readRest = [](TixBagReader& r) {
        std::vector<std::pair<std::uint64_t, std::string>> got;
        TixBagReader::EventMsg m;
        std::uint8_t code = 0;
        while ((code = r.ReadEventMsg(m, 0)) == 2 || code == 3) {
            got.emplace_back(m.timeStamp_, std::string(m.data_.begin(), m.data_.end()));
        }
        return got;
    };
    TixBagReader alone(dir / "s.bag");
    ASSERT_EQ(alone.Init(), 0);
    EXPECT_EQ(readRest(alone), expected);

    TixBagReader first(dir / "s.bag");
    ASSERT_EQ(first.Init(), 0);
    TixBagReader::EventMsg m;
    // Moves the reader to message 5 before it is copied. The copy has to take over this position.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(first.ReadEventMsg(m, 0), 2);
    }
    // The first entry leaves the access time alone and the second sets a new modification time.
    // The file then counts as changed while its contents, and so the expected messages, are the
    // same.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "s.bag").c_str(), times, 0), 0);
    tix::TixLog::InitLog();
    auto& logs = ara::vandu::common::log::LogManager::GetInstance();
    // The log manager is shared by the whole process, so the level is remembered here and put back
    // after the thread has been joined.
    const auto level = logs.Level();
    logs.SetLevel(ara::vandu::common::log::LogLevel::kVerbose);
    auto capture = logs.Capture();
    TixBagReader second(first);
    EXPECT_TRUE(capture->Contains("Bag file has change, will use the same file point"));
    const std::vector<std::pair<std::uint64_t, std::string>> rest(expected.begin() + 5, expected.end());
    std::vector<std::pair<std::uint64_t, std::string>> a;
    std::vector<std::pair<std::uint64_t, std::string>> b;
    // Each thread fills a vector of its own and uses its own reader. The vector a may be looked at
    // only after join.
    std::thread t([&] { a = readRest(first); });
    b = readRest(second);
    t.join();
    logs.SetLevel(level);
    EXPECT_EQ(a, rest);
    EXPECT_EQ(b, rest);
    // Time 1010 belongs to message 10, an "/even" one. The first five messages were read before
    // the level was raised, so this entry was logged by the reads after the copy.
    EXPECT_TRUE(capture->Contains("Read data successfully[eventName=/even, timeStamp=1010, buffSize="));
}

TEST(BagReadTest, PayloadReadsFromSeveralThreads) {
    bagtest::TempDir dir;
    WriteBag(dir / "m.bag", FileCompressionType::GZIP, 200, 1000, 1, 2);
    TixBagFile bag;
    ASSERT_EQ(bag.OpenRead(dir / "m.bag"), 0);
    const auto expected = ReadAllMessages(bag);
    ASSERT_EQ(expected.size(), 200U);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        // Every thread builds its own view over the one shared bag. Mismatches are counted in an
        // atomic and checked after all threads have been joined.
        threads.emplace_back([&] {
            if (ReadAllMessages(bag) != expected) {
                ++bad;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace

// Uncompressed payloads come from blocks read ahead of the record: records
// smaller and larger than a block, in one bag, read whole and in part; a
// record not in the writer's layout still fails with its own message.
TEST(BagReadTest, UncompressedPayloadsOfEverySizeReadBack) {
    bagtest::TempDir dir;
    // Around the 256 KiB block and the 128 KiB from which only record heads
    // go through it, and small records after large ones.
    const std::vector<std::size_t> sizes = {1, 100,    70000,       3, 200000, 64 * 1024, 10,     65536 - 59,
                                            5, 131071, 131072,      7, 131072, 2,         300000, 262144 - 59,
                                            4, 262144, 262144 - 60, 8, 1};
    std::vector<std::string> payloads;
    {
        // No compression type is set, and the test rests on the default being uncompressed:
        // further down, msgPos is used directly as an offset into the file's bytes.
        TixBagFile bag;
        ASSERT_EQ(bag.OpenWrite(dir / "m.bag", "", "m"), 0);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // With the 59 bytes in front of the payload, a size of 262144 - 59 makes a record of
            // exactly 256 KiB, and 262144 - 60 one that is a byte shorter.
            std::string p(sizes[i], '\0');
            for (std::size_t k = 0; k < p.size(); ++k) {
                // The pattern repeats only after 256 bytes and starts at a different value for
                // each message, so bytes from a slightly wrong offset or from a neighbouring
                // message show up.
                p[k] = static_cast<char>(k * 13 + i);
            }
            // Times rise with i, so the view's order is the order of writing, and order[j] below
            // belongs to payloads[j].
            ASSERT_EQ(bag.Write(DdsMsg(i % 2 ? "/odd" : "/even", ""), 1000 + i,
                                reinterpret_cast<const std::uint8_t*>(p.data()),
                                static_cast<std::uint32_t>(p.size())),
                      0);
            payloads.push_back(p);
        }
        ASSERT_EQ(bag.CloseWrite(), 0);
    }
    TixBagFile bag;
    ASSERT_EQ(bag.OpenRead(dir / "m.bag"), 0);
    const auto all = ReadAllMessages(bag);
    ASSERT_EQ(all.size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(all[i].second, payloads[i]) << i;
    }
    // Twice over, and backwards, with the block somewhere else each time.
    TixView view;
    view.AddQuery(bag, 0, UINT64_MAX);
    view.Size();
    std::vector<MessageIndex> order;
    for (auto it = view.Begin(); !it.IsEnd(); it.Increase()) {
        order.push_back(it.Value()->GetIndex());
    }
    // The condition compares j and then lowers it, so the body sees the last index down to 0
    // without the unsigned value wrapping.
    for (std::size_t j = order.size(); j-- > 0;) {
        TixBuffer part;
        // The shortest payload has one byte, so a request for one byte is valid for every message.
        ASSERT_EQ(bag.ReadMsgDataIntoStream(order[j], part, 1), 0);
        ASSERT_TRUE(part.IsValid());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.GetData()), part.GetSize()),
                  payloads[j].substr(0, 1));
        std::vector<std::uint8_t> whole;
        bool valid = false;
        ASSERT_EQ(bag.ReadMsgData(order[j], whole, 0, valid), 0);
        EXPECT_TRUE(valid);
        EXPECT_EQ(std::string(whole.begin(), whole.end()), payloads[j]);
        TixBuffer larger;
        ASSERT_EQ(
            bag.ReadMsgDataIntoStream(order[j], larger, static_cast<std::uint32_t>(payloads[j].size() + 1)),
            0);
        EXPECT_FALSE(larger.IsValid());
    }

    // The first record's op byte changed: no message record any more.
    std::string bytes = bagtest::ReadAll(dir / "m.bag");
    // A record starts with a four-byte header length and a four-byte field length, followed by
    // "op=": 4 + 4 + 3 = 11 is the offset of the value byte. The file keeps its size, so the
    // positions in order hold for the damaged copy too.
    bytes[order[0].msgPos + 11] = 3;
    bagtest::WriteAll(dir / "d.bag", bytes);
    tix::TixLog::InitLog();
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    TixBagFile damaged;
    // Opening does not notice the changed record. The failure comes when that message is read, and
    // the next message must still read normally afterwards.
    ASSERT_EQ(damaged.OpenRead(dir / "d.bag"), 0);
    TixBuffer buf;
    EXPECT_EQ(damaged.ReadMsgDataIntoStream(order[0], buf, 0), -2);
    EXPECT_TRUE(capture->Contains("ReadHeaderFromBuffer option match failed"));
    EXPECT_EQ(damaged.ReadMsgDataIntoStream(order[1], buf, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.GetData()), buf.GetSize()), payloads[1]);
}

// The reader hands out each payload, whole or cut to the length asked, as
// the bag's own read gives it: records inside the block already read, ones
// reaching past it, large ones, and a damaged one (a read failure).
// A bag headed with a later version is read in the current layout by the
// reader applications use: every message, its version as the file says,
// and one warning that it is read as 2.7.
TEST(BagReaderTest, ALaterVersionIsReadWithOneWarning) {
    bagtest::TempDir dir;
    const std::string bytes = WriteBag(dir / "v27.bag", FileCompressionType::ZLIB, 40);
    ASSERT_EQ(bytes.substr(0, 13), "#TIXBAG V2.7\n");
    // The replacement line has the same 13 bytes as the old one, so all positions stored in the
    // file stay right.
    bagtest::WriteAll(dir / "v97.bag", "#TIXBAG V9.7\n" + bytes.substr(13));
    tix::TixLog::InitLog();
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    TixBagReader reader(dir / "v97.bag");
    ASSERT_EQ(reader.Init(), 0);
    EXPECT_EQ(reader.GetBagInfo().version_, "9.7");
    EXPECT_EQ(reader.GetBagInfo().msgCount_, 40U);
    TixBagReader::EventMsg m;
    std::size_t read = 0;
    std::uint8_t code = 0;
    while ((code = reader.ReadEventMsg(m, 0)) == 2 || code == 3) {
        // Times rise in the order of writing, so the message read at step n must carry payload n.
        EXPECT_EQ(std::string(m.data_.begin(), m.data_.end()), bagtest::Payload(read));
        ++read;
    }
    EXPECT_EQ(read, 40U);
    EXPECT_EQ(capture->Count("The version of the file is TIXBAG V9.7, later than V2.7: it is read as V2.7"),
              1U);
}

TEST(BagReaderTest, PayloadsComeAsTheBagReadsThem) {
    bagtest::TempDir dir;
    const std::vector<std::size_t> sizes = {100, 3,     200000, 262144 - 59, 5,      131072,
                                            100, 70000, 262144, 1,           300000, 7};
    {
        TixBagFile bag;
        ASSERT_EQ(bag.OpenWrite(dir / "m.bag", "", "m"), 0);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::string p(sizes[i], '\0');
            for (std::size_t k = 0; k < p.size(); ++k) {
                p[k] = static_cast<char>(k * 7 + i);
            }
            ASSERT_EQ(bag.Write(DdsMsg(i % 2 ? "/odd" : "/even", ""), 1000 + i,
                                reinterpret_cast<const std::uint8_t*>(p.data()),
                                static_cast<std::uint32_t>(p.size())),
                      0);
        }
        ASSERT_EQ(bag.CloseWrite(), 0);
    }
    std::vector<MessageIndex> order;
    {
        TixBagFile bag;
        ASSERT_EQ(bag.OpenRead(dir / "m.bag"), 0);
        TixView view;
        view.AddQuery(bag, 0, UINT64_MAX);
        view.Size();
        for (auto it = view.Begin(); !it.IsEnd(); it.Increase()) {
            order.push_back(it.Value()->GetIndex());
        }
    }
    ASSERT_EQ(order.size(), sizes.size());
    std::string bytes = bagtest::ReadAll(dir / "m.bag");
    // Message 4 is damaged, one with a payload of 5 bytes. The offset 11 leads to its op value, as
    // in the test above.
    bytes[order[4].msgPos + 11] = 3;  // no message record any more
    bagtest::WriteAll(dir / "d.bag", bytes);

    for (const char* name : {"m.bag", "d.bag"}) {
        for (const std::uint32_t length : {0U, 1U, 100U, 70000U, 262144U}) {
            TixBagFile bag;
            ASSERT_EQ(bag.OpenRead(dir / name), 0);
            TixBagReader reader(dir / name);
            ASSERT_EQ(reader.Init(), 0);
            TixBagReader::EventMsg m;
            // Two is the least to expect: at length 262144, only the payloads of 262144 and 300000
            // bytes are long enough.
            std::size_t delivered = 0;
            std::size_t failed = 0;
            for (std::size_t i = 0; i < order.size(); ++i) {
                std::vector<std::uint8_t> expected;
                bool valid = false;
                // The bag's own read sets the expected result for the same message. The reader
                // must move on by one message per call, even when it delivers nothing, or the two
                // would fall out of step.
                const std::int32_t r = bag.ReadMsgData(order[i], expected, length, valid);
                const std::uint8_t code = reader.ReadEventMsg(m, length);
                if (r != 0 || !valid) {
                    // Code 4 stands for a payload shorter than the length asked and 255 for a
                    // failed read. After the last message the reader returns 4 as well.
                    EXPECT_EQ(code, r == 0 ? 4 : 255) << name << " " << length << " " << i;
                    failed += r != 0 ? 1 : 0;
                    continue;
                }
                ++delivered;
                // Code 3 depends on the position in the bag: only the last message gives it. At
                // lengths above its 7 bytes that message gives 4 and no call returns 3.
                EXPECT_EQ(code, i + 1 == order.size() ? 3 : 2) << name << " " << length << " " << i;
                EXPECT_EQ(m.data_, expected) << name << " " << length << " " << i;
                EXPECT_EQ(m.timeStamp_, 1000 + i);
                EXPECT_EQ(m.eventName_, i % 2 ? "/odd" : "/even");
            }
            // Longer lengths than a payload deliver nothing (the size rule).
            EXPECT_GE(delivered, 2U) << name << " " << length;
            // The damaged record counts as failed at every length, even at those above its 5
            // bytes, so the record is checked before its size is compared.
            EXPECT_EQ(failed, std::string(name) == "m.bag" ? 0U : 1U) << length;
            EXPECT_EQ(reader.ReadEventMsg(m, length), 4);
        }
    }
}

// Many connections interleaved at a few times, so most times are shared:
// the view and the reader give (time, range order, file order), for a
// handful of connections and for more than the merge scans. Connections
// run out at different steps, one of them early.
TEST(BagViewTest, InterleavedConnectionsWithEqualTimesKeepTheirOrder) {
    for (const std::size_t connections : {2U, 3U, 8U, 9U, 24U}) {
        SCOPED_TRACE(connections);
        bagtest::TempDir dir;
        struct Msg {
            std::string event;
            std::uint64_t time;
        };
        std::vector<Msg> msgs;
        // A fixed seed for each connection count makes the same sequence in every run. The
        // generator relies on unsigned overflow wrapping and takes its result from the upper bits.
        std::uint32_t seed = 12345U + static_cast<std::uint32_t>(connections);
        const auto next = [&seed](std::uint32_t mod) {
            seed = seed * 1103515245U + 12345U;
            return (seed >> 16) % mod;
        };
        for (std::size_t i = 0; i < 30 * connections; ++i) {
            // Connection 0 only at the first times; the others at random.
            const std::size_t c = i < connections ? i : 1 + next(static_cast<std::uint32_t>(connections - 1));
            // The first messages go to each connection once, so all of them exist. Connection 0
            // gets just that one message, at time 1 or 2, and runs out early. The others have
            // times from 1 to 6 in no order, so the file is not sorted by time.
            msgs.push_back({"/e" + std::to_string(c), c == 0 ? 1 + next(2) : 1 + next(6)});
        }
        const std::string path = dir / "i.bag";
        {
            TixBagFile bag;
            ASSERT_EQ(bag.OpenWrite(path, "", "i"), 0);
            for (std::size_t i = 0; i < msgs.size(); ++i) {
                const std::string p = std::to_string(i);
                ASSERT_EQ(bag.Write(DdsMsg(msgs[i].event, ""), msgs[i].time,
                                    reinterpret_cast<const std::uint8_t*>(p.data()),
                                    static_cast<std::uint32_t>(p.size())),
                          0);
            }
            ASSERT_EQ(bag.CloseWrite(), 0);
        }
        TixBagFile bag;
        ASSERT_EQ(bag.OpenRead(path), 0);
        TixView view;
        view.AddQuery(bag, 0, UINT64_MAX);
        ASSERT_EQ(view.Size(), msgs.size());
        std::vector<std::string> rangeEvents;
        for (const auto& c : view.GetConnections()) {
            rangeEvents.push_back(c.get().event);
        }
        ASSERT_EQ(rangeEvents.size(), connections);
        std::vector<std::size_t> expected(msgs.size());
        for (std::size_t i = 0; i < msgs.size(); ++i) {
            // The indexes start in file order, which the stable sort below keeps among messages of
            // equal time and range.
            expected[i] = i;
        }
        // The rank is looked up in the view's own list, as the order of names need not follow
        // their numbers: as text, "/e10" sorts before "/e2".
        const auto range = [&](std::size_t i) {
            return std::find(rangeEvents.begin(), rangeEvents.end(), msgs[i].event) - rangeEvents.begin();
        };
        std::stable_sort(expected.begin(), expected.end(), [&](std::size_t x, std::size_t y) {
            return msgs[x].time != msgs[y].time ? msgs[x].time < msgs[y].time : range(x) < range(y);
        });

        std::vector<std::string> viewOrder;
        for (auto it = view.Begin(); !it.IsEnd(); it.Increase()) {
            TixBuffer buf;
            ASSERT_EQ(it.Value()->WriteMsg(buf, 0), 0);
            viewOrder.emplace_back(reinterpret_cast<const char*>(buf.GetData()), buf.GetSize());
        }
        TixBagReader reader(path);
        ASSERT_EQ(reader.Init(), 0);
        TixBagReader::EventMsg m;
        for (std::size_t n = 0; n < expected.size(); ++n) {
            const std::size_t i = expected[n];
            // Stops the test before reading past the end of a view that delivered too few
            // messages. One that delivered too many is caught by the size check after the loop.
            ASSERT_LT(n, viewOrder.size());
            EXPECT_EQ(viewOrder[n], std::to_string(i)) << n;
            ASSERT_EQ(reader.ReadEventMsg(m, 0), n + 1 == expected.size() ? 3 : 2) << n;
            EXPECT_EQ(std::string(m.data_.begin(), m.data_.end()), std::to_string(i)) << n;
            EXPECT_EQ(m.timeStamp_, msgs[i].time) << n;
            EXPECT_EQ(m.eventName_, msgs[i].event) << n;
        }
        EXPECT_EQ(viewOrder.size(), expected.size());
        EXPECT_EQ(reader.ReadEventMsg(m, 0), 4);
    }
}
