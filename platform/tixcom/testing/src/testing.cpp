/*
 * Implements the test doubles on top of the runtime's own node handles, and the switches as plain
 * writes to one process-wide set of knobs. The fake servers pass each incoming request to a
 * CallLog, which records it and answers it from the reply set last. The callbacks share ownership
 * of that log, and a mutex guards it because the test and the callbacks both use it. Shutting a
 * fake down stops its node first and then lets go of the calls left unanswered.
 */
#include "tix/com/testing/testing.h"

#include <chrono>
#include <thread>

#include "tix/com/detail/knobs.h"

namespace tix {
namespace com {
namespace testing {

using tix::common::serialize::ShapeShifter;

void SetInitFails(bool fail) {
    detail::TheKnobs().initFails = fail;
}
void SetInvalidSubscriber(bool invalid) {
    detail::TheKnobs().invalidSubscriber = invalid;
}
void SetInvalidPublisher(bool invalid) {
    detail::TheKnobs().invalidPublisher = invalid;
}
void SetPublisherAdapterUninitialised(bool v) {
    detail::TheKnobs().publisherAdapterUninitialised = v;
}
void SetInvalidMethodClient(bool invalid) {
    detail::TheKnobs().invalidMethodClient = invalid;
}
void SetInvalidFieldClient(bool invalid) {
    detail::TheKnobs().invalidFieldClient = invalid;
}
void SetSomeipAppInitState(std::int32_t state) {
    detail::TheKnobs().someipAppInitState = state;
}
void SetConfigAddFails(bool fail) {
    detail::TheKnobs().configAddFails = fail;
}
void SetConfigDeleteFails(bool fail) {
    detail::TheKnobs().configDeleteFails = fail;
}

// The knobs outlive a single test, so a switch left on would reach the next one. A new switch
// needs its resting value here too; for the SOME/IP state that is 0.
void ResetSwitches() {
    SetInitFails(false);
    SetInvalidSubscriber(false);
    SetInvalidPublisher(false);
    SetPublisherAdapterUninitialised(false);
    SetInvalidMethodClient(false);
    SetInvalidFieldClient(false);
    SetSomeipAppInitState(0);
    SetConfigAddFails(false);
    SetConfigDeleteFails(false);
}

namespace {
// Checks the condition before the deadline, so a timeout of 0 still tests it once and a condition
// met during the last sleep counts as success.
template <typename Pred>
bool PollFor(Pred pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
}  // namespace

// ---- TestPublisher ----

TestPublisher::TestPublisher(const std::string& instanceName)
    : publisher_(node_.Advertise<ChainMessage>(instanceName)) {}

bool TestPublisher::Valid() const {
    return static_cast<bool>(publisher_);
}

// The bytes become the serialized value as they are, and the E2E status travels beside them as a
// number, not inside the payload.
bool TestPublisher::Publish(const std::vector<std::uint8_t>& bytes,
                            pelm::com::e2exf::ProfileCheckStatus e2e) {
    ChainMessage msg;
    msg.Read(bytes.data(), bytes.size());
    return publisher_.Publish(msg, static_cast<std::uint8_t>(e2e));
}

bool TestPublisher::PublishChain(const std::vector<std::uint8_t>& priv, const std::vector<MbufSpec>& chain,
                                 pelm::com::e2exf::ProfileCheckStatus e2e) {
    // Sized once and never grown, so the pointers taken below stay valid until the function
    // returns.
    std::vector<dp::Mbuf> buffers(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        buffers[i].priv = chain[i].priv;
        buffers[i].data = chain[i].data;
        buffers[i].length = chain[i].data.size();
        // The head lists all later buffers itself instead of each linking to its successor. With
        // three buffers, buffers[0].next holds the addresses of 1 and 2, and their own lists stay
        // empty.
        if (i != 0U) {
            buffers[0].next.push_back(&buffers[i]);
        }
    }
    ChainMessage msg;
    msg.Read(priv.data(), priv.size());
    // An empty chain publishes the private bytes alone, with a null head.
    msg.SetMbufChain(buffers.empty() ? nullptr : &buffers[0]);
    return publisher_.Publish(msg, static_cast<std::uint8_t>(e2e));
}

bool TestPublisher::WaitForSubscribers(std::size_t count, int timeoutMs) const {
    return PollFor([&] { return publisher_.GetSubscriberCount() >= count; }, timeoutMs);
}

// A publisher without an adapter reports false at once instead of waiting.
bool TestPublisher::WaitForFlush(std::uint32_t timeoutMs) const {
    auto adapter = publisher_.GetAdapter();
    return adapter != nullptr && adapter->WaitForFlush(timeoutMs);
}

void TestPublisher::Shutdown() {
    node_.Shutdown();
}

// ---- CallLog ----

void CallLog::SetReply(const ReplySpec& spec) {
    std::lock_guard<std::mutex> lock(mutex_);
    spec_ = spec;
}

// Returns a copy, so the caller can work from it without the lock while a test sets another reply.
ReplySpec CallLog::Reply() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spec_;
}

// Takes the lock itself, so it must not be called with mutex_ held. Count and bytes change
// together, and waiters are woken for each call.
void CallLog::Record(const std::vector<std::uint8_t>& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    last_ = request;
    cv_.notify_all();
}

std::size_t CallLog::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::uint8_t> CallLog::LastRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

// Counts from the creation of the log, not from this call: waiting for 2 when two calls have
// already come returns true at once.
bool CallLog::WaitForCalls(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return calls_ >= count; });
}

// Picks the answer by the kind of the reply. current is the field's value for field servers and
// null for method servers.
void CallLog::Answer(const ShapeShifter& request, const MethodResponder& responder,
                     const ShapeShifter* current) {
    // One copy serves the whole answer, so a SetReply in the meantime cannot mix two replies.
    const ReplySpec spec = Reply();
    // Recorded before the caller can see an answer, held ones once held.
    if (spec.kind != ReplyKind::kNone) {
        Record(request.GetBytes());
    }
    switch (spec.kind) {
        case ReplyKind::kValue: {
            ShapeShifter value;
            // Echo wins, then the current value if no payload is set, then the payload. A default
            // reply thus gives a field's value, but an empty answer from a method server, which
            // passes no current value.
            if (spec.echo) {
                value = request;
            } else if (current != nullptr && spec.payload.empty()) {
                value = *current;
            } else {
                value.Read(spec.payload.data(), spec.payload.size());
            }
            responder.Reply(value, spec.e2e);
            break;
        }
        case ReplyKind::kApplicationError:
            responder.ReplyError(spec.errorDomainId, spec.errorCode, spec.e2e);
            break;
        case ReplyKind::kFailure:
            responder.Fail();
            break;
        // The stored copy keeps the call open, so the caller runs into its timeout. The inner
        // block frees the mutex before Record locks it again, and recording last means that a test
        // woken by WaitForCalls finds the call already held.
        case ReplyKind::kNone: {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                held_.push_back(responder);
            }
            Record(request.GetBytes());
            break;
        }
        // Already recorded above; no copy is kept and nothing is sent.
        case ReplyKind::kDrop:
            break;
    }
}

// The responders are moved out under the lock and destroyed after it is released, so whatever
// their destruction sets off does not run with mutex_ held.
void CallLog::ReleaseHeld() {
    std::vector<MethodResponder> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(held_);
    }
}

// ---- FakeMethodServer ----

FakeMethodServer::FakeMethodServer(const std::string& methodName, const ReplySpec& spec) {
    // Set before the server exists, so the first request already meets the chosen reply.
    log_->SetReply(spec);
    // The callback captures the log and not this object, so the log lives as long as the callback
    // does.
    std::shared_ptr<CallLog> log = log_;
    server_ =
        node_.CreateMethodServer(methodName, [log](const ShapeShifter& request, MethodResponder responder) {
            log->Answer(request, responder, nullptr);
        });
}

FakeMethodServer::~FakeMethodServer() {
    Shutdown();
}

// Held calls are released after the node has shut down, so one that came in just before is let go
// as well.
void FakeMethodServer::Shutdown() {
    node_.Shutdown();
    log_->ReleaseHeld();
}

// ---- FakeFieldServer ----

FakeFieldServer::FakeFieldServer(const std::string& fieldName) {
    std::shared_ptr<CallLog> getter = getter_;
    std::shared_ptr<CallLog> setter = setter_;
    // The handlers are needed to create the server they refer to. They share this slot, which is
    // filled once the server exists; until then the getter sees an empty value and the setter
    // notifies nothing.
    auto server = std::make_shared<FieldServer*>(nullptr);
    FieldServerHandlers handlers;
    handlers.getter = [getter, server](const ShapeShifter& request, MethodResponder responder) {
        ShapeShifter current = *server != nullptr ? (*server)->GetValue() : ShapeShifter();
        getter->Answer(request, responder, &current);
    };
    // With a value reply, the request is notified before the answer goes out. A payload changes
    // only the answer: a request of {5} with payload {9} notifies 5 and answers 9. Other reply
    // kinds leave the field unchanged.
    handlers.setter = [setter, server](const ShapeShifter& request, MethodResponder responder) {
        const ReplySpec spec = setter->Reply();
        if (spec.kind == ReplyKind::kValue && *server != nullptr) {
            (*server)->Notify(request);
        }
        ShapeShifter current = request;
        setter->Answer(request, responder, &current);
    };
    server_ = node_.CreateFieldServer(fieldName, handlers);
    *server = &server_;
}

FakeFieldServer::~FakeFieldServer() {
    Shutdown();
}

bool FakeFieldServer::Notify(const std::vector<std::uint8_t>& value, std::uint8_t e2e) {
    ShapeShifter v;
    v.Read(value.data(), value.size());
    return server_.Notify(v, e2e);
}

void FakeFieldServer::SetGetterReply(const ReplySpec& spec) {
    getter_->SetReply(spec);
}
void FakeFieldServer::SetSetterReply(const ReplySpec& spec) {
    setter_->SetReply(spec);
}

// Reads the value kept by the server, so it reflects notifications from the test as well as those
// made by the setter.
std::vector<std::uint8_t> FakeFieldServer::Value() const {
    return server_.GetValue().GetBytes();
}

bool FakeFieldServer::WaitForSubscribers(std::size_t count, int timeoutMs) const {
    return PollFor([&] { return server_.GetSubscriberCount() >= count; }, timeoutMs);
}

void FakeFieldServer::Shutdown() {
    node_.Shutdown();
    getter_->ReleaseHeld();
    setter_->ReleaseHeld();
}

}  // namespace testing
}  // namespace com
}  // namespace tix
