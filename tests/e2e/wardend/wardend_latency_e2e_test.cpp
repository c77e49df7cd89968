// Latency measurement across processes: a tool's switch reaches the
// applications as the LatencySwitch event (also ones that register later),
// their acknowledgements and results come back through the status and
// result queries.
#include <limits>

#include "wardend_e2e.h"

using namespace tix::e2e;
using namespace tix::e2e::wardend;

namespace {

w::LatencyIndex CamIndex() {
    w::LatencyIndex index;
    index.driverTypes = {w::DriverType::DDS};
    index.serviceId = 1;
    index.instanceId = 2;
    index.networkSegment = "127.0.0.0";
    index.topicName = "/demo/cam";
    return index;
}

w::LatencySwitch Switch(w::LatencyMode mode, w::LatencyIndex index = CamIndex()) {
    w::LatencySwitch s;
    s.latencyMode = mode;
    s.latencyIndex = std::move(index);
    return s;
}

w::LatencyQueryInfo Window(std::uint16_t seconds) {
    w::LatencyQueryInfo q;
    q.windowSize = seconds;
    q.latencyIndex = CamIndex();
    return q;
}

using Modes = std::map<std::string, w::LatencyMode>;
constexpr auto kOn = w::LatencyMode::LATENCY_ON;
constexpr auto kOff = w::LatencyMode::LATENCY_OFF;

}  // namespace

// Tests of the daemon: they skip without a PID namespace of their own.
using WardendLatency = tix::e2e::NeedsOwnPidNamespace;

TEST_F(WardendLatency, SwitchAcknowledgementsResultsAndLateRegistrations) {
    Daemon daemon({"41"});
    ASSERT_TRUE(daemon.WaitServing()) << daemon.Log();
    auto tools = FindTools("41");
    ASSERT_TRUE(tools);
    App cam("camapp", daemon.Env());
    App viewer("viewer", daemon.Env());
    ASSERT_TRUE(cam.Ready() && viewer.Ready());
    ASSERT_EQ(cam.Send("event_pub cam /demo/cam /pkg/Point"), "0");
    ASSERT_EQ(viewer.Send("event_sub cam /demo/cam /pkg/Point"), "0");

    // Never switched but registered: everybody is reported off.
    auto status = Get(tools->QueryLatencyStatus(CamIndex())).latencyStatus;
    EXPECT_EQ(status.pubStatus, (Modes{{"camapp", kOff}}));
    EXPECT_EQ(status.subStatus, (Modes{{"viewer", kOff}}));

    // The switch goes out to every application as the LatencySwitch event.
    EXPECT_EQ(Get(tools->SwitchLatencyMode(Switch(kOn))).result, w::ReturnCode::SUCCESS);
    const std::string on = "mode=ON types=1 topic=/demo/cam segment=127.0.0.0 service=1";
    EXPECT_TRUE(cam.WaitSwitch(on));
    EXPECT_TRUE(viewer.WaitSwitch(on));

    // Before any acknowledgement: the registry's publisher, still off, and
    // no subscriber (the switch's entry has none yet).
    status = Get(tools->QueryLatencyStatus(CamIndex())).latencyStatus;
    EXPECT_EQ(status.pubStatus, (Modes{{"camapp", kOff}}));
    EXPECT_TRUE(status.subStatus.empty());

    EXPECT_EQ(cam.Send("ack_pub /demo/cam 0"), "0");
    EXPECT_EQ(viewer.Send("ack_sub /demo/cam 0"), "0");
    EXPECT_TRUE(daemon.WaitLog(
        "Wardend receive app latency ack info, service id 1 instanceId 2 topicName /demo/cam"));
    status = Get(tools->QueryLatencyStatus(CamIndex())).latencyStatus;
    EXPECT_EQ(status.pubStatus, (Modes{{"camapp", kOn}}));
    EXPECT_EQ(status.subStatus, (Modes{{"viewer", kOn}}));

    // Results: averaged (truncated), max of the maxima, min of the minima.
    EXPECT_EQ(viewer.Send("result /demo/cam 10 20 5"), "0");
    EXPECT_EQ(viewer.Send("result /demo/cam 11 30 4"), "0");
    auto results = Get(tools->QueryLatencyResult(Window(10))).latencyResultMap;
    ASSERT_EQ(results.count("viewer"), 1u);
    EXPECT_EQ(results["viewer"].average, 10u);
    EXPECT_EQ(results["viewer"].max, 30u);
    EXPECT_EQ(results["viewer"].min, 4u);
    EXPECT_TRUE(Get(tools->QueryLatencyResult(Window(0))).latencyResultMap.empty());

    // An application that registers the event later is told the mode too.
    App late("late", daemon.Env());
    ASSERT_TRUE(late.Ready());
    EXPECT_EQ(late.Switches("mode=ON"), 0u);
    EXPECT_EQ(late.Send("event_sub cam /demo/cam /pkg/Point"), "0");
    EXPECT_TRUE(late.WaitSwitch(on)) << late.Proc().Stdout();

    // Averages of huge values do not wrap.
    const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(late.Send("result /demo/cam " + max + " " + max + " 1"), "0");
    EXPECT_EQ(late.Send("result /demo/cam " + max + " " + max + " 1"), "0");
    results = Get(tools->QueryLatencyResult(Window(10))).latencyResultMap;
    EXPECT_EQ(results["late"].average, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(results["viewer"].average, 10u);

    // A subscriber that left disappears from the status.
    EXPECT_EQ(viewer.Send("event_off_sub cam /demo/cam"), "0");
    status = Get(tools->QueryLatencyStatus(CamIndex())).latencyStatus;
    EXPECT_EQ(status.subStatus.count("viewer"), 0u);
    EXPECT_TRUE(daemon.WaitLog("Sub viewer is not find in wardend, erase latency status info"));

    // Switching off reaches the applications; a switch naming no binding is
    // still sent.
    EXPECT_EQ(Get(tools->SwitchLatencyMode(Switch(kOff))).result, w::ReturnCode::SUCCESS);
    EXPECT_TRUE(cam.WaitSwitch("mode=OFF types=1 topic=/demo/cam"));
    w::LatencyIndex noBinding = CamIndex();
    noBinding.driverTypes.clear();
    EXPECT_EQ(Get(tools->SwitchLatencyMode(Switch(kOn, noBinding))).result, w::ReturnCode::SUCCESS);
    EXPECT_TRUE(cam.WaitSwitch("mode=ON types=0"));
    EXPECT_TRUE(Get(tools->QueryLatencyStatus(noBinding)).latencyStatus.pubStatus.empty());

    EXPECT_EQ(daemon.Stop(), 0);
}
