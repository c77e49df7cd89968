/*
 * Turns JSON-described values into SOME/IP payload bytes by recursing over a type definition and a
 * matching tree of serialization nodes. Containers serialize each child into its own BitBuffer,
 * add up the lengths, and join the pieces behind an optional length field; lengths and offsets are
 * in bytes. A child's offset must be set before it is serialized, because alignment padding
 * depends on the position. Trailing padding is passed upward in paddingSize, so an enclosing
 * container can leave it out of its length field and the outermost call can cut it. Members of TLV
 * structures also get a two-byte tag and take no padding.
 */
#include "tix/tools/methodcall/tix_someip_serializer.h"

#include <limits>

#include "encode_util.h"
#include "securec.h"
#include "tix/common/serialize.h"
#include "tix/tools/serialize_config/serialize_config_helper.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixmethodcall {

using encode::StringMember;

namespace {

// Wraps one JSON child as an input of its own, so that elements, keys, values and members all go
// through the same recursive Serialize call. The name is carried along; elements reuse the name of
// their container.
InputParamInfo SubValue(const std::string& name, const ara::vandu::common::jsonParser::Document& value) {
    InputParamInfo sub;
    sub.name = name;
    sub.jsonValue = value;
    return sub;
}

// A node without a data id carries kNoDataId. This test decides whether padding is dropped,
// whether the length field may be resized and, for variants, what the length counts.
bool IsTlvMember(const wardend::SerializationNode& node) {
    return node.dataId != TixSomeipSerializer::kNoDataId;
}

// Dynamic wire type means the length field size is picked from the actual length instead of the
// configured size. The callers combine this with the TLV test, since the chosen size has to be
// announced by a tag.
bool IsDynamic(const wardend::SerializationNode& node) {
    return node.transformationProps.isDynamic == wardend::WireType::DYNAMIC;
}

// Copies the first count bytes of a piece to position, and fails instead of writing past
// buffer.length. The data vector must already be sized to at least buffer.length, so callers
// assign it before copying.
bool CopyInto(BitBuffer& buffer, std::uint64_t position, const std::vector<std::uint8_t>& bytes,
              std::uint64_t count) {
    // An empty piece succeeds before any pointer is used: data() of an empty vector may be null.
    // An empty container without a length field is a normal case of this.
    if (count == 0) {
        return true;
    }
    if (position > buffer.length || count > bytes.size() || buffer.data.size() < buffer.length) {
        return false;
    }
    // The destination limit is the room left after position, so a count larger than that makes
    // memcpy_s return an error, which becomes false here. The check above keeps the subtraction
    // from wrapping.
    return memcpy_s(buffer.data.data() + position, buffer.length - position, bytes.data(), count) == EOK;
}

}  // namespace

// The size map serves GetTagValueAt, which derives the TLV wire type of a primitive from its byte
// size. A primitive that is not listed gets no tag, and its TLV structure then fails to serialize.
// Strings are absent because they are handled before the lookup.
TixSomeipSerializer::TixSomeipSerializer(wardend::DriverType driverType,
                                         wardend::SerializationType serializationType,
                                         wardend::StructSerializationPolicy structPolicy,
                                         const DataTypeJsonMap& dataTypeJsonMap)
    : TixSerializer(driverType, serializationType, structPolicy, dataTypeJsonMap),
      baseTypeSizeMap_{{"bool", 1},     {"int8_t", 1},   {"uint8_t", 1}, {"float", 4},
                       {"int16_t", 2},  {"uint16_t", 2}, {"double", 8},  {"int32_t", 4},
                       {"uint32_t", 4}, {"int64_t", 8},  {"uint64_t", 8}} {}

TixSomeipSerializer::~TixSomeipSerializer() = default;

// Outermost entry: after the base class has built the payload, the padding still pending at its
// end is cut, as no value follows that would need aligning. Nested values go through the overload
// taking an InputParamInfo, so their padding survives until a container or this method deals with
// it.
bool TixSomeipSerializer::Serialize(const std::string& inputText, const std::string& dataTypeName,
                                    BitBuffer& buffer, const SerializeNodeConfig& config) {
    const bool ok = TixSerializer::Serialize(inputText, dataTypeName, buffer, config);
    // The comparison guards the unsigned subtraction. Resetting paddingSize afterwards keeps the
    // same bytes from being cut twice.
    if (ok && buffer.paddingSize <= buffer.length) {
        buffer.length -= buffer.paddingSize;
        buffer.data.resize(buffer.length);
        buffer.paddingSize = 0;
    }
    return ok;
}

// Builds the config for one level down. Validity is inherited, while the caller decides
// isParentLastNode, because only it knows whether this child ends the payload.
TixSerializer::SerializeNodeConfig TixSomeipSerializer::ChildConfig(const SerializeNodeConfig& parent,
                                                                    const wardend::SerializationNode& child,
                                                                    bool isParentLastNode) const {
    SerializeNodeConfig config;
    config.serializationNode = child;
    config.isValid = parent.isValid;
    config.isParentLastNode = isParentLastNode;
    return config;
}

// ---- alignment and length fields ----

bool TixSomeipSerializer::IsFixedLayout(const std::string& definition, std::uint32_t depth) const {
    // The judgement the SOME/IP decoder makes after arrays and structures: values,
    // enumerations and arrays or type references ("Definition") of them; never a structure.
    Document doc;
    // The depth limit ends the recursion for definitions that refer back to themselves; such a
    // type counts as not fixed and keeps its configured alignment.
    if (depth >= kMaxDepth || !doc.ParseStringToDocument(definition) || !doc["Type"].IsString()) {
        return false;
    }
    const std::string type = doc["Type"].GetString();
    if (type == "VALUE") {
        return doc["Primitive"].IsString() && doc["Primitive"].GetString() != "string";
    }
    if (type == "ENUMERATION") {
        return true;
    }
    if (type == "ARRAY" || type == "TYPE_REFERENCE") {
        std::string next;
        // An array is judged by its element type and a reference by its target. For example, a
        // reference to an array of uint16_t takes three steps, at depths 0, 1 and 2, and ends as
        // fixed.
        return FindDefinition(StringMember(doc, type == "ARRAY" ? "template" : "Definition"), next) &&
               IsFixedLayout(next, depth + 1);
    }
    return false;
}

// Yields the alignment to apply after a value, where 1 means no padding. TLV members and the value
// that ends the payload get 1, and so do fixed layouts when judgeType is set. With judgeType false
// the definition is not read, which is why callers may pass an empty one.
std::uint8_t TixSomeipSerializer::CalAligimentSize(const SerializeNodeConfig& config,
                                                   const std::string& definition, bool judgeType) const {
    const auto& node = config.serializationNode;
    // Both flags are needed: a node that is last among its siblings still needs padding if its
    // parent is followed by more data.
    if (IsTlvMember(node) || (config.isParentLastNode && node.isLastSerializeNode)) {
        return 1;
    }
    if (judgeType && IsFixedLayout(definition, 0)) {
        return 1;
    }
    return node.transformationProps.alignment;
}

std::uint64_t TixSomeipSerializer::GetAlignmentPaddingSize(std::uint64_t position,
                                                           std::uint8_t alignment) const {
    return tixtools::common::SerializeConfigHelper::GetAlignmentPaddingSize(position, alignment);
}

// Smallest length field that can hold the length: 255 gives 1 byte, 256 and 65535 give 2, 65536
// gives 4. GetComplexTypeTag has to choose its wire type at the same boundaries, or the tag would
// announce another field size than the one written.
std::uint64_t TixSomeipSerializer::GetDynamicLengthField(std::uint64_t length) const {
    if (length < 256) {
        return 1;
    }
    return length < 65536 ? 2 : 4;
}

// Tells whether dataLength can be expressed in a field of fieldSize bytes. Size 0 means that no
// length field is written, so any length passes. On failure it also reports LENGTH_FIELD_OVERFLOW
// through the callback, and an unknown field size is reported the same way.
bool TixSomeipSerializer::CheckLengthFieldSize(std::uint64_t fieldSize, std::uint64_t dataLength) const {
    bool fits = false;
    switch (fieldSize) {
        case 0:
            fits = true;
            break;
        case 1:
            fits = dataLength < 256;
            break;
        case 2:
            fits = dataLength < 65536;
            break;
        case 4:
            fits = dataLength <= 0xFFFFFFFFULL;
            break;
        default:
            TixLog::Warn() << "Unknown length field size [fieldSize=" << fieldSize << "]";
            break;
    }
    if (fits) {
        return true;
    }
    TixLog::Warn() << "Check length field size failed[fieldSize" << fieldSize << ", dataLength=" << dataLength
                   << "]";
    CallSerializeRetCallback(SerializeRetCode::LENGTH_FIELD_OVERFLOW);
    return false;
}

// Writes an unsigned number of 1, 2 or 4 bytes in the given byte order; besides length fields it
// also writes TLV tags and union selectors. For size 0 there is nothing to write and it succeeds,
// so callers need no special case for an absent field.
bool TixSomeipSerializer::CopyLengthField(BitBuffer& buffer, std::uint64_t fieldSize, std::uint64_t value,
                                          wardend::ByteOrder order, std::uint64_t position) const {
    if (fieldSize != 1 && fieldSize != 2 && fieldSize != 4) {
        return true;
    }
    std::vector<std::uint8_t> field(fieldSize, 0);
    encode::StoreUint(field.data(), value, fieldSize, order == wardend::ByteOrder::BIG_ENDIAN_ORDER);
    if (!CopyInto(buffer, position, field, fieldSize)) {
        TixLog::Warn() << "Someip serialize copy length field failed";
        return false;
    }
    return true;
}

// Appends the children one after another, with the padding contained in their length. position is
// both input and output: it starts behind the header and ends behind the last copied child.
bool TixSomeipSerializer::CopySubElementBitBuffer(BitBuffer& buffer, const std::vector<BitBuffer>& children,
                                                  std::uint64_t& position) const {
    for (const auto& child : children) {
        if (!CopyInto(buffer, position, child.data, child.length)) {
            return false;
        }
        position += child.length;
    }
    return true;
}

// Final step shared by arrays, vectors, maps and structures: joins the children behind the length
// field and adds padding. Example without TLV: a 4-byte length field, 10 data bytes whose last 2
// are the final child's padding, and 2 bytes of own padding give length 16, a length field value
// of 8 and paddingSize 4.
bool TixSomeipSerializer::HandleBitBuffer(BitBuffer& buffer, SerializeLengthStrcut& record,
                                          const SerializeNodeConfig& config,
                                          const std::vector<BitBuffer>& children) const {
    const auto& node = config.serializationNode;
    const bool tlv = IsTlvMember(node);
    // Only the last child's padding is pending. Padding of earlier children lies between values,
    // so it is real data and stays in the counted length.
    const std::uint64_t lastPad = children.empty() ? 0 : children.back().paddingSize;
    // A TLV member ends where its length says: the next tag follows at once, so the
    // padding its last child left pending is not written.
    const std::uint64_t dataLength = tlv ? record.dataLength - lastPad : record.dataLength;
    // The size must be settled before the check and the layout below, since the total length and
    // the start of the children depend on it.
    if (tlv && IsDynamic(node)) {
        record.lengthFieldSize = GetDynamicLengthField(dataLength);
    }
    if (!CheckLengthFieldSize(record.lengthFieldSize, dataLength)) {
        return false;
    }
    // Padding is computed from the absolute position, so the offset of this buffer counts too. A
    // container of the same size can therefore need different padding at another place in the
    // payload.
    record.paddingSize = GetAlignmentPaddingSize(buffer.offset + record.lengthFieldSize + record.dataLength,
                                                 static_cast<std::uint8_t>(record.alignmentSize));
    buffer.length = record.lengthFieldSize + record.dataLength + record.paddingSize;
    buffer.data.assign(buffer.length, 0);
    // The written value leaves out the last child's padding with and without TLV, so the length
    // ends at the last byte of real content.
    if (record.lengthFieldSize != 0 &&
        !CopyLengthField(buffer, record.lengthFieldSize, record.dataLength - lastPad,
                         node.transformationProps.byteOrder, 0)) {
        return false;
    }
    // The child's pending padding is added to the container's own, because both now lie together
    // at the end. A parent sees the sum as the padding of its last child and can exclude it in one
    // step.
    buffer.paddingSize = record.paddingSize + lastPad;
    std::uint64_t position = record.lengthFieldSize;
    if (!CopySubElementBitBuffer(buffer, children, position)) {
        return false;
    }
    // The cut comes after the copy because the children are copied with their full length and need
    // the room. In the example of 4 header bytes and 10 data bytes with 2 pending, 14 bytes are
    // built and 12 remain.
    if (tlv) {
        buffer.length -= buffer.paddingSize;
        buffer.data.resize(buffer.length);
        buffer.paddingSize = 0;
    }
    return true;
}

// ---- arrays, vectors, maps ----

bool TixSomeipSerializer::SerializeArrayByType(const InputParamInfo& input,
                                               const std::string& elementDefinition, BitBuffer& buffer,
                                               const SerializeNodeConfig& config) const {
    // Passes true for the layout judgement, so an array whose elements have a fixed layout gets no
    // padding after it. The null pointer means that a failing element adds no log line here.
    return SerializeElements(input, elementDefinition, buffer, config,
                             config.serializationNode.transformationProps.arrayLength, true,
                             "Someip serialize array has no child node, serialize failed", nullptr);
}

bool TixSomeipSerializer::SerializeVectorByType(const InputParamInfo& input,
                                                const std::string& elementDefinition, BitBuffer& buffer,
                                                const SerializeNodeConfig& config) const {
    // Unlike for arrays, the layout judgement is off: a vector keeps its configured alignment even
    // when its elements are plain numbers, unless it is a TLV member or ends the payload.
    return SerializeElements(input, elementDefinition, buffer, config,
                             config.serializationNode.transformationProps.vectorAndMapLength, false,
                             "Someip serialize vector has no child node, serialize failed",
                             "SerializeVectorSOMEIP serialize datatype failed.");
}

// Serializes the elements in input order, all with the first child node as their config. An empty
// input skips the loop and yields a length field of 0 plus padding. The first failing element
// aborts the whole container.
bool TixSomeipSerializer::SerializeElements(const InputParamInfo& input, const std::string& elementDefinition,
                                            BitBuffer& buffer, const SerializeNodeConfig& config,
                                            std::uint8_t lengthFieldSize, bool isArray,
                                            const char* noChildLine, const char* elementFailedLine) const {
    const auto& node = config.serializationNode;
    if (node.childNode.empty()) {
        TixLog::Warn() << noChildLine;
        return false;
    }
    SerializeLengthStrcut record;
    record.lengthFieldSize = lengthFieldSize;
    record.elementCount = input.jsonValue.Size();
    record.alignmentSize = CalAligimentSize(config, elementDefinition, isArray);
    const bool parentLast = config.isParentLastNode && node.isLastSerializeNode;
    SerializeNodeConfig childConfig = ChildConfig(config, node.childNode.front(), false);
    std::vector<BitBuffer> children;
    for (const auto& element : input.jsonValue.GetArray()) {
        BitBuffer child;
        // dataLength holds the size of all earlier elements including their padding, so this is
        // the element's true start. With offset 8, a 4-byte length field and two finished 4-byte
        // elements, the third starts at 20.
        child.offset = buffer.offset + lengthFieldSize + record.dataLength;
        // Only the final element of a container that itself ends the payload may drop its padding.
        // With three elements, the comparison holds when serializedCount is 2.
        childConfig.isParentLastNode = parentLast && record.serializedCount + 1 == record.elementCount;
        if (!Serialize(SubValue(input.name, element), elementDefinition, child, childConfig)) {
            if (elementFailedLine != nullptr) {
                TixLog::Warn() << elementFailedLine;
            }
            return false;
        }
        record.dataLength += child.length;
        ++record.serializedCount;
        children.push_back(std::move(child));
    }
    return HandleBitBuffer(buffer, record, config, children);
}

// Writes keys and values alternately without any header per entry. Child node 0 describes the key
// and child node 1 the value. Entries keep their input order, and repeated keys are written as
// they come.
bool TixSomeipSerializer::SerializeMapByType(const InputParamInfo& input, const std::string& keyDefinition,
                                             const std::string& valueDefinition, BitBuffer& buffer,
                                             const SerializeNodeConfig& config) const {
    const auto& node = config.serializationNode;
    if (node.childNode.size() != 2) {
        TixLog::Warn() << "Someip serialize map has wrong child node, serialize failed";
        return false;
    }
    SerializeLengthStrcut record;
    record.lengthFieldSize = node.transformationProps.auxLength;
    record.elementCount = input.jsonValue.Size();
    record.alignmentSize = CalAligimentSize(config, std::string(), false);
    const bool parentLast = config.isParentLastNode && node.isLastSerializeNode;
    // A key is always followed by its value and so can never end the payload; its config is the
    // same for all entries and is built once.
    const SerializeNodeConfig keyConfig = ChildConfig(config, node.childNode[0], false);
    SerializeNodeConfig valueConfig = ChildConfig(config, node.childNode[1], false);
    std::vector<BitBuffer> children;
    for (const auto& entry : input.jsonValue.GetArray()) {
        if (!entry.HasMember("key") || !entry.HasMember("value")) {
            TixLog::Warn() << "Input map params has not key or value label";
            return false;
        }
        BitBuffer key;
        key.offset = buffer.offset + node.transformationProps.auxLength + record.dataLength;
        if (!Serialize(SubValue("key", entry["key"]), keyDefinition, key, keyConfig)) {
            TixLog::Warn() << "SerializeMapElement serialize key failed.";
            return false;
        }
        record.dataLength += key.length;
        children.push_back(std::move(key));
        BitBuffer value;
        // dataLength already contains the key at this point, so the value is aligned relative to
        // the end of its key. Moving this above the addition would shift the value's position.
        value.offset = buffer.offset + node.transformationProps.auxLength + record.dataLength;
        valueConfig.isParentLastNode = parentLast && record.serializedCount + 1 == record.elementCount;
        if (!Serialize(SubValue("value", entry["value"]), valueDefinition, value, valueConfig)) {
            TixLog::Warn() << "SerializeMapElement serialize value failed.";
            return false;
        }
        record.dataLength += value.length;
        ++record.serializedCount;
        children.push_back(std::move(value));
    }
    return HandleBitBuffer(buffer, record, config, children);
}

// ---- structures ----

std::pair<bool, TixSomeipSerializer::SerializeLengthStrcut> TixSomeipSerializer::CheckAndInitLengthStruct(
    const std::vector<Document>& subelements, const SerializeNodeConfig& config,
    const std::string& structDefinition) const {
    // Definition members and child nodes are paired by index later on, so their counts must match.
    // The count is that of the definition, not of the input: an optional member left out of the
    // JSON does not change it.
    SerializeLengthStrcut record;
    const auto& node = config.serializationNode;
    if (subelements.size() != node.childNode.size()) {
        TixLog::Warn() << "Struct element msg size is not equal to node child config[msgSize"
                       << static_cast<std::uint64_t>(subelements.size())
                       << ", nodeSize=" << static_cast<std::uint64_t>(node.childNode.size()) << "]";
        return {false, record};
    }
    record.lengthFieldSize = node.transformationProps.structLength;
    record.alignmentSize = CalAligimentSize(config, structDefinition, true);
    return {true, record};
}

// Serializes members in definition order, looking each one up in the input by name. With TLV, a
// tag buffer goes into the child list before each member, so the final join produces tag, member,
// tag, member.
bool TixSomeipSerializer::SerializeStructByType(const InputParamInfo& input,
                                                const std::vector<Document>& subelements, BitBuffer& buffer,
                                                const SerializeNodeConfig& config,
                                                const std::string& structDefinition) {
    auto checked = CheckAndInitLengthStruct(subelements, config, structDefinition);
    if (!checked.first) {
        return false;
    }
    SerializeLengthStrcut& record = checked.second;
    const auto& node = config.serializationNode;
    const bool tlv = node.isChildNodeEnableTlv;
    const bool parentLast = config.isParentLastNode && node.isLastSerializeNode;
    std::vector<BitBuffer> children;
    for (std::size_t i = 0; i < subelements.size(); ++i) {
        const Document& sub = subelements[i];
        const auto& childNode = node.childNode[i];
        const std::string name = sub["Name"].GetString();
        if (!input.jsonValue.HasMember(name)) {
            // Only a TLV member can be left out: the peer reads every member of a plain structure.
            if (tlv && StringMember(sub, "IsOptional") == "true") {
                // A skipped member leaves no trace: neither tag nor length is added, and the index
                // moves on so that the following members keep their own child nodes.
                TixLog::Debug() << "Serialize type is optional, not exist [typeName=" << name;
                continue;
            }
            TixLog::Error() << "SerializeStruct struct does not have member:" << name;
            return false;
        }
        // Room for the tag is counted before the member's offset is computed, since the tag comes
        // first in the payload. With offset 0, a 4-byte length field and no earlier members, the
        // first member starts at 6.
        if (tlv) {
            record.dataLength += 2;
        }
        const std::string type = sub["Type"].GetString();
        std::string memberDefinition;
        if (!FindDefinition(type, memberDefinition)) {
            return false;
        }
        BitBuffer member;
        member.offset = buffer.offset + record.lengthFieldSize + record.dataLength;
        const auto memberConfig = ChildConfig(config, childNode, parentLast && childNode.isLastSerializeNode);
        if (!Serialize(SubValue(name, input.jsonValue[name]), memberDefinition, member, memberConfig)) {
            TixLog::Warn() << "SerializeStruct serialize member:" << name << " failed.";
            return false;
        }
        // The tag can be built only now, because the wire type of a dynamic member depends on its
        // serialized length. It still precedes the member, which is pushed afterwards.
        if (tlv && !InsertTagBuffer(type, childNode, member.length, children)) {
            return false;
        }
        record.dataLength += member.length;
        ++record.serializedCount;
        children.push_back(std::move(member));
    }
    return HandleBitBuffer(buffer, record, config, children);
}

// ---- TLV tags ----

std::uint16_t TixSomeipSerializer::GetComplexTypeTag(const wardend::SerializationNode& node,
                                                     std::uint64_t length) const {
    // Wire type 4 stands for a length field of the configured size; 5, 6 and 7 announce 1, 2 and 4
    // bytes.
    std::uint16_t wireType = 4;
    if (IsDynamic(node)) {
        // length includes the length field itself, hence the odd limits: 255 content bytes plus 1
        // give 256, and 65535 plus 2 give 65537. Content of 256 bytes takes a 2-byte field, makes
        // 258 and gets type 6, in line with GetDynamicLengthField.
        wireType = length <= 256 ? 5 : (length <= 65537 ? 6 : 7);
    }
    return static_cast<std::uint16_t>(node.dataId | (wireType << 12));
}

std::uint16_t TixSomeipSerializer::GetTagValue(const std::string& typeName,
                                               const wardend::SerializationNode& node,
                                               std::uint64_t length) const {
    return GetTagValueAt(typeName, node, length, 0);
}

// Resolves a type name down to a primitive or a complex type and combines its wire type with the
// data id. Node and length pass through unchanged, so an alias or enumeration is tagged like the
// type beneath it. The depth limit turns circular references into kNoTag, which makes the
// enclosing structure fail.
std::uint16_t TixSomeipSerializer::GetTagValueAt(const std::string& typeName,
                                                 const wardend::SerializationNode& node, std::uint64_t length,
                                                 std::uint32_t depth) const {
    // A data id has 12 bits; a larger one would overwrite the wire type.
    if (node.dataId > kMaxDataId || depth >= kMaxDepth) {
        return kNoTag;
    }
    std::string definition;
    Document doc;
    if (!FindDefinition(typeName, definition) || !doc.ParseStringToDocument(definition) ||
        !doc["Type"].IsString()) {
        return kNoTag;
    }
    const std::string type = doc["Type"].GetString();
    if (type == "VALUE") {
        if (!doc["Primitive"].IsString()) {
            return kNoTag;
        }
        const std::string primitive = doc["Primitive"].GetString();
        if (primitive == "String" || primitive == "string") {
            return GetComplexTypeTag(node, length);
        }
        auto it = baseTypeSizeMap_.find(primitive);
        if (it == baseTypeSizeMap_.end()) {
            return kNoTag;
        }
        // Primitives are encoded by size: 1, 2, 4 and 8 bytes give wire types 0, 1, 2 and 3. For a
        // uint32_t with data id 5 the tag is 5 | (2 << 12) = 0x2005.
        std::uint16_t wireType = 0;
        if (it->second == 8) {
            wireType = 3;
        } else if (it->second == 4) {
            wireType = 2;
        } else if (it->second == 2) {
            wireType = 1;
        }
        return static_cast<std::uint16_t>(node.dataId | (wireType << 12));
    }
    if (type == "TYPE_REFERENCE") {
        if (!doc["Typedef"].IsString()) {
            return kNoTag;
        }
        // The name in "Definition" takes precedence, and "Typedef" is the fallback when it is
        // empty. "Typedef" must be a string in either case.
        std::string referenced = StringMember(doc, "Definition");
        if (referenced.empty()) {
            referenced = doc["Typedef"].GetString();
        }
        return GetTagValueAt(referenced, node, length, depth + 1);
    }
    if (type == "ENUMERATION") {
        if (!doc["DataType"].IsString()) {
            return kNoTag;
        }
        return GetTagValueAt(doc["DataType"].GetString(), node, length, depth + 1);
    }
    // Whatever is neither a value, a reference nor an enumeration, such as an array or structure,
    // is tagged as a complex type.
    return GetComplexTypeTag(node, length);
}

// Appends the tag as a separate two-byte child, in the byte order of the member's own node.
// SerializeStructByType has already counted these two bytes, so the size here and the 2 added
// there must stay equal.
bool TixSomeipSerializer::InsertTagBuffer(const std::string& typeName, const wardend::SerializationNode& node,
                                          std::uint64_t length, std::vector<BitBuffer>& buffers) const {
    const std::uint16_t tag = GetTagValue(typeName, node, length);
    if (tag == kNoTag) {
        TixLog::Warn() << "Serialize struct get tag failed[subElement=" << typeName;
        return false;
    }
    BitBuffer tagBuffer;
    tagBuffer.length = 2;
    tagBuffer.data.assign(2, 0);
    if (!CopyLengthField(tagBuffer, 2, tag, node.transformationProps.byteOrder, 0)) {
        return false;
    }
    buffers.push_back(std::move(tagBuffer));
    return true;
}

// ---- variants ----

bool TixSomeipSerializer::SerializeVariantByType(const InputParamInfo& input,
                                                 const std::string& alternativeDefinition, BitBuffer& buffer,
                                                 const SerializeNodeConfig& config) const {
    const auto& node = config.serializationNode;
    const std::uint64_t index = input.jsonValue["index"].GetUint64();
    if (node.childNode.size() < index + 1) {
        TixLog::Warn() << "Serialize variant input index is more than node number";
        return false;
    }
    const std::uint8_t alignment = CalAligimentSize(config, std::string(), false);
    std::uint64_t lengthField = node.transformationProps.unionLengthField;
    const std::uint64_t selector = node.transformationProps.unionTypeSelectorLength;
    BitBuffer value;
    value.offset = buffer.offset + lengthField + selector;
    const auto valueConfig =
        ChildConfig(config, node.childNode[index], config.isParentLastNode && node.isLastSerializeNode);
    if (!Serialize(SubValue("", input.jsonValue["value"]), alternativeDefinition, value, valueConfig)) {
        return false;
    }
    const bool tlv = IsTlvMember(node);
    // The selector is part of the counted length here, so a value of 253 bytes with a 4-byte
    // selector makes 257 and needs a 2-byte length field.
    if (tlv && IsDynamic(node)) {
        lengthField = GetDynamicLengthField(value.length + selector);
    }
    const std::uint64_t padding =
        GetAlignmentPaddingSize(buffer.offset + lengthField + selector + value.length, alignment);
    // What the length field counts depends on the mode: the selector is included for TLV members
    // alone. With a 4-byte selector, a 4-byte value and no padding it holds 4 without TLV and 8
    // with it. Padding is part of the count, unlike in HandleBitBuffer.
    const std::uint64_t declared = value.length + padding + (tlv ? selector : 0);
    if (!CheckLengthFieldSize(lengthField, declared)) {
        return false;
    }
    buffer.length = lengthField + selector + value.length + padding;
    buffer.data.assign(buffer.length, 0);
    const auto order = node.transformationProps.byteOrder;
    // The selector is one higher than the index, so the first alternative is written as 1.
    if (!CopyLengthField(buffer, lengthField, declared, order, 0) ||
        !CopyLengthField(buffer, selector, index + 1, order, lengthField)) {
        return false;
    }
    std::uint64_t position = lengthField + selector;
    return CopySubElementBitBuffer(buffer, {value}, position);
}

// ---- strings ----

bool TixSomeipSerializer::EncodeString(const std::string& text, BitBuffer& out,
                                       const SerializeNodeConfig& config) const {
    return WriteToBitBuffer(text, out, config);
}

// Called after encoding has failed, to find out whether the string was too long for its length
// field. Failures with another cause return without a report.
void TixSomeipSerializer::ReportStringOverflow(const std::string& text,
                                               const SerializeNodeConfig& config) const {
    auto platformConfig = CreateSerializePtr(config);
    const auto size = tix::common::Serializer(tix::common::SomeipSerializer(platformConfig)).GetSize(text);
    if (size.GetResult().GetErrorCode() != tix::common::serialize::ErrorCode::kSizeOverflow) {
        return;
    }
    const std::uint64_t fieldSize = platformConfig->GetStringLengthFieldSize();
    // With the length field set to 0 the size limit no longer applies, so GetSize can deliver the
    // real length for the report. The configured size has to be read before it is overwritten
    // here.
    platformConfig->SetStringLengthFieldSize(0);
    const auto unbounded =
        tix::common::Serializer(tix::common::SomeipSerializer(platformConfig)).GetSize(text);
    (void)CheckLengthFieldSize(fieldSize, unbounded.GetSize());
}

// Encodes the string first and then copies it into a buffer with room for padding, because the
// padding depends on the encoded length. paddingSize is passed on so that an enclosing container
// can leave the padding out of its length.
bool TixSomeipSerializer::SerializeStringByType(const std::string& value, BitBuffer& buffer,
                                                const SerializeNodeConfig& config) const {
    BitBuffer encoded;
    if (!EncodeString(value, encoded, config)) {
        ReportStringOverflow(value, config);
        return ReturnLog("[TixSerializer][SerializeStringSOMEIP serialize string failed.]");
    }
    // TLV members and the last value of the payload take no padding, as for containers.
    const std::uint8_t alignment = CalAligimentSize(config, std::string(), false);
    const std::uint64_t padding = GetAlignmentPaddingSize(buffer.offset + encoded.length, alignment);
    buffer.length = encoded.length + padding;
    buffer.paddingSize = padding;
    buffer.data.assign(buffer.length, 0);
    if (!CopyInto(buffer, 0, encoded.data, encoded.length)) {
        return ReturnLog("[TixSerializer][SerializeStringSOMEIP copy string failed.]");
    }
    return true;
}

// Serializes a string whose size in bytes may not exceed length; a text of exactly that size is
// accepted. Command line text wins over the JSON value when both are present. Depending on the
// node, the result keeps its length field (TLV or legacy) or drops it.
bool TixSomeipSerializer::SerializeFixedStringByType(std::uint64_t length, const InputParamInfo& input,
                                                     BitBuffer& buffer,
                                                     const SerializeNodeConfig& config) const {
    if (input.cmdText.empty() && !input.jsonValue.IsString()) {
        return ReturnLog("[TixSerializer][SerializeFixedString input is not a string]");
    }
    const std::string text = !input.cmdText.empty() ? input.cmdText : input.jsonValue.GetString();
    if (text.size() > length) {
        return ReturnLog("[utf8 fixedstring len not enough][lenInMsg=" + std::to_string(length) + "]");
    }
    const auto& node = config.serializationNode;
    const bool tlv = IsTlvMember(node);
    // The changes go into a copy. The original node still has its data id, which the alignment and
    // dynamic checks below rely on.
    SerializeNodeConfig stringConfig = config;
    if (tlv) {
        stringConfig.serializationNode.dataId = kNoDataId;
        stringConfig.serializationNode.transformationProps.stringLength = node.tlvLengthFieldSize;
        TixLog::Verbose() << "[TixSerializer][FixedString is TLV, so change dataId and stringLengthField]"
                          << "[dataId=" << 65535 << ", stringLengthField=" << node.tlvLengthFieldSize << "]";
    }
    BitBuffer encoded;
    if (!EncodeString(text, encoded, stringConfig)) {
        ReportStringOverflow(text, stringConfig);
        return ReturnLog("[TixSerializer][SerializeFixedString serialize string failed.]");
    }
    // Encodes a second time when the size is dynamic, because the needed field size is known only
    // after the first pass. With a 4-byte field and 24 encoded bytes the content is 20, so the
    // field shrinks to 1 byte and the result to 21.
    if (tlv && IsDynamic(node) && config.isValid) {
        // The tag announces a length field sized from the length: write that one.
        auto& props = stringConfig.serializationNode.transformationProps;
        const std::uint64_t content = encoded.length - props.stringLength;
        props.stringLength = static_cast<std::uint8_t>(GetDynamicLengthField(content));
        if (!EncodeString(text, encoded, stringConfig)) {
            return ReturnLog("[TixSerializer][SerializeFixedString serialize string failed.]");
        }
    }
    std::uint64_t skip = 0;
    const char* copyFailed = "[TixSerializer][SerializeFixedString copy string failed]";
    // Outside TLV and legacy mode the leading length field is left out, as the config's
    // stringLength bytes, or 4 bytes when the config is not valid. The comparison with
    // encoded.length keeps the later subtraction and iterator offset within the data.
    if (!tlv && !node.transformationProps.legacyStringSerialization) {
        TixLog::Info() << "[SerializeFixedStringByType][Fixed String with BOM is not TLV]";
        skip = config.isValid ? node.transformationProps.stringLength : 4;
        copyFailed = "[TixSerializer][SerializeFixedString copy string failed.]";
        if (skip > encoded.length) {
            return ReturnLog(copyFailed);
        }
    }
    // Fixed strings are padded like strings: the decoder aligns the value after them.
    const std::uint64_t content = encoded.length - skip;
    const std::uint8_t alignment = CalAligimentSize(config, std::string(), false);
    const std::uint64_t padding = GetAlignmentPaddingSize(buffer.offset + content, alignment);
    buffer.length = content + padding;
    buffer.paddingSize = padding;
    buffer.data.assign(buffer.length, 0);
    // CopyInto reads its source from the beginning, so the skipped bytes are removed by making a
    // shortened copy.
    const std::vector<std::uint8_t> bytes(encoded.data.begin() + static_cast<std::ptrdiff_t>(skip),
                                          encoded.data.end());
    if (!CopyInto(buffer, 0, bytes, content)) {
        return ReturnLog(copyFailed);
    }
    return true;
}

}  // namespace tixmethodcall
}  // namespace tix
