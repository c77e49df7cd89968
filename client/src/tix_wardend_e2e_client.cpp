/*
 * Tells wardend which E2E-protected events this process uses and records when wardend has accepted
 * them. A registration converts the caller's event configs into transport records, wraps them in a
 * node record with the pid and app name, and sends that as an asynchronous request. The outcome
 * comes back only through the shared status, which the reply callback sets to REGISTERED under the
 * caller's mutex. Every other outcome is just logged and leaves the status as it was.
 */
#include "tix/tixcm/tixwardend/tix_wardend_e2e_client.h"

#include <unistd.h>

#include <cstring>

#include "reply.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"
#include "tix/tixcm/utils/valid_uint16.h"
#include "tix/wardend/config/tix_wardend_config.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

using tix::cm::type::DriverType;
namespace w = tix::wardend;

TixWardendE2EClient::TixWardendE2EClient()
    : pid_(static_cast<std::int32_t>(getpid())),
      logger_(tix::cm::utils::LogInitializer::GetInstance()->GetLog()),
      netProcess_(tix::tixtools::utils::NetProcess::GetInstance()) {}

void TixWardendE2EClient::RegisterE2EInfo(const std::vector<EventE2EConfigInfo>& elements,
                                          const std::shared_ptr<std::mutex>& statusMutex,
                                          const std::shared_ptr<RegisterStatus>& status) {
    // With a null generation the reply handler skips its staleness check, so the 0 passed here is
    // never compared.
    RegisterE2EInfo(elements, statusMutex, status, nullptr, 0U);
}

void TixWardendE2EClient::RegisterE2EInfo(const std::vector<EventE2EConfigInfo>& elements,
                                          const std::shared_ptr<std::mutex>& statusMutex,
                                          const std::shared_ptr<RegisterStatus>& status,
                                          const std::shared_ptr<std::uint64_t>& generation,
                                          std::uint64_t mine) {
    logger_->Verbose() << "Begin to register E2E info to wardend[appname=" << appName_ << ", nodePid=" << pid_
                       << ", e2eConfigLength=" << elements.size() << "]";
    w::NodeCommonRegisterInfo node;
    node.pid = pid_;
    // Cuts the name at its first NUL, since a std::string can carry padding: "abc" followed by two
    // NULs has size 5 but is sent as 3 characters.
    node.appName = appName_.substr(0, std::strlen(appName_.c_str()));
    node.registerInfoType = w::RegisterInfoType::E2E_INFO;
    node.nodePidInfo.isOnline = true;
    // Rejected elements are left out, so this list can be shorter than the e2eConfigLength logged
    // above.
    node.appE2EConfigInfo.eventE2EConfigInfos = ChangeEventE2EConfigToRegisterInfo(elements);
    RegisterNodeE2ESubInfo(node, statusMutex, status, generation, mine);
}

std::vector<w::EventE2EConfigInfo> TixWardendE2EClient::ChangeEventE2EConfigToRegisterInfo(
    const std::vector<EventE2EConfigInfo>& elements) const {
    std::vector<w::EventE2EConfigInfo> out;
    for (const auto& element : elements) {
        w::EventE2EConfigInfo record;
        record.serviceId = element.serviceId;
        const auto instance = utils::ValidUint16(element.instanceName);
        // Must come before instance.second is dereferenced. A bad instance name drops only this
        // element; the rest are still registered.
        if (!instance.first) {
            logger_->Warn() << "[TixWardendE2EClient][Invalid instanceId][instanceId=" << element.instanceName
                            << "]";
            continue;
        }
        record.instanceId = *instance.second;
        // Only the first network is reported. Without one, both address and mask stay empty and
        // the mask lookup is skipped.
        record.networkIP = element.networks.empty() ? std::string() : *element.networks.begin();
        record.subnetMask =
            record.networkIP.empty() ? std::string() : netProcess_->GetSubnetMaskByIp(record.networkIP);
        // SOME/IP events are identified by numeric event id, DDS events by topic name and domain.
        if (element.driverType == DriverType::SOMEIP) {
            record.driverType = w::DriverType::SOMEIP;
            record.eventId = element.eventId;
        } else if (element.driverType == DriverType::DDS) {
            record.driverType = w::DriverType::DDS;
            record.eventTopicName =
                element.eventTopicName.substr(0, std::strlen(element.eventTopicName.c_str()));
            // A negative domain leaves the record's field untouched; casting -1 would instead
            // yield 65535, which looks like a real id.
            if (element.domainId >= 0) {
                record.domainId = static_cast<std::uint16_t>(element.domainId);
            }
        } else {
            // Other driver types are dropped without a log entry.
            continue;
        }
        w::config::TixWardendConfig config;
        record.e2eConfig = config.ChangeE2EInfoToTransportStruct(element.e2eConfig.get());
        out.push_back(record);
    }
    return out;
}

void TixWardendE2EClient::RegisterNodeE2ESubInfo(const w::NodeCommonRegisterInfo& node,
                                                 const std::shared_ptr<std::mutex>& statusMutex,
                                                 const std::shared_ptr<RegisterStatus>& status,
                                                 const std::shared_ptr<std::uint64_t>& generation,
                                                 std::uint64_t mine) const {
    auto proxy = TixWardendClient::GetInstance()->GetWardendProxy();
    // Returns before anything is sent, so no callback will run and the status stays unchanged.
    if (!proxy) {
        logger_->Debug() << "Proxy is not created, register e2e info fail";
        return;
    }
    logger_->Verbose() << "Start to send request to register sub e2e info";
    w::AppRegisterInfo app;
    app.isPub = false;
    app.infoType = w::AppRegisterInfoType::NODE;
    app.nodeRegisterInfo = node;
    auto future = TixWardendRequestHelper::Request(kRegisterAppInfoMethodId, app, *proxy);
    // Captures the shared pointers by value and not this, so a reply arriving after the client is
    // destroyed still has valid state; hence also RuntimeLog() in place of logger_.
    detail::OnReply(future, [statusMutex, status, generation, mine](ara::core::Result<w::ReturnCode> result) {
        auto log = detail::RuntimeLog();
        if (!result.HasValue()) {
            log->Debug() << "TixWardendClient register e2e info msg cannot send out";
        } else if (result.Value() != w::ReturnCode::SUCCESS) {
            log->Debug() << "Get wardend reply, but maybe has some problem with register E2E Info";
        } else {
            log->Debug() << "Register E2E info successfully";
            if (statusMutex && status) {
                std::lock_guard<std::mutex> lock(*statusMutex);
                // Ignores replies to superseded registrations: if mine is 3 and the counter has
                // moved to 4, the late success changes nothing. The counter is read under
                // statusMutex, so callers must hold that mutex when advancing it.
                if (!generation || *generation == mine) {
                    *status = RegisterStatus::REGISTERED;
                }
            }
        }
    });
}

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix
