#include "tix/wardend/skeleton/tixwardend_tools_service_skeleton.h"

namespace tix {
namespace wardend {
namespace skeleton {

using tix::cm::type::ComErrc;
using tix::cm::type::ComException;

TIXWardendToolsServiceSkeleton::TIXWardendToolsServiceSkeleton(
    const tix::cm::type::InstanceIdentifier& instance, tix::cm::type::MethodCallProcessingMode mode)
    : skeletonAdapter(std::make_unique<ara::com::internal::skeleton::SkeletonAdapter>(
          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      QueryAllDataTypeMethod(
          std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryAllDataTypeId,
                                          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      QueryDataTypeMethod(std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryDataTypeId,
                                                          TIXWardendToolsService::ServiceIdentifier, instance,
                                                          mode)),
      QueryDataTypeRefListMethod(
          std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryDataTypeRefListId,
                                          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      QueryEventInfoMethod(std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryEventInfoId,
                                                           TIXWardendToolsService::ServiceIdentifier,
                                                           instance, mode)),
      QueryEventShowMethod(std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryEventShowId,
                                                           TIXWardendToolsService::ServiceIdentifier,
                                                           instance, mode)),
      QueryLatencyResultMethod(
          std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryLatencyResultId,
                                          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      QueryLatencyStatusMethod(
          std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryLatencyStatusId,
                                          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      QueryMethodInfoMethod(
          std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryMethodInfoId,
                                          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      QueryMethodTypeMethod(
          std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryMethodTypeId,
                                          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      QueryNodeInfoMethod(std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryNodeInfoId,
                                                          TIXWardendToolsService::ServiceIdentifier, instance,
                                                          mode)),
      QuerySubNodeEventInfoMethod(
          std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQuerySubNodeEventInfoId,
                                          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      SwitchLatencyModeMethod(
          std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kSwitchLatencyModeId,
                                          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      QueryServiceInfoMethod(
          std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryServiceInfoId,
                                          TIXWardendToolsService::ServiceIdentifier, instance, mode)),
      QueryFieldInfoMethod(std::make_unique<MethodAdapter>(skeletonAdapter->GetSkeleton(), kQueryFieldInfoId,
                                                           TIXWardendToolsService::ServiceIdentifier,
                                                           instance, mode)) {
    ConstructSkeleton(mode);
}

TIXWardendToolsServiceSkeleton::~TIXWardendToolsServiceSkeleton() {
    skeletonAdapter->StopOfferService();
}

void TIXWardendToolsServiceSkeleton::ConstructSkeleton(tix::cm::type::MethodCallProcessingMode mode) {
    if (mode == tix::cm::type::MethodCallProcessingMode::kEvent) {
        const std::uint32_t number = skeletonAdapter->GetMethodThreadNumber(8U);
        if (!skeletonAdapter->SetMethodThreadNumber(number, 512U)) {
            throw ComException(ara::core::ErrorCode(ComErrc::kNetworkBindingFailure));
        }
    }
    for (MethodAdapter* m :
         {QueryAllDataTypeMethod.get(), QueryDataTypeMethod.get(), QueryDataTypeRefListMethod.get(),
          QueryEventInfoMethod.get(), QueryEventShowMethod.get(), QueryLatencyResultMethod.get(),
          QueryLatencyStatusMethod.get(), QueryMethodInfoMethod.get(), QueryMethodTypeMethod.get(),
          QueryNodeInfoMethod.get(), QuerySubNodeEventInfoMethod.get(), SwitchLatencyModeMethod.get(),
          QueryServiceInfoMethod.get(), QueryFieldInfoMethod.get()}) {
        auto result = m->Initialize();
        if (!result.HasValue()) {
            throw ComException(result.Error());
        }
    }
}

ara::core::Future<TIXWardendToolsServiceSkeleton::QueryEventInfoEncodedOutput>
TIXWardendToolsServiceSkeleton::QueryEventInfoEncoded(const ara::core::String& name) {
    ara::core::Future<QueryEventInfoOutput> output = QueryEventInfo(name);
    if (!output.valid()) {
        return {};
    }
    auto encoded = std::make_shared<ara::core::Promise<QueryEventInfoEncodedOutput>>();
    ara::core::Future<QueryEventInfoEncodedOutput> future = encoded->get_future();
    (void)output.then([encoded](ara::core::Future<QueryEventInfoOutput> done) {
        auto result = done.GetResult();
        if (result.HasValue()) {
            encoded->set_value(QueryEventInfoEncodedOutput{ara::com::internal::Encode(result.Value())});
        } else {
            encoded->SetError(result.Error());
        }
    });
    return future;
}

void TIXWardendToolsServiceSkeleton::OfferService() {
    skeletonAdapter->RegisterMethod(kQueryAllDataTypeId, &TIXWardendToolsServiceSkeleton::QueryAllDataType,
                                    *this);
    skeletonAdapter->RegisterMethod(kQueryDataTypeId, &TIXWardendToolsServiceSkeleton::QueryDataType, *this);
    skeletonAdapter->RegisterMethod(kQueryDataTypeRefListId,
                                    &TIXWardendToolsServiceSkeleton::QueryDataTypeRefList, *this);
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
    skeletonAdapter->OfferService();
}

void TIXWardendToolsServiceSkeleton::StopOfferService() {
    skeletonAdapter->StopOfferService();
}

TIXWardendToolsServiceSkeleton::MethodAdapter* TIXWardendToolsServiceSkeleton::GetMethodAdapter(
    std::uint32_t methodId) {
    switch (methodId) {
        case kQueryAllDataTypeId:
            return QueryAllDataTypeMethod.get();
        case kQueryDataTypeId:
            return QueryDataTypeMethod.get();
        case kQueryDataTypeRefListId:
            return QueryDataTypeRefListMethod.get();
        case kQueryEventInfoId:
            return QueryEventInfoMethod.get();
        case kQueryEventShowId:
            return QueryEventShowMethod.get();
        case kQueryLatencyResultId:
            return QueryLatencyResultMethod.get();
        case kQueryLatencyStatusId:
            return QueryLatencyStatusMethod.get();
        case kQueryMethodInfoId:
            return QueryMethodInfoMethod.get();
        case kQueryMethodTypeId:
            return QueryMethodTypeMethod.get();
        case kQueryNodeInfoId:
            return QueryNodeInfoMethod.get();
        case kQuerySubNodeEventInfoId:
            return QuerySubNodeEventInfoMethod.get();
        case kSwitchLatencyModeId:
            return SwitchLatencyModeMethod.get();
        case kQueryServiceInfoId:
            return QueryServiceInfoMethod.get();
        case kQueryFieldInfoId:
            return QueryFieldInfoMethod.get();
        default:
            return nullptr;
    }
}

}  // namespace skeleton
}  // namespace wardend
}  // namespace tix
