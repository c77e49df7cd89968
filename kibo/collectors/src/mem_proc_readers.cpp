#include "kibo/collectors/mem_proc_readers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "tix/base/io.h"

namespace kibo {
namespace memproc {

namespace {

constexpr std::size_t kCellWidth = 12;

// Calls fn(line) for every line of the text (a last line without '\n' included);
// the lines are views into the text.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        fn(text.substr(pos, end - pos));
        if (nl == std::string_view::npos) {
            break;
        }
        pos = nl + 1;
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// awk's numeric value of the text from p: the integer at its start (a sign allowed),
// 0 when there is none; digits past the 64-bit range are ignored.
std::int64_t NumberAt(const char* p, const char* end) {
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (value < (INT64_MAX - 9) / 10) {
            value = value * 10 + (*p - '0');
        }
    }
    return negative ? -value : value;
}

bool StartsWith(const char* line, std::size_t size, const char (&key)[15]) {
    return size >= 14 && std::memcmp(line, key, 14) == 0;
}

bool StartsWith(const char* line, std::size_t size, const char (&key)[5]) {
    return size >= 4 && std::memcmp(line, key, 4) == 0;
}

// The sum of a smaps line: 0 AnonHugePages, 1 Rss, 2 Pss, 3 Private_Clean and
// Private_Dirty, -1 for any other line (mapping headers start with a hexadecimal range).
// kSmapsKeyLength[slot] is the length of its key, the colon included.
constexpr std::size_t kSmapsKeyLength[4] = {14, 4, 4, 14};
int SmapsSlot(const char* line, std::size_t size) {
    if (size == 0) {
        return -1;
    }
    switch (line[0]) {
        case 'A':
            return StartsWith(line, size, "AnonHugePages:") ? 0 : -1;
        case 'R':
            return StartsWith(line, size, "Rss:") ? 1 : -1;
        case 'P':
            if (StartsWith(line, size, "Pss:")) {
                return 2;
            }
            return StartsWith(line, size, "Private_Clean:") || StartsWith(line, size, "Private_Dirty:") ? 3
                                                                                                        : -1;
        default:
            return -1;
    }
}

// The key of a "Key:  value" line, "" when the line has no ':'.
std::string_view KeyOf(std::string_view line) {
    std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

// Appends "value\n" pieces; the caller drops the final line feed.
void AppendLine(std::string& out, std::string_view value) {
    out.append(value.data(), value.size());
    out.push_back('\n');
}

std::string WithoutLastChar(std::string text) {
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// Field `oneBased` of a line split as Fields splits it, "" when the line has fewer.
std::string_view FieldAt(std::string_view line, std::size_t oneBased) {
    std::size_t i = 0;
    for (std::size_t n = 1;; ++n) {
        while (i < line.size() && (IsBlank(line[i]) || line[i] == '\n')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i]) && line[i] != '\n') {
            ++i;
        }
        if (i == start) {
            return std::string_view();
        }
        if (n == oneBased) {
            return line.substr(start, i - start);
        }
    }
}

std::int64_t NumberOf(std::string_view field) {
    return NumberAt(field.data(), field.data() + field.size());
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Names of the entries of a directory, in readdir order.
bool DirEntries(const std::string& dir, std::vector<std::string>& names) {
    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d) {
        return false;
    }
    while (const struct dirent* e = readdir(d.get())) {
        names.emplace_back(e->d_name);
    }
    return true;
}

// The command word of `ps -ef` for one process: the first word of its arguments; empty
// when it has none (ps shows "[name]": a kernel thread, or a zombie whose memory is gone)
// or when its arguments cannot be read (it has ended).
std::string CommandWord(const std::string& procDir, const std::string& pid) {
    std::string cmdline;
    if (!ReadText(procDir + pid + "/cmdline", cmdline)) {
        return "";
    }
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    std::vector<std::string> words = Fields(cmdline);
    return words.empty() ? "" : words.front();
}

std::vector<std::uint64_t> NumericPids(const std::vector<std::string>& names, bool leadingOneToNine) {
    std::vector<std::uint64_t> pids;
    for (const auto& n : names) {
        if (!IsPidText(n) || n.size() > 18 || (leadingOneToNine && n[0] == '0')) {
            continue;
        }
        pids.push_back(std::strtoull(n.c_str(), nullptr, 10));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

}  // namespace

std::string FormatLogRow(const std::vector<std::string>& cells) {
    std::string row;
    for (const auto& cell : cells) {
        row += cell;
        if (cell.size() < kCellWidth) {
            row.append(kCellWidth - cell.size(), ' ');
        } else {
            row.push_back(' ');
        }
    }
    row.push_back('\n');
    return row;
}

bool ReadText(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = tix::base::ReadAll(fd, &out);
    ::close(fd);
    return ok;
}

std::int64_t FieldNumber(const std::string& field) {
    return NumberAt(field.data(), field.data() + field.size());
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (IsBlank(line[i]) || line[i] == '\n')) {
            ++i;
        }
        std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i]) && line[i] != '\n') {
            ++i;
        }
        if (i > start) {
            fields.emplace_back(line, start, i - start);
        }
    }
    return fields;
}

namespace {

bool IsSmapsKeyStart(char c) {
    return c == 'A' || c == 'P' || c == 'R';
}

// Bit i of the result is set when p[i] starts a line (p[i - 1] is a line feed) with 'A',
// 'P' or 'R', the first bytes of the four smaps keys. Reads p[-1] to p[63].
#if defined(__SSE2__)
std::uint64_t KeyLineStarts64(const char* p) {
    std::uint64_t starts = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i - 1));
        // 'P' and 'R' differ only in the bit 0x02.
        const __m128i keys =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('R')),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8('A')));
        const __m128i hits = _mm_and_si128(keys, _mm_cmpeq_epi8(before, _mm_set1_epi8('\n')));
        starts |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hits))) << (16 * i);
    }
    return starts;
}
#elif defined(__ARM_NEON)
std::uint64_t KeyLineStarts64(const char* p) {
    static const std::uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bitOf = vld1q_u8(kBits);
    std::uint64_t starts = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p + 16 * i));
        const uint8x16_t before = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p + 16 * i - 1));
        const uint8x16_t keys =
            vorrq_u8(vceqq_u8(vorrq_u8(v, vdupq_n_u8(2)), vdupq_n_u8('R')), vceqq_u8(v, vdupq_n_u8('A')));
        const uint8x16_t bits = vandq_u8(vandq_u8(keys, vceqq_u8(before, vdupq_n_u8('\n'))), bitOf);
        const std::uint64_t mask = static_cast<std::uint64_t>(vaddv_u8(vget_low_u8(bits))) |
                                   (static_cast<std::uint64_t>(vaddv_u8(vget_high_u8(bits))) << 8);
        starts |= mask << (16 * i);
    }
    return starts;
}
#else
std::uint64_t KeyLineStarts64(const char* p) {
    std::uint64_t starts = 0;
    for (int i = 0; i < 64; ++i) {
        starts |= static_cast<std::uint64_t>(p[i - 1] == '\n' && IsSmapsKeyStart(p[i])) << i;
    }
    return starts;
}
#endif

// Adds the value of the line at `line` (ended by '\n' or by `end`) to its sum, when the
// line has one of the four keys. No key holds a line feed, so comparing a key with the
// text past a shorter line's end never matches.
void AddSmapsLine(const char* line, const char* end, std::int64_t (&sums)[4], bool (&seen)[4]) {
    const int slot = SmapsSlot(line, static_cast<std::size_t>(end - line));
    if (slot < 0) {
        return;
    }
    // The second blank-separated field of the line; the key has no blank, so the first
    // field runs at least to the key's end.
    const char* f = line + kSmapsKeyLength[slot];
    while (f < end && !IsBlank(*f) && *f != '\n') {
        ++f;
    }
    static const char kEightBlanks[] = "        ";
    while (end - f >= 8 && std::memcmp(f, kEightBlanks, 8) == 0) {
        f += 8;
    }
    while (f < end && IsBlank(*f)) {
        ++f;
    }
    // The number stops at the first byte that is no digit, the line feed included.
    sums[slot] += NumberAt(f, end);
    seen[slot] = true;
}

using SmapsSums = std::int64_t[4];
using SmapsSeen = bool[4];

// Adds the lines of [p, end) that begin with 'A', 'P' or 'R' to their sums; p[-1] is part
// of the text. The other lines are passed over 64 bytes at a time. Returns where it
// stopped: less than 64 bytes before the end.
const char* ScanSmapsBlocks(const char* p, const char* end, SmapsSums& sums, SmapsSeen& seen) {
    for (; end - p >= 64; p += 64) {
        for (std::uint64_t starts = KeyLineStarts64(p); starts != 0; starts &= starts - 1) {
            AddSmapsLine(p + __builtin_ctzll(starts), end, sums, seen);
        }
    }
    return p;
}

// Adds the values of the lines of [begin, end) with one of the four keys to their sums.
void ScanSmapsLines(const char* begin, const char* end, SmapsSums& sums, SmapsSeen& seen) {
    if (begin == end) {
        return;
    }
    if (IsSmapsKeyStart(*begin)) {
        AddSmapsLine(begin, end, sums, seen);
    }
    for (const char* p = ScanSmapsBlocks(begin + 1, end, sums, seen); p < end; ++p) {
        if (p[-1] == '\n' && IsSmapsKeyStart(*p)) {
            AddSmapsLine(p, end, sums, seen);
        }
    }
}

}  // namespace

SmapsTotals ScanSmaps(const std::string& text) {
    std::int64_t sums[4] = {0, 0, 0, 0};
    bool seen[4] = {false, false, false, false};
    // Thousands of lines per process, looked at in place; only the lines that start with
    // the first byte of one of the four keys are read.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    ScanSmapsLines(begin, end, sums, seen);
    SmapsTotals t;
    std::string* cells[4] = {&t.anonHugePages, &t.rss, &t.pss, &t.uss};
    for (int i = 0; i < 4; ++i) {
        if (seen[i]) {
            *cells[i] = std::to_string(sums[i]);
        }
    }
    return t;
}

bool AddPss(const std::string& text, std::uint64_t& total) {
    bool seen = false;
    ForEachLine(text, [&](std::string_view line) {
        if (line.compare(0, 4, "Pss:") == 0) {
            total += static_cast<std::uint64_t>(NumberOf(FieldAt(line, 2)));
            seen = true;
        }
    });
    return seen;
}

std::string KeyField(const std::string& text, const std::string& key) {
    std::string out;
    ForEachLine(text, [&](std::string_view line) {
        if (KeyOf(line) == key) {
            AppendLine(out, FieldAt(line, 2));
        }
    });
    return WithoutLastChar(out);
}

std::string SpGroupAlloc(const std::string& text, const std::string& pid) {
    std::string out;
    ForEachLine(text, [&](std::string_view line) {
        if (line.find(pid) != std::string_view::npos) {
            AppendLine(out, FieldAt(line, 3));
        }
    });
    return WithoutLastChar(out);
}

std::string StatusName(const std::string& text) {
    std::string name;
    bool found = false;
    ForEachLine(text, [&](std::string_view line) {
        if (!found && KeyOf(line) == "Name") {
            std::string_view value = line.substr(5);
            if (!value.empty() && value.front() == '\t') {
                value.remove_prefix(1);
            }
            name.assign(value.data(), value.size());
            found = true;
        }
    });
    return name;
}

std::vector<std::string> StatusFields(const std::string& text) {
    static constexpr std::string_view kKeys[] = {"Name",  "FDSize", "VmSize", "VmData", "VmStk",
                                                 "VmExe", "VmLib",  "VmPTE",  "Threads"};
    std::vector<std::string> values;
    values.reserve(9);
    ForEachLine(text, [&](std::string_view line) {
        // Most lines start with a letter no key starts with.
        const char first = line.empty() ? '\0' : line[0];
        if (first != 'N' && first != 'F' && first != 'V' && first != 'T') {
            return;
        }
        const std::string_view key = KeyOf(line);
        for (std::string_view k : kKeys) {
            if (key == k) {
                values.emplace_back(FieldAt(line, 2));
                break;
            }
        }
    });
    return values;
}

std::string SlabKib(const std::string& text) {
    std::int64_t sum = 0;
    ForEachLine(
        text, [&](std::string_view line) { sum += NumberOf(FieldAt(line, 3)) * NumberOf(FieldAt(line, 4)); });
    return std::to_string(sum / 1024);
}

std::string VmallocKib(const std::string& text) {
    std::int64_t total = 0;
    ForEachLine(text, [&](std::string_view line) {
        if (line.find("vmalloc") != std::string_view::npos) {
            total += NumberOf(FieldAt(line, 2));
        }
    });
    return std::to_string(total / 1024);
}

std::string ColumnSum(const std::string& text, std::size_t column) {
    if (text.empty()) {
        return "";
    }
    std::int64_t sum = 0;
    ForEachLine(text, [&](std::string_view line) { sum += NumberOf(FieldAt(line, column)); });
    return std::to_string(sum);
}

bool LeftOutOfProcessList(const std::string& commandWord) {
    // The collector's own helpers and the shells that start it, by their program's
    // name: a program whose name or path merely holds one of the words stays.
    static const char* const kHelpers[] = {"ps", "awk", "sh", "bash", "-bash", "sleep", "sshd", "sshd:"};
    if (commandWord.empty()) {
        return true;
    }
    const std::size_t slash = commandWord.rfind('/');
    const std::string base = slash == std::string::npos ? commandWord : commandWord.substr(slash + 1);
    for (const char* helper : kHelpers) {
        if (base == helper) {
            return true;
        }
    }
    return false;
}

bool ListProcessPids(const std::string& procDir, std::vector<std::string>& out) {
    std::vector<std::string> names;
    if (!DirEntries(procDir, names)) {
        return false;
    }
    out.emplace_back("PID");
    for (std::uint64_t pid : NumericPids(names, false)) {
        const std::string text = std::to_string(pid);
        if (!LeftOutOfProcessList(CommandWord(procDir, text))) {
            out.push_back(text);
        }
    }
    return true;
}

std::string SystemPss(const std::string& procDir) {
    std::vector<std::string> names;
    DirEntries(procDir, names);
    std::uint64_t total = 0;
    bool seen = false;
    std::string text;
    for (std::uint64_t pid : NumericPids(names, true)) {
        if (ReadText(procDir + std::to_string(pid) + "/smaps", text) && AddPss(text, total)) {
            seen = true;
        }
    }
    return seen ? std::to_string(total) : std::string();
}

std::string SharePoolSummary(const std::string& text) {
    std::string out;
    ForEachLine(text, [&](std::string_view line) {
        if (line.find("Spa") != std::string_view::npos || line.find("spa") != std::string_view::npos) {
            AppendLine(out, line);
        }
    });
    return WithoutLastChar(out);
}

std::vector<std::string> SharePoolProcessLines(const std::string& text) {
    constexpr std::size_t kAfter = 1000;
    std::vector<std::string> out;
    std::size_t index = 0;
    bool matched = false;
    std::size_t lastMatch = 0;
    std::size_t lastPrinted = 0;
    bool printed = false;
    ForEachLine(text, [&](std::string_view line) {
        const bool match = line.find("PID") != std::string_view::npos;
        if (match) {
            matched = true;
            lastMatch = index;
        }
        if (matched && index - lastMatch <= kAfter) {
            if (printed && index != lastPrinted + 1) {
                out.emplace_back("--");
            }
            out.emplace_back(line);
            printed = true;
            lastPrinted = index;
        }
        ++index;
    });
    return out;
}

bool IsPidText(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && i + len <= text.size() && !(len == 2 && c < 0xC2);
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

}  // namespace memproc
}  // namespace kibo
