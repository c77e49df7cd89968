#ifndef TIX_TOOLS_TIX_DAEMON_ANSWER_H
#define TIX_TOOLS_TIX_DAEMON_ANSWER_H

#include <chrono>
#include <utility>

#include "ara/core/future.h"

namespace tix {
namespace tixtools {
namespace common {

// How long one daemon instance may take to answer a query.
constexpr std::chrono::milliseconds kDaemonTimeout{300};

enum class Answer { kValue, kTimeout, kError };

// Waits for one daemon's reply: not ready in time, ready with an error, or
// ready with a value (moved into `value`).
template <typename Output>
Answer Await(ara::core::Future<Output>& future, Output& value,
             std::chrono::milliseconds timeout = kDaemonTimeout) {
    if (future.wait_for(timeout) != ara::core::future_status::kReady) {
        return Answer::kTimeout;
    }
    auto result = future.GetResult();
    if (!result.HasValue()) {
        return Answer::kError;
    }
    value = std::move(result).Value();
    return Answer::kValue;
}

}  // namespace common
}  // namespace tixtools
}  // namespace tix

#endif
