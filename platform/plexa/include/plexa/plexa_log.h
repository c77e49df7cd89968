#ifndef PLEXA_PLEXA_LOG_H
#define PLEXA_PLEXA_LOG_H

// The framework's logger: every message of the framework and of its
// applications goes through it. It starts as the framework's own context
// ("PLXA", warnings and above) and is replaced once the application has set
// up the platform log.

#include <atomic>
#include <cstdint>

#include "ara/log/logging.h"

namespace Plexa {

class PlexaLogger {
  public:
    static PlexaLogger& GetInstance();
    ara::log::Logger& Get() const { return *logger_.load(std::memory_order_acquire); }
    void Set(ara::log::Logger& logger) { logger_.store(&logger, std::memory_order_release); }

  private:
    PlexaLogger();
    std::atomic<ara::log::Logger*> logger_;
};

// Configuration codes of the log mode and level. Mode: a bit set, 1 remote,
// 2 file, 4 console (no known bit: console). Level: 0 off, 1 fatal, 2 error,
// 3 warn, 4 info, 5 debug, 6 and above verbose.
ara::log::LogMode ParseLogMode(std::uint32_t code);
ara::log::LogLevel ParseLogLevel(std::uint32_t code);

}  // namespace Plexa

// A record of the calling function: its text starts with "<function>() | ".
#define PLEXA_LOG_AT(method) PLEXA_LOG_AS(method, __func__)
// The same on behalf of a named function (for records deferred out of it).
#define PLEXA_LOG_AS(method, function)                            \
    ::Plexa::PlexaLogger::GetInstance().Get().method(             \
        ::ara::log::SourceLocation{__FILE__, function, __LINE__}) \
        << function << "() | "
#define PLEXA_LOG_FATAL PLEXA_LOG_AT(LogFatal)
#define PLEXA_LOG_ERROR PLEXA_LOG_AT(LogError)
#define PLEXA_LOG_WARN PLEXA_LOG_AT(LogWarn)
#define PLEXA_LOG_INFO PLEXA_LOG_AT(LogInfo)
#define PLEXA_LOG_DEBUG PLEXA_LOG_AT(LogDebug)

#endif
