/*
 * Cuts a text table with a "#" title line into rows by character position. ReadTitleLine turns the
 * title line into column offsets and CutRow applies those offsets to a data line, so the titles
 * have to be read first. A number cell is taken to end where its title ends, a text cell to begin
 * where its title begins. Both functions build their result in a local and hand it over as the
 * last step, so the caller's object is untouched when they return false.
 */
#include "kibo/utils/perf_table.h"

#include <utility>

namespace kibo {
namespace perf_table {

namespace {

bool IsPad(char c) {
    return c == ' ' || c == '\t';
}

// The line without a carriage return left by a report written elsewhere.
std::size_t LineEnd(const std::string& line) {
    std::size_t n = line.size();
    while (n > 0 && line[n - 1] == '\r') {
        --n;
    }
    return n;
}

bool AllPad(const std::string& text, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsPad(text[i])) {
            return false;
        }
    }
    return true;
}

std::string Trimmed(const std::string& text, std::size_t begin, std::size_t end) {
    while (begin < end && IsPad(text[begin])) {
        ++begin;
    }
    while (end > begin && IsPad(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// A left-aligned cell: its text up to the padding, leading blanks kept. Empty when
// the cell does not end before the next column's separator.
std::string LeftCell(const std::string& line, std::size_t begin, std::size_t next) {
    // A cell needs at least one character plus the blank that parts it from the next column. Text
    // that runs up to the next column is refused instead of being cut short.
    if (next <= begin + 1 || line[next - 1] != ' ') {
        return "";
    }
    std::size_t end = next;
    while (end > begin && IsPad(line[end - 1])) {
        --end;
    }
    return line.substr(begin, end - begin);
}

struct Title {
    std::size_t begin;
    std::size_t end;
    std::string text;
};

}  // namespace

bool ReadTitleLine(const std::string& line, Columns& columns) {
    if (line.empty() || line[0] != '#') {
        return false;
    }
    const std::size_t n = LineEnd(line);
    std::vector<Title> titles;
    std::size_t i = 1;
    // Two or more blanks part the titles. In "# Overhead  Command  Shared Object  Symbol" the
    // number column ends at 10 and the text columns begin at 12, 21 and 36.
    while (i < n) {
        while (i < n && line[i] == ' ') {
            ++i;
        }
        if (i >= n) {
            break;
        }
        const std::size_t begin = i;
        // A title may hold single blanks ("Shared Object", "Delta Abs").
        while (i < n && !(line[i] == ' ' && (i + 1 >= n || line[i + 1] == ' '))) {
            ++i;
        }
        titles.push_back(Title{begin, i, line.substr(begin, i - begin)});
    }
    const std::size_t count = titles.size();
    // Three titles are the least that can work: one number, the shared object and the symbol. This
    // also keeps the index numbers - 1 below in range.
    if (count < 3 || titles[count - 1].text != "Symbol" || titles[count - 2].text != "Shared Object") {
        return false;
    }
    std::size_t numbers = count - 2;
    Columns found;
    if (titles[numbers - 1].text == "Command") {
        --numbers;
        found.command = titles[numbers].begin;
    }
    if (numbers == 0) {
        return false;
    }
    for (std::size_t k = 0; k < numbers; ++k) {
        if (titles[k].text == "Command") {
            return false;
        }
        found.numberEnds.push_back(titles[k].end);
    }
    found.sharedObject = titles[count - 2].begin;
    found.symbol = titles[count - 1].begin;
    columns = std::move(found);
    return true;
}

bool CutRow(const std::string& line, const Columns& columns, Row& row) {
    if (line.empty() || line[0] == '#') {
        return false;
    }
    const std::size_t n = LineEnd(line);
    Row cut;
    std::size_t pos = 0;
    for (std::size_t end : columns.numberEnds) {
        if (end < pos || end > n || (end < n && line[end] != ' ')) {
            return false;
        }
        std::string value = Trimmed(line, pos, end);
        // A blank left inside means the slice holds more than one value. An all-blank cell passes
        // and is stored as an empty string.
        if (value.find_first_of(" \t") != std::string::npos) {
            return false;
        }
        cut.numbers.push_back(std::move(value));
        pos = end;
    }
    const bool hasCommand = columns.command != std::string::npos;
    const std::size_t firstText = hasCommand ? columns.command : columns.sharedObject;
    // A line that stops before the text columns fails in AllPad, because neither the string's
    // terminator nor a carriage return counts as padding.
    if (firstText < pos || !AllPad(line, pos, firstText) ||
        (hasCommand && columns.sharedObject <= firstText) || columns.symbol <= columns.sharedObject ||
        n <= columns.symbol) {
        return false;
    }
    if (hasCommand) {
        cut.command = LeftCell(line, columns.command, columns.sharedObject);
        if (cut.command.empty()) {
            return false;
        }
    }
    cut.sharedObject = LeftCell(line, columns.sharedObject, columns.symbol);
    // The symbol column opens with its marker.
    const std::size_t s = columns.symbol;
    // The length is tested before the four marker characters are read. "[k] do_idle" passes and
    // gives the symbol "do_idle".
    if (cut.sharedObject.empty() || s + 4 > n || line[s] != '[' ||
        (line[s + 1] != 'k' && line[s + 1] != '.') || line[s + 2] != ']' || line[s + 3] != ' ') {
        return false;
    }
    cut.symbol = Trimmed(line, s + 4, n);
    if (cut.symbol.empty()) {
        return false;
    }
    row = std::move(cut);
    return true;
}

}  // namespace perf_table
}  // namespace kibo
