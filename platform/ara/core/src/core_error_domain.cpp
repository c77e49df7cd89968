/*
 * Supplies the texts and the exception for future errors, and holds the one domain object they
 * point to.
 */
#include "ara/core/core_error_domain.h"

namespace ara {
namespace core {

const char* FutureErrorDomain::Message(CodeType code) const noexcept {
    switch (static_cast<FutureErrc>(code)) {
        case FutureErrc::kBrokenPromise:
            return "broken promise";
        case FutureErrc::kFutureAlreadyRetrieved:
            return "future already retrieved";
        case FutureErrc::kPromiseAlreadySatisfied:
            return "promise already satisfied";
        case FutureErrc::kNoState:
            return "no state";
    }
    // Reached by numbers outside the enum, such as 7, since a code can be built from any integer.
    return "unknown future error";
}

void FutureErrorDomain::ThrowAsException(const ErrorCode& e) const noexcept(false) {
    throw FutureException(e);
}

const ErrorDomain& GetFutureErrorDomain() noexcept {
    // Initialised once, even when threads race to the first call.
    static const FutureErrorDomain domain;
    return domain;
}

}  // namespace core
}  // namespace ara
