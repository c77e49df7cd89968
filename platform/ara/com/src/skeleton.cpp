/*
 * Connects the provider side of a service to a bus server, which receives the handlers, executors,
 * events and rate limits collected here. The adapters share one Skeleton through a shared_ptr; it
 * keeps the method table and the event list under one mutex and hands a method to the server once
 * it has a handler. A successful offer reports the known methods and events as online, and ending
 * the offer reports them as offline, so an event has to be initialized before the offer to be in
 * that report. Beside this stand a per-thread record of the calling client and a memory trim that
 * waits for a quiet moment.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "ara/com/internal/skeleton/event_adapter.h"
#include "ara/com/internal/skeleton/method_adapter.h"
#include "ara/com/internal/skeleton/skeleton_adapter.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/base/memory_trim.h"
#include "wardend_hooks.h"

namespace ara {
namespace com {
namespace internal {
namespace skeleton {

namespace {
// Client whose call runs on this thread, or null outside a ScopedClient. The pointer is borrowed,
// so the ClientInfo must outlive the scope that set it.
thread_local const tix::cm::type::ClientInfo* tlsClient = nullptr;

// A null policy gives a default RateLimit, so passing null to SetTrafficCtrl replaces an earlier
// limit. Unit and limit are read from the policy at the time of the call.
tix::bus::RateLimit LimitOf(const std::shared_ptr<tix::cm::type::TrafficCtrlPolicy>& p) {
    return p ? tix::bus::RateLimit{p->GetUnitMs(), p->GetLimit()} : tix::bus::RateLimit{};
}
}  // namespace

namespace detail {
const tix::cm::type::ClientInfo* CurrentClient() {
    return tlsClient;
}
// Keeps the previous pointer so that scopes can nest: with A current and B set inside, leaving the
// inner scope makes A current again. Scopes have to end in reverse order and on the thread that
// made them, because both ends work on that thread's own variable.
ScopedClient::ScopedClient(const tix::cm::type::ClientInfo* info) : previous_(tlsClient) {
    tlsClient = info;
}
ScopedClient::~ScopedClient() {
    tlsClient = previous_;
}

void TrimMemoryNow() {
    tix::base::TrimFreedMemory();
}

// Puts the trim off until a second has passed without a new request. Requests at 0, 400 and 900 ms
// lead to one trim at about 1900 ms. The caller just sets a flag and a time; the trim itself runs
// on a detached thread that the first call starts.
void TrimMemoryWhenQuiet() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kQuiet = std::chrono::seconds(1);
    struct Trimmer {
        std::mutex mutex;
        std::condition_variable cv;
        bool pending{false};
        Clock::time_point due;
    };
    // Lives as long as the process: the thread may still wait on it at exit.
    static Trimmer* const trimmer = [] {
        // A local static is initialised once even when several threads arrive together, so there
        // is a single trimming thread.
        auto* t = new Trimmer;
        std::thread([t] {
            std::unique_lock<std::mutex> lock(t->mutex);
            for (;;) {
                // The predicate covers a request made before the thread gets here: pending is
                // already true and no notification is needed.
                t->cv.wait(lock, [t] { return t->pending; });
                // Each new request moves the moment on.
                while (Clock::now() < t->due) {
                    // The wait can end early, by a notification or spuriously. The loop then
                    // compares the clock with due again, which may have moved in the meantime.
                    t->cv.wait_until(lock, t->due);
                }
                // Cleared before the lock is dropped, so a request that comes during the trim sets
                // it again and gets a trim of its own.
                t->pending = false;
                // A new request needs this mutex; holding it here would block its caller for the
                // length of the trim.
                lock.unlock();
                tix::base::TrimFreedMemory();
                lock.lock();
            }
        }).detach();
        return t;
    }();
    {
        std::lock_guard<std::mutex> lock(trimmer->mutex);
        trimmer->pending = true;
        trimmer->due = Clock::now() + kQuiet;
    }
    trimmer->cv.notify_one();
}
}  // namespace detail

// ---- Skeleton ------------------------------------------------------------

Skeleton::Skeleton(const tix::cm::type::ServiceIdentifierType& service,
                   const tix::cm::type::InstanceIdentifier& instance,
                   tix::cm::type::MethodCallProcessingMode mode)
    : serviceText_(service.toString()),
      instanceText_(instance.ToString()),
      mode_(mode),
      server_(serviceText_, instanceText_) {}

Skeleton::~Skeleton() {
    // Members are destroyed after this body, so the offer ends while the method table and the
    // executors still exist.
    server_.StopOffer();
}

// The caller must hold mutex_. A method without a handler is left alone, and an executor set early
// waits in the table until the handler comes. The method's own executor wins over the default one,
// and both may still be null here.
void Skeleton::ApplyLocked(std::uint32_t methodId) {
    auto it = methods_.find(methodId);
    if (it == methods_.end() || !it->second.first) {
        return;
    }
    server_.SetMethod(methodId, it->second.first, it->second.second ? it->second.second : defaultExecutor_);
}

void Skeleton::SetMethodHandler(std::uint32_t methodId, tix::bus::MethodHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates a missing entry, so handler and executor can be set in either order.
    methods_[methodId].first = std::move(handler);
    ApplyLocked(methodId);
}

void Skeleton::SetMethodExecutor(std::uint32_t methodId, std::shared_ptr<tix::bus::Executor> executor) {
    std::lock_guard<std::mutex> lock(mutex_);
    methods_[methodId].second = std::move(executor);
    ApplyLocked(methodId);
}

// The server was given the executor chosen at an earlier call, so the methods are applied again
// for the new default to take effect. Those with an executor of their own keep it.
void Skeleton::SetDefaultExecutor(std::shared_ptr<tix::bus::Executor> executor) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaultExecutor_ = std::move(executor);
    for (const auto& kv : methods_) {
        ApplyLocked(kv.first);
    }
}

void Skeleton::AddEvent(std::uint32_t eventId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the ids unique, so an event initialized twice is still reported once.
    if (std::find(events_.begin(), events_.end(), eventId) == events_.end()) {
        events_.push_back(eventId);
    }
}

std::vector<std::uint32_t> Skeleton::MethodIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint32_t> ids;
    for (const auto& kv : methods_) {
        // An entry may hold only an executor; such a method cannot be called yet and is not
        // reported.
        if (kv.second.first) {
            ids.push_back(kv.first);
        }
    }
    return ids;
}

std::vector<std::uint32_t> Skeleton::EventIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

namespace {
// Works on copies of the id lists, so the skeleton's mutex is not held while the registration
// client is called.
void ReportAll(Skeleton& s, bool online) {
    for (std::uint32_t id : s.MethodIds()) {
        ReportMethod(s.ServiceText(), s.InstanceText(), id, true, online);
    }
    for (std::uint32_t id : s.EventIds()) {
        ReportEvent(s.ServiceText(), s.InstanceText(), id, true, online);
    }
}
}  // namespace

// ---- SkeletonAdapter -----------------------------------------------------

SkeletonAdapter::SkeletonAdapter(const tix::cm::type::ServiceIdentifierType& service,
                                 const tix::cm::type::InstanceIdentifier& instance,
                                 tix::cm::type::MethodCallProcessingMode mode)
    : skeleton_(std::make_shared<Skeleton>(service, instance, mode)) {}

SkeletonAdapter::~SkeletonAdapter() {
    StopOfferService();
}

// Clamps to 1 to 64, the range SetMethodThreadNumber accepts: 0 gives 1, 8 stays 8 and 100 gives
// 64.
std::uint32_t SkeletonAdapter::GetMethodThreadNumber(std::uint32_t wanted) const {
    return std::min<std::uint32_t>(std::max<std::uint32_t>(wanted, 1), 64);
}

// Refuses values out of range instead of clamping them, and works only while the service is not
// offered. The new pool becomes the default executor, shared by the methods that have none of
// their own.
bool SkeletonAdapter::SetMethodThreadNumber(std::uint32_t number, std::uint32_t queueSize) {
    if (testing::RefuseMethodThreadNumber() || number == 0 || number > 64 || queueSize == 0 ||
        skeleton_->Server().IsOffered()) {
        return false;
    }
    skeleton_->SetDefaultExecutor(std::make_shared<tix::bus::WorkerPool>(number, queueSize, "aracom_mth"));
    return true;
}

void SkeletonAdapter::RegisterClientChangedHandler(
    std::uint32_t methodId, std::function<void(const std::vector<std::string>&)> handler) {
    skeleton_->Server().SetClientsHandler(methodId, std::move(handler));
    // The skeleton is shared and can outlive this adapter, so the ids are kept for
    // StopOfferService to clear the handlers.
    clientHandlerIds_.push_back(methodId);
}

// Offering again while offered succeeds without a second report. On failure nothing is reported
// online, and the reason goes to the log and, if error is not null, to the caller.
bool SkeletonAdapter::OfferService(std::string* error) {
    if (skeleton_->Server().IsOffered()) {
        return true;
    }
    std::string why;
    if (testing::RefuseOfferService(skeleton_->ServiceText())) {
        why = "offer refused by the test switch";
    } else if (skeleton_->Server().Offer(&why)) {
        ReportAll(*skeleton_, true);
        return true;
    }
    ara::vandu::common::log::Log::GetLog("TBUS")->Error()
        << "[SkeletonAdapter][OfferService failed][service=" << skeleton_->ServiceText()
        << ", instance=" << skeleton_->InstanceText() << ", error=" << why << "]";
    if (error != nullptr) {
        *error = why;
    }
    return false;
}

void SkeletonAdapter::StopOfferService() {
    for (std::uint32_t id : clientHandlerIds_) {
        skeleton_->Server().ClearClientsHandler(id);
    }
    // Read before StopOffer changes it. The destructor calls this method again after an explicit
    // stop, and then no second offline report goes out.
    bool wasOffered = skeleton_->Server().IsOffered();
    skeleton_->Server().StopOffer();
    if (wasOffered) {
        ReportAll(*skeleton_, false);
    }
}

bool SkeletonAdapter::IsOffered() const {
    return skeleton_->Server().IsOffered();
}

// ---- method adapter ------------------------------------------------------

namespace method {

MethodAdapterBase::MethodAdapterBase(std::shared_ptr<Skeleton> skeleton, std::uint32_t methodId)
    : skeleton_(std::move(skeleton)), methodId_(methodId) {}

void MethodAdapterBase::SetTrafficCtrl(std::shared_ptr<tix::cm::type::TrafficCtrlPolicy> policy) {
    policy_ = std::move(policy);
    if (skeleton_) {
        skeleton_->Server().SetMethodLimit(methodId_, LimitOf(policy_));
    }
}

// A null group takes the method's own executor away and puts it back on the default one.
void MethodAdapterBase::SetThreadGroup(std::shared_ptr<ara::com::ThreadGroup> group) {
    group_ = std::move(group);
    if (skeleton_) {
        skeleton_->SetMethodExecutor(methodId_, group_);
    }
}

MethodAdapter::MethodAdapter(std::shared_ptr<Skeleton> skeleton, std::uint32_t methodId,
                             const tix::cm::type::ServiceIdentifierType& service,
                             const tix::cm::type::InstanceIdentifier& instance,
                             tix::cm::type::MethodCallProcessingMode mode)
    : MethodAdapterBase(std::move(skeleton), methodId) {
    (void)service;
    (void)instance;
    (void)mode;
}

// Fails without a skeleton or when the test switch names this id; 0 turns the switch off. Nothing
// is added to the skeleton here, since a method becomes known through its handler.
ara::core::Result<void> MethodAdapter::Initialize() {
    if (!skeleton_ || (testing::FailInitializeId() != 0 && testing::FailInitializeId() == methodId_)) {
        return ara::core::Result<void>(ara::core::ErrorCode(tix::cm::type::ComErrc::kInitializationFailed));
    }
    initialized_ = true;
    return ara::core::Result<void>();
}

// Gives a copy, which stays usable after the call has ended. On a thread without a current client,
// such as one the method body handed work to, the result is a default ClientInfo.
tix::cm::type::ClientInfo MethodAdapter::GetClientInfo() const {
    const tix::cm::type::ClientInfo* c = detail::CurrentClient();
    return c != nullptr ? *c : tix::cm::type::ClientInfo();
}

}  // namespace method

// ---- event adapter -------------------------------------------------------

namespace event {

EventAdapterBase::EventAdapterBase(std::shared_ptr<Skeleton> skeleton, std::uint32_t eventId)
    : skeleton_(std::move(skeleton)), eventId_(eventId) {}

void EventAdapterBase::SetTrafficCtrl(std::shared_ptr<tix::cm::type::TrafficCtrlPolicy> policy) {
    policy_ = std::move(policy);
    if (skeleton_) {
        skeleton_->Server().SetEventLimit(eventId_, LimitOf(policy_));
    }
}

ara::core::Result<void> EventAdapterBase::Initialize() {
    if (!skeleton_ || (testing::FailInitializeId() != 0 && testing::FailInitializeId() == eventId_)) {
        return ara::core::Result<void>(ara::core::ErrorCode(tix::cm::type::ComErrc::kInitializationFailed));
    }
    initialized_ = true;
    // The offer reads this list for its report, so an event initialized after OfferService is
    // missing from the online report.
    skeleton_->AddEvent(eventId_);
    return ara::core::Result<void>();
}

std::size_t EventAdapterBase::SendBytes(const std::vector<std::uint8_t>& bytes) {
    return skeleton_ ? skeleton_->Server().Send(eventId_, bytes) : 0;
}

}  // namespace event

}  // namespace skeleton
}  // namespace internal
}  // namespace com
}  // namespace ara
