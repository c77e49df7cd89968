#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

#include "tix/cm/type/com_error_domain.h"

namespace tix {
namespace wardend {
namespace proxy {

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
    const bool ok = QueryAllDataType.Initialize().HasValue() && QueryDataType.Initialize().HasValue() &&
                    QueryDataTypeRefList.Initialize().HasValue() && QueryEventInfo.Initialize().HasValue() &&
                    QueryEventShow.Initialize().HasValue() && QueryLatencyResult.Initialize().HasValue() &&
                    QueryLatencyStatus.Initialize().HasValue() && QueryMethodInfo.Initialize().HasValue() &&
                    QueryMethodType.Initialize().HasValue() && QueryNodeInfo.Initialize().HasValue() &&
                    QuerySubNodeEventInfo.Initialize().HasValue() &&
                    SwitchLatencyMode.Initialize().HasValue() && QueryServiceInfo.Initialize().HasValue() &&
                    QueryFieldInfo.Initialize().HasValue();
    if (!ok) {
        throw tix::cm::type::ComException(
            ara::core::ErrorCode(tix::cm::type::ComErrc::kNetworkBindingFailure));
    }
}

TIXWardendToolsServiceProxy::~TIXWardendToolsServiceProxy() = default;

}  // namespace proxy
}  // namespace wardend
}  // namespace tix
