#include "kibo/collectors/mem_proc_readers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "tix/base/io.h"

namespace kibo {
namespace memproc {

namespace {

constexpr std::size_t kCellWidth = 12;

// Calls fn(line) for every line of the text (a last line without '\n' included).
template <typename Fn>
void ForEachLine(const std::string& text, Fn fn) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        fn(text.substr(pos, end - pos));
        if (nl == std::string::npos) {
            break;
        }
        pos = nl + 1;
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The key of a "Key:  value" line, "" when the line has no ':'.
std::string KeyOf(const std::string& line) {
    std::size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(0, colon);
}

// Appends "value\n" pieces; the caller drops the final line feed.
void AppendLine(std::string& out, const std::string& value) {
    out += value;
    out.push_back('\n');
}

std::string WithoutLastChar(std::string text) {
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string FieldAt(const std::vector<std::string>& fields, std::size_t oneBased) {
    return oneBased >= 1 && oneBased <= fields.size() ? fields[oneBased - 1] : std::string();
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

// The command word of `ps -ef` for one process: the first word of its arguments,
// or "[name]" when it has none (kernel threads, zombies).
std::string CommandWord(const std::string& procDir, const std::string& pid) {
    std::string cmdline;
    if (ReadText(procDir + pid + "/cmdline", cmdline)) {
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        std::vector<std::string> words = Fields(cmdline);
        if (!words.empty()) {
            return words.front();
        }
    }
    std::string status;
    ReadText(procDir + pid + "/status", status);
    return "[" + KeyField(status, "Name") + "]";
}

bool CommandWordExcluded(const std::string& word) {
    static const char* const kExcluded[] = {"[", "]", "sshd", "-bash", "sleep", "ps", "awk", "sh", "bash"};
    for (const char* part : kExcluded) {
        if (word.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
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
    std::size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        if (value < (INT64_MAX - 9) / 10) {
            value = value * 10 + (field[i] - '0');
        }
    }
    return negative ? -value : value;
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

SmapsTotals ScanSmaps(const std::string& text) {
    std::int64_t sums[4] = {0, 0, 0, 0};
    bool seen[4] = {false, false, false, false};
    // Thousands of lines per process: looked at in place, only the value of a line
    // with one of the four keys is copied out.
    const std::string_view all(text);
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t nl = all.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? all.size() : nl;
        const std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        // Mapping header lines start with a hexadecimal range and have no key of these.
        int slot = -1;
        if (line.compare(0, 14, "AnonHugePages:") == 0) {
            slot = 0;
        } else if (line.compare(0, 4, "Rss:") == 0) {
            slot = 1;
        } else if (line.compare(0, 4, "Pss:") == 0) {
            slot = 2;
        } else if (line.compare(0, 14, "Private_Clean:") == 0 || line.compare(0, 14, "Private_Dirty:") == 0) {
            slot = 3;
        }
        if (slot < 0) {
            continue;
        }
        // The second blank-separated field.
        std::size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        while (i < line.size() && !IsBlank(line[i])) {
            ++i;
        }
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        std::size_t j = i;
        while (j < line.size() && !IsBlank(line[j])) {
            ++j;
        }
        sums[slot] += FieldNumber(std::string(line.substr(i, j - i)));
        seen[slot] = true;
    }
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
    ForEachLine(text, [&](const std::string& line) {
        if (line.compare(0, 4, "Pss:") == 0) {
            total += static_cast<std::uint64_t>(FieldNumber(FieldAt(Fields(line), 2)));
            seen = true;
        }
    });
    return seen;
}

std::string KeyField(const std::string& text, const std::string& key) {
    std::string out;
    ForEachLine(text, [&](const std::string& line) {
        if (KeyOf(line) == key) {
            AppendLine(out, FieldAt(Fields(line), 2));
        }
    });
    return WithoutLastChar(out);
}

std::string SpGroupAlloc(const std::string& text, const std::string& pid) {
    std::string out;
    ForEachLine(text, [&](const std::string& line) {
        if (line.find(pid) != std::string::npos) {
            AppendLine(out, FieldAt(Fields(line), 3));
        }
    });
    return WithoutLastChar(out);
}

std::vector<std::string> StatusFields(const std::string& text) {
    static const char* const kKeys[] = {"Name",  "FDSize", "VmSize", "VmData", "VmStk",
                                        "VmExe", "VmLib",  "VmPTE",  "Threads"};
    std::vector<std::string> values;
    ForEachLine(text, [&](const std::string& line) {
        const std::string key = KeyOf(line);
        for (const char* k : kKeys) {
            if (key == k) {
                values.push_back(FieldAt(Fields(line), 2));
                break;
            }
        }
    });
    return values;
}

std::string SlabKib(const std::string& text) {
    std::int64_t sum = 0;
    ForEachLine(text, [&](const std::string& line) {
        std::vector<std::string> f = Fields(line);
        sum += FieldNumber(FieldAt(f, 3)) * FieldNumber(FieldAt(f, 4));
    });
    return std::to_string(sum / 1024);
}

std::string VmallocKib(const std::string& text) {
    std::int64_t total = 0;
    ForEachLine(text, [&](const std::string& line) {
        if (line.find("vmalloc") != std::string::npos) {
            total += FieldNumber(FieldAt(Fields(line), 2));
        }
    });
    return std::to_string(total / 1024);
}

std::string ColumnSum(const std::string& text, std::size_t column) {
    if (text.empty()) {
        return "";
    }
    std::int64_t sum = 0;
    ForEachLine(text, [&](const std::string& line) { sum += FieldNumber(FieldAt(Fields(line), column)); });
    return std::to_string(sum);
}

bool ListProcessPids(const std::string& procDir, std::vector<std::string>& out) {
    std::vector<std::string> names;
    if (!DirEntries(procDir, names)) {
        return false;
    }
    out.emplace_back("PID");
    for (std::uint64_t pid : NumericPids(names, false)) {
        const std::string text = std::to_string(pid);
        if (!CommandWordExcluded(CommandWord(procDir, text))) {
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
    ForEachLine(text, [&](const std::string& line) {
        if (line.find("Spa") != std::string::npos || line.find("spa") != std::string::npos) {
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
    ForEachLine(text, [&](const std::string& line) {
        const bool match = line.find("PID") != std::string::npos;
        if (match) {
            matched = true;
            lastMatch = index;
        }
        if (matched && index - lastMatch <= kAfter) {
            if (printed && index != lastPrinted + 1) {
                out.emplace_back("--");
            }
            out.push_back(line);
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
