// The recorder's hot path, end to end in one process: samples enter the
// receive callback (skip-frame check, queue under the byte budget),
// the write thread takes them into the bag writer (chunks, compression), the
// flush thread syncs every 200 ms, and the run ends with the file closed,
// renamed and fsync'd. Timed from the first callback to that last fsync.
//
// Baseline: the same bytes, written with looped write(2) calls into one new
// file and fsync'd once: the least any recorder must do to get those
// payloads onto the disk durably, on the same disk, in the same run. The
// recorder also writes record headers, indexes and connection records. The
// recorder can come out ahead: it starts the writeback of each chunk as it is written and syncs
// while its subscriptions end, where the loop writes everything first and
// then waits for one fsync. RawWriteSyncRange is the loop with that same
// writeback, for comparison. The recorder keeps the received bytes (the
// receive buffer shares them) as the loop writes its own buffer: the same
// bytes from the same kind of buffer.
//
// RawBlockWriteFsync is the fairer floor: the same payloads packed into
// 1 MiB blocks, each written with one write(2), and fsync'd once. A writer
// that issues one system call per small sample looks slow beside it; the
// goal, 80% of it uncompressed from 4 KiB up, is measured against this one.
//
// Recorder_Paced80 offers samples at 80% of the block writer's rate with the
// default 256 MiB budget and reports the drops (the goal is none); its rate
// is the pacing's, plus up to the write thread's 250 ms queue poll, in
// which it sees the stop after an idle wait. Recorder_Overload
// offers as fast as it can into a 1 MiB budget and checks that every sample
// is accounted for: offered == written + dropped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "block_writer.h"
#include "recorder_test_peer.h"
#include "tix/base/io.h"
#include "tix/testsupport/fake_daemon.h"
#include "tix/tixbag/tix_bag_reader.h"
#include "tix/tools/tix_common.h"

namespace {

namespace fs = std::filesystem;
using tix::cm::type::RecvBuffer;
using tix::tixbag::FileCompressionType;
using tix::tixbag::RecorderOptions;
using tix::tixbag::TixRecorder;
using tix::tixbag::TixRecorderTestPeer;

constexpr const char* kKey = "/bench/event[1]";

const fs::path& Dir() {
    static const fs::path dir = [] {
        const fs::path d = fs::current_path() / ("bench-bag-record-" + std::to_string(getpid()));
        fs::create_directories(d / "rt");
        setenv("TIX_RUNTIME_DIR", (d / "rt").c_str(), 1);
        // The drop lines of the overload case would time the console.
        setenv("TIX_LOG_LEVEL", "error", 0);
        return d;
    }();
    return dir;
}

// A recording looks events up at a daemon: one that knows none will do
// (the samples come in through the receive callback).
void OfferDaemon() {
    static auto* daemon = [] {
        auto* d = new tix::testsupport::FakeToolsService("1");
        d->OfferService();
        return d;
    }();
    (void)daemon;
}

std::uint64_t CountFor(std::size_t payload) {
    // 64 MiB of payload per run.
    return (64ULL << 20U) / payload;
}

// Bytes that do not compress to nothing: the compressed cases pay for the
// compression they would pay on real data.
std::vector<std::uint8_t> Bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = 2463534242U;
    for (auto& b : out) {
        x ^= x << 13U;
        x ^= x >> 17U;
        x ^= x << 5U;
        b = static_cast<std::uint8_t>(x & 0x3FU);
    }
    return out;
}

void SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        (void)close(fd);
    }
}

struct RunResult {
    double seconds{0.0};
    std::uint64_t dropped{0};
    std::uint64_t written{0};
};

// One recording of count samples of the payload; period 0 = as fast as possible.
RunResult RecordOnce(std::size_t payload, FileCompressionType compression, std::uint64_t count,
                     std::uint32_t budget, std::chrono::nanoseconds period, bool countWritten,
                     unsigned producers = 1U) {
    static int run = 0;
    const std::string name = "r" + std::to_string(run++);
    RecorderOptions o;
    o.recordAll = true;
    o.name = name;
    o.path = Dir().string() + "/";
    o.compressionType = compression;
    o.buffSize = budget;
    o.limit = 0;
    o.minSpace = 1;
    TixRecorder recorder(o);
    TixRecorderTestPeer peer(recorder);
    std::thread runner([&recorder] { (void)recorder.Run(); });
    while (!peer.QueueReady()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One event per producer: the runtime delivers each event on its own thread.
    std::vector<std::string> keys;
    for (unsigned p = 0; p < producers; ++p) {
        keys.push_back(p == 0U ? std::string(kKey) : "/bench/event" + std::to_string(p) + "[1]");
        peer.AddKey(keys.back());
    }
    const RecvBuffer sample(Bytes(payload));
    // Paced in steps of up to 64 samples (a sleep per small sample would
    // measure the sleep), and at least 64 steps per run.
    const std::uint64_t step = std::max<std::uint64_t>(1U, std::min<std::uint64_t>(64U, count / 64U));
    const auto start = std::chrono::steady_clock::now();
    auto produce = [&](unsigned p) {
        for (std::uint64_t i = p; i < count; i += producers) {
            if (period.count() != 0 && i % step == 0U) {
                std::this_thread::sleep_until(start + period * static_cast<std::int64_t>(i));
            }
            recorder.SubscribeCallback(keys[p], sample);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned p = 1; p < producers; ++p) {
        threads.emplace_back(produce, p);
    }
    produce(0U);
    for (auto& t : threads) {
        t.join();
    }
    recorder.Stop();
    runner.join();
    const std::string bag = o.path + name + ".bag";
    SyncFile(bag);
    RunResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.dropped = peer.Dropped();
    if (countWritten) {
        tix::tixbag::TixBagReader reader(bag);
        r.written = reader.Init() == 0 ? reader.GetBagInfo().msgCount_ : 0U;
    }
    fs::remove(bag);
    return r;
}

// syncRange: also start the writeback of every MiB once it is written, as
// the bag writer does for each chunk it writes.
double RawOnce(std::size_t payload, std::uint64_t count, bool syncRange = false) {
    const std::string path = (Dir() / "raw.bin").string();
    const std::vector<std::uint8_t> bytes = Bytes(payload);
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    constexpr off_t kRange = 1 << 20;
    off_t written = 0;
    off_t started = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!tix::base::WriteAll(fd, bytes.data(), bytes.size())) {
            break;
        }
        written += static_cast<off_t>(bytes.size());
        if (syncRange && written - started >= kRange) {
            (void)sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
            started = written;
        }
    }
    (void)fsync(fd);
    (void)close(fd);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(path);
    return s;
}

double BlockOnce(std::size_t payload, std::uint64_t count) {
    return tix::bench::BlockWriteFsync((Dir() / "block.bin").string(), Bytes(payload), count);
}

// Rates over every iteration: the totals divided by the whole manual time.
void Rates(benchmark::State& state, std::size_t payload, std::uint64_t count) {
    const double messages = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.counters["msgs/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(messages * static_cast<double>(payload) / 1e6, benchmark::Counter::kIsRate);
}

void Recorder(benchmark::State& state) {
    const auto payload = static_cast<std::size_t>(state.range(0));
    const auto compression = static_cast<FileCompressionType>(state.range(1));
    const std::uint64_t count = CountFor(payload);
    std::uint64_t dropped = 0;
    for (auto _ : state) {
        const RunResult r =
            RecordOnce(payload, compression, count, 268435456U, std::chrono::nanoseconds(0), false);
        dropped += r.dropped;
        state.SetIterationTime(r.seconds);
    }
    state.counters["dropped"] = static_cast<double>(dropped);
    Rates(state, payload, count);
}

void RawWriteFsync(benchmark::State& state) {
    const auto payload = static_cast<std::size_t>(state.range(0));
    const std::uint64_t count = CountFor(payload);
    for (auto _ : state) {
        state.SetIterationTime(RawOnce(payload, count));
    }
    Rates(state, payload, count);
}

void RawBlockWriteFsync(benchmark::State& state) {
    const auto payload = static_cast<std::size_t>(state.range(0));
    const std::uint64_t count = CountFor(payload);
    for (auto _ : state) {
        state.SetIterationTime(BlockOnce(payload, count));
    }
    Rates(state, payload, count);
}

// Not the goal's baseline: the raw loop with the bag writer's early
// writeback, to show what of the recorder's rate that writeback gives.
void RawWriteSyncRange(benchmark::State& state) {
    const auto payload = static_cast<std::size_t>(state.range(0));
    const std::uint64_t count = CountFor(payload);
    for (auto _ : state) {
        state.SetIterationTime(RawOnce(payload, count, true));
    }
    Rates(state, payload, count);
}

void Recorder_Paced80(benchmark::State& state) {
    const auto payload = static_cast<std::size_t>(state.range(0));
    const std::uint64_t count = CountFor(payload);
    std::uint64_t dropped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double raw = BlockOnce(payload, count);
        state.ResumeTiming();
        // 80% of the block writer's rate: each sample gets 1.25x its time per sample.
        const auto period =
            std::chrono::nanoseconds(static_cast<std::int64_t>(raw * 1.25e9 / static_cast<double>(count)));
        const RunResult r = RecordOnce(payload, FileCompressionType::NONE, count, 268435456U, period, false);
        dropped += r.dropped;
        state.SetIterationTime(r.seconds);
    }
    state.counters["dropped"] = static_cast<double>(dropped);
    Rates(state, payload, count);
}

void Recorder_Overload(benchmark::State& state) {
    const auto payload = static_cast<std::size_t>(state.range(0));
    const std::uint64_t count = CountFor(payload);
    std::uint64_t dropped = 0;
    std::uint64_t written = 0;
    std::uint64_t offered = 0;
    for (auto _ : state) {
        const RunResult r = RecordOnce(payload, FileCompressionType::NONE, count, 1U << 20U,
                                       std::chrono::nanoseconds(0), true);
        dropped += r.dropped;
        written += r.written;
        offered += count;
        state.SetIterationTime(r.seconds);
    }
    state.counters["offered"] = static_cast<double>(offered);
    state.counters["written"] = static_cast<double>(written);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["balanced"] = offered == written + dropped ? 1.0 : 0.0;
    Rates(state, payload, count);
    if (offered != written + dropped) {
        state.SkipWithError("offered != written + dropped");
    }
}

// 4 KiB samples of 1, 4 and 16 events received on their own threads.
void Recorder_Producers(benchmark::State& state) {
    const std::size_t payload = 4096U;
    const std::uint64_t count = CountFor(payload);
    const auto producers = static_cast<unsigned>(state.range(0));
    std::uint64_t dropped = 0;
    for (auto _ : state) {
        const RunResult r = RecordOnce(payload, FileCompressionType::NONE, count, 268435456U,
                                       std::chrono::nanoseconds(0), false, producers);
        dropped += r.dropped;
        state.SetIterationTime(r.seconds);
    }
    state.counters["dropped"] = static_cast<double>(dropped);
    Rates(state, payload, count);
}

BENCHMARK(RawWriteFsync)->Arg(64)->Arg(4096)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawBlockWriteFsync)
    ->Arg(64)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RawWriteSyncRange)->Arg(4096)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Recorder)
    ->ArgsProduct({{64, 4096, 65536, 1 << 20}, {0, 1, 2}})
    ->ArgNames({"payload", "compression"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Recorder_Paced80)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Recorder_Producers)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Recorder_Overload)->Arg(4096)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    (void)Dir();
    OfferDaemon();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tix::tixtools::Shutdown();
    std::error_code ec;
    fs::remove_all(Dir(), ec);
    return 0;
}
