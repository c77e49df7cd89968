#ifndef TIX_CM_TYPE_SERVICE_DISCOVERY_INFO_H
#define TIX_CM_TYPE_SERVICE_DISCOVERY_INFO_H

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace tix {
namespace cm {
namespace type {

// How a service is found: one binding's instance, network and service id.
class ServiceDiscoveryInfo {
  public:
    ServiceDiscoveryInfo() = default;
    ServiceDiscoveryInfo(const ServiceDiscoveryInfo&) = delete;
    ServiceDiscoveryInfo& operator=(const ServiceDiscoveryInfo&) = delete;
    virtual ~ServiceDiscoveryInfo();

    std::mutex& GetMutex() const { return mutex_; }
    // Same rule as EntityInfo::SetInstanceId.
    bool SetInstanceId(const std::string& instanceId);
    const std::string& GetInstanceId() const { return instanceId_; }
    const std::pair<std::string, bool>& GetNetwork() const { return network_; }
    void SetNetwork(std::pair<std::string, bool> network) { network_ = std::move(network); }
    std::uint16_t GetServiceId() const { return serviceId_; }
    void SetServiceId(std::uint16_t id) { serviceId_ = id; }

  private:
    mutable std::mutex mutex_;
    std::string instanceId_;
    std::pair<std::string, bool> network_;
    std::uint16_t serviceId_{0U};
};

// Shared rule: decimal text of 0..65535, at most 5 digits, nothing else.
bool IsValidInstanceIdText(const std::string& text);

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
