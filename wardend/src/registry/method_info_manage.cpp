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
const MethodInfoWithPubSub& Reported(const MethodAllInfo& entry) {
    return entry;
}
}  // namespace

MethodInfoManage& MethodInfoManage::GetInstance() {
    static MethodInfoManage instance;
    return instance;
}

MethodInfoManage::MethodInfoManage() : netProcess_(NetProcessType::GetInstance()) {}

TixWardendDDSMethodIndex MethodInfoManage::GetDDSBindIndex(const MethodRegisterInfo& info) const {
    const DDSMethodInfo& dds = info.driverMethodInfo.at(DriverType::DDS).ddsMethodInfo;
    TixWardendDDSMethodIndex key(info.serviceId, info.instanceId, dds.requestTopicName, dds.replyTopicName,
                                 dds.methodName);
    key.networkSegment = netProcess_->TransToNetSegment(dds.networkIP, dds.subnetMask);
    key.domainId = dds.domainId;
    return key;
}

TixWardendSOMEIPIndex MethodInfoManage::GetSOMEIPBindIndex(const MethodRegisterInfo& info) const {
    const SomeipMethodInfo& someip = info.driverMethodInfo.at(DriverType::SOMEIP).someipMethodInfo;
    return MakeSomeipKey(info.serviceId, info.instanceId,
                         netProcess_->TransToNetSegment(someip.networkIP, someip.subnetMask),
                         someip.methodId);
}

bool MethodInfoManage::RegisterMethodInfoCallback(const MethodRegisterInfo& info, bool isPub,
                                                  const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend register methodinfo";
    std::lock_guard<std::mutex> lock(methodMutex_);
    const std::map<DriverType, MethodInfo> drivers = info.driverMethodInfo;
    const bool hasDds = drivers.count(DriverType::DDS) != 0;
    const bool hasSomeip = drivers.count(DriverType::SOMEIP) != 0;
    WrdnLog::Info() << "Wardend register method DDS:" << (hasDds ? 1 : 0)
                    << " SOMEIP:" << (hasSomeip ? 1 : 0);
    if (!NodeInfoManage::GetInstance().RegisterNodePidInfoCallback(info.appName, info.nodePid, true,
                                                                   instanceHandle)) {
        WrdnLog::Info() << "Wardend register method but update node list fail";
    }
    bool ddsResult = false;
    bool someipResult = false;
    if (hasDds) {
        TixWardendDDSMethodIndex key = GetDDSBindIndex(info);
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
    if (hasSomeip) {
        TixWardendSOMEIPIndex key = GetSOMEIPBindIndex(info);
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
    if (hasSomeip) {
        return someipResult;
    }
    return hasDds && ddsResult;
}

MethodRegisterInfo MethodInfoManage::PrepareCopy(const MethodRegisterInfo& info, DriverType type) const {
    MethodRegisterInfo copy = info;
    if (type == DriverType::DDS) {
        DDSMethodInfo& dds = copy.driverMethodInfo.at(DriverType::DDS).ddsMethodInfo;
        if (dds.instanceShortName.empty() && info.serviceId != kDdsDefaultServiceId) {
            dds.instanceShortName = UnnamedName(kUnnamedDds, info.serviceId, info.instanceId);
        }
        copy.driverMethodInfo.erase(DriverType::SOMEIP);
    } else {
        SomeipMethodInfo& someip = copy.driverMethodInfo.at(DriverType::SOMEIP).someipMethodInfo;
        if (someip.instanceShortName.empty()) {
            someip.instanceShortName = UnnamedName(kUnnamedSomeip, info.serviceId, info.instanceId);
        }
        copy.driverMethodInfo.erase(DriverType::DDS);
    }
    return copy;
}

bool MethodInfoManage::RegisterExisted(MethodAllInfo& entry, const MethodRegisterInfo& info, bool isPub,
                                       DriverType type, const std::string& instanceHandle) {
    MethodRegisterInfo copy = PrepareCopy(info, type);
    const ara::core::String& app = copy.appName;
    if (isPub) {
        TakePub(entry, app, "methodregisterinfo");
        entry.methodRegisterInfo = std::move(copy);
        entry.methodRegisterInfo.instanceHandle = instanceHandle;
        return true;
    }
    AddSub(entry.subs, app);
    entry.subInstanceShortNames[app] = GetInstanceShortName(copy, type);
    entry.subMethodNames[app] = copy.methodName;
    entry.subPids[app] = copy.nodePid;
    entry.subInstanceHandles[app] = instanceHandle;
    return true;
}

MethodAllInfo MethodInfoManage::NewEntry(const MethodRegisterInfo& info, bool isPub, DriverType type,
                                         const std::string& instanceHandle) const {
    MethodRegisterInfo copy = PrepareCopy(info, type);
    MethodAllInfo entry;
    entry.methodRegisterInfo = copy;
    StartEntry(entry, entry.subMethodNames, copy.appName, copy.methodName, copy.nodePid, isPub,
               instanceHandle, [&] { return GetInstanceShortName(copy, type); });
    entry.methodRegisterInfo.instanceHandle = instanceHandle;
    return entry;
}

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
    return AddNewEntry(ddsMethodMap_, key, UuidInfoManage::GetInstance().RegisterDDSMethodUuidCallback(key),
                       info, isPub, type, instanceHandle);
}

bool MethodInfoManage::RegisterSOMEIPMethodUnexisted(const MethodRegisterInfo& info,
                                                     const TixWardendSOMEIPIndex& key, bool isPub,
                                                     DriverType type, const std::string& instanceHandle) {
    WrdnLog::Info() << "Wardend register method unexisted";
    return AddNewEntry(someipMethodMap_, key, UuidInfoManage::GetInstance().RegisterSOMEIPUuidCallback(key),
                       info, isPub, type, instanceHandle);
}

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

std::string MethodInfoManage::GetInstanceShortName(const MethodRegisterInfo& info, DriverType type) const {
    if (info.driverMethodInfo.empty()) {
        WrdnLog::Warn() << "Something is wrong. GetInstanceShortName methodMap_ is null!";
        return "/methodMap_/is/null";
    }
    const MethodInfo& first = info.driverMethodInfo.begin()->second;
    const std::string& name = type == DriverType::DDS ? first.ddsMethodInfo.instanceShortName
                                                      : first.someipMethodInfo.instanceShortName;
    const char* prefix = type == DriverType::DDS ? kUnnamedDds : kUnnamedSomeip;
    if (StartsWith(name, prefix)) {
        return name;
    }
    if (name.empty()) {
        return UnnamedName(prefix, info.serviceId, info.instanceId);
    }
    return name + (type == DriverType::DDS ? "[DDS]" : "[SOME/IP]");
}

void MethodInfoManage::UpdateSomeIPInfoList(const TixWardendSOMEIPIndex& key) {
    if (key.networkSegment.empty()) {
        someIPInfoList_.insert(key);
        return;
    }
    if (someIPInfoList_.empty()) {
        return;
    }
    TixWardendSOMEIPIndex segmentless = MakeSomeipKey(key.serviceId, key.instanceId, "", key.id);
    auto it = someIPInfoList_.find(segmentless);
    if (it == someIPInfoList_.end()) {
        return;
    }
    someipMethodMap_.erase(segmentless);
    someIPInfoList_.erase(it);
    WrdnLog::Verbose() << "[MethodInfoManage] update invalid MethodInfo";
}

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
    if (it->second.pub.empty() && it->second.subs.empty()) {
        map.erase(it);
        WrdnLog::Info() << "Wardend method sub apps are null and " << info.appName
                        << " is removed successfully";
    }
    return true;
}

bool MethodInfoManage::UnregisterPub(MethodAllInfo& entry, const ara::core::String& appName,
                                     const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend unregister method app is pub";
    if (entry.pub != appName) {
        WrdnLog::Warn() << "Wardend unregister method pub app is not found";
        return false;
    }
    if (entry.methodRegisterInfo.instanceHandle != instanceHandle) {
        LogHandleMismatch("method", appName, instanceHandle);
        return false;
    }
    entry.isPubOnline = false;
    WrdnLog::Info() << "Method type " << entry.methodRegisterInfo.methodName << " InstanceId "
                    << entry.methodRegisterInfo.instanceId << " the pub app " << appName << " is offline";
    return true;
}

bool MethodInfoManage::UnregisterSub(MethodAllInfo& entry, const ara::core::String& appName,
                                     const std::string& instanceHandle) {
    WrdnLog::Verbose() << "Wardend unregister method app is sub";
    return DropSub(entry, entry.subMethodNames, appName, instanceHandle, "method");
}

// Queries and liveness.

std::vector<MethodInfoWithPubSub> MethodInfoManage::QueryMethodInfoCallback(const ara::core::String& name) {
    std::lock_guard<std::mutex> lock(methodMutex_);
    if (name == "ALL") {
        WrdnLog::Info() << "Wardend query methodinfo --- ALL";
        return QueryAllMethodInfo();
    }
    WrdnLog::Info() << "Wardend query methodinfo " << name;
    return QueryOneMethodInfo(name);
}

std::vector<MethodInfoWithPubSub> MethodInfoManage::QueryAllMethodInfo() {
    std::vector<MethodInfoWithPubSub> answer;
    answer.reserve(ddsMethodMap_.size() + someipMethodMap_.size());
    for (auto& item : ddsMethodMap_) {
        if (CheckMethodInfoState(item.second, DriverType::DDS)) {
            answer.push_back(Reported(item.second));
            WrdnLog::Verbose() << "Wardend pushing DDS methodinfo";
        } else {
            WrdnLog::Info() << "Wardend DDS methodinfo is gone";
        }
    }
    for (auto& item : someipMethodMap_) {
        if (CheckMethodInfoState(item.second, DriverType::SOMEIP)) {
            answer.push_back(Reported(item.second));
            WrdnLog::Verbose() << "Wardend pushing SOMEIP methodinfo";
        } else {
            WrdnLog::Info() << "Wardend SOMEIP methodinfo is gone";
        }
    }
    return answer;
}

std::vector<MethodInfoWithPubSub> MethodInfoManage::QueryOneMethodInfo(const ara::core::String& name) {
    std::vector<MethodInfoWithPubSub> answer;
    for (auto& item : ddsMethodMap_) {
        if (item.second.methodRegisterInfo.methodName != name) {
            continue;
        }
        if (CheckMethodInfoState(item.second, DriverType::DDS)) {
            answer.push_back(Reported(item.second));
            WrdnLog::Info() << "DDS Method type is " << name << " InstanceID is "
                            << item.second.methodRegisterInfo.instanceId;
        } else {
            WrdnLog::Info() << "Wardend DDS methodinfo is gone";
        }
    }
    for (auto& item : someipMethodMap_) {
        if (item.second.methodRegisterInfo.methodName != name) {
            continue;
        }
        if (CheckMethodInfoState(item.second, DriverType::SOMEIP)) {
            answer.push_back(Reported(item.second));
            WrdnLog::Info() << "SOMEIP Method type is " << name << " InstanceID is "
                            << item.second.methodRegisterInfo.instanceId;
        } else {
            WrdnLog::Info() << "Wardend SOMEIP methodinfo is gone";
        }
    }
    return answer;
}

// Works on the entry itself: its stored record rebuilds to its own key.
bool MethodInfoManage::CheckMethodInfoState(MethodAllInfo& entry, DriverType type) {
    bool alive = false;
    if (!entry.pub.empty() && entry.isPubOnline) {
        if (NodeStateCheck::GetInstance()->IsAliveHandle(entry.methodRegisterInfo.instanceHandle)) {
            alive = true;
        } else {
            entry.isPubOnline = false;
            WrdnLog::Info() << (type == DriverType::DDS ? "DDS pub is offline" : "SOMEIP pub is offline");
        }
    }
    if (type == DriverType::DDS || type == DriverType::SOMEIP) {
        CheckSubInfoState(entry, type, alive);
    }
    if (!entry.pub.empty()) {
        WrdnLog::Info() << "[MethodInfoManage][Server ever existed][Server=" << entry.pub << "]";
        return true;
    }
    return alive;
}

void MethodInfoManage::CheckSubInfoState(MethodAllInfo& entry, DriverType type, bool& clientAlive) {
    auto liveness = NodeStateCheck::GetInstance();
    std::size_t pos = 0;
    while (pos < entry.subs.size()) {
        if (liveness->IsAliveHandle(HandleOf(entry.subInstanceHandles, entry.subs[pos]))) {
            clientAlive = true;
            ++pos;
            continue;
        }
        entry.subs.erase(entry.subs.begin() + static_cast<std::ptrdiff_t>(pos));
        WrdnLog::Info() << (type == DriverType::DDS ? "DDS sub is erased" : "SOMEIP sub is erased");
    }
}

bool MethodInfoManage::CheckDDSMethodFilter(const MethodInfoWithPubSub& record,
                                            const QueryDataTypeIndex& index) const {
    static const DDSMethodInfo empty;
    auto it = record.methodRegisterInfo.driverMethodInfo.find(DriverType::DDS);
    const DDSMethodInfo& dds =
        it == record.methodRegisterInfo.driverMethodInfo.end() ? empty : it->second.ddsMethodInfo;
    if (!index.uuid.empty() && index.uuid != record.uuid) {
        return false;
    }
    if (!index.networkIP.empty() && index.networkIP != dds.networkIP) {
        return false;
    }
    return index.domainId == 1000 || index.domainId == dds.domainId;
}

bool MethodInfoManage::CheckSOMEIPMethodFilter(const MethodInfoWithPubSub& record,
                                               const QueryDataTypeIndex& index) const {
    static const SomeipMethodInfo empty;
    auto it = record.methodRegisterInfo.driverMethodInfo.find(DriverType::SOMEIP);
    const SomeipMethodInfo& someip =
        it == record.methodRegisterInfo.driverMethodInfo.end() ? empty : it->second.someipMethodInfo;
    if (!index.uuid.empty() && index.uuid != record.uuid) {
        return false;
    }
    return index.networkIP.empty() || index.networkIP == someip.networkIP;
}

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

void MethodInfoManage::GetNodeInfo(const ara::core::String& nodeName, NodeInfoWithAppName& node,
                                   std::set<ara::core::String>& serviceInstances) {
    std::lock_guard<std::mutex> lock(methodMutex_);
    std::vector<NodeEntityInfo> entities;
    auto collect = [&](const auto& map, DriverType type, const char* binding) {
        WrdnLog::Info() << "Node " << nodeName << " get NodeInfo-" << binding << " from MethodInfoManage";
        for (const auto& item : map) {
            const MethodAllInfo& entry = item.second;
            if (entry.isPubOnline && entry.pub == nodeName &&
                entry.methodRegisterInfo.instanceHandle == node.handle) {
                NodeEntityInfo info;
                info.name = entry.methodRegisterInfo.methodName;
                info.uuid = entry.uuid;
                entities.push_back(info);
                GetServiceInstanceInfo(serviceInstances, entry, type);
            }
            for (const auto& client : entry.subs) {
                if (client != nodeName || HandleOf(entry.subInstanceHandles, nodeName) != node.handle) {
                    continue;
                }
                NodeEntityInfo info;
                info.name = ValueOr(entry.subMethodNames, nodeName);
                info.uuid = entry.uuid;
                entities.push_back(info);
                serviceInstances.insert(ValueOr(entry.subInstanceShortNames, nodeName));
            }
        }
    };
    collect(ddsMethodMap_, DriverType::DDS, "DDS");
    collect(someipMethodMap_, DriverType::SOMEIP, "SOMEIP");
    node.methodInfoList = entities;
    for (const auto& entity : entities) {
        node.methods.push_back(entity.name);
        WrdnLog::Info() << "Node " << nodeName << " add method: " << entity.name;
    }
}

void MethodInfoManage::GetServiceInstanceInfo(std::set<ara::core::String>& serviceInstances,
                                              const MethodInfoWithPubSub& record, DriverType type) const {
    if (record.methodRegisterInfo.driverMethodInfo.empty()) {
        WrdnLog::Warn() << "Something is wrong. GetServiceInstanceInfo methodMap_ is null!";
        return;
    }
    serviceInstances.insert(GetInstanceShortName(record.methodRegisterInfo, type));
}

void MethodInfoManage::ResetForTest() {
    std::lock_guard<std::mutex> lock(methodMutex_);
    ddsMethodMap_.clear();
    someipMethodMap_.clear();
    someIPInfoList_.clear();
}

std::size_t MethodInfoManage::SizeForTest() {
    std::lock_guard<std::mutex> lock(methodMutex_);
    return ddsMethodMap_.size() + someipMethodMap_.size();
}

}  // namespace wardend
}  // namespace tix
