#ifndef TIX_TESTSUPPORT_FAKE_DAEMON_H
#define TIX_TESTSUPPORT_FAKE_DAEMON_H

// A scriptable stand-in for wardend: its tools service and its application
// service, in this process, under any instance id (several instances at once).
// Every method answers its value, an error, or never, as set.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "tix/cm/type/com_error_domain.h"
#include "tix/wardend/skeleton/tixwardend_app_service_skeleton.h"
#include "tix/wardend/skeleton/tixwardend_tools_service_skeleton.h"

namespace tix {
namespace testsupport {

enum class Answer {
    kValue,  // the value set (empty by default)
    kError,  // an error reply (service not available)
    kNever,  // kept pending until the object ends
};

// Parses "value", "error" or "never"; false for anything else.
bool ParseAnswer(const std::string& text, Answer* answer);

// Requests left pending by Answer::kNever, of any output type.
class PendingReplies {
  public:
    template <typename T>
    ara::core::Future<T> Hold() {
        auto promise = std::make_shared<ara::core::Promise<T>>();
        auto future = promise->get_future();
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(std::move(promise));
        return future;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<void>> held_;
};

// The tools service. QueryAllDataType answers the data types set;
// QueryEventInfo the event infos set ("ALL": every one, else those of that
// short name); the other methods answer their outputs set with SetOutput, or
// empty ones.
class FakeToolsService : public tix::wardend::skeleton::TIXWardendToolsServiceSkeleton {
  public:
    using Base = tix::wardend::skeleton::TIXWardendToolsServiceSkeleton;

    explicit FakeToolsService(const std::string& instance);
    ~FakeToolsService() override;

    // Method names as in the service ("QueryAllDataType", "QueryEventInfo", ...).
    void SetAnswer(const std::string& method, Answer answer);
    // The answer of every method (those set by name before are forgotten).
    void SetAnswer(Answer answer);
    void SetDataTypes(std::map<std::string, std::string> dataTypes);
    void SetEventInfos(std::vector<tix::wardend::EventInfoWithPubSub> infos);
    // What QuerySubNodeEventInfo answers, whatever the index.
    void SetSubNodeEventInfo(tix::wardend::EventInfoWithPubSub info);
    // The value of the method whose output type is T (empty until set).
    template <typename T>
    void SetOutput(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        outputs_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
    }
    // Requests received so far, per method.
    std::size_t Asked(const std::string& method) const;
    // Called on the serving thread for every request, before it is answered.
    void SetOnRequest(std::function<void(const std::string& method)> onRequest);

    ara::core::Future<QueryAllDataTypeOutput> QueryAllDataType() override;
    ara::core::Future<QueryDataTypeOutput> QueryDataType(const ara::core::String& name) override;
    ara::core::Future<QueryDataTypeRefListOutput> QueryDataTypeRefList() override;
    ara::core::Future<QueryEventInfoOutput> QueryEventInfo(const ara::core::String& name) override;
    ara::core::Future<QueryEventShowOutput> QueryEventShow(
        const tix::wardend::QueryDataTypeIndex& index) override;
    ara::core::Future<QueryLatencyResultOutput> QueryLatencyResult(
        const tix::wardend::LatencyQueryInfo& info) override;
    ara::core::Future<QueryLatencyStatusOutput> QueryLatencyStatus(
        const tix::wardend::LatencyIndex& index) override;
    ara::core::Future<QueryMethodInfoOutput> QueryMethodInfo(const ara::core::String& name) override;
    ara::core::Future<QueryMethodTypeOutput> QueryMethodType(
        const tix::wardend::QueryDataTypeIndex& index) override;
    ara::core::Future<QueryNodeInfoOutput> QueryNodeInfo(const ara::core::String& name) override;
    ara::core::Future<QuerySubNodeEventInfoOutput> QuerySubNodeEventInfo(
        const tix::wardend::QuerySubEventInfoIndex& index) override;
    ara::core::Future<SwitchLatencyModeOutput> SwitchLatencyMode(
        const tix::wardend::LatencySwitch& sw) override;
    ara::core::Future<QueryServiceInfoOutput> QueryServiceInfo(const ara::core::String& name) override;
    ara::core::Future<QueryFieldInfoOutput> QueryFieldInfo(const ara::core::String& name) override;

  protected:
    // Counts a request of the method, calls the request hook and says how to answer it.
    Answer Take(const std::string& method);
    // The reply for that answer; make() gives the value, and runs only for Answer::kValue.
    template <typename Make>
    auto ReplyWith(Answer answer, Make make) -> ara::core::Future<decltype(make())> {
        using T = decltype(make());
        ara::core::Promise<T> promise;
        if (answer == Answer::kNever) {
            return pending_.Hold<T>();
        }
        if (answer == Answer::kError) {
            promise.SetError(ara::core::ErrorCode(tix::cm::type::ComErrc::kServiceNotAvailable));
        } else {
            promise.set_value(make());
        }
        return promise.get_future();
    }

  private:
    template <typename T>
    ara::core::Future<T> Reply(const std::string& method, T value) {
        return ReplyWith(Take(method), [&] { return std::move(value); });
    }
    template <typename T>
    T OutputOf() const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = outputs_.find(std::type_index(typeid(T)));
        return it == outputs_.end() ? T{} : *static_cast<const T*>(it->second.get());
    }

    mutable std::mutex mutex_;
    Answer all_{Answer::kValue};
    std::map<std::string, Answer> answers_;
    std::map<std::string, std::size_t> asked_;
    std::map<std::string, std::string> dataTypes_;
    std::vector<tix::wardend::EventInfoWithPubSub> eventInfos_;
    std::map<std::type_index, std::shared_ptr<const void>> outputs_;
    std::function<void(const std::string&)> onRequest_;
    PendingReplies pending_;
};

// The application service: records every RegisterAppInfo request and answers
// the code set for its kind (SUCCESS by default), an error, or never.
class FakeAppService : public tix::wardend::skeleton::TIXWardendAppServiceSkeleton {
  public:
    using Base = tix::wardend::skeleton::TIXWardendAppServiceSkeleton;
    using Info = tix::wardend::AppRegisterInfo;

    // offer: OfferService at once (and StopOfferService at the end).
    explicit FakeAppService(const std::string& instance, bool offer = false);
    ~FakeAppService() override;

    ara::core::Future<RegisterAppInfoOutput> RegisterAppInfo(const Info& info) override;
    void CleanInvalidClientHandle(const std::vector<std::string>& clientNames) override { (void)clientNames; }

    void SetCode(tix::wardend::AppRegisterInfoType kind, tix::wardend::ReturnCode code);
    void SetAnswer(tix::wardend::AppRegisterInfoType kind, Answer answer);
    // Called on the serving thread for every request, before it is answered.
    void SetOnRecord(std::function<void(const Info&)> onRecord);

    std::vector<Info> Records() const;
    std::size_t Count(const std::function<bool(const Info&)>& pred) const;
    // Waits until at least n records match.
    bool WaitFor(const std::function<bool(const Info&)>& pred, std::size_t n, int timeoutMs) const;
    void Clear();

  private:
    bool offered_;
    mutable std::mutex mutex_;
    std::vector<Info> records_;
    std::map<tix::wardend::AppRegisterInfoType, tix::wardend::ReturnCode> codes_;
    std::map<tix::wardend::AppRegisterInfoType, Answer> answers_;
    std::function<void(const Info&)> onRecord_;
    PendingReplies pending_;
};

// The name an application service record is about (event short name, method
// or field name, node application name) and whether it says online.
std::string RecordName(const tix::wardend::AppRegisterInfo& info, bool* online);

// Parses an event description of comma-separated key=value pairs, as the
// fake daemon program takes it:
//   name= app= pub= pubOnline=0|1 subs=a+b uuid=
//   dds.service= dds.instance= dds.topic= dds.ip= dds.mask= dds.domain=
//   dds.instanceName= dds.qos=UDP+SHM  someip.service= someip.event=
//   someip.ip= someip.mask=
// A dds.* or someip.* key adds that binding. False (with a message) on an
// unknown key or a bad number.
bool ParseEventSpec(const std::string& spec, tix::wardend::EventInfoWithPubSub* info, std::string* error);

}  // namespace testsupport
}  // namespace tix

#endif
