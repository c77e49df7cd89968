#ifndef TIX_CM_QCX_PROXY_H
#define TIX_CM_QCX_PROXY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ara/com/internal/codec.h"
#include "ara/core/future.h"
#include "ara/core/result.h"
#include "tix/bus/bus.h"
#include "tix/cm/qcx/sample_cache.h"
#include "tix/cm/serialize/tix_object.h"
#include "tix/cm/type/driver_type.h"
#include "tix/cm/type/handle_type.h"

namespace tix {
namespace cm {
namespace type {
class ServiceDiscoveryInfo;
}
namespace driver {
namespace dds {
class DDSMethodInfo;
class DDSEventInfo;
}  // namespace dds
}  // namespace driver

namespace qcx {

// Completes a promise with the server's reply (or an error).
template <typename R>
class MethodResponse {
  public:
    MethodResponse() = default;
    explicit MethodResponse(std::shared_ptr<ara::core::Promise<R>> promise) : promise_(std::move(promise)) {}
    void SetValue(const R& value) const {
        if (promise_) {
            promise_->set_value(value);
        }
    }
    void SetValue(R&& value) const {
        if (promise_) {
            promise_->set_value(std::move(value));
        }
    }
    void SetError(const ara::core::ErrorCode& error) const {
        if (promise_) {
            promise_->SetError(error);
        }
    }
    // The reply's bytes go to the promise; whoever takes the result decodes
    // them, on its own thread (whose memory then holds the records).
    void OnReply(tix::bus::Bytes&& reply) const {
        if (promise_) {
            promise_->SetDeferredResult([bytes = std::move(reply)]() -> ara::core::Result<R> {
                R value{};
                if (ara::com::internal::Decode(value, bytes.data(), bytes.size())) {
                    return ara::core::Result<R>(std::move(value));
                }
                return ara::core::Result<R>(
                    ara::core::ErrorCode(tix::cm::type::ComErrc::kSerializationError));
            });
        }
    }
    // Deserialises a reply into the promise.
    void OnReply(const std::uint8_t* data, std::size_t size) const {
        R value{};
        if (ara::com::internal::Decode(value, data, size)) {
            SetValue(std::move(value));
        } else {
            SetError(ara::core::ErrorCode(tix::cm::type::ComErrc::kSerializationError));
        }
    }

  private:
    std::shared_ptr<ara::core::Promise<R>> promise_;
};

// Method state: 0 online, 1 not online.
using MethodStateHandler = std::function<void(std::uint8_t state)>;
using ReceiveHandler = std::function<void()>;
using FindServiceCallback = std::function<void(const std::vector<type::HandleType>& handles)>;
using RawReplyHandler =
    std::function<void(tix::bus::CallStatus status, std::uint32_t detail, tix::bus::Bytes reply)>;

// Client side of one offered service instance.
class Proxy : public std::enable_shared_from_this<Proxy> {
  public:
    // Continuous discovery of the services the descriptions name (their service
    // id, instance id; "65535" any). The callback gets the full list of found
    // handles whenever it changes (also an empty one after the last went away).
    static ara::core::Result<type::FindServiceHandle> StartFindService(
        FindServiceCallback callback,
        const std::multimap<type::DriverType, std::shared_ptr<type::ServiceDiscoveryInfo>>& infos);
    // The same by service identifier text and instance id text.
    static ara::core::Result<type::FindServiceHandle> StartFindService(FindServiceCallback callback,
                                                                       const std::string& serviceIdentifier,
                                                                       const std::string& instanceId);
    static void StopFindService(type::FindServiceHandle handle);
    // Null when the instance cannot be reached.
    static std::shared_ptr<Proxy> CreateProxy(const type::HandleType& handle, bool reserved = false);

    ~Proxy();
    const type::HandleType& GetHandle() const { return handle_; }
    bool IsConnected() const;

    // Makes the method usable; its state goes to the state handler.
    bool SetupMethod(std::uint32_t methodId, const std::shared_ptr<driver::dds::DDSMethodInfo>& info);
    void RegisterMethodStateHandler(MethodStateHandler handler, std::uint32_t methodId);
    // Serialises the argument before it returns; the response completes later
    // on a runtime thread.
    template <typename T, typename R>
    void Request(std::uint32_t methodId, const serialize::TixObject<T>& argument,
                 MethodResponse<R> response) {
        std::vector<std::uint8_t> bytes = argument.Serialize();
        RequestRaw(methodId, bytes.data(), bytes.size(),
                   [response](tix::bus::CallStatus status, std::uint32_t detail, tix::bus::Bytes reply) {
                       if (status == tix::bus::CallStatus::kOk) {
                           response.OnReply(std::move(reply));
                       } else {
                           response.SetError(ara::com::internal::ToErrorCode(status, detail));
                       }
                   });
    }
    void RequestRaw(std::uint32_t methodId, const std::uint8_t* data, std::size_t size, RawReplyHandler done);
    void ReleaseMethod(std::uint32_t methodId);

    // Receive settings of later subscriptions: mode and queue depth.
    void SetEventSetting(std::uint32_t mode, std::uint32_t queueDepth);
    // handler() runs on a runtime thread when new samples of the entity arrived.
    void RegisterReceiveHandler(std::uint32_t entityId, ReceiveHandler handler);
    bool SubscribeEvent(std::uint32_t entityId, const std::shared_ptr<driver::dds::DDSEventInfo>& info,
                        const std::shared_ptr<SampleCacheBase>& cache, const std::shared_ptr<void>& reserved,
                        bool notify);
    void UnsubscribeEvent(std::uint32_t entityId);
    // New samples in arrival order; an error when the entity is not subscribed.
    ara::core::Result<std::vector<SampleReference>> GetNewSamples(
        std::uint32_t entityId, std::size_t maxCount = std::numeric_limits<std::size_t>::max());
    std::shared_ptr<SampleCacheBase> GetSampleCache(std::uint32_t entityId) const;

    Proxy(type::HandleType handle, std::shared_ptr<tix::bus::Client> client);

  private:
    void Deliver(std::uint32_t entityId, tix::bus::Sample&& sample);

    type::HandleType handle_;
    std::shared_ptr<tix::bus::Client> client_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, MethodStateHandler> stateHandlers_;
    std::map<std::uint32_t, std::uint8_t> states_;
    std::map<std::uint32_t, ReceiveHandler> receiveHandlers_;
    std::map<std::uint32_t, std::shared_ptr<SampleCacheBase>> caches_;
    std::uint32_t queueDepth_{1024};
};

}  // namespace qcx
}  // namespace cm
}  // namespace tix

#endif
