/*
 * Polls a condition up to a deadline that is stretched for slow builds: 5 s becomes 25 s under
 * TIX_TSAN.
 */
#include "tix/testsupport/wait.h"

#include <thread>

namespace tix {
namespace testsupport {

int DeadlineScale() {
#if defined(TIX_EMULATED)
    return 6;
#elif defined(TIX_TSAN)
    return 5;
#elif defined(TIX_ASAN) || defined(__SANITIZE_ADDRESS__)
    return 3;
#else
    return 1;
#endif
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
               std::chrono::milliseconds poll) {
    const auto end = std::chrono::steady_clock::now() + deadline * DeadlineScale();
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            // One last look, as the condition may have come true during the final sleep.
            return condition();
        }
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace testsupport
}  // namespace tix
