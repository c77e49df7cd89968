#ifndef TIX_CM_TYPE_DRIVER_TYPE_H
#define TIX_CM_TYPE_DRIVER_TYPE_H

#include <cstdint>

namespace tix {
namespace cm {
namespace type {

// Binding of one entity description inside the runtime.
enum class DriverType : std::uint8_t {
    UNDEFINED = 0U,
    DDS = 1U,
    SOMEIP = 2U,
};

// Side of a service an entity description is used on.
enum class ServiceRole : std::uint8_t {
    USER = 0U,
    PROVIDER = 1U,
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
