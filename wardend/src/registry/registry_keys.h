#ifndef WARDEND_REGISTRY_REGISTRY_KEYS_H
#define WARDEND_REGISTRY_REGISTRY_KEYS_H

#include <cstdint>
#include <string>

#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// SOME/IP key of an event or method: the field-id triple is (-1, -1, -1).
inline TixWardendSOMEIPIndex MakeSomeipKey(std::uint16_t serviceId, std::uint16_t instanceId,
                                           const std::string& segment, std::uint16_t id) {
    TixWardendSOMEIPIndex key;
    key.serviceId = serviceId;
    key.instanceId = instanceId;
    key.networkSegment = segment;
    key.id = id;
    key.fieldId.notifyEventId = -1;
    key.fieldId.setterMethodId = -1;
    key.fieldId.getterMethodId = -1;
    return key;
}

// The DDS default service id of topic-only events and methods.
constexpr std::uint16_t kDdsDefaultServiceId = 0xE002;

}  // namespace wardend
}  // namespace tix

#endif
