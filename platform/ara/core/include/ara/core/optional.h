#ifndef ARA_CORE_OPTIONAL_H
#define ARA_CORE_OPTIONAL_H

#include <optional>

namespace ara {
namespace core {
template <typename T>
using Optional = std::optional<T>;
}  // namespace core
}  // namespace ara

#endif
