/*
 * Prepares text for a shell, either by putting a backslash before special characters or by quoting
 * a word.
 */
#include <array>

#include "kibo/utils/utils.h"
#include "tix/base/child_process.h"

namespace kibo {

namespace {

const std::array<bool, 256>& ShellEscapeSet() {
    static const std::array<bool, 256> set = [] {
        std::array<bool, 256> s{};
        for (char c : std::string("#&;,\\|*?~<>^()[]{}$`!")) {
            s[static_cast<unsigned char>(c)] = true;
        }
        return s;
    }();
    return set;
}

}  // namespace

void Utils::EscapeShellChars(std::string& out, const std::string& text) {
    // The output is emptied before the text is read, so the two must be different strings.
    out.clear();
    const auto& set = ShellEscapeSet();
    for (char c : text) {
        // Line breaks are dropped, not escaped: "a&b\n" becomes "a\&b".
        if (c == '\n' || c == '\r') {
            continue;
        }
        if (set[static_cast<unsigned char>(c)]) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
}

std::string Utils::QuoteShellWord(const std::string& word) {
    return tix::base::QuoteForLog({word});
}

}  // namespace kibo
