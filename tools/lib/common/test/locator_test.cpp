#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ara/com/internal/codec.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"
#include "tix/wardend/skeleton/tixwardend_tools_service_skeleton.h"

using namespace std::chrono_literals;
using tix::tixtools::common::ToolsCommonClientManager;
namespace lg = ara::vandu::common::log;
namespace sk = tix::wardend::skeleton;

namespace {

const bool gEnv = [] {
    char tmpl[] = "/tmp/tc-locator-XXXXXX";
    setenv("TIX_RUNTIME_DIR", (std::string(mkdtemp(tmpl)) + "/rt").c_str(), 1);
    return true;
}();

template <typename T>
ara::core::Future<T> Ready(T value) {
    ara::core::Promise<T> p;
    p.set_value(std::move(value));
    return p.get_future();
}

// A daemon that knows nothing.
class Daemon : public sk::TIXWardendToolsServiceSkeleton {
  public:
    explicit Daemon(const char* id)
        : sk::TIXWardendToolsServiceSkeleton(tix::cm::type::InstanceIdentifier(id),
                                             tix::cm::type::MethodCallProcessingMode::kEvent) {}
    ara::core::Future<QueryAllDataTypeOutput> QueryAllDataType() override {
        return Ready(QueryAllDataTypeOutput{});
    }
    ara::core::Future<QueryDataTypeOutput> QueryDataType(const ara::core::String&) override {
        return Ready(QueryDataTypeOutput{});
    }
    ara::core::Future<QueryDataTypeRefListOutput> QueryDataTypeRefList() override {
        return Ready(QueryDataTypeRefListOutput{});
    }
    ara::core::Future<QueryEventInfoOutput> QueryEventInfo(const ara::core::String&) override {
        return Ready(QueryEventInfoOutput{});
    }
    ara::core::Future<QueryEventShowOutput> QueryEventShow(const tix::wardend::QueryDataTypeIndex&) override {
        return Ready(QueryEventShowOutput{});
    }
    ara::core::Future<QueryLatencyResultOutput> QueryLatencyResult(
        const tix::wardend::LatencyQueryInfo&) override {
        return Ready(QueryLatencyResultOutput{});
    }
    ara::core::Future<QueryLatencyStatusOutput> QueryLatencyStatus(
        const tix::wardend::LatencyIndex&) override {
        return Ready(QueryLatencyStatusOutput{});
    }
    ara::core::Future<QueryMethodInfoOutput> QueryMethodInfo(const ara::core::String&) override {
        return Ready(QueryMethodInfoOutput{});
    }
    ara::core::Future<QueryMethodTypeOutput> QueryMethodType(
        const tix::wardend::QueryDataTypeIndex&) override {
        return Ready(QueryMethodTypeOutput{});
    }
    ara::core::Future<QueryNodeInfoOutput> QueryNodeInfo(const ara::core::String&) override {
        return Ready(QueryNodeInfoOutput{});
    }
    ara::core::Future<QuerySubNodeEventInfoOutput> QuerySubNodeEventInfo(
        const tix::wardend::QuerySubEventInfoIndex&) override {
        return Ready(QuerySubNodeEventInfoOutput{});
    }
    ara::core::Future<SwitchLatencyModeOutput> SwitchLatencyMode(
        const tix::wardend::LatencySwitch&) override {
        return Ready(SwitchLatencyModeOutput{});
    }
    ara::core::Future<QueryServiceInfoOutput> QueryServiceInfo(const ara::core::String&) override {
        return Ready(QueryServiceInfoOutput{});
    }
    ara::core::Future<QueryFieldInfoOutput> QueryFieldInfo(const ara::core::String&) override {
        return Ready(QueryFieldInfoOutput{});
    }
};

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
    EXPECT_EQ(cap->Count("Create wardend service proxy failed, skip it.[instanceId="), 2u);
    EXPECT_EQ(locator->GetProxyListSize(), 2u) << "online instances, not proxies";
    ara::com::internal::testing::SetFailInitializeId(0);

    auto list = locator->GetCurrentProxyList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->GetHandle().GetInstanceId(), "1");
    EXPECT_EQ(list[1]->GetHandle().GetInstanceId(), "2");
    EXPECT_EQ(cap->Count("Create wardend service proxylist.[instanceList=1&&2]"), 1u);
    cap->Clear();
    EXPECT_EQ(locator->GetCurrentProxyList().size(), 2u);
    EXPECT_FALSE(cap->Contains("Create wardend service proxylist")) << "nothing new to create";

    two->StopOfferService();
    two.reset();
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 1; }));
    const auto now = locator->GetCurrentProxyList();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]->GetHandle().GetInstanceId(), "1");
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kVerbose, "Clear offline proxy[wardendInstance=2]"));
    EXPECT_EQ(list[1]->GetHandle().GetInstanceId(), "2") << "an old copy keeps its proxy";
    lg::LogManager::GetInstance().SetSink(nullptr);
}
