/*
 * Builds log lines from streamed values and carries them to sinks. A Log hands out a stream object
 * that gathers text and, when it ends, passes a record to the process-wide LogManager; a stream
 * from a LogBatch adds its record to the batch, which hands its records over together. The manager
 * drops records above the current level, applies the per-tag limit to single records, fills in the
 * application id and calls the installed sinks. Settings, limits and the sink list sit behind one
 * mutex, though the level can also be read without it.
 */
#include "ara/vandu/common/log/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ara {
namespace vandu {
namespace common {
namespace log {

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::kOff:
            return "off";
        case LogLevel::kFatal:
            return "F";
        case LogLevel::kError:
            return "E";
        case LogLevel::kWarn:
            return "W";
        case LogLevel::kInfo:
            return "I";
        case LogLevel::kDebug:
            return "D";
        case LogLevel::kVerbose:
            return "V";
    }
    return "?";
}

namespace {

// Accepts a lower-case level name or a whole decimal number from 0 to 6; other text gives the
// fallback. So "debug" and "5" both give kDebug, while "Debug", "7" and "5x" do not.
LogLevel ParseLevel(const char* text, LogLevel fallback) {
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    std::string t(text);
    static const std::pair<const char*, LogLevel> names[] = {
        {"off", LogLevel::kOff},        {"fatal", LogLevel::kFatal}, {"error", LogLevel::kError},
        {"warn", LogLevel::kWarn},      {"info", LogLevel::kInfo},   {"debug", LogLevel::kDebug},
        {"verbose", LogLevel::kVerbose}};
    for (const auto& n : names) {
        if (t == n.first) {
            return n.second;
        }
    }
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && v >= 0 && v <= 6) {
        return static_cast<LogLevel>(v);
    }
    return fallback;
}

// "<date> <time>.<ms> <pid> " of now.
std::string Stamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    // The count runs from the epoch, so the remainder is the part within the current second:
    // 1700000000123 gives 123.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    std::string line = stamp;
    line += ' ';
    line += std::to_string(getpid());
    line += ' ';
    return line;
}

// Expects the stamp to end with a space, as Stamp() leaves it; the rest then reads like "APP WRDN
// [I] text" and a newline. Appending to out lets a batch build many lines in one string.
void AppendLine(std::string& out, const std::string& stamp, const LogRecord& r) {
    out += stamp;
    out += r.appId;
    out += ' ';
    out += r.ctxId;
    out += " [";
    out += LogLevelName(r.level);
    out += "] ";
    out += r.text;
    out += '\n';
}

std::string FormatLine(const LogRecord& r) {
    std::string line;
    AppendLine(line, Stamp(), r);
    return line;
}

void WriteFully(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    // write may take fewer bytes than asked, so the loop goes on where the last call stopped: if
    // 60 of 100 bytes are taken, p moves on by 60 and 40 are left.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

// ---- sinks ----

StreamSink::StreamSink(const std::string& path) {
    if (!path.empty()) {
        // O_APPEND keeps existing content and puts each write at the current end of the file.
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. After a
        // failed open fd_ is still 2, so lines go to stderr.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            fd_ = fd;
            own_ = true;
        }
    }
}

StreamSink::~StreamSink() {
    // Descriptor 2 belongs to the process, so only a file opened by the constructor is closed.
    if (own_) {
        ::close(fd_);
    }
}

void StreamSink::Write(const LogRecord& record) {
    std::string line = FormatLine(record);
    // Formatting is done before the lock to keep it short. The lock covers the whole WriteFully
    // loop, so lines from two threads using this sink do not mix even when one needs several write
    // calls.
    std::lock_guard<std::mutex> lock(mutex_);
    WriteFully(fd_, line);
}

void StreamSink::WriteBatch(const std::vector<LogRecord>& records) {
    // Taken once, before the loop, so that all lines carry the same time; joined in one string,
    // they go out under a single hold of the lock.
    const std::string stamp = Stamp();
    std::string lines;
    for (const auto& r : records) {
        AppendLine(lines, stamp, r);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    WriteFully(fd_, lines);
}

void CaptureSink::Write(const LogRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CaptureSink::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<std::string> CaptureSink::Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const auto& r : records_) {
        out.push_back(r.text);
    }
    return out;
}

std::size_t CaptureSink::Count(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const LogRecord& r) {
        return r.text.find(fragment) != std::string::npos;
    }));
}

bool CaptureSink::Contains(LogLevel level, const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const LogRecord& r) {
        return r.level == level && r.text.find(fragment) != std::string::npos;
    });
}

bool CaptureSink::WaitFor(const std::string& fragment, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Looking before testing the deadline means a timeout of 0 still checks once. Contains
        // holds the lock only for its own search, so other threads can add lines during the sleep.
        if (Contains(fragment)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void CaptureSink::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

// ---- manager ----

struct LogManager::Impl {
    mutable std::mutex mutex;
    std::string appId{"APP"};
    // Read without the mutex: every line asks for it first.
    std::atomic<LogLevel> level{LogLevel::kWarn};
    // Set when the environment supplied a level. Configure then leaves the level alone, while
    // SetLevel and Capture still change it.
    bool levelFromEnv{false};
    bool failInit{false};
    std::vector<std::shared_ptr<LogSink>> sinks;
    // Limit state of one tag: count covers the current window only, while suppressed adds up
    // across windows until the entry is cleared.
    struct Window {
        std::chrono::steady_clock::time_point start;
        std::uint32_t count{0};
        std::uint64_t suppressed{0};
    };
    std::map<std::string, Window> limits;
};

LogManager& LogManager::GetInstance() {
    // Never destroyed: lines may be written from static destructors.
    static LogManager* instance = new LogManager();
    return *instance;
}

LogManager::LogManager() : impl_(std::make_shared<Impl>()) {
    const char* env = std::getenv("TIX_LOG_LEVEL");
    if (env != nullptr && *env != '\0') {
        impl_->level = ParseLevel(env, impl_->level);
        impl_->levelFromEnv = true;
    }
    const char* file = std::getenv("TIX_LOG_FILE");
    impl_->sinks.push_back(std::make_shared<StreamSink>(file != nullptr ? file : ""));
}

void LogManager::SetLevel(LogLevel level) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->level = level;
}

LogLevel LogManager::Level() const {
    return impl_->level.load();
}

void LogManager::SetSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sinks.clear();
    if (sink) {
        impl_->sinks.push_back(std::move(sink));
    }
}

void LogManager::AddSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (sink) {
        impl_->sinks.push_back(std::move(sink));
    }
}

std::shared_ptr<CaptureSink> LogManager::Capture() {
    auto sink = std::make_shared<CaptureSink>();
    // Sinks, level and limits change under one hold of the lock, so Write never sees a half-made
    // set-up, and tags used earlier start afresh.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sinks.clear();
    impl_->sinks.push_back(sink);
    impl_->level = LogLevel::kVerbose;
    impl_->limits.clear();
    return sink;
}

void LogManager::SetFailInit(bool fail) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->failInit = fail;
}

bool LogManager::FailInit() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->failInit;
}

std::string LogManager::AppId() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->appId;
}

std::uint64_t LogManager::Suppressed(const std::string& tag) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->limits.find(tag);
    return it == impl_->limits.end() ? 0 : it->second.suppressed;
}

void LogManager::ResetLimits() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->limits.clear();
}

void LogManager::Configure(const std::string& appId, LogLevel level, std::uint8_t mode,
                           const std::string& dir) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!appId.empty()) {
        impl_->appId = appId;
    }
    if (!impl_->levelFromEnv) {
        impl_->level = level;
    }
    // Bit 1 of mode asks for a file: dir "logs" and application id "WRDN" give logs/WRDN.log. The
    // new sink replaces all installed ones, a capture sink included. TIX_LOG_FILE in the
    // environment takes precedence, and without the bit the sinks stay as they are.
    if ((mode & 0x2) != 0 && !dir.empty() && std::getenv("TIX_LOG_FILE") == nullptr) {
        std::string path = dir + "/" + impl_->appId + ".log";
        impl_->sinks.clear();
        impl_->sinks.push_back(std::make_shared<StreamSink>(path));
    }
}

void LogManager::Write(LogRecord record) {
    std::vector<std::shared_ptr<LogSink>> sinks;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Tested again although streams check the level when created, since it may have changed
        // before the line ended. kOff is the lowest number and would pass the comparison, so it
        // needs its own test.
        if (record.level > impl_->level || record.level == LogLevel::kOff) {
            return;
        }
        if (record.limit.Applied() && !record.tag.empty()) {
            auto now = std::chrono::steady_clock::now();
            auto& w = impl_->limits[record.tag];
            // A window opens with the first line let through, not on a clock minute. With
            // limitValue 3, ten quick lines bring count to 3 and the other seven only raise
            // suppressed.
            if (w.count == 0 || now - w.start >= std::chrono::minutes(1)) {
                w.start = now;
                w.count = 0;
            }
            if (w.count >= record.limit.limitValue && record.limit.limitValue > 0) {
                ++w.suppressed;
                return;
            }
            ++w.count;
        }
        record.appId = impl_->appId;
        // Copied so that sinks run without the manager's mutex: a slow sink does not block other
        // threads here, and the shared pointers keep a sink alive if SetSink replaces it
        // meanwhile.
        sinks = impl_->sinks;
    }
    for (auto& s : sinks) {
        s->Write(record);
    }
}

void LogManager::WriteBatch(std::vector<LogRecord> records) {
    std::vector<std::shared_ptr<LogSink>> sinks;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        std::size_t kept = 0;
        for (auto& record : records) {
            if (record.level > impl_->level || record.level == LogLevel::kOff) {
                continue;
            }
            record.appId = impl_->appId;
            // Kept records are packed to the front in order. At level kInfo, the records info,
            // verbose, warn leave kept at 1 when warn is reached, so it moves from index 2 to 1.
            // The address test avoids moving a record onto itself, which could lose its strings.
            if (&records[kept] != &record) {
                records[kept] = std::move(record);
            }
            ++kept;
        }
        records.resize(kept);
        sinks = impl_->sinks;
    }
    if (records.empty()) {
        return;
    }
    for (auto& s : sinks) {
        s->WriteBatch(records);
    }
}

// ---- Log ----

void Log::InitLogging(const std::string& appId, const std::string& description, std::uint8_t defaultLevel,
                      std::uint8_t mode, const std::string& dirPath) {
    (void)description;
    // Numbers above 6 have no enumerator and count as the most detailed level: 9 gives kVerbose.
    LogLevel level = defaultLevel <= 6 ? static_cast<LogLevel>(defaultLevel) : LogLevel::kVerbose;
    LogManager::GetInstance().Configure(appId, level, mode, dirPath);
}

bool Log::InitLog(const std::string& configPath, const std::string& appId, const std::string& description) {
    (void)configPath;
    (void)description;
    auto& mgr = LogManager::GetInstance();
    if (mgr.FailInit()) {
        return false;
    }
    // Passing the current level and mode 0 leaves level and sinks as they are, so only the
    // application id can change.
    mgr.Configure(appId, mgr.Level(), 0, "");
    return true;
}

std::shared_ptr<Log> Log::GetLog(const std::string& ctxId) {
    static std::mutex mutex;
    // The map is never freed, so the raw Log pointer a stream holds stays valid for contexts
    // obtained here, even during static destruction.
    static auto* logs = new std::map<std::string, std::shared_ptr<Log>>();
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = (*logs)[ctxId];
    if (!slot) {
        slot = std::make_shared<Log>(ctxId);
    }
    return slot;
}

bool Log::IsValid() const {
    return !LogManager::GetInstance().FailInit();
}

bool Log::IsEnabled(LogLevel level) const {
    return level != LogLevel::kOff && level <= LogManager::GetInstance().Level();
}

LogStreamBuffer Log::WithLevel(LogLevel level, const std::string& tag, LogLimitConfig limit) const {
    // The default stream has no owner, so nothing is added to it and its end emits nothing. The
    // caller's << arguments are still evaluated.
    if (!IsEnabled(level)) {
        return LogStreamBuffer();
    }
    return LogStreamBuffer(this, level, tag, limit);
}

LogStreamBuffer Log::Fatal(const std::string& tag, LogLimitConfig limit) const {
    return WithLevel(LogLevel::kFatal, tag, limit);
}
LogStreamBuffer Log::Error(const std::string& tag, LogLimitConfig limit) const {
    return WithLevel(LogLevel::kError, tag, limit);
}
LogStreamBuffer Log::Warn(const std::string& tag, LogLimitConfig limit) const {
    return WithLevel(LogLevel::kWarn, tag, limit);
}
LogStreamBuffer Log::Info(const std::string& tag, LogLimitConfig limit) const {
    return WithLevel(LogLevel::kInfo, tag, limit);
}
LogStreamBuffer Log::Debug(const std::string& tag, LogLimitConfig limit) const {
    return WithLevel(LogLevel::kDebug, tag, limit);
}
LogStreamBuffer Log::Verbose(const std::string& tag, LogLimitConfig limit) const {
    return WithLevel(LogLevel::kVerbose, tag, limit);
}

void Log::Emit(LogLevel level, const std::string& tag, const LogLimitConfig& limit, std::string text) const {
    LogRecord r;
    r.ctxId = ctxId_;
    r.level = level;
    r.tag = tag;
    r.limit = limit;
    r.text = std::move(text);
    LogManager::GetInstance().Write(std::move(r));
}

// ---- batch ----

LogBatch::LogBatch(std::shared_ptr<Log> log) : log_(std::move(log)) {}

LogBatch::~LogBatch() {
    Flush();
}

// The stream keeps a plain pointer to this batch and must end before it. Used as a temporary, it
// ends with its statement, and that is when its line takes its place in the batch.
LogStreamBuffer LogBatch::Line(LogLevel level) {
    if (log_ == nullptr || !log_->IsEnabled(level)) {
        return LogStreamBuffer();
    }
    return LogStreamBuffer(this, level);
}

// log_ is not null here, because Line gives out active streams only when it is set. The
// application id is left for the manager to fill in.
void LogBatch::Add(LogLevel level, std::string text) {
    LogRecord r;
    r.ctxId = log_->CtxId();
    r.level = level;
    r.text = std::move(text);
    records_.push_back(std::move(r));
}

void LogBatch::Flush() {
    if (!records_.empty()) {
        std::vector<LogRecord> records;
        // Emptying records_ by the swap lets the batch gather further lines and keeps the
        // destructor's Flush from handing the same ones over twice.
        records.swap(records_);
        LogManager::GetInstance().WriteBatch(std::move(records));
    }
}

// ---- stream ----

LogStreamBuffer::LogStreamBuffer(const Log* owner, LogLevel level, std::string tag, LogLimitConfig limit)
    : owner_(owner), level_(level), tag_(std::move(tag)), limit_(limit) {}

// owner_ doubles as the active mark, so it is set for a batch line too, even though Flush then
// goes to the batch.
LogStreamBuffer::LogStreamBuffer(LogBatch* batch, LogLevel level)
    : owner_(batch->log_.get()), batch_(batch), level_(level) {}

LogStreamBuffer::LogStreamBuffer(LogStreamBuffer&& other) noexcept
    : owner_(other.owner_),
      batch_(other.batch_),
      level_(other.level_),
      tag_(std::move(other.tag_)),
      limit_(other.limit_),
      text_(std::move(other.text_)) {
    // Only the new object may emit the line; with its owner left in place, the moved-from stream
    // would emit one too when destroyed.
    other.owner_ = nullptr;
    other.batch_ = nullptr;
}

LogStreamBuffer::~LogStreamBuffer() {
    Flush();
}

void LogStreamBuffer::Flush() {
    if (owner_ != nullptr) {
        if (batch_ != nullptr) {
            batch_->Add(level_, std::move(text_));
        } else {
            owner_->Emit(level_, tag_, limit_, std::move(text_));
        }
        // Marks the line as done, so after an explicit Flush the destructor emits nothing and
        // later values are ignored.
        owner_ = nullptr;
        batch_ = nullptr;
    }
}

namespace {
// One value streamed into a line is cut here: names and texts from outside
// cannot make a line (and the log) grow without bound.
constexpr std::size_t kMaxValue = 4096;

// The limit holds for one value, not for the whole line: 5000 bytes become the first 4096 followed
// by "...(5000 bytes)", while exactly 4096 pass whole.
void AppendCut(std::string& text, const char* s, std::size_t size) {
    if (size <= kMaxValue) {
        text.append(s, size);
        return;
    }
    text.append(s, kMaxValue);
    text += "...(" + std::to_string(size) + " bytes)";
}
}  // namespace

LogStreamBuffer& LogStreamBuffer::operator<<(const char* s) {
    // A null pointer adds nothing; the test has to come before strlen, which needs a real string.
    if (owner_ != nullptr && s != nullptr) {
        AppendCut(text_, s, std::strlen(s));
    }
    return *this;
}

LogStreamBuffer& LogStreamBuffer::operator<<(const std::string& s) {
    if (owner_ != nullptr) {
        AppendCut(text_, s.data(), s.size());
    }
    return *this;
}

LogStreamBuffer& LogStreamBuffer::operator<<(char c) {
    if (owner_ != nullptr) {
        text_ += c;
    }
    return *this;
}

LogStreamBuffer& LogStreamBuffer::operator<<(bool b) {
    if (owner_ != nullptr) {
        text_ += b ? "true" : "false";
    }
    return *this;
}

LogStreamBuffer& LogStreamBuffer::operator<<(double d) {
    if (owner_ != nullptr) {
        std::ostringstream os;
        os << d;
        text_ += os.str();
    }
    return *this;
}

LogStreamBuffer& LogStreamBuffer::operator<<(const void* p) {
    if (owner_ != nullptr) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", p);
        text_ += buf;
    }
    return *this;
}

}  // namespace log
}  // namespace common
}  // namespace vandu
}  // namespace ara
