#ifndef ARA_CORE_STRING_H
#define ARA_CORE_STRING_H

#include <string>

namespace ara {
namespace core {
namespace internal {
// Byte string: keeps embedded NULs, compares and orders bytewise as unsigned
// bytes (std::char_traits<char> compares like memcmp).
using BasicString = std::string;
}  // namespace internal

using String = internal::BasicString;
}  // namespace core
}  // namespace ara

#endif
