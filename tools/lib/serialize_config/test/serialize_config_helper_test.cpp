// Reading of serialization-configuration bytes and the shared SOME/IP helpers.
#include <gtest/gtest.h>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/tools/serialize_config/serialize_config_helper.h"
#include "tix/wardend/config/tix_wardend_serialize_helper.h"

namespace tix {
namespace tixtools {
namespace common {
namespace {

using Bytes = std::vector<std::uint8_t>;
using wardend::ByteOrder;
using WriteHelper = wardend::config::TixWardendSerializeHelper;

// Builds root, one member and three leaves, five nodes in all. The leaves carry data ids 1 to 3
// and only the last is flagged as the last to serialize, so a reader that drops, swaps or flattens
// children gives different bytes.
wardend::SerializationNode SampleTree() {
    wardend::SerializationNode root;
    wardend::SerializationNode member;
    member.transformationProps.alignment = 4;
    member.transformationProps.byteOrder = ByteOrder::BIG_ENDIAN_ORDER;
    member.transformationProps.auxLength = 2;
    member.transformationProps.vectorAndMapLength = 1;
    member.transformationProps.stringEncoding = wardend::StringEncoding::UTF16;
    member.isChildNodeEnableTlv = true;
    member.tlvLengthFieldSize = 2;
    for (std::uint16_t id = 1; id <= 3; ++id) {
        wardend::SerializationNode leaf;
        leaf.dataId = id;
        leaf.isLastSerializeNode = id == 3;
        member.childNode.push_back(leaf);
    }
    root.childNode.push_back(member);
    return root;
}

// Puts a four-byte version field before the body, lowest byte first. Only the low byte of version
// is stored and the other three stay zero, so this holds for versions up to 255.
Bytes WithVersion(std::uint32_t version, const Bytes& body) {
    Bytes out(4 + body.size(), 0);
    out[0] = static_cast<std::uint8_t>(version);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

class HelperTest : public ::testing::Test {
  protected:
    // Googletest builds a new fixture for each test and calls SetUp before the body, so capture_
    // is set before the first call whose messages a test looks for.
    void SetUp() override { capture_ = ara::vandu::common::log::LogManager::GetInstance().Capture(); }
    std::shared_ptr<ara::vandu::common::log::CaptureSink> capture_;
};

TEST_F(HelperTest, BytesWrittenByTheDaemonLibraryReadBackAsTheSameTree) {
    const auto tree = SampleTree();
    const Bytes body = WriteHelper::DoConfigSerialize(tree);
    // One node takes 21 bytes: 12 of properties including the string encoding, 2 of data id, 3 of
    // member fields and 4 of child count.
    ASSERT_EQ(body.size(), 21u * 5);
    // The event reader expects the version field in front and picks the layout by it; version 2 is
    // the one whose nodes have the string-encoding byte.
    auto event = SerializeConfigHelper::ChangeRawDataToSomeipSerializeConfig(WithVersion(2, body));
    ASSERT_TRUE(event.has_value());
    // The trees are compared through their serialized form, so the check covers every field the
    // writer puts out.
    EXPECT_EQ(WriteHelper::DoConfigSerialize(*event), body);
    // The method reader takes the bare body: there is no version field, and the nodes are read
    // with the encoding byte present.
    auto method = SerializeConfigHelper::ChangeRawDataToConfigForMethod(body);
    ASSERT_TRUE(method.has_value());
    EXPECT_EQ(WriteHelper::DoConfigSerialize(*method), body);
    EXPECT_EQ(method->childNode[0].childNode[2].dataId, 3);
    EXPECT_EQ(method->childNode[0].transformationProps.byteOrder, ByteOrder::BIG_ENDIAN_ORDER);

    wardend::PduConfigInfo pdu;
    pdu.pduName = "PduA";
    pdu.pduLength = 8;
    pdu.truncationEnabled = true;
    // A negative deviation shows that the 16-bit field keeps its sign on the way through.
    pdu.lengthDeviation = -2;
    wardend::IsignalInfo signal;
    signal.signalName = "speed";
    signal.signalKind = "primitive";
    signal.startBit = 7;
    signal.signalLength = 16;
    signal.byteOrder = "mostSignificantByteFirst";
    pdu.isignals = {signal, signal};
    // Version 3 is needed here, since the truncation flag and the length deviation are part of the
    // PDU layout only from that version on.
    const auto read = SerializeConfigHelper::ChangeRawDataToPduConfigInfo(
        WithVersion(3, WriteHelper::ChangeS2SSerializeConfigToRawData(pdu)));
    EXPECT_EQ(WriteHelper::DoConfigSerialize(read), WriteHelper::DoConfigSerialize(pdu));
}

TEST_F(HelperTest, ShortAndBadConfigurations) {
    // Four bytes are just a version field with no node behind it, so even the longest of these
    // inputs has nothing to read and gives no value.
    for (std::size_t n = 0; n <= 4; ++n) {
        EXPECT_FALSE(SerializeConfigHelper::ChangeRawDataToSomeipSerializeConfig(Bytes(n, 2)).has_value())
            << n;
    }
    EXPECT_FALSE(SerializeConfigHelper::ChangeRawDataToConfigForMethod({}).has_value());
    // Empty input is refused silently. This check has to come before the seven-byte call below,
    // which does log the line.
    EXPECT_FALSE(capture_->Contains("ChangeRawDataToConfigForMethod deserialize failed"));
    EXPECT_FALSE(SerializeConfigHelper::ChangeRawDataToConfigForMethod(Bytes(7, 0)).has_value());
    EXPECT_TRUE(
        capture_->Contains("[SerializeConfigHelper][ChangeRawDataToConfigForMethod deserialize failed]"));
    // The PDU reader returns a plain record instead of an optional, so a caller can tell a failed
    // read only by its empty fields, such as the name.
    EXPECT_TRUE(SerializeConfigHelper::ChangeRawDataToPduConfigInfo({3, 0, 0, 0}).pduName.empty());
    // Version 1 trees have no string-encoding byte.
    Bytes v1{1, 0, 0, 0, 1, 1, 0, 0, 0, 4, 4, 4, 0, 4, 4, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    // After the version field come 11 property bytes, 2 of data id, 3 of member fields and 4 of
    // child count, 24 in all. The encoding then falls back to UTF8.
    auto node = SerializeConfigHelper::ChangeRawDataToSomeipSerializeConfig(v1);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->transformationProps.stringEncoding, wardend::StringEncoding::UTF8);
}

TEST_F(HelperTest, TlvScan) {
    using H = SerializeConfigHelper;
    auto empty = H::RecordDataId(ByteOrder::BIG_ENDIAN_ORDER, 4, nullptr, 0);
    EXPECT_TRUE(empty.dataIdMap.empty());
    EXPECT_EQ(empty.endPosition, 0u);

    // Wire type 2 (4 bytes) with data id 5, then wire type 5 (1-byte length) with data id 6.
    const Bytes bytes{0x20, 0x05, 1, 2, 3, 4, 0x50, 0x06, 2, 9, 9};
    auto scan = H::RecordDataId(ByteOrder::BIG_ENDIAN_ORDER, 4, bytes.data(), bytes.size());
    // Stops the test when an id is missing, because operator[] below would otherwise insert an
    // empty entry and compare that.
    ASSERT_EQ(scan.dataIdMap.size(), 2u);
    // A position counts from the start of the buffer and points just behind the two-byte tag. The
    // tag 0x2005 has its wire type in bits 12 to 14 and the id in the low 12 bits.
    EXPECT_EQ(scan.dataIdMap[5].position, 2u);
    EXPECT_EQ(scan.dataIdMap[5].length, 4u);
    EXPECT_EQ(scan.dataIdMap[5].lengthFieldSize, 0u);
    EXPECT_EQ(scan.dataIdMap[6].position, 8u);
    // For a member with a length field, the position is that of the field and the length includes
    // it: 1 + 2 = 3. The scan therefore ends at 8 + 3 = 11.
    EXPECT_EQ(scan.dataIdMap[6].length, 3u);
    EXPECT_EQ(scan.endPosition, bytes.size());
    // The same tag read little-endian.
    const Bytes le{0x05, 0x20, 1, 2, 3, 4};
    EXPECT_EQ(H::RecordDataId(ByteOrder::LITTLE_ENDIAN_ORDER, 4, le.data(), le.size()).dataIdMap.count(5),
              1u);

    // In turn: one byte where a tag needs two; wire type 7, whose four-byte length field has only
    // two bytes left; wire type 4 with a configured field size of 0; and id 1 given twice. A null
    // line means the failure must log nothing.
    struct Case {
        Bytes bytes;
        std::uint8_t fieldSize;
        const char* line;
    } failures[] = {
        {{0x20}, 4, "[TLV][Lack of enough code stream to get tag]"},
        {{0x70, 0x01, 0, 0}, 4, "[TLV][Lack of enough code stream to get pos length][dataId1]"},
        {{0x40, 0x01, 0, 0}, 0, nullptr},
        {{0x00, 0x01, 7, 0x00, 0x01, 8}, 4, "[TLV][Has duplicate dataId][dataId1]"},
    };
    for (const auto& f : failures) {
        // Without this, a message left by an earlier case could satisfy the check of a later one.
        capture_->Clear();
        auto r = H::RecordDataId(ByteOrder::BIG_ENDIAN_ORDER, f.fieldSize, f.bytes.data(), f.bytes.size());
        // A failure discards what was already recorded, as in the duplicate case, where the first
        // member had been read well.
        EXPECT_TRUE(r.dataIdMap.empty());
        EXPECT_EQ(r.endPosition, H::kScanFailed);
        if (f.line != nullptr) {
            EXPECT_TRUE(capture_->Contains(f.line)) << f.line;
        } else {
            EXPECT_TRUE(capture_->Texts().empty());
        }
    }
    // A member running past the bytes is recorded; the end position tells.
    const Bytes over{0x30, 0x01, 1, 2};
    // Wire type 3 is an eight-byte value, so the member would end at 2 + 8 = 10 while only 4 bytes
    // exist. Callers have to compare the end position with their size before they read a member.
    EXPECT_GT(H::RecordDataId(ByteOrder::BIG_ENDIAN_ORDER, 4, over.data(), over.size()).endPosition,
              over.size());
}

TEST_F(HelperTest, SmallHelpers) {
    using H = SerializeConfigHelper;
    EXPECT_EQ(H::GetAlignmentPaddingSize(0, 8), 0u);
    EXPECT_EQ(H::GetAlignmentPaddingSize(1, 4), 3u);
    EXPECT_EQ(H::GetAlignmentPaddingSize(5, 1), 0u);
    // Alignment 0 counts as no alignment and must not reach a division or remainder.
    EXPECT_EQ(H::GetAlignmentPaddingSize(5, 0), 0u);
    const std::uint8_t field[4] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(H::GetDataLengthByLengthField(2, ByteOrder::BIG_ENDIAN_ORDER, field), 0x0102u);
    EXPECT_EQ(H::GetDataLengthByLengthField(2, ByteOrder::LITTLE_ENDIAN_ORDER, field), 0x0201u);
    EXPECT_EQ(H::GetDataLengthByLengthField(4, ByteOrder::BIG_ENDIAN_ORDER, field), 0x01020304u);
    EXPECT_EQ(H::GetDataLengthByLengthField(1, ByteOrder::BIG_ENDIAN_ORDER, field), 1u);
    // Only field sizes 1, 2 and 4 are read; another size gives 0, which a caller can't tell from a
    // real length of zero.
    EXPECT_EQ(H::GetDataLengthByLengthField(3, ByteOrder::BIG_ENDIAN_ORDER, field), 0u);
    // Wire type 4 takes the configured size, here 2, while type 7 means four bytes whatever is
    // configured. Type 9 doesn't fit the three-bit wire type and gives 0.
    EXPECT_EQ(H::GetLengthFieldByWireType(4, 2), 2u);
    EXPECT_EQ(H::GetLengthFieldByWireType(7, 2), 4u);
    EXPECT_EQ(H::GetLengthFieldByWireType(9, 2), 0u);
    // The argument is the value as loaded on a little-endian host, so big-endian data is swapped
    // and little-endian data is left alone.
    EXPECT_EQ(H::NtohsEx(0x0102, ByteOrder::BIG_ENDIAN_ORDER), 0x0201);
    EXPECT_EQ(H::NtohsEx(0x0102, ByteOrder::LITTLE_ENDIAN_ORDER), 0x0102);
    EXPECT_EQ(H::ChangeToolToCmByteOrder(ByteOrder::BIG_ENDIAN_ORDER), 1);
}

TEST_F(HelperTest, AlignmentJudgement) {
    // Type definitions by name, as JSON. E is resolved through its DataType, and Loop refers to
    // itself to try the guard against endless recursion.
    const std::map<std::string, std::string> defs{
        {"U8", R"({"ShortName":"U8","Type":"VALUE","Primitive":"uint8_t"})"},
        {"Str", R"({"ShortName":"Str","Type":"VALUE","Primitive":"string"})"},
        {"E", R"({"ShortName":"E","Type":"ENUMERATION","DataType":"U8","value":[]})"},
        {"Loop", R"({"ShortName":"Loop","Type":"TYPE_REFERENCE","Typedef":"Loop","Definition":"Loop"})"},
    };
    // Wraps the member list in a structure, so each case below spells out only its members.
    auto judge = [&defs](const std::string& members) {
        return SerializeConfigHelper::JudgeNeedAligimentType(
            R"({"ShortName":"S","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" + members + "]}",
            defs);
    };
    // The results read as 1 for fixed-size types only, 2 once a string or vector is involved, and
    // 0 when the type can't be resolved.
    EXPECT_EQ(judge(R"({"Name":"a","Type":"U8"},{"Name":"b","Type":"E"})"), 1u);
    EXPECT_EQ(judge(R"({"Name":"a","Type":"U8"},{"Name":"b","Type":"Str"})"), 2u);
    EXPECT_EQ(judge(R"({"Name":"a","Type":"Nope"})"), 0u);
    // A member without a Type is passed over rather than failing the structure, so the string
    // behind it still decides the result.
    EXPECT_EQ(judge(R"({"Name":"a"},{"Name":"b","Type":"Str"})"), 2u);
    // A structure without members has nothing of variable size and counts as fixed.
    EXPECT_EQ(judge(""), 1u);
    EXPECT_EQ(SerializeConfigHelper::JudgeNeedAligimentType(defs.at("Loop"), defs), 0u);
    EXPECT_EQ(SerializeConfigHelper::JudgeNeedAligimentType("not json", defs), 0u);
    // A vector gives 2 although its element type U8 is fixed, since its element count is not.
    EXPECT_EQ(SerializeConfigHelper::JudgeNeedAligimentType(R"({"Type":"VECTOR","template":"U8"})", defs),
              2u);
}

}  // namespace
}  // namespace common
}  // namespace tixtools
}  // namespace tix
