/*
 * Sends the typed samples of one event to its subscribers. The template encodes a sample and
 * passes the bytes to the base, which holds the skeleton, the event id, the traffic policy and the
 * initialized flag. Initialize has to succeed before the first Send; until then Send returns
 * kServiceNotAvailable and sends nothing.
 */
#ifndef ARA_COM_INTERNAL_SKELETON_EVENT_ADAPTER_H
#define ARA_COM_INTERNAL_SKELETON_EVENT_ADAPTER_H

#include <cstdint>
#include <memory>

#include "ara/com/internal/codec.h"
#include "ara/com/internal/skeleton/skeleton_adapter.h"
#include "ara/core/result.h"
#include "tix/cm/type/traffic_ctrl_policy.h"

namespace ara {
namespace com {
namespace internal {
namespace skeleton {
namespace event {

class EventAdapterBase {
  public:
    EventAdapterBase(std::shared_ptr<Skeleton> skeleton, std::uint32_t eventId);
    virtual ~EventAdapterBase() = default;
    // Samples over the policy's budget are not sent.
    void SetTrafficCtrl(std::shared_ptr<tix::cm::type::TrafficCtrlPolicy> policy);
    ara::core::Result<void> Initialize();
    bool IsInitialized() const { return initialized_; }
    std::uint32_t GetEventId() const { return eventId_; }
    // Subscribers queued for; never blocks on a slow one.
    std::size_t SendBytes(const std::vector<std::uint8_t>& bytes);

  protected:
    // Shared ownership, so the skeleton lives at least as long as the adapter.
    std::shared_ptr<Skeleton> skeleton_;
    std::uint32_t eventId_;
    std::shared_ptr<tix::cm::type::TrafficCtrlPolicy> policy_;
    bool initialized_{false};
};

template <typename SampleType>
class EventAdapter : public EventAdapterBase {
  public:
    EventAdapter(std::shared_ptr<Skeleton> skeleton, std::uint32_t eventId,
                 const tix::cm::type::ServiceIdentifierType& service,
                 const tix::cm::type::InstanceIdentifier& instance)
        : EventAdapterBase(std::move(skeleton), eventId) {
        (void)service;
        (void)instance;
    }
    // Delivers the sample to every subscribed application.
    ara::core::Result<void> Send(const SampleType& sample) {
        if (!initialized_) {
            return ara::core::Result<void>(
                ara::core::ErrorCode(tix::cm::type::ComErrc::kServiceNotAvailable));
        }
        // The number of subscribers reached is dropped, so success means that the sample was
        // handed over, not that someone received it: with no subscriber, or over the policy's
        // budget, the result is still a success.
        SendBytes(Encode(sample));
        return ara::core::Result<void>();
    }
};

}  // namespace event
}  // namespace skeleton
}  // namespace internal
}  // namespace com
}  // namespace ara

#endif
