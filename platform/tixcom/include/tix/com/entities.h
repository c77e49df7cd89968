#ifndef TIX_COM_ENTITIES_H
#define TIX_COM_ENTITIES_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "tix/cm/type/recv_buffer.h"
#include "tix/com/com_types.h"
#include "tix/com/thread_group.h"
#include "tix/common/serialize/shape_shifter.h"

namespace tix {
namespace com {

namespace detail {
class SubscriberCore;
class PublisherCore;
class MethodClientCore;
class MethodServerCore;
class FieldClientCore;
class FieldServerCore;
struct ResponderState;

// The chain head of a message type that carries data-plane buffers.
template <typename T, typename = void>
struct MbufChainOf {
    static void* Get(const T&) { return nullptr; }
};
template <typename T>
struct MbufChainOf<T, std::void_t<decltype(std::declval<const T&>().GetMbufChain())>> {
    static void* Get(const T& msg) { return msg.GetMbufChain(); }
};
}  // namespace detail

// Which thread group runs a callback: the default group when empty.
class ThreadGroupRef {
  public:
    ThreadGroupRef() = default;
    ThreadGroupRef(const std::shared_ptr<utils::ThreadGroup>& group) : group_(group.get()) {}
    ThreadGroupRef(const std::unique_ptr<utils::ThreadGroup>& group) : group_(group.get()) {}
    ThreadGroupRef(utils::ThreadGroup& group) : group_(&group) {}
    ThreadGroupRef(utils::ThreadGroup* group) : group_(group) {}
    utils::ThreadGroup* Get() const { return group_; }

  private:
    utils::ThreadGroup* group_{nullptr};
};

// A subscription to one event's samples. Default-constructed it tests false.
// Ends delivery when Shutdown is called or the last copy goes.
class Subscriber {
  public:
    Subscriber() = default;
    explicit Subscriber(std::shared_ptr<detail::SubscriberCore> core) : core_(std::move(core)) {}

    explicit operator bool() const;
    // 0 when the SOME/IP side of the application started (always 0 for DDS).
    std::int32_t GetSomeipAppInitState() const;
    // After it returns no receive function of this subscription runs
    // (unless called from one, which finishes).
    void Shutdown();

  private:
    std::shared_ptr<detail::SubscriberCore> core_;
};

// The transport side of a publisher.
class PublisherAdapter {
  public:
    explicit PublisherAdapter(std::shared_ptr<detail::PublisherCore> core) : core_(std::move(core)) {}
    bool IsInitialized() const;
    // Waits until every subscriber connected now has taken in the samples
    // published before the call, at most timeoutMs milliseconds. True when
    // it did (or there is no subscriber).
    bool WaitForFlush(std::uint32_t timeoutMs) const;

  private:
    std::shared_ptr<detail::PublisherCore> core_;
};

// Publisher of serialized values (T is ShapeShifter or derived from it).
// On an event configured for raw data every value travels as private bytes
// plus its data-plane chain (GetMbufChain; none when the type has no chain).
template <typename T>
class Publisher {
    static_assert(std::is_base_of<tix::common::serialize::ShapeShifter, T>::value,
                  "publishers carry serialized values");

  public:
    Publisher() = default;
    explicit Publisher(std::shared_ptr<detail::PublisherCore> core) : core_(std::move(core)) {}

    explicit operator bool() const;
    bool Publish(const T& msg) const;
    // With an explicit E2E state for the sample.
    bool Publish(const T& msg, std::uint8_t e2eState) const;
    std::shared_ptr<PublisherAdapter> GetAdapter() const;
    std::int32_t GetSomeipAppInitState() const;
    std::size_t GetSubscriberCount() const;
    void Shutdown();

  private:
    std::shared_ptr<detail::PublisherCore> core_;
};

// The least time a call waits for a server of its method to be found and
// connected. Discovery takes its time on a busy machine, and it never eats a
// short call's limit (a fire-and-forget call's): that one is the answer's.
constexpr std::chrono::seconds kServerWaitLimit{10};

// Client of one method. Default-constructed it tests false.
class MethodClient {
  public:
    MethodClient() = default;
    explicit MethodClient(std::shared_ptr<detail::MethodClientCore> core) : core_(std::move(core)) {}

    explicit operator bool() const;
    std::int32_t GetSomeipAppInitState() const;
    // Sends the request and waits for the answer, at most `timeout` from the
    // send. Before it, a server is awaited as long as `timeout` and at least
    // kServerWaitLimit. Code 2 when the request was not sent (no server in
    // that time, or its connection lost before the send); also at once after
    // the node handle (or this client) was shut down, to a caller already
    // waiting too.
    MethodClientResult SyncCall(const tix::common::serialize::ShapeShifter& request,
                                tix::common::serialize::ShapeShifter& reply,
                                std::chrono::milliseconds timeout) const;
    // A call without argument (a field getter).
    MethodClientResult SyncCall(tix::common::serialize::ShapeShifter& reply,
                                std::chrono::milliseconds timeout) const;
    void Shutdown();

  private:
    std::shared_ptr<detail::MethodClientCore> core_;
};

// The answer of a method server to one call. Copies share the call; the
// first answer counts. When the last copy goes without an answer the caller
// gets code 5 (no reply); a server that keeps a copy and never answers lets
// the caller time out.
class MethodResponder {
  public:
    MethodResponder() = default;
    explicit MethodResponder(std::shared_ptr<detail::ResponderState> state) : state_(std::move(state)) {}
    void Reply(const tix::common::serialize::ShapeShifter& value, std::uint8_t e2eState = 0U) const;
    // An error of one of the method's error domains (caller sees code 4).
    void ReplyError(std::uint64_t errorDomainId, std::int32_t errorCode, std::uint8_t e2eState = 0U) const;
    // The call fails (caller sees code 3).
    void Fail() const;

  private:
    std::shared_ptr<detail::ResponderState> state_;
};

using MethodHandler =
    std::function<void(const tix::common::serialize::ShapeShifter& request, MethodResponder responder)>;

// Server of one method.
class MethodServer {
  public:
    MethodServer() = default;
    explicit MethodServer(std::shared_ptr<detail::MethodServerCore> core) : core_(std::move(core)) {}
    explicit operator bool() const;
    // Stops offering; waits for running handlers (except the calling one).
    void Shutdown();

  private:
    std::shared_ptr<detail::MethodServerCore> core_;
};

template <typename T>
class FieldClientOptions {
  public:
    using NotifierHandler = std::function<void(const T& value, const SampleInfo& info)>;
    void SetSubscribeQueueSize(std::uint32_t size) { queueSize_ = size; }
    void SetSendSubscribeEventGroup(bool value) { sendSubscribeEventGroup_ = value; }
    void SetNotifierHandler(NotifierHandler handler) { handler_ = std::move(handler); }
    // Where the notifier handler runs (default group when not set).
    void SetThreadGroup(std::shared_ptr<utils::ThreadGroup> group) { group_ = std::move(group); }

    std::uint32_t GetSubscribeQueueSize() const { return queueSize_; }
    bool GetSendSubscribeEventGroup() const { return sendSubscribeEventGroup_; }
    const NotifierHandler& GetNotifierHandler() const { return handler_; }
    const std::shared_ptr<utils::ThreadGroup>& GetThreadGroup() const { return group_; }

  private:
    std::uint32_t queueSize_{10U};
    bool sendSubscribeEventGroup_{true};
    NotifierHandler handler_;
    std::shared_ptr<utils::ThreadGroup> group_;
};

// Client of one field: notifications (when the options have a handler and
// the field a notifier) and a getter and a setter method client.
template <typename T>
class FieldClient {
  public:
    FieldClient() = default;
    explicit FieldClient(std::shared_ptr<detail::FieldClientCore> core) : core_(std::move(core)) {}

    explicit operator bool() const;
    std::int32_t GetSomeipAppInitState() const;
    // Invalid (false) when the field has no getter, respectively setter.
    const MethodClient& GetGetter() const;
    const MethodClient& GetSetter() const;
    void Shutdown();

  private:
    std::shared_ptr<detail::FieldClientCore> core_;
};

// What a field server does with get and set calls. A missing getter answers
// with the current value; a missing setter takes the value, notifies it and
// answers with it.
struct FieldServerHandlers {
    MethodHandler getter;
    MethodHandler setter;
};

// Server of one field: notifier publisher plus getter and setter methods.
class FieldServer {
  public:
    FieldServer() = default;
    explicit FieldServer(std::shared_ptr<detail::FieldServerCore> core) : core_(std::move(core)) {}
    explicit operator bool() const;
    // Stores the value and sends it to every subscriber of the notifier.
    bool Notify(const tix::common::serialize::ShapeShifter& value, std::uint8_t e2eState = 0U) const;
    tix::common::serialize::ShapeShifter GetValue() const;
    std::size_t GetSubscriberCount() const;
    void Shutdown();

  private:
    std::shared_ptr<detail::FieldServerCore> core_;
};

}  // namespace com
}  // namespace tix

#endif
