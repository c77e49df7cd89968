/*
 * Small helpers for checking program output and reading files whole.
 */
#include "tix/testsupport/text.h"

#include <fstream>
#include <sstream>

namespace tix {
namespace testsupport {

// "a\n\nb\n" gives "a", "" and "b": blank lines stay, and the final newline adds none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    // Moving on by one counts overlaps: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++n;
    }
    return n;
}

// A file that cannot be opened reads as empty text.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace testsupport
}  // namespace tix
