#ifndef TIX_WARDEND_SKELETON_TIXWARDEND_APP_SERVICE_SKELETON_H
#define TIX_WARDEND_SKELETON_TIXWARDEND_APP_SERVICE_SKELETON_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ara/com/internal/skeleton/event_adapter.h"
#include "ara/com/internal/skeleton/method_adapter.h"
#include "ara/com/internal/skeleton/skeleton_adapter.h"
#include "ara/core/future.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/cm/type/instance_identifier.h"
#include "tix/cm/type/method_call_processing_mode.h"
#include "tix/wardend/records.h"
#include "tix/wardend/service_identifier.h"
#include "tix/wardend/service_outputs.h"

namespace tix {
namespace wardend {
namespace skeleton {

// Serving side of the application service: method RegisterAppInfo and event
// LatencySwitch; the daemon's handler implements the two operations.
class TIXWardendAppServiceSkeleton {
  public:
    using RegisterAppInfoOutput = outputs::RegisterAppInfoOutput;

    static constexpr std::uint32_t kRegisterAppInfoId = 60621U;
    static constexpr std::uint32_t kLatencySwitchId = 30161U;

    TIXWardendAppServiceSkeleton(const tix::cm::type::InstanceIdentifier& instance,
                                 tix::cm::type::MethodCallProcessingMode mode);
    virtual ~TIXWardendAppServiceSkeleton();
    TIXWardendAppServiceSkeleton(const TIXWardendAppServiceSkeleton&) = delete;
    TIXWardendAppServiceSkeleton& operator=(const TIXWardendAppServiceSkeleton&) = delete;

    virtual ara::core::Future<RegisterAppInfoOutput> RegisterAppInfo(const AppRegisterInfo& info) = 0;
    // The current client names of RegisterAppInfo, on every change.
    virtual void CleanInvalidClientHandle(const std::vector<std::string>& clientNames) = 0;

    void ConstructSkeleton(tix::cm::type::MethodCallProcessingMode mode);
    // False, with the reason in *error, when the service could not be offered.
    bool OfferService(std::string* error = nullptr);
    void StopOfferService();

    std::unique_ptr<ara::com::internal::skeleton::SkeletonAdapter> skeletonAdapter;
    std::unique_ptr<ara::com::internal::skeleton::event::EventAdapter<tix::wardend::LatencySwitch>>
        LatencySwitchEvent;
    std::unique_ptr<ara::com::internal::skeleton::method::MethodAdapter> RegisterAppInfoMethod;
};

}  // namespace skeleton
}  // namespace wardend
}  // namespace tix

#endif
