#ifndef TIX_WARDEND_SERVICE_METHOD_THREADS_H
#define TIX_WARDEND_SERVICE_METHOD_THREADS_H

#include <cstdint>

#include "ara/com/internal/skeleton/skeleton_adapter.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/cm/type/method_call_processing_mode.h"

namespace tix {
namespace wardend {
namespace skeleton {

// In event mode a skeleton serves its methods on eight threads (at most 512
// queued calls); a refusal is a binding failure.
inline void SetMethodThreads(ara::com::internal::skeleton::SkeletonAdapter& adapter,
                             tix::cm::type::MethodCallProcessingMode mode) {
    if (mode != tix::cm::type::MethodCallProcessingMode::kEvent) {
        return;
    }
    const std::uint32_t number = adapter.GetMethodThreadNumber(8U);
    if (!adapter.SetMethodThreadNumber(number, 512U)) {
        throw tix::cm::type::ComException(
            ara::core::ErrorCode(tix::cm::type::ComErrc::kNetworkBindingFailure));
    }
}

}  // namespace skeleton
}  // namespace wardend
}  // namespace tix

#endif
