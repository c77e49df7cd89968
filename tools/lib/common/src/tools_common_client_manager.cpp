/*
 * Watches for wardend instances and keeps a proxy for those that are online, shared across the
 * process through a singleton. FindWardendService starts the search; the availability callback
 * then replaces onlineHandles_, and GetCurrentProxyList brings proxyList_ into line with that set
 * before it hands out a copy. mutex_ guards both containers. Until FindWardendService has been
 * called, the proxy list stays empty.
 */
#include "tix/tools/tools_common_client_manager.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "tix/bus/bus.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/cm/type/instance_identifier.h"
#include "tix/tools/tix_log.h"
#include "tix/wardend/service_identifier.h"

namespace tix {
namespace tixtools {
namespace common {

using tix::cm::type::HandleType;
using ProxyAdapter = ara::com::internal::proxy::ProxyAdapter;

std::shared_ptr<ToolsCommonClientManager>& ToolsCommonClientManager::GetInstance() {
    static std::shared_ptr<ToolsCommonClientManager> instance = std::make_shared<ToolsCommonClientManager>();
    return instance;
}

ToolsCommonClientManager::ToolsCommonClientManager() {
    TixLog::InitLog();
    logger_ = TixLog::GetInstance();
}

// The search callback holds a bare this, so the search is stopped before the members it writes are
// destroyed.
ToolsCommonClientManager::~ToolsCommonClientManager() {
    if (findStarted_) {
        StopFindWardendService();
    }
    if (logger_) {
        logger_->Info() << "ToolsCommonClientManager destruct.";
    }
}

// Later calls return at once; calls made while the first is running wait until its sleep is over.
// If StartFindService throws, call_once stays open and the next call tries again.
void ToolsCommonClientManager::FindWardendService() {
    std::call_once(findOnce_, [this] {
        TixLog::Info() << "Tixtools start to find wardend service.";
        findHandle_ = ProxyAdapter::StartFindService(
            [this](std::vector<HandleType> handles, tix::cm::type::FindServiceHandle handle) {
                ServiceAvailabilityCallback(std::move(handles), handle);
            },
            tix::wardend::TIXWardendToolsService::ServiceIdentifier,
            tix::cm::type::InstanceIdentifier("65535"));
        findStarted_ = true;
        // Gives the first availability callback 200 ms to arrive, so that a caller asking for
        // proxies right afterwards can find some.
        std::this_thread::sleep_for(std::chrono::microseconds(200000));
    });
}

void ToolsCommonClientManager::StopFindWardendService() {
    if (logger_) {
        logger_->Debug() << "ToolsCommonClientManager destruct and stop find service.";
    }
    if (findHandle_ != tix::cm::type::kInvalidFindServiceHandle) {
        ProxyAdapter::StopFindService(findHandle_);
        findHandle_ = tix::cm::type::kInvalidFindServiceHandle;
    }
}

std::string ToolsCommonClientManager::RuntimeRefusal() {
    std::string refusal;
    return tix::bus::RuntimeReady(&refusal) ? std::string() : refusal;
}

// An empty result means there is nothing to report, which is also the case before the search has
// started. A runtime refusal takes precedence over a missing daemon.
std::string ToolsCommonClientManager::NoDaemonReason() {
    std::string refusal = RuntimeRefusal();
    if (!refusal.empty()) {
        return refusal;
    }
    if (!findStarted_.load() || GetProxyListSize() != 0U) {
        return std::string();
    }
    const char* chosen = std::getenv("TIX_RUNTIME_DIR");
    return "No wardend was found in the runtime directory " + tix::bus::RuntimeDirPath() +
           (chosen != nullptr && chosen[0] != '\0' ? " (TIX_RUNTIME_DIR)."
                                                   : " (the default; TIX_RUNTIME_DIR names another).");
}

// Counts the online instances reported last, not the proxies; the two can differ until
// UpdateAndCreateProxyList has run, or when a proxy could not be created.
std::size_t ToolsCommonClientManager::GetProxyListSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return onlineHandles_.size();
}

void ToolsCommonClientManager::ServiceAvailabilityCallback(std::vector<HandleType> handles,
                                                           tix::cm::type::FindServiceHandle /*handle*/) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The set is replaced, not merged, so an instance missing from handles counts as offline. Its
    // proxy goes at the next GetCurrentProxyList.
    onlineHandles_ = std::set<HandleType>(handles.begin(), handles.end());
    PrintOnlineWardendService();
}

// Needs mutex_ held by the caller; locking it here would deadlock, as std::mutex is not recursive.
// Instances 1 and 2 are printed as 1&&2.
void ToolsCommonClientManager::PrintOnlineWardendService() {
    std::string ids;
    for (const auto& h : onlineHandles_) {
        if (!ids.empty()) {
            ids += "&&";
        }
        ids += h.GetInstanceId();
    }
    TixLog::Info() << "Print online wardend service.[instanceList=" << ids << "]";
}

// With proxies for 1 and 2, and 2 and 3 online, this creates 3, keeps 2 and drops 1.
void ToolsCommonClientManager::UpdateAndCreateProxyList() {
    ProxyList dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<HandleType> existing;
        for (const auto& p : proxyList_) {
            existing.insert(p->GetHandle());
        }
        std::string created;
        for (const auto& h : onlineHandles_) {
            if (existing.count(h) != 0) {
                continue;
            }
            try {
                proxyList_.push_back(std::make_shared<Proxy>(h));
            } catch (const std::exception& e) {
                // Left out for now; tried again at the next call.
                TixLog::Warn() << "Create wardend service proxy failed, skip it.[instanceId="
                               << h.GetInstanceId() << ", error=" << e.what() << "]";
                continue;
            }
            if (!created.empty()) {
                created += "&&";
            }
            created += h.GetInstanceId();
        }
        if (!created.empty()) {
            TixLog::Info() << "Create wardend service proxylist.[instanceList=" << created << "]";
        }
        for (const auto& h : existing) {
            if (onlineHandles_.count(h) != 0) {
                continue;
            }
            for (auto it = proxyList_.begin(); it != proxyList_.end(); ++it) {
                if ((*it)->GetHandle() == h) {
                    dropped.push_back(std::move(*it));
                    proxyList_.erase(it);
                    TixLog::Verbose() << "Clear offline proxy[wardendInstance=" << h.GetInstanceId() << "]";
                    // erase has invalidated the iterator, so the loop must end here.
                    break;
                }
            }
        }
    }
    // Proxies are released outside the lock.
    dropped.clear();
}

// The copy lets callers loop without the lock, and its shared pointers keep a proxy alive even
// after it is dropped here. The lock comes after the update, which takes the same mutex itself.
ToolsCommonClientManager::ProxyList ToolsCommonClientManager::GetCurrentProxyList() {
    UpdateAndCreateProxyList();
    std::lock_guard<std::mutex> lock(mutex_);
    return proxyList_;
}

}  // namespace common
}  // namespace tixtools
}  // namespace tix
