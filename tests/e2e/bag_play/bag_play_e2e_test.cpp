// tixbag play for real: wardend, a publishing application recorded by
// tixbag record, then tixbag play replaying the bag to a subscribing
// application (play_sub) that checks every payload and when it arrived.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "own_pid_namespace.h"
#include "process.h"
#include "record_payload.h"
#include "tix/tixbag/event_msg.h"
#include "tix/tixbag/tix_bag_file.h"

namespace {

using namespace tix::e2e;
namespace fs = std::filesystem;

// Made at the first call and shared by the whole process: the daemon's runtime directory, the
// configuration, the logs and the recorded bags all live here. Tests therefore need file names of
// their own.
TempDir& Dir() {
    static TempDir dir("tix-e2e-bag-play");
    return dir;
}

// All programs get the same runtime directory and configuration, which is how they meet at the one
// daemon. Just the log file differs by caller; runs that pass the same name share one file.
std::map<std::string, std::string> Env(const std::string& log) {
    return {{"TIX_RUNTIME_DIR", Dir() / "rt"},
            {"TIX_JSON", Dir() / "tix.json"},
            {"TIX_LOG_LEVEL", "info"},
            {"TIX_LOG_FILE", Dir() / log},
            {"TZ", "UTC"}};
}

// One "[SAMPLE] <index> <ms> <ok>" line of play_sub. The tests take ms of the last sample as the
// span of the whole play, and differences of ms as spacing.
struct Sample {
    std::uint32_t index;
    long long ms;
    bool ok;
};

// Parses the whole output again at each call, so it can be polled while the subscriber is still
// running. Lines of another kind, such as "[INFO]: READY", are passed over.
std::vector<Sample> Samples(const std::string& out) {
    std::vector<Sample> v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match at the start of the line alone, which makes it a prefix
        // test. The 9 below is the length of that prefix with its blank.
        if (line.rfind("[SAMPLE] ", 0) != 0) {
            continue;
        }
        std::istringstream f(line.substr(9));
        Sample s{};
        std::string ok;
        f >> s.index >> s.ms >> ok;
        // A word other than "ok", or none, counts as a bad payload.
        s.ok = ok == "ok";
        v.push_back(s);
    }
    return v;
}

// Seed and size go both to record_pub and to play_sub. The two must get the same values, or the
// subscriber would compare the payloads with something else than what was published.
constexpr std::uint32_t kSeed = 41;
constexpr std::size_t kSize = 96;
constexpr long kCount = 40;
constexpr double kHz = 20.0;  // samples 50 ms apart: 1950 ms of bag time
const char kEvent[] = "/e2e/play_a[i5]";

// tixbag play on a pseudo-terminal: what it writes is collected; keys are
// typed into it. The parent keeps the terminal's slave side open to read its
// settings after the program ended.
class PtyPlay {
  public:
    // Opens the terminal pair, starts the program on the slave side and collects its output from
    // the master side in a thread. A failure is added with ADD_FAILURE because the ASSERT macros
    // cannot be used in a constructor; the members then keep their -1 and the destructor has
    // nothing to end.
    PtyPlay(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty";
            return;
        }
        // The strings are built before the fork and stay alive until execve, since envp holds just
        // pointers into them.
        std::vector<std::string> envText;
        for (const auto& e : env) {
            envText.push_back(e.first + "=" + e.second);
        }
        pid_ = fork();
        if (pid_ == 0) {
            // A new session has no controlling terminal, and only a session leader can take one.
            // So setsid must come before TIOCSCTTY, which makes the slave side the program's
            // terminal.
            setsid();
            (void)ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            // The child has no use for the master side. A copy left open in the program would keep
            // the terminal pair alive beyond the parent's own close.
            close(master_);
            std::vector<char*> argv;
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            // execve finds the end of both arrays by a null pointer, so each needs one after its
            // last string.
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const auto& e : envText) {
                envp.push_back(const_cast<char*>(e.c_str()));
            }
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            // Reached only when execve failed. _exit skips the exit handlers and the buffered
            // output that the child copied from the test process; 127 is the shell's usual status
            // for a command that could not be run.
            _exit(127);
        }
        // Started after the fork, so the child is made while this object has no thread yet.
        // Reading all the time also keeps the program from blocking on a full terminal buffer.
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t n = read(master_, buf, sizeof buf);
                // An interrupted read is tried again. Any other error ends the loop; on Linux the
                // master side reports one as soon as no slave descriptor is open any more.
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    break;
                }
                // The lock is taken after the blocking read, so Out can be called while the thread
                // waits for data.
                std::lock_guard<std::mutex> lock(mutex_);
                out_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    // The order matters. The program is killed and reaped first, then the parent's slave side is
    // closed, which leaves no slave open and makes the reader's read fail; only then can join
    // return. The master is closed last because the thread reads from it until that moment.
    ~PtyPlay() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            (void)Wait(5000);
        }
        if (slave_ >= 0) {
            close(slave_);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    // The "!" uses the result of write, which a plain cast to void does not do for functions whose
    // result must not be ignored.
    void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    void Signal(int sig) { kill(pid_, sig); }
    // Returns a copy made under the lock, so the caller can search it while the reader goes on
    // appending.
    std::string Out() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return out_;
    }
    // Searches all output since the start, not just what is new. A text that was already printed
    // is found at once, so a wait for a state works only the first time that state is shown.
    bool WaitFor(const std::string& text, int ms) const {
        return Eventually([&] { return Out().find(text) != std::string::npos; }, ms);
    }
    // Gives the exit status, 128 plus the signal number for a killed program (SIGKILL, 9, gives
    // 137), or -1 when it is still running after ms. After a success the process is reaped, so a
    // second call would find no such child and end with -1.
    int Wait(int ms) {
        int status = 0;
        const bool done = Eventually(
            [&] {
                const pid_t r = waitpid(pid_, &status, WNOHANG);
                return r == pid_;
            },
            ms);
        if (!done) {
            return -1;
        }
        // Keeps the destructor from sending SIGKILL to a process id that the system may have given
        // to another process since.
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The terminal is back in line mode with echo.
    bool Restored() const {
        struct termios t {};
        return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
    }

  private:
    int master_{-1};
    int slave_{-1};
    pid_t pid_{-1};
    bool exited_{false};
    std::thread reader_;
    // Guards out_, which the reader thread appends to while the test thread reads it. It is
    // mutable so that the const methods can lock it.
    mutable std::mutex mutex_;
    std::string out_;
};

// The delay after advertising, before the first sample: the waiting
// subscriber must have been matched by then, which on a loaded machine takes
// more than a few tenths of a second.
const char* const kMatchDelay = "2";

// One daemon and one recorded bag serve the whole suite. A typical test starts a subscriber, plays
// the bag in a process of its own and compares what the subscriber printed with what was
// published.
class BagPlay : public ::testing::Test {
  protected:
    // Without a PID namespace of its own no daemon starts and every test skips.
    void SetUp() override { TIX_E2E_NEED_OWN_PID_NAMESPACE(); }
    static void SetUpTestSuite() {
        // Leaves wardend_ null and bag_ empty. SetUp then skips the tests, and TearDownTestSuite
        // sees the null pointer and does nothing.
        if (!InOwnPidNamespace()) {
            return;
        }
        WriteFile(Dir() / "tix.json", R"({"wardend":{"instanceId":"53"}})");
        ProcessOptions o;
        // The program runs in a PID namespace of its own, where no other
        // wardend makes this one refuse to start.
        o.argv = {Bin("wardend"), "-p", CopyTree(TIX_RECORD_MSG_DIR, Dir() / "msg")};
        o.env = Env("wardend.log");
        // The static pointer takes over ownership; TearDownTestSuite stops the daemon and deletes
        // it. Until then it has to stay up, because recording and replay both go through it.
        wardend_ = Process::Start(o).release();
        // The log line is the sign that the daemon is ready. Without this wait the recording below
        // could start before there is a daemon to talk to.
        ASSERT_TRUE(Eventually(
            [] {
                return ReadFile(Dir() / "wardend.log").find("Wardend server init finished.") !=
                       std::string::npos;
            },
            10000))
            << wardend_->Stderr() << ReadFile(Dir() / "wardend.log");
        RecordBag();
    }
    static void TearDownTestSuite() {
        if (wardend_ != nullptr) {
            wardend_->Signal(SIGTERM);
            (void)wardend_->Wait(5000);
            delete wardend_;
            wardend_ = nullptr;
        }
    }

    // record_pub publishes kCount samples at kHz; tixbag record writes them.
    static void RecordBag() {
        // The recorder is started with "-O drive" in this directory, so this must stay the path it
        // produces. Later tests read the bag and never write it.
        bag_ = Dir() / "drive.bag";
        ProcessOptions po;
        po.argv = {Bin("record_pub"),
                   "--event",
                   kEvent,
                   "--kind",
                   "dds",
                   "--count",
                   std::to_string(kCount),
                   "--hz",
                   std::to_string(kHz),
                   "--size",
                   std::to_string(kSize),
                   "--seed",
                   std::to_string(kSeed),
                   "--id",
                   "5",
                   "--wait-subscriber"};
        po.env = Env("record_pub.log");
        auto pub = Process::Start(po);
        ASSERT_TRUE(pub->WaitForStdout("[INFO]: READY", 10000)) << pub->Stderr();
        ProcessOptions ro;
        // Stops by itself once it has taken every sample: a stop right after
        // the publisher's "DONE" could cut off a sample still on its way.
        ro.argv = {Bin("tixbag"), "record", kEvent, "-O", "drive", "-l", std::to_string(kCount)};
        ro.env = Env("record.log");
        // The output name given to the recorder is relative, so the working directory decides
        // where the bag lands.
        ro.cwd = Dir().Path();
        auto rec = Process::Start(ro);
        // The publisher is up first, then the recorder reports its subscription, and after that
        // the publisher's DONE is awaited. This order makes sample 0 the first one in the bag,
        // which the tests rely on when they expect indices from 0.
        ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to ", 15000)) << rec->Stdout();
        ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE " + std::to_string(kCount), 30000)) << pub->Stderr();
        ASSERT_EQ(rec->Wait(15000), 0) << rec->Stdout();
        // Writes nothing and ends the publisher's input, on which it exits. It is kept running
        // until the recorder has finished, so no sample is lost by an early end of the publisher.
        pub->WriteStdin("", true);
        ASSERT_EQ(pub->Wait(10000), 0) << pub->Stderr();
        ASSERT_TRUE(fs::exists(bag_)) << rec->Stdout();
    }

    // Has to be called before the play starts, since a subscriber that comes later could miss the
    // first samples. EXPECT is used because ASSERT cannot leave a function that returns a value;
    // the process is handed back even when it did not become ready.
    std::unique_ptr<Process> StartSub() {
        ProcessOptions o;
        o.argv = {Bin("play_sub"),
                  "--event",
                  kEvent,
                  "--kind",
                  "dds",
                  "--id",
                  "5",
                  "--seed",
                  std::to_string(kSeed),
                  "--size",
                  std::to_string(kSize)};
        o.env = Env("play_sub.log");
        auto sub = Process::Start(o);
        EXPECT_TRUE(sub->WaitForStdout("[INFO]: READY", 10000)) << sub->Stderr();
        return sub;
    }

    // Blocks until tixbag play has ended or the timeout is over, so a test that wants to send
    // signals or keys starts the process itself. All calls use play.log, which therefore can hold
    // the lines of earlier plays too.
    RunResult Play(const std::vector<std::string>& args, int timeoutMs = 60000,
                   const std::string& level = "info") {
        ProcessOptions o;
        o.argv = {Bin("tixbag"), "play"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = Env("play.log");
        // Replaces the level set by Env. Tests that look for detailed lines pass "verbose".
        o.env["TIX_LOG_LEVEL"] = level;
        o.cwd = Dir().Path();
        return RunProgram(o, timeoutMs);
    }

    // Plays, then returns what the subscriber saw once count samples came.
    std::vector<Sample> PlayToSub(const std::vector<std::string>& args, std::size_t count,
                                  RunResult& result) {
        // The subscriber is ready before the play begins and outlives it. The play may end while
        // samples are still on their way, hence the wait of up to ten seconds for count samples
        // before the subscriber's input is closed.
        auto sub = StartSub();
        result = Play(args);
        EXPECT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() >= count; }, 10000))
            << result.out << sub->Stdout();
        sub->WriteStdin("", true);
        EXPECT_EQ(sub->Wait(10000), 0);
        // Read again after the subscriber has exited, so samples beyond count are in the result as
        // well and a duplicate shows up as a wrong size.
        return Samples(sub->Stdout());
    }

    static Process* wardend_;
    static std::string bag_;
};

Process* BagPlay::wardend_ = nullptr;
std::string BagPlay::bag_;

// Index first + i at place i rules out gaps, duplicates and swapped samples in one check. The
// ASSERT leaves just this function, not the test that called it, so callers still have to check
// the size before they use front, back or an index.
void ExpectInOrder(const std::vector<Sample>& got, std::uint32_t first, std::size_t count) {
    ASSERT_EQ(got.size(), count);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, first + i) << "sample " << i;
        EXPECT_TRUE(got[i].ok) << "payload of sample " << got[i].index;
    }
}

// The reference case: all 40 samples with the spacing they were recorded with. The other timing
// tests differ from it by one play option and are measured against its 1950 ms.
TEST_F(BagPlay, RateOnePlaysEveryPayloadInOrderWithRecordedSpacing) {
    RunResult r;
    const auto got = PlayToSub({bag_, "-d", kMatchDelay}, kCount, r);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(got, 0, kCount);
    ASSERT_FALSE(got.empty());
    // 39 gaps of 50 ms.
    std::printf("40 samples at rate 1 spanned %lld ms\n", got.back().ms);
    // 250 ms below the nominal 1950 ms, since a first sample that arrives late shortens the
    // measured span. The lower bound is not scaled with the machine's load: load makes a play
    // longer, not faster.
    EXPECT_GT(got.back().ms, 1700) << r.out;
    // Room for a loaded machine, below twice the recorded spacing.
    EXPECT_LT(got.back().ms, 3400 * tix::testsupport::DeadlineScale()) << r.out;
    // The reports in their order; stdin is no terminal here.
    const std::vector<std::string> order = {
        "[INFO]: Opening: " + bag_,
        std::string("Waiting ") + kMatchDelay + " seconds after advertising topics.",
        " done.",
        "Hit space to toggle paused, \xE2\x80\x98s\xE2\x80\x99 to step or "
        "\xE2\x80\x98t\xE2\x80\x99 to trace.",
        " [RUNNING]  Bag Time: ",
        "Done."};
    // Each search starts where the previous text was found, so a text that appears just before its
    // predecessor fails the test. Plain finds from the start would accept any order.
    std::size_t at = 0;
    for (const auto& line : order) {
        const auto found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
        at = found;
    }
    // The failed terminal query is reported but does not stop the play: the same run ended with
    // status 0 and delivered all samples.
    EXPECT_NE(r.out.find("[ERROR]: Tcgetattr failed!"), std::string::npos) << r.out;
}

// Half of 1950 ms is 975 ms. The limits of 800 and 1700 ms lie around it, and the upper one,
// unscaled, still tells rate 2 from rate 1.
TEST_F(BagPlay, RateTwoHalvesTheSpacing) {
    RunResult r;
    const auto got = PlayToSub({bag_, "-d", kMatchDelay, "-r", "2"}, kCount, r);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(got, 0, kCount);
    ASSERT_FALSE(got.empty());
    std::printf("40 samples at rate 2 spanned %lld ms\n", got.back().ms);
    EXPECT_GT(got.back().ms, 800) << r.out;
    // Room for a loaded machine, below the 1950 ms of rate 1.
    EXPECT_LT(got.back().ms, 1700 * tix::testsupport::DeadlineScale()) << r.out;
}

// There is no lower bound here, since without waiting the samples may arrive as fast as the
// machine allows. The upper one just has to stay clear of the recorded 1950 ms.
TEST_F(BagPlay, ImmediatePlaysBackToBack) {
    RunResult r;
    const auto got = PlayToSub({bag_, "-d", kMatchDelay, "-i", "-q"}, kCount, r);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(got, 0, kCount);
    ASSERT_FALSE(got.empty());
    std::printf("40 samples back to back spanned %lld ms\n", got.back().ms);
    // Room for a loaded machine, below the 1950 ms of the recorded spacing.
    EXPECT_LT(got.back().ms, 1500 * tix::testsupport::DeadlineScale()) << r.out;
    EXPECT_EQ(r.out.find("[RUNNING]"), std::string::npos) << "quiet prints no status line";
}

TEST_F(BagPlay, StartAndDurationSelectAWindow) {
    // From 0.5 s for 0.5 s of bag time: samples 10..20 (both ends inclusive)
    // give or take the recording's own timing.
    RunResult r;
    // PlayToSub is not used because the exact number of samples is not known beforehand: a
    // recording that is slightly off moves a sample across either edge of the window.
    auto sub = StartSub();
    r = Play({bag_, "-d", "0.5", "-s", "0.5", "-u", "0.5"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() >= 8U; }, 10000)) << sub->Stdout();
    // Gives surplus samples time to arrive. Without the pause the upper limit of 13 could pass
    // just because the test looked too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sub->WriteStdin("", true);
    EXPECT_EQ(sub->Wait(10000), 0);
    const auto got = Samples(sub->Stdout());
    ASSERT_GE(got.size(), 8U);
    ASSERT_LE(got.size(), 13U);
    EXPECT_GE(got.front().index, 8U);
    EXPECT_LE(got.front().index, 12U);
    // The first index may vary from 8 to 12, but from there on the samples must follow each other
    // without a gap.
    ExpectInOrder(got, got.front().index, got.size());
}

TEST_F(BagPlay, LoopPlaysAgainUntilStopped) {
    auto sub = StartSub();
    ProcessOptions o;
    // At rate 4 one pass over the bag takes about 490 ms (1950 / 4), so more than two passes fit
    // well into the wait below.
    o.argv = {Bin("tixbag"), "play", bag_, "-d", "0.2", "-r", "4", "-l", "-q"};
    o.env = Env("play.log");
    auto play = Process::Start(o);
    // 2 * 40 + 5 = 85 samples: two complete passes and the start of a third, which shows that the
    // play had not simply ended after the second.
    ASSERT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() >= 2U * kCount + 5U; }, 20000))
        << sub->Stdout();
    play->Signal(SIGINT);
    EXPECT_EQ(play->Wait(15000), 0) << play->Stdout();
    EXPECT_NE(play->Stdout().find("Done."), std::string::npos);
    sub->WriteStdin("", true);
    EXPECT_EQ(sub->Wait(10000), 0);
    const auto got = Samples(sub->Stdout());
    // Both passes must begin with index 0 again and be complete. The samples after them are left
    // out, as the interrupt cuts the running pass at no fixed place. The count asserted above
    // keeps the iterators in range.
    ExpectInOrder(std::vector<Sample>(got.begin(), got.begin() + kCount), 0, kCount);
    ExpectInOrder(std::vector<Sample>(got.begin() + kCount, got.begin() + 2 * kCount), 0, kCount);
}

TEST_F(BagPlay, FrequencyIgnoresBagTiming) {
    // 10 Hz over half a second of bag time: about 11 samples 100 ms apart.
    RunResult r;
    // As with the window test, the number of samples depends on the recording, so the test waits
    // for a minimum of 9 and then allows stragglers some time.
    auto sub = StartSub();
    r = Play({bag_, "-d", "0.5", "--hz=10", "-u", "0.5", "-q"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() >= 9U; }, 10000)) << sub->Stdout();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sub->WriteStdin("", true);
    EXPECT_EQ(sub->Wait(10000), 0);
    const auto got = Samples(sub->Stdout());
    ASSERT_GE(got.size(), 9U);
    ExpectInOrder(got, 0, got.size());
    // n samples have n - 1 gaps: 11 samples over 1000 ms give 100 ms. The ASSERT on the size above
    // also keeps the divisor from being 0.
    const double spacing = static_cast<double>(got.back().ms) / static_cast<double>(got.size() - 1U);
    std::printf("samples at 10 Hz came %.1f ms apart\n", spacing);
    // The recorded spacing is 50 ms, so a play that followed the bag instead of the given
    // frequency would fail here.
    EXPECT_GT(spacing, 85.0) << r.out;
    // Room for a loaded machine, below the 200 ms of 5 Hz.
    EXPECT_LT(spacing, 190.0 * tix::testsupport::DeadlineScale()) << r.out;
}

TEST_F(BagPlay, SkipEmptySkipsEveryLongerGap) {
    // Every 50 ms gap is longer than 10 ms: nothing is waited for.
    RunResult r;
    // Same expectations as for the immediate play, but reached through the gap limit, given in
    // seconds.
    const auto got = PlayToSub({bag_, "-d", kMatchDelay, "--skip-empty=0.01", "-q"}, kCount, r);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(got, 0, kCount);
    ASSERT_FALSE(got.empty());
    std::printf("40 samples without their gaps spanned %lld ms\n", got.back().ms);
    // Room for a loaded machine, below the 1950 ms of the gaps.
    EXPECT_LT(got.back().ms, 1500 * tix::testsupport::DeadlineScale()) << r.out;
}

TEST_F(BagPlay, AnOfferedEventIsRefusedUnlessForcePlayed) {
    ProcessOptions po;
    // No --wait-subscriber here: the publisher sends its one sample at once and then stays up
    // until its input ends. What matters is that it is registered as a live publisher while the
    // plays below run.
    po.argv = {Bin("record_pub"),
               "--event",
               kEvent,
               "--kind",
               "dds",
               "--count",
               "1",
               "--hz",
               "10",
               "--size",
               std::to_string(kSize),
               "--seed",
               std::to_string(kSeed),
               "--id",
               "5"};
    po.env = Env("online_pub.log");
    auto pub = Process::Start(po);
    ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 1", 10000)) << pub->Stderr();
    // The daemon knows the publisher once its registration went through.
    RunResult refused;
    // Each try is a whole play. One that runs before the daemon knows the publisher goes through
    // without the warning and is repeated; refused keeps the last run for the checks that follow.
    ASSERT_TRUE(Eventually(
        [&] {
            refused = Play({bag_, "-d", "0", "-q"});
            return refused.out.find("[WARNING]: Existing events:") != std::string::npos;
        },
        15000))
        << refused.out;
    // 255 is how an exit status of -1 arrives, since just its low eight bits are kept.
    EXPECT_EQ(refused.status, 255) << refused.out;
    // The refusal names the option that plays them anyway, ready to use.
    const std::string hint = "Play them beside their live publishers with --force-play-events='" +
                             std::string(kEvent) +
                             "' (items NAME[,ADDRESS] separated by ';', ADDRESS an IPv4 address).\n";
    // The warning, the event name on its own line and the hint are compared as one text, so
    // something printed between them fails the test too.
    EXPECT_NE(refused.out.find("[WARNING]: Existing events:\n" + std::string(kEvent) + "\n" + hint),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(refused.out.find("Done."), std::string::npos) << refused.out;

    // Same bag and same live publisher; the named event is the one difference that matters, and it
    // turns the refusal into a play. -i just saves the waiting.
    const RunResult forced =
        Play({bag_, "-d", "0", "-i", "-q", std::string("--force-play-events=") + kEvent});
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_EQ(forced.out.find("Existing events"), std::string::npos) << forced.out;
    EXPECT_NE(forced.out.find("Done."), std::string::npos) << forced.out;
    pub->WriteStdin("", true);
    EXPECT_EQ(pub->Wait(10000), 0);
}

// DDS events on service 1, instance 2, 127.0.0.1/8, domain 0: where
// wardend_test_app reports the E2E settings of a subscription. One event
// "/e2e/play_e" on topic, or `count` events "/e2e/play_m<i>" on topic<i>,
// each a connection of its own.
void WriteE2EBag(const std::string& path, const std::string& topic, std::size_t count = 0U) {
    // The bag is written directly, without publisher or recorder, so its connections can be given
    // exactly the fields the daemon is asked about. The ASSERTs end this function but not the
    // calling test.
    tix::tixbag::TixBagFile bag;
    ASSERT_EQ(bag.OpenWrite(path, "", "e2e"), 0);
    const std::vector<std::uint8_t> payload(16, 0x5AU);
    // Goes up by one with each message across all events, so the times in the bag never repeat or
    // run backwards.
    std::uint64_t t = 1700000000000ULL;
    // count 0 stands for the single-event form and still needs one turn, hence the max with 1.
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1U); ++i) {
        tix::tixbag::EventMsg m;
        m.eventName_ = count == 0U ? "/e2e/play_e" : "/e2e/play_m" + std::to_string(i);
        m.dataType_ = "/e2e/Blob";
        m.driverType_ = tix::wardend::DriverType::DDS;
        m.ddsEventInfo_.serviceId = 1U;
        m.ddsEventInfo_.instanceId = 2U;
        // The number is appended to the topic as well as to the event name: with count 600 the
        // last connection is "/e2e/play_m599" on "PlayManyTopic599". The caller builds the same
        // topic names when it sets the protection.
        m.ddsEventInfo_.topicName = count == 0U ? topic : topic + std::to_string(i);
        m.ddsEventInfo_.networkIP = "127.0.0.1";
        m.ddsEventInfo_.subnetMask = "255.0.0.0";
        m.ddsEventInfo_.historyDepth = 10U;
        // Three messages for the single event, one for each of many, so 600 connections make a bag
        // of just 600 messages.
        for (int k = 0; k < (count == 0U ? 3 : 1); ++k) {
            ASSERT_EQ(bag.Write(m, t++, payload.data(), static_cast<std::uint32_t>(payload.size())), 0);
        }
    }
    ASSERT_EQ(bag.CloseWrite(), 0);
}

// The same bag is played twice. What changes between the two plays is the daemon's knowledge of
// the topic, so the protection reported by the second play cannot come from the bag.
TEST_F(BagPlay, AnE2EProtectedEventReplaysWithTheProtectionTheDaemonKnows) {
    const std::string topic = "PlayE2ETopic";
    const std::string bag = Dir() / "e2e.bag";
    WriteE2EBag(bag, topic);
    const RunResult plain = Play({bag, "-d", "0", "-i", "-q"}, 60000, "verbose");
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_NE(plain.out.find("[INFO]: Events using E2E protection: None"), std::string::npos) << plain.out;

    ProcessOptions ao;
    ao.argv = {Bin("wardend_test_app"), "play_e2e_sub"};
    ao.env = Env("e2e_app.log");
    auto app = Process::Start(ao);
    ASSERT_TRUE(app->WaitForStdout("READY", 10000)) << app->Stderr();
    // The reply has to be there before the second play starts, or that play could ask the daemon
    // too early. The application is kept running until the checks are done.
    app->WriteStdin("e2e " + topic + " 4\n", false);
    ASSERT_TRUE(app->WaitForStdout("REPLY e2e 0", 10000)) << app->Stdout();
    const RunResult r = Play({bag, "-d", "0", "-i", "-q"}, 60000, "verbose");
    EXPECT_EQ(r.status, 0) << r.out;
    // The name must follow directly on the heading, so the event has to be the first in the list;
    // the first play printed "None" in that place.
    EXPECT_NE(r.out.find("[INFO]: Events using E2E protection:\n/e2e/play_e["), std::string::npos) << r.out;
    EXPECT_NE(ReadFile(Dir() / "play.log").find("Get E2E config success[wardendId="), std::string::npos);
    app->WriteStdin("", true);
    EXPECT_EQ(app->Wait(10000), 0);
}

// The daemon answers the E2E look-up 500 times a second; a bag of more
// connections than that still gets the daemon's answer for the last ones.
TEST_F(BagPlay, EveryConnectionOfABagLargerThanTheDaemonsBudgetGetsItsProtection) {
    constexpr std::size_t kConnections = 600U;
    const std::string topic = "PlayManyTopic";
    const std::string bag = Dir() / "many.bag";
    WriteE2EBag(bag, topic, kConnections);
    ProcessOptions ao;
    ao.argv = {Bin("wardend_test_app"), "play_many_sub"};
    ao.env = Env("many_app.log");
    auto app = Process::Start(ao);
    ASSERT_TRUE(app->WaitForStdout("READY", 10000)) << app->Stderr();
    // Indices 0, 300 and 599: the first, one in the middle and the last. The last lies beyond the
    // first 500 look-ups, so it shows whether the play still gets an answer once the daemon's
    // limit for a second is reached.
    const std::vector<std::size_t> protectedOnes = {0U, kConnections / 2U, kConnections - 1U};
    for (const std::size_t i : protectedOnes) {
        app->WriteStdin("e2e " + topic + std::to_string(i) + " 4\n", false);
    }
    ASSERT_TRUE(Eventually(
        [&] {
            // Counts the replies so far, which must become three, one for each command sent.
            // Positions stay valid between the calls of Stdout because the output just grows at
            // its end.
            std::size_t n = 0;
            for (auto at = app->Stdout().find("REPLY e2e 0"); at != std::string::npos;
                 at = app->Stdout().find("REPLY e2e 0", at + 1)) {
                ++n;
            }
            return n == protectedOnes.size();
        },
        10000))
        << app->Stdout();
    // Earlier plays of the suite wrote to the same log. It is removed so that the failed look-ups
    // counted below belong to this play alone.
    fs::remove(Dir() / "play.log");
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = Play({bag, "-d", "0", "-i", "-q"}, 120000);
    std::cout << kConnections << " connections played in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       start)
                     .count()
              << " ms\n";
    EXPECT_EQ(r.status, 0) << r.out;
    const auto list = r.out.find("[INFO]: Events using E2E protection:\n");
    ASSERT_NE(list, std::string::npos) << r.out;
    // The line break before the name and the "[" after it make the whole name match, and the
    // search begins at the heading so that an earlier mention of the event does not count.
    for (const std::size_t i : protectedOnes) {
        EXPECT_NE(r.out.find("\n/e2e/play_m" + std::to_string(i) + "[", list), std::string::npos)
            << "connection " << i << " played without its protection\n"
            << r.out.substr(list);
    }
    const std::string log = ReadFile(Dir() / "play.log");
    std::size_t unanswered = 0;
    // The text must match the program's own log line letter by letter. With another spelling the
    // count would be 0 and the check below would pass whatever had happened.
    for (auto at = log.find("Disconnet to wardend, get E2E info fail"); at != std::string::npos;
         at = log.find("Disconnet to wardend, get E2E info fail", at + 1)) {
        ++unanswered;
    }
    std::cout << "connections without the daemon's answer: " << unanswered << "\n";
    EXPECT_EQ(unanswered, 0U);
    EXPECT_EQ(log.find("Get result from wardend failed."), std::string::npos);
    app->WriteStdin("", true);
    EXPECT_EQ(app->Wait(10000), 0);
}

TEST_F(BagPlay, PauseStepAndResumeKeysOnATerminal) {
    auto sub = StartSub();
    // Starts paused on a real terminal, so the keys typed below are what moves it on.
    PtyPlay play({Bin("tixbag"), "play", bag_, "-d", kMatchDelay, "--pause"}, Env("pty_play.log"));
    ASSERT_TRUE(play.WaitFor(" [PAUSED]  Bag Time: ", 15000)) << play.Out();
    // Samples are 50 ms apart, so a play that was not really paused would have published several
    // of them in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(Samples(sub->Stdout()).empty()) << "paused before the first message";
    play.Type("s");
    ASSERT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() == 1U; }, 5000)) << play.Out();
    play.Type("s");
    ASSERT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() == 2U; }, 5000)) << play.Out();
    // Long enough for six more samples at the recorded spacing; the count has to stay at 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Samples(sub->Stdout()).size(), 2U) << "a step publishes one message";
    play.Type(" ");
    ASSERT_TRUE(
        Eventually([&] { return Samples(sub->Stdout()).size() == static_cast<std::size_t>(kCount); }, 10000))
        << play.Out();
    EXPECT_EQ(play.Wait(15000), 0) << play.Out();
    // The process may have ended before the reader thread has taken the last bytes from the
    // terminal, so the final line is waited for rather than looked up once.
    EXPECT_TRUE(play.WaitFor("Done.", 5000)) << play.Out();
    EXPECT_TRUE(play.Restored());
    sub->WriteStdin("", true);
    EXPECT_EQ(sub->Wait(10000), 0);
    const auto got = Samples(sub->Stdout());
    ExpectInOrder(got, 0, kCount);
    // After the resume the rest keeps its recorded spacing (37 gaps of 50 ms).
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
    // got[2] is the first sample after the space key. The gaps before it depend on when the keys
    // were typed, so the measurement begins here: 39 - 2 = 37 gaps, or 1850 ms.
    const long long rest = got.back().ms - got[2].ms;
    EXPECT_GT(rest, 1500) << play.Out();
    EXPECT_LT(rest, 2600) << play.Out();
    // The status line is rewritten in place: no line ends between states.
    const std::string out = play.Out();
    // From the first paused state to the last running one, so the whole stretch with both steps
    // and the resume is searched for a line break.
    const auto paused = out.find(" [PAUSED]  Bag Time: ");
    const auto running = out.rfind(" [RUNNING]  Bag Time: ");
    ASSERT_NE(running, std::string::npos) << out;
    ASSERT_LT(paused, running);
    EXPECT_EQ(out.substr(paused, running - paused).find('\n'), std::string::npos) << out;
    EXPECT_EQ(out.find("Tcgetattr failed"), std::string::npos) << out;
}

TEST_F(BagPlay, TraceKeyAndCtrlCOnATerminal) {
    auto sub = StartSub();
    // No --pause is given; naming the event for tracing is what stops the play before its first
    // message.
    PtyPlay play({Bin("tixbag"), "play", bag_, "-d", kMatchDelay, "--pause-events", kEvent},
                 Env("pty_trace.log"));
    // Tracing pauses before every message of the event.
    ASSERT_TRUE(play.WaitFor(" [PAUSED  in tracing]  Bag Time: ", 15000)) << play.Out();
    play.Type("s");
    ASSERT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() == 1U; }, 5000)) << play.Out();
    // Leaves tracing but not the pause: the status changes to plain paused, and it takes the space
    // key below to let the rest run.
    play.Type("t");
    ASSERT_TRUE(play.WaitFor(" [PAUSED]  Bag Time: ", 5000)) << play.Out();
    play.Type(" ");
    ASSERT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() >= 5U; }, 5000)) << play.Out();
    // Sent to the process directly rather than typed as a key. The program must still end with
    // status 0 and put the terminal back, just as after a full play.
    play.Signal(SIGINT);
    EXPECT_EQ(play.Wait(15000), 0) << play.Out();
    EXPECT_TRUE(play.WaitFor("Done.", 5000)) << play.Out();
    EXPECT_TRUE(play.Restored());
    sub->WriteStdin("", true);
    EXPECT_EQ(sub->Wait(10000), 0);
    const auto got = Samples(sub->Stdout());
    // With about five samples seen and 50 ms between them, more than a second of bag time is left
    // when the signal arrives, so a full count would mean that it was ignored.
    EXPECT_LT(got.size(), static_cast<std::size_t>(kCount)) << "Ctrl-C ended the play early";
    ExpectInOrder(got, 0, got.size());
}

// Runs tixbag play without CAP_SYS_TIME, so that --adjust-clock fails for
// real and never changes this machine's clock. Skipped when the capability
// cannot be dropped.
TEST_F(BagPlay, AdjustClockWithoutPermissionIsReportedOnceAndPlayGoesOn) {
    // Put in front of a command, this runs it with CAP_SYS_TIME taken from the bounding and
    // inheritable sets. The "--" ends setpriv's own options, so those of the command are left
    // alone.
    const std::vector<std::string> drop = {"/usr/bin/setpriv", "--bounding-set=-sys_time",
                                           "--inh-caps=-sys_time", "--"};
    if (!fs::exists(drop[0])) {
        GTEST_SKIP() << "no setpriv";
    }
    // A trial run before the real one: grep is started through the same prefix and prints its own
    // effective capabilities, which are those tixbag would get.
    ProcessOptions check;
    check.argv = drop;
    check.argv.insert(check.argv.end(), {"/bin/grep", "^CapEff:", "/proc/self/status"});
    const RunResult caps = RunProgram(check, 10000);
    ASSERT_EQ(caps.status, 0) << caps.out;
    // The line has the form "CapEff:", white space, then a hexadecimal mask. stoull skips the
    // white space, so cutting after the colon is enough.
    const auto hex = caps.out.substr(caps.out.find(':') + 1);
    const unsigned long long eff = std::stoull(hex, nullptr, 16);
    // CAP_SYS_TIME is capability 25, so its bit is 0x2000000. The ASSERT ends the test here if the
    // bit is set, before a play could move the clock.
    ASSERT_EQ(eff & (1ULL << 25U), 0ULL) << "CAP_SYS_TIME is still there: " << caps.out;

    auto sub = StartSub();
    ProcessOptions o;
    o.argv = drop;
    o.argv.insert(o.argv.end(),
                  {Bin("tixbag"), "play", bag_, "-d", "0.2", "-r", "4", "-l", "-q", "--adjust-clock"});
    o.env = Env("play_clock.log");
    auto play = Process::Start(o);
    // More than two passes (82 samples), so a warning printed once for each pass or message would
    // be counted more than once below.
    ASSERT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() >= 2U * kCount + 2U; }, 20000))
        << play->Stdout();
    play->Signal(SIGINT);
    EXPECT_EQ(play->Wait(15000), 0) << play->Stdout();
    EXPECT_EQ(play->CountStdout("[WARNING]: Adjust the clock time failed! Maybe permission denied!"), 1U)
        << play->Stdout();
    sub->WriteStdin("", true);
    EXPECT_EQ(sub->Wait(10000), 0);
}

// Holds a port for UDP and TCP while it lives (false when it is taken).
struct PortHold {
    // Both protocols are tried even if the first fails. Binding is enough to hold a port, TCP
    // included, so nothing listens. A descriptor whose bind failed is stored as well, so the
    // destructor closes it.
    explicit PortHold(std::uint16_t port) {
        for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
            const int fd = socket(AF_INET, type, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            // Bound to all local addresses, so the port counts as taken whichever address the
            // other program wants to use.
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(port);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ok = false;
            }
            if (fd >= 0) {
                fds.push_back(fd);
            }
        }
    }
    ~PortHold() {
        for (const int fd : fds) {
            close(fd);
        }
    }
    bool ok = true;
    std::vector<int> fds;
};

// A base port with the next few free, away from the usual ranges.
std::uint16_t FreeBase(std::size_t count) {
    // The start depends on the process id, so test processes running side by side tend to begin in
    // different places: id 100 gives 31000 + 3 * 50 = 31150. Steps of 50 up to 60000 cannot
    // overflow sixteen bits. Returns 0 when no run of count ports is free.
    for (std::uint16_t base =
             static_cast<std::uint16_t>(31000U + (static_cast<unsigned>(getpid()) % 97U) * 50U);
         base < 60000U; base = static_cast<std::uint16_t>(base + 50U)) {
        bool free = true;
        for (std::size_t i = 0; i < count && free; ++i) {
            // Lives for one turn of the loop, so each port is released again before the next is
            // tried and none is still held on return.
            const PortHold h(static_cast<std::uint16_t>(base + i));
            free = h.ok;
        }
        if (free) {
            return base;
        }
    }
    return 0;
}

TEST_F(BagPlay, SomeipReplayTakesARangePortWhenTheRecordedOneIsBusy) {
    // Six ports in a row: base is the one recorded, base + 1 and base + 2 are kept busy for the
    // range that must fail, and base + 3 to base + 5 form the range that works.
    const std::uint16_t base = FreeBase(6);
    ASSERT_NE(base, 0U);
    const char event[] = "/e2e/play_s[i6]";
    const std::string bag = Dir() / "someip.bag";
    {
        ProcessOptions po;
        po.argv = {Bin("record_pub"),
                   "--event",
                   event,
                   "--kind",
                   "someip",
                   "--count",
                   "20",
                   "--hz",
                   "40",
                   "--size",
                   "48",
                   "--seed",
                   "7",
                   "--id",
                   "6",
                   "--wait-subscriber",
                   "--port",
                   std::to_string(base)};
        po.env = Env("someip_pub.log");
        auto pub = Process::Start(po);
        ASSERT_TRUE(pub->WaitForStdout("[INFO]: READY", 10000)) << pub->Stderr();
        ProcessOptions ro;
        ro.argv = {Bin("tixbag"), "record", event, "-O", "someip", "-l", "20"};
        ro.env = Env("someip_record.log");
        ro.cwd = Dir().Path();
        auto rec = Process::Start(ro);
        ASSERT_TRUE(rec->WaitForStdout("[INFO]: Subscribing to ", 15000)) << rec->Stdout();
        ASSERT_TRUE(pub->WaitForStdout("[INFO]: DONE 20", 30000)) << pub->Stderr();
        ASSERT_EQ(rec->Wait(15000), 0) << rec->Stdout() << ReadFile(Dir() / "someip_record.log")
                                       << ReadFile(Dir() / "someip_pub.log") << pub->Stderr();
        // The publisher must be gone before the block ends, because its port is taken over by
        // PortHold right after it.
        pub->WriteStdin("", true);
        ASSERT_EQ(pub->Wait(10000), 0);
    }
    // Held until the end of the test, so none of the plays below can use the port stored in the
    // bag.
    const PortHold recorded(base);
    ASSERT_TRUE(recorded.ok);
    {
        // No range given, or one whose ports are all taken: the message.
        const RunResult none = Play({bag, "-d", "0", "-q"});
        EXPECT_EQ(none.status, 255) << none.out;
        EXPECT_NE(none.out.find("[ERROR]: There are not 1 available port(s) input."), std::string::npos)
            << none.out;
        // These two live until the end of this block. Together with recorded they leave neither
        // the original port nor one of the given range for the play.
        const PortHold a(static_cast<std::uint16_t>(base + 1));
        const PortHold b(static_cast<std::uint16_t>(base + 2));
        const std::string shortRange =
            "--port=[" + std::to_string(base + 1) + "," + std::to_string(base + 2) + "]";
        const RunResult busy = Play({bag, "-d", "0", "-q", shortRange});
        EXPECT_EQ(busy.status, 255) << busy.out;
        EXPECT_NE(busy.out.find("[ERROR]: There are not 1 available port(s) input."), std::string::npos)
            << busy.out;
    }
    ProcessOptions so;
    // Seed and size repeat the values given to the publisher above, which differ from kSeed and
    // kSize.
    so.argv = {Bin("play_sub"), "--event", event,    "--kind", "someip", "--id", "6",
               "--seed",        "7",       "--size", "48"};
    so.env = Env("someip_sub.log");
    auto sub = Process::Start(so);
    ASSERT_TRUE(sub->WaitForStdout("[INFO]: READY", 10000)) << sub->Stderr();
    const std::string range = "--port=[" + std::to_string(base + 3) + "," + std::to_string(base + 5) + "]";
    const RunResult r = Play({bag, "-d", "0.5", "-q", range}, 60000, "verbose");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string log = ReadFile(Dir() / "play.log");
    // The range has three free ports and the first of them, base + 3, is the one expected.
    EXPECT_NE(log.find("Original port is used. New port is: " + std::to_string(base + 3)), std::string::npos);
    // A SOME/IP publisher's key carries no DDS domain: the reset value 1000.
    // (The log holds the earlier plays of the suite: this play's line is last.)
    const auto flush = log.rfind("[TixPlay][Event wait for flush][");
    ASSERT_NE(flush, std::string::npos) << log;
    // Cuts out the one line, so that the fields checked below cannot be found in some other line
    // of the log. If it is the last line and has no line break, substr stops at the end of the
    // log.
    const std::string line = log.substr(flush, log.find('\n', flush) - flush);
    EXPECT_NE(line.find(", driverType=1, "), std::string::npos) << line;
    EXPECT_NE(line.find(", domainId=1000, topicName=]"), std::string::npos) << line;
    ASSERT_TRUE(Eventually([&] { return Samples(sub->Stdout()).size() >= 20U; }, 10000))
        << sub->Stdout() << r.out;
    sub->WriteStdin("", true);
    EXPECT_EQ(sub->Wait(10000), 0);
    ExpectInOrder(Samples(sub->Stdout()), 0, 20);
}

TEST_F(BagPlay, BadInputIsRefusedWithItsMessage) {
    // One command line with its exit status and a piece of text that must appear somewhere in the
    // output.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    };
    // 255 is the status of a refusal, 254 that of an option without its argument and 0 that of a
    // normal end. The cases with "x.bag", which no test creates, show that a bad option is
    // reported before the bag is opened; the others use the recorded bag, so the option alone is
    // to blame.
    const std::vector<Case> cases = {
        {{}, 255, "[ERROR]: You must specify at least one bag file to play back."},
        {{"-h", "--queue=5000"}, 0, "Play back the contents of one or more bag files"},
        {{"--queue"}, 254, "option requires an argument"},
        {{"--queue=-1", "x.bag"}, 255, "[ERROR]: Queue size -1 is not a unsigned integer number!"},
        {{"--queue=12abc", "x.bag"}, 255, "[ERROR]: Queue size 12abc is not a legal integer number!"},
        {{"--queue=4294967297", "x.bag"},
         255,
         "[ERROR]: Queue size 4294967297 is not a legal integer number!"},
        {{"--queue=1001", bag_}, 255, "[ERROR]: --queue=SIZE must be within the range [0,1000]"},
        {{"--hz=5", "-r", "2", bag_}, 255, "[ERROR]: Option '--rate' is conflicted with option '--hz'"},
        {{"--skip-empty=12x", bag_}, 255, "[ERROR]: Skip-empty size 12x is not a legal double number\n"},
        {{"-r", "nan", bag_}, 255, "[ERROR]: Rate size nan is not a legal double number!"},
        {{"-r", "0.05", bag_}, 255, "[ERROR]: -r FACTOR, --rate=FACTOR must be within the range [0.0625,50]"},
        {{"-u", "1e8", bag_}, 255, "[ERROR]: -u SEC, --duration=SEC must be within the range [0,1e+07]"},
        {{"--hz=1001", bag_}, 255, "[ERROR]: --hz=HZ must be within the range [0,1000]"},
        {{"--hz=abc", bag_}, 255, "[ERROR]: Hz size abc is not a legal double number("},
        {{"-d", "21", bag_}, 255, "[ERROR]: -d SEC, --delay=SEC must be within the range [0,20]"},
        {{"-s", "10001", bag_}, 255, "[ERROR]: -s SEC, --start=SEC must be within the range [0,10000]"},
        {{"--skip-empty=-1", bag_},
         255,
         "[ERROR]: --skip-empty=SEC must be within the range [0,1.79769e+308]"},
        {{"--change-mode=4", bag_}, 255, "[ERROR]: --change-mode=MODE must be within the range [0,3]"},
        {{"--someip-network=eth-0", bag_}, 255, "[ERROR]: SOME/IP network format eth-0 is irregular!"},
        {{"--domain-id=64", bag_}, 255, "[ERROR]: Domain id must be an integer [0 63]."},
        {{"--port=[200,100]", bag_},
         255,
         "[ERROR]: Port range [200,100] should be in [0,65534], and the left value should be smaller than "
         "the right!"},
        {{"--port=[1,65535]", bag_}, 255, "should be in [0,65534]"},
        {{"--port=100,200", bag_}, 255, "[ERROR]: Port range format 100,200 is irregular!"},
        {{"--force-play-events=/a,1.2.3", bag_},
         255,
         "[ERROR]: Force play event parameter /a,1.2.3 is irregular!"},
        {{bag_, "--events", "/a", "--skip-events", "/b"},
         255,
         "[ERROR]: Events and skip events cannot exist simultaneously!"},
        {{bag_, "--events", "/a", "--skip-events", "/a"},
         255,
         "[ERROR]: Events and skip events cannot exist simultaneously!"},
        {{bag_, "--force-play-events=/a", "--skip-events", "/b"},
         255,
         "[ERROR]: Force play events and skip events cannot exist simultaneously!"},
        // An invalid play name is dropped, so the skip list alone remains.
        {{"--events", "a", "--skip-events", "/x", "-q", "-d", "0", bag_},
         0,
         "[ERROR]: [a] is not a valid event name."},
        {{"--events", "a", "--skip-events", "/x", "-q", "-d", "0", bag_}, 0, "Done."},
        {{Dir().Path()}, 255, "] is not a regular file."},
        {{"/nonexistent/x.bag"}, 255, "[ERROR]: Parse [/nonexistent/x.bag] failed, errno 2"},
    };
    for (const auto& c : cases) {
        const RunResult r = Play(c.args, 30000);
        // Names the failing command line in the messages, as all cases share the same two checks.
        // They are EXPECTs, so the remaining cases still run after a failure.
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        EXPECT_EQ(r.status, c.status) << joined << "\n" << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << joined << "\n" << r.out;
    }
}

}  // namespace
