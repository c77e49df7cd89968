#ifndef TIX_COM_DETAIL_KNOBS_H
#define TIX_COM_DETAIL_KNOBS_H

// Failure switches of the runtime, set by the test-support library.

#include <atomic>
#include <cstdint>

namespace tix {
namespace com {
namespace detail {

struct Knobs {
    std::atomic<bool> initFails{false};
    std::atomic<bool> invalidSubscriber{false};
    std::atomic<bool> invalidPublisher{false};
    std::atomic<bool> publisherAdapterUninitialised{false};
    std::atomic<bool> invalidMethodClient{false};
    std::atomic<bool> invalidFieldClient{false};
    // Reported by SOME/IP entities made while it is set.
    std::atomic<std::int32_t> someipAppInitState{0};
    std::atomic<bool> configAddFails{false};
    std::atomic<bool> configDeleteFails{false};
};

Knobs& TheKnobs();

}  // namespace detail
}  // namespace com
}  // namespace tix

#endif
