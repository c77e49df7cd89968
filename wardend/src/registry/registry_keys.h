#ifndef WARDEND_REGISTRY_REGISTRY_KEYS_H
#define WARDEND_REGISTRY_REGISTRY_KEYS_H

#include <cstdint>
#include <map>
#include <set>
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

// The binding's word in the lines logged.
inline const char* BindingWord(DriverType type) {
    return type == DriverType::DDS ? "DDS" : "SOMEIP";
}

inline const char* UnnamedPrefix(DriverType type) {
    return type == DriverType::DDS ? kUnnamedDds : kUnnamedSomeip;
}

// Names a side that names no instance after its ids; a DDS side of the
// default service stays unnamed.
inline void NameUnnamed(std::string& name, DriverType type, std::uint16_t serviceId,
                        std::uint16_t instanceId) {
    if (!name.empty() || (type == DriverType::DDS && serviceId == kDdsDefaultServiceId)) {
        return;
    }
    name = UnnamedName(UnnamedPrefix(type), serviceId, instanceId);
}

// The instance short name a registration shows: an unnamed one's name as it
// stands, a named one with its binding, none the unnamed name of its ids.
inline std::string ShownShortName(const std::string& name, DriverType type, std::uint16_t serviceId,
                                  std::uint16_t instanceId) {
    if (StartsWith(name, UnnamedPrefix(type))) {
        return name;
    }
    if (name.empty()) {
        return UnnamedName(UnnamedPrefix(type), serviceId, instanceId);
    }
    return name + (type == DriverType::DDS ? "[DDS]" : "[SOME/IP]");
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

// The filters of a data-type query: an empty uuid or address matches any,
// and so does the domain 1000.
inline bool UuidAndAddressMatch(const QueryDataTypeIndex& index, const std::string& uuid,
                                const std::string& ip) {
    return (index.uuid.empty() || index.uuid == uuid) && (index.networkIP.empty() || index.networkIP == ip);
}

inline bool DomainMatches(const QueryDataTypeIndex& index, std::uint16_t domainId) {
    return index.domainId == 1000 || index.domainId == domainId;
}

// A binding key's service instance and segment, from the side of the
// registration it keys.
template <typename Key, typename Side, typename Net>
Key InstanceKey(const Side& side, const Net& net) {
    Key key;
    key.serviceId = side.serviceId;
    key.instanceId = side.instanceId;
    key.networkSegment = net.TransToNetSegment(side.networkIP, side.subnetMask);
    return key;
}

// A SOME/IP registration without a segment is listed; once the same key comes
// with a segment, the segmentless entry is stale and goes. True when it went.
template <typename Map>
bool DropSegmentless(std::set<TixWardendSOMEIPIndex>& listed, Map& map, const TixWardendSOMEIPIndex& key) {
    if (key.networkSegment.empty()) {
        listed.insert(key);
        return false;
    }
    TixWardendSOMEIPIndex segmentless = key;
    segmentless.networkSegment.clear();
    auto it = listed.find(segmentless);
    if (it == listed.end()) {
        return false;
    }
    map.erase(segmentless);
    listed.erase(it);
    return true;
}

// The entry a sub-node event query names: by the DDS key for a DDS query,
// else by the SOME/IP key; null when the map lacks it.
template <typename DdsMap, typename SomeipMap>
typename DdsMap::mapped_type* FindSubQueryEntry(DdsMap& dds, SomeipMap& someip,
                                                const QuerySubEventInfoIndex& index) {
    if (index.driverType == DriverType::DDS) {
        auto it = dds.find(TixWardendDDSEventIndex(index.serviceId, index.instanceId, index.networkSegment,
                                                   index.eventTopicName, index.domainId));
        return it == dds.end() ? nullptr : &it->second;
    }
    auto it =
        someip.find(MakeSomeipKey(index.serviceId, index.instanceId, index.networkSegment, index.eventId));
    return it == someip.end() ? nullptr : &it->second;
}

}  // namespace wardend
}  // namespace tix

#endif
