#ifndef KIBO_UTILS_PROCESS_LINE_H
#define KIBO_UTILS_PROCESS_LINE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kibo {
namespace process_line {

// Columns before the command: PID USER PR NI VIRT RES SHR S %CPU %MEM TIME+ in a top
// process line, user pid %cpu %mem vsz rss psr in the CPU collector's ps line.
constexpr std::size_t kTopColumns = 11;
constexpr std::size_t kPsColumns = 7;

// Cuts a top or ps process line by its columns: the columns before the command, each
// a run of non-blanks, and the command, the last column: everything after them and
// the one blank that follows them, blanks included ("hot runner"). The views point
// into the line. False when the line has no command after that many columns.
bool Cut(std::string_view line, std::size_t columnsBefore, std::vector<std::string_view>& columns,
         std::string_view& command);

// The command alone; empty when the line has none.
std::string_view Command(std::string_view line, std::size_t columnsBefore);

// The line with its command replaced by the name; the line as it is when it has no
// command after that many columns.
std::string WithCommand(std::string_view line, std::size_t columnsBefore, std::string_view name);

}  // namespace process_line
}  // namespace kibo

#endif
