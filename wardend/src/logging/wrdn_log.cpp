/*
 * Hands out log streams bound to one platform context. The level functions go through Line, which
 * picks the thread's open batch or else the shared logger; the tagged warning goes straight to the
 * logger.
 */
#include "logging/wrdn_log.h"

#include <cstdio>

namespace tix {

using ara::vandu::common::log::Log;
using ara::vandu::common::log::LogLevel;
using ara::vandu::common::log::LogLimitConfig;
using ara::vandu::common::log::LogStreamBuffer;

std::shared_ptr<Log> WrdnLog::logger_;

void WrdnLog::InitLog() {
    (void)Log::InitLog("", "WRDN", "");
    logger_ = Log::GetLog("WRDN");
    // A failure is only reported. If GetLog returned null, Logger() keeps using its own lookup.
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

namespace {
// The batch the lines of this thread go to, if any.
thread_local ara::vandu::common::log::LogBatch* tBatch = nullptr;
}  // namespace

WrdnLog::Batch::Batch() {
    // Only the outermost batch of a thread owns lines_. A nested one leaves it null, so its end
    // flushes nothing and its lines stay with the outer batch.
    if (tBatch == nullptr) {
        lines_ = std::make_unique<ara::vandu::common::log::LogBatch>(Logger());
        tBatch = lines_.get();
    }
}

WrdnLog::Batch::~Batch() {
    if (lines_ != nullptr) {
        // Cleared before the flush, so a line this thread logs meanwhile goes to the logger and
        // not into the batch being written.
        tBatch = nullptr;
        lines_->Flush();
    }
}

LogStreamBuffer WrdnLog::Line(LogLevel level) {
    if (tBatch != nullptr) {
        return tBatch->Line(level);
    }
    return Logger()->WithLevel(level, "", LogLimitConfig(0U, 0U));
}

LogStreamBuffer WrdnLog::Error() {
    return Line(LogLevel::kError);
}
LogStreamBuffer WrdnLog::Warn() {
    return Line(LogLevel::kWarn);
}
LogStreamBuffer WrdnLog::Info() {
    return Line(LogLevel::kInfo);
}
LogStreamBuffer WrdnLog::Verbose() {
    return Line(LogLevel::kVerbose);
}
LogStreamBuffer WrdnLog::Warn(const std::string& tag, unsigned int limit) {
    return Logger()->Warn(tag, LogLimitConfig(limit, 1U));
}
bool WrdnLog::Enabled(ara::vandu::common::log::LogLevel level) {
    return Logger()->IsEnabled(level);
}

}  // namespace tix
