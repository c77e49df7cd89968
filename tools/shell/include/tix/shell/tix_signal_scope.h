#ifndef TIX_SHELL_TIX_SIGNAL_SCOPE_H
#define TIX_SHELL_TIX_SIGNAL_SCOPE_H

#include <signal.h>

namespace tix {

// For the life of the object, SIGINT and SIGTERM call stop (which must be
// async-signal-safe: set an atomic flag). The handlers and the stop function
// that were in place before come back when it ends, so a host process keeps
// its own Ctrl-C handling after a command ran inside it.
class TixStopSignalScope {
  public:
    using StopFunction = void (*)();

    explicit TixStopSignalScope(StopFunction stop);
    ~TixStopSignalScope();
    TixStopSignalScope(const TixStopSignalScope&) = delete;
    TixStopSignalScope& operator=(const TixStopSignalScope&) = delete;

  private:
    StopFunction previousStop_{nullptr};
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    bool installed_{false};
};

}  // namespace tix

#endif
