/*
 * Turns the runtime description of a DDS or SOME/IP event into the EventRegisterInfo record that
 * is registered with wardend. The two entry points are GetDDSEventRegisterInfo and
 * GetSOMEIPEventRegisterInfo; each fills the common record fields, builds an EventInfo on the
 * side, moves it into driverEventInfo under its own driver key and then logs it from there. Both
 * pass E2E settings through the same conversion, and the SOME/IP path also has
 * TixWardendSerializeHelper turn the serialisation config into bytes. The methods are const and
 * hand results back through return values or the objects passed in.
 */
#include "tix/wardend/config/tix_wardend_config.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <mutex>

#include "converter_log.h"
#include "tix/platform/local_domain_name.h"
#include "tix/wardend/config/tix_wardend_serialize_helper.h"

namespace tix {
namespace wardend {
namespace config {

namespace dds = tix::cm::driver::dds;
namespace someip = tix::cm::driver::someip;
using pelm::com::e2exf::E2EXf_DataIDMode;
using pelm::com::e2exf::E2EXf_Profile;
using tix::cm::type::ServiceRole;

namespace {
// Profile value that means no E2E. InitE2EConfigInfo sets it and both register logs compare
// against it to tell whether E2E is on, so it must stay outside the numbers used in profileMap_,
// the highest of which is 44.
constexpr std::uint8_t kNoProtection = 255U;

// Text up to its first NUL, as a C string would be read.
std::string CString(const std::string& s) {
    return std::string(s.c_str());
}

// Reads the leading decimal digits as a 16-bit number. "12" and "12x" both give 12, because
// from_chars stops at the first non-digit without an error, while "", "abc" and "70000" set an
// error code and give 0. A result of 0 therefore does not tell a real id 0 from text that could
// not be read.
std::uint16_t InstanceIdNumber(const std::string& text) {
    std::uint16_t value = 0U;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return res.ec == std::errc() ? value : 0U;
}

// Takes the key of the first entry in the container's own order and ignores the others; an entity
// without networks yields an empty string.
std::string FirstNetwork(const tix::cm::type::EntityInfo& e) {
    const auto& nets = e.GetNetwork();
    return nets.empty() ? std::string() : nets.begin()->first;
}

// Looks up the short name stored for the entity's role, PROVIDER for a publisher and USER for a
// subscriber. A role that has no entry gives an empty string rather than the other role's name.
std::string RoleName(const tix::cm::type::EntityInfo& e, bool isPub) {
    const auto& names = e.GetInstanceShortName();
    const auto it = names.find(isPub ? ServiceRole::PROVIDER : ServiceRole::USER);
    return it != names.end() ? it->second : std::string();
}

// Dereferences the config without a check, so callers have to rule out null first.
SerializationType TypeFlagType(const std::shared_ptr<tix::common::SerializeConfig>& c) {
    return c->GetTypeFlag() ? SerializationType::CM : SerializationType::ROS;
}
}  // namespace

// The maps decide which runtime values get through. The profile casts keep the profile's own
// number, so PROFILE_22 becomes 22, and a profile that is not listed is treated as no protection.
// A data id mode that is not listed leaves the NIBBLE default from InitE2EConfigInfo in place.
TixWardendConfig::TixWardendConfig()
    : profileMap_{{E2EXf_Profile::PROFILE_4, static_cast<E2EProfile>(4U)},
                  {E2EXf_Profile::PROFILE_5, static_cast<E2EProfile>(5U)},
                  {E2EXf_Profile::PROFILE_6, static_cast<E2EProfile>(6U)},
                  {E2EXf_Profile::PROFILE_7, static_cast<E2EProfile>(7U)},
                  {E2EXf_Profile::PROFILE_11, static_cast<E2EProfile>(11U)},
                  {E2EXf_Profile::PROFILE_22, static_cast<E2EProfile>(22U)},
                  {E2EXf_Profile::PROFILE_41, static_cast<E2EProfile>(41U)},
                  {E2EXf_Profile::PROFILE_44, static_cast<E2EProfile>(44U)}},
      dataIdModeMap_{{E2EXf_DataIDMode::BOTH, E2EDataIDMode::BOTH},
                     {E2EXf_DataIDMode::NIBBLE, E2EDataIDMode::NIBBLE}},
      logger_(ConverterLog()),
      netProcess_(tix::tixtools::utils::NetProcess::GetInstance()) {}

// Drops an index suffix: "svc/evt[2]" becomes "svc/evt". Without a '[' find returns npos and
// substr keeps the whole text. The cut is at the first '[', wherever in the name it stands.
std::string TixWardendConfig::GetEventType(const std::string& event) const {
    const std::string type = event.substr(0U, event.find('['));
    logger_->Verbose() << "Substr event type is " << type;
    return type;
}

std::string TixWardendConfig::GetHostDomainInfo() const {
    return tix::platform::GetLocalDoaminName();
}

// Starting point for every E2E conversion. It has to be called explicitly, since it is what marks
// the info as unprotected; ChangeE2EInfoToTransportStruct returns it as it is when there is
// nothing to convert.
E2EConfigInfo TixWardendConfig::InitE2EConfigInfo() const {
    E2EConfigInfo info;
    info.e2eProfile = static_cast<E2EProfile>(kNoProtection);
    info.dataIdMode = E2EDataIDMode::NIBBLE;
    return info;
}

// Starts from the unprotected default and overwrites it only once the profile is known to be
// supported. A null config and an unlisted profile both come back with profile 255 and no data
// ids, so callers can pass the raw pointer without checking it.
E2EConfigInfo TixWardendConfig::ChangeE2EInfoToTransportStruct(
    const pelm::com::e2exf::E2EXf_CMConfig* config) const {
    E2EConfigInfo info = InitE2EConfigInfo();
    if (config == nullptr) {
        logger_->Verbose() << "Unable to get E2E configuration";
        return info;
    }
    const auto profile = profileMap_.find(config->profile);
    // Returns before any other field is copied, so an unlisted profile cannot leave a half-filled
    // info with limits and ids but no protection.
    if (profile == profileMap_.end()) {
        return info;
    }
    info.e2eProfile = profile->second;
    // Profile 22 works with a list of data ids, so the whole list is taken over. The other
    // profiles have a single id, which is stored as a list of one so that readers of dataIdList
    // need just one form.
    if (config->profile == E2EXf_Profile::PROFILE_22) {
        info.dataIdList.assign(config->dataIdList.begin(), config->dataIdList.end());
    } else {
        info.dataIdList.push_back(config->dataId);
    }
    info.disableE2ECheck = config->disableE2ECheck;
    info.enableCRCHardware = config->enableCRCHardware;
    info.minDataLength = config->minDataLength;
    info.maxDataLength = config->maxDataLength;
    info.dataLength = config->dataLength;
    info.maxDeltaCounter = config->maxDeltaCounter;
    info.offset = config->offset;
    const auto mode = dataIdModeMap_.find(config->dataIdMode);
    if (mode != dataIdModeMap_.end()) {
        info.dataIdMode = mode->second;
    }
    PrintE2EConfigInfo(info);
    return info;
}

// Joins the data ids with dots, so the list {1, 2, 3} is logged as 1.2.3 and an empty list as
// nothing. The enum values are cast to unsigned to be printed as numbers.
void TixWardendConfig::PrintE2EConfigInfo(const E2EConfigInfo& info) const {
    std::string ids;
    for (std::size_t i = 0U; i < info.dataIdList.size(); ++i) {
        ids += (i != 0U ? "." : "") + std::to_string(info.dataIdList[i]);
    }
    logger_->Verbose() << "Print E2E config info which register to wardend[e2eProfile="
                       << static_cast<unsigned>(info.e2eProfile) << ", dataIdList=" << ids
                       << ", disableE2ECheck=" << (info.disableE2ECheck ? 1 : 0)
                       << ", enableCRCHardware=" << (info.enableCRCHardware ? 1 : 0)
                       << ", minDataLength=" << info.minDataLength << ", maxDataLength=" << info.maxDataLength
                       << ", dataLength=" << info.dataLength << ", maxDeltaCounter=" << info.maxDeltaCounter
                       << ", dataIdMode=" << static_cast<unsigned>(info.dataIdMode)
                       << ", offset=" << info.offset << "]";
}

// Both halves are marked as unprotected although a caller fills in just one of them; the half that
// stays unused then does not read as E2E protected. The payload offset starts at its "none" value
// and is replaced only when the runtime sets the private payload flag.
EventInfo TixWardendConfig::DefaultEventInfo() const {
    EventInfo e;
    e.ddsEventInfo.e2eConfig = InitE2EConfigInfo();
    e.someipEventInfo.e2eConfig = InitE2EConfigInfo();
    e.ddsEventInfo.privatePayloadOffset = kNoPrivatePayloadOffset;
    return e;
}

// Fills the part of the record that DDS and SOME/IP share. With service "svc" and short name
// "evt[0]" the joined text is "svc/evt[0]", and both shortName and eventType become "svc/evt".
// Without a service name there is no leading slash. The pid is that of the calling process, so
// this has to run in the process that owns the event.
void TixWardendConfig::FillNames(const tix::cm::type::EntityInfo& runtime, EventRegisterInfo& record,
                                 const std::string& appName) const {
    const std::string& service = runtime.GetServiceName();
    const std::string full =
        service.empty() ? runtime.GetShortName() : service + "/" + runtime.GetShortName();
    record.shortName = GetEventType(full);
    record.eventType = record.shortName;
    record.serviceName = service;
    record.appName = appName;
    record.nodePid = static_cast<std::int32_t>(getpid());
}

// Maps each runtime transport to its wardend counterpart in the order of the set. A value without
// a case is dropped, so the result can be shorter than the input.
std::vector<TransportQos> TixWardendConfig::GetTransportQos(const std::set<dds::TransportQos>& transports,
                                                            const dds::DDSEventInfo& runtime) const {
    std::vector<TransportQos> out;
    for (const auto t : transports) {
        switch (t) {
            case dds::TransportQos::UDP:
                out.push_back(TransportQos::UDP);
                break;
            case dds::TransportQos::ICC:
                out.push_back(TransportQos::ICC);
                break;
            case dds::TransportQos::SHM:
                out.push_back(TransportQos::SHM);
                break;
            // DSHM is the one transport that depends on the event itself. Raw data, known from the
            // flag or from the data type name, becomes DSHM_MBUF unless direct processing is on; a
            // raw event with direct processing, or an event that is not raw, stays DSHM.
            case dds::TransportQos::DSHM: {
                const bool raw = runtime.GetRawDataFlag() || runtime.IsRawBuffer(runtime.GetDataTypeName());
                out.push_back(raw && !runtime.GetDirectProcess() ? TransportQos::DSHM_MBUF
                                                                 : TransportQos::DSHM);
                break;
            }
            case dds::TransportQos::FSHM:
                out.push_back(TransportQos::FSHM);
                break;
            case dds::TransportQos::PCIE:
                out.push_back(TransportQos::PCIE);
                break;
            default:
                break;
        }
    }
    return out;
}

// Creates the EventInfo that the rest of the DDS path goes on filling. The numeric kinds are
// narrowed to enums with a fallback: durability 1 is TRANSIENT_LOCAL and any other value VOLATILE,
// history 1 is KEEP_ALL and any other KEEP_LAST, while any non-zero reliability counts as
// RELIABLE.
EventInfo TixWardendConfig::ChangeDDSQosToWardendQos(const dds::DDSEventInfo& runtime) const {
    EventInfo e = DefaultEventInfo();
    auto& d = e.ddsEventInfo;
    d.durabilityQos =
        runtime.GetDurabilityKind() == 1U ? DurabilityQos::TRANSIENT_LOCAL : DurabilityQos::VOLATILE;
    d.reliabilityKind =
        runtime.GetReliabilityKind() != 0U ? ReliabilityKind::RELIABLE : ReliabilityKind::BEST_EFFORT;
    d.historyQos = runtime.GetHistoryKind() == 1U ? HistoryQos::KEEP_ALL : HistoryQos::KEEP_LAST;
    d.directProcess = runtime.GetDirectProcess();
    d.hugePage = runtime.GetHugePage();
    std::set<dds::TransportQos> transports;
    {
        // Holds the transport mutex just long enough to take a copy. The conversion below then
        // works on a fixed set and calls further getters of the runtime object without this lock
        // held.
        std::lock_guard<std::mutex> lock(runtime.GetTransportMutex());
        transports = runtime.GetTransportQos();
    }
    d.transportQos = GetTransportQos(transports, runtime);
    // Any mode other than 1 is mapped to 0, so no number outside these two reaches the enum cast.
    d.scheduleMode = static_cast<ScheduleMode>(runtime.GetScheduleMode() == 1U ? 1U : 0U);
    return e;
}

// Adds the remaining QoS values to an EventInfo that ChangeDDSQosToWardendQos has already
// prepared. Addresses are appended to discoveryMulticast, so calling it twice on the same info
// would list them twice.
void TixWardendConfig::GetDDSEventQosInfo(const dds::DDSEventInfo& runtime, EventInfo& info) const {
    auto& d = info.ddsEventInfo;
    // A negative domain id becomes 0, because a plain cast would wrap it: -1 would turn into
    // 65535.
    d.domainId = runtime.GetDomainId() < 0 ? 0U : static_cast<std::uint16_t>(runtime.GetDomainId());
    d.historyDepth = runtime.GetHistoryDepth();
    d.qosProfile = CString(runtime.GetQosProfile());
    d.topicName = CString(runtime.GetTopicName());
    d.fragSize = runtime.GetFragSize();
    d.listSize = runtime.GetListSize();
    d.poolSize = runtime.GetPoolSize();
    // The member keeps its default value when the runtime has no multicast address.
    if (!runtime.GetUdpMulticastAddr().empty()) {
        d.udpMulticastAddr = runtime.GetUdpMulticastAddr();
    }
    dds::ParticipantQos participant;
    {
        // Copies the participant QoS under the entity's mutex so that the loop over the discovery
        // addresses runs on a private snapshot, after the lock has been released.
        std::lock_guard<std::mutex> lock(runtime.GetMutex());
        participant = runtime.GetParticipantQos();
    }
    for (const auto& addr : participant.GetDiscoveryQos().GetDiscoveryMulticastAddr()) {
        d.discoveryMulticast.push_back(addr);
    }
    if (runtime.GetFSHMMulticastFlag()) {
        d.isFSHMMulticast = true;
        d.fshmMulticastAddr = runtime.GetFSHMMulticastAddr();
    }
}

// Builds the DDS part in a local EventInfo and stores it at the end. ChangeDDSQosToWardendQos must
// come first because it creates that object; the later steps only add to it or overwrite defaults.
void TixWardendConfig::GetDDSEventRegisterInfo(const dds::DDSEventInfo& runtime, EventRegisterInfo& record,
                                               bool isPub, const std::string& appName) const {
    EventInfo e = ChangeDDSQosToWardendQos(runtime);
    FillNames(runtime, record, appName);
    record.dataType = runtime.GetDataTypeName();
    record.isForcePlay = runtime.GetForcePlay();
    const auto& serialize = runtime.GetSerializeConfig();
    // The null check has to come before TypeFlagType, which dereferences the pointer. An event
    // without a serialisation config is registered as CM.
    record.serializeConfig.serializationType =
        serialize == nullptr ? SerializationType::CM : TypeFlagType(serialize);
    record.domainName = tix::platform::GetLocalDoaminName();
    logger_->Verbose() << "[TixWardendEventClient][Get app host domain name][domainName=" << record.domainName
                       << "]";

    auto& d = e.ddsEventInfo;
    d.serviceId = runtime.GetServiceId();
    d.instanceId = InstanceIdNumber(runtime.GetInstanceId());
    d.networkIP = FirstNetwork(runtime);
    // Needs networkIP from the line above. The lookup is by exact address, and an address
    // NetProcess does not know gives an empty mask.
    d.subnetMask = netProcess_->GetSubnetMaskByIp(d.networkIP);
    d.entityId = runtime.GetEntityId();
    d.iamInfo = runtime.GetIamFlag();
    d.iamResource = runtime.GetGrantStr();
    d.serviceGrant = runtime.GetServiceGrantStr();
    GetDDSEventQosInfo(runtime, e);
    d.instanceShortName = RoleName(runtime, isPub);
    for (const auto& attr : runtime.GetDDSAttributes()) {
        d.ddsAttributes[attr.first] = attr.second;
        logger_->Verbose() << "Register ddsAtrribute, atrribute type is " << attr.first
                           << " atrribute value is " << attr.second;
    }
    if (runtime.GetPrivatePayloadFlag()) {
        d.privatePayloadOffset = runtime.GetPrivatePayloadOffset();
    }
    d.e2eConfig = ChangeE2EInfoToTransportStruct(runtime.GetE2EConfig().get());
    // Replaces an earlier DDS entry in the record but leaves the entry of another driver alone.
    // After the move d refers to a moved-from object, which is why the log call below reads from
    // the record instead.
    record.driverEventInfo[DriverType::DDS] = std::move(e);
    PrintDdsRegisterInfo(record);
}

// Uses find because the record is const and must not gain an empty DDS entry just by being logged;
// without such an entry nothing is printed.
void TixWardendConfig::PrintDdsRegisterInfo(const EventRegisterInfo& record) const {
    const auto it = record.driverEventInfo.find(DriverType::DDS);
    if (it == record.driverEventInfo.end()) {
        return;
    }
    const auto& d = it->second.ddsEventInfo;
    auto line = logger_->Verbose();
    line << "[Register dds event info][nodePid=" << record.nodePid << ", shortName=" << record.shortName
         << ", eventType=" << record.eventType << ", Type=" << record.dataType
         << ", serviceId=" << d.serviceId << ", instanceId=" << d.instanceId
         << ", NetSegment=" << netProcess_->TransToNetSegment(d.networkIP, d.subnetMask)
         << ", domainId=" << d.domainId << ", qosProfile=" << d.qosProfile << ", topicName=" << d.topicName
         << ", instanceShortName=" << d.instanceShortName << ", historyDepth=" << d.historyDepth
         << ", directProcess=" << (d.directProcess ? 1 : 0) << ", fragSize=" << d.fragSize
         << ", listSize=" << d.listSize << ", privatePayloadOffset=" << d.privatePayloadOffset;
    if (d.durabilityQos == DurabilityQos::VOLATILE) {
        line << ", durabilityQos=VOLATILE";
    } else if (d.durabilityQos == DurabilityQos::TRANSIENT_LOCAL) {
        line << ", durabilityQos=TRANSIENT_LOCAL";
    }
    if (d.historyQos == HistoryQos::KEEP_LAST) {
        line << ", historyQos=KEEP_LAST";
    } else if (d.historyQos == HistoryQos::KEEP_ALL) {
        line << ", historyQos=KEEP_ALL";
    }
    line << ", transport=";
    for (const auto t : d.transportQos) {
        if (t == TransportQos::UDP) {
            line << "UDP|";
        } else if (t == TransportQos::ICC) {
            line << "ICC|";
        }
    }
    // The profile is compared as a raw byte with the "none" value, so the suffix is added only for
    // an event whose profile was converted.
    if (static_cast<std::uint8_t>(d.e2eConfig.e2eProfile) != kNoProtection) {
        line << ", E2E=true";
    }
}

// The set is sorted and free of duplicates, and so is the vector: {7, 3} becomes 3, 7.
std::vector<std::uint16_t> TixWardendConfig::SetToVector(const std::set<std::uint16_t>& ids) const {
    std::vector<std::uint16_t> out(ids.begin(), ids.end());
    auto line = logger_->Verbose();
    line << "Register someip group id is ";
    for (const auto id : out) {
        line << id << " ";
    }
    return out;
}

// Peer endpoints are recorded for subscribers only; a publisher or a runtime without peer config
// leaves the endpoint as it was. Entries with an empty ip are skipped, so the lists can be shorter
// than the configured ones.
void TixWardendConfig::SetPeerEventInfo(const someip::SomeipEventInfo& runtime, EventInfo& info,
                                        bool isPub) const {
    const auto& peers = runtime.GetPeerConfig();
    if (isPub || peers == nullptr) {
        return;
    }
    auto& endpoint = info.someipEventInfo.peerEndpoint;
    for (const auto& m : peers->multicasts) {
        if (!m.ip.empty()) {
            endpoint.multicasts.push_back(PeerMulticast{m.groupId, m.ip, m.port});
        }
    }
    for (const auto& u : peers->unicasts) {
        if (!u.ip.empty()) {
            endpoint.unicasts.push_back(PeerUnicast{u.ip, u.reliablePort, u.unreliablePort});
        }
    }
}

// Gives a default PduConfigInfo when the config is null or not a signal config, since dynamic_cast
// yields null in both cases. The PDU's name, length and flag come from the config, while
// truncation and length deviation come from the runtime event.
PduConfigInfo TixWardendConfig::ChangePduConfigToWardendPduConfigInfo(
    const std::shared_ptr<tix::common::SerializeConfig>& config,
    const someip::SomeipEventInfo& runtime) const {
    PduConfigInfo pdu;
    const auto* signal = dynamic_cast<const tix::common::SignalSerializeConfig*>(config.get());
    if (signal == nullptr) {
        return pdu;
    }
    pdu.pduName = signal->GetName();
    pdu.pduLength = signal->GetLength();
    pdu.pduFlag = signal->GetFlag();
    pdu.truncationEnabled = runtime.GetTruncationFlag();
    pdu.lengthDeviation = runtime.GetLengthDeviation();
    for (std::size_t i = 0U; i < signal->GetSignalCount(); ++i) {
        const tix::common::SignalInfo* s = signal->GetSignal(i);
        // Null signals are left out, so isignals can hold fewer entries than GetSignalCount
        // reports and positions in the two lists need not match.
        if (s == nullptr) {
            continue;
        }
        IsignalInfo out;
        out.signalName = s->name;
        out.signalKind = s->isArray ? "array" : "primitive";
        out.signalFlag = s->flag;
        out.startBit = s->startBit;
        out.signalLength = s->bitLength;
        // 1 gives mostSignificantByteLast and 2 gives opaque; any other value, 0 included, falls
        // back to mostSignificantByteFirst.
        out.byteOrder = s->byteOrder == 1U   ? "mostSignificantByteLast"
                        : s->byteOrder == 2U ? "opaque"
                                             : "mostSignificantByteFirst";
        pdu.isignals.push_back(std::move(out));
    }
    return pdu;
}

// Decides both the bytes and the type reported for them, in a fixed order: prebuilt data first,
// then no config (CM), then a signal config, then the SOME/IP tree, and last the config's type
// flag. The order matters because the later branches dereference config, which is known to be
// non-null only after the second step.
std::pair<EventInfo, SerializationType> TixWardendConfig::ChangeSomeipSerializeConfig(
    const someip::SomeipEventInfo& runtime) const {
    EventInfo e = DefaultEventInfo();
    auto& bytes = e.someipEventInfo.serializeData;
    const auto& prebuilt = runtime.GetSerializeData();
    const auto& config = runtime.GetSerializeConfig();
    const bool isSignal = config != nullptr && config->GetKind() == tix::common::SerializationKind::kSignal;
    // Prebuilt bytes are copied unchanged, without adding a version prefix, and win over any
    // config. The config then serves only to choose between SIGNAL_BASED and SOMEIP, and may be
    // null.
    if (!prebuilt.empty()) {
        bytes = prebuilt;
        return {std::move(e), isSignal ? SerializationType::SIGNAL_BASED : SerializationType::SOMEIP};
    }
    if (config == nullptr) {
        return {std::move(e), SerializationType::CM};
    }
    // Writes the version as four bytes, lowest first, ahead of the body, independent of the host's
    // byte order. Version 0x0102 would come out as 02 01 00 00. bytes is a reference into e, so
    // this has to run before e is moved into the result.
    auto withVersion = [&bytes](std::uint32_t version, const std::vector<std::uint8_t>& body) {
        bytes.reserve(4U + body.size());
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>((version >> (8 * i)) & 0xFFU));
        }
        bytes.insert(bytes.end(), body.begin(), body.end());
    };
    if (isSignal) {
        const auto body = TixWardendSerializeHelper::ChangeS2SSerializeConfigToRawData(
            ChangePduConfigToWardendPduConfigInfo(config, runtime));
        // An empty body means that serialising failed. The data then stays empty, without a lone
        // version prefix, but the event is still reported as SIGNAL_BASED.
        if (!body.empty()) {
            withVersion(kSerializeDataPduVersion, body);
        }
        return {std::move(e), SerializationType::SIGNAL_BASED};
    }
    // Passing false makes the helper hang the config below an extra root node. An empty result
    // covers a config of another kind, one that is not configured, one nested too deeply and a
    // serialiser failure; in these cases the type flag alone decides between CM and ROS.
    const auto tree = TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(config, false);
    if (!tree.empty()) {
        withVersion(kSerializeDataTreeVersion, tree);
        return {std::move(e), SerializationType::SOMEIP};
    }
    return {std::move(e), TypeFlagType(config)};
}

// SOME/IP counterpart of the DDS entry point. The serialisation step comes early because it
// creates the EventInfo that the lines after it fill in, together with the type stored in the
// record.
void TixWardendConfig::GetSOMEIPEventRegisterInfo(const someip::SomeipEventInfo& runtime,
                                                  EventRegisterInfo& record, bool isPub,
                                                  const std::string& appName) const {
    FillNames(runtime, record, appName);
    auto converted = ChangeSomeipSerializeConfig(runtime);
    EventInfo e = std::move(converted.first);
    record.serializeConfig.serializationType = converted.second;
    record.dataType = CString(runtime.GetDataTypeName());
    record.domainName = tix::platform::GetLocalDoaminName();
    logger_->Verbose() << "[TixWardendEventClient][Get app host domain name][domainName=" << record.domainName
                       << "]";

    auto& s = e.someipEventInfo;
    s.eventGroupIds = SetToVector(runtime.GetEventGroups());
    s.serviceId = runtime.GetServiceId();
    s.instanceId = InstanceIdNumber(runtime.GetInstanceId());
    {
        // The address is copied under the mutex, and the mask lookup that follows uses this copy,
        // so ip and mask belong to the same address even if the runtime's address changes in
        // between.
        std::lock_guard<std::mutex> lock(runtime.GetMutex());
        s.networkIP = runtime.GetAddress();
    }
    s.subnetMask = netProcess_->GetSubnetMaskByIp(s.networkIP);
    s.someipNetwork = FirstNetwork(runtime);
    s.entityId = runtime.GetEntityId();
    s.eventId = runtime.GetEventId();
    s.instanceShortName = RoleName(runtime, isPub);
    s.isReliable = runtime.GetReliable();
    s.majorVersion = runtime.GetMajorVersion();
    s.minorVersion = runtime.GetMinorVersion();
    s.iamInfo = runtime.GetIamFlag();
    s.iamResource = runtime.GetGrantStr();
    s.serverIamResource = runtime.GetSecondGrantStr();
    s.serviceGrant = runtime.GetServiceGrantStr();
    const auto port = runtime.GetPorts().find(isPub ? ServiceRole::PROVIDER : ServiceRole::USER);
    // A role without an entry in the port map is registered with the default port.
    s.port = port != runtime.GetPorts().end() ? port->second : kDefaultSomeipPort;
    s.e2eConfig = ChangeE2EInfoToTransportStruct(runtime.GetE2EConfig().get());
    s.thresholds = runtime.GetThresholds();
    SetPeerEventInfo(runtime, e, isPub);
    // As on the DDS path, the info is stored before logging because the print method looks it up
    // in the record; s must not be used after this move.
    record.driverEventInfo[DriverType::SOMEIP] = std::move(e);
    PrintSomeipRegisterInfo(record);
}

// Does nothing when the record holds no SOME/IP entry. For the serialised data only the size is
// logged, not the bytes.
void TixWardendConfig::PrintSomeipRegisterInfo(const EventRegisterInfo& record) const {
    const auto it = record.driverEventInfo.find(DriverType::SOMEIP);
    if (it == record.driverEventInfo.end()) {
        return;
    }
    const auto& s = it->second.someipEventInfo;
    logger_->Verbose() << "[TixWardendConfig][Register someip event info][serviceId=" << s.serviceId
                       << ", instanceId=" << s.instanceId << ", ip=" << s.networkIP
                       << ", someipNetwork=" << s.someipNetwork << ", eventId=" << s.eventId
                       << ", eventType=" << record.eventType << ", dataType=" << record.dataType
                       << ", instanceShortName=" << s.instanceShortName << ", nodepid=" << record.nodePid
                       << ", isEnableE2E="
                       << (static_cast<std::uint8_t>(s.e2eConfig.e2eProfile) != kNoProtection ? "true"
                                                                                              : "false")
                       << ", port=" << s.port << ", serializeDataSize=" << s.serializeData.size() << "]";
    PrintPeerEndpointInfo(s);
}

// Collects peers and thresholds in one multi-line entry. For a publisher the two peer lists print
// empty, as SetPeerEventInfo leaves them untouched. The threshold is cast so that it prints as a
// number even if its type is a single byte.
void TixWardendConfig::PrintPeerEndpointInfo(const SomeipEventInfo& info) const {
    auto line = logger_->Verbose();
    line << "[\nunicasts=[\n";
    for (const auto& u : info.peerEndpoint.unicasts) {
        line << "{ip=" << u.ip << ", reliable=" << u.reliable << ", unreliable=" << u.unreliable << "}\n";
    }
    line << "], \nmulticasts=[\n";
    for (const auto& m : info.peerEndpoint.multicasts) {
        line << "{groupId=" << m.groupId << ", ip=" << m.ip << ", port=" << m.port << "}\n";
    }
    line << "], \nthresholds=[\n";
    for (const auto& t : info.thresholds) {
        line << "{groupId=" << t.first << ", threshold=" << static_cast<unsigned>(t.second) << "}\n";
    }
    line << "]";
}

}  // namespace config
}  // namespace wardend
}  // namespace tix
