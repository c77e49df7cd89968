// The recorder's own logic: option check, byte budget, skip-frame and limit
// counters, the data-plane chain layout, E2E texts, the stop rule of named
// recordings, duration splits and the files kept on an injected steady
// clock, and the reason of a bag that could not be closed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "bag_test_util.h"
#include "recorder_test_peer.h"
#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/fake_daemon.h"
#include "tix/testsupport/tmpfs.h"
#include "tix/testsupport/wait.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_bag_reader.h"
#include "tix/tools/tix_common.h"

namespace {

namespace fs = std::filesystem;
namespace lg = ara::vandu::common::log;
using tix::cm::type::RecvBuffer;
using tix::tixbag::OutgoingMessage;
using tix::tixbag::RecorderOptions;
using tix::tixbag::RecorderType;
using tix::tixbag::SubscribeType;
using tix::tixbag::TixRecorder;
using tix::tixbag::TixRecorderTestPeer;

struct Reports {
    std::mutex mutex;
    std::vector<std::pair<RecorderType, std::string>> list;
    TixRecorder::Callback Callback() {
        return [this](RecorderType t, const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex);
            list.emplace_back(t, s);
        };
    }
    std::size_t Count(RecorderType t) {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& r : list) {
            n += r.first == t ? 1U : 0U;
        }
        return n;
    }
};

RecvBuffer Bytes(std::size_t n, std::uint8_t fill = 7) {
    return RecvBuffer(std::vector<std::uint8_t>(n, fill));
}

TEST(Recorder, OptionCheckBoundaries) {
    auto cap = lg::LogManager::GetInstance().Capture();
    struct Case {
        const char* what;
        void (*set)(RecorderOptions&);
        bool ok;
    };
    const Case cases[] = {
        {"defaults", [](RecorderOptions&) {}, true},
        {"limit 65535", [](RecorderOptions& o) { o.limit = 65535; }, true},
        {"limit 65536", [](RecorderOptions& o) { o.limit = 65536; }, false},
        {"limit 10000000", [](RecorderOptions& o) { o.limit = 10000000; }, true},
        {"skipFrame 65536", [](RecorderOptions& o) { o.skipFrame = 65536; }, false},
        {"maxSize 65535 MiB", [](RecorderOptions& o) { o.maxSize = 68718428160ULL; }, true},
        {"maxSize + 1", [](RecorderOptions& o) { o.maxSize = 68718428161ULL; }, false},
        {"maxSplits 65536", [](RecorderOptions& o) { o.maxSplits = 65536; }, false},
        {"maxDuration 65536", [](RecorderOptions& o) { o.maxDuration = 65536; }, false},
        {"domainId 63", [](RecorderOptions& o) { o.domainId = 63; }, true},
        {"domainId 64", [](RecorderOptions& o) { o.domainId = 64; }, false},
        {"domainId 1000", [](RecorderOptions& o) { o.domainId = 1000; }, true},
        {"chunkSize 0", [](RecorderOptions& o) { o.chunkSize = 0; }, false},
        {"minSpace 0", [](RecorderOptions& o) { o.minSpace = 0; }, false},
        {"compression 3",
         [](RecorderOptions& o) { o.compressionType = static_cast<tix::tixbag::FileCompressionType>(3); },
         false},
    };
    for (const auto& c : cases) {
        RecorderOptions o;
        o.events = {"/a"};
        c.set(o);
        TixRecorder r(o);
        EXPECT_EQ(r.CheckTheRecorderOptions(), c.ok) << c.what;
    }
}

TEST(Recorder, RunRefusesBadOptionsAndNoEvents) {
    auto cap = lg::LogManager::GetInstance().Capture();
    RecorderOptions bad;
    bad.events = {"/a"};
    bad.chunkSize = 0;
    bad.minSpace = 0;
    Reports reports;
    TixRecorder r(bad);
    r.RecorderRegisterCallback(reports.Callback());
    EXPECT_EQ(r.Run(), -1);
    EXPECT_EQ(reports.Count(RecorderType::INVALID_OPTIONS), 1U);
    EXPECT_EQ(reports.list.size(), 1U);
    EXPECT_TRUE(
        cap->Contains("TixRecorder RecorderOptions.chunkSize is error![RecorderOptions.chunkSize=0]"));
    EXPECT_TRUE(cap->Contains("TixRecorder RecorderOptions.minSpace is error![RecorderOptions.minSpace=0]"));

    RecorderOptions none;
    Reports quiet;
    TixRecorder n(none);
    n.RecorderRegisterCallback(quiet.Callback());
    EXPECT_EQ(n.Run(), -1);
    EXPECT_TRUE(quiet.list.empty());
    EXPECT_TRUE(cap->Contains("Recorder no event specified."));
}

TEST(Recorder, ByteBudgetDropsTheOldest) {
    auto cap = lg::LogManager::GetInstance().Capture();
    RecorderOptions o;
    o.events = {"/a"};
    o.buffSize = 10;
    o.limit = 0;
    TixRecorder r(o);
    Reports reports;
    r.RecorderRegisterCallback(reports.Callback());
    TixRecorderTestPeer peer(r);
    peer.AddKey("/a[1]");
    peer.MakeQueue();
    peer.Enable();
    // Exactly the budget stays; each further 6-byte message pushes one out.
    r.SubscribeCallback("/a[1]", Bytes(10));
    EXPECT_EQ(peer.QueueBytes(), 10U);
    EXPECT_EQ(peer.Dropped(), 0U);
    for (int i = 0; i < 20; ++i) {
        r.SubscribeCallback("/a[1]", Bytes(6));
    }
    EXPECT_EQ(peer.QueueLength(), 1U);
    EXPECT_EQ(peer.QueueBytes(), 6U);
    EXPECT_EQ(peer.Dropped(), 20U);
    EXPECT_EQ(peer.Received(), 21U);
    EXPECT_EQ(reports.Count(RecorderType::BUFFER_DROP), 1U);
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "Recorder drop msg out of buffer.[num=10]"));
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "Recorder drop msg out of buffer.[num=20]"));
    EXPECT_FALSE(cap->Contains(lg::LogLevel::kWarn, "Recorder drop msg out of buffer.[num=11]"));
    // A message above the whole budget empties the queue, itself included.
    r.SubscribeCallback("/a[1]", Bytes(11));
    EXPECT_EQ(peer.QueueLength(), 0U);
    EXPECT_EQ(peer.QueueBytes(), 0U);
    EXPECT_EQ(peer.Received(), 22U);
}

// Samples the runtime lost count as dropped, on every path of a sample:
// queued, skipped, or refused; the first loss is reported once.
TEST(Recorder, SamplesLostInTheRuntimeCountAsDropped) {
    auto cap = lg::LogManager::GetInstance().Capture();
    RecorderOptions o;
    o.events = {"/a"};
    o.buffSize = 0;
    o.limit = 0;
    o.skipFrame = 2;
    TixRecorder r(o);
    Reports reports;
    r.RecorderRegisterCallback(reports.Callback());
    TixRecorderTestPeer peer(r);
    peer.AddKey("/a[1]");
    peer.MakeQueue();
    peer.Enable();
    r.SubscribeCallback("/a[1]", Bytes(8), 3);  // recorded
    r.SubscribeCallback("/a[1]", Bytes(8), 2);  // skipped
    r.SubscribeCallback("/b[1]", Bytes(8), 4);  // no such subscription
    r.SubscribeMbufCallback("/a[1]", Bytes(8), 1);
    EXPECT_EQ(peer.Dropped(), 10U);
    EXPECT_EQ(peer.QueueLength(), 1U);
    EXPECT_EQ(reports.Count(RecorderType::BUFFER_DROP), 1U);
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "Recorder lost msg before its queue.[lost=3, num=3]"));
}

TEST(Recorder, SkipFrameAndLimitCounters) {
    for (std::uint32_t skip : {0U, 1U, 3U}) {
        RecorderOptions o;
        o.events = {"/a"};
        o.skipFrame = skip;
        o.buffSize = 0;
        TixRecorder r(o);
        TixRecorderTestPeer peer(r);
        peer.AddKey("/a[1]");
        peer.MakeQueue();
        peer.Enable();
        for (int i = 0; i < 7; ++i) {
            r.SubscribeCallback("/a[1]", Bytes(4, static_cast<std::uint8_t>(i)));
        }
        // 3: samples 1, 4 and 7; 0 and 1: every sample. All are counted.
        EXPECT_EQ(peer.QueueLength(), skip == 3U ? 3U : 7U) << skip;
        EXPECT_EQ(peer.Received(), 7U) << skip;
    }
    // A key the counter step has not reached records its first sample and
    // never wraps.
    RecorderOptions o;
    o.skipFrame = 3;
    TixRecorder r(o);
    TixRecorderTestPeer peer(r);
    EXPECT_TRUE(r.CheckSkipFrame("/late[9]"));
    EXPECT_EQ(peer.SkipCounter("/late[9]"), 2U);
    EXPECT_FALSE(r.CheckSkipFrame("/late[9]"));
    EXPECT_FALSE(r.CheckSkipFrame("/late[9]"));
    EXPECT_TRUE(r.CheckSkipFrame("/late[9]"));

    // limit 2 on the only event: the second sample ends the recording, a third is refused.
    auto cap = lg::LogManager::GetInstance().Capture();
    RecorderOptions l;
    l.events = {"/a"};
    l.limit = 2;
    TixRecorder rl(l);
    TixRecorderTestPeer pl(rl);
    pl.AddKey("/a[1]");
    pl.MakeQueue();
    pl.Enable();
    rl.SubscribeCallback("/a[1]", Bytes(4));
    EXPECT_TRUE(rl.RecordReady());
    rl.SubscribeCallback("/a[1]", Bytes(4));
    EXPECT_FALSE(rl.RecordReady());
    EXPECT_EQ(pl.State("/a[1]"), SubscribeType::LIMIT_REACHED);
    EXPECT_TRUE(cap->Contains("Recorder no subscirber."));
    rl.SubscribeCallback("/a[1]", Bytes(4));
    EXPECT_EQ(pl.QueueLength(), 2U);
}

TEST(Recorder, ChainLayout) {
    RecorderOptions o;
    TixRecorder r(o);
    const std::vector<std::uint8_t> header(16, 0xAB);
    tix::OutMbufData one;
    one.privData = std::vector<std::uint8_t>(8, 0xEE);  // replaced by the header
    one.mbufData = std::vector<std::uint8_t>(100, 0x01);
    const auto single = r.PrepareOutgoingMbufChain({one}, header);
    ASSERT_EQ(single.size(), 128U);
    auto u32 = [](const std::vector<std::uint8_t>& v, std::size_t at) {
        return static_cast<std::uint32_t>(v[at]) | (static_cast<std::uint32_t>(v[at + 1]) << 8U) |
               (static_cast<std::uint32_t>(v[at + 2]) << 16U) |
               (static_cast<std::uint32_t>(v[at + 3]) << 24U);
    };
    EXPECT_EQ(u32(single, 0), 1U);
    EXPECT_EQ(u32(single, 4), 16U);
    EXPECT_EQ(single[8], 0xAB);
    EXPECT_EQ(u32(single, 24), 100U);
    EXPECT_EQ(single[28], 0x01);

    tix::OutMbufData two;
    two.privData = {1, 2, 3};
    two.mbufData = {9, 8};
    const auto pair = r.PrepareOutgoingMbufChain({one, two}, header);
    // 4 + 8 * 2 + 16 + 100 + 3 + 2
    ASSERT_EQ(pair.size(), 141U);
    EXPECT_EQ(u32(pair, 128), 3U);
    EXPECT_EQ(pair[132], 1);
    EXPECT_EQ(u32(pair, 135), 2U);
    EXPECT_EQ(pair[139], 9);
    EXPECT_EQ(pair[140], 8);
}

TEST(Recorder, E2EStatusTexts) {
    const char* const texts[] = {"kOk",           "kRepeated",  "kWrongSequence", "kError",
                                 "kNotAvailable", "kNoNewData", "CheckDisabled"};
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(TixRecorder::E2EStatusText(i), texts[i]);
    }
    EXPECT_EQ(TixRecorder::E2EStatusText(7), "Unknown(7)");
    EXPECT_EQ(TixRecorder::E2EStatusText(255), "Unknown(255)");
}

TEST(Recorder, AllRequestedFailedCountsPerName) {
    RecorderOptions o;
    o.events = {"/a", "/b"};
    TixRecorder r(o);
    TixRecorderTestPeer peer(r);
    peer.Enable();
    peer.SetRequested({"/a", "/b"});
    // Two failing publishers of /a do not stand for /b.
    peer.AddFailed("/a[1]");
    peer.AddFailed("/a[2]");
    peer.CheckAllRequestedFailed();
    EXPECT_TRUE(r.RecordReady());
    // Every name failed, but /c records: go on.
    peer.AddKey("/c[5]");
    peer.MarkSubscribed("/c[5]");
    peer.AddFailed("/b[Front][3]");
    peer.CheckAllRequestedFailed();
    EXPECT_TRUE(r.RecordReady());

    RecorderOptions o2;
    o2.events = {"/a", "/b"};
    TixRecorder r2(o2);
    TixRecorderTestPeer p2(r2);
    p2.Enable();
    p2.SetRequested({"/a", "/b"});
    p2.AddFailed("/a[1]");
    p2.AddFailed("/b[Front][3]");
    p2.CheckAllRequestedFailed();
    EXPECT_FALSE(r2.RecordReady());
}

// One DDS and one SOME/IP failure stop only a recording that records nothing.
TEST(Recorder, BothDriverFailuresStopOnlyAnIdleRecording) {
    auto cap = lg::LogManager::GetInstance().Capture();
    RecorderOptions o;
    o.recordAll = true;
    Reports reports;
    TixRecorder busy(o);
    busy.RecorderRegisterCallback(reports.Callback());
    TixRecorderTestPeer peer(busy);
    peer.Enable();
    peer.AddKey("/c[5]");
    peer.MarkSubscribed("/c[5]");
    busy.PrintInfo(tix::wardend::DriverType::DDS, "/a[1]");
    busy.PrintInfo(tix::wardend::DriverType::SOMEIP, "/b[2]");
    EXPECT_TRUE(busy.RecordReady());
    EXPECT_EQ(reports.Count(RecorderType::DDS_RECORD_FAILED), 1U);
    EXPECT_EQ(reports.Count(RecorderType::SOMEIP_RECORD_FAILED), 1U);
    EXPECT_FALSE(cap->Contains("DDS and SOMEIP record all failed! Stop."));

    TixRecorder idle(o);
    TixRecorderTestPeer p2(idle);
    p2.Enable();
    idle.PrintInfo(tix::wardend::DriverType::SOMEIP, "/b[2]");
    EXPECT_TRUE(idle.RecordReady());
    idle.PrintInfo(tix::wardend::DriverType::DDS, "/a[1]");
    EXPECT_FALSE(idle.RecordReady());
    EXPECT_TRUE(cap->Contains("DDS and SOMEIP record all failed! Stop./a[1]"));
}

// The runtime reads its directory once per process.
const tix::testsupport::RuntimeDirScope gRuntime("tix-recorder");

// A recording needs a daemon to look events up with: one that knows nothing.
tix::testsupport::FakeToolsService& OfferDaemon() {
    static tix::testsupport::FakeToolsService* daemon = [] {
        auto* d = new tix::testsupport::FakeToolsService("1");
        d->OfferService();
        return d;
    }();
    return *daemon;
}

// An empty folder for one recording, with the daemon offered.
fs::path RecordingDir(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("tix-recorder-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    (void)OfferDaemon();
    return dir;
}

std::atomic<std::uint64_t> g_now{1000000};
std::uint64_t FakeNow() {
    return g_now.load();
}

// Every event, into dir/<name>.bag, on the injected clock, whatever the disk holds.
RecorderOptions AllOnTheInjectedClock(const fs::path& dir, const std::string& name) {
    TixRecorder::SetSteadyClockForTest(&FakeNow);
    TixRecorder::SetSubscribePassForTest(20);
    RecorderOptions o;
    o.recordAll = true;
    o.name = name;
    o.path = dir.string() + "/";
    o.minSpace = 1;
    return o;
}

// A recording run on a thread of its own, its reports kept; once its queue
// is made, the key "/a[1]" is known and takes samples.
struct RecordingRun {
    explicit RecordingRun(const RecorderOptions& o) : recorder(o), peer(recorder) {
        recorder.RecorderRegisterCallback(reports.Callback());
        thread = std::thread([this] { rc = recorder.Run(); });
        ready = tix::testsupport::WaitUntil([this] { return peer.QueueReady(); }, std::chrono::seconds(10));
        if (ready) {
            peer.AddKey("/a[1]");
        }
    }
    ~RecordingRun() { (void)End(); }
    RecordingRun(const RecordingRun&) = delete;
    RecordingRun& operator=(const RecordingRun&) = delete;

    // Stops the recording, waits for its end and puts the real clock and
    // pause back; the result of Run.
    std::int32_t End() {
        recorder.Stop();
        if (thread.joinable()) {
            thread.join();
        }
        TixRecorder::SetSteadyClockForTest(nullptr);
        TixRecorder::SetSubscribePassForTest(0);
        return rc;
    }

    Reports reports;
    TixRecorder recorder;
    TixRecorderTestPeer peer;
    std::int32_t rc{1};
    bool ready{false};
    std::thread thread;
};

// A Ctrl-C right after the first file was opened: the file is still closed
// and renamed, an empty valid bag, and the run is not a failure.
TEST(Recorder, StopJustAfterTheFirstOpenStillClosesTheBag) {
    const fs::path dir = RecordingDir("stop");
    TixRecorder::SetSubscribePassForTest(20);
    RecorderOptions o;
    o.events = {"/a"};
    o.name = "s";
    o.path = dir.string() + "/";
    o.minSpace = 1;
    Reports reports;
    TixRecorder r(o);
    auto keep = reports.Callback();
    r.RecorderRegisterCallback([&r, keep](RecorderType t, const std::string& s) {
        keep(t, s);
        if (t == RecorderType::RECORDING_TO) {
            r.Stop();
        }
    });
    EXPECT_EQ(r.Run(), 0);
    TixRecorder::SetSubscribePassForTest(0);
    EXPECT_EQ(reports.Count(RecorderType::CLOSING_TO), 1U);
    EXPECT_FALSE(fs::exists(dir / "s.bag.active"));
    tix::tixbag::TixBagReader reader((dir / "s.bag").string());
    ASSERT_EQ(reader.Init(), 0);
    EXPECT_EQ(reader.GetBagInfo().msgCount_, 0U);
    tix::tixtools::Shutdown();
    fs::remove_all(dir);
}

// Periods stay aligned to the start; idle periods give empty files; a
// message after the period boundary starts the new file. Each file's header
// gives the times of its own first and last message, also while it is
// written when a message opened it; an empty one never stops before it starts.
TEST(Recorder, DurationSplitsOnTheInjectedClock) {
    const fs::path dir = RecordingDir("split");
    RecorderOptions o = AllOnTheInjectedClock(dir, "d");
    o.split = true;
    o.maxDuration = 10;
    RecordingRun run(o);
    ASSERT_TRUE(run.ready);
    TixRecorder& r = run.recorder;
    Reports& reports = run.reports;
    TixRecorderTestPeer& peer = run.peer;
    auto taken = [&peer] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (peer.QueueLength() != 0U && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    r.SubscribeCallback("/a[1]", Bytes(4, 1));
    taken();
    // 35 s without traffic: periods 1, 2 and 3 begin, the first two stay empty.
    g_now += 35000;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports.Count(RecorderType::RECORDING_TO) < 4U && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(reports.Count(RecorderType::RECORDING_TO), 4U);
    r.SubscribeCallback("/a[1]", Bytes(4, 2));
    taken();
    // 6 s later the boundary of period 4 is 40 s: this sample starts d_4.
    g_now += 6000;
    r.SubscribeCallback("/a[1]", Bytes(4, 3));
    until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports.Count(RecorderType::RECORDING_TO) < 5U && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Readable once the flush thread has written its header out.
    bagtest::RecordTimes opened;
    (void)tix::testsupport::WaitUntil(
        [&] {
            opened = bagtest::RecordTimesOf(dir / "d_4.bag.active", true);
            return opened.read;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(run.End(), 0);
    std::vector<std::uint32_t> counts;
    for (int i = 0; i < 5; ++i) {
        tix::tixbag::TixBagReader reader((dir / ("d_" + std::to_string(i) + ".bag")).string());
        ASSERT_EQ(reader.Init(), 0) << i;
        counts.push_back(reader.GetBagInfo().msgCount_);
    }
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 0, 0, 1, 1}));
    EXPECT_EQ(reports.Count(RecorderType::CLOSING_TO), 5U);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("d_" + std::to_string(i));
        const bagtest::RecordTimes t =
            bagtest::RecordTimesOf(dir / ("d_" + std::to_string(i) + ".bag"), false);
        ASSERT_TRUE(t.read);
        if (counts[static_cast<std::size_t>(i)] != 0U) {
            EXPECT_EQ(t.startReal, t.first);
            EXPECT_EQ(t.stopReal, t.last);
        } else {
            EXPECT_LE(t.startReal, t.stopReal);
        }
        // Not the platform clock: both clocks are the system's.
        EXPECT_EQ(t.startVirtual, t.startReal);
        EXPECT_EQ(t.stopVirtual, t.stopReal);
    }
    // d_4 was opened by its one message, 41 s of the injected clock in: its
    // header started there, not at the system clock's time of the split.
    ASSERT_TRUE(opened.read);
    const bagtest::RecordTimes last = bagtest::RecordTimesOf(dir / "d_4.bag", false);
    EXPECT_EQ(opened.startReal, last.first);
    EXPECT_EQ(opened.stopReal, opened.startReal);
    tix::tixtools::Shutdown();
    fs::remove_all(dir);
}

// Messages of a bag, or -1 when it is not a finished bag.
int MessagesIn(const fs::path& bag) {
    tix::tixbag::TixBagReader reader(bag.string());
    return reader.Init() == 0 ? static_cast<int>(reader.GetBagInfo().msgCount_) : -1;
}

// The finished bags of a folder, by name.
std::vector<std::string> BagsIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// With --max-splits 2 the files kept are the last two that hold messages:
// files of idle periods make room for nothing, and a stop that a period
// boundary overtakes (the writer sees the stop only after the boundary)
// opens no file of its own.
TEST(Recorder, MaxSplitsKeepsFilesWithMessagesThroughIdlePeriodsAndAStop) {
    const fs::path dir = RecordingDir("keep");
    RecorderOptions o = AllOnTheInjectedClock(dir, "k");
    o.split = true;
    o.maxDuration = 10;
    o.maxSplits = 2;
    const std::uint64_t t0 = g_now.load();
    RecordingRun run(o);
    ASSERT_TRUE(run.ready);
    Reports& reports = run.reports;
    const auto opened = [&reports](std::size_t n) {
        return tix::testsupport::WaitUntil(
            [&reports, n] { return reports.Count(RecorderType::RECORDING_TO) >= n; },
            std::chrono::seconds(10));
    };
    // One message in each of the first three periods: k_0, k_1, k_2.
    for (std::uint64_t period = 0; period < 3U; ++period) {
        g_now = t0 + period * 10000U + 1000U;
        run.recorder.SubscribeCallback("/a[1]", Bytes(4, static_cast<std::uint8_t>(period)));
        ASSERT_TRUE(opened(period + 1U)) << period;
        ASSERT_TRUE(tix::testsupport::WaitUntil([&run] { return run.peer.QueueLength() == 0U; },
                                                std::chrono::seconds(10)));
    }
    // Two idle periods: k_3 and k_4 stay empty.
    g_now = t0 + 31000U;
    ASSERT_TRUE(opened(4U));
    g_now = t0 + 41000U;
    ASSERT_TRUE(opened(5U));
    // Stopped 100 ms before the next boundary, which passes before the
    // writer looks again.
    g_now = t0 + 49900U;
    run.recorder.Stop();
    g_now = t0 + 50100U;
    EXPECT_EQ(run.End(), 0);
    EXPECT_EQ(reports.Count(RecorderType::RECORDING_TO), 5U) << "a file was opened after the stop";
    EXPECT_EQ(reports.Count(RecorderType::CLOSING_TO), 5U);
    EXPECT_EQ(BagsIn(dir), (std::vector<std::string>{"k_1.bag", "k_2.bag"}));
    // The empty files were reported closed: their removal is reported too,
    // each after its closing (k_0, with a message, is the oldest rotated out).
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        std::set<std::string> closed;
        for (const auto& r : reports.list) {
            if (r.first == RecorderType::CLOSING_TO) {
                closed.insert(r.second);
            } else if (r.first == RecorderType::REMOVED_EMPTY) {
                EXPECT_EQ(closed.count(r.second), 1U) << r.second << " removed before it was closed";
                removed.push_back(fs::path(r.second).filename().string());
            }
        }
    }
    EXPECT_EQ(removed, (std::vector<std::string>{"k_3.bag", "k_4.bag"}));
    EXPECT_EQ(MessagesIn(dir / "k_1.bag"), 1);
    EXPECT_EQ(MessagesIn(dir / "k_2.bag"), 1);
    tix::tixtools::Shutdown();
    fs::remove_all(dir);
}

// A refused answer (the daemon's traffic limit) tells nothing of the events
// it lacks: the events known stay listed, so one reaching its message limit
// does not end a recording whose other events go on.
TEST(Recorder, ARefusedAnswerTakesNoEventOffTheList) {
    const fs::path dir = RecordingDir("refused");
    tix::testsupport::FakeToolsService& daemon = OfferDaemon();
    daemon.SetAnswer("QueryEventInfo", tix::testsupport::Answer::kError);
    RecorderOptions o = AllOnTheInjectedClock(dir, "r");
    o.limit = 1;
    RecordingRun run(o);
    ASSERT_TRUE(run.ready);
    run.peer.AddKey("/b[2]");
    // A few passes, all refused.
    const std::size_t asked = daemon.Asked("QueryEventInfo");
    EXPECT_TRUE(tix::testsupport::WaitUntil([&] { return daemon.Asked("QueryEventInfo") >= asked + 3U; },
                                            std::chrono::seconds(10)));
    run.recorder.SubscribeCallback("/a[1]", Bytes(4));
    EXPECT_EQ(run.peer.State("/a[1]"), SubscribeType::LIMIT_REACHED);
    EXPECT_TRUE(run.recorder.RecordReady()) << "/b[2] has not reached its limit";
    daemon.SetAnswer("QueryEventInfo", tix::testsupport::Answer::kValue);
    EXPECT_EQ(run.End(), 0);
    tix::tixtools::Shutdown();
    fs::remove_all(dir);
}

// A disk that fills while recording: the bag cannot be closed, and the
// report of it is followed by its reason.
TEST(Recorder, AFullDiskTellsWhyTheBagCannotBeClosed) {
    const fs::path dir = RecordingDir("full");
    std::unique_ptr<tix::testsupport::TmpfsMount> disk =
        std::make_unique<tix::testsupport::TmpfsMount>((dir / "disk").string(), "size=256k");
    if (!disk->Mounted()) {
        GTEST_SKIP() << disk->Problem();
    }
    const RecorderOptions o = AllOnTheInjectedClock(dir / "disk", "fill");
    RecordingRun run(o);
    ASSERT_TRUE(run.ready);
    // 1 MiB, a chunk, on a disk of 256 KiB.
    for (int i = 0; i < 16; ++i) {
        run.recorder.SubscribeCallback("/a[1]", Bytes(65536, static_cast<std::uint8_t>(i)));
    }
    (void)tix::testsupport::WaitUntil([&run] { return !run.recorder.RecordReady(); },
                                      std::chrono::seconds(10));
    EXPECT_EQ(run.End(), -1);
    std::vector<std::pair<RecorderType, std::string>> list;
    {
        std::lock_guard<std::mutex> lock(run.reports.mutex);
        list = run.reports.list;
    }
    const auto closing = std::find_if(list.begin(), list.end(), [](const auto& report) {
        return report.first == RecorderType::CLOSE_FAILED;
    });
    ASSERT_NE(closing, list.end());
    EXPECT_EQ(closing->second, (dir / "disk" / "fill.bag").string());
    ASSERT_NE(closing + 1, list.end());
    EXPECT_EQ(closing[1].first, RecorderType::FAILURE_REASON);
    EXPECT_EQ(closing[1].second, "No space left on device");
    disk.reset();
    tix::tixtools::Shutdown();
    fs::remove_all(dir);
}

// A chunk that is far from full is written once it has been open for a
// second of the recorder's clock, so that the file holds it while the
// recording goes on (and a reader of the unfinished file finds it).
TEST(Recorder, AChunkOpenForASecondIsWritten) {
    const fs::path dir = RecordingDir("age");
    const RecorderOptions o = AllOnTheInjectedClock(dir, "age");
    RecordingRun run(o);
    ASSERT_TRUE(run.ready);
    TixRecorder& r = run.recorder;
    TixRecorderTestPeer& peer = run.peer;
    const std::string active = (dir / "age.bag.active").string();
    auto messagesOnDisk = [&active] {
        tix::tixbag::TixBagFile file;
        if (file.OpenReadActiveFile(active) != 0) {
            return std::size_t{0};
        }
        std::size_t n = 0;
        for (const auto& c : file.GetMessageIndexes()) {
            n += c.second.size();
        }
        return n;
    };
    r.SubscribeCallback("/a[1]", Bytes(100, 1));
    ASSERT_TRUE(
        tix::testsupport::WaitUntil([&peer] { return peer.QueueLength() == 0U; }, std::chrono::seconds(10)));
    // The recorder's clock stands still: the chunk stays in memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(messagesOnDisk(), 0U);
    // Once a second has passed on it, the chunk is in the file. (A second
    // more each time: the message may have been written only after a step.)
    for (int step = 0; step < 5 && messagesOnDisk() == 0U; ++step) {
        g_now += 1000;
        (void)tix::testsupport::WaitUntil([&] { return messagesOnDisk() != 0U; }, std::chrono::seconds(2));
    }
    EXPECT_EQ(messagesOnDisk(), 1U);
    EXPECT_EQ(run.End(), 0);
    tix::tixbag::TixBagReader reader((dir / "age.bag").string());
    ASSERT_EQ(reader.Init(), 0);
    EXPECT_EQ(reader.GetBagInfo().msgCount_, 1U);
    tix::tixtools::Shutdown();
    fs::remove_all(dir);
}

}  // namespace
