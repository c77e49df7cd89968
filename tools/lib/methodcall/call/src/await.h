#ifndef TIX_TOOLS_METHODCALL_CALL_AWAIT_H
#define TIX_TOOLS_METHODCALL_CALL_AWAIT_H

#include <chrono>
#include <utility>

#include "ara/core/future.h"

namespace tix {
namespace tixmethodcall {
namespace call {

// How long one daemon instance may take to answer a query.
constexpr std::chrono::milliseconds kDaemonTimeout{300};

enum class Answer { kValue, kTimeout, kError };

template <typename Output>
Answer Await(ara::core::Future<Output>& future, Output& value) {
    if (future.wait_for(kDaemonTimeout) != ara::core::future_status::kReady) {
        return Answer::kTimeout;
    }
    auto result = future.GetResult();
    if (!result.HasValue()) {
        return Answer::kError;
    }
    value = std::move(result).Value();
    return Answer::kValue;
}

}  // namespace call
}  // namespace tixmethodcall
}  // namespace tix

#endif
