/*
 * Exercises the command helpers of Utils against real programs: output capture, quoting, pipes,
 * redirects, exit statuses, timeouts, stop flags and lookup by process name. The tests start short
 * shell commands or long sleeps and then check output, files, elapsed time or the fate of the
 * process. Time limits are loose upwards, so that a busy machine does not fail them, yet far below
 * the length of the sleeps. Files live in a temporary directory per test that goes away with its
 * object.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kibo/utils/utils.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Owns a fresh directory under /tmp and deletes it with its contents on destruction; operator/
// only joins names and creates nothing.
class TempDirectory {
  public:
    TempDirectory() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kibo-cmd-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDirectory() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file that cannot be opened gives an empty string, which lets WaitForPid poll before the file
// exists.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A zombie still answers signal 0, so for a child of this process true also means that it has been
// reaped.
bool ProcessGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Waits until the file holds a pid and returns it.
pid_t WaitForPid(const std::string& path) {
    // A thousand tries 10 ms apart, so about ten seconds before giving up with -1.
    for (int i = 0; i < 1000; ++i) {
        std::string text = ReadText(path);
        // The line feed is the last thing echo writes; without it the number could be cut short.
        if (!text.empty() && text.back() == '\n') {
            return static_cast<pid_t>(std::stol(text));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST(KiboCommand, OutputWholeAndAsLines) {
    // The old text shows that ExecuteCommand replaces its output, while ExecuteCommandLines below
    // adds to the list it is given.
    std::string out = "old";
    // The doubled backslash hands printf the two characters \n, and printf turns them into a line
    // feed.
    ASSERT_TRUE(Utils::ExecuteCommand(Command{"printf", "a\\n\\nb"}, out));
    EXPECT_EQ(out, "a\n\nb");
    ASSERT_TRUE(Utils::ExecuteCommand(Command{"true"}, out));
    EXPECT_EQ(out, "");

    Strings lines{"kept"};
    ASSERT_TRUE(Utils::ExecuteCommandLines(Command{"printf", "a\\n\\nb"}, lines));
    EXPECT_EQ(lines, (Strings{"kept", "a", "", "b"}));
    lines.clear();
    ASSERT_TRUE(Utils::ExecuteCommandLines(Command{"true"}, lines));
    EXPECT_TRUE(lines.empty());

    // 600 characters give 511 and 89; exactly 511 and a line feed give the line and an empty entry.
    lines.clear();
    // The third line checks that just the line feed is taken off: the carriage return stays in the
    // entry.
    const std::string text = std::string(600, 'x') + "\n" + std::string(511, 'y') + "\nz\r\n";
    ASSERT_TRUE(Utils::ExecuteCommandLines(Command{"printf", "%s", text}, lines));
    EXPECT_EQ(lines,
              (Strings{std::string(511, 'x'), std::string(89, 'x'), std::string(511, 'y'), "", "z\r"}));
}

TEST(KiboCommand, ArgumentsReachTheProgramAsTheyStand) {
    // A value that a shell would expand or split arrives unchanged.
    const std::string hostile = "a b; echo pwned $(id) `id` > /tmp/x | cat & '\"";
    std::string out;
    ASSERT_TRUE(Utils::ExecuteCommand(Command{"printf", "%s", hostile}, out));
    EXPECT_EQ(out, hostile);
    // The value travels in the environment. The shell expands it inside double quotes and does not
    // parse the result again, so the $(id) in it stays text.
    Command withEnv{"sh", "-c", "printf %s \"$KIBO_TEST_VALUE\""};
    withEnv.SetEnv("KIBO_TEST_VALUE", hostile);
    ASSERT_TRUE(Utils::ExecuteCommand(withEnv, out));
    EXPECT_EQ(out, hostile);
    // A single quote inside a quoted word is printed as '\'': close the quote, an escaped quote,
    // open it again.
    EXPECT_EQ(withEnv.ToString(),
              "export 'KIBO_TEST_VALUE=a b; echo pwned $(id) `id` > /tmp/x | cat & '\\''\"' && "
              "sh -c 'printf %s \"$KIBO_TEST_VALUE\"'");
}

TEST(KiboCommand, PipesRedirectsAndStatus) {
    TempDirectory dir;
    std::string out;
    Command count{"printf", "processor : 0\\nflags\\nprocessor : 1\\n"};
    // grep lets the two processor lines through and drops flags, so wc counts 2.
    count.Pipe({"grep", "processor"}).Pipe({"wc", "-l"});
    ASSERT_TRUE(Utils::ExecuteCommand(count, out));
    EXPECT_EQ(out, "2\n");
    EXPECT_EQ(count.ToString(), "printf 'processor : 0\\nflags\\nprocessor : 1\\n' | grep processor | wc -l");

    // A reader that stops early ends neither the line nor this process.
    Command early{"seq", "1", "300000"};
    early.Pipe({"head", "-n", "2"});
    ASSERT_TRUE(Utils::ExecuteCommand(early, out));
    EXPECT_EQ(out, "1\n2\n");

    const std::string log = dir / "out.log";
    Command append{"sh", "-c", "echo out; echo err >&2"};
    // Stderr follows stdout into the file although MergeStderr is called first; the printed form
    // shows the shell's order, >> before 2>&1.
    append.MergeStderr().RedirectStdout(log, true);
    // Run twice, since a second pair of lines in the log is what tells appending from truncating.
    EXPECT_EQ(Utils::ExecuteCommandStatus(append), 0);
    EXPECT_EQ(Utils::ExecuteCommandStatus(append), 0);
    EXPECT_EQ(ReadText(log), "out\nerr\nout\nerr\n");
    EXPECT_EQ(append.ToString(), "sh -c 'echo out; echo err >&2' >> " + log + " 2>&1");
    // The printed form: the same words, unquoted.
    Command shown{"perf", "record", "-o", "/a b/x.data"};
    shown.SetEnv("K", "v w").RedirectStdout("/a b/x.log", true);
    EXPECT_EQ(shown.PlainText(), "export K=v w && perf record -o /a b/x.data >> /a b/x.log");

    EXPECT_EQ(Utils::ExecuteCommandStatus(Command{"sh", "-c", "exit 3"}), 3);
    // $$ is the shell's own pid, so it dies from SIGTERM and the status is 128 + 15 = 143.
    EXPECT_EQ(Utils::ExecuteCommandStatus(Command{"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
    // Like a shell: a program that is not there gives 127, and "> file" exists, empty.
    const std::string missing = dir / "missing_version";
    Command absent{"kibo-no-such-program", "upgrade"};
    absent.RedirectStdout(missing, false);
    // The message about the missing program is captured, both to check that it names the program
    // and to keep it out of the test log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Utils::ExecuteCommandStatus(absent), 127);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kibo-no-such-program"), std::string::npos);
    EXPECT_TRUE(fs::exists(missing));
    EXPECT_EQ(fs::file_size(missing), 0U);
    // Truncated, not appended.
    Command once{"echo", "v1"};
    // The same path as above, now run twice: a single v1 proves that the second run emptied the
    // file first.
    once.RedirectStdout(missing, false);
    EXPECT_EQ(Utils::ExecuteCommandStatus(once), 0);
    EXPECT_EQ(Utils::ExecuteCommandStatus(once), 0);
    EXPECT_EQ(ReadText(missing), "v1\n");
}

TEST(KiboCommand, TimeoutEndsAProgramThatNeverEnds) {
    TempDirectory dir;
    const std::string pidFile = dir / "pid";
    // The word after the script becomes $0, here the pid file. exec keeps the shell's pid, so the
    // number written is that of the sleep itself.
    Command forever{"sh", "-c", "echo $$ > \"$0\"; exec sleep 1000", pidFile};
    const auto start = Clock::now();
    // Ending the program at its time limit counts as success, hence true.
    EXPECT_TRUE(Utils::RunCommandWithTimeout(forever, 1, "CacheGrindCollector", "sleep"));
    const double took = SecondsSince(start);
    // The lower bound shows that the program was given its second, with a little slack for timing.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 30.0);
    const pid_t pid = WaitForPid(pidFile);
    ASSERT_GT(pid, 0);
    // By the time the call returns the child must be both dead and reaped.
    EXPECT_TRUE(ProcessGone(pid));
}

TEST(KiboCommand, TimeoutEscalatesWhenTheProgramIgnoresInterrupts) {
    TempDirectory dir;
    const std::string pidFile = dir / "pid";
    // An ignored signal stays ignored in the programs a shell starts, so neither the loop nor its
    // sleep reacts to an interrupt. The call can get rid of it only with a stronger signal.
    Command stubborn{"sh", "-c", "trap '' INT; echo $$ > \"$0\"; while :; do sleep 1; done", pidFile};
    const auto start = Clock::now();
    EXPECT_TRUE(Utils::RunCommandWithTimeout(stubborn, 1, "MassifCollector", "sh"));
    EXPECT_LT(SecondsSince(start), 60.0);
    const pid_t pid = WaitForPid(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ProcessGone(pid));
}

TEST(KiboCommand, TimeoutInterruptsAProfiledProgramThatNeverEnds) {
    // access checks the fixed path, so an installation elsewhere also skips the test.
    if (access("/usr/bin/valgrind", X_OK) != 0) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    TempDirectory dir;
    const std::string profile = dir / "cachegrind_sleep.log";
    Command profiled{"valgrind", "--tool=cachegrind", "--cachegrind-out-file=" + profile, "/bin/sleep",
                     "100000"};
    profiled.DiscardStderr();
    const auto start = Clock::now();
    // Four seconds leave valgrind time to start up before it is interrupted; the program itself
    // would run for more than a day.
    EXPECT_TRUE(Utils::RunCommandWithTimeout(profiled, 4, "CacheGrindCollector", "sleep"));
    EXPECT_GE(SecondsSince(start), 3.9);
    EXPECT_LT(SecondsSince(start), 60.0);
    // Interrupted, valgrind still writes its profile.
    EXPECT_TRUE(fs::exists(profile));
    EXPECT_GT(fs::file_size(profile), 0U);
}

TEST(KiboCommand, TimeoutOfZeroAndTheStopFlagInterruptAtOnce) {
    auto start = Clock::now();
    // A limit of zero does not mean unlimited: the sleep of 1000 seconds has to be gone well
    // within 30.
    EXPECT_TRUE(Utils::RunCommandWithTimeout(Command{"sleep", "1000"}, 0, "CacheGrindCollector", "sleep"));
    EXPECT_LT(SecondsSince(start), 30.0);

    StopFlag stop{0};
    // The flag is set from a second thread because the call under test blocks this one. With a
    // limit of 600 seconds, an end within 30 can only come from the flag.
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.store(1);
    });
    start = Clock::now();
    EXPECT_TRUE(
        Utils::RunCommandWithTimeout(Command{"sleep", "1000"}, 600, "CacheGrindCollector", "sleep", &stop));
    // A thread must be joined before its object is destroyed, or the program terminates.
    setter.join();
    EXPECT_LT(SecondsSince(start), 30.0);

    // A stop flag on a plain command interrupts it as well.
    Command stoppable{"sleep", "1000"};
    // The flag is still 1 from the step above, so this command is interrupted as soon as the flag
    // is looked at, with status 128 + 2 = 130.
    stoppable.StopOn(&stop);
    start = Clock::now();
    EXPECT_EQ(Utils::ExecuteCommandStatus(stoppable), 128 + SIGINT);
    EXPECT_LT(SecondsSince(start), 30.0);

    testing::internal::CaptureStderr();
    // A program that cannot be found still gives true here; the captured message is thrown away.
    EXPECT_TRUE(Utils::RunCommandWithTimeout(Command{"kibo-no-such-program"}, 1, "LibCollector", "x"));
    testing::internal::GetCapturedStderr();
}

TEST(KiboCommand, SleepWithStopFlagSteps) {
    StopFlag stop{0};
    EXPECT_EQ(Utils::SleepWithStopFlag(0, &stop), 0U);
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stop.store(1);
    });
    const auto start = Clock::now();
    // The result is the number of seconds not slept. The flag rises at 1.5 s and is noticed when
    // the second step ends at 2 s, so 5 - 2 = 3 remain.
    EXPECT_EQ(Utils::SleepWithStopFlag(5, &stop), 3U);  // flag set during the second step
    setter.join();
    EXPECT_GE(SecondsSince(start), 1.9);
    EXPECT_EQ(Utils::SleepWithStopFlag(4, &stop), 4U);  // already set: no sleep
    // A null flag is allowed and means that the full time is slept.
    EXPECT_EQ(Utils::SleepWithStopFlag(1, nullptr), 0U);
}

// A cycle loop sleeps to fixed moments: the work of a cycle is part of its period, and a
// moment already past costs no sleep.
TEST(KiboCommand, SleepUntilKeepsThePeriod) {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the work of the cycle
    // The target is counted from the start of the cycle, so after 300 ms of work about 700 ms of
    // sleep are left.
    EXPECT_EQ(Utils::SleepUntilWithStopFlag(start + std::chrono::milliseconds(1000), nullptr), 0U);
    EXPECT_GE(SecondsSince(start), 1.0);
    EXPECT_EQ(Utils::SleepUntilWithStopFlag(start, nullptr), 0U);
    StopFlag stop{1};
    // Here the remainder is in milliseconds: of 60 seconds nearly 60000 are left, and the slack of
    // 1000 covers the time the call takes.
    EXPECT_GT(Utils::SleepUntilWithStopFlag(Clock::now() + std::chrono::seconds(60), &stop), 59000U);
}

TEST(KiboCommand, PidsAndSignalsByName) {
    TempDirectory dir;
    // A copy of sleep under a name of its own, so that pidof finds only ours.
    const std::string name = "kibotst" + std::to_string(getpid() % 100000);
    const std::string bin = dir / name;
    fs::copy_file("/bin/sleep", bin);
    fs::permissions(bin, fs::perms::owner_all);
    // Starts one copy and returns its pid. If exec fails, _exit leaves the child without running
    // the exit handlers and buffers inherited from the test program.
    auto spawn = [&bin] {
        pid_t pid = fork();
        if (pid == 0) {
            execl(bin.c_str(), bin.c_str(), "1000", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    // fork returns before the child has become the new program, so pidof may miss it at first.
    // This polls until exactly the wanted number of pids shows up, and gives up after 500 rounds.
    auto waitFound = [&](std::size_t count) {
        for (int i = 0; i < 500; ++i) {
            std::string out;
            Utils::ExecuteCommand(Command{"pidof", name}, out);
            Strings ids;
            Utils::Split(out, " ", ids);
            if (ids.size() == count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };

    std::vector<std::pair<std::string, std::string>> pids;
    testing::internal::CaptureStderr();
    Utils::GetPidsByName("SysCallCollector", {name}, pids);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SysCallCollector] Failed to get process id of " + name + ", Skipped it!\n");
    EXPECT_TRUE(pids.empty());
    EXPECT_TRUE(Utils::KillProcessByName(name, "MassifCollector", "-2"));  // none: nothing to do

    const pid_t first = spawn();
    const pid_t second = spawn();
    ASSERT_TRUE(waitFound(2));
    Utils::GetPidsByName("SysCallCollector", {name}, pids);
    // One entry per name: both pids share its second field, separated by a space.
    ASSERT_EQ(pids.size(), 1U);
    EXPECT_EQ(pids[0].first, name);
    Strings ids;
    Utils::Split(pids[0].second, " ", ids);
    // The order in which pidof lists pids is not promised, so both sides are sorted before
    // comparing.
    std::sort(ids.begin(), ids.end());
    Strings expected{std::to_string(first), std::to_string(second)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);

    // Two processes of that name: nothing is sent.
    EXPECT_TRUE(Utils::KillProcessByName(name, "MassifCollector", "-9"));
    // With WNOHANG, 0 means that the child exists and has not changed state. A -9 that had been
    // sent would have made this the child's pid.
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
    EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0);

    kill(second, SIGKILL);
    // Reaping the second child removes its zombie, so that one process of the name is left for the
    // next step.
    waitpid(second, nullptr, 0);
    ASSERT_TRUE(waitFound(1));
    EXPECT_TRUE(Utils::KillProcessByName(name, "MassifCollector", "-2"));
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    // The wait status shows which signal ended the child, so this proves that "-2" arrived as
    // SIGINT and not as something stronger.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
}  // namespace kibo
