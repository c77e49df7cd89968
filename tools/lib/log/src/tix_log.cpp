/*
 * Routes the tools' log lines to one process-wide platform logger and lets a caller catch the text
 * of a failure as it is logged. Warn and Error hand their Stream the innermost Reason of the
 * thread if that one is still empty. The Stream gathers its text as values are written and
 * delivers it on destruction, normally at the end of the logging statement. Verbose, Debug and
 * Info lines never reach a Reason.
 */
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

namespace {
thread_local TixLog::Reason* gReason = nullptr;
}  // namespace

// The scopes of a thread form a stack linked through outer_, so they must end in reverse order and
// on the thread that opened them.
TixLog::Reason::Reason() : outer_(gReason) {
    gReason = this;
}

TixLog::Reason::~Reason() {
    gReason = outer_;
}

TixLog::Reason* TixLog::Waiting() {
    // Only the innermost scope is looked at. Once it has its text, later lines go to no scope at
    // all, not to the outer one.
    return gReason != nullptr && gReason->text_.empty() ? gReason : nullptr;
}

TixLog::Stream::Stream(lg::LogStreamBuffer line, Reason* reason) : line_(std::move(line)), reason_(reason) {}

TixLog::Stream::Stream(Stream&& other) noexcept
    : line_(std::move(other.line_)), reason_(other.reason_), text_(std::move(other.text_)) {
    // The moved-from stream is still destroyed; with its pointer kept, it could fill the Reason
    // with leftover text before the real line is finished.
    other.reason_ = nullptr;
}

TixLog::Stream::~Stream() {
    // The scope may have got its text from a line finished meanwhile.
    if (reason_ != nullptr && reason_ == gReason && reason_->text_.empty()) {
        reason_->text_ = std::move(text_);
    }
}

// A stream taken before InitLog is inert instead of dereferencing nothing
// (its text still reaches a waiting Reason).
TixLog::Stream TixLog::Verbose() {
    return {logger_ ? logger_->Verbose() : lg::LogStreamBuffer(), nullptr};
}
TixLog::Stream TixLog::Debug() {
    return {logger_ ? logger_->Debug() : lg::LogStreamBuffer(), nullptr};
}
TixLog::Stream TixLog::Info() {
    return {logger_ ? logger_->Info("", {0, false}) : lg::LogStreamBuffer(), nullptr};
}
TixLog::Stream TixLog::Warn() {
    return {logger_ ? logger_->Warn("", {0, false}) : lg::LogStreamBuffer(), Waiting()};
}
TixLog::Stream TixLog::Error() {
    return {logger_ ? logger_->Error("", {0, false}) : lg::LogStreamBuffer(), Waiting()};
}

TixLog::Stream TixLog::Warn(const std::string& tag, std::uint32_t limit) {
    return {logger_ ? logger_->Warn(tag, {limit, true}) : lg::LogStreamBuffer(), Waiting()};
}

TixLog::Stream TixLog::Error(const std::string& tag, std::uint32_t limit) {
    return {logger_ ? logger_->Error(tag, {limit, true}) : lg::LogStreamBuffer(), Waiting()};
}

}  // namespace tix
