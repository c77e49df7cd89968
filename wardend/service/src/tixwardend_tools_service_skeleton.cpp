/*
 * Publishes the tools service, whose operations a derived class implements. One table pairs each
 * method id with the member that owns its adapter; construction, initialization and lookup all
 * walk that table. After construction OfferService binds the ids to the operations and offers the
 * service, and the destructor withdraws it. The event query is the exception: it is bound to a
 * wrapper that encodes the result before it is sent.
 */
#include "tix/wardend/skeleton/tixwardend_tools_service_skeleton.h"

#include "method_threads.h"

namespace tix {
namespace wardend {
namespace skeleton {

using tix::cm::type::ComException;

namespace {
using Skeleton = TIXWardendToolsServiceSkeleton;

// The methods in table order: id and adapter.
struct MethodRow {
    std::uint32_t id;
    // A pointer to member, not to an object: it names which adapter of a skeleton is meant, so one
    // constant table serves every instance.
    std::unique_ptr<Skeleton::MethodAdapter> Skeleton::*adapter;
};
// A new method needs a row here and a RegisterMethod call in OfferService. Without the row its
// adapter stays null and GetMethodAdapter cannot find it; without the call its id has no operation
// bound.
constexpr MethodRow kMethods[] = {
    {Skeleton::kQueryAllDataTypeId, &Skeleton::QueryAllDataTypeMethod},
    {Skeleton::kQueryDataTypeId, &Skeleton::QueryDataTypeMethod},
    {Skeleton::kQueryDataTypeRefListId, &Skeleton::QueryDataTypeRefListMethod},
    {Skeleton::kQueryEventInfoId, &Skeleton::QueryEventInfoMethod},
    {Skeleton::kQueryEventShowId, &Skeleton::QueryEventShowMethod},
    {Skeleton::kQueryLatencyResultId, &Skeleton::QueryLatencyResultMethod},
    {Skeleton::kQueryLatencyStatusId, &Skeleton::QueryLatencyStatusMethod},
    {Skeleton::kQueryMethodInfoId, &Skeleton::QueryMethodInfoMethod},
    {Skeleton::kQueryMethodTypeId, &Skeleton::QueryMethodTypeMethod},
    {Skeleton::kQueryNodeInfoId, &Skeleton::QueryNodeInfoMethod},
    {Skeleton::kQuerySubNodeEventInfoId, &Skeleton::QuerySubNodeEventInfoMethod},
    {Skeleton::kSwitchLatencyModeId, &Skeleton::SwitchLatencyModeMethod},
    {Skeleton::kQueryServiceInfoId, &Skeleton::QueryServiceInfoMethod},
    {Skeleton::kQueryFieldInfoId, &Skeleton::QueryFieldInfoMethod},
};
}  // namespace

TIXWardendToolsServiceSkeleton::TIXWardendToolsServiceSkeleton(
    const tix::cm::type::InstanceIdentifier& instance, tix::cm::type::MethodCallProcessingMode mode)
    : skeletonAdapter(std::make_unique<ara::com::internal::skeleton::SkeletonAdapter>(
          TIXWardendToolsService::ServiceIdentifier, instance, mode)) {
    // Fills every adapter before ConstructSkeleton runs, because that dereferences each row's
    // pointer without a null check.
    for (const MethodRow& row : kMethods) {
        this->*row.adapter =
            std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), row.id,
                                            TIXWardendToolsService::ServiceIdentifier, instance, mode);
    }
    ConstructSkeleton(mode);
}

TIXWardendToolsServiceSkeleton::~TIXWardendToolsServiceSkeleton() {
    skeletonAdapter->StopOfferService();
}

// Sets the thread count before the first adapter is initialized. The rows then initialize in table
// order, and the first failure throws with that adapter's error, leaving the later rows
// uninitialized.
void TIXWardendToolsServiceSkeleton::ConstructSkeleton(tix::cm::type::MethodCallProcessingMode mode) {
    SetMethodThreads(*skeletonAdapter, mode);
    for (const MethodRow& row : kMethods) {
        auto result = (this->*row.adapter)->Initialize();
        if (!result.HasValue()) {
            throw ComException(result.Error());
        }
    }
}

// Wraps QueryEventInfo so that its answer goes out in encoded form. The returned future completes
// when the inner one does, with either the encoded value or the same error.
ara::core::Future<TIXWardendToolsServiceSkeleton::QueryEventInfoEncodedOutput>
TIXWardendToolsServiceSkeleton::QueryEventInfoEncoded(const ara::core::String& name) {
    ara::core::Future<QueryEventInfoOutput> output = QueryEventInfo(name);
    // An operation that returned no usable future has nothing to chain on, so the caller gets a
    // default-constructed future as well.
    if (!output.valid()) {
        return {};
    }
    // The continuation may run after this function has returned, so it shares ownership of the
    // promise. The future is taken before the continuation is attached, since that may complete
    // the promise at once.
    auto encoded = std::make_shared<ara::core::Promise<QueryEventInfoEncodedOutput>>();
    ara::core::Future<QueryEventInfoEncodedOutput> future = encoded->get_future();
    (void)output.then([encoded](ara::core::Future<QueryEventInfoOutput> done) {
        auto result = done.GetResult();
        if (result.HasValue()) {
            encoded->set_value(QueryEventInfoEncodedOutput{ara::com::internal::Encode(result.Value())});
        } else {
            // Without this branch a failed query would leave the caller's future without the error
            // it has to report.
            encoded->SetError(result.Error());
        }
    });
    return future;
}

// Binds all fourteen ids before offering, so a client that finds the service can call any of them.
// The handlers are bound to this object, so it must stay alive while the service is offered.
bool TIXWardendToolsServiceSkeleton::OfferService(std::string* error) {
    skeletonAdapter->RegisterMethod(kQueryAllDataTypeId, &TIXWardendToolsServiceSkeleton::QueryAllDataType,
                                    *this);
    skeletonAdapter->RegisterMethod(kQueryDataTypeId, &TIXWardendToolsServiceSkeleton::QueryDataType, *this);
    skeletonAdapter->RegisterMethod(kQueryDataTypeRefListId,
                                    &TIXWardendToolsServiceSkeleton::QueryDataTypeRefList, *this);
    // The only id bound to a wrapper; the others go straight to their operation.
    skeletonAdapter->RegisterMethod(kQueryEventInfoId, &TIXWardendToolsServiceSkeleton::QueryEventInfoEncoded,
                                    *this);
    skeletonAdapter->RegisterMethod(kQueryEventShowId, &TIXWardendToolsServiceSkeleton::QueryEventShow,
                                    *this);
    skeletonAdapter->RegisterMethod(kQueryLatencyResultId,
                                    &TIXWardendToolsServiceSkeleton::QueryLatencyResult, *this);
    skeletonAdapter->RegisterMethod(kQueryLatencyStatusId,
                                    &TIXWardendToolsServiceSkeleton::QueryLatencyStatus, *this);
    skeletonAdapter->RegisterMethod(kQueryMethodInfoId, &TIXWardendToolsServiceSkeleton::QueryMethodInfo,
                                    *this);
    skeletonAdapter->RegisterMethod(kQueryMethodTypeId, &TIXWardendToolsServiceSkeleton::QueryMethodType,
                                    *this);
    skeletonAdapter->RegisterMethod(kQueryNodeInfoId, &TIXWardendToolsServiceSkeleton::QueryNodeInfo, *this);
    skeletonAdapter->RegisterMethod(kQuerySubNodeEventInfoId,
                                    &TIXWardendToolsServiceSkeleton::QuerySubNodeEventInfo, *this);
    skeletonAdapter->RegisterMethod(kSwitchLatencyModeId, &TIXWardendToolsServiceSkeleton::SwitchLatencyMode,
                                    *this);
    skeletonAdapter->RegisterMethod(kQueryServiceInfoId, &TIXWardendToolsServiceSkeleton::QueryServiceInfo,
                                    *this);
    skeletonAdapter->RegisterMethod(kQueryFieldInfoId, &TIXWardendToolsServiceSkeleton::QueryFieldInfo,
                                    *this);
    return skeletonAdapter->OfferService(error);
}

void TIXWardendToolsServiceSkeleton::StopOfferService() {
    skeletonAdapter->StopOfferService();
}

// Linear search over the table. The pointer stays owned by the skeleton and must not be deleted;
// an id without a row gives null.
TIXWardendToolsServiceSkeleton::MethodAdapter* TIXWardendToolsServiceSkeleton::GetMethodAdapter(
    std::uint32_t methodId) {
    for (const MethodRow& row : kMethods) {
        if (row.id == methodId) {
            return (this->*row.adapter).get();
        }
    }
    return nullptr;
}

}  // namespace skeleton
}  // namespace wardend
}  // namespace tix
