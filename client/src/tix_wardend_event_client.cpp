/*
 * Tells wardend which events of an application go online or offline. Registering and unregistering
 * share one path: the event descriptions, keyed by driver type, are folded into a single
 * EventRegisterInfo, the online flag is set on it, and the record goes to detail::SendRegistration
 * together with the current wardend proxy. The caller's status and the mutex that comes with it
 * are only passed through to that helper.
 */
#include "tix/tixcm/tixwardend/tix_wardend_event_client.h"

#include "reply.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_e2e_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"
#include "tix/wardend/config/tix_wardend_config.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

using tix::cm::type::DriverType;

TixWardendEventClient::TixWardendEventClient()
    : logger_(tix::cm::utils::LogInitializer::GetInstance()->GetLog()),
      e2eClient_(std::make_shared<TixWardendE2EClient>()) {}

void TixWardendEventClient::RegisterEvent(const EventInfoMap& events, bool isPub,
                                          const std::shared_ptr<std::mutex>& statusMutex,
                                          const std::shared_ptr<RegisterStatus>& status) {
    SendEventInfoToWardend(events, isPub, statusMutex, status, true);
}

void TixWardendEventClient::UnRegisterEvent(const EventInfoMap& events, bool isPub,
                                            const std::shared_ptr<std::mutex>& statusMutex,
                                            const std::shared_ptr<RegisterStatus>& status) {
    SendEventInfoToWardend(events, isPub, statusMutex, status, false);
}

// The record is sent even when the map is empty or nothing in it could be converted. The shared
// pointer held here keeps the record alive until RegisterEventInfo returns.
void TixWardendEventClient::SendEventInfoToWardend(const EventInfoMap& events, bool isPub,
                                                   const std::shared_ptr<std::mutex>& statusMutex,
                                                   const std::shared_ptr<RegisterStatus>& status,
                                                   bool isOnline) {
    auto record = ChangeToEventRegisterInfo(events, isPub);
    record->isOnline = isOnline;
    RegisterEventInfo(*record, isPub, statusMutex, status);
}

// All bindings write into the same record, so an event described for both SOME/IP and DDS gives
// one registration, not two. Null descriptions and other driver types are passed over without a
// message.
std::shared_ptr<tix::wardend::EventRegisterInfo> TixWardendEventClient::ChangeToEventRegisterInfo(
    const EventInfoMap& events, bool isPub) const {
    auto record = std::make_shared<tix::wardend::EventRegisterInfo>();
    logger_->Verbose() << "[TIXCM] Register Info : appName is " << appName_;
    for (const auto& entry : events) {
        if (!entry.second) {
            continue;
        }
        if (entry.first == DriverType::SOMEIP) {
            auto someip = std::dynamic_pointer_cast<tix::cm::driver::someip::SomeipEventInfo>(entry.second);
            // The map key alone does not prove the type of the description. If the two disagree
            // the cast gives null and the entry adds nothing to the record.
            if (someip) {
                tix::wardend::config::TixWardendConfig config;
                config.GetSOMEIPEventRegisterInfo(*someip, *record, isPub, appName_);
                logger_->Verbose() << "Change SOMEIP EventInfo to wardend SOMEIP Struct";
            }
        } else if (entry.first == DriverType::DDS) {
            auto dds = std::dynamic_pointer_cast<tix::cm::driver::dds::DDSEventInfo>(entry.second);
            if (dds) {
                tix::wardend::config::TixWardendConfig config;
                config.GetDDSEventRegisterInfo(*dds, *record, isPub, appName_);
                logger_->Verbose() << "Change DDS EventInfo to wardend DDS Struct.";
            }
        }
    }
    return record;
}

void TixWardendEventClient::RegisterEventInfo(const tix::wardend::EventRegisterInfo& record, bool isPub,
                                              const std::shared_ptr<std::mutex>& statusMutex,
                                              const std::shared_ptr<RegisterStatus>& status) const {
    // The texts are matched to the members of RegistrationTexts by position, so swapping two lines
    // still compiles but logs the wrong message for an outcome.
    static const detail::RegistrationTexts kTexts{
        "Begin to send event info to wardend[eventName=",
        "Proxy is not created, register event info fail",
        "TixWardendClient register event info msg cannot send out",
        "Get wardend reply, but maybe has some problem with register EventInfo",
        "event info successfully[eventName=",
        ", isOnline=",
        "Send event info to wardend end[eventName=",
        ", isOnline=",
    };
    detail::SendRegistration(logger_, kTexts, TixWardendClient::GetInstance()->GetWardendProxy(),
                             record.shortName, isPub, record.isOnline, statusMutex, status,
                             [&record](tix::wardend::AppRegisterInfo& app) {
                                 // infoType tells the receiver which part of the message is
                                 // filled, so it has to change together with the member assigned
                                 // below. The record is captured by reference and is const, so the
                                 // message gets a copy.
                                 app.infoType = tix::wardend::AppRegisterInfoType::EVENT;
                                 app.eventRegisterInfo = record;
                             });
}

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix
