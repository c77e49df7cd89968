// Two earlier kibo runs of this machine ("base" and "new", from the real CPU, memory,
// hot-function and memory-bandwidth collectors) and an empty one, compared by a third
// kibo run with all four comparators; the cells are checked against values computed
// here from the runs' own files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo_tree.h"
#include "lumo/device_state.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/tmpfs.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// Runs the kibo program end to end and checks the comparison tables it writes against numbers
// worked out here from the compared runs' raw files. The fixture collects each run under a root of
// its own and moves the result to a chosen folder; a later kibo run gets those folders as its
// version map. The helpers turn the tables into rows and the raw logs into series, formatted as
// text the way the tables print them, because cells are compared as strings. Columns follow the
// version names in sorted order, so base, empty and new are columns 0, 1 and 2 whatever order the
// map lists them in. Processes that both runs must see have to start before the first collection,
// and perf_ has to be settled before it too.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// The one file of the directory whose name matches.
std::string OneFile(const std::string& dir, const std::string& pattern) {
    // A missing directory counts as no match instead of making the iterator throw. The count is
    // checked with EXPECT because the function returns a value, so after a failure the caller goes
    // on with an empty path or the last match.
    std::string found;
    int n = 0;
    if (fs::is_directory(dir)) {
        for (const auto& e : fs::directory_iterator(dir)) {
            if (std::regex_match(e.path().filename().string(), std::regex(pattern))) {
                found = e.path().string();
                ++n;
            }
        }
    }
    EXPECT_EQ(n, 1) << dir << " " << pattern;
    return found;
}

// Rows of a comparison table: first cell to the other cells (the trailing "," dropped).
std::map<std::string, std::vector<std::string>> Table(const std::string& text,
                                                      std::vector<std::string>* order = nullptr) {
    // A key that occurs twice keeps only its last row in the map, while the order vector records
    // both, so a test that counts rows has to count the vector. Looking up a missing key with []
    // gives an empty row, so callers check the size before they index.
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line : Lines(text)) {
        // The emptiness test comes first because back() on an empty string is undefined.
        EXPECT_TRUE(line.empty() || line.back() == ',') << line;
    }
    for (std::vector<std::string>& cells : TableCells(text)) {
        // The key is copied before the first cell is erased. After the erase, index 0 is the first
        // version's cell.
        const std::string key = cells.front();
        cells.erase(cells.begin());
        if (order != nullptr) {
            order->push_back(key);
        }
        rows[key] = cells;
    }
    return rows;
}

// The default stream format gives six significant digits without trailing zeros: 2.0 becomes "2"
// and 1234567 becomes "1.23457e+06". The expected text therefore rounds like the CPU table, where
// std::to_string would print "2.000000".
std::string Plain(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

// max, min, avg in the CPU table's number format.
std::vector<std::string> MaxMinAvg(const std::vector<double>& series) {
    EXPECT_FALSE(series.empty());
    // The early return keeps max_element and min_element from being dereferenced on an empty
    // range. Three empty strings still let the caller index the result after the recorded failure.
    if (series.empty()) {
        return {"", "", ""};
    }
    double sum = 0;
    for (double v : series) {
        sum += v;
    }
    return {Plain(*std::max_element(series.begin(), series.end())),
            Plain(*std::min_element(series.begin(), series.end())),
            Plain(sum / static_cast<double>(series.size()))};
}

// min, avg, max in the memory tables' number format.
std::vector<std::string> MinAvgMax(const std::vector<double>& series) {
    EXPECT_FALSE(series.empty());
    double sum = 0;
    for (double v : series) {
        sum += v;
    }
    // std::to_string prints six decimals, so 30 becomes "30.000000". That differs from the CPU
    // table's format, which is why the two helpers cannot share one formatter. The order also
    // differs: here the average stands in the middle.
    return {std::to_string(*std::min_element(series.begin(), series.end())),
            std::to_string(sum / static_cast<double>(series.size())),
            std::to_string(*std::max_element(series.begin(), series.end()))};
}

// The samples of a top log: blocks of non-empty lines, each ended by an empty line.
std::vector<std::vector<std::string>> Blocks(const std::string& path) {
    // One block is open from the start and each empty line opens the next. The lines a, b, "", c,
    // "" give {a, b}, {c} and a last open block that pop_back drops. A final sample without its
    // closing empty line is dropped the same way.
    std::vector<std::vector<std::string>> blocks(1);
    for (const std::string& line : Lines(ReadFile(path))) {
        if (line.empty()) {
            blocks.emplace_back();
        } else {
            blocks.back().push_back(line);
        }
    }
    blocks.pop_back();
    return blocks;
}

// Partition limits of the simulated device: cpu (partition 0) may use 10 GB/s.
void PrepareQos(tix::lumo::DeviceState& s) {
    // Each partition's first two numbers come back in the bandwidth table as its bwHigh and bwLow:
    // {10, 2, 0} for partition 0 is what the test later expects as cpu "10" and "2".
    s.devices = {0};
    for (std::uint32_t id : {1U, 2U, 3U, 5U, 6U, 7U, 8U, 9U, 10U}) {
        s.partitions[id] = {60, 10, 0};
    }
    s.partitions[0] = {10, 2, 0};
    // Each pair is a master and the partition it is mapped to. Partition 4 appears neither here
    // nor among the limits above, and the bandwidth file written for the device leaves it out as
    // well.
    const std::pair<std::uint32_t, std::uint32_t> masters[] = {{0, 1},  {1, 2},  {2, 3},  {9, 5},  {10, 6},
                                                               {13, 7}, {15, 8}, {16, 9}, {17, 10}};
    for (const auto& m : masters) {
        s.masters[m.first] = {m.second, 3};
    }
}

class KiboCompareE2E : public ::testing::Test {
  protected:
    // Runs after a failed assertion or a skip too, so the nappers do not sleep on for their 600
    // seconds. A pointer is null when the test ended before that napper was started, or never
    // starts one.
    void TearDown() override {
        for (auto* napper : {&napper_, &blankNapper_}) {
            if (*napper) {
                (*napper)->Signal(SIGKILL);
                (*napper)->Wait(30000);
            }
        }
    }

    // A copy of sleep under the name, sleeping; false when its command is not that name.
    bool StartNapper(const std::string& name, std::unique_ptr<tix::e2e::Process>& napper) {
        napper = tix::e2e::StartUnderName(tix::e2e::Which("sleep"), dir_.Path() + "/bin", name, {"600"});
        return tix::e2e::ShowsName(*napper, name);
    }

    // The configuration lies inside the tree, and TIX_SYSROOT points the child process at the same
    // tree. A second call with the same root overwrites the configuration and adds another run
    // directory.
    RunResult Kibo(const std::string& root, const std::string& config) {
        fs::create_directories(root + "/opt/usr/cfg");
        WriteFile(root + "/opt/usr/cfg/cfg.json", config);
        ProcessOptions o;
        o.argv = {tix::e2e::Bin("kibo"), root + "/opt/usr/cfg/cfg.json"};
        o.env["TIX_SYSROOT"] = root;
        o.cwd = root;
        return tix::e2e::RunProgram(o, 240000);
    }

    // Expects exactly one run directory, so each kibo run whose result is read through here needs
    // a fresh root. The returned path ends in "/" and callers append relative names directly.
    static std::string RunDir(const std::string& root) {
        return OneFile(root + "/opt/usr/mnt/kibo", "kibo_data_\\d{17}") + "/";
    }

    // The list arguments are the quoted names without their brackets, and an empty string gives an
    // empty list. The three closing braces end versionMap, compareMode and ManagerParam; the
    // outermost object stays open, so the caller appends ", " with its sections and the last "}".
    static std::string Manager(const std::string& parallel, const std::string& collect,
                               const std::string& comparators, const std::string& versions) {
        return R"({"ManagerParam": {"parallelCollectMode": [)" + parallel + R"(], "collectMode": [)" +
               collect + R"(], "analyzeMode": [], "optimizeMode": [], "compareMode": {"comparatorName": [)" +
               comparators + R"(], "versionMap": {)" + versions + "}}}";
    }

    // One earlier run: CPU, memory and hot functions on this machine, memory bandwidth
    // on the simulated device (cpu at `cpuBandwidth` of 51200), its files in one tree.
    std::string CollectVersion(const std::string& name, const std::string& dirName, int cpuBandwidth) {
        const std::string root = dir_.Path() + "/" + name;
        fs::create_directories(root);
        // The link lets the collectors in this tree read the real machine's processes and memory.
        fs::create_symlink("/proc", root + "/proc");
        // Two samples per collector give the comparison a minimum, an average and a maximum to
        // reduce. The HotFunCollector section is written in either case, but the collector runs
        // only when its name is in the mode list. The empty process list of MemCollector does not
        // shut processes out: cmpnap is later looked up in its output.
        RunResult r = Kibo(
            root, Manager(R"("CpuCollector", "MemCollector")", perf_ ? R"("HotFunCollector")" : "", "", "") +
                      R"(, "CpuCollector": {"job": ["global", "selected_process"], "interval": 1.0,
  "count": 2, "process": ["cmpnap"], "thread_collector": false, "json_output": false},
 "MemCollector": {"job": ["system_mem", "process_mem"], "count": 2, "interval": 1, "process": []},
 "HotFunCollector": {"job": ["global"], "duration": 1, "top": 5, "json_output": false}})");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string run = RunDir(root);

        const std::string ddrRoot = dir_.Path() + "/" + name + "-ddr";
        // The bandwidth file is made up, so it needs a plain proc directory; under the link to the
        // real /proc it could not be created. That is why the device part runs in a second tree.
        fs::create_directories(ddrRoot + "/proc/qos/bwstat");
        // The root of this test process is switched before the device state is updated, so that
        // the state belongs to the tree the next kibo run is started in.
        tix::platform::SetSysRootForTest(ddrRoot);
        EXPECT_TRUE(tix::lumo::UpdateState(PrepareQos));
        // Usage is a share of 51200: 15360 gives 30 %, 5120 gives 10 %, and the 512 of the other
        // partitions gives 1 %, the value the sdma row is checked for.
        std::string table = "mpamid | bandwidth | min | max | flags\n  0 | " + std::to_string(cpuBandwidth) +
                            " | 0 | 0 | 0\n";
        for (int id : {1, 2, 3, 5, 6, 7, 8, 9, 10}) {
            table += "  " + std::to_string(id) + " | 512 | 0 | 0 | 0\n";
        }
        WriteFile(ddrRoot + "/proc/qos/bwstat/bandwidth", table);
        r = Kibo(ddrRoot, Manager(R"("DdrCollector")", "", "", "") +
                              R"(, "DdrCollector": {"job": ["global"], "count": 2, "interval": 1}})");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const auto& e : fs::directory_iterator(RunDir(ddrRoot) + "json")) {
            const std::string file = e.path().filename().string();
            // Only the device files are taken over. copy_file throws when the target exists, so a
            // clash with a file of the first run would end the test instead of replacing data.
            if (file.rfind("soc_", 0) == 0) {
                fs::copy_file(e.path(), run + "json/" + file);
            }
        }
        const std::string dest = dir_.Path() + "/runs/" + dirName;
        fs::create_directories(dir_.Path() + "/runs");
        // The run leaves its own root for a folder beside the other versions. Both paths lie under
        // the same temporary directory, which lets a plain rename do it without copying.
        fs::rename(run, dest);
        return dest + "/";
    }

    // Declared first and therefore destroyed last, after the process objects whose executables lie
    // under it.
    tix::e2e::TempDir dir_{"kibo-compare-e2e"};
    std::unique_ptr<tix::e2e::Process> napper_;
    std::unique_ptr<tix::e2e::Process> blankNapper_;
    // Read by CollectVersion to decide whether hot functions are collected, so the test sets it
    // before the first collection. The text beside it is empty when perf works and otherwise
    // becomes the skip reason.
    bool perf_{false};
    std::string perfProblem_;
};

TEST_F(KiboCompareE2E, TwoRealRunsAndAnEmptyOneSideBySide) {
    if (tix::e2e::Which("top").empty()) {
        GTEST_SKIP() << "top missing";
    }
    // Without a perf that records every CPU, the hot functions are left out: the test
    // then ends as skipped, with perf's reason, after the other comparisons.
    perfProblem_ = tix::e2e::MachineWidePerfProblem();
    perf_ = perfProblem_.empty();
    // Processes of names of their own, seen by both runs; one name holds a blank.
    ASSERT_TRUE(StartNapper("cmpnap", napper_));
    // The blank makes top print the command as two words, which the parsing further down has to
    // put together again.
    ASSERT_TRUE(StartNapper("cmp nap", blankNapper_));

    // Directory names a shell would split or unquote.
    const std::string base = CollectVersion("base", "base run", 15360);  // cpu at 30 %
    const std::string fresh = CollectVersion("new", "it's new", 5120);   // cpu at 10 %
    const std::string empty = dir_.Path() + "/runs/empty/";
    fs::create_directories(empty);
    // CollectVersion reports problems with EXPECT and still returns a path. Stopping here keeps a
    // broken collection from showing up as a long list of wrong table cells.
    ASSERT_FALSE(HasFailure());

    const std::string cmpRoot = dir_.Path() + "/cmp";
    fs::create_directories(cmpRoot);
    fs::create_symlink("/proc", cmpRoot + "/proc");
    const std::string versions =
        R"("base": ")" + base + R"(", "new": ")" + fresh + R"(", "empty": ")" + empty + R"(")";
    // The process list mixes two running names with one that does not exist and one, "nap", that
    // is only a part of the others. "System_Mem" is written in mixed case on purpose of the check:
    // the system table is still expected below. Sections of comparators that are not listed do no
    // harm.
    RunResult r = Kibo(
        cmpRoot, Manager("", "",
                         perf_ ? R"("CpuComparator", "DdrComparator", "HotFunComparator", "MemComparator")"
                               : R"("CpuComparator", "DdrComparator", "MemComparator")",
                         versions) +
                     R"(, "CpuComparator": {"job": ["global", "selected_process"],
  "process": ["cmpnap", "cmpabsent", "cmp nap", "nap"]},
 "DdrComparator": {"job": ["global"]}, "HotFunComparator": {"job": ["global"]},
 "MemComparator": {"job": ["System_Mem", "process_mem"], "process": []}})");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string run = RunDir(cmpRoot);

    // CPU: the summary of every sample and the rows of cmpnap and "cmp nap", per version;
    // "nap" names no process.
    std::vector<std::string> order;
    auto cpu = Table(ReadFile(run + "csv/cpu/cpu_comparator_result.csv"), &order);
    EXPECT_EQ(order.front(), "version");
    // The version row comes first and is left out of the sorting check.
    EXPECT_TRUE(std::is_sorted(order.begin() + 1, order.end())) << "rows in byte order";
    // 1 + 48 + 24 + 72 = 145 rows. Each of the four requested processes has 18 rows whether it was
    // found or not. The vector is counted and not the map, so a row written twice would show.
    EXPECT_EQ(order.size(), 1U + 16 * 3 + 8 * 3 + 4 * 18);
    EXPECT_EQ(cpu["version"], (std::vector<std::string>{"base", "empty", "new"}));
    // A blank sorts before letters, so "cmp nap" comes ahead of "cmpabsent" and "cmpnap".
    EXPECT_EQ(order[1], "cmp nap_cpu_avg");
    const std::string versionDirs[] = {base, fresh};
    // Places of base and new in each row; column 1 belongs to the empty version.
    const std::size_t columns[] = {0, 2};
    for (int v = 0; v < 2; ++v) {
        const std::string dir = versionDirs[v] + "raw_data/cpu";
        std::vector<double> load1;
        std::vector<double> tasks;
        std::vector<double> idle;
        // Each global block has six lines. Index 1 holds the load averages, index 2 the task
        // counts and index 3 the CPU shares, so a change in the log's layout fails the size check
        // before a wrong line is parsed.
        for (const auto& block : Blocks(OneFile(dir, "cpu_global_1_\\d{17}\\.log"))) {
            ASSERT_EQ(block.size(), 6U);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(block[1], m, std::regex("load average: ([0-9.]+),")));
            load1.push_back(std::stod(m[1]));
            ASSERT_TRUE(std::regex_search(block[2], m, std::regex("(\\d+) total")));
            tasks.push_back(std::stod(m[1]));
            ASSERT_TRUE(std::regex_search(block[3], m, std::regex("([0-9.]+) id")));
            idle.push_back(std::stod(m[1]));
        }
        EXPECT_EQ(load1.size(), 2U);
        std::vector<double> res;
        std::vector<double> time;
        std::vector<double> blankRes;
        std::vector<double> blankTime;
        for (const auto& block : Blocks(OneFile(dir, "soc_rud_cpu_usage_info_1_\\d{17}\\.log"))) {
            // Process rows begin at index 7; a shorter block simply adds nothing, and the size
            // checks after the loop catch that.
            for (std::size_t i = 7; i < block.size(); ++i) {
                const std::vector<std::string> w = Words(block[i]);
                // A top row has 12 words when the command is a single word and 13 when it holds
                // one blank. Testing the count with the name keeps "cmpnap" and "cmp nap" apart,
                // and keeps out other commands that merely contain one of these words.
                const bool plain = w.size() == 12 && w[11] == "cmpnap";
                const bool blank = w.size() == 13 && w[11] == "cmp" && w[12] == "nap";
                if (plain || blank) {
                    (plain ? res : blankRes).push_back(std::stod(w[5]));
                    // The time column reads minutes:seconds and the table holds milliseconds.
                    // "1:02.50" becomes 1 * 60000 + 2.5 * 1000 = 62500.
                    const std::size_t colon = w[10].find(':');
                    (plain ? time : blankTime)
                        .push_back(std::stod(w[10].substr(0, colon)) * 60000 +
                                   std::stod(w[10].substr(colon + 1)) * 1000);
                }
            }
        }
        EXPECT_EQ(res.size(), 2U);
        EXPECT_EQ(blankRes.size(), 2U);
        const char* suffixes[] = {"_max", "_min", "_avg"};
        const std::pair<const char*, std::vector<double>*> fields[] = {
            {"load_avg_1_min", &load1},  {"tasks_total", &tasks}, {"cpu_id", &idle},
            {"cmpnap_res", &res},        {"cmpnap_time", &time},  {"cmp nap_res", &blankRes},
            {"cmp nap_time", &blankTime}};
        for (const auto& field : fields) {
            // MaxMinAvg returns its values in the order of the suffixes, so one index serves both.
            const std::vector<std::string> expected = MaxMinAvg(*field.second);
            for (std::size_t s = 0; s < 3; ++s) {
                const std::string key = std::string(field.first) + suffixes[s];
                // The lookup creates an empty row for a missing key, so the size has to be
                // asserted before a column is read.
                ASSERT_EQ(cpu[key].size(), 3U) << key;
                EXPECT_EQ(cpu[key][columns[v]], expected[s]) << key << " of version " << v;
            }
        }
    }
    // The empty run: summaries over no sample, no process data.
    EXPECT_EQ(cpu["tasks_total_max"][1], "0");
    EXPECT_EQ(cpu["cmpnap_res_avg"][1], "N/A");
    EXPECT_EQ(cpu["cmpabsent_time_min"], (std::vector<std::string>{"N/A", "N/A", "N/A"}));
    // Neither "cmpnap" nor "cmp nap" may count as "nap": names are matched whole.
    EXPECT_EQ(cpu["nap_res_max"], (std::vector<std::string>{"N/A", "N/A", "N/A"}));
    EXPECT_TRUE(Has(r.out, "[CpuComparator] Missing valid cpu_global_1_xxx files in empty, will skip it.\n"));

    // Memory bandwidth, reduced from the two samples of each run.
    auto ddr = Table(ReadFile(run + "csv/ddr/soc_ddr_comp_info.csv"));
    EXPECT_EQ(ddr.size(), 1U + 66);
    EXPECT_EQ(ddr["version_id"], (std::vector<std::string>{"base", "empty", "new"}));
    // 30 % of 51 GB/s is 15.3 GB/s, which exceeds the limit of 10 by 53 %. The steps are done in
    // float because the cell is compared as text with six decimals, where float rounding shows.
    // The other run's 10 % is 5.1 GB/s, below the limit, so its excess is zero.
    const float meanGBs = static_cast<float>(30.0 * 51.0 / 100.0);
    const double over = static_cast<double>((meanGBs - 10.0F) / 10.0F * 100.0F);
    EXPECT_NEAR(over, 53.0, 0.01);
    EXPECT_EQ(ddr["cpu_mean(%)"], (std::vector<std::string>{"30.000000", "N/A", "10.000000"}));
    EXPECT_EQ(ddr["cpu_max(%)"], (std::vector<std::string>{"30.000000", "N/A", "10.000000"}));
    EXPECT_EQ(ddr["cpu_over(%)"], (std::vector<std::string>{std::to_string(over), "N/A", "0.000000"}));
    EXPECT_EQ(ddr["cpu_bwHigh(GB/s)"], (std::vector<std::string>{"10", "N/A", "10"}));
    EXPECT_EQ(ddr["cpu_bwLow(GB/s)"], (std::vector<std::string>{"2", "N/A", "2"}));
    EXPECT_EQ(ddr["sdma_mean(%)"], (std::vector<std::string>{"1.000000", "N/A", "1.000000"}));
    // The total has no limit of its own, so this row is "N/A" even for runs with data, and its
    // excess stays at zero.
    EXPECT_EQ(ddr["total_bwHigh(GB/s)"], (std::vector<std::string>{"N/A", "N/A", "N/A"}));
    EXPECT_EQ(ddr["total_over(%)"][0], "0.000000");
    EXPECT_TRUE(Has(
        r.out, "[DdrComparator] Finished loading data, the load state is 1(1 for success and 0 for fail)\n"));

    // Hot functions: perf diff of the two runs with data, base first.
    if (perf_) {
        // A version without a recording is left out of this table completely, so its header has
        // two value columns where the other tables keep an "N/A" column.
        EXPECT_TRUE(Has(r.out,
                        "[HotFunComparator] Missing global data in version:empty, skipping this version in "
                        "global comparison!\n"));
        const std::vector<std::string> hot = Lines(ReadFile(run + "csv/hotFun/hotfun_global_info.csv"));
        ASSERT_GE(hot.size(), 2U) << r.err;
        EXPECT_EQ(hot[0], "base,new,Shared Object,Symbol");
        // One row per row of the real report of the two runs' files, in its order, with
        // the shared object and the symbol whole (blanks, commas and quotes included).
        ProcessOptions diff;
        // perf diff takes the first file as the baseline, so base has to come first here as in the
        // table.
        diff.argv = {tix::e2e::Which("perf"), "diff",
                     OneFile(base + "raw_data/hotFun", "hotfun_global_\\d{17}\\.data"),
                     OneFile(fresh + "raw_data/hotFun", "hotfun_global_\\d{17}\\.data")};
        const RunResult report = tix::e2e::RunProgram(diff, 120000);
        ASSERT_EQ(report.status, 0) << report.err;
        // The groups are the optional baseline share, the optional difference, the shared object
        // and the symbol. "  12.34%  +1.20%  libc.so.6  [.] memcpy" gives 12.34%, +1.20%,
        // libc.so.6 and memcpy. The object group ends in a non-blank, which drops the padding but
        // keeps blanks inside the name.
        const std::regex perfRow(R"re(^ *([0-9.]+%)? +([-+][0-9.]+%)? +(.*[^ ]) +\[[.k]\] (.*)$)re");
        const std::regex csvRow(
            R"re(^"((?:[^"]|"")*)","((?:[^"]|"")*)","((?:[^"]|"")*)","((?:[^"]|"")*)"$)re");
        auto unquote = [](std::string cell) {
            // Erases one quote of each doubled pair and searches on behind the one that stays.
            // Four quotes become two; searching again from the same place would reduce them to
            // one.
            for (std::size_t q = cell.find("\"\""); q != std::string::npos; q = cell.find("\"\"", q + 1)) {
                cell.erase(q, 1);
            }
            return cell;
        };
        std::size_t rows = 0;
        bool memfd = false;
        for (const std::string& line : Lines(report.out)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            ++rows;
            std::smatch p;
            std::smatch c;
            ASSERT_TRUE(std::regex_match(line, p, perfRow)) << line;
            ASSERT_LT(rows, hot.size()) << line;
            ASSERT_TRUE(std::regex_match(hot[rows], c, csvRow)) << hot[rows];
            EXPECT_EQ(unquote(c[3]), p[3].str()) << line;
            EXPECT_EQ(unquote(c[4]), p[4].str()) << line;
            // A symbol the baseline lacks has no share in perf's report, and the table then holds
            // a single blank in that cell.
            EXPECT_EQ(unquote(c[1]), p[1].matched ? p[1].str() : " ") << line;
            // Only reported in the output, because whether such a shared object turns up depends
            // on what the machine was running.
            memfd = memfd || p[3].str().find(' ') != std::string::npos;
        }
        EXPECT_EQ(hot.size(), 1 + rows);
        std::cout << "hot-function rows: " << rows << (memfd ? ", some shared object with a blank" : "")
                  << std::endl;
        std::vector<std::string> hotFiles;
        for (const auto& e : fs::directory_iterator(run + "csv/hotFun")) {
            hotFiles.push_back(e.path().filename().string());
        }
        EXPECT_EQ(hotFiles, (std::vector<std::string>{"hotfun_global_info.csv"}))
            << "the perf diff report is removed";
    }

    // Memory: the system samples and cmpnap's RSS of each run.
    auto system = Table(ReadFile(run + "csv/mem/mem_system_info.csv"));
    // Each version takes three cells, for minimum, average and maximum, and its name stands over
    // the first of them.
    EXPECT_EQ(system["project"], (std::vector<std::string>{"base", "", "", "empty", "", "", "new", "", ""}));
    const std::vector<std::string> processText = Lines(ReadFile(run + "csv/mem/mem_process_info.csv"));
    // The process file holds several tables, so the RSS one is located by its header line. The
    // loop below stops at the empty line that ends it, which keeps cmpnap's rows of other tables
    // out.
    const auto rss =
        std::find(processText.begin(), processText.end(), "process,base(RSS),,,empty(RSS),,,new(RSS),,,");
    ASSERT_NE(rss, processText.end());
    std::vector<std::string> nap;
    for (auto it = rss; it != processText.end() && !it->empty(); ++it) {
        if (it->rfind("cmpnap,", 0) == 0) {
            nap = Table(*it)["cmpnap"];
        }
    }
    ASSERT_EQ(nap.size(), 9U);
    for (int v = 0; v < 2; ++v) {
        std::vector<double> total;
        for (const std::string& line :
             Lines(ReadFile(OneFile(versionDirs[v] + "json", "soc_rud_memory_info_1_\\d{17}\\.data")))) {
            rapidjson::Document d;
            d.Parse(line.c_str());
            total.push_back(std::stod(d["content"][0]["memInfo"]["total"].GetString()));
        }
        std::vector<double> napRss;
        for (const std::string& line : Lines(ReadFile(OneFile(
                 versionDirs[v] + "raw_data/mem", "soc_rud_process_mem_rawdata_info_1_\\d{17}\\.data")))) {
            rapidjson::Document d;
            d.Parse(line.c_str());
            double sum = 0;
            bool seen = false;
            for (const auto& p : d["content"]["process"].GetArray()) {
                if (std::string(p["COMMAND"].GetString()) == "cmpnap") {
                    const std::string text = p["RSS"].GetString();
                    // The last character of the text is cut off before the conversion. Processes
                    // that share the command name are added up within a sample.
                    sum += std::stod(text.substr(0, text.size() - 1));
                    seen = true;
                }
            }
            // A sample without the process adds no value; a zero would pull the minimum and the
            // average down.
            if (seen) {
                napRss.push_back(sum);
            }
        }
        const std::vector<std::string> expectedTotal = MinAvgMax(total);
        const std::vector<std::string> expectedRss = MinAvgMax(napRss);
        for (std::size_t s = 0; s < 3; ++s) {
            // Turns a column number into the first of a version's three cells: 0 / 2 * 6 = 0 for
            // base and 2 / 2 * 6 = 6 for new. Cells 3 to 5 are the empty version's, checked after
            // the loop.
            EXPECT_EQ(system["total"][columns[v] / 2 * 6 + s], expectedTotal[s]);
            EXPECT_EQ(nap[columns[v] / 2 * 6 + s], expectedRss[s]);
        }
    }
    EXPECT_EQ(std::vector<std::string>(system["total"].begin() + 3, system["total"].begin() + 6),
              (std::vector<std::string>{"N/A", "N/A", "N/A"}));
    EXPECT_EQ(std::vector<std::string>(nap.begin() + 3, nap.begin() + 6),
              (std::vector<std::string>{"N/A", "N/A", "N/A"}));

    const std::string cost = ReadFile(run + "env_info/time_cost.log");
    for (const char* tag : {"CpuComparator", "DdrComparator", "MemComparator"}) {
        EXPECT_TRUE(
            std::regex_search(cost, std::regex(std::string("\\[") + tag + "\\] cost time: [0-9.]+s\\n")))
            << tag;
    }
    EXPECT_TRUE(!perf_ || Has(cost, "[HotFunComparator] cost time: "));
    // The skip stands at the end so that the other comparisons have been checked by then; a
    // failure recorded earlier still makes the test fail.
    if (!perf_) {
        GTEST_SKIP() << "the hot-function comparison: " << perfProblem_;
    }
}

// One real run named twice in the version map, once with its folder's final "/" and
// once without: both columns are that run's values. Versions without any data give no
// table and a failed run.
TEST_F(KiboCompareE2E, VersionFoldersWithoutTheirSlashAndNothingToCompare) {
    if (tix::e2e::Which("top").empty()) {
        GTEST_SKIP() << "top missing";
    }
    const std::string root = dir_.Path() + "/one";
    fs::create_directories(root);
    fs::create_symlink("/proc", root + "/proc");
    RunResult r = Kibo(root, Manager(R"("CpuCollector", "MemCollector")", "", "", "") +
                                 R"(, "CpuCollector": {"job": ["global"], "interval": 1.0, "count": 2,
  "process": ["sh"], "thread_collector": false, "json_output": false},
 "MemCollector": {"job": ["system_mem"], "count": 2, "interval": 1, "process": []}})");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string run = RunDir(root);
    // RunDir's result ends in "/", and removing it gives the bare form. The version map below uses
    // the path once as it is and once with the slash put back.
    run.pop_back();  // no final "/"
    const std::string sections = R"(, "CpuComparator": {"job": ["global"], "process": []},
 "MemComparator": {"job": ["system_mem"], "process": []}})";

    const std::string cmpRoot = dir_.Path() + "/cmp";
    fs::create_directories(cmpRoot);
    r = Kibo(cmpRoot, Manager("", "", R"("CpuComparator", "MemComparator")",
                              R"("bare": ")" + run + R"(", "slash": ")" + run + R"(/")") +
                          sections);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string out = RunDir(cmpRoot);
    auto cpu = Table(ReadFile(out + "csv/cpu/cpu_comparator_result.csv"));
    EXPECT_EQ(cpu["version"], (std::vector<std::string>{"bare", "slash"}));
    for (const char* key : {"tasks_total_max", "load_avg_1_min_avg", "cpu_id_min", "mem_total_avg"}) {
        ASSERT_EQ(cpu[key].size(), 2U) << key;
        // The columns are compared with each other and not with the raw files. Two versions that
        // both failed to load would also agree, so the next check rules out "0", the value for no
        // sample.
        EXPECT_EQ(cpu[key][0], cpu[key][1]) << key;
    }
    EXPECT_NE(cpu["tasks_total_max"][0], "0");
    EXPECT_FALSE(Has(r.out, "Missing valid")) << r.out;
    auto system = Table(ReadFile(out + "csv/mem/mem_system_info.csv"));
    ASSERT_EQ(system["total"].size(), 6U);
    EXPECT_EQ(std::vector<std::string>(system["total"].begin(), system["total"].begin() + 3),
              std::vector<std::string>(system["total"].begin() + 3, system["total"].end()));
    EXPECT_NE(system["total"][0], "N/A");

    // Nothing in either version: no table, and each comparator fails.
    const std::string none = dir_.Path() + "/none";
    // Both folders exist but hold nothing, so the failure comes from missing data and not from a
    // missing path.
    fs::create_directories(none + "/a");
    fs::create_directories(none + "/b");
    const std::string emptyRoot = dir_.Path() + "/empty";
    fs::create_directories(emptyRoot);
    r = Kibo(emptyRoot, Manager("", "", R"("CpuComparator", "MemComparator")",
                                R"("a": ")" + none + R"(/a", "b": ")" + none + R"(/b/")") +
                            sections);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(Has(r.err,
                    "[CpuComparator] No version to compare: none holds a sample in "
                    "raw_data/cpu/cpu_global_1_<stamp>.log\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "[MemComparator] No version could be compared, no table written.\n")) << r.err;
    // Both comparators are reported, so the failure of one does not keep the other from running.
    for (const char* comparator : {"CpuComparator", "MemComparator"}) {
        EXPECT_TRUE(Has(r.err, "[KiboManager] comparators mode " + std::string(comparator) + " failed!\n"))
            << r.err;
    }
    const std::string emptyRun = RunDir(emptyRoot);
    EXPECT_FALSE(fs::exists(emptyRun + "csv/cpu/cpu_comparator_result.csv"));
    EXPECT_FALSE(fs::exists(emptyRun + "csv/mem/mem_system_info.csv"));
}

// Real perf recordings of one process and of the whole machine, compared on a small
// disk: the process table fits, the global one does not. A target that had its data and
// got no table fails the run, whatever the other targets gave.
TEST_F(KiboCompareE2E, AHotFunctionTableLostOnAFullDiskFailsTheRun) {
    const std::string perfProblem = tix::e2e::MachineWidePerfProblem();
    if (!perfProblem.empty()) {
        GTEST_SKIP() << perfProblem;
    }
    ProcessOptions burnOptions;
    burnOptions.argv = {tix::e2e::Bin("kibo_burn")};
    auto burn = tix::e2e::Process::Start(burnOptions);
    // Recording starts only after the process has said it is ready, so the process recording has
    // something to sample.
    ASSERT_TRUE(burn != nullptr && burn->WaitForStdout("ready", 30000));
    const std::string recordings = dir_.Path() + "/recordings";
    fs::create_directories(recordings);
    const std::vector<std::vector<std::string>> records = {
        {"-p", std::to_string(burn->Pid()), "-o", recordings + "/process.data"},
        {"-a", "-o", recordings + "/global.data"}};
    for (const auto& args : records) {
        ProcessOptions o;
        o.argv = {tix::e2e::Which("perf"), "record", "-q"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        // The command after "--" bounds the recording to about one second; perf's own options have
        // to stand before it.
        o.argv.insert(o.argv.end(), {"--", tix::e2e::Which("sleep"), "1"});
        ASSERT_EQ(tix::e2e::RunProgram(o, 60000).status, 0) << args[0];
    }
    burn->Signal(SIGKILL);
    burn->Wait(30000);
    // The size of each report: the disk holds the process one with room to spare, and
    // not the global one.
    std::map<std::string, std::uintmax_t> reportSize;
    for (const char* target : {"process", "global"}) {
        ProcessOptions o;
        const std::string data = recordings + "/" + target + ".data";
        // Comparing a recording with itself gives the report kibo will get, because both versions
        // below hold copies of the same files.
        o.argv = {tix::e2e::Which("perf"), "diff", data, data};
        RunResult diff = tix::e2e::RunProgram(o, 60000);
        ASSERT_EQ(diff.status, 0) << diff.err;
        reportSize[target] = diff.out.size();
    }
    // Room for the process report and table, the configuration copy and the cost-time
    // log, a page each at least.
    const std::uintmax_t diskKib = (reportSize["process"] / 1024 + 3) / 4 * 4 + 20;
    // The test needs a global report at least as large as the whole disk; a smaller one might be
    // written and nothing would fail.
    if (reportSize["global"] < diskKib * 1024) {
        GTEST_SKIP() << "the global report of " << reportSize["global"] << " bytes would fit on a disk of "
                     << diskKib << " KiB";
    }
    std::string versions;
    for (const char* version : {"a", "b"}) {
        const std::string hotFun = dir_.Path() + "/versions/" + version + "/raw_data/hotFun/";
        fs::create_directories(hotFun);
        // The file names tell the comparator which target a recording belongs to: the process one
        // carries the name "burn" that the configuration asks for.
        fs::copy_file(recordings + "/process.data", hotFun + "hotfun_process_burn_12_20261228080000000.data");
        fs::copy_file(recordings + "/global.data", hotFun + "hotfun_global_20261228080000000.data");
        versions += std::string(versions.empty() ? "" : ", ") + "\"" + version + "\": \"" + dir_.Path() +
                    "/versions/" + version + "/\"";
    }
    const std::string root = dir_.Path() + "/hotfun";
    fs::create_directories(root + "/opt/usr");
    fs::create_symlink("/proc", root + "/proc");
    // Only the directory that receives the runs is on the small disk; the configuration is written
    // outside it. The object lives to the end of the test because the tables checked below lie on
    // this disk.
    tix::testsupport::TmpfsMount disk(root + "/opt/usr/mnt",
                                      "size=" + std::to_string(diskKib) + "k,mode=0700");
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Problem();
    }
    // The process target is listed first, so its table is written while there is still room, and
    // the global one then runs out of space.
    RunResult r =
        Kibo(root, Manager("", "", R"("HotFunComparator")", versions) +
                       R"(, "HotFunComparator": {"job": ["process", "global"], "process": ["burn"]}})");
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "[HotFunComparator] Fail to compare global info!\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "[KiboManager] comparators mode HotFunComparator failed!\n")) << r.err;
    const std::string run = RunDir(root);
    // The table that fitted is kept although the run as a whole failed, and no partly written
    // global table is left behind.
    EXPECT_TRUE(fs::exists(run + "csv/hotFun/hotfun_process_burn_info.csv"));
    EXPECT_FALSE(fs::exists(run + "csv/hotFun/hotfun_global_info.csv"));
}

}  // namespace
