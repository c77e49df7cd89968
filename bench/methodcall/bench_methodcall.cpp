// Encoding a 20-member request typed on the command line, per call: the base encoder
// for DDS and plain SOME/IP, and the SOME/IP encoder that follows a serialization tree.
#include <benchmark/benchmark.h>

#include <string>

#include "ara/vandu/common/log/logging.h"
#include "tix/tools/methodcall/tix_serializer.h"
#include "tix/tools/methodcall/tix_someip_serializer.h"

namespace {

using tix::tixmethodcall::BitBuffer;
using tix::tixmethodcall::TixSerializer;
using tix::tixmethodcall::TixSomeipSerializer;
using tix::wardend::DriverType;

// Builds type definitions and a matching JSON text for one 20-member structure, then times how
// long an encoder takes to turn the text into bytes. The two arrays here drive everything:
// Definitions() describes member i from kPrimitives[i] and Input() gives it kValues[i], so they
// must stay in step. The Encode template runs the shared loop for both encoder classes, and Tree()
// supplies the serialization tree for the SOME/IP variant. The last benchmark skips text parsing
// in its loop and encodes an already parsed document.
const char* kPrimitives[] = {"uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t", "int32_t",  "uint64_t",
                             "int64_t", "float",  "double",   "uint8_t", "uint16_t", "uint32_t", "int32_t",
                             "float",   "double", "int64_t",  "string",  "bool",     "string"};
// Inserted into the JSON text as they stand, so strings carry their own quotes. Each value has to
// fit the primitive at the same index: 18000000000000000000, for instance, is too large for
// int64_t but fits the uint64_t at index 6.
const char* kValues[] = {
    "200",         "-7",   "65000", "-300",      "4000000000", "-2000000", "18000000000000000000",
    "-9000000000", "1.5",  "2.25",  "1",         "2",          "3",        "4",
    "5.5",         "6.75", "7",     "\"speed\"", "true",       "\"on\""};
constexpr int kMembers = 20;

// Maps a type name to its JSON description. Primitives that occur more than once produce the same
// key and text again, so the 20 members share 12 value types, and Request makes 13 entries. Member
// 0 becomes {"Name":"m0","Type":"P_uint8_t"}.
TixSerializer::DataTypeJsonMap Definitions() {
    TixSerializer::DataTypeJsonMap t;
    std::string members;
    for (int i = 0; i < kMembers; ++i) {
        const std::string type = std::string("P_") + kPrimitives[i];
        t[type] = R"({"ShortName":")" + type + R"(","Type":"VALUE","Primitive":")" + kPrimitives[i] + R"("})";
        members += (i > 0 ? "," : "") + std::string(R"({"Name":"m)") + std::to_string(i) + R"(","Type":")" +
                   type + R"("})";
    }
    t["Request"] =
        R"({"ShortName":"Request","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" + members + "]}";
    return t;
}

// Yields {"m0": 200, "m1": -7, ...}; the names have to match those that Definitions() gives the
// members.
std::string Input() {
    std::string s = "{";
    for (int i = 0; i < kMembers; ++i) {
        s += (i > 0 ? ", " : "") + std::string("\"m") + std::to_string(i) + "\": " + kValues[i];
    }
    return s + "}";
}

TixSerializer::SerializeNodeConfig Tree() {
    TixSerializer::SerializeNodeConfig config;
    config.isValid = true;
    config.isParentLastNode = true;
    auto& root = config.serializationNode;
    root.transformationProps.alignment = 4;
    root.transformationProps.byteOrder = tix::wardend::ByteOrder::BIG_ENDIAN_ORDER;
    root.isLastSerializeNode = true;
    // Copied before any child is added, so each leaf has the root's alignment and byte order but
    // no children. Copying root inside the loop would nest all earlier members in each new one.
    const tix::wardend::SerializationNode leaf = root;
    for (int i = 0; i < kMembers; ++i) {
        tix::wardend::SerializationNode member = leaf;
        // Only member 19 is marked as last; the copy would otherwise carry over the root's true
        // for every member.
        member.isLastSerializeNode = i == kMembers - 1;
        root.childNode.push_back(member);
    }
    return config;
}

void Quiet() {
    ara::vandu::common::log::LogManager::GetInstance().SetLevel(ara::vandu::common::log::LogLevel::kWarn);
}

template <typename Encoder>
void Encode(benchmark::State& state, DriverType driver, const TixSerializer::SerializeNodeConfig& config) {
    Quiet();
    const auto definitions = Definitions();
    const std::string input = Input();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new encoder and buffer for every call, so their construction is part of the measured
        // time, as is parsing the input text. The definitions and the text itself are built once
        // outside the loop.
        Encoder encoder(driver, tix::wardend::SerializationType::CM,
                        static_cast<tix::wardend::StructSerializationPolicy>(0), definitions);
        BitBuffer buffer;
        if (!encoder.Serialize(input, "Request", buffer, config)) {
            state.SkipWithError("encoding failed");
            break;
        }
        // Remembers the encoded length, so the counter shows the size from the last successful
        // call, or 0 if the first one failed.
        bytes = buffer.length;
        benchmark::DoNotOptimize(buffer.data.data());
    }
    state.counters["request_bytes"] = static_cast<double>(bytes);
}

void BM_EncodeDds(benchmark::State& state) {
    Encode<TixSerializer>(state, DriverType::DDS, {});
}
void BM_EncodeSomeipPlain(benchmark::State& state) {
    Encode<TixSerializer>(state, DriverType::SOMEIP, {});
}
void BM_EncodeSomeipTree(benchmark::State& state) {
    Encode<TixSomeipSerializer>(state, DriverType::SOMEIP, Tree());
}

// A 100000-element vector from a JSON input file: every element is copied once per level.
void BM_EncodeLargeVectorFromJson(benchmark::State& state) {
    Quiet();
    TixSerializer::DataTypeJsonMap definitions{
        {"U16", R"({"ShortName":"U16","Type":"VALUE","Primitive":"uint16_t"})"},
        {"Samples", R"({"ShortName":"Samples","Type":"VECTOR","template":"U16"})"}};
    // The first element is written here so that every later one can simply be preceded by a comma.
    std::string text = "[0";
    for (int i = 1; i < 100000; ++i) {
        // The remainder keeps values within uint16_t: element 65535 is 65535, element 65536 starts
        // again at 0, and the last one, 99999, is 34463.
        text += "," + std::to_string(i % 65536);
    }
    ara::vandu::common::jsonParser::Document value;
    // Parsed once before the loop, so only the encoding of the document is timed, not the JSON
    // parsing.
    value.ParseStringToDocument(text + "]");
    for (auto _ : state) {
        TixSerializer encoder(DriverType::DDS, tix::wardend::SerializationType::CM,
                              static_cast<tix::wardend::StructSerializationPolicy>(0), definitions);
        BitBuffer buffer;
        if (!encoder.SerializeDocument(value, "Samples", buffer, {})) {
            state.SkipWithError("encoding failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data.data());
    }
}

BENCHMARK(BM_EncodeDds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeSomeipPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeSomeipTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeLargeVectorFromJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
