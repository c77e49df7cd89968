#include <cstring>
#include <string_view>
#include <vector>

#include "kibo/analyzers/cpu_analyzer.h"
#include "kibo/utils/process_line.h"

namespace kibo {

const std::map<std::string, std::regex>& CpuRegexMap() {
    static const std::map<std::string, std::regex> table{
        {"regexpTimeStamp", std::regex(R"(\d{17})")},
        {"regexpTop",
         std::regex(
             R"(^top\s+-\s+(\d+:\d+:\d+)\s+up.*?load average:\s*(\d+\.?\d+),\s*(\d+\.?\d+),\s*(\d+\.?\d+))")},
        {"regexpTasks", std::regex(R"(^Tasks:\s*(\d+)\s*total.*)")},
        {"regexpCpu",
         std::regex(
             R"(Cpu\(s\):\s*(\d+\.?\d+)\s*us,\s*(\d+\.?\d+)\s*sy,\s*(\d+\.?\d+)\s*ni,\s*(\d+\.?\d+)\s*id,)"
             R"(\s*(\d+\.?\d+)\s*wa,\s*(\d+\.?\d+)\s*hi,\s*(\d+\.?\d+)\s*si,\s*(\d+\.?\d+)\s*st)")},
        {"regexpProcInfo", std::regex(R"(\s*(\d+).*[A-Z]\s*(\d+\.?\d+)\s+.*\s+(\S+))")},
        {"regexpCoresCpu",
         std::regex(
             R"((Cpu\d+)\s+:\s*(\d+\.?\d+)\s*us,\s*(\d+\.?\d+)\s*sy,\s*(\d+\.?\d+)\s*ni,\s*(\d+\.?\d+)\s*id,)"
             R"(\s*(\d+\.?\d+)\s*wa,\s*(\d+\.?\d+)\s*hi,\s*(\d+\.?\d+)\s*si,\s*(\d+\.?\d+)\s*st)")},
    };
    return table;
}

namespace {

// The character classes of std::regex in the "C" locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits, with one "." among them when `fraction` allows it.
bool IsDecimal(std::string_view text, bool fraction) {
    bool digit = false;
    bool dot = false;
    for (char c : text) {
        if (IsDigit(c)) {
            digit = true;
        } else if (c == '.' && fraction && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digit;
}

}  // namespace

// Why this equals regex_search of "\s*(\d+).*[A-Z]\s*(\d+\.?\d+)\s+.*\s+(\S+)":
// - group 1 is the first digit run of the line, whole: a shorter run or a later
//   start only hands more text to the ".*" that follows, which already takes any;
// - the greedy ".*" before [A-Z] makes the last capital letter from which the rest
//   matches win, so the capitals are tried from the right;
// - after "\s*" the number is "D1.D2" or (two digits at least) "D1", and it must be
//   followed by a blank, since no other split ends before a blank;
// - "\s+.*\s+(\S+)" then needs a blank followed by a non-blank at least one place
//   after the number's end; the greedy ".*" takes the last such blank, so group 3
//   is the last word of the line.
bool MatchProcInfo(const std::string& line, std::string& pid, std::string& cpu, std::string& command) {
    if (line.find_first_of("\n\r") != std::string::npos) {
        if (line.size() > kMaxTerminatedLineLength) {
            return false;
        }
        std::smatch m;
        if (!std::regex_search(line, m, CpuRegexMap().at("regexpProcInfo"))) {
            return false;
        }
        pid = m[1].str();
        cpu = m[2].str();
        command = m[3].str();
        return true;
    }
    const std::size_t n = line.size();
    std::size_t d = 0;
    while (d < n && !IsDigit(line[d])) {
        ++d;
    }
    if (d == n) {
        return false;
    }
    std::size_t q = d;
    while (q < n && IsDigit(line[q])) {
        ++q;
    }
    // The last blank that a non-blank follows.
    std::size_t lastBlank = std::string::npos;
    for (std::size_t w = n; w-- > 1;) {
        if (!IsSpace(line[w]) && IsSpace(line[w - 1])) {
            lastBlank = w - 1;
            break;
        }
    }
    if (lastBlank == std::string::npos) {
        return false;
    }
    for (std::size_t capital = n; capital-- > q;) {
        const char c = line[capital];
        if (c < 'A' || c > 'Z') {
            continue;
        }
        std::size_t a = capital + 1;
        while (a < n && IsSpace(line[a])) {
            ++a;
        }
        std::size_t e = a;
        while (e < n && IsDigit(line[e])) {
            ++e;
        }
        const std::size_t firstRun = e - a;
        if (firstRun == 0) {
            continue;
        }
        if (e < n && line[e] == '.') {
            std::size_t f = e + 1;
            while (f < n && IsDigit(line[f])) {
                ++f;
            }
            if (f == e + 1) {
                continue;  // "D1." with no digit after the dot
            }
            e = f;
        } else if (firstRun < 2) {
            continue;
        }
        if (e >= n || !IsSpace(line[e]) || lastBlank < e + 1) {
            continue;
        }
        std::size_t wordEnd = lastBlank + 1;
        while (wordEnd < n && !IsSpace(line[wordEnd])) {
            ++wordEnd;
        }
        pid.assign(line, d, q - d);
        cpu.assign(line, a, e - a);
        command.assign(line, lastBlank + 1, wordEnd - lastBlank - 1);
        return true;
    }
    return false;
}

bool ReadProcessRow(const std::string& line, std::string& pid, std::string& cpu, std::string& command) {
    if (!MatchProcInfo(line, pid, cpu, command)) {
        return false;
    }
    std::vector<std::string_view> columns;
    columns.reserve(process_line::kTopColumns);
    std::string_view rest;
    if (!process_line::Cut(line, process_line::kTopColumns, columns, rest)) {
        return true;
    }
    if (IsDecimal(columns[0], false) && IsDecimal(columns[8], true)) {
        pid.assign(columns[0]);
        cpu.assign(columns[8]);
        command.assign(rest);
    }
    return true;
}

void CpuAnalyzer::AddEventHead(rapidjson::Value& object,
                               rapidjson::Document::AllocatorType& allocator) const {
    object.AddMember("objectId", "soc_cpu_ana_global", allocator);
    object.AddMember("eventId", "222210010", allocator);
    object.AddMember("happenTime",
                     rapidjson::Value(globalTimeStamp_.data(),
                                      static_cast<rapidjson::SizeType>(globalTimeStamp_.size()), allocator),
                     allocator);
}

void CpuAnalyzer::WriteFieldValues(std::ostream& out, const std::vector<std::string>& pids,
                                   const std::string& stamp) const {
    static const std::map<std::string, double> kNone;
    auto snapshot = global_.snapshotUsage.find(stamp);
    const std::map<std::string, double>& usage =
        snapshot == global_.snapshotUsage.end() ? kNone : snapshot->second;
    for (const std::string& pid : pids) {
        auto it = usage.find(pid);
        if (it != usage.end()) {
            out << it->second;
        } else {
            out << " ";
        }
        out << ",";
    }
}

}  // namespace kibo
