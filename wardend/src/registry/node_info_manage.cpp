/*
 * Tracks which apps are running as nodes, keyed by name, with the connection handle that owns each
 * record. Registration inserts or updates, and withdrawal works only with the stored handle.
 * Queries hide nodes whose handle is no longer alive but leave their records in place. Asking for
 * one node also gathers its events, methods and fields from the other registries, and for that the
 * lock here is released first.
 */
#include "registry/node_info_manage.h"

#include <set>

#include "registry/event_info_manage.h"
#include "registry/field_info_manage.h"
#include "registry/method_info_manage.h"
#include "registry/node_state_check.h"
#include "registry/registry_apps.h"
#include "registry/registry_log.h"

namespace tix {
namespace wardend {

NodeInfoManage& NodeInfoManage::GetInstance() {
    static NodeInfoManage instance;
    return instance;
}

// The entry point that takes the lock for both directions; the two private functions it chooses
// between rely on that.
bool NodeInfoManage::RegisterNodePidInfoCallback(const IncomingNodeInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (info.isRegister) {
        WrdnLog::Info() << "Wardend register nodeinfo --- " << info.nodeName;
        return RegisterNodePidInfo(info);
    }
    WrdnLog::Info() << "Wardend unregister nodeinfo --- " << info.nodeName;
    return UnregisterNodePidInfo(info.nodeName, info.handle);
}

// Does not lock, because the overload it ends in does and std::mutex cannot be taken twice by one
// thread. Partition, identity and label keep the defaults of IncomingNodeInfo, and where those are
// empty an update leaves the stored values alone.
bool NodeInfoManage::RegisterNodePidInfoCallback(const ara::core::String& nodeName, int pid, bool isRegister,
                                                 const std::string& handle) {
    IncomingNodeInfo info;
    info.nodeName = nodeName;
    info.pid = pid;
    info.isRegister = isRegister;
    info.handle = handle;
    return RegisterNodePidInfoCallback(info);
}

// Lets an entity registration announce its app as a node. A failure is only logged, so the entity
// registration goes on regardless.
void RegisterNodeOf(const ara::core::String& app, std::int32_t pid, const std::string& handle,
                    const char* kind) {
    if (!NodeInfoManage::GetInstance().RegisterNodePidInfoCallback(app, pid, true, handle)) {
        WrdnLog::Info() << "Wardend register " << kind << " but update node list fail";
    }
}

// The latest registration wins. If a node is stored with pid 10 and handle h1 and registers again
// with pid 20 and handle h2, the record becomes 20 and h2. A later withdrawal with h1 is then
// refused, so a late goodbye from the old connection cannot remove the restarted node.
bool NodeInfoManage::RegisterNodePidInfo(const IncomingNodeInfo& info) {
    auto it = nodeMap_.find(info.nodeName);
    if (it == nodeMap_.end()) {
        RegisterNodeInfo record;
        record.pid = info.pid;
        record.handle = info.handle;
        record.partitionName = info.partitionName;
        record.identity = info.identity;
        record.selinuxLabel = info.selinuxLabel;
        nodeMap_.emplace(info.nodeName, record);
        WrdnLog::Info() << "Wardend new node " << info.nodeName << info.pid << info.handle
                        << info.partitionName << info.identity << info.selinuxLabel << " register succeeded";
        return true;
    }
    RegisterNodeInfo& record = it->second;
    if (record.handle == info.handle) {
        record.pid = info.pid;
        WrdnLog::Info() << "Wardend register node " << info.nodeName << info.pid << ", handle" << info.handle
                        << " repeated, cover old noderegisterinfo.";
    } else {
        WrdnLog::Info() << "Wardend node " << info.nodeName << record.pid << record.handle << " update to "
                        << info.pid << info.handle;
        record.pid = info.pid;
        record.handle = info.handle;
    }
    // Empty means not supplied here, so it does not clear what is stored. This matters because
    // registrations that arrive through RegisterNodeOf carry only name, pid and handle.
    if (!info.partitionName.empty()) {
        record.partitionName = info.partitionName;
    }
    if (!info.identity.empty()) {
        record.identity = info.identity;
    }
    if (!info.selinuxLabel.empty()) {
        record.selinuxLabel = info.selinuxLabel;
    }
    return true;
}

// False means either an unknown name or a foreign handle; in both cases the map is unchanged.
bool NodeInfoManage::UnregisterNodePidInfo(const ara::core::String& nodeName, const std::string& handle) {
    auto it = nodeMap_.find(nodeName);
    if (it == nodeMap_.end()) {
        WrdnLog::Warn() << "Wardend unregister node does not exist";
        return false;
    }
    if (it->second.handle != handle) {
        // Only the connection that registered the node may withdraw it.
        WrdnLog::Warn() << "Pid in " << nodeName << " is different from that stored in NodeInfoManage";
        return false;
    }
    WrdnLog::Info() << "Wardend node " << nodeName << " is removed successfully";
    nodeMap_.erase(it);
    return true;
}

std::vector<NodeInfo> NodeInfoManage::QueryNodeInfoCallback(const ara::core::String& nodeName) {
    // A unique_lock and not a lock_guard, because QuerySingleNodeInfo has to release it early.
    std::unique_lock<std::mutex> lock(mutex_);
    // "ALL" is reserved, so a node with that name cannot be queried on its own.
    if (nodeName != "ALL") {
        WrdnLog::Info() << "Wardend query nodeinfo --- " << nodeName;
        return QuerySingleNodeInfo(nodeName, lock);
    }
    WrdnLog::Info() << "Wardend query nodeinfo --- ALL";
    std::vector<NodeInfo> answer;
    auto liveness = NodeStateCheck::GetInstance();
    for (const auto& entry : nodeMap_) {
        const RegisterNodeInfo& record = entry.second;
        // Dead nodes are skipped, not erased, and show up again if they register with a live
        // handle.
        if (!liveness->IsAliveHandle(record.handle)) {
            continue;
        }
        WrdnLog::Info() << "Wardend pushing nodeinfo";
        // The list form is a short one: name, identity and label. Pid, handle, partition and
        // entities are filled in only by the single-node query.
        NodeInfo node;
        node.nodeName = entry.first;
        node.nodeInfoWithAppName.identity = record.identity;
        node.nodeInfoWithAppName.selinuxLabel = record.selinuxLabel;
        answer.push_back(std::move(node));
        WrdnLog::Info() << "Node name is " << entry.first << " pid is " << record.pid << " handle is "
                        << record.handle << " identity is " << record.identity << " selinuxLabel is "
                        << record.selinuxLabel;
    }
    return answer;
}

// Expects lock to be held on entry. It is still held on the two empty returns, but released by the
// time a filled answer comes back.
std::vector<NodeInfo> NodeInfoManage::QuerySingleNodeInfo(const ara::core::String& nodeName,
                                                          std::unique_lock<std::mutex>& lock) {
    auto it = nodeMap_.find(nodeName);
    if (it == nodeMap_.end()) {
        WrdnLog::Info() << "Wardend node " << nodeName << " is not existed";
        return {};
    }
    if (!NodeStateCheck::GetInstance()->IsAliveHandle(it->second.handle)) {
        WrdnLog::Warn() << "Wardend node " << nodeName << " is gone";
        return {};
    }
    // Everything needed from the map is copied before the unlock, since afterwards another thread
    // may erase the record and leave the iterator dangling.
    NodeInfo node;
    node.nodeName = nodeName;
    NodeInfoWithAppName& info = node.nodeInfoWithAppName;
    info.pid = it->second.pid;
    info.handle = it->second.handle;
    info.partitionName = it->second.partitionName;
    info.identity = it->second.identity;
    info.selinuxLabel = it->second.selinuxLabel;
    // The entity registries call into this one while they hold their own
    // locks, so ours must be free before we ask them.
    lock.unlock();

    std::set<ara::core::String> eventInstances;
    std::set<ara::core::String> methodInstances;
    std::set<ara::core::String> fieldInstances;
    // The handle must already be in info, because the method registry reads it while collecting.
    // The three calls lock separately, so the answer is not one snapshot: an app may register or
    // withdraw between them.
    EventInfoManage::GetInstance().GetNodeInfo(nodeName, info, eventInstances);
    MethodInfoManage::GetInstance().GetNodeInfo(nodeName, info, methodInstances);
    FieldInfoManage::GetInstance().GetNodeInfo(nodeName, info, fieldInstances);
    // Merging through a set lists an instance once even if several kinds of entity use it. Events
    // in {A, B} and methods in {B, C} give A, B, C, in sorted order.
    std::set<ara::core::String> merged(eventInstances);
    merged.insert(methodInstances.begin(), methodInstances.end());
    merged.insert(fieldInstances.begin(), fieldInstances.end());
    for (const auto& instance : merged) {
        info.serviceInstances.push_back(instance);
        WrdnLog::Info() << "Node " << nodeName << " add serviceInstance: " << instance;
    }
    std::vector<NodeInfo> answer;
    answer.push_back(std::move(node));
    return answer;
}

void NodeInfoManage::ResetForTest() {
    ClearUnder(mutex_, nodeMap_);
}

// Counts stored records, including those of nodes that are no longer alive.
std::size_t NodeInfoManage::SizeForTest() {
    return CountUnder(mutex_, nodeMap_);
}

}  // namespace wardend
}  // namespace tix
