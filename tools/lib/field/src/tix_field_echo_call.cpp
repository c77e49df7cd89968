/*
 * Watches, reads and writes one field through the runtime and turns the received bytes into text.
 * Init stores the options and opens the node; the first Echo, Get or Set then looks up the field's
 * record and data types, creates a client and keeps it for later calls. Notifications arrive
 * through OnNotify on the runtime's threads, while Get and Set block for a reply and pass it to
 * DealReply. Both paths share DoDeserialize and DealE2EResult, and both deliver a SampleInfo to
 * the caller's callback. Stop ends the notifications.
 */
#include "tix/tools/field/tix_field_echo_call.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ara/vandu/common/jsonParser/document.h"
#include "tix/com/node_handle.h"
#include "tix/common_filter.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"
#include "tix/tools/field/tix_field_impl.h"
#include "tix/tools/methodcall/bit_buffer.h"
#include "tix/tools/methodcall/tix_serializer.h"
#include "tix/tools/serialize_config/serialize_config_helper.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixfield {

namespace w = tix::wardend;
using tix::common::serialize::ShapeShifter;
using tixmethodcall::BitBuffer;
using tixmethodcall::TixSerializer;
using FieldOptions = tix::com::FieldClientOptions<ShapeShifter>;

namespace {

// The profile value that HasE2E reads as "no protection configured"; other values switch on the
// reporting of check results.
constexpr std::uint8_t kNoE2EProfile = 0xFFU;
// Get and set wait up to four hours for the server.
constexpr std::chrono::seconds kCallTimeout{14400};

// One flag per kind (notifications, call results): the first failure of
// the process of that kind.
std::atomic<bool> gFirstNotifyFailure{true};
std::atomic<bool> gFirstCallFailure{true};

// Type 3, the client that serves all parts, takes the default branch and gets the echoCall prefix.
const char* PrefixOf(FieldRegisterType type) {
    switch (type) {
        case 0U:
            return "/tixfield/echo/";
        case 1U:
            return "/tixfield/set/";
        case 2U:
            return "/tixfield/get/";
        default:
            return "/tixfield/echoCall/";
    }
}

bool HasE2E(const w::E2EConfigInfo& e2e) {
    return static_cast<std::uint8_t>(e2e.e2eProfile) != kNoE2EProfile;
}

}  // namespace

// Statuses 0 to 6 have a name; DealE2EResult reports higher ones as "kUnknown".
const std::map<std::uint8_t, std::string> TixFieldEchoCallImpl::profileStatusMappingToString = {
    {0U, "kOk"},           {1U, "kRepeated"},  {2U, "kWrongSequence"}, {3U, "kError"},
    {4U, "kNotAvailable"}, {5U, "kNoNewData"}, {6U, "kCheckDisabled"}};

TixFieldEchoCallImpl::TixFieldEchoCallImpl() : fieldImpl_(std::make_unique<TixFieldImpl>()) {
    TixLog::InitLog();
}

// Stop has to come first: the notification handler captures this, so it must have finished before
// the client and the other members go away.
TixFieldEchoCallImpl::~TixFieldEchoCallImpl() {
    Stop();
    fieldClient_.reset();
    fieldImpl_.reset();
}

// The checks are joined with &&, so the first one that fails ends the test and the later ones do
// not run.
bool TixFieldEchoCallImpl::CheckOptions(const EchoCallOptions& options) {
    return TixCommon::CheckDomainID(options.domainId_) && TixCommon::CheckUuid(options.uuid_) &&
           TixCommon::CheckIP(options.networkIP_) && TixCommon::CheckIP(options.ddsNetwork_) &&
           TixCommon::CheckSOMEIPNet(options.someipNetwork_);
}

// Options are checked before they are stored, so refused options leave the members as they were
// and Init can be called again with better ones. A failed node initialisation is only logged and
// does not end the call.
std::int32_t TixFieldEchoCallImpl::Init(const EchoCallOptions& options) {
    if (initialized_) {
        return fieldresult::kAlreadyInitialised;
    }
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixtools") == -1) {
        TixLog::Warn() << "[TixFieldEchoCallImpl][Roslike init failed]";
    }
    if (!CheckOptions(options)) {
        TixLog::Warn() << "[TixFieldEchoCallImpl][CheckOptions Failed]";
        return fieldresult::kFailed;
    }
    options_ = options;
    // The two flags select one of four text forms for the decoders: untypeset_ chooses JSON over
    // ROS, and noarr_ chooses the NO_ARR variant. With both set the value is NO_ARR_JSON (2), with
    // neither it is ROS_STRING (1).
    if (options.untypeset_) {
        formatType_ = options.noarr_ ? NO_ARR_JSON : JSON_STRING;
    } else {
        formatType_ = options.noarr_ ? NO_ARR_ROS : ROS_STRING;
    }
    if (fieldImpl_->Init() != 0) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Init Failed][fieldName=" << options_.fieldName_ << "]";
        return fieldresult::kFailed;
    }
    nodeHandle_ = std::make_unique<tix::com::NodeHandle>("");
    // Set last, so Echo, Get and Set refuse to run unless each step above has succeeded.
    initialized_ = true;
    return 0;
}

// Does nothing without a completed Init or when called a second time, so the destructor can call
// it after the user already has.
void TixFieldEchoCallImpl::Stop() {
    if (initialized_ && nodeHandle_ != nullptr) {
        // Returns once no notification handler runs any more.
        nodeHandle_->Shutdown();
        initialized_ = false;
        TixLog::Info() << "[TixFieldEchoCallImpl][Nodehandle shutdown finished]";
    }
}

// Tells from the stored record whether the field has the given part, so QueryFieldInfo must have
// filled that record. DDS wins when a record carries both bindings, as in RegisterFieldConfig, and
// a record with neither has no parts.
bool TixFieldEchoCallImpl::IsHasNumber(FieldRegisterType type) const {
    const auto& infos = fieldRegisterInfo_.driverFieldInfo;
    bool notify = false;
    bool setter = false;
    bool getter = false;
    const auto dds = infos.find(w::DriverType::DDS);
    const auto someip = infos.find(w::DriverType::SOMEIP);
    if (dds != infos.end()) {
        notify = dds->second.ddsFieldInfo.hasNotify;
        setter = dds->second.ddsFieldInfo.hasSetter;
        getter = dds->second.ddsFieldInfo.hasGetter;
    } else if (someip != infos.end()) {
        notify = someip->second.someipFieldInfo.hasNotify;
        setter = someip->second.someipFieldInfo.hasSetter;
        getter = someip->second.someipFieldInfo.hasGetter;
    } else {
        return false;
    }
    switch (type) {
        case 0U:
            return notify;
        case 1U:
            return setter;
        case 2U:
            return getter;
        // Type 3 also ends here, which is why WithClient asks about the wanted part and not about
        // the combined client.
        default:
            TixLog::Warn() << "[TixFieldEchoCallImpl][registerType invalid][registerType=" << type;
            return false;
    }
}

// Joins the requested name with the uuid from the daemon's record, for example "/a/f" and "u1" to
// "/a/f[u1]". The SOME/IP configuration and the client creation both use this name and have to
// agree on it.
String TixFieldEchoCallImpl::GetRegisterFieldName() const {
    return options_.fieldName_ + "[" + uuid_ + "]";
}

// The type indexes the two tables below, so only 0, 1 and 2 may be passed, not the combined value
// 3.
std::int32_t TixFieldEchoCallImpl::WithClient(FieldRegisterType type, bool onlyNeeded,
                                              bool logCreateFailure) {
    static const char* const kParts[] = {"notify", "setter", "getter"};
    static const char* const kCalls[] = {"Echo()", "Set()", "Get()"};
    const char* part = kParts[type];
    const char* call = kCalls[type];
    // A working client is reused without asking the daemons again, so the stored record stays the
    // one it was created from. The pointer alone is not enough, because a failed creation leaves
    // an object that tests false.
    if (fieldClient_ != nullptr && *fieldClient_) {
        TixLog::Info() << "[TixFieldEchoCallImpl][fieldClient has been created][fieldName="
                       << options_.fieldName_ << "]";
        if (!IsHasNumber(type)) {
            TixLog::Error() << "[TixFieldEchoCallImpl][Don't have " << part << "][Can't " << call
                            << " fieldName=" << options_.fieldName_ << "]";
            return fieldresult::kClientFailed;
        }
        return 0;
    }
    // Has to run before IsHasNumber, which reads the record this call stores.
    const std::int32_t queried = QueryFieldInfo();
    if (queried != 0) {
        return queried;
    }
    if (!IsHasNumber(type)) {
        // The echo path writes "can't" in lower case.
        TixLog::Error() << "[TixFieldEchoCallImpl][Don't have " << part << "]["
                        << (type == 0U ? "can't " : "Can't ") << call << " fieldName=" << options_.fieldName_
                        << "]";
        return fieldresult::kClientFailed;
    }
    // With onlyNeeded, a Get creates a client of type 2, for the getter alone; without it, type 3
    // covers notifier, setter and getter together.
    if (!CreateFieldClient(onlyNeeded ? type : 3U)) {
        // Set passes false here, which drops this line only; CreateFieldClient has already logged
        // its own.
        if (logCreateFailure) {
            TixLog::Error() << "[TixFieldEchoCallImpl][Create FieldClient failed][fieldName="
                            << options_.fieldName_ << "]";
        }
        return fieldresult::kClientFailed;
    }
    return 0;
}

std::int32_t TixFieldEchoCallImpl::Echo(const FieldCallback& callback, bool onlyNeeded) {
    if (!initialized_) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Init Failed][Can't Echo]";
        return fieldresult::kFailed;
    }
    // Stored before the client is created, because a notification can arrive as soon as it exists.
    // The atomic store pairs with the atomic load in OnNotify, which does not take callMutex_; a
    // later Echo simply replaces the callback.
    std::atomic_store(&echoCallback_, std::make_shared<FieldCallback>(callback));
    std::lock_guard<std::mutex> lock(callMutex_);
    const std::int32_t rc = WithClient(0U, onlyNeeded, true);
    if (rc != 0) {
        return rc;
    }
    TixLog::Info() << "[TixFieldEchoCallImpl] Field '" << options_.fieldName_ << "' is echoing...";
    return 0;
}

std::int32_t TixFieldEchoCallImpl::Get(const FieldCallback& callback, bool onlyNeeded) {
    if (!initialized_) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Init Failed][Can't Get]";
        return fieldresult::kFailed;
    }
    // Held until the reply has been handled, which can take as long as kCallTimeout, and other
    // Echo, Get and Set calls on this object wait meanwhile. The callback runs on this thread
    // under the lock, so it must not call any of those three itself.
    std::lock_guard<std::mutex> lock(callMutex_);
    getCallback_ = callback;
    const std::int32_t rc = WithClient(2U, onlyNeeded, true);
    if (rc != 0) {
        return rc;
    }
    return DoGet();
}

std::int32_t TixFieldEchoCallImpl::Set(const TixFieldSetParams& params, const FieldCallback& callback,
                                       bool onlyNeeded) {
    if (!initialized_) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Init Failed][Can't Set]";
        return fieldresult::kFailed;
    }
    std::lock_guard<std::mutex> lock(callMutex_);
    setCallback_ = callback;
    // Kept in a member because SerializeInputValue reads the value from there once the client and
    // the field's type are known.
    setParams_ = params;
    const std::int32_t rc = WithClient(1U, onlyNeeded, false);
    if (rc != 0) {
        return rc;
    }
    return DoSet();
}

// Finds the one record that matches the name and options, and stores it with its uuid for the
// steps that follow. The data type catalogue is refreshed afterwards.
std::int32_t TixFieldEchoCallImpl::QueryFieldInfo() {
    String suffix;
    // suffix receives the instance short name, which FilterFieldList then compares with the
    // records.
    const String name = TixCommon::GetSubEventName(options_.fieldName_, suffix);
    TixFieldImpl::FieldList records;
    // A silent daemon leaves the answer open unless the others named the one field.
    const bool unanswered = fieldImpl_->QueryField(records, name) != 0;
    fieldImpl_->FilterFieldList(suffix, records,
                                CommonFilter(options_.uuid_, options_.networkIP_, options_.domainId_));
    // No match and several matches are both refused, since the client needs one definite field. If
    // a daemon failed to answer, the result is kUnanswered (11) and not kUnknownField (5), as the
    // missing answer could have changed the count.
    if (records.size() != 1U) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Can't define field][fieldName=" << options_.fieldName_;
        return unanswered ? fieldresult::kUnanswered : fieldresult::kUnknownField;
    }
    fieldRegisterInfo_ = records.front().fieldRegisterInfo;
    uuid_ = records.front().uuid;
    // An incomplete refresh is tolerated when the catalogue already holds this field's type. If
    // all daemons answered and the type is still absent, the call succeeds here and the encoder or
    // decoder reports it later.
    bool typesUnanswered = false;
    (void)fieldImpl_->QueryAllDataType(&typesUnanswered);
    // Without the field's type nothing can be encoded or decoded.
    if (typesUnanswered && TixDatatypeManager::TixDatatypeManager::GetInstance().GetDataTypeJsonList().count(
                               fieldRegisterInfo_.dataType) == 0U) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Get all datatype from Wardend failed]";
        return fieldresult::kUnanswered;
    }
    return 0;
}

bool TixFieldEchoCallImpl::CreateFieldClient(FieldRegisterType type) {
    auto options = std::make_unique<FieldOptions>();
    {
        // The mutex is a static member shared by the whole process. It covers both the
        // configuration change and the client creation, so other code that takes it cannot alter
        // the configuration between the two steps.
        std::lock_guard<std::mutex> lock(TixCommon::modifyConfigMutex_);
        RegisterFieldConfig(type, options);
        fieldClient_ = std::make_unique<tix::com::FieldClient<ShapeShifter>>(
            nodeHandle_->CreateFieldClient<ShapeShifter>(GetRegisterFieldName(), options));
    }
    // The object stays in fieldClient_ even when it is unusable; WithClient tests it again and
    // makes a new one on the next call.
    if (!*fieldClient_) {
        TixLog::Error() << "[TixFieldEchoCallImpl][create field failed][fieldName=" << options_.fieldName_
                        << "]";
        return false;
    }
    return true;
}

// Sets driverType_, which the encoder and the decoder depend on later, so it must run before a
// value is converted. Only SOME/IP needs the Helper configuration and sets the E2E flags; with DDS
// the flags keep their initial false.
void TixFieldEchoCallImpl::RegisterFieldConfig(FieldRegisterType type,
                                               std::unique_ptr<FieldOptions>& options) {
    const auto& infos = fieldRegisterInfo_.driverFieldInfo;
    if (infos.count(w::DriverType::DDS) != 0U) {
        driverType_ = w::DriverType::DDS;
    } else if (infos.count(w::DriverType::SOMEIP) != 0U) {
        driverType_ = w::DriverType::SOMEIP;
        const auto& s = infos.at(w::DriverType::SOMEIP).someipFieldInfo;
        // Type 3 stands for all parts, so each flag is updated for its own type or for 3, and only
        // if the field has that part. A type 2 client therefore sets getterE2E_ alone.
        if ((type == 0U || type == 3U) && s.hasNotify) {
            notifyE2E_.store(HasE2E(s.notifyInfo.e2eConfig));
        }
        if ((type == 1U || type == 3U) && s.hasSetter) {
            setterE2E_ = HasE2E(s.setterInfo.e2eConfig);
        }
        if ((type == 2U || type == 3U) && s.hasGetter) {
            getterE2E_ = HasE2E(s.getterInfo.e2eConfig);
        }
        Helper::RegisterOptions registerOptions;
        registerOptions.eventName = GetRegisterFieldName();
        registerOptions.instancePrefix = PrefixOf(type);
        registerOptions.ddsNet = options_.ddsNetwork_;
        registerOptions.someipNet = options_.someipNetwork_;
        registerOptions.registerType = type;
        Helper::AddSOMEIPConfig(registerOptions, fieldRegisterInfo_);
    }
    // A client made just for get or set receives no notification handler.
    if (type == 0U || type == 3U) {
        SetFieldClientOptions(options);
    }
}

void TixFieldEchoCallImpl::SetFieldClientOptions(std::unique_ptr<FieldOptions>& options) {
    options->SetSubscribeQueueSize(subscribeQueueSize_);
    options->SetSendSubscribeEventGroup(options_.sendSubscribeEventGroup_);
    // The handler keeps a raw this, so the object must live until Stop has shut the node down.
    options->SetNotifierHandler(
        [this](const ShapeShifter& value, const tix::com::SampleInfo& info) { OnNotify(value, info); });
}

void TixFieldEchoCallImpl::OnNotify(const ShapeShifter& value, const tix::com::SampleInfo& info) {
    // The local shared_ptr keeps the callback alive for the whole call, even if Echo swaps in
    // another one meanwhile.
    const auto callback = std::atomic_load(&echoCallback_);
    if (callback == nullptr || !*callback) {
        return;
    }
    SampleInfo sample;
    // A value that cannot be decoded is still delivered; the callback has to look at statusCode_
    // before it uses data_.
    DoDeserialize(value, sample);
    if (notifyE2E_.load()) {
        DealE2EResult(static_cast<std::uint8_t>(info.GetE2ECheckStatus()), sample, 0U);
    }
    (*callback)(std::move(sample));
}

// Blocks in SyncCall until a result is there or the timeout ends. Error codes, decoding and the
// callback are left to DealReply, and its return value becomes that of Get.
std::int32_t TixFieldEchoCallImpl::DoGet() {
    TixLog::Info() << "[TixFieldEchoCallImpl][Begin to get field data][fieldName=" << options_.fieldName_
                   << "]";
    ShapeShifter reply;
    const auto result = fieldClient_->GetGetter().SyncCall(reply, kCallTimeout);
    const std::int32_t rc = DealGetResult(reply, result);
    if (rc != 0) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Get field data failed][fieldName=" << options_.fieldName_
                        << ", ret=" << rc << "]";
    }
    return rc;
}

std::int32_t TixFieldEchoCallImpl::DoSet() {
    TixLog::Info() << "[TixFieldEchoCallImpl][Begin to set field date][fieldName=" << options_.fieldName_
                   << "]";
    ShapeShifter request;
    // The value is encoded before anything is sent, so a refused one never reaches the server and
    // the setter callback is not called.
    if (!SerializeInputValue(request)) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Input params is not right or serialize failed]";
        return fieldresult::kInputError;
    }
    ShapeShifter reply;
    const auto result = fieldClient_->GetSetter().SyncCall(ShapeShifter(request), reply, kCallTimeout);
    const std::int32_t rc = DealSetResult(reply, result);
    if (rc != 0) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Set field data failed][fieldName=" << options_.fieldName_
                        << ", ret=" << rc << "]";
    }
    return rc;
}

std::int32_t TixFieldEchoCallImpl::DealGetResult(const ShapeShifter& reply,
                                                 const tix::com::MethodClientResult& result) {
    return DealReply(reply, result,
                     "[TixFieldEchoCallImpl][Field get value from server failed][Error=", getterE2E_,
                     getCallback_);
}

std::int32_t TixFieldEchoCallImpl::DealSetResult(const ShapeShifter& reply,
                                                 const tix::com::MethodClientResult& result) {
    TixLog::Info() << "[TixFieldEchoCallImpl][Deal set result][fieldName=" << options_.fieldName_ << "]";
    // The reply to a set goes through the same decoding as a get, so it is read as the field's own
    // data type.
    return DealReply(reply, result,
                     "[TixFieldEchoCallImpl][Field set value to server failed][Error=", setterE2E_,
                     setCallback_);
}

std::int32_t TixFieldEchoCallImpl::DealReply(const ShapeShifter& reply,
                                             const tix::com::MethodClientResult& result,
                                             const char* failedLine, bool e2e,
                                             const FieldCallback& callback) {
    // An error code means there is no value to decode, so the callback is not called and the
    // caller learns of the failure from the return value alone.
    if (result.GetErrorCode() != 0U) {
        TixLog::Error() << failedLine << result.GetErrorCode() << "]";
        return fieldresult::kReplyError;
    }
    SampleInfo sample;
    DoDeserialize(reply, sample);
    std::int32_t rc = 0;
    if (sample.statusCode_ != SampleInfo::StatusCode::SUCCESS) {
        TixLog::Error() << "[TixFieldEchoCallImpl][Deserialize field value failed]";
        rc = fieldresult::kReplyUndecodable;
        // For TYPE_MISSING, retInfo_ is used as the name of the type that was not found. For other
        // failures it is used as the message itself, with a general sentence in its place when it
        // is empty.
        if (sample.statusCode_ == SampleInfo::StatusCode::TYPE_MISSING) {
            failureReason_ = "Can not get any type definition of type '" + sample.retInfo_ + "'";
        } else {
            failureReason_ = sample.retInfo_.empty() ? "The reply does not decode as the field's type " +
                                                           fieldRegisterInfo_.dataType + "."
                                                     : sample.retInfo_;
        }
    }
    if (e2e) {
        // Any type other than 0 counts as a call result, which selects the call flag and the Warn
        // level.
        DealE2EResult(result.GetE2ECheckState(), sample, 3U);
    }
    // Also runs after a failed decode, with the status in the sample, while the return value is 9.
    // It comes last because the sample is moved away, and the failure text above still needed its
    // retInfo_.
    if (callback) {
        callback(std::move(sample));
    }
    return rc;
}

// Encodes the value for Set into request. A JSON file takes precedence over the command line text,
// and giving neither is an error. Each refusal stores its text in failureReason_ and returns
// false, which DoSet turns into kInputError.
bool TixFieldEchoCallImpl::SerializeInputValue(ShapeShifter& request) {
    using Document = ara::vandu::common::jsonParser::Document;
    TixSerializer encoder(driverType_, fieldRegisterInfo_.serializeConfig.serializationType,
                          static_cast<w::StructSerializationPolicy>(0U),
                          TixDatatypeManager::TixDatatypeManager::GetInstance().GetDataTypeJsonList());
    // Big-endian, 4-byte length fields, no struct length field, no TLV tag.
    TixSerializer::SerializeNodeConfig config;
    auto& props = config.serializationNode.transformationProps;
    props.byteOrder = w::ByteOrder::BIG_ENDIAN_ORDER;
    props.arrayLength = 4U;
    props.auxLength = 4U;
    props.vectorAndMapLength = 4U;
    props.stringLength = 4U;
    props.structLength = 0U;
    props.unionLengthField = 4U;
    props.unionTypeSelectorLength = 4U;
    config.serializationNode.dataId = 0xFFFFU;
    config.serializationNode.tlvLengthFieldSize = 0U;
    config.isValid = true;
    const std::string& dataType = fieldRegisterInfo_.dataType;
    BitBuffer buffer;
    // The encoder says why it refused the value in its log line.
    const TixLog::Reason refused;
    // Always returns false, so that both encoding branches can store the reason and leave in one
    // statement.
    const auto encodingFailed = [&]() {
        failureReason_ = refused.Text().empty() ? "The value does not fit the field's type " + dataType + "."
                                                : refused.Text();
        return false;
    };
    if (!setParams_.jsonFile_.empty()) {
        TixLog::Info() << "[TixFieldEchoCallImpl][Input jsonfile path: " << setParams_.jsonFile_ << "]";
        char resolved[PATH_MAX] = {};
        // Turns a relative path or a link into an absolute path and fails if the file does not
        // exist. The buffer has PATH_MAX bytes, the size realpath requires, and errno is read
        // before the log call can change it.
        if (realpath(setParams_.jsonFile_.c_str(), resolved) == nullptr) {
            failureReason_ =
                "The input jsonfile " + setParams_.jsonFile_ + " cannot be read: " + std::strerror(errno);
            TixLog::Error() << "[TixFieldEchoCallImpl] Jsonfile unexisted!";
            return false;
        }
        Document document;
        std::string why;
        if (!document.Parse(resolved, 0U, why)) {
            failureReason_ = "The input jsonfile " + setParams_.jsonFile_ + " is refused: " + why;
            TixLog::Error() << "[TixFieldEchoCallImpl][The input jsonfile format is wrong][reason=" << why
                            << "]";
            return false;
        }
        if (!encoder.SerializeDocument(document, dataType, buffer, config)) {
            TixLog::Error() << "[TixFieldEchoCallImpl][SerializeByJsonFile failed][dataTypeName=" << dataType
                            << "]";
            return encodingFailed();
        }
    } else if (!setParams_.inputParam_.empty()) {
        if (!encoder.Serialize(setParams_.inputParam_, dataType, buffer, config)) {
            TixLog::Error() << "[TixFieldEchoCallImpl][SerializeByCommandLine failed][dataTypeName="
                            << dataType << "]";
            return encodingFailed();
        }
    } else {
        failureReason_ = "No value given: the value follows the field name, or -p names a JSON file.";
        TixLog::Error() << "[TixFieldEchoCallImpl][param for inputParam is empty]";
        return false;
    }
    // Takes the smaller of the two sizes so that no byte beyond the vector is read: a length of 12
    // in a 64-byte buffer copies 12 bytes, and a length of 80 copies 64.
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.length, buffer.data.size()));
    request.Read(buffer.data.data(), length);
    return true;
}

// Picks a decoder from the binding and the serialization settings, then fills in the text, status
// and message. The method is const and creates a new decoder for each value, so notifications and
// replies do not share decoder state.
void TixFieldEchoCallImpl::DoDeserialize(const ShapeShifter& value, SampleInfo& sampleInfo) const {
    // Hands the decoder a copy of the process's type catalogue when it asks for definitions.
    auto query = [](TixDeserializer::DefinitionTable& table) {
        table = TixDatatypeManager::TixDatatypeManager::GetInstance().GetDataTypeJsonList();
        return true;
    };
    ara::core::Optional<w::SerializationNode> node;
    // Only a SOME/IP record can supply its own serialization node. If it yields none, node stays
    // empty and the general decoder below is used.
    if (driverType_ == w::DriverType::SOMEIP) {
        const auto it = fieldRegisterInfo_.driverFieldInfo.find(w::DriverType::SOMEIP);
        if (it != fieldRegisterInfo_.driverFieldInfo.end()) {
            node = tixtools::common::SerializeConfigHelper::ChangeRawDataToConfigForMethod(
                it->second.someipFieldInfo.serializeData);
        }
    }
    std::unique_ptr<TixDeserializer> decoder;
    if (node.has_value()) {
        decoder = std::make_unique<tixtools::common::TixSomeipDeserializer>(query, *node, formatType_, false);
    } else {
        const auto type = fieldRegisterInfo_.serializeConfig.serializationType;
        // The general decoder is used for CM and ROS only. Other types leave data_ empty and
        // report FAILED with the type's number, without trying to read the bytes.
        if (type != w::SerializationType::CM && type != w::SerializationType::ROS) {
            sampleInfo.statusCode_ = SampleInfo::StatusCode::FAILED;
            sampleInfo.retInfo_ =
                "No decoder for serialization type " + std::to_string(static_cast<std::uint32_t>(type));
            return;
        }
        const TixDeserializer::DeserializeType deserializeType = type == w::SerializationType::CM ? 0U : 1U;
        const auto protocol = driverType_ == w::DriverType::DDS ? TixDeserializer::Protocol::DDS
                                                                : TixDeserializer::Protocol::SOMEIP;
        decoder = std::make_unique<TixDeserializer>(protocol, query, deserializeType, std::uint8_t{0U},
                                                    formatType_);
    }
    std::vector<std::uint8_t> bytes;
    value.Write(bytes);
    sampleInfo.data_ =
        decoder->Deserialize(options_.fieldName_, fieldRegisterInfo_.dataType, std::move(bytes), {});
    // The decoder's code is cast without a check, so its numbers have to stay in step with
    // StatusCode: 0 success, 1 failed, 2 type missing.
    sampleInfo.statusCode_ = static_cast<SampleInfo::StatusCode>(decoder->GetDeserializationRetCode());
    sampleInfo.retInfo_ = decoder->GetDeserializationRetInfo();
}

// Puts the name of a failed check into the sample; the decoded value is kept as it is. Status 0
// leaves e2eResult_ empty, status 2 gives "kWrongSequence" and status 9 gives "kUnknown".
void TixFieldEchoCallImpl::DealE2EResult(std::uint8_t status, SampleInfo& sampleInfo,
                                         std::uint32_t type) const {
    if (status == 0U) {
        return;
    }
    const auto it = profileStatusMappingToString.find(status);
    const std::string text = it != profileStatusMappingToString.end() ? it->second : "kUnknown";
    std::atomic<bool>& first = type == 0U ? gFirstNotifyFailure : gFirstCallFailure;
    // exchange returns true to just one thread even when several fail at once. The first
    // notification failure in the process is logged at Debug and later ones at Warn, while call
    // results are logged at Warn from the start.
    const bool isFirst = first.exchange(false);
    if (type == 0U && isFirst) {
        TixLog::Debug() << "[TixFieldEchoCallImpl][e2e protection error][fieldName=" << options_.fieldName_
                        << "][profileStatus=" << text << "]";
    } else {
        TixLog::Warn() << "[TixFieldEchoCallImpl][e2e protection error][fieldName=" << options_.fieldName_
                       << "][profileStatus=" << text << "]";
    }
    sampleInfo.e2eResult_ = text;
}

// Copies of this handle share one session, including its client and callbacks. The session is
// stopped when the last copy is destroyed, or earlier by Stop on any of them.
TixFieldEchoCall::TixFieldEchoCall() : impl_(std::make_shared<TixFieldEchoCallImpl>()) {}

std::int32_t TixFieldEchoCall::Init(const EchoCallOptions& options) {
    return impl_->Init(options);
}

void TixFieldEchoCall::Stop() {
    impl_->Stop();
}

std::int32_t TixFieldEchoCall::Echo(const FieldCallback& callback, bool onlyNeeded) {
    return impl_->Echo(callback, onlyNeeded);
}

std::int32_t TixFieldEchoCall::Get(const FieldCallback& callback, bool onlyNeeded) {
    return impl_->Get(callback, onlyNeeded);
}

std::int32_t TixFieldEchoCall::Set(const TixFieldSetParams& params, const FieldCallback& callback,
                                   bool onlyNeeded) {
    return impl_->Set(params, callback, onlyNeeded);
}

const String& TixFieldEchoCall::FailureReason() const {
    // Refers to a string inside the shared object, so a later call can change it; copy the text if
    // it must outlast the next Get or Set.
    return impl_->FailureReason();
}

}  // namespace tixfield
}  // namespace tix
