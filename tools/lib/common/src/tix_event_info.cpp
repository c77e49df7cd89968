#include <string>
#include <unordered_map>

#include "tix/tools/tix_common.h"
#include "tix/tools/tix_event_info.h"

namespace tix {

namespace w = tix::wardend;

namespace tixevent {

void TixEventInfo::SetEventName(String name) {
    const auto open = name.find('[');
    const auto close = name.rfind(']');
    if (open != String::npos && close != String::npos && close > open) {
        instanceShortName = name.substr(open + 1, close - open - 1);
        eventName = name.substr(0, open);
    } else {
        eventName = std::move(name);
        instanceShortName.clear();
    }
}

TixEventInfo::String TixEventInfo::GetEventName() const {
    if (instanceShortName.empty()) {
        return eventName;
    }
    return eventName + "[" + instanceShortName + "]";
}

}  // namespace tixevent

namespace {

// A binding that is not there reads as an empty description.
const w::EventInfo& Binding(const w::EventInfoWithPubSub& record, w::DriverType type) {
    static const w::EventInfo empty;
    const auto& map = record.eventRegisterInfo.driverEventInfo;
    const auto it = map.find(type);
    return it == map.end() ? empty : it->second;
}

}  // namespace

const TixCommon::String& TixCommon::TransportQosToStr(w::TransportQos qos) {
    static const std::unordered_map<std::uint8_t, String> table{
        {0U, "UDP"}, {1U, "ICC"}, {2U, "DSHM"}, {3U, "SHM"}, {4U, "DSHM(MBUF)"}, {5U, "FSHM"}, {6U, "PCIE"}};
    static const String unknown = "UNKNOWN";
    const auto it = table.find(static_cast<std::uint8_t>(qos));
    return it == table.end() ? unknown : it->second;
}

std::map<TixCommon::String, TixCommon::String> TixCommon::GetDDSAttributeList(
    const w::EventInfoWithPubSub& record) {
    const auto& map = record.eventRegisterInfo.driverEventInfo;
    if (!map.empty() && map.begin()->first == w::DriverType::DDS) {
        return map.begin()->second.ddsEventInfo.ddsAttributes;
    }
    return {};
}

void TixCommon::SetDDSEventInfo(const w::EventInfoWithPubSub& record, tixevent::TixEventInfo& out) {
    const auto& dds = Binding(record, w::DriverType::DDS).ddsEventInfo;
    const auto& shortName = record.eventRegisterInfo.shortName;
    out.uuid = record.uuid;
    if (!dds.instanceShortName.empty()) {
        out.SetEventName(shortName + "[" + dds.instanceShortName + "]");
    } else {
        out.SetEventName(shortName);
    }
    out.eventName = shortName;
    out.subscribers = record.subs;
    if (record.isPubOnline) {
        out.publisher = record.pub;
    }
    out.attributes = GetDDSAttributeList(record);
    out.instanceId = std::to_string(dds.instanceId);
    out.networkBinding = "DDS";
    out.domainId = std::to_string(dds.domainId);
    out.ip = dds.networkIP;
    out.resource.pubResource = dds.iamResource;
    out.resource.subResource = dds.iamResource;
    out.serviceId = dds.serviceId;
    out.topicName = dds.topicName;
    String plugins;
    for (std::size_t i = 0; i < dds.transportQos.size(); ++i) {
        if (i != 0) {
            plugins += "/";
        }
        plugins += TransportQosToStr(dds.transportQos[i]);
    }
    out.transportPlugin = plugins;
    out.udpMulticast = dds.udpMulticastAddr;
    out.discoveryMulticast = dds.discoveryMulticast;
    out.isFSHMMulticast = dds.isFSHMMulticast;
    out.fshmMulticast = dds.fshmMulticastAddr;
}

void TixCommon::SetSOMEIPEventInfo(const w::EventInfoWithPubSub& record, tixevent::TixEventInfo& out) {
    const auto& someip = Binding(record, w::DriverType::SOMEIP).someipEventInfo;
    const auto& shortName = record.eventRegisterInfo.shortName;
    out.uuid = record.uuid;
    out.SetEventName(shortName + "[" + someip.instanceShortName + "]");
    out.eventName = shortName;
    out.subscribers = record.subs;
    if (record.isPubOnline) {
        out.publisher = record.pub;
    }
    out.instanceId = std::to_string(someip.instanceId);
    out.ip = someip.networkIP;
    // The three texts after the PDU configuration and its flag: the first is
    // the subscribing side's resource, the second the publishing side's.
    out.resource.pubResource = someip.serverIamResource;
    out.resource.subResource = someip.iamResource;
    out.serviceId = someip.serviceId;
    out.networkBinding = "SOME/IP";
    out.transportPlugin = someip.isReliable ? "TCP" : "UDP";
}

}  // namespace tix
