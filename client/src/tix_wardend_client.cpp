/*
 * Reports a process's events, methods, fields, E2E settings and node pid to a daemon found through
 * DDS discovery, and repeats a report until the daemon confirms it. Registration calls do nothing
 * before InitializeAll; after it they post tasks, which send at once if the daemon is usable and
 * cache the entry either way. Replies write to shared status objects; a periodic pass reads these,
 * resends what is unconfirmed and moves confirmed registrations to live maps. When the daemon is
 * found anew, the live entries go back to the caches. registerMutex_ is the outer lock;
 * statusMutex_ and proxyMutex_ are taken inside it.
 */
#include "tix/tixcm/tixwardend/tix_wardend_client.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>

#include "ara/vandu/common/tixConfigParser/tix_config_parser.h"
#include "pelm/qcx/reserve_service.h"
#include "reply.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/driver/dds/dds_service_discovery_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/cm/driver/someip/someip_method_info.h"
#include "tix/cm/utils/log_initializer.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/platform/security_label.h"
#include "tix/tixcm/tixwardend/tix_wardend_e2e_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_event_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_field_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_latency_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_method_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"
#include "tix/tixcm/tixwardend/wardend_listener.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

using tix::cm::type::DriverType;
using tix::cm::type::EventInfo;
using tix::cm::type::FieldInfo;
using tix::cm::type::MethodInfo;

namespace {

// The largest std::uint32_t less one. EntityKind<FieldInfo>::Key uses it as the entity id of a
// field that has no notifier to take one from.
constexpr std::uint32_t kNoNotifierEntityId = 4294967294U;

// Counts an unregister task from its posting until the executor drops it,
// whether it ran or not.
struct InFlight {
    // The constructor does not add to the count: PostUnregister does that just before it creates
    // the guard, and the destructor only takes it back. The guard keeps a reference to the
    // client's counter, so the client has to outlive it; the task that carries the guard therefore
    // carries a shared_ptr to the client too.
    explicit InFlight(std::atomic<std::uint32_t>& c) : count(c) {}
    ~InFlight() { count.fetch_sub(1U); }
    std::atomic<std::uint32_t>& count;
};

// Cuts the text at its first NUL character. A std::string can hold NULs inside its size, so a
// six-character "abc" followed by three NULs becomes "abc"; without the cut they would travel in
// the app name. strlen stops at or before size(), so the range given to substr is valid, also for
// an empty string.
std::string UpToNul(const std::string& text) {
    return text.substr(0, std::strlen(text.c_str()));
}

}  // namespace

// The first call creates the client; C++ runs the initialization of a function's static once even
// if several threads arrive together. What comes back is a reference to the one owning pointer, so
// callers copy it into a weak_ptr or shared_ptr and must not reset it.
std::shared_ptr<TixWardendClient>& TixWardendClient::GetInstance() {
    // Never destroyed: tasks and continuations may still reach it while the
    // process exits. The destruction sequence runs from the exit hook instead.
    static auto* instance = new std::shared_ptr<TixWardendClient>(std::make_shared<TixWardendClient>());
    return *instance;
}

// The statuses, the E2E generation and their mutex are held by shared_ptr because reply handlers
// keep copies and can run without touching the client. Members are initialized in the order of
// their declaration, so wardendType_ has to be declared before methodTopics_ and eventTopics_,
// which are taken from it. The logger and the helper clients are not set here but in
// InitializeAll.
TixWardendClient::TixWardendClient()
    : nodeStatus_(std::make_shared<RegisterStatus>(RegisterStatus::NOT_SENT)),
      e2eStatus_(std::make_shared<RegisterStatus>(RegisterStatus::NOT_SENT)),
      e2eGeneration_(std::make_shared<std::uint64_t>(0U)),
      statusMutex_(std::make_shared<std::mutex>()),
      wardendType_(type::TixWardendType::GetInstance()),
      qcxWardendType_(pelm::qcx::tixwardend::type::TixWardendType::GetInstance()),
      methodTopics_(wardendType_->methods_),
      eventTopics_(wardendType_->events_),
      netProcess_(tix::tixtools::utils::NetProcess::GetInstance()) {}

// Applies to a client that really is destroyed; the instance from GetInstance gets its destruction
// sequence from the exit hook. If that sequence has already run, destructOnce_ makes this call do
// nothing.
TixWardendClient::~TixWardendClient() {
    if (initialized_.load()) {
        TixWardendClientDestruction();
    }
}

// The logger is null until InitializeAll has run, so a text handed in earlier is dropped.
void TixWardendClient::LogVerbose(const std::string& text) const {
    if (logger_) {
        logger_->Verbose() << text;
    }
}

// Must follow the assignment of logger_, which is used here without a null test. The pid is read
// once and then sent with each node registration and unregistration.
void TixWardendClient::SetProcessPid() {
    pid_ = static_cast<std::int32_t>(getpid());
    logger_->Verbose() << "Get process pid is : " << pid_;
}

// Returns a copy of the pointer, so a caller can go on using its proxy after the lock is gone,
// even if discovery replaces proxy_ or the destruction sequence clears it meanwhile.
std::shared_ptr<tix::cm::qcx::Proxy> TixWardendClient::GetWardendProxy() const {
    std::lock_guard<std::mutex> lock(proxyMutex_);
    return proxy_;
}

// A proxy alone is not enough: the request method must also have been accepted by it. Between the
// creation of a new proxy and the next successful InitializeWardendMethod this is false, and
// registrations arriving then are cached only. Whether the method is currently online is a
// separate matter, see IsMethodOnline.
bool TixWardendClient::DaemonUsable() const {
    return GetWardendProxy() != nullptr && methodInfoReady_;
}

// ---- lifecycle -------------------------------------------------------------

void TixWardendClient::InitializeAll() {
    // The order matters. The logger comes first because later steps write to it, and the transport
    // settings come before InitializeProxy because the discovery QoS is built from them.
    // InitializeProxy is last since its callback works with the logger, the event controller and
    // the helper clients set above.
    std::call_once(initOnce_, [this] {
        logger_ = tix::cm::utils::LogInitializer::GetInstance()->GetLog();
        eventClient_ = std::make_shared<TixWardendEventClient>();
        methodClient_ = std::make_shared<TixWardendMethodClient>();
        fieldClient_ = std::make_shared<TixWardendFieldClient>();
        e2eClient_ = std::make_shared<TixWardendE2EClient>();
        eventController_ = tix::cm::utils::EventController::GetInstance();
        latencyClient_ = std::make_shared<TixWardendLatencyClient>();
        applicationProperty_ = tix::cm::utils::ApplicationProperty::GetInstance();
        configParser_ = ParseJsonToGetConfig::GetInstance();
        toolsTransportConfig_ = configParser_->GetTixToolsTransportConfig();
        logger_->Verbose() << "TixWardendClient constructor";
        SetProcessPid();
        InitializeProxy();
        // Set last: other threads test this flag with an acquire load before they use the pointers
        // assigned above, so a thread that reads true also sees those assignments.
        initialized_.store(true);
    });
}

// Runs in a fixed order: end discovery, let pending unregister tasks finish, stop the passes,
// unregister the node, wait briefly for the answer, then give up the proxy. Moving the proxy step
// forward would leave the unregister requests with nothing to travel through.
void TixWardendClient::TixWardendClientDestruction() {
    // Without InitializeAll there is nothing to undo, and logger_ is still null.
    if (!initialized_.load()) {
        return;
    }
    // The exit hook, the destructor and other callers may all get here; the sequence runs for the
    // first of them only, and a concurrent second caller waits until it has finished.
    std::call_once(destructOnce_, [this] {
        logger_->Info() << "TixWardendClient begin deconstructor";
        tix::cm::qcx::Proxy::StopFindService(findServiceHandle_);
        // Unregister tasks hold the client themselves, so a bounded wait is safe.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnregisterWaitMs);
        // The count is polled every 200 ms. A task that ends 10 ms after a look is noticed about
        // 190 ms later, and since the deadline is tested before each sleep, the wait can exceed
        // kUnregisterWaitMs by about one sleep.
        while (unregisterTasksInFlight_.load() != 0U) {
            if (std::chrono::steady_clock::now() >= deadline) {
                logger_->Warn() << "[TixWardendClient][Unregister tasks still pending at exit][count="
                                << unregisterTasksInFlight_.load() << "]";
                break;
            }
            try {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            } catch (const std::exception& e) {
                logger_->Warn() << "[TixWardendClient][Sleep catch exception][exception=" << e.what() << "]";
            }
        }
        std::shared_ptr<std::uint64_t> periodic;
        {
            // Getting registerMutex_ means that no pass is running, and a pass that gets it later
            // sees isDestructing_ and returns. The task id is copied out so that DelTask runs
            // without the lock: if it had to wait for a running pass that itself wanted the lock,
            // neither could go on.
            std::lock_guard<std::mutex> lock(registerMutex_);
            periodic = periodicTaskId_;
            isDestructing_ = true;
        }
        if (eventController_ && periodic) {
            eventController_->DelTask(*periodic);
        }
        // Takes registerMutex_ itself, hence the call after the block above has released it.
        // isDestructing_ does not hold this request back, because RegisterNodePidAndState does not
        // look at that flag.
        UnregisterNodePidInfo();
        // Give the daemon's answer a moment before the proxy goes.
        const auto replyDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        // Ends as soon as the reply handler has set UNREGISTERED, and does not wait at all if the
        // node was never registered. A failed request or a refusal leaves UNREGISTERING in place,
        // so these use up the 300 ms.
        while (GetNodeStatus() == RegisterStatus::UNREGISTERING &&
               std::chrono::steady_clock::now() < replyDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The pointer is moved out under the lock and used after it. From then on GetWardendProxy
        // returns null, so late tasks cache instead of sending. The method state handler locks
        // proxyMutex_, so the calls on the proxy below must not be made with that lock held.
        std::shared_ptr<tix::cm::qcx::Proxy> proxy;
        {
            std::lock_guard<std::mutex> lock(proxyMutex_);
            proxy = std::move(proxy_);
            proxy_.reset();
        }
        if (proxy) {
            proxy->UnsubscribeEvent(kLatencySwitchEventId);
            proxy->ReleaseMethod(kRegisterAppInfoMethodId);
        }
        if (latencyClient_) {
            latencyClient_->StopQueryTask();
        }
        logger_->Info() << "TixWardendClient deconstructor end";
    });
}

// ---- daemon entities and method state ---------------------------------------

tix::cm::driver::dds::ParticipantQos TixWardendClient::GetParticipantQos() const {
    tix::cm::driver::dds::ParticipantQos qos(tix::cm::driver::dds::DiscoveryFilter(2U, "[1]"));
    // Only values from 1 to 600 are applied; others, 0 among them, leave the QoS as constructed. A
    // setting of 10 gives a lease of 10000 and an announcement period of 4000, so two
    // announcements fit into one lease. The upper bound also keeps the products small: 600 gives
    // 600000, far below the 32-bit limit.
    const std::uint32_t d = toolsTransportConfig_.leaseDuration;
    if (d >= 1U && d <= 600U) {
        auto config = qos.GetDiscoveryConfigQos();
        config.leaseDuration = d * 1000U;
        config.announcementPeriod = d * 400U;
        qos.SetDiscoveryConfigQos(config);
        if (logger_) {
            logger_->Debug() << "[TixWardendClient][GetParticipantQos set app leaseDuration][leaseDuration="
                             << d * 1000U << "]";
        }
    }
    return qos;
}

std::set<tix::cm::driver::dds::TransportQos> TixWardendClient::GetTixTransportModeSet() const {
    using tix::cm::driver::dds::TransportQos;
    // The result holds exactly one transport. Only the first configured name counts, and only ICC
    // and FSHM change the default: an empty list, or one that starts with another name such as
    // SHM, gives UDP, even if ICC follows further on.
    std::set<TransportQos> modes{TransportQos::UDP};
    const auto& names = toolsTransportConfig_.appTransports;
    if (!names.empty()) {
        const std::string& first = *names.begin();
        if (first == "ICC") {
            modes = {TransportQos::ICC};
        } else if (first == "FSHM") {
            modes = {TransportQos::FSHM};
        }
    }
    if (logger_) {
        logger_->Debug()
            << "[TixWardendClient][GetTixTransportModeSet set app transportQosSet][transportQosSetSize="
            << modes.size() << "]";
    }
    return modes;
}

// Describes one request method of the daemon, sets it up on the current proxy and attaches the
// handler that tracks its online state. False means that there is no proxy or that the proxy
// refused the set-up; in both cases no handler is attached and the periodic pass tries again.
bool TixWardendClient::InitializeMethodInfo(std::uint32_t methodId) {
    auto proxy = GetWardendProxy();
    if (!proxy) {
        logger_->Warn() << "Proxy is not created, initialize wardend method fail";
        return false;
    }
    auto info = std::make_shared<tix::cm::driver::dds::DDSMethodInfo>();
    info->SetServiceId(kWardendAppServiceId);
    info->SetEntityId(methodId);
    info->SetDomainId(2);
    info->SetInstanceId(configParser_->GetInstanceId());
    info->SetNetwork({configParser_->GetNetworkIp()});
    info->SetRequestTopicName(methodTopics_[methodId]["Request"]);
    info->SetReplyTopicName(methodTopics_[methodId]["Reply"]);
    info->SetServiceName(wardendType_->shortName_);
    {
        std::lock_guard<std::mutex> lock(info->GetMutex());
        info->SetParticipantQos(GetParticipantQos());
    }
    info->SetTransportQos(GetTixTransportModeSet());
    info->SetResourceAttr(configParser_->GetResourceAttr());
    // Requests and replies are given the same serialize config object, so the struct policy set on
    // it is meant for both directions.
    auto shm = std::make_shared<tix::common::ShmSerializeConfig>();
    shm->SetStructPolicy(true);
    info->SetRequestSerializeConfig(shm);
    info->SetReplySerializeConfig(shm);
    info->SetEndpointQosValue(0U, 30U);
    info->SetEndpointQosValue(1U, 50U);
    info->SetRequestDurability(0U);
    info->SetReplyDurability(0U);
    info->SetFlag("directProcess", true);
    info->SetFlag("wardendMethod", true);
    if (!proxy->SetupMethod(methodId, info)) {
        return false;
    }
    // The handler holds the client weakly, so a state change that comes after the client's end
    // finds nothing to lock and returns.
    std::weak_ptr<TixWardendClient> weak = GetInstance();
    std::uint64_t generation;
    {
        // The two passes that lead here hold registerMutex_, and discovery raises proxyGeneration_
        // only while holding it too. The number read now therefore still belongs to the proxy
        // fetched at the top.
        std::lock_guard<std::mutex> lock(proxyMutex_);
        generation = proxyGeneration_;
    }
    proxy->RegisterMethodStateHandler(
        [weak, generation](std::uint8_t state) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            {
                // Suppose this handler was attached in generation 1 and the daemon has restarted,
                // making the generation 2. A late offline report from the first proxy is then
                // ignored and cannot clear the state of the second. The lock is dropped before the
                // state is passed on.
                std::lock_guard<std::mutex> lock(self->proxyMutex_);
                if (self->proxyGeneration_ != generation) {
                    return;  // a proxy that was replaced
                }
            }
            self->OnMethodStateChanged(state);
        },
        methodId);
    return true;
}

// The proxy is only tested for here; the subscription itself is handed to latencyClient_. True
// means that it was handed over, not that events are arriving.
bool TixWardendClient::InitializeEventInfo(std::uint32_t eventId) {
    if (!GetWardendProxy()) {
        logger_->Warn() << "Proxy is not created, initialize wardend event fail";
        return false;
    }
    auto info = std::make_shared<tix::cm::driver::dds::DDSEventInfo>();
    info->SetServiceId(kWardendAppServiceId);
    info->SetEntityId(eventId);
    info->SetDomainId(2);
    info->SetInstanceId(configParser_->GetInstanceId());
    info->SetNetwork({configParser_->GetNetworkIp()});
    info->SetTopicName(eventTopics_[eventId]);
    info->SetServiceName(wardendType_->shortName_);
    {
        std::lock_guard<std::mutex> lock(info->GetMutex());
        info->SetParticipantQos(GetParticipantQos());
    }
    {
        // The transport set of an event has a mutex of its own, apart from the one that covers the
        // participant QoS just above.
        std::lock_guard<std::mutex> lock(info->GetTransportMutex());
        info->SetTransportQos(GetTixTransportModeSet());
    }
    info->SetResourceAttr(configParser_->GetResourceAttr());
    info->SetSerializeConfig(std::make_shared<tix::common::ShmSerializeConfig>());
    info->SetScheduleMode(0U);
    info->SetFlag("wardendEvent", true);
    latencyClient_->LatencySubscribe(eventId, info);
    return true;
}

// Sets methodInfoReady_, on which DaemonUsable and the periodic pass depend. Both callers hold
// registerMutex_, so tasks that want to register something wait through the 10 ms pause as well.
void TixWardendClient::InitializeWardendMethod() {
    logger_->Verbose() << "Begin wardend initialize method info.";
    methodInfoReady_ = InitializeMethodInfo(kRegisterAppInfoMethodId);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    logger_->Verbose() << "Initialize wardend method info end.";
}

void TixWardendClient::InitializeWardendEvent() {
    InitializeEventInfo(kLatencySwitchEventId);
}

// State 0 means online, every other value offline. The flag changes under methodStateMutex_ so
// that IsMethodOnline cannot test it, miss the notification and then sleep on; the notification
// itself needs no lock.
void TixWardendClient::OnMethodStateChanged(std::uint8_t state) {
    const bool online = state == 0U;
    {
        std::lock_guard<std::mutex> lock(methodStateMutex_);
        methodOnline_ = online;
    }
    if (logger_ && logger_->IsEnabled(ara::vandu::common::log::LogLevel::kDebug)) {
        logger_->Debug() << "[TIXCOM] Wardend method state has been updated[isOnline=" << (online ? 1 : 0)
                         << "]";
    }
    methodStateCondition_.notify_all();
}

// Returns at once if the method is online, otherwise waits up to 300 ms for OnMethodStateChanged
// to say so. The predicate is tested again after each wake-up, so a spurious one or an offline
// report does not end the wait early. The answer describes the moment of return and may be
// outdated right after.
bool TixWardendClient::IsMethodOnline() {
    std::unique_lock<std::mutex> lock(methodStateMutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    methodStateCondition_.wait_until(lock, deadline, [this] { return methodOnline_; });
    return methodOnline_;
}

// ---- discovery and cache passes ---------------------------------------------

template <typename Task>
bool TixWardendClient::Post(Task task) {
    // False means that the task will not run, either for want of a controller or because AddTask
    // refused it. Callers with something to register must then put it into the cache themselves,
    // or it would be lost.
    if (!eventController_) {
        return false;
    }
    return eventController_->AddTask(std::function<void()>(std::move(task)), {0U, 0U}, {0U, 0U}).first;
}

// Starts the search only; the proxy itself is created later in WardendServiceAvailabilityCallback.
// An existing proxy makes the call a no-op.
void TixWardendClient::InitializeProxy() {
    if (GetWardendProxy()) {
        return;
    }
    auto info = std::make_shared<tix::cm::driver::dds::DDSServiceDiscoveryInfo>();
    info->SetServiceId(kWardendAppServiceId);
    info->SetDomainId(2);
    info->SetInstanceId(configParser_->GetInstanceId());
    info->SetNetwork(configParser_->GetNetworkIp());
    info->SetParticipantQos(GetParticipantQos());
    info->SetSetting("");
    info->SetTransportQos(GetTixTransportModeSet());
    info->SetFlag(true);
    logger_->Verbose() << "Wardendclient start find service now ";
    serviceDiscoveryInfo_.emplace(DriverType::DDS, info);
    // The weak pointer comes from GetInstance and not from this, so discovery results go to the
    // shared instance. Being weak, it does not let the registered callback keep the client alive.
    std::weak_ptr<TixWardendClient> weak = GetInstance();
    auto result = tix::cm::qcx::Proxy::StartFindService(
        [weak](const std::vector<tix::cm::type::HandleType>& handles) {
            if (auto self = weak.lock()) {
                self->WardendServiceAvailabilityCallback(handles, weak);
            }
        },
        serviceDiscoveryInfo_);
    // The handle is needed later by TixWardendClientDestruction to stop the search.
    if (result.HasValue()) {
        findServiceHandle_ = result.Value();
    }
}

// Takes up a daemon that discovery has found, the first one or one that came back after a restart.
// It holds registerMutex_ from start to end, so no pass or registration task sees a half-changed
// set of proxy, flags and caches.
void TixWardendClient::WardendServiceAvailabilityCallback(
    const std::vector<tix::cm::type::HandleType>& handles, const std::weak_ptr<TixWardendClient>& weakSelf) {
    std::lock_guard<std::mutex> lock(registerMutex_);
    if (isDestructing_) {
        return;
    }
    // An empty list leaves the present proxy in place. It is replaced only when a daemon is there
    // to take over.
    if (handles.empty()) {
        logger_->Warn() << "Cannot find any wardendServer service";
        return;
    }
    auto current = GetWardendProxy();
    const bool renewed = current != nullptr;
    if (current) {
        // Both conditions are needed: after a restart the handle may be equal while the connection
        // is dead, and then a new proxy must be made. One matching handle anywhere in the list is
        // enough to keep the present proxy.
        for (const auto& h : handles) {
            // The same offer, still reachable: nothing changed.
            if (h == current->GetHandle() && current->IsConnected()) {
                logger_->Info() << "Repeated discovery wardendServer.";
                return;
            }
        }
        // The daemon we used went away and one was found anew (restart).
        logger_->Info()
            << "[TixWardendClient][Wardend service found anew, sending registrations again][instanceId="
            << handles.front().GetInstanceId() << "]";
    }
    // Only the first handle is used. If no proxy can be created, the old proxy, its generation and
    // the caches stay as they were, and the next discovery report starts over.
    auto proxy = tix::cm::qcx::Proxy::CreateProxy(handles.front(), false);
    if (!proxy) {
        logger_->Warn() << "[TixWardendClient][Create wardend proxy failed][instanceId="
                        << handles.front().GetInstanceId() << "]";
        return;
    }
    {
        // Proxy and generation change under one lock, so the state handler of the previous proxy
        // finds a different number and ignores its reports.
        std::lock_guard<std::mutex> plock(proxyMutex_);
        proxy_ = proxy;
        ++proxyGeneration_;
    }
    {
        // The online state belonged to the previous proxy; the new one has to report its own.
        std::lock_guard<std::mutex> mlock(methodStateMutex_);
        methodOnline_ = false;
    }
    // Makes DaemonUsable false until the method is set up on the new proxy. Registrations that
    // come in before that go to the cache, where the first-time pass finds them.
    methodInfoReady_ = false;
    logger_->Info() << "Find wardend service and create proxy successfully[instanceId="
                    << handles.front().GetInstanceId() << "]";
    // With a first daemon nothing has been confirmed yet, so there is nothing to put back.
    if (renewed) {
        RequeueLiveRegistrations();
    }
    logger_->Debug() << "Begin to insert first time register cache info event";
    // Posted, not called: FirstTimeRegisterCacheInfo locks registerMutex_, which this thread holds
    // and which is not recursive. If the task is refused, the periodic pass makes up for it,
    // because methodInfoReady_ is still false.
    Post(detail::WhileAlive(weakSelf, &TixWardendClient::FirstTimeRegisterCacheInfo));
    if (periodicTaskId_) {
        return;  // one periodic task for the client's life
    }
    logger_->Debug() << "Begin to insert periodic register cache info event";
    auto added =
        eventController_->AddTask(detail::WhileAlive(weakSelf, &TixWardendClient::PeriodicRegisterCacheInfo),
                                  // First run one period later: the first-time pass has just sent everything,
                                  // and an immediate pass would send what is still awaiting its answer again.
                                  {2U, 0U}, {2U, 0U});
    // The id is stored only on success. A refusal leaves periodicTaskId_ null, so the next new
    // proxy brings another attempt; the destruction sequence uses the id to delete the task.
    if (added.first) {
        periodicTaskId_ = std::make_shared<std::uint64_t>(added.second);
    } else {
        logger_->Warn() << "Failed to insert periodic register cache info event";
    }
}

void TixWardendClient::RequeueLiveRegistrations() {
    // Caller holds registerMutex_.
    std::lock_guard<std::mutex> slock(*statusMutex_);
    // Puts what the old daemon had confirmed back into the cache as NOT_SENT. A cached entry with
    // the same key is newer than the live one and wins, because emplace does not overwrite.
    // Example: with A live and an unregistration of A still cached, the unregistration stays and A
    // is not announced again.
    auto requeue = [](auto& live, auto& cache) {
        // Confirmed by the old daemon but not yet dropped by a pass: send again.
        for (auto& entry : cache) {
            // Without this reset the next pass would take the old daemon's REGISTERED for an
            // answer of the new one and move the entry to the live map without sending it. Entries
            // in REGISTERING need no change, since a pass sends those again anyway.
            if (entry.first.isOnline && *entry.first.status == RegisterStatus::REGISTERED) {
                *entry.first.status = RegisterStatus::NOT_SENT;
            }
        }
        for (auto& entry : live) {
            *entry.first.status = RegisterStatus::NOT_SENT;
            cache.emplace(entry.first, entry.second);
        }
        live.clear();
    };
    requeue(eventLive_, eventCache_);
    requeue(methodLive_, methodCache_);
    requeue(fieldLive_, fieldCache_);
    // E2E settings share one status, so the entries go back as they are and e2eStatus_ is reset
    // once for all of them.
    for (auto& entry : e2eLive_) {
        e2eCache_.emplace(entry.first, entry.second);
    }
    e2eLive_.clear();
    if (!e2eCache_.empty()) {
        *e2eStatus_ = RegisterStatus::NOT_SENT;
        // A request sent to the old daemon carries a smaller number, so its late answer no longer
        // counts as the newest.
        ++*e2eGeneration_;
    }
    // The target is REGISTERING and not NOT_SENT, because RegisterCacheInfo sends the node record
    // only in REGISTERING. A node in NOT_SENT waits for a RegisterNodePid call, and one being
    // unregistered is left alone.
    if (*nodeStatus_ == RegisterStatus::REGISTERED) {
        *nodeStatus_ = RegisterStatus::REGISTERING;
    }
}

void TixWardendClient::FirstTimeRegisterCacheInfo() {
    // Held for the whole pass, so a task that registers or unregisters something runs before or
    // after it, not in between. The flag is tested under the lock because the destruction sequence
    // sets it there.
    std::lock_guard<std::mutex> lock(registerMutex_);
    if (isDestructing_) {
        return;
    }
    InitializeWardendMethod();
    if (!methodInfoReady_) {
        logger_->Warn() << "[TixWardendClient][Wardend method set-up failed, retried by the periodic pass]";
    }
    InitializeWardendEvent();
    logger_->Debug() << "Register cache information for the first time.";
    RegisterCacheInfo(false);
}

// True only if the four caches are empty and the node is confirmed as well. A process whose node
// is still NOT_SENT therefore counts as unfinished even with empty caches. The caller holds
// registerMutex_ for the caches and must not hold statusMutex_, which is locked here.
bool TixWardendClient::CheckCacheInfoIsEmpty() {
    std::lock_guard<std::mutex> slock(*statusMutex_);
    return eventCache_.empty() && methodCache_.empty() && fieldCache_.empty() &&
           *nodeStatus_ == RegisterStatus::REGISTERED && e2eCache_.empty();
}

// Once everything is confirmed a run costs only this check; new cache entries or a new daemon make
// the passes work again. As long as no daemon has been found, methodInfoReady_ is false and
// nothing is sent.
void TixWardendClient::PeriodicRegisterCacheInfo() {
    std::lock_guard<std::mutex> lock(registerMutex_);
    if (isDestructing_ || CheckCacheInfoIsEmpty()) {
        return;
    }
    if (!methodInfoReady_ && GetWardendProxy()) {
        // The set-up is retried until the proxy accepts it.
        InitializeWardendMethod();
        if (!methodInfoReady_) {
            logger_->Warn()
                << "[TixWardendClient][Wardend method set-up failed, retried by the periodic pass]";
            return;
        }
        // Reached only after the method set-up has succeeded in this run, so the event is not
        // subscribed again on each failed attempt.
        InitializeWardendEvent();
    }
    if (methodInfoReady_) {
        RegisterCacheInfo(true);
    }
}

// Sends whatever is still unconfirmed: first the node, then E2E settings, events, methods and
// fields. The caller holds registerMutex_. The periodic flag affects only the counter and the
// final log line.
void TixWardendClient::RegisterCacheInfo(bool periodic) {
    logger_->Debug() << "Registering cache information...";
    RegisterStatus node;
    {
        // The status is copied and the lock released before anything is sent. Reply handlers lock
        // statusMutex_ in SetStatus, so if one ran on this thread while the lock was held, it
        // would block for good.
        std::lock_guard<std::mutex> slock(*statusMutex_);
        node = *nodeStatus_;
    }
    // The status stays REGISTERING until the daemon answers with SUCCESS, so the node record goes
    // out again in each pass up to then.
    if (node == RegisterStatus::REGISTERING && !isDestructing_) {
        RegisterNodePidAndState(appName_, pid_, true);
        logger_->Verbose() << "Registering node pid cache info[appname=" << appName_ << "]";
    }
    RegisterE2ECacheInfo();
    RegisterEventCacheInfo();
    RegisterMethodCacheInfo();
    RegisterFieldCacheInfo();
    bool confirmed = false;
    if (periodic) {
        ++periodicCount_;
        // Checked after the sub-passes, since it is they that take confirmed entries out of the
        // caches. The next periodic run then returns early, so the info line appears once for each
        // completed round and not every period.
        confirmed = CheckCacheInfoIsEmpty();
    }
    if (periodic && confirmed) {
        logger_->Info() << "Registered cache information completed[reriodicCount=" << periodicCount_ << "]";
    } else {
        logger_->Debug() << "Registered cache information completed[reriodicCount=" << periodicCount_ << "]";
    }
}

// RegisterEntity and RegisterCachePass are written once for the three kinds and reach everything
// that differs through these specializations: the cache and live map, the client that sends, the
// way a key is built and the log texts. A further kind needs its own specialization with the same
// members.
template <>
struct TixWardendClient::EntityKind<EventInfo> {
    static constexpr const char* kRegistered = "Event info has been registered, ignore this";
    static constexpr const char* kUnregistered = "Event info has been unregistered, ignore this";
    // Despite the names, both texts go with an entry that is cached without being sent: kCached
    // for a registration, kUncached for an unregistration.
    static constexpr const char* kCached = "Wardend Proxy is not create, push EventInfo to cache";
    static constexpr const char* kUncached = "Wardend proxy is not created, push event info to cache";
    static EntityCache<EventInfo>& Cache(TixWardendClient& c) { return c.eventCache_; }
    static EntityCache<EventInfo>& Live(TixWardendClient& c) { return c.eventLive_; }
    static TixWardendEventClient& Client(TixWardendClient& c) { return *c.eventClient_; }
    static void Send(TixWardendClient& c, const EventInfoMap& map, bool isPub, bool isRegister,
                     const std::shared_ptr<RegisterStatus>& status) {
        // The status pointer of the entry's key travels with the request, so that the reply can
        // mark exactly this entry.
        isRegister ? c.eventClient_->RegisterEvent(map, isPub, c.statusMutex_, status)
                   : c.eventClient_->UnRegisterEvent(map, isPub, c.statusMutex_, status);
    }
    static TixWardendBindIndex Key(TixWardendClient& c, const EventInfoMap& map,
                                   const std::set<DriverType>& drivers, bool isPub) {
        return c.BoundKey(map, drivers, isPub);
    }
};

template <>
struct TixWardendClient::EntityKind<MethodInfo> {
    static constexpr const char* kRegistered = "Method info has been registered, ignore this";
    static constexpr const char* kUnregistered = "Method info has been unregistered, ignore this";
    static constexpr const char* kCached = "Wardend Proxy is not create, push methodinfo to the cache";
    static constexpr const char* kUncached = "Wardend proxy is not created, push method info to cache";
    static EntityCache<MethodInfo>& Cache(TixWardendClient& c) { return c.methodCache_; }
    static EntityCache<MethodInfo>& Live(TixWardendClient& c) { return c.methodLive_; }
    static TixWardendMethodClient& Client(TixWardendClient& c) { return *c.methodClient_; }
    static void Send(TixWardendClient& c, const MethodInfoMap& map, bool isPub, bool isRegister,
                     const std::shared_ptr<RegisterStatus>& status) {
        isRegister ? c.methodClient_->RegisterMethod(map, isPub, c.statusMutex_, status)
                   : c.methodClient_->UnregisterMethod(map, isPub, c.statusMutex_, status);
    }
    static TixWardendBindIndex Key(TixWardendClient& c, const MethodInfoMap& map,
                                   const std::set<DriverType>& drivers, bool isPub) {
        return c.BoundKey(map, drivers, isPub);
    }
};

template <>
struct TixWardendClient::EntityKind<FieldInfo> {
    // A field registered again logs nothing.
    static constexpr const char* kRegistered = nullptr;
    // RegisterEntity tests only kRegistered for null; this text and the two below are logged
    // unconditionally and must not be null.
    static constexpr const char* kUnregistered = "Field info has been unregistered, ignore this";
    static constexpr const char* kCached = "Wardend Proxy is not create, push field info to the cache.";
    static constexpr const char* kUncached = "Wardend proxy is not created, push field info to cache";
    static EntityCache<FieldInfo>& Cache(TixWardendClient& c) { return c.fieldCache_; }
    static EntityCache<FieldInfo>& Live(TixWardendClient& c) { return c.fieldLive_; }
    static TixWardendFieldClient& Client(TixWardendClient& c) { return *c.fieldClient_; }
    static void Send(TixWardendClient& c, const FieldInfoMap& map, bool isPub, bool isRegister,
                     const std::shared_ptr<RegisterStatus>& status) {
        isRegister ? c.fieldClient_->RegisterField(map, isPub, c.statusMutex_, status)
                   : c.fieldClient_->UnregisterField(map, isPub, c.statusMutex_, status);
    }
    // A field is named by its parsed binding and its notifier's entity id.
    static TixWardendBindIndex Key(TixWardendClient& c, const FieldInfoMap& map,
                                   const std::set<DriverType>& drivers, bool isPub) {
        // The parsed tuple supplies service, instance and net segment, which BoundKey would read
        // from the info itself.
        auto parsed = c.fieldClient_->ParseToGetFieldInfo(map);
        const auto& notifier = map.begin()->second->GetNotifier();
        // Both tests matter: the pointer is read only if the field says it has a notifier and the
        // pointer is set.
        const std::uint32_t entityId =
            map.begin()->second->HasNotifier() && notifier ? notifier->GetEntityId() : kNoNotifierEntityId;
        TixWardendBindIndex key(std::get<0>(parsed), std::get<1>(parsed), entityId, drivers, isPub);
        key.netSegment = std::get<2>(parsed);
        return key;
    }
};

template <typename Map>
TixWardendBindIndex TixWardendClient::BoundKey(const Map& map, const std::set<DriverType>& drivers,
                                               bool isPub) {
    // Ids and net segment come from the first entry, the one with the lowest DriverType; the other
    // bindings show up in the key only through the driver set. The map must not be empty and its
    // first pointer not null, which RegisterEntity checks before it asks for a key.
    const auto& first = *map.begin();
    const std::uint16_t serviceId = first.second->GetServiceId();
    std::string instance = first.second->GetInstanceId();
    const std::uint32_t entityId = first.second->GetEntityId();
    TixWardendBindIndex key(serviceId, std::move(instance), entityId, drivers, isPub);
    key.netSegment = SegmentOf(*first.second, first.first);
    return key;
}

template <typename Info>
void TixWardendClient::RegisterCachePass(EntityCache<Info>& cache, EntityCache<Info>& live) {
    // Typical course of an event registered before the daemon was found: it waits in the cache as
    // NOT_SENT, the first pass sends it and sets REGISTERING, the reply sets REGISTERED, and the
    // next pass moves it to the live map. An unregistration is resent in the same way and, once
    // UNREGISTERED, dropped.
    if (isDestructing_ || cache.empty()) {
        return;
    }
    // The cache is emptied and refilled only with entries that still await an answer. A moved-from
    // map is valid but its content is unspecified, hence the explicit clear.
    EntityCache<Info> local = std::move(cache);
    cache.clear();
    for (auto& entry : local) {
        const TixWardendBindIndex& key = entry.first;
        bool send = false;
        {
            // Reading the status and setting the new one happen under one lock. Otherwise a reply
            // could store REGISTERED in between and be overwritten with REGISTERING, and the entry
            // would be sent once more.
            std::lock_guard<std::mutex> slock(*statusMutex_);
            const RegisterStatus st = *key.status;
            if (key.isOnline) {
                if (st == RegisterStatus::NOT_SENT || st == RegisterStatus::REGISTERING) {
                    *key.status = RegisterStatus::REGISTERING;
                    send = true;
                } else if (st == RegisterStatus::REGISTERED) {
                    // emplace leaves an existing entry untouched, so the old one is erased first
                    // to make the newest infos the ones kept for a daemon restart.
                    live.erase(key);
                    live.emplace(key, entry.second);
                }
            } else if (st != RegisterStatus::NOT_SENT && st != RegisterStatus::UNREGISTERED) {
                *key.status = RegisterStatus::UNREGISTERING;
                send = true;
            }
        }
        if (!send) {
            continue;
        }
        // Sent after the status lock has been released, because the reply handler takes that lock
        // too.
        EntityKind<Info>::Send(*this, entry.second, key.isPub, key.isOnline, key.status);
        // The entry stays cached until a later pass sees the answer. This relies on the copied key
        // pointing to the same status object as the one handed to Send.
        cache.emplace(entry.first, entry.second);
    }
}

void TixWardendClient::RegisterEventCacheInfo() {
    RegisterCachePass(eventCache_, eventLive_);
}
void TixWardendClient::RegisterMethodCacheInfo() {
    RegisterCachePass(methodCache_, methodLive_);
}
void TixWardendClient::RegisterFieldCacheInfo() {
    RegisterCachePass(fieldCache_, fieldLive_);
}

void TixWardendClient::RegisterE2ECacheInfo() {
    if (isDestructing_ || e2eCache_.empty()) {
        return;
    }
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> slock(*statusMutex_);
        // One status stands for all E2E settings, so a confirmation moves the whole cache to the
        // live map at once. Erasing first lets a changed setting replace the older live one.
        if (*e2eStatus_ == RegisterStatus::REGISTERED) {
            for (auto& entry : e2eCache_) {
                e2eLive_.erase(entry.first);
                e2eLive_.emplace(entry.first, entry.second);
            }
            e2eCache_.clear();
            return;
        }
        *e2eStatus_ = RegisterStatus::REGISTERING;
        // The request sent below carries this number; a later request raises it again, and the
        // answer to this one is then out of date.
        generation = ++*e2eGeneration_;
    }
    // Cached settings take precedence over live ones with the same key. If the cache holds a
    // changed A and a new B while the old A and C are live, the daemon gets the changed A, B and
    // C.
    std::vector<EventE2EConfigInfo> all;
    for (const auto& entry : e2eCache_) {
        all.push_back(entry.second);
    }
    // With earlier confirmed settings the daemon gets the whole set again.
    for (const auto& entry : e2eLive_) {
        if (e2eCache_.find(entry.first) == e2eCache_.end()) {
            all.push_back(entry.second);
        }
    }
    e2eClient_->RegisterE2EInfo(all, statusMutex_, e2eStatus_, e2eGeneration_, generation);
}

// ---- node registration -------------------------------------------------------

void TixWardendClient::RegisterNodePid(std::uint16_t serviceId) {
    // The pointers used below are set by InitializeAll; a call that comes earlier is ignored and
    // not remembered.
    if (!initialized_.load(std::memory_order_acquire)) {
        return;
    }
    // Reserved services do not trigger a registration of the process. One call for any other
    // service is enough to register the node, whatever its id.
    if (pelm::qcx::CheckIsReserveServiceId(serviceId)) {
        logger_->Debug() << "The service is tixwardend, ingore to register pid info.";
        return;
    }
    StartToRegisterNodePid();
}

void TixWardendClient::RegisterNodePid(const std::string& serviceName) {
    if (!initialized_.load(std::memory_order_acquire)) {
        return;
    }
    if (pelm::qcx::CheckIsReserveServiceName(serviceName)) {
        logger_->Debug() << "The service is tixwardend, ingore to register pid info.";
        return;
    }
    StartToRegisterNodePid();
}

// The work is posted so that the caller does not wait for registerMutex_, which a pass can hold
// for a while. Only when the task is refused is the lock taken on the caller's thread, so callers
// must not hold it.
void TixWardendClient::StartToRegisterNodePid() {
    logger_->Debug() << "Begin to insert register node pid event";
    std::weak_ptr<TixWardendClient> weak = GetInstance();
    if (!Post(detail::WhileAlive(weak, &TixWardendClient::RegisterNodePidInfo))) {
        // Refused: leave the registration pending for the passes.
        logger_->Warn() << "[TixWardendClient][Node registration task refused, left to the periodic pass]";
        std::lock_guard<std::mutex> lock(registerMutex_);
        if (appName_.empty()) {
            appName_ = UpToNul(applicationProperty_->GetAppName());
        }
        std::lock_guard<std::mutex> slock(*statusMutex_);
        // Only NOT_SENT is moved on. A node that is already confirmed, or is being unregistered,
        // must not be thrown back by a further call.
        if (*nodeStatus_ == RegisterStatus::NOT_SENT) {
            *nodeStatus_ = RegisterStatus::REGISTERING;
        }
    }
}

// With a usable daemon the record is sent now, otherwise the node is only marked REGISTERING and a
// pass sends it later. The app name is read on first need and kept, so the later unregistration
// carries the same name.
void TixWardendClient::RegisterNodePidInfo() {
    std::lock_guard<std::mutex> lock(registerMutex_);
    if (appName_.empty()) {
        appName_ = UpToNul(applicationProperty_->GetAppName());
    }
    if (DaemonUsable()) {
        {
            std::lock_guard<std::mutex> slock(*statusMutex_);
            // Many services of a process can ask for the same node registration. The first one
            // changes the status and sends; the others stop here, and an answer that fails to come
            // is left to the passes.
            if (*nodeStatus_ != RegisterStatus::NOT_SENT) {
                return;
            }
            *nodeStatus_ = RegisterStatus::REGISTERING;
        }
        logger_->Debug() << "Begin to register pid info";
        RegisterNodePidAndState(appName_, pid_, true);
        logger_->Verbose() << "Register app : " << appName_ << " of pid :" << pid_ << " end";
        return;
    }
    std::lock_guard<std::mutex> slock(*statusMutex_);
    if (*nodeStatus_ == RegisterStatus::NOT_SENT) {
        *nodeStatus_ = RegisterStatus::REGISTERING;
    }
}

// Builds and sends the node record; isRegister decides only the online flag and the status that a
// successful reply sets. The callers set the status beforehand and hold registerMutex_, which
// covers methodInfoReady_ and appName_.
void TixWardendClient::RegisterNodePidAndState(const std::string& name, std::int32_t pid, bool isRegister) {
    auto proxy = GetWardendProxy();
    // Nothing is sent and the status stays as the caller set it, so a registration in REGISTERING
    // is taken up by a later pass.
    if (!proxy || !methodInfoReady_) {
        logger_->Debug() << "Proxy is not created, register node pid and state fail";
        return;
    }
    tix::wardend::AppRegisterInfo app;
    app.isPub = false;
    app.infoType = tix::wardend::AppRegisterInfoType::NODE;
    auto& node = app.nodeRegisterInfo;
    node.pid = pid;
    node.appName = name;
    node.registerInfoType = tix::wardend::RegisterInfoType::NODE_INFO;
    node.nodePidInfo.isOnline = isRegister;
    node.partitionName = configParser_->GetPartitionName();
    logger_->Verbose() << "[TixWardendClient] partitionName in tix.json is: " << node.partitionName;
    const auto label = tix::platform::GetLabel();
    node.identity = label.first;
    node.selinuxLabel = label.second;
    logger_->Verbose() << "Begin to register app : " << name << " of pid :" << pid
                       << ", online status is : " << (isRegister ? 1 : 0) << ", label : " << label.second
                       << ", identity : " << label.first;
    auto future = TixWardendRequestHelper::Request(kRegisterAppInfoMethodId, app, *proxy);
    // The handler gets its own copies of the shared pointers and no reference to the client, so it
    // can run at whatever time the answer comes.
    auto status = nodeStatus_;
    auto mutex = statusMutex_;
    detail::OnReply(
        future, [name, isRegister, status, mutex](ara::core::Result<tix::wardend::ReturnCode> result) {
            auto log = detail::RuntimeLog();
            // Neither a failed request nor a return code other than SUCCESS changes the status; a
            // registration thus remains REGISTERING and is repeated.
            if (!result.HasValue()) {
                log->Debug() << "TixWardendClient unregister nodepid and state info msg cannot send out";
            } else if (result.Value() != tix::wardend::ReturnCode::SUCCESS) {
                log->Debug() << "Get Wardend reply, but maybe has some problem with register node pid info.";
            } else {
                log->Info() << detail::Direction(isRegister) << "node pid info successfully[appname=" << name
                            << "]";
                detail::SetStatus(mutex, status,
                                  isRegister ? RegisterStatus::REGISTERED : RegisterStatus::UNREGISTERED);
            }
        });
}

void TixWardendClient::UnregisterNodePidInfo() {
    std::lock_guard<std::mutex> lock(registerMutex_);
    {
        std::lock_guard<std::mutex> slock(*statusMutex_);
        const RegisterStatus st = *nodeStatus_;
        // REGISTERING counts as well: the daemon may have taken the record although its answer has
        // not arrived yet. In the other states there is nothing to withdraw, or the withdrawal is
        // already under way.
        if (st != RegisterStatus::REGISTERING && st != RegisterStatus::REGISTERED) {
            logger_->Debug() << "Maybe RegisterNodePid fail, UnregisterNodePid ingore...";
            return;
        }
        *nodeStatus_ = RegisterStatus::UNREGISTERING;
    }
    RegisterNodePidAndState(appName_, pid_, false);
    logger_->Verbose() << "Unregister app : " << appName_ << " of pid :" << pid_ << " end";
}

RegisterStatus TixWardendClient::GetNodeStatus() {
    std::lock_guard<std::mutex> slock(*statusMutex_);
    return *nodeStatus_;
}

// Counts what still awaits confirmation, unregistrations included. Confirmed registrations that a
// pass has moved to the live maps are not in these numbers.
TixWardendClient::CacheSizes TixWardendClient::GetCacheSizes() {
    std::lock_guard<std::mutex> lock(registerMutex_);
    return CacheSizes{eventCache_.size(), methodCache_.size(), fieldCache_.size(), e2eCache_.size()};
}

// 0 selects events, 1 methods and 2 fields; every other value gives the E2E keys. The keys are
// copied under the lock, so the list is a snapshot that later passes do not change.
std::vector<TixWardendBindIndex> TixWardendClient::GetCacheKeys(int kind) {
    std::lock_guard<std::mutex> lock(registerMutex_);
    std::vector<TixWardendBindIndex> keys;
    auto collect = [&keys](const auto& cache) {
        for (const auto& e : cache) {
            keys.push_back(e.first);
        }
    };
    switch (kind) {
        case 0:
            collect(eventCache_);
            break;
        case 1:
            collect(methodCache_);
            break;
        case 2:
            collect(fieldCache_);
            break;
        default:
            collect(e2eCache_);
            break;
    }
    return keys;
}

// ---- dispatch slots -----------------------------------------------------------

namespace {

// Decides whether an entity is reported as its own kind. An event that serves as a field's
// notifier is left out here, and a null pointer fails the test.
bool PassesKindTest(const std::shared_ptr<EventInfo>& e) {
    return e && !e->IsFieldNotifier();
}
// Leaves out methods of reserved services and methods that belong to a field. The null test has to
// come first, since the other two read through the pointer.
bool PassesKindTest(const std::shared_ptr<MethodInfo>& m) {
    return m && !pelm::qcx::CheckIsReserveServiceId(m->GetServiceId()) && !m->IsFieldMethod();
}
bool PassesKindTest(const std::shared_ptr<FieldInfo>& f) {
    return f != nullptr;
}

// Keeps the bindings that have a defined driver and pass their kind's test, so a mixed map shrinks
// to its usable part. The result is a separate map the task can own, though its pointers still
// refer to the caller's infos.
template <typename Info>
std::map<DriverType, std::shared_ptr<Info>> Filter(const std::map<DriverType, std::shared_ptr<Info>>& in) {
    std::map<DriverType, std::shared_ptr<Info>> out;
    for (const auto& e : in) {
        if (e.first != DriverType::UNDEFINED && PassesKindTest(e.second)) {
            out.insert(e);
        }
    }
    return out;
}

}  // namespace

// One registration task for the entities of one kind that pass its test;
// refused, they wait in the cache for the periodic pass.
template <typename Map>
void TixWardendClient::PostRegister(const Map& entities, bool isPub, Kind kind) {
    // A field's batch that is left empty logs nothing.
    static const char* const kNothing[] = {"Maybe is only use field, ignore...",
                                           "Maybe is tixwardend service, or it has field set/get, ignore...",
                                           nullptr};
    // These tables are indexed with the numeric value of Kind, so kEvent, kMethod and kField must
    // be 0, 1 and 2 in that order.
    static const char* const kBegin[] = {"Begin to insert register event info event",
                                         "Begin to insert register method info event",
                                         "Begin to insert register field info event"};
    static const char* const kRefused[] = {
        "[TixWardendClient][Register task refused, cached for the periodic pass][kind=event]",
        "[TixWardendClient][Register task refused, cached for the periodic pass][kind=method]",
        "[TixWardendClient][Register task refused, cached for the periodic pass][kind=field]"};
    if (!initialized_.load(std::memory_order_acquire)) {
        return;
    }
    const auto k = static_cast<int>(kind);
    auto copy = Filter(entities);
    // If no binding is left there is nothing to key or send, so no task is posted.
    if (copy.empty()) {
        if (kNothing[k] != nullptr) {
            logger_->Verbose() << kNothing[k];
        }
        return;
    }
    std::weak_ptr<TixWardendClient> weak = GetInstance();
    logger_->Debug() << kBegin[k];
    using Info = typename Map::mapped_type::element_type;
    // The member pointer is typed for this Map, so only the assignment of the matching kind would
    // compile; if constexpr discards the other two branches.
    void (TixWardendClient::*task)(const Map&, bool) = nullptr;
    if constexpr (std::is_same<Info, EventInfo>::value) {
        task = &TixWardendClient::RegisterEventWithThreadPool;
    } else if constexpr (std::is_same<Info, MethodInfo>::value) {
        task = &TixWardendClient::RegisterMethodWithThreadPool;
    } else {
        task = &TixWardendClient::RegisterFieldWithThreadPool;
    }
    if (!Post(detail::WhileAlive(weak, task, copy, isPub))) {
        logger_->Warn() << kRefused[k];
        // The last argument forbids sending: on the caller's thread the entry is only cached, even
        // if the daemon is usable, and the next periodic pass sends it.
        RegisterEntity(copy, isPub, true, false);
    }
}

void TixWardendClient::RegisterEventInfoToWardend(const EventInfoMap& events, bool isPub) {
    PostRegister(events, isPub, Kind::kEvent);
}

void TixWardendClient::RegisterMethodInfoToWardend(const MethodInfoMap& methods, bool isPub) {
    PostRegister(methods, isPub, Kind::kMethod);
}

void TixWardendClient::RegisterFieldInfoToWardend(const FieldInfoMap& fields, bool isPub) {
    PostRegister(fields, isPub, Kind::kField);
}

// Posts one task for each inner map in the batch. It does not test initialized_ itself, so the
// three public functions that call it must do so first.
template <typename Map>
void TixWardendClient::PostUnregister(const std::map<std::uint32_t, Map>& batch, bool isPub, Kind kind) {
    static const char* const kBegin[] = {"Begin to insert unregister event info event",
                                         "Begin to insert unregister method info event",
                                         "Begin to insert unregister field info event"};
    for (const auto& entry : batch) {
        const Map& inner = entry.second;
        if (inner.empty() || !PassesKindTest(inner.begin()->second)) {
            continue;
        }
        // Counted before the task is posted. If the task counted itself when it started, the
        // destruction sequence could read 0 while the task was still queued and take the proxy
        // away too early.
        unregisterTasksInFlight_.fetch_add(1U);
        auto guard = std::make_shared<InFlight>(unregisterTasksInFlight_);
        logger_->Debug() << kBegin[static_cast<int>(kind)];
        // A strong reference: the task may run while the process exits.
        std::shared_ptr<TixWardendClient> self = GetInstance();
        const bool accepted = Post([self, guard, inner, isPub] {
            using Info = typename Map::mapped_type::element_type;
            if constexpr (std::is_same<Info, EventInfo>::value) {
                self->UnregisterEventWithThreadPool(inner, isPub);
            } else if constexpr (std::is_same<Info, MethodInfo>::value) {
                self->UnregisterMethodWithThreadPool(inner, isPub);
            } else {
                self->UnregisterFieldWithThreadPool(inner, isPub);
            }
        });
        guard.reset();  // a refused task has released its copy: the count is back
        if (!accepted) {
            logger_->Warn() << "[TixWardendClient][Unregister task refused, cached for the periodic pass]";
            // Caches the unregistration as UNREGISTERING, a state in which the periodic pass sends
            // it.
            RegisterEntity(inner, isPub, false, false);
        }
        // Runs on the caller's thread, whether or not the task was accepted. The test is made at
        // compile time because the call takes an event map and would not compile for the other
        // kinds.
        if constexpr (std::is_same<typename Map::mapped_type::element_type, EventInfo>::value) {
            latencyClient_->UnregisterLatencyHandler(inner);
        }
    }
}

void TixWardendClient::UnregisterEventInfoToWardend(const std::map<std::uint32_t, EventInfoMap>& events,
                                                    bool isPub) {
    if (!initialized_.load(std::memory_order_acquire) || events.empty()) {
        return;
    }
    PostUnregister(events, isPub, Kind::kEvent);
}

void TixWardendClient::UnregisterMethodInfoToWardend(const std::map<std::uint32_t, MethodInfoMap>& methods,
                                                     bool isPub) {
    if (!initialized_.load(std::memory_order_acquire) || methods.empty()) {
        return;
    }
    PostUnregister(methods, isPub, Kind::kMethod);
}

void TixWardendClient::UnregisterFieldInfoToWardend(const std::map<std::uint32_t, FieldInfoMap>& fields,
                                                    bool isPub) {
    if (!initialized_.load(std::memory_order_acquire) || fields.empty()) {
        return;
    }
    PostUnregister(fields, isPub, Kind::kField);
}

void TixWardendClient::RegisterLatencyMode(
    std::function<void(const tix::cm::utils::LatencyAnalysisMode&)> handler, const EventInfoMap& events,
    bool isPub) {
    // A handler given before InitializeAll is not kept for later; latencyClient_ does not exist
    // until then.
    if (initialized_.load(std::memory_order_acquire)) {
        latencyClient_->RegisterLatencyMode(std::move(handler), events, isPub);
    }
}

void TixWardendClient::RegisterLatencyQuery(std::function<tix::cm::utils::LatencyResult()> handler,
                                            const std::shared_ptr<EventInfo>& event, DriverType driver) {
    if (initialized_.load(std::memory_order_acquire)) {
        latencyClient_->RegisterLatencyQuery(std::move(handler), event, driver);
    }
}

void TixWardendClient::RegisterE2EInfoToWardend(const std::vector<EventE2EConfigInfo>& configs) {
    if (!initialized_.load(std::memory_order_acquire)) {
        return;
    }
    if (configs.empty()) {
        logger_->Verbose() << "No sub configuration E2E, ignore to registser E2E config info";
        return;
    }
    std::weak_ptr<TixWardendClient> weak = GetInstance();
    logger_->Debug() << "Begin to insert register e2e info event";
    if (!Post(detail::WhileAlive(weak, &TixWardendClient::RegisterE2EWithThreadPool, configs))) {
        logger_->Warn()
            << "[TixWardendClient][Register task refused, cached for the periodic pass][kind=e2e]";
        // RegisterE2EEntries expects registerMutex_ to be held and does not take it. The task
        // locks it in RegisterE2EWithThreadPool, so this path has to do it here.
        std::lock_guard<std::mutex> lock(registerMutex_);
        RegisterE2EEntries(configs, false);
    }
}

// ---- task bodies ----------------------------------------------------------------

std::string TixWardendClient::SegmentOf(const tix::cm::type::EntityInfo& info, DriverType driver) {
    std::string network;
    {
        // The info's own mutex covers the reading of its address or network list. It is released
        // before the subnet lookups below, which work on the copied string.
        std::lock_guard<std::mutex> lock(info.GetMutex());
        if (driver == DriverType::SOMEIP) {
            // For SOME/IP the address is a member of the concrete event or method class, hence the
            // casts; an info of neither class leaves the network empty. Other drivers take the
            // first entry of the network list.
            if (auto e = dynamic_cast<const tix::cm::driver::someip::SomeipEventInfo*>(&info)) {
                network = e->GetAddress();
            } else if (auto m = dynamic_cast<const tix::cm::driver::someip::SomeipMethodInfo*>(&info)) {
                network = m->GetAddress();
            }
        } else if (!info.GetNetwork().empty()) {
            network = info.GetNetwork().begin()->first;
        }
    }
    // Without an address there is no mask to look up, and the key gets an empty segment.
    if (network.empty()) {
        return "";
    }
    const std::string mask = netProcess_->GetSubnetMaskByIp(network);
    return netProcess_->TransToNetSegment(network, mask);
}

template <typename Info>
void TixWardendClient::RegisterEntity(const std::map<DriverType, std::shared_ptr<Info>>& map, bool isPub,
                                      bool isRegister, bool maySend) {
    // Key building reads the first entry through its pointer, so an empty map or a null first
    // pointer ends here. Unlike RegisterE2EEntries, this function locks registerMutex_ itself, and
    // callers must not hold it.
    if (map.empty() || !map.begin()->second) {
        return;
    }
    using Traits = EntityKind<Info>;
    std::lock_guard<std::mutex> lock(registerMutex_);
    auto& cache = Traits::Cache(*this);
    auto& live = Traits::Live(*this);
    if (isRegister) {
        // The app name is set on the first registration of this kind and kept from then on.
        auto& client = Traits::Client(*this);
        if (client.GetAppName().empty()) {
            client.SetAppName(UpToNul(applicationProperty_->GetAppName()));
        }
    }
    std::set<DriverType> drivers;
    for (const auto& e : map) {
        drivers.insert(e.first);
    }
    TixWardendBindIndex key = Traits::Key(*this, map, drivers, isPub);
    key.isOnline = isRegister;
    *key.status = isRegister ? RegisterStatus::NOT_SENT : RegisterStatus::UNREGISTERING;

    // An earlier entry with the same key is either the same request, already confirmed, or one
    // that the new request replaces. The lookup has to match across registration and
    // unregistration, so it depends on isOnline and status not taking part in the key comparison.
    auto found = cache.find(key);
    if (found != cache.end()) {
        std::lock_guard<std::mutex> slock(*statusMutex_);
        const RegisterStatus st = *found->first.status;
        // A confirmed registration still waiting for its pass makes a repeat superfluous. Once it
        // has moved to the live map it is not found here, so a repeat is sent again and later
        // replaces the live entry.
        if (isRegister && st == RegisterStatus::REGISTERED) {
            if (Traits::kRegistered != nullptr) {
                logger_->Verbose() << Traits::kRegistered;
            }
            return;
        }
        if (!isRegister && st == RegisterStatus::UNREGISTERED) {
            logger_->Verbose() << Traits::kUnregistered;
            return;
        }
        // A pending entry gives way to the newer request, for example a registration to the
        // unregistration that follows it. A late answer to the old request then changes only the
        // old entry's status.
        cache.erase(found);
    }
    // Otherwise the entity would be announced again after a daemon restart although it is gone.
    if (!isRegister) {
        live.erase(key);
    }
    // A registration sent here is still NOT_SENT until its answer arrives, so a pass that comes
    // first sends it a second time.
    if (maySend && DaemonUsable()) {
        Traits::Send(*this, map, isPub, isRegister, key.status);
    } else {
        logger_->Verbose() << (isRegister ? Traits::kCached : Traits::kUncached);
    }
    // Cached even if it has just been sent: the cache lists what is unconfirmed, and a pass
    // removes the entry once the answer is in. An old entry with this key was erased above, so the
    // emplace takes effect.
    cache.emplace(key, map);
}

// This function and the five after it are the task bodies for PostRegister and PostUnregister.
// They differ in the map type and the registration flag; maySend is true in all of them, whereas
// the fallback for a refused task passes false.
void TixWardendClient::RegisterEventWithThreadPool(const EventInfoMap& events, bool isPub) {
    RegisterEntity(events, isPub, true, true);
}
void TixWardendClient::UnregisterEventWithThreadPool(const EventInfoMap& events, bool isPub) {
    RegisterEntity(events, isPub, false, true);
}
void TixWardendClient::RegisterMethodWithThreadPool(const MethodInfoMap& methods, bool isPub) {
    RegisterEntity(methods, isPub, true, true);
}
void TixWardendClient::UnregisterMethodWithThreadPool(const MethodInfoMap& methods, bool isPub) {
    RegisterEntity(methods, isPub, false, true);
}
void TixWardendClient::RegisterFieldWithThreadPool(const FieldInfoMap& fields, bool isPub) {
    RegisterEntity(fields, isPub, true, true);
}
void TixWardendClient::UnregisterFieldWithThreadPool(const FieldInfoMap& fields, bool isPub) {
    RegisterEntity(fields, isPub, false, true);
}

void TixWardendClient::RegisterE2EWithThreadPool(const std::vector<EventE2EConfigInfo>& configs) {
    std::lock_guard<std::mutex> lock(registerMutex_);
    RegisterE2EEntries(configs, true);
}

void TixWardendClient::RegisterE2EEntries(const std::vector<EventE2EConfigInfo>& configs, bool maySend) {
    // Caller holds registerMutex_.
    if (e2eClient_->GetAppName().empty()) {
        e2eClient_->SetAppName(UpToNul(applicationProperty_->GetAppName()));
    }
    // Decided once, so that the status set below and the actual sending agree. If nothing is sent,
    // NOT_SENT leaves the whole cache to the next pass.
    const bool send = maySend && DaemonUsable();
    std::uint64_t generation = 0U;
    {
        std::lock_guard<std::mutex> slock(*statusMutex_);
        // Only the newest request may confirm the cache.
        generation = ++*e2eGeneration_;
        *e2eStatus_ = send ? RegisterStatus::REGISTERING : RegisterStatus::NOT_SENT;
    }
    if (send) {
        e2eClient_->RegisterE2EInfo(configs, statusMutex_, e2eStatus_, e2eGeneration_, generation);
    }
    // The settings are cached whether they were sent or not, since only a later pass can see the
    // confirmation.
    for (const auto& element : configs) {
        std::string network;
        if (element.networks.empty()) {
            logger_->Warn() << "[TixWardendClient] error E2EConfig, miss network info.";
        } else {
            network = *element.networks.begin();
        }
        const std::string mask = netProcess_->GetSubnetMaskByIp(network);
        // One driver per setting and isPub fixed to false, as these are settings of the
        // subscribing side.
        TixWardendBindIndex key(element.serviceId, element.instanceName, element.entityId,
                                {element.driverType}, false);
        key.netSegment = netProcess_->TransToNetSegment(network, mask);
        // Erasing first makes the newest setting count: if two elements of the list have the same
        // key, the later one stays.
        e2eCache_.erase(key);
        e2eCache_.emplace(key, element);
    }
    if (!send) {
        logger_->Verbose() << "Wardend Proxy is not create, push E2E info to the cache[cacheSize="
                           << e2eCache_.size() << "]";
    }
}

// ---- listener ------------------------------------------------------------------

tix::cm::type::QcxListenerParams TixWardendClient::GetWardendClientListener() {
    // Every early return below hands back these default parameters, without a listener. A caller
    // has to expect that when the client is not initialized or the threshold is unusable.
    tix::cm::type::QcxListenerParams result;
    if (!initialized_.load(std::memory_order_acquire)) {
        return result;
    }
    ara::vandu::common::tixConfigParser::TixConfigParser parser;
    const std::uint32_t threshold = parser.GetSnapshotConfig().threshold;
    if (threshold == 0U) {
        logger_->Debug() << "[TixWardendClient][Cannot read timeout threshold from tix.json]";
        return result;
    }
    // Thresholds from 1 to 4 are refused with a rate-limited warning, 5 is the smallest accepted,
    // and 0 was treated above as not configured.
    if (threshold < 5U) {
        logger_->Warn("TixWardendClient_GetWardendClientListener",
                      ara::vandu::common::log::LogLimitConfig(500U, 2U))
            << "[TixWardendClient][Minimum timeout threshold exceeded][minimumThreshold=5ms, acutalThreshold="
            << threshold;
        return result;
    }
    result.kind = 2U;
    std::lock_guard<std::mutex> lock(listenerMutex_);
    // One listener is shared by all callers. It gets the threshold that was read when it was
    // created; a different value read by a later call does not change it.
    if (!listener_) {
        listener_ = std::make_shared<tix::tixcm::wardend::WardendListener>();
        listener_->SetTimeoutThreshold(threshold);
    }
    result.listener = listener_;
    return result;
}

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix
