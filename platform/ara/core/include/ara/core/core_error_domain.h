/*
 * Ties the future error codes to their domain and exception type. MakeErrorCode attaches the
 * shared domain object, which lets ErrorCode be built straight from a FutureErrc. Throwing goes
 * the other way: the code asks its domain, which wraps it in a FutureException.
 */
#ifndef ARA_CORE_CORE_ERROR_DOMAIN_H
#define ARA_CORE_CORE_ERROR_DOMAIN_H

#include <exception>

#include "ara/core/error_code.h"

namespace ara {
namespace core {

// Exception carrying an ErrorCode.
class Exception : public std::exception {
  public:
    explicit Exception(ErrorCode err) noexcept : error_(err) {}
    const ErrorCode& Error() const noexcept { return error_; }
    // Gives the domain's name, such as "Future", not the text for the code; Error().Message() has
    // that.
    const char* what() const noexcept override { return error_.Domain().Name(); }

  private:
    ErrorCode error_;
};

enum class FutureErrc : ErrorDomain::CodeType {
    kBrokenPromise = 101,
    kFutureAlreadyRetrieved = 102,
    kPromiseAlreadySatisfied = 103,
    kNoState = 104,
};

class FutureException : public Exception {
  public:
    using Exception::Exception;
};

class FutureErrorDomain final : public ErrorDomain {
  public:
    constexpr FutureErrorDomain() noexcept : ErrorDomain(0x8000000000000013ULL) {}
    const char* Name() const noexcept override { return "Future"; }
    const char* Message(CodeType code) const noexcept override;
    [[noreturn]] void ThrowAsException(const ErrorCode& e) const noexcept(false) override;
};

const ErrorDomain& GetFutureErrorDomain() noexcept;

// Has to stay in the enum's namespace, because ErrorCode's constructor template finds it by
// argument-dependent lookup.
inline ErrorCode MakeErrorCode(FutureErrc code, ErrorDomain::SupportDataType data) noexcept {
    return ErrorCode(static_cast<ErrorDomain::CodeType>(code), GetFutureErrorDomain(), data);
}

}  // namespace core
}  // namespace ara

#endif
