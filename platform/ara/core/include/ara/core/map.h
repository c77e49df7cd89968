/*
 * Gives std::map a name in ara::core; as an alias, it is the same type.
 */
#ifndef ARA_CORE_MAP_H
#define ARA_CORE_MAP_H

#include <map>

namespace ara {
namespace core {
template <typename K, typename V, typename Cmp = std::less<K>,
          typename Alloc = std::allocator<std::pair<const K, V>>>
using Map = std::map<K, V, Cmp, Alloc>;
}  // namespace core
}  // namespace ara

#endif
