/*
 * Pairs a number with the domain that gives it meaning, plus a support value that is carried
 * along. Text and exception type come from virtual calls on the domain, so a code holds just a
 * pointer to it and is cheap to copy. The domain object must therefore outlive the codes that
 * refer to it.
 */
#ifndef ARA_CORE_ERROR_CODE_H
#define ARA_CORE_ERROR_CODE_H

#include <exception>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "ara/core/error_domain.h"

namespace ara {
namespace core {

class ErrorCode {
  public:
    // Any enumeration with a MakeErrorCode(EnumT, SupportDataType) found by lookup.
    template <typename EnumT, typename = std::enable_if_t<std::is_enum<EnumT>::value>,
              typename = decltype(MakeErrorCode(std::declval<EnumT>(), ErrorDomain::SupportDataType{}))>
    constexpr ErrorCode(EnumT e, ErrorDomain::SupportDataType data = 0) noexcept
        : ErrorCode(MakeErrorCode(e, data)) {}
    constexpr ErrorCode(ErrorDomain::CodeType value, const ErrorDomain& domain,
                        ErrorDomain::SupportDataType data = 0) noexcept
        : value_(value), supportData_(data), domain_(&domain) {}

    constexpr ErrorDomain::CodeType Value() const noexcept { return value_; }
    constexpr ErrorDomain::SupportDataType SupportData() const noexcept { return supportData_; }
    constexpr const ErrorDomain& Domain() const noexcept { return *domain_; }
    // Copies the domain's C string, so an override of Message must not return null.
    std::string Message() const { return domain_->Message(value_); }
    [[noreturn]] void ThrowAsException() const noexcept(false) {
        domain_->ThrowAsException(*this);
        std::terminate();
    }

    // Support data is left out: codes with the same domain and value are equal even when their
    // data differ.
    bool operator==(const ErrorCode& o) const noexcept {
        return *domain_ == *o.domain_ && value_ == o.value_;
    }
    bool operator!=(const ErrorCode& o) const noexcept { return !(*this == o); }

  private:
    ErrorDomain::CodeType value_;
    ErrorDomain::SupportDataType supportData_;
    const ErrorDomain* domain_;
};

// A kBrokenPromise code prints as "Future:101".
inline std::ostream& operator<<(std::ostream& os, const ErrorCode& e) {
    return os << e.Domain().Name() << ":" << e.Value();
}

}  // namespace core
}  // namespace ara

#endif
