/*
 * Decodes a SOME/IP payload into text by following two descriptions in step: the type definition
 * named in the Message, and a serialization node that says how that value was laid out.
 * Deserialize is the entry; a View pairs the current node with its validity and is passed down
 * from handler to handler, with child views made for nested data. The handlers share one
 * signature, so they can be held in two tables keyed by name, one general and one for plain
 * values. The Message carries the read position between handlers, the stream collects the text,
 * and a bool result reports success or failure.
 */
#ifndef TIX_TOOLS_DATATYPE_TIX_SOMEIP_DESERIALIZER_H
#define TIX_TOOLS_DATATYPE_TIX_SOMEIP_DESERIALIZER_H

#include <memory>
#include <utility>

#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/serialize_config/serialize_config_helper.h"
#include "tix/wardend/serialization_node.h"

namespace tix {
namespace common {
// A forward declaration is enough for the shared_ptr that CreateDeserializePtr returns; the
// complete type is needed where such an object is created or used. The return type is written with
// tix::common:: because a bare common:: inside the class below would name tix::tixtools::common.
class SomeipSerializeConfig;
}  // namespace common

namespace tixtools {
namespace common {

// One node of the decoder's serialization tree and whether it describes the value.
struct SomeipSerilizeConfigView {
    // A plain pointer, so copies of a view refer to the same node and a view must not outlive the
    // tree it points into. A const View still allows the node itself to be changed.
    wardend::SerializationNode* node;
    bool isValid;
};

// SOME/IP decoder that follows the serialization-node tree registered by the sender:
// length-field sizes, byte order, alignment, TLV members and string encodings per node.
class TixSomeipDeserializer : public TixDeserializer {
  public:
    struct ArraySizeInfo {
        std::uint8_t lengthFieldSize{0};
        std::uint32_t arraySize{0};
        std::uint64_t dataLength{0};
    };
    using View = SomeipSerilizeConfigView;
    using SomeipHandler = bool (TixSomeipDeserializer::*)(Message&, std::stringstream&, const View&);
    using SomeipHandlerTable = std::map<std::string, SomeipHandler>;

    TixSomeipDeserializer(const QueryFunction& queryFunction, const wardend::SerializationNode& node,
                          FormatType formatType, bool useRootNode);
    ~TixSomeipDeserializer() override;

    std::string Deserialize(const std::string& elementName, const std::string& dataTypeName,
                            std::vector<std::uint8_t>&& payload,
                            const std::vector<OutMbufData>& bufferChains) override;

  protected:
    using Helper = SerializeConfigHelper;
    // A node's data id when its member carries no TLV tag.
    static constexpr std::uint16_t kNoDataId = 0xFFFF;

    View CreateTopNodeView();
    View CreateChildNodeView(wardend::SerializationNode& node, std::size_t index) const;
    std::uint8_t GetDataTypeLengthField(const View& view, const std::string& kind) const;
    void SetPadding(Message& msg, const View& view) const;
    // The padding after a value: aligned when the node has no TLV tag and
    // `align` holds, none otherwise.
    void PaddingAfter(Message& msg, const View& view, bool align = true) const;
    void PrintLengthCheckErrorLog(const std::string& dataTypeName, std::uint64_t offset,
                                  std::uint64_t destLen, const std::string& customInfo) const;
    // Declaring this name here hides the base class's two-argument ReadFromBitStream. Code in this
    // class therefore passes the byte order explicitly, or qualifies the call with
    // TixDeserializer:: to reach the base form.
    template <typename T>
    bool ReadFromBitStream(Message& msg, T& value, wardend::ByteOrder order) const;

    bool DeserializeSomeip(Message& msg, std::stringstream& stream, const View& view);
    bool DeserializeSomeipValue(Message& msg, std::stringstream& stream, const View& view);
    bool DeserializeSomeipEnum(Message& msg, std::stringstream& stream, const View& view);
    bool DeserializeSomeipTypeRef(Message& msg, std::stringstream& stream, const View& view);
    bool DeserializeSomeipError(Message& msg, std::stringstream& stream, const View& view);

    bool DeserializeSomeipArray(Message& msg, std::stringstream& stream, const View& view);
    bool DeserializeSomeipVector(Message& msg, std::stringstream& stream, const View& view);
    bool DeserializeSomeipMap(Message& msg, std::stringstream& stream, const View& view);
    bool DeserializeSomeipStruct(Message& msg, std::stringstream& stream, const View& view);
    bool DeserializeSomeipVariant(Message& msg, std::stringstream& stream, const View& view);

    bool PrintArray(Message& msg, std::stringstream& stream, const View& view, const ArraySizeInfo& info,
                    const std::string& elementType);
    bool DeserializeArrayElement(Message& msg, std::stringstream& stream, const View& view,
                                 std::uint64_t count, std::uint64_t dataLength);
    bool ArrayPrintElement(Message& msg, std::stringstream& stream, const View& elementView,
                           std::uint64_t count, std::uint64_t index);
    void ArrayPrintStyleElementHead(Message& msg, std::stringstream& stream, std::uint64_t index,
                                    bool isValue) const;
    void ArrayPrintStyleElementTail(Message& msg, std::stringstream& stream, bool isLast, bool isValue) const;
    bool PrintVector(Message& msg, std::stringstream& stream, const View& view, std::uint64_t dataLength,
                     const std::string& elementType);
    // The element count comes back through the reference, because a vector's extent is given in
    // bytes and the number of elements is not known ahead of the decode.
    bool DeserializeVectorElement(Message& msg, std::stringstream& stream, std::uint64_t dataLength,
                                  std::uint64_t& count, const View& view);
    bool DeserializeMapElement(Message& msg, std::stringstream& stream, std::uint64_t dataLength,
                               const TypeDefinition& td, const View& view);
    bool DeserializeCommonStruct(Message& msg, std::stringstream& stream, const View& view,
                                 const TypeDefinition& td, std::uint64_t dataLength);
    // The pair has the same types, in the same order, as the two results of LengthFieldStep: the
    // length field's size first, then the data length.
    bool DeserializeTlvStruct(Message& msg, std::stringstream& stream, const View& view,
                              const TypeDefinition& td, std::pair<std::uint8_t, std::uint64_t> lengths);
    std::uint64_t GetOptionalLastNum(const View& view, const RecordDataIdResult& scan,
                                     const TypeDefinition& td) const;
    bool StructPrintElement(Message& msg, std::stringstream& stream, const std::string& name,
                            const View& memberView, std::pair<bool, bool> firstLast);
    bool VariantElementPrint(Message& msg, std::stringstream& stream, const View& view,
                             std::uint64_t selector, const std::string& typeName);
    bool CheckVariantLength(std::uint8_t lengthFieldSize, std::uint64_t end, Message& msg) const;

    bool DeserializeSomeipString(Message& msg, std::stringstream& stream, const View& view) const;
    bool DeserializeSomeipFixedString(Message& msg, std::stringstream& stream, const View& view) const;
    // The Message is const, so this helper cannot move the read position. It hands back the text
    // and a byte count through its references, and moving the offset is left to the caller.
    bool DeserializeNormalFixedString(const Message& msg, const View& view, std::uint64_t& consumed,
                                      std::string& text) const;
    bool GetFixedStringLength(const Message& msg, std::uint64_t& total, const View& view) const;
    bool GetFixedStringLengthFromUtf16(const Message& msg, std::uint64_t& total, const View& view) const;
    bool SerializeFixedStringLengthField(const Message& msg, const std::uint64_t& total, const View& view,
                                         std::vector<std::uint8_t>& buffer) const;
    bool ReadToBitBuffer(const Message& msg, std::string& text, std::uint64_t count, const View& view) const;
    std::shared_ptr<tix::common::SomeipSerializeConfig> CreateDeserializePtr(const View& view) const;
    template <typename T>
    bool WriteToBitBuffer(const T& value, std::vector<std::uint8_t>& buffer, const View& view) const;

  private:
    // Shared steps of the reading handlers: definition lookup, padding check and skip.
    const TypeDefinition* CommonSteps(Message& msg);
    bool PaddingCheckAndSkip(Message& msg) const;
    // Length field of a container; false when it or its data lie beyond the payload.
    bool LengthFieldStep(Message& msg, const View& view, const std::string& kind, std::uint8_t& fieldSize,
                         std::uint64_t& dataLength);
    bool CheckChildren(const View& view, std::size_t expected, const char* what) const;
    // The steps ahead of an array's or vector's elements: one child node,
    // the definition and the length field; null when one fails.
    const TypeDefinition* ElementListSteps(Message& msg, const View& view, const char* what,
                                           const std::string& kind, std::uint8_t& fieldSize,
                                           std::uint64_t& dataLength);

    static const SomeipHandlerTable& SomeipHandlers();
    static const SomeipHandlerTable& SomeipValueHandlers();
    // Each instantiation has the SomeipHandler signature, so one template body can fill several
    // table entries that differ in T and Out.
    template <typename T, typename Out>
    bool SomeipNumber(Message& msg, std::stringstream& stream, const View& view);
    // This handler and the next are non-const so that they match SomeipHandler. The string
    // decoders above are const members, and a pointer to a const member function does not convert
    // to that type.
    bool SomeipStringHandler(Message& msg, std::stringstream& stream, const View& view);
    bool SomeipFixedStringHandler(Message& msg, std::stringstream& stream, const View& view);

    // Both tables are held by reference, so they must outlive the decoder. Reference members also
    // leave the class without a default copy assignment.
    const SomeipHandlerTable& deserializeSomeipHandlerMap_;
    const SomeipHandlerTable& deserializeSomeipValueHandlerMap_;
    // Held by value, so the decoder has a root node of its own whose lifetime ends with the
    // decoder; a view that points at it is valid no longer than that.
    wardend::SerializationNode serializationNode_;
    bool useRootNode_;
};

}  // namespace common
}  // namespace tixtools
}  // namespace tix

#endif
