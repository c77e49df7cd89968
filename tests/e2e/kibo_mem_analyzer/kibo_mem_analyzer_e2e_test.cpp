// The kibo program with the memory analyzer: on a history tree of memory samples that
// the test writes, and on a tree that the memory collector writes in the same run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <rapidjson/document.h>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using tix::e2e::ProcessOptions;
using tix::e2e::ReadFile;
using tix::e2e::RunResult;

const char kStamp[] = "20261217031500000";
const char kMemAnalyzer[] =
    R"("MemAnalyzer": {"job": ["SYSTEM_MEM", "process_mem"], "peak_trought_threshold": 0.2,
       "system_field": "used", "process_field": "PSS", "process": ["sshd"]})";

std::string Manager(const std::string& collect, const std::string& analyze, const std::string& history) {
    return R"("ManagerParam": {"parallelCollectMode": [], "collectMode": [)" + collect +
           R"(], "analyzeMode": [)" + analyze + R"(], "optimizeMode": [],
 "compareMode": {"comparatorName": [], "versionMap": {}}, "historyDataPath": ")" +
           history + R"("})";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

std::string Stamp(int i) {
    return "2026121703150" + std::to_string(i) + "000";
}

std::string SystemLine(int i, const std::string& used) {
    return R"({"objectId":"soc_rud_memory_info","happenTime":")" + Stamp(i) +
           R"(","eventId":"962201576","content":[{"memInfo":{"total":"8000000","used":")" + used +
           R"(","free":"100"}}]})";
}

std::string ProcessLine(int i, const std::string& a, const std::string& b) {
    return R"({"objectId":"soc_rud_process_mem_rawdata_info","happenTime":")" + Stamp(i) +
           R"(","eventId":"962201576","content":{"process":[{"PID":"101","COMMAND":"sshd","PSS":")" + a +
           R"(K"},{"PID":"77","COMMAND":"bash","PSS":"9K"},{"PID":"202","COMMAND":"sshd","PSS":")" + b +
           R"(K"}]}})";
}

class KiboMemAnalyzerE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.Path();
        fs::create_directories(root_ + "/opt/usr/kibo_mem_analyzer");
        fs::create_symlink("/proc", root_ + "/proc");
    }

    RunResult Run(const std::string& config) {
        const std::string path = root_ + "/opt/usr/kibo_mem_analyzer/cfg.json";
        tix::e2e::WriteFile(path, config);
        ProcessOptions o;
        o.argv = {tix::e2e::Bin("kibo"), path};
        o.env["TIX_SYSROOT"] = root_;
        return tix::e2e::RunProgram(o, 600000);
    }

    // A history tree with the memory samples 10, 30, 20, 40, 40, 5 and two sshd pids.
    std::string MemTree() {
        const std::string tree = root_ + "/opt/usr/hist/";
        fs::create_directories(tree + "raw_data/mem");
        fs::create_directories(tree + "json");
        fs::create_directories(tree + "env_info");
        const char* used[] = {"10", "30", "20", "40", "40", "5"};
        std::string system;
        for (int i = 0; i < 6; ++i) {
            system += SystemLine(i, used[i]) + "\n";
        }
        tix::e2e::WriteFile(tree + "json/soc_rud_memory_info_1_" + std::string(kStamp) + ".data", system);
        tix::e2e::WriteFile(
            tree + "raw_data/mem/soc_rud_process_mem_rawdata_info_1_" + std::string(kStamp) + ".data",
            ProcessLine(0, "2048", "500") + "\n" + ProcessLine(1, "4096", "500") + "\n" +
                ProcessLine(2, "1024", "100") + "\n");
        return tree;
    }

    tix::e2e::TempDir dir_{"kibo-mem-analyzer-e2e"};
    std::string root_;
};

TEST_F(KiboMemAnalyzerE2E, AnalysesAHistoryTreeOfMemorySamples) {
    const std::string tree = MemTree();
    RunResult r = Run("{" + Manager("", R"("MemAnalyzer")", tree) + ", " + kMemAnalyzer + "}");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "[KiboManager] analyzers mode MemAnalyzer start ...\n")) << r.out;
    EXPECT_FALSE(Has(r.err, "[MemAnalyzer]")) << r.err;

    const std::string s = kStamp;
    const auto system = Lines(ReadFile(tree + "json/soc_rud_memory_ana_1_" + s + ".data"));
    ASSERT_EQ(system.size(), 1U);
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
    const auto& content = doc["content"];
    ASSERT_EQ(content["command"].Size(), 2U);
    EXPECT_EQ(std::string(content["command"][0].GetString()), "sshd");
    EXPECT_EQ(std::string(content["command"][1].GetString()), "sshd");
    const auto& pss = content["PSS"];
    ASSERT_EQ(pss.Size(), 2U);
    // pid 101: 2048, 4096, 1024 (mean 2389.333252): 4096 is a peak, 1024 a trough.
    EXPECT_EQ(std::string(pss[0]["maxMemValue"].GetString()), "4096");
    EXPECT_EQ(std::string(pss[0]["minMemValue"].GetString()), "1024");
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
}

TEST_F(KiboMemAnalyzerE2E, RefusedSettingsAndMissingFilesAreReported) {
    const std::string tree = root_ + "/opt/usr/empty/";
    fs::create_directories(tree + "json");
    RunResult r = Run("{" + Manager("", R"("MemAnalyzer")", tree) + ", " + kMemAnalyzer + "}");
    EXPECT_TRUE(Has(r.err,
                    "[MemAnalyzer] Not exist system mem data file!\n"
                    "[MemAnalyzer]: Failed to analy system mem!\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err,
                    "[MemAnalyzer] Not exist process mem data file!\n"
                    "[MemAnalyzer]: Failed to analy process mem!\n"))
        << r.err;

    RunResult bad = Run("{" + Manager("", R"("MemAnalyzer")", tree) + R"(, "MemAnalyzer": {"job": [],
        "peak_trought_threshold": 1, "system_field": "used", "process_field": "PSS", "process": []}})");
    EXPECT_TRUE(Has(bad.err,
                    "[MemAnalyzer] Error occurs: Invalid MemAnalyzer param type\n"
                    "[MemAnalyzer]: Failed to parse mem config!\n"))
        << bad.err;
    EXPECT_TRUE(Has(bad.err, "MemAnalyzer failed!")) << bad.err;
}

TEST_F(KiboMemAnalyzerE2E, AnalysesWhatTheCollectorWroteInTheSameRun) {
    const std::string collector =
        R"("MemCollector": {"job": ["system_mem", "process_mem"], "count": 3, "interval": 1, "process": []})";
    const std::string analyzer =
        R"("MemAnalyzer": {"job": ["system_mem", "process_mem"], "peak_trought_threshold": 0.01,
           "system_field": "total", "process_field": "RSS", "process": []})";
    RunResult r = Run("{" + Manager(R"("MemCollector")", R"("MemAnalyzer")", "") + ", " + collector + ", " +
                      analyzer + "}");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string base = root_ + "/opt/usr/mnt/kibo";
    std::vector<std::string> runs;
    for (const auto& e : fs::directory_iterator(base)) {
        runs.push_back(e.path().string() + "/");
    }
    ASSERT_EQ(runs.size(), 1U);
    const std::string tree = runs[0];
    std::string systemRecord;
    std::string processRecord;
    for (const auto& e : fs::directory_iterator(tree + "json")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("soc_rud_memory_ana_1_", 0) == 0) {
            systemRecord = e.path().string();
        } else if (name.rfind("soc_rud_process_ana_1_", 0) == 0) {
            processRecord = e.path().string();
        }
    }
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
    EXPECT_GT(proc["content"]["command"].Size(), 0U) << procLine;
    EXPECT_EQ(proc["content"]["command"].Size(), proc["content"]["RSS"].Size());
}

}  // namespace
