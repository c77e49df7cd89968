/*
 * Writes prefixed records through an ara::log logger and holds back floods separately for each
 * level. The constructor obtains the logger, starts the windows and stores the file name. Logger
 * then asks FlowCtrl about each message, which answers -1 to drop it, 0 to write it plainly, or a
 * positive count to write it with that count appended.
 */
#include <limits>
#include <string>

#include "tavro/visual/viz_log.h"

namespace tavro {
namespace visual {

__attribute__((weak)) std::chrono::steady_clock::time_point VizLogNow() {
    return std::chrono::steady_clock::now();
}

VizLog::VizLog(const ara::core::String& fileName, const ara::core::String& description,
               ara::log::LogLevel levelVal)
    : descp_(description), logLevel_(levelVal) {
    CreateLogger();
    GetFileInfo(fileName);
}

void VizLog::CreateLogger() {
    if (logHandle_ != nullptr) {
        return;
    }
    logHandle_ = &ara::log::CreateLogger(moduleName_, descp_, logLevel_);
    // Starts the windows now; period_ would otherwise hold the clock's epoch, and elapsed time
    // would be measured from there.
    RefreshFlowStatAll();
}

void VizLog::GetFileInfo(const ara::core::String& fileVal) {
    // "a/b/c.cpp" gives "c.cpp"; a path without a slash gives "*".
    auto slash = fileVal.rfind('/');
    preFileName_ = slash == ara::core::String::npos ? ara::core::String("*") : fileVal.substr(slash + 1);
}

std::int32_t VizLog::FlowCtrl(Level levelVal) {
    const auto i = static_cast<std::size_t>(levelVal);
    std::lock_guard<std::mutex> lock(mutex_);
    // Stops at the maximum, since a count wrapped to negative would pass the test below.
    if (count_[i] < std::numeric_limits<std::int32_t>::max()) {
        ++count_[i];
    }
    if (count_[i] < quantity_[i]) {
        return 0;
    }
    // Whole seconds, rounded down: 10.9 becomes 10 and is still inside the window, 11 is outside.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(VizLogNow() - period_[i]).count() / 1000000000;
    if (elapsed <= periodicity_) {
        return -1;
    }
    // Counts written and dropped messages alike. With a quantity of 10, nine pass and the next 16
    // are dropped; a 26th after the window returns 26.
    const std::int32_t counted = count_[i];
    count_[i] = 0;
    period_[i] = VizLogNow();
    return counted;
}

void VizLog::RefreshFlowStat(Level levelVal) {
    const auto i = static_cast<std::size_t>(levelVal);
    std::lock_guard<std::mutex> lock(mutex_);
    count_[i] = 0;
    period_[i] = VizLogNow();
}

void VizLog::RefreshFlowStatAll() {
    for (std::size_t i = 0; i < kLevels; ++i) {
        RefreshFlowStat(static_cast<Level>(i));
    }
}

void VizLog::Logger(Level levelVal, std::string_view func, std::int32_t line, std::string_view str) {
    if (logHandle_ == nullptr) {
        return;
    }
    if (levelVal < Level::FATAL || levelVal >= Level::LEVEL_MAX) {
        return;
    }
    // Indexed by Level, so the order must match the enumerators.
    static constexpr ara::log::LogLevel kSeverity[kLevels] = {
        ara::log::LogLevel::kFatal, ara::log::LogLevel::kError, ara::log::LogLevel::kWarn,
        ara::log::LogLevel::kInfo,  ara::log::LogLevel::kDebug, ara::log::LogLevel::kVerbose};
    const std::int32_t gate = FlowCtrl(levelVal);
    if (gate < 0) {
        return;
    }
    // Counted either way; the text is built only when a record will be written.
    if (!logHandle_->IsEnabled(kSeverity[static_cast<std::size_t>(levelVal)])) {
        return;
    }
    ara::core::String text;
    // The spare 32 cover two dashes, a line number of up to 11 characters, ": " and a bracketed
    // count of up to 12, 27 in all.
    text.reserve(preFileName_.size() + func.size() + str.size() + 32);
    text += preFileName_;
    text += dash_;
    text += func;
    text += dash_;
    text += std::to_string(line);
    text += ": ";
    text += str;
    if (gate > 0) {
        text += "<";
        text += std::to_string(gate);
        text += ">";
    }
    // The location passed here is this file's; the caller's is in the text.
    switch (levelVal) {
        case Level::FATAL:
            logHandle_->LogFatal({__FILE__, "Logger", __LINE__}) << text;
            break;
        case Level::ERROR:
            logHandle_->LogError({__FILE__, "Logger", __LINE__}) << text;
            break;
        case Level::WARN:
            logHandle_->LogWarn({__FILE__, "Logger", __LINE__}) << text;
            break;
        case Level::INFO:
            logHandle_->LogInfo({__FILE__, "Logger", __LINE__}) << text;
            break;
        case Level::DEBUG:
            logHandle_->LogDebug({__FILE__, "Logger", __LINE__}) << text;
            break;
        case Level::VERBOSE:
            logHandle_->LogVerbose({__FILE__, "Logger", __LINE__}) << text;
            break;
        case Level::LEVEL_MAX:
            break;
    }
}

}  // namespace visual
}  // namespace tavro
