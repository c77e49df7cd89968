// Extraction, repair and the exported reader and writer.
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bag_checker.h"
#include "bag_test_util.h"
#include "tavro/qmr/compressor.h"
#include "tix/tixbag/detail/bag_common.h"
#include "tix/tixbag/tix_bag_extractor.h"
#include "tix/tixbag/tix_bag_fix.h"
#include "tix/tixbag/tix_bag_reader.h"
#include "tix/tixbag/tix_bag_writer.h"

using namespace tix::tixbag;
using bagtest::DdsMsg;
namespace fs = std::filesystem;

namespace {

void WriteBag(const std::string& path, int count, FileCompressionType c = FileCompressionType::NONE) {
    TixBagFile bag;
    bag.SetCompressionType(c);
    bag.SetMaxChunkSize(1);
    ASSERT_EQ(bag.OpenWrite(path, "", path), 0);
    for (int i = 0; i < count; ++i) {
        const std::string p = bagtest::Payload(static_cast<std::size_t>(i));
        EventMsg m = DdsMsg(i % 3 == 0 ? "/x" : "/y", i % 2 ? "10.0.0.1" : "10.0.1.1", i % 2 ? 5 : 6);
        m.msgDef_ = "def";
        ASSERT_EQ(
            bag.Write(m, static_cast<std::uint64_t>(1000 + i * 10),
                      reinterpret_cast<const std::uint8_t*>(p.data()), static_cast<std::uint32_t>(p.size())),
            0);
    }
    ASSERT_EQ(bag.CloseWrite(), 0);
}

// A message without a configuration behind it: the tests set its fields directly and decide when
// it becomes ready. It reports itself as not ready until Init is called, which lets a test offer
// it to the writer in both states.
class FakeEventMsg : public EventMsgInfo {
  public:
    std::int32_t Init() override {
        status_ = true;
        return 0;
    }
    // Takes the bytes over and drops the previous payload. The buffer then stays filled until the
    // next call, so one message can be written several times.
    void SetBuffer(std::vector<std::uint8_t>&& b) override { buffer_ = std::move(b); }
    const std::vector<std::uint8_t>& GetBuffer() const override { return buffer_; }
    bool GetEventInfoStatus() const override { return status_; }
    const tix::wardend::EventRegisterInfo& GetEventInfo() const override { return info_; }
    const std::string& GetEventDataTypeRef() const override { return ref_; }

    tix::wardend::EventRegisterInfo info_;
    std::string ref_{"{}#"};
    std::vector<std::uint8_t> buffer_;
    bool status_{false};
};

// The message comes back without Init and without a payload; a test has to supply both before the
// writer accepts it.
std::shared_ptr<FakeEventMsg> MakeMsg(const std::string& shortName, const std::string& instance) {
    auto m = std::make_shared<FakeEventMsg>();
    m->info_.shortName = shortName;
    m->info_.dataType = "T";
    auto& dds = m->info_.driverEventInfo[static_cast<tix::wardend::DriverType>(0)].ddsEventInfo;
    dds.instanceShortName = instance;
    dds.subnetMask = "TIX_BAG_WRITER";
    return m;
}

// Extracts one event from a compressed bag while a second thread watches the progress. The window
// is given relative to the first message: that one has time 1000, so 100 to 2000 selects the times
// 1100 to 3000, both ends included.
TEST(BagExtractorTest, CutsATimeWindowWithProgress) {
    bagtest::TempDir dir;
    WriteBag(dir / "in.bag", 400, FileCompressionType::GZIP);
    ExtractorOptions o;
    o.inputFile_ = dir / "in.bag";
    // The name has no ending; the result is looked up as "cut.bag" below.
    o.outputFile_ = dir / "cut";
    o.events_ = {"/y"};
    o.startTime_ = 100;
    o.endTime_ = 2000;
    TixBagExtractor ex(o);
    std::atomic<bool> done{false};
    std::vector<double> seen;
    // Only this thread touches seen until it is joined, so the vector needs no lock. done is
    // atomic because both threads use it.
    std::thread poll([&] {
        while (!done) {
            seen.push_back(ex.GetExtractProgress().second);
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(ex.Extract(), TixBagExtractor::SUCCESS);
    // The flag has to be set before join, as the loop ends on nothing else.
    done = true;
    poll.join();
    // Progress may stand still between two polls but must not go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(ex.GetExtractProgress(), std::make_pair(0, 1.0));
    const auto r = bagcheck::Check(dir / "cut.bag");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.compression, 1U);
    // Times 1100..3000 of "/y": i in [10, 200] with i % 3 != 0.
    std::size_t want = 0;
    // Of the 191 values of i, 63 are multiples of 3 and belong to "/x", which leaves 128 messages.
    for (int i = 10; i <= 200; ++i) {
        want += i % 3 != 0 ? 1U : 0U;
    }
    EXPECT_EQ(r.messages.size(), want);
    for (const auto& c : r.connections) {
        EXPECT_EQ(c.event, "/y");
        EXPECT_EQ(c.msgDef, "def");
    }
    // The ".active" name belongs to a file still being written, so it must be gone after a
    // successful run.
    EXPECT_FALSE(bagtest::Exists(dir / "cut.bag.active"));
}

// Each case runs its own extractor against the same ten-message bag and names the one result
// expected. Domain 1000 stands in the cases that test something else and passes the domain check,
// while 64 is refused. The bag ends 90 after its first message, so a window from 99000 to 100000
// is valid but selects nothing.
TEST(BagExtractorTest, ParameterChecks) {
    bagtest::TempDir dir;
    WriteBag(dir / "x.bag", 10);
    struct Case {
        std::string in, out;
        std::uint64_t start, end;
        std::uint16_t domain;
        std::string network;
        TixBagExtractor::ExtractResult want;
    } cases[] = {
        {"a b", dir / "o", 0, 0, 1000, "", TixBagExtractor::INVALID_INPUT_NAME},
        {dir / "x.bag", dir / "o;", 0, 0, 1000, "", TixBagExtractor::INVALID_OUTPUT_NAME},
        {dir / "x.bag", dir / "x.bag", 0, 0, 1000, "", TixBagExtractor::FILE_CONFLICT},
        {dir / "x.bag", dir / "x", 0, 0, 1000, "", TixBagExtractor::FILE_CONFLICT},  // ".bag" appended
        {dir / "x.bag", dir / "o", 10000001, 0, 1000, "", TixBagExtractor::START_TIME_LIMIT},
        {dir / "x.bag", dir / "o", 0, 10000000001ULL, 1000, "", TixBagExtractor::END_TIME_LIMIT},
        {dir / "x.bag", dir / "o", 5000, 5000, 1000, "", TixBagExtractor::INVALID_TIME_RANGE},
        {dir / "x.bag", dir / "o", 0, 0, 64, "", TixBagExtractor::INVALID_DOMAIN_ID},
        {dir / "x.bag", dir / "o", 0, 0, 1000, "192.168.1.300", TixBagExtractor::INVALID_NETWORK},
        {dir / "x.bag", dir / "o", 0, 0, 1000, "fe80::1", TixBagExtractor::INVALID_NETWORK},
        {dir / "x.bag", dir / "missing/o", 0, 0, 1000, "", TixBagExtractor::OUTPUT_FAILED},  // no such folder
        {dir / "x.bag", dir / "o", 99000, 100000, 1000, "", TixBagExtractor::NO_MESSAGE},
        {dir / "missing.bag", dir / "o", 0, 0, 1000, "", TixBagExtractor::OPEN_INPUT_FAILED},
    };
    // Taken before the first case, because two of them name the source as their own output and
    // must not damage it.
    const std::string before = bagtest::ReadAll(dir / "x.bag");
    for (const auto& c : cases) {
        ExtractorOptions o;
        o.inputFile_ = c.in;
        o.outputFile_ = c.out;
        o.startTime_ = c.start;
        o.endTime_ = c.end;
        o.domainId_ = c.domain;
        o.network_ = c.network;
        EXPECT_EQ(TixBagExtractor(o).Extract(), c.want) << c.in << " -> " << c.out;
    }
    EXPECT_EQ(bagtest::ReadAll(dir / "x.bag"), before);  // the source is never touched
    // Most cases ask for "o"; no failure may leave that file behind, including the one that fails
    // only after finding no message.
    EXPECT_FALSE(bagtest::Exists(dir / "o.bag"));
}

TEST(BagExtractorTest, ARelativeOutputNameIsWrittenInTheCurrentDirectory) {
    bagtest::TempDir dir;
    WriteBag(dir / "in.bag", 10);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The working directory belongs to the whole process, so it is changed just around the
    // extraction.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    ExtractorOptions o;
    o.inputFile_ = "in.bag";
    o.outputFile_ = "cut";
    const auto result = TixBagExtractor(o).Extract();
    // Going back comes before the result is checked. A failed check would otherwise leave later
    // tests in a directory that is about to be removed.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(result, TixBagExtractor::SUCCESS);
    const auto r = bagcheck::Check(dir / "cut.bag");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.messages.size(), 10U);
}

// The file itself need not exist, but its folder must: "./new.bag" resolves although nothing has
// that name yet. "missing/../new.bag" gives an empty path because the folder is really looked up;
// shortening the text alone would have produced a valid name.
TEST(BagCommonTest, CanonicalPathIsEmptyWhenTheFolderIsMissing) {
    bagtest::TempDir dir;
    bagtest::WriteAll(dir / "f.bag", "x");
    char buf[PATH_MAX];
    // The temporary directory may itself be reached through a link, so the expected paths are
    // built from its resolved form.
    ASSERT_NE(realpath(dir.Path().c_str(), buf), nullptr);
    const std::string real = buf;
    const struct {
        std::string in, want;
    } cases[] = {
        {dir / "f.bag", real + "/f.bag"}, {dir / "./new.bag", real + "/new.bag"},
        {dir / "missing/new.bag", ""},  // never "/new.bag"
        {dir / "missing/../new.bag", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bagcommon::GetCanonicalPath(c.in), c.want) << c.in;
    }
}

// An output that exists is never replaced (a bag named by mistake stays as
// it was), stopped or not; nothing is written beside it either.
TEST(BagExtractorTest, AnExistingOutputIsRefusedAndLeftAlone) {
    bagtest::TempDir dir;
    WriteBag(dir / "in.bag", 20);
    bagtest::WriteAll(dir / "out.bag", "previous");
    ExtractorOptions o;
    o.inputFile_ = dir / "in.bag";
    o.outputFile_ = dir / "out";
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped);
        TixBagExtractor ex(o);
        // A stop requested before Extract must not hide the refusal: both rounds expect the same
        // failure and the same reason.
        if (stopped) {
            ex.Stop();
        }
        EXPECT_EQ(ex.Extract(), TixBagExtractor::OUTPUT_FAILED);
        // The reason names the resolved path with ".bag" added, not the text given in the options,
        // hence canonical here.
        EXPECT_EQ(ex.GetFailureReason(),
                  "'" + fs::canonical(dir.Path()).string() + "/out.bag' exists and is not replaced");
        EXPECT_EQ(bagtest::ReadAll(dir / "out.bag"), "previous");
        EXPECT_FALSE(bagtest::Exists(dir / "out.bag.active"));
    }
    // Stopped before writing with the name free: no output of no message.
    o.outputFile_ = dir / "new.bag";
    TixBagExtractor stopped(o);
    stopped.Stop();
    // Being stopped counts as success, so a caller cannot tell from the result alone whether a
    // file was written.
    EXPECT_EQ(stopped.Extract(), TixBagExtractor::SUCCESS);
    EXPECT_FALSE(bagtest::Exists(dir / "new.bag"));
    // A full run; domain and network filters select one connection.
    o.domainId_ = 5;
    o.network_ = "10.0.0.1";
    EXPECT_EQ(TixBagExtractor(o).Extract(), TixBagExtractor::SUCCESS);
    const auto r = bagcheck::Check(dir / "new.bag");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.messages.size(), 10U);
}

// Turns a finished bag into one that looks interrupted, repairs it, and then tries the ways a
// repair can be refused. The parts build on each other: the second repair needs the output of the
// first, and the low-space repair reads the same damaged source.
TEST(BagFixTest, RepairsAnUnfinishedFileKeepingDefinitions) {
    bagtest::TempDir dir;
    WriteBag(dir / "rec_1.bag", 50);
    const auto r = bagcheck::Check(dir / "rec_1.bag");
    ASSERT_TRUE(r.ok);
    // Everything from the connection section on is cut off, as it would be missing in a file that
    // was never closed. The definitions checked later must therefore come from what stands before
    // that position.
    std::string b = bagtest::ReadAll(dir / "rec_1.bag").substr(0, r.connectionPos);
    // Overwrites the value behind the first occurrence of name and keeps the file's length, so no
    // position shifts. The name must be present in b, since the result of find is used unchecked.
    const auto zero = [&b](const std::string& name, std::size_t width) {
        std::memset(&b[b.find(name) + name.size()], 0, width);
    };
    zero("connectionPos=", 8);
    zero("connectionCount=", 4);
    zero("chunkCount=", 4);
    bagtest::WriteAll(dir / "rec_1.bag.active", b);

    FixOptions o;
    o.fileName_ = dir / "rec_1.bag.active";
    // The test does not create this folder; the repair has to.
    o.path_ = dir / "out";
    TixBagFix fix(o);
    std::vector<FixPrintType> reports;
    // The callback holds reports by reference, so the vector must outlive the repair. It is
    // cleared before each later repair, which keeps front and back tied to one run.
    fix.RegPrintCallback([&](FixPrintType t, const FixEchoInfo&) { reports.push_back(t); });
    ASSERT_TRUE(fix.Fix());
    EXPECT_EQ(fix.GetTargetFileName(), dir / "out/rec_1_repair.bag");
    EXPECT_EQ(reports.front(), FixPrintType::OPEN_ACTIVE_FILE);
    EXPECT_EQ(reports.back(), FixPrintType::FIX_DONE);
    EXPECT_DOUBLE_EQ(fix.GetFixProgress(), 1.0);
    const auto fixed = bagcheck::Check(dir / "out/rec_1_repair.bag");
    ASSERT_TRUE(fixed.ok) << fixed.error;
    EXPECT_EQ(fixed.messages.size(), 50U);
    for (const auto& c : fixed.connections) {
        EXPECT_EQ(c.msgDef, "def");
        EXPECT_EQ(c.serializationType, 1U);
    }
    EXPECT_EQ(bagtest::ReadAll(dir / "rec_1.bag.active"), b);  // the source stays

    // Repaired once: a second repair refuses the taken name and leaves the
    // first one's file as it was.
    const std::string first = bagtest::ReadAll(dir / "out/rec_1_repair.bag");
    TixBagFix again(o);
    reports.clear();
    std::string named;
    again.RegPrintCallback([&](FixPrintType t, const FixEchoInfo& info) {
        reports.push_back(t);
        // Each report overwrites the text, so after the run named holds that of the last one, the
        // refused output name.
        named = info.echoText_;
    });
    EXPECT_FALSE(again.Fix());
    EXPECT_EQ(reports.back(), FixPrintType::CREATE_OUTPUT_FAILED);
    EXPECT_EQ(named, dir / "out/rec_1_repair.bag");
    EXPECT_EQ(again.GetFailureReason(),
              "'" + fs::canonical(dir.Path()).string() + "/out/rec_1_repair.bag' exists and is not replaced");
    EXPECT_EQ(bagtest::ReadAll(dir / "out/rec_1_repair.bag"), first);
    EXPECT_FALSE(bagtest::Exists(dir / "out/rec_1_repair.bag.active"));

    // Too little space before the first message: false, no output left behind.
    tix::tixbag::bagcommon::SetFreeSpaceForTest(1000);
    FixOptions low;
    low.fileName_ = dir / "rec_1.bag.active";
    low.path_ = dir / "low";
    TixBagFix lowFix(low);
    reports.clear();
    lowFix.RegPrintCallback([&](FixPrintType t, const FixEchoInfo&) { reports.push_back(t); });
    EXPECT_FALSE(lowFix.Fix());
    tix::tixbag::bagcommon::SetFreeSpaceForTest(-1);
    EXPECT_EQ(reports.back(), FixPrintType::NO_ENOUGH_SPACE);
    EXPECT_FALSE(bagtest::Exists(dir / "low/rec_1_repair.bag.active"));
    EXPECT_FALSE(bagtest::Exists(dir / "low/rec_1_repair.bag"));

    // Naming and argument checks.
    EXPECT_FALSE(TixBagFix(FixOptions{"", ""}).Fix());
    EXPECT_FALSE(TixBagFix(FixOptions{dir / "rec_1.bag.active", "relative"}).Fix());
    // Only a trailing ".bag.active" is dropped for the new name. "rec_1.bag" keeps its ending and
    // becomes "rec_1.bag_repair.bag". The result of Fix does not matter here.
    TixBagFix plain(FixOptions{dir / "rec_1.bag", dir / "plain"});
    (void)plain.Fix();
    EXPECT_EQ(plain.GetTargetFileName(), dir / "plain/rec_1.bag_repair.bag");
}

// Walks one bag in the three ways the reader offers. The twelve messages have the times 1000 to
// 1110; "/x" is i = 0, 3, 6, 9 and "/y" is the rest, each split over domains 5 and 6. In the calls
// below, 5 answers a request that matches nothing and 7 a name that needs a filter.
TEST(BagReaderTest, SequentialByNameAndPositionalReads) {
    bagtest::TempDir dir;
    WriteBag(dir / "r.bag", 12);
    TixBagReader reader(dir / "r.bag");
    TixBagReader::EventMsg m;
    EXPECT_EQ(reader.ReadEventMsg(m, 0), 255);  // before Init
    ASSERT_EQ(reader.Init(), 0);
    const auto info = reader.GetBagInfo();
    EXPECT_EQ(info.version_, "2.7");
    EXPECT_EQ(info.msgCount_, 12U);
    EXPECT_EQ(info.multiEventInfos_.count("/y"), 2U);  // two domains
    std::vector<std::uint64_t> times;
    std::uint8_t code = 0;
    // Codes 2 and 3 both come with a message, and 3 ends the loop. Reading on after the end gives
    // 4.
    while ((code = reader.ReadEventMsg(m, 0)) == 2 || code == 3) {
        times.push_back(m.timeStamp_);
        if (code == 3) {
            break;
        }
    }
    EXPECT_EQ(times.size(), 12U);
    EXPECT_EQ(reader.ReadEventMsg(m, 0), 4);
    // "/y" is recorded in two domains: a name alone is ambiguous.
    EXPECT_EQ(reader.ReadEventMsg("/y", m, 0), 7);
    EXPECT_EQ(reader.ReadEventMsg("/nope", m, 0), 5);
    auto f = std::make_unique<tix::CommonFilter>("", "10.0.0.1", 5);
    // Without the filter the same call returned 7. In domain 5 "/y" has i = 1, 5, 7, 11, so the
    // first match has time 1010.
    ASSERT_EQ(reader.ReadEventMsg("/y", m, 0, std::move(f)), 2);
    EXPECT_EQ(m.timeStamp_, 1010U);  // i = 1, domain 5 only
    // Positions count within the selected view.
    auto x = [] { return std::make_unique<tix::CommonFilter>("", "10.0.1.1", 6); };
    EXPECT_EQ(reader.ReadEventMsg("/x", 1, m, 0), 7);
    // Positions start at 1, so 0 is outside the view, just as 3 is when only two messages match.
    EXPECT_EQ(reader.ReadEventMsg("/x", 0, m, 0, x()), 5);
    ASSERT_EQ(reader.ReadEventMsg("/x", 2, m, 0, x()), 0);  // i = 0, 6
    EXPECT_EQ(m.timeStamp_, 1060U);
    EXPECT_EQ(reader.ReadEventMsg("/x", 3, m, 0, x()), 5);
    auto f6 = std::make_unique<tix::CommonFilter>("", "10.0.1.1", 6);
    ASSERT_EQ(reader.ReadEventMsg("/y", 3, m, 0, std::move(f6)), 0);  // i = 2, 4, 8
    EXPECT_EQ(m.timeStamp_, 1080U);

    // A copy starts again from the first message with its own file.
    TixBagReader copy(reader);
    ASSERT_EQ(copy.ReadEventMsg(m, 0), 2);
    EXPECT_EQ(m.timeStamp_, 1000U);
    TixBagReader assigned(dir / "nothing.bag");
    // Assignment replaces the path as well: the reader set up for a file that does not exist now
    // reads the bag.
    assigned = reader;
    // The last argument limits the payload: 3 cuts the 20 bytes of message 0 to 3, while 0 hands
    // over all of them.
    ASSERT_EQ(assigned.ReadEventMsg(m, 3), 2);
    EXPECT_EQ(m.data_.size(), 3U);

    TixBagReader missing(dir / "missing.bag");
    EXPECT_EQ(missing.Init(), 1);
    // A failed Init can be repeated and gives the same code.
    EXPECT_EQ(missing.Init(), 1);
}

// Both readers read the first message of a compressed bag in turn. Comparing with Payload(0) as
// well makes sure that they do not merely agree on the same wrong bytes.
TEST(BagReaderTest, CopyOfACompressedBagReadsPayloads) {
    bagtest::TempDir dir;
    WriteBag(dir / "z.bag", 30, FileCompressionType::ZLIB);
    TixBagReader reader(dir / "z.bag");
    ASSERT_EQ(reader.Init(), 0);
    TixBagReader copy(reader);
    TixBagReader::EventMsg a;
    TixBagReader::EventMsg b;
    ASSERT_EQ(reader.ReadEventMsg(a, 0), 2);
    ASSERT_EQ(copy.ReadEventMsg(b, 0), 2);
    EXPECT_EQ(a.data_, b.data_);
    EXPECT_EQ(std::string(b.data_.begin(), b.data_.end()), bagtest::Payload(0));
}

// Follows one writer from Init to Stop, then goes through the ways Init can fail. The directory is
// declared first and so is destroyed last, after every writer that has files in it.
TEST(BagWriterInterfaceTest, WritesAndRenamesAndReportsEveryCode) {
    bagtest::TempDir dir;
    {
        TixBagWriter w("drive.bag", "2.7", FileCompressionType::GZIP, dir / "data");
        ASSERT_EQ(w.Init(), 0);
        EXPECT_TRUE(bagtest::Exists(dir / "data/drive.bag.active"));
        auto msg = MakeMsg("/cam", "front");
        EXPECT_EQ(w.Write(msg, 1), 12);  // not initialised
        msg->Init();
        EXPECT_EQ(w.Write(msg, 1), 11);  // no payload
        EXPECT_EQ(w.Write(nullptr, 1), 12);
        msg->SetBuffer({1, 2, 3});
        EXPECT_EQ(w.Write(msg, 100), 0);
        EXPECT_EQ(w.Write(msg, 200), 0);
        EXPECT_EQ(w.Stop(), 0);
        // A second Stop and a Write after Stop give the same code as any call without an open bag.
        EXPECT_EQ(w.Stop(), 7);
        EXPECT_EQ(w.Write(msg, 300), 7);
    }
    const auto r = bagcheck::Check(dir / "data/drive.bag");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.connections.size(), 1U);
    // The recorded name joins the event's short name with its instance in brackets. Both writes
    // share it, so there is one connection for two messages.
    EXPECT_EQ(r.connections[0].event, "/cam[front]");
    EXPECT_EQ(r.connections[0].msgDef, "{}#");
    EXPECT_EQ(r.messages.size(), 2U);

    // The versions fail with 5 and the relative folder with 6. The name ".bag" fails with 4, since
    // nothing is left of it without its ending.
    struct Case {
        std::string name, version, path;
        std::int32_t want;
    } cases[] = {{"a", "2.8", dir.Path(), 5}, {"a", "0.9", dir.Path(), 5}, {"a", "27", dir.Path(), 5},
                 {"a", "a.7", dir.Path(), 5}, {"a", "2.7", "rel", 6},      {".bag", "2.7", dir.Path(), 4}};
    for (const auto& c : cases) {
        TixBagWriter w(c.name, c.version, FileCompressionType::NONE, c.path);
        EXPECT_EQ(w.Init(), c.want) << c.name << " " << c.version << " " << c.path;
    }
    // The name of the unfinished file is already taken, so Init must refuse instead of writing
    // over it.
    bagtest::WriteAll(dir / "busy.bag.active", "x");
    TixBagWriter busy("busy", "2.7", FileCompressionType::NONE, dir.Path());
    EXPECT_EQ(busy.Init(), 8);
    // A compressor that cannot start leaves no ".active" behind.
    tavro::qmr::Compressor::InjectInitFailure(true);
    TixBagWriter noZip("nozip", "2.7", FileCompressionType::ZLIB, dir.Path());
    EXPECT_EQ(noZip.Init(), 9);
    tavro::qmr::Compressor::InjectInitFailure(false);
    EXPECT_FALSE(bagtest::Exists(dir / "nozip.bag.active"));
    EXPECT_EQ(noZip.Stop(), 7);
    // The failed writer holds nothing open, and the same object can start once the cause is gone.
    EXPECT_EQ(noZip.Init(), 0);
}

}  // namespace
