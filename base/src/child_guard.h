#ifndef TIX_BASE_SRC_CHILD_GUARD_H
#define TIX_BASE_SRC_CHILD_GUARD_H

#include <sys/types.h>

namespace tix {
namespace base {
namespace guard {

// The socket to the watchdog of GuardChildren, -1 without one.
int WatchdogFd() noexcept;
// Tells the watchdog of a process group that starts (gid > 0) or is gone (a child
// about to be reaped: -gid). Async-signal-safe; never blocks.
void Tell(pid_t signedGroup) noexcept;
// Readable once StopAllChildren was called; -1 without GuardChildren.
int StopFd() noexcept;
// True when a process other than `except` (zombies aside) belongs to the group.
bool GroupHasMembers(pid_t group, pid_t except);

}  // namespace guard
}  // namespace base
}  // namespace tix

#endif
