// Registrations from application processes and the fourteen tools queries
// against a running wardend; liveness after kill -9; bad reports; snapshots.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "wardend_e2e.h"

using namespace tix::e2e;
using namespace tix::e2e::wardend;

namespace {

w::QueryDataTypeIndex Index(const std::string& type) {
    w::QueryDataTypeIndex index;
    index.type = type;
    index.domainId = 1000;
    return index;
}

w::QuerySubEventInfoIndex SubIndex(w::QuerySubInfoType type, const std::string& eventType = "") {
    w::QuerySubEventInfoIndex index;
    index.serviceId = 1;
    index.instanceId = 2;
    index.networkSegment = "127.0.0.0";
    index.driverType = w::DriverType::DDS;
    index.eventTopicName = "/demo/cam";
    index.eventType = eventType;
    index.queryType = type;
    return index;
}

bool Has(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Tests of the daemon: they skip without a PID namespace of their own.
using WardendQueries = tix::e2e::NeedsOwnPidNamespace;

TEST_F(WardendQueries, RegistrationsAnsweredByEveryQueryAndAKilledPublisherGoesOffline) {
    Daemon daemon({"21"});
    ASSERT_TRUE(daemon.WaitServing()) << daemon.Log();
    auto tools = FindTools("21");
    ASSERT_TRUE(tools);
    // Nothing is cached before an entity query asks for its types.
    EXPECT_TRUE(Get(tools->QueryAllDataType()).dataTypeMap.empty());

    App cam("camapp", daemon.Env());
    App viewer("viewer", daemon.Env());
    ASSERT_TRUE(cam.Ready() && viewer.Ready());
    for (const char* cmd :
         {"node", "event_pub cam /demo/cam /pkg/Point", "method_pub calc /pkg/Req /pkg/Rep 7 Io",
          "field_pub gear /demo/gear /pkg/Gear"}) {
        EXPECT_EQ(cam.Send(cmd), "0") << cmd;
    }
    for (const char* cmd : {"node", "event_sub cam /demo/cam /pkg/Point", "method_sub calc /pkg/Req /pkg/Rep",
                            "field_sub gear /demo/gear /pkg/Gear", "e2e /demo/cam 1"}) {
        EXPECT_EQ(viewer.Send(cmd), "0") << cmd;
    }

    // Events: one entry, its publisher online, the subscriber listed, a uuid
    // of this daemon's instance. A named query loads the type before replying.
    auto events = Get(tools->QueryEventInfo("cam")).eventInfoList;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pub, "camapp");
    EXPECT_TRUE(events[0].isPubOnline);
    EXPECT_EQ(events[0].subs, std::vector<std::string>{"viewer"});
    EXPECT_EQ(events[0].uuid.rfind("21", 0), 0u) << events[0].uuid;
    EXPECT_EQ(events[0].eventRegisterInfo.dataType, "/pkg/Point");
    auto types = Get(tools->QueryAllDataType()).dataTypeMap;
    EXPECT_EQ(types.count("/pkg/Point"), 1u);
    EXPECT_EQ(types.count("/pkg/Coord"), 1u);
    EXPECT_EQ(Get(tools->QueryEventInfo("ALL")).eventInfoList.size(), 1u);
    // The same answer through a tool process of its own.
    ProcessOptions toolRun;
    toolRun.argv = {Bin("wardend_test_tool"), "events", "21"};
    toolRun.env = daemon.Env();
    const RunResult listed = RunProgram(toolRun, 10000);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(
        listed.out.find("cam  type=/pkg/Point  DDS topic /demo/cam  pub=camapp (online)  subs=viewer  uuid=" +
                        events[0].uuid),
        std::string::npos)
        << listed.out;
    EXPECT_TRUE(Get(tools->QueryEventInfo("all")).eventInfoList.empty()) << "only \"ALL\" means every event";

    // Data types: the definition text, the reference list of the closure.
    EXPECT_NE(Get(tools->QueryDataType("/pkg/Point")).dataTypeJson.find("/pkg/Coord"), std::string::npos);
    auto refs = Get(tools->QueryDataTypeRefList()).dataTypeRefList;
    ASSERT_EQ(refs.count("/pkg/Point"), 1u);
    EXPECT_TRUE(Has(refs["/pkg/Point"], "/pkg/Coord"));

    // Event show: the definition, the publisher and its state.
    auto show = Get(tools->QueryEventShow(Index("cam")));
    EXPECT_NE(show.dataTypeJson.find("/pkg/Point"), std::string::npos) << show.dataTypeJson;
    EXPECT_EQ(show.pub, "camapp");
    EXPECT_EQ(show.pubState, "ON");
    auto none = Get(tools->QueryEventShow(Index("nosuch")));
    EXPECT_TRUE(none.dataTypeJson.empty() && none.pub.empty() && none.pubState.empty());

    // Methods: the method type loads its types and its error domain (cached
    // under the decimal id) on the spot. (It comes before any "ALL" query: a
    // background load marks a type loaded shortly before its text is cached.)
    auto mtype = Get(tools->QueryMethodType(Index("calc"))).methodDatatypeInfo;
    EXPECT_TRUE(mtype.isFound);
    ASSERT_EQ(mtype.requestDatatypes.size(), 1u);
    EXPECT_NE(mtype.requestDatatypes[0].find("/pkg/Req"), std::string::npos);
    ASSERT_EQ(mtype.replyDatatypes.size(), 1u);
    EXPECT_NE(mtype.replyDatatypes[0].find("int32"), std::string::npos);
    EXPECT_NE(Get(tools->QueryAllDataType()).dataTypeMap["7"].find("kTimeout"), std::string::npos);
    auto methods = Get(tools->QueryMethodInfo("ALL")).methodInfoList;
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0].pub, "camapp");
    EXPECT_EQ(methods[0].subs, std::vector<std::string>{"viewer"});
    EXPECT_FALSE(Get(tools->QueryMethodType(Index("nosuch"))).methodDatatypeInfo.isFound);

    // Fields: "ALL" answers at once; the type arrives through the pool.
    auto fields = Get(tools->QueryFieldInfo("ALL")).fieldInfoList;
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].pub, "camapp");
    EXPECT_EQ(fields[0].subs, std::vector<std::string>{"viewer"});
    EXPECT_TRUE(
        Eventually([&] { return Get(tools->QueryAllDataType()).dataTypeMap.count("/pkg/Gear") == 1; }, 3000));
    EXPECT_EQ(Get(tools->QueryFieldInfo("gear")).fieldInfoList.size(), 1u);

    // Services: built from the three registries; no type is loaded for them.
    auto services = Get(tools->QueryServiceInfo("ALL")).serviceInfoList;
    ASSERT_FALSE(services.empty());
    for (const auto& s : services) {
        EXPECT_EQ(s.serviceRegisterInfo.serviceName, "/svc/Demo");
    }
    EXPECT_FALSE(Get(tools->QueryServiceInfo("/svc/Demo")).serviceInfoList.empty());
    EXPECT_TRUE(Get(tools->QueryServiceInfo("/svc/None")).serviceInfoList.empty());

    // Nodes: "ALL" lists the live processes; one name gives its details
    // and what it offers and uses.
    auto nodes = Get(tools->QueryNodeInfo("ALL")).nodeInfoList;
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].nodeName, "camapp");
    EXPECT_EQ(nodes[1].nodeName, "viewer");
    EXPECT_EQ(nodes[0].nodeInfoWithAppName.identity, "ident1");
    auto camNode = Get(tools->QueryNodeInfo("camapp")).nodeInfoList;
    ASSERT_EQ(camNode.size(), 1u);
    const w::NodeInfoWithAppName& camInfo = camNode[0].nodeInfoWithAppName;
    EXPECT_EQ(camInfo.pid, cam.Proc().Pid());
    EXPECT_EQ(camInfo.partitionName, "part1");
    EXPECT_EQ(camInfo.selinuxLabel, "label1");
    ASSERT_EQ(camInfo.eventPubInfoList.size(), 1u);
    EXPECT_EQ(camInfo.eventPubInfoList[0].uuid, events[0].uuid);
    EXPECT_EQ(camInfo.methodInfoList.size(), 1u);
    EXPECT_EQ(camInfo.fieldInfoList.size(), 1u);
    auto viewerNode = Get(tools->QueryNodeInfo("viewer")).nodeInfoList;
    ASSERT_EQ(viewerNode.size(), 1u);
    EXPECT_EQ(viewerNode[0].nodeInfoWithAppName.pid, viewer.Proc().Pid());
    EXPECT_EQ(viewerNode[0].nodeInfoWithAppName.eventSubInfoList.size(), 1u);

    // Subscriber view: queryType 1 is the E2E registry, 0 the event registry
    // (which answers only while no publisher is online).
    auto e2e = Get(tools->QuerySubNodeEventInfo(SubIndex(w::QuerySubInfoType::E2E_INFO))).eventInfo;
    ASSERT_EQ(e2e.eventRegisterInfo.driverEventInfo.count(w::DriverType::DDS), 1u);
    EXPECT_EQ(e2e.eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo.e2eConfig.dataIdList,
              std::vector<std::uint32_t>{42});
    EXPECT_TRUE(Get(tools->QuerySubNodeEventInfo(SubIndex(w::QuerySubInfoType::EVENT_INFO, "other")))
                    .eventInfo.pub.empty());

    // kill -9 of the publisher: the runtime reports the client list change and
    // the next queries show the publisher offline.
    cam.Proc().Signal(SIGKILL);
    cam.Proc().Wait(5000);
    EXPECT_TRUE(Eventually(
        [&] {
            auto list = Get(tools->QueryEventInfo("ALL")).eventInfoList;
            return list.size() == 1 && !list[0].isPubOnline;
        },
        5000))
        << daemon.Log();
    EXPECT_EQ(Get(tools->QueryEventShow(Index("cam"))).pubState, "OFF");
    auto methodsAfter = Get(tools->QueryMethodInfo("ALL")).methodInfoList;
    ASSERT_EQ(methodsAfter.size(), 1u);
    EXPECT_FALSE(methodsAfter[0].isPubOnline);
    auto fieldsAfter = Get(tools->QueryFieldInfo("ALL")).fieldInfoList;
    ASSERT_EQ(fieldsAfter.size(), 1u);
    EXPECT_FALSE(fieldsAfter[0].isPubOnline);
    auto sub =
        Get(tools->QuerySubNodeEventInfo(SubIndex(w::QuerySubInfoType::EVENT_INFO, "other"))).eventInfo;
    EXPECT_EQ(sub.subs, std::vector<std::string>{"viewer"});
    EXPECT_TRUE(daemon.Logged("Invalid instanceHandle is erased.[instanceHandle=client-" +
                              std::to_string(cam.Proc().Pid())));

    EXPECT_EQ(daemon.Stop(), 0);
}

TEST_F(WardendQueries, BadReportsAnswerOneAndListenerReportsWriteASnapshot) {
    DaemonOptions options{"22"};
    options.snapshotJson = R"({"threshold":100,"time_delay":true,"path":"@SNAP@"})";
    Daemon daemon(options);
    ASSERT_TRUE(daemon.WaitServing()) << daemon.Log();
    App app("odd", daemon.Env());
    ASSERT_TRUE(app.Ready());

    // Replies and their logs, each report on its own.
    struct Case {
        const char* command;
        const char* reply;
        const char* logged;  // "" for nothing to look for
    };
    const Case cases[] = {
        {"unknown", "1", "Unknown app register info"},
        {"bad_latency", "1", ""},
        {"event_off_sub ghost /demo/ghost", "1", "Wardend unregister event-DDS does not exist"},
        {"e2e /demo/cam 255", "0", ""},  // an unprotected configuration is not kept, still 0
        {"node", "0", "Wardend register node info finished"},
        {"e2e /demo/cam 1", "0", ""},
    };
    // A refused report records no client (the refused ones come first, the
    // E2E and node reports, always 0, record "odd").
    const std::string handle = "instanceHandle=client-" + std::to_string(app.Proc().Pid());
    for (const Case& c : cases) {
        if (std::string(c.command) == "e2e /demo/cam 255") {
            EXPECT_FALSE(daemon.Logged("[appName=odd, " + handle)) << daemon.Log();
        }
        EXPECT_EQ(app.Send(c.command), c.reply) << c.command;
        if (*c.logged != '\0') {
            EXPECT_TRUE(daemon.WaitLog(c.logged)) << c.command;
        }
    }
    EXPECT_TRUE(daemon.Logged("appName is registered.[appName=odd, " + handle)) << daemon.Log();

    auto tools = FindTools("22");
    ASSERT_TRUE(tools);
    auto e2e = Get(tools->QuerySubNodeEventInfo(SubIndex(w::QuerySubInfoType::E2E_INFO))).eventInfo;
    EXPECT_EQ(e2e.eventRegisterInfo.driverEventInfo.count(w::DriverType::DDS), 1u);
    // A node withdrawal takes the application's E2E entries with it.
    EXPECT_EQ(app.Send("node_off"), "0");
    EXPECT_TRUE(Get(tools->QuerySubNodeEventInfo(SubIndex(w::QuerySubInfoType::E2E_INFO)))
                    .eventInfo.eventRegisterInfo.driverEventInfo.empty());

    // A listener report answers 0 at once and records the caller under the
    // empty name; the snapshot is written afterwards on the pool thread, with
    // the guid's line breaks neutralised.
    EXPECT_EQ(app.Send("listener g1\\n#forged"), "0");
    EXPECT_TRUE(daemon.WaitLog("appName is registered.[appName=, " + handle)) << daemon.Log();
    std::string snapshot;
    EXPECT_TRUE(Eventually(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(daemon.SnapshotDir())) {
                if (entry.path().filename().string().rfind("snapshot_", 0) == 0) {
                    snapshot = ReadFile(entry.path().string());
                    return snapshot.find("#guid:") != std::string::npos;
                }
            }
            return false;
        },
        5000))
        << daemon.Log();
    EXPECT_EQ(snapshot.rfind("#WRDNSNAPSHOT V", 0), 0u) << snapshot.substr(0, 80);
    EXPECT_NE(snapshot.find("#guid:g1?#forged_writerPid:"), std::string::npos);
    EXPECT_EQ(snapshot.find("\n#forged"), std::string::npos);
    EXPECT_EQ(daemon.Stop(), 0);
}

// Events whose data type has no .msg file: once looked up, neither "ALL"
// nor a named query looks again until the directory changes; a file
// written then is found.
TEST_F(WardendQueries, AMissingTypeIsLookedUpOnceUntilItsDirectoryChanges) {
    Daemon daemon({"23"});
    ASSERT_TRUE(daemon.WaitServing()) << daemon.Log();
    auto tools = FindTools("23");
    ASSERT_TRUE(tools);
    // Older than the clock's last tick, so that its time shows the next change.
    const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, daemon.MsgDir().c_str(), old, 0), 0);

    App cam("camapp", daemon.Env());
    ASSERT_TRUE(cam.Ready());
    for (const char* cmd : {"node", "event_pub a /demo/a /pkg/Nope", "event_pub b /demo/b /pkg/Nope",
                            "event_pub c /demo/c /pkg/Nope"}) {
        EXPECT_EQ(cam.Send(cmd), "0") << cmd;
    }
    const std::string warn =
        "[EventShowManage][Wardend cannot find msg file in default dir][dataType=/pkg-Nope]";
    const auto count = [&] {
        const std::string log = daemon.Log();
        std::size_t n = 0;
        for (std::size_t at = log.find(warn); at != std::string::npos; at = log.find(warn, at + 1)) {
            ++n;
        }
        return n;
    };
    // A named query loads its type before it answers.
    EXPECT_EQ(Get(tools->QueryEventInfo("a")).eventInfoList.size(), 1u);
    ASSERT_TRUE(Eventually([&] { return count() >= 1; }, 5000)) << daemon.Log();
    EXPECT_EQ(Get(tools->QueryEventInfo("ALL")).eventInfoList.size(), 3u);
    EXPECT_EQ(Get(tools->QueryEventInfo("ALL")).eventInfoList.size(), 3u);
    EXPECT_EQ(Get(tools->QueryEventInfo("b")).eventInfoList.size(), 1u);
    EXPECT_EQ(count(), 1u) << daemon.Log();

    WriteFile(daemon.MsgDir() + "/pkg-Nope.msg",
              R"({"ShortName":"/pkg/Nope","Type":"VALUE","Primitive":"uint8"})");
    EXPECT_EQ(Get(tools->QueryEventInfo("a")).eventInfoList.size(), 1u);
    EXPECT_NE(Get(tools->QueryDataType("/pkg/Nope")).dataTypeJson.find("uint8"), std::string::npos);
}
