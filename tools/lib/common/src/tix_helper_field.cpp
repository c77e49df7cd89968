// Runtime configuration of SOME/IP fields built from the daemon's
// registration record.

#include "tix/tools/tix_common.h"
#include "tix/tools/tix_helper.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace w = tix::wardend;
namespace cfg = tix::com::config;

namespace {

// Has the same value as the constant in tix_helper.cpp. Both are local to their files, so a change
// to one must be repeated in the other.
constexpr std::uint16_t kEventIdTopBit = 0x8000U;

// Mirrors the setters below, which store 0 for a reliable binding and 1 otherwise.
const char* TransportText(std::uint8_t mode) {
    return mode != 0U ? "UDP" : "TCP";
}

}  // namespace

// Builds the service config first, since the field config takes it at construction, then lets
// RegisterField add the notifier, getter and setter. The field is registered last, so a record
// without a SOME/IP binding leaves nothing behind.
void Helper::AddSOMEIPConfig(const RegisterOptions& options, const w::FieldRegisterInfo& record) {
    auto it = record.driverFieldInfo.find(w::DriverType::SOMEIP);
    if (it == record.driverFieldInfo.end()) {
        TixLog::Error() << "[Helper][Record has no SOME/IP binding][fieldName=" << record.fieldName << "]";
        return;
    }
    const w::SomeipFieldInfo& part = it->second.someipFieldInfo;
    auto service = GetServiceConfig(options, part);
    auto field = std::make_shared<cfg::SOMEIPFieldConfig>(options.eventName, service);
    PrintSOMEIPServiceConfig(*service);
    RegisterField(options, part, record, field);
    TixCommon::AddSOMEIPFieldConfig(options.eventName, field);
}

// Gives the service settings shared by the whole field. As for events, only the low byte of the
// major version is kept, and a network in the options wins over the record's.
std::shared_ptr<cfg::SOMEIPServiceConfig> Helper::GetServiceConfig(const RegisterOptions& options,
                                                                   const w::SomeipFieldInfo& part) {
    auto service = std::make_shared<cfg::SOMEIPServiceConfig>(part.serviceId, part.instanceId);
    service->SetMajorVersion(static_cast<std::uint8_t>(part.majorVersion & 0xFFU));
    service->SetMinorVersion(part.minorVersion);
    service->SetNetwork(!options.someipNet.empty() ? options.someipNet : part.someipNetwork);
    service->SetSomeipdCheckType(0U);
    return service;
}

// The register type picks the parts: 0 is the notifier, 1 the setter, 2 the getter and 3 all of
// them. The record must offer a part as well, so type 3 without a setter in the record adds only
// notifier and getter. Any other type adds nothing.
template <typename Part, typename ConfigPtr>
void Helper::RegisterField(const RegisterOptions& options, const Part& part,
                           const w::FieldRegisterInfo& record, ConfigPtr& config) {
    const FieldRegisterType type = options.registerType;
    if ((type == 0U || type == 3U) && part.hasNotify) {
        RegisterNotify(options, part, record, config);
    }
    if ((type == 2U || type == 3U) && part.hasGetter) {
        RegisterGetter(options, part, record, config);
    }
    if ((type == 1U || type == 3U) && part.hasSetter) {
        RegisterSetter(options, part, record, config);
    }
}

// The template body lives in this source file, so other translation units can link only to what is
// instantiated here. A further part type needs its own line like this one.
template void Helper::RegisterField<w::SomeipFieldInfo, std::shared_ptr<cfg::SOMEIPFieldConfig>>(
    const RegisterOptions&, const w::SomeipFieldInfo&, const w::FieldRegisterInfo&,
    std::shared_ptr<cfg::SOMEIPFieldConfig>&);

// Describes the field's notifier as an event config and attaches it to the field. The event is
// named after the record's field name, while its instance name comes from the event name in the
// options.
void Helper::RegisterNotify(const RegisterOptions& options, const w::SomeipFieldInfo& part,
                            const w::FieldRegisterInfo& record,
                            std::shared_ptr<cfg::SOMEIPFieldConfig>& config) {
    const w::SomeipNotifyInfo& n = part.notifyInfo;
    std::uint16_t eventId = n.eventId;
    TixLog::Info() << "[RegisterNotify][original eventID:" << eventId << "]";
    // Same rule as for plain events: 0x8010 becomes 0x0010, unless the field is signal based,
    // where the id stays whole.
    if ((eventId & kEventIdTopBit) != 0U &&
        record.serializeConfig.serializationType != w::SerializationType::SIGNAL_BASED) {
        eventId = static_cast<std::uint16_t>(eventId ^ kEventIdTopBit);
        TixLog::Info() << "[RegisterNotify][actual eventID:" << eventId << "]";
    }
    auto event = std::make_shared<cfg::SOMEIPEventConfig>(record.fieldName, part.serviceId, part.instanceId,
                                                          eventId, true);
    // Repeated group ids collapse into one, though each is still logged.
    std::set<std::uint16_t> groups;
    for (const auto id : n.eventGroupIds) {
        TixLog::Info() << "[RegisterNotify] eventGroupId: " << id;
        groups.insert(id);
    }
    event->SetEventGroups(groups);
    event->SetDataTypeName(record.dataType);
    event->SetInstanceShortName(GetInstanceName(options.eventName, options.instancePrefix));
    event->SetIamInfo(part.iamInfo);
    // The grant string belongs to the notifier itself, whereas the IAM info and the service grant
    // are shared by the whole field.
    event->SetGrantStr(n.iamResource);
    event->SetServiceGrantStr(part.serviceGrant);
    event->SetE2EConfig(TixCommon::GetE2EConfig(n.e2eConfig));
    event->SetTransportMode(n.isReliable ? 0U : 1U);
    // Must follow the transport and E2E setters, because it reads both values back from the event.
    PrintSOMEIPEventConfig(*event);
    config->SetNotifyConfig(event);
}

// Differs from RegisterSetter only in the method info passed on and the slot filled. RegisterField
// calls it only when the record has a getter.
void Helper::RegisterGetter(const RegisterOptions& options, const w::SomeipFieldInfo& part,
                            const w::FieldRegisterInfo& record,
                            std::shared_ptr<cfg::SOMEIPFieldConfig>& config) {
    config->SetGetterConfig(GetSomeipFieldMethodConfig(options, part, part.getterInfo, record));
}

// Relies on the check of hasSetter in RegisterField; setterInfo is used here without another test.
void Helper::RegisterSetter(const RegisterOptions& options, const w::SomeipFieldInfo& part,
                            const w::FieldRegisterInfo& record,
                            std::shared_ptr<cfg::SOMEIPFieldConfig>& config) {
    config->SetSetterConfig(GetSomeipFieldMethodConfig(options, part, part.setterInfo, record));
}

// Common to getter and setter. Service ids, IAM info and service grant come from the field part;
// method id, grant string, reliability and E2E settings come from the single method. Getter and
// setter can thus use different transports.
std::shared_ptr<cfg::SOMEIPMethodConfig> Helper::GetSomeipFieldMethodConfig(
    const RegisterOptions& options, const w::SomeipFieldInfo& part, const w::SomeipSetGetInfo& method,
    const w::FieldRegisterInfo& record) {
    auto config = std::make_shared<cfg::SOMEIPMethodConfig>(record.fieldName, part.serviceId, part.instanceId,
                                                            method.methodId);
    config->SetInstanceShortName(GetInstanceName(options.eventName, options.instancePrefix));
    config->SetIamInfo(part.iamInfo);
    config->SetGrantStr(method.iamResource);
    config->SetServiceGrantStr(part.serviceGrant);
    config->SetTransportMode(method.isReliable ? 0U : 1U);
    config->SetE2EConfig(TixCommon::GetE2EConfig(method.e2eConfig));
    PrintSOMEIPMethodConfig(*config);
    return config;
}

// Reads from the finished config, so it shows the masked major version and the network that was
// actually chosen.
void Helper::PrintSOMEIPServiceConfig(const cfg::SOMEIPServiceConfig& config) {
    TixLog::Info() << "serviceId_: " << config.GetServiceId();
    TixLog::Info() << "instanceId_: " << config.GetInstanceId();
    TixLog::Info() << "majorVersion_: " << config.GetMajorVersion();
    TixLog::Info() << "minorVersion_: " << config.GetMinorVersion();
    TixLog::Info() << "someipNetwork: " << config.GetNetwork();
}

void Helper::PrintSOMEIPEventConfig(const cfg::SOMEIPEventConfig& config) {
    TixLog::Info() << "transportMode_: " << TransportText(config.GetTransportMode());
    TixLog::Info() << "isEnableE2E: " << (config.IsEnableE2E() ? "True" : "False");
}

// Serves getter and setter alike; the method id is what tells their log lines apart.
void Helper::PrintSOMEIPMethodConfig(const cfg::SOMEIPMethodConfig& config) {
    TixLog::Info() << "methodId_: " << config.GetMethodId();
    TixLog::Info() << "transportMode_: " << TransportText(config.GetTransportMode());
    TixLog::Info() << "isEnableE2E: " << (config.IsEnableE2E() ? "True" : "False");
}

}  // namespace tix
