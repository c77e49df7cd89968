#ifndef TIX_CM_TYPE_ENTITY_INFO_H
#define TIX_CM_TYPE_ENTITY_INFO_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "pelm/com/e2exf/e2exf_config.h"
#include "tix/cm/type/driver_type.h"
#include "tix/cm/type/resource_attr.h"

namespace tix {
namespace common {
class SerializeConfig;
}  // namespace common

namespace cm {
namespace type {

// What the runtime knows about one event, method or field of one binding.
// Plain accessors; none of them locks. Members the runtime may change while
// others read them (addresses, transports, participant QoS) are read and
// written holding GetMutex() (or the lock the derived class names).
class EntityInfo {
  public:
    // (address text, flag); the first element is the entity's network.
    using Network = std::pair<std::string, bool>;
    using NetworkSet = std::set<Network>;

    EntityInfo() = default;
    EntityInfo(const EntityInfo&) = delete;
    EntityInfo& operator=(const EntityInfo&) = delete;
    virtual ~EntityInfo();

    // The description's own lock.
    std::mutex& GetMutex() const { return mutex_; }

    const NetworkSet& GetNetwork() const { return networks_; }
    void SetNetwork(NetworkSet networks) { networks_ = std::move(networks); }

    // Instance id as decimal text of a 16-bit number ("0" to "65535");
    // anything else is refused and leaves the id unchanged.
    bool SetInstanceId(const std::string& instanceId);
    const std::string& GetInstanceId() const { return instanceId_; }

    std::uint16_t GetServiceId() const { return serviceId_; }
    void SetServiceId(std::uint16_t id) { serviceId_ = id; }
    // Event or method id (the entity code of the configuration).
    std::uint32_t GetEntityId() const { return entityId_; }
    void SetEntityId(std::uint32_t id) { entityId_ = id; }

    // Name of the service interface the entity belongs to (may be empty).
    const std::string& GetServiceName() const { return serviceName_; }
    void SetServiceName(std::string name) { serviceName_ = std::move(name); }
    // The entity's own name (event, method or field name).
    const std::string& GetShortName() const { return shortName_; }
    void SetShortName(std::string name) { shortName_ = std::move(name); }
    const std::string& GetNamePrefix() const { return namePrefix_; }
    void SetNamePrefix(std::string prefix) { namePrefix_ = std::move(prefix); }

    const std::map<ServiceRole, std::string>& GetInstanceShortName() const { return instanceShortNames_; }
    void SetInstanceShortName(ServiceRole role, std::string name) {
        instanceShortNames_[role] = std::move(name);
    }
    void SetInstanceShortNames(std::map<ServiceRole, std::string> names) {
        instanceShortNames_ = std::move(names);
    }

    const std::string& GetGrantStr() const { return grantStr_; }
    void SetGrantStr(std::string grant) { grantStr_ = std::move(grant); }
    const std::string& GetServiceGrantStr() const { return serviceGrantStr_; }
    void SetServiceGrantStr(std::string grant) { serviceGrantStr_ = std::move(grant); }
    bool GetIamFlag() const { return iamFlag_; }
    void SetIamFlag(bool flag) { iamFlag_ = flag; }

    const ResourceAttr& GetResourceAttr() const { return resourceAttr_; }
    void SetResourceAttr(ResourceAttr attr) { resourceAttr_ = std::move(attr); }

    // Empty when the entity is not protected.
    const std::shared_ptr<pelm::com::e2exf::E2EXf_CMConfig>& GetE2EConfig() const { return e2eConfig_; }
    void SetE2EConfig(std::shared_ptr<pelm::com::e2exf::E2EXf_CMConfig> config) {
        e2eConfig_ = std::move(config);
    }

    // Empty when none is configured.
    const std::shared_ptr<tix::common::SerializeConfig>& GetSerializeConfig() const {
        return serializeConfig_;
    }
    void SetSerializeConfig(std::shared_ptr<tix::common::SerializeConfig> config) {
        serializeConfig_ = std::move(config);
    }

    const std::string& GetDataTypeName() const { return dataTypeName_; }
    void SetDataTypeName(std::string name) { dataTypeName_ = std::move(name); }
    const std::string& GetVlan() const { return vlan_; }
    void SetVlan(std::string vlan) { vlan_ = std::move(vlan); }

    // Runtime settings this system only passes on (false when never set).
    bool GetFlag(const std::string& name) const;
    void SetFlag(const std::string& name, bool value) { flags_[name] = value; }

  private:
    mutable std::mutex mutex_;
    NetworkSet networks_;
    std::string instanceId_;
    std::uint16_t serviceId_{0U};
    std::uint32_t entityId_{0U};
    std::string serviceName_;
    std::string shortName_;
    std::string namePrefix_;
    std::map<ServiceRole, std::string> instanceShortNames_;
    std::string grantStr_;
    std::string serviceGrantStr_;
    bool iamFlag_{false};
    ResourceAttr resourceAttr_;
    std::shared_ptr<pelm::com::e2exf::E2EXf_CMConfig> e2eConfig_;
    std::shared_ptr<tix::common::SerializeConfig> serializeConfig_;
    std::string dataTypeName_;
    std::string vlan_;
    std::map<std::string, bool> flags_;
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
