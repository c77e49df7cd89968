// The tools' daemon access against several running daemon processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ara/vandu/common/log/logging.h"
#include "process.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

using namespace tix::e2e;
using tix::CommonFilter;
using tix::TixCommon;
using tix::tixtools::common::ToolsCommonClientManager;
namespace lg = ara::vandu::common::log;
namespace w = tix::wardend;

namespace {

// TIX_RUNTIME_DIR is Dir()/rt for the whole program, from before the runtime's first use.
const TempDir& Dir() {
    return tix::testsupport::ProgramRuntimeDir("tix-e2e-toolscommon").Root();
}

const bool gEnv = !tix::testsupport::ProgramRuntimeDir("tix-e2e-toolscommon").Path().empty();

std::unique_ptr<Process> StartDaemon(const std::string& id, const std::string& role) {
    ProcessOptions o;
    // pub: the publisher of "cam" (10.0.0.0/24, UDP and SHM) and "dual" with both
    // bindings; sub: a subscriber of "cam" on 10.0.1.0/24 over SHM; silent: like
    // sub, but QueryAllDataType is never answered.
    o.argv = {Bin("tix_fake_daemon"),
              "--instance",
              id,
              "--tools",
              "--data-type",
              "Type" + id + R"(={"ShortName":"Type)" + id + R"(","Type":"VALUE","Primitive":"float"})"};
    const std::string cam =
        "name=cam,dds.service=1,dds.instance=1,dds.topic=cam_topic,dds.mask=255.255.255.0,dds.domain=5,"
        "dds.instanceName=inst,uuid=11,";
    if (role == "pub") {
        o.argv.insert(o.argv.end(),
                      {"--event",
                       cam + "app=camapp[node],dds.ip=10.0.0.1,dds.qos=UDP+SHM,pub=camapp[node],pubOnline=1,"
                             "subs=viewer1[node]",
                       "--event",
                       "name=dual,dds.service=2,dds.topic=dual_topic,dds.ip=10.0.0.1,dds.mask=255.255.255.0,"
                       "dds.qos=UDP,someip.service=2,someip.event=9,someip.ip=10.0.0.1,"
                       "someip.mask=255.255.255.0,pub=dualapp[node],pubOnline=1,uuid=12"});
    } else {
        o.argv.insert(o.argv.end(),
                      {"--event", cam + "app=viewer2[node],dds.ip=10.0.1.1,dds.qos=SHM,subs=viewer2[node]"});
    }
    if (role == "silent") {
        o.argv.insert(o.argv.end(), {"--answer", "QueryAllDataType=never"});
    }
    o.env["TIX_RUNTIME_DIR"] = Dir() / "rt";
    auto p = Process::Start(o);
    EXPECT_TRUE(p->WaitForStdout("READY", 5000)) << p->Stderr();
    return p;
}

const CommonFilter kAny("", "", 1000);

// SIGSTOP is delivered asynchronously: wait until the process is stopped.
bool Stopped(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

}  // namespace

TEST(ToolsCommonE2E, QueriesMergeTimeOutAndFollowDaemons) {
    tix::TixLog::InitLog();
    auto cap = lg::LogManager::GetInstance().Capture();
    auto d1 = StartDaemon("1", "pub");
    auto d2 = StartDaemon("2", "sub");

    auto& locator = ToolsCommonClientManager::GetInstance();
    locator->FindWardendService();
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 2; }, 5000));

    // Both daemons' answers become one record: the subscriber on the other
    // segment over SHM joins the publisher offering SHM.
    std::vector<w::EventInfoWithPubSub> out;
    EXPECT_EQ(TixCommon::Query(kAny, "cam[inst]", out), 0);
    EXPECT_TRUE(cap->Contains("Create wardend service proxylist.[instanceList=1&&2]"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pub, "camapp[node]");
    EXPECT_EQ(out[0].subs, (std::vector<std::string>{"viewer1[node]", "viewer2[node]"}));
    EXPECT_TRUE(cap->Contains("[Query index][type=cam, networkIP=, domainId=1000, uuid=]"));
    std::vector<w::EventInfoWithPubSub> none;
    EXPECT_EQ(TixCommon::Query(kAny, "cam", none), 0);
    EXPECT_TRUE(none.empty()) << "only records without an instance short name match a bare name";

    // Every event, every binding: "dual" has both.
    auto filter = std::make_shared<tix::tixevent::EventFilter>();
    filter->type = tix::tixevent::EventFilter::Type::ALL;
    std::vector<tix::tixevent::TixEventInfo> listed;
    EXPECT_EQ(TixCommon::QueryAll(filter, locator->GetCurrentProxyList(), listed), 0);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].GetEventName(), "cam[inst]");
    EXPECT_EQ(listed[1].eventName, "dual");
    EXPECT_EQ(listed[1].networkBinding, "DDS");
    EXPECT_EQ(listed[2].networkBinding, "SOME/IP");

    // A frozen daemon costs one time-out and is named; the other still answers.
    d1->Signal(SIGSTOP);
    ASSERT_TRUE(Eventually([&] { return Stopped(d1->Pid()); }, 5000));
    cap->Clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TixCommon::Query(kAny, "cam[inst]", out), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    std::printf(
        "query with a frozen daemon took %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    // Generous for a loaded machine; a query that hangs on the frozen daemon is caught.
    EXPECT_LT(waited, std::chrono::milliseconds(4000) * tix::testsupport::DeadlineScale());
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn,
                              "Disconnect to Wardend in TixCommon::GetInfoResult()[instanceId=1]"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].subs, std::vector<std::string>{"viewer2[node]"});
    const auto recorded =
        TixCommon::GetPreSubscribeEvent(kAny, locator->GetCurrentProxyList(), {"cam[inst]"});
    EXPECT_TRUE(cap->Contains("Disconnect to Wardend in TixRecorder::SubscribeEvent()."));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].GetEventName(), "cam[inst]");

    // A killed daemon leaves discovery and its proxy is dropped.
    d1->Signal(SIGKILL);
    d1->Wait(5000);
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 1; }, 5000));
    const auto left = locator->GetCurrentProxyList();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->GetHandle().GetInstanceId(), "2");
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kVerbose, "Clear offline proxy[wardendInstance=1]"));

    // Data types with a silent daemon: what came before it is kept, the
    // daemon after it is not asked.
    auto d3 = StartDaemon("3", "silent");
    auto d4 = StartDaemon("4", "sub");
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 3; }, 5000));
    const auto three = locator->GetCurrentProxyList();
    ASSERT_EQ(three.size(), 3u);
    cap->Clear();
    EXPECT_FALSE(TixCommon::QueryAllDataType(three));
    EXPECT_TRUE(
        cap->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixCommon::QueryAllTypeFromWardend()"));
    EXPECT_TRUE(d3->WaitForStdout("ASKED QueryAllDataType", 2000));
    EXPECT_EQ(d4->CountStdout("ASKED QueryAllDataType"), 0u);
    const auto types = tix::TixDatatypeManager::TixDatatypeManager::GetInstance().GetDataTypeJsonList();
    EXPECT_EQ(types.count("Type2"), 1u);
    EXPECT_EQ(types.count("Type4"), 0u);
    std::vector<tix::DataTypeReturnValue> shown;
    EXPECT_EQ(TixCommon::QueryDataTypeInfo("Type2", shown), 0);
    EXPECT_EQ(TixCommon::QueryDataTypeInfo("Type4", shown), -1);
    EXPECT_TRUE(cap->Contains("Datatype Type4 jsonstring is empty."));

    EXPECT_TRUE(TixCommon::QueryAllDataType({}));
    lg::LogManager::GetInstance().SetSink(nullptr);
}
