#ifndef TIX_BASE_HANG_UP_H
#define TIX_BASE_HANG_UP_H

#include <signal.h>

namespace tix {
namespace base {

// Installs the action for SIGHUP unless SIGHUP is ignored: a program started
// under nohup (or by anyone who set SIGHUP to be ignored) is not ended by a
// hang-up. True when installed; `previous`, when given, then holds the action
// it replaced.
bool CatchHangUp(const struct sigaction& action, struct sigaction* previous = nullptr);

}  // namespace base
}  // namespace tix

#endif
