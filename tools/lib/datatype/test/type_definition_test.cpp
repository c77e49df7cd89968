// Parsing of type definitions, the process-wide tables and the judgements on type names.
#include "test_types.h"

namespace tix {
namespace test {
namespace {

using Protocol = TixDeserializer::Protocol;
using TypeDefinition = TixDeserializer::TypeDefinition;

class TypeDefinitionTest : public DecoderTest {
  protected:
    // Parses one text without any lookup: the decoder gets an empty TypeSet because the definition
    // comes in as an argument. DDS is the default since IsPlane is kept under that protocol and
    // dropped under SOMEIP.
    bool Parse(const std::string& text, TypeDefinition& td, Protocol p = Protocol::DDS) {
        TixDeserializer d(p, TypeSet{}.Query(), 0, 0, 0);
        return d.ParseTypeDefinition(text, td);
    }
};

// Each text must be refused. A null log means that only the refusal is checked, not the message.
// The Padding cases show the accepted form from outside: a string, not a number, without a leading
// zero, above 0 and below 65536.
TEST_F(TypeDefinitionTest, RefusedDefinitions) {
    struct Case {
        const char* text;
        const char* log;
    } cases[] = {
        {"{nope", "' format error"},
        {R"({"ShortName":"A"})", "' is not legal"},
        {R"({"ShortName":"A","Type":"BLOB"})", "Data type 'BLOB' is unknown"},
        {R"({"ShortName":"A","Type":"ARRAY","template":"U8","length":8})", nullptr},
        {R"({"ShortName":"A","Type":"ARRAY","template":"U8","length":"x8"})", nullptr},
        {R"({"ShortName":"A","Type":"ENUMERATION","DataType":"U8","value":[{"Value":"1"}]})", nullptr},
        {R"({"ShortName":"A","Type":"STRUCTURE","IsPlane":"true","Subelements":[{"Name":"m","Type":"U8","Padding":"0"}]})",
         "Padding of 'm' is illegal"},
        {R"({"ShortName":"A","Type":"STRUCTURE","IsPlane":"true","Subelements":[{"Name":"m","Type":"U8","Padding":"07"}]})",
         "Padding of 'm' is illegal"},
        {R"({"ShortName":"A","Type":"STRUCTURE","IsPlane":"true","Subelements":[{"Name":"m","Type":"U8","Padding":2}]})",
         "Padding of 'm' is illegal"},
        {R"({"ShortName":"A","Type":"STRUCTURE","IsPlane":"true","Subelements":[{"Name":"m","Type":"U8","Padding":"65536"}]})",
         "Padding of 'm' is illegal"},
        {R"({"ShortName":"A","Type":"ERROR","ErrorDomainId":-1,"ErrorDomainName":"D","ErrorCodes":[]})",
         nullptr},
    };
    for (const auto& c : cases) {
        TypeDefinition td;
        EXPECT_FALSE(Parse(c.text, td)) << c.text;
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log)) << c.text;
        }
    }
}

TEST_F(TypeDefinitionTest, ParsedFields) {
    TypeDefinition td;
    // The length is read leniently: leading space, a plus sign and trailing text are passed over,
    // so " +8x" gives 8. Text with no leading number, such as "x8", is refused in the test above.
    ASSERT_TRUE(Parse(R"({"ShortName":"A","Type":"ARRAY","template":"U8","length":" +8x"})", td));
    EXPECT_EQ(td.definitions.arrayLength, 8u);
    ASSERT_TRUE(Parse(R"({"ShortName":"S","Type":"STRUCTURE","IsPlane":"true","Subelements":[)"
                      R"({"Name":"a","Type":"U8","Padding":"12","IsConstant":"true"},)"
                      R"({"Name":"b","Type":"U8","IsConstant":true,"IsOptional":"True"}]})",
                      td));
    ASSERT_EQ(td.definitions.structureElements.size(), 2u);
    EXPECT_EQ(td.definitions.structureElements[0].padding, 12);
    // Only the exact string "true" sets a flag. The JSON boolean true on the second member and the
    // capitalised "True" both leave it false, without the definition being refused.
    EXPECT_TRUE(td.definitions.structureElements[0].isConstant);
    EXPECT_FALSE(td.definitions.structureElements[1].isConstant);
    EXPECT_FALSE(td.definitions.structureElements[1].isOptional);
    EXPECT_TRUE(td.definitions.isPlane);
    TypeDefinition someip;
    // The same IsPlane text that gave true under DDS is parsed to false here.
    ASSERT_TRUE(Parse(R"({"ShortName":"S","Type":"STRUCTURE","IsPlane":"true","Subelements":[]})", someip,
                      Protocol::SOMEIP));
    EXPECT_FALSE(someip.definitions.isPlane);
    // A missing Value is tolerated and becomes an empty string, whereas an entry without a Label
    // makes the whole definition fail.
    ASSERT_TRUE(
        Parse(R"({"ShortName":"E","Type":"ENUMERATION","DataType":"U8","value":[{"Label":"A"}]})", td));
    ASSERT_EQ(td.definitions.enumerationElements.size(), 1u);
    EXPECT_EQ(td.definitions.enumerationElements[0].value, "");
    // The entry whose Id is a string is dropped, and of two entries with the same Id the later one
    // wins: 1 maps first to x, then to z.
    ASSERT_TRUE(
        Parse(R"({"ShortName":"Err","Type":"ERROR","ErrorDomainId":7,"ErrorDomainName":"D","ErrorCodes":[)"
              R"({"Id":1,"Name":"x"},{"Id":"2","Name":"y"},{"Id":1,"Name":"z"}]})",
              td));
    EXPECT_EQ(td.definitions.errorCodes, (std::map<std::int32_t, std::string>{{1, "z"}}));
    ASSERT_TRUE(Parse(FixedString("F", "16"), td));
    EXPECT_EQ(td.definitions.fixedStringKind, "fixed_string");
    EXPECT_EQ(td.definitions.fixedStringLength, 16u);
}

TEST_F(TypeDefinitionTest, NamesAndLookups) {
    TypeSet t;
    // E and Arr reach uint8_t through the user type U8, while EB and ArrB name the primitive
    // directly; the checks below depend on that difference. Ref points its Typedef and its
    // Definition at different types, and Loop refers to itself.
    t.texts = {{"U8", Value("U8", "uint8_t")},
               {"Str", Value("Str", "string")},
               {"E", Enum("E", "U8")},
               {"EB", Enum("EB", "uint8_t")},
               {"Ref", TypeRef("Ref", "Vec", "U8")},
               {"Vec", Vector("Vec", "S")},
               {"S", Struct("S", {"a:U8"})},
               {"Arr", Array("Arr", "U8", "2")},
               {"ArrB", Array("ArrB", "uint8_t", "2")},
               {"Loop", TypeRef("Loop", "Loop", "Loop")}};
    TixDeserializer d(Protocol::SOMEIP, t.Query(), 0, 0, 0);
    // Built-in names are matched exactly, so "String" with a capital counts as a user type.
    EXPECT_FALSE(d.IsUserDefinedType("uint8"));
    EXPECT_FALSE(d.IsUserDefinedType("FIXED_STRING"));
    EXPECT_TRUE(d.IsUserDefinedType("String"));
    EXPECT_TRUE(d.IsUserDefinedType("ERROR"));
    // The std:: prefix is cut off; a text too short to hold it comes back unchanged.
    EXPECT_EQ(d.SubStdDataType("std::uint32_t"), "uint32_t");
    EXPECT_EQ(d.SubStdDataType("std:"), "std:");

    // E resolves through U8 to uint8_t, hence 1. EB gives 0 because its DataType is a primitive
    // name and not a definition. Ref gives 1 through its Definition, U8, and not through its
    // Typedef, Vec. Loop has to end with 0 and not recurse without limit.
    EXPECT_EQ(d.GetBaseTypeSize("E"), 1u);
    EXPECT_EQ(d.GetBaseTypeSize("EB"), 0u);
    EXPECT_EQ(d.GetBaseTypeSize("Ref"), 1u);
    EXPECT_EQ(d.GetBaseTypeSize("Str"), 0u);
    EXPECT_EQ(d.GetBaseTypeSize("Loop"), 0u);
    TypeDefinition td;
    ASSERT_TRUE(d.GetTypeDefinition("Arr", td));
    // The flag is set for the element U8, a defined type, but not for the bare primitive uint8_t
    // in ArrB.
    EXPECT_TRUE(td.definitions.isArrayElementTriviallyCopyable);
    ASSERT_TRUE(d.GetTypeDefinition("ArrB", td));
    EXPECT_FALSE(td.definitions.isArrayElementTriviallyCopyable);
    EXPECT_TRUE(d.IsTriviallyCopyableType(td) == false);
    ASSERT_TRUE(d.GetTypeDefinition("Ref", td));
    EXPECT_TRUE(d.IsTriviallyCopyableType(td));  // follows Definition (U8)
    EXPECT_FALSE(d.IsValue("Ref"));              // follows Typedef (a vector of structures)
    EXPECT_TRUE(d.IsValue("E"));
    // The self-reference must end here too, with the answer false.
    EXPECT_FALSE(d.IsValue("Loop"));

    // The lookups above have already queried, so the checks compare against this count and not
    // against zero. U8 was resolved by then and costs no further call.
    const int before = *t.calls;
    ASSERT_TRUE(d.GetTypeDefinition("U8", td));
    EXPECT_EQ(*t.calls, before);  // cached
    // Each miss queries again and logs again: two lookups add two calls and two log lines.
    EXPECT_FALSE(d.GetTypeDefinition("Nope", td));
    EXPECT_FALSE(d.GetTypeDefinition("Nope", td));
    EXPECT_EQ(*t.calls, before + 2);  // no negative cache
    EXPECT_EQ(capture_->Count("Cannot get any avaliable type definition of 'Nope'"), 2u);

    // The name is both input and output: on success it is replaced by the kind of the type, so S
    // becomes STRUCTURE. On failure the name that was not found is left in the return info.
    std::string name = "S";
    EXPECT_TRUE(d.GetUserMappingDefinedType(name));
    EXPECT_EQ(name, "STRUCTURE");
    name = "Nope";
    EXPECT_FALSE(d.GetUserMappingDefinedType(name));
    EXPECT_EQ(d.GetDeserializationRetInfo(), "Nope");
}

// Both decoders read the same text but must keep different isPlane values. SOMEIP goes first, so a
// cache entry shared between protocols would hand its false to DDS and fail the last check.
TEST_F(TypeDefinitionTest, CacheIsPerProtocol) {
    TypeSet t;
    t.texts = {{"S", Struct("S", {}, "true")}};
    TixDeserializer someip(Protocol::SOMEIP, t.Query(), 0, 0, 0);
    TixDeserializer dds(Protocol::DDS, t.Query(), 0, 0, 0);
    TypeDefinition a;
    TypeDefinition b;
    ASSERT_TRUE(someip.GetTypeDefinition("S", a));
    ASSERT_TRUE(dds.GetTypeDefinition("S", b));
    EXPECT_FALSE(a.definitions.isPlane);
    EXPECT_TRUE(b.definitions.isPlane);
}

// A callback that returns false is told apart from one that succeeds without the wanted type: it
// has a log message of its own.
TEST_F(TypeDefinitionTest, FailingQueryIsReported) {
    TixDeserializer d(
        Protocol::DDS, [](TixDeserializer::DefinitionTable&) { return false; }, 0, 0, 0);
    TypeDefinition td;
    EXPECT_FALSE(d.GetTypeDefinition("X", td));
    EXPECT_TRUE(Logged("Failed to query all datatype definition from wardend."));
}

}  // namespace
}  // namespace test
}  // namespace tix
