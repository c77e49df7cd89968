#ifndef ARA_COM_INTERNAL_PROXY_PROXY_ADAPTER_H
#define ARA_COM_INTERNAL_PROXY_PROXY_ADAPTER_H

#include <functional>
#include <memory>
#include <vector>

#include "tix/cm/qcx/proxy.h"
#include "tix/cm/type/handle_type.h"
#include "tix/cm/type/instance_identifier.h"
#include "tix/cm/type/service_identifier_type.h"

namespace ara {
namespace com {
namespace internal {
namespace proxy {

class ProxyAdapter {
  public:
    using FindServiceHandler =
        std::function<void(std::vector<tix::cm::type::HandleType>, tix::cm::type::FindServiceHandle)>;

    // Continuous discovery; the handler gets the complete list of offered
    // instances (instance "65535": any) whenever it changes, on a runtime thread.
    static tix::cm::type::FindServiceHandle StartFindService(
        FindServiceHandler handler, const tix::cm::type::ServiceIdentifierType& service,
        const tix::cm::type::InstanceIdentifier& instance);
    static void StopFindService(tix::cm::type::FindServiceHandle handle);

    // Binds to one found instance; GetProxy() is null when it cannot be reached.
    ProxyAdapter(const tix::cm::type::ServiceIdentifierType& service,
                 const tix::cm::type::HandleType& handle);
    const std::shared_ptr<tix::cm::qcx::Proxy>& GetProxy() const { return proxy_; }
    const tix::cm::type::HandleType& GetHandle() const { return handle_; }

  private:
    tix::cm::type::HandleType handle_;
    std::shared_ptr<tix::cm::qcx::Proxy> proxy_;
};

}  // namespace proxy
}  // namespace internal
}  // namespace com
}  // namespace ara

#endif
