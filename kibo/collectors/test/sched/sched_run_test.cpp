/*
 * Drives the sched collector against a temporary directory used as the system root and checks the
 * messages, result files and control values it leaves. The fixture first builds the proc files,
 * then points the process-wide root override at them; tests enter through CheckOption followed by
 * Collect, or through a peer that calls the lite trace step directly. Lite blocks while it waits,
 * so two tests run a second thread that watches the control file and raises the shared stop flag.
 * The last two tests need no tree: they compare the in-process policy and affinity texts with
 * fixed strings and with the output of chrt and taskset for a live thread.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../mem/mem_test_util.h"
#include "kibo/collectors/sched_collector_query.h"
#include "kibo/utils/utils.h"
#include "sched_peer.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/env_scope.h"

namespace kibo {
namespace {

using test::ParseJson;
using test::Slurp;
using test::TempTree;

class SchedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.Write("proc/uptime", "100.00 50.00\n");
        tree_.Write("proc/cpuinfo", "processor\t: 0\n");
        // The control files start out empty, so a thread polling sched_ctrl for 0xf cannot match
        // before the collector itself has written that value.
        for (const char* f : {"sched_ctrl", "sched_record_size", "sched_threshold"}) {
            tree_.Write(std::string("proc/perf/") + f, "");
        }
        // The text is a marker: the lite test replaces it with "traced" during the wait, so the
        // copied file tells whether the copy was made before or after that moment.
        tree_.Write("proc/perf/sched_log", "before\n");
        tree_.Write("proc/perf/sched_table", "table\n");
        tree_.Write("proc/perf/sched_stacks", "stacks\n");
        // Lite puts its copies below the directory given to SetDirs, so raw_data/sched is made
        // under that same out/ path. The Collect tests use a separate run/ directory.
        std::filesystem::create_directories(tree_.Path() + "/out/raw_data/sched");
        tix::platform::SetSysRootForTest(tree_.Path());
        peer_.SetDirs(tree_.Path() + "/out/");
    }
    // The override is global to the process and would outlive the fixture. GoogleTest destroys the
    // fixture's members after TearDown, so the override is cleared while the tree still exists.
    void TearDown() override { tix::platform::SetSysRootForTest(""); }
    // Reads a control file back as the driver would see it. The lite tests use it both for the
    // final checks and for polling from the second thread.
    std::string Perf(const std::string& f) const { return Slurp(tree_.Path() + "/proc/perf/" + f); }

    // Members are built in the order they are declared: peer_ takes collector_ in its initializer,
    // so it has to stay below it.
    TempTree tree_;
    SchedCollector collector_{"SchedCollector"};
    SchedCollectorPeer peer_{collector_};
};

// A stop before the first job: Collect fails at once, without records and without the cost line.
TEST_F(SchedRun, StopBetweenJobs) {
    rapidjson::Document d = ParseJson(R"({"SchedCollector": {"job": ["global", "priority_affinity"],
        "sched": {"is_call_record": false, "duration": 1, "topN": 10, "sorted": "max"},
        "priority_affinity": {"process": [], "thread": []}}})");
    ASSERT_TRUE(collector_.CheckOption(d, "collector"));
    const std::string out = tree_.Path() + "/run/";
    std::filesystem::create_directories(out + "json");
    // The flag is raised before Collect is called, so the first job in the list, global, is the
    // one named in the message. priority_affinity adds no line of its own.
    StopFlag stop{1};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(collector_.Collect(d, out, &stop));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SchedCollector] Failed to process [global] sched info because of stopFlag!\n"
              "[SchedCollector] Failed to process sched info!\n");
    // is_empty throws for a path that does not exist, which is why the test makes the json
    // directory itself. The cost log is checked with exists and needs no directory.
    EXPECT_TRUE(std::filesystem::is_empty(out + "json"));
    EXPECT_FALSE(std::filesystem::exists(out + "env_info/time_cost.log"));
}

// Count 0: no cycle runs, the once-only job still does; with no process found and no
// thread name there is nothing to list, and every reader says its file is missing.
TEST_F(SchedRun, CountZeroRunsOnlyTheOnceJob) {
    rapidjson::Document d =
        ParseJson(R"({"SchedCollector": {"job": ["global", "priority_affinity"], "count": 0,
        "sched": {"is_call_record": false, "duration": 1, "topN": 10, "sorted": "max"},
        "priority_affinity": {"process": [], "thread": []}}})");
    ASSERT_TRUE(collector_.CheckOption(d, "collector"));
    const std::string out = tree_.Path() + "/run/";
    std::filesystem::create_directories(out + "json");
    std::filesystem::create_directories(out + "csv");
    std::filesystem::create_directories(out + "env_info");
    StopFlag stop{0};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(collector_.Collect(d, out, &stop));
    const std::string err = testing::internal::GetCapturedStderr();
    // The test does not create raw_data/sched, so this passes only if Collect made the directory
    // and the skipped global job left nothing in it.
    EXPECT_TRUE(std::filesystem::is_empty(out + "raw_data/sched"));
    // Only the fixed start of the path is searched for; the rest of the file name is left open.
    const std::string missing =
        "[SchedCollector] Cannot find rawData file: " + out + "raw_data/sched/sched_thread_";
    std::size_t twice = 0;
    // The search resumes one character after the last hit; starting again at the hit itself would
    // find it forever.
    for (std::size_t at = err.find(missing); at != std::string::npos; at = err.find(missing, at + 1)) {
        ++twice;
    }
    EXPECT_EQ(twice, 2U) << err;
    EXPECT_NE(err.find("[SchedCollector] Cannot find processPriority rawData file, check your config about "
                       "processPriority.\n"),
              std::string::npos);
    EXPECT_NE(err.find("[SchedCollector] Cannot find processAffinity rawData file, check your config about "
                       "processAffinity.\n"),
              std::string::npos);
    // The specified-thread record is still written, empty; the table holds its title alone.
    std::vector<std::string> records;
    // The record's name has a tail that the test does not know in advance, so the directory is
    // listed instead of opening a fixed path.
    for (const auto& e : std::filesystem::directory_iterator(out + "json")) {
        records.push_back(e.path().filename().string());
    }
    // An ASSERT, because records[0] is read right below and an empty list must end the test here.
    ASSERT_EQ(records.size(), 1U);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same idiom is used for the other prefixes in these tests.
    EXPECT_EQ(records[0].rfind("soc_sched_thread_specified_thread_info_1_", 0), 0U);
    rapidjson::Document r = ParseJson(Slurp(out + "json/" + records[0]));
    EXPECT_TRUE(r["content"].IsArray() && r["content"].Empty());
    EXPECT_EQ(Slurp(out + "csv/soc_sched_thread_info.csv"),
              "ProcessName:PID,ThreadName:SPID,PRI,NI,SchedPolicy,CoreList,\n");
    EXPECT_EQ(Slurp(out + "env_info/time_cost.log").rfind("[SchedCollector] cost time: ", 0), 0U);
}

// The result files are copied after the wait (they cover the traced period), then the
// trace is switched off; an interrupt ends the wait early.
TEST_F(SchedRun, LiteCopiesAfterTheWaitAndSwitchesOff) {
    peer_.Config().liteThresholdMs = 150;
    StopFlag stop{0};
    // The thread uses stop and the fixture by reference and must be joined before either goes
    // away. The checks before the join are EXPECTs: a return from the test with the thread still
    // joinable would end the process.
    std::thread driver([&] {
        // The driver logs while the trace is on; then the run is interrupted.
        for (int i = 0; i < 500 && Perf("sched_ctrl") != "0xf\n"; ++i) {
            // 500 rounds of 10 ms cap the polling at about five seconds. If the trace is never
            // switched on, the thread still goes on to raise the flag and the test cannot hang.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The log is rewritten before the flag is raised. A copy made after the wait must
        // therefore hold the new text, while one made at the start would hold "before".
        tree_.Write("proc/perf/sched_log", "traced\n");
        stop = 1;
    });
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(peer_.Lite(&stop, 1));
    const auto took = std::chrono::steady_clock::now() - start;
    driver.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SchedCollector] Start to collect lite sched raw data!\n"
              "[SchedCollector] Early exit of lite sched raw data collection because of stopFlag!\n"
              "[SchedCollector] Success to exit lite raw data collection!\n");
    // The full wait is at least ten seconds, so finishing in under five shows that the flag cut it
    // short.
    EXPECT_LT(took, std::chrono::seconds(5));
    // Lite was passed 1 and the name carries 2: the argument counts from zero, the file names from
    // one.
    EXPECT_EQ(peer_.LiteLog().rfind("sched_lite_log_2_", 0), 0U);
    EXPECT_EQ(Slurp(tree_.Path() + "/out/raw_data/sched/" + peer_.LiteLog()), "traced\n");
    // The configured 150 is multiplied by 1,000,000 before it is written, which gives 150000000.
    EXPECT_EQ(Perf("sched_threshold"), "150000000\n");
    EXPECT_EQ(Perf("sched_record_size"), "100,1000\n");
    EXPECT_EQ(Perf("sched_ctrl"), "0\n");

    // A result file that cannot be copied still leaves the trace off.
    std::filesystem::remove(tree_.Path() + "/proc/perf/sched_stacks");
    testing::internal::CaptureStderr();
    // stop is still 1 from the first run, so this call does not sit through the wait, and the
    // removed sched_stacks shows up at the copy step.
    EXPECT_FALSE(peer_.Lite(&stop, 0));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[SchedCollector] Fail to copy lite raw data!\n"),
              std::string::npos);
    EXPECT_EQ(Perf("sched_ctrl"), "0\n");

    // Without the driver the trace cannot start.
    std::filesystem::remove_all(tree_.Path() + "/proc/perf");
    testing::internal::CaptureStderr();
    // With the directory gone the control files cannot be written. The exact text checked below
    // has no "Start to collect" line, so the failure comes before the wait.
    EXPECT_FALSE(peer_.Lite(&stop, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SchedCollector] Fail to start collecting lite raw data!\n"
              "[SchedCollector] lite recording failed: the trace driver's control files under " +
                  tree_.Path() + "/proc/perf/ cannot be written\n");
}

// perf refusing the recording, as it does for a user without the rights (its words as
// perf 6.1 prints them with perf_event_paranoid 2): the job says so with perf's reason,
// leaves no empty file and no record, the once-only job still runs, and the collection
// fails without its success lines and its cost line.
TEST_F(SchedRun, ARefusedRecordingFailsTheCollection) {
    // When its second argument is "record" the script creates the file named by the fourth, empty,
    // and then fails. That gives the collector an empty recording to remove, which the
    // raw_data/sched check below relies on.
    tree_.Write(
        "bin/perf",
        "#!/bin/sh\n"
        "[ \"$2\" = record ] && : > \"$4\"\n"
        "echo \"event syntax error: 'sched:sched_switch'\" >&2\n"
        "printf 'Error:\\tNo permissions to read /sys/kernel/tracing/events/sched/sched_switch\\n' >&2\n"
        "printf \"Hint:\\tTry 'sudo mount -o remount,mode=755 /sys/kernel/tracing/'\\n\" >&2\n"
        "exit 129\n");
    // The shell can start the script by name only if it has the execute bit, which owner_all
    // includes.
    std::filesystem::permissions(tree_.Path() + "/bin/perf", std::filesystem::perms::owner_all);
    // The tree's bin directory goes first, so "perf" resolves to the script, while the other
    // programs are still found through the rest of PATH.
    tix::testsupport::EnvScope path("PATH", tree_.Path() + "/bin:" + std::getenv("PATH"));
    rapidjson::Document d = ParseJson(R"({"SchedCollector": {"job": ["global", "priority_affinity"],
        "sched": {"is_call_record": false, "duration": 1, "topN": 10, "sorted": "max"},
        "priority_affinity": {"process": [], "thread": []}}})");
    ASSERT_TRUE(collector_.CheckOption(d, "collector"));
    const std::string out = tree_.Path() + "/run/";
    for (const char* dir : {"json", "csv", "env_info"}) {
        std::filesystem::create_directories(out + dir);
    }
    StopFlag stop{0};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(collector_.Collect(d, out, &stop));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();
    // The script writes three lines to stderr. The reported reason is the text after the "Error:"
    // label, without the syntax error before it or the hint after it, and the exit status 129 is
    // appended.
    EXPECT_NE(err.find("[SchedCollector] Fail to generate global raw data!\n"
                       "[SchedCollector] global recording failed: No permissions to read "
                       "/sys/kernel/tracing/events/sched/sched_switch (status 129)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(printed.find("Success::"), std::string::npos) << printed;
    EXPECT_TRUE(std::filesystem::is_empty(out + "raw_data/sched"));
    // The json directory need not be empty, because the once-only job may write its own record
    // there. What must be missing is a latency record from the refused job.
    for (const auto& e : std::filesystem::directory_iterator(out + "json")) {
        EXPECT_EQ(e.path().filename().string().find("latency"), std::string::npos) << e.path();
    }
    EXPECT_TRUE(std::filesystem::exists(out + "csv/soc_sched_thread_info.csv"));  // the once-only job ran
    EXPECT_FALSE(std::filesystem::exists(out + "env_info/time_cost.log"));
}

// An interrupt in the last second of a ten-second wait still ends it early.
TEST_F(SchedRun, LiteStopInTheLastSecondOfAWait) {
    // This test takes about ten seconds of real time: the flag goes up 9.5 seconds after the trace
    // is seen to be on. A wait that did not look at the flag again during its last second would
    // miss it and print no "Early exit" line.
    StopFlag stop{0};
    std::thread driver([&] {
        for (int i = 0; i < 500 && Perf("sched_ctrl") != "0xf\n"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The wait sleeps at least ten seconds; this lands before its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(9500));
        stop = 1;
    });
    testing::internal::CaptureStderr();
    EXPECT_TRUE(peer_.Lite(&stop, 1));
    driver.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SchedCollector] Start to collect lite sched raw data!\n"
              "[SchedCollector] Early exit of lite sched raw data collection because of stopFlag!\n"
              "[SchedCollector] Success to exit lite raw data collection!\n");
}

// Runs a program and returns what it printed, as the reference for the in-process text. A nonzero
// status is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
std::string ProgramOutput(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(Utils::ExecuteCommandStatus(Command(argv), &out), 0);
    return out;
}

// Runs across the words of the mask, and masks with empty words before and between.
TEST(SchedQuery, CpuListRunsAsTasksetWritesThem) {
    // Two neighbouring CPUs are written with a comma and three or more with a dash. With 64-bit
    // mask words, 63 and 64 lie in different words, so "63,64" and "62-65" check that a run
    // carries over the border; 1023 is the last bit of the mask.
    struct Case {
        std::vector<std::size_t> cpus;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{0}, "0"},
        {{0, 1}, "0,1"},
        {{0, 1, 2}, "0-2"},
        {{0, 2, 4}, "0,2,4"},
        {{63, 64}, "63,64"},
        {{62, 63, 64, 65}, "62-65"},
        {{64}, "64"},
        {{5, 127, 128, 129, 1023}, "5,127-129,1023"},
    };
    constexpr std::size_t kCpus = 1024;
    const std::size_t size = CPU_ALLOC_SIZE(kCpus);
    for (const auto& c : cases) {
        // For 1024 CPUs the size is 128 bytes, or 16 words of 8 bytes plus one spare. A vector of
        // unsigned long also gives the mask its alignment.
        std::vector<unsigned long> buffer(size / sizeof(unsigned long) + 1);
        cpu_set_t* set = reinterpret_cast<cpu_set_t*>(buffer.data());
        // The _S macros take the size in bytes, and it must be the same size that CpuListText
        // receives below.
        CPU_ZERO_S(size, set);
        for (std::size_t cpu : c.cpus) {
            CPU_SET_S(cpu, size, set);
        }
        EXPECT_EQ(CpuListText(set, size, kCpus), c.text);
    }
}

// The in-process texts are the bytes chrt -p and taskset -pc print.
TEST(SchedQuery, SameTextAsThePrograms) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // chrt, taskset and the sched_ calls identify a thread by its kernel id, which std::thread
        // does not offer, so the worker publishes it. Zero means not published yet.
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    const std::string id = std::to_string(tid);
    // Compares both texts with the programs for the thread's present state. The strings are new on
    // each call because the functions append. An ASSERT in here leaves only the lambda, and the
    // test goes on with its next state.
    auto check = [&](const std::string& what) {
        std::string policy;
        std::string cpus;
        ASSERT_TRUE(AppendSchedPolicyText(tid, policy));
        ASSERT_TRUE(AppendAffinityText(tid, cpus));
        EXPECT_EQ(policy, ProgramOutput({"chrt", "-p", id})) << what;
        EXPECT_EQ(cpus, ProgramOutput({"taskset", "-pc", id})) << what;
    };
    check("as started");
    // The priority stays zero for the next two calls, as the kernel refuses any other value for
    // the batch and idle policies.
    struct sched_param param {};
    ASSERT_EQ(sched_setscheduler(tid, SCHED_BATCH, &param), 0);
    check("batch");
    // The reset flag is a bit within the policy number, so the text must separate it from the
    // policy before naming either.
    ASSERT_EQ(sched_setscheduler(tid, SCHED_IDLE | SCHED_RESET_ON_FORK, &param), 0);
    check("idle, reset on fork");
    param.sched_priority = 3;
    // Real-time policies need a privilege or a resource limit that an ordinary user may lack. A
    // refusal therefore skips this state instead of failing the test.
    if (sched_setscheduler(tid, SCHED_FIFO, &param) == 0) {
        check("fifo 3");
    }
    cpu_set_t allowed;
    // The masks below are built from CPUs this thread may use, because the kernel rejects a mask
    // that has none of the permitted ones.
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(static_cast<std::size_t>(c), &allowed)) {
            cpus.push_back(c);
        }
    }
    // One CPU, two, three in a row, and every second one.
    for (std::size_t pick : {1U, 2U, 3U, 0U}) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < cpus.size(); ++i) {
            // pick indexes the list of permitted CPUs, not CPU numbers. With 0 to 7 permitted,
            // pick 3 gives 0, 1, 2 and pick 0 gives 0, 2, 4, 6. If fewer CPUs than pick are
            // permitted, the mask simply holds them all, so it is never empty.
            if (pick == 0 ? i % 2 == 0 : i < pick) {
                CPU_SET(static_cast<std::size_t>(cpus[i]), &set);
            }
        }
        ASSERT_EQ(sched_setaffinity(tid, sizeof set, &set), 0);
        check("cpus " + std::to_string(pick));
    }
    // The worker loops until it sees this, so it must be set before the join.
    done = true;
    worker.join();
    std::string none;
    // The id is above the largest one Linux hands out, so no such thread can exist. Both calls
    // must report failure and leave the string as it was.
    EXPECT_FALSE(AppendAffinityText(999999999, none));
    EXPECT_FALSE(AppendSchedPolicyText(999999999, none));
    EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace kibo
