// Merging the records of three daemons (about half of them duplicates), the
// fast entries beside the step-by-step passes, and the cost of a log line.
#include <benchmark/benchmark.h>

#include "ara/vandu/common/log/logging.h"
#include "merge_reference.h"
#include "records_fixture.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace lg = ara::vandu::common::log;
namespace w = tix::wardend;

namespace {

// n records over n/2 events: daemon 1 reports the publishers, daemons 2 and 3
// subscribers of every second event on the publisher's segment, the rest on
// another segment over SHM.
std::vector<w::EventInfoWithPubSub> Events(std::size_t n) {
    std::vector<w::EventInfoWithPubSub> list;
    const std::size_t events = n / 2;
    for (std::size_t daemon = 0; daemon < 3 && list.size() < n; ++daemon) {
        for (std::size_t e = 0; e < events && list.size() < n; ++e) {
            // Index 1 takes the even events and index 2 the odd ones, so together they add one
            // subscriber record per event. For n = 1000 that is 500 publisher records, then 250
            // and 250 subscriber records, which fills the list exactly.
            if (daemon > 0 && e % 2 != daemon - 1) {
                continue;
            }
            fixture::Dds d;
            // The service id has 16 bits, so the event number is split: the remainder goes here
            // and the quotient into the instance id. Event 1 is service 1, instance 0, and event
            // 60001 is service 1, instance 1.
            d.serviceId = static_cast<std::uint16_t>(e % 60000);
            d.instanceId = static_cast<std::uint16_t>(e / 60000);
            d.topic = "topic_" + std::to_string(e);
            d.transports = {w::TransportQos::UDP, w::TransportQos::SHM};
            if (daemon == 0) {
                list.push_back(fixture::DdsEvent("app" + std::to_string(e) + "[node]", true, {"s[node]"}, d));
            } else {
                // Multiples of four are even, so index 2 never gets here with one. For n = 1000,
                // 125 of the 500 subscriber records move to the other segment.
                if (e % 4 == 0) {
                    d.ip = "10.0.1.1";
                    d.transports = {w::TransportQos::SHM};
                }
                list.push_back(fixture::DdsEvent("", false, {"sub" + std::to_string(daemon) + "[node]"}, d));
            }
        }
    }
    // Runs for an odd n, where n / 2 rounds down: n = 1001 gives 1000 records above, and a copy of
    // record 0 (1000 % 500) fills the last place.
    while (list.size() < n) {
        list.push_back(list[list.size() % events]);
    }
    return list;
}

std::vector<w::MethodInfoWithPubSub> Methods(std::size_t n) {
    std::vector<w::MethodInfoWithPubSub> list;
    for (std::size_t i = 0; i < n; ++i) {
        // Neighbours share a number: records 6 and 7 both belong to service 3, the even one with a
        // server name, the odd one with an empty name.
        const std::size_t e = i / 2;
        list.push_back(fixture::Method(i % 2 == 0 ? "srv" + std::to_string(e) : "", i % 2 == 0, {"c"},
                                       static_cast<std::uint16_t>(e % 60000)));
        list.back().methodRegisterInfo.instanceId = static_cast<std::uint16_t>(e / 60000);
    }
    return list;
}

// Both sides of a merge pair call this first, so they run at the same log level. The level is set
// after InitLog so that it holds whatever InitLog chose.
void Quiet() {
    tix::TixLog::InitLog();
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kInfo);
}

void BM_MergeEventInfo(benchmark::State& state) {
    Quiet();
    const auto input = Events(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // The merge changes the list in place, so each pass needs an unmerged copy, made while the
        // clock is stopped. Freeing that copy at the end of the pass is timed, here and in the
        // other merge benchmarks alike.
        auto list = input;
        state.ResumeTiming();
        tix::TixCommon::MergeEventInfo(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MergeEventInfoPlain(benchmark::State& state) {
    Quiet();
    const auto input = Events(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto list = input;
        state.ResumeTiming();
        reference::MergeEvents(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MergeMethodInfo(benchmark::State& state) {
    Quiet();
    const auto input = Methods(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto list = input;
        state.ResumeTiming();
        tix::TixCommon::MergeMethodInfo(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MergeMethodInfoPlain(benchmark::State& state) {
    Quiet();
    const auto input = Methods(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto list = input;
        state.ResumeTiming();
        reference::MergeMethods(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Drops the record, so BM_LogLine leaves out the cost of writing a line anywhere.
class Discard : public lg::LogSink {
  public:
    void Write(const lg::LogRecord&) override {}
};

void BM_LogLine(benchmark::State& state) {
    tix::TixLog::InitLog();
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kVerbose);
    lg::LogManager::GetInstance().SetSink(std::make_shared<Discard>());
    const bool tagged = state.range(0) != 0;
    std::uint64_t i = 0;
    for (auto _ : state) {
        if (tagged) {
            // Joining the tag string is part of the timed work for argument 1.
            tix::TixLog::Error(std::string("TixEventEcho_TruncateMsg1") + "PduA", 500)
                << "Truncated message[length=" << ++i << "]";
        } else {
            tix::TixLog::Verbose() << "EventInfoWithPubSub list size is " << ++i << "[instanceId="
                                   << "1"
                                   << "]";
        }
    }
    // The manager is shared by the whole process, so the Discard sink must not stay set for a
    // benchmark that runs later.
    lg::LogManager::GetInstance().SetSink(nullptr);
    lg::LogManager::GetInstance().ResetLimits();
}

}  // namespace

BENCHMARK(BM_MergeEventInfo)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
// Fixed at one pass, since the library would otherwise repeat the step-by-step merge until its
// minimum time is reached.
BENCHMARK(BM_MergeEventInfoPlain)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_MergeMethodInfo)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeMethodInfoPlain)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LogLine)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
