// Many applications registering at the same moment: a real wardend, alone in
// a PID namespace, and hundreds of connections of this process, each
// registering one node and staying open. Every node whose registration was
// acknowledged is listed, however the daemon's client-list reports interleave
// with the registrations.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

#include "ara/com/internal/codec.h"
#include "tix/wardend/skeleton/tixwardend_app_service_skeleton.h"
#include "wardend_e2e.h"

using namespace tix::e2e;
using namespace tix::e2e::wardend;

namespace {

#if defined(TIX_TSAN) || defined(TIX_ASAN)
constexpr int kSlow = 4;
#else
constexpr int kSlow = 1;
#endif

w::AppRegisterInfo NodeReport(const std::string& app) {
    w::AppRegisterInfo info;
    info.infoType = w::AppRegisterInfoType::NODE;
    auto& n = info.nodeRegisterInfo;
    n.pid = static_cast<std::int32_t>(getpid());
    n.appName = app;
    n.registerInfoType = w::RegisterInfoType::NODE_INFO;
    n.nodePidInfo.isOnline = true;
    return info;
}

// Opens `count` connections to the application service, sends one node
// registration on each, all at once, and returns how many were answered
// with return code 0. The connections stay in `clients`.
int RegisterAtOnce(const tix::bus::OfferInfo& offer, int count,
                   std::vector<std::shared_ptr<tix::bus::Client>>& clients) {
    std::atomic<int> acknowledged{0};
    std::atomic<int> answered{0};
    const std::size_t first = clients.size();
    for (int i = 0; i < count; ++i) {
        auto client = tix::bus::Client::Connect(offer);
        if (!client) {
            continue;
        }
        clients.push_back(client);
    }
    for (std::size_t i = first; i < clients.size(); ++i) {
        const auto request = ara::com::internal::Encode(
            ara::com::internal::ArgPack<w::AppRegisterInfo>(NodeReport("/load_" + std::to_string(i))));
        clients[i]->Call(60621, request,
                         [&](tix::bus::CallStatus status, std::uint32_t, tix::bus::Bytes reply) {
                             w::skeleton::TIXWardendAppServiceSkeleton::RegisterAppInfoOutput out;
                             if (status == tix::bus::CallStatus::kOk &&
                                 ara::com::internal::Decode(out, reply.data(), reply.size()) &&
                                 out.result == w::ReturnCode::SUCCESS) {
                                 acknowledged++;
                             }
                             answered++;
                         });
    }
    const int sent = static_cast<int>(clients.size() - first);
    Eventually([&] { return answered.load() == sent; }, 60000 * kSlow);
    EXPECT_EQ(answered.load(), sent);
    return acknowledged.load();
}

}  // namespace

TEST(WardendRegistrations, EveryAcknowledgedNodeOfManySimultaneousClientsIsListed) {
    const std::string unshare = "/usr/bin/unshare";
    if (geteuid() != 0 || access(unshare.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "needs root and unshare for the daemon's own PID namespace";
    }
    // The daemon and this process each hold one descriptor per connection.
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 4096 && rl.rlim_max >= 4096) {
        rl.rlim_cur = 4096;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < 4096) {
        GTEST_SKIP() << "a descriptor limit of 4096 is needed, " << rl.rlim_cur << " is all there is";
    }
    DaemonOptions options("47");
    options.wrap = {unshare, "--pid", "--fork", "--kill-child", "--mount-proc"};
    Daemon daemon(options);
    ASSERT_TRUE(daemon.WaitServing()) << daemon.Log();
    auto tools = FindTools("47");
    ASSERT_TRUE(tools);
    const auto offers = tix::bus::FindNow(w::TIXWardendAppService::ServiceIdentifier.toString(), "47", 2000);
    ASSERT_FALSE(offers.empty());

    std::vector<std::shared_ptr<tix::bus::Client>> clients;
    int acknowledged = 0;
    for (int round : {600, 600}) {
        acknowledged += RegisterAtOnce(offers.front(), round, clients);
    }
    const auto registered = std::chrono::steady_clock::now();
    std::printf("[ load   ] %zu connections, %d registrations acknowledged\n", clients.size(), acknowledged);
    ASSERT_EQ(clients.size(), 1200u);
    ASSERT_GT(acknowledged, 0);
    auto listed = [&]() -> long {
        auto future = tools->QueryNodeInfo("ALL");
        if (future.wait_for(std::chrono::seconds(10 * kSlow)) != ara::core::future_status::kReady) {
            return -1;
        }
        auto result = future.GetResult();
        if (!result.HasValue()) {
            return -1;
        }
        long n = 0;
        for (const auto& node : result.Value().nodeInfoList) {
            n += node.nodeName.find("load_") != std::string::npos;
        }
        return n;
    };
    // Client-list reports may still be on their way: the list reaches the
    // acknowledged count, and stays there.
    long last = -1;
    EXPECT_TRUE(Eventually([&] { return (last = listed()) == acknowledged; }, 20000 * kSlow))
        << last << " of " << acknowledged << " acknowledged nodes listed";
    std::printf("[ load   ] %ld listed %.1f s after the last acknowledgement\n", last,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - registered).count());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(listed(), acknowledged) << "query " << i << " after the count was reached";
    }
    EXPECT_TRUE(daemon.Proc().Running());
}
