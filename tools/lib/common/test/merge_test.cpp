/*
 * Checks how records of publishers and subscribers are merged for events, methods and fields.
 * Hand-written lists pin down single rules, and random lists compare the TixCommon merges with the
 * step-by-step passes of the reference namespace. Lists are compared through Shape, so record
 * order, publisher, online flag and subscriber order count, while binding details do not. The
 * merges edit their argument, which is why the tests that run both forms work on copies.
 */
#include <gtest/gtest.h>

#include <random>

#include "ara/vandu/common/log/logging.h"
#include "merge_reference.h"
#include "records_fixture.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

using namespace fixture;
using tix::TixCommon;
namespace lg = ara::vandu::common::log;

namespace {

const Dds kOtherSegmentShm{1, 1, "topic", "10.0.1.1", "255.255.255.0", 5, {w::TransportQos::SHM}, ""};
// Same address as the default, but SHM is offered after UDP, which gives a subscriber from another
// segment something to match.
const Dds kPubShm{1, 1, "topic", "10.0.0.1", "255.255.255.0", 5, {w::TransportQos::UDP, w::TransportQos::SHM},
                  ""};

// The inputs carry no uuid, so each expected string starts with the bar. "|P+:p1,s1," reads as
// publisher P, online, with subscribers p1 and then s1.
struct MergeCase {
    const char* name;
    std::vector<w::EventInfoWithPubSub> input;
    std::vector<std::string> expected;  // Shape() of the result
};

}  // namespace

TEST(MergeEvents, PassesKeepTheirListOrderRules) {
    auto topicB = Dds{};
    topicB.topic = "other";
    // Keeps SHM in the list but puts UDP first. Against the same publisher the result changes from
    // joined to apart, so the order of the transports matters.
    auto subUdp = kOtherSegmentShm;
    subUdp.transports = {w::TransportQos::UDP, w::TransportQos::SHM};
    // Gives a record both bindings with the SOME/IP part at its defaults, so a different outcome
    // can come only from the DDS part passed in.
    auto both = [](const std::string& pub, bool on, std::vector<std::string> subs, const Dds& d) {
        auto r = DdsEvent(pub, on, std::move(subs), d);
        WithSomeip(r, Someip{});
        return r;
    };
    const std::vector<MergeCase> cases = {
        {"empty", {}, {}},
        {"one record stays", {DdsEvent("", false, {"s"})}, {"|-:s,"}},
        {"subscriber merges into a later online publisher (searched from the start)",
         {DdsEvent("", false, {"s1"}), DdsEvent("P", true, {"p1"})},
         {"|P+:p1,s1,"}},
        {"offline publisher record of an online event disappears with its name",
         {DdsEvent("P", true, {}), DdsEvent("Q", false, {"q1"})},
         {"|P+:q1,"}},
        {"duplicate subscriber names from two daemons are kept",
         {DdsEvent("P", true, {"s"}), DdsEvent("", false, {"s"}), DdsEvent("", false, {"s"})},
         {"|P+:s,s,s,"}},
        {"other segment over SHM joins a publisher offering SHM (pass 3)",
         {DdsEvent("P", true, {}, kPubShm), DdsEvent("", false, {"s"}, kOtherSegmentShm)},
         {"|P+:s,"}},
        {"other segment whose first transport is UDP stays apart",
         {DdsEvent("P", true, {}, kPubShm), DdsEvent("", false, {"s"}, subUdp)},
         {"|P+:", "|-:s,"}},
        {"subscriber joins an offline publisher (pass 2)",
         {DdsEvent("", false, {"s"}), DdsEvent("Q", false, {})},
         {"|Q-:s,"}},
        {"two offline publishers: the first keeps its name and takes the subscribers",
         {DdsEvent("Q1", false, {"a"}), DdsEvent("Q2", false, {"b"})},
         {"|Q1-:a,b,"}},
        {"DDS rule decides although the SOME/IP parts agree",
         {both("P", true, {}, Dds{}), both("", false, {"s"}, topicB)},
         {"|P+:", "|-:s,"}},
        {"SOME/IP-only subscriber joins a publisher with both bindings",
         {both("P", true, {}, Dds{}), SomeipEvent("", false, {"s"})},
         {"|P+:s,"}},
        {"SOME/IP segments differ",
         {SomeipEvent("P", true, {}),
          SomeipEvent("", false, {"s"}, Someip{1, 1, "10.0.9.1", "255.255.255.0", 7, ""})},
         {"|P+:", "|-:s,"}},
        {"DDS-only and SOME/IP-only records are never the same",
         {DdsEvent("P", true, {}), SomeipEvent("", false, {"s"})},
         {"|P+:", "|-:s,"}},
    };
    // Both forms are held against the same literal result, not just against each other, so a
    // mistake they share would still show.
    for (const auto& c : cases) {
        auto fast = c.input;
        TixCommon::MergeEventInfo(fast);
        EXPECT_EQ(Shape(fast), c.expected) << c.name;
        auto plain = c.input;
        reference::MergeEvents(plain);
        EXPECT_EQ(Shape(plain), c.expected) << c.name << " (plain)";
    }
}

// The two records become one in the first pass, yet the lines of the later passes are still
// expected with size 1. The whole list of texts is compared, so an extra or reordered line fails
// too.
TEST(MergeEvents, SizeLinesReportEveryPass) {
    tix::TixLog::InitLog();
    auto cap = lg::LogManager::GetInstance().Capture();
    std::vector<w::EventInfoWithPubSub> list = {DdsEvent("P", true, {}), DdsEvent("", false, {"s"})};
    TixCommon::MergeEventInfo(list);
    const std::vector<std::string> expected = {
        "Begin to merge event info. Size is 2",        "After merge pub event info. Size is 1",
        "After merge off pub event info. Size is 1",   "After merge None network sub event info. Size is 1",
        "Begin to merge no pub event info. Size is 1", "After merge no pub event info. Size is 1"};
    EXPECT_EQ(cap->Texts(), expected);
    lg::LogManager::GetInstance().SetSink(nullptr);
}

TEST(MergeMethodsAndFields, FamiliesFollowTheirOwnRules) {
    // Methods: the same instance needs equal service ids before any binding rule.
    std::vector<w::MethodInfoWithPubSub> methods = {Method("S", true, {"c1"}), Method("", false, {"c2"}),
                                                    Method("", false, {"c3"}, 2)};
    TixCommon::MergeMethodInfo(methods);
    // The record of c3 was built with service id 2 and the others with the default 1, so it stays
    // apart although its topics and segment agree with theirs.
    EXPECT_EQ(Shape(methods), (std::vector<std::string>{"|S+:c1,c2,", "|-:c3,"}));

    // A record whose publisher is "online" but empty is not kept.
    std::vector<w::MethodInfoWithPubSub> offline = {Method("", true, {"c"}), Method("S", false, {}),
                                                    Method("T", true, {})};
    TixCommon::RemoveOfflineMethods(offline);
    // S is dropped for its offline flag, so T is the one record with both a name and an online
    // publisher.
    EXPECT_EQ(Shape(offline), (std::vector<std::string>{"|T+:"}));

    // Fields with empty first texts: the same unless both notifiers name other topics.
    // With a setter on either side the first texts decide.
    auto withText = Field("", false, {"d"}, "m", true);
    // Apart from the subscriber name, this text is the one difference from the record of c, which
    // has the same topic and setter.
    withText.fieldRegisterInfo.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo.reservedText = "x";
    std::vector<w::FieldInfoWithPubSub> fields = {Field("F", true, {}, "n"), Field("", false, {"a"}, "n"),
                                                  Field("", false, {"b"}, "m"),
                                                  Field("", false, {"c"}, "m", true), withText};
    TixCommon::MergeEntityInfo(fields);
    // F takes a, as both notify on "n". The records of b and c join under "m", and d stays alone
    // because of its text "x".
    EXPECT_EQ(Shape(fields), (std::vector<std::string>{"|F+:a,", "|-:b,c,", "|-:d,"}));
    std::vector<w::FieldInfoWithPubSub> gone = {Field("F", false, {"a"}), Field("G", true, {})};
    TixCommon::RemoveOfflineEntities(gone);
    // F goes although it still has a subscriber; subscribers do not keep an offline field in the
    // list.
    EXPECT_EQ(Shape(gone), (std::vector<std::string>{"|G+:"}));
}

namespace {

// Random lists over few distinct keys, so that every rule and every order
// effect occurs often.
struct Gen {
    explicit Gen(unsigned seed) : rng(seed) {}
    // Returns 0 to n - 1. n must be at least 1, or the range of the distribution is invalid.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // Yields zero to two entries, and the same transport may come twice.
    std::vector<w::TransportQos> Transports() {
        std::vector<w::TransportQos> t;
        const int n = Pick(3);
        for (int i = 0; i < n; ++i) {
            t.push_back(static_cast<w::TransportQos>(Pick(4)));
        }
        return t;
    }
    std::string Ip() { return "10.0." + std::to_string(Pick(2)) + "." + std::to_string(1 + Pick(3)); }
    // Role 0 is a named online publisher, 1 a named offline one, and 2 has no name and a random
    // online flag, which also covers the nameless "online" record. Publisher names hold the index
    // and so differ within a list, while subscriber names come from s0 to s3 and may repeat.
    void Role(std::string& pub, bool& online, std::vector<std::string>& subs, int i) {
        const int role = Pick(3);
        pub = role == 2 ? "" : "app" + std::to_string(i);
        online = role == 0 || (role == 2 && Pick(2) == 0);
        const int n = Pick(3);
        for (int k = 0; k < n; ++k) {
            subs.push_back("s" + std::to_string(Pick(4)));
        }
    }
    std::mt19937 rng;
};

// The three record types share these member names, so one template serves them all.
template <typename Rec>
void Role(Rec& r, Gen& g, int i) {
    g.Role(r.pub, r.isPubOnline, r.subs, i);
}

}  // namespace

// The seeds are fixed and printed on failure, so the same build can rebuild the failing lists.
TEST(MergeFastAndPlain, AgreeOnRandomLists) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        Gen g(seed);
        // The length runs from 0 to 39, so empty and single-record lists can occur as well.
        const int n = g.Pick(40);
        std::vector<w::EventInfoWithPubSub> events;
        std::vector<w::MethodInfoWithPubSub> methods;
        std::vector<w::FieldInfoWithPubSub> fields;
        for (int i = 0; i < n; ++i) {
            w::EventInfoWithPubSub e;
            Role(e, g, i);
            // 0 gives DDS only, 1 gives SOME/IP only and 2 gives both, so no event is left without
            // a binding.
            const int bindings = g.Pick(3);
            if (bindings != 1) {
                WithDds(e, Dds{1, static_cast<std::uint16_t>(g.Pick(2)), g.Pick(2) ? "a" : "b", g.Ip(),
                               "255.255.255.0", 5, g.Transports(), ""});
            }
            if (bindings != 0) {
                WithSomeip(e, Someip{1, static_cast<std::uint16_t>(g.Pick(2)), g.Ip(), "255.255.255.0",
                                     static_cast<std::uint16_t>(g.Pick(2)), ""});
            }
            // The uuid is the original index and Shape prints it, so the comparison also shows
            // which record survived a merge, not just its contents.
            e.uuid = std::to_string(i);
            events.push_back(e);

            auto m = Method("", false, {}, static_cast<std::uint16_t>(1 + g.Pick(2)), g.Ip(), g.Transports());
            Role(m, g, i);
            // About a third of the methods get a SOME/IP part, and about half of those then lose
            // the DDS part. Adding before erasing leaves at least one binding on every method.
            if (g.Pick(3) == 0) {
                auto& s = m.methodRegisterInfo.driverMethodInfo[w::DriverType::SOMEIP].someipMethodInfo;
                s.networkIP = g.Ip();
                s.subnetMask = "255.255.255.0";
                s.methodId = static_cast<std::uint16_t>(g.Pick(2));
                if (g.Pick(2) == 0) {
                    m.methodRegisterInfo.driverMethodInfo.erase(w::DriverType::DDS);
                }
            }
            m.uuid = std::to_string(i);
            methods.push_back(m);

            auto f = Field("", false, {}, g.Pick(2) ? "n" : "m", g.Pick(3) == 0, g.Ip());
            Role(f, g, i);
            auto& fd = f.fieldRegisterInfo.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo;
            fd.hasNotify = g.Pick(3) != 0;
            fd.reservedText = g.Pick(2) ? "" : "x";
            fd.transportQos = g.Transports();
            // The ids 3 and 1 equal those that Field puts in the DDS part, so differences come
            // from the network, notifier and getter drawn here.
            if (g.Pick(3) == 0) {
                auto& s = f.fieldRegisterInfo.driverFieldInfo[w::DriverType::SOMEIP].someipFieldInfo;
                s.serviceId = 3;
                s.instanceId = 1;
                s.networkIP = g.Ip();
                s.subnetMask = "255.255.255.0";
                s.hasNotify = g.Pick(2) == 0;
                s.notifyInfo.eventId = static_cast<std::uint16_t>(g.Pick(2));
                s.hasGetter = g.Pick(2) == 0;
                if (g.Pick(2) == 0) {
                    f.fieldRegisterInfo.driverFieldInfo.erase(w::DriverType::DDS);
                }
            }
            f.uuid = std::to_string(i);
            fields.push_back(f);
        }
        auto fastE = events, plainE = events;
        TixCommon::MergeEventInfo(fastE);
        reference::MergeEvents(plainE);
        // A fatal assertion ends the test at the first seed that differs.
        ASSERT_EQ(Shape(fastE), Shape(plainE)) << "events, seed " << seed;
        auto fastM = methods, plainM = methods;
        TixCommon::MergeMethodInfo(fastM);
        reference::MergeMethods(plainM);
        ASSERT_EQ(Shape(fastM), Shape(plainM)) << "methods, seed " << seed;
        auto fastF = fields, plainF = fields;
        TixCommon::MergeEntityInfo(fastF);
        reference::MergeFields(plainF);
        ASSERT_EQ(Shape(fastF), Shape(plainF)) << "fields, seed " << seed;
    }
}
