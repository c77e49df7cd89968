// Decoding to text: a flat 20-member structure and a 1 MiB vector, in each output style,
// against snprintf-ing the same values.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"

namespace {

using tix::TixDeserializer;

const char* kPrimitives[] = {"uint8_t", "int8_t", "uint16_t", "int16_t",  "uint32_t", "int32_t",  "uint64_t",
                             "int64_t", "float",  "double",   "uint8_t",  "uint16_t", "uint32_t", "int32_t",
                             "float",   "double", "int64_t",  "uint64_t", "bool",     "int16_t"};
constexpr int kMembers = 20;

std::size_t SizeOf(const std::string& p) {
    if (p == "uint8_t" || p == "int8_t" || p == "bool") {
        return 1;
    }
    if (p == "uint16_t" || p == "int16_t") {
        return 2;
    }
    if (p == "uint32_t" || p == "int32_t" || p == "float") {
        return 4;
    }
    return 8;
}

TixDeserializer::DefinitionTable Definitions() {
    TixDeserializer::DefinitionTable t;
    std::string members;
    for (int i = 0; i < kMembers; ++i) {
        const std::string type = std::string("P_") + kPrimitives[i];
        t[type] = R"({"ShortName":")" + type + R"(","Type":"VALUE","Primitive":")" + kPrimitives[i] + R"("})";
        members += (i > 0 ? "," : "") + std::string(R"({"Name":"m)") + std::to_string(i) + R"(","Type":")" +
                   type + R"("})";
    }
    t["Flat"] =
        R"({"ShortName":"Flat","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" + members + "]}";
    t["Bytes"] = R"({"ShortName":"Bytes","Type":"VECTOR","template":"P_uint8_t"})";
    return t;
}

TixDeserializer::QueryFunction Query() {
    static const auto defs = Definitions();
    return [](TixDeserializer::DefinitionTable& table) {
        table.insert(defs.begin(), defs.end());
        return true;
    };
}

std::vector<std::uint8_t> FlatPayload() {
    std::vector<std::uint8_t> p;
    for (int i = 0; i < kMembers; ++i) {
        const std::size_t n = SizeOf(kPrimitives[i]);
        for (std::size_t b = 0; b < n; ++b) {
            p.push_back(static_cast<std::uint8_t>(0x11 * (i + 1) + b));
        }
    }
    return p;
}

std::vector<std::uint8_t> VectorPayload() {
    const std::uint32_t n = 1U << 20;
    std::vector<std::uint8_t> p(4 + n);
    std::memcpy(p.data(), &n, 4);
    for (std::uint32_t i = 0; i < n; ++i) {
        p[4 + i] = static_cast<std::uint8_t>(i * 7);
    }
    return p;
}

// A new decoder per sample, as the event echo does.
void BM_DecodeFlatStruct(benchmark::State& state) {
    const auto style = static_cast<std::uint8_t>(state.range(0));
    const auto payload = FlatPayload();
    std::size_t chars = 0;
    for (auto _ : state) {
        TixDeserializer d(TixDeserializer::Protocol::DDS, Query(), 1, 0, style);
        auto copy = payload;
        const std::string text = d.Deserialize("flat", "Flat", std::move(copy), {});
        chars = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_DecodeFlatStruct)->DenseRange(0, 3);

void BM_DecodeFlatStructSomeipTree(benchmark::State& state) {
    const auto style = static_cast<std::uint8_t>(state.range(0));
    const auto payload = FlatPayload();
    tix::wardend::SerializationNode top;
    top.childNode.resize(kMembers);
    tix::wardend::SerializationNode root;
    root.childNode.push_back(top);
    for (auto _ : state) {
        tix::tixtools::common::TixSomeipDeserializer d(Query(), root, style, false);
        auto copy = payload;
        const std::string text = d.Deserialize("flat", "Flat", std::move(copy), {});
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeFlatStructSomeipTree)->DenseRange(0, 3);

void BM_SnprintfFlatStruct(benchmark::State& state) {
    const auto payload = FlatPayload();
    char buf[2048];
    for (auto _ : state) {
        int pos = std::snprintf(buf, sizeof(buf), "{ \"flat\" : { ");
        std::size_t off = 0;
        for (int i = 0; i < kMembers; ++i) {
            const std::string p = kPrimitives[i];
            const std::uint8_t* b = payload.data() + off;
            char value[64];
            if (p == "float") {
                float f;
                std::memcpy(&f, b, 4);
                std::snprintf(value, sizeof(value), "%f", static_cast<double>(f));
            } else if (p == "double") {
                double f;
                std::memcpy(&f, b, 8);
                std::snprintf(value, sizeof(value), "%f", f);
            } else {
                std::uint64_t v = 0;
                std::memcpy(&v, b, SizeOf(p));
                std::snprintf(value, sizeof(value), "%" PRIu64, v);
            }
            pos += std::snprintf(buf + pos, sizeof(buf) - pos, "\"m%d\" : %s, ", i, value);
            off += SizeOf(p);
        }
        pos += std::snprintf(buf + pos, sizeof(buf) - pos, " } }");
        benchmark::DoNotOptimize(buf);
        benchmark::DoNotOptimize(pos);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_SnprintfFlatStruct);

void BM_DecodeVector1MiB(benchmark::State& state) {
    const auto style = static_cast<std::uint8_t>(state.range(0));
    const auto payload = VectorPayload();
    for (auto _ : state) {
        TixDeserializer d(TixDeserializer::Protocol::DDS, Query(), 1, 0, style);
        auto copy = payload;
        const std::string text = d.Deserialize("bytes", "Bytes", std::move(copy), {});
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeVector1MiB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_SnprintfVector1MiB(benchmark::State& state) {
    const auto payload = VectorPayload();
    std::string out;
    for (auto _ : state) {
        out.clear();
        out += "{ \"bytes\" : [ ";
        char value[8];
        for (std::size_t i = 4; i < payload.size(); ++i) {
            const int n = std::snprintf(value, sizeof(value), i > 4 ? ", %u" : "%u", payload[i]);
            out.append(value, static_cast<std::size_t>(n));
        }
        out += " ] }";
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_SnprintfVector1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
