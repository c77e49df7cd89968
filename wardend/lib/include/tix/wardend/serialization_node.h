#ifndef TIX_WARDEND_SERIALIZATION_NODE_H
#define TIX_WARDEND_SERIALIZATION_NODE_H

#include <cstdint>
#include <vector>

#include "tix/wardend/record_enumerate.h"

namespace tix {
namespace wardend {

enum class ByteOrder : std::uint8_t { LITTLE_ENDIAN_ORDER = 0, BIG_ENDIAN_ORDER = 1 };
enum class WireType : std::uint8_t { STATIC = 0, DYNAMIC = 1 };
enum class StringEncoding : std::uint8_t { UTF8 = 0, UTF16 = 1 };

// SOME/IP settings of one type level, one byte each, in wire order.
struct ApSomeipTransformationProps {
    std::uint8_t alignment{1U};
    ByteOrder byteOrder{ByteOrder::LITTLE_ENDIAN_ORDER};
    bool legacyStringSerialization{false};
    WireType isDynamic{WireType::STATIC};
    std::uint8_t arrayLength{0U};
    std::uint8_t auxLength{4U};
    std::uint8_t vectorAndMapLength{4U};
    std::uint8_t stringLength{4U};
    std::uint8_t structLength{0U};
    std::uint8_t unionLengthField{4U};
    std::uint8_t unionTypeSelectorLength{4U};
    StringEncoding stringEncoding{StringEncoding::UTF8};

    TIX_RECORD_ENUMERATE(alignment, byteOrder, legacyStringSerialization, isDynamic, arrayLength, auxLength,
                         vectorAndMapLength, stringLength, structLength, unionLengthField,
                         unionTypeSelectorLength, stringEncoding)
};

// One node of the serialization-configuration tree; a default-constructed
// node is the wrapping root (data id 0xFFFF: no TLV tag).
struct SerializationNode {
    ApSomeipTransformationProps transformationProps;
    std::uint16_t dataId{0xFFFFU};
    std::uint8_t tlvLengthFieldSize{0U};
    bool isChildNodeEnableTlv{false};
    bool isLastSerializeNode{false};
    std::vector<SerializationNode> childNode;

    TIX_RECORD_ENUMERATE(transformationProps, dataId, tlvLengthFieldSize, isChildNodeEnableTlv,
                         isLastSerializeNode, childNode)
};

// Format version in front of the bytes of an event registration.
constexpr std::uint32_t kSerializeDataTreeVersion = 2U;
constexpr std::uint32_t kSerializeDataPduVersion = 3U;

}  // namespace wardend
}  // namespace tix

#endif
