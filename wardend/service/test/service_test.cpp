/*
 * Runs the real proxies and skeletons against each other inside one process. Tools and App are
 * skeletons with recognizable answers; Find waits for an offered service and Get unwraps a reply.
 * The tests check that each id reaches its own operation, which errors the constructors throw, and
 * how registration, events, client lists and withdrawal behave. Callbacks arrive while the test
 * thread is waiting, so shared results are kept under a mutex and polled with Eventually.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ara/com/internal/codec.h"
#include "tix/bus/bus.h"
#include "tix/cm/qcx/proxy.h"
#include "tix/testsupport/env_scope.h"
#include "tix/wardend/proxy/tixwardend_app_service_proxy.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"
#include "tix/wardend/skeleton/tixwardend_app_service_skeleton.h"
#include "tix/wardend/skeleton/tixwardend_tools_service_skeleton.h"

using namespace std::chrono_literals;
using namespace tix::wardend;
using tix::cm::type::HandleType;
using tix::cm::type::InstanceIdentifier;
using tix::cm::type::MethodCallProcessingMode;

namespace {

// A namespace-scope object, so the runtime directory is set up before the first test body runs.
const tix::testsupport::RuntimeDirScope gEnv("wardend-service-test");

// Returns a future that is already complete. The value sits in the state shared by promise and
// future, so it survives the local promise.
template <typename T>
ara::core::Future<T> Ready(T value) {
    ara::core::Promise<T> p;
    p.set_value(std::move(value));
    return p.get_future();
}

// Polls up to 400 times with 5 ms pauses, so it gives up after about two seconds at the earliest.
// A condition that holds at once costs no sleep.
template <typename Pred>
bool Eventually(Pred p) {
    for (int i = 0; i < 400; ++i) {
        if (p()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    // One more look after the last pause, so a change during that pause still counts.
    return p();
}

// Every operation answers so that the row it belongs to can be told.
class Tools : public skeleton::TIXWardendToolsServiceSkeleton {
  public:
    using Base = skeleton::TIXWardendToolsServiceSkeleton;
    using Base::Base;
    // Row numbers 1 to 14 travel as text, as a list length or as an enum value: the fourth row
    // returns a list of four default entries, the twelfth the code 12. Two swapped rows therefore
    // give a wrong answer.
    ara::core::Future<QueryAllDataTypeOutput> QueryAllDataType() override {
        return Ready(QueryAllDataTypeOutput{{{"row", "1"}}});
    }
    // Echoing the argument after the row number shows that the request data arrived as well: "T"
    // comes back as "2:T".
    ara::core::Future<QueryDataTypeOutput> QueryDataType(const ara::core::String& n) override {
        return Ready(QueryDataTypeOutput{"2:" + n});
    }
    ara::core::Future<QueryDataTypeRefListOutput> QueryDataTypeRefList() override {
        return Ready(QueryDataTypeRefListOutput{{{"row", {"3"}}}});
    }
    ara::core::Future<QueryEventInfoOutput> QueryEventInfo(const ara::core::String&) override {
        return Ready(QueryEventInfoOutput{std::vector<EventInfoWithPubSub>(4)});
    }
    ara::core::Future<QueryEventShowOutput> QueryEventShow(const QueryDataTypeIndex& i) override {
        return Ready(QueryEventShowOutput{i.type, "5", "ON"});
    }
    ara::core::Future<QueryLatencyResultOutput> QueryLatencyResult(const LatencyQueryInfo&) override {
        return Ready(QueryLatencyResultOutput{{{"row", LatencyResult{6, 6, 6}}}});
    }
    // The row number sits in one map and the caller's topic in the other, so the test checks
    // routing and argument passing separately.
    ara::core::Future<QueryLatencyStatusOutput> QueryLatencyStatus(const LatencyIndex& i) override {
        QueryLatencyStatusOutput o;
        o.latencyStatus.pubStatus["row7"] = LatencyMode{};
        o.latencyStatus.subStatus[i.topicName] = LatencyMode{};
        return Ready(o);
    }
    ara::core::Future<QueryMethodInfoOutput> QueryMethodInfo(const ara::core::String&) override {
        return Ready(QueryMethodInfoOutput{std::vector<MethodInfoWithPubSub>(8)});
    }
    ara::core::Future<QueryMethodTypeOutput> QueryMethodType(const QueryDataTypeIndex&) override {
        QueryMethodTypeOutput o;
        o.methodDatatypeInfo.isFound = true;
        o.methodDatatypeInfo.reservedText1 = "9";
        return Ready(o);
    }
    ara::core::Future<QueryNodeInfoOutput> QueryNodeInfo(const ara::core::String&) override {
        return Ready(QueryNodeInfoOutput{std::vector<NodeInfo>(10)});
    }
    ara::core::Future<QuerySubNodeEventInfoOutput> QuerySubNodeEventInfo(
        const QuerySubEventInfoIndex&) override {
        QuerySubNodeEventInfoOutput o;
        o.eventInfo.pub = "11";
        return Ready(o);
    }
    ara::core::Future<SwitchLatencyModeOutput> SwitchLatencyMode(const LatencySwitch&) override {
        // The cast carries the row number through the enum type; the test casts it back to int to
        // compare it with 12.
        return Ready(SwitchLatencyModeOutput{static_cast<ReturnCode>(12)});
    }
    ara::core::Future<QueryServiceInfoOutput> QueryServiceInfo(const ara::core::String&) override {
        return Ready(QueryServiceInfoOutput{std::vector<ServiceInfoWithPubSub>(13)});
    }
    ara::core::Future<QueryFieldInfoOutput> QueryFieldInfo(const ara::core::String&) override {
        return Ready(QueryFieldInfoOutput{std::vector<FieldInfoWithPubSub>(14)});
    }
};

class App : public skeleton::TIXWardendAppServiceSkeleton {
  public:
    using Base = skeleton::TIXWardendAppServiceSkeleton;
    using Base::Base;
    ara::core::Future<RegisterAppInfoOutput> RegisterAppInfo(const AppRegisterInfo& info) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The name is read during the call, while the method adapter's client information belongs
        // to this request.
        callers.push_back(RegisterAppInfoMethod->GetClientInfo().GetClientName());
        // The reply depends on the request, so the test can tell from it whether isPub survived
        // the transfer.
        return Ready(RegisterAppInfoOutput{info.isPub ? ReturnCode::SUCCESS : ReturnCode::FAILURE});
    }
    void CleanInvalidClientHandle(const std::vector<std::string>& names) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Each notification is kept whole and in order; the test looks at the last one for the
        // current set of clients.
        lists.push_back(names);
    }
    // Guards callers and lists, which the service callbacks append to while the test thread reads
    // them.
    std::mutex mutex;
    std::vector<std::string> callers;
    std::vector<std::vector<std::string>> lists;
};

// Searches until exactly n handles are reported or the wait runs out. The result is whatever was
// reported last, so callers check the size themselves.
std::vector<HandleType> Find(const tix::cm::type::ServiceIdentifierType& service, std::size_t n) {
    std::mutex m;
    std::vector<HandleType> last;
    auto h = ara::com::internal::proxy::ProxyAdapter::StartFindService(
        [&](std::vector<HandleType> hs, tix::cm::type::FindServiceHandle) {
            std::lock_guard<std::mutex> lock(m);
            // Each report replaces the one before, so the list can shrink as well as grow.
            last = hs;
        },
        service, InstanceIdentifier("65535"));
    Eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return last.size() == n;
    });
    // The search is stopped before the function ends because its callback refers to the local
    // mutex and vector. The lock is taken only afterwards, so a callback still in progress is not
    // blocked by it during the stop.
    ara::com::internal::proxy::ProxyAdapter::StopFindService(h);
    std::lock_guard<std::mutex> lock(m);
    return last;
}

// Uses EXPECT rather than ASSERT because the fatal form of GoogleTest needs a function returning
// void, and this one returns the value.
template <typename F>
auto Get(F&& future) {
    EXPECT_EQ(future.wait_for(2s), ara::core::future_status::kReady);
    auto r = future.GetResult();
    EXPECT_TRUE(r.HasValue());
    return std::move(r).Value();
}

}  // namespace

TEST(ToolsService, EveryMethodIdReachesTheOperationOfItsRow) {
    Tools tools(InstanceIdentifier("7"), MethodCallProcessingMode::kEvent);
    tools.OfferService();
    auto handles = Find(TIXWardendToolsService::ServiceIdentifier, 1);
    ASSERT_EQ(handles.size(), 1u);
    // Find was never given 7, so the id in the handle has to come from the offered instance.
    EXPECT_EQ(handles[0].GetInstanceId(), "7");
    proxy::TIXWardendToolsServiceProxy p(handles[0]);
    EXPECT_EQ(p.GetHandle().GetInstanceId(), "7");

    EXPECT_EQ(Get(p.QueryAllDataType()).dataTypeMap.at("row"), "1");
    EXPECT_EQ(Get(p.QueryDataType("T")).dataTypeJson, "2:T");
    EXPECT_EQ(Get(p.QueryDataTypeRefList()).dataTypeRefList.at("row"), std::vector<std::string>{"3"});
    EXPECT_EQ(Get(p.QueryEventInfo("ALL")).eventInfoList.size(), 4u);
    // The same index serves two calls. Only type is filled in, and QueryEventShow returns it as
    // dataTypeJson.
    QueryDataTypeIndex idx;
    idx.type = "Ty";
    auto show = Get(p.QueryEventShow(idx));
    EXPECT_EQ(show.dataTypeJson, "Ty");
    EXPECT_EQ(show.pub, "5");
    EXPECT_EQ(show.pubState, "ON");
    EXPECT_EQ(Get(p.QueryLatencyResult(LatencyQueryInfo{})).latencyResultMap.at("row").max, 6u);
    LatencyIndex li;
    li.topicName = "topic";
    auto st = Get(p.QueryLatencyStatus(li)).latencyStatus;
    EXPECT_EQ(st.pubStatus.count("row7"), 1u);
    EXPECT_EQ(st.subStatus.count("topic"), 1u);
    EXPECT_EQ(Get(p.QueryMethodInfo("ALL")).methodInfoList.size(), 8u);
    EXPECT_EQ(Get(p.QueryMethodType(idx)).methodDatatypeInfo.reservedText1, "9");
    EXPECT_EQ(Get(p.QueryNodeInfo("ALL")).nodeInfoList.size(), 10u);
    EXPECT_EQ(Get(p.QuerySubNodeEventInfo(QuerySubEventInfoIndex{})).eventInfo.pub, "11");
    EXPECT_EQ(static_cast<int>(Get(p.SwitchLatencyMode(LatencySwitch{})).result), 12);
    EXPECT_EQ(Get(p.QueryServiceInfo("ALL")).serviceInfoList.size(), 13u);
    EXPECT_EQ(Get(p.QueryFieldInfo("ALL")).fieldInfoList.size(), 14u);
    // Fixes the fourteen ids as plain numbers: clients built separately rely on them, so a changed
    // constant has to fail here.
    for (std::uint32_t id : {56963u, 32777u, 60394u, 40538u, 23108u, 58300u, 3562u, 38078u, 12452u, 47109u,
                             7391u, 63267u, 23510u, 8349u}) {
        ASSERT_NE(tools.GetMethodAdapter(id), nullptr) << id;
        EXPECT_EQ(tools.GetMethodAdapter(id)->GetMethodId(), id);
    }
    // This id belongs to the application service, where the last test calls RegisterAppInfo with
    // it; the tools table must not know it.
    EXPECT_EQ(tools.GetMethodAdapter(60621), nullptr);
}

TEST(Skeletons, ThreadStepOnlyInModeOneAndFailuresThrowComException) {
    namespace t = ara::com::internal::testing;
    // With the refusal switched on, construction in poll mode still succeeds because
    // SetMethodThreads returns before it asks for threads. In event mode the refusal reaches the
    // constructor and becomes an exception.
    t::SetRefuseMethodThreadNumber(true);
    EXPECT_NO_THROW(Tools(InstanceIdentifier("1"), MethodCallProcessingMode::kPoll));
    EXPECT_NO_THROW(App(InstanceIdentifier("1"), MethodCallProcessingMode::kPoll));
    // Each skeleton type gets its own try block run, so an exception from the first cannot hide a
    // missing one from the second.
    for (int which = 0; which < 2; ++which) {
        try {
            if (which == 0) {
                Tools t1(InstanceIdentifier("1"), MethodCallProcessingMode::kEvent);
            } else {
                App a1(InstanceIdentifier("1"), MethodCallProcessingMode::kEvent);
            }
            // Reached only if the constructor returned normally, which would otherwise let the
            // test pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const tix::cm::type::ComException& e) {
            EXPECT_EQ(e.Error(), ara::core::ErrorCode(tix::cm::type::ComErrc::kNetworkBindingFailure));
        }
    }
    // The switch is shared by the whole process; left on, it would make the event-mode
    // constructions below fail for the wrong reason.
    t::SetRefuseMethodThreadNumber(false);
    // A failing adapter: its own error code comes out.
    for (std::uint32_t id : {40538u, 30161u, 60621u}) {
        t::SetFailInitializeId(id);
        try {
            if (id == 40538u) {
                Tools t2(InstanceIdentifier("1"), MethodCallProcessingMode::kEvent);
            } else {
                App a2(InstanceIdentifier("1"), MethodCallProcessingMode::kEvent);
            }
            ADD_FAILURE() << id;
        } catch (const tix::cm::type::ComException& e) {
            EXPECT_EQ(e.Error(), ara::core::ErrorCode(tix::cm::type::ComErrc::kInitializationFailed)) << id;
        }
    }
    // Clears the process-wide switch so that later tests can construct their skeletons.
    t::SetFailInitializeId(0);
}

TEST(AppService, CallersClientListsEventAndWithdrawal) {
    // Held by pointer so that the test can destroy the skeleton itself and then look at what
    // remains.
    auto app = std::make_unique<App>(InstanceIdentifier("9"), MethodCallProcessingMode::kEvent);
    app->OfferService();
    auto handles = Find(TIXWardendAppService::ServiceIdentifier, 1);
    ASSERT_EQ(handles.size(), 1u);

    // The registration client's path: qcx proxy, serialised record, ReturnCode reply.
    auto qcx = tix::cm::qcx::Proxy::CreateProxy(handles[0], false);
    ASSERT_TRUE(qcx);
    ASSERT_TRUE(qcx->SetupMethod(60621, nullptr));
    // The reply is read as a bare ReturnCode although the operation returns RegisterAppInfoOutput,
    // so both must have the same encoded form.
    auto promise = std::make_shared<ara::core::Promise<ReturnCode>>();
    auto reply = promise->get_future();
    {
        AppRegisterInfo info;
        info.isPub = true;
        qcx->Request(60621, tix::cm::serialize::TixObject<AppRegisterInfo>(info),
                     tix::cm::qcx::MethodResponse<ReturnCode>(promise));
    }
    EXPECT_EQ(Get(std::move(reply)), ReturnCode::SUCCESS);

    // The generated proxy, with the LatencySwitch event.
    auto p = std::make_unique<proxy::TIXWardendAppServiceProxy>(handles[0]);
    std::mutex m;
    std::vector<LatencySwitch> got;
    ASSERT_TRUE(p->SubscribeLatencySwitch([&](const LatencySwitch& s) {
        std::lock_guard<std::mutex> lock(m);
        got.push_back(s);
    }));
    // A default record does not set isPub, and App answers that with FAILURE, so this reply cannot
    // be confused with the SUCCESS of the first client.
    EXPECT_EQ(Get(p->RegisterAppInfo(AppRegisterInfo{})).result, ReturnCode::FAILURE);
    // The subscription may reach the server after SubscribeLatencySwitch has returned, and an
    // event sent before that could miss this subscriber.
    ASSERT_TRUE(
        Eventually([&] { return app->skeletonAdapter->GetSkeleton()->Server().Subscribers(30161) == 1; }));
    LatencySwitch sw;
    sw.latencyIndex.topicName = "t1";
    ASSERT_TRUE(app->LatencySwitchEvent->Send(sw).HasValue());
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        // A size of exactly one also catches an event that is delivered twice.
        return got.size() == 1 && got[0].latencyIndex.topicName == "t1";
    }));

    std::vector<std::string> callers;
    {
        std::lock_guard<std::mutex> lock(app->mutex);
        callers = app->callers;
    }
    // Both replies have been received, so both calls are recorded. The names must differ although
    // the two clients live in the same process.
    ASSERT_EQ(callers.size(), 2u);
    EXPECT_NE(callers[0], callers[1]);
    // Both callers are listed; when both leave the list ends empty.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(app->mutex);
        if (app->lists.empty()) {
            return false;
        }
        // Size two with one match for each name rules out duplicates and strangers while leaving
        // the order open.
        auto l = app->lists.back();
        return l.size() == 2 && std::count(l.begin(), l.end(), callers[0]) == 1 &&
               std::count(l.begin(), l.end(), callers[1]) == 1;
    }));
    // Both clients go before the service does, because the empty list can only be reported by a
    // service that is still there.
    p.reset();
    qcx.reset();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(app->mutex);
        return !app->lists.empty() && app->lists.back().empty();
    }));
    // Destroying the skeleton withdraws the service.
    app->StopOfferService();
    // The destructor calls StopOfferService again, so this also covers stopping a service that was
    // stopped before.
    app.reset();
    EXPECT_TRUE(tix::bus::FindNow("/zentor/ap/tix/TIXWardendAppService", "", 100).empty());
}
