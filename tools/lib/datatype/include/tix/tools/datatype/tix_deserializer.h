#ifndef TIX_TOOLS_DATATYPE_TIX_DESERIALIZER_H
#define TIX_TOOLS_DATATYPE_TIX_DESERIALIZER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "rapidjson/fwd.h"
#include "tix/tools/datatype/out_mbuf_data.h"
#include "tix/wardend/common_records.h"

namespace tix {

// Type-driven decoder: turns one DDS or SOME/IP payload into text by walking the
// JSON type definition of its data type.
class TixDeserializer {
  public:
    enum class Protocol : std::uint8_t { DDS = 1, SOMEIP = 2 };
    using DeserializeType = std::uint8_t;
    // 0 one line, 1 indented, 2 one line with container headers, 3 indented with headers.
    using FormatType = std::uint8_t;
    enum class DeserializationRetCode : std::uint8_t { SUCCESS = 0, FAILED = 1, TYPE_MISSING = 2 };

    using DefinitionTable = std::map<ara::core::internal::BasicString, ara::core::internal::BasicString>;
    using QueryFunction = std::function<bool(DefinitionTable&)>;

    struct StructureDefElement {
        std::string name;
        std::string type;
        std::uint16_t padding{0};
        bool isConstant{false};
        bool isOptional{false};
    };

    struct EnumerationDefElement {
        std::string label;
        std::string value;
    };

    struct Definitions {
        std::string primitive;
        std::string arrayTemplate;
        std::uint32_t arrayLength{0};
        bool isArrayElementTriviallyCopyable{false};
        std::string vectorTemplate;
        std::string mapKey;
        std::string mapValue;
        bool isPlane{false};
        std::vector<StructureDefElement> structureElements;
        std::string enumDataType;
        std::vector<EnumerationDefElement> enumerationElements;
        std::string typedefName;
        std::string definition;
        std::string errorDomainName;
        std::uint64_t errorDomainId{0};
        std::map<std::int32_t, std::string> errorCodes;
        std::vector<std::string> variantTypes;
        std::string fixedStringKind;
        std::uint32_t fixedStringLength{0};
    };

    struct TypeDefinition {
        std::string name;
        std::string category;
        Definitions definitions;
    };

    // Decoding cursor. The pending padding is 64 bits wide so that a long variant
    // remainder is skipped exactly.
    struct Message {
        std::string elementName;
        std::string dataTypeName;
        std::vector<std::uint8_t> payload;
        std::vector<OutMbufData> bufferChains;
        std::uint64_t offset{0};
        std::uint32_t indent{0};
        std::uint64_t paddingSize{0};

        // Payload bytes after the read offset.
        std::uint64_t Remaining() const { return offset >= payload.size() ? 0 : payload.size() - offset; }
    };

    // Handlers are members called through the object, so derived decoders' overrides apply.
    using Handler = bool (TixDeserializer::*)(Message&, std::stringstream&);
    using HandlerTable = std::map<std::string, Handler>;

    TixDeserializer(Protocol protocol, const QueryFunction& queryFunction, DeserializeType deserializeType,
                    wardend::StructSerializationPolicy structPolicy, FormatType formatType)
        : TixDeserializer(protocol, queryFunction, deserializeType, static_cast<std::uint8_t>(structPolicy),
                          formatType) {}
    // The structure policy as its number (1: the outermost structure has no member padding).
    TixDeserializer(Protocol protocol, const QueryFunction& queryFunction, DeserializeType deserializeType,
                    std::uint8_t structPolicy, FormatType formatType);
    virtual ~TixDeserializer();

    TixDeserializer(const TixDeserializer&) = delete;
    TixDeserializer& operator=(const TixDeserializer&) = delete;

    virtual std::string Deserialize(const std::string& elementName, const std::string& dataTypeName,
                                    std::vector<std::uint8_t>&& payload,
                                    const std::vector<OutMbufData>& bufferChains);

    DeserializationRetCode GetDeserializationRetCode() const { return retCode_; }
    std::string GetDeserializationRetInfo() const { return retInfo_; }
    // The output style of the payloads decoded from now on.
    void SetFormatType(FormatType formatType) { formatType_ = formatType; }
    // Back to the state of a new decoder (result code 1, no result text,
    // flags and memos of earlier payloads cleared), so that one object can
    // serve payload after payload as a new one per payload would.
    virtual void StartPayload();

    // Type definitions.
    bool GetTypeDefinition(const std::string& name, TypeDefinition& result) const;
    bool ParseTypeDefinition(const std::string& text, TypeDefinition& result) const;
    bool IsUserDefinedType(const std::string& name) const;
    std::string SubStdDataType(const std::string& name) const;
    bool GetUserMappingDefinedType(std::string& name);
    bool IsValue(const ara::core::internal::BasicString& name) const;
    bool IsTriviallyCopyableType(const TypeDefinition& td) const;
    std::uint64_t BaseTypeSize(const TypeDefinition& td) const;
    std::uint64_t GetBaseTypeSize(const std::string& name);

    // Process-wide definition tables (for tests and tools that preload them);
    // called while no decoder runs.
    static void ClearProcessTablesForTest();

  protected:
    // Dispatcher: decodes the value of the cursor's data type.
    bool Deserialize(Message& msg, std::stringstream& stream);
    virtual bool DeserializeValue(Message& msg, std::stringstream& stream);
    virtual bool DeserializeArray(Message& msg, std::stringstream& stream);
    virtual bool DeserializeVectorSOMEIP(Message& msg, std::stringstream& stream);

    bool ReturnLog(DeserializationRetCode code, const ara::core::internal::BasicString& name);

    template <typename T>
    bool ReadFromBitStream(Message& msg, T& value) const;

    bool DeserializeVariant(Message& msg, std::stringstream& stream);
    bool VariantPrintStyleHead(Message& msg, std::stringstream& stream, std::uint64_t position,
                               bool isValue) const;
    bool VariantPrintStyleTail(Message& msg, std::stringstream& stream, bool isValue) const;
    bool DeserializeError(Message& msg, std::stringstream& stream);
    bool DeserializeRawBuffer(const Message& msg, std::stringstream& stream);
    bool PrintMbufData(const std::vector<std::uint8_t>& bytes, std::stringstream& stream) const;
    bool DeserializeArrayContext(Message& msg, std::stringstream& stream, const TypeDefinition& td);
    bool DeserializeVector(Message& msg, std::stringstream& stream);
    bool DeserializeVectorDDS(Message& msg, std::stringstream& stream);
    bool DeserializeVectorDDSContext(Message& msg, std::stringstream& stream, const TypeDefinition& td,
                                     std::uint32_t count);
    bool GetSOMEIPVectorSize(Message& msg, std::uint32_t length, const TypeDefinition& td,
                             std::uint32_t& count);
    bool DeserializeVectorSOMEIPContext(Message& msg, std::stringstream& stream, const TypeDefinition& td,
                                        std::uint32_t length);
    bool DeserializeEnum(Message& msg, std::stringstream& stream);
    bool DeserializeMap(Message& msg, std::stringstream& stream);
    bool DeserializeMapDDS(Message& msg, std::stringstream& stream);
    bool DeserializeMapSOMEIP(Message& msg, std::stringstream& stream);
    bool DeserializeMapDDSWithFormat(Message& msg, std::stringstream& stream);
    bool DeserializeMapSOMEIPWithFormat(Message& msg, std::stringstream& stream);
    bool DeserializeMapDDSWithFormatContext(Message& msg, std::stringstream& stream,
                                            const TypeDefinition& td);
    bool DeserializeMapSOMEIPWithFormatContext(Message& msg, std::stringstream& stream,
                                               const TypeDefinition& td);
    bool DeserializeStruct(Message& msg, std::stringstream& stream);
    bool DeserializeStructToString(Message& msg, std::stringstream& stream);
    bool DeserializeStructWithFormat(Message& msg, std::stringstream& stream);
    bool DeserializeTypeRef(Message& msg, std::stringstream& stream);
    bool DeserializeString(Message& msg, std::stringstream& stream) const;
    bool DeserializeStringDDS(Message& msg, std::stringstream& stream) const;
    bool DeserializeStringSOMEIP(Message& msg, std::stringstream& stream) const;
    bool DeserializeFixedString(Message& msg, std::stringstream& stream) const;

    bool IsOneLine() const { return (formatType_ & 1U) == 0U; }
    bool IsHeaderStyle() const { return (formatType_ & 2U) != 0U; }
    void WriteTabs(const Message& msg, std::stringstream& stream) const {
        stream << std::string(msg.indent, '\t');
    }
    void AtStartRule(std::stringstream& stream);
    // Decodes one nested value into a scratch stream; keeps only the read offset.
    bool SkipValue(Message& msg);
    // Looks the definition up once per decoder object; null when missing (result code set).
    const TypeDefinition* FindDefinition(const std::string& name);

    Protocol protocol() const { return protocol_; }
    FormatType formatType() const { return formatType_; }

    DeserializationRetCode retCode_{DeserializationRetCode::FAILED};
    std::string retInfo_;
    Protocol protocol_;
    QueryFunction queryFunction_;
    DeserializeType deserializeType_;
    std::uint8_t policy_;
    FormatType formatType_;
    bool isStart_{false};
    bool isOuterStruct_{false};
    bool isBufferChain_{false};
    const HandlerTable& deserializeValueHandlerMap_;
    const HandlerTable& deserializeHandlerMap_;
    const std::map<std::string, std::uint64_t>& baseSizeMap_;

    // What a type name resolves to, remembered per decoder object.
    // Writes one fixed-size value as ValueHandler does; null when it cannot.
    using FastValue = char* (*)(const std::uint8_t* bytes, bool bigEndian, char* out, char* limit);
    struct Resolved {
        const TypeDefinition* definition{nullptr};
        Handler category{nullptr};
        Handler value{nullptr};
        std::string categoryName;
        std::string primitive;
        FastValue fast{nullptr};
        std::uint32_t fastSize{0};
    };
    static const std::map<std::string, std::pair<FastValue, std::uint32_t>>& FastValues();
    // Elements [first, count) of an inline list of plain values, written
    // without going through the dispatcher; returns where it stopped (at
    // anything it does not take, which the general path then handles).
    std::uint32_t WriteValuesInline(Message& msg, std::stringstream& stream, const std::string& elem,
                                    std::uint32_t first, std::uint32_t count);
    // Null when the definition is missing (result code 2 set).
    const Resolved* Resolve(const std::string& name);
    std::uint32_t depth_{0};
    // One nesting level of depth_ for the guard's scope.
    struct DepthGuard {
        explicit DepthGuard(std::uint32_t& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        std::uint32_t& depth;
    };
    // Work of the current payload: false (logged once) once it is over the bound.
    void StartWork(std::uint64_t payloadSize);
    // The same for a payload and its buffer chains together.
    void StartWork(const std::vector<std::uint8_t>& payload, const std::vector<OutMbufData>& bufferChains);
    // The cursor over a payload and its buffer chains, at offset 0.
    static Message NewMessage(const std::string& elementName, const std::string& dataTypeName,
                              std::vector<std::uint8_t>&& payload,
                              const std::vector<OutMbufData>& bufferChains);
    // Closes the decoded text (" }" on one line, "\n---" otherwise), sets
    // SUCCESS and returns the text.
    std::string Finish(std::stringstream& stream);
    bool CountWork(const std::string& dataType, const std::stringstream& stream);
    std::uint64_t nodes_{0};
    std::uint64_t maxNodes_{0};
    std::uint64_t maxText_{0};
    bool overWork_{false};

  private:
    // The layouts of a map (DDS, SOME/IP): see composite.cpp.
    struct MapLayout;
    static const MapLayout kDdsMap;
    static const MapLayout kSomeipMap;
    // The definition of the cursor's type; null (logged, result code set) when missing.
    const TypeDefinition* DefinitionOf(const Message& msg);
    // The definition of the cursor's type and the length or count read ahead
    // of its content; null when either is missing.
    const TypeDefinition* DefinitionAndSize(Message& msg, std::uint32_t& n);
    // Steps over `count` elements of `elem`; `stepped(ok, offsetBefore)` judges each one.
    template <typename Stepped>
    bool SkipElements(Message& msg, const std::string& elem, std::uint32_t count, Stepped&& stepped);
    bool DeserializeMapOneLine(Message& msg, std::stringstream& stream, const MapLayout& layout);
    bool DeserializeMapIndented(Message& msg, std::stringstream& stream, const MapLayout& layout);
    bool DeserializeMapEntryIndented(Message& msg, std::stringstream& stream, const TypeDefinition& td,
                                     const MapLayout& layout);
    bool DeserializeStructMembers(Message& msg, std::stringstream& stream, bool oneLine);
    bool DeserializeElementsContext(Message& msg, std::stringstream& stream, const std::string& elem,
                                    std::uint32_t count);
    bool ParseValue(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseEnum(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseArray(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseVector(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseStruct(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseMap(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseTypeRef(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseError(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseRawBuffer(const rapidjson::Value& doc, const TypeDefinition& td) const;
    bool ParseVariant(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseFixedString(const rapidjson::Value& doc, TypeDefinition& td) const;
    bool ParseStructConstantElement(const rapidjson::Value& member) const;
    bool ParseStructOptionalElement(const rapidjson::Value& member) const;
    bool IsValueAt(const ara::core::internal::BasicString& name, std::uint32_t depth) const;
    bool IsTriviallyCopyableAt(const TypeDefinition& td, std::uint32_t depth) const;
    std::uint64_t GetBaseTypeSizeAt(const std::string& name, std::uint32_t depth);
    std::shared_ptr<const TypeDefinition> LookupShared(const std::string& name) const;
    static const HandlerTable& ValueHandlers();
    static const HandlerTable& CategoryHandlers();
    static const std::map<std::string, std::uint64_t>& BaseSizes();
    template <typename T, typename Out>
    bool ValueHandler(Message& msg, std::stringstream& stream);
    bool StringHandler(Message& msg, std::stringstream& stream);
    bool RawBufferHandler(Message& msg, std::stringstream& stream);
    bool FixedStringHandler(Message& msg, std::stringstream& stream);

    // Definitions and resolutions already looked up. Shared by the decoders of
    // one thread for DDS and SOME/IP (a new decoder per sample then finds its
    // types at once); the object's own for any other protocol.
    struct Lookups {
        std::unordered_map<std::string, std::shared_ptr<const TypeDefinition>> definitions;
        std::unordered_map<std::string, Resolved> resolved;
    };
    Lookups& LookupsOf();
    std::unique_ptr<Lookups> ownLookups_;
    mutable std::unordered_map<std::string, bool> isValueMemo_;
};

}  // namespace tix

#endif
