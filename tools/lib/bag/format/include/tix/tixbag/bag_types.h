#ifndef TIX_TIXBAG_BAG_TYPES_H
#define TIX_TIXBAG_BAG_TYPES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tix/tixbag/bag_records.h"

namespace tix {
namespace tixbag {

constexpr std::uint32_t CURRENT_BAG_VERSION = 270;
constexpr const char CURRENT_BAG_VERSION_STR[] = "2.7";

// Chunk compression of a bag file.
enum class FileCompressionType : std::uint32_t { NONE = 0, GZIP = 1, ZLIB = 2 };

// One recorded event on one transport.
struct Connection {
    std::uint32_t id{0};
    std::string event;
    std::string recordingName;
    std::string type;
    std::string msgDef;
    tix::wardend::DriverType driverType{};
    tix::wardend::EventInfo eventInfo;
    tix::wardend::SerializeConfig serializeConfig;
    std::uint64_t startTime{0};
    std::uint64_t endTime{0};
    std::uint64_t msgCount{0};
};

struct ChunkInfo {
    std::uint32_t connectionCount{0};
    std::uint64_t startTime{0};
    std::uint64_t endTime{0};
    std::uint64_t chunkPos{0};
    std::map<std::uint32_t, std::uint32_t> connectionCounts;
};

struct MessageIndex {
    std::uint64_t time{0};
    std::uint64_t msgPos{0};
    std::uint64_t chunkDataPos{0};
};

inline bool operator<(const MessageIndex& a, const MessageIndex& b) {
    return a.time < b.time;
}

// The messages of one connection, ordered by time; entries of equal time
// stay in file order.
using MessageIndexList = std::vector<MessageIndex>;

// Identity of an event across bags: the ordered maps of the writer and the
// player are keyed by it.
class PlayedEventIndex {
  public:
    void SetDDSEventIndex(tix::wardend::DriverType driverType, const std::string& topicName,
                          const std::string& networkSegment, std::uint16_t domainId);
    void SetSOMEIPEventIndex(tix::wardend::DriverType driverType, const std::string& networkSegment,
                             std::uint16_t eventId);
    void SetServiceId(std::uint16_t id) { serviceId_ = id; }
    void SetInstanceId(std::uint16_t id) { instanceId_ = id; }

    tix::wardend::DriverType GetDriverType() const { return driverType_; }
    std::uint16_t GetServiceId() const { return serviceId_; }
    std::uint16_t GetInstanceId() const { return instanceId_; }
    std::uint16_t GetEventId() const { return eventId_; }
    const std::string& GetTopicName() const { return topicName_; }
    const std::string& GetNetworkSegment() const { return networkSegment_; }
    std::uint16_t GetDomainId() const { return domainId_; }

    // Orders by service id, segment, instance id, event id, topic, domain;
    // the driver type takes no part.
    bool operator<(const PlayedEventIndex& other) const;
    bool operator==(const PlayedEventIndex& other) const;

  private:
    tix::wardend::DriverType driverType_{};
    std::uint16_t serviceId_{0};
    std::uint16_t instanceId_{0};
    std::uint16_t eventId_{0};
    std::string topicName_;
    std::string networkSegment_;
    std::uint16_t domainId_{0};
};

struct ChunkConSumInfo {
    std::uint64_t startTime{UINT64_MAX};
    std::uint64_t endTime{0};
    std::uint64_t msgCount{0};
};

struct BagChangeInfo {
    bool isOk{false};
    std::uint64_t inode{0};
    std::uint64_t mtime{0};
};

inline bool operator==(const BagChangeInfo& a, const BagChangeInfo& b) {
    return a.isOk == b.isOk && a.inode == b.inode && a.mtime == b.mtime;
}

// Receives one message payload.
class TixBuffer {
  public:
    TixBuffer() = default;
    ~TixBuffer() { delete[] data_; }
    TixBuffer(const TixBuffer&) = delete;
    TixBuffer& operator=(const TixBuffer&) = delete;

    // n 0 fails; a new size reallocates; the same size zeroes the bytes.
    bool SetSize(std::uint32_t n);
    // Releases the bytes (an empty payload).
    void Clear();
    std::uint32_t GetSize() const { return size_; }
    std::uint8_t* GetData() const { return data_; }
    bool IsValid() const { return isValid_; }
    void SetValid(bool valid) { isValid_ = valid; }

  private:
    std::uint8_t* data_{nullptr};
    std::uint32_t size_{0};
    bool isValid_{true};
};

}  // namespace tixbag
}  // namespace tix

#endif
