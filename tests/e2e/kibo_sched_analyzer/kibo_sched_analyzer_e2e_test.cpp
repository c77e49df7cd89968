// The kibo program with the scheduling analyzer: on a history tree of hand-made perf
// sched listings, with a stand-in perf first on PATH that prints the canned
// per-process latency table and event script of each trace; and right after the
// scheduling collector recorded the system, core 0 and a busy process of ours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo_tree.h"
#include "tix/testsupport/emulation.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// Global, core and process files get different 17-digit stamps, so an output named or dated with
// the stamp of another target would not be found under its expected name.
const std::string kG = "20261217040000111";
const std::string kC = "20261217040002222";
const std::string kP = "20261217040004333";
// The value under this key is not fixed by the tests. They check that it has 14 characters, and
// the expected JSON fragments stop just before it.
const char kBoot[] = "systemStartUpTime";

// The sections name the targets to look for, so the collector's section is needed even though the
// history runs collect nothing. The threshold is filled in as text, which keeps the spelling: "5"
// and "1.0" must reach the program as written.
const char kSections[] =
    R"("SchedCollector": {"job": ["global", "core", "process"], "sched": {"is_call_record": false,
     "duration": 2, "topN": 5, "sorted": "max", "coreID": [0], "process": ["busy"]}},
   "SchedAnalyzer": {"job": ["global", "core", "process"], "runTimeThreshold": %THRESHOLD%})";

// perf stand-in: "perf sched <latency|script> -i <trace> ..." prints <trace>.<latency|script>.
const char kPerfStub[] =
    "#!/bin/sh\n"
    "echo \"$*\" >> \"$KIBO_TEST_PERF_CALLS\"\n"
    "exec cat \"$4.$2\"\n";

// rapidjson asserts when GetString is called on another type. Returning a marker text instead
// turns a wrong type into an ordinary failed comparison that shows the marker.
std::string Str(const rapidjson::Value& v) {
    return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string("<not a string>");
}

// A `perf sched latency` task line as perf 6.1 prints it (seven columns).
std::string LatencyLine(const std::string& task, const std::string& maxDelay, const std::string& maxStart) {
    std::string padded = "  " + task;
    // Pads the task cell to 24 characters but never cuts it: resize alone would shorten a longer
    // name, so the larger of the two lengths is taken. "  kworker/0:1:36" has 16 characters and
    // gets 8 blanks.
    padded.resize(std::max<std::size_t>(padded.size(), 24), ' ');
    return padded + "|      1.000 ms |        2 | avg:    0.100 ms | max:    " + maxDelay +
           " ms | max start:   " + maxStart + " s | max end:   " + maxStart + " s\n";
}

// The heading and tail surround the task lines, so a parser has to tell rows from rules, titles
// and the TOTAL line. The heading is also used alone, as a listing without tasks.
const char kLatencyHead[] =
    "\n -----------------------------------------------------------------------------\n"
    "  Task                  |   Runtime ms  | Switches | Avg delay ms    | Max delay ms    | Max delay "
    "start  "
    "         | Max delay end          |\n"
    " -----------------------------------------------------------------------------\n";
const char kLatencyTail[] =
    " -----------------------------------------------------------------\n"
    "  TOTAL:                |     21.251 ms |        4 |\n"
    " ---------------------------------------------------\n";
const char kTimehistHead[] =
    "           time    cpu  task name                       wait time  sch delay   run time\n"
    "                        [tid/pid]                          (msec)     (msec)     (msec)\n"
    "--------------- ------  ------------------------------  ---------  ---------  ---------\n";

std::string TimehistRow(const std::string& time, const std::string& cpu, const std::string& task,
                        const std::string& delay, const std::string& run) {
    // The task text carries the ids: "busy[500]" for a main thread, "busy[501/500]" for thread 501
    // of process 500. The wait column is always 0.010, which the expected waitTime and
    // maximumDelayAt values rely on.
    std::string padded = task;
    padded.resize(std::max<std::size_t>(padded.size(), 30), ' ');
    return "     " + time + " [" + cpu + "]  " + padded + "      0.010      " + delay + "      " + run +
           " \n";
}

// Both the global and the process trace use this script. Its times are chosen around the long runs
// at 100.300000 and 100.400000: the first two lines reach the former on CPU 001, and all four
// reach the latter. Each line also has "000" in its time, which matters for the excerpt of CPU
// 000.
const std::string kScript =
    "            busy   500 [001]   100.299000: sched:sched_wakeup: comm=busy pid=500\n"
    "            busy   500 [001]   100.300000: sched:sched_switch: prev_comm=busy prev_pid=500\n"
    "         kworker    36 [002]   100.390000: sched:sched_switch: prev_comm=kworker/0:1 prev_pid=36\n"
    "            busy   501 [000]   100.400000: sched:sched_switch: prev_comm=busy prev_pid=501\n";

class KiboSchedAnalyzerE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboSchedAnalyzerE2E() : KiboTree("kibo_sched_analyzer", Proc::kLink, "kibo-sched-analyzer-e2e") {}

    void SetUp() override {
        fs::create_directories(root_ + "/bin");
        WriteFile(root_ + "/bin/perf", kPerfStub);
        // The file is written as plain text, and a PATH lookup passes over files that may not be
        // executed, so without this the real perf, or none, would be used.
        fs::permissions(root_ + "/bin/perf", fs::perms::owner_all);
        // The trailing slash is part of the value: the helpers below and the expected messages
        // append names to it directly.
        tree_ = root_ + "/opt/usr/hist/";
        fs::create_directories(tree_ + "raw_data/sched");
        fs::create_directories(tree_ + "json");
        fs::create_directories(tree_ + "env_info");
    }

    // Builds a configuration that analyses without collecting: collectMode is empty and
    // historyDataPath points at the prepared tree. The threshold is passed as JSON text rather
    // than as a number, so a test can choose between an integer and a fraction.
    RunResult Run(const std::string& threshold) {
        std::string sections = kSections;
        // 11 is the length of "%THRESHOLD%". The replacement is made in a copy, so the placeholder
        // is still there for the next run of the same test.
        sections.replace(sections.find("%THRESHOLD%"), 11, threshold);
        const std::string config =
            R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [], "analyzeMode": ["SchedAnalyzer"],
 "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}, "historyDataPath": ")" +
            tree_ + "\"}, " + sections + "}";
        ProcessOptions o = Options(WriteConfig(config));
        const char* pathEnv = std::getenv("PATH");
        o.env["PATH"] = root_ + "/bin:" + (pathEnv != nullptr ? pathEnv : "/usr/bin:/bin");
        o.env["KIBO_TEST_PERF_CALLS"] = root_ + "/perf_calls.log";
        return tix::e2e::RunProgram(o, 120000);
    }

    void Raw(const std::string& name, const std::string& text) {
        WriteFile(tree_ + "raw_data/sched/" + name, text);
    }
    std::string Ana(const std::string& name) const { return ReadFile(tree_ + "raw_data/schedAna/" + name); }
    std::string Json(const std::string& name) const { return ReadFile(tree_ + "json/" + name); }
    bool AnaExists(const std::string& name) const { return fs::exists(tree_ + "raw_data/schedAna/" + name); }

    // What the collector leaves for global, core 0 and the process busy (pid 500),
    // with the canned outputs of the stand-in perf beside each trace.
    void CollectorTree() {
        const std::string global = "sched_global_record_1_" + kG + ".perf";
        Raw(global, "trace");
        // This listing has both threads of busy merged as "busy:(2)", while the per-process table
        // below has 500 and 501 apart. The idle line has the largest delay of all, 9.000 ms, so
        // leaving it in would change both the order and the averages.
        Raw("sched_global_latency_max_1_" + kG + ".log",
            kLatencyHead + LatencyLine("busy:(2)", "3.000", "100.300000") +
                LatencyLine("kworker/0:1:36", "2.000", "100.100000") +
                LatencyLine("<idle>:0", "9.000", "100.0") +
                LatencyLine("sleep:19985", "1.000", "100.200000") + kLatencyTail);
        // bash:77 stands in this table but not in the listing above, so it must not turn up among
        // the top tasks.
        Raw(global + ".latency", kLatencyHead + LatencyLine("busy:500", "3.000", "100.300000") +
                                     LatencyLine("kworker/0:1:36", "2.000", "100.100000") +
                                     LatencyLine("busy:501", "1.500", "100.250000") +
                                     LatencyLine("sleep:19985", "1.000", "100.200000") +
                                     LatencyLine("bash:77", "0.100", "100.050000") + kLatencyTail);
        Raw(global + ".script", kScript);
        // The idle row has the longest run, 9.000 ms, and would come first if it were kept. Of the
        // others, 4.500 and 2.500 are above the threshold of 1.0 and 0.800 is below it, so two
        // excerpts are due.
        Raw("sched_global_timehist_1_" + kG + ".log",
            kTimehistHead + TimehistRow("100.100000", "0002", "kworker/0:1[36]", "0.500", "0.200") +
                TimehistRow("100.200000", "0001", "sleep[19985]", "0.100", "0.300") +
                TimehistRow("100.300000", "0001", "busy[500]", "2.000", "4.500") +
                TimehistRow("100.400000", "0000", "busy[501/500]", "1.000", "2.500") +
                TimehistRow("100.500000", "0000", "<idle>", "0.000", "9.000") +
                TimehistRow("100.600000", "0001", "busy[500]", "0.100", "0.800"));

        // Core 0 has a single task whose run of 0.200 ms stays under the threshold. No script file
        // is provided for this trace, as no excerpt should be asked for.
        const std::string core = "sched_core_0_record_1_" + kC + ".perf";
        Raw(core, "trace");
        Raw("sched_core_0_latency_max_1_" + kC + ".log",
            kLatencyHead + LatencyLine("kworker/0:1:36", "2.000", "100.100000") + kLatencyTail);
        Raw(core + ".latency",
            kLatencyHead + LatencyLine("kworker/0:1:36", "2.000", "100.100000") + kLatencyTail);
        Raw("sched_core_0_timehist_1_" + kC + ".log",
            kTimehistHead + TimehistRow("100.100000", "0000", "kworker/0:1[36]", "0.500", "0.200"));

        const std::string process = "sched_process_busy_500_record_1_" + kP + ".perf";
        Raw(process, "trace");
        Raw(process + ".script", kScript);
        // The process listing has a heading and no tasks, and its trace has no .latency file. The
        // delays expected for the process therefore have to come from the timehist rows.
        Raw("sched_process_busy_500_latency_max_1_" + kP + ".log", kLatencyHead);
        // busy[500] appears twice, which leads to the "Duplicate tid" message and to a log of two
        // lines.
        Raw("sched_process_busy_500_timehist_1_" + kP + ".log",
            kTimehistHead + TimehistRow("100.300000", "0001", "busy[500]", "2.000", "4.500") +
                TimehistRow("100.400000", "0000", "busy[501/500]", "1.000", "2.500") +
                TimehistRow("100.600000", "0001", "busy[500]", "0.100", "0.800"));
    }

    std::string tree_;
};

// Runs the analyzer twice over the same prepared history. The first run is checked target by
// target against values that follow from the listings, and the second has to leave the same record
// and per-task file behind.
TEST_F(KiboSchedAnalyzerE2E, AnalysesGlobalCoreAndProcessListingsOfAHistoryTree) {
    CollectorTree();
    RunResult r = Run("1.0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out,
                    "[KiboManager] analyzers mode SchedAnalyzer start ...\n"
                    "[SchedCollector] Collecting SchedCollector raw data!\n"
                    "[SchedAnalyzer] Success:: SchedAnalyzer has analyzed raw data!\n"))
        << r.out;
    EXPECT_FALSE(Has(r.err, "failed!")) << r.err;
    EXPECT_FALSE(Has(r.err, "Error occurs")) << r.err;
    // The per-process table is made once per trace; the script is streamed once per
    // excerpt (two rows above the threshold in the global and in the process listing).
    const std::string globalScript =
        "sched script -i " + tree_ + "raw_data/sched/sched_global_record_1_" + kG + ".perf\n";
    const std::string processScript =
        "sched script -i " + tree_ + "raw_data/sched/sched_process_busy_500_record_1_" + kP + ".perf\n";
    EXPECT_EQ(ReadFile(root_ + "/perf_calls.log"),
              "sched latency -i " + tree_ + "raw_data/sched/sched_global_record_1_" + kG + ".perf --pids\n" +
                  globalScript + globalScript + "sched latency -i " + tree_ +
                  "raw_data/sched/sched_core_0_record_1_" + kC + ".perf --pids\n" + processScript +
                  processScript);

    // Global latency: the top tasks by the time of their maximum delay, idle left out.
    const auto latency = Lines(Json("soc_schedAna_global_latency_ana_1_" + kG + ".data"));
    ASSERT_EQ(latency.size(), 1U);
    rapidjson::Document doc;
    doc.Parse(latency[0].c_str());
    ASSERT_TRUE(doc.IsObject()) << latency[0];
    // The target's figures are taken over the maximum delays of its tasks: (3.000 + 2.000 + 1.000)
    // / 3 = 2.000000 ms. The average column could not give this, as it is 0.100 in each line.
    EXPECT_TRUE(
        Has(latency[0], R"({"eventId":"222210060","happenTime":")" + kG +
                            R"(","objectId":"soc_sched_ana","content":[{"target":"topN_process",)"
                            R"("avgDelay":"2.000000 ms","maxDelay":"3.000000 ms","systemStartUpTime":")"))
        << latency[0];
    const auto& content = doc["content"];
    // One entry for the top tasks together, followed by one for each of the three tasks.
    ASSERT_EQ(content.Size(), 4U);
    const auto& top = content[0]["sortedList"];
    ASSERT_EQ(top.Size(), 3U);
    // The order is by time, 100.1, 100.2, 100.3. By size of delay, busy would come first instead
    // of last.
    EXPECT_EQ(Str(top[0]["task"]), "kworker/0:1:36");
    EXPECT_EQ(Str(top[1]["task"]), "sleep:19985");
    EXPECT_EQ(Str(top[2]["task"]), "busy:(2)");
    EXPECT_EQ(Str(top[2]["maximumDelay"]), "3.000 ms");
    EXPECT_EQ(Str(top[2]["maximumDelayAt"]), "100.300000 s");
    EXPECT_EQ(Str(top[2]["averageDelay"]), "0.100 ms");
    EXPECT_EQ(Str(content[3]["target"]), "busy:(2)");
    // The merged task is resolved into its threads: (3.000 + 1.500) / 2 = 2.250000 ms. Thread 501
    // precedes 500 in the list because its maximum came at 100.25, before 100.30.
    EXPECT_EQ(Str(content[3]["avgDelay"]), "2.250000 ms");
    ASSERT_EQ(content[3]["sortedList"].Size(), 2U);
    EXPECT_EQ(Str(content[3]["sortedList"][0]["task"]), "busy:501");
    EXPECT_EQ(Str(content[3]["sortedList"][1]["task"]), "busy:500");
    EXPECT_EQ(Str(content[3][kBoot]).size(), 14U);

    // Per-task files and per-thread logs and records of the global target.
    EXPECT_EQ(
        Ana("schedAna_global_latency_analyzer_busy:[2]_" + kG + ".log"),
        LatencyLine("busy:500", "3.000", "100.300000") + LatencyLine("busy:501", "1.500", "100.250000"));
    // A slash cannot stand in a file name, so "kworker/0:1:36" is filed as "kworker_0:1:36", while
    // the line inside keeps the slash. In the same way the brackets of "busy:(2)" become square in
    // the name above.
    EXPECT_EQ(Ana("schedAna_global_latency_analyzer_kworker_0:1:36_" + kG + ".log"),
              LatencyLine("kworker/0:1:36", "2.000", "100.100000"));
    // The thread is matched by the first number in the brackets: "busy[501/500]" belongs to 501
    // and must not be counted under 500, whose log has the other two rows.
    EXPECT_EQ(Ana("schedAna_global_timehist_process_tid_busy:501_" + kG + ".log"),
              TimehistRow("100.400000", "0000", "busy[501/500]", "1.000", "2.500"));
    EXPECT_EQ(Lines(Ana("schedAna_global_timehist_process_tid_busy:500_" + kG + ".log")).size(), 2U);
    const auto thread =
        Lines(Json("soc_schedAna_global_timehist_process_tid_kworker_0:1:36_" + kG + ".data"));
    // The record is one line of JSON. The CPU stays the text "0002" with its leading zeros, and
    // the units are added to the values of the listing.
    ASSERT_EQ(thread.size(), 1U);
    EXPECT_TRUE(
        Has(thread[0], R"({"eventId":"222200002","happenTime":")" + kG +
                           R"(","objectId":"soc_sched_target_process_ana","content":[{"task":)"
                           R"("kworker/0:1[36]","time":"100.100000 s","cpu":"0002","waitTime":"0.010 ms",)"
                           R"("schedDelay":"0.500 ms","runTime":"0.200 ms","systemStartUpTime":")"))
        << thread[0];

    // Global timehist: five longest runs without the idle row; two above 1.0 ms get excerpts.
    rapidjson::Document timehist;
    timehist.Parse(Json("soc_schedAna_global_timehist_ana_1_" + kG + ".data").c_str());
    ASSERT_TRUE(timehist.IsObject());
    EXPECT_EQ(Str(timehist["objectId"]), "soc_sched_global_timehist_ana");
    // topN is 5 and five rows are left once idle is gone. By run time they are 4.500, 2.500,
    // 0.800, 0.300 and 0.200, so kworker comes last although it is the earliest in time.
    ASSERT_EQ(timehist["content"].Size(), 5U);
    EXPECT_EQ(Str(timehist["content"][0]["task"]), "busy[500]");
    EXPECT_EQ(Str(timehist["content"][1]["task"]), "busy[501/500]");
    EXPECT_EQ(Str(timehist["content"][4]["task"]), "kworker/0:1[36]");
    // The CPU "0001" of the listing appears as 001 in the file name, matching the "[001]" of the
    // script. The expected text is the script's first two lines: "kworker" first occurs in the
    // third, and taking off 9 drops the blanks that pad it.
    EXPECT_EQ(Ana("soc_schedAna_global_timehist_script_grep_100.300000_grep_001_1_" + kG + ".log"),
              kScript.substr(0, kScript.find("kworker") - 9));
    // The CPU text keeps grep's meaning: every line up to the time that holds "000".
    EXPECT_EQ(Ana("soc_schedAna_global_timehist_script_grep_100.400000_grep_000_1_" + kG + ".log"), kScript);
    // This run lasted 0.800 ms, below the threshold of 1.0, so it is listed in the record but gets
    // no excerpt.
    EXPECT_FALSE(AnaExists("soc_schedAna_global_timehist_script_grep_100.600000_grep_001_1_" + kG + ".log"));

    // Core 0.
    const auto core = Lines(Json("soc_schedAna_core_latency_ana_core0_1_" + kC + ".data"));
    ASSERT_EQ(core.size(), 1U);
    EXPECT_TRUE(Has(core[0], R"("happenTime":")" + kC + "\"")) << core[0];
    // The fragment opens the content with the task of core 0, in the spelling of the timehist
    // listing with its slash.
    EXPECT_TRUE(Has(Json("soc_schedAna_core_timehist_ana_core0_1_" + kC + ".data"),
                    R"("objectId":"soc_sched_core_timehist_ana","content":[{"task":"kworker/0:1[36]")"));
    EXPECT_TRUE(AnaExists("schedAna_core0_latency_analyzer_kworker_0:1:36_" + kC + ".log"));
    EXPECT_TRUE(Has(Json("soc_schedAna_core0_timehist_process_tid_kworker_0:1:36_" + kC + ".data"),
                    R"("happenTime":")" + kC + "\""));

    // The process busy, found by its trace under pid 500 although nothing runs under that name.
    const std::string kind = "process_busy_500";
    rapidjson::Document delay;
    delay.Parse(Json("soc_schedAna_process_latency_info_" + kind + "_1_" + kP + ".data").c_str());
    ASSERT_TRUE(delay.IsObject());
    // One entry for each timehist row of the process, so busy[500] is counted twice here.
    ASSERT_EQ(delay["content"].Size(), 3U);
    EXPECT_EQ(Str(delay["content"][0]["Task"]), "busy[500]");
    // The expected moment is the row's time plus its wait column: 100.300000 s + 0.010 ms =
    // 100.300010 s.
    EXPECT_EQ(Str(delay["content"][0]["maximumDelayAt"]), "100.300010 s");
    EXPECT_TRUE(Has(Json("soc_schedAna_process_timehist_ana_" + kind + "_1_" + kP + ".data"),
                    R"("objectId":"soc_sched_process_timehist_ana","content":[{"task":"busy[500]")"));
    // Process files use the listing's own spelling, "busy[500]", where the global ones have
    // "busy:500". The slash of "busy[501/500]" becomes an underscore.
    EXPECT_EQ(Lines(Ana("schedAna_" + kind + "_timehist_process_tid_busy[500]_" + kP + ".log")).size(), 2U);
    EXPECT_EQ(Lines(Ana("schedAna_" + kind + "_timehist_process_tid_busy[501_500]_" + kP + ".log")).size(),
              1U);
    // The second row of thread 500 finds its log already made and is skipped with this message.
    // The log still has both rows, as the line count above shows, because they are gathered on the
    // first encounter.
    EXPECT_TRUE(Has(r.err, "[SchedAnalyzer] : Duplicate tid: schedAna_" + kind +
                               "_timehist_process_tid_busy[500]_" + kP + ".log, skipping this tid in " +
                               kind + "\n"))
        << r.err;
    EXPECT_TRUE(Has(Json("soc_schedAna_" + kind + "_timehist_process_tid_busy[500]_" + kP + ".data"),
                    R"("happenTime":")" + kP + "\""));
    EXPECT_TRUE(AnaExists("soc_schedAna_process_timehist_script_grep_100.300000_grep_001_" + kind + "_1_" +
                          kP + ".log"));
    // No file with this prefix may be left among the results once the run is over.
    for (const auto& entry : fs::directory_iterator(tree_ + "raw_data/schedAna")) {
        EXPECT_NE(entry.path().filename().string().rfind(".sched_script_", 0), 0U) << entry.path();
    }
    EXPECT_TRUE(Has(ReadFile(tree_ + "env_info/time_cost.log"), "[SchedAnalyzer] cost time: "));

    // A second run replaces what the first wrote: the same record and per-task files.
    const std::string record = Json("soc_schedAna_global_latency_ana_1_" + kG + ".data");
    const std::string perTask = Ana("schedAna_global_latency_analyzer_busy:[2]_" + kG + ".log");
    // Had the second run appended, the record would have two lines. Comparing the whole text also
    // covers the start-up time, which must come out the same in both runs.
    ASSERT_EQ(Lines(record).size(), 1U);
    ASSERT_EQ(Run("1.0").status, 0);
    EXPECT_EQ(Json("soc_schedAna_global_latency_ana_1_" + kG + ".data"), record);
    EXPECT_EQ(Ana("schedAna_global_latency_analyzer_busy:[2]_" + kG + ".log"), perTask);
}

// CollectorTree is not called, so the history has its directories but no listings. The first run
// is stopped by its settings; the second has valid settings and fails for want of files.
TEST_F(KiboSchedAnalyzerE2E, RefusedSettingsAndMissingListingsFailTheAnalyzer) {
    // 5 is a valid number, but the setting must be written with a fraction, so the integer is
    // refused where "1.0" is accepted.
    RunResult integer = Run("5");
    // Refused with the other sections, before any analysis.
    EXPECT_TRUE(
        Has(integer.err,
            "[SchedAnalyzer] SchedAnalyzer runTimeThreshold param should be exist and be float!\n"
            "[SchedAnalyzer] parameter SchedAnalyzer.runTimeThreshold: expected a number written with a "
            "fraction, such as 1.0, found 5\n"
            "[SchedAnalyzer] Failed to check and set SchedAnalyzer job param!\n"
            "[SchedAnalyzer] Failed to parse sched config!\n"
            "[KiboManager] Options check for analyzer mode SchedAnalyzer failed!\n"
            "[KiboManager] Some illegal config settings found, failed to start !\n"))
        << integer.err;

    // No listing at all: every target says which file it misses, and the run fails.
    RunResult empty = Run("1.0");
    EXPECT_TRUE(Has(empty.err,
                    "[SchedAnalyzer] Cannot find collector latency rawData file: " + tree_ +
                        "raw_data/sched/sched_global_latency_max_1_YYYYMMDDHHMMSSMS.log, check your config.\n"
                        "[SchedAnalyzer] Failed to get and sort global latency raw data!\n"
                        "[SchedAnalyzer] Failed to analyze global latency raw data!\n"))
        << empty.err;
    // Core 0 and the process are still tried after global has failed, so one run reports what each
    // target lacks.
    EXPECT_TRUE(Has(empty.err, "[SchedAnalyzer] Failed to analyze core0 latency raw data!\n")) << empty.err;
    EXPECT_TRUE(Has(empty.err, "[SchedAnalyzer] Cannot find collector record file of process busy in "))
        << empty.err;
    EXPECT_TRUE(Has(empty.err, "[KiboManager] analyzers mode SchedAnalyzer failed!\n")) << empty.err;
    EXPECT_TRUE(Has(empty.out, "[SchedAnalyzer] Success:: SchedAnalyzer has analyzed raw data!\n"))
        << empty.out;
    // One message for each target, global, core 0 and process, and no repeats.
    EXPECT_EQ(Count(empty.err, "Cannot find collector"), 3U) << empty.err;
}

// Collects and analyses in a single run with the real perf, so the names must fit together without
// prepared files. Recorded figures vary, and the checks are therefore about which files exist, how
// they are named and how their parts relate, not about exact delays.
TEST(KiboSchedAnalyzerLiveE2E, AnalysesWhatTheCollectorRecordedOfABusyProcess) {
    if (tix::e2e::Which("perf").empty() || geteuid() != 0) {
        GTEST_SKIP() << "perf sched record needs perf and root";
    }
    if (tix::testsupport::kEmulated) {
        GTEST_SKIP() << tix::testsupport::kNotFoundByName << " (kibo_sched_busy)";
    }
    const tix::e2e::KiboTree tree("kibo_sched_live", tix::e2e::KiboTree::Proc::kLink,
                                  "kibo-sched-analyzer-live");
    auto busy = Process::Start({{tix::e2e::Bin("kibo_sched_busy")}, {}, {}, ""});
    ASSERT_TRUE(busy);
    // The process has to be running before kibo starts, since the collector looks it up by name.
    // Its pid is needed too, as it is part of the names of the process files.
    ASSERT_TRUE(busy->WaitForStdout("ready\n", 10000));
    const std::string pid = std::to_string(busy->Pid());

    const std::string config =
        R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": ["SchedCollector"],
 "analyzeMode": ["SchedAnalyzer"], "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}},
 "SchedCollector": {"job": ["global", "core", "process"], "sched": {"is_call_record": false, "duration": 2,
   "topN": 5, "sorted": "max", "coreID": [0], "process": ["kibo_sched_busy"]}},
 "SchedAnalyzer": {"job": ["global", "core", "process"], "runTimeThreshold": 1.0}})";
    const RunResult r = tree.Run(config, 240000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "[SchedAnalyzer] Success:: SchedAnalyzer has analyzed raw data!\n")) << r.out;
    EXPECT_FALSE(Has(r.err, "SchedAnalyzer failed!")) << r.err;
    EXPECT_FALSE(Has(r.err, "Failed to analyze")) << r.err;
    const std::string run = tree.RunDir();
    ASSERT_FALSE(run.empty());
    const std::string json = run + "json/";
    const std::string ana = run + "raw_data/schedAna/";
    const std::string kind = "process_kibo_sched_busy_" + pid;

    // One record of each kind, named with the stamps of the collector's files.
    const auto global = FilesWith(run + "raw_data/sched/", "sched_global_record_1_");
    ASSERT_EQ(global.size(), 1U);
    // "sched_global_record_1_" has 22 characters, and the next 17 are the stamp. The analyzer must
    // reuse it in its own file names.
    const std::string g = global[0].substr(22, 17);
    const auto latency = Lines(ReadFile(json + "soc_schedAna_global_latency_ana_1_" + g + ".data"));
    ASSERT_EQ(latency.size(), 1U);
    rapidjson::Document doc;
    doc.Parse(latency[0].c_str());
    ASSERT_TRUE(doc.IsObject()) << latency[0];
    ASSERT_GE(doc["content"].Size(), 2U) << latency[0];
    EXPECT_EQ(Str(doc["content"][0]["target"]), "topN_process");
    // Holds for whatever was recorded: one entry for the top tasks together and one for each task
    // in its list. Three tasks give four entries, as in the history test.
    EXPECT_EQ(doc["content"].Size(), doc["content"][0]["sortedList"].Size() + 1) << latency[0];
    EXPECT_EQ(FilesWith(json, "soc_schedAna_core_latency_ana_core0_1_").size(), 1U);
    EXPECT_EQ(FilesWith(json, "soc_schedAna_global_timehist_ana_1_" + g).size(), 1U);
    EXPECT_EQ(FilesWith(json, "soc_schedAna_core_timehist_ana_core0_1_").size(), 1U);
    const auto processRecord = FilesWith(json, "soc_schedAna_process_timehist_ana_" + kind + "_1_");
    ASSERT_EQ(processRecord.size(), 1U);
    const auto delay = FilesWith(json, "soc_schedAna_process_latency_info_" + kind + "_1_");
    ASSERT_EQ(delay.size(), 1U);
    rapidjson::Document delays;
    delays.Parse(ReadFile(json + delay[0]).c_str());
    ASSERT_TRUE(delays.IsObject());
    ASSERT_GE(delays["content"].Size(), 1U);
    // The bracket shows the "name[id]" form of the timehist rows, as opposed to the "name:id" form
    // of the latency listing.
    EXPECT_TRUE(Has(Str(delays["content"][0]["Task"]), "[")) << Str(delays["content"][0]["Task"]);

    // Per-task files and per-thread logs, and excerpts of the spinner's long runs.
    EXPECT_FALSE(FilesWith(ana, "schedAna_global_latency_analyzer_").empty());
    EXPECT_FALSE(FilesWith(ana, "schedAna_global_timehist_process_tid_").empty());
    EXPECT_FALSE(FilesWith(ana, "schedAna_core0_latency_analyzer_").empty());
    EXPECT_FALSE(FilesWith(ana, "schedAna_" + kind + "_timehist_process_tid_").empty());
    EXPECT_FALSE(FilesWith(json, "soc_schedAna_" + kind + "_timehist_process_tid_").empty());
    const auto excerpts = FilesWith(ana, "soc_schedAna_process_timehist_script_grep_");
    // An excerpt is written when a run lasts longer than 1.0 ms, so this depends on the busy
    // process holding its CPU that long at least once in the 2 seconds recorded.
    ASSERT_FALSE(excerpts.empty());
    // Script lines name their events with this prefix, as in "sched:sched_switch", so finding it
    // shows that real events were copied and not just an empty file made.
    EXPECT_TRUE(Has(ReadFile(ana + excerpts[0]), "sched:")) << excerpts[0];
    EXPECT_TRUE(FilesWith(ana, ".sched_script_").empty());
}

}  // namespace
