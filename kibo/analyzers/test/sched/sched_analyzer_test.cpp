/*
 * Exercises SchedAnalyzer from its settings to the JSON records it writes, for the most part in a
 * temporary output tree with hand-written trace names and listings and a shell script in place of
 * perf. A test puts its input under raw_data/sched, lets InitOutputFile take the time stamps from
 * the file names, runs an analysis step and reads back the logs, the records and the captured
 * console text. Traces must therefore exist before the analyzer is initialised. Timehist and delay
 * records are read after CommitOutput, while per-thread records are read straight after the call
 * that makes them.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/analyzers/sched_analyzer.h"
#include "kibo/test_files.h"
#include "kibo/utils/utils.h"
#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/text.h"

namespace {

namespace fs = std::filesystem;
using kibo::SchedAnalyzer;
using Row = SchedAnalyzer::Row;
using Rows = SchedAnalyzer::Rows;

// Seventeen digits, the same length as the stamps in the other trace names here. It goes into the
// input names and is expected back in the names of logs and records and in happenTime.
const char kStamp[] = "20261217041500123";

bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    // Moves on by one character after a hit, so overlapping hits count as well: "aa" is found
    // twice in "aaa".
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++n;
    }
    return n;
}

using kibo::test_files::Read;
using kibo::test_files::Write;
using tix::testsupport::Lines;

// Parse errors are not reported here: malformed text yields a document that is no object, and
// rapidjson asserts on a member lookup in such a value. Parse copies the strings into the
// document, so the result may outlive text.
rapidjson::Document Json(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}

// A `perf sched latency` task line of perf 6.1 (seven columns).
std::string LatencyLine(const std::string& task, const std::string& maxDelay, const std::string& maxStart) {
    std::string padded = "  " + task;
    // Pads the task column to 24 characters; without the max, resize would cut a longer task name
    // short.
    padded.resize(std::max<std::size_t>(padded.size(), 24), ' ');
    // Run time, switches and average delay are constants and the end time repeats the start, so
    // lines differ just by task, maximum delay and the time of that delay.
    return padded + "|      1.000 ms |        2 | avg:    0.100 ms | max: " + maxDelay +
           " ms | max start: " + maxStart + " s | max end: " + maxStart + " s";
}

// Begins with an empty line and ends with the rule under the titles, so task lines can follow
// directly. It is an array rather than a pointer, which lets a test cut it off again with
// sizeof(kLatencyHead) - 1.
const char kLatencyHead[] =
    "\n -------------------------------------------------------------------\n"
    "  Task                  |   Runtime ms  | Switches | Avg delay ms    | Max delay ms    | Max delay "
    "start   "
    "        | Max delay end          |\n"
    " -------------------------------------------------------------------\n";
// The TOTAL line separates its columns with | just as a task line does, yet no expected task list
// contains it: it must not be read as a task.
const char kLatencyTail[] =
    " -----------------------------------------------------------------\n"
    "  TOTAL:                |     21.251 ms |        4 |\n"
    " ---------------------------------------------------\n";

// The cpu is passed without brackets, which are added here, while the task brings its own:
// worker[101], or java[4120/100] in the tid/pid form of the heading.
std::string TimehistRow(const std::string& time, const std::string& cpu, const std::string& task,
                        const std::string& wait, const std::string& delay, const std::string& run) {
    return "    " + time + " [" + cpu + "]  " + task + "   " + wait + "   " + delay + "   " + run + " ";
}

// Three lines, none of which may become a row: a listing of just this text is expected to give a
// record with empty content.
const char kTimehistHead[] =
    "           time    cpu  task name                       wait time  sch delay   run time\n"
    "                        [tid/pid]                          (msec)     (msec)     (msec)\n"
    "--------------- ------  ------------------------------  ---------  ---------  ---------\n";

// perf stand-in: "perf sched <latency|script> -i <trace> ..." prints <trace>.<latency|script>
// and notes each call.
const char kPerfStub[] =
    "#!/bin/sh\n"
    "echo \"$*\" >> \"$KIBO_TEST_PERF_CALLS\"\n"
    "[ -f /dev/stdout ] && echo \"stdout is a file\" >> \"$KIBO_TEST_PERF_CALLS\"\n"
    "exec cat \"$4.$2\"\n";

// Gives each test a fresh output tree and puts the perf script first on PATH, so that code which
// starts "perf" by name gets canned output and leaves a trace of the call in perf_calls.log.
class SchedAnalyzerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        out_ = dir_.Path() + "/";
        fs::create_directories(out_ + "raw_data/sched");
        fs::create_directories(out_ + "json");
        fs::create_directories(out_ + "env_info");
        fs::create_directories(out_ + "bin");
        // For "sched latency -i T --pids" the script sees latency as $2 and T as $4 and prints
        // T.latency, a file the test has to place beside its trace. Because of exec the exit
        // status is that of cat, so the call fails if the canned file does not exist.
        Write(out_ + "bin/perf", kPerfStub);
        // The script is started through PATH, which needs the execute bit.
        fs::permissions(out_ + "bin/perf", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The script's directory comes first so that it wins over an installed perf. The rest of
        // PATH has to stay, since the script itself needs cat.
        env_.Set("PATH", out_ + "bin:" + (path != nullptr ? path : "/usr/bin:/bin"));
        // The script appends one line per call to this file, and another one if its standard
        // output is a regular file. Comparing the whole log thus also shows whether perf output
        // was redirected into a file instead of being streamed.
        env_.Set("KIBO_TEST_PERF_CALLS", out_ + "perf_calls.log");
    }

    std::string Raw(const std::string& name) const { return out_ + "raw_data/sched/" + name; }
    // SetUp does not create raw_data/schedAna; the analyzer has to make it before it writes its
    // logs there.
    std::string Ana(const std::string& name) const { return out_ + "raw_data/schedAna/" + name; }
    std::string JsonFile(const std::string& name) const { return out_ + "json/" + name; }
    std::string PerfCalls() const { return Read(out_ + "perf_calls.log"); }

    // Stamps from the trace files present; boot time fixed.
    void Init(SchedAnalyzer& a, std::uint32_t topN) {
        // Call this after the traces have been written, as the stamps are taken here. A failed
        // ASSERT returns from this helper alone, and the calling test carries on.
        ASSERT_TRUE(a.InitOutputFile(out_));
        // A fixed value lets tests compare whole records, which repeat it in their rows as
        // systemStartUpTime.
        a.SetSystemStartUpTime("20261217010203");
        a.MutableJobConfig().topN = topN;
    }

    // PATH, set through env_, points into this directory. Members are destroyed in reverse order,
    // so dir_ is declared first and outlives env_.
    tix::testsupport::TempDir dir_{"kibo-sched-analyzer"};
    tix::testsupport::EnvScope env_;
    // Ends with a slash, so paths are built by plain concatenation; the analyzer gets it in the
    // same form.
    std::string out_;
};

// Each refusal gives its line, then the line of the setting it is about.
TEST(SchedAnalyzerSettings, TableOfSections) {
    struct Case {
        std::string config;
        bool ok;
        std::string err;
        // Jobs expected to be enabled afterwards, in the order core, global, process in which the
        // loop below asks for them, not in the order of the config.
        std::vector<std::string> jobs;
    };
    const std::string param = "[SchedAnalyzer] parameter SchedAnalyzer";
    const std::string missing = "[SchedAnalyzer] SchedAnalyzer job param not exist!\n" + param;
    // Stops before what was found, so a row adds either "found 5" or "but it is missing".
    const std::string notFloat =
        "[SchedAnalyzer] SchedAnalyzer runTimeThreshold param should be exist and be float!\n" + param +
        ".runTimeThreshold: expected a number written with a fraction, such as 1.0, ";
    const std::string name = "[SchedAnalyzer] Invalid SchedAnalyzer job name:";
    // The refused name goes between name and choice, and once more in quotes at the end. The index
    // is fixed at job[0], so a row using this text must have the bad name as its first element.
    const std::string choice = ", it should be global, core or process!\n" + param +
                               ".job[0]: expected one of \"global\", \"core\", \"process\", found ";
    // Two points are easy to miss. The threshold depends on how the number is written: 5 is parsed
    // as an integer and refused, while 5.0 and 5e0 are parsed as doubles and accepted. Elements of
    // job are taken in order, so ["global", 1] fails at job[1] but leaves global enabled, whereas
    // a name listed twice is no error.
    const std::vector<Case> cases{
        {R"({})", false, missing + ": expected an object, but it is missing\n", {}},
        {R"({"SchedAnalyzer": 3})", false, missing + ": expected an object, found 3\n", {}},
        {R"({"SchedAnalyzer": {"runTimeThreshold": 1.0}})",
         false,
         missing + ".job: expected an array, but it is missing\n",
         {}},
        {R"({"SchedAnalyzer": {"job": [], "runTimeThreshold": 5}})", false, notFloat + "found 5\n", {}},
        {R"({"SchedAnalyzer": {"job": []}})", false, notFloat + "but it is missing\n", {}},
        {R"({"SchedAnalyzer": {"job": [], "runTimeThreshold": 5.0}})", true, "", {}},
        {R"({"SchedAnalyzer": {"job": ["core", "global", "core"], "runTimeThreshold": 5e0}})",
         true,
         "",
         {"core", "global"}},
        {R"({"SchedAnalyzer": {"job": "global", "runTimeThreshold": 1.0}})",
         false,
         "[SchedAnalyzer] Invalid SchedAnalyzer job type, it should be an array!\n" + param +
             ".job: expected an array, found \"global\"\n",
         {}},
        {R"({"SchedAnalyzer": {"job": ["global", 1], "runTimeThreshold": 1.0}})",
         false,
         "[SchedAnalyzer] Invalid SchedAnalyzer job element, it should be a string!\n" + param +
             ".job[1]: expected a string, found 1\n",
         {"global"}},
        {R"({"SchedAnalyzer": {"job": ["lite"], "runTimeThreshold": 1.0}})",
         false,
         name + "lite" + choice + "\"lite\"\n",
         {}},
        {R"({"SchedAnalyzer": {"job": ["priority_affinity"], "runTimeThreshold": 1.0}})",
         false,
         name + "priority_affinity" + choice + "\"priority_affinity\"\n",
         {}},
        {R"({"SchedAnalyzer": {"job": ["GLOBAL"], "runTimeThreshold": 1.0}})",
         false,
         name + "GLOBAL" + choice + "\"GLOBAL\"\n",
         {}},
    };
    for (const auto& c : cases) {
        SchedAnalyzer a("SchedAnalyzer");
        // Switched on beforehand to show that old jobs are dropped: process is expected in no row,
        // not even where the config is refused.
        a.MutableJobConfig().jobs["process"] = true;
        const rapidjson::Document doc = Json(c.config);
        testing::internal::CaptureStderr();
        EXPECT_EQ(a.CheckAndSetJobParam(doc), c.ok) << c.config;
        // Compares the complete text, so a single surplus message fails the row.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.config;
        std::vector<std::string> on;
        for (const char* job : {"core", "global", "process"}) {
            if (a.JobConfig().Enabled(job)) {
                on.push_back(job);
            }
        }
        EXPECT_EQ(on, c.jobs) << c.config;
    }
    SchedAnalyzer a("SchedAnalyzer");
    ASSERT_TRUE(a.CheckAndSetJobParam(Json(R"({"SchedAnalyzer": {"job": [], "runTimeThreshold": 2.5}})")));
    EXPECT_DOUBLE_EQ(a.RunTimeThreshold(), 2.5);
}

// Covers the two ways in which Analyze runs no job. An empty list counts as success and still logs
// its time cost; a stop flag that is already set makes the call fail before the core job does any
// work.
TEST_F(SchedAnalyzerTest, EmptyJobListRunsNothingAndAStopFlagRefusesTheFirstJob) {
    const rapidjson::Document none = Json(R"({"SchedAnalyzer": {"job": [], "runTimeThreshold": 1.0}})");
    SchedAnalyzer a("SchedAnalyzer");
    testing::internal::CaptureStdout();
    // A null stop flag is accepted and means that nothing can interrupt the run.
    EXPECT_TRUE(a.Analyze(none, out_, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[SchedCollector] Collecting SchedCollector raw data!\n"
              "[SchedAnalyzer] Success:: SchedAnalyzer has analyzed raw data!\n");
    EXPECT_TRUE(Has(Read(out_ + "env_info/time_cost.log"), "[SchedAnalyzer] cost time: "));

    const rapidjson::Document core = Json(R"({"SchedAnalyzer": {"job": ["core"], "runTimeThreshold": 1.0}})");
    // Set before Analyze is called, so the outcome does not depend on timing.
    kibo::StopFlag stop{1};
    SchedAnalyzer b("SchedAnalyzer");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(b.Analyze(core, out_, &stop));
    const std::string err = testing::internal::GetCapturedStderr();
    // Looks for the two lines as one fragment: they must follow each other directly, but other
    // messages may come before or after them.
    EXPECT_TRUE(Has(err,
                    "[SchedAnalyzer] Failed to process [core] sched analyzer because of stopFlag!\n"
                    "[SchedAnalyzer] Failed to process sched analyzer!\n"))
        << err;
}

// The start-up time of the collection comes from the collector's latency records, so a
// run analysed after a reboot keeps its own; without one the current value stays.
TEST_F(SchedAnalyzerTest, StartUpTimeIsTheOneTheCollectorRecorded) {
    // An unfinished JSON object that ends inside the value of systemStartUpTime; a case appends
    // its stamp and the closing brackets. The raw string needs the delimiter j because the text
    // contains )" after a:(1, which would end a plain one.
    const std::string row = R"j({"Task":"a:(1)","runtime":"1 ms","systemStartUpTime":")j";
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> records;  // file name, first line
        const char* expected;                                      // "" for the current value
    };
    // In "core only" the first content element has no start-up time, and the value of the second
    // is used. "malformed" pairs a date of another shape with a file that is cut-off JSON, and
    // neither may stop the analysis. The last case has a well-formed stamp but a file name of the
    // analyzer's own output, so the name decides before the content does.
    const std::vector<Case> cases{
        {"global",
         {{"soc_sched_global_latency_info_1_20261201080000000.data",
           R"({"eventId":"1","content":[)" + row + R"(20261201075959"}]})"}},
         "20261201075959"},
        {"core only",
         {{"soc_sched_core_latency_info_core3_1_20261201080000000.data",
           R"({"content":[{"Task":"x"},)" + row + R"(20261130230000"}]})"}},
         "20261130230000"},
        {"none", {}, ""},
        {"malformed",
         {{"soc_sched_global_latency_info_1_20261201080000000.data",
           R"({"content":[)" + row + R"(2026-12-01"}]})"},
          {"soc_sched_global_latency_info_2_20261201080000000.data", "{"}},
         ""},
        {"not a latency record",
         {{"soc_schedAna_global_timehist_ana_1_20261201080000000.data",
           R"({"content":[)" + row + R"(20200101000000"}]})"}},
         ""},
    };
    const rapidjson::Document none = Json(R"({"SchedAnalyzer": {"job": [], "runTimeThreshold": 1.0}})");
    for (const Case& c : cases) {
        // Records of the previous case would otherwise supply a start-up time to the cases that
        // expect none.
        fs::remove_all(out_ + "json");
        fs::create_directories(out_ + "json");
        for (const auto& record : c.records) {
            Write(JsonFile(record.first), record.second + "\n");
        }
        std::string current;
        // Read from the same utility just before the run, as the expected value wherever no record
        // supplies one.
        ASSERT_TRUE(kibo::Utils::GetSystemStartUpTime(current));
        SchedAnalyzer a("SchedAnalyzer");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(a.Analyze(none, out_, nullptr)) << c.label;
        // Ends the capture and drops the text, which keeps the progress messages out of the test
        // output.
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.SystemStartUpTime(), *c.expected != '\0' ? c.expected : current) << c.label;
        // The message must appear exactly when nothing usable was recorded, so an empty expected
        // decides both the value and the message.
        EXPECT_EQ(Has(err, "[SchedAnalyzer] No start-up time recorded by the collector in "),
                  *c.expected == '\0')
            << c.label << "\n"
            << err;
    }
}

TEST_F(SchedAnalyzerTest, StampWalkTakesEachClassFromItsOwnTraceNames) {
    for (const char* name :
         {"sched_process_priority_20260000000000001.log", "sched_global_latency_max_1_2.log",
          "sched_process_core_daemon_12_record_1_20260000000000003.perf",
          "sched_core_3_record_1_20260000000000004.perf", "sched_global_record_1_20260000000000005.perf",
          "sched_global_record_1_20260000000000006.perf"}) {
        // The files are empty, so the stamps can come from nowhere but the names. The name with
        // core_daemon must count as a process trace although it contains "core", and the two .log
        // names must not supply a stamp.
        Write(Raw(name), "");
    }
    // The first global trace in listing order wins.
    std::string firstGlobal;
    // The order of a directory listing is unspecified, so the expected stamp is worked out from
    // the same directory instead of being fixed as the one ending in 5 or in 6.
    for (const auto& entry : fs::directory_iterator(out_ + "raw_data/sched")) {
        const std::string name = entry.path().filename().string();
        if (firstGlobal.empty() && name.rfind("sched_global_record_1_", 0) == 0) {
            // The prefix sched_global_record_1_ has 22 characters and the stamp after it 17, which
            // leaves out ".perf".
            firstGlobal = name.substr(22, 17);
        }
    }
    // The collector's section names two processes; only core_daemon was recorded,
    // under pid 12, and neither runs now.
    const rapidjson::Document doc = Json(
        R"({"SchedCollector": {"job": ["process"], "sched": {"is_call_record": false, "duration": 1, "topN": 4,
            "sorted": "avg", "process": ["core_daemon", "kibo_no_such_proc"]}},
            "SchedAnalyzer": {"job": ["process"], "runTimeThreshold": 1.0}})");
    SchedAnalyzer a("SchedAnalyzer");
    testing::internal::CaptureStderr();
    // Takes topN, sorted and the process names from the SchedCollector section, which is why that
    // section is part of the config although just the analyzer runs.
    ASSERT_TRUE(a.ParseConfig(doc));
    ASSERT_TRUE(a.InitOutputFile(out_));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.GlobalTimeStamp(), firstGlobal);
    EXPECT_EQ(a.CoreTimeStamp(), "20260000000000004");
    EXPECT_EQ(a.ProcessTimeStamp(), "20260000000000003");
    EXPECT_EQ(a.JobConfig().topN, 4U);
    EXPECT_EQ(a.JobConfig().sorted, "avg");
    // The name without a record is dropped from the list and 12 is read from the file name, so
    // names and pids stay parallel.
    EXPECT_EQ(a.JobConfig().processNames, std::vector<std::string>{"core_daemon"});
    EXPECT_EQ(a.JobConfig().processPids, std::vector<std::int32_t>{12});
    EXPECT_TRUE(
        Has(err, "[SchedAnalyzer] Cannot find collector record file of process kibo_no_such_proc in "))
        << err;
    // A single missing process marks the input as incomplete, although both calls above succeeded.
    EXPECT_TRUE(a.InputMissing());

    // Stray entries beside the record files, wherever the directory lists them, are
    // passed over.
    fs::create_directories(out_ + "raw_data/sched/sub");
    // The target is never created, so following this link fails; since its name is not that of a
    // record, that must not matter.
    fs::create_symlink(out_ + "nowhere", out_ + "raw_data/sched/notes");
    SchedAnalyzer b("SchedAnalyzer");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(b.InitOutputFile(out_));
    EXPECT_FALSE(Has(testing::internal::GetCapturedStderr(), "Cannot find sched collection files!"));
    EXPECT_EQ(b.GlobalTimeStamp(), firstGlobal);
    EXPECT_EQ(b.CoreTimeStamp(), "20260000000000004");
    EXPECT_EQ(b.ProcessTimeStamp(), "20260000000000003");

    // A record that is no regular file, while a stamp is still missing, is refused.
    fs::remove_all(out_ + "raw_data/sched");
    Write(Raw("sched_global_record_1_20260000000000005.perf"), "");
    // A directory that carries a core record's name. There is no process record either, so the
    // walk cannot have its three stamps before it meets this entry, whatever the listing order.
    fs::create_directories(out_ + "raw_data/sched/sched_core_3_record_1_20260000000000004.perf");
    SchedAnalyzer d("SchedAnalyzer");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d.InitOutputFile(out_));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SchedAnalyzer] Cannot find sched collection files! \n");

    // A tree without raw_data/sched/ is not refused; its targets report their listings.
    fs::remove_all(out_ + "raw_data/sched");
    SchedAnalyzer c("SchedAnalyzer");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.InitOutputFile(out_));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SchedAnalyzer] The SchedCollector rawData path: " +
                                                          out_ + "raw_data/sched/ doesn't exisit.\n");
    EXPECT_EQ(c.GlobalTimeStamp(), SchedAnalyzer::kNoStamp);
}

// Checks how a latency listing becomes rows: idle tasks are left out, the first topN of the others
// are kept in listing order, and those are then sorted by the time of their maximum delay,
// earliest first.
TEST_F(SchedAnalyzerTest, LatencyListingsGiveTheTopRowsByTimeOfTheirMaximumDelay) {
    Write(Raw("sched_global_record_1_" + std::string(kStamp) + ".perf"), "");
    struct Case {
        std::string name;
        std::string listing;
        std::uint32_t topN;
        std::vector<std::string> tasks;
    };
    // 30 tasks, two of them idle, listed with falling times: the top 10 come back reversed.
    std::string thirty = kLatencyHead;
    std::vector<std::string> firstTen;
    // The times fall from 1000.000001 to 971.000001. Without the idle entries 2 and 5, the ten
    // kept tasks are t0, t1, t3, t4 and t6 to t11; sorted by time they begin with t11 at
    // 989.000001.
    for (int i = 0; i < 30; ++i) {
        const std::string task =
            (i == 2 || i == 5) ? "<idle>:" + std::to_string(i) : "t" + std::to_string(i) + ":1";
        thirty += LatencyLine(task, "0.5", std::to_string(1000 - i) + ".000001") + "\n";
        if (task[0] == 't' && firstTen.size() < 10) {
            // Inserting at the front builds the list in reverse, which is the order of rising
            // times.
            firstTen.insert(firstTen.begin(), task);
        }
    }
    thirty += kLatencyTail;
    // The times 300.5, 12.25 and 99 tell a numeric sort from a textual one: as numbers they give
    // b, c, a, as text they would give b, a, c.
    const std::string three = std::string(kLatencyHead) + LatencyLine("a:1", "0.5", "300.5") + "\n" +
                              LatencyLine("b:2", "0.5", "12.25") + "\n" + LatencyLine("c:3", "0.5", "99") +
                              "\n";
    // "topN 2" shows that the cut comes before the sort: a and b are listed first and kept, and c
    // is dropped although its 99 is earlier than a's 300.5. The case with the time "later" removes
    // the heading from three to put its own line in front, and that line still ends up last.
    const std::vector<Case> cases{
        {"thirty", thirty, 10, firstTen},
        {"three", three + kLatencyTail, 10, {"b:2", "c:3", "a:1"}},
        {"no closing line", three, 10, {"b:2", "c:3", "a:1"}},
        {"topN 2", three + kLatencyTail, 2, {"b:2", "a:1"}},
        {"no task lines", std::string(kLatencyHead) + kLatencyTail, 10, {}},
        {"a time that is no number sorts last",
         std::string(kLatencyHead) + LatencyLine("x:9", "0.5", "later") + "\n" +
             three.substr(sizeof(kLatencyHead) - 1),
         10,
         {"b:2", "c:3", "a:1", "x:9"}},
    };
    for (const auto& c : cases) {
        Write(Raw("listing.log"), c.listing);
        SchedAnalyzer a("SchedAnalyzer");
        Init(a, c.topN);
        Rows rows;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(a.GetAndSortLatencyRawData("listing.log", rows)) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> tasks;
        for (const Row& r : rows) {
            tasks.push_back(r[0]);
        }
        EXPECT_EQ(tasks, c.tasks) << c.name;
        // The start of the case name selects the one case that expects this message, so renaming
        // that case changes what is checked.
        EXPECT_EQ(
            Has(err, "[SchedAnalyzer] Error occurs when translate string to double for maxDelayAt time: "),
            c.name.rfind("a time", 0) == 0)
            << c.name << err;
    }
    // The fields of a perf 6.1 line: labels dropped, further columns carried along.
    Row row;
    EXPECT_TRUE(
        SchedAnalyzer::ConvertLineToTokens(LatencyLine("kworker/0:1:36", "1.246", "1303.143566"), row));
    // The colons inside kworker/0:1:36 must survive while the labels "avg:", "max:", "max start:"
    // and "max end:" go. Units stay with their values.
    EXPECT_EQ(row, (Row{"kworker/0:1:36", "1.000 ms", "2", "0.100 ms", "1.246 ms", "1303.143566 s",
                        "1303.143566 s"}));
    row.clear();
    testing::internal::CaptureStderr();
    // The fourth field lacks the colon after avg. The call returns false, but row still holds the
    // five fields: the first three trimmed, the last two as they stood, including the "max:"
    // label.
    EXPECT_FALSE(SchedAnalyzer::ConvertLineToTokens("  a:1 | 1 ms | 2 | avg 0.1 ms | max: 0.2 ms", row));
    EXPECT_TRUE(
        Has(testing::internal::GetCapturedStderr(), "[SchedAnalyzer] Error occurs in ConvertLineToTokens: "));
    EXPECT_EQ(row, (Row{"a:1", "1 ms", "2", " avg 0.1 ms ", " max: 0.2 ms"}));

    SchedAnalyzer a("SchedAnalyzer");
    Init(a, 10);
    Rows rows;
    testing::internal::CaptureStderr();
    // Besides failing, a listing that does not exist is remembered as missing input, which is
    // checked below.
    EXPECT_FALSE(a.GetAndSortLatencyRawData("missing.log", rows));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SchedAnalyzer] Cannot find collector latency rawData file: " + Raw("missing.log") +
                  ", check your config.\n");
    EXPECT_TRUE(a.InputMissing());
}

TEST(SchedAnalyzerLatency, AverageAndMaximumOfTheMaximumDelays) {
    std::string avg;
    std::string max;
    // The average column is 9.0 throughout, so reading the wrong column would show. From the
    // maximum column come (0.100 + 0.300 + 0.200) / 3 = 0.200000 and a maximum of 0.300000, both
    // printed with six decimals.
    const Rows rows{{"a:1", "1 ms", "1", "9.0 ms", "0.100 ms", "1 s"},
                    {"b:2", "1 ms", "1", "9.0 ms", "0.300 ms", "2 s"},
                    {"c:3", "1 ms", "1", "9.0 ms", "0.200 ms", "3 s"}};
    ASSERT_TRUE(SchedAnalyzer::GetAvgAndMaxDelay(rows, avg, max));
    EXPECT_EQ(avg, "0.200000 ms");
    EXPECT_EQ(max, "0.300000 ms");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SchedAnalyzer::GetAvgAndMaxDelay({}, avg, max));
    // The fifth column is no number, so the call must report it and fail rather than count it as
    // zero.
    EXPECT_FALSE(SchedAnalyzer::GetAvgAndMaxDelay({{"a:1", "1 ms", "1", "9.0 ms", "soon"}}, avg, max));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        Has(err,
            "[SchedAnalyzer] SchedAnalyzer get tokens AvgDelay and MaxDelay value failed, tokens length "
            "should not be equal to 0.\n"));
    EXPECT_TRUE(Has(err, "[SchedAnalyzer] Error occurs when translate string to double for maxDelay: "));
}

// Each top task takes its own lines of one per-process table; names that look like
// options or shell text are only compared, never run.
TEST_F(SchedAnalyzerTest, PerTaskLatencyFilesHoldTheLinesOfExactlyTheirTask) {
    const std::string s = kStamp;
    const std::string trace = "sched_global_record_1_" + s + ".perf";
    Write(Raw(trace), "");
    // bash:1202 contains "sh:", so a substring search for sh would pick up its line too; the
    // expected files show that the whole name has to match.
    const std::vector<std::string> table{
        LatencyLine("kworker/0:1:36", "0.5", "10.0"), LatencyLine("sh:1200", "0.7", "11.0"),
        LatencyLine("sh:1201", "0.2", "12.0"),        LatencyLine("bash:1202", "0.9", "13.0"),
        LatencyLine("-f:7", "0.3", "14.0"),           LatencyLine("a;touch pwned:8", "0.4", "15.0")};
    std::string pids = kLatencyHead;
    for (const auto& line : table) {
        pids += line + "\n";
    }
    // The name the perf script looks for: the trace path followed by the subcommand.
    Write(Raw(trace + ".latency"), pids + kLatencyTail);
    SchedAnalyzer a("SchedAnalyzer");
    Init(a, 10);
    // The rows carry just the task column. sh:(3) has a number in parentheses instead of a pid and
    // stands for the lines of sh under any pid; the number itself is not compared with the two
    // lines found.
    const Rows top{{"kworker/0:1:36"}, {"sh:(3)"}, {"-f:7"}, {"a;touch pwned:8"}};
    std::vector<std::string> files;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(a.GenerateLatencyAnalyzerRawData(top, files, trace, "global"));
    const std::string err = testing::internal::GetCapturedStderr();
    // A file name cannot contain a slash, so / becomes _, and ( and ) become [ and ]. The order
    // follows that of the top rows.
    EXPECT_EQ(files,
              (std::vector<std::string>{"schedAna_global_latency_analyzer_kworker_0:1:36_" + s + ".log",
                                        "schedAna_global_latency_analyzer_sh:[3]_" + s + ".log",
                                        "schedAna_global_latency_analyzer_-f:7_" + s + ".log",
                                        "schedAna_global_latency_analyzer_a;touch pwned:8_" + s + ".log"}));
    EXPECT_TRUE(Has(err,
                    "[SchedAnalyzer] Latency analyzer raw data task for filename replace in global : "
                    "kworker/0:1:36 to kworker_0:1:36\n"));
    EXPECT_TRUE(
        Has(err,
            "[SchedAnalyzer] Latency analyzer raw data task for filename replace in global : sh:(3) to "
            "sh:[3]\n"));
    EXPECT_EQ(Read(Ana(files[0])), table[0] + "\n");
    EXPECT_EQ(Read(Ana(files[1])), table[1] + "\n" + table[2] + "\n");
    EXPECT_EQ(Read(Ana(files[2])), table[4] + "\n");
    EXPECT_EQ(Read(Ana(files[3])), table[5] + "\n");
    // A relative path: a shell that ran the task name as a command would create the file in the
    // test's working directory.
    EXPECT_FALSE(fs::exists("pwned"));
    // The table is made once for all tasks.
    EXPECT_EQ(PerfCalls(), "sched latency -i " + Raw(trace) + " --pids\n");

    // A task with no line fails the step, naming the command it stands for.
    std::vector<std::string> more;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a.GenerateLatencyAnalyzerRawData({{"gone:99"}}, more, trace, "global"));
    EXPECT_TRUE(
        Has(testing::internal::GetCapturedStderr(),
            "[SchedAnalyzer] Failed to run perf sched latency --pids | grep processName command: perf sched "
            "latency -i " +
                Raw(trace) + " --pids | grep -e gone:99 >> "));
}

// Follows timehist rows into one record and into script excerpts for long run times, then covers
// refused rows and records without content.
TEST_F(SchedAnalyzerTest, TimehistRecordSkipsIdleRowsAndExcerptsRunTimesAboveTheThreshold) {
    const std::string s = kStamp;
    const std::string trace = "sched_global_record_1_" + s + ".perf";
    Write(Raw(trace), "");
    std::string script;
    // Writes two lines for each time, one on CPU 011 and one on 001, so an excerpt that ignored
    // the CPU would hold twice as many lines.
    for (int i = 0; i < 5; ++i) {
        script +=
            "            perf 19984 [011]   512.87456" + std::to_string(i) + ": sched:sched_stat_runtime\n";
        script +=
            "            perf 19984 [001]   512.87456" + std::to_string(i) + ": sched:sched_stat_runtime\n";
    }
    script += "           mysqld  4100 [011]   513.000000: sched:sched_switch\n";
    Write(Raw(trace + ".script"), script);
    // Already in falling order of run time, and taken in that order. With topN 3 the idle row uses
    // up no place: a, c and b are recorded and d is left out.
    const Rows rows{Row{"512.874560", "[0000]", "<idle>", "0.000", "0.000", "9.000"},
                    Row{"512.874563", "[0011]", "a[1]", "0.010", "0.020", "5.000"},
                    Row{"513.000000", "[0011]", "c[3]", "0.010", "0.020", "3.000"},
                    Row{"512.874561", "[0011]", "b[2]", "0.010", "0.020", "2.000"},
                    Row{"512.874562", "[0011]", "d[4]", "0.010", "0.020", "1.000"}};
    SchedAnalyzer a("SchedAnalyzer");
    Init(a, 3);
    // The threshold is 2.0 ms, the exact run time of b, to test the boundary.
    ASSERT_TRUE(a.CheckAndSetJobParam(Json(R"({"SchedAnalyzer": {"job": [], "runTimeThreshold": 2.0}})")));
    ASSERT_TRUE(a.CreateTimehistAnalyzerJson(trace, rows, "global"));
    ASSERT_TRUE(a.CommitOutput());
    const auto record = Lines(Read(JsonFile("soc_schedAna_global_timehist_ana_1_" + s + ".data")));
    ASSERT_EQ(record.size(), 1U);
    EXPECT_EQ(
        record[0],
        R"({"eventId":"222210060","happenTime":")" + s +
            R"(","objectId":"soc_sched_global_timehist_ana","content":[{"task":"a[1]","time":"512.874563 s",)"
            R"("cpu":"0011","waitTime":"0.010 ms","schedDelay":"0.020 ms","runTime":"5.000 ms",)"
            R"("systemStartUpTime":"20261217010203"},{"task":"c[3]",)"
            R"("time":"513.000000 s","cpu":"0011","waitTime":"0.010 ms","schedDelay":"0.020 ms",)"
            R"("runTime":"3.000 ms","systemStartUpTime":"20261217010203"},{"task":"b[2]",)"
            R"("time":"512.874561 s","cpu":"0011","waitTime":"0.010 ms","schedDelay":"0.020 ms",)"
            R"("runTime":"2.000 ms","systemStartUpTime":"20261217010203"}]})");
    // a and c are above 2.0 ms; b equals it and gets no excerpt.
    const std::string excerptA =
        Ana("soc_schedAna_global_timehist_script_grep_512.874563_grep_011_1_" + s + ".log");
    // Holds the line of the row's time and the earlier ones on the same CPU: 512.874560 to
    // 512.874563, but not 512.874564. The row has the CPU as 0011 and the script as 011, so it is
    // shortened before the comparison.
    EXPECT_EQ(Read(excerptA),
              "            perf 19984 [011]   512.874560: sched:sched_stat_runtime\n"
              "            perf 19984 [011]   512.874561: sched:sched_stat_runtime\n"
              "            perf 19984 [011]   512.874562: sched:sched_stat_runtime\n"
              "            perf 19984 [011]   512.874563: sched:sched_stat_runtime\n");
    EXPECT_TRUE(
        fs::exists(Ana("soc_schedAna_global_timehist_script_grep_513.000000_grep_011_1_" + s + ".log")));
    EXPECT_FALSE(
        fs::exists(Ana("soc_schedAna_global_timehist_script_grep_512.874561_grep_011_1_" + s + ".log")));
    // Each excerpt streams its own script run; no copy of the script is written.
    EXPECT_EQ(PerfCalls(), "sched script -i " + Raw(trace) + "\nsched script -i " + Raw(trace) + "\n");
    for (const auto& entry : fs::directory_iterator(out_ + "raw_data/schedAna")) {
        EXPECT_EQ(entry.path().filename().string().rfind(".sched_script_", 0), std::string::npos);
    }

    // Time and CPU become part of a file name: other shapes are refused; a row with
    // no script line fails the record.
    struct Bad {
        Row row;
        std::string err;
    };
    // The run time 4.0 lies above the threshold of 2.0, so these rows do ask for an excerpt. The
    // first has slashes in the time, the second one in the CPU, the third fits the pattern but has
    // no script line, and the fourth lacks the run time column altogether.
    const std::vector<Bad> bad{
        {Row{"../../../x", "[0011]", "e[5]", "0", "0", "4.0"},
         "[SchedAnalyzer] Error occurs in IsGenerateAnalyzerLog: "},
        {Row{"1.5", "[0/1]", "e[5]", "0", "0", "4.0"},
         "[SchedAnalyzer] Error occurs in IsGenerateAnalyzerLog: "},
        {Row{"700.000001", "[0011]", "e[5]", "0", "0", "4.0"},
         "[SchedAnalyzer] Failed to run perf sched script command: perf sched script -i " + Raw(trace) +
             " | grep -B 200 -e 700.000001 | grep -e 011 >> "},
        {Row{"700.000001", "[0011]", "e[5]", "0", "0"},
         "[SchedAnalyzer] Error occurs in AddCustomizationContentFromTokens: "},
    };
    for (const auto& b : bad) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(a.CreateTimehistAnalyzerJson(trace, {b.row}, "global"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Has(err, b.err)) << err;
        EXPECT_TRUE(Has(err, "[SchedAnalyzer] Failed to add customization data to content!\n")) << err;
    }
    EXPECT_EQ(Lines(Read(JsonFile("soc_schedAna_global_timehist_ana_1_" + s + ".data"))).size(), 1U);

    // A listing of its three header lines only, and topN 0, give records with an empty content.
    Write(Raw("sched_core_3_timehist_1_" + s + ".log"), kTimehistHead);
    // Without rows no excerpt is due, so no script output is prepared for this trace.
    ASSERT_TRUE(a.AnalyzeTimehist("sched_core_3_record_1_" + s + ".perf",
                                  "sched_core_3_timehist_1_" + s + ".log", "core3"));
    a.MutableJobConfig().topN = 0;
    // The rows are the same as before, so the empty content is due to topN 0 alone.
    ASSERT_TRUE(a.CreateTimehistAnalyzerJson(trace, rows, "core4"));
    ASSERT_TRUE(a.CommitOutput());
    // No core trace was there when Init ran, so the expected stamp is asked of the analyzer. The
    // kind decides the class: core4 gets a core record although the trace passed in is the global
    // one.
    const std::string core = a.CoreTimeStamp();
    for (const char* kind : {"core3", "core4"}) {
        EXPECT_EQ(
            Read(JsonFile("soc_schedAna_core_timehist_ana_" + std::string(kind) + "_1_" + core + ".data")),
            R"({"eventId":"222210060","happenTime":")" + core +
                R"(","objectId":"soc_sched_core_timehist_ana","content":[]})" + "\n");
    }
}

TEST_F(SchedAnalyzerTest, ProcessTargetsGetDelayRecordsAndOneLogPerThread) {
    const std::string s = kStamp;
    Write(Raw("sched_process_w_100_record_1_" + s + ".perf"), "");
    const std::string timehist = "sched_process_w_100_timehist_1_" + s + ".log";
    // worker[1019] begins like worker[101], and java[4121/100] shares its process with
    // java[4120/100]; neither may slip into the log of the other thread.
    const std::vector<std::string> listing{
        TimehistRow("100.500000", "0001", "worker[101]", "250.000", "0.750", "1.000"),
        TimehistRow("100.600000", "0001", "worker[101]", "0.000", "0.700", "1.000"),
        TimehistRow("100.700000", "0000", "worker[1019]", "0.000", "0.100", "1.000"),
        TimehistRow("100.800000", "0000", "worker[101]", "0.000", "0.650", "1.000"),
        TimehistRow("100.900000", "0001", "java[4120/100]", "0.000", "0.600", "1.000"),
        TimehistRow("101.000000", "0001", "java[4121/100]", "0.000", "0.010", "1.000"),
    };
    std::string text = kTimehistHead;
    for (const auto& line : listing) {
        text += line + "\n";
    }
    Write(Raw(timehist), text);
    SchedAnalyzer a("SchedAnalyzer");
    Init(a, 4);
    Rows byDelay;
    Rows byRunTime;
    ASSERT_TRUE(a.GetAndSortProcessTimehistRawData(timehist, byDelay, byRunTime));
    // The sort keeps the six rows although topN is 4; the cut is left to the steps that use them.
    ASSERT_EQ(byDelay.size(), 6U);
    EXPECT_EQ(byDelay[0][0], "100.500000");
    // The delays in falling order are 0.750, 0.700, 0.650, 0.600, 0.100 and 0.010, so the third
    // row of the listing comes fifth.
    EXPECT_EQ(byDelay[4][2], "worker[1019]");

    const std::string kind = "process_w_100";
    a.CreateProcessTimehistSchedDelayJson(byDelay, kind);
    ASSERT_TRUE(a.CommitOutput());
    const auto delay =
        Json(Read(JsonFile("soc_schedAna_process_latency_info_process_w_100_1_" + s + ".data")));
    // Stops here if the record could not be parsed, because the lookups below need an object.
    ASSERT_TRUE(delay.IsObject());
    ASSERT_EQ(delay["content"].Size(), 4U);
    EXPECT_EQ(std::string(delay["content"][0]["Task"].GetString()), "worker[101]");
    // The row's time plus its wait time, converted from milliseconds: 100.500000 + 250.000 / 1000
    // = 100.750000. The scheduling delay of 0.750 ms is not added.
    EXPECT_EQ(std::string(delay["content"][0]["maximumDelayAt"].GetString()), "100.750000 s");
    // A row describes a single switch, so average and maximum are both its own delay.
    EXPECT_EQ(std::string(delay["content"][0]["averageDelay"].GetString()), "0.750 ms");
    EXPECT_EQ(std::string(delay["content"][0]["maximumDelay"].GetString()), "0.750 ms");
    EXPECT_EQ(std::string(delay["content"][0]["switches"].GetString()), "1");

    // worker[101] fills three of the four top places: one log, two duplicates.
    std::vector<std::string> logs;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(a.GenerateTidTimehistRawData(byDelay, logs, timehist, kind));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string worker = "schedAna_process_w_100_timehist_process_tid_worker[101]_" + s + ".log";
    const std::string java = "schedAna_process_w_100_timehist_process_tid_java[4120_100]_" + s + ".log";
    EXPECT_EQ(logs, (std::vector<std::string>{worker, java}));
    EXPECT_EQ(
        Count(err, "[SchedAnalyzer] : Duplicate tid: " + worker + ", skipping this tid in " + kind + "\n"),
        2U)
        << err;
    EXPECT_TRUE(
        Has(err,
            "[SchedAnalyzer] ProcessTid timehist raw data task for filename replace in process_w_100 : "
            "java[4120/100] to java[4120_100]\n"));
    // The lines come in listing order and unchanged, with that of worker[1019] left out.
    EXPECT_EQ(Read(Ana(worker)), listing[0] + "\n" + listing[1] + "\n" + listing[3] + "\n");
    EXPECT_EQ(Read(Ana(java)), listing[4] + "\n");

    // The record's name is derived from the log's: "soc_" goes in front and .data replaces .log.
    ASSERT_TRUE(a.CreateProcessTidTimehistJson(logs, kind));
    const auto thread =
        Lines(Read(JsonFile("soc_schedAna_process_w_100_timehist_process_tid_worker[101]_" + s + ".data")));
    ASSERT_EQ(thread.size(), 1U);
    const auto doc = Json(thread[0]);
    EXPECT_EQ(std::string(doc["eventId"].GetString()), "222200002");
    EXPECT_EQ(std::string(doc["objectId"].GetString()), "soc_sched_target_process_ana");
    EXPECT_EQ(std::string(doc["happenTime"].GetString()), s);
    ASSERT_EQ(doc["content"].Size(), 3U);
    // The third entry is the fourth line of the listing, at 100.8 on CPU 0000: the order of the
    // log is kept, the time gets its unit and the CPU loses its brackets.
    EXPECT_EQ(std::string(doc["content"][2]["time"].GetString()), "100.800000 s");
    EXPECT_EQ(std::string(doc["content"][2]["cpu"].GetString()), "0000");

    // A thread with no row in the listing fails the step.
    std::vector<std::string> none;
    testing::internal::CaptureStderr();
    // gone[5] occurs nowhere in the listing, so an empty log is treated as a failure and not as a
    // thread without activity.
    EXPECT_FALSE(
        a.GenerateTidTimehistRawData({Row{"1.0", "[0000]", "gone[5]", "0", "0", "0"}}, none, timehist, kind));
    EXPECT_TRUE(
        Has(testing::internal::GetCapturedStderr(),
            "[SchedAnalyzer] Cannot run cat timehist.log | grep processName | grep processTid: cat "));

    // An empty delay list still gives a record, with an empty content.
    a.CreateProcessTimehistSchedDelayJson({}, "process_v_7");
    ASSERT_TRUE(a.CommitOutput());
    EXPECT_EQ(Read(JsonFile("soc_schedAna_process_latency_info_process_v_7_1_" + s + ".data")),
              R"({"eventId":"222210060","happenTime":")" + s +
                  R"(","objectId":"soc_sched_ana","content":[]})" + "\n");
}

}  // namespace
