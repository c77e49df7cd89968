// The cost of one registration hook call on the calling (runtime) thread:
// the slot filters and copies its input and posts one task to the executor,
// from 1 and 8 threads, with p50 and p99 of single calls. No daemon runs, so
// the tasks only update the cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/utils/event_controller.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"

namespace {

using tix::tixcm::tixwardend::TixWardendClient;
using Clock = std::chrono::steady_clock;

// The static is initialised once even when eight benchmark threads arrive together: one runs the
// lambda and the others wait for it.
TixWardendClient& Client() {
    static TixWardendClient* client = [] {
        // The runtime folder of this run, removed when the program ends.
        static tix::testsupport::RuntimeDirScope dir("bench-client", "");
        // The environment and log level are set before the client is fetched and started, so
        // whatever it reads while starting sees them.
        dir.Set("TIX_JSON", dir.Path() + "/tix.json");
        ara::vandu::common::log::LogManager::GetInstance().SetLevel(ara::vandu::common::log::LogLevel::kWarn);
        auto& c = *TixWardendClient::GetInstance();
        c.InitializeAll();
        return &c;
    }();
    return *client;
}

// Each thread gets an event of its own, so the threads do not register the same one: thread 3 uses
// service id 0x103 and topic "bench3".
tix::tixcm::tixwardend::EventInfoMap EventOf(int thread) {
    auto e = std::make_shared<tix::cm::driver::dds::DDSEventInfo>();
    e->SetServiceId(static_cast<std::uint16_t>(0x100 + thread));
    e->SetInstanceId("1");
    e->SetTopicName("bench" + std::to_string(thread));
    e->SetDomainId(4);
    e->SetNetwork({{"127.0.0.1", true}});
    return {{tix::cm::type::DriverType::DDS, e}};
}

void Drain() {
    auto controller = tix::cm::utils::EventController::GetInstance();
    while (controller->PendingTasks() > 0U) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Samples stop once the reserved space (at least 65536 entries) is full, so push_back never
// reallocates between two timed calls. The clock reads and the push still count in the benchmark's
// own time, but not in the samples.
template <typename Call>
void Measure(benchmark::State& state, Call call) {
    std::vector<std::int64_t> ns;
    ns.reserve(1U << 16U);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        call();
        const auto t1 = Clock::now();
        if (ns.size() < ns.capacity()) {
            ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        }
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        state.counters["p50_ns"] = static_cast<double>(ns[ns.size() / 2]);
        // With 65536 samples the indexes are 32768 and 64880; with one sample both are 0.
        state.counters["p99_ns"] = static_cast<double>(ns[ns.size() * 99 / 100]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RegisterEventHook(benchmark::State& state) {
    auto& client = Client();
    if (state.thread_index() == 0) {
        // Tasks left by an earlier run are waited out here. The benchmark threads start their
        // loops together, so thread 0 holds the others back until this returns.
        Drain();
    }
    const auto events = EventOf(state.thread_index());
    Measure(state, [&] { client.RegisterEventInfoToWardend(events, true); });
}
BENCHMARK(BM_RegisterEventHook)->Threads(1)->Threads(8)->UseRealTime();

void BM_UnregisterEventHook(benchmark::State& state) {
    auto& client = Client();
    if (state.thread_index() == 0) {
        Drain();
    }
    // Built before the loop, so its allocations are not timed.
    const std::map<std::uint32_t, tix::tixcm::tixwardend::EventInfoMap> batch{
        {1U, EventOf(state.thread_index())}};
    Measure(state, [&] { client.UnregisterEventInfoToWardend(batch, true); });
}
BENCHMARK(BM_UnregisterEventHook)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
