#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "internal.h"
#include "tix/base/scope_guard.h"
#include "tix/base/unique_fd.h"

namespace tix {
namespace bus {

using namespace detail;

namespace {
// Marks the depth of a subscriber that keeps every sample.
constexpr std::size_t kEveryFlag = std::size_t{1} << 62;
// Room such a subscriber gets, whatever the size of the samples.
constexpr std::size_t kEveryBytes = 16 * 1024 * 1024;

std::size_t DropLimit(std::size_t depth, std::size_t size) {
    if ((depth & kEveryFlag) == 0) {
        return depth;
    }
    return std::max(depth & ~kEveryFlag, kEveryBytes / (size + sizeof(FrameHeader)));
}
}  // namespace

namespace {

std::atomic<std::uint64_t> gOfferSeq{0};
std::atomic<std::uint64_t> gClientSeq{0};

// A peer has this long to greet; until then its frames are small.
constexpr std::chrono::seconds kGreetingDeadline{5};
constexpr std::size_t kGreetingFrameLimit = 64 * 1024;
// Descriptors kept free of accepted connections for files, clients and the like.
constexpr std::size_t kDescriptorReserve = 64;
// Connections accepted by the servers of this process.
std::atomic<std::size_t> gSessions{0};

// Calls of one peer taken and not yet ended, and the bytes of their
// requests: past either, that peer's connection is not read until one ends,
// whatever the queue of the executor (the default pools have no limit).
constexpr std::size_t kPeerCalls = 64;
constexpr std::size_t kPeerCallBytes = 16 * 1024 * 1024;
// The same over every peer of the process's servers.
constexpr std::size_t kProcessCallBytes = 4 * kMaxMessageSize;
std::atomic<std::size_t> gCallBytes{0};
// Replies a peer has not taken: past these its next request, or greeting
// of a method, waits in the connection until it has taken half of them.
constexpr std::size_t kUnsentReplyBytes = 8 * 1024 * 1024;
constexpr std::size_t kUnsentReplyFrames = 16384;
// Subscriptions one peer may hold on one offer.
constexpr std::size_t kPeerSubscriptions = 4096;

// The connections the servers of this process may hold together, from the
// descriptor limit; one server takes at most three quarters of them, so that
// a flood on one service leaves room for the others.
std::size_t SessionBudget() {
    rlimit rl{};
    std::size_t n = 1024;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        n = rl.rlim_cur == RLIM_INFINITY ? (1u << 20) : static_cast<std::size_t>(rl.rlim_cur);
    }
    return n > 2 * kDescriptorReserve ? n - kDescriptorReserve : n / 2;
}

// Fixed window: at most `limit` per `unitMs`.
class RateWindow {
  public:
    void Set(RateLimit l) {
        limit_ = l;
        count_ = 0;
    }
    bool Admit() {
        if (limit_.limit == 0 || limit_.unitMs == 0) {
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (count_ == 0 || now - start_ >= std::chrono::milliseconds(limit_.unitMs)) {
            start_ = now;
            count_ = 0;
        }
        if (count_ >= limit_.limit) {
            return false;
        }
        ++count_;
        return true;
    }

  private:
    RateLimit limit_;
    std::chrono::steady_clock::time_point start_;
    std::uint32_t count_{0};
};

}  // namespace

// ---- responder -----------------------------------------------------------

struct Responder::State {
    std::weak_ptr<Connection> conn;
    std::uint64_t callId{0};
    std::atomic<bool> done{false};

    void Send(CallStatus status, std::uint32_t detail, const std::uint8_t* data, std::size_t size) {
        if (done.exchange(true)) {
            return;
        }
        auto c = conn.lock();
        if (!c) {
            return;
        }
        FrameHeader h;
        h.type = static_cast<std::uint8_t>(FrameType::kReply);
        h.seq = callId;
        if (size > kMaxMessageSize) {
            Counters().sendsRefused++;
            LogWarn("reply of " + std::to_string(size) + " bytes is over the limit, caller gets an error");
            status = CallStatus::kTooLarge;
            data = nullptr;
            size = 0;
        }
        h.status = static_cast<std::uint32_t>(status);
        h.aux = detail;
        c->SendFrame(h, data, size);
    }
    ~State() { Send(CallStatus::kNoReply, 0, nullptr, 0); }
};

void Responder::Reply(const Bytes& data) const {
    Reply(data.data(), data.size());
}
void Responder::Reply(const std::uint8_t* data, std::size_t size) const {
    if (state_) {
        state_->Send(CallStatus::kOk, 0, data, size);
    }
}
void Responder::Fail(std::uint32_t code) const {
    if (state_) {
        state_->Send(CallStatus::kHandlerError, code, nullptr, 0);
    }
}

// ---- server --------------------------------------------------------------

namespace {

struct Session;

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    struct Method {
        MethodHandler handler;
        std::shared_ptr<Executor> executor;
        RateWindow window;
    };

    Impl(std::string s, std::string i) : service(std::move(s)), instance(std::move(i)) {}

    const std::string service;
    const std::string instance;
    mutable std::mutex mutex;
    // Held while a client list is read and handed to its handler; a call of
    // a method with a clients handler passes it before it runs, so that a
    // report never ends after a call of a client missing from its list.
    std::mutex reportMutex;
    std::map<std::uint32_t, Method> methods;
    std::map<std::uint32_t, ClientsHandler> clientsHandlers;
    // (offer generation, method) of the reports queued and not yet begun: a
    // peer binding and unbinding in a loop queues one, not one per change.
    std::set<std::pair<std::uint64_t, std::uint32_t>> reportsQueued;
    std::map<std::uint32_t, RateWindow> eventLimits;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
    bool offered{false};
    int listenFd{-1};
    std::uint64_t listenId{0};
    int timerFd{-1};
    std::uint64_t timerId{0};
    bool timerArmed{false};    // reactor thread
    bool acceptPaused{false};  // reactor thread
    bool acceptWarned{false};  // reactor thread: told since the last accepted connection
    std::string endpoint;
    std::uint64_t offerGeneration{0};
    Gate gate;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> eventSeq{0};
    std::atomic<std::uint64_t> lastSendEndNs{0};  // when the last Send returned

    std::vector<std::string> ClientsLocked(std::uint32_t methodId) const;
    void NotifyClients(std::uint32_t methodId);
    void OnAccept(int fd);
    void StartTicker();  // caller holds mutex
    void OnTimer();
    void ArmTimer(bool on);  // caller holds mutex
    // Makes room for one more connection of user `uid`: false when this
    // server or the process holds all it may and room cannot be made. Room
    // is taken from the user holding the most connections when that user
    // holds at least two more than `uid` (its oldest peer still to greet,
    // else its latest), otherwise from `uid`'s own oldest peer still to
    // greet: a flood by one user never shuts out the others.
    bool MakeRoom(uid_t uid);
    void OnFrame(const std::shared_ptr<Session>& s, const FrameHeader& h, const std::uint8_t* body,
                 std::size_t size);
    void OnSessionClosed(std::uint64_t sessionId);
};

namespace {

struct Session : FrameSink, std::enable_shared_from_this<Session> {
    std::weak_ptr<Server::Impl> server;
    std::shared_ptr<Connection> conn;
    std::uint64_t id{0};
    std::string name;
    pid_t pid{0};
    uid_t uid{0};
    // Set on the connection's reactor, read by the server's timer and by MakeRoom.
    std::atomic<bool> hello{false};
    std::chrono::steady_clock::time_point accepted;
    std::set<std::uint32_t> bound;  // guarded by the server's mutex
    // event id -> samples that may wait for this subscriber before the
    // oldest is dropped; same
    std::map<std::uint32_t, std::size_t> events;
    // The peer's calls taken and not yet ended (see kPeerCalls).
    std::mutex flowMutex;
    std::size_t calls{0};
    std::size_t callBytes{0};
    bool waiting{false};  // a request waits for one of them to end

    bool Admits(const FrameHeader& h) override {
        const auto type = static_cast<FrameType>(h.type);
        if (!hello || (type != FrameType::kRequest && type != FrameType::kBind)) {
            return true;
        }
        if (conn->RepliesWaiting(kUnsentReplyBytes, kUnsentReplyFrames)) {
            return false;
        }
        if (type != FrameType::kRequest) {
            return true;
        }
        std::lock_guard<std::mutex> lock(flowMutex);
        if (calls >= kPeerCalls || (calls > 0 && callBytes + h.length > kPeerCallBytes)) {
            waiting = true;
            return false;
        }
        // Calls of other peers hold the rest: looked at again after the pause.
        return calls > 0 || gCallBytes.load() == 0 || gCallBytes.load() + h.length <= kProcessCallBytes;
    }
    void BeginCall(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(flowMutex);
        ++calls;
        callBytes += bytes;
        gCallBytes += bytes;
    }
    void EndCall(std::size_t bytes) {
        bool resume;
        {
            std::lock_guard<std::mutex> lock(flowMutex);
            --calls;
            callBytes -= bytes;
            gCallBytes -= bytes;
            resume = waiting;
            waiting = false;
        }
        if (resume) {
            conn->ResumeReading();
        }
    }

    void OnFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size) override {
        if (auto s = server.lock()) {
            s->OnFrame(shared_from_this(), h, body, size);
        }
    }
    void OnClosed() override {
        if (auto s = server.lock()) {
            s->OnSessionClosed(id);
        }
    }
};

// One call of a peer from the moment it is queued until its task is gone
// (run or dropped).
struct CallTicket {
    CallTicket(const std::shared_ptr<Session>& s, std::size_t size) : session(s), bytes(size) {
        s->BeginCall(bytes);
    }
    ~CallTicket() { session->EndCall(bytes); }
    CallTicket(const CallTicket&) = delete;
    CallTicket& operator=(const CallTicket&) = delete;
    std::shared_ptr<Session> session;
    std::size_t bytes;
};

// Holds its own copy of the listening socket: StopOffer clears the server's
// while the reactor may still run this, and closes the socket only after
// the reactor let go of the listener.
struct Listener : IoHandler {
    std::weak_ptr<Server::Impl> server;
    int fd{-1};
    void OnEvents(std::uint32_t) override {
        if (auto s = server.lock()) {
            s->OnAccept(fd);
        }
    }
};

// Greeting deadlines and a paused listener, checked four times a second
// while there is something to check.
struct Ticker : IoHandler {
    std::weak_ptr<Server::Impl> server;
    int fd{-1};
    void OnEvents(std::uint32_t) override {
        std::uint64_t n;
        while (::read(fd, &n, sizeof(n)) > 0) {
        }
        if (auto s = server.lock()) {
            s->OnTimer();
        }
    }
};

}  // namespace

std::vector<std::string> Server::Impl::ClientsLocked(std::uint32_t methodId) const {
    std::vector<std::string> out;
    for (const auto& kv : sessions) {
        if (kv.second->bound.count(methodId) != 0) {
            out.push_back(kv.second->name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each report reads the list when it runs and hands it over before another
// report or a call of the method can run (reportMutex): a client that joined
// after the list was read is never reported gone by that list.
void Server::Impl::NotifyClients(std::uint32_t methodId) {
    std::weak_ptr<Impl> weak = shared_from_this();
    std::uint64_t gen = generation.load();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reportsQueued.emplace(gen, methodId).second) {
            return;  // the queued report reads the list when it runs
        }
    }
    const bool posted = CallbackPool()->Post([weak, gen, methodId] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->reportsQueued.erase({gen, methodId});
        }
        GateGuard guard(self->gate);
        if (!guard || self->generation.load() != gen) {
            return;
        }
        std::lock_guard<std::mutex> report(self->reportMutex);
        ClientsHandler handler;
        std::vector<std::string> list;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            auto it = self->clientsHandlers.find(methodId);
            if (it == self->clientsHandlers.end() || !self->offered) {
                return;
            }
            handler = it->second;
            list = self->ClientsLocked(methodId);
        }
        handler(list);
    });
    if (!posted) {
        std::lock_guard<std::mutex> lock(mutex);
        reportsQueued.erase({gen, methodId});
    }
}

void Server::Impl::StartTicker() {
    timerArmed = false;
    acceptPaused = false;
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd < 0) {
        LogWarn("no timer for " + service + " " + instance + ": greeting deadlines not enforced");
        return;
    }
    auto ticker = std::make_shared<Ticker>();
    ticker->server = shared_from_this();
    ticker->fd = timerFd;
    timerId = Reactor::Instance().Add(timerFd, EPOLLIN, ticker);
    if (timerId == 0) {
        close(timerFd);
        timerFd = -1;
    }
}

void Server::Impl::ArmTimer(bool on) {
    if (timerFd < 0 || on == timerArmed) {
        return;
    }
    itimerspec spec{};
    if (on) {
        spec.it_interval.tv_nsec = 250 * 1000 * 1000;
        spec.it_value = spec.it_interval;
    }
    if (timerfd_settime(timerFd, 0, &spec, nullptr) == 0) {
        timerArmed = on;
    }
}

void Server::Impl::OnTimer() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Session>> late;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!offered) {
            return;
        }
        for (const auto& kv : sessions) {
            if (kv.second->hello) {
                continue;
            }
            if (now - kv.second->accepted >= kGreetingDeadline) {
                late.push_back(kv.second);
            } else {
                waiting = true;
            }
        }
        if (acceptPaused) {
            acceptPaused = false;
            Reactor::Instance().Modify(listenId, listenFd, EPOLLIN);
        }
        ArmTimer(waiting);
    }
    if (!late.empty()) {
        LogWarn(std::to_string(late.size()) + " peer(s) of " + service + " " + instance +
                " sent no greeting within " + std::to_string(kGreetingDeadline.count()) +
                " s, connection closed");
    }
    for (auto& s : late) {
        s->conn->Close();
    }
}

bool Server::Impl::MakeRoom(uid_t uid) {
    const std::size_t budget = SessionBudget();
    const std::size_t own = budget - budget / 4;
    std::shared_ptr<Session> victim;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (sessions.size() < own && gSessions.load() < budget) {
            return true;
        }
        std::map<uid_t, std::size_t> held;
        for (const auto& kv : sessions) {
            held[kv.second->uid]++;
        }
        uid_t from = uid;
        std::size_t most = 0;
        for (const auto& kv : held) {
            if (kv.second > most) {
                most = kv.second;
                from = kv.first;
            }
        }
        if (most <= held[uid] + 1) {
            from = uid;
        }
        std::shared_ptr<Session> latest;
        for (const auto& kv : sessions) {
            const auto& s = kv.second;
            if (s->uid != from) {
                continue;
            }
            if (!s->hello && (!victim || s->accepted < victim->accepted)) {
                victim = s;
            }
            if (s->hello && (!latest || s->accepted > latest->accepted)) {
                latest = s;
            }
        }
        if (!victim && from != uid) {
            victim = latest;
        }
    }
    if (!victim) {
        return false;
    }
    if (victim->uid != uid) {
        static std::atomic<std::uint64_t> taken{0};
        if (taken++ % 1000 == 0) {
            LogWarn("connections to " + service + " " + instance + " are full: one of uid " +
                    std::to_string(victim->uid) + ", which holds the most, closed for uid " +
                    std::to_string(uid));
        }
    }
    victim->conn->Close();
    return true;
}

void Server::Impl::OnAccept(int listener) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The listener stays readable: rest it until the next tick
                // instead of spinning on it.
                std::lock_guard<std::mutex> lock(mutex);
                if (offered && !acceptPaused) {
                    acceptPaused = true;
                    Reactor::Instance().Modify(listenId, listener, 0);
                    ArmTimer(true);
                }
                if (offered && !acceptWarned) {
                    acceptWarned = true;
                    LogWarn("connections to " + service + " " + instance +
                            " cannot be accepted: " + std::strerror(errno) + "; accepting again in a moment");
                }
            }
            return;
        }
        acceptWarned = false;
        ucred cred{};
        socklen_t len = sizeof(cred);
        // A peer in another PID namespace shows pid 0; its name stays unique by the serial.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid < 0) {
            LogWarn("peer credentials of a new connection unreadable, connection refused");
            close(fd);
            continue;
        }
        if (!MakeRoom(cred.uid)) {
            static std::atomic<std::uint64_t> refused{0};
            // One line for the first refusal and then one per thousand.
            if (refused++ % 1000 == 0) {
                LogWarn("connection to " + service + " " + instance +
                        " refused: too many connections (limit from the descriptor limit)");
            }
            close(fd);
            continue;
        }
        int sz = 4 * 1024 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof(sz));
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof(sz));
        auto s = std::make_shared<Session>();
        s->server = shared_from_this();
        s->id = ++gClientSeq;
        s->pid = cred.pid;
        s->uid = cred.uid;
        s->name = "client-" + std::to_string(cred.pid) + "-" + std::to_string(cred.uid) + "-" +
                  std::to_string(s->id);
        s->accepted = std::chrono::steady_clock::now();
        s->conn = Connection::Create(fd, s);
        s->conn->SetFrameLimit(kGreetingFrameLimit);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!offered) {
                return;
            }
            sessions[s->id] = s;
            gSessions++;
            ArmTimer(true);
        }
        Counters().connectionsAccepted++;
        if (!s->conn->Start()) {
            OnSessionClosed(s->id);
        }
    }
}

void Server::Impl::OnFrame(const std::shared_ptr<Session>& s, const FrameHeader& h, const std::uint8_t* body,
                           std::size_t size) {
    auto type = static_cast<FrameType>(h.type);
    if (!s->hello) {
        if (type != FrameType::kHello) {
            Counters().framesRejected++;
            s->conn->Reject("first frame of a peer is not a greeting, connection closed");
            return;
        }
        const std::uint8_t* p = body;
        const std::uint8_t* end = body + size;
        std::string svc;
        std::string inst;
        if (size < 1 || (++p, !GetText(p, end, svc)) || !GetText(p, end, inst) || p != end) {
            Counters().framesRejected++;
            s->conn->Reject("malformed greeting from peer, connection closed");
            return;
        }
        if (svc != service || (!inst.empty() && inst != instance)) {
            s->conn->Reject("peer asked for " + svc + " " + inst + ", this offer is " + service + " " +
                            instance);
            return;
        }
        s->hello = true;
        s->conn->SetFrameLimit(kMaxMessageSize);
        Bytes ack;
        PutText(ack, service);
        PutText(ack, instance);
        FrameHeader a;
        a.type = static_cast<std::uint8_t>(FrameType::kHelloAck);
        a.status = static_cast<std::uint32_t>(getpid());
        s->conn->SendFrame(a, ack.data(), ack.size());
        return;
    }
    switch (type) {
        case FrameType::kBind: {
            bool known;
            bool added = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto m = methods.find(h.entity);
                known = m != methods.end() && m->second.handler;
                if (known) {
                    added = s->bound.insert(h.entity).second;
                }
            }
            FrameHeader a;
            a.type = static_cast<std::uint8_t>(FrameType::kBindAck);
            a.entity = h.entity;
            a.status = known ? 0 : 1;
            s->conn->SendFrame(a);
            if (added) {
                NotifyClients(h.entity);
            }
            return;
        }
        case FrameType::kUnbind: {
            bool removed;
            {
                std::lock_guard<std::mutex> lock(mutex);
                removed = s->bound.erase(h.entity) != 0;
            }
            if (removed) {
                NotifyClients(h.entity);
            }
            return;
        }
        case FrameType::kRequest: {
            MethodHandler handler;
            std::shared_ptr<Executor> executor;
            CallStatus refuse = CallStatus::kOk;
            bool added = false;
            bool reported = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto it = methods.find(h.entity);
                if (it == methods.end() || !it->second.handler || !offered) {
                    refuse = CallStatus::kNotOnline;
                } else if (!it->second.window.Admit()) {
                    refuse = CallStatus::kRefused;
                    Counters().callsThrottled++;
                } else {
                    handler = it->second.handler;
                    executor = it->second.executor ? it->second.executor : DefaultMethodExecutor();
                    added = s->bound.insert(h.entity).second;
                    reported = clientsHandlers.count(h.entity) != 0;
                }
            }
            if (added) {
                NotifyClients(h.entity);
            }
            auto state = std::make_shared<Responder::State>();
            state->conn = s->conn;
            state->callId = h.seq;
            if (refuse != CallStatus::kOk) {
                state->Send(refuse, 0, nullptr, 0);
                return;
            }
            Responder responder(state);
            CallContext ctx{s->name, s->pid, s->uid};
            std::weak_ptr<Impl> weak = shared_from_this();
            std::uint64_t gen = generation.load();
            auto request = std::make_shared<Bytes>(body, body + size);
            auto ticket = std::make_shared<CallTicket>(s, size);
            bool posted =
                executor->Post([weak, gen, handler, ctx, request, responder, reported, ticket]() mutable {
                    auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    GateGuard guard(self->gate);
                    if (!guard || self->generation.load() != gen) {
                        return;
                    }
                    if (reported) {
                        // The caller is bound: a report running now may hold a
                        // list read before it joined; this call waits it out.
                        std::lock_guard<std::mutex> barrier(self->reportMutex);
                    }
                    handler(ctx, std::move(*request), responder);
                });
            if (!posted) {
                Counters().callsThrottled++;
                state->Send(CallStatus::kRefused, 0, nullptr, 0);
            }
            return;
        }
        case FrameType::kSubscribe: {
            std::unique_lock<std::mutex> lock(mutex);
            if (s->events.size() >= kPeerSubscriptions && s->events.count(h.entity) == 0) {
                lock.unlock();
                Counters().framesRejected++;
                s->conn->Reject("peer subscribed to more than " + std::to_string(kPeerSubscriptions) +
                                " events of " + service + " " + instance + ", connection closed");
                return;
            }
            // A subscriber that keeps every sample gets room for
            // kEveryBytes of them at least (as many as the depth of 1-byte
            // samples; Send makes it per sample size).
            s->events[h.entity] = (h.aux & kSubscribeEvery) != 0
                                      ? std::max<std::size_t>(h.status, 1) | kEveryFlag
                                      : (h.status == 0 ? 1 : h.status);
            return;
        }
        case FrameType::kUnsubscribe: {
            std::lock_guard<std::mutex> lock(mutex);
            s->events.erase(h.entity);
            return;
        }
        case FrameType::kError:
            LogWarn("peer reported: " +
                    std::string(reinterpret_cast<const char*>(body), std::min(size, kLoggedPeerText)));
            return;
        default:
            Counters().framesRejected++;
            s->conn->Reject("unexpected frame type " + std::to_string(h.type) +
                            " from peer, connection closed");
            return;
    }
}

void Server::Impl::OnSessionClosed(std::uint64_t sessionId) {
    std::set<std::uint32_t> bound;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(sessionId);
        if (it == sessions.end()) {
            return;
        }
        bound = it->second->bound;
        sessions.erase(it);
        gSessions--;
        if (!offered) {
            return;
        }
    }
    for (std::uint32_t m : bound) {
        NotifyClients(m);
    }
}

Server::Server(std::string service, std::string instance)
    : impl_(std::make_shared<Impl>(std::move(service), std::move(instance))) {}

Server::~Server() {
    StopOffer();
}

void Server::SetMethod(std::uint32_t methodId, MethodHandler handler, std::shared_ptr<Executor> executor) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& m = impl_->methods[methodId];
    m.handler = std::move(handler);
    m.executor = std::move(executor);
}

void Server::SetMethodLimit(std::uint32_t methodId, RateLimit limit) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->methods[methodId].window.Set(limit);
}

void Server::SetClientsHandler(std::uint32_t methodId, ClientsHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->clientsHandlers[methodId] = std::move(handler);
}

void Server::ClearClientsHandler(std::uint32_t methodId) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->clientsHandlers.erase(methodId);
}

void Server::SetEventLimit(std::uint32_t eventId, RateLimit limit) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->eventLimits[eventId].Set(limit);
}

bool Server::Offer(std::string* error) {
    std::string dummy;
    std::string& err = error != nullptr ? *error : dummy;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->offered) {
        return true;
    }
    int dirFd = OffersDirFd(&err);
    if (dirFd < 0) {
        return false;
    }
    std::string pid = std::to_string(getpid());
    std::string name;
    std::string tmp;
    // Processes of other PID namespaces can share this pid: the temporary
    // socket name carries the offer's random generation as well.
    const std::uint64_t generation = NewOfferGeneration();
    // A process that ran under the same pid (another PID namespace) may
    // have left an offer of this name: a dead one is cleared away, a live
    // one keeps its name and this offer takes the next.
    for (int attempt = 0;; ++attempt) {
        std::uint64_t seq = ++gOfferSeq;
        name =
            HexHash(impl_->service) + "." + HexHash(impl_->instance) + "." + pid + "." + std::to_string(seq);
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
            fstatat(dirFd, (name + kInfoSuffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            break;
        }
        int e = 0;
        int probe = ConnectEndpoint(name, &e);
        if (probe < 0) {
            LogDebug("offer " + name + " left behind by a process that is gone, replaced");
            RemoveOffer(dirFd, name);
            break;
        }
        close(probe);
        if (attempt >= 16) {
            err = "offer of " + impl_->service + " " + impl_->instance + " failed: no free offer name";
            LogError(err);
            return false;
        }
    }
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(generation));
    tmp = ".t." + pid + "." + hex;
    base::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) {
        err = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int fd = sock.Get();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = OfferSocketPath(tmp);
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof(addr.sun_path) - 1));
    auto fail = [&](const std::string& message) {
        err = message;
        LogError(err);
        return false;
    };
    const std::string failed = "offer of " + impl_->service + " " + impl_->instance + " failed: ";
    // Only the owner may connect, whatever the umask: bind takes the socket's
    // own mode (less the umask), and the mode is set again once it is bound.
    if (fchmod(fd, 0600) != 0) {
        return fail(failed + std::strerror(errno));
    }
    // A name in use is never removed: it is not this offer's.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        return fail(failed + std::strerror(errno));
    }
    // Until it is published, a failure removes the temporary socket this call bound.
    auto unbind = base::MakeScopeGuard([&] { unlinkat(dirFd, tmp.c_str(), 0); });
    if (fchmodat(dirFd, tmp.c_str(), 0600, 0) != 0 || listen(fd, 256) != 0) {
        return fail(failed + std::strerror(errno));
    }
    if (!WriteOfferInfo(dirFd, name, impl_->service, impl_->instance, generation, &err)) {
        return fail(err);
    }
    // Visible only once it accepts connections; never over another's socket.
    if (renameat2(dirFd, tmp.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) != 0) {
        const std::string message = failed + std::strerror(errno);
        // Only the description is ours: a socket under that name belongs to another offer.
        unlinkat(dirFd, (name + kInfoSuffix).c_str(), 0);
        return fail(message);
    }
    unbind.Dismiss();
    auto listener = std::make_shared<Listener>();
    listener->server = impl_;
    listener->fd = fd;
    impl_->listenFd = fd;
    impl_->endpoint = name;
    impl_->offerGeneration = generation;
    impl_->generation++;
    impl_->gate.Open();
    impl_->offered = true;
    impl_->listenId = Reactor::Instance().Add(fd, EPOLLIN, listener);
    if (impl_->listenId == 0) {
        impl_->offered = false;
        RemoveOffer(dirFd, name);
        impl_->listenFd = -1;
        err = "offer of " + impl_->service + " failed: reactor refused the socket";
        return false;
    }
    // The listener and StopOffer own the socket from here on.
    (void)sock.Release();
    impl_->StartTicker();
    return true;
}

void Server::StopOffer() {
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
    int fd;
    std::uint64_t id;
    std::string endpoint;
    std::uint64_t offerGeneration;
    int timerFd;
    std::uint64_t timerId;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->offered) {
            return;
        }
        offerGeneration = impl_->offerGeneration;
        impl_->offered = false;
        sessions.swap(impl_->sessions);
        gSessions -= sessions.size();
        timerFd = impl_->timerFd;
        timerId = impl_->timerId;
        impl_->timerFd = -1;
        impl_->timerId = 0;
        fd = impl_->listenFd;
        id = impl_->listenId;
        endpoint = impl_->endpoint;
        impl_->listenFd = -1;
        impl_->listenId = 0;
    }
    int dirFd = OffersDirFd();
    if (dirFd >= 0) {
        RemoveOfferOf(dirFd, endpoint, offerGeneration);
    }
    Reactor::Instance().Remove(id, fd);
    close(fd);
    if (timerFd >= 0) {
        Reactor::Instance().Remove(timerId, timerFd);
        close(timerFd);
    }
    // What is queued for a subscriber still goes out if it reads soon;
    // what it cannot take by then is dropped and told, so that its count of
    // lost samples holds even without a later sample.
    constexpr std::uint64_t kFlushNs = 500ULL * 1000000ULL;
    constexpr std::uint64_t kTellNs = 1500ULL * 1000000ULL;
    const std::uint64_t start = MonotonicNs();
    bool sent = true;
    for (auto& kv : sessions) {
        sent = kv.second->conn->WaitSent(start + kFlushNs) && sent;
    }
    if (!sent) {
        for (auto& kv : sessions) {
            kv.second->conn->TellQueuedAsLost();
        }
        for (auto& kv : sessions) {
            (void)kv.second->conn->WaitSent(start + kFlushNs + kTellNs);
        }
    }
    for (auto& kv : sessions) {
        kv.second->conn->Close();
    }
    impl_->gate.CloseAndWait();
}

bool Server::IsOffered() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->offered;
}

std::size_t Server::Send(std::uint32_t eventId, const std::uint8_t* data, std::size_t size,
                         std::uint8_t e2eStatus, bool timed) {
    if (size > kMaxMessageSize) {
        Counters().sendsRefused++;
        LogWarn("sample of " + std::to_string(size) + " bytes is over the limit, not sent");
        return 0;
    }
    // Kept per thread, so that a sample costs no allocation for its list.
    thread_local std::vector<std::pair<std::shared_ptr<Connection>, std::size_t>> targets;
    targets.clear();
    auto release = base::MakeScopeGuard([] { targets.clear(); });
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->offered) {
            return 0;
        }
        auto lim = impl_->eventLimits.find(eventId);
        if (lim != impl_->eventLimits.end() && !lim->second.Admit()) {
            Counters().eventsThrottled++;
            return 0;
        }
        for (const auto& kv : impl_->sessions) {
            auto e = kv.second->events.find(eventId);
            if (e != kv.second->events.end()) {
                targets.emplace_back(kv.second->conn, DropLimit(e->second, size));
            }
        }
    }
    if (targets.empty()) {
        return 0;
    }
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(FrameType::kEvent);
    h.entity = eventId;
    h.e2e = e2eStatus;
    h.seq = ++impl_->eventSeq;
    const std::uint64_t now = MonotonicNs();
    h.status = static_cast<std::uint32_t>(now);
    h.aux = static_cast<std::uint32_t>(now >> 32);
    h.reserved = timed ? kEventTimed : 0;
    // Written straight from `data` to every subscriber that takes it at
    // once; copied (once) only for those that have to queue it, except:
    // - a large sample for several subscribers is copied once and left to
    //   the reactors of all but the last, which this thread writes itself,
    //   so that the subscribers are served in parallel;
    // - small samples of a caller that sends back to back are left to the
    //   reactors, which write many in one go: one wake-up of a reader for a
    //   batch instead of one for each sample.
    constexpr std::size_t kParallelFrom = 64 * 1024;
    constexpr std::uint64_t kBackToBackNs = 20000;
    const bool busy = now - impl_->lastSendEndNs.load(std::memory_order_relaxed) < kBackToBackNs;
    FrameBuffer frame;
    std::size_t n = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const bool defer = size >= kParallelFrom ? i + 1 < targets.size() : busy;
        if (targets[i].first->SendShared(h, data, size, frame, true, targets[i].second, defer, now)) {
            ++n;
        }
    }
    impl_->lastSendEndNs.store(MonotonicNs(), std::memory_order_relaxed);
    return n;
}

std::vector<std::string> Server::Clients(std::uint32_t methodId) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->ClientsLocked(methodId);
}

std::size_t Server::Subscribers(std::uint32_t eventId) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::size_t n = 0;
    for (const auto& kv : impl_->sessions) {
        n += kv.second->events.count(eventId);
    }
    return n;
}

const std::string& Server::Service() const {
    return impl_->service;
}
const std::string& Server::Instance() const {
    return impl_->instance;
}

}  // namespace bus
}  // namespace tix
