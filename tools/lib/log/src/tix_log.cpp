#include "tix/tools/tix_log.h"

#include <cstdio>

namespace tix {

namespace lg = ara::vandu::common::log;

std::once_flag TixLog::logIsInitialized_;
std::shared_ptr<lg::Log> TixLog::logger_;

void TixLog::InitLog() {
    std::call_once(logIsInitialized_, [] {
        (void)lg::Log::InitLog("", "TIXT", "");
        logger_ = lg::Log::GetLog("TIXT");
        if (!logger_ || !logger_->IsValid()) {
            std::printf("[ERROR]: Log init failed!\n");
            std::fflush(stdout);
        }
    });
}

std::shared_ptr<lg::Log>& TixLog::GetInstance() {
    return logger_;
}

// A stream taken before InitLog is inert instead of dereferencing nothing.
TixLog::Stream TixLog::Verbose() {
    return logger_ ? logger_->Verbose() : Stream();
}
TixLog::Stream TixLog::Debug() {
    return logger_ ? logger_->Debug() : Stream();
}
TixLog::Stream TixLog::Info() {
    return logger_ ? logger_->Info("", {0, false}) : Stream();
}
TixLog::Stream TixLog::Warn() {
    return logger_ ? logger_->Warn("", {0, false}) : Stream();
}
TixLog::Stream TixLog::Error() {
    return logger_ ? logger_->Error("", {0, false}) : Stream();
}

TixLog::Stream TixLog::Warn(const std::string& tag, std::uint32_t limit) {
    return logger_ ? logger_->Warn(tag, {limit, true}) : Stream();
}

TixLog::Stream TixLog::Error(const std::string& tag, std::uint32_t limit) {
    return logger_ ? logger_->Error(tag, {limit, true}) : Stream();
}

}  // namespace tix
