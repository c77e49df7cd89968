/*
 * Lays a value out by walking a serialization-node tree alongside its type definition. The base
 * class keeps the parsing of definitions and the shape checks of array, vector, map and variant
 * input; it then calls the virtual per-category methods overridden here, which receive definitions
 * already looked up by type name. Nested values go back through the inherited dispatch and so
 * reach these overrides again, with the node and its settings carried in the config argument. The
 * remaining methods supply tags, length fields and padding to that layout.
 */
#ifndef TIX_TOOLS_METHODCALL_TIX_SOMEIP_SERIALIZER_H
#define TIX_TOOLS_METHODCALL_TIX_SOMEIP_SERIALIZER_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tix/tools/methodcall/tix_serializer.h"

namespace tix {
namespace tixmethodcall {

// SOME/IP request encoder that follows the method's serialization-node tree: per node
// byte order, length-field sizes, TLV tags and alignment padding.
class TixSomeipSerializer : public TixSerializer {
  public:
    // Working record of one container.
    struct SerializeLengthStrcut {
        std::uint64_t lengthFieldSize{0};
        std::uint64_t serializedCount{0};
        std::uint64_t elementCount{0};
        std::uint64_t alignmentSize{0};
        std::uint64_t paddingSize{0};
        std::uint64_t dataLength{0};
    };

    // Needs all 16 bits, so it lies above kMaxDataId and can't be mistaken for a usable ID.
    static constexpr std::uint16_t kNoDataId = 0xFFFF;
    // A tag holds a wire type in the three bits above the twelve of the data ID, and its top bit
    // is reserved: type 6 with ID 5 is 0x6005. This value has the top bit set too, which keeps it
    // apart from tags that leave it zero.
    static constexpr std::uint16_t kNoTag = 0xFFFF;
    // Twelve bits, 4095: a larger ID would spill into the wire-type bits of the tag.
    static constexpr std::uint16_t kMaxDataId = 0x0FFF;

    TixSomeipSerializer(wardend::DriverType driverType, wardend::SerializationType serializationType,
                        wardend::StructSerializationPolicy structPolicy,
                        const DataTypeJsonMap& dataTypeJsonMap);
    ~TixSomeipSerializer() override;

    using TixSerializer::Serialize;
    // The base text entry; the padding still pending at the end of the value is dropped.
    bool Serialize(const std::string& inputText, const std::string& dataTypeName, BitBuffer& buffer,
                   const SerializeNodeConfig& config) override;

    // SerializeArray calls this after it has matched the input's element count with the
    // definition's length.
    bool SerializeArrayByType(const InputParamInfo& input, const std::string& elementDefinition,
                              BitBuffer& buffer, const SerializeNodeConfig& config) const override;
    bool SerializeVectorByType(const InputParamInfo& input, const std::string& elementDefinition,
                               BitBuffer& buffer, const SerializeNodeConfig& config) const override;
    bool SerializeMapByType(const InputParamInfo& input, const std::string& keyDefinition,
                            const std::string& valueDefinition, BitBuffer& buffer,
                            const SerializeNodeConfig& config) const override;
    // Not const, like the base declaration, because the base structure path changes
    // disableOutLayerAlignment_.
    bool SerializeStructByType(const InputParamInfo& input, const std::vector<Document>& subelements,
                               BitBuffer& buffer, const SerializeNodeConfig& config,
                               const std::string& structDefinition) override;
    // The definition is that of the chosen alternative. Its index is not passed along and has to
    // come from the input, where CheckVariantIsValid has tested it against the number of
    // alternatives.
    bool SerializeVariantByType(const InputParamInfo& input, const std::string& alternativeDefinition,
                                BitBuffer& buffer, const SerializeNodeConfig& config) const override;
    bool SerializeStringByType(const std::string& value, BitBuffer& buffer,
                               const SerializeNodeConfig& config) const override;
    // length is the limit from the definition, already known not to be negative; the text may sit
    // in cmdText or in jsonValue.
    bool SerializeFixedStringByType(std::uint64_t length, const InputParamInfo& input, BitBuffer& buffer,
                                    const SerializeNodeConfig& config) const override;

    // One body of arrays and vectors: the elements after a length field of
    // lengthFieldSize bytes; the element failure line is optional.
    bool SerializeElements(const InputParamInfo& input, const std::string& elementDefinition,
                           BitBuffer& buffer, const SerializeNodeConfig& config, std::uint8_t lengthFieldSize,
                           bool isArray, const char* noChildLine, const char* elementFailedLine) const;

    // Appends the 2-byte tag of a TLV member of the named type to buffers.
    bool InsertTagBuffer(const std::string& typeName, const wardend::SerializationNode& node,
                         std::uint64_t length, std::vector<BitBuffer>& buffers) const;

    std::uint8_t CalAligimentSize(const SerializeNodeConfig& config, const std::string& definition,
                                  bool judgeType) const;
    std::uint64_t GetAlignmentPaddingSize(std::uint64_t position, std::uint8_t alignment) const;
    std::uint64_t GetDynamicLengthField(std::uint64_t length) const;
    bool CheckLengthFieldSize(std::uint64_t fieldSize, std::uint64_t dataLength) const;
    bool CopyLengthField(BitBuffer& buffer, std::uint64_t fieldSize, std::uint64_t value,
                         wardend::ByteOrder order, std::uint64_t position) const;
    bool HandleBitBuffer(BitBuffer& buffer, SerializeLengthStrcut& record, const SerializeNodeConfig& config,
                         const std::vector<BitBuffer>& children) const;
    // position is a reference, so the caller's write position can move past the children;
    // CopyLengthField takes its position by value and leaves the caller's as it was.
    bool CopySubElementBitBuffer(BitBuffer& buffer, const std::vector<BitBuffer>& children,
                                 std::uint64_t& position) const;
    std::pair<bool, SerializeLengthStrcut> CheckAndInitLengthStruct(
        const std::vector<Document>& subelements, const SerializeNodeConfig& config,
        const std::string& structDefinition) const;
    std::uint16_t GetTagValue(const std::string& typeName, const wardend::SerializationNode& node,
                              std::uint64_t length) const;
    std::uint16_t GetComplexTypeTag(const wardend::SerializationNode& node, std::uint64_t length) const;

  private:
    SerializeNodeConfig ChildConfig(const SerializeNodeConfig& parent,
                                    const wardend::SerializationNode& child, bool isParentLastNode) const;
    // Whether the platform refused a string for a length field that is too small;
    // reports it like a container overflow.
    void ReportStringOverflow(const std::string& text, const SerializeNodeConfig& config) const;
    bool EncodeString(const std::string& text, BitBuffer& out, const SerializeNodeConfig& config) const;
    // depth gives the walk through type references a bound, since a definition may lead back to
    // itself.
    std::uint16_t GetTagValueAt(const std::string& typeName, const wardend::SerializationNode& node,
                                std::uint64_t length, std::uint32_t depth) const;
    bool IsFixedLayout(const std::string& definition, std::uint32_t depth) const;

    std::map<std::string, std::uint64_t> baseTypeSizeMap_;
};

}  // namespace tixmethodcall
}  // namespace tix

#endif
