/*
 * Turns log calls into records of the platform log underneath. A logger checks the level against
 * its own threshold and the platform log, then hands out a stream that opens with the caller's
 * location; a refused level gets an inactive stream. InitLogging picks the sinks for the whole
 * process, while CreateLogger keeps one logger for each combination of id, description and
 * threshold.
 */
#include "ara/log/logging.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace ara {
namespace log {

namespace vlog = ara::vandu::common::log;

namespace {

// Keeps what follows the last slash: "/x/y/unit.cpp" gives "unit.cpp", a path without a slash
// stays whole and null gives an empty string.
std::string BaseName(const char* path) {
    std::string p = path != nullptr ? path : "";
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

LogStream::LogStream(Buffer buffer, const SourceLocation& where) : buffer_(std::move(buffer)) {
    if (buffer_.Active()) {
        buffer_ << "[" << BaseName(where.file) << ":" << where.line << " "
                << (where.function != nullptr ? where.function : "") << "] ";
    }
}

// log_ is looked up through ctxId_, so ctxId_ has to stay declared before it in the class.
Logger::Logger(std::string_view ctxId, std::string_view ctxDescription, LogLevel ctxDefaultLogLevel)
    : ctxId_(ctxId),
      ctxDescription_(ctxDescription),
      level_(ctxDefaultLogLevel),
      log_(vlog::Log::GetLog(ctxId_)) {}

bool Logger::IsEnabled(LogLevel level) const {
    // kOff is a threshold and no severity; it is refused by name because its value would pass the
    // comparison with level_.
    return level != LogLevel::kOff && level <= level_ && log_->IsEnabled(level);
}

LogStream Logger::WithLevel(LogLevel level, const SourceLocation& where) const {
    if (!IsEnabled(level)) {
        return LogStream();
    }
    return LogStream(log_->WithLevel(level), where);
}

// These wrappers hand where on explicitly; left to the default, WithLevel would record a line of
// this file.
LogStream Logger::LogFatal(const SourceLocation& where) const {
    return WithLevel(LogLevel::kFatal, where);
}
LogStream Logger::LogError(const SourceLocation& where) const {
    return WithLevel(LogLevel::kError, where);
}
LogStream Logger::LogWarn(const SourceLocation& where) const {
    return WithLevel(LogLevel::kWarn, where);
}
LogStream Logger::LogInfo(const SourceLocation& where) const {
    return WithLevel(LogLevel::kInfo, where);
}
LogStream Logger::LogDebug(const SourceLocation& where) const {
    return WithLevel(LogLevel::kDebug, where);
}
LogStream Logger::LogVerbose(const SourceLocation& where) const {
    return WithLevel(LogLevel::kVerbose, where);
}

void InitLogging(std::string_view appId, std::string_view appDescription, LogLevel appDefaultLogLevel,
                 LogMode logMode, std::string_view directoryPath) {
    (void)appDescription;
    auto& manager = vlog::LogManager::GetInstance();
    const std::string dir(directoryPath);
    // kFile with an empty directoryPath counts as no file.
    const bool toFile = HasMode(logMode, LogMode::kFile) && !dir.empty();
    const bool toConsole = HasMode(logMode, LogMode::kConsole);
    if (toFile) {
        // An existing directory is fine; where none can be made, the file
        // sink falls back to standard error.
        (void)::mkdir(dir.c_str(), 0750);
    }
    manager.Configure(std::string(appId), appDefaultLogLevel, toFile ? 0x2 : 0x0, dir);
    if (toFile && toConsole) {
        manager.AddSink(std::make_shared<vlog::StreamSink>());
    } else if (!toFile && !toConsole) {
        // Remote only: there is no receiver here.
        manager.SetSink(nullptr);
    }
}

Logger& CreateLogger(std::string_view ctxId, std::string_view ctxDescription, LogLevel ctxDefaultLogLevel) {
    using Key = std::tuple<std::string, std::string, LogLevel>;
    // Never destroyed: loggers are used from static constructors and destructors.
    static std::mutex* mutex = new std::mutex();
    static auto* loggers = new std::map<Key, std::unique_ptr<Logger>>();
    std::lock_guard<std::mutex> lock(*mutex);
    // The threshold is part of the key: the same id with kWarn and with kVerbose gives two
    // loggers. No entry is erased, so returned references stay valid.
    auto& slot = (*loggers)[Key(std::string(ctxId), std::string(ctxDescription), ctxDefaultLogLevel)];
    if (!slot) {
        slot = std::make_unique<Logger>(ctxId, ctxDescription, ctxDefaultLogLevel);
    }
    return *slot;
}

}  // namespace log
}  // namespace ara
