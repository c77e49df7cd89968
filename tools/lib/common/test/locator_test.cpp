/*
 * Runs the process-wide proxy locator against two fake daemons and checks how their arrival and
 * withdrawal show in the proxy list. Results are read from the returned lists and from captured
 * log lines, so the log texts are part of what is checked. The steps build on each other: the
 * proxy failure is forced before the first successful list request, because later requests find
 * nothing new to create.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ara/com/internal/codec.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/fake_daemon.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

using namespace std::chrono_literals;
using tix::tixtools::common::ToolsCommonClientManager;
namespace lg = ara::vandu::common::log;

namespace {

const tix::testsupport::RuntimeDirScope gEnv("tc-locator");

// A daemon that knows nothing.
using Daemon = tix::testsupport::FakeToolsService;

// Polls up to 300 times with 10 ms pauses, about three seconds, then tries once more so that a
// condition met during the last sleep still counts.
template <typename Pred>
bool Eventually(Pred p) {
    for (int i = 0; i < 300; ++i) {
        if (p()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return p();
}

}  // namespace

TEST(Locator, FollowsDiscoveryAndSkipsProxiesThatCannotBind) {
    tix::TixLog::InitLog();
    auto cap = lg::LogManager::GetInstance().Capture();
    auto one = std::make_unique<Daemon>("1");
    auto two = std::make_unique<Daemon>("2");
    one->OfferService();
    two->OfferService();

    auto& locator = ToolsCommonClientManager::GetInstance();
    locator->FindWardendService();
    locator->FindWardendService();  // once per process
    EXPECT_EQ(cap->Count("Tixtools start to find wardend service."), 1u);
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 2; }));
    EXPECT_TRUE(cap->WaitFor("Print online wardend service.[instanceList=1&&2]", 2000));

    // A proxy whose method cannot be set up is left out, not fatal; retried later.
    ara::com::internal::testing::SetFailInitializeId(40538);
    EXPECT_TRUE(locator->GetCurrentProxyList().empty());
    // The searched text stops before the instance id, so one count covers the failures of both
    // instances.
    EXPECT_EQ(cap->Count("Create wardend service proxy failed, skip it.[instanceId="), 2u);
    EXPECT_EQ(locator->GetProxyListSize(), 2u) << "online instances, not proxies";
    ara::com::internal::testing::SetFailInitializeId(0);

    auto list = locator->GetCurrentProxyList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->GetHandle().GetInstanceId(), "1");
    EXPECT_EQ(list[1]->GetHandle().GetInstanceId(), "2");
    EXPECT_EQ(cap->Count("Create wardend service proxylist.[instanceList=1&&2]"), 1u);
    // Clearing the capture limits the absence check below to the second request.
    cap->Clear();
    EXPECT_EQ(locator->GetCurrentProxyList().size(), 2u);
    EXPECT_FALSE(cap->Contains("Create wardend service proxylist")) << "nothing new to create";

    two->StopOfferService();
    two.reset();
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 1; }));
    // The earlier copy in list is kept alive on purpose, to be compared after the withdrawal.
    const auto now = locator->GetCurrentProxyList();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]->GetHandle().GetInstanceId(), "1");
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kVerbose, "Clear offline proxy[wardendInstance=2]"));
    EXPECT_EQ(list[1]->GetHandle().GetInstanceId(), "2") << "an old copy keeps its proxy";
    lg::LogManager::GetInstance().SetSink(nullptr);
}
