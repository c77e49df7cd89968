// The echo's receive path of one sample with the decoder the subscription
// chose when subscribing, against the same path with a decoder made for
// every sample (the sink's decoder chosen again before each sample, which is
// what the receive path did before it kept the subscription's): heap
// allocations and bytes per sample, counted by this program's operator new,
// and nanoseconds per sample. Both ways run in turns of 64 samples in one
// run, so that the load of the machine falls on both alike, and print the
// same text (checked). Two decoders: the plain one for a DDS structure of
// 32 values, and the SOME/IP one that follows the structure's serialization
// tree (which every decoder copies).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "tix/cm/type/recv_buffer.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/event/tix_event_echo.h"
#include "tix_event_echo_receive.h"

namespace {

using tix::TixDeserializer;
using tix::tixevent::TixEventEcho;
namespace w = tix::wardend;

constexpr int kValues = 32;
constexpr int kTurn = 64;

TixDeserializer::QueryFunction Query() {
    return [](TixDeserializer::DefinitionTable& table) {
        table["V32"] = R"({"ShortName":"V32","Type":"VALUE","Primitive":"uint32_t"})";
        std::string members;
        for (int i = 0; i < kValues; ++i) {
            members +=
                (i > 0 ? "," : "") + std::string(R"({"Name":"m)") + std::to_string(i) + R"(","Type":"V32"})";
        }
        table["Row"] =
            R"({"ShortName":"Row","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" + members + "]}";
        return true;
    };
}

// The structure's serialization tree: a root over the structure's node,
// one leaf per member, big-endian, without TLV tags.
w::SerializationNode Tree() {
    w::SerializationNode leaf;
    leaf.dataId = 0xFFFF;
    leaf.transformationProps.byteOrder = w::ByteOrder::BIG_ENDIAN_ORDER;
    w::SerializationNode row = leaf;
    row.childNode.assign(kValues, leaf);
    w::SerializationNode root;
    root.childNode.push_back(row);
    return root;
}

struct Counted {
    std::uint64_t allocations{0};
    std::uint64_t bytes{0};
    double ns{0.0};
    std::size_t samples{0};
};

void BM_EchoReceiveDecoderOnce(benchmark::State& state) {
    const bool someip = state.range(0) == 1;
    std::atomic<std::uint8_t> format{TixEventEcho::JSON_STRING};
    TixEventEcho::Sink sink;
    sink.eventName = "/bench/row";
    sink.dataType = "Row";
    sink.protocol = someip ? TixEventEcho::PROTOCOL_SOMEIP : TixEventEcho::PROTOCOL_DDS;
    sink.serializationType = w::SerializationType::CM;
    if (someip) {
        sink.someipNode = Tree();
    }
    sink.stopped = std::make_shared<std::atomic<bool>>(false);
    sink.format = &format;
    sink.query = Query();
    std::string last;
    sink.textCallback = [&last](const std::string& text) { last = text; };
    std::vector<std::uint8_t> payload(kValues * 4U);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 7U + 1U);
    }
    const tix::cm::type::RecvBuffer buffer(payload);
    const tix::com::SampleInfo info;
    tix::tixevent::SampleInfo record;
    // Both ways print this.
    sink.ChooseDecoder();
    TixEventEcho::Receive(sink, buffer, info, record);
    const std::string expected = last;
    if (expected.empty()) {
        state.SkipWithError("the sample was not decoded");
        return;
    }
    Counted once;
    Counted fresh;
    using Clock = std::chrono::steady_clock;
    auto turn = [&](bool chooseEach, Counted& into) {
        const std::uint64_t a0 = bench::Allocations();
        const std::uint64_t b0 = bench::AllocatedBytes();
        const auto t0 = Clock::now();
        for (int i = 0; i < kTurn; ++i) {
            if (chooseEach) {
                sink.ChooseDecoder();
            }
            TixEventEcho::Receive(sink, buffer, info, record);
        }
        into.ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        into.allocations += bench::Allocations() - a0;
        into.bytes += bench::AllocatedBytes() - b0;
        into.samples += kTurn;
        return last == expected;
    };
    for (auto _ : state) {
        if (!turn(false, once) || !turn(true, fresh)) {
            state.SkipWithError("the two ways printed different texts");
            return;
        }
    }
    const auto per = [](double v, std::size_t n) { return n == 0 ? 0.0 : v / static_cast<double>(n); };
    state.counters["allocs_per_sample"] = per(static_cast<double>(once.allocations), once.samples);
    state.counters["allocs_per_sample_new_decoder"] =
        per(static_cast<double>(fresh.allocations), fresh.samples);
    state.counters["bytes_per_sample"] = per(static_cast<double>(once.bytes), once.samples);
    state.counters["bytes_per_sample_new_decoder"] = per(static_cast<double>(fresh.bytes), fresh.samples);
    state.counters["ns_per_sample"] = per(once.ns, once.samples);
    state.counters["ns_per_sample_new_decoder"] = per(fresh.ns, fresh.samples);
    state.SetItemsProcessed(static_cast<std::int64_t>(once.samples + fresh.samples));
}
BENCHMARK(BM_EchoReceiveDecoderOnce)->ArgName("someip")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
