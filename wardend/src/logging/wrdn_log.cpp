#include "logging/wrdn_log.h"

#include <cstdio>

namespace tix {

using ara::vandu::common::log::Log;
using ara::vandu::common::log::LogLimitConfig;
using ara::vandu::common::log::LogStreamBuffer;

std::shared_ptr<Log> WrdnLog::logger_;

void WrdnLog::InitLog() {
    (void)Log::InitLog("", "WRDN", "");
    logger_ = Log::GetLog("WRDN");
    if (logger_ == nullptr || !logger_->IsValid()) {
        std::fputs("[ERROR]: Log init failed!\n", stdout);
        std::fflush(stdout);
    }
}

const std::shared_ptr<Log>& WrdnLog::Logger() {
    if (logger_ != nullptr) {
        return logger_;
    }
    // Before InitLog (tests, early start-up) lines still reach the context.
    static const std::shared_ptr<Log> early = Log::GetLog("WRDN");
    return early;
}

LogStreamBuffer WrdnLog::Error() {
    return Logger()->Error("", LogLimitConfig(0U, 0U));
}
LogStreamBuffer WrdnLog::Warn() {
    return Logger()->Warn("", LogLimitConfig(0U, 0U));
}
LogStreamBuffer WrdnLog::Info() {
    return Logger()->Info("", LogLimitConfig(0U, 0U));
}
LogStreamBuffer WrdnLog::Verbose() {
    return Logger()->Verbose();
}
LogStreamBuffer WrdnLog::Warn(const std::string& tag, unsigned int limit) {
    return Logger()->Warn(tag, LogLimitConfig(limit, 1U));
}
bool WrdnLog::Enabled(ara::vandu::common::log::LogLevel level) {
    return Logger()->IsEnabled(level);
}

}  // namespace tix
