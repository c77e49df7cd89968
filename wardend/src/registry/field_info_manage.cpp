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

const char* BindingWord(DriverType type) {
    return type == DriverType::DDS ? "DDS" : "SOMEIP";
}
}  // namespace

FieldInfoManage& FieldInfoManage::GetInstance() {
    static FieldInfoManage instance;
    return instance;
}

FieldInfoManage::FieldInfoManage() : netProcess_(NetProcessType::GetInstance()) {}

TixWardendDDSFieldIndex FieldInfoManage::GetDDSBindIndex(const FieldRegisterInfo& info) const {
    const DDSFieldInfo& dds = info.driverFieldInfo.at(DriverType::DDS).ddsFieldInfo;
    TixWardendDDSFieldIndex key;
    key.serviceId = dds.serviceId;
    key.instanceId = dds.instanceId;
    key.networkSegment = netProcess_->TransToNetSegment(dds.networkIP, dds.subnetMask);
    key.domainId = dds.domainId;
    key.fieldName = info.fieldName;
    key.notifyTopicName = dds.hasNotify ? dds.notifyInfo.topicName : ara::core::String();
    key.hasSetterOrGetter = dds.hasSetter || dds.hasGetter;
    return key;
}

FieldID FieldInfoManage::GetSOMEIPFieldID(const SomeipFieldInfo& info) const {
    FieldID id;
    id.notifyEventId = info.hasNotify ? static_cast<std::int32_t>(info.notifyInfo.eventId) : -1;
    id.setterMethodId = info.hasSetter ? static_cast<std::int32_t>(info.setterInfo.methodId) : -1;
    id.getterMethodId = info.hasGetter ? static_cast<std::int32_t>(info.getterInfo.methodId) : -1;
    return id;
}

TixWardendSOMEIPIndex FieldInfoManage::GetSOMEIPBindIndex(const FieldRegisterInfo& info) const {
    const SomeipFieldInfo& someip = info.driverFieldInfo.at(DriverType::SOMEIP).someipFieldInfo;
    TixWardendSOMEIPIndex key;
    key.serviceId = someip.serviceId;
    key.instanceId = someip.instanceId;
    key.networkSegment = netProcess_->TransToNetSegment(someip.networkIP, someip.subnetMask);
    key.id = 0;
    key.fieldId = GetSOMEIPFieldID(someip);
    return key;
}

template <typename Map, typename Key, typename Uuid>
bool FieldInfoManage::RegisterUnder(Map& map, const Key& key, const FieldRegisterInfo& copy, bool isPub,
                                    DriverType type, const std::string& instanceHandle,
                                    const char* existedText, Uuid uuid) {
    auto it = map.find(key);
    if (it != map.end()) {
        WrdnLog::Info() << existedText;
        RegisterExisted(it->second, copy, isPub, type, instanceHandle);
        return true;
    }
    WrdnLog::Info() << "Wardend register field unexisted";
    FieldAllInfo entry = NewEntry(copy, isPub, type, instanceHandle);
    entry.uuid = uuid();
    const bool added = map.try_emplace(key, std::move(entry)).second;
    if (added) {
        WrdnLog::Info() << "Wardend new field register succeeded";
    } else {
        WrdnLog::Warn() << "Wardend new field register failed";
    }
    return added;
}

bool FieldInfoManage::RegisterFieldInfoCallback(const FieldRegisterInfo& info, bool isPub,
                                                const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend register fieldinfo";
    std::lock_guard<std::mutex> lock(fieldMutex_);
    const BindingsPresent has = LogBindings(WrdnLog::Info(), "Wardend register field", info.driverFieldInfo);
    const bool hasDds = has.dds;
    const bool hasSomeip = has.someip;
    RegisterNodeOf(info.appName, info.nodePid, instanceHandle, "field");
    bool ddsResult = false;
    bool someipResult = false;
    if (hasDds) {
        FieldRegisterInfo copy = info;
        copy.driverFieldInfo.erase(DriverType::SOMEIP);
        TixWardendDDSFieldIndex key = GetDDSBindIndex(copy);
        ddsResult = RegisterUnder(ddsFieldMap_, key, copy, isPub, DriverType::DDS, instanceHandle,
                                  "Wardend register dds field existed", [&key] {
                                      return UuidInfoManage::GetInstance().RegisterDDSFieldUuidCallback(key);
                                  });
        WrdnLog::Info() << "Wardend DDS info "
                        << " serviceid=" << key.serviceId << ", instanceid=" << key.instanceId
                        << ", networkSegment=" << key.networkSegment << ", domainID=" << key.domainId
                        << ", fieldType=" << key.fieldName;
    }
    if (hasSomeip) {
        FieldRegisterInfo copy = info;
        copy.driverFieldInfo.erase(DriverType::DDS);
        SomeipFieldInfo& someip = copy.driverFieldInfo.at(DriverType::SOMEIP).someipFieldInfo;
        NameUnnamed(someip.instanceShortName, DriverType::SOMEIP, someip.serviceId, someip.instanceId);
        TixWardendSOMEIPIndex key = GetSOMEIPBindIndex(copy);
        someipResult = RegisterUnder(someipFieldMap_, key, copy, isPub, DriverType::SOMEIP, instanceHandle,
                                     "Wardend register someip field existed", [&key] {
                                         return UuidInfoManage::GetInstance().RegisterSOMEIPUuidCallback(key);
                                     });
        WrdnLog::Info() << "Wardend SOMEIP info "
                        << " serviceid=" << key.serviceId << ", instanceID=" << key.instanceId
                        << ", networkSegment=" << key.networkSegment << ", eventId_=" << key.id;
    }
    if (hasSomeip) {
        return someipResult;
    }
    return hasDds && ddsResult;
}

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
    const bool known = std::find(entry.subs.begin(), entry.subs.end(), app) != entry.subs.end();
    if (!known) {
        entry.subs.push_back(app);
    }
    entry.subInstanceShortNames[app] = GetInstanceShortName(info, type);
    entry.subFieldNames[app] = info.fieldName;
    entry.subPids[app] = info.nodePid;
    if (known) {
        WrdnLog::Info() << "Wardend register sub app " << app << " repeated, do nothing";
    } else {
        WrdnLog::Info() << "Wardend sub app " << app << " add new one";
    }
    entry.subInstanceHandles[app] = instanceHandle;
    return true;
}

FieldAllInfo FieldInfoManage::NewEntry(const FieldRegisterInfo& info, bool isPub, DriverType type,
                                       const std::string& instanceHandle) const {
    FieldAllInfo entry;
    entry.fieldRegisterInfo = info;
    StartEntry(entry, entry.subFieldNames, info.appName, info.fieldName, info.nodePid, isPub, instanceHandle,
               [&] { return GetInstanceShortName(info, type); });
    entry.fieldRegisterInfo.instanceHandle = instanceHandle;
    return entry;
}

std::string FieldInfoManage::GetInstanceShortName(const FieldRegisterInfo& info, DriverType type) const {
    if (type == DriverType::DDS) {
        return DdsPart(info).instanceShortName + "[DDS]";
    }
    return SomeipPart(info).instanceShortName + "[SOME/IP]";
}

bool FieldInfoManage::UnregisterFieldInfoCallback(const FieldRegisterInfo& info, bool isPub,
                                                  const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend unregister fieldinfo";
    std::lock_guard<std::mutex> lock(fieldMutex_);
    bool ddsResult = false;
    bool someipResult = false;
    if (info.driverFieldInfo.count(DriverType::DDS) != 0) {
        TixWardendDDSFieldIndex key = GetDDSBindIndex(info);
        auto it = ddsFieldMap_.find(key);
        if (it == ddsFieldMap_.end()) {
            WrdnLog::Warn() << "Wardend unregister field-DDS does not exist";
        } else {
            WrdnLog::Info() << "Wardend unregister field-DDS";
            ddsResult = isPub ? UnregisterPub(it->second, info.appName, it->first.instanceId, instanceHandle)
                              : UnregisterSub(it->second, info.appName, instanceHandle);
        }
    }
    if (info.driverFieldInfo.count(DriverType::SOMEIP) != 0) {
        TixWardendSOMEIPIndex key = GetSOMEIPBindIndex(info);
        auto it = someipFieldMap_.find(key);
        if (it == someipFieldMap_.end()) {
            WrdnLog::Info() << "Wardend unregister field-SOMEIP does not exist";
        } else {
            WrdnLog::Info() << "Wardend unregister field-SOMEIP";
            someipResult = isPub
                               ? UnregisterPub(it->second, info.appName, it->first.instanceId, instanceHandle)
                               : UnregisterSub(it->second, info.appName, instanceHandle);
        }
    }
    return ddsResult || someipResult;
}

bool FieldInfoManage::UnregisterPub(FieldAllInfo& entry, const ara::core::String& appName,
                                    std::uint16_t instanceId, const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend unregister field app is pub";
    if (!IsOwnPub(entry, entry.fieldRegisterInfo.instanceHandle, appName, instanceHandle, "field",
                  "Wardend unregister field pub app is not found")) {
        return false;
    }
    entry.isPubOnline = false;
    WrdnLog::Info() << "Field type " << entry.fieldRegisterInfo.fieldName << " InstanceId " << instanceId
                    << " the pub app " << appName << " is offline";
    return true;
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
    const bool all = name == "ALL";
    for (auto& item : ddsFieldMap_) {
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
    if (!CheckFieldInfoState(entry, type)) {
        WrdnLog::Warn() << (type == DriverType::DDS ? "DDS fieldInfo is gone" : "SOMEIP fieldInfo is gone");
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

bool FieldInfoManage::CheckFieldInfoState(FieldAllInfo& entry, DriverType type) {
    bool alive = false;
    if (type == DriverType::DDS || type == DriverType::SOMEIP) {
        CheckLiveness(entry, type, alive);
    }
    return ServerEverExisted(entry, "FieldInfoManage") || alive;
}

// The entry's stored record rebuilds to its own key, so the step works on
// the entry directly.
void FieldInfoManage::CheckLiveness(FieldAllInfo& entry, DriverType type, bool& alive) {
    const bool pubAlive = KeepPubLive(entry, entry.fieldRegisterInfo.instanceHandle, type);
    const bool subAlive = KeepSubsLive(entry, type);
    if (pubAlive || subAlive) {
        alive = true;
    }
}

std::vector<FieldInfoWithPubSub> FieldInfoManage::QueryFieldInfo() {
    WrdnLog::Info() << "Wardend query fieldinfo";
    std::lock_guard<std::mutex> lock(fieldMutex_);
    std::vector<FieldInfoWithPubSub> answer;
    answer.reserve(ddsFieldMap_.size() + someipFieldMap_.size());
    for (auto& item : ddsFieldMap_) {
        if (CheckFieldInfoState(item.second, DriverType::DDS)) {
            answer.push_back(Reported(item.second));
            WrdnLog::Verbose() << "DDS Field type is " << item.second.fieldRegisterInfo.fieldName
                               << " InstanceID is " << item.first.instanceId;
        } else {
            WrdnLog::Warn() << "DDS fieldInfo is gone";
        }
    }
    for (auto& item : someipFieldMap_) {
        if (CheckFieldInfoState(item.second, DriverType::SOMEIP)) {
            answer.push_back(Reported(item.second));
            WrdnLog::Verbose() << "SOMEIP Field type is " << item.second.fieldRegisterInfo.fieldName
                               << " InstanceID is " << item.first.instanceId;
        } else {
            WrdnLog::Warn() << "SOMEIP fieldInfo is gone";
        }
    }
    return answer;
}

void FieldInfoManage::GetNodeInfo(const ara::core::String& appName, NodeInfoWithAppName& node,
                                  std::set<ara::core::String>& serviceInstances) {
    std::lock_guard<std::mutex> lock(fieldMutex_);
    std::vector<NodeEntityInfo> entities;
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
    ListNodeEntities(entities, node.fieldInfoList, node.fields, appName, " add feild: ");
}

void FieldInfoManage::GetServiceInstanceInfo(std::set<ara::core::String>& serviceInstances,
                                             const FieldInfoWithPubSub& record, DriverType type) const {
    serviceInstances.insert(GetInstanceShortName(record.fieldRegisterInfo, type));
}

void FieldInfoManage::ResetForTest() {
    ClearUnder(fieldMutex_, ddsFieldMap_, someipFieldMap_);
}

std::size_t FieldInfoManage::SizeForTest() {
    return CountUnder(fieldMutex_, ddsFieldMap_, someipFieldMap_);
}

}  // namespace wardend
}  // namespace tix
