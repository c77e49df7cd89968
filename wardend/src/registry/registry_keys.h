#ifndef WARDEND_REGISTRY_REGISTRY_KEYS_H
#define WARDEND_REGISTRY_REGISTRY_KEYS_H

#include <cstdint>
#include <map>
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

// Instance short-name prefixes of registrations that name no instance.
inline constexpr const char* kUnnamedDds = "/UnnamedDDSServiceInstance";
inline constexpr const char* kUnnamedSomeip = "/UnnamedSOMEIPServiceInstance";

inline std::string UnnamedName(const char* prefix, std::uint16_t serviceId, std::uint16_t instanceId) {
    return std::string(prefix) + "_" + std::to_string(serviceId) + "_" + std::to_string(instanceId);
}

inline bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

template <typename K, typename V>
V ValueOr(const std::map<K, V>& map, const K& key) {
    auto it = map.find(key);
    return it == map.end() ? V() : it->second;
}

// A registration's side of one binding (e.g. &EventInfo::ddsEventInfo), or
// null when it has none.
template <typename Info, typename Side>
Side* SideOf(std::map<DriverType, Info>& bindings, DriverType type, Side Info::*side) {
    auto it = bindings.find(type);
    return it == bindings.end() ? nullptr : &(it->second.*side);
}

// The same for reading: an empty side where it has none.
template <typename Info, typename Side>
const Side& SideOr(const std::map<DriverType, Info>& bindings, DriverType type, Side Info::*side) {
    static const Side empty;
    auto it = bindings.find(type);
    return it == bindings.end() ? empty : it->second.*side;
}

}  // namespace wardend
}  // namespace tix

#endif
