#ifndef WARDEND_REGISTRY_NODE_INFO_MANAGE_H
#define WARDEND_REGISTRY_NODE_INFO_MANAGE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// What a node registration hands to the node registry.
struct IncomingNodeInfo {
    ara::core::String nodeName;
    std::int32_t pid{0};
    bool isRegister{false};
    std::string handle;
    ara::core::String partitionName;
    ara::core::String identity;
    ara::core::String selinuxLabel;
};

// One record per application process, keyed by application name.
class NodeInfoManage {
  public:
    static NodeInfoManage& GetInstance();

    bool RegisterNodePidInfoCallback(const IncomingNodeInfo& info);
    bool RegisterNodePidInfoCallback(const ara::core::String& nodeName, int pid, bool isRegister,
                                     const std::string& handle);

    std::vector<NodeInfo> QueryNodeInfoCallback(const ara::core::String& nodeName);

    // Tests only.
    void ResetForTest();
    std::size_t SizeForTest();

    NodeInfoManage(const NodeInfoManage&) = delete;
    NodeInfoManage& operator=(const NodeInfoManage&) = delete;

  private:
    NodeInfoManage() = default;

    // Called with mutex_ held.
    bool RegisterNodePidInfo(const IncomingNodeInfo& info);
    bool UnregisterNodePidInfo(const ara::core::String& nodeName, const std::string& handle);
    // Takes the lock it is handed and releases it before asking the entity registries.
    std::vector<NodeInfo> QuerySingleNodeInfo(const ara::core::String& nodeName,
                                              std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::map<ara::core::String, RegisterNodeInfo> nodeMap_;
};

// Lists the node of an event, method or field registration (`kind`); logs
// when the node list did not take it.
void RegisterNodeOf(const ara::core::String& app, std::int32_t pid, const std::string& handle,
                    const char* kind);

}  // namespace wardend
}  // namespace tix

#endif
