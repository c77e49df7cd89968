#ifndef ARA_VANDU_COMMON_LOG_LOG_SINK_H
#define ARA_VANDU_COMMON_LOG_LOG_SINK_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/vandu/common/log/log_types.h"

namespace ara {
namespace vandu {
namespace common {
namespace log {

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void Write(const LogRecord& record) = 0;
    // Lines handed over together, in order; by default one Write each.
    virtual void WriteBatch(const std::vector<LogRecord>& records) {
        for (const auto& record : records) {
            Write(record);
        }
    }
};

// Writes formatted lines to a stream (stderr by default) or to a file.
class StreamSink : public LogSink {
  public:
    // Empty path: stderr.
    explicit StreamSink(const std::string& path = "");
    ~StreamSink() override;
    void Write(const LogRecord& record) override;
    // Every line with the same time stamp, all in one write.
    void WriteBatch(const std::vector<LogRecord>& records) override;

  private:
    std::mutex mutex_;
    int fd_{2};
    bool own_{false};
};

// Keeps every line in memory; tests assert on it.
class CaptureSink : public LogSink {
  public:
    void Write(const LogRecord& record) override;
    std::vector<LogRecord> Records() const;
    std::vector<std::string> Texts() const;
    // Lines whose text contains the fragment.
    std::size_t Count(const std::string& fragment) const;
    bool Contains(const std::string& fragment) const { return Count(fragment) > 0; }
    bool Contains(LogLevel level, const std::string& fragment) const;
    // Waits up to timeoutMs for a line with the fragment.
    bool WaitFor(const std::string& fragment, int timeoutMs) const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

}  // namespace log
}  // namespace common
}  // namespace vandu
}  // namespace ara

#endif
