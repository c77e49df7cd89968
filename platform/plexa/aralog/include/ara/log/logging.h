#ifndef ARA_LOG_LOGGING_H
#define ARA_LOG_LOGGING_H

// Platform log: applications initialise it once, create loggers by context id
// and write records through severity streams that emit when they end.
// Loggers may be created before InitLogging, also during static
// initialisation; records go to standard error until InitLogging says more.
// (A reduced form of the platform log stand-in, built only while that one is
// not in the tree; same calls.)

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace ara {
namespace log {

enum class LogLevel : std::uint8_t { kOff = 0, kFatal, kError, kWarn, kInfo, kDebug, kVerbose };

// Sinks, combinable with |: remote (not available here), a file in the
// directory given to InitLogging, standard error.
enum class LogMode : std::uint8_t { kRemote = 0x01, kFile = 0x02, kConsole = 0x04 };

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

class Logger;

// One record under construction; emitted when the stream ends.
// A stream of a disabled level ignores what is written to it.
class LogStream {
  public:
    LogStream(const Logger* logger, LogLevel level, const SourceLocation& where);
    LogStream(LogStream&& other) noexcept;
    LogStream& operator=(LogStream&&) = delete;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    ~LogStream();

    bool Active() const { return logger_ != nullptr; }

    LogStream& operator<<(std::string_view text);
    LogStream& operator<<(const char* text) { return *this << std::string_view(text == nullptr ? "" : text); }
    LogStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
    LogStream& operator<<(bool value) { return *this << (value ? "true" : "false"); }
    LogStream& operator<<(char c) { return *this << std::string_view(&c, 1); }
    LogStream& operator<<(double value);
    LogStream& operator<<(float value) { return *this << static_cast<double>(value); }
    template <typename T,
              typename = std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                          !std::is_same<T, char>::value>>
    LogStream& operator<<(T value) {
        if (logger_ != nullptr) {
            text_ += std::to_string(value);
        }
        return *this;
    }

  private:
    const Logger* logger_;
    LogLevel level_;
    SourceLocation where_;
    std::string text_;
};

// A logging context. Owned by the platform; lives until the process ends.
class Logger {
  public:
    Logger(std::string ctxId, std::string ctxDescription, LogLevel level);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    LogStream LogFatal(const SourceLocation& where = SourceLocation::Current()) const {
        return WithLevel(LogLevel::kFatal, where);
    }
    LogStream LogError(const SourceLocation& where = SourceLocation::Current()) const {
        return WithLevel(LogLevel::kError, where);
    }
    LogStream LogWarn(const SourceLocation& where = SourceLocation::Current()) const {
        return WithLevel(LogLevel::kWarn, where);
    }
    LogStream LogInfo(const SourceLocation& where = SourceLocation::Current()) const {
        return WithLevel(LogLevel::kInfo, where);
    }
    LogStream LogDebug(const SourceLocation& where = SourceLocation::Current()) const {
        return WithLevel(LogLevel::kDebug, where);
    }
    LogStream LogVerbose(const SourceLocation& where = SourceLocation::Current()) const {
        return WithLevel(LogLevel::kVerbose, where);
    }
    LogStream WithLevel(LogLevel level, const SourceLocation& where = SourceLocation::Current()) const;
    bool IsEnabled(LogLevel level) const;

    const std::string& ContextId() const { return ctxId_; }
    const std::string& ContextDescription() const { return ctxDescription_; }

  private:
    std::string ctxId_;
    std::string ctxDescription_;
    LogLevel level_;
};

// Process-wide set-up. With kFile the records are appended to
// directoryPath + "/" + appId + ".log" (the directory is created when missing).
void InitLogging(std::string_view appId, std::string_view appDescription, LogLevel appDefaultLogLevel,
                 LogMode logMode, std::string_view directoryPath);

// The logger of a context id; the same id gives the same logger.
Logger& CreateLogger(std::string_view ctxId, std::string_view ctxDescription,
                     LogLevel ctxDefaultLogLevel = LogLevel::kWarn);

}  // namespace log
}  // namespace ara

#endif
