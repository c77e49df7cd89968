// tixbag play through the real processes: wardend (pid 1 of a PID namespace
// of its own, the e2e harness's Partition) and the tixbag program, each in a
// process of its own, playing a 1 kHz bag of 2000 messages of 64 bytes,
// written here with the bag library. A subscriber in this process takes the
// arrivals; the figures are those of pacing.h against the bag's recorded
// offsets (player_*).
// Baseline, in the same iteration, just after the play: record_pub, the
// recorder tests' publisher, in a process of its own, publishing the same
// bytes (Payload(seed, i, 64), the bag's payloads) on the same event and
// transport at 1 kHz, each sample after a bare sleep_until on its due time
// (pacer_*). It is fair: it is the simplest correct pacer a program of this
// system can be, with the same runtime, the same subscriber and the same
// machine at the same moment, so what the player adds (its start, the bag
// reading, its clock and reports) is the difference. Both are measured at
// the subscriber: the receiving side's delays are in both figures alike.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pacing.h"
#include "partition.h"
#include "process.h"
#include "record_payload.h"
#include "tix/com/config/config_store.h"
#include "tix/com/node_handle.h"
#include "tix/tixbag/event_msg.h"
#include "tix/tixbag/tix_bag_file.h"

namespace {

using namespace tix::e2e;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kCount = 2000;
constexpr std::size_t kSize = 64;
constexpr std::uint32_t kSeed = 9;
constexpr std::uint16_t kId = 23;
constexpr std::uint64_t kBagStart = 1700000000000ULL;
const char kEvent[] = "/bench/play_live";

TempDir& Dir() {
    static TempDir dir("tix-bench-bag-play-live");
    return dir;
}

// wardend with the recorder tests' types for the whole run; null when it
// cannot run in a PID namespace of its own or does not start.
Partition* Daemon() {
    static const std::unique_ptr<Partition> daemon = []() -> std::unique_ptr<Partition> {
        const std::string unshare = PidNamespaceUnshare();
        if (unshare.empty()) {
            return nullptr;
        }
        auto p = std::make_unique<Partition>(unshare, "54", TIX_RECORD_MSG_DIR, Dir() / "rt");
        return p->WaitLog("Wardend server init finished.") ? std::move(p) : nullptr;
    }();
    return daemon.get();
}

// The partition's environment, logging what a run of the tools logs.
std::map<std::string, std::string> Env(const std::string& log) {
    auto env = Daemon()->Env(log);
    env["TIX_LOG_LEVEL"] = "info";
    env["TZ"] = "UTC";
    return env;
}

// The DDS event of record_pub --id kId.
std::string Topic() {
    return "RecordTopic" + std::to_string(kId);
}

// Messages 1 ms apart, message i holding Payload(kSeed, i, kSize).
const std::string& BagPath() {
    static const std::string path = [] {
        const std::string p = Dir() / "pace.bag";
        tix::tixbag::TixBagFile bag;
        tix::tixbag::EventMsg m;
        m.eventName_ = kEvent;
        m.dataType_ = "/e2e/Blob";
        m.driverType_ = tix::wardend::DriverType::DDS;
        m.ddsEventInfo_.serviceId = static_cast<std::uint16_t>(0x2000U + kId);
        m.ddsEventInfo_.instanceId = 1U;
        m.ddsEventInfo_.domainId = 3U;
        m.ddsEventInfo_.topicName = Topic();
        m.ddsEventInfo_.networkIP = "127.0.0.1";
        m.ddsEventInfo_.subnetMask = "255.0.0.0";
        m.ddsEventInfo_.historyDepth = kCount;
        if (bag.OpenWrite(p, "", "pace") != 0) {
            return std::string();
        }
        for (std::uint32_t i = 0; i < kCount; ++i) {
            const auto b = Payload(kSeed, i, kSize);
            if (bag.Write(m, kBagStart + i, b.data(), static_cast<std::uint32_t>(b.size())) != 0) {
                return std::string();
            }
        }
        return bag.CloseWrite() == 0 ? p : std::string();
    }();
    return path;
}

struct Subscription {
    Subscription() {
        auto c = std::make_shared<tix::com::config::DDSEventConfig>(kEvent, false);
        c->SetDomainId(3);
        c->SetServiceId(static_cast<std::uint16_t>(0x2000U + kId));
        c->SetInstanceId(1);
        c->SetEventTopicName(Topic());
        c->SetNetwork("127.0.0.1");
        tix::com::config::Config::AddDDSEventConfig(c);
        sub = node.Subscribe<tix::cm::type::RecvBuffer>(kEvent, kCount, [this](tix::cm::type::RecvBuffer b) {
            const std::vector<std::uint8_t> bytes(b.GetData(), b.GetData() + b.GetSize());
            const std::uint32_t i = PayloadIndex(bytes);
            sink.Take(i, bytes == Payload(kSeed, i, kSize));
        });
    }
    tix::com::NodeHandle node{""};
    tix::bench::Arrivals sink{kCount};
    tix::com::Subscriber sub;
};

Subscription& Sub() {
    static Subscription s;
    return s;
}

std::vector<double> DueUs() {
    std::vector<double> due;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        due.push_back(static_cast<double>(i) * 1000.0);
    }
    return due;
}

// tixbag play of the bag; "" when every message arrived.
std::string PlayOnce(Subscription& s, int run) {
    s.sink.Reset();
    ProcessOptions o;
    o.argv = {Bin("tixbag"), "play", BagPath(), "-d", "0.3", "-q"};
    o.env = Env("play" + std::to_string(run) + ".log");
    auto play = Process::Start(o);
    const int rc = play->Wait(60000);
    if (rc != 0) {
        return "tixbag play ended with " + std::to_string(rc) + ": " + play->Stdout() + play->Stderr();
    }
    return s.sink.WaitAll(std::chrono::seconds(30)) ? std::string() : "messages lost by the player";
}

// record_pub at 1 kHz; "" when every message arrived.
std::string PaceOnce(Subscription& s, int run) {
    s.sink.Reset();
    ProcessOptions o;
    o.argv = {Bin("record_pub"),
              "--event",
              kEvent,
              "--kind",
              "dds",
              "--count",
              std::to_string(kCount),
              "--hz",
              "1000",
              "--size",
              std::to_string(kSize),
              "--seed",
              std::to_string(kSeed),
              "--id",
              std::to_string(kId),
              "--wait-subscriber"};
    o.env = Env("pacer" + std::to_string(run) + ".log");
    auto pub = Process::Start(o);
    if (!pub->WaitForStdout("[INFO]: DONE " + std::to_string(kCount), 60000)) {
        return "the pacer did not end: " + pub->Stdout() + pub->Stderr();
    }
    const bool all = s.sink.WaitAll(std::chrono::seconds(30));
    pub->WriteStdin("", true);
    (void)pub->Wait(10000);
    return all ? std::string() : "messages lost by the pacer";
}

void BM_PlayThroughProcesses(benchmark::State& state) {
    if (!Daemon()) {
        state.SkipWithError("wardend did not start in a PID namespace of its own");
        return;
    }
    // This process subscribes through the partition's runtime.
    setenv("TIX_RUNTIME_DIR", (Dir() / "rt").c_str(), 1);
    setenv("TIX_JSON", (Daemon()->Dir() + "/tix.json").c_str(), 1);
    setenv("TIX_LOG_LEVEL", "error", 1);
    if (BagPath().empty()) {
        state.SkipWithError("the bag could not be written");
        return;
    }
    auto& s = Sub();
    static int run = 0;
    std::vector<Clock::time_point> player;
    std::vector<Clock::time_point> pacer;
    std::uint32_t bad = 0;
    for (auto _ : state) {
        std::string error = PlayOnce(s, run);
        player = s.sink.At();
        bad += s.sink.Bad();
        if (error.empty()) {
            error = PaceOnce(s, run);
            pacer = s.sink.At();
            bad += s.sink.Bad();
        }
        ++run;
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    const auto due = DueUs();
    tix::bench::ReportPacing(state, player, due, "player_");
    tix::bench::ReportPacing(state, pacer, due, "pacer_");
    state.counters["bad"] = static_cast<double>(bad);
}

BENCHMARK(BM_PlayThroughProcesses)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
