/*
 * Connects the ComErrc values to the ara::core error model. MakeErrorCode pairs a value with the
 * domain from GetComErrorDomain, and the domain supplies the name, the message text and the
 * conversion to an exception.
 */
#ifndef TIX_CM_TYPE_COM_ERROR_DOMAIN_H
#define TIX_CM_TYPE_COM_ERROR_DOMAIN_H

#include "ara/core/core_error_domain.h"
#include "ara/core/error_code.h"
#include "ara/core/error_domain.h"

namespace tix {
namespace cm {
namespace type {

// Error codes of the communication runtime.
enum class ComErrc : ara::core::ErrorDomain::CodeType {
    kServiceNotAvailable = 1,
    kMaxSamplesExceeded = 2,
    kNetworkBindingFailure = 3,  // also: the method is not online
    kTimeout = 4,
    kCommunicationLinkError = 5,
    kTrafficLimitExceeded = 6,
    kMessageTooLarge = 7,
    kSerializationError = 8,
    kNoReply = 9,
    kApplicationError = 10,
    kInitializationFailed = 11,
};

// Exception of the communication runtime, carrying an ErrorCode.
class ComException : public ara::core::Exception {
  public:
    explicit ComException(ara::core::ErrorCode err) noexcept : ara::core::Exception(err) {}
};

class ComErrorDomain final : public ara::core::ErrorDomain {
  public:
    // The id tells this domain's codes from equal numbers in other domains. The constexpr
    // constructor permits a constant-initialised domain object.
    constexpr ComErrorDomain() noexcept : ErrorDomain(0x8000000000001267ULL) {}
    const char* Name() const noexcept override { return "Com"; }
    const char* Message(CodeType code) const noexcept override;
    [[noreturn]] void ThrowAsException(const ara::core::ErrorCode& e) const noexcept(false) override;
};

const ara::core::ErrorDomain& GetComErrorDomain() noexcept;

// Being in the namespace of ComErrc, this is found by argument-dependent lookup from an
// unqualified call. The cast is needed because a scoped enum does not convert implicitly.
inline ara::core::ErrorCode MakeErrorCode(ComErrc code,
                                          ara::core::ErrorDomain::SupportDataType data) noexcept {
    return ara::core::ErrorCode(static_cast<ara::core::ErrorDomain::CodeType>(code), GetComErrorDomain(),
                                data);
}

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
