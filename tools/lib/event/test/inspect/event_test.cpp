// Event list, info, show and export against two scripted daemons.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/text.h"
#include "tix/tools/event/tix_event.h"
#include "two_daemons.h"

using tix::CommonFilter;
using tix::test::Keys;
using tix::test::Node;
using tix::test::ScriptedDaemon;
using tix::tixevent::EventFilter;
using tix::tixevent::TixEvent;
using tix::tixevent::TixEventInfo;
namespace w = tix::wardend;
namespace lg = ara::vandu::common::log;

using tix::testsupport::Slurp;

namespace {

// Builds a record with one DDS binding. Service id, instance id and address are fixed, so two
// records built here differ just in what the arguments set, and tests patch an id where they need
// distinct events. The topic is derived from the name: "/e" gives "/e_topic".
w::EventInfoWithPubSub DdsEvent(const std::string& name, const std::string& shortName, const std::string& pub,
                                std::vector<std::string> subs, std::uint16_t domain = 5) {
    w::EventInfoWithPubSub r;
    auto& reg = r.eventRegisterInfo;
    reg.shortName = name;
    reg.eventType = name;
    reg.dataType = "/t/Tick";
    auto& d = reg.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = 1;
    d.instanceId = 1;
    d.topicName = name + "_topic";
    d.networkIP = "10.0.0.1";
    d.subnetMask = "255.255.255.0";
    d.domainId = domain;
    d.instanceShortName = shortName;
    // The order shows in the output: these two print as "UDP/DSHM(MBUF)". The second one also
    // makes the exported isMbuf true.
    d.transportQos = {w::TransportQos::UDP, w::TransportQos::DSHM_MBUF};
    d.iamResource = "ev_res";
    r.pub = pub;
    // An empty publisher name means offline here, so subscriber-only records need no further
    // argument.
    r.isPubOnline = !pub.empty();
    r.subs = std::move(subs);
    r.uuid = "11";
    return r;
}

// Unlike DdsEvent, this marks the publisher online whatever the name. The export test passes an
// empty name and expects an empty publish object all the same.
w::EventInfoWithPubSub SomeipEvent(const std::string& name, const std::string& pub) {
    w::EventInfoWithPubSub r;
    auto& reg = r.eventRegisterInfo;
    reg.shortName = name;
    reg.eventType = name;
    auto& s = reg.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo;
    s.serviceId = 2;
    s.instanceId = 3;
    s.eventId = 0x8004;
    s.networkIP = "10.0.0.2";
    s.subnetMask = "255.255.0.0";
    // The export test finds this value as the resource of the "subscribe" object.
    s.iamResource = "sub_res";
    s.serverIamResource = "pub_res";
    r.pub = pub;
    r.isPubOnline = true;
    r.uuid = "12";
    return r;
}

class EventBackend : public tix::test::TwoDaemons {
  protected:
    void SetUp() override {
        TwoDaemons::SetUp();
        // The base set-up has to come first, since it prepares the daemons. A fatal failure here
        // makes gtest skip the test body, so no test runs on an object that failed to initialise.
        ASSERT_EQ(event_.Init(), 0);
    }
    TixEvent event_;
};

// The show test expects the kind in lower case: "STRUCTURE" here comes out as "structure".
const char* kTick = R"({"ShortName":"/t/Tick","Type":"STRUCTURE","Subelements":[]})";
const char* kOther = R"({"ShortName":"/t/Other","Type":"VALUE","Primitive":"uint8_t"})";

}  // namespace

TEST_F(EventBackend, InfoMergesSubscribersOfBothDaemons) {
    // The fixture has already initialised the object. A second Init is refused with -1 but leaves
    // it usable, as the queries below show.
    EXPECT_EQ(event_.Init(), -1);
    // The bare name "/e" has to select just the first record; the second has instance short name x
    // and is addressed as "/e[x]".
    one_->events = {DdsEvent("/e", "", "pubapp", {"s1"}), DdsEvent("/e", "x", "pubapp", {})};
    one_->events[1].eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo.instanceId = 2;
    // Daemon 2 knows a subscriber of /e and reports it through the sub-node query.
    two_->subNode = [](const w::QuerySubEventInfoIndex& index) {
        auto r = DdsEvent("/e", "", "", {"s2"});
        r.uuid = "11";
        // For another topic the answer is an empty record, so s2 can reach the result just through
        // a query that carries the topic name of the record found on daemon 1.
        return index.eventTopicName == "/e_topic" ? r : w::EventInfoWithPubSub{};
    };
    TixEventInfo out;
    ASSERT_EQ(event_.Query("/e", out, nullptr), 0);
    EXPECT_EQ(out.GetEventName(), "/e");
    EXPECT_EQ(out.publisher, "pubapp");
    // The order counts: s1 comes from the event record of daemon 1, s2 is added after it from the
    // sub-node answer of daemon 2.
    EXPECT_EQ(out.subscribers, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(out.domainId, "5");
    EXPECT_EQ(out.transportPlugin, "UDP/DSHM(MBUF)");
    ASSERT_FALSE(two_->subQueries.empty());
    const auto& index = two_->subQueries.back();
    // DdsEvent sets no event id, so this value is filled in while the index is built.
    EXPECT_EQ(index.eventId, 0x8001);
    EXPECT_EQ(index.networkSegment, "10.0.0.0");
    EXPECT_EQ(index.domainId, 5);
    EXPECT_EQ(index.eventType, "/e");

    // Both spellings are accepted as a name, in the single and in the list form, and succeed
    // without giving any event.
    for (const char* all : {"ALL", "all"}) {
        TixEventInfo none;
        std::vector<TixEventInfo> list;
        EXPECT_EQ(event_.Query(all, none, nullptr), 0);
        EXPECT_EQ(event_.Query(all, list, nullptr), 0);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(none.eventName, "");
    }
    // Two records of the bare name before the sub-node query: out untouched.
    one_->events.push_back(DdsEvent("/e", "", "other", {}));
    // Another service id makes this a different event under the same bare name, so "/e" is
    // ambiguous. The query still returns 0, which means a caller can't tell this case from the
    // return code.
    one_->events.back().eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo.serviceId = 9;
    TixEventInfo untouched;
    untouched.publisher = "keep";
    EXPECT_EQ(event_.Query("/e", untouched, nullptr), 0);
    EXPECT_EQ(untouched.publisher, "keep");
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn,
                               "Unknown event or mergerd size incorrect before get sub node info."));
    // Takes the ambiguity away again; the later query for "/e" needs a single match.
    one_->events.pop_back();
    // Filters: domain 1000 passes, 6 drops, the address is compared as text.
    const struct {
        CommonFilter filter;
        std::size_t found;
    } cases[] = {{CommonFilter("", "", 1000), 1U},
                 {CommonFilter("", "", 6), 0U},
                 {CommonFilter("", "10.0.0.01", 1000), 0U},
                 {CommonFilter("11", "10.0.0.1", 5), 1U}};
    for (const auto& c : cases) {
        std::vector<TixEventInfo> list;
        // Query takes ownership of its filter, so each round hands over a copy and keeps the
        // original for the failure message.
        EXPECT_EQ(event_.Query("/e[x]", list, std::make_unique<CommonFilter>(c.filter)), 0);
        EXPECT_EQ(list.size(), c.found) << c.filter.domainId_ << " " << c.filter.networkIP_;
    }
    // A silent daemon: -1 but the other's record.
    two_->SetMode(ScriptedDaemon::Mode::kNever);
    TixEventInfo partial;
    // The steady clock can't jump when the system time is set, so the measured wait is reliable.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event_.Query("/e", partial, nullptr), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("query with a silent daemon took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // One 300 ms wait, not a hang: generous for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(4) * tix::testsupport::DeadlineScale());
    EXPECT_EQ(partial.publisher, "pubapp");
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixEvent::QuerySubNodeInfo()."));
}

// The two list queries are checked side by side because they treat a silent daemon differently.
TEST_F(EventBackend, ListFiltersAndNamespaces) {
    // "/a/bc" begins with the text "/a/b" but lies outside that namespace, so a plain prefix
    // comparison would wrongly list it.
    one_->events = {DdsEvent("/a/b/c", "x", "p", {}), DdsEvent("/a/bc", "", "p", {}), SomeipEvent("/z", "p")};
    std::vector<TixEventInfo> out;
    EXPECT_EQ(event_.QueryAll(out, nullptr), 0);
    EXPECT_EQ(out.size(), 3U);
    // A role filter and the LOCAL filter exclude each other. Both list calls must reject the pair
    // with -1, each with its own name in the log.
    auto conflict = std::make_shared<EventFilter>();
    conflict->type = EventFilter::Type::SUBSCRIBER;
    conflict->communicableType = EventFilter::CommunicableType::LOCAL;
    // Emptied so that the check after the two rejected calls proves that neither added an event.
    out.clear();
    EXPECT_EQ(event_.QueryAll(out, conflict), -1);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError,
                               "[QueryAll][Filter is conflicting, because -c is specified with -s or -a]"));
    EXPECT_EQ(event_.QueryAllWithNamespace("/a", out, conflict), -1);
    EXPECT_TRUE(cap_->Contains(
        lg::LogLevel::kError,
        "[QueryAllWithNamespace][Filter is conflicting, because -c is specified with -s or -a]"));
    EXPECT_TRUE(out.empty());
    auto five = std::make_shared<EventFilter>();
    five->type = static_cast<EventFilter::Type>(5);
    EXPECT_EQ(event_.QueryAll(out, five), 0) << "an unknown role means all";
    out.clear();
    // A trailing slash makes no difference: both spellings find "/a/b/c[x]" alone.
    for (const std::string ns : {"/a/b", "/a/b/"}) {
        std::vector<TixEventInfo> in;
        EXPECT_EQ(event_.QueryAllWithNamespace(ns, in, nullptr), 0);
        ASSERT_EQ(in.size(), 1U) << ns;
        EXPECT_EQ(in[0].GetEventName(), "/a/b/c[x]");
    }
    two_->SetMode(ScriptedDaemon::Mode::kNever);
    EXPECT_EQ(event_.QueryAll(out, nullptr), -1);
    EXPECT_EQ(out.size(), 3U) << "the other daemon's events";
    std::vector<TixEventInfo> in;
    EXPECT_EQ(event_.QueryAllWithNamespace("/a", in, nullptr), -1);
    // QueryAll above returned -1 together with the events of the answering daemon; the namespace
    // query returns -1 and gives nothing.
    EXPECT_TRUE(in.empty());
}

TEST_F(EventBackend, ShowDecisions) {
    one_->dataTypes = {{"/t/Tick", kTick}};
    // Daemon 1: publisher offline; daemon 2: online. The second decides.
    one_->show = {kOther, "p", "OFF"};
    two_->show = {kTick, "p", "ON"};
    tix::ShowReturnValue out;
    // The instance part is cut off before the daemon is asked: "/e[x]" arrives as type "/e".
    // Address and domain of the filter travel in the query.
    EXPECT_EQ(event_.QueryEventShowInfo("/e[x]", out, std::make_unique<CommonFilter>("9", "1.2.3.4", 7)), 0);
    EXPECT_EQ(out.dataTypeName_, "/t/Tick");
    EXPECT_EQ(out.dataTypeKind_, "structure");
    ASSERT_EQ(one_->showQueries.size(), 1U);
    EXPECT_EQ(one_->showQueries[0].type, "/e");
    EXPECT_EQ(one_->showQueries[0].networkIP, "1.2.3.4");
    EXPECT_EQ(one_->showQueries[0].domainId, 7);
    // Only a publisher-less answer: it decides.
    one_->show = {kOther, "", "OFF"};
    // Daemon 2 now offers neither a type nor a publisher, so the definition from daemon 1 is used
    // although its publisher is empty too.
    two_->show = {"", "", "OFF"};
    tix::ShowReturnValue fallback;
    EXPECT_EQ(event_.QueryEventShowInfo("/e", fallback, nullptr), 0);
    EXPECT_EQ(fallback.dataTypeName_, "/t/Other");
    // Every daemon silent: unchanged and -1.
    one_->SetMode(ScriptedDaemon::Mode::kNever);
    two_->SetMode(ScriptedDaemon::Mode::kNever);
    // Filled beforehand, so that a write on the failure path would show.
    tix::ShowReturnValue none{"keep", "keep"};
    EXPECT_EQ(event_.QueryEventShowInfo("/e", none, nullptr), -1);
    EXPECT_EQ(none.dataTypeName_, "keep");
}

TEST_F(EventBackend, ExportMembers) {
    const tix::testsupport::TempDir tmp("tix-event-export");
    const std::string dir = tmp.Path();
    // "ghost" is in neither node list set below, so it has no node details to export. The second
    // event has no publisher name.
    one_->events = {DdsEvent("/e", "x", "pubapp", {"s1", "ghost"}), SomeipEvent("/sip", "")};
    one_->events[1].subs = {"s1"};
    auto fshm = DdsEvent("/f", "", "", {"s1"});
    auto& d = fshm.eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = 9;
    d.transportQos = {w::TransportQos::SHM, w::TransportQos::FSHM};
    // The two multicast members appear in the exported "dds" object of this event; the first
    // event, without them, has just three keys there.
    d.isFSHMMulticast = true;
    d.fshmMulticastAddr = "fshm://1";
    two_->events = {fshm};
    one_->nodes = {Node("pubapp", "pid", "plabel"), Node("s1", "sid", "slabel")};
    two_->nodes = {Node("s1", "sid", "slabel")};

    ASSERT_EQ(event_.Export("e.json", dir), 0);
    const std::string text = Slurp(dir + "/e.json");
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError()) << text;
    const auto& events = doc["event"];
    ASSERT_EQ(events.Size(), 3U) << text;
    // Events of daemon 1 come first in the array, in their own order, then that of daemon 2; the
    // indexes below rely on it.
    const auto& e = events[0];
    // Vectors compare in order, so this fixes the sequence of the members in the file as well as
    // their presence.
    EXPECT_EQ(Keys(e), (std::vector<std::string>{"name", "serviceId", "instanceId", "networkBinding",
                                                 "isMbuf", "subscribe", "publish", "dds"}));
    EXPECT_STREQ(e["name"].GetString(), "/e");
    EXPECT_TRUE(e["isMbuf"].GetBool());
    EXPECT_EQ(Keys(e["subscribe"]), (std::vector<std::string>{"resource", "nodeInfo"}));
    EXPECT_EQ(e["subscribe"]["nodeInfo"].Size(), 2U) << "s1 known to both daemons";
    EXPECT_EQ(Keys(e["publish"]), (std::vector<std::string>{"node", "identity", "selinuxLabel", "resource"}));
    EXPECT_EQ(Keys(e["dds"]), (std::vector<std::string>{"topicName", "domain", "transportPlugin"}));
    const auto& sip = events[1];
    EXPECT_FALSE(sip.HasMember("dds"));
    EXPECT_FALSE(sip["isMbuf"].GetBool());
    EXPECT_TRUE(sip["publish"].ObjectEmpty()) << "no online publisher";
    EXPECT_STREQ(sip["subscribe"]["resource"].GetString(), "sub_res");
    const auto& f = events[2];
    EXPECT_EQ(Keys(f["dds"]), (std::vector<std::string>{"topicName", "domain", "transportPlugin",
                                                        "isFSHMMulticast", "fshmMulticastAddr"}));

    // The file of the first export is still there, and an existing file gives -4. A directory that
    // doesn't exist gives -10.
    EXPECT_EQ(event_.Export("e.json", dir), -4);
    EXPECT_EQ(event_.Export("e.json", "nothere"), -10);
    // Just this one query of daemon 2 goes unanswered. Export then fails as a whole with -9
    // instead of writing the events of daemon 1 alone.
    two_->SetMode(ScriptedDaemon::Mode::kNever, "QueryEventInfo");
    EXPECT_EQ(event_.Export("g.json", dir), -9);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "Failed to query event info messages from the wardend"));
    // A failed export must leave no file behind.
    EXPECT_NE(access((dir + "/g.json").c_str(), F_OK), 0);
    std::filesystem::remove_all(dir);
}
