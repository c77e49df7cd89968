#ifndef ARA_LOG_LOGGER_H
#define ARA_LOG_LOGGER_H

#include <memory>
#include <string>
#include <string_view>

#include "ara/log/common.h"
#include "ara/log/log_stream.h"

namespace ara {
namespace vandu {
namespace common {
namespace log {
class Log;
}  // namespace log
}  // namespace common
}  // namespace vandu

namespace log {

// A logging context. Created and owned by CreateLogger; lives until the
// process ends, so it may be used from static destructors.
class Logger {
  public:
    Logger(std::string_view ctxId, std::string_view ctxDescription, LogLevel ctxDefaultLogLevel);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    LogStream LogFatal(const SourceLocation& where = SourceLocation::Current()) const;
    LogStream LogError(const SourceLocation& where = SourceLocation::Current()) const;
    LogStream LogWarn(const SourceLocation& where = SourceLocation::Current()) const;
    LogStream LogInfo(const SourceLocation& where = SourceLocation::Current()) const;
    LogStream LogDebug(const SourceLocation& where = SourceLocation::Current()) const;
    LogStream LogVerbose(const SourceLocation& where = SourceLocation::Current()) const;
    LogStream WithLevel(LogLevel level, const SourceLocation& where = SourceLocation::Current()) const;

    // True when a record of this level would be emitted now.
    bool IsEnabled(LogLevel level) const;

    const std::string& ContextId() const { return ctxId_; }
    const std::string& ContextDescription() const { return ctxDescription_; }
    LogLevel DefaultLogLevel() const { return level_; }

  private:
    std::string ctxId_;
    std::string ctxDescription_;
    LogLevel level_;
    std::shared_ptr<const ara::vandu::common::log::Log> log_;
};

}  // namespace log
}  // namespace ara

#endif
