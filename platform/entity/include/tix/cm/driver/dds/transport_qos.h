#ifndef TIX_CM_DRIVER_DDS_TRANSPORT_QOS_H
#define TIX_CM_DRIVER_DDS_TRANSPORT_QOS_H

#include <cstdint>

namespace tix {
namespace cm {
namespace driver {
namespace dds {

// DDS transport plug-in of an entity, in the runtime's numbering.
enum class TransportQos : std::uint8_t {
    UDP = 0U,
    ICC = 1U,
    SHM = 2U,
    DSHM = 3U,
    FSHM = 4U,
    RESERVED = 5U,
    PCIE = 6U,
};

}  // namespace dds
}  // namespace driver
}  // namespace cm
}  // namespace tix

#endif
