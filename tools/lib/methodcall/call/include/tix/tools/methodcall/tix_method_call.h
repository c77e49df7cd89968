#ifndef TIX_TOOLS_METHODCALL_TIX_METHOD_CALL_H
#define TIX_TOOLS_METHODCALL_TIX_METHOD_CALL_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ara/core/optional.h"
#include "ara/core/string.h"
#include "ara/vandu/common/jsonParser/document.h"
#include "tix/com/com_types.h"
#include "tix/com/node_handle.h"
#include "tix/common/serialize/shape_shifter.h"
#include "tix/tools/methodcall/bit_buffer.h"
#include "tix/tools/tools_fwd.h"
#include "tix/wardend/records.h"
#include "tix/wardend/serialization_node.h"

namespace tix {
namespace com {
namespace config {
class DDSMethodConfig;
class SOMEIPMethodConfig;
class SOMEIPServiceConfig;
}  // namespace config
}  // namespace com

namespace tixmethodcall {

// Options of one call, filled by the method tool.
struct CallOptions {
    std::vector<ara::core::String> params;  // one text per request argument
    ara::core::String jsonPath;             // JSON input file; when set, params is ignored
    ara::core::String ddsNetwork;
    ara::core::String someipNetwork;
    bool untypeset{false};
    bool noarr{false};
    ara::core::String uuid;
    std::uint16_t domainId{1000};  // 1000: no domain given
    ara::core::String networkIP;
};

// What the callback receives with every result.
struct MethodCallInfo {
    ara::core::String e2eResult;
    ara::core::String resultText;
    // Why the call was refused, for a line of its own after the result's
    // line; empty when there is nothing to add.
    ara::core::String reason{};
};

// Result codes of a method call. The values are the ones the front-end's
// messages use.
enum class TixmethodCallType : std::uint8_t {
    // The front-end's code 1; this back-end does not give it.
    NO_SOMEIP_NETWORK = 1,
    UNKNOWN_METHOD = 2,
    INPUT_PARAM_ERROR = 3,
    PARAM_NUMBER_MISMATCH = 5,
    JSON_FILE_FORMAT_ERROR = 6,
    REPLY_ERROR = 8,
    SOMEIP_CLIENT_FAILED = 9,
    DDS_CLIENT_FAILED = 10,
    REPLY = 11,
    FIRE_AND_FORGET = 12,
    JSON_FILE_MISSING = 13,
    E2E_CHECK_ERROR = 14,
    LENGTH_FIELD_OVERFLOW = 15,
    // The method was not found and a daemon did not answer: no answer, not an
    // unknown method (result text: the method argument).
    WARDEND_UNANSWERED = 16,
};

// Back-end of `tixmethod call`: finds the method through the daemon, configures a
// DDS or SOME/IP client, encodes the arguments, calls and decodes the reply.
class TixMethodCall {
  public:
    using String = ara::core::String;
    using Callback = std::function<void(MethodCallInfo, TixmethodCallType)>;
    using MethodList = std::vector<wardend::MethodInfoWithPubSub>;
    using Document = ara::vandu::common::jsonParser::Document;

    // Raw payload holders of the request and the reply.
    struct MethodType {
        using Request = tix::common::serialize::ShapeShifter;
        using Response = tix::common::serialize::ShapeShifter;
    };

    TixMethodCall();
    ~TixMethodCall();
    TixMethodCall(const TixMethodCall&) = delete;
    TixMethodCall& operator=(const TixMethodCall&) = delete;

    // True when a daemon was found; succeeds once per object.
    bool Init(const String& methodName, const CallOptions& options, Callback callback);
    // 0 when the call went through and its reply was handled, -1 otherwise.
    int Call();
    // Shuts the node handle down (from the tool's stop-waiting thread).
    void Stop();

    // ---- the steps of a call ----
    void CreateMethod(const String& methodName);
    void GetPubSub(const MethodList& answer, MethodList& list) const;
    void FilterMethodList(const String& instanceName, MethodList& list);
    void CreateMethodClient(const String& methodName, const MethodList& list);
    void CheckMethodClient(const String& methodName, bool isDds, bool isSomeip);
    void KeepSerializeConfigs(const wardend::MethodRegisterInfo& info);
    void DDSConfig(const String& methodName, const wardend::MethodRegisterInfo& info);
    void SetTransportModeConfig(const std::shared_ptr<com::config::DDSMethodConfig>& config,
                                const wardend::DDSMethodInfo& dds,
                                const std::set<com::TransportMode>& modes) const;
    // The instance short name of this tool's client: "/tixmethod/call/<host>_<pid>" and the
    // bracketed instance text of the argument.
    String GetInstanceName(const String& methodName) const;
    void DDSConfigNetInfo(const std::shared_ptr<com::config::DDSMethodConfig>& config,
                          const wardend::DDSMethodInfo& dds);
    void PrintCallConfig(const wardend::MethodRegisterInfo& info) const;
    void PrintDDSConfig(const wardend::MethodRegisterInfo& info) const;
    void SOMEIPConfig(const String& methodName, const wardend::MethodRegisterInfo& info);
    void SOMEIPConfigNetInfo(const std::shared_ptr<com::config::SOMEIPServiceConfig>& service,
                             const std::shared_ptr<com::config::SOMEIPMethodConfig>& method,
                             const wardend::SomeipMethodInfo& someip);
    void PrintSOMEIPConfig(const std::shared_ptr<com::config::SOMEIPMethodConfig>& method,
                           const wardend::MethodRegisterInfo& info,
                           const wardend::SomeipMethodInfo& someip) const;
    void PrintUserInfo(const MethodCallInfo& info, TixmethodCallType type) const;

    bool QueryAllTypeFromWardend();
    void QueryReqTopStructMemberInfo();
    bool InitInputParams();
    bool SerializeInputParams(MethodType::Request& request);
    bool SerializeCommandLineInput(std::vector<BitBuffer>& buffers, std::uint64_t& total);
    bool SerializeJsonFileInput(std::vector<BitBuffer>& buffers, std::uint64_t& total);
    bool LineInputNodeSerialize(const ara::core::Optional<wardend::SerializationNode>& root,
                                std::uint64_t& index, std::uint64_t& total, std::vector<BitBuffer>& buffers);
    bool JsonInputNodeSerialize(const ara::core::Optional<wardend::SerializationNode>& root,
                                std::uint64_t& index, std::uint64_t& total, std::vector<BitBuffer>& buffers);

    int CheckIsValidAndDoCall();
    int DoCall();
    int DealWithCallResult(const com::MethodClientResult& result, const std::vector<std::uint8_t>& reply,
                           std::size_t replyTypeLength);
    String DoDeserialize(const com::MethodClientResult& result, std::uint8_t errorCode,
                         const std::vector<std::uint8_t>& reply);
    int CheckAndSetE2EResult(const com::MethodClientResult& result, MethodCallInfo& info) const;
    bool QueryTypeDefinitionFromWardend(std::map<String, String>& definitions) const;

    // Read-back for tests.
    std::uint8_t GetFormatType() const { return formatType_; }
    std::uint16_t GetProtocol() const { return protocol_; }
    const String& GetMethodName() const { return methodName_; }
    const CallOptions& GetCallOptions() const { return callOptions_; }

  private:
    bool SerializeInput(bool fromJson, std::vector<BitBuffer>& buffers, std::uint64_t& total);
    bool NodeSerialize(bool fromJson, const wardend::SerializationNode& root, std::uint64_t& index,
                       std::uint64_t& total, std::vector<BitBuffer>& buffers);
    String E2EStateName(std::uint8_t state) const;
    void ShutdownNode();
    // Encoding that failed while a needed type is not in the catalogue and a
    // daemon did not answer the type query: no answer, reported as such
    // (true), rather than as the user's input.
    bool ReportedTypesUnanswered(const std::vector<String>& needed);
    // "<method> takes <n> param(s): <types>", for the reason of a refused input.
    String ExpectedParams() const;

    String methodName_;
    CallOptions callOptions_;
    com::MethodClient methodClient_;
    bool ddsSubFailed_{false};
    bool someipSubFailed_{false};
    std::vector<Document> jsonParams_;
    std::vector<String> requestArgs_;
    std::vector<bool> reqMemberOptional_;
    String outputDatetypeName_;
    String requestDataTypeName_;
    String serverHostInfo_;
    String serverDomainInfo_;
    std::uint16_t protocol_{0};
    std::uint32_t serializeTypeRequest_{1};
    std::uint32_t serializeTypeReply_{1};
    std::uint8_t structPolicyRequest_{0};
    std::uint8_t structPolicyReply_{0};
    std::vector<std::uint8_t> requestConfigBytes_;
    std::vector<std::uint8_t> replyConfigBytes_;
    mutable std::mutex mutex_;
    std::shared_ptr<com::NodeHandle> nodeHandle_;
    Callback callback_;
    bool initialized_{false};
    bool isFireAndForget_{false};
    bool isE2E_{false};
    std::uint8_t formatType_{1};
    TixmethodCallType resultType_{TixmethodCallType::INPUT_PARAM_ERROR};
    // A type query of this call that a daemon did not answer (or found none).
    mutable bool typesUnanswered_{false};
    // The reply's decoder lacked a type definition.
    bool replyTypeMissing_{false};
    std::map<std::uint8_t, String> e2eResultNames_;
    std::shared_ptr<tixtools::common::ToolsCommonClientManager> clientManager_;
    std::shared_ptr<tixtools::utils::NetProcess> netProcess_;
};

}  // namespace tixmethodcall
}  // namespace tix

#endif
