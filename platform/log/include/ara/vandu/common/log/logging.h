#ifndef ARA_VANDU_COMMON_LOG_LOGGING_H
#define ARA_VANDU_COMMON_LOG_LOGGING_H

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/log_types.h"

namespace ara {
namespace vandu {
namespace common {
namespace log {

class Log;
class LogBatch;

// One line under construction; emitted when the stream object ends (or, for
// a line of a batch, handed to the batch). A stream for a disabled level
// ignores everything written to it.
class LogStreamBuffer {
  public:
    LogStreamBuffer() = default;
    LogStreamBuffer(const Log* owner, LogLevel level, std::string tag, LogLimitConfig limit);
    LogStreamBuffer(LogBatch* batch, LogLevel level);
    LogStreamBuffer(LogStreamBuffer&& other) noexcept;
    LogStreamBuffer& operator=(LogStreamBuffer&&) = delete;
    LogStreamBuffer(const LogStreamBuffer&) = delete;
    LogStreamBuffer& operator=(const LogStreamBuffer&) = delete;
    ~LogStreamBuffer();

    bool Active() const { return owner_ != nullptr; }
    void Flush();

    LogStreamBuffer& operator<<(const char* s);
    LogStreamBuffer& operator<<(const std::string& s);
    LogStreamBuffer& operator<<(char c);
    LogStreamBuffer& operator<<(bool b);
    LogStreamBuffer& operator<<(double d);
    LogStreamBuffer& operator<<(float f) { return *this << static_cast<double>(f); }
    LogStreamBuffer& operator<<(const void* p);
    template <typename T,
              typename = std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                          !std::is_same<T, char>::value>>
    LogStreamBuffer& operator<<(T v) {
        if (owner_ != nullptr) {
            if constexpr (sizeof(T) == 1) {
                text_ += std::to_string(static_cast<int>(v));
            } else {
                text_ += std::to_string(v);
            }
        }
        return *this;
    }
    template <typename E, typename = std::enable_if_t<std::is_enum<E>::value>, typename = void>
    LogStreamBuffer& operator<<(E v) {
        return *this << static_cast<std::underlying_type_t<E>>(v);
    }

  private:
    const Log* owner_{nullptr};
    LogBatch* batch_{nullptr};
    LogLevel level_{LogLevel::kInfo};
    std::string tag_;
    LogLimitConfig limit_;
    std::string text_;
};

// A logging context. Obtained through GetLog; shared and thread-safe.
class Log {
  public:
    // Process-wide set-up: application id, description, default level
    // (LogLevel numbering), mode (bit 0 console, bit 1 file in dirPath) and
    // directory. May be called more than once; the last call wins.
    static void InitLogging(const std::string& appId, const std::string& description,
                            std::uint8_t defaultLevel, std::uint8_t mode, const std::string& dirPath);
    // Short form used by libraries: (config path, application id, description).
    static bool InitLog(const std::string& configPath, const std::string& appId,
                        const std::string& description);
    static std::shared_ptr<Log> GetLog(const std::string& ctxId);

    explicit Log(std::string ctxId) : ctxId_(std::move(ctxId)) {}

    // False when logging could not be set up.
    bool IsValid() const;
    bool IsEnabled(LogLevel level) const;
    const std::string& CtxId() const { return ctxId_; }

    LogStreamBuffer Fatal(const std::string& tag = "", LogLimitConfig limit = {}) const;
    LogStreamBuffer Error(const std::string& tag = "", LogLimitConfig limit = {}) const;
    LogStreamBuffer Warn(const std::string& tag = "", LogLimitConfig limit = {}) const;
    LogStreamBuffer Info(const std::string& tag = "", LogLimitConfig limit = {}) const;
    LogStreamBuffer Debug(const std::string& tag = "", LogLimitConfig limit = {}) const;
    LogStreamBuffer Verbose(const std::string& tag = "", LogLimitConfig limit = {}) const;
    LogStreamBuffer WithLevel(LogLevel level, const std::string& tag = "", LogLimitConfig limit = {}) const;

    // Called by LogStreamBuffer when a line is complete.
    void Emit(LogLevel level, const std::string& tag, const LogLimitConfig& limit, std::string text) const;

  private:
    std::string ctxId_;
};

// The lines of one pass over many items (a query over a registry),
// gathered and handed to the sinks when the batch ends: every line keeps its
// level, its text and its place among the others, and the lines of a pass
// are written together, with one time stamp, instead of one write each. A
// line of a level that is off is not built. Tagged (rate-limited) lines do
// not go into a batch.
class LogBatch {
  public:
    explicit LogBatch(std::shared_ptr<Log> log);
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

    // A line of this batch, inactive when the level is off.
    LogStreamBuffer Line(LogLevel level);
    // Hands the lines gathered so far to the sinks.
    void Flush();

  private:
    friend class LogStreamBuffer;
    void Add(LogLevel level, std::string text);

    std::shared_ptr<Log> log_;
    std::vector<LogRecord> records_;
};

// Process-wide settings; tests use these to capture and to inject failures.
class LogManager {
  public:
    static LogManager& GetInstance();

    void SetLevel(LogLevel level);
    LogLevel Level() const;
    // Replaces every sink by this one (null: drop all lines).
    void SetSink(std::shared_ptr<LogSink> sink);
    void AddSink(std::shared_ptr<LogSink> sink);
    // Installs a capture sink receiving every level; returns it.
    std::shared_ptr<CaptureSink> Capture();
    // Makes IsValid() report false (test switch).
    void SetFailInit(bool fail);
    bool FailInit() const;
    std::string AppId() const;
    // Lines of a tag held back by its rate limit so far.
    std::uint64_t Suppressed(const std::string& tag) const;
    void ResetLimits();

    void Configure(const std::string& appId, LogLevel level, std::uint8_t mode, const std::string& dir);
    void Write(LogRecord record);
    // Untagged lines, in order; those of a level that is off are left out.
    void WriteBatch(std::vector<LogRecord> records);

  private:
    LogManager();
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace log
}  // namespace common
}  // namespace vandu
}  // namespace ara

#endif
