#ifndef TIX_TOOLS_TIX_LOG_H
#define TIX_TOOLS_TIX_LOG_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ara/vandu/common/log/logging.h"

namespace tix {

// Logging entry of libtixtools: context "TIXT", one line per returned stream.
class TixLog {
  public:
    class Reason;

    // One line, as the platform's stream writes it; a warning or an error
    // line also goes to the thread's Reason while one waits for its text.
    class Stream {
      public:
        Stream() = default;
        Stream(ara::vandu::common::log::LogStreamBuffer line, Reason* reason);
        Stream(Stream&& other) noexcept;
        Stream& operator=(Stream&&) = delete;
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        ~Stream();

        template <typename T>
        Stream& operator<<(const T& value) {
            line_ << value;
            if (reason_ != nullptr) {
                Append(value);
            }
            return *this;
        }

      private:
        // The platform stream's text of a value.
        template <typename T>
        void Append(const T& value) {
            if constexpr (std::is_same_v<T, bool>) {
                text_ += value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, char>) {
                text_ += value;
            } else if constexpr (std::is_enum_v<T>) {
                Append(static_cast<std::underlying_type_t<T>>(value));
            } else if constexpr (std::is_integral_v<T>) {
                text_ += sizeof(T) == 1 ? std::to_string(static_cast<int>(value)) : std::to_string(value);
            } else if constexpr (std::is_floating_point_v<T>) {
                std::ostringstream os;
                os << static_cast<double>(value);
                text_ += os.str();
            } else if constexpr (std::is_convertible_v<const T&, const char*>) {
                const char* text = value;
                if (text != nullptr) {
                    text_ += text;
                }
            } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
                text_ += std::string_view(value);
            } else {
                std::ostringstream os;
                os << static_cast<const void*>(value);
                text_ += os.str();
            }
        }

        ara::vandu::common::log::LogStreamBuffer line_;
        Reason* reason_{nullptr};
        std::string text_;
    };

    // While it lives, keeps the text of the first warning or error line this
    // thread logs, whatever the log's level and file: the reason of a failure
    // that the console is to name. Scopes nest; the inner one takes the lines.
    class Reason {
      public:
        Reason();
        ~Reason();
        Reason(const Reason&) = delete;
        Reason& operator=(const Reason&) = delete;

        const std::string& Text() const { return text_; }

      private:
        friend class TixLog;
        Reason* outer_;
        std::string text_;
    };

    // Initialises logging once per process.
    static void InitLog();
    static std::shared_ptr<ara::vandu::common::log::Log>& GetInstance();

    static Stream Verbose();
    static Stream Debug();
    static Stream Info();
    static Stream Warn();
    static Stream Error();
    // Rate-limited lines: the tag names the place, the limit is passed to the logger.
    static Stream Warn(const std::string& tag, std::uint32_t limit);
    static Stream Error(const std::string& tag, std::uint32_t limit);

  private:
    // The thread's Reason that still waits for its text, or null.
    static Reason* Waiting();

    static std::once_flag logIsInitialized_;
    static std::shared_ptr<ara::vandu::common::log::Log> logger_;
};

}  // namespace tix

#endif
