/*
 * Routes SIGINT, SIGTERM and, on request, SIGHUP to a stop function while a scope object lives.
 * The constructor puts the function in a global slot before it installs the handler that reads it;
 * the destructor restores the saved dispositions first and the saved function last, so nested
 * scopes must end in reverse order.
 */
#include "tix/shell/tix_signal_scope.h"

#include <atomic>

#include "tix/base/hang_up.h"

namespace tix {

namespace {

std::atomic<TixStopSignalScope::StopFunction> g_stop{nullptr};

extern "C" void TixStopSignalHandler(int) {
    const TixStopSignalScope::StopFunction stop = g_stop.load();
    if (stop != nullptr) {
        stop();
    }
}

}  // namespace

TixStopSignalScope::TixStopSignalScope(StopFunction stop, bool hangUp)
    : previousStop_(g_stop.exchange(stop)) {
    struct sigaction action {};
    action.sa_handler = TixStopSignalHandler;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, a blocking call that a signal interrupts can return with EINTR.
    action.sa_flags = 0;
    const bool intOk = sigaction(SIGINT, &action, &previousInt_) == 0;
    const bool termOk = sigaction(SIGTERM, &action, &previousTerm_) == 0;
    // Half an installation is taken back, so installed_ means both signals or neither.
    if (intOk && !termOk) {
        (void)sigaction(SIGINT, &previousInt_, nullptr);
    }
    installed_ = intOk && termOk;
    hangUpInstalled_ = installed_ && hangUp && base::CatchHangUp(action, &previousHup_);
}

TixStopSignalScope::~TixStopSignalScope() {
    if (installed_) {
        (void)sigaction(SIGINT, &previousInt_, nullptr);
        (void)sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    if (hangUpInstalled_) {
        (void)sigaction(SIGHUP, &previousHup_, nullptr);
    }
    g_stop.store(previousStop_);
}

}  // namespace tix
