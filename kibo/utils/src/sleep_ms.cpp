/*
 * Sleeps in short steps so that a stop flag is noticed soon, and returns the milliseconds left.
 * The deadline version turns its time point into a duration and uses the same loop.
 */
#include <chrono>
#include <thread>

#include "kibo/utils/utils.h"

namespace kibo {

std::uint64_t Utils::SleepMsWithStopFlag(std::uint64_t milliseconds, const StopFlag* stopFlag) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    constexpr std::uint64_t kStepMs = 20;
    while (true) {
        // Measuring from the start keeps steps that overrun from adding up.
        const auto slept = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if (slept >= milliseconds) {
            return 0;
        }
        if (StopRequested(stopFlag)) {
            return milliseconds - slept;
        }
        const std::uint64_t left = milliseconds - slept;
        // The last step is shortened to what is left, for example 10 ms after 40 of 50.
        std::this_thread::sleep_for(std::chrono::milliseconds(left < kStepMs ? left : kStepMs));
    }
}

std::uint64_t Utils::SleepUntilWithStopFlag(std::chrono::steady_clock::time_point due,
                                            const StopFlag* stopFlag) {
    const auto now = std::chrono::steady_clock::now();
    if (due <= now) {
        return 0;
    }
    // Rounds up so the sleep does not end before the deadline: 1.2 ms becomes 2.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return SleepMsWithStopFlag(static_cast<std::uint64_t>(left), stopFlag);
}

}  // namespace kibo
