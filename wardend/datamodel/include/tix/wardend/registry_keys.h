#ifndef TIX_WARDEND_REGISTRY_KEYS_H
#define TIX_WARDEND_REGISTRY_KEYS_H

// Keys of the daemon's registries: one event, method or field instance on one
// binding and one network segment. Never serialized.
//
// Texts order byte-wise as unsigned bytes, a shorter prefix first (the order
// of std::string). Every operator< here is a strict weak ordering, so the keys
// are safe in std::map and std::set.

#include <cstdint>
#include <tuple>

#include "tix/wardend/common_records.h"

namespace tix {
namespace wardend {

struct TixWardendDDSEventIndex {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkSegment;
    String topicName;
    std::uint16_t domainId{0U};

    TixWardendDDSEventIndex() = default;
    TixWardendDDSEventIndex(std::uint16_t serviceIdIn, std::uint16_t instanceIdIn,
                            const String& networkSegmentIn, const String& topicNameIn,
                            std::uint16_t domainIdIn)
        : serviceId(serviceIdIn),
          instanceId(instanceIdIn),
          networkSegment(networkSegmentIn),
          topicName(topicNameIn),
          domainId(domainIdIn) {}
};

// networkSegment starts empty and domainId 0; the method registry sets both.
struct TixWardendDDSMethodIndex {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkSegment;
    String requestTopicName;
    String replyTopicName;
    String methodName;
    std::uint16_t domainId{0U};

    TixWardendDDSMethodIndex() = default;
    TixWardendDDSMethodIndex(std::uint16_t serviceIdIn, std::uint16_t instanceIdIn,
                             const String& requestTopicNameIn, const String& replyTopicNameIn,
                             const String& methodNameIn)
        : serviceId(serviceIdIn),
          instanceId(instanceIdIn),
          requestTopicName(requestTopicNameIn),
          replyTopicName(replyTopicNameIn),
          methodName(methodNameIn) {}
};

// See IsSameDDSField and DDSFieldIndexMap for which field keys name one field.
struct TixWardendDDSFieldIndex {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkSegment;
    std::uint16_t domainId{0U};
    String fieldName;
    String notifyTopicName;  // empty when the field has no notifier
    bool hasSetterOrGetter{false};
};

// Part ids of a SOME/IP field; -1 marks an absent part. All three -1 marks an
// event's or a method's key.
struct FieldID {
    std::int32_t notifyEventId{-1};
    std::int32_t setterMethodId{-1};
    std::int32_t getterMethodId{-1};
};

// Serves events (id = event id), methods (id = method id) and fields (id = 0).
struct TixWardendSOMEIPIndex {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkSegment;
    std::uint16_t id{0U};
    FieldID fieldId;
};

inline bool operator<(const TixWardendDDSEventIndex& a, const TixWardendDDSEventIndex& b) {
    return std::tie(a.serviceId, a.instanceId, a.networkSegment, a.topicName, a.domainId) <
           std::tie(b.serviceId, b.instanceId, b.networkSegment, b.topicName, b.domainId);
}

inline bool operator<(const TixWardendDDSMethodIndex& a, const TixWardendDDSMethodIndex& b) {
    return std::tie(a.serviceId, a.instanceId, a.networkSegment, a.requestTopicName, a.replyTopicName,
                    a.methodName, a.domainId) < std::tie(b.serviceId, b.instanceId, b.networkSegment,
                                                         b.requestTopicName, b.replyTopicName, b.methodName,
                                                         b.domainId);
}

inline bool operator<(const FieldID& a, const FieldID& b) {
    return std::tie(a.notifyEventId, a.setterMethodId, a.getterMethodId) <
           std::tie(b.notifyEventId, b.setterMethodId, b.getterMethodId);
}

inline bool operator<(const TixWardendSOMEIPIndex& a, const TixWardendSOMEIPIndex& b) {
    return std::tie(a.serviceId, a.instanceId, a.networkSegment, a.id, a.fieldId) <
           std::tie(b.serviceId, b.instanceId, b.networkSegment, b.id, b.fieldId);
}

// The storage order of DDS field keys: lexicographic over every member in
// declaration order. Two keys are equivalent here only when all members are
// equal; which registrations name the same field is IsSameDDSField's answer.
inline bool operator<(const TixWardendDDSFieldIndex& a, const TixWardendDDSFieldIndex& b) {
    return std::tie(a.serviceId, a.instanceId, a.networkSegment, a.domainId, a.fieldName, a.notifyTopicName,
                    a.hasSetterOrGetter) < std::tie(b.serviceId, b.instanceId, b.networkSegment, b.domainId,
                                                    b.fieldName, b.notifyTopicName, b.hasSetterOrGetter);
}

// True when the two keys name the same field. On one service instance,
// segment and domain:
//  - when either key has no notifier topic, the field names decide;
//  - with two different notifier topics, the fields differ;
//  - with one notifier topic, the field names decide when both keys have a
//    setter or getter; otherwise they are the same field whatever their names.
// This relation is not transitive, so it cannot serve as a container order;
// DDSFieldIndexMap applies it by search within one service instance.
inline bool IsSameDDSField(const TixWardendDDSFieldIndex& a, const TixWardendDDSFieldIndex& b) {
    if (std::tie(a.serviceId, a.instanceId, a.networkSegment, a.domainId) !=
        std::tie(b.serviceId, b.instanceId, b.networkSegment, b.domainId)) {
        return false;
    }
    if (a.notifyTopicName.empty() || b.notifyTopicName.empty()) {
        return a.fieldName == b.fieldName;
    }
    if (a.notifyTopicName != b.notifyTopicName) {
        return false;
    }
    if (a.hasSetterOrGetter && b.hasSetterOrGetter) {
        return a.fieldName == b.fieldName;
    }
    return true;
}

}  // namespace wardend
}  // namespace tix

#endif
