#ifndef TIX_TIXCM_TIXWARDEND_WARDEND_LISTENER_H
#define TIX_TIXCM_TIXWARDEND_WARDEND_LISTENER_H

#include <memory>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/type/subscriber_listener.h"

namespace tix {
namespace tixcm {
namespace wardend {

// Sample time-out listener handed to the runtime: every late sample it is
// told about is reported to the daemon once (kind 5), without retry.
class WardendListener : public tix::cm::type::SubscriberListener {
  public:
    WardendListener();
    ~WardendListener() override = default;
    void OnSampleTimeout(const tix::cm::type::ListenerTimeoutInfo& info,
                         tix::cm::type::DriverType driver) override;

  private:
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
};

}  // namespace wardend
}  // namespace tixcm
}  // namespace tix

#endif
