#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_REQUEST_HELPER_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_REQUEST_HELPER_H

#include <cstdint>

#include "ara/core/future.h"
#include "tix/cm/qcx/proxy.h"
#include "tix/wardend/records.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

// The one way the client library sends a record to the daemon.
class TixWardendRequestHelper {
  public:
    // Waits up to 300 ms for the daemon's method to be online, then sends;
    // when it is not online the future holds error 3 of the communication
    // error domain at once and nothing is sent.
    static ara::core::Future<tix::wardend::ReturnCode> Request(std::uint32_t methodId,
                                                               const tix::wardend::AppRegisterInfo& info,
                                                               tix::cm::qcx::Proxy& proxy);
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
