/*
 * Describes SOME/IP services, their events and methods, and fields that combine these. A service
 * holds network, version, ports, known remotes and event groups, while events and methods refer to
 * it by service and instance id rather than by pointer. Nothing here compares those ids, so
 * whoever builds the objects must keep them equal. A field is the exception: it shares ownership
 * of its service, notifier, getter and setter objects. Identifiers are fixed at construction; the
 * other settings can be replaced by setters, without locking.
 */
#ifndef TIX_COM_CONFIG_SOMEIP_CONFIG_H
#define TIX_COM_CONFIG_SOMEIP_CONFIG_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tix/com/config/entity_config.h"

namespace tix {
namespace com {

// A statically known remote endpoint of a SOME/IP service.
class RemoteConfig {
  public:
    // Takes the address as text without parsing it. Both ports remain 0 until set.
    explicit RemoteConfig(std::string ip) : ip_(std::move(ip)) {}
    void SetTcpPort(std::uint16_t port) { tcpPort_ = port; }
    void SetUdpPort(std::uint16_t port) { udpPort_ = port; }
    const std::string& GetIp() const { return ip_; }
    // Zero means that no TCP port was set, so test it before using the endpoint for TCP; the same
    // holds for the UDP port below.
    std::uint16_t GetTcpPort() const { return tcpPort_; }
    std::uint16_t GetUdpPort() const { return udpPort_; }

  private:
    std::string ip_;
    std::uint16_t tcpPort_{0U};
    std::uint16_t udpPort_{0U};
};

namespace someip {

// Multicast settings of one event group.
class EventGroupConfig {
  public:
    // The group id has no setter because it serves as the key under which a service files this
    // object.
    explicit EventGroupConfig(std::uint16_t groupId) : groupId_(groupId) {}
    void SetMulticastIpAddress(std::string ip) { multicastIp_ = std::move(ip); }
    void SetMulticastPort(std::uint16_t port) { multicastPort_ = port; }
    void SetMulticastThreshold(std::uint8_t threshold) { multicastThreshold_ = threshold; }
    std::uint16_t GetGroupId() const { return groupId_; }
    const std::string& GetMulticastIpAddress() const { return multicastIp_; }
    std::uint16_t GetMulticastPort() const { return multicastPort_; }
    std::uint8_t GetMulticastThreshold() const { return multicastThreshold_; }

  private:
    std::uint16_t groupId_;
    std::string multicastIp_;
    std::uint16_t multicastPort_{0U};
    std::uint8_t multicastThreshold_{0U};
};

}  // namespace someip

namespace config {

// One SOME/IP service instance on one network.
class SOMEIPServiceConfig {
  public:
    // Both ids are 16-bit, so swapped arguments compile without a warning: the service id comes
    // first.
    SOMEIPServiceConfig(std::uint16_t serviceId, std::uint16_t instanceId)
        : serviceId_(serviceId), instanceId_(instanceId) {}

    std::uint16_t GetServiceId() const { return serviceId_; }
    std::uint16_t GetInstanceId() const { return instanceId_; }
    // The major version has 8 bits and the minor version 32. Passing 256 as the major version
    // would store 0.
    void SetMajorVersion(std::uint8_t v) { majorVersion_ = v; }
    std::uint8_t GetMajorVersion() const { return majorVersion_; }
    void SetMinorVersion(std::uint32_t v) { minorVersion_ = v; }
    std::uint32_t GetMinorVersion() const { return minorVersion_; }
    void SetNetwork(std::string network) { network_ = std::move(network); }
    const std::string& GetNetwork() const { return network_; }
    // Offers from this address are ignored.
    void SetFilterAddress(std::string addr) { filterAddress_ = std::move(addr); }
    const std::string& GetFilterAddress() const { return filterAddress_; }
    // Port of the offered service for transport mode 0 (TCP) or 1 (UDP).
    void SetPort(std::uint8_t mode, std::uint16_t port) { ports_[mode] = port; }
    // A mode without a port has no entry, so look it up with find rather than assuming both keys
    // exist. Setting mode 1 to 30501 and then to 30502 leaves one entry holding 30502.
    const std::map<std::uint8_t, std::uint16_t>& GetPorts() const { return ports_; }
    // Signal-based serialization.
    void SetSignal(bool value) { signal_ = value; }
    bool GetSignal() const { return signal_; }
    // Replaces the whole list. To add an endpoint, copy the current list, append to it and set it
    // again.
    void SetRemoteConfig(std::vector<tix::com::RemoteConfig> remotes) { remotes_ = std::move(remotes); }
    const std::vector<tix::com::RemoteConfig>& GetRemoteConfig() const { return remotes_; }
    // One entry per group id; a later call for the same group replaces it.
    void SetEventGroupConfig(const tix::com::someip::EventGroupConfig& group) {
        // The old entry has to go first, because emplace leaves an existing key untouched: without
        // this line a second call for group 5 would keep the first call's settings. Indexing with
        // brackets is no alternative, since the group type has no default constructor.
        eventGroups_.erase(group.GetGroupId());
        eventGroups_.emplace(group.GetGroupId(), group);
    }
    // Iterates in ascending group id. The reference shows later changes, and a replaced group's
    // old entry is destroyed, so do not hold on to a reference to a single entry across a set
    // call.
    const std::map<std::uint16_t, tix::com::someip::EventGroupConfig>& GetEventGroupConfigs() const {
        return eventGroups_;
    }
    void SetSomeipdCheckType(std::uint8_t type) { checkType_ = type; }
    std::uint8_t GetSomeipdCheckType() const { return checkType_; }

  private:
    std::uint16_t serviceId_;
    std::uint16_t instanceId_;
    std::uint8_t majorVersion_{0U};
    std::uint32_t minorVersion_{0U};
    std::string network_;
    std::string filterAddress_;
    std::map<std::uint8_t, std::uint16_t> ports_;
    bool signal_{false};
    std::vector<tix::com::RemoteConfig> remotes_;
    std::map<std::uint16_t, tix::com::someip::EventGroupConfig> eventGroups_;
    std::uint8_t checkType_{0U};
};

// Serialization configuration of a SOME/IP payload, as raw configuration bytes.
class SOMEIPSerializeRawDataConfig {
  public:
    SOMEIPSerializeRawDataConfig() = default;
    explicit SOMEIPSerializeRawDataConfig(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Replaces the earlier bytes instead of appending. The content is not interpreted here, and an
    // empty vector is accepted.
    void SetRawData(std::vector<std::uint8_t> bytes) { bytes_ = std::move(bytes); }
    const std::vector<std::uint8_t>& GetRawData() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A SOME/IP event of one service instance.
class SOMEIPEventConfig : public EntityConfig {
  public:
    // Three neighbouring 16-bit ids are easy to mix up: service, instance, event. The event starts
    // with no groups, no serialization configuration and UDP as transport.
    SOMEIPEventConfig(std::string name, std::uint16_t serviceId, std::uint16_t instanceId,
                      std::uint16_t eventId, bool isField)
        : EntityConfig(std::move(name)),
          serviceId_(serviceId),
          instanceId_(instanceId),
          eventId_(eventId),
          isField_(isField) {}

    std::uint16_t GetServiceId() const { return serviceId_; }
    std::uint16_t GetInstanceId() const { return instanceId_; }
    std::uint16_t GetEventId() const { return eventId_; }
    bool IsField() const { return isField_; }
    // Replaces all groups at once; duplicates collapse, so 1, 2, 2 is stored as 1, 2. These are
    // ids alone: the multicast settings of a group live in the service configuration under the
    // same id.
    void SetEventGroups(std::set<std::uint16_t> groups) { eventGroups_ = std::move(groups); }
    const std::set<std::uint16_t>& GetEventGroups() const { return eventGroups_; }
    // 0 TCP (reliable), 1 UDP.
    void SetTransportMode(std::uint8_t mode) { transportMode_ = mode; }
    std::uint8_t GetTransportMode() const { return transportMode_; }
    // Ownership is shared, so several events can use one object, and a later change to its bytes
    // is seen by all of them. Null removes the configuration.
    void SetSomeipSerializeConfig(std::shared_ptr<SOMEIPSerializeRawDataConfig> config) {
        serializeConfig_ = std::move(config);
    }
    // Null until one is set, so check before dereferencing.
    const std::shared_ptr<SOMEIPSerializeRawDataConfig>& GetSomeipSerializeConfig() const {
        return serializeConfig_;
    }

  private:
    std::uint16_t serviceId_;
    std::uint16_t instanceId_;
    std::uint16_t eventId_;
    bool isField_;
    std::set<std::uint16_t> eventGroups_;
    // UDP applies unless a caller chooses TCP by setting 0.
    std::uint8_t transportMode_{1U};
    std::shared_ptr<SOMEIPSerializeRawDataConfig> serializeConfig_;
};

// A SOME/IP method of one service instance.
class SOMEIPMethodConfig : public EntityConfig {
  public:
    // Takes the ids in the order service, instance, method. The transport starts as UDP, as for
    // events.
    SOMEIPMethodConfig(std::string name, std::uint16_t serviceId, std::uint16_t instanceId,
                       std::uint16_t methodId)
        : EntityConfig(std::move(name)),
          serviceId_(serviceId),
          instanceId_(instanceId),
          methodId_(methodId) {}

    // The same string as the registration name, not a second setting, so the two cannot drift
    // apart.
    const std::string& GetMethodName() const { return GetName(); }
    std::uint16_t GetServiceId() const { return serviceId_; }
    std::uint16_t GetInstanceId() const { return instanceId_; }
    std::uint16_t GetMethodId() const { return methodId_; }
    // 0 TCP (reliable), 1 UDP.
    void SetTransportMode(std::uint8_t mode) { transportMode_ = mode; }
    std::uint8_t GetTransportMode() const { return transportMode_; }

  private:
    std::uint16_t serviceId_;
    std::uint16_t instanceId_;
    std::uint16_t methodId_;
    std::uint8_t transportMode_{1U};
};

// A SOME/IP field: its service and, each optional, its notifier event and
// its getter and setter methods.
class SOMEIPFieldConfig {
  public:
    // The service pointer is stored without a null check and has no setter, so pass the final
    // service here.
    SOMEIPFieldConfig(std::string name, std::shared_ptr<SOMEIPServiceConfig> service)
        : name_(std::move(name)), service_(std::move(service)) {}

    const std::string& GetName() const { return name_; }
    const std::shared_ptr<SOMEIPServiceConfig>& GetServiceConfig() const { return service_; }
    void SetNotifyConfig(std::shared_ptr<SOMEIPEventConfig> c) { notify_ = std::move(c); }
    // Null means the field has no notifier. The getter and setter methods follow the same rule, so
    // test each before use.
    const std::shared_ptr<SOMEIPEventConfig>& GetNotifyConfig() const { return notify_; }
    void SetGetterConfig(std::shared_ptr<SOMEIPMethodConfig> c) { getter_ = std::move(c); }
    const std::shared_ptr<SOMEIPMethodConfig>& GetGetterConfig() const { return getter_; }
    void SetSetterConfig(std::shared_ptr<SOMEIPMethodConfig> c) { setter_ = std::move(c); }
    const std::shared_ptr<SOMEIPMethodConfig>& GetSetterConfig() const { return setter_; }

  private:
    std::string name_;
    // Shared rather than copied: fields of one service can point to the same object and then see
    // the same port and version changes.
    std::shared_ptr<SOMEIPServiceConfig> service_;
    std::shared_ptr<SOMEIPEventConfig> notify_;
    std::shared_ptr<SOMEIPMethodConfig> getter_;
    std::shared_ptr<SOMEIPMethodConfig> setter_;
};

}  // namespace config
}  // namespace com
}  // namespace tix

#endif
