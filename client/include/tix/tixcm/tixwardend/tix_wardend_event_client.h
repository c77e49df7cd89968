/*
 * Declares the client that turns a map of event descriptions into one daemon record and sends it
 * for registration or removal. The work is split into building, in ChangeToEventRegisterInfo, and
 * sending, in RegisterEventInfo, with SendEventInfoToWardend taking the inputs of both. The status
 * and its mutex are passed as shared pointers, so they stay alive as long as a copy is held.
 */
#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_EVENT_CLIENT_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_EVENT_CLIENT_H

#include <memory>
#include <mutex>
#include <string>

#include "ara/vandu/common/log/logging.h"
#include "tix/tixcm/tixwardend/tix_wardend_bind_index.h"
#include "tix/tixcm/tixwardend/tix_wardend_interface.h"
#include "tix/wardend/records.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

// A forward declaration is enough for the shared_ptr member; code that creates or calls the object
// needs the full header.
class TixWardendE2EClient;

// Builds the daemon's event record from the runtime's descriptions and sends
// it; a success reply sets the shared status to registered or unregistered.
class TixWardendEventClient {
  public:
    TixWardendEventClient();

    void RegisterEvent(const EventInfoMap& events, bool isPub, const std::shared_ptr<std::mutex>& statusMutex,
                       const std::shared_ptr<RegisterStatus>& status);
    void UnRegisterEvent(const EventInfoMap& events, bool isPub,
                         const std::shared_ptr<std::mutex>& statusMutex,
                         const std::shared_ptr<RegisterStatus>& status);
    // Compared with RegisterEvent and UnRegisterEvent it takes one more argument, isOnline.
    void SendEventInfoToWardend(const EventInfoMap& events, bool isPub,
                                const std::shared_ptr<std::mutex>& statusMutex,
                                const std::shared_ptr<RegisterStatus>& status, bool isOnline);
    // The pointer type allows an empty result, so test it before passing the record on to
    // RegisterEventInfo, which takes a reference.
    std::shared_ptr<tix::wardend::EventRegisterInfo> ChangeToEventRegisterInfo(const EventInfoMap& events,
                                                                               bool isPub) const;
    void RegisterEventInfo(const tix::wardend::EventRegisterInfo& record, bool isPub,
                           const std::shared_ptr<std::mutex>& statusMutex,
                           const std::shared_ptr<RegisterStatus>& status) const;

    const std::string& GetAppName() const { return appName_; }
    void SetAppName(std::string name) { appName_ = std::move(name); }

  private:
    std::string appName_;
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    std::shared_ptr<TixWardendE2EClient> e2eClient_;
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
