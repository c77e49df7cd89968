#ifndef TIX_TOOLS_METHODCALL_TIX_SERIALIZER_H
#define TIX_TOOLS_METHODCALL_TIX_SERIALIZER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "ara/vandu/common/jsonParser/document.h"
#include "tix/tools/methodcall/bit_buffer.h"
#include "tix/wardend/records.h"
#include "tix/wardend/serialization_node.h"

namespace tix {
namespace common {
class SomeipSerializeConfig;
}  // namespace common

namespace tixmethodcall {

// Result code handed to the encoder's result callback.
enum class SerializeRetCode : std::uint8_t { LENGTH_FIELD_OVERFLOW = 0 };

// One input value: a command-line text for scalars, otherwise a JSON value.
struct InputParamInfo {
    std::string name;
    ara::vandu::common::jsonParser::Document jsonValue;
    std::string cmdText;
};

// Request encoder: turns a value typed on the command line or read from a JSON file
// into request bytes, walking the value's `.msg` type definition. Driver type 0 writes
// the plain shared-memory (DDS) layout, 1 a SOME/IP layout without serialization nodes.
class TixSerializer {
  public:
    using Document = ara::vandu::common::jsonParser::Document;
    using DataTypeJsonMap = std::map<ara::core::String, ara::core::String>;
    using SerializeRetCallback = std::function<void(SerializeRetCode)>;

    // Per-node settings handed down through every call.
    struct SerializeNodeConfig {
        wardend::SerializationNode serializationNode;
        bool isParentLastNode{false};
        bool isValid{false};  // false: the SOME/IP configuration keeps the platform defaults
    };

    using ValueHandler = std::function<bool(const InputParamInfo&, BitBuffer&, const SerializeNodeConfig&)>;
    using CategoryHandler = std::function<bool(const InputParamInfo&, const std::string&, BitBuffer&,
                                               const SerializeNodeConfig&)>;

    // Nesting bound of a value (self-referencing definitions stop here).
    static constexpr std::uint32_t kMaxDepth = 64;

    TixSerializer(wardend::DriverType driverType, wardend::SerializationType serializationType,
                  wardend::StructSerializationPolicy structPolicy, const DataTypeJsonMap& dataTypeJsonMap);
    virtual ~TixSerializer();

    TixSerializer(const TixSerializer&) = delete;
    TixSerializer& operator=(const TixSerializer&) = delete;

    // Text entry: a scalar's command-line text, or JSON text for every other type.
    virtual bool Serialize(const std::string& inputText, const std::string& dataTypeName, BitBuffer& buffer,
                           const SerializeNodeConfig& config);
    // JSON entry: a value taken from a JSON input file.
    bool SerializeDocument(const Document& value, const std::string& dataTypeName, BitBuffer& buffer,
                           const SerializeNodeConfig& config);
    // Dispatch by the category of the definition; composite encoders call it for their elements.
    virtual bool Serialize(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                           const SerializeNodeConfig& config) const;

    virtual bool SerializeArrayByType(const InputParamInfo& input, const std::string& elementDefinition,
                                      BitBuffer& buffer, const SerializeNodeConfig& config) const;
    virtual bool SerializeVectorByType(const InputParamInfo& input, const std::string& elementDefinition,
                                       BitBuffer& buffer, const SerializeNodeConfig& config) const;
    virtual bool SerializeMapByType(const InputParamInfo& input, const std::string& keyDefinition,
                                    const std::string& valueDefinition, BitBuffer& buffer,
                                    const SerializeNodeConfig& config) const;
    virtual bool SerializeStructByType(const InputParamInfo& input, const std::vector<Document>& subelements,
                                       BitBuffer& buffer, const SerializeNodeConfig& config,
                                       const std::string& structDefinition);
    virtual bool SerializeVariantByType(const InputParamInfo& input, const std::string& alternativeDefinition,
                                        BitBuffer& buffer, const SerializeNodeConfig& config) const;
    virtual bool SerializeStringByType(const std::string& value, BitBuffer& buffer,
                                       const SerializeNodeConfig& config) const;
    virtual bool SerializeFixedStringByType(std::uint64_t length, const InputParamInfo& input,
                                            BitBuffer& buffer, const SerializeNodeConfig& config) const;
    virtual bool SerializePrimitiveStringType(const InputParamInfo& input, BitBuffer& buffer,
                                              const SerializeNodeConfig& config) const;

    bool SerializeValue(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                        const SerializeNodeConfig& config) const;
    // True when the named type is a scalar (a value or an enumeration, also through "Typedef").
    bool IsValue(const std::string& dataTypeName) const;

    bool SerializePrimitiveBoolType(const InputParamInfo& input, BitBuffer& buffer,
                                    const SerializeNodeConfig& config) const;
    bool SerializePrimitiveFloatType(const InputParamInfo& input, BitBuffer& buffer,
                                     const SerializeNodeConfig& config) const;
    bool SerializePrimitiveDoubleType(const InputParamInfo& input, BitBuffer& buffer,
                                      const SerializeNodeConfig& config) const;
    bool SerializePrimitiveInt8Type(const InputParamInfo& input, BitBuffer& buffer,
                                    const SerializeNodeConfig& config) const;
    bool SerializePrimitiveInt16Type(const InputParamInfo& input, BitBuffer& buffer,
                                     const SerializeNodeConfig& config) const;
    bool SerializePrimitiveInt32Type(const InputParamInfo& input, BitBuffer& buffer,
                                     const SerializeNodeConfig& config) const;
    bool SerializePrimitiveInt64Type(const InputParamInfo& input, BitBuffer& buffer,
                                     const SerializeNodeConfig& config) const;
    bool SerializePrimitiveUint8Type(const InputParamInfo& input, BitBuffer& buffer,
                                     const SerializeNodeConfig& config) const;
    bool SerializePrimitiveUint16Type(const InputParamInfo& input, BitBuffer& buffer,
                                      const SerializeNodeConfig& config) const;
    bool SerializePrimitiveUint32Type(const InputParamInfo& input, BitBuffer& buffer,
                                      const SerializeNodeConfig& config) const;
    bool SerializePrimitiveUint64Type(const InputParamInfo& input, BitBuffer& buffer,
                                      const SerializeNodeConfig& config) const;
    bool SerializeString(const InputParamInfo& input, BitBuffer& buffer,
                         const SerializeNodeConfig& config) const;

    // Category handlers.
    bool SerializeEnum(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                       const SerializeNodeConfig& config) const;
    bool SerializeArray(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                        const SerializeNodeConfig& config) const;
    bool SerializeVector(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                         const SerializeNodeConfig& config) const;
    bool SerializeStruct(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                         const SerializeNodeConfig& config);
    bool SerializeMap(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                      const SerializeNodeConfig& config) const;
    bool SerializeTypeRef(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                          const SerializeNodeConfig& config) const;
    bool SerializeVariant(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                          const SerializeNodeConfig& config) const;
    bool SerializeFixedString(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                              const SerializeNodeConfig& config) const;

    // Helpers of the base layouts.
    bool SerializeVectorDDS(const InputParamInfo& input, const std::string& elementDefinition,
                            BitBuffer& buffer) const;
    bool SerializeVectorSOMEIP(const InputParamInfo& input, const std::string& elementDefinition,
                               BitBuffer& buffer, const SerializeNodeConfig& config) const;
    bool SerializeMapDDS(const InputParamInfo& input, const std::string& keyDefinition,
                         const std::string& valueDefinition, BitBuffer& buffer) const;
    bool SerializeMapSOMEIP(const InputParamInfo& input, const std::string& keyDefinition,
                            const std::string& valueDefinition, BitBuffer& buffer,
                            const SerializeNodeConfig& config) const;
    bool SerializeMapElement(const InputParamInfo& input,
                             const std::pair<std::string, std::string>& definitions,
                             std::vector<BitBuffer>& elements, std::uint64_t& total,
                             const SerializeNodeConfig& config) const;
    std::pair<bool, std::uint64_t> SerializeStructElement(const InputParamInfo& input,
                                                          const std::vector<Document>& subelements,
                                                          bool outerAlignmentDisabled,
                                                          std::vector<BitBuffer>& elements,
                                                          const SerializeNodeConfig& config);
    bool CheckVariantIsValid(const InputParamInfo& input, Document& definitionDocument,
                             const std::string& definition) const;
    bool CopyContainerBuffer(BitBuffer& buffer, const std::vector<BitBuffer>& elements) const;

    // Logs a non-empty message at warning level; true only for an empty message.
    bool ReturnLog(const std::string& message) const;
    void CallSerializeRetCallback(SerializeRetCode code) const;

    // Writes one scalar (or a string) with the platform serializer of the driver type;
    // the buffer then holds exactly that value.
    template <typename T>
    bool WriteToBitBuffer(const T& value, BitBuffer& buffer, const SerializeNodeConfig& config) const;
    std::shared_ptr<tix::common::SomeipSerializeConfig> CreateSerializePtr(
        const SerializeNodeConfig& config) const;

    // Set by the owner after construction.
    SerializeRetCallback serializeRetCallback_;

  protected:
    // The definition text of a type name; false when the map has none.
    bool FindDefinition(const std::string& name, std::string& definition) const;
    // Copies the entries one after the other into buffer from position on; zero-length
    // entries are skipped.
    static bool CopyBuffers(BitBuffer& buffer, const std::vector<BitBuffer>& elements,
                            std::uint64_t position);

    std::map<std::string, ValueHandler> serializeValueHandlerMap_;
    std::map<std::string, CategoryHandler> serializeHandlerMap_;
    wardend::DriverType driverType_;
    wardend::SerializationType serializationType_;
    wardend::StructSerializationPolicy structPolicy_;
    DataTypeJsonMap dataTypeJsonMap_;
    bool disableOutLayerAlignment_{false};

  private:
    // Encodes each element of the input's JSON array on its own; total adds up their lengths.
    bool SerializeElements(const InputParamInfo& input, const std::string& elementDefinition,
                           const SerializeNodeConfig& config, std::vector<BitBuffer>& elements,
                           std::uint64_t& total) const;
    bool IsValueAt(const std::string& dataTypeName, std::uint32_t depth) const;
    bool WriteFixedStringDDS(const std::string& text, BitBuffer& buffer) const;

    mutable std::uint32_t depth_{0};
};

}  // namespace tixmethodcall
}  // namespace tix

#endif
