#include <unistd.h>

#include <cerrno>

#include "internal.h"

namespace tix {
namespace bus {

using namespace detail;

namespace {

// Samples closer together than this count as coming in quick succession.
constexpr std::uint64_t kQuickNs = 20000;

struct Subscription {
    std::size_t depth{1};
    QueuePolicy policy{QueuePolicy::kLatest};
    SampleHandler handler;
    std::shared_ptr<Executor> executor;
    std::deque<Sample> queue;  // guarded by the client's mutex
    bool drainPending{false};
    // A sample found the queue full and waits in the connection (reading
    // paused) until the handler has made room.
    bool holding{false};
    // When the queue was found full since it last ran empty.
    std::uint64_t fullSinceNs{0};
    std::uint64_t lastQueuedNs{0};  // when the last sample was queued
    // Samples the publisher dropped for us, not yet told with a later sample.
    std::uint64_t lostPending{0};
    std::size_t queuedBytes{0};  // of the samples in `queue`
    Gate gate;
};

// A queue keeping every sample holds back later samples (pausing the
// connection) from its depth on only once it also has this many samples or
// bytes: small samples then cost few pauses and resumptions of reading.
constexpr std::size_t kEveryHeldSamples = 256;
constexpr std::size_t kEveryHeldBytes = 4 * 1024 * 1024;
// Large bodies cannot wait in the connection: such a queue drops the oldest
// once it is past four times its depth and this many bytes.
constexpr std::size_t kEveryMaxBytes = 16 * 1024 * 1024;

bool Full(const Subscription& sub) {
    if (sub.queue.size() < sub.depth) {
        return false;
    }
    return sub.policy != QueuePolicy::kEvery || sub.queue.size() >= kEveryHeldSamples ||
           sub.queuedBytes >= kEveryHeldBytes;
}

// Reading goes on once the handler has taken half of what made it full.
bool HalfEmpty(const Subscription& sub) {
    if (sub.queue.size() <= sub.depth / 2) {
        return true;
    }
    return sub.policy == QueuePolicy::kEvery && sub.queue.size() <= kEveryHeldSamples / 2 &&
           sub.queuedBytes <= kEveryHeldBytes / 2;
}

bool OverLimit(const Subscription& sub) {
    if (sub.policy != QueuePolicy::kEvery) {
        return sub.queue.size() > sub.depth;
    }
    return sub.queue.size() > 4 * sub.depth && sub.queuedBytes > kEveryMaxBytes;
}

}  // namespace

struct Client::Impl : FrameSink, std::enable_shared_from_this<Client::Impl> {
    OfferInfo offer;
    std::shared_ptr<Connection> conn;
    mutable AdaptiveMutex mutex;
    bool connected{true};
    std::uint64_t nextCall{1};
    std::map<std::uint64_t, CallDone> pending;
    std::map<std::uint32_t, std::function<void(bool)>> binds;
    // Answers of binds sent and not yet answered, by method: an answer
    // nobody asked for (a server sending them in a loop) posts nothing.
    std::map<std::uint32_t, std::uint32_t> acksDue;
    std::map<std::uint32_t, std::shared_ptr<Subscription>> subs;
    std::function<void()> onDisconnect;
    Gate gate;
    // Subscriptions whose drain is posted after the frames of one read
    // (reading thread only).
    std::vector<std::shared_ptr<Subscription>> toPost;

    void PostState(std::function<void(bool)> cb, bool online) {
        if (!cb) {
            return;
        }
        std::weak_ptr<Impl> weak = shared_from_this();
        CallbackPool()->Post([weak, cb, online] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            GateGuard guard(self->gate);
            if (guard) {
                cb(online);
            }
        });
    }

    static void Drain(std::weak_ptr<Impl> weak, std::shared_ptr<Subscription> sub) {
        GateGuard guard(sub->gate);
        auto self = weak.lock();
        if (!guard || !self) {
            return;
        }
        std::uint64_t waitUntil = 0;
        for (;;) {
            Sample s;
            bool have = false;
            bool resume = false;
            bool wait = false;
            {
                std::lock_guard<AdaptiveMutex> lock(self->mutex);
                if (sub->queue.empty()) {
                    // While samples come in quick succession the drain waits
                    // a moment for the next one: no wake-up for each.
                    const std::uint64_t now = MonotonicNs();
                    if (waitUntil == 0 && now - sub->lastQueuedNs < kQuickNs) {
                        waitUntil = now + kQuickNs;
                    }
                    wait = now < waitUntil;
                }
                if (wait) {
                } else if (sub->queue.empty() && sub->lostPending > 0 && sub->policy == QueuePolicy::kEvery) {
                    // No later sample tells of these: they are told alone.
                    s.lost = sub->lostPending;
                    s.lossOnly = true;
                    sub->lostPending = 0;
                    have = true;
                    waitUntil = 0;
                } else if (sub->queue.empty()) {
                    sub->drainPending = false;
                    sub->fullSinceNs = 0;
                    resume = sub->holding;
                    sub->holding = false;
                } else {
                    s = std::move(sub->queue.front());
                    sub->queue.pop_front();
                    sub->queuedBytes -= s.Size();
                    have = true;
                    waitUntil = 0;
                    if (sub->holding && HalfEmpty(*sub)) {
                        sub->holding = false;
                        resume = true;
                    }
                }
            }
            if (resume) {
                self->conn->ResumeReading();
            }
            if (wait) {
                if (!sub->gate.IsOpen()) {
                    std::lock_guard<AdaptiveMutex> lock(self->mutex);
                    sub->drainPending = false;
                    return;
                }
                std::this_thread::yield();
                continue;
            }
            if (!have) {
                return;
            }
            sub->handler(std::move(s));
            if (!sub->gate.IsOpen()) {
                std::lock_guard<AdaptiveMutex> lock(self->mutex);
                sub->drainPending = false;
                return;
            }
        }
    }

    // A sample for a full queue is refused (it waits in the connection)
    // while the handler is at work and has not been behind for long.
    bool TakeFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size) override {
        if (static_cast<FrameType>(h.type) != FrameType::kEvent) {
            OnFrame(h, body, size);
            return true;
        }
        // The copy is made before the lock is taken.
        return OnEvent(h, CopySampleBytes(body, size), true);
    }

    void OnReadDone() override {
        if (toPost.empty()) {
            return;
        }
        std::vector<std::shared_ptr<Subscription>> posts;
        posts.swap(toPost);
        std::weak_ptr<Impl> weak = shared_from_this();
        for (auto& sub : posts) {
            if (!sub->executor->Post([weak, sub] { Drain(weak, sub); })) {
                bool resume;
                {
                    std::lock_guard<AdaptiveMutex> lock(mutex);
                    sub->drainPending = false;
                    resume = sub->holding;
                    sub->holding = false;
                }
                if (resume) {
                    conn->ResumeReading();
                }
            }
        }
    }

    void OnFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size) override {
        switch (static_cast<FrameType>(h.type)) {
            case FrameType::kReply:
                OnReply(h, Bytes(body, body + size));
                return;
            case FrameType::kBindAck: {
                std::function<void(bool)> cb;
                {
                    std::lock_guard<AdaptiveMutex> lock(mutex);
                    auto due = acksDue.find(h.entity);
                    if (due == acksDue.end()) {
                        return;
                    }
                    if (--due->second == 0) {
                        acksDue.erase(due);
                    }
                    auto it = binds.find(h.entity);
                    if (it == binds.end()) {
                        return;
                    }
                    cb = it->second;
                }
                PostState(cb, h.status == 0);
                return;
            }
            case FrameType::kEvent:
                OnEvent(h, CopySampleBytes(body, size), false);
                return;
            case FrameType::kHelloAck:
                return;
            case FrameType::kLost: {
                std::lock_guard<AdaptiveMutex> lock(mutex);
                auto it = subs.find(h.entity);
                if (it == subs.end()) {
                    return;
                }
                const std::shared_ptr<Subscription>& sub = it->second;
                sub->lostPending += h.seq;
                // Told with the next sample, or alone once the queue ran empty.
                if (sub->policy == QueuePolicy::kEvery && !sub->drainPending) {
                    sub->drainPending = true;
                    toPost.push_back(sub);
                }
                return;
            }
            case FrameType::kError:
                LogWarn("server " + offer.service + " " + offer.instance + " reported: " +
                        std::string(reinterpret_cast<const char*>(body), std::min(size, kLoggedPeerText)));
                return;
            default:
                Counters().framesRejected++;
                conn->Reject("unexpected frame type " + std::to_string(h.type) +
                             " from server, connection closed");
                return;
        }
    }

    void OnFrameBytes(const FrameHeader& h, std::unique_ptr<Bytes> body) override {
        if (static_cast<FrameType>(h.type) == FrameType::kEvent) {
            OnEvent(h, ShareReceiveBuffer(std::move(body)), false);
        } else if (static_cast<FrameType>(h.type) == FrameType::kReply) {
            // A large reply is handed to its caller in the buffer it was read into.
            OnReply(h, std::move(*body));
        } else {
            OnFrame(h, body->data(), body->size());
        }
    }

    void OnReply(const FrameHeader& h, Bytes body) {
        CallDone done;
        {
            std::lock_guard<AdaptiveMutex> lock(mutex);
            auto it = pending.find(h.seq);
            if (it == pending.end()) {
                return;
            }
            done = std::move(it->second);
            pending.erase(it);
        }
        done(static_cast<CallStatus>(h.status), h.aux, std::move(body));
    }

    // Queues a sample; false (nothing queued) when `mayHold` and the queue
    // is full while its handler is at work and has not been behind for long.
    bool OnEvent(const FrameHeader& h, std::shared_ptr<const Bytes> data, bool mayHold) {
        Sample dropped;
        std::lock_guard<AdaptiveMutex> lock(mutex);
        auto it = subs.find(h.entity);
        if (it == subs.end()) {
            return true;
        }
        const std::shared_ptr<Subscription>& sub = it->second;
        const std::uint64_t now = MonotonicNs();
        if (Full(*sub) && sub->drainPending) {
            // Held back while the handler is less than kMaxReadPauseMs behind
            // (by the sample's send time, one clock for the host); never
            // for longer than ten times that since the queue last ran empty.
            const std::uint64_t sent = (static_cast<std::uint64_t>(h.aux) << 32) | h.status;
            const std::uint64_t behind = now > sent ? now - sent : 0;
            constexpr std::uint64_t kHoldNs = kMaxReadPauseMs * 1000000ULL;
            if (sub->fullSinceNs == 0) {
                sub->fullSinceNs = now;
            }
            const bool keep = sub->policy == QueuePolicy::kEvery;
            if (mayHold && (keep || (behind < kHoldNs && now - sub->fullSinceNs < 10 * kHoldNs))) {
                sub->holding = true;
                return false;
            }
        }
        Sample s;
        s.bytes = std::move(data);
        s.e2eStatus = h.e2e;
        s.sequence = h.seq;
        s.sendTimeNs = (static_cast<std::uint64_t>(h.aux) << 32) | h.status;
        s.timed = (h.reserved & kEventTimed) != 0;
        s.lost = sub->lostPending;
        sub->lostPending = 0;
        sub->queuedBytes += s.Size();
        sub->queue.push_back(std::move(s));
        sub->lastQueuedNs = now;
        // A large body read into its own buffer cannot wait in the connection:
        // a queue that keeps every sample takes a few of them past its depth.
        while (OverLimit(*sub)) {
            dropped = std::move(sub->queue.front());
            sub->queue.pop_front();
            sub->queuedBytes -= dropped.Size();
            // The next one tells of it.
            sub->queue.front().lost += dropped.lost + 1;
            Counters().eventsDroppedAtReceiver++;
        }
        if (!sub->drainPending) {
            sub->drainPending = true;
            toPost.push_back(sub);
        }
        return true;
    }

    void OnClosed() override {
        std::map<std::uint64_t, CallDone> failed;
        std::vector<std::function<void(bool)>> states;
        std::function<void()> disconnect;
        {
            std::lock_guard<AdaptiveMutex> lock(mutex);
            if (!connected) {
                return;
            }
            connected = false;
            failed.swap(pending);
            for (auto& kv : binds) {
                states.push_back(kv.second);
            }
            disconnect = onDisconnect;
        }
        for (auto& kv : failed) {
            kv.second(CallStatus::kConnectionLost, 0, Bytes());
        }
        for (auto& cb : states) {
            PostState(cb, false);
        }
        if (disconnect) {
            std::weak_ptr<Impl> weak = shared_from_this();
            CallbackPool()->Post([weak, disconnect] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                GateGuard guard(self->gate);
                if (guard) {
                    disconnect();
                }
            });
        }
    }
};

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() {
    Close();
}

std::shared_ptr<Client> Client::Connect(const OfferInfo& offer, std::string* error) {
    int e = 0;
    int fd = ConnectEndpoint(offer.endpoint, &e);
    if (fd < 0) {
        if (error != nullptr) {
            *error = "cannot connect to " + offer.service + " " + offer.instance + ": " + std::strerror(e);
        }
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    impl->offer = offer;
    impl->conn = Connection::Create(fd, impl);
    impl->conn->SizeBodiesFromHeader();
    Bytes hello;
    hello.push_back(1);
    PutText(hello, offer.service);
    PutText(hello, offer.instance);
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(FrameType::kHello);
    impl->conn->SendFrame(h, hello.data(), hello.size());
    if (!impl->conn->Start()) {
        if (error != nullptr) {
            *error = "cannot watch the connection to " + offer.service;
        }
        return nullptr;
    }
    return std::make_shared<Client>(impl);
}

bool Client::Call(std::uint32_t methodId, const std::uint8_t* data, std::size_t size, CallDone done) {
    if (size > kMaxMessageSize) {
        Counters().sendsRefused++;
        LogWarn("request of " + std::to_string(size) + " bytes is over the limit, not sent");
        done(CallStatus::kTooLarge, 0, Bytes());
        return false;
    }
    std::uint64_t id;
    {
        std::lock_guard<AdaptiveMutex> lock(impl_->mutex);
        if (!impl_->connected) {
            id = 0;
        } else {
            id = impl_->nextCall++;
            impl_->pending[id] = std::move(done);
        }
    }
    if (id == 0) {
        done(CallStatus::kConnectionLost, 0, Bytes());
        return false;
    }
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(FrameType::kRequest);
    h.entity = methodId;
    h.seq = id;
    if (!impl_->conn->SendFrame(h, data, size)) {
        CallDone d;
        {
            std::lock_guard<AdaptiveMutex> lock(impl_->mutex);
            auto it = impl_->pending.find(id);
            if (it != impl_->pending.end()) {
                d = std::move(it->second);
                impl_->pending.erase(it);
            }
        }
        if (d) {
            d(CallStatus::kConnectionLost, 0, Bytes());
        }
        return false;
    }
    return true;
}

void Client::BindMethod(std::uint32_t methodId, std::function<void(bool)> state) {
    bool connected;
    {
        std::lock_guard<AdaptiveMutex> lock(impl_->mutex);
        impl_->binds[methodId] = state;
        connected = impl_->connected;
        if (connected) {
            ++impl_->acksDue[methodId];
        }
    }
    if (!connected) {
        impl_->PostState(state, false);
        return;
    }
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(FrameType::kBind);
    h.entity = methodId;
    impl_->conn->SendFrame(h);
}

void Client::UnbindMethod(std::uint32_t methodId) {
    {
        std::lock_guard<AdaptiveMutex> lock(impl_->mutex);
        impl_->binds.erase(methodId);
    }
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(FrameType::kUnbind);
    h.entity = methodId;
    impl_->conn->SendFrame(h);
}

// A sample that a subscription going away held back in the connection is
// offered again (to the subscriptions there are now).
namespace {
void ReleaseHeld(Client::Impl& impl, Subscription& sub) {
    bool held;
    {
        std::lock_guard<AdaptiveMutex> lock(impl.mutex);
        held = sub.holding;
        sub.holding = false;
    }
    if (held) {
        impl.conn->ResumeReading();
    }
}
}  // namespace

bool Client::Subscribe(std::uint32_t eventId, std::size_t depth, SampleHandler handler,
                       std::shared_ptr<Executor> executor, QueuePolicy policy) {
    auto sub = std::make_shared<Subscription>();
    sub->depth = depth == 0 ? 1 : depth;
    sub->policy = policy;
    sub->handler = std::move(handler);
    sub->executor = executor ? std::move(executor) : DefaultEventExecutor();
    std::shared_ptr<Subscription> old;
    {
        std::lock_guard<AdaptiveMutex> lock(impl_->mutex);
        if (!impl_->connected) {
            return false;
        }
        auto& slot = impl_->subs[eventId];
        old = slot;
        slot = sub;
    }
    if (old) {
        ReleaseHeld(*impl_, *old);
        old->gate.CloseAndWait();
    }
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(FrameType::kSubscribe);
    h.entity = eventId;
    h.status = static_cast<std::uint32_t>(std::min<std::size_t>(sub->depth, 0xFFFFFFFFu));
    h.aux = policy == QueuePolicy::kEvery ? kSubscribeEvery : 0;
    return impl_->conn->SendFrame(h);
}

void Client::Unsubscribe(std::uint32_t eventId) {
    std::shared_ptr<Subscription> sub;
    {
        std::lock_guard<AdaptiveMutex> lock(impl_->mutex);
        auto it = impl_->subs.find(eventId);
        if (it == impl_->subs.end()) {
            return;
        }
        sub = it->second;
        impl_->subs.erase(it);
    }
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(FrameType::kUnsubscribe);
    h.entity = eventId;
    impl_->conn->SendFrame(h);
    ReleaseHeld(*impl_, *sub);
    sub->gate.CloseAndWait();
}

void Client::SetDisconnectHandler(std::function<void()> handler) {
    bool gone;
    {
        std::lock_guard<AdaptiveMutex> lock(impl_->mutex);
        impl_->onDisconnect = handler;
        gone = !impl_->connected;
    }
    if (gone && handler) {
        std::weak_ptr<Impl> weak = impl_;
        CallbackPool()->Post([weak, handler] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            GateGuard guard(self->gate);
            if (guard) {
                handler();
            }
        });
    }
}

bool Client::Connected() const {
    std::lock_guard<AdaptiveMutex> lock(impl_->mutex);
    return impl_->connected;
}

void Client::Close() {
    impl_->conn->Close();
    std::map<std::uint32_t, std::shared_ptr<Subscription>> subs;
    {
        std::lock_guard<AdaptiveMutex> lock(impl_->mutex);
        subs.swap(impl_->subs);
    }
    for (auto& kv : subs) {
        kv.second->gate.CloseAndWait();
    }
    impl_->gate.CloseAndWait();
}

const OfferInfo& Client::Offer() const {
    return impl_->offer;
}

}  // namespace bus
}  // namespace tix
