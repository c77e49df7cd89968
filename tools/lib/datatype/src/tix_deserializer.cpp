// Frame of the type-driven decoder: top-level decode, dispatcher, primitive values.
#include "tix/tools/datatype/tix_deserializer.h"

#include <charconv>
#include <cstring>
#include <type_traits>

#include "tix/tools/datatype/byte_order.h"
#include "tix/tools/datatype/number_text.h"
#include "tix/tools/datatype/type_limits.h"
#include "tix/tools/tix_log.h"

namespace tix {

// The base constructor wires the lookup tables and the caller's query function into the object.
// Per-payload state is set elsewhere, by StartPayload and the public Deserialize.
TixDeserializer::TixDeserializer(Protocol protocol, const QueryFunction& queryFunction,
                                 DeserializeType deserializeType, std::uint8_t structPolicy,
                                 FormatType formatType)
    : protocol_(protocol),
      queryFunction_(queryFunction),
      deserializeType_(deserializeType),
      policy_(structPolicy),
      formatType_(formatType),
      deserializeValueHandlerMap_(ValueHandlers()),
      deserializeHandlerMap_(CategoryHandlers()),
      baseSizeMap_(BaseSizes()) {
    TixLog::InitLog();
}

TixDeserializer::~TixDeserializer() = default;

// Maps a primitive name to the handler that reads it. The first template argument is the type in
// the payload, the second the type handed to the writer. The 8-bit types and bool go out as int or
// unsigned, because a stream would print an int8_t or uint8_t as a character.
const TixDeserializer::HandlerTable& TixDeserializer::ValueHandlers() {
    using D = TixDeserializer;
    // A function-local static is built on the first call, under the language's thread-safe
    // initialisation, and then shared by every decoder.
    static const HandlerTable table{
        {"string", &D::StringHandler},
        {"String", &D::StringHandler},
        {"bool", &D::ValueHandler<bool, int>},
        {"int8_t", &D::ValueHandler<std::int8_t, int>},
        {"int8", &D::ValueHandler<std::int8_t, int>},
        {"uint8_t", &D::ValueHandler<std::uint8_t, unsigned>},
        {"uint8", &D::ValueHandler<std::uint8_t, unsigned>},
        {"int16_t", &D::ValueHandler<std::int16_t, std::int16_t>},
        {"int16", &D::ValueHandler<std::int16_t, std::int16_t>},
        {"uint16_t", &D::ValueHandler<std::uint16_t, std::uint16_t>},
        {"uint16", &D::ValueHandler<std::uint16_t, std::uint16_t>},
        {"int32_t", &D::ValueHandler<std::int32_t, std::int32_t>},
        {"int32", &D::ValueHandler<std::int32_t, std::int32_t>},
        {"uint32_t", &D::ValueHandler<std::uint32_t, std::uint32_t>},
        {"uint32", &D::ValueHandler<std::uint32_t, std::uint32_t>},
        {"int64_t", &D::ValueHandler<std::int64_t, std::int64_t>},
        {"int64", &D::ValueHandler<std::int64_t, std::int64_t>},
        {"uint64_t", &D::ValueHandler<std::uint64_t, std::uint64_t>},
        {"uint64", &D::ValueHandler<std::uint64_t, std::uint64_t>},
        {"float", &D::ValueHandler<float, float>},
        {"float32", &D::ValueHandler<float, float>},
        {"double", &D::ValueHandler<double, double>},
        {"float64", &D::ValueHandler<double, double>},
    };
    return table;
}

// Maps the category of a type definition to its decoder. A category without an entry here leaves
// Resolved::category null, and the dispatcher then rejects the type as unknown.
const TixDeserializer::HandlerTable& TixDeserializer::CategoryHandlers() {
    using D = TixDeserializer;
    static const HandlerTable table{
        {"VALUE", &D::DeserializeValue},
        {"ENUMERATION", &D::DeserializeEnum},
        {"ARRAY", &D::DeserializeArray},
        {"VECTOR", &D::DeserializeVector},
        {"STRUCTURE", &D::DeserializeStruct},
        {"ASSOCIATIVE_MAP", &D::DeserializeMap},
        {"TYPE_REFERENCE", &D::DeserializeTypeRef},
        {"ERROR", &D::DeserializeError},
        {"RAWBUFFER", &D::RawBufferHandler},
        {"VARIANT", &D::DeserializeVariant},
        {"FIXED_STRING", &D::FixedStringHandler},
    };
    return table;
}

namespace {
// Writes one number as text straight into [out, limit) and returns the position after its last
// character. No terminating zero is added. The function loads sizeof(T) bytes without a length
// check, so the caller must first compare the remaining payload with the size stored beside the
// handler in FastValues.
template <typename T, typename Out>
char* FastNumber(const std::uint8_t* bytes, bool bigEndian, char* out, char* limit) {
    const Out value = static_cast<Out>(datatype::LoadValue<T>(bytes, bigEndian));
    std::to_chars_result r;
    // Integers have no to_chars overload taking a format, hence the compile-time branch. Floating
    // values get exactly six decimals, so 1.5 becomes 1.500000. Fixed notation can be long: the
    // largest double needs over 300 characters.
    if constexpr (std::is_floating_point<Out>::value) {
        r = std::to_chars(out, limit, value, std::chars_format::fixed, 6);
    } else {
        r = std::to_chars(out, limit, value);
    }
    // When the text does not fit, to_chars reports value_too_large and the buffer content is
    // unspecified. Null lets the caller tell this apart from a valid end position.
    return r.ec == std::errc() ? r.ptr : nullptr;
}
}  // namespace

// The same primitives as ValueHandlers, without the strings.
const std::map<std::string, std::pair<TixDeserializer::FastValue, std::uint32_t>>&
TixDeserializer::FastValues() {
    // The number in each pair is the byte count FastNumber will load and must equal sizeof of its
    // first template argument. A smaller number would let a caller's length check pass while the
    // load runs past the data.
    static const std::map<std::string, std::pair<FastValue, std::uint32_t>> table{
        {"bool", {&FastNumber<bool, int>, 1}},
        {"int8_t", {&FastNumber<std::int8_t, int>, 1}},
        {"int8", {&FastNumber<std::int8_t, int>, 1}},
        {"uint8_t", {&FastNumber<std::uint8_t, unsigned>, 1}},
        {"uint8", {&FastNumber<std::uint8_t, unsigned>, 1}},
        {"int16_t", {&FastNumber<std::int16_t, std::int16_t>, 2}},
        {"int16", {&FastNumber<std::int16_t, std::int16_t>, 2}},
        {"uint16_t", {&FastNumber<std::uint16_t, std::uint16_t>, 2}},
        {"uint16", {&FastNumber<std::uint16_t, std::uint16_t>, 2}},
        {"int32_t", {&FastNumber<std::int32_t, std::int32_t>, 4}},
        {"int32", {&FastNumber<std::int32_t, std::int32_t>, 4}},
        {"uint32_t", {&FastNumber<std::uint32_t, std::uint32_t>, 4}},
        {"uint32", {&FastNumber<std::uint32_t, std::uint32_t>, 4}},
        {"int64_t", {&FastNumber<std::int64_t, std::int64_t>, 8}},
        {"int64", {&FastNumber<std::int64_t, std::int64_t>, 8}},
        {"uint64_t", {&FastNumber<std::uint64_t, std::uint64_t>, 8}},
        {"uint64", {&FastNumber<std::uint64_t, std::uint64_t>, 8}},
        {"float", {&FastNumber<float, float>, 4}},
        {"float32", {&FastNumber<float, float>, 4}},
        {"double", {&FastNumber<double, double>, 8}},
        {"float64", {&FastNumber<double, double>, 8}},
    };
    return table;
}

const std::map<std::string, std::uint64_t>& TixDeserializer::BaseSizes() {
    // Sizes are in bytes. Strings are absent because they have no fixed size.
    static const std::map<std::string, std::uint64_t> table{
        {"bool", 1},    {"float", 4},   {"double", 8},   {"int8_t", 1},   {"int16_t", 2},  {"int32_t", 4},
        {"int64_t", 8}, {"uint8_t", 1}, {"uint16_t", 2}, {"uint32_t", 4}, {"uint64_t", 8}, {"float32", 4},
        {"float64", 8}, {"int8", 1},    {"int16", 2},    {"int32", 4},    {"int64", 8},    {"uint8", 1},
        {"uint16", 2},  {"uint32", 4},  {"uint64", 8}};
    return table;
}

bool TixDeserializer::StringHandler(Message& msg, std::stringstream& stream) {
    return DeserializeString(msg, stream);
}

bool TixDeserializer::RawBufferHandler(Message& msg, std::stringstream& stream) {
    return DeserializeRawBuffer(msg, stream);
}

bool TixDeserializer::FixedStringHandler(Message& msg, std::stringstream& stream) {
    return DeserializeFixedString(msg, stream);
}

// Looks up what is needed to decode a type and keeps it under the type's name, so repeated
// elements skip the definition query. A name that is not user-defined serves as its own category.
// Returns null if the definition is missing; that outcome is not stored, so the next request
// queries and logs again.
const TixDeserializer::Resolved* TixDeserializer::Resolve(const std::string& name) {
    auto& resolved = LookupsOf().resolved;
    auto it = resolved.find(name);
    if (it != resolved.end()) {
        return &it->second;
    }
    Resolved r;
    r.categoryName = name;
    if (IsUserDefinedType(name)) {
        r.definition = FindDefinition(name);
        // ReturnLog is called here for its side effects: it logs and records the missing name in
        // retCode_ and retInfo_. Its result is dropped since this method signals failure with
        // null.
        if (r.definition == nullptr) {
            (void)ReturnLog(DeserializationRetCode::TYPE_MISSING, name);
            return nullptr;
        }
        r.categoryName = r.definition->category;
        if (r.categoryName == "VALUE") {
            r.primitive = SubStdDataType(r.definition->definitions.primitive);
            auto v = deserializeValueHandlerMap_.find(r.primitive);
            // An unknown primitive is not an error yet. The null handler is stored, and
            // DeserializeValue reports it when such a value is decoded.
            r.value = v == deserializeValueHandlerMap_.end() ? nullptr : v->second;
            auto f = FastValues().find(r.primitive);
            // The fast path is set only if the ordinary handler exists too. A string has an
            // ordinary handler but no FastValues entry, so it keeps to the ordinary path.
            if (r.value != nullptr && f != FastValues().end()) {
                r.fast = f->second.first;
                r.fastSize = f->second.second;
            }
        }
    }
    auto c = deserializeHandlerMap_.find(r.categoryName);
    r.category = c == deserializeHandlerMap_.end() ? nullptr : c->second;
    return &resolved.emplace(name, std::move(r)).first->second;
}

// Decodes one payload into text. It resets the nesting state and work budget, finds the category
// of the top type, writes the opening text and runs the dispatcher. Failure gives an empty string.
// A failed decode leaves retCode_ alone here, so the FAILED set by StartPayload stands unless a
// missing type or another step has replaced it.
std::string TixDeserializer::Deserialize(const std::string& elementName, const std::string& dataTypeName,
                                         std::vector<std::uint8_t>&& payload,
                                         const std::vector<OutMbufData>& bufferChains) {
    std::stringstream stream;
    Message msg = NewMessage(elementName, dataTypeName, std::move(payload), bufferChains);
    isOuterStruct_ = false;
    isBufferChain_ = false;
    depth_ = 0;
    // The payload has been moved into msg by now, so its size has to be taken from msg and not
    // from the parameter.
    StartWork(msg.payload, msg.bufferChains);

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
        // From here topType holds a category such as STRUCTURE, no longer a type name, which the
        // comparison below relies on.
        topType = td->category;
    }
    if (topType == "STRUCTURE" && policy_ == 1U) {
        isOuterStruct_ = true;
    }
    // Makes the first AtStartRule call skip its newline, so the text does not open with an empty
    // line.
    isStart_ = true;
    // This opening brace is closed by Finish. On failure the partial text is discarded, so an
    // unbalanced brace is not returned.
    if (IsOneLine()) {
        stream << "{ \"" << elementName << "\" : ";
    }
    if (!Deserialize(msg, stream)) {
        TixLog::Error("TixDeserializer_Deserialize2" + elementName, 500)
            << "Failed to deserialize[name=" << elementName << ", stream=" << stream.str() << "]";
        return std::string();
    }
    return Finish(stream);
}

// Takes over the payload by move and assigns the buffer chains from a const reference. Fields not
// set here, such as offset and indent, keep the values a new Message starts with.
TixDeserializer::Message TixDeserializer::NewMessage(const std::string& elementName,
                                                     const std::string& dataTypeName,
                                                     std::vector<std::uint8_t>&& payload,
                                                     const std::vector<OutMbufData>& bufferChains) {
    Message msg;
    msg.elementName = elementName;
    msg.dataTypeName = dataTypeName;
    msg.payload = std::move(payload);
    msg.bufferChains = bufferChains;
    return msg;
}

// Closes the text and marks the decode as successful. It must run after the whole value has been
// decoded, because it overwrites whatever retCode_ held.
std::string TixDeserializer::Finish(std::stringstream& stream) {
    if (IsOneLine()) {
        stream << " }";
    } else {
        stream << "\n---";
    }
    retCode_ = DeserializationRetCode::SUCCESS;
    return stream.str();
}

// Clears what the previous payload left behind. The result starts as FAILED, so an early exit that
// sets no code of its own still reads as a failure.
void TixDeserializer::StartPayload() {
    retCode_ = DeserializationRetCode::FAILED;
    retInfo_.clear();
    isStart_ = false;
    isOuterStruct_ = false;
    isBufferChain_ = false;
    depth_ = 0;
    isValueMemo_.clear();
}

// Bytes in the buffer chains count towards the budget as well, so a value held mostly in chains is
// not limited by a small main payload.
void TixDeserializer::StartWork(const std::vector<std::uint8_t>& payload,
                                const std::vector<OutMbufData>& bufferChains) {
    std::uint64_t bytes = payload.size();
    for (const auto& chain : bufferChains) {
        bytes += chain.data.size();
    }
    StartWork(bytes);
}

// Sets limits on decoded values and text that grow linearly with the input. With an empty payload
// the limits are the two fixed allowances alone.
void TixDeserializer::StartWork(std::uint64_t payloadSize) {
    nodes_ = 0;
    maxNodes_ = datatype::kDecodeNodeAllowance + datatype::kDecodeNodesPerByte * payloadSize;
    maxText_ = datatype::kDecodeTextAllowance + datatype::kDecodeTextPerByte * payloadSize;
    overWork_ = false;
}

// Charges one value to the budget and checks the text written so far. Exactly reaching a limit is
// allowed. Once a limit is passed overWork_ stays set, so later calls fail at once and the error
// is logged a single time per StartWork.
bool TixDeserializer::CountWork(const std::string& dataType, const std::stringstream& stream) {
    if (overWork_) {
        return false;
    }
    // tellp is not a const member, hence the cast; it does not change the text. It returns -1 on a
    // failed stream, in which case the value count alone decides.
    const auto text = const_cast<std::stringstream&>(stream).tellp();
    if (++nodes_ <= maxNodes_ && (text < 0 || static_cast<std::uint64_t>(text) <= maxText_)) {
        return true;
    }
    overWork_ = true;
    TixLog::Error("TixDeserializer_DeserializeWork" + dataType, 500)
        << "Decoded value is too large[dataType=" << dataType << ", values=" << nodes_
        << ", textBytes=" << static_cast<std::int64_t>(text) << "]";
    return false;
}

// The dispatcher, through which nested values pass as well. The budget is charged before the type
// is resolved, so even values that cannot be decoded count.
bool TixDeserializer::Deserialize(Message& msg, std::stringstream& stream) {
    if (!CountWork(msg.dataTypeName, stream)) {
        return false;
    }
    // Bounds recursion for types that contain themselves. With a limit of N, calls entered at
    // depth_ 0 to N-1 go on and the next level fails.
    if (depth_ >= datatype::kMaxTypeDepth) {
        TixLog::Error("TixDeserializer_DeserializeDepth" + msg.dataTypeName, 500)
            << "Type nesting is too deep[dataType=" << msg.dataTypeName << "]";
        return false;
    }
    DepthGuard guard(depth_);
    const Resolved* r = Resolve(msg.dataTypeName);
    if (r == nullptr) {
        return false;
    }
    if (r->category == nullptr) {
        TixLog::Error("TixDeserializer_Deserialize3" + r->categoryName, 500)
            << "Unable to deserialize unknown data type '" << r->categoryName << "'";
        return false;
    }
    return (this->*(r->category))(msg, stream);
}

// Lets callers write "return ReturnLog(...)" when a definition is missing: it logs, stores the
// code and name, and returns false. Any other code returns true and changes nothing.
bool TixDeserializer::ReturnLog(DeserializationRetCode code, const ara::core::internal::BasicString& name) {
    if (code != DeserializationRetCode::TYPE_MISSING) {
        return true;
    }
    TixLog::Error(name, 500) << "[Failed to get type definition][typeName=" << name << "]";
    retCode_ = DeserializationRetCode::TYPE_MISSING;
    retInfo_ = name;
    return false;
}

// Runs the handler for a primitive. When reached through the dispatcher, Resolve finds the entry
// stored a moment before and does not query again.
bool TixDeserializer::DeserializeValue(Message& msg, std::stringstream& stream) {
    const Resolved* r = Resolve(msg.dataTypeName);
    if (r == nullptr) {
        return false;
    }
    if (r->value == nullptr) {
        const std::string primitive = r->definition != nullptr
                                          ? SubStdDataType(r->definition->definitions.primitive)
                                          : msg.dataTypeName;
        TixLog::Error("TixDeserializer_DeserializeValue" + primitive, 500)
            << "Unable to deserialize unknown primitive data type '" << primitive << "'";
        return false;
    }
    if (!(this->*(r->value))(msg, stream)) {
        TixLog::Verbose() << "[ECHO] result: " << stream.str();
        return false;
    }
    return true;
}

// Reads one T at msg.offset and moves the offset past it. On failure both offset and value stay
// unchanged. No alignment is applied here.
template <typename T>
bool TixDeserializer::ReadFromBitStream(Message& msg, T& value) const {
    const std::uint64_t size = msg.payload.size();
    // The offset is compared first because the subtraction is unsigned and would wrap for an
    // offset beyond the end. With size 10 and offset 8, two bytes remain, so a 4-byte read is
    // refused.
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

// The template body lives in this source file, so other source files can link only against the
// types instantiated here. A new T used elsewhere needs its own line.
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

// T fixes how many bytes are consumed, Out how the value is printed. Nothing is written to the
// stream if the read fails.
template <typename T, typename Out>
bool TixDeserializer::ValueHandler(Message& msg, std::stringstream& stream) {
    T value{};
    if (!ReadFromBitStream(msg, value)) {
        return false;
    }
    datatype::WriteNumber(stream, static_cast<Out>(value));
    return true;
}

// Puts a newline before each item except the first, so the text carries no trailing newline.
void TixDeserializer::AtStartRule(std::stringstream& stream) {
    if (!isStart_) {
        stream << '\n';
    }
    isStart_ = false;
}

// Moves past a value by decoding it into a throwaway stream, as its length may be known only after
// decoding. The advance of msg.offset is kept, while type and indent are put back because nested
// handlers may change them. Skipped values still use up the shared value budget, but the text
// check sees only the scratch stream.
bool TixDeserializer::SkipValue(Message& msg) {
    std::stringstream scratch;
    const std::string type = msg.dataTypeName;
    const std::uint32_t indent = msg.indent;
    const bool ok = Deserialize(msg, scratch);
    msg.dataTypeName = type;
    msg.indent = indent;
    return ok;
}

}  // namespace tix
