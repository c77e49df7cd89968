/*
 * Tests the hooks, the thread pool, the event controller and the communication types against their
 * real implementations. The hooks and the event controller are process-wide, so a test that
 * changes them affects those that run after it. Timing checks use lower bounds or generous
 * deadlines, so that a slow machine does not fail them.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tix/cm/type/client_info.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/cm/type/handle_type.h"
#include "tix/cm/type/traffic_ctrl_policy.h"
#include "tix/cm/utils/application_property.h"
#include "tix/cm/utils/event_controller.h"
#include "tix/cm/utils/thread_pool.h"
#include "tix/tixcm/register_dfx_interface.h"

using namespace std::chrono_literals;
using tix::cm::utils::Duration;
using tix::cm::utils::EventController;

namespace {

// Counts the two calls the hook test looks at and ignores the rest. The counters are atomic
// because client calls are not serialised by the runtime.
class RecordingClient : public tix::tixcm::tixwardend::TixWardendInterface {
  public:
    std::atomic<int> inits{0};
    std::atomic<int> nodes{0};
    void InitializeAll() override { ++inits; }
    void RegisterNodePid(std::uint16_t) override { ++nodes; }
    void RegisterNodePid(const std::string&) override {}
    void RegisterEventInfoToWardend(const tix::tixcm::tixwardend::EventInfoMap&, bool) override {}
    void UnregisterEventInfoToWardend(const std::map<std::uint32_t, tix::tixcm::tixwardend::EventInfoMap>&,
                                      bool) override {}
    void RegisterMethodInfoToWardend(const tix::tixcm::tixwardend::MethodInfoMap&, bool) override {}
    void UnregisterMethodInfoToWardend(const std::map<std::uint32_t, tix::tixcm::tixwardend::MethodInfoMap>&,
                                       bool) override {}
    void RegisterFieldInfoToWardend(const tix::tixcm::tixwardend::FieldInfoMap&, bool) override {}
    void UnregisterFieldInfoToWardend(const std::map<std::uint32_t, tix::tixcm::tixwardend::FieldInfoMap>&,
                                      bool) override {}
    void RegisterLatencyMode(std::function<void(const tix::cm::utils::LatencyAnalysisMode&)>,
                             const tix::tixcm::tixwardend::EventInfoMap&, bool) override {}
    void RegisterLatencyQuery(std::function<tix::cm::utils::LatencyResult()>,
                              const std::shared_ptr<tix::cm::type::EventInfo>&,
                              tix::cm::type::DriverType) override {}
    void RegisterE2EInfoToWardend(const std::vector<tix::tixcm::tixwardend::EventE2EConfigInfo>&) override {}
    tix::cm::type::QcxListenerParams GetWardendClientListener() override { return {}; }
};

// Registered from a static initialiser, as libraries do at load time.
std::shared_ptr<RecordingClient> gClient = std::make_shared<RecordingClient>();
// Must stay below gClient: statics of one source file are initialised in order, and above it the
// pointer would still be null and the registration refused.
const bool gRegistered = tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(gClient);

}  // namespace

TEST(Hooks, StaticRegistrationAndInitializeAllOnceBeforeCalls) {
    EXPECT_TRUE(gRegistered);
    EXPECT_EQ(tix::tixcm::RegisterDfxInterface::GetTixWardendInterface(), gClient);
    // A refused null must leave the earlier client in place; the calls below still reach gClient.
    EXPECT_FALSE(tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(nullptr));
    for (int i = 0; i < 3; ++i) {
        tix::tixcm::RegisterDfxInterface::WithTixWardend(
            [](auto& c) { c.RegisterNodePid(std::uint16_t{1}); });
    }
    // Three calls give three node registrations but one initialisation. This holds only while no
    // other test in the process registers gClient again, which would bring a new once_flag.
    EXPECT_EQ(gClient->inits.load(), 1);
    EXPECT_EQ(gClient->nodes.load(), 3);
}

TEST(ThreadPool, TasksRunInQueueOrderOnNamedThreads) {
    // One thread is what makes the order testable: with more, tasks would leave the queue in order
    // but could reach the mutex in another. The queue of 2048 has ample room for the 50 tasks, so
    // no Enqueue is refused for lack of space.
    tix::cm::utils::ThreadPool pool(1, 2048, "wrdn_rdmsg");
    std::mutex m;
    std::vector<int> order;
    std::promise<std::string> name;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(pool.Enqueue(
            [&, i] {
                std::lock_guard<std::mutex> lock(m);
                order.push_back(i);
                if (i == 49) {
                    // Linux thread names hold at most 15 characters plus the terminator, so 32
                    // bytes are enough.
                    char buf[32] = {};
                    pthread_getname_np(pthread_self(), buf, sizeof(buf));
                    name.set_value(buf);
                }
            },
            tix::cm::utils::TaskSoureceId{}));
    }
    EXPECT_EQ(name.get_future().get(), "wrdn_rdmsg");
    // The last task sets the promise while it still holds the mutex. Taking the mutex here waits
    // for that task to let go before the vector is read and the locals are destroyed.
    std::lock_guard<std::mutex> lock(m);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(EventController, OneShotPeriodicDelayAndRefusal) {
    auto ec = EventController::GetInstance();
    EXPECT_EQ(ec, EventController::GetInstance());

    std::promise<std::chrono::steady_clock::time_point> ran;
    auto start = std::chrono::steady_clock::now();
    // The delay is 50,000,000 ns, or 50 ms, and the zero period makes it a one-shot. AddTask reads
    // the clock after start was taken, so the measured time cannot be below 50 ms.
    auto once = ec->AddTask([&] { ran.set_value(std::chrono::steady_clock::now()); }, Duration{0, 50000000},
                            Duration{0, 0});
    ASSERT_TRUE(once.first);
    EXPECT_GE(ran.get_future().get() - start, 50ms);

    std::atomic<int> ticks{0};
    auto periodic = ec->AddTask([&] { ++ticks; }, Duration{0, 0}, Duration{0, 20000000});
    ASSERT_TRUE(periodic.first);
    EXPECT_NE(periodic.second, once.second);
    // With no first delay and a 20 ms period, three ticks take about 40 ms; the 2 s limit only
    // keeps a broken timer from hanging the test.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (ticks.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(ticks.load(), 3);
    EXPECT_TRUE(ec->DelTask(periodic.second));
    // DelTask does not wait for a run already started, so this pause lets it finish before the
    // count is taken. The next 100 ms span five periods, in which a task still scheduled would
    // show up.
    std::this_thread::sleep_for(50ms);
    int after = ticks.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks.load(), after);
    // The id left the map with the first deletion, so a second one finds nothing.
    EXPECT_FALSE(ec->DelTask(periodic.second));

    ec->SetRefuseTasks(true);
    EXPECT_FALSE(ec->AddTask([] {}, Duration{}, Duration{}).first);
    // The controller is shared by the whole process, so the refusal has to be lifted again for
    // later users.
    ec->SetRefuseTasks(false);
    EXPECT_TRUE(ec->AddTask([] {}, Duration{}, Duration{}).first);
}

TEST(ComTypes, ErrorDomainExceptionPolicyAndHandles) {
    using tix::cm::type::ComErrc;
    ara::core::ErrorCode code(ComErrc::kNetworkBindingFailure);
    // Pins the number as well as the text, so renumbering the enumeration fails here.
    EXPECT_EQ(code.Value(), 3);
    EXPECT_STREQ(code.Domain().Name(), "Com");
    EXPECT_EQ(code.Message(), "network binding failure");
    try {
        // Goes through the domain's ThrowAsException, which wraps the code in a ComException; FAIL
        // is reached only if nothing was thrown.
        code.ThrowAsException();
        FAIL();
    } catch (const tix::cm::type::ComException& e) {
        EXPECT_EQ(e.Error(), code);
    }
    std::shared_ptr<tix::cm::type::TrafficCtrlPolicy> p =
        std::make_shared<tix::cm::type::BasicPolicy>(100, 1000);
    EXPECT_EQ(p->GetUnitMs(), 100u);
    EXPECT_EQ(p->GetLimit(), 1000u);

    // Both handles share the service name, so their order has to come from the remaining fields.
    // Checking both directions shows that the comparison is not symmetric, as ordered containers
    // require.
    tix::cm::type::HandleType a("svc", "1", "x", 1);
    tix::cm::type::HandleType b("svc", "2", "y", 2);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_EQ(a, tix::cm::type::HandleType("svc", "1", "x", 1));
    EXPECT_EQ(b.GetInstanceId(), "2");
    // The tools find the host in the brackets at the end of a registered name.
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(tix::cm::utils::ApplicationProperty::GetInstance()->GetAppName(),
              "/" + std::string(program_invocation_short_name) + "[" + u.nodename + "]");
}
