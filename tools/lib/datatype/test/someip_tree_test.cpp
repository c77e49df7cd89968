// Golden tests of the SOME/IP decoder that follows a serialization-node tree.
#include "test_types.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"

namespace tix {
namespace test {
namespace {

using tixtools::common::TixSomeipDeserializer;
using wardend::ByteOrder;
using Node = wardend::SerializationNode;

// Big endian is the default byte order here. Tests pass a data id of their own only for TLV
// members; the others keep the default.
Node Leaf(std::uint16_t dataId = 0xFFFF, ByteOrder order = ByteOrder::BIG_ENDIAN_ORDER) {
    Node n;
    n.dataId = dataId;
    n.transformationProps.byteOrder = order;
    return n;
}

// Works on its own copy of the node, so a node passed in by name can be reused unchanged by later
// cases.
Node With(Node n, std::vector<Node> children) {
    n.childNode = std::move(children);
    return n;
}

// Without useRoot the decoder takes the value's description from a child of the root, so the node
// under test is hung below an otherwise empty root.
Node Wrap(Node top) {
    Node root;
    root.childNode.push_back(std::move(top));
    return root;
}

class SomeipTreeTest : public DecoderTest {
  protected:
    // Styles 0 and 1 give the one-line and the indented form; 2 and 3 are the same two forms with
    // arrays and vectors reduced to type and length. Fill types_ before calling, since the type
    // texts are looked up there. An empty result means failure.
    std::string Decode(const Node& tree, std::uint8_t style, const std::string& type, Bytes bytes,
                       bool useRoot = false) {
        TixSomeipDeserializer d(types_.Query(), tree, style, useRoot);
        return d.Deserialize("p", type, std::move(bytes), {});
    }

    TypeSet types_;
};

TEST_F(SomeipTreeTest, PoseInAllFourStyles) {
    types_.texts = {{"F32", Value("F32", "float")},
                    {"U16", Value("U16", "uint16_t")},
                    {"Tags", Vector("Tags", "U16")},
                    {"Segment", Struct("Segment", {"id:U16"})},
                    {"Parts", Array("Parts", "Segment", "2")},
                    {"Pose", Struct("Pose", {"x:F32", "tags:Tags", "parts:Parts"})}};
    // The node tree mirrors the type: one child per struct member, and one child for the element
    // of a vector or array, however many elements there are.
    const Node pose = With(Leaf(), {Leaf(), With(Leaf(), {Leaf()}), With(Leaf(), {With(Leaf(), {Leaf()})})});
    // 0x3FC00000 is 1.5. The next four bytes give the vector's length in bytes, 4, so two U16
    // values follow. The fixed array has no length field here, and its two segments 7 and 9 come
    // directly after.
    const Bytes bytes{0x3F, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                      0x00, 0x01, 0x00, 0x02, 0x00, 0x07, 0x00, 0x09};
    const char* expected[] = {
        R"({ "p" : { "x" : 1.500000, "tags" : [ 1, 2 ], "parts" : [ { "id" : 7 }, { "id" : 9 } ] } })",
        "x: 1.500000\ntags: [ 1, 2 ]\nparts: \n\t-\n\t\tid: 7\n\t-\n\t\tid: 9\n---",
        R"({ "p" : { "x" : 1.500000, "tags" : "<vector type: U16, length: 2>", )"
        R"("parts" : "<array type: Segment, length: 2>" } })",
        "x: 1.500000\ntags: \"<vector type: U16, length: 2>\"\nparts: \"<array type: Segment, length: "
        "2>\"\n---",
    };
    for (std::uint8_t style = 0; style < 4; ++style) {
        EXPECT_EQ(Decode(Wrap(pose), style, "Pose", bytes), expected[style]) << int(style);
    }
    // The method reply form: the root itself describes the value.
    EXPECT_EQ(Decode(pose, 0, "Pose", bytes, true), expected[0]);
}

TEST_F(SomeipTreeTest, ValuesFollowTheNodeByteOrder) {
    types_.texts = {{"U16", Value("U16", "uint16_t")}, {"U8", Value("U8", "uint8_t")},
                    {"B", Value("B", "bool")},         {"F", Value("F", "float")},
                    {"Mode", Enum("Mode", "U8")},      {"Self", TypeRef("Self", "U8", "Self")},
                    {"I8", Value("I8", "int8")}};
    EXPECT_EQ(Decode(Wrap(Leaf()), 0, "U16", {0x01, 0x2C}), "{ \"p\" : 300 }");
    EXPECT_EQ(Decode(Wrap(Leaf()), 1, "U16", {0x01, 0x2C}), "300\n---");
    EXPECT_EQ(Decode(Wrap(Leaf(0xFFFF, ByteOrder::LITTLE_ENDIAN_ORDER)), 0, "U16", {0x2C, 0x01}),
              "{ \"p\" : 300 }");
    EXPECT_EQ(Decode(Wrap(Leaf()), 0, "U8", {0xFF}), "{ \"p\" : 255 }");
    // A bool byte other than 0 and 1 is printed as 1, not as its raw value.
    EXPECT_EQ(Decode(Wrap(Leaf()), 0, "B", {0x02}), "{ \"p\" : 1 }");
    EXPECT_EQ(Decode(Wrap(Leaf()), 0, "F", {0x3F, 0xC0, 0, 0}), "{ \"p\" : 1.500000 }");
    EXPECT_EQ(Decode(Wrap(Leaf()), 0, "Mode", {3}), "{ \"p\" : \"Mode::3\" }");

    EXPECT_EQ(Decode(Wrap(Leaf()), 0, "F", {0x3F, 0xC0, 0}), "");
    EXPECT_TRUE(Logged("Memory out of bound when deserializing[name=F, size=3, offset=0, len=4]"));
    // A root without children has no node for the value, so decoding fails although the type and
    // the payload are fine.
    EXPECT_EQ(Decode(Node(), 0, "U8", {1}), "");
    EXPECT_TRUE(Logged("Get fixed type fail or the config is invalid[dataType=U8]"));
    // The type argument must be a name from the type table. Primitive names such as uint8_t count
    // only inside a type's text.
    EXPECT_EQ(Decode(Wrap(Leaf()), 0, "uint8_t", {1}), "");
    EXPECT_TRUE(Logged("Unable to deserialize unknown data type[dataType=uint8_t]"));
    // A type that refers to itself has to be recognised, since following the reference would never
    // end.
    EXPECT_EQ(Decode(Wrap(Leaf()), 0, "Self", {1}), "");
    EXPECT_TRUE(Logged("Type reference error[typeName=Self, referencedType=Self]"));
    EXPECT_EQ(Decode(Wrap(Leaf()), 0, "I8", {1}), "");
    EXPECT_TRUE(Logged("Unable to deserialize unknown primitive data type[dataType=int8]"));
}

TEST_F(SomeipTreeTest, ContainersAndLengthFields) {
    types_.texts = {{"U8", Value("U8", "uint8_t")}, {"U16", Value("U16", "uint16_t")},
                    {"A3", Array("A3", "U8", "3")}, {"V", Vector("V", "U16")},
                    {"VV", Vector("VV", "V")},      {"M", Map("M", "U8", "U8")}};
    Node array = With(Leaf(), {Leaf()});
    // Sets a 4-byte length field in front of the elements. It counts bytes, and for three U8
    // elements it reads 3.
    array.transformationProps.arrayLength = 4;
    const Bytes a3{0, 0, 0, 3, 1, 2, 3};
    EXPECT_EQ(Decode(Wrap(array), 0, "A3", a3), "{ \"p\" : [ 1, 2, 3 ] }");
    EXPECT_EQ(Decode(Wrap(array), 2, "A3", a3), "{ \"p\" : \"<array type: U8, length: 3>\" }");
    // The field announces 4 bytes but only 3 follow, so the declared length is checked against
    // what is left of the payload.
    EXPECT_EQ(Decode(Wrap(array), 0, "A3", {0, 0, 0, 4, 1, 2, 3}), "");
    EXPECT_TRUE(Logged("customInfo=arrayDataLen]"));
    // Two bytes cannot hold even the 4-byte length field, which is reported apart from a wrong
    // data length.
    EXPECT_EQ(Decode(Wrap(array), 0, "A3", {0, 0}), "");
    EXPECT_TRUE(Logged("destLen=4, customInfo=ARRAY]"));

    const Node vector = With(Leaf(), {Leaf()});
    // The length 8 is in bytes, so it stands for four U16 elements.
    const Bytes v4{0, 0, 0, 8, 0, 1, 0, 2, 0, 3, 0, 4};
    EXPECT_EQ(Decode(Wrap(vector), 0, "V", v4), "{ \"p\" : [ 1, 2, 3, 4 ] }");
    EXPECT_EQ(Decode(Wrap(vector), 3, "V", v4), "\"<vector type: U16, length: 4>\"\n---");
    Node noLength = vector;
    // With size 0 no length field is read, so an empty payload is a valid empty vector.
    noLength.transformationProps.vectorAndMapLength = 0;
    EXPECT_EQ(Decode(Wrap(noLength), 0, "V", {}), "{ \"p\" : [  ] }");
    // Elements that consume nothing (inner vectors without a length field) must not loop forever.
    Node outer = With(Leaf(), {noLength});
    EXPECT_EQ(Decode(Wrap(outer), 0, "VV", {0, 0, 0, 4, 0, 0, 0, 0}), "");
    // An element that ends beyond the vector's data fails instead of being read again.
    EXPECT_EQ(Decode(Wrap(vector), 0, "V", {0, 0, 0, 3, 0, 1, 0, 2}), "");
    // With a declared length of 3, the first U16 ends at 2 and the second would end at 4. The
    // payload does hold that fourth byte, so the vector's own bound must be what stops the read.
    EXPECT_TRUE(Logged("Deserialize vector failed[offset="));

    // A map node needs two children, the key's node first and the value's second. The 4 data bytes
    // in m2 make two entries of one key byte and one value byte.
    const Node map = With(Leaf(), {Leaf(), Leaf()});
    const Bytes m2{0, 0, 0, 4, 1, 10, 2, 20};
    EXPECT_EQ(Decode(Wrap(map), 0, "M", m2),
              "{ \"p\" : [ { \"key\" : 1, \"value\" : 10 }, { \"key\" : 2, \"value\" : 20 } ] }");
    EXPECT_EQ(Decode(Wrap(map), 1, "M", m2),
              "-\n\t\"key\": 1\n\t\"value\": 10\n-\n\t\"key\": 2\n\t\"value\": 20\n---");
    EXPECT_EQ(Decode(Wrap(map), 0, "M", {0, 0, 0, 0}), "{ \"p\" : [  ] }");
    // With a single child there is no node for the value, so the map is refused before an entry is
    // printed.
    EXPECT_EQ(Decode(Wrap(With(Leaf(), {Leaf()})), 0, "M", m2), "");
    EXPECT_TRUE(Logged("Check map is invalid[childNode=1]"));
}

TEST_F(SomeipTreeTest, TlvMembersInAnyOrder) {
    types_.texts = {
        {"U8", Value("U8", "uint8_t")},
        {"U16", Value("U16", "uint16_t")},
        {"Str", Value("Str", "string")},
        {"S", Struct("S", {"a:U8", "b:U16", R"({"Name":"c","Type":"U8","IsOptional":"true"})", "s:Str"})}};
    // Members and child nodes pair up by position, which gives a, b, c and s the ids 1 to 4. The
    // wire carries just these ids, so the order of the declaration does not matter there.
    Node tlv = With(Leaf(), {Leaf(1), Leaf(2), Leaf(3), Leaf(4)});
    tlv.isChildNodeEnableTlv = true;
    // b (wire type 1), an unknown id 9, s (wire type 5, one length byte), a (wire type 0); c absent.
    const Bytes bytes{0x10, 0x02, 0x01, 0x02, 0x00, 0x09, 0xFF, 0x50, 0x04, 0x06,
                      0xEF, 0xBB, 0xBF, 'h',  'i',  0x00, 0x00, 0x01, 0x05};
    // Each tag takes two bytes, with the wire type in the upper half of the first byte and the id
    // in the low bits: 0x50 0x04 is wire type 5, id 4. The output follows the declared order, the
    // unknown id 9 is skipped with its one byte, and the absent optional c is left out.
    EXPECT_EQ(Decode(Wrap(tlv), 0, "S", bytes), "{ \"p\" : { \"a\" : 5, \"b\" : 258, \"s\" : \"hi\" } }");
    EXPECT_EQ(Decode(Wrap(tlv), 1, "S", bytes), "a: 5\nb: 258\ns: \"hi\"\n---");

    // Member a is not marked optional, so its absence fails the structure, unlike that of c above.
    const Bytes missingA{0x10, 0x02, 0x01, 0x02, 0x50, 0x04, 0x06, 0xEF, 0xBB, 0xBF, 'h', 'i', 0x00};
    EXPECT_EQ(Decode(Wrap(tlv), 0, "S", missingA), "");
    EXPECT_TRUE(Logged("Find data id failed[dataType=S"));
    // Id 1 occurs twice with different values, and the structure fails instead of picking one of
    // them.
    const Bytes twice{0x00, 0x01, 0x05, 0x00, 0x01, 0x06};
    EXPECT_EQ(Decode(Wrap(tlv), 0, "S", twice), "");
    EXPECT_TRUE(Logged("Get tlv data id failed[dataType=S"));

    // A member that runs past the structure's declared length fails the structure.
    Node bounded = tlv;
    bounded.transformationProps.structLength = 1;
    // The structure declares 3 bytes, but the tag 0x20 0x01 takes 2 and its wire type 2 value
    // another 4. All 6 bytes are in the payload, so only the declared length can reject them.
    const Bytes overrun{0x03, 0x20, 0x01, 0x00, 0x00, 0x00, 0x07};
    EXPECT_EQ(Decode(Wrap(bounded), 0, "S", overrun), "");
    EXPECT_TRUE(Logged("Get tlv data id failed[dataType=S, offset=1, dataLen=3]"));
}

TEST_F(SomeipTreeTest, Variants) {
    types_.texts = {{"U8", Value("U8", "uint8_t")},
                    {"U16", Value("U16", "uint16_t")},
                    {"V", Variant("V", {"U8", "U16"})},
                    {"H", Struct("H", {"v:V", "z:U8"})}};
    // The variant's node has one child per alternative, in the order of the type's list.
    const Node holder = With(Leaf(), {With(Leaf(), {Leaf(), Leaf()}), Leaf()});
    // Declared length 4 after the selector: the two bytes after the value are skipped.
    const Bytes bytes{0, 0, 0, 4, 0, 0, 0, 2, 0x01, 0x02, 0xEE, 0xEE, 7};
    // The selector on the wire counts from 1 while the printed index counts from 0: selector 2
    // prints index 1 and picks U16, giving 0x0102 = 258. Reading z as 7 shows that both filler
    // bytes were passed over.
    EXPECT_EQ(Decode(Wrap(holder), 0, "H", bytes),
              "{ \"p\" : { \"v\" : { \"index\" : 1, \"value\" : 258 }, \"z\" : 7 } }");
    EXPECT_EQ(Decode(Wrap(holder), 1, "H", bytes), "v: \n\t\"index\" : 1\n\t\"value\" : 258\nz: 7\n---");
    // A remainder longer than 255 bytes is skipped exactly.
    Bytes longer{0, 0, 0x01, 0x2E, 0, 0, 0, 2, 0x01, 0x02};
    longer.resize(longer.size() + 300, 0xEE);
    // The length 0x012E is 302: 2 bytes of value and 300 of filler. Cut to one byte, 300 would
    // become 44, and z would then read a filler byte instead of this 9.
    longer.push_back(9);
    EXPECT_EQ(Decode(Wrap(holder), 0, "H", longer),
              "{ \"p\" : { \"v\" : { \"index\" : 1, \"value\" : 258 }, \"z\" : 9 } }");
    // Selector 0 names no alternative, so it is an error even though the length and the remaining
    // bytes fit.
    const Bytes zero{0, 0, 0, 4, 0, 0, 0, 0, 1, 2, 3, 4, 7};
    EXPECT_EQ(Decode(Wrap(holder), 0, "H", zero), "");
    EXPECT_TRUE(Logged("Receive variant index is invalid[receiveIndex=0, elementSize=2]"));
}

TEST_F(SomeipTreeTest, StringsAndFixedStrings) {
    types_.texts = {{"Str", Value("Str", "string")}, {"Fs", FixedString("Fs", "2")}};
    const Node be = Wrap(Leaf());
    // The length 6 covers the 3-byte byte order mark, the two letters and the terminator; only the
    // letters are printed.
    EXPECT_EQ(Decode(be, 0, "Str", {0, 0, 0, 6, 0xEF, 0xBB, 0xBF, 'a', 'b', 0}), "{ \"p\" : \"ab\" }");
    // A length of 0 is accepted as an empty string, with neither mark nor terminator required.
    EXPECT_EQ(Decode(be, 0, "Str", {0, 0, 0, 0}), "{ \"p\" : \"\" }");
    EXPECT_EQ(Decode(be, 0, "Str", {0, 0, 0, 9, 0xEF}), "");
    EXPECT_TRUE(Logged("customInfo=stringDataLen]"));
    EXPECT_EQ(Decode(be, 0, "Str", {0, 0}), "");
    EXPECT_TRUE(Logged("customInfo=string]"));

    // The fixed length does not limit the text: it runs to its terminator.
    EXPECT_EQ(Decode(be, 0, "Fs", {0xEF, 0xBB, 0xBF, 'a', 'b', 'c', 0}), "{ \"p\" : \"abc\" }");
    // The first two mark bytes are right and the third is wrong, which is why the log gives offset
    // 2.
    EXPECT_EQ(Decode(be, 0, "Fs", {0xEF, 0xBB, 0x00, 'a', 0}), "");
    EXPECT_TRUE(Logged("Check UTF_8 FixedString BOM is invalid[offset=2]"));
    // The payload ends before a zero byte is found, so the text cannot be closed and the string
    // fails.
    EXPECT_EQ(Decode(be, 0, "Fs", {0xEF, 0xBB, 0xBF, 'a', 'b'}), "");
    EXPECT_TRUE(Logged("Check FixedString terminate is invalid"));

    // The node's byte order selects which UTF-16 mark is required: FE FF for big endian, FF FE for
    // little endian. The terminator is then two zero bytes.
    Node utf16be = Leaf();
    utf16be.transformationProps.stringEncoding = wardend::StringEncoding::UTF16;
    Node utf16le = utf16be;
    utf16le.transformationProps.byteOrder = ByteOrder::LITTLE_ENDIAN_ORDER;
    EXPECT_EQ(Decode(Wrap(utf16be), 0, "Fs", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00}), "{ \"p\" : \"A\" }");
    EXPECT_EQ(Decode(Wrap(utf16le), 0, "Fs", {0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00}), "{ \"p\" : \"A\" }");
    // A mark of the opposite order does not switch the decoder over; it is an error in both
    // directions.
    EXPECT_EQ(Decode(Wrap(utf16le), 0, "Fs", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00}), "");
    EXPECT_TRUE(Logged("Check UTF_16LE FixedString BOM is invalid[offset=0]"));
    EXPECT_EQ(Decode(Wrap(utf16be), 0, "Fs", {0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00}), "");
    EXPECT_TRUE(Logged("Check UTF_16BE FixedString BOM is invalid[offset=0]"));

    // A fixed string longer than a one-byte length field can hold fails instead of reading short.
    Node shortField = Leaf();
    shortField.transformationProps.stringLength = 1;
    Bytes longText{0xEF, 0xBB, 0xBF};
    // The 300 bytes include the 3 of the mark, and the terminator makes 301, above the 255 that
    // one length byte can express.
    longText.resize(300, 'x');
    longText.push_back(0);
    EXPECT_EQ(Decode(Wrap(shortField), 0, "Fs", longText), "");
    EXPECT_TRUE(Logged("customInfo=fixedStringDataLen]"));

    // A TLV fixed string is read through its length field.
    Node tlvString = Leaf(5);
    // The leading 6 is the one-byte length field: 3 bytes of mark, two letters and the terminator.
    // The fixed strings decoded above start directly with their mark.
    tlvString.tlvLengthFieldSize = 1;
    EXPECT_EQ(Decode(Wrap(tlvString), 0, "Fs", {6, 0xEF, 0xBB, 0xBF, 'o', 'k', 0}), "{ \"p\" : \"ok\" }");
}

}  // namespace
}  // namespace test
}  // namespace tix
