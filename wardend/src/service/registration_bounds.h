#ifndef WARDEND_SERVICE_REGISTRATION_BOUNDS_H
#define WARDEND_SERVICE_REGISTRATION_BOUNDS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tix/common/serialize/detail/traits.h"

namespace tix {
namespace wardend {

// What one registration may carry. A registration holds names and a few
// descriptions; answers that gather many of them (the "ALL" queries) then
// stay far below the runtime's frame limit, and nothing an application
// registers can make the daemon hold or log megabytes.
constexpr std::size_t kMaxRegistrationText = 4096;        // one name or text
constexpr std::size_t kMaxRegistrationEntries = 256;      // one list or map
constexpr std::size_t kMaxRegistrationBytes = 64 * 1024;  // texts and byte lists together

// Walks a record; `fault` tells the first bound it breaks (empty: within).
class RegistrationBounds {
  public:
    template <typename T>
    void operator()(const T& value) {
        if (!fault_.empty()) {
            return;
        }
        using common::detail::IsMap;
        using common::detail::IsRecord;
        using common::detail::IsString;
        using common::detail::IsVector;
        if constexpr (IsString<T>::value) {
            if (value.size() > kMaxRegistrationText) {
                fault_ = "a text of " + std::to_string(value.size()) + " bytes (limit " +
                         std::to_string(kMaxRegistrationText) + ")";
                return;
            }
            Add(value.size());
        } else if constexpr (IsVector<T>::value) {
            if constexpr (sizeof(typename T::value_type) == 1 && !IsRecord<typename T::value_type>::value) {
                Add(value.size());
            } else if (Count(value.size())) {
                for (const auto& e : value) {
                    (*this)(e);
                }
            }
        } else if constexpr (IsMap<T>::value) {
            if (!Count(value.size())) {
                return;
            }
            for (const auto& kv : value) {
                (*this)(kv.first);
                (*this)(kv.second);
            }
        } else if constexpr (IsRecord<T>::value) {
            value.enumerate(*this);
        }
    }

    bool Within() const { return fault_.empty(); }
    const std::string& Fault() const { return fault_; }

  private:
    bool Count(std::size_t n) {
        if (n > kMaxRegistrationEntries) {
            fault_ = "a list of " + std::to_string(n) + " entries (limit " +
                     std::to_string(kMaxRegistrationEntries) + ")";
            return false;
        }
        return true;
    }
    void Add(std::size_t n) {
        bytes_ += n;
        if (bytes_ > kMaxRegistrationBytes) {
            fault_ = "over " + std::to_string(kMaxRegistrationBytes) + " bytes of texts and data";
        }
    }

    std::size_t bytes_{0};
    std::string fault_;
};

template <typename Record>
std::string RegistrationFault(const Record& record) {
    RegistrationBounds bounds;
    bounds(record);
    return bounds.Fault();
}

}  // namespace wardend
}  // namespace tix

#endif
