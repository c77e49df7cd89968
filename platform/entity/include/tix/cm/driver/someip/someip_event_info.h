/*
 * Stores the settings of one SOME/IP event: ids and versions, address and ports, event groups,
 * thresholds, serialization bytes and optional static peers. Setters take containers by value and
 * move them in, replacing the old content without checking it. Getters of class types return
 * references into the object, and none of the accessors locks. The peer configuration is held
 * through a shared pointer, so it can be shared with other holders.
 */
#ifndef TIX_CM_DRIVER_SOMEIP_SOMEIP_EVENT_INFO_H
#define TIX_CM_DRIVER_SOMEIP_SOMEIP_EVENT_INFO_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tix/cm/type/event_info.h"

namespace tix {
namespace cm {
namespace driver {
namespace someip {

// Has a single port, unlike the unicast peer, which keeps separate reliable and unreliable ports.
struct SomeipMulticastPeer {
    std::uint16_t groupId{0U};
    std::string ip;
    std::uint16_t port{0U};
};

struct SomeipUnicastPeer {
    std::string ip;
    std::uint16_t reliablePort{0U};
    std::uint16_t unreliablePort{0U};
};

// Statically configured peers of an event.
struct SomeipPeerConfig {
    // Either list may be empty, so a non-null configuration does not by itself mean that there are
    // peers.
    std::vector<SomeipMulticastPeer> multicasts;
    std::vector<SomeipUnicastPeer> unicasts;
};

// A SOME/IP event as the runtime describes it. The address text is guarded
// by GetMutex(). The grant text of EntityInfo is the consumer-side resource
// text, the second grant text the provider-side one.
class SomeipEventInfo : public tix::cm::type::EventInfo {
  public:
    ~SomeipEventInfo() override;

    std::uint16_t GetEventId() const { return eventId_; }
    // Stored in a member of this class; the entity id that EntityInfo keeps is a separate 32-bit
    // value and is not updated here.
    void SetEventId(std::uint16_t id) { eventId_ = id; }
    const std::string& GetAddress() const { return address_; }
    // Hold GetMutex() around this call, and around reading through the reference from GetAddress,
    // since the assignment may free the old text.
    void SetAddress(std::string addr) { address_ = std::move(addr); }
    const std::set<std::uint16_t>& GetEventGroups() const { return eventGroups_; }
    // A set, so a group listed twice is kept once and iteration runs in ascending order.
    void SetEventGroups(std::set<std::uint16_t> groups) { eventGroups_ = std::move(groups); }
    const std::string& GetSecondGrantStr() const { return secondGrantStr_; }
    void SetSecondGrantStr(std::string grant) { secondGrantStr_ = std::move(grant); }
    bool GetReliable() const { return reliable_; }
    void SetReliable(bool v) { reliable_ = v; }
    std::uint8_t GetMajorVersion() const { return majorVersion_; }
    void SetMajorVersion(std::uint8_t v) { majorVersion_ = v; }
    std::uint32_t GetMinorVersion() const { return minorVersion_; }
    void SetMinorVersion(std::uint32_t v) { minorVersion_ = v; }

    // Pre-built serialization-configuration bytes (empty: none).
    const std::vector<std::uint8_t>& GetSerializeData() const { return serializeData_; }
    void SetSerializeData(std::vector<std::uint8_t> bytes) { serializeData_ = std::move(bytes); }

    const std::map<tix::cm::type::ServiceRole, std::uint16_t>& GetPorts() const { return ports_; }
    // Changes one role and keeps the other, while SetPorts replaces the map, so a role missing
    // from the new map loses its port.
    void SetPort(tix::cm::type::ServiceRole role, std::uint16_t port) { ports_[role] = port; }
    void SetPorts(std::map<tix::cm::type::ServiceRole, std::uint16_t> ports) { ports_ = std::move(ports); }

    const std::map<std::uint16_t, std::uint8_t>& GetThresholds() const { return thresholds_; }
    void SetThresholds(std::map<std::uint16_t, std::uint8_t> t) { thresholds_ = std::move(t); }

    // Empty when no peers are configured.
    const std::shared_ptr<SomeipPeerConfig>& GetPeerConfig() const { return peers_; }
    // The pointer is stored, not a copy of the lists: a later change made through another holder's
    // pointer shows up here. Null removes the configuration.
    void SetPeerConfig(std::shared_ptr<SomeipPeerConfig> peers) { peers_ = std::move(peers); }

    bool GetTruncationFlag() const { return truncation_; }
    void SetTruncationFlag(bool v) { truncation_ = v; }
    std::int16_t GetLengthDeviation() const { return lengthDeviation_; }
    // Signed, so a deviation in either direction can be stored. It is kept independently of the
    // truncation flag.
    void SetLengthDeviation(std::int16_t v) { lengthDeviation_ = v; }

  private:
    std::uint16_t eventId_{0U};
    std::string address_;
    std::set<std::uint16_t> eventGroups_;
    std::string secondGrantStr_;
    bool reliable_{false};
    std::uint8_t majorVersion_{0U};
    std::uint32_t minorVersion_{0U};
    std::vector<std::uint8_t> serializeData_;
    std::map<tix::cm::type::ServiceRole, std::uint16_t> ports_;
    std::map<std::uint16_t, std::uint8_t> thresholds_;
    std::shared_ptr<SomeipPeerConfig> peers_;
    bool truncation_{false};
    std::int16_t lengthDeviation_{0};
};

}  // namespace someip
}  // namespace driver
}  // namespace cm
}  // namespace tix

#endif
