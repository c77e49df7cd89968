// Event list, info and show: every daemon is asked in turn, 300 ms each.
#include "tix/tools/event/tix_event.h"

#include <chrono>
#include <set>

#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixevent {

namespace w = tix::wardend;
using tixtools::common::AskEveryDaemon;
using tixtools::common::LinesIn;
using tixtools::common::Next;

namespace {

constexpr std::uint16_t kDdsEventId = 0x8001;

// The records the daemons hold for "type[short]", with the filter they are
// sifted by and the bracketed short name.
struct NamedQuery {
    // Used for the daemon query and again after the merge, so both steps sift by the same
    // conditions.
    CommonFilter local;
    TixEvent::String suffix;
    TixEvent::EventList list;
    std::int32_t result{0};
};

// Both Query forms start here. The list may come back empty or with several entities; deciding
// what that means is left to the caller.
NamedQuery AskNamed(const TixEvent::String& name, const std::unique_ptr<CommonFilter>& filter) {
    NamedQuery asked;
    asked.local = inspect::LocalFilter(filter);
    (void)TixCommon::GetSubEventName(name, asked.suffix);
    asked.result = TixCommon::Query(asked.local, name, asked.list);
    return asked;
}

// Adds the subscriber nodes to the records of one entity (a failed query
// sets result to -1), merges and sifts them; true when one record is left.
bool Complete(const TixEvent& event, TixEvent::EventList& list, const NamedQuery& asked,
              std::int32_t& result) {
    // A failure here only marks the result. The records that did arrive are still merged, so this
    // can return true while result is -1.
    if (event.QuerySubNodeInfo(list) == -1) {
        result = -1;
    }
    // Merging has to come before the size check. One record plus answers from two daemons makes
    // three entries, and only merging can bring them back to one.
    TixCommon::MergeEventInfo(list);
    TixCommon::FilterEventInfo(asked.suffix, list, asked.local);
    return list.size() == 1U;
}

}  // namespace

TixEvent::TixEvent() {
    TixLog::InitLog();
    clientManager_ = tixtools::common::ToolsCommonClientManager::GetInstance();
    netProcess_ = tixtools::utils::NetProcess::GetInstance();
}

std::int32_t TixEvent::Init() {
    return tixtools::common::InitOnce(initialized_, *clientManager_, "[TixEvent]", nullptr);
}

std::int32_t TixEvent::Query(String name, TixEventInfo& out, std::unique_ptr<CommonFilter> filter) {
    // A name that stands for all events cannot fill a single entry, so no daemon is asked and out
    // stays untouched.
    if (inspect::IsAll(name)) {
        return 0;
    }
    NamedQuery asked = AskNamed(name, filter);
    EventList& list = asked.list;
    std::int32_t result = asked.result;
    // No record and several records both end here, since the subscriber query can serve only one
    // entity. The code returned is the query's own and may be 0.
    if (list.size() != 1U) {
        TixLog::Warn() << "Unknown event or mergerd size incorrect before get sub node info.";
        return result;
    }
    if (Complete(*this, list, asked, result)) {
        SetTixEventInfo(out, list.front());
    } else {
        TixLog::Warn() << "Unknown event or mergerd size incorrect after get sub node info.";
    }
    return result;
}

std::int32_t TixEvent::Query(String name, std::vector<TixEventInfo>& out,
                             std::unique_ptr<CommonFilter> filter) {
    if (inspect::IsAll(name)) {
        return 0;
    }
    NamedQuery asked = AskNamed(name, filter);
    std::int32_t result = asked.result;
    for (const auto& record : asked.list) {
        // Each record gets a list of its own, because Complete builds its index from the first
        // entry and demands that one remains. Three matching entities therefore mean three
        // subscriber rounds and up to three entries in out. Once a round sets result to -1, later
        // rounds leave it so.
        EventList one{record};
        if (Complete(*this, one, asked, result)) {
            TixEventInfo info;
            SetTixEventInfo(info, one.front());
            out.push_back(std::move(info));
        } else {
            TixLog::Warn() << "Unknown event or mergerd size incorrect after get sub node info.";
        }
    }
    return result;
}

w::QuerySubEventInfoIndex TixEvent::GetSubNodeIndex(const w::EventInfoWithPubSub& record) const {
    w::QuerySubEventInfoIndex index;
    const auto& reg = record.eventRegisterInfo;
    const auto first = reg.driverEventInfo.begin();
    // DDS is chosen only when it is the first entry. A record with both bindings and DDS in front
    // is looked up by its DDS identity alone.
    if (first != reg.driverEventInfo.end() && first->first == w::DriverType::DDS) {
        const auto& d = first->second.ddsEventInfo;
        index.serviceId = d.serviceId;
        index.instanceId = d.instanceId;
        index.networkSegment = netProcess_->TransToNetSegment(d.networkIP, d.subnetMask);
        index.driverType = w::DriverType::DDS;
        // The DDS branch uses this fixed id, while a SOME/IP record brings its own eventId.
        index.eventId = kDdsEventId;
        index.eventTopicName = d.topicName;
        index.domainId = d.domainId;
    } else {
        const auto it = reg.driverEventInfo.find(w::DriverType::SOMEIP);
        // Without a SOME/IP entry the service, instance, network and event id keep their defaults,
        // yet the index is still marked as SOME/IP below.
        if (it != reg.driverEventInfo.end()) {
            const auto& s = it->second.someipEventInfo;
            index.serviceId = s.serviceId;
            index.instanceId = s.instanceId;
            index.networkSegment = netProcess_->TransToNetSegment(s.networkIP, s.subnetMask);
            index.eventId = s.eventId;
        }
        index.driverType = w::DriverType::SOMEIP;
        // Fixed values, as topic and domain are taken from the record only in the DDS branch.
        index.eventTopicName = "notopic";
        index.domainId = 0;
    }
    index.eventType = reg.eventType;
    index.queryType = w::QuerySubInfoType::EVENT_INFO;
    TixLog::Verbose() << "Get sub node index finished.";
    return index;
}

std::int32_t TixEvent::QuerySubNodeInfo(EventList& list) const {
    // Guards the front() call below, which is undefined on an empty list. Nothing to complete
    // counts as success.
    if (list.empty()) {
        return 0;
    }
    // The index is built before the daemons are asked, as the callback appends to the same list
    // its first record comes from.
    const auto index = GetSubNodeIndex(list.front());
    const auto asked = AskEveryDaemon(
        clientManager_->GetCurrentProxyList(),
        [&](const auto& proxy) { return proxy->QuerySubNodeEventInfo(index); },
        LinesIn("TixEvent::QuerySubNodeInfo()"),
        [&](w::proxy::methods::QuerySubNodeEventInfo::Output& answer) {
            // Answers are appended as separate records; joining them with the first one is left to
            // the merge in Complete.
            list.push_back(std::move(answer.eventInfo));
        });
    TixLog::Verbose() << "Query sub node info finished.";
    // One daemon timing out is enough for -1, but the answers of the others stay in the list.
    return asked.AnyTimedOut() ? -1 : 0;
}

void TixEvent::SetTixEventInfo(TixEventInfo& out, const w::EventInfoWithPubSub& record) const {
    const auto& parts = record.eventRegisterInfo.driverEventInfo;
    // The two checks are independent, so a record with both bindings passes through both setters,
    // DDS first.
    if (parts.count(w::DriverType::DDS) != 0U) {
        TixCommon::SetDDSEventInfo(record, out);
    }
    if (parts.count(w::DriverType::SOMEIP) != 0U) {
        TixCommon::SetSOMEIPEventInfo(record, out);
    }
}

std::shared_ptr<EventFilter> TixEvent::CheckFilter(const std::shared_ptr<EventFilter>& filter,
                                                   const char* where) const {
    // The result is a new filter and the caller's object is not changed. Only role, communicable
    // type and namesOnly are carried over.
    auto checked = std::make_shared<EventFilter>();
    if (filter == nullptr || filter->type == EventFilter::Type::PUBLISHER) {
        checked->type = EventFilter::Type::PUBLISHER;
    } else if (filter->type == EventFilter::Type::SUBSCRIBER) {
        checked->type = EventFilter::Type::SUBSCRIBER;
    } else {
        checked->type = EventFilter::Type::ALL;
    }
    checked->communicableType =
        filter == nullptr ? EventFilter::CommunicableType::UNDEFINED : filter->communicableType;
    checked->namesOnly = filter != nullptr && filter->namesOnly;
    // A subscriber filter with a communicable type set is refused, and the same type with the
    // publisher role passes. A null filter also passes, as it became PUBLISHER with UNDEFINED
    // above.
    if (checked->communicableType != EventFilter::CommunicableType::UNDEFINED &&
        checked->type != EventFilter::Type::PUBLISHER) {
        TixLog::Error() << "[" << where << "][Filter is conflicting, because -c is specified with -s or -a]";
        return nullptr;
    }
    return checked;
}

std::int32_t TixEvent::QueryAll(std::vector<TixEventInfo>& out, const std::shared_ptr<EventFilter>& filter) {
    const auto proxies = clientManager_->GetCurrentProxyList();
    const auto checked = CheckFilter(filter, "QueryAll");
    // The conflict is reported before any event query is sent, so out is untouched.
    if (checked == nullptr) {
        return -1;
    }
    return TixCommon::QueryAll(checked, proxies, out);
}

std::int32_t TixEvent::QueryAllWithNamespace(String ns, std::vector<TixEventInfo>& out,
                                             const std::shared_ptr<EventFilter>& filter) {
    const String prefix = inspect::NamespacePrefix(ns);
    TixLog::Verbose() << "Namespace is " << prefix;
    const auto proxies = clientManager_->GetCurrentProxyList();
    const auto checked = CheckFilter(filter, "QueryAllWithNamespace");
    if (checked == nullptr) {
        return -1;
    }
    // Collected apart from out, so that a failed query adds nothing and a successful one adds only
    // the events under the prefix.
    std::vector<TixEventInfo> all;
    const std::int32_t result = TixCommon::QueryAll(checked, proxies, all);
    if (result != 0) {
        return result;
    }
    for (auto& event : all) {
        const String name = event.GetEventName();
        if (inspect::StartsWith(name, prefix)) {
            TixLog::Verbose() << "In namespace, eventname " << name;
            out.push_back(std::move(event));
        }
    }
    return 0;
}

std::pair<bool, ShowReturnValue> TixEvent::GetShowResult(
    const w::proxy::methods::QueryEventShow::Output& answer, const ShowReturnValue& current) const {
    // Handing current back lets callers assign the second member in either case without losing
    // what they had.
    if (answer.dataTypeJson.empty()) {
        TixLog::Verbose() << "Get top-level datatype jsonstring which is empty.";
        return {false, current};
    }
    auto info = TixDatatypeManager::TixDatatypeManager::GetInstance().GetDataTypeInfo(answer.dataTypeJson);
    return {true, ShowReturnValue{std::move(info.first), std::move(info.second)}};
}

// The first publisher that is ON and carries a type wins. The first answer without a publisher is
// kept for the case that none does.
std::int32_t TixEvent::QueryEventShowInfo(String name, ShowReturnValue& out,
                                          std::unique_ptr<CommonFilter> filter) {
    String suffix;
    const w::QueryDataTypeIndex index = inspect::ShowIndex(name, suffix, filter);
    bool haveFallback = false;
    bool decided = false;
    w::proxy::methods::QueryEventShow::Output fallback;
    const auto proxies = clientManager_->GetCurrentProxyList();
    const auto asked = AskEveryDaemon(
        proxies, [&](const auto& proxy) { return proxy->QueryEventShow(index); },
        LinesIn("TixEvent::QueryEventShowInfo()"),
        [&](w::proxy::methods::QueryEventShow::Output& answer) {
            if (answer.pub.empty()) {
                // Only the first such answer is kept. If daemon A answers without a publisher and
                // B with one that is ON and typed, B decides; if B's type is empty, A's answer is
                // used after the round.
                if (!haveFallback) {
                    fallback = std::move(answer);
                    haveFallback = true;
                }
                return Next::kAskNext;
            }
            // An answer whose publisher is in another state is passed over and does not become the
            // fallback either.
            if (answer.pubState == "ON") {
                auto shown = GetShowResult(answer, out);
                out = std::move(shown.second);
                decided = shown.first;
            }
            // An ON publisher without a type leaves decided false, so the remaining daemons are
            // still asked.
            return decided ? Next::kStop : Next::kAskNext;
        });
    if (!decided && haveFallback) {
        auto shown = GetShowResult(fallback, out);
        out = std::move(shown.second);
    }
    // Runs even when the type was already found, on the same proxies as above. A timeout in either
    // round gives -1, although out may have been filled.
    return QueryAllDataType(proxies, 300U, asked.AnyTimedOut() ? -1 : 0);
}

std::int32_t TixEvent::QueryAllDataType(const ProxyList& proxies, std::uint32_t waitMs,
                                        std::int32_t result) const {
    const auto asked = tixtools::common::LoadAllDataTypes(
        proxies, LinesIn("TixEvent::QueryAllDataType()"), "Data type list is empty.",
        tixtools::common::OnTimeout::kGoOn, std::chrono::milliseconds(waitMs));
    // The result handed in survives a round without timeouts: -1 stays -1 and 0 stays 0. With a
    // timeout the return is -1 in both cases.
    return asked.AnyTimedOut() ? -1 : result;
}

std::int32_t TixEvent::QueryDataTypeInfo(const String& name, std::vector<DataTypeReturnValue>& out) const {
    (void)TixCommon::QueryDataTypeInfo(name, out);
    return 0;
}

}  // namespace tixevent
}  // namespace tix
