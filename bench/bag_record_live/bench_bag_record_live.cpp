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
// And of the recorder: peak_MiB, its resident size at its most (VmHWM), and
// given_back, the times it gave the memory of a burst back (its log).
// The time is the recording's, from the recorder's subscription to the
// publisher's last sample taken.
//
// BM_BurstMemory sends the same 1 GiB of 64 KiB and 1 MiB samples at twice
// the block writer's rate and tells the recorder's resident size: before the
// burst, at its most (VmHWM) and 8 s after the publisher's last sample, or
// once the recorder has written its queue if that is later (kept_MiB). The
// writer keeps up with the burst or not as the machine goes; with "zlib" it
// writes compressed (the samples do not compress) and cannot, so that its
// queue fills to its budget of 256 MiB.
//
// With TIX_BENCH_BASELINE_TIXBAG naming the tixbag program of another build
// (e.g. of the commit before a change), every case runs with both recorders,
// "recorder:this" and right after it "recorder:baseline", under the same
// daemon and publisher. The baseline is fair: both recorders get the same
// samples at the same share of a block writer's rate measured just before
// each run, the same options and the same wait after the burst (until their
// own writer has caught up); only the recorder program differs. The figures
// that tell are those of the runs whose queue filled (queue_full_runs 1):
// there the burst was held by the recorder itself.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "block_writer.h"
#include "process.h"
#include "record_payload.h"
#include "tix/testsupport/proc_status.h"
#include "tix/testsupport/thread_cpu.h"
#include "tix/tixbag/tix_bag_reader.h"

namespace {

using namespace tix::e2e;
namespace fs = std::filesystem;

constexpr const char* kEvent = "/bench/record[i21]";
constexpr std::uint64_t kBytesPerRun = 1ULL << 30U;
// The recorder's log line each time it gives the memory of a burst back.
constexpr const char* kGivenBack = "Recorder gave the memory of a burst back.";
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

// A recorder program the runs use.
struct Recorder {
    std::string name;
    std::string program;
};

// This build's tixbag and, where TIX_BENCH_BASELINE_TIXBAG names one,
// another build's.
std::vector<Recorder> Recorders() {
    std::vector<Recorder> out = {{"this", Bin("tixbag")}};
    const char* baseline = std::getenv("TIX_BENCH_BASELINE_TIXBAG");
    if (baseline != nullptr && *baseline != '\0') {
        out.push_back({"baseline", baseline});
    }
    return out;
}

struct Outcome {
    bool ok{false};
    double seconds{0.0};
    double offerSeconds{0.0};  // the publisher's, first to last sample
    std::uint64_t written{0};
    std::uint64_t dropped{0};
    bool queueFull{false};       // the recorder's own queue dropped (its writer behind)
    std::uint64_t givenBack{0};  // times the recorder gave the memory of a burst back
    // The recorder's resident size (KiB): at its subscription, at its most,
    // and before its stop.
    std::size_t beforeKiB{0};
    std::size_t peakKiB{0};
    std::size_t keptKiB{0};
    std::string error;
};

// What one case sends and how the recording goes.
struct Plan {
    std::size_t size{0};
    double share{0.0};  // of the block writer's rate
    std::vector<std::string> recordArgs;
    // How long the recorder runs on after the publisher's last sample; with
    // settle, then until its writer has caught up, and a second more.
    std::chrono::milliseconds keep{500};
    bool settle{false};
};

// Waits until the thread "tixbag_dowrite" of pid has not run for 10 ms in
// the last 500 ms (its queue drained), at most 5 minutes.
void WaitForIdleWriter(pid_t pid) {
    const auto writer = [](const std::string& name) { return name == "tixbag_dowrite"; };
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::uint64_t before = tix::testsupport::ThreadsCpuNs(pid, writer);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::uint64_t now = tix::testsupport::ThreadsCpuNs(pid, writer);
        if (now - before < 10000000U) {
            return;
        }
        before = now;
    }
}

Outcome RecordOnce(const Recorder& recorder, const Plan& plan, std::uint64_t count, double hz, int run) {
    const std::size_t size = plan.size;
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
    ro.argv = {recorder.program, "record", kEvent, "-O", name};
    ro.argv.insert(ro.argv.end(), plan.recordArgs.begin(), plan.recordArgs.end());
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
    out.beforeKiB = tix::testsupport::StatusKiB(rec->Pid(), "VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const bool done = pub->WaitForStdout("[INFO]: DONE " + std::to_string(count), 300000);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The samples taken from the connection reach the recorder's queue.
    std::this_thread::sleep_for(plan.keep);
    if (plan.settle) {
        WaitForIdleWriter(rec->Pid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    out.keptKiB = tix::testsupport::StatusKiB(rec->Pid(), "VmRSS");
    out.peakKiB = tix::testsupport::StatusKiB(rec->Pid(), "VmHWM");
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
    for (std::size_t from = text.find(kGivenBack); from != std::string::npos;
         from = text.find(kGivenBack, from + 1U)) {
        ++out.givenBack;
    }
    out.ok = true;
    return out;
}

// The figures of the runs of one case.
struct Totals {
    std::uint64_t sent{0};
    std::uint64_t written{0};
    std::uint64_t dropped{0};
    std::uint64_t queueFull{0};
    std::uint64_t givenBack{0};
    double blockRate{0.0};
    double offeredRate{0.0};
    double pubRate{0.0};
    double beforeKiB{0.0};
    double peakKiB{0.0};
    double keptKiB{0.0};
};

// Runs the case's iterations: 1 GiB of samples.
bool RunCase(benchmark::State& state, const Recorder& recorder, const Plan& plan, Totals& t) {
    const std::size_t size = plan.size;
    if (!Daemon()) {
        state.SkipWithError("wardend did not start");
        return false;
    }
    const std::uint64_t count = kBytesPerRun / size;
    const std::vector<std::uint8_t> payload = Payload(5, 0, size);
    static int run = 0;
    for (auto _ : state) {
        const double block = tix::bench::BlockWriteFsync(Dir() / "block.bin", payload, count);
        const double bytesPerSecond = static_cast<double>(count * size) / block;
        t.blockRate += bytesPerSecond;
        t.offeredRate += bytesPerSecond * plan.share;
        const Outcome o =
            RecordOnce(recorder, plan, count, bytesPerSecond * plan.share / static_cast<double>(size), run++);
        if (!o.ok) {
            state.SkipWithError(o.error.c_str());
            return false;
        }
        state.SetIterationTime(o.seconds);
        t.pubRate += static_cast<double>(count * size) / o.offerSeconds;
        t.sent += count;
        t.written += o.written;
        t.dropped += o.dropped;
        t.queueFull += o.queueFull ? 1U : 0U;
        t.givenBack += o.givenBack;
        t.beforeKiB += static_cast<double>(o.beforeKiB);
        t.peakKiB += static_cast<double>(o.peakKiB);
        t.keptKiB += static_cast<double>(o.keptKiB);
    }
    return true;
}

void CountSamples(benchmark::State& state, std::size_t size, const Totals& t) {
    state.counters["sent"] = static_cast<double>(t.sent);
    state.counters["written"] = static_cast<double>(t.written);
    state.counters["dropped"] = static_cast<double>(t.dropped);
    state.counters["queue_full_runs"] = static_cast<double>(t.queueFull);
    state.counters["given_back"] = static_cast<double>(t.givenBack);
    state.counters["peak_MiB"] = t.peakKiB / static_cast<double>(state.iterations()) / 1024.0;
    state.counters["unreported"] = static_cast<double>(t.sent) - static_cast<double>(t.written + t.dropped);
    state.counters["lost_pct"] =
        100.0 * static_cast<double>(t.sent - t.written) / static_cast<double>(t.sent);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(t.written * size) / 1e6, benchmark::Counter::kIsRate);
}

void RecordThroughProcesses(benchmark::State& state, const Recorder& recorder, std::size_t size, int pct) {
    Plan plan;
    plan.size = size;
    plan.share = pct / 100.0;
    Totals t;
    if (!RunCase(state, recorder, plan, t)) {
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["block_MBps"] = t.blockRate / n / 1e6;
    state.counters["offered_MBps"] = t.offeredRate / n / 1e6;
    state.counters["pub_MBps"] = t.pubRate / n / 1e6;
    CountSamples(state, size, t);
}

void BurstMemory(benchmark::State& state, const Recorder& recorder, std::size_t size, bool zlib) {
    Plan plan;
    plan.size = size;
    plan.share = 2.0;
    if (zlib) {
        plan.recordArgs = {"--compression", "zlib"};
    }
    plan.keep = std::chrono::seconds(8);
    plan.settle = true;
    Totals t;
    if (!RunCase(state, recorder, plan, t)) {
        return;
    }
    const double mib = static_cast<double>(state.iterations()) * 1024.0;
    state.counters["before_MiB"] = t.beforeKiB / mib;
    state.counters["kept_MiB"] = t.keptKiB / mib;
    CountSamples(state, size, t);
}

// One run of 1 GiB, timed by the recording.
template <typename Run>
void Register(const std::string& name, Run run) {
    benchmark::RegisterBenchmark(name.c_str(), run)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

// Each case once per recorder, the recorders one after the other.
void RegisterCases() {
    const std::vector<Recorder> recorders = Recorders();
    for (const std::size_t size : {std::size_t{4096}, std::size_t{65536}, std::size_t{1} << 20U}) {
        for (const int pct : {40, 60, 80, 100, 120}) {
            for (const Recorder& r : recorders) {
                const std::string name = "BM_RecordThroughProcesses/size:" + std::to_string(size) +
                                         "/pct:" + std::to_string(pct) + "/recorder:" + r.name;
                Register(name, [r, size, pct](benchmark::State& state) {
                    RecordThroughProcesses(state, r, size, pct);
                });
            }
        }
    }
    for (const bool zlib : {false, true}) {
        for (const std::size_t size : {std::size_t{65536}, std::size_t{1} << 20U}) {
            for (const Recorder& r : recorders) {
                const std::string name = "BM_BurstMemory/size:" + std::to_string(size) +
                                         (zlib ? "/zlib" : "") + "/recorder:" + r.name;
                Register(name,
                         [r, size, zlib](benchmark::State& state) { BurstMemory(state, r, size, zlib); });
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RegisterCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
