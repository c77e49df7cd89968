#ifndef TIX_CM_TYPE_IAM_CONTROL_TYPE_H
#define TIX_CM_TYPE_IAM_CONTROL_TYPE_H

#include <cstdint>

namespace tix {
namespace cm {
namespace type {

// Access-control mode of a communication node. The runtime keeps the value
// and reports it; it grants nothing by itself.
enum class IamControlType : std::uint8_t {
    NONE = 0U,
    CHECK = 1U,
    CHECK_AND_LOG = 2U,
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
