// Method call: the type definitions, the request arguments and their encoding.
#include <climits>
#include <cstdlib>
#include <utility>

#include "await.h"
#include "securec.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/methodcall/tix_method_call.h"
#include "tix/tools/methodcall/tix_serializer.h"
#include "tix/tools/methodcall/tix_someip_serializer.h"
#include "tix/tools/serialize_config/serialize_config_helper.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace tix {
namespace tixmethodcall {

namespace w = tix::wardend;
using Catalogue = tix::TixDatatypeManager::TixDatatypeManager;

namespace {

// On the command line this text in place of a value marks the argument as absent; a JSON file says
// the same with null. Only NodeSerialize looks for it, so without a settings tree the text goes to
// the encoder like any other value.
constexpr const char* kOptionalNull = "optional_null";

}  // namespace

bool TixMethodCall::QueryAllTypeFromWardend() {
    const auto proxies = clientManager_->GetCurrentProxyList();
    if (proxies.empty()) {
        // The daemon found at the start went away.
        TixLog::Warn() << "No Wardend proxy created.";
        PrintUserInfo({"", methodName_}, TixmethodCallType::WARDEND_UNANSWERED);
        return false;
    }
    // An incomplete answer does not stop the call here. It is only remembered, and
    // ReportedTypesUnanswered uses it if the encoding fails later.
    typesUnanswered_ =
        call::LoadAllDataTypes(proxies, call::LinesIn("TixMethodCall::QueryAllTypeFromWardend()", ""),
                               "Data type list is empty.")
            .Incomplete();
    // Reads the catalogue, so it has to come after the types were loaded.
    QueryReqTopStructMemberInfo();
    return true;
}

// True means the refusal has already been printed, so the caller must not print another. It stops
// at the first name missing from the catalogue, which gives one report however many types are
// missing.
bool TixMethodCall::ReportedTypesUnanswered(const std::vector<String>& needed) {
    if (!typesUnanswered_) {
        return false;
    }
    const auto known = Catalogue::GetInstance().GetDataTypeJsonList();
    for (const auto& type : needed) {
        if (known.count(type) == 0U) {
            PrintUserInfo({"", methodName_}, TixmethodCallType::WARDEND_UNANSWERED);
            return true;
        }
    }
    return false;
}

// Collects one optional flag per member of the request type, in member order, so that flag i
// belongs to argument i. If the type has no name or is not found, the list stays empty:
// InitInputParams then skips its member count check and NodeSerialize treats no argument as
// absent. Flags are appended, so the count fits only if this runs once per object.
void TixMethodCall::QueryReqTopStructMemberInfo() {
    if (requestDataTypeName_.empty()) {
        return;
    }
    std::vector<DataTypeReturnValue> members;
    if (!Catalogue::GetInstance().GetShowDataTypeResult(requestDataTypeName_, members)) {
        return;
    }
    for (const auto& m : members) {
        reqMemberOptional_.push_back(m.isOptional == "true");
    }
}

bool TixMethodCall::InitInputParams() {
    if (!callOptions_.jsonPath.empty()) {
        TixLog::Info() << "Input jsonfile path: " << callOptions_.jsonPath;
        callOptions_.params.clear();
        char resolved[PATH_MAX] = {};
        // Serves only as a test that the path can be resolved; the parser below gets the path as
        // the user gave it.
        if (realpath(callOptions_.jsonPath.c_str(), resolved) == nullptr) {
            TixLog::Error() << "Jsonfile unexisted!";
            PrintUserInfo({"", "The input jsonfile unexisted!"}, TixmethodCallType::JSON_FILE_MISSING);
            return false;
        }
        Document file;
        std::string why;
        if (!file.Parse(callOptions_.jsonPath, 0, why)) {
            TixLog::Error() << "The input jsonfile format is wrong: " << why;
            PrintUserInfo({"", "", why}, TixmethodCallType::JSON_FILE_FORMAT_ERROR);
            return false;
        }
        // The file names its arguments by position, counted from 1: a method with two arguments
        // needs the members "1" and "2", and member "1" becomes jsonParams_[0]. Further members
        // are ignored.
        for (std::size_t i = 1; i <= requestArgs_.size(); ++i) {
            const std::string key = std::to_string(i);
            if (!file.HasMember(key)) {
                TixLog::Error() << "The number of param in input jsonfile is not the same.";
                PrintUserInfo({"", "The number of param in input jsonfile is not the same.",
                               "The input jsonfile has no member \"" + key + "\"; " + ExpectedParams() + "."},
                              TixmethodCallType::PARAM_NUMBER_MISMATCH);
                return false;
            }
            jsonParams_.push_back(file[key]);
        }
        return true;
    }
    const std::string given = "; " + std::to_string(callOptions_.params.size()) + " given.";
    if (callOptions_.params.size() != requestArgs_.size()) {
        TixLog::Error() << "The number of parameters is not the same.";
        PrintUserInfo({"", "The number of parameters is not the same.", ExpectedParams() + given},
                      TixmethodCallType::PARAM_NUMBER_MISMATCH);
        return false;
    }
    // Applies to command line input only, as the JSON branch has returned by now. With two request
    // arguments and two values given, a request type of three members is still refused here,
    // because the flags could not be matched to the values by index.
    if (!reqMemberOptional_.empty() && reqMemberOptional_.size() != callOptions_.params.size()) {
        TixLog::Error() << "The number of parameters is not the same msg file";
        PrintUserInfo({"", "",
                       "The request type " + requestDataTypeName_ + " has " +
                           std::to_string(reqMemberOptional_.size()) + " member(s)" + given},
                      TixmethodCallType::INPUT_PARAM_ERROR);
        return false;
    }
    return true;
}

TixMethodCall::String TixMethodCall::ExpectedParams() const {
    String text = methodName_ + " takes " + std::to_string(requestArgs_.size()) + " param(s)";
    for (std::size_t i = 0; i < requestArgs_.size(); ++i) {
        // The first type follows a colon and the others a comma; a method without arguments ends
        // after "takes 0 param(s)".
        text += (i == 0 ? ": " : ", ") + requestArgs_[i];
    }
    return text;
}

// Works in two passes: the arguments are first encoded into separate buffers while total adds up
// their bytes, then the buffers are joined in order into one payload. Buffers of 4, 0 and 2 bytes
// give a total of 6, with copies at positions 0 and 4.
bool TixMethodCall::SerializeInputParams(MethodType::Request& request) {
    std::vector<BitBuffer> buffers;
    std::uint64_t total = 0;
    const bool encoded = !callOptions_.jsonPath.empty() ? SerializeJsonFileInput(buffers, total)
                                                        : SerializeCommandLineInput(buffers, total);
    jsonParams_.clear();  // the file's tree is not needed once its values are encoded
    if (!encoded) {
        return false;
    }
    std::vector<std::uint8_t> payload(total, 0);
    std::uint64_t position = 0;
    bool copied = true;
    for (const auto& buffer : buffers) {
        if (buffer.length == 0) {
            TixLog::Verbose() << "Buffer element bitbuffer size is 0.";
            continue;
        }
        // The first test keeps the copy from reading past the buffer's data, the second keeps the
        // unsigned total - position from wrapping. memcpy_s gets the room that is left, so a total
        // that is too small ends in an error instead of a write past the payload.
        if (buffer.length > buffer.data.size() || position > total ||
            memcpy_s(payload.data() + position, total - position, buffer.data.data(), buffer.length) != EOK) {
            copied = false;
            break;
        }
        position += buffer.length;
    }
    // The request is filled even when a copy failed, so the caller has to go by the return value.
    tix::common::serialize::Stream stream(static_cast<const std::uint8_t*>(payload.data()), payload.size());
    (void)request.Read(stream);
    return copied;
}

bool TixMethodCall::SerializeCommandLineInput(std::vector<BitBuffer>& buffers, std::uint64_t& total) {
    return SerializeInput(false, buffers, total);
}

bool TixMethodCall::SerializeJsonFileInput(std::vector<BitBuffer>& buffers, std::uint64_t& total) {
    return SerializeInput(true, buffers, total);
}

bool TixMethodCall::SerializeInput(bool fromJson, std::vector<BitBuffer>& buffers, std::uint64_t& total) {
    // The encoder says why it refused a value in its log line.
    const TixLog::Reason reason;
    // With a settings tree the arguments are encoded by NodeSerialize, each with its own child
    // node. Without one, the loop below encodes them one after another with the plain encoder.
    const auto root =
        tixtools::common::SerializeConfigHelper::ChangeRawDataToConfigForMethod(requestConfigBytes_);
    // Shared with the node encoder by reference, so that after a failure it still points at the
    // refused argument.
    std::uint64_t index = 0;
    bool ok = true;
    if (root.has_value()) {
        ok = fromJson ? JsonInputNodeSerialize(root, index, total, buffers)
                      : LineInputNodeSerialize(root, index, total, buffers);
    } else {
        const std::size_t count = fromJson ? jsonParams_.size() : requestArgs_.size();
        for (; index < count; ++index) {
            TixSerializer encoder(static_cast<w::DriverType>(protocol_),
                                  static_cast<w::SerializationType>(serializeTypeRequest_),
                                  static_cast<w::StructSerializationPolicy>(structPolicyRequest_),
                                  Catalogue::GetInstance().GetDataTypeJsonList());
            BitBuffer buffer;
            // No node settings: the platform's SOME/IP defaults, which the plain decoders read.
            const TixSerializer::SerializeNodeConfig config;
            const bool done =
                fromJson ? encoder.SerializeDocument(jsonParams_[index], requestArgs_[index], buffer, config)
                         : encoder.Serialize(callOptions_.params[index], requestArgs_[index], buffer, config);
            if (!done) {
                ok = false;
                break;
            }
            total += buffer.length;
            buffers.push_back(std::move(buffer));
        }
    }
    if (!ok) {
        // A Reason keeps the first text it gets, so this general line does not replace what the
        // encoder logged; it becomes the reason only if nothing was logged before. The index is
        // checked because a refused tree can leave it at 0 with no arguments at all.
        TixLog::Error() << "Serialize failed for data "
                        << (index < requestArgs_.size() ? requestArgs_[index] : "");
        // A missing type definition would otherwise be blamed on the user's value.
        if (!ReportedTypesUnanswered(requestArgs_)) {
            PrintUserInfo({"", "", reason.Text()}, resultType_);
        }
        return false;
    }
    return true;
}

bool TixMethodCall::LineInputNodeSerialize(const ara::core::Optional<w::SerializationNode>& root,
                                           std::uint64_t& index, std::uint64_t& total,
                                           std::vector<BitBuffer>& buffers) {
    return root.has_value() && NodeSerialize(false, *root, index, total, buffers);
}

bool TixMethodCall::JsonInputNodeSerialize(const ara::core::Optional<w::SerializationNode>& root,
                                           std::uint64_t& index, std::uint64_t& total,
                                           std::vector<BitBuffer>& buffers) {
    return root.has_value() && NodeSerialize(true, *root, index, total, buffers);
}

bool TixMethodCall::NodeSerialize(bool fromJson, const w::SerializationNode& root, std::uint64_t& index,
                                  std::uint64_t& total, std::vector<BitBuffer>& buffers) {
    const std::size_t count = fromJson ? jsonParams_.size() : requestArgs_.size();
    // Child i describes argument i, so the counts must agree. For a JSON file the count comes from
    // jsonParams_, hence the separate check that requestArgs_ can be indexed as far.
    if (root.childNode.size() != count || requestArgs_.size() < count) {
        TixLog::Error() << "Method expect args is not equal child node";
        return false;
    }
    const bool tlv = root.isChildNodeEnableTlv;
    // The index moves on only after an argument is skipped or fully encoded; on failure it stays
    // put for the caller's log line.
    for (; index < count;) {
        const auto& child = root.childNode[index];
        const bool absent =
            fromJson ? jsonParams_[index].IsNull() : callOptions_.params[index] == kOptionalNull;
        if (absent && index < reqMemberOptional_.size()) {
            const bool optional = reqMemberOptional_[index];
            // An absent argument leaves no tag and no bytes. This needs tags, since without them
            // the reader could not tell that the next value belongs to a later argument.
            if (optional && tlv) {
                ++index;
                continue;
            }
            TixLog::Error() << "[May be Input is not optional value or is not enable tlv][isOptional="
                            << optional << ", isTlv=" << tlv << "]";
            return false;
        }
        // The tag's two bytes are counted before the offset is taken, so the offset is that of the
        // value itself. Two tagged values of 4 bytes get the offsets 2 and 8 and a total of 12;
        // untagged they get 0 and 4 and a total of 8.
        if (tlv) {
            total += 2;
        }
        BitBuffer buffer;
        buffer.offset = total;
        TixSomeipSerializer encoder(static_cast<w::DriverType>(protocol_),
                                    static_cast<w::SerializationType>(serializeTypeRequest_),
                                    static_cast<w::StructSerializationPolicy>(structPolicyRequest_),
                                    Catalogue::GetInstance().GetDataTypeJsonList());
        // Must be set before encoding starts. It lets SerializeInput report an overflowing length
        // field under its own code; other codes leave resultType_ as it was.
        encoder.serializeRetCallback_ = [this](SerializeRetCode code) {
            if (code == SerializeRetCode::LENGTH_FIELD_OVERFLOW) {
                resultType_ = TixmethodCallType::LENGTH_FIELD_OVERFLOW;
            }
        };
        TixSerializer::SerializeNodeConfig config;
        config.serializationNode = child;
        config.isValid = true;
        // On the command line the last argument is found by position, while for a JSON file the
        // settings node's own flag decides.
        config.isParentLastNode = fromJson ? child.isLastSerializeNode : index + 1 == requestArgs_.size();
        const bool done =
            fromJson ? encoder.SerializeDocument(jsonParams_[index], requestArgs_[index], buffer, config)
                     : encoder.Serialize(callOptions_.params[index], requestArgs_[index], buffer, config);
        if (!done) {
            return false;
        }
        // Comes after the encoding because it needs the value's length, and before the value is
        // pushed because the payload is joined in list order.
        if (tlv && !encoder.InsertTagBuffer(requestArgs_[index], child, buffer.length, buffers)) {
            return false;
        }
        ++index;
        total += buffer.length;
        buffers.push_back(std::move(buffer));
    }
    return true;
}

}  // namespace tixmethodcall
}  // namespace tix
