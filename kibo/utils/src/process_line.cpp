#include "kibo/utils/process_line.h"

namespace kibo {
namespace process_line {

namespace {

// Where the command of the line begins, past the columns before it and the one blank
// after them (the columns are collected when asked for); npos when it has none.
std::size_t CommandStart(std::string_view line, std::size_t columnsBefore,
                         std::vector<std::string_view>* columns) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < columnsBefore; ++k) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        if (i >= line.size()) {
            return std::string_view::npos;
        }
        const std::size_t begin = i;
        while (i < line.size() && line[i] != ' ') {
            ++i;
        }
        if (columns != nullptr) {
            columns->push_back(line.substr(begin, i - begin));
        }
    }
    return i + 1 < line.size() ? i + 1 : std::string_view::npos;
}

}  // namespace

bool Cut(std::string_view line, std::size_t columnsBefore, std::vector<std::string_view>& columns,
         std::string_view& command) {
    columns.clear();
    const std::size_t start = CommandStart(line, columnsBefore, &columns);
    if (start == std::string_view::npos) {
        return false;
    }
    command = line.substr(start);
    return true;
}

std::string_view Command(std::string_view line, std::size_t columnsBefore) {
    const std::size_t start = CommandStart(line, columnsBefore, nullptr);
    return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

std::string WithCommand(std::string_view line, std::size_t columnsBefore, std::string_view name) {
    const std::size_t start = CommandStart(line, columnsBefore, nullptr);
    if (start == std::string_view::npos) {
        return std::string(line);
    }
    std::string out(line.substr(0, start));
    out.append(name.data(), name.size());
    return out;
}

}  // namespace process_line
}  // namespace kibo
