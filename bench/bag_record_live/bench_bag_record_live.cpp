// tixbag record through the real processes: wardend, a publisher (the
// recorder's end-to-end publisher, record_pub) and the tixbag program, each
// in a process of its own. For samples of 4 KiB, 64 KiB and 1 MiB the
// publisher sends 1 GiB (four times the recorder's budget) at a share
// (40-120%) of the block writer's rate. The baseline is fair:
//  - the block writer (tix::bench::BlockWriteFsync: the same bytes in 1 MiB
//    writes and one fsync) runs in the same iteration, just before the
//    recording, on the same disk, so both see the same machine;
//  - the publisher offers the asked rate: it builds a ring of payloads once
//    (record_pub --prepared) and only patches each sample's index, so its
//    own cost no longer caps what is offered (pub_MBps, its achieved rate,
//    is reported beside offered_MBps, the asked one);
//  - MB/s is what was written: the bytes of the messages in the bag over
//    the recording's time.
// What became of the samples:
//  - written: messages in the bag;
//  - dropped: the recorder's own "dropped" figure (its log's last line);
//  - queue_full_runs: runs in which the recorder's queue itself dropped (its
//    writer behind), the rest being the runtime's;
//  - unreported: sent - written - dropped, samples lost silently (goal: 0,
//    always);
//  - lost_pct: the share of the samples sent not written (goal: 0 up to 80%).
// The time is the recording's, from the recorder's subscription to the
// publisher's last sample taken.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "block_writer.h"
#include "process.h"
#include "record_payload.h"
#include "tix/tixbag/tix_bag_reader.h"

namespace {

using namespace tix::e2e;
namespace fs = std::filesystem;

constexpr const char* kEvent = "/bench/record[i21]";
constexpr std::uint64_t kBytesPerRun = 1ULL << 30U;
// Payloads the publisher prepares and sends in turn.
constexpr const char* kPrepared = "8";

TempDir& Dir() {
    static TempDir dir("tix-bench-bag-record-live");
    return dir;
}

std::map<std::string, std::string> Env(const std::string& log) {
    return {{"TIX_RUNTIME_DIR", Dir() / "rt"},
            {"TIX_JSON", Dir() / "tix.json"},
            {"TIX_LOG_LEVEL", "info"},
            {"TIX_LOG_FILE", Dir() / log},
            {"TZ", "UTC"}};
}

// wardend with the recorder tests' types, in a PID namespace of its own
// where it can, for the whole run.
bool Daemon() {
    static std::unique_ptr<Process> daemon = [] {
        WriteFile(Dir() / "tix.json", R"({"wardend":{"instanceId":"53"}})");
        ProcessOptions o;
        o.argv = {Bin("wardend"), "-p", TIX_RECORD_MSG_DIR};
        const std::string unshare = PidNamespaceUnshare();
        if (!unshare.empty()) {
            o.argv.insert(o.argv.begin(), {unshare, "--pid", "--fork", "--kill-child", "--mount-proc"});
        }
        o.env = Env("wardend.log");
        auto p = Process::Start(o);
        Eventually(
            [] {
                return ReadFile(Dir() / "wardend.log").find("Wardend server init finished.") !=
                       std::string::npos;
            },
            10000);
        return p;
    }();
    return ReadFile(Dir() / "wardend.log").find("Wardend server init finished.") != std::string::npos;
}

struct Outcome {
    bool ok{false};
    double seconds{0.0};
    double offerSeconds{0.0};  // the publisher's, first to last sample
    std::uint64_t written{0};
    std::uint64_t dropped{0};
    bool queueFull{false};  // the recorder's own queue dropped (its writer behind)
    std::string error;
};

Outcome RecordOnce(std::size_t size, std::uint64_t count, double hz, int run) {
    Outcome out;
    const std::string name = "run" + std::to_string(run);
    const std::string log = name + ".log";
    ProcessOptions po;
    po.argv = {Bin("record_pub"),
               "--event",
               kEvent,
               "--kind",
               "dds",
               "--count",
               std::to_string(count),
               "--hz",
               std::to_string(hz),
               "--size",
               std::to_string(size),
               "--seed",
               "5",
               "--id",
               "21",
               "--prepared",
               kPrepared,
               "--wait-subscriber"};
    po.env = Env(name + "_pub.log");
    auto pub = Process::Start(po);
    if (!pub->WaitForStdout("[INFO]: READY", 10000)) {
        out.error = "publisher not ready: " + pub->Stderr();
        return out;
    }
    ProcessOptions ro;
    ro.argv = {Bin("tixbag"), "record", kEvent, "-O", name};
    ro.env = Env(log);
    ro.cwd = Dir().Path();
    auto rec = Process::Start(ro);
    if (!rec->WaitForStdout(std::string("[INFO]: Subscribing to ") + kEvent, 20000)) {
        out.error = "no subscription: " + rec->Stdout();
        rec->Signal(SIGINT);
        (void)rec->Wait(10000);
        pub->WriteStdin("", true);
        (void)pub->Wait(10000);
        return out;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool done = pub->WaitForStdout("[INFO]: DONE " + std::to_string(count), 300000);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The samples taken from the connection reach the recorder's queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rec->Signal(SIGINT);
    const int rc = rec->Wait(60000);
    pub->WriteStdin("", true);
    (void)pub->Wait(10000);
    const std::string said = pub->Stdout();
    const std::string offered = "[INFO]: OFFERED ";
    const auto offeredAt = said.find(offered);
    if (offeredAt == std::string::npos ||
        std::sscanf(said.c_str() + offeredAt + offered.size(), "%lf", &out.offerSeconds) != 1) {
        out.error = "the publisher did not tell its time";
        return out;
    }
    const std::string text = ReadFile(Dir() / log);
    const std::string mark = "Recorder run finish.[received=";
    const auto at = text.rfind(mark);
    unsigned long long received = 0;
    unsigned long long dropped = 0;
    if (!done || rc != 0 || at == std::string::npos ||
        std::sscanf(text.c_str() + at + mark.size(), "%llu, dropped=%llu]", &received, &dropped) != 2) {
        out.error = "the recording did not end as it should (status " + std::to_string(rc) + ")";
        return out;
    }
    const std::string bag = Dir() / (name + ".bag");
    {
        tix::tixbag::TixBagReader reader(bag);
        out.written = reader.Init() == 0 ? reader.GetBagInfo().msgCount_ : 0U;
    }
    std::error_code ec;
    fs::remove(bag, ec);
    out.dropped = dropped;
    out.queueFull = text.find("Recorder drop msg out of buffer.") != std::string::npos;
    out.ok = true;
    return out;
}

void BM_RecordThroughProcesses(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const double share = static_cast<double>(state.range(1)) / 100.0;
    if (!Daemon()) {
        state.SkipWithError("wardend did not start");
        return;
    }
    const std::uint64_t count = kBytesPerRun / size;
    const std::vector<std::uint8_t> payload = Payload(5, 0, size);
    static int run = 0;
    std::uint64_t sent = 0;
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    std::uint64_t queueFull = 0;
    double blockRate = 0.0;
    double offeredRate = 0.0;
    double pubRate = 0.0;
    for (auto _ : state) {
        const double block = tix::bench::BlockWriteFsync(Dir() / "block.bin", payload, count);
        const double bytesPerSecond = static_cast<double>(count * size) / block;
        blockRate += bytesPerSecond;
        offeredRate += bytesPerSecond * share;
        const Outcome o = RecordOnce(size, count, bytesPerSecond * share / static_cast<double>(size), run++);
        if (!o.ok) {
            state.SkipWithError(o.error.c_str());
            return;
        }
        state.SetIterationTime(o.seconds);
        pubRate += static_cast<double>(count * size) / o.offerSeconds;
        sent += count;
        written += o.written;
        dropped += o.dropped;
        queueFull += o.queueFull ? 1U : 0U;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["block_MBps"] = blockRate / n / 1e6;
    state.counters["offered_MBps"] = offeredRate / n / 1e6;
    state.counters["pub_MBps"] = pubRate / n / 1e6;
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(written * size) / 1e6, benchmark::Counter::kIsRate);
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["written"] = static_cast<double>(written);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["queue_full_runs"] = static_cast<double>(queueFull);
    state.counters["unreported"] = static_cast<double>(sent) - static_cast<double>(written + dropped);
    state.counters["lost_pct"] = 100.0 * static_cast<double>(sent - written) / static_cast<double>(sent);
}

BENCHMARK(BM_RecordThroughProcesses)
    ->ArgsProduct({{4096, 65536, 1 << 20}, {40, 60, 80, 100, 120}})
    ->ArgNames({"size", "pct"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
