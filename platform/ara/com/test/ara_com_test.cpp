/*
 * Runs providers and users of an echo service against each other in one process and checks calls,
 * limits, events and the reports sent to the registration client. EchoSkeleton is the provider and
 * WaitForHandles finds it, after which a test calls it through the proxy adapters or through the
 * lower qcx proxy. Each skeleton has an instance id of its own, so a search for one does not pick
 * up another. Replies, samples and client lists can arrive on other threads, so the tests poll
 * shared data under a mutex, with a bounded number of tries.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "ara/com/internal/proxy/method_adapter.h"
#include "ara/com/internal/proxy/proxy_adapter.h"
#include "ara/com/internal/skeleton/event_adapter.h"
#include "ara/com/internal/skeleton/method_adapter.h"
#include "ara/com/thread_group.h"
#include "pelm/qcx/reserve_service.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/qcx/proxy.h"
#include "tix/cm/qcx/service_handles.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/cm/type/event_info.h"
#include "tix/cm/type/method_info.h"
#include "tix/cm/type/traffic_ctrl_policy.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tixcm/register_dfx_interface.h"

using namespace std::chrono_literals;
namespace sk = ara::com::internal::skeleton;
namespace px = ara::com::internal::proxy;
using tix::cm::type::HandleType;
using tix::cm::type::InstanceIdentifier;
using tix::cm::type::MethodCallProcessingMode;
using tix::cm::type::ServiceIdentifierType;

namespace {

// A namespace-scope object, so its scope spans all tests of this program instead of a single one.
const tix::testsupport::RuntimeDirScope gEnv("aracom-test");

// Payload of event 5 and first argument of Count. Both enumerate overloads have to visit the
// fields in the same order, or text and n would not match between the two ends.
struct Rec {
    std::string text;
    std::uint16_t n{0};
    template <typename V>
    void enumerate(V& v) {
        v(text);
        v(n);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(text);
        v(n);
    }
};

// Brings back what the method body saw, so that the calling side can check for whom and on which
// thread the call ran.
struct EchoOutput {
    std::string text;
    std::string caller;
    std::string thread;
    template <typename V>
    void enumerate(V& v) {
        v(text);
        v(caller);
        v(thread);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(text);
        v(caller);
        v(thread);
    }
};

constexpr ServiceIdentifierType kService{"/test/EchoService"};

// A hand-written skeleton in the shape of the generated ones.
class EchoSkeleton {
  public:
    EchoSkeleton(const InstanceIdentifier& inst, MethodCallProcessingMode mode)
        : adapter_(kService, inst, mode),
          event_(adapter_.GetSkeleton(), 5, kService, inst),
          echo_(adapter_.GetSkeleton(), 1, kService, inst, mode),
          count_(adapter_.GetSkeleton(), 2, kService, inst, mode) {
        // Puts event 5 on the skeleton's list, which has to happen before Offer for the event to
        // be reported.
        EXPECT_TRUE(event_.Initialize().HasValue());
        EXPECT_TRUE(echo_.Initialize().HasValue());
        EXPECT_TRUE(count_.Initialize().HasValue());
    }
    // Members are destroyed in reverse order, so mutex and lists go before adapter_. Its own
    // destructor would stop the offer only after the data used by the clients handler is gone,
    // hence the stop here.
    ~EchoSkeleton() { adapter_.StopOfferService(); }

    ara::core::Future<EchoOutput> Echo(const std::string& text) {
        char name[32] = {};
        // Asked inside the body, because the name belongs to the thread that runs the call. Linux
        // limits such names to 16 bytes with the terminator, so the buffer is large enough.
        pthread_getname_np(pthread_self(), name, sizeof(name));
        ara::core::Promise<EchoOutput> p;
        p.set_value(EchoOutput{text, echo_.GetClientInfo().GetClientName(), name});
        return p.get_future();
    }
    // Adds up a part of each argument, so a field lost on the way changes the result: {"abc", 10}
    // and "de" give 3 + 2 + 10 = 15.
    ara::core::Future<std::uint16_t> Count(const Rec& r, const std::string& extra) {
        ara::core::Promise<std::uint16_t> p;
        p.set_value(static_cast<std::uint16_t>(r.text.size() + extra.size() + r.n));
        return p.get_future();
    }
    // The methods are registered before the offer, because the online report covers only methods
    // that have a handler by then.
    void Offer() {
        adapter_.RegisterClientChangedHandler(1, [this](const std::vector<std::string>& names) {
            std::lock_guard<std::mutex> lock(mutex);
            lists.push_back(names);
        });
        adapter_.RegisterMethod(1, &EchoSkeleton::Echo, *this);
        adapter_.RegisterMethod(2, &EchoSkeleton::Count, *this);
        adapter_.OfferService();
    }

    // Has to stay the first member: members are initialised in the order of declaration, and the
    // three below are built from its skeleton.
    sk::SkeletonAdapter adapter_;
    sk::event::EventAdapter<Rec> event_;
    sk::method::MethodAdapter echo_;
    sk::method::MethodAdapter count_;
    std::mutex mutex;
    // Each list of client names in order of arrival, guarded by mutex; the last one is the current
    // state.
    std::vector<std::vector<std::string>> lists;
};

// Searches until exactly n handles are known, for about one second at the longest (200 times 5
// ms). After a timeout it returns the last list seen, so the caller has to check the size.
std::vector<HandleType> WaitForHandles(const InstanceIdentifier& inst, std::size_t n) {
    std::mutex m;
    std::vector<HandleType> last;
    auto h = px::ProxyAdapter::StartFindService(
        [&](std::vector<HandleType> handles, tix::cm::type::FindServiceHandle) {
            std::lock_guard<std::mutex> lock(m);
            // Each callback replaces the list instead of adding to it, so an instance that has
            // gone does not linger.
            last = handles;
        },
        kService, inst);
    EXPECT_GT(h, 0);
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (last.size() == n) {
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    // The callback refers to m and last in this stack frame, so the search is stopped before they
    // go out of scope.
    px::ProxyAdapter::StopFindService(h);
    std::lock_guard<std::mutex> lock(m);
    return last;
}

}  // namespace

// Follows calls from the proxy to the method body and back, with a thread group and a rate limit
// bound to Echo but not to Count.
TEST(AraCom, MethodsRunOnTheBoundGroupAndSeeTheirCaller) {
    EchoSkeleton skel(InstanceIdentifier("1"), MethodCallProcessingMode::kEvent);
    auto group = ara::com::ThreadGroupFactory::GetInstance()->CreateThreadGroup(3, 2048);
    ASSERT_TRUE(group);
    // Echo has no handler yet. The skeleton keeps the group and applies it when Offer registers
    // the method.
    skel.echo_.SetThreadGroup(group);
    // A wide budget: the limit is in force, yet the single call to Echo stays far below it.
    skel.echo_.SetTrafficCtrl(std::make_shared<tix::cm::type::BasicPolicy>(100, 1000));
    skel.Offer();

    // The skeleton is offered as instance 1 but searched for as 65535, which here matches any
    // instance.
    auto handles = WaitForHandles(InstanceIdentifier("65535"), 1);
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(handles[0].GetInstanceId(), "1");
    px::ProxyAdapter proxy(kService, handles[0]);
    ASSERT_TRUE(proxy.GetProxy());
    px::method::MethodAdapter<EchoOutput, std::string> echo(proxy.GetProxy(), 1, kService);
    px::method::MethodAdapter<std::uint16_t, Rec, std::string> count(proxy.GetProxy(), 2, kService);
    ASSERT_TRUE(echo.Initialize().HasValue());
    ASSERT_TRUE(count.Initialize().HasValue());

    auto f = echo(std::string("hello"));
    ASSERT_EQ(f.wait_for(2s), ara::core::future_status::kReady);
    auto r = f.GetResult();
    ASSERT_TRUE(r.HasValue());
    EXPECT_EQ(r.Value().text, "hello");
    // ThreadGroup gives its pool this name, so the body ran on the bound group.
    EXPECT_EQ(r.Value().thread, "aracom_grp");
    EXPECT_FALSE(r.Value().caller.empty());
    bool listed = false;
    // The client list does not come with the reply and may arrive after it, so this waits up to
    // two seconds. The last list must hold this caller and no other.
    for (int i = 0; i < 400 && !listed; ++i) {
        {
            std::lock_guard<std::mutex> lock(skel.mutex);
            listed = !skel.lists.empty() && skel.lists.back() == std::vector<std::string>{r.Value().caller};
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(listed);
    auto c = count(Rec{"abc", 10}, std::string("de"));
    ASSERT_EQ(c.wait_for(2s), ara::core::future_status::kReady);
    EXPECT_EQ(c.GetResult().Value(), 15);
    // The call clears only the pointer passed in. The adapter echo_ still holds the stopped group
    // until skel is destroyed.
    ara::com::ThreadGroupFactory::GetInstance()->ReleaseThreadGroup(group);
    EXPECT_FALSE(group);
}

// The first part works on an adapter that is never offered, since the thread number can be set
// only in that state. The second part looks at how refused calls reach the caller.
TEST(AraCom, ModeAndFailureSwitchesAndPolicies) {
    {
        sk::SkeletonAdapter a(kService, InstanceIdentifier("2"), MethodCallProcessingMode::kEvent);
        EXPECT_EQ(a.GetMethodThreadNumber(8), 8u);
        EXPECT_TRUE(a.SetMethodThreadNumber(a.GetMethodThreadNumber(8), 512));
        // With the switch on, the same values that were accepted a line earlier are refused, so
        // the switch alone makes the difference.
        ara::com::internal::testing::SetRefuseMethodThreadNumber(true);
        EXPECT_FALSE(a.SetMethodThreadNumber(8, 512));
        ara::com::internal::testing::SetRefuseMethodThreadNumber(false);
        ara::com::internal::testing::SetFailInitializeId(2);
        sk::method::MethodAdapter m(a.GetSkeleton(), 2, kService, InstanceIdentifier("2"),
                                    MethodCallProcessingMode::kEvent);
        auto res = m.Initialize();
        // Put back before the ASSERT, which would leave the test and keep the switch set.
        // EchoSkeleton has a method 2 as well and could then no longer initialize it.
        ara::com::internal::testing::SetFailInitializeId(0);
        ASSERT_FALSE(res.HasValue());
        EXPECT_EQ(res.Error().Domain(), tix::cm::type::GetComErrorDomain());
    }
    // A spent budget refuses the call with an error the caller can tell apart.
    EchoSkeleton skel(InstanceIdentifier("3"), MethodCallProcessingMode::kEvent);
    // One call in 60000 ms: "a" uses up the budget, and "b" follows within the same minute and is
    // refused.
    skel.echo_.SetTrafficCtrl(std::make_shared<tix::cm::type::BasicPolicy>(60000, 1));
    skel.Offer();
    auto handles = WaitForHandles(InstanceIdentifier("3"), 1);
    ASSERT_EQ(handles.size(), 1u);
    px::ProxyAdapter proxy(kService, handles[0]);
    px::method::MethodAdapter<EchoOutput, std::string> echo(proxy.GetProxy(), 1, kService);
    ASSERT_TRUE(echo.Initialize().HasValue());
    EXPECT_TRUE(echo(std::string("a")).GetResult().HasValue());
    auto refused = echo(std::string("b")).GetResult();
    ASSERT_FALSE(refused.HasValue());
    EXPECT_EQ(refused.Error(), ara::core::ErrorCode(tix::cm::type::ComErrc::kTrafficLimitExceeded));
    // An unknown method: not online (code 3).
    px::method::MethodAdapter<EchoOutput, std::string> missing(proxy.GetProxy(), 77, kService);
    // Initialize succeeds even for an id the service does not have; the error shows up only in the
    // result of a call.
    ASSERT_TRUE(missing.Initialize().HasValue());
    auto nm = missing(std::string("x")).GetResult();
    ASSERT_FALSE(nm.HasValue());
    EXPECT_EQ(nm.Error().Value(), 3);
}

// Uses the qcx proxy without the ara::com adapters: the state of a method, one request, and then a
// stream of samples that is longer than the cache has slots.
TEST(Qcx, RequestStateEventsAndSampleCache) {
    EchoSkeleton skel(InstanceIdentifier("4"), MethodCallProcessingMode::kEvent);
    skel.Offer();
    auto handles = WaitForHandles(InstanceIdentifier("4"), 1);
    ASSERT_EQ(handles.size(), 1u);
    auto proxy = tix::cm::qcx::Proxy::CreateProxy(handles[0], false);
    ASSERT_TRUE(proxy);

    std::promise<std::uint8_t> state;
    ASSERT_TRUE(proxy->SetupMethod(2, nullptr));
    proxy->RegisterMethodStateHandler([&](std::uint8_t s) { state.set_value(s); }, 2);
    // The future can be taken after the handler is registered, even if the state has already been
    // set; the value is kept in the shared state.
    auto sf = state.get_future();
    ASSERT_EQ(sf.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(sf.get(), 0);

    // The record is serialised inside Request: it may go away right after.
    auto promise = std::make_shared<ara::core::Promise<std::uint16_t>>();
    auto fut = promise->get_future();
    {
        ara::com::internal::ArgPack<Rec, std::string> args(Rec{"xy", 1}, "z");
        proxy->Request(2, tix::cm::serialize::TixObject<decltype(args)>(args),
                       tix::cm::qcx::MethodResponse<std::uint16_t>(promise));
    }
    ASSERT_EQ(fut.wait_for(2s), ara::core::future_status::kReady);
    // "xy" and "z" have 2 + 1 characters, and n adds 1.
    EXPECT_EQ(fut.GetResult().Value(), 4);

    // Ten slots with ten matching status bytes, for 25 samples. Slots therefore have to be used
    // more than once.
    std::vector<std::uint8_t> status(10, 0);
    std::vector<std::shared_ptr<tix::cm::qcx::TypedSampleSlot<Rec>>> slots;
    for (std::uint32_t i = 0; i < 10; ++i) {
        auto slot = tix::cm::qcx::TypedSampleSlot<Rec>::MakeSampleSlot(1, nullptr);
        ASSERT_TRUE(slot);
        slot->SetIndex(i);
        slots.push_back(slot);
    }
    // A first argument of 0 gives no slot, while the calls above with 1 do.
    EXPECT_FALSE(tix::cm::qcx::TypedSampleSlot<Rec>::MakeSampleSlot(0, nullptr));
    auto cache = std::make_shared<tix::cm::qcx::TypedSampleCache<Rec>>(status, slots);
    std::mutex m;
    std::vector<Rec> got;
    proxy->SetEventSetting(0, 1024);
    proxy->RegisterReceiveHandler(5, [&] {
        auto refs = proxy->GetNewSamples(5);
        // An ASSERT in a lambda leaves only the lambda. The test itself goes on and then fails on
        // the number of samples.
        ASSERT_TRUE(refs.HasValue());
        for (const auto& ref : refs.Value()) {
            auto s = cache->TakeSample(ref);
            if (s) {
                std::lock_guard<std::mutex> lock(m);
                // The record is copied out, because its slot is given back right after.
                got.push_back(*s);
            }
            // Released whether or not a sample was taken, so the slot is free for a later one.
            cache->ReleaseSample(ref);
        }
    });
    ASSERT_TRUE(proxy->SubscribeEvent(5, nullptr, cache, nullptr, true));
    // Sending starts once the server counts the subscriber, or after about one second. All 25
    // samples are expected, so none should go out before the subscription is in place.
    for (int i = 0; i < 200 && skel.adapter_.GetSkeleton()->Server().Subscribers(5) == 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // The numbers 0 to 24 let the check below tell the order as well as the count.
    for (std::uint16_t i = 0; i < 25; ++i) {
        ASSERT_TRUE(skel.event_.Send(Rec{"s", i}).HasValue());
    }
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (got.size() == 25) {
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(got.size(), 25u);
    for (std::uint16_t i = 0; i < 25; ++i) {
        EXPECT_EQ(got[i].n, i);  // arrival order
    }
    // Event 99 was never subscribed, and that is an error, not an empty list of samples.
    EXPECT_FALSE(proxy->GetNewSamples(99).HasValue());
}

namespace {

// Takes the place of the registration client and logs the method and event reports in order of
// arrival. The other overrides do nothing and exist because the interface requires them.
class RecordingClient : public tix::tixcm::tixwardend::TixWardendInterface {
  public:
    struct Entry {
        std::string kind;
        std::uint32_t id;
        bool isPub;
        // Stays 0 for withdrawals, where the log keeps only the entity id.
        std::uint16_t serviceId;
    };
    std::mutex m;
    std::vector<Entry> log;
    void Add(std::string kind, std::uint32_t id, bool isPub, std::uint16_t sid) {
        std::lock_guard<std::mutex> lock(m);
        log.push_back({std::move(kind), id, isPub, sid});
    }
    void InitializeAll() override {}
    void RegisterNodePid(std::uint16_t) override {}
    void RegisterNodePid(const std::string&) override {}
    void RegisterEventInfoToWardend(const tix::tixcm::tixwardend::EventInfoMap& e, bool isPub) override {
        // at() throws when there is no DDS entry; the hooks fill exactly that key.
        auto& d = e.at(tix::cm::type::DriverType::DDS);
        Add("event+", d->GetEntityId(), isPub, d->GetServiceId());
    }
    void UnregisterEventInfoToWardend(const std::map<std::uint32_t, tix::tixcm::tixwardend::EventInfoMap>& e,
                                      bool isPub) override {
        // Looking at the first key is enough, as ReportEvent withdraws one event per call.
        Add("event-", e.begin()->first, isPub, 0);
    }
    void RegisterMethodInfoToWardend(const tix::tixcm::tixwardend::MethodInfoMap& methods,
                                     bool isPub) override {
        auto& d = methods.at(tix::cm::type::DriverType::DDS);
        Add("method+", d->GetEntityId(), isPub, d->GetServiceId());
    }
    void UnregisterMethodInfoToWardend(
        const std::map<std::uint32_t, tix::tixcm::tixwardend::MethodInfoMap>& methods, bool isPub) override {
        Add("method-", methods.begin()->first, isPub, 0);
    }
    void RegisterFieldInfoToWardend(const tix::tixcm::tixwardend::FieldInfoMap&, bool) override {}
    void UnregisterFieldInfoToWardend(const std::map<std::uint32_t, tix::tixcm::tixwardend::FieldInfoMap>&,
                                      bool) override {}
    void RegisterLatencyMode(std::function<void(const tix::cm::utils::LatencyAnalysisMode&)>,
                             const tix::tixcm::tixwardend::EventInfoMap&, bool) override {}
    void RegisterLatencyQuery(std::function<tix::cm::utils::LatencyResult()>,
                              const std::shared_ptr<tix::cm::type::EventInfo>&,
                              tix::cm::type::DriverType) override {}
    void RegisterE2EInfoToWardend(const std::vector<tix::tixcm::tixwardend::EventE2EConfigInfo>&) override {}
    tix::cm::type::QcxListenerParams GetWardendClientListener() override { return {}; }
};

}  // namespace

// Checks which reports one provider and one user cause, and in which order, from the offer to the
// end of both.
TEST(AraCom, OffersWithdrawalsAndUsesReachTheRegistrationClient) {
    auto client = std::make_shared<RecordingClient>();
    ASSERT_TRUE(tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(client));
    {
        EchoSkeleton skel(InstanceIdentifier("5"), MethodCallProcessingMode::kEvent);
        skel.Offer();
        auto handles = WaitForHandles(InstanceIdentifier("5"), 1);
        ASSERT_EQ(handles.size(), 1u);
        px::ProxyAdapter proxy(kService, handles[0]);
        {
            // Only this adapter's lifetime is under test here, no call is made. Its scope ends
            // first, which puts method-1sub before the withdrawals of the skeleton.
            px::method::MethodAdapter<EchoOutput, std::string> echo(proxy.GetProxy(), 1, kService);
            ASSERT_TRUE(echo.Initialize().HasValue());
        }
    }
    // Read after the block above has destroyed proxy and skeleton, so their withdrawals are
    // already in the log.
    std::lock_guard<std::mutex> lock(client->m);
    std::vector<std::string> seen;
    for (const auto& e : client->log) {
        // Turns an entry into one word for comparing: "method+", 1 and true become "method+1pub".
        seen.push_back(e.kind + std::to_string(e.id) + (e.isPub ? "pub" : "sub"));
    }
    // Offer: both methods and the event as provider; the proxy's method as user; then withdrawals.
    EXPECT_EQ(seen, (std::vector<std::string>{"method+1pub", "method+2pub", "event+5pub", "method+1sub",
                                              "method-1sub", "method-1pub", "method-2pub", "event-5pub"}));
}

// Subscribes to the daemon's event twice, once with a description and once without, and to an
// ordinary event. Only the ordinary one may reach the client.
TEST(AraCom, SubscriptionsOfTheDaemonsOwnEventsAreNotReported) {
    auto client = std::make_shared<RecordingClient>();
    ASSERT_TRUE(tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(client));
    // Plays the daemon inside this process, so that there is an endpoint to subscribe to.
    tix::bus::Server daemon("/zentor/ap/tix/TIXWardendAppService", "9");
    ASSERT_TRUE(daemon.Offer());
    EchoSkeleton skel(InstanceIdentifier("9"), MethodCallProcessingMode::kEvent);
    skel.Offer();
    auto own = tix::bus::FindNow("/zentor/ap/tix/TIXWardendAppService", "9", 2000);
    auto app = WaitForHandles(InstanceIdentifier("9"), 1);
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(app.size(), 1u);
    // Each subscription gets a cache of its own, with two slots and two status bytes to match.
    auto MakeCache = [] {
        std::vector<std::shared_ptr<tix::cm::qcx::TypedSampleSlot<Rec>>> slots;
        for (std::uint32_t i = 0; i < 2; ++i) {
            slots.push_back(tix::cm::qcx::TypedSampleSlot<Rec>::MakeSampleSlot(1, nullptr));
            slots.back()->SetIndex(i);
        }
        return std::make_shared<tix::cm::qcx::TypedSampleCache<Rec>>(std::vector<std::uint8_t>(2, 0), slots);
    };
    {
        {
            // Drops the reports caused by offering skel, so that only those of the subscriptions
            // are compared.
            std::lock_guard<std::mutex> lock(client->m);
            client->log.clear();
        }
        // The daemon's LatencySwitch, described as the client describes it, and an application's event.
        auto reserved = tix::cm::qcx::Proxy::CreateProxy(
            HandleType(own[0].service, own[0].instance, own[0].endpoint, own[0].pid), false);
        auto info = std::make_shared<tix::cm::driver::dds::DDSEventInfo>();
        // One of the reserved ids, so the description alone already marks the event as the
        // daemon's own.
        info->SetServiceId(0xE000);
        info->SetNamePrefix("WARDEND");
        ASSERT_TRUE(reserved->SubscribeEvent(30161, info, MakeCache(), nullptr, true));
        auto byName = tix::cm::qcx::Proxy::CreateProxy(
            HandleType(own[0].service, own[0].instance, own[0].endpoint, own[0].pid), false);
        // Without a description there is no service id to look at, and the service name has to be
        // enough.
        ASSERT_TRUE(byName->SubscribeEvent(30161, nullptr, MakeCache(), nullptr, true));
        auto plain = tix::cm::qcx::Proxy::CreateProxy(app[0], false);
        ASSERT_TRUE(plain->SubscribeEvent(5, nullptr, MakeCache(), nullptr, true));
        // Ends the subscriptions by hand, so that the withdrawals are checked against the same
        // rule.
        reserved->UnsubscribeEvent(30161);
        byName->UnsubscribeEvent(30161);
        plain->UnsubscribeEvent(5);
    }
    std::lock_guard<std::mutex> lock(client->m);
    std::vector<std::string> seen;
    for (const auto& e : client->log) {
        seen.push_back(e.kind + std::to_string(e.id) + (e.isPub ? "pub" : "sub"));
    }
    // skel is still offered at this point, so no "pub" withdrawals are in the log.
    EXPECT_EQ(seen, (std::vector<std::string>{"event+5sub", "event-5sub"}));
}

// Probes the edge of the reserved ids: 0xE000 and 0xE001 belong to the daemon, while 0xE002 right
// after them does not. The names are checked in full, with an application's service as the
// counterexample.
TEST(Qcx, ReservedServicesAreTheDaemonsOwn) {
    struct Case {
        std::uint16_t id;
        bool reserved;
    };
    for (Case c : {Case{0xE000, true}, Case{0xE001, true}, Case{0xE002, false}, Case{0, false}}) {
        // Prints the id on failure, since the cases share one line.
        EXPECT_EQ(pelm::qcx::CheckIsReserveServiceId(c.id), c.reserved) << c.id;
    }
    EXPECT_TRUE(pelm::qcx::CheckIsReserveServiceName("/zentor/ap/tix/TIXWardendAppService"));
    EXPECT_TRUE(pelm::qcx::CheckIsReserveServiceName("/zentor/ap/tix/TIXWardendToolsService"));
    EXPECT_FALSE(pelm::qcx::CheckIsReserveServiceName("/test/EchoService"));
    // Two calls must give the same handle, as callers rely on one shared instance.
    EXPECT_EQ(tix::cm::qcx::ServiceCallbackHandle::GetInstance(),
              tix::cm::qcx::ServiceCallbackHandle::GetInstance());
    EXPECT_TRUE(pelm::qcx::internal::ServiceListHandle::GetInstance());
}
