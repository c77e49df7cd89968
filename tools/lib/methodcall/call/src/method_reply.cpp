// Method call: the call itself, the decoding of the reply and the result codes.
#include <chrono>

#include "await.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"
#include "tix/tools/methodcall/tix_method_call.h"
#include "tix/tools/serialize_config/serialize_config_helper.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace tix {
namespace tixmethodcall {

namespace w = tix::wardend;

namespace {

// Carries out one method call and reports how it ended. Call looks the method up and creates the
// client, DoCall fetches the types, serializes the input and sends the request, and
// DealWithCallResult has the reply decoded and hands the outcome to the user's callback. The
// decoding is steered by members that the lookup filled earlier, such as protocol_,
// serializeTypeReply_ and replyConfigBytes_, so it only works after CreateMethod. Callers see 0
// for success and -1 for failure; the details travel through PrintUserInfo.
constexpr std::chrono::milliseconds kFireAndForgetTimeout{100};
// 14400 seconds are four hours: DoCall blocks that long for a method that answers slowly.
constexpr std::chrono::seconds kCallTimeout{14400};
constexpr std::uint8_t kCallSucceeded = 0;
// Besides success, this is the one code whose result is decoded: it brings an error domain and a
// code instead of a reply value.
constexpr std::uint8_t kApplicationError = 4;

// Why a fire-and-forget request did not go out; empty when it did. A method
// without an answer has no reply, so kTooLarge can only be the request's.
std::string UnsentReason(std::uint8_t code) {
    switch (static_cast<com::MethodCallError>(code)) {
        case com::MethodCallError::kNotAvailable:
            return "The request was not sent: no server of the method was reached.";
        case com::MethodCallError::kTooLarge:
            return "The request was not sent: it is larger than the runtime carries.";
        default:
            return std::string();
    }
}

}  // namespace

// The node is shut down whatever the result, and Init refuses to run again after it has succeeded,
// so an object serves one call.
int TixMethodCall::Call() {
    const int result = CheckIsValidAndDoCall();
    ShutdownNode();
    return result;
}

// DoCall does not hold mutex_ while it waits for the reply, so another thread can get through here
// during the wait.
void TixMethodCall::Stop() {
    ShutdownNode();
}

void TixMethodCall::ShutdownNode() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The handle is null until Init has made it. It is kept after the shutdown because DoCall asks
    // it IsShutdown to tell a stop from a failure.
    if (nodeHandle_) {
        nodeHandle_->Shutdown();
        TixLog::Info() << "Nodehandle shutdown finished.";
    }
}

int TixMethodCall::CheckIsValidAndDoCall() {
    CreateMethod(methodName_);
    // CreateMethod returns nothing; its outcome is read from these members. A failed lookup or DDS
    // set-up leaves the client empty, while a SOME/IP client can exist and still be unusable,
    // hence the extra flag.
    if (methodClient_ && !someipSubFailed_) {
        return DoCall();
    }
    return -1;
}

// Each step before the send can end the call with -1, so a request with bad input never leaves.
int TixMethodCall::DoCall() {
    MethodType::Request request;
    MethodType::Response reply;
    if (!QueryAllTypeFromWardend()) {
        TixLog::Error() << "Get all datatype from Wardend failed.";
        return -1;
    }
    if (!InitInputParams() || !SerializeInputParams(request)) {
        TixLog::Error() << "Input params is not right or serialize failed.";
        return -1;
    }
    // No reply is decoded on this path. Only the two codes that UnsentReason names make the call
    // fail; any other code, with or without an answer, gives an empty reason and returns 0.
    if (isFireAndForget_) {
        // Whatever the answer (most often none within the limit), the request went out;
        // one that did not is a failed call.
        const std::string unsent =
            UnsentReason(methodClient_.SyncCall(request, reply, kFireAndForgetTimeout).GetErrorCode());
        if (!unsent.empty()) {
            TixLog::Error() << "[TixMethodCall][" << unsent << "]";
            // Stopped by the user: the request may have gone out just before.
            const bool stopped = nodeHandle_ != nullptr && nodeHandle_->IsShutdown();
            PrintUserInfo({"", "Method response error", stopped ? String() : String(unsent)},
                          TixmethodCallType::REPLY_ERROR);
            return -1;
        }
        PrintUserInfo({"", "No methodOutput datatype."}, TixmethodCallType::FIRE_AND_FORGET);
        return 0;
    }
    TixLog::Verbose() << "Buffer bitbuffer size is " << static_cast<std::uint64_t>(request.GetSize());
    TixLog::Info() << "Begin to send request...";
    const com::MethodClientResult result = methodClient_.SyncCall(request, reply, kCallTimeout);
    // The bytes are copied before the result is looked at, so this also runs for a failed call;
    // DealWithCallResult checks the code before it uses them.
    std::vector<std::uint8_t> bytes(reply.GetSize(), 0);
    reply.Write(bytes);
    // The last argument is the length of the type's name, not of the reply: 0 means that the
    // method has no output type.
    return DealWithCallResult(result, bytes, outputDatetypeName_.size()) == -1 ? -1 : 0;
}

// A state outside the table keeps its number, so 9 becomes "unknown(9)".
TixMethodCall::String TixMethodCall::E2EStateName(std::uint8_t state) const {
    auto it = e2eResultNames_.find(state);
    return it != e2eResultNames_.end() ? it->second : "unknown(" + std::to_string(state) + ")";
}

// With E2E configured, every state but 0 counts as failed, including 6, kCheckDisabled. The caller
// compares the return value with 0, so the enumerator returned here has to be nonzero.
int TixMethodCall::CheckAndSetE2EResult(const com::MethodClientResult& result, MethodCallInfo& info) const {
    if (!isE2E_ || result.GetE2ECheckState() == 0) {
        return 0;
    }
    info.e2eResult = E2EStateName(result.GetE2ECheckState());
    return static_cast<int>(TixmethodCallType::E2E_CHECK_ERROR);
}

// Each path through this method reports exactly once through PrintUserInfo.
int TixMethodCall::DealWithCallResult(const com::MethodClientResult& result,
                                      const std::vector<std::uint8_t>& reply, std::size_t replyTypeLength) {
    MethodCallInfo info;
    const std::uint8_t code = result.GetErrorCode();
    if (code != kCallSucceeded && code != kApplicationError) {
        info.resultText = "Method response error";
        PrintUserInfo(info, TixmethodCallType::REPLY_ERROR);
        return -1;
    }
    if (replyTypeLength == 0) {
        info.resultText = "No methodOutput datatype.";
        PrintUserInfo(info, TixmethodCallType::REPLY);
        return 0;
    }
    // Decoding has to come first: it sets replyTypeMissing_, and its type queries can set
    // typesUnanswered_, which the branches below read.
    const String text = DoDeserialize(result, code, reply);
    const bool e2eFailed = CheckAndSetE2EResult(result, info) != 0;
    if (!text.empty()) {
        info.resultText = text;
        // A failed E2E check changes the kind of report but not the return value: the decoded text
        // is still shown.
        PrintUserInfo(info, e2eFailed ? TixmethodCallType::E2E_CHECK_ERROR : TixmethodCallType::REPLY);
        // An error reply is shown like a reply, but the call failed.
        return code == kApplicationError ? -1 : 0;
    }
    if (e2eFailed) {
        PrintUserInfo(info, TixmethodCallType::E2E_CHECK_ERROR);
    } else if (replyTypeMissing_ && typesUnanswered_) {
        // The reply may well decode: no daemon told its type.
        PrintUserInfo({"", methodName_}, TixmethodCallType::WARDEND_UNANSWERED);
    } else {
        PrintUserInfo({}, TixmethodCallType::REPLY_ERROR);
    }
    return -1;
}

// Picks the decoder by the reply configuration: bytes that parse select the SOME/IP decoder,
// otherwise the general one is built from protocol, serialization type and struct policy. An empty
// result tells the caller that there is nothing to show.
TixMethodCall::String TixMethodCall::DoDeserialize(const com::MethodClientResult& result,
                                                   std::uint8_t errorCode,
                                                   const std::vector<std::uint8_t>& reply) {
    const auto root =
        tixtools::common::SerializeConfigHelper::ChangeRawDataToConfigForMethod(replyConfigBytes_);
    const TixDeserializer::QueryFunction query = [this](TixDeserializer::DefinitionTable& table) {
        return QueryTypeDefinitionFromWardend(table);
    };
    std::unique_ptr<TixDeserializer> decoder;
    if (root.has_value()) {
        decoder = std::make_unique<tixtools::common::TixSomeipDeserializer>(query, *root, formatType_, true);
    } else {
        const auto protocol = protocol_ == static_cast<std::uint16_t>(w::DriverType::SOMEIP)
                                  ? TixDeserializer::Protocol::SOMEIP
                                  : TixDeserializer::Protocol::DDS;
        // CM gives 0 and ROS gives 1; an unknown type also stays at 1 and leaves a warning.
        TixDeserializer::DeserializeType type = 1;
        if (serializeTypeReply_ == static_cast<std::uint32_t>(w::SerializationType::CM)) {
            type = 0;
        } else if (serializeTypeReply_ != static_cast<std::uint32_t>(w::SerializationType::ROS)) {
            TixLog::Warn()
                << "[TixMethodCall][Unknown reply serialization type, decoded without member padding]"
                << "[serializationType=" << serializeTypeReply_ << "]";
        }
        decoder = std::make_unique<TixDeserializer>(protocol, query, type, structPolicyReply_, formatType_);
    }
    String text;
    if (errorCode == kApplicationError) {
        // The error domain takes the place of the type name and the payload is text: domain 12
        // with code 3 is decoded from the characters "12 3". The reply bytes are not used.
        const std::string domain = std::to_string(result.GetErrorDomainId());
        const std::string payload = domain + " " + std::to_string(result.GetErrorDomainCode());
        text = decoder->Deserialize(methodName_, domain,
                                    std::vector<std::uint8_t>(payload.begin(), payload.end()), {});
    } else if (errorCode == kCallSucceeded) {
        text = decoder->Deserialize(methodName_, outputDatetypeName_, std::vector<std::uint8_t>(reply), {});
    }
    replyTypeMissing_ =
        decoder->GetDeserializationRetCode() == TixDeserializer::DeserializationRetCode::TYPE_MISSING;
    return text;
}

// typesUnanswered_ is sticky: once a query went unanswered, later answers do not clear it.
bool TixMethodCall::QueryTypeDefinitionFromWardend(std::map<String, String>& definitions) const {
    bool unanswered = false;
    const bool asked = call::QueryTypeDefinitions(*clientManager_, "TixMethodCall", definitions, &unanswered);
    typesUnanswered_ = typesUnanswered_ || unanswered;
    return asked;
}

}  // namespace tixmethodcall
}  // namespace tix
