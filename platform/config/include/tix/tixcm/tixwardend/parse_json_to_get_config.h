#ifndef TIX_TIXCM_TIXWARDEND_PARSE_JSON_TO_GET_CONFIG_H
#define TIX_TIXCM_TIXWARDEND_PARSE_JSON_TO_GET_CONFIG_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "ara/core/string.h"
#include "tix/cm/type/file_owner.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

// The "toolsTransport" section of tix.json: transport names of the daemon's
// serving side, of its calling side and of the client's own entities, and the
// discovery lease duration in seconds (0 = the runtime's own).
struct TixToolsTransportConfig {
    std::set<ara::core::String> serverTransports;
    std::set<ara::core::String> clientTransports;
    std::set<ara::core::String> appTransports;
    uint32_t leaseDuration = 0;
};

// The values of tix.json that the client library reads. The process-wide
// instance reads the file once, at the first GetInstance(); a file that is
// not valid gives the defaults below.
class ParseJsonToGetConfig {
  public:
    static std::shared_ptr<ParseJsonToGetConfig> GetInstance();
    // Reads the file at path (tests; the process-wide instance uses the
    // TIX_JSON / /etc/tix/tix.json path).
    explicit ParseJsonToGetConfig(const std::string& path);

    bool IsValid() const { return valid_; }
    // "wardend"."instanceId"; empty when absent.
    ara::core::String GetInstanceId() const { return instanceId_; }
    // ("wardend"."network"."ip", "wardend"."network"."toolsService"):
    // the daemon's network address and whether its tools service is bound
    // to it too; ("", false) when absent.
    std::pair<ara::core::String, bool> GetNetworkIp() const { return network_; }
    // "wardend"."partitionName"; empty when absent.
    ara::core::String GetPartitionName() const { return partitionName_; }
    // Built from "shmFileOwner"; both names empty when absent.
    tix::cm::type::ResourceAttr GetResourceAttr() const { return resourceAttr_; }
    // "toolsTransport"; empty sets and 0 when absent.
    TixToolsTransportConfig GetTixToolsTransportConfig() const { return toolsTransport_; }

  private:
    bool valid_ = false;
    ara::core::String instanceId_;
    std::pair<ara::core::String, bool> network_{"", false};
    ara::core::String partitionName_;
    tix::cm::type::ResourceAttr resourceAttr_;
    TixToolsTransportConfig toolsTransport_;
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
