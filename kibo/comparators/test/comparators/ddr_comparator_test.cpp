// The memory-bandwidth comparator on version trees holding the collector's QoS and
// sample records (one record per line, as the DDR collector writes them) and the
// analyzer's result record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kibo/comparators/ddr_comparator.h"
#include "kibo/test_files.h"
#include "tix/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using kibo::test_files::Config;
using kibo::test_files::Read;
using kibo::test_files::Write;

// QoS records as the collector writes them: cpu limited to 10 GB/s, sdma to 10, the others 60.
std::string QosRecords() {
    // The array order gives the ids: cpu is 0, sdma 6, isp_vipe 9. There is no record for "total",
    // which is why its two limits are expected as N/A. cpu has to stay first: a test below damages
    // the first lower limit of 2 it finds in this text and expects cpu to be the one hit.
    std::string text;
    const char* names[] = {"cpu",     "vopu_venc", "vopu_vdec", "vopu_vrs",   "npu_dat",
                           "npu_ins", "sdma",      "isp_vicap", "isp_viproc", "isp_vipe"};
    int id = 0;
    for (const char* name : names) {
        // The limits come out as 2 and 10 for cpu and sdma and as 10 and 60 for the rest, so a 10
        // in the expected rows is cpu's upper limit but vopu_venc's lower one.
        const bool low = std::string(name) == "cpu" || std::string(name) == "sdma";
        text += std::string(R"({"objectId":"soc_qos_mata_config_info","eventId":"962200001",)") +
                R"("happenTime":"20261217010203004","content":{"mpam_name":")" + name + R"(","mpamid":")" +
                std::to_string(id++) + R"(","bw_low":")" + (low ? "2" : "10") + R"(","bw_high":")" +
                (low ? "10" : "60") + R"(","hardlimit":"0","master":"-1","priority":"5"}})" + "\n";
    }
    return text;
}

// One sample record: cpu and sdma at the given percentages, the rest at 1 %.
std::string Sample(const std::string& cpu, const std::string& sdma) {
    // The percentages are pasted in as text, so callers give them with six decimals, the form the
    // table's cells have too. "total" is a fixed 50 % and not the sum of the other entries.
    std::string content;
    const char* names[] = {"cpu",  "vopu_venc", "vopu_vdec",  "vopu_vrs", "npu_dat", "npu_ins",
                           "sdma", "isp_vicap", "isp_viproc", "isp_vipe", "total"};
    for (const char* name : names) {
        const std::string n = name;
        // The comma goes in front of each entry but the first, so the object has no trailing comma
        // and stays valid JSON.
        content += (content.empty() ? "" : ",") + std::string("\"") + n + "\":\"" +
                   (n == "cpu"     ? cpu
                    : n == "sdma"  ? sdma
                    : n == "total" ? "50.000000"
                                   : "1.000000") +
                   "\"";
    }
    return R"({"objectId":"soc_ddr_bandwidth_usage_info","eventId":"962200001","happenTime":"20261217010204000",)"
           R"("content":{)" +
           content + "}}\n";
}

// Only total and cpu have an entry here, so sdma shows what the table holds for a name the
// analyzer left out. Mean, max, min and over all differ within the cpu entry, so a value landing
// in the wrong row would be noticed.
const char kAnalysis[] =
    R"({"eventId":"222210070","objectId":"soc_ddr_ana","happenTime":"20261217010209000","content":[)"
    R"({"mpam_name":"total","meanBw":"40.000000","maxBw":"50.000000","minBw":"30.000000","over":"0.000000","peak":[]},)"
    R"({"mpam_name":"cpu","meanBw":"12.500000","maxBw":"20.000000","minBw":"5.000000","over":"7.500000","peak":[]}]})"
    "\n";

// What one comparison left behind. rows maps the first cell of each table line to the cells after
// it, one per version; lines counts the table's lines with the version_id line included.
struct Result {
    bool ok{false};
    std::map<std::string, std::vector<std::string>> rows;
    std::size_t lines{0};
    std::string out;
    std::string err;
    bool written{false};
};

// Checks the options, runs Compare and reads the table back. The job list names "global" twice, so
// each run also shows that a repeated job is accepted. A stop other than 0 makes the flag stand
// before Compare begins.
Result RunComparison(const std::string& outDir, const kibo::VersionMap& versions, std::uint32_t stop = 0) {
    kibo::DdrComparator comparator("DdrComparator", versions);
    Result r;
    // Capturing starts before the option check, so the messages of the check and of Compare end up
    // in the same two strings.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(
        comparator.CheckOption(Config(R"({"DdrComparator": {"job": ["global", "global"]}})"), "comparator"));
    kibo::StopFlag flag{stop};
    // This makes outDir itself as well. csv/ddr is not made here, so a run that writes its table
    // has created that directory on its own.
    fs::create_directories(outDir + "env_info");
    r.ok = comparator.Compare(Config("{}"), outDir, &flag);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    const std::string path = outDir + "csv/ddr/soc_ddr_comp_info.csv";
    // Asks for a regular file and not just for existence, because one test puts a directory at
    // this path, which must not be read as a table.
    r.written = fs::is_regular_file(path);
    std::istringstream in(r.written ? Read(path) : "");
    // Each line has to end with a comma. Splitting with getline yields no empty cell behind that
    // last comma: "a,b," gives "a" and "b", so the number of cells equals the number of versions
    // plus the row name.
    for (std::string line; std::getline(in, line); ++r.lines) {
        EXPECT_EQ(line.back(), ',');
        std::vector<std::string> cells;
        std::stringstream cellsIn(line);
        for (std::string cell; std::getline(cellsIn, cell, ',');) {
            cells.push_back(cell);
        }
        // A row name that came twice would keep only its last cells here, while lines would still
        // count both, so the line count in the first test covers duplicates.
        r.rows[cells.front()] = std::vector<std::string>(cells.begin() + 1, cells.end());
    }
    return r;
}

// Each test gets its own temporary directory, with the version trees and the output directories
// side by side in it.
class DdrComparatorTest : public ::testing::Test {
  protected:
    // The path ends in "/" because the callers append relative paths to it directly, as
    // RunComparison does with outDir.
    std::string Dir(const std::string& name) const { return tmp_.Path() + "/" + name + "/"; }
    void Qos(const std::string& version) {
        Write(Dir(version) + "json/soc_qos_mata_config_info_1.data", QosRecords());
    }

    tix::testsupport::TempDir tmp_{"kibo-ddr-cmp"};
};

TEST_F(DdrComparatorTest, AnalyzerResultsSamplesAndMissingFiles) {
    // run10: the analyzer's result. run9: two samples, cpu at 30 % (over its 10 GB/s),
    // sdma at 19.6 % (9.996 GB/s, under). twoana: two analyzer results, so its samples.
    // noslash: a directory written without its final "/". noqos: no limits, N/A.
    Qos("run10");
    // No samples are written for run10, so its cells can only come from the analyzer's record.
    Write(Dir("run10") + "json/soc_ddr_ana_info_1_20261217010209000.data", kAnalysis);
    Qos("run9");
    Write(Dir("run9") + "json/soc_ddr_bandwidth_usage_info_1_7.data",
          Sample("30.000000", "19.600000") + Sample("30.000000", "19.600000"));
    Qos("twoana");
    Write(Dir("twoana") + "json/soc_ddr_ana_info_1_1.data", kAnalysis);
    Write(Dir("twoana") + "json/soc_ddr_ana_info_1_2.data", kAnalysis);
    // cpu is at 10 % here but at 12.5 % in the analyzer's record, so the mean shows which of the
    // two sources was used.
    Write(Dir("twoana") + "json/soc_ddr_bandwidth_usage_info_1_7.data", Sample("10.000000", "1.000000"));
    Qos("noslash");
    Write(Dir("noslash") + "json/soc_ddr_ana_info_1_20261217010209000.data", kAnalysis);
    // The analyzer's result is there and readable; only the QoS file is missing. The N/A expected
    // for cpu's mean therefore shows that a version without limits loses its usage values too.
    Write(Dir("noqos") + "json/soc_ddr_ana_info_1_20261217010209000.data", kAnalysis);
    std::string noSlash = Dir("noslash");
    noSlash.pop_back();
    // The versions are passed out of order on purpose. The columns come sorted by name as text,
    // which puts run10 before run9 because '1' is less than '9'; the index 3 used below is run9.
    Result r = RunComparison(Dir("out"), {{"run10", Dir("run10")},
                                          {"run9", Dir("run9")},
                                          {"twoana", Dir("twoana")},
                                          {"noslash", noSlash},
                                          {"noqos", Dir("noqos")}});
    ASSERT_TRUE(r.ok) << r.err;
    // The header line, then six rows for each of the eleven names, "total" included: 11 * 6 = 66.
    EXPECT_EQ(r.lines, 1U + 66);
    EXPECT_EQ(r.rows["version_id"],
              (std::vector<std::string>{"noqos", "noslash", "run10", "run9", "twoana"}));
    // cpu's 30 % of 51 GB/s is 15.3 GB/s, which is 5.3 above the limit of 10, or 53 % of it. The
    // sum is done in float because the table's text shows the rounding of that type: the last
    // digits differ from a plain 53.
    const double over =
        static_cast<double>((static_cast<float>(30.0 * 51.0 / 100.0) - 10.0F) / 10.0F * 100.0F);
    // Guards the expected value itself, which is compared below only as text made from the same
    // formula.
    EXPECT_NEAR(over, 53.0, 0.01);
    EXPECT_EQ(r.rows["cpu_mean(%)"],
              (std::vector<std::string>{"N/A", "12.500000", "12.500000", "30.000000", "10.000000"}));
    EXPECT_EQ(r.rows["cpu_min(%)"],
              (std::vector<std::string>{"N/A", "5.000000", "5.000000", "30.000000", "10.000000"}));
    // twoana's cpu is at 10 %, or 5.1 GB/s, which is under the limit, so the excess is 0 and not
    // negative.
    EXPECT_EQ(r.rows["cpu_over(%)"],
              (std::vector<std::string>{"N/A", "7.500000", "7.500000", std::to_string(over), "0.000000"}));
    // The analyzer's record has no sdma entry, which gives 0.000000 and not N/A; N/A is kept for
    // the version that did not load.
    EXPECT_EQ(r.rows["sdma_mean(%)"],
              (std::vector<std::string>{"N/A", "0.000000", "0.000000", "19.600000", "1.000000"}));
    // 19.6 * 51 / 100 = 9.996, just under 10. Comparing the percentage itself with the limit, 19.6
    // against 10, would wrongly give an excess.
    EXPECT_EQ(r.rows["sdma_over(%)"][3], "0.000000");
    EXPECT_EQ(r.rows["cpu_bwHigh(GB/s)"], (std::vector<std::string>{"N/A", "10", "10", "10", "10"}));
    EXPECT_EQ(r.rows["vopu_venc_bwLow(GB/s)"], (std::vector<std::string>{"N/A", "10", "10", "10", "10"}));
    EXPECT_EQ(r.rows["total_bwHigh(GB/s)"], (std::vector<std::string>(5, "N/A")));
    EXPECT_EQ(r.rows["total_bwLow(GB/s)"], (std::vector<std::string>(5, "N/A")));
    EXPECT_EQ(r.rows["total_mean(%)"][3], "50.000000");
    // With no limit to exceed, the excess of total is 0.000000 although its two limit cells read
    // N/A.
    EXPECT_EQ(r.rows["total_over(%)"][3], "0.000000");
    // The second result file costs twoana only this message; its column is still filled from the
    // samples.
    EXPECT_NE(r.err.find("[DdrComparator] Only one soc_ddr_ana_info_1_YYMMDDMMSS.data should be existed in " +
                         Dir("twoana") + "json\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[DdrComparator] Warning! Failed to find qos config file for noqos\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("[DdrComparator] Successfully saved ddr comparison info to " + Dir("out") +
                         "csv/ddr/soc_ddr_comp_info.csv\n"),
              std::string::npos);
}

TEST_F(DdrComparatorTest, BrokenRecordsNothingLoadedStopAndUnwritableTable) {
    // An analyzer record that is no JSON: that version is N/A throughout.
    Qos("bad");
    // The first line is a good record and only the second is broken. One broken line makes the
    // whole file fail, so the good record's 12.5 must not show up in the table.
    Write(Dir("bad") + "json/soc_ddr_ana_info_1_1.data", std::string(kAnalysis) + "{not json\n");
    Qos("good");
    Write(Dir("good") + "json/soc_ddr_ana_info_1_1.data", kAnalysis);
    Result r = RunComparison(Dir("out"), {{"bad", Dir("bad")}, {"good", Dir("good")}});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.rows["cpu_mean(%)"], (std::vector<std::string>{"N/A", "12.500000"}));
    EXPECT_NE(r.err.find("[DdrComparator] Exception occurs while parsing ddr_ana_info file.\n"
                         "[DdrComparator] Warning! Failed to load ddr ana info from" +
                         Dir("bad") + "json/soc_ddr_ana_info_1_1.data\n"),
              std::string::npos)
        << r.err;

    // A bad lower limit still leaves the upper one read: cpu at 30 % is over its 10 GB/s.
    std::string qos = QosRecords();
    // The search finds cpu's record, the first with a lower limit of 2; sdma keeps its own. The 12
    // is the length of the replaced text, quotes and colon included.
    qos.replace(qos.find(R"("bw_low":"2")"), 12, R"("bw_low":"x")");
    Write(Dir("badlow") + "json/soc_qos_mata_config_info_1.data", qos);
    Write(Dir("badlow") + "json/soc_ddr_bandwidth_usage_info_1_7.data", Sample("30.000000", "1.000000"));
    r = RunComparison(Dir("outlow"), {{"badlow", Dir("badlow")}});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_NE(r.err.find("[DdrComparator] Warning! Failed to read bw_low value!\n"), std::string::npos);
    EXPECT_EQ(r.rows["cpu_bwHigh(GB/s)"], std::vector<std::string>{"10"});
    // A limit that could not be read stands as 0 in the table, not as N/A, and the version still
    // counts as loaded.
    EXPECT_EQ(r.rows["cpu_bwLow(GB/s)"], std::vector<std::string>{"0"});
    EXPECT_EQ(r.rows["cpu_over(%)"], std::vector<std::string>{"53.000004"});

    // No version loads: no table.
    r = RunComparison(Dir("out2"), {{"bad", Dir("bad")}});
    // The same broken tree gave a column of N/A next to a good version above. Alone it leaves
    // nothing to compare, so the run fails.
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.written);
    EXPECT_NE(
        r.out.find(
            "[DdrComparator] Finished loading data, the load state is 0(1 for success and 0 for fail)\n"),
        std::string::npos);

    // Stopped before the comparison: nothing is read.
    r = RunComparison(Dir("out3"), {{"good", Dir("good")}}, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.written);
    EXPECT_NE(r.err.find("[DdrComparator] Failed to process ddr comparator because of stopFlag!\n"),
              std::string::npos);
    // The flag is seen before loading starts: the tree is a good one, so a run that went on would
    // have reported it as loaded.
    EXPECT_EQ(r.out.find("Successfully loaded"), std::string::npos);

    // A table that cannot be written is a failure, and what stood there stays.
    fs::create_directories(Dir("out4") + "csv/ddr/soc_ddr_comp_info.csv");
    // The directory at the table's path makes the write fail for root as well, whom permission
    // bits would not stop.
    r = RunComparison(Dir("out4"), {{"good", Dir("good")}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("[DdrComparator] Failed to save the ddr comparison file!\n"
                         "[DdrComparator] Failed to save ddr comparison info!\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_directory(Dir("out4") + "csv/ddr/soc_ddr_comp_info.csv"));
    // The temporary file beside the table must not stay behind after the failure.
    EXPECT_FALSE(fs::exists(Dir("out4") + "csv/ddr/soc_ddr_comp_info.csv.tmp"));
}

// Each refusal gives its line, then the line of the setting it is about.
TEST_F(DdrComparatorTest, OptionErrors) {
    // Each pair is a configuration and the lines it must produce, going from a missing section
    // inwards to a single wrong item. The index in a setting's name counts from 0: in the last
    // case "global" at 0 passes and "core" at 1 is refused.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})",
         "[DdrComparator] Ddr comparator param is missing, which sholud contain JOB.\n"
         "[DdrComparator] parameter DdrComparator: expected an object, but it is missing\n"},
        {R"({"DdrComparator": 1})",
         "[DdrComparator] Ddr comparator param is missing, which sholud contain JOB.\n"
         "[DdrComparator] parameter DdrComparator: expected an object, found 1\n"},
        {R"({"DdrComparator": {"job": "global"}})",
         "[DdrComparator] Invalid JOB format, which should be list!\n"
         "[DdrComparator] parameter DdrComparator.job: expected a non-empty array of \"global\", found "
         "\"global\"\n"},
        {R"({"DdrComparator": {"job": []}})",
         "[DdrComparator] The JOB cannot be empty! Please set job as 'global'!\n"
         "[DdrComparator] parameter DdrComparator.job: expected a non-empty array of \"global\", found []\n"},
        {R"({"DdrComparator": {"job": [3]}})",
         "[DdrComparator] Illegal JOB type! Item in JOB should be string!\n"
         "[DdrComparator] parameter DdrComparator.job[0]: expected a string, found 3\n"},
        {R"({"DdrComparator": {"job": ["global", "core"]}})",
         "[DdrComparator] Illegal job name: core, which should be 'global'.\n[DdrComparator] Failed to set "
         "JOB!\n[DdrComparator] parameter DdrComparator.job[1]: expected one of \"global\", found "
         "\"core\"\n"},
    };
    for (const auto& c : cases) {
        // An empty version map is enough, since these refusals depend on the options alone.
        kibo::DdrComparator comparator("DdrComparator", {});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(comparator.CheckOption(Config(c.first), "comparator")) << c.first;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.second), std::string::npos) << c.first;
    }
}

}  // namespace
