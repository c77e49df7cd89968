/*
 * Keeps the methods that apps serve or use, one map for DDS and one for SOME/IP, with methodMutex_
 * held from each entry point down. Registration turns a record into a binding key, then either
 * joins the entry under that key or creates one with a uuid. Withdrawal rebuilds the same key to
 * find the entry. Listing queries check liveness on the stored entries before copying them out,
 * while the filtered lookup relies on the online flag already stored. Registration also reports
 * the app to the node registry.
 */
#include "registry/method_info_manage.h"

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
// Narrows an entry to its base type, so that a caller copying the result copies only the
// reportable part and leaves the per-client maps behind.
const MethodInfoWithPubSub& Reported(const MethodAllInfo& entry) {
    return entry;
}
}  // namespace

MethodInfoManage& MethodInfoManage::GetInstance() {
    // Built on the first call; C++ makes the initialisation of a local static safe when several
    // threads arrive at once.
    static MethodInfoManage instance;
    return instance;
}

MethodInfoManage::MethodInfoManage() : netProcess_(NetProcessType::GetInstance()) {}

// Throws std::out_of_range when info has no DDS binding, so test for one first. The key receives
// the network segment computed from address and mask, not the address itself, which lets a server
// and a client at different addresses in one segment produce the same value there.
TixWardendDDSMethodIndex MethodInfoManage::GetDDSBindIndex(const MethodRegisterInfo& info) const {
    const DDSMethodInfo& dds = info.driverMethodInfo.at(DriverType::DDS).ddsMethodInfo;
    TixWardendDDSMethodIndex key(info.serviceId, info.instanceId, dds.requestTopicName, dds.replyTopicName,
                                 dds.methodName);
    key.networkSegment = netProcess_->TransToNetSegment(dds.networkIP, dds.subnetMask);
    key.domainId = dds.domainId;
    return key;
}

// Same precondition as the DDS variant, here for the SOME/IP binding. The method is identified by
// its numeric methodId; neither topic names nor a domain go into this key.
TixWardendSOMEIPIndex MethodInfoManage::GetSOMEIPBindIndex(const MethodRegisterInfo& info) const {
    const SomeipMethodInfo& someip = info.driverMethodInfo.at(DriverType::SOMEIP).someipMethodInfo;
    return MakeSomeipKey(info.serviceId, info.instanceId,
                         netProcess_->TransToNetSegment(someip.networkIP, someip.subnetMask),
                         someip.methodId);
}

// Stores a record carrying both bindings twice, once in each map, in one locked step. With both
// present the SOME/IP result is the one returned: DDS true and SOME/IP false gives false, although
// the DDS entry stays. With neither binding the result is false, but the node has been registered
// by then.
bool MethodInfoManage::RegisterMethodInfoCallback(const MethodRegisterInfo& info, bool isPub,
                                                  const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend register methodinfo";
    std::lock_guard<std::mutex> lock(methodMutex_);
    const std::map<DriverType, MethodInfo>& drivers = info.driverMethodInfo;
    const BindingsPresent has = LogBindings(WrdnLog::Info(), "Wardend register method", drivers);
    // Takes the node registry's mutex while methodMutex_ is held, which fixes the lock order as
    // this registry first, node registry second. A failure there is only logged and does not stop
    // the method registration.
    RegisterNodeOf(info.appName, info.nodePid, instanceHandle, "method");
    bool ddsResult = false;
    bool someipResult = false;
    if (has.dds) {
        TixWardendDDSMethodIndex key = GetDDSBindIndex(info);
        // The check and the later access by key are safe to separate because methodMutex_ is held
        // across both, so the entry cannot vanish in between.
        if (ddsMethodMap_.count(key) != 0) {
            RegisterDDSMethodExisted(info, key, isPub, DriverType::DDS, instanceHandle);
            ddsResult = true;
        } else {
            ddsResult = RegisterDDSMethodUnexisted(info, key, isPub, DriverType::DDS, instanceHandle);
        }
        const DDSMethodInfo& dds = drivers.at(DriverType::DDS).ddsMethodInfo;
        WrdnLog::Info() << "[MethodRegister] serviceID:" << info.serviceId
                        << ", instanceID:" << info.instanceId
                        << ", NetSegment:" << netProcess_->TransToNetSegment(dds.networkIP, dds.subnetMask)
                        << ", requestTopicName:" << dds.requestTopicName
                        << ", replyTopicName:" << dds.replyTopicName << ", methodName:" << dds.methodName
                        << ", domainID:" << dds.domainId;
    }
    if (has.someip) {
        TixWardendSOMEIPIndex key = GetSOMEIPBindIndex(info);
        // Must come before the lookup below: the call is handed the map itself, so whether the key
        // exists has to be decided on the map as it leaves it.
        UpdateSomeIPInfoList(key);
        if (someipMethodMap_.count(key) != 0) {
            RegisterSOMEIPMethodExisted(info, key, isPub, DriverType::SOMEIP, instanceHandle);
            someipResult = true;
        } else {
            someipResult =
                RegisterSOMEIPMethodUnexisted(info, key, isPub, DriverType::SOMEIP, instanceHandle);
        }
        const SomeipMethodInfo& someip = drivers.at(DriverType::SOMEIP).someipMethodInfo;
        WrdnLog::Info() << "[MethodRegister] serviceID:" << info.serviceId
                        << ", instanceID:" << info.instanceId << ", NetSegment:"
                        << netProcess_->TransToNetSegment(someip.networkIP, someip.subnetMask)
                        << ", methodId_:" << someip.methodId;
    }
    if (has.someip) {
        return someipResult;
    }
    return has.dds && ddsResult;
}

// Makes the single-binding record that an entry stores. A type other than DDS is treated as
// SOME/IP, and at() throws if that binding is absent. The short name is handled on the copy, so
// the caller's record stays as it was sent.
MethodRegisterInfo MethodInfoManage::PrepareCopy(const MethodRegisterInfo& info, DriverType type) const {
    MethodRegisterInfo copy = info;
    const bool dds = type == DriverType::DDS;
    const DriverType own = dds ? DriverType::DDS : DriverType::SOMEIP;
    MethodInfo& side = copy.driverMethodInfo.at(own);
    NameUnnamed(dds ? side.ddsMethodInfo.instanceShortName : side.someipMethodInfo.instanceShortName, own,
                info.serviceId, info.instanceId);
    // Leaves only the wanted binding. GetInstanceShortName asks for a binding without naming its
    // type, so a second one left here could supply the wrong name. Erasing from a std::map does
    // not disturb references to the other elements.
    copy.driverMethodInfo.erase(dds ? DriverType::SOMEIP : DriverType::DDS);
    return copy;
}

// Joins an entry that is already in a map. A server hands over its whole record; a client passes
// on only its app name, short name, method name, pid and handle.
bool MethodInfoManage::RegisterExisted(MethodAllInfo& entry, const MethodRegisterInfo& info, bool isPub,
                                       DriverType type, const std::string& instanceHandle) {
    MethodRegisterInfo copy = PrepareCopy(info, type);
    if (isPub) {
        // The app name is read from info and not from copy, because copy is moved from in this
        // same call and the order in which arguments are evaluated is not fixed.
        TakePubRecord(entry, entry.methodRegisterInfo, std::move(copy), info.appName, instanceHandle,
                      "methodregisterinfo");
        return true;
    }
    AddSub(entry.subs, info.appName);
    KeepSubRecords(entry, entry.subMethodNames, info.appName, GetInstanceShortName(copy, type),
                   copy.methodName, copy.nodePid, instanceHandle);
    return true;
}

// Builds the first entry for a key, whether a server or a client registers first. The registrant's
// record is stored in both cases, so a method known only through a client can already be found by
// name. The uuid is still unset on return; AddNewEntry fills it in.
MethodAllInfo MethodInfoManage::NewEntry(const MethodRegisterInfo& info, bool isPub, DriverType type,
                                         const std::string& instanceHandle) const {
    MethodRegisterInfo copy = PrepareCopy(info, type);
    MethodAllInfo entry;
    entry.methodRegisterInfo = copy;
    // The short name is passed as a callable, leaving it to StartEntry whether to compute it. The
    // lambda refers to the local copy, so it must not be kept beyond this call.
    StartEntry(entry, entry.subMethodNames, copy.appName, copy.methodName, copy.nodePid, isPub,
               instanceHandle, [&] { return GetInstanceShortName(copy, type); });
    // Records the connection in the stored record, where UnregisterPub and the liveness check
    // later read it.
    entry.methodRegisterInfo.instanceHandle = instanceHandle;
    return entry;
}

// The key must already be in the map, as the caller has checked; at() throws otherwise.
bool MethodInfoManage::RegisterDDSMethodExisted(const MethodRegisterInfo& info,
                                                const TixWardendDDSMethodIndex& key, bool isPub,
                                                DriverType type, const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend register method existed";
    return RegisterExisted(ddsMethodMap_.at(key), info, isPub, type, instanceHandle);
}

bool MethodInfoManage::RegisterSOMEIPMethodExisted(const MethodRegisterInfo& info,
                                                   const TixWardendSOMEIPIndex& key, bool isPub,
                                                   DriverType type, const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend register method existed";
    return RegisterExisted(someipMethodMap_.at(key), info, isPub, type, instanceHandle);
}

bool MethodInfoManage::RegisterDDSMethodUnexisted(const MethodRegisterInfo& info,
                                                  const TixWardendDDSMethodIndex& key, bool isPub,
                                                  DriverType type, const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend register method unexisted";
    // RegisterUuid runs while the arguments are evaluated, so the uuid is registered before the
    // entry is built and even if the insertion then fails.
    return AddNewEntry(ddsMethodMap_, key, RegisterUuid(key), info, isPub, type, instanceHandle);
}

bool MethodInfoManage::RegisterSOMEIPMethodUnexisted(const MethodRegisterInfo& info,
                                                     const TixWardendSOMEIPIndex& key, bool isPub,
                                                     DriverType type, const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend register method unexisted";
    return AddNewEntry(someipMethodMap_, key, RegisterUuid(key), info, isPub, type, instanceHandle);
}

// Inserts without overwriting: emplace leaves an existing entry under the key alone, and that case
// is reported as false. The template can be defined in this source file because its callers are
// here too.
template <typename Key>
bool MethodInfoManage::AddNewEntry(std::map<Key, MethodAllInfo>& map, const Key& key, std::string uuid,
                                   const MethodRegisterInfo& info, bool isPub, DriverType type,
                                   const std::string& instanceHandle) {
    MethodAllInfo entry = NewEntry(info, isPub, type, instanceHandle);
    entry.uuid = std::move(uuid);
    if (!map.emplace(key, std::move(entry)).second) {
        WrdnLog::Warn() << "Wardend new method register failed";
        return false;
    }
    WrdnLog::Verbose() << "Wardend new method register succeeded";
    return true;
}

// Expects a record already reduced to one binding, since type only selects which half of the found
// MethodInfo is read. Without a binding it returns a fixed marker text, so the result is still
// printable.
std::string MethodInfoManage::GetInstanceShortName(const MethodRegisterInfo& info, DriverType type) const {
    const MethodInfo* first = FirstBinding(info.driverMethodInfo, "methodMap_");
    if (first == nullptr) {
        return "/methodMap_/is/null";
    }
    const std::string& name = type == DriverType::DDS ? first->ddsMethodInfo.instanceShortName
                                                      : first->someipMethodInfo.instanceShortName;
    return ShownShortName(name, type, info.serviceId, info.instanceId);
}

void MethodInfoManage::UpdateSomeIPInfoList(const TixWardendSOMEIPIndex& key) {
    if (DropSegmentless(someIPInfoList_, someipMethodMap_, key)) {
        WrdnLog::Verbose() << "[MethodInfoManage] update invalid MethodInfo";
    }
}

// The key is rebuilt from info with the same functions that registration uses. The caller must
// therefore repeat the service, instance, binding names and network values it registered with, or
// the lookup can miss and return false.
bool MethodInfoManage::UnregisterMethodInfoCallback(const MethodRegisterInfo& info, bool isPub,
                                                    const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend unregister methodinfo";
    std::lock_guard<std::mutex> lock(methodMutex_);
    if (info.driverMethodInfo.count(DriverType::DDS) != 0) {
        return UnregisterFrom(ddsMethodMap_, GetDDSBindIndex(info), info, isPub, instanceHandle,
                              "Wardend unregister method-DDS");
    }
    if (info.driverMethodInfo.count(DriverType::SOMEIP) != 0) {
        return UnregisterFrom(someipMethodMap_, GetSOMEIPBindIndex(info), info, isPub, instanceHandle,
                              nullptr);
    }
    return false;
}

// Server and client withdrawals differ in what they leave behind. The server path returns before
// the erase below, so the entry stays in the map; only a successful client withdrawal can remove
// it.
template <typename Map, typename Key>
bool MethodInfoManage::UnregisterFrom(Map& map, const Key& key, const MethodRegisterInfo& info, bool isPub,
                                      const std::string& instanceHandle, const char* foundText) {
    auto it = map.find(key);
    if (it == map.end()) {
        WrdnLog::Warn() << "Wardend unregister method does not exist";
        return false;
    }
    if (foundText != nullptr) {
        WrdnLog::Verbose() << foundText;
    }
    if (isPub) {
        return UnregisterPub(it->second, info.appName, instanceHandle);
    }
    if (!UnregisterSub(it->second, info.appName, instanceHandle)) {
        return false;
    }
    // Both conditions are needed. With no server recorded and clients A and B, A's withdrawal
    // leaves the entry for B, and B's then erases it. While a server name is recorded, the entry
    // stays even without clients.
    if (it->second.pub.empty() && it->second.subs.empty()) {
        // The iterator and the entry are invalid after this, so the log line that follows uses the
        // caller's info.
        map.erase(it);
        WrdnLog::Info() << "Wardend method sub apps are null and " << info.appName
                        << " is removed successfully";
    }
    return true;
}

// Hands over the handle stored at registration next to the caller's handle, so that the two can be
// compared before the server is taken offline.
bool MethodInfoManage::UnregisterPub(MethodAllInfo& entry, const ara::core::String& appName,
                                     const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend unregister method app is pub";
    const MethodRegisterInfo& stored = entry.methodRegisterInfo;
    return TakePubOffline(entry, stored.instanceHandle, appName, instanceHandle, "method", "Method",
                          stored.methodName, stored.instanceId);
}

bool MethodInfoManage::UnregisterSub(MethodAllInfo& entry, const ara::core::String& appName,
                                     const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend unregister method app is sub";
    return DropSub(entry, entry.subMethodNames, appName, instanceHandle, "method");
}

// Queries and liveness.

std::vector<MethodInfoWithPubSub> MethodInfoManage::QueryMethodInfoCallback(const ara::core::String& name) {
    // The lock is taken here once for both kinds of query. The helpers called from the lambdas do
    // not lock, and must not, since std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(methodMutex_);
    return QueryAllOrOne(
        name, "methodinfo", [this] { return QueryAllMethodInfo(); },
        [this](const ara::core::String& one) { return QueryOneMethodInfo(one); });
}

std::vector<MethodInfoWithPubSub> MethodInfoManage::QueryAllMethodInfo() {
    return QueryAnswered(nullptr);
}

std::vector<MethodInfoWithPubSub> MethodInfoManage::QueryOneMethodInfo(const ara::core::String& name) {
    return QueryAnswered(&name);
}

// A null name selects every entry; otherwise only exact matches of the method name are considered.
// DDS entries come first in the answer, then SOME/IP, each group in the key order of its map. An
// entry that fails the liveness check is left out but not erased.
std::vector<MethodInfoWithPubSub> MethodInfoManage::QueryAnswered(const ara::core::String* name) {
    std::vector<MethodInfoWithPubSub> answer;
    if (name == nullptr) {
        // Room for the largest possible answer. It is skipped for a named query, which usually
        // matches far fewer entries.
        answer.reserve(ddsMethodMap_.size() + someipMethodMap_.size());
    }
    auto collect = [&](auto& map, DriverType type) {
        const char* word = BindingWord(type);
        for (auto& item : map) {
            MethodAllInfo& entry = item.second;
            // The name is tested before liveness, so entries that were not asked for are not
            // checked.
            if (name != nullptr && entry.methodRegisterInfo.methodName != *name) {
                continue;
            }
            if (!CheckMethodInfoState(entry, type)) {
                WrdnLog::Info() << "Wardend " << word << " methodinfo is gone";
                continue;
            }
            // Copied only after the check, so the answer carries whatever the check changed in the
            // entry.
            answer.push_back(Reported(entry));
            if (name == nullptr) {
                WrdnLog::Verbose() << "Wardend pushing " << word << " methodinfo";
            } else {
                WrdnLog::Info() << word << " Method type is " << *name << " InstanceID is "
                                << entry.methodRegisterInfo.instanceId;
            }
        }
    };
    collect(ddsMethodMap_, DriverType::DDS);
    collect(someipMethodMap_, DriverType::SOMEIP);
    return answer;
}

// Works on the entry itself: its stored record rebuilds to its own key.
bool MethodInfoManage::CheckMethodInfoState(MethodAllInfo& entry, DriverType type) {
    // The server is looked at first and the clients second. Suppose the server's check gives false
    // but one client is live: the client check turns alive to true and the method is listed. If no
    // client is live either, it is listed only when ServerEverExisted says so.
    bool alive = KeepPubLive(entry, entry.methodRegisterInfo.instanceHandle, type);
    if (type == DriverType::DDS || type == DriverType::SOMEIP) {
        CheckSubInfoState(entry, type, alive);
    }
    // The client check has to stay above this line: once ServerEverExisted is true, alive no
    // longer affects the result, but the clients must have been gone through all the same.
    return ServerEverExisted(entry, "MethodInfoManage") || alive;
}

// Only ever raises the flag. A caller that already found the server live keeps true even when no
// client is.
void MethodInfoManage::CheckSubInfoState(MethodAllInfo& entry, DriverType type, bool& clientAlive) {
    if (KeepSubsLive(entry, type)) {
        clientAlive = true;
    }
}

// Needs uuid, address and domain to agree with the query. The SOME/IP filter has no domain test,
// as its key carries no domain either.
bool MethodInfoManage::CheckDDSMethodFilter(const MethodInfoWithPubSub& record,
                                            const QueryDataTypeIndex& index) const {
    const DDSMethodInfo& dds =
        SideOr(record.methodRegisterInfo.driverMethodInfo, DriverType::DDS, &MethodInfo::ddsMethodInfo);
    return UuidAndAddressMatch(index, record.uuid, dds.networkIP) && DomainMatches(index, dds.domainId);
}

bool MethodInfoManage::CheckSOMEIPMethodFilter(const MethodInfoWithPubSub& record,
                                               const QueryDataTypeIndex& index) const {
    const SomeipMethodInfo& someip =
        SideOr(record.methodRegisterInfo.driverMethodInfo, DriverType::SOMEIP, &MethodInfo::someipMethodInfo);
    return UuidAndAddressMatch(index, record.uuid, someip.networkIP);
}

// Returns a copy of the first entry that matches name, filter and online state, searching DDS
// before SOME/IP. If both maps hold a match, the DDS one wins. Liveness is not checked again here:
// isPubOnline counts as it was last stored, so a server that died since then can still be
// returned.
std::optional<MethodInfoWithPubSub> MethodInfoManage::GetMethodInfoWithPubSub(
    const QueryDataTypeIndex& index) {
    std::lock_guard<std::mutex> lock(methodMutex_);
    WrdnLog::Info() << "[GetMethodInfoWithPubSub][type=" << index.type << ", networkIP=" << index.networkIP
                    << ", domainId=" << index.domainId << ", uuid=" << index.uuid << "]";
    for (const auto& item : ddsMethodMap_) {
        const MethodAllInfo& entry = item.second;
        if (entry.methodRegisterInfo.methodName == index.type && CheckDDSMethodFilter(entry, index) &&
            entry.isPubOnline) {
            return Reported(entry);
        }
    }
    for (const auto& item : someipMethodMap_) {
        const MethodAllInfo& entry = item.second;
        if (entry.methodRegisterInfo.methodName == index.type && CheckSOMEIPMethodFilter(entry, index) &&
            entry.isPubOnline) {
            return Reported(entry);
        }
    }
    return std::nullopt;
}

// Expects node.handle to be filled in already, since it is passed on for the collection. The
// caller must not hold the node registry's mutex, because registration takes the two locks in the
// opposite order.
void MethodInfoManage::GetNodeInfo(const ara::core::String& nodeName, NodeInfoWithAppName& node,
                                   std::set<ara::core::String>& serviceInstances) {
    std::lock_guard<std::mutex> lock(methodMutex_);
    std::vector<NodeEntityInfo> entities;
    // One vector is given for both of the last two places, so a single list is ready for
    // ListNodeEntities once both maps have been walked.
    NodeEntities out{nodeName, node.handle, serviceInstances, entities, entities};
    auto collect = [&](const auto& map, DriverType type) {
        WrdnLog::Info() << "Node " << nodeName << " get NodeInfo-" << BindingWord(type)
                        << " from MethodInfoManage";
        // The member pointers tell the shared helper where this registry keeps its record, name
        // and client names, which saves a separate walk for methods.
        CollectNodeEntities(map, &MethodInfoWithPubSub::methodRegisterInfo, &MethodRegisterInfo::methodName,
                            &MethodAllInfo::subMethodNames, out, [&](const MethodAllInfo& entry) {
                                GetServiceInstanceInfo(serviceInstances, entry, type);
                            });
    };
    collect(ddsMethodMap_, DriverType::DDS);
    collect(someipMethodMap_, DriverType::SOMEIP);
    ListNodeEntities(entities, node.methodInfoList, node.methods, nodeName, " add method: ");
}

void MethodInfoManage::GetServiceInstanceInfo(std::set<ara::core::String>& serviceInstances,
                                              const MethodInfoWithPubSub& record, DriverType type) const {
    // The name is again passed as a callable, and it relies on stored records having one binding
    // each.
    AddServiceInstance(serviceInstances, record.methodRegisterInfo.driverMethodInfo, "methodMap_",
                       [&] { return GetInstanceShortName(record.methodRegisterInfo, type); });
}

void MethodInfoManage::ResetForTest() {
    ClearUnder(methodMutex_, ddsMethodMap_, someipMethodMap_, someIPInfoList_);
}

std::size_t MethodInfoManage::SizeForTest() {
    // Counts entries of the two maps only; someIPInfoList_ is cleared by ResetForTest but not
    // counted. A method registered with both bindings counts as two.
    return CountUnder(methodMutex_, ddsMethodMap_, someipMethodMap_);
}

}  // namespace wardend
}  // namespace tix
