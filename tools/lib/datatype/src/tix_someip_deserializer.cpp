// SOME/IP decoder following the serialization tree: entry, dispatch, values and containers.
#include "tix/tools/datatype/tix_someip_deserializer.h"

#include "tix/tools/datatype/byte_order.h"
#include "tix/tools/datatype/number_text.h"
#include "tix/tools/datatype/type_limits.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixtools {
namespace common {

// Decodes a SOME/IP payload into text by walking the serialization node tree and the type
// definitions side by side. Deserialize resets the state and starts at the top node;
// DeserializeSomeip then turns the current type name into a kind and calls its handler, and
// container handlers recurse through it for their elements. All handlers share one Message cursor:
// offset, pending padding, indent and dataTypeName, which must be set before each recursive call.
// Padding is recorded after an element and skipped before a later one. The node tree is the
// object's own copy, and TLV decoding writes into it.
TixSomeipDeserializer::TixSomeipDeserializer(const QueryFunction& queryFunction,
                                             const wardend::SerializationNode& node, FormatType formatType,
                                             bool useRootNode)
    : TixDeserializer(Protocol::SOMEIP, queryFunction, 0, 0, formatType),
      deserializeSomeipHandlerMap_(SomeipHandlers()),
      deserializeSomeipValueHandlerMap_(SomeipValueHandlers()),
      serializationNode_(node),
      useRootNode_(useRootNode) {}

// The keys are the kinds that DeserializeSomeip gets back from GetUserMappingDefinedType, not user
// type names. The table is a function-local static, so it is built on first use and shared by
// later instances. A new kind needs an entry here, or dispatch reports it as an unknown data type.
const TixSomeipDeserializer::SomeipHandlerTable& TixSomeipDeserializer::SomeipHandlers() {
    using D = TixSomeipDeserializer;
    static const SomeipHandlerTable table{
        {"VALUE", &D::DeserializeSomeipValue},
        {"ENUMERATION", &D::DeserializeSomeipEnum},
        {"ARRAY", &D::DeserializeSomeipArray},
        {"VECTOR", &D::DeserializeSomeipVector},
        {"STRUCTURE", &D::DeserializeSomeipStruct},
        {"ASSOCIATIVE_MAP", &D::DeserializeSomeipMap},
        {"TYPE_REFERENCE", &D::DeserializeSomeipTypeRef},
        {"ERROR", &D::DeserializeSomeipError},
        {"VARIANT", &D::DeserializeSomeipVariant},
        {"FIXED_STRING", &D::SomeipFixedStringHandler},
    };
    return table;
}

const TixSomeipDeserializer::SomeipHandlerTable& TixSomeipDeserializer::SomeipValueHandlers() {
    using D = TixSomeipDeserializer;
    // The second template argument is the type handed to the number writer. A stream prints 8-bit
    // integers as characters, so they are widened first: byte 0x41 is passed on as the number 65,
    // not as the letter A. int16_t holds the full range of both int8_t and uint8_t, and bool
    // becomes 0 or 1.
    static const SomeipHandlerTable table{
        {"bool", &D::SomeipNumber<bool, int>},
        {"int8_t", &D::SomeipNumber<std::int8_t, std::int16_t>},
        {"uint8_t", &D::SomeipNumber<std::uint8_t, std::int16_t>},
        {"int16_t", &D::SomeipNumber<std::int16_t, std::int16_t>},
        {"uint16_t", &D::SomeipNumber<std::uint16_t, std::uint16_t>},
        {"int32_t", &D::SomeipNumber<std::int32_t, std::int32_t>},
        {"uint32_t", &D::SomeipNumber<std::uint32_t, std::uint32_t>},
        {"int64_t", &D::SomeipNumber<std::int64_t, std::int64_t>},
        {"uint64_t", &D::SomeipNumber<std::uint64_t, std::uint64_t>},
        {"float", &D::SomeipNumber<float, float>},
        {"double", &D::SomeipNumber<double, double>},
        {"string", &D::SomeipStringHandler},
    };
    return table;
}

template <typename T, typename Out>
bool TixSomeipDeserializer::SomeipNumber(Message& msg, std::stringstream& stream, const View& view) {
    T value{};
    // The byte order comes from the node rather than from the message, so members of one structure
    // can differ. When the read fails, nothing is written to the stream.
    if (!ReadFromBitStream(msg, value, view.node->transformationProps.byteOrder)) {
        return false;
    }
    datatype::WriteNumber(stream, static_cast<Out>(value));
    return true;
}

bool TixSomeipDeserializer::SomeipStringHandler(Message& msg, std::stringstream& stream, const View& view) {
    return DeserializeSomeipString(msg, stream, view);
}

// FIXED_STRING is registered as a kind, not as a primitive, so it is reached straight from
// DeserializeSomeip. CommonSteps has not run on that path, and padding left by the previous
// element is still pending in msg on entry.
bool TixSomeipDeserializer::SomeipFixedStringHandler(Message& msg, std::stringstream& stream,
                                                     const View& view) {
    return DeserializeSomeipFixedString(msg, stream, view);
}

TixSomeipDeserializer::~TixSomeipDeserializer() = default;

// Returns an empty string on failure; the text produced up to that point goes only to the error
// log. The start flag and depth are reset on entry so that one object can decode several payloads
// in turn.
std::string TixSomeipDeserializer::Deserialize(const std::string& elementName,
                                               const std::string& dataTypeName,
                                               std::vector<std::uint8_t>&& payload,
                                               const std::vector<OutMbufData>& bufferChains) {
    std::stringstream stream;
    isStart_ = true;
    depth_ = 0;
    // This call and the log line after it read the payload, so both have to stay ahead of the
    // std::move into the message.
    StartWork(payload, bufferChains);
    TixLog::Verbose() << "Deserialize buffer info[eventName=" << elementName << ", dataType=" << dataTypeName
                      << ", dataSize=" << static_cast<std::uint64_t>(payload.size()) << "]";
    Message msg = NewMessage(elementName, dataTypeName, std::move(payload), bufferChains);
    if (IsOneLine()) {
        stream << "{ \"" << elementName << "\" : ";
    }
    const View top = CreateTopNodeView();
    if (!DeserializeSomeip(msg, stream, top)) {
        TixLog::Error() << "Failed to deserialize[name=" << elementName << ", currentStream=" << stream.str()
                        << "]";
        return std::string();
    }
    return Finish(stream);
}

// With useRootNode_ the root itself describes the type; otherwise its first child does. A root
// without children yields a view marked invalid, which DeserializeSomeip rejects before it picks a
// handler.
TixSomeipDeserializer::View TixSomeipDeserializer::CreateTopNodeView() {
    if (useRootNode_) {
        return View{&serializationNode_, true};
    }
    if (!serializationNode_.childNode.empty()) {
        return View{&serializationNode_.childNode[0], true};
    }
    return View{&serializationNode_, false};
}

// An index past the children gives an invalid view that still points at the parent, so the node
// pointer can be dereferenced but DeserializeSomeip refuses to decode with it. With one child,
// index 0 is valid and index 1 is not.
TixSomeipDeserializer::View TixSomeipDeserializer::CreateChildNodeView(wardend::SerializationNode& node,
                                                                       std::size_t index) const {
    if (node.childNode.size() > index) {
        return View{&node.childNode[index], true};
    }
    return View{&node, false};
}

// Returns the width of the length field in front of the data, with 0 meaning that there is none.
// For a node with a data id the width is the one stored in the node, which DeserializeTlvStruct
// fills in from the payload just before decoding the member; otherwise it comes from the
// configured properties for the kind.
std::uint8_t TixSomeipDeserializer::GetDataTypeLengthField(const View& view, const std::string& kind) const {
    const auto& node = *view.node;
    if (node.dataId != kNoDataId) {
        return node.tlvLengthFieldSize;
    }
    const auto& p = node.transformationProps;
    if (kind == "ARRAY") {
        return p.arrayLength;
    }
    if (kind == "VECTOR") {
        return p.vectorAndMapLength;
    }
    if (kind == "STRUCTURE") {
        return p.structLength;
    }
    if (kind == "ASSOCIATIVE_MAP") {
        return p.auxLength;
    }
    if (kind == "VARIANT") {
        return p.unionLengthField;
    }
    if (kind == "string") {
        return p.stringLength;
    }
    return 0;
}

void TixSomeipDeserializer::SetPadding(Message& msg, const View& view) const {
    if (view.node->dataId == kNoDataId) {
        // Alignment is measured from the offset plus the padding already pending, and the result
        // is added to it. Padding left by an inner element is therefore counted in, not
        // overwritten.
        msg.paddingSize += Helper::GetAlignmentPaddingSize(msg.offset + msg.paddingSize,
                                                           view.node->transformationProps.alignment);
    } else {
        // Members with a data id are located by their recorded position, so no alignment bytes are
        // carried over from them.
        msg.paddingSize = 0;
    }
}

void TixSomeipDeserializer::PrintLengthCheckErrorLog(const std::string& dataTypeName, std::uint64_t offset,
                                                     std::uint64_t destLen,
                                                     const std::string& customInfo) const {
    TixLog::Error() << "Deserialize failed, len is overflow[dataType=" << dataTypeName
                    << ", offset=" << offset << ", destLen=" << destLen << ", customInfo=" << customInfo
                    << "]";
}

// Reads one fixed-size value at the cursor. Pending padding is not applied here, so callers must
// have skipped it first; after a successful read it is cleared. On failure the offset and the
// value stay as they were.
template <typename T>
bool TixSomeipDeserializer::ReadFromBitStream(Message& msg, T& value, wardend::ByteOrder order) const {
    const std::uint64_t size = msg.payload.size();
    // The offset is compared with the size first because the unsigned subtraction would otherwise
    // wrap to a huge number. With 10 bytes and offset 8, a 4-byte read sees 10 - 8 = 2 and fails,
    // while a 2-byte read passes.
    if (msg.offset > size || size - msg.offset < sizeof(T)) {
        TixLog::Error() << "Memory out of bound when deserializing[name=" << msg.dataTypeName
                        << ", size=" << size << ", offset=" << msg.offset
                        << ", len=" << static_cast<std::uint64_t>(sizeof(T)) << "]";
        return false;
    }
    value = datatype::LoadValue<T>(msg.payload.data() + msg.offset,
                                   order == wardend::ByteOrder::BIG_ENDIAN_ORDER);
    msg.offset += sizeof(T);
    msg.paddingSize = 0;
    return true;
}

// Central step of the recursion: every element, member, key and alternative comes through here, so
// the work count and the depth limit cover all of them. msg.dataTypeName must already name the
// type to decode, and view must be its node.
bool TixSomeipDeserializer::DeserializeSomeip(Message& msg, std::stringstream& stream, const View& view) {
    if (!CountWork(msg.dataTypeName, stream)) {
        return false;
    }
    // Tested before the guard is created, so a call refused at the limit leaves depth_ alone. This
    // also ends type references that form a loop over several types.
    if (depth_ >= datatype::kMaxTypeDepth) {
        TixLog::Error() << "Type nesting is too deep[dataType=" << msg.dataTypeName << "]";
        return false;
    }
    DepthGuard guard(depth_);
    // GetUserMappingDefinedType rewrites its argument into a kind such as VECTOR. It works on a
    // copy because the handlers still need the type name in msg to look up the definition.
    std::string name = msg.dataTypeName;
    if (!view.isValid || !GetUserMappingDefinedType(name)) {
        TixLog::Error() << "Get fixed type fail or the config is invalid[dataType=" << msg.dataTypeName
                        << "]";
        return false;
    }
    auto it = deserializeSomeipHandlerMap_.find(name);
    if (it == deserializeSomeipHandlerMap_.end()) {
        TixLog::Error() << "Unable to deserialize unknown data type[dataType=" << name << "]";
        return false;
    }
    return (this->*(it->second))(msg, stream, view);
}

// Decides what padding stays pending once a container is done. Nothing is skipped here: the next
// element's handler does that, so padding after the very last element is never required to be in
// the payload. With align false, or for a node with a data id, pending padding is dropped.
void TixSomeipDeserializer::PaddingAfter(Message& msg, const View& view, bool align) const {
    if (view.node->dataId == kNoDataId && align) {
        SetPadding(msg, view);
    } else {
        msg.paddingSize = 0;
    }
}

// Moves over the padding left by the previous element. With 3 bytes remaining and 4 pending it
// fails and leaves the cursor in place; an exact fit passes, and zero padding changes nothing.
bool TixSomeipDeserializer::PaddingCheckAndSkip(Message& msg) const {
    if (msg.Remaining() < msg.paddingSize) {
        TixLog::Error() << "Insufficiant bytes to deserialize[dataType=" << msg.dataTypeName << "]";
        return false;
    }
    msg.offset += msg.paddingSize;
    msg.paddingSize = 0;
    return true;
}

// A null result means either a missing definition or padding that does not fit. Callers keep the
// returned pointer, and references into it, while nested types are decoded, so the definition must
// not move or be freed during that time.
const TixDeserializer::TypeDefinition* TixSomeipDeserializer::CommonSteps(Message& msg) {
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        (void)ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
        return nullptr;
    }
    return PaddingCheckAndSkip(msg) ? td : nullptr;
}

// Requires an exact count, which is what lets callers address child 0, and child 1 for maps,
// afterwards.
bool TixSomeipDeserializer::CheckChildren(const View& view, std::size_t expected, const char* what) const {
    const std::size_t count = view.node->childNode.size();
    if (count != expected) {
        TixLog::Error() << "Check " << what << " is invalid[childNode=" << static_cast<std::uint64_t>(count)
                        << "]";
        return false;
    }
    return true;
}

// Reads the length field, if there is one, and leaves the cursor on the first byte after it.
// fieldSize is set even when the step fails; dataLength is usable only on success.
bool TixSomeipDeserializer::LengthFieldStep(Message& msg, const View& view, const std::string& kind,
                                            std::uint8_t& fieldSize, std::uint64_t& dataLength) {
    const std::uint8_t L = GetDataTypeLengthField(view, kind);
    fieldSize = L;
    if (msg.Remaining() < L) {
        PrintLengthCheckErrorLog(msg.dataTypeName, msg.offset, L, kind);
        return false;
    }
    if (L != 0) {
        dataLength = Helper::GetDataLengthByLengthField(L, view.node->transformationProps.byteOrder,
                                                        msg.payload.data() + msg.offset);
    } else if (kind == "VECTOR" || kind == "ASSOCIATIVE_MAP") {
        // Without a length field nothing tells where a vector or map ends, so it is decoded as
        // empty.
        dataLength = 0;
    } else {
        // Arrays, structures and variants know their extent from the type, so here the length is
        // only an upper bound: everything that remains.
        dataLength = msg.Remaining();
    }
    // Remaining() - L cannot wrap because the first check ensured at least L bytes. With 8 bytes
    // left and a 2-byte field, a declared length of 6 passes and 7 fails. A variant is exempt
    // because its end is worked out after the selector is read and checked in CheckVariantLength.
    if (kind != "VARIANT" && msg.Remaining() - L < dataLength) {
        static const std::map<std::string, std::string> infos{{"ARRAY", "arrayDataLen"},
                                                              {"VECTOR", "vectorDataLen"},
                                                              {"ASSOCIATIVE_MAP", "mapDataLen"},
                                                              {"STRUCTURE", "structDataLen"}};
        // at() throws for a kind missing from the table. VARIANT has no entry and is kept out by
        // the condition above, so a new kind passed to this method needs one.
        const std::string& info = infos.at(kind);
        const bool destIsData = kind == "VECTOR" || kind == "STRUCTURE";
        PrintLengthCheckErrorLog(msg.dataTypeName, msg.offset, destIsData ? dataLength : L, info);
        return false;
    }
    msg.offset += L;
    return true;
}

// Common start of arrays and vectors, which both have one child node describing their element. The
// order follows the wire: pending padding lies before the length field, so CommonSteps has to run
// first. The steps log their own failures, so callers just return on null.
const TixDeserializer::TypeDefinition* TixSomeipDeserializer::ElementListSteps(Message& msg, const View& view,
                                                                               const char* what,
                                                                               const std::string& kind,
                                                                               std::uint8_t& fieldSize,
                                                                               std::uint64_t& dataLength) {
    if (!CheckChildren(view, 1, what)) {
        return nullptr;
    }
    const TypeDefinition* td = CommonSteps(msg);
    if (td == nullptr || !LengthFieldStep(msg, view, kind, fieldSize, dataLength)) {
        return nullptr;
    }
    return td;
}

// ---------------------------------------------------------------- VALUE, ENUMERATION, TYPE_REFERENCE, ERROR

bool TixSomeipDeserializer::DeserializeSomeipValue(Message& msg, std::stringstream& stream,
                                                   const View& view) {
    if (!view.isValid) {
        TixLog::Error() << "Check value is invalid[dataType=" << msg.dataTypeName << "]";
        return false;
    }
    const TypeDefinition* td = CommonSteps(msg);
    if (td == nullptr) {
        return false;
    }
    // The value table is keyed by bare names such as uint8_t, so the primitive goes through
    // SubStdDataType before the lookup.
    const std::string primitive = SubStdDataType(td->definitions.primitive);
    auto it = deserializeSomeipValueHandlerMap_.find(primitive);
    if (it == deserializeSomeipValueHandlerMap_.end()) {
        TixLog::Error() << "Unable to deserialize unknown primitive data type[dataType=" << primitive << "]";
        return false;
    }
    if (!(this->*(it->second))(msg, stream, view)) {
        TixLog::Verbose() << "Deserialize value result: " << stream.str();
        return false;
    }
    return true;
}

// Prints the type name and the underlying number as one quoted string; the number is not
// translated to an enumerator name. For a type Color stored as uint8_t, byte 2 gives "Color::2".
// The underlying type is decoded with the same view because an enumeration has no child node of
// its own.
bool TixSomeipDeserializer::DeserializeSomeipEnum(Message& msg, std::stringstream& stream, const View& view) {
    const TypeDefinition* td = CommonSteps(msg);
    if (td == nullptr) {
        return false;
    }
    msg.dataTypeName = td->definitions.enumDataType;
    stream << '"' << td->name << "::";
    if (!DeserializeSomeip(msg, stream, view)) {
        TixLog::Error() << "Deserialize enum fail[dataType=" << td->definitions.enumDataType
                        << ", offset=" << msg.offset << "]";
        return false;
    }
    stream << '"';
    return true;
}

// Follows the reference with the same view. Pending padding is left untouched here, since the
// handler of the referenced type skips it.
bool TixSomeipDeserializer::DeserializeSomeipTypeRef(Message& msg, std::stringstream& stream,
                                                     const View& view) {
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        return ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
    }
    const std::string& ref = td->definitions.definition;
    // Catches only an empty or direct self reference. A loop such as A to B to A passes this test
    // and is stopped by the depth limit in DeserializeSomeip.
    if (ref.empty() || ref == td->name) {
        TixLog::Error() << "Type reference error[typeName=" << td->name << ", referencedType=" << ref << "]";
        return false;
    }
    msg.dataTypeName = ref;
    return DeserializeSomeip(msg, stream, view);
}

bool TixSomeipDeserializer::DeserializeSomeipError(Message& msg, std::stringstream& stream,
                                                   const View& /*view*/) {
    return DeserializeError(msg, stream);
}

// ---------------------------------------------------------------- ARRAY

bool TixSomeipDeserializer::DeserializeSomeipArray(Message& msg, std::stringstream& stream,
                                                   const View& view) {
    std::uint8_t L = 0;
    std::uint64_t D = 0;
    const TypeDefinition* td = ElementListSteps(msg, view, "array", "ARRAY", L, D);
    if (td == nullptr) {
        return false;
    }
    msg.dataTypeName = td->definitions.arrayTemplate;
    // The element count comes from the type definition. The length field does not determine it;
    // the data length only sets the end that elements may not cross.
    ArraySizeInfo info{L, td->definitions.arrayLength, D};
    if (!PrintArray(msg, stream, view, info, td->definitions.arrayTemplate)) {
        return false;
    }
    // Padding after the array is added only when its elements are not marked trivially copyable;
    // otherwise whatever the last element left pending is dropped.
    PaddingAfter(msg, view, !td->definitions.isArrayElementTriviallyCopyable);
    return true;
}

bool TixSomeipDeserializer::PrintArray(Message& msg, std::stringstream& stream, const View& view,
                                       const ArraySizeInfo& info, const std::string& elementType) {
    if (!IsHeaderStyle()) {
        const bool v = IsValue(elementType);
        // Elements that IsValue accepts go on one line in brackets whatever the format; other
        // elements do so only in format 0 and otherwise become a block list with a dash per
        // element.
        const bool brackets = v || formatType_ == 0;
        if (brackets) {
            stream << "[ ";
        } else {
            AtStartRule(stream);
        }
        if (!DeserializeArrayElement(msg, stream, view, info.arraySize, info.dataLength)) {
            return false;
        }
        if (brackets) {
            stream << " ]";
        }
        return true;
    }
    stream << "\"<array type: " << elementType << ", length: " << info.arraySize << ">\"";
    // The header text needs no element values, but the cursor still has to pass them. Without a
    // length field the only way to find the end is to decode into a scratch stream; with one, the
    // data is jumped over undecoded.
    if (info.lengthFieldSize == 0) {
        std::stringstream scratch;
        return DeserializeArrayElement(msg, scratch, view, info.arraySize, info.dataLength);
    }
    msg.offset += info.dataLength;
    return true;
}

bool TixSomeipDeserializer::DeserializeArrayElement(Message& msg, std::stringstream& stream, const View& view,
                                                    std::uint64_t count, std::uint64_t dataLength) {
    const View elementView = CreateChildNodeView(*view.node, 0);
    const std::uint64_t end = msg.offset + dataLength;
    if (count == 0) {
        return true;
    }
    // Decoding an element overwrites msg.dataTypeName with nested type names, so the element type
    // is kept here and put back on every round.
    const std::string elementType = msg.dataTypeName;
    for (std::uint64_t i = 0; i < count; ++i) {
        msg.dataTypeName = elementType;
        const std::uint64_t before = msg.offset;
        if (!ArrayPrintElement(msg, stream, elementView, count, i)) {
            return false;
        }
        // Every element must consume bytes and stay inside the array's data.
        if (msg.offset == before || msg.offset > end) {
            TixLog::Error() << "Deserialize array failed[offset=" << msg.offset << "]";
            return false;
        }
        // Padding is skipped only if it fits inside the array data. With end 12, an element ending
        // at 10 with 2 pending moves on to 12. With 4 pending it would reach 14: between elements
        // that is an error, but after the last one the 4 bytes stay pending for PaddingAfter.
        if (msg.offset + msg.paddingSize <= end) {
            msg.offset += msg.paddingSize;
            msg.paddingSize = 0;
        } else if (i != count - 1) {
            TixLog::Error() << "Array add padding will overflow[offset=" << msg.offset << ", currentPos=" << i
                            << ", arraySize=" << count << "]";
            return false;
        }
    }
    return true;
}

bool TixSomeipDeserializer::ArrayPrintElement(Message& msg, std::stringstream& stream,
                                              const View& elementView, std::uint64_t count,
                                              std::uint64_t index) {
    // Evaluated before the element is decoded, because afterwards msg.dataTypeName may name a
    // nested type. Head and tail must get the same answer or the indent would not balance.
    const bool v = IsValue(msg.dataTypeName);
    ArrayPrintStyleElementHead(msg, stream, index, v);
    if (!DeserializeSomeip(msg, stream, elementView)) {
        TixLog::Error() << "Deserialize array failed[offset=" << msg.offset << "]";
        return false;
    }
    ArrayPrintStyleElementTail(msg, stream, index == count - 1, v);
    return true;
}

// Opens an element. In block style it raises the indent, which the caller has to lower again,
// either through ArrayPrintStyleElementTail or itself as DeserializeVectorElement does. Inline
// elements get a comma in front from the second one on, so three values read 1, 2, 3.
void TixSomeipDeserializer::ArrayPrintStyleElementHead(Message& msg, std::stringstream& stream,
                                                       std::uint64_t index, bool isValue) const {
    if (formatType_ != 0 && !isValue) {
        WriteTabs(msg, stream);
        stream << '-';
        ++msg.indent;
    } else if (index > 0) {
        stream << ", ";
    }
}

void TixSomeipDeserializer::ArrayPrintStyleElementTail(Message& msg, std::stringstream& stream, bool isLast,
                                                       bool isValue) const {
    if (formatType_ != 0 && !isValue) {
        --msg.indent;
        if (!isLast) {
            stream << '\n';
        }
    }
}

// ---------------------------------------------------------------- VECTOR

bool TixSomeipDeserializer::DeserializeSomeipVector(Message& msg, std::stringstream& stream,
                                                    const View& view) {
    std::uint8_t L = 0;
    std::uint64_t D = 0;
    const TypeDefinition* td = ElementListSteps(msg, view, "vector", "VECTOR", L, D);
    if (td == nullptr) {
        return false;
    }
    msg.dataTypeName = td->definitions.vectorTemplate;
    if (!PrintVector(msg, stream, view, D, td->definitions.vectorTemplate)) {
        return false;
    }
    PaddingAfter(msg, view);
    return true;
}

bool TixSomeipDeserializer::PrintVector(Message& msg, std::stringstream& stream, const View& view,
                                        std::uint64_t dataLength, const std::string& elementType) {
    // The end of the vector is fixed from this position and the declared length, not from where
    // the last element happens to stop.
    const std::uint64_t start = msg.offset;
    std::uint64_t count = 0;
    if (!IsHeaderStyle()) {
        const bool v = IsValue(elementType);
        const bool brackets = v || formatType_ == 0;
        if (brackets) {
            stream << "[ ";
        } else {
            AtStartRule(stream);
        }
        if (!DeserializeVectorElement(msg, stream, dataLength, count, view)) {
            return false;
        }
        // The element loop can stop short of the end when only padding is left. With start 4 and
        // length 10, an element ending at 12 with 2 bytes pending ends the loop at 12, and this
        // moves the cursor to 14.
        msg.offset = start + dataLength;
        if (brackets) {
            stream << " ]";
        }
        return true;
    }
    // The header shows the element count, which the payload does not state, so the elements are
    // decoded into a scratch stream first and the header is written afterwards.
    std::stringstream scratch;
    const std::uint32_t indent = msg.indent;
    const std::uint64_t padding = msg.paddingSize;
    if (!DeserializeVectorElement(msg, scratch, dataLength, count, view)) {
        return false;
    }
    // Indent and pending padding go back to their values from before the scratch pass, so visiting
    // the elements leaves no trace except the count.
    msg.indent = indent;
    msg.paddingSize = padding;
    stream << "\"<vector type: " << elementType << ", length: " << count << ">\"";
    msg.offset = start + dataLength;
    return true;
}

// Decodes elements until the data length is used up and reports how many there were. A length of 0
// gives no elements and still succeeds.
bool TixSomeipDeserializer::DeserializeVectorElement(Message& msg, std::stringstream& stream,
                                                     std::uint64_t dataLength, std::uint64_t& count,
                                                     const View& view) {
    const View elementView = CreateChildNodeView(*view.node, 0);
    const std::string elementType = msg.dataTypeName;
    const bool v = IsValue(elementType);
    const std::uint64_t end = msg.offset + dataLength;
    const bool block = formatType_ != 0 && !v;
    while (msg.offset < end) {
        msg.dataTypeName = elementType;
        ArrayPrintStyleElementHead(msg, stream, count, v);
        const std::uint64_t before = msg.offset;
        // An element that consumes no bytes, such as an empty structure without a length field,
        // would keep this loop running forever, so it counts as a failure, as does one that runs
        // past the end.
        if (!DeserializeSomeip(msg, stream, elementView) || msg.offset == before || msg.offset > end) {
            TixLog::Error() << "Deserialize vector failed[offset=" << msg.offset << "]";
            return false;
        }
        ++count;
        // Only after decoding is it known whether this was the last element, which is why the
        // indent is lowered here and not by the tail method used for arrays. The last element gets
        // no line break, and its padding stays pending.
        if (msg.offset + msg.paddingSize >= end) {
            if (block) {
                --msg.indent;
            }
            break;
        }
        msg.offset += msg.paddingSize;
        msg.paddingSize = 0;
        if (block) {
            --msg.indent;
            stream << '\n';
        }
    }
    return true;
}

// ---------------------------------------------------------------- ASSOCIATIVE_MAP

bool TixSomeipDeserializer::DeserializeSomeipMap(Message& msg, std::stringstream& stream, const View& view) {
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        return ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
    }
    if (!CheckChildren(view, 2, "map") || !PaddingCheckAndSkip(msg)) {
        return false;
    }
    std::uint8_t L = 0;
    std::uint64_t D = 0;
    if (!LengthFieldStep(msg, view, "ASSOCIATIVE_MAP", L, D)) {
        return false;
    }
    if (IsOneLine()) {
        stream << "[ ";
    } else {
        AtStartRule(stream);
    }
    if (!DeserializeMapElement(msg, stream, D, *td, view)) {
        return false;
    }
    if (IsOneLine()) {
        stream << " ]";
    }
    PaddingAfter(msg, view);
    return true;
}

// Reads key and value pairs until the declared data is used up; no entry count is available. On
// success with a non-zero length the cursor is exactly at the end of the data, because going past
// it is rejected and stopping before it starts another entry.
bool TixSomeipDeserializer::DeserializeMapElement(Message& msg, std::stringstream& stream,
                                                  std::uint64_t dataLength, const TypeDefinition& td,
                                                  const View& view) {
    const View keyView = CreateChildNodeView(*view.node, 0);
    const View valueView = CreateChildNodeView(*view.node, 1);
    const std::string keyType = td.definitions.mapKey;
    const std::string valueType = td.definitions.mapValue;
    const bool kv = IsValue(keyType);
    const bool vv = IsValue(valueType);
    const std::uint64_t start = msg.offset;
    const std::uint64_t end = start + dataLength;
    if (start >= end) {
        return true;
    }
    while (true) {
        const std::uint64_t entryStart = msg.offset;
        if (msg.Remaining() < msg.paddingSize) {
            TixLog::Error() << "Insufficiant bytes to deserialize map element]";
            return false;
        }
        // Skips the padding left by the previous entry's value. On the first entry none is
        // pending, since it was skipped ahead of the length field.
        msg.offset += msg.paddingSize;
        msg.paddingSize = 0;
        msg.dataTypeName = keyType;
        if (IsOneLine()) {
            // Being away from the start marks every entry after the first, which is the one that
            // takes no comma.
            if (msg.offset != start) {
                stream << ", ";
            }
            stream << "{ \"key\" : ";
        } else {
            WriteTabs(msg, stream);
            stream << "-\n";
            // One indent level belongs to the entry. A key or value that is not a plain value gets
            // another level for its own lines, and each extra level has to be taken back before
            // the next part is written.
            ++msg.indent;
            WriteTabs(msg, stream);
            stream << "\"key\": ";
            if (!kv) {
                ++msg.indent;
            }
        }
        if (!DeserializeSomeip(msg, stream, keyView)) {
            TixLog::Error() << "Deserialize map key failed[offset=" << msg.offset << ", keyName=" << keyType
                            << "]";
            return false;
        }
        if (!IsOneLine() && !kv) {
            --msg.indent;
        }
        // The padding between key and value must lie within the map's own data, not just within
        // the payload. With end 20, a key ending at 18 with 4 bytes pending fails, although the
        // payload may go on.
        if (msg.offset + msg.paddingSize > end) {
            PrintLengthCheckErrorLog(keyType, msg.offset, msg.paddingSize, "mapPadding");
            return false;
        }
        msg.offset += msg.paddingSize;
        msg.paddingSize = 0;
        msg.dataTypeName = valueType;
        if (IsOneLine()) {
            stream << ", \"value\" : ";
        } else {
            stream << '\n';
            WriteTabs(msg, stream);
            stream << "\"value\": ";
            if (!vv) {
                ++msg.indent;
            }
        }
        if (!DeserializeSomeip(msg, stream, valueView)) {
            TixLog::Error() << "Deserialize map value failed[offset=" << msg.offset
                            << ", valueName=" << valueType << "]";
            return false;
        }
        // An entry must consume bytes and stay inside the map's data.
        if (msg.offset == entryStart || msg.offset > end) {
            PrintLengthCheckErrorLog(valueType, msg.offset, end, "mapDataLen");
            return false;
        }
        if (msg.offset >= end) {
            if (!IsOneLine()) {
                // Undoes the levels still open on the last entry: one for the entry, plus one more
                // when the value was printed as a nested block.
                msg.indent -= vv ? 1U : 2U;
            } else {
                stream << " }";
            }
            return true;
        }
        if (IsOneLine()) {
            stream << " }";
        } else {
            if (!vv) {
                --msg.indent;
            }
            stream << '\n';
            --msg.indent;
        }
    }
}

// ---------------------------------------------------------------- STRUCTURE

bool TixSomeipDeserializer::DeserializeSomeipStruct(Message& msg, std::stringstream& stream,
                                                    const View& view) {
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        return ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
    }
    const std::size_t elements = td->definitions.structureElements.size();
    // Members and child nodes are paired by index further down, so the counts have to match before
    // either decoding path may index childNode.
    if (view.node->childNode.size() != elements) {
        TixLog::Error() << "Check struct is invalid[childNode="
                        << static_cast<std::uint64_t>(view.node->childNode.size())
                        << ", elementSize=" << static_cast<std::uint64_t>(elements) << "]";
        return false;
    }
    if (!PaddingCheckAndSkip(msg)) {
        return false;
    }
    std::uint8_t L = 0;
    std::uint64_t D = 0;
    if (!LengthFieldStep(msg, view, "STRUCTURE", L, D)) {
        return false;
    }
    if (IsOneLine()) {
        stream << "{ ";
    } else {
        AtStartRule(stream);
    }
    bool ok = false;
    if (view.node->isChildNodeEnableTlv) {
        // The size for wire type 4 is the node's TLV length-field size in every style.
        ok = DeserializeTlvStruct(msg, stream, view, *td, {view.node->tlvLengthFieldSize, D});
    } else {
        ok = DeserializeCommonStruct(msg, stream, view, *td, D);
    }
    if (IsOneLine()) {
        stream << " }";
    }
    // A structure marked isPlane adds no alignment and drops the padding its last member left
    // pending; others pad from where they end.
    PaddingAfter(msg, view, !td->definitions.isPlane);
    return ok;
}

bool TixSomeipDeserializer::DeserializeCommonStruct(Message& msg, std::stringstream& stream, const View& view,
                                                    const TypeDefinition& td, std::uint64_t dataLength) {
    const auto& elements = td.definitions.structureElements;
    const std::size_t n = elements.size();
    if (n == 0) {
        return true;
    }
    const std::uint64_t end = msg.offset + dataLength;
    // Counts from 1, so i == n marks the last member and i - 1 is the index into both lists.
    for (std::size_t i = 1; i <= n; ++i) {
        msg.dataTypeName = elements[i - 1].type;
        const View member{&view.node->childNode[i - 1], true};
        if (!StructPrintElement(msg, stream, elements[i - 1].name, member, {i == 1, i == n})) {
            return false;
        }
        // Another member may start only if the cursor plus pending padding is still within the
        // structure. With 6 bytes of data, a member ending at 4 with 2 pending is accepted and one
        // with 4 pending is not. The last member is not tested here, so its padding may reach
        // beyond the end and is settled by PaddingAfter.
        if (i != n && msg.offset + msg.paddingSize > end) {
            return false;
        }
    }
    return true;
}

// Separators differ by style, which is why both flags are needed. On one line a comma goes before
// each member but the first, as in "a" : 1, "b" : 2; in block style a line break goes after each
// member but the last.
bool TixSomeipDeserializer::StructPrintElement(Message& msg, std::stringstream& stream,
                                               const std::string& name, const View& memberView,
                                               std::pair<bool, bool> firstLast) {
    if (IsOneLine()) {
        if (!firstLast.first) {
            stream << ", ";
        }
        stream << '"' << name << "\" : ";
    } else {
        WriteTabs(msg, stream);
        ++msg.indent;
        stream << name << ": ";
    }
    if (!DeserializeSomeip(msg, stream, memberView)) {
        TixLog::Error() << "Deserialize struct failed[offset=" << msg.offset << ", elementName=" << name
                        << "]";
        return false;
    }
    if (!IsOneLine()) {
        --msg.indent;
        if (!firstLast.second) {
            stream << '\n';
        }
    }
    return true;
}

// Finds the index of the last member that will be printed, so that no line break follows it when
// the optional members after it are absent. If only member 0 of three is present and the others
// are optional, the result is 0. The search stops at a missing required member, where decoding
// fails anyway.
std::uint64_t TixSomeipDeserializer::GetOptionalLastNum(const View& view, const RecordDataIdResult& scan,
                                                        const TypeDefinition& td) const {
    std::uint64_t last = 0;
    const auto& elements = td.definitions.structureElements;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (scan.dataIdMap.count(view.node->childNode[i].dataId) != 0) {
            last = i;
        } else if (!elements[i].isOptional) {
            break;
        }
    }
    return last;
}

bool TixSomeipDeserializer::DeserializeTlvStruct(Message& msg, std::stringstream& stream, const View& view,
                                                 const TypeDefinition& td,
                                                 std::pair<std::uint8_t, std::uint64_t> lengths) {
    const std::uint64_t D = lengths.second;
    // The scan records where each data id sits before anything is decoded. Members can then be
    // printed in definition order whatever their order on the wire, and ids that match no member
    // are passed over.
    const RecordDataIdResult scan = Helper::RecordDataId(view.node->transformationProps.byteOrder,
                                                         lengths.first, msg.payload.data() + msg.offset, D);
    // A member that runs past the structure's data fails the structure as well.
    if (scan.endPosition >= Helper::kScanFailed || scan.endPosition > D) {
        TixLog::Error() << "Get tlv data id failed[dataType=" << msg.dataTypeName << ", offset=" << msg.offset
                        << ", dataLen=" << D << "]";
        return false;
    }
    const std::uint64_t last = GetOptionalLastNum(view, scan, td);
    const std::uint64_t start = msg.offset;
    const std::string self = msg.dataTypeName;
    const auto& elements = td.definitions.structureElements;
    bool printed = false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto& child = view.node->childNode[i];
        msg.dataTypeName = elements[i].type;
        auto it = scan.dataIdMap.find(child.dataId);
        if (it != scan.dataIdMap.end()) {
            // Positions count from the first data byte of the structure, so each member is reached
            // by a jump from start, independent of where the previous one ended.
            msg.offset = start + it->second.position;
            msg.paddingSize = 0;
            // Hands the width found in the payload to GetDataTypeLengthField, which reads it when
            // the member is a container. It has to be set before the member is decoded and is
            // overwritten by the next payload.
            child.tlvLengthFieldSize = it->second.lengthFieldSize;
            if (!StructPrintElement(msg, stream, elements[i].name, View{&child, true},
                                    {!printed, i == last})) {
                return false;
            }
            printed = true;
        } else if (!elements[i].isOptional) {
            TixLog::Error() << "Find data id failed[dataType=" << self << ", offset=" << msg.offset
                            << ", dataId=" << child.dataId << "]";
            return false;
        }
    }
    // The member decoded last need not be last on the wire, so the cursor is set past the whole
    // data area. With 20 bytes of data, finishing on a member at position 2 would otherwise leave
    // the cursor in the middle.
    msg.offset = start + D;
    return true;
}

// ---------------------------------------------------------------- VARIANT

bool TixSomeipDeserializer::DeserializeSomeipVariant(Message& msg, std::stringstream& stream,
                                                     const View& view) {
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        return ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
    }
    const auto& alternatives = td->definitions.variantTypes;
    if (view.node->childNode.size() != alternatives.size()) {
        TixLog::Error() << "Check variant is invalid[childNodeSize="
                        << static_cast<std::uint64_t>(view.node->childNode.size())
                        << ", elementSize=" << static_cast<std::uint64_t>(alternatives.size()) << "]";
    }
    if (!PaddingCheckAndSkip(msg)) {
        return false;
    }
    std::uint8_t L = 0;
    std::uint64_t D = 0;
    if (!LengthFieldStep(msg, view, "VARIANT", L, D)) {
        return false;
    }
    const std::uint8_t S = view.node->transformationProps.unionTypeSelectorLength;
    if (msg.Remaining() < S) {
        PrintLengthCheckErrorLog(msg.dataTypeName, msg.offset, S, "unionTypeLengthField");
        return false;
    }
    // The declared length covers the selector for a node with a data id, but starts after it
    // otherwise. With the selector at offset 10, 4 bytes wide, and a length of 8, the data ends at
    // 18 in the first case and at 22 in the second.
    const std::uint64_t dataStart = view.node->dataId != kNoDataId ? msg.offset : msg.offset + S;
    const std::uint64_t selector = Helper::GetDataLengthByLengthField(
        S, view.node->transformationProps.byteOrder, msg.payload.data() + msg.offset);
    // Selectors count from 1. With three alternatives 1 to 3 are accepted, 0 and 4 are not, and
    // the lookups below subtract 1.
    if (selector == 0 || selector > alternatives.size()) {
        TixLog::Error() << "Receive variant index is invalid[receiveIndex=" << selector
                        << ", elementSize=" << static_cast<std::uint64_t>(alternatives.size()) << "]";
        return false;
    }
    msg.offset += S;
    msg.dataTypeName = alternatives[selector - 1];
    if (!VariantElementPrint(msg, stream, view, selector, alternatives[selector - 1])) {
        return false;
    }
    // Has to come before the length check, which compares this padding with the declared end and
    // may replace it. In the other order the adjusted value would be added to or cleared.
    PaddingAfter(msg, view);
    return CheckVariantLength(L, dataStart + D, msg);
}

bool TixSomeipDeserializer::VariantElementPrint(Message& msg, std::stringstream& stream, const View& view,
                                                std::uint64_t selector, const std::string& typeName) {
    const bool v = IsValue(typeName);
    VariantPrintStyleHead(msg, stream, selector - 1, v);
    // Takes the zero-based index, like the child node lookup that follows. If that index has no
    // child node, the view is invalid and DeserializeSomeip fails.
    const View member = CreateChildNodeView(*view.node, selector - 1);
    if (!DeserializeSomeip(msg, stream, member)) {
        TixLog::Error() << "[Deserialize failed][offset=" << msg.offset << ", dataTypeName=" << typeName
                        << "]";
        return false;
    }
    VariantPrintStyleTail(msg, stream, v);
    return true;
}

bool TixSomeipDeserializer::CheckVariantLength(std::uint8_t lengthFieldSize, std::uint64_t end,
                                               Message& msg) const {
    // Without a length field there is no declared end to compare with; the length passed in was
    // only the rest of the payload.
    if (lengthFieldSize == 0) {
        return true;
    }
    if (msg.offset > end) {
        PrintLengthCheckErrorLog(msg.dataTypeName, msg.offset, end, "Insufficiant variant length field");
        return false;
    }
    // The rest of the declared data is skipped by the next read (the pending padding is 64 bits wide).
    if (msg.offset + msg.paddingSize < end) {
        // Replaces the pending padding instead of adding to it, as both are counted from the same
        // offset. With the cursor at 17, 3 bytes pending and the end at 22, the padding becomes 5;
        // had 6 been pending, it would stay 6.
        msg.paddingSize = end - msg.offset;
    }
    return true;
}

}  // namespace common
}  // namespace tixtools
}  // namespace tix
