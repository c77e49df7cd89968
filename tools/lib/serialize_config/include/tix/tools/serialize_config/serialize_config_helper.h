/*
 * Turns stored configuration bytes into records, judges JSON type descriptions, and supplies the
 * length, padding and byte order arithmetic for SOME/IP data. The class keeps no mutable state:
 * its methods are static and work on their arguments alone. The two node conversions report
 * failure as an empty Optional, while the PDU conversion falls back to a default record. The
 * alignment judgements recurse through a private dispatcher that looks type names up in the
 * definitions map. RecordDataId builds its index of tagged elements from the wire type and length
 * field helpers.
 */
#ifndef TIX_TOOLS_SERIALIZE_CONFIG_SERIALIZE_CONFIG_HELPER_H
#define TIX_TOOLS_SERIALIZE_CONFIG_SERIALIZE_CONFIG_HELPER_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ara/core/optional.h"
#include "rapidjson/fwd.h"
#include "tix/wardend/records.h"
#include "tix/wardend/serialization_node.h"

namespace tix {
namespace tixtools {
namespace common {

// An element at offset 0 with a one-byte length field holding 3 gives position 2, length 4 and
// lengthFieldSize 1, so the next tag starts at 6.
struct DataIdParams {
    std::uint64_t position{0};  // after the 2-byte tag, from the start of the scanned bytes
    std::uint64_t length{0};    // bytes after the tag, length field included
    std::uint8_t lengthFieldSize{0};
};

// An empty map alone does not mean failure, since scanning zero bytes also gives one, with
// endPosition 0. Compare endPosition with kScanFailed to tell the two apart.
struct RecordDataIdResult {
    std::unordered_map<std::uint16_t, DataIdParams> dataIdMap;
    std::uint64_t endPosition{0};
};

// Reading of serialization-configuration bytes and the small operations the SOME/IP
// decoder and encoder share. Multi-byte values in a byte order B are big-endian when B
// is 1 (BIG_ENDIAN_ORDER) and little-endian otherwise.
class SerializeConfigHelper {
  public:
    // This is the 32-bit all-ones value held in 64 bits, so a comparison with a 64-bit all-ones
    // value does not match it.
    static constexpr std::uint64_t kScanFailed = 0xFFFFFFFFULL;

    static ara::core::Optional<wardend::SerializationNode> ChangeRawDataToSomeipSerializeConfig(
        const std::vector<std::uint8_t>& rawData);
    static ara::core::Optional<wardend::SerializationNode> ChangeRawDataToConfigForMethod(
        const std::vector<std::uint8_t>& rawData);
    static wardend::PduConfigInfo ChangeRawDataToPduConfigInfo(const std::vector<std::uint8_t>& rawData);

    // The result is 1 for enumerations and non-string values, 2 for strings and for type kinds not
    // handled by name, and 0 when the description cannot be judged.
    static std::uint32_t JudgeNeedAligimentType(const std::string& json,
                                                const std::map<std::string, std::string>& definitions);
    static std::uint32_t JudgeValueAligiment(const rapidjson::Value& doc);
    static std::uint32_t JudgeArrayAligiment(const rapidjson::Value& doc,
                                             const std::map<std::string, std::string>& definitions,
                                             std::uint32_t depth = 0);
    static std::uint32_t JudgeStructAligiment(const rapidjson::Value& doc,
                                              const std::map<std::string, std::string>& definitions,
                                              std::uint32_t depth = 0);
    static std::uint32_t JudgeRefAligiment(const rapidjson::Value& doc,
                                           const std::map<std::string, std::string>& definitions,
                                           std::uint32_t depth = 0);

    static std::uint64_t GetAlignmentPaddingSize(std::uint64_t offset, std::uint8_t alignment);
    static std::uint64_t GetDataLengthByLengthField(std::uint64_t lengthFieldSize, wardend::ByteOrder order,
                                                    const std::uint8_t* field);
    static std::uint8_t GetLengthFieldByWireType(std::uint16_t wireType, std::uint8_t lengthFieldSize);
    static std::uint64_t GetShiftLength(std::uint16_t wireType, wardend::ByteOrder order,
                                        std::uint8_t lengthFieldSize, const std::uint8_t* field);
    static RecordDataIdResult RecordDataId(wardend::ByteOrder order, std::uint8_t lengthFieldSize,
                                           const std::uint8_t* data, std::uint64_t size);
    static std::uint16_t NtohsEx(std::uint16_t value, wardend::ByteOrder order);
    static std::uint32_t NtohlEx(std::uint32_t value, wardend::ByteOrder order);
    static std::uint64_t Ntohl64(std::uint64_t value, wardend::ByteOrder order);
    static std::uint8_t ChangeToolToCmByteOrder(wardend::ByteOrder order);

  private:
    static std::uint32_t JudgeAt(const std::string& json,
                                 const std::map<std::string, std::string>& definitions, std::uint32_t depth);
};

}  // namespace common
}  // namespace tixtools
}  // namespace tix

#endif
