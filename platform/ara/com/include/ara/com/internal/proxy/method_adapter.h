/*
 * Turns a typed method call into a raw request on a proxy and its answer into a future. The base
 * holds the shared proxy, the method id and the initialized flag; the call operator checks proxy
 * and flag, packs and encodes the arguments, sends them and returns at once. The promise is
 * completed later by the reply callback, so Initialize has to come before the first call.
 */
#ifndef ARA_COM_INTERNAL_PROXY_METHOD_ADAPTER_H
#define ARA_COM_INTERNAL_PROXY_METHOD_ADAPTER_H

#include <cstdint>
#include <memory>

#include "ara/com/internal/codec.h"
#include "ara/core/future.h"
#include "ara/core/result.h"
#include "tix/cm/qcx/proxy.h"
#include "tix/cm/type/service_identifier_type.h"

namespace ara {
namespace com {
namespace internal {
namespace proxy {
namespace method {

class MethodAdapterBase {
  public:
    MethodAdapterBase(std::shared_ptr<tix::cm::qcx::Proxy> proxy, std::uint32_t methodId,
                      const tix::cm::type::ServiceIdentifierType& service);
    virtual ~MethodAdapterBase();
    // Fails when the instance cannot be reached.
    ara::core::Result<void> Initialize();
    bool IsInitialized() const { return initialized_; }
    std::uint32_t GetMethodId() const { return methodId_; }

  protected:
    // Shared ownership keeps the proxy alive at least as long as the adapter.
    std::shared_ptr<tix::cm::qcx::Proxy> proxy_;
    std::uint32_t methodId_;
    bool initialized_{false};
};

// Calls the method with its arguments; the future carries the reply record
// or the error (the caller bounds its wait).
template <typename Output, typename... Args>
class MethodAdapter : public MethodAdapterBase {
  public:
    using MethodAdapterBase::MethodAdapterBase;

    ara::core::Future<Output> operator()(const Args&... args) {
        // Shared, because the reply may arrive after this call has returned.
        auto promise = std::make_shared<ara::core::Promise<Output>>();
        ara::core::Future<Output> future = promise->get_future();
        // The error travels in the future, so the caller handles it like a failed reply.
        if (!initialized_ || !proxy_) {
            promise->SetError(ara::core::ErrorCode(tix::cm::type::ComErrc::kNetworkBindingFailure));
            return future;
        }
        ArgPack<Args...> pack(args...);
        std::vector<std::uint8_t> bytes = Encode(pack);
        tix::cm::qcx::MethodResponse<Output> response(promise);
        // The callback captures response by value, since the local one ends with this call.
        proxy_->RequestRaw(
            methodId_, bytes.data(), bytes.size(),
            [response](tix::bus::CallStatus status, std::uint32_t detail, tix::bus::Bytes reply) {
                if (status == tix::bus::CallStatus::kOk) {
                    response.OnReply(std::move(reply));
                } else {
                    // A kNoReply status, for example, becomes ComErrc::kNoReply; detail is used
                    // for handler errors only.
                    response.SetError(ToErrorCode(status, detail));
                }
            });
        return future;
    }
};

}  // namespace method
}  // namespace proxy
}  // namespace internal
}  // namespace com
}  // namespace ara

#endif
