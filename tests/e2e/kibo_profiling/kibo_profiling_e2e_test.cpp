// kibo's perf and valgrind collectors run for real against kibo_burn, a busy test
// program started and ended by pid. Where perf or valgrind cannot run on the machine
// (missing, or no permission), or under the user-mode emulator (pidof and valgrind do
// not see the emulated program), the test skips with the reason.
#include <signal.h>
#include <sys/stat.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "kibo/utils/utils.h"
#include "kibo_profiling_common.h"
#include "tix/testsupport/emulation.h"

namespace kibo_profiling {
namespace {

using tix::e2e::ReadFile;
using tix::e2e::RunResult;

// Empty when perf can record here; otherwise why not.
std::string PerfProblem() {
    const std::string perf = tix::e2e::Which("perf");
    if (perf.empty()) {
        return "perf is not installed";
    }
    tix::e2e::TempDir tmp("perf-probe");
    tix::e2e::ProcessOptions o;
    // Recording the trivial program "true" into a temporary directory asks perf itself whether it
    // may record, so a refused permission shows up as well as a missing tool. The exit status
    // decides, and perf's own error text becomes part of the skip reason.
    o.argv = {perf, "record", "-o", tmp.Path() + "/p.data", "--", "true"};
    RunResult r = tix::e2e::RunProgram(o, 60000);
    return r.status == 0 ? "" : "perf record cannot run here: " + r.err;
}

// Only looks the program up, unlike PerfProblem(), which also makes a trial recording. An empty
// string means there is no problem, as there.
std::string ValgrindProblem() {
    return tix::e2e::Which("valgrind").empty() ? "valgrind is not installed" : "";
}

// True when perf records the cache-misses event here (a machine with counters).
bool CacheMissesCounted() {
    tix::e2e::TempDir tmp("perf-probe");
    tix::e2e::ProcessOptions o;
    // The path from Which() is used unchecked, so a caller has to know already that perf is
    // installed. The library profile test calls PerfProblem() first for that reason.
    o.argv = {tix::e2e::Which("perf"), "record", "-e",  "cache-misses", "-o",
              tmp.Path() + "/p.data",  "--",     "true"};
    return tix::e2e::RunProgram(o, 60000).status == 0;
}

// Clock ticks the whole machine spent (every state, idle included), from /proc/stat.
std::uint64_t MachineTicks() {
    std::istringstream in(ReadFile("/proc/stat"));
    // The first line of /proc/stat sums up all CPUs and starts with the word "cpu". That word has
    // to be read away before the numbers can be extracted.
    std::string cpu;
    in >> cpu;
    std::uint64_t total = 0;
    std::uint64_t v = 0;
    // The first eight numbers are user, nice, system, idle, iowait, irq, softirq and steal. The
    // guest times that follow are already contained in user and nice, so adding them would count
    // those ticks twice. A shorter line ends the loop early with the sum so far.
    for (int i = 0; i < 8 && in >> v; ++i) {
        total += v;
    }
    return total;
}

// Clock ticks one process ran (user and system), from /proc/<pid>/stat.
std::uint64_t ProcessTicks(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold blanks or parentheses, as in "42
    // (hot runner) R 1 ...". Splitting the whole line at blanks would shift the later fields, so
    // the search goes backwards for the last ")" and counting starts after it.
    const auto close = stat.rfind(')');
    // Text without a ")" has no fields to count from, which includes the empty text of a process
    // that has no stat line to read. Such a process counts as zero ticks.
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream in(stat.substr(close + 1));
    std::string field;
    // Both start at zero because an extraction from a stream that has already failed leaves its
    // target untouched. A line that is cut short then gives 0 instead of an undefined value.
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    // After the ")" come field 3 (state) up to field 13 (cmajflt), which makes 13 - 3 + 1 = 11
    // fields to pass over. The next two are utime (14) and stime (15).
    for (int i = 0; i < 11; ++i) {
        in >> field;  // state .. cmajflt
    }
    in >> utime >> stime;
    return utime + stime;
}

rapidjson::Document ParseRecord(const std::string& path) {
    // rapidjson reports a parse error through the document and does not throw, so text that is not
    // JSON leaves this one null. Asserting IsObject() on the result turns that into a plain test
    // failure before a member is read.
    rapidjson::Document doc;
    doc.Parse(ReadFile(path).c_str());
    return doc;
}

// Adds one background program to the fixture. A test calls StartBurn() before it uses burn_ or
// BurnPid(), and TearDown() ends whatever is still held in burn_, also when the test left early
// through a failed assertion or a skip.
class Profiling : public KiboRun {
  protected:
    // The busy program, under the command name given (its own when empty).
    void StartBurn(const std::string& name = "") {
        tix::e2e::ProcessOptions o;
        o.argv = {tix::e2e::Bin("kibo_burn")};
        if (!name.empty()) {
            // The name travels as the program's only argument. The test of a command with a blank
            // reads /proc/<pid>/comm afterwards to make sure that the name was really taken over.
            o.argv.push_back(name);
        }
        burn_ = tix::e2e::Process::Start(o);
        // The ASSERT macros return from the function they stand in and so need one that returns
        // void. That is why the program is handed over through burn_ and not as a return value.
        ASSERT_TRUE(burn_ != nullptr);
        // Waiting for "ready" makes sure that the program is up before kibo searches for it by
        // name or perf attaches to its pid. Without the wait, a slow start would look like a
        // program that is not running.
        ASSERT_TRUE(burn_->WaitForStdout("ready", 30000));
    }
    void TearDown() override {
        // burn_ is null when a test skipped before StartBurn(), or when it gave the program up
        // itself as the cache and heap test does. Otherwise the program has to be killed, since it
        // does not end on its own, and the wait then collects it.
        if (burn_) {
            burn_->Signal(SIGKILL);
            burn_->Wait(30000);
        }
    }
    // Dereferences burn_, so it may be called only after StartBurn() and before burn_ is reset.
    std::string BurnPid() const { return std::to_string(burn_->Pid()); }

    std::unique_ptr<tix::e2e::Process> burn_;
};

// One run covers the four hot function jobs and the call graph. The test follows the results in
// the order they arise: the printed command lines, the raw recordings, the JSON records and
// finally the call graph text. Under the emulator the parts that need the program's pid are left
// out.
TEST_F(Profiling, HotFunctionJobsAndCallGraphOfARunningProgram) {
    const std::string problem = tix::e2e::MachineWidePerfProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    StartBurn();
    // Both counters are read before kibo starts and again after it returns, so the share is taken
    // over the whole run and not only over the second in which perf samples.
    const std::uint64_t machineBefore = MachineTicks();
    const std::uint64_t burnBefore = ProcessTicks(burn_->Pid());
    // "kibo_not_running" is there to provoke the message about a missing process while the rest of
    // the run still succeeds. The "burn" set mixes a plain name with an expression, and "idle"
    // asks for the swapper samples.
    RunResult r = Kibo(Modes(R"("HotFunCollector", "CallGrindCollector")",
                             R"(, "HotFunCollector": {"job": ["function_set", "core", "process", "global"],
  "core": [0], "process": ["kibo_burn", "kibo_not_running"], "duration": 1, "top": 5, "json_output": true,
  "function_set": {"burn": ["kibo_burn", "kibo.*"], "idle": ["swapper"]}},
 "CallGrindCollector": {"process": ["kibo_burn"], "duration": 1})"));
    // The busy program's share of the machine while kibo ran, as the kernel counted it.
    const std::uint64_t machineTicks = MachineTicks() - machineBefore;
    // The machine's ticks add up over all CPUs. On four CPUs at 100 ticks a second, three seconds
    // make 1200 ticks, and a program that kept one CPU busy has 300 of them: 100.0 * 300 / 1200 =
    // 25.0. The zero case only guards the division.
    const double burnShare = machineTicks == 0
                                 ? 0.0
                                 : 100.0 * static_cast<double>(ProcessTicks(burn_->Pid()) - burnBefore) /
                                       static_cast<double>(machineTicks);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(
        r.err, "[HotFunCollector] Target process:kibo_not_running does not exist! Skipping this process!"))
        << r.err;
    const std::string run = RunDir();
    const std::string raw = run + "raw_data/hotFun/";
    const std::string pid = BurnPid();
    // Each recording prints its own command line, the target option keeping its blank.
    const std::pair<std::string, std::string> recordings[] = {
        {"hotfun_core_core0", "-C 0"},
        {"hotfun_process_kibo_burn_" + pid, "-p " + pid},
        {"hotfun_global", "-a "},
        {"hotfun_function_set", "-a "}};
    // The file names are built from the job and, for a process, its name and pid. They hold only
    // letters, digits and underscores, so they can go into an expression unescaped.
    for (const auto& recording : recordings) {
        const std::string& base = recording.first;
        // rfind() with position 0 can match only at the start of the text, which makes this a test
        // for the prefix. No process recording is expected under the emulator, where the pid is
        // not found.
        if (tix::testsupport::kEmulated && base.rfind("hotfun_process", 0) == 0) {
            continue;
        }
        const auto data = Files(raw, base + "_\\d{17}\\.data");
        ASSERT_EQ(data.size(), 1U) << base;
        const auto scripts = Files(raw, base + "_\\d{17}\\.script");
        ASSERT_EQ(scripts.size(), 1U) << base;
        EXPECT_GT(fs::file_size(raw + scripts[0]), 0U) << base;
        // The line must match to the blank. "-a " keeps its own blank in front of the one added
        // here, so the global job reads "perf record -a  -o" with two, while the core job reads
        // "perf record -C 0 -o" with one. "sleep 1" comes from the configured duration.
        const std::string line = "perf record " + recording.second + " -o " + raw + data[0] +
                                 " -g -- sleep 1 && perf script -i " + raw + data[0] + " >> " + raw +
                                 scripts[0] + "\n";
        EXPECT_TRUE(Has(r.out, line)) << line << r.out;
    }
    // The report files are the run's own and are gone afterwards.
    EXPECT_TRUE(Files(raw, ".*Report\\.log").empty());
    // kibo runs with root_ as its working directory, so a report written under a relative name
    // would be left here.
    EXPECT_TRUE(Files(root_, ".*Report\\.log").empty());

    const std::string json = run + "json/";
    const auto core = Files(json, "soc_hot_function_core_info_core0_1_\\d{17}\\.data");
    const auto global = Files(json, "soc_hot_function_global_info_1_\\d{17}\\.data");
    const auto process = Files(json, "soc_hot_function_process_info_1_\\d{17}\\.data");
    const auto sets = Files(json, "soc_hot_function_function_set_info_1_\\d{17}\\.data");
    ASSERT_EQ(core.size(), 1U);
    ASSERT_EQ(global.size(), 1U);
    // The process job writes a record only when it found a process, so under the emulator the file
    // is absent and not merely empty.
    ASSERT_EQ(process.size(), tix::testsupport::kEmulated ? 0U : 1U);
    ASSERT_EQ(sets.size(), 1U);

    rapidjson::Document g = ParseRecord(json + global[0]);
    ASSERT_TRUE(g.IsObject());
    EXPECT_STREQ(g["eventId"].GetString(), "222200006");
    EXPECT_STREQ(g["objectId"].GetString(), "soc_hot_function_global_info");
    ASSERT_TRUE(g["content"].IsArray());
    // At least one row proves that the report was really parsed, and the upper bound is the "top"
    // value of 5 from the configuration. A quiet machine may give fewer rows than that.
    EXPECT_GE(g["content"].Size(), 1U);
    EXPECT_LE(g["content"].Size(), 5U);
    for (const auto& row : g["content"].GetArray()) {
        EXPECT_TRUE(std::regex_match(row["percentage"].GetString(), std::regex("[0-9.]+%")));
        EXPECT_TRUE(row.HasMember("command") && row.HasMember("shared_object") && row.HasMember("symbol"));
    }
    if (!tix::testsupport::kEmulated) {
        rapidjson::Document p = ParseRecord(json + process[0]);
        // The content of a process record is an object with one array of rows for each process
        // name, whereas the global record holds the array directly.
        ASSERT_TRUE(p["content"].IsObject());
        ASSERT_TRUE(p["content"].HasMember("kibo_burn"));
        // Has to be fatal, because the next line reads row 0, which an empty array does not have.
        ASSERT_GE(p["content"]["kibo_burn"].Size(), 1U);
        EXPECT_STREQ(p["content"]["kibo_burn"][0]["command"].GetString(), "kibo_burn");
    }

    // The busy program takes its share of all samples of the whole machine: about what
    // the kernel counted for it over the run (perf samples one second of it).
    rapidjson::Document s = ParseRecord(json + sets[0]);
    ASSERT_TRUE(s["content"].HasMember("burn"));
    const rapidjson::Value& burn = s["content"]["burn"];
    ASSERT_TRUE(burn.HasMember("SET_TOTAL"));
    ASSERT_TRUE(burn.HasMember("kibo_burn"));
    // Members keep the order of the file, so this pins SET_TOTAL as the first entry of a set and
    // not just as present.
    EXPECT_EQ(std::string(burn.MemberBegin()->name.GetString()), "SET_TOTAL");
    // std::stod() stops at the "%" sign. A quarter of the kernel's figure is enough because the
    // two cover different stretches of time: if the kernel counted 25% over the whole run, perf's
    // second has to show more than 6.25%.
    EXPECT_GT(std::stod(burn["kibo_burn"].GetString()), burnShare / 4)
        << burn["kibo_burn"].GetString() << " against " << burnShare << "% counted by the kernel";
    EXPECT_GT(std::stod(burn["kibo_burn"].GetString()), 0.0);
    EXPECT_TRUE(s["content"]["idle"].HasMember("SET_TOTAL"));

    // The skip comes only here so that the checks above still count under the emulator. What
    // follows needs the pid of kibo_burn.
    if (tix::testsupport::kEmulated) {
        GTEST_SKIP() << tix::testsupport::kNotFoundByName << " (kibo_burn): its perf record and call graph";
    }
    const std::string cg = run + "raw_data/callgrind/";
    EXPECT_EQ(Files(cg, "callgrind_kibo_burn_" + pid + "_\\d{17}\\.data").size(), 1U);
    const auto logs = Files(cg, "callgrind_kibo_burn_" + pid + "_\\d{17}\\.log");
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_TRUE(Has(ReadFile(cg + logs[0]), "kibo_burn")) << "call graph text without the program";
    // A collector that went through leaves a cost line in this log. The tests of failing and
    // stopped collectors rely on the reverse and expect the line to be missing.
    const std::string cost = ReadFile(run + "env_info/time_cost.log");
    EXPECT_TRUE(Has(cost, "[HotFunCollector] cost time: "));
    EXPECT_TRUE(Has(cost, "[CallGrindCollector] cost time: "));
}

// The table rows of perf's own report of a recording, as the collector asks for it.
std::vector<std::string> ReportTableRows(const std::string& data) {
    tix::e2e::ProcessOptions o;
    // No PATH is set here, and Which() looks perf up for the test itself, not for kibo. The report
    // is made a second time from the recording kibo left behind, so both sides describe the same
    // samples.
    o.argv = {tix::e2e::Which("perf"), "report", "-i", data, "--max-stack", "1"};
    const RunResult r = tix::e2e::RunProgram(o, 120000);
    // A function that returns a value cannot use the ASSERT macros, so a failing perf is noted
    // here and the caller goes on with whatever rows were found.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows;
    for (const std::string& line : tix::e2e::Lines(r.out)) {
        // A table row starts with two percentages, Children and Self, followed by two blanks, as
        // in "    41.20%    41.20%  kibo_burn". Header lines starting with "#" and the lines of a
        // call chain do not fit. The order of the rows is kept, because the caller compares them
        // by index.
        if (std::regex_search(line, std::regex("^ +[0-9.]+% +[0-9.]+%  "))) {
            rows.push_back(line);
        }
    }
    return rows;
}

// A busy program that calls itself "hot runner" (a thread name with a blank): the rows
// of its hot functions carry the command whole and the shared object and symbol after
// it, each row as perf's own report of the same recording prints it.
TEST_F(Profiling, HotFunctionRowsOfACommandWithABlank) {
    const std::string problem = tix::e2e::MachineWidePerfProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    if (tix::testsupport::kEmulated) {
        GTEST_SKIP() << tix::testsupport::kNotFoundByName << " (kibo_burn)";
    }
    StartBurn("hot runner");
    // Checks the precondition of the whole test: the kernel must know the program under the name
    // with the blank. The kernel cuts such names to 15 characters, which "hot runner" with its 10
    // does not reach, and the file ends with a newline.
    ASSERT_EQ(ReadFile("/proc/" + BurnPid() + "/comm"), "hot runner\n");
    // pidof finds the program by its file name; perf shows the command name.
    RunResult r = Kibo(Modes(R"("HotFunCollector")", R"(, "HotFunCollector": {"job": ["process", "global"],
  "process": ["kibo_burn"], "duration": 1, "top": 10, "json_output": true})"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string run = RunDir();
    const std::string raw = run + "raw_data/hotFun/";
    const std::string json = run + "json/";
    const auto processData = Files(raw, "hotfun_process_kibo_burn_" + BurnPid() + "_\\d{17}\\.data");
    const auto globalData = Files(raw, "hotfun_global_\\d{17}\\.data");
    const auto process = Files(json, "soc_hot_function_process_info_1_\\d{17}\\.data");
    const auto global = Files(json, "soc_hot_function_global_info_1_\\d{17}\\.data");
    ASSERT_EQ(processData.size(), 1U) << r.err;
    ASSERT_EQ(globalData.size(), 1U) << r.err;
    ASSERT_EQ(process.size(), 1U) << r.err;
    ASSERT_EQ(global.size(), 1U) << r.err;

    rapidjson::Document p = ParseRecord(json + process[0]);
    ASSERT_TRUE(p.IsObject() && p["content"].IsObject() && p["content"].HasMember("kibo_burn"));
    rapidjson::Document g = ParseRecord(json + global[0]);
    ASSERT_TRUE(g.IsObject() && g["content"].IsArray());
    // Pairs each array of rows with the recording it was made from. The pointers lead into p and
    // g, so both documents have to outlive this array.
    const std::pair<const rapidjson::Value*, std::string> records[] = {
        {&p["content"]["kibo_burn"], processData[0]}, {&g["content"], globalData[0]}};
    for (const auto& record : records) {
        const rapidjson::Value& rows = *record.first;
        const std::vector<std::string> report = ReportTableRows(raw + record.second);
        ASSERT_GE(rows.Size(), 1U) << record.second;
        // kibo must give all rows up to "top" and no more: a report of 7 rows gives 7, one of 40
        // gives 10. This also keeps report[i] below within its range.
        ASSERT_EQ(rows.Size(), std::min<std::size_t>(10, report.size())) << record.second;
        for (rapidjson::SizeType i = 0; i < rows.Size(); ++i) {
            const std::string command = rows[i]["command"].GetString();
            // Rebuilds perf's row from the parts in the record. The record's percentage is the
            // first column, the second is passed over, and the "[.]" or "[k]" mark before the
            // symbol is not part of the record. The parts are quoted as literals since names such
            // as "[kernel.kallsyms]" would otherwise act as expressions.
            const std::regex same("^ *" + kibo::Utils::RegexLiteral(rows[i]["percentage"].GetString()) +
                                  " +[0-9.]+%  " + kibo::Utils::RegexLiteral(command) + " +" +
                                  kibo::Utils::RegexLiteral(rows[i]["shared_object"].GetString()) +
                                  " +\\[[.k]\\] " + kibo::Utils::RegexLiteral(rows[i]["symbol"].GetString()) +
                                  " *$");
            EXPECT_TRUE(std::regex_match(report[i], same)) << report[i];
            // "hot" is what a parser that splits the row at blanks would give, with "runner"
            // pushed into the next column.
            EXPECT_NE(command, "hot") << report[i];
        }
    }
    // Every sample of the process recording is the busy program's.
    for (const auto& row : p["content"]["kibo_burn"].GetArray()) {
        EXPECT_STREQ(row["command"].GetString(), "hot runner");
    }
}

// A perf from a machine with counters ("cycles" samples), on PATH: the records are
// checked to the byte. The report of the second process fails, so no process record.
TEST_F(Profiling, HotFunctionRecordsFromAPerfWithCounters) {
    if (tix::testsupport::kEmulated) {
        GTEST_SKIP() << tix::testsupport::kNotFoundByName << " (kibo_burn)";
    }
    StartBurn();
    // A copy under another file name gives kibo a second process that it can find by its own name.
    // The stub below recognises that process's recording by the same name.
    fs::copy_file(tix::e2e::Bin("kibo_burn"), root_ + "/bin/kibo_twin");
    tix::e2e::ProcessOptions twinOptions;
    twinOptions.argv = {root_ + "/bin/kibo_twin"};
    std::unique_ptr<tix::e2e::Process> twin = tix::e2e::Process::Start(twinOptions);
    ASSERT_TRUE(twin != nullptr && twin->WaitForStdout("ready", 30000));
    const std::string stub = root_ + "/bin/perf";
    // The samples weigh 25, 10, 5 and 60, together 100, so each weight reads directly as a
    // percentage in the function set record. The report has four rows, one more than "top" lets
    // through. It fails for the kibo_twin recording only, which it recognises from the path behind
    // "-i". Kibo() puts <root>/bin first on PATH, so this script is found before an installed
    // perf.
    tix::e2e::WriteFile(stub, R"SH(#!/bin/sh
cmd=$1; shift
if [ "$cmd" = record ]; then
  while [ $# -gt 0 ]; do [ "$1" = -o ] && echo recording > "$2"; shift; done
  exit 0
fi
if [ "$cmd" = script ]; then
  printf 'kibo_burn 1 [000] 1.0:      25 cycles: \n\t ffffffff8100 burn+0x1 (kibo_burn)\n\n'
  printf 'kworker/0:1 7 [001] 1.1:   10 cycles: \nkworker/0:1 7 [001] 1.2:   5 cycles: \nother 9 [002] 1.3:   60 cycles: \n'
  exit 0
fi
if [ "$cmd" = report ]; then
  case "$2" in *hotfun_process_kibo_twin_*) echo "failed to open $2" >&2; exit 1 ;; esac
  # Each column padded to its widest cell, as perf prints it.
  row() { printf '%10s%10s  %-11s  %-27s  %s\n' "$@"; }
  row '# Children' Self Command 'Shared Object' Symbol
  printf '#\n'
  row 41.20% 41.20% kibo_burn kibo_burn '[.] BurnMix'
  row 12.05% 0.00% swapper '[kernel.kallsyms]' '[k] cpu_startup_entry'
  row 7.50% 7.50% gnome-shell 'memfd:wayland-shm (deleted)' '[.] 0x0a1b2c'
  row 3.10% 1.00% kibo_burn libc.so.6 '[.] memset'
  exit 0
fi
exit 1
)SH");
    chmod(stub.c_str(), 0755);
    RunResult r =
        Kibo(Modes(R"("HotFunCollector")", R"(, "HotFunCollector": {"job": ["core", "process", "global",
  "function_set"], "core": [0], "process": ["kibo_twin", "kibo_burn"], "duration": 0, "top": 3, "json_output": true,
  "function_set": {"burn": ["kibo_burn", "kworker.*"], "none": ["absent"]}})"));
    ASSERT_EQ(r.status, 0) << r.err;
    // One failed report costs the process record as a whole, including the rows of kibo_burn whose
    // own report worked. The exit status stays 0 and the other three jobs still write their
    // records.
    EXPECT_TRUE(Has(r.err, "[HotFunCollector] Fail to generate process report!\n")) << r.err;
    const std::string json = RunDir() + "json/";
    EXPECT_TRUE(Files(json, "soc_hot_function_process_info_.*").empty());
    // The 1 before the time stamp does not follow the duration, which is 0 in this run.
    const auto core = Files(json, "soc_hot_function_core_info_core0_1_\\d{17}\\.data");
    const auto global = Files(json, "soc_hot_function_global_info_1_\\d{17}\\.data");
    const auto sets = Files(json, "soc_hot_function_function_set_info_1_\\d{17}\\.data");
    ASSERT_EQ(core.size(), 1U);
    ASSERT_EQ(global.size(), 1U);
    ASSERT_EQ(sets.size(), 1U);
    // The three rows that "top" lets through; the memset row is cut off. The swapper row shows
    // that the first percentage is taken, 12.05% and not 0.00%. The "(deleted)" row shows that a
    // shared object keeps its blank. That piece needs its own raw string delimiter, because the
    // text itself contains a parenthesis followed by a quote.
    const std::string rows =
        R"("content":[{"percentage":"41.20%","command":"kibo_burn","shared_object":"kibo_burn","symbol":"BurnMix"},)"
        R"({"percentage":"12.05%","command":"swapper","shared_object":"[kernel.kallsyms]","symbol":"cpu_startup_entry"},)"
        R"J({"percentage":"7.50%","command":"gnome-shell","shared_object":"memfd:wayland-shm (deleted)",)J"
        R"("symbol":"0x0a1b2c"}]})";
    // The name ends in 17 digits and ".data", so the stamp starts 17 + 5 = 22 characters before
    // the end. The record must carry the same stamp as its file name, and it is taken from there
    // because it changes with each run.
    const std::string coreStamp = core[0].substr(core[0].size() - 22, 17);
    EXPECT_EQ(ReadFile(json + core[0]), R"({"eventId":"222200006","happenTime":")" + coreStamp +
                                            R"(","objectId":"soc_hot_function_core_info",)" + rows + "\n");
    EXPECT_TRUE(Has(ReadFile(json + global[0]), rows));
    const std::string setStamp = sets[0].substr(sets[0].size() - 22, 17);
    // "kibo_burn" has 25 of 100. The two kworker samples add up to 10 + 5 = 15 under the command
    // they matched, not under the expression, and the total is 40. An expression that matches
    // nothing is still listed, under its own text and with 0.00%.
    EXPECT_EQ(
        ReadFile(json + sets[0]),
        R"({"eventId":"222200006","happenTime":")" + setStamp +
            R"(","objectId":"soc_hot_function_function_set_info","content":{"burn":{"SET_TOTAL":"40.00%",)"
            R"("kibo_burn":"25.00%","kworker/0:1":"15.00%"},"none":{"SET_TOTAL":"0.00%","absent":"0.00%"}}})"
            "\n");
}

// Ctrl-C while the core job records: that recording ends normally, the next job
// prints its stop line and nothing is reported.
TEST_F(Profiling, StopFlagBetweenHotFunctionJobs) {
    const std::string problem = tix::e2e::MachineWidePerfProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    const std::string path = root_ + "/opt/usr/kibo_demo/cfg.json";
    // The configuration names "global" first, yet the core job is the one that records first. The
    // test depends on that order, since the signal has to arrive during the core job with the
    // global job still to come.
    tix::e2e::WriteFile(path,
                        Modes(R"("HotFunCollector")", R"(, "HotFunCollector": {"job": ["global", "core"],
  "core": [0], "duration": 2, "top": 5, "json_output": true})"));
    tix::e2e::ProcessOptions o;
    o.argv = {tix::e2e::Bin("kibo"), path};
    o.env["TIX_SYSROOT"] = root_;
    // Kibo() returns only after the program has ended, so a test that sends a signal in the middle
    // has to start the process itself, with the same root override.
    std::unique_ptr<tix::e2e::Process> kibo = tix::e2e::Process::Start(o);
    ASSERT_TRUE(kibo != nullptr);
    // The command line is printed for the recording, so seeing it tells that the core job has been
    // reached. An earlier signal would test another path.
    ASSERT_TRUE(kibo->WaitForStdout("perf record -C 0", 60000)) << kibo->Stdout();
    kibo->Signal(SIGINT);
    ASSERT_NE(kibo->Wait(120000), tix::e2e::kTimedOut);
    kibo->Drain();
    // function_set appears in this text although the configuration does not ask for it, so the
    // message names the jobs that come later in kibo's order and not those that were configured.
    EXPECT_TRUE(Has(kibo->Stdout(),
                    "[HotFunCollector] Received stop signal, global job & following jobs "
                    "(global, function_set) not collected!\n"))
        << kibo->Stdout();
    EXPECT_TRUE(Has(kibo->Stderr(), "[HotFunCollector] Failed to collect hotFun!\n")) << kibo->Stderr();
    const std::string run = RunDir();
    // The script file shows that the interrupted job was carried through to its second step. The
    // job after it must not have started, and no JSON record may appear even though json_output is
    // on.
    EXPECT_EQ(Files(run + "raw_data/hotFun/", "hotfun_core_core0_\\d{17}\\.script").size(), 1U);
    EXPECT_TRUE(Files(run + "raw_data/hotFun/", "hotfun_global_.*").empty());
    EXPECT_TRUE(Files(run + "json/", "soc_hot_function_.*").empty());
    EXPECT_FALSE(Has(ReadFile(run + "env_info/time_cost.log"), "[HotFunCollector]"));
}

TEST_F(Profiling, NamesReachProgramsAsOneArgumentOrAreRefused) {
    const std::string problem = PerfProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    // Blanks, quotes and "$(...)" are only text: nobody runs them.
    RunResult r = Kibo(
        Modes(R"("CallGrindCollector")",
              R"J(, "CallGrindCollector": {"process": ["a b", "it's", "$(touch pwned)", "`touch pwned2`"],
  "duration": 0})J"));
    // Processes that are not found are skipped one by one and do not make the run fail, even when
    // none is left.
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"a b", "it's", "$(touch pwned)", "`touch pwned2`"}) {
        EXPECT_TRUE(
            Has(r.err, std::string("[CallGrindCollector] Target process:") + name + " does not exist!"))
            << name << "\n"
            << r.err;
    }
    // kibo's working directory is root_, so a shell that ran one of the names would have created
    // its file here.
    EXPECT_FALSE(fs::exists(root_ + "/pwned"));
    EXPECT_FALSE(fs::exists(root_ + "/pwned2"));
    EXPECT_TRUE(Has(ReadFile(RunDir() + "env_info/time_cost.log"), "[CallGrindCollector] cost time: "));

    // A name that two running programs carry resolves to no single pid.
    StartBurn();
    tix::e2e::ProcessOptions second;
    second.argv = {tix::e2e::Bin("kibo_burn")};
    std::unique_ptr<tix::e2e::Process> twin = tix::e2e::Process::Start(second);
    ASSERT_TRUE(twin != nullptr && twin->WaitForStdout("ready", 30000));
    // Two pids for one name are treated like none: the process is reported as missing and skipped,
    // and the run still ends with 0.
    RunResult both =
        Kibo(Modes(R"("CallGrindCollector")", R"(, "CallGrindCollector": {"process": ["kibo_burn"],
  "duration": 0})"));
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(
        Has(both.err, "[CallGrindCollector] Target process:kibo_burn does not exist! Skipping this process!"))
        << both.err;
    twin.reset();
    fs::remove_all(root_ + "/opt/usr/mnt");

    // A "/" or a leading "-" would leave the output tree or become an option.
    struct Case {
        const char* mission;
        const char* section;
    } cases[] = {
        {"CallGrindCollector", R"("CallGrindCollector": {"process": ["../../x"], "duration": 0})"},
        {"LibCollector", R"("LibCollector": {"process": ["-a"], "duration": 0})"},
        {"HotFunCollector",
         R"("HotFunCollector": {"job": ["process"], "process": ["x/y"], "duration": 0, "top": 1, "json_output": false})"},
    };
    for (const Case& c : cases) {
        RunResult bad = Kibo(Modes(std::string("\"") + c.mission + "\"", std::string(", ") + c.section));
        // Unlike a name that is merely not running, an illegal one makes the whole run fail.
        EXPECT_NE(bad.status, 0) << c.mission;
        EXPECT_TRUE(Has(bad.err, std::string("[") + c.mission + "] Illegal process name")) << bad.err;
    }
}

// Refused sections: the message of the first failed check, and kibo does not start.
TEST_F(KiboRun, OptionChecksRefuseBadSections) {
    // Replaces the machine's own processor list that the fixture put there. With processors 0 and
    // 1 the highest core number is 1 on any machine, which is what the message for "core": [2] has
    // to name.
    tix::e2e::WriteFile(root_ + "/proc/cpuinfo", "processor\t: 0\nmodel name\t: x\n\nprocessor\t: 1\n");
    // A hot function section that is complete except for the core list and the closing brace. With
    // everything else valid, the core value is the only thing left for the check to refuse.
    const std::string hot = R"("job": ["core"], "duration": 1, "top": 1, "json_output": false)";
    struct Case {
        const char* mission;
        std::string section;
        const char* message;
    } cases[] = {
        {"HotFunCollector", R"({"job": []})", "[HotFunCollector] Failed to check hotFun job list!\n"},
        {"HotFunCollector", R"({"job": ["cores"]})",
         "[HotFunCollector] Illegal job! Should be choosen from [global, core, function_set, process]!"},
        {"HotFunCollector", R"({"job": [1]})", "[HotFunCollector] Illegal job type! Should be string type!"},
        {"HotFunCollector", "{" + hot + R"(, "core": [2]})",
         "[HotFunCollector] Invalid HotFunCollector param value (core)! Max legual input on this device is: "
         "1\n"},
        {"HotFunCollector", "{" + hot + R"(, "core": [1.0]})", "Should be unsigned int type!"},
        {"HotFunCollector", R"({"job": ["global"], "duration": 2.5, "top": 1, "json_output": true})",
         "(duration)! Should be uint type!"},
        {"HotFunCollector",
         R"({"job": ["function_set"], "duration": 1, "top": 1, "json_output": true, "function_set": {"a": ["x"], "a": ["y"]}})",
         "Duplicate function set name! Should be unique!"},
        {"HotFunCollector",
         R"({"job": ["function_set"], "duration": 1, "top": 1, "json_output": true, "function_set": {"a": ["f(*"]}})",
         "[HotFunCollector] Illegal function pattern [f(*]"},
        {"HotFunCollector", R"({"job": ["process"], "duration": 1, "top": 1, "json_output": true})",
         "[HotFunCollector] HotFunCollector process param missing!"},
        {"CallGrindCollector", R"({"process": [], "duration": 1})",
         "[CallGrindCollector] CallGrindCollector process array is empty!"},
        {"CallGrindCollector", R"({"process": ["x"], "duration": 5.0})",
         "[CallGrindCollector] Invalid CallGrindCollector duration param type! Should be uint type!"},
        {"LibCollector", R"({"process": ["x"]})",
         "[LibCollector] LibCollector process or duration param missing! Both of process and duration param "
         "should be set in config!"},
        {"BenchCollector", R"({"job": ["pipe", "pipes"]})",
         "[BenchCollector] Illegal job! Should be choosen from [messaging, pipe, memset, memcpy, stat, vrs, "
         "venc, vdec]!"},
        {"BenchCollector", R"({"job": "pipe"})",
         "[BenchCollector] Invalid BenchCollector param type! Should be array type!"},
        {"CacheGrindCollector", R"({"process": ["x"], "duration": 1})",
         "[CacheGrindCollector] CacheGrindCollector or ProcessRunSetting param does not exist!"},
        {"MassifCollector", R"({"process": ["x"], "duration": -1}, "ProcessRunSetting": {})",
         "[MassifCollector] Invalid MassifCollector duration param type! Should be uint type!"},
    };
    for (const Case& c : cases) {
        // The section text is pasted in after the mission's key, so it may close its own object
        // and add a sibling. The massif case does this with an empty "ProcessRunSetting", which
        // lets the check get as far as the duration. The cachegrind case leaves it out and is
        // refused for that.
        RunResult r = Kibo(Modes(std::string("\"") + c.mission + "\"",
                                 std::string(", \"") + c.mission + "\": " + c.section));
        EXPECT_NE(r.status, 0) << c.section;
        EXPECT_TRUE(Has(r.err, c.message)) << c.section << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, std::string("Options check for collector mode ") + c.mission + " failed!"))
            << r.err;
    }
}

TEST_F(Profiling, LibraryProfileFailsWithoutCountersAndWorksWithAPerfThatHasThem) {
    if (tix::testsupport::kEmulated) {
        GTEST_SKIP() << tix::testsupport::kNotFoundByName << " (kibo_burn)";
    }
    const std::string problem = PerfProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    StartBurn();
    const std::string config =
        Modes(R"("LibCollector")", R"(, "LibCollector": {"process": ["kibo_burn"], "duration": 1})");
    // Where the machine does count cache misses the failure cannot be provoked, so this half is
    // left out and only the half with the stub runs.
    if (!CacheMissesCounted()) {
        RunResult r = Kibo(config);
        EXPECT_TRUE(Has(r.err, "[LibCollector] Fail to collect kibo_burn info!\n")) << r.err;
        EXPECT_TRUE(Has(r.err, "[LibCollector] Failed to collect lib!\n")) << r.err;
        EXPECT_FALSE(Has(ReadFile(RunDir() + "env_info/time_cost.log"), "[LibCollector]"));
        // Clears away the output of the first run, so that RunDir() below finds the second run's
        // directory as the only one.
        fs::remove_all(root_ + "/opt/usr/mnt");
    }
    // A perf that counts: it writes the recording named after -o and prints samples.
    const std::string stub = root_ + "/bin/perf";
    // Written only after the run above, because <root>/bin comes first on PATH and the stub would
    // have hidden the real perf there. It logs its arguments beside itself, creates the file named
    // after "-o" and prints one cache-misses sample, which is as much as the checks below look
    // for.
    tix::e2e::WriteFile(stub, R"(#!/bin/sh
echo "$@" >> "$(dirname "$0")/perf.args"
if [ "$1" = record ]; then
  while [ $# -gt 0 ]; do [ "$1" = -o ] && { echo recording > "$2"; }; shift; done
  exit 0
fi
if [ "$1" = script ]; then
  echo "kibo_burn 42 [000] 1.000000:       1000 cache-misses: "
  exit 0
fi
exit 1
)");
    chmod(stub.c_str(), 0755);
    RunResult r = Kibo(config);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dir = RunDir() + "raw_data/lib/";
    const std::string pid = BurnPid();
    EXPECT_EQ(Files(dir, "lib_process_kibo_burn_" + pid + "_\\d{17}\\.data").size(), 1U);
    const auto text = Files(dir, "lib_process_kibo_burn_" + pid + "_\\d{17}\\.txt");
    ASSERT_EQ(text.size(), 1U);
    EXPECT_TRUE(Has(ReadFile(dir + text[0]), "cache-misses"));
    const std::string args = ReadFile(root_ + "/bin/perf.args");
    // The arguments are checked in two pieces because the time stamp in the file name lies between
    // them. The stub's echo joins them with single blanks, and "sleep 1" again stands for the
    // duration.
    EXPECT_TRUE(Has(args, "record -g -e cpu-clock,cache-misses -p " + pid + " -o " + dir)) << args;
    EXPECT_TRUE(Has(args, ".data -- sleep 1")) << args;
    EXPECT_TRUE(Has(ReadFile(RunDir() + "env_info/time_cost.log"), "[LibCollector] cost time: "));
}

TEST_F(Profiling, BenchmarksAndCounterRecords) {
    const std::string problem = tix::e2e::MachineWidePerfProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    StartBurn();
    RunResult r = Kibo(Modes(R"("BenchCollector")",
                             R"(, "BenchCollector": {"job": ["vrs", "memcpy", "stat", "messaging", "memset"],
  "stat": {"nodes": ["global", "kibo_burn", "kibo_not_running"], "sleep": 1}})"));
    // The vrs job and one stat node fail on purpose. The run has to end with 0 all the same and go
    // on with the remaining jobs.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "[BenchCollector] Fail to collect vrs info!\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "[BenchCollector] Failed to collect kibo_not_running info!\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "[BenchCollector] Failed to find  process : kibo_not_running !\n")) << r.err;
    const std::string run = RunDir();
    const std::string raw = run + "raw_data/bench/";
    // bench_vrs is expected too: the log file exists although the job itself was reported as
    // failed.
    for (const char* log : {"bench_sched_messaging", "bench_mem_memset", "bench_mem_memcpy",
                            "bench_stat_global", "bench_stat_kibo_burn", "bench_vrs"}) {
        if (tix::testsupport::kEmulated && std::string(log) == "bench_stat_kibo_burn") {
            continue;
        }
        EXPECT_EQ(Files(raw, std::string(log) + "_\\d{17}\\.log").size(), 1U) << log;
    }
    const std::string json = run + "json/";
    const auto sched = Files(json, "soc_cpu_bench_info_\\d{17}\\.data");
    const auto mem = Files(json, "soc_mem_throughput_info_\\d{17}\\.data");
    const auto stat = Files(json, "soc_cpu_stat_info_\\d{17}\\.data");
    ASSERT_EQ(sched.size(), 1U);
    ASSERT_EQ(mem.size(), 1U);
    ASSERT_EQ(stat.size(), 1U);

    rapidjson::Document s = ParseRecord(json + sched[0]);
    EXPECT_STREQ(s["eventId"].GetString(), "222210140");
    const rapidjson::Value& messaging = s["content"][0]["Sched/messaging benchmark"][0];
    EXPECT_EQ(messaging.MemberCount(), 2U);
    EXPECT_TRUE(std::regex_match(messaging["Total time"].GetString(), std::regex("[0-9]+\\.[0-9]+")))
        << messaging["Total time"].GetString();

    rapidjson::Document m = ParseRecord(json + mem[0]);
    // memset comes before memcpy here although the configuration lists them the other way round,
    // so the order of the record does not follow the job list.
    ASSERT_EQ(m["content"].Size(), 2U);
    EXPECT_TRUE(m["content"][0].HasMember("mem/memset benchmark"));
    const std::string speed =
        m["content"][1]["mem/memcpy benchmark"][0]["memory copy speed(GB/sec)"].GetString();
    // Several memcpy functions run on x86_64: one speed per line.
    EXPECT_TRUE(std::regex_match(speed, std::regex("[0-9.]+(\n[0-9.]+)*"))) << speed;

    rapidjson::Document c = ParseRecord(json + stat[0]);
    EXPECT_STREQ(c["objectId"].GetString(), "soc_cpu_stat_info");
    EXPECT_TRUE(std::regex_match(c["happenTime"].GetString(), std::regex("\\d{17}")));
    // One entry for "global" and one for kibo_burn. The node that is not running leaves no entry,
    // and under the emulator kibo_burn is not found either.
    ASSERT_EQ(c["content"].Size(), tix::testsupport::kEmulated ? 1U : 2U);
    const rapidjson::Value& global = c["content"][0];
    // The global entry has no process behind it and carries "-1", where the entry of a process
    // carries its pid.
    EXPECT_STREQ(global["id"].GetString(), "-1");
    EXPECT_STREQ(global["nodeName"].GetString(), "global");
    EXPECT_EQ(global.MemberCount(), 25U);
    EXPECT_TRUE(std::regex_match(global["contextSwitches"].GetString(), std::regex("[0-9]+")));
    if (tix::testsupport::kEmulated) {
        GTEST_SKIP() << tix::testsupport::kNotFoundByName << " (kibo_burn): its counter record";
    }
    const rapidjson::Value& burn = c["content"][1];
    EXPECT_EQ(std::string(burn["id"].GetString()), BurnPid());
    EXPECT_STREQ(burn["nodeName"].GetString(), "kibo_burn");
    // Values are strings, so an event the machine cannot count appears as text in place of a
    // number.
    EXPECT_TRUE(std::regex_match(burn["pageFaults"].GetString(), std::regex("[0-9]+|not supported")));
}

// The stat job without its settings, or with a value of the wrong type, fails the option
// check (the run ends 255, nothing is collected); with no node nothing runs.
TEST_F(KiboRun, BenchStatWithoutNodes) {
    struct Bad {
        const char* section;
        const char* line;
    };
    // A sleep of 2.0 is refused like 2.5 although its value is whole: the way the number is
    // written decides, not what it amounts to. The second case also shows that a bad stat setting
    // stops the valid pipe job next to it.
    const Bad bad[] = {
        {R"(, "BenchCollector": {"job": ["stat"]})",
         "[BenchCollector] Failed to find stat parameter in benchCollector!\n"},
        {R"(, "BenchCollector": {"job": ["pipe", "stat"], "stat": {"nodes": ["global"], "sleep": 2.0}})",
         "[BenchCollector] Illegal sleep type! Should be integer type!\n"},
        {R"(, "BenchCollector": {"job": ["stat"], "stat": {"nodes": ["global"], "sleep": 2.5}})",
         "[BenchCollector] Illegal sleep type! Should be integer type!\n"},
        {R"(, "BenchCollector": {"job": ["stat"], "stat": {"nodes": ["global"], "sleep": -1}})",
         "[BenchCollector] Illegal sleep type! Should be integer type!\n"},
    };
    for (const Bad& b : bad) {
        RunResult r = Kibo(Modes(R"("BenchCollector")", b.section));
        EXPECT_EQ(r.status, 255) << b.section << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, b.line)) << r.err;
        EXPECT_TRUE(Has(r.err, "[KiboManager] Some illegal config settings found, failed to start !\n"))
            << r.err;
        EXPECT_FALSE(Has(r.out, "BenchCollector passed!")) << r.out;
        EXPECT_FALSE(fs::exists(RunDir() + "raw_data/bench")) << b.section;
        // Each round has to leave no output behind, or RunDir() would meet more than one run
        // directory in the next one.
        fs::remove_all(root_ + "/opt/usr/mnt");
    }

    RunResult r = Kibo(Modes(R"("BenchCollector")",
                             R"(, "BenchCollector": {"job": ["stat"], "stat": {"nodes": [], "sleep": 0}})"));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto records = Files(RunDir() + "json/", "soc_cpu_stat_info_\\d{17}\\.data");
    ASSERT_EQ(records.size(), 1U);
    // With no nodes the record is still written, with empty content. Its happenTime is empty as
    // well, although the file name carries a full time stamp.
    EXPECT_EQ(ReadFile(RunDir() + "json/" + records[0]),
              R"({"eventId":"222210160","happenTime":"","objectId":"soc_cpu_stat_info","content":[]})"
              "\n");
}

TEST_F(Profiling, CacheAndHeapProfilesOfAProgramThatNeverEnds) {
    if (tix::testsupport::kEmulated) {
        GTEST_SKIP() << "valgrind of the host has no tools for an emulated arm64 program";
    }
    const std::string problem = ValgrindProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    // A running instance is stopped first; the heap profile goes through the launcher.
    StartBurn();
    // The launcher notes its arguments and then replaces itself through exec. The process kibo
    // started thereby becomes valgrind under the same pid, so a signal sent to that pid reaches
    // valgrind and not a shell in between.
    tix::e2e::WriteFile(root_ + "/bin/permexec",
                        "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/permexec.args\"\nexec \"$@\"\n");
    chmod((root_ + "/bin/permexec").c_str(), 0755);
    // "no_such" has a path that looks like an option. It makes the cachegrind collector skip that
    // process while kibo_burn is still profiled.
    const std::string settings =
        R"(, "ProcessRunSetting": {"kibo_burn": {"bin_path": ")" + tix::e2e::Bin("kibo_burn") +
        R"(", "env_variables": {"A": "1"}, "permexec": false, "permexec_alloc_group": "g 1"},
 "no_such": {"bin_path": "-x", "env_variables": {}}})";
    // The interrupt after the duration ends valgrind; one that comes while
    // valgrind still starts (seconds on a loaded machine) ends it before the
    // program runs, and no profile is written: the duration leaves it time.
    RunResult r =
        Kibo(Modes(R"("CacheGrindCollector", "MassifCollector")",
                   R"(, "CacheGrindCollector": {"process": ["kibo_burn", "no_such"], "duration": 10},
 "MassifCollector": {"process": ["kibo_burn"], "duration": 10})" +
                       settings));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "[CacheGrindCollector] Skipping this process!\n")) << r.err;
    const std::string run = RunDir();
    const auto cache = Files(run + "raw_data/cachegrind/", "cachegrind_kibo_burn_\\d{17}\\.log");
    ASSERT_EQ(cache.size(), 1U) << r.err;
    // An empty or broken output file would pass the count above, so a line that a finished profile
    // contains is looked for, here and in the heap profile below.
    EXPECT_TRUE(Has(ReadFile(run + "raw_data/cachegrind/" + cache[0]), "events:"));
    const auto heap = Files(run + "raw_data/massif/", "massif_kibo_burn_\\d{17}\\.log");
    ASSERT_EQ(heap.size(), 1U) << r.err;
    EXPECT_TRUE(Has(ReadFile(run + "raw_data/massif/" + heap[0]), "snapshot="));
    const std::string cost = ReadFile(run + "env_info/time_cost.log");
    EXPECT_TRUE(Has(cost, "[CacheGrindCollector] cost time: "));
    EXPECT_TRUE(Has(cost, "[MassifCollector] cost time: "));
    EXPECT_FALSE(Has(r.err, "Failed to generate raw_data file")) << r.err;
    ASSERT_TRUE(burn_ != nullptr);
    // Proves that kibo itself ended the instance that was already running, since the test has sent
    // no signal. A program that died by a signal gives that signal's number negated.
    EXPECT_EQ(burn_->Wait(10000), -SIGKILL);
    // The process has been waited for, so burn_ is emptied to keep TearDown() from signalling and
    // waiting for it again.
    burn_.reset();
    const std::string args = ReadFile(root_ + "/bin/permexec.args");
    EXPECT_TRUE(Has(args, "valgrind --tool=cachegrind --keep-debuginfo=yes --cachegrind-out-file=" + run))
        << args;
    // The newline pins the group option to the end of the logged command line, behind the
    // program's path, so it is handed to the program and not to valgrind.
    EXPECT_TRUE(Has(args, tix::e2e::Bin("kibo_burn") + " --allocGroup=g 1\n")) << args;
}

}  // namespace
}  // namespace kibo_profiling
