/*
 * Reports a late sample to the wardend daemon. OnSampleTimeout takes the current proxy from the
 * client singleton, packs the sample's index, both process ids and this process's own pid into a
 * LISTENER_RESULT record, and sends it through the request helper. The reply is only logged:
 * nothing is stored or repeated here, so a report without a proxy is dropped.
 */
#include "tix/tixcm/tixwardend/wardend_listener.h"

#include <unistd.h>

#include "reply.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"

namespace tix {
namespace tixcm {
namespace wardend {

namespace w = tix::wardend;
using tix::tixcm::tixwardend::TixWardendClient;

WardendListener::WardendListener() : logger_(tix::cm::utils::LogInitializer::GetInstance()->GetLog()) {}

void WardendListener::OnSampleTimeout(const tix::cm::type::ListenerTimeoutInfo& info,
                                      tix::cm::type::DriverType driver) {
    (void)driver;
    auto proxy = TixWardendClient::GetInstance()->GetWardendProxy();
    if (!proxy) {
        // Late samples can come at message rate: this line is rate-limited.
        logger_->Warn("WardendListener_OnSampleTimeout", ara::vandu::common::log::LogLimitConfig(500U, 2U))
            << "Proxy is not created, register event info fail.";
        return;
    }
    w::AppRegisterInfo app;
    app.isPub = false;
    app.infoType = w::AppRegisterInfoType::LISTENER_RESULT;
    w::ListenerParams params;
    params.guid = info.GetSampleIndex();
    params.writerPid = info.GetPubPid();
    params.readerPid = info.GetSubPid();
    params.pid = static_cast<std::int32_t>(getpid());
    app.listenerParams[w::ListenerType::SAMPLE_TIMEOUT] = params;
    auto future = tix::tixcm::tixwardend::TixWardendRequestHelper::Request(
        tix::tixcm::tixwardend::kRegisterAppInfoMethodId, app, *proxy);
    // The reply callback captures this copy instead of the listener itself, so it does not depend
    // on the listener still existing when the reply comes.
    auto log = logger_;
    tix::tixcm::tixwardend::detail::OnReply(future, [log](ara::core::Result<w::ReturnCode> result) {
        // No value means the call itself failed; FAILURE means the daemon answered but reported a
        // problem.
        if (!result.HasValue()) {
            log->Warn() << "[WardendListener][TixWardendClient cannot notify listener data]";
        } else if (result.Value() == w::ReturnCode::FAILURE) {
            log->Warn() << "[WardendListener][Get Wardend reply, but maybe has some problem with notify "
                           "listener data]";
        }
    });
}

}  // namespace wardend
}  // namespace tixcm
}  // namespace tix
