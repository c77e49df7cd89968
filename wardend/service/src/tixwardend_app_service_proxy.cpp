/*
 * Gives a client one remote method and one event stream over a shared proxy. The constructor
 * initializes the method and throws if that fails. Subscribing builds a sample cache, registers a
 * receive callback and only then subscribes, so samples find a handler in place. A set cache_
 * marks a subscription that still has to be undone, by hand or in the destructor.
 */
#include "tix/wardend/proxy/tixwardend_app_service_proxy.h"

#include "tix/cm/type/com_error_domain.h"

namespace tix {
namespace wardend {
namespace proxy {

TIXWardendAppServiceProxy::TIXWardendAppServiceProxy(const tix::cm::type::HandleType& handle)
    : proxyAdapter(TIXWardendAppService::ServiceIdentifier, handle),
      RegisterAppInfo(proxyAdapter.GetProxy()) {
    if (!RegisterAppInfo.Initialize().HasValue()) {
        throw tix::cm::type::ComException(
            ara::core::ErrorCode(tix::cm::type::ComErrc::kNetworkBindingFailure));
    }
}

TIXWardendAppServiceProxy::~TIXWardendAppServiceProxy() {
    UnsubscribeLatencySwitch();
}

bool TIXWardendAppServiceProxy::SubscribeLatencySwitch(std::function<void(const LatencySwitch&)> handler,
                                                       std::uint32_t depth) {
    auto proxy = proxyAdapter.GetProxy();
    if (!proxy || !handler) {
        return false;
    }
    // With a depth of 3 the slots carry the indexes 0, 1 and 2, matching the three zeroed entries
    // the cache gets beside them.
    std::vector<std::shared_ptr<tix::cm::qcx::TypedSampleSlot<LatencySwitch>>> slots;
    for (std::uint32_t i = 0; i < depth; ++i) {
        auto slot = tix::cm::qcx::TypedSampleSlot<LatencySwitch>::MakeSampleSlot(1, nullptr);
        slot->SetIndex(i);
        slots.push_back(slot);
    }
    cache_ = std::make_shared<tix::cm::qcx::TypedSampleCache<LatencySwitch>>(
        std::vector<std::uint8_t>(depth, 0), slots);
    auto cache = cache_;
    // A strong pointer would let a callback stored in the proxy keep that same proxy alive; a weak
    // one lets a late call end quietly.
    std::weak_ptr<tix::cm::qcx::Proxy> weak = proxy;
    proxy->RegisterReceiveHandler(kLatencySwitchId, [weak, cache, handler] {
        auto p = weak.lock();
        if (!p) {
            return;
        }
        auto refs = p->GetNewSamples(kLatencySwitchId);
        if (!refs.HasValue()) {
            return;
        }
        for (const auto& ref : refs.Value()) {
            if (auto sample = cache->TakeSample(ref)) {
                handler(*sample);
            }
            // Runs for a reference without a sample too; by now sample is out of scope.
            cache->ReleaseSample(ref);
        }
    });
    return proxy->SubscribeEvent(kLatencySwitchId, nullptr, cache_, nullptr, true);
}

void TIXWardendAppServiceProxy::UnsubscribeLatencySwitch() {
    if (auto proxy = proxyAdapter.GetProxy()) {
        if (cache_) {
            proxy->UnsubscribeEvent(kLatencySwitchId);
            cache_.reset();
        }
    }
}

}  // namespace proxy
}  // namespace wardend
}  // namespace tix
