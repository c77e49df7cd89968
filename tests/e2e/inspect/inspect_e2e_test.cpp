// The query, inspection and export back-ends against two real wardend
// processes, as on two partitions (each daemon pid 1 of a PID namespace of
// its own, one runtime directory): partition 1 runs the demo application
// (DDS and SOME/IP events, a method, a field), partition 2 a user of those
// entities. This process is the tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "ara/vandu/common/log/logging.h"
#include "partition.h"
#include "process.h"
#include "rapidjson/document.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/event/tix_event.h"
#include "tix/tools/event/tix_event_latency.h"
#include "tix/tools/field/tix_field.h"
#include "tix/tools/inspect/tix_method.h"
#include "tix/tools/inspect/tix_node.h"
#include "tix/tools/inspect/tix_service.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

using namespace tix::e2e;
using tix::CommonFilter;
namespace lg = ara::vandu::common::log;
namespace w = tix::wardend;
using Clock = std::chrono::steady_clock;

namespace {

// TIX_RUNTIME_DIR is Root()/rt for the whole program, from before the runtime's first use.
const bool gEnv = !tix::testsupport::ProgramRuntimeDir("tix-e2e-inspect").Path().empty();

const TempDir& Root() {
    return tix::testsupport::ProgramRuntimeDir("tix-e2e-inspect").Root();
}

// The part in brackets is the instance name, with a leading slash for the method only. Its "_p1"
// matches the suffix passed to both applications when they start.
const std::string kDds = "/demo/dds_event[demo_p1]";
const std::string kSomeip = "/demo/someip_event[demo_p1]";
const std::string kMethod = "/demo/method[/demo_p1]";

// Members come in document order, so comparing this list with an expected one checks the order of
// the keys as well as their presence.
std::vector<std::string> Keys(const rapidjson::Value& object) {
    std::vector<std::string> keys;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        keys.emplace_back(it->name.GetString());
    }
    return keys;
}

// The file parsed; a parse error fails the test.
rapidjson::Document Parse(const std::string& path) {
    // A file that cannot be opened leaves the text empty, which is a parse error too. The
    // expectation does not stop the caller, hence the IsObject assertions before members are read.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(text.str().c_str());
    EXPECT_FALSE(doc.HasParseError()) << path << ": " << text.str();
    return doc;
}

// The result points into the document and is valid only while that document lives; null means no
// element has the name.
const rapidjson::Value* FindByName(const rapidjson::Value& array, const std::string& name) {
    for (const auto& v : array.GetArray()) {
        if (v.HasMember("name") && name == v["name"].GetString()) {
            return &v;
        }
    }
    return nullptr;
}

template <typename F>
long Ms(F&& f) {
    // A steady clock is immune to changes of the system time. The cast drops fractions, so 299.9
    // ms is reported as 299.
    const auto start = Clock::now();
    f();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

// The stages build on each other: both daemons and applications come up, each kind of entity is
// queried while everything answers, the exports are compared with those answers, and last the
// second daemon is stopped to see what remains. Containers filled early, such as events and nodes,
// are used again in the later stages.
TEST(InspectE2E, TwoDaemonsListInfoShowLatencyExportAndAFrozenDaemon) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    // Installed before the first daemon starts, so that a crash during start-up is covered too.
    KillTrackedGroupsOnFault();
    tix::TixLog::InitLog();
    // Collects log messages; the frozen stage looks for its warnings here.
    auto cap = lg::LogManager::GetInstance().Capture();

    // Locals are destroyed in reverse order, so the query objects created further down go before
    // the daemons they talk to, and p2 goes before p1.
    Partition p1(unshare, "1", DEMO_MSG_DIR, Root() / "rt");
    ASSERT_TRUE(p1.WaitLog("Wardend server init finished.")) << p1.Log();
    Partition p2(unshare, "2", DEMO_MSG_DIR, Root() / "rt");
    ASSERT_TRUE(p2.WaitLog("Wardend server init finished.")) << p2.Log();
    // Provider and user report to different daemons, so an answer naming both must have been
    // merged from the two.
    ASSERT_TRUE(p1.StartApp({"tix_demo_app", "--suffix", "_p1"}, "READY")) << p1.AppLog("tix_demo_app");
    ASSERT_TRUE(p2.StartApp({"inspect_user", "--suffix", "_p1"}, "READY")) << p2.AppLog("inspect_user");
    const std::string demo = AppName("tix_demo_app");
    const std::string user = AppName("inspect_user");

    tix::tixevent::TixEvent event;
    ASSERT_EQ(event.Init(), 0);
    // Until both daemons are known to this process, a query could miss one half of the answer.
    ASSERT_TRUE(Eventually(
        [] {
            return tix::tixtools::common::ToolsCommonClientManager::GetInstance()
                       ->GetCurrentProxyList()
                       .size() == 2U;
        },
        10000));

    // --- event info: daemon 1's publisher, daemon 2's subscriber -----------
    tix::tixevent::TixEventInfo info;
    ASSERT_TRUE(Eventually(
        [&] {
            // Reset on each attempt so that nothing from an earlier, partial answer is left to
            // satisfy or spoil the comparison.
            info = {};
            return event.Query(kDds, info, nullptr) == 0 && info.publisher == demo &&
                   info.subscribers == std::vector<std::string>{user};
        },
        10000))
        << "publisher=" << info.publisher << " subscribers=" << info.subscribers.size() << "\n"
        << p2.AppLog("inspect_user");
    EXPECT_EQ(info.GetEventName(), kDds);
    EXPECT_EQ(info.networkBinding, "DDS");
    EXPECT_EQ(info.domainId, "4");
    EXPECT_EQ(info.topicName, "DemoTopic_p1");
    tix::tixevent::TixEventInfo someip;
    // The subscriber may be reported later than the publisher, so success of the query alone is
    // not enough to stop waiting.
    ASSERT_TRUE(Eventually(
        [&] { return event.Query(kSomeip, someip, nullptr) == 0 && !someip.subscribers.empty(); }, 10000));
    EXPECT_EQ(someip.networkBinding, "SOME/IP");
    EXPECT_EQ(someip.publisher, demo);
    // Filters and names: another domain, an address written otherwise, the bare name.
    const struct {
        // The event is on domain 4: a filter of 1000 still finds it, 5 does not, and 4 with the
        // exact address does. "ALL" is no wildcard in this query.
        std::string name;
        CommonFilter filter;
        std::size_t found;
    } filters[] = {
        {kDds, CommonFilter("", "", 1000), 1U},           {kDds, CommonFilter("", "", 5), 0U},
        {kDds, CommonFilter("", "127.0.0.01", 1000), 0U}, {kDds, CommonFilter("", "127.0.0.1", 4), 1U},
        {"/demo/dds_event", CommonFilter(), 0U},          {"ALL", CommonFilter(), 0U}};
    for (const auto& f : filters) {
        std::vector<tix::tixevent::TixEventInfo> list;
        // A query without a match still returns 0, so the size of the list tells the cases apart.
        // Each call gets its own copy of the filter because the pointer passes ownership.
        EXPECT_EQ(event.Query(f.name, list, std::make_unique<CommonFilter>(f.filter)), 0) << f.name;
        EXPECT_EQ(list.size(), f.found)
            << f.name << " domain " << f.filter.domainId_ << " ip " << f.filter.networkIP_;
    }

    // --- event list and namespace ------------------------------------------
    auto all = std::make_shared<tix::tixevent::EventFilter>();
    all->type = tix::tixevent::EventFilter::Type::ALL;
    std::vector<tix::tixevent::TixEventInfo> events;
    ASSERT_EQ(event.QueryAll(events, all), 0);
    std::set<std::string> names;
    for (const auto& e : events) {
        names.insert(e.GetEventName());
    }
    // The set drops repeated names, so this asks only whether each event is present.
    for (const std::string& n : {kDds, kSomeip}) {
        EXPECT_EQ(names.count(n), 1U) << n;
    }
    std::vector<tix::tixevent::TixEventInfo> inDemo;
    ASSERT_EQ(event.QueryAllWithNamespace("/demo", inDemo, all), 0);
    // Equal sizes mean that every listed event lies under /demo.
    EXPECT_EQ(inDemo.size(), events.size());
    std::vector<tix::tixevent::TixEventInfo> none;
    // A mere prefix of the namespace must not match: "/dem" finds nothing although "/demo" does.
    ASSERT_EQ(event.QueryAllWithNamespace("/dem", none, all), 0);
    EXPECT_TRUE(none.empty());

    // --- show: the online publisher's daemon decides; the catalogue follows
    tix::ShowReturnValue show;
    ASSERT_EQ(event.QueryEventShowInfo(kDds, show, nullptr), 0);
    EXPECT_EQ(show.dataTypeName_, "/demo/Tick");
    EXPECT_EQ(show.dataTypeKind_, "structure");
    std::vector<tix::DataTypeReturnValue> rows;
    event.QueryDataTypeInfo("/demo/Tick", rows);
    // The type has two members, and the rows start with "count".
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].name, "count");

    // --- latency ------------------------------------------------------------
    tix::tixevent::TixEventLatency latency;
    ASSERT_EQ(latency.Init(), 0);
    // Enabling comes before the status and result queries, and disabling ends the mode afterwards.
    // For the results only the return code is checked, as the map may hold anything at this point.
    EXPECT_EQ(latency.EnableLatencyMode(kDds, nullptr), 0);
    tix::tixevent::EventLatencyStatus status;
    EXPECT_EQ(latency.QueryLatencyStatus(kDds, status, nullptr), 0);
    EXPECT_EQ(status.pubName_, demo);
    std::map<std::string, w::LatencyResult> results;
    EXPECT_EQ(latency.QueryLatencyResult(kDds, 1, results, nullptr), 0);
    EXPECT_EQ(latency.DisableLatencyMode(kDds, nullptr), 0);
    // The latency call reports an unknown name as -1, whereas the event query above returns 0 with
    // an empty list.
    EXPECT_EQ(latency.EnableLatencyMode("/demo/dds_event", nullptr), -1) << "no record without instance name";

    // --- nodes --------------------------------------------------------------
    tix::tixnode::TixNode node;
    ASSERT_EQ(node.Init(), 0);
    std::vector<tix::tixnode::TixNodeInfo> nodes;
    ASSERT_EQ(node.QueryAll(nodes), 0);
    std::map<std::string, int> nodeCount;
    for (const auto& n : nodes) {
        // A missing node reads as 0 and one reported twice as 2, so the comparison with 1 catches
        // both.
        ++nodeCount[n.GetApplicationName()];
    }
    EXPECT_EQ(nodeCount[demo], 1);
    EXPECT_EQ(nodeCount[user], 1);
    tix::tixnode::TixNodeInfo userNode;
    ASSERT_EQ(node.Query(user, userNode), 0);
    // The name comes from the tix.json that Partition wrote for id "2", which shows that the node
    // was reported through the second daemon.
    EXPECT_EQ(userNode.GetPartitionName(), "part2");
    // The node name lacks the host part that AppName appends in brackets.
    EXPECT_EQ(userNode.GetNodeName(), "/inspect_user");

    // --- methods --------------------------------------------------------------
    tix::tixmethod::TixMethod method;
    ASSERT_EQ(method.Init(), 0);
    tix::tixmethod::TixMethodInfo m;
    // Waits for the client as well, since it is known to the other daemon and may arrive after the
    // server.
    ASSERT_TRUE(
        Eventually([&] { return method.Query(kMethod, m, nullptr) == 0 && !m.clients_.empty(); }, 10000));
    EXPECT_EQ(m.server_, demo);
    EXPECT_EQ(m.clients_, std::vector<std::string>{user});
    EXPECT_EQ(m.networkBinding_, "DDS");
    EXPECT_EQ(m.domainId_, "4");
    // Arguments keep their order and repetitions: the same operand type appears twice before the
    // label.
    EXPECT_EQ(m.requestArgs_, (std::vector<std::string>{"/demo/Operand", "/demo/Operand", "/demo/Label"}));
    std::vector<tix::tixmethod::MethodShowReturnValue> request;
    std::vector<tix::tixmethod::MethodShowReturnValue> reply;
    EXPECT_EQ(method.QueryMethodShowInfo(kMethod, request, reply, nullptr), 0);
    ASSERT_EQ(request.size(), 3U);
    EXPECT_EQ(request[0].dataTypeName_, "/demo/Operand");
    // The type keeps its own name while its kind is the underlying integer type.
    EXPECT_EQ(request[0].dataTypeKind_, "int32_t");
    std::vector<tix::tixmethod::TixMethodInfo> methods;
    EXPECT_EQ(method.QueryAllWithNamespace("/demo", methods), 0);
    EXPECT_EQ(methods.size(), 1U);

    // --- services -------------------------------------------------------------
    tix::tixservice::TixService service;
    ASSERT_EQ(service.Init(), 0);
    std::vector<tix::tixservice::TixServiceInfo> services;
    ASSERT_EQ(service.QueryAll(services), 0);
    EXPECT_FALSE(services.empty());
    // The assertion above matters here, as an empty list would let this loop pass without checking
    // anything.
    for (const auto& s : services) {
        EXPECT_NE(s.GetServiceId(), 0xE002);
        EXPECT_FALSE(s.GetOfferServiceNode().empty());
    }

    // --- fields -----------------------------------------------------------------
    tix::tixfield::TixField field;
    ASSERT_EQ(field.Init(), 0);
    std::vector<tix::tixfield::TixFieldInfo> fields;
    ASSERT_TRUE(Eventually(
        [&] {
            // Cleared before every attempt so that the size describes a single answer and not
            // several added together.
            fields.clear();
            return field.QueryAll(fields) == 0 && fields.size() == 1U && !fields[0].GetClientList().empty();
        },
        10000));
    // Points into fields, so it must not be used once that vector is cleared or refilled.
    const tix::tixfield::TixFieldInfo* f1 = nullptr;
    for (const auto& f : fields) {
        EXPECT_EQ(f.GetFieldType(), "/demo/field");
        EXPECT_EQ(f.GetNetworkBinding(), "SOME/IP");
        if (!f.GetClientList().empty()) {
            f1 = &f;
        }
    }
    ASSERT_NE(f1, nullptr) << "the user's field client is merged into one field";
    // The server is in one partition and the client in the other, yet both must appear in the same
    // entry.
    EXPECT_EQ(f1->GetClientList(), std::vector<std::string>{user});
    EXPECT_TRUE(f1->HasNotify());
    EXPECT_TRUE(f1->HasGetter());
    EXPECT_TRUE(f1->HasSetter());
    tix::tixfield::TixFieldInfo one;
    EXPECT_EQ(field.Query(f1->GetFieldName(), one, nullptr), 0) << f1->GetFieldName();
    // A field query by name refuses "ALL" with 3, unlike the event query, which simply finds
    // nothing.
    EXPECT_EQ(field.Query("ALL", one, nullptr), 3);
    tix::ShowReturnValue fieldShow;
    EXPECT_EQ(field.QueryFieldShowInfo(f1->GetFieldName(), fieldShow, nullptr), 0);
    EXPECT_EQ(fieldShow.dataTypeName_, "/demo/Tick");

    // --- the four exports, parsed back -----------------------------------------
    TempDir out("tix-e2e-inspect-out");
    ASSERT_EQ(event.Export("events.json", out.Path()), 0);
    // The directory m does not exist in the fresh output directory; the export has to create it,
    // as the file is read back from there below.
    ASSERT_EQ(method.Export("methods.json", out.Path() + "/m"), 0);
    ASSERT_EQ(service.Export("services.json", out.Path()), 0);
    ASSERT_EQ(field.Export("fields.json", out.Path()), 0);
    std::map<std::string, std::pair<std::string, std::string>> ids;  // identity and label per node
    for (const auto& n : nodes) {
        // Kept from the node query so that the exports can be held against an independent answer.
        ids[n.GetApplicationName()] = {n.GetIdentity(), n.GetSelinuxLabel()};
    }
    {
        auto doc = Parse(out / "events.json");
        ASSERT_TRUE(doc.IsObject());
        EXPECT_EQ(Keys(doc), std::vector<std::string>{"event"});
        // The export separates what the query joins: the name has no bracketed part here, and the
        // instance has a key of its own.
        const auto* e = FindByName(doc["event"], "/demo/dds_event");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Keys(*e), (std::vector<std::string>{"name", "serviceId", "instanceId", "networkBinding",
                                                      "isMbuf", "subscribe", "publish", "dds"}));
        EXPECT_EQ((*e)["serviceId"].GetUint(), 0x1001U);
        // Both sides are character pointers, so EXPECT_EQ would compare addresses rather than
        // text.
        EXPECT_STREQ((*e)["instanceId"].GetString(), "1");
        EXPECT_FALSE((*e)["isMbuf"].GetBool());
        EXPECT_EQ(Keys((*e)["publish"]),
                  (std::vector<std::string>{"node", "identity", "selinuxLabel", "resource"}));
        // Here demo is a std::string, which makes the comparison one of contents.
        EXPECT_EQ((*e)["publish"]["node"].GetString(), demo);
        EXPECT_EQ((*e)["publish"]["identity"].GetString(), ids[demo].first);
        EXPECT_EQ(Keys((*e)["dds"]), (std::vector<std::string>{"topicName", "domain", "transportPlugin"}));
        EXPECT_EQ((*e)["dds"]["domain"].GetUint(), 4U);
    }
    {
        auto doc = Parse(out / "m/methods.json");
        ASSERT_TRUE(doc.IsObject());
        const auto* mm = FindByName(doc["method"], "/demo/method");
        ASSERT_NE(mm, nullptr);
        EXPECT_EQ(Keys(*mm), (std::vector<std::string>{"name", "resource", "serviceId", "instanceId",
                                                       "networkBinding", "client", "server", "dds"}));
        EXPECT_EQ(Keys((*mm)["dds"]), (std::vector<std::string>{"domainId", "transportPlugin",
                                                                "requestTopicName", "replyTopicName"}));
        EXPECT_EQ((*mm)["server"]["node"].GetString(), demo);
    }
    {
        auto doc = Parse(out / "services.json");
        ASSERT_TRUE(doc.IsObject());
        // Without at least one service the loop below would check nothing.
        ASSERT_GT(doc["service"].Size(), 0U);
        bool sawDds = false;
        bool sawSomeip = false;
        for (const auto& sv : doc["service"].GetArray()) {
            const std::string binding = sv["networkBinding"].GetString();
            // The keys common to both bindings; "dds" is appended last for a DDS service, so a
            // SOME/IP entry carrying it fails the comparison.
            std::vector<std::string> expected{"name",     "serviceId", "instanceId", "networkBinding",
                                              "resource", "offer",     "find"};
            if (binding == "DDS") {
                expected.push_back("dds");
                sawDds = true;
                EXPECT_EQ(Keys(sv["dds"]), (std::vector<std::string>{"domain", "transportPlugin"}));
                EXPECT_EQ(sv["dds"]["domain"].GetUint(), 4U);
            } else {
                sawSomeip = true;
            }
            EXPECT_EQ(Keys(sv), expected) << binding;
            EXPECT_EQ(Keys(sv["offer"]), (std::vector<std::string>{"node", "identity", "selinuxLabel"}));
            EXPECT_EQ(sv["offer"]["node"].GetString(), demo);
            EXPECT_EQ(sv["offer"]["identity"].GetString(), ids[demo].first);
            // A service without a finder passes; where finders are listed, each must be the user
            // application.
            for (const auto& fv : sv["find"].GetArray()) {
                EXPECT_EQ(fv["node"].GetString(), user);
            }
        }
        // Ensures that both branches of the loop were taken.
        EXPECT_TRUE(sawDds);
        EXPECT_TRUE(sawSomeip);
    }
    {
        auto doc = Parse(out / "fields.json");
        ASSERT_TRUE(doc.IsObject());
        ASSERT_EQ(doc["field"].Size(), 1U);
        bool sawClient = false;
        for (const auto& fv : doc["field"].GetArray()) {
            EXPECT_EQ(Keys(fv), (std::vector<std::string>{"name", "serviceId", "instanceId", "networkBinding",
                                                          "client", "server"}));
            EXPECT_EQ(Keys(fv["client"]), (std::vector<std::string>{"notifyResource", "setterResource",
                                                                    "getterResource", "nodeInfo"}));
            // The size is tested before the first element is read, because an empty client list is
            // a valid shape.
            if (fv["client"]["nodeInfo"].Size() == 1U) {
                sawClient = true;
                EXPECT_EQ(fv["client"]["nodeInfo"][0]["node"].GetString(), user);
            }
            EXPECT_EQ(Keys(fv["server"]),
                      (std::vector<std::string>{"network", "notifyResource", "setterResource",
                                                "getterResource", "node", "identity", "selinuxLabel"}));
            EXPECT_EQ(Keys(fv["server"]["network"]), (std::vector<std::string>{"vlan", "ip", "netmask"}));
            EXPECT_EQ(fv["server"]["node"].GetString(), demo);
        }
        EXPECT_TRUE(sawClient);
    }
    // Exporting again to the same names: the files exist.
    EXPECT_EQ(event.Export("events.json", out.Path()), -4);
    // The same refusal has opposite signs: the event export returns -4, the service export 4.
    EXPECT_EQ(service.Export("services.json", out.Path()), 4);

    // --- daemon 2 frozen: partial results, about 300 ms per call -----------
    ASSERT_TRUE(p2.Signal(SIGSTOP));
    // Drops earlier messages, so that a warning found below belongs to this stage.
    cap->Clear();
    long ms = 0;
    // Each call waits its 300 ms for the frozen daemon and gives up; the bound
    // leaves a loaded machine room and still catches a call that hangs on.
    const long giveUpMs = 4000L * tix::testsupport::DeadlineScale();
    // Reads ms by reference, so each measurement must be stored before this is called.
    const auto gaveUp = [&](const char* what) {
        std::printf("%s with a frozen daemon took %ld ms\n", what, ms);
        EXPECT_LT(ms, giveUpMs) << what;
    };
    events.clear();
    // The return code reports the failure, yet the list still receives what daemon 1 answered.
    ms = Ms([&] { EXPECT_EQ(event.QueryAll(events, all), -1); });
    // The lower limit shows that the call really waited for the silent daemon; 290 leaves a little
    // slack below the 300.
    EXPECT_GE(ms, 290);
    gaveUp("event QueryAll");
    const tix::tixevent::TixEventInfo* dds = nullptr;
    for (const auto& e : events) {
        if (e.GetEventName() == kDds) {
            dds = &e;
        }
    }
    ASSERT_NE(dds, nullptr) << "daemon 1's events";
    EXPECT_EQ(dds->publisher, demo);
    // Subscribers in partition 2 are known through its daemon only, so the publisher remains and
    // the list of subscribers is empty.
    EXPECT_TRUE(dds->subscribers.empty()) << "daemon 2's subscriber is not known";
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "Disconnect To Wardend."));

    nodes.clear();
    ms = Ms([&] { EXPECT_EQ(node.QueryAll(nodes), -1); });
    gaveUp("node QueryAll");
    // The user application is missing because it reported to the frozen daemon.
    ASSERT_EQ(nodes.size(), 1U) << "daemon 1's demo application";
    EXPECT_EQ(nodes[0].GetApplicationName(), demo);
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixNode::QueryAll()."));

    methods.clear();
    ms = Ms([&] { EXPECT_EQ(method.QueryAll(methods), -1); });
    gaveUp("method QueryAll");
    ASSERT_EQ(methods.size(), 1U);
    // The method survives with its server's side; its client belonged to partition 2.
    EXPECT_TRUE(methods[0].clients_.empty());

    services.clear();
    ms = Ms([&] { EXPECT_EQ(service.QueryAll(services), -1); });
    gaveUp("service QueryAll");
    // This differs from the other queries: even the services of the daemon that still answers are
    // left out.
    EXPECT_TRUE(services.empty()) << "the service list delivers nothing";

    fields.clear();
    // The field query signals the incomplete answer with 4 instead of -1, but also keeps the
    // partial result.
    ms = Ms([&] { EXPECT_EQ(field.QueryAll(fields), 4); });
    gaveUp("field QueryAll");
    ASSERT_EQ(fields.size(), 1U);
    EXPECT_TRUE(fields[0].GetClientList().empty());

    // Every export refuses and writes nothing.
    EXPECT_EQ(event.Export("e2.json", out.Path()), -9);
    EXPECT_EQ(method.Export("m2.json", out.Path()), -9);
    // As with existing files, the service export uses the positive number where the others are
    // negative.
    EXPECT_EQ(service.Export("s2.json", out.Path()), 9);
    EXPECT_EQ(field.Export("f2.json", out.Path()), -9);
    for (const std::string f : {"e2.json", "m2.json", "s2.json", "f2.json"}) {
        EXPECT_NE(access((out / f).c_str(), F_OK), 0) << f;
        // Neither the requested name nor the same name with ".active" may be left behind by a
        // refused export.
        EXPECT_NE(access((out / (f + ".active")).c_str(), F_OK), 0) << f;
    }
    // If an assertion ends the test before this line, the destructor still gets rid of the daemon,
    // since SIGKILL also works on a stopped process.
    ASSERT_TRUE(p2.Signal(SIGCONT));
    // The log manager is shared by the whole process, so its sink is reset rather than left set
    // after the test.
    lg::LogManager::GetInstance().SetSink(nullptr);
}
