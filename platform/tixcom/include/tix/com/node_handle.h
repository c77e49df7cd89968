#ifndef TIX_COM_NODE_HANDLE_H
#define TIX_COM_NODE_HANDLE_H

// The communication node API: entities are made from a node handle and
// looked up by name in the configuration store (tix/com/config/config_store.h).
// An event name resolves to its DDS configuration, else to its SOME/IP
// configuration; a method name likewise; a field name to its SOME/IP field
// configuration. Without a configuration the entity tests false.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tix/com/detail/core_api.h"
#include "tix/com/entities.h"

namespace tix {
namespace com {

namespace detail {
class EntityCore;
}

class NodeHandle {
  public:
    explicit NodeHandle(std::string nodeNamespace = "");
    ~NodeHandle();  // shuts down what is left
    NodeHandle(const NodeHandle&) = delete;
    NodeHandle& operator=(const NodeHandle&) = delete;

    const std::string& GetNamespace() const { return namespace_; }

    // Raw samples of an event, `fn(RecvBuffer)` once per sample on the
    // threads of `group`; at most queueSize wait (the oldest is dropped).
    template <typename T = tix::cm::type::RecvBuffer, typename F>
    Subscriber Subscribe(const std::string& name, std::uint32_t queueSize, F&& fn,
                         ThreadGroupRef group = {}) {
        static_assert(std::is_same<T, tix::cm::type::RecvBuffer>::value,
                      "raw subscriptions deliver RecvBuffer");
        auto handler = std::forward<F>(fn);
        return MakeSubscriber(
            name, queueSize,
            [handler](tix::cm::type::RecvBuffer b, const SampleInfo&) mutable { handler(std::move(b)); },
            group);
    }
    // As Subscribe, with `fn(RecvBuffer, SampleInfo)`.
    template <typename T = tix::cm::type::RecvBuffer, typename F>
    Subscriber SubscribeEx(const std::string& name, std::uint32_t queueSize, F&& fn,
                           ThreadGroupRef group = {}) {
        static_assert(std::is_same<T, tix::cm::type::RecvBuffer>::value,
                      "raw subscriptions deliver RecvBuffer");
        auto handler = std::forward<F>(fn);
        return MakeSubscriber(
            name, queueSize,
            [handler](tix::cm::type::RecvBuffer b, const SampleInfo& info) mutable {
                handler(std::move(b), info);
            },
            group);
    }

    // As SubscribeEx, for a handler that only queues each sample for later
    // work under a budget of its own (a recorder): the runtime never thins
    // the subscription for being behind, and SampleInfo::lost tells of every
    // sample that the runtime had to drop: with the next sample, or alone
    // (SampleInfo::lossOnly, an empty buffer) when no later one came.
    template <typename T = tix::cm::type::RecvBuffer, typename F>
    Subscriber SubscribeEvery(const std::string& name, std::uint32_t queueSize, F&& fn,
                              ThreadGroupRef group = {}) {
        static_assert(std::is_same<T, tix::cm::type::RecvBuffer>::value,
                      "raw subscriptions deliver RecvBuffer");
        auto handler = std::forward<F>(fn);
        return MakeSubscriber(
            name, queueSize,
            [handler](tix::cm::type::RecvBuffer b, const SampleInfo& info) mutable {
                handler(std::move(b), info);
            },
            group, true);
    }

    template <typename T>
    Publisher<T> Advertise(const std::string& name) {
        return Publisher<T>(MakePublisher(name));
    }

    template <typename MethodType>
    MethodClient CreateMethodClient(const std::string& name) {
        return MakeMethodClient(name);
    }
    MethodServer CreateMethodServer(const std::string& name, MethodHandler handler,
                                    ThreadGroupRef group = {});

    template <typename T>
    FieldClient<T> CreateFieldClient(const std::string& name, const FieldClientOptions<T>& options) {
        static_assert(std::is_base_of<tix::common::serialize::ShapeShifter, T>::value,
                      "field clients carry serialized values");
        detail::FieldValueHandler notify;
        if (auto h = options.GetNotifierHandler()) {
            notify = [h](const std::uint8_t* data, std::size_t size, const SampleInfo& info) {
                T value;
                value.Read(data, size);
                h(value, info);
            };
        }
        return FieldClient<T>(MakeFieldClient(name, options.GetSubscribeQueueSize(),
                                              options.GetSendSubscribeEventGroup(), std::move(notify),
                                              options.GetThreadGroup().get()));
    }
    template <typename T>
    FieldClient<T> CreateFieldClient(const std::string& name,
                                     const std::unique_ptr<FieldClientOptions<T>>& options) {
        return options ? CreateFieldClient<T>(name, *options)
                       : CreateFieldClient<T>(name, FieldClientOptions<T>());
    }
    FieldServer CreateFieldServer(const std::string& name, FieldServerHandlers handlers = {},
                                  ThreadGroupRef group = {});

    // Ends delivery on everything made from this handle; waits for running
    // callbacks (except the calling one) and wakes callers blocked in a
    // SyncCall. Idempotent; entities made afterwards test false.
    void Shutdown();
    bool IsShutdown() const;

  private:
    Subscriber MakeSubscriber(const std::string& name, std::uint32_t queueSize,
                              detail::RawSampleHandler handler, ThreadGroupRef group, bool every = false);
    std::shared_ptr<detail::PublisherCore> MakePublisher(const std::string& name);
    MethodClient MakeMethodClient(const std::string& name);
    std::shared_ptr<detail::FieldClientCore> MakeFieldClient(const std::string& name, std::uint32_t queueSize,
                                                             bool sendSubscribeEventGroup,
                                                             detail::FieldValueHandler notify,
                                                             utils::ThreadGroup* group);
    // False after Shutdown: the entity is not kept and is shut down at once.
    bool Keep(const std::shared_ptr<detail::EntityCore>& entity);

    std::string namespace_;
    mutable std::mutex mutex_;
    bool shutdown_{false};
    std::vector<std::weak_ptr<detail::EntityCore>> entities_;
};

// ---- templates ----

template <typename T>
Publisher<T>::operator bool() const {
    return detail::PublisherValid(core_.get());
}
template <typename T>
bool Publisher<T>::Publish(const T& msg) const {
    return Publish(msg, 0U);
}
template <typename T>
bool Publisher<T>::Publish(const T& msg, std::uint8_t e2eState) const {
    return detail::PublisherPublish(core_.get(), msg.GetData(), msg.GetSize(),
                                    detail::MbufChainOf<T>::Get(msg), e2eState);
}
template <typename T>
std::shared_ptr<PublisherAdapter> Publisher<T>::GetAdapter() const {
    return core_ ? std::make_shared<PublisherAdapter>(core_) : nullptr;
}
template <typename T>
std::int32_t Publisher<T>::GetSomeipAppInitState() const {
    return detail::PublisherInitState(core_.get());
}
template <typename T>
std::size_t Publisher<T>::GetSubscriberCount() const {
    return detail::PublisherSubscribers(core_.get());
}
template <typename T>
void Publisher<T>::Shutdown() {
    detail::PublisherShutdown(core_.get());
}

template <typename T>
FieldClient<T>::operator bool() const {
    return detail::FieldClientValid(core_.get());
}
template <typename T>
std::int32_t FieldClient<T>::GetSomeipAppInitState() const {
    return detail::FieldClientInitState(core_.get());
}
template <typename T>
const MethodClient& FieldClient<T>::GetGetter() const {
    return detail::FieldClientGetter(core_.get());
}
template <typename T>
const MethodClient& FieldClient<T>::GetSetter() const {
    return detail::FieldClientSetter(core_.get());
}
template <typename T>
void FieldClient<T>::Shutdown() {
    detail::FieldClientShutdown(core_.get());
}

}  // namespace com
}  // namespace tix

#endif
