#ifndef TIX_TIXCM_CONFIG_DDS_DFX_CONFIG_H
#define TIX_TIXCM_CONFIG_DDS_DFX_CONFIG_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/driver/dds/transport_qos.h"
#include "tix/tixcm/config/dds_dfx_config_interface.h"
#include "tix/tixcm/tixwardend/parse_json_to_get_config.h"
#include "tix/tixcm/tixwardend/tix_wardend_type.h"

namespace tix {
namespace tixcm {
namespace config {

// Supplies the DDS settings of the daemon's own entities (application and
// tools service) to the runtime; answers false for every other entity.
class DDSDfxConfig : public DDSDfxConfigInterface {
  public:
    static std::shared_ptr<DDSDfxConfig>& GetInstance();
    DDSDfxConfig();
    ~DDSDfxConfig() override = default;

    void DoInit();
    void ParseTixConfigNetwork();
    std::set<tix::cm::driver::dds::TransportQos> GetTixTransportModeSet(bool isClient) const;
    bool ReadMethodData(const ara::com::internal::BindIndex& index, tix::cm::driver::dds::DDSMethodInfo& info,
                        bool isClient) override;
    bool ReadEventData(const ara::com::internal::BindIndex& index, tix::cm::driver::dds::DDSEventInfo& info,
                       bool isClient) override;
    bool ReadServiceDiscoveryData(const ara::com::internal::BindIndex& index,
                                  tix::cm::driver::dds::DDSServiceDiscoveryInfo& info,
                                  bool isClient) override;

  private:
    // 0: not one of the daemon's services, 1: application, 2: tools.
    int ServiceOf(const ara::com::internal::BindIndex& index) const;
    // After DoInit: ServiceOf, once the instance id of info is set (0 also
    // where it is refused).
    template <typename Info>
    int BindService(const ara::com::internal::BindIndex& index, Info& info);

    std::pair<std::string, bool> network_;
    tix::tixcm::tixwardend::TixToolsTransportConfig toolsTransportConfig_;
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    std::shared_ptr<tix::tixcm::tixwardend::type::TixWardendType> wardendType_;
    std::shared_ptr<pelm::qcx::tixwardend::type::TixWardendType> qcxWardendType_;
    std::map<std::uint32_t, std::map<std::string, std::string>> methodTopics_;
    std::map<std::uint32_t, std::string> eventTopics_;
    std::shared_ptr<tix::tixcm::tixwardend::ParseJsonToGetConfig> configParser_;
};

}  // namespace config
}  // namespace tixcm
}  // namespace tix

#endif
