// Decoding to text: a flat 20-member structure, 20 plain integers and a 1 MiB
// vector, in each output style, against snprintf-ing the same values.
//
// Baselines: the one-line text of the same values written directly, one
// snprintf per value (name and value in one call) at its place in one buffer,
// with the value kinds known before the loop, and the text then made into a
// std::string as the decoder returns it. The benchmarks check that the
// baseline's text is the decoder's one-line text, byte for byte, so both do
// the same work. The decoder is measured both as the event echo uses it (a
// new decoder per sample) and reused across samples.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"

namespace {

using tix::TixDeserializer;

// Entry i is the type of member "m<i>" in the Flat definition, in FlatPayload and in DirectStruct,
// so the order here fixes all three. The 20 entries add up to 84 payload bytes.
const char* kPrimitives[] = {"uint8_t", "int8_t", "uint16_t", "int16_t",  "uint32_t", "int32_t",  "uint64_t",
                             "int64_t", "float",  "double",   "uint8_t",  "uint16_t", "uint32_t", "int32_t",
                             "float",   "double", "int64_t",  "uint64_t", "bool",     "int16_t"};
// The loops index both tables up to this count, and kPrimitives takes its length from its own
// initialisers, so a change here needs the same number of entries there.
constexpr int kMembers = 20;
// 20 plain integers.
const char* kIntegers[kMembers] = {"uint8_t",  "int8_t",   "uint16_t", "int16_t",  "uint32_t",
                                   "int32_t",  "uint64_t", "int64_t",  "uint32_t", "int32_t",
                                   "uint16_t", "int16_t",  "uint64_t", "int64_t",  "uint32_t",
                                   "int32_t",  "uint8_t",  "int8_t",   "uint64_t", "int64_t"};

// Payload bytes of one primitive. The final 8 serves uint64_t, int64_t and double, and also any
// name not listed above.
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

// Builds the JSON type definitions that the decoders look up by name. Types refer to each other by
// their key in the table, so Bytes and Tlv rely on the P_uint8_t and P_uint32_t entries written by
// the loops over the primitives.
TixDeserializer::DefinitionTable Definitions() {
    TixDeserializer::DefinitionTable t;
    std::string members;
    for (int i = 0; i < kMembers; ++i) {
        const std::string type = std::string("P_") + kPrimitives[i];
        // For i = 0 this stores {"ShortName":"P_uint8_t","Type":"VALUE","Primitive":"uint8_t"}
        // under P_uint8_t. A primitive that occurs again writes the same text to the same key, so
        // repeats do no harm.
        t[type] = R"({"ShortName":")" + type + R"(","Type":"VALUE","Primitive":")" + kPrimitives[i] + R"("})";
        // The comma goes before every member but the first, which leaves no trailing comma in the
        // JSON array.
        members += (i > 0 ? "," : "") + std::string(R"({"Name":"m)") + std::to_string(i) + R"(","Type":")" +
                   type + R"("})";
    }
    t["Flat"] =
        R"({"ShortName":"Flat","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" + members + "]}";
    t["Bytes"] = R"({"ShortName":"Bytes","Type":"VECTOR","template":"P_uint8_t"})";
    std::string ints;
    for (int i = 0; i < kMembers; ++i) {
        const std::string type = std::string("P_") + kIntegers[i];
        t[type] = R"({"ShortName":")" + type + R"(","Type":"VALUE","Primitive":")" + kIntegers[i] + R"("})";
        ints += (i > 0 ? "," : "") + std::string(R"({"Name":"m)") + std::to_string(i) + R"(","Type":")" +
                type + R"("})";
    }
    t["Ints"] = R"({"ShortName":"Ints","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" + ints + "]}";
    std::string tlv;
    for (int i = 0; i < kMembers; ++i) {
        tlv += (i > 0 ? "," : "") + std::string(R"({"Name":"m)") + std::to_string(i) +
               R"(","Type":"P_uint32_t"})";
    }
    t["Tlv"] = R"({"ShortName":"Tlv","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" + tlv + "]}";
    return t;
}

// The definitions are built once, on the first call, and kept for the whole program. What a
// decoder pays for when it runs the returned function is the copying of the entries into its
// table; insert leaves keys that are already there unchanged.
TixDeserializer::QueryFunction Query() {
    static const auto defs = Definitions();
    return [](TixDeserializer::DefinitionTable& table) {
        table.insert(defs.begin(), defs.end());
        return true;
    };
}

// Members are packed in order with no padding. Byte b of member i is 0x11 * (i + 1) + b, cut to 8
// bits: m2 (uint16_t) gets 0x33 0x34, and m14 (float) gets 0xFF 0x00 0x01 0x02 because the sum
// wraps. The values are fixed, so the baseline and the decoder can be compared as text.
std::vector<std::uint8_t> FlatPayload() {
    std::vector<std::uint8_t> p;
    for (int i = 0; i < kMembers; ++i) {
        const std::size_t n = SizeOf(kPrimitives[i]);
        for (std::size_t b = 0; b < n; ++b) {
            p.push_back(static_cast<std::uint8_t>(static_cast<std::size_t>(0x11 * (i + 1)) + b));
        }
    }
    return p;
}

// A 4-byte element count in host byte order (1048576), then that many bytes. Since 7 is odd, i * 7
// passes through all 256 byte values in every 256 elements, so the printed numbers mix one, two
// and three digits.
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
        // Deserialize is handed the payload by move, so each pass needs a fresh copy. That small
        // copy is part of the timed work here and in the other decoder benchmarks.
        auto copy = payload;
        const std::string text = d.Deserialize("flat", "Flat", std::move(copy), {});
        chars = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Throughput counts the payload bytes read, not the characters of text produced; the text size
    // is reported apart as "chars".
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
    state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_DecodeFlatStruct)->DenseRange(0, 3);

// 41 types, each holding the next one twice: a 1-byte payload of E0 names
// 2^42 values, which the decoder refuses; from E30 (2^11 values) it decodes.
// The time of that refusal (and of the full decode beside it).
TixDeserializer::QueryFunction ExplodingTypes() {
    // The definitions are built inside the returned function, unlike in Query, so each new decoder
    // that runs it also pays for making these strings.
    return [](TixDeserializer::DefinitionTable& table) {
        const auto def = [](const std::string& name, const std::string& next) {
            return R"({"ShortName":")" + name + R"(","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" +
                   R"({"Name":"a","Type":")" + next + R"("},{"Name":"b","Type":")" + next + R"("}]})";
        };
        for (int i = 0; i < 41; ++i) {
            // E40 ends the chain by naming Leaf, which has no members. From E30 to E40 there are
            // 11 doublings, hence 2^11 = 2048 leaves.
            const std::string next = i == 40 ? "Leaf" : "E" + std::to_string(i + 1);
            table["E" + std::to_string(i)] = def("E" + std::to_string(i), next);
        }
        table["Leaf"] = R"({"ShortName":"Leaf","Type":"STRUCTURE","IsPlane":"false","Subelements":[]})";
        return true;
    };
}

void BM_DecodeExplodingTypeSet(benchmark::State& state) {
    const std::string type = state.range(0) == 0 ? "E0" : "E30";
    std::size_t chars = 0;
    for (auto _ : state) {
        TixDeserializer d(TixDeserializer::Protocol::DDS, ExplodingTypes(), 1, 0, 1);
        const std::string text = d.Deserialize(type, type, std::vector<std::uint8_t>{0x00}, {});
        chars = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // An empty text is taken as the refusal. The label reflects the last pass, which is enough
    // because every pass decodes the same input.
    state.SetLabel(type + (chars == 0 ? " refused" : " decoded"));
    state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_DecodeExplodingTypeSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The SOME/IP decoder takes a tree of serialization nodes beside the type definitions. Here the
// tree is a root with one node for the structure, which has one default node for each of the 20
// members. The payload is the same as for BM_DecodeFlatStruct.
void BM_DecodeFlatStructSomeipTree(benchmark::State& state) {
    const auto style = static_cast<std::uint8_t>(state.range(0));
    const auto payload = FlatPayload();
    tix::wardend::SerializationNode top;
    top.childNode.resize(kMembers);
    tix::wardend::SerializationNode root;
    // push_back copies the node, so its children must be in place before this line; resizing top
    // afterwards would leave the copy in the tree empty.
    root.childNode.push_back(top);
    for (auto _ : state) {
        tix::tixtools::common::TixSomeipDeserializer d(Query(), root, style, false);
        auto copy = payload;
        const std::string text = d.Deserialize("flat", "Flat", std::move(copy), {});
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_DecodeFlatStructSomeipTree)->DenseRange(0, 3);

enum class Kind { kU8, kI8, kU16, kI16, kU32, kI32, kU64, kI64, kF32, kF64, kBool };

// Maps a type name to the kind that Print switches on, so that no strings are compared in the
// timed loop. An unlisted name becomes kU8 here but 8 bytes in SizeOf, so a new primitive needs an
// entry in this table, a matching size, and a case in Print if its kind is new.
Kind KindOf(const std::string& p) {
    static const std::pair<const char*, Kind> kinds[] = {
        {"uint8_t", Kind::kU8},   {"int8_t", Kind::kI8},   {"uint16_t", Kind::kU16}, {"int16_t", Kind::kI16},
        {"uint32_t", Kind::kU32}, {"int32_t", Kind::kI32}, {"uint64_t", Kind::kU64}, {"int64_t", Kind::kI64},
        {"float", Kind::kF32},    {"double", Kind::kF64},  {"bool", Kind::kBool}};
    for (const auto& k : kinds) {
        if (p == k.first) {
            return k.second;
        }
    }
    return Kind::kU8;
}

// Members are packed, so a value may start at any address: m4 of Flat, a uint32_t, is at offset 6.
// Copying the bytes avoids the misaligned read that a pointer cast would make. The value is taken
// in host byte order.
template <typename T>
T Load(const std::uint8_t* b) {
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// The one-line text of a structure of the given members, written directly.
class DirectStruct {
  public:
    // Entry i of both vectors describes member i; they are filled together and must keep the same
    // length. All name lookups happen here, before any timing.
    DirectStruct(const char* const* primitives, int n) {
        for (int i = 0; i < n; ++i) {
            kinds_.push_back(KindOf(primitives[i]));
            sizes_.push_back(SizeOf(primitives[i]));
        }
    }
    // Walks the payload once, with b at the current member and pos at the end of the text so far.
    // For the Flat payload on a little-endian host the text starts { "flat" : { "m0" : 17, "m1" :
    // 34, "m2" : 13363. The payload must hold at least the sum of the member sizes, as it is read
    // without a length check.
    std::string Print(const char* name, const std::vector<std::uint8_t>& payload) const {
        char buf[4096];
        int pos = std::snprintf(buf, sizeof(buf), "{ \"%s\" : { ", name);
        const std::uint8_t* b = payload.data();
        for (std::size_t i = 0; i < kinds_.size(); ++i) {
            char* out = buf + pos;
            // snprintf returns the length it wanted, not the length it wrote, so pos stays valid
            // only while the text fits. Twenty members do: an integer entry takes at most 30
            // characters here, and even the longest double printed with %f takes little more than
            // 300.
            const std::size_t room = sizeof(buf) - static_cast<std::size_t>(pos);
            const char* sep = i + 1 < kinds_.size() ? ", " : "";
            const int m = static_cast<int>(i);
            switch (kinds_[i]) {
                case Kind::kU8:
                    pos += std::snprintf(out, room, "\"m%d\" : %u%s", m, Load<std::uint8_t>(b), sep);
                    break;
                case Kind::kI8:
                    pos += std::snprintf(out, room, "\"m%d\" : %d%s", m, Load<std::int8_t>(b), sep);
                    break;
                case Kind::kU16:
                    pos += std::snprintf(out, room, "\"m%d\" : %u%s", m, Load<std::uint16_t>(b), sep);
                    break;
                case Kind::kI16:
                    pos += std::snprintf(out, room, "\"m%d\" : %d%s", m, Load<std::int16_t>(b), sep);
                    break;
                case Kind::kU32:
                    pos +=
                        std::snprintf(out, room, "\"m%d\" : %" PRIu32 "%s", m, Load<std::uint32_t>(b), sep);
                    break;
                case Kind::kI32:
                    pos += std::snprintf(out, room, "\"m%d\" : %" PRId32 "%s", m, Load<std::int32_t>(b), sep);
                    break;
                case Kind::kU64:
                    pos +=
                        std::snprintf(out, room, "\"m%d\" : %" PRIu64 "%s", m, Load<std::uint64_t>(b), sep);
                    break;
                case Kind::kI64:
                    pos += std::snprintf(out, room, "\"m%d\" : %" PRId64 "%s", m, Load<std::int64_t>(b), sep);
                    break;
                case Kind::kF32:
                    // Variadic arguments carry a float as a double, so %f serves both kinds and
                    // prints six decimals.
                    pos += std::snprintf(out, room, "\"m%d\" : %f%s", m, static_cast<double>(Load<float>(b)),
                                         sep);
                    break;
                case Kind::kF64:
                    pos += std::snprintf(out, room, "\"m%d\" : %f%s", m, Load<double>(b), sep);
                    break;
                case Kind::kBool:
                    // The raw byte is tested instead of being loaded as a bool, because a bool may
                    // only hold 0 or 1. In FlatPayload m18 is the byte 0x43, which prints as 1.
                    pos += std::snprintf(out, room, "\"m%d\" : %d%s", m, *b != 0 ? 1 : 0, sep);
                    break;
            }
            // Moves on by the payload size of the member just printed, with no alignment step, to
            // match how the payloads are packed.
            b += sizes_[i];
        }
        pos += std::snprintf(buf + pos, sizeof(buf) - static_cast<std::size_t>(pos), " } }");
        return std::string(buf, static_cast<std::size_t>(pos));
    }

  private:
    std::vector<Kind> kinds_;
    std::vector<std::size_t> sizes_;
};

// The decoder's one-line text, which the baselines must equal.
std::string DecoderText(const char* name, const char* type, const std::vector<std::uint8_t>& payload) {
    // The last argument selects style 0, the one-line form. The reused-decoder and integer
    // benchmarks use it too, so their times can be set against the snprintf baselines.
    TixDeserializer d(TixDeserializer::Protocol::DDS, Query(), 1, 0, 0);
    auto copy = payload;
    return d.Deserialize(name, type, std::move(copy), {});
}

// On a difference the run is marked as failed and false is returned; the caller must then return
// without entering its timing loop. The message shows only the first 80 characters of each text,
// since the vector's text runs to megabytes.
bool SameText(benchmark::State& state, const std::string& baseline, const std::string& decoder) {
    if (baseline == decoder) {
        return true;
    }
    state.SkipWithError(
        ("baseline text differs: " + baseline.substr(0, 80) + " | " + decoder.substr(0, 80)).c_str());
    return false;
}

void BM_SnprintfFlatStruct(benchmark::State& state) {
    const auto payload = FlatPayload();
    const DirectStruct direct(kPrimitives, kMembers);
    // Checked before the loop, so neither the extra print nor the decoder run is timed.
    if (!SameText(state, direct.Print("flat", payload), DecoderText("flat", "Flat", payload))) {
        return;
    }
    for (auto _ : state) {
        const std::string text = direct.Print("flat", payload);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_SnprintfFlatStruct);

// The same structure, decoded by one decoder again and again.
void BM_DecodeFlatStructReused(benchmark::State& state) {
    const auto payload = FlatPayload();
    // Built outside the loop, so its construction is not timed, and whatever the decoder keeps
    // between calls is paid for only once. The difference from BM_DecodeFlatStruct in style 0 is
    // the price of a new decoder per sample.
    TixDeserializer d(TixDeserializer::Protocol::DDS, Query(), 1, 0, 0);
    for (auto _ : state) {
        auto copy = payload;
        const std::string text = d.Deserialize("flat", "Flat", std::move(copy), {});
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_DecodeFlatStructReused);

// Like FlatPayload, but for kIntegers and with a step of 29 between bytes, so the values differ
// more. m2 (uint16_t) gets 0x39 0x56, which is 22073 on a little-endian host, and m5 (int32_t)
// gets 0x72 0x8F 0xAC 0xC9, whose set top bit makes it negative. The total is again 84 bytes.
std::vector<std::uint8_t> IntPayload() {
    std::vector<std::uint8_t> p;
    for (int i = 0; i < kMembers; ++i) {
        const std::size_t n = SizeOf(kIntegers[i]);
        for (std::size_t b = 0; b < n; ++b) {
            p.push_back(static_cast<std::uint8_t>(static_cast<std::size_t>(0x13 * (i + 1)) + 29 * b));
        }
    }
    return p;
}

// With no floating-point members, this shows the decoder's cost without the %f style of
// formatting, which can outweigh the rest in Flat.
void BM_DecodeIntStruct(benchmark::State& state) {
    const auto payload = IntPayload();
    for (auto _ : state) {
        TixDeserializer d(TixDeserializer::Protocol::DDS, Query(), 1, 0, 0);
        auto copy = payload;
        const std::string text = d.Deserialize("ints", "Ints", std::move(copy), {});
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_DecodeIntStruct);

void BM_DecodeIntStructReused(benchmark::State& state) {
    const auto payload = IntPayload();
    TixDeserializer d(TixDeserializer::Protocol::DDS, Query(), 1, 0, 0);
    for (auto _ : state) {
        auto copy = payload;
        const std::string text = d.Deserialize("ints", "Ints", std::move(copy), {});
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_DecodeIntStructReused);

void BM_SnprintfIntStruct(benchmark::State& state) {
    const auto payload = IntPayload();
    const DirectStruct direct(kIntegers, kMembers);
    if (!SameText(state, direct.Print("ints", payload), DecoderText("ints", "Ints", payload))) {
        return;
    }
    for (auto _ : state) {
        const std::string text = direct.Print("ints", payload);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_SnprintfIntStruct);

// One long run of equal elements, so the cost per element dominates and the set-up of the decoder
// hardly counts, in contrast to the 84-byte structures.
void BM_DecodeVector1MiB(benchmark::State& state) {
    const auto style = static_cast<std::uint8_t>(state.range(0));
    const auto payload = VectorPayload();
    for (auto _ : state) {
        TixDeserializer d(TixDeserializer::Protocol::DDS, Query(), 1, 0, style);
        auto copy = payload;
        const std::string text = d.Deserialize("bytes", "Bytes", std::move(copy), {});
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_DecodeVector1MiB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_SnprintfVector1MiB(benchmark::State& state) {
    const auto payload = VectorPayload();
    // At most 3 digits and ", " per byte.
    std::vector<char> buf(payload.size() * 5 + 64);
    // The buffer is allocated once and reused by every call; the 64 spare bytes hold the opening
    // and closing text. Each call still makes a new std::string, as the decoder does.
    auto print = [&] {
        char* p = buf.data();
        char* const end = buf.data() + buf.size();
        p += std::snprintf(p, static_cast<std::size_t>(end - p), "{ \"bytes\" : [ ");
        // Starts at 4 to skip the element count, which is not part of the text. The separator is
        // written before every element but the first, giving { "bytes" : [ 0, 7, 14 and so on.
        for (std::size_t i = 4; i < payload.size(); ++i) {
            p += std::snprintf(p, static_cast<std::size_t>(end - p), i > 4 ? ", %u" : "%u", payload[i]);
        }
        p += std::snprintf(p, static_cast<std::size_t>(end - p), " ] }");
        return std::string(buf.data(), static_cast<std::size_t>(p - buf.data()));
    };
    if (!SameText(state, print(), DecoderText("bytes", "Bytes", payload))) {
        return;
    }
    for (auto _ : state) {
        const std::string text = print();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_SnprintfVector1MiB)->Unit(benchmark::kMillisecond);

// SOME/IP TLV: 20 uint32 members with data ids 1..20, sent last to first,
// each a 2-byte tag (wire type 2: 4 bytes) and the big-endian value.
std::vector<std::uint8_t> TlvPayload() {
    std::vector<std::uint8_t> p;
    for (int i = kMembers - 1; i >= 0; --i) {
        // For i = 19 the tag is 0x2014 and the value 20000060, so the record is 20 14 01 31 2D 3C
        // in hex. All 20 records have this 6-byte form, 120 bytes in total.
        const std::uint16_t tag = static_cast<std::uint16_t>(0x2000 | (i + 1));
        const std::uint32_t v = 1000003U * static_cast<std::uint32_t>(i + 1);
        p.push_back(static_cast<std::uint8_t>(tag >> 8));
        p.push_back(static_cast<std::uint8_t>(tag));
        for (int b = 3; b >= 0; --b) {
            p.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        }
    }
    return p;
}

// Describes the TLV payload to the decoder: a structure node with TLV switched on for its
// children, and one leaf for each member.
tix::wardend::SerializationNode TlvTree() {
    tix::wardend::SerializationNode top;
    top.dataId = 0xFFFF;
    top.isChildNodeEnableTlv = true;
    top.transformationProps.byteOrder = tix::wardend::ByteOrder::BIG_ENDIAN_ORDER;
    for (int i = 0; i < kMembers; ++i) {
        tix::wardend::SerializationNode leaf;
        // Ids start at 1, so member m0 has id 1 and m19 has id 20. They must match the ids that
        // TlvPayload puts in its tags and the slots that BM_SnprintfSomeipTlv reads.
        leaf.dataId = static_cast<std::uint16_t>(i + 1);
        leaf.transformationProps.byteOrder = tix::wardend::ByteOrder::BIG_ENDIAN_ORDER;
        top.childNode.push_back(leaf);
    }
    tix::wardend::SerializationNode root;
    // As top is copied into the root, this must come after the last leaf has been added.
    root.childNode.push_back(top);
    return root;
}

// Makes a new decoder for each call, so the benchmark below times construction as well. The
// baseline's check uses the same function and thus compares against exactly the text that is
// timed.
std::string DecodeTlv(const tix::wardend::SerializationNode& tree, const std::vector<std::uint8_t>& payload) {
    tix::tixtools::common::TixSomeipDeserializer d(Query(), tree, 0, false);
    auto copy = payload;
    return d.Deserialize("tlv", "Tlv", std::move(copy), {});
}

void BM_DecodeSomeipTlv(benchmark::State& state) {
    const auto payload = TlvPayload();
    // The tree does not change between samples, so it is built once, outside the timing.
    const auto tree = TlvTree();
    for (auto _ : state) {
        const std::string text = DecodeTlv(tree, payload);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_DecodeSomeipTlv);

// Baseline: the tags walked once, each value put in its member's slot by data
// id, then the slots printed in declaration order, one snprintf each.
void BM_SnprintfSomeipTlv(benchmark::State& state) {
    const auto payload = TlvPayload();
    auto print = [&payload] {
        // One entry more than there are members lets the data id be the index directly; slot 0
        // stays unused. The array is zeroed in each call, so an id that is absent would print as
        // 0.
        std::uint32_t slot[kMembers + 1] = {};
        // The fixed step of 6 works because each record is a 2-byte tag and a 4-byte value. The
        // condition also stops before an incomplete record at the end.
        for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
            // The mask drops the wire type in the upper half of the first byte and leaves a 12-bit
            // id: 0x20 0x14 gives 20.
            const unsigned id = ((payload[at] & 0x0FU) << 8) | payload[at + 1];
            // The bytes are widened to 32 unsigned bits before the shift, because a plain uint8_t
            // would become a signed int and its top bit could land on the sign.
            const std::uint32_t v = (std::uint32_t{payload[at + 2]} << 24) |
                                    (std::uint32_t{payload[at + 3]} << 16) |
                                    (std::uint32_t{payload[at + 4]} << 8) | payload[at + 5];
            // Keeps an id outside 1 to 20 from writing past the slots.
            if (id >= 1 && id <= static_cast<unsigned>(kMembers)) {
                slot[id] = v;
            }
        }
        char buf[2048];
        int pos = std::snprintf(buf, sizeof(buf), "{ \"tlv\" : { ");
        for (int i = 0; i < kMembers; ++i) {
            // Member i reads slot i + 1, so the text starts with "m0" : 1000003 although that
            // record came last in the payload.
            pos += std::snprintf(buf + pos, sizeof(buf) - static_cast<std::size_t>(pos),
                                 "\"m%d\" : %" PRIu32 "%s", i, slot[i + 1], i + 1 < kMembers ? ", " : "");
        }
        pos += std::snprintf(buf + pos, sizeof(buf) - static_cast<std::size_t>(pos), " } }");
        return std::string(buf, static_cast<std::size_t>(pos));
    };
    if (!SameText(state, print(), DecodeTlv(TlvTree(), payload))) {
        return;
    }
    for (auto _ : state) {
        const std::string text = print();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * payload.size()));
}
BENCHMARK(BM_SnprintfSomeipTlv);

}  // namespace

BENCHMARK_MAIN();
