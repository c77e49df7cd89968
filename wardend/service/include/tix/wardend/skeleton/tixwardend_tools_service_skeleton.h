/*
 * Declares the serving side of the tools service as an abstract class that a handler derives from.
 * Each operation returns a Future of an output struct shared with the client side, and has its own
 * id and its own method adapter, which GetMethodAdapter finds by id. OfferService and
 * StopOfferService bracket the time in which the service is available, apart from construction and
 * destruction. QueryEventInfo differs from the rest in having a second, overridable form that
 * returns the answer already encoded.
 */
#ifndef TIX_WARDEND_SKELETON_TIXWARDEND_TOOLS_SERVICE_SKELETON_H
#define TIX_WARDEND_SKELETON_TIXWARDEND_TOOLS_SERVICE_SKELETON_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ara/com/internal/skeleton/method_adapter.h"
#include "ara/com/internal/skeleton/skeleton_adapter.h"
#include "ara/core/future.h"
#include "ara/core/string.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/cm/type/instance_identifier.h"
#include "tix/cm/type/method_call_processing_mode.h"
#include "tix/wardend/records.h"
#include "tix/wardend/service_identifier.h"
#include "tix/wardend/service_outputs.h"

namespace tix {
namespace wardend {
namespace skeleton {

// Serving side of the tools service; the daemon's handler implements the
// fourteen operations.
class TIXWardendToolsServiceSkeleton {
  public:
    using MethodAdapter = ara::com::internal::skeleton::method::MethodAdapter;

    using QueryAllDataTypeOutput = outputs::QueryAllDataTypeOutput;
    using QueryDataTypeOutput = outputs::QueryDataTypeOutput;
    using QueryDataTypeRefListOutput = outputs::QueryDataTypeRefListOutput;
    using QueryEventInfoOutput = outputs::QueryEventInfoOutput;
    using QueryEventShowOutput = outputs::QueryEventShowOutput;
    using QueryLatencyResultOutput = outputs::QueryLatencyResultOutput;
    using QueryLatencyStatusOutput = outputs::QueryLatencyStatusOutput;
    using QueryMethodInfoOutput = outputs::QueryMethodInfoOutput;
    using QueryMethodTypeOutput = outputs::QueryMethodTypeOutput;
    using QueryNodeInfoOutput = outputs::QueryNodeInfoOutput;
    using QuerySubNodeEventInfoOutput = outputs::QuerySubNodeEventInfoOutput;
    using SwitchLatencyModeOutput = outputs::SwitchLatencyModeOutput;
    using QueryServiceInfoOutput = outputs::QueryServiceInfoOutput;
    using QueryFieldInfoOutput = outputs::QueryFieldInfoOutput;

    // While this constructor runs, the derived class's overrides are not yet in effect, so no
    // request may reach an operation until the whole object is built. Offering the service is a
    // separate call for the owner to make afterwards.
    TIXWardendToolsServiceSkeleton(const tix::cm::type::InstanceIdentifier& instance,
                                   tix::cm::type::MethodCallProcessingMode mode);
    // By the time this runs the derived part is already gone, along with the state its operations
    // use. A handler that may still receive calls has to stop offering before its own members are
    // destroyed.
    virtual ~TIXWardendToolsServiceSkeleton();
    // The object can be neither copied nor moved, so its address stays the same for its whole
    // life.
    TIXWardendToolsServiceSkeleton(const TIXWardendToolsServiceSkeleton&) = delete;
    TIXWardendToolsServiceSkeleton& operator=(const TIXWardendToolsServiceSkeleton&) = delete;

    // The Future lets an implementation return at once and deliver the output later.
    virtual ara::core::Future<QueryAllDataTypeOutput> QueryAllDataType() = 0;
    // The argument is a reference that is sure to be valid just during the call. An implementation
    // that completes its Future later should copy the name first; the same goes for the other
    // operations that take an argument.
    virtual ara::core::Future<QueryDataTypeOutput> QueryDataType(const ara::core::String& name) = 0;
    virtual ara::core::Future<QueryDataTypeRefListOutput> QueryDataTypeRefList() = 0;
    virtual ara::core::Future<QueryEventInfoOutput> QueryEventInfo(const ara::core::String& name) = 0;
    // What the service sends for QueryEventInfo: by default its output,
    // encoded; a skeleton may encode the answer itself where its values live.
    using QueryEventInfoEncodedOutput = ara::com::internal::skeleton::EncodedOutput<QueryEventInfoOutput>;
    // Not pure, so a handler may leave it alone, but it has to implement QueryEventInfo in either
    // case. An override has to encode the same fields as QueryEventInfoOutput, because that is the
    // type the client's method expects.
    virtual ara::core::Future<QueryEventInfoEncodedOutput> QueryEventInfoEncoded(
        const ara::core::String& name);
    virtual ara::core::Future<QueryEventShowOutput> QueryEventShow(const QueryDataTypeIndex& index) = 0;
    virtual ara::core::Future<QueryLatencyResultOutput> QueryLatencyResult(const LatencyQueryInfo& index) = 0;
    virtual ara::core::Future<QueryLatencyStatusOutput> QueryLatencyStatus(const LatencyIndex& index) = 0;
    virtual ara::core::Future<QueryMethodInfoOutput> QueryMethodInfo(const ara::core::String& name) = 0;
    virtual ara::core::Future<QueryMethodTypeOutput> QueryMethodType(const QueryDataTypeIndex& index) = 0;
    virtual ara::core::Future<QueryNodeInfoOutput> QueryNodeInfo(const ara::core::String& name) = 0;
    virtual ara::core::Future<QuerySubNodeEventInfoOutput> QuerySubNodeEventInfo(
        const QuerySubEventInfoIndex& index) = 0;
    // Although the parameter is called index, it is the LatencySwitch record with the requested
    // setting, not a lookup key.
    virtual ara::core::Future<SwitchLatencyModeOutput> SwitchLatencyMode(const LatencySwitch& index) = 0;
    virtual ara::core::Future<QueryServiceInfoOutput> QueryServiceInfo(const ara::core::String& name) = 0;
    virtual ara::core::Future<QueryFieldInfoOutput> QueryFieldInfo(const ara::core::String& name) = 0;

    void ConstructSkeleton(tix::cm::type::MethodCallProcessingMode mode);
    // False, with the reason in *error, when the service could not be offered.
    bool OfferService(std::string* error = nullptr);
    // Returns nothing, so a caller cannot learn from it whether withdrawing the service worked.
    void StopOfferService();
    // The method adapter of a method id (null for an unknown id).
    MethodAdapter* GetMethodAdapter(std::uint32_t methodId);

    // Method ids, in table order.
    static constexpr std::uint32_t kQueryAllDataTypeId = 56963U;
    // The client's alias for this method repeats 32777 as its own literal, and nothing ties the
    // two together at compile time. Change an id in both places, and keep the ids distinct, since
    // the adapter is looked up by id.
    static constexpr std::uint32_t kQueryDataTypeId = 32777U;
    static constexpr std::uint32_t kQueryDataTypeRefListId = 60394U;
    static constexpr std::uint32_t kQueryEventInfoId = 40538U;
    static constexpr std::uint32_t kQueryEventShowId = 23108U;
    static constexpr std::uint32_t kQueryLatencyResultId = 58300U;
    static constexpr std::uint32_t kQueryLatencyStatusId = 3562U;
    static constexpr std::uint32_t kQueryMethodInfoId = 38078U;
    static constexpr std::uint32_t kQueryMethodTypeId = 12452U;
    static constexpr std::uint32_t kQueryNodeInfoId = 47109U;
    static constexpr std::uint32_t kQuerySubNodeEventInfoId = 7391U;
    static constexpr std::uint32_t kSwitchLatencyModeId = 63267U;
    static constexpr std::uint32_t kQueryServiceInfoId = 23510U;
    // A further operation needs an id here, a virtual function, an adapter member and an output
    // struct, plus an alias and a member in the client's proxy.
    static constexpr std::uint32_t kQueryFieldInfoId = 8349U;

    // Declared before the method adapters, so it is destroyed after all of them. Like them it is
    // null until it is assigned.
    std::unique_ptr<ara::com::internal::skeleton::SkeletonAdapter> skeletonAdapter;
    // The skeleton is the sole owner of each method adapter. GetMethodAdapter returns a plain
    // pointer, which the caller must not delete or use after the skeleton is gone.
    std::unique_ptr<MethodAdapter> QueryAllDataTypeMethod;
    std::unique_ptr<MethodAdapter> QueryDataTypeMethod;
    std::unique_ptr<MethodAdapter> QueryDataTypeRefListMethod;
    // One adapter and one id, 40538, stand for this method, even though it has both a plain and an
    // encoded virtual function.
    std::unique_ptr<MethodAdapter> QueryEventInfoMethod;
    std::unique_ptr<MethodAdapter> QueryEventShowMethod;
    std::unique_ptr<MethodAdapter> QueryLatencyResultMethod;
    std::unique_ptr<MethodAdapter> QueryLatencyStatusMethod;
    std::unique_ptr<MethodAdapter> QueryMethodInfoMethod;
    std::unique_ptr<MethodAdapter> QueryMethodTypeMethod;
    std::unique_ptr<MethodAdapter> QueryNodeInfoMethod;
    std::unique_ptr<MethodAdapter> QuerySubNodeEventInfoMethod;
    std::unique_ptr<MethodAdapter> SwitchLatencyModeMethod;
    std::unique_ptr<MethodAdapter> QueryServiceInfoMethod;
    std::unique_ptr<MethodAdapter> QueryFieldInfoMethod;
};

}  // namespace skeleton
}  // namespace wardend
}  // namespace tix

#endif
