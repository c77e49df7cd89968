#ifndef PELM_QCX_RESERVE_SERVICE_H
#define PELM_QCX_RESERVE_SERVICE_H

#include <cstdint>
#include <string>

namespace pelm {
namespace qcx {

// True for the daemon's own services (ids 0xE000 and 0xE001, and their identifiers).
bool CheckIsReserveServiceId(std::uint16_t serviceId);
bool CheckIsReserveServiceName(const std::string& serviceName);

}  // namespace qcx
}  // namespace pelm

#endif
