/*
 * Describes a method with its common data in MethodRegisterInfo and one MethodInfo per driver type
 * in a map. Unlike events and fields, the bindings hold no service or instance id: the pair is
 * stored once in MethodRegisterInfo and applies to both. Request and reply have separate topics,
 * sizes and serialization settings, so a change to one side usually needs a look at the other.
 */
#ifndef TIX_WARDEND_METHOD_RECORDS_H
#define TIX_WARDEND_METHOD_RECORDS_H

// One method as one application reports it, and its DDS and SOME/IP bindings.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tix/wardend/common_records.h"

namespace tix {
namespace wardend {

// One error domain a method may report.
struct ErrorDomainInfo {
    std::uint64_t id{0U};
    String name;

    TIX_RECORD_ENUMERATE(id, name)
};

struct DDSMethodInfo {
    String methodName;
    String instanceShortName;
    String requestTopicName;
    String replyTopicName;
    String networkIP;
    String subnetMask;
    std::uint16_t domainId{0U};
    std::uint32_t roleValue1{0U};
    std::uint32_t roleValue2{0U};
    DurabilityQos requestDurabilityQos{};
    DurabilityQos replyDurabilityQos{};
    HistoryQos requestHistoryQos{};
    HistoryQos replyHistoryQos{};
    std::vector<TransportQos> transportQos;
    // Both request sizes precede both reply sizes here; DDSSetGetInfo alternates them, so copy
    // between the two by name, not by position.
    std::uint32_t requestFragSize{0U};
    std::uint32_t requestListSize{0U};
    std::uint32_t replyFragSize{0U};
    std::uint32_t replyListSize{0U};
    E2EConfigInfo e2eConfig;
    ReliabilityKind reliabilityKind{};
    bool iamInfo{false};
    String iamResource;
    String serviceGrant;
    std::uint32_t requestPoolSize{0U};
    std::uint32_t replyPoolSize{0U};
    std::vector<String> discoveryMulticast;

    TIX_RECORD_ENUMERATE(methodName, instanceShortName, requestTopicName, replyTopicName, networkIP,
                         subnetMask, domainId, roleValue1, roleValue2, requestDurabilityQos,
                         replyDurabilityQos, requestHistoryQos, replyHistoryQos, transportQos,
                         requestFragSize, requestListSize, replyFragSize, replyListSize, e2eConfig,
                         reliabilityKind, iamInfo, iamResource, serviceGrant, requestPoolSize, replyPoolSize,
                         discoveryMulticast)
};

struct SomeipMethodInfo {
    // Identifies the method only together with the serviceId and instanceId of the enclosing
    // MethodRegisterInfo.
    std::uint16_t methodId{0U};
    String networkIP;
    String subnetMask;
    String someipNetwork;
    String instanceShortName;
    std::uint32_t minorVersion{0U};
    std::uint16_t majorVersion{0U};
    bool isReliable{false};
    E2EConfigInfo e2eConfig;
    // Request and reply have a byte block each, where the SOME/IP event and field records have a
    // single serializeData.
    std::vector<std::uint8_t> requestSerializeData;
    std::vector<std::uint8_t> replySerializeData;
    bool iamInfo{false};
    String iamResource;
    String serviceGrant;

    TIX_RECORD_ENUMERATE(methodId, networkIP, subnetMask, someipNetwork, instanceShortName, minorVersion,
                         majorVersion, isReliable, e2eConfig, requestSerializeData, replySerializeData,
                         iamInfo, iamResource, serviceGrant)
};

// Value of driverMethodInfo: both halves always travel, only the one that
// matches the map key carries data.
struct MethodInfo {
    DDSMethodInfo ddsMethodInfo;
    SomeipMethodInfo someipMethodInfo;

    TIX_RECORD_ENUMERATE(ddsMethodInfo, someipMethodInfo)
};

struct MethodRegisterInfo {
    String appName;
    String methodName;
    // Keyed by driver, with at most one entry for each; the key tells which half of MethodInfo to
    // read.
    std::map<DriverType, MethodInfo> driverMethodInfo;
    // instanceId comes before serviceId here, unlike every other record.
    std::uint16_t instanceId{0U};
    // Both ids are 16-bit, so a swap is not detected: service 100, instance 1 travels as 1, 100,
    // and a reader expecting the usual order would see service 1, instance 100.
    std::uint16_t serviceId{0U};
    std::vector<String> requestArgs;
    std::vector<String> responseArgs;
    std::int32_t nodePid{0};
    SerializeConfig requestSerializeConfig;
    SerializeConfig replySerializeConfig;
    // The output name travels before the input name, although requestArgs precedes responseArgs
    // above; both are String, so an exchange would still compile.
    String outputDataTypeName;
    String inputDataTypeName;
    std::vector<ErrorDomainInfo> errorDomains;
    String domainName;
    // A fire-and-forget call has no reply, yet responseArgs and replySerializeConfig remain part
    // of the layout and are enumerated regardless.
    bool isFireAndForget{false};
    bool isOnline{false};
    std::string instanceHandle;
    String serviceName;

    TIX_RECORD_ENUMERATE(appName, methodName, driverMethodInfo, instanceId, serviceId, requestArgs,
                         responseArgs, nodePid, requestSerializeConfig, replySerializeConfig,
                         outputDataTypeName, inputDataTypeName, errorDomains, domainName, isFireAndForget,
                         isOnline, instanceHandle, serviceName)
};

}  // namespace wardend
}  // namespace tix

#endif
