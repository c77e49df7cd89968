// Read side of the event registry: tools queries, lookups for other
// registries, and the liveness check that runs inside the queries.
#include <algorithm>
#include <unordered_set>

#include "registry/event_info_manage.h"
#include "registry/node_state_check.h"
#include "registry/registry_apps.h"
#include "registry/registry_keys.h"
#include "registry/registry_log.h"
#include "tix/common/serialize/shm_list_writer.h"

namespace tix {
namespace wardend {

namespace {
// Views a registry entry as the part that is shown to callers. Nothing is copied here: the
// reference points into the map entry, so a caller has to copy it before eventMutex_ is released.
// A copy by value takes the EventInfoWithPubSub part alone and leaves behind what EventAllInfo
// adds to it.
const EventInfoWithPubSub& Reported(const EventAllInfo& entry) {
    return entry;
}

const DDSEventInfo& DdsSideOf(const EventRegisterInfo& info) {
    return SideOr(info.driverEventInfo, DriverType::DDS, &EventInfo::ddsEventInfo);
}

const SomeipEventInfo& SomeipSideOf(const EventRegisterInfo& info) {
    return SideOr(info.driverEventInfo, DriverType::SOMEIP, &EventInfo::someipEventInfo);
}

// The first entry of a map of the type asked for that passes the binding's
// filter and has a subscriber or an online publisher.
template <typename Map, typename Filter>
std::optional<EventInfoWithPubSub> FirstShown(const Map& map, const QueryDataTypeIndex& index,
                                              const char* binding, Filter passes) {
    // Walks in map order and stops at the first match. No liveness check runs here, so isPubOnline
    // and subs are read as the last registration or check left them. An entry of the right type
    // with no subscribers and an offline publisher is passed over, and the walk goes on.
    for (const auto& item : map) {
        const EventAllInfo& entry = item.second;
        if (entry.eventRegisterInfo.eventType == index.type && passes(entry) &&
            (!entry.subs.empty() || entry.isPubOnline)) {
            WrdnLog::Info() << "[Get data type successfully from " << binding << " info][type=" << index.type
                            << ", networkIP=" << index.networkIP << ", domainId=" << index.domainId
                            << ", uuid=" << index.uuid << "]";
            // The optional takes its own copy, so the result stays valid after the caller gives up
            // the lock.
            return Reported(entry);
        }
    }
    return std::nullopt;
}
}  // namespace

// Answers with copies of the entries that pass the liveness check, DDS ones first. The name "ALL"
// is taken as a wildcard before any comparison with short names. This is not a pure read: the
// checks can switch publishers offline and drop subscribers, which is why the lock is held for the
// whole pass.
std::vector<EventInfoWithPubSub> EventInfoManage::QueryEventInfoCallback(const ara::core::String& name) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    std::vector<EventInfoWithPubSub> answer;
    if (name == "ALL") {
        WrdnLog::Info() << "Wardend query eventinfo --- ALL";
        // An upper bound, as entries found gone are left out of the answer.
        answer.reserve(ddsEventMap_.size() + someipEventMap_.size());
        ForEachAnswered(nullptr, [&](const EventAllInfo& entry) { answer.push_back(Reported(entry)); });
        return answer;
    }
    WrdnLog::Info() << "Wardend query eventinfo " << name;
    ForEachAnswered(&name, [&](const EventAllInfo& entry) { answer.push_back(Reported(entry)); });
    return answer;
}

// Selects entries in the same way as QueryEventInfoCallback, but gives them as serialized bytes,
// and appends each distinct data type of the answer to dataTypes in the order of first appearance.
// What the caller already has in dataTypes is kept.
std::vector<std::uint8_t> EventInfoManage::EncodeEventInfo(const ara::core::String& name,
                                                           std::vector<std::string>& dataTypes) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    const bool all = name == "ALL";
    if (all) {
        WrdnLog::Info() << "Wardend query eventinfo --- ALL";
    } else {
        WrdnLog::Info() << "Wardend query eventinfo " << name;
    }
    // The checks run (and log) on every query; the answer is written once
    // they are done. An entry changes only in its own check, so it is
    // written as it was when it was answered.
    std::vector<const EventAllInfo*> answered;
    answered.reserve(all ? ddsEventMap_.size() + someipEventMap_.size() : 0U);
    // Pointers are enough here because the lock is held until the bytes are written and the pass
    // takes no entry out of the maps.
    ForEachAnswered(all ? nullptr : &name, [&](const EventAllInfo& entry) { answered.push_back(&entry); });
    // Nothing changed since the last "ALL" answer (the checks of this query
    // included): the same entries give the same bytes.
    if (all && encodedAll_ && encodedAll_->changes == changes_) {
        // The types were stored along with the bytes, so a repeated answer needs no second walk
        // over the entries to collect them.
        dataTypes.insert(dataTypes.end(), encodedAll_->dataTypes.begin(), encodedAll_->dataTypes.end());
        return encodedAll_->bytes;
    }
    // Collected apart from dataTypes, so that the copy kept in encodedAll_ holds this query's
    // types alone and not whatever the caller had put in before.
    std::vector<std::string> types;
    tix::common::ShmListWriter writer;
    writer.Expect(answered.size());
    std::unordered_set<std::string> seen;
    // Saves a hash lookup when neighbouring entries share a type. For types A, A, B, A the second
    // A is stopped by this comparison, the last A reaches the set and is refused there, and types
    // ends up as A, B.
    const std::string* lastType = nullptr;
    for (std::size_t i = 0; i < answered.size(); ++i) {
        // The entries lie apart: the next ones, and their bindings, are
        // fetched while one is written.
        if (i + 16 < answered.size()) {
            // Entry 20 is requested here when i is 4, so it has sixteen rounds to arrive. With 16
            // entries or fewer the condition above never holds and nothing is fetched ahead.
            const char* far = reinterpret_cast<const char*>(answered[i + 16]);
            // Covers the reported part of the entry, one request for every 64 bytes. A prefetch is
            // only a hint and does not fault, so it has no effect on the result.
            for (std::size_t line = 0; line < sizeof(EventInfoWithPubSub); line += 64) {
                __builtin_prefetch(far + line);
            }
        }
        // The distance is shorter than the one above on purpose: finding the first binding means
        // reading the entry itself, which was requested eight rounds earlier. Entry 20 is
        // requested at i = 4 and its binding at i = 12.
        if (i + 8 < answered.size()) {
            const auto& drivers = answered[i + 8]->eventRegisterInfo.driverEventInfo;
            // begin() of an empty map must not be dereferenced, and this runs before anything else
            // has looked at the entry's bindings.
            if (!drivers.empty()) {
                const char* node = reinterpret_cast<const char*>(&*drivers.begin());
                // Steps of 256 bytes touch only a sample of the binding record, not every cache
                // line of it.
                for (std::size_t line = 0; line < sizeof(EventInfo); line += 256) {
                    __builtin_prefetch(node + line);
                }
            }
        }
        const EventAllInfo* entry = answered[i];
        writer.Add(Reported(*entry));
        const std::string& type = entry->eventRegisterInfo.dataType;
        if ((lastType == nullptr || *lastType != type) && seen.insert(type).second) {
            types.push_back(type);
        }
        lastType = &type;
    }
    std::vector<std::uint8_t> bytes = writer.Finish();
    // Named queries neither fill nor replace the stored answer. Empty output is not kept either,
    // and it leaves lastAllChanges_ as it was.
    if (all && !bytes.empty()) {
        // Kept once the entries stayed as they were from one answer to the
        // next: while registrations keep coming, it would go unused.
        if (lastAllChanges_ == changes_) {
            encodedAll_ = EncodedAll{changes_, bytes, types};
        }
        lastAllChanges_ = changes_;
    }
    dataTypes.insert(dataTypes.end(), types.begin(), types.end());
    return bytes;
}

// Rebuilds the flat lists of entry pointers when they were never built or when a map's size
// differs from its list. Comparing sizes reveals added entries, but not an exchange that leaves
// the count equal; for that, built is the only signal. The pointers lead into the maps, so the
// caller must hold eventMutex_.
void EventInfoManage::KeepEntryOrder() {
    if (entryOrder_.built && entryOrder_.dds.size() == ddsEventMap_.size() &&
        entryOrder_.someip.size() == someipEventMap_.size()) {
        return;
    }
    entryOrder_.dds.clear();
    entryOrder_.someip.clear();
    entryOrder_.dds.reserve(ddsEventMap_.size());
    entryOrder_.someip.reserve(someipEventMap_.size());
    for (auto& item : ddsEventMap_) {
        // The instance ID is taken from the key now, because the pass over the list has only the
        // entry at hand and needs the ID for its verbose line.
        entryOrder_.dds.push_back({&item.second, item.first.instanceId});
    }
    for (auto& item : someipEventMap_) {
        entryOrder_.someip.push_back({&item.second, item.first.instanceId});
    }
    entryOrder_.built = true;
}

// Runs the liveness check on the selected entries and hands those that pass to add, by reference.
// A null name selects all of them. The caller must hold eventMutex_, as the checks change entries.
// An entry that fails is only logged and stays in its map, so a later query checks it again.
template <typename Add>
void EventInfoManage::ForEachAnswered(const ara::core::String* name, Add add) {
    // The per-entry lines of the pass are written together when it ends.
    const WrdnLog::Batch lines;
    // One cache object serves the checks of both bindings and lives for this pass only.
    AliveHandleCache alive;
    // The entries in the maps' order, from a list of where they are: the
    // next ones are fetched while one is checked (a walk over the map's
    // nodes waits on memory for each of them).
    KeepEntryOrder();
    auto each = [&](const std::vector<EntryRef>& entries, DriverType type, const char* gone,
                    const char* typeLine) {
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i + kAhead < entries.size()) {
                const EventAllInfo* next = entries[i + kAhead].entry;
                // These three members are the ones the checks read first: the publisher name, the
                // handle to test and the subscriber list.
                __builtin_prefetch(&next->pub);
                __builtin_prefetch(&next->eventRegisterInfo.instanceHandle);
                __builtin_prefetch(&next->subs);
            }
            EventAllInfo& entry = *entries[i].entry;
            // Compared before the check, so a query by name leaves the publisher and subscriber
            // state of other events untouched.
            if (name != nullptr && entry.eventRegisterInfo.shortName != *name) {
                continue;
            }
            if (CheckEventInfoState(entry, type, alive)) {
                add(entry);
                if (alive.VerboseLines()) {
                    WrdnLog::Verbose() << typeLine << entry.eventRegisterInfo.eventType << " InstanceID is "
                                       << entries[i].instanceId;
                }
            } else {
                WrdnLog::Warn() << gone;
            }
        }
    };
    each(entryOrder_.dds, DriverType::DDS, "DDS eventinfo is gone", "DDS Event type is ");
    each(entryOrder_.someip, DriverType::SOMEIP, "SOMEIP eventinfo is gone", "SOMEIP Event type is ");
}

// The entry's own key is the key that its stored registration gives, so the
// checks work on the entry directly instead of looking it up again.
bool EventInfoManage::CheckEventInfoState(EventAllInfo& entry, DriverType type, AliveHandleCache& handles) {
    // The publisher goes first because its result seeds alive, which the subscriber check can
    // raise to true but never lower.
    bool alive = CheckEventPubInfoState(entry, type, handles);
    CheckSubInfoState(entry, type, alive, handles);
    // The publisher's name survives its going offline, so such an entry is still answered. With a
    // name in pub and no subscribers the result is true even if the publisher is dead. With pub
    // empty, the entry counts as gone once its last live subscriber has been dropped.
    if (!entry.pub.empty()) {
        if (handles.InfoLines()) {
            WrdnLog::Info() << "Not no pub event.[pub=" << entry.pub << "]";
        }
        return true;
    }
    return alive;
}

// True means that a publisher is online after the check, either the current one or the original
// one put back in its place.
bool EventInfoManage::CheckEventPubInfoState(EventAllInfo& entry, DriverType type, AliveHandleCache& alive) {
    // A publisher already marked offline is not tested again, and nothing in this method sets the
    // flag back to true.
    if (entry.pub.empty() || !entry.isPubOnline) {
        return false;
    }
    if (alive.IsAlive(entry.eventRegisterInfo.instanceHandle)) {
        return true;
    }
    // Every path from here on alters the entry, so the change is noted once for all of them;
    // EncodeEventInfo would otherwise go on giving out its stored "ALL" answer.
    Changed();
    if (type == DriverType::DDS) {
        entry.isForcePlayActive = false;
        // originPub holds the name and registration of the publisher that a forced one displaced.
        // It takes over again only if its own handle is still alive.
        if (entry.originPub.has_value()) {
            if (alive.IsAlive(entry.originPub->second.instanceHandle)) {
                // Both halves are copied out before the reset destroys them. isPubOnline needs no
                // change, since it was true on entry.
                entry.pub = entry.originPub->first;
                entry.eventRegisterInfo = entry.originPub->second;
                entry.originPub.reset();
                WrdnLog::Info() << "DDS force pub offline, recover origin pub " << entry.pub;
                return true;
            }
            // Both publishers are dead, so the kept original is forgotten as well and cannot be
            // recovered by a later check.
            entry.isPubOnline = false;
            entry.originPub.reset();
        } else {
            entry.isPubOnline = false;
        }
        UpdateInstanceShortName(entry, DriverType::DDS);
        WrdnLog::Info() << "DDS pub is offline";
        return false;
    }
    entry.isPubOnline = false;
    UpdateInstanceShortName(entry, type);
    WrdnLog::Info() << "SOMEIP pub is offline";
    return false;
}

void EventInfoManage::CheckSubInfoState(EventAllInfo& entry, DriverType type, bool& alive,
                                        AliveHandleCache& handles) {
    std::size_t pos = 0;
    // After an erase pos stays put, because the next subscriber has moved into its place. With a,
    // b, c and b dead, b goes at position 1 and c is tested at position 1 next.
    while (pos < entry.subs.size()) {
        if (handles.IsAlive(HandleOf(entry.subInstanceHandles, entry.subs[pos]))) {
            alive = true;
            ++pos;
            continue;
        }
        Changed();
        entry.subs.erase(entry.subs.begin() + static_cast<std::ptrdiff_t>(pos));
        WrdnLog::Info() << (type == DriverType::DDS ? "DDS sub is erased" : "SOMEIP sub is erased");
    }
}

// Gives a default-constructed record when no entry is found or the entry does not qualify, so the
// caller cannot rely on getting a filled one.
EventInfoWithPubSub EventInfoManage::QuerySubNodeInfoCallback(const QuerySubEventInfoIndex& index) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    WrdnLog::Info() << "Wardend query sub eventinfo";
    EventInfoWithPubSub answer;
    // Any driver type other than DDS is handled as SOME/IP.
    const DriverType type = index.driverType == DriverType::DDS ? DriverType::DDS : DriverType::SOMEIP;
    EventAllInfo* entry = FindSubQueryEntry(ddsEventMap_, someipEventMap_, index);
    if (entry == nullptr) {
        return answer;
    }
    AliveHandleCache alive;
    // Has to run before isPubOnline is read below, since the check itself may have just marked a
    // dead publisher offline.
    const bool reported = CheckEventInfoState(*entry, type, alive);
    if (reported && !entry->isPubOnline && entry->eventRegisterInfo.eventType != index.eventType) {
        answer = Reported(*entry);
        WrdnLog::Verbose() << (type == DriverType::DDS ? "Wardend query sub eventinfo DDS find"
                                                       : "Wardend query sub eventinfo SOMEIP find");
    }
    return answer;
}

bool EventInfoManage::CheckDDSEventFilter(const EventInfoWithPubSub& record,
                                          const QueryDataTypeIndex& index) const {
    const DDSEventInfo& dds = DdsSideOf(record.eventRegisterInfo);
    return UuidAndAddressMatch(index, record.uuid, dds.networkIP) && DomainMatches(index, dds.domainId);
}

// Unlike the DDS filter this one has no domain test, so the domainId of the query plays no part
// for SOME/IP entries.
bool EventInfoManage::CheckSOMEIPEventFilter(const EventInfoWithPubSub& record,
                                             const QueryDataTypeIndex& index) const {
    return UuidAndAddressMatch(index, record.uuid, SomeipSideOf(record.eventRegisterInfo).networkIP);
}

// DDS takes precedence: the SOME/IP map is walked only if no DDS entry fits. Entries are matched
// as stored, without a liveness check.
std::optional<EventInfoWithPubSub> EventInfoManage::GetEventInfoWithPubSub(const QueryDataTypeIndex& index) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    WrdnLog::Info() << "[GetEventInfoWithPubSub][type=" << index.type << ", networkIP=" << index.networkIP
                    << ", domainId=" << index.domainId << ", uuid=" << index.uuid << "]";
    auto shown = FirstShown(ddsEventMap_, index, "DDS", [this, &index](const EventAllInfo& entry) {
        return CheckDDSEventFilter(entry, index);
    });
    if (shown.has_value()) {
        return shown;
    }
    return FirstShown(someipEventMap_, index, "SOMEIP", [this, &index](const EventAllInfo& entry) {
        return CheckSOMEIPEventFilter(entry, index);
    });
}

// An exact key lookup, so the answer holds one record or none. It is given as stored; no liveness
// check runs.
std::vector<EventInfoWithPubSub> EventInfoManage::QueryDDSInfo(const TixWardendDDSEventIndex& key) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    auto it = ddsEventMap_.find(key);
    if (it == ddsEventMap_.end()) {
        return {};
    }
    // The copy is made before the lock is released, as the return value is built before local
    // objects are destroyed.
    return {Reported(it->second)};
}

std::vector<EventInfoWithPubSub> EventInfoManage::QuerySOMEIPInfo(TixWardendSOMEIPIndex key) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    auto it = someipEventMap_.find(key);
    if (it == someipEventMap_.end()) {
        return {};
    }
    return {Reported(it->second)};
}

// Takes the lock once for both bindings. GetDDSInfo and GetSOMEIPInfo do not lock and rely on
// this, and since std::mutex is not recursive, locking inside them would break this call.
void EventInfoManage::GetNodeInfo(const ara::core::String& nodeName, NodeInfoWithAppName& node,
                                  std::set<ara::core::String>& serviceInstances) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    std::vector<NodeEntityInfo> pubs;
    std::vector<NodeEntityInfo> subs;
    GetDDSInfo(nodeName, node.handle, serviceInstances, pubs, subs);
    GetSOMEIPInfo(nodeName, node.handle, serviceInstances, pubs, subs);
    // Listed only after both bindings have been collected, so DDS and SOME/IP publishers end up in
    // one list, and subscribers in another.
    ListNodeEntities(pubs, node.eventPubInfoList, node.pubs, nodeName, " add pub: ");
    ListNodeEntities(subs, node.eventSubInfoList, node.subs, nodeName, " add sub: ");
}

void EventInfoManage::GetDDSInfo(const ara::core::String& nodeName, const std::string& handle,
                                 std::set<ara::core::String>& serviceInstances,
                                 std::vector<NodeEntityInfo>& pubs, std::vector<NodeEntityInfo>& subs) {
    WrdnLog::Info() << "Node " << nodeName << " get NodeInfo-DDS from EventInfoManage";
    NodeEntities out{nodeName, handle, serviceInstances, pubs, subs};
    // The member pointers tell the shared walk where an event entry keeps its registration, its
    // type and its subscribers' types; the field registry uses the same walk with its own members.
    CollectNodeEntities(ddsEventMap_, &EventInfoWithPubSub::eventRegisterInfo, &EventRegisterInfo::eventType,
                        &EventAllInfo::subEventTypes, out, [&](const EventAllInfo& entry) {
                            GetServiceInstanceInfo(serviceInstances, entry, DriverType::DDS);
                        });
    WrdnLog::Info() << "Node " << nodeName << " get NodeInfo-DDS from EventInfoManage finished";
}

void EventInfoManage::GetSOMEIPInfo(const ara::core::String& nodeName, const std::string& handle,
                                    std::set<ara::core::String>& serviceInstances,
                                    std::vector<NodeEntityInfo>& pubs, std::vector<NodeEntityInfo>& subs) {
    WrdnLog::Verbose() << "Node " << nodeName << " get NodeInfo-SOMEIP from EventInfoManage";
    NodeEntities out{nodeName, handle, serviceInstances, pubs, subs};
    CollectNodeEntities(someipEventMap_, &EventInfoWithPubSub::eventRegisterInfo,
                        &EventRegisterInfo::eventType, &EventAllInfo::subEventTypes, out,
                        [&](const EventAllInfo& entry) {
                            GetServiceInstanceInfo(serviceInstances, entry, DriverType::SOMEIP);
                        });
    WrdnLog::Info() << "Node " << nodeName << " get NodeInfo-SOMEIP from EventInfoManage finished";
}

void EventInfoManage::GetServiceInstanceInfo(std::set<ara::core::String>& serviceInstances,
                                             const EventInfoWithPubSub& record, DriverType type) const {
    // The name is handed over as a callable, so it is built only if AddServiceInstance asks for
    // it.
    AddServiceInstance(serviceInstances, record.eventRegisterInfo.driverEventInfo, "eventMap_",
                       [&] { return GetInstanceShortName(record.eventRegisterInfo, type); });
}

}  // namespace wardend
}  // namespace tix
