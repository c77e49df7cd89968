#ifndef KIBO_ANALYZERS_SCHED_ROWS_H
#define KIBO_ANALYZERS_SCHED_ROWS_H

#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace kibo {
namespace sched_rows {

// One line of a `perf sched` listing cut into text fields.
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Lines of context that an excerpt keeps before a line holding the time.
constexpr std::size_t kExcerptContextLines = 200;

// A number as std::stod reads it (leading blanks skipped, trailing text ignored);
// false for no number, a value out of range or NaN.
bool ParseNumber(const std::string& text, double& value);

// The first blank-separated word of the text as a number.
bool ParseFirstWord(const std::string& text, double& value);

// Sorts by a key parsed once per row: rows whose key parses come first, by key
// (ascending or descending), equal keys in their listing order; then the rows
// whose key does not parse, in their listing order. onBad is called once per such row.
void SortByKey(Rows& rows, const std::function<bool(const Row&, double&)>& key, bool descending,
               const std::function<void(const Row&)>& onBad);

// The order of SortByKey for two rows: true when a comes strictly before b.
bool KeyedBefore(const std::function<bool(const Row&, double&)>& key, const Row& a, const Row& b,
                 bool descending);

// Name and thread id of a timehist task token: gcc[319] gives gcc and 319, the
// thread java[4120/4100] gives java and 4120; a token without "[" is both.
void TimehistTaskName(const std::string& token, std::string& name, std::string& tid);

// Name and thread id of a latency task text, split at its last ":".
void LatencyTaskName(const std::string& task, std::string& name, std::string& tid);

// True when the timehist line is a row of the thread: its task column is exactly
// name[tid] or name[tid/pid]; for a task without a thread id (name and tid the same
// text, as a token without "[" gives them) exactly that text.
bool IsThreadRow(const std::string& line, const std::string& name, const std::string& tid);

// True when the latency line's task column (trimmed) is the task; for a merged task
// such as sh:(3) every thread of that command name (sh:<tid>) belongs to it.
bool IsTaskLatencyLine(const std::string& line, const std::string& task);

// The time text as grep reads it as a basic pattern: "." matches any character,
// every other character itself.
bool ContainsTimePattern(const std::string& line, const std::string& pattern);

// The excerpt of a `perf sched script` listing for one row: the lines that hold the
// CPU text and either hold the time pattern or stand at most 200 lines before a line
// that does (what `grep -B 200 -e <time> | grep -e <cpu>` prints), each with its line
// feed. Returns the number of lines.
std::size_t ScriptExcerpt(std::istream& in, const std::string& time, const std::string& cpu,
                          std::string& out);

// The same, fed one line at a time, so the listing never has to be held or stored.
class ScriptExcerptFilter {
  public:
    ScriptExcerptFilter(std::string time, std::string cpu, std::string& out)
        : time_(std::move(time)), cpu_(std::move(cpu)), out_(out) {}
    void AddLine(std::string line);
    std::size_t Count() const { return count_; }

  private:
    std::string time_;
    std::string cpu_;
    std::string& out_;
    std::deque<std::pair<std::size_t, std::string>> pending_;  // CPU lines of the context
    std::size_t count_{0};
    std::size_t index_{0};
};

}  // namespace sched_rows
}  // namespace kibo

#endif
