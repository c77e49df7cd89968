/*
 * Defines what each method of the two services returns, and the template through which a client
 * calls such a method. Each output is a plain struct that names its fields again in
 * TIX_RECORD_ENUMERATE. The skeleton classes alias these structs and the proxy aliases pass them
 * to ServiceMethod, so both sides share one definition and a changed field affects both.
 * ServiceMethod itself keeps only a shared adapter and forwards initialization and calls to it.
 */
#ifndef TIX_WARDEND_SERVICE_OUTPUTS_H
#define TIX_WARDEND_SERVICE_OUTPUTS_H

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ara/com/internal/proxy/method_adapter.h"
#include "ara/core/future.h"
#include "ara/core/string.h"
#include "tix/cm/qcx/proxy.h"
#include "tix/wardend/record_enumerate.h"
#include "tix/wardend/records.h"

// The outputs of the two services' methods, one definition for the proxy and
// the skeleton side, and the one body of every proxy method.

namespace tix {
namespace wardend {
namespace outputs {

// The braces after result value-initialize it, so an output that is never filled in still holds a
// defined value.
struct RegisterAppInfoOutput {
    ReturnCode result{};
    TIX_RECORD_ENUMERATE(result)
};
struct QueryAllDataTypeOutput {
    // A std::map keeps its keys unique and sorted, so entries are walked in key order, not in the
    // order they were added.
    std::map<ara::core::String, ara::core::String> dataTypeMap;
    TIX_RECORD_ENUMERATE(dataTypeMap)
};
struct QueryDataTypeOutput {
    ara::core::String dataTypeJson;
    TIX_RECORD_ENUMERATE(dataTypeJson)
};
struct QueryDataTypeRefListOutput {
    std::map<ara::core::String, std::vector<ara::core::String>> dataTypeRefList;
    TIX_RECORD_ENUMERATE(dataTypeRefList)
};
struct QueryEventInfoOutput {
    std::vector<EventInfoWithPubSub> eventInfoList;
    TIX_RECORD_ENUMERATE(eventInfoList)
};
// The enumeration names all three fields in declaration order. A new field has to be added to that
// list too, as the macro sees just the names it is given.
struct QueryEventShowOutput {
    ara::core::String dataTypeJson;
    ara::core::String pub;
    ara::core::String pubState;
    TIX_RECORD_ENUMERATE(dataTypeJson, pub, pubState)
};
struct QueryLatencyResultOutput {
    std::map<ara::core::String, LatencyResult> latencyResultMap;
    TIX_RECORD_ENUMERATE(latencyResultMap)
};
struct QueryLatencyStatusOutput {
    LatencyStatus latencyStatus;
    TIX_RECORD_ENUMERATE(latencyStatus)
};
struct QueryMethodInfoOutput {
    std::vector<MethodInfoWithPubSub> methodInfoList;
    TIX_RECORD_ENUMERATE(methodInfoList)
};
struct QueryMethodTypeOutput {
    MethodDatatypeInfo methodDatatypeInfo;
    TIX_RECORD_ENUMERATE(methodDatatypeInfo)
};
struct QueryNodeInfoOutput {
    std::vector<NodeInfo> nodeInfoList;
    TIX_RECORD_ENUMERATE(nodeInfoList)
};
struct QuerySubNodeEventInfoOutput {
    EventInfoWithPubSub eventInfo;
    TIX_RECORD_ENUMERATE(eventInfo)
};
struct SwitchLatencyModeOutput {
    ReturnCode result{};
    TIX_RECORD_ENUMERATE(result)
};
struct QueryServiceInfoOutput {
    std::vector<ServiceInfoWithPubSub> serviceInfoList;
    TIX_RECORD_ENUMERATE(serviceInfoList)
};
struct QueryFieldInfoOutput {
    std::vector<FieldInfoWithPubSub> fieldInfoList;
    TIX_RECORD_ENUMERATE(fieldInfoList)
};

}  // namespace outputs

namespace proxy {
namespace methods {

// One method of a service on the client side: the output, the method id, the
// service and the argument types are what the methods differ in.
template <typename OutputType, std::uint32_t Id, typename Service, typename... Args>
class ServiceMethod {
  public:
    using Output = OutputType;
    // Readable from the type without an object: methods::QueryNodeInfo::kId is 47109.
    static constexpr std::uint32_t kId = Id;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, Args...>;
    // Takes the proxy pointer by value and moves it into the adapter, so the caller's own pointer
    // stays valid. The adapter is created here but not initialized; that is left to Initialize.
    explicit ServiceMethod(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(std::make_shared<Adapter>(std::move(proxy), kId, Service::ServiceIdentifier)) {}
    // Hands back the adapter's result unchanged, so it is up to the caller to check it.
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    // The parameter types come from the class, not from the call, so an argument is converted to
    // them where an implicit conversion exists.
    ara::core::Future<Output> operator()(const Args&... arguments) { return (*adapter)(arguments...); }
    // Copies of a ServiceMethod share this one adapter.
    std::shared_ptr<Adapter> adapter;
};

}  // namespace methods
}  // namespace proxy
}  // namespace wardend
}  // namespace tix

#endif
