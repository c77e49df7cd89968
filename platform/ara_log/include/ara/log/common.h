#ifndef ARA_LOG_COMMON_H
#define ARA_LOG_COMMON_H

#include <cstdint>

#include "ara/vandu/common/log/log_types.h"

namespace ara {
namespace log {

// Severity of a record and threshold of a logger (kOff..kVerbose); a record
// passes a threshold when its value is not above it. One scale with the
// platform log underneath.
using LogLevel = ara::vandu::common::log::LogLevel;

// Where the records of an application go; the values combine as bits.
// kRemote is accepted and has no receiver on this machine.
enum class LogMode : std::uint8_t {
    kRemote = 0x01,
    kFile = 0x02,
    kConsole = 0x04,
};

constexpr LogMode operator|(LogMode a, LogMode b) {
    return static_cast<LogMode>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

constexpr bool HasMode(LogMode set, LogMode bit) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(bit)) != 0;
}

// Source location of a record. Current() taken as a default argument names
// the caller's file, function and line.
struct SourceLocation {
    const char* file{""};
    const char* function{""};
    int line{0};

    static constexpr SourceLocation Current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            int line = __builtin_LINE()) {
        return SourceLocation{file, function, line};
    }
};

}  // namespace log
}  // namespace ara

#endif
