// The tool process's communication node and the replacement of runtime
// configurations.
#include <atomic>
#include <string>

#include "ara/vandu/common/tixConfigParser/tix_config_parser.h"
#include "tix/cm/type/iam_control_type.h"
#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace cfg = tix::com::config;

namespace {

// The first attempt failed: later calls report it instead of success.
std::atomic<bool> gNodeInitFailed{false};

// Used when the parser is not valid or holds an empty security context.
const char* const kDefaultSecurityContext = "dfx_tool_t";

// The old entry goes first, then the new one is added. A failed delete only warns and the add is
// still tried, and neither failure reaches the caller, who can see it in the log alone. A null
// `config` is handed to `add` as it is.
template <typename Get, typename Del, typename Add, typename Cfg>
void Replace(const std::string& name, const std::shared_ptr<Cfg>& config, Get get, Del del, Add add,
             const std::string& deleteWarning, const std::string& addWarning) {
    // `del` runs only when `get` found an entry, so the first configuration under a name gives no
    // delete warning.
    if (get(name) != nullptr && !del(name)) {
        TixLog::Warn() << deleteWarning;
    }
    if (!add(config)) {
        TixLog::Warn() << addWarning;
    }
}

// `what` must end with the opening quote, since only the closing one is added here: "Failed to add
// configuration for '" and "speed" give "Failed to add configuration for 'speed' to tix::com".
std::string EntityWarning(const char* what, const std::string& name) {
    return std::string(what) + name + "' to tix::com";
}

// Replace with the warnings of an event or method configuration.
template <typename Get, typename Del, typename Add, typename Cfg>
void ReplaceEntity(const std::string& name, const std::shared_ptr<Cfg>& config, Get get, Del del, Add add) {
    Replace(name, config, get, del, add, EntityWarning("Failed to delete configuration for '", name),
            EntityWarning("Failed to add configuration for '", name));
}

}  // namespace

// Returns 0 when the node is up, -1 when the one attempt failed, and -2 when tix::com was already
// initialized on entry, whoever did that.
std::int32_t TixCommon::InitializeNode(const std::string& nodeName, const std::string& nodeNamespace) {
    if (tix::com::IsInitialized()) {
        return -2;
    }
    std::int32_t result = 0;
    // Tells the caller whose lambda ran from those that found the attempt already made.
    bool ran = false;
    // Concurrent callers wait here until the lambda ends, so gNodeInitFailed is set before they
    // read it below. A failed Init still returns normally from the lambda, which uses up the flag:
    // there is no second attempt.
    std::call_once(roslikeIsInitialized_, [&] {
        ran = true;
        tix::com::InitOption option(nodeName, nodeNamespace);
        option.SetAccessControl(tix::cm::type::IamControlType::CHECK_AND_LOG);
        std::string context = kDefaultSecurityContext;
        ara::vandu::common::tixConfigParser::TixConfigParser parser;
        // Both conditions are needed: a valid configuration with an empty context keeps the
        // default.
        if (parser.IsValid() && !parser.GetSecurityContext().empty()) {
            context = parser.GetSecurityContext();
        }
        option.SetSecurityContext(context);
        TixLog::InitLog();
        TixLog::Info() << "[TixCommon] Set securityContext=" << context;
        result = tix::com::Init(option) ? 0 : -1;
        gNodeInitFailed = result != 0;
    });
    // Without this check a second call after a failed first one would skip the lambda, keep
    // `result` at 0 and report success. The first caller gets its -1 through `result`.
    if (!ran && gNodeInitFailed) {
        return -1;
    }
    return result;
}

void TixCommon::AddDDSEventConfig(const String& name, const std::shared_ptr<cfg::DDSEventConfig>& config) {
    ReplaceEntity(name, config, cfg::Config::GetDDSEventConfig, cfg::Config::DeleteDDSEventConfig,
                  cfg::Config::AddDDSEventConfig);
}

void TixCommon::AddSOMEIPEventConfig(const String& name,
                                     const std::shared_ptr<cfg::SOMEIPEventConfig>& config) {
    ReplaceEntity(name, config, cfg::Config::GetSOMEIPEventConfig, cfg::Config::DeleteSOMEIPEventConfig,
                  cfg::Config::AddSOMEIPEventConfig);
}

void TixCommon::AddDDSMethodConfig(const String& name, const std::shared_ptr<cfg::DDSMethodConfig>& config) {
    ReplaceEntity(name, config, cfg::Config::GetDDSMethodConfig, cfg::Config::DeleteDDSMethodConfig,
                  cfg::Config::AddDDSMethodConfig);
}

void TixCommon::AddSOMEIPMethodConfig(const String& name,
                                      const std::shared_ptr<cfg::SOMEIPMethodConfig>& config) {
    ReplaceEntity(name, config, cfg::Config::GetSOMEIPMethodConfig, cfg::Config::DeleteSOMEIPMethodConfig,
                  cfg::Config::AddSOMEIPMethodConfig);
}

// Calls Replace directly because the field warnings have a bracketed form that EntityWarning does
// not build.
void TixCommon::AddSOMEIPFieldConfig(const String& name,
                                     const std::shared_ptr<cfg::SOMEIPFieldConfig>& config) {
    Replace(name, config, cfg::Config::GetSOMEIPFieldConfig, cfg::Config::DeleteSOMEIPFieldConfig,
            cfg::Config::AddSOMEIPFieldConfig, "[Failed to delete configuration][fieldName=" + name + "]",
            "[Failed to add configuration][fieldName=" + name + "]");
}

// Follows the same steps as Replace, written out because a service is looked up and deleted by
// three keys: service, instance and network.
void TixCommon::AddSOMEIPServiceConfig(std::uint16_t serviceId, std::uint16_t instanceId,
                                       const std::shared_ptr<cfg::SOMEIPServiceConfig>& config) {
    // The network comes from the new configuration, so an entry of the same service and instance
    // on another network is not the one looked up. A null `config` gives an empty network here
    // instead of being dereferenced.
    const std::string network = config ? config->GetNetwork() : std::string();
    if (cfg::Config::GetSOMEIPServiceConfig(serviceId, instanceId, network) != nullptr &&
        !cfg::Config::DeleteSOMEIPServiceConfig(serviceId, instanceId, network)) {
        TixLog::Warn() << "[TixCommon][delete config failed][serId=" << serviceId << ",insId=" << instanceId
                       << "]";
    }
    if (!cfg::Config::AddSOMEIPServiceConfig(config)) {
        TixLog::Warn() << "Failed to add configuration for '" << serviceId << "_" << instanceId
                       << "' to tix::com";
    }
}

namespace tixtools {
void Shutdown() {
    tix::com::Shutdown();
}
}  // namespace tixtools

}  // namespace tix
