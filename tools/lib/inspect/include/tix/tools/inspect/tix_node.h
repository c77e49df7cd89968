/*
 * Describes one running application and the queries that fetch such descriptions from the daemons.
 * TixNode collects answers in the daemon's own output type and converts them into TixNodeInfo
 * objects, which own copies of their names and lists. A TixNode needs a successful Init before it
 * is queried, as TixMethod::RequestNodeData does. The method export then looks up applications by
 * GetApplicationName, so the bracketed host is part of the key.
 */
#ifndef TIX_TOOLS_INSPECT_TIX_NODE_H
#define TIX_TOOLS_INSPECT_TIX_NODE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ara/core/string.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace tix {
namespace tixtools {
namespace common {
// Only declared, since these headers hold the manager by shared_ptr or pass it by reference; a
// source file that calls it must include its own header.
class ToolsCommonClientManager;
}  // namespace common
}  // namespace tixtools

namespace tixnode {

// One running application as the tools see it.
class TixNodeInfo {
  public:
    using String = ara::core::String;

    // One event, method or field of a node.
    struct EntityInfo {
        // Both texts are required, as this constructor removes the default one; a vector of these
        // cannot be grown with a plain resize.
        EntityInfo(const String& name, const String& uuid) : name_(name), uuid_(uuid) {}
        String name_;
        String uuid_;
    };

    // Splits "app[host]" at the first "[" and the last "]".
    void SetApplicationName(const String& name);
    // nodeName, followed by "[hostName]" when that is not empty.
    String GetApplicationName() const;

    void SetNodeName(const String& v) { nodeName_ = v; }
    const String& GetNodeName() const { return nodeName_; }
    void SetHostName(const String& v) { hostName_ = v; }
    const String& GetHostName() const { return hostName_; }
    void SetPartitionName(const String& v) { partitionName_ = v; }
    const String& GetPartitionName() const { return partitionName_; }
    void SetIdentity(const String& v) { identity_ = v; }
    const String& GetIdentity() const { return identity_; }
    void SetSelinuxLabel(const String& v) { selinuxLabel_ = v; }
    const String& GetSelinuxLabel() const { return selinuxLabel_; }
    void SetPidValue(std::int32_t pid) { pid_ = pid; }
    std::int32_t GetPidValue() const { return pid_; }

    // This and the following list setters take the vector by value and swap it in: a caller can
    // move its list into the parameter, and the old content is freed when the parameter goes away.
    void SetServiceInstances(std::vector<String> v) { serviceInstances_.swap(v); }
    void SetPubs(std::vector<String> v) { pubs_.swap(v); }
    void SetSubs(std::vector<String> v) { subs_.swap(v); }
    void SetMethods(std::vector<String> v) { methods_.swap(v); }
    void SetFields(std::vector<String> v) { fields_.swap(v); }
    void SetEventPubInfoList(std::vector<EntityInfo> v) { eventPubInfoList_.swap(v); }
    void SetEventSubInfoList(std::vector<EntityInfo> v) { eventSubInfoList_.swap(v); }
    void SetMethodInfoList(std::vector<EntityInfo> v) { methodInfoList_.swap(v); }
    void SetFieldInfoList(std::vector<EntityInfo> v) { fieldInfoList_.swap(v); }

    // The list getters return copies. Keep the result in a variable before using iterators,
    // because begin() and end() taken from two calls belong to different vectors.
    std::vector<String> GetServicInstance() const { return serviceInstances_; }
    std::vector<String> GetEventPubList() const { return pubs_; }
    std::vector<String> GetEventSubList() const { return subs_; }
    std::vector<String> GetMethodList() const { return methods_; }
    std::vector<String> GetFieldList() const { return fields_; }
    std::vector<EntityInfo> GetEventPubInfoList() const { return eventPubInfoList_; }
    std::vector<EntityInfo> GetEventSubInfoList() const { return eventSubInfoList_; }
    std::vector<EntityInfo> GetMethodInfoList() const { return methodInfoList_; }
    std::vector<EntityInfo> GetFieldInfoList() const { return fieldInfoList_; }

  private:
    std::vector<String> serviceInstances_;
    std::vector<String> pubs_;
    std::vector<String> subs_;
    std::vector<String> methods_;
    std::vector<EntityInfo> eventPubInfoList_;
    std::vector<EntityInfo> eventSubInfoList_;
    std::vector<EntityInfo> methodInfoList_;
    std::vector<EntityInfo> fieldInfoList_;
    std::vector<String> fields_;
    // Zero until SetPidValue is called, so 0 can also mean that no process id was set.
    std::int32_t pid_{0};
    String nodeName_;
    String hostName_;
    String partitionName_;
    String identity_;
    String selinuxLabel_;
};

// Node list and info against every running daemon; 0 success, -1 failure.
class TixNode {
  public:
    using String = ara::core::String;
    using Answer = tix::wardend::proxy::methods::QueryNodeInfo::Output;

    // Query of one node that found none while a daemon did not answer.
    static constexpr std::int32_t kUnanswered = -2;

    TixNode();

    std::int32_t Init();
    // 0 found; -1 not found; kUnanswered (also with no daemon left to ask).
    std::int32_t Query(String name, TixNodeInfo& out);
    // The method export treats a non-zero result as fatal and does not use whatever nodes are
    // already in out.
    std::int32_t QueryAll(std::vector<TixNodeInfo>& out);
    std::int32_t QueryAllWithNamespace(const String& ns, std::vector<TixNodeInfo>& out);

    // This and the following helpers work on an answer that has already been fetched, so they take
    // no part in the waiting for daemons.
    bool GetQueryInfoResult(const Answer& answer, TixNodeInfo& out) const;
    std::vector<TixNodeInfo::EntityInfo> GetEntityInfoList(
        const std::vector<tix::wardend::NodeEntityInfo>& list) const;
    // Source and target have the same type, so the answers of several daemons can be gathered in
    // one Answer before SetQueryListResult converts it.
    void GetQueryListResult(const Answer& answer, Answer& merged) const;
    void SetQueryListResult(const Answer& merged, std::vector<TixNodeInfo>& out) const;
    // Takes the same merged answer as SetQueryListResult, plus the namespace that narrows the
    // result.
    void SetQueryListResultWithFilter(const Answer& merged, const String& ns,
                                      std::vector<TixNodeInfo>& out) const;

  private:
    // Every daemon's nodes; -1 when one did not answer in time.
    std::int32_t AskAll(Answer& merged, const char* where);

    // Belongs to this object, not to the shared manager, so each new TixNode needs its own Init
    // call.
    bool initialized_{false};
    std::shared_ptr<tixtools::common::ToolsCommonClientManager> clientManager_;
};

}  // namespace tixnode
}  // namespace tix

#endif
