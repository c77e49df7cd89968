// Subscriber throughput through tix::com against the bare transport in the
// same run: a publisher sends batches of samples, each batch is timed until
// the subscriber has received all of it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tix/bus/bus.h"
#include "tix/com/config/config_store.h"
#include "tix/com/node_handle.h"
#include "tix/testsupport/env_scope.h"

namespace {

// The runtime directory, removed when the program ends.
const tix::testsupport::RuntimeDirScope gRuntimeDir("tixcom-bench");

// Links the receive callback, which adds, to the benchmark thread, which waits. The count is never
// reset between batches, so waits are for a running total.
struct Counter {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t count{0};
    void Add() {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        cv.notify_all();
    }
    // The condition is tested before sleeping, so samples that arrived before the call are not
    // missed. Returns false if the count is still below n after 10 seconds.
    bool WaitFor(std::uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

// Keeps the bytes in flight bounded: 64-byte samples go 256 at a time (16 KiB), 1 MiB samples 8 at
// a time (8 MiB).
std::size_t BatchFor(std::size_t size) {
    return size <= 4096 ? 256 : 8;
}
// Must stay above the largest batch. A new batch starts only after the last one has arrived, so at
// most 256 samples are outstanding against 1024.
constexpr std::size_t kDepth = 1024;

void BM_TixcomSubscriber(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string name = "bench_" + std::to_string(size);
    // The library may call this function several times for one size while it settles the iteration
    // count; only the first call adds the configuration.
    if (!tix::com::config::Config::GetDDSEventConfig(name)) {
        auto c = std::make_shared<tix::com::config::DDSEventConfig>(name, false);
        c->SetDomainId(1);
        c->SetEventTopicName("bench_topic_" + std::to_string(size));
        tix::com::config::Config::AddDDSEventConfig(c);
    }
    tix::com::NodeHandle node("");
    Counter counter;
    auto sub = node.Subscribe<tix::cm::type::RecvBuffer>(name, kDepth, [&](tix::cm::type::RecvBuffer b) {
        benchmark::DoNotOptimize(b.GetData());
        counter.Add();
    });
    auto pub = node.Advertise<tix::common::serialize::ShapeShifter>(name);
    // Samples published before the subscriber is matched might never reach the counter, and the
    // first WaitFor would then time out.
    while (pub.GetSubscriberCount() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::uint8_t> bytes(size, 0x5A);
    tix::common::serialize::ShapeShifter msg;
    // Filled once outside the loop, so the timing covers publishing and delivery, not building the
    // message.
    msg.Read(bytes.data(), bytes.size());
    const std::size_t batch = BatchFor(size);
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i) {
            pub.Publish(msg);
        }
        // Running total: with batches of 256 the third wait is for 768.
        expected += batch;
        if (!counter.WaitFor(expected)) {
            state.SkipWithError("samples lost");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(expected));
    state.SetBytesProcessed(static_cast<std::int64_t>(expected * size));
}

void BM_BareBusSubscriber(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string service = "bench.bare/" + std::to_string(size);
    tix::bus::Server server(service, "1");
    server.Offer();
    // The server has to be offered first, or there is nothing to find and no client to connect.
    auto offers = tix::bus::FindNow(service, "1", 1000);
    if (offers.empty()) {
        state.SkipWithError("no offer");
        return;
    }
    auto client = tix::bus::Client::Connect(offers.front());
    Counter counter;
    client->Subscribe(1, kDepth, [&](tix::bus::Sample&& s) {
        benchmark::DoNotOptimize(s.Data());
        counter.Add();
    });
    while (server.Subscribers(1) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::uint8_t> bytes(size, 0x5A);
    const std::size_t batch = BatchFor(size);
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i) {
            server.Send(1, bytes.data(), bytes.size());
        }
        expected += batch;
        if (!counter.WaitFor(expected)) {
            state.SkipWithError("samples lost");
            break;
        }
    }
    // The client is declared before the counter and so destroyed after it; it is closed here while
    // the counter its callback refers to still exists.
    client->Close();
    state.SetItemsProcessed(static_cast<std::int64_t>(expected));
    state.SetBytesProcessed(static_cast<std::int64_t>(expected * size));
}

// Real time, because the benchmark thread sleeps in WaitFor while delivery goes on, and its CPU
// time would leave that out.
BENCHMARK(BM_BareBusSubscriber)->Arg(64)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_TixcomSubscriber)->Arg(64)->Arg(1 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
