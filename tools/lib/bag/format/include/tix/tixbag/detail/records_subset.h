/*
 * Plain value types describing how an event is offered over DDS or SOME/IP and how its payload is
 * serialized. An EventRegisterInfo maps each DriverType to an EventInfo, which has room for both
 * bindings, so only the driver type tells which half is meant. Nothing here validates its
 * contents.
 */
#ifndef TIX_TIXBAG_DETAIL_RECORDS_SUBSET_H
#define TIX_TIXBAG_DETAIL_RECORDS_SUBSET_H

// Members of the registration records that bag files carry, with the names
// and types of the daemon's records. Only used while those are not built.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ara/core/string.h"

namespace tix {
namespace wardend {

// Value 0 is DDS, so a value-initialised driver type reads as DDS and not as unset.
enum class DriverType : std::uint16_t { DDS = 0, SOMEIP = 1 };
// Numbered independently of DriverType: SOMEIP is 3 here but 1 there, so a cast between the two
// would turn SOMEIP into CM.
enum class SerializationType : std::uint32_t { ROS = 0, CM = 1, SIGNAL_BASED = 2, SOMEIP = 3 };
// No enumerators are named, but the fixed underlying type lets it hold any value from 0 to 255 by
// cast.
enum class StructSerializationPolicy : std::uint8_t {};
enum class DurabilityQos : std::uint8_t { VOLATILE = 0, TRANSIENT_LOCAL = 1 };
enum class HistoryQos : std::uint8_t { KEEP_LAST = 0, KEEP_ALL = 1 };
enum class ReliabilityKind : std::uint8_t { BEST_EFFORT = 0, RELIABLE = 1 };
enum class TransportQos : std::uint8_t { UDP = 0, ICC = 1, DSHM = 2, SHM = 3, DSHM_MBUF = 4, FSHM = 5, PCIE = 6 };

struct SerializeConfig {
    SerializationType serializationType{};
    StructSerializationPolicy structPolicy{};
    ara::core::String serializeConfigData;
};

struct DDSEventInfo {
    std::uint16_t serviceId{0};
    std::uint16_t instanceId{0};
    ara::core::String networkIP;
    ara::core::String subnetMask;
    std::uint16_t domainId{0};
    ara::core::String topicName;
    ara::core::String qosProfile;
    std::uint32_t entityId{0};
    std::uint32_t historyDepth{0};
    DurabilityQos durabilityQos{};
    HistoryQos historyQos{};
    // Starts empty, unlike the single-valued QoS fields, whose default is their enumerator 0.
    std::vector<TransportQos> transportQos;
    std::uint32_t fragSize{0};
    std::uint32_t listSize{0};
    ara::core::String instanceShortName;
    ReliabilityKind reliabilityKind{};
    bool directProcess{false};
    std::uint32_t poolSize{0};
    ara::core::String udpMulticastAddr;
    std::vector<ara::core::String> discoveryMulticast;
    bool isFSHMMulticast{false};
    ara::core::String fshmMulticastAddr;
};

struct SomeipEventInfo {
    std::uint16_t serviceId{0};
    std::uint16_t instanceId{0};
    ara::core::String networkIP;
    ara::core::String subnetMask;
    ara::core::String someipNetwork;
    std::uint32_t entityId{0};
    std::uint16_t eventId{0};
    std::vector<std::uint16_t> eventGroupIds;
    ara::core::String instanceShortName;
    std::uint16_t port{0};
    std::uint32_t minorVersion{0};
    std::uint16_t majorVersion{0};
    bool isReliable{false};
    std::vector<std::uint8_t> serializeData;
};

// Both halves always exist; the one not filled in keeps its zeros and empty strings.
struct EventInfo {
    DDSEventInfo ddsEventInfo;
    SomeipEventInfo someipEventInfo;
};

struct EventRegisterInfo {
    ara::core::String shortName;
    ara::core::String appName;
    // At most one entry per driver, DDS ordered first. Look up with find, since operator[] would
    // insert a default record for an absent driver.
    std::map<DriverType, EventInfo> driverEventInfo;
    ara::core::String dataType;
    ara::core::String eventType;
    std::int32_t nodePid{0};
    SerializeConfig serializeConfig;
};

}  // namespace wardend
}  // namespace tix

#endif
