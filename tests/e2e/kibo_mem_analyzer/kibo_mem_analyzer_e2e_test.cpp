// The kibo program with the memory analyzer: on a history tree of memory samples that
// the test writes, and on a tree that the memory collector writes in the same run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// This is the same string as Stamp(0), so the stamp in the file names equals the happenTime of the
// first sample, and the expected records can use it for both.
const char kStamp[] = "20261217031500000";
// A bare member without outer braces: the caller wraps it together with Manager(). One job is in
// capitals and the other in small letters, and the first test expects a record from both, so the
// case of a job name must not matter.
const char kMemAnalyzer[] =
    R"("MemAnalyzer": {"job": ["SYSTEM_MEM", "process_mem"], "peak_trought_threshold": 0.2,
       "system_field": "used", "process_field": "PSS", "process": ["sshd"]})";

// Returns one member of the configuration, not a whole object, so the caller adds the outer
// braces. The two mode lists are pasted in raw and must bring their own quotes and commas, as in
// R"("MemAnalyzer", "DdrAnalyzer")"; an empty argument gives an empty list.
std::string Manager(const std::string& collect, const std::string& analyze, const std::string& history) {
    return R"("ManagerParam": {"parallelCollectMode": [], "collectMode": [)" + collect +
           R"(], "analyzeMode": [)" + analyze + R"(], "optimizeMode": [],
 "compareMode": {"comparatorName": [], "versionMap": {}}, "historyDataPath": ")" +
           history + R"("})";
}

// Takes one digit only: Stamp(3) is 20261217031503000, 17 characters, while an i of 10 would give
// 18 and no longer sort or compare like the others.
std::string Stamp(int i) {
    return "2026121703150" + std::to_string(i) + "000";
}

// Only "used" varies from line to line; total and free are constants. An analysis of "free"
// therefore sees a flat series, as in the second settings of ASecondAnalysisReplacesTheFirst. The
// numbers are JSON strings, and content is an array here but an object in ProcessLine.
std::string SystemLine(int i, const std::string& used) {
    return R"({"objectId":"soc_rud_memory_info","happenTime":")" + Stamp(i) +
           R"(","eventId":"962201576","content":[{"memInfo":{"total":"8000000","used":")" + used +
           R"(","free":"100"}}]})";
}

// The bash entry stands between the two sshd entries, so a filter by name has to skip one in the
// middle and keep both pids apart. PSS carries a K here, while the expected records hold the bare
// number.
std::string ProcessLine(int i, const std::string& a, const std::string& b) {
    return R"({"objectId":"soc_rud_process_mem_rawdata_info","happenTime":")" + Stamp(i) +
           R"(","eventId":"962201576","content":{"process":[{"PID":"101","COMMAND":"sshd","PSS":")" + a +
           R"(K"},{"PID":"77","COMMAND":"bash","PSS":"9K"},{"PID":"202","COMMAND":"sshd","PSS":")" + b +
           R"(K"}]}})";
}

// The column order of the bandwidth table, with its trailing comma. It has to agree with the order
// in which DdrLine writes the partitions; a new partition goes into both.
const char kDdrNames[] =
    "total,cpu,vopu_venc,vopu_vdec,vopu_vrs,npu_dat,npu_ins,sdma,isp_vicap,isp_viproc,isp_vipe,";

// One bandwidth sample: the total and the cpu as given, the other nine partitions 0.
std::string DdrLine(int i, const std::string& total, const std::string& cpu) {
    // The content object stays open after the cpu value, so that the loop can append further
    // members to it.
    std::string line = R"({"objectId":"soc_ddr_bandwidth_usage_info","eventId":"962200001","happenTime":")" +
                       Stamp(i) + R"(","content":[{"total":")" + total + R"(","cpu":")" + cpu + "\"";
    for (const char* name : {"vopu_venc", "vopu_vdec", "vopu_vrs", "npu_dat", "npu_ins", "sdma", "isp_vicap",
                             "isp_viproc", "isp_vipe"}) {
        // Each member brings its own leading comma, which is why the cpu value above ends without
        // one.
        line += std::string(R"(,")") + name + R"(":"0.000000")";
    }
    return line + "}]}";
}

// A limit record for one partition. Only bw_high varies: the cpu gets 20, and with its steady 60
// the analysis must report an "over" of 53.000003, while the total gets 0 and must report
// 0.000000.
std::string QosLine(const std::string& name, const std::string& high) {
    return R"({"objectId":"soc_qos_mata_config_info","eventId":"962200001","happenTime":"0","content":[{"mpam_name":")" +
           name + R"(","mpamid":"1","bw_low":"10","bw_high":")" + high +
           R"(","hardlimit":"0","master":"0","priority":"0"}]})";
}

// The usual path of a test here: MemTree() writes the input files, Manager() and the analyzer
// settings form the configuration, Run() starts the program, and the records are read back from
// the same tree. Test bodies reach root_ and RunDirs() because TEST_F classes derive from this
// fixture, which inherits KiboTree as protected.
class KiboMemAnalyzerE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboMemAnalyzerE2E() : KiboTree("kibo_mem_analyzer", Proc::kLink, "kibo-mem-analyzer-e2e") {}

    // Hides the Run of the base class so that each test in this file passes the configuration
    // alone and shares one limit.
    RunResult Run(const std::string& config) { return KiboTree::Run(config, 600000); }

    // A history tree with the memory samples 10, 30, 20, 40, 40, 5 and two sshd pids.
    std::string MemTree(const std::string& name = "hist") {
        // The closing slash matters: file names are appended directly, and the same string goes
        // into the configuration as historyDataPath. Different names let two trees stand side by
        // side under one root.
        const std::string tree = root_ + "/opt/usr/" + name + "/";
        fs::create_directories(tree + "raw_data/mem");
        fs::create_directories(tree + "json");
        // The first test reads time_cost.log from here after the run.
        fs::create_directories(tree + "env_info");
        // The sum is 145, so the mean is 145 / 6 = 24.17. The series has an ordinary peak (30), a
        // shallow dip (20, about 17 % under the mean), a plateau (40, 40) and low values at both
        // ends.
        const char* used[] = {"10", "30", "20", "40", "40", "5"};
        std::string system;
        for (int i = 0; i < 6; ++i) {
            system += SystemLine(i, used[i]) + "\n";
        }
        // System samples lie in json/ but process samples in raw_data/mem/. The stamp in these
        // names comes back in the names of the records that the analyses write.
        tix::e2e::WriteFile(tree + "json/soc_rud_memory_info_1_" + std::string(kStamp) + ".data", system);
        tix::e2e::WriteFile(
            tree + "raw_data/mem/soc_rud_process_mem_rawdata_info_1_" + std::string(kStamp) + ".data",
            ProcessLine(0, "2048", "500") + "\n" + ProcessLine(1, "4096", "500") + "\n" +
                ProcessLine(2, "1024", "100") + "\n");
        // Bandwidth: the total rises into a plateau 10, 30, 30, 5; the cpu stays at 60.
        const char* total[] = {"10.000000", "30.000000", "30.000000", "5.000000"};
        // Four samples with the sum 75, hence the expected mean 18.750000. The cpu never changes,
        // so its mean, maximum and minimum are all 60.
        std::string ddr;
        for (int i = 0; i < 4; ++i) {
            ddr += DdrLine(i, total[i], "60.000000") + "\n";
        }
        // Created empty: the analysis writes its table here, and a run without this directory
        // fails after writing the record.
        fs::create_directories(tree + "raw_data/ddr");
        tix::e2e::WriteFile(tree + "json/soc_ddr_bandwidth_usage_info_1_" + std::string(kStamp) + ".data",
                            ddr);
        // Unlike the sample files, this name has no "_1_" before the stamp. Only total and cpu get
        // a limit line; the other nine partitions have none.
        tix::e2e::WriteFile(tree + "json/soc_qos_mata_config_info_" + std::string(kStamp) + ".data",
                            QosLine("total", "0") + "\n" + QosLine("cpu", "20") + "\n");
        return tree;
    }
};

// Both analyzers work on one tree in one run. The system record and the start of the bandwidth
// record are compared as text, which also fixes the member order and the number format; the
// process record is parsed and checked member by member.
TEST_F(KiboMemAnalyzerE2E, AnalysesAHistoryTreeOfMemoryAndBandwidthSamples) {
    const std::string tree = MemTree();
    RunResult r = Run("{" + Manager("", R"("MemAnalyzer", "DdrAnalyzer")", tree) + ", " + kMemAnalyzer +
                      R"(, "DdrAnalyzer": {"job": ["global"]}})");
    // Stops here on a failed run, with the output of the program in the message, since the checks
    // below would only report absent files.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "[KiboManager] analyzers mode MemAnalyzer start ...\n")) << r.out;
    EXPECT_FALSE(Has(r.err, "[MemAnalyzer]")) << r.err;

    const std::string s = kStamp;
    const auto system = Lines(ReadFile(tree + "json/soc_rud_memory_ana_1_" + s + ".data"));
    // One line for the whole series, however many samples went in; the index below needs it too.
    ASSERT_EQ(system.size(), 1U);
    // The peak is 30 at Stamp(1). The dip to 20 is not listed as a trough and the plateau 40, 40
    // not as a peak, while the first and the last sample do count as troughs. The mean 24.166666
    // is 145 / 6 in single precision; in double precision it would print as 24.166667.
    EXPECT_EQ(system[0],
              R"({"objectId":"soc_rud_memory_ana","happenTime":")" + s +
                  R"(","eventId":"962201576","content":{"used":{"maxMemValue":"40","minMemValue":"5",)"
                  R"("meanMemValue":"24.166666","peak":[{"timeStamp":")" +
                  Stamp(1) + R"(","memValue":"30"}],"trought":[{"timeStamp":")" + Stamp(0) +
                  R"(","memValue":"10"},{"timeStamp":")" + Stamp(5) + R"(","memValue":"5"}]}}})");

    // Two sshd keys (pids 101 and 202, in that order); bash is not listed.
    const auto process = Lines(ReadFile(tree + "json/soc_rud_process_ana_1_" + s + ".data"));
    ASSERT_EQ(process.size(), 1U);
    rapidjson::Document doc;
    doc.Parse(process[0].c_str());
    ASSERT_TRUE(doc.IsObject()) << process[0];
    EXPECT_EQ(std::string(doc["objectId"].GetString()), "soc_rud_process_ana");
    // A reference into doc, so doc has to stay alive and unchanged while content and pss are in
    // use.
    const auto& content = doc["content"];
    // The same command appears once per pid: command and PSS run in parallel, and index 0 is pid
    // 101 in both.
    ASSERT_EQ(content["command"].Size(), 2U);
    EXPECT_EQ(std::string(content["command"][0].GetString()), "sshd");
    EXPECT_EQ(std::string(content["command"][1].GetString()), "sshd");
    const auto& pss = content["PSS"];
    // The sizes are asserted before any element is read because RapidJSON does not report a bad
    // index as an error value; it runs into its own assertion.
    ASSERT_EQ(pss.Size(), 2U);
    // pid 101: 2048, 4096, 1024 (mean 2389.333252): 4096 is a peak, 1024 a trough.
    EXPECT_EQ(std::string(pss[0]["maxMemValue"].GetString()), "4096");
    EXPECT_EQ(std::string(pss[0]["minMemValue"].GetString()), "1024");
    // 7168 / 3 rounded to single precision, then printed with six decimals. Computing the mean in
    // double precision would give 2389.333333 and break this check; the same holds for 366.666656
    // below.
    EXPECT_EQ(std::string(pss[0]["meanMemValue"].GetString()), "2389.333252");
    ASSERT_EQ(pss[0]["peak"].Size(), 1U);
    EXPECT_EQ(std::string(pss[0]["peak"][0]["memValue"].GetString()), "4096");
    ASSERT_EQ(pss[0]["trought"].Size(), 1U);
    EXPECT_EQ(std::string(pss[0]["trought"][0]["memValue"].GetString()), "1024");
    // pid 202: 500, 500, 100: equal neighbours are no peak; the last is a trough.
    EXPECT_EQ(std::string(pss[1]["meanMemValue"].GetString()), "366.666656");
    EXPECT_EQ(pss[1]["peak"].Size(), 0U);
    ASSERT_EQ(pss[1]["trought"].Size(), 1U);
    EXPECT_EQ(std::string(pss[1]["trought"][0]["timeStamp"].GetString()), Stamp(2));
    EXPECT_TRUE(Has(ReadFile(tree + "env_info/time_cost.log"), "[MemAnalyzer] cost time: ")) << r.out;

    // Bandwidth: one total peak at the third stamp (the end of the plateau); cpu over its limit.
    EXPECT_TRUE(Has(r.err, "[DdrAnalyzer] DdrAnalyzer Start.\n[DdrAnalyzer] DdrAnalyzer Finished!\n"))
        << r.err;
    // The start and finish lines go to the error stream, but this message goes to standard output.
    EXPECT_TRUE(Has(r.out, "[DdrAnalyzer] Successfully save ddr using info to ")) << r.out;
    const auto ddr = Lines(ReadFile(tree + "json/soc_ddr_ana_info_1_" + s + ".data"));
    ASSERT_EQ(ddr.size(), 1U);
    // The plateau 30, 30 does give a peak here, at its last sample, whereas the memory analysis
    // lists none for 40, 40. The final 5 is not a trough either, though the memory analysis lists
    // such an end. The text compared stops at the name vopu_venc, so the figures of the remaining
    // partitions are left open.
    EXPECT_TRUE(
        Has(ddr[0], R"({"objectId":"soc_ddr_ana","eventId":"222210070","happenTime":")" + s +
                        R"(","content":[{"mpam_name":"total","meanBw":"18.750000","maxBw":"30.000000",)"
                        R"("minBw":"5.000000","over":"0.000000","peak_interval":[],"peak":[{"Value":)"
                        R"("30.000000","timeStamp":")" +
                        Stamp(2) +
                        R"("}],"trough":[]},{"mpam_name":"cpu","meanBw":"60.000000",)"
                        R"("maxBw":"60.000000","minBw":"60.000000","over":"53.000003","peak_interval":[],)"
                        R"("peak":[],"trough":[]},{"mpam_name":"vopu_venc",)"))
        << ddr[0];
    const auto csv = Lines(ReadFile(tree + "raw_data/ddr/soc_ddr_ana_info_1_" + s + ".csv"));
    // The header and one row for each of the four samples.
    ASSERT_EQ(csv.size(), 5U);
    EXPECT_EQ(csv[0], std::string("happen_time,") + kDdrNames);
    // The stamp has an apostrophe in front, the values lose their zero decimals (10.000000 becomes
    // 10), and every row ends in a comma like the header.
    EXPECT_EQ(csv[1], "'" + Stamp(0) + ",10,60,0,0,0,0,0,0,0,0,0,");
    EXPECT_EQ(csv[4], "'" + Stamp(3) + ",5,60,0,0,0,0,0,0,0,0,0,");
}

// A second analysis of a tree, with other settings, replaces the records of the first:
// each is the one that an analysis of a fresh copy with those settings writes.
TEST_F(KiboMemAnalyzerE2E, ASecondAnalysisReplacesTheFirst) {
    const std::string tree = MemTree();
    const std::string fresh = MemTree("fresh");
    // Differs from kMemAnalyzer in the threshold, the system field and the process list, so a part
    // left over from the first analysis would show up in the comparison with the fresh tree.
    const std::string other = R"("MemAnalyzer": {"job": ["system_mem", "process_mem"],
       "peak_trought_threshold": 0.5, "system_field": "free", "process_field": "PSS", "process": []})";
    // The order counts: the tree is analysed with the first settings and then with the others, the
    // fresh one with the others only. The std::string around kMemAnalyzer gives all the pairs one
    // type, which the braced list needs.
    for (const auto& run : {std::make_pair(tree, std::string(kMemAnalyzer)), std::make_pair(tree, other),
                            std::make_pair(fresh, other)}) {
        const RunResult r = Run("{" + Manager("", R"("MemAnalyzer")", run.first) + ", " + run.second + "}");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    for (const char* record : {"soc_rud_memory_ana_1_", "soc_rud_process_ana_1_"}) {
        const std::string name = "json/" + std::string(record) + kStamp + ".data";
        // The line count catches a record appended to the old one; the comparison below catches
        // any other difference. Both trees hold the same samples and stamps, so the records can be
        // compared byte by byte.
        EXPECT_EQ(Lines(ReadFile(tree + name)).size(), 1U) << name;
        EXPECT_EQ(ReadFile(tree + name), ReadFile(fresh + name)) << name;
    }
}

// Two failures at different stages, with one configuration on one tree. The run without the table
// directory comes first because it still needs the limit file, and the record it leaves behind is
// what the last check looks at.
TEST_F(KiboMemAnalyzerE2E, BandwidthRunsWithoutLimitsOrTableDirectoryFail) {
    const std::string tree = MemTree();
    const std::string config =
        "{" + Manager("", R"("DdrAnalyzer")", tree) + R"(, "DdrAnalyzer": {"job": ["global"]}})";
    // No table directory: the record is written, then the run fails.
    fs::remove_all(tree + "raw_data/ddr");
    RunResult noDir = Run(config);
    EXPECT_TRUE(Has(noDir.err,
                    "[DdrAnalyzer] Can't get real path\n[DdrAnalyzer] Failed to save the ddr using "
                    "info!\n[DdrAnalyzer] Failed to save ddr info!\n"))
        << noDir.err;
    EXPECT_TRUE(Has(noDir.err, "DdrAnalyzer failed!")) << noDir.err;
    EXPECT_TRUE(fs::exists(tree + "json/soc_ddr_ana_info_1_" + std::string(kStamp) + ".data"));

    // No limit file: nothing more is written.
    const std::string qos = tree + "json/soc_qos_mata_config_info_" + std::string(kStamp) + ".data";
    // The table directory is still absent as well, but the limits are loaded earlier, so the
    // expected messages are those of the loading step.
    fs::remove(qos);
    RunResult noQos = Run(config);
    EXPECT_TRUE(Has(noQos.err, "[DdrAnalyzer] Failed to open the Qos config file - '" + qos +
                                   "'\n[DdrAnalyzer] Failed to load ddr collection info! \n"
                                   "[DdrAnalyzer] Failed to process ddr info!\n"))
        << noQos.err;
    // Still the single line from the run before: the second run stopped before it reached the
    // record.
    EXPECT_EQ(Lines(ReadFile(tree + "json/soc_ddr_ana_info_1_" + std::string(kStamp) + ".data")).size(), 1U);
}

// Two kinds of failure: settings that are fine but find no data, and settings that are refused
// before any analysis.
TEST_F(KiboMemAnalyzerE2E, RefusedSettingsAndMissingFilesAreReported) {
    const std::string tree = root_ + "/opt/usr/empty/";
    // Only json/ exists and it is empty, so neither job finds its input.
    fs::create_directories(tree + "json");
    RunResult r = Run("{" + Manager("", R"("MemAnalyzer")", tree) + ", " + kMemAnalyzer + "}");
    EXPECT_TRUE(Has(r.err,
                    "[MemAnalyzer] Not exist system mem data file!\n"
                    "[MemAnalyzer]: Failed to analy system mem!\n"))
        << r.err;
    // The failed system job does not stop the process job; each reports its own missing file.
    EXPECT_TRUE(Has(r.err,
                    "[MemAnalyzer] Not exist process mem data file!\n"
                    "[MemAnalyzer]: Failed to analy process mem!\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "[KiboManager] analyzers mode MemAnalyzer failed!")) << r.err;

    // The threshold is the integer 1, which is refused because the parameter has to be written
    // with a fraction.
    RunResult bad = Run("{" + Manager("", R"("MemAnalyzer")", tree) + R"(, "MemAnalyzer": {"job": [],
        "peak_trought_threshold": 1, "system_field": "used", "process_field": "PSS", "process": []}})");
    // One continuous text, so the order of the messages is checked too: first the parameter, then
    // the analyzer, then the manager.
    EXPECT_TRUE(
        Has(bad.err,
            "[MemAnalyzer] Error occurs: Invalid MemAnalyzer param type\n"
            "[MemAnalyzer] parameter MemAnalyzer.peak_trought_threshold: expected a number written with a "
            "fraction, such as 1.0, found 1\n"
            "[MemAnalyzer]: Failed to parse mem config!\n"
            "[KiboManager] Options check for analyzer mode MemAnalyzer failed!\n"))
        << bad.err;
}

// Here the input is real, so the figures are unknown in advance and the checks are on relations
// between them: maximum against minimum, and the length of one list against another.
TEST_F(KiboMemAnalyzerE2E, AnalysesWhatTheCollectorWroteInTheSameRun) {
    // Three samples at an interval of 1, enough for a series with a middle.
    const std::string collector =
        R"("MemCollector": {"job": ["system_mem", "process_mem"], "count": 3, "interval": 1, "process": []})";
    const std::string analyzer =
        R"("MemAnalyzer": {"job": ["system_mem", "process_mem"], "peak_trought_threshold": 0.01,
           "system_field": "total", "process_field": "RSS", "process": []})";
    RunResult r = Run("{" + Manager(R"("MemCollector")", R"("MemAnalyzer")", "") + ", " + collector + ", " +
                      analyzer + "}");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> runs = RunDirs();
    // The directory of this run must be the only one, so runs[0] is surely the right place to
    // look.
    ASSERT_EQ(runs.size(), 1U);
    const std::string tree = runs[0] + "/";
    std::string systemRecord;
    std::string processRecord;
    for (const auto& e : fs::directory_iterator(tree + "json")) {
        const std::string name = e.path().filename().string();
        // The stamp in the names depends on when the run took place, so the records are found by
        // prefix; rfind with position 0 tests only the start of the name. The directory also holds
        // other files.
        if (name.rfind("soc_rud_memory_ana_1_", 0) == 0) {
            systemRecord = e.path().string();
        } else if (name.rfind("soc_rud_process_ana_1_", 0) == 0) {
            processRecord = e.path().string();
        }
    }
    // An empty name means that no record was found; the test ends here before it tries to read
    // one.
    ASSERT_FALSE(systemRecord.empty()) << r.out << r.err;
    ASSERT_FALSE(processRecord.empty()) << r.out << r.err;
    rapidjson::Document doc;
    const std::string line = ReadFile(systemRecord);
    doc.Parse(line.c_str());
    ASSERT_TRUE(doc.IsObject()) << line;
    // The total does not change in three seconds: maximum, minimum and mean agree.
    const auto& total = doc["content"]["total"];
    EXPECT_EQ(std::string(total["maxMemValue"].GetString()), std::string(total["minMemValue"].GetString()));
    EXPECT_EQ(total["peak"].Size(), 0U) << line;
    rapidjson::Document proc;
    const std::string procLine = ReadFile(processRecord);
    proc.Parse(procLine.c_str());
    ASSERT_TRUE(proc.IsObject()) << procLine;
    // The process list in the settings is empty, yet the record must list processes: an empty list
    // does not mean none.
    EXPECT_GT(proc["content"]["command"].Size(), 0U) << procLine;
    EXPECT_EQ(proc["content"]["command"].Size(), proc["content"]["RSS"].Size());
}

}  // namespace
