#ifndef TIX_TIXCM_TIXWARDEND_EVENT_E2E_CONFIG_INFO_H
#define TIX_TIXCM_TIXWARDEND_EVENT_E2E_CONFIG_INFO_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "tix/cm/type/driver_type.h"

namespace pelm {
namespace com {
namespace e2exf {
struct E2EXf_CMConfig;
}
}  // namespace com
}  // namespace pelm

namespace tix {
namespace tixcm {
namespace tixwardend {

// E2E setting of one subscribed event as the runtime hands it over.
struct EventE2EConfigInfo {
    std::uint16_t serviceId{0};
    std::string instanceName;
    std::set<std::string> networks;
    std::string eventTopicName;
    std::uint16_t eventId{0};
    std::uint32_t entityId{0};
    std::int16_t domainId{0};
    tix::cm::type::DriverType driverType{tix::cm::type::DriverType::UNDEFINED};
    std::shared_ptr<pelm::com::e2exf::E2EXf_CMConfig> e2eConfig;
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
