/*
 * Turns an event's configuration entry into the registration details and type definitions needed
 * to write that event to a bag. The constructors only store their arguments; Init does the
 * parsing, and the results count as usable once it has returned 0. The factory functions return an
 * object on which Init has not been called yet.
 */
#include "tix/tixbag/event_msg_impl.h"

#include <utility>

#include "tix/cm/config/config_parser.h"
#include "tix/tixtools/utils/tix_msg_manager.h"
#include "tix/wardend/config/tix_wardend_config.h"

namespace tix {
namespace tixbag {

namespace {
// The record's application name does not reach the bag.
const std::string kAppName = "TixBagWriter";
const std::string kMaskSuffix = "TIX_BAG_WRITER";
}  // namespace

// The variant slot filled here picks the lookup in Init: 0 for DDS, 1 for SOMEIP.
EventMsgImpl::EventMsgImpl(const std::string& configPath, const tix::com::DDSEventConfigIndex& index,
                           const std::string& msgDir)
    : configPath_(configPath), msgDir_(msgDir), configIndex_(std::in_place_index<0>, index) {}

EventMsgImpl::EventMsgImpl(const std::string& configPath, const tix::com::SOMEIPEventConfigIndex& index,
                           const std::string& msgDir)
    : configPath_(configPath), msgDir_(msgDir), configIndex_(std::in_place_index<1>, index) {}

// Returns 0 when done, 1 when the index holds neither kind, 2 when there is no parser for the
// configuration path and 3 when the event is not configured. Earlier results are cleared first, so
// a failed repeat call does not leave old ones looking valid.
std::int32_t EventMsgImpl::Init() {
    eventInfoStatus_ = false;
    eventInfo_ = tix::wardend::EventRegisterInfo{};
    eventDataTypeRef_.clear();
    dataTypeJsonMap_.clear();

    const auto parser = tix::cm::config::ConfigParserFactory::CreateConfigParser(configPath_);
    if (!parser) {
        return 2;
    }
    const tix::wardend::config::TixWardendConfig converter;
    std::string vlan;
    if (const auto* someip = std::get_if<1>(&configIndex_)) {
        const auto config = parser->GetSOMEIPEventConfig(*someip);
        if (!config) {
            return 3;
        }
        converter.GetSOMEIPEventRegisterInfo(*config, eventInfo_, true, kAppName);
        vlan = someip->GetVlan();
    } else if (const auto* dds = std::get_if<0>(&configIndex_)) {
        const auto config = parser->GetDDSEventConfig(*dds);
        if (!config) {
            return 3;
        }
        converter.GetDDSEventRegisterInfo(*config, eventInfo_, true, kAppName);
        vlan = dds->GetVlan();
    } else {
        return 1;
    }

    // Must follow the conversion above: it reads the data type from eventInfo_, which was reset at
    // the start.
    UpdateEventDataTypeRef();

    auto& bindings = eventInfo_.driverEventInfo;
    const auto dds = bindings.find(tix::wardend::DriverType::DDS);
    const auto someip = bindings.find(tix::wardend::DriverType::SOMEIP);
    if (dds != bindings.end()) {
        if (dds->second.ddsEventInfo.subnetMask.empty()) {
            dds->second.ddsEventInfo.subnetMask = vlan + kMaskSuffix;
        }
    } else if (someip != bindings.end() && someip->second.someipEventInfo.subnetMask.empty()) {
        someip->second.someipEventInfo.subnetMask = vlan + kMaskSuffix;
    }
    eventInfoStatus_ = true;
    return 0;
}

void EventMsgImpl::UpdateEventDataTypeRef() {
    // Without an absolute folder the type definitions stay empty, and Init still succeeds.
    if (msgDir_.empty() || msgDir_.front() != '/') {
        return;
    }
    if (msgDir_.back() != '/') {
        msgDir_ += '/';
    }
    const tix::tixtools::utils::TixMsgManager::TixMsgManager manager(msgDir_, "");
    std::vector<std::string> names;
    manager.UpdateJsonStringList(manager.GetJsonString(eventInfo_.dataType), names);
    for (const auto& name : names) {
        dataTypeJsonMap_[name] = manager.GetJsonString(name);
    }
    // Keyed by name, so a type listed twice is added once. Each definition is closed by '#': A and
    // B give "A#B#".
    for (const auto& entry : dataTypeJsonMap_) {
        eventDataTypeRef_ += entry.second;
        eventDataTypeRef_ += '#';
    }
}

void EventMsgImpl::SetBuffer(std::vector<std::uint8_t>&& buffer) {
    buffer_ = std::move(buffer);
    // A moved-from vector has unspecified contents; this makes the caller's one surely empty.
    buffer.clear();
}

std::shared_ptr<EventMsgInfo> EventMsgFactory::CreateEventMsgFactory(
    const std::string& configPath, const tix::com::DDSEventConfigIndex& index, const std::string& msgDir) {
    return std::make_shared<EventMsgImpl>(configPath, index, msgDir);
}

std::shared_ptr<EventMsgInfo> EventMsgFactory::CreateEventMsgFactory(
    const std::string& configPath, const tix::com::SOMEIPEventConfigIndex& index, const std::string& msgDir) {
    return std::make_shared<EventMsgImpl>(configPath, index, msgDir);
}

}  // namespace tixbag
}  // namespace tix
