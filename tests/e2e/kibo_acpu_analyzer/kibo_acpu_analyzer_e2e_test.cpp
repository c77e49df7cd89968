// The kibo program with the ACPU analyzer: on the ACPU collector's shared fixture tree,
// on a hand-made tree, and on a tree that the collector writes in the same run over the
// simulated event_sched device tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

const std::string kFixtures = TIX_ACPU_FIXTURES;
const std::string kAnalyzerFixtures = TIX_ACPU_ANALYZER_FIXTURES;
// The analyzer's result files carry the stamp of the tree it reads, not one of its own run, so the
// tests can name those files in advance.
const char kHandStamp[] = "20261217060000000";
const char kCollectorStamp[] = "20261217050000123";
// A JSON member without outer braces, like the result of Manager; the tests join such pieces with
// commas inside one pair of braces.
const char kAllJobs[] = R"("AcpuAnalyzer": {"acpu_job": ["core", "event", "abnormal"]})";

// The first argument is pasted between the brackets of collectMode, so it has to bring its own
// quotes: "AcpuCollector" in quotes selects the collector, while an empty string gives [] and the
// analyzer runs alone. The second is the tree to analyze, left empty when the collector fills one
// in the same run.
std::string Manager(const std::string& collect, const std::string& history) {
    return R"("ManagerParam": {"parallelCollectMode": [], "collectMode": [)" + collect +
           R"(], "analyzeMode": ["AcpuAnalyzer"], "optimizeMode": [],
 "compareMode": {"comparatorName": [], "versionMap": {}}, "historyDataPath": ")" +
           history + R"("})";
}

// Takes a single record. Text with two records is an error for rapidjson, so files with several
// lines go through Lines first. A failed parse leaves a null document, which callers detect with
// IsObject.
rapidjson::Document Parse(const std::string& line) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    return doc;
}

class KiboAcpuAnalyzerE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboAcpuAnalyzerE2E() : KiboTree("kibo_acpu", Proc::kLink, "kibo-acpu-analyzer-e2e") {}

    RunResult Run(const std::string& config) { return KiboTree::Run(config, 600000); }

    // A copy of a fixture output tree as a history tree of this root.
    std::string Tree(const std::string& source) {
        const std::string tree = root_ + "/opt/usr/hist/";
        fs::copy(source, tree, fs::copy_options::recursive);
        // The run writes time_cost.log into this directory, and a test reads it back from there.
        fs::create_directories(tree + "env_info");
        return tree;
    }
};

TEST_F(KiboAcpuAnalyzerE2E, AnalysesAHandMadeTree) {
    const std::string tree = Tree(kAnalyzerFixtures + "/handmade");
    RunResult r = Run("{" + Manager("", tree) + ", " + kAllJobs + "}");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "[KiboManager] analyzers mode AcpuAnalyzer start ...\n")) << r.out;
    EXPECT_FALSE(Has(r.err, "[AcpuAnalyzer]")) << r.err;

    const std::string s = kHandStamp;
    const std::string soc = ReadFile(tree + "json/soc_acpu_ana_1_soc_" + s + ".data");
    EXPECT_EQ(soc, ReadFile(kAnalyzerFixtures + "/expected/handmade_soc.data"));
    const std::string worker = ReadFile(tree + "json/soc_acpu_ana_1_worker_" + s + ".data");
    EXPECT_EQ(worker, ReadFile(kAnalyzerFixtures + "/expected/handmade_worker.data"));
    // The target that is not valid gets only its soc record line.
    EXPECT_FALSE(fs::exists(tree + "json/soc_acpu_ana_1_ghost_" + s + ".data"));

    // What the golden lines hold, spelled out.
    const auto lines = Lines(soc);
    // One line for each target: ghost, which is not valid, comes first and worker second, so the
    // details below are read from lines[1].
    ASSERT_EQ(lines.size(), 2U);
    rapidjson::Document doc = Parse(lines[1]);
    ASSERT_TRUE(doc.IsObject());
    const rapidjson::Value& c = doc["content"][0];
    EXPECT_STREQ(c["soc_resource_total"].GetString(), "8");
    EXPECT_STREQ(c["soc_sched_max_time"].GetString(), "55");  // last frame only
    EXPECT_EQ(c["soc_publish_events"].Size(), 3U);
    EXPECT_EQ(c["soc_acpu"].Size(), 3U);  // cores 1..3; 0, 4 and 8:6::0:7:0 dropped
    const rapidjson::Value& subs = c["topN_abnormal_subs_proc"];
    ASSERT_EQ(subs.Size(), 3U);
    // Highest count first. The two entries with 9 are a tie, and the expected order also fixes
    // that 3:c comes before 2:b.
    const char* names[] = {"3:c", "2:b", "1:a"};
    const unsigned times[] = {9, 9, 5};
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_STREQ(subs[i]["pid:thread_name"].GetString(), names[i]);
        EXPECT_EQ(subs[i]["times"].GetUint(), times[i]);
    }
    // The file of a single target holds one line here, so it can be parsed whole.
    rapidjson::Document proc = Parse(worker);
    const rapidjson::Value& p = proc["content"][0];
    for (const char* kind : {"kernel_proc", "subs_proc", "syscall_proc", "thread_proc", "wakeup_proc"}) {
        EXPECT_TRUE(p.HasMember(kind)) << kind;
    }
    EXPECT_EQ(p["kernel_proc"]["num"].GetUint(), 2U);  // pid 042 is not the process 42
    EXPECT_FALSE(p["subs_proc"].HasMember("start_time"));
    EXPECT_TRUE(Has(ReadFile(tree + "env_info/time_cost.log"), "[AcpuAnalyzer] cost time: "));
}

// The first run is compared byte for byte with the golden files, the second by its number of
// lines.
TEST_F(KiboAcpuAnalyzerE2E, AnalysesTheCollectorsFixtureTreeAndAppendsOnASecondRun) {
    const std::string tree = Tree(kFixtures + "/output");
    const std::string config = "{" + Manager("", tree) + ", " + kAllJobs + "}";
    RunResult r = Run(config);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string s = kCollectorStamp;
    EXPECT_EQ(ReadFile(tree + "json/soc_acpu_ana_1_soc_" + s + ".data"),
              ReadFile(kAnalyzerFixtures + "/expected/collector_soc.data"));
    EXPECT_EQ(ReadFile(tree + "json/soc_acpu_ana_1_worker_" + s + ".data"),
              ReadFile(kAnalyzerFixtures + "/expected/collector_worker.data"));

    // The input tree and so its stamp are unchanged, which leads the second run to the same file
    // names. The soc file grows from 2 lines to 4 and the worker file from 1 to 2; overwriting
    // would leave the counts as they were.
    r = Run(config);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Lines(ReadFile(tree + "json/soc_acpu_ana_1_soc_" + s + ".data")).size(), 4U);
    EXPECT_EQ(Lines(ReadFile(tree + "json/soc_acpu_ana_1_worker_" + s + ".data")).size(), 2U);
}

// The first target's event log is missing: it fails alone, and nothing of its core
// results reaches the second target's record; the run reports the failure.
TEST_F(KiboAcpuAnalyzerE2E, ATargetWithAMissingLogLeavesNothingInTheNextRecord) {
    const std::string tree = Tree(kAnalyzerFixtures + "/handmade");
    const std::string s = kHandStamp;
    fs::remove(tree + "raw_data/acpu/acpu_event_ghost_" + s);
    // The abnormal job is left out, which is why topN_abnormal_subs_proc must be absent from the
    // record further down.
    RunResult r = Run("{" + Manager("", tree) + R"(, "AcpuAnalyzer": {"acpu_job": ["core", "event"]}})");
    EXPECT_NE(r.status, 0) << r.out << r.err;
    // The expected text starts in the middle of a line, so the words before "open file failed."
    // are left open. The messages must follow one another directly, from the file that cannot be
    // opened up to the target that fails.
    EXPECT_TRUE(Has(r.err,
                    "open file failed.\n[AcpuAnalyzer] parse acpu_event_ghost_file failed.\n"
                    "[AcpuAnalyzer] parse event info file failed.\n"
                    "[AcpuAnalyzer] Failed to analyze acpu info of ghost.\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "[KiboManager] analyzers mode AcpuAnalyzer failed!")) << r.err;

    const auto lines = Lines(ReadFile(tree + "json/soc_acpu_ana_1_soc_" + s + ".data"));
    // With its log in place ghost has a soc line too, as the hand-made tree test shows; after the
    // failure worker's line is the only one.
    ASSERT_EQ(lines.size(), 1U);
    rapidjson::Document doc = Parse(lines[0]);
    const rapidjson::Value& c = doc["content"][0];
    EXPECT_STREQ(c["collect_time"][0].GetString(), "20261217060003100");
    EXPECT_STREQ(c["soc_resource_total"].GetString(), "8");
    ASSERT_EQ(c["proc_list"].Size(), 2U);  // not ghost's "ghostly" row
    EXPECT_STREQ(c["proc_list"][0]["name"].GetString(), "worker");
    EXPECT_EQ(c["soc_acpu"].Size(), 3U);
    EXPECT_FALSE(c.HasMember("topN_abnormal_subs_proc"));
    // The failure of the first target does not keep the second from getting its own file, although
    // the run as a whole ends with an error.
    EXPECT_TRUE(fs::exists(tree + "json/soc_acpu_ana_1_worker_" + s + ".data"));
}

// The collector samples the simulated device tree, then the analyzer reads its tree:
// the same records as for the shared fixture tree, except for the stamps.
TEST_F(KiboAcpuAnalyzerE2E, AnalysesATreeThatTheCollectorWritesInTheSameRun) {
    fs::copy(kFixtures + "/sysroot", root_, fs::copy_options::recursive);
    const std::string collector = R"("AcpuCollector": {"acpu_job": ["core", "event", "abnormal"],
        "acpu_process": ["worker", "ghost"], "acpu_cid": [2, 1], "interval": 1, "count": 2})";
    // The history path is empty here, and the results are looked for in the run's own directory,
    // next to the collector's record.
    RunResult r = Run("{" + Manager(R"("AcpuCollector")", "") + ", " + collector + ", " + kAllJobs + "}");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string out = RunDir();
    ASSERT_FALSE(out.empty());
    std::string record;
    for (const auto& entry : fs::directory_iterator(out + "json")) {
        const std::string name = entry.path().filename().string();
        // The stamp is not known beforehand, so the record is found by its prefix. The analyzer's
        // results lie in the same directory but start with soc_acpu_ana_1_ and do not match.
        if (name.rfind("soc_acpu_info_1_", 0) == 0) {
            record = name;
        }
    }
    ASSERT_FALSE(record.empty());
    // Removes the 16 characters of the prefix and the 5 of ".data": a name of 38 characters leaves
    // the 17 of the stamp.
    const std::string stamp = record.substr(16, record.size() - 16 - 5);
    rapidjson::Document info = Parse(Lines(ReadFile(out + "json/" + record)).at(0));
    ASSERT_TRUE(info.IsObject());

    // Stamps aside, the records equal those of the shared fixture tree.
    auto expectSame = [&](const std::string& file, const std::string& golden) {
        const auto got = Lines(ReadFile(out + "json/" + file));
        const auto want = Lines(ReadFile(kAnalyzerFixtures + "/expected/" + golden));
        ASSERT_EQ(got.size(), want.size()) << file;
        for (std::size_t i = 0; i < got.size(); ++i) {
            rapidjson::Document g = Parse(got[i]);
            rapidjson::Document w = Parse(want[i]);
            ASSERT_TRUE(g.IsObject() && w.IsObject()) << got[i];
            EXPECT_EQ(std::string(g["happenTime"].GetString()), stamp);
            // The stamp has just been checked against the run's, so it can take the golden value;
            // otherwise the comparison of the whole records would fail on it.
            g["happenTime"].CopyFrom(w["happenTime"], g.GetAllocator());
            rapidjson::Value& content = g["content"][0];
            if (content.HasMember("collect_time")) {
                // Line i of the file is matched with entry i of the collector's process_info, so
                // the soc lines have to come in the same order as the processes there. Records
                // without collect_time skip this step.
                const rapidjson::Value& times =
                    info["content"]["process_info"][static_cast<unsigned>(i)]["collect_time"];
                EXPECT_TRUE(content["collect_time"] == times);
                content["collect_time"].CopyFrom(w["content"][0]["collect_time"], g.GetAllocator());
            }
            EXPECT_TRUE(g == w) << got[i] << "\n" << want[i];
        }
    };
    expectSame("soc_acpu_ana_1_soc_" + stamp + ".data", "collector_soc.data");
    expectSame("soc_acpu_ana_1_worker_" + stamp + ".data", "collector_worker.data");
}

}  // namespace
