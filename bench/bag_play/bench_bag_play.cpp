// tixbag play's publishing loop, measured at a subscriber in the same process.
//
// Pacing: a bag of 1000 messages 1 ms apart (1 kHz) is played at rate 1 and
// rate 10; each arrival is compared with its due time, the message's bag
// offset divided by the rate (the figures of pacing.h: p50_us,
// p99_us, late_p50_us, late_p99_us, burst).
// Baseline: the simplest correct pacer over the same transport, the same
// bytes and the same schedule: sleep_until(due) then Publish. It is what the
// player must do per message without its bag reading, clock slicing and
// reports, so the difference is the player's own cost.
//
// Throughput: the same bag played with --immediate, timed from the first to
// the last arrival, against a bare loop publishing the same 1000 messages
// through a Publisher of the same transport.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pacing.h"
#include "tix/com/config/config_store.h"
#include "tix/com/node_handle.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tixbag/event_msg.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_player.h"

namespace {

using Clock = std::chrono::steady_clock;
// Shared by the bag, the publishing loops and the arrival sink, so one pass is complete exactly
// when indices 0 to 999 have each been seen once.
constexpr std::uint32_t kCount = 1000;
constexpr std::uint64_t kBagStart = 1700000000000ULL;
constexpr std::size_t kSize = 64;
const char kTopic[] = "bench_play_topic";

// Both statics are set up on the first call and last until the program exits, so the folder and
// the log level hold for all benchmarks in the run.
std::string TempDirPath() {
    static tix::testsupport::RuntimeDirScope dir("bag-play-bench");
    static const bool quiet = (dir.Set("TIX_LOG_LEVEL", "error"), true);
    (void)quiet;
    return dir.Root().Path();
}

// The first four bytes hold the index in host byte order, which the subscriber copies back to tell
// which message arrived; the other 60 are filler. Player and baselines send the same bytes because
// all of them build payloads here.
std::vector<std::uint8_t> Bytes(std::uint32_t i) {
    std::vector<std::uint8_t> b(kSize, 0x5A);
    std::memcpy(b.data(), &i, sizeof i);
    return b;
}

// Service, instance, domain and topic are repeated by hand in the subscriber's and the baselines'
// configs below; change them together, or the streams no longer meet at the one subscriber.
tix::wardend::DDSEventInfo Dds() {
    tix::wardend::DDSEventInfo d;
    d.serviceId = 0x4321;
    d.instanceId = 1;
    d.domainId = 2;
    d.topicName = kTopic;
    d.networkIP = "127.0.0.1";
    d.subnetMask = "255.0.0.0";
    d.historyDepth = 1000;
    return d;
}

const std::string& BagPath() {
    static const std::string path = [] {
        const std::string p = TempDirPath() + "/pace.bag";
        tix::tixbag::TixBagFile bag;
        tix::tixbag::EventMsg m;
        m.eventName_ = "/bench/play";
        m.dataType_ = "T";
        m.driverType_ = tix::wardend::DriverType::DDS;
        m.ddsEventInfo_ = Dds();
        if (bag.OpenWrite(p, "", "pace") == 0) {
            // Stamps are in milliseconds, one apart: message 999 lies 999 ms after message 0, so
            // it is due after 999 ms at rate 1 and after 99.9 ms at rate 10.
            for (std::uint32_t i = 0; i < kCount; ++i) {
                const auto b = Bytes(i);
                (void)bag.Write(m, kBagStart + i, b.data(), static_cast<std::uint32_t>(b.size()));
            }
            (void)bag.CloseWrite();
        }
        return p;
    }();
    return path;
}

// The receive callback captures this, so the object has to stay at one address; Sub() keeps it as
// a static. sub is declared after sink and is therefore destroyed before it.
struct Subscription {
    Subscription() {
        (void)TempDirPath();
        auto c = std::make_shared<tix::com::config::DDSEventConfig>("bench_play_sub", false);
        c->SetDomainId(2);
        c->SetServiceId(0x4321);
        c->SetInstanceId(1);
        c->SetEventTopicName(kTopic);
        c->SetNetwork("127.0.0.1");
        tix::com::config::Config::AddDDSEventConfig(c);
        sub = node.Subscribe<tix::cm::type::RecvBuffer>("bench_play_sub", 2000,
                                                        [this](tix::cm::type::RecvBuffer b) {
                                                            std::uint32_t i = 0;
                                                            if (b.GetSize() >= 4U) {
                                                                std::memcpy(&i, b.GetData(), 4);
                                                            }
                                                            // Contents are not compared here: passing true
                                                            // leaves only an index out of range or a repeated
                                                            // one to be counted as bad, and neither brings
                                                            // WaitAll closer to its count.
                                                            sink.Take(i, true);
                                                        });
    }
    tix::com::NodeHandle node{""};
    tix::bench::Arrivals sink{kCount};
    tix::com::Subscriber sub;
};

// One subscription serves every benchmark, so each pass has to Reset the sink first. Otherwise the
// indices of the previous pass are still marked as seen, new arrivals count as bad and WaitAll
// returns at once.
Subscription& Sub() {
    static Subscription s;
    return s;
}

// The figures of pacing.h, the due times being the offsets over the rate.
void Report(benchmark::State& state, const std::vector<Clock::time_point>& at, double rate) {
    std::vector<double> dueUs;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        // Offset i in milliseconds becomes microseconds: message 5 is due at 5000 us at rate 1 and
        // at 500 us at rate 10.
        dueUs.push_back(static_cast<double>(i) * 1000.0 / rate);
    }
    tix::bench::ReportPacing(state, at, dueUs);
}

// The first call also writes the bag, through BagPath(), inside the first timed iteration. The
// counters are unaffected, since they are worked out from arrival times alone.
tix::tixbag::PlayerOptions Options(double rate, bool immediate) {
    tix::tixbag::PlayerOptions o;
    o.bags = {BagPath()};
    o.rate = rate;
    o.delayTime = 0.2;  // lets the new publisher reach the subscriber
    o.quiet = true;
    o.immediate = immediate;
    return o;
}

void BM_PlayerPacing(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    auto& s = Sub();
    for (auto _ : state) {
        s.sink.Reset();
        tix::tixbag::TixPlayer player(Options(rate, false));
        // A successful Publish does not show that the messages arrived, so the sink is awaited
        // too; if Publish fails, the 20 s wait is skipped.
        if (!player.Publish() || !s.sink.WaitAll(std::chrono::seconds(20))) {
            state.SkipWithError("messages lost");
            return;
        }
    }
    // The sink holds only the last pass, so the figures describe the final iteration, not an
    // average of both.
    Report(state, s.sink.At(), rate);
}

void BM_SleepUntilPacing(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    auto& s = Sub();
    auto c = std::make_shared<tix::com::config::DDSEventConfig>("bench_play_pub", false);
    c->SetDomainId(2);
    c->SetServiceId(0x4321);
    c->SetInstanceId(1);
    c->SetEventTopicName(kTopic);
    c->SetNetwork("127.0.0.1");
    // A config name of its own, but the same DDS ids as the subscription, so these messages reach
    // the same sink as the player's.
    tix::com::config::Config::AddDDSEventConfig(c);
    tix::com::NodeHandle node("");
    auto pub = node.Advertise<tix::common::serialize::ShapeShifter>("bench_play_pub");
    // Messages sent before the subscriber is matched could be lost, and the pass would then never
    // be complete. The wait is outside the timed loop.
    while (pub.GetSubscriberCount() == 0U) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto _ : state) {
        s.sink.Reset();
        const auto start = Clock::now();
        // Due times are counted from one fixed start, so a late message does not push back those
        // after it: when a due time has already passed, sleep_until returns at once and the loop
        // catches up. At rate 10, message 7 is due 700 us after start.
        for (std::uint32_t i = 0; i < kCount; ++i) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<long long>(i * 1000.0 / rate)));
            tix::common::serialize::ShapeShifter msg;
            const auto b = Bytes(i);
            msg.Read(b.data(), b.size());
            pub.Publish(msg);
        }
        if (!s.sink.WaitAll(std::chrono::seconds(20))) {
            state.SkipWithError("messages lost");
            return;
        }
    }
    Report(state, s.sink.At(), rate);
}

// Adds the span from message 0's arrival to message 999's to the caller's running total. Start-up
// and the player's initial delay come before message 0 and so stay out of it.
void Throughput(benchmark::State& state, const std::vector<Clock::time_point>& at, std::uint64_t& nanos) {
    nanos += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at[kCount - 1] - at[0]).count());
    (void)state;
}

void BM_PlayerImmediate(benchmark::State& state) {
    auto& s = Sub();
    std::uint64_t nanos = 0;
    std::uint64_t runs = 0;
    for (auto _ : state) {
        s.sink.Reset();
        tix::tixbag::TixPlayer player(Options(1.0, true));
        if (!player.Publish() || !s.sink.WaitAll(std::chrono::seconds(20))) {
            state.SkipWithError("messages lost");
            return;
        }
        Throughput(state, s.sink.At(), nanos);
        ++runs;
    }
    // A span over 1000 arrivals holds 999 gaps, hence kCount - 1. Five runs of 2 ms each give 4995
    // gaps in 10 ms, or 499500 messages per second.
    state.counters["msgs_per_s"] =
        static_cast<double>(runs * (kCount - 1)) * 1e9 / static_cast<double>(nanos);
}

void BM_BarePublish(benchmark::State& state) {
    auto& s = Sub();
    auto c = std::make_shared<tix::com::config::DDSEventConfig>("bench_play_bare", false);
    c->SetDomainId(2);
    c->SetServiceId(0x4321);
    c->SetInstanceId(1);
    c->SetEventTopicName(kTopic);
    c->SetNetwork("127.0.0.1");
    tix::com::config::Config::AddDDSEventConfig(c);
    tix::com::NodeHandle node("");
    auto pub = node.Advertise<tix::common::serialize::ShapeShifter>("bench_play_bare");
    while (pub.GetSubscriberCount() == 0U) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint64_t nanos = 0;
    std::uint64_t runs = 0;
    for (auto _ : state) {
        s.sink.Reset();
        // No pacing: messages go out back to back, each built anew as in the paced baseline.
        for (std::uint32_t i = 0; i < kCount; ++i) {
            tix::common::serialize::ShapeShifter msg;
            const auto b = Bytes(i);
            msg.Read(b.data(), b.size());
            pub.Publish(msg);
        }
        if (!s.sink.WaitAll(std::chrono::seconds(20))) {
            state.SkipWithError("messages lost");
            return;
        }
        Throughput(state, s.sink.At(), nanos);
        ++runs;
    }
    state.counters["msgs_per_s"] =
        static_cast<double>(runs * (kCount - 1)) * 1e9 / static_cast<double>(nanos);
}

// Arg is the play rate read through range(0). A pass at rate 1 lasts about a second, so the
// iteration count is fixed, and real time is used because pacing is mostly sleeping, which CPU
// time would not show.
BENCHMARK(BM_PlayerPacing)->Arg(1)->Arg(10)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SleepUntilPacing)->Arg(1)->Arg(10)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayerImmediate)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePublish)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
