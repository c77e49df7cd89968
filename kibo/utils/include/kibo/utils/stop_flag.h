#ifndef KIBO_UTILS_STOP_FLAG_H
#define KIBO_UTILS_STOP_FLAG_H

#include <atomic>
#include <cstdint>

namespace kibo {

// The run's stop word: 0 while the run goes on, 1 once SIGINT, SIGTERM or SIGHUP
// arrived. Only the manager's signal handler writes it; missions get its address and
// only read it.
using StopFlag = std::atomic<std::uint32_t>;
static_assert(StopFlag::is_always_lock_free, "the stop flag is written from a signal handler");

extern StopFlag g_stopFlag;

// True when a flag is given and holds a non-zero value.
inline bool StopRequested(const StopFlag* stopFlag) {
    return stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed) != 0;
}

}  // namespace kibo

#endif
