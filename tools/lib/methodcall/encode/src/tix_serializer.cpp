/*
 * Turns one value, given as plain text or as JSON, into the bytes of a named data type. The type
 * name is looked up in a map of JSON definitions, and the definition's Type string picks a
 * category handler; for VALUE types the Primitive string then picks a second handler. Primitive
 * handlers read the plain text when it is not empty and the JSON value otherwise, check kind and
 * range, and pass a value of the exact C++ type to WriteToBitBuffer. That method picks the wire
 * format from the driver type and fills the buffer. Failures travel back as false, and the handler
 * tables are built once in the constructor.
 */
#include "tix/tools/methodcall/tix_serializer.h"

#include <cfloat>
#include <cmath>
#include <exception>
#include <limits>
#include <type_traits>

#include "encode_util.h"
#include "tix/common/serialize.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixmethodcall {

using encode::StringMember;

namespace {

// Runs a C-library style conversion; legal only when it succeeds and consumes the whole text.
template <typename F>
bool ConvertWhole(const std::string& text, F&& convert) {
    // The std::sto* functions throw when there is no leading number or when it does not fit their
    // result type, and both cases end in false here. They also stop quietly at the first character
    // they cannot use, which is why pos is compared with the length: "12x" gives pos 2 against
    // size 3 and is refused, while " 12" gives 3 against 3 and passes.
    try {
        std::size_t pos = 0;
        convert(text, pos);
        return pos == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// A minus sign after leading white space: refused for every unsigned type.
bool HasLeadingMinus(const std::string& text) {
    // The set matches the white space that the C conversions skip, so the character found is the
    // one they would read first. The check is needed because strtoul-style functions accept a
    // minus and wrap: "-1" read as a 64-bit unsigned becomes 18446744073709551615, which would
    // pass the later range test for uint64.
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    return first != std::string::npos && text[first] == '-';
}

// The primary template has no body on purpose of use: a T without a specialization below cannot be
// built, so a new integer type needs its own label. The labels end up in log messages and take no
// part in the type lookup.
template <typename T>
const char* TypeLabel();
template <>
const char* TypeLabel<std::int8_t>() {
    return "int8";
}
template <>
const char* TypeLabel<std::int16_t>() {
    return "int16";
}
template <>
const char* TypeLabel<std::int32_t>() {
    return "int32";
}
template <>
const char* TypeLabel<std::int64_t>() {
    return "int64";
}
template <>
const char* TypeLabel<std::uint8_t>() {
    return "uint8";
}
template <>
const char* TypeLabel<std::uint16_t>() {
    return "uint16";
}
template <>
const char* TypeLabel<std::uint32_t>() {
    return "uint32";
}
template <>
const char* TypeLabel<std::uint64_t>() {
    return "uint64";
}

// The kind message of a JSON value of the wrong kind.
template <typename T>
std::string JsonKindMessage() {
    const std::string label = TypeLabel<T>();
    // The wording depends on the width: int32 and int64 read "valid", the other integer types read
    // "legal". Anything that matches on these log texts relies on that difference.
    const bool valid = std::is_same<T, std::int32_t>::value || std::is_same<T, std::int64_t>::value;
    return "[TixSerializer][This is not a " + std::string(valid ? "valid " : "legal ") + label + " number!]";
}

// Parses into a long long first and narrows only after the range test, so out keeps its old value
// on failure. For int8 the text "200" converts as an int, exceeds 127 and is refused; "-128" is
// the lowest text accepted.
template <typename T>
bool ReadSignedText(const std::string& text, T& out) {
    long long value = 0;
    const bool whole = ConvertWhole(text, [&value](const std::string& t, std::size_t& pos) {
        // Both branches compile for each T, since either result fits a long long. Types below 8
        // bytes go through stoi, so text outside the int range already fails there by exception,
        // before the range test.
        if (sizeof(T) == 8) {
            value = std::stoll(t, &pos, 10);
        } else {
            value = std::stoi(t, &pos, 10);
        }
    });
    if (!whole || value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max())) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

// Unsigned counterpart of ReadSignedText, with the minus check placed before the conversion
// because a wrapped result can no longer be told from a real one. As there, out is written only on
// success.
template <typename T>
bool ReadUnsignedText(const std::string& text, T& out) {
    if (HasLeadingMinus(text)) {
        return false;
    }
    unsigned long long value = 0;
    const bool whole = ConvertWhole(text, [&value](const std::string& t, std::size_t& pos) {
        if (sizeof(T) == 8) {
            value = std::stoull(t, &pos, 10);
        } else {
            value = std::stoul(t, &pos, 10);
        }
    });
    // unsigned long is 64 bits wide on some platforms and 32 on others. Where it is 64, stoul
    // accepts "4294967296" for a uint32 and this comparison with 4294967295 refuses it; where it
    // is 32, the conversion itself throws. The result is the same either way.
    if (!whole || value > static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

}  // namespace

// Builds both dispatch tables from lambdas that capture this, so the entries are tied to this very
// object and must not be called after it is gone or through a table moved to another instance.
TixSerializer::TixSerializer(wardend::DriverType driverType, wardend::SerializationType serializationType,
                             wardend::StructSerializationPolicy structPolicy,
                             const DataTypeJsonMap& dataTypeJsonMap)
    : driverType_(driverType),
      serializationType_(serializationType),
      structPolicy_(structPolicy),
      dataTypeJsonMap_(dataTypeJsonMap) {
    // Wraps a member function pointer into a callable with the table's signature, so that the
    // primitive table can be written as plain name and method pairs.
    auto value = [this](bool (TixSerializer::*handler)(const InputParamInfo&, BitBuffer&,
                                                       const SerializeNodeConfig&) const) -> ValueHandler {
        return [this, handler](const InputParamInfo& input, BitBuffer& buffer,
                               const SerializeNodeConfig& config) {
            return (this->*handler)(input, buffer, config);
        };
    };
    // Keys carry no "std::" because SerializeValue removes it before the lookup. Types with two
    // spellings, such as "float" and "float32", share one handler. The match is exact and case
    // sensitive, so a new spelling needs its own entry.
    serializeValueHandlerMap_ = {
        {"string", value(&TixSerializer::SerializePrimitiveStringType)},
        {"String", value(&TixSerializer::SerializePrimitiveStringType)},
        {"bool", value(&TixSerializer::SerializePrimitiveBoolType)},
        {"float", value(&TixSerializer::SerializePrimitiveFloatType)},
        {"float32", value(&TixSerializer::SerializePrimitiveFloatType)},
        {"double", value(&TixSerializer::SerializePrimitiveDoubleType)},
        {"float64", value(&TixSerializer::SerializePrimitiveDoubleType)},
        {"int8_t", value(&TixSerializer::SerializePrimitiveInt8Type)},
        {"int8", value(&TixSerializer::SerializePrimitiveInt8Type)},
        {"int16_t", value(&TixSerializer::SerializePrimitiveInt16Type)},
        {"int16", value(&TixSerializer::SerializePrimitiveInt16Type)},
        {"int32_t", value(&TixSerializer::SerializePrimitiveInt32Type)},
        {"int32", value(&TixSerializer::SerializePrimitiveInt32Type)},
        {"int64_t", value(&TixSerializer::SerializePrimitiveInt64Type)},
        {"int64", value(&TixSerializer::SerializePrimitiveInt64Type)},
        {"uint8_t", value(&TixSerializer::SerializePrimitiveUint8Type)},
        {"uint8", value(&TixSerializer::SerializePrimitiveUint8Type)},
        {"uint16_t", value(&TixSerializer::SerializePrimitiveUint16Type)},
        {"uint16", value(&TixSerializer::SerializePrimitiveUint16Type)},
        {"uint32_t", value(&TixSerializer::SerializePrimitiveUint32Type)},
        {"uint32", value(&TixSerializer::SerializePrimitiveUint32Type)},
        {"uint64_t", value(&TixSerializer::SerializePrimitiveUint64Type)},
        {"uint64", value(&TixSerializer::SerializePrimitiveUint64Type)},
    };
    using Category = bool (TixSerializer::*)(const InputParamInfo&, const std::string&, BitBuffer&,
                                             const SerializeNodeConfig&) const;
    // Same wrapping for category handlers, which also receive the definition text because each of
    // them reads its own details from it.
    auto category = [this](Category handler) -> CategoryHandler {
        return [this, handler](const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                               const SerializeNodeConfig& config) {
            return (this->*handler)(input, definition, buffer, config);
        };
    };
    // Keys are the exact Type strings found in the definitions. A category added here must also be
    // considered in IsValueAt, which decides whether its input arrives as raw text or as parsed
    // JSON.
    serializeHandlerMap_ = {
        {"VALUE", category(&TixSerializer::SerializeValue)},
        {"ENUMERATION", category(&TixSerializer::SerializeEnum)},
        {"ARRAY", category(&TixSerializer::SerializeArray)},
        {"VECTOR", category(&TixSerializer::SerializeVector)},
        {"STRUCTURE",
         [this](const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                const SerializeNodeConfig& config) {
             return SerializeStruct(input, definition, buffer, config);
         }},
        {"ASSOCIATIVE_MAP", category(&TixSerializer::SerializeMap)},
        {"TYPE_REFERENCE", category(&TixSerializer::SerializeTypeRef)},
        {"VARIANT", category(&TixSerializer::SerializeVariant)},
        {"FIXED_STRING", category(&TixSerializer::SerializeFixedString)},
    };
    TixLog::InitLog();
}

TixSerializer::~TixSerializer() = default;

// Copies the definition text out on a hit and leaves the output untouched on a miss. It logs
// nothing, so callers decide whether an unknown name deserves a message.
bool TixSerializer::FindDefinition(const std::string& name, std::string& definition) const {
    auto it = dataTypeJsonMap_.find(name);
    if (it == dataTypeJsonMap_.end()) {
        return false;
    }
    definition = it->second;
    return true;
}

bool TixSerializer::Serialize(const std::string& inputText, const std::string& dataTypeName,
                              BitBuffer& buffer, const SerializeNodeConfig& config) {
    TixLog::Verbose() << "Input json string is " << inputText;
    std::string definition;
    if (!FindDefinition(dataTypeName, definition)) {
        TixLog::Verbose() << "Unknown data type name[typeName=" << dataTypeName << "]";
        return false;
    }
    // The definition is parsed here to validate it and to read its Type before any input is
    // interpreted. The overload called at the end receives the text again, not this document, and
    // parses it for itself.
    Document doc;
    if (!doc.ParseStringToDocument(definition) || !doc["Type"].IsString()) {
        TixLog::Warn() << "[TixSerializer][Parse string to document failed.]";
        return false;
    }
    if (doc["Type"].GetString() == "STRUCTURE" &&
        structPolicy_ == wardend::StructSerializationPolicy::DISABLE_OUT_LAYER_ALIGNMENT) {
        disableOutLayerAlignment_ = true;
        TixLog::Verbose() << "DISABLE_OUT_LAYER_ALIGNMENT. Datatype is " << dataTypeName;
    }
    InputParamInfo input;
    // Value types keep the input as raw text, so a bare word such as hello needs no JSON quotes.
    // Everything else must parse as strict JSON. An empty text for a value type leaves both fields
    // of input empty: the string handler then writes an empty string, while the bool and number
    // handlers refuse it.
    if (IsValue(dataTypeName)) {
        input.cmdText = inputText;
        TixLog::Verbose() << "This datatype is VALUE. Description is " << inputText;
    } else {
        Document value;
        std::string why;
        if (!value.ParseStringToDocument(inputText, ara::vandu::common::jsonParser::ParseMode::kStrict,
                                         why)) {
            TixLog::Warn() << "Input param json is wrong" << inputText << " [reason=" << why << "]";
            return false;
        }
        input.jsonValue = value;
    }
    return Serialize(input, definition, buffer, config);
}

// Entry for a value that is already parsed. cmdText stays empty, which sends the primitive
// handlers down their JSON branch, so a number held in a JSON string is refused here although the
// same digits would pass as plain text.
bool TixSerializer::SerializeDocument(const Document& value, const std::string& dataTypeName,
                                      BitBuffer& buffer, const SerializeNodeConfig& config) {
    std::string definition;
    if (!FindDefinition(dataTypeName, definition)) {
        return false;
    }
    Document doc;
    if (!doc.ParseStringToDocument(definition) || !doc["Type"].IsString()) {
        return false;
    }
    if (doc["Type"].GetString() == "STRUCTURE" &&
        structPolicy_ == wardend::StructSerializationPolicy::DISABLE_OUT_LAYER_ALIGNMENT) {
        disableOutLayerAlignment_ = true;
        TixLog::Verbose() << "DISABLE_OUT_LAYER_ALIGNMENT:" << dataTypeName;
    }
    InputParamInfo input;
    input.jsonValue = value;
    return Serialize(input, definition, buffer, config);
}

// Common dispatcher behind both entry points. It works from the definition text alone and holds no
// knowledge of the type's name; an unlisted Type is logged and refused before the depth counter is
// touched.
bool TixSerializer::Serialize(const InputParamInfo& input, const std::string& definition, BitBuffer& buffer,
                              const SerializeNodeConfig& config) const {
    Document doc;
    if (!doc.ParseStringToDocument(definition) || !doc["Type"].IsString()) {
        return false;
    }
    const std::string type = doc["Type"].GetString();
    auto it = serializeHandlerMap_.find(type);
    if (it == serializeHandlerMap_.end()) {
        return ReturnLog("Unable to serialize unknown datatype:" + type);
    }
    // Bounds the recursion, since a definition that leads back to itself would otherwise exhaust
    // the stack. With the 64 levels named in the message, handlers run while depth_ was 0 to 63 on
    // entry, and a call arriving at 64 is refused.
    if (depth_ >= kMaxDepth) {
        return ReturnLog("[TixSerializer][Type definitions are nested deeper than 64 levels]");
    }
    TixLog::Verbose() << "Serialize datatype json: " << definition;
    ++depth_;
    // The result is held in a variable so that the counter is decreased after a failed handler
    // too. Returning directly would leave depth_ one too high and shrink the limit for later
    // calls.
    const bool ok = it->second(input, definition, buffer, config);
    --depth_;
    return ok;
}

bool TixSerializer::SerializeValue(const InputParamInfo& input, const std::string& definition,
                                   BitBuffer& buffer, const SerializeNodeConfig& config) const {
    Document doc;
    if (!doc.ParseStringToDocument(definition) || !doc["Primitive"].IsString()) {
        TixLog::Warn() << "[TixSerializer][SerializeValue ParseStringToDocument Error]";
        return false;
    }
    std::string primitive = doc["Primitive"].GetString();
    // Removes the first "std::", which is 5 characters long, so "std::uint8_t" and "uint8_t" reach
    // the same table entry. Names without it are looked up unchanged.
    const auto prefix = primitive.find("std::");
    if (prefix != std::string::npos) {
        primitive.erase(prefix, 5);
    }
    auto it = serializeValueHandlerMap_.find(primitive);
    if (it == serializeValueHandlerMap_.end()) {
        return ReturnLog("[SerializeValue dataType is unknown][dataType=" + primitive + "]");
    }
    return it->second(input, buffer, config);
}

bool TixSerializer::IsValue(const std::string& dataTypeName) const {
    return IsValueAt(dataTypeName, 0);
}

// Follows Typedef links from name to name until a Type settles the answer. Containers and
// structures are not values, enumerations and VALUE types are, and any other Type is judged by its
// Typedef target. The depth limit ends a cycle such as A to B to A with false, as does an unknown
// name.
bool TixSerializer::IsValueAt(const std::string& dataTypeName, std::uint32_t depth) const {
    std::string definition;
    if (depth >= kMaxDepth || !FindDefinition(dataTypeName, definition)) {
        return false;
    }
    Document doc;
    if (!doc.ParseStringToDocument(definition) || !doc["Type"].IsString()) {
        TixLog::Warn() << "[TixSerializer][IsValue ParseStringToDocument failed]";
        return false;
    }
    const std::string type = doc["Type"].GetString();
    if (type == "VECTOR" || type == "ARRAY" || type == "STRUCTURE" || type == "ASSOCIATIVE_MAP") {
        return false;
    }
    if (type == "ENUMERATION" || type == "VALUE") {
        return true;
    }
    // A Type outside both lists that has no Typedef string counts as not a value, so its input has
    // to be JSON.
    if (doc["Typedef"].IsString()) {
        return IsValueAt(doc["Typedef"].GetString(), depth + 1);
    }
    return false;
}

// An empty message means success and logs nothing; any other text is logged as a warning and gives
// false. This lets a handler report and fail in a single return statement.
bool TixSerializer::ReturnLog(const std::string& message) const {
    if (message.empty()) {
        return true;
    }
    TixLog::Warn() << message;
    return false;
}

// The callback is optional, so it is tested before the call; without one the code is dropped
// silently.
void TixSerializer::CallSerializeRetCallback(SerializeRetCode code) const {
    if (serializeRetCallback_) {
        serializeRetCallback_(code);
    }
}

// ---- primitive values ----

bool TixSerializer::SerializePrimitiveBoolType(const InputParamInfo& input, BitBuffer& buffer,
                                               const SerializeNodeConfig& config) const {
    bool value = false;
    if (!input.cmdText.empty()) {
        // The text must match exactly: "True", "1" and " true" are all refused, with no trimming
        // or case folding.
        if (input.cmdText != "true" && input.cmdText != "false") {
            return ReturnLog("[TixSerializer][SerializePrimitiveBoolType get bool value from cmd failed.]");
        }
        value = input.cmdText == "true";
    } else {
        if (!input.jsonValue.IsBool()) {
            TixLog::Warn() << "[TixSerializer][SerializePrimitiveBoolType get bool value from json failed.]";
            return false;
        }
        value = input.jsonValue.GetBool();
    }
    return WriteToBitBuffer(value, buffer, config);
}

bool TixSerializer::SerializePrimitiveFloatType(const InputParamInfo& input, BitBuffer& buffer,
                                                const SerializeNodeConfig& config) const {
    float value = 0.0F;
    if (!input.cmdText.empty()) {
        // ConvertWhole also covers overflow: "1e39" lies above the float maximum of about 3.4e38,
        // so stof throws and the text is refused, not turned into infinity.
        const bool legal = ConvertWhole(
            input.cmdText, [&value](const std::string& t, std::size_t& pos) { value = std::stof(t, &pos); });
        if (!legal) {
            return ReturnLog("[" + input.cmdText + " is not a legal float number!]");
        }
    } else {
        if (!input.jsonValue.IsNumber()) {
            TixLog::Warn()
                << "[TixSerializer][SerializePrimitiveFloatType get float value from json failed.]";
            return false;
        }
        const double d = input.jsonValue.GetDouble();
        // The range test has to come before the cast, because converting a double beyond the float
        // range is undefined in C++. A JSON 1e39 therefore fails here, without a log line. Values
        // inside the range may still lose precision in the cast.
        if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
            return false;
        }
        value = static_cast<float>(d);
    }
    return WriteToBitBuffer(value, buffer, config);
}

bool TixSerializer::SerializePrimitiveDoubleType(const InputParamInfo& input, BitBuffer& buffer,
                                                 const SerializeNodeConfig& config) const {
    double value = 0.0;
    if (!input.cmdText.empty()) {
        const bool legal = ConvertWhole(
            input.cmdText, [&value](const std::string& t, std::size_t& pos) { value = std::stod(t, &pos); });
        if (!legal) {
            return ReturnLog("[TixSerializer][" + input.cmdText + " is not a legal double number!]");
        }
    } else {
        // This asks for IsDouble where the float handler asks for the broader IsNumber, so the two
        // do not share one acceptance rule. No range test is needed because the value is already a
        // double.
        if (!input.jsonValue.IsDouble()) {
            TixLog::Warn()
                << "[TixSerializer][SerializePrimitiveDoubleType get double value from json failed.]";
            return false;
        }
        value = input.jsonValue.GetDouble();
    }
    return WriteToBitBuffer(value, buffer, config);
}

namespace {

// Shared shape of the signed handlers: text grammar, JSON kind and range.
template <typename T, typename Write>
bool SignedHandler(const InputParamInfo& input, const TixSerializer& self, Write&& write) {
    T value = 0;
    if (!input.cmdText.empty()) {
        if (!ReadSignedText(input.cmdText, value)) {
            return self.ReturnLog("[" + input.cmdText + " is not a legal " + TypeLabel<T>() + " number!]");
        }
        return write(value);
    }
    // An ordinary if, so both branches compile for each T and need the casts. The 8-byte case
    // takes the 64-bit value as it is, with no range left to check; narrower types read a 32-bit
    // integer first.
    if (sizeof(T) == 8) {
        if (!input.jsonValue.IsInt64()) {
            TixLog::Warn() << JsonKindMessage<T>();
            return false;
        }
        value = static_cast<T>(input.jsonValue.GetInt64());
        return write(value);
    }
    if (!input.jsonValue.IsInt()) {
        TixLog::Warn() << JsonKindMessage<T>();
        return false;
    }
    const std::int32_t v = input.jsonValue.GetInt();
    // For int8 a JSON 200 passes the kind test, is above 127 and is refused with "200 beyond int8
    // range." For int32 the limits equal those of v, so the test cannot fail. A number too large
    // for IsInt gets the kind message above instead.
    if (v < static_cast<std::int32_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int32_t>(std::numeric_limits<T>::max())) {
        TixLog::Warn() << v << " beyond " << TypeLabel<T>() << " range.";
        return false;
    }
    value = static_cast<T>(v);
    return write(value);
}

template <typename T, typename Write>
bool UnsignedHandler(const InputParamInfo& input, const TixSerializer& self, Write&& write) {
    T value = 0;
    if (!input.cmdText.empty()) {
        if (!ReadUnsignedText(input.cmdText, value)) {
            return self.ReturnLog("[" + input.cmdText + " is not a legal " + TypeLabel<T>() + " number!]");
        }
        return write(value);
    }
    // All unsigned widths read the JSON through one 64-bit path and are narrowed afterwards. For
    // uint8 a JSON 300 is a fine 64-bit value but exceeds 255, so the range message is logged, not
    // the kind message.
    if (!input.jsonValue.IsUint64()) {
        TixLog::Warn() << JsonKindMessage<T>();
        return false;
    }
    const std::uint64_t v = input.jsonValue.GetUint64();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        TixLog::Warn() << v << " beyond " << TypeLabel<T>() << " range.";
        return false;
    }
    value = static_cast<T>(v);
    return write(value);
}

}  // namespace

// Defines one member function per integer type. Shape is the handler template that reads and
// checks the value; the lambda takes it as exactly T, so WriteToBitBuffer is instantiated for that
// type and the encoded width follows it, with no promotion to int.
#define TIX_INTEGER_HANDLER(Name, T, Shape)                                                      \
    bool TixSerializer::Name(const InputParamInfo& input, BitBuffer& buffer,                     \
                             const SerializeNodeConfig& config) const {                          \
        return Shape<T>(input, *this, [&](T v) { return WriteToBitBuffer(v, buffer, config); }); \
    }

TIX_INTEGER_HANDLER(SerializePrimitiveInt8Type, std::int8_t, SignedHandler)
TIX_INTEGER_HANDLER(SerializePrimitiveInt16Type, std::int16_t, SignedHandler)
TIX_INTEGER_HANDLER(SerializePrimitiveInt32Type, std::int32_t, SignedHandler)
TIX_INTEGER_HANDLER(SerializePrimitiveInt64Type, std::int64_t, SignedHandler)
TIX_INTEGER_HANDLER(SerializePrimitiveUint8Type, std::uint8_t, UnsignedHandler)
TIX_INTEGER_HANDLER(SerializePrimitiveUint16Type, std::uint16_t, UnsignedHandler)
TIX_INTEGER_HANDLER(SerializePrimitiveUint32Type, std::uint32_t, UnsignedHandler)
TIX_INTEGER_HANDLER(SerializePrimitiveUint64Type, std::uint64_t, UnsignedHandler)

#undef TIX_INTEGER_HANDLER

bool TixSerializer::SerializePrimitiveStringType(const InputParamInfo& input, BitBuffer& buffer,
                                                 const SerializeNodeConfig& config) const {
    // Adds a log line to SerializeString, whose own refusal of a wrong JSON kind is silent.
    if (!SerializeString(input, buffer, config)) {
        TixLog::Warn() << "[TixSerializer][SerializePrimitiveStringType serialize string failed.]";
        return false;
    }
    return true;
}

bool TixSerializer::SerializeString(const InputParamInfo& input, BitBuffer& buffer,
                                    const SerializeNodeConfig& config) const {
    // Non-empty text wins over the JSON value. An empty JSON string is still a string and takes
    // the second branch, so it is not confused with absent input.
    if (!input.cmdText.empty()) {
        return SerializeStringByType(input.cmdText, buffer, config);
    }
    if (input.jsonValue.IsString()) {
        return SerializeStringByType(input.jsonValue.GetString(), buffer, config);
    }
    // A value of another JSON kind is refused; no JSON value at all is an empty
    // command-line text, which is the empty string.
    if (encode::HasAnyKind(input.jsonValue)) {
        return false;
    }
    return SerializeStringByType(std::string(), buffer, config);
}

// ---- platform serialization ----

namespace {

// Used for the log line only. For std::string it gives the size of the string object, not the
// length of its text.
template <typename T>
std::size_t InMemorySize(const T& value) {
    (void)value;
    return sizeof(T);
}

}  // namespace

template <typename T>
bool TixSerializer::WriteToBitBuffer(const T& value, BitBuffer& buffer,
                                     const SerializeNodeConfig& config) const {
    // Starts with the shared-memory serializer, which DDS uses as it stands. SOMEIP replaces it
    // with one built from the node's configuration, and any other driver type is refused before
    // the buffer is changed.
    tix::common::Serializer serializer{tix::common::ShmSerializer(tix::common::ShmSerializeConfig())};
    if (driverType_ == wardend::DriverType::SOMEIP) {
        serializer = tix::common::Serializer(tix::common::SomeipSerializer(CreateSerializePtr(config)));
    } else if (driverType_ != wardend::DriverType::DDS) {
        TixLog::Error() << "WriteToBitBuffer unable to deserialize unknown protocol data";
        return false;
    }
    const auto size = serializer.GetSize(value);
    if (size.HasError()) {
        TixLog::Error() << "WriteToBitBuffer get size failed";
        return false;
    }
    // The buffer is sized to exactly what the serializer asked for, and writing starts at its
    // first byte, so earlier content is replaced, not appended to. A caller joining several values
    // needs a separate buffer for each. If the size query fails the buffer is untouched; if the
    // write below fails it has already been resized.
    buffer.length = size.GetSize();
    buffer.data.resize(size.GetSize());
    TixLog::Verbose() << "WriteToBitBuffer Value GetSize:" << static_cast<std::uint64_t>(size.GetSize())
                      << " Sizeof:" << static_cast<std::uint64_t>(InMemorySize(value));
    if (serializer.Serialize(value, buffer.data.data(), buffer.data.size()).HasError()) {
        TixLog::Error() << "WriteToBitBuffer serialize failed";
        return false;
    }
    return true;
}

// The template body lives in this source file, so these explicit instantiations provide the code
// for callers in other sources. Supporting a further T there means adding a line to this list.
template bool TixSerializer::WriteToBitBuffer<bool>(const bool&, BitBuffer&,
                                                    const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<float>(const float&, BitBuffer&,
                                                     const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<double>(const double&, BitBuffer&,
                                                      const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<std::int8_t>(const std::int8_t&, BitBuffer&,
                                                           const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<std::int16_t>(const std::int16_t&, BitBuffer&,
                                                            const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<std::int32_t>(const std::int32_t&, BitBuffer&,
                                                            const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<std::int64_t>(const std::int64_t&, BitBuffer&,
                                                            const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<std::uint8_t>(const std::uint8_t&, BitBuffer&,
                                                            const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<std::uint16_t>(const std::uint16_t&, BitBuffer&,
                                                             const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<std::uint32_t>(const std::uint32_t&, BitBuffer&,
                                                             const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<std::uint64_t>(const std::uint64_t&, BitBuffer&,
                                                             const SerializeNodeConfig&) const;
template bool TixSerializer::WriteToBitBuffer<std::string>(const std::string&, BitBuffer&,
                                                           const SerializeNodeConfig&) const;

std::shared_ptr<tix::common::SomeipSerializeConfig> TixSerializer::CreateSerializePtr(
    const SerializeNodeConfig& config) const {
    auto result = std::make_shared<tix::common::SomeipSerializeConfig>();
    // Without a valid node configuration the SOMEIP serializer runs on the library's default
    // settings, and none of the properties below are read.
    if (!config.isValid) {
        TixLog::Verbose() << "[TixSerializer][CreateSerializePtr][config.isValid is false]";
        return result;
    }
    const auto& node = config.serializationNode;
    const auto& p = node.transformationProps;
    result->SetReservedFlag(false);
    result->SetDataId(node.dataId);
    // A real data id switches on TLV encoding; kNoDataId leaves that setting at its default. The
    // id itself is stored in both cases.
    if (node.dataId != tix::common::SomeipSerializeConfig::kNoDataId) {
        TixLog::Verbose() << "[TixSerializer][config.serializationNode.dataId is TLV][dataId=" << node.dataId
                          << "]";
        result->SetTlvEnabled(true);
    }
    result->SetAlignment(p.alignment);
    // Properties with several possible values are reduced to a yes or no: only BIG_ENDIAN_ORDER
    // gives true here, and only DYNAMIC does so for the dynamic length field.
    result->SetBigEndian(p.byteOrder == wardend::ByteOrder::BIG_ENDIAN_ORDER);
    result->SetLegacyString(p.legacyStringSerialization);
    result->SetDynamicLengthField(p.isDynamic == wardend::WireType::DYNAMIC);
    result->SetArrayLengthFieldSize(p.arrayLength);
    result->SetMapLengthFieldSize(p.auxLength);
    result->SetVectorLengthFieldSize(p.vectorAndMapLength);
    result->SetStringLengthFieldSize(p.stringLength);
    result->SetStructLengthFieldSize(p.structLength);
    result->SetUnionLengthFieldSize(p.unionLengthField);
    result->SetUnionTypeSelectorSize(p.unionTypeSelectorLength);
    // The encoding is passed as a number, 0 for UTF8 and 1 for anything else, so further encodings
    // are not told apart at this point.
    result->SetStringEncoding(p.stringEncoding != wardend::StringEncoding::UTF8 ? 1 : 0);
    return result;
}

}  // namespace tixmethodcall
}  // namespace tix
