// The tools' daemon access against two real wardend processes, as on two
// partitions: each daemon runs in a PID namespace of its own (so its
// single-instance check passes) with its own tix.json and log, and each
// partition has applications on libtix_cm (client_probe, tix_demo_app) that
// report to their own daemon, the one the partition's tix.json names. This
// process is the tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ara/vandu/common/log/logging.h"
#include "partition.h"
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

// TIX_RUNTIME_DIR is Root()/rt for the whole program, from before the runtime's first use.
const bool gEnv = !tix::testsupport::ProgramRuntimeDir("tix-e2e-2wardends").Path().empty();

const TempDir& Root() {
    return tix::testsupport::ProgramRuntimeDir("tix-e2e-2wardends").Root();
}

std::size_t Count(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++n;
    }
    return n;
}

const CommonFilter kAny("", "", 1000);
// The probes' event (service 0x2001, instance 1, no instance short name) as
// the daemons name it: with its publisher, and as known to a daemon that
// holds the subscriber alone.
const std::string kCam = "cam[/UnnamedDDSServiceInstance_8193_1]";
const std::string kCamNoPub = "cam[/UnknownPubEvent_8193_1_DDS]";

// The merged records of kCam once they satisfy pred (the applications'
// registrations reach their daemons in their own time).
template <typename Pred>
bool QueryUntil(std::vector<w::EventInfoWithPubSub>& out, int expectCode, Pred pred) {
    return Eventually([&] { return TixCommon::Query(kAny, kCam, out) == expectCode && pred(); }, 10000);
}

}  // namespace

TEST(TwoWardendsE2E, MergeTimeOutDataTypesAndKilledDaemon) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    KillTrackedGroupsOnFault();
    tix::TixLog::InitLog();
    auto cap = lg::LogManager::GetInstance().Capture();

    // Both daemons start at once: they are pid 1 of their namespaces and
    // offer under the same pid in one runtime directory.
    Partition p1(unshare, "1", DEMO_MSG_DIR, Root() / "rt");
    Partition p2(unshare, "2", DEMO_MSG_DIR, Root() / "rt");
    ASSERT_TRUE(p1.WaitLog("Wardend server init finished.")) << p1.Log();
    ASSERT_TRUE(p2.WaitLog("Wardend server init finished.")) << p2.Log();
    for (const Partition* p : {&p1, &p2}) {
        ASSERT_EQ(p->Log().find("OfferService failed"), std::string::npos) << p->Log();
    }
    // The publisher reports to daemon 1, the subscriber to daemon 2.
    ASSERT_TRUE(p1.StartApp({"client_probe"}, "READY", "offer cam CamTopic")) << p1.AppLog("client_probe");
    ASSERT_TRUE(p2.StartApp({"client_probe"}, "READY", "subscribe cam CamTopic"))
        << p2.AppLog("client_probe");
    // Each partition also runs the demo application, whose events carry data types.
    ASSERT_TRUE(p1.StartApp({"tix_demo_app", "--suffix", "_p1"}, "READY")) << p1.AppLog("tix_demo_app");
    ASSERT_TRUE(p2.StartApp({"tix_demo_app", "--suffix", "_p2"}, "READY")) << p2.AppLog("tix_demo_app");
    const std::string app = AppName("client_probe");

    auto& locator = ToolsCommonClientManager::GetInstance();
    locator->FindWardendService();
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 2; }, 10000));

    // Both answers merge into one record: daemon 1's publisher, daemon 2's subscriber.
    std::vector<w::EventInfoWithPubSub> out;
    ASSERT_TRUE(
        QueryUntil(out, 0, [&] { return out.size() == 1 && !out[0].pub.empty() && !out[0].subs.empty(); }))
        << "records: " << out.size() << "\n"
        << p1.Log() << "\n----\n"
        << p2.Log();
    EXPECT_TRUE(cap->Contains("Create wardend service proxylist.[instanceList=1&&2]"));
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kVerbose, "EventInfoWithPubSub list size is 1[instanceId=1]"));
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kVerbose, "EventInfoWithPubSub list size is 1[instanceId=2]"));
    EXPECT_EQ(out[0].pub, app);
    EXPECT_TRUE(out[0].isPubOnline);
    EXPECT_EQ(out[0].subs, std::vector<std::string>{app});
    const auto list = locator->GetCurrentProxyList();
    ASSERT_EQ(list.size(), 2u);

    // Each daemon holds its own demo application's events; asking for them
    // by name makes the daemons load their data types.
    std::vector<w::EventInfoWithPubSub> demo;
    for (const std::string suffix : {"_p1", "_p2"}) {
        const std::string name = "/demo/dds_event[demo" + suffix + "]";
        ASSERT_TRUE(
            Eventually([&] { return TixCommon::Query(kAny, name, demo) == 0 && demo.size() == 1; }, 10000))
            << name;
        EXPECT_EQ(demo[0].pub, AppName("tix_demo_app"));
    }

    // A frozen daemon 1 costs one time-out and is named; daemon 2's
    // subscriber is still there.
    ASSERT_TRUE(p1.Signal(SIGSTOP));
    cap->Clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TixCommon::Query(kAny, kCamNoPub, out), -1);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    std::printf(
        "query with a frozen daemon took %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    // Generous for a loaded machine; a query that hangs on the frozen daemon is caught.
    EXPECT_LT(waited, std::chrono::milliseconds(4000) * tix::testsupport::DeadlineScale());
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn,
                              "Disconnect to Wardend in TixCommon::GetInfoResult()[instanceId=1]"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pub, "");
    EXPECT_EQ(out[0].subs, std::vector<std::string>{app});

    // The data types stop at the first daemon that does not answer: daemon 2
    // is not asked, and the catalogue stays without the demo types.
    const char* kAsked = "Wardend query all datatype";
    auto& catalogue = tix::TixDatatypeManager::TixDatatypeManager::GetInstance();
    const std::size_t askedBefore = Count(p2.Log(), kAsked);
    EXPECT_FALSE(TixCommon::QueryAllDataType(list));
    EXPECT_TRUE(
        cap->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixCommon::QueryAllTypeFromWardend()"));
    EXPECT_EQ(Count(p2.Log(), kAsked), askedBefore);
    EXPECT_EQ(catalogue.GetDataTypeJsonList().count("/demo/Tick"), 0u);
    std::vector<tix::DataTypeReturnValue> shown;
    EXPECT_EQ(TixCommon::QueryDataTypeInfo("/demo/Tick", shown), -1);

    // Daemon 1 wakes up (its late answers are dropped) and daemon 2 freezes:
    // daemon 1's types are kept although the query fails, and the answer
    // holds daemon 1's publisher only.
    ASSERT_TRUE(p1.Signal(SIGCONT));
    ASSERT_TRUE(
        QueryUntil(out, 0, [&] { return out.size() == 1 && !out[0].pub.empty() && !out[0].subs.empty(); }));
    ASSERT_TRUE(p2.Signal(SIGSTOP));
    cap->Clear();
    EXPECT_FALSE(TixCommon::QueryAllDataType(list));
    EXPECT_TRUE(
        cap->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixCommon::QueryAllTypeFromWardend()"));
    EXPECT_EQ(catalogue.GetDataTypeJsonList().count("/demo/Tick"), 1u);
    EXPECT_EQ(TixCommon::QueryDataTypeInfo("/demo/Tick", shown), 0);
    EXPECT_FALSE(shown.empty());
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(TixCommon::Query(kAny, kCam, out), -1);
    waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    std::printf(
        "query with a frozen daemon took %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    // Generous for a loaded machine; a query that hangs on the frozen daemon is caught.
    EXPECT_LT(waited, std::chrono::milliseconds(4000) * tix::testsupport::DeadlineScale());
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn,
                              "Disconnect to Wardend in TixCommon::GetInfoResult()[instanceId=2]"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pub, app);
    EXPECT_TRUE(out[0].subs.empty());

    // Both awake: every daemon answers again.
    ASSERT_TRUE(p2.Signal(SIGCONT));
    ASSERT_TRUE(Eventually([&] { return TixCommon::QueryAllDataType(list); }, 10000));
    EXPECT_GT(Count(p2.Log(), kAsked), askedBefore);

    // A killed daemon 1 leaves discovery and its proxy is dropped; the next
    // query asks daemon 2 alone.
    p1.Kill(SIGKILL);
    EXPECT_FALSE(p1.DaemonRunning());
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 1; }, 10000));
    cap->Clear();
    const auto left = locator->GetCurrentProxyList();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->GetHandle().GetInstanceId(), "2");
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kVerbose, "Clear offline proxy[wardendInstance=1]"));
    EXPECT_EQ(TixCommon::Query(kAny, kCamNoPub, out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pub, "");
    EXPECT_EQ(out[0].subs, std::vector<std::string>{app});
    lg::LogManager::GetInstance().SetSink(nullptr);
}
