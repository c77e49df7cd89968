// A real kibo run whose collections do not go as asked: perf and strace refused to a
// user without the rights, a recorded process that ends during its recording, and
// Ctrl-C in the middle of a run. Each one must say so, leave no record that reads like
// a real empty result, and end the run with 255. The targets are copies of sleep(1)
// under names of their own, found by name as kibo finds every process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kibo_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;
using Clock = std::chrono::steady_clock;

// The user without rights: nobody, whom the tree is handed over to.
constexpr int kUser = 65534;

std::string Modes(const std::string& parallel, const std::string& collect, const std::string& sections) {
    return R"({"ManagerParam": {"parallelCollectMode": [)" + parallel + R"(], "collectMode": [)" + collect +
           R"(], "analyzeMode": [], "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}}, )" +
           sections + "}";
}

// Whether some process's command line holds "-p" followed by the pid: the perf or strace
// recording it.
bool RecorderRuns(pid_t target) {
    const std::string pid = std::to_string(target);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string cmdline = ReadFile(e.path().string() + "/cmdline");
        if (Has(cmdline, std::string("-p") + '\0' + pid + '\0')) {
            return true;
        }
    }
    return false;
}

// The processes (zombies aside) whose command line names something below the
// directory, with their process groups, leaving out the one given.
std::map<pid_t, pid_t> ProcessesUnder(const std::string& dir, pid_t except) {
    std::map<pid_t, pid_t> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        const std::vector<std::string> stat = StatFields(pid);
        if (pid != except && stat.size() > 2 && stat[0] != "Z" &&
            Has(ReadFile(e.path().string() + "/cmdline"), dir)) {
            found[pid] = static_cast<pid_t>(std::stol(stat[2]));
        }
    }
    return found;
}

// Whether a process (zombies aside) is left in the group.
bool GroupRuns(pid_t group) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::vector<std::string> stat = StatFields(static_cast<pid_t>(std::stol(name)));
        if (stat.size() > 2 && stat[0] != "Z" && stat[2] == std::to_string(group)) {
            return true;
        }
    }
    return false;
}

// The tracer of the process, 0 when none, -1 when its status cannot be read.
long TracerOf(pid_t pid) {
    std::smatch m;
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    return std::regex_search(status, m, std::regex("TracerPid:\\s*(\\d+)")) ? std::stol(m[1].str()) : -1;
}

class KiboOutcome : public ::testing::Test, protected KiboTree {
  protected:
    KiboOutcome() : KiboTree("kibo_outcome", Proc::kLink, "kibo-outcome-e2e") {}

    void SetUp() override {
        for (const char* tool : {"strace", "timeout", "sleep"}) {
            if (Which(tool).empty()) {
                GTEST_SKIP() << tool << " is not installed here";
            }
        }
        fs::create_directories(root_ + "/bin");
    }

    // A sleep(1) named name, for the seconds; running once its name shows.
    std::unique_ptr<Process> StartTarget(const std::string& name, const std::string& seconds) {
        return StartNamed(Which("sleep"), name, {seconds});
    }
    // A copy of the program named name running the arguments.
    std::unique_ptr<Process> StartNamed(const std::string& program, const std::string& name,
                                        const std::vector<std::string>& args) {
        std::unique_ptr<Process> p = tix::e2e::StartUnderName(program, root_ + "/bin", name, args);
        EXPECT_TRUE(tix::e2e::ShowsName(*p, name)) << name;
        return p;
    }

    ProcessOptions KiboOptions(const std::string& config) const { return Options(WriteConfig(config)); }
};

// As a user without perf or ptrace rights (kernel.perf_event_paranoid 2): the parallel
// scheduler recording, the machine-wide hot-function recording and the strace of a
// root process are each refused. Each says so with the tool's own reason, no record
// and no empty recording is left, none is listed as having run, and the run ends 255.
TEST_F(KiboOutcome, RefusedToAUserWithoutRightsEveryJobSaysSoAndTheRunFails) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running kibo as another user needs root";
    }
    const std::string setpriv = Which("setpriv");
    if (setpriv.empty() || Which("perf").empty()) {
        GTEST_SKIP() << "setpriv or perf is not installed here";
    }
    auto asUser = [&](const std::vector<std::string>& argv) {
        ProcessOptions o;
        o.argv = {setpriv, "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                  "--clear-groups", "--"};
        o.argv.insert(o.argv.end(), argv.begin(), argv.end());
        o.env["TIX_SYSROOT"] = root_;
        return o;
    };
    const RunResult perfProbe =
        RunProgram(asUser({Which("perf"), "record", "-a", "-o", "/dev/null", "--", "true"}), 60000);
    if (perfProbe.status == 0) {
        GTEST_SKIP() << "perf records every CPU for uid " << kUser
                     << " here (kernel.perf_event_paranoid below 2)";
    }
    auto target = StartTarget("kbroot", "600");  // a root process
    const std::string pid = std::to_string(target->Pid());
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
        if (!e.is_symlink()) {
            ASSERT_EQ(lchown(e.path().c_str(), kUser, kUser), 0) << e.path();
        }
    }
    ASSERT_EQ(chown(root_.c_str(), kUser, kUser), 0);
    // The user must reach kibo from this clone's path and the tree from TMPDIR.
    const std::string empty = WriteConfig(Modes("", "", "\"note\": 0"), "empty.json");
    ASSERT_EQ(lchown(empty.c_str(), kUser, kUser), 0);
    const RunResult probe = RunProgram(asUser({Bin("kibo"), empty}), 60000);
    if (probe.status != 0) {
        GTEST_SKIP() << "uid " << kUser
                     << " cannot run kibo here (the clone's path or TMPDIR is closed to it): " << probe.out
                     << probe.err;
    }
    fs::remove_all(root_ + "/opt/usr/mnt");

    const std::string config =
        WriteConfig(Modes(R"("SchedCollector")", R"("HotFunCollector", "SysCallCollector")",
                          R"("SchedCollector": {"job": ["global"], "count": 1,
   "sched": {"is_call_record": false, "duration": 1, "topN": 10, "sorted": "max"}},
 "HotFunCollector": {"job": ["global"], "json_output": true, "duration": 1, "top": 10},
 "SysCallCollector": {"process": ["kbroot"], "duration": 1, "saveDetailsToJson": false})"));
    const RunResult r = RunProgram(asUser({Bin("kibo"), config}), 240000);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "Success::")) << r.out;

    // Each line carries the tool's own words, which the tool also printed itself.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.err, m, std::regex("\\[SchedCollector\\] global recording failed: (.+) \\(status \\d+\\)\n")))
        << r.err;
    EXPECT_GE(Count(r.err, m[1].str()), 2U) << r.err;
    ASSERT_TRUE(std::regex_search(
        r.err, m, std::regex("\\[HotFunCollector\\] global recording failed: (.+) \\(status \\d+\\)\n")))
        << r.err;
    EXPECT_TRUE(Has(perfProbe.err, m[1].str())) << m[1].str() << "\n" << perfProbe.err;
    EXPECT_TRUE(Has(r.err, "[SysCallCollector] strace of kbroot (pid: " + pid +
                               ") failed: strace: attach: ptrace(PTRACE_SEIZE, " + pid +
                               "): Operation not permitted (status 1)\n"))
        << r.err;

    const std::string run = RunDir();
    ASSERT_FALSE(run.empty());
    EXPECT_FALSE(fs::exists(run + "env_info/time_cost.log")) << ReadFile(run + "env_info/time_cost.log");
    EXPECT_EQ(Files(run + "json"), std::vector<std::string>{"kibo_collector_start_end_timestamp.data"});
    for (const std::string family : {"sched", "hotFun"}) {
        for (const std::string& name : Files(run + "raw_data/" + family)) {
            EXPECT_GT(fs::file_size(run + "raw_data/" + family + "/" + name), 0U) << name;
        }
    }
    const std::string log = OneFile(run + "raw_data/sys_call", "soc_sys_call_info_kbroot_1_");
    ASSERT_FALSE(log.empty());
    struct stat st {};
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

// A recorded process that ends during its recording: the strace, the hot-function and
// the scheduler recording of it each say that it exited, and how much they covered;
// nothing of it is recorded as a real result, and the run ends 255.
TEST_F(KiboOutcome, ATargetThatExitsDuringItsRecordingIsToldOf) {
    struct Case {
        const char* collector;
        std::vector<std::string> probe;  // the tool doing what the collector asks of it, here
        std::string section;
        std::string line;  // the failure line, up to "after"
        const char* record;
        const char* name;
        std::vector<std::string> target;  // the program and its arguments
    } cases[] = {
        // One that makes calls: what it left is a real part of a trace, never recorded as the whole.
        {"SysCallCollector",
         {Which("strace"), "-o", "/dev/null", "true"},
         R"("SysCallCollector": {"process": ["kbcalls"], "duration": 60, "saveDetailsToJson": false})",
         "\\[SysCallCollector\\] strace of kbcalls \\(pid: PID\\) failed: ",
         "soc_sys_call_info",
         "kbcalls",
         {Which("sh"), "-c", "while :; do echo x > /dev/null; done"}},
        {"HotFunCollector",
         {Which("perf"), "record", "-g", "-o", root_ + "/probe.data", "--", "true"},
         R"("HotFunCollector": {"job": ["process"], "process": ["kbgone"], "json_output": true,
             "duration": 60, "top": 10})",
         "\\[HotFunCollector\\] process kbgone recording failed: ",
         "soc_hot_function",
         "kbgone",
         {Which("sleep"), "600"}},
        {"SchedCollector",
         {Which("perf"), "sched", "record", "-o", root_ + "/probe.data", "--", "true"},
         R"("SchedCollector": {"job": ["process"], "count": 1,
             "sched": {"is_call_record": false, "duration": 60, "topN": 10, "sorted": "max",
                       "process": ["kbgone"]}})",
         "\\[SchedCollector\\] process kbgone \\(pid PID\\) recording failed: ",
         "soc_sched",
         "kbgone",
         {Which("sleep"), "600"}},
    };
    std::string skipped;
    for (const auto& c : cases) {
        const RunResult probe = RunProgram({c.probe, {}, {}, ""}, 60000);
        if (probe.status != 0) {
            skipped += std::string(c.collector) + ": " + c.probe[0] + " " + c.probe[1] +
                       " is not permitted here: " + probe.err + "\n";
            continue;
        }
        fs::remove_all(root_ + "/opt/usr/mnt");
        auto target =
            StartNamed(c.target[0], c.name, std::vector<std::string>(c.target.begin() + 1, c.target.end()));
        const std::string pid = std::to_string(target->Pid());
        const auto start = Clock::now();
        auto kibo = Process::Start(KiboOptions(Modes("", std::string("\"") + c.collector + "\"", c.section)));
        ASSERT_TRUE(Eventually([&] { return RecorderRuns(target->Pid()); }, 60000))
            << c.collector << "\n"
            << kibo->Stdout() << kibo->Stderr();
        if (std::string(c.collector) == "SysCallCollector") {
            ASSERT_TRUE(Eventually([&] { return TracerOf(target->Pid()) > 0; }, 60000)) << kibo->Stderr();
        }
        target->Signal(SIGTERM);
        ASSERT_EQ(target->Wait(10000), -SIGTERM);
        const int status = kibo->Wait(120000);
        kibo->Drain();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(status, 255) << c.collector << "\n" << kibo->Stdout() << kibo->Stderr();
        std::smatch m;
        const std::string line = std::regex_replace(c.line, std::regex("PID"), pid);
        const std::string err = kibo->Stderr();
        ASSERT_TRUE(std::regex_search(
            err, m,
            std::regex(line + "the process exited during its recording, after ([0-9.]+) s of 60 s(; .+)?\n")))
            << c.collector << "\n"
            << err;
        // What it covered is what really happened: less than the whole run took,
        // give or take the rounding of its one decimal.
        EXPECT_LE(std::stod(m[1].str()), took + 0.05) << c.collector;
        const std::string run = RunDir();
        for (const std::string& name : Files(run + "json")) {
            EXPECT_EQ(name.find(c.record), std::string::npos) << c.collector << ": " << name;
        }
        EXPECT_FALSE(Has(kibo->Stdout(), "Organize info for process")) << kibo->Stdout();
        EXPECT_FALSE(Has(ReadFile(run + "env_info/time_cost.log"), std::string("[") + c.collector + "]"));
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// Ctrl-C while the first of three collectors traces: the strace ends early and says
// what it covered, the two collectors called after the interrupt say they wrote
// nothing, none is listed as having run, no program or temporary file is left, the
// tree carries the marker, and the run ends 255. An analyzer and a comparator that
// read the tree later tell of it.
TEST_F(KiboOutcome, CtrlCMarksTheRunAndItsReadersTellOfIt) {
    auto target = StartTarget("kbtraced", "600");
    auto kibo =
        Process::Start(KiboOptions(Modes("", R"("SysCallCollector", "CpuCollector", "MemCollector")",
                                         R"("SysCallCollector": {"process": ["kbtraced"], "duration": 60,
     "saveDetailsToJson": false},
 "CpuCollector": {"job": ["global"], "interval": 1.0, "count": 60, "process": [], "thread_collector": false,
     "json_output": true},
 "MemCollector": {"job": ["system_mem"], "count": 60, "interval": 1, "process": []})")));
    ASSERT_TRUE(Eventually([&] { return TracerOf(target->Pid()) > 0; }, 60000)) << kibo->Stderr();
    const auto sent = Clock::now();
    kibo->Signal(SIGINT);
    EXPECT_EQ(kibo->Wait(120000), 255) << kibo->Stdout() << kibo->Stderr();
    kibo->Drain();
    const double took = std::chrono::duration<double>(Clock::now() - sent).count();
    std::printf("kibo ended %.3f s after SIGINT\n", took);
    const std::string err = kibo->Stderr();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        err, m,
        std::regex("\\[SysCallCollector\\] stopped early: traced ([0-9.]+) s of 60 s \\(kbtraced\\)\n")))
        << err;
    EXPECT_LT(std::stod(m[1].str()), 60.0);
    EXPECT_TRUE(std::regex_search(
        err,
        std::regex(
            "\\[CpuCollector\\] stopped early: sampled [0-9.]+ s of 60\\.0 s, no log or record written\n")))
        << err;
    EXPECT_TRUE(Has(err, "[MemCollector] stopped early: 0 of 60 cycles taken\n")) << err;

    const std::string run = RunDir();
    ASSERT_FALSE(run.empty());
    EXPECT_FALSE(fs::exists(run + "env_info/time_cost.log")) << ReadFile(run + "env_info/time_cost.log");
    const std::string marker = run + "env_info/kibo_interrupted.log";
    const std::vector<std::string> lines = Lines(ReadFile(marker));
    ASSERT_EQ(lines.size(), 4U) << ReadFile(marker);
    EXPECT_EQ(lines[0].rfind("[SysCallCollector] stopped early: traced ", 0), 0U);
    EXPECT_EQ(lines[1].rfind("[CpuCollector] stopped early: sampled ", 0), 0U);
    EXPECT_EQ(lines[2], "[MemCollector] stopped early: 0 of 60 cycles taken");
    EXPECT_EQ(lines[3],
              "[KiboManager] stopped early: the run was interrupted (SIGINT) during the collector phase");
    struct stat st {};
    ASSERT_EQ(lstat(marker.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    // Nothing left behind: no recorder of the target, no temporary file.
    EXPECT_TRUE(
        Eventually([&] { return !RecorderRuns(target->Pid()) && TracerOf(target->Pid()) == 0; }, 10000));
    for (const auto& e : fs::recursive_directory_iterator(run)) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(Has(name, ".tmp") || Has(name, ".active")) << e.path();
    }

    // The interrupted tree read by an analyzer (as history data) and by a comparator,
    // each in a run of its own (a failing analyzer stops the phases after it).
    const std::string dir = run.substr(0, run.size() - 1);
    const std::string told = "reads the data of an interrupted run: " + marker + "\n" + ReadFile(marker);
    struct Reader {
        std::string analyze, compare, line;
    } readers[] = {
        {R"("MemAnalyzer")", "", "[KiboManager] analyzers mode MemAnalyzer " + told},
        {"", R"("MemComparator")", "[KiboManager] comparator mode MemComparator " + told},
    };
    for (const auto& reader : readers) {
        const RunResult r = RunProgram(
            KiboOptions(
                R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [], "analyzeMode": [)" +
                reader.analyze + R"(], "optimizeMode": [], "historyDataPath": ")" + dir +
                R"(", "compareMode": {"comparatorName": [)" + reader.compare +
                R"(], "versionMap": {"cut": ")" + dir +
                R"("}}}, "MemComparator": {"job": ["system_mem"], "process": []},)"
                R"( "MemAnalyzer": {"job": ["system_mem"], "peak_trought_threshold": 0.1, "system_field": "used",)"
                R"( "process_field": "PSS", "process": []}})"),
            120000);
        EXPECT_TRUE(Has(r.err, reader.line)) << r.err;
    }
}

// The bytes of the files below the directory.
std::uintmax_t TreeBytes(const std::string& dir) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        if (e.is_regular_file(ec)) {
            bytes += e.file_size(ec);
        }
    }
    return bytes;
}

// A run with a recording (perf sched, parallel) and a trace (strace) ended by a
// termination, a hangup, two Ctrl-Cs or SIGKILL: soon no program of the run is left,
// nothing more is written into its tree and the target is no longer traced. The first
// Ctrl-C lets the recording run on. The signals kibo can handle end the run with 255
// and the marker, which names the signal.
TEST_F(KiboOutcome, HoweverTheRunEndsNoToolOutlivesItAndNoTargetStaysTraced) {
    const std::string perfProblem = tix::e2e::MachineWidePerfProblem();
    if (!perfProblem.empty()) {
        GTEST_SKIP() << perfProblem;
    }
    struct Case {
        std::vector<int> signals;
        const char* name;  // nullptr: a signal kibo cannot handle
    } cases[] = {
        {{SIGTERM}, "SIGTERM"},
        {{SIGHUP}, "SIGHUP"},
        {{SIGINT, SIGINT}, "SIGINT"},
        {{SIGKILL}, nullptr},
    };
    const std::string config = Modes(R"("SchedCollector", "SysCallCollector")", "",
                                     R"("SchedCollector": {"job": ["global"], "count": 1,
   "sched": {"is_call_record": false, "duration": 60, "topN": 10, "sorted": "max"}},
 "SysCallCollector": {"process": ["kbsig"], "duration": 60, "saveDetailsToJson": false})");
    const std::string trees = root_ + "/opt/usr/mnt/";
    for (const auto& c : cases) {
        const std::string label = c.name != nullptr ? c.name : "SIGKILL";
        fs::remove_all(trees);
        auto target = StartTarget("kbsig", "600");
        auto kibo = Process::Start(KiboOptions(config));
        // Both at work: perf writing into the tree, strace attached to the target.
        std::map<pid_t, pid_t> perf;
        ASSERT_TRUE(Eventually(
            [&] {
                perf = ProcessesUnder(trees, target->Pid());
                return !perf.empty() && TracerOf(target->Pid()) > 0;
            },
            60000))
            << label << "\n"
            << kibo->Stderr();
        std::set<pid_t> groups;
        for (const auto& p : perf) {
            groups.insert(p.second);
        }
        groups.insert(getpgid(static_cast<pid_t>(TracerOf(target->Pid()))));
        const auto sent = Clock::now();
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(
                    kibo->WaitForStdout("[KiboManager] Wait until the execution is complete.", 60000));
                std::this_thread::sleep_for(std::chrono::seconds(1));
                EXPECT_FALSE(ProcessesUnder(trees, target->Pid()).empty()) << "the recording did not run on";
            }
            kibo->Signal(c.signals[i]);
        }
        const int status = kibo->Wait(120000);
        const double took = std::chrono::duration<double>(Clock::now() - sent).count();
        EXPECT_EQ(status, c.name != nullptr ? 255 : -SIGKILL) << label << "\n" << kibo->Stderr();
        EXPECT_LT(took, 30.0) << label;  // of a recording and a trace of 60 s
        EXPECT_TRUE(Eventually(
            [&] {
                for (pid_t group : groups) {
                    if (GroupRuns(group)) {
                        return false;
                    }
                }
                return ProcessesUnder(trees, target->Pid()).empty();
            },
            10000))
            << label;
        EXPECT_TRUE(Eventually([&] { return TracerOf(target->Pid()) == 0; }, 10000)) << label;
        const std::string run = RunDir();
        EXPECT_FALSE(run.empty()) << label;
        const std::uintmax_t bytes = TreeBytes(run);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(TreeBytes(run), bytes) << label << ": the tree still grows";
        for (pid_t group : groups) {
            if (GroupRuns(group)) {
                kill(-group, SIGKILL);  // what this test found left, so that the next case starts clean
            }
        }
        target->Signal(SIGKILL);
        target->Wait(10000);
        kibo->Drain();
        if (c.name != nullptr) {
            const std::vector<std::string> marker = Lines(ReadFile(run + "env_info/kibo_interrupted.log"));
            ASSERT_FALSE(marker.empty()) << label;
            EXPECT_EQ(marker.back(), std::string("[KiboManager] stopped early: the run was interrupted (") +
                                         c.name + ") during the collector phase");
        }
    }
}

// A process that computes without a system call, traced for its duration: an empty,
// true result (its name with no rows in the record), not a failed trace.
TEST_F(KiboOutcome, ATracedProcessThatMakesNoCallIsAnEmptyResult) {
    auto target = StartNamed(Which("sh"), "kbbusy", {"-c", "while :; do :; done"});
    const RunResult r = RunProgram(KiboOptions(Modes("", R"("SysCallCollector")", R"("SysCallCollector":
        {"process": ["kbbusy"], "duration": 2, "saveDetailsToJson": false})")),
                                   120000);
    target->Signal(SIGKILL);
    target->Wait(10000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, "failed")) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\\[SysCallCollector\\] strace of kbbusy \\(pid: " + std::to_string(target->Pid()) +
                          "\\) saw no system call in [0-9.]+ s\n")))
        << r.out;
    const std::string run = RunDir();
    const std::string record = OneFile(run + "json", "soc_sys_call_info_1_");
    ASSERT_FALSE(record.empty()) << r.out;
    EXPECT_TRUE(Has(ReadFile(record), R"("content":{"kbbusy":[]})")) << ReadFile(record);
}

}  // namespace
