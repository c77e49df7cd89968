// Readers of the packed serialization-configuration bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/tools/serialize_config/serialize_config_reader.h"

namespace tix {
namespace tixbag {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Eleven or twelve property bytes, the member fields and a child count.
Bytes Node(std::uint32_t children, bool withEncoding, std::uint16_t dataId = 0xFFFF, std::uint8_t first = 8) {
    // From the fourth byte on the values all differ, so a property read from the wrong offset
    // shows up in the checks. The first byte is the alignment, which callers vary to tell sibling
    // nodes apart.
    Bytes b{first, 1, 0, 1, 2, 3, 5, 6, 7, 9, 10};
    if (withEncoding) {
        // Encoding 1 reads back as UTF16, which differs from the UTF8 that a version 1 node ends
        // up with.
        b.push_back(1);
    }
    // The data id is stored low byte first: id 1 becomes 01 00.
    b.push_back(static_cast<std::uint8_t>(dataId & 0xFF));
    b.push_back(static_cast<std::uint8_t>(dataId >> 8));
    // The 4 reads back as tlvLengthFieldSize, and the flags behind it are set so that a skipped
    // byte can't pass for a default.
    b.insert(b.end(), {4, 1, 1});
    for (int i = 0; i < 4; ++i) {
        // The child count is four bytes, lowest first. A node thus takes 11 + 2 + 3 + 4 = 20
        // bytes, or 21 with the encoding.
        b.push_back(static_cast<std::uint8_t>(children >> (8 * i)));
    }
    return b;
}

class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { capture_ = ara::vandu::common::log::LogManager::GetInstance().Capture(); }
    std::shared_ptr<ara::vandu::common::log::CaptureSink> capture_;
};

TEST_F(ReaderTest, NodeTreeVersions) {
    TixSOMEIPConfigSerialize reader;
    const Bytes v1 = Node(0, false);
    ASSERT_EQ(v1.size(), 20u);
    ASSERT_TRUE(reader.GetSerializationNode(v1.data(), v1.size(), 1));
    // The reader keeps the result of its last read, so GetConfigInfo belongs after a successful
    // GetSerializationNode. The copy stays valid when the same reader is used again below.
    auto node = reader.GetConfigInfo();
    EXPECT_EQ(node.transformationProps.alignment, 8);
    EXPECT_EQ(node.transformationProps.byteOrder, wardend::ByteOrder::BIG_ENDIAN_ORDER);
    EXPECT_EQ(node.transformationProps.auxLength, 3);
    EXPECT_EQ(node.transformationProps.vectorAndMapLength, 5);
    EXPECT_EQ(node.transformationProps.unionTypeSelectorLength, 10);
    EXPECT_EQ(node.transformationProps.stringEncoding, wardend::StringEncoding::UTF8);
    EXPECT_EQ(node.dataId, 0xFFFF);
    EXPECT_EQ(node.tlvLengthFieldSize, 4);
    EXPECT_TRUE(node.isChildNodeEnableTlv);
    EXPECT_TRUE(node.childNode.empty());

    // Read as version 2, the first data id byte is taken for the encoding and everything behind it
    // shifts by one. That leaves 20 - 12 - 2 - 3 = 3 bytes for the four-byte count.
    EXPECT_FALSE(
        reader.GetSerializationNode(v1.data(), v1.size(), 2));  // the encoding byte takes a count byte
    EXPECT_TRUE(capture_->Contains("[TixSOMEIPConfigSerialize][DeSerializeVectorSerializationNode failed!]"));

    Bytes v2 = Node(2, true);
    const Bytes a = Node(0, true, 1, 1);
    const Bytes b = Node(0, true, 2, 2);
    // Children follow directly behind their parent's count, in order and each with its own
    // subtree.
    v2.insert(v2.end(), a.begin(), a.end());
    v2.insert(v2.end(), b.begin(), b.end());
    v2.push_back(0xAB);  // ignored
    ASSERT_TRUE(reader.GetSerializationNode(v2.data(), v2.size(), 2));
    node = reader.GetConfigInfo();
    EXPECT_EQ(node.transformationProps.stringEncoding, wardend::StringEncoding::UTF16);
    // Must hold before the children are indexed below.
    ASSERT_EQ(node.childNode.size(), 2u);
    EXPECT_EQ(node.childNode[0].dataId, 1);
    EXPECT_EQ(node.childNode[1].transformationProps.alignment, 2);

    // The count promises two children and the bytes hold one; the read fails as a whole instead of
    // giving a shorter list.
    Bytes oneOfTwo = Node(2, true);
    oneOfTwo.insert(oneOfTwo.end(), a.begin(), a.end());
    EXPECT_FALSE(reader.GetSerializationNode(oneOfTwo.data(), oneOfTwo.size(), 2));
    // The size alone limits the read: with 0 the valid bytes behind the pointer are not used.
    EXPECT_FALSE(reader.GetSerializationNode(v2.data(), 0, 2));
}

TEST_F(ReaderTest, NodeTreeRefusesShortAndHostileInput) {
    TixSOMEIPConfigSerialize reader;
    const Bytes full = Node(0, true);
    // Each length ends inside a different part of a 21-byte node: 5 of the 11 properties, 11 just
    // before the encoding, 15 after 3 of the 5 data id and member bytes, and 20 one byte short of
    // the count.
    struct Case {
        std::size_t length;
        const char* line;
    } cases[] = {
        {5, "[TixSOMEIPConfigSerialize][DeSerializeApSomeipTransformationProps failed!]"},
        {11, "[TixSOMEIPConfigSerialize][DeSerializeApSomeipTransformationPropsAppend failed]"},
        {15, "[TixSOMEIPConfigSerialize][DeSerializeMember failed!]"},
        {20, "[TixSOMEIPConfigSerialize][DeSerializeVectorSerializationNode failed!]"},
    };
    for (const auto& c : cases) {
        // Each case must produce its own line, not find one left by the case before.
        capture_->Clear();
        EXPECT_FALSE(reader.GetSerializationNode(full.data(), c.length, 2)) << c.length;
        EXPECT_TRUE(capture_->Contains(c.line)) << c.length;
    }
    // A child count far beyond the bytes is refused before anything is reserved.
    const Bytes huge = Node(0xFFFFFFFF, true);
    EXPECT_FALSE(reader.GetSerializationNode(huge.data(), huge.size(), 2));
    // A chain of single children deeper than the bound is refused.
    Bytes deep;
    // A hundred nodes with one child each and a leaf make 101 levels. The bytes are complete and
    // every count is right, so the depth is the only reason to refuse them.
    for (int i = 0; i < 100; ++i) {
        const Bytes n = Node(1, true);
        deep.insert(deep.end(), n.begin(), n.end());
    }
    const Bytes leaf = Node(0, true);
    deep.insert(deep.end(), leaf.begin(), leaf.end());
    EXPECT_FALSE(reader.GetSerializationNode(deep.data(), deep.size(), 2));
}

// The low width bytes of v, lowest first: Le(16, 2) gives 10 00. Higher bits are dropped, and
// width must not exceed 8, because shifting a 64-bit value by 64 or more is undefined.
Bytes Le(std::uint64_t v, int width) {
    Bytes b(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return b;
}

// A string is a four-byte length and its characters, without a terminator: "s0" becomes 02 00 00
// 00 73 30.
Bytes Text(const std::string& s) {
    // Sized once: growing a 4-byte vector here trips a false bounds warning of g++ -O3.
    Bytes b(4 + s.size());
    const Bytes len = Le(s.size(), 4);
    std::copy(len.begin(), len.end(), b.begin());
    std::copy(s.begin(), s.end(), b.begin() + 4);
    return b;
}

// The layout grows with the version: the length takes 2 bytes in version 1 and 8 from version 2
// on, and version 3 adds a truncation flag and a deviation before the signal count. The signals
// have to be built for the same version, since nothing in the bytes marks their width.
Bytes Pdu(std::uint32_t version, const std::vector<Bytes>& signals) {
    const int width = version < 2 ? 2 : 8;
    Bytes b = Text("PduA");
    auto append = [&b](const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); };
    append(Le(16, width));
    b.push_back(1);
    if (version >= 3) {
        b.push_back(1);
        // As 16 bits -3 is 0xFFFD, stored FD FF. The reader has to treat it as signed, or it would
        // give 65533.
        append(Le(static_cast<std::uint16_t>(-3), 2));
    }
    // Unlike the lengths, the signal count is four bytes wide in every version.
    append(Le(signals.size(), 4));
    for (const auto& s : signals) {
        append(s);
    }
    return b;
}

// Three strings surround the numbers: name and kind before the flag, start and length, the byte
// order after them. With "s0" in version 3 that is 6 + 13 + 1 + 8 + 8 + 27 = 63 bytes.
Bytes Signal(std::uint32_t version, const std::string& name, std::uint64_t start, std::uint64_t length) {
    const int width = version < 2 ? 2 : 8;
    Bytes b = Text(name);
    auto append = [&b](const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); };
    append(Text("primitive"));
    b.push_back(1);
    append(Le(start, width));
    append(Le(length, width));
    append(Text("mostSignificantByteLast"));
    return b;
}

TEST_F(ReaderTest, PduVersions) {
    TixPduConfigInfoSerialize reader;
    for (std::uint32_t version : {1u, 2u, 3u}) {
        const Bytes bytes = Pdu(version, {Signal(version, "s0", 3, 12), Signal(version, "s1", 16, 8)});
        ASSERT_TRUE(reader.GetPduConfigInfo(bytes.data(), bytes.size(), version)) << version;
        const auto pdu = reader.GetConfigInfo();
        EXPECT_EQ(pdu.pduName, "PduA");
        EXPECT_EQ(pdu.pduLength, 16u);
        EXPECT_TRUE(pdu.pduFlag);
        // Older versions don't carry these two fields, so they must come out as false and 0, also
        // when the reader has been used before.
        EXPECT_EQ(pdu.truncationEnabled, version >= 3);
        EXPECT_EQ(pdu.lengthDeviation, version >= 3 ? -3 : 0);
        ASSERT_EQ(pdu.isignals.size(), 2u);
        EXPECT_EQ(pdu.isignals[1].signalName, "s1");
        EXPECT_EQ(pdu.isignals[1].startBit, 16u);
        EXPECT_EQ(pdu.isignals[0].signalLength, 12u);
        EXPECT_TRUE(pdu.isignals[0].signalFlag);
        EXPECT_EQ(pdu.isignals[0].byteOrder, "mostSignificantByteLast");
    }
    // Empty name and no signals: 4 + 2 + 1 + 4, 4 + 8 + 1 + 4, 4 + 8 + 1 + 3 + 4 bytes.
    const std::pair<std::uint32_t, std::size_t> sizes[] = {{1, 11}, {2, 17}, {3, 20}};
    for (const auto& s : sizes) {
        // Zero bytes are a valid PDU here: they read as a name of length 0, a length of 0, cleared
        // flags and no signals.
        Bytes b(s.second, 0);
        EXPECT_TRUE(reader.GetPduConfigInfo(b.data(), b.size(), s.first));
        // The signal count is the last field, so one byte less cuts exactly that; this is why the
        // message checked after the loop names the signal vector.
        EXPECT_FALSE(reader.GetPduConfigInfo(b.data(), b.size() - 1, s.first));
    }
    EXPECT_TRUE(capture_->Contains("[TixPduConfigInfoSerialize][DeSerializeIsignalInfoVector failed!]"));
}

TEST_F(ReaderTest, PduRefusesBadLengths) {
    TixPduConfigInfoSerialize reader;
    Bytes bytes = Pdu(3, {Signal(3, "s0", 0, 8)});
    // The length field of the byte-order text still says 23 while only 21 characters remain.
    bytes.resize(bytes.size() - 2);  // the third string is cut
    EXPECT_FALSE(reader.GetPduConfigInfo(bytes.data(), bytes.size(), 3));
    EXPECT_TRUE(capture_->Contains("[TixPduConfigInfoSerialize][DeSerializeIsignalInfoVector failed!]"));
    // The name claims almost 4 GiB with no byte behind its length, so the read has to stop at the
    // name and log the member message, not the signal one.
    Bytes name = Le(0xFFFFFFF0, 4);
    EXPECT_FALSE(reader.GetPduConfigInfo(name.data(), name.size(), 3));
    EXPECT_TRUE(capture_->Contains("[TixPduConfigInfoSerialize][DeSerializeMember failed!]"));
    Bytes count = Pdu(3, {});
    // With no signals the count is the last four bytes, so cutting them lets a huge count take
    // their place while the fields before it stay valid.
    count.resize(count.size() - 4);
    const Bytes many = Le(0x7FFFFFFF, 4);
    count.insert(count.end(), many.begin(), many.end());
    EXPECT_FALSE(reader.GetPduConfigInfo(count.data(), count.size(), 3));
    // No bytes at all is an ordinary failure, even with a null pointer.
    EXPECT_FALSE(reader.GetPduConfigInfo(nullptr, 0, 3));
}

}  // namespace
}  // namespace tixbag
}  // namespace tix
