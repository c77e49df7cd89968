/*
 * Describes one method or event and passes it to the registration client as offered, used or
 * withdrawn. Both functions return at once when no client is registered, and otherwise build a map
 * with a single DDS entry. Registering passes that map as it is, while withdrawing wraps it in a
 * second map keyed by the entity id.
 */
#include "wardend_hooks.h"

#include "ara/com/internal/codec.h"
#include "pelm/qcx/reserve_service.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/tixcm/register_dfx_interface.h"

namespace ara {
namespace com {
namespace internal {

namespace {
void Describe(tix::cm::type::EntityInfo& e, const std::string& service, const std::string& instance,
              std::uint32_t id) {
    std::uint16_t serviceId = 0;
    // A name for which no number is found leaves the service id at its initial value; the name set
    // below still tells the service.
    if (ServiceIdOf(service, serviceId)) {
        e.SetServiceId(serviceId);
    }
    e.SetInstanceId(instance);  // refused (kept empty) when it is not a 16-bit number
    e.SetEntityId(id);
    e.SetServiceName(service);
}
}  // namespace

void ReportMethod(const std::string& service, const std::string& instance, std::uint32_t methodId, bool isPub,
                  bool online) {
    // This check only spares the work of building the description; the call further down gets its
    // client from WithTixWardend.
    if (!tix::tixcm::RegisterDfxInterface::GetTixWardendInterface()) {
        return;
    }
    auto info = std::make_shared<tix::cm::driver::dds::DDSMethodInfo>();
    Describe(*info, service, instance, methodId);
    tix::tixcm::tixwardend::MethodInfoMap map{{tix::cm::type::DriverType::DDS, info}};
    tix::tixcm::RegisterDfxInterface::WithTixWardend([&](tix::tixcm::tixwardend::TixWardendInterface& c) {
        if (online) {
            c.RegisterMethodInfoToWardend(map, isPub);
        } else {
            // For method 1 the argument is {1: {DDS: info}}.
            c.UnregisterMethodInfoToWardend({{methodId, map}}, isPub);
        }
    });
}

// A description given by the caller is passed on unchanged, and service then serves just the check
// for reserved names. Without one, it is built from the other arguments.
void ReportEvent(const std::string& service, const std::string& instance, std::uint32_t eventId, bool isPub,
                 bool online, std::shared_ptr<tix::cm::driver::dds::DDSEventInfo> info) {
    if (!tix::tixcm::RegisterDfxInterface::GetTixWardendInterface()) {
        return;
    }
    // The daemon's own services are no application's events (the client
    // filters their methods itself, but takes every event it is given).
    if (pelm::qcx::CheckIsReserveServiceName(service) ||
        (info && pelm::qcx::CheckIsReserveServiceId(info->GetServiceId()))) {
        // Either the name or the id is enough to leave the event out, and this holds for
        // withdrawals too, so the client sees no withdrawal of an event it was never told about.
        return;
    }
    if (!info) {
        info = std::make_shared<tix::cm::driver::dds::DDSEventInfo>();
        Describe(*info, service, instance, eventId);
    }
    tix::tixcm::tixwardend::EventInfoMap map{{tix::cm::type::DriverType::DDS, info}};
    tix::tixcm::RegisterDfxInterface::WithTixWardend([&](tix::tixcm::tixwardend::TixWardendInterface& c) {
        if (online) {
            c.RegisterEventInfoToWardend(map, isPub);
        } else {
            c.UnregisterEventInfoToWardend({{eventId, map}}, isPub);
        }
    });
}

}  // namespace internal
}  // namespace com
}  // namespace ara
