/*
 * Connects the public handle classes to the cores that do the work, and lets a node handle end
 * what it made. Front objects forward to a shared core and answer a missing one with false, zero
 * or an empty result. The Make and Create methods resolve a name to its configuration, build a
 * core, start it and register it through Keep. The handle holds weak references, so the cores
 * belong to the front objects and whoever else shares them. Shutdown closes the handle for good
 * and shuts down the cores that are still alive.
 */
#include "tix/com/node_handle.h"

#include "cores.h"
#include "tix/com/detail/knobs.h"

namespace tix {
namespace com {

using detail::FieldClientCore;
using detail::FieldServerCore;
using detail::MethodClientCore;
using detail::MethodServerCore;
using detail::PublisherCore;
using detail::SubscriberCore;

namespace {

// A null group gives a null executor, which goes to the core as it is.
std::shared_ptr<bus::Executor> ExecutorOf(utils::ThreadGroup* group) {
    return group != nullptr ? group->GetExecutor() : nullptr;
}

// FieldClientGetter and FieldClientSetter return references, so their fallback must outlive the
// callers. One client is allocated on first use and not deleted.
const MethodClient& InvalidMethodClient() {
    static const auto* client = new MethodClient();
    return *client;
}

}  // namespace

// ---- entity front classes ----

Subscriber::operator bool() const {
    // A handle can hold a core that failed to start, so having a core is not enough; the core must
    // also be valid.
    return core_ != nullptr && core_->Valid();
}
std::int32_t Subscriber::GetSomeipAppInitState() const {
    return core_ != nullptr ? core_->InitState() : 0;
}
void Subscriber::Shutdown() {
    if (core_ != nullptr) {
        core_->Shutdown();
    }
}

bool PublisherAdapter::IsInitialized() const {
    // The adapter has a state of its own: a valid publisher can still report false here.
    return core_ != nullptr && core_->Valid() && core_->AdapterInitialized();
}
bool PublisherAdapter::WaitForFlush(std::uint32_t timeoutMs) const {
    // False means more than a time-out: a missing or invalid core gives it at once, without
    // waiting.
    return core_ != nullptr && core_->Valid() && core_->WaitForFlush(timeoutMs);
}

MethodClient::operator bool() const {
    return core_ != nullptr && core_->Valid();
}
std::int32_t MethodClient::GetSomeipAppInitState() const {
    return core_ != nullptr ? core_->InitState() : 0;
}
MethodClientResult MethodClient::SyncCall(const tix::common::serialize::ShapeShifter& request,
                                          tix::common::serialize::ShapeShifter& reply,
                                          std::chrono::milliseconds timeout) const {
    // Without a core the caller gets a default result and the reply object is left untouched.
    if (core_ == nullptr) {
        return MethodClientResult();
    }
    return core_->Call(request.GetData(), request.GetSize(), reply, timeout);
}
MethodClientResult MethodClient::SyncCall(tix::common::serialize::ShapeShifter& reply,
                                          std::chrono::milliseconds timeout) const {
    if (core_ == nullptr) {
        return MethodClientResult();
    }
    // A call without a request, such as a field get, travels as a null pointer with size 0.
    return core_->Call(nullptr, 0U, reply, timeout);
}
void MethodClient::Shutdown() {
    if (core_ != nullptr) {
        core_->Shutdown();
    }
}

void MethodResponder::Reply(const tix::common::serialize::ShapeShifter& value, std::uint8_t e2eState) const {
    if (state_ != nullptr) {
        // Kind 0 marks a value, so error domain and code are zero and the bytes of the value
        // follow the header.
        state_->responder.Reply(detail::EncodeReply(0U, e2eState, 0U, 0, value.GetData(), value.GetSize()));
    }
}
void MethodResponder::ReplyError(std::uint64_t errorDomainId, std::int32_t errorCode,
                                 std::uint8_t e2eState) const {
    if (state_ != nullptr) {
        // Kind 4 marks an application error. It has no payload, so the reply is just the header: 1
        // + 1 + 8 + 4 = 14 bytes, which is kReplyHeader.
        state_->responder.Reply(detail::EncodeReply(4U, e2eState, errorDomainId, errorCode, nullptr, 0U));
    }
}
void MethodResponder::Fail() const {
    if (state_ != nullptr) {
        // Goes to the responder directly instead of through EncodeReply, so no header and no e2e
        // state is sent with it.
        state_->responder.Fail(1U);
    }
}

MethodServer::operator bool() const {
    return core_ != nullptr && core_->Valid();
}
void MethodServer::Shutdown() {
    if (core_ != nullptr) {
        core_->Shutdown();
    }
}

FieldServer::operator bool() const {
    return core_ != nullptr && core_->Valid();
}
bool FieldServer::Notify(const tix::common::serialize::ShapeShifter& value, std::uint8_t e2eState) const {
    return core_ != nullptr && core_->Notify(value, e2eState);
}
tix::common::serialize::ShapeShifter FieldServer::GetValue() const {
    return core_ != nullptr ? core_->Value() : tix::common::serialize::ShapeShifter();
}
std::size_t FieldServer::GetSubscriberCount() const {
    return core_ != nullptr ? core_->Subscribers() : 0U;
}
void FieldServer::Shutdown() {
    if (core_ != nullptr) {
        core_->Shutdown();
    }
}

namespace detail {

// This and the functions below take a bare core pointer and check it for null, so their callers
// need no check of their own.
bool PublisherValid(const PublisherCore* core) {
    return core != nullptr && core->Valid();
}
bool PublisherPublish(const PublisherCore* core, const std::uint8_t* data, std::size_t size, void* chain,
                      std::uint8_t e2eState) {
    return core != nullptr && core->Publish(data, size, chain, e2eState);
}
std::int32_t PublisherInitState(const PublisherCore* core) {
    return core != nullptr ? core->InitState() : 0;
}
std::size_t PublisherSubscribers(const PublisherCore* core) {
    return core != nullptr ? core->Subscribers() : 0U;
}
void PublisherShutdown(PublisherCore* core) {
    if (core != nullptr) {
        core->Shutdown();
    }
}

bool FieldClientValid(const FieldClientCore* core) {
    return core != nullptr && core->Valid();
}
std::int32_t FieldClientInitState(const FieldClientCore* core) {
    return core != nullptr ? core->InitState() : 0;
}
const MethodClient& FieldClientGetter(const FieldClientCore* core) {
    return core != nullptr ? core->Getter() : InvalidMethodClient();
}
const MethodClient& FieldClientSetter(const FieldClientCore* core) {
    return core != nullptr ? core->Setter() : InvalidMethodClient();
}
void FieldClientShutdown(FieldClientCore* core) {
    if (core != nullptr) {
        core->Shutdown();
    }
}

}  // namespace detail

// ---- node handle ----

NodeHandle::NodeHandle(std::string nodeNamespace) : namespace_(std::move(nodeNamespace)) {}

// Entities end with their handle even when the caller still keeps the front objects.
NodeHandle::~NodeHandle() {
    Shutdown();
}

// Registers a started core, or shuts it down when the handle was closed in the meantime. The flag
// is tested and the list extended under one lock, so a concurrent Shutdown either finds the core
// in the list or is noticed here; no core slips between the two.
bool NodeHandle::Keep(const std::shared_ptr<detail::EntityCore>& entity) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!shutdown_) {
            entities_.push_back(entity);
            detail::TrackEntity(entity);
            return true;
        }
    }
    // Done after the lock is released, because shutting down a subscription can wait for a running
    // callback, and that callback may itself use this handle.
    entity->Shutdown();
    return false;
}

Subscriber NodeHandle::MakeSubscriber(const std::string& name, std::uint32_t queueSize,
                                      detail::RawSampleHandler handler, ThreadGroupRef group, bool every) {
    // The core is built even when the name resolves to nothing; it is Start that reports the
    // failure. The flag `every` picks the queue policy kEvery, otherwise kLatest applies.
    auto core = std::make_shared<SubscriberCore>(
        detail::ResolveEvent(name), queueSize, std::move(handler), ExecutorOf(group.Get()),
        every ? bus::QueuePolicy::kEvery : bus::QueuePolicy::kLatest);
    // The closed handle is tested first, so Start is not even tried on it. On failure the caller
    // still gets a handle, which it has to test before use.
    if (IsShutdown() || !core->Start()) {
        core->Shutdown();
        detail::Logger()->Warn() << "[tix::com][subscribe failed][name=" << name << "]";
        return Subscriber(core);
    }
    // The result of Keep can be ignored: if Shutdown ran since the check above, Keep has shut the
    // core down and the caller gets a handle to a core that has ended.
    Keep(core);
    return Subscriber(core);
}

// Returns the core itself rather than a front object; on failure that is a core already shut down,
// not null.
std::shared_ptr<PublisherCore> NodeHandle::MakePublisher(const std::string& name) {
    auto core = std::make_shared<PublisherCore>(detail::ResolveEvent(name));
    if (IsShutdown() || !core->Start()) {
        core->Shutdown();
        detail::Logger()->Warn() << "[tix::com][advertise failed][name=" << name << "]";
        return core;
    }
    Keep(core);
    return core;
}

MethodClient NodeHandle::MakeMethodClient(const std::string& name) {
    auto core = std::make_shared<MethodClientCore>(detail::ResolveMethod(name));
    if (IsShutdown() || !core->Start(true)) {
        core->Shutdown();
        detail::Logger()->Warn() << "[tix::com][method client failed][name=" << name << "]";
        return MethodClient(core);
    }
    Keep(core);
    return MethodClient(core);
}

MethodServer NodeHandle::CreateMethodServer(const std::string& name, MethodHandler handler,
                                            ThreadGroupRef group) {
    auto core = std::make_shared<MethodServerCore>(detail::ResolveMethod(name), std::move(handler),
                                                   ExecutorOf(group.Get()));
    if (IsShutdown() || !core->Start(true)) {
        core->Shutdown();
        detail::Logger()->Warn() << "[tix::com][method server failed][name=" << name << "]";
        return MethodServer(core);
    }
    Keep(core);
    return MethodServer(core);
}

std::shared_ptr<FieldClientCore> NodeHandle::MakeFieldClient(const std::string& name, std::uint32_t queueSize,
                                                             bool sendSubscribeEventGroup,
                                                             detail::FieldValueHandler notify,
                                                             utils::ThreadGroup* group) {
    (void)sendSubscribeEventGroup;
    // The field configuration is looked up once, here, and passed on even if the name is unknown;
    // Start then decides.
    auto core = std::make_shared<FieldClientCore>(config::Config::GetSOMEIPFieldConfig(name), queueSize,
                                                  std::move(notify), ExecutorOf(group));
    if (IsShutdown() || !core->Start()) {
        core->Shutdown();
        detail::Logger()->Warn() << "[tix::com][field client failed][name=" << name << "]";
        return core;
    }
    Keep(core);
    return core;
}

FieldServer NodeHandle::CreateFieldServer(const std::string& name, FieldServerHandlers handlers,
                                          ThreadGroupRef group) {
    auto core = std::make_shared<FieldServerCore>(config::Config::GetSOMEIPFieldConfig(name),
                                                  std::move(handlers), ExecutorOf(group.Get()));
    if (IsShutdown() || !core->Start()) {
        core->Shutdown();
        detail::Logger()->Warn() << "[tix::com][field server failed][name=" << name << "]";
        return FieldServer(core);
    }
    Keep(core);
    return FieldServer(core);
}

// Takes the list over under the lock and works on it outside, so callbacks being waited for can
// still use the handle. A second call finds an empty list and does nothing.
void NodeHandle::Shutdown() {
    std::vector<std::weak_ptr<detail::EntityCore>> entities;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        entities.swap(entities_);
    }
    for (auto& w : entities) {
        // Entities whose owners have let go of them no longer lock and are skipped. The others are
        // kept alive by `e` until their Shutdown returns.
        if (auto e = w.lock()) {
            e->Shutdown();
        }
    }
}

bool NodeHandle::IsShutdown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shutdown_;
}

}  // namespace com
}  // namespace tix
