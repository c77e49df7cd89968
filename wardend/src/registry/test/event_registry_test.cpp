/*
 * Drives the event registry through registration, withdrawal, loss of clients and queries, and
 * checks the answers, the log lines and the entry counts. The registries are singletons, so a test
 * relies on starting from an empty state with predictable uuids. Many answers are compared as
 * one-line summaries from Events(), in which entry order, uuid and generated name all count. A
 * lost client shows in an entry once a query runs, so tests call Clients first and query
 * afterwards. The later tests hold the encoding query against the copying one, down to the bytes
 * and the logged lines.
 */
#include <algorithm>
#include <functional>

#include "registry_fixture.h"
#include "tix/common/serialize.h"

namespace tix {
namespace wardend {
namespace test {
namespace {

using log::LogLevel;

// The data types of an answer, each once, in the order they first appear.
std::vector<std::string> DistinctTypes(const std::vector<EventInfoWithPubSub>& events) {
    std::vector<std::string> types;
    for (const auto& e : events) {
        // A linear search keeps the order of first appearance, which a set would lose. Callers
        // compare the result element by element with the types reported by EncodeEventInfo, so the
        // order matters.
        if (std::find(types.begin(), types.end(), e.eventRegisterInfo.dataType) == types.end()) {
            types.push_back(e.eventRegisterInfo.dataType);
        }
    }
    return types;
}

// Supplies one subscriber and one publisher that differ in app, handle and role but share the rest
// of their defaults, so over the same binding they land in the same entry. Tests copy them and
// change single members to get a different key or owner.
class EventRegistryTest : public RegistryTest {
  protected:
    // The lines logged since the last call, as "<level> <text>"; clears them.
    std::vector<std::string> TakeLines() {
        std::vector<std::string> out;
        for (const auto& r : logs_->Records()) {
            // The level goes in front so that the same text logged at another level counts as a
            // difference.
            out.push_back(std::to_string(static_cast<int>(r.level)) + " " + r.text);
        }
        logs_->Clear();
        return out;
    }

    Entity sub_{"S", "h-sub", false};
    Entity pub_{"P", "h-pub", true};
};

// Follows one entry through its states. The uuid stays 6661 throughout, which shows that the entry
// is updated in place, while the generated name goes from unknown publisher to unnamed instance to
// offline publisher.
TEST_F(EventRegistryTest, SubscriberFirstPublisherJoinsThenDrops) {
    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub= off subs=[S] uuid=6661 name=/UnknownPubEvent_1_2_DDS"}));
    EXPECT_TRUE(Logged("Wardend DDS sub app S is registered, online"));

    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub=P on subs=[S] uuid=6661 name=/UnnamedDDSServiceInstance_1_2"}));
    auto stored = EventInfoManage::GetInstance().QueryEventInfoCallback("/svc/Ev");
    ASSERT_EQ(stored.size(), 1U);
    // The entry was created from the subscriber's record; the publisher's registration replaces
    // the app name and handle stored in it.
    EXPECT_EQ(stored[0].eventRegisterInfo.appName, "P");
    EXPECT_EQ(stored[0].eventRegisterInfo.instanceHandle, "h-pub");

    // The publisher's client goes; the next query marks it offline.
    Clients({"h-sub"});
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub=P off subs=[S] uuid=6661 name=/OfflinePubEvent_1_2_DDS"}));
    EXPECT_TRUE(Logged(LogLevel::kInfo, "DDS pub is offline"));
    EXPECT_TRUE(Logged(LogLevel::kInfo, "Node is gone.[instanceHandle=h-pub]"));
    EXPECT_TRUE(Logged(LogLevel::kInfo, "Not no pub event.[pub=P]"));

    // Subscribers of dead clients are dropped; an entry with a publisher name stays reported.
    Clients({});
    // With no subscriber left and the publisher offline, the name P alone keeps the entry in the
    // answer. The next test shows the opposite case, where no publisher was ever known.
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub=P off subs=[] uuid=6661 name=/OfflinePubEvent_1_2_DDS"}));
    EXPECT_TRUE(Logged(LogLevel::kInfo, "DDS sub is erased"));
}

// Being absent from an answer and being erased are different things: a dead subscriber empties the
// entry, but only the answer loses it.
TEST_F(EventRegistryTest, EntryWithoutPublisherAndDeadSubscriberIsLeftOutButKept) {
    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    Clients({});
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Logged(LogLevel::kInfo, "DDS sub is erased"));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "DDS eventinfo is gone"));
    // The query dropped the subscriber yet left the entry in the map, which is why the later
    // registration finds uuid 6661 again instead of drawing a new one.
    EXPECT_EQ(EventInfoManage::GetInstance().SizeForTest(), 1U);
    // A new live subscriber brings it back under the same uuid.
    Entity again{"S2", "h-2", false};
    ASSERT_TRUE(RegEvent(DdsEvent(again), again));
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub= off subs=[S2] uuid=6661 name=/UnknownPubEvent_1_2_DDS"}));
}

// A subscriber is recognised as repeated by its app name, not by its handle.
TEST_F(EventRegistryTest, RepeatedSubscriberIsKeptOnceAndRefreshed) {
    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    Entity moved = sub_;
    moved.handle = "h-sub-new";
    ASSERT_TRUE(RegEvent(DdsEvent(moved), moved));
    EXPECT_TRUE(Logged("Wardend register sub app S repeated, do nothing"));
    // The new handle is what counts now: dropping the old one keeps S.
    Clients({"h-sub-new"});
    // S would be gone from this answer if the entry had kept h-sub, since only h-sub-new is live.
    // Seeing S listed once proves both that the handle was replaced and that no second S was
    // added.
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub= off subs=[S] uuid=6661 name=/UnknownPubEvent_1_2_DDS"}));
}

// A forced publisher takes the place of the normal one, which is remembered and put back when the
// forced one leaves.
TEST_F(EventRegistryTest, ForcedReplayPublisherDisplacesAndRestores) {
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    Entity forced{"F", "h-f", true};
    forced.forcePlay = true;
    ASSERT_TRUE(RegEvent(DdsEvent(forced), forced));
    EXPECT_TRUE(Logged("Wardend force pub app F update"));
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub=F on subs=[] uuid=6661 name=/UnnamedDDSServiceInstance_1_2"}));

    // A second forced publisher: error line, it takes over, P stays saved.
    Entity second{"F2", "h-f2", true};
    second.forcePlay = true;
    // The registration succeeds although it logs an error: the later forced publisher wins. What
    // must not happen is that F is saved as the origin, because F2's withdrawal would then restore
    // F instead of P.
    ASSERT_TRUE(RegEvent(DdsEvent(second), second));
    EXPECT_TRUE(
        Logged(LogLevel::kError, "Wardend detect duplicate force play pub node, new pub :F2, origin pub:F"));

    // The forced one withdraws: P is back.
    EXPECT_TRUE(UnregEvent(DdsEvent(second), second));
    EXPECT_TRUE(Logged("the force pub app F2 is offline, recover origin pub"));
    // Reads the full records here because the handle and the force flag have to be restored
    // together with the name. A stale handle would make P's liveness depend on the wrong client.
    auto list = EventInfoManage::GetInstance().QueryEventInfoCallback("ALL");
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].pub, "P");
    EXPECT_EQ(list[0].eventRegisterInfo.instanceHandle, "h-pub");
    EXPECT_FALSE(list[0].isForcePlayActive);
}

// Covers the saved publisher leaving before the forced one does.
TEST_F(EventRegistryTest, OriginPublisherWithdrawsWhileForced) {
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    Entity forced{"F", "h-f", true};
    forced.forcePlay = true;
    ASSERT_TRUE(RegEvent(DdsEvent(forced), forced));
    // F is the visible publisher at this point, so the withdrawal has to be matched against the
    // saved origin to succeed.
    EXPECT_TRUE(UnregEvent(DdsEvent(pub_), pub_));
    EXPECT_TRUE(Logged("Event type /svc/Ev InstanceId 2 the origin pub app P is offline."));
    EXPECT_TRUE(UnregEvent(DdsEvent(forced), forced));
    // With the origin already withdrawn there is nobody to restore. F therefore stays as the last
    // known publisher, marked offline, and P does not reappear.
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub=F off subs=[] uuid=6661 name=/OfflinePubEvent_1_2_DDS"}));
}

// The same recovery as after a withdrawal, but triggered by a query that finds the forced
// publisher's client dead.
TEST_F(EventRegistryTest, DeadForcedPublisherGivesWayToLiveOrigin) {
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    Entity forced{"F", "h-f", true};
    forced.forcePlay = true;
    ASSERT_TRUE(RegEvent(DdsEvent(forced), forced));
    // Only h-pub stays live. The origin's own handle has to be live for it to return as online,
    // which is what the expected "on" checks.
    Clients({"h-pub"});
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub=P on subs=[] uuid=6661 name=/UnnamedDDSServiceInstance_1_2"}));
    EXPECT_TRUE(Logged("DDS force pub offline, recover origin pub P"));
}

// The segment is replaced by a fixed placeholder when ICC is the sole transport. ICC together with
// UDP, SHM alone and an empty list all keep the real segment.
TEST_F(EventRegistryTest, IccOnlyTransportIsKeyedWithoutSegment) {
    struct Case {
        std::vector<TransportQos> transports;
        std::string segment;
    };
    const std::vector<Case> cases = {
        {{TransportQos::ICC}, "NO_NETSEGMENT_ICC"},
        {{TransportQos::ICC, TransportQos::UDP}, "192.168.1.0"},
        {{TransportQos::SHM}, "192.168.1.0"},
        {{}, "192.168.1.0"},
    };
    for (const auto& c : cases) {
        Entity e = sub_;
        e.transports = c.transports;
        // The at() call throws if the helper built no DDS part, so a wrong setup fails here
        // instead of yielding a default key.
        EXPECT_EQ(EventInfoManage::GetInstance()
                      .BuildDDSKey(DdsEvent(e).driverEventInfo.at(DriverType::DDS).ddsEventInfo)
                      .networkSegment,
                  c.segment);
    }
    Entity icc = sub_;
    icc.transports = {TransportQos::ICC};
    ASSERT_TRUE(RegEvent(DdsEvent(icc), icc));
    EXPECT_TRUE(Logged("networkSegment:NO_NETSEGMENT_ICC"));
    Entity udp = pub_;
    udp.transports = {TransportQos::UDP};
    ASSERT_TRUE(RegEvent(DdsEvent(udp), udp));
    // Subscriber and publisher would share one entry with equal transports. Here the segment part
    // of their keys differs, so they do not meet and two entries remain.
    EXPECT_EQ(EventInfoManage::GetInstance().SizeForTest(), 2U);
}

// Each variant changes a single input of the key and leaves the rest equal, so one base entry and
// three variants must give four. A part dropped from the key would merge two of them and lower the
// count.
TEST_F(EventRegistryTest, KeysSeparateTopicDomainAndSegment) {
    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    Entity topic = sub_;
    topic.topic = "/svc/other";
    Entity domain = sub_;
    domain.domainId = 3;
    Entity segment = sub_;
    segment.ip = "10.0.0.1";
    for (const Entity* e : {&topic, &domain, &segment}) {
        ASSERT_TRUE(RegEvent(DdsEvent(*e), *e));
    }
    EXPECT_EQ(EventInfoManage::GetInstance().SizeForTest(), 4U);
}

// An entry registered with no network address gives way to a later one for the same service that
// has a segment.
TEST_F(EventRegistryTest, SomeipEntryWithoutSegmentIsReplaced) {
    Entity noSegment = sub_;
    noSegment.ip = "";
    ASSERT_TRUE(RegEvent(SomeipEvent(noSegment), noSegment));
    EXPECT_EQ(EventInfoManage::GetInstance().SizeForTest(), 1U);
    ASSERT_TRUE(RegEvent(SomeipEvent(pub_), pub_));
    EXPECT_TRUE(Logged(LogLevel::kVerbose, "[EventInfoManage] update invalid EventInfo"));
    EXPECT_EQ(EventInfoManage::GetInstance().SizeForTest(), 1U);
    // The uuid is 6662, not 6661, and S is missing from the subscribers: the old entry was removed
    // and a new one created, without carrying the subscriber over.
    EXPECT_EQ(
        Events(),
        (std::vector<std::string>{"pub=P on subs=[] uuid=6662 name=/UnnamedSOMEIPServiceInstance_1_2"}));
}

// Answers list DDS entries before SOME/IP ones whatever the order of registration. Q registers
// first and holds the lower uuid 6661, yet comes second.
TEST_F(EventRegistryTest, AllIsExactAndNamesMatchBothBindingsDdsFirst) {
    Entity someip = pub_;
    someip.app = "Q";
    ASSERT_TRUE(RegEvent(SomeipEvent(someip), someip));
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    EXPECT_EQ(Events("/svc/Ev"), (std::vector<std::string>{
                                     "pub=P on subs=[] uuid=6662 name=/UnnamedDDSServiceInstance_1_2",
                                     "pub=Q on subs=[] uuid=6661 name=/UnnamedSOMEIPServiceInstance_1_2"}));
    // Only the exact word "ALL" selects everything. Lower case or a trailing space makes it an
    // ordinary event name, which matches nothing here.
    EXPECT_TRUE(Events("all").empty());
    EXPECT_TRUE(Logged("Wardend query eventinfo all"));
    EXPECT_TRUE(Events("ALL ").empty());
}

TEST_F(EventRegistryTest, RegistrationWithBothBindingsReportsSomeipAndWithdrawsOnlyDds) {
    EventRegisterInfo both = DdsEvent(pub_);
    // Grafts the SOME/IP part onto the DDS record, so that a single registration carries both
    // bindings and creates one entry for each.
    both.driverEventInfo[DriverType::SOMEIP] = SomeipEvent(pub_).driverEventInfo.at(DriverType::SOMEIP);
    ASSERT_TRUE(RegEvent(both, pub_));
    EXPECT_EQ(EventInfoManage::GetInstance().SizeForTest(), 2U);
    // The withdrawal succeeds after acting on the DDS entry alone. Both entries stay in the list,
    // since a publisher name is enough to be reported.
    EXPECT_TRUE(UnregEvent(both, pub_));
    auto list = EventInfoManage::GetInstance().QueryEventInfoCallback("ALL");
    ASSERT_EQ(list.size(), 2U);
    EXPECT_FALSE(list[0].isPubOnline);  // DDS
    EXPECT_TRUE(list[1].isPubOnline);   // SOME/IP untouched
}

// The same last withdrawal has two outcomes, depending on whether the entry has ever had a
// publisher.
TEST_F(EventRegistryTest, LastSubscriberErasesOnlyEntriesThatNeverHadAPublisher) {
    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    EXPECT_TRUE(UnregEvent(DdsEvent(sub_), sub_));
    EXPECT_TRUE(Logged("Wardend event sub apps are null and S is removed successfully."));
    EXPECT_EQ(EventInfoManage::GetInstance().SizeForTest(), 0U);

    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    EXPECT_TRUE(UnregEvent(DdsEvent(pub_), pub_));
    EXPECT_TRUE(UnregEvent(DdsEvent(sub_), sub_));
    // P had already withdrawn but its name is still in the entry, so the subscriber's departure
    // leaves the entry in place. In the first half there was no such name and the count fell to 0.
    EXPECT_EQ(EventInfoManage::GetInstance().SizeForTest(), 1U);
}

// Walks the ways a call can return false: no entry for the key, an entry without that publisher,
// an entry without that subscriber, and a record with no binding.
TEST_F(EventRegistryTest, WithdrawalMissesAndRegistrationWithoutBinding) {
    EXPECT_FALSE(UnregEvent(DdsEvent(sub_), sub_));
    EXPECT_TRUE(Logged("Wardend unregister event-DDS does not exist"));
    EXPECT_FALSE(UnregEvent(SomeipEvent(sub_), sub_));
    EXPECT_TRUE(Logged("Wardend unregister event-SOMEIP does not exist"));

    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    // X uses the same key as S, so the entry is found and the failure comes from the app lookup,
    // first as a publisher and then as a subscriber.
    Entity other{"X", "h-x", true};
    EXPECT_FALSE(UnregEvent(DdsEvent(other), other));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend unregister event pub app is not found."));
    other.pub = false;
    EXPECT_FALSE(UnregEvent(DdsEvent(other), other));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend unregister DDS event sub app is not found.[sub=X]"));

    EventRegisterInfo none = DdsEvent(sub_);
    // With no binding there is no key to build, so neither registering nor withdrawing can reach
    // an entry, even though S is registered at this moment.
    none.driverEventInfo.clear();
    EXPECT_FALSE(RegEvent(none, sub_));
    EXPECT_FALSE(UnregEvent(none, sub_));
}

// App name and key are not enough to withdraw; the instance handle has to match the one that
// registered.
TEST_F(EventRegistryTest, WithdrawalActsOnlyForTheRegisteringConnection) {
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    Entity fakePub = pub_;
    fakePub.handle = "h-intruder";
    Entity fakeSub = sub_;
    fakeSub.handle = "h-intruder";
    EXPECT_FALSE(UnregEvent(DdsEvent(fakePub), fakePub));
    EXPECT_FALSE(UnregEvent(DdsEvent(fakeSub), fakeSub));
    EXPECT_TRUE(
        Logged(LogLevel::kWarn,
               "Wardend unregister event refused, instance handle mismatch.[app=P, handle=h-intruder]"));
    // Both refusals must leave the entry as it was, with P online and S listed. The same calls
    // with the original handles succeed right after, so the handle alone made the difference.
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub=P on subs=[S] uuid=6661 name=/UnnamedDDSServiceInstance_1_2"}));
    EXPECT_TRUE(UnregEvent(DdsEvent(pub_), pub_));
    EXPECT_TRUE(UnregEvent(DdsEvent(sub_), sub_));
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"pub=P off subs=[] uuid=6661 name=/OfflinePubEvent_1_2_DDS"}));
}

TEST_F(EventRegistryTest, DdsDefaultServiceIdGetsNoGeneratedNames) {
    Entity ros = sub_;
    // 0xE002 is 57346 in decimal, the number that appears in the generated display name below. For
    // this id the event's own name stays empty, while the node's service instance still gets one.
    ros.serviceId = 0xE002;
    ASSERT_TRUE(RegEvent(DdsEvent(ros), ros));
    EXPECT_EQ(Events(), (std::vector<std::string>{"pub= off subs=[S] uuid=6661 name="}));
    // The subscriber's own display name still gets the unnamed form.
    NodeInfoManage::GetInstance();
    auto node = NodeInfoManage::GetInstance().QueryNodeInfoCallback("S");
    ASSERT_EQ(node.size(), 1U);
    EXPECT_EQ(node[0].nodeInfoWithAppName.serviceInstances,
              (std::vector<std::string>{"/UnnamedDDSServiceInstance_57346_2"}));
}

// With no short name, the display name is generated from the binding and the ids 1 and 2. A given
// short name is kept and gets the binding appended in brackets.
TEST_F(EventRegistryTest, SubscriberDisplayNames) {
    struct Case {
        bool someip;
        std::string instanceShortName;
        std::string display;
    };
    const std::vector<Case> cases = {
        {false, "", "/UnnamedDDSServiceInstance_1_2"},
        {false, "/cam/front", "/cam/front[DDS]"},
        {true, "", "/UnnamedSOMEIPServiceInstance_1_2"},
        {true, "/cam/rear", "/cam/rear[SOME/IP]"},
    };
    for (const auto& c : cases) {
        // Starts each case from empty registries, because the expected lists hold one display name
        // and one event and S would otherwise carry those of the cases before.
        ResetRegistries();
        Entity e = sub_;
        e.instanceShortName = c.instanceShortName;
        ASSERT_TRUE(RegEvent(c.someip ? SomeipEvent(e) : DdsEvent(e), e));
        auto node = NodeInfoManage::GetInstance().QueryNodeInfoCallback("S");
        ASSERT_EQ(node.size(), 1U);
        EXPECT_EQ(node[0].nodeInfoWithAppName.serviceInstances, (std::vector<std::string>{c.display}))
            << c.instanceShortName;
        EXPECT_EQ(node[0].nodeInfoWithAppName.subs, (std::vector<std::string>{"/svc/Ev"}));
    }
}

// The handler is called for a registration whose key matches the switch, from either binding and
// either role, and not for a withdrawal.
TEST_F(EventRegistryTest, LatencyHandlerFiresOncePerRegistrationOfItsKey) {
    std::vector<EventAllDriverIndex> calls;
    LatencySwitch sw;
    sw.latencyIndex.driverTypes = {DriverType::DDS, DriverType::SOMEIP};
    sw.latencyIndex.serviceId = 1;
    sw.latencyIndex.instanceId = 2;
    sw.latencyIndex.networkSegment = "192.168.1.0";
    // This is the topic, which is part of the DDS key. The event type /svc/Ev differs from it only
    // in case, so mixing up the two would make the switch match nothing.
    sw.latencyIndex.topicName = "/svc/ev";
    sw.latencyIndex.eventId = 7;
    // The lambda holds a reference to the local vector, so calls has to outlive the registrations
    // that can fire it.
    EventInfoManage::GetInstance().RegisterLatencyHandler(
        [&calls](const EventAllDriverIndex& index) { calls.push_back(index); }, sw);
    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    ASSERT_TRUE(RegEvent(SomeipEvent(pub_), pub_));
    Entity elsewhere = sub_;
    elsewhere.topic = "/svc/unrelated";
    ASSERT_TRUE(RegEvent(DdsEvent(elsewhere), elsewhere));
    EXPECT_TRUE(UnregEvent(DdsEvent(sub_), sub_));
    // S over DDS, P over DDS and P over SOME/IP make three. The unrelated topic and the withdrawal
    // add none.
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].driverTypes, (std::vector<DriverType>{DriverType::DDS}));
    EXPECT_EQ(calls[0].ddsIndex.topicName, "/svc/ev");
    // Only the part for the reported binding is filled in; the other keeps its defaults, here -1
    // for the notify id and, in the third call, an empty topic.
    EXPECT_EQ(calls[0].someipIndex.fieldId.notifyEventId, -1);
    EXPECT_EQ(calls[2].driverTypes, (std::vector<DriverType>{DriverType::SOMEIP}));
    EXPECT_EQ(calls[2].someipIndex.id, 7);
    EXPECT_EQ(calls[2].ddsIndex.topicName, "");
}

// An answer needs two things at once: a publisher that is not online, and a stored type that
// differs from the one asked for. An empty pub stands for no answer.
TEST_F(EventRegistryTest, SubscriberSideQueryAnswersOnlyWithoutOnlinePublisher) {
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    QuerySubEventInfoIndex index;
    index.serviceId = 1;
    index.instanceId = 2;
    index.networkSegment = "192.168.1.0";
    index.driverType = DriverType::DDS;
    index.eventTopicName = "/svc/ev";
    index.eventType = "/svc/Other";
    // The types differ already, so the online publisher is the only reason for the empty answer.
    EXPECT_TRUE(EventInfoManage::GetInstance().QuerySubNodeInfoCallback(index).pub.empty());
    Clients({});
    // No other query runs between the loss of the client and this call, so this query has to
    // notice by itself that P is offline.
    EventInfoWithPubSub answer = EventInfoManage::GetInstance().QuerySubNodeInfoCallback(index);
    EXPECT_EQ(answer.pub, "P");
    EXPECT_FALSE(answer.isPubOnline);
    index.eventType = "/svc/Ev";  // the same type as stored: no answer
    EXPECT_TRUE(EventInfoManage::GetInstance().QuerySubNodeInfoCallback(index).pub.empty());
}

// Two publishers of the same type are told apart by domain, network and uuid: P is in domain 0
// with uuid 6661, P5 in domain 5 with uuid 6662.
TEST_F(EventRegistryTest, DataTypeLookupFilters) {
    Entity other = pub_;
    other.domainId = 5;
    other.ip = "10.1.1.1";
    other.app = "P5";
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    ASSERT_TRUE(RegEvent(DdsEvent(other), other));
    struct Case {
        std::uint16_t domain;
        std::string ip;
        std::string uuid;
        std::string pub;  // empty: nothing found
    };
    // Domain 1000 and empty strings leave their filter open. So {1000, "", "6662"} selects P5 by
    // uuid alone, while domain 7 and uuid 9999 match no entry.
    const std::vector<Case> cases = {
        // 10.1.1.0 sorts before 192.168.1.0: the first match in key order wins.
        {1000, "", "", "P5"},     {0, "", "", "P"}, {1000, "192.168.1.10", "", "P"},
        {1000, "", "6662", "P5"}, {7, "", "", ""},  {1000, "", "9999", ""},
    };
    for (const auto& c : cases) {
        QueryDataTypeIndex index;
        index.type = "/svc/Ev";
        index.domainId = c.domain;
        // The lookup takes a host address, while the entries are keyed by segment, so the address
        // has to be reduced to its segment before comparing.
        index.networkIP = c.ip;
        index.uuid = c.uuid;
        auto found = EventInfoManage::GetInstance().GetEventInfoWithPubSub(index);
        // A missing result is mapped to an empty string, so that found and not found fit in one
        // comparison.
        EXPECT_EQ(found.has_value() ? found->pub : std::string(), c.pub)
            << c.domain << " " << c.ip << " " << c.uuid;
    }
}

// Events, methods and fields draw their uuids from one shared counter.
TEST_F(EventRegistryTest, UuidsAreConsecutiveAcrossKinds) {
    EventInfoManage::GetInstance().SetInstanceId("42");
    // Restarts the counter after the prefix is set, so the first id is "42" followed by 1, that is
    // "421". The method and the field then get 422 and 423.
    UuidInfoManage::GetInstance().ResetForTest();
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    ASSERT_TRUE(
        MethodInfoManage::GetInstance().RegisterMethodInfoCallback(SomeipMethod(pub_), true, pub_.handle));
    ASSERT_TRUE(FieldInfoManage::GetInstance().RegisterFieldInfoCallback(DdsField(pub_), true, pub_.handle));
    EXPECT_EQ(EventInfoManage::GetInstance().QueryEventInfoCallback("ALL")[0].uuid, "421");
    EXPECT_EQ(MethodInfoManage::GetInstance().QueryMethodInfoCallback("ALL")[0].uuid, "422");
    EXPECT_EQ(FieldInfoManage::GetInstance().QueryFieldInfoCallback("ALL")[0].uuid, "423");
    // Withdrawn and created again: a new, higher id.
    Entity lone = sub_;
    lone.topic = "/lone";
    ASSERT_TRUE(RegEvent(DdsEvent(lone), lone));
    EXPECT_TRUE(UnregEvent(DdsEvent(lone), lone));
    ASSERT_TRUE(RegEvent(DdsEvent(lone), lone));
    auto all = EventInfoManage::GetInstance().QueryEventInfoCallback("ALL");
    ASSERT_EQ(all.size(), 2U);
    // The first registration of /lone took 424 and the second 425: a uuid freed by a withdrawal is
    // not handed out again.
    EXPECT_EQ(all[0].uuid, "425");  // "/lone" sorts first
}

// The E2E settings come in with an ordinary event registration but are kept in a store of their
// own, which drops them once the last subscriber using them is gone.
TEST_F(EventRegistryTest, E2ESettingsOfSubscribersFollowTheirClients) {
    EventRegisterInfo info = DdsEvent(sub_);
    // Sets the E2E part after the helper has built the record. Only the DDS binding is changed, so
    // the query below has to name that binding.
    info.driverEventInfo[DriverType::DDS].ddsEventInfo.e2eConfig.e2eProfile = static_cast<E2EProfile>(4);
    info.driverEventInfo[DriverType::DDS].ddsEventInfo.e2eConfig.dataIdList = {0x1234};
    ASSERT_TRUE(RegEvent(info, sub_));
    QuerySubEventInfoIndex index;
    index.serviceId = 1;
    index.instanceId = 2;
    index.networkSegment = "192.168.1.0";
    index.driverType = DriverType::DDS;
    index.eventTopicName = "/svc/ev";
    // Asks for E2E settings instead of the type mismatch answer, so this query works although no
    // publisher exists.
    index.queryType = QuerySubInfoType::E2E_INFO;
    EventInfoWithPubSub answer = E2EInfoManage::GetInstance()->QuerySubNodeInfoCallback(index);
    ASSERT_EQ(answer.eventRegisterInfo.driverEventInfo.count(DriverType::DDS), 1U);
    EXPECT_EQ(answer.eventRegisterInfo.driverEventInfo.at(DriverType::DDS).ddsEventInfo.e2eConfig.dataIdList,
              (std::vector<std::uint32_t>{0x1234}));
    EXPECT_TRUE(
        Logged("Keep new dds event e2e info of sub node[serviceId=1, instanceId=2, eventTopicName=/svc/ev, "
               "domainId=0, newAppName=S, pid=h-sub]"));

    Clients({});
    answer = E2EInfoManage::GetInstance()->QuerySubNodeInfoCallback(index);
    // The query itself finds h-sub dead and clears the settings before answering, so the result
    // has no binding at all.
    EXPECT_TRUE(answer.eventRegisterInfo.driverEventInfo.empty());
    EXPECT_TRUE(
        Logged("Clear offline app's dds event e2e info of sub node[offLineAppName=S, nodePid=h-sub, "
               "nodeCount=0]"));
    EXPECT_TRUE(
        Logged("Clear offline dds event e2e info[serviceId=1, instanceId=2, eventTopicName=/svc/ev, "
               "domainId=0]"));
    // The whole entry must be gone, not merely its last app; otherwise withdrawn topics would pile
    // up in the store.
    EXPECT_EQ(E2EInfoManage::GetInstance()->SizeForTest(), 0U);
}

// The answer encoded straight from the registry is, byte for byte, the
// encoding of the copied answer, and the query leaves the same lines and the
// same registry state behind (liveness is looked up once per handle).
TEST_F(EventRegistryTest, EncodedAnswerIsTheEncodingOfTheCopiedAnswer) {
    // A query changes entries when it finds dead clients, so the two query kinds cannot run one
    // after the other on the same state. This rebuilds an identical start for each, including the
    // uuids. The ASSERT macros return from the lambda only, so the caller goes on after a failure
    // here.
    auto build = [this] {
        ResetRegistries();
        Entity second = pub_;
        second.serviceId = 3;
        second.dataType = "/pkg/Other";
        Entity someip{"Q", "h-q", true, 5};
        ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
        ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
        ASSERT_TRUE(RegEvent(DdsEvent(second), second));
        ASSERT_TRUE(RegEvent(SomeipEvent(someip), someip));
        Entity lonely{"L", "h-l", false, 9};
        ASSERT_TRUE(RegEvent(DdsEvent(lonely), lonely));
        // P's client goes: its two events turn offline during the query; L's
        // subscriber is dropped and its entry left out.
        Clients({"h-sub", "h-q"});
        logs_->Clear();
    };
    // Covers the whole list, one name with several matches, and a name without a match, where the
    // encoding of an empty answer has to agree too.
    for (const std::string name : {"ALL", "/svc/Ev", "/none"}) {
        SCOPED_TRACE(name);
        build();
        const std::vector<EventInfoWithPubSub> copied =
            EventInfoManage::GetInstance().QueryEventInfoCallback(name);
        const std::vector<std::uint8_t> expected = tix::common::ShmSerialize(copied);
        // Has to be taken before Events() runs, because that is a query as well and would add its
        // own lines.
        const std::vector<std::string> expectedLines = TakeLines();
        const std::vector<std::string> expectedAfter = Events();
        build();
        std::vector<std::string> types;
        const std::vector<std::uint8_t> encoded = EventInfoManage::GetInstance().EncodeEventInfo(name, types);
        EXPECT_EQ(encoded, expected);
        EXPECT_EQ(TakeLines(), expectedLines);
        // Queries again after the encoding one: the offline marks and dropped subscribers it left
        // must equal those left by the copying query.
        EXPECT_EQ(Events(), expectedAfter);
        const std::vector<std::string> wantTypes = DistinctTypes(copied);
        EXPECT_EQ(types, wantTypes);
        if (name == "ALL") {
            // Four entries exist: the one shared by S and P, P's second event, Q's and L's. L's is
            // left out, which leaves three, and two distinct types because only P's second event
            // has its own.
            EXPECT_EQ(copied.size(), 3U);
            EXPECT_EQ(wantTypes.size(), 2U);
            // P's two entries log one line each, although both depend on the same handle and its
            // liveness is looked up once.
            EXPECT_EQ(std::count(expectedLines.begin(), expectedLines.end(),
                                 std::to_string(static_cast<int>(LogLevel::kInfo)) +
                                     " Node is gone.[instanceHandle=h-pub]"),
                      2);
        }
    }
}

// A query's per-entry lines of a level that is off are left out, those of
// the levels that are on are all there.
TEST_F(EventRegistryTest, QueryLinesFollowTheLevel) {
    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    Entity second = pub_;
    second.serviceId = 3;
    ASSERT_TRUE(RegEvent(DdsEvent(second), second));
    Clients({"h-sub"});
    log::LogManager::GetInstance().SetLevel(LogLevel::kInfo);
    // Clears the lines of the registrations, which ran at the level set before and may include
    // verbose ones.
    logs_->Clear();
    std::vector<std::string> types;
    EXPECT_FALSE(EventInfoManage::GetInstance().EncodeEventInfo("ALL", types).empty());
    // Restores the fixture's verbose level. The lines checked below are already recorded, so this
    // does not affect them.
    log::LogManager::GetInstance().SetLevel(LogLevel::kVerbose);
    for (const auto& r : logs_->Records()) {
        EXPECT_NE(r.level, LogLevel::kVerbose) << r.text;
    }
    EXPECT_EQ(Count("Node is gone.[instanceHandle=h-pub]"), 2U);
    EXPECT_EQ(Count("Not no pub event.[pub=P]"), 2U);
    EXPECT_EQ(Count("DDS pub is offline"), 2U);
}

// Keeps each line it is handed alone, and each batch of lines whole.
class PassSink : public log::LogSink {
  public:
    void Write(const log::LogRecord& record) override { handed.push_back({record.text}); }
    void WriteBatch(const std::vector<log::LogRecord>& records) override {
        std::vector<std::string> texts;
        for (const auto& r : records) {
            texts.push_back(std::to_string(static_cast<int>(r.level)) + " " + r.text);
        }
        handed.push_back(texts);
    }
    std::vector<std::vector<std::string>> handed;
};

// At level Info the per-entry lines of an "ALL" pass, each at its level and
// in entry order, are handed to the logger together when the pass ends, not
// written one by one; the query's own line goes before them.
TEST_F(EventRegistryTest, PerEntryLinesOfAPassAreWrittenTogether) {
    Entity second = pub_;
    second.serviceId = 3;
    // Copied from pub_, so R shares the handle h-pub with P. Dropping that one client takes all
    // three publishers offline.
    Entity third = pub_;
    third.serviceId = 4;
    third.app = "R";
    for (const Entity& e : {pub_, second, third}) {
        ASSERT_TRUE(RegEvent(DdsEvent(e), e));
    }
    auto sink = std::make_shared<PassSink>();
    // Installed after the registrations so that their lines stay out of the record. From here on
    // logs_ no longer receives anything.
    log::LogManager::GetInstance().SetSink(sink);
    log::LogManager::GetInstance().SetLevel(LogLevel::kInfo);
    std::vector<std::string> types;
    EXPECT_FALSE(EventInfoManage::GetInstance().EncodeEventInfo("ALL", types).empty());
    Clients({});
    // The second pass uses the copying query, so batching is checked for both kinds. Its entries
    // are reported offline but not left out, since they have publisher names.
    EXPECT_EQ(Events().size(), 3U);
    const std::string info = std::to_string(static_cast<int>(LogLevel::kInfo)) + " ";
    // Each entry of the second pass: its publisher's client is gone.
    std::vector<std::string> gone;
    // One name per entry in key order, services 1, 3 and 4. With four lines for each, the last
    // batch holds twelve.
    for (const char* pub : {"P", "P", "R"}) {
        for (const std::string& text : std::vector<std::string>{
                 "Node is gone.[instanceHandle=h-pub]",
                 "Wardend register event instanceid unexisted UpdateInstanceShortName", "DDS pub is offline",
                 std::string("Not no pub event.[pub=") + pub + "]"}) {
            gone.push_back(info + text);
        }
    }
    // Five deliveries in order: the first query's own line, its batch of three, the line about the
    // dropped handle, the second query's own line, and its batch of twelve.
    const std::vector<std::vector<std::string>> expected = {
        {"Wardend query eventinfo --- ALL"},
        {info + "Not no pub event.[pub=P]", info + "Not no pub event.[pub=P]",
         info + "Not no pub event.[pub=R]"},
        {"Invalid instanceHandle is erased.[instanceHandle=h-pub, appNameToInstanceHandleMap_=1]"},
        {"Wardend query eventinfo --- ALL"},
        gone,
    };
    EXPECT_EQ(sink->handed, expected);
}

// The "ALL" answer kept from one query to the next is given only while no
// entry changed: after each kind of change (a new event, a registration
// that changes one, a withdrawal, a publisher's or subscriber's client
// gone, seen by the query itself), the answer is still that of the copying
// query, and a query answered from memory logs what the copying one does.
TEST_F(EventRegistryTest, KeptAllAnswerIsNeverStale) {
    Entity second = pub_;
    second.serviceId = 3;
    second.dataType = "/pkg/Other";
    Entity someip{"Q", "h-q", true, 5};
    Entity lonely{"L", "h-q", false, 9};
    ASSERT_TRUE(RegEvent(DdsEvent(sub_), sub_));
    ASSERT_TRUE(RegEvent(DdsEvent(pub_), pub_));
    ASSERT_TRUE(RegEvent(SomeipEvent(someip), someip));
    ASSERT_TRUE(RegEvent(DdsEvent(lonely), lonely));
    EventInfoManage& events = EventInfoManage::GetInstance();
    std::vector<std::uint8_t> before;
    // The steps build on one another and must stay in this order: "withdrawn" removes what "new
    // event" added, and "subscriber gone" drops one more client than "publisher gone". The lambdas
    // refer to locals of this test and are run within it.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"none", [] {}},
        {"new event", [&] { ASSERT_TRUE(RegEvent(DdsEvent(second), second)); }},
        {"changed event",
         [&] {
             // Keeps P's key and handle and changes only the data type, so an existing entry is
             // altered and the number of entries stays the same. A check based on the count alone
             // would miss it.
             Entity moved = pub_;
             moved.dataType = "/pkg/Moved";
             ASSERT_TRUE(RegEvent(DdsEvent(moved), moved));
         }},
        {"withdrawn", [&] { ASSERT_TRUE(UnregEvent(DdsEvent(second), second)); }},
        {"last subscriber withdrawn",
         [&] {
             // Compares with the count just before, so the step does not depend on how many
             // entries the earlier ones left.
             const std::size_t entries = events.SizeForTest();
             ASSERT_TRUE(UnregEvent(DdsEvent(lonely), lonely));
             ASSERT_EQ(events.SizeForTest(), entries - 1U) << "the entry is gone";
         }},
        {"publisher gone",
         [&] {
             Clients({"h-sub", "h-q"});
         }},
        {"subscriber gone", [&] { Clients({"h-q"}); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.first);
        // Only makes the change. For the two client steps no entry is touched until the first
        // query below looks at liveness.
        change.second();
        logs_->Clear();
        // The first answer is written, the second kept, the third given from memory.
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            std::vector<std::string> types;
            const std::vector<std::uint8_t> encoded = events.EncodeEventInfo("ALL", types);
            const std::vector<std::string> encodedLines = TakeLines();
            const std::vector<EventInfoWithPubSub> copied = events.QueryEventInfoCallback("ALL");
            EXPECT_EQ(encoded, tix::common::ShmSerialize(copied));
            const std::vector<std::string> copiedLines = TakeLines();
            // After "publisher gone", for instance, the first encoding query logs that P went
            // offline, and the copying query that follows finds it already marked. From the second
            // round on nothing changes any more, so the lines have to be equal.
            if (i > 0) {
                // The first query's checks may have changed entries (and said so).
                EXPECT_EQ(encodedLines, copiedLines);
            }
            const std::vector<std::string> wantTypes = DistinctTypes(copied);
            EXPECT_EQ(types, wantTypes);
            // A change discards the kept answer, and so the first query after it leaves none. The
            // second query stores one and the third finds it, which gives false, true, true in
            // each step. In "none" the first is false because nothing has been asked yet.
            EXPECT_EQ(events.KeepsAllAnswerForTest(), i > 0);
            // Guards the test itself: a step that left the answer unchanged would prove nothing
            // about staleness. "none" is exempt, as there is no earlier answer to compare with.
            if (i == 0 && change.first != "none") {
                EXPECT_NE(encoded, before) << "the change does not show in the answer";
            }
            // After the third round this holds the final answer of the step, which the first
            // answer of the next step has to differ from.
            before = encoded;
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace wardend
}  // namespace tix
