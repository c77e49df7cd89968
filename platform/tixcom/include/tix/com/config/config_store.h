#ifndef TIX_COM_CONFIG_CONFIG_STORE_H
#define TIX_COM_CONFIG_CONFIG_STORE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tix/com/config/dds_config.h"
#include "tix/com/config/someip_config.h"

namespace tix {
namespace com {
namespace config {

// The process-wide store of entity configurations. A registered
// configuration is used by the next subscriber, publisher or client of that
// entity; entities already made keep the configuration they were made with.
// Add refuses a key that is already registered (delete it first) and a null
// configuration. Every operation is thread-safe.
class Config {
  public:
    static std::shared_ptr<DDSEventConfig> GetDDSEventConfig(const std::string& name);
    static bool DeleteDDSEventConfig(const std::string& name);
    static bool AddDDSEventConfig(const std::shared_ptr<DDSEventConfig>& config);

    static std::shared_ptr<SOMEIPEventConfig> GetSOMEIPEventConfig(const std::string& name);
    static bool DeleteSOMEIPEventConfig(const std::string& name);
    static bool AddSOMEIPEventConfig(const std::shared_ptr<SOMEIPEventConfig>& config);

    static std::shared_ptr<DDSMethodConfig> GetDDSMethodConfig(const std::string& name);
    static bool DeleteDDSMethodConfig(const std::string& name);
    static bool AddDDSMethodConfig(const std::shared_ptr<DDSMethodConfig>& config);

    static std::shared_ptr<SOMEIPMethodConfig> GetSOMEIPMethodConfig(const std::string& name);
    static bool DeleteSOMEIPMethodConfig(const std::string& name);
    static bool AddSOMEIPMethodConfig(const std::shared_ptr<SOMEIPMethodConfig>& config);

    static std::shared_ptr<SOMEIPFieldConfig> GetSOMEIPFieldConfig(const std::string& name);
    static bool DeleteSOMEIPFieldConfig(const std::string& name);
    static bool AddSOMEIPFieldConfig(const std::shared_ptr<SOMEIPFieldConfig>& config);

    // SOME/IP services are keyed by (service id, instance id, network).
    static std::shared_ptr<SOMEIPServiceConfig> GetSOMEIPServiceConfig(std::uint16_t serviceId,
                                                                       std::uint16_t instanceId,
                                                                       const std::string& network);
    static bool DeleteSOMEIPServiceConfig(std::uint16_t serviceId, std::uint16_t instanceId,
                                          const std::string& network);
    static bool AddSOMEIPServiceConfig(const std::shared_ptr<SOMEIPServiceConfig>& config);
    // Every registered service of (service id, instance id), for any network.
    static std::vector<std::shared_ptr<SOMEIPServiceConfig>> GetSOMEIPServiceConfigs(
        std::uint16_t serviceId, std::uint16_t instanceId);

    // Removes everything (tests).
    static void Clear();
};

}  // namespace config
}  // namespace com
}  // namespace tix

#endif
