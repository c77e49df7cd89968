/*
 * Splits, trims, escapes, replaces and compares text, and collects regex matches from a file. The
 * splitting functions append to the caller's list, while ReadMatchedRows clears it first. Trim,
 * SqueezeSpaces and the case comparison work on single bytes.
 */
#include <array>
#include <cctype>
#include <fstream>
#include <iostream>

#include "kibo/utils/utils.h"

namespace kibo {

// Empty pieces are left out, so "a,,b" split at "," gives "a" and "b". An empty delimiter gives
// the whole text as one piece.
void Utils::Split(const std::string& text, const std::string& delimiter, std::vector<std::string>& out) {
    if (text.empty() || delimiter.empty()) {
        if (!text.empty()) {
            out.push_back(text);
        }
        return;
    }
    std::size_t pos = 0;
    while (true) {
        std::size_t found = text.find(delimiter, pos);
        std::size_t end = found == std::string::npos ? text.size() : found;
        if (end > pos) {
            out.emplace_back(text, pos, end - pos);
        }
        if (found == std::string::npos) {
            return;
        }
        pos = found + delimiter.size();
        if (pos >= text.size()) {
            return;
        }
    }
}

void Utils::SplitByRegex(const std::string& text, const std::regex& expression,
                         std::vector<std::string>& out) {
    // The index -1 selects the text between the matches instead of the matches themselves.
    std::sregex_token_iterator it(text.begin(), text.end(), expression, -1);
    for (std::sregex_token_iterator end; it != end; ++it) {
        if (it->length() > 0) {
            out.push_back(it->str());
        }
    }
}

// Only blanks are removed; tabs and line ends stay.
void Utils::Trim(std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    std::size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
}

void Utils::SqueezeSpaces(std::string& text) {
    Trim(text);
    std::string squeezed;
    squeezed.reserve(text.size());
    for (char c : text) {
        // The test for an empty string guards the call of back(), which needs at least one
        // character.
        if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') {
            continue;
        }
        squeezed.push_back(c);
    }
    text = std::move(squeezed);
}

// Puts a backslash before characters with a meaning in a regex, so that "a.b" becomes "a\.b" and
// matches only itself.
std::string Utils::RegexLiteral(const std::string& text) {
    static const std::string kSpecial = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : text) {
        if (kSpecial.find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string Utils::ReplaceAll(const std::string& text, const std::string& pattern,
                              const std::string& replacement) {
    std::string result = text;
    if (pattern.empty()) {
        return result;
    }
    if (replacement.find(pattern) != std::string::npos) {
        // Restarting from the beginning would never end: one left-to-right pass.
        std::size_t pos = 0;
        while ((pos = result.find(pattern, pos)) != std::string::npos) {
            result.replace(pos, pattern.size(), replacement);
            pos += replacement.size();
        }
        return result;
    }
    std::size_t pos = 0;
    // Each search starts again from the beginning, so matches formed by an earlier replacement are
    // replaced too: four blanks, with two replaced by one, end as a single blank.
    while ((pos = result.find(pattern)) != std::string::npos) {
        result.replace(pos, pattern.size(), replacement);
    }
    return result;
}

// Returns the offset of the n-th match, or the largest 64-bit value when there are fewer. An n of
// 0 or an empty sub gives 0, which looks the same as a match at the start.
std::uint64_t Utils::FindNthOccurrence(const std::string& text, const std::string& sub, std::uint32_t n) {
    if (n == 0 || sub.empty()) {
        return 0;
    }
    std::size_t pos = text.find(sub);
    for (std::uint32_t k = 1; k < n && pos != std::string::npos; ++k) {
        // Moving on by one character lets matches overlap: in "aaaa" the second "aa" is at 1.
        pos = text.find(sub, pos + 1);
    }
    return pos == std::string::npos ? std::uint64_t(-1) : static_cast<std::uint64_t>(pos);
}

bool Utils::EqualsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower needs a value in the range of unsigned char, and a plain char may be negative.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

namespace {

// std::regex matches by recursion, about one stack frame per character: a line of
// some 25000 characters overflows an 8 MiB stack. Longer lines are not matched.
constexpr std::size_t kMaxMatchedLine = 4096;

}  // namespace

bool Utils::ReadMatchedRows(const std::string& path, const std::string& expression,
                            std::vector<std::string>& out, const std::vector<char>& skipChars,
                            std::uint32_t maxCount) {
    out.clear();
    std::ifstream in;
    std::vector<char> streamBuffer(1 << 20);
    // The buffer has to be set before the file is opened, since libstdc++ ignores it afterwards.
    in.rdbuf()->pubsetbuf(streamBuffer.data(), static_cast<std::streamsize>(streamBuffer.size()));
    in.open(path, std::ios::in);
    if (!in) {
        std::cerr << "[kibo_utils] Cannot find input file!" << std::endl;
        return false;
    }
    std::regex re;
    try {
        re = std::regex(expression, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        std::cerr << "[kibo_utils] Invalid regular expression: " << expression << std::endl;
        return false;
    }
    std::array<bool, 256> skip{};
    for (char c : skipChars) {
        skip[static_cast<unsigned char>(c)] = true;
    }
    std::string line;
    std::smatch match;
    std::uint64_t tooLong = 0;
    // The count is tested before the next line is read, so a maxCount of 0 gives an empty list and
    // still returns true.
    while (out.size() < maxCount && std::getline(in, line)) {
        // An empty line counts as starting with the zero character, so a '\0' among the skip
        // characters leaves out empty lines.
        const unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
        if (skip[first]) {
            continue;
        }
        if (line.size() > kMaxMatchedLine) {
            ++tooLong;
            continue;
        }
        // Only the first match in a line is kept, and only the matched part: "[0-9]+" on "cpu 12
        // 34" adds "12".
        if (std::regex_search(line, match, re)) {
            out.push_back(match.str(0));
        }
    }
    if (tooLong != 0) {
        std::cerr << "[kibo_utils] Skipped " << tooLong << " line(s) longer than " << kMaxMatchedLine
                  << " characters in " << path << std::endl;
    }
    return true;
}

}  // namespace kibo
