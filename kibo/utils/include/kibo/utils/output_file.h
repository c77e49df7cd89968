#ifndef KIBO_UTILS_OUTPUT_FILE_H
#define KIBO_UTILS_OUTPUT_FILE_H

#include <chrono>
#include <string>

#include "tix/base/unique_fd.h"

namespace kibo {

// How an output file meets the text already in it.
enum class OutputMode {
    kTruncate,  // the old text is replaced
    kAppend,    // the text goes after the old; each write lands at the end
};

// Opens an output file of a run for writing: a symbolic link at the path is refused
// (O_NOFOLLOW), the descriptor is not inherited (O_CLOEXEC), a new file gets mode 0600.
// Invalid, with errno set, when the file cannot be opened.
tix::base::UniqueFd OpenOutputFile(const std::string& path, OutputMode mode);
// Opens the file by that rule and writes the whole text through one WriteAll.
bool WriteOutputFile(const std::string& path, const std::string& text, OutputMode mode);

// Writes a finished table: under "<path>.tmp", fsync'd, then renamed over the old
// table. False with the reason in *error when any step fails; the old table then stays
// and only the temporary file this call created is removed.
bool SaveCsvText(const std::string& path, const std::string& text, std::string* error);

// The two spellings of the cost-time line.
enum class CostTimeSpelling {
    kLower,    // "<tag> cost time: <seconds>s"
    kCapital,  // "<tag> Cost time: <seconds>s"
};

// The line "<tag> cost time: <seconds>s\n" for the time since start, in seconds with
// millisecond resolution; tag is the mission's message tag ("[CpuCollector]", a
// trailing blank or not).
std::string CostTimeLine(const std::string& tag, std::chrono::steady_clock::time_point start,
                         CostTimeSpelling spelling = CostTimeSpelling::kLower);

}  // namespace kibo

#endif
