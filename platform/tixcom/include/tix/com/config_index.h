/*
 * Keys with which an application names an event by text: service, event and instance, with an
 * optional VLAN. DDS and SOME/IP have separate types of the same layout. There are no setters, so
 * changing one part means building a new index or assigning over the old one.
 */
#ifndef TIX_COM_CONFIG_INDEX_H
#define TIX_COM_CONFIG_INDEX_H

#include <string>
#include <utility>

namespace tix {
namespace com {

// Identifies one configured event of the application: the service it
// belongs to, the event's name and the instance, plus the VLAN the caller
// reaches it on.
class DDSEventConfigIndex {
  public:
    // Leaves all four strings empty; nothing marks such an index as unusable.
    DDSEventConfigIndex() = default;
    DDSEventConfigIndex(std::string serviceName, std::string eventName, std::string instanceId,
                        std::string vlan = "")
        : serviceName_(std::move(serviceName)),
          eventName_(std::move(eventName)),
          instanceId_(std::move(instanceId)),
          vlan_(std::move(vlan)) {}
    const std::string& GetServiceName() const { return serviceName_; }
    const std::string& GetEventName() const { return eventName_; }
    // Text, unlike the numeric instance ids of the configuration classes; no conversion happens
    // here.
    const std::string& GetInstanceId() const { return instanceId_; }
    const std::string& GetVlan() const { return vlan_; }

  private:
    std::string serviceName_;
    std::string eventName_;
    std::string instanceId_;
    std::string vlan_;
};

// The SOME/IP counterpart of the index above. The types are unrelated, so the compiler rejects one
// where the other is expected.
class SOMEIPEventConfigIndex {
  public:
    SOMEIPEventConfigIndex() = default;
    SOMEIPEventConfigIndex(std::string serviceName, std::string eventName, std::string instanceId,
                           std::string vlan = "")
        : serviceName_(std::move(serviceName)),
          eventName_(std::move(eventName)),
          instanceId_(std::move(instanceId)),
          vlan_(std::move(vlan)) {}
    const std::string& GetServiceName() const { return serviceName_; }
    const std::string& GetEventName() const { return eventName_; }
    const std::string& GetInstanceId() const { return instanceId_; }
    // Empty when the caller left out the last constructor argument.
    const std::string& GetVlan() const { return vlan_; }

  private:
    std::string serviceName_;
    std::string eventName_;
    std::string instanceId_;
    std::string vlan_;
};

}  // namespace com
}  // namespace tix

#endif
