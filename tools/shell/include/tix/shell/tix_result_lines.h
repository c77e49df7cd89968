#ifndef TIX_SHELL_TIX_RESULT_LINES_H
#define TIX_SHELL_TIX_RESULT_LINES_H

// A front-end's table of a back-end's numbered results: one row a code, with
// the line the tool prints for it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tix {

struct ResultLine {
    // No value of the call stands in the line.
    static constexpr std::int8_t kNoValue = -1;

    std::int64_t code;
    const char* head;
    // kNoValue, or which of the values the caller gives stands between head and tail.
    std::int8_t value;
    const char* tail;
};

// The row of `code`, or nullptr when the table has none.
template <std::size_t N>
const ResultLine* FindResultLine(const ResultLine (&table)[N], std::int64_t code) {
    for (const ResultLine& row : table) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// The row's line, its value taken from `values`.
inline std::string ResultLineText(const ResultLine& row, std::initializer_list<std::string_view> values) {
    std::string line(row.head);
    if (row.value != ResultLine::kNoValue && static_cast<std::size_t>(row.value) < values.size()) {
        line += *(values.begin() + row.value);
    }
    line += row.tail;
    return line;
}

}  // namespace tix

#endif
