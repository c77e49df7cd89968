// The receive paths of the live-data back-ends.
//
// Echo: one sample through the echo's receive path (E2E state, copy out of
// the receive buffer, truncation check, decoding to text with the decoder
// the subscription chose, the sample record and the callback) for a 64 B
// and a 1 KiB structure, against the bare decoder alone. The baseline is
// what decoding needs anyway: the same bytes copied into the owning vector
// the decoder takes, one decoder restarted for each sample (as the receive
// path keeps the subscription's), the same type definitions (already in the
// decoders' process-wide cache) and the same output style; the difference is
// the back-end's own cost.
//
// Rate: the receive step of 10 subscriptions (clock, the key's maps under
// the shared mutex, the window deque), from one thread in turn and from 10
// threads at once, against the bare work of the step: one steady-clock read
// and one push and one pop on a deque of the same window, without lookup or
// lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tix/cm/type/recv_buffer.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/event/tix_event_echo.h"
#include "tix/tools/event/tix_event_hz.h"
#include "tix_event_echo_receive.h"

namespace {

using tix::TixDeserializer;
using tix::tixevent::TixEventEcho;

constexpr int kRow = 8;    // uint64 members of the 64 B structure
constexpr int kRows = 16;  // 64 B structures in the 1 KiB one

TixDeserializer::DefinitionTable Definitions() {
    TixDeserializer::DefinitionTable t;
    t["U64"] = R"({"ShortName":"U64","Type":"VALUE","Primitive":"uint64_t"})";
    std::string members;
    for (int i = 0; i < kRow; ++i) {
        members +=
            (i > 0 ? "," : "") + std::string(R"({"Name":"v)") + std::to_string(i) + R"(","Type":"U64"})";
    }
    t["S64"] = R"({"ShortName":"S64","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" + members + "]}";
    std::string rows;
    for (int i = 0; i < kRows; ++i) {
        rows += (i > 0 ? "," : "") + std::string(R"({"Name":"r)") + std::to_string(i) + R"(","Type":"S64"})";
    }
    t["S1K"] = R"({"ShortName":"S1K","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" + rows + "]}";
    return t;
}

TixDeserializer::QueryFunction Query() {
    static const auto defs = Definitions();
    return [](TixDeserializer::DefinitionTable& table) {
        table.insert(defs.begin(), defs.end());
        return true;
    };
}

std::vector<std::uint8_t> Payload(std::size_t size) {
    std::vector<std::uint8_t> p(size);
    for (std::size_t i = 0; i < size; ++i) {
        p[i] = static_cast<std::uint8_t>(i * 31U + 7U);
    }
    return p;
}

const char* TypeOf(std::int64_t size) {
    return size == 64 ? "S64" : "S1K";
}

void BM_EchoReceivePath(benchmark::State& state) {
    const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
    static std::atomic<std::uint8_t> format{TixEventEcho::ROS_STRING};
    TixEventEcho::Sink sink;
    sink.eventName = "/bench/event";
    sink.dataType = TypeOf(state.range(0));
    sink.protocol = TixEventEcho::PROTOCOL_DDS;
    sink.serializationType = tix::wardend::SerializationType::CM;
    sink.stopped = std::make_shared<std::atomic<bool>>(false);
    sink.format = &format;
    sink.query = Query();
    std::size_t chars = 0;
    sink.sampleCallback = [&chars](tix::tixevent::SampleInfo&& s) { chars += s.data_.size(); };
    sink.ChooseDecoder();
    const tix::cm::type::RecvBuffer buffer(payload);
    const tix::com::SampleInfo info;
    tix::tixevent::SampleInfo record;
    TixEventEcho::Receive(sink, buffer, info, record);
    if (record.retCode_ != 0U) {
        state.SkipWithError(record.retInfo_.c_str());
        return;
    }
    for (auto _ : state) {
        TixEventEcho::Receive(sink, buffer, info, record);
    }
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EchoReceivePath)->Arg(64)->Arg(1024);

void BM_BareDecoder(benchmark::State& state) {
    const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
    const auto query = Query();
    const std::string type = TypeOf(state.range(0));
    std::size_t chars = 0;
    TixDeserializer decoder(TixDeserializer::Protocol::DDS, query, 0U, std::uint8_t{0U},
                            TixEventEcho::ROS_STRING);
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
        decoder.StartPayload();
        const std::string text = decoder.Deserialize("/bench/event", type, std::move(bytes), {});
        chars += text.size();
    }
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BareDecoder)->Arg(64)->Arg(1024);

// Both in turns, 64 samples each, in one run: the load of the machine falls
// on both alike. echo_vs_decoder is the median ratio of the pairs.
void BM_EchoOverDecoderPaired(benchmark::State& state) {
    const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
    static std::atomic<std::uint8_t> format{TixEventEcho::ROS_STRING};
    TixEventEcho::Sink sink;
    sink.eventName = "/bench/event";
    sink.dataType = TypeOf(state.range(0));
    sink.protocol = TixEventEcho::PROTOCOL_DDS;
    sink.serializationType = tix::wardend::SerializationType::CM;
    sink.stopped = std::make_shared<std::atomic<bool>>(false);
    sink.format = &format;
    sink.query = Query();
    std::size_t chars = 0;
    sink.sampleCallback = [&chars](tix::tixevent::SampleInfo&& s) { chars += s.data_.size(); };
    sink.ChooseDecoder();
    const tix::cm::type::RecvBuffer buffer(payload);
    const tix::com::SampleInfo info;
    tix::tixevent::SampleInfo record;
    const auto query = Query();
    const std::string type = TypeOf(state.range(0));
    TixDeserializer decoder(TixDeserializer::Protocol::DDS, query, 0U, std::uint8_t{0U},
                            TixEventEcho::ROS_STRING);
    constexpr int kTurn = 64;
    std::vector<double> ratios;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kTurn; ++i) {
            TixEventEcho::Receive(sink, buffer, info, record);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kTurn; ++i) {
            std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
            decoder.StartPayload();
            chars += decoder.Deserialize("/bench/event", type, std::move(bytes), {}).size();
        }
        const auto t2 = Clock::now();
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                         std::chrono::duration<double>(t2 - t1).count());
    }
    benchmark::DoNotOptimize(chars);
    std::sort(ratios.begin(), ratios.end());
    state.counters["echo_vs_decoder"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kTurn * 2);
}
BENCHMARK(BM_EchoOverDecoderPaired)->Arg(64)->Arg(1024);

constexpr int kSubscriptions = 10;
constexpr std::uint32_t kWindow = 10000U;

std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < kSubscriptions; ++i) {
        keys.push_back("/bench/rate/event" + std::to_string(i) + "[instance][" + std::to_string(1000 + i) +
                       "]");
    }
    return keys;
}

tix::tixevent::TixEventHz& RateBackend() {
    static auto* hz = [] {
        auto* h = new tix::tixevent::TixEventHz();
        std::vector<std::string> names;
        for (int i = 0; i < kSubscriptions; ++i) {
            names.push_back("/bench/rate/event" + std::to_string(i));
        }
        h->Init(names, kWindow, tix::tixevent::HzOptions(), nullptr);
        return h;
    }();
    return *hz;
}

// One thread: the 10 subscriptions' samples in turn. Threads(10): one
// subscription per thread, all at once, against the one mutex.
void BM_RateReceiveStep(benchmark::State& state) {
    static const auto keys = Keys();
    auto& hz = RateBackend();
    const bool perThread = state.threads() > 1;
    std::size_t i = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        hz.ReceivedMessageCallback(keys[i % kSubscriptions]);
        if (!perThread) {
            ++i;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RateReceiveStep)->Threads(1)->Threads(kSubscriptions)->UseRealTime();

void BM_BareRateStep(benchmark::State& state) {
    std::deque<std::uint64_t> window(kWindow, 100U);
    auto last = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto now = std::chrono::steady_clock::now();
        window.push_back(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count() / 1000));
        last = now;
        window.pop_front();
    }
    benchmark::DoNotOptimize(window.back());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BareRateStep)->Threads(1)->Threads(kSubscriptions)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
