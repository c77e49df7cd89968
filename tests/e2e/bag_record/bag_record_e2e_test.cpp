// tixbag record for real: wardend, publishing applications on libtix_cm
// (DDS and SOME/IP) and the tixbag program in separate processes; the bags
// it writes are read back message by message and compared with what the
// publishers sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bag_test_util.h"
#include "own_pid_namespace.h"
#include "partition.h"
#include "process.h"
#include "record_payload.h"
#include "tix/base/child_process.h"
#include "tix/base/memory_trim.h"
#include "tix/base/unique_fd.h"
#include "tix/testsupport/emulation.h"
#include "tix/testsupport/proc_status.h"
#include "tix/testsupport/tmpfs.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_bag_reader.h"

namespace {

using namespace tix::e2e;
namespace fs = std::filesystem;

TempDir& Dir() {
    static TempDir dir("tix-e2e-bag-record");
    return dir;
}

std::map<std::string, std::string> Env(const std::string& log) {
    return {{"TIX_RUNTIME_DIR", Dir() / "rt"},
            {"TIX_JSON", Dir() / "tix.json"},
            {"TIX_LOG_LEVEL", "info"},
            {"TIX_LOG_FILE", Dir() / log},
            {"TZ", "UTC"}};
}

struct Pub {
    std::string event;
    std::string kind;
    long count;
    double hz;
    std::size_t size;
    std::uint32_t seed;
    std::uint16_t id;
    bool waitSubscriber;
    bool raw = false;
};

// env: in place of the suite's (another daemon's runtime directory).
std::unique_ptr<Process> StartPub(const Pub& p, const std::vector<std::string>& extra = {},
                                  const std::map<std::string, std::string>& env = {}) {
    ProcessOptions o;
    o.argv = {Bin("record_pub"),
              "--event",
              p.event,
              "--kind",
              p.kind,
              "--count",
              std::to_string(p.count),
              "--hz",
              std::to_string(p.hz),
              "--size",
              std::to_string(p.size),
              "--seed",
              std::to_string(p.seed),
              "--id",
              std::to_string(p.id)};
    if (p.waitSubscriber) {
        o.argv.push_back("--wait-subscriber");
    }
    if (p.raw) {
        o.argv.push_back("--raw");
    }
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.env = env.empty() ? Env("pub_" + std::to_string(p.seed) + ".log") : env;
    auto proc = Process::Start(o);
    EXPECT_TRUE(proc->WaitForStdout("[INFO]: READY", 10000)) << proc->Stderr();
    return proc;
}

void StopPub(Process& p) {
    p.WriteStdin("", true);
    EXPECT_EQ(p.Wait(10000), 0) << p.Stderr();
}

// The exit status of a recording that ends at its message limit; one that
// never gets there is stopped with Ctrl-C.
int WaitRecordLimit(Process& rec) {
    int rc = rec.Wait(15000);
    if (rc == kTimedOut) {
        ADD_FAILURE() << "a sample never reached the recorder";
        rec.Signal(SIGINT);
        rc = rec.Wait(15000);
    }
    return rc;
}

std::unique_ptr<Process> StartRecord(const std::vector<std::string>& args, const std::string& cwd,
                                     const std::map<std::string, std::string>& extraEnv = {}) {
    ProcessOptions o;
    o.argv = {Bin("tixbag"), "record"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = Env("record.log");
    for (const auto& e : extraEnv) {
        o.env[e.first] = e.second;
    }
    o.cwd = cwd;
    return Process::Start(o);
}

// Every message of one event of a bag, in time order.
std::vector<std::vector<std::uint8_t>> ReadEvent(const std::string& bag, const std::string& event) {
    std::vector<std::vector<std::uint8_t>> out;
    tix::tixbag::TixBagReader reader(bag);
    if (reader.Init() != 0) {
        ADD_FAILURE() << "cannot read " << bag;
        return out;
    }
    for (;;) {
        tix::tixbag::TixBagReader::EventMsg msg;
        const std::uint8_t r = reader.ReadEventMsg(event, msg, 0);
        if (r != 2 && r != 3) {
            break;
        }
        out.push_back(std::move(msg.data_));
        if (r == 3) {
            break;
        }
    }
    return out;
}

// The messages are payloads first..first+n-1 of the seed, in order.
void ExpectRun(const std::vector<std::vector<std::uint8_t>>& got, std::uint32_t seed, std::uint32_t first,
               std::size_t size, const std::string& what) {
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(first + i);
        if (got[i] != Payload(seed, index, size)) {
            ADD_FAILURE() << what << ": message " << i << " is not sample " << index << " (carries "
                          << PayloadIndex(got[i]) << ", " << got[i].size() << " bytes)";
            return;
        }
    }
}

// Each message is a whole sample of the seed, later than the one before (a
// busy machine may have dropped samples on the way to the recorder).
void ExpectWholeInOrder(const std::vector<std::vector<std::uint8_t>>& got, std::uint32_t seed,
                        std::size_t size, const std::string& what) {
    std::int64_t last = -1;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::uint32_t index = PayloadIndex(got[i]);
        if (static_cast<std::int64_t>(index) <= last || got[i] != Payload(seed, index, size)) {
            ADD_FAILURE() << what << ": message " << i << " (carries " << index << ", " << got[i].size()
                          << " bytes) is not a whole sample after " << last;
            return;
        }
        last = index;
    }
}

std::vector<std::string> Files(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) {
        s += x + " ";
    }
    return s;
}

class BagRecord : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!InOwnPidNamespace()) {
            return;
        }
        WriteFile(Dir() / "tix.json", R"({"wardend":{"instanceId":"52"}})");
        ProcessOptions o;
        // The program runs in a PID namespace of its own, where no other
        // wardend makes this one refuse to start.
        ASSERT_FALSE(OtherWardendRuns()) << "another wardend runs in this PID namespace";
        o.argv = {Bin("wardend"), "-p", CopyTree(TIX_RECORD_MSG_DIR, Dir() / "msg")};
        o.env = Env("wardend.log");
        wardend_ = Process::Start(o).release();
        ASSERT_TRUE(Eventually(
            [] {
                return ReadFile(Dir() / "wardend.log").find("Wardend server init finished.") !=
                       std::string::npos;
            },
            10000))
            << wardend_->Stderr() << ReadFile(Dir() / "wardend.log");
    }
    static void TearDownTestSuite() {
        if (wardend_ != nullptr) {
            wardend_->Signal(SIGTERM);
            (void)wardend_->Wait(5000);
            delete wardend_;
            wardend_ = nullptr;
        }
    }
    // Without a PID namespace of its own no daemon starts and every test skips.
    void SetUp() override {
        TIX_E2E_NEED_OWN_PID_NAMESPACE();
        // A folder of each run's own: --gtest_repeat runs a test again in the same process.
        static int runs = 0;
        work_ = Dir() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                         std::to_string(++runs));
        fs::create_directories(work_);
    }

    static Process* wardend_;
    std::string work_;
};

Process* BagRecord::wardend_ = nullptr;

TEST_F(BagRecord, SplitBySizeRotatesFilesAndKeepsMaxSplits) {
    // 400 samples of 16 KiB: over six files of 1 MiB, slow enough that a loaded machine drops none.
    const Pub p{"/e2e/speed[i1]", "dds", 400, 40.0, 16384, 11, 1, true};
    auto pub = StartPub(p);
    // The recording ends by itself at the 400th sample: a Ctrl-C after the
    // publisher is done could come before the last samples left the
    // runtime's queue, which the stop then refuses.
    auto rec = StartRecord(
        {"/e2e/speed[i1]", "-O", "drive", "--split", "--size", "1", "--max-splits", "3", "-l", "400"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/speed[i1][", 15000)) << rec->Stdout();
    EXPECT_NE(rec->Stdout().find("[INFO]: Recording to drive_0.bag\n"), std::string::npos) << rec->Stdout();
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 400", 30000)) << pub->Stderr();
    ASSERT_EQ(WaitRecordLimit(*rec), 0) << rec->Stdout();
    StopPub(*pub);

    const std::string out = rec->Stdout();
    EXPECT_EQ(rec->CountStdout("[INFO]: Recording to drive_"), rec->CountStdout("[INFO]: Closing to drive_"));
    const auto bags = Files(work_, ".bag");
    ASSERT_EQ(bags.size(), 3U) << Join(bags) << out;
    EXPECT_TRUE(Files(work_, ".active").empty());
    // The kept files are the last three, each continuing where the one before ended.
    std::uint32_t next = 0;
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < bags.size(); ++i) {
        const auto msgs = ReadEvent(work_ + "/" + bags[i], "/e2e/speed[i1]");
        ASSERT_FALSE(msgs.empty()) << bags[i];
        const std::uint32_t first = PayloadIndex(msgs.front());
        if (i > 0) {
            EXPECT_EQ(first, next) << bags[i];
        }
        ExpectRun(msgs, p.seed, first, p.size, bags[i]);
        next = first + static_cast<std::uint32_t>(msgs.size());
        total += static_cast<std::uint32_t>(msgs.size());
        // A full file holds about 1 MiB of payload; the last may hold less.
        if (i + 1 < bags.size()) {
            EXPECT_GE(fs::file_size(work_ + "/" + bags[i]), 1048576U) << bags[i];
        }
    }
    EXPECT_EQ(next, 400U) << "the last sample is in the last file";
    EXPECT_LT(total, 400U);
}

TEST_F(BagRecord, DdsAndSomeipRecordingReadsBackAsSent) {
    // Rates a loaded machine keeps up with: the runtime's subscription queue holds 20 samples.
    const Pub a{"/e2e/dds_a[i2]", "dds", 300, 60.0, 700, 21, 2, true};
    const Pub b{"/e2e/someip_b[i3]", "someip", 250, 50.0, 33, 22, 3, true};
    auto pa = StartPub(a);
    auto pb = StartPub(b);
    // Each event ends at its 250th sample (the DDS publisher sends 50 more),
    // and the recording ends by itself once both did. A Ctrl-C after the
    // publishers are done could come before the receive threads took their
    // last samples from the runtime's queue, which the stop then refuses.
    auto rec = StartRecord(
        {"/e2e/dds_a[i2]", "/e2e/someip_b[i3]", "-O", "both", "--compression", "zlib", "-l", "250"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/dds_a[i2][", 15000)) << rec->Stdout();
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/someip_b[i3][", 15000)) << rec->Stdout();
    ASSERT_TRUE(pa->WaitForStdout("[INFO]: DONE 300", 30000));
    ASSERT_TRUE(pb->WaitForStdout("[INFO]: DONE 250", 30000));
    ASSERT_EQ(WaitRecordLimit(*rec), 0) << rec->Stdout();
    StopPub(*pa);
    StopPub(*pb);
    EXPECT_NE(rec->Stdout().find("[INFO]: Closing to both.bag\n"), std::string::npos) << rec->Stdout();

    const std::string bag = work_ + "/both.bag";
    tix::tixbag::TixBagReader reader(bag);
    ASSERT_EQ(reader.Init(), 0);
    const auto info = reader.GetBagInfo();
    EXPECT_EQ(info.compression_, 2);
    EXPECT_EQ(info.msgCount_, 500U);
    const auto da = ReadEvent(bag, "/e2e/dds_a[i2]");
    const auto db = ReadEvent(bag, "/e2e/someip_b[i3]");
    ASSERT_EQ(da.size(), 250U);
    ASSERT_EQ(db.size(), 250U);
    ExpectRun(da, a.seed, 0, a.size, "dds");
    ExpectRun(db, b.seed, 0, b.size, "someip");
    ASSERT_EQ(info.eventInfos_.count("/e2e/dds_a[i2]"), 1U);
    EXPECT_EQ(info.eventInfos_.at("/e2e/dds_a[i2]").driverType_, 0);
    EXPECT_EQ(info.eventInfos_.at("/e2e/dds_a[i2]").domainId_, 3);
    ASSERT_EQ(info.eventInfos_.count("/e2e/someip_b[i3]"), 1U);
    EXPECT_EQ(info.eventInfos_.at("/e2e/someip_b[i3]").driverType_, 1);

    // Each connection carries the definitions of its type and the types it uses.
    tix::tixbag::TixBagFile file;
    ASSERT_EQ(file.OpenRead(bag), 0);
    ASSERT_EQ(file.GetConnections().size(), 2U);
    for (const auto& c : file.GetConnections()) {
        EXPECT_NE(c.second.msgDef.find("\"ShortName\":\"/e2e/Blob\""), std::string::npos) << c.second.msgDef;
        EXPECT_NE(c.second.msgDef.find("\"ShortName\":\"/e2e/Index\""), std::string::npos) << c.second.msgDef;
        EXPECT_EQ(c.second.type, "/e2e/Blob");
    }
    (void)file.CloseRead();

    // tixbag info of the recorded bag.
    const RunResult shown = RunProgram({{Bin("tixbag"), "info", bag}, Env("info.log"), {}, work_}, 30000);
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("/e2e/dds_a[i2]"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("250"), std::string::npos) << shown.out;

    // A cut of the recording keeps the recording's times.
    const RunResult cut = RunProgram(
        {{Bin("tixbag"), "extract", bag, "cut.bag", "/e2e/dds_a[i2]", "-s", "1"}, Env("cut.log"), {}, work_},
        30000);
    ASSERT_EQ(cut.status, 0) << cut.out;
    tix::tixbag::TixBagFile source;
    ASSERT_EQ(source.OpenRead(bag), 0);
    tix::tixbag::TixBagFile copy;
    ASSERT_EQ(copy.OpenRead(work_ + "/cut.bag"), 0);
    EXPECT_NE(source.GetRecordStartRealTime(), 0U);
    EXPECT_EQ(copy.GetRecordStartRealTime(), source.GetRecordStartRealTime());
    EXPECT_EQ(copy.GetRecordStartVirtualTime(), source.GetRecordStartVirtualTime());
    EXPECT_EQ(copy.GetRecordStopRealTime(), source.GetRecordStopRealTime());
    EXPECT_EQ(copy.GetRecordStopVirtualTime(), source.GetRecordStopVirtualTime());
    const RunResult cutInfo =
        RunProgram({{Bin("tixbag"), "info", work_ + "/cut.bag"}, Env("info.log"), {}, work_}, 30000);
    EXPECT_EQ(cutInfo.out.find("1970"), std::string::npos) << cutInfo.out;
}

TEST_F(BagRecord, AllEventsPicksUpAPublisherStartedLater) {
    auto rec = StartRecord({"-a", "-o", "run"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Recording to run_", 15000)) << rec->Stdout();
    const Pub p{"/e2e/late[i4]", "dds", 100, 50.0, 128, 31, 4, false};
    const auto started = std::chrono::steady_clock::now();
    auto pub = StartPub(p);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/late[i4][", 10000)) << rec->Stdout();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::cout << "[ INFO     ] picked up " << ms << " ms after the publisher started" << std::endl;
    // The recorder's threads, named within the 15 characters Linux keeps.
    std::set<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(rec->Pid()) + "/task")) {
        std::string comm = ReadFile(task.path().string() + "/comm");
        names.insert(comm.substr(0, comm.find('\n')));
    }
    for (const char* name : {"tixbag_dosub", "tixbag_dowrite", "tixbag_dobaghan"}) {
        EXPECT_EQ(names.count(name), 1U) << name;
    }
    // The samples published once the subscription stood are all recorded.
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 100", 20000)) << pub->Stderr();
    // Stopped only once the recorder has found, subscribed to and taken a
    // publisher started after the last sample, so that sample has been taken
    // too rather than cut off by the stop.
    const Pub after{"/e2e/after[i5]", "dds", 5, 50.0, 64, 37, 5, true};
    auto next = StartPub(after);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/after[i5][", 10000)) << rec->Stdout();
    ASSERT_TRUE(next->WaitForStdout("[INFO]: DONE 5", 20000)) << next->Stderr();
    rec->Signal(SIGINT);
    ASSERT_EQ(rec->Wait(15000), 0) << rec->Stdout();
    pub->Signal(SIGTERM);
    EXPECT_EQ(pub->Wait(10000), 0);
    next->Signal(SIGTERM);
    EXPECT_EQ(next->Wait(10000), 0);
    const auto bags = Files(work_, ".bag");
    ASSERT_EQ(bags.size(), 1U) << Join(bags);
    EXPECT_EQ(bags[0].rfind("run_", 0), 0U);
    EXPECT_EQ(bags[0].size(), std::string("run_2024-05-01-13-45-09.bag").size()) << bags[0];
    const auto msgs = ReadEvent(work_ + "/" + bags[0], "/e2e/late[i4]");
    ASSERT_FALSE(msgs.empty());
    // What was recorded is a run of consecutive samples.
    ExpectRun(msgs, p.seed, PayloadIndex(msgs.front()), p.size, "late");
    EXPECT_EQ(PayloadIndex(msgs.back()), 99U);
}

TEST_F(BagRecord, KilledRecordingIsRepairedWithEveryClosedChunk) {
    // 800 samples of 4 KiB: three closed chunks of 1 MiB, one open.
    // 100 Hz: a loaded machine keeps up with it through the runtime's subscription queue of 20.
    const Pub p{"/e2e/killed[i5]", "dds", 800, 100.0, 4096, 41, 5, true};
    auto pub = StartPub(p);
    auto rec = StartRecord({"/e2e/killed[i5]", "-O", "crash"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/killed[i5][", 15000)) << rec->Stdout();
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 800", 30000));
    const std::string active = work_ + "/crash.bag.active";
    // Past the third chunk, and synced by the flush thread.
    ASSERT_TRUE(
        Eventually([&] { return fs::exists(active) && fs::file_size(active) > 3U * 1048576U; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rec->Signal(SIGKILL);
    EXPECT_EQ(rec->Wait(5000), -SIGKILL);
    StopPub(*pub);

    const RunResult fixed =
        RunProgram({{Bin("tixbag"), "fix", "crash.bag.active"}, Env("fix.log"), {}, work_}, 60000);
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    EXPECT_NE(fixed.out.find("[INFO]: Fixed to"), std::string::npos) << fixed.out;
    const auto msgs = ReadEvent(work_ + "/crash_repair.bag", "/e2e/killed[i5]");
    // Every message of the closed chunks: at most the open chunk's (1 MiB of
    // 4 KiB records) is missing at the end.
    EXPECT_GE(msgs.size(), 800U - 256U);
    EXPECT_LE(msgs.size(), 800U);
    ExpectRun(msgs, p.seed, 0, p.size, "repaired");
}

// At a low rate a chunk takes minutes to fill: it is written once it has
// been open for a second, so a killed recording loses about its last second.
TEST_F(BagRecord, KilledSlowRecordingLosesAtMostItsLastSecond) {
    // 5 s at 20 Hz of 100 bytes: one chunk of about 16 KiB if chunks closed only when full.
    const Pub p{"/e2e/slow[i12]", "dds", 100, 20.0, 100, 91, 12, true};
    auto pub = StartPub(p);
    auto rec = StartRecord({"/e2e/slow[i12]", "-O", "slow"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/slow[i12][", 15000)) << rec->Stdout();
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 100", 30000)) << pub->Stderr();
    rec->Signal(SIGKILL);
    EXPECT_EQ(rec->Wait(5000), -SIGKILL);
    StopPub(*pub);
    const std::string active = work_ + "/slow.bag.active";
    std::uint64_t startReal = 0;
    {
        tix::tixbag::TixBagFile file;
        ASSERT_EQ(file.OpenReadActiveFile(active), 0);
        startReal = file.GetRecordStartRealTime();
    }
    ASSERT_NE(startReal, 0U);

    const RunResult fixed =
        RunProgram({{Bin("tixbag"), "fix", "slow.bag.active"}, Env("fix-slow.log"), {}, work_}, 60000);
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    const std::string repaired = work_ + "/slow_repair.bag";
    const auto msgs = ReadEvent(repaired, "/e2e/slow[i12]");
    // A second is 20 messages; the chunk closes at the first message past
    // it, and one more may still have been on its way to the file.
    std::cout << "[ INFO     ] " << msgs.size() << " of 100 messages back after kill -9" << std::endl;
    EXPECT_GE(msgs.size(), 100U - 20U - 2U) << fixed.out;
    EXPECT_LE(msgs.size(), 100U);
    ExpectRun(msgs, p.seed, 0, p.size, "repaired");

    // The repaired bag keeps the recording's start; its end is its last message.
    tix::tixbag::TixBagFile bag;
    ASSERT_EQ(bag.OpenRead(repaired), 0);
    EXPECT_EQ(bag.GetRecordStartRealTime(), startReal);
    std::uint64_t last = 0;
    for (const auto& c : bag.GetMessageIndexes()) {
        last = std::max(last, c.second.back().time);
    }
    EXPECT_EQ(bag.GetRecordStopRealTime(), last);
    const RunResult shown =
        RunProgram({{Bin("tixbag"), "info", repaired}, Env("info-slow.log"), {}, work_}, 30000);
    EXPECT_EQ(shown.out.find("1970"), std::string::npos) << shown.out;
}

// A recorder that stops reading for a moment (SIGSTOP) while a publisher
// sends as fast as it can loses samples; each one lost is counted in the
// recording's "dropped" figure: written + dropped = sent, exactly.
// The figures of the recorder's last run, from its log.
bool RunFigures(unsigned long long& received, unsigned long long& dropped) {
    const std::string log = ReadFile(Dir() / "record.log");
    const std::string mark = "Recorder run finish.[received=";
    const auto at = log.rfind(mark);
    if (at == std::string::npos ||
        std::sscanf(log.c_str() + at + mark.size(), "%llu, dropped=%llu]", &received, &dropped) != 2) {
        ADD_FAILURE() << "no run figures in the log:\n" << log;
        return false;
    }
    return true;
}

TEST_F(BagRecord, EverySampleLostWhileTheRecorderStallsIsCountedAsDropped) {
    constexpr long kCount = 6000;
    const Pub p{"/e2e/lossy[i14]", "dds", kCount, 1e9, 16 * 1024, 77, 14, true};
    auto pub = StartPub(p);
    auto rec = StartRecord({"/e2e/lossy[i14]", "-O", "lossy"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/lossy[i14][", 15000)) << rec->Stdout();
    // Once the publisher sends, stopped long enough for it to send far more
    // than the connection holds, however busy the machine.
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: SUBSCRIBED", 15000)) << pub->Stdout();
    ASSERT_EQ(::kill(rec->Pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(::kill(rec->Pid(), SIGCONT), 0);
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE " + std::to_string(kCount), 30000)) << pub->Stderr();
    // Every sample has been taken from the connection (the publisher's
    // flush); the recorder's own queue is drained at the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rec->Signal(SIGINT);
    ASSERT_EQ(rec->Wait(20000), 0) << rec->Stdout();
    StopPub(*pub);
    unsigned long long received = 0;
    unsigned long long dropped = 0;
    ASSERT_TRUE(RunFigures(received, dropped));
    const auto msgs = ReadEvent(work_ + "/lossy.bag", "/e2e/lossy[i14]");
    std::cout << "[ INFO     ] " << msgs.size() << " written, " << received << " received, " << dropped
              << " dropped of " << kCount << std::endl;
    EXPECT_EQ(msgs.size() + dropped, static_cast<std::uint64_t>(kCount));
    if (dropped == 0) {
        GTEST_SKIP() << "the stalled recorder lost nothing: the count was not put to the test";
    }
    // What was written is whole, in order.
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        const std::uint32_t index = PayloadIndex(msgs[i]);
        ASSERT_TRUE(msgs[i] == Payload(p.seed, index, p.size)) << "message " << i;
        ASSERT_TRUE(i == 0 || index > last) << "message " << i;
        last = index;
    }
}

// The publisher sends everything while the recorder is stopped and then
// ends: what it still held for the recorder goes out or is told as lost
// (with no later sample to tell of it), and counts as dropped.
TEST_F(BagRecord, SamplesLostAsThePublisherEndsAreCountedAsDropped) {
    constexpr long kCount = 3000;
    const Pub p{"/e2e/tail[i15]", "dds", kCount, 1e9, 16 * 1024, 79, 15, true};
    auto pub = StartPub(p, {"--no-flush"});
    auto rec = StartRecord({"/e2e/tail[i15]", "-O", "tail"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/tail[i15][", 15000)) << rec->Stdout();
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: SUBSCRIBED", 15000)) << pub->Stdout();
    ASSERT_EQ(::kill(rec->Pid(), SIGSTOP), 0);
    const bool sent = pub->WaitForStdout("[INFO]: DONE " + std::to_string(kCount), 30000);
    // The publisher ends while the recorder is stopped; it resumes while
    // the publisher still waits for it.
    pub->WriteStdin("", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(::kill(rec->Pid(), SIGCONT), 0);
    ASSERT_TRUE(sent) << pub->Stderr();
    EXPECT_EQ(pub->Wait(10000), 0) << pub->Stderr();
    // What reached the connection is taken within moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rec->Signal(SIGINT);
    ASSERT_EQ(rec->Wait(20000), 0) << rec->Stdout();
    unsigned long long received = 0;
    unsigned long long dropped = 0;
    ASSERT_TRUE(RunFigures(received, dropped));
    const auto msgs = ReadEvent(work_ + "/tail.bag", "/e2e/tail[i15]");
    std::cout << "[ INFO     ] " << msgs.size() << " written, " << received << " received, " << dropped
              << " dropped of " << kCount << std::endl;
    EXPECT_EQ(msgs.size() + dropped, static_cast<std::uint64_t>(kCount));
    if (dropped == 0) {
        GTEST_SKIP() << "the stopped recorder lost nothing: the count was not put to the test";
    }
}

// A bag that cannot be written to the end (here a file size limit, as a
// full disk would) fails the recording; the file left behind can be repaired.
TEST_F(BagRecord, AFailedWriteFailsTheRecording) {
    const std::string prlimit = Which("prlimit");
    if (prlimit.empty()) {
        GTEST_SKIP() << "prlimit(1) is not installed";
    }
    const Pub p{"/e2e/full[i13]", "dds", 0, 100.0, 4096, 93, 13, true};
    auto pub = StartPub(p);
    // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    ProcessOptions o;
    o.argv = {prlimit, "--fsize=1048576", "--", Bin("tixbag"), "record", "/e2e/full[i13]", "-O", "full"};
    o.env = Env("record-full.log");
    o.cwd = work_;
    auto rec = Process::Start(o);
    (void)sigaction(SIGXFSZ, &old, nullptr);
    const int rc = rec->Wait(60000);
    if (rc == kTimedOut) {
        rec->Signal(SIGINT);
        (void)rec->Wait(15000);
    }
    pub->Signal(SIGTERM);
    (void)pub->Wait(10000);
    EXPECT_EQ(rc, 255) << rec->Stdout();
    // The reason follows the refusal, on a line of its own.
    const std::string out = rec->Stdout();
    const std::size_t refused = out.find("] [ERROR]: Closing to full.bag failed!\n[");
    ASSERT_NE(refused, std::string::npos) << out;
    const std::size_t reason = out.find('\n', refused) + 1U;
    EXPECT_EQ(out.substr(out.find("] ", reason) + 2U), "[ERROR]: File too large\n") << out;
    EXPECT_EQ(rec->Stdout().find("[INFO]: Closing to"), std::string::npos) << rec->Stdout();
    ASSERT_TRUE(fs::exists(work_ + "/full.bag.active"));
    const RunResult fixed =
        RunProgram({{Bin("tixbag"), "fix", "full.bag.active"}, Env("fix-full.log"), {}, work_}, 60000);
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    const auto msgs = ReadEvent(work_ + "/full_repair.bag", "/e2e/full[i13]");
    EXPECT_FALSE(msgs.empty());
    ExpectWholeInOrder(msgs, p.seed, p.size, "repaired");
}

TEST_F(BagRecord, LimitEndsTheRecordingByItself) {
    const Pub p{"/e2e/limited[i6]", "dds", 200, 100.0, 256, 51, 6, true};
    auto pub = StartPub(p);
    auto rec = StartRecord({"/e2e/limited[i6]", "-O", "limited", "-l", "50"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/limited[i6][", 15000)) << rec->Stdout();
    EXPECT_EQ(rec->Wait(30000), 0) << rec->Stdout();
    EXPECT_NE(rec->Stdout().find("[INFO]: Closing to limited.bag\n"), std::string::npos) << rec->Stdout();
    StopPub(*pub);
    const auto msgs = ReadEvent(work_ + "/limited.bag", "/e2e/limited[i6]");
    ASSERT_EQ(msgs.size(), 50U);
    ExpectRun(msgs, p.seed, 0, p.size, "limited");
}

TEST_F(BagRecord, BagSuffixAndTakenNames) {
    // A name ending in ".bag" is not doubled; an empty recording is a valid bag.
    auto rec = StartRecord({"/e2e/nobody", "-O", "x.bag"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[WARNING]: Unknown event: /e2e/nobody\n", 15000)) << rec->Stdout();
    EXPECT_NE(rec->Stdout().find("] [INFO]: Recording to x.bag\n"), std::string::npos) << rec->Stdout();
    rec->Signal(SIGINT);
    ASSERT_EQ(rec->Wait(15000), 0) << rec->Stdout();
    EXPECT_NE(rec->Stdout().find("] [INFO]: Closing to x.bag\n"), std::string::npos) << rec->Stdout();
    ASSERT_TRUE(fs::exists(work_ + "/x.bag"));
    {
        tix::tixbag::TixBagReader reader(work_ + "/x.bag");
        EXPECT_EQ(reader.Init(), 0);
        EXPECT_EQ(reader.GetBagInfo().msgCount_, 0U);
    }
    const std::string before = ReadFile(work_ + "/x.bag");

    // The finished name is taken: refused before anything is written, exit 255.
    const RunResult again = RunProgram(
        {{Bin("tixbag"), "record", "/e2e/nobody", "-O", "x"}, Env("record2.log"), {}, work_}, 30000);
    EXPECT_EQ(again.status, 255) << again.out;
    EXPECT_NE(again.out.find("] [WARNING]: Recording to the same file x.bag\n"), std::string::npos)
        << again.out;
    // The recorder's report is the whole answer: no help after it.
    EXPECT_EQ(again.out.find("Usage:"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(work_ + "/x.bag"), before);
    EXPECT_FALSE(fs::exists(work_ + "/x.bag.active"));

    // The file being written is taken: the same refusal, the other file untouched.
    WriteFile(work_ + "/y.bag.active", "someone else's");
    const RunResult active =
        RunProgram({{Bin("tixbag"), "record", "/e2e/nobody", "-O", "y", "-p", work_ + "/"},
                    Env("record3.log"),
                    {},
                    work_},
                   30000);
    EXPECT_EQ(active.status, 255) << active.out;
    EXPECT_NE(active.out.find("] [WARNING]: Recording to the same file " + work_ + "/y.bag.active\n"),
              std::string::npos)
        << active.out;
    EXPECT_EQ(ReadFile(work_ + "/y.bag.active"), "someone else's");

    // A path that does not exist yet is made, for the user only.
    const RunResult made = RunProgram(
        {{Bin("tixbag"), "record", "/e2e/nobody", "-O", "z", "-p", work_ + "/new", "--duration", "1"},
         Env("record4.log"),
         {},
         work_},
        30000);
    EXPECT_EQ(made.status, 0) << made.out;
    struct stat st {};
    ASSERT_EQ(stat((work_ + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777U, 0700U);
    EXPECT_TRUE(fs::exists(work_ + "/new/z.bag")) << made.out;

    // The finished name taken while recording: the rename does not replace
    // it, the recording stays under its ".active" name and the run fails.
    auto late = StartRecord({"/e2e/nobody", "-O", "w"}, work_);
    ASSERT_TRUE(late->WaitForStdout("] [INFO]: Recording to w.bag\n", 15000)) << late->Stdout();
    WriteFile(work_ + "/w.bag", "someone else's");
    late->Signal(SIGINT);
    ASSERT_EQ(late->Wait(15000), 255) << late->Stdout();
    EXPECT_NE(late->Stdout().find("] [ERROR]: Rename file failed. Maybe w.bag.active does not exist!\n"),
              std::string::npos)
        << late->Stdout();
    EXPECT_EQ(late->Stdout().find("Closing to w.bag"), std::string::npos) << late->Stdout();
    EXPECT_EQ(ReadFile(work_ + "/w.bag"), "someone else's");
    tix::tixbag::TixBagReader kept(work_ + "/w.bag.active");
    EXPECT_EQ(kept.Init(), 0);
}

// Data-plane buffer samples are stored as their chain: N, P0, the plain
// bytes, D0, the buffer's data.
TEST_F(BagRecord, RawDataEventIsStoredAsItsChain) {
    Pub p{"/e2e/raw[i8]", "dds", 120, 60.0, 300, 71, 8, true};
    p.raw = true;
    auto pub = StartPub(p);
    // Ended by the limit at the last sample, not by a Ctrl-C that could
    // come before the receive thread took it.
    auto rec = StartRecord({"/e2e/raw[i8]", "-O", "raw", "-l", "120"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/raw[i8][", 15000)) << rec->Stdout();
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 120", 30000)) << pub->Stderr();
    ASSERT_EQ(WaitRecordLimit(*rec), 0) << rec->Stdout();
    StopPub(*pub);
    const auto msgs = ReadEvent(work_ + "/raw.bag", "/e2e/raw[i8]");
    ASSERT_EQ(msgs.size(), 120U);
    for (std::uint32_t i = 0; i < msgs.size(); ++i) {
        const auto payload = Payload(p.seed, i, p.size);
        std::vector<std::uint8_t> expected = {1, 0, 0, 0, 4, 0, 0, 0};
        expected.insert(expected.end(), payload.begin(), payload.begin() + 4);
        const auto d = static_cast<std::uint32_t>(payload.size());
        expected.insert(expected.end(),
                        {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8U), 0, 0});
        expected.insert(expected.end(), payload.begin(), payload.end());
        ASSERT_EQ(msgs[i], expected) << "sample " << i;
    }
}

// Without the data-plane adapter the raw subscription fails: reported once,
// and the only requested event failing ends the recording.
TEST_F(BagRecord, RawDataEventWithoutAdapterFails) {
    Pub p{"/e2e/noadapter[i9]", "dds", 0, 50.0, 64, 81, 9, false};
    p.raw = true;
    auto pub = StartPub(p);
    auto rec = StartRecord({"/e2e/noadapter[i9]", "-O", "noadapter"}, work_,
                           {{"TIX_DPADAPTER_LIB", work_ + "/missing.so"}});
    EXPECT_EQ(rec->Wait(20000), 0) << rec->Stdout();
    pub->Signal(SIGTERM);
    EXPECT_EQ(pub->Wait(10000), 0);
    EXPECT_EQ(
        rec->CountStdout("] [WARNING]: DDS event record failed! Maybe DDS network IP is wrong or DP Adapter "
                         "initialization failed!\n"),
        1U)
        << rec->Stdout();
    EXPECT_NE(rec->Stdout().find("] [INFO]: Closing to noadapter.bag\n"), std::string::npos) << rec->Stdout();
}

// A recording ended by the disk space, against the user's wish: its
// report, the bag closed, and a failed run.
TEST_F(BagRecord, SmallDiskStopsWithItsReportAndFails) {
    const std::string mnt = work_ + "/small";
    auto disk = std::make_unique<tix::testsupport::TmpfsMount>(mnt, "size=16m");
    if (!disk->Mounted()) {
        GTEST_SKIP() << disk->Problem();
    }
    const Pub p{"/e2e/disk[i7]", "dds", 0, 100.0, 512, 61, 7, false};
    auto pub = StartPub(p);
    auto rec = StartRecord({"/e2e/disk[i7]", "-O", "disk", "-p", mnt}, work_);
    const int rc = rec->Wait(20000);
    pub->Signal(SIGTERM);
    (void)pub->Wait(10000);
    const std::string out = rec->Stdout();
    const bool closed = fs::exists(mnt + "/disk.bag");
    disk.reset();
    EXPECT_EQ(rc, 255) << out;
    EXPECT_NE(out.find("] [WARNING]: Less than 1G of space free on disk with " + mnt + "/disk.bag.active\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("] [INFO]: Closing to " + mnt + "/disk.bag\n"), std::string::npos) << out;
    EXPECT_TRUE(closed);
}

// A recording split every 2 s: each file's header gives the times of its own
// first and last message (what tixbag info shows as "start time(data
// plane)" and "start:" agree), and the file being written after a split has
// a header that starts no later than its messages and does not stop before
// it starts.
TEST_F(BagRecord, SplitFilesHeadersGiveTheirOwnMessageTimes) {
    const Pub p{"/e2e/split[i16]", "dds", 300, 50.0, 256, 95, 16, true};
    auto pub = StartPub(p);
    auto rec = StartRecord({"/e2e/split[i16]", "-O", "times", "--split", "--duration=2"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/split[i16][", 15000)) << rec->Stdout();
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Recording to times_1.bag\n", 15000)) << rec->Stdout();
    // A file after a split, read while it is written, once it holds a chunk
    // (a second old at most): whichever it is by then.
    bagtest::RecordTimes active;
    ASSERT_TRUE(Eventually(
        [&] {
            for (const auto& name : Files(work_, ".bag.active")) {
                if (name != "times_0.bag.active") {
                    active = bagtest::RecordTimesOf(work_ + "/" + name, true);
                    return active.read && active.messages > 0U;
                }
            }
            return false;
        },
        15000))
        << rec->Stdout();
    EXPECT_LE(active.startReal, active.stopReal);
    EXPECT_LE(active.startReal, active.first);
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 300", 30000)) << pub->Stderr();
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Closing to times_2.bag\n", 15000)) << rec->Stdout();
    rec->Signal(SIGINT);
    ASSERT_EQ(rec->Wait(15000), 0) << rec->Stdout();
    StopPub(*pub);

    const auto bags = Files(work_, ".bag");
    ASSERT_GE(bags.size(), 3U) << Join(bags);
    std::size_t total = 0;
    for (const auto& bag : bags) {
        SCOPED_TRACE(bag);
        const bagtest::RecordTimes t = bagtest::RecordTimesOf(work_ + "/" + bag, false);
        ASSERT_TRUE(t.read);
        total += t.messages;
        if (t.messages == 0U) {
            EXPECT_LE(t.startReal, t.stopReal);
            continue;
        }
        EXPECT_EQ(t.startReal, t.first);
        EXPECT_EQ(t.stopReal, t.last);
        EXPECT_EQ(t.startVirtual - t.startReal, t.stopVirtual - t.stopReal)
            << "the second clock keeps its offset";
    }
    EXPECT_GT(total, 0U);
}

// A recording started before its daemon says once that it waits, and
// records once the daemon comes up, here 4.5 s later (a daemon slow to start
// on a loaded machine). The daemon is one of its own, in a runtime directory
// of this test's, so that the one of the suite plays no part.
TEST_F(BagRecord, ARecordingStartedBeforeItsDaemonRecordsOnceItComesUp) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "a second wardend needs a PID namespace of its own (root and unshare)";
    }
    KillTrackedGroupsOnFault();
    fs::create_directories(work_ + "/rt");
    Partition late(unshare, "17", TIX_RECORD_MSG_DIR, work_ + "/rt", false);
    const Pub p{"/e2e/early[i17]", "dds", 60, 50.0, 200, 97, 17, true};
    auto pub = StartPub(p, {}, late.Env("pub.log"));
    ProcessOptions ro;
    ro.argv = {Bin("tixbag"), "record", p.event, "-O", "early", "-l", std::to_string(p.count)};
    ro.env = late.Env("record.log");
    ro.cwd = work_;
    auto rec = Process::Start(ro);
    EXPECT_TRUE(rec->WaitForStdout("] [INFO]: Waiting for wardend ...\n", 15000)) << rec->Stdout();
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    ASSERT_TRUE(rec->Running()) << rec->Stdout();
    late.StartDaemon();
    ASSERT_TRUE(late.WaitLog("Wardend server init finished.")) << late.Log();
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/early[i17][", 20000)) << rec->Stdout();
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 60", 30000)) << pub->Stderr();
    ASSERT_EQ(WaitRecordLimit(*rec), 0) << rec->Stdout();
    StopPub(*pub);
    EXPECT_EQ(rec->CountStdout("Waiting for wardend"), 1U) << rec->Stdout();
    EXPECT_NE(rec->Stdout().find("] [INFO]: Closing to early.bag\n"), std::string::npos) << rec->Stdout();
    const auto msgs = ReadEvent(work_ + "/early.bag", p.event);
    ASSERT_EQ(msgs.size(), 60U);
    ExpectRun(msgs, p.seed, 0, p.size, "early");
}

// A pipe that is full and that nobody reads: opened for reading and writing
// (so that nothing waits for a reader or sees the pipe closed) and filled to
// its last byte. `filler`: the bytes put in.
tix::base::UniqueFd FullFifo(const std::string& fifo, std::size_t& filler) {
    filler = 0;
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    tix::base::UniqueFd held(open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(held.Valid());
    const std::string block(4096, 'f');
    ssize_t n = 0;
    while ((n = write(held.Get(), block.data(), block.size())) > 0) {
        filler += static_cast<std::size_t>(n);
    }
    while (write(held.Get(), "f", 1) == 1) {
        ++filler;
    }
    return held;
}

// Reads the pipe until the child has ended and the pipe is empty; what the
// child wrote, after the filler.
std::string ReadToTheEnd(int fd, tix::base::Child& child, std::size_t filler,
                         tix::base::ChildResult& result) {
    std::string out;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, 100) > 0) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) {
                    out.append(buf, static_cast<std::size_t>(n));
                    continue;
                }
            }
            if (ended.load()) {
                return;
            }
        }
    });
    result = child.Wait(60000 * tix::testsupport::DeadlineScale());
    ended.store(true);
    reader.join();
    EXPECT_EQ(out.substr(0, filler), std::string(filler, 'f'));
    return out.size() >= filler ? out.substr(filler) : std::string();
}

// The output ends with this report line.
void ExpectLastLine(const std::string& out, const std::string& line) {
    ASSERT_GE(out.size(), line.size()) << out;
    EXPECT_EQ(out.substr(out.size() - line.size()), line)
        << out.substr(out.size() > 300 ? out.size() - 300 : 0);
}

// The recorder's standard output is a pipe that is full and that nobody
// reads until seconds after the recording is over: the recording does not
// wait for it (its bag is complete while not a byte has been read), and once
// the reader comes every line is there, the last one too.
TEST_F(BagRecord, AFullOutputPipeHoldsUpNoRecordingAndGetsEveryLineOnceRead) {
    std::size_t filler = 0;
    const std::string fifo = work_ + "/out.fifo";
    tix::base::UniqueFd held = FullFifo(fifo, filler);
    ASSERT_TRUE(held.Valid());
    const Pub p{"/e2e/piped[i18]", "dds", 100, 50.0, 128, 99, 18, true};
    auto pub = StartPub(p);
    tix::base::ChildOptions o;
    o.argv = {Bin("tixbag"), "record", p.event, "-O", "piped", "-l", std::to_string(p.count)};
    o.env = Env("record-piped.log");
    o.cwd = work_;
    o.stdoutMode = tix::base::ChildStream::kFile;
    o.stdoutPath = fifo;
    o.stderrMode = tix::base::ChildStream::kFile;
    o.stderrPath = work_ + "/record.err";
    auto rec = tix::base::Child::Start(o);
    ASSERT_NE(rec, nullptr);
    // The publisher sends only to a subscriber, so its end shows that the
    // recorder subscribed; the limit then ends the recording by itself.
    EXPECT_TRUE(pub->WaitForStdout("[INFO]: DONE 100", 30000)) << pub->Stderr();
    EXPECT_TRUE(Eventually([&] { return fs::exists(work_ + "/piped.bag"); }, 30000));
    EXPECT_EQ(ReadEvent(work_ + "/piped.bag", p.event).size(), 100U) << "the bag waited for its output";
    // A reader slower than a recorder that gave its output up after a while would wait.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    tix::base::ChildResult r;
    const std::string out = ReadToTheEnd(held.Get(), *rec, filler, r);
    StopPub(*pub);
    const std::string err = ReadFile(work_ + "/record.err");
    ASSERT_TRUE(r.exited) << "timed out: " << r.timedOut << "\n" << err;
    EXPECT_EQ(r.exitCode, 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("] [INFO]: Recording to piped.bag\n"), std::string::npos) << out;
    ExpectLastLine(out, "] [INFO]: Closing to piped.bag\n");
    const auto msgs = ReadEvent(work_ + "/piped.bag", p.event);
    ASSERT_EQ(msgs.size(), 100U);
    ExpectRun(msgs, p.seed, 0, p.size, "piped");
}

// 2000 named events that nobody offers give a burst of 2000 warnings, into a
// regular file and into a full pipe read only once the recording is over:
// every warning and the last line come out.
TEST_F(BagRecord, EveryWarningAndTheLastLineReachTheOutput) {
    constexpr int kAbsent = 2000;
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "a pipe read late" : "a regular file");
        const std::string dir = work_ + (piped ? "/piped" : "/file");
        fs::create_directories(dir);
        std::size_t filler = 0;
        tix::base::UniqueFd held;
        if (piped) {
            held = FullFifo(dir + "/out.fifo", filler);
            ASSERT_TRUE(held.Valid());
        }
        tix::base::ChildOptions o;
        o.argv = {Bin("tixbag"), "record", "-O", "many"};
        for (int i = 0; i < kAbsent; ++i) {
            o.argv.push_back("/e2e/absent/n" + std::to_string(i));
        }
        const std::string log = piped ? "record-many-piped.log" : "record-many-file.log";
        o.env = Env(log);
        o.cwd = dir;
        o.stdoutMode = tix::base::ChildStream::kFile;
        o.stdoutPath = piped ? dir + "/out.fifo" : dir + "/record.out";
        o.stderrMode = tix::base::ChildStream::kFile;
        o.stderrPath = dir + "/record.err";
        auto rec = tix::base::Child::Start(o);
        ASSERT_NE(rec, nullptr);
        // Each name is warned about once, in one pass.
        const std::string warned = "Unknown event or mergerd size is incorrect.[eventName=/e2e/absent/";
        EXPECT_TRUE(Eventually(
            [&] {
                const std::string text = ReadFile(Dir() / log);
                std::size_t n = 0;
                for (std::size_t at = text.find(warned); at != std::string::npos;
                     at = text.find(warned, at + 1U)) {
                    ++n;
                }
                return n >= static_cast<std::size_t>(kAbsent);
            },
            60000));
        rec->Signal(SIGINT);
        std::string out;
        tix::base::ChildResult r;
        if (piped) {
            EXPECT_TRUE(Eventually([&] { return fs::exists(dir + "/many.bag"); }, 30000));
            out = ReadToTheEnd(held.Get(), *rec, filler, r);
        } else {
            r = rec->Wait(60000 * tix::testsupport::DeadlineScale());
            out = ReadFile(dir + "/record.out");
        }
        const std::string err = ReadFile(dir + "/record.err");
        ASSERT_TRUE(r.exited) << "timed out: " << r.timedOut << "\n" << err;
        EXPECT_EQ(r.exitCode, 0) << err;
        EXPECT_EQ(err, "");
        // Each warning once (in the order of the names, sorted).
        std::set<std::string> names;
        std::size_t count = 0;
        const std::string head = "] [WARNING]: Unknown event: /e2e/absent/";
        for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1U)) {
            const std::size_t from = at + head.size();
            names.insert(out.substr(from, out.find('\n', from) - from));
            ++count;
        }
        EXPECT_EQ(count, static_cast<std::size_t>(kAbsent));
        EXPECT_EQ(names.size(), static_cast<std::size_t>(kAbsent));
        EXPECT_EQ(names.count("n0") + names.count("n1999"), 2U);
        ExpectLastLine(out, "] [INFO]: Closing to many.bag\n");
    }
}

// Real time in ms, the clock of the recorder's start stamp and report lines.
std::uint64_t NowRealMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The time stamp of the last report line holding `text`, in ms; 0 when none.
std::uint64_t StampOfLast(const std::string& out, const std::string& text) {
    const std::size_t at = out.rfind(text);
    if (at == std::string::npos) {
        return 0U;
    }
    const std::size_t open = out.rfind('[', out.rfind("] ", at));
    unsigned long long seconds = 0;
    unsigned long micros = 0;
    if (open == std::string::npos || std::sscanf(out.c_str() + open, "[%llu.%lu]", &seconds, &micros) != 2) {
        return 0U;
    }
    return seconds * 1000ULL + micros / 1000UL;
}

// A Ctrl-C shortly before a split boundary of a recording with --max-splits:
// the stop takes longer than what is left of the period, so the boundary
// passes while it runs. No file is opened for the period never recorded, and
// the two files kept are the last two with messages. The boundary comes from
// the recording's own start (its log), and the run counts only when the
// signal really came before it and the stop really ended after it.
TEST_F(BagRecord, AStopOvertakenByASplitBoundaryOpensNoFileAndKeepsTheLastFiles) {
    const Pub p{"/e2e/near[i20]", "dds", 0, 20.0, 64, 101, 20, true};
    auto pub = StartPub(p);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string dir = work_ + "/" + std::to_string(attempt);
        fs::create_directories(dir);
        const std::string log = "record-near-" + std::to_string(attempt) + ".log";
        auto rec = StartRecord({p.event, "-O", "near", "--split", "--duration=2", "--max-splits=2"}, dir,
                               {{"TIX_LOG_LEVEL", "verbose"}, {"TIX_LOG_FILE", Dir() / log}});
        ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/near[i20][", 15000)) << rec->Stdout();
        const std::string mark = "Recorder start countdown[startRealtime = ";
        unsigned long long start = 0;
        ASSERT_TRUE(Eventually(
            [&] {
                const std::string text = ReadFile(Dir() / log);
                const std::size_t at = text.find(mark);
                return at != std::string::npos &&
                       std::sscanf(text.c_str() + at + mark.size(), "%llu", &start) == 1;
            },
            10000));
        // The third boundary: both periods before it hold messages.
        const std::uint64_t boundary = start + 6000U;
        while (NowRealMs() + 60U < boundary) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::uint64_t sent = NowRealMs();
        rec->Signal(SIGINT);
        ASSERT_EQ(rec->Wait(15000), 0) << rec->Stdout();
        const std::string out = rec->Stdout();
        const std::uint64_t ended = StampOfLast(out, "] [INFO]: Closing to near_");
        if (sent >= boundary || ended <= boundary) {
            std::cout << "[ INFO     ] the stop did not straddle the boundary (signal " << sent << ", end "
                      << ended << ", boundary " << boundary << "), again" << std::endl;
            continue;
        }
        EXPECT_EQ(rec->CountStdout("] [INFO]: Recording to near_"), 3U) << out;
        const std::string last = "] [INFO]: Closing to near_2.bag\n";
        ASSERT_GE(out.size(), last.size());
        EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
        const auto bags = Files(dir, ".bag");
        EXPECT_EQ(bags, (std::vector<std::string>{"near_1.bag", "near_2.bag"})) << out;
        EXPECT_TRUE(Files(dir, ".active").empty());
        for (const auto& bag : bags) {
            const auto msgs = ReadEvent(dir + "/" + bag, p.event);
            EXPECT_FALSE(msgs.empty()) << bag;
            ExpectWholeInOrder(msgs, p.seed, p.size, bag);
        }
        pub->Signal(SIGTERM);
        (void)pub->Wait(10000);
        return;
    }
    pub->Signal(SIGTERM);
    (void)pub->Wait(10000);
    GTEST_SKIP() << "no stop came before its boundary and ended after it (a busy machine)";
}

// A hang-up (a closed terminal, a dropped session) ends the recording as a
// Ctrl-C does: the bag is closed and moved to its name.
TEST_F(BagRecord, AHangUpClosesTheBag) {
    const Pub p{"/e2e/hangup[i21]", "dds", 0, 50.0, 128, 103, 21, true};
    auto pub = StartPub(p);
    auto rec = StartRecord({p.event, "-O", "k"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to /e2e/hangup[i21][", 15000)) << rec->Stdout();
    ASSERT_TRUE(Eventually(
        [&] { return fs::exists(work_ + "/k.bag.active") && fs::file_size(work_ + "/k.bag.active") > 4096U; },
        10000));
    rec->Signal(SIGHUP);
    EXPECT_EQ(rec->Wait(15000), 0) << rec->Stdout();
    pub->Signal(SIGTERM);
    (void)pub->Wait(10000);
    EXPECT_NE(rec->Stdout().find("] [INFO]: Closing to k.bag\n"), std::string::npos) << rec->Stdout();
    EXPECT_FALSE(fs::exists(work_ + "/k.bag.active"));
    const auto msgs = ReadEvent(work_ + "/k.bag", p.event);
    EXPECT_FALSE(msgs.empty());
    ExpectWholeInOrder(msgs, p.seed, p.size, "k.bag");
}

// A complete bag whose report lines could not be printed (standard output
// closed, or a reader that took one line and went away) is the recording's
// work done: it says so on standard error and succeeds.
TEST_F(BagRecord, ACompleteBagWithItsReportLinesLostSucceeds) {
    const Pub p{"/e2e/unread[i22]", "dds", 0, 50.0, 128, 105, 22, false};
    auto pub = StartPub(p);
    struct Case {
        const char* what;
        const char* reason;
    };
    for (const Case c : {Case{"closed", "Bad file descriptor"}, Case{"head -1", "Broken pipe"}}) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        const std::string name = what == "closed" ? "closed" : "head";
        const std::string fifo = work_ + "/" + name + ".fifo";
        tix::base::UniqueFd readEnd;
        if (what != "closed") {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            // Open first, so that the recorder's open for writing finds its reader.
            readEnd = tix::base::UniqueFd(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(readEnd.Valid());
        }
        tix::base::ChildOptions o;
        o.argv = {Bin("tixbag"), "record", p.event, "-O", name, "-l", "50"};
        o.env = Env("record-" + name + ".log");
        o.cwd = work_;
        o.stdoutMode = what == "closed" ? tix::base::ChildStream::kClosed : tix::base::ChildStream::kFile;
        o.stdoutPath = fifo;
        o.stderrMode = tix::base::ChildStream::kFile;
        o.stderrPath = work_ + "/record-" + name + ".err";
        auto rec = tix::base::Child::Start(o);
        ASSERT_NE(rec, nullptr);
        if (what != "closed") {
            // One line is read, then the reader goes away.
            std::string got;
            ASSERT_TRUE(Eventually(
                [&] {
                    char buf[4096];
                    const ssize_t n = read(readEnd.Get(), buf, sizeof buf);
                    if (n > 0) {
                        got.append(buf, static_cast<std::size_t>(n));
                    }
                    return got.find('\n') != std::string::npos;
                },
                30000));
            EXPECT_NE(got.find("] [INFO]: "), std::string::npos) << got;
        }
        readEnd.Reset();
        const tix::base::ChildResult r = rec->Wait(60000 * tix::testsupport::DeadlineScale());
        const std::string err = ReadFile(o.stderrPath);
        ASSERT_TRUE(r.exited) << "timed out: " << r.timedOut << "\n" << err;
        EXPECT_EQ(r.exitCode, 0) << err;
        EXPECT_NE(
            err.find(std::string(" report lines of the recording were not printed: ") + c.reason + "\n"),
            std::string::npos)
            << err;
        EXPECT_EQ(err.find("[ERROR]"), std::string::npos) << err;
        EXPECT_EQ(ReadEvent(work_ + "/" + name + ".bag", p.event).size(), 50U);
    }
    pub->Signal(SIGTERM);
    (void)pub->Wait(10000);
}

// A burst the writer cannot keep up with (samples that do not compress,
// written compressed) fills the recorder's queue to its budget of 256 MiB;
// once the writer has caught up, the recorder gives the memory back, for
// small samples as for large ones. The runtime's receive buffers kept for
// reuse (up to 64 MiB) stay.
TEST_F(BagRecord, TheMemoryOfABurstGoesBackOnceTheQueueHasDrained) {
    if (!tix::base::GlibcAllocatorServes() || tix::testsupport::kEmulated) {
        GTEST_SKIP() << "the C library's allocator does not serve the recorder here (a sanitizer, an "
                        "emulator)";
    }
    using tix::testsupport::StatusKiB;
    // 768 MiB in two seconds: the queue fills however busy the machine (the
    // runtime drops what the recorder does not take).
    constexpr std::size_t kSent = 768U * 1024U * 1024U;
    constexpr double kBytesPerSecond = 384.0 * 1024.0 * 1024.0;
    const struct {
        std::size_t size;
        std::uint16_t id;
    } cases[] = {{64U * 1024U, 23}, {1024U * 1024U, 24}};
    for (const auto& c : cases) {
        const std::string event = "/e2e/burst[i" + std::to_string(c.id) + "]";
        SCOPED_TRACE(event + ", samples of " + std::to_string(c.size / 1024U) + " KiB");
        const Pub p{event,
                    "dds",
                    static_cast<long>(kSent / c.size),
                    kBytesPerSecond / static_cast<double>(c.size),
                    c.size,
                    111U + c.id,
                    c.id,
                    true};
        auto pub = StartPub(p, {"--prepared", "8"});
        const std::string name = "burst" + std::to_string(c.id);
        auto rec = StartRecord({event, "-O", name, "--compression", "zlib"}, work_);
        ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to " + event + "[", 15000)) << rec->Stdout();
        const std::size_t before = StatusKiB(rec->Pid(), "VmRSS");
        ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE", 60000)) << pub->Stderr();
        const std::size_t peak = StatusKiB(rec->Pid(), "VmHWM");
        if (peak < before + 192U * 1024U) {
            rec->Signal(SIGINT);
            (void)rec->Wait(60000);
            StopPub(*pub);
            GTEST_SKIP() << "the writer kept up: the queue never held a burst (resident " << before / 1024U
                         << " MiB before, " << peak / 1024U << " MiB at the most)";
        }
        // Back below half of what the burst took, once the writer has caught up.
        const std::size_t limit = before + (peak - before) / 2U;
        std::size_t now = peak;
        const auto burstEnd = std::chrono::steady_clock::now();
        const bool fell = Eventually(
            [&] {
                now = StatusKiB(rec->Pid(), "VmRSS");
                return now < limit;
            },
            120000);
        const auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - burstEnd);
        if (fell) {
            // What it settles at, for the figures.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            now = StatusKiB(rec->Pid(), "VmRSS");
        }
        std::cout << "[ INFO     ] " << c.size / 1024U << " KiB samples: resident " << before / 1024U
                  << " MiB before, " << peak / 1024U << " MiB at the most, " << now / 1024U << " MiB "
                  << waited.count() << " s after the burst" << std::endl;
        EXPECT_TRUE(fell) << "the recorder kept " << now / 1024U << " MiB of its peak of " << peak / 1024U
                          << " MiB";
        rec->Signal(SIGINT);
        EXPECT_EQ(rec->Wait(60000), 0) << rec->Stdout();
        StopPub(*pub);
    }
}

// Lines of a text holding `text`.
std::size_t CountIn(const std::string& hay, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(text); at != std::string::npos; at = hay.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

// Recordings of one published event named among many that no application
// registers, by one or several recorders at once. The daemon serves its
// event query at most 500 times a second; a recorder that asks for each
// name on each pass (and asks again per event) is refused past that, and a
// refusal is no answer that an event is absent. Each recorder records the
// event from its first pass on, without a gap; the queries the daemon
// served (its log) and the answers the recorders did not get (theirs) are
// counted.
TEST_F(BagRecord, ManyNamesBesideARealEventRecordItFromTheFirstPass) {
    struct Case {
        int recorders;
        int absent;      // names of each recorder that nothing registers
        bool realFirst;  // the published event named first (else last)
    };
    const Case cases[] = {{1, 600, false}, {1, 2000, true}, {2, 300, false}, {4, 300, false}};
    const Pub p{"/e2e/lines[i31]", "dds", 0, 20.0, 64, 107, 31, false};
    auto pub = StartPub(p);
    int caseNo = 0;
    for (const Case& c : cases) {
        ++caseNo;
        SCOPED_TRACE(std::to_string(c.recorders) + " recorders of " + std::to_string(c.absent) +
                     " absent names");
        std::vector<std::string> args;
        for (int i = 0; i < c.absent; ++i) {
            args.push_back("/e2e/absent_" + std::to_string(caseNo) + "_" + std::to_string(i) + "[i9" +
                           std::to_string(i % 10) + "]");
        }
        args.insert(c.realFirst ? args.begin() : args.end(), p.event);
        args.insert(args.end(), {"-O", "many"});
        const std::size_t logFrom = ReadFile(Dir() / "wardend.log").size();
        const auto began = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<Process>> recs;
        std::vector<std::string> dirs;
        std::vector<std::string> logs;
        for (int r = 0; r < c.recorders; ++r) {
            dirs.push_back(work_ + "/" + std::to_string(caseNo) + "_" + std::to_string(r));
            fs::create_directories(dirs.back());
            logs.push_back(Dir() / ("many_" + std::to_string(caseNo) + "_" + std::to_string(r) + ".log"));
            recs.push_back(StartRecord(args, dirs.back(), {{"TIX_LOG_FILE", logs.back()}}));
        }
        const std::string subscribing = "[INFO]: Subscribing to " + p.event + "[";
        for (auto& rec : recs) {
            EXPECT_TRUE(rec->WaitForStdout(subscribing, 10000)) << rec->Stdout().substr(0, 4000);
        }
        // Three seconds of samples after the last subscription.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (auto& rec : recs) {
            rec->Signal(SIGINT);
        }
        for (auto& rec : recs) {
            EXPECT_EQ(rec->Wait(30000), 0) << rec->Stdout().substr(0, 4000);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const std::size_t served =
            CountIn(ReadFile(Dir() / "wardend.log").substr(logFrom), "Wardend query eventinfo");
        std::size_t unanswered = 0;
        for (std::size_t r = 0; r < recs.size(); ++r) {
            SCOPED_TRACE("recorder " + std::to_string(r));
            const std::string out = recs[r]->Stdout();
            const std::string log = ReadFile(logs[r]);
            unanswered += CountIn(log, "Get result from Wardend failed") + CountIn(log, "isconnect");
            EXPECT_EQ(out.find("[WARNING]: Unknown event: " + p.event), std::string::npos)
                << out.substr(0, 4000);
            // Subscribed within the first second of the recording: in its first pass.
            const std::uint64_t opened = StampOfLast(out, "] [INFO]: Recording to many.bag");
            const std::uint64_t subscribed = StampOfLast(out, "] " + subscribing);
            EXPECT_NE(opened, 0U);
            EXPECT_LE(subscribed, opened + 1000U) << out.substr(0, 4000);
            const auto msgs = ReadEvent(dirs[r] + "/many.bag", p.event);
            EXPECT_GE(msgs.size(), 20U) << "not three seconds of a 20 Hz event";
            if (!msgs.empty()) {
                ExpectRun(msgs, p.seed, PayloadIndex(msgs.front()), p.size, "many.bag");
            }
        }
        const double rate = static_cast<double>(served) / seconds;
        std::cout << "[ INFO     ] " << c.recorders << " recorder(s) of " << c.absent + 1
                  << " names: the daemon served " << served << " event queries in " << seconds << " s ("
                  << rate << " per second, its limit 500), " << unanswered << " went unanswered" << std::endl;
        EXPECT_EQ(unanswered, 0U);
        EXPECT_LT(rate, 500.0);
    }
    pub->Signal(SIGTERM);
    (void)pub->Wait(10000);
}

// A split recording with idle periods and --max-splits: the files of the
// idle periods are closed and then removed as empty. The report names no
// file that is gone without saying so.
TEST_F(BagRecord, TheReportSaysWhichClosedFilesWereRemovedAsEmpty) {
    const Pub p{"/e2e/idle[i32]", "dds", 10, 20.0, 64, 109, 32, true};
    auto pub = StartPub(p);
    auto rec = StartRecord({p.event, "-O", "k", "--split", "--duration=1", "--max-splits=2"}, work_);
    ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to " + p.event + "[", 15000)) << rec->Stdout();
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 10", 30000)) << pub->Stderr();
    // About four periods without a message.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    rec->Signal(SIGINT);
    ASSERT_EQ(rec->Wait(15000), 0) << rec->Stdout();
    StopPub(*pub);
    const std::string out = rec->Stdout();
    const std::string closing = "] [INFO]: Closing to ";
    const std::string removed = "] [INFO]: Removed empty file ";
    std::size_t removals = 0;
    for (std::size_t at = out.find(closing); at != std::string::npos; at = out.find(closing, at + 1)) {
        const std::size_t from = at + closing.size();
        const std::string name = out.substr(from, out.find('\n', from) - from);
        const bool gone = out.find(removed + name + "\n", at) != std::string::npos;
        removals += gone ? 1U : 0U;
        EXPECT_NE(fs::exists(work_ + "/" + name), gone) << name << "\n" << out;
    }
    EXPECT_GE(removals, 2U) << "idle periods left no empty file to remove\n" << out;
    const auto bags = Files(work_, ".bag");
    EXPECT_LE(bags.size(), 2U) << Join(bags);
    EXPECT_TRUE(Files(work_, ".active").empty());
}

}  // namespace
