/*
 * Describes a field as up to three parts, notifier, setter and getter, for each binding. On DDS
 * the notifier has one topic and the setter and getter each have a request and a reply topic; on
 * SOME/IP the notifier has an event id and the other two have method ids. FieldRegisterInfo maps a
 * driver type to a FieldInfo, whose matching half the reader then uses. Within a half, the has
 * flags go with the three parts, which are enumerated even when their flag is false.
 */
#ifndef TIX_WARDEND_FIELD_RECORDS_H
#define TIX_WARDEND_FIELD_RECORDS_H

// One field (notifier, setter, getter) as one application reports it, and its
// DDS and SOME/IP bindings.

#include <cstdint>
#include <map>
#include <vector>

#include "tix/wardend/common_records.h"

namespace tix {
namespace wardend {

struct DDSNotifyInfo {
    String topicName;
    std::uint32_t fragSize{0U};
    std::uint32_t listSize{0U};
    std::uint32_t poolSize{0U};
    String iamResource;
    std::uint32_t historyDepth{0U};
    String qosProfile;
    E2EConfigInfo e2eConfig;

    TIX_RECORD_ENUMERATE(topicName, fragSize, listSize, poolSize, iamResource, historyDepth, qosProfile,
                         e2eConfig)
};

struct DDSSetGetInfo {
    String requestTopicName;
    String replyTopicName;
    // Request and reply alternate here, whereas DDSMethodInfo lists both request sizes first. With
    // request fragment 1, request list 2, reply fragment 3 and reply list 4, this record sends 1,
    // 3, 2, 4 and the method record 1, 2, 3, 4. The types are equal, so the compiler would not
    // notice a mix-up.
    std::uint32_t requestFragSize{0U};
    std::uint32_t replyFragSize{0U};
    std::uint32_t requestListSize{0U};
    std::uint32_t replyListSize{0U};
    std::uint32_t requestPoolSize{0U};
    std::uint32_t replyPoolSize{0U};
    String iamResource;
    std::uint32_t clientSideValue{0U};
    std::uint32_t serverSideValue{0U};
    String qosProfile;
    E2EConfigInfo e2eConfig;

    TIX_RECORD_ENUMERATE(requestTopicName, replyTopicName, requestFragSize, replyFragSize, requestListSize,
                         replyListSize, requestPoolSize, replyPoolSize, iamResource, clientSideValue,
                         serverSideValue, qosProfile, e2eConfig)
};

struct DDSFieldInfo {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    std::uint16_t reservedId{0U};
    String reservedText;
    std::uint16_t domainId{0U};
    // Has the same type as vlan, so putting the enumeration back into declaration order would
    // still compile, and a peer using the other order would read the two values exchanged.
    String networkIP;
    String vlan;
    String subnetMask;
    String instanceShortName;
    String serviceGrant;
    std::vector<TransportQos> transportQos;
    // For a field with a notifier and a getter only, hasSetter stays false and setterInfo keeps
    // its defaults; check the flag before using the part.
    bool hasNotify{false};
    bool hasSetter{false};
    bool hasGetter{false};
    DDSNotifyInfo notifyInfo;
    DDSSetGetInfo setterInfo;
    DDSSetGetInfo getterInfo;

    // Wire order differs from the declaration: vlan travels before networkIP.
    TIX_RECORD_ENUMERATE(serviceId, instanceId, reservedId, reservedText, domainId, vlan, networkIP,
                         subnetMask, instanceShortName, serviceGrant, transportQos, hasNotify, hasSetter,
                         hasGetter, notifyInfo, setterInfo, getterInfo)
};

struct SomeipNotifyInfo {
    std::uint16_t eventId{0U};
    std::vector<std::uint16_t> eventGroupIds;
    String iamResource;
    String serverIamResource;
    bool isReliable{false};
    E2EConfigInfo e2eConfig;

    TIX_RECORD_ENUMERATE(eventId, eventGroupIds, iamResource, serverIamResource, isReliable, e2eConfig)
};

struct SomeipSetGetInfo {
    std::uint16_t methodId{0U};
    String iamResource;
    bool isReliable{false};
    E2EConfigInfo e2eConfig;

    TIX_RECORD_ENUMERATE(methodId, iamResource, isReliable, e2eConfig)
};

struct SomeipFieldInfo {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    // Declared ahead of networkIP, so here the declaration and the wire order agree, unlike in
    // DDSFieldInfo.
    String vlan;
    String networkIP;
    String subnetMask;
    String someipNetwork;
    String reservedText;
    String instanceShortName;
    // Separate from the isReliable members in notifyInfo, setterInfo and getterInfo; nothing in
    // these records keeps the four in step.
    bool isReliable{false};
    std::uint32_t minorVersion{0U};
    std::uint16_t majorVersion{0U};
    String serviceGrant;
    bool iamInfo{false};
    bool hasNotify{false};
    bool hasSetter{false};
    bool hasGetter{false};
    SomeipNotifyInfo notifyInfo;
    SomeipSetGetInfo setterInfo;
    SomeipSetGetInfo getterInfo;
    std::vector<std::uint8_t> serializeData;

    TIX_RECORD_ENUMERATE(serviceId, instanceId, vlan, networkIP, subnetMask, someipNetwork, reservedText,
                         instanceShortName, isReliable, minorVersion, majorVersion, serviceGrant, iamInfo,
                         hasNotify, hasSetter, hasGetter, notifyInfo, setterInfo, getterInfo, serializeData)
};

// Value of driverFieldInfo: both halves always travel, only the one that
// matches the map key carries data.
struct FieldInfo {
    DDSFieldInfo ddsFieldInfo;
    SomeipFieldInfo someipFieldInfo;

    TIX_RECORD_ENUMERATE(ddsFieldInfo, someipFieldInfo)
};

struct FieldRegisterInfo {
    String appName;
    String fieldName;
    String dataType;
    // A field offered over both bindings has two entries, and each carries its own service and
    // instance ids.
    std::map<DriverType, FieldInfo> driverFieldInfo;
    bool isOnline{false};
    std::int32_t nodePid{0};
    String instanceHandle;
    String serviceName;
    SerializeConfig serializeConfig;

    TIX_RECORD_ENUMERATE(appName, fieldName, dataType, driverFieldInfo, isOnline, nodePid, instanceHandle,
                         serviceName, serializeConfig)
};

}  // namespace wardend
}  // namespace tix

#endif
