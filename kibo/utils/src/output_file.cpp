/*
 * Writes the program's output files so that a failed write leaves no partial text where that can
 * be avoided. Whole files go through a temporary file and a rename; appends go into the file
 * itself and are cut back to the old length when they fail. OutputWriter adds cycles whose appends
 * can be undone together, OutputSet gathers several files before publishing them, and ToolOutput
 * does the cutting back for a file that another program writes. g_appendMutex guards appends and
 * cuts within this process, not against other processes.
 */
#include "kibo/utils/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kibo/utils/tool_run.h"
#include "tix/base/atomic_file.h"
#include "tix/base/eintr.h"
#include "tix/base/io.h"

#ifndef KIBO_FLUSH_EACH_FILE
// Off unless the build defines it as nonzero; ReplaceOptions reads it.
#define KIBO_FLUSH_EACH_FILE 0
#endif

namespace kibo {

// Gives an invalid descriptor on failure, with errno holding the reason for the caller. O_NOFOLLOW
// refuses a symbolic link as the last part of the path, and mode 0600 matters only when the file
// is created.
tix::base::UniqueFd OpenOutputFile(const std::string& path, OutputMode mode) {
    // Cut only once it is known to be this user's file.
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mode == OutputMode::kAppend ? O_APPEND : 0);
    tix::base::UniqueFd fd(tix::base::RetryOnEintr([&] { return ::open(path.c_str(), flags, 0600); }));
    if (!fd.Valid()) {
        return fd;
    }
    // A file another user put at the name is not written into.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return tix::base::UniqueFd();
    }
    // Only regular files are cut, as ftruncate fails on others such as a FIFO.
    if (mode == OutputMode::kTruncate && S_ISREG(st.st_mode) &&
        tix::base::RetryOnEintr([&] { return ::ftruncate(fd.Get(), 0); }) != 0) {
        return tix::base::UniqueFd();
    }
    return fd;
}

namespace {

// The appends of this process, one at a time: taking back a write cut short must never
// cut a line another thread appended meanwhile.
std::mutex g_appendMutex;
// Process 42 gets ".42.0.tmp", then ".42.1.tmp": the process number separates processes, the
// counter separates writes and threads.
std::atomic<unsigned> g_tempNumber{0};

// A temporary name of this process that no other write of it uses at the same time.
std::string TempSuffix() {
    return "." + std::to_string(::getpid()) + "." + std::to_string(g_tempNumber.fetch_add(1)) + ".tmp";
}

tix::base::AtomicFileOptions ReplaceOptions() {
    tix::base::AtomicFileOptions options;
    options.mode = 0600;
    options.finalName = tix::base::FinalNamePolicy::kReplace;
    options.tempSuffix = TempSuffix();
    // Not flushed (fsync), which would hold a collection up while another program writes
    // to the disk: the rename still shows each file whole or not at all. (bench/kibo_tree
    // builds a kibo that flushes each file, as its baseline.)
    options.flush = KIBO_FLUSH_EACH_FILE != 0;
    return options;
}

std::string StatusReason(tix::base::AtomicFileStatus status, int error) {
    if (status == tix::base::AtomicFileStatus::kFinalNotRegular) {
        return "it is not a regular file";
    }
    // An errno of 0 means no system call left a reason, so the status text is used. Callers
    // therefore set errno to 0 before the operation.
    return error != 0 ? std::strerror(error) : tix::base::AtomicFileStatusText(status);
}

void SetReason(std::string* reason, const std::string& text) {
    if (reason != nullptr) {
        *reason = text;
    }
}

// Cuts the regular file open as fd (its state st) back to the length; removes it when
// that is none, while the name is still that file.
void CutBack(int fd, const struct stat& st, const std::string& path, off_t length) {
    if (!S_ISREG(st.st_mode)) {
        return;
    }
    (void)tix::base::RetryOnEintr([&] { return ::ftruncate(fd, length); });
    // Device and inode together identify the file, so another one put at the name meanwhile is not
    // removed. A length of 0 also removes a file that was there before but empty.
    struct stat now {};
    if (length == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino) {
        (void)::unlink(path.c_str());
    }
}

// The same for the file at path, opened here (never through a link). The caller holds
// g_appendMutex.
void CutBackPath(const std::string& path, off_t length) {
    const tix::base::UniqueFd fd(
        tix::base::RetryOnEintr([&] { return ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st {};
    if (fd.Valid() && ::fstat(fd.Get(), &st) == 0) {
        CutBack(fd.Get(), st, path, length);
    }
}

// Compares with this process's own wording of the two errors, so it recognises a tool only if the
// tool prints the same text.
bool SaysDiskFull(const std::string& err) {
    return err.find(std::strerror(ENOSPC)) != std::string::npos ||
           err.find(std::strerror(EDQUOT)) != std::string::npos;
}

// No block left that this process may use on the file system of the path.
bool DiskFull(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A slash at position 0 needs its own case, since the substring before it would be empty.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) {
        return false;
    }
    // Root may use the reserved blocks, which f_bfree counts and f_bavail leaves out.
    return (::geteuid() == 0 ? st.f_bfree : st.f_bavail) == 0;
}

bool AppendWhole(const std::string& path, const std::string& text, std::string* reason) {
    const tix::base::UniqueFd fd = OpenOutputFile(path, OutputMode::kAppend);
    if (!fd.Valid()) {
        SetReason(reason, std::strerror(errno));
        return false;
    }
    // The length must be read under the lock, so that it includes what other threads have finished
    // appending. If the file has 100 bytes and a write of 40 breaks off after 25, it is cut back
    // to 100.
    std::lock_guard<std::mutex> lock(g_appendMutex);
    struct stat before {};
    if (::fstat(fd.Get(), &before) != 0) {
        SetReason(reason, std::strerror(errno));
        return false;
    }
    if (tix::base::WriteAll(fd.Get(), text.data(), text.size())) {
        return true;
    }
    // Saved before CutBack, whose system calls may change errno.
    const int error = errno;
    CutBack(fd.Get(), before, path, before.st_size);
    SetReason(reason, std::strerror(error));
    return false;
}

std::string WithBlank(const std::string& tag) {
    return tag.empty() || tag.back() == ' ' ? tag : tag + " ";
}

}  // namespace

// With kTruncate a reader sees the old file or the new one, never a half-written one. reason may
// be null and is set only on failure.
bool WriteOutputFile(const std::string& path, const std::string& text, OutputMode mode, std::string* reason) {
    if (mode == OutputMode::kAppend) {
        return AppendWhole(path, text, reason);
    }
    errno = 0;
    const tix::base::AtomicFileStatus status = tix::base::WriteFileAtomically(path, text, ReplaceOptions());
    if (status == tix::base::AtomicFileStatus::kOk) {
        return true;
    }
    SetReason(reason, StatusReason(status, errno));
    return false;
}

// Adds the document as one line of JSON. The writer refuses NaN and infinity; text is touched only
// after the whole document was written, so a refusal leaves it unchanged. The failure is reported
// here, and callers must not report it again.
bool AddRecordLine(const std::string& tag, const std::string& path, const rapidjson::Document& doc,
                   std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!doc.Accept(writer)) {
        ReportFailed(WithBlank(tag), "writing " + path, "the record holds a non-finite number");
        return false;
    }
    text.append(buffer.GetString(), buffer.GetSize());
    text.push_back('\n');
    return true;
}

bool WriteOutput(const std::string& tag, const std::string& path, const std::string& text, OutputMode mode) {
    std::string reason;
    if (WriteOutputFile(path, text, mode, &reason)) {
        return true;
    }
    ReportFailed(WithBlank(tag), "writing " + path, reason);
    return false;
}

bool AppendRecord(const std::string& tag, const std::string& path, const rapidjson::Document& doc) {
    std::string line;
    return AddRecordLine(tag, path, doc, line) && WriteOutput(tag, path, line, OutputMode::kAppend);
}

// Forgets the lengths of the previous cycle, whose output thereby becomes final. It does not clear
// failed_.
void OutputWriter::StartCycle() {
    inCycle_ = true;
    cycleStart_.clear();
}

// Must run before the write, while the file still has its old length. Outside a cycle nothing is
// noted and nothing can be taken back.
void OutputWriter::Note(const std::string& path, OutputMode mode) {
    if (!inCycle_) {
        return;
    }
    // The first note of a path wins: if a file of 100 bytes gets 20 and then 30 more in one cycle,
    // the rollback needs 100, not 120.
    for (const auto& noted : cycleStart_) {
        if (noted.first == path) {
            return;
        }
    }
    struct stat st {};
    const bool regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // A file replaced whole cannot be taken back to its old text; one the cycle makes can.
    if (mode == OutputMode::kTruncate && regular) {
        return;
    }
    // 0 stands for a file that is not there yet, which makes CutBack remove it.
    cycleStart_.emplace_back(path, regular ? static_cast<long long>(st.st_size) : 0LL);
}

void OutputWriter::RollBackCycle() {
    // Held once for all files, as CutBackPath expects. The mutex is not recursive, so this may run
    // only after the failed append has released it.
    std::lock_guard<std::mutex> lock(g_appendMutex);
    for (const auto& noted : cycleStart_) {
        CutBackPath(noted.first, static_cast<off_t>(noted.second));
    }
    cycleStart_.clear();
    inCycle_ = false;
}

// After one failure every later Write and Record returns false without touching a file, so nothing
// lands after the gap.
bool OutputWriter::Write(const std::string& path, const std::string& text, OutputMode mode) {
    if (failed_) {
        return false;
    }
    Note(path, mode);
    failed_ = !WriteOutput(tag_, path, text, mode);
    if (failed_) {
        RollBackCycle();
    }
    return !failed_;
}

bool OutputWriter::Record(const std::string& path, const rapidjson::Document& doc) {
    if (failed_) {
        return false;
    }
    std::string line;
    if (!AddRecordLine(tag_, path, doc, line)) {
        failed_ = true;
        // The record never reached its file, but what the cycle wrote earlier still has to go.
        RollBackCycle();
        return false;
    }
    return Write(path, line, OutputMode::kAppend);
}

// One file of the set. Until published is true its text sits in the temporary file; afterwards the
// file is at its final name.
struct OutputSet::Pending {
    std::string path;
    tix::base::AtomicFile file;
    bool published{false};
};

OutputSet::OutputSet(std::string tag) : tag_(WithBlank(tag)) {}

// Defined here because destroying the pointers in pending_ needs the complete Pending type.
OutputSet::~OutputSet() = default;

// Reports only the first failure, and none for an empty reason, which means that it was reported
// already. It drops the other files too, and its constant false lets callers return it directly.
bool OutputSet::Fail(const std::string& path, const std::string& reason) {
    if (!failed_ && !reason.empty()) {
        ReportFailed(tag_, "writing " + path, reason);
    }
    failed_ = true;
    for (auto& pending : pending_) {
        pending->file.Abort();
    }
    return false;
}

// The first Add for a path opens its temporary file, and later ones continue it, so the text keeps
// the order of the calls.
bool OutputSet::Add(const std::string& path, const std::string& text) {
    if (failed_) {
        return false;
    }
    for (auto& pending : pending_) {
        if (pending->path != path) {
            continue;
        }
        // The temporary file has been renamed by now, so further text is appended to the published
        // file.
        if (pending->published) {
            std::string reason;
            return WriteOutputFile(path, text, OutputMode::kAppend, &reason) || Fail(path, reason);
        }
        return pending->file.Write(text) || Fail(path, std::strerror(errno));
    }
    auto pending = std::make_unique<Pending>();
    pending->path = path;
    errno = 0;
    const tix::base::AtomicFileStatus opened = pending->file.Open(path, ReplaceOptions());
    if (opened != tix::base::AtomicFileStatus::kOk) {
        return Fail(path, StatusReason(opened, errno));
    }
    // Stored before the first write, so that Fail also reaches this file if that write fails.
    pending_.push_back(std::move(pending));
    return pending_.back()->file.Write(text) || Fail(path, std::strerror(errno));
}

bool OutputSet::AddRecord(const std::string& path, const rapidjson::Document& doc) {
    if (failed_) {
        return false;
    }
    std::string line;
    if (!AddRecordLine(tag_, path, doc, line)) {
        return Fail(path, "");
    }
    return Add(path, line);
}

// Makes one file visible ahead of Commit. A path that is unknown or already published counts as
// success.
bool OutputSet::Publish(const std::string& path) {
    if (failed_) {
        return false;
    }
    for (auto& pending : pending_) {
        if (pending->path == path && !pending->published) {
            errno = 0;
            const tix::base::AtomicFileStatus committed = pending->file.Commit();
            if (committed != tix::base::AtomicFileStatus::kOk) {
                return Fail(path, StatusReason(committed, errno));
            }
            pending->published = true;
        }
    }
    return true;
}

bool OutputSet::Commit() {
    bool ok = !failed_;
    for (auto& pending : pending_) {
        // Publishes in the order of adding; after the first failure the remaining files are
        // skipped.
        ok = ok && Publish(pending->path);
    }
    // Empties the set and resets failed_ in either case, so it can be used again; ok has kept the
    // result.
    Abort();
    return ok;
}

void OutputSet::Abort() {
    pending_.clear();
    failed_ = false;
}

// Has to be built before the tool starts, since the length found now is what Settle cuts back to.
ToolOutput::ToolOutput(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        before_ = static_cast<long long>(st.st_size);
    }
}

// A full disk counts even if the tool said nothing, because its output may be cut short. Either
// sign takes the file back to its earlier length, and the reason given is that of a full disk,
// also when a quota was hit.
bool ToolOutput::Settle(const std::string& toolErr, std::string* reason) const {
    if (!SaysDiskFull(toolErr) && !DiskFull(path_)) {
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(g_appendMutex);
        CutBackPath(path_, static_cast<off_t>(before_));
    }
    SetReason(reason, std::strerror(ENOSPC));
    return false;
}

bool SaveCsvText(const std::string& path, const std::string& text, std::string* error) {
    return WriteOutputFile(path, text, OutputMode::kTruncate, error);
}

std::string CostTimeLine(const std::string& tag, std::chrono::steady_clock::time_point start,
                         CostTimeSpelling spelling) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::string head = tag;
    // Blanks at the end of the tag go, as the text below brings its own: "[x] " and 1234 ms give
    // "[x] cost time: 1.234s".
    while (!head.empty() && head.back() == ' ') {
        head.pop_back();
    }
    std::ostringstream text;
    text << head << (spelling == CostTimeSpelling::kCapital ? " Cost time: " : " cost time: ")
         << static_cast<double>(ms) / 1000.0 << "s\n";
    return text.str();
}

}  // namespace kibo
