#ifndef TIX_BUS_BUS_H
#define TIX_BUS_BUS_H

// Local transport of the communication runtime: offers in a directory of the
// runtime directory, length-framed messages over Unix domain sockets, a few
// epoll reactor threads per process (one for listeners and discovery, up to
// four more shared by the connections). Services, DDS-style topics and
// SOME/IP-style entities are all offers keyed by (service, instance) texts.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tix/bus/worker_pool.h"

namespace tix {
namespace bus {

using Bytes = std::vector<std::uint8_t>;

// Largest message body carried; larger ones are refused on both sides.
constexpr std::size_t kMaxMessageSize = 64u * 1024u * 1024u;

// Status of a call as the caller sees it.
enum class CallStatus : std::uint32_t {
    kOk = 0,
    kConnectionLost = 1,  // the server went away before it answered
    kTooLarge = 2,        // request or reply over kMaxMessageSize
    kNotOnline = 3,       // no such method at the server
    kRefused = 4,         // the method's traffic limit is exhausted
    kNoReply = 5,         // the server's handler ended without an answer
    kHandlerError = 6,    // the handler answered with an error (code in the reply)
};

// Runtime directory: TIX_RUNTIME_DIR, else /tmp/tix-runtime-<uid>.
std::string RuntimeDirPath();
// Creates (mode 0700) or checks a runtime directory: refused when it is a
// symbolic link, not a directory or owned by another user. Exposed for tests.
bool PrepareRuntimeDir(const std::string& path, std::string* error);
// Result of this process's one-time set-up of its runtime directory.
bool RuntimeReady(std::string* error = nullptr);

// One offered instance as discovery reports it.
struct OfferInfo {
    std::string service;
    std::string instance;
    pid_t pid{0};
    std::string endpoint;  // name of the offer in the runtime directory
    // Tells apart offers that got the same name (a server restarted in a new
    // PID namespace has the same pid again).
    std::uint64_t generation{0};
    bool operator<(const OfferInfo& o) const {
        return endpoint != o.endpoint ? endpoint < o.endpoint : generation < o.generation;
    }
    bool operator==(const OfferInfo& o) const { return endpoint == o.endpoint && generation == o.generation; }
    bool operator!=(const OfferInfo& o) const { return !(*this == o); }
};

// The monotonic clock in nanoseconds; one clock for all processes of the host.
std::uint64_t MonotonicNs();

// Per-process counters, for tests and benchmarks.
struct Stats {
    std::uint64_t eventsDroppedAtSender{0};    // oldest samples dropped from a full subscriber queue
    std::uint64_t eventsDroppedAtReceiver{0};  // oldest samples dropped from a full receive queue
    std::uint64_t eventsThrottled{0};          // samples refused by an event's traffic limit
    std::uint64_t callsThrottled{0};           // calls refused by a method's traffic limit
    std::uint64_t framesRejected{0};           // oversized or malformed frames received
    std::uint64_t sendsRefused{0};             // messages too large to send
    std::uint64_t connectionsAccepted{0};
    std::uint64_t maxQueuedFrames{0};  // high-water mark of one connection's send queue
};
Stats GetStats();
void ResetStats();

// At most `limit` calls (or samples) per `unitMs` milliseconds; limit 0 = no limit.
struct RateLimit {
    std::uint32_t unitMs{0};
    std::uint32_t limit{0};
};

// The caller of the call being served.
struct CallContext {
    std::string clientName;
    pid_t pid{0};
    uid_t uid{0};
};

// Sends the one answer of a call. Copies share the answer: the first
// Reply/Fail wins; when the last copy goes without an answer the caller gets kNoReply.
class Responder {
  public:
    Responder() = default;
    void Reply(const Bytes& data) const;
    void Reply(const std::uint8_t* data, std::size_t size) const;
    // An error answer; `code` reaches the caller as the reply's status detail.
    void Fail(std::uint32_t code) const;
    bool Valid() const { return state_ != nullptr; }

    struct State;
    explicit Responder(std::shared_ptr<State> s) : state_(std::move(s)) {}

  private:
    std::shared_ptr<State> state_;
};

using MethodHandler = std::function<void(const CallContext&, Bytes request, Responder responder)>;
using ClientsHandler = std::function<void(const std::vector<std::string>& clientNames)>;

// One offer: methods (request/reply) and events (to every subscriber).
class Server {
  public:
    Server(std::string service, std::string instance);
    ~Server();  // stops offering
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Calls of the method run on `executor` (null: the process's default method pool).
    void SetMethod(std::uint32_t methodId, MethodHandler handler,
                   std::shared_ptr<Executor> executor = nullptr);
    void SetMethodLimit(std::uint32_t methodId, RateLimit limit);
    // Gets the complete, sorted list of the method's clients on every change.
    void SetClientsHandler(std::uint32_t methodId, ClientsHandler handler);
    void ClearClientsHandler(std::uint32_t methodId);
    void SetEventLimit(std::uint32_t eventId, RateLimit limit);

    bool Offer(std::string* error = nullptr);
    // Withdraws the offer, drops every connection and waits for running
    // handlers (except the calling one); none runs afterwards.
    void StopOffer();
    bool IsOffered() const;

    // Queues one sample for every subscriber of the event; never blocks.
    // Returns the number of subscribers it was queued for. Every sample
    // carries its send time; `timed` asks the subscribers to measure its
    // latency (the publisher's latency analysis is on).
    std::size_t Send(std::uint32_t eventId, const std::uint8_t* data, std::size_t size,
                     std::uint8_t e2eStatus = 0, bool timed = false);
    std::size_t Send(std::uint32_t eventId, const Bytes& data, std::uint8_t e2eStatus = 0,
                     bool timed = false) {
        return Send(eventId, data.data(), data.size(), e2eStatus, timed);
    }

    std::vector<std::string> Clients(std::uint32_t methodId) const;
    std::size_t Subscribers(std::uint32_t eventId) const;
    const std::string& Service() const;
    const std::string& Instance() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// One received sample. Its bytes are shared and read-only; the buffer goes
// back to the runtime for reuse when the last holder lets go.
struct Sample {
    std::shared_ptr<const Bytes> bytes;
    std::uint8_t e2eStatus{0};
    std::uint64_t sequence{0};    // per-publisher running number
    std::uint64_t sendTimeNs{0};  // publisher's MonotonicNs() when it sent the sample
    bool timed{false};            // the publisher asks for latency measurement
    // Samples of this subscription lost just before this one: dropped by the
    // publisher's queue for this subscriber or by the receive queue.
    std::uint64_t lost{0};
    // No sample, only `lost`: a loss that no later sample could tell yet
    // (subscriptions keeping every sample only).
    bool lossOnly{false};

    const std::uint8_t* Data() const { return bytes ? bytes->data() : nullptr; }
    std::size_t Size() const { return bytes ? bytes->size() : 0; }
};

using CallDone = std::function<void(CallStatus status, std::uint32_t detail, Bytes reply)>;

// What a subscription's queue does while its handler is behind.
enum class QueuePolicy : std::uint8_t {
    // While the queue is full and its handler less than 100 ms behind, later
    // samples wait in the connection; a handler further behind keeps only the newest.
    kLatest = 0,
    // Never thinned for being behind, for a handler that only queues samples
    // for later work under a budget of its own: while the queue is full later
    // samples wait in the connection, however long. What the publisher's
    // queue for this subscriber then drops is told (Sample::lost), by a
    // loss-only sample (Sample::lossOnly) when no later sample came to tell it.
    kEvery = 1,
};
using SampleHandler = std::function<void(Sample&& sample)>;

// A connection to one offer.
class Client {
  public:
    ~Client();  // closes
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    static std::shared_ptr<Client> Connect(const OfferInfo& offer, std::string* error = nullptr);

    // Sends a request; `done` runs once, on the runtime's receive thread
    // (keep it short), or at once on this thread when nothing could be sent.
    // False when the request did not go out (`done` has failed it or will).
    bool Call(std::uint32_t methodId, const std::uint8_t* data, std::size_t size, CallDone done);
    bool Call(std::uint32_t methodId, const Bytes& data, CallDone done) {
        return Call(methodId, data.data(), data.size(), std::move(done));
    }
    // Joins the method's clients; `state(true)` once the server has the
    // method, `state(false)` when it has not or is gone. On the runtime's callback thread.
    void BindMethod(std::uint32_t methodId, std::function<void(bool online)> state);
    void UnbindMethod(std::uint32_t methodId);

    // Samples run through `handler` on `executor` (null: the default event
    // pool), one at a time per subscription; at most `depth` wait (oldest
    // dropped). While the queue is full and its handler less than 100 ms
    // behind, later samples wait in the connection instead of pushing the
    // oldest out; a handler further behind keeps only the newest (`policy`).
    bool Subscribe(std::uint32_t eventId, std::size_t depth, SampleHandler handler,
                   std::shared_ptr<Executor> executor = nullptr, QueuePolicy policy = QueuePolicy::kLatest);
    // Waits for a running handler of the subscription (unless called from it).
    void Unsubscribe(std::uint32_t eventId);

    // Called once when the server goes away (on the runtime's callback thread).
    void SetDisconnectHandler(std::function<void()> handler);
    bool Connected() const;
    // Fails pending calls, ends subscriptions and waits for running handlers.
    void Close();
    const OfferInfo& Offer() const;

    struct Impl;
    explicit Client(std::shared_ptr<Impl> impl);

  private:
    std::shared_ptr<Impl> impl_;
};

using FindHandler = std::function<void(const std::vector<OfferInfo>& offers)>;

// Continuous discovery of the offers of `service` (and `instance`; empty =
// any). The handler gets the complete, sorted list whenever it changes, on the
// runtime's callback thread. Returns a handle > 0, or 0 on failure.
std::uint32_t StartFind(const std::string& service, const std::string& instance, FindHandler handler);
// Ends the discovery; waits for a running handler (unless called from it).
void StopFind(std::uint32_t handle);
// One look at the offers now (no handler); waits at most timeoutMs for them to answer.
std::vector<OfferInfo> FindNow(const std::string& service, const std::string& instance, int timeoutMs = 200);

// Process-wide executors of the runtime.
std::shared_ptr<Executor> CallbackExecutor();       // one thread, order kept
std::shared_ptr<Executor> DefaultMethodExecutor();  // method handlers without a group
std::shared_ptr<Executor> DefaultEventExecutor();   // sample handlers without a group

}  // namespace bus
}  // namespace tix

#endif
