#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "own_pid_namespace.h"
#include "process.h"
#include "tix/testsupport/emulation.h"

using namespace tix::e2e;

TEST(Harness, RunsAndCaptures) {
    auto r = RunProgram({{"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, {}, {}, ""});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Harness, WaitsForOutputAndKills) {
    auto p = Process::Start({{"/bin/sh", "-c", "echo ready; sleep 30"}, {{"X", "1"}}, {}, ""});
    ASSERT_TRUE(p->WaitForStdout("ready", 5000));
    EXPECT_TRUE(p->Running());
    p->Signal(SIGKILL);
    EXPECT_EQ(p->Wait(5000), -SIGKILL);
}

namespace {

// A sleep with an argument nobody else uses, to be found again in /proc.
constexpr const char* kLeftSleep = "987.654321";

bool LeftSleepRuns() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        if (ReadFile(entry.path().string() + "/cmdline").find(kLeftSleep) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace

// Run by the test below, in a program of its own: what it leaves running
// must die with that program's namespace.
TEST(OwnPidNamespace, DISABLED_LeavesASleeperAndFails) {
    auto sleeper = Process::Start({{"/bin/sleep", kLeftSleep}, {}, {}, ""});
    (void)sleeper.release();
    ASSERT_TRUE(Eventually(LeftSleepRuns, 5000));
    ADD_FAILURE() << "failing on purpose";
}

TEST(OwnPidNamespace, TheProgramSeesOnlyItsOwnProcesses) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    // Pid 1 is this program's own init, the tests run as its child (pid 2;
    // under the emulator a pid may go to the emulator's own start-up).
    EXPECT_EQ(::getppid(), 1);
    if (!tix::testsupport::kEmulated) {
        EXPECT_EQ(::getpid(), 2);
    }
    if (tix::testsupport::kEmulated) {
        // The kernel sees the emulator there; its command line names the program.
        EXPECT_NE(ReadFile("/proc/1/cmdline").find(Self()), std::string::npos);
    } else {
        EXPECT_EQ(std::filesystem::read_symlink("/proc/1/exe"), Self());
    }
    const RunResult child = RunProgram({{"/bin/sh", "-c", "echo $PPID"}, {}, {}, ""});
    EXPECT_EQ(child.out, std::to_string(::getpid()) + "\n");
    // Only init and the tests (an orphan of an earlier test, killed, may
    // still wait for init to reap it).
    const auto processes = [] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            n += name.find_first_not_of("0123456789") == std::string::npos ? 1u : 0u;
        }
        return n;
    };
    EXPECT_TRUE(Eventually([&] { return processes() == 2U; }, 5000)) << processes() << " processes";
}

TEST(OwnPidNamespace, StatusPassesOutAndLeftoversDie) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    const RunResult r = RunProgram({{Self(), "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=OwnPidNamespace.DISABLED_LeavesASleeperAndFails"},
                                    {},
                                    {},
                                    ""});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("failing on purpose"), std::string::npos) << r.out;
    EXPECT_FALSE(LeftSleepRuns());
}
