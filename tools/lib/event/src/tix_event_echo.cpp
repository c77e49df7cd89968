/*
 * Echoes one event at a time: an Echo call looks the event up through wardend, registers its
 * transport config, subscribes, and passes each received sample to the caller's callback as text
 * or as a SampleInfo. echoRecord_ describes the running echo under echoMutex_, and an empty
 * eventName_ in it means idle. SubscribeEvent copies what reception needs into a Sink, so the
 * receive path works from that snapshot and not from the record. A sample then goes through
 * Receive: E2E check, buffer copy, truncation, decoding, delivery. Stop ends the subscription and
 * clears the record, after which a new Echo can start.
 */
#include "tix/tools/event/tix_event_echo.h"

#include <cstdlib>
#include <regex>
#include <utility>

#include "tix/com/node_handle.h"
#include "tix/com/thread_group.h"
#include "tix/common_filter.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/datatype/tix_s2s_deserializer.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"
#include "tix/tools/serialize_config/serialize_config_helper.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_helper.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"
#include "tix_event_echo_mbuf.h"
#include "tix_event_echo_receive.h"

namespace tix {
namespace tixevent {

namespace w = tix::wardend;
using tixtools::common::SerializeConfigHelper;
using tixtools::common::ToolsCommonClientManager;

namespace {

constexpr std::uint32_t kEchoQueueSize = 10U;
// An e2eProfile equal to this value means the event has no E2E protection; RegisterEvent derives
// isE2E_ from the comparison.
constexpr std::uint8_t kNoE2EProfile = 0xFFU;
// Passed along with a text key to the log calls made while handling samples, where one bad setting
// would otherwise log for each sample.
constexpr std::uint32_t kLogLimit = 500U;

// regex_match needs the whole text to match, so patterns written without ^ and $ are still
// anchored at both ends.
bool Matches(const std::string& text, const std::regex& pattern) {
    return std::regex_match(text, pattern);
}

// The first segment must begin with a letter, later ones may begin with a digit or underscore, and
// bracketed suffixes may follow. "/Cam1/0raw[12]" matches, while "Cam1", "/1cam" and "/cam/" do
// not. The function-local static compiles the pattern once, on first use.
const std::regex& NamePattern() {
    static const std::regex pattern("/[A-Za-z]+[A-Za-z0-9_]*(/[A-Za-z0-9_]+)*(\\[[A-Za-z0-9_/]+\\])*",
                                    std::regex::ECMAScript);
    return pattern;
}

bool HasTransport(const std::vector<w::TransportQos>& list, w::TransportQos qos) {
    for (const auto q : list) {
        if (q == qos) {
            return true;
        }
    }
    return false;
}

// Serialization type to the plain decoder's deserialize type: CM 0, ROS 1.
bool DeserializeTypeOf(w::SerializationType type, TixDeserializer::DeserializeType& out) {
    switch (type) {
        case w::SerializationType::CM:
            out = 0U;
            return true;
        case w::SerializationType::ROS:
            out = 1U;
            return true;
        // Other types, SIGNAL_BASED among them, have no plain decoder; out stays as it was and
        // ChooseDecoder leaves the sink without a decoder.
        default:
            return false;
    }
}

}  // namespace

TixEventEcho::EchoRecord::EchoRecord() = default;
TixEventEcho::EchoRecord::~EchoRecord() = default;
TixEventEcho::EchoRecord::EchoRecord(EchoRecord&&) noexcept = default;
// Move assignment is how an echo is reset: assigning a fresh EchoRecord drops the name, callbacks
// and subscriber together, and the empty name marks the object idle.
TixEventEcho::EchoRecord& TixEventEcho::EchoRecord::operator=(EchoRecord&&) noexcept = default;

// The serialization type given here is just a starting value; a successful wardend query replaces
// it with the event's own type.
TixEventEcho::TixEventEcho() : TixEventEcho(nullptr, w::SerializationType::CM) {}

TixEventEcho::TixEventEcho(const CustomDeserializer& customDeserializer)
    : TixEventEcho(customDeserializer, w::SerializationType::ROS) {}

TixEventEcho::TixEventEcho(const CustomDeserializer& customDeserializer, w::SerializationType type)
    : customDeserializer_(customDeserializer),
      serializationType_(type),
      sampleInfo_(std::make_unique<SampleInfo>()),
      clientManager_(ToolsCommonClientManager::GetInstance()),
      stopFlag_(std::make_shared<std::atomic<bool>>(false)) {
    TixLog::InitLog();
    options_ = EchoOptions();
}

TixEventEcho::~TixEventEcho() {
    // The name is copied under the lock and the lock released first, because Stop takes echoMutex_
    // itself and would deadlock on it. The subscription's lambdas hold a raw this, so it has to
    // end before the members are destroyed. When nothing is echoing, Stop finds no subscriber and
    // returns.
    String running;
    {
        std::lock_guard<std::mutex> lock(echoMutex_);
        running = echoRecord_.eventName_;
    }
    Stop(running);
}

std::uint8_t TixEventEcho::FormatOf(const EchoOptions& options) {
    if (options.untypeset_) {
        return options.noarr_ ? NO_ARR_JSON : JSON_STRING;
    }
    return options.noarr_ ? NO_ARR_ROS : ROS_STRING;
}

// Uses the status as an index into the texts: 2 gives "kWrongSequence", and 7 or above gives
// "kUnknown". Both results are statics, so the returned reference stays valid.
const std::string& TixEventEcho::E2EStatusText(std::uint8_t status) {
    static const std::vector<std::string> texts = {"kOk",           "kRepeated",  "kWrongSequence", "kError",
                                                   "kNotAvailable", "kNoNewData", "kCheckDisabled"};
    static const std::string unknown = "kUnknown";
    return status < texts.size() ? texts[status] : unknown;
}

// Both overloads share DoEcho; the callback type alone decides whether samples arrive as plain
// text or as SampleInfo.
std::uint32_t TixEventEcho::Echo(const String& eventName, const EchoOptions& options,
                                 const TextCallback& callback) {
    return DoEcho(eventName, options, callback);
}

std::uint32_t TixEventEcho::Echo(const String& eventName, const EchoOptions& options,
                                 const SampleCallback& callback) {
    return DoEcho(eventName, options, callback);
}

// Runs the start sequence: check, query, register, store the callback, subscribe. It returns 0 on
// success and also when an echo is already running, in which case the new callback is not
// installed. A failed step returns its own code and leaves echoRecord_ idle, so the caller may try
// again.
template <typename Callback>
std::uint32_t TixEventEcho::DoEcho(const String& eventName, const EchoOptions& options,
                                   const Callback& callback) {
    bool running = false;
    const std::uint32_t checked = InitAndCheckValid(eventName, options, running);
    if (checked != 0U || running) {
        return checked;
    }
    // InitAndCheckValid released this mutex on return, so the idle test is repeated here. From now
    // on the lock is held until the subscription stands or has failed, which keeps two callers
    // from both starting one.
    std::lock_guard<std::mutex> echoLock(echoMutex_);
    if (!echoRecord_.eventName_.empty()) {
        // Another caller started an echo between the check and here.
        TixLog::Warn() << "Event '" << echoRecord_.eventName_ << "' is already in echoing";
        return 0U;
    }
    w::EventRegisterInfo record;
    bool unanswered = false;
    if (!QueryEventInfoFromWardend(eventName, record, unanswered)) {
        // Tells a query that reported an error from one that ran but did not yield exactly one
        // acceptable record.
        return unanswered ? echoresult::kUnanswered : echoresult::kQueryFailed;
    }
    // Held across registering and subscribing, so no other holder of this mutex can act between
    // the two. It is taken after echoMutex_; code that needs both must keep that order or risk a
    // deadlock.
    std::lock_guard<std::mutex> configLock(TixCommon::modifyConfigMutex_);
    // On an error code RegisterEvent has not yet written to echoRecord_, so returning here needs
    // no cleanup.
    const std::uint32_t registered = RegisterEvent(eventName, options_, record);
    if (registered != 0U) {
        return registered;
    }
    // The callback must be in the record before SubscribeEvent, which copies it into the sink. The
    // branch is chosen at compile time, so exactly one of the two callback fields is set per echo.
    if constexpr (std::is_same<Callback, TextCallback>::value) {
        echoRecord_.textCallback_ = callback;
    } else {
        echoRecord_.sampleCallback_ = callback;
    }
    // On failure SubscribeEvent has already reset echoRecord_, so the name stored by RegisterEvent
    // does not block the next Echo.
    if (!SubscribeEvent(eventName, record)) {
        return echoresult::kSubscribeFailed;
    }
    TixLog::Info() << "Event '" << eventName << "' is echoing...";
    return 0U;
}

std::uint32_t TixEventEcho::InitAndCheckValid(const String& eventName, const EchoOptions& options,
                                              bool& running) {
    // Initialize runs once per object and its result is kept in initOk_, so later calls,
    // concurrent ones included, wait for it or reuse it.
    std::call_once(initFlag_, [this] { initOk_ = Initialize(); });
    if (!initOk_) {
        return echoresult::kNoWardend;
    }
    const std::uint32_t code = CheckParam(eventName, options);
    if (code != 0U) {
        return code;
    }
    // Stored before the test for a running echo, and Decode loads the format for each sample. An
    // Echo call with valid parameters therefore changes the output format of an echo already in
    // progress, even though it starts nothing itself.
    formatType_.store(FormatOf(options));
    TixLog::Debug() << "Starting echo event '" << eventName << "'...";
    std::lock_guard<std::mutex> lock(echoMutex_);
    if (!echoRecord_.eventName_.empty()) {
        TixLog::Warn() << "Event '" << echoRecord_.eventName_ << "' is already in echoing";
        running = true;
        return 0U;
    }
    // Reached only while idle, so a refused second call does not overwrite the options of the
    // running echo.
    options_ = options;
    return 0U;
}

bool TixEventEcho::Initialize() {
    TixLog::Info() << "Initializing wardend connections...";
    if (!InitWardendConnection()) {
        TixLog::Error() << "Failed to initialize wardend connection";
        return false;
    }
    TixLog::Info() << "Initializing tix::com interface...";
    if (!InitializeTixComInterface()) {
        TixLog::Error() << "Failed to initialize tix::com interface";
        return false;
    }
    return true;
}

bool TixEventEcho::InitWardendConnection() {
    // The last argument 0 means do not overwrite: a level the user has already exported stays in
    // force, and "error" is just the default.
    if (setenv("SOMEIP_LOG_LEVEL", "error", 0) != 0) {
        TixLog::Error() << "Failed to set up environment vairable '"
                        << "SOMEIP_LOG_LEVEL"
                        << "'";
        return false;
    }
    clientManager_->FindWardendService();
    TixLog::Debug() << "[TixEventEcho] Find wardend service over";
    // With no wardend instance there is nobody to ask for event or type information, so
    // initialization fails here.
    const std::size_t count = clientManager_->GetProxyListSize();
    if (count == 0U) {
        TixLog::Warn() << "Failed to find wardend service";
        return false;
    }
    TixLog::Debug() << "Found " << count << " wardend instance(s)";
    return true;
}

bool TixEventEcho::InitializeTixComInterface() {
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixtools") == -1) {
        return false;
    }
    // Created after the node is initialized; SubscribeEvent uses this handle without checking it,
    // relying on initOk_ having been true.
    nodeHandle_ = std::make_unique<tix::com::NodeHandle>("");
    return true;
}

// Returns the code of the first rule broken, or 0. Apart from the event name, an empty string
// option means not given and skips its check. The patterns are statics, compiled on the first
// call.
std::uint32_t TixEventEcho::CheckParam(const String& eventName, const EchoOptions& options) {
    static const std::regex ddsNetwork("^(?:(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])(\\.(?!$)|$)){4}$",
                                       std::regex::ECMAScript);
    static const std::regex someipNetwork("[a-zA-Z_][a-zA-Z0-9_]*", std::regex::ECMAScript);
    static const std::regex ipv4("^((25[0-5]|2[0-4]\\d|[01]?\\d\\d?)\\.){3}(25[0-5]|2[0-4]\\d|[01]?\\d\\d?)$",
                                 std::regex::ECMAScript);
    // Takes just the full form of eight groups; a shortened address such as "::1" does not match.
    static const std::regex ipv6("^([\\da-fA-F]{1,4}:){7}[\\da-fA-F]{1,4}$", std::regex::ECMAScript);
    static const std::regex uuid("[0-9]*", std::regex::ECMAScript);

    if (eventName.empty() || eventName.size() > TixCommon::kMaxEventNameLength) {
        TixLog::Error() << "Event name length should not be 0 or greater than 5000.";
        return echoresult::kInvalidEventName;
    }
    if (!Matches(eventName, NamePattern())) {
        return echoresult::kInvalidEventName;
    }
    if (!options.ddsNetwork_.empty() && !Matches(options.ddsNetwork_, ddsNetwork)) {
        TixLog::Error() << "DDS Network '" << options.ddsNetwork_ << "' format error";
        return echoresult::kInvalidDdsNetwork;
    }
    if (!options.someipNetwork_.empty() && !Matches(options.someipNetwork_, someipNetwork)) {
        TixLog::Error() << "SOME/IP Network '" << options.someipNetwork_ << "' format error";
        return echoresult::kInvalidSomeipNetwork;
    }
    if (!options.networkIP_.empty() && !Matches(options.networkIP_, ipv4) &&
        !Matches(options.networkIP_, ipv6)) {
        TixLog::Error() << "Network IP '" << options.networkIP_ << "' format error";
        return echoresult::kInvalidIp;
    }
    TixLog::Verbose() << "Event uuid '" << options.uuid_ << "'";
    if (!options.uuid_.empty() && !Matches(options.uuid_, uuid)) {
        TixLog::Error() << "Event uuid '" << options.uuid_ << "' format error";
        return echoresult::kInvalidUuid;
    }
    TixLog::Verbose() << "DomainId '" << options.domainId_ << "'";
    // kNoDomainId stands for no domain requested, as CheckMethodEntity shows, so it is let through
    // whatever the upper limit.
    if (options.domainId_ >= TixCommon::kMaxDomainId && options.domainId_ != TixCommon::kNoDomainId) {
        TixLog::Error() << "DomainId '" << options.domainId_ << "' range error";
        return echoresult::kInvalidDomainId;
    }
    return 0U;
}

bool TixEventEcho::QueryEventInfoFromWardend(const String& eventName, w::EventRegisterInfo& record,
                                             bool& unanswered) {
    TixLog::Info() << "Querying event info from wardend[eventName=" << eventName << "]";
    // The filter comes from options_, which InitAndCheckValid must have filled before this call.
    const CommonFilter filter(options_.uuid_, options_.networkIP_, options_.domainId_);
    TixCommon::EventList records;
    unanswered = TixCommon::Query(filter, eventName, records) != 0;
    // Exactly one record is required: with none there is nothing to echo, and with two or more the
    // choice would be arbitrary until the caller narrows it by uuid, IP or domain. The size test
    // comes first, so front() is not reached on an empty list.
    if (records.size() != 1U || !CheckMethodEntity(records.front())) {
        TixLog::Error() << "Query result of event '" << eventName << "' is invalid.";
        return false;
    }
    record = records.front().eventRegisterInfo;
    // The type and uuid outlive this call: the type selects the decoder in ChooseDecoder, and the
    // uuid becomes part of the name used to register and subscribe. Neither is touched when the
    // query fails.
    serializationType_ = record.serializeConfig.serializationType;
    uuid_ = records.front().uuid;
    TixLog::Info() << "[TixEventEcho query event info][Serializetype="
                   << (serializationType_ == w::SerializationType::CM ? "CM]" : "ROS]");
    return true;
}

// Compares the returned record with the requested uuid, domain and IP; an option that was not
// given matches anything. The domain is compared for DDS only. An event listing both transports
// must match the IP on both, and one listing no transport passes on its uuid alone.
bool TixEventEcho::CheckMethodEntity(const w::EventInfoWithPubSub& record) const {
    if (!options_.uuid_.empty() && options_.uuid_ != record.uuid) {
        return false;
    }
    const auto& infos = record.eventRegisterInfo.driverEventInfo;
    if (infos.empty()) {
        return true;
    }
    const auto dds = infos.find(w::DriverType::DDS);
    if (dds != infos.end()) {
        const auto& d = dds->second.ddsEventInfo;
        if (options_.domainId_ != TixCommon::kNoDomainId && options_.domainId_ != d.domainId) {
            return false;
        }
        if (!options_.networkIP_.empty() && options_.networkIP_ != d.networkIP) {
            return false;
        }
    }
    const auto someip = infos.find(w::DriverType::SOMEIP);
    if (someip != infos.end() && !options_.networkIP_.empty() &&
        options_.networkIP_ != someip->second.someipEventInfo.networkIP) {
        return false;
    }
    return true;
}

// Event "/cam" with uuid "12" becomes "/cam[12]". RegisterEvent and SubscribeEvent must both use
// this form so that the subscription finds the registered config, and uuid_ must already be set by
// the query.
String TixEventEcho::HandleEventName(const String& eventName) const {
    return eventName + "[" + uuid_ + "]";
}

// Registers the config for the event's transport and derives the reception settings from the
// record. DDS is tested first and wins when the event offers both. Each error return comes before
// the first write to echoRecord_.
std::uint32_t TixEventEcho::RegisterEvent(const String& eventName, const EchoOptions& options,
                                          const w::EventRegisterInfo& record) {
    TixLog::Info() << "Registering event '" << eventName << "' config...";
    Helper::RegisterOptions registerOptions;
    registerOptions.eventName = HandleEventName(eventName);
    registerOptions.instancePrefix = "/tixevent/echo/";
    registerOptions.ddsNet = options.ddsNetwork_;
    registerOptions.someipNet = options.someipNetwork_;
    registerOptions.registerType = 3U;

    const auto& infos = record.driverEventInfo;
    const auto dds = infos.find(w::DriverType::DDS);
    const auto someip = infos.find(w::DriverType::SOMEIP);
    if (dds != infos.end()) {
        TixLog::Info() << "Event '" << eventName << "' is using DDS protocol";
        if (CheckIsNoSupportRawData(record)) {
            TixLog::Error() << "Echo of raw data is not supported.";
            return echoresult::kRawDataEvent;
        }
        Helper::AddConfig(true, registerOptions, record);
        const auto& d = dds->second.ddsEventInfo;
        // The adapter is needed in two cases: the event carries a private payload, or it is
        // processed directly over DSHM. SubscribeEvent refuses to subscribe if the adapter is then
        // not ready.
        echoRecord_.needDpAdapter_ = d.privatePayloadOffset != TixCommon::kNoPrivatePayload ||
                                     (d.directProcess && TixCommon::IsUsingDSHM(d.transportQos));
        isE2E_ = static_cast<std::uint8_t>(d.e2eConfig.e2eProfile) != kNoE2EProfile;
        echoRecord_.isRawDataTransport_ = HasTransport(d.transportQos, w::TransportQos::DSHM_MBUF);
        // The object is reused from echo to echo, so the SOME/IP settings of an earlier event are
        // cleared; otherwise ChooseDecoder would pick a decoder for the wrong format.
        usePdu_ = false;
        pduConfig_ = w::PduConfigInfo();
        someipNode_.reset();
        echoRecord_.protocol_ = PROTOCOL_DDS;
    } else if (someip != infos.end()) {
        TixLog::Info() << "Event '" << eventName << "' is using SOME/IP protocol";
        Helper::AddConfig(false, registerOptions, record);
        const auto& s = someip->second.someipEventInfo;
        const bool signalBased =
            record.serializeConfig.serializationType == w::SerializationType::SIGNAL_BASED;
        usePdu_ = signalBased;
        // The same serializeData field is read in two ways: as a PDU config for signal-based
        // events, and below as a SOME/IP serialize config.
        pduConfig_ = signalBased ? SerializeConfigHelper::ChangeRawDataToPduConfigInfo(s.serializeData)
                                 : w::PduConfigInfo();
        someipNode_.reset();
        // Event 0x8001 that is not signal-based gets a SOME/IP config here. Event 0x7FFF leaves
        // someipNode_ empty and so falls back to the plain decoder for its serialization type.
        if (s.eventId >= 0x8000U && !signalBased) {
            someipNode_ = SerializeConfigHelper::ChangeRawDataToSomeipSerializeConfig(s.serializeData);
        }
        isE2E_ = static_cast<std::uint8_t>(s.e2eConfig.e2eProfile) != kNoE2EProfile;
        echoRecord_.isRawDataTransport_ = false;
        echoRecord_.needDpAdapter_ = false;
        echoRecord_.protocol_ = PROTOCOL_SOMEIP;
    } else {
        return echoresult::kSubscribeFailed;
    }
    // A non-empty name marks the object as busy, so it is written last, once no error return can
    // follow.
    echoRecord_.eventName_ = eventName;
    echoRecord_.isStopped_ = false;
    return 0U;
}

bool TixEventEcho::CheckIsNoSupportRawData(const w::EventRegisterInfo& record) const {
    const auto dds = record.driverEventInfo.find(w::DriverType::DDS);
    if (dds == record.driverEventInfo.end()) {
        return false;
    }
    const auto& d = dds->second.ddsEventInfo;
    // All three conditions must hold: mbuf transport, ROS serialization and no private payload.
    // The same event with a private payload offset, or with CM serialization, is accepted.
    if (HasTransport(d.transportQos, w::TransportQos::DSHM_MBUF) &&
        record.serializeConfig.serializationType == w::SerializationType::ROS &&
        d.privatePayloadOffset == TixCommon::kNoPrivatePayload) {
        TixLog::Error() << "Echo of raw data is not supported.";
        return true;
    }
    return false;
}

// Builds the sink, picks its decoder and subscribes. The caller holds echoMutex_ and has run
// RegisterEvent, whose results are copied here. Each failure path resets echoRecord_ before
// returning false.
bool TixEventEcho::SubscribeEvent(const String& eventName, const w::EventRegisterInfo& record) {
    if (echoRecord_.isRawDataTransport_ || echoRecord_.needDpAdapter_) {
        if (!echo::DpAdapterReady()) {
            TixLog::Error() << "[Dp adapter initialized failed][" << eventName << "]";
            echoRecord_ = EchoRecord();
            return false;
        }
    }
    TixLog::Info() << "Subscribing event with rawbuffer[eventName=" << eventName << "]";
    // Each subscription gets its own flag. A sink left over from an earlier echo still points to
    // its old flag, which Stop set to true, so starting a new echo cannot revive it.
    stopFlag_ = std::make_shared<std::atomic<bool>>(false);
    auto sink = std::make_shared<Sink>();
    sink->eventName = eventName;
    sink->dataType = record.dataType;
    sink->textCallback = echoRecord_.textCallback_;
    sink->sampleCallback = echoRecord_.sampleCallback_;
    sink->protocol = echoRecord_.protocol_;
    sink->isRawDataTransport = echoRecord_.isRawDataTransport_;
    sink->isE2E = isE2E_;
    sink->usePdu = usePdu_;
    sink->pdu = pduConfig_;
    sink->someipNode = someipNode_;
    sink->serializationType = serializationType_;
    sink->stopped = stopFlag_;
    sink->customDeserializer = customDeserializer_;
    // Shared by pointer and not copied, so a format change reaches the running echo. The pointer,
    // like the this captured below, is valid only while this object lives.
    sink->format = &formatType_;
    sink->query = [this](TixDeserializer::DefinitionTable& table) {
        return QueryTypeDefinitionFromWardend(table);
    };
    sink->typesUnanswered = &typesUnanswered_;
    // Must follow the assignments above, since the choice depends on the custom deserializer, PDU,
    // SOME/IP config, protocol, format and query already set in the sink.
    sink->ChooseDecoder();

    auto subscriber = std::make_unique<tix::com::Subscriber>(nodeHandle_->SubscribeEx(
        HandleEventName(eventName), kEchoQueueSize,
        [this, sink](tix::cm::type::RecvBuffer buffer, const tix::com::SampleInfo& info) {
            OnSample(*sink, buffer, info);
        },
        tix::com::utils::ThreadGroup::GetDefaultThreadGroup()));
    // A valid subscriber is not enough when the event lists SOME/IP: its application must have
    // initialized too, where state 0 means success. This also applies if DDS was the protocol
    // chosen.
    const bool hasSomeip = record.driverEventInfo.count(w::DriverType::SOMEIP) != 0U;
    if (!*subscriber || (hasSomeip && subscriber->GetSomeipAppInitState() != 0)) {
        subscriber->Shutdown();
        echoRecord_ = EchoRecord();
        TixLog::Error() << "Failed to subscribe event '" << eventName << "'";
        return false;
    }
    echoRecord_.subscriber_ = std::move(subscriber);
    return true;
}

bool TixEventEcho::QueryTypeDefinitionFromWardend(std::map<String, String>& definitions) const {
    bool unanswered = false;
    const bool asked =
        tixtools::common::QueryTypeDefinitions(*clientManager_, "TixEventEcho", definitions, &unanswered);
    // Remembers whether the latest type query went unanswered; Deliver reads it to explain a
    // sample whose type is missing.
    typesUnanswered_.store(unanswered);
    return asked;
}

// Shortens the payload from its end according to the PDU config. Returns false, with the bytes
// unchanged, when the sample must be dropped; with truncation disabled it returns true and changes
// nothing.
bool TixEventEcho::TruncateMsg(const w::PduConfigInfo& pdu, std::vector<std::uint8_t>& bytes) {
    if (!pdu.truncationEnabled) {
        TixLog::Debug() << "[TixEventEcho][Not configure truncation][pdu=" << pdu.pduName << "]";
        return true;
    }
    // Must come before the cast below, which would turn a negative deviation into a huge unsigned
    // length.
    if (pdu.lengthDeviation < 0) {
        TixLog::Error("TixEventEcho_TruncateMsg1" + pdu.pduName, kLogLimit)
            << "[TixS2SDeserializer][Not support truncate from head now][pdu=" << pdu.pduName << "]";
        return false;
    }
    const std::size_t n = bytes.size();
    const auto deviation = static_cast<std::size_t>(pdu.lengthDeviation);
    // The deviation is a number of bytes to remove: 10 bytes with deviation 2 become 8, while 2
    // bytes with deviation 2 are refused because nothing would remain. With pduFlag set and
    // deviation 0 the length stays the same, but an empty payload is still refused.
    if (pdu.pduFlag || deviation != 0U) {
        if (n <= deviation) {
            TixLog::Error("TixS2SDeserializer_TruncateMsg1" + pdu.pduName, kLogLimit)
                << "[TixS2SDeserializer][The payload must be longer than the lengthDeviation][pdu="
                << pdu.pduName << "]";
            return false;
        }
        bytes.resize(n - deviation);
    } else if (n > pdu.pduLength) {
        bytes.resize(static_cast<std::size_t>(pdu.pduLength));
    }
    TixLog::Debug() << "[TixS2SDeserializer][Success to truncate msg][pdu=" << pdu.pduName
                    << ", msgLen=" << bytes.size() << "]";
    return true;
}

void TixEventEcho::OnSample(const Sink& sink, const tix::cm::type::RecvBuffer& buffer,
                            const tix::com::SampleInfo& info) {
    // Samples are handled one at a time, because the sink's decoder keeps state between calls and
    // sampleInfo_ is reused. The user's callback also runs under this lock, so a slow callback
    // delays the next sample.
    std::lock_guard<std::mutex> lock(recvMutex_);
    Receive(sink, buffer, info, *sampleInfo_);
}

// Picks the decoder once per subscription. A custom deserializer wins and needs none; then come
// the SOME/IP config, the PDU config, and last the plain decoder for the serialization type.
void TixEventEcho::Sink::ChooseDecoder() {
    decoder.reset();
    if (customDeserializer) {
        return;
    }
    const std::uint8_t style = format != nullptr ? format->load() : ROS_STRING;
    if (someipNode.has_value()) {
        decoder = std::make_unique<tixtools::common::TixSomeipDeserializer>(query, *someipNode, style, false);
    } else if (usePdu) {
        decoder = std::make_unique<TixS2SDeserializer>(pdu, query, 0U, style);
    } else {
        TixDeserializer::DeserializeType type = 0U;
        if (!DeserializeTypeOf(serializationType, type)) {
            // Leaves decoder null, for example for a signal-based event over DDS. The subscription
            // still goes ahead, and Decode logs and drops its samples.
            return;
        }
        const auto binding =
            protocol == PROTOCOL_DDS ? TixDeserializer::Protocol::DDS : TixDeserializer::Protocol::SOMEIP;
        decoder = std::make_unique<TixDeserializer>(binding, query, type, std::uint8_t{0U}, style);
    }
}

namespace {

using Sink = TixEventEcho::Sink;

// The sample's E2E state, reported to sample callbacks only.
void CheckE2E(const Sink& sink, const tix::com::SampleInfo& info, SampleInfo& sample) {
    // The SampleInfo is reused, so an error text from the previous sample must not carry over. It
    // stays empty when E2E is off or the status is 0.
    sample.e2eResult_.clear();
    if (!sink.isE2E) {
        return;
    }
    const auto status = static_cast<std::uint8_t>(info.GetE2ECheckStatus());
    if (!sink.sampleCallback) {
        TixLog::Info() << "Use E2E protection but without set e2e handler";
    } else if (status != 0U) {
        // Every failed check is reported, the first one of the process too.
        const std::string& text = TixEventEcho::E2EStatusText(status);
        TixLog::Warn() << "Receive event has e2e protection error[eventName=" << sink.eventName
                       << ", profileStatus=" << text << "]";
        sample.e2eResult_ = text;
    }
}

// The data-plane buffers of a raw-data transport, copied out.
std::vector<OutMbufData> BufferChain(const Sink& sink, const tix::cm::type::RecvBuffer& buffer) {
    std::vector<OutMbufData> chain;
    if (!sink.isRawDataTransport) {
        return chain;
    }
    std::vector<echo::MbufCopy> copies;
    // A failed copy is logged but does not drop the sample; decoding continues with whatever
    // copies holds, possibly nothing.
    switch (echo::CopyMbufChain(buffer.GetMbufPtr(), copies)) {
        case echo::ChainResult::kNoAdapter:
            TixLog::Error() << "Get mbuf data fail";
            break;
        case echo::ChainResult::kFailed:
            TixLog::Warn() << "Get mbuf info fail.";
            break;
        case echo::ChainResult::kOk:
            TixLog::Verbose() << "Get mbuf info successfully." << copies.size();
            break;
    }
    chain.reserve(copies.size());
    for (auto& c : copies) {
        chain.push_back(OutMbufData{std::move(c.first), std::move(c.second)});
    }
    return chain;
}

// False (logged) when the sample goes nowhere: the echo stopped, or no
// callback takes it.
bool Wanted(const Sink& sink, const tix::cm::type::RecvBuffer& buffer,
            const std::vector<OutMbufData>& chain) {
    // Stop sets this flag before shutting the subscriber down, so samples that still arrive during
    // the shutdown are discarded here.
    if (sink.stopped->load()) {
        TixLog::Info() << "Stop echo, ignore data.";
        return false;
    }
    TixLog::Debug() << "[ECHO] Received event[eventName=" << sink.eventName << ", dataType=" << sink.dataType
                    << ", privateDataSize=" << buffer.GetSize() << ", mbufSize=" << chain.size() << "]";
    if ((!sink.textCallback && !sink.sampleCallback) || sink.protocol == TixEventEcho::PROTOCOL_NONE) {
        TixLog::Warn() << "Invalid callback function, function is nullptr, please check.";
        return false;
    }
    return true;
}

// The payload, cut where a signal-based event's own PDU setting says;
// false (logged) when the sample is dropped. Every sample takes this step.
bool Truncated(const Sink& sink, const tix::cm::type::RecvBuffer& buffer, std::vector<std::uint8_t>& bytes) {
    // A null data pointer leaves bytes empty, and the sample still goes on to truncation and
    // decoding.
    if (buffer.GetData() != nullptr) {
        bytes.assign(buffer.GetData(), buffer.GetData() + buffer.GetSize());
    }
    static const w::PduConfigInfo kNoTruncation;
    if (!TixEventEcho::TruncateMsg(sink.usePdu ? sink.pdu : kNoTruncation, bytes)) {
        TixLog::Warn("TixEventEcho_OnEventReceived", kLogLimit) << "[TixEventEcho][Failed to truncate msg]";
        return false;
    }
    return true;
}

// Result of Decode handed to Deliver. When custom is true, retCode and retInfo were not filled in
// and are not passed on.
struct Decoded {
    std::string text;
    bool custom{false};
    std::uint8_t retCode{0U};
    std::string retInfo;
};

// The text of the sample: the custom decoder's, or the subscription's
// decoder's with its result; false (logged) when there is no decoder.
bool Decode(const Sink& sink, std::vector<std::uint8_t>&& bytes, const std::vector<OutMbufData>& chain,
            Decoded& out) {
    if (sink.customDeserializer) {
        out.custom = true;
        std::string text;
        // If the custom deserializer returns false the text stays empty, yet the sample still
        // counts as decoded and is delivered as empty data.
        if (sink.customDeserializer(sink.eventName, bytes, text)) {
            // Cuts the text at the first NUL, so "ab", NUL, "cd" yields "ab". Without a NUL, find
            // returns npos and substr keeps the whole text.
            out.text = text.substr(0, text.find('\0'));
        }
        return true;
    }
    if (!sink.decoder) {
        TixLog::Warn("TixEventEcho_OnEventReceived", kLogLimit)
            << "[TixEventEcho][No decoder for serialization type]["
            << static_cast<std::uint32_t>(sink.serializationType) << "]";
        return false;
    }
    TixDeserializer& decoder = *sink.decoder;
    // Each sample meets the decoder as a new one.
    decoder.StartPayload();
    // Loaded anew for each sample, since a later Echo call may have changed the format after the
    // decoder was built.
    decoder.SetFormatType(sink.format->load());
    out.text = decoder.Deserialize(sink.eventName, sink.dataType, std::move(bytes), chain);
    // The code and info belong to the latest Deserialize call, so they are read before the next
    // sample reaches the decoder.
    out.retCode = static_cast<std::uint8_t>(decoder.GetDeserializationRetCode());
    out.retInfo = decoder.GetDeserializationRetInfo();
    return true;
}

// A text callback gets the bare text and ends the delivery. Otherwise the result fills the
// SampleInfo that OnSample lends out, next to the E2E text CheckE2E put there.
void Deliver(const Sink& sink, Decoded&& decoded, SampleInfo& sample) {
    if (sink.textCallback) {
        sink.textCallback(decoded.text);
        return;
    }
    // Evaluated before the next line moves the text away.
    sample.isDataEmpty_ = decoded.text.empty();
    sample.data_ = std::move(decoded.text);
    if (!decoded.custom) {
        sample.retCode_ = decoded.retCode;
        sample.retInfo_ = std::move(decoded.retInfo);
    }
    // True only if the text is empty, the decoder reported a missing type and the latest type
    // query went unanswered. This lets the receiver tell a type wardend could not be asked about
    // from one it does not know.
    sample.typeUnanswered_ =
        !decoded.custom && sample.isDataEmpty_ &&
        decoded.retCode == static_cast<std::uint8_t>(TixDeserializer::DeserializationRetCode::TYPE_MISSING) &&
        sink.typesUnanswered != nullptr && sink.typesUnanswered->load();
    sink.sampleCallback(std::move(sample));
}

}  // namespace

void TixEventEcho::Receive(const Sink& sink, const tix::cm::type::RecvBuffer& buffer,
                           const tix::com::SampleInfo& info, SampleInfo& sample) {
    // Runs before any step that can drop the sample, so a failed E2E check is logged even if the
    // sample is not delivered.
    CheckE2E(sink, info, sample);
    // Comes before Wanted, which logs the number of buffers. A false result from any later step
    // ends the handling without calling a callback.
    const std::vector<OutMbufData> chain = BufferChain(sink, buffer);
    if (!Wanted(sink, buffer, chain)) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (!Truncated(sink, buffer, bytes)) {
        return;
    }
    Decoded decoded;
    if (!Decode(sink, std::move(bytes), chain, decoded)) {
        return;
    }
    Deliver(sink, std::move(decoded), sample);
}

// Ends the echo if the name is that of the running one, and otherwise does nothing. It holds
// echoMutex_ during the shutdown, so a concurrent Echo waits until the record is idle again.
void TixEventEcho::Stop(const String& eventName) {
    TixLog::Info() << "Stopping echo event '" << eventName << "'...";
    // Declared outside the locked block so that the subscriber is destroyed after echoMutex_ has
    // been released.
    std::unique_ptr<tix::com::Subscriber> subscriber;
    {
        std::lock_guard<std::mutex> lock(echoMutex_);
        // While idle the stored name is empty, so an empty eventName would match; the subscriber
        // test catches that case.
        if (echoRecord_.isStopped_ || eventName != echoRecord_.eventName_ ||
            echoRecord_.subscriber_ == nullptr) {
            TixLog::Debug() << "Event is not echoing, ignore[eventName=" << eventName << "]";
            return;
        }
        echoRecord_.isStopped_ = true;
        // Set before Shutdown so that receive functions starting in the meantime return early and
        // the wait stays short.
        stopFlag_->store(true);
        // Returns once no receive function of the subscription runs any more.
        echoRecord_.subscriber_->Shutdown();
        // Moved out before the reset on the next line, which would otherwise destroy the
        // subscriber while the lock is held.
        subscriber = std::move(echoRecord_.subscriber_);
        echoRecord_ = EchoRecord();
    }
    TixLog::Debug() << "Event '" << eventName << "' stopped echoing";
}

}  // namespace tixevent
}  // namespace tix
