// The player against scriptable daemons: the E2E look-up with its retries,
// and the publishers configured from it (E2E, force-play discovery timing).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/type/traffic_ctrl_policy.h"
#include "tix/com/config/config_store.h"
#include "tix/com/config/dds_config.h"
#include "tix/com/config/someip_config.h"
#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/fake_daemon.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/wait.h"
#include "tix/tixbag/event_msg.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_player.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace {

namespace w = tix::wardend;
namespace lg = ara::vandu::common::log;
using tix::testsupport::Answer;
using tix::testsupport::FakeToolsService;
using tix::tixbag::PlayerOptions;
using tix::tixbag::TixPlayer;
using tix::tixtools::common::ToolsCommonClientManager;

// Runs the player's E2E look-up against fake daemons whose answers, delays and call budgets are
// scripted per test. A test sets up and offers its daemons, waits in SeesExactly until the shared
// client manager lists them, then calls the look-up directly or through Publish. It judges the
// outcome by the returned profile, the number of requests a daemon counted and the captured log
// lines. The client manager is process-wide, so a daemon of an earlier case may still be listed;
// the wait for the exact list therefore has to come before the player asks.
const tix::testsupport::RuntimeDirScope gEnv("bag-player-daemon");

// Used in both directions: as the profile a daemon reports for an event it does not protect, and
// as the look-up's result when no daemon gave a profile.
constexpr std::uint8_t kNoE2E = 0xFFU;
const char kMethod[] = "QuerySubNodeEventInfo";

// Gives both bindings the same profile but different data ids, so a result holding 0x123 shows
// that the DDS entry was taken and not the SOME/IP one.
w::EventInfoWithPubSub WithProfile(std::uint8_t profile) {
    w::EventInfoWithPubSub info;
    auto& dds = info.eventRegisterInfo.driverEventInfo[w::DriverType::DDS];
    dds.ddsEventInfo.e2eConfig.e2eProfile = static_cast<w::E2EProfile>(profile);
    dds.ddsEventInfo.e2eConfig.dataIdList = {0x123U};
    auto& someip = info.eventRegisterInfo.driverEventInfo[w::DriverType::SOMEIP];
    someip.someipEventInfo.e2eConfig.e2eProfile = static_cast<w::E2EProfile>(profile);
    someip.someipEventInfo.e2eConfig.dataIdList = {0x456U};
    return info;
}

// The answer and the event info are set before OfferService, so that a request arriving right
// after the offer already meets the scripted behaviour.
std::unique_ptr<FakeToolsService> Daemon(const std::string& instance, Answer answer, std::uint8_t profile) {
    auto d = std::make_unique<FakeToolsService>(instance);
    d->SetAnswer(kMethod, answer);
    d->SetSubNodeEventInfo(WithProfile(profile));
    d->OfferService();
    return d;
}

// Waits until the player's daemon list is exactly these instances.
bool SeesExactly(const std::vector<std::string>& instances) {
    auto& manager = ToolsCommonClientManager::GetInstance();
    // Called once ahead of the polling; the condition below then just reads the current proxy list
    // again until it matches or 10 seconds have passed.
    manager->FindWardendService();
    return tix::testsupport::WaitUntil(
        [&] {
            std::vector<std::string> ids;
            for (const auto& p : manager->GetCurrentProxyList()) {
                ids.push_back(p->GetHandle().GetInstanceId());
            }
            // Compares whole vectors, so order counts as well as content: a list of 112, 111 does
            // not match 111, 112, and one leftover id keeps the wait going.
            return ids == instances;
        },
        std::chrono::seconds(10));
}

// Service 0x4321, instance 1, domain 2 and topic e2e_topic are the values WriteBag records for its
// DDS event; keep the two in step.
w::QuerySubEventInfoIndex DdsIndex() {
    w::QuerySubEventInfoIndex index;
    index.serviceId = 0x4321U;
    index.instanceId = 1U;
    index.driverType = w::DriverType::DDS;
    index.eventTopicName = "e2e_topic";
    index.domainId = 2U;
    index.queryType = w::QuerySubInfoType::E2E_INFO;
    return index;
}

PlayerOptions Options() {
    PlayerOptions o;
    o.delayTime = 0.0;
    o.immediate = true;
    o.quiet = true;
    return o;
}

// The tests count log lines exactly, so SetUp starts a capture for each test and TearDown detaches
// it; otherwise lines of one test could be counted in another. Logging is initialised once for the
// suite, before the first capture.
class PlayerDaemon : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tix::TixLog::InitLog(); }
    void SetUp() override { cap_ = lg::LogManager::GetInstance().Capture(); }
    void TearDown() override { lg::LogManager::GetInstance().SetSink(nullptr); }
    std::shared_ptr<lg::CaptureSink> cap_;
};

// Two failed tries are followed by a good one against the same daemon: three requests, one failure
// line each for tries 1 and 2, none for try 3, and the success line with id 81.
TEST_F(PlayerDaemon, LookUpRetriesADaemonThatIsSilentThenLateThenAnswers) {
    auto d = Daemon("81", Answer::kNever, 4U);
    // The first request stays unanswered; the second is answered after the
    // player's 300 ms wait for it; the third as soon as the daemon is free.
    std::atomic<int> calls{0};
    d->SetOnRequest([&](const std::string& method) {
        // The hook sees requests for other methods too; counting those would shift which look-up
        // try is left silent and which is delayed.
        if (method != kMethod) {
            return;
        }
        const int n = ++calls;
        if (n == 1) {
            // Changing the answer during request 1 leaves that request unanswered and takes effect
            // from request 2 on.
            d->SetAnswer(kMethod, Answer::kValue);
        } else if (n == 2) {
            // 350 ms outlasts the player's 300 ms wait by 50 ms, so try 2 fails although its
            // answer is a value; try 3 then waits out the rest of the sleep and gets its answer in
            // time.
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
        }
    });
    ASSERT_TRUE(SeesExactly({"81"}));
    TixPlayer player(Options());
    const w::E2EConfigInfo got = player.QueryE2EConfigInfoForAll(DdsIndex());
    EXPECT_EQ(static_cast<std::uint8_t>(got.e2eProfile), 4U);
    EXPECT_EQ(got.dataIdList, std::vector<std::uint32_t>{0x123U});
    EXPECT_EQ(d->Asked(kMethod), 3U);
    EXPECT_EQ(cap_->Count("Get E2E info from wardend fail.[tryTime=1]"), 1U);
    EXPECT_EQ(cap_->Count("Get E2E info from wardend fail.[tryTime=2]"), 1U);
    EXPECT_FALSE(cap_->Contains("[tryTime=3]"));
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kVerbose, "Get E2E config success[wardendId=81]"));
    // The hook refers to calls, which is declared after d and so is destroyed before it. Clearing
    // the hook first keeps a late request from touching a counter that no longer exists.
    d->SetOnRequest(nullptr);
}

// A daemon that stays silent or returns an error is tried three times before the look-up moves on.
// One that answers without a profile is asked once, since its answer is valid and repeating the
// question gains nothing. The first profile found ends the search.
TEST_F(PlayerDaemon, LookUpGoesOnToTheNextDaemonOnlyWhereItMust) {
    struct Case {
        const char* what;
        Answer first;
        std::uint8_t firstProfile;
        std::size_t firstAsked;
        // Log text up to the id; the check appends the id and the closing bracket, so a line about
        // another daemon does not count.
        std::string firstLine;  // with the first daemon's id at its end
    };
    const std::vector<Case> cases = {
        {"silent", Answer::kNever, 4U, 3U, "Disconnet to wardend, get E2E info fail[wardendId="},
        {"error", Answer::kError, 4U, 3U, "Disconnet to wardend, get E2E info fail[wardendId="},
        {"unprotected", Answer::kValue, kNoE2E, 1U, "Can't get E2E config[wardendId="},
    };
    // Raised by 10 at the start of each case: the ids are 111 to 113, then 121 to 123, then 131 to
    // 133.
    int base = 100;
    for (const auto& c : cases) {
        // The same texts recur from case to case, so without clearing, the exact counts below
        // would add up over the loop.
        cap_->Clear();
        // Fresh instance ids: a stopped daemon's proxy may linger a while.
        base += 10;
        const std::string id1 = std::to_string(base + 1);
        const std::string id2 = std::to_string(base + 2);
        const std::string id3 = std::to_string(base + 3);
        auto first = Daemon(id1, c.first, c.firstProfile);
        auto second = Daemon(id2, Answer::kValue, 5U);
        auto third = Daemon(id3, Answer::kValue, 6U);
        // The expected order matters here: the look-up has to meet id1 before id2 and id3, or the
        // request counts below would belong to the wrong daemons.
        ASSERT_TRUE(SeesExactly({id1, id2, id3})) << c.what;
        TixPlayer player(Options());
        const w::E2EConfigInfo got = player.QueryE2EConfigInfoForAll(DdsIndex());
        // Every daemon in a case reports a different profile, so the value 5 identifies the second
        // one as the source.
        EXPECT_EQ(static_cast<std::uint8_t>(got.e2eProfile), 5U) << c.what;
        EXPECT_EQ(first->Asked(kMethod), c.firstAsked) << c.what;
        EXPECT_EQ(second->Asked(kMethod), 1U) << c.what;
        EXPECT_EQ(third->Asked(kMethod), 0U) << c.what << ": asked after a profile was found";
        EXPECT_EQ(cap_->Count(c.firstLine + id1 + "]"), 1U) << c.what;
        // This line belongs to an error reply, one per try, hence 3 for the error case. A silent
        // daemon sends no reply and an unprotected event is a successful one, so both give 0.
        EXPECT_EQ(cap_->Count("Get result from wardend failed."), c.first == Answer::kError ? 3U : 0U)
            << c.what;
        EXPECT_EQ(cap_->Count("Get E2E config success[wardendId=" + id2 + "]"), 1U) << c.what;
        first->StopOfferService();
        second->StopOfferService();
        third->StopOfferService();
    }
}

// A daemon serving the look-up `limit` times per `unitMs`, as the real one
// does (1000 ms, 500).
std::unique_ptr<FakeToolsService> BudgetedDaemon(const std::string& instance, std::uint32_t unitMs,
                                                 std::uint32_t limit) {
    auto d = std::make_unique<FakeToolsService>(instance);
    d->SetAnswer(kMethod, Answer::kValue);
    d->SetSubNodeEventInfo(WithProfile(4U));
    // The budget is attached to the look-up method and, like the answer, before the offer, so the
    // very first request already counts against it.
    d->QuerySubNodeEventInfoMethod->SetTrafficCtrl(
        std::make_shared<tix::cm::type::BasicPolicy>(unitMs, limit));
    d->OfferService();
    return d;
}

// With 20 calls a window, 45 look-ups need three windows: 20, 20 and 5. The loop must therefore
// live through two renewals of 1000 ms, which is where the lower limit of 2000 ms comes from.
TEST_F(PlayerDaemon, LookUpsPastTheDaemonsBudgetGetTheRealAnswerInALaterWindow) {
    // More look-ups than one window serves: the refused ones are asked again.
    constexpr std::uint32_t kLimit = 20U;
    constexpr std::size_t kLookUps = 45U;
    auto d = BudgetedDaemon("97", 1000U, kLimit);
    ASSERT_TRUE(SeesExactly({"97"}));
    TixPlayer player(Options());
    std::size_t protectedCount = 0U;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kLookUps; ++i) {
        if (static_cast<std::uint8_t>(player.QueryE2EConfigInfoForAll(DdsIndex()).e2eProfile) == 4U) {
            ++protectedCount;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    std::cout << kLookUps << " look-ups, " << kLimit
              << " a second served: " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms\n";
    EXPECT_EQ(protectedCount, kLookUps);
    // The daemon's count covers served requests and leaves out refused ones: it equals 45 even
    // though calls beyond the first 20 had to be asked again.
    EXPECT_EQ(d->Asked(kMethod), kLookUps) << "each look-up served once";
    // At least two windows renewed the budget.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
    // A refusal that is later overcome is waited out inside one try: it neither logs a failed
    // result nor uses up a numbered try.
    EXPECT_FALSE(cap_->Contains("Get result from wardend failed."));
    EXPECT_FALSE(cap_->Contains("[tryTime="));
    d->StopOfferService();
}

// The counterpart to the waiting above: a refusal that does not end must not hold the player for
// the whole 60-second window.
TEST_F(PlayerDaemon, ADaemonThatKeepsRefusingIsGivenUpWithinABound) {
    // One call a minute: every look-up after the first is refused throughout.
    auto d = BudgetedDaemon("98", 60000U, 1U);
    ASSERT_TRUE(SeesExactly({"98"}));
    TixPlayer player(Options());
    // Uses up the single call of the window and shows that the daemon does know a profile, so the
    // next result comes from the refusals alone.
    EXPECT_EQ(static_cast<std::uint8_t>(player.QueryE2EConfigInfoForAll(DdsIndex()).e2eProfile), 4U);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(static_cast<std::uint8_t>(player.QueryE2EConfigInfoForAll(DdsIndex()).e2eProfile), kNoE2E);
    const auto took = std::chrono::steady_clock::now() - start;
    std::cout << "refused throughout: given up after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // Covers all three tries together, including their waits for a new window, and lies far below
    // the 60000 ms after which the budget would renew.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 8000);
    EXPECT_EQ(d->Asked(kMethod), 1U);
    // Once the waiting inside a try is exhausted, the refusal counts as a failed result, so three
    // tries log three lines while the daemon's own count stays at 1.
    EXPECT_EQ(cap_->Count("Get result from wardend failed."), 3U);
    EXPECT_EQ(cap_->Count("Get E2E info from wardend fail.[tryTime=2]"), 1U);
    EXPECT_EQ(cap_->Count("Disconnet to wardend, get E2E info fail[wardendId=98]"), 1U);
    d->StopOfferService();
}

// With a single silent daemon the list runs out after three tries. The look-up then returns the
// no-protection value, although the daemon was set up with profile 4.
TEST_F(PlayerDaemon, NoDaemonKnowingAProfileLeavesTheEventUnprotected) {
    auto d = Daemon("95", Answer::kNever, 4U);
    ASSERT_TRUE(SeesExactly({"95"}));
    TixPlayer player(Options());
    EXPECT_EQ(static_cast<std::uint8_t>(player.QueryE2EConfigInfoForAll(DdsIndex()).e2eProfile), kNoE2E);
    EXPECT_EQ(d->Asked(kMethod), 3U);
    d->StopOfferService();
}

// A bag of one DDS and one SOME/IP event, two messages each.
std::string WriteBag(const std::string& dir) {
    const std::string path = dir + "/e2e.bag";
    tix::tixbag::TixBagFile bag;
    // An empty path tells the caller that the bag could not be opened; the test asserts on it
    // before using the bag.
    if (bag.OpenWrite(path, "", "e2e") != 0) {
        return "";
    }
    tix::tixbag::EventMsg dds;
    dds.eventName_ = "/e2e/dds";
    dds.dataType_ = "T";
    dds.driverType_ = w::DriverType::DDS;
    dds.ddsEventInfo_.serviceId = 0x4321U;
    dds.ddsEventInfo_.instanceId = 1U;
    dds.ddsEventInfo_.domainId = 2U;
    dds.ddsEventInfo_.topicName = "e2e_topic";
    dds.ddsEventInfo_.networkIP = "127.0.0.1";
    dds.ddsEventInfo_.subnetMask = "255.0.0.0";
    dds.ddsEventInfo_.historyDepth = 10U;
    tix::tixbag::EventMsg someip;
    someip.eventName_ = "/e2e/someip";
    someip.dataType_ = "T";
    someip.driverType_ = w::DriverType::SOMEIP;
    someip.someipEventInfo_.serviceId = 0x4322U;
    someip.someipEventInfo_.instanceId = 1U;
    someip.someipEventInfo_.eventId = 0x8001U;
    someip.someipEventInfo_.networkIP = "127.0.0.1";
    someip.someipEventInfo_.subnetMask = "255.0.0.0";
    // Both events share this payload of 16 bytes, and each loop pass writes one message per event
    // with the same time, the second pass one unit later.
    const std::vector<std::uint8_t> payload(16, 0x5AU);
    for (std::uint64_t i = 0; i < 2U; ++i) {
        (void)bag.Write(dds, 1700000000000ULL + i, payload.data(),
                        static_cast<std::uint32_t>(payload.size()));
        (void)bag.Write(someip, 1700000000000ULL + i, payload.data(),
                        static_cast<std::uint32_t>(payload.size()));
    }
    (void)bag.CloseWrite();
    return path;
}

// The name a publisher got: the recorded name with its number in brackets.
std::string NameOf(const std::set<std::string>& names, const std::string& event) {
    for (const auto& n : names) {
        // rfind with position 0 tests for a prefix. Including the bracket keeps /e2e/dds from
        // matching a longer name such as /e2e/dds2[1].
        if (n.rfind(event + "[", 0) == 0) {
            return n;
        }
    }
    return "";
}

// The name in the last line holding the marker, which ends with its "name[".
std::string NameInLog(const lg::CaptureSink& cap, const std::string& marker) {
    // Later matches overwrite earlier ones. The publishing test needs that, because both of its
    // plays log into the same capture and the name of the current play is wanted.
    std::string name;
    for (const auto& t : cap.Texts()) {
        const auto at = t.find(marker);
        if (at == std::string::npos) {
            continue;
        }
        // The name starts after the marker's last equals sign, so the part of it inside the marker
        // is kept. For a line holding eventName=/e2e/someip[1] the search for the closing bracket
        // begins behind the marker, and the result is /e2e/someip[1].
        const auto start = marker.rfind('=') + 1U;
        const auto from = at + start;
        const auto end = t.find(']', at + marker.size());
        if (end != std::string::npos) {
            name = t.substr(from, end + 1U - from);
        }
    }
    return name;
}

// Plays the same bag twice, first normally and then with the DDS event forced. Protection must be
// present both times, while the discovery settings must follow the force option.
TEST_F(PlayerDaemon, PublishersCarryTheProtectionAndTheForcePlayDiscoveryTiming) {
    const tix::testsupport::TempDir dir("bag-player-daemon");
    const std::string bag = WriteBag(dir.Path());
    ASSERT_FALSE(bag.empty());
    auto d = Daemon("97", Answer::kValue, 4U);
    ASSERT_TRUE(SeesExactly({"97"}));
    for (const bool force : {false, true}) {
        PlayerOptions o = Options();
        o.bags = {bag};
        if (force) {
            o.forcePlayEvents = {{"/e2e/dds", ""}};
        }
        TixPlayer player(o);
        std::set<std::string> e2e;
        bool reported = false;
        // Registered before Publish, because the set of protected event names is reported during
        // that call and is read as soon as it returns.
        player.RegPrintCallback([&](TixPlayer::PlayerPrintType type, const TixPlayer::PlayerEchoInfo& info) {
            if (type == TixPlayer::PlayerPrintType::E2E_EVENTS) {
                e2e = info.e2eEvents;
                reported = true;
            }
        });
        ASSERT_TRUE(player.Publish()) << force;
        ASSERT_TRUE(reported) << force;
        const std::string ddsName = NameOf(e2e, "/e2e/dds");
        ASSERT_FALSE(ddsName.empty()) << force;
        const auto config = tix::com::config::Config::GetDDSEventConfig(ddsName);
        ASSERT_NE(config, nullptr) << ddsName;
        EXPECT_NE(config->GetE2EConfig(), nullptr) << ddsName;
        const auto& discovery = config->GetParticipantQos().GetDiscoveryConfigQos();
        EXPECT_EQ(config->GetRemoteSuppression(), force);
        EXPECT_EQ(discovery.enabled, force);
        // In the forced play the announcement period of 4000 fits twice into the lease of 10000,
        // at 4000 and 8000, so one lost announcement does not let the lease run out. Unforced,
        // discovery is disabled and all four values stay 0.
        EXPECT_EQ(discovery.initialAnnouncementPeriod, force ? 500U : 0U);
        EXPECT_EQ(discovery.initialAnnouncementDuration, force ? 1000U : 0U);
        EXPECT_EQ(discovery.leaseDuration, force ? 10000U : 0U);
        EXPECT_EQ(discovery.announcementPeriod, force ? 4000U : 0U);
        // The SOME/IP event is looked up by its own binding and recorded id.
        const std::string someipName = NameInLog(*cap_, "[SOMEIPServiceConfig][eventName=/e2e/someip[");
        ASSERT_FALSE(someipName.empty()) << force;
        const auto someip = tix::com::config::Config::GetSOMEIPEventConfig(someipName);
        ASSERT_NE(someip, nullptr) << someipName;
        EXPECT_NE(someip->GetE2EConfig(), nullptr) << someipName;
    }
    // Two events in each of two plays make four look-ups; a higher count would mean that a
    // publisher asked twice or that a try was repeated.
    EXPECT_EQ(d->Asked(kMethod), 4U) << "one look-up per publisher and play";
    d->StopOfferService();
}

}  // namespace
