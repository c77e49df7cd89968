#ifndef TIX_CM_CLIENT_SRC_REPLY_H
#define TIX_CM_CLIENT_SRC_REPLY_H

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ara/core/future.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/cm/driver/dds/transport_qos.h"
#include "tix/cm/utils/log_initializer.h"
#include "tix/tixcm/tixwardend/tix_wardend_bind_index.h"
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"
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

// The lines of one kind's registration send (event, method, field), each
// followed by what the send logs after it.
struct RegistrationTexts {
    const char* begin;       // + name, before sending
    const char* noProxy;     // no daemon proxy, nothing sent
    const char* notSent;     // the request failed
    const char* badReply;    // a return code other than SUCCESS
    const char* done;        // + name, after "Register " / "Unregister "
    const char* doneOnline;  // before the online flag of the done line
    const char* end;         // + name, after sending
    const char* endOnline;   // before the online flag of the end line
};

// Sends one registration record to the daemon through `proxy`; fill(app)
// puts the record into the request. A successful answer sets `status` to
// REGISTERED or UNREGISTERED by `isOnline`.
template <typename Fill>
void SendRegistration(const std::shared_ptr<ara::vandu::common::log::Log>& logger,
                      const RegistrationTexts& texts, const std::shared_ptr<tix::cm::qcx::Proxy>& proxy,
                      const std::string& name, bool isPub, bool isOnline,
                      const std::shared_ptr<std::mutex>& statusMutex,
                      const std::shared_ptr<RegisterStatus>& status, Fill fill) {
    logger->Verbose() << texts.begin << name << ", isPub=" << static_cast<int>(isPub)
                      << ", isOnline=" << static_cast<int>(isOnline) << "]";
    if (!proxy) {
        logger->Debug() << texts.noProxy;
        return;
    }
    tix::wardend::AppRegisterInfo app;
    app.isPub = isPub;
    fill(app);
    auto future = TixWardendRequestHelper::Request(kRegisterAppInfoMethodId, app, *proxy);
    OnReply(future, [texts, statusMutex, status, name, isPub,
                     isOnline](ara::core::Result<tix::wardend::ReturnCode> result) {
        auto log = RuntimeLog();
        if (!result.HasValue()) {
            log->Debug() << texts.notSent;
        } else if (result.Value() != tix::wardend::ReturnCode::SUCCESS) {
            log->Debug() << texts.badReply;
        } else {
            log->Debug() << Direction(isOnline) << texts.done << name << ", isPub=" << static_cast<int>(isPub)
                         << texts.doneOnline << static_cast<int>(isOnline) << "]";
            SetStatus(statusMutex, status,
                      isOnline ? RegisterStatus::REGISTERED : RegisterStatus::UNREGISTERED);
        }
    });
    logger->Verbose() << texts.end << name << ", isPub=" << static_cast<int>(isPub) << texts.endOnline
                      << static_cast<int>(isOnline) << "]";
}

// The daemon's names of an entity's DDS transports; one it has no name for
// is left out.
inline std::vector<tix::wardend::TransportQos> WardendTransports(
    const std::set<tix::cm::driver::dds::TransportQos>& transports) {
    using R = tix::cm::driver::dds::TransportQos;
    using W = tix::wardend::TransportQos;
    static const std::pair<R, W> kNames[] = {
        {R::UDP, W::UDP}, {R::ICC, W::ICC}, {R::SHM, W::SHM}, {R::DSHM, W::DSHM}, {R::FSHM, W::FSHM},
    };
    std::vector<W> out;
    for (R t : transports) {
        for (const auto& name : kNames) {
            if (name.first == t) {
                out.push_back(name.second);
            }
        }
    }
    return out;
}

// A task that calls (object->*fn)(args...) while the object still lives;
// the arguments are copied into the task.
template <typename T, typename Fn, typename... Args>
auto WhileAlive(std::weak_ptr<T> weak, Fn fn, Args... args) {
    return [weak = std::move(weak), fn, args...] {
        if (auto self = weak.lock()) {
            ((*self).*fn)(args...);
        }
    };
}

}  // namespace detail
}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
