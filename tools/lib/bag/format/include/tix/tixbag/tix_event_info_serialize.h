#ifndef TIX_TIXBAG_TIX_EVENT_INFO_SERIALIZE_H
#define TIX_TIXBAG_TIX_EVENT_INFO_SERIALIZE_H

#include <cstdint>
#include <vector>

#include "ara/core/span.h"
#include "tix/tixbag/bag_records.h"

namespace tix {
namespace tixbag {

namespace detail {
// The event info and its bytes, as both bindings keep them.
class EventInfoBytes {
  public:
    const std::uint8_t* GetBuffPtr() const { return buff_.data(); }
    std::uint64_t GetBuffSize() const { return buffLen_; }
    tix::wardend::EventInfo GetEventInfo() const { return eventInfo_; }

  protected:
    tix::wardend::EventInfo eventInfo_;
    std::uint64_t buffLen_{0};
    std::vector<std::uint8_t> buff_;
    std::uint64_t offset_{0};
    std::uint32_t version_{0};
};
}  // namespace detail

// The "eventInfo" bytes of a DDS connection record, for a given bag version.
class TixEventInfoSerialize : public detail::EventInfoBytes {
  public:
    bool SetEventInfo(const tix::wardend::EventInfo& eventInfo, std::uint32_t version);
    bool SetSerializeData(const std::uint8_t* data, std::uint32_t length, std::uint32_t version);

    static std::uint64_t GetDDSEventInfoSize(const tix::wardend::DDSEventInfo& info, std::uint32_t version);

  private:
    bool SerializeEventInfo();
    bool DeSerializeEventInfo(const std::uint8_t* data, std::uint64_t length);
};

// The "eventInfo" bytes of a SOME/IP connection record.
class TixSOMEIPEventInfoSerialize : public detail::EventInfoBytes {
  public:
    bool SetEventInfo(const tix::wardend::EventInfo& eventInfo, std::uint32_t version);
    bool SetSerializeData(ara::core::Span<const std::uint8_t> data, std::uint32_t version);

    // 0 when the short name or the group list is too long to encode.
    static std::uint64_t GetSOMEIPEventInfoSize(const tix::wardend::SomeipEventInfo& info,
                                                std::uint32_t version);
    static bool CheckBaseTypeSize(ara::core::Span<const std::uint8_t> data) { return data.size() >= 19; }

  private:
    bool SerializeEventInfo();
    bool DeSerializeEventInfo(const std::uint8_t* data, std::uint64_t length);
};

}  // namespace tixbag
}  // namespace tix

#endif
