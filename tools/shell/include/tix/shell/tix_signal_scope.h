#ifndef TIX_SHELL_TIX_SIGNAL_SCOPE_H
#define TIX_SHELL_TIX_SIGNAL_SCOPE_H

#include <signal.h>

#include <atomic>
#include <memory>

namespace tix {

// For the life of the object, SIGINT and SIGTERM (and SIGHUP with hangUp: a
// closed terminal ends the work as a Ctrl-C does) call stop (which must be
// async-signal-safe: set an atomic flag). The handlers and the stop function
// that were in place before come back when it ends, so a host process keeps
// its own Ctrl-C handling after a command ran inside it.
class TixStopSignalScope {
  public:
    using StopFunction = void (*)();

    explicit TixStopSignalScope(StopFunction stop, bool hangUp = false);
    ~TixStopSignalScope();
    TixStopSignalScope(const TixStopSignalScope&) = delete;
    TixStopSignalScope& operator=(const TixStopSignalScope&) = delete;

  private:
    StopFunction previousStop_{nullptr};
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    struct sigaction previousHup_ {};
    bool installed_{false};
    bool hangUpInstalled_{false};
};

// The one back-end of type T a command keeps for the rest of the process.
template <typename T>
std::unique_ptr<T>& TixProcessOwner() {
    static std::unique_ptr<T> owner;
    return owner;
}

// The back-end of the process a SIGINT/SIGTERM stops: Stop (a stop
// function for a scope) calls stop on the one set, if any. Clear it before
// its owner replaces or destroys it.
template <typename T, void (T::*stop)()>
class TixSignalTarget {
  public:
    static void Set(T* target) { target_.store(target); }
    static void Stop() {
        T* target = target_.load();
        if (target != nullptr) {
            (target->*stop)();
        }
    }

  private:
    static std::atomic<T*> target_;
};

template <typename T, void (T::*stop)()>
std::atomic<T*> TixSignalTarget<T, stop>::target_{nullptr};

}  // namespace tix

#endif
