// Registry speed: registrations per second, "ALL" queries over 1 000 and
// 10 000 events (also while other threads register), the service view over
// events, methods and fields, and data-type answers against the cache size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "registry_fixture.h"
#include "tix/testsupport/temp_dir.h"

namespace tix {
namespace wardend {
namespace test {
namespace {

namespace log = ara::vandu::common::log;

// Times registrations and queries against the process-wide registries, which the benchmarks reach
// through singletons and static functions. Nth() derives a repeatable entity from a number, and
// Populate() clears the registries and registers a publisher and a subscriber for each event
// before a query is timed. Because the registries outlive a benchmark, each one has to reset them
// itself, directly or through Populate(), or it would also measure entries left by the one before.
// Logging is reduced first so that its cost does not enter the timings.
void Quiet() {
    // The daemon's default level (warnings), and no output.
    log::LogManager::GetInstance().SetLevel(log::LogLevel::kWarn);
    log::LogManager::GetInstance().SetSink(nullptr);
}

// The same number always gives the same entity. For i = 2345 and pub set, the application is
// pub45, the handle hp45, the last constructor argument 1 + 2 = 3 and the instance 345, so that
// pair of numbers differs for each event used here. A publisher and a subscriber of the same
// number share name, topic and instance and so belong to one event.
Entity Nth(int i, bool pub) {
    Entity e(pub ? "pub" + std::to_string(i % 50) : "sub" + std::to_string(i % 50),
             pub ? "hp" + std::to_string(i % 50) : "hs" + std::to_string(i % 50), pub,
             static_cast<std::uint16_t>(1 + i / 1000));
    e.instanceId = static_cast<std::uint16_t>(i % 1000);
    e.name = "/svc/Event" + std::to_string(i);
    e.topic = "/svc/event" + std::to_string(i);
    e.instanceShortName = "/inst" + std::to_string(i);
    return e;
}

void Populate(int events) {
    ResetRegistries();
    auto& registry = EventInfoManage::GetInstance();
    for (int i = 0; i < events; ++i) {
        Entity pub = Nth(i, true);
        Entity sub = Nth(i, false);
        // The client's handle is registered before the events that carry it. Only 50 applications
        // exist per role, so larger populations repeat these calls with the same values.
        NodeStateCheck::GetInstance()->RegisterClientHandle(pub.app, pub.handle);
        NodeStateCheck::GetInstance()->RegisterClientHandle(sub.app, sub.handle);
        registry.RegisterEventInfoCallback(DdsEvent(pub), true, pub.handle);
        registry.RegisterEventInfoCallback(DdsEvent(sub), false, sub.handle);
    }
}

void BM_RegisterEvents(benchmark::State& state) {
    Quiet();
    const int count = static_cast<int>(state.range(0));
    std::vector<EventRegisterInfo> infos;
    for (int i = 0; i < count; ++i) {
        // The records are built up front, so the timed part contains only the registry calls.
        infos.push_back(DdsEvent(Nth(i, true)));
    }
    for (auto _ : state) {
        // The reset is needed in every round, since otherwise later rounds would register events
        // that are already there; pausing the timer keeps it out of the result.
        state.PauseTiming();
        ResetRegistries();
        state.ResumeTiming();
        auto& registry = EventInfoManage::GetInstance();
        for (const auto& info : infos) {
            benchmark::DoNotOptimize(registry.RegisterEventInfoCallback(info, true, "h"));
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RegisterEvents)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_QueryAllEvents(benchmark::State& state) {
    Quiet();
    Populate(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto list = EventInfoManage::GetInstance().QueryEventInfoCallback("ALL");
        benchmark::DoNotOptimize(list.data());
    }
    // Counts events and not registrations: Populate(1000) makes 2000 registrations but adds 1000
    // items per query here.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryAllEvents)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// "ALL" while three threads keep registering: p50 and p99 of the query.
void BM_QueryAllEventsUnderRegistrations(benchmark::State& state) {
    Quiet();
    const int count = static_cast<int>(state.range(0));
    Populate(count);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads start. The flag is captured by reference and has to outlive the threads, which
        // the join below ensures.
        writers.emplace_back([&stop, count, t]() {
            int i = t;
            // Relaxed order is enough, since the flag only ends the loop and passes no other data.
            while (!stop.load(std::memory_order_relaxed)) {
                // The index wraps at count, so the writers register only events that Populate()
                // has already registered, and the query keeps covering the same set of events.
                Entity e = Nth(i % count, true);
                EventInfoManage::GetInstance().RegisterEventInfoCallback(DdsEvent(e), true, e.handle);
                i += 3;
            }
        });
    }
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto list = EventInfoManage::GetInstance().QueryEventInfoCallback("ALL");
        benchmark::DoNotOptimize(list.data());
        // The sample ends before the list is freed at the end of the iteration, so the percentiles
        // leave out that cost, while the benchmark's own time includes it.
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Has to come before the joins, since the writers run until they see it.
    stop = true;
    for (auto& w : writers) {
        w.join();
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_ms"] = samples[samples.size() / 2];
        // With 200 samples p50 is index 100 and p99 index 198 of the sorted list; with a single
        // sample both are index 0.
        state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}
// Wall time, so that time the query spends waiting for the writers is counted; CPU time would miss
// it.
BENCHMARK(BM_QueryAllEventsUnderRegistrations)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryServiceInfo(benchmark::State& state) {
    Quiet();
    const int count = static_cast<int>(state.range(0));
    Populate(count);
    for (int i = 0; i < count; ++i) {
        Entity pub = Nth(i, true);
        // Only the publisher side offers methods and fields, on top of the events that Populate()
        // registered for both sides.
        MethodInfoManage::GetInstance().RegisterMethodInfoCallback(DdsMethod(pub), true, pub.handle);
        FieldInfoManage::GetInstance().RegisterFieldInfoCallback(DdsField(pub), true, pub.handle);
    }
    for (auto _ : state) {
        auto list = ServiceInfoManage::GetInstance().QueryServiceInfoCallback("ALL");
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_QueryServiceInfo)->Arg(1000)->Unit(benchmark::kMillisecond);

// One data-type answer with n types of about 2 KB cached.
void BM_QueryDataType(benchmark::State& state) {
    Quiet();
    ResetRegistries();
    const tix::testsupport::TempDir temp("benchDT");
    const std::string dir = temp.Path();
    const std::string padding(2000, 'x');
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        // The temporary stream is closed at the end of the statement, so each file is complete on
        // disk before the types are loaded below.
        std::ofstream(dir + "/T" + std::to_string(i) + ".msg")
            << R"({"Type":"VALUE","ShortName":"/T)" << i << R"(","Pad":")" << padding << "\"}";
    }
    // The path is set before the first update; file T5.msg in this directory belongs to type /T5.
    EventShowManage::SetPath(dir);
    for (int i = 0; i < count; ++i) {
        EventShowManage::UpdateJsonStringList("/T" + std::to_string(i));
    }
    int i = 0;
    for (auto _ : state) {
        // Goes through all types in turn, so the time is spread over the whole cache and does not
        // reflect one repeated entry.
        auto text = EventShowManage::QueryDataTypeCallback("/T" + std::to_string(i++ % count));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_QueryDataType)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same "ALL" query once the allocator keeps freed memory instead of
// handing it back to the kernel after every answer (a daemon can set this at
// start with mallopt). Registered last: the setting stays for the process.
void BM_QueryAllEventsKeptHeap(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    // Free memory at the top of the heap is handed back only once it exceeds this amount.
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    // Populates the registries again, so they too are allocated under the new settings.
    BM_QueryAllEvents(state);
}
BENCHMARK(BM_QueryAllEventsKeptHeap)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace test
}  // namespace wardend
}  // namespace tix

BENCHMARK_MAIN();
