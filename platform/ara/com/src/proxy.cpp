/*
 * Implements the client side of a service on top of the bus: finding instances, connecting to one,
 * tracking method states, sending requests and receiving event samples. A found offer becomes a
 * handle, CreateProxy turns the handle back into an offer and connects, and the adapters at the
 * end wrap these steps. Samples travel from the bus through Deliver into a cache slot, wait there
 * until GetNewSamples hands them out, and free the slot on Release. The proxy's mutex guards its
 * maps and is not held while handlers run or samples are decoded.
 */
#include <algorithm>
#include <atomic>

#include "ara/com/internal/proxy/method_adapter.h"
#include "ara/com/internal/proxy/proxy_adapter.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/driver/dds/dds_service_discovery_info.h"
#include "tix/cm/qcx/proxy.h"
#include "tix/cm/type/service_discovery_info.h"
#include "tix/tixcm/register_dfx_interface.h"
#include "wardend_hooks.h"

namespace tix {
namespace cm {
namespace qcx {

using ara::com::internal::ServiceIdentifierOf;
using ara::com::internal::TransportInstance;

// ---- sample cache --------------------------------------------------------

bool SampleCacheBase::Store(const std::uint8_t* data, std::size_t size, std::uint8_t e2eStatus,
                            std::uint64_t sequence) {
    // The slot is reserved under the lock, filled without it and published under it again, so a
    // slow decode does not block TakeNew or Release.
    std::uint32_t index = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes the lowest free slot: with states {2, 1, 0, 0} the sample goes to index 2. With no
        // 0 left, the new sample is dropped and the older ones stay.
        auto it = std::find(status_.begin(), status_.end(), 0);
        if (it == status_.end()) {
            ++dropped_;
            return false;
        }
        index = static_cast<std::uint32_t>(it - status_.begin());
        *it = 2;  // being filled
    }
    bool ok = Fill(index, data, size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
        // The reserved slot goes back to free, so an unreadable sample costs a drop count but no
        // slot.
        status_[index] = 0;
        ++dropped_;
        return false;
    }
    // State and queue entry change under one lock, so TakeNew finds a reference in the queue only
    // when its slot is filled.
    status_[index] = 1;
    fresh_.push_back(SampleReference{index, e2eStatus, sequence});
    return true;
}

// Moves each reference from the queue to the caller and its slot from 1 to 2. With three samples
// waiting and maxCount 2, the oldest two are returned and the third stays for the next call. The
// caller has to release each reference, or Store runs out of free slots.
std::vector<SampleReference> SampleCacheBase::TakeNew(std::size_t maxCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SampleReference> out;
    while (!fresh_.empty() && out.size() < maxCount) {
        SampleReference ref = fresh_.front();
        fresh_.pop_front();
        status_[ref.index] = 2;
        out.push_back(ref);
    }
    return out;
}

void SampleCacheBase::Release(const SampleReference& ref) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An index out of range, or a slot that is free or still holds an untaken sample, is
        // ignored.
        if (ref.index >= status_.size() || status_[ref.index] != 2) {
            return;
        }
    }
    // The value is cleared while the slot is still in state 2. Were it marked free first, Store
    // could refill it and this call would wipe the new sample.
    Clear(ref.index);
    std::lock_guard<std::mutex> lock(mutex_);
    status_[ref.index] = 0;
}

std::uint64_t SampleCacheBase::Dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

// ---- proxy ---------------------------------------------------------------

namespace {

type::HandleType ToHandle(const tix::bus::OfferInfo& o) {
    return type::HandleType(o.service, o.instance, o.endpoint, o.pid, o.generation);
}

ara::core::Result<type::FindServiceHandle> StartFind(
    const std::string& service, const std::string& instance,
    std::function<void(const std::vector<type::HandleType>&)> cb) {
    // The wildcard instance is translated here, so both public StartFindService overloads accept
    // it.
    std::uint32_t h = tix::bus::StartFind(service, TransportInstance(instance),
                                          [cb](const std::vector<tix::bus::OfferInfo>& offers) {
                                              std::vector<type::HandleType> handles;
                                              for (const auto& o : offers) {
                                                  handles.push_back(ToHandle(o));
                                              }
                                              // Sorted so that the callback sees the same set of
                                              // handles in the same order, whatever order the bus
                                              // lists the offers in.
                                              std::sort(handles.begin(), handles.end());
                                              cb(handles);
                                          });
    // The bus reports a failed start as 0, which is turned into an error here instead of being
    // passed on as a handle.
    if (h == 0) {
        return ara::core::Result<type::FindServiceHandle>(
            ara::core::ErrorCode(type::ComErrc::kNetworkBindingFailure));
    }
    return ara::core::Result<type::FindServiceHandle>(static_cast<type::FindServiceHandle>(h));
}

}  // namespace

ara::core::Result<type::FindServiceHandle> Proxy::StartFindService(
    FindServiceCallback callback,
    const std::multimap<type::DriverType, std::shared_ptr<type::ServiceDiscoveryInfo>>& infos) {
    // Just the first description is used, the one with the smallest driver type key; further
    // entries have no effect on the search.
    if (infos.empty() || !infos.begin()->second) {
        return ara::core::Result<type::FindServiceHandle>(
            ara::core::ErrorCode(type::ComErrc::kServiceNotAvailable));
    }
    const auto& info = infos.begin()->second;
    std::string identifier = ServiceIdentifierOf(info->GetServiceId());
    std::string instance = info->GetInstanceId();
    if (auto dfx = tix::tixcm::RegisterDfxInterface::GetDfxConfigInterface()) {
        if (auto dds = std::dynamic_pointer_cast<driver::dds::DDSServiceDiscoveryInfo>(info)) {
            dfx->ReadServiceDiscoveryData(ara::com::internal::BindIndex{identifier, instance}, *dds, true);
        }
    }
    return StartFind(identifier, instance, std::move(callback));
}

ara::core::Result<type::FindServiceHandle> Proxy::StartFindService(FindServiceCallback callback,
                                                                   const std::string& serviceIdentifier,
                                                                   const std::string& instanceId) {
    return StartFind(serviceIdentifier, instanceId, std::move(callback));
}

void Proxy::StopFindService(type::FindServiceHandle handle) {
    // Zero and negative handles are ignored, so the result of a failed start can be passed in.
    if (handle > 0) {
        tix::bus::StopFind(static_cast<std::uint32_t>(handle));
    }
}

// Reverses ToHandle: the five fields copied from the offer are put back to connect to that very
// offer. A failed connection gives null, so callers must check the result.
std::shared_ptr<Proxy> Proxy::CreateProxy(const type::HandleType& handle, bool reserved) {
    (void)reserved;
    tix::bus::OfferInfo offer;
    offer.service = handle.GetServiceId();
    offer.instance = handle.GetInstanceId();
    offer.endpoint = handle.GetEndpoint();
    offer.pid = handle.GetPid();
    offer.generation = handle.GetGeneration();
    auto client = tix::bus::Client::Connect(offer);
    if (!client) {
        return nullptr;
    }
    return std::make_shared<Proxy>(handle, std::move(client));
}

// The client must not be null, since the destructor and the methods use it unchecked. The object
// must also be owned by a shared_ptr, because SetupMethod and SubscribeEvent call
// shared_from_this.
Proxy::Proxy(type::HandleType handle, std::shared_ptr<tix::bus::Client> client)
    : handle_(std::move(handle)), client_(std::move(client)) {}

Proxy::~Proxy() {
    // The client is held by shared pointer, so it is closed explicitly instead of relying on this
    // being the last reference.
    client_->Close();
}

bool Proxy::IsConnected() const {
    return client_->Connected();
}

bool Proxy::SetupMethod(std::uint32_t methodId, const std::shared_ptr<driver::dds::DDSMethodInfo>& info) {
    if (!client_->Connected()) {
        return false;
    }
    if (info) {
        if (auto dfx = tix::tixcm::RegisterDfxInterface::GetDfxConfigInterface()) {
            dfx->ReadMethodData(
                ara::com::internal::BindIndex{handle_.GetServiceId(), handle_.GetInstanceId()}, *info, true);
        }
    }
    // The proxy owns the client and the client holds this callback. A strong reference here could
    // form a cycle that keeps both alive.
    std::weak_ptr<Proxy> weak = shared_from_this();
    client_->BindMethod(methodId, [weak, methodId](bool online) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        MethodStateHandler handler;
        std::uint8_t state = online ? 0 : 1;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // The state is stored even when no handler is registered yet;
            // RegisterMethodStateHandler picks it up from here.
            self->states_[methodId] = state;
            auto it = self->stateHandlers_.find(methodId);
            if (it != self->stateHandlers_.end()) {
                handler = it->second;
            }
        }
        // Called on a copy after the lock is released, so the handler may call back into the proxy
        // without blocking on its mutex.
        if (handler) {
            handler(state);
        }
    });
    return true;
}

// Replaces an earlier handler for the method; an empty one silences the reports. If SetupMethod's
// callback has already stored a state, the new handler gets it, otherwise it waits for the first
// report.
void Proxy::RegisterMethodStateHandler(MethodStateHandler handler, std::uint32_t methodId) {
    bool known;
    std::uint8_t state = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stateHandlers_[methodId] = handler;
        auto it = states_.find(methodId);
        known = it != states_.end();
        if (known) {
            state = it->second;
        }
    }
    // A state that arrived before the handler is handed over at once.
    if (known && handler) {
        std::weak_ptr<Proxy> weak = shared_from_this();
        // Posted instead of called directly, so the handler does not run inside the registering
        // call. It is skipped if the proxy is gone by then.
        tix::bus::CallbackExecutor()->Post([weak, handler, state] {
            if (weak.lock()) {
                handler(state);
            }
        });
    }
}

// The data is borrowed for the duration of this call: Request passes a local vector that is
// destroyed when it returns.
void Proxy::RequestRaw(std::uint32_t methodId, const std::uint8_t* data, std::size_t size,
                       RawReplyHandler done) {
    client_->Call(methodId, data, size, std::move(done));
}

void Proxy::ReleaseMethod(std::uint32_t methodId) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With both entries gone, a later registration for this method starts without a remembered
        // state.
        stateHandlers_.erase(methodId);
        states_.erase(methodId);
    }
    client_->UnbindMethod(methodId);
}

void Proxy::SetEventSetting(std::uint32_t mode, std::uint32_t queueDepth) {
    (void)mode;
    std::lock_guard<std::mutex> lock(mutex_);
    // A depth of 0 is raised to 1. SubscribeEvent reads the value once, so existing subscriptions
    // keep the depth they started with.
    queueDepth_ = queueDepth == 0 ? 1 : queueDepth;
}

void Proxy::RegisterReceiveHandler(std::uint32_t entityId, ReceiveHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    receiveHandlers_[entityId] = std::move(handler);
}

bool Proxy::SubscribeEvent(std::uint32_t entityId, const std::shared_ptr<driver::dds::DDSEventInfo>& info,
                           const std::shared_ptr<SampleCacheBase>& cache,
                           const std::shared_ptr<void>& reserved, bool notify) {
    (void)reserved;
    (void)notify;
    if (!cache) {
        return false;
    }
    if (info) {
        if (auto dfx = tix::tixcm::RegisterDfxInterface::GetDfxConfigInterface()) {
            dfx->ReadEventData(ara::com::internal::BindIndex{handle_.GetServiceId(), handle_.GetInstanceId()},
                               *info, true);
        }
    }
    std::uint32_t depth;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The cache must be in place before the client subscribes, because Deliver discards
        // samples of an entity without one. Subscribing again replaces the earlier cache.
        caches_[entityId] = cache;
        depth = queueDepth_;
    }
    ara::com::internal::ReportEvent(handle_.GetServiceId(), handle_.GetInstanceId(), entityId, false, true,
                                    info);
    std::weak_ptr<Proxy> weak = shared_from_this();
    return client_->Subscribe(
        entityId, depth,
        [weak, entityId](tix::bus::Sample&& s) {
            if (auto self = weak.lock()) {
                self->Deliver(entityId, std::move(s));
            }
        },
        tix::bus::DefaultEventExecutor());
}

// Runs on the event executor given to Subscribe. Cache and handler are copied under the lock, so a
// concurrent UnsubscribeEvent cannot destroy the cache while a sample is being stored.
void Proxy::Deliver(std::uint32_t entityId, tix::bus::Sample&& sample) {
    std::shared_ptr<SampleCacheBase> cache;
    ReceiveHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto c = caches_.find(entityId);
        if (c == caches_.end()) {
            return;
        }
        cache = c->second;
        auto h = receiveHandlers_.find(entityId);
        if (h != receiveHandlers_.end()) {
            handler = h->second;
        }
    }
    // A sample that was dropped, for want of a slot or because it could not be read, does not wake
    // the handler.
    if (cache->Store(sample.Data(), sample.Size(), sample.e2eStatus, sample.sequence) && handler) {
        handler();
    }
}

// Stops the bus subscription before dropping the cache. The receive handler stays registered and
// serves a later subscription of the same entity.
void Proxy::UnsubscribeEvent(std::uint32_t entityId) {
    client_->Unsubscribe(entityId);
    bool had;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        had = caches_.erase(entityId) != 0;
    }
    // Reported only if a cache was registered, so a repeated call does not report the end twice.
    if (had) {
        ara::com::internal::ReportEvent(handle_.GetServiceId(), handle_.GetInstanceId(), entityId, false,
                                        false);
    }
}

ara::core::Result<std::vector<SampleReference>> Proxy::GetNewSamples(std::uint32_t entityId,
                                                                     std::size_t maxCount) {
    // An entity without a cache gives an error, while a subscribed one with nothing new gives an
    // empty list. The local shared pointer keeps the cache alive during TakeNew.
    std::shared_ptr<SampleCacheBase> cache = GetSampleCache(entityId);
    if (!cache) {
        return ara::core::Result<std::vector<SampleReference>>(
            ara::core::ErrorCode(type::ComErrc::kServiceNotAvailable));
    }
    return ara::core::Result<std::vector<SampleReference>>(cache->TakeNew(maxCount));
}

std::shared_ptr<SampleCacheBase> Proxy::GetSampleCache(std::uint32_t entityId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = caches_.find(entityId);
    return it != caches_.end() ? it->second : nullptr;
}

}  // namespace qcx
}  // namespace cm
}  // namespace tix

namespace ara {
namespace com {
namespace internal {
namespace proxy {

tix::cm::type::FindServiceHandle ProxyAdapter::StartFindService(
    FindServiceHandler handler, const tix::cm::type::ServiceIdentifierType& service,
    const tix::cm::type::InstanceIdentifier& instance) {
    // The handler wants the find handle, which is known only after the start call returns. The
    // shared atomic lets the callback read it from another thread; before the store below it reads
    // kInvalidFindServiceHandle.
    auto holder = std::make_shared<std::atomic<tix::cm::type::FindServiceHandle>>(
        tix::cm::type::kInvalidFindServiceHandle);
    auto result = tix::cm::qcx::Proxy::StartFindService(
        [handler, holder](const std::vector<tix::cm::type::HandleType>& handles) {
            handler(handles, holder->load());
        },
        service.toString(), instance.ToString());
    if (!result.HasValue()) {
        return tix::cm::type::kInvalidFindServiceHandle;
    }
    holder->store(result.Value());
    return result.Value();
}

void ProxyAdapter::StopFindService(tix::cm::type::FindServiceHandle handle) {
    tix::cm::qcx::Proxy::StopFindService(handle);
}

// An unreachable instance leaves proxy_ null instead of failing here; the method adapter's
// Initialize turns a null proxy into an error.
ProxyAdapter::ProxyAdapter(const tix::cm::type::ServiceIdentifierType& service,
                           const tix::cm::type::HandleType& handle)
    : handle_(handle), proxy_(tix::cm::qcx::Proxy::CreateProxy(handle, false)) {
    (void)service;
}

namespace method {

MethodAdapterBase::MethodAdapterBase(std::shared_ptr<tix::cm::qcx::Proxy> proxy, std::uint32_t methodId,
                                     const tix::cm::type::ServiceIdentifierType& service)
    : proxy_(std::move(proxy)), methodId_(methodId) {
    (void)service;
}

MethodAdapterBase::~MethodAdapterBase() {
    // Only an adapter whose setup succeeded reports its end, matching the report made by
    // Initialize.
    if (initialized_ && proxy_) {
        ReportMethod(proxy_->GetHandle().GetServiceId(), proxy_->GetHandle().GetInstanceId(), methodId_,
                     false, false);
    }
}

ara::core::Result<void> MethodAdapterBase::Initialize() {
    // Id 0 means that the test switch is off, so a method with id 0 cannot be made to fail through
    // it.
    if (!proxy_ || !proxy_->IsConnected() ||
        (testing::FailInitializeId() != 0 && testing::FailInitializeId() == methodId_)) {
        return ara::core::Result<void>(ara::core::ErrorCode(tix::cm::type::ComErrc::kNetworkBindingFailure));
    }
    // SetupMethod checks the connection again, so it can still fail if the link went down after
    // the test above. The null info skips the step that reads method data.
    initialized_ = proxy_->SetupMethod(methodId_, nullptr);
    if (!initialized_) {
        return ara::core::Result<void>(ara::core::ErrorCode(tix::cm::type::ComErrc::kNetworkBindingFailure));
    }
    ReportMethod(proxy_->GetHandle().GetServiceId(), proxy_->GetHandle().GetInstanceId(), methodId_, false,
                 true);
    return ara::core::Result<void>();
}

}  // namespace method
}  // namespace proxy
}  // namespace internal
}  // namespace com
}  // namespace ara
