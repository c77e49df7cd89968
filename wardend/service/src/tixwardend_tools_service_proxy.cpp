/*
 * Gives a client typed access to the fourteen query and control methods of the tools service. All
 * of them share the proxy held by proxyAdapter, and all must initialize or the constructor throws,
 * so no half-usable object is left behind.
 */
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

#include "tix/cm/type/com_error_domain.h"

namespace tix {
namespace wardend {
namespace proxy {

namespace {
// Initializes the methods in order, up to the first that fails.
template <typename... Methods>
bool InitializeAll(Methods&... methods) {
    // The fold over && runs left to right and short-circuits: if the third method fails, the
    // fourth is not touched.
    return (methods.Initialize().HasValue() && ...);
}
}  // namespace

// Members initialize in declaration order, so proxyAdapter must be declared ahead of the methods,
// which take their proxy from it.
TIXWardendToolsServiceProxy::TIXWardendToolsServiceProxy(const tix::cm::type::HandleType& handle)
    : proxyAdapter(TIXWardendToolsService::ServiceIdentifier, handle),
      QueryAllDataType(proxyAdapter.GetProxy()),
      QueryDataType(proxyAdapter.GetProxy()),
      QueryDataTypeRefList(proxyAdapter.GetProxy()),
      QueryEventInfo(proxyAdapter.GetProxy()),
      QueryEventShow(proxyAdapter.GetProxy()),
      QueryLatencyResult(proxyAdapter.GetProxy()),
      QueryLatencyStatus(proxyAdapter.GetProxy()),
      QueryMethodInfo(proxyAdapter.GetProxy()),
      QueryMethodType(proxyAdapter.GetProxy()),
      QueryNodeInfo(proxyAdapter.GetProxy()),
      QuerySubNodeEventInfo(proxyAdapter.GetProxy()),
      SwitchLatencyMode(proxyAdapter.GetProxy()),
      QueryServiceInfo(proxyAdapter.GetProxy()),
      QueryFieldInfo(proxyAdapter.GetProxy()) {
    const bool ok =
        InitializeAll(QueryAllDataType, QueryDataType, QueryDataTypeRefList, QueryEventInfo, QueryEventShow,
                      QueryLatencyResult, QueryLatencyStatus, QueryMethodInfo, QueryMethodType, QueryNodeInfo,
                      QuerySubNodeEventInfo, SwitchLatencyMode, QueryServiceInfo, QueryFieldInfo);
    // The cause is reduced to one error code here; which method failed is not reported.
    if (!ok) {
        throw tix::cm::type::ComException(
            ara::core::ErrorCode(tix::cm::type::ComErrc::kNetworkBindingFailure));
    }
}

TIXWardendToolsServiceProxy::~TIXWardendToolsServiceProxy() = default;

}  // namespace proxy
}  // namespace wardend
}  // namespace tix
