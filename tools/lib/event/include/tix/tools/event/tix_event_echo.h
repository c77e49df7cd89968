#ifndef TIX_TOOLS_EVENT_TIX_EVENT_ECHO_H
#define TIX_TOOLS_EVENT_TIX_EVENT_ECHO_H

// Live echo of one event: the daemon's record of the event, a raw
// subscription through the runtime, and every sample decoded into text for
// a caller's callback.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/core/optional.h"
#include "ara/core/string.h"
#include "tix/cm/type/recv_buffer.h"
#include "tix/com/com_types.h"
#include "tix/tools/datatype/out_mbuf_data.h"
#include "tix/wardend/records.h"
#include "tix/wardend/serialization_node.h"

namespace tix {
namespace com {
class NodeHandle;
class Subscriber;
}  // namespace com
namespace tixtools {
namespace common {
class ToolsCommonClientManager;
}  // namespace common
}  // namespace tixtools

namespace tixevent {

using String = ara::core::String;

struct EchoOptions {
    String ddsNetwork_;
    String someipNetwork_;
    String networkIP_;
    bool untypeset_{false};
    bool noarr_{false};
    String uuid_;
    std::uint16_t domainId_{1000U};
};

// Results of TixEventEcho::Echo and CheckParam. The values are the ones the
// front-end's messages use; only the names are new.
namespace echoresult {
constexpr std::uint32_t kOk = 0U;
constexpr std::uint32_t kInvalidEventName = 1U;
constexpr std::uint32_t kInvalidDdsNetwork = 2U;
constexpr std::uint32_t kInvalidSomeipNetwork = 3U;
constexpr std::uint32_t kNoWardend = 4U;
constexpr std::uint32_t kQueryFailed = 5U;
constexpr std::uint32_t kSubscribeFailed = 6U;
constexpr std::uint32_t kRawDataEvent = 7U;
constexpr std::uint32_t kInvalidUuid = 8U;
constexpr std::uint32_t kInvalidDomainId = 9U;
constexpr std::uint32_t kInvalidIp = 10U;
// No single record while a daemon did not answer: no answer, not a failed query.
constexpr std::uint32_t kUnanswered = 11U;
}  // namespace echoresult

// One decoded sample as handed to a sample callback.
struct SampleInfo {
    String data_;
    String e2eResult_;
    bool isDataEmpty_{false};
    std::uint8_t retCode_{0U};
    String retInfo_;
    // The decoder lacked a type while a daemon did not answer the type query:
    // the type may well be registered.
    bool typeUnanswered_{false};
};

class TixEventEcho {
  public:
    using Protocol = std::uint8_t;
    static constexpr Protocol PROTOCOL_DDS = 0U;
    static constexpr Protocol PROTOCOL_SOMEIP = 1U;
    static constexpr Protocol PROTOCOL_NONE = 2U;

    static constexpr std::uint8_t JSON_STRING = 0U;
    static constexpr std::uint8_t ROS_STRING = 1U;
    static constexpr std::uint8_t NO_ARR_JSON = 2U;
    static constexpr std::uint8_t NO_ARR_ROS = 3U;

    using TextCallback = std::function<void(const String&)>;
    using SampleCallback = std::function<void(SampleInfo&&)>;
    using CustomDeserializer =
        std::function<bool(const std::string&, const std::vector<std::uint8_t>&, std::string&)>;

    TixEventEcho();
    explicit TixEventEcho(const CustomDeserializer& customDeserializer);
    TixEventEcho(const CustomDeserializer& customDeserializer, tix::wardend::SerializationType type);
    ~TixEventEcho();
    TixEventEcho(const TixEventEcho&) = delete;
    TixEventEcho& operator=(const TixEventEcho&) = delete;

    [[nodiscard]] std::uint32_t Echo(const String& eventName, const EchoOptions& options,
                                     const TextCallback& callback);
    [[nodiscard]] std::uint32_t Echo(const String& eventName, const EchoOptions& options,
                                     const SampleCallback& callback);
    void Stop(const String& eventName);

    // The option checks of Echo, in order; 0 when everything passes.
    [[nodiscard]] static std::uint32_t CheckParam(const String& eventName, const EchoOptions& options);
    // The output format the options ask for.
    static std::uint8_t FormatOf(const EchoOptions& options);
    // Cuts a signal-based payload as the PDU layout says; false when the
    // sample must be dropped.
    static bool TruncateMsg(const tix::wardend::PduConfigInfo& pdu, std::vector<std::uint8_t>& bytes);
    // Text of an E2E check status ("kOk" .. "kCheckDisabled").
    static const std::string& E2EStatusText(std::uint8_t status);

    // Receive state of one subscription (defined inside the library).
    struct Sink;
    // The receive path of one sample: E2E state, data-plane buffers, copy,
    // truncation, decoding and the callback; `record` is refilled.
    static void Receive(const Sink& sink, const tix::cm::type::RecvBuffer& buffer,
                        const tix::com::SampleInfo& info, SampleInfo& record);

  private:
    struct EchoRecord {
        String eventName_;
        std::unique_ptr<tix::com::Subscriber> subscriber_;
        TextCallback textCallback_;
        SampleCallback sampleCallback_;
        Protocol protocol_{PROTOCOL_NONE};
        bool isStopped_{false};
        bool isRawDataTransport_{false};
        bool needDpAdapter_{false};

        EchoRecord();
        ~EchoRecord();
        EchoRecord(EchoRecord&&) noexcept;
        EchoRecord& operator=(EchoRecord&&) noexcept;
    };

    template <typename Callback>
    std::uint32_t DoEcho(const String& eventName, const EchoOptions& options, const Callback& callback);
    std::uint32_t InitAndCheckValid(const String& eventName, const EchoOptions& options, bool& running);
    bool Initialize();
    bool InitWardendConnection();
    bool InitializeTixComInterface();
    // False without a single record; unanswered: a daemon did not answer.
    bool QueryEventInfoFromWardend(const String& eventName, tix::wardend::EventRegisterInfo& record,
                                   bool& unanswered);
    bool CheckMethodEntity(const tix::wardend::EventInfoWithPubSub& record) const;
    std::uint32_t RegisterEvent(const String& eventName, const EchoOptions& options,
                                const tix::wardend::EventRegisterInfo& record);
    bool CheckIsNoSupportRawData(const tix::wardend::EventRegisterInfo& record) const;
    bool SubscribeEvent(const String& eventName, const tix::wardend::EventRegisterInfo& record);
    String HandleEventName(const String& eventName) const;
    bool QueryTypeDefinitionFromWardend(std::map<String, String>& definitions) const;
    void OnSample(const Sink& sink, const tix::cm::type::RecvBuffer& buffer,
                  const tix::com::SampleInfo& info);

    std::once_flag initFlag_;
    bool initOk_{false};
    std::unique_ptr<tix::com::NodeHandle> nodeHandle_;
    EchoRecord echoRecord_;
    std::mutex echoMutex_;
    CustomDeserializer customDeserializer_;
    tix::wardend::SerializationType serializationType_;
    std::atomic<std::uint8_t> formatType_{ROS_STRING};
    bool isE2E_{false};
    bool usePdu_{false};
    tix::wardend::PduConfigInfo pduConfig_;
    EchoOptions options_;
    // One record per object, refilled for every sample; samples of one
    // subscription are handled one at a time (recvMutex_).
    std::unique_ptr<SampleInfo> sampleInfo_;
    std::mutex recvMutex_;
    std::shared_ptr<tixtools::common::ToolsCommonClientManager> clientManager_;
    // The last type query left a daemon without an answer (or found none).
    mutable std::atomic<bool> typesUnanswered_{false};
    ara::core::Optional<tix::wardend::SerializationNode> someipNode_;
    String uuid_;
    // Set by Stop before the subscriber is shut down: samples in flight drop.
    std::shared_ptr<std::atomic<bool>> stopFlag_;
};

}  // namespace tixevent
}  // namespace tix

#endif
