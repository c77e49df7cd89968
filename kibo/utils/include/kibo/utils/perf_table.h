#ifndef KIBO_UTILS_PERF_TABLE_H
#define KIBO_UTILS_PERF_TABLE_H

#include <cstddef>
#include <string>
#include <vector>

namespace kibo {
namespace perf_table {

// Where the columns of a `perf report` or `perf diff` table lie, read from its title
// line ("# Children      Self  Command          Shared Object    Symbol"). perf pads
// every column to its widest cell: the number columns are right-aligned and end where
// their titles end, the text columns are left-aligned and begin where their titles
// begin. So a command or a shared object holding blanks is cut whole.
struct Columns {
    std::vector<std::size_t> numberEnds;     // one past the last character of each number column
    std::size_t command{std::string::npos};  // start of "Command"; npos when the table has none
    std::size_t sharedObject{0};             // start of "Shared Object"
    std::size_t symbol{0};                   // start of "Symbol", the last column
};

// Reads a title line: "#", then titles apart by two blanks or more; the number titles
// first, then "Command" (optional), "Shared Object" and "Symbol". False for any other
// line (the comments around the table).
bool ReadTitleLine(const std::string& line, Columns& columns);

// The cells of one table row.
struct Row {
    std::vector<std::string> numbers;  // one per number column, "" where the cell is blank
    std::string command;
    std::string sharedObject;
    std::string symbol;  // without its "[k]" / "[.]" marker
};

// Cuts a row by the columns: a number cell holds no blank and fills its column up to
// its end; the command and the shared object are their columns' text without the
// padding; the symbol column starts with the marker. False, and the row unchanged,
// when the line does not have that shape (call-graph lines, a row of another table).
bool CutRow(const std::string& line, const Columns& columns, Row& row);

}  // namespace perf_table
}  // namespace kibo

#endif
