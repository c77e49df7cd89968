#ifndef KIBO_COLLECTORS_PROFILING_TEXT_H
#define KIBO_COLLECTORS_PROFILING_TEXT_H

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/utils/perf_table.h"

namespace kibo {
namespace profiling {

// ---- Process names from the configuration ----

// A process name that may become part of a file name and a program argument: not
// empty, no "/", no leading "-", no control character. Prints why not, with the tag,
// and the line of the setting named path.
bool CheckProcessName(const std::string& name, const std::string& tag, const std::string& path);

// ---- perf report ----

// One row of a "perf report" table: the first percentage, the command, the shared
// object and the symbol ("[k]"/"[.]" dropped).
struct ReportRow {
    std::string percentage;
    std::string command;
    std::string sharedObject;
    std::string symbol;
};

// Reads the rows of a report file, at most maxRows. Each row is cut by the columns of
// its table's title line (perf_table): percentages, the command and the shared object
// (blanks allowed in both) and the symbol. Lines that do not have that shape, and
// lines before any title line, are left out. False when the file cannot be opened.
bool ReadReportRows(const std::string& path, std::uint32_t maxRows, std::vector<ReportRow>& rows);
// The same for one line of a table with these columns (a "Command" column among them);
// false when it is not a row of it.
bool ParseReportRow(const std::string& line, const perf_table::Columns& columns, ReportRow& row);

// ---- perf script samples ----

// Adds up sample periods per name for the function sets. Exact names count the
// samples whose command (the first field of the sample line) equals them; a sample
// whose command matches one of the patterns (first that matches, searched anywhere)
// gets an entry of its own (commands longer than 4096 characters only count by exact
// name). Every sample adds its period to the total. The event
// name is not fixed: "cycles:", "cpu-clock:" and others are all samples.
class SampleCounter {
  public:
    SampleCounter(std::map<std::string, std::int64_t>& counts, const std::vector<std::regex>& patterns)
        : counts_(counts), patterns_(patterns) {}
    // One line of the script; call-chain lines (first character blank, tab or
    // carriage return) are skipped before anything else is looked at.
    void AddLine(const std::string& line);
    // Reads the script file line by line. False when it cannot be opened.
    bool AddFile(const std::string& path);
    std::int64_t Total() const { return total_; }

  private:
    std::map<std::string, std::int64_t>& counts_;
    const std::vector<std::regex>& patterns_;
    std::map<std::string, bool> unmatched_;  // names no pattern matched (searched once)
    std::int64_t total_{0};
};

// Period and command of one sample header line of "perf script": the command is the
// text up to the first blank, the period the number written before the event name
// ("<digits> <event>:"). False for a line without such a number.
bool ParseSampleLine(const std::string& line, std::string& command, std::uint64_t& period);

// count / total * 100 with two decimals and "%"; "0.00%" when the total is 0.
std::string PercentText(double count, double total);

// ---- perf stat and perf bench logs ----

// What `grep <pattern> | awk '{print $N}'` gives for the text: field N (1-based) of
// every line containing the pattern, joined by line feeds.
std::string GrepField(const std::string& text, const std::string& pattern, int field);
// "Performance counter stats" appears in the log.
bool HasCounterTable(const std::string& text);
// The counter of the event: the first column (thousands separators removed) of the
// one line holding the pattern, when it is digits only; "not supported" otherwise.
std::string CounterValue(const std::string& text, const std::string& pattern);
// The "branches" counter: only the line whose event column is exactly "branches",
// so the "of all branches" note of the branch-misses line is not taken.
std::string BranchesValue(const std::string& text);
// The pid list of a per-process header "... process id '120,121':" ("" when absent).
std::string StatPidText(const std::string& text);

}  // namespace profiling
}  // namespace kibo

#endif
