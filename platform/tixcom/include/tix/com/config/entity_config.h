#ifndef TIX_COM_CONFIG_ENTITY_CONFIG_H
#define TIX_COM_CONFIG_ENTITY_CONFIG_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "tix/cm/type/resource_attr.h"
#include "tix/com/com_types.h"
#include "tix/com/config/e2e_config.h"

namespace tix {
namespace com {
namespace config {

// Settings every event and method configuration has. A configuration is
// filled by one thread and then registered in the store; the runtime only
// reads it afterwards.
class EntityConfig {
  public:
    explicit EntityConfig(std::string name) : name_(std::move(name)) {}
    virtual ~EntityConfig() = default;

    // Name under which the configuration is registered.
    const std::string& GetName() const { return name_; }

    void SetDataTypeName(std::string name) { dataTypeName_ = std::move(name); }
    const std::string& GetDataTypeName() const { return dataTypeName_; }
    // The instance name this process uses for the entity (its own identity
    // towards the daemon).
    void SetInstanceShortName(std::string name) { instanceShortName_ = std::move(name); }
    const std::string& GetInstanceShortName() const { return instanceShortName_; }
    void SetSerializationType(SerializationType type) { serializationType_ = type; }
    SerializationType GetSerializationType() const { return serializationType_; }
    // Empty: the entity is not protected.
    void SetE2EConfig(std::shared_ptr<E2EConfig> config) { e2eConfig_ = std::move(config); }
    const std::shared_ptr<E2EConfig>& GetE2EConfig() const { return e2eConfig_; }
    bool IsEnableE2E() const { return e2eConfig_ != nullptr; }

    void SetNetwork(std::string network) { network_ = std::move(network); }
    const std::string& GetNetwork() const { return network_; }
    void SetIamInfo(bool accessControl) { iamInfo_ = accessControl; }
    bool GetIamInfo() const { return iamInfo_; }
    void SetGrantStr(std::string grant) { grantStr_ = std::move(grant); }
    const std::string& GetGrantStr() const { return grantStr_; }
    void SetServiceGrantStr(std::string grant) { serviceGrantStr_ = std::move(grant); }
    const std::string& GetServiceGrantStr() const { return serviceGrantStr_; }
    void SetResourceAttr(tix::cm::type::ResourceAttr attr) { resourceAttr_ = std::move(attr); }
    const tix::cm::type::ResourceAttr& GetResourceAttr() const { return resourceAttr_; }

  private:
    std::string name_;
    std::string dataTypeName_;
    std::string instanceShortName_;
    SerializationType serializationType_{SerializationType::CM};
    std::shared_ptr<E2EConfig> e2eConfig_;
    std::string network_;
    bool iamInfo_{false};
    std::string grantStr_;
    std::string serviceGrantStr_;
    tix::cm::type::ResourceAttr resourceAttr_;
};

}  // namespace config
}  // namespace com
}  // namespace tix

#endif
