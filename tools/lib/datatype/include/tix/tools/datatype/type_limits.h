#ifndef TIX_TOOLS_DATATYPE_TYPE_LIMITS_H
#define TIX_TOOLS_DATATYPE_TYPE_LIMITS_H

#include <cstdint>

namespace tix {
namespace datatype {

// Deepest nesting of type definitions (and of configuration trees) that is followed.
constexpr std::uint32_t kMaxTypeDepth = 64;

}  // namespace datatype
}  // namespace tix

#endif
