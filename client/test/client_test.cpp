// The client singleton against a stand-in daemon in this process. The tests
// run in order and share the one client of the process: before initialisation,
// without a daemon, with a daemon answering chosen codes, across a daemon
// restart, with the daemon's method offline, and the destruction sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ara/vandu/common/log/logging.h"
#include "test_env.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/cm/driver/someip/someip_method_info.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/cm/type/field_info.h"
#include "tix/testsupport/fake_daemon.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_e2e_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_latency_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"

namespace {

using namespace tix::tixcm::tixwardend;
namespace w = tix::wardend;
namespace dds = tix::cm::driver::dds;
namespace someip = tix::cm::driver::someip;
using tix::cm::type::DriverType;
// The daemon's application service in this process, offered at once by its own
// constructor (a derived class would still be under construction when calls arrive).
using StubDaemon = tix::testsupport::FakeAppService;
namespace lg = ara::vandu::common::log;
using Clock = std::chrono::steady_clock;

// Built on first use: the level is lowered to verbose before the capture starts, so that the texts
// the tests look for are not filtered out. The sink is shared by the whole sequence, so a text
// found in one test may have been logged by an earlier one unless the log was cleared in between.
std::shared_ptr<lg::CaptureSink>& Log() {
    static std::shared_ptr<lg::CaptureSink> sink = [] {
        tix::cmtest::TestDir();
        lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kVerbose);
        return lg::LogManager::GetInstance().Capture();
    }();
    return sink;
}

TixWardendClient& Client() {
    return *TixWardendClient::GetInstance();
}
std::unique_ptr<StubDaemon>& Daemon() {
    static std::unique_ptr<StubDaemon> d;
    return d;
}

// Checks the predicate before the deadline, so a condition that already holds returns at once and
// even a timeout of 0 evaluates it once. The predicate runs on the calling thread about every 10
// ms and must take whatever locks its data needs.
template <typename Pred>
bool Eventually(Pred pred, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Instance, entity, domain and address are the same for every event built here, so it is the
// service id that tells the cache entries of different events apart. Short name and topic name are
// equal, which lets IsEvent find a record by the topic given here.
std::shared_ptr<dds::DDSEventInfo> DdsEvent(std::uint16_t service, const std::string& topic) {
    auto e = std::make_shared<dds::DDSEventInfo>();
    e->SetServiceId(service);
    e->SetInstanceId("1");
    e->SetEntityId(0x10);
    e->SetShortName(topic);
    e->SetTopicName(topic);
    e->SetDomainId(4);
    e->SetNetwork({{"127.0.0.1", true}});
    return e;
}

// The SOME/IP side of the "dual" event. Service, instance and entity match those of DdsEvent, so
// the two can stand in one map as two bindings of a single entity.
std::shared_ptr<someip::SomeipEventInfo> SomeipEvent(std::uint16_t service) {
    auto e = std::make_shared<someip::SomeipEventInfo>();
    e->SetServiceId(service);
    e->SetInstanceId("1");
    e->SetEntityId(0x10);
    e->SetEventId(0x8010);
    e->SetShortName("dual");
    e->SetAddress("127.0.0.1");
    return e;
}

// A withdrawal arrives as an EVENT record too, with isOnline false, so the flag is what separates
// it from a registration of the same name.
bool IsEvent(const w::AppRegisterInfo& r, const std::string& name, bool online) {
    return r.infoType == w::AppRegisterInfoType::EVENT && r.eventRegisterInfo.shortName == name &&
           r.eventRegisterInfo.isOnline == online;
}
// NODE records carry either the node's pid info or E2E configuration. Without the check of the
// inner registerInfoType an E2E record could be taken for a node registration.
bool IsNode(const w::AppRegisterInfo& r, bool online) {
    return r.infoType == w::AppRegisterInfoType::NODE &&
           r.nodeRegisterInfo.registerInfoType == w::RegisterInfoType::NODE_INFO &&
           r.nodeRegisterInfo.nodePidInfo.isOnline == online;
}

// These maps live at namespace scope because later tests name the same entities again: gDual is
// filled in the first test and withdrawn after the daemon has appeared, and gSub is the
// subscription whose latency is switched later.
EventInfoMap gDual;   // DDS and SOME/IP binding of one event, offered
EventInfoMap gSub;    // a DDS subscription
FieldInfoMap gField;  // a SOME/IP field without notifier

TEST(ClientTest, SlotsBeforeInitialisationLeaveNoTrace) {
    Log();
    gDual = {{DriverType::DDS, DdsEvent(0x100, "dual")}, {DriverType::SOMEIP, SomeipEvent(0x100)}};
    // Compared with its earlier value and not with zero, so tasks that were already pending do not
    // disturb the check.
    const auto pending = tix::cm::utils::EventController::GetInstance()->PendingTasks();
    Client().RegisterEventInfoToWardend(gDual, true);
    Client().RegisterNodePid(std::uint16_t{0x100});
    Client().UnregisterEventInfoToWardend({{1U, gDual}}, true);
    Client().RegisterE2EInfoToWardend({EventE2EConfigInfo{}});
    EXPECT_EQ(tix::cm::utils::EventController::GetInstance()->PendingTasks(), pending);
    EXPECT_EQ(Client().GetCacheSizes().events, 0U);
    EXPECT_EQ(Client().UnregisterTasksInFlight(), 0U);
    auto listener = Client().GetWardendClientListener();
    EXPECT_EQ(listener.listener, nullptr);
    EXPECT_EQ(listener.kind, 0U);
    // A null listener is also the answer to an unreadable threshold. The absence of this message
    // tells the two cases apart: before initialisation the call ends without complaining about
    // tix.json.
    EXPECT_FALSE(Log()->Contains("[TixWardendClient][Cannot read timeout threshold"));
}

TEST(ClientTest, InitialisesOnceFromTwoThreads) {
    // Both threads enter InitializeAll on the same client, and both are joined before the checks,
    // so nothing below reads a half-initialised client. The constructor count also covers the
    // client that the first test brought to life.
    std::thread a([] { Client().InitializeAll(); });
    std::thread b([] { Client().InitializeAll(); });
    a.join();
    b.join();
    EXPECT_TRUE(Client().IsInitialized());
    EXPECT_EQ(Log()->Count("TixWardendClient constructor"), 1U);
    EXPECT_EQ(Client().GetProcessPid(), getpid());
    // tix.json: appTransports {FSHM, ICC} (FSHM first), lease duration 600.
    EXPECT_EQ(Client().GetTixTransportModeSet(), std::set<dds::TransportQos>{dds::TransportQos::FSHM});
    auto qos = Client().GetParticipantQos();
    // The configured 600 comes back multiplied by 1000, and the announcement period is two fifths
    // of the result: 600000 * 2 / 5 = 240000.
    EXPECT_EQ(qos.GetDiscoveryConfigQos().leaseDuration, 600000U);
    EXPECT_EQ(qos.GetDiscoveryConfigQos().announcementPeriod, 240000U);
    EXPECT_EQ(qos.GetDiscoveryFilter().GetPattern(), "[1]");
}

TEST(ClientTest, WithoutDaemonEverythingIsCached) {
    // 0xE000 is the service id of the daemon's own application service, so this call ends with a
    // log line and the registration that counts is the next one.
    Client().RegisterNodePid(std::uint16_t{0xE000});
    EXPECT_TRUE(Log()->Contains("The service is tixwardend, ingore to register pid info."));
    Client().RegisterNodePid(std::uint16_t{0x100});
    Client().RegisterNodePid(std::string("demo"));
    Client().RegisterEventInfoToWardend(gDual, true);
    gSub = {{DriverType::DDS, DdsEvent(0x200, "sub")}};
    Client().RegisterEventInfoToWardend(gSub, false);
    Client().RegisterEventInfoToWardend(gSub, true);  // same entity, other side: its own entry
    auto notifier = DdsEvent(0x300, "fieldOnly");
    notifier->SetFieldNotifier(true);
    // Neither binding yields an event entry: the first is marked as a field's notifier and the
    // second has the driver type UNDEFINED.
    Client().RegisterEventInfoToWardend(
        {{DriverType::DDS, notifier}, {DriverType::UNDEFINED, DdsEvent(1, "x")}}, true);
    EXPECT_TRUE(Log()->Contains("Maybe is only use field, ignore..."));
    auto reserved = std::make_shared<dds::DDSMethodInfo>();
    // 0xE001 is the daemon's tools service, so this method must not turn up in the method cache;
    // the count of one further down belongs to "Ping".
    reserved->SetServiceId(0xE001);
    Client().RegisterMethodInfoToWardend({{DriverType::DDS, reserved}}, true);
    EXPECT_TRUE(Log()->Contains("Maybe is tixwardend service, or it has field set/get, ignore..."));
    auto method = std::make_shared<someip::SomeipMethodInfo>();
    method->SetServiceId(0x400);
    method->SetInstanceId("2");
    method->SetMethodId(3);
    method->SetShortName("Ping");
    method->SetNamePrefix("/demo");
    method->SetAddress("127.0.0.1");
    Client().RegisterMethodInfoToWardend({{DriverType::SOMEIP, method}}, true);
    auto field = std::make_shared<tix::cm::type::FieldInfo>();
    auto getter = std::make_shared<someip::SomeipMethodInfo>();
    getter->SetServiceId(0x500);
    getter->SetInstanceId("1");
    getter->SetShortName("Level");
    getter->SetAddress("127.0.0.1");
    field->SetHasGetter(true);
    field->SetGetter(getter);
    gField = {{DriverType::SOMEIP, field}};
    Client().RegisterFieldInfoToWardend(gField, true);
    // Never registered, withdrawn all the same.
    Client().UnregisterEventInfoToWardend({{7U, {{DriverType::DDS, DdsEvent(0x600, "gone")}}}}, false);
    // The element names no network. That is logged as missing network info, yet the element is
    // cached all the same, while the empty list registered after it is ignored.
    EventE2EConfigInfo e2e;
    e2e.serviceId = 0x200;
    e2e.instanceName = "1";
    e2e.driverType = DriverType::DDS;
    e2e.eventTopicName = "sub";
    Client().RegisterE2EInfoToWardend({e2e});
    Client().RegisterE2EInfoToWardend({});
    EXPECT_TRUE(Log()->Contains("No sub configuration E2E, ignore to registser E2E config info"));

    // The four events are "dual", "sub" once for each side, and the withdrawal of "gone"; the
    // ignored field notifier adds nothing. The counts are polled because the calls only post
    // tasks, which fill the caches later.
    ASSERT_TRUE(Eventually(
        [] {
            auto s = Client().GetCacheSizes();
            return s.events == 4U && s.methods == 1U && s.fields == 1U && s.e2e == 1U;
        },
        2000));
    EXPECT_EQ(Client().UnregisterTasksInFlight(), 0U);
    EXPECT_TRUE(Log()->Contains("Wardend Proxy is not create, push EventInfo to cache"));
    EXPECT_TRUE(Log()->Contains("Wardend Proxy is not create, push methodinfo to the cache"));
    EXPECT_TRUE(Log()->Contains("Wardend Proxy is not create, push field info to the cache."));
    EXPECT_TRUE(Log()->Contains("Wardend proxy is not created, push event info to cache"));
    EXPECT_TRUE(Log()->Contains("[TixWardendClient] error E2EConfig, miss network info."));
    // The node's registration is a posted task of its own.
    EXPECT_TRUE(Eventually([] { return Client().GetNodeStatus() == RegisterStatus::REGISTERING; }, 2000));
    bool dualKey = false;
    // The argument picks the cache: 0 gives the keys of the events, 2 those of the fields. Both
    // bindings of "dual" must share one key that carries the set of their driver types.
    for (const auto& k : Client().GetCacheKeys(0)) {
        if (k.serviceId == 0x100) {
            dualKey = true;
            EXPECT_EQ(k.driverTypes, (std::set<DriverType>{DriverType::DDS, DriverType::SOMEIP}));
            EXPECT_EQ(k.netSegment, "127.0.0.0");  // from the DDS description
        }
    }
    EXPECT_TRUE(dualKey);
    ASSERT_EQ(Client().GetCacheKeys(2).size(), 1U);
    EXPECT_EQ(Client().GetCacheKeys(2)[0].entityId, 4294967294U);  // no notifier
}

TEST(ClientTest, FoundDaemonGetsEverythingAndThePassGoesQuiet) {
    // Nothing is registered in this test. What the daemon receives is what the previous test left
    // in the caches, so each wait below stands for one kind of cached entry being sent once the
    // proxy exists.
    Daemon() = std::make_unique<StubDaemon>("77", true);
    ASSERT_TRUE(Log()->WaitFor("Find wardend service and create proxy successfully[instanceId=77]", 3000));
    auto& d = *Daemon();
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsNode(r, true); }, 1, 3000));
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsEvent(r, "dual", true); }, 1, 3000));
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsEvent(r, "gone", false); }, 1, 3000));
    ASSERT_TRUE(d.WaitFor(
        [](const w::AppRegisterInfo& r) { return r.infoType == w::AppRegisterInfoType::FIELD; }, 1, 3000));
    ASSERT_TRUE(d.WaitFor(
        [](const w::AppRegisterInfo& r) { return r.infoType == w::AppRegisterInfoType::METHOD; }, 1, 3000));
    ASSERT_TRUE(d.WaitFor(
        [](const w::AppRegisterInfo& r) {
            return r.infoType == w::AppRegisterInfoType::NODE &&
                   r.nodeRegisterInfo.registerInfoType == w::RegisterInfoType::E2E_INFO;
        },
        1, 3000));
    for (const auto& r : d.Records()) {
        if (IsNode(r, true)) {
            EXPECT_EQ(r.nodeRegisterInfo.pid, getpid());
            EXPECT_EQ(r.nodeRegisterInfo.partitionName, "part_a");
            EXPECT_FALSE(r.isPub);
        }
        if (IsEvent(r, "dual", true)) {
            EXPECT_TRUE(r.isPub);
            EXPECT_EQ(r.eventRegisterInfo.driverEventInfo.size(), 2U);
        }
        if (r.infoType == w::AppRegisterInfoType::METHOD) {
            // The name is put together from the prefix "/demo", a slash and the short name "Ping".
            EXPECT_EQ(r.methodRegisterInfo.methodName, "/demo/Ping");
        }
    }
    EXPECT_EQ(d.Count([](const w::AppRegisterInfo& r) { return IsNode(r, true); }), 1U);
    ASSERT_TRUE(Log()->WaitFor("Registered cache information completed[reriodicCount=", 5000));
    // The cache empties only after the daemon's replies have been handled, which is later than the
    // arrival of the records, so it needs a wait of its own.
    ASSERT_TRUE(Eventually([] { return Client().GetCacheSizes().events == 0U; }, 5000));
    EXPECT_TRUE(
        Log()->Contains(lg::LogLevel::kInfo, "Registered cache information completed[reriodicCount="));
    EXPECT_EQ(Client().GetNodeStatus(), RegisterStatus::REGISTERED);
    // Everything confirmed: no more sends.
    const auto sent = d.Records().size();
    // Longer than one two-second period, so a pass that still had something to send would raise
    // the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_EQ(d.Records().size(), sent);
}

TEST(ClientTest, RefusedRegistrationIsSentAgainEveryTwoSeconds) {
    auto& d = *Daemon();
    // From here the daemon answers event records with FAILURE. Such an answer must leave the entry
    // in the cache, so that the periodic pass sends it again.
    d.SetCode(w::AppRegisterInfoType::EVENT, w::ReturnCode::FAILURE);
    EventInfoMap again = {{DriverType::DDS, DdsEvent(0x700, "again")}};
    Client().RegisterEventInfoToWardend(again, true);
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsEvent(r, "again", true); }, 1, 2000));
    const auto first = Clock::now();
    // The third record needs two passes after the first send. The first pass may follow at once,
    // so the shortest time is about one period: a send 0.1 s before a pass gives roughly 0.1 + 2 =
    // 2.1 s. The bound of 1500 ms leaves room for delays in seeing the first record.
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsEvent(r, "again", true); }, 3, 6000));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
    EXPECT_GE(elapsed, 1500);  // two periodic passes
    EXPECT_TRUE(Log()->Contains("Get wardend reply, but maybe has some problem with register EventInfo"));
    // With SUCCESS restored the next pass can confirm "again" and empty the cache; otherwise its
    // repeated sends would run on into the following tests.
    d.SetCode(w::AppRegisterInfoType::EVENT, w::ReturnCode::SUCCESS);
    ASSERT_TRUE(Eventually([] { return Client().GetCacheSizes().events == 0U; }, 5000));
}

TEST(ClientTest, WithdrawalSendsOneUnregistration) {
    auto& d = *Daemon();
    // This line was logged when the daemon first confirmed "dual", so a short wait is enough. It
    // makes sure that what is withdrawn next had really been registered.
    ASSERT_TRUE(Log()->WaitFor("Register event info successfully[eventName=dual", 100));
    Client().UnregisterEventInfoToWardend({{1U, gDual}}, true);
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsEvent(r, "dual", false); }, 1, 2000));
    ASSERT_TRUE(
        Log()->WaitFor("Unregister event info successfully[eventName=dual, isPub=1, isOnline=0]", 2000));
    // Covers more than one periodic pass, so a withdrawal that stayed in the cache after its
    // confirmation would be sent a second time and counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_EQ(d.Count([](const w::AppRegisterInfo& r) { return IsEvent(r, "dual", false); }), 1U);
    EXPECT_EQ(Client().GetCacheSizes().events, 0U);
}

TEST(ClientTest, OnlyTheNewestE2ERequestConfirms) {
    TixWardendE2EClient e2e;
    auto mutex = std::make_shared<std::mutex>();
    EventE2EConfigInfo element;
    element.instanceName = "1";
    element.driverType = DriverType::DDS;
    auto stale = std::make_shared<RegisterStatus>(RegisterStatus::REGISTERING);
    // Holds the number of the newest request. A reply may change the status only if its own number
    // still equals this one: 4 against 5 leaves stale at REGISTERING, 5 against 5 sets fresh to
    // REGISTERED.
    auto generation = std::make_shared<std::uint64_t>(5U);
    e2e.RegisterE2EInfo({element}, mutex, stale, generation, 4U);  // superseded by request 5
    auto fresh = std::make_shared<RegisterStatus>(RegisterStatus::REGISTERING);
    e2e.RegisterE2EInfo({element}, mutex, fresh, generation, 5U);
    ASSERT_TRUE(Eventually(
        [&] {
            // The status is written when the reply is handled, possibly on another thread, so it
            // is read under the mutex that was handed to the request.
            std::lock_guard<std::mutex> lock(*mutex);
            return *fresh == RegisterStatus::REGISTERED;
        },
        2000));
    // A dropped confirmation leaves no sign to wait for, so the superseded request is given time
    // for its reply before stale is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(*mutex);
    EXPECT_EQ(*stale, RegisterStatus::REGISTERING);
}

TEST(ClientTest, RefusedTasksAreCachedAndCounted) {
    auto controller = tix::cm::utils::EventController::GetInstance();
    // While tasks are refused, a registration and a withdrawal must both go to the cache instead
    // of being lost.
    controller->SetRefuseTasks(true);
    EventInfoMap refused = {{DriverType::DDS, DdsEvent(0x800, "refused")}};
    Client().RegisterEventInfoToWardend(refused, true);
    Client().UnregisterEventInfoToWardend({{2U, {{DriverType::DDS, DdsEvent(0x801, "refusedOff")}}}}, true);
    controller->SetRefuseTasks(false);
    // The withdrawal's task never ran, so the count has to be taken back where the refusal is
    // noticed; otherwise it would stay in flight for good.
    EXPECT_EQ(Client().UnregisterTasksInFlight(), 0U);
    EXPECT_TRUE(Log()->Contains(
        "[TixWardendClient][Register task refused, cached for the periodic pass][kind=event]"));
    auto& d = *Daemon();
    // The periodic pass sends both.
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsEvent(r, "refused", true); }, 1, 3000));
    ASSERT_TRUE(
        d.WaitFor([](const w::AppRegisterInfo& r) { return IsEvent(r, "refusedOff", false); }, 1, 3000));
}

TEST(ClientTest, LatencySwitchIsAppliedAcknowledgedAndMeasured) {
    auto& d = *Daemon();
    // Starts at a value that neither ON (1) nor OFF (0) delivers, so the waits below cannot
    // succeed before the handler has run.
    std::atomic<int> mode{-1};
    Client().RegisterLatencyMode([&](const std::uint8_t& m) { mode = m; }, gSub, false);
    Client().RegisterLatencyQuery(
        [] {
            return tix::cm::utils::LatencyResult{5, 7, 3};
        },
        gSub.begin()->second, DriverType::DDS);
    w::LatencySwitch on;
    on.latencyMode = w::LatencyMode::LATENCY_ON;
    on.latencyIndex.driverTypes = {w::DriverType::DDS};
    on.latencyIndex.serviceId = 0x200;
    on.latencyIndex.instanceId = 1;
    on.latencyIndex.networkSegment = "127.0.0.0";
    on.latencyIndex.topicName = "sub";
    on.latencyIndex.domainId = 4;
    ASSERT_TRUE(d.LatencySwitchEvent->Send(on).HasValue());
    ASSERT_TRUE(Eventually([&] { return mode == 1; }, 2000));
    // Acknowledgements and measurements share the LATENCY_RESULT type; requestMode tells them
    // apart.
    auto isAck = [](const w::AppRegisterInfo& r) {
        return r.infoType == w::AppRegisterInfoType::LATENCY_RESULT &&
               r.latencyInfo.requestMode == w::RequestMode::ACK;
    };
    auto isResult = [](const w::AppRegisterInfo& r) {
        return r.infoType == w::AppRegisterInfoType::LATENCY_RESULT &&
               r.latencyInfo.requestMode == w::RequestMode::RESULT;
    };
    ASSERT_TRUE(d.WaitFor(isAck, 1, 2000));
    for (const auto& r : d.Records()) {
        if (isAck(r)) {
            EXPECT_EQ(r.latencyInfo.ackInfo.latencyMode, w::LatencyMode::LATENCY_ON);
            // The handler was registered for the subscriber side alone, so the acknowledgement
            // must name that side and not the publisher.
            EXPECT_TRUE(r.latencyInfo.ackInfo.isSub);
            EXPECT_FALSE(r.latencyInfo.ackInfo.isPub);
        }
    }
    // Two results show that the query repeats and was not a single answer to the switch; with one
    // query a second they fit into the 3500 ms.
    ASSERT_TRUE(d.WaitFor(isResult, 2, 3500));
    for (const auto& r : d.Records()) {
        if (isResult(r)) {
            EXPECT_EQ(r.latencyInfo.resultInfo.latencyResult.max, 7U);
            EXPECT_GT(r.latencyInfo.resultInfo.timestamp, 0U);
        }
    }
    w::LatencySwitch off = on;
    off.latencyMode = w::LatencyMode::LATENCY_OFF;
    ASSERT_TRUE(d.LatencySwitchEvent->Send(off).HasValue());
    ASSERT_TRUE(Eventually([&] { return mode == 0; }, 2000));
    // Lets a result that is already on its way arrive before the baseline is counted. The 1500 ms
    // after it span a whole one-second query period.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto results = d.Count(isResult);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(d.Count(isResult), results);
}

TEST(ClientTest, ListenerNeedsAFiveMillisecondThreshold) {
    auto empty = Client().GetWardendClientListener();  // tix.json threshold 4
    EXPECT_EQ(empty.listener, nullptr);
    EXPECT_TRUE(Log()->Contains(
        "[TixWardendClient][Minimum timeout threshold exceeded][minimumThreshold=5ms, acutalThreshold=4"));
    // The file is read again on each call, so rewriting it changes the answer of the same client.
    // 5 is the lowest threshold accepted.
    tix::cmtest::WriteTixJson(R"({"snapshot": {"threshold": 5}})");
    auto first = Client().GetWardendClientListener();
    ASSERT_NE(first.listener, nullptr);
    EXPECT_EQ(first.kind, 2U);
    EXPECT_EQ(first.listener->GetTimeoutThreshold(), 5U);
    tix::cmtest::WriteTixJson(R"({"snapshot": {"threshold": 10}})");
    auto second = Client().GetWardendClientListener();
    // The listener is created once. The second call returns the same object, which keeps its first
    // threshold of 5 although the file now says 10.
    EXPECT_EQ(second.listener, first.listener);
    EXPECT_EQ(second.listener->GetTimeoutThreshold(), 5U);
    tix::cmtest::WriteTixJson(R"({"snapshot": {}})");
    // A missing threshold gives no listener even though one was created before.
    EXPECT_EQ(Client().GetWardendClientListener().listener, nullptr);
    EXPECT_TRUE(Log()->Contains("[TixWardendClient][Cannot read timeout threshold from tix.json]"));

    // The listener obtained earlier goes on working after the file lost its threshold. The ids 11
    // and 22 must arrive as writer and reader, while pid is that of the reporting process.
    first.listener->OnSampleTimeout(tix::cm::type::ListenerTimeoutInfo("guid-1", 11U, 22U), DriverType::DDS);
    auto isListener = [](const w::AppRegisterInfo& r) {
        return r.infoType == w::AppRegisterInfoType::LISTENER_RESULT;
    };
    ASSERT_TRUE(Daemon()->WaitFor(isListener, 1, 2000));
    for (const auto& r : Daemon()->Records()) {
        if (isListener(r)) {
            const auto& p = r.listenerParams.at(w::ListenerType::SAMPLE_TIMEOUT);
            EXPECT_EQ(p.guid, "guid-1");
            EXPECT_EQ(p.writerPid, 11U);
            EXPECT_EQ(p.readerPid, 22U);
            EXPECT_EQ(p.pid, getpid());
        }
    }
}

TEST(ClientTest, RestartedDaemonGetsTheLiveRegistrationsAgain) {
    // The old service must be gone before the new one is offered. The assignment alone would
    // construct the second daemon while the first still exists.
    Daemon().reset();
    Daemon() = std::make_unique<StubDaemon>("77", true);
    auto& d = *Daemon();
    ASSERT_TRUE(
        Log()->WaitFor("[TixWardendClient][Wardend service found anew, sending registrations again]", 3000));
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsNode(r, true); }, 1, 3000));
    // Two records, because "sub" was registered once as subscriber and once as publisher, and both
    // registrations are live. The new daemon starts with no records, so these counts belong to the
    // time after the restart.
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsEvent(r, "sub", true); }, 2, 3000));
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsEvent(r, "again", true); }, 1, 3000));
    ASSERT_TRUE(d.WaitFor(
        [](const w::AppRegisterInfo& r) { return r.infoType == w::AppRegisterInfoType::METHOD; }, 1, 3000));
    ASSERT_TRUE(d.WaitFor(
        [](const w::AppRegisterInfo& r) {
            return r.infoType == w::AppRegisterInfoType::NODE &&
                   r.nodeRegisterInfo.registerInfoType == w::RegisterInfoType::E2E_INFO;
        },
        1, 3000));
    // Withdrawn before the restart: not sent again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(d.Count([](const w::AppRegisterInfo& r) { return IsEvent(r, "dual", true); }), 0U);
}

TEST(ClientTest, OfflineMethodFailsWithErrorThreeAfter300ms) {
    // Taken while the daemon is still there and kept, so that the request below goes through a
    // valid proxy whose method has gone offline.
    auto proxy = Client().GetWardendProxy();
    ASSERT_NE(proxy, nullptr);
    // The restart in the previous test may have logged the same offline line; clearing makes the
    // wait below depend on this reset.
    Log()->Clear();
    Daemon().reset();
    ASSERT_TRUE(Log()->WaitFor("[TIXCOM] Wardend method state has been updated[isOnline=0]", 3000));
    w::AppRegisterInfo info;
    const auto start = Clock::now();
    auto future = TixWardendRequestHelper::Request(kRegisterAppInfoMethodId, info, *proxy);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Request holds the caller for about 300 ms and then returns a future that is already ready
    // with the error. The bounds leave 20 ms for timer tolerance below and ample room for a busy
    // machine above.
    EXPECT_GE(ms, 280);
    EXPECT_LT(ms, 1500);
    ASSERT_TRUE(future.is_ready());
    auto result = future.GetResult();
    ASSERT_FALSE(result.HasValue());
    EXPECT_EQ(result.Error().Value(), 3);
    EXPECT_EQ(result.Error().Domain(), tix::cm::type::GetComErrorDomain());
    Client().RegisterEventInfoToWardend({{DriverType::DDS, DdsEvent(0x900, "offline")}}, true);
    ASSERT_TRUE(Log()->WaitFor("TixWardendClient register event info msg cannot send out", 3000));
}

TEST(ClientTest, DestructionUnregistersTheNodeOnce) {
    Daemon() = std::make_unique<StubDaemon>("77", true);
    auto& d = *Daemon();
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsNode(r, true); }, 1, 3000));
    // The daemon has the record before the client has handled the reply, so the status is awaited
    // separately; the destruction is to start from a confirmed node.
    ASSERT_TRUE(Eventually([] { return Client().GetNodeStatus() == RegisterStatus::REGISTERED; }, 3000));
    Client().TixWardendClientDestruction();
    // The second call must do nothing: the end of the teardown is logged once and the daemon sees
    // one withdrawal of the node.
    Client().TixWardendClientDestruction();
    ASSERT_TRUE(d.WaitFor([](const w::AppRegisterInfo& r) { return IsNode(r, false); }, 1, 2000));
    EXPECT_EQ(Log()->Count("TixWardendClient deconstructor end"), 1U);
    ASSERT_TRUE(Eventually([] { return Client().GetNodeStatus() == RegisterStatus::UNREGISTERED; }, 2000));
    ASSERT_TRUE(Log()->WaitFor("Unregister node pid info successfully[appname=", 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(d.Count([](const w::AppRegisterInfo& r) { return IsNode(r, false); }), 1U);
    // Ends the service here, so that it is not left to run until the static pointer is destroyed
    // at process exit.
    Daemon().reset();
}

}  // namespace
