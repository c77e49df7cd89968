#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_CLIENT_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_CLIENT_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/driver/dds/participant_qos.h"
#include "tix/cm/driver/dds/transport_qos.h"
#include "tix/cm/qcx/proxy.h"
#include "tix/cm/type/event_info.h"
#include "tix/cm/type/field_info.h"
#include "tix/cm/type/method_info.h"
#include "tix/cm/type/service_discovery_info.h"
#include "tix/cm/utils/application_property.h"
#include "tix/cm/utils/event_controller.h"
#include "tix/tixcm/tixwardend/parse_json_to_get_config.h"
#include "tix/tixcm/tixwardend/tix_wardend_bind_index.h"
#include "tix/tixcm/tixwardend/tix_wardend_interface.h"
#include "tix/tixcm/tixwardend/tix_wardend_type.h"
#include "tix/tixtools/utils/net_process.h"

namespace tix {
namespace tixcm {
namespace wardend {
class WardendListener;
}
namespace tixwardend {

class TixWardendEventClient;
class TixWardendMethodClient;
class TixWardendFieldClient;
class TixWardendE2EClient;
class TixWardendLatencyClient;

template <typename Info>
using EntityCache = std::map<TixWardendBindIndex, std::map<tix::cm::type::DriverType, std::shared_ptr<Info>>>;

// The registration client the runtime calls: it forwards the application's
// node, offers, subscriptions and withdrawals to the daemon, keeping them in
// caches until the daemon has confirmed them. Every slot only copies its
// input and posts a task of the runtime's executor; the tasks are serialised
// by registerMutex_, and every RegisterStatus is read and written under
// statusMutex_ (always taken after registerMutex_).
class TixWardendClient : public TixWardendInterface {
  public:
    static std::shared_ptr<TixWardendClient>& GetInstance();

    TixWardendClient();
    ~TixWardendClient() override;
    TixWardendClient(const TixWardendClient&) = delete;
    TixWardendClient& operator=(const TixWardendClient&) = delete;

    // Slots called by the runtime.
    void InitializeAll() override;
    void RegisterNodePid(std::uint16_t serviceId) override;
    void RegisterNodePid(const std::string& serviceName) override;
    void RegisterEventInfoToWardend(const EventInfoMap& events, bool isPub) override;
    void UnregisterEventInfoToWardend(const std::map<std::uint32_t, EventInfoMap>& events,
                                      bool isPub) override;
    void RegisterMethodInfoToWardend(const MethodInfoMap& methods, bool isPub) override;
    void UnregisterMethodInfoToWardend(const std::map<std::uint32_t, MethodInfoMap>& methods,
                                       bool isPub) override;
    void RegisterFieldInfoToWardend(const FieldInfoMap& fields, bool isPub) override;
    void UnregisterFieldInfoToWardend(const std::map<std::uint32_t, FieldInfoMap>& fields,
                                      bool isPub) override;
    void RegisterLatencyMode(std::function<void(const tix::cm::utils::LatencyAnalysisMode&)> handler,
                             const EventInfoMap& events, bool isPub) override;
    void RegisterLatencyQuery(std::function<tix::cm::utils::LatencyResult()> handler,
                              const std::shared_ptr<tix::cm::type::EventInfo>& event,
                              tix::cm::type::DriverType driver) override;
    void RegisterE2EInfoToWardend(const std::vector<EventE2EConfigInfo>& configs) override;
    tix::cm::type::QcxListenerParams GetWardendClientListener() override;

    std::int32_t GetProcessPid() const { return pid_; }
    void SetProcessPid();
    std::shared_ptr<tix::cm::qcx::Proxy> GetWardendProxy() const;
    // Stops discovery, waits (bounded) for unregister tasks, unregisters the
    // node and releases the daemon's entities. Runs once; also at exit.
    void TixWardendClientDestruction();

    // Method state of the daemon's RegisterAppInfo (0 = online).
    void OnMethodStateChanged(std::uint8_t state);
    // Waits up to 300 ms for the method to be online.
    bool IsMethodOnline();
    tix::cm::driver::dds::ParticipantQos GetParticipantQos() const;
    std::set<tix::cm::driver::dds::TransportQos> GetTixTransportModeSet() const;
    bool InitializeMethodInfo(std::uint32_t methodId);
    bool InitializeEventInfo(std::uint32_t eventId);
    void InitializeWardendMethod();
    void InitializeWardendEvent();

    // Discovery and cache passes.
    void InitializeProxy();
    void WardendServiceAvailabilityCallback(const std::vector<tix::cm::type::HandleType>& handles,
                                            const std::weak_ptr<TixWardendClient>& weakSelf);
    void FirstTimeRegisterCacheInfo();
    void PeriodicRegisterCacheInfo();
    void RegisterCacheInfo(bool periodic);
    void RegisterE2ECacheInfo();
    void RegisterEventCacheInfo();
    void RegisterMethodCacheInfo();
    void RegisterFieldCacheInfo();
    bool CheckCacheInfoIsEmpty();

    // Node registration.
    void StartToRegisterNodePid();
    void RegisterNodePidInfo();
    void RegisterNodePidAndState(const std::string& name, std::int32_t pid, bool isRegister);
    void UnregisterNodePidInfo();

    // Task bodies of the dispatch.
    void RegisterEventWithThreadPool(const EventInfoMap& events, bool isPub);
    void UnregisterEventWithThreadPool(const EventInfoMap& events, bool isPub);
    void RegisterMethodWithThreadPool(const MethodInfoMap& methods, bool isPub);
    void UnregisterMethodWithThreadPool(const MethodInfoMap& methods, bool isPub);
    void RegisterFieldWithThreadPool(const FieldInfoMap& fields, bool isPub);
    void UnregisterFieldWithThreadPool(const FieldInfoMap& fields, bool isPub);
    void RegisterE2EWithThreadPool(const std::vector<EventE2EConfigInfo>& configs);

    // Test views (caller must not hold registerMutex_).
    struct CacheSizes {
        std::size_t events{0}, methods{0}, fields{0}, e2e{0};
    };
    CacheSizes GetCacheSizes();
    // Keys of one cache: 0 events, 1 methods, 2 fields, 3 E2E.
    std::vector<TixWardendBindIndex> GetCacheKeys(int kind);
    RegisterStatus GetNodeStatus();
    std::uint32_t UnregisterTasksInFlight() const { return unregisterTasksInFlight_.load(); }
    bool IsInitialized() const { return initialized_.load(); }
    std::shared_ptr<TixWardendLatencyClient> GetLatencyClient() const { return latencyClient_; }
    // Bound of the destruction's wait for unregister tasks.
    static constexpr int kUnregisterWaitMs = 2000;

  private:
    enum class Kind { kEvent, kMethod, kField };
    // What the registration of one kind (event, method, field) differs in:
    // its caches, its client, its key and its log lines.
    template <typename Info>
    struct EntityKind;
    template <typename Info>
    void RegisterEntity(const std::map<tix::cm::type::DriverType, std::shared_ptr<Info>>& map, bool isPub,
                        bool register_, bool mayCache);
    template <typename Info>
    void RegisterCachePass(EntityCache<Info>& cache, EntityCache<Info>& live);
    void RegisterE2EEntries(const std::vector<EventE2EConfigInfo>& configs, bool maySend);
    std::string SegmentOf(const tix::cm::type::EntityInfo& info, tix::cm::type::DriverType driver);
    // The key of an event's or method's registration, from its first binding.
    template <typename Map>
    TixWardendBindIndex BoundKey(const Map& map, const std::set<tix::cm::type::DriverType>& drivers,
                                 bool isPub);
    bool DaemonUsable() const;
    template <typename Task>
    bool Post(Task task);
    template <typename Map>
    void PostRegister(const Map& entities, bool isPub, Kind kind);
    template <typename Map>
    void PostUnregister(const std::map<std::uint32_t, Map>& batch, bool isPub, Kind kind);
    void RequeueLiveRegistrations();
    void LogVerbose(const std::string& text) const;

    std::int32_t pid_{-1};
    mutable std::mutex proxyMutex_;  // guards proxy_ (read from runtime threads)
    std::shared_ptr<tix::cm::qcx::Proxy> proxy_;
    std::uint64_t proxyGeneration_{0};
    bool isDestructing_{false};
    std::string appName_;
    std::mutex registerMutex_;
    std::shared_ptr<TixWardendEventClient> eventClient_;
    std::shared_ptr<TixWardendMethodClient> methodClient_;
    std::shared_ptr<TixWardendFieldClient> fieldClient_;
    std::shared_ptr<TixWardendE2EClient> e2eClient_;
    std::shared_ptr<TixWardendLatencyClient> latencyClient_;
    std::shared_ptr<ParseJsonToGetConfig> configParser_;
    std::shared_ptr<RegisterStatus> nodeStatus_;
    std::shared_ptr<RegisterStatus> e2eStatus_;
    std::shared_ptr<std::uint64_t> e2eGeneration_;  // which E2E request may confirm
    std::shared_ptr<std::mutex> statusMutex_;
    EntityCache<tix::cm::type::EventInfo> eventCache_;
    EntityCache<tix::cm::type::MethodInfo> methodCache_;
    EntityCache<tix::cm::type::FieldInfo> fieldCache_;
    std::map<TixWardendBindIndex, EventE2EConfigInfo> e2eCache_;
    // Confirmed registrations, sent again to a daemon found anew.
    EntityCache<tix::cm::type::EventInfo> eventLive_;
    EntityCache<tix::cm::type::MethodInfo> methodLive_;
    EntityCache<tix::cm::type::FieldInfo> fieldLive_;
    std::map<TixWardendBindIndex, EventE2EConfigInfo> e2eLive_;
    std::multimap<tix::cm::type::DriverType, std::shared_ptr<tix::cm::type::ServiceDiscoveryInfo>>
        serviceDiscoveryInfo_;
    std::shared_ptr<tix::cm::utils::EventController> eventController_;
    bool methodInfoReady_{false};
    tix::cm::type::FindServiceHandle findServiceHandle_{tix::cm::type::kInvalidFindServiceHandle};
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    std::shared_ptr<tix::cm::utils::ApplicationProperty> applicationProperty_;
    std::atomic<std::uint32_t> unregisterTasksInFlight_{0U};
    std::shared_ptr<type::TixWardendType> wardendType_;
    std::shared_ptr<pelm::qcx::tixwardend::type::TixWardendType> qcxWardendType_;
    std::map<std::uint32_t, std::map<std::string, std::string>> methodTopics_;
    std::map<std::uint32_t, std::string> eventTopics_;
    std::shared_ptr<std::uint64_t> periodicTaskId_;
    std::uint32_t periodicCount_{0U};
    std::atomic<bool> initialized_{false};
    std::shared_ptr<tix::tixcm::wardend::WardendListener> listener_;
    std::mutex listenerMutex_;
    TixToolsTransportConfig toolsTransportConfig_;
    std::shared_ptr<tix::tixtools::utils::NetProcess> netProcess_;
    std::once_flag initOnce_;
    std::once_flag destructOnce_;
    std::mutex methodStateMutex_;
    bool methodOnline_{false};
    std::condition_variable methodStateCondition_;
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
