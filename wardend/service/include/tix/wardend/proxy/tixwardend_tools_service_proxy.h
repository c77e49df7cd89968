/*
 * Gives a client typed calls to the tools service of one daemon instance. Each alias fixes a
 * method's output, id, service and argument types at compile time, and the proxy class holds one
 * callable object per alias beside the adapter for the bound instance. A call such as
 * proxy.QueryNodeInfo(name) runs ServiceMethod's operator(), which passes the argument to that
 * method's own adapter and returns a Future of the output record. The ids have to equal those of
 * the serving side.
 */
#ifndef TIX_WARDEND_PROXY_TIXWARDEND_TOOLS_SERVICE_PROXY_H
#define TIX_WARDEND_PROXY_TIXWARDEND_TOOLS_SERVICE_PROXY_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ara/com/internal/proxy/method_adapter.h"
#include "ara/com/internal/proxy/proxy_adapter.h"
#include "ara/core/future.h"
#include "ara/core/string.h"
#include "tix/cm/type/handle_type.h"
#include "tix/wardend/records.h"
#include "tix/wardend/service_identifier.h"
#include "tix/wardend/service_outputs.h"

namespace tix {
namespace wardend {
namespace proxy {
namespace methods {

// The tools service's methods: output, method id, service, argument.
using QueryAllDataType = ServiceMethod<outputs::QueryAllDataTypeOutput, 56963U, TIXWardendToolsService>;
using QueryDataType =
    ServiceMethod<outputs::QueryDataTypeOutput, 32777U, TIXWardendToolsService, ara::core::String>;
using QueryDataTypeRefList =
    ServiceMethod<outputs::QueryDataTypeRefListOutput, 60394U, TIXWardendToolsService>;
using QueryEventInfo =
    ServiceMethod<outputs::QueryEventInfoOutput, 40538U, TIXWardendToolsService, ara::core::String>;
using QueryEventShow =
    ServiceMethod<outputs::QueryEventShowOutput, 23108U, TIXWardendToolsService, QueryDataTypeIndex>;
using QueryLatencyResult =
    ServiceMethod<outputs::QueryLatencyResultOutput, 58300U, TIXWardendToolsService, LatencyQueryInfo>;
using QueryLatencyStatus =
    ServiceMethod<outputs::QueryLatencyStatusOutput, 3562U, TIXWardendToolsService, LatencyIndex>;
using QueryMethodInfo =
    ServiceMethod<outputs::QueryMethodInfoOutput, 38078U, TIXWardendToolsService, ara::core::String>;
using QueryMethodType =
    ServiceMethod<outputs::QueryMethodTypeOutput, 12452U, TIXWardendToolsService, QueryDataTypeIndex>;
using QueryNodeInfo =
    ServiceMethod<outputs::QueryNodeInfoOutput, 47109U, TIXWardendToolsService, ara::core::String>;
using QuerySubNodeEventInfo = ServiceMethod<outputs::QuerySubNodeEventInfoOutput, 7391U,
                                            TIXWardendToolsService, QuerySubEventInfoIndex>;
using SwitchLatencyMode =
    ServiceMethod<outputs::SwitchLatencyModeOutput, 63267U, TIXWardendToolsService, LatencySwitch>;
using QueryServiceInfo =
    ServiceMethod<outputs::QueryServiceInfoOutput, 23510U, TIXWardendToolsService, ara::core::String>;
using QueryFieldInfo =
    ServiceMethod<outputs::QueryFieldInfoOutput, 8349U, TIXWardendToolsService, ara::core::String>;
}  // namespace methods

// Client side of one daemon's tools service.
class TIXWardendToolsServiceProxy {
  public:
    // Throws tix::cm::type::ComException (code 3) when the instance cannot be bound.
    explicit TIXWardendToolsServiceProxy(const tix::cm::type::HandleType& handle);
    virtual ~TIXWardendToolsServiceProxy();
    // With copying deleted and no move declared, the proxy stays where it was built; hold it
    // through a pointer to pass it on.
    TIXWardendToolsServiceProxy(const TIXWardendToolsServiceProxy&) = delete;
    TIXWardendToolsServiceProxy& operator=(const TIXWardendToolsServiceProxy&) = delete;

    // The handle is obtained from the proxyAdapter member, so copy it if it has to outlive the
    // proxy.
    const tix::cm::type::HandleType& GetHandle() const { return proxyAdapter.GetHandle(); }

    // Declared ahead of the methods, so it is constructed before them and destroyed after them.
    // Keep it first, so that the constructor can draw on it when it sets up the methods.
    ara::com::internal::proxy::ProxyAdapter proxyAdapter;
    // ServiceMethod has no default constructor, so each method below needs an entry in the
    // constructor's initializer list. This one has no argument types and is called with empty
    // brackets.
    methods::QueryAllDataType QueryAllDataType;
    methods::QueryDataType QueryDataType;
    methods::QueryDataTypeRefList QueryDataTypeRefList;
    methods::QueryEventInfo QueryEventInfo;
    // Takes the same QueryDataTypeIndex as QueryMethodType; the id, 23108 against 12452, and the
    // output type tell them apart.
    methods::QueryEventShow QueryEventShow;
    methods::QueryLatencyResult QueryLatencyResult;
    methods::QueryLatencyStatus QueryLatencyStatus;
    methods::QueryMethodInfo QueryMethodInfo;
    methods::QueryMethodType QueryMethodType;
    methods::QueryNodeInfo QueryNodeInfo;
    // Yields a single EventInfoWithPubSub, where QueryEventInfo yields a list of them.
    methods::QuerySubNodeEventInfo QuerySubNodeEventInfo;
    // Takes the record type that the application service sends as its LatencySwitch event, and
    // answers with just a ReturnCode.
    methods::SwitchLatencyMode SwitchLatencyMode;
    methods::QueryServiceInfo QueryServiceInfo;
    methods::QueryFieldInfo QueryFieldInfo;
};

}  // namespace proxy
}  // namespace wardend
}  // namespace tix

#endif
