/*
 * Extracts figures from the text that perf prints and checks process names before they are used.
 * Report tables are read row by row under the columns of their latest title line. Script output
 * goes through SampleCounter, which sums sample periods per command and over all samples, so that
 * PercentText can express one as a share of the other. The counter functions pick single fields
 * out of perf stat's output and fall back to "not supported" when there is no single clear number.
 */
#include "kibo/collectors/profiling_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kibo/utils/param_check.h"

namespace kibo {
namespace profiling {

// Reports the first rule that is broken. The empty case has to be tested before name[0] is looked
// at.
bool CheckProcessName(const std::string& name, const std::string& tag, const std::string& path) {
    const char* why = nullptr;
    if (name.empty()) {
        why = "is empty";
    } else if (name.find('/') != std::string::npos) {
        why = "holds \"/\"";
    } else if (name[0] == '-') {
        why = "starts with \"-\"";
    } else {
        for (char c : name) {
            // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where
            // char is signed and being taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                why = "holds a control character";
                break;
            }
        }
    }
    if (why == nullptr) {
        return true;
    }
    std::cerr << "[" << tag << "] Illegal process name [" << name << "]: it " << why << "!" << std::endl;
    // Refers to the characters of name without copying them, so it must not outlive name.
    const rapidjson::Value shown(rapidjson::StringRef(name.data(), name.size()));
    TellParam("[" + tag + "] ", path,
              "a process name: not empty, no \"/\", no leading \"-\", no control character", &shown);
    return false;
}

namespace {

// Task names perf prints are at most 16 characters; std::regex recurses once per
// character that a ".*" takes, so longer commands are not searched by the patterns.
constexpr std::size_t kMaxPatternCommand = 4096;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A percentage token as perf report writes it: digits, an optional fraction, "%".
bool IsPercent(const std::string& token) {
    // Rules out a bare "%" and keeps back() away from an empty string.
    if (token.size() < 2 || token.back() != '%') {
        return false;
    }
    bool digit = false;
    bool dot = false;
    for (std::size_t i = 0; i + 1 < token.size(); ++i) {
        if (IsDigit(token[i])) {
            digit = true;
        } else if (token[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    // At least one digit is required: "12.34%" and ".5%" pass, while ".%" does not, and "1.2.3%"
    // already failed at its second dot.
    return digit;
}

}  // namespace

// Accepts a line only if each number cell is a percentage, which turns away other text that
// happens to fit the columns. row is written after the last check, so a false leaves it unchanged.
bool ParseReportRow(const std::string& line, const perf_table::Columns& columns, ReportRow& row) {
    perf_table::Row cells;
    if (columns.command == std::string::npos || !perf_table::CutRow(line, columns, cells)) {
        return false;
    }
    for (const std::string& number : cells.numbers) {
        if (!IsPercent(number)) {
            return false;
        }
    }
    row.percentage = cells.numbers.front();
    row.command = std::move(cells.command);
    row.sharedObject = std::move(cells.sharedObject);
    row.symbol = std::move(cells.symbol);
    return true;
}

// Returns false only when the file cannot be opened; a readable file without rows gives true and
// an empty list. Lines that do not parse are skipped and do not count towards maxRows.
bool ReadReportRows(const std::string& path, std::uint32_t maxRows, std::vector<ReportRow>& rows) {
    rows.clear();
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    // Each table (one per event) is cut by the columns of its own title line.
    perf_table::Columns columns;
    bool titled = false;
    std::string line;
    while (rows.size() < maxRows && std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') {
            // ReadTitleLine must stand on the left of the "or": the other way round it would no
            // longer be called once a title was found, and later tables would be cut by the first
            // table's columns.
            titled = perf_table::ReadTitleLine(line, columns) || titled;
            continue;
        }
        ReportRow row;
        if (titled && ParseReportRow(line, columns, row)) {
            rows.push_back(std::move(row));
        }
    }
    return true;
}

// Tries each run of digits until one fits. In "app 120/121 [003] 45.678901: 250000 cycles:ppp:"
// the runs 120, 121, 003, 45 and 678901 are not followed by a blank, so the period is 250000 and
// the command "app". Both outputs stay untouched on false.
bool ParseSampleLine(const std::string& line, std::string& command, std::uint64_t& period) {
    // "<comm> <pid>[/<tid>] [<cpu>] <time>: <period> <event>: ..." : the period is a
    // run of digits, then blanks, then an event name that starts with a letter and
    // ends with ":" (modifiers such as ":ppp" or ":u" included).
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!IsDigit(line[i]) || (i > 0 && IsDigit(line[i - 1]))) {
            continue;
        }
        std::size_t j = i;
        while (j < n && IsDigit(line[j])) {
            ++j;
        }
        std::size_t k = j;
        while (k < n && (line[k] == ' ' || line[k] == '\t')) {
            ++k;
        }
        if (k == j || k >= n || !std::isalpha(static_cast<unsigned char>(line[k]))) {
            // Together with the loop's increment this resumes right after the run of digits.
            i = j - 1;
            continue;
        }
        std::size_t e = k;
        while (e < n &&
               (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '-' || line[e] == '_' ||
                line[e] == '.' || line[e] == '/' || line[e] == '=' || line[e] == ',')) {
            ++e;
        }
        // The scan stops at the first character outside an event name, which has to be the colon.
        // For "cycles:ppp:" that is the one before the modifier.
        if (e >= n || line[e] != ':') {
            i = j - 1;
            continue;
        }
        // A period wider than 64 bits saturates instead of wrapping.
        std::uint64_t value = 0;
        for (std::size_t d = i; d < j; ++d) {
            const std::uint64_t digit = static_cast<std::uint64_t>(line[d] - '0');
            // The test is made before multiplying, since the product itself could wrap. At
            // 1844674407370955161 a next digit 5 still fits and gives exactly UINT64_MAX, while a
            // 6 saturates. Once saturated, the value stays there for the remaining digits.
            value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        }
        period = value;
        // The command ends at the first space, so a task name that contains spaces is counted
        // under its first word.
        const std::size_t blank = line.find(' ');
        command = blank == std::string::npos ? line : line.substr(0, blank);
        return true;
    }
    return false;
}

// Adds one line of perf script output. Indented lines are the call stack below a sample and are
// skipped, so that an address or symbol is not parsed as a sample.
void SampleCounter::AddLine(const std::string& line) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '\r')) {
        return;
    }
    std::string command;
    std::uint64_t period = 0;
    if (!ParseSampleLine(line, command, period)) {
        return;
    }
    // The sums are signed, so a larger period is cut to INT64_MAX here. This also keeps p from
    // being negative, which the overflow test in Add depends on.
    const std::int64_t p =
        period > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(period);
    auto Add = [](std::int64_t& sum, std::int64_t v) { sum = sum > INT64_MAX - v ? INT64_MAX : sum + v; };
    // Done before the command is looked up, so the total covers samples of commands that are not
    // counted and shares refer to the whole recording.
    Add(total_, p);
    auto it = counts_.find(command);
    if (it != counts_.end()) {
        Add(it->second, p);
        return;
    }
    // Without patterns only commands already in counts_ are counted. unmatched_ remembers names
    // that no pattern took, which spares running the regular expressions again for each further
    // sample.
    if (patterns_.empty() || command.size() > kMaxPatternCommand || unmatched_.count(command) != 0) {
        return;
    }
    for (const std::regex& pattern : patterns_) {
        if (std::regex_search(command, pattern)) {
            // The command gets an entry under its own name, not the pattern's, so its later
            // samples are found by the direct lookup above.
            counts_[command] = p;
            return;
        }
    }
    unmatched_[command] = true;
}

bool SampleCounter::AddFile(const std::string& path) {
    std::ifstream in;
    std::vector<char> buffer(1 << 20);
    // The 1 MiB buffer has to be set before the file is opened, because libstdc++ ignores it
    // afterwards.
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        AddLine(line);
    }
    return true;
}

// A total of 0 gives "0.00%" instead of a division by zero; 1 of 3 gives "33.33%".
std::string PercentText(double count, double total) {
    const double share = total == 0.0 ? 0.0 : count / total * 100.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f%%", share);
    return buf;
}

// Works like grep piped into awk, with fields counted from 1. The text "1,234 cycles" with pattern
// "cycles" and field 1 gives "1,234". The pattern is a plain substring, and a matching line with
// too few fields adds an empty line.
std::string GrepField(const std::string& text, const std::string& pattern, int field) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (line.find(pattern) == std::string::npos) {
            continue;
        }
        // awk's default field splitting: runs of blanks and tabs.
        std::string value;
        int index = 0;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
                ++i;
            }
            if (i >= line.size()) {
                break;
            }
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                ++i;
            }
            if (++index == field) {
                value = line.substr(start, i - start);
                break;
            }
        }
        // A flag is used because out may still be empty after a first match whose field was
        // missing.
        if (!first) {
            out.push_back('\n');
        }
        out += value;
        first = false;
    }
    return out;
}

bool HasCounterTable(const std::string& text) {
    return text.find("Performance counter stats") != std::string::npos;
}

namespace {

// Removes the thousands separators, so "1,234,567" becomes "1234567". Anything else than digits,
// an empty value included, becomes "not supported".
std::string DigitsOrNotSupported(std::string value) {
    std::string plain;
    for (char c : value) {
        if (c != ',') {
            plain.push_back(c);
        }
    }
    if (!plain.empty() && plain.find_first_not_of("0123456789") == std::string::npos) {
        return plain;
    }
    return "not supported";
}

}  // namespace

// When several lines match, the joined values contain a line break, which is not a digit, so the
// answer is "not supported" and not a guess between them.
std::string CounterValue(const std::string& text, const std::string& pattern) {
    return DigitsOrNotSupported(GrepField(text, pattern, 1));
}

// Compares the second field as a whole word, because a substring search would also hit the "of all
// branches" note that perf prints beside the branch misses.
std::string BranchesValue(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::string found;
    int matches = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string count;
        std::string event;
        if ((fields >> count >> event) && event == "branches") {
            found = count;
            ++matches;
        } else if (count == "<not" && (fields >> event) && event == "counted>" && (fields >> event) &&
                   event == "branches") {
            found = "<not";
            ++matches;
        }
    }
    // Two or more matching lines are ambiguous and treated like none.
    return matches == 1 ? DigitsOrNotSupported(found) : "not supported";
}

// In "Performance counter stats for process id '120,121':" the ids are the seventh field. More
// than one such line gives an empty result, and the size test keeps the subtraction below from
// wrapping around.
std::string StatPidText(const std::string& text) {
    std::string field = GrepField(text, "process id", 7);
    if (field.find('\n') != std::string::npos || field.size() < 3) {
        return "";
    }
    // "'120,121':" without its quotes and colon.
    return field.substr(1, field.size() - 3);
}

}  // namespace profiling
}  // namespace kibo
