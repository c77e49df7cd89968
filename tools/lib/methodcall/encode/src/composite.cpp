// Composite categories of the request encoder: arrays, vectors, maps, structures,
// variants, enumerations, type references, fixed strings and strings.
#include <limits>

#include "encode_util.h"
#include "securec.h"
#include "tix/tools/methodcall/tix_serializer.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixmethodcall {

using encode::StoreUint;
using encode::StringMember;

namespace {

// Checked before the members are copied, so an oversized definition is refused without that cost.
// 50000 entries still pass, 50001 do not.
constexpr std::size_t kMaxStructEntries = 50000;

// "^[1-9]\d*$" by hand: std::regex recurses once per digit, and a definition's text
// of some 40 000 digits took the whole stack.
bool IsPositiveDecimal(const std::string& text) {
    // The first digit may not be zero, so "0" and "04" count as no padding at all, while "12"
    // passes. The scan covers the whole text, so a sign, a space or a trailing letter fails too.
    return !text.empty() && text[0] >= '1' && text[0] <= '9' &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// cmdText stays empty on purpose: SerializeFixedStringByType prefers it when it is set, so a
// nested value must not inherit the text of its container.
InputParamInfo SubValue(const std::string& name, const ara::vandu::common::jsonParser::Document& value) {
    InputParamInfo sub;
    sub.name = name;
    sub.jsonValue = value;
    return sub;
}

// Replaces the buffer's content by prefix + entries; offset and paddingSize stay.
bool Join(BitBuffer& buffer, const std::vector<std::uint8_t>& prefix, const std::vector<BitBuffer>& elements,
          std::uint64_t total) {
    // total has to be the sum of the entries' lengths. A smaller value makes a copy below fail for
    // lack of room, a larger one leaves zero bytes at the end that count as encoded data. With a
    // 4-byte prefix and entries of 2 and 3 bytes, length is 9 and the entries land at 4 and 6.
    buffer.length = prefix.size() + total;
    buffer.data.assign(buffer.length, 0);
    std::uint64_t position = 0;
    // memcpy_s refuses a destination of size zero, so an empty prefix before empty content, as for
    // an array without elements, must not reach it.
    if (!prefix.empty()) {
        if (memcpy_s(buffer.data.data(), buffer.data.size(), prefix.data(), prefix.size()) != EOK) {
            return false;
        }
        position = prefix.size();
    }
    for (const auto& e : elements) {
        // An empty entry at the very end would leave no room at position, and memcpy_s reports
        // that as an error; skipping it keeps a trailing empty structure from failing its
        // container.
        if (e.length == 0) {
            continue;
        }
        // The first test keeps the read inside the entry, the remaining room passed to memcpy_s
        // keeps the write inside the buffer.
        if (e.length > e.data.size() || memcpy_s(buffer.data.data() + position, buffer.length - position,
                                                 e.data.data(), e.length) != EOK) {
            return false;
        }
        position += e.length;
    }
    return true;
}

// Holds 32 bits, so callers compare the value with the uint32 maximum first. The value 3 becomes
// 03 00 00 00, or 00 00 00 03 with bigEndian set.
std::vector<std::uint8_t> Prefix32(std::uint64_t value, bool bigEndian) {
    std::vector<std::uint8_t> out(4, 0);
    StoreUint(out.data(), value, 4, bigEndian);
    return out;
}

}  // namespace

// Unlike Join, this neither sizes nor clears the buffer: the caller sets length and data
// beforehand and fills whatever lies in front of position. On failure, entries copied earlier stay
// in place.
bool TixSerializer::CopyBuffers(BitBuffer& buffer, const std::vector<BitBuffer>& elements,
                                std::uint64_t position) {
    for (const auto& e : elements) {
        if (e.length == 0) {
            continue;  // nothing to copy; an empty child is valid
        }
        // position is compared first because the room is an unsigned difference: at position 9 in
        // a buffer of 8 bytes it would wrap to a huge number instead of going negative.
        if (position > buffer.length || e.length > e.data.size() || buffer.data.size() < buffer.length ||
            memcpy_s(buffer.data.data() + position, buffer.length - position, e.data.data(), e.length) !=
                EOK) {
            return false;
        }
        position += e.length;
    }
    return true;
}

bool TixSerializer::CopyContainerBuffer(BitBuffer& buffer, const std::vector<BitBuffer>& elements) const {
    // The first 4 bytes are left for a 32-bit prefix, which the caller writes itself.
    return CopyBuffers(buffer, elements, 4);
}

// ---- arrays ----

bool TixSerializer::SerializeArray(const InputParamInfo& input, const std::string& definition,
                                   BitBuffer& buffer, const SerializeNodeConfig& config) const {
    Document doc;
    // "length" is a number held as JSON text, such as "3"; a plain JSON number fails here.
    if (!doc.ParseStringToDocument(definition) || !doc["template"].IsString() || !doc["length"].IsString()) {
        TixLog::Warn() << "[TixSerializer][SerializeArray ParseStringToDocument failed]";
        return false;
    }
    const std::string elementType = doc["template"].GetString();
    std::string elementDefinition;
    if (!FindDefinition(elementType, elementDefinition)) {
        TixLog::Warn() << "[SerializeArray dataType is unknown][dataType=" << elementType << "]";
        return false;
    }
    int length = 0;
    if (!encode::ReadDecimalPrefix(doc["length"].GetString(), length)) {
        TixLog::Warn() << "[TixSerializer][SerializeArray length is invalid]";
        return false;
    }
    // A negative length becomes a very large count, -1 for example 4294967295, so the size
    // comparison below turns it down for any input of ordinary size.
    const auto count = static_cast<std::uint32_t>(length);
    // The count must match exactly because the base array layout writes no length or count: a
    // reader can take the number of elements from the type definition alone.
    if (!input.jsonValue.IsArray() || input.jsonValue.Size() != count) {
        TixLog::Warn() << "[TixSerializer][Input array value is not equal to array size.]";
        return false;
    }
    return SerializeArrayByType(input, elementDefinition, buffer, config);
}

// Puts the elements one after the other with no prefix, for either driver type. An array of length
// zero succeeds and yields an empty buffer.
bool TixSerializer::SerializeArrayByType(const InputParamInfo& input, const std::string& elementDefinition,
                                         BitBuffer& buffer, const SerializeNodeConfig& config) const {
    std::vector<BitBuffer> elements;
    std::uint64_t total = 0;
    if (!SerializeElements(input, elementDefinition, config, elements, total)) {
        return false;
    }
    return Join(buffer, {}, elements, total);
}

// Encodes each element into a buffer of its own, because its size is known only afterwards and the
// prefix in front depends on the sum. total is added to and not reset, so callers start it at
// zero. When an element fails, elements and total keep what was gathered before it, and callers
// drop both.
bool TixSerializer::SerializeElements(const InputParamInfo& input, const std::string& elementDefinition,
                                      const SerializeNodeConfig& config, std::vector<BitBuffer>& elements,
                                      std::uint64_t& total) const {
    for (const auto& element : input.jsonValue.GetArray()) {
        BitBuffer child;
        // This goes through the virtual dispatch, so an element that is itself a container takes
        // the layout of the actual encoder class. Array entries have no names of their own and
        // carry the container's.
        if (!Serialize(SubValue(input.name, element), elementDefinition, child, config)) {
            return false;
        }
        total += child.length;
        elements.push_back(std::move(child));
    }
    return true;
}

// ---- vectors ----

bool TixSerializer::SerializeVector(const InputParamInfo& input, const std::string& definition,
                                    BitBuffer& buffer, const SerializeNodeConfig& config) const {
    Document doc;
    // No "length" is asked for, unlike for an array: the number of elements comes from the input
    // and travels in the prefix.
    if (!doc.ParseStringToDocument(definition) || !doc["template"].IsString()) {
        TixLog::Warn() << "[TixSerializer][SerializeVector parse jsonstring failed.]";
        return false;
    }
    const std::string elementType = doc["template"].GetString();
    std::string elementDefinition;
    if (!FindDefinition(elementType, elementDefinition)) {
        TixLog::Warn() << "[SerializeVector dataType is unknown][dataType=" << elementType << "]";
        return false;
    }
    if (!input.jsonValue.IsArray()) {
        TixLog::Warn() << "[TixSerializer][Input params is not vector type]";
        return false;
    }
    return SerializeVectorByType(input, elementDefinition, buffer, config);
}

bool TixSerializer::SerializeVectorByType(const InputParamInfo& input, const std::string& elementDefinition,
                                          BitBuffer& buffer, const SerializeNodeConfig& config) const {
    // The two layouts differ in what the 4-byte prefix means. For three elements of 2 bytes each,
    // DDS writes the element count 3 in little-endian order and SOME/IP writes the byte count 6 in
    // big-endian order. A driver type other than these two fails without a log line.
    if (driverType_ == wardend::DriverType::DDS) {
        return SerializeVectorDDS(input, elementDefinition, buffer);
    }
    if (driverType_ == wardend::DriverType::SOMEIP) {
        return SerializeVectorSOMEIP(input, elementDefinition, buffer, config);
    }
    return false;
}

bool TixSerializer::SerializeVectorDDS(const InputParamInfo& input, const std::string& elementDefinition,
                                       BitBuffer& buffer) const {
    const std::uint64_t count = input.jsonValue.Size();
    // The DDS layout has no serialization nodes, so the elements get default settings and the
    // caller's config is not passed down.
    const SerializeNodeConfig defaults;
    std::vector<BitBuffer> elements;
    std::uint64_t total = 0;
    if (!SerializeElements(input, elementDefinition, defaults, elements, total)) {
        TixLog::Warn() << "[TixSerializer][SerializeVectorDDS serialize datatype fail]";
        return false;
    }
    // Prefix32 has room for 32 bits, so a larger count is refused here instead of losing its upper
    // part.
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        TixLog::Warn() << "[TixSerializer][SerializeVectorDDS serialize datatype fail]";
        return false;
    }
    return Join(buffer, Prefix32(count, false), elements, total);
}

bool TixSerializer::SerializeVectorSOMEIP(const InputParamInfo& input, const std::string& elementDefinition,
                                          BitBuffer& buffer, const SerializeNodeConfig& config) const {
    std::vector<BitBuffer> elements;
    std::uint64_t total = 0;
    if (!SerializeElements(input, elementDefinition, config, elements, total)) {
        TixLog::Warn() << "[TixSerializer][SerializeVectorSOMEIP serialize datatype failed.]";
        return false;
    }
    // total covers the elements alone and not the length field in front. Elements of 6 bytes give
    // a prefix of 00 00 00 06 and a buffer of 10 bytes.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        TixLog::Warn() << "[TixSerializer][SerializeVectorSOMEIP serialize datatype failed.]";
        return false;
    }
    return Join(buffer, Prefix32(total, true), elements, total);
}

// ---- maps ----

bool TixSerializer::SerializeMap(const InputParamInfo& input, const std::string& definition,
                                 BitBuffer& buffer, const SerializeNodeConfig& config) const {
    Document doc;
    if (!doc.ParseStringToDocument(definition) || !doc["key"].IsString() || !doc["value"].IsString()) {
        TixLog::Warn() << "[TixSerializer][SerializeMapSOMEIP parse string to document failed.]";
        return false;
    }
    // Both types are resolved before the input is looked at, so a map with an unknown key or value
    // type fails even when the input has no entries.
    const std::string keyType = doc["key"].GetString();
    const std::string valueType = doc["value"].GetString();
    std::string keyDefinition;
    if (!FindDefinition(keyType, keyDefinition)) {
        TixLog::Warn() << "[SerializeMapSOMEIP key dataType is unknown.][dataType=" << keyType << "]";
        return false;
    }
    std::string valueDefinition;
    if (!FindDefinition(valueType, valueDefinition)) {
        TixLog::Warn() << "[SerializeMapSOMEIP value dataType is unknown.][dataType=" << valueType << "]";
        return false;
    }
    // A map is entered as a JSON array of objects with "key" and "value". The names in a JSON
    // object can only be strings, whereas a key here may have any type that has a definition.
    if (!input.jsonValue.IsArray()) {
        TixLog::Warn() << "[TixSerializer][Serialize input map is not a array]";
        return false;
    }
    return SerializeMapByType(input, keyDefinition, valueDefinition, buffer, config);
}

bool TixSerializer::SerializeMapByType(const InputParamInfo& input, const std::string& keyDefinition,
                                       const std::string& valueDefinition, BitBuffer& buffer,
                                       const SerializeNodeConfig& config) const {
    if (driverType_ == wardend::DriverType::DDS) {
        return SerializeMapDDS(input, keyDefinition, valueDefinition, buffer);
    }
    if (driverType_ == wardend::DriverType::SOMEIP) {
        return SerializeMapSOMEIP(input, keyDefinition, valueDefinition, buffer, config);
    }
    return false;
}

// Handles the whole map, not one entry: keys and values are appended alternately as separate
// buffers, so two entries give key, value, key, value. The order is that of the input. Like
// SerializeElements, it adds to total, which the caller starts at zero.
bool TixSerializer::SerializeMapElement(const InputParamInfo& input,
                                        const std::pair<std::string, std::string>& definitions,
                                        std::vector<BitBuffer>& elements, std::uint64_t& total,
                                        const SerializeNodeConfig& config) const {
    // SerializeMap has tested this already, but the method is public and can be called without it.
    if (!input.jsonValue.IsArray()) {
        return false;
    }
    // Entries are neither sorted nor compared, so two with the same key are both encoded and both
    // counted.
    for (const auto& entry : input.jsonValue.GetArray()) {
        if (!entry.HasMember("key") || !entry.HasMember("value")) {
            TixLog::Warn() << "SerializeMapElement key or value failed.";
            return false;
        }
        BitBuffer key;
        if (!Serialize(SubValue("key", entry["key"]), definitions.first, key, config)) {
            TixLog::Warn() << "SerializeMapElement serialize key failed.";
            return false;
        }
        total += key.length;
        elements.push_back(std::move(key));
        BitBuffer value;
        if (!Serialize(SubValue("value", entry["value"]), definitions.second, value, config)) {
            TixLog::Warn() << "[TixSerializer][SerializeMapElement serialize value failed.]";
            return false;
        }
        total += value.length;
        elements.push_back(std::move(value));
    }
    return true;
}

bool TixSerializer::SerializeMapDDS(const InputParamInfo& input, const std::string& keyDefinition,
                                    const std::string& valueDefinition, BitBuffer& buffer) const {
    // Taken from the input and not from elements, which holds two buffers per entry: a map of 2
    // entries has 4 buffers and the prefix 2.
    const std::uint64_t count = input.jsonValue.Size();
    std::vector<BitBuffer> elements;
    std::uint64_t total = 0;
    if (!SerializeMapElement(input, {keyDefinition, valueDefinition}, elements, total,
                             SerializeNodeConfig()) ||
        count > std::numeric_limits<std::uint32_t>::max()) {
        TixLog::Warn() << "[TixSerializer][SerializeMapDDS serialize map element failed.]";
        return false;
    }
    return Join(buffer, Prefix32(count, false), elements, total);
}

bool TixSerializer::SerializeMapSOMEIP(const InputParamInfo& input, const std::string& keyDefinition,
                                       const std::string& valueDefinition, BitBuffer& buffer,
                                       const SerializeNodeConfig& config) const {
    std::vector<BitBuffer> elements;
    std::uint64_t total = 0;
    // total is filled by the call on the left, so the call has to come before the comparison; ||
    // guarantees that order.
    if (!SerializeMapElement(input, {keyDefinition, valueDefinition}, elements, total, config) ||
        total > std::numeric_limits<std::uint32_t>::max()) {
        TixLog::Warn() << "[TixSerializer][SerializeMapSOMEIP serialize map element failed]";
        return false;
    }
    return Join(buffer, Prefix32(total, true), elements, total);
}

// ---- structures ----

bool TixSerializer::SerializeStruct(const InputParamInfo& input, const std::string& definition,
                                    BitBuffer& buffer, const SerializeNodeConfig& config) {
    Document doc;
    if (!doc.ParseStringToDocument(definition) || !doc["Subelements"].IsArray()) {
        TixLog::Warn() << "[TixSerializer][SerializeStruct parse string to document failed.]";
        return false;
    }
    const auto entries = doc["Subelements"].GetArray();
    if (entries.Size() > kMaxStructEntries) {
        return false;
    }
    // The members are copied into a vector because the virtual layout method and
    // SerializeStructElement take them in that form.
    std::vector<Document> subelements;
    subelements.reserve(entries.Size());
    for (const auto& entry : entries) {
        subelements.push_back(entry);
    }
    // All members are checked before the first one is encoded, constants included.
    // SerializeStructElement relies on this when it reads "Name" and "Type" as strings without
    // testing them.
    for (const auto& entry : subelements) {
        if (!entry["Name"].IsString() || !entry["Type"].IsString()) {
            TixLog::Warn() << "[TixSerializer][SerializeStruct element json context is not correct.]";
            return false;
        }
        const std::string type = entry["Type"].GetString();
        if (dataTypeJsonMap_.find(type) == dataTypeJsonMap_.end()) {
            TixLog::Warn() << "[SerializeStruct datatype is unknown][dateType=" << type << "]";
            return false;
        }
    }
    return SerializeStructByType(input, subelements, buffer, config, definition);
}

bool TixSerializer::SerializeStructByType(const InputParamInfo& input,
                                          const std::vector<Document>& subelements, BitBuffer& buffer,
                                          const SerializeNodeConfig& config,
                                          const std::string& structDefinition) {
    (void)structDefinition;
    // The flag is read and cleared before any member is encoded. It therefore applies to the
    // outermost structure alone: nested structures come back through this method and find it
    // false, so they write their padding. Clearing it after the members would drop the padding at
    // each level. This write is also why the structure path is not const.
    const bool outer = disableOutLayerAlignment_;
    disableOutLayerAlignment_ = false;
    std::vector<BitBuffer> elements;
    const auto result = SerializeStructElement(input, subelements, outer, elements, config);
    if (!result.first) {
        return false;
    }
    // This is also reached when the members are all constants or are themselves empty, not just
    // when the definition lists none.
    if (result.second == 0) {
        // Nothing to carry: an empty structure takes no bytes, as the decoders and the
        // platform's plain layout expect.
        buffer.length = 0;
        // The data is cleared along with length, so bytes from an earlier use of the buffer do not
        // stay behind.
        buffer.data.clear();
        TixLog::Verbose() << "Serialize empty struct finished.";
        return true;
    }
    if (!Join(buffer, {}, elements, result.second)) {
        return false;
    }
    TixLog::Verbose() << "SerializeStruct finished.";
    return true;
}

// Walks the members in the order of the definition, which fixes the layout whatever the order in
// the input. Input members that the definition does not list are not looked at. Returns success
// and the summed length, padding runs included; on failure the length is 0 and elements may be
// partly filled.
std::pair<bool, std::uint64_t> TixSerializer::SerializeStructElement(const InputParamInfo& input,
                                                                     const std::vector<Document>& subelements,
                                                                     bool outerAlignmentDisabled,
                                                                     std::vector<BitBuffer>& elements,
                                                                     const SerializeNodeConfig& config) {
    std::uint64_t total = 0;
    for (const auto& entry : subelements) {
        const Document constant = entry["IsConstant"];
        // Only the text "true" marks a constant; a JSON boolean does not. A constant takes no
        // bytes, may be missing from the input, and its "Padding" is passed over as well.
        if (constant.IsString() && constant.GetString() == "true") {
            continue;
        }
        const std::string name = entry["Name"].GetString();
        const std::string type = entry["Type"].GetString();
        if (!input.jsonValue.HasMember(name)) {
            TixLog::Warn() << "SerializeStruct struct does not have member:" << name;
            return {false, 0};
        }
        std::string memberDefinition;
        BitBuffer member;
        if (!FindDefinition(type, memberDefinition) ||
            !Serialize(SubValue(name, input.jsonValue[name]), memberDefinition, member, config)) {
            TixLog::Warn() << "SerializeStruct serialize member:" << name << " failed.";
            return {false, 0};
        }
        total += member.length;
        elements.push_back(std::move(member));
        const Document padding = entry["Padding"];
        // Padding is written just for CM serialization over DDS, and not in a structure whose
        // outer alignment is switched off. A missing, zero or non-decimal "Padding" means none and
        // is no error.
        if (!padding.IsString() || !IsPositiveDecimal(padding.GetString()) ||
            serializationType_ != wardend::SerializationType::CM || driverType_ != wardend::DriverType::DDS ||
            outerAlignmentDisabled) {
            continue;
        }
        const std::string text = padding.GetString();
        // The size test comes first because std::stoul throws on a number it can't hold. Five
        // digits are enough for the maximum of 65535: "100000" fails on its size, "70000" on its
        // value.
        if (text.size() > 5 || std::stoul(text) > std::numeric_limits<std::uint16_t>::max()) {
            TixLog::Warn() << "SerializeStruct padding of member:" << name << " is illegal[Padding=" << text
                           << "]";
            return {false, 0};
        }
        // The zero bytes go in as an entry of their own, so Join copies them like a member. A
        // 1-byte member with padding "3" puts the next member 4 bytes after its own start.
        BitBuffer run;
        run.length = std::stoul(text);
        run.data.assign(run.length, 0);
        total += run.length;
        elements.push_back(std::move(run));
        TixLog::Verbose() << "SerializeStructElement struct gets padding value finished.";
    }
    return {true, total};
}

// ---- variants ----

bool TixSerializer::CheckVariantIsValid(const InputParamInfo& input, Document& definitionDocument,
                                        const std::string& definition) const {
    // The parsed definition is handed back through definitionDocument, so SerializeVariant can
    // pick the alternative without parsing again.
    if (!definitionDocument.ParseStringToDocument(definition) ||
        !definitionDocument["Subelements"].IsArray()) {
        TixLog::Warn() << "[TixSerializer][Variant Subelements field parse wrong]";
        return false;
    }
    const auto alternatives = definitionDocument["Subelements"].GetArray();
    // An empty list has to be refused before the index test below, where Size() - 1 would wrap for
    // a size of zero and let any index through.
    if (alternatives.Empty()) {
        TixLog::Warn() << "[TixSerializer][Variant sub element is empty]";
        return false;
    }
    if (!input.jsonValue["index"].IsUint() || !input.jsonValue.HasMember("value")) {
        TixLog::Warn() << "[TixSerializer][Variant input info index/value field parse wrong]";
        return false;
    }
    const std::uint32_t index = input.jsonValue["index"].GetUint();
    // The input index counts from zero: with three alternatives 0 to 2 pass and 3 is refused.
    if (index > alternatives.Size() - 1) {
        TixLog::Warn() << "Variant input index is more than max index.[inputIndex=" << index
                       << ", maxIndex=" << static_cast<std::uint64_t>(alternatives.Size() - 1);
        return false;
    }
    // Each alternative is checked, not just the chosen one, so a malformed entry fails the variant
    // whichever index the input gives.
    for (const auto& alternative : alternatives) {
        if (!alternative["Type"].IsString()) {
            TixLog::Warn() << "[TixSerializer][Variant sub type field parse wrong]";
            return false;
        }
    }
    return true;
}

bool TixSerializer::SerializeVariant(const InputParamInfo& input, const std::string& definition,
                                     BitBuffer& buffer, const SerializeNodeConfig& config) const {
    Document doc;
    if (!CheckVariantIsValid(input, doc, definition)) {
        return false;
    }
    const std::uint32_t index = input.jsonValue["index"].GetUint();
    std::string alternativeDefinition;
    if (!FindDefinition(doc["Subelements"][index]["Type"].GetString(), alternativeDefinition)) {
        return false;
    }
    return SerializeVariantByType(input, alternativeDefinition, buffer, config);
}

bool TixSerializer::SerializeVariantByType(const InputParamInfo& input,
                                           const std::string& alternativeDefinition, BitBuffer& buffer,
                                           const SerializeNodeConfig& config) const {
    // Read again because the parameters carry just the chosen definition. SerializeVariant has run
    // CheckVariantIsValid before, so the member is known to be an unsigned number in range.
    const std::uint32_t index = input.jsonValue["index"].GetUint();
    BitBuffer payload;
    if (!Serialize(SubValue("", input.jsonValue["value"]), alternativeDefinition, payload, config)) {
        return false;
    }
    if (payload.length > std::numeric_limits<std::uint32_t>::max()) {
        TixLog::Warn() << "[TixSerializer][Serialize variant failed]";
        return false;
    }
    // Length and selector in the protocol's byte order, as the decoders read them.
    const bool bigEndian = driverType_ == wardend::DriverType::SOMEIP;
    // Four bytes of length and four of selector. The length counts the payload alone, without
    // these 8 bytes.
    std::vector<std::uint8_t> prefix(8, 0);
    StoreUint(prefix.data(), payload.length, 4, bigEndian);
    // The selector on the wire counts from one, while the input index counts from zero. For
    // SOME/IP, index 2 with a 4-byte payload gives 00 00 00 04 00 00 00 03, then the payload, 12
    // bytes in all.
    StoreUint(prefix.data() + 4, static_cast<std::uint64_t>(index) + 1, 4, bigEndian);
    if (!Join(buffer, prefix, {payload}, payload.length)) {
        TixLog::Warn() << "[TixSerializer][Serialize variant failed]";
        return false;
    }
    return true;
}

// ---- enumerations and type references ----

bool TixSerializer::SerializeEnum(const InputParamInfo& input, const std::string& definition,
                                  BitBuffer& buffer, const SerializeNodeConfig& config) const {
    Document doc;
    if (!doc.ParseStringToDocument(definition) || !doc["DataType"].IsString()) {
        TixLog::Warn() << "[TixSerializer][SerializeEnum parse string to document failed.]";
        return false;
    }
    // An enumeration is encoded as its underlying type. The input is the number itself: enumerator
    // names are not looked up, nor is the number compared with the listed values.
    const std::string underlying = doc["DataType"].GetString();
    std::string underlyingDefinition;
    if (!FindDefinition(underlying, underlyingDefinition)) {
        TixLog::Warn() << "[SerializeEnum dataType is unknown][dataType=" << underlying << "]";
        return false;
    }
    return Serialize(input, underlyingDefinition, buffer, config);
}

bool TixSerializer::SerializeTypeRef(const InputParamInfo& input, const std::string& definition,
                                     BitBuffer& buffer, const SerializeNodeConfig& config) const {
    Document doc;
    // "Typedef" has to be a string even where "Definition" supplies the referenced type.
    if (!doc.ParseStringToDocument(definition) || !doc["Typedef"].IsString()) {
        TixLog::Warn() << "[TixSerializer][SerializeTypeRef ParseStringToDocument failed]";
        return false;
    }
    // The bytes follow "Definition", as the decoders read them; "Typedef" where it is absent.
    std::string referenced = StringMember(doc, "Definition");
    if (referenced.empty()) {
        referenced = doc["Typedef"].GetString();
    }
    std::string referencedDefinition;
    if (!FindDefinition(referenced, referencedDefinition)) {
        TixLog::Warn() << "[SerializeTypeRef datatype is unknown][dateType=" << referenced << "]";
        return false;
    }
    // Resolves one step; a reference to another reference comes back here through the dispatch.
    // The input is passed on unchanged, with its cmdText, so an alias of a scalar still takes its
    // value from the command line.
    return Serialize(input, referencedDefinition, buffer, config);
}

// ---- fixed strings and strings ----

bool TixSerializer::SerializeFixedString(const InputParamInfo& input, const std::string& definition,
                                         BitBuffer& buffer, const SerializeNodeConfig& config) const {
    Document doc;
    if (!doc.ParseStringToDocument(definition) || !doc["length"].IsString()) {
        TixLog::Warn() << "[TixSerializer][SerializeFixedString ParseStringToDocument failed]";
        return false;
    }
    int length = 0;
    // The sign has to be tested before the conversion to an unsigned 64-bit length: -1 would
    // become the largest value there and admit a text of any size.
    if (!encode::ReadDecimalPrefix(doc["length"].GetString(), length) || length < 0) {
        TixLog::Warn() << "[Fixed string length in json is invalid. " << definition << "]";
        return false;
    }
    return SerializeFixedStringByType(static_cast<std::uint64_t>(length), input, buffer, config);
}

bool TixSerializer::WriteFixedStringDDS(const std::string& text, BitBuffer& buffer) const {
    // Mark, characters and terminator: the layout both decoders read for a fixed string.
    BitBuffer out;
    // Three mark bytes and one terminator besides the characters: "abc" takes 7 bytes, EF BB BF 61
    // 62 63 00. The text is not filled up to the declared length, so it takes 7 bytes in a string
    // of length 10 as well.
    out.length = text.size() + 4;
    // The zero fill supplies the terminator; nothing writes the last byte later.
    out.data.assign(out.length, 0);
    out.data[0] = 0xEF;
    out.data[1] = 0xBB;
    out.data[2] = 0xBF;
    if (!text.empty() && memcpy_s(out.data.data() + 3, out.length - 3, text.data(), text.size()) != EOK) {
        return false;
    }
    // The result is built aside and moved in at the end, so a failed copy leaves the caller's
    // buffer as it was.
    buffer.data = std::move(out.data);
    buffer.length = out.length;
    return true;
}

bool TixSerializer::SerializeFixedStringByType(std::uint64_t length, const InputParamInfo& input,
                                               BitBuffer& buffer, const SerializeNodeConfig& config) const {
    if (input.cmdText.empty() && !input.jsonValue.IsString()) {
        TixLog::Warn() << "[TixSerializer][SerializeFixedString input is not a string]";
        return false;
    }
    // Command-line text wins over the JSON value. Empty text counts as not given, so an empty
    // fixed string has to arrive as the JSON value "".
    const std::string text = !input.cmdText.empty() ? input.cmdText : input.jsonValue.GetString();
    // The limit applies to the bytes of the text, without mark or terminator; a text of exactly
    // this length passes.
    if (length < text.size()) {
        TixLog::Warn() << "[TixSerializer][SerializeFixedString length not enough][lengthInMsg=" << length
                       << "]";
        return false;
    }
    if (driverType_ == wardend::DriverType::DDS) {
        return WriteFixedStringDDS(text, buffer);
    }
    BitBuffer encoded;
    // A result shorter than 4 bytes is refused because the subtraction below is unsigned and would
    // wrap.
    if (!WriteToBitBuffer(text, encoded, config) || encoded.length < 4) {
        TixLog::Warn() << "[TixSerializer][SerializeFixedString serialize primitive type failed.]";
        return false;
    }
    // The first 4 bytes, the length field in front of a SOME/IP string, are dropped, as the size
    // of a fixed string is bounded by its type. An encoded string of 12 bytes leaves 8.
    buffer.length = encoded.length - 4;
    buffer.data.assign(encoded.data.begin() + 4, encoded.data.end());
    return true;
}

bool TixSerializer::SerializeStringByType(const std::string& value, BitBuffer& buffer,
                                          const SerializeNodeConfig& config) const {
    // Encoding goes into a local buffer, so the caller's keeps its content on failure, and its
    // offset and paddingSize in either case. Unlike a fixed string, the value has no limit to
    // check and keeps what the platform serializer puts in front of it.
    BitBuffer encoded;
    if (!WriteToBitBuffer(value, encoded, config)) {
        TixLog::Warn() << "[TixSerializer][SerializeStringDDS serialize primitive type failed.]";
        return false;
    }
    buffer.data = std::move(encoded.data);
    buffer.length = encoded.length;
    return true;
}

}  // namespace tixmethodcall
}  // namespace tix
