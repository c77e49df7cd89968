/*
 * Keeps the registry of published and subscribed events, with one entry per DDS or SOME/IP key
 * recording the publisher, the subscribers and the connection behind each registration.
 * Registering builds a key per binding, tells the latency handler registered for that key, then
 * creates an entry or updates the one already there. Withdrawing rebuilds the key from the
 * client's data and changes the entry only if the application and its instance handle match. The
 * entries are guarded by eventMutex_ and the latency handlers by latencyMutex_; where both are
 * needed, eventMutex_ is taken first. A DDS entry can also be held by a forced publisher, with the
 * regular one remembered so that it can be restored.
 */
#include "registry/event_info_manage.h"

#include <algorithm>

#include "registry/e2e_info_manage.h"
#include "registry/node_info_manage.h"
#include "registry/registry_apps.h"
#include "registry/registry_keys.h"
#include "registry/registry_log.h"
#include "registry/uuid_info_manage.h"

namespace tix {
namespace wardend {

namespace {
// The stored registration's side of one binding, or null when it has none.
DDSEventInfo* DdsSide(EventRegisterInfo& info) {
    return SideOf(info.driverEventInfo, DriverType::DDS, &EventInfo::ddsEventInfo);
}

SomeipEventInfo* SomeipSide(EventRegisterInfo& info) {
    return SideOf(info.driverEventInfo, DriverType::SOMEIP, &EventInfo::someipEventInfo);
}

std::uint16_t DdsInstanceId(const EventRegisterInfo& info) {
    return SideOr(info.driverEventInfo, DriverType::DDS, &EventInfo::ddsEventInfo).instanceId;
}

std::uint16_t SomeipInstanceId(const EventRegisterInfo& info) {
    return SideOr(info.driverEventInfo, DriverType::SOMEIP, &EventInfo::someipEventInfo).instanceId;
}

// What a new entry of each binding differs in: the log word and the E2E
// update with the registration's side of that binding.
const char* BindingWord(const TixWardendDDSEventIndex&) {
    return "DDS";
}

const char* BindingWord(const TixWardendSOMEIPIndex&) {
    return "SOMEIP";
}

void UpdateE2E(const TixWardendDDSEventIndex&, const EventRegisterInfo& info,
               const std::string& instanceHandle) {
    // at() throws std::out_of_range when the registration lacks this binding, so this overload may
    // only be reached for a registration found to have a DDS side. The unprepared `info` is passed
    // on, not the copy that PrepareCopy has reworked.
    E2EInfoManage::GetInstance()->UpdateDdsEventE2EInfo(
        info.appName, instanceHandle, info.driverEventInfo.at(DriverType::DDS).ddsEventInfo);
}

void UpdateE2E(const TixWardendSOMEIPIndex&, const EventRegisterInfo& info,
               const std::string& instanceHandle) {
    E2EInfoManage::GetInstance()->UpdateSomeipEventE2EInfo(
        info.appName, instanceHandle, info.driverEventInfo.at(DriverType::SOMEIP).someipEventInfo);
}
}  // namespace

EventInfoManage& EventInfoManage::GetInstance() {
    // A function-local static is built on the first call, and C++ guarantees that this happens
    // once even when several threads arrive together.
    static EventInfoManage instance;
    return instance;
}

EventInfoManage::EventInfoManage() : netProcess_(NetProcessType::GetInstance()) {
    // BuildDDSKey reads the ICC name with at(), which throws on a missing entry, so that name has
    // to be in place before the first key is built.
    noNetSegmentNames_.emplace(TransportQos::ICC, "NO_NETSEGMENT_ICC");
    noNetSegmentNames_.emplace(TransportQos::SHM, "NO_NETSEGMENT_SHM");
    noNetSegmentNames_.emplace(TransportQos::DSHM, "NO_NETSEGMENT_DSHM");
}

void EventInfoManage::SetInstanceId(const std::string& instanceId) {
    instanceId_ = instanceId;
}

std::string EventInfoManage::GetInstanceId() const {
    return instanceId_;
}

// Both registration and withdrawal get their DDS key here, so a client has to withdraw with the
// same ids, address, mask, topic, domain and transport choice. A difference that changes the key
// makes the lookup miss the entry.
TixWardendDDSEventIndex EventInfoManage::BuildDDSKey(const DDSEventInfo& dds) const {
    std::string segment = netProcess_->TransToNetSegment(dds.networkIP, dds.subnetMask);
    // Only a binding whose single transport is ICC gets the fixed segment name. For example, {ICC}
    // gives NO_NETSEGMENT_ICC whatever the address is, while {ICC, SHM} keeps the segment derived
    // from the address and mask.
    if (dds.transportQos.size() == 1 && dds.transportQos[0] == TransportQos::ICC) {
        segment = noNetSegmentNames_.at(TransportQos::ICC);
    }
    return TixWardendDDSEventIndex(dds.serviceId, dds.instanceId, segment, dds.topicName, dds.domainId);
}

// Unlike the DDS key, this one takes its segment from the address and mask in every case, and the
// event id stands where DDS has topic and domain.
TixWardendSOMEIPIndex EventInfoManage::BuildSOMEIPKey(const SomeipEventInfo& someip) const {
    return MakeSomeipKey(someip.serviceId, someip.instanceId,
                         netProcess_->TransToNetSegment(someip.networkIP, someip.subnetMask), someip.eventId);
}

// Handles each binding of the registration under its own key, so one call can touch two entries,
// one in each map. Returns false when the registration has neither binding.
bool EventInfoManage::RegisterEventInfoCallback(const EventRegisterInfo& info, bool isPub,
                                                const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend register eventinfo";
    std::lock_guard<std::mutex> lock(eventMutex_);
    // Called before the outcome is known, so even a registration that ends up adding nothing drops
    // the kept "ALL" answer. Dropping it needlessly costs one new encoding; keeping it wrongly
    // would return old entries.
    Changed();
    const std::map<DriverType, EventInfo>& drivers = info.driverEventInfo;
    const BindingsPresent has = LogBindings(WrdnLog::Verbose(), "Wardend register event", drivers);
    RegisterNodeOf(info.appName, info.nodePid, instanceHandle, "event");
    bool result = false;
    if (has.dds) {
        const DDSEventInfo& dds = drivers.at(DriverType::DDS).ddsEventInfo;
        TixWardendDDSEventIndex key = BuildDDSKey(dds);
        // Runs for new and known keys alike, before the entry is created or changed. It takes
        // latencyMutex_ while eventMutex_ is already held, which fixes the order of the two locks.
        TriggerDDSNodeHandler(key);
        WrdnLog::Info() << "Wardend DDS info "
                        << "serviceid:" << dds.serviceId << "instanceid:" << dds.instanceId
                        << "topicname:" << dds.topicName << "networkSegment:" << key.networkSegment;
        // The branch for known keys reads the entry with at(), so it depends on this check. The
        // lock is held throughout, so the entry cannot disappear in between.
        if (ddsEventMap_.count(key) != 0) {
            RegisterDDSEventExisted(info, key, isPub, DriverType::DDS, instanceHandle);
            result = true;
        } else {
            result = RegisterDDSEventUnexisted(info, key, isPub, DriverType::DDS, instanceHandle);
        }
    }
    if (has.someip) {
        result = RegisterSOMEIPEventInfo(info, drivers, isPub, instanceHandle);
    }
    return result;
}

bool EventInfoManage::RegisterSOMEIPEventInfo(const EventRegisterInfo& info,
                                              const std::map<DriverType, EventInfo>& drivers, bool isPub,
                                              const std::string& instanceHandle) {
    const SomeipEventInfo& someip = drivers.at(DriverType::SOMEIP).someipEventInfo;
    TixWardendSOMEIPIndex key = BuildSOMEIPKey(someip);
    // Has to come before the lookup below: it may alter someipEventMap_, and the choice between a
    // new and a known entry must be made on the map as it then stands.
    UpdateSomeIPInfoList(key);
    TriggerSomeipNodeHandler(key);
    WrdnLog::Info() << "Wardend SOMEIP info "
                    << "serviceid:" << someip.serviceId << "instanceid:" << someip.instanceId
                    << "eventid:" << someip.eventId << "networkSegment:" << key.networkSegment;
    if (someipEventMap_.count(key) != 0) {
        RegisterSOMEIPEventExisted(info, key, isPub, DriverType::SOMEIP, instanceHandle);
        return true;
    }
    return RegisterSOMEIPEventUnexisted(info, key, isPub, DriverType::SOMEIP, instanceHandle);
}

// Works on a copy, so the caller's registration stays as it came and can serve the other binding
// too. The other binding is erased, so a registration with both DDS and SOME/IP ends up as two
// entries holding one binding each. GetInstanceShortName relies on this, since it takes the first
// binding it finds.
EventRegisterInfo EventInfoManage::PrepareCopy(const EventRegisterInfo& info, DriverType type) const {
    EventRegisterInfo copy = info;
    if (type == DriverType::DDS) {
        if (DDSEventInfo* dds = DdsSide(copy)) {
            NameUnnamed(dds->instanceShortName, DriverType::DDS, dds->serviceId, dds->instanceId);
        }
        copy.driverEventInfo.erase(DriverType::SOMEIP);
    } else {
        if (SomeipEventInfo* someip = SomeipSide(copy)) {
            NameUnnamed(someip->instanceShortName, DriverType::SOMEIP, someip->serviceId, someip->instanceId);
        }
        copy.driverEventInfo.erase(DriverType::DDS);
    }
    return copy;
}

// Stores only the details kept per subscriber; callers add the name to entry.subs themselves. The
// records are looked up by application name in UnregisterSub, which must clear whatever is kept
// here.
void EventInfoManage::AddSubscriber(EventAllInfo& entry, const EventRegisterInfo& copy, DriverType type,
                                    const std::string& instanceHandle) const {
    KeepSubRecords(entry, entry.subEventTypes, copy.appName, GetInstanceShortName(copy, type), copy.eventType,
                   copy.nodePid, instanceHandle);
}

bool EventInfoManage::RegisterDDSEventUnexisted(const EventRegisterInfo& info,
                                                const TixWardendDDSEventIndex& key, bool isPub,
                                                DriverType type, const std::string& instanceHandle) {
    // The map passed here fixes the key type, and that in turn picks the BindingWord and UpdateE2E
    // overloads inside the shared body.
    return RegisterEventUnexisted(ddsEventMap_, info, key, isPub, type, instanceHandle);
}

bool EventInfoManage::RegisterSOMEIPEventUnexisted(const EventRegisterInfo& info,
                                                   const TixWardendSOMEIPIndex& key, bool isPub,
                                                   DriverType type, const std::string& instanceHandle) {
    return RegisterEventUnexisted(someipEventMap_, info, key, isPub, type, instanceHandle);
}

template <typename Key>
bool EventInfoManage::RegisterEventUnexisted(std::map<Key, EventAllInfo>& map, const EventRegisterInfo& info,
                                             const Key& key, bool isPub, DriverType type,
                                             const std::string& instanceHandle) {
    // Builds the whole entry locally and inserts it as the last step, so a half-filled entry is
    // never in the map. A publisher starts online; a subscriber that comes first creates an entry
    // with no publisher, under a placeholder name.
    WrdnLog::Verbose() << "Wardend register event unexisted";
    EventRegisterInfo copy = PrepareCopy(info, type);
    EventAllInfo entry;
    entry.eventRegisterInfo = copy;
    if (isPub) {
        entry.pub = info.appName;
        entry.isPubOnline = true;
        WrdnLog::Info() << "Wardend " << BindingWord(key) << " pub app " << info.appName
                        << " is registered, online";
    } else {
        entry.subs.push_back(info.appName);
        // Takes the subscriber's own short name from `copy`. The placeholder set below goes only
        // into the entry's registration, so the two names do not overwrite each other.
        AddSubscriber(entry, copy, type, instanceHandle);
        WrdnLog::Info() << "Wardend " << BindingWord(key) << " sub app " << info.appName
                        << " is registered, online";
        entry.isPubOnline = false;
        // Reads pub and isPubOnline, so both must have their final values by now. With pub still
        // empty, the entry gets the name for an unknown publisher, except for the default DDS
        // service id, whose name is cleared.
        UpdateInstanceShortName(entry, type);
        UpdateE2E(key, info, instanceHandle);
    }
    entry.uuid = RegisterUuid(key);
    // A publisher's withdrawal is later compared with this handle, so it must be stored before the
    // entry moves into the map.
    entry.eventRegisterInfo.instanceHandle = instanceHandle;
    // emplace leaves an existing entry untouched and reports false in `second`. In that case
    // nothing was added, and the entry order can stay as it is.
    if (!map.emplace(key, std::move(entry)).second) {
        WrdnLog::Warn() << "Wardend new event register failed";
        return false;
    }
    // Pointers to the other entries survive an insertion into a std::map, but the kept order does
    // not list the new entry yet and has to be built again.
    EntriesMoved();
    WrdnLog::Verbose() << "Wardend new event register succeeded";
    return true;
}

bool EventInfoManage::RegisterDDSEventExisted(const EventRegisterInfo& info,
                                              const TixWardendDDSEventIndex& key, bool isPub, DriverType type,
                                              const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend register event existed";
    EventRegisterInfo copy = PrepareCopy(info, type);
    // A publisher may replace the entry's registration, with the forced-play rules applied. A
    // subscriber only joins the list and has its own records and E2E information updated.
    if (isPub) {
        RegisterDDSEventExistedPub(key, copy, instanceHandle);
        return true;
    }
    EventAllInfo& entry = ddsEventMap_.at(key);
    const ara::core::String& app = info.appName;
    AddSub(entry.subs, app);
    AddSubscriber(entry, copy, type, instanceHandle);
    E2EInfoManage::GetInstance()->UpdateDdsEventE2EInfo(
        app, instanceHandle, info.driverEventInfo.at(DriverType::DDS).ddsEventInfo);
    return true;
}

// Decides who holds the entry. Say A publishes regularly and B then registers as forced: pub
// becomes B and originPub holds A. If C now registers as a regular publisher, originPub holds C
// instead of A and B stays in charge. When B withdraws, UnregisterDDSEventIsPub makes C the
// publisher.
void EventInfoManage::RegisterDDSEventExistedPub(const TixWardendDDSEventIndex& key,
                                                 const EventRegisterInfo& copy,
                                                 const std::string& instanceHandle) {
    EventAllInfo& entry = ddsEventMap_.at(key);
    // Refers to `copy`, not to `stored`: `stored` is moved away in several branches, and the log
    // lines after the move still read the name.
    const ara::core::String& app = copy.appName;
    EventRegisterInfo stored = copy;
    stored.instanceHandle = instanceHandle;
    // A repeat from the current publisher replaces the whole stored registration, including its
    // handle. From then on a withdrawal has to bring the new handle. An offline publisher comes
    // back online this way.
    if (app == entry.pub) {
        entry.isPubOnline = true;
        entry.eventRegisterInfo = std::move(stored);
        WrdnLog::Info() << "Wardend register pub app " << app << "repeated, cover old eventregisterinfo.";
        return;
    }
    const bool forced = copy.isForcePlay;
    // With no forced publisher active, the newcomer simply takes over and the former publisher is
    // not remembered. If A is replaced by B in this way, a later withdrawal by A finds no match
    // and returns false.
    if (!forced && !entry.isForcePlayActive) {
        entry.pub = app;
        entry.isPubOnline = true;
        entry.eventRegisterInfo = std::move(stored);
        WrdnLog::Info() << "Wardend pub app " << app << " update";
        return;
    }
    if (!forced) {
        // A forced publisher holds the entry: remember the regular one for later.
        entry.originPub.emplace(app, std::move(stored));
        WrdnLog::Info() << "Wardend pub app " << app << " update while force play";
        return;
    }
    // A second forced publisher takes over the entry but leaves originPub alone. Saving the
    // current holder here would overwrite the regular publisher with a forced one, and that one
    // would later be restored.
    if (entry.isForcePlayActive) {
        WrdnLog::Error() << "Wardend detect duplicate force play pub node, new pub :" << app
                         << ", origin pub:" << entry.pub;
    } else {
        // Must run before pub and eventRegisterInfo are overwritten below, because it saves their
        // present values.
        entry.originPub.emplace(entry.pub, entry.eventRegisterInfo);
    }
    entry.pub = app;
    entry.isPubOnline = true;
    entry.isForcePlayActive = true;
    entry.eventRegisterInfo = std::move(stored);
    WrdnLog::Info() << "Wardend force pub app " << app << " update";
}

bool EventInfoManage::RegisterSOMEIPEventExisted(const EventRegisterInfo& info,
                                                 const TixWardendSOMEIPIndex& key, bool isPub,
                                                 DriverType type, const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend register event existed";
    EventRegisterInfo copy = PrepareCopy(info, type);
    EventAllInfo& entry = someipEventMap_.at(key);
    // Refers to `info` because `copy` is moved away in the publisher's branch.
    const ara::core::String& app = info.appName;
    if (isPub) {
        TakePubRecord(entry, entry.eventRegisterInfo, std::move(copy), app, instanceHandle,
                      "eventregisterinfo");
        return true;
    }
    AddSub(entry.subs, app);
    AddSubscriber(entry, copy, type, instanceHandle);
    E2EInfoManage::GetInstance()->UpdateSomeipEventE2EInfo(
        app, instanceHandle, info.driverEventInfo.at(DriverType::SOMEIP).someipEventInfo);
    return true;
}

// Expects a registration prepared by PrepareCopy for the same `type`. The side is chosen by `type`
// alone, without checking that the first binding is of that type. A registration without bindings
// gives a fixed text instead of a name.
std::string EventInfoManage::GetInstanceShortName(const EventRegisterInfo& info, DriverType type) const {
    const EventInfo* first = FirstBinding(info.driverEventInfo, "eventMap_");
    if (first == nullptr) {
        return "/eventMap/is/null";
    }
    if (type == DriverType::DDS) {
        const DDSEventInfo& dds = first->ddsEventInfo;
        return ShownShortName(dds.instanceShortName, DriverType::DDS, dds.serviceId, dds.instanceId);
    }
    const SomeipEventInfo& someip = first->someipEventInfo;
    return ShownShortName(someip.instanceShortName, DriverType::SOMEIP, someip.serviceId, someip.instanceId);
}

// Replaces the entry's short name when no publisher is online, and leaves it alone otherwise. For
// service 4660 and instance 1 on DDS, where 4660 is not the default service id, an entry without a
// publisher becomes /UnknownPubEvent_4660_1_DDS. One whose publisher has left becomes
// /OfflinePubEvent_4660_1_DDS. Callers must set pub and isPubOnline first.
void EventInfoManage::UpdateInstanceShortName(EventInfoWithPubSub& record, DriverType type) const {
    WrdnLog::Info() << "Wardend register event instanceid unexisted UpdateInstanceShortName";
    // A subscriber's entry names its publisher's state: none yet, or offline.
    auto mark = [&record](std::string& name, std::uint16_t serviceId, std::uint16_t instanceId,
                          const char* binding) {
        const std::string ids = std::to_string(serviceId) + "_" + std::to_string(instanceId);
        // Tested before the online flag, because an entry that never had a publisher is not online
        // either and would otherwise be named as offline.
        if (record.pub.empty()) {
            name = "/UnknownPubEvent_" + ids + binding;
        } else if (!record.isPubOnline) {
            name = "/OfflinePubEvent_" + ids + binding;
        }
    };
    if (type == DriverType::SOMEIP) {
        if (SomeipEventInfo* someip = SomeipSide(record.eventRegisterInfo)) {
            mark(someip->instanceShortName, someip->serviceId, someip->instanceId, "_SOMEIP");
        }
        return;
    }
    if (type == DriverType::DDS) {
        DDSEventInfo* dds = DdsSide(record.eventRegisterInfo);
        if (dds == nullptr) {
            return;
        }
        // For the default DDS service id the name is cleared whatever the publisher's state, so no
        // placeholder is built from that id.
        if (dds->serviceId == kDdsDefaultServiceId) {
            dds->instanceShortName.clear();
            return;
        }
        mark(dds->instanceShortName, dds->serviceId, dds->instanceId, "_DDS");
    }
}

void EventInfoManage::UpdateSomeIPInfoList(const TixWardendSOMEIPIndex& key) {
    // A true result means the map's entries have changed, so the pointers kept in entryOrder_ can
    // no longer be used and the order must be rebuilt.
    if (DropSegmentless(someIPInfoList_, someipEventMap_, key)) {
        EntriesMoved();
        WrdnLog::Verbose() << "[EventInfoManage] update invalid EventInfo";
    }
}

// Returns false when there is no binding, no entry under the key, no such publisher or subscriber
// in the entry, or when the handle differs from the one that registered.
bool EventInfoManage::UnregisterEventInfoCallback(const EventRegisterInfo& info, bool isPub,
                                                  const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend unregister eventinfo";
    std::lock_guard<std::mutex> lock(eventMutex_);
    Changed();
    const std::map<DriverType, EventInfo>& drivers = info.driverEventInfo;
    const BindingsPresent has = LogBindings(WrdnLog::Verbose(), "Wardend unregister event", drivers);
    // One binding's withdrawal: by the publisher's or a subscriber's step.
    auto withdraw = [&](const auto& map, const auto& key, const char* binding, auto asPub, auto asSub) {
        // The steps called below use at() or an unchecked find() on the same key, so they rely on
        // this check and on the lock held since the start.
        if (map.count(key) == 0) {
            WrdnLog::Info() << "Wardend unregister event-" << binding << " does not exist";
            return false;
        }
        // For one binding both steps have the same signature, so their member pointers share a
        // type and the role can be chosen in the expression.
        return (this->*(isPub ? asPub : asSub))(key, info.appName, instanceHandle);
    };
    if (has.dds) {
        return withdraw(ddsEventMap_, BuildDDSKey(drivers.at(DriverType::DDS).ddsEventInfo), "DDS",
                        &EventInfoManage::UnregisterDDSEventIsPub,
                        &EventInfoManage::UnregisterDDSEventIsNotPub);
    }
    if (has.someip) {
        return withdraw(someipEventMap_, BuildSOMEIPKey(drivers.at(DriverType::SOMEIP).someipEventInfo),
                        "SOMEIP", &EventInfoManage::UnregisterSOMEIPEventIsPub,
                        &EventInfoManage::UnregisterSOMEIPEventIsNotPub);
    }
    return false;
}

// Handles two kinds of publisher: the one holding the entry, and the regular one remembered behind
// a forced publisher. The entry itself stays in the map in either case, so its subscribers keep
// their records.
bool EventInfoManage::UnregisterDDSEventIsPub(const TixWardendDDSEventIndex& key,
                                              const ara::core::String& app,
                                              const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend unregister event app is pub";
    EventAllInfo& entry = ddsEventMap_.at(key);
    if (app == entry.pub) {
        // Checked before anything is changed, so a withdrawal over another connection leaves the
        // entry exactly as it was.
        if (entry.eventRegisterInfo.instanceHandle != instanceHandle) {
            LogHandleMismatch("event", app, instanceHandle);
            return false;
        }
        entry.isForcePlayActive = false;
        if (!entry.originPub.has_value()) {
            // Has to be cleared before the name is updated, since UpdateInstanceShortName would
            // leave the name of an online publisher as it is. The name in pub is kept, so the same
            // application can return through the repeat case.
            entry.isPubOnline = false;
            UpdateInstanceShortName(entry, DriverType::DDS);
            WrdnLog::Info() << "Event type " << entry.eventRegisterInfo.eventType << " InstanceId "
                            << DdsInstanceId(entry.eventRegisterInfo) << " the pub app " << app
                            << " is offline.";
            return true;
        }
        entry.pub = entry.originPub->first;
        entry.eventRegisterInfo = entry.originPub->second;
        // Comes last because the two lines above still read the remembered name and registration.
        entry.originPub.reset();
        WrdnLog::Info() << "Event type " << entry.eventRegisterInfo.eventType << " InstanceId "
                        << DdsInstanceId(entry.eventRegisterInfo) << " the force pub app " << app
                        << " is offline, recover origin pub";
        return true;
    }
    // The remembered regular publisher leaves while another application holds the entry. Only the
    // memory of it is dropped: if A was remembered behind B, then B stays online, and when B
    // withdraws later the entry goes offline instead of returning to A.
    if (entry.originPub.has_value() && entry.originPub->first == app) {
        if (entry.originPub->second.instanceHandle != instanceHandle) {
            LogHandleMismatch("event", app, instanceHandle);
            return false;
        }
        entry.originPub.reset();
        WrdnLog::Info() << "Event type " << entry.eventRegisterInfo.eventType << " InstanceId "
                        << DdsInstanceId(entry.eventRegisterInfo) << " the origin pub app " << app
                        << " is offline.";
        return true;
    }
    WrdnLog::Warn() << "Wardend unregister event pub app is not found.";
    return false;
}

// Marks the entry offline and keeps it, with no earlier publisher to restore as the DDS
// counterpart may have.
bool EventInfoManage::UnregisterSOMEIPEventIsPub(const TixWardendSOMEIPIndex& key,
                                                 const ara::core::String& app,
                                                 const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend unregister SOMEIP event app is pub";
    EventAllInfo& entry = someipEventMap_.at(key);
    if (!IsOwnPub(entry, entry.eventRegisterInfo.instanceHandle, app, instanceHandle, "event",
                  "Wardend unregister event pub app is not found.")) {
        return false;
    }
    entry.isPubOnline = false;
    UpdateInstanceShortName(entry, DriverType::SOMEIP);
    WrdnLog::Info() << "Event type " << entry.eventRegisterInfo.eventType << " InstanceId "
                    << SomeipInstanceId(entry.eventRegisterInfo) << " the pub app " << app << " is offline.";
    return true;
}

// Makes both checks, name and handle, before erasing anything, so a refused withdrawal leaves the
// subscriber complete.
bool EventInfoManage::UnregisterSub(EventAllInfo& entry, const ara::core::String& app,
                                    const std::string& instanceHandle, const char* binding) {
    auto pos = std::find(entry.subs.begin(), entry.subs.end(), app);
    if (pos == entry.subs.end()) {
        WrdnLog::Warn() << "Wardend unregister " << binding << " event sub app is not found.[sub=" << app
                        << "]";
        return false;
    }
    auto handle = entry.subInstanceHandles.find(app);
    // Uses the iterator from find() rather than operator[], which would insert an empty record for
    // an application that has none. A missing handle is compared as an empty string.
    const std::string stored = handle == entry.subInstanceHandles.end() ? std::string() : handle->second;
    if (stored != instanceHandle) {
        LogHandleMismatch("event", app, instanceHandle);
        return false;
    }
    // The name and its four records go together. Erasing only some would leave details of a
    // subscriber that is no longer listed.
    entry.subs.erase(pos);
    entry.subInstanceShortNames.erase(app);
    entry.subEventTypes.erase(app);
    entry.subPids.erase(app);
    entry.subInstanceHandles.erase(app);
    WrdnLog::Info() << "Wardend unregister " << binding << " event sub app is removed.[sub=" << app << "]";
    return true;
}

bool EventInfoManage::UnregisterDDSEventIsNotPub(const TixWardendDDSEventIndex& key,
                                                 const ara::core::String& app,
                                                 const std::string& instanceHandle) {
    return UnregisterEventIsNotPub(ddsEventMap_, key, app, instanceHandle);
}

bool EventInfoManage::UnregisterSOMEIPEventIsNotPub(const TixWardendSOMEIPIndex& key,
                                                    const ara::core::String& app,
                                                    const std::string& instanceHandle) {
    return UnregisterEventIsNotPub(someipEventMap_, key, app, instanceHandle);
}

template <typename Key>
bool EventInfoManage::UnregisterEventIsNotPub(std::map<Key, EventAllInfo>& map, const Key& key,
                                              const ara::core::String& app,
                                              const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend unregister " << BindingWord(key) << " event app is sub";
    // Not compared with end(): the caller has already found the key under the same lock.
    auto it = map.find(key);
    if (!UnregisterSub(it->second, app, instanceHandle, BindingWord(key))) {
        return false;
    }
    // An entry goes only when it has neither subscribers nor a publisher's name. An offline
    // publisher still counts, because its name stays in pub: if A went offline and the last
    // subscriber leaves, the entry remains.
    if (it->second.pub.empty() && it->second.subs.empty()) {
        map.erase(it);
        // entryOrder_ may hold a pointer to the entry just erased, so it must be marked for
        // rebuilding before anyone uses it again.
        EntriesMoved();
        WrdnLog::Info() << "Wardend event sub apps are null and " << app << " is removed successfully.";
    }
    return true;
}

// Stores the same handler once per listed driver type, and a later call for the same key replaces
// the earlier handler. The segment is used as given, so it must equal what the key builders
// produce; for a DDS event on ICC alone that is NO_NETSEGMENT_ICC. Events registered before this
// call are not reported afterwards until they register again.
void EventInfoManage::RegisterLatencyHandler(const LatencyHandler& handler,
                                             const LatencySwitch& latencySwitch) {
    std::lock_guard<std::mutex> lock(latencyMutex_);
    const LatencyIndex& index = latencySwitch.latencyIndex;
    for (DriverType type : index.driverTypes) {
        if (type == DriverType::DDS) {
            TixWardendDDSEventIndex key(index.serviceId, index.instanceId, index.networkSegment,
                                        index.topicName, index.domainId);
            ddsLatencyHandlerMap_[key] = handler;
        } else {
            someipLatencyHandlerMap_[MakeSomeipKey(index.serviceId, index.instanceId, index.networkSegment,
                                                   index.eventId)] = handler;
        }
    }
}

namespace {
// Calls the latency handler registered under `key`, if any, with the index
// naming the one binding `type` (the other's key zero).
template <typename Handlers, typename Key>
void CallLatencyHandler(const Handlers& handlers, const Key& key, DriverType type,
                        const TixWardendDDSEventIndex& dds, const TixWardendSOMEIPIndex& someip) {
    auto it = handlers.find(key);
    // Calling an empty std::function throws std::bad_function_call, so an empty handler is treated
    // like none.
    if (it == handlers.end() || !it->second) {
        return;
    }
    EventAllDriverIndex index;
    index.driverTypes.push_back(type);
    index.ddsIndex = dds;
    index.someipIndex = someip;
    // Runs with latencyMutex_ held, and during a registration with eventMutex_ held too. A handler
    // must therefore not call back into a method that takes either mutex, since std::mutex cannot
    // be locked twice by one thread.
    it->second(index);
}
}  // namespace

void EventInfoManage::TriggerDDSNodeHandler(const TixWardendDDSEventIndex& key) {
    std::lock_guard<std::mutex> lock(latencyMutex_);
    // The SOME/IP key is only a filler here. A handler should look at driverTypes to learn which
    // of the two keys counts.
    CallLatencyHandler(ddsLatencyHandlerMap_, key, DriverType::DDS, key, MakeSomeipKey(0, 0, "", 0));
}

void EventInfoManage::TriggerSomeipNodeHandler(const TixWardendSOMEIPIndex& key) {
    std::lock_guard<std::mutex> lock(latencyMutex_);
    CallLatencyHandler(someipLatencyHandlerMap_, key, DriverType::SOMEIP,
                       TixWardendDDSEventIndex(0, 0, "", "", 0), key);
}

void EventInfoManage::ResetForTest() {
    std::lock_guard<std::mutex> lock(eventMutex_);
    // Locked after eventMutex_, in the same order as during a registration; the opposite order
    // could leave two threads waiting for each other.
    std::lock_guard<std::mutex> latency(latencyMutex_);
    Changed();
    ddsEventMap_.clear();
    someipEventMap_.clear();
    // The maps have just been emptied, so every pointer in the kept entry order is stale.
    EntriesMoved();
    someIPInfoList_.clear();
    ddsLatencyHandlerMap_.clear();
    someipLatencyHandlerMap_.clear();
}

std::size_t EventInfoManage::SizeForTest() {
    return CountUnder(eventMutex_, ddsEventMap_, someipEventMap_);
}

bool EventInfoManage::KeepsAllAnswerForTest() {
    std::lock_guard<std::mutex> lock(eventMutex_);
    // The first test also protects the second, which must not read an empty optional. An answer
    // counts as good only if no change has been counted since it was made.
    return encodedAll_ && encodedAll_->changes == changes_;
}

}  // namespace wardend
}  // namespace tix
