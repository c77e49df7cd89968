#ifndef TIX_TIXBAG_EVENT_MSG_IMPL_H
#define TIX_TIXBAG_EVENT_MSG_IMPL_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "tix/com/config_index.h"
#include "tix/tixbag/event_msg.h"

namespace tix {
namespace tixbag {

// An event of the application's own communication configuration: Init reads
// its registration record from the configuration file and collects the type
// definitions of its data type from a .msg directory.
class EventMsgImpl : public EventMsgInfo {
  public:
    EventMsgImpl(const std::string& configPath, const tix::com::DDSEventConfigIndex& index,
                 const std::string& msgDir);
    EventMsgImpl(const std::string& configPath, const tix::com::SOMEIPEventConfigIndex& index,
                 const std::string& msgDir);

    // 0; 1 the index holds neither binding; 2 no configuration parser for the
    // file; 3 the configuration has no event for the index. Every call starts
    // from an empty record and an empty definition text.
    std::int32_t Init() override;
    void SetBuffer(std::vector<std::uint8_t>&& buffer) override;
    const std::vector<std::uint8_t>& GetBuffer() const override { return buffer_; }
    bool GetEventInfoStatus() const override { return eventInfoStatus_; }
    const tix::wardend::EventRegisterInfo& GetEventInfo() const override { return eventInfo_; }
    // Definitions of the data type and of every type it refers to, each
    // followed by "#", in increasing order of the type names.
    const std::string& GetEventDataTypeRef() const override { return eventDataTypeRef_; }

  private:
    void UpdateEventDataTypeRef();

    bool eventInfoStatus_{false};
    std::string configPath_;
    std::string msgDir_;
    std::string eventDataTypeRef_;
    std::variant<tix::com::DDSEventConfigIndex, tix::com::SOMEIPEventConfigIndex> configIndex_;
    tix::wardend::EventRegisterInfo eventInfo_;
    std::map<std::string, std::string> dataTypeJsonMap_;
    std::vector<std::uint8_t> buffer_;
};

class EventMsgFactory {
  public:
    // A new, not yet initialised event message.
    static std::shared_ptr<EventMsgInfo> CreateEventMsgFactory(const std::string& configPath,
                                                               const tix::com::DDSEventConfigIndex& index,
                                                               const std::string& msgDir);
    static std::shared_ptr<EventMsgInfo> CreateEventMsgFactory(const std::string& configPath,
                                                               const tix::com::SOMEIPEventConfigIndex& index,
                                                               const std::string& msgDir);
};

}  // namespace tixbag
}  // namespace tix

#endif
