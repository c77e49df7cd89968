#ifndef TAVRO_VISUAL_VIZ_LOG_H
#define TAVRO_VISUAL_VIZ_LOG_H

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "ara/core/string.h"
#include "ara/log/logging.h"

namespace tavro {
namespace visual {

// Steady clock read by the gate. Defined weak, so that a test program can
// link its own clock in its place.
std::chrono::steady_clock::time_point VizLogNow();

// Logger of one source file: prefixes every message with the caller's file,
// function and line, and lets at most quantity_[L] - 1 messages of level L
// through per window of more than periodicity_ seconds. The first message that
// passes after an overflowed window carries the count of the window.
class VizLog {
  public:
    enum class Level : std::int32_t {
        FATAL = 0,
        ERROR = 1,
        WARN = 2,
        INFO = 3,
        DEBUG = 4,
        VERBOSE = 5,
        LEVEL_MAX = 6,
    };

    VizLog(const ara::core::String& fileName, const ara::core::String& description,
           ara::log::LogLevel levelVal);
    ~VizLog() = default;
    VizLog(const VizLog&) = delete;
    VizLog& operator=(const VizLog&) = delete;

    void Logger(Level levelVal, std::string_view func, std::int32_t line, std::string_view str);

  private:
    static constexpr std::size_t kLevels = static_cast<std::size_t>(Level::LEVEL_MAX);
    using TimePoint = std::chrono::steady_clock::time_point;

    void CreateLogger();
    void GetFileInfo(const ara::core::String& fileVal);
    std::int32_t FlowCtrl(Level levelVal);
    void RefreshFlowStat(Level levelVal);
    void RefreshFlowStatAll();

    // Constant-initialised, so that loggers built during static
    // initialisation of other files see them.
    static constexpr std::string_view moduleName_{"VIZ"};
    static constexpr std::string_view dash_{"-"};
    static constexpr std::int32_t periodicity_{10};
    static constexpr std::array<std::int32_t, kLevels> quantity_{10, 10, 10, 10, 100, 100};

    const ara::core::String descp_;
    const ara::log::LogLevel logLevel_;
    ara::log::Logger* logHandle_{nullptr};
    ara::core::String preFileName_{"*"};
    std::array<std::int32_t, kLevels> count_{};
    std::array<TimePoint, kLevels> period_{};
    // Guards count_ and period_: one instance serves every thread of its file.
    std::mutex mutex_;
};

}  // namespace visual
}  // namespace tavro

#endif
