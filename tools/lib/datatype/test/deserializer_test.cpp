// Golden tests of the type-driven decoder over DDS and plain SOME/IP payloads.
#include <thread>

#include "test_types.h"

namespace tix {
namespace test {
namespace {

using Protocol = TixDeserializer::Protocol;
using RetCode = TixDeserializer::DeserializationRetCode;

// One scalar, one counted list and one fixed-size list of structures. The DDS and SOME/IP tests
// both use this set and expect the same text from differently laid out bytes.
TypeSet PoseTypes() {
    TypeSet t;
    t.texts = {{"F32", Value("F32", "float")},
               {"U16", Value("U16", "uint16_t")},
               {"Tags", Vector("Tags", "U16")},
               {"Segment", Struct("Segment", {"id:U16"})},
               {"Parts", Array("Parts", "Segment", "2")},
               {"Pose", Struct("Pose", {"x:F32", "tags:Tags", "parts:Parts"})}};
    return t;
}

// x = 1.5, tags = [1, 2], parts = [{7}, {9}] in the plain layout.
Bytes PoseDds() {
    // Little-endian: 0x3FC00000 is 1.5, then a four-byte count of 2 and the tags 1 and 2. The two
    // ids follow without a count, as the array's length comes from its definition, which makes 16
    // bytes.
    return {0x00, 0x00, 0xC0, 0x3F, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x07, 0x00, 0x09, 0x00};
}

// Decodes one payload with a decoder of its own, so no result code is carried from call to call. A
// failure shows as an empty text; pass code to learn which kind it was.
std::string Decode(const TypeSet& types, Protocol protocol, std::uint8_t style, const std::string& type,
                   Bytes bytes, TixDeserializer::DeserializeType dtype = 1, std::uint8_t policy = 0,
                   const std::vector<OutMbufData>& chains = {}, RetCode* code = nullptr) {
    TixDeserializer d(protocol, types.Query(), dtype, policy, style);
    std::string out = d.Deserialize("pose", type, std::move(bytes), chains);
    if (code != nullptr) {
        *code = d.GetDeserializationRetCode();
    }
    return out;
}

using DdsDecoderTest = DecoderTest;

TEST_F(DdsDecoderTest, PoseInAllFourStyles) {
    const auto types = PoseTypes();
    // Styles 0 and 2 give JSON, 1 and 3 the indented form that ends in "---". Styles 2 and 3 put
    // the element type and length in place of the list contents.
    struct Case {
        std::uint8_t style;
        const char* text;
    } cases[] = {
        {0,
         R"({ "pose" : { "x" : 1.500000, "tags" : [ 1, 2 ], "parts" : [ { "id" : 7 }, { "id" : 9 } ] } })"},
        {1, "x: 1.500000\ntags: [ 1, 2 ]\nparts: \n\t-\n\t\tid: 7\n\t-\n\t\tid: 9\n---"},
        {2, R"({ "pose" : { "x" : 1.500000, "tags" : "<vector type: U16, length: 2>", )"
            R"("parts" : "<array type: Segment, length: 2>" } })"},
        {3,
         "x: 1.500000\ntags: \"<vector type: U16, length: 2>\"\nparts: \"<array type: Segment, length: "
         "2>\"\n---"},
    };
    for (const auto& c : cases) {
        // Starts as FAILED so that SUCCESS has to come from the decoder.
        RetCode code = RetCode::FAILED;
        EXPECT_EQ(Decode(types, Protocol::DDS, c.style, "Pose", PoseDds(), 1, 0, {}, &code), c.text)
            << "style " << int(c.style);
        EXPECT_EQ(code, RetCode::SUCCESS);
    }
}

// A new decoder per sample (as the event echo makes them) finds the types an
// earlier decoder of its thread looked up; clearing the tables makes every
// thread look them up again, so a type defined anew is decoded as now defined.
TEST_F(DdsDecoderTest, LookupsAreSharedUntilTheTablesAreCleared) {
    TypeSet narrow;
    narrow.texts = {{"N", Value("N", "uint8_t")}, {"S", Struct("S", {"a:N", "b:N"})}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Decode(narrow, Protocol::DDS, 0, "S", {0x01, 0x02}),
                  R"({ "pose" : { "a" : 1, "b" : 2 } })");
    }
    // Three decoders and two types, yet a single query: the first one filled the text table with
    // both definitions.
    EXPECT_EQ(*narrow.calls, 1);
    std::string other;
    // The new thread starts with empty lookups, and the cache has no SOMEIP entries for these
    // names. Both types are thus parsed again, from the texts already loaded.
    std::thread([&] { other = Decode(narrow, Protocol::SOMEIP, 0, "S", {0x03, 0x04}); }).join();
    EXPECT_EQ(other, R"({ "pose" : { "a" : 3, "b" : 4 } })");

    // Needed before the names are defined anew. Otherwise N would still be one byte wide, and the
    // bytes 1, 0, 2, 0 below would decode as a = 1 and b = 0.
    TixDeserializer::ClearProcessTablesForTest();
    TypeSet wide;
    wide.texts = {{"N", Value("N", "uint16_t")}, {"S", Struct("S", {"a:N", "b:N"})}};
    EXPECT_EQ(Decode(wide, Protocol::DDS, 0, "S", {0x01, 0x00, 0x02, 0x00}),
              R"({ "pose" : { "a" : 1, "b" : 2 } })");
    EXPECT_EQ(*wide.calls, 1);
    // A thread that has looked up nothing yet must see the new definitions as well.
    std::thread([&] { other = Decode(wide, Protocol::DDS, 0, "S", {0x05, 0x00, 0x06, 0x00}); }).join();
    EXPECT_EQ(other, R"({ "pose" : { "a" : 5, "b" : 6 } })");
}

TEST_F(DdsDecoderTest, PrimitivesPrintAsNumbers) {
    TypeSet t;
    t.texts = {{"B", Value("B", "bool")},      {"I8", Value("I8", "int8_t")},
               {"U8", Value("U8", "uint8_t")}, {"S16", Value("S16", "std::uint16_t")},
               {"F", Value("F", "float")},     {"D", Value("D", "float64")},
               {"I64", Value("I64", "int64")}};
    // Eight-bit integers must print as numbers and not as characters: 0xFF is -1 as int8_t and 255
    // as uint8_t. The bytes 02 01 are 0x0102, which is 258, and the type "std::uint16_t" also
    // shows that the prefix is accepted.
    struct Case {
        const char* type;
        Bytes bytes;
        const char* text;
    } cases[] = {
        {"B", {0x01}, "{ \"pose\" : 1 }"},
        {"B", {0x00}, "{ \"pose\" : 0 }"},
        {"I8", {0xFF}, "{ \"pose\" : -1 }"},
        {"U8", {0xFF}, "{ \"pose\" : 255 }"},
        {"S16", {0x02, 0x01}, "{ \"pose\" : 258 }"},
        {"F", {0x00, 0x00, 0xC0, 0x3F}, "{ \"pose\" : 1.500000 }"},
        {"D", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "{ \"pose\" : 1.500000 }"},
        {"I64",
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA},
         "{ \"pose\" : -2 }"},  // trailing byte ignored
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(t, Protocol::DDS, 0, c.type, c.bytes), c.text) << c.type;
    }
    // A bare value in style 1 prints without the name it was given.
    EXPECT_EQ(Decode(t, Protocol::DDS, 1, "F", {0x00, 0x00, 0xC0, 0x3F}), "1.500000\n---");
}

TEST_F(DdsDecoderTest, FailuresAndResultCodes) {
    TypeSet t;
    t.texts = {{"F", Value("F", "float")}, {"Odd", Value("Odd", "char16")}};
    RetCode code = RetCode::SUCCESS;
    // Three bytes for a four-byte float. The log gives the size, the offset and the length asked
    // for, and the partial text is reported there instead of being returned.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "F", {0x00, 0x00, 0xC0}, 1, 0, {}, &code), "");
    EXPECT_EQ(code, RetCode::FAILED);
    EXPECT_TRUE(Logged("Memory out of bound when deserializing 'pose': size=3, offset=0, len=4"));
    EXPECT_TRUE(Logged("Failed to deserialize[name=pose, stream={ \"pose\" : ]"));

    // A built-in name is not looked up as a user type, so the result is FAILED and not
    // TYPE_MISSING, which the last part of this test gets for an unknown user type.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "uint32_t", {1, 2, 3, 4}, 1, 0, {}, &code), "");
    EXPECT_EQ(code, RetCode::FAILED);
    EXPECT_TRUE(Logged("Unable to deserialize unknown data type 'uint32_t'"));

    // The definition itself parses, since the primitive is stored unchecked. The error appears
    // when the value is decoded.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Odd", {1}), "");
    EXPECT_TRUE(Logged("Unable to deserialize unknown primitive data type 'char16'"));

    // Zero is neither DDS nor SOMEIP, so decoding is refused although the type and the bytes would
    // fit.
    EXPECT_EQ(Decode(t, static_cast<Protocol>(0), 0, "F", {0, 0, 0, 0}), "");
    EXPECT_TRUE(Logged("Unable to deserialize unknown protocol data"));

    // One decoder for several payloads. The missing type's name is available from
    // GetDeserializationRetInfo, and a payload that decodes replaces TYPE_MISSING with SUCCESS.
    TixDeserializer d(Protocol::DDS, t.Query(), 1, 0, 0);
    EXPECT_EQ(d.Deserialize("speed", "Missing", {1}, {}), "");
    EXPECT_EQ(d.GetDeserializationRetCode(), RetCode::TYPE_MISSING);
    EXPECT_EQ(d.GetDeserializationRetInfo(), "Missing");
    EXPECT_TRUE(Logged("Failed to deserialize[name=speed, currentStream=, dataType=Missing]"));
    EXPECT_EQ(d.Deserialize("speed", "F", {0, 0, 0xC0, 0x3F}, {}), "{ \"speed\" : 1.500000 }");
    EXPECT_EQ(d.GetDeserializationRetCode(), RetCode::SUCCESS);
    // Without StartPayload the SUCCESS of the payload before stays in place, and only the empty
    // text tells of the failure. Code that reuses a decoder and reads the result code has to
    // restart it first.
    EXPECT_EQ(d.Deserialize("speed", "F", {0}, {}), "");
    EXPECT_EQ(d.GetDeserializationRetCode(), RetCode::SUCCESS);
}

// A decoder restarted before each payload reports each one as a new
// decoder would: no result of the payload before is left over.
TEST_F(DdsDecoderTest, RestartedDecoderServesPayloadAfterPayload) {
    TypeSet t;
    t.texts = {{"F", Value("F", "float")}};
    TixDeserializer d(Protocol::DDS, t.Query(), 1, 0, 0);
    // The order matters: a failure follows a success, and another failure follows a missing type,
    // so a leftover code or type name would be noticed in the next step.
    struct Step {
        const char* type;
        Bytes bytes;
        const char* text;
        RetCode code;
        const char* info;
    } steps[] = {
        {"F", {0, 0, 0xC0, 0x3F}, "{ \"speed\" : 1.500000 }", RetCode::SUCCESS, ""},
        {"F", {0}, "", RetCode::FAILED, ""},
        {"Missing", {1}, "", RetCode::TYPE_MISSING, "Missing"},
        {"F", {0}, "", RetCode::FAILED, ""},
        {"F", {0, 0, 0x80, 0x3F}, "{ \"speed\" : 1.000000 }", RetCode::SUCCESS, ""},
    };
    for (auto& step : steps) {
        d.StartPayload();
        // Moves the bytes out of the step, so each step can be decoded once. This is why the loop
        // variable is not const.
        EXPECT_EQ(d.Deserialize("speed", step.type, std::move(step.bytes), {}), step.text) << step.type;
        EXPECT_EQ(d.GetDeserializationRetCode(), step.code) << step.type;
        EXPECT_EQ(d.GetDeserializationRetInfo(), step.info) << step.type;
    }
}

TEST_F(DdsDecoderTest, StructureConstantsAndPadding) {
    TypeSet t;
    // P has two padding bytes after its first member, and Outer has one after P. Plane and Flat
    // differ only in their IsPlane text.
    t.texts = {{"U8", Value("U8", "uint8_t")},
               {"Raw", R"({"ShortName":"Raw","Type":"RAWBUFFER"})"},
               {"C", Struct("C", {"a:U8", R"({"Name":"k","Type":"U8","IsConstant":"true"})"})},
               {"P", Struct("P", {R"({"Name":"a","Type":"U8","Padding":"2"})", "b:U8"})},
               {"Outer", Struct("Outer", {R"({"Name":"p","Type":"P","Padding":"1"})", "z:U8"})},
               {"Plane", Struct("Plane", {R"({"Name":"r","Type":"Raw","Padding":"1"})", "b:U8"}, "true")},
               {"Flat", Struct("Flat", {R"({"Name":"r","Type":"Raw","Padding":"1"})", "b:U8"}, "false")},
               {"E", Struct("E", {})}};
    // A constant last member consumes nothing; the separator after the member before it stays.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "C", {5}), "{ \"pose\" : { \"a\" : 5,  } }");
    // The indented style keeps its line break after the last printed member in the same way.
    EXPECT_EQ(Decode(t, Protocol::DDS, 1, "C", {5}), "a: 5\n\n---");
    // A structure without members is a valid value and needs no bytes.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "E", {}), "{ \"pose\" : {  } }");
    // Padding applies with deserialize type 0 only.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "P", {1, 0xEE, 0xEE, 2}, 0),
              "{ \"pose\" : { \"a\" : 1, \"b\" : 2 } }");
    // With type 1, and for SOME/IP even with type 0, the two values lie next to each other, and
    // the definition's padding of 2 is ignored.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "P", {1, 2}, 1), "{ \"pose\" : { \"a\" : 1, \"b\" : 2 } }");
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 0, "P", {1, 2}, 0), "{ \"pose\" : { \"a\" : 1, \"b\" : 2 } }");
    // Policy 1: the outermost structure has no padding, the nested one keeps it.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Outer", {1, 0xEE, 0xEE, 2, 3}, 0, 1),
              "{ \"pose\" : { \"p\" : { \"a\" : 1, \"b\" : 2 }, \"z\" : 3 } }");
    // A buffer chain inside a plain structure skips 8 more bytes.
    std::vector<OutMbufData> chain{{{9}, {1, 2}}};
    // Nine filler bytes: one of padding and the eight skipped after a chain. The value 4 for b
    // comes right behind them.
    Bytes plane(9, 0xEE);
    plane.push_back(4);
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Plane", plane, 0, 0, chain),
              "{ \"pose\" : { \"r\" : [ [ 1, 2 ] ], \"b\" : 4 } }");
    // The same chain in a structure that is not plain skips the single padding byte only, so two
    // bytes are enough.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Flat", {0xEE, 4}, 0, 0, chain),
              "{ \"pose\" : { \"r\" : [ [ 1, 2 ] ], \"b\" : 4 } }");
}

// A raw buffer takes its contents from the chains passed beside the payload, which is why the
// payload is empty throughout this test.
TEST_F(DdsDecoderTest, BufferChains) {
    TypeSet t;
    t.texts = {{"Raw", R"({"ShortName":"Raw","Type":"RAWBUFFER"})"}};
    // The first entry has an empty first part, which prints nothing. Three entries thus give five
    // blocks, not six.
    std::vector<OutMbufData> three{{{}, {1}}, {{2}, {3}}, {{4}, {255}}};
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Raw", {}, 1, 0, three),
              "{ \"pose\" : [ [ 1 ], [ 2 ], [ 3 ], [ 4 ], [ 255 ] ] }");
    EXPECT_EQ(Decode(t, Protocol::DDS, 2, "Raw", {}, 1, 0, three),
              "{ \"pose\" : \"<mbuf type: vector<uint8>, length: 5>\" }");
    // Having no chains is not an error: it gives length 0 here and an empty list in style 0.
    EXPECT_EQ(Decode(t, Protocol::DDS, 2, "Raw", {}),
              "{ \"pose\" : \"<mbuf type: vector<uint8>, length: 0>\" }");
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Raw", {}), "{ \"pose\" : [  ] }");
}

TEST_F(DdsDecoderTest, VariantsEnumsErrorsAndReferences) {
    TypeSet t;
    // Self has U8 as its Typedef but itself as its Definition. Err contains one code with a text
    // Id, which the parser skips without refusing the type.
    t.texts = {{"U8", Value("U8", "uint8_t")},
               {"U16", Value("U16", "uint16_t")},
               {"S", Struct("S", {"a:U8"})},
               {"V", Variant("V", {"U8", "U16", "S"})},
               {"Color", Enum("Color", "U8")},
               {"Ref", TypeRef("Ref", "U8", "U8")},
               {"Self", TypeRef("Self", "U8", "Self")},
               {"Err", R"({"ShortName":"Err","Type":"ERROR","ErrorDomainId":7,"ErrorDomainName":"Dom",)"
                       R"("ErrorCodes":[{"Id":42,"Name":"Broken"},{"Id":"x","Name":"Skipped"}]})"}};
    // A four-byte length, a four-byte index and the value. Payload indexes start at one: index 2
    // selects U16, the second alternative, and prints as 1. The bytes 34 12 are 0x1234, which is
    // 4660.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "V", {3, 0, 0, 0, 2, 0, 0, 0, 0x34, 0x12}),
              "{ \"pose\" : { \"index\" : 1, \"value\" : 4660 } }");
    EXPECT_EQ(Decode(t, Protocol::DDS, 1, "V", {1, 0, 0, 0, 3, 0, 0, 0, 9}),
              "\n\"index\" : 2\n\"value\" : \n\ta: 9\n---");
    // Index 0 is below the first alternative and must be refused before it is turned into a list
    // position.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "V", {1, 0, 0, 0, 0, 0, 0, 0, 9}), "");
    EXPECT_TRUE(Logged("Receive variant index is invalid[receiveIndex=0, msgSize=3]"));
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "V", {9, 0, 0, 0, 1, 0, 0, 0, 9}),
              "");  // length beyond the payload
    // An enumeration prints its type name and the number, not a label.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Color", {3}), "{ \"pose\" : \"Color::3\" }");
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Ref", {3}), "{ \"pose\" : 3 }");
    // The decoder must notice a definition that leads back to the same name, since following it
    // would never reach a value.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Self", {3}), "");
    EXPECT_TRUE(Logged("Type reference error"));
    // An error value travels as text: the domain id, a blank and the code. Domain 7 matches the
    // definition and code 42 has a name there, so both print as names.
    const std::string err = "7 42";
    EXPECT_EQ(Decode(t, Protocol::DDS, 1, "Err", Bytes(err.begin(), err.end())),
              "{ \"errorDomain\": \"Dom\", \"errorCode\": \"Broken\" }\n---");
    // The domain id 8 differs from the 7 of the definition, and the payload is refused.
    const std::string other = "8 42";
    EXPECT_EQ(Decode(t, Protocol::DDS, 1, "Err", Bytes(other.begin(), other.end())), "");
}

TEST_F(DdsDecoderTest, MapsAndStrings) {
    TypeSet t;
    t.texts = {{"U8", Value("U8", "uint8_t")}, {"Str", Value("Str", "string")},
               {"M", Map("M", "U8", "U8")},    {"MS", Map("MS", "U8", "S")},
               {"S", Struct("S", {"a:U8"})},   {"Fs", FixedString("Fs", "8")}};
    // A count of 2 in four bytes, then key and value in turn, one byte each.
    const Bytes two{2, 0, 0, 0, 1, 10, 2, 20};
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "M", two),
              "{ \"pose\" : [ { \"key\" : 1, \"value\" : 10 }, { \"key\" : 2, \"value\" : 20 } ] }");
    EXPECT_EQ(Decode(t, Protocol::DDS, 1, "M", two),
              "-\n\t\"key\": 1\n\t\"value\": 10\n-\n\t\"key\": 2\n\t\"value\": 20\n---");
    // A structure as value starts on a new line and is indented one level deeper than its key.
    EXPECT_EQ(Decode(t, Protocol::DDS, 1, "MS", {1, 0, 0, 0, 1, 5}),
              "-\n\t\"key\": 1\n\t\"value\": \n\t\ta: 5\n---");
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Str", {2, 0, 0, 0, 'a', 'b'}), "{ \"pose\" : \"ab\" }");
    // Fixed string: mark, three characters and the terminator; or eight characters and one more byte.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Fs", {0xEF, 0xBB, 0xBF, 'a', 'b', 'c', 0}),
              "{ \"pose\" : \"abc\" }");
    // The longest text the definition allows: three bytes of mark, eight characters and the
    // terminator.
    Bytes full{0xEF, 0xBB, 0xBF, '1', '2', '3', '4', '5', '6', '7', '8', 0};
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Fs", full), "{ \"pose\" : \"12345678\" }");
    // Without the byte after the eighth character the payload is too short, even though all
    // characters are there.
    full.pop_back();
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Fs", full), "");
}

TEST_F(DdsDecoderTest, ContainerLoopsAreBounded) {
    TypeSet t;
    // E holds nothing, so its elements never move the read position. A loop over them cannot rely
    // on the payload running out.
    t.texts = {{"U8", Value("U8", "uint8_t")}, {"E", Struct("E", {})},         {"VE", Vector("VE", "E")},
               {"VU", Vector("VU", "U8")},     {"AU", Array("AU", "U8", "4")}, {"ME", Map("ME", "E", "E")}};
    // A huge count over elements that consume nothing must fail at once.
    const Bytes huge{0xFF, 0xFF, 0xFF, 0xFF};
    // The count is 4294967295. Each style has to refuse it, including 2 and 3, which do not print
    // the elements.
    for (std::uint8_t style = 0; style < 4; ++style) {
        EXPECT_EQ(Decode(t, Protocol::DDS, style, "VE", huge), "") << int(style);
        EXPECT_EQ(Decode(t, Protocol::DDS, style, "VU", huge), "") << int(style);
        EXPECT_EQ(Decode(t, Protocol::DDS, style, "ME", huge), "") << int(style);
    }
    // Even a single element that takes no bytes is refused, so the check does not depend on a
    // large count.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "VE", {1, 0, 0, 0, 0}), "");
    EXPECT_TRUE(Logged("Element consumes no payload bytes[dataType=E]"));
    // Header style checks a skipped fixed-size array against the payload.
    EXPECT_EQ(Decode(t, Protocol::DDS, 2, "AU", {1, 2, 3}), "");
    // Four bytes satisfy the defined length, so the header is printed without listing the values.
    EXPECT_EQ(Decode(t, Protocol::DDS, 2, "AU", {1, 2, 3, 4}),
              "{ \"pose\" : \"<array type: U8, length: 4>\" }");
    // A count of zero is valid and must not be mistaken for an element that consumes nothing.
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "VU", {0, 0, 0, 0}), "{ \"pose\" : [  ] }");
}

TEST_F(DdsDecoderTest, SelfContainingTypesDoNotExhaustTheStack) {
    TypeSet t;
    // Loop contains itself as a member, while A and B refer to each other. No step of either
    // consumes a byte, so the nesting limit has to end them.
    t.texts = {{"Loop", Struct("Loop", {"next:Loop"})},
               {"A", TypeRef("A", "B", "B")},
               {"B", TypeRef("B", "A", "A")}};
    EXPECT_EQ(Decode(t, Protocol::DDS, 0, "Loop", {1, 2, 3}), "");
    EXPECT_TRUE(Logged("Type nesting is too deep"));
    // The reference cycle is tried with the other protocol and style and must end in an empty text
    // as well.
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 1, "A", {1}), "");
}

TEST_F(DdsDecoderTest, TypesNamedManyTimesAreBoundedInWork) {
    // E0 holds E1 twice, E1 holds E2 twice...: 2^(n+1) - 1 values from no bytes.
    const auto chain = [](const std::string& e, int n) {
        TypeSet t;
        t.texts["Leaf"] = Struct("Leaf", {});
        for (int i = 0; i < n; ++i) {
            // The last structure points to Leaf, which is empty. For n = 3 the names are S0, S1,
            // S2 and Leaf, with 1 + 2 + 4 + 8 = 15 values.
            const std::string next = i + 1 == n ? "Leaf" : e + std::to_string(i + 1);
            t.texts[e + std::to_string(i)] = Struct(e + std::to_string(i), {"a:" + next, "b:" + next});
        }
        return t;
    };
    RetCode code = RetCode::SUCCESS;
    // Small enough: decoded in full, as always.
    EXPECT_EQ(Decode(chain("S", 3), Protocol::DDS, 1, "S0", {0}, 1, 0, {}, &code),
              "a: \n\ta: \n\t\ta: \n\n\t\tb: \n\n\tb: \n\t\ta: \n\n\t\tb: \n\nb: \n\ta: \n\t\ta: \n\n\t\tb: "
              "\n\n\tb: \n\t\ta: \n\n\t\tb: \n\n---");
    EXPECT_EQ(code, RetCode::SUCCESS);
    // 2^41 values: refused after the allowance, with one clear line.
    for (const Protocol p : {Protocol::DDS, Protocol::SOMEIP}) {
        // The prefix differs from the one above, because texts and definitions are kept by name
        // and "S0" would still mean the short chain. The expected message shows that the amount of
        // output stops the decoder, not the nesting depth.
        EXPECT_EQ(Decode(chain("X", 40), p, 1, "X0", {0}), "");
        EXPECT_TRUE(Logged("Decoded value is too large[dataType="));
    }
}

// Lists of plain values after their first element take a shorter way: the
// same text, the same errors where the bytes run out.
TEST_F(DdsDecoderTest, ListsOfPlainValues) {
    // Signed, floating, two-byte and boolean elements, in counted and fixed-size lists, so each
    // width and each way of printing is tried after the first element.
    TypeSet t;
    t.texts = {{"I8", Value("I8", "int8_t")},     {"F", Value("F", "float")},
               {"U16", Value("U16", "uint16_t")}, {"B", Value("B", "bool")},
               {"VI8", Vector("VI8", "I8")},      {"AF", Array("AF", "F", "2")},
               {"VU16", Vector("VU16", "U16")},   {"AB", Array("AB", "B", "3")}};
    // 0x80 is -128 and 0x7F is 127 as int8_t; 0xC1200000 is -10.0. The boolean byte 7 must print
    // as 1 and not as its raw value.
    struct Case {
        const char* type;
        Bytes bytes;
        const char* text;
    } cases[] = {
        {"VI8", {4, 0, 0, 0, 0x80, 0xFF, 0x00, 0x7F}, R"({ "pose" : [ -128, -1, 0, 127 ] })"},
        {"AF", {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x20, 0xC1}, R"({ "pose" : [ 1.500000, -10.000000 ] })"},
        {"VU16", {3, 0, 0, 0, 1, 0, 0xFF, 0xFF, 2, 1}, R"({ "pose" : [ 1, 65535, 258 ] })"},
        {"AB", {0, 7, 1}, R"({ "pose" : [ 0, 1, 1 ] })"},
        // Three announced, two and a half there: the third fails as before.
        {"VU16", {3, 0, 0, 0, 1, 0, 2, 0, 3}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(t, Protocol::DDS, 0, c.type, c.bytes), c.text) << c.type;
    }
    // The count takes four bytes and two elements another four, so the third starts at offset 8 of
    // 9 and needs two bytes. The message must name that element and not the start of the list.
    EXPECT_TRUE(Logged("Memory out of bound when deserializing 'pose': size=9, offset=8, len=2"));
    // The same two floats in big-endian order, so the shorter way has to swap the bytes of each
    // element.
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 0, "AF", {0x3F, 0xC0, 0x00, 0x00, 0xC1, 0x20, 0x00, 0x00}),
              R"({ "pose" : [ 1.500000, -10.000000 ] })");
}

using SomeipPlainTest = DecoderTest;

TEST_F(SomeipPlainTest, PoseAndLayouts) {
    // The type set of the DDS test, so any difference in the result comes from the byte layout.
    const auto types = PoseTypes();
    // x = 1.5 big-endian, tags: byte length 4, parts: two ids.
    const Bytes pose{0x3F, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                     0x00, 0x01, 0x00, 0x02, 0x00, 0x07, 0x00, 0x09};
    // The length before the tags counts bytes, not elements: 4 bytes of uint16_t make two tags.
    // The array again has no length in the payload.
    EXPECT_EQ(
        Decode(types, Protocol::SOMEIP, 0, "Pose", pose),
        R"({ "pose" : { "x" : 1.500000, "tags" : [ 1, 2 ], "parts" : [ { "id" : 7 }, { "id" : 9 } ] } })");
    EXPECT_EQ(Decode(types, Protocol::SOMEIP, 1, "Pose", pose),
              "x: 1.500000\ntags: [ 1, 2 ]\nparts: \n\t-\n\t\tid: 7\n\t-\n\t\tid: 9\n---");

    TypeSet t;
    t.texts = {{"U16", Value("U16", "uint16_t")},
               {"V", Vector("V", "U16")},
               {"Str", Value("Str", "String")},
               {"M", Map("M", "U16", "U16")},
               {"Fs", FixedString("Fs", "8")}};
    // Header style: element size 2, byte length 10 -> 5 elements; offset moves past the 10 bytes.
    Bytes v{0, 0, 0, 10};
    // Four bytes of length and ten of data make 14, exactly what the header style has to step
    // over.
    v.resize(14, 0);
    // Ten bytes divided by the element size of 2 give the printed length of 5.
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 2, "V", v), "{ \"pose\" : \"<vector type: U16, length: 5>\" }");
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 2, "V", {0, 0, 0, 10, 0, 0}), "");  // byte length past the payload
    // The length covers the mark and the terminator. Here 4 is three bytes of mark and the zero,
    // which leaves an empty text; below, 6 leaves two characters.
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 0, "Str", {0, 0, 0, 4, 0xEF, 0xBB, 0xBF, 0}),
              "{ \"pose\" : \"\" }");
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 0, "Str", {0, 0, 0, 6, 0xEF, 0xBB, 0xBF, 'a', 'b', 0}),
              "{ \"pose\" : \"ab\" }");
    // Three bytes hold the mark but no terminator, so this is an error and not an empty string.
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 0, "Str", {0, 0, 0, 3, 0xEF, 0xBB, 0xBF}), "");
    // The map's length is in bytes too: 8 bytes with 4 for each pair make two pairs.
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 0, "M", {0, 0, 0, 8, 0, 1, 0, 10, 0, 2, 0, 20}),
              "{ \"pose\" : [ { \"key\" : 1, \"value\" : 10 }, { \"key\" : 2, \"value\" : 20 } ] }");
    // An odd byte length leaves half an element: the element runs past the end and fails.
    EXPECT_EQ(Decode(t, Protocol::SOMEIP, 0, "V", {0, 0, 0, 3, 0, 1, 0, 2}), "");
}

}  // namespace
}  // namespace test
}  // namespace tix
