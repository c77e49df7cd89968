#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kibo/utils/interrupt_marker.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/tool_run.h"
#include "tix/base/child_process.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/text.h"
#include "tix/testsupport/wait.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;
using tix::testsupport::Slurp;

// What the tools printed on standard error on this machine (perf 6.1 and strace 6.1, a
// user without perf or ptrace rights, a target gone), and the reason kibo gives.
TEST(ToolReason, TheToolsOwnWordsAndTheStatus) {
    // Status, standard error, reason.
    struct Case {
        int status;
        std::string err;
        std::string reason;
    } cases[] = {
        {129,
         "event syntax error: 'sched:sched_switch'\n"
         "                     \\___ can't access trace events\n\n"
         "Error:\tNo permissions to read /sys/kernel/tracing/events/sched/sched_switch\n"
         "Hint:\tTry 'sudo mount -o remount,mode=755 /sys/kernel/tracing/'\n",
         "No permissions to read /sys/kernel/tracing/events/sched/sched_switch (status 129)"},
        {255,
         "Error:\nAccess to performance monitoring and observability operations is limited.\n"
         "Consider adjusting /proc/sys/kernel/perf_event_paranoid setting to open\n",
         "Access to performance monitoring and observability operations is limited. (status 255)"},
        {1, "strace: attach: ptrace(PTRACE_SEIZE, 26223): Operation not permitted\n",
         "strace: attach: ptrace(PTRACE_SEIZE, 26223): Operation not permitted (status 1)"},
        {124,
         "strace: Process 3 attached with 2 threads\nstrace: Process 3 detached\n"
         "strace: attach: ptrace(PTRACE_SEIZE, 9): No such process\n",
         "strace: attach: ptrace(PTRACE_SEIZE, 9): No such process (status 124)"},
        {244,
         "Warning:\nPID/TID switch overriding SYSTEM\nCouldn't create thread/CPU maps: No such process\n",
         "Couldn't create thread/CPU maps: No such process (status 244)"},
        {143, "[ perf record: Woken up 1 times to write data ]\n", "status 143"},
        {127, "", "program not found (status 127)"},
    };
    for (const auto& c : cases) {
        CommandResult r;
        r.started = true;
        r.status = c.status;
        r.err = c.err;
        EXPECT_EQ(ToolReason(r), c.reason) << c.err;
    }
    CommandResult none;
    EXPECT_EQ(ToolReason(none), "it could not be started");
}

// The real programs: what they say on standard error is captured for the reason and
// still reaches kibo's standard error, in every program of a pipe.
TEST(RunTool, CapturesAndPassesOnStandardError) {
    Command line{"sh", "-c", "echo first >&2; echo out"};
    line.Pipe({"sh", "-c", "cat; echo 'Error: the second' >&2; exit 3"});
    testing::internal::CaptureStderr();
    const CommandResult r = RunTool(line);
    const std::string passed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "first\nError: the second\n");
    EXPECT_EQ(passed, r.err);
    EXPECT_EQ(ToolReason(r), "the second (status 3)");
    const CommandResult missing = RunTool(Command{"/nonexistent-kibo-dir/kibo-no-such-program"});
    EXPECT_EQ(ToolReason(missing), "program not found (status 127)");
}

// A real child: watched while it runs, ended once it exited; a pid that runs nothing
// is never reported as ended.
TEST(ProcessWatch, TellsOfAProcessThatEnded) {
    tix::base::ChildOptions options;
    options.argv = {"sleep", "60"};
    options.stdoutMode = tix::base::ChildStream::kDiscard;
    std::unique_ptr<tix::base::Child> child = tix::base::Child::Start(options);
    ASSERT_TRUE(child != nullptr);
    const ProcessWatch watch(child->Pid());
    EXPECT_FALSE(watch.Ended());
    child->Signal(SIGTERM);
    (void)child->Wait();
    EXPECT_TRUE(tix::testsupport::WaitUntil([&] { return watch.Ended(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(ProcessWatch(0).Ended());
    EXPECT_FALSE(ProcessWatch(0x3fffffff).Ended());
}

// The marker of a run: one line per report, appended, 0600; read back with or without
// the trailing '/', and a link planted at its name is refused.
TEST(InterruptMarker, WrittenReadAndNamed) {
    tix::testsupport::TempDir dir("kibo-marker");
    const std::string run = dir.Path() + "/";
    fs::create_directories(run + "env_info");
    std::string text;
    EXPECT_FALSE(ReadInterruptMarker(dir.Path(), text));
    EXPECT_FALSE(MarkerNames(run, "MemCollector"));
    testing::internal::CaptureStderr();
    ReportStoppedEarly(run, "MemCollector", "1 of 3 cycles taken");
    ReportStoppedEarly(run, "KiboManager", "collector mode CpuCollector was called after the interrupt");
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string lines =
        "[MemCollector] stopped early: 1 of 3 cycles taken\n"
        "[KiboManager] stopped early: collector mode CpuCollector was called after the interrupt\n";
    EXPECT_EQ(printed, lines);
    ASSERT_TRUE(ReadInterruptMarker(dir.Path(), text));
    EXPECT_EQ(text, lines);
    ASSERT_TRUE(ReadInterruptMarker(run, text));
    EXPECT_EQ(text, lines);
    struct stat st {};
    ASSERT_EQ(lstat(layout::InterruptedLog(run).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_TRUE(MarkerNames(run, "MemCollector"));
    EXPECT_TRUE(MarkerNames(run, "KiboManager"));
    EXPECT_FALSE(MarkerNames(run, "CpuCollector"));  // named inside a line, not its own

    const std::string other = dir.Path() + "/other/";
    fs::create_directories(other + "env_info");
    tix::testsupport::TempDir victimDir("kibo-victim");
    const std::string victim = victimDir.Path() + "/victim";
    { std::ofstream(victim) << "kept\n"; }
    fs::create_symlink(victim, layout::InterruptedLog(other));
    testing::internal::CaptureStderr();
    ReportStoppedEarly(other, "MemCollector", "0 of 3 cycles taken");
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_NE(refused.find("[kibo_utils] Cannot write " + layout::InterruptedLog(other)), std::string::npos)
        << refused;
    EXPECT_EQ(Slurp(victim), "kept\n");
    EXPECT_FALSE(ReadInterruptMarker(other, text));
}

}  // namespace
}  // namespace kibo
