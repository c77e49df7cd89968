/*
 * Publishes a service with one method and one event. Construction builds the adapters on one
 * underlying skeleton and initializes them, throwing on the first failure. OfferService then binds
 * the handlers and offers the service, and the destructor withdraws it.
 */
#include "tix/wardend/skeleton/tixwardend_app_service_skeleton.h"

#include "method_threads.h"

namespace tix {
namespace wardend {
namespace skeleton {

using tix::cm::type::ComException;

// Members initialize in declaration order, so skeletonAdapter must be declared ahead of the two
// adapters that call GetSkeleton on it.
TIXWardendAppServiceSkeleton::TIXWardendAppServiceSkeleton(const tix::cm::type::InstanceIdentifier& instance,
                                                           tix::cm::type::MethodCallProcessingMode mode)
    : skeletonAdapter(std::make_unique<ara::com::internal::skeleton::SkeletonAdapter>(
          TIXWardendAppService::ServiceIdentifier, instance, mode)),
      LatencySwitchEvent(std::make_unique<ara::com::internal::skeleton::event::EventAdapter<LatencySwitch>>(
          skeletonAdapter->GetSkeleton(), kLatencySwitchId, TIXWardendAppService::ServiceIdentifier,
          instance)),
      RegisterAppInfoMethod(std::make_unique<ara::com::internal::skeleton::method::MethodAdapter>(
          skeletonAdapter->GetSkeleton(), kRegisterAppInfoId, TIXWardendAppService::ServiceIdentifier,
          instance, mode)) {
    ConstructSkeleton(mode);
}

TIXWardendAppServiceSkeleton::~TIXWardendAppServiceSkeleton() {
    skeletonAdapter->StopOfferService();
}

// Threads come first, then the event, then the method. A failed adapter passes its own error on in
// the exception.
void TIXWardendAppServiceSkeleton::ConstructSkeleton(tix::cm::type::MethodCallProcessingMode mode) {
    SetMethodThreads(*skeletonAdapter, mode);
    auto event = LatencySwitchEvent->Initialize();
    if (!event.HasValue()) {
        throw ComException(event.Error());
    }
    auto method = RegisterAppInfoMethod->Initialize();
    if (!method.HasValue()) {
        throw ComException(method.Error());
    }
}

// Both handlers are bound before the offer, so the first caller already finds them. They refer to
// this object, which must outlive the offer.
bool TIXWardendAppServiceSkeleton::OfferService(std::string* error) {
    skeletonAdapter->RegisterClientChangedHandler(
        kRegisterAppInfoId,
        [this](const std::vector<std::string>& clientNames) { CleanInvalidClientHandle(clientNames); });
    skeletonAdapter->RegisterMethod(kRegisterAppInfoId, &TIXWardendAppServiceSkeleton::RegisterAppInfo,
                                    *this);
    return skeletonAdapter->OfferService(error);
}

void TIXWardendAppServiceSkeleton::StopOfferService() {
    skeletonAdapter->StopOfferService();
}

}  // namespace skeleton
}  // namespace wardend
}  // namespace tix
