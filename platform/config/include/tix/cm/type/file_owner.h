#ifndef TIX_CM_TYPE_FILE_OWNER_H
#define TIX_CM_TYPE_FILE_OWNER_H

#include <string>
#include <utility>

namespace tix {
namespace cm {
namespace type {

// Owner that the runtime gives the shared-memory files it creates.
struct FileOwner {
    std::string user;
    std::string group;
};

// Resource attributes of an entity: the owner of its shared-memory files.
class ResourceAttr {
  public:
    ResourceAttr() = default;
    explicit ResourceAttr(FileOwner owner) : owner_(std::move(owner)) {}
    const FileOwner& GetFileOwner() const { return owner_; }

  private:
    FileOwner owner_;
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
