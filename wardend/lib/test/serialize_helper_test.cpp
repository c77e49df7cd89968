/*
 * Checks how SOME/IP and PDU configurations become raw bytes by comparing the output with
 * hand-written arrays. A SOME/IP node takes 21 bytes and its children follow it, so the total size
 * tells how many nodes were written. The boolean argument decides whether the given configuration
 * is itself the root or hangs below a default root. Refused input shows up as an empty byte
 * vector.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/common/serialize/shm_serializer.h"
#include "tix/wardend/config/tix_wardend_serialize_helper.h"

using tix::common::SomeipSerializeConfig;
using tix::common::SomeipSerializeConfigList;
using tix::wardend::PduConfigInfo;
using tix::wardend::SerializationNode;
using tix::wardend::config::TixWardendSerializeHelper;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Default root node bytes with the given child count.
Bytes RootBytes(std::uint8_t children) {
    // Bytes 12 and 13 hold the data id, 0xFFFF in the default root.
    return {1, 0, 0, 0, 0, 4, 4, 4, 0, 4, 4, 0, 0xFF, 0xFF, 0, 0, 0, children, 0, 0, 0};
}

// Neighbouring length fields get different sizes, so swapping two adjacent ones changes the bytes.
// No child list is set, which is not the same as an empty list.
std::shared_ptr<SomeipSerializeConfig> Leaf() {
    auto c = std::make_shared<SomeipSerializeConfig>();
    c->SetAlignment(8);
    c->SetBigEndian(true);
    c->SetLegacyString(true);
    c->SetDynamicLengthField(true);
    c->SetArrayLengthFieldSize(1);
    c->SetMapLengthFieldSize(2);
    c->SetVectorLengthFieldSize(3);
    c->SetStringLengthFieldSize(2);
    c->SetStructLengthFieldSize(4);
    c->SetUnionLengthFieldSize(1);
    c->SetUnionTypeSelectorSize(2);
    c->SetStringEncoding(7);
    c->SetDataId(0x0102);
    c->SetLastSerializeNode(true);
    return c;
}
// Index 0 is the alignment 8, indexes 4 to 10 are the seven sizes in the order Leaf() sets them,
// and the data id 0x0102 is stored low byte first. The string encoding 7 does not appear as a 7.
const Bytes kLeafNode = {8, 1, 1, 1, 1, 2, 3, 2, 4, 1, 2, 1, 0x02, 0x01, 4, 0, 1, 0, 0, 0, 0};
}  // namespace

TEST(SerializeHelper, LeafUnderDefaultRootIs42Bytes) {
    const Bytes bytes = TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(Leaf(), false);
    Bytes expected = RootBytes(1);
    expected.insert(expected.end(), kLeafNode.begin(), kLeafNode.end());
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.size(), 42U);
    // The leaf as the root has no children: nothing to write.
    EXPECT_TRUE(TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(Leaf(), true).empty());
}

TEST(SerializeHelper, ChildListsAndSuppressedStructLength) {
    auto parent = Leaf();
    parent->SetStructLengthFieldSuppressed(true);
    parent->SetChildren(std::make_shared<SomeipSerializeConfigList>());
    SerializationNode node = TixWardendSerializeHelper::ChangeToWardendSerializeConfig(*parent);
    // An existing but empty list counts as TLV enabled, since no child contradicts it. Without a
    // list the flag is false, as the check on Leaf() further down shows.
    EXPECT_TRUE(node.isChildNodeEnableTlv);  // empty list
    // Suppression zeroes only the struct length; the TLV length field size still reads 4.
    EXPECT_EQ(node.transformationProps.structLength, 0U);
    EXPECT_EQ(node.tlvLengthFieldSize, 4U);

    auto tlvChild = std::make_shared<SomeipSerializeConfig>();
    tlvChild->SetTlvEnabled(true);
    auto plainChild = std::make_shared<SomeipSerializeConfig>();
    parent->SetChildren(
        std::make_shared<SomeipSerializeConfigList>(SomeipSerializeConfigList{tlvChild, tlvChild}));
    EXPECT_TRUE(TixWardendSerializeHelper::ChangeToWardendSerializeConfig(*parent).isChildNodeEnableTlv);
    // One plain child is enough to turn the flag off for the whole list.
    parent->SetChildren(
        std::make_shared<SomeipSerializeConfigList>(SomeipSerializeConfigList{tlvChild, plainChild}));
    node = TixWardendSerializeHelper::ChangeToWardendSerializeConfig(*parent);
    EXPECT_FALSE(node.isChildNodeEnableTlv);
    ASSERT_EQ(node.childNode.size(), 2U);
    EXPECT_FALSE(TixWardendSerializeHelper::ChangeToWardendSerializeConfig(*Leaf()).isChildNodeEnableTlv);

    // As root: the configuration itself with its two children, 3 x 21 bytes.
    const Bytes asRoot = TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(parent, true);
    ASSERT_EQ(asRoot.size(), 63U);
    EXPECT_EQ(asRoot[8], 0U);   // structLength suppressed
    EXPECT_EQ(asRoot[14], 4U);  // tlvLengthFieldSize
    EXPECT_EQ(asRoot[17], 2U);  // child count
}

TEST(SerializeHelper, RefusedConfigurationsGiveNoBytes) {
    // Refused are a null pointer, a configuration of another type, and one flagged as not
    // configured even though its other fields are filled in.
    EXPECT_TRUE(TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(nullptr, false).empty());
    EXPECT_TRUE(TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(
                    std::make_shared<tix::common::SignalSerializeConfig>(), false)
                    .empty());
    auto notConfigured = Leaf();
    notConfigured->SetNotConfigured(true);
    EXPECT_TRUE(
        TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(notConfigured, false).empty());
}

TEST(SerializeHelper, CyclicOrDeepConfigurationStops) {
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    auto self = std::make_shared<SomeipSerializeConfig>();
    auto list = std::make_shared<SomeipSerializeConfigList>();
    // The list is attached before it is filled, so the node added later is seen through the shared
    // pointer. The conversion has to end at its depth limit, and the whole result is then dropped
    // rather than cut there.
    self->SetChildren(list);
    list->push_back(self);  // refers to itself
    EXPECT_TRUE(TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(self, false).empty());
    EXPECT_TRUE(capture->Contains("deeper than 64"));
    list->clear();  // break the cycle so the configuration is released

    // A chain well inside the limit still converts.
    auto head = std::make_shared<SomeipSerializeConfig>();
    auto cur = head;
    for (int i = 0; i < 20; ++i) {
        auto next = std::make_shared<SomeipSerializeConfig>();
        cur->SetChildren(std::make_shared<SomeipSerializeConfigList>(SomeipSerializeConfigList{next}));
        cur = next;
    }
    // The head and 20 added nodes make 21, the default root makes 22: 22 x 21 = 462 bytes.
    EXPECT_EQ(TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(head, false).size(), 22U * 21U);
}

TEST(SerializeHelper, PduBytesRoundTripThroughThePlainLayout) {
    PduConfigInfo pdu;
    pdu.pduName = "P1";
    pdu.pduLength = 8;
    pdu.pduFlag = true;
    pdu.truncationEnabled = true;
    pdu.lengthDeviation = -2;
    tix::wardend::IsignalInfo s;
    s.signalName = "speed";
    s.signalKind = "primitive";
    s.startBit = 3;
    s.signalLength = 12;
    s.byteOrder = "opaque";
    pdu.isignals.push_back(s);
    const Bytes bytes = TixWardendSerializeHelper::ChangeS2SSerializeConfigToRawData(pdu);
    EXPECT_EQ(bytes, TixWardendSerializeHelper::DoConfigSerialize(pdu));
    // Little-endian layout: four-byte name length 2, the name, the PDU length in eight bytes, two
    // one-byte flags, the deviation -2 as 0xFFFE, and a four-byte signal count. That is 4 + 2 + 8
    // + 1 + 1 + 2 + 4 = 22 bytes.
    const Bytes head = {2, 0, 0, 0, 'P', '1', 8, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xFE, 0xFF, 1, 0, 0, 0};
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    PduConfigInfo back;
    // Decoding starts at the first byte, so no tag may be put in front of the record at this
    // level.
    ASSERT_TRUE(tix::common::ShmDeserializer().Deserialize(back, bytes.data(), bytes.size()).IsOk());
    ASSERT_EQ(back.isignals.size(), 1U);
    EXPECT_EQ(back.isignals[0].signalName, "speed");
    EXPECT_EQ(back.lengthDeviation, -2);
}
