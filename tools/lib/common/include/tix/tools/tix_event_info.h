#ifndef TIX_TOOLS_TIX_EVENT_INFO_H
#define TIX_TOOLS_TIX_EVENT_INFO_H

#include <cstdint>
#include <map>
#include <vector>

#include "ara/core/string.h"

namespace tix {
namespace tixevent {

// Access resources of the publishing and the subscribing side.
struct ResourceInfo {
    ara::core::String pubResource;
    ara::core::String subResource;
};

// One event in one binding, as the tools print it.
struct TixEventInfo {
    using String = ara::core::String;

    // Splits "name[short]" at the first "[" and the last "]".
    void SetEventName(String name);
    // eventName, followed by "[instanceShortName]" when that is not empty.
    String GetEventName() const;
    // The same appended to `to`.
    void AppendEventName(String& to) const;

    String publisher;
    std::vector<String> subscribers;
    String eventName;
    String instanceShortName;
    std::map<String, String> attributes;
    String instanceId;
    String uuid;
    String networkBinding;
    String ip;
    String domainId;
    String transportPlugin;
    ResourceInfo resource;
    String topicName;
    std::uint16_t serviceId{0U};
    String udpMulticast;
    std::vector<String> discoveryMulticast;
    bool isFSHMMulticast{false};
    String fshmMulticast;
};

// Role and communicable-type filter of the event list.
struct EventFilter {
    enum class Type : std::uint8_t { PUBLISHER = 0, SUBSCRIBER = 1, ALL = 2 };
    enum class CommunicableType : std::uint8_t { UNDEFINED = 0, LOCAL = 1, NETWORK = 2, CROSS = 3, ALL = 4 };

    Type type{Type::PUBLISHER};
    CommunicableType communicableType{CommunicableType::UNDEFINED};
    // The caller reads only the names of the records (eventName,
    // instanceShortName): the other members are left empty.
    bool namesOnly{false};
};

}  // namespace tixevent
}  // namespace tix

#endif
