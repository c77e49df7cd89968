#ifndef TIX_CM_TYPE_SERVICE_IDENTIFIER_TYPE_H
#define TIX_CM_TYPE_SERVICE_IDENTIFIER_TYPE_H

#include <cstring>
#include <string>

namespace tix {
namespace cm {
namespace type {

// Names a service interface (or its version) by one constant text. Literal
// type: constants of it are constant-initialised.
class ServiceIdentifierType {
  public:
    constexpr explicit ServiceIdentifierType(const char* text) noexcept : text_(text) {}
    constexpr const char* data() const noexcept { return text_; }
    std::string toString() const { return text_ != nullptr ? std::string(text_) : std::string(); }
    bool operator==(const ServiceIdentifierType& o) const noexcept {
        return text_ == o.text_ ||
               (text_ != nullptr && o.text_ != nullptr && std::strcmp(text_, o.text_) == 0);
    }
    bool operator!=(const ServiceIdentifierType& o) const noexcept { return !(*this == o); }

  private:
    const char* text_;
};

using ServiceVersionType = ServiceIdentifierType;

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
