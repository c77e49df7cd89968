#ifndef TIX_TOOLS_FIELD_TIX_FIELD_ECHO_CALL_H
#define TIX_TOOLS_FIELD_TIX_FIELD_ECHO_CALL_H

// Field echo, get and set: the daemon's record of one field, a field client
// through the runtime, and every notification or reply decoded into text.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ara/core/string.h"
#include "tix/tools/tix_helper.h"
#include "tix/tools/tools_fwd.h"
#include "tix/wardend/records.h"

namespace tix {
namespace com {
struct SampleInfo;
struct MethodClientResult;
}  // namespace com

namespace tixfield {

class TixFieldImpl;
using String = ara::core::String;

struct EchoCallOptions {
    String fieldName_;
    String ddsNetwork_;
    String someipNetwork_;
    bool untypeset_{false};
    bool noarr_{false};
    String uuid_;
    std::uint16_t domainId_{1000U};
    String networkIP_;
    bool sendSubscribeEventGroup_{false};
};

struct TixFieldSetParams {
    String jsonFile_;
    String inputParam_;
};

struct SampleInfo {
    enum class StatusCode : std::uint8_t { SUCCESS = 0, FAILED = 1, TYPE_MISSING = 2 };

    String data_;
    String e2eResult_;
    StatusCode statusCode_{StatusCode::SUCCESS};
    String retInfo_;
};

// Results of Init, Echo, Get and Set. The values are the ones the front-end's
// messages use; only the names are new.
namespace fieldresult {
constexpr std::int32_t kOk = 0;
// Not initialised, or the options did not pass.
constexpr std::int32_t kFailed = 1;
constexpr std::int32_t kAlreadyInitialised = 2;
constexpr std::int32_t kNoWardend = 4;
constexpr std::int32_t kUnknownField = 5;
constexpr std::int32_t kClientFailed = 7;
constexpr std::int32_t kReplyError = 8;
constexpr std::int32_t kReplyUndecodable = 9;
constexpr std::int32_t kInputError = 10;
// The field, or its type, was not found while a daemon did not answer: no
// answer, not an unknown field.
constexpr std::int32_t kUnanswered = 11;
}  // namespace fieldresult

using FieldCallback = std::function<void(SampleInfo&&)>;

class TixFieldEchoCallImpl {
  public:
    using ShapeShifter = tix::common::serialize::ShapeShifter;

    static constexpr std::uint8_t JSON_STRING = 0U;
    static constexpr std::uint8_t ROS_STRING = 1U;
    static constexpr std::uint8_t NO_ARR_JSON = 2U;
    static constexpr std::uint8_t NO_ARR_ROS = 3U;

    TixFieldEchoCallImpl();
    ~TixFieldEchoCallImpl();
    TixFieldEchoCallImpl(const TixFieldEchoCallImpl&) = delete;
    TixFieldEchoCallImpl& operator=(const TixFieldEchoCallImpl&) = delete;

    [[nodiscard]] std::int32_t Init(const EchoCallOptions& options);
    void Stop();
    [[nodiscard]] std::int32_t Echo(const FieldCallback& callback, bool onlyNeeded);
    [[nodiscard]] std::int32_t Get(const FieldCallback& callback, bool onlyNeeded);
    [[nodiscard]] std::int32_t Set(const TixFieldSetParams& params, const FieldCallback& callback,
                                   bool onlyNeeded);
    // Why the last Set refused its value (kInputError); empty otherwise.
    const String& FailureReason() const { return failureReason_; }

    // The five option checks, without a log line of their own.
    static bool CheckOptions(const EchoCallOptions& options);
    static const std::map<std::uint8_t, std::string> profileStatusMappingToString;

  private:
    bool IsHasNumber(FieldRegisterType type) const;
    String GetRegisterFieldName() const;
    std::int32_t QueryFieldInfo();
    bool CreateFieldClient(FieldRegisterType type);
    void RegisterFieldConfig(FieldRegisterType type,
                             std::unique_ptr<tix::com::FieldClientOptions<ShapeShifter>>& options);
    void SetFieldClientOptions(std::unique_ptr<tix::com::FieldClientOptions<ShapeShifter>>& options);
    void OnNotify(const ShapeShifter& value, const tix::com::SampleInfo& info);
    std::int32_t DoGet();
    std::int32_t DoSet();
    std::int32_t DealGetResult(const ShapeShifter& reply, const tix::com::MethodClientResult& result);
    std::int32_t DealSetResult(const ShapeShifter& reply, const tix::com::MethodClientResult& result);
    // A reply with an error code logs failedLine, the code and "]".
    std::int32_t DealReply(const ShapeShifter& reply, const tix::com::MethodClientResult& result,
                           const char* failedLine, bool e2e, const FieldCallback& callback);
    bool SerializeInputValue(ShapeShifter& request);
    void DoDeserialize(const ShapeShifter& value, SampleInfo& sampleInfo) const;
    void DealE2EResult(std::uint8_t status, SampleInfo& sampleInfo, std::uint32_t type) const;
    // The client for a part (0 notifier, 1 setter, 2 getter): the existing
    // one, or a new one after the field's record was taken. Under callMutex_.
    std::int32_t WithClient(FieldRegisterType type, bool onlyNeeded, bool logCreateFailure);

    const std::uint32_t subscribeQueueSize_{10U};
    bool initialized_{false};
    std::unique_ptr<tix::com::NodeHandle> nodeHandle_;
    std::unique_ptr<tix::com::FieldClient<ShapeShifter>> fieldClient_;
    std::mutex callMutex_;
    EchoCallOptions options_;
    std::uint8_t formatType_{ROS_STRING};
    tix::wardend::FieldRegisterInfo fieldRegisterInfo_;
    std::atomic<bool> notifyE2E_{false};
    bool setterE2E_{false};
    bool getterE2E_{false};
    String uuid_;
    tix::wardend::DriverType driverType_{tix::wardend::DriverType::SOMEIP};
    // Read by the notification handler on the runtime's threads; set before
    // the client exists.
    std::shared_ptr<FieldCallback> echoCallback_;
    FieldCallback getCallback_;
    FieldCallback setCallback_;
    TixFieldSetParams setParams_;
    String failureReason_;
    std::unique_ptr<TixFieldImpl> fieldImpl_;
};

class TixFieldEchoCall {
  public:
    TixFieldEchoCall();
    [[nodiscard]] std::int32_t Init(const EchoCallOptions& options);
    void Stop();
    [[nodiscard]] std::int32_t Echo(const FieldCallback& callback, bool onlyNeeded);
    [[nodiscard]] std::int32_t Get(const FieldCallback& callback, bool onlyNeeded);
    [[nodiscard]] std::int32_t Set(const TixFieldSetParams& params, const FieldCallback& callback,
                                   bool onlyNeeded);
    const String& FailureReason() const;

  private:
    std::shared_ptr<TixFieldEchoCallImpl> impl_;
};

}  // namespace tixfield
}  // namespace tix

#endif
