#ifndef TIX_CM_CLIENT_SRC_REPLY_H
#define TIX_CM_CLIENT_SRC_REPLY_H

#include <memory>
#include <mutex>
#include <utility>

#include "ara/core/future.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/cm/utils/log_initializer.h"
#include "tix/tixcm/tixwardend/tix_wardend_bind_index.h"
#include "tix/wardend/records.h"

namespace tix {
namespace tixcm {
namespace tixwardend {
namespace detail {

// Attaches `handler(result)` to the daemon's answer without waiting for it;
// the handler runs once, on the thread that completes the future. A future
// without a shared state gets no continuation.
template <typename Handler>
void OnReply(ara::core::Future<tix::wardend::ReturnCode>& future, Handler handler) {
    if (!future.valid()) {
        return;
    }
    auto done = std::make_shared<ara::core::Promise<void>>();
    future.then([handler = std::move(handler), done](ara::core::Future<tix::wardend::ReturnCode> f) mutable {
        handler(f.GetResult());
        done->set_value();
    });
}

inline void SetStatus(const std::shared_ptr<std::mutex>& mutex, const std::shared_ptr<RegisterStatus>& status,
                      RegisterStatus value) {
    if (mutex && status) {
        std::lock_guard<std::mutex> lock(*mutex);
        *status = value;
    }
}

inline std::shared_ptr<ara::vandu::common::log::Log> RuntimeLog() {
    return tix::cm::utils::LogInitializer::GetInstance()->GetLog();
}

inline const char* Direction(bool isOnline) {
    return isOnline ? "Register " : "Unregister ";
}

}  // namespace detail
}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
