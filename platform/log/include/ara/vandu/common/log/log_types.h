#ifndef ARA_VANDU_COMMON_LOG_LOG_TYPES_H
#define ARA_VANDU_COMMON_LOG_LOG_TYPES_H

#include <cstdint>
#include <string>

namespace ara {
namespace vandu {
namespace common {
namespace log {

enum class LogLevel : std::uint8_t {
    kOff = 0,
    kFatal = 1,
    kError = 2,
    kWarn = 3,
    kInfo = 4,
    kDebug = 5,
    kVerbose = 6,
};

const char* LogLevelName(LogLevel level);

// Rate limit of a tagged line: limitType 0 means no limit; any other value
// lets at most limitValue lines of the tag through per minute.
struct LogLimitConfig {
    std::uint32_t limitValue{0};
    std::uint32_t limitType{0};

    LogLimitConfig() = default;
    LogLimitConfig(std::uint32_t value, std::uint32_t type) : limitValue(value), limitType(type) {}
    bool Applied() const { return limitType != 0; }
};

// One emitted line, as sinks receive it.
struct LogRecord {
    std::string appId;
    std::string ctxId;
    LogLevel level{LogLevel::kInfo};
    std::string tag;
    LogLimitConfig limit;
    std::string text;
};

}  // namespace log
}  // namespace common
}  // namespace vandu
}  // namespace ara

#endif
