/*
 * Builds description maps from configured events, methods and fields and passes them to the
 * registered wardend interface. The describe functions only read configuration and return a map
 * from driver type to info object; the report functions copy that map into a task, and the
 * withdraw functions need the same map again together with the key the report returned. Everything
 * sent to the interface goes through one posting helper, which drops the call when no interface is
 * registered and otherwise normally runs it later on the callback executor. The keys for events,
 * methods and fields come from one shared counter.
 */
#include <atomic>

#include "internal.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/cm/driver/someip/someip_method_info.h"
#include "tix/cm/type/field_info.h"
#include "tix/tixcm/register_dfx_interface.h"

namespace tix {
namespace com {
namespace detail {

namespace {

using tix::cm::driver::dds::TransportQos;
using tix::cm::type::DriverType;
using tix::cm::type::ServiceRole;

// Translates mode by mode into a set, so overlapping modes merge: {UDP, UDP2DSHM} gives {UDP,
// DSHM}. The switch has no default, so an enumerator without a case adds nothing to the result.
std::set<TransportQos> ToTransportQos(const std::set<TransportMode>& modes) {
    std::set<TransportQos> out;
    for (TransportMode m : modes) {
        switch (m) {
            case TransportMode::UDP:
                out.insert(TransportQos::UDP);
                break;
            case TransportMode::ICC:
                out.insert(TransportQos::ICC);
                break;
            case TransportMode::SHM:
                out.insert(TransportQos::SHM);
                break;
            case TransportMode::DSHM:
                out.insert(TransportQos::DSHM);
                break;
            // The one mode that stands for two transports; both are reported.
            case TransportMode::UDP2DSHM:
                out.insert(TransportQos::UDP);
                out.insert(TransportQos::DSHM);
                break;
            case TransportMode::FSHM:
                out.insert(TransportQos::FSHM);
                break;
            case TransportMode::PCIE:
                out.insert(TransportQos::PCIE);
                break;
            // TCP contributes no entry, so a set holding only TCP comes out empty.
            case TransportMode::TCP:
                break;
        }
    }
    return out;
}

// Sets what DDS and SOME/IP infos have in common. The DDS callers pass 0 as entityId, the SOME/IP
// ones their event or method id. Network and E2E settings are touched only when configured, so
// otherwise the info keeps its defaults.
void FillCommon(tix::cm::type::EntityInfo& info, const config::EntityConfig& c, std::uint16_t serviceId,
                std::uint32_t instanceId, std::uint32_t entityId, bool isPub) {
    info.SetServiceId(serviceId);
    info.SetInstanceId(std::to_string(instanceId));
    info.SetEntityId(entityId);
    info.SetShortName(c.GetName());
    info.SetInstanceShortName(isPub ? ServiceRole::PROVIDER : ServiceRole::USER, c.GetInstanceShortName());
    if (!c.GetNetwork().empty()) {
        info.SetNetwork({{c.GetNetwork(), true}});
    }
    info.SetGrantStr(c.GetGrantStr());
    info.SetServiceGrantStr(c.GetServiceGrantStr());
    info.SetIamFlag(c.GetIamInfo());
    info.SetResourceAttr(c.GetResourceAttr());
    info.SetDataTypeName(c.GetDataTypeName());
    if (c.GetE2EConfig() != nullptr) {
        info.SetE2EConfig(c.GetE2EConfig()->ToTransformerConfig());
    }
}

// Describes one SOME/IP event for the provider or the user side. The service may be null;
// versions, port and the fallback network are then left out and only the event's own settings
// count.
std::shared_ptr<tix::cm::driver::someip::SomeipEventInfo> SomeipEvent(
    const config::SOMEIPEventConfig& e, const std::shared_ptr<config::SOMEIPServiceConfig>& service,
    bool isPub) {
    auto info = std::make_shared<tix::cm::driver::someip::SomeipEventInfo>();
    FillCommon(*info, e, e.GetServiceId(), e.GetInstanceId(), e.GetEventId(), isPub);
    info->SetEventId(e.GetEventId());
    info->SetFieldNotifier(e.IsField());
    info->SetEventGroups(e.GetEventGroups());
    // Transport mode 0 counts as reliable, any other value as unreliable. The same number is the
    // key for the port lookup below, so mode 0 also selects the port stored under 0.
    info->SetReliable(e.GetTransportMode() == 0U);
    std::string network = e.GetNetwork();
    if (service != nullptr) {
        info->SetMajorVersion(service->GetMajorVersion());
        info->SetMinorVersion(service->GetMinorVersion());
        // The event's own network wins; the service's is used only when the event names none.
        if (network.empty()) {
            network = service->GetNetwork();
        }
        auto port = service->GetPorts().find(e.GetTransportMode());
        // A service without a port for this transport mode is accepted, and the info simply gets
        // no port.
        if (port != service->GetPorts().end()) {
            info->SetPort(isPub ? ServiceRole::PROVIDER : ServiceRole::USER, port->second);
        }
    }
    // The address is set even when both networks are empty, whereas the network entry is written
    // only for a non-empty name. That second write matters for the fallback: FillCommon saw only
    // the event's own network.
    info->SetAddress(network);
    if (!network.empty()) {
        info->SetNetwork({{network, true}});
    }
    if (e.GetSomeipSerializeConfig() != nullptr) {
        info->SetSerializeData(e.GetSomeipSerializeConfig()->GetRawData());
    }
    return info;
}

// Counterpart of SomeipEvent with the same network fallback and the same meaning of transport mode
// 0, but it sets no port. The fieldMethod flag marks getters and setters; plain methods pass
// false.
std::shared_ptr<tix::cm::driver::someip::SomeipMethodInfo> SomeipMethod(
    const config::SOMEIPMethodConfig& m, const std::shared_ptr<config::SOMEIPServiceConfig>& service,
    bool isPub, bool fieldMethod) {
    auto info = std::make_shared<tix::cm::driver::someip::SomeipMethodInfo>();
    FillCommon(*info, m, m.GetServiceId(), m.GetInstanceId(), m.GetMethodId(), isPub);
    info->SetMethodId(m.GetMethodId());
    info->SetFieldMethod(fieldMethod);
    info->SetReliable(m.GetTransportMode() == 0U);
    std::string network = m.GetNetwork();
    if (service != nullptr) {
        info->SetMajorVersion(service->GetMajorVersion());
        info->SetMinorVersion(service->GetMinorVersion());
        if (network.empty()) {
            network = service->GetNetwork();
        }
    }
    info->SetAddress(network);
    if (!network.empty()) {
        info->SetNetwork({{network, true}});
    }
    return info;
}

// The counter is a function-local static, so it is initialised on first use, thread-safely.
// Callers increment before reading: the first key is 1, and 0 does not occur until the 32-bit
// counter wraps.
std::atomic<std::uint32_t>& NextKey() {
    static std::atomic<std::uint32_t> key{0U};
    return key;
}

// Runs the call against the wardend interface, or drops it silently when none is registered at
// this moment. The call may run after the caller has returned, so it must own or share all it
// captures.
void Post(std::function<void(tixcm::tixwardend::TixWardendInterface&)> call) {
    if (tixcm::RegisterDfxInterface::GetTixWardendInterface() == nullptr) {
        return;
    }
    auto task = [call] { tixcm::RegisterDfxInterface::WithTixWardend(call); };
    // A refused task runs right here on the calling thread, before Post returns. Callers must
    // therefore not hold a lock that the call itself takes. The task is handed over as a copy,
    // which keeps the local one callable for this case.
    if (!bus::CallbackExecutor()->Post(task)) {
        task();
    }
}

}  // namespace

// Returns at most one entry. DDS takes precedence when both targets are set, and with neither the
// map is empty.
EventInfoMap DescribeEventFor(const EventTarget& target, bool isPub) {
    EventInfoMap out;
    if (target.dds != nullptr) {
        const config::DDSEventConfig& c = *target.dds;
        auto info = std::make_shared<tix::cm::driver::dds::DDSEventInfo>();
        FillCommon(*info, c, c.GetServiceId(), c.GetInstanceId(), 0U, isPub);
        info->SetFieldNotifier(c.IsField());
        info->SetTopicName(c.GetEventTopicName());
        info->SetDomainId(c.GetDomainId());
        info->SetReliabilityKind(c.GetReliabilityKind());
        info->SetHistoryDepth(c.GetCacheSize());
        info->SetDirectProcess(c.GetDirectProcessFlag());
        info->SetHugePage(c.GetWriterQos().GetHugePage());
        info->SetScheduleMode(c.GetScheduleMode());
        info->SetTransportQos(ToTransportQos(c.GetTransportMode()));
        info->SetRawDataFlag(c.GetDPRawDataFlag());
        info->SetRawBufferHelper(c.GetRawBufferHelper());
        info->SetFragSize(c.GetFragSize());
        info->SetListSize(c.GetListSize());
        info->SetPoolSize(c.GetPoolSize());
        // The multicast address depends on the side: a publisher reports its writer's, a
        // subscriber its reader's.
        const std::string& udp =
            isPub ? c.GetWriterQos().GetUdpMulticastAddr() : c.GetReaderQos().GetUdpMulticastAddr();
        info->SetUdpMulticastAddr(udp);
        // The flag is derived from the address: an empty one means no FSHM multicast.
        info->SetFSHMMulticastFlag(!c.GetFSHMMulticastAddr().empty());
        info->SetFSHMMulticastAddr(c.GetFSHMMulticastAddr());
        info->SetParticipantQos(c.GetParticipantQos());
        out[DriverType::DDS] = info;
    } else if (target.someip != nullptr) {
        out[DriverType::SOMEIP] = SomeipEvent(*target.someip, target.service, isPub);
    }
    return out;
}

// Same selection as for events: DDS first, then SOME/IP, otherwise an empty map.
MethodInfoMap DescribeMethodFor(const MethodTarget& target, bool isPub) {
    MethodInfoMap out;
    if (target.dds != nullptr) {
        const config::DDSMethodConfig& c = *target.dds;
        auto info = std::make_shared<tix::cm::driver::dds::DDSMethodInfo>();
        FillCommon(*info, c, c.GetServiceId(), c.GetInstanceId(), 0U, isPub);
        info->SetRequestTopicName(c.GetRequestTopicName());
        info->SetReplyTopicName(c.GetReplyTopicName());
        info->SetDomainId(c.GetDomainId());
        info->SetReliability(c.GetReliabilityKind());
        info->SetTransportQos(ToTransportQos(c.GetTransportMode()));
        info->SetRequestFragSize(c.GetRequestFragSize());
        info->SetRequestListSize(c.GetRequestListSize());
        info->SetRequestPoolSize(c.GetRequestPoolSize());
        info->SetReplyFragSize(c.GetReplyFragSize());
        info->SetReplyListSize(c.GetReplyListSize());
        info->SetReplyPoolSize(c.GetReplyPoolSize());
        info->SetParticipantQos(c.GetParticipantQos());
        out[DriverType::DDS] = info;
    } else if (target.someip != nullptr) {
        out[DriverType::SOMEIP] = SomeipMethod(*target.someip, target.service, isPub, false);
    }
    return out;
}

// Always returns exactly one SOME/IP entry, even for a field with no notifier, getter or setter.
// Service id, instance id and network come from the service alone and stay unset without it.
FieldInfoMap DescribeFieldFor(const config::SOMEIPFieldConfig& field, bool isPub) {
    auto info = std::make_shared<tix::cm::type::FieldInfo>();
    const auto& service = field.GetServiceConfig();
    if (service != nullptr) {
        info->SetServiceId(service->GetServiceId());
        info->SetInstanceId(std::to_string(service->GetInstanceId()));
        if (!service->GetNetwork().empty()) {
            info->SetNetwork({{service->GetNetwork(), true}});
        }
    }
    info->SetShortName(field.GetName());
    if (field.GetNotifyConfig() != nullptr) {
        info->SetHasNotifier(true);
        info->SetNotifier(SomeipEvent(*field.GetNotifyConfig(), service, isPub));
        // Overrides the value SomeipEvent took from the event's configuration, as this event is a
        // notifier by its place in the field.
        info->GetNotifier()->SetFieldNotifier(true);
        // The field borrows entity id and data type name from its notifier; a field with only a
        // getter or setter gets neither here.
        info->SetEntityId(field.GetNotifyConfig()->GetEventId());
        info->SetDataTypeName(field.GetNotifyConfig()->GetDataTypeName());
    }
    if (field.GetGetterConfig() != nullptr) {
        info->SetHasGetter(true);
        info->SetGetter(SomeipMethod(*field.GetGetterConfig(), service, isPub, true));
    }
    if (field.GetSetterConfig() != nullptr) {
        info->SetHasSetter(true);
        info->SetSetter(SomeipMethod(*field.GetSetterConfig(), service, isPub, true));
    }
    FieldInfoMap out;
    out[DriverType::SOMEIP] = info;
    return out;
}

// The key is drawn on the calling thread and returned at once, even if Post drops the call, so it
// does not prove that the registration happened. Both registrations share one task, which keeps
// the node's before the event's.
std::uint32_t ReportEvent(const EventInfoMap& events, bool isPub, std::uint16_t serviceId) {
    const std::uint32_t key = ++NextKey();
    Post([events, isPub, serviceId](tixcm::tixwardend::TixWardendInterface& c) {
        c.RegisterNodePid(serviceId);
        c.RegisterEventInfoToWardend(events, isPub);
    });
    return key;
}

// Wraps key and map as a single pair for the interface. The key is not checked here, so the caller
// decides whether there is something to withdraw.
void WithdrawEvent(std::uint32_t key, const EventInfoMap& events, bool isPub) {
    Post([key, events, isPub](tixcm::tixwardend::TixWardendInterface& c) {
        c.UnregisterEventInfoToWardend({{key, events}}, isPub);
    });
}

std::uint32_t ReportMethod(const MethodInfoMap& methods, bool isPub, std::uint16_t serviceId) {
    const std::uint32_t key = ++NextKey();
    Post([methods, isPub, serviceId](tixcm::tixwardend::TixWardendInterface& c) {
        c.RegisterNodePid(serviceId);
        c.RegisterMethodInfoToWardend(methods, isPub);
    });
    return key;
}

void WithdrawMethod(std::uint32_t key, const MethodInfoMap& methods, bool isPub) {
    Post([key, methods, isPub](tixcm::tixwardend::TixWardendInterface& c) {
        c.UnregisterMethodInfoToWardend({{key, methods}}, isPub);
    });
}

// Draws from the same counter as events and methods: if an event got key 1, a field reported next
// gets 2.
std::uint32_t ReportField(const FieldInfoMap& fields, bool isPub, std::uint16_t serviceId) {
    const std::uint32_t key = ++NextKey();
    Post([fields, isPub, serviceId](tixcm::tixwardend::TixWardendInterface& c) {
        c.RegisterNodePid(serviceId);
        c.RegisterFieldInfoToWardend(fields, isPub);
    });
    return key;
}

void WithdrawField(std::uint32_t key, const FieldInfoMap& fields, bool isPub) {
    Post([key, fields, isPub](tixcm::tixwardend::TixWardendInterface& c) {
        c.UnregisterFieldInfoToWardend({{key, fields}}, isPub);
    });
}

// Reports E2E settings only for a target that has them. A DDS target without E2E settings does not
// end the search, as the SOME/IP target is tried next; if neither has any, nothing is posted. No
// key is returned.
void ReportE2E(const EventTarget& target) {
    tixcm::tixwardend::EventE2EConfigInfo e;
    if (target.dds != nullptr && target.dds->GetE2EConfig() != nullptr) {
        const auto& c = *target.dds;
        e.serviceId = c.GetServiceId();
        e.instanceName = std::to_string(c.GetInstanceId());
        if (!c.GetNetwork().empty()) {
            e.networks.insert(c.GetNetwork());
        }
        e.eventTopicName = c.GetEventTopicName();
        e.domainId = c.GetDomainId();
        e.driverType = DriverType::DDS;
        e.e2eConfig = c.GetE2EConfig()->ToTransformerConfig();
    } else if (target.someip != nullptr && target.someip->GetE2EConfig() != nullptr) {
        const auto& c = *target.someip;
        e.serviceId = c.GetServiceId();
        e.instanceName = std::to_string(c.GetInstanceId());
        std::string network = c.GetNetwork();
        if (network.empty() && target.service != nullptr) {
            network = target.service->GetNetwork();
        }
        if (!network.empty()) {
            e.networks.insert(network);
        }
        e.eventId = c.GetEventId();
        // SOME/IP uses the event id for both ids; the DDS branch sets neither and identifies the
        // event by topic name and domain.
        e.entityId = c.GetEventId();
        e.driverType = DriverType::SOMEIP;
        e.e2eConfig = c.GetE2EConfig()->ToTransformerConfig();
    } else {
        return;
    }
    Post([e](tixcm::tixwardend::TixWardendInterface& c) { c.RegisterE2EInfoToWardend({e}); });
}

void ReportLatencyHandlers(const EventInfoMap& events, bool isPub, LatencyModeHandler mode,
                           LatencyQueryHandler query) {
    // The task below dereferences the first entry, so an empty map or a null info has to be turned
    // away before posting.
    if (events.empty() || events.begin()->second == nullptr) {
        return;
    }
    Post([events, isPub, mode, query](tixcm::tixwardend::TixWardendInterface& c) {
        c.RegisterLatencyMode(mode, events, isPub);
        // Only the subscribing side answers latency queries, so a publisher may pass an empty
        // query handler. The first entry is enough because DescribeEventFor yields at most one.
        if (!isPub && query) {
            c.RegisterLatencyQuery(query, events.begin()->second, events.begin()->first);
        }
    });
}

// The answer arrives through the callback, usually on the executor but on the calling thread if
// the task is refused. Without a registered interface the callback never runs, so callers must not
// wait for it.
void AskForListener(std::function<void(const tix::cm::type::QcxListenerParams&)> take) {
    Post([take](tixcm::tixwardend::TixWardendInterface& c) { take(c.GetWardendClientListener()); });
}

void ReportNode(const std::string& nodeName) {
    Post([nodeName](tixcm::tixwardend::TixWardendInterface& c) { c.RegisterNodePid(nodeName); });
}

}  // namespace detail
}  // namespace com
}  // namespace tix
