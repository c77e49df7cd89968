/*
 * Tells wardend which fields of a service go online or offline. A field has up to three parts
 * (notifier, getter, setter), described per binding; they are flattened into one FieldRegisterInfo
 * with a DDS and a SOME/IP side, which goes to detail::SendRegistration. Within a binding the
 * parts are read in the order notifier, getter, setter, and values they share, such as network,
 * ids and data type, are overwritten each time, so the last part present decides them.
 * ParseToGetFieldInfo stands apart: it sends nothing and derives a service id, instance id and
 * network segment.
 */
#include "tix/tixcm/tixwardend/tix_wardend_field_client.h"

#include <unistd.h>

#include "reply.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"
#include "tix/tixcm/utils/valid_uint16.h"
#include "tix/wardend/config/tix_wardend_config.h"
#include "tix/wardend/config/tix_wardend_serialize_helper.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

using tix::cm::type::DriverType;
using tix::cm::type::ServiceRole;
namespace w = tix::wardend;
namespace dds = tix::cm::driver::dds;
namespace someip = tix::cm::driver::someip;

namespace {

w::E2EConfigInfo ConvertE2E(const tix::cm::type::EntityInfo& info) {
    w::config::TixWardendConfig config;
    return config.ChangeE2EInfoToTransportStruct(info.GetE2EConfig().get());
}

// A missing configuration counts as CM, and so does one whose type flag is set. Only a
// configuration with the flag unset gives ROS.
w::SerializationType SerializationTypeOf(const std::shared_ptr<tix::common::SerializeConfig>& c) {
    return (c == nullptr || c->GetTypeFlag()) ? w::SerializationType::CM : w::SerializationType::ROS;
}

// Of several networks only the first is used. An entity without networks gives an empty string,
// which GetDDSEntityInfo takes as the sign to skip the subnet lookup.
std::string FirstNetwork(const tix::cm::type::EntityInfo& info) {
    return info.GetNetwork().empty() ? std::string() : info.GetNetwork().begin()->first;
}

// The part's own configuration; a getter or setter without one uses its request's.
std::shared_ptr<tix::common::SerializeConfig> ConfigOf(const tix::cm::type::EntityInfo& part) {
    // A notifier without a configuration falls through both checks and gives null, which
    // SerializationTypeOf turns into CM.
    if (part.GetSerializeConfig()) {
        return part.GetSerializeConfig();
    }
    if (auto m = dynamic_cast<const tix::cm::type::MethodInfo*>(&part)) {
        return m->GetRequestSerializeConfig();
    }
    return nullptr;
}

// Both the flag and the cast must hold. A part the field says it lacks, a null part and a part of
// another binding all come back as null, so the callers need just one check before they use it.
template <typename T>
std::shared_ptr<T> PartOf(bool flag, const std::shared_ptr<tix::cm::type::EventInfo>& e) {
    return flag ? std::dynamic_pointer_cast<T>(e) : nullptr;
}
template <typename T>
std::shared_ptr<T> PartOf(bool flag, const std::shared_ptr<tix::cm::type::MethodInfo>& m) {
    return flag ? std::dynamic_pointer_cast<T>(m) : nullptr;
}

// The field's names, where it has none yet, and the instance and ids of one
// side, from the first part of the field.
template <typename Side>
void NameSide(const tix::cm::type::EntityInfo& part, w::FieldRegisterInfo& record, Side& side,
              std::string instanceShortName) {
    // The names belong to the whole record, so the first part that supplies one fixes them for
    // both bindings. Prefix "a/b" with short name "c" gives fieldName "a/b/c" and serviceName
    // "a/b"; without a prefix the field is "c" and the service name stays empty.
    if (record.fieldName.empty()) {
        record.fieldName = part.GetNamePrefix().empty() ? part.GetShortName()
                                                        : part.GetNamePrefix() + "/" + part.GetShortName();
        record.serviceName = part.GetNamePrefix();
    }
    // Unlike the names, these are written on every call, so a later part of the same side replaces
    // what an earlier one set.
    side.instanceShortName = std::move(instanceShortName);
    side.serviceId = part.GetServiceId();
    // An instance id that is not a 16-bit number does not stop the registration: it goes into the
    // record as 0.
    side.instanceId = utils::ValidUint16(part.GetInstanceId()).second.value_or(0U);
}

// What the registration of a field's side of one binding logs.
template <typename Side>
void LogFieldSide(ara::vandu::common::log::Log& logger, const tix::tixtools::utils::NetProcess& net,
                  const std::string& fieldName, const Side& side, const char* binding) {
    // The DDS and SOME/IP sides are separate types, so this template relies on both using the same
    // names for the members read here.
    logger.Verbose() << "Change field info with fieldType : " << fieldName
                     << " instanceId :" << side.instanceId
                     << " instanceshortname : " << side.instanceShortName << " with " << binding
                     << ", is hasNotify " << static_cast<int>(side.hasNotify) << ", hasGet "
                     << static_cast<int>(side.hasGetter) << ", hasSet " << static_cast<int>(side.hasSetter)
                     << ", netSegment " << net.TransToNetSegment(side.networkIP, side.subnetMask);
}

w::DDSSetGetInfo DDSSetGet(const dds::DDSMethodInfo& m) {
    w::DDSSetGetInfo out;
    out.requestTopicName = m.GetRequestTopicName();
    out.replyTopicName = m.GetReplyTopicName();
    out.requestFragSize = m.GetRequestFragSize();
    out.replyFragSize = m.GetReplyFragSize();
    out.requestListSize = m.GetRequestListSize();
    out.replyListSize = m.GetReplyListSize();
    out.requestPoolSize = m.GetRequestPoolSize();
    out.replyPoolSize = m.GetReplyPoolSize();
    out.iamResource = m.GetGrantStr();
    // The client takes the entry at 0 and the server the entry at 2, so this depends on the order
    // in which the method description lists its endpoint values.
    out.clientSideValue = m.GetEndpointQosValues()[0];
    out.serverSideValue = m.GetEndpointQosValues()[2];
    out.e2eConfig = ConvertE2E(m);
    return out;
}

w::SomeipSetGetInfo SomeipSetGet(const someip::SomeipMethodInfo& m) {
    w::SomeipSetGetInfo out;
    out.methodId = m.GetMethodId();
    out.iamResource = m.GetGrantStr();
    out.isReliable = m.GetReliable();
    out.e2eConfig = ConvertE2E(m);
    return out;
}

}  // namespace

// The pid is read once, at construction, and then goes into each record this client builds.
TixWardendFieldClient::TixWardendFieldClient()
    : pid_(static_cast<std::int32_t>(getpid())),
      logger_(tix::cm::utils::LogInitializer::GetInstance()->GetLog()),
      netProcess_(tix::tixtools::utils::NetProcess::GetInstance()) {}

void TixWardendFieldClient::RegisterField(const FieldInfoMap& fields, bool isPub,
                                          const std::shared_ptr<std::mutex>& statusMutex,
                                          const std::shared_ptr<RegisterStatus>& status) {
    SendFieldInfoToWardend(fields, isPub, statusMutex, status, true);
}

void TixWardendFieldClient::UnregisterField(const FieldInfoMap& fields, bool isPub,
                                            const std::shared_ptr<std::mutex>& statusMutex,
                                            const std::shared_ptr<RegisterStatus>& status) {
    SendFieldInfoToWardend(fields, isPub, statusMutex, status, false);
}

// Going offline sends the same full description as going online; only isOnline in the record tells
// the two apart.
void TixWardendFieldClient::SendFieldInfoToWardend(const FieldInfoMap& fields, bool isPub,
                                                   const std::shared_ptr<std::mutex>& statusMutex,
                                                   const std::shared_ptr<RegisterStatus>& status,
                                                   bool isOnline) {
    auto record = ChangeToFieldRegisterInfo(fields, isPub, isOnline);
    RegisterFieldInfo(*record, isPub, statusMutex, status);
}

// One record serves all bindings of the field. Each binding fills its own side, but dataType and
// the serialization type exist once per record, so when both bindings are present the one visited
// later in the map sets them. Null fields and other driver types add nothing.
std::shared_ptr<w::FieldRegisterInfo> TixWardendFieldClient::ChangeToFieldRegisterInfo(
    const FieldInfoMap& fields, bool isPub, bool isOnline) const {
    auto record = std::make_shared<w::FieldRegisterInfo>();
    record->appName = appName_;
    record->isOnline = isOnline;
    record->nodePid = pid_;
    for (const auto& entry : fields) {
        if (!entry.second) {
            continue;
        }
        if (entry.first == DriverType::SOMEIP) {
            SomeipRegisterFieldInfo(entry, *record, isPub);
        } else if (entry.first == DriverType::DDS) {
            DDSRegisterFieldInfo(entry, *record, isPub);
        }
    }
    return record;
}

void TixWardendFieldClient::DDSRegisterFieldInfo(const FieldInfoMap::value_type& entry,
                                                 w::FieldRegisterInfo& record, bool isPub) const {
    // The side has to be filled before it is logged, because the log line reads the names and the
    // three flags back from the record.
    GetDDSFieldInfo(*entry.second, record, isPub);
    LogFieldSide(*logger_, *netProcess_, record.fieldName,
                 record.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo, "DDS");
}

void TixWardendFieldClient::SomeipRegisterFieldInfo(const FieldInfoMap::value_type& entry,
                                                    w::FieldRegisterInfo& record, bool isPub) const {
    GetSOMEIPFieldInfo(*entry.second, record, isPub);
    LogFieldSide(*logger_, *netProcess_, record.fieldName,
                 record.driverFieldInfo[w::DriverType::SOMEIP].someipFieldInfo, "Someip");
}

// Fills what a DDS side holds once for all parts. GetDDSFieldInfo calls it for each part it finds,
// so the values of the last call remain.
void TixWardendFieldClient::GetDDSEntityInfo(const tix::cm::type::EntityInfo& part,
                                             w::FieldRegisterInfo& record, ServiceRole role) const {
    auto& d = record.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo;
    NameSide(part, record, d, GetInstanceByRole(role, part.GetInstanceShortName()));
    std::int16_t domain = 0;
    // The domain id is not reachable through EntityInfo, only through the DDS event and method
    // types, hence the two casts. A part that is neither leaves the domain at 0.
    if (auto e = dynamic_cast<const dds::DDSEventInfo*>(&part)) {
        domain = e->GetDomainId();
    } else if (auto m = dynamic_cast<const dds::DDSMethodInfo*>(&part)) {
        domain = m->GetDomainId();
    }
    // The signed id is stored in an unsigned member: 5 stays 5, while -1 would become 65535.
    d.domainId = static_cast<std::uint16_t>(domain);
    d.networkIP = FirstNetwork(part);
    d.vlan = part.GetVlan();
    d.subnetMask = d.networkIP.empty() ? std::string() : netProcess_->GetSubnetMaskByIp(d.networkIP);
    d.serviceGrant = part.GetServiceGrantStr();
}

// Each part found sets its own info block and its has flag. A part that is absent or belongs to
// another binding leaves both as they were, so the flags tell the receiver which blocks to read.
void TixWardendFieldClient::GetDDSFieldInfo(const tix::cm::type::FieldInfo& field,
                                            w::FieldRegisterInfo& record, bool isPub) const {
    const ServiceRole role = isPub ? ServiceRole::PROVIDER : ServiceRole::USER;
    auto& d = record.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo;
    std::set<dds::TransportQos> transports;
    if (auto n = PartOf<dds::DDSEventInfo>(field.HasNotifier(), field.GetNotifier())) {
        GetDDSEntityInfo(*n, record, role);
        d.notifyInfo.topicName = n->GetTopicName();
        d.notifyInfo.fragSize = n->GetFragSize();
        d.notifyInfo.listSize = n->GetListSize();
        d.notifyInfo.poolSize = n->GetPoolSize();
        d.notifyInfo.iamResource = n->GetGrantStr();
        d.notifyInfo.historyDepth = n->GetHistoryDepth();
        d.notifyInfo.qosProfile = n->GetQosProfile();
        d.notifyInfo.e2eConfig = ConvertE2E(*n);
        record.dataType = n->GetDataTypeName();
        {
            // An event guards its transport set with GetTransportMutex, whereas a method guards
            // its own with GetMutex, as in the lambda below. The set is copied so that the lock
            // ends with this block.
            std::lock_guard<std::mutex> lock(n->GetTransportMutex());
            transports = n->GetTransportQos();
        }
        d.hasNotify = true;
        record.serializeConfig.serializationType = SerializationTypeOf(ConfigOf(*n));
    }
    // Getter and setter are treated alike; info and has refer to members of the DDS side, so the
    // caller chooses which of the two is filled.
    auto method = [&](const std::shared_ptr<dds::DDSMethodInfo>& m, w::DDSSetGetInfo& info, bool& has) {
        GetDDSEntityInfo(*m, record, role);
        info = DDSSetGet(*m);
        {
            // The runtime may change the set meanwhile: copy it under the lock.
            std::lock_guard<std::mutex> lock(m->GetMutex());
            transports = m->GetTransportQos();
        }
        has = true;
        record.dataType = m->GetDataTypeName();
        record.serializeConfig.serializationType = SerializationTypeOf(ConfigOf(*m));
    };
    if (auto g = PartOf<dds::DDSMethodInfo>(field.HasGetter(), field.GetGetter())) {
        method(g, d.getterInfo, d.hasGetter);
    }
    if (auto s = PartOf<dds::DDSMethodInfo>(field.HasSetter(), field.GetSetter())) {
        method(s, d.setterInfo, d.hasSetter);
    }
    // The set is replaced by each part and not merged, so with all three parts present the
    // setter's transports are sent. Without any DDS part the set is empty.
    d.transportQos = GetDDSTransportQos(transports);
}

// The address, reliability and versions come in as arguments because events and methods offer them
// through their own types and not through EntityInfo. The caller has also read the address under
// the part's lock already, so no lock is taken here.
void TixWardendFieldClient::GetSOMEIPEntityInfo(const tix::cm::type::EntityInfo& part,
                                                const std::string& address, bool reliable, std::uint8_t major,
                                                std::uint32_t minor, w::FieldRegisterInfo& record,
                                                ServiceRole role) const {
    auto& s = record.driverFieldInfo[w::DriverType::SOMEIP].someipFieldInfo;
    NameSide(part, record, s, GetInstanceByRole(role, part.GetInstanceShortName()));
    s.vlan = part.GetVlan();
    // networkIP is the part's current address, while someipNetwork is its first configured
    // network. The DDS side differs: there networkIP itself is the configured network.
    s.networkIP = address;
    s.subnetMask = address.empty() ? std::string() : netProcess_->GetSubnetMaskByIp(address);
    s.someipNetwork = FirstNetwork(part);
    s.isReliable = reliable;
    s.minorVersion = minor;
    s.majorVersion = major;
    s.serviceGrant = part.GetServiceGrantStr();
}

void TixWardendFieldClient::GetSOMEIPFieldInfo(const tix::cm::type::FieldInfo& field,
                                               w::FieldRegisterInfo& record, bool isPub) const {
    const ServiceRole role = isPub ? ServiceRole::PROVIDER : ServiceRole::USER;
    auto& s = record.driverFieldInfo[w::DriverType::SOMEIP].someipFieldInfo;
    if (auto n = PartOf<someip::SomeipEventInfo>(field.HasNotifier(), field.GetNotifier())) {
        std::string address;
        {
            // The address is read under the event's mutex, and the block ends before
            // GetSOMEIPEntityInfo runs, so the subnet lookup happens without the lock.
            std::lock_guard<std::mutex> lock(n->GetMutex());
            address = n->GetAddress();
        }
        GetSOMEIPEntityInfo(*n, address, n->GetReliable(), n->GetMajorVersion(), n->GetMinorVersion(), record,
                            role);
        s.notifyInfo.eventId = n->GetEventId();
        s.notifyInfo.eventGroupIds = SetToVector(n->GetEventGroups());
        s.notifyInfo.iamResource = n->GetGrantStr();
        s.notifyInfo.serverIamResource = n->GetSecondGrantStr();
        // Each part keeps its own reliability here as well, because the side's isReliable is
        // overwritten by the next part.
        s.notifyInfo.isReliable = n->GetReliable();
        s.notifyInfo.e2eConfig = ConvertE2E(*n);
        s.hasNotify = true;
        record.dataType = n->GetDataTypeName();
        record.serializeConfig.serializationType = SerializationTypeOf(ConfigOf(*n));
        s.serializeData =
            w::config::TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(ConfigOf(*n), false);
    }
    // Does for a getter or setter what the block above does for the notifier. The serialized
    // configuration is stored once per side, so a setter's replaces a getter's; ConfigOf falls
    // back to the request's configuration here.
    auto method = [&](const std::shared_ptr<someip::SomeipMethodInfo>& m, w::SomeipSetGetInfo& info,
                      bool& has) {
        std::string address;
        {
            std::lock_guard<std::mutex> lock(m->GetMutex());
            address = m->GetAddress();
        }
        GetSOMEIPEntityInfo(*m, address, m->GetReliable(), m->GetMajorVersion(), m->GetMinorVersion(), record,
                            role);
        has = true;
        info = SomeipSetGet(*m);
        record.dataType = m->GetDataTypeName();
        record.serializeConfig.serializationType = SerializationTypeOf(ConfigOf(*m));
        s.serializeData =
            w::config::TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(ConfigOf(*m), false);
    };
    if (auto g = PartOf<someip::SomeipMethodInfo>(field.HasGetter(), field.GetGetter())) {
        method(g, s.getterInfo, s.hasGetter);
    }
    if (auto st = PartOf<someip::SomeipMethodInfo>(field.HasSetter(), field.GetSetter())) {
        method(st, s.setterInfo, s.hasSetter);
    }
}

std::vector<w::TransportQos> TixWardendFieldClient::GetDDSTransportQos(
    const std::set<dds::TransportQos>& transports) const {
    return detail::WardendTransports(transports);
}

std::vector<std::uint16_t> TixWardendFieldClient::SetToVector(const std::set<std::uint16_t>& ids) const {
    // A std::set iterates in ascending order without duplicates, so the vector is sorted and
    // unique: groups 3 and 1 give {1, 3} and the log text "1 3 ".
    std::vector<std::uint16_t> out(ids.begin(), ids.end());
    std::string text;
    for (std::uint16_t id : out) {
        text += std::to_string(id) + " ";
    }
    logger_->Verbose() << "Register someip group id is " << text;
    return out;
}

std::string TixWardendFieldClient::GetInstanceByRole(ServiceRole role,
                                                     const std::map<ServiceRole, std::string>& names) const {
    // A role without a name gives an empty string. Using find and not operator[] also leaves the
    // caller's const map untouched.
    auto it = names.find(role);
    return it != names.end() ? it->second : std::string();
}

// Looks at the first map entry only and takes the first usable part in the order notifier, getter,
// setter. Without an entry or a part the result is service 0, instance "0" and an empty segment.
// The instance id is returned as text and is not checked for its range, unlike in NameSide.
std::tuple<std::uint16_t, std::string, std::string> TixWardendFieldClient::ParseToGetFieldInfo(
    const FieldInfoMap& fields) const {
    if (fields.empty() || !fields.begin()->second) {
        return {0U, "0", ""};
    }
    const DriverType driver = fields.begin()->first;
    const tix::cm::type::FieldInfo& field = *fields.begin()->second;
    std::shared_ptr<tix::cm::type::EntityInfo> part;
    if (field.HasNotifier() && field.GetNotifier()) {
        part = field.GetNotifier();
    } else if (field.HasGetter() && field.GetGetter()) {
        part = field.GetGetter();
    } else if (field.HasSetter() && field.GetSetter()) {
        part = field.GetSetter();
    }
    if (!part) {
        return {0U, "0", ""};
    }
    std::string address;
    bool known = true;
    {
        // The part's mutex covers only the reading of the address; the subnet and segment lookups
        // below run after it is released.
        std::lock_guard<std::mutex> lock(part->GetMutex());
        if (driver == DriverType::SOMEIP) {
            if (auto e = std::dynamic_pointer_cast<someip::SomeipEventInfo>(part)) {
                address = e->GetAddress();
            } else if (auto m = std::dynamic_pointer_cast<someip::SomeipMethodInfo>(part)) {
                address = m->GetAddress();
            }
        } else if (driver == DriverType::DDS) {
            address = FirstNetwork(*part);
        } else {
            // For a driver that is neither SOME/IP nor DDS there is no address to look up, so the
            // segment stays empty while the service and instance ids are still returned.
            known = false;
        }
    }
    std::string segment;
    if (known) {
        segment = netProcess_->TransToNetSegment(address, netProcess_->GetSubnetMaskByIp(address));
    }
    return {part->GetServiceId(), part->GetInstanceId(), segment};
}

void TixWardendFieldClient::RegisterFieldInfo(const w::FieldRegisterInfo& record, bool isPub,
                                              const std::shared_ptr<std::mutex>& statusMutex,
                                              const std::shared_ptr<RegisterStatus>& status) const {
    // The order of the texts is fixed by RegistrationTexts: start, no proxy, not sent, bad reply,
    // success with its separator, end with its separator.
    static const detail::RegistrationTexts kTexts{
        "Begin to send field info to wardend[fieldName=",
        "Proxy is not created, register field info fail",
        "TixWardendClient register field info msg cannot send out",
        "Get Wardend reply, but maybe has some problem with register FieldInfo",
        "field info successfully[fieldName=",
        ", isOnline",
        "Send field info to wardend end[eventName=",
        ", isOnline=",
    };
    detail::SendRegistration(logger_, kTexts, TixWardendClient::GetInstance()->GetWardendProxy(),
                             record.fieldName, isPub, record.isOnline, statusMutex, status,
                             [&record](w::AppRegisterInfo& app) {
                                 // The type and the member below belong together, since the same
                                 // AppRegisterInfo message also carries events and latency data.
                                 // The lambda refers to the caller's record, so it is valid only
                                 // while that record exists.
                                 app.infoType = w::AppRegisterInfoType::FIELD;
                                 app.fieldRegisterInfo = record;
                             });
}

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix
