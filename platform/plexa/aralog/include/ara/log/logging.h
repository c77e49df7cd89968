#ifndef ARA_LOG_LOGGING_H
#define ARA_LOG_LOGGING_H

// Platform log: applications initialise it once, create loggers by context id
// and write records through severity streams that emit when they end.
// Loggers may be created before InitLogging, also during static
// initialisation; records go to standard error until InitLogging says more.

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

class Logger;

// One record under construction; emitted when the stream ends (or on Flush).
// A stream of a disabled level ignores what is written to it.
class LogStream {
  public:
    LogStream(const Logger* logger, LogLevel level);
    LogStream(LogStream&& other) noexcept;
    LogStream& operator=(LogStream&&) = delete;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    ~LogStream();

    // Emits what was written so far and starts an empty record.
    void Flush();
    // Source location of the record.
    LogStream& WithLocation(std::string_view file, std::string_view function, int line);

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
    std::string text_;
    std::string file_;
    std::string function_;
    int line_{0};
};

// A logging context. Owned by the platform; lives until the process ends.
class Logger {
  public:
    Logger(std::string ctxId, std::string ctxDescription, LogLevel level);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    LogStream LogFatal() const { return WithLevel(LogLevel::kFatal); }
    LogStream LogError() const { return WithLevel(LogLevel::kError); }
    LogStream LogWarn() const { return WithLevel(LogLevel::kWarn); }
    LogStream LogInfo() const { return WithLevel(LogLevel::kInfo); }
    LogStream LogDebug() const { return WithLevel(LogLevel::kDebug); }
    LogStream LogVerbose() const { return WithLevel(LogLevel::kVerbose); }
    LogStream WithLevel(LogLevel level) const;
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
void InitLogging(std::string appId, std::string appDescription, LogLevel appDefLogLevel, LogMode logMode,
                 std::string directoryPath);

// The logger of a context id; the same id gives the same logger.
Logger& CreateLogger(std::string_view ctxId, std::string_view ctxDescription, LogLevel ctxDefLogLevel);

}  // namespace log
}  // namespace ara

#endif
