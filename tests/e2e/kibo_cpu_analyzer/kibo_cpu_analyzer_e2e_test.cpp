// The kibo program with the CPU analyzer: once on a history tree made from real
// `top -b` output of a development machine (fixtures/), once on a tree that the CPU
// collector writes in the same run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// Names the fixture files and so the outputs made from them. It is also the time of the first
// snapshot: 17 digits, down to milliseconds.
const char kStamp[] = "20261217023355000";
// The analyzer's section, with the process sets after "build" and "busy".
std::string AnalyzerSection(const std::string& moreSets = "") {
    // The blank and the second cc1plus are there on purpose: the first test expects the list to
    // come back as just cc1plus. moreSets is pasted straight after the "busy" list, so it has to
    // begin with a comma. The result is a bare member without outer braces, which the caller adds.
    return R"("CpuAnalyzer": {"job": ["global", "process_set", "core"], "peak_trought_threshold": 0.1,
       "process_set": {"build": ["cc1plus", " ", "cc1plus"], "busy": ["sh"])" +
           moreSets + "}}";
}
const std::string kAnalyzer = AnalyzerSection();

// collect goes into a JSON array as it stands, so it is either empty or a name with its own
// quotes, while history gets its quotes here. An empty history goes with a collector in the same
// run, as in the last test.
std::string Manager(const std::string& collect, const std::string& history) {
    return R"("ManagerParam": {"parallelCollectMode": [], "collectMode": [)" + collect +
           R"(], "analyzeMode": ["CpuAnalyzer"], "optimizeMode": [],
 "compareMode": {"comparatorName": [], "versionMap": {}}, "historyDataPath": ")" +
           history + R"("})";
}

// The order matters to the last test: the first five names take the stamp of the usage log and the
// last three that of the core log. With an empty stamp the names end in "_.data" or "_.csv", and
// the caller inserts the stamp before the extension.
std::vector<std::string> OutputNames(const std::string& stamp) {
    const std::string s(stamp);
    return {"json/soc_cpu_ana_all_procs_usage_info_" + s + ".data",
            "json/soc_cpu_ana_global_" + s + ".data",
            "raw_data/cpu/cpu_ana_global_rawdata_" + s + ".csv",
            "json/soc_cpu_ana_selected_process_" + s + ".data",
            "raw_data/cpu/soc_cpu_ana_selected_process_rawdata_" + s + ".csv",
            "json/soc_cpu_ana_core_" + s + ".data",
            "raw_data/cpu/soc_cpu_ana_core_rawdata_" + s + ".csv",
            "raw_data/cpu/soc_cpu_ana_loading_rawdata_" + s + ".csv"};
}

class KiboCpuAnalyzerE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboCpuAnalyzerE2E() : KiboTree("kibo_cpu_analyzer", Proc::kLink, "kibo-cpu-analyzer-e2e") {}

    // The qualified call is needed because this one-argument Run hides the inherited one.
    RunResult Run(const std::string& config) { return KiboTree::Run(config, 600000); }

    // Describes the machine that runs the test, not the one in the fixtures, whose tables hold
    // just Cpu0 and Cpu1.
    std::string CoresLine() const {
        return "[CpuAnalyzer] Get CPU Cores = " + std::to_string(sysconf(_SC_NPROCESSORS_CONF));
    }

    // <root>/opt/usr/<name>/ holding the collector's files of the fixtures; its path.
    std::string HistoryTree(const std::string& name) const {
        // The closing slash is part of the returned path, since the tests append relative names
        // directly.
        const std::string tree = root_ + "/opt/usr/" + name + "/";
        fs::create_directories(tree + "raw_data/cpu");
        fs::create_directories(tree + "json");
        fs::create_directories(tree + "env_info");
        const std::string fixtures = KIBO_CPU_ANALYZER_FIXTURES;
        const std::string s = kStamp;
        // copy_file without options fails when the target exists, so a name can be used once per
        // root.
        fs::copy_file(fixtures + "/soc_rud_cpu_usage_info_1_" + s + ".log",
                      tree + "raw_data/cpu/soc_rud_cpu_usage_info_1_" + s + ".log");
        fs::copy_file(fixtures + "/cpu_cores_1_" + s + ".log",
                      tree + "raw_data/cpu/cpu_cores_1_" + s + ".log");
        fs::copy_file(fixtures + "/soc_rud_cpu_usage_info_" + s + ".data",
                      tree + "json/soc_rud_cpu_usage_info_" + s + ".data");
        return tree;
    }
};

TEST_F(KiboCpuAnalyzerE2E, AnalysesAHistoryTreeOfRealTopOutput) {
    // The expected numbers below can be worked out by hand from the three snapshots of the
    // fixtures.
    const std::string tree = HistoryTree("hist");
    const std::string s = kStamp;

    RunResult r = Run("{" + Manager("", tree) + ", " + kAnalyzer + "}");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "[KiboManager] analyzers mode CpuAnalyzer start ...\n")) << r.out;
    EXPECT_TRUE(Has(r.out, CoresLine() + "\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "[CpuAnalyzer] CpuAnalyzer Finished!\n")) << r.out;
    EXPECT_FALSE(Has(r.err, "[CpuAnalyzer]")) << r.err;
    for (const std::string& name : OutputNames(s)) {
        EXPECT_TRUE(fs::exists(tree + name)) << name;
    }

    // All-processes copy: one record per snapshot, the rows of that snapshot, top10Procs emptied.
    const auto all = Lines(ReadFile(tree + "json/soc_cpu_ana_all_procs_usage_info_" + s + ".data"));
    // One record for each of the snapshots at seconds 55, 56 and 57.
    ASSERT_EQ(all.size(), 3U);
    EXPECT_TRUE(Has(
        all[0],
        R"("top10Procs":[],"selectedProcs":[],"allProcsInfo":[{"procInfo":"root 30622 84.2 1.4 372844 355300 - cc1plus"},)"))
        << all[0];
    EXPECT_TRUE(Has(all[2], R"({"procInfo":"root 30804 0.0 0.0 9080 5244 - top"}])")) << all[2];
    // ninja is ranked in the global record below but has no row here, so a record must not carry
    // over rows from an earlier snapshot.
    EXPECT_FALSE(Has(all[2], "ninja")) << all[2];

    // Global records: the states, the top processes, the total.
    const auto global = Lines(ReadFile(tree + "json/soc_cpu_ana_global_" + s + ".data"));
    ASSERT_EQ(global.size(), 3U);
    // rfind with position 0 compares the start of the record only. The text is matched exactly,
    // including the floating-point residue in 7.760000000000001, so a change in the order of the
    // arithmetic can break it.
    EXPECT_EQ(
        global[0].rfind(
            R"({"objectId":"soc_cpu_ana_global","eventId":"222210010","happenTime":"20261217023355000","content":{"tasks":"173.333333","loadAverage":[6.48,7.47,7.760000000000001],"fields":"us, sy, id, hi, si, st","hi":{)",
            0),
        0U)
        << global[0];
    EXPECT_TRUE(Has(
        global[0],
        R"("id":{"meanUsage":"14.733333","maxUsage":"28.000000","minUsage":"0.000000","peak":[],"trought":[]})"))
        << global[0];
    // The mean runs over the three snapshots: cc1plus has 84.2, 100 and 100, which gives 284.2 / 3
    // = 94.733333. The order is by mean, so sh with 63.2, 98 and 100 comes second.
    EXPECT_TRUE(Has(
        global[1],
        R"({"top10ProcInfo":{"Top_1":{"procPID":"30622","procCommand":"cc1plus","meanUsage":"94.733333","maxUsage":"100.000000","minUsage":"84.200000"},"Top_2":{"procPID":"30772",)"))
        << global[1];
    EXPECT_TRUE(Has(global[1], R"("Top_5":{"procPID":"30676","procCommand":"ninja","meanUsage":"0.000000")"))
        << global[1];
    // The total of a snapshot is the sum over the ranked processes, for example 84.2 + 63.2 + 21.1
    // = 168.5 in the first. The three totals 168.5, 202 and 200 then give the mean 570.5 / 3 =
    // 190.166667.
    EXPECT_TRUE(Has(
        global[2],
        R"("cpuTotalInfo":{"meanUsage":"190.166667","maxUsage":"202.000000","minUsage":"168.500000","peak":[],"trought":[]}}})"))
        << global[2];

    // The ranked processes as columns; ninja has no row in the last snapshot.
    EXPECT_EQ(ReadFile(tree + "raw_data/cpu/cpu_ana_global_rawdata_" + s + ".csv"),
              "Times,oneCollecTotal,cc1plus,sh,top,process_api,ninja,\n"
              "'20261217023355000,168.5,84.2,63.2,21.1,0,0,\n"
              "'20261217023356000,202,100,98,2,2,0,\n"
              "'20261217023357000,200,100,100,0,0, ,\n");

    // Process sets in name order; blanks and repeats are dropped from the list.
    const auto sets = Lines(ReadFile(tree + "json/soc_cpu_ana_selected_process_" + s + ".data"));
    ASSERT_EQ(sets.size(), 2U);
    EXPECT_TRUE(Has(
        sets[0],
        R"("content":{"build":["cc1plus"],"procInfo":[{"procPID":"30622","procCommand":"cc1plus","meanUsage":"94.733333")"))
        << sets[0];
    EXPECT_TRUE(Has(sets[1], R"("content":{"busy":["sh"],"procInfo":[{"procPID":"30772")")) << sets[1];
    // Each set writes a block with a header of its own into the same table. With one process in a
    // set, the total column equals that of the process.
    EXPECT_EQ(ReadFile(tree + "raw_data/cpu/soc_cpu_ana_selected_process_rawdata_" + s + ".csv"),
              "Times,build_total,cc1plus,\n'20261217023355000,84.2,84.2,\n'20261217023356000,100,100,\n"
              "'20261217023357000,100,100,\n"
              "Times,busy_total,sh,\n'20261217023355000,63.2,63.2,\n'20261217023356000,98,98,\n"
              "'20261217023357000,100,100,\n");

    // Per-core record and tables.
    const auto core = Lines(ReadFile(tree + "json/soc_cpu_ana_core_" + s + ".data"));
    ASSERT_EQ(core.size(), 1U);
    // The cores are ordered by mean load, not by number. Cpu0 has loads of 100, 29.7 and 21.4, so
    // its mean is 151.1 / 3 = 50.366667 and it follows Cpu1.
    EXPECT_EQ(
        core[0].rfind(
            R"({"objectId":"soc_cpu_ana_core","eventId":"222210010","happenTime":"20261217023355000","content":{"tasks":"174.000000","loadAverage":[6.48,7.47,7.760000000000001],"fields":"us, sy, id, hi, si, st","coresUsageSorted":{"Cpu1":"100.000000","Cpu0":"50.366667"},"cpuUsage":[{"coreID":"Cpu0","hi":{)",
            0),
        0U)
        << core[0];
    const auto coreCsv = Lines(ReadFile(tree + "raw_data/cpu/soc_cpu_ana_core_rawdata_" + s + ".csv"));
    // A header and ten rows for the two cores. The rows do not follow the order of "fields" in the
    // record: id is third there but stands in the second row here.
    ASSERT_EQ(coreCsv.size(), 11U);
    EXPECT_EQ(coreCsv[0], "CoreID,Field,'20261217023355000,'20261217023356000,'20261217023357000,");
    EXPECT_EQ(coreCsv[2], "Cpu0,id,0,70.3,78.6,");
    EXPECT_EQ(coreCsv[10], "Cpu1,us,100,98.3,97,");
    // The load of a core is 100 minus its id value: Cpu0 with id 70.3 in the second snapshot has
    // 29.7. The total is the mean over the cores, (29.7 + 100) / 2 = 64.85. A blank line closes
    // the table.
    EXPECT_EQ(ReadFile(tree + "raw_data/cpu/soc_cpu_ana_loading_rawdata_" + s + ".csv"),
              "happen_time,total,Cpu0,Cpu1,\n'20261217023355000,100,100,100,\n"
              "'20261217023356000,64.85,29.7,100,\n'20261217023357000,60.7,21.4,100,\n\n");
    const auto cost = Lines(ReadFile(tree + "env_info/time_cost.log"));
    ASSERT_EQ(cost.size(), 1U);
    EXPECT_EQ(cost[0].rfind("[CpuAnalyzer] cost time: ", 0), 0U) << cost[0];
}

// A second analysis of a tree, with other settings, replaces what the first wrote: each
// file is the one that an analysis of a fresh copy with those settings writes.
TEST_F(KiboCpuAnalyzerE2E, ASecondAnalysisReplacesTheFirst) {
    const std::string tree = HistoryTree("hist");
    const std::string fresh = HistoryTree("fresh");
    const std::string other =
        R"("CpuAnalyzer": {"job": ["global", "process_set", "core"], "peak_trought_threshold": 0.5,
       "process_set": {"busy": ["sh"]}})";
    // The order counts: tree is analysed with both settings in turn, fresh with the second alone.
    // Both copies have the same stamp, so their outputs have the same names and can be compared
    // one by one.
    for (const auto& run :
         {std::make_pair(tree, kAnalyzer), std::make_pair(tree, other), std::make_pair(fresh, other)}) {
        const RunResult r = Run("{" + Manager("", run.first) + ", " + run.second + "}");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    for (const std::string& name : OutputNames(kStamp)) {
        EXPECT_EQ(ReadFile(tree + name), ReadFile(fresh + name)) << name;
    }
    // Guards against appending, which would leave one header per analysis in the table.
    EXPECT_EQ(
        Count(ReadFile(tree + "raw_data/cpu/soc_cpu_ana_loading_rawdata_" + std::string(kStamp) + ".csv"),
              "happen_time,"),
        1U);
    // The cost-time log is a log: one line per analysis.
    EXPECT_EQ(Lines(ReadFile(tree + "env_info/time_cost.log")).size(), 2U);
}

TEST_F(KiboCpuAnalyzerE2E, MissingUsageLogFailsTheRun) {
    const std::string tree = root_ + "/opt/usr/hist/";
    // The directories exist but are empty, so the failure comes from the missing log and not from
    // a missing directory.
    fs::create_directories(tree + "raw_data/cpu");
    fs::create_directories(tree + "json");
    RunResult r = Run("{" + Manager("", tree) + ", " + kAnalyzer + "}");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(
        Has(r.err, "[CpuAnalyzer] The CpuCollector does not output the soc_rud_cpu_usage_info_1 rawfile.\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "[KiboManager] analyzers mode CpuAnalyzer failed!\n")) << r.err;
    EXPECT_FALSE(Has(r.out, "[CpuAnalyzer] CpuAnalyzer Finished!")) << r.out;
}

TEST_F(KiboCpuAnalyzerE2E, AnalysesWhatTheCollectorWroteInTheSameRun) {
    if (tix::e2e::Which("top").empty()) {
        GTEST_SKIP() << "top missing";
    }
    // A process whose command holds a blank: a copy of sleep named "ana nap".
    auto nap = tix::e2e::StartUnderName(tix::e2e::Which("sleep"), root_ + "/bin", "ana nap", {"600"});
    const std::string napPid = std::to_string(nap->Pid());
    // The rows of top are matched on this name below, so the run must not start before the process
    // shows it.
    ASSERT_TRUE(tix::e2e::ShowsName(*nap, "ana nap"));
    // The count of 3 is what the later checks rest on: three records in the copy and three rows in
    // the loading table.
    const std::string collector =
        R"("CpuCollector": {"job": ["global", "core"], "interval": 1.0, "count": 3, "process": ["sh"],
             "thread_collector": false, "json_output": true})";
    // The set "none" asks for a process called nap, which would match if the command "ana nap"
    // were split at its blank.
    RunResult r = Run("{" + Manager(R"("CpuCollector")", "") + ", " + collector + ", " +
                      AnalyzerSection(R"(, "nap": ["ana nap"], "none": ["nap"])") + "}");
    // The process has to live through the whole run to be in each snapshot. It is stopped before
    // the first fatal check after the run, which would leave the test at once.
    nap->Signal(SIGKILL);
    nap->Wait(30000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "[CpuAnalyzer] CpuAnalyzer Finished!\n")) << r.out << r.err;
    const std::vector<std::string> runs = RunDirs();
    ASSERT_EQ(runs.size(), 1U);
    const std::string tree = runs[0] + "/";
    // The usage log and the core log are stamped separately here, so the two stamps are read from
    // the names of the collector's files and may differ.
    std::string usageStamp;
    std::string coreStamp;
    for (const auto& e : fs::directory_iterator(tree + "raw_data/cpu")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("soc_rud_cpu_usage_info_1_", 0) == 0) {
            // The prefix has 25 characters and the stamp 17; the prefix of the core log below has
            // 12.
            usageStamp = name.substr(25, 17);
        } else if (name.rfind("cpu_cores_1_", 0) == 0) {
            coreStamp = name.substr(12, 17);
        }
    }
    ASSERT_EQ(usageStamp.size(), 17U);
    ASSERT_EQ(coreStamp.size(), 17U);
    const auto names = OutputNames("");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string stamp = i < 5 ? usageStamp : coreStamp;
        std::string name = names[i];
        // A name ending in 'a' is a .data file with a five-character extension, otherwise it is
        // .csv with four. So "soc_cpu_ana_core_.data" gets the stamp between the underscore and
        // the dot.
        name.insert(name.size() - (name.back() == 'a' ? 5 : 4), stamp);
        EXPECT_TRUE(fs::exists(tree + name)) << name;
    }
    // The loading table in the per-core layout: every configured core, three samples.
    const auto loading =
        Lines(ReadFile(tree + "raw_data/cpu/soc_cpu_ana_loading_rawdata_" + coreStamp + ".csv"));
    // Counts the processors online now, where CoresLine counts the configured ones. Four of them
    // give the columns Cpu0 to Cpu3.
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::string header = "happen_time,total,";
    for (long j = 0; j < cores; ++j) {
        header += "Cpu" + std::to_string(j) + ",";
    }
    // The header, three samples and the blank line that closes the table.
    ASSERT_EQ(loading.size(), 5U);
    EXPECT_EQ(loading[0], header);
    EXPECT_EQ(loading[4], "");
    // The copy carries every process row of each snapshot.
    const auto all = Lines(ReadFile(tree + "json/soc_cpu_ana_all_procs_usage_info_" + usageStamp + ".data"));
    ASSERT_EQ(all.size(), 3U);
    for (const std::string& line : all) {
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        ASSERT_TRUE(doc.IsObject()) << line;
        ASSERT_TRUE(doc["content"]["allProcsInfo"].IsArray()) << line;
        EXPECT_GT(doc["content"]["allProcsInfo"].Size(), 3U) << line;
        EXPECT_EQ(doc["content"]["top10Procs"].Size(), 0U) << line;
        // The pattern wants root as the owner of the process, which this test started itself, so
        // the test has to run as root.
        EXPECT_TRUE(
            std::regex_search(line, std::regex(R"(\{"procInfo":"root )" + napPid + R"( [^"]* - ana nap"\})")))
            << line;
    }
    // "ana nap" is one process of its own set, with a CSV column of its own, and "nap" none.
    const auto sets = Lines(ReadFile(tree + "json/soc_cpu_ana_selected_process_" + usageStamp + ".data"));
    // The sets come in name order: build, busy, nap, none. A set without a matching process still
    // gets its record, with an empty procInfo.
    ASSERT_EQ(sets.size(), 4U);
    EXPECT_TRUE(Has(sets[2], R"("content":{"nap":["ana nap"],"procInfo":[{"procPID":")" + napPid +
                                 R"(","procCommand":"ana nap",)"))
        << sets[2];
    EXPECT_TRUE(Has(sets[3], R"("content":{"none":["nap"],"procInfo":[],)")) << sets[3];
    EXPECT_TRUE(
        Has(ReadFile(tree + "raw_data/cpu/soc_cpu_ana_selected_process_rawdata_" + usageStamp + ".csv"),
            "Times,nap_total,ana nap,\n"));
}

}  // namespace
