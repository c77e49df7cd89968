#include "tix/base/child_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/wait.h"

namespace tix {
namespace base {
namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gone, or a zombie nobody reaps (an init that does not reap in a container).
bool ProcessGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return true;
    }
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

class ChildTest : public ::testing::Test {
  protected:
    testsupport::TempDir temp_{"tix-child"};
    const std::string dir_{temp_.Path()};
};

ChildOptions Sh(const std::string& script) {
    ChildOptions o;
    o.argv = {"sh", "-c", script, "sh"};
    return o;
}

TEST_F(ChildTest, CapturesOutputAndExitCode) {
    ChildOptions o = Sh("printf 'one\\ntwo\\nlast'; echo oops >&2; exit 3");
    o.stderrMode = ChildStream::kCapture;
    std::vector<std::string> lines;
    o.onStdoutLine = [&](const std::string& line) { lines.push_back(line); };
    const ChildResult r = RunChild(o);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.Status(), 3);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.out, "one\ntwo\nlast");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));

    // Lines to the callback only: nothing is kept.
    lines.clear();
    o.keepStdout = false;
    EXPECT_EQ(RunChild(o).out, "");
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
}

TEST_F(ChildTest, ArgumentsAreNotParsedByAShell) {
    ChildOptions o;
    o.argv = {"printf", "%s|", "a b", "$(id)", ";rm -rf /", "'"};
    const ChildResult r = RunChild(o);
    ASSERT_TRUE(r.Succeeded());
    EXPECT_EQ(r.out, "a b|$(id)|;rm -rf /|'|");
}

TEST_F(ChildTest, ExecFailureIsReported) {
    ChildOptions o;
    o.argv = {dir_ + "/no-such-program"};
    const ChildResult r = RunChild(o);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.startErrno, ENOENT);
    EXPECT_EQ(r.Status(), 127);
    EXPECT_FALSE(r.Succeeded());

    o.argv = {"no-such-program-in-path-tix"};
    EXPECT_EQ(RunChild(o).startErrno, ENOENT);

    o.argv = {"true"};
    o.cwd = dir_ + "/missing";
    const ChildResult inMissing = RunChild(o);
    EXPECT_FALSE(inMissing.started);
    EXPECT_EQ(inMissing.startErrno, ENOENT);

    o.argv.clear();
    int err = 0;
    EXPECT_EQ(Child::Start(o, &err), nullptr);
    EXPECT_EQ(err, EINVAL);
}

TEST_F(ChildTest, EnvironmentAndDirectory) {
    setenv("TIX_BASE_TEST_DROP", "x", 1);
    setenv("TIX_BASE_TEST_KEEP", "kept", 1);
    ChildOptions o = Sh("echo \"$TIX_BASE_TEST_NEW:${TIX_BASE_TEST_DROP-unset}:$TIX_BASE_TEST_KEEP:$(pwd)\"");
    o.env = {{"TIX_BASE_TEST_NEW", "new"}};
    o.unsetEnv = {"TIX_BASE_TEST_DROP"};
    o.cwd = dir_;
    const ChildResult r = RunChild(o);
    ASSERT_TRUE(r.Succeeded());
    EXPECT_EQ(r.out, "new:unset:kept:" + dir_ + "\n");
}

// Both streams far beyond a pipe's buffer: neither side blocks the other.
TEST_F(ChildTest, LargeOutputOnBothStreams) {
    ChildOptions o =
        Sh("i=0; while [ $i -lt 4 ]; do head -c 300000 /dev/zero | tr '\\0' o; "
           "head -c 300000 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done");
    o.stderrMode = ChildStream::kCapture;
    const ChildResult r = RunChild(o);
    ASSERT_TRUE(r.Succeeded());
    EXPECT_EQ(r.out, std::string(1200000, 'o'));
    EXPECT_EQ(r.err, std::string(1200000, 'e'));
}

// cat writes back while it is fed: standard input is written while reading.
TEST_F(ChildTest, FeedsStandardInputWhileReading) {
    ChildOptions o;
    o.argv = {"cat"};
    o.feedStdin = true;
    for (int i = 0; i < 200000; ++i) {
        o.stdinData += std::to_string(i) + "\n";
    }
    const ChildResult r = RunChild(o);
    ASSERT_TRUE(r.Succeeded());
    EXPECT_EQ(r.out, o.stdinData);

    o.stdinData.clear();
    EXPECT_EQ(RunChild(o).out, "");

    // A child that never reads its input does not block the wait.
    ChildOptions deaf = Sh("exec 0<&-; echo done");
    deaf.feedStdin = true;
    deaf.stdinData = std::string(1 << 20, 'x');
    const ChildResult d = RunChild(deaf);
    EXPECT_TRUE(d.Succeeded());
    EXPECT_EQ(d.out, "done\n");

    ChildOptions none = Sh("cat");
    EXPECT_EQ(RunChild(none).out, "");  // /dev/null without feedStdin
}

TEST_F(ChildTest, StreamsToFilesDiscardAndMerge) {
    ChildOptions o = Sh("echo out; echo err >&2");
    o.stdoutMode = ChildStream::kFile;
    o.stdoutPath = dir_ + "/log";
    o.stderrMode = ChildStream::kStdout;
    ASSERT_TRUE(RunChild(o).Succeeded());
    o.appendToFile = true;
    ASSERT_TRUE(RunChild(o).Succeeded());
    EXPECT_EQ(ReadFile(dir_ + "/log"), "out\nerr\nout\nerr\n");

    ChildOptions merged = Sh("echo out; echo err >&2");
    merged.stderrMode = ChildStream::kStdout;
    EXPECT_EQ(RunChild(merged).out, "out\nerr\n");

    ChildOptions discard = Sh("echo out");
    discard.stdoutMode = ChildStream::kDiscard;
    const ChildResult r = RunChild(discard);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.out, "");

    ChildOptions closed = Sh("echo out 2>/dev/null || echo closed >&2");
    closed.stdoutMode = ChildStream::kClosed;
    closed.stderrMode = ChildStream::kCapture;
    EXPECT_EQ(RunChild(closed).err, "closed\n");

    // A link planted at the log name is not followed.
    ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/link").c_str()), 0);
    o.stdoutPath = dir_ + "/link";
    int err = 0;
    EXPECT_EQ(Child::Start(o, &err), nullptr);
    EXPECT_EQ(err, ELOOP);
}

// The child and the grandchild it started both ignore SIGTERM: the time-out
// sends SIGTERM to the group, then SIGKILL after the grace time.
TEST_F(ChildTest, TimeOutEndsAChildIgnoringTermAndItsGroup) {
    const std::string pidFile = dir_ + "/grandchild";
    ChildOptions o = Sh("trap '' TERM; sleep 60 & echo $! > \"$1\"; echo started; wait; wait");
    o.argv.push_back(pidFile);
    o.timeoutMs = 300;
    o.killGraceMs = 300;
    const auto begin = std::chrono::steady_clock::now();
    const ChildResult r = RunChild(o);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.termSignal, SIGKILL);
    EXPECT_EQ(r.Status(), 128 + SIGKILL);
    EXPECT_EQ(r.out, "started\n");
    const pid_t grandchild = std::atoi(ReadFile(pidFile).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ProcessGone(grandchild); }, 10s));
}

// The child ends on SIGTERM but leaves a grandchild that ignores it: the
// grandchild gets SIGKILL when the grace time is over.
TEST_F(ChildTest, TimeOutEndsWhatTheChildLeftInItsGroup) {
    const std::string pidFile = dir_ + "/grandchild";
    ChildOptions o = Sh("(trap '' TERM; exec sleep 60) >/dev/null & echo $! > \"$1\"; wait");
    o.argv.push_back(pidFile);
    o.timeoutMs = 300;
    o.killGraceMs = 300;
    const ChildResult r = RunChild(o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGTERM);
    EXPECT_EQ(r.Status(), 128 + SIGTERM);
    const pid_t grandchild = std::atoi(ReadFile(pidFile).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ProcessGone(grandchild); }, 10s));
}

TEST_F(ChildTest, StopFlagEndsTheChild) {
    std::atomic<bool> stop{false};
    ChildOptions o = Sh("echo ready; exec sleep 60");
    o.stopFlag = &stop;
    o.onStdoutLine = [&](const std::string& line) {
        if (line == "ready") {
            stop = true;
        }
    };
    const ChildResult r = RunChild(o);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGINT);
    EXPECT_EQ(r.out, "ready\n");
}

TEST_F(ChildTest, ExtraTimeOutOfOneWait) {
    auto child = Child::Start(Sh("exec sleep 60"));
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->Running());
    const ChildResult r = child->Wait(100);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGTERM);
    EXPECT_FALSE(child->Running());
    EXPECT_FALSE(child->Signal(SIGTERM));  // reaped: nothing of ours to signal
    EXPECT_EQ(child->Wait().termSignal, SIGTERM);
}

TEST_F(ChildTest, OwnProcessGroupAndDestructorKillsIt) {
    pid_t pid = 0;
    {
        ChildOptions o = Sh("exec sleep 60");
        auto child = Child::Start(o);
        ASSERT_NE(child, nullptr);
        pid = child->Pid();
        EXPECT_EQ(getpgid(pid), pid);
        EXPECT_NE(getpgid(0), pid);
    }
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_EQ(kill(pid, 0) == 0 && !ProcessGone(pid), false);

    ChildOptions same = Sh("exec sleep 60");
    same.newProcessGroup = false;
    auto child = Child::Start(same);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(getpgid(child->Pid()), getpgid(0));
    EXPECT_TRUE(child->Signal(SIGTERM));
    EXPECT_EQ(child->Wait().termSignal, SIGTERM);
}

// Runs body in a process of its own (the stop of all children and the guard hold for
// a whole process); its exit status, -signal when it was killed.
template <typename Body>
int InProcess(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A stop of every child reaches one that runs without a stop flag of its own, waited
// on another thread, at once; after it no child starts.
TEST_F(ChildTest, StopOfAllChildrenEndsTheRunningOnesAndStartsNoMore) {
    const int status = InProcess([] {
        if (!GuardChildren()) {
            return 10;
        }
        std::atomic<bool> ready{false};
        ChildResult r;
        ChildOptions o = Sh("echo ready; exec sleep 60");
        o.onStdoutLine = [&](const std::string& line) { ready = line == "ready"; };
        std::thread waiter([&] { r = RunChild(o); });
        if (!testsupport::WaitUntil([&] { return ready.load(); }, 30s)) {
            return 11;
        }
        const auto stopped = std::chrono::steady_clock::now();
        StopAllChildren();
        waiter.join();
        if (!r.stopped || r.termSignal != SIGINT || std::chrono::steady_clock::now() - stopped > 30s) {
            return 12;
        }
        const ChildResult later = RunChild(Sh("true"));
        return AllChildrenStopped() && !later.started && later.startErrno == ECANCELED ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
}

// A guarded process killed outright: its child and what the child started in its
// group are ended soon after, though nobody of theirs waits for them.
TEST_F(ChildTest, GuardedChildrenEndWithTheProcessHoweverItEnds) {
    const std::string pids = dir_ + "/pids";
    const int status = InProcess([&pids] {
        if (!GuardChildren()) {
            return 10;
        }
        auto child = Child::Start(
            Sh("sleep 60 & echo $$ $! > '" + pids + ".part'; mv '" + pids + ".part' '" + pids + "'; wait"));
        if (child == nullptr || !testsupport::WaitUntil([&] { return !ReadFile(pids).empty(); }, 30s)) {
            return 11;
        }
        raise(SIGKILL);
        return 12;
    });
    ASSERT_EQ(status, -SIGKILL);
    std::istringstream in(ReadFile(pids));
    pid_t child = 0;
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> child >> grandchild) << ReadFile(pids);
    for (pid_t pid : {child, grandchild}) {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return ProcessGone(pid); }, 20s)) << pid;
        if (!ProcessGone(pid)) {
            kill(pid, SIGKILL);
        }
    }
}

// A child whose group leader ended by itself, leaving a member behind (a program
// that starts a daemon and exits): the group stays guarded while it has members, and
// the member is ended with the process killed outright.
TEST_F(ChildTest, AGroupWhoseLeaderEndedStaysGuardedWhileItHasMembers) {
    const std::string pids = dir_ + "/pids";
    const int status = InProcess([&pids] {
        if (!GuardChildren()) {
            return 10;
        }
        const ChildResult r = RunChild(Sh("sleep 300 > /dev/null 2>&1 & echo $!"));
        if (!r.Succeeded()) {
            return 11;
        }
        { std::ofstream(pids + ".part") << r.out; }
        std::rename((pids + ".part").c_str(), pids.c_str());
        // The watchdog reads that the leader ended before it reads this end.
        raise(SIGKILL);
        return 12;
    });
    ASSERT_EQ(status, -SIGKILL);
    pid_t member = 0;
    ASSERT_TRUE(std::istringstream(ReadFile(pids)) >> member) << ReadFile(pids);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ProcessGone(member); }, 20s)) << member;
    if (!ProcessGone(member)) {
        kill(member, SIGKILL);
    }
}

TEST(QuoteForLog, QuotesWhatAShellWouldSplit) {
    EXPECT_EQ(QuoteForLog({"tixbag", "record", "-o", "/tmp/a.bag", "x=1,y:2"}),
              "tixbag record -o /tmp/a.bag x=1,y:2");
    EXPECT_EQ(QuoteForLog({"a b", "", "it's", "$x"}), "'a b' '' 'it'\\''s' '$x'");
}

}  // namespace
}  // namespace base
}  // namespace tix
