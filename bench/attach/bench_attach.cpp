// Copying a received data-plane chain out through the loaded adapter (what
// echo, rate and the recorder do per sample), beside plain memcpy of the same
// bytes, and building one buffer for publishing (what the player does).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tix/tools/tix_dp_adapter_handler.h"
#include "tix/tools/tix_log.h"

using tix::TixDpAdapterHandler;

namespace {

std::shared_ptr<TixDpAdapterHandler> Adapter() {
    static const auto dp = [] {
        tix::TixLog::InitLog();
        return TixDpAdapterHandler::GetInstance();
    }();
    return dp;
}

void MegabytesPerSecond(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * bytes));
    // Shown as "MB=<n>/s".
    state.counters["MB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(bytes) / 1e6,
                           benchmark::Counter::kIsRate);
}

// range(0): payload bytes in all, range(1): buffers the payload is split into.
// Each buffer also carries a 64-byte header in its private area, copied with
// it but not counted.
void BM_ChainCopy(benchmark::State& state) {
    auto dp = Adapter();
    if (dp == nullptr) {
        state.SkipWithError("adapter not loaded");
        return;
    }
    const auto payload = static_cast<std::size_t>(state.range(0));
    const auto buffers = static_cast<std::size_t>(state.range(1));
    const std::vector<std::uint8_t> part(payload / buffers, 0x5A);
    const std::vector<std::uint8_t> priv(64, 0x11);
    Mbuf* head = nullptr;
    for (std::size_t i = 0; i < buffers; ++i) {
        Mbuf* m = nullptr;
        if (!dp->WriteMbuf(part.data(), part.size(), m) || !dp->WritePriv(priv.data(), priv.size(), m) ||
            (head != nullptr && dp->AppendToMbufChain(head, m) != 0)) {
            state.SkipWithError("chain not built");
            return;
        }
        head = head == nullptr ? m : head;
    }
    std::vector<tix::OutMbufData> list;
    list.reserve(buffers);
    for (auto _ : state) {
        list.clear();
        if (dp->GetMbufChainMbuf(head, list) != 0) {
            state.SkipWithError("copy failed");
            break;
        }
        benchmark::DoNotOptimize(list.data());
    }
    dp->MbufFree(head);
    MegabytesPerSecond(state, part.size() * buffers);
}

void BM_Memcpy(benchmark::State& state) {
    const auto payload = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> src(payload, 0x5A);
    std::vector<std::uint8_t> dst(payload);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), payload);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    MegabytesPerSecond(state, payload);
}

// One buffer made, filled and freed per sample.
void BM_WriteMbuf(benchmark::State& state) {
    auto dp = Adapter();
    if (dp == nullptr) {
        state.SkipWithError("adapter not loaded");
        return;
    }
    const auto payload = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> src(payload, 0x5A);
    for (auto _ : state) {
        Mbuf* m = nullptr;
        if (!dp->WriteMbuf(src.data(), src.size(), m)) {
            state.SkipWithError("write failed");
            break;
        }
        dp->MbufFree(m);
    }
    MegabytesPerSecond(state, payload);
}

void Payloads(benchmark::internal::Benchmark* b) {
    for (const std::int64_t size : {4 << 10, 64 << 10, 1 << 20, 4 << 20}) {
        for (const std::int64_t buffers : {1, 4, 16}) {
            b->Args({size, buffers});
        }
    }
}

BENCHMARK(BM_ChainCopy)->Apply(Payloads)->ArgNames({"bytes", "buffers"});
BENCHMARK(BM_Memcpy)->RangeMultiplier(16)->Range(4 << 10, 1 << 20)->Arg(4 << 20)->ArgName("bytes");
BENCHMARK(BM_WriteMbuf)->RangeMultiplier(16)->Range(4 << 10, 1 << 20)->Arg(4 << 20)->ArgName("bytes");

}  // namespace

BENCHMARK_MAIN();
