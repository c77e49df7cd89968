/*
 * Implements the conversions, the JSON alignment judgement and the tagged-data scan. The versioned
 * conversions share one template that strips a 32-bit version and hands the remaining bytes to a
 * packed reader; the method conversion passes its whole buffer to the common deserializer instead.
 * The judgement starts in JudgeAt, which picks a handler by the "Type" text, and the handlers come
 * back to JudgeAt one level deeper for each definition they follow. The scan moves tag by tag, and
 * any failure discards what it has recorded so far.
 */
#include "tix/tools/serialize_config/serialize_config_helper.h"

#include "rapidjson/document.h"
#include "tix/base/json_input.h"
#include "tix/common/serialize.h"
#include "tix/tools/serialize_config/serialize_config_reader.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixtools {
namespace common {

namespace {

// Definitions may name each other in a circle, for example a reference whose Typedef leads back to
// itself. Descriptions are parsed at depths 0 to 63, and the next level gives 0, which ends the
// recursion.
constexpr std::uint32_t kMaxJudgeDepth = 64;

// Building the value with shifts gives the same result on any host and needs no alignment of p.
// Four readable bytes are required.
std::uint32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The 32-bit version ahead of a packed configuration, then the reader's
// record of the bytes after it; nothing when fewer than minSize bytes are
// given or the reader fails.
template <typename Reader>
auto ReadAfterVersion(const std::vector<std::uint8_t>& rawData, std::size_t minSize,
                      bool (Reader::*read)(const std::uint8_t*, std::uint64_t, std::uint32_t))
    -> ara::core::Optional<decltype(Reader().GetConfigInfo())> {
    // minSize must be at least 4, because the version read and the subtraction below both rely on
    // those four bytes being there.
    if (rawData.size() < minSize) {
        return {};
    }
    const std::uint32_t version = ReadLe32(rawData.data());
    Reader reader;
    // The reader works directly on rawData's bytes past the version, which is enough because it is
    // gone before this function returns. With exactly 4 bytes the remaining length is 0 and the
    // reader's Start refuses it.
    if (!(reader.*read)(rawData.data() + 4, rawData.size() - 4, version)) {
        return {};
    }
    return reader.GetConfigInfo();
}

// Any value other than BIG_ENDIAN_ORDER counts as little-endian, including one that matches no
// enumerator. The swapping helpers and the byte order conversion below all depend on this choice.
bool IsBig(wardend::ByteOrder order) {
    return order == wardend::ByteOrder::BIG_ENDIAN_ORDER;
}

bool HasString(const rapidjson::Value& v, const char* key) {
    // RapidJSON's FindMember may only be used on an object, so the kind is tested first. Callers
    // in turn rely on this check before they use operator[] and GetString.
    if (!v.IsObject()) {
        return false;
    }
    auto it = v.FindMember(key);
    return it != v.MemberEnd() && it->value.IsString();
}

}  // namespace

ara::core::Optional<wardend::SerializationNode> SerializeConfigHelper::ChangeRawDataToSomeipSerializeConfig(
    const std::vector<std::uint8_t>& rawData) {
    TixLog::InitLog();
    TixLog::Verbose() << "Change raw data to someip serialize config[rawDataSize="
                      << static_cast<std::uint64_t>(rawData.size()) << "]";
    return ReadAfterVersion<tixbag::TixSOMEIPConfigSerialize>(
        rawData, 4, &tixbag::TixSOMEIPConfigSerialize::GetSerializationNode);
}

ara::core::Optional<wardend::SerializationNode> SerializeConfigHelper::ChangeRawDataToConfigForMethod(
    const std::vector<std::uint8_t>& rawData) {
    TixLog::InitLog();
    TixLog::Verbose() << "[Change raw data to someip serialize config for method][rawDataSize="
                      << static_cast<std::uint64_t>(rawData.size()) << "]";
    if (rawData.empty()) {
        return {};
    }
    wardend::SerializationNode node;
    // Method configurations carry no separate version prefix here: the deserializer receives the
    // buffer from its first byte, so these bytes are not interchangeable with those of the SOME/IP
    // conversion above.
    tix::common::Deserializer deserializer{tix::common::ShmDeserializer(tix::common::ShmSerializeConfig())};
    const auto result = deserializer.Deserialize(node, rawData.data(), rawData.size());
    if (result.HasError()) {
        TixLog::Error() << "[SerializeConfigHelper][ChangeRawDataToConfigForMethod deserialize failed]";
        return {};
    }
    return node;
}

wardend::PduConfigInfo SerializeConfigHelper::ChangeRawDataToPduConfigInfo(
    const std::vector<std::uint8_t>& rawData) {
    TixLog::InitLog();
    TixLog::Verbose() << "[SerializeConfigHelper][Change raw data to s2s pdu config][rawDataSize="
                      << static_cast<std::uint64_t>(rawData.size()) << "]";
    return ReadAfterVersion<tixbag::TixPduConfigInfoSerialize>(
               rawData, 5, &tixbag::TixPduConfigInfoSerialize::GetPduConfigInfo)
        .value_or(wardend::PduConfigInfo());
}

std::uint32_t SerializeConfigHelper::JudgeNeedAligimentType(
    const std::string& json, const std::map<std::string, std::string>& definitions) {
    return JudgeAt(json, definitions, 0);
}

std::uint32_t SerializeConfigHelper::JudgeAt(const std::string& json,
                                             const std::map<std::string, std::string>& definitions,
                                             std::uint32_t depth) {
    // The depth is tested before parsing, so a circular definition costs a bounded number of
    // parses.
    if (depth >= kMaxJudgeDepth) {
        return 0;
    }
    rapidjson::Document doc;
    if (!tix::base::ParseJsonInput(doc, json) || !HasString(doc, "Type")) {
        return 0;
    }
    const std::string type = doc["Type"].GetString();
    if (type == "VALUE") {
        return JudgeValueAligiment(doc);
    }
    if (type == "ARRAY") {
        return JudgeArrayAligiment(doc, definitions, depth);
    }
    if (type == "TYPE_REFERENCE") {
        return JudgeRefAligiment(doc, definitions, depth);
    }
    if (type == "STRUCTURE") {
        return JudgeStructAligiment(doc, definitions, depth);
    }
    if (type == "ENUMERATION") {
        return 1;
    }
    // A readable "Type" that none of the branches knows gives 2, whereas a missing or non-text one
    // has already given 0.
    return 2;
}

std::uint32_t SerializeConfigHelper::JudgeValueAligiment(const rapidjson::Value& doc) {
    if (!HasString(doc, "Primitive")) {
        return 0;
    }
    const std::string primitive = doc["Primitive"].GetString();
    // Only these two spellings count as text. A primitive named "STRING" would give 1 like a
    // number.
    return (primitive == "String" || primitive == "string") ? 2 : 1;
}

std::uint32_t SerializeConfigHelper::JudgeArrayAligiment(
    const rapidjson::Value& doc, const std::map<std::string, std::string>& definitions, std::uint32_t depth) {
    if (!HasString(doc, "template")) {
        return 0;
    }
    // An array takes the result of its element type and its element count plays no part: an array
    // of strings gives 2, and one whose element type is not in definitions gives 0.
    auto it = definitions.find(doc["template"].GetString());
    return it == definitions.end() ? 0 : JudgeAt(it->second, definitions, depth + 1);
}

std::uint32_t SerializeConfigHelper::JudgeRefAligiment(const rapidjson::Value& doc,
                                                       const std::map<std::string, std::string>& definitions,
                                                       std::uint32_t depth) {
    if (!HasString(doc, "Typedef")) {
        return 0;
    }
    auto it = definitions.find(doc["Typedef"].GetString());
    return it == definitions.end() ? 0 : JudgeAt(it->second, definitions, depth + 1);
}

std::uint32_t SerializeConfigHelper::JudgeStructAligiment(
    const rapidjson::Value& doc, const std::map<std::string, std::string>& definitions, std::uint32_t depth) {
    if (!doc.IsObject() || !doc.HasMember("Subelements") || !doc["Subelements"].IsArray()) {
        return 0;
    }
    // Starting from 1 means that a structure with no members gives 1.
    std::uint32_t result = 1;
    for (const auto& member : doc["Subelements"].GetArray()) {
        if (!HasString(member, "Type")) {
            // The loop goes on, so a later member can still decide the result. A member without a
            // type followed by a string gives 2, while one followed by a number gives 0.
            result = 0;
            continue;
        }
        auto it = definitions.find(member["Type"].GetString());
        if (it == definitions.end()) {
            return 0;
        }
        const std::uint32_t sub = JudgeAt(it->second, definitions, depth + 1);
        // The first member that is not 1 settles the structure, so order matters: a string before
        // a member judged 0 gives 2, and the reverse order gives 0.
        if (sub != 1) {
            return sub;
        }
    }
    return result;
}

std::uint64_t SerializeConfigHelper::GetAlignmentPaddingSize(std::uint64_t offset, std::uint8_t alignment) {
    // Alignments 0 and 1 need no padding, and leaving here also keeps 0 away from the modulo
    // below.
    if (alignment < 2) {
        return 0;
    }
    // The added 16 changes the result only for alignments that do not divide 16. Offset 5 with
    // alignment 4 gives 21 % 4 = 1 and 3 bytes of padding; offset 0 with alignment 32 gives 16
    // bytes rather than none.
    const std::uint64_t r = (offset + 16) % alignment;
    return r == 0 ? 0 : alignment - r;
}

std::uint64_t SerializeConfigHelper::GetDataLengthByLengthField(std::uint64_t lengthFieldSize,
                                                                wardend::ByteOrder order,
                                                                const std::uint8_t* field) {
    switch (lengthFieldSize) {
        case 1:
            return field[0];
        case 2: {
            // The bytes are first joined as little-endian and then swapped for big-endian order.
            // Bytes 00 05 form 0x0500, which becomes 5 when big-endian and stays 1280 otherwise.
            std::uint16_t v = static_cast<std::uint16_t>(field[0] | (field[1] << 8));
            return NtohsEx(v, order);
        }
        case 4:
            return NtohlEx(ReadLe32(field), order);
        default:
            // Other sizes give 0 without reading field, so a size of 0 is allowed with no length
            // bytes present.
            return 0;
    }
}

std::uint8_t SerializeConfigHelper::GetLengthFieldByWireType(std::uint16_t wireType,
                                                             std::uint8_t lengthFieldSize) {
    switch (wireType) {
        // Wire type 4 uses the configured size, while 5, 6 and 7 state their own. Types 0 to 3
        // have a fixed width and fall to the default, as they carry no length field.
        case 4:
            return lengthFieldSize;
        case 5:
            return 1;
        case 6:
            return 2;
        case 7:
            return 4;
        default:
            return 0;
    }
}

std::uint64_t SerializeConfigHelper::GetShiftLength(std::uint16_t wireType, wardend::ByteOrder order,
                                                    std::uint8_t lengthFieldSize, const std::uint8_t* field) {
    static const std::uint64_t kFixed[4] = {1, 2, 4, 8};
    // The fixed widths are returned without reading field. The length field types below do read
    // it, so the caller must first make sure that its bytes are present.
    if (wireType < 4) {
        return kFixed[wireType];
    }
    if (wireType > 7) {
        return 0;
    }
    const std::uint8_t size = GetLengthFieldByWireType(wireType, lengthFieldSize);
    // The length field counts itself in: wire type 5 with a field value of 3 gives 4.
    return size + GetDataLengthByLengthField(size, order, field);
}

RecordDataIdResult SerializeConfigHelper::RecordDataId(wardend::ByteOrder order, std::uint8_t lengthFieldSize,
                                                       const std::uint8_t* data, std::uint64_t size) {
    RecordDataIdResult result;
    // Clearing the map keeps a caller from using the elements found before the failure.
    auto fail = [&result] {
        result.dataIdMap.clear();
        result.endPosition = kScanFailed;
        return result;
    };
    std::uint64_t pos = 0;
    while (pos < size) {
        if (size - pos < 2) {
            TixLog::Error() << "[TLV][Lack of enough code stream to get tag]";
            return fail();
        }
        // The big-endian bytes 50 01 give tag 0x5001, hence wire type 5 and dataId 1. The top bit
        // of the tag is masked out and has no effect.
        const std::uint16_t tag =
            NtohsEx(static_cast<std::uint16_t>(data[pos] | (data[pos + 1] << 8)), order);
        const std::uint16_t wireType = static_cast<std::uint16_t>((tag >> 12) & 7U);
        const std::uint16_t dataId = static_cast<std::uint16_t>(tag & 0xFFFU);
        pos += 2;
        const std::uint8_t fieldSize = GetLengthFieldByWireType(wireType, lengthFieldSize);
        // This must come before GetShiftLength, which reads the length field at pos.
        if (size - pos < fieldSize) {
            TixLog::Error() << "[TLV][Lack of enough code stream to get pos length][dataId" << dataId << "]";
            return fail();
        }
        const std::uint64_t occupied = GetShiftLength(wireType, order, lengthFieldSize, data + pos);
        // Zero arises for wire type 4 with a configured length field size of 0: the element's
        // extent is then unknown and the next tag cannot be found.
        if (occupied == 0) {
            return fail();
        }
        // A dataId may appear once only, since the map has room for one position per id.
        if (result.dataIdMap.count(dataId) != 0) {
            TixLog::Error() << "[TLV][Has duplicate dataId][dataId" << dataId << "]";
            return fail();
        }
        result.dataIdMap[dataId] = DataIdParams{pos, occupied, fieldSize};
        // pos already stands after the tag, so only the length field and the data are skipped. For
        // bytes 50 01 02 AA BB it goes from 2 to 5.
        pos += occupied;
    }
    result.endPosition = pos;
    return result;
}

std::uint16_t SerializeConfigHelper::NtohsEx(std::uint16_t value, wardend::ByteOrder order) {
    return IsBig(order) ? __builtin_bswap16(value) : value;
}

std::uint32_t SerializeConfigHelper::NtohlEx(std::uint32_t value, wardend::ByteOrder order) {
    return IsBig(order) ? __builtin_bswap32(value) : value;
}

std::uint64_t SerializeConfigHelper::Ntohl64(std::uint64_t value, wardend::ByteOrder order) {
    return IsBig(order) ? __builtin_bswap64(value) : value;
}

std::uint8_t SerializeConfigHelper::ChangeToolToCmByteOrder(wardend::ByteOrder order) {
    return IsBig(order) ? 1 : 0;
}

}  // namespace common
}  // namespace tixtools
}  // namespace tix
