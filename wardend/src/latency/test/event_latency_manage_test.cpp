/*
 * Exercises the latency manager through its public calls: results are stored per binding, event
 * and application and summarised over a time window, while switches and acknowledgements build a
 * status that is checked against the registry. The fixture's helpers build the requests around one
 * event key, so a test varies only bindings, topic, application and values. The manager is a
 * singleton, so its state is reset before and after each test, and its clock reads a counter that
 * tests advance by hand.
 */
#include <limits>

#include "latency/event_latency_manage.h"
#include "registry_fixture.h"

namespace tix {
namespace wardend {
namespace test {
namespace {

using log::LogLevel;
using Modes = std::map<std::string, LatencyMode>;
constexpr auto kOn = LatencyMode::LATENCY_ON;
constexpr auto kOff = LatencyMode::LATENCY_OFF;

LatencyIndex Key(std::vector<DriverType> types, std::string topic = "/svc/ev") {
    LatencyIndex index;
    index.driverTypes = std::move(types);
    index.serviceId = 1;
    index.instanceId = 2;
    index.networkSegment = "192.168.1.0";
    index.topicName = std::move(topic);
    index.eventId = 7;
    return index;
}

class LatencyTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        Latency().ResetForTest();
        // The lambda reads now_ at each call, so a test moves time by adding to now_ and needs no
        // further call to the manager.
        Latency().SetClockForTest([this] { return now_; });
    }
    void TearDown() override {
        Latency().ResetForTest();
        RegistryTest::TearDown();
    }
    static EventLatencyManage& Latency() { return EventLatencyManage::GetInstance(); }

    // The figures go average, maximum, minimum, the order the aggregate below takes: 1, 10, 3
    // means an average of 1, a maximum of 10 and a minimum of 3.
    void Result(const std::string& app, std::vector<DriverType> types, std::uint64_t avg, std::uint64_t max,
                std::uint64_t min) {
        LatencyInfo info;
        info.requestMode = RequestMode::RESULT;
        info.appName = app;
        info.latencyIndex = Key(std::move(types));
        info.resultInfo.latencyResult = LatencyResult{avg, max, min};
        Latency().StoreLatencyResult(info);
    }
    void Ack(const std::string& app, bool isPub, bool isSub, LatencyMode mode,
             std::string topic = "/svc/ev") {
        LatencyInfo info;
        info.requestMode = RequestMode::ACK;
        info.appName = app;
        info.latencyIndex = Key({DriverType::DDS}, std::move(topic));
        info.ackInfo.latencyMode = mode;
        info.ackInfo.isPub = isPub;
        info.ackInfo.isSub = isSub;
        Latency().RecvLatencyNotify(info);
    }
    std::map<String, LatencyResult> Query(std::uint16_t window,
                                          std::vector<DriverType> types = {DriverType::DDS}) {
        LatencyQueryInfo q;
        q.windowSize = window;
        q.latencyIndex = Key(std::move(types));
        return Latency().QueryLatencyResult(q);
    }
    LatencyStatus Status(std::string topic = "/svc/ev") {
        return Latency().QueryLatencyStatus(Key({DriverType::DDS}, std::move(topic)));
    }
    void Switch(LatencyMode mode, std::string topic = "/svc/ev") {
        LatencySwitch s;
        s.latencyMode = mode;
        s.latencyIndex = Key({DriverType::DDS}, std::move(topic));
        EXPECT_EQ(Latency().SwitchLatencyMode(nullptr, s), ReturnCode::SUCCESS);
    }

    // In milliseconds. The start lies above the longest window queried here, 60 s or 60000 ms, so
    // the beginning of a window does not fall below zero.
    std::uint64_t now_{100000};
};

TEST_F(LatencyTest, WindowAverageMaxMinAndTruncation) {
    Result("A", {DriverType::DDS}, 1, 10, 3);
    now_ += 500;
    Result("A", {DriverType::DDS}, 2, 20, 1);
    auto r = Query(10);
    ASSERT_EQ(r.count("A"), 1u);
    // (1 + 2) / 2 is 1.5 and is kept as 1. The maximum comes from the second result, as does the
    // minimum, so both are taken over the whole window.
    EXPECT_EQ(r["A"].average, 1u) << "truncated";
    EXPECT_EQ(r["A"].max, 20u);
    EXPECT_EQ(r["A"].min, 1u);

    // A 1 s window takes what arrived less than 1000 ms ago, newest first,
    // and stops at the first older item.
    now_ += 999;  // 999 ms after the second, 1499 after the first
    r = Query(1);
    EXPECT_EQ(r["A"].average, 2u);
    EXPECT_EQ(r["A"].max, 20u);
    // The second result is now exactly 1000 ms old. The limit is exclusive, so this one
    // millisecond empties the window.
    now_ += 1;
    EXPECT_TRUE(Query(1).empty()) << "an application whose newest item is outside the window is left out";
    // No age is below 0 ms, so a window of zero holds nothing, not even a result stored at this
    // instant.
    EXPECT_TRUE(Query(0).empty());
    EXPECT_TRUE(Query(10, {}).empty());
}

TEST_F(LatencyTest, AveragesOfHugeValuesDoNotWrap) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Two of these values already exceed 64 bits: max + max wraps to 2^64 - 2, and half of that
    // would be 2^63 - 1 instead of max.
    for (int i = 0; i < 3601; ++i) {
        Result("A", {DriverType::DDS}, max, max, max - 1);
    }
    Result("B", {DriverType::DDS}, max, 0, 0);
    // The exact sum is 2^65 - 3 and its half 2^64 - 1.5, which truncates to 2^64 - 2, that is max
    // - 1.
    Result("B", {DriverType::DDS}, max - 1, 0, 0);
    auto r = Query(10);
    EXPECT_EQ(r["A"].average, max);
    EXPECT_EQ(r["A"].min, max - 1);
    EXPECT_EQ(r["B"].average, max - 1) << "(2^64-1 + 2^64-2) / 2, truncated";
}

TEST_F(LatencyTest, AtMost3601ResultsPerEventAndApplication) {
    for (std::uint64_t i = 1; i <= 3602; ++i) {
        Result("A", {DriverType::DDS}, i, i, i);
    }
    // The clock has not moved, so the window excludes nothing and only the limit on the number of
    // results can drop one.
    auto r = Query(60);
    // The 3602nd result pushed out the oldest (1): 2..3602 remain.
    EXPECT_EQ(r["A"].min, 2u);
    EXPECT_EQ(r["A"].max, 3602u);
    // The mean of an unbroken run of numbers is the midpoint of its ends, here 1802 with nothing
    // to truncate.
    EXPECT_EQ(r["A"].average, (2u + 3602u) / 2u);
}

TEST_F(LatencyTest, BindingsAreKeptApartAndTheFirstBindingOfAQueryWins) {
    Result("A", {DriverType::DDS}, 1, 1, 1);
    Result("A", {DriverType::SOMEIP}, 2, 2, 2);
    Result("B", {DriverType::SOMEIP}, 3, 3, 3);
    Result("C", {static_cast<DriverType>(2)}, 4, 4, 4);  // no such binding: not stored
    // A has results under both bindings and the answer takes those of the binding listed first: 1
    // with DDS in front, 2 in the reversed query below. B has none under DDS and is filled in from
    // the second binding.
    auto both = Query(10, {DriverType::DDS, DriverType::SOMEIP});
    EXPECT_EQ(both.size(), 2u);
    EXPECT_EQ(both["A"].average, 1u);
    EXPECT_EQ(both["B"].average, 3u);
    EXPECT_EQ(Query(10, {DriverType::SOMEIP, DriverType::DDS})["A"].average, 2u);
    EXPECT_EQ(Query(10, {DriverType::DDS}).count("B"), 0u);
    EXPECT_EQ(Query(10, {static_cast<DriverType>(2)}).count("C"), 0u);
}

TEST_F(LatencyTest, StatusFollowsSwitchesAcknowledgementsAndTheRegistry) {
    Entity pub{"P", "h-pub", true};
    Entity sub{"S", "h-sub", false};
    // The registry entries come first, because the status is compared with what the registry knows
    // at the time of the query.
    ASSERT_TRUE(RegEvent(DdsEvent(pub), pub));
    ASSERT_TRUE(RegEvent(DdsEvent(sub), sub));

    // Never switched: everybody the registry knows, off.
    auto st = Status();
    EXPECT_EQ(st.pubStatus, (Modes{{"P", kOff}}));
    EXPECT_EQ(st.subStatus, (Modes{{"S", kOff}}));
    // An acknowledgement of an event never switched is dropped.
    Ack("S", false, true, kOn);
    EXPECT_EQ(Status().subStatus, (Modes{{"S", kOff}}));
    // An event neither switched nor registered: nothing.
    EXPECT_TRUE(Status("/svc/other").pubStatus.empty());

    // Switched, nobody acknowledged yet: the registry's publisher (taken over
    // with a warning naming the empty earlier one) and no subscriber.
    Switch(kOn);
    st = Status();
    EXPECT_TRUE(Logged(LogLevel::kWarn,
                       "Wardend has new duplicate pub, older pub name is , will be replace to be P"));
    // The switch alone does not show P as on; the mode follows what the application acknowledges.
    EXPECT_EQ(st.pubStatus, (Modes{{"P", kOff}}));
    EXPECT_TRUE(st.subStatus.empty());

    Ack("P", true, false, kOn);
    Ack("S", false, true, kOn);
    Ack("S2", true, true, kOn);  // both roles in one report
    EXPECT_TRUE(Logged(LogLevel::kInfo,
                       "Wardend receive app latency ack info, service id 1 instanceId 2 topicName "
                       "/svc/ev eventId 7 networkSegment 192.168.1.0"));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "older pub name is P, will be replace to be S2"));
    // The status query puts the registry's publisher back and drops S2, which
    // the registry does not list as a subscriber.
    st = Status();
    EXPECT_EQ(st.pubStatus, (Modes{{"P", kOn}}));
    EXPECT_EQ(st.subStatus, (Modes{{"S", kOn}}));
    EXPECT_TRUE(Logged(LogLevel::kInfo, "Sub S2 is not find in wardend, erase latency status info"));

    // A subscriber that leaves disappears at the next status query.
    ASSERT_TRUE(UnregEvent(DdsEvent(sub), sub));
    st = Status();
    EXPECT_TRUE(st.subStatus.empty());
    EXPECT_TRUE(Logged(LogLevel::kInfo, "Sub S is not find in wardend, erase latency status info"));

    // Switching off keeps the entry; the acknowledged modes follow.
    Switch(kOff);
    Ack("P", true, false, kOff);
    EXPECT_EQ(Status().pubStatus, (Modes{{"P", kOff}}));
}

// With an empty binding list the switch still reports success but makes no entry. The
// acknowledgement is then dropped as for an event never switched, and the status falls back to the
// registry's publisher, shown as off.
TEST_F(LatencyTest, ASwitchWithoutBindingRecordsNothing) {
    Entity pub{"P", "h-pub", true};
    ASSERT_TRUE(RegEvent(DdsEvent(pub), pub));
    LatencySwitch s;
    s.latencyMode = kOn;
    s.latencyIndex = Key({});
    EXPECT_EQ(Latency().SwitchLatencyMode(nullptr, s), ReturnCode::SUCCESS);
    Ack("P", true, false, kOn);
    EXPECT_EQ(Status().pubStatus, (Modes{{"P", kOff}})) << "no acknowledgement entry was made";
}

}  // namespace
}  // namespace test
}  // namespace wardend
}  // namespace tix
