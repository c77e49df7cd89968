#ifndef TIX_WARDEND_PROXY_TIXWARDEND_APP_SERVICE_PROXY_H
#define TIX_WARDEND_PROXY_TIXWARDEND_APP_SERVICE_PROXY_H

#include <cstdint>
#include <functional>
#include <memory>

#include "ara/com/internal/proxy/method_adapter.h"
#include "ara/com/internal/proxy/proxy_adapter.h"
#include "ara/core/future.h"
#include "tix/cm/qcx/proxy.h"
#include "tix/cm/type/handle_type.h"
#include "tix/wardend/records.h"
#include "tix/wardend/service_identifier.h"
#include "tix/wardend/service_outputs.h"

namespace tix {
namespace wardend {
namespace proxy {
namespace methods {

// Method RegisterAppInfo (60621) of the application service.
using RegisterAppInfo =
    ServiceMethod<outputs::RegisterAppInfoOutput, 60621U, TIXWardendAppService, AppRegisterInfo>;

}  // namespace methods

// Client side of one daemon's application service: RegisterAppInfo and the
// LatencySwitch event. The registration client itself uses the qcx proxy.
class TIXWardendAppServiceProxy {
  public:
    static constexpr std::uint32_t kLatencySwitchId = 30161U;

    // Throws tix::cm::type::ComException (code 3) when the instance cannot be bound.
    explicit TIXWardendAppServiceProxy(const tix::cm::type::HandleType& handle);
    virtual ~TIXWardendAppServiceProxy();

    // handler(sample) for every LatencySwitch sample, on a runtime thread.
    bool SubscribeLatencySwitch(std::function<void(const LatencySwitch&)> handler, std::uint32_t depth = 10);
    void UnsubscribeLatencySwitch();
    const tix::cm::type::HandleType& GetHandle() const { return proxyAdapter.GetHandle(); }

    ara::com::internal::proxy::ProxyAdapter proxyAdapter;
    methods::RegisterAppInfo RegisterAppInfo;

  private:
    std::shared_ptr<tix::cm::qcx::TypedSampleCache<LatencySwitch>> cache_;
};

}  // namespace proxy
}  // namespace wardend
}  // namespace tix

#endif
