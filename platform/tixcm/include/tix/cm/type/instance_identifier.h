#ifndef TIX_CM_TYPE_INSTANCE_IDENTIFIER_H
#define TIX_CM_TYPE_INSTANCE_IDENTIFIER_H

#include <string>

namespace tix {
namespace cm {
namespace type {

// Names one instance of a service; "65535" means any instance when searching.
class InstanceIdentifier {
  public:
    static constexpr const char* kAny = "65535";

    InstanceIdentifier() = default;
    explicit InstanceIdentifier(std::string id) : id_(std::move(id)) {}
    explicit InstanceIdentifier(const char* id) : id_(id != nullptr ? id : "") {}

    const std::string& ToString() const { return id_; }
    bool IsAny() const { return id_ == kAny; }
    bool operator==(const InstanceIdentifier& o) const { return id_ == o.id_; }
    bool operator!=(const InstanceIdentifier& o) const { return id_ != o.id_; }
    bool operator<(const InstanceIdentifier& o) const { return id_ < o.id_; }

  private:
    std::string id_;
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
