#ifndef WARDEND_REGISTRY_NODE_STATE_CHECK_H
#define WARDEND_REGISTRY_NODE_STATE_CHECK_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/core/string.h"

namespace tix {
namespace wardend {

// Which client connections (instance handles) are still there. Registries ask
// it while they answer queries; the runtime's client-list reports prune it.
class NodeStateCheck {
  public:
    static std::shared_ptr<NodeStateCheck>& GetInstance();

    void RegisterClientHandle(const ara::core::String& appName, const std::string& instanceHandle);
    bool IsAliveHandle(const std::string& instanceHandle);
    void CleanInvalidClientHandle(const std::vector<std::string>& currentHandles);

    // Tests only: forgets every handle.
    void ResetForTest();

    NodeStateCheck() = default;
    NodeStateCheck(const NodeStateCheck&) = delete;
    NodeStateCheck& operator=(const NodeStateCheck&) = delete;

  private:
    std::mutex mutex_;
    std::map<std::string, ara::core::String> appNameToInstanceHandleMap_;
};

// The answers of IsAliveHandle for one pass over a registry (a query): each
// handle is looked up once; an answer from memory logs as a lookup does.
// The log levels are looked at once for the pass: its per-entry lines of a
// level that is off are not built at all.
class AliveHandleCache {
  public:
    AliveHandleCache();
    bool IsAlive(const std::string& instanceHandle);
    bool InfoLines() const { return info_; }
    bool VerboseLines() const { return verbose_; }

  private:
    std::shared_ptr<NodeStateCheck> check_{NodeStateCheck::GetInstance()};
    std::map<std::string, bool> known_;
    const std::pair<const std::string, bool>* last_{nullptr};
    bool info_{true};
    bool verbose_{true};
};

}  // namespace wardend
}  // namespace tix

#endif
