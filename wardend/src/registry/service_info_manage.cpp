/*
 * Answers service queries by deriving the services from the event, method and field registries.
 * Each query empties serviceMap_, asks the three registries for all their entries, turns every
 * online publisher and every subscriber into a service record, and merges the records by service
 * key; the answer is then copied out of the map. The map is therefore scratch space for one query.
 * The query holds mutex_ from the clearing to the copying, and the merging methods take no lock
 * themselves.
 */
#include "registry/service_info_manage.h"

#include <algorithm>
#include <map>
#include <utility>

#include "registry/event_info_manage.h"
#include "registry/field_info_manage.h"
#include "registry/method_info_manage.h"
#include "registry/registry_apps.h"
#include "registry/registry_keys.h"
#include "registry/registry_log.h"

namespace tix {
namespace wardend {

namespace {
// Becomes the domainId of each SOME/IP record and so part of its service key. SOME/IP records with
// equal ids and segment thus meet in one entry, while a DDS record of another domain keeps its
// own.
constexpr std::uint16_t kSomeipDomain = 1000;

using Id = decltype(ServiceRegisterInfo::serviceId);

// What the service record of every binding takes from its side.
template <typename Side>
ServiceRegisterInfo SideRecord(const ara::core::String& serviceName, const ara::core::String& appName,
                               Id serviceId, Id instanceId, const Side& side, DriverType type) {
    ServiceRegisterInfo record;
    record.serviceName = serviceName;
    record.instanceShortName = side.instanceShortName;
    record.appName = appName;
    record.serviceId = serviceId;
    record.instanceId = instanceId;
    record.networkIP = side.networkIP;
    record.subnetMask = side.subnetMask;
    record.driverType = type;
    record.iamResourceName = side.serviceGrant;
    return record;
}

// The service record of a DDS binding of an event, method or field.
template <typename DdsInfo>
ServiceRegisterInfo DdsRecord(const ara::core::String& serviceName, const ara::core::String& appName,
                              Id serviceId, Id instanceId, const DdsInfo& d) {
    ServiceRegisterInfo record = SideRecord(serviceName, appName, serviceId, instanceId, d, DriverType::DDS);
    record.domainId = d.domainId;
    record.transport = d.transportQos;
    record.isReliable = false;
    return record;
}

// The service record of a SOME/IP binding of an event, method or field.
template <typename SomeipInfo>
ServiceRegisterInfo SomeipRecord(const ara::core::String& serviceName, const ara::core::String& appName,
                                 Id serviceId, Id instanceId, const SomeipInfo& s) {
    ServiceRegisterInfo record =
        SideRecord(serviceName, appName, serviceId, instanceId, s, DriverType::SOMEIP);
    record.domainId = kSomeipDomain;
    record.isReliable = s.isReliable;
    return record;
}

// The service record of a registration: of its DDS side, else of its SOME/IP
// side, else empty. ids(side) gives the record's service and instance id.
template <typename Info, typename Dds, typename Someip, typename Ids>
ServiceRegisterInfo FirstSideRecord(const std::map<DriverType, Info>& bindings, Dds Info::*dds,
                                    Someip Info::*someip, const ara::core::String& serviceName,
                                    const ara::core::String& appName, Ids ids) {
    auto d = bindings.find(DriverType::DDS);
    if (d != bindings.end()) {
        const Dds& side = d->second.*dds;
        return DdsRecord(serviceName, appName, ids(side).first, ids(side).second, side);
    }
    auto s = bindings.find(DriverType::SOMEIP);
    if (s != bindings.end()) {
        const Someip& side = s->second.*someip;
        return SomeipRecord(serviceName, appName, ids(side).first, ids(side).second, side);
    }
    return ServiceRegisterInfo();
}

// reg(entry, app, isPub) for the online publisher and every subscriber of
// every entry.
template <typename Entries, typename Reg>
void RegEveryApp(const Entries& entries, Reg reg) {
    for (const auto& entry : entries) {
        // An offline publisher is passed over but its subscribers are still reported, so a service
        // can be listed with subscribers and an empty pub. An app that both publishes and
        // subscribes is reported twice, once in each role.
        if (!entry.pub.empty() && entry.isPubOnline) {
            reg(entry, entry.pub, true);
        }
        for (const auto& sub : entry.subs) {
            reg(entry, sub, false);
            WrdnLog::Verbose() << "Wardend serviceinfo sub app" << sub;
        }
    }
}

// The ids of a side that carries its own.
struct OwnIds {
    template <typename Side>
    std::pair<Id, Id> operator()(const Side& side) const {
        return {side.serviceId, side.instanceId};
    }
};
}  // namespace

ServiceInfoManage& ServiceInfoManage::GetInstance() {
    static ServiceInfoManage instance;
    return instance;
}

ServiceInfoManage::ServiceInfoManage() : netProcess_(NetProcessType::GetInstance()) {}

std::vector<ServiceInfoWithPubSub> ServiceInfoManage::QueryServiceInfoCallback(
    const ara::core::String& serviceName) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Merging only adds apps or replaces the publisher and never removes anything, so without this
    // an app that has left the registries would stay in later answers.
    serviceMap_.clear();
    return QueryAllOrOne(
        serviceName, "serviceinfo", [this] { return QueryAllServiceInfo(); },
        [this](const ara::core::String& one) { return QueryOneServiceInfo(one); });
}

std::vector<ServiceInfoWithPubSub> ServiceInfoManage::QueryAllServiceInfo() {
    // This has to run before the reserve and the loop, since the map is empty until the registries
    // have been read.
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
        // The name is not part of the map key, so the whole map is built and searched even for one
        // service. Several entries can match, such as two instances of one service. The names
        // compared are the filled-in ones: asking for "/UnnamedDDSService" finds the DDS services
        // registered without a name, and an empty name finds nothing.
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
    // The order events, methods, fields decides which publisher is shown when several share a key:
    // if A publishes an event and B a field of the same service instance, the entry ends with B as
    // pub and B's record. mutex_ is held while the registries are asked, so nothing they run may
    // query services in turn; a std::mutex cannot be locked twice by one thread.
    const auto events = EventInfoManage::GetInstance().QueryEventInfoCallback("ALL");
    WrdnLog::Info() << "Wardend register eventinfo";
    RegEveryApp(events,
                [this](const auto& entry, const auto& app, bool isPub) { RegEvent(entry, app, isPub); });
    const auto methods = MethodInfoManage::GetInstance().QueryMethodInfoCallback("ALL");
    RegEveryApp(methods,
                [this](const auto& entry, const auto& app, bool isPub) { RegMethod(entry, app, isPub); });
    const auto fields = FieldInfoManage::GetInstance().QueryFieldInfo();
    RegEveryApp(fields,
                [this](const auto& entry, const auto& app, bool isPub) { RegField(entry, app, isPub); });
}

bool ServiceInfoManage::RegEvent(const EventInfoWithPubSub& info, const ara::core::String& appName,
                                 bool isPub) {
    const EventRegisterInfo& reg = info.eventRegisterInfo;
    return Merge(FirstSideRecord(reg.driverEventInfo, &EventInfo::ddsEventInfo, &EventInfo::someipEventInfo,
                                 reg.serviceName, appName, OwnIds()),
                 isPub);
}

// A method's ids are the registration's.
bool ServiceInfoManage::RegMethod(const MethodInfoWithPubSub& info, const ara::core::String& appName,
                                  bool isPub) {
    const MethodRegisterInfo& reg = info.methodRegisterInfo;
    // The side passed in is ignored, so a DDS and a SOME/IP method record get their ids from the
    // same place.
    const auto ids = [&reg](const auto&) { return std::pair<Id, Id>(reg.serviceId, reg.instanceId); };
    return Merge(FirstSideRecord(reg.driverMethodInfo, &MethodInfo::ddsMethodInfo,
                                 &MethodInfo::someipMethodInfo, reg.serviceName, appName, ids),
                 isPub);
}

bool ServiceInfoManage::RegField(const FieldInfoWithPubSub& info, const ara::core::String& appName,
                                 bool isPub) {
    const FieldRegisterInfo& reg = info.fieldRegisterInfo;
    return Merge(FirstSideRecord(reg.driverFieldInfo, &FieldInfo::ddsFieldInfo, &FieldInfo::someipFieldInfo,
                                 reg.serviceName, appName, OwnIds()),
                 isPub);
}

bool ServiceInfoManage::Merge(const ServiceRegisterInfo& record, bool isPub) {
    // The handle is left empty because these entries last only until the next query. The result is
    // false only when a new entry could not be inserted; RegEveryApp ignores it, so one failed
    // record does not stop the rest.
    const bool merged = RegisterServiceInfoCallback(record, isPub, std::string());
    if (!merged) {
        WrdnLog::Warn() << "Wardend register event but update node list fail";
    }
    return merged;
}

bool ServiceInfoManage::RegisterServiceInfoCallback(const ServiceRegisterInfo& info, bool isPub,
                                                    const std::string& handle) {
    // The copy is needed because an empty service name is filled in below, while the caller's
    // record stays as it was.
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
    // Neither app, service name nor entity kind is in the key, which is what joins the parts of
    // one service. Say app A publishes an event and app B uses a field, both with service 5,
    // instance 1, the same segment and domain 1000: A's record creates the entry with pub A, and
    // B's finds it and adds B to subs.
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
        // The latest publisher's record replaces the stored one as a whole, including one left by
        // a subscriber that created the entry. The handle is set after the assignment, which would
        // otherwise overwrite it.
        entry.serviceRegisterInfo = info;
        entry.serviceRegisterInfo.handle = handle;
        return true;
    }
    // A subscriber adds only its name. The stored record stays that of the publisher, or of the
    // subscriber that came first.
    AddSub(entry.subs, app);
    return true;
}

bool ServiceInfoManage::RegisterServiceUnexisted(const TixWardendServiceIndex& key,
                                                 const ServiceRegisterInfo& info, bool isPub,
                                                 const std::string& handle) {
    WrdnLog::Verbose() << "Wardend register service unexisted";
    ServiceAllInfo entry;
    // Whoever comes first supplies the record. If that is a subscriber, its app name and address
    // are shown for the service until a publisher is merged into the same key.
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
    // emplace leaves an existing entry untouched and returns false. The caller has just looked the
    // key up without finding it, so this inserts as long as the map is not changed in between.
    // entry is moved from here and must not be read afterwards.
    if (!serviceMap_.emplace(key, std::move(entry)).second) {
        WrdnLog::Warn() << "Wardend new service register failed";
        return false;
    }
    WrdnLog::Verbose() << "Wardend new service register succeeded";
    return true;
}

}  // namespace wardend
}  // namespace tix
