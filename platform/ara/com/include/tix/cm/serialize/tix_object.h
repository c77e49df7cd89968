#ifndef TIX_CM_SERIALIZE_TIX_OBJECT_H
#define TIX_CM_SERIALIZE_TIX_OBJECT_H

#include <cstdint>
#include <vector>

#include "ara/com/internal/codec.h"

namespace tix {
namespace cm {
namespace serialize {

// Refers to the caller's record without copying it; the runtime serialises it
// before the call that takes it returns.
template <typename T>
class TixObject {
  public:
    explicit TixObject(const T& value) : value_(&value) {}
    const T& Get() const { return *value_; }
    std::vector<std::uint8_t> Serialize() const { return ara::com::internal::Encode(*value_); }

  private:
    const T* value_;
};

}  // namespace serialize
}  // namespace cm
}  // namespace tix

#endif
