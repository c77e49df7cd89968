// The SOME/IP encoder that follows a serialization-node tree: length fields, padding,
// TLV tags and strings.
#include "encode_test_util.h"
#include "tix/tools/methodcall/tix_someip_serializer.h"

namespace tix {
namespace tixmethodcall {
namespace test {
namespace {

using wardend::ByteOrder;
using wardend::DriverType;
using wardend::SerializationType;

// Policy 0, the value the round trip test also uses for rows without outerPolicy.
constexpr auto kNoPolicy = static_cast<wardend::StructSerializationPolicy>(0);

// Alignment 1 adds no padding, so a test that wants padding has to ask for it. Fields not set here
// keep the defaults of Node, and several expected byte strings below depend on them, such as the
// 4-byte length in front of strings.
Node Leaf(std::uint8_t alignment = 1, ByteOrder order = ByteOrder::BIG_ENDIAN_ORDER) {
    Node n;
    n.transformationProps.alignment = alignment;
    n.transformationProps.byteOrder = order;
    return n;
}

// Takes and returns the node by value, so a node can be reused as a base without being changed.
Node With(Node n, std::vector<Node> children) {
    n.childNode = std::move(children);
    return n;
}

// Sets the data id alone. The wire type and the size of the length field remain the caller's job.
Node Tlv(Node n, std::uint16_t dataId) {
    n.dataId = dataId;
    return n;
}

class SomeipEncoderTest : public EncoderTest {
  protected:
    void SetUp() override {
        EncoderTest::SetUp();
        // Starts from the same definitions in each test. Further types must be added before a
        // helper creates the serializer. Loose is spelled "uint8" on purpose: it encodes no tag,
        // unlike U8.
        defs_ = {{"U8", Value("U8", "uint8_t")},     {"U16", Value("U16", "uint16_t")},
                 {"I64", Value("I64", "int64_t")},   {"Str", Value("Str", "string")},
                 {"Loose", Value("Loose", "uint8")}, {"E", Enum("E", "U8")},
                 {"V", Vector("V", "U8")},           {"A3", Array("A3", "U8", "3")}};
    }
    std::unique_ptr<TixSomeipSerializer> Make() {
        auto s = std::make_unique<TixSomeipSerializer>(DriverType::SOMEIP, SerializationType::CM, kNoPolicy,
                                                       defs_);
        // The callback captures the fixture, so the serializer must not outlive the test. Codes
        // from several serializers collect in the same list.
        s->serializeRetCallback_ = [this](SerializeRetCode code) { codes_.push_back(code); };
        return s;
    }
    // JSON path: keeps the padding still pending at the end.
    BitBuffer Doc(const std::string& type, const std::string& json, const Config& config, bool* ok = nullptr,
                  std::uint64_t offset = 0) {
        auto s = Make();
        BitBuffer b;
        // Presets the position at which the value starts, as if bytes had been written before;
        // padding is computed from there.
        b.offset = offset;
        const bool done = s->SerializeDocument(Json(json), type, b, config);
        // A caller that passes ok judges the result itself. Without it a failure counts as a test
        // error at once, with the log attached.
        if (ok != nullptr) {
            *ok = done;
        } else {
            EXPECT_TRUE(done) << AllLog();
        }
        // Holds after failed calls too: the byte count and the recorded length must not drift
        // apart.
        EXPECT_EQ(b.data.size(), b.length);
        return b;
    }
    // Command-line path: drops it.
    BitBuffer Text(const std::string& type, const std::string& text, const Config& config) {
        auto s = Make();
        BitBuffer b;
        EXPECT_TRUE(s->Serialize(text, type, b, config)) << AllLog();
        return b;
    }
    // Passes a pointer for the result, so the expected failure is not reported as a test error.
    bool Fails(const std::string& type, const std::string& json, const Config& config) {
        bool ok = true;
        Doc(type, json, config, &ok);
        return !ok;
    }

    Defs defs_;
    // Codes in order of arrival. Tests that count them clear the list between steps.
    std::vector<SerializeRetCode> codes_;
};

// The single child describes the elements, whatever their number; its alignment stays 1, so just
// the vector as a whole is padded.
Node VectorNode(std::uint8_t lengthField, std::uint8_t alignment) {
    Node v = With(Leaf(alignment), {Leaf()});
    v.transformationProps.vectorAndMapLength = lengthField;
    return v;
}

TEST_F(SomeipEncoderTest, VectorLengthFieldAndTrailingPadding) {
    const Node v = VectorNode(4, 4);
    const BitBuffer doc = Doc("V", "[1, 2, 3]", NodeConfig(v));
    // The length 3 covers the elements alone. Field and elements take 7 bytes, so one zero byte
    // brings the total to 8, and paddingSize records it so that the command-line path can remove
    // it.
    EXPECT_EQ(Hex(Data(doc)), "00 00 00 03 01 02 03 00");
    EXPECT_EQ(doc.paddingSize, 1u);
    EXPECT_EQ(Hex(Data(Text("V", "[1, 2, 3]", NodeConfig(v)))), "00 00 00 03 01 02 03");

    EXPECT_EQ(Hex(Data(Doc("V", "[]", NodeConfig(v)))), "00 00 00 00");
    // Without a length field an empty vector writes nothing itself, but the value starts at offset
    // 1, so three bytes are needed to reach 4.
    EXPECT_EQ(Hex(Data(Doc("V", "[]", NodeConfig(VectorNode(0, 4)), nullptr, 1))), "00 00 00");

    // The last value of the payload takes no padding; both marks are needed.
    Node last = v;
    last.isLastSerializeNode = true;
    EXPECT_EQ(Doc("V", "[1, 2, 3]", NodeConfig(last, true)).length, 7u);
    EXPECT_EQ(Doc("V", "[1, 2, 3]", NodeConfig(last, false)).length, 8u);
    EXPECT_EQ(Doc("V", "[1, 2, 3]", NodeConfig(v, true)).length, 8u);
    // Alignment 0 behaves like 1: no padding, and no division by zero.
    for (std::uint8_t alignment : std::initializer_list<std::uint8_t>{0, 1}) {
        EXPECT_EQ(Doc("V", "[1, 2, 3]", NodeConfig(VectorNode(4, alignment))).length, 7u);
    }
    EXPECT_EQ(Doc("V", "[1]", NodeConfig(v)).length, 8u);  // 4 + 1 bytes, then 3 of padding

    EXPECT_TRUE(Fails("V", "[1]", NodeConfig(Leaf())));
    EXPECT_TRUE(Logged("Someip serialize vector has no child node, serialize failed"));
    // 300 does not fit uint8_t, and the failure of one element fails the whole vector.
    EXPECT_TRUE(Fails("V", "[1, 300]", NodeConfig(v)));
    EXPECT_TRUE(Logged("SerializeVectorSOMEIP serialize datatype failed."));
}

TEST_F(SomeipEncoderTest, ArraysPadOnlyAfterVariableSizeElements) {
    defs_["Strs"] = Array("Strs", "Str", "1");
    Node a = With(Leaf(4), {Leaf()});
    a.transformationProps.arrayLength = 4;
    // Field and elements take 7 bytes at alignment 4, yet nothing is added, because uint8_t
    // elements have a fixed size.
    EXPECT_EQ(Hex(Data(Doc("A3", "[1, 2, 3]", NodeConfig(a)))), "00 00 00 03 01 02 03");
    // 4 + 9 bytes, then 3 of padding: strings are not of fixed size.
    EXPECT_EQ(Hex(Data(Doc("Strs", R"(["a"])", NodeConfig(a)))),
              "00 00 00 09 00 00 00 05 ef bb bf 61 00 00 00 00");
    EXPECT_TRUE(Fails("A3", "[1, 2, 3]", NodeConfig(Leaf())));
    EXPECT_TRUE(Logged("Someip serialize array has no child node, serialize failed"));
}

TEST_F(SomeipEncoderTest, StructureLengthExcludesTheLastMembersPadding) {
    defs_["S"] = Struct("S", {"s:Str"});
    // Structure and member both ask for alignment 4, which shows that the padding is written once
    // and not twice.
    Node s = With(Leaf(4), {Leaf(4)});
    s.transformationProps.structLength = 4;
    const BitBuffer doc = Doc("S", R"({"s": "a"})", NodeConfig(s));
    // The structure length 9 is the string's 4-byte length field plus 5 bytes: three of byte order
    // mark, the letter and the terminator. The 3 padding bytes after them are not counted.
    EXPECT_EQ(Hex(Data(doc)), "00 00 00 09 00 00 00 05 ef bb bf 61 00 00 00 00");
    EXPECT_EQ(doc.paddingSize, 3u);
    EXPECT_EQ(Text("S", R"({"s": "a"})", NodeConfig(s)).length, 13u);

    defs_["Two"] = Struct("Two", {"a:U8", "b:U8"});
    // Members and nodes are matched by position, so two members with one node are rejected before
    // anything could be read from a node that does not exist.
    EXPECT_TRUE(Fails("Two", R"({"a": 1, "b": 2})", NodeConfig(With(Leaf(), {Leaf()}))));
    EXPECT_TRUE(Logged("Struct element msg size is not equal to node child config[msgSize2, nodeSize=1]"));
}

TEST_F(SomeipEncoderTest, EmptyChildrenAreCopiedAsNothing) {
    defs_["S"] = Struct("S", {"v:V", "b:U8"});
    const Node s = With(Leaf(), {VectorNode(0, 1), Leaf()});
    // The empty vector has no length field either, so it contributes zero bytes and the output is
    // just the 9.
    EXPECT_EQ(Hex(Data(Doc("S", R"({"v": [], "b": 9})", NodeConfig(s)))), "09");
}

TEST_F(SomeipEncoderTest, DynamicLengthFieldsOfTlvMembers) {
    Node v = Tlv(VectorNode(4, 1), 5);
    v.transformationProps.isDynamic = wardend::WireType::DYNAMIC;
    // Pairs of data length and expected length field, on both sides of each step: 255 is the last
    // length for one byte and 65535 the last for two.
    const std::pair<std::size_t, const char*> rows[] = {
        {255, "ff"}, {256, "01 00"}, {65535, "ff ff"}, {65536, "00 01 00 00"}};
    for (const auto& row : rows) {
        std::string json = "[0";
        for (std::size_t i = 1; i < row.first; ++i) {
            json += ",0";
        }
        const BitBuffer b = Doc("V", json + "]", NodeConfig(v));
        // The field size follows the data and not the 4 configured in the node. Elements are one
        // byte each, so the element count is also the data length.
        const std::size_t field = row.first < 256 ? 1 : (row.first < 65536 ? 2 : 4);
        ASSERT_EQ(b.length, field + row.first);
        EXPECT_EQ(Hex(Bytes(b.data.begin(), b.data.begin() + static_cast<std::ptrdiff_t>(field))), row.second)
            << row.first;
    }
    auto s = Make();
    EXPECT_EQ(s->GetDynamicLengthField(255), 1u);
    EXPECT_EQ(s->GetDynamicLengthField(65536), 4u);
}

TEST_F(SomeipEncoderTest, TagsCarryWireTypeAndDataId) {
    defs_["Fixed"] = FixedString("Fixed", "8");
    auto s = Make();
    Node dyn = Tlv(Leaf(), 1);
    dyn.transformationProps.isDynamic = wardend::WireType::DYNAMIC;
    // The tag holds the wire type in its top 4 bits and the data id in the lower 12, so 0x5001 is
    // wire type 5 with id 1. The size given includes the length field: 256 is 1 + 255, and 65537
    // is 2 + 65535.
    EXPECT_EQ(s->GetTagValue("Str", dyn, 256), 0x5001);
    EXPECT_EQ(s->GetTagValue("Str", dyn, 257), 0x6001);
    EXPECT_EQ(s->GetTagValue("Str", dyn, 65537), 0x6001);
    EXPECT_EQ(s->GetTagValue("V", dyn, 65538), 0x7001);
    // With a static length field the wire type stays 4, even for 70000 bytes.
    EXPECT_EQ(s->GetTagValue("Str", Tlv(Leaf(), 1), 70000), 0x4001);
    EXPECT_EQ(s->GetTagValue("Fixed", Tlv(Leaf(), 1), 3), 0x4001);
    EXPECT_EQ(s->GetTagValue("U16", Tlv(Leaf(), 0x123), 2), 0x1123);
    EXPECT_EQ(s->GetTagValue("I64", Tlv(Leaf(), 5), 8), 0x3005);
    // An enumeration takes the wire type of its underlying type, here 0 for one byte.
    EXPECT_EQ(s->GetTagValue("E", Tlv(Leaf(), 5), 1), 0x0005);

    std::vector<BitBuffer> tags;
    ASSERT_TRUE(s->InsertTagBuffer("U16", Tlv(Leaf(), 0x123), 2, tags));
    // The tag follows the byte order of its node: 0x1123 becomes 23 11. Successful calls append,
    // so the list now has two entries.
    ASSERT_TRUE(s->InsertTagBuffer("U16", Tlv(Leaf(1, ByteOrder::LITTLE_ENDIAN_ORDER), 0x123), 2, tags));
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(Hex(Data(tags[0])), "11 23");
    EXPECT_EQ(Hex(Data(tags[1])), "23 11");

    // No tag for a primitive outside the size table, nor for a data id beyond 12 bits.
    EXPECT_FALSE(s->InsertTagBuffer("Loose", Tlv(Leaf(), 1), 1, tags));
    EXPECT_TRUE(Logged("Serialize struct get tag failed[subElement=Loose"));
    EXPECT_FALSE(s->InsertTagBuffer("U16", Tlv(Leaf(), 0x1000), 2, tags));
    EXPECT_TRUE(Logged("Serialize struct get tag failed[subElement=U16"));
    // The two rejected calls left the list as it was.
    EXPECT_EQ(tags.size(), 2u);
}

TEST_F(SomeipEncoderTest, TlvStructureOptionalMembersAndStrings) {
    defs_["T"] = Struct("T", {"a:U16", Member("b", "U8", R"("IsOptional":"true")"), "c:Str"});
    Node str = Tlv(Leaf(4), 3);
    str.tlvLengthFieldSize = 4;
    Node t = With(Leaf(), {Tlv(Leaf(), 1), Tlv(Leaf(), 2), str});
    t.isChildNodeEnableTlv = true;
    // b is left out with its tag; the TLV string carries no padding inside the structure.
    const BitBuffer b = Doc("T", R"({"a": 1, "c": "x", "unknown": 5})", NodeConfig(t));
    // 10 01 is the tag of a (two bytes, id 1) with value 00 01. 40 03 tags the string, followed by
    // length 5 and its bytes. The key "unknown" is in no definition and is ignored.
    EXPECT_EQ(Hex(Data(b)), "10 01 00 01 40 03 00 00 00 05 ef bb bf 78 00");
    EXPECT_TRUE(Logged("Serialize type is optional, not exist [typeName=b"));
    EXPECT_EQ(Hex(Data(Doc("T", R"({"a": 1, "b": 2, "c": ""})", NodeConfig(t)))),
              "10 01 00 01 00 02 02 40 03 00 00 00 04 ef bb bf 00");
    // a is not optional, so its absence is an error even with TLV.
    EXPECT_TRUE(Fails("T", R"({"b": 1, "c": ""})", NodeConfig(t)));
    EXPECT_TRUE(Logged("SerializeStruct struct does not have member:a"));

    // Without TLV the peer reads every member: an absent optional one is an error.
    Node plain = t;
    plain.isChildNodeEnableTlv = false;
    // The run above already logged a message about b, so the log is emptied before looking for the
    // error.
    capture_->Clear();
    EXPECT_TRUE(Fails("T", R"({"a": 1, "c": "x"})", NodeConfig(plain)));
    EXPECT_TRUE(capture_->Contains(ara::vandu::common::log::LogLevel::kError,
                                   "SerializeStruct struct does not have member:b"));
}

TEST_F(SomeipEncoderTest, LengthFieldCapacityRaisesTheOverflowCode) {
    Node a = With(Leaf(), {Leaf()});
    a.transformationProps.arrayLength = 1;
    auto elements = [](std::size_t n) {
        std::string json = "[1";
        for (std::size_t i = 1; i < n; ++i) {
            json += ",1";
        }
        return json + "]";
    };
    defs_["A255"] = Array("A255", "U8", "255");
    defs_["A256"] = Array("A256", "U8", "256");
    // One length byte plus 255 elements, the largest array a one-byte field can describe.
    EXPECT_EQ(Doc("A255", elements(255), NodeConfig(a)).length, 256u);
    EXPECT_TRUE(codes_.empty());
    EXPECT_TRUE(Fails("A256", elements(256), NodeConfig(a)));
    EXPECT_TRUE(Logged("Check length field size failed[fieldSize1, dataLength=256]"));
    // One overflow must raise the code once, although the failure passes through several levels on
    // its way out.
    ASSERT_EQ(codes_.size(), 1u);
    EXPECT_EQ(codes_[0], SerializeRetCode::LENGTH_FIELD_OVERFLOW);

    // 3 is not a supported field size, so this fails although a length of 3 would fit.
    a.transformationProps.arrayLength = 3;
    EXPECT_TRUE(Fails("A3", "[1, 2, 3]", NodeConfig(a)));
    EXPECT_TRUE(Logged("Unknown length field size [fieldSize=3]"));
    EXPECT_TRUE(Logged("Check length field size failed[fieldSize3, dataLength=3]"));

    // A string too long for its length field is the same overflow.
    Node s = Leaf();
    s.transformationProps.stringLength = 1;
    // Drops the codes of the cases above so that the count below belongs to the string alone.
    codes_.clear();
    EXPECT_TRUE(Fails("Str", "\"" + std::string(300, 'x') + "\"", NodeConfig(s)));
    // 304 is the 300 characters plus three bytes of byte order mark and one terminator.
    EXPECT_TRUE(Logged("Check length field size failed[fieldSize1, dataLength=304]"));
    EXPECT_TRUE(Logged("[TixSerializer][SerializeStringSOMEIP serialize string failed.]"));
    EXPECT_EQ(codes_.size(), 1u);
}

TEST_F(SomeipEncoderTest, Variants) {
    defs_["Var"] = Variant("Var", {"U8", "U16"});
    defs_["Var3"] = Variant("Var3", {"U8", "U16", "U8"});
    const Node v = With(Leaf(), {Leaf(), Leaf()});
    // The first field is the length, the second the selector. The selector is the index plus one,
    // and the length counts the value without the selector.
    EXPECT_EQ(Hex(Data(Doc("Var", R"({"index": 0, "value": 7})", NodeConfig(v)))),
              "00 00 00 01 00 00 00 01 07");
    EXPECT_EQ(Hex(Data(Doc("Var", R"({"index": 1, "value": 7})", NodeConfig(v)))),
              "00 00 00 02 00 00 00 02 00 07");
    // Var3 has three alternatives but v just two nodes, so index 2 is valid for the type and still
    // has no node.
    EXPECT_TRUE(Fails("Var3", R"({"index": 2, "value": 7})", NodeConfig(v)));
    EXPECT_TRUE(Logged("Serialize variant input index is more than node number"));

    // A TLV variant with dynamic length fields counts the selector in its length.
    Node tlv = Tlv(v, 4);
    tlv.transformationProps.isDynamic = wardend::WireType::DYNAMIC;
    tlv.transformationProps.unionTypeSelectorLength = 1;
    // The length 2 is one selector byte plus one value byte, and the dynamic field needs a single
    // byte for it.
    EXPECT_EQ(Hex(Data(Doc("Var", R"({"index": 0, "value": 7})", NodeConfig(tlv)))), "02 01 07");
}

TEST_F(SomeipEncoderTest, FixedStrings) {
    defs_["F4"] = FixedString("F4", "4");
    const Node plain = Leaf(4);
    // No length field: three bytes of byte order mark, four characters and a terminator make 8,
    // which is already aligned.
    EXPECT_EQ(Hex(Data(Doc("F4", R"("abcd")", NodeConfig(plain)))), "ef bb bf 61 62 63 64 00");
    // Padded like a string: the decoder aligns the value that follows.
    const BitBuffer shortText = Doc("F4", R"("ab")", NodeConfig(plain));
    // A text shorter than the type is not filled up to its length: 3 + 2 + 1 bytes are written,
    // then 2 of padding.
    EXPECT_EQ(Hex(Data(shortText)), "ef bb bf 61 62 00 00 00");
    EXPECT_EQ(shortText.paddingSize, 2u);
    EXPECT_TRUE(Fails("F4", R"("abcde")", NodeConfig(plain)));
    EXPECT_TRUE(Logged("[utf8 fixedstring len not enough][lenInMsg=4]"));
    EXPECT_TRUE(Logged("[SerializeFixedStringByType][Fixed String with BOM is not TLV]"));

    Node tlv = Tlv(Leaf(4), 7);
    tlv.tlvLengthFieldSize = 2;
    // As a TLV member the string does get a length field, of the size in tlvLengthFieldSize; 6 is
    // the byte order mark, "ab" and the terminator.
    EXPECT_EQ(Hex(Data(Doc("F4", R"("ab")", NodeConfig(tlv)))), "00 06 ef bb bf 61 62 00");
    EXPECT_TRUE(
        Logged("[TixSerializer][FixedString is TLV, so change dataId and stringLengthField][dataId=65535, "
               "stringLengthField=2]"));
    Node legacy = Leaf();
    legacy.transformationProps.legacyStringSerialization = true;
    // The legacy form has a 4-byte length and no byte order mark, so the length is two characters
    // plus the terminator.
    EXPECT_EQ(Hex(Data(Doc("F4", R"("ab")", NodeConfig(legacy)))), "00 00 00 03 61 62 00");
}

TEST_F(SomeipEncoderTest, MapsNeedKeyAndValueNodes) {
    defs_["M"] = Map("M", "U8", "Str");
    const std::string entry = R"([{"key": 1, "value": "a"}])";
    Node m = With(Leaf(), {Leaf(), Leaf()});
    // The length 0x0a is one key byte, the string's 4-byte length field and its 5 bytes.
    EXPECT_EQ(Hex(Data(Doc("M", entry, NodeConfig(m)))), "00 00 00 0a 01 00 00 00 05 ef bb bf 61 00");
    for (std::size_t children : {1u, 3u}) {
        m.childNode.assign(children, Leaf());
        // The log is emptied for each count, so the message of the first round cannot satisfy the
        // check in the second.
        capture_->Clear();
        EXPECT_TRUE(Fails("M", entry, NodeConfig(m)));
        EXPECT_TRUE(Logged("Someip serialize map has wrong child node, serialize failed"));
    }
    // Two nodes again, so the failure can come only from the missing value in the entry.
    m.childNode.assign(2, Leaf());
    EXPECT_TRUE(Fails("M", R"([{"key": 1}])", NodeConfig(m)));
    EXPECT_TRUE(Logged("Input map params has not key or value label"));
}

}  // namespace
}  // namespace test
}  // namespace tixmethodcall
}  // namespace tix
