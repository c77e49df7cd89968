// One kibo run: CPU (real top), memory bandwidth and NPU-core usage (simulated device) and
// the scheduler collector's perf sched trace of the whole system are collected side by side;
// the CPU, DDR and scheduling analyzers follow, and the correlation analyzer last joins the
// four sources into one table.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo_tree.h"
#include "lumo/device_state.h"
#include "tix/platform/sysroot.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// Runs kibo once with four collectors and four analyzers and checks that the correlation table
// joins their data into rows ordered by a microsecond time stamp. Scheduler rows are compared with
// a perf sched timehist listing the test makes itself from the same trace, and CPU rows are
// counted against the CPU analyzer's own file. Trace times count from system start, so the
// start-up time found by the scheduling analyzer links them to the wall clock, and the helpers
// redo that sum independently. A second kibo run then gets the first run's directory as its
// history and has to produce the same rows again.
std::vector<std::string> Split(const std::string& text, char delimiter) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, delimiter)) {
        // Empty pieces are kept for commas so that CSV cells stay in their columns: "a,,b" gives
        // three pieces. Runs of blanks collapse. A delimiter at the very end adds no piece.
        if (!piece.empty() || delimiter == ',') {
            out.push_back(piece);
        }
    }
    return out;
}

std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    for (std::string& t : Split(line, ' ')) {
        if (!t.empty()) {
            out.push_back(t);
        }
    }
    return out;
}

std::string OneFile(const std::string& dir, const std::string& pattern) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (std::regex_match(e.path().filename().string(), std::regex(pattern))) {
            found.push_back(e.path().string());
        }
    }
    EXPECT_EQ(found.size(), 1U) << dir << " " << pattern;
    // An empty path is returned unless exactly one file matches, so after the recorded failure no
    // arbitrary file is read.
    return found.size() == 1 ? found[0] : std::string();
}

// Local time as 20 digits, down to the microsecond.
std::string LocalDigits(std::chrono::system_clock::time_point t) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(us / 1000000);
    tm fields{};
    localtime_r(&seconds, &fields);
    char text[64];
    // The parts have fixed widths with leading zeros, so two such texts compare as strings in time
    // order. The first 14 characters are the whole seconds, and the last six are the microseconds.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%06lld", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  static_cast<long long>(us % 1000000));
    return text;
}

// The same local calendar fields plus seconds, worked out with the C library.
std::string AddSeconds(const std::string& startUp14, const std::string& secondsText) {
    tm fields{};
    fields.tm_year = std::stoi(startUp14.substr(0, 4)) - 1900;
    fields.tm_mon = std::stoi(startUp14.substr(4, 2)) - 1;
    fields.tm_mday = std::stoi(startUp14.substr(6, 2));
    fields.tm_hour = std::stoi(startUp14.substr(8, 2));
    fields.tm_min = std::stoi(startUp14.substr(10, 2));
    fields.tm_sec = std::stoi(startUp14.substr(12, 2));
    // The text must contain a dot; the times passed in come from listing rows that were filtered
    // for one.
    const std::size_t dot = secondsText.find('.');
    std::string fraction = secondsText.substr(dot + 1);
    // Brings the fraction to exactly six digits: "5" becomes "500000".
    fraction.resize(6, '0');
    // Converting with timegm and back with gmtime_r treats the fields as UTC both ways, so no time
    // zone or clock change shifts them. A start at 23:59:59 plus "2.5" gives 00:00:01 of the next
    // day with the fraction 500000.
    const time_t base = timegm(&fields) + std::stoll(secondsText.substr(0, dot));
    tm out{};
    gmtime_r(&base, &out);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", out.tm_year + 1900, out.tm_mon + 1,
                  out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec);
    return std::string(text) + fraction;
}

void PrepareDevice(tix::lumo::DeviceState& s) {
    s.devices = {0};
    // Here partition 0 has the same limits as the others. The partition ids match the rows of the
    // bandwidth file the test writes.
    for (std::uint32_t id : {0U, 1U, 2U, 3U, 5U, 6U, 7U, 8U, 9U, 10U}) {
        s.partitions[id] = {60, 10, 0};
    }
    const std::pair<std::uint32_t, std::uint32_t> masters[] = {{0, 1},  {1, 2},  {2, 3},  {9, 5},  {10, 6},
                                                               {13, 7}, {15, 8}, {16, 9}, {17, 10}};
    for (const auto& m : masters) {
        s.masters[m.first] = {m.second, 3};
    }
    s.memoryType = 4;
    s.npu[0].samples = {{50, 70, 30, 0xEE}, {20, 10, 30, 40}};
}

class KiboCorrelationE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboCorrelationE2E() : KiboTree("kibo_correlation", Proc::kNone, "kibo-correlation-e2e") {}

    void SetUp() override {
        // proc is a real directory here because the made-up bandwidth file has to lie under it.
        // The files wanted from the real machine are linked one by one.
        fs::create_directories(root_ + "/proc/qos/bwstat");
        for (const char* name : {"cpuinfo", "uptime", "stat", "meminfo", "loadavg"}) {
            fs::create_symlink(std::string("/proc/") + name, root_ + "/proc/" + name);
        }
        // Has to happen before the test updates the device state, so that the state belongs to the
        // tree kibo runs in.
        tix::platform::SetSysRootForTest(root_);
    }

    RunResult Kibo(const std::string& config) { return KiboTree::Run(config, 240000); }

    // Returns only the "ManagerParam" member; the caller adds the outer braces and the sections.
    // An empty history goes with a run that collects, and a run directory with one that only
    // analyzes.
    static std::string Manager(const std::string& parallel, const std::string& analyzers,
                               const std::string& history) {
        return R"("ManagerParam": {"parallelCollectMode": [)" + parallel + R"(], "collectMode": [],
                   "analyzeMode": [)" +
               analyzers + R"(], "optimizeMode": [],
                   "compareMode": {"comparatorName": [], "versionMap": {}}, "historyDataPath": ")" +
               history + R"("})";
    }
};

// Used for both runs, so the second analysis has the same settings as the first. The collector
// sections have no effect in the second one, whose collector lists are empty.
const char kSections[] =
    R"("CpuCollector": {"job": ["global", "core"], "interval": 1.0, "count": 3, "process": ["sh"],
                        "thread_collector": false, "json_output": true},
       "DdrCollector": {"job": ["global"], "count": 3, "interval": 1},
       "NpuCoreCollector": {"job": ["usage"], "count": 2, "interval": 1},
       "SchedCollector": {"job": ["global"], "sched": {"is_call_record": false, "duration": 1, "topN": 5,
                                                       "sorted": "max"}},
       "CpuAnalyzer": {"job": ["global", "core"], "peak_trought_threshold": 0.1, "process_set": {}},
       "DdrAnalyzer": {"job": ["global"]},
       "SchedAnalyzer": {"job": ["global"], "runTimeThreshold": 100000.0},
       "CorrelationAnalyzer": {"peak_interval_us": 1000000, "sched": "global"})";

TEST_F(KiboCorrelationE2E, FourSourcesOfOneRealRun) {
    const std::string perf = tix::e2e::Which("perf");
    if (perf.empty() || tix::e2e::Which("top").empty()) {
        GTEST_SKIP() << "perf or top missing";
    }
    // The scheduler collector needs perf sched record of the whole system.
    ProcessOptions probe;
    // A short trial recording shows whether this machine permits the trace at all. Without it, a
    // lack of permission would look like a failure of kibo. The first line of perf's message
    // becomes the skip reason.
    probe.argv = {perf, "sched", "record", "-o", root_ + "/probe.perf", "--", "true"};
    const RunResult probed = tix::e2e::RunProgram(probe, 60000);
    if (probed.status != 0) {
        GTEST_SKIP() << "perf sched record cannot run here: " << probed.err.substr(0, probed.err.find('\n'));
    }
    fs::remove(root_ + "/probe.perf");
    ASSERT_TRUE(tix::lumo::UpdateState(PrepareDevice));
    std::string bandwidth = "mpamid | bandwidth | min | max | flags\n";
    for (int id : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}) {
        // Each partition gets a value of its own: 1000 for id 0 up to 11000 for id 10.
        bandwidth += "  " + std::to_string(id) + " | " + std::to_string(1000 * (id + 1)) + " | 0 | 0 | 0\n";
    }
    tix::e2e::WriteFile(root_ + "/proc/qos/bwstat/bandwidth", bandwidth);

    const auto before = std::chrono::system_clock::now();
    const RunResult r =
        Kibo("{" +
             Manager(R"("CpuCollector", "DdrCollector", "NpuCoreCollector", "SchedCollector")",
                     R"("CpuAnalyzer", "DdrAnalyzer", "SchedAnalyzer", "CorrelationAnalyzer")", "") +
             ", " + kSections + "}");
    const auto after = std::chrono::system_clock::now();
    // The system's start-up time as this test sees it, to the microsecond.
    const double uptime = std::stod(ReadFile("/proc/uptime"));
    // Start-up time is the present minus the uptime. The clock is read again here and not taken
    // from above, because the uptime was read only just now.
    const auto bootPoint =
        std::chrono::system_clock::now() - std::chrono::microseconds(static_cast<long long>(uptime * 1e6));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, "failed!")) << r.err;

    const std::vector<std::string> runs = RunDirs();
    ASSERT_EQ(runs.size(), 1U);
    const std::string run = runs[0] + "/";

    EXPECT_TRUE(Has(r.out, "[KiboManager] analyzers mode CorrelationAnalyzer start ...\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "[CorrelationAnalyzer] Create output directory successfully, the dir is " + run +
                               "csv/correlation\n"))
        << r.out;
    // The four messages have to follow each other directly in this order, which is also the order
    // of the sources' columns in the table.
    EXPECT_TRUE(Has(r.out,
                    "[CorrelationAnalyzer] Save npucore data successfully\n"
                    "[CorrelationAnalyzer] Save cpu data successfully\n"
                    "[CorrelationAnalyzer] Save ddr data successfully\n"
                    "[CorrelationAnalyzer] Save sched data successfully\n"))
        << r.out << r.err;

    // The scheduler collector's trace and listing, and the scheduling analyzer's record of
    // the longest runs with the start-up time it worked out.
    const std::string sched = run + "raw_data/sched/";
    const std::string trace = OneFile(sched, "sched_global_record_1_\\d{17}\\.perf");
    ASSERT_FALSE(trace.empty());
    // The name ends in 17 digits and ".perf", together 22 characters. The listing and the
    // analyzer's record carry the same stamp, which is how the test finds them.
    const std::string stamp = trace.substr(trace.size() - 22, 17);
    ProcessOptions timehistOptions;
    timehistOptions.argv = {perf, "sched", "timehist", "-i", trace};
    const RunResult timehist = tix::e2e::RunProgram(timehistOptions, 120000);
    ASSERT_EQ(timehist.status, 0) << timehist.err;
    EXPECT_EQ(ReadFile(sched + "sched_global_timehist_1_" + stamp + ".log"), timehist.out);

    rapidjson::Document record;
    record.Parse(ReadFile(run + "json/soc_schedAna_global_timehist_ana_1_" + stamp + ".data").c_str());
    ASSERT_TRUE(record.IsObject() && record.HasMember("content") && record["content"].IsArray());
    const auto& longest = record["content"];
    ASSERT_GE(longest.Size(), 1U);
    // rapidjson asserts when a missing member is read, so presence and type are checked first.
    for (const char* member : {"task", "time", "cpu", "runTime", "systemStartUpTime"}) {
        ASSERT_TRUE(longest[0].HasMember(member) && longest[0][member].IsString()) << member;
    }
    const std::string startUp = longest[0]["systemStartUpTime"].GetString();
    ASSERT_TRUE(std::regex_match(startUp, std::regex("\\d{14}"))) << startUp;
    EXPECT_TRUE(Has(r.out, "SystemStarUpTime:" + startUp + "000000\n")) << r.out;
    // Whole seconds of the same instant, taken a moment apart.
    EXPECT_TRUE(startUp == LocalDigits(bootPoint).substr(0, 14) ||
                startUp == LocalDigits(bootPoint - std::chrono::seconds(1)).substr(0, 14) ||
                startUp == LocalDigits(bootPoint + std::chrono::seconds(1)).substr(0, 14))
        << startUp << " " << LocalDigits(bootPoint);

    std::vector<std::vector<std::string>> events;
    const std::vector<std::string> listing = Lines(timehist.out);
    // The first three lines of the listing are its heading. The filter keeps rows with exactly six
    // words and a time with a dot, and leaves out idle entries; a task name with a blank gives
    // more words and is left out too.
    for (std::size_t i = 3; i < listing.size(); ++i) {
        std::vector<std::string> t = Tokens(listing[i]);
        if (t.size() == 6 && t[0].find('.') != std::string::npos && !Has(t[2], "idle")) {
            events.push_back(t);
        }
    }
    ASSERT_GT(events.size(), 10U);
    // The analyzer's first entry is the longest run of the listing (one task can switch on
    // two CPUs in the same microsecond).
    const std::string topTime = longest[0]["time"].GetString();
    ASSERT_GT(topTime.size(), 2U);
    std::vector<std::string> top;
    double longestRun = 0;
    std::string longestLine;
    for (const auto& t : events) {
        if (std::stod(t[5]) > longestRun) {
            longestRun = std::stod(t[5]);
            longestLine = t[0] + " " + t[1] + " " + t[2] + " " + t[5];
        }
        // Time, task and CPU together identify the event. The record writes the time as "<seconds>
        // s" and the CPU without brackets, so "[0003]" is cut to "0003" for the comparison.
        if (top.empty() && t[0] + " s" == topTime && t[2] == longest[0]["task"].GetString() &&
            t[1].substr(1, 4) == longest[0]["cpu"].GetString()) {
            top = t;
        }
    }
    ASSERT_EQ(top.size(), 6U) << topTime;
    const std::string topLine = top[0] + " " + top[1] + " " + top[2] + " " + top[5];
    EXPECT_EQ(std::string(longest[0]["runTime"].GetString()), top[5] + " ms") << topLine;
    EXPECT_EQ(std::stod(top[5]), longestRun) << topLine << " / " << longestLine;

    std::vector<std::string> tables;
    for (const auto& e : fs::directory_iterator(run + "csv/correlation")) {
        tables.push_back(e.path().string());
    }
    ASSERT_EQ(tables.size(), 1U);
    EXPECT_TRUE(std::regex_match(tables[0], std::regex(".*/soc_correlation_ana_info_\\d{17}\\.csv")))
        << tables[0];
    const std::vector<std::string> rows = Lines(ReadFile(tables[0]));
    // Events in the same microsecond share a row, so the table can have fewer rows than there are
    // events; half of them is a lower bound with room to spare.
    ASSERT_GT(rows.size(), events.size() / 2);
    const std::vector<std::string> header = Split(rows[0], ',');
    // A name that is not in the header gives header.size(), one past the last column.
    auto column = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    ASSERT_EQ(header[0], "happen_time");
    const std::size_t npu = column("npucore_average");
    const std::size_t cpuTotal = column("cpu_total");
    const std::size_t ddr = column("ddr_total");
    const std::size_t schedCpu = column("sched_global_cpu");
    // The comparisons pin the layout: after the time come the sources in the order NPU core, CPU,
    // DDR, scheduler, with peak columns behind the values of their source.
    EXPECT_EQ(npu, 1U);
    EXPECT_LT(npu, column("peak_npucore_average"));
    EXPECT_LT(column("peak_npucore_average"), cpuTotal);
    EXPECT_LT(cpuTotal, column("peak_cpu_total"));
    EXPECT_LT(column("peak_cpu_cpu0"), ddr);
    EXPECT_LT(ddr, column("peak_ddr_total"));
    EXPECT_LT(column("peak_ddr_total"), schedCpu);
    EXPECT_EQ(column("peak_sched_global"), header.size() - 1);

    // Every row has the header's cells and comes after the one before it.
    std::size_t cpuRows = 0;
    std::size_t ddrRows = 0;
    std::string firstSched;
    std::string lastSched;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> cells = Split(rows[i], ',');
        ASSERT_EQ(cells.size(), header.size()) << rows[i];
        ASSERT_TRUE(std::regex_match(cells[0], std::regex("'\\d{20}"))) << rows[i];
        if (i > 1) {
            // The first 21 characters are the quote and the 20 digits. Being of equal width they
            // compare in time order, and the strict comparison also rules out two rows with the
            // same stamp.
            ASSERT_LT(rows[i - 1].substr(0, 21), cells[0]);
        }
        cpuRows += cells[cpuTotal].empty() ? 0u : 1u;
        ddrRows += cells[ddr].empty() ? 0u : 1u;
        if (!cells[schedCpu].empty()) {
            // The rows are in time order, so the first filled scheduler cell marks the start of
            // the trace and the last one its end.
            firstSched = firstSched.empty() ? cells[0].substr(1) : firstSched;
            lastSched = cells[0].substr(1);
        }
    }
    const std::vector<std::string> loading =
        Lines(ReadFile(OneFile(run + "raw_data/cpu", "soc_cpu_ana_loading_rawdata_\\d{17}\\.csv")));
    // Data rows start with the quote in front of their time stamp; heading lines do not and are
    // not counted.
    const std::size_t loadingRows = static_cast<std::size_t>(std::count_if(
        loading.begin(), loading.end(), [](const std::string& l) { return l.rfind("'", 0) == 0; }));
    EXPECT_GT(loadingRows, 0U);
    // Equal counts mean that joining the sources neither dropped a CPU sample nor merged two of
    // them.
    EXPECT_EQ(cpuRows, loadingRows);
    EXPECT_GT(ddrRows, 0U);
    // The traced stretch lies inside the run's wall-clock time (the start-up time has whole
    // seconds).
    const std::string from = LocalDigits(before - std::chrono::seconds(2));
    const std::string to = LocalDigits(after + std::chrono::seconds(2));
    EXPECT_LT(from, firstSched);
    EXPECT_LT(lastSched, to);

    // The longest run, by hand: start-up time plus its time since start, at its own row,
    // inside the run's wall-clock time, and flagged as a peak.
    const std::string expectedTime = "'" + AddSeconds(startUp, top[0]);
    std::string found;
    for (const std::string& row : rows) {
        if (row.rfind(expectedTime, 0) == 0) {
            found = row;
        }
    }
    ASSERT_FALSE(found.empty()) << expectedTime;
    // Events of one microsecond on several CPUs share a row: the first in the listing fills it.
    std::vector<std::string> owner;
    // Walks the raw listing and not the filtered events, because whichever six-word row comes
    // first at this time fills the table row. It may be a different event from the longest run.
    for (std::size_t i = 3; i < listing.size() && owner.empty(); ++i) {
        std::vector<std::string> t = Tokens(listing[i]);
        if (t.size() == 6 && t[0] == top[0]) {
            owner = t;
        }
    }
    ASSERT_EQ(owner.size(), 6U);
    const std::vector<std::string> cells = Split(found, ',');
    EXPECT_EQ(cells[schedCpu], owner[1]);
    // A comma in a task name would shift the later cells: the table has ';' in its place.
    std::string ownerTask = owner[2];
    std::replace(ownerTask.begin(), ownerTask.end(), ',', ';');
    EXPECT_EQ(cells[schedCpu + 1], ownerTask);
    EXPECT_EQ(cells[schedCpu + 4], owner[5]);
    // The flag belongs to the row and not to the event that fills it, so it is expected even when
    // another event of that microsecond supplied the cells.
    EXPECT_EQ(cells[column("peak_sched_global")], "1");
    EXPECT_LT(from, expectedTime.substr(1));
    EXPECT_LT(expectedTime.substr(1), to);

    const std::string cost = ReadFile(run + "env_info/time_cost.log");
    EXPECT_TRUE(Has(cost, "[SchedCollector] cost time: ")) << cost;
    EXPECT_TRUE(Has(cost, "[SchedAnalyzer] cost time: ")) << cost;
    // The number may be printed with an exponent when the time is very short, so "e" and "-" are
    // accepted.
    EXPECT_TRUE(std::regex_search(cost, std::regex("\\[CorrelationAnalyzer\\] cost time: [0-9.e-]+s\\n")))
        << cost;

    // The four analyses again, of the run as a history tree: each replaces what it wrote
    // before, the correlation table too, which is the same table under a new name.
    const RunResult again = Kibo(
        "{" + Manager("", R"("CpuAnalyzer", "DdrAnalyzer", "SchedAnalyzer", "CorrelationAnalyzer")", run) +
        ", " + kSections + "}");
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    std::vector<std::string> againTables;
    for (const auto& e : fs::directory_iterator(run + "csv/correlation")) {
        againTables.push_back(e.path().string());
    }
    ASSERT_EQ(againTables.size(), 1U);
    // The new name shows that the table was written again and not just left in place; the equal
    // rows show that the result depends on the stored data and not on when the analysis runs.
    EXPECT_NE(againTables[0], tables[0]);
    EXPECT_EQ(Lines(ReadFile(againTables[0])), rows);
    EXPECT_EQ(Lines(ReadFile(OneFile(run + "raw_data/cpu", "soc_cpu_ana_loading_rawdata_\\d{17}\\.csv"))),
              loading);
}

}  // namespace
