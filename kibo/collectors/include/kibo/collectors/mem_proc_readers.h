#ifndef KIBO_COLLECTORS_MEM_PROC_READERS_H
#define KIBO_COLLECTORS_MEM_PROC_READERS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kibo {
namespace memproc {

// In-process readers of the kernel files of the memory collector. Each gives the
// text that the grep/awk line it stands for prints (without its final line feed),
// with every key anchored ("Pss:" is not "SwapPss:") and sums written as integers.

// A raw log row: cells left-aligned in 12 columns, a longer cell followed by one blank.
std::string FormatLogRow(const std::vector<std::string>& cells);

// The whole file; false when it cannot be opened.
bool ReadText(const std::string& path, std::string& out);

// awk's numeric value of a field: the integer at its start, 0 when there is none.
std::int64_t FieldNumber(const std::string& field);

// Blank-separated fields of a line, as awk splits them.
std::vector<std::string> Fields(const std::string& line);

// Sums of the second field of the smaps lines with these keys; "" when no line has one.
struct SmapsTotals {
    std::string anonHugePages;
    std::string rss;
    std::string pss;
    std::string uss;  // Private_Clean + Private_Dirty
};
SmapsTotals ScanSmaps(const std::string& text);
// The "Pss:" sum of one smaps text, added to *total; false when the text has none.
bool AddPss(const std::string& text, std::uint64_t& total);

// The second field of every line whose key (the text before ':') is `key`, one per line.
std::string KeyField(const std::string& text, const std::string& key);

// Third field of the sp_group lines that contain the pid.
std::string SpGroupAlloc(const std::string& text, const std::string& pid);

// The whole name of a status text's "Name:" line, blanks and tabs included: the text
// after the colon and the tab that follows it. Empty when the text has no such line.
std::string StatusName(const std::string& text);

// Second fields of the Name, FDSize, VmSize, VmData, VmStk, VmExe, VmLib, VmPTE and
// Threads lines of a status text, in file order.
std::vector<std::string> StatusFields(const std::string& text);

// Sum over the slab caches of objects times object size, in KiB (truncated).
std::string SlabKib(const std::string& text);
// Sum of the sizes of the lines containing "vmalloc", in KiB (truncated).
std::string VmallocKib(const std::string& text);
// Sum of column `column` (1-based) over every line; "" for an empty text.
std::string ColumnSum(const std::string& text, std::size_t column);

// Whether a process of this command word (the first word of its arguments, as
// `ps -ef` shows it) stays out of the process list: one without arguments (empty word:
// kernel threads) and one whose program's base name is "ps", "awk", "sh", "bash",
// "-bash", "sleep", "sshd" or "sshd:" (sshd's children). Nothing else.
bool LeftOutOfProcessList(const std::string& commandWord);
// The pids of `ps -ef`, after the header's "PID", except those LeftOutOfProcessList
// names, read from procDir ("/proc/" under the root override). False when procDir
// cannot be read.
bool ListProcessPids(const std::string& procDir, std::vector<std::string>& out);
// Sum of "Pss:" over procDir/[1-9]*/smaps; "" when no file has such a line.
std::string SystemPss(const std::string& procDir);

// Lines of the share-pool statistics containing "Spa" or "spa".
std::string SharePoolSummary(const std::string& text);
// What `grep -A 1000 'PID'` prints, one entry per line ("--" between groups).
std::vector<std::string> SharePoolProcessLines(const std::string& text);

// Only the characters 0-9 (a pid that can become part of a path).
bool IsPidText(const std::string& text);
// The text with every byte that is not part of valid UTF-8 replaced by '?'.
std::string ValidUtf8(const std::string& text);

}  // namespace memproc
}  // namespace kibo

#endif
