/*
 * Declares the client that hands the E2E settings of events to the daemon. Conversion and sending
 * are separate: ChangeEventE2EConfigToRegisterInfo yields elements in the daemon's own type, and
 * RegisterNodeE2ESubInfo takes a complete node record. The caller's status and its mutex travel
 * through the calls as shared pointers, so a holder of a copy can still write the outcome after
 * the caller has gone.
 */
#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_E2E_CLIENT_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_E2E_CLIENT_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/tixcm/tixwardend/event_e2e_config_info.h"
#include "tix/tixcm/tixwardend/tix_wardend_bind_index.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/wardend/records.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

// Sends the E2E settings of the application's subscribed events as one node
// record of register-info type 1.
class TixWardendE2EClient {
  public:
    TixWardendE2EClient();

    // This form carries no generation, so its caller cannot mark the request as superseded by a
    // later one.
    void RegisterE2EInfo(const std::vector<EventE2EConfigInfo>& elements,
                         const std::shared_ptr<std::mutex>& statusMutex,
                         const std::shared_ptr<RegisterStatus>& status);
    // As above; the reply confirms only while `*generation` still equals `mine`
    // (a later request supersedes this one).
    void RegisterE2EInfo(const std::vector<EventE2EConfigInfo>& elements,
                         const std::shared_ptr<std::mutex>& statusMutex,
                         const std::shared_ptr<RegisterStatus>& status,
                         const std::shared_ptr<std::uint64_t>& generation, std::uint64_t mine);
    // Two types share the name EventE2EConfigInfo: the unqualified one is the input, the one in
    // tix::wardend belongs to the daemon's records.
    std::vector<tix::wardend::EventE2EConfigInfo> ChangeEventE2EConfigToRegisterInfo(
        const std::vector<EventE2EConfigInfo>& elements) const;
    // The counter is shared while `mine` is a copy: with `mine` 4, raising `*generation` to 5
    // keeps a late reply from confirming.
    void RegisterNodeE2ESubInfo(const tix::wardend::NodeCommonRegisterInfo& node,
                                const std::shared_ptr<std::mutex>& statusMutex,
                                const std::shared_ptr<RegisterStatus>& status,
                                const std::shared_ptr<std::uint64_t>& generation, std::uint64_t mine) const;

    const std::string& GetAppName() const { return appName_; }
    void SetAppName(std::string name) { appName_ = std::move(name); }

  private:
    std::string appName_;
    std::int32_t pid_;
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    std::shared_ptr<tix::tixtools::utils::NetProcess> netProcess_;
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
