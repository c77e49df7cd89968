#ifndef TIX_CM_TYPE_SUBSCRIBER_LISTENER_H
#define TIX_CM_TYPE_SUBSCRIBER_LISTENER_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tix/cm/type/driver_type.h"

namespace tix {
namespace cm {
namespace type {

// What the runtime tells a listener about one sample that came too late.
class ListenerTimeoutInfo {
  public:
    ListenerTimeoutInfo() = default;
    ListenerTimeoutInfo(std::string sampleIndex, std::uint32_t pubPid, std::uint32_t subPid)
        : sampleIndex_(std::move(sampleIndex)), pubPid_(pubPid), subPid_(subPid) {}
    const std::string& GetSampleIndex() const { return sampleIndex_; }
    std::uint32_t GetPubPid() const { return pubPid_; }
    std::uint32_t GetSubPid() const { return subPid_; }

  private:
    std::string sampleIndex_;
    std::uint32_t pubPid_{0};
    std::uint32_t subPid_{0};
};

// Watches the samples of the application's subscriptions.
class SubscriberListener {
  public:
    SubscriberListener() = default;
    virtual ~SubscriberListener() = default;
    virtual void OnSampleLost() {}
    virtual void OnSampleTimeout(const ListenerTimeoutInfo& info, DriverType driver) {
        (void)info;
        (void)driver;
    }
    virtual void OnCyclicSampleTimeout() {}
    void SetTimeoutThreshold(std::uint32_t ms) { thresholdMs_ = ms; }
    std::uint32_t GetTimeoutThreshold() const { return thresholdMs_; }

  private:
    std::uint32_t thresholdMs_{0};
};

// A listener handed to the runtime; kind 2 = sample time-out listener, {null, 0} = none.
struct QcxListenerParams {
    std::shared_ptr<SubscriberListener> listener;
    std::uint32_t kind{0};
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
