// The base request encoder: primitive grammar, JSON kinds, the DDS and plain SOME/IP
// layouts of composite values, and their failures.
#include "encode_test_util.h"

namespace tix {
namespace tixmethodcall {
namespace test {
namespace {

using wardend::DriverType;
using wardend::SerializationType;
using wardend::StructSerializationPolicy;

// Passed wherever a test does not ask for a particular structure policy.
constexpr auto kNoPolicy = static_cast<StructSerializationPolicy>(0);

// The bytes are recorded for a refused value too, so hex means something only after ok has been
// looked at, unless a test wants the leftover buffer.
struct Outcome {
    bool ok;
    std::string hex;
};

// Each helper builds a new serializer from defs_, so a test fills or changes defs_ first and then
// encodes. Text goes through Serialize, the entry for command line text, while FromJson parses the
// input and goes through SerializeDocument. The two entries differ in what they accept and in what
// they log.
class BaseEncoderTest : public EncoderTest {
  protected:
    Outcome Text(DriverType driver, const std::string& type, const std::string& text,
                 SerializationType st = SerializationType::CM, StructSerializationPolicy policy = kNoPolicy) {
        TixSerializer s(driver, st, policy, defs_);
        BitBuffer b;
        const bool ok = s.Serialize(text, type, b, Config());
        // The buffer's length counts bytes and has to match the stored data after a refusal as
        // well as after a success.
        EXPECT_EQ(b.data.size(), b.length);
        return {ok, Hex(Data(b))};
    }
    Outcome FromJson(DriverType driver, const std::string& type, const std::string& json,
                     SerializationType st = SerializationType::CM,
                     StructSerializationPolicy policy = kNoPolicy) {
        TixSerializer s(driver, st, policy, defs_);
        BitBuffer b;
        // Json reports a test failure for text that does not parse, so only well-formed JSON
        // belongs here; malformed input has to go through Text.
        const bool ok = s.SerializeDocument(Json(json), type, b, Config());
        return {ok, Hex(Data(b))};
    }
    Outcome Dds(const std::string& type, const std::string& json) {
        return FromJson(DriverType::DDS, type, json);
    }
    Outcome Someip(const std::string& type, const std::string& json) {
        return FromJson(DriverType::SOMEIP, type, json);
    }

    Defs defs_;
};

// ---- primitive values ----

struct TextRow {
    const char* primitive;
    const char* text;
    const char* hex;      // DDS bytes; nullptr = refused
    const char* message;  // refusal line
};

// Text is stricter than a C-style conversion in some places: a leading blank or plus sign passes
// for int32_t, but a trailing blank, a hex prefix or a decimal point does not. Unsigned types
// refuse a minus sign even on zero, as the " -0" row shows. The rows also use both spellings of a
// type, such as int8 and int8_t, and stand at the limits of the ranges: -128 encodes as 80, while
// 128 is refused.
TEST_F(BaseEncoderTest, CommandLineGrammarOfEveryScalar) {
    const TextRow rows[] = {
        {"int32_t", " 42", "2a 00 00 00", nullptr},
        {"int32_t", "+42", "2a 00 00 00", nullptr},
        {"int32_t", "42 ", nullptr, "[42  is not a legal int32 number!]"},
        {"int32_t", "0x10", nullptr, "[0x10 is not a legal int32 number!]"},
        {"int64_t", "4.0", nullptr, "[4.0 is not a legal int64 number!]"},
        {"int16", "0x10", nullptr, "[0x10 is not a legal int16 number!]"},
        {"uint8_t", "4.0", nullptr, "[4.0 is not a legal uint8 number!]"},
        {"int32_t", "2147483648", nullptr, "[2147483648 is not a legal int32 number!]"},
        {"int8_t", "128", nullptr, "[128 is not a legal int8 number!]"},
        {"int8", "-128", "80", nullptr},
        {"int64", "-9223372036854775808", "00 00 00 00 00 00 00 80", nullptr},
        {"uint8_t", "-1", nullptr, "[-1 is not a legal uint8 number!]"},
        {"uint8", "255", "ff", nullptr},
        {"uint16_t", " -0", nullptr, "[ -0 is not a legal uint16 number!]"},
        {"uint32_t", "4294967296", nullptr, "[4294967296 is not a legal uint32 number!]"},
        {"uint32", "4294967295", "ff ff ff ff", nullptr},
        // A negative number is never wrapped into a large unsigned one.
        {"uint64_t", "-1", nullptr, "[-1 is not a legal uint64 number!]"},
        {"uint64", "18446744073709551615", "ff ff ff ff ff ff ff ff", nullptr},
        {"bool", "true", "01", nullptr},
        {"bool", "True", nullptr,
         "[TixSerializer][SerializePrimitiveBoolType get bool value from cmd failed.]"},
        {"bool", "1", nullptr, "[TixSerializer][SerializePrimitiveBoolType get bool value from cmd failed.]"},
        {"bool", "yes", nullptr,
         "[TixSerializer][SerializePrimitiveBoolType get bool value from cmd failed.]"},
        {"float", "1.5", "00 00 c0 3f", nullptr},
        {"float32", "1e39", nullptr, "[1e39 is not a legal float number!]"},
        {"float", "abc", nullptr, "[abc is not a legal float number!]"},
        {"double", "2.5e0", "00 00 00 00 00 00 04 40", nullptr},
        {"float64", "x", nullptr, "[TixSerializer][x is not a legal double number!]"},
    };
    for (const auto& row : rows) {
        // The one type T is redefined for each row, so every row runs against its own primitive.
        defs_ = {{"T", Value("T", row.primitive)}};
        // Without this, a refusal line left by an earlier row could satisfy the check of a later
        // one.
        capture_->Clear();
        const Outcome out = Text(DriverType::DDS, "T", row.text);
        // The trace starts after the encode, so it labels the checks below but not the size check
        // inside Text.
        SCOPED_TRACE(std::string(row.primitive) + " '" + row.text + "'");
        EXPECT_EQ(out.ok, row.hex != nullptr);
        if (row.hex != nullptr) {
            EXPECT_EQ(out.hex, row.hex);
        } else {
            // The level matters as well as the words: a refused value is logged as a warning.
            EXPECT_TRUE(capture_->Contains(ara::vandu::common::log::LogLevel::kWarn, row.message))
                << AllLog();
        }
    }
}

struct JsonRow {
    const char* primitive;
    const char* json;
    const char* hex;      // nullptr = refused
    const char* message;  // refusal line, "" for a refusal without a line
};

// Here the JSON kind decides before the range does. A quoted "7" is no int32 and 1.0 is no int64,
// whatever their numeric value. The floating types differ from each other: float takes the integer
// 5, while double refuses 5 and needs 5.0. A number of the right kind but out of range gets the
// "beyond" line instead, except that float 1e39, above the largest float of about 3.4e38, is
// refused without a line.
TEST_F(BaseEncoderTest, JsonKindsAndRanges) {
    const JsonRow rows[] = {
        {"int8_t", "127", "7f", nullptr},
        {"int8_t", "128", nullptr, "128 beyond int8 range."},
        {"int16_t", "-32769", nullptr, "-32769 beyond int16 range."},
        {"int32_t", "\"7\"", nullptr, "[TixSerializer][This is not a valid int32 number!]"},
        {"int64_t", "-1", "ff ff ff ff ff ff ff ff", nullptr},
        {"int64_t", "1.0", nullptr, "[TixSerializer][This is not a valid int64 number!]"},
        {"uint8_t", "-1", nullptr, "[TixSerializer][This is not a legal uint8 number!]"},
        {"uint8_t", "256", nullptr, "256 beyond uint8 range."},
        {"uint32_t", "4294967296", nullptr, "4294967296 beyond uint32 range."},
        {"uint64_t", "18446744073709551615", "ff ff ff ff ff ff ff ff", nullptr},
        {"bool", "true", "01", nullptr},
        {"bool", "false", "00", nullptr},
        {"bool", "1", nullptr,
         "[TixSerializer][SerializePrimitiveBoolType get bool value from json failed.]"},
        {"float", "5", "00 00 a0 40", nullptr},
        {"float", "5.0", "00 00 a0 40", nullptr},
        {"float", "-2.5", "00 00 20 c0", nullptr},
        {"float", "0", "00 00 00 00", nullptr},
        {"float", "1e39", nullptr, ""},
        {"float", "\"5\"", nullptr,
         "[TixSerializer][SerializePrimitiveFloatType get float value from json failed.]"},
        {"double", "5.0", "00 00 00 00 00 00 14 40", nullptr},
        // A zero with any exponent, and a value below the smallest double, go out as 0.
        {"double", "0e38", "00 00 00 00 00 00 00 00", nullptr},
        {"double", "1.0000000000000000001e-330", "00 00 00 00 00 00 00 00", nullptr},
        {"double", "4.9406564584124654e-324", "01 00 00 00 00 00 00 00", nullptr},
        {"double", "5", nullptr,
         "[TixSerializer][SerializePrimitiveDoubleType get double value from json failed.]"},
        {"string", "5", nullptr, "[TixSerializer][SerializePrimitiveStringType serialize string failed.]"},
    };
    for (const auto& row : rows) {
        defs_ = {{"T", Value("T", row.primitive)}};
        capture_->Clear();
        const Outcome out = Dds("T", row.json);
        SCOPED_TRACE(std::string(row.primitive) + " " + row.json);
        EXPECT_EQ(out.ok, row.hex != nullptr);
        if (row.hex != nullptr) {
            EXPECT_EQ(out.hex, row.hex);
        } else if (*row.message != '\0') {
            // The first character tells the two refusals apart: a non-empty message must be in the
            // log, and an empty one means that no serializer line may appear.
            EXPECT_TRUE(capture_->Contains(ara::vandu::common::log::LogLevel::kWarn, row.message))
                << AllLog();
        } else {
            EXPECT_EQ(capture_->Count("[TixSerializer]"), 0u) << AllLog();
        }
    }
}

// The value 258 is 0x0102, so its two bytes differ and show the order: "02 01" is little-endian
// and "01 02" is big-endian.
TEST_F(BaseEncoderTest, ScalarBytesFollowTheDriverAndTheNodeByteOrder) {
    defs_ = {{"I16", Value("I16", "int16_t")}};
    auto encode = [this](DriverType driver, const Config& config) {
        TixSerializer s(driver, SerializationType::CM, kNoPolicy, defs_);
        BitBuffer b;
        // The buffer starts out dirty. A successful encode must replace the ten old bytes instead
        // of appending to them, which is why the results below are two bytes long, and it must
        // leave offset and paddingSize as they were.
        b.data.assign(10, 0xAA);
        b.length = 10;
        b.offset = 7;
        b.paddingSize = 3;
        const bool ok = s.Serialize("258", "I16", b, config);
        EXPECT_EQ(b.offset, 7u);
        EXPECT_EQ(b.paddingSize, 3u);
        return std::make_pair(ok, Hex(Data(b)));
    };
    Node big;
    big.transformationProps.byteOrder = wardend::ByteOrder::BIG_ENDIAN_ORDER;
    Node little;
    little.transformationProps.byteOrder = wardend::ByteOrder::LITTLE_ENDIAN_ORDER;
    EXPECT_EQ(encode(DriverType::DDS, Config()).second, "02 01");
    // With a configuration that is not marked valid, SOME/IP falls back to big-endian and logs
    // that fact; with a valid one, the node's byte order decides, as the next two encodes show.
    EXPECT_EQ(encode(DriverType::SOMEIP, Config()).second, "01 02");
    EXPECT_TRUE(Logged("[TixSerializer][CreateSerializePtr][config.isValid is false]"));
    EXPECT_EQ(encode(DriverType::SOMEIP, NodeConfig(big)).second, "01 02");
    EXPECT_EQ(encode(DriverType::SOMEIP, NodeConfig(little)).second, "02 01");

    // A driver value that the encoder does not know fails before the buffer is touched, so all ten
    // filler bytes are still there.
    const auto unknown = encode(static_cast<DriverType>(2), Config());
    EXPECT_FALSE(unknown.first);
    EXPECT_EQ(unknown.second, "aa aa aa aa aa aa aa aa aa aa");
    EXPECT_TRUE(capture_->Contains(ara::vandu::common::log::LogLevel::kError,
                                   "WriteToBitBuffer unable to deserialize unknown protocol data"));

    // The same big-endian node is encoded with and without a data id. Only the log is of interest
    // here, so the results are dropped, and the log is cleared before each run to keep the second
    // check from seeing the first run's line.
    capture_->Clear();
    Node tlv = big;
    tlv.dataId = 5;
    encode(DriverType::SOMEIP, NodeConfig(tlv));
    EXPECT_TRUE(Logged("[TixSerializer][config.serializationNode.dataId is TLV][dataId=5]"));
    capture_->Clear();
    encode(DriverType::SOMEIP, NodeConfig(big));
    EXPECT_FALSE(Logged("dataId is TLV"));
}

TEST_F(BaseEncoderTest, PrimitiveNamesAndTextEntryRules) {
    // Both "std::uint8_t" and "uint8std::_t" must work as uint8_t, so the "std::" part is dropped
    // wherever it stands in the name and not just at the front.
    defs_ = {
        {"U8", Value("U8", "std::uint8_t")},
        {"Odd", Value("Odd", "uint8std::_t")},
        {"Str", Value("Str", "string")},
        {"Err",
         R"({"ShortName":"Err","Type":"ERROR","ErrorDomainId":1,"ErrorDomainName":"d","ErrorCodes":[]})"},
        {"Raw", R"({"ShortName":"Raw","Type":"RAWBUFFER"})"},
        {"Ref", TypeRef("Ref", "U8", "U8")},
        {"Ref2", TypeRef("Ref2", "Ref", "Ref")},
        {"S", Struct("S", {"a:U8"})}};
    EXPECT_EQ(Text(DriverType::DDS, "U8", "7").hex, "07");
    EXPECT_EQ(Text(DriverType::DDS, "Odd", "7").hex, "07");
    // A reference chain that ends in a value takes plain text; a structure takes JSON.
    EXPECT_EQ(Text(DriverType::DDS, "Ref2", "9").hex, "09");
    EXPECT_EQ(Text(DriverType::DDS, "S", R"({"a": 3})").hex, "03");
    // A structure's text is parsed as JSON, and "3 4" is not one JSON value. The log line appends
    // the input directly to its own text, hence "wrong3 4".
    EXPECT_FALSE(Text(DriverType::DDS, "S", "3 4").ok);
    EXPECT_TRUE(Logged("Input param json is wrong3 4"));
    // A string typed on the command line is taken literally; an empty text is the empty string.
    EXPECT_EQ(Text(DriverType::DDS, "Str", "\"hi\"").hex, "04 00 00 00 22 68 69 22");
    EXPECT_EQ(Text(DriverType::DDS, "Str", "").hex, "00 00 00 00");
    // The length 6 covers the three-byte mark, the two characters and the terminator, and is
    // big-endian. Over DDS the length counts the characters alone, with neither mark nor
    // terminator.
    EXPECT_EQ(Text(DriverType::SOMEIP, "Str", "ab").hex, "00 00 00 06 ef bb bf 61 62 00");

    // ERROR and RAWBUFFER are definitions that exist but that this encoder has no layout for; the
    // refusal names the kind.
    EXPECT_FALSE(Dds("Err", "1").ok);
    EXPECT_TRUE(Logged("Unable to serialize unknown datatype:ERROR"));
    EXPECT_FALSE(Dds("Raw", "1").ok);
    EXPECT_TRUE(Logged("Unable to serialize unknown datatype:RAWBUFFER"));

    EXPECT_FALSE(Text(DriverType::DDS, "Nope", "1").ok);
    EXPECT_TRUE(Logged("Unknown data type name[typeName=Nope]"));
    // The two entries treat an unknown type name differently: Serialize logs it, while
    // SerializeDocument fails without a word. Clearing the log lets the next check demand that it
    // stays empty.
    capture_->Clear();
    EXPECT_FALSE(Dds("Nope", "1").ok);
    EXPECT_EQ(capture_->Texts().size(), 0u) << AllLog();
}

TEST_F(BaseEncoderTest, SelfReferencingDefinitionsFailInsteadOfRecursing) {
    // Loop refers to itself without consuming any input, so only the level limit ends it. Vs is a
    // vector of itself, where each level uses up one bracket pair of the value, so the recursion
    // ends with the input.
    defs_ = {{"Loop", TypeRef("Loop", "Loop", "Loop")}, {"Vs", Vector("Vs", "Vs")}};
    EXPECT_FALSE(Text(DriverType::DDS, "Loop", "1").ok);
    EXPECT_TRUE(Logged("[TixSerializer][Type definitions are nested deeper than 64 levels]"));
    EXPECT_TRUE(Dds("Vs", "[[[[]]]]").ok);
    // A value nests as deep as the encoder follows definitions, and no deeper.
    EXPECT_TRUE(Dds("Vs", std::string(64, '[') + std::string(64, ']')).ok);
    // One level more is already refused by the JSON parser, so such a value does not get as far as
    // the encoder.
    EXPECT_FALSE(ara::vandu::common::jsonParser::Document().ParseStringToDocument(std::string(65, '[') +
                                                                                  std::string(65, ']')));
}

// ---- composite layouts ----

TEST_F(BaseEncoderTest, ArraysAndVectors) {
    // An array has a fixed count from its definition and writes no prefix. A vector writes a
    // four-byte prefix, whose meaning depends on the driver.
    defs_ = {{"U16", Value("U16", "uint16_t")},
             {"A3", Array("A3", "U16", "3")},
             {"A0", Array("A0", "U16", "0")},
             {"ANum", R"({"ShortName":"ANum","Type":"ARRAY","template":"U16","length":3})"},
             {"ABad", Array("ABad", "U16", "abc")},
             {"AMiss", Array("AMiss", "Nope", "1")},
             {"V", Vector("V", "U16")}};
    EXPECT_EQ(Dds("A3", "[1, 2, 3]").hex, "01 00 02 00 03 00");
    EXPECT_EQ(Someip("A3", "[1, 2, 3]").hex, "00 01 00 02 00 03");
    EXPECT_FALSE(Dds("A3", "[1, 2]").ok);
    EXPECT_TRUE(Logged("[TixSerializer][Input array value is not equal to array size.]"));
    // An empty result is also what an early failure could leave behind, so success is checked
    // separately from the bytes.
    const Outcome empty = Dds("A0", "[]");
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.hex, "");
    // The length has to be a JSON string; the number 3 in ANum is refused even though the input
    // has three elements.
    EXPECT_FALSE(Dds("ANum", "[1, 2, 3]").ok);
    EXPECT_TRUE(Logged("[TixSerializer][SerializeArray ParseStringToDocument failed]"));
    EXPECT_FALSE(Dds("ABad", "[1]").ok);
    EXPECT_TRUE(Logged("[TixSerializer][SerializeArray length is invalid]"));
    EXPECT_FALSE(Dds("AMiss", "[1]").ok);
    EXPECT_TRUE(Logged("[SerializeArray dataType is unknown][dataType=Nope]"));

    // Over DDS the prefix is the number of elements, 3, in little-endian. Over SOME/IP it is the
    // number of payload bytes, 3 times 2 = 6, in big-endian. An empty vector is just a zero prefix
    // in both.
    EXPECT_EQ(Dds("V", "[1, 2, 3]").hex, "03 00 00 00 01 00 02 00 03 00");
    EXPECT_EQ(Dds("V", "[]").hex, "00 00 00 00");
    EXPECT_EQ(Someip("V", "[1, 2, 3]").hex, "00 00 00 06 00 01 00 02 00 03");
    EXPECT_EQ(Someip("V", "[]").hex, "00 00 00 00");
    EXPECT_FALSE(Dds("V", "{}").ok);
    EXPECT_TRUE(Logged("[TixSerializer][Input params is not vector type]"));
    // The first element is fine and the second is not: one bad element makes the whole vector
    // fail.
    EXPECT_FALSE(Dds("V", R"([1, "x"])").ok);
    EXPECT_TRUE(Logged("[TixSerializer][SerializeVectorDDS serialize datatype fail]"));
}

TEST_F(BaseEncoderTest, Maps) {
    defs_ = {
        {"U8", Value("U8", "uint8_t")}, {"M", Map("M", "U8", "U8")}, {"MBad", Map("MBad", "U8", "Nope")}};
    // A map is given as an array of objects with "key" and "value"; other keys, like "extra" here,
    // are ignored. The prefix follows the vector's rule: 2 entries over DDS, 4 payload bytes over
    // SOME/IP, followed by each key and its value.
    EXPECT_EQ(Dds("M", R"([{"key": 1, "value": 10}, {"key": 2, "value": 20, "extra": 0}])").hex,
              "02 00 00 00 01 0a 02 14");
    EXPECT_EQ(Someip("M", R"([{"key": 1, "value": 10}, {"key": 2, "value": 20}])").hex,
              "00 00 00 04 01 0a 02 14");
    EXPECT_FALSE(Dds("M", R"([{"key": 1}])").ok);
    EXPECT_TRUE(Logged("SerializeMapElement key or value failed."));
    EXPECT_TRUE(Logged("[TixSerializer][SerializeMapDDS serialize map element failed.]"));
    EXPECT_FALSE(Dds("M", R"({"key": 1, "value": 2})").ok);
    EXPECT_TRUE(Logged("[TixSerializer][Serialize input map is not a array]"));
    // Key and value are each held to their own type: 300 is too large for the uint8_t key, and -1
    // is no unsigned value. Each case has its own log line.
    EXPECT_FALSE(Dds("M", R"([{"key": 300, "value": 1}])").ok);
    EXPECT_TRUE(Logged("SerializeMapElement serialize key failed."));
    EXPECT_FALSE(Dds("M", R"([{"key": 3, "value": -1}])").ok);
    EXPECT_TRUE(Logged("[TixSerializer][SerializeMapElement serialize value failed.]"));
    // The value type is looked up even when there are no entries, so an empty map of an unknown
    // type still fails.
    EXPECT_FALSE(Dds("MBad", "[]").ok);
    EXPECT_TRUE(Logged("[SerializeMapSOMEIP value dataType is unknown.][dataType=Nope]"));
}

TEST_F(BaseEncoderTest, StructuresMembersAndConstants) {
    // A member marked with the string "true" under IsConstant is left out of the bytes and needs
    // no value in the input. In S this applies to k but not to b, whose mark is a JSON true.
    defs_ = {
        {"U8", Value("U8", "uint8_t")},
        {"Const", Struct("Const", {Member("c", "U8", R"("IsConstant":"true")")})},
        {"Empty", Struct("Empty", {})},
        {"S", Struct("S", {"x:U8", Member("o", "U8", R"("IsOptional":"true")"),
                           Member("b", "U8", R"("IsConstant":true)"),
                           Member("k", "U8", R"("IsConstant":"true")")})},
        {"Outer", Struct("Outer", {"e:Empty", "y:U8"})},
        {"BadEl",
         R"({"ShortName":"BadEl","Type":"STRUCTURE","IsPlane":"false","Subelements":[{"Name":1,"Type":"U8"}]})"},
        {"BadType", Struct("BadType", {"a:Nope"})}};
    // Nothing to carry encodes as nothing, so a nested empty structure does not shift what follows.
    const Outcome constant = Dds("Const", "{}");
    // The success flag is checked on its own because the expected bytes are empty.
    EXPECT_TRUE(constant.ok);
    EXPECT_EQ(constant.hex, "");
    EXPECT_TRUE(Logged("Serialize empty struct finished."));
    EXPECT_EQ(Dds("Outer", R"({"e": {}, "y": 9})").hex, "09");
    EXPECT_EQ(Dds("Empty", "{}").hex, "");

    // The optional member is required here, the JSON true is no constant mark, extras are ignored.
    EXPECT_EQ(Dds("S", R"({"x": 1, "o": 2, "b": 3, "zz": 4})").hex, "01 02 03");
    // Members are looked up by name in the input, and the first one missing is named in the log.
    // In this case it is o: IsOptional does not excuse a member in this encoder.
    EXPECT_FALSE(Dds("S", R"({"x": 1, "b": 3})").ok);
    EXPECT_TRUE(Logged("SerializeStruct struct does not have member:o"));
    EXPECT_FALSE(Dds("S", R"({"x": 1, "o": 2})").ok);
    EXPECT_TRUE(Logged("SerializeStruct struct does not have member:b"));
    EXPECT_FALSE(Dds("S", R"({"x": 1000, "o": 2, "b": 3})").ok);
    EXPECT_TRUE(Logged("SerializeStruct serialize member:x failed."));
    // An array has no named members, so the positional form fails as if its first member, x, were
    // missing.
    EXPECT_FALSE(Dds("S", "[1, 2]").ok);
    EXPECT_TRUE(Logged("SerializeStruct struct does not have member:x"));

    // An element whose Name is not a string makes the definition unusable. In BadType the
    // definition itself can be read, but the member's type is not in the map.
    EXPECT_FALSE(Dds("BadEl", R"({"a": 1})").ok);
    EXPECT_TRUE(Logged("[TixSerializer][SerializeStruct element json context is not correct.]"));
    EXPECT_FALSE(Dds("BadType", R"({"a": 1})").ok);
    EXPECT_TRUE(Logged("[SerializeStruct datatype is unknown][dateType=Nope]"));
}

// A structure may have up to 50,000 elements. All members are constant, so the input {} is enough
// and the result depends on the count alone.
TEST_F(BaseEncoderTest, StructureEntryLimit) {
    auto big = [](std::size_t n) {
        std::vector<std::string> members;
        for (std::size_t i = 0; i < n; ++i) {
            members.push_back(Member("m" + std::to_string(i), "U8", R"("IsConstant":"true")"));
        }
        return Struct("Big", members);
    };
    defs_ = {{"U8", Value("U8", "uint8_t")}, {"Big", big(50000)}};
    EXPECT_TRUE(Dds("Big", "{}").ok);
    defs_["Big"] = big(50001);
    capture_->Clear();
    EXPECT_FALSE(Dds("Big", "{}").ok);
    // The 50,001st element is refused without a log line, which is why the log is cleared after
    // the first encode and both message prefixes are counted.
    EXPECT_EQ(capture_->Count("[TixSerializer]") + capture_->Count("SerializeStruct"), 0u) << AllLog();
}

// A padding text of 40 000 digits is refused like any other too large one.
TEST_F(BaseEncoderTest, PaddingOfManyDigitsIsRefused) {
    // A one followed by 40,000 zeros does not fit any integer type, so the digits have to be
    // rejected without relying on a converted value.
    const std::string digits = "1" + std::string(40000, '0');
    defs_ = {{"U8", Value("U8", "uint8_t")},
             {"Long", Struct("Long", {Member("a", "U8", R"("Padding":")" + digits + "\"")})}};
    EXPECT_FALSE(Dds("Long", R"({"a": 1})").ok);
    // Only the first digits are compared, and the output of a failed check is cut to 200
    // characters because the log can hold the whole number.
    EXPECT_TRUE(Logged("SerializeStruct padding of member:a is illegal[Padding=10000000000"))
        << AllLog().substr(0, 200);
}

TEST_F(BaseEncoderTest, DdsPaddingRuleAndOuterLayerPolicy) {
    // Padding is a decimal text giving the number of zero bytes after a member. In P, the "2" on a
    // puts two zeros between 01 and 02. In Odd, the texts "02", "0" and "-1" add nothing and raise
    // no error, while the 70000 in Huge is refused.
    defs_ = {
        {"U8", Value("U8", "uint8_t")},
        {"P", Struct("P", {Member("a", "U8", R"("Padding":"2")"), "b:U8"})},
        {"Odd", Struct("Odd", {Member("a", "U8", R"("Padding":"02")"), Member("b", "U8", R"("Padding":"0")"),
                               Member("c", "U8", R"("Padding":"-1")")})},
        {"Huge", Struct("Huge", {Member("a", "U8", R"("Padding":"70000")")})},
        {"Top", Struct("Top", {Member("p", "P", R"("Padding":"1")"), "z:U8"})},
        {"Ps", Array("Ps", "P", "2")}};
    const std::string p = R"({"a": 1, "b": 2})";
    EXPECT_EQ(Dds("P", p).hex, "01 00 00 02");
    // Padding belongs to DDS with the CM serialization type: the same value with ROS, or over
    // SOME/IP, is packed without gaps.
    EXPECT_EQ(FromJson(DriverType::DDS, "P", p, SerializationType::ROS).hex, "01 02");
    EXPECT_EQ(Someip("P", p).hex, "01 02");
    EXPECT_EQ(Dds("Odd", R"({"a": 1, "b": 2, "c": 3})").hex, "01 02 03");
    EXPECT_FALSE(Dds("Huge", R"({"a": 1})").ok);
    EXPECT_TRUE(Logged("SerializeStruct padding of member:a is illegal[Padding=70000]"));

    const auto policy = StructSerializationPolicy::DISABLE_OUT_LAYER_ALIGNMENT;
    const std::string top = R"({"p": {"a": 1, "b": 2}, "z": 3})";
    // The nested P gives 01 00 00 02, then the padding of p itself adds 00, and z ends it with 03.
    // With the policy set, that single 00 is the only byte to go.
    EXPECT_EQ(FromJson(DriverType::DDS, "Top", top).hex, "01 00 00 02 00 03");
    // Only the outermost structure loses its padding; the one nested in it keeps its own.
    EXPECT_EQ(FromJson(DriverType::DDS, "Top", top, SerializationType::CM, policy).hex, "01 00 00 02 03");
    // Both entries have to apply the policy, so the same value is sent as text as well.
    EXPECT_EQ(Text(DriverType::DDS, "Top", top, SerializationType::CM, policy).hex, "01 00 00 02 03");
    EXPECT_TRUE(Logged("DISABLE_OUT_LAYER_ALIGNMENT. Datatype is Top"));
    EXPECT_TRUE(Logged("DISABLE_OUT_LAYER_ALIGNMENT:Top"));
    // An array at top level is not affected by the policy.
    EXPECT_EQ(FromJson(DriverType::DDS, "Ps", "[" + p + ", " + p + "]", SerializationType::CM, policy).hex,
              "01 00 00 02 01 00 00 02");
}

TEST_F(BaseEncoderTest, Variants) {
    // Two four-byte words stand before the value: the length of the value in bytes and a selector
    // that is the index plus one. With U8 at index 0 both are 1, and with U16 at index 1 both are
    // 2.
    defs_ = {{"U8", Value("U8", "uint8_t")},
             {"U16", Value("U16", "uint16_t")},
             {"Var", Variant("Var", {"U8", "U16"})},
             {"None", Variant("None", {})},
             {"Lost", Variant("Lost", {"Nope"})},
             {"NoType", R"({"ShortName":"NoType","Type":"VARIANT","Subelements":[{"Type":"U8"},{"T":1}]})"}};
    EXPECT_EQ(Dds("Var", R"({"index": 0, "value": 7})").hex, "01 00 00 00 01 00 00 00 07");
    EXPECT_EQ(Dds("Var", R"({"index": 1, "value": 7})").hex, "02 00 00 00 02 00 00 00 07 00");
    // Over SOME/IP length and selector are big-endian, as the SOME/IP decoder reads them.
    EXPECT_EQ(Someip("Var", R"({"index": 1, "value": 7})").hex, "00 00 00 02 00 00 00 02 00 07");

    capture_->Clear();
    EXPECT_FALSE(Dds("Var", R"({"index": 2, "value": 7})").ok);
    // The texts are compared in full, not searched for a fragment, so that the line is fixed to
    // its last character. The highest index is one less than the number of alternatives, 1 for
    // Var.
    bool exact = false;
    for (const auto& t : capture_->Texts()) {
        exact = exact || t == "Variant input index is more than max index.[inputIndex=2, maxIndex=1";
    }
    EXPECT_TRUE(exact) << AllLog();
    EXPECT_FALSE(Dds("Var", R"({"index": "1", "value": 7})").ok);
    EXPECT_FALSE(Dds("Var", R"({"index": -1, "value": 7})").ok);
    EXPECT_FALSE(Dds("Var", R"({"index": 0})").ok);
    // The three refusals just above share one line: an index given as a string, a negative index
    // and a missing value. The count starts from the last clear, and the index that is too large
    // does not add to it.
    EXPECT_EQ(capture_->Count("[TixSerializer][Variant input info index/value field parse wrong]"), 3u);
    EXPECT_FALSE(Dds("None", R"({"index": 0, "value": 7})").ok);
    EXPECT_TRUE(Logged("[TixSerializer][Variant sub element is empty]"));
    // Index 0 selects a well-formed entry, but the second entry has no Type, so a broken
    // alternative spoils the variant even when it is not the one chosen.
    EXPECT_FALSE(Dds("NoType", R"({"index": 0, "value": 7})").ok);
    EXPECT_TRUE(Logged("[TixSerializer][Variant sub type field parse wrong]"));
    capture_->Clear();
    EXPECT_FALSE(Dds("Lost", R"({"index": 0, "value": 7})").ok);
    // An alternative whose type is not in the map is refused without a serializer line.
    EXPECT_EQ(capture_->Count("[TixSerializer]"), 0u) << AllLog();
}

TEST_F(BaseEncoderTest, FixedStringsEnumerationsAndReferences) {
    defs_ = {{"U8", Value("U8", "uint8_t")},
             {"F4", FixedString("F4", "4")},
             {"F0", FixedString("F0", "0")},
             {"FBad", FixedString("FBad", "abc")},
             {"FNeg", FixedString("FNeg", "-1")},
             {"E", Enum("E", "U8")},
             {"Lost", TypeRef("Lost", "Nope", "Nope")},
             {"R", TypeRef("R", "U8", "U8")}};
    // Mark, characters and terminator in both protocols; no fill up to the fixed length.
    EXPECT_EQ(Someip("F4", R"("abcd")").hex, "ef bb bf 61 62 63 64 00");
    EXPECT_EQ(Someip("F4", R"("ab")").hex, "ef bb bf 61 62 00");
    EXPECT_EQ(Dds("F4", R"("ab")").hex, "ef bb bf 61 62 00");
    // Unlike a plain string, a fixed string typed as text is read as JSON, so the quotes are
    // syntax here and do not reach the bytes.
    EXPECT_EQ(Text(DriverType::DDS, "F4", R"("ab")").hex, "ef bb bf 61 62 00");
    EXPECT_EQ(Dds("F0", R"("")").hex, "ef bb bf 00");
    // The length limits the characters alone: "abcd" fills F4 although eight bytes go out, and a
    // fifth character is too many.
    EXPECT_FALSE(Dds("F4", R"("abcde")").ok);
    EXPECT_TRUE(Logged("[TixSerializer][SerializeFixedString length not enough][lengthInMsg=4]"));
    EXPECT_FALSE(Dds("F4", "12").ok);
    EXPECT_TRUE(Logged("[TixSerializer][SerializeFixedString input is not a string]"));
    EXPECT_FALSE(Dds("FBad", R"("a")").ok);
    // The log line repeats the whole definition, so the expected text is built from defs_.
    EXPECT_TRUE(Logged("[Fixed string length in json is invalid. " + defs_["FBad"] + "]"));
    EXPECT_FALSE(Dds("FNeg", R"("a")").ok);
    EXPECT_TRUE(Logged("[Fixed string length in json is invalid. " + defs_["FNeg"] + "]"));

    // An enumeration encodes as its data type. The value 3 passes although the definition lists
    // only 0 and 1, and a label such as B is not translated into its number.
    EXPECT_EQ(Dds("E", "3").hex, "03");
    EXPECT_EQ(Text(DriverType::DDS, "E", "3").hex, "03");
    EXPECT_FALSE(Text(DriverType::DDS, "E", "B").ok);
    EXPECT_TRUE(Logged("[B is not a legal uint8 number!]"));
    EXPECT_EQ(Dds("R", "4").hex, "04");
    EXPECT_FALSE(Dds("Lost", "4").ok);
    EXPECT_TRUE(Logged("[SerializeTypeRef datatype is unknown][dateType=Nope]"));
}

TEST_F(BaseEncoderTest, ReferenceBytesFollowDefinition) {
    // "Typedef" decides the input form, "Definition" the bytes, as the decoders read them.
    defs_ = {{"U8", Value("U8", "uint8_t")},
             {"U16", Value("U16", "uint16_t")},
             {"R", TypeRef("R", "U8", "U16")},
             {"S", Struct("S", {"r:R"})}};
    // The value 258 does not fit the uint8_t named by Typedef, so two bytes can only come from the
    // uint16_t named by Definition. The structure checks that the same holds for a member.
    EXPECT_EQ(Text(DriverType::DDS, "R", "258").hex, "02 01");
    EXPECT_EQ(Dds("S", R"({"r": 258})").hex, "02 01");
}

}  // namespace
}  // namespace test
}  // namespace tixmethodcall
}  // namespace tix
