/*
 * Installs a SIGHUP action unless the signal is already ignored, as nohup arranges.
 */
#include "tix/base/hang_up.h"

namespace tix {
namespace base {

bool CatchHangUp(const struct sigaction& action, struct sigaction* previous) {
    struct sigaction current {};
    if (::sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return false;
    }
    if (::sigaction(SIGHUP, &action, nullptr) != 0) {
        return false;
    }
    // Filled only once the new action stands, so false leaves it untouched.
    if (previous != nullptr) {
        *previous = current;
    }
    return true;
}

}  // namespace base
}  // namespace tix
