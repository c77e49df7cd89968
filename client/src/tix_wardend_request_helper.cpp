/*
 * Sends one registration request to the daemon and gives the caller a future for the bare return
 * code. Two promises are chained: one receives the reply record, and its continuation passes the
 * code or the error on to the other.
 */
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"

#include "tix/cm/serialize/tix_object.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

namespace {
// The daemon answers with one record holding the code.
struct RegisterAppInfoReply {
    tix::wardend::ReturnCode result{};
    // Both overloads must visit the same fields in the same order; the non-const one lets the
    // visitor write result.
    template <typename Visitor>
    void enumerate(Visitor& v) {
        v(result);
    }
    template <typename Visitor>
    void enumerate(Visitor& v) const {
        v(result);
    }
};
}  // namespace

ara::core::Future<tix::wardend::ReturnCode> TixWardendRequestHelper::Request(
    std::uint32_t methodId, const tix::wardend::AppRegisterInfo& info, tix::cm::qcx::Proxy& proxy) {
    tix::cm::serialize::TixObject<tix::wardend::AppRegisterInfo> object(info);
    auto promise = std::make_shared<ara::core::Promise<tix::wardend::ReturnCode>>();
    ara::core::Future<tix::wardend::ReturnCode> future = promise->get_future();
    auto reply = std::make_shared<ara::core::Promise<RegisterAppInfoReply>>();
    // Attached before sending. The captured promise keeps the caller's future served after this
    // function has returned.
    reply->get_future().then([promise](ara::core::Future<RegisterAppInfoReply> f) {
        auto result = f.GetResult();
        if (result.HasValue()) {
            promise->set_value(result.Value().result);
        } else {
            promise->SetError(result.Error());
        }
    });
    tix::cm::qcx::MethodResponse<RegisterAppInfoReply> response(reply);
    // While the method is offline nothing is sent, and the response gets a network binding error
    // instead.
    if (TixWardendClient::GetInstance()->IsMethodOnline()) {
        proxy.Request(methodId, object, response);
    } else {
        response.SetError(tix::cm::type::MakeErrorCode(tix::cm::type::ComErrc::kNetworkBindingFailure, 0));
    }
    return future;
}

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix
