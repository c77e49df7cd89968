// Node list and info: every daemon is asked in turn, 300 ms each.
#include "tix/tools/inspect/tix_node.h"

#include <utility>

#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixnode {

namespace w = tix::wardend;
using tixtools::common::AskEveryDaemon;
using tixtools::common::LinesIn;
using tixtools::common::Next;

namespace {

// The list form leaves the field entities and the partition out.
TixNodeInfo Convert(const w::NodeInfo& record, bool full,
                    std::vector<TixNodeInfo::EntityInfo> (*entities)(const std::vector<w::NodeEntityInfo>&)) {
    const auto& r = record.nodeInfoWithAppName;
    TixNodeInfo info;
    // The raw name goes through SetApplicationName, which splits it into a node and a host part.
    // GetApplicationName joins the two again, and the export compares that joined form with the
    // offer and find names.
    info.SetApplicationName(record.nodeName);
    info.SetPidValue(r.pid);
    info.SetServiceInstances(r.serviceInstances);
    info.SetPubs(r.pubs);
    info.SetSubs(r.subs);
    info.SetMethods(r.methods);
    info.SetFields(r.fields);
    info.SetEventPubInfoList(entities(r.eventPubInfoList));
    info.SetEventSubInfoList(entities(r.eventSubInfoList));
    info.SetMethodInfoList(entities(r.methodInfoList));
    if (full) {
        info.SetFieldInfoList(entities(r.fieldInfoList));
        info.SetPartitionName(r.partitionName);
    }
    info.SetIdentity(r.identity);
    info.SetSelinuxLabel(r.selinuxLabel);
    return info;
}

std::vector<TixNodeInfo::EntityInfo> Entities(const std::vector<w::NodeEntityInfo>& list) {
    std::vector<TixNodeInfo::EntityInfo> out;
    out.reserve(list.size());
    for (const auto& e : list) {
        out.emplace_back(e.name, e.uuid);
    }
    return out;
}

}  // namespace

void TixNodeInfo::SetApplicationName(const String& name) {
    auto parts = inspect::SplitBracketed(name);
    nodeName_ = std::move(parts.first);
    hostName_ = std::move(parts.second);
}

TixNodeInfo::String TixNodeInfo::GetApplicationName() const {
    return inspect::JoinBracketed(nodeName_, hostName_);
}

TixNode::TixNode() {
    TixLog::InitLog();
    clientManager_ = tixtools::common::ToolsCommonClientManager::GetInstance();
}

std::int32_t TixNode::Init() {
    // The queries below don't test initialized_, so a caller runs Init first, as TixService::Write
    // does with its own TixNode.
    return tixtools::common::InitOnce(initialized_, *clientManager_, "[TixNode]",
                                      "[TixNode] Has been initialized, only need to initialize once.");
}

// Stops at the first daemon that has a record; the ones after it aren't asked. Returns 0 with out
// filled, -1 when the answers were complete but held no record, and kUnanswered when nothing was
// found and the answers were incomplete. out is written only when the result is 0.
std::int32_t TixNode::Query(String name, TixNodeInfo& out) {
    bool found = false;
    // No daemon left to ask is no answer either.
    const auto asked = AskEveryDaemon(
        clientManager_->GetCurrentProxyList(), [&](const auto& proxy) { return proxy->QueryNodeInfo(name); },
        LinesIn("TixNode::Query()"),
        [&](Answer& answer) {
            found = GetQueryInfoResult(answer, out);
            return found ? Next::kStop : Next::kAskNext;
        });
    if (found) {
        return 0;
    }
    return asked.Incomplete() ? kUnanswered : -1;
}

// Collects the records of all daemons without removing duplicates: a node reported by two daemons
// appears twice in merged. -1 means the answers are incomplete, yet merged still holds those that
// came in.
std::int32_t TixNode::AskAll(Answer& merged, const char* where) {
    const auto asked = AskEveryDaemon(
        clientManager_->GetCurrentProxyList(), [](const auto& proxy) { return proxy->QueryNodeInfo("ALL"); },
        LinesIn(std::string("TixNode::") + where + "()"),
        [&](Answer& answer) { GetQueryListResult(answer, merged); });
    return asked.Incomplete() ? -1 : 0;
}

// A result of -1 doesn't mean out is unchanged: records that did arrive are appended anyway. A
// caller that needs the full list has to check the code, as the service export does.
std::int32_t TixNode::QueryAll(std::vector<TixNodeInfo>& out) {
    Answer merged;
    const std::int32_t result = AskAll(merged, "QueryAll");
    TixLog::Verbose() << "[TixNode][ QueryNode Success, nodeInfoListTmp.nodeInfoList.size="
                      << merged.nodeInfoList.size();
    if (merged.nodeInfoList.empty()) {
        TixLog::Warn() << "No active nodes.";
    } else {
        SetQueryListResult(merged, out);
    }
    return result;
}

std::int32_t TixNode::QueryAllWithNamespace(const String& ns, std::vector<TixNodeInfo>& out) {
    Answer merged;
    const std::int32_t result = AskAll(merged, "QueryAllWithNamespace");
    if (merged.nodeInfoList.empty()) {
        TixLog::Warn() << "No active nodes.";
    } else if (!ns.empty()) {
        // Reached only for a non-empty ns. An empty one leaves out as it was, and the return value
        // still reports only whether the answers were complete.
        SetQueryListResultWithFilter(merged, ns, out);
    }
    return result;
}

bool TixNode::GetQueryInfoResult(const Answer& answer, TixNodeInfo& out) const {
    if (answer.nodeInfoList.empty()) {
        return false;
    }
    // Only the first record counts, even if the daemon sent several. This is the one call that
    // asks Convert for the full form.
    out = Convert(answer.nodeInfoList.front(), true, &Entities);
    return true;
}

std::vector<TixNodeInfo::EntityInfo> TixNode::GetEntityInfoList(
    const std::vector<w::NodeEntityInfo>& list) const {
    return Entities(list);
}

void TixNode::GetQueryListResult(const Answer& answer, Answer& merged) const {
    merged.nodeInfoList.insert(merged.nodeInfoList.end(), answer.nodeInfoList.begin(),
                               answer.nodeInfoList.end());
}

void TixNode::SetQueryListResult(const Answer& merged, std::vector<TixNodeInfo>& out) const {
    for (const auto& record : merged.nodeInfoList) {
        out.push_back(Convert(record, false, &Entities));
    }
}

void TixNode::SetQueryListResultWithFilter(const Answer& merged, const String& ns,
                                           std::vector<TixNodeInfo>& out) const {
    String prefix = ns;
    // The closing slash ends the match at a name boundary: "/a" becomes "/a/", which accepts
    // "/a/x" but refuses "/ab/x" and also "/a" itself. Testing empty() first matters because
    // back() on an empty string is undefined.
    if (prefix.empty() || prefix.back() != '/') {
        prefix += "/";
    }
    TixLog::Verbose() << "Namespace is " << prefix;
    for (const auto& record : merged.nodeInfoList) {
        // A name shorter than the prefix is compared over its own length and simply doesn't match.
        // Position 0 is valid for every string, so compare can't throw here.
        if (record.nodeName.compare(0, prefix.size(), prefix) == 0) {
            TixLog::Verbose() << "In namespace " << 0;
            TixLog::Verbose() << "In namespace, nodename " << record.nodeName;
            out.push_back(Convert(record, false, &Entities));
        } else {
            TixLog::Verbose() << "The node is not in the namespace " << record.nodeName << ".";
        }
    }
}

}  // namespace tixnode
}  // namespace tix
