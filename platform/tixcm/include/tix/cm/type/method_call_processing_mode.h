#ifndef TIX_CM_TYPE_METHOD_CALL_PROCESSING_MODE_H
#define TIX_CM_TYPE_METHOD_CALL_PROCESSING_MODE_H

#include <cstdint>

namespace tix {
namespace cm {
namespace type {

// How a skeleton serves method calls. kEvent (1): event-driven, the skeleton
// dispatches calls itself on the method's thread group.
enum class MethodCallProcessingMode : std::uint8_t {
    kPoll = 0,
    kEvent = 1,
    kEventSingleThread = 2,
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
