// kibo with the TopdownCollector, run for real under the root override.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo_tree.h"
#include "tix/testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// Fixture for running kibo with the TopdownCollector alone below a temporary root. A test writes
// its job section through Config(), starts the program with Options(), and then reads the logs,
// records and messages below RunDir(). The folder root_/bin holds everything a test puts in kibo's
// way: the renamed sleepers and, in one test, a scripted perf.
class KiboTopdownE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboTopdownE2E() : KiboTree("kibo_demo", Proc::kNone, "kibo-topdown") {}

    void SetUp() override {
        fs::create_directories(root_ + "/bin");
        fs::create_directories(root_ + "/proc");
        // The core-id check reads the processor count below the root override.
        WriteFile(root_ + "/proc/cpuinfo", ReadFile("/proc/cpuinfo"));
    }

    // The section must be a complete JSON object, as only the brace closing the outer object is
    // added after it. The other mode lists stay empty, so no other collector is asked for.
    std::string Config(const std::string& section) {
        return WriteConfig(
            R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": ["TopdownCollector"],)"
            R"( "analyzeMode": [], "optimizeMode": [], "compareMode": {"comparatorName": [],)"
            R"( "versionMap": {}}}, "TopdownCollector": )" +
            section + "}");
    }

    // root_/bin comes first in PATH, so a perf script written there is found before an installed
    // one. Without such a script the search goes on to the system folders.
    ProcessOptions Options(const std::string& cfg) {
        ProcessOptions o = KiboTree::Options(cfg);
        o.env["PATH"] = root_ + "/bin:/usr/bin:/bin";
        return o;
    }

    // A sleeping process that pidof finds under the given name.
    std::unique_ptr<tix::e2e::Process> Napper(const std::string& name) {
        return tix::e2e::StartUnderName(tix::e2e::Which("sleep"), root_ + "/bin", name, {"600"});
    }

    // The one run directory, without a trailing '/'.
    std::string RunDir() const {
        // The base class ends its path with '/', which is cut so that the tests can append "/json"
        // and compare whole paths with kibo's messages. An empty result means there is no run
        // directory yet, and the stop test polls for that.
        const std::string run = KiboTree::RunDir();
        return run.empty() ? run : run.substr(0, run.size() - 1);
    }
};

// Kept as one string, so that a match proves the order of the four lines and that nothing was
// printed between them.
const char kLevelOneLines[] =
    "[TopdownCollector] Frontend Bound zero division !\n"
    "[TopdownCollector] Bad Speculation zero division !\n"
    "[TopdownCollector] Retiring zero division !\n"
    "[TopdownCollector] Backend Bound zero division !\n";

// Four perf stat runs one after the other: global, cores 0 and 1, one process. This
// machine counts none of the events: no formula has anything to divide, so the job
// fails with that reason for each log and writes no record.
TEST_F(KiboTopdownE2E, RealPerfRunsWithoutCountsGiveLogsAndNoRecord) {
    // Without that right perf counts only user-space events (r11:u) and the logs differ.
    const std::string problem = tix::e2e::MachineWidePerfProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    auto napper = Napper("kibo_td_napper");
    // The process has to be there before kibo looks it up: a name that is not found is skipped,
    // and then only three logs would appear.
    ASSERT_TRUE(tix::e2e::Eventually([&] { return napper->Running(); }, 10000));
    const std::string cfg =
        Config(R"({"job": ["global", "core", "process"], "core": [0, 1], "process": ["kibo_td_napper"],)"
               R"( "duration": 4})");
    RunResult r = tix::e2e::RunProgram(Options(cfg), 300000);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    const std::string run = RunDir();
    const std::vector<std::string> logs = Files(run + "/raw_data/topdown");
    // The indexes below depend on this count and on the list being in name order: core 0, core 1,
    // global, process. That is not the order of the runs, where global comes first.
    ASSERT_EQ(logs.size(), 4U) << r.err;
    const std::regex stamp("\\d{17}");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(logs[0], m, std::regex("topdown_core_0_(\\d{17})\\.log"))) << logs[0];
    const std::string coreStamp = m[1];
    // Both core logs carry the same stamp, so it belongs to the core job as a whole and not to the
    // single perf run.
    EXPECT_EQ(logs[1], "topdown_core_1_" + coreStamp + ".log");
    ASSERT_TRUE(std::regex_match(logs[2], m, std::regex("topdown_global_(\\d{17})\\.log"))) << logs[2];
    const std::string globalStamp = m[1];
    ASSERT_TRUE(std::regex_match(logs[3], m, std::regex("topdown_process_kibo_td_napper_(\\d{17})\\.log")));
    const std::string procStamp = m[1];
    // Comparing the stamps as text is the same as comparing them as numbers, because each has
    // exactly 17 digits.
    EXPECT_LT(globalStamp, coreStamp);
    EXPECT_LT(coreStamp, procStamp);
    for (const auto& log : logs) {
        const std::string text = ReadFile(run + "/raw_data/topdown/" + log);
        EXPECT_EQ(text.rfind("# started on ", 0), 0U) << log;
        // 35 events in each 2 s interval.
        EXPECT_GE(Count(text, "<not supported>;;r11;"), 1U) << log << text;
        // A ratio, so that the number of intervals does not matter: two intervals give 2 lines for
        // r11 and 70 in all. The ';' after r11 keeps a longer event name such as r11:u from
        // matching.
        EXPECT_EQ(Count(text, "<not supported>;;r11;") * 35, Count(text, "<not supported>;;r")) << log;
    }

    // The timestamp file is the whole content of the folder, so no topdown record was written.
    EXPECT_EQ(Files(run + "/json"), std::vector<std::string>{"kibo_collector_start_end_timestamp.data"});
    // CPU_CYCLES summed to 0 in every run: the four level-1 lines and the reason, once per log.
    EXPECT_EQ(Count(r.err, kLevelOneLines), 4U) << r.err;
    for (const auto& log : logs) {
        // The count above would also hold if the blocks were mixed up; here each block must be
        // followed at once by the reason naming its own log.
        EXPECT_TRUE(Has(
            r.err, std::string(kLevelOneLines) + "[TopdownCollector] " + run + "/raw_data/topdown/" + log +
                       " gives no metric: it counted no CPU_CYCLES (perf could not count the events "
                       "here)\n"))
            << r.err;
    }
    EXPECT_FALSE(Has(r.err, "Event don't contain"));
    // logs[2] is the global log. Its line has to follow the "Creating" line directly, so the
    // analysis starts with the global run and not with the first name in the folder.
    EXPECT_TRUE(Has(r.out,
                    "[TopdownCollector] Collecting TopdownCollector raw data!\n"
                    "[TopdownCollector] Creating TopdownCollector output json!\n"
                    "[TopdownCollector] Analyzing collection results: " +
                        run + "/raw_data/topdown/" + logs[2] + "\n"));
    EXPECT_FALSE(Has(r.out, "[TopdownCollector] Success: ")) << r.out;
    EXPECT_FALSE(Has(ReadFile(run + "/env_info/time_cost.log"), "[TopdownCollector]"));
}

// A stand-in perf that records its arguments and writes a log with real counts to
// its -o path: the records name a bottleneck.
TEST_F(KiboTopdownE2E, RealisticCountsNameTheBottleneckAndTwinProcessesAreSkipped) {
    // The loop remembers the previous argument, so for "-o LOG" it takes LOG when prev is "-o".
    // Calls are appended with ">>", one line each, which lets the test count them.
    WriteFile(root_ + "/bin/perf",
              "#!/bin/sh\n"
              "echo \"$*\" >> \"" +
                  root_ +
                  "/perf_calls.txt\"\n"
                  "out=\"\"; prev=\"\"\n"
                  "for a in \"$@\"; do if [ \"$prev\" = \"-o\" ]; then out=\"$a\"; fi; prev=\"$a\"; done\n"
                  "cat \"" TOPDOWN_FIXTURE "\" > \"$out\"\n");
    // Without the execute bit the PATH search would pass over the script and could reach a real
    // perf.
    chmod((root_ + "/bin/perf").c_str(), 0755);
    auto single = Napper("kibo_td_single");
    // Two running processes share this name. Kibo reports it with the same message as a name that
    // nobody has, and measures neither.
    auto twin1 = Napper("kibo_td_twin");
    auto twin2 = Napper("kibo_td_twin");
    // Both twins must be up first: with only one of them running, the name would be unique and
    // would be measured.
    ASSERT_TRUE(tix::e2e::Eventually(
        [&] { return single->Running() && twin1->Running() && twin2->Running(); }, 10000));
    const std::string cfg =
        Config(R"({"job": ["global", "process"], "core": [],)"
               R"( "process": ["kibo_td_twin", "kibo_td_single", "kibo_td_gone"], "duration": 1})");
    RunResult r = tix::e2e::RunProgram(Options(cfg), 120000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(
        r.err, "[TopdownCollector] Target process kibo_td_twin does not exist! Skipping this process!\n"));
    EXPECT_TRUE(Has(
        r.err, "[TopdownCollector] Target process kibo_td_gone does not exist! Skipping this process!\n"));
    const std::vector<std::string> calls = Lines(ReadFile(root_ + "/perf_calls.txt"));
    // One call for the global job and one for kibo_td_single, the only name of the three that fits
    // exactly one process.
    ASSERT_EQ(calls.size(), 2U);
    const std::string run = RunDir();
    // Each of the 35 events stands in braces of its own, which makes it a perf event group of one.
    const std::string events =
        "{r2014},{r11},{r1b},{r8},{r201d},{r10},{r2013},{r7000},{r7001},{r7004},{r7005},{r30},{r2e},{r27},"
        "{r28},{r1001},{r1010},{r1014},{r1018},{r100c},{r2012},{r2010},{r2004},{r2006},{r2007},{r2008},{"
        "r201e},"
        "{r2005},{r7002},{r7003},{r7006},{r7007},{r200b},{r200c},{r200d}";
    // The braces are special characters in a regular expression, so each is given a backslash
    // first: "{r11}" becomes "\{r11\}". The final "sleep 1" carries the configured duration.
    EXPECT_TRUE(std::regex_match(
        calls[0],
        std::regex("stat -x; -o " + run + "/raw_data/topdown/topdown_global_\\d{17}\\.log -I 2000 -e " +
                   std::regex_replace(events, std::regex("[{}]"), "\\$&") + " -a sleep 1")))
        << calls[0];
    EXPECT_EQ(calls[1].rfind("stat -p " + std::to_string(single->Pid()) + " -x; -o " + run +
                                 "/raw_data/topdown/topdown_process_kibo_td_single_",
                             0),
              0U)
        << calls[1];

    std::vector<std::string> records;
    // The folder also holds files that are not records, hence the choice by prefix.
    for (const auto& name : Files(run + "/json")) {
        if (name.rfind("soc_topdown_", 0) == 0) {
            records.push_back(name);
        }
    }
    ASSERT_EQ(records.size(), 2U);
    for (const auto& name : records) {
        const std::vector<std::string> lines = Lines(ReadFile(run + "/json/" + name));
        ASSERT_EQ(lines.size(), 1U) << name;
        rapidjson::Document doc;
        doc.Parse(lines[0].c_str());
        // Must stop here on a parse error, since the lookups below need a document with these
        // members.
        ASSERT_FALSE(doc.HasParseError()) << lines[0];
        const rapidjson::Value& object = doc["content"][0];
        // The 42 members include "<==", which names the bottleneck as a dotted path from level 1
        // downwards; the metric values are strings too.
        EXPECT_EQ(object.MemberCount(), 42U);
        EXPECT_STREQ(object["<=="].GetString(), "Backend_Bound.Memory_Bound.L1_Bound");
        // RapidJSON keeps members in the order of the text, so the first, second and last one pin
        // down the order in which kibo writes them.
        EXPECT_STREQ(object.MemberBegin()->name.GetString(), "<==");
        EXPECT_STREQ((object.MemberBegin() + 1)->name.GetString(), "Backend_Bound");
        EXPECT_STREQ((object.MemberEnd() - 1)->name.GetString(), "Retiring");
        EXPECT_STREQ(object["Backend_Bound.Memory_Bound.L2_Bound"].GetString(), "0.1203");
    }
    EXPECT_FALSE(Has(r.err, "zero division"));
}

// Ctrl-C while the global run is going: the core job is not run and nothing is recorded.
TEST_F(KiboTopdownE2E, StopDuringTheGlobalRunLeavesNoRecords) {
    // Without perf no global log would ever be opened, and the wait below would run into its
    // limit.
    if (tix::e2e::Which("perf").empty()) {
        GTEST_SKIP() << "perf is not installed";
    }
    const std::string cfg =
        Config(R"({"job": ["global", "core"], "core": [0], "process": [], "duration": 4})");
    auto p = tix::e2e::Process::Start(Options(cfg));
    ASSERT_TRUE(p->WaitForStdout("[TopdownCollector] Collecting TopdownCollector raw data!\n", 60000) &&
                p->Running())
        << p->Stdout() << p->Stderr();
    // Ctrl-C once perf has opened the global log, so the global run has begun.
    ASSERT_TRUE(tix::testsupport::WaitUntil(
        [&] { return !RunDir().empty() && !Files(RunDir() + "/raw_data/topdown").empty(); },
        std::chrono::milliseconds(60000)))
        << p->Stdout() << p->Stderr();
    p->Signal(SIGINT);
    p->Wait(120000);
    p->Drain();
    // The text is matched letter for letter, including the spelling "Recieved", so it has to
    // change together with kibo's message.
    EXPECT_TRUE(
        Has(p->Stdout(), "[TopdownCollector] Recieved stop signal, (core, process) job not collected!\n"))
        << p->Stdout();
    EXPECT_TRUE(Has(p->Stderr(), "[TopdownCollector] Failed to collect topdown!\n")) << p->Stderr();
    const std::string run = RunDir();
    const std::vector<std::string> logs = Files(run + "/raw_data/topdown");
    // A core run would have added a second log, so a single one shows that the core job was never
    // started.
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].rfind("topdown_global_", 0), 0U);
    // Other files may be present in the folder; only a name containing "topdown" fails the test.
    for (const auto& name : Files(run + "/json")) {
        EXPECT_EQ(name.find("topdown"), std::string::npos) << name;
    }
}

}  // namespace
