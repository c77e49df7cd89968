#ifndef ARA_LOG_LOG_STREAM_H
#define ARA_LOG_LOG_STREAM_H

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ara/log/common.h"
#include "ara/vandu/common/log/logging.h"

namespace ara {
namespace log {

// One record under construction. It starts with its source location and is
// emitted when the stream ends. A stream of a disabled level ignores
// everything written to it and builds no text.
class LogStream {
    using Buffer = ara::vandu::common::log::LogStreamBuffer;

  public:
    LogStream() = default;
    LogStream(Buffer buffer, const SourceLocation& where);
    LogStream(LogStream&& other) noexcept = default;
    LogStream& operator=(LogStream&&) = delete;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    ~LogStream() = default;

    bool Active() const { return buffer_.Active(); }

    LogStream& operator<<(std::string_view text) {
        if (buffer_.Active()) {
            buffer_ << std::string(text);
        }
        return *this;
    }
    // Text, characters, booleans, numbers and enumerations.
    template <typename T, typename = decltype(std::declval<Buffer&>() << std::declval<const T&>())>
    LogStream& operator<<(const T& value) {
        buffer_ << value;
        return *this;
    }

  private:
    Buffer buffer_;
};

}  // namespace log
}  // namespace ara

#endif
