/*
 * Describes an event in two layers: EventRegisterInfo holds what is common to the event, and a map
 * keyed by driver type holds one EventInfo per binding. A reader looks up the driver first and
 * then uses the half of EventInfo that belongs to it. Service and instance ids sit inside each
 * binding, so the DDS and SOME/IP sides can carry different ones. The E2E, PDU, peer and
 * serialization parts come from the common records.
 */
#ifndef TIX_WARDEND_EVENT_RECORDS_H
#define TIX_WARDEND_EVENT_RECORDS_H

// One event as one application reports it, and its DDS and SOME/IP bindings.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tix/wardend/common_records.h"

namespace tix {
namespace wardend {

struct DDSEventInfo {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkIP;
    String subnetMask;
    std::uint16_t domainId{0U};
    String topicName;
    String qosProfile;
    std::uint32_t entityId{0U};
    std::uint32_t historyDepth{0U};
    DurabilityQos durabilityQos{};
    HistoryQos historyQos{};
    // A list, so one binding can name several transports; the vector itself neither sorts them nor
    // removes duplicates.
    std::vector<TransportQos> transportQos;
    std::uint32_t fragSize{0U};
    std::uint32_t listSize{0U};
    String instanceShortName;
    // Iterates in key order, not in the order of insertion, and holds one value per key: assigning
    // "history" twice keeps the second value.
    std::map<String, String> ddsAttributes;
    ScheduleMode scheduleMode{};
    E2EConfigInfo e2eConfig;
    ReliabilityKind reliabilityKind{};
    bool directProcess{false};
    bool hugePage{false};
    bool iamInfo{false};
    String iamResource;
    String serviceGrant;
    std::uint32_t poolSize{0U};
    std::uint64_t privatePayloadOffset{0U};
    String udpMulticastAddr;
    std::vector<String> discoveryMulticast;
    bool isFSHMMulticast{false};
    String fshmMulticastAddr;

    TIX_RECORD_ENUMERATE(serviceId, instanceId, networkIP, subnetMask, domainId, topicName, qosProfile,
                         entityId, historyDepth, durabilityQos, historyQos, transportQos, fragSize, listSize,
                         instanceShortName, ddsAttributes, scheduleMode, e2eConfig, reliabilityKind,
                         directProcess, hugePage, iamInfo, iamResource, serviceGrant, poolSize,
                         privatePayloadOffset, udpMulticastAddr, discoveryMulticast, isFSHMMulticast,
                         fshmMulticastAddr)
};

struct SomeipEventInfo {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkIP;
    String subnetMask;
    String someipNetwork;
    std::uint32_t entityId{0U};
    std::uint16_t eventId{0U};
    std::vector<std::uint16_t> eventGroupIds;
    String instanceShortName;
    std::uint16_t port{0U};
    std::uint32_t minorVersion{0U};
    std::uint16_t majorVersion{0U};
    bool isReliable{false};
    E2EConfigInfo e2eConfig;
    // Counted raw bytes, separate from the SerializeConfig that EventRegisterInfo holds for the
    // event as a whole.
    std::vector<std::uint8_t> serializeData;
    PduConfigInfo pduConfig;
    bool iamInfo{false};
    String iamResource;
    String serverIamResource;
    String serviceGrant;
    PeerEndpoint peerEndpoint;
    std::map<std::uint16_t, std::uint8_t> thresholds;

    TIX_RECORD_ENUMERATE(serviceId, instanceId, networkIP, subnetMask, someipNetwork, entityId, eventId,
                         eventGroupIds, instanceShortName, port, minorVersion, majorVersion, isReliable,
                         e2eConfig, serializeData, pduConfig, iamInfo, iamResource, serverIamResource,
                         serviceGrant, peerEndpoint, thresholds)
};

// Value of driverEventInfo: both halves always travel, only the one that
// matches the map key carries data.
struct EventInfo {
    DDSEventInfo ddsEventInfo;
    SomeipEventInfo someipEventInfo;

    TIX_RECORD_ENUMERATE(ddsEventInfo, someipEventInfo)
};

struct EventRegisterInfo {
    String shortName;
    String appName;
    // Holds at most one entry per driver: an event bound to both DDS and SOME/IP has two, an
    // unbound one has none. Look entries up with find when reading, because operator[] would add
    // an empty binding for a missing driver.
    std::map<DriverType, EventInfo> driverEventInfo;
    String dataType;
    String eventType;
    std::int32_t nodePid{0};
    SerializeConfig serializeConfig;
    String domainName;
    bool isOnline{false};
    // Declared as std::string here and in MethodRegisterInfo but as String in FieldRegisterInfo,
    // so code shared by the three should not assume one type.
    std::string instanceHandle;
    String serviceName;
    bool isForcePlay{false};

    TIX_RECORD_ENUMERATE(shortName, appName, driverEventInfo, dataType, eventType, nodePid, serializeConfig,
                         domainName, isOnline, instanceHandle, serviceName, isForcePlay)
};

}  // namespace wardend
}  // namespace tix

#endif
