/*
 * Turns each finished log stream into one line of text and writes it to standard error, a file or
 * both. Logger::WithLevel hands out a stream that is either tied to the logger or inactive; the
 * stream gathers text and its destructor passes it to Emit. The sinks, application id and loggers
 * live in one Registry, whose mutex Emit, InitLogging and CreateLogger take. Works before
 * InitLogging, with the registry's defaults.
 */
#include "ara/log/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

namespace ara {
namespace log {
namespace {

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::kFatal:
            return "fatal";
        case LogLevel::kError:
            return "error";
        case LogLevel::kWarn:
            return "warn";
        case LogLevel::kInfo:
            return "info";
        case LogLevel::kDebug:
            return "debug";
        case LogLevel::kVerbose:
            return "verbose";
        case LogLevel::kOff:
            break;
    }
    return "off";
}

// Continues after a short write: if 60 of 100 bytes go out, the next turn writes the other 40. Any
// error but EINTR drops the rest silently, since the log has nowhere to report it.
void WriteFully(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Sinks and loggers of the process. Never destroyed, so that loggers held by
// objects with static storage stay valid while the process ends.
struct Registry {
    // Guards all the fields below.
    std::mutex mutex;
    std::string appId{"----"};
    LogMode mode{LogMode::kConsole};
    int fileFd{-1};
    // Loggers are held by pointer and never removed, so the references CreateLogger returns stay
    // valid as the list grows.
    std::deque<std::unique_ptr<Logger>> loggers;
};

// Built on first use, so loggers created during static initialisation find it ready whatever the
// order of the source files.
Registry& GetRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

std::string Timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // Keeps only the part below a second: 1234567 ms gives 567.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// Builds time, application id, context id, level, location and text, in that order; "src/main.cpp"
// is shortened to "main.cpp". The lock is held through the writes, so lines of different threads
// do not mix. The time is taken before the lock, so a line that had to wait may follow one with a
// later time.
void Emit(const Logger& logger, LogLevel level, const SourceLocation& where, const std::string& text) {
    std::string record = Timestamp();
    Registry& reg = GetRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    record += ' ';
    record += reg.appId;
    record += ' ';
    record += logger.ContextId();
    record += ' ';
    record += LevelName(level);
    std::string file = where.file != nullptr ? where.file : "";
    if (!file.empty()) {
        std::size_t slash = file.rfind('/');
        record += " [";
        record += slash == std::string::npos ? file : file.substr(slash + 1);
        record += ':';
        record += std::to_string(where.line);
        record += ' ';
        record += where.function != nullptr ? where.function : "";
        record += ']';
    }
    record += ' ';
    record += text;
    record += '\n';
    if (HasMode(reg.mode, LogMode::kConsole)) {
        WriteFully(STDERR_FILENO, record);
    }
    // If the log file could not be opened, fileFd is -1 and this sink is skipped.
    if (HasMode(reg.mode, LogMode::kFile) && reg.fileFd >= 0) {
        WriteFully(reg.fileFd, record);
    }
}

}  // namespace

LogStream::LogStream(const Logger* logger, LogLevel level, const SourceLocation& where)
    : logger_(logger), level_(level), where_(where) {}

LogStream::LogStream(LogStream&& other) noexcept
    : logger_(other.logger_), level_(other.level_), where_(other.where_), text_(std::move(other.text_)) {
    // The source must become inactive, or both destructors would emit the record.
    other.logger_ = nullptr;
}

LogStream::~LogStream() {
    if (logger_ != nullptr) {
        Emit(*logger_, level_, where_, text_);
    }
}

LogStream& LogStream::operator<<(std::string_view text) {
    if (logger_ != nullptr) {
        text_ += text;
    }
    return *this;
}

LogStream& LogStream::operator<<(double value) {
    if (logger_ != nullptr) {
        text_ += std::to_string(value);
    }
    return *this;
}

Logger::Logger(std::string ctxId, std::string ctxDescription, LogLevel level)
    : ctxId_(std::move(ctxId)), ctxDescription_(std::move(ctxDescription)), level_(level) {}

// Lower numbers are more severe: a kWarn (3) logger passes kError (2) but not kInfo (4). A kOff
// logger passes nothing.
bool Logger::IsEnabled(LogLevel level) const {
    return level != LogLevel::kOff && level <= level_;
}

LogStream Logger::WithLevel(LogLevel level, const SourceLocation& where) const {
    return LogStream(IsEnabled(level) ? this : nullptr, level, where);
}

void InitLogging(std::string_view appId, std::string_view appDescription, LogLevel appDefaultLogLevel,
                 LogMode logMode, std::string_view directoryPath) {
    (void)appDescription;
    (void)appDefaultLogLevel;
    Registry& reg = GetRegistry();
    int fd = -1;
    if (HasMode(logMode, LogMode::kFile) && !directoryPath.empty()) {
        std::string dir(directoryPath);
        ::mkdir(dir.c_str(), 0700);  // an existing directory is fine; open tells the rest
        std::string path = dir + "/" + std::string(appId) + ".log";
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    // The file is opened before the lock is taken, so other threads can log meanwhile. The swap
    // needs the lock, as Emit could otherwise write to a descriptor just closed.
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.appId = std::string(appId);
    reg.mode = logMode;
    // A repeated call replaces the earlier file, even when the new mode has none.
    if (reg.fileFd >= 0) {
        ::close(reg.fileFd);
    }
    reg.fileFd = fd;
}

// The first call for an id fixes its description and level; later calls get that logger and their
// other arguments are ignored. Search and insertion share one lock, so two threads cannot both add
// the same id.
Logger& CreateLogger(std::string_view ctxId, std::string_view ctxDescription, LogLevel ctxDefaultLogLevel) {
    Registry& reg = GetRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (const auto& logger : reg.loggers) {
        if (logger->ContextId() == ctxId) {
            return *logger;
        }
    }
    reg.loggers.push_back(
        std::make_unique<Logger>(std::string(ctxId), std::string(ctxDescription), ctxDefaultLogLevel));
    return *reg.loggers.back();
}

}  // namespace log
}  // namespace ara
