// Runtime configuration of DDS and SOME/IP events built from the daemon's
// registration record.

#include "tix/tools/tix_helper.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_dp_adapter_handler.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tix_qos_handler.h"

namespace tix {

namespace w = tix::wardend;
namespace cfg = tix::com::config;
using Mode = tix::com::TransportMode;

namespace {

// Highest bit of a 16-bit event id. EffectiveEventId clears it for everything but signal-based
// events.
constexpr std::uint16_t kEventIdTopBit = 0x8000U;
// Port value that stands for "no multicast port". SetSOMEIPPeerConfig does not pass it on, so the
// group keeps whatever port its config starts with.
constexpr std::uint16_t kNoMulticastPort = 65535U;

// Gives an empty string when uname fails. The instance name is then still built, only without the
// host part, and nothing is logged.
std::string HostName() {
    struct utsname name {};
    return uname(&name) == 0 ? std::string(name.nodename) : std::string();
}

// What the front-ends accept in a name: letters, digits and _ [ ] / *.
bool IsNameText(const std::string& text) {
    // Plain character ranges keep the test independent of the locale. An empty text passes, so a
    // name ending in "[]" is accepted.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '[' || c == ']' || c == '/' || c == '*';
    });
}

// The bracketed part that ends the name, or empty when the name ends with no
// balanced bracket.
bool TrailingSuffix(const std::string& name, std::string& suffix) {
    // Index of the bracket that opens the trailing part, or npos, in which case suffix is left
    // untouched.
    const std::size_t open = inspect::TrailingSuffixOpen(name);
    if (open == std::string::npos) {
        return false;
    }
    // The length leaves out both brackets. For "/evt[/ab]" the size is 9 and open is 4, so 9 - 4 -
    // 2 = 3 characters are taken from index 5, giving "/ab".
    suffix = name.substr(open + 1, name.size() - open - 2);
    return true;
}

// A pointer already held by TixCommon takes precedence; the singleton is only the fallback.
std::shared_ptr<tixtools::utils::NetProcess> Net() {
    return TixCommon::netProcessPtr_ != nullptr ? TixCommon::netProcessPtr_
                                                : tixtools::utils::NetProcess::GetInstance();
}

bool Contains(const TixQosHandler::ModeSet& modes, Mode m) {
    return modes.count(m) != 0U;
}

// The binding of the given kind, or null when the record has none.
const w::EventInfo* Binding(const w::EventRegisterInfo& record, w::DriverType type, const char* what) {
    // The result points into the record's own map, so it must not be used after the record is gone
    // or its entry is erased. The text in what only serves the log line.
    auto it = record.driverEventInfo.find(type);
    if (it == record.driverEventInfo.end()) {
        TixLog::Error() << "[Helper][Record has no " << what << " binding][eventName=" << record.shortName
                        << "]";
        return nullptr;
    }
    return &it->second;
}

// An id of 0x8005 becomes 0x0005 for SOME/IP serialization, but stays 0x8005 when the type is
// SIGNAL_BASED. The XOR can only clear the bit, because it runs only when the bit is known to be
// set.
std::uint16_t EffectiveEventId(std::uint16_t id, w::SerializationType type) {
    if ((id & kEventIdTopBit) != 0U && type != w::SerializationType::SIGNAL_BASED) {
        return static_cast<std::uint16_t>(id ^ kEventIdTopBit);
    }
    return id;
}

// Builds prefix, host, process id and uuid into one name, plus the bracketed suffix if there is
// one. An empty result means the event name was refused. With report false this function writes no
// log lines of its own, and the uuid is tested with IsValidNumber instead of CheckUuid.
std::string BuildInstanceName(const std::string& eventName, const std::string& prefix, bool report) {
    std::string pureName;
    std::string uuid;
    TixCommon::GetNameAndUuid(eventName, pureName, uuid);
    // Refusing an empty name here also means that the suffix search below never sees one.
    if (pureName.empty() || pureName.size() > TixCommon::kMaxEventNameLength) {
        if (report) {
            TixLog::Error() << "Event name length " << pureName.size()
                            << " should not be 0 or greater than 5000.";
        }
        return "";
    }
    // The runtime may use instance names in shared-memory object names: the
    // parts typed by the user must be a number and plain name text.
    if (report ? !TixCommon::CheckUuid(uuid) : !TixCommon::IsValidNumber(uuid)) {
        if (report) {
            TixLog::Error() << "[Helper][Invalid uuid in event name][eventName=" << eventName << "]";
        }
        return "";
    }
    std::string suffix;
    const bool hasSuffix = TrailingSuffix(pureName, suffix);
    // Only the suffix is checked because it is the only piece of pureName that enters the result;
    // the text before the bracket is dropped.
    if (hasSuffix && !IsNameText(suffix)) {
        if (report) {
            TixLog::Error() << "[Helper][Invalid characters in event name suffix][eventName=" << eventName
                            << "]";
        }
        return "";
    }
    // With prefix "p_", host "ecu", process id 42 and uuid 7 this gives "p_ecu_42/7". The process
    // id keeps apart the names of two processes that run at the same time on one host and use the
    // same uuid.
    std::string name = prefix + HostName() + "_" + std::to_string(getpid()) + "/" + uuid;
    if (hasSuffix) {
        // Exactly one slash is wanted between uuid and suffix, so "a" and "/a" both end as "7/a"
        // after the host part. The empty test must come first, since front() is undefined on an
        // empty string.
        if (suffix.empty() || suffix.front() != '/') {
            name += "/";
        }
        name += suffix;
    }
    return name;
}

}  // namespace

// The reporting form of BuildInstanceName: each refusal is logged once here, and the caller sees
// it only as an empty string.
Helper::String Helper::GetInstanceName(const String& eventName, const String& instancePrefix) {
    return BuildInstanceName(eventName, instancePrefix, true);
}

// Returns no status. When the record lacks the wanted binding, the chosen path logs an error and
// registers nothing.
void Helper::AddConfig(bool isDds, const RegisterOptions& options, const w::EventRegisterInfo& record) {
    if (isDds) {
        DDSConfig(options, record);
    } else {
        SOMEIPConfig(options, record);
    }
}

// One raw-data entry is enough, even when the list names other transports too.
bool Helper::IsUsingRawData(const std::vector<w::TransportQos>& list) {
    return std::find(list.begin(), list.end(), w::TransportQos::DSHM_MBUF) != list.end();
}

// Fills a DDS event config from the record and hands it to TixCommon as the last step, so the
// early return for a missing binding leaves nothing registered. Values in the options, such as the
// network, win over those in the record.
void Helper::DDSConfig(const RegisterOptions& options, const w::EventRegisterInfo& record) {
    const w::EventInfo* binding = Binding(record, w::DriverType::DDS, "DDS");
    if (binding == nullptr) {
        return;
    }
    const w::DDSEventInfo& dds = binding->ddsEventInfo;
    auto config = std::make_shared<cfg::DDSEventConfig>(options.eventName, dds.fragSize, dds.listSize, false);
    config->SetServiceId(dds.serviceId);
    config->SetInstanceId(dds.instanceId);
    config->SetEventTopicName(dds.topicName);
    config->SetIamInfo(dds.iamInfo);
    config->SetGrantStr(dds.iamResource);
    config->SetServiceGrantStr(dds.serviceGrant);
    config->SetSerializationType(TixCommon::GetSerializationType(record.serializeConfig.serializationType));
    // The raw buffer helper is attached only when the record gives a real offset; the sentinel
    // means there is no private payload.
    if (dds.privatePayloadOffset != TixCommon::kNoPrivatePayload) {
        config->SetRawBufferHelper(
            std::make_shared<tixtools::common::MbufRawBufferHelper>(dds.privatePayloadOffset));
    }
    config->SetE2EConfig(TixCommon::GetE2EConfig(dds.e2eConfig));
    // Kept in a local because both the config and the log need it; a second call would log any
    // refusal again.
    const String instanceName = GetInstanceName(options.eventName, options.instancePrefix);
    config->SetInstanceShortName(instanceName);
    TixLog::Info() << "instanceShortName: " << instanceName;
    config->SetDataTypeName(record.dataType);
    TixLog::Info() << "dataType: " << record.dataType;
    // Looks the DDS binding up again from the record, so it needs the whole record and not just
    // the binding.
    SetDDSEventQos(options.eventName, *config, record);
    if (dds.isFSHMMulticast) {
        config->SetFSHMMulticastAddr(dds.fshmMulticastAddr);
        TixLog::Info() << "[DDSConfig][fshmMulticastAddr_=" << dds.fshmMulticastAddr << "]";
    }
    // A network given in the options is used as it is, without a lookup. Otherwise the record's
    // address and mask are turned into a segment, and an address for that segment is asked for.
    if (!options.ddsNet.empty()) {
        config->SetNetwork(options.ddsNet);
        TixLog::Info() << "ddsNet: " << options.ddsNet;
    } else {
        auto net = Net();
        const std::string segment = net->TransToNetSegment(dds.networkIP, dds.subnetMask);
        const std::string address = net->GetAvailIPinOS(segment);
        if (!address.empty()) {
            // SetNetwork is skipped when the lookup finds nothing, so that the config keeps its
            // default instead of being overwritten with an empty address.
            config->SetNetwork(address);
        } else {
            TixLog::Warn() << "[DDSConfig] Cannot find available ip from OS, networkSegment=" << segment
                           << ", using dds default ip.";
        }
        TixLog::Info() << "networkIP: " << address;
    }
    PrintDDSConfig(options.eventName, dds);
    TixCommon::AddDDSEventConfig(options.eventName, config);
}

// Settles the transport modes first, because the fragment, list and pool sizes further down depend
// on them. The modes come from one of three routes: raw data, direct processing or the client
// reduction.
void Helper::SetDDSEventQos(const String& eventName, cfg::DDSEventConfig& config,
                            const w::EventRegisterInfo& record) {
    const w::EventInfo* binding = Binding(record, w::DriverType::DDS, "DDS");
    if (binding == nullptr) {
        return;
    }
    const w::DDSEventInfo& dds = binding->ddsEventInfo;
    TixQosHandler::ModeSet modes;
    // Raw data bypasses DealWithClientQos, which knows the raw-data bit only on its own. UDP with
    // DSHM_MBUF would give mask 2 + 16 = 18, which matches no case there and would leave no mode
    // at all.
    if (IsUsingRawData(dds.transportQos)) {
        TixLog::Debug() << "Is using raw data for " << eventName;
        config.SetDPRawDataFlag(true);
        for (const auto qos : dds.transportQos) {
            modes.insert(TransportQosToMode(qos));
            TixLog::Info() << "TransportQos " << TransportQosToStr(qos) << ".";
        }
    } else {
        modes = TixQosHandler::DealWithClientQos(dds.transportQos, record.appName, record.domainName);
    }
    // Comes after the other two routes on purpose, since it replaces their result. A list of ICC
    // and UDP is reduced to UDP by the client rules, but stays ICC and UDP here.
    if (dds.directProcess) {
        config.SetDirectProcessFlag(true);
        modes = TixQosHandler::GetOriginQos(dds.transportQos);
    }
    tix::com::dds::WriterQos writer;
    writer.SetHugePage(dds.hugePage);
    config.SetWriterQos(writer);
    config.SetTransportMode(modes, 0U);
    config.SetDomainId(static_cast<std::int16_t>(dds.domainId));
    // Best effort maps to 0 and every other kind to 1.
    config.SetReliabilityKind(dds.reliabilityKind == w::ReliabilityKind::BEST_EFFORT ? 0U : 1U);
    config.SetScheduleMode(1U);
    // SHM alone qualifies, while FSHM does so only together with PCIE. FSHM on its own therefore
    // gets just the pool size set below, and FSHM with PCIE gets all three sizes.
    if (Contains(modes, Mode::SHM) || (Contains(modes, Mode::FSHM) && Contains(modes, Mode::PCIE))) {
        config.SetFragSize(dds.fragSize);
        config.SetListSize(dds.listSize);
        TixLog::Info() << "fragSize: " << dds.fragSize;
        TixLog::Info() << "listSize: " << dds.listSize;
    }
    if (Contains(modes, Mode::FSHM)) {
        config.SetPoolSize(dds.poolSize);
        TixLog::Info() << "poolSize:" << dds.poolSize;
    }
    SetDDSParticipantAndReaderQosInfo(config, dds);
}

// The two parts differ when data is absent: reader settings are applied only if there is a
// multicast address, while participant settings are always applied, even with an empty discovery
// list.
void Helper::SetDDSParticipantAndReaderQosInfo(cfg::DDSEventConfig& config, const w::DDSEventInfo& dds) {
    TixLog::Info() << "[SetDDSReaderQosInfo][DDS udp multicast addr=" << dds.udpMulticastAddr << "]";
    if (!dds.udpMulticastAddr.empty()) {
        tix::com::dds::ReaderQos reader;
        reader.SetUdpMulticastAddr(dds.udpMulticastAddr);
        config.SetReaderQos(reader);
    }
    std::vector<std::string> addresses(dds.discoveryMulticast.begin(), dds.discoveryMulticast.end());
    // The size test keeps front() away from an empty list. It affects only the log text; the full
    // list goes to discovery whatever its size.
    TixLog::Info() << "[SetDDSReaderQosInfo][DDS discovery multicast addr="
                   << (addresses.size() == 1U ? addresses.front() : std::string("illegal")) << "]";
    tix::cm::type::DiscoveryQos discovery;
    discovery.SetDiscoveryMulticastAddr(addresses);
    tix::cm::driver::dds::ParticipantQos participant;
    participant.SetDiscoveryQos(discovery);
    config.SetParticipantQos(participant);
}

// Builds a service config and an event config side by side and registers both at the end. The
// order matters in one place: the event groups must be set before SetSOMEIPPeerConfig, which reads
// them back from the event.
void Helper::SOMEIPConfig(const RegisterOptions& options, const w::EventRegisterInfo& record) {
    const w::EventInfo* binding = Binding(record, w::DriverType::SOMEIP, "SOME/IP");
    if (binding == nullptr) {
        return;
    }
    const w::SomeipEventInfo s = binding->someipEventInfo;
    const w::SerializationType serialization = record.serializeConfig.serializationType;
    auto service = std::make_shared<cfg::SOMEIPServiceConfig>(s.serviceId, s.instanceId);
    TixLog::Info() << "Original eventId_: " << s.eventId;
    const std::uint16_t eventId = EffectiveEventId(s.eventId, serialization);
    if (eventId != s.eventId) {
        TixLog::Info() << "Actual eventId_: " << eventId;
    }
    auto event = std::make_shared<cfg::SOMEIPEventConfig>(options.eventName, s.serviceId, s.instanceId,
                                                          eventId, false);
    // The interface version is 8 bits wide in SOME/IP, so only the low byte is kept: 0x0102 would
    // become 0x02.
    service->SetMajorVersion(static_cast<std::uint8_t>(s.majorVersion & 0xFFU));
    service->SetMinorVersion(s.minorVersion);
    // Chosen once so that service and event are sure to get the same network; the options win over
    // the record.
    const String network = !options.someipNet.empty() ? options.someipNet : s.someipNetwork;
    service->SetNetwork(network);
    event->SetNetwork(network);
    event->SetDataTypeName(record.dataType);
    TixLog::Info() << "dataType: " << record.dataType;
    event->SetInstanceShortName(GetInstanceName(options.eventName, options.instancePrefix));
    event->SetIamInfo(s.iamInfo);
    event->SetGrantStr(s.iamResource);
    event->SetServiceGrantStr(s.serviceGrant);
    // Being a set, it drops group ids that the record repeats.
    std::set<std::uint16_t> groups;
    for (const auto id : s.eventGroupIds) {
        TixLog::Info() << "eventGroupId: " << id;
        groups.insert(id);
    }
    event->SetEventGroups(groups);
    // 0 selects TCP and 1 selects UDP.
    event->SetTransportMode(s.isReliable ? 0U : 1U);
    event->SetE2EConfig(TixCommon::GetE2EConfig(s.e2eConfig));
    SOMEIPConfigSerialize(*event, record.serializeConfig, s);
    SetSOMEIPPeerConfig(s, *service, *event);
    // The same type that lets the event id keep its top bit also marks the service as signal
    // based.
    service->SetSignal(serialization == w::SerializationType::SIGNAL_BASED);
    PrintSOMEIPConfig(options, s);
    // The service is stored under its service and instance id, the event under its name. Events of
    // one service instance therefore share the service key.
    TixCommon::AddSOMEIPServiceConfig(s.serviceId, s.instanceId, service);
    TixCommon::AddSOMEIPEventConfig(options.eventName, event);
}

// Only the signal-based and SOME/IP types take serialization data; for other types the config is
// left without it.
void Helper::SOMEIPConfigSerialize(cfg::SOMEIPEventConfig& config, const w::SerializeConfig& serializeConfig,
                                   const w::SomeipEventInfo& someip) {
    const auto type = serializeConfig.serializationType;
    if (type != w::SerializationType::SIGNAL_BASED && type != w::SerializationType::SOMEIP) {
        return;
    }
    // Handed on as they are; the runtime reads them.
    auto raw = std::make_shared<cfg::SOMEIPSerializeRawDataConfig>(someip.serializeData);
    config.SetSomeipSerializeConfig(raw);
    TixLog::Info() << "[SOMEIPConfig][configSize=" << someip.serializeData.size() << "]";
}

// Puts the static peer data into the service: unicast endpoints first, then the event groups. The
// event is only read, for the group ids that decide which multicast and threshold entries count.
void Helper::SetSOMEIPPeerConfig(const w::SomeipEventInfo& someip, cfg::SOMEIPServiceConfig& service,
                                 const cfg::SOMEIPEventConfig& event) {
    std::vector<tix::com::RemoteConfig> remotes;
    for (const auto& unicast : someip.peerEndpoint.unicasts) {
        tix::com::RemoteConfig remote(unicast.ip);
        // The reliable port is the TCP one and the unreliable port the UDP one.
        remote.SetTcpPort(unicast.reliable);
        remote.SetUdpPort(unicast.unreliable);
        remotes.push_back(remote);
    }
    // With no unicast peers the setter is not called, so the service keeps its initial remote
    // settings.
    if (!remotes.empty()) {
        service.SetRemoteConfig(remotes);
    }
    const std::set<std::uint16_t> groups = event.GetEventGroups();
    std::map<std::uint16_t, tix::com::someip::EventGroupConfig> multicasts;
    for (const auto& multicast : someip.peerEndpoint.multicasts) {
        // Skips groups the event does not belong to, and lets the first entry for a group win.
        // With groups 1 and 2 and entries for 1, 1 and 3, only the first entry for 1 is kept.
        if (groups.count(multicast.groupId) == 0U || multicasts.count(multicast.groupId) != 0U) {
            continue;
        }
        tix::com::someip::EventGroupConfig group(multicast.groupId);
        if (!multicast.ip.empty()) {
            group.SetMulticastIpAddress(multicast.ip);
        }
        if (multicast.port != kNoMulticastPort) {
            group.SetMulticastPort(multicast.port);
        }
        multicasts.emplace(multicast.groupId, group);
    }
    // Only groups with a threshold reach the service.
    for (const auto& threshold : someip.thresholds) {
        if (groups.count(threshold.first) == 0U) {
            continue;
        }
        // Say the groups are 1 and 2, there is a multicast entry for 1, and thresholds exist for
        // 1, 2 and 9. Group 1 is passed on with address and threshold, group 2 with its threshold
        // alone, and 9 is skipped above.
        auto it = multicasts.find(threshold.first);
        if (it != multicasts.end()) {
            it->second.SetMulticastThreshold(threshold.second);
            service.SetEventGroupConfig(it->second);
        } else {
            tix::com::someip::EventGroupConfig group(threshold.first);
            group.SetMulticastThreshold(threshold.second);
            service.SetEventGroupConfig(group);
        }
    }
}

// Logs the record's values, not what was read back from the finished config.
void Helper::PrintDDSConfig(const String& eventName, const w::DDSEventInfo& dds) {
    TixLog::Info() << "registerOptions.eventName: " << eventName;
    TixLog::Info() << "domainId: " << dds.domainId;
    TixLog::Info() << "serviceId: " << dds.serviceId;
    TixLog::Info() << "instanceId: " << dds.instanceId;
    TixLog::Info() << "topicName: " << dds.topicName;
    TixLog::Info() << "reliabilityKind: " << dds.reliabilityKind;
}

// Shows the raw record, so the major version appears unmasked. Both networks are logged; someipNet
// is the one in use unless it is empty.
void Helper::PrintSOMEIPConfig(const RegisterOptions& options, const w::SomeipEventInfo& someip) {
    TixLog::Info() << "serviceId_: " << someip.serviceId;
    TixLog::Info() << "instanceId_: " << someip.instanceId;
    TixLog::Info() << "majorVersion_: " << someip.majorVersion;
    TixLog::Info() << "minorVersion_: " << someip.minorVersion;
    TixLog::Info() << "someipNet: " << options.someipNet;
    TixLog::Info() << "someipNetwork: " << someip.someipNetwork;
    TixLog::Info() << (someip.isReliable ? "isReliable_: true" : "isReliable_: false");
    // Built with report false, because GetInstanceName has already logged any refusal for this
    // same name.
    TixLog::Info() << "instanceShortName: "
                   << BuildInstanceName(options.eventName, options.instancePrefix, false);
}

}  // namespace tix
