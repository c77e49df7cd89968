#ifndef ARA_COM_INTERNAL_SKELETON_SKELETON_ADAPTER_H
#define ARA_COM_INTERNAL_SKELETON_SKELETON_ADAPTER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ara/com/internal/codec.h"
#include "ara/core/future.h"
#include "tix/bus/bus.h"
#include "tix/cm/type/client_info.h"
#include "tix/cm/type/instance_identifier.h"
#include "tix/cm/type/method_call_processing_mode.h"
#include "tix/cm/type/service_identifier_type.h"

namespace ara {
namespace com {
namespace internal {
namespace skeleton {

// The serving side of one service instance, shared by the skeleton adapter and
// the method and event adapters built from it.
class Skeleton {
  public:
    Skeleton(const tix::cm::type::ServiceIdentifierType& service,
             const tix::cm::type::InstanceIdentifier& instance, tix::cm::type::MethodCallProcessingMode mode);
    ~Skeleton();

    tix::bus::Server& Server() { return server_; }
    const std::string& ServiceText() const { return serviceText_; }
    const std::string& InstanceText() const { return instanceText_; }
    tix::cm::type::MethodCallProcessingMode Mode() const { return mode_; }

    void SetMethodHandler(std::uint32_t methodId, tix::bus::MethodHandler handler);
    void SetMethodExecutor(std::uint32_t methodId, std::shared_ptr<tix::bus::Executor> executor);
    void SetDefaultExecutor(std::shared_ptr<tix::bus::Executor> executor);
    void AddEvent(std::uint32_t eventId);
    std::vector<std::uint32_t> MethodIds();
    std::vector<std::uint32_t> EventIds();

  private:
    void ApplyLocked(std::uint32_t methodId);

    std::string serviceText_;
    std::string instanceText_;
    tix::cm::type::MethodCallProcessingMode mode_;
    tix::bus::Server server_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::pair<tix::bus::MethodHandler, std::shared_ptr<tix::bus::Executor>>> methods_;
    std::shared_ptr<tix::bus::Executor> defaultExecutor_;
    std::vector<std::uint32_t> events_;
};

namespace detail {
// The caller of the call that this thread serves (null outside a call).
const tix::cm::type::ClientInfo* CurrentClient();
class ScopedClient {
  public:
    explicit ScopedClient(const tix::cm::type::ClientInfo* info);
    ~ScopedClient();

  private:
    const tix::cm::type::ClientInfo* previous_;
};
// Gives freed memory back to the system (where the C library's allocator
// serves the process).
void TrimMemoryNow();
// Gives freed memory back to the system once no large answer was sent for a
// moment: a burst of large answers reuses the memory instead of taking it
// from the system again for each.
void TrimMemoryWhenQuiet();
}  // namespace detail

// The wire form of an Output, made by the operation itself (for answers it can
// encode straight from where their values live): exactly the bytes
// Encode(Output) gives; empty when it could not be encoded.
template <typename Output>
struct EncodedOutput {
    std::vector<std::uint8_t> bytes;
};

class SkeletonAdapter {
  public:
    SkeletonAdapter(const tix::cm::type::ServiceIdentifierType& service,
                    const tix::cm::type::InstanceIdentifier& instance,
                    tix::cm::type::MethodCallProcessingMode mode);
    ~SkeletonAdapter();
    SkeletonAdapter(const SkeletonAdapter&) = delete;
    SkeletonAdapter& operator=(const SkeletonAdapter&) = delete;

    // Threads the skeleton would use for methods without a group, given a wish.
    std::uint32_t GetMethodThreadNumber(std::uint32_t wanted) const;
    // Threads and queue size for methods without a group; false = refused.
    bool SetMethodThreadNumber(std::uint32_t number, std::uint32_t queueSize);

    // Serves method `methodId` with `(obj.*op)(args...)`: the argument is
    // deserialised, the operation runs on the method's threads, the future's
    // value is sent back (its error as an error reply).
    template <typename Obj, typename Output, typename... Args>
    void RegisterMethod(std::uint32_t methodId, ara::core::Future<Output> (Obj::*op)(Args...), Obj& obj);

    // handler(all current client names of the method) on every change.
    void RegisterClientChangedHandler(std::uint32_t methodId,
                                      std::function<void(const std::vector<std::string>&)> handler);

    // Makes the service visible; false (with the reason in *error) when it
    // could not be offered: nobody can reach it then.
    bool OfferService(std::string* error = nullptr);
    // Withdraws the service, removes the client-changed handlers and waits
    // for running calls; none arrives afterwards.
    void StopOfferService();
    bool IsOffered() const;

    const std::shared_ptr<Skeleton>& GetSkeleton() const { return skeleton_; }

  private:
    template <typename T>
    struct IsEncoded : std::false_type {};
    template <typename T>
    struct IsEncoded<EncodedOutput<T>> : std::true_type {};

    std::shared_ptr<Skeleton> skeleton_;
    std::vector<std::uint32_t> clientHandlerIds_;
};

template <typename Obj, typename Output, typename... Args>
void SkeletonAdapter::RegisterMethod(std::uint32_t methodId, ara::core::Future<Output> (Obj::*op)(Args...),
                                     Obj& obj) {
    Obj* self = &obj;
    skeleton_->SetMethodHandler(methodId, [self, op](const tix::bus::CallContext& ctx,
                                                     tix::bus::Bytes request, tix::bus::Responder responder) {
        ArgPack<std::decay_t<Args>...> args;
        if (!Decode(args, request.data(), request.size())) {
            responder.Fail(static_cast<std::uint32_t>(tix::cm::type::ComErrc::kSerializationError));
            return;
        }
        tix::cm::type::ClientInfo client(ctx.clientName, ctx.pid, ctx.uid);
        ara::core::Future<Output> future;
        {
            detail::ScopedClient scope(&client);
            future = std::apply([&](auto&... a) { return (self->*op)(a...); }, args.values);
        }
        // A large request (or answer, below) leaves freed memory behind: give it back.
        constexpr std::size_t kTrimAfter = 4u * 1024u * 1024u;
        if (request.size() >= kTrimAfter) {
            tix::bus::Bytes().swap(request);
            args = ArgPack<std::decay_t<Args>...>();
            detail::TrimMemoryNow();
        }
        if (!future.valid()) {
            return;  // no answer: the caller gets an error
        }
        future.then([responder](ara::core::Future<Output> done) {
            std::size_t replied = 0;
            {
                auto result = done.GetResult();
                if (result.HasValue()) {
                    if constexpr (IsEncoded<Output>::value) {
                        replied = result.Value().bytes.size();
                        responder.Reply(result.Value().bytes);
                    } else {
                        std::vector<std::uint8_t> reply = Encode(result.Value());
                        replied = reply.size();
                        responder.Reply(reply);
                    }
                } else {
                    responder.Fail(static_cast<std::uint32_t>(result.Error().Value()));
                }
            }
            constexpr std::size_t kTrimAfterReply = 4u * 1024u * 1024u;
            if (replied >= kTrimAfterReply) {
                detail::TrimMemoryWhenQuiet();
            }
        });
    });
}

}  // namespace skeleton
}  // namespace internal
}  // namespace com
}  // namespace ara

#endif
