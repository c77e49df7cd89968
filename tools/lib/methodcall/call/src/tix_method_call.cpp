// Method call: set-up, the lookup through the daemon and the client configuration.
#include "tix/tools/methodcall/tix_method_call.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>

#include "await.h"
#include "tix/com/config/dds_config.h"
#include "tix/com/config/someip_config.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tix_qos_handler.h"
#include "tix/tools/tools_common_client_manager.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace tix {
namespace tixmethodcall {

namespace w = tix::wardend;
namespace cfg = tix::com::config;

namespace {

// Prepares the call: it keeps the user's options, finds the method through the daemons and turns
// its record into a DDS or SOME/IP client. Init has to succeed first, as it makes the node handle
// and finds the daemons. CreateMethod then gathers the answers of the daemons and goes on only if
// one record is left. CreateMethodClient copies that record into members, which the later
// serializing and decoding rely on, registers a configuration under the method's name and creates
// the client by that same name. Failures on the way are reported through the callback.
constexpr std::size_t kMaxMethodNameLength = 5000;
const char* const kLine = "--------------------------------------------------";

}  // namespace

// The table gives E2EStateName its texts. The client manager and the network helper are shared
// instances, not owned by this object alone.
TixMethodCall::TixMethodCall()
    : e2eResultNames_{{0, "kOk"},           {1, "kRepeated"},  {2, "kWrongSequence"}, {3, "kError"},
                      {4, "kNotAvailable"}, {5, "kNoNewData"}, {6, "kCheckDisabled"}},
      clientManager_(tixtools::common::ToolsCommonClientManager::GetInstance()),
      netProcess_(tixtools::utils::NetProcess::GetInstance()) {
    TixLog::InitLog();
}

TixMethodCall::~TixMethodCall() = default;

// The options, format and callback are stored before the daemons are looked for, so they remain
// readable after a failure. initialized_ is set last, which lets a failed Init be tried again.
bool TixMethodCall::Init(const String& methodName, const CallOptions& options, Callback callback) {
    // A repeated call returns false too, though the object is still set up from the first one.
    if (initialized_) {
        TixLog::Info() << "[TixMethodCall] Has been initialized, only need to initialize once.";
        return false;
    }
    // A node that cannot be initialized only leaves a warning; it is the missing daemons that make
    // Init fail.
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixtools") == -1) {
        TixLog::Warn() << "Roslike init failed.";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    nodeHandle_ = std::make_shared<com::NodeHandle>("");
    methodName_ = methodName;
    callOptions_ = options;
    // Two independent bits: bit 0 is set unless untypeset is chosen, bit 1 is set by noarr.
    // Default options give 1, noarr alone 3, untypeset alone 0 and both together 2.
    formatType_ = static_cast<std::uint8_t>((options.untypeset ? 0 : 1) | (options.noarr ? 2 : 0));
    callback_ = std::move(callback);
    if (!tixtools::common::FindDaemons(*clientManager_, "[TixMethodCall]", "Find service fail.")) {
        return false;
    }
    initialized_ = true;
    return true;
}

// Runs the callback on the calling thread, so the call goes on only when it returns. Without a
// callback the report is dropped.
void TixMethodCall::PrintUserInfo(const MethodCallInfo& info, TixmethodCallType type) const {
    if (callback_) {
        callback_(info, type);
    }
}

// ---- lookup ----

void TixMethodCall::CreateMethod(const String& methodName) {
    // The daemons are asked for the name without its instance; the instance is kept aside for
    // FilterMethodList.
    String instance;
    const String name = TixCommon::GetSubEventName(methodName, instance);
    MethodList list;
    // Every answer is appended to the same list, so a method known to several daemons can appear
    // more than once until the records are merged below.
    const auto asked = call::AskEveryDaemon(
        clientManager_->GetCurrentProxyList(),
        [&](const auto& proxy) { return proxy->QueryMethodInfo(name); },
        call::LinesIn("TixMethodCall::CreateMethod()", ""),
        [&](w::proxy::methods::QueryMethodInfo::Output& answer) { GetPubSub(answer.methodInfoList, list); });
    TixCommon::MergeMethodInfo(list);
    TixCommon::RemoveOfflineMethods(list);
    FilterMethodList(instance, list);
    // Exactly one record may remain. Two or more are as unusable as none, since nothing here could
    // choose between them; the user then has to narrow the call by instance, uuid, address or
    // domain.
    if (list.size() == 1) {
        CreateMethodClient(methodName, list);
        return;
    }
    TixLog::Warn() << "Unknown method or mergerd size is incorrect. size="
                   << static_cast<std::uint64_t>(list.size());
    // Not found while a daemon did not answer: the method may well be there.
    PrintUserInfo({"", methodName}, list.empty() && asked.Incomplete() ? TixmethodCallType::WARDEND_UNANSWERED
                                                                       : TixmethodCallType::UNKNOWN_METHOD);
}

// Appends and never clears, because it runs once for each daemon's answer.
void TixMethodCall::GetPubSub(const MethodList& answer, MethodList& list) const {
    if (answer.empty()) {
        TixLog::Info() << "MethodInfoWithPubSub list size is zero.";
        return;
    }
    list.insert(list.end(), answer.begin(), answer.end());
    TixLog::Info() << "MethodInfoWithPubSub list size is " << static_cast<std::uint64_t>(answer.size());
}

// A record has to pass the user's uuid, address and domain and then match the instance name
// exactly. An empty instance name is no wildcard: it matches only records whose own short name is
// empty. With records for instances "a" and "b", a call for "a" keeps one and a call without an
// instance keeps neither.
void TixMethodCall::FilterMethodList(const String& instanceName, MethodList& list) {
    const CommonFilter filter(callOptions_.uuid, callOptions_.networkIP, callOptions_.domainId);
    MethodList kept;
    for (const auto& record : list) {
        if (!TixCommon::CheckMethodEntity(record, filter)) {
            continue;
        }
        const auto& drivers = record.methodRegisterInfo.driverMethodInfo;
        if (drivers.empty()) {
            // Nothing to compare: such a record can only stand for the bare name.
            if (instanceName.empty()) {
                kept.push_back(record);
            }
            continue;
        }
        // Only the first driver's instance name is compared, also when the method is offered over
        // both bindings.
        const auto& first = *drivers.begin();
        if (first.first == w::DriverType::DDS) {
            if (first.second.ddsMethodInfo.instanceShortName == instanceName) {
                kept.push_back(record);
            }
        } else if (first.first == w::DriverType::SOMEIP) {
            if (first.second.someipMethodInfo.instanceShortName == instanceName) {
                kept.push_back(record);
            }
        } else {
            // A record of another driver is dropped, as no client could be configured for it.
            TixLog::Warn() << "Unknown driver type!";
        }
    }
    list = std::move(kept);
}

// ---- client ----

void TixMethodCall::CreateMethodClient(const String& methodName, const MethodList& list) {
    // The list must not be empty; CreateMethod calls this with exactly one record.
    const w::MethodRegisterInfo info = list.front().methodRegisterInfo;
    isFireAndForget_ = info.isFireAndForget;
    requestArgs_ = info.requestArgs;
    outputDatetypeName_ = info.outputDataTypeName;
    requestDataTypeName_ = info.inputDataTypeName;
    // Some records name no output type but list response arguments; the first of these then serves
    // as the type. If both are empty the name stays empty, and DealWithCallResult takes the method
    // as one without output.
    if (outputDatetypeName_.empty() && !info.responseArgs.empty()) {
        outputDatetypeName_ = info.responseArgs.front();
    }
    const bool hasDds = info.driverMethodInfo.count(w::DriverType::DDS) != 0;
    const bool hasSomeip = info.driverMethodInfo.count(w::DriverType::SOMEIP) != 0;
    serverHostInfo_ = info.appName;
    serverDomainInfo_ = info.domainName;
    String unused;
    const String name = TixCommon::GetSubEventName(methodName, unused);

    // Held to the end of the method, so that registering the configuration and creating the client
    // from it form one step for everyone who takes this lock. It is taken before mutex_; keep that
    // order elsewhere to avoid a deadlock.
    std::lock_guard<std::mutex> configLock(TixCommon::modifyConfigMutex_);
    // DDS wins when the method is offered over both bindings.
    if (hasDds) {
        protocol_ = static_cast<std::uint16_t>(w::DriverType::DDS);
        DDSConfig(methodName, info);
    } else if (hasSomeip) {
        protocol_ = static_cast<std::uint16_t>(w::DriverType::SOMEIP);
        SOMEIPConfig(methodName, info);
    }
    // Also held to the end, and CheckMethodClient reports from inside it. A callback must
    // therefore not call Stop during that report, as Stop takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    if (nodeHandle_) {
        // Only the name is passed, so the configuration has to be registered under that name
        // before this line.
        methodClient_ = nodeHandle_->CreateMethodClient<MethodType>(name);
    }
    TixLog::Info() << "Normal method: " << methodName;
    // The SOME/IP application state matters only when the call goes over SOME/IP.
    const bool overSomeip = protocol_ == static_cast<std::uint16_t>(w::DriverType::SOMEIP) && hasSomeip;
    if (!methodClient_ || (overSomeip && methodClient_.GetSomeipAppInitState() != 0)) {
        TixLog::Warn() << "Create sub failed! " << methodName;
        CheckMethodClient(methodName, hasDds, hasSomeip);
    }
}

// Records which binding failed and tells the user. DDS is tested first, in line with the choice
// made in CreateMethodClient; if the record has neither driver, nothing is reported.
void TixMethodCall::CheckMethodClient(const String& methodName, bool isDds, bool isSomeip) {
    if (isDds) {
        TixLog::Warn() << "New DDS sub failed for method: " << methodName;
        ddsSubFailed_ = true;
        PrintUserInfo({"", "New DDS sub failed for method: " + methodName},
                      TixmethodCallType::DDS_CLIENT_FAILED);
    } else if (isSomeip) {
        TixLog::Warn() << "New SOMEIP sub failed for method: " << methodName;
        someipSubFailed_ = true;
        PrintUserInfo({"", "New SOMEIP sub failed for method: " + methodName},
                      TixmethodCallType::SOMEIP_CLIENT_FAILED);
    }
}

// The serialization type and struct policy of request and reply.
void TixMethodCall::KeepSerializeConfigs(const w::MethodRegisterInfo& info) {
    // Kept as plain numbers: DoDeserialize compares the reply's type with enumerators cast the
    // same way and hands the reply's struct policy to the decoder.
    serializeTypeRequest_ = static_cast<std::uint32_t>(info.requestSerializeConfig.serializationType);
    serializeTypeReply_ = static_cast<std::uint32_t>(info.replySerializeConfig.serializationType);
    structPolicyRequest_ = static_cast<std::uint8_t>(info.requestSerializeConfig.structPolicy);
    structPolicyReply_ = static_cast<std::uint8_t>(info.replySerializeConfig.structPolicy);
}

// ---- DDS ----

void TixMethodCall::DDSConfig(const String& methodName, const w::MethodRegisterInfo& info) {
    // This has to run before PrintDDSConfig, which prints the members it sets.
    KeepSerializeConfigs(info);
    // The first entry is taken without a look at its key, so the DDS entry has to come first when
    // a record has both drivers.
    const w::DDSMethodInfo dds = info.driverMethodInfo.begin()->second.ddsMethodInfo;
    String unused;
    const String name = TixCommon::GetSubEventName(methodName, unused);
    auto config = std::make_shared<cfg::DDSMethodConfig>(name);
    config->SetDomainId(static_cast<std::int16_t>(dds.domainId));
    config->SetServiceId(info.serviceId);
    config->SetInstanceId(info.instanceId);
    config->SetRequestTopicName(dds.requestTopicName);
    config->SetReplyTopicName(dds.replyTopicName);
    config->SetIamInfo(dds.iamInfo);
    config->SetGrantStr(dds.iamResource);
    config->SetServiceGrantStr(dds.serviceGrant);
    // Only BEST_EFFORT gives 0; any other kind is treated as reliable.
    config->SetReliabilityKind(dds.reliabilityKind != w::ReliabilityKind::BEST_EFFORT ? 1 : 0);

    // Needs the server's host and domain, which CreateMethodClient stores before it calls this
    // method. The resulting modes also decide which memory sizes are set below.
    const auto modes = TixQosHandler::DealWithClientQos(dds.transportQos, serverHostInfo_, serverDomainInfo_);
    config->SetTransportMode(modes, 0);
    SetTransportModeConfig(config, dds, modes);

    // This is the name of the client itself, built from host and process id, not the server's
    // instance name from the record.
    const String instance = GetInstanceName(methodName);
    config->SetInstanceShortName(instance);
    TixLog::Verbose() << "instanceShortName: " << instance;
    DDSConfigNetInfo(config, dds);

    // Without an E2E configuration isE2E_ is left alone, and CheckAndSetE2EResult then ignores the
    // state that comes with the reply.
    if (auto e2e = TixCommon::GetE2EConfig(dds.e2eConfig)) {
        config->SetE2EConfig(e2e);
        isE2E_ = true;
    }
    tix::com::dds::WriterQos writer;
    writer.SetTransportMode(1);
    config->SetRequestWriterQos(writer);
    tix::cm::type::DiscoveryQos discovery;
    discovery.SetDiscoveryMulticastAddr(
        std::vector<std::string>(dds.discoveryMulticast.begin(), dds.discoveryMulticast.end()));
    tix::cm::driver::dds::ParticipantQos participant;
    participant.SetDiscoveryQos(discovery);
    config->SetParticipantQos(participant);

    TixLog::Verbose() << "methodName: " << name;
    PrintDDSConfig(info);
    // Comes last, when the configuration is complete; the client is created from it right after
    // this method returns.
    TixCommon::AddDDSMethodConfig(name, config);
}

// The two modes are tested independently, so both groups of sizes are set when both modes were
// chosen. For a mode that was not chosen, the sizes in the record are left out.
void TixMethodCall::SetTransportModeConfig(const std::shared_ptr<cfg::DDSMethodConfig>& config,
                                           const w::DDSMethodInfo& dds,
                                           const std::set<com::TransportMode>& modes) const {
    if (modes.count(com::TransportMode::SHM) != 0) {
        config->SetRequestFragSize(dds.requestFragSize);
        config->SetRequestListSize(dds.requestListSize);
        config->SetReplyFragSize(dds.replyFragSize);
        config->SetReplyListSize(dds.replyListSize);
        config->SetResourceAttr(TixCommon::GetUserInfo());
        TixLog::Verbose() << "requestFragSize: " << dds.requestFragSize
                          << " requestListSize: " << dds.requestListSize
                          << " replyFragSize: " << dds.replyFragSize
                          << " replyListSize: " << dds.replyListSize;
    }
    if (modes.count(com::TransportMode::FSHM) != 0) {
        config->SetRequestPoolSize(dds.requestPoolSize);
        config->SetReplyPoolSize(dds.replyPoolSize);
        TixLog::Verbose() << "requestPoolSize: " << dds.requestPoolSize
                          << " replyPoolSize: " << dds.replyPoolSize;
    }
}

// Builds "/tixmethod/call/", the host, "_" and the process id, then adds the text of the last
// bracket pair of the method name. The process id keeps callers on the same host apart. "calc"
// adds nothing, and "calc[a[b]]" adds "/a[b]".
TixMethodCall::String TixMethodCall::GetInstanceName(const String& methodName) const {
    struct utsname names {};
    // If uname fails the host is left empty and the name is still built, for example
    // "/tixmethod/call/_123".
    const std::string host = uname(&names) == 0 ? std::string(names.nodename) : std::string();
    // 5000 characters pass and 5001 do not. The test for an empty name is also needed for back()
    // below, which is undefined on an empty string.
    if (methodName.empty() || methodName.size() > kMaxMethodNameLength) {
        TixLog::Error() << "Method name length " << static_cast<std::uint64_t>(methodName.size())
                        << " should not be 0 or greater than 5000.";
        return String();
    }
    String result = "/tixmethod/call/" + host + "_" + std::to_string(getpid());
    if (methodName.back() != ']') {
        return result;
    }
    // The opening bracket that balances the closing one; the scan stops at the start.
    std::int64_t depth = 0;
    std::size_t open = std::string::npos;
    // Scans from the end, with i one past the character so that the unsigned counter can stop at
    // 0. In "m[x][y]" the last bracket raises the depth to 1, and the "[" at index 4 brings it
    // back to 0, so only "y" is taken. In "calc]" the depth stays at 1 and no position is found.
    for (std::size_t i = methodName.size(); i > 0; --i) {
        const char c = methodName[i - 1];
        depth += c == ']' ? 1 : (c == '[' ? -1 : 0);
        if (depth == 0) {
            open = i - 1;
            break;
        }
    }
    if (open == std::string::npos) {
        TixLog::Warn() << "[TixMethodCall][Unbalanced brackets in method name][name=" << methodName << "]";
        return result;
    }
    // The length leaves out both brackets: "calc[a]" has 7 characters and its bracket opens at 4,
    // so 7 - 4 - 2 = 1 character is taken.
    const String text = methodName.substr(open + 1, methodName.size() - open - 2);
    // A slash is added only where the text lacks one, so "[/inst/a]" and "[inst/a]" give the same
    // name. Comparing from position 0 is also valid for the empty text of "calc[]", which adds a
    // lone slash.
    return result + (text.compare(0, 1, "/") == 0 ? "" : "/") + text;
}

// A network given by the user wins. Otherwise an address of this host is looked up in the network
// segment of the record, and if there is none the network is left unset.
void TixMethodCall::DDSConfigNetInfo(const std::shared_ptr<cfg::DDSMethodConfig>& config,
                                     const w::DDSMethodInfo& dds) {
    if (!callOptions_.ddsNetwork.empty()) {
        config->SetNetwork(callOptions_.ddsNetwork);
        TixLog::Verbose() << "ddsNet: " << callOptions_.ddsNetwork;
        return;
    }
    const std::string segment = netProcess_->TransToNetSegment(dds.networkIP, dds.subnetMask);
    const std::string address = netProcess_->GetAvailIPinOS(segment);
    if (address.empty()) {
        TixLog::Warn() << "[TixMethodCall] Cannot find available ip from OS, networkSegment=" << segment
                       << ", using dds default ip.";
        return;
    }
    config->SetNetwork(address);
}

// What both bindings print: the output type, protocol and serialization.
void TixMethodCall::PrintCallConfig(const w::MethodRegisterInfo& info) const {
    // Prints the name from the record, so it is empty where CreateMethodClient fell back to the
    // first response argument.
    TixLog::Verbose() << "outputDatetypeName_: " << info.outputDataTypeName;
    TixLog::Verbose() << "protocol_: " << protocol_;
    TixLog::Verbose() << "serializeTypeRequest_: " << serializeTypeRequest_;
    TixLog::Verbose() << "serializeTypeReply_: " << serializeTypeReply_;
    TixLog::Verbose() << "structPolicyRequest_: " << static_cast<std::uint32_t>(structPolicyRequest_);
    TixLog::Verbose() << "structPolicyReply_: " << static_cast<std::uint32_t>(structPolicyReply_);
}

// Mixes values of the record with members, so it shows the right numbers only after
// KeepSerializeConfigs has run.
void TixMethodCall::PrintDDSConfig(const w::MethodRegisterInfo& info) const {
    const auto& dds = info.driverMethodInfo.begin()->second.ddsMethodInfo;
    TixLog::Verbose() << "domainId: " << dds.domainId;
    TixLog::Verbose() << "serviceId: " << info.serviceId;
    TixLog::Verbose() << "instanceId: " << info.instanceId;
    TixLog::Verbose() << "networkIP: " << dds.networkIP;
    TixLog::Verbose() << "requestTopicName_: " << dds.requestTopicName;
    TixLog::Verbose() << "replyTopicName_: " << dds.replyTopicName;
    PrintCallConfig(info);
    TixLog::Verbose() << "reliabilityKind_: " << static_cast<std::uint32_t>(dds.reliabilityKind);
    TixLog::Verbose() << kLine;
}

// ---- SOME/IP ----

void TixMethodCall::SOMEIPConfig(const String& methodName, const w::MethodRegisterInfo& info) {
    // Fills two configurations, one for the service and one for the method, which have to carry
    // the same service and instance ids.
    KeepSerializeConfigs(info);
    const w::SomeipMethodInfo someip = info.driverMethodInfo.begin()->second.someipMethodInfo;
    // These bytes describe the layout of request and reply. DoDeserialize tries the reply's bytes
    // first and uses the SOME/IP decoder if they parse; DDSConfig does not set them.
    requestConfigBytes_ = someip.requestSerializeData;
    replyConfigBytes_ = someip.replySerializeData;
    String unused;
    const String name = TixCommon::GetSubEventName(methodName, unused);
    auto service = std::make_shared<cfg::SOMEIPServiceConfig>(info.serviceId, info.instanceId);
    auto method =
        std::make_shared<cfg::SOMEIPMethodConfig>(name, info.serviceId, info.instanceId, someip.methodId);
    // The major version is cut to 8 bits here, while the minor version is passed on as it is.
    service->SetMajorVersion(static_cast<std::uint8_t>(someip.majorVersion));
    service->SetMinorVersion(someip.minorVersion);
    SOMEIPConfigNetInfo(service, method, someip);
    method->SetInstanceShortName(GetInstanceName(methodName));
    method->SetIamInfo(someip.iamInfo);
    method->SetGrantStr(someip.iamResource);
    method->SetServiceGrantStr(someip.serviceGrant);
    // The numbers run against intuition: reliable is 0, unreliable is 1.
    method->SetTransportMode(someip.isReliable ? 0 : 1);
    if (auto e2e = TixCommon::GetE2EConfig(someip.e2eConfig)) {
        method->SetE2EConfig(e2e);
        isE2E_ = true;
    }
    PrintSOMEIPConfig(method, info, someip);
    // The method is stored by name and the service by its two ids. Both have to be in place before
    // CreateMethodClient creates the client.
    TixCommon::AddSOMEIPMethodConfig(name, method);
    TixCommon::AddSOMEIPServiceConfig(info.serviceId, info.instanceId, service);
}

// The user's network replaces the one in the record. Service and method get the same value, so the
// two cannot disagree.
void TixMethodCall::SOMEIPConfigNetInfo(const std::shared_ptr<cfg::SOMEIPServiceConfig>& service,
                                        const std::shared_ptr<cfg::SOMEIPMethodConfig>& method,
                                        const w::SomeipMethodInfo& someip) {
    const String network =
        callOptions_.someipNetwork.empty() ? someip.someipNetwork : callOptions_.someipNetwork;
    service->SetNetwork(network);
    method->SetNetwork(network);
}

// The name, network and instance name are read back from the configuration, so the log shows what
// was set, including a network chosen by the user. It therefore has to run after those setters.
void TixMethodCall::PrintSOMEIPConfig(const std::shared_ptr<cfg::SOMEIPMethodConfig>& method,
                                      const w::MethodRegisterInfo& info,
                                      const w::SomeipMethodInfo& someip) const {
    TixLog::Verbose() << kLine;
    TixLog::Verbose() << "isReliable=" << (someip.isReliable ? "true" : "false");
    TixLog::Verbose() << "methodName: " << method->GetMethodName();
    TixLog::Verbose() << "Original methodId_: " << someip.methodId;
    TixLog::Verbose() << "serviceId_: " << info.serviceId;
    TixLog::Verbose() << "instanceId_: " << info.instanceId;
    TixLog::Verbose() << "majorVersion_: " << someip.majorVersion;
    TixLog::Verbose() << "minorVersion_: " << someip.minorVersion;
    TixLog::Verbose() << "someipNet: " << method->GetNetwork();
    TixLog::Verbose() << "instanceShortName: " << method->GetInstanceShortName();
    PrintCallConfig(info);
    TixLog::Verbose() << kLine;
}

}  // namespace tixmethodcall
}  // namespace tix
