#ifndef TIX_TIXBAG_EVENT_MSG_H
#define TIX_TIXBAG_EVENT_MSG_H

#include <cstdint>
#include <string>
#include <vector>

#include "tix/tixbag/bag_records.h"

namespace tix {
namespace tixbag {

// What the bag file receives of an event with every message.
struct EventMsg {
    std::string recordingEvent_;
    std::string eventName_;
    std::string dataType_;
    std::string msgDef_;
    tix::wardend::DriverType driverType_{};
    tix::wardend::DDSEventInfo ddsEventInfo_;
    tix::wardend::SomeipEventInfo someipEventInfo_;
    tix::wardend::SerializeConfig serializeConfig_;
};

// An event as an application that writes bags describes it, with the payload
// of its current sample.
class EventMsgInfo {
  public:
    virtual ~EventMsgInfo() = default;
    virtual std::int32_t Init() = 0;
    virtual void SetBuffer(std::vector<std::uint8_t>&& buffer) = 0;
    virtual const std::vector<std::uint8_t>& GetBuffer() const = 0;
    virtual bool GetEventInfoStatus() const = 0;
    virtual const tix::wardend::EventRegisterInfo& GetEventInfo() const = 0;
    virtual const std::string& GetEventDataTypeRef() const = 0;
};

}  // namespace tixbag
}  // namespace tix

#endif
