#ifndef PELM_QCX_RESERVE_SERVICE_H
#define PELM_QCX_RESERVE_SERVICE_H

#include <cstdint>
#include <string>

namespace pelm {
namespace qcx {

// The runtime's reserved services: the diagnosis daemon's application
// service (0xE000) and tools service (0xE001).
inline bool CheckIsReserveServiceId(std::uint16_t serviceId) { return serviceId == 0xE000U || serviceId == 0xE001U; }

// The same by name: the services' identifier paths or their short names.
inline bool CheckIsReserveServiceName(const std::string& name) {
    return name == "/zentor/ap/tix/TIXWardendAppService" || name == "/zentor/ap/tix/TIXWardendToolsService" ||
           name == "TIXWardendAppService" || name == "TIXWardendToolsService";
}

}  // namespace qcx
}  // namespace pelm

#endif
