/*
 * Keeps the registry of fields: who publishes and who subscribes to each one, in one map for DDS
 * and one for SOME/IP. A registration is split by binding, turned into a key, and either merged
 * into the entry under that key or stored as a new one. Withdrawals build the same key and change
 * the entry in place, leaving it in the map. Queries run a liveness check on each entry they
 * consider before copying it out, so they also update the registry. Public calls work under
 * fieldMutex_, while the helpers that take an entry or a map expect it to be held already.
 */
#include "registry/field_info_manage.h"

#include <algorithm>

#include "registry/node_info_manage.h"
#include "registry/node_state_check.h"
#include "registry/registry_apps.h"
#include "registry/registry_keys.h"
#include "registry/registry_log.h"
#include "registry/uuid_info_manage.h"

namespace tix {
namespace wardend {

namespace {
const DDSFieldInfo& DdsPart(const FieldRegisterInfo& info) {
    return SideOr(info.driverFieldInfo, DriverType::DDS, &FieldInfo::ddsFieldInfo);
}

const SomeipFieldInfo& SomeipPart(const FieldRegisterInfo& info) {
    return SideOr(info.driverFieldInfo, DriverType::SOMEIP, &FieldInfo::someipFieldInfo);
}

const FieldInfoWithPubSub& Reported(const FieldAllInfo& entry) {
    return entry;
}
}  // namespace

// A function-local static is built on the first call, and the language guarantees that concurrent
// first calls construct it once.
FieldInfoManage& FieldInfoManage::GetInstance() {
    static FieldInfoManage instance;
    return instance;
}

// The pointer is fetched once and dereferenced whenever a key is built, so it must not be null.
FieldInfoManage::FieldInfoManage() : netProcess_(NetProcessType::GetInstance()) {}

// Builds the key that identifies a DDS field. The record must have a DDS side, as at() throws
// std::out_of_range otherwise. Registration and withdrawal both come through here, so a change to
// the key's contents applies to both alike.
TixWardendDDSFieldIndex FieldInfoManage::GetDDSBindIndex(const FieldRegisterInfo& info) const {
    const DDSFieldInfo& dds = info.driverFieldInfo.at(DriverType::DDS).ddsFieldInfo;
    auto key = InstanceKey<TixWardendDDSFieldIndex>(dds, *netProcess_);
    key.domainId = dds.domainId;
    key.fieldName = info.fieldName;
    // The topic counts only if the field has a notifier, so a leftover topicName in a field
    // without one cannot lead to a different key.
    key.notifyTopicName = dds.hasNotify ? dds.notifyInfo.topicName : ara::core::String();
    // Setter and getter share one flag: a field with only a setter and one with only a getter get
    // the same key if all else is equal.
    key.hasSetterOrGetter = dds.hasSetter || dds.hasGetter;
    return key;
}

// Marks an absent part with -1. SOME/IP IDs are 16 bits wide, so -1 cannot collide with a real one
// after widening. A field with notify event 32769, no setter and getter method 5 gives 32769, -1,
// 5.
FieldID FieldInfoManage::GetSOMEIPFieldID(const SomeipFieldInfo& info) const {
    FieldID id;
    id.notifyEventId = info.hasNotify ? static_cast<std::int32_t>(info.notifyInfo.eventId) : -1;
    id.setterMethodId = info.hasSetter ? static_cast<std::int32_t>(info.setterInfo.methodId) : -1;
    id.getterMethodId = info.hasGetter ? static_cast<std::int32_t>(info.getterInfo.methodId) : -1;
    return id;
}

TixWardendSOMEIPIndex FieldInfoManage::GetSOMEIPBindIndex(const FieldRegisterInfo& info) const {
    const SomeipFieldInfo& someip = info.driverFieldInfo.at(DriverType::SOMEIP).someipFieldInfo;
    auto key = InstanceKey<TixWardendSOMEIPIndex>(someip, *netProcess_);
    // The event registry uses this key type too. A field has no single ID of that kind, so id is
    // fixed at 0 and fieldId tells the fields of one instance apart.
    key.id = 0;
    key.fieldId = GetSOMEIPFieldID(someip);
    return key;
}

// Merges the registration into an existing entry or creates one. The result is false only if the
// insert fails; an existing entry always gives true. The caller holds fieldMutex_ and passes a key
// built from the same copy.
template <typename Map, typename Key>
bool FieldInfoManage::RegisterUnder(Map& map, const Key& key, const FieldRegisterInfo& copy, bool isPub,
                                    DriverType type, const std::string& instanceHandle) {
    auto it = map.find(key);
    if (it != map.end()) {
        WrdnLog::Info() << "Wardend register " << (type == DriverType::DDS ? "dds" : "someip")
                        << " field existed";
        RegisterExisted(it->second, copy, isPub, type, instanceHandle);
        return true;
    }
    WrdnLog::Info() << "Wardend register field unexisted";
    FieldAllInfo entry = NewEntry(copy, isPub, type, instanceHandle);
    // Done for new entries only, so an entry keeps its uuid through later registrations under the
    // same key.
    entry.uuid = RegisterUuid(key);
    // The lookup above ran under the same lock, so the key is still absent at this point.
    const bool added = map.try_emplace(key, std::move(entry)).second;
    if (added) {
        WrdnLog::Info() << "Wardend new field register succeeded";
    } else {
        WrdnLog::Warn() << "Wardend new field register failed";
    }
    return added;
}

// Registers an application as publisher or subscriber of a field, on each binding that info
// carries. With no binding at all the node step still runs and the result is false.
bool FieldInfoManage::RegisterFieldInfoCallback(const FieldRegisterInfo& info, bool isPub,
                                                const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend register fieldinfo";
    std::lock_guard<std::mutex> lock(fieldMutex_);
    const BindingsPresent has = LogBindings(WrdnLog::Info(), "Wardend register field", info.driverFieldInfo);
    RegisterNodeOf(info.appName, info.nodePid, instanceHandle, "field");
    // The SOME/IP result where there is one, else the DDS one.
    bool result = false;
    if (has.dds) {
        FieldRegisterInfo copy = info;
        // The stored record is to hold one binding only. The caller's info is const and may still
        // be needed for the other binding, hence the copy.
        copy.driverFieldInfo.erase(DriverType::SOMEIP);
        TixWardendDDSFieldIndex key = GetDDSBindIndex(copy);
        result = RegisterUnder(ddsFieldMap_, key, copy, isPub, DriverType::DDS, instanceHandle);
        WrdnLog::Info() << "Wardend DDS info "
                        << " serviceid=" << key.serviceId << ", instanceid=" << key.instanceId
                        << ", networkSegment=" << key.networkSegment << ", domainID=" << key.domainId
                        << ", fieldType=" << key.fieldName;
    }
    if (has.someip) {
        FieldRegisterInfo copy = info;
        copy.driverFieldInfo.erase(DriverType::DDS);
        SomeipFieldInfo& someip = copy.driverFieldInfo.at(DriverType::SOMEIP).someipFieldInfo;
        // Works on the copy before it is stored, so the instance name settled here goes into the
        // entry and later into the names that GetInstanceShortName builds.
        NameUnnamed(someip.instanceShortName, DriverType::SOMEIP, someip.serviceId, someip.instanceId);
        TixWardendSOMEIPIndex key = GetSOMEIPBindIndex(copy);
        result = RegisterUnder(someipFieldMap_, key, copy, isPub, DriverType::SOMEIP, instanceHandle);
        WrdnLog::Info() << "Wardend SOMEIP info "
                        << " serviceid=" << key.serviceId << ", instanceID=" << key.instanceId
                        << ", networkSegment=" << key.networkSegment << ", eventId_=" << key.id;
    }
    return result;
}

// Adds a registration to an entry that is already there. A publisher goes into the entry's main
// record, while a subscriber leaves that record alone and only adds to the subscriber data.
bool FieldInfoManage::RegisterExisted(FieldAllInfo& entry, const FieldRegisterInfo& info, bool isPub,
                                      DriverType type, const std::string& instanceHandle) {
    const ara::core::String& app = info.appName;
    if (isPub) {
        WrdnLog::Verbose() << (type == DriverType::DDS ? "Wardend register dds field app is pub"
                                                       : "Wardend register someip field app is pub");
        TakePubRecord(entry, entry.fieldRegisterInfo, info, app, instanceHandle, "fieldregisterinfo");
        return true;
    }
    WrdnLog::Verbose() << "Wardend register field app is sub";
    AddSub(entry.subs, app);
    // The short name and field name come from the incoming registration, not from the stored one,
    // so each subscriber is recorded with what it gave itself.
    KeepSubRecords(entry, entry.subFieldNames, app, GetInstanceShortName(info, type), info.fieldName,
                   info.nodePid, instanceHandle);
    return true;
}

// Builds the entry without touching the maps. The uuid is still unset on return; RegisterUnder
// fills it in.
FieldAllInfo FieldInfoManage::NewEntry(const FieldRegisterInfo& info, bool isPub, DriverType type,
                                       const std::string& instanceHandle) const {
    FieldAllInfo entry;
    entry.fieldRegisterInfo = info;
    StartEntry(entry, entry.subFieldNames, info.appName, info.fieldName, info.nodePid, isPub, instanceHandle,
               [&] { return GetInstanceShortName(info, type); });
    // Replaces whatever handle info carried. CheckLiveness later tests this stored handle, and
    // UnregisterPub passes it on next to the handle of the caller.
    entry.fieldRegisterInfo.instanceHandle = instanceHandle;
    return entry;
}

// The suffix keeps the two bindings of one instance apart where names from both meet in one set:
// "cam" becomes "cam[DDS]" or "cam[SOME/IP]". Any type other than DDS gets the second form.
std::string FieldInfoManage::GetInstanceShortName(const FieldRegisterInfo& info, DriverType type) const {
    if (type == DriverType::DDS) {
        return DdsPart(info).instanceShortName + "[DDS]";
    }
    return SomeipPart(info).instanceShortName + "[SOME/IP]";
}

// Withdraws a publisher or subscriber on each binding present in info. No copy per binding is
// needed as in registration, because each key function reads its own side only. True means that at
// least one binding was withdrawn, whereas registration reports the SOME/IP result if there is
// one.
bool FieldInfoManage::UnregisterFieldInfoCallback(const FieldRegisterInfo& info, bool isPub,
                                                  const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend unregister fieldinfo";
    std::lock_guard<std::mutex> lock(fieldMutex_);
    // One binding's withdrawal; a missing DDS entry is worth a warning.
    auto withdraw = [&](auto& map, const auto& key, DriverType type) {
        auto it = map.find(key);
        if (it == map.end()) {
            (type == DriverType::DDS ? WrdnLog::Warn() : WrdnLog::Info())
                << "Wardend unregister field-" << BindingWord(type) << " does not exist";
            return false;
        }
        WrdnLog::Info() << "Wardend unregister field-" << BindingWord(type);
        // The instance ID comes from the key found in the map; only the publisher path needs it.
        return isPub ? UnregisterPub(it->second, info.appName, it->first.instanceId, instanceHandle)
                     : UnregisterSub(it->second, info.appName, instanceHandle);
    };
    // Two separate results, so that both withdrawals are carried out. Joining the calls directly
    // with || would leave the SOME/IP entry untouched whenever the DDS one succeeds.
    bool ddsResult = false;
    bool someipResult = false;
    // Also a guard for the key functions, whose at() throws when the binding is absent.
    if (info.driverFieldInfo.count(DriverType::DDS) != 0) {
        ddsResult = withdraw(ddsFieldMap_, GetDDSBindIndex(info), DriverType::DDS);
    }
    if (info.driverFieldInfo.count(DriverType::SOMEIP) != 0) {
        someipResult = withdraw(someipFieldMap_, GetSOMEIPBindIndex(info), DriverType::SOMEIP);
    }
    return ddsResult || someipResult;
}

bool FieldInfoManage::UnregisterPub(FieldAllInfo& entry, const ara::core::String& appName,
                                    std::uint16_t instanceId, const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend unregister field app is pub";
    const FieldRegisterInfo& stored = entry.fieldRegisterInfo;
    // Hands over the stored handle as well as the caller's, so the helper has both the registered
    // publisher's handle and that of the one withdrawing.
    return TakePubOffline(entry, stored.instanceHandle, appName, instanceHandle, "field", "Field",
                          stored.fieldName, instanceId);
}

bool FieldInfoManage::UnregisterSub(FieldAllInfo& entry, const ara::core::String& appName,
                                    const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend unregister field app is sub";
    return DropSub(entry, entry.subFieldNames, appName, instanceHandle, "field");
}

// Queries and liveness.

std::vector<FieldInfoWithPubSub> FieldInfoManage::QueryFieldInfoCallback(const ara::core::String& name) {
    std::vector<FieldInfoWithPubSub> answer;
    WrdnLog::Info() << "Wardend query field " << name;
    std::lock_guard<std::mutex> lock(fieldMutex_);
    // "ALL" is a wildcard here as in the event queries, so a field of that name cannot be asked
    // for by itself.
    const bool all = name == "ALL";
    for (auto& item : ddsFieldMap_) {
        // The name is tested before the liveness check, so a query by name does not update the
        // state of other fields.
        if (all || item.second.fieldRegisterInfo.fieldName == name) {
            GetFieldInfo(answer, item.second, DriverType::DDS);
        }
    }
    for (auto& item : someipFieldMap_) {
        if (all || item.second.fieldRegisterInfo.fieldName == name) {
            GetFieldInfo(answer, item.second, DriverType::SOMEIP);
        }
    }
    return answer;
}

void FieldInfoManage::GetFieldInfo(std::vector<FieldInfoWithPubSub>& answer, FieldAllInfo& entry,
                                   DriverType type) {
    // The check comes before the copy, so the answer shows the entry as the check left it. An
    // entry found gone is left out but stays in the map.
    if (!CheckFieldInfoState(entry, type)) {
        WrdnLog::Warn() << BindingWord(type) << " fieldInfo is gone";
        return;
    }
    answer.push_back(Reported(entry));
    const FieldRegisterInfo& info = entry.fieldRegisterInfo;
    if (type == DriverType::DDS) {
        WrdnLog::Verbose() << "Driver=DDS"
                           << ", Fieldtype=" << info.fieldName << ", serviceID=" << DdsPart(info).serviceId
                           << ", InstanceID=" << DdsPart(info).instanceId;
    } else {
        WrdnLog::Verbose() << "Driver=SOMEIP"
                           << ", Fieldtype=" << info.fieldName << ", serviceID=" << SomeipPart(info).serviceId
                           << ", InstanceID=" << SomeipPart(info).instanceId;
    }
}

// Tells whether an entry is still to be answered. One that ServerEverExisted accepts is reported
// even when neither its publisher nor a subscriber is alive; alive decides only for the rest.
bool FieldInfoManage::CheckFieldInfoState(FieldAllInfo& entry, DriverType type) {
    bool alive = false;
    if (type == DriverType::DDS || type == DriverType::SOMEIP) {
        // Must run before the return below: it brings the entry up to date, and inside the || it
        // would be passed over whenever the first operand is true.
        CheckLiveness(entry, type, alive);
    }
    return ServerEverExisted(entry, "FieldInfoManage") || alive;
}

// The entry's stored record rebuilds to its own key, so the step works on
// the entry directly.
void FieldInfoManage::CheckLiveness(FieldAllInfo& entry, DriverType type, bool& alive) {
    // Both results are stored first so that the subscribers are checked even if the publisher is
    // alive. Written as one || expression, a live publisher would keep dead subscribers from being
    // noticed.
    const bool pubAlive = KeepPubLive(entry, entry.fieldRegisterInfo.instanceHandle, type);
    const bool subAlive = KeepSubsLive(entry, type);
    // alive is only ever raised here, so the caller has to start it at false.
    if (pubAlive || subAlive) {
        alive = true;
    }
}

// Checks and returns the fields of both bindings, DDS first. It picks the same entries as
// QueryFieldInfoCallback does for "ALL"; the difference lies in what is logged.
std::vector<FieldInfoWithPubSub> FieldInfoManage::QueryFieldInfo() {
    WrdnLog::Info() << "Wardend query fieldinfo";
    std::lock_guard<std::mutex> lock(fieldMutex_);
    std::vector<FieldInfoWithPubSub> answer;
    // Room for the case that no entry is gone.
    answer.reserve(ddsFieldMap_.size() + someipFieldMap_.size());
    auto collect = [&](auto& map, DriverType type) {
        for (auto& item : map) {
            if (!CheckFieldInfoState(item.second, type)) {
                WrdnLog::Warn() << BindingWord(type) << " fieldInfo is gone";
                continue;
            }
            answer.push_back(Reported(item.second));
            WrdnLog::Verbose() << BindingWord(type) << " Field type is "
                               << item.second.fieldRegisterInfo.fieldName << " InstanceID is "
                               << item.first.instanceId;
        }
    };
    collect(ddsFieldMap_, DriverType::DDS);
    collect(someipFieldMap_, DriverType::SOMEIP);
    return answer;
}

void FieldInfoManage::GetNodeInfo(const ara::core::String& appName, NodeInfoWithAppName& node,
                                  std::set<ara::core::String>& serviceInstances) {
    std::lock_guard<std::mutex> lock(fieldMutex_);
    std::vector<NodeEntityInfo> entities;
    // The same vector is given for publishers and subscribers, so a field ends up in one list
    // whichever role the node has. The event registry keeps two vectors here instead.
    NodeEntities out{appName, node.handle, serviceInstances, entities, entities};
    auto collect = [&](const auto& map, DriverType type) {
        const char* word = BindingWord(type);
        WrdnLog::Info() << "Node " << appName << " get NodeInfo-" << word << " from FieldInfoManage";
        CollectNodeEntities(map, &FieldInfoWithPubSub::fieldRegisterInfo, &FieldRegisterInfo::fieldName,
                            &FieldAllInfo::subFieldNames, out, [&](const FieldAllInfo& entry) {
                                GetServiceInstanceInfo(serviceInstances, entry, type);
                            });
        WrdnLog::Info() << "Node " << appName << " get NodeInfo-" << word << " from FieldInfoManage finished";
    };
    collect(ddsFieldMap_, DriverType::DDS);
    collect(someipFieldMap_, DriverType::SOMEIP);
    // Runs after both maps have been collected, so the node's list covers DDS and SOME/IP
    // together.
    ListNodeEntities(entities, node.fieldInfoList, node.fields, appName, " add feild: ");
}

void FieldInfoManage::GetServiceInstanceInfo(std::set<ara::core::String>& serviceInstances,
                                             const FieldInfoWithPubSub& record, DriverType type) const {
    // The set drops repeats: two fields of one instance on the same binding add a single name,
    // while the binding suffix keeps DDS and SOME/IP names separate.
    serviceInstances.insert(GetInstanceShortName(record.fieldRegisterInfo, type));
}

void FieldInfoManage::ResetForTest() {
    // The mutex is handed over rather than locked here. Only the two field maps are passed, so
    // uuids and nodes recorded during registration are not reset by this call.
    ClearUnder(fieldMutex_, ddsFieldMap_, someipFieldMap_);
}

std::size_t FieldInfoManage::SizeForTest() {
    // A field registered over both bindings has an entry in each map.
    return CountUnder(fieldMutex_, ddsFieldMap_, someipFieldMap_);
}

}  // namespace wardend
}  // namespace tix
