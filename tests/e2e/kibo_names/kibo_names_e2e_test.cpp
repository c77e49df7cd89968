// Busy processes whose names top and ps cannot show whole (16, 25 and 40 characters,
// a blank, a tab), through the real CPU and memory collectors, their analyzers and
// their comparators: every analysis finds each process by its configured name, with
// the figures the collector took of it. A comparison of names that never ran fails.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>

#include "kibo_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// Each name differs from the others within its first 15 characters, so the shortened names that
// the kernel keeps stay distinct as well. A new name should keep to this, and none should be the
// end of another, because the check of procInfo compares endings.
const std::vector<std::string> kNames = {
    "knames_sixteen_c",                          // 16 characters
    "knames_twenty_five_chars_",                 // 25
    "knames_a_name_of_forty_characters_long_x",  // 40
    "knames hot runner",                         // a blank
    "knames\ttab",                               // a tab
};

// The name as a JSON string.
std::string Json(const std::string& name) {
    // Only a tab is escaped. A name with a quote, a backslash or another control character would
    // need its own case here before it could join kNames.
    std::string out = "\"";
    for (char c : name) {
        out += c == '\t' ? std::string("\\t") : std::string(1, c);
    }
    return out + "\"";
}

std::string JsonList(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        // The separator goes before every name but the first, so an empty list gives "[]".
        out += (out.empty() ? "" : ", ") + Json(name);
    }
    return "[" + out + "]";
}

// Opens the configuration object and leaves it open: the three closing braces end versionMap,
// compareMode and ManagerParam. Callers append their members, starting with a comma, and the last
// brace. The arguments are pasted in raw and bring their own quotes.
std::string Manager(const std::string& parallel, const std::string& analyze, const std::string& comparators,
                    const std::string& versions) {
    return R"({"ManagerParam": {"parallelCollectMode": [)" + parallel +
           R"(], "collectMode": [], "analyzeMode": [)" + analyze +
           R"(], "optimizeMode": [], "compareMode": {"comparatorName": [)" + comparators +
           R"(], "versionMap": {)" + versions + "}}}";
}

double Mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) {
        sum += v;
    }
    // No samples give 0.0 and not a division by zero, so the check for a busy process fails with a
    // plain message.
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// Rows of a comparison table by their first cell, the trailing "," dropped.
std::multimap<std::string, std::vector<std::string>> Table(const std::string& text) {
    // A multimap because the memory table has several rows with the same first cell. Rows with
    // equal keys keep the order in which they were added, and the test relies on that to pick the
    // third one.
    std::multimap<std::string, std::vector<std::string>> rows;
    for (std::vector<std::string>& cells : TableCells(text)) {
        // Copied before the erase, which shifts the remaining cells so that index 0 is the first
        // value. A row without cells would have no front().
        const std::string key = cells.front();
        cells.erase(cells.begin());
        rows.emplace(key, std::move(cells));
    }
    return rows;
}

rapidjson::Document Parse(const std::string& line) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    // After a failed parse the caller still gets the document, so this message comes before
    // whatever goes wrong there.
    EXPECT_TRUE(d.IsObject()) << line;
    return d;
}

// Keeps the processes that the tests start, so that they end with the test. The burners have to
// run through the collection; the analyses and comparisons afterwards work on files alone.
class KiboNamesE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboNamesE2E() : KiboTree("kibo_names", Proc::kLink, "kibo-names-e2e") {}
    // GoogleTest calls this after a failed ASSERT too, so burners do not outlive a test that stops
    // halfway. The wait after the kill lets each process be gone before the next test starts.
    void TearDown() override {
        for (auto& burner : burners_) {
            burner->Signal(SIGKILL);
            burner->Wait(30000);
        }
    }
    // Owned by the fixture and not by the test body, so that TearDown can still reach them when
    // the body returns early.
    std::vector<std::unique_ptr<Process>> burners_;
};

// Three runs build on each other: the first collects and analyses, the second compares that run
// with itself, the third asks for a name that is absent. The figures read from the collector's own
// files serve as the reference for both the analyses and the comparisons.
TEST_F(KiboNamesE2E, EveryAnalysisFindsAProcessByItsWholeName) {
    if (Which("top").empty() || Which("pidof").empty()) {
        GTEST_SKIP() << "top or pidof missing";
    }
    // Copies of kibo_burn under the names: the kernel keeps 15 characters as the
    // command, pidof finds the whole name.
    std::map<std::string, std::string> pidOf;
    for (const std::string& name : kNames) {
        // Added to burners_ before the check, so a burner that starts but never gets ready is
        // still killed in TearDown.
        burners_.push_back(StartUnderName(Bin("kibo_burn"), root_ + "/bin", name, {}));
        // Ready alone is not enough: the process must also show its new name, cut to the 15
        // characters that the kernel keeps. For the first name that is "knames_sixteen_".
        ASSERT_TRUE(burners_.back() && burners_.back()->WaitForStdout("ready", 30000) &&
                    ShowsName(*burners_.back(), name.substr(0, 15)))
            << name;
        // Kept as text because the top rows and the JSON records hold the pid as text.
        pidOf[name] = std::to_string(burners_.back()->Pid());
    }
    // One set per name, "set0" to "set4". The keys are plain, so the odd characters appear only in
    // the lists, and each set must end up with exactly one process.
    std::string sets;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        sets +=
            (i == 0 ? "" : ", ") + std::string("\"set") + std::to_string(i) + "\": [" + Json(kNames[i]) + "]";
    }
    const std::string names = JsonList(kNames);
    RunResult r = KiboTree::Run(
        Manager(R"("CpuCollector", "MemCollector")", R"("CpuAnalyzer", "MemAnalyzer")", "", "") +
            R"(, "CpuCollector": {"job": ["global", "selected_process"], "interval": 1.0,
  "count": 2, "process": )" +
            names + R"(, "thread_collector": false, "json_output": true},
 "MemCollector": {"job": ["process_mem"], "count": 2, "interval": 1, "process": )" +
            names + R"(},
 "CpuAnalyzer": {"job": ["process_set"], "peak_trought_threshold": 0.1, "process_set": {)" +
            sets + R"(}},
 "MemAnalyzer": {"job": ["process_mem"], "peak_trought_threshold": 0.1, "system_field": "used",
  "process_field": "PSS", "process": )" +
            names + "}}",
        240000);
    // Covers collection and analysis together; without it the reference figures below would be
    // missing too.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, "No sample")) << r.err;
    const std::string run = RunDir();
    ASSERT_FALSE(run.empty());

    // The collector's figures: %CPU of each process in the top samples, PSS in the
    // memory records, each line naming the process whole.
    std::map<std::string, std::vector<double>> cpu;
    // Follows the columns of top: group 1 is the PID, seven columns are skipped, group 3 is %CPU,
    // then come %MEM and TIME+. A single blank is matched before the command, and group 4 takes
    // the rest of the line, so blanks and tabs inside a name survive. Group 2 only serves the
    // repetition.
    const std::regex topRow(R"( *(\d+) +(\S+ +){7}(\S+) +\S+ +\S+ (.*))");
    for (const std::string& line :
         Lines(ReadFile(OneFile(run + "raw_data/cpu", "soc_rud_cpu_usage_info_1_")))) {
        std::smatch m;
        for (const std::string& name : kNames) {
            // Rows are chosen by pid, not by name. A shortened name therefore fails the check
            // below instead of making the row look absent. Headers and summary lines do not match
            // the pattern.
            if (std::regex_match(line, m, topRow) && m[1].str() == pidOf[name]) {
                EXPECT_EQ(m[4].str(), name) << line;
                cpu[name].push_back(std::stod(m[3].str()));
            }
        }
    }
    std::map<std::string, std::vector<double>> pss;
    for (const std::string& line :
         Lines(ReadFile(OneFile(run + "raw_data/mem", "soc_rud_process_mem_rawdata_info_1_")))) {
        rapidjson::Document d = Parse(line);
        for (const auto& p : d["content"]["process"].GetArray()) {
            for (const std::string& name : kNames) {
                if (p["PID"].GetString() == pidOf[name]) {
                    EXPECT_EQ(std::string(p["COMMAND"].GetString()), name);
                    // std::stod stops at the first character that is not part of the number, so a
                    // unit such as K after the digits does no harm.
                    pss[name].push_back(std::stod(p["PSS"].GetString()));
                }
            }
        }
    }
    // The CPU records name each selected process whole too.
    for (const std::string& line : Lines(ReadFile(OneFile(run + "json", "soc_rud_cpu_usage_info_")))) {
        rapidjson::Document d = Parse(line);
        // Counts the entries that end in one of the names. Every record must reach five, so a
        // process that is shortened or left out in a single sample is enough to fail.
        std::size_t whole = 0;
        for (const auto& p : d["content"]["selectedProcs"].GetArray()) {
            const std::string info = p["procInfo"].GetString();
            for (const std::string& name : kNames) {
                // The size is compared first because the subtraction is unsigned and would wrap
                // around for a text shorter than the name.
                whole += info.size() > name.size() &&
                                 info.compare(info.size() - name.size(), name.size(), name) == 0
                             ? 1U
                             : 0U;
            }
        }
        EXPECT_EQ(whole, kNames.size()) << line;
    }

    // The analyses: each process found, with those figures.
    std::map<std::string, rapidjson::Document> setRecords;
    for (const std::string& line : Lines(ReadFile(OneFile(run + "json", "soc_cpu_ana_selected_process_")))) {
        rapidjson::Document d = Parse(line);
        // Beside "procInfo" and "procSetInfo", the set's own member: its list of names.
        for (auto m = d["content"].MemberBegin(); m != d["content"].MemberEnd(); ++m) {
            // Matches "set0" and its like; "procInfo" and "procSetInfo" start differently and are
            // passed over.
            if (std::string(m->name.GetString()).rfind("set", 0) == 0) {
                ASSERT_TRUE(m->value.IsArray() && m->value.Size() == 1U && m->value[0].IsString()) << line;
                // Keyed by the process name inside the set, not by the set's key, so the checks
                // below can look it up straight from kNames.
                rapidjson::Document& record = setRecords[m->value[0].GetString()];
                // A deep copy with the record's own allocator: d and its memory are gone at the
                // end of this pass of the loop, and a shallow copy would point into them.
                record.CopyFrom(d, record.GetAllocator());
            }
        }
    }
    const std::vector<std::string> memLines =
        Lines(ReadFile(OneFile(run + "json", "soc_rud_process_ana_1_")));
    ASSERT_EQ(memLines.size(), 1U);
    rapidjson::Document mem = Parse(memLines[0]);
    for (const std::string& name : kNames) {
        // Two samples, as "count" asks for. A missing one would make the two means differ for the
        // wrong reason.
        ASSERT_EQ(cpu[name].size(), 2U) << name;
        EXPECT_GT(Mean(cpu[name]), 0.0) << name << ": a busy process";
        ASSERT_EQ(setRecords.count(name), 1U) << name;
        const auto& procs = setRecords[name]["content"]["procInfo"];
        // Exactly one process per set: neither none nor a second one that merely shares the
        // shortened name.
        ASSERT_EQ(procs.Size(), 1U) << name;
        EXPECT_EQ(procs[0]["procPID"].GetString(), pidOf[name]);
        EXPECT_EQ(procs[0]["procCommand"].GetString(), name);
        // The expected mean is computed here from the raw rows, so the analyzer is checked against
        // the collector's file and not against itself.
        EXPECT_NEAR(std::stod(procs[0]["meanUsage"].GetString()), Mean(cpu[name]), 1e-5) << name;

        ASSERT_EQ(pss[name].size(), 2U) << name;
        // Counted rather than stopped at the first hit, so that a name listed twice fails as well.
        std::size_t found = 0;
        for (const auto& p : mem["content"]["PSS"].GetArray()) {
            if (p["command"].GetString() == name) {
                ++found;
                EXPECT_EQ(p["pid"].GetString(), pidOf[name]);
                EXPECT_NEAR(std::stod(p["meanMemValue"].GetString()), Mean(pss[name]), 0.01) << name;
            }
        }
        EXPECT_EQ(found, 1U) << name << "\n" << memLines[0];
    }

    // The comparators, over this run as two versions: every row of each name holds the
    // collector's figures.
    const std::string version = Root() + "/versions/one";
    fs::create_directories(Root() + "/versions");
    // The run directory moves, so everything read from run has to be read before this line. The
    // rename does not create parent directories, hence the one made just above.
    fs::rename(run, version);
    // Both versions are the same directory, which makes the reference figures valid for each of
    // them. The slash is added here because version has none.
    const std::string versions = R"("a": ")" + version + R"(/", "b": ")" + version + R"(/")";
    r = KiboTree::Run(Manager("", "", R"("CpuComparator", "MemComparator")", versions) +
                          R"(, "CpuComparator": {"job": ["selected_process"], "process": )" + names +
                          R"(}, "MemComparator": {"job": ["process_mem"], "process": )" + names + "}}",
                      240000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string cmp = RunDir();
    const auto cpuTable = Table(ReadFile(cmp + "csv/cpu/cpu_comparator_result.csv"));
    const auto memTable = Table(ReadFile(cmp + "csv/mem/mem_process_info.csv"));
    for (const std::string& name : kNames) {
        // find gives the row of the mean for this name; its two cells stand for the two versions,
        // and the first is compared.
        auto row = cpuTable.find(name + "_cpu_avg");
        ASSERT_NE(row, cpuTable.end()) << name;
        ASSERT_EQ(row->second.size(), 2U);
        EXPECT_NEAR(std::stod(row->second[0]), Mean(cpu[name]), 1e-3) << name;
        // One row per field (VSS, RSS, PSS, USS, SP_ALLOC); PSS is the third.
        auto rows = memTable.equal_range(name);
        // Five rows under one key, counted before the step to the third one, which would otherwise
        // run past the end of the range.
        ASSERT_EQ(std::distance(rows.first, rows.second), 5) << name;
        auto pssRow = std::next(rows.first, 2)->second;
        ASSERT_EQ(pssRow.size(), 6U);
        // Cell 1 must hold the mean PSS of the collected samples; cell 3 must hold a figure too,
        // not the mark for a missing one.
        EXPECT_NEAR(std::stod(pssRow[1]), Mean(pss[name]), 1e-3) << name;
        EXPECT_NE(pssRow[3], "N/A");
    }

    // Names that never ran: nothing compared, which is no success.
    fs::remove_all(cmp);
    r = KiboTree::Run(Manager("", "", R"("CpuComparator", "MemComparator")", versions) +
                          R"(, "CpuComparator": {"job": ["selected_process"], "process": ["knames_absent"]},
 "MemComparator": {"job": ["process_mem"], "process": ["knames_absent"]}})",
                      240000);
    // Both comparators must name the missing process, so the failure of one does not keep the
    // other from running.
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "[MemComparator] No sample of \"knames_absent\" in [a]\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "[CpuComparator] No sample of \"knames_absent\" in [a]\n")) << r.err;
}

// A process set or a process without a sample is named and gets no figures; a job
// that had nothing to analyze fails the run.
TEST_F(KiboNamesE2E, ProcessesWithoutASampleAreNamedAndNothingAnalyzedFails) {
    if (Which("top").empty() || Which("pidof").empty()) {
        GTEST_SKIP() << "top or pidof missing";
    }
    // The plain first name needs no escaping, so it can be pasted between quotes below without
    // Json().
    const std::string name = kNames[0];
    burners_.push_back(StartUnderName(Bin("kibo_burn"), root_ + "/bin", name, {}));
    ASSERT_TRUE(burners_.back() && burners_.back()->WaitForStdout("ready", 30000));
    // Both collectors take samples of a process that runs. The absent name appears only in the
    // analysis settings: in one of the two process sets, and as the sole process of the memory
    // analysis.
    RunResult r = KiboTree::Run(
        Manager(R"("CpuCollector", "MemCollector")", R"("CpuAnalyzer", "MemAnalyzer")", "", "") +
            R"(, "CpuCollector": {"job": ["global", "selected_process"], "interval": 1.0, "count": 2,
  "process": [")" +
            name + R"("], "thread_collector": false, "json_output": false},
 "MemCollector": {"job": ["process_mem"], "count": 2, "interval": 1, "process": [")" +
            name + R"("]},
 "CpuAnalyzer": {"job": ["process_set"], "peak_trought_threshold": 0.1,
  "process_set": {"gone": ["knames_absent"], "here": [")" +
            name + R"("]}},
 "MemAnalyzer": {"job": ["process_mem"], "peak_trought_threshold": 0.1, "system_field": "used",
  "process_field": "PSS", "process": ["knames_absent"]}})",
        240000);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "[CpuAnalyzer] No sample of \"knames_absent\" in the process set \"gone\" in "))
        << r.err;
    EXPECT_TRUE(Has(r.err, "[MemAnalyzer]: No sample of \"knames_absent\" in ")) << r.err;
    EXPECT_TRUE(Has(r.err, "[MemAnalyzer]: Failed to analy process mem!\n")) << r.err;
    const std::string run = RunDir();
    const std::vector<std::string> sets =
        Lines(ReadFile(OneFile(run + "json", "soc_cpu_ana_selected_process_")));
    // The set without a sample still gets its record, so there is one line per set.
    ASSERT_EQ(sets.size(), 2U);
    // The absent set comes first, with an empty process list and N/A in place of the mean, so a
    // reader can tell it from a process that was idle.
    EXPECT_TRUE(Has(sets[0], R"("gone":["knames_absent"],"procInfo":[],"procSetInfo":{"meanUsage":"N/A",)"))
        << sets[0];
    EXPECT_TRUE(Has(sets[1], R"("procCommand":")" + name + "\"")) << sets[1];
    // The missing set must not spoil the figures of the set that has samples.
    EXPECT_FALSE(Has(sets[1], "N/A")) << sets[1];
    // The memory job had no process to analyse, so it must leave no record at all; OneFile gives
    // an empty result for that.
    EXPECT_TRUE(OneFile(run + "json", "soc_rud_process_ana_1_").empty());
}

}  // namespace
