/*
 * Gathers what the DDS and SOME/IP drivers know about one service method into a single record and
 * sends it to the wardend daemon. Registering and unregistering share one path and differ only in
 * the isOnline flag of the record. ChangeToMethodRegisterInfo walks the driver map, lets the first
 * usable entry fill the fields common to both drivers, and stores the driver-specific settings in
 * separate slots of driverMethodInfo. The finished record then goes to detail::SendRegistration
 * along with the caller's status object and its mutex. appName_ is read while the record is built,
 * so it must be set before that.
 */
#include "tix/tixcm/tixwardend/tix_wardend_method_client.h"

#include <unistd.h>

#include "reply.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/platform/local_domain_name.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_e2e_client.h"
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

namespace {

// Joins prefix and short name with a slash: "demo/calc" and "Add" give "demo/calc/Add". Without a
// prefix there is no slash at all, and GetMethodName then returns an empty string for the result.
std::string ComposedName(const tix::cm::type::EntityInfo& info) {
    return info.GetNamePrefix().empty() ? info.GetShortName()
                                        : info.GetNamePrefix() + "/" + info.GetShortName();
}

// Looks up the instance name for the caller's side, PROVIDER when isPub is true and USER
// otherwise. A role missing from the map gives an empty string, not an error.
std::string InstanceByRole(const tix::cm::type::EntityInfo& info, bool isPub) {
    const auto names = info.GetInstanceShortName();
    auto it = names.find(isPub ? ServiceRole::PROVIDER : ServiceRole::USER);
    return it != names.end() ? it->second : std::string();
}

// Takes the key of the first network entry and ignores further ones; an empty container gives an
// empty string, since begin() must not be dereferenced there.
std::string FirstNetwork(const tix::cm::type::EntityInfo& info) {
    return info.GetNetwork().empty() ? std::string() : info.GetNetwork().begin()->first;
}

w::E2EConfigInfo ConvertE2E(const tix::cm::type::EntityInfo& info) {
    w::config::TixWardendConfig config;
    return config.ChangeE2EInfoToTransportStruct(info.GetE2EConfig().get());
}

// A null config is reported as CM, the same as one whose type flag is set; only a config with a
// cleared flag becomes ROS.
w::SerializeConfig SerializationOf(const std::shared_ptr<tix::common::SerializeConfig>& config) {
    w::SerializeConfig out;
    out.serializationType =
        (config == nullptr || config->GetTypeFlag()) ? w::SerializationType::CM : w::SerializationType::ROS;
    bool policy = false;
    // The cast yields null for a null config or another config type, so the policy then stays
    // false and is sent as 0. A ShmSerializeConfig with the policy on is sent as 1.
    if (auto shm = std::dynamic_pointer_cast<tix::common::ShmSerializeConfig>(config)) {
        policy = shm->GetStructPolicy();
    }
    out.structPolicy = static_cast<w::StructSerializationPolicy>(policy ? 1U : 0U);
    return out;
}

}  // namespace

TixWardendMethodClient::TixWardendMethodClient()
    : logger_(tix::cm::utils::LogInitializer::GetInstance()->GetLog()),
      e2eClient_(std::make_shared<TixWardendE2EClient>()),
      netProcess_(tix::tixtools::utils::NetProcess::GetInstance()) {}

std::vector<w::TransportQos> TixWardendMethodClient::ToWardendTransports(
    const std::set<tix::cm::driver::dds::TransportQos>& transports) {
    return detail::WardendTransports(transports);
}

void TixWardendMethodClient::RegisterMethod(const MethodInfoMap& methods, bool isPub,
                                            const std::shared_ptr<std::mutex>& statusMutex,
                                            const std::shared_ptr<RegisterStatus>& status) {
    SendMethodInfoToWardend(methods, isPub, statusMutex, status, true);
}

void TixWardendMethodClient::UnregisterMethod(const MethodInfoMap& methods, bool isPub,
                                              const std::shared_ptr<std::mutex>& statusMutex,
                                              const std::shared_ptr<RegisterStatus>& status) {
    SendMethodInfoToWardend(methods, isPub, statusMutex, status, false);
}

// The record builder is the same for both directions and does not know which one is running, so
// isOnline has to be set here, after building and before sending.
void TixWardendMethodClient::SendMethodInfoToWardend(const MethodInfoMap& methods, bool isPub,
                                                     const std::shared_ptr<std::mutex>& statusMutex,
                                                     const std::shared_ptr<RegisterStatus>& status,
                                                     bool isOnline) {
    auto record = ChangeToMethodRegisterInfo(methods, isPub);
    record->isOnline = isOnline;
    RegisterMethodInfo(*record, isPub, statusMutex, status);
}

// Merges the driver entries of one method into one record. Null entries, drivers other than DDS
// and SOMEIP, and entries whose object does not match their key are skipped. If nothing usable
// remains, the caller still gets a non-null record that carries appName and nodePid.
std::shared_ptr<w::MethodRegisterInfo> TixWardendMethodClient::ChangeToMethodRegisterInfo(
    const MethodInfoMap& methods, bool isPub) const {
    auto record = std::make_shared<w::MethodRegisterInfo>();
    record->appName = appName_;
    record->nodePid = static_cast<std::int32_t>(getpid());
    // Generic because the DDS and SOME/IP structs are unrelated types that merely share the field
    // names networkIP and subnetMask. The result is used for the log line alone.
    auto segmentOf = [this](const auto& part) {
        return netProcess_->TransToNetSegment(part.networkIP, part.subnetMask);
    };
    for (const auto& entry : methods) {
        if (!entry.second) {
            continue;
        }
        const bool dds = entry.first == DriverType::DDS;
        if (dds) {
            // The map key is not enough to prove the object's type, so the cast checks it, and a
            // mismatch drops this entry without stopping the others.
            auto info = std::dynamic_pointer_cast<tix::cm::driver::dds::DDSMethodInfo>(entry.second);
            if (!info) {
                continue;
            }
            GetDDSMethodInfo(info, *record, isPub);
        } else if (entry.first == DriverType::SOMEIP) {
            auto info = std::dynamic_pointer_cast<tix::cm::driver::someip::SomeipMethodInfo>(entry.second);
            if (!info) {
                continue;
            }
            GetSOMEIPMethodInfo(info, *record, isPub);
        } else {
            continue;
        }
        // The segment of the side just read.
        const w::MethodInfo& side =
            record->driverMethodInfo[dds ? w::DriverType::DDS : w::DriverType::SOMEIP];
        // Both structs exist in every MethodInfo, but only the one belonging to this driver was
        // filled, so the choice must follow the same dds flag as the branch above.
        const std::string segment = dds ? segmentOf(side.ddsMethodInfo) : segmentOf(side.someipMethodInfo);
        logger_->Verbose() << "Change method info with methodType: " << record->methodName
                           << " instanceId : " << record->instanceId << " serviceId " << record->serviceId
                           << " netSegment:" << segment << (dds ? " with DDS" : " with Someip");
    }
    PrintMethodArgsList(*record);
    return record;
}

namespace {
// Fills the fields that do not depend on the driver, for whichever description type is passed in.
template <typename Desc>
void FillCommon(const Desc& info, w::MethodRegisterInfo& record, const TixWardendMethodClient& client) {
    // A name already present means an earlier driver entry filled the record. With both DDS and
    // SOMEIP in the map, the second call returns here; otherwise the arguments and error domains
    // would be appended twice.
    if (!record.methodName.empty()) {
        return;
    }
    record.methodName = ComposedName(info);
    // An instance id for which ValidUint16 delivers no value is recorded as 0.
    record.instanceId = tix::tixcm::utils::ValidUint16(info.GetInstanceId()).second.value_or(0U);
    record.serviceId = info.GetServiceId();
    record.isFireAndForget = info.GetNoOutput();
    record.serviceName = info.GetNamePrefix();
    for (const auto& a : info.GetInputArgs()) {
        record.requestArgs.push_back(a);
    }
    for (const auto& a : info.GetOutputArgs()) {
        record.responseArgs.push_back(a);
    }
    // Fire-and-forget methods have no output, so their output type name is left empty. The input
    // type name is composed instead of read: prefix "demo/calc" and short name "Add" give
    // "demo/calc/AddInput", and without a prefix it is empty.
    record.outputDataTypeName = info.GetNoOutput() ? std::string() : info.GetOutputDataTypeName();
    record.inputDataTypeName = info.GetNamePrefix().empty()
                                   ? std::string()
                                   : info.GetNamePrefix() + "/" + info.GetShortName() + "Input";
    auto serialization = client.GetMethodSerializationInfo(info);
    record.requestSerializeConfig = serialization.first;
    record.replySerializeConfig = serialization.second;
    for (const auto& d : info.GetErrorDomains()) {
        w::ErrorDomainInfo e;
        e.id = d.id;
        e.name = d.name;
        record.errorDomains.push_back(e);
    }
}
}  // namespace

// Adds the DDS part to the record. The composed name is worked out again from this entry instead
// of being read from record.methodName, which may stem from the other driver.
void TixWardendMethodClient::GetDDSMethodInfo(
    const std::shared_ptr<tix::cm::driver::dds::DDSMethodInfo>& info, w::MethodRegisterInfo& record,
    bool isPub) const {
    FillCommon(*info, record, *this);
    record.domainName = GetHostDomainInfo();
    record.driverMethodInfo[w::DriverType::DDS] = GetDDSMethodRegisterInfo(info, isPub, ComposedName(*info));
}

void TixWardendMethodClient::GetSOMEIPMethodInfo(
    const std::shared_ptr<tix::cm::driver::someip::SomeipMethodInfo>& info, w::MethodRegisterInfo& record,
    bool isPub) const {
    FillCommon(*info, record, *this);
    record.domainName = GetHostDomainInfo();
    record.driverMethodInfo[w::DriverType::SOMEIP] = GetSomeipMethodRegisterInfo(info, isPub);
}

w::DDSMethodInfo TixWardendMethodClient::ChangeDDSQosToWardendQos(
    const tix::cm::driver::dds::DDSMethodInfo& info) const {
    w::DDSMethodInfo out;
    // Lets 0 and 1 through and turns anything else into 0, so a value of 2 becomes 0. This keeps
    // the casts below to the first two values of the wardend enums.
    auto zeroOrOne = [](std::uint8_t v) { return v <= 1U ? v : std::uint8_t{0U}; };
    out.requestDurabilityQos = static_cast<w::DurabilityQos>(zeroOrOne(info.GetRequestDurability()));
    out.replyDurabilityQos = static_cast<w::DurabilityQos>(zeroOrOne(info.GetReplyDurability()));
    out.requestHistoryQos = static_cast<w::HistoryQos>(zeroOrOne(info.GetRequestHistory()));
    out.replyHistoryQos = static_cast<w::HistoryQos>(zeroOrOne(info.GetReplyHistory()));
    out.transportQos = ToWardendTransports(info.GetTransportQos());
    return out;
}

w::MethodInfo TixWardendMethodClient::GetDDSMethodRegisterInfo(
    const std::shared_ptr<tix::cm::driver::dds::DDSMethodInfo>& info, bool isPub,
    const std::string& composedName) const {
    w::MethodInfo out;
    w::DDSMethodInfo& d = out.ddsMethodInfo;
    // This assigns the whole struct, so it has to come first; any field set before it would be
    // overwritten. Because d refers into out, the later assignments land directly in the returned
    // object.
    d = ChangeDDSQosToWardendQos(*info);
    d.methodName = GetMethodName(composedName);
    d.instanceShortName = InstanceByRole(*info, isPub);
    d.requestTopicName = info->GetRequestTopicName();
    d.replyTopicName = info->GetReplyTopicName();
    d.networkIP = FirstNetwork(*info);
    // The mask is looked up from the address set on the line before, so these two must stay in
    // this order.
    d.subnetMask = netProcess_->GetSubnetMaskByIp(d.networkIP);
    // The field is unsigned, so a negative domain id such as -1 is sent as 0.
    d.domainId = info->GetDomainId() < 0 ? 0U : static_cast<std::uint16_t>(info->GetDomainId());
    // The values are picked by position: the provider side sends elements 1 and 2, the user side
    // elements 3 and 0. All four positions must therefore exist.
    const auto& qos = info->GetEndpointQosValues();
    d.roleValue1 = isPub ? qos[1] : qos[3];
    d.roleValue2 = isPub ? qos[2] : qos[0];
    d.requestFragSize = info->GetRequestFragSize();
    d.requestListSize = info->GetRequestListSize();
    d.replyFragSize = info->GetReplyFragSize();
    d.replyListSize = info->GetReplyListSize();
    d.e2eConfig = ConvertE2E(*info);
    d.reliabilityKind =
        info->GetReliability() != 0U ? w::ReliabilityKind::RELIABLE : w::ReliabilityKind::BEST_EFFORT;
    d.iamInfo = info->GetIamFlag();
    d.iamResource = info->GetGrantStr();
    d.serviceGrant = info->GetServiceGrantStr();
    d.requestPoolSize = info->GetRequestPoolSize();
    d.replyPoolSize = info->GetReplyPoolSize();
    tix::cm::driver::dds::ParticipantQos participant;
    {
        // The participant settings are copied under the lock of the info object, and the loop
        // below reads the local copy, so the mutex is held no longer than the copy takes.
        std::lock_guard<std::mutex> lock(info->GetMutex());
        participant = info->GetParticipantQos();
    }
    for (const auto& a : participant.GetDiscoveryQos().GetDiscoveryMulticastAddr()) {
        d.discoveryMulticast.push_back(a);
    }
    logger_->Verbose() << "Get method info with methodname: " << d.methodName
                       << ", requestTopicName: " << d.requestTopicName
                       << ", replyTopicName: " << d.replyTopicName
                       << ", instanceShortName: " << d.instanceShortName << " with DDS";
    return out;
}

// Builds the SOME/IP slot; the DDS half of the returned MethodInfo keeps its defaults.
w::MethodInfo TixWardendMethodClient::GetSomeipMethodRegisterInfo(
    const std::shared_ptr<tix::cm::driver::someip::SomeipMethodInfo>& info, bool isPub) const {
    w::MethodInfo out;
    w::SomeipMethodInfo& s = out.someipMethodInfo;
    s.methodId = info->GetMethodId();
    {
        // Only the address is read under the lock. The mask lookup afterwards works on the copy in
        // s.networkIP and runs with the mutex released.
        std::lock_guard<std::mutex> lock(info->GetMutex());
        s.networkIP = info->GetAddress();
    }
    s.subnetMask = netProcess_->GetSubnetMaskByIp(s.networkIP);
    s.someipNetwork = FirstNetwork(*info);
    s.instanceShortName = InstanceByRole(*info, isPub);
    s.minorVersion = info->GetMinorVersion();
    s.majorVersion = info->GetMajorVersion();
    s.isReliable = info->GetReliable();
    s.iamInfo = info->GetIamFlag();
    s.iamResource = info->GetGrantStr();
    s.serviceGrant = info->GetServiceGrantStr();
    s.e2eConfig = ConvertE2E(*info);
    s.requestSerializeData = w::config::TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(
        info->GetRequestSerializeConfig(), true);
    s.replySerializeData = w::config::TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(
        info->GetReplySerializeConfig(), true);
    logger_->Verbose() << "Get someip register method info[methodId=" << s.methodId
                       << ", instanceShortName=" << s.instanceShortName
                       << ", requestSerializeSize=" << s.requestSerializeData.size()
                       << ", replySerializeSize=" << s.replySerializeData.size() << "]";
    return out;
}

// The request config comes first and the reply config second; FillCommon relies on that order.
std::pair<w::SerializeConfig, w::SerializeConfig> TixWardendMethodClient::GetMethodSerializationInfo(
    const tix::cm::type::MethodInfo& info) const {
    return {SerializationOf(info.GetRequestSerializeConfig()),
            SerializationOf(info.GetReplySerializeConfig())};
}

void TixWardendMethodClient::PrintMethodArgsList(const w::MethodRegisterInfo& record) const {
    std::string in;
    for (const auto& a : record.requestArgs) {
        in += a + " ";
    }
    std::string out;
    for (const auto& a : record.responseArgs) {
        out += a + " ";
    }
    logger_->Verbose() << "Method input agrs: " << in;
    logger_->Verbose() << "Method output agrs: " << out;
}

// Keeps the part from the last slash on, slash included: "demo/calc/Add" gives "/Add". A name
// without a slash gives an empty string.
std::string TixWardendMethodClient::GetMethodName(const std::string& name) const {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(slash);
}

std::string TixWardendMethodClient::GetHostDomainInfo() const {
    std::string name = tix::platform::GetLocalDoaminName();
    logger_->Verbose() << "[TixWardendMethodClient][Get app host domain name][domainName=" << name << "]";
    return name;
}

void TixWardendMethodClient::RegisterMethodInfo(const w::MethodRegisterInfo& record, bool isPub,
                                                const std::shared_ptr<std::mutex>& statusMutex,
                                                const std::shared_ptr<RegisterStatus>& status) const {
    // The texts are matched to the struct's fields by position, so their order matters. Being
    // static, the table is built once and outlives each call.
    static const detail::RegistrationTexts kTexts{
        "Begin to send method info to wardend[methodName=",
        "Proxy is not created, register method info fail",
        "TixWardendClient register method info msg cannot send out",
        "Get Wardend reply, but maybe has some problem with register MethodInfo",
        "method info successfully[methodName=",
        ", isOnline=",
        "Send method info to wardend end[methodName=",
        ", isonline=",
    };
    // The callback marks the message as a method registration and puts the record into it. It
    // captures record by reference, so it may run only while the caller's record is still alive.
    detail::SendRegistration(logger_, kTexts, TixWardendClient::GetInstance()->GetWardendProxy(),
                             record.methodName, isPub, record.isOnline, statusMutex, status,
                             [&record](w::AppRegisterInfo& app) {
                                 app.infoType = w::AppRegisterInfoType::METHOD;
                                 app.methodRegisterInfo = record;
                             });
}

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix
