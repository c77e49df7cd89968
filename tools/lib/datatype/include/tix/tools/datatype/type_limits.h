#ifndef TIX_TOOLS_DATATYPE_TYPE_LIMITS_H
#define TIX_TOOLS_DATATYPE_TYPE_LIMITS_H

#include <cstdint>

namespace tix {
namespace datatype {

// Deepest nesting of type definitions (and of configuration trees) that is followed.
constexpr std::uint32_t kMaxTypeDepth = 64;

// Values decoded from one payload: a base allowance and more per payload
// byte. Types that take no bytes (empty structures, names met many times)
// cannot make a small payload decode into gigabytes of text.
constexpr std::uint64_t kDecodeNodeAllowance = 1u << 18;
constexpr std::uint64_t kDecodeNodesPerByte = 16;
constexpr std::uint64_t kDecodeTextAllowance = 64u << 20;
constexpr std::uint64_t kDecodeTextPerByte = 64;

}  // namespace datatype
}  // namespace tix

#endif
