// Event discovery: which events the daemons know, their keys, counters and
// the type catalogue for the connection records.
#include <algorithm>
#include <chrono>

#include "tix/tixbag/tix_recorder.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixbag {

namespace w = tix::wardend;
using tixevent::TixEventInfo;

namespace {

// The uuid keeps two publishers of one event name apart: name "/cam" with uuid "7" becomes
// "/cam[7]". IsQueried splits such a key back into its two parts, so the two must agree on the
// form.
String KeyOf(const TixEventInfo& info) {
    return info.GetEventName() + "[" + info.uuid + "]";
}

}  // namespace

// Gives every listed key its starting limit and skip counters. emplace does nothing for a key
// already present, so a repeated discovery pass never resets a count in progress.
void TixRecorder::FillCounters() {
    std::vector<String> keys;
    {
        // The keys are copied and this lock is released before counterMutex_ is taken, so the two
        // mutexes are never held together here and no lock order arises between them.
        std::lock_guard<std::mutex> lock(eventListMutex_);
        keys = eventList_;
    }
    std::lock_guard<std::mutex> lock(counterMutex_);
    for (const auto& key : keys) {
        (void)limitCounts_.emplace(key, options_.limit);
        (void)skipFrameCounts_.emplace(key, options_.skipFrame);
    }
}

// Asks the daemons once, then selects from that one answer. With named events the list only grows;
// with recordAll a whole answer replaces it. Either way the new keys get their counters at the
// end.
void TixRecorder::GetEventList() {
    const auto proxies = clientManager_->GetCurrentProxyList();
    // Under eventListMutex_: each record's key once in the list, the record kept.
    const auto keep = [this](const auto& records, const char* logHead) {
        for (const auto& record : records) {
            // queriedEvents_ keeps the first record seen for a key and is not cleared along with
            // eventList_, so a key that leaves the list still has its record.
            const String key = KeyOf(record);
            if (std::find(eventList_.begin(), eventList_.end(), key) == eventList_.end()) {
                eventList_.push_back(key);
            }
            (void)queriedEvents_.emplace(key, record);
            TixLog::Verbose() << logHead << key << "]";
        }
    };
    // One question for every name: a question per name would spend the
    // daemon's per-method traffic budget (and another recorder's).
    passRecords_ = TixCommon::GatherAllEventInfo(proxies, passWhole_);
    if (!options_.recordAll) {
        const CommonFilter filter(options_.uuid, options_.ip, options_.domainId);
        const auto records = TixCommon::SelectPreSubscribeEvent(passRecords_, filter, options_.events);
        std::lock_guard<std::mutex> lock(eventListMutex_);
        keep(records, "[Tixbag record specified event][eventName=");
        // These are the names as the options give them, not keys, and they are noted even when no
        // record matched.
        requestedEvents_.insert(options_.events.begin(), options_.events.end());
    } else {
        allEventInfo_.clear();
        auto filter = std::make_shared<tixevent::EventFilter>();
        filter->type = tixevent::EventFilter::Type::PUBLISHER;
        filter->communicableType = tixevent::EventFilter::CommunicableType::UNDEFINED;
        if (!passWhole_) {
            TixLog::Warn() << "Query ERROR: System is busy, please try again later.";
        }
        // This also runs on a partial answer, so events that did turn up are still added.
        TixCommon::ListEventInfo(filter, passRecords_, allEventInfo_);
        const auto records = FilterPreSubscribeEvent(allEventInfo_);
        std::lock_guard<std::mutex> lock(eventListMutex_);
        // An answer that is not whole tells nothing of the events it lacks:
        // they stay listed (their limits, their end) until one that is.
        if (passWhole_) {
            // Clearing and refilling happen under one lock, so IsQueried and ShouldSubscribe
            // cannot see the list half built. With A and B listed, a whole answer of B and C
            // leaves B, C; a partial answer of C alone leaves A, B, C.
            eventList_.clear();
        }
        keep(records, "[Tixbag record event][eventName=");
    }
    // Must stay outside the scopes above: FillCounters locks eventListMutex_ itself, and
    // std::mutex is not recursive.
    FillCounters();
}

// Selection for recordAll. A record must pass all three tests, while an empty uuid, an empty ip or
// domain 1000 switches its own test off.
std::vector<TixEventInfo> TixRecorder::FilterPreSubscribeEvent(
    const std::vector<TixEventInfo>& records) const {
    std::vector<TixEventInfo> result;
    const String domain = std::to_string(options_.domainId);
    for (const auto& record : records) {
        if (!options_.uuid.empty() && options_.uuid != record.uuid) {
            continue;
        }
        // Only DDS records are tested for the domain, and as text. With domainId 5, a DDS record
        // of domain "7" is dropped, but a record of another binding passes whatever its domain
        // says.
        if (options_.domainId != 1000U && record.networkBinding == "DDS" && record.domainId != domain) {
            continue;
        }
        if (!options_.ip.empty() && options_.ip != record.ip) {
            continue;
        }
        result.push_back(record);
    }
    return result;
}

// Compares the name alone, so one listed publisher of that name is enough, whatever its uuid.
bool TixRecorder::IsQueried(const String& name) const {
    std::lock_guard<std::mutex> lock(eventListMutex_);
    for (const auto& key : eventList_) {
        String pureName;
        String uuid;
        TixCommon::GetNameAndUuid(key, pureName, uuid);
        if (pureName == name) {
            return true;
        }
    }
    return false;
}

// True only for a key that is listed and not yet subscribed. A key that has left the list is
// refused until a later pass lists it again.
bool TixRecorder::ShouldSubscribe(const String& key) const {
    if (subscribedEvents_.count(key) != 0U) {
        return false;
    }
    std::lock_guard<std::mutex> lock(eventListMutex_);
    return std::find(eventList_.begin(), eventList_.end(), key) != eventList_.end();
}

bool TixRecorder::IsSubscribed(const String& key) const {
    return subscribedEvents_.count(key) != 0U;
}

// Tells whether the same event on the wire is already indexed under another key, by comparing
// binding details instead of names.
bool TixRecorder::IsRepeatedEvent(const w::EventInfoWithPubSub& record, const String& key) const {
    const auto& map = record.eventRegisterInfo.driverEventInfo;
    const auto dds = map.find(w::DriverType::DDS);
    if (dds != map.end()) {
        const auto& d = dds->second.ddsEventInfo;
        // The network segment is compared in place of the address, so publishers at different
        // addresses can still count as one event.
        const String segment = netProcess_->TransToNetSegment(d.networkIP, d.subnetMask);
        for (const auto& entry : ddsEventIndex_) {
            const auto& i = entry.second;
            if (i.serviceId == d.serviceId && i.instanceId == d.instanceId && i.networkSegment == segment &&
                i.topicName == d.topicName && i.domainId == d.domainId) {
                TixLog::Verbose() << "The same DDS event: " << key;
                return true;
            }
        }
        // A record with a DDS binding is judged by that alone; its SOMEIP entry, if present, is
        // not looked at.
        return false;
    }
    const auto someip = map.find(w::DriverType::SOMEIP);
    if (someip != map.end()) {
        const auto& s = someip->second.someipEventInfo;
        const String segment = netProcess_->TransToNetSegment(s.networkIP, s.subnetMask);
        for (const auto& entry : someipEventIndex_) {
            const auto& i = entry.second;
            // SOMEIP events are told apart by event id, with no topic or domain in the comparison.
            if (i.serviceId == s.serviceId && i.instanceId == s.instanceId && i.networkSegment == segment &&
                i.eventId == s.eventId) {
                TixLog::Verbose() << "The same SOMEIP event: " << key;
                return true;
            }
        }
    }
    // A record with neither binding never counts as repeated.
    return false;
}

void TixRecorder::GetAllDataType() {
    (void)tixtools::common::AskAllDataTypes(
        clientManager_->GetCurrentProxyList(),
        {"Connect to Wardend failed in QueryAllDataType().",
         "Get result from Wardend failed in GetAllDataType()."},
        "Data type list is empty.",
        [this](auto&& types) {
            // Locked inside the handler, not around the whole query, so the mutex is held just for
            // the merge. If a type name comes twice, the first definition stays.
            std::lock_guard<std::mutex> lock(typeDefinitionMutex_);
            for (auto& entry : types) {
                (void)typeDefinitions_.emplace(entry.first, std::move(entry.second));
            }
        },
        tixtools::common::OnTimeout::kStop);
}

void TixRecorder::GetDataTypeRefList() {
    (void)tixtools::common::AskEveryDaemon(
        clientManager_->GetCurrentProxyList(),
        [](const auto& proxy) { return proxy->QueryDataTypeRefList(); },
        {"Connect to Wardend failed in GetDataTypeRefList().",
         "Get result from Wardend failed in GetDataTypeRefList()."},
        [this](auto& answer) {
            // Leaves this handler call only, with the lists gathered so far untouched.
            if (answer.dataTypeRefList.empty()) {
                TixLog::Verbose() << "Data type reference list is empty.";
                return;
            }
            // The same mutex guards typeDefinitions_ and typeRefLists_. As there, the first list
            // for a name wins.
            std::lock_guard<std::mutex> lock(typeDefinitionMutex_);
            for (auto& entry : answer.dataTypeRefList) {
                (void)typeRefLists_.emplace(entry.first, std::move(entry.second));
            }
        },
        tixtools::common::OnTimeout::kStop);
}

// Appends to list without clearing it or removing duplicates, so a caller can gather several
// answers in one vector.
void TixRecorder::GetPubSub(const std::vector<w::EventInfoWithPubSub>& answer,
                            std::vector<w::EventInfoWithPubSub>& list) const {
    if (answer.empty()) {
        TixLog::Verbose() << "EventInfo size is zero.";
        return;
    }
    list.insert(list.end(), answer.begin(), answer.end());
}

}  // namespace tixbag
}  // namespace tix
