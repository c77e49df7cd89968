/*
 * Turns perf sched listings, already split into rows or still as lines, into numbers, orders, task
 * names and excerpts. Sorting and pairwise comparison share one rule, so that rows without a
 * usable number end up last in both directions. The task name helpers cut a column into name and
 * thread id, and the matchers use such pieces to find the lines of one task again. The excerpt
 * filter takes a script line by line and holds back a bounded number of earlier lines, so a long
 * trace need not be kept in memory.
 */
#include "kibo/analyzers/sched_rows.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "kibo/utils/utils.h"

namespace kibo {
namespace sched_rows {

// Takes the number at the start and ignores what follows, so "12.5ms" gives 12.5. Text without a
// number and values out of range make stod throw and give false. NaN is refused because it
// compares false with everything and would break the order that sorting needs.
bool ParseNumber(const std::string& text, double& value) {
    try {
        value = std::stod(text);
    } catch (const std::exception&) {
        return false;
    }
    return !std::isnan(value);
}

bool ParseFirstWord(const std::string& text, double& value) {
    std::vector<std::string> words;
    Utils::Split(text, " ", words);
    return !words.empty() && ParseNumber(words.front(), value);
}

namespace {

// A usable key goes before an unusable one whatever the direction. Two unusable keys are equal,
// which keeps this a valid order for std::stable_sort.
bool KeyOrder(bool goodA, double a, bool goodB, double b, bool descending) {
    if (goodA != goodB) {
        return goodA;
    }
    if (!goodA) {
        return false;
    }
    return descending ? a > b : a < b;
}

}  // namespace

bool KeyedBefore(const std::function<bool(const Row&, double&)>& key, const Row& a, const Row& b,
                 bool descending) {
    double ka = 0.0;
    double kb = 0.0;
    const bool goodA = key(a, ka);
    const bool goodB = key(b, kb);
    return KeyOrder(goodA, ka, goodB, kb, descending);
}

// Reads each key once, before sorting, so onBad is called once per bad row and not once per
// comparison. Descending keys 1, none, 3 come out as 3, 1, none, and equal keys keep their order.
void SortByKey(Rows& rows, const std::function<bool(const Row&, double&)>& key, bool descending,
               const std::function<void(const Row&)>& onBad) {
    struct Entry {
        std::size_t index;
        double key;
        bool good;
    };
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double k = 0.0;
        const bool good = key(rows[i], k);
        entries.push_back(Entry{i, k, good});
        if (!good) {
            onBad(rows[i]);
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [descending](const Entry& a, const Entry& b) {
        return KeyOrder(a.good, a.key, b.good, b.key, descending);
    });
    Rows sorted;
    sorted.reserve(rows.size());
    for (const Entry& e : entries) {
        // Each index occurs once in entries, so no row is moved from twice.
        sorted.push_back(std::move(rows[e.index]));
    }
    rows = std::move(sorted);
}

// "worker[42/40]" gives the name "worker" and the tid "42". The last bracket is used, so a name
// may hold one itself. Without a bracket both results are the whole token, which IsThreadRow takes
// as its sign for a task without a thread id.
void TimehistTaskName(const std::string& token, std::string& name, std::string& tid) {
    const std::size_t open = token.rfind('[');
    if (open == std::string::npos) {
        name = token;
        tid = token;
        return;
    }
    name = token.substr(0, open);
    const std::size_t close = token.rfind(']');
    const std::size_t end = (close == std::string::npos || close < open) ? token.size() : close;
    tid = token.substr(open + 1, end - open - 1);
    if (tid.find('/') != std::string::npos) {
        std::vector<std::string> pieces;
        Utils::Split(tid, "/", pieces);
        tid = pieces.empty() ? std::string() : pieces.front();
    }
}

// Splits at the last colon, because names can contain one: "kworker/0:1:42" gives "kworker/0:1"
// and "42".
void LatencyTaskName(const std::string& task, std::string& name, std::string& tid) {
    const std::size_t colon = task.rfind(':');
    if (colon == std::string::npos) {
        name = task;
        tid = task;
        return;
    }
    name = task.substr(0, colon);
    tid = task.substr(colon + 1);
}

namespace {

std::size_t SkipSpaces(const std::string& line, std::size_t pos) {
    while (pos < line.size() && line[pos] == ' ') {
        ++pos;
    }
    return pos;
}

std::size_t SkipWord(const std::string& line, std::size_t pos) {
    while (pos < line.size() && line[pos] != ' ') {
        ++pos;
    }
    return pos;
}

}  // namespace

bool IsThreadRow(const std::string& line, const std::string& name, const std::string& tid) {
    // Time and CPU never hold a blank; the task column follows them.
    std::size_t pos = SkipSpaces(line, 0);
    pos = SkipSpaces(line, SkipWord(line, pos));
    pos = SkipSpaces(line, SkipWord(line, pos));
    if (name == tid && name.find('[') == std::string::npos) {
        // A task printed without a thread id (perf knows no process id for it).
        return line.compare(pos, name.size(), name) == 0 &&
               (pos + name.size() == line.size() || line[pos + name.size()] == ' ');
    }
    const std::string head = name + "[" + tid;
    if (line.compare(pos, head.size(), head) != 0) {
        return false;
    }
    // The character after the id must close it; otherwise tid 4 would also match "worker[42]".
    const std::size_t next = pos + head.size();
    return next < line.size() && (line[next] == ']' || line[next] == '/');
}

// A task with "(" in it, such as "w:(3)", is compared by name alone and matches the line of
// "w:42". Other tasks must equal the trimmed first column.
bool IsTaskLatencyLine(const std::string& line, const std::string& task) {
    std::string piece = line.substr(0, line.find('|'));
    Utils::Trim(piece);
    if (task.find('(') == std::string::npos) {
        return piece == task;
    }
    if (piece.find(':') == std::string::npos) {
        return false;
    }
    std::string wanted;
    std::string unused;
    LatencyTaskName(task, wanted, unused);
    std::string name;
    LatencyTaskName(piece, name, unused);
    return name == wanted;
}

// Matches as grep does with a time as its pattern: a dot stands for one character of any kind. The
// size test keeps the subtraction for last from wrapping around.
bool ContainsTimePattern(const std::string& line, const std::string& pattern) {
    if (pattern.empty()) {
        return true;
    }
    if (line.size() < pattern.size()) {
        return false;
    }
    const std::size_t dot = pattern.find('.');
    // Look for the text before the first dot, then check the rest in place.
    const std::string head = pattern.substr(0, dot);
    const std::size_t last = line.size() - pattern.size();
    std::size_t start = 0;
    while (start <= last) {
        std::size_t at = head.empty() ? start : line.find(head, start);
        if (at == std::string::npos || at > last) {
            return false;
        }
        bool match = true;
        for (std::size_t i = head.size(); i < pattern.size(); ++i) {
            if (pattern[i] != '.' && pattern[i] != line[at + i]) {
                match = false;
                break;
            }
        }
        if (match) {
            return true;
        }
        // Moves on by one character and not by the length of head. For "12.5" in "12:4 12.5" the
        // try at 0 fails on the 4, and the one at 5 matches.
        start = at + 1;
    }
    return false;
}

// Gives what grep -B followed by a grep for the CPU would. Lines wait in pending_ until one with
// the time arrives, and are then written in their order; clearing the queue keeps a line from
// being written twice.
void ScriptExcerptFilter::AddLine(std::string line) {
    // Lines holding the CPU text among the last 200 lines that did not hold the time.
    const std::size_t index = index_++;
    const bool hasCpu = line.find(cpu_) != std::string::npos;
    if (ContainsTimePattern(line, time_)) {
        for (auto& entry : pending_) {
            out_ += entry.second;
            out_ += '\n';
            ++count_;
        }
        pending_.clear();
        if (hasCpu) {
            out_ += line;
            out_ += '\n';
            ++count_;
        }
        return;
    }
    // Drops lines that are too far back for even the next line to reach. This goes by distance in
    // the script and not by queue length, since lines without the CPU text also count.
    while (!pending_.empty() && index - pending_.front().first >= kExcerptContextLines) {
        pending_.pop_front();
    }
    if (hasCpu) {
        pending_.emplace_back(index, std::move(line));
    }
}

std::size_t ScriptExcerpt(std::istream& in, const std::string& time, const std::string& cpu,
                          std::string& out) {
    ScriptExcerptFilter filter(time, cpu, out);
    for (std::string line; std::getline(in, line);) {
        filter.AddLine(std::move(line));
    }
    return filter.Count();
}

}  // namespace sched_rows
}  // namespace kibo
