#ifndef TIX_TOOLS_TOOLS_COMMON_CLIENT_MANAGER_H
#define TIX_TOOLS_TOOLS_COMMON_CLIENT_MANAGER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/type/handle_type.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace tix {
namespace tixtools {
namespace common {

// Process-wide locator of the running daemons: one tools-service proxy per
// offered instance, brought into line with discovery when the list is asked for.
class ToolsCommonClientManager {
  public:
    using Proxy = tix::wardend::proxy::TIXWardendToolsServiceProxy;
    using ProxyList = std::vector<std::shared_ptr<Proxy>>;

    static std::shared_ptr<ToolsCommonClientManager>& GetInstance();

    ToolsCommonClientManager();
    ~ToolsCommonClientManager();
    ToolsCommonClientManager(const ToolsCommonClientManager&) = delete;
    ToolsCommonClientManager& operator=(const ToolsCommonClientManager&) = delete;

    // Starts discovery once per process, then waits 200 ms for the first report.
    void FindWardendService();
    // Number of instances currently offered.
    std::size_t GetProxyListSize();
    ProxyList GetCurrentProxyList();
    void StopFindWardendService();
    // Why no daemon can be asked, for a line after the busy line: the
    // runtime directory's refusal, or that discovery found no daemon in it.
    // Empty when a daemon is there (it is only late) or none was looked for.
    std::string NoDaemonReason();
    // Why this process cannot use its runtime directory; empty when it can.
    static std::string RuntimeRefusal();

    void ServiceAvailabilityCallback(std::vector<tix::cm::type::HandleType> handles,
                                     tix::cm::type::FindServiceHandle handle);

  private:
    void PrintOnlineWardendService();
    void UpdateAndCreateProxyList();

    ProxyList proxyList_;
    std::set<tix::cm::type::HandleType> onlineHandles_;
    std::mutex mutex_;
    std::once_flag findOnce_;
    std::atomic<bool> findStarted_{false};
    tix::cm::type::FindServiceHandle findHandle_{tix::cm::type::kInvalidFindServiceHandle};
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
};

}  // namespace common
}  // namespace tixtools
}  // namespace tix

#endif
