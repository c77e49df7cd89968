#ifndef KIBO_UTILS_OUTPUT_FILE_H
#define KIBO_UTILS_OUTPUT_FILE_H

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "tix/base/unique_fd.h"

namespace kibo {

// How an output file meets the text already in it.
enum class OutputMode {
    kTruncate,  // the old text is replaced
    kAppend,    // the text goes after the old; each write lands at the end
};

// Opens an output file of a run for writing: a symbolic link at the path is refused
// (O_NOFOLLOW), the descriptor is not inherited (O_CLOEXEC), a new file gets mode 0600,
// a file of another user is refused (EPERM).
// Invalid, with errno set, when the file cannot be opened.
tix::base::UniqueFd OpenOutputFile(const std::string& path, OutputMode mode);

// Writes the text to the file whole, or leaves the file as it was:
// - kTruncate: under a temporary name beside it (O_EXCL, O_NOFOLLOW, 0600) and renamed over
//   the old file, not flushed (no wait for a busy disk); a link or any other file that is
//   not a regular one at the path is refused.
// - kAppend: one write after the old text (O_APPEND, O_NOFOLLOW, a new file 0600); a
//   write cut short (a full disk) is taken back, so that the file ends where it ended
//   before, and a file that is then empty is removed.
// False with the reason in *reason ("No space left on device", ...) otherwise.
[[nodiscard]] bool WriteOutputFile(const std::string& path, const std::string& text, OutputMode mode,
                                   std::string* reason = nullptr);

// Adds the record to text as one compact JSON line with its line feed, for the file
// at path; a record holding a number that is not finite, which JSON cannot carry, is
// told as "<tag>writing <path> failed: <reason>" and gives false, text untouched.
bool AddRecordLine(const std::string& tag, const std::string& path, const rapidjson::Document& doc,
                   std::string& text);

// WriteOutputFile; a failure is told as "<tag>writing <path> failed: <reason>".
[[nodiscard]] bool WriteOutput(const std::string& tag, const std::string& path, const std::string& text,
                               OutputMode mode);
// Appends the record to the file as one line (AddRecordLine), told like WriteOutput.
[[nodiscard]] bool AppendRecord(const std::string& tag, const std::string& path,
                                const rapidjson::Document& doc);

// The writes of a mission that writes from many steps (a sampling loop): each as
// WriteOutput; after the first failure every later write is refused unwritten, so that
// the failure is told once and the mission stops where it next asks Failed().
// Between StartCycle calls the writes are one cycle of the loop: when one of them fails,
// every file the cycle wrote is cut back to where it ended before the cycle (removed when
// the cycle made it), so that all files hold the same whole cycles.
class OutputWriter {
  public:
    explicit OutputWriter(std::string tag) : tag_(std::move(tag)) {}

    [[nodiscard]] bool Write(const std::string& path, const std::string& text, OutputMode mode);
    [[nodiscard]] bool Record(const std::string& path, const rapidjson::Document& doc);
    bool Failed() const { return failed_; }
    void StartCycle();

  private:
    // Notes where the file ends before the cycle's first write of it.
    void Note(const std::string& path, OutputMode mode);
    void RollBackCycle();

    std::string tag_;
    bool failed_{false};
    bool inCycle_{false};
    std::vector<std::pair<std::string, long long>> cycleStart_;  // path, length (0: none)
};

// The files of one analysis of a tree, which replace what an earlier analysis left
// there: the first text added for a path starts a new file under a temporary name
// beside it, later texts of the same path go after it, and Commit puts every file in
// place (renamed over the old) in the order they were started. A failure is
// told as "<tag>writing <path> failed: <reason>", refuses every later write and
// removes the temporaries, so that the tree keeps the old files whole; so do Abort and
// an end without Commit. Commit and Abort end the set: the next Add starts a new one.
class OutputSet {
  public:
    explicit OutputSet(std::string tag);
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    [[nodiscard]] bool Add(const std::string& path, const std::string& text);
    // The record as one line (AddRecordLine).
    [[nodiscard]] bool AddRecord(const std::string& path, const rapidjson::Document& doc);
    // Puts that file in place now, for an analysis that reads it back; later texts of
    // the path are appended to it there (WriteOutputFile).
    [[nodiscard]] bool Publish(const std::string& path);
    [[nodiscard]] bool Commit();
    void Abort();
    bool Failed() const { return failed_; }

  private:
    struct Pending;
    // Tells the failure (unless reason is empty: already told), ends the set; false.
    bool Fail(const std::string& path, const std::string& reason);

    std::string tag_;
    bool failed_{false};
    std::vector<std::unique_ptr<Pending>> pending_;
};

// A file that an outside tool writes into the tree (its redirected standard output, or a
// file it is told to write, perf stat -o): whole or not at all, as the writes above. Made
// before the tool starts, it notes how long the file is then; Settle, once the tool
// ended, looks whether the disk ran full meanwhile (the tool said so on standard error,
// or the file system of the file has no room left) and then cuts the file back to that
// length, removing it when that was none, so that nothing cut reads like a result.
class ToolOutput {
  public:
    explicit ToolOutput(std::string path);

    // True when the file may stay as the tool left it; false with the reason ("No space
    // left on device") in *reason when it was taken back.
    [[nodiscard]] bool Settle(const std::string& toolErr, std::string* reason = nullptr) const;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    long long before_{0};
};

// Writes a finished table: WriteOutputFile with kTruncate. False with the reason in
// *error when it could not be written whole; the old table then stays.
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
