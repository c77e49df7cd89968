#ifndef TIX_TIXBAG_SRC_BAG_BYTES_H
#define TIX_TIXBAG_SRC_BAG_BYTES_H

#include <cstdint>
#include <cstring>
#include <string>

namespace tix {
namespace tixbag {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "bag files are little-endian; this code assumes a "
              "little-endian host");

// Version gates of the format.
constexpr std::uint32_t kV100 = 100;
constexpr std::uint32_t kV110 = 110;
constexpr std::uint32_t kV120 = 120;
constexpr std::uint32_t kV130 = 130;
constexpr std::uint32_t kV140 = 140;
constexpr std::uint32_t kV150 = 150;
constexpr std::uint32_t kV160 = 160;
constexpr std::uint32_t kV170 = 170;
constexpr std::uint32_t kV180 = 180;
constexpr std::uint32_t kV190 = 190;
constexpr std::uint32_t kV210 = 210;
constexpr std::uint32_t kV230 = 230;

constexpr std::uint8_t kOpMessage = 2;
constexpr std::uint8_t kOpFileHeader = 3;
constexpr std::uint8_t kOpChunkIndex = 4;
constexpr std::uint8_t kOpChunkHeader = 5;
constexpr std::uint8_t kOpChunkInfo = 6;
constexpr std::uint8_t kOpConnection = 7;

// The fields of a connection record in their order, with the version that
// brought each. The writer's names, its values and the reader walk this list.
enum class ConnectionField {
    kOp,
    kId,
    kEvent,
    kType,
    kMsgDef,
    kDriverType,
    kSerializationType,
    kEventInfo,
    kStartTime,
    kEndTime,
    kMsgCount,
    kSerializationConfig
};
struct ConnectionFieldAt {
    ConnectionField field;
    const char* name;
    std::uint32_t since;
};
constexpr ConnectionFieldAt kConnectionFields[] = {
    {ConnectionField::kOp, "op", 0},
    {ConnectionField::kId, "id", 0},
    {ConnectionField::kEvent, "event", 0},
    {ConnectionField::kType, "type", 0},
    {ConnectionField::kMsgDef, "msgDef", kV120},
    {ConnectionField::kDriverType, "driverType", kV110},
    {ConnectionField::kSerializationType, "serializationType", kV160},
    {ConnectionField::kEventInfo, "eventInfo", 0},
    {ConnectionField::kStartTime, "startTime", kV190},
    {ConnectionField::kEndTime, "endTime", kV190},
    {ConnectionField::kMsgCount, "msgCount", kV190},
    {ConnectionField::kSerializationConfig, "serializationConfig", kV210},
};

constexpr std::uint32_t kMessageHeaderLen = 51;
// A message record: header length, the 51 header bytes, payload length.
constexpr std::uint32_t kMessageRecordHead = 4 + kMessageHeaderLen + 4;

// The fixed bytes of a message record as the writer lays it out: "op=" 2,
// "connectionId=" id (bytes 29-32), "timeStamp=" time (bytes 47-54), dataLen.
constexpr std::uint8_t kMessageHead[] = {51,  0,   0,   0,   4,   0,   0,   0,   'o', 'p',
                                         '=', 2,   17,  0,   0,   0,   'c', 'o', 'n', 'n',
                                         'e', 'c', 't', 'i', 'o', 'n', 'I', 'd', '='};
constexpr std::uint8_t kMessageTime[] = {18, 0, 0, 0, 't', 'i', 'm', 'e', 'S', 't', 'a', 'm', 'p', '='};
constexpr std::size_t kMessageTimeAt = sizeof(kMessageHead) + 4;

// True when rec (kMessageRecordHead bytes) is a message record in exactly the
// writer's layout, which the general header parser would accept as one.
inline bool IsPlainMessageRecord(const std::uint8_t* rec) {
    return std::memcmp(rec, kMessageHead, sizeof(kMessageHead)) == 0 &&
           std::memcmp(rec + kMessageTimeAt, kMessageTime, sizeof(kMessageTime)) == 0;
}

// Field value bytes of an integer.
template <typename T>
std::string Le(T v) {
    std::string s(sizeof(T), '\0');
    std::memcpy(&s[0], &v, sizeof(T));
    return s;
}

}  // namespace tixbag
}  // namespace tix

#endif
