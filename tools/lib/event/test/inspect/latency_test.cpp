// Latency switch, status and results against two scripted daemons.
#include "tix/tools/event/tix_event_latency.h"
#include "two_daemons.h"

using tix::CommonFilter;
using tix::test::ScriptedDaemon;
using tix::tixevent::EventLatencyStatus;
using tix::tixevent::TixEventLatency;
namespace w = tix::wardend;
namespace lg = ara::vandu::common::log;

namespace {

// Builds the event "/lat" with either binding or both. The bindings carry different ids, addresses
// and masks, so a test can tell from an index field which binding supplied it.
w::EventInfoWithPubSub Event(bool dds, bool someip, std::uint16_t domain = 3, bool online = true) {
    w::EventInfoWithPubSub r;
    r.eventRegisterInfo.shortName = "/lat";
    r.eventRegisterInfo.eventType = "/lat";
    if (dds) {
        auto& d = r.eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
        d.serviceId = 1;
        d.instanceId = 2;
        d.networkIP = "10.1.2.3";
        d.subnetMask = "255.255.0.0";
        d.topicName = "lat_topic";
        d.domainId = domain;
    }
    if (someip) {
        auto& s = r.eventRegisterInfo.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo;
        s.serviceId = 7;
        s.instanceId = 8;
        s.eventId = 0x8009;
        s.networkIP = "10.5.6.7";
        s.subnetMask = "255.0.0.0";
    }
    r.pub = "pub";
    // Given on its own, not derived from the name: an offline record still names its publisher.
    r.isPubOnline = online;
    return r;
}

class Latency : public tix::test::TwoDaemons {
  protected:
    void SetUp() override {
        TwoDaemons::SetUp();
        // A fatal failure here skips the test body, so the tests can count on an initialised
        // object.
        ASSERT_EQ(latency_.Init(), 0);
    }
    TixEventLatency latency_;
};

}  // namespace

TEST_F(Latency, IndexPerBinding) {
    // Init works once per object; the repeated call returns -1 and the switches below still work.
    EXPECT_EQ(latency_.Init(), -1);
    const struct {
        bool dds, someip;
        std::vector<w::DriverType> drivers;
        std::uint16_t serviceId;
        const char* segment;
        const char* topic;
        std::uint16_t eventId, domainId;
    } cases[] = {
        {true, false, {w::DriverType::DDS}, 1, "10.1.0.0", "lat_topic", 0, 3},
        {false, true, {w::DriverType::SOMEIP}, 7, "10.0.0.0", "topicName", 0x8009, 0},
        {true, true, {w::DriverType::DDS, w::DriverType::SOMEIP}, 7, "10.0.0.0", "lat_topic", 0x8009, 3},
    };
    for (const auto& c : cases) {
        one_->events = {Event(c.dds, c.someip)};
        // The record of switches grows from call to call, so it is emptied for the count below to
        // cover this case alone.
        one_->switches.clear();
        ASSERT_EQ(Answered([&] { return latency_.EnableLatencyMode("/lat", nullptr); }), 0);
        // One switch per call, to the daemon that knows the event (a call that
        // a late answer made again may have sent one more).
        ASSERT_GE(one_->switches.size(), 1U);
        // Answered may repeat the call, and attempts_ is the upper limit for the switches that
        // this can send.
        ASSERT_LE(one_->switches.size(), attempts_);
        const auto& sw = one_->switches.back();
        EXPECT_EQ(sw.latencyMode, w::LatencyMode::LATENCY_ON);
        EXPECT_EQ(sw.latencyIndex.driverTypes, c.drivers);
        EXPECT_EQ(sw.latencyIndex.serviceId, c.serviceId);
        EXPECT_EQ(sw.latencyIndex.networkSegment, c.segment);
        EXPECT_EQ(sw.latencyIndex.topicName, c.topic);
        EXPECT_EQ(sw.latencyIndex.eventId, c.eventId);
        EXPECT_EQ(sw.latencyIndex.domainId, c.domainId);
    }
    // Daemon 1 still holds the event of the last case, so the mode is switched off for the one
    // just switched on.
    ASSERT_EQ(Answered([&] { return latency_.DisableLatencyMode("/lat", nullptr); }), 0);
    EXPECT_EQ(one_->switches.back().latencyMode, w::LatencyMode::LATENCY_OFF);
}

TEST_F(Latency, AmbiguityOfflinePublisherAndAnswers) {
    one_->events = {Event(true, false, 3)};
    two_->events = {Event(true, false, 4)};
    // Same name but another domain and topic: the two records can't be merged into one event, and
    // a query without a filter is ambiguous.
    two_->events[0].eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo.topicName = "other";
    EXPECT_EQ(Answered([&] {
                  // Cleared inside the lambda, so that each repeated attempt starts with an empty
                  // record.
                  one_->switches.clear();
                  return latency_.EnableLatencyMode("/lat", nullptr);
              }),
              -1);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn,
                               "Unknown event or mergerd size incorrect in TixEventLatency::QueryIndex()."));
    EXPECT_TRUE(one_->switches.empty());
    // Domain 4 leaves just the event of daemon 2, which resolves the ambiguity. The switch is then
    // read at daemon 1, so it also reaches a daemon that did not report the event.
    ASSERT_EQ(Answered([&] {
                  return latency_.EnableLatencyMode("/lat", std::make_unique<CommonFilter>("", "", 4));
              }),
              0);
    EXPECT_EQ(one_->switches.back().latencyIndex.topicName, "other");
    EXPECT_EQ(Answered([&] { return latency_.EnableLatencyMode("/lat[x]", nullptr); }), -1)
        << "no record with instance short name x";

    // Both daemons answer: the first answer of a subscriber stays.
    one_->latency = {{"sub1", {10, 20, 5}}};
    // sub1 is reported twice with different numbers. The average of 10 expected below proves that
    // the values of daemon 1 were kept, while sub2 is still added.
    two_->latency = {{"sub1", {99, 99, 99}}, {"sub2", {1, 2, 3}}};
    std::map<std::string, w::LatencyResult> results;
    ASSERT_EQ(Answered([&] {
                  // Since the first answer for a subscriber stays, an entry left by an earlier
                  // attempt would hide the new one.
                  results.clear();
                  return latency_.QueryLatencyResult("/lat", 30, results,
                                                     std::make_unique<CommonFilter>("", "", 3));
              }),
              0);
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results["sub1"].average, 10U);
    EXPECT_EQ(one_->latencyQueries.back().windowSize, 30);

    one_->latencyStatus.pubStatus = {{"pub", w::LatencyMode::LATENCY_ON}};
    one_->latencyStatus.subStatus = {{"sub1", w::LatencyMode::LATENCY_ON}};
    // The same rule for the status: sub1 stays ON as daemon 1 said, and sub2 comes from daemon 2,
    // which makes two entries.
    two_->latencyStatus.subStatus = {{"sub1", w::LatencyMode::LATENCY_OFF},
                                     {"sub2", w::LatencyMode::LATENCY_OFF}};
    EventLatencyStatus status;
    ASSERT_EQ(Answered([&] {
                  // A fresh object for each attempt keeps modes from a partly answered one out of
                  // the result.
                  status = EventLatencyStatus();
                  return latency_.QueryLatencyStatus("/lat", status,
                                                     std::make_unique<CommonFilter>("", "", 3));
              }),
              0);
    EXPECT_EQ(status.pubName_, "pub");
    EXPECT_EQ(status.subModes_.at("sub1"), w::LatencyMode::LATENCY_ON);
    EXPECT_EQ(status.subModes_.size(), 2U);

    // A rejected switch on one daemon and an accepted one elsewhere: 0; all
    // rejected: -1.
    one_->switchAnswer = w::ReturnCode::FAILURE;
    EXPECT_EQ(Answered([&] {
                  return latency_.EnableLatencyMode("/lat", std::make_unique<CommonFilter>("", "", 3));
              }),
              0);
    two_->switchAnswer = w::ReturnCode::FAILURE;
    EXPECT_EQ(Answered([&] {
                  return latency_.EnableLatencyMode("/lat", std::make_unique<CommonFilter>("", "", 3));
              }),
              -1);

    // Offline publisher: no switch, no result query, but the status is read.
    one_->events = {Event(true, false, 3, false)};
    // With one record left the name is clear without a filter, so the -1 below is due to the
    // offline publisher and not to ambiguity.
    two_->events.clear();
    // Earlier calls have left switches in the record, so the check compares the count before and
    // after instead of expecting none.
    const std::size_t before = one_->switches.size();
    EXPECT_EQ(Answered([&] { return latency_.EnableLatencyMode("/lat", nullptr); }), -1);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn, "Switch event : /lat mode, pub is not online"));
    EXPECT_EQ(one_->switches.size(), before);
    results.clear();
    EXPECT_EQ(Answered([&] { return latency_.QueryLatencyResult("/lat", 1, results, nullptr); }), -1);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn, "Query event : /lat latency result, pub is not online"));
    EventLatencyStatus offline;
    EXPECT_EQ(Answered([&] {
                  offline = EventLatencyStatus();
                  // Daemon 1 still reports a status for "pub", yet the caller's text must survive:
                  // the name of an offline publisher isn't written. It is set inside the lambda
                  // because the line above resets it on each attempt.
                  offline.pubName_ = "caller";
                  return latency_.QueryLatencyStatus("/lat", offline, nullptr);
              }),
              0);
    EXPECT_EQ(offline.pubName_, "caller");
    // The subscriber states set further up still apply, sub1 and sub2, and are read although the
    // publisher is offline.
    EXPECT_EQ(offline.subModes_.size(), 2U);

    // All silent: no answer, not a failure.
    one_->events = {Event(true, false, 3)};
    // Daemon 1 must still answer the event query, or the call would end before any switch is sent.
    // That is why just the switch is silenced here, while daemon 2 is silent altogether.
    one_->SetMode(ScriptedDaemon::Mode::kNever, "SwitchLatencyMode");
    two_->SetMode(ScriptedDaemon::Mode::kNever);
    // Called directly and not through Answered, as going unanswered is the result wanted here. It
    // has its own code, distinct from the -1 of a refused switch.
    EXPECT_EQ(latency_.EnableLatencyMode("/lat", nullptr), tix::tixevent::latencyresult::kUnanswered);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn,
                               "Disconnect to Wardend in TixEventLatency::SwitchLatencyMode()."));
}
