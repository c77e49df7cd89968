#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_BIND_INDEX_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_BIND_INDEX_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "tix/cm/type/driver_type.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

// Progress of one registration; read and written only under the client's
// status mutex. Shared by sender, cache entry and reply continuation.
enum class RegisterStatus : std::uint8_t {
    NOT_SENT = 0U,
    REGISTERING = 1U,
    REGISTERED = 2U,
    UNREGISTERING = 3U,
    UNREGISTERED = 4U,
};

// Method and event of the daemon's application service the client uses.
constexpr std::uint32_t kRegisterAppInfoMethodId = 60621U;
constexpr std::uint32_t kLatencySwitchEventId = 30161U;
constexpr std::uint16_t kWardendAppServiceId = 0xE000U;

// Key of the client's caches: one registered entity on one side.
struct TixWardendBindIndex {
    std::uint16_t serviceId{0U};
    std::string instanceName;
    std::string netSegment;
    std::uint32_t entityId{0U};
    std::set<tix::cm::type::DriverType> driverTypes;
    std::shared_ptr<RegisterStatus> status;
    bool isPub{false};
    bool isOnline{false};

    TixWardendBindIndex(std::uint16_t service, std::string instance, std::uint32_t entity,
                        std::set<tix::cm::type::DriverType> drivers, bool pub)
        : serviceId(service),
          instanceName(std::move(instance)),
          entityId(entity),
          driverTypes(std::move(drivers)),
          status(std::make_shared<RegisterStatus>(RegisterStatus::NOT_SENT)),
          isPub(pub) {}
    // Copies share the status of the original.
    TixWardendBindIndex(const TixWardendBindIndex&) = default;
    TixWardendBindIndex& operator=(const TixWardendBindIndex&) = default;

    bool operator<(const TixWardendBindIndex& o) const {
        return std::tie(serviceId, instanceName, netSegment, driverTypes, entityId, isPub) <
               std::tie(o.serviceId, o.instanceName, o.netSegment, o.driverTypes, o.entityId, o.isPub);
    }
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
