// The CPU comparator on version trees made from real `top -b` output (the CPU
// collector's fixture): the summary and process logs laid out as the collector
// writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kibo/comparators/cpu_comparator.h"
#include "kibo/test_files.h"
#include "tix/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using kibo::test_files::Read;
using kibo::test_files::Write;

std::string Replace(std::string text, const std::string& from, const std::string& to, bool all = true) {
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
        if (!all) {
            break;
        }
    }
    return text;
}

// The samples of a top batch output: one block per "top - " line, top's empty lines left out.
std::vector<std::vector<std::string>> TopSamples(const std::string& topText) {
    std::vector<std::vector<std::string>> samples;
    std::istringstream in(topText);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("top - ", 0) == 0) {
            samples.emplace_back();
        }
        if (!line.empty() && !samples.empty()) {
            samples.back().push_back(line);
        }
    }
    return samples;
}

// Writes the two logs of a version as the CPU collector does: a time-stamp line per
// block and one empty line after each.
void WriteVersion(const std::string& dir, const std::string& topText, bool lastBlankLine = true) {
    std::string global;
    std::string usage;
    int k = 0;
    for (const auto& sample : TopSamples(topText)) {
        const std::string stamp = "2026121702335" + std::to_string(5 + k++) + "000\n";
        global += stamp;
        usage += stamp;
        for (std::size_t i = 0; i < sample.size(); ++i) {
            usage += sample[i] + "\n";
            if (i < 5) {
                global += sample[i] + "\n";
            }
        }
        global += "\n";
        usage += "\n";
    }
    if (!lastBlankLine) {
        global.pop_back();
    }
    Write(dir + "raw_data/cpu/cpu_global_1_20261217023355000.log", global);
    Write(dir + "raw_data/cpu/soc_rud_cpu_usage_info_1_20261217023355000.log", usage);
}

using kibo::test_files::Config;

struct Result {
    bool ok{false};
    std::vector<std::string> keys;
    std::map<std::string, std::vector<std::string>> rows;
    std::string out;
    std::string err;
    std::string text;
};

Result RunComparison(const std::string& outDir, const kibo::VersionMap& versions, const std::string& options,
                     std::uint32_t stop = 0) {
    kibo::CpuComparator comparator("CpuComparator", versions);
    Result r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(comparator.CheckOption(Config(options), "comparator"));
    kibo::StopFlag flag{stop};
    fs::create_directories(outDir + "env_info");
    r.ok = comparator.Compare(Config("{}"), outDir, &flag);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    const std::string path = outDir + "csv/cpu/cpu_comparator_result.csv";
    r.text = fs::exists(path) ? Read(path) : "";
    std::istringstream in(r.text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.back(), ',') << line;
        std::vector<std::string> cells;
        std::stringstream cellsIn(line);
        for (std::string cell; std::getline(cellsIn, cell, ',');) {
            cells.push_back(cell);
        }
        r.keys.push_back(cells.front());
        r.rows[cells.front()] = std::vector<std::string>(cells.begin() + 1, cells.end());
    }
    return r;
}

class CpuComparatorTest : public ::testing::Test {
  protected:
    std::string Top() const { return Read(std::string(KIBO_CPU_TOP_FIXTURES) + "/top_global.txt"); }
    std::string Dir(const std::string& name) const { return tmp_.Path() + "/" + name + "/"; }

    tix::testsupport::TempDir tmp_{"kibo-cpu-cmp"};
    const std::string options_ =
        R"({"CpuComparator": {"job": ["global", "selected_process"], "process": ["app", "i28late", "top"]}})";
};

TEST_F(CpuComparatorTest, RealTopSamplesSideBySide) {
    // "new" is the same capture with kcompactd0 renamed app.
    WriteVersion(Dir("base"), Top());
    WriteVersion(Dir("new"), Replace(Top(), "kcompactd0", "app"));
    Result r = RunComparison(Dir("out"), {{"base", Dir("base")}, {"new", Dir("new")}}, options_);
    ASSERT_TRUE(r.ok) << r.err;
    // top is never unique, so it has no rows.
    ASSERT_EQ(r.keys.size(), 1U + 16 * 3 + 8 * 3 + 2 * 18);
    EXPECT_EQ(r.rows["version"], (std::vector<std::string>{"base", "new"}));
    // Byte order: app first, the 15-minute average before the 1-minute one, avg/max/min.
    EXPECT_TRUE(std::is_sorted(r.keys.begin() + 1, r.keys.end()));
    EXPECT_EQ(r.keys[1], "app_cpu_avg");
    EXPECT_EQ(r.keys.back(), "tasks_zombie_min");
    // Tasks 182, 175, 163; load averages the same in all three samples.
    EXPECT_EQ(r.rows["tasks_total_max"], (std::vector<std::string>{"182", "182"}));
    EXPECT_EQ(r.rows["tasks_total_min"], (std::vector<std::string>{"163", "163"}));
    EXPECT_EQ(r.rows["tasks_total_avg"], (std::vector<std::string>{"173.333", "173.333"}));
    EXPECT_EQ(r.rows["load_avg_15_min_avg"][0], "6.48");
    EXPECT_EQ(r.rows["mem_total_max"][0], "24103.6");
    EXPECT_EQ(r.rows["swap_avail_min"][0], "22322.8");
    EXPECT_EQ(r.rows["swap_used_max"][0], "0");
    EXPECT_EQ(r.rows["cpu_us_max"][0], "72.1");
    EXPECT_EQ(r.rows["cpu_id_avg"][0], "14.7333");
    // i28late: %CPU 5.3, 0.0, 0.0, TIME+ 0:00.01.
    EXPECT_EQ(r.rows["i28late_cpu_avg"], (std::vector<std::string>{"1.76667", "1.76667"}));
    EXPECT_EQ(r.rows["i28late_res_max"], (std::vector<std::string>{"1740", "1740"}));
    EXPECT_EQ(r.rows["i28late_time_min"], (std::vector<std::string>{"10", "10"}));
    // app only in "new"; several top processes in one sample: no value in either.
    EXPECT_EQ(r.rows["app_time_avg"], (std::vector<std::string>{"N/A", "130"}));
    EXPECT_EQ(r.rows["app_virt_max"], (std::vector<std::string>{"N/A", "0"}));
    EXPECT_EQ(r.rows.count("top_cpu_max"), 0U);
    EXPECT_NE(
        r.out.find("[CpuComparator] Warning: The process top is not unique in this version, will skip it.\n"),
        std::string::npos);
}

// Real top output of kibo_burn running under the command name "hot runner" beside
// "busy" (the collector's fixture, capture_hot_runner.sh): the row is the process
// "hot runner", whole, and never "runner"; in "twice" busy is renamed "hot runner",
// so two rows share that command.
TEST_F(CpuComparatorTest, ACommandWithABlankIsOneProcess) {
    const std::string top = Read(std::string(KIBO_CPU_TOP_FIXTURES) + "/top_hot_runner.txt");
    WriteVersion(Dir("base"), top);
    WriteVersion(Dir("twice"), Replace(top, " busy\n", " hot runner\n"));
    Result r = RunComparison(Dir("out"), {{"base", Dir("base")}, {"twice", Dir("twice")}},
                             R"({"CpuComparator": {"job": ["selected_process"],
                                 "process": ["hot runner", "runner", "busy"]}})");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.keys.size(), 1U + 16 * 3 + 3 * 18);
    const std::pair<const char*, std::vector<std::string>> rows[] = {
        {"hot runner_cpu_max", {"100", "N/A"}},  {"hot runner_virt_avg", {"6240", "N/A"}},
        {"hot runner_res_min", {"3172", "N/A"}}, {"hot runner_shr_max", {"2360", "N/A"}},
        {"hot runner_mem_avg", {"0", "N/A"}},    {"hot runner_time_max", {"1170", "N/A"}},
        {"runner_cpu_max", {"N/A", "N/A"}},      {"runner_time_avg", {"N/A", "N/A"}},
        {"busy_res_max", {"1812", "N/A"}},       {"busy_time_min", {"0", "N/A"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(r.rows[row.first], row.second) << row.first;
    }
    EXPECT_NE(r.out.find("[CpuComparator] Warning: The process hot runner is not unique in this version, "
                         "will skip it.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Warning:"), r.out.rfind("Warning:")) << "the only process doubled\n" << r.out;
}

TEST_F(CpuComparatorTest, MalformedSamples) {
    // TIME+ without ":" in i28late's first row: that row keeps its other values.
    WriteVersion(Dir("base"), Replace(Top(), "0:00.01 i28late", "00001 i28late", false));
    // The last summary block without its empty line is not a sample.
    WriteVersion(Dir("new"), Top(), false);
    Result r = RunComparison(Dir("out"), {{"base", Dir("base")}, {"new", Dir("new")}}, options_);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_NE(r.err.find("[CpuComparator] Error: "), std::string::npos) << r.err;
    EXPECT_EQ(r.rows["i28late_cpu_avg"][0], "1.76667");
    EXPECT_EQ(r.rows["i28late_time_max"][0], "10");
    EXPECT_EQ(r.rows["tasks_total_min"], (std::vector<std::string>{"163", "175"}));
    EXPECT_EQ(r.rows["tasks_total_avg"][1], "178.5");

    // No VIRT value that converts in any of i28late's rows: the version has no sample of it.
    WriteVersion(Dir("novirt"), Replace(Top(), "   2920   1740   1628 S", "  x2920   1740   1628 S"));
    // None of the processes has one: the table is written, and the run fails.
    r = RunComparison(Dir("out3"), {{"novirt", Dir("novirt")}}, options_);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("[CpuComparator] No sample of \"app\", \"i28late\", \"top\" in [novirt]\n"
                         "[CpuComparator] No process could be compared: their rows hold no figure.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.rows["i28late_virt_max"], std::vector<std::string>{"N/A"});
    EXPECT_EQ(r.rows["i28late_time_max"], std::vector<std::string>{"N/A"});

    // Two empty lines in a row make an empty block: the comparison fails, no table.
    std::string global = Read(Dir("new") + "raw_data/cpu/cpu_global_1_20261217023355000.log");
    Write(Dir("new") + "raw_data/cpu/cpu_global_1_20261217023355000.log", global + "\n\n");
    r = RunComparison(Dir("out2"), {{"base", Dir("base")}, {"new", Dir("new")}}, options_);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(
        r.err.find("[CpuComparator] Failed to ParseCommonInfo \n[CpuComparator] Failed to read cpu info!\n"
                   "[CpuComparator] Failed to process cpu comparator!\n"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(r.text.empty());
}

TEST_F(CpuComparatorTest, NothingToCompareMissingLogsAndStop) {
    // No version, or versions without a sample: no table of zeros, and a failure.
    fs::create_directories(Dir("none"));
    for (const kibo::VersionMap& versions : {kibo::VersionMap{}, kibo::VersionMap{{"none", Dir("none")}}}) {
        Result r = RunComparison(Dir("out"), versions, options_);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.text.empty());
        EXPECT_NE(r.err.find("[CpuComparator] No version to compare: none holds a sample in raw_data/cpu/"
                             "cpu_global_1_<stamp>.log\n[CpuComparator] Failed to read cpu info!\n"),
                  std::string::npos)
            << r.err;
    }

    // A version without logs beside one with them: its summaries over no sample, no
    // process value. Without "global" there are no CPU-state rows.
    WriteVersion(Dir("base"), Top());
    Result r =
        RunComparison(Dir("out"), {{"base", Dir("base")}, {"none", Dir("none")}},
                      R"({"CpuComparator": {"job": ["selected_process"], "process": ["sshd", "i28late"]}})");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_NE(r.err.find("[CpuComparator] No sample of \"sshd\" in [base]\n"
                         "[CpuComparator] No sample of \"i28late\", \"sshd\" in [none]\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.keys.size(), 1U + 16 * 3 + 18 * 2);
    EXPECT_EQ(r.rows["mem_free_avg"].at(1), "0");
    EXPECT_EQ(r.rows["sshd_res_avg"].at(1), "N/A");
    EXPECT_EQ(r.rows.count("cpu_id_avg"), 0U);
    EXPECT_NE(r.out.find("[CpuComparator] Missing valid cpu_global_1_xxx files in none, will skip it.\n"),
              std::string::npos);

    // Stopped before the comparison: the header only, and success.
    r = RunComparison(Dir("out"), {{"base", Dir("base")}}, options_, 1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "version,base,\n");
    EXPECT_NE(r.out.find("[CpuComparator] StopFlag received, CPU comparator has stopped.\n"),
              std::string::npos);
}

// Each refusal gives its line, then the line of the setting it is about.
TEST_F(CpuComparatorTest, OptionErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({})",
         "[CpuComparator] Failed to parse config file, at least one of the field CpuComparator, job, or "
         "process does not exist.\n[CpuComparator] Error occurs: Invalid CpuComparator param type\n"
         "[CpuComparator] parameter CpuComparator: expected an object, but it is missing\n"},
        {R"({"CpuComparator": []})",
         "at least one of the field CpuComparator, job, or process does not exist.\n[CpuComparator] Error "
         "occurs: "
         "Invalid CpuComparator param type\n[CpuComparator] parameter CpuComparator: expected an object, "
         "found []\n"},
        {R"({"CpuComparator": {"job": "global", "process": []}})",
         "[CpuComparator] One of the following field is not valid: job or process is not an array.\n"
         "[CpuComparator] Error occurs: Invalid CpuComparator param type\n"
         "[CpuComparator] parameter CpuComparator.job: expected an array, found \"global\"\n"},
        {R"({"CpuComparator": {"job": [1], "process": []}})",
         "[CpuComparator] Illegal job type, should be string.\n"
         "[CpuComparator] parameter CpuComparator.job[0]: expected a string, found 1\n"},
        {R"({"CpuComparator": {"job": [], "process": [null]}})",
         "[CpuComparator] Illegal process type, should be string.\n"
         "[CpuComparator] parameter CpuComparator.process[0]: expected a string, found null\n"},
    };
    for (const auto& c : cases) {
        kibo::CpuComparator comparator("CpuComparator", {});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(comparator.CheckOption(Config(c.first), "comparator")) << c.first;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.second), std::string::npos) << c.first;
    }
}

}  // namespace
