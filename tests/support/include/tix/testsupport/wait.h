#ifndef TIX_TESTSUPPORT_WAIT_H
#define TIX_TESTSUPPORT_WAIT_H

#include <chrono>
#include <functional>

namespace tix {
namespace testsupport {

// Factor applied to deadlines: larger under the sanitizers, which slow
// everything down.
int DeadlineScale();

// Polls the condition until it holds or the deadline (scaled) has passed;
// returns its last value. Tests wait on conditions, not on fixed sleeps.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
               std::chrono::milliseconds poll = std::chrono::milliseconds(10));

}  // namespace testsupport
}  // namespace tix

#endif
