/*
 * Hands the result of LoadTixJson out to the two config classes and to a direct lookup of the
 * instance id. Each class moves over just the values its own getters serve and drops the loader's
 * error text, so their users learn that a file is not valid but not why. No constructor branches
 * on validity: a rejected file arrives with initial values, and copying those gives the promised
 * defaults.
 */
#include "ara/vandu/common/tixConfigParser/tix_config_parser.h"
#include "tix/platform/tix_json.h"
#include "tix/tixcm/tixwardend/get_wardend_instance_id.h"
#include "tix/tixcm/tixwardend/parse_json_to_get_config.h"

namespace ara {
namespace vandu {
namespace common {
namespace tixConfigParser {

TixConfigParser::TixConfigParser() {
    Load(tix::platform::TixJsonPath());
}

TixConfigParser::TixConfigParser(const std::string& path) {
    Load(path);
}

void TixConfigParser::Load(const std::string& path) {
    tix::platform::TixJsonContent c = tix::platform::LoadTixJson(path);
    valid_ = c.valid;
    securityContext_ = std::move(c.securityContext);
    shmFileOwner_ = std::move(c.shmFileOwner);
    snapshot_ = std::move(c.snapshot);
}

}  // namespace tixConfigParser
}  // namespace common
}  // namespace vandu
}  // namespace ara

namespace tix {
namespace tixcm {
namespace tixwardend {

std::shared_ptr<ParseJsonToGetConfig> ParseJsonToGetConfig::GetInstance() {
    // A function-local static is initialised once, even when several threads make the first call
    // together. TIX_JSON is therefore looked up at that call alone, and later changes to it do not
    // reach this instance.
    static const std::shared_ptr<ParseJsonToGetConfig> instance =
        std::make_shared<ParseJsonToGetConfig>(tix::platform::TixJsonPath());
    return instance;
}

ParseJsonToGetConfig::ParseJsonToGetConfig(const std::string& path) {
    tix::platform::TixJsonContent c = tix::platform::LoadTixJson(path);
    valid_ = c.valid;
    instanceId_ = std::move(c.instanceId);
    network_ = {std::move(c.networkIp), c.networkForToolsService};
    partitionName_ = std::move(c.partitionName);
    resourceAttr_ = tix::cm::type::ResourceAttr(std::move(c.shmFileOwner));
    toolsTransport_ = std::move(c.toolsTransport);
}

std::string GetWardendInstanceId::GetInstanceId() {
    return tix::platform::LoadTixJson(tix::platform::TixJsonPath()).instanceId;
}

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix
