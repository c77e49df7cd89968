/*
 * Gives std::vector a name in ara::core, with the same default allocator.
 */
#ifndef ARA_CORE_VECTOR_H
#define ARA_CORE_VECTOR_H

#include <vector>

namespace ara {
namespace core {
template <typename T, typename Alloc = std::allocator<T>>
using Vector = std::vector<T, Alloc>;
}  // namespace core
}  // namespace ara

#endif
