/*
 * Writes snapshots of system state to a log file when a listener reports trouble, and rotates the
 * files. RegisterSysInfoCallback is the way in: it checks that snapshots are enabled, that the
 * last one is long enough ago and that the application lists let the report through, then opens a
 * file if none is open and records every enabled section. After each snapshot the file is checked
 * for size and, if too large, closed and replaced, with the oldest closed file deleted. One mutex
 * guards the configuration, the stream and the file list; the private steps expect it to be held
 * already.
 */
#include "snapshot/sys_info_manage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "logging/wrdn_log.h"
#include "tix/base/unique_fd.h"
#include "tix/platform/proclog/msg_timeout_recorder.h"
#include "tix/platform/sysroot.h"

namespace tix {
namespace wardend {

namespace {
// Copied into the snapshot in this order when enable_sched_trace is set.
const char* const kSchedFiles[] = {"/proc/perf/sched_log", "/proc/perf/sched_table",
                                   "/proc/perf/sched_stacks"};
constexpr const char* kSchedCtrl = "/proc/perf/sched_ctrl";

// Whether an application is on a configured list; an empty name (its
// executable unknown) answers whenEmpty.
bool IsListed(const std::vector<std::string>& list, const std::string& name, bool whenEmpty,
              const char* foundText) {
    // The caller chooses the answer for an unknown name: the white list passes true and the black
    // list false, so in both cases the report is recorded rather than dropped.
    if (name.empty()) {
        WrdnLog::Warn() << "[SysInfoManage][App name from GetAppExeName() is empty]";
        return whenEmpty;
    }
    if (std::find(list.begin(), list.end(), name) == list.end()) {
        return false;
    }
    WrdnLog::Verbose() << foundText << name << "]";
    return true;
}

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12000 + 345 = 12345. The monotonic
// clock is not moved by changes of the wall time, which the window between snapshots relies on.
std::uint64_t MonotonicMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000U;
}

// Control characters of application input could forge lines of the file.
std::string Sanitized(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // The cast keeps bytes from 0x80 up, as in UTF-8 text, out of the range test; as a signed
        // char they would be negative and be replaced. "a\nb" becomes "a?b", with the length
        // unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20U || u == 0x7FU) {
            c = '?';
        }
    }
    return out;
}

// Puts a bar after each entry, the last one included: a and b give "a|b|", and an empty list gives
// an empty string.
std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& e : list) {
        out += e + "|";
    }
    return out;
}
}  // namespace

SysInfoManage& SysInfoManage::GetInstance() {
    static SysInfoManage instance;
    return instance;
}

SysInfoManage::SysInfoManage() : SysInfoManage(Clock{}) {}

// A clock function left empty gets the system one, so a caller can replace either time source
// alone and later code can call both without testing them.
SysInfoManage::SysInfoManage(Clock clock) : clock_(std::move(clock)) {
    if (!clock_.monotonicMs) {
        clock_.monotonicMs = &MonotonicMs;
    }
    if (!clock_.wallTime) {
        clock_.wallTime = [] { return std::time(nullptr); };
    }
}

SysInfoManage::~SysInfoManage() {
    ReleaseFile();
}

void SysInfoManage::InitTixConfig() {
    // Only the first call reads the configuration; later calls return without parsing or applying
    // it again.
    std::call_once(configOnce_, [this] {
        const ara::vandu::common::tixConfigParser::TixConfigParser parser;
        if (!parser.IsValid()) {
            WrdnLog::Warn() << "[SysInfoManage][Maybe tix.json format is wrong, so use default config]";
            ApplyConfig(SnapshotConfig());
            return;
        }
        ApplyConfig(parser.GetSnapshotConfig());
    });
}

void SysInfoManage::ApplyConfig(const SnapshotConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshotConfig_ = config;
    const auto& c = snapshotConfig_;
    WrdnLog::Info() << "[SnapshotConfig in tix.json][threshold=" << c.threshold
                    << ", enable_sched_trace=" << c.enable_sched_trace << ", time_delay=" << c.time_delay
                    << ", cpu_usage=" << c.cpu_usage << ", net_statistics=" << c.net_statistics
                    << ", path=" << c.path << ", auto_clean_sched_trace=" << c.auto_clean_sched_trace << "]";
    WrdnLog::Info() << "[SnapshotConfig in tix.json][white_list=" << Joined(c.white_list)
                    << ", black_list=" << Joined(c.black_list) << "]";
    // An empty path keeps the directory already set. Otherwise a missing slash is added, since
    // CreateNewLogFile joins directory and file name directly: "/var/log" becomes "/var/log/".
    if (!c.path.empty()) {
        logDir_ = c.path;
        if (logDir_.back() != '/') {
            logDir_ += '/';
        }
    }
}

std::uint64_t SysInfoManage::GetCurrentMonotonicTime() const {
    return clock_.monotonicMs();
}

// Local time, used in file names and in the stamp of each snapshot. The format gives 19 characters
// for a four-digit year, well within the buffer; if strftime fails the result is empty.
std::string SysInfoManage::TimeToStr() const {
    const std::time_t now = clock_.wallTime();
    struct tm local {};
    localtime_r(&now, &local);
    char buf[64] = {0};
    if (std::strftime(buf, sizeof(buf), "%Y-%m-%d-%H-%M-%S", &local) == 0U) {
        return std::string();
    }
    return std::string(buf);
}

std::string SysInfoManage::GetAppExeName(std::int32_t pid) const {
    const std::string link = tix::platform::SysPath("/proc/" + std::to_string(pid) + "/exe");
    char buf[1024] = {0};
    // readlink does not end the text with a zero, so the string is built from the returned length.
    // A target longer than 1023 bytes is cut off.
    const ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1U);
    if (n < 0) {
        WrdnLog::Error() << "[SysInfoManage][Get current process name from readlink failed]";
        return std::string();
    }
    const std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t cut = path.find_last_of("/\\");
    // Keeps what follows the last separator: "/opt/demo/bin/cam" gives "cam". A path without one
    // is kept whole.
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1U);
    WrdnLog::Verbose() << "[SysInfoManage][appExePath=" << path << ", appName=" << name << "]";
    return name;
}

// Reads the configuration without locking. RegisterSysInfoCallback calls this and IsBlackListApp
// with mutex_ held, so locking here would deadlock.
bool SysInfoManage::IsWhiteListApp(const std::string& name) const {
    return IsListed(snapshotConfig_.white_list, name, true,
                    "[SysInfoManage][App is in the userset whiteList][appName=");
}

bool SysInfoManage::IsBlackListApp(const std::string& name) const {
    return IsListed(snapshotConfig_.black_list, name, false,
                    "[SysInfoManage][App is in the userset blacklist][appName=");
}

// Returns 0 both for a snapshot taken and for a report skipped on purpose; -1 means that no log
// file could be opened. The mutex is held through the whole recording, so snapshots do not mix in
// the file.
int SysInfoManage::RegisterSysInfoCallback(const std::map<ListenerType, ListenerParams>& listeners) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A threshold of 0 turns snapshots off. The lock is released first, as the warning needs
    // nothing it guards.
    if (snapshotConfig_.threshold == 0U) {
        lock.unlock();
        WrdnLog::Warn("Snapshot_Disabled", 500U) << "[Snapshot function in tix.json is not enabled]";
        return 0;
    }
    const std::uint64_t now = GetCurrentMonotonicTime();
    if (now < lastRecordTime_ + kWindowMs) {
        WrdnLog::Verbose() << "[SysInfoManage][The time difference is within ten seconds]";
        return 0;
    }
    // The window starts before the lists are consulted, so a report they turn away also holds back
    // those that follow it.
    lastRecordTime_ = now;
    // Kept because RecordLagrecData reads the parameters later, while the snapshot is being
    // written.
    listenerParams_ = listeners;
    // The map is ordered by key, so the lists apply only if SAMPLE_TIMEOUT is the smallest type in
    // the report. Other reports are recorded without looking at the application.
    if (!listeners.empty() && listeners.begin()->first == ListenerType::SAMPLE_TIMEOUT) {
        const std::string name = GetAppExeName(listeners.begin()->second.pid);
        // A white list that has entries decides alone, and the black list is consulted only when
        // it is empty. With white list {cam} and black list {cam}, cam is recorded and every other
        // known name is not.
        if (!snapshotConfig_.white_list.empty()) {
            if (!IsWhiteListApp(name)) {
                return 0;
            }
        } else if (IsBlackListApp(name)) {
            return 0;
        }
    }
    // Opens a file for the first snapshot, after ReleaseFile, or when an earlier attempt to open
    // one failed.
    if (logFile_ == nullptr && CreateNewLogFile() != 0) {
        return -1;
    }
    (void)RecordAllLog();
    return 0;
}

// Leaves logFile_ open and the version line written, or returns -1 with logFile_ null so that the
// next report tries again.
int SysInfoManage::CreateNewLogFile() {
    logFileName_ = logDir_ + "snapshot_" + TimeToStr() + "_" + std::to_string(fileIndex_) + ".log";
    // Exclusive create, never through a planted link: an existing name is
    // refused, not overwritten.
    base::UniqueFd fd(open(logFileName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == EEXIST) {
            WrdnLog::Warn() << "[SysInfoManage][Recording the same file name, please check the file name]";
        } else {
            WrdnLog::Warn() << "[SysInfoManage][" << logFileName_ << " open failed]";
        }
        return -1;
    }
    // fd keeps ownership until fdopen succeeds. On failure it is closed here and the empty file is
    // removed; on success Release below prevents a second close.
    logFile_ = fdopen(fd.Get(), "wb");
    if (logFile_ == nullptr) {
        fd.Reset();
        (void)unlink(logFileName_.c_str());
        WrdnLog::Warn() << "[SysInfoManage][" << logFileName_ << " open failed]";
        return -1;
    }
    (void)fd.Release();  // the stream owns it now
    WrdnLog::Info() << "[SysInfoManage][SysInfoManager create a log file][fileName=" << logFileName_ << "]";
    if (!Write(std::string("#WRDNSNAPSHOT V") + kVersion + "\n")) {
        WrdnLog::Warn() << "[SysInfoManage][WriteVersion: write failed]";
    }
    (void)std::fflush(logFile_);
    return 0;
}

// A short write counts as failure. The null test lets callers write without checking the stream
// themselves.
bool SysInfoManage::Write(const std::string& text) const {
    return logFile_ != nullptr && std::fwrite(text.data(), 1U, text.size(), logFile_) == text.size();
}

// Only a failed stamp ends the snapshot. A section that fails is logged and the others are still
// written, so one unreadable source does not cost the rest.
int SysInfoManage::RecordAllLog() {
    const std::string stamp = "#snapshot time: " + TimeToStr() +
                              "; monotonic time: " + std::to_string(GetCurrentMonotonicTime()) + "\n";
    if (!Write(stamp)) {
        WrdnLog::Warn() << "[SysInfoManage][Write failed]";
        return -1;
    }
    if (snapshotConfig_.enable_sched_trace) {
        for (const char* path : kSchedFiles) {
            if (RecordActualLog(path) != 0) {
                WrdnLog::Warn() << "[SysInfoManage][Write failed with " << path << "]";
            }
        }
    }
    if (snapshotConfig_.net_statistics && RecordActualLog("/proc/net/dev") != 0) {
        WrdnLog::Warn() << "[SysInfoManage][Write failed with /proc/net/dev]";
    }
    if (snapshotConfig_.cpu_usage && RecordCpuTable() != 0) {
        WrdnLog::Warn() << "[SysInfoManage][Write failed with /proc/stat]";
    }
    if (snapshotConfig_.time_delay && RecordLagrecData() != 0) {
        WrdnLog::Warn() << "[SysInfoManage][Write failed with lagrec]";
    }
    // The trace is cleared only after its files were copied above; the other way round, the
    // snapshot would lose them.
    if (snapshotConfig_.enable_sched_trace && snapshotConfig_.auto_clean_sched_trace) {
        CleanSchedTrace();
        WrdnLog::Verbose() << "[SysInfoManage][Clean sched trace log file after recording]";
    }
    (void)std::fflush(logFile_);
    RollBackFile();
    return 0;
}

// The header is written before the source is opened, so a source that cannot be read still shows
// in the snapshot, as a header without content.
int SysInfoManage::RecordActualLog(const std::string& path) const {
    WrdnLog::Verbose() << "[SysInfoManage][Begin to record " << path << "]";
    if (!Write("------" + path + "------\n")) {
        WrdnLog::Warn() << "[SysInfoManage][WriteContentHeader: write failed][fileName=" << path << "]";
        return -1;
    }
    std::FILE* in = std::fopen(tix::platform::SysPath(path).c_str(), "rbe");
    if (in == nullptr) {
        WrdnLog::Warn() << "[SysInfoManage][Open " << path << " failed]";
        return -1;
    }
    char* line = nullptr;
    std::size_t cap = 0U;
    ssize_t n = 0;
    int rc = 0;
    // getline allocates and grows the buffer, which is freed once after the loop. A length above 0
    // makes the look at the last character valid.
    while ((n = getline(&line, &cap, in)) > 0) {
        std::size_t len = static_cast<std::size_t>(n);
        if (line[len - 1U] == '\n') {
            --len;
        }
        // The line break is removed and put back so that a last line without one still ends
        // properly and the next header starts on its own line.
        if (std::fwrite(line, 1U, len, logFile_) != len || std::fputc('\n', logFile_) == EOF) {
            WrdnLog::Warn() << "[SysInfoManage][WriteContent: write failed]";
            rc = -1;
            break;
        }
    }
    std::free(line);
    std::fclose(in);
    if (rc == 0) {
        WrdnLog::Verbose() << "[SysInfoManage][End to record " << path << "]";
    }
    return rc;
}

int SysInfoManage::RecordCpuTable() const {
    if (RecordActualLog("/proc/stat") != 0) {
        return -1;
    }
    // The counters in /proc/stat only add up since boot, so load shows as the difference of two
    // readings. These are taken at least 10 ms apart: a counter at 500 and then 501 means one tick
    // spent in that state.
    std::this_thread::sleep_for(std::chrono::microseconds(10000));
    return RecordActualLog("/proc/stat");
}

int SysInfoManage::RecordLagrecData() {
    if (!Write("------tixlagrec------\n")) {
        WrdnLog::Warn() << "[SysInfoManage][WriteContentHeader: write failed][fileName=tixlagrec]";
        return -1;
    }
    // Without a SAMPLE_TIMEOUT entry the section consists of its header alone, and that counts as
    // success.
    const auto it = listenerParams_.find(ListenerType::SAMPLE_TIMEOUT);
    if (it != listenerParams_.end()) {
        const ListenerParams& p = it->second;
        // The lookup uses the guid as it was received; only the copy written to the file has its
        // control characters replaced.
        const auto lines = tix::platform::proclog::MsgTimeoutRecorder::GetInstance().GetRecords(
            p.writerPid, p.readerPid, p.guid);
        if (!Write("#guid:" + Sanitized(p.guid) + "_writerPid:" + std::to_string(p.writerPid) +
                   "_readerPid:" + std::to_string(p.readerPid) + "\n")) {
            WrdnLog::Warn() << "[SysInfoManage][WriteTixlagrecHeader: write failed][fileName=tixlagrec]";
            return -1;
        }
        for (const auto& line : lines) {
            if (!Write(line + "\n")) {
                WrdnLog::Warn() << "[SysInfoManage][WriteContent: write failed][fileName=tixlagrec]";
                return -1;
            }
        }
    }
    WrdnLog::Verbose() << "[SysInfoManage][End to record tixlagrec]";
    return 0;
}

void SysInfoManage::CleanSchedTrace() const {
    const std::string ctrl = tix::platform::SysPath(kSchedCtrl);
    if (access(ctrl.c_str(), F_OK) != 0) {
        WrdnLog::Warn() << "[SysInfoManage][/proc/perf/sched_ctrl is not existed]";
        return;
    }
    // Written directly; no shell is involved.
    const int fd = open(ctrl.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        WrdnLog::Warn() << "[SysInfoManage][Popen echo 0x2 > /proc/perf/sched_ctrl failed ]";
        return;
    }
    const char value[] = "0x2\n";
    // sizeof counts the closing zero, so one is taken off and 4 of the 5 bytes are sent.
    const bool written = ::write(fd, value, sizeof(value) - 1U) == static_cast<ssize_t>(sizeof(value) - 1U);
    // close stands first so that it runs in any case; with the operands swapped, a failed write
    // would skip it and leak the descriptor.
    if (close(fd) != 0 || !written) {
        WrdnLog::Warn() << "[SysInfoManage][Close file failed after cleaning trace]";
    }
}

// Runs after a complete snapshot, so a snapshot is not split between files, and a file can pass
// the limit by what its last snapshot added.
void SysInfoManage::RollBackFile() {
    if (logFile_ == nullptr) {
        return;
    }
    if (std::fseek(logFile_, 0L, SEEK_END) != 0) {
        WrdnLog::Warn() << "[Log file fseek failed!][fileName=" << logFileName_ << "]";
    }
    const long pos = std::ftell(logFile_);
    // A failed ftell gives -1, which also ends here and leaves the current file in use.
    if (pos <= kMaxFileSize) {
        return;
    }
    if (!Write("#END\n")) {
        WrdnLog::Warn() << "[SysInfoManage][WriteEnd: write failed]";
    }
    (void)fsync(fileno(logFile_));
    if (std::fclose(logFile_) != 0) {
        WrdnLog::Warn() << "[Log file fclose failed!][fileName=" << logFileName_ << "]";
    }
    logFile_ = nullptr;
    WrdnLog::Info() << "[SysInfoManage][SysInfoManager close log file][fileName=" << logFileName_ << "]";
    // Newest at the front, so the oldest file is at the back.
    closedLogFiles_.push_front(logFileName_);
    if (access(logFileName_.c_str(), F_OK) != 0) {
        WrdnLog::Warn() << "[Log file does not exist. Maybe the user deleted it][fileName=" << logFileName_
                        << "]";
    }
    // The new name is already in the list. If kMaxClosedFiles were 3, the third closed file would
    // push out the first, leaving two closed files beside the new one.
    if (closedLogFiles_.size() >= kMaxClosedFiles) {
        WrdnLog::Info() << "[SysInfoManage][Current logFile num is more than 10]";
        const std::string oldest = closedLogFiles_.back();
        if (unlink(oldest.c_str()) != 0) {
            WrdnLog::Warn() << "[Unable to remove file][fileName=" << oldest << "]";
        }
        // Dropped from the list even if unlink failed, for example because the file was already
        // gone; otherwise the same name would block the removal of later ones.
        closedLogFiles_.pop_back();
    }
    // The index is part of the name, so two files opened within the same second still differ and
    // the exclusive create succeeds.
    ++fileIndex_;
    (void)CreateNewLogFile();
}

// Takes the mutex, so it waits for a running snapshot and must not be called from the recording
// steps. The name is not added to closedLogFiles_, so rotation leaves this file alone.
void SysInfoManage::ReleaseFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (logFile_ == nullptr) {
        return;
    }
    (void)std::fflush(logFile_);
    (void)fsync(fileno(logFile_));
    if (std::fclose(logFile_) != 0) {
        WrdnLog::Warn() << "[SysInfoManage][Fclose failed][fileName=" << logFileName_ << "]";
    }
    // Makes a second call harmless, such as the destructor's, and lets a later report open a new
    // file.
    logFile_ = nullptr;
}

// Empty when no file is open, although logFileName_ still holds the last name tried.
std::string SysInfoManage::CurrentFileName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logFile_ != nullptr ? logFileName_ : std::string();
}

// Returns a copy made under the lock, newest first, so the caller can walk it while rotation goes
// on.
std::list<std::string> SysInfoManage::ClosedFiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closedLogFiles_;
}

}  // namespace wardend
}  // namespace tix
