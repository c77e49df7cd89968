#include "registry/service_info_manage.h"

#include <algorithm>

#include "registry/event_info_manage.h"
#include "registry/field_info_manage.h"
#include "registry/method_info_manage.h"
#include "registry/registry_apps.h"
#include "registry/registry_keys.h"
#include "registry/registry_log.h"

namespace tix {
namespace wardend {

namespace {
constexpr std::uint16_t kSomeipDomain = 1000;

using Id = decltype(ServiceRegisterInfo::serviceId);

// The service record of a DDS binding of an event, method or field.
template <typename DdsInfo>
ServiceRegisterInfo DdsRecord(const ara::core::String& serviceName, const ara::core::String& appName,
                              Id serviceId, Id instanceId, const DdsInfo& d) {
    ServiceRegisterInfo record;
    record.serviceName = serviceName;
    record.instanceShortName = d.instanceShortName;
    record.appName = appName;
    record.serviceId = serviceId;
    record.instanceId = instanceId;
    record.networkIP = d.networkIP;
    record.subnetMask = d.subnetMask;
    record.driverType = DriverType::DDS;
    record.domainId = d.domainId;
    record.iamResourceName = d.serviceGrant;
    record.transport = d.transportQos;
    record.isReliable = false;
    return record;
}

// The service record of a SOME/IP binding of an event, method or field.
template <typename SomeipInfo>
ServiceRegisterInfo SomeipRecord(const ara::core::String& serviceName, const ara::core::String& appName,
                                 Id serviceId, Id instanceId, const SomeipInfo& s) {
    ServiceRegisterInfo record;
    record.serviceName = serviceName;
    record.instanceShortName = s.instanceShortName;
    record.appName = appName;
    record.serviceId = serviceId;
    record.instanceId = instanceId;
    record.networkIP = s.networkIP;
    record.subnetMask = s.subnetMask;
    record.driverType = DriverType::SOMEIP;
    record.domainId = kSomeipDomain;
    record.iamResourceName = s.serviceGrant;
    record.isReliable = s.isReliable;
    return record;
}
}  // namespace

ServiceInfoManage& ServiceInfoManage::GetInstance() {
    static ServiceInfoManage instance;
    return instance;
}

ServiceInfoManage::ServiceInfoManage() : netProcess_(NetProcessType::GetInstance()) {}

std::vector<ServiceInfoWithPubSub> ServiceInfoManage::QueryServiceInfoCallback(
    const ara::core::String& serviceName) {
    std::lock_guard<std::mutex> lock(mutex_);
    serviceMap_.clear();
    if (serviceName == "ALL") {
        WrdnLog::Info() << "Wardend query serviceinfo --- ALL";
        return QueryAllServiceInfo();
    }
    WrdnLog::Info() << "Wardend query serviceinfo " << serviceName;
    return QueryOneServiceInfo(serviceName);
}

std::vector<ServiceInfoWithPubSub> ServiceInfoManage::QueryAllServiceInfo() {
    GetServiceInfo();
    std::vector<ServiceInfoWithPubSub> answer;
    answer.reserve(serviceMap_.size());
    for (const auto& item : serviceMap_) {
        WrdnLog::Verbose() << "Wardend pushing serviceinfo";
        answer.push_back(item.second);
    }
    WrdnLog::Info() << "Wardend query service info finished";
    return answer;
}

std::vector<ServiceInfoWithPubSub> ServiceInfoManage::QueryOneServiceInfo(
    const ara::core::String& serviceName) {
    GetServiceInfo();
    std::vector<ServiceInfoWithPubSub> answer;
    for (const auto& item : serviceMap_) {
        if (item.second.serviceRegisterInfo.serviceName != serviceName) {
            continue;
        }
        WrdnLog::Verbose() << "Wardend pushing serviceinfo";
        answer.push_back(item.second);
    }
    WrdnLog::Info() << "Wardend query one service info finished";
    return answer;
}

void ServiceInfoManage::GetServiceInfo() {
    WrdnLog::Info() << "[Wardend Start to get service info]";
    const auto events = EventInfoManage::GetInstance().QueryEventInfoCallback("ALL");
    WrdnLog::Info() << "Wardend register eventinfo";
    for (const auto& entry : events) {
        if (!entry.pub.empty() && entry.isPubOnline) {
            RegEvent(entry, entry.pub, true);
        }
        for (const auto& sub : entry.subs) {
            RegEvent(entry, sub, false);
            WrdnLog::Verbose() << "Wardend serviceinfo sub app" << sub;
        }
    }
    const auto methods = MethodInfoManage::GetInstance().QueryMethodInfoCallback("ALL");
    for (const auto& entry : methods) {
        if (!entry.pub.empty() && entry.isPubOnline) {
            RegMethod(entry, entry.pub, true);
        }
        for (const auto& sub : entry.subs) {
            RegMethod(entry, sub, false);
            WrdnLog::Verbose() << "Wardend serviceinfo sub app" << sub;
        }
    }
    const auto fields = FieldInfoManage::GetInstance().QueryFieldInfo();
    for (const auto& entry : fields) {
        if (!entry.pub.empty() && entry.isPubOnline) {
            RegField(entry, entry.pub, true);
        }
        for (const auto& sub : entry.subs) {
            RegField(entry, sub, false);
            WrdnLog::Verbose() << "Wardend serviceinfo sub app" << sub;
        }
    }
}

bool ServiceInfoManage::RegEvent(const EventInfoWithPubSub& info, const ara::core::String& appName,
                                 bool isPub) {
    const EventRegisterInfo& reg = info.eventRegisterInfo;
    ServiceRegisterInfo record;
    auto dds = reg.driverEventInfo.find(DriverType::DDS);
    auto someip = reg.driverEventInfo.find(DriverType::SOMEIP);
    if (dds != reg.driverEventInfo.end()) {
        const DDSEventInfo& d = dds->second.ddsEventInfo;
        record = DdsRecord(reg.serviceName, appName, d.serviceId, d.instanceId, d);
    } else if (someip != reg.driverEventInfo.end()) {
        const SomeipEventInfo& s = someip->second.someipEventInfo;
        record = SomeipRecord(reg.serviceName, appName, s.serviceId, s.instanceId, s);
    }
    return Merge(record, isPub);
}

bool ServiceInfoManage::RegMethod(const MethodInfoWithPubSub& info, const ara::core::String& appName,
                                  bool isPub) {
    const MethodRegisterInfo& reg = info.methodRegisterInfo;
    ServiceRegisterInfo record;
    auto dds = reg.driverMethodInfo.find(DriverType::DDS);
    auto someip = reg.driverMethodInfo.find(DriverType::SOMEIP);
    if (dds != reg.driverMethodInfo.end()) {
        const DDSMethodInfo& d = dds->second.ddsMethodInfo;
        record = DdsRecord(reg.serviceName, appName, reg.serviceId, reg.instanceId, d);
    } else if (someip != reg.driverMethodInfo.end()) {
        const SomeipMethodInfo& s = someip->second.someipMethodInfo;
        record = SomeipRecord(reg.serviceName, appName, reg.serviceId, reg.instanceId, s);
    }
    return Merge(record, isPub);
}

bool ServiceInfoManage::RegField(const FieldInfoWithPubSub& info, const ara::core::String& appName,
                                 bool isPub) {
    const FieldRegisterInfo& reg = info.fieldRegisterInfo;
    ServiceRegisterInfo record;
    auto dds = reg.driverFieldInfo.find(DriverType::DDS);
    auto someip = reg.driverFieldInfo.find(DriverType::SOMEIP);
    if (dds != reg.driverFieldInfo.end()) {
        const DDSFieldInfo& d = dds->second.ddsFieldInfo;
        record = DdsRecord(reg.serviceName, appName, d.serviceId, d.instanceId, d);
    } else if (someip != reg.driverFieldInfo.end()) {
        const SomeipFieldInfo& s = someip->second.someipFieldInfo;
        record = SomeipRecord(reg.serviceName, appName, s.serviceId, s.instanceId, s);
    }
    return Merge(record, isPub);
}

bool ServiceInfoManage::Merge(const ServiceRegisterInfo& record, bool isPub) {
    const bool merged = RegisterServiceInfoCallback(record, isPub, std::string());
    if (!merged) {
        WrdnLog::Warn() << "Wardend register event but update node list fail";
    }
    return merged;
}

bool ServiceInfoManage::RegisterServiceInfoCallback(const ServiceRegisterInfo& info, bool isPub,
                                                    const std::string& handle) {
    ServiceRegisterInfo copy = info;
    const std::string segment = netProcess_->TransToNetSegment(copy.networkIP, copy.subnetMask);
    WrdnLog::Info() << "[ServiceRegister] serviceID:" << copy.serviceId << ", instanceID:" << copy.instanceId
                    << ", NetSegment:" << segment << ", domainID:" << copy.domainId;
    if (copy.serviceName.empty() && copy.driverType == DriverType::DDS &&
        copy.serviceId == kDdsDefaultServiceId) {
        WrdnLog::Verbose() << "Wardend ignore DDS default serviceId info using roslike";
    }
    if (copy.serviceName.empty()) {
        copy.serviceName =
            copy.driverType != DriverType::DDS ? "/UnnamedSOMEIPService" : "/UnnamedDDSService";
    }
    TixWardendServiceIndex key;
    key.serviceId = copy.serviceId;
    key.instanceId = copy.instanceId;
    key.networkSegment = segment;
    key.domainId = copy.domainId;
    auto it = serviceMap_.find(key);
    if (it != serviceMap_.end()) {
        RegisterServiceExisted(it->second, copy, isPub, handle);
        return true;
    }
    return RegisterServiceUnexisted(key, copy, isPub, handle);
}

bool ServiceInfoManage::RegisterServiceExisted(ServiceAllInfo& entry, const ServiceRegisterInfo& info,
                                               bool isPub, const std::string& handle) {
    WrdnLog::Verbose() << "Wardend register service existed";
    const ara::core::String& app = info.appName;
    if (isPub) {
        if (entry.pub == app) {
            entry.isPubOnline = true;
            WrdnLog::Info() << "Wardend register pub_ app " << app
                            << " repeated, cover old serviceregisterinfo.";
        } else {
            entry.pub = app;
            entry.isPubOnline = true;
            WrdnLog::Info() << "Wardend pub_ app " << app << " update";
        }
        entry.serviceRegisterInfo = info;
        entry.serviceRegisterInfo.handle = handle;
        return true;
    }
    AddSub(entry.subs, app);
    return true;
}

bool ServiceInfoManage::RegisterServiceUnexisted(const TixWardendServiceIndex& key,
                                                 const ServiceRegisterInfo& info, bool isPub,
                                                 const std::string& handle) {
    WrdnLog::Verbose() << "Wardend register service unexisted";
    ServiceAllInfo entry;
    entry.serviceRegisterInfo = info;
    entry.serviceRegisterInfo.handle = handle;
    const ara::core::String& app = info.appName;
    if (isPub) {
        entry.pub = app;
        entry.isPubOnline = true;
        WrdnLog::Info() << "Wardend pub_ app " << app << " is registered, online";
    } else {
        entry.subs.push_back(app);
        entry.isPubOnline = false;
        WrdnLog::Info() << "Wardend sub app " << app << " is registered";
    }
    if (!serviceMap_.emplace(key, std::move(entry)).second) {
        WrdnLog::Warn() << "Wardend new service register failed";
        return false;
    }
    WrdnLog::Verbose() << "Wardend new service register succeeded";
    return true;
}

}  // namespace wardend
}  // namespace tix
