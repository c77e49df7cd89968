#ifndef ARA_CORE_ERROR_DOMAIN_H
#define ARA_CORE_ERROR_DOMAIN_H

#include <cstdint>

namespace ara {
namespace core {

class ErrorCode;

// A family of error codes. Domains are singletons compared by their id.
class ErrorDomain {
  public:
    using IdType = std::uint64_t;
    using CodeType = std::int32_t;
    using SupportDataType = std::int32_t;

    ErrorDomain(const ErrorDomain&) = delete;
    ErrorDomain& operator=(const ErrorDomain&) = delete;

    virtual const char* Name() const noexcept = 0;
    virtual const char* Message(CodeType errorCode) const noexcept = 0;
    // Throws the exception type of the domain for this code.
    [[noreturn]] virtual void ThrowAsException(const ErrorCode& errorCode) const noexcept(false) = 0;

    constexpr IdType Id() const noexcept { return id_; }
    bool operator==(const ErrorDomain& other) const noexcept { return id_ == other.id_; }
    bool operator!=(const ErrorDomain& other) const noexcept { return id_ != other.id_; }

  protected:
    explicit constexpr ErrorDomain(IdType id) noexcept : id_(id) {}
    ~ErrorDomain() = default;

  private:
    IdType id_;
};

}  // namespace core
}  // namespace ara

#endif
