// Frame of the type-driven decoder: top-level decode, dispatcher, primitive values.
#include "tix/tools/datatype/tix_deserializer.h"

#include <cstring>
#include <type_traits>

#include "tix/tools/datatype/byte_order.h"
#include "tix/tools/datatype/type_limits.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace {

struct DepthGuard {
    explicit DepthGuard(std::uint32_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    std::uint32_t& depth;
};

}  // namespace

TixDeserializer::TixDeserializer(Protocol protocol, const QueryFunction& queryFunction,
                                 DeserializeType deserializeType, std::uint8_t structPolicy, FormatType formatType)
    : protocol_(protocol),
      queryFunction_(queryFunction),
      deserializeType_(deserializeType),
      policy_(structPolicy),
      formatType_(formatType)
{
    InitHandlers();
    TixLog::InitLog();
}

TixDeserializer::~TixDeserializer() = default;

void TixDeserializer::InitHandlers()
{
    auto bind = [this](auto fn) { return [this, fn](Message& m, std::stringstream& s) { return (this->*fn)(m, s); }; };
    auto& v = deserializeValueHandlerMap_;
    v["string"] = [this](Message& m, std::stringstream& s) { return DeserializeString(m, s); };
    v["String"] = v["string"];
    v["bool"] = bind(&TixDeserializer::ValueHandler<bool, int>);
    v["int8_t"] = bind(&TixDeserializer::ValueHandler<std::int8_t, int>);
    v["int8"] = v["int8_t"];
    v["uint8_t"] = bind(&TixDeserializer::ValueHandler<std::uint8_t, unsigned>);
    v["uint8"] = v["uint8_t"];
    v["int16_t"] = bind(&TixDeserializer::ValueHandler<std::int16_t, std::int16_t>);
    v["int16"] = v["int16_t"];
    v["uint16_t"] = bind(&TixDeserializer::ValueHandler<std::uint16_t, std::uint16_t>);
    v["uint16"] = v["uint16_t"];
    v["int32_t"] = bind(&TixDeserializer::ValueHandler<std::int32_t, std::int32_t>);
    v["int32"] = v["int32_t"];
    v["uint32_t"] = bind(&TixDeserializer::ValueHandler<std::uint32_t, std::uint32_t>);
    v["uint32"] = v["uint32_t"];
    v["int64_t"] = bind(&TixDeserializer::ValueHandler<std::int64_t, std::int64_t>);
    v["int64"] = v["int64_t"];
    v["uint64_t"] = bind(&TixDeserializer::ValueHandler<std::uint64_t, std::uint64_t>);
    v["uint64"] = v["uint64_t"];
    v["float"] = bind(&TixDeserializer::ValueHandler<float, float>);
    v["float32"] = v["float"];
    v["double"] = bind(&TixDeserializer::ValueHandler<double, double>);
    v["float64"] = v["double"];

    auto& h = deserializeHandlerMap_;
    h["VALUE"] = [this](Message& m, std::stringstream& s) { return DeserializeValue(m, s); };
    h["ENUMERATION"] = bind(&TixDeserializer::DeserializeEnum);
    h["ARRAY"] = [this](Message& m, std::stringstream& s) { return DeserializeArray(m, s); };
    h["VECTOR"] = bind(&TixDeserializer::DeserializeVector);
    h["STRUCTURE"] = bind(&TixDeserializer::DeserializeStruct);
    h["ASSOCIATIVE_MAP"] = bind(&TixDeserializer::DeserializeMap);
    h["TYPE_REFERENCE"] = bind(&TixDeserializer::DeserializeTypeRef);
    h["ERROR"] = bind(&TixDeserializer::DeserializeError);
    h["RAWBUFFER"] = [this](Message& m, std::stringstream& s) { return DeserializeRawBuffer(m, s); };
    h["VARIANT"] = bind(&TixDeserializer::DeserializeVariant);
    h["FIXED_STRING"] = [this](Message& m, std::stringstream& s) { return DeserializeFixedString(m, s); };

    baseSizeMap_ = {{"bool", 1},    {"float", 4},   {"double", 8},  {"int8_t", 1},  {"int16_t", 2},  {"int32_t", 4},
                    {"int64_t", 8}, {"uint8_t", 1}, {"uint16_t", 2}, {"uint32_t", 4}, {"uint64_t", 8}, {"float32", 4},
                    {"float64", 8}, {"int8", 1},    {"int16", 2},   {"int32", 4},   {"int64", 8},    {"uint8", 1},
                    {"uint16", 2},  {"uint32", 4},  {"uint64", 8}};
}

std::string TixDeserializer::Deserialize(const std::string& elementName, const std::string& dataTypeName,
                                         std::vector<std::uint8_t>&& payload,
                                         const std::vector<OutMbufData>& bufferChains)
{
    std::stringstream stream;
    Message msg;
    msg.elementName = elementName;
    msg.dataTypeName = dataTypeName;
    msg.payload = std::move(payload);
    msg.bufferChains = bufferChains;
    isOuterStruct_ = false;
    isBufferChain_ = false;
    depth_ = 0;

    std::string topType = dataTypeName;
    if (IsUserDefinedType(topType)) {
        const TypeDefinition* td = FindDefinition(topType);
        if (td == nullptr) {
            retCode_ = DeserializationRetCode::TYPE_MISSING;
            retInfo_ = topType;
            TixLog::Error("TixDeserializer_Deserialize1" + elementName, 500)
                << "Failed to deserialize[name=" << elementName << ", currentStream=" << stream.str()
                << ", dataType=" << topType << "]";
            return stream.str();
        }
        topType = td->category;
    }
    if (topType == "STRUCTURE" && policy_ == 1U) {
        isOuterStruct_ = true;
    }
    isStart_ = true;
    if (IsOneLine()) {
        stream << "{ \"" << elementName << "\" : ";
    }
    if (!Deserialize(msg, stream)) {
        TixLog::Error("TixDeserializer_Deserialize2" + elementName, 500)
            << "Failed to deserialize[name=" << elementName << ", stream=" << stream.str() << "]";
        return std::string();
    }
    if (IsOneLine()) {
        stream << " }";
    } else {
        stream << "\n---";
    }
    retCode_ = DeserializationRetCode::SUCCESS;
    return stream.str();
}

bool TixDeserializer::Deserialize(Message& msg, std::stringstream& stream)
{
    if (depth_ >= datatype::kMaxTypeDepth) {
        TixLog::Error("TixDeserializer_DeserializeDepth" + msg.dataTypeName, 500)
            << "Type nesting is too deep[dataType=" << msg.dataTypeName << "]";
        return false;
    }
    DepthGuard guard(depth_);
    const std::string* name = &msg.dataTypeName;
    if (IsUserDefinedType(*name)) {
        const TypeDefinition* td = FindDefinition(*name);
        if (td == nullptr) {
            return ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
        }
        name = &td->category;
    }
    auto it = deserializeHandlerMap_.find(*name);
    if (it == deserializeHandlerMap_.end()) {
        TixLog::Error("TixDeserializer_Deserialize3" + *name, 500)
            << "Unable to deserialize unknown data type '" << *name << "'";
        return false;
    }
    return it->second(msg, stream);
}

bool TixDeserializer::ReturnLog(DeserializationRetCode code, const ara::core::internal::BasicString& name)
{
    if (code != DeserializationRetCode::TYPE_MISSING) {
        return true;
    }
    TixLog::Error(name, 500) << "[Failed to get type definition][typeName=" << name << "]";
    retCode_ = DeserializationRetCode::TYPE_MISSING;
    retInfo_ = name;
    return false;
}

bool TixDeserializer::DeserializeValue(Message& msg, std::stringstream& stream)
{
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        return ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
    }
    const std::string primitive = SubStdDataType(td->definitions.primitive);
    auto it = deserializeValueHandlerMap_.find(primitive);
    if (it == deserializeValueHandlerMap_.end()) {
        TixLog::Error("TixDeserializer_DeserializeValue" + primitive, 500)
            << "Unable to deserialize unknown primitive data type '" << primitive << "'";
        return false;
    }
    if (!it->second(msg, stream)) {
        TixLog::Verbose() << "[ECHO] result: " << stream.str();
        return false;
    }
    return true;
}

template <typename T>
bool TixDeserializer::ReadFromBitStream(Message& msg, T& value) const
{
    const std::uint64_t size = msg.payload.size();
    if (msg.offset > size || size - msg.offset < sizeof(T)) {
        TixLog::Error() << "Memory out of bound when deserializing '" << msg.elementName << "': "
                        << "size=" << size << ", "
                        << "offset=" << msg.offset << ", "
                        << "len=" << static_cast<std::uint64_t>(sizeof(T));
        return false;
    }
    if (protocol_ != Protocol::SOMEIP && protocol_ != Protocol::DDS) {
        TixLog::Error() << "Unable to deserialize unknown protocol data";
        return false;
    }
    // SOME/IP defaults to network order; the plain layout is the host's (little-endian).
    const bool bigEndian = protocol_ == Protocol::SOMEIP;
    value = datatype::LoadValue<T>(msg.payload.data() + msg.offset, bigEndian);
    msg.offset += sizeof(T);
    return true;
}

template bool TixDeserializer::ReadFromBitStream<bool>(Message&, bool&) const;
template bool TixDeserializer::ReadFromBitStream<char>(Message&, char&) const;
template bool TixDeserializer::ReadFromBitStream<std::int8_t>(Message&, std::int8_t&) const;
template bool TixDeserializer::ReadFromBitStream<std::uint8_t>(Message&, std::uint8_t&) const;
template bool TixDeserializer::ReadFromBitStream<std::int16_t>(Message&, std::int16_t&) const;
template bool TixDeserializer::ReadFromBitStream<std::uint16_t>(Message&, std::uint16_t&) const;
template bool TixDeserializer::ReadFromBitStream<std::int32_t>(Message&, std::int32_t&) const;
template bool TixDeserializer::ReadFromBitStream<std::uint32_t>(Message&, std::uint32_t&) const;
template bool TixDeserializer::ReadFromBitStream<std::int64_t>(Message&, std::int64_t&) const;
template bool TixDeserializer::ReadFromBitStream<std::uint64_t>(Message&, std::uint64_t&) const;
template bool TixDeserializer::ReadFromBitStream<float>(Message&, float&) const;
template bool TixDeserializer::ReadFromBitStream<double>(Message&, double&) const;

template <typename T, typename Out>
bool TixDeserializer::ValueHandler(Message& msg, std::stringstream& stream)
{
    T value{};
    if (!ReadFromBitStream(msg, value)) {
        return false;
    }
    stream << std::fixed << static_cast<Out>(value);
    return true;
}

void TixDeserializer::AtStartRule(std::stringstream& stream)
{
    if (!isStart_) {
        stream << '\n';
    }
    isStart_ = false;
}

bool TixDeserializer::SkipValue(Message& msg)
{
    std::stringstream scratch;
    const std::string type = msg.dataTypeName;
    const std::uint32_t indent = msg.indent;
    const bool ok = Deserialize(msg, scratch);
    msg.dataTypeName = type;
    msg.indent = indent;
    return ok;
}

}  // namespace tix
