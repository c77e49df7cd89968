/*
 * Supplies the shared vocabulary of the wire records: numbered enumerations, then structs that
 * hold one another by value. Because of that nesting an inner record must be declared before its
 * user, as E2EConfigInfo is before EventE2EConfigInfo and AppE2EConfigInfo. Enum members
 * initialized with {} start at 0, whether or not the enum names that number. The fixed underlying
 * types can also hold numbers without an enumerator, so a switch over a received value needs a
 * default path.
 */
#ifndef TIX_WARDEND_COMMON_RECORDS_H
#define TIX_WARDEND_COMMON_RECORDS_H

// Enumerations and the small records that the registration and query records
// embed. Member order is wire order: do not reorder, insert or retype members.

#include <cstdint>
#include <vector>

#include "ara/core/string.h"
#include "tix/wardend/record_enumerate.h"

namespace tix {
namespace wardend {

using String = ara::core::String;

// Used as the key of the per-binding maps in the event, method and field records; the numbering
// makes iteration visit DDS before SOMEIP.
enum class DriverType : std::uint16_t { DDS = 0, SOMEIP = 1 };

// Selects the member of AppRegisterInfo to read: EVENT goes with eventRegisterInfo, NODE with
// nodeRegisterInfo, LATENCY_RESULT with latencyInfo and LISTENER_RESULT with listenerParams.
enum class AppRegisterInfoType : std::uint8_t {
    EVENT = 0,
    METHOD = 1,
    FIELD = 2,
    NODE = 3,
    LATENCY_RESULT = 4,
    LISTENER_RESULT = 5
};

enum class ReturnCode : std::uint16_t { SUCCESS = 0, FAILURE = 1 };

enum class RegisterInfoType : std::uint16_t { NODE_INFO = 0, E2E_INFO = 1 };

enum class ListenerType : std::uint16_t { SAMPLE_TIMEOUT = 0 };

enum class SerializationType : std::uint32_t { ROS = 0, CM = 1, SIGNAL_BASED = 2, SOMEIP = 3 };

// The runtime's structure-serialization policy, carried as its number.
enum class StructSerializationPolicy : std::uint8_t { DISABLE_OUT_LAYER_ALIGNMENT = 1 };

enum class DurabilityQos : std::uint8_t { VOLATILE = 0, TRANSIENT_LOCAL = 1 };

enum class HistoryQos : std::uint8_t { KEEP_LAST = 0, KEEP_ALL = 1 };

enum class ReliabilityKind : std::uint8_t { BEST_EFFORT = 0, RELIABLE = 1 };

// DDS scheduling mode (0 or 1), carried as its number.
enum class ScheduleMode : std::uint8_t {};

enum class TransportQos : std::uint8_t {
    UDP = 0,
    ICC = 1,
    DSHM = 2,
    SHM = 3,
    DSHM_MBUF = 4,
    FSHM = 5,
    PCIE = 6
};

// E2E protection profile number (4, 5, 6, 7, 11, 22, 41, 44); 255 = unprotected.
enum class E2EProfile : std::uint8_t {};

// The values are not contiguous: 1 and 2 have no name, so this enum cannot serve as an array index
// or a loop range.
enum class E2EDataIDMode : std::uint8_t { BOTH = 0, NIBBLE = 3 };

struct E2EConfigInfo {
    // Starts at 0, not at the 255 that marks an unprotected event, so that meaning has to be set
    // explicitly.
    E2EProfile e2eProfile{};
    std::vector<std::uint32_t> dataIdList;
    bool disableE2ECheck{false};
    bool enableCRCHardware{false};
    std::uint32_t minDataLength{0U};
    std::uint32_t maxDataLength{0U};
    std::uint16_t dataLength{0U};
    std::uint32_t maxDeltaCounter{0U};
    E2EDataIDMode dataIdMode{};
    // The reserved bytes have their own places in the wire order; dropping one would shift
    // reservedFlag and offset for the reader.
    std::uint8_t reserved1{0U};
    std::uint8_t reserved2{0U};
    std::uint8_t reserved3{0U};
    std::uint8_t reserved4{0U};
    std::uint8_t reserved5{0U};
    std::uint8_t reserved6{0U};
    std::uint8_t reserved7{0U};
    std::uint8_t reserved8{0U};
    std::uint8_t reserved9{0U};
    bool reservedFlag{false};
    std::uint32_t offset{0U};

    TIX_RECORD_ENUMERATE(e2eProfile, dataIdList, disableE2ECheck, enableCRCHardware, minDataLength,
                         maxDataLength, dataLength, maxDeltaCounter, dataIdMode, reserved1, reserved2,
                         reserved3, reserved4, reserved5, reserved6, reserved7, reserved8, reserved9,
                         reservedFlag, offset)
};

struct EventE2EConfigInfo {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkIP;
    String subnetMask;
    DriverType driverType{};
    std::uint16_t eventId{0U};
    String eventTopicName;
    E2EConfigInfo e2eConfig;
    std::uint16_t domainId{0U};

    TIX_RECORD_ENUMERATE(serviceId, instanceId, networkIP, subnetMask, driverType, eventId, eventTopicName,
                         e2eConfig, domainId)
};

// The list is empty by default, so a node report without E2E settings still carries this member,
// with no entries.
struct AppE2EConfigInfo {
    std::vector<EventE2EConfigInfo> eventE2EConfigInfos;

    TIX_RECORD_ENUMERATE(eventE2EConfigInfos)
};

struct SerializeConfig {
    SerializationType serializationType{};
    // Starts at 0, which has no name in the enum; the one named policy is 1 and has to be
    // assigned.
    StructSerializationPolicy structPolicy{};
    // Take the length from size(), not from a C string function: the bytes 5, 0, 7 have size 3,
    // but strlen would stop at 1.
    String serializeConfigData;  // raw bytes, may hold 0 bytes

    TIX_RECORD_ENUMERATE(serializationType, structPolicy, serializeConfigData)
};

struct IsignalInfo {
    String signalName;
    String signalKind;
    bool signalFlag{false};
    std::uint64_t startBit{0U};
    std::uint64_t signalLength{0U};
    String byteOrder;

    TIX_RECORD_ENUMERATE(signalName, signalKind, signalFlag, startBit, signalLength, byteOrder)
};

struct PduConfigInfo {
    String pduName;
    std::uint64_t pduLength{0U};
    bool pduFlag{false};
    bool truncationEnabled{false};
    // Signed, unlike pduLength, so a deviation below zero can be expressed, down to -32768.
    std::int16_t lengthDeviation{0};
    std::vector<IsignalInfo> isignals;

    TIX_RECORD_ENUMERATE(pduName, pduLength, pduFlag, truncationEnabled, lengthDeviation, isignals)
};

struct PeerUnicast {
    String ip;
    std::uint16_t reliable{0U};
    std::uint16_t unreliable{0U};

    TIX_RECORD_ENUMERATE(ip, reliable, unreliable)
};

struct PeerMulticast {
    std::uint16_t groupId{0U};
    String ip;
    std::uint16_t port{0U};

    TIX_RECORD_ENUMERATE(groupId, ip, port)
};

struct PeerEndpoint {
    std::vector<PeerUnicast> unicasts;
    std::vector<PeerMulticast> multicasts;

    TIX_RECORD_ENUMERATE(unicasts, multicasts)
};

}  // namespace wardend
}  // namespace tix

#endif
