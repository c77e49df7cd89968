/*
 * Checks how TixCommon selects event, method, field and service records and turns events into
 * printable TixEventInfo records. The records are built by hand with the fixture helpers, so the
 * results depend only on their fields and, for the host checks, on the name of this machine.
 * Separate tests cover the query filter by uuid, address and domain, the choice by role and
 * communicable type, and the fill from the DDS and SOME/IP sides, where an event with both gives
 * two records. MixedList and ForEachRoleAndKind run one varied list through nine filters, to
 * compare reading a list with taking it apart and whole records with names alone.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "ara/vandu/common/log/logging.h"
#include "records_fixture.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

using namespace fixture;
using tix::CommonFilter;
using tix::TixCommon;
using tix::tixevent::EventFilter;
using tix::tixevent::TixEventInfo;
namespace lg = ara::vandu::common::log;

namespace {

// The struct starts zeroed, so a failed uname gives an empty name instead of stray bytes.
std::string HostName() {
    struct utsname u {};
    uname(&u);
    return u.nodename;
}

// The arguments are uuid, address and domain. Empty texts and domain 1000 switch their checks off:
// the DDS event below, in domain 5, passes with 1000 and fails with 6.
const CommonFilter kAny("", "", 1000);

}  // namespace

TEST(QueryFilter, ChecksPerRecordKind) {
    auto dds = DdsEvent("P", true, {});
    dds.uuid = "42";
    auto someip = SomeipEvent("P", true, {});
    someip.eventRegisterInfo.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo.networkIP = "10.0.0.9";

    auto method = Method("S", true, {});
    auto& ms = method.methodRegisterInfo.driverMethodInfo[w::DriverType::SOMEIP].someipMethodInfo;
    ms.networkIP = "10.0.0.1";
    method.methodRegisterInfo.driverMethodInfo[w::DriverType::DDS].ddsMethodInfo.networkIP = "10.0.0.2";

    w::ServiceInfoWithPubSub service;
    service.serviceRegisterInfo.networkIP = "10.0.0.1";
    service.serviceRegisterInfo.domainId = 6;
    service.uuid = "1";

    w::MethodInfoWithPubSub bare;
    bare.uuid = "7";

    struct Row {
        const char* what;
        bool got;
        bool want;
    };
    // The checks run while the table is being built; the loop below only compares, and the text
    // names the row that went wrong.
    const std::vector<Row> rows = {
        {"empty filter passes a DDS event", TixCommon::CheckDDSEventFilter(dds, kAny), true},
        {"uuid equal", TixCommon::CheckDDSEventFilter(dds, CommonFilter("42", "", 1000)), true},
        {"uuid differs", TixCommon::CheckDDSEventFilter(dds, CommonFilter("43", "", 1000)), false},
        {"DDS domain differs", TixCommon::CheckDDSEventFilter(dds, CommonFilter("", "", 6)), false},
        {"DDS address equal", TixCommon::CheckDDSEventFilter(dds, CommonFilter("", "10.0.0.1", 5)), true},
        {"SOME/IP ignores the domain", TixCommon::CheckSOMEIPEventFilter(someip, CommonFilter("", "", 6)),
         true},
        {"SOME/IP address differs",
         TixCommon::CheckSOMEIPEventFilter(someip, CommonFilter("", "10.0.0.1", 1000)), false},
        {"method must match on both bindings",
         TixCommon::CheckMethodEntity(method, CommonFilter("", "10.0.0.1", 1000)), false},
        {"method DDS domain", TixCommon::CheckMethodEntity(method, CommonFilter("", "", 6)), false},
        {"method without bindings passes after its uuid",
         TixCommon::CheckMethodEntity(bare, CommonFilter("7", "10.9.9.9", 3)), true},
        {"service ignores the uuid", TixCommon::CheckServiceEntity(service, CommonFilter("999", "", 1000)),
         true},
        {"service domain differs", TixCommon::CheckServiceEntity(service, CommonFilter("", "", 5)), false},
        {"service address", TixCommon::CheckServiceEntity(service, CommonFilter("", "10.0.0.2", 1000)),
         false},
        {"field address",
         TixCommon::CheckFieldEntity(Field("F", true, {}), CommonFilter("", "10.0.0.2", 1000)), false},
        {"field domain", TixCommon::CheckFieldEntity(Field("F", true, {}), CommonFilter("", "10.0.0.1", 5)),
         true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.got, r.want) << r.what;
    }
}

TEST(FilterEventInfo, ShortNameFilterAndOfflinePublishers) {
    Dds inst;
    inst.instanceShortName = "inst";
    Dds six;
    six.domainId = 6;
    auto kept = DdsEvent("P", true, {}, inst);
    auto otherShort = DdsEvent("P", true, {});
    auto offlineNoSubs = DdsEvent("Q", false, {}, inst);
    auto offlineWithSub = DdsEvent("Q", false, {"s"}, inst);
    auto neither = Event("P", true, {});
    std::vector<w::EventInfoWithPubSub> list = {kept, otherShort, offlineNoSubs, offlineWithSub, neither};
    // The list is filtered in place. The second entry goes for its short name, the third because
    // it is offline without subscribers, and the last because it has no binding to take a short
    // name from. An offline publisher stays as long as someone subscribes, but its name "Q" is not
    // in the resulting text.
    TixCommon::FilterEventInfo("inst", list, kAny);
    EXPECT_EQ(Shape(list), (std::vector<std::string>{"|P+:", "|-:s,"}));

    // A domain filter never drops a SOME/IP-only event; a DDS event of another domain goes.
    std::vector<w::EventInfoWithPubSub> mixed = {SomeipEvent("P", true, {}), DdsEvent("P", true, {}, six)};
    // The empty short name lets both events through that check, so only the domain decides: the
    // DDS event is in 6 and the filter asks for 5.
    TixCommon::FilterEventInfo("", mixed, CommonFilter("", "", 5));
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].eventRegisterInfo.driverEventInfo.count(w::DriverType::SOMEIP), 1u);
}

TEST(EventList, RolesAndBindingsGivePrintableRecords) {
    Dds defaultService;
    defaultService.serviceId = 0xE002;
    auto both = DdsEvent("P", true, {"s"});
    WithSomeip(both, Someip{});
    const std::vector<w::EventInfoWithPubSub> list = {
        DdsEvent("", false, {"s"}, defaultService),  // no publisher on the default service: not listed
        DdsEvent("P", true, {}, defaultService),     // listed
        DdsEvent("", false, {"s"}),                  // subscriber-only of another service: listed
        DdsEvent("Q", false, {}),                    // offline publisher: not listed
        both,                                        // two records, DDS first
    };
    std::vector<TixEventInfo> out;
    TixCommon::GetListResultByPublisher(list, out);
    // One record each from the second and third entries and two from the last. The first record
    // having publisher "P" shows that the entry without a publisher was skipped.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].publisher, "P");
    EXPECT_EQ(out[2].networkBinding, "DDS");
    EXPECT_EQ(out[3].networkBinding, "SOME/IP");
    EXPECT_EQ(out[3].topicName, "topic") << "the SOME/IP fill keeps what the DDS fill set";

    out.clear();
    TixCommon::GetListResultBySubscriber(list, out);
    EXPECT_EQ(out.size(), 4u);
    out.clear();
    TixCommon::GetListResultByAll(list, out);
    // By role ALL the first entry counts as well, so the sum is 1 + 1 + 1 + 2.
    EXPECT_EQ(out.size(), 5u) << "the offline publisher without subscribers is dropped";

    // Communicable type 0 passes the list whole with one line.
    tix::TixLog::InitLog();
    auto cap = lg::LogManager::GetInstance().Capture();
    std::vector<w::EventInfoWithPubSub> all;
    TixCommon::GetListResultByCommunicatableType(list, EventFilter::CommunicableType::UNDEFINED, all);
    EXPECT_EQ(all.size(), list.size());
    // Compares the full set of captured lines, so any additional line would fail as well.
    EXPECT_EQ(cap->Texts(), std::vector<std::string>{"[TixCommon][UNDEFINED]"});
    lg::LogManager::GetInstance().SetSink(nullptr);

    auto filter = std::make_shared<EventFilter>();
    // The value lies outside the named roles; the count of 5 is the one that GetListResultByAll
    // gave above.
    filter->type = static_cast<EventFilter::Type>(7);  // acts as ALL
    out.clear();
    TixCommon::GetListResultWithFilter(filter, list, out);
    EXPECT_EQ(out.size(), 5u);
}

// Every member of two printable records, as one text.
std::string Printed(const TixEventInfo& i) {
    // The bars keep neighbouring members apart, so "ab" next to "c" differs from "a" next to "bc",
    // and a mismatch can be read in the test output. A member added to TixEventInfo has to be
    // added here too, or the comparisons below will not notice it.
    std::string text = i.publisher + "|" + i.eventName + "|" + i.instanceShortName + "|" + i.instanceId +
                       "|" + i.uuid + "|" + i.networkBinding + "|" + i.ip + "|" + i.domainId + "|" +
                       i.transportPlugin + "|" + i.resource.pubResource + "|" + i.resource.subResource + "|" +
                       i.topicName + "|" + std::to_string(i.serviceId) + "|" + i.udpMulticast + "|" +
                       (i.isFSHMMulticast ? "1" : "0") + "|" + i.fshmMulticast + "|";
    for (const auto& s : i.subscribers) {
        text += s + ",";
    }
    text += "|";
    for (const auto& m : i.discoveryMulticast) {
        text += m + ",";
    }
    text += "|";
    for (const auto& a : i.attributes) {
        text += a.first + "=" + a.second + ",";
    }
    return text;
}

// Long enough that the usual string implementations keep it on the heap. The pointer comparison
// further down needs that, because a short text kept inside the string object changes its address
// when moved.
const std::string kLongTopic = "/a/topic/name/longer/than/a/short/string";

// Records of every role and binding, a bracketed name, offline publishers and
// entries nobody uses: the list the role listings are tried on.
std::vector<w::EventInfoWithPubSub> MixedList() {
    Dds d;
    d.topic = kLongTopic;
    d.instanceShortName = "inst";
    // With UDP among the transports, and both an online publisher and subscribers, this event
    // stays in the listing for each role and kind tried below.
    d.transports = {w::TransportQos::UDP, w::TransportQos::SHM};
    auto dds = DdsEvent("P", true, {"s1", "s2"}, d);
    auto& side = dds.eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    // The members get recognisable values rather than defaults, so one that is lost or mixed up
    // when a list is taken apart changes the printed text.
    side.iamResource = "grant-of-the-dds-side-long-enough";
    side.ddsAttributes["k"] = "v";
    side.discoveryMulticast = {"239.0.0.1"};
    side.udpMulticastAddr = "239.0.0.2";
    dds.uuid = "11";
    auto someip = SomeipEvent("Q", true, {"s3"}, Someip{2, 3, "10.0.0.2", "255.0.0.0", 9, "sinst"});
    someip.eventRegisterInfo.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo.serverIamResource = "srv";
    auto both = DdsEvent("R", true, {"s4"});
    WithSomeip(both, Someip{});
    auto bracketed = DdsEvent("P", true, {}, d);
    // Printed names put the instance in brackets, as in "ev[inst]", so a short name with brackets
    // of its own is the case where the two could be confused.
    bracketed.eventRegisterInfo.shortName = "ev[odd]";
    Dds defaultService;
    defaultService.serviceId = 0xE002;
    // The DDS event has to stay first: the test that takes the list apart notes the topic address
    // of entry 0 and looks for it in the first printable record.
    return {
        dds,
        someip,
        both,
        bracketed,
        DdsEvent("Off", false, {"s5"}),               // offline publisher with a subscriber
        DdsEvent("Off", false, {}),                   // offline publisher alone
        DdsEvent("", false, {"s6"}, defaultService),  // subscriber-only on the default service
        SomeipEvent("", false, {}),                   // nobody
    };
}

// check(filter, list, what) on the mixed list for a filter of each role and
// communicable type, named by what.
template <typename Check>
void ForEachRoleAndKind(Check check) {
    const std::vector<w::EventInfoWithPubSub> list = MixedList();
    tix::TixLog::InitLog();
    using Role = EventFilter::Type;
    using Kind = EventFilter::CommunicableType;
    // Three roles by three kinds make nine calls, all on the same unchanged list.
    for (const Role role : {Role::PUBLISHER, Role::SUBSCRIBER, Role::ALL}) {
        for (const Kind kind : {Kind::UNDEFINED, Kind::NETWORK, Kind::ALL}) {
            // A new filter for each call, so a check may alter it, as the names-only test does,
            // without touching the next pair.
            auto filter = std::make_shared<EventFilter>();
            filter->type = role;
            filter->communicableType = kind;
            // An ASSERT in the check leaves only that one call, so the remaining pairs are still
            // tried. The text passed along gives role and kind as two numbers with a slash
            // between.
            check(filter, list,
                  std::to_string(static_cast<int>(role)) + "/" + std::to_string(static_cast<int>(kind)));
        }
    }
}

// A list that is taken apart gives the printable records that reading it
// gives, for every role and communicable type, and its texts move into them.
TEST(EventList, TakenListGivesTheRecordsOfTheReadOne) {
    ForEachRoleAndKind([](const std::shared_ptr<EventFilter>& filter,
                          const std::vector<w::EventInfoWithPubSub>& list, const std::string& what) {
        std::vector<TixEventInfo> read;
        TixCommon::GetListResultWithFilter(filter, list, read);
        // The list is shared by all pairs and must stay whole, so a copy is given away.
        auto taken = list;
        // The address is noted before the move, since the list must not be read afterwards.
        // Finding the same address in the record shows that the text itself moved and was not
        // copied.
        const char* topicText =
            taken[0].eventRegisterInfo.driverEventInfo.at(w::DriverType::DDS).ddsEventInfo.topicName.data();
        std::vector<TixEventInfo> out;
        TixCommon::GetListResultWithFilter(filter, std::move(taken), out);
        // Must stop here on a difference, because the loop uses the same index for both lists.
        ASSERT_EQ(out.size(), read.size()) << what;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(Printed(out[i]), Printed(read[i])) << what << " record " << i;
        }
        ASSERT_FALSE(out.empty()) << what;
        EXPECT_EQ(out[0].topicName, kLongTopic) << what;
        EXPECT_EQ(out[0].topicName.data(), topicText) << what << ": the text was copied";
    });
}

// A filter that asks for names only gives, read or taken apart, the records of
// the whole fill with their names alone: the same count, order and names.
TEST(EventList, NamesOnlyGiveTheNamesOfTheWholeRecords) {
    ForEachRoleAndKind([](const std::shared_ptr<EventFilter>& filter,
                          const std::vector<w::EventInfoWithPubSub>& list, const std::string& what) {
        std::vector<TixEventInfo> whole;
        // This has to run before namesOnly is set, because all three calls share one filter
        // object.
        TixCommon::GetListResultWithFilter(filter, list, whole);
        filter->namesOnly = true;
        std::vector<TixEventInfo> read;
        TixCommon::GetListResultWithFilter(filter, list, read);
        std::vector<TixEventInfo> taken;
        // The temporary copy lets the call take the list apart, while the call above has to leave
        // its list as it is.
        TixCommon::GetListResultWithFilter(filter, std::vector<w::EventInfoWithPubSub>(list), taken);
        ASSERT_FALSE(whole.empty()) << what;
        ASSERT_EQ(read.size(), whole.size()) << what;
        ASSERT_EQ(taken.size(), whole.size()) << what;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            // Only the two names are filled in and the rest stays at its default, so equal texts
            // also show that a names-only record has nothing else set.
            TixEventInfo named;
            named.eventName = whole[i].eventName;
            named.instanceShortName = whole[i].instanceShortName;
            EXPECT_EQ(Printed(read[i]), Printed(named)) << what << " record " << i;
            EXPECT_EQ(Printed(taken[i]), Printed(named)) << what << " record " << i;
        }
    });
}

TEST(HostChecks, HostPartAndCommunicability) {
    const std::string host = HostName();
    struct Row {
        std::string app;
        bool same;
    };
    // Only a name followed by this host in one pair of brackets matches. A second pair inside, a
    // closing bracket without an opening one, or no bracket at all gives false, and so does a text
    // of 5001 characters.
    const std::vector<Row> rows = {{"cam[" + host + "]", true},
                                   {"cam[x[" + host + "]]", false},
                                   {"cam", false},
                                   {"", false},
                                   {"cam]", false},
                                   {std::string(5001, 'a'), false}};
    for (const auto& r : rows) {
        EXPECT_EQ(TixCommon::IsTheSameField(r.app), r.same) << r.app.substr(0, 40);
    }
    const std::string local = TixCommon::GetHostDomainInfo();
    EXPECT_EQ(local, "RUD");
    const std::string other = "QOR";
    // ICC needs both conditions: the application is on this host and the domain name differs from
    // the local one. The next two lines break one condition each.
    EXPECT_TRUE(TixCommon::IsIccAvailable("cam[" + host + "]", other));
    EXPECT_FALSE(TixCommon::IsIccAvailable("cam[" + host + "]", local));
    EXPECT_FALSE(TixCommon::IsIccAvailable("cam[elsewhere]", other));

    Dds shm;
    shm.transports = {w::TransportQos::SHM};
    auto e = DdsEvent("P", true, {}, shm);
    e.eventRegisterInfo.appName = "cam[" + host + "]";
    e.eventRegisterInfo.domainName = local;
    // Local needs this host and the same domain name. Shared memory alone does not make an event
    // reachable by network.
    EXPECT_TRUE(TixCommon::FiltByLocal(e));
    EXPECT_FALSE(TixCommon::FiltByNetwork(e));
    // Only the domain name changes, so the different answer from FiltByLocal comes from that
    // alone.
    e.eventRegisterInfo.domainName = other;
    EXPECT_FALSE(TixCommon::FiltByLocal(e)) << "another platform edition is not local";
    EXPECT_FALSE(TixCommon::FiltByCross(e)) << "no ICC transport";
    Dds icc;
    icc.transports = {w::TransportQos::ICC};
    auto c = DdsEvent("P", true, {}, icc);
    c.eventRegisterInfo.appName = "cam[" + host + "]";
    c.eventRegisterInfo.domainName = other;
    // The host and domain name are the same as in the case just refused; the ICC transport is what
    // makes it pass.
    EXPECT_TRUE(TixCommon::FiltByCross(c));
    EXPECT_TRUE(TixCommon::FiltByAll(c));
    // A SOME/IP event counts as reachable by network without a host or domain name being set here.
    EXPECT_TRUE(TixCommon::FiltByNetwork(SomeipEvent("P", true, {})));
}

TEST(PrintableRecord, FillsFromEachBinding) {
    Dds d;
    d.instanceShortName = "inst";
    // The last value is not a named transport and shows up as UNKNOWN in the joined text instead
    // of being left out.
    d.transports = {w::TransportQos::UDP, w::TransportQos::DSHM_MBUF, w::TransportQos::PCIE,
                    static_cast<w::TransportQos>(9)};
    auto r = DdsEvent("P", false, {"s"}, d);
    r.eventRegisterInfo.shortName = "ev";
    auto& dds = r.eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    dds.iamResource = "grant";
    dds.serviceGrant = "svc";
    dds.ddsAttributes["k"] = "v";
    TixEventInfo info;
    TixCommon::SetDDSEventInfo(r, info);
    EXPECT_EQ(info.eventName, "ev");
    EXPECT_EQ(info.instanceShortName, "inst");
    EXPECT_EQ(info.GetEventName(), "ev[inst]");
    EXPECT_EQ(info.publisher, "") << "offline publisher is not shown";
    EXPECT_EQ(info.subscribers, std::vector<std::string>{"s"});
    EXPECT_EQ(info.transportPlugin, "UDP/DSHM(MBUF)/PCIE/UNKNOWN");
    // The DDS side has one resource, which is shown for both publisher and subscriber; the
    // separate serviceGrant text appears in neither.
    EXPECT_EQ(info.resource.pubResource, "grant");
    EXPECT_EQ(info.resource.subResource, "grant");
    EXPECT_EQ(info.attributes.at("k"), "v");
    EXPECT_EQ(info.domainId, "5");

    auto s = SomeipEvent("P", true, {});
    auto& so = s.eventRegisterInfo.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo;
    so.iamResource = "client";
    so.serverIamResource = "server";
    // A reliable SOME/IP event is shown with TCP as its transport.
    so.isReliable = true;
    TixEventInfo si;
    TixCommon::SetSOMEIPEventInfo(s, si);
    // Without an instance short name the printable name has no brackets.
    EXPECT_EQ(si.GetEventName(), "ev");
    EXPECT_EQ(si.publisher, "P");
    // SOME/IP keeps two resources: the server one goes to the publisher and the other to the
    // subscriber.
    EXPECT_EQ(si.resource.pubResource, "server");
    EXPECT_EQ(si.resource.subResource, "client");
    EXPECT_EQ(si.transportPlugin, "TCP");
    EXPECT_TRUE(TixCommon::GetDDSAttributeList(s).empty());

    std::vector<TixEventInfo> out;
    std::vector<w::EventInfoWithPubSub> list = {r, s};
    // The name asked for is split at its bracket, and its "x" replaces the "inst" that the DDS
    // record has itself.
    TixCommon::GetResultEventInfo(list, "ev[x]", out);
    // One record per event, in list order, so the first is the DDS one with its address and domain
    // 5.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].instanceShortName, "x");
    EXPECT_EQ(out[0].ip, "10.0.0.1");
    EXPECT_EQ(out[0].domainId, "5");
}
