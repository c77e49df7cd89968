/*
 * Holds the one check for instance id text, used by both SetInstanceId methods so that entities
 * and service discovery accept the same ids. It also defines the destructors of the entity, event,
 * method, field and discovery types, the DDS and SOME/IP ones included.
 */
#include "tix/cm/type/entity_info.h"

#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/driver/dds/dds_service_discovery_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/cm/driver/someip/someip_method_info.h"
#include "tix/cm/type/event_info.h"
#include "tix/cm/type/field_info.h"
#include "tix/cm/type/method_info.h"
#include "tix/cm/type/service_discovery_info.h"

namespace tix {
namespace cm {
namespace type {

bool IsValidInstanceIdText(const std::string& text) {
    // The length cap keeps the sum below at 99999 or less, so it can't overflow 32 bits.
    if (text.empty() || text.size() > 5U) {
        return false;
    }
    std::uint32_t value = 0U;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        // For "65536" the value runs 6, 65, 655, 6553, 65536, which is one past the limit and
        // refused.
        value = value * 10U + static_cast<std::uint32_t>(c - '0');
    }
    return value <= 0xFFFFU;
}

EntityInfo::~EntityInfo() = default;

bool EntityInfo::SetInstanceId(const std::string& instanceId) {
    if (!IsValidInstanceIdText(instanceId)) {
        return false;
    }
    // Stored as written, so "007" and "7" are both valid but stay different strings.
    instanceId_ = instanceId;
    return true;
}

bool EntityInfo::GetFlag(const std::string& name) const {
    const auto it = flags_.find(name);
    // A name that was never set reads false, and find() adds no entry for it.
    return it != flags_.end() && it->second;
}

EventInfo::~EventInfo() = default;
MethodInfo::~MethodInfo() = default;
FieldInfo::~FieldInfo() = default;

ServiceDiscoveryInfo::~ServiceDiscoveryInfo() = default;

bool ServiceDiscoveryInfo::SetInstanceId(const std::string& instanceId) {
    if (!IsValidInstanceIdText(instanceId)) {
        return false;
    }
    // mutex_ isn't taken here; locking through GetMutex() is left to the caller.
    instanceId_ = instanceId;
    return true;
}

}  // namespace type

namespace driver {
namespace dds {
DDSEventInfo::~DDSEventInfo() = default;
DDSMethodInfo::~DDSMethodInfo() = default;
DDSServiceDiscoveryInfo::~DDSServiceDiscoveryInfo() = default;
}  // namespace dds
namespace someip {
SomeipEventInfo::~SomeipEventInfo() = default;
SomeipMethodInfo::~SomeipMethodInfo() = default;
}  // namespace someip
}  // namespace driver
}  // namespace cm
}  // namespace tix
