/*
 * Implements the client and server sides of events, methods and fields on top of bus connections.
 * OfferSet follows the offers of one service and holds the connections to them for SubscriberCore
 * and MethodClientCore; PublisherCore and MethodServerCore each own a bus server, and the field
 * cores are put together from these four. Start sets up the transport first and reports to the
 * hooks afterwards. Shutdown marks the object as shut under its lock and does the teardown outside
 * it, because callbacks may need that same lock. Flush tokens go out from the publisher as events
 * and come back as calls.
 */
#include "cores.h"

#include <unistd.h>

#include <algorithm>

#include "tix/com/detail/knobs.h"

namespace tix {
namespace com {
namespace detail {

namespace {

constexpr std::size_t kRetiredLimit = 16U;
constexpr std::size_t kFlushDepth = 64U;

// The DDS side wins when both are set, and a target with neither gives 0.
std::uint16_t ServiceIdOf(const EventTarget& t) {
    return t.dds != nullptr ? t.dds->GetServiceId() : (t.someip != nullptr ? t.someip->GetServiceId() : 0U);
}
std::uint16_t ServiceIdOf(const MethodTarget& t) {
    return t.dds != nullptr ? t.dds->GetServiceId() : (t.someip != nullptr ? t.someip->GetServiceId() : 0U);
}

// Writes the lowest byte first whatever the host's byte order, so both ends agree: 0x0102 becomes
// 02 01 followed by six zeros.
bus::Bytes TokenBytes(std::uint64_t token) {
    bus::Bytes b(8U);
    for (int i = 0; i < 8; ++i) {
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(token >> (8 * i));
    }
    return b;
}

// The inverse of TokenBytes. Any length other than 8 is refused and leaves `token` untouched.
bool ReadToken(const bus::Bytes& b, std::uint64_t& token) {
    if (b.size() != 8U) {
        return false;
    }
    token = 0U;
    for (int i = 0; i < 8; ++i) {
        // The cast must come before the shift; a plain byte would be promoted to int, which is too
        // narrow for shifts of up to 56.
        token |= static_cast<std::uint64_t>(b[static_cast<std::size_t>(i)]) << (8 * i);
    }
    return true;
}

std::chrono::steady_clock::time_point Deadline(std::chrono::milliseconds timeout) {
    // Long time-outs (hours) are fine; absurd ones are capped at 30 days.
    const auto cap = std::chrono::milliseconds(30LL * 24 * 3600 * 1000);
    // A negative time-out becomes zero, so a wait on the deadline tests its condition and gives up
    // at once. The cap below keeps the addition to now() from overflowing.
    if (timeout < std::chrono::milliseconds(0)) {
        timeout = std::chrono::milliseconds(0);
    }
    return std::chrono::steady_clock::now() + std::min(timeout, cap);
}

}  // namespace

// ---- OfferSet ----

// An offer created anew under the same name is another offer.
std::string OfferSet::KeyOf(const bus::OfferInfo& offer) {
    return offer.endpoint + "#" + std::to_string(offer.generation);
}

// Stores the callbacks before the search begins, because OnOffers may run before StartFind has
// returned. False means that no search is running, either because it could not be started or
// because Stop came first.
bool OfferSet::Start(const std::string& service, Setup setup, Changed changed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setup_ = std::move(setup);
        changed_ = std::move(changed);
    }
    // Called without the lock, since OnOffers takes it.
    const std::uint32_t h =
        bus::StartFind(service, "", [this](const std::vector<bus::OfferInfo>& offers) { OnOffers(offers); });
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop ran while the search was being started. It found handle_ still 0 and had nothing to
    // end, so the new search is ended here.
    if (stopped_) {
        if (h != 0U) {
            bus::StopFind(h);
        }
        return false;
    }
    handle_ = h;
    return h != 0U;
}

// Takes the complete list of current offers and works in steps: compare under the lock, connect
// and set up without it, then close what is no longer needed. Clients() stays usable during a slow
// connect.
void OfferSet::OnOffers(const std::vector<bus::OfferInfo>& offers) {
    std::vector<bus::OfferInfo> added;
    Setup setup;
    Changed changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        for (auto it = clients_.begin(); it != clients_.end();) {
            bool present = std::any_of(offers.begin(), offers.end(),
                                       [&](const bus::OfferInfo& o) { return KeyOf(o) == it->first; });
            if (present) {
                ++it;
            } else {
                // Not closed here: its handlers may still run queued samples,
                // and this thread must not wait for them.
                retired_.push_back(it->second);
                it = clients_.erase(it);
            }
        }
        for (const auto& o : offers) {
            if (clients_.count(KeyOf(o)) == 0U) {
                added.push_back(o);
            }
        }
        // Copies are used from here on, because Stop may clear the members while this thread is
        // still connecting.
        setup = setup_;
        changed = changed_;
    }
    std::vector<std::shared_ptr<bus::Client>> toClose;
    for (const auto& o : added) {
        std::string error;
        auto client = bus::Client::Connect(o, &error);
        // A failed offer is not entered in clients_, so the next report that still lists it counts
        // it as new and tries again.
        if (client == nullptr) {
            Logger()->Warn() << "[tix::com][connect failed][" << o.service << "][" << error << "]";
            continue;
        }
        // Setup runs before the client is entered, so Clients() does not hand out a connection
        // whose subscriptions are missing.
        if (setup && !setup(client)) {
            toClose.push_back(client);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Stop may have run during the connect. A client entered now could miss its final sweep
        // and stay open.
        if (stopped_) {
            toClose.push_back(client);
        } else {
            clients_[KeyOf(o)] = client;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Retired clients stay open until more than kRetiredLimit have gathered, then the oldest
        // go first: with 17 waiting, one is closed. This bounds the open connections while giving
        // queued samples time to run.
        while (retired_.size() > kRetiredLimit) {
            toClose.push_back(retired_.front());
            retired_.erase(retired_.begin());
        }
    }
    for (auto& c : toClose) {
        c->Close();
    }
    // Also runs when no client was added or removed, so the receiver must look at the state
    // itself.
    if (changed) {
        changed();
    }
}

// Only the first call does the work. A second one returns at once, possibly before the first has
// finished closing.
void OfferSet::Stop() {
    std::uint32_t h;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        h = handle_;
        handle_ = 0U;
    }
    // The lock is not held here, because an OnOffers in progress needs it to see stopped_ and
    // finish.
    if (h != 0U) {
        bus::StopFind(h);
    }
    // The clients are moved into locals so that Close runs unlocked. Clearing the callbacks also
    // releases whatever they captured.
    std::map<std::string, std::shared_ptr<bus::Client>> clients;
    std::vector<std::shared_ptr<bus::Client>> retired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients.swap(clients_);
        retired.swap(retired_);
        setup_ = nullptr;
        changed_ = nullptr;
    }
    for (auto& kv : clients) {
        kv.second->Close();
    }
    for (auto& c : retired) {
        c->Close();
    }
}

// A client whose connection dropped stays in the map until its offer goes, so it is filtered out
// here. The result follows the order of the map's keys, not the order of connecting.
std::vector<std::shared_ptr<bus::Client>> OfferSet::Clients() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<bus::Client>> out;
    for (const auto& kv : clients_) {
        if (kv.second->Connected()) {
            out.push_back(kv.second);
        }
    }
    return out;
}

std::size_t OfferSet::Count() const {
    return Clients().size();
}

// ---- SampleWatch ----

void SampleWatch::SetMode(tix::cm::utils::LatencyAnalysisMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Mode 1 switches measuring on and any other value switches it off. The figures are reset only
    // on the change from off to on, so repeating mode 1 keeps a running measurement.
    const bool on = mode == 1U;
    if (on && !measuring_.load()) {
        sum_ = count_ = max_ = min_ = 0U;
    }
    measuring_ = on;
}

// Reading also resets, so each result covers the time since the previous one. Delays of 10, 20 and
// 40 give maximum 40, minimum 10 and average 23, as the division drops the remainder. Without
// samples the default result is returned.
tix::cm::utils::LatencyResult SampleWatch::TakeResult() {
    std::lock_guard<std::mutex> lock(mutex_);
    tix::cm::utils::LatencyResult r;
    if (count_ != 0U) {
        r.average = sum_ / count_;
        r.maximum = max_;
        r.minimum = min_;
    }
    sum_ = count_ = max_ = min_ = 0U;
    return r;
}

// Parameters of another kind, or without a listener, are ignored and leave an earlier listener in
// place.
void SampleWatch::SetListener(const tix::cm::type::QcxListenerParams& params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (params.kind != 2U || params.listener == nullptr) {
        return;
    }
    listener_ = params.listener;
    // The threshold is widened before it is scaled to nanoseconds, so 5000 becomes 5000000000
    // without wrapping at 32 bits.
    thresholdNs_ = static_cast<std::uint64_t>(listener_->GetTimeoutThreshold()) * 1000000U;
    listening_ = true;
}

// Runs for each sample, so the two flags are read without the lock and the usual case, with nobody
// measuring or listening, ends at once. A send time of 0 means there is nothing to compare with.
void SampleWatch::OnSample(const bus::Sample& sample, pid_t publisher) {
    const bool measure = measuring_.load(std::memory_order_relaxed) && sample.timed;
    if ((!measure && !listening_.load(std::memory_order_relaxed)) || sample.sendTimeNs == 0U) {
        return;
    }
    const std::uint64_t now = bus::MonotonicNs();
    // Clamped to 0, because the unsigned difference would otherwise wrap to a huge delay.
    const std::uint64_t delay = now > sample.sendTimeNs ? now - sample.sendTimeNs : 0U;
    std::shared_ptr<tix::cm::type::SubscriberListener> late;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is read again under the lock, since SetMode may have switched measuring off in
        // the meantime.
        if (measure && measuring_.load()) {
            sum_ += delay;
            max_ = std::max(max_, delay);
            // The first sample sets the minimum directly; compared with the reset value 0, it
            // would stay 0 for good.
            min_ = count_ == 0U ? delay : std::min(min_, delay);
            ++count_;
        }
        // A delay equal to the threshold is still in time.
        if (listener_ != nullptr && delay > thresholdNs_) {
            late = listener_;
        }
    }
    // The listener is called without the lock, so slow listener code does not hold up SetMode or
    // TakeResult. The copied pointer keeps it alive even if it is replaced meanwhile.
    if (late != nullptr) {
        late->OnSampleTimeout(tix::cm::type::ListenerTimeoutInfo(std::to_string(sample.sequence),
                                                                 static_cast<std::uint32_t>(publisher),
                                                                 static_cast<std::uint32_t>(getpid())),
                              driver_);
    }
}

// ---- SubscriberCore ----

SubscriberCore::SubscriberCore(EventTarget target, std::uint32_t depth, RawSampleHandler handler,
                               std::shared_ptr<bus::Executor> executor, bus::QueuePolicy policy)
    : target_(std::move(target)),
      depth_(depth == 0U ? 1U : depth),
      handler_(std::move(handler)),
      executor_(std::move(executor)),
      policy_(policy),
      watch_(std::make_shared<SampleWatch>(target_.IsSomeip() ? tix::cm::type::DriverType::SOMEIP
                                                              : tix::cm::type::DriverType::DDS)) {}

SubscriberCore::~SubscriberCore() {
    Shutdown();
}

// The hooks are told only after the offer search is running, so a failed start reports nothing and
// leaves hookKey_ at its initial value.
bool SubscriberCore::Start() {
    if (!target_.Valid() || !handler_ || TheKnobs().invalidSubscriber.load()) {
        return false;
    }
    initState_ = SomeipInitState(target_.IsSomeip());
    if (!offers_.Start(target_.serviceText,
                       [this](const std::shared_ptr<bus::Client>& c) { return SetUp(c); })) {
        return false;
    }
    valid_ = true;
    described_ = DescribeEventFor(target_, false);
    hookKey_ = ReportEvent(described_, false, ServiceIdOf(target_));
    ReportE2E(target_);
    // The hook callbacks hold the watch weakly, so they do not prolong its life. Once it is gone,
    // a mode change does nothing and a result is empty.
    std::weak_ptr<SampleWatch> weak = watch_;
    ReportLatencyHandlers(
        described_, false,
        [weak](const tix::cm::utils::LatencyAnalysisMode& mode) {
            if (auto w = weak.lock()) {
                w->SetMode(mode);
            }
        },
        [weak] {
            auto w = weak.lock();
            return w != nullptr ? w->TakeResult() : tix::cm::utils::LatencyResult{};
        });
    AskForListener([weak](const tix::cm::type::QcxListenerParams& params) {
        if (auto w = weak.lock()) {
            w->SetListener(params);
        }
    });
    return true;
}

// Called by the offer set for each new connection. The sample callbacks capture copies of the
// shared parts instead of `this`, because a queued one may still run after this object has gone;
// the gate then turns it away.
bool SubscriberCore::SetUp(const std::shared_ptr<bus::Client>& client) {
    RawSampleHandler handler = handler_;
    std::shared_ptr<SampleWatch> watch = watch_;
    std::shared_ptr<bus::Gate> gate = gate_;
    const pid_t publisher = client->Offer().pid;
    // A loss told alone reaches the handler as an empty buffer.
    auto lossOnly = [handler](std::uint64_t lost) {
        SampleInfo info;
        info.lost = lost;
        info.lossOnly = true;
        handler(tix::cm::type::RecvBuffer(std::make_shared<const std::vector<std::uint8_t>>(), nullptr),
                info);
    };
    auto plain = [handler, watch, gate, publisher, lossOnly](bus::Sample&& s) {
        // The guard holds the gate open while the handler runs, which is what Shutdown waits for.
        // Once the gate is closed, samples are dropped here.
        bus::GateGuard open(*gate);
        if (!open) {
            return;
        }
        if (s.lossOnly) {
            lossOnly(s.lost);
            return;
        }
        // Measured before the handler is called, so the handler's own running time is not part of
        // the delay.
        watch->OnSample(s, publisher);
        SampleInfo info;
        info.e2eCheckStatus = static_cast<pelm::com::e2exf::ProfileCheckStatus>(s.e2eStatus);
        info.sequence = s.sequence;
        info.lost = s.lost;
        // A sample without bytes is passed on as an empty vector, so the receive buffer is not
        // built on a null pointer.
        auto bytes = s.bytes ? std::move(s.bytes) : std::make_shared<const std::vector<std::uint8_t>>();
        handler(tix::cm::type::RecvBuffer(std::move(bytes), nullptr), info);
    };
    // Malformed samples dropped here are told with the next good one.
    auto malformed = std::make_shared<std::uint64_t>(0U);
    const bool every = policy_ == bus::QueuePolicy::kEvery;
    auto chained = [handler, watch, gate, publisher, malformed, lossOnly, every](bus::Sample&& s) {
        bus::GateGuard open(*gate);
        if (!open) {
            return;
        }
        if (s.lossOnly) {
            // Losses still owed for malformed samples are added and then cleared, so that they are
            // told once.
            lossOnly(s.lost + *malformed);
            *malformed = 0U;
            return;
        }
        watch->OnSample(s, publisher);
        static const std::vector<std::uint8_t> kEmpty;
        // An undecodable sample counts as lost together with the losses it was to report. If it
        // carried lost = 2, the counter grows by 3, and a next good sample with lost = 1 reports
        // 4. Under kEvery the 3 are told at once instead.
        auto chain = DecodeChain(s.bytes ? *s.bytes : kEmpty);
        if (chain == nullptr) {
            Logger()->Warn("tixcom_chain", {})
                << "[tix::com][malformed data-plane sample dropped][size=" << s.Size() << "]";
            *malformed += s.lost + 1U;
            if (every) {
                // No later sample may come to tell of it.
                lossOnly(*malformed);
                *malformed = 0U;
            }
            return;
        }
        SampleInfo info;
        info.e2eCheckStatus = static_cast<pelm::com::e2exf::ProfileCheckStatus>(s.e2eStatus);
        info.sequence = s.sequence;
        info.lost = s.lost + *malformed;
        *malformed = 0U;
        // The buffers live as long as any copy of the receive buffer.
        std::shared_ptr<const std::vector<std::uint8_t>> bytes(chain, &chain->privateBytes);
        handler(tix::cm::type::RecvBuffer(bytes, chain->Head()), info);
    };
    // The client keeps this callback, so a strong pointer to the client would form a cycle and
    // neither would be freed.
    std::weak_ptr<bus::Client> weak = client;
    // Sends the token back unchanged and ignores the outcome. The acknowledgement shows that the
    // flush event arrived, not that the handler has finished with earlier samples.
    auto flush = [weak](bus::Sample&& s) {
        if (auto c = weak.lock()) {
            c->Call(kFlushAck, s.Data(), s.Size(), [](bus::CallStatus, std::uint32_t, bus::Bytes) {});
        }
    };
    // The publisher counts a subscriber by its plain-sample subscription and
    // the server takes one connection's frames in order: subscribed last, it
    // is counted only once the chain and flush subscriptions are in place.
    return client->Subscribe(kFlushEvent, kFlushDepth, flush, bus::CallbackExecutor()) &&
           client->Subscribe(kChainEvent, depth_, chained, executor_, policy_) &&
           client->Subscribe(kSampleEvent, depth_, plain, executor_, policy_);
}

// The first caller does the teardown, but each caller waits at the gate, so after a return from
// here no sample handler is still inside it.
void SubscriberCore::Shutdown() {
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first = !shut_;
        shut_ = true;
    }
    if (first) {
        offers_.Stop();
        if (hookKey_ != 0U) {
            WithdrawEvent(hookKey_, described_, false);
        }
    }
    gate_->CloseAndWait();
}

// ---- PublisherCore ----

PublisherCore::PublisherCore(EventTarget target) : target_(std::move(target)) {}

PublisherCore::~PublisherCore() {
    Shutdown();
}

// Prepares the flush method before the server is offered, so the first subscriber can already
// acknowledge.
bool PublisherCore::Start() {
    if (!target_.Valid() || TheKnobs().invalidPublisher.load()) {
        return false;
    }
    adapterInit_ = !TheKnobs().publisherAdapterUninitialised.load();
    initState_ = SomeipInitState(target_.IsSomeip());
    auto server = std::make_unique<bus::Server>(target_.serviceText, UniqueInstance());
    // The method callback holds the flush state weakly and does without `this`, so a late call
    // finds nothing rather than a destroyed object.
    std::weak_ptr<Flush> weak = flush_;
    server->SetMethod(
        kFlushAck,
        [weak](const bus::CallContext&, bus::Bytes request, bus::Responder responder) {
            std::uint64_t token = 0U;
            auto f = weak.lock();
            if (f != nullptr && ReadToken(request, token)) {
                std::lock_guard<std::mutex> lock(f->mutex);
                // Looked up with find, because operator[] would create the entry again when an
                // acknowledgement arrives after its wait has given up.
                auto it = f->acks.find(token);
                if (it != f->acks.end()) {
                    ++it->second;
                    f->cv.notify_all();
                }
            }
            // Answered even for a bad or outdated token, so that the subscriber's call is
            // completed.
            responder.Reply(bus::Bytes());
        },
        bus::CallbackExecutor());
    std::string error;
    if (!server->Offer(&error)) {
        Logger()->Error() << "[tix::com][advertise failed][" << target_.serviceText << "][" << error << "]";
        return false;
    }
    {
        // Stored only once the offer has succeeded; until then Publish and Valid return false.
        std::lock_guard<std::mutex> lock(mutex_);
        server_ = std::move(server);
    }
    described_ = DescribeEventFor(target_, true);
    hookKey_ = ReportEvent(described_, true, ServiceIdOf(target_));
    std::weak_ptr<std::atomic<bool>> timed = timed_;
    ReportLatencyHandlers(
        described_, true,
        [timed](const tix::cm::utils::LatencyAnalysisMode& mode) {
            if (auto t = timed.lock()) {
                *t = mode == 1U;
            }
        },
        nullptr);
    return true;
}

bool PublisherCore::Valid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_ != nullptr && !shut_;
}

// The lock is held over the send, so Shutdown cannot take the server away meanwhile and concurrent
// publishers go one after the other. True means the sample was handed to the server, not that
// anyone received it, since the result of Send is not looked at.
bool PublisherCore::Publish(const std::uint8_t* data, std::size_t size, void* chain, std::uint8_t e2e) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server_ == nullptr || shut_) {
        return false;
    }
    // A raw-data event always travels in the chain form (a missing chain is
    // an empty one), so the samples of one publisher keep their order.
    if (target_.dds != nullptr && target_.dds->GetDPRawDataFlag()) {
        bus::Bytes body;
        if (!EncodeChain(data, size, static_cast<const dp::Mbuf*>(chain), body)) {
            Logger()->Warn("tixcom_publish", {})
                << "[tix::com][data-plane sample too large][" << target_.serviceText << "]";
            return false;
        }
        server_->Send(kChainEvent, body, e2e, timed_->load(std::memory_order_relaxed));
        return true;
    }
    if (size > bus::kMaxMessageSize) {
        Logger()->Warn("tixcom_publish", {}) << "[tix::com][sample too large][size=" << size << "]";
        return false;
    }
    server_->Send(kSampleEvent, data, size, e2e, timed_->load(std::memory_order_relaxed));
    return true;
}

// Counts the plain-sample subscriptions even for raw-data events, because each subscriber makes
// that one last and is then fully set up.
std::size_t PublisherCore::Subscribers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_ != nullptr && !shut_ ? server_->Subscribers(kSampleEvent) : 0U;
}

// Sends a numbered flush event and waits until enough subscribers have returned its number. With
// no receivers it succeeds at once; false means the time ran out.
bool PublisherCore::WaitForFlush(std::uint32_t timeoutMs) const {
    std::uint64_t token;
    {
        std::lock_guard<std::mutex> lock(flush_->mutex);
        token = ++flush_->next;
        // Entered before the send, because an acknowledgement may arrive before Send returns and
        // would find no entry to count in.
        flush_->acks[token] = 0U;
    }
    std::size_t sent = 0U;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (server_ != nullptr && !shut_) {
            sent = server_->Send(kFlushEvent, TokenBytes(token));
        }
    }
    std::unique_lock<std::mutex> lock(flush_->mutex);
    bool ok = sent == 0U || flush_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // The target shrinks when subscribers leave: with 3 sent and 2 still there, two
        // acknowledgements are enough. Subscribers() takes mutex_ while the flush mutex is held,
        // so the flush mutex must not be taken under mutex_ elsewhere.
        return flush_->acks[token] >= std::min(sent, Subscribers());
    });
    flush_->acks.erase(token);
    return ok;
}

// The server is moved out under the lock, so later calls find none, and is stopped and destroyed
// outside it. The hook is withdrawn only if a server had been offered.
void PublisherCore::Shutdown() {
    std::unique_ptr<bus::Server> server;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_) {
            return;
        }
        shut_ = true;
        server.swap(server_);
    }
    if (server != nullptr) {
        server->StopOffer();
        server.reset();
        WithdrawEvent(hookKey_, described_, true);
    }
}

// ---- MethodClientCore ----

MethodClientCore::MethodClientCore(MethodTarget target) : target_(std::move(target)) {}

MethodClientCore::~MethodClientCore() {
    Shutdown();
}

// The object must already be owned by a shared_ptr, or shared_from_this throws. The field cores
// pass false for reportHook and report the field as a whole instead.
bool MethodClientCore::Start(bool reportHook) {
    if (!target_.Valid() || TheKnobs().invalidMethodClient.load()) {
        return false;
    }
    initState_ = SomeipInitState(target_.IsSomeip());
    std::weak_ptr<MethodClientCore> weak = shared_from_this();
    if (!offers_.Start(target_.serviceText, nullptr, [weak] {
            if (auto self = weak.lock()) {
                // Taking the lock before notifying closes the gap between a waiter's test and its
                // sleep, in which the wake-up would be lost.
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->cv_.notify_all();
            }
        })) {
        return false;
    }
    valid_ = true;
    reportHook_ = reportHook;
    if (reportHook_) {
        described_ = DescribeMethodFor(target_, false);
        hookKey_ = ReportMethod(described_, false, ServiceIdOf(target_));
    }
    return true;
}

// Works in three stages: wait for a server, send, wait for the answer. The error starts as
// kNotAvailable, which therefore stands for a client not started, no server found, a lost
// connection and a shutdown during the call.
MethodClientResult MethodClientCore::Call(const std::uint8_t* data, std::size_t size,
                                          tix::common::serialize::ShapeShifter& reply,
                                          std::chrono::milliseconds timeout) {
    MethodClientResult result;
    result.errorCode = static_cast<std::uint8_t>(MethodCallError::kNotAvailable);
    if (!valid_) {
        return result;
    }
    if (size > bus::kMaxMessageSize) {
        result.errorCode = static_cast<std::uint8_t>(MethodCallError::kTooLarge);
        return result;
    }
    std::shared_ptr<bus::Client> client;
    {
        // The search for a server lasts at least kServerWaitLimit, even when the caller's time-out
        // is shorter. The call as a whole can thus take longer than `timeout`.
        const auto serverDeadline = Deadline(std::max(timeout, std::chrono::milliseconds(kServerWaitLimit)));
        std::unique_lock<std::mutex> lock(mutex_);
        // Count() takes the offer set's lock while mutex_ is held. This order is sound because the
        // offer set calls back only after releasing its own lock.
        cv_.wait_until(lock, serverDeadline, [&] { return shut_ || offers_.Count() != 0U; });
        if (shut_) {
            return result;
        }
        auto clients = offers_.Clients();
        // The connection may have dropped between the wait and this second look, so the list can
        // be empty after all.
        if (clients.empty()) {
            return result;
        }
        client = clients.front();
    }
    // Shared with the callback, because the answer may come after this call has timed out and its
    // locals are gone.
    auto state = std::make_shared<CallState>();
    std::weak_ptr<MethodClientCore> weak = shared_from_this();
    const bool sent = client->Call(kCallMethod, data, size,
                                   [weak, state](bus::CallStatus status, std::uint32_t, bus::Bytes body) {
                                       auto self = weak.lock();
                                       if (self == nullptr) {
                                           return;
                                       }
                                       std::lock_guard<std::mutex> lock(self->mutex_);
                                       // The state is written under the core's mutex, the one the
                                       // waiting call holds while testing `done`.
                                       state->done = true;
                                       state->status = status;
                                       state->reply = std::move(body);
                                       self->cv_.notify_all();
                                   });
    if (!sent) {
        return result;  // the server's connection was lost before the send
    }
    // The answer's limit counts from the send.
    const auto deadline = Deadline(timeout);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [&] { return state->done || shut_; })) {
        result.errorCode = static_cast<std::uint8_t>(MethodCallError::kTimeout);
        return result;
    }
    // Shutdown takes precedence even if an answer has arrived, and the result stays kNotAvailable.
    if (shut_) {
        return result;  // shut down while waiting
    }
    switch (state->status) {
        case bus::CallStatus::kOk:
            break;
        case bus::CallStatus::kTooLarge:
            result.errorCode = static_cast<std::uint8_t>(MethodCallError::kTooLarge);
            return result;
        case bus::CallStatus::kNotOnline:
            return result;
        case bus::CallStatus::kNoReply:
            result.errorCode = static_cast<std::uint8_t>(MethodCallError::kNoReply);
            return result;
        default:
            result.errorCode = static_cast<std::uint8_t>(MethodCallError::kCallFailed);
            return result;
    }
    const bus::Bytes& r = state->reply;
    // Byte 0 tells the kind of answer, 0 for a value and 4 for an application error, and anything
    // else is refused. The error branch reads up to index 13, so kReplyHeader must be at least 14
    // for this size test to cover it.
    if (r.size() < kReplyHeader || (r[0] != 0U && r[0] != 4U)) {
        result.errorCode = static_cast<std::uint8_t>(MethodCallError::kCallFailed);
        return result;
    }
    result.e2eCheckState = r[1];
    if (r[0] == 4U) {
        result.errorCode = static_cast<std::uint8_t>(MethodCallError::kApplicationError);
        // The domain lies in bytes 2 to 9 and the code in bytes 10 to 13, both with the lowest
        // byte first.
        std::uint64_t domain = 0U;
        for (int i = 0; i < 8; ++i) {
            domain |= static_cast<std::uint64_t>(r[2U + static_cast<std::size_t>(i)]) << (8 * i);
        }
        std::uint32_t code = 0U;
        for (int i = 0; i < 4; ++i) {
            code |= static_cast<std::uint32_t>(r[10U + static_cast<std::size_t>(i)]) << (8 * i);
        }
        result.errorDomainId = domain;
        // Assembled unsigned and converted last, so four bytes of FF give -1 without shifting into
        // a sign bit.
        result.errorDomainCode = static_cast<std::int32_t>(code);
        // Cleared so that the caller does not take an earlier value for the answer.
        reply.Clear();
        return result;
    }
    result.errorCode = static_cast<std::uint8_t>(MethodCallError::kSuccess);
    reply.Read(r.data() + kReplyHeader, r.size() - kReplyHeader);
    return result;
}

// Waiting calls are woken first, so they return without sitting out their time-outs while the
// offers are being stopped.
void MethodClientCore::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_) {
            return;
        }
        shut_ = true;
        shutFlag_ = true;
        cv_.notify_all();
    }
    offers_.Stop();
    if (hookKey_ != 0U) {
        WithdrawMethod(hookKey_, described_, false);
    }
}

// ---- MethodServerCore ----

MethodServerCore::MethodServerCore(MethodTarget target, MethodHandler handler,
                                   std::shared_ptr<bus::Executor> executor)
    : target_(std::move(target)), handler_(std::move(handler)), executor_(std::move(executor)) {}

MethodServerCore::~MethodServerCore() {
    Shutdown();
}

// The handler is copied into the method callback, which therefore does not depend on this object's
// lifetime. As with the publisher, server_ is set only after a successful offer.
bool MethodServerCore::Start(bool reportHook) {
    if (!target_.Valid() || !handler_) {
        return false;
    }
    auto server = std::make_unique<bus::Server>(target_.serviceText, UniqueInstance());
    MethodHandler handler = handler_;
    server->SetMethod(
        kCallMethod,
        [handler](const bus::CallContext&, bus::Bytes request, bus::Responder responder) {
            tix::common::serialize::ShapeShifter value;
            value.Read(request.data(), request.size());
            // The responder moves into shared state, so it can outlast this callback and the
            // handler need not answer before it returns.
            auto state = std::make_shared<ResponderState>();
            state->responder = std::move(responder);
            handler(value, MethodResponder(state));
        },
        executor_);
    std::string error;
    if (!server->Offer(&error)) {
        Logger()->Error() << "[tix::com][method offer failed][" << target_.serviceText << "][" << error
                          << "]";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        server_ = std::move(server);
    }
    reportHook_ = reportHook;
    if (reportHook_) {
        described_ = DescribeMethodFor(target_, true);
        hookKey_ = ReportMethod(described_, true, ServiceIdOf(target_));
    }
    return true;
}

bool MethodServerCore::Valid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_ != nullptr && !shut_;
}

// Follows the publisher's order. A key of 0 means no hook was reported, as for the methods of a
// field.
void MethodServerCore::Shutdown() {
    std::unique_ptr<bus::Server> server;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_) {
            return;
        }
        shut_ = true;
        server.swap(server_);
    }
    if (server != nullptr) {
        server->StopOffer();
        server.reset();
        if (hookKey_ != 0U) {
            WithdrawMethod(hookKey_, described_, true);
        }
    }
}

// ---- FieldClientCore ----

FieldClientCore::FieldClientCore(std::shared_ptr<config::SOMEIPFieldConfig> field, std::uint32_t depth,
                                 FieldValueHandler notify, std::shared_ptr<bus::Executor> executor)
    : field_(std::move(field)), depth_(depth), notify_(std::move(notify)), executor_(std::move(executor)) {}

FieldClientCore::~FieldClientCore() {
    Shutdown();
}

// Starts just the parts the configuration names. If one fails, false is returned while the earlier
// parts keep running until Shutdown or the destructor stops them.
bool FieldClientCore::Start() {
    if (field_ == nullptr || TheKnobs().invalidFieldClient.load()) {
        return false;
    }
    const auto& service = field_->GetServiceConfig();
    initState_ = SomeipInitState(true);
    // Without a notify handler no subscription is made, even when a notifier is configured.
    if (field_->GetNotifyConfig() != nullptr && notify_) {
        FieldValueHandler notify = notify_;
        notifier_ = std::make_shared<SubscriberCore>(
            SomeipEventTarget(field_->GetNotifyConfig(), service), depth_,
            [notify](tix::cm::type::RecvBuffer b, const SampleInfo& info) {
                // The handler gets a bare pointer into `b`, so it must copy what it wants to keep
                // beyond the call.
                notify(b.GetData(), b.GetSize(), info);
            },
            executor_);
        if (!notifier_->Start()) {
            return false;
        }
    }
    if (field_->GetGetterConfig() != nullptr) {
        getterCore_ =
            std::make_shared<MethodClientCore>(SomeipMethodTarget(field_->GetGetterConfig(), service));
        if (!getterCore_->Start(false)) {
            return false;
        }
        getter_ = MethodClient(getterCore_);
    }
    if (field_->GetSetterConfig() != nullptr) {
        setterCore_ =
            std::make_shared<MethodClientCore>(SomeipMethodTarget(field_->GetSetterConfig(), service));
        if (!setterCore_->Start(false)) {
            return false;
        }
        setter_ = MethodClient(setterCore_);
    }
    valid_ = true;
    described_ = DescribeFieldFor(*field_, false);
    hookKey_ = ReportField(described_, false, service != nullptr ? service->GetServiceId() : 0U);
    return true;
}

// The null tests let this also clean up after a Start that stopped halfway.
void FieldClientCore::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_) {
            return;
        }
        shut_ = true;
    }
    if (notifier_ != nullptr) {
        notifier_->Shutdown();
    }
    if (getterCore_ != nullptr) {
        getterCore_->Shutdown();
    }
    if (setterCore_ != nullptr) {
        setterCore_->Shutdown();
    }
    if (hookKey_ != 0U) {
        WithdrawField(hookKey_, described_, false);
    }
}

// ---- FieldServerCore ----

FieldServerCore::FieldServerCore(std::shared_ptr<config::SOMEIPFieldConfig> field,
                                 FieldServerHandlers handlers, std::shared_ptr<bus::Executor> executor)
    : field_(std::move(field)), handlers_(std::move(handlers)), executor_(std::move(executor)) {}

FieldServerCore::~FieldServerCore() {
    Shutdown();
}

// Needs a shared_ptr owner, like the method client. The default handlers hold this object weakly,
// because it owns the servers that hold them and a strong pointer would close a cycle.
bool FieldServerCore::Start() {
    if (field_ == nullptr) {
        return false;
    }
    const auto& service = field_->GetServiceConfig();
    std::weak_ptr<FieldServerCore> weak = shared_from_this();
    if (field_->GetNotifyConfig() != nullptr) {
        // The notifier is started before the methods are offered, since the default setter
        // publishes through it.
        notifier_ = std::make_shared<PublisherCore>(SomeipEventTarget(field_->GetNotifyConfig(), service));
        if (!notifier_->Start()) {
            return false;
        }
    }
    if (field_->GetGetterConfig() != nullptr) {
        MethodHandler get = handlers_.getter;
        // Without a handler of the user's, a get is answered from the value last stored by Notify.
        if (!get) {
            get = [weak](const tix::common::serialize::ShapeShifter&, MethodResponder r) {
                if (auto self = weak.lock()) {
                    r.Reply(self->Value());
                } else {
                    r.Fail();
                }
            };
        }
        getter_ = std::make_shared<MethodServerCore>(SomeipMethodTarget(field_->GetGetterConfig(), service),
                                                     get, executor_);
        if (!getter_->Start(false)) {
            return false;
        }
    }
    if (field_->GetSetterConfig() != nullptr) {
        MethodHandler set = handlers_.setter;
        // The default setter stores and publishes the new value, then returns it as the answer. A
        // handler supplied by the user replaces all of this, so it must call Notify itself if the
        // stored value is to change.
        if (!set) {
            set = [weak](const tix::common::serialize::ShapeShifter& value, MethodResponder r) {
                if (auto self = weak.lock()) {
                    self->Notify(value, 0U);
                    r.Reply(value);
                } else {
                    r.Fail();
                }
            };
        }
        setter_ = std::make_shared<MethodServerCore>(SomeipMethodTarget(field_->GetSetterConfig(), service),
                                                     set, executor_);
        if (!setter_->Start(false)) {
            return false;
        }
    }
    valid_ = true;
    described_ = DescribeFieldFor(*field_, true);
    hookKey_ = ReportField(described_, true, service != nullptr ? service->GetServiceId() : 0U);
    return true;
}

// The value is stored even when there is no notifier, so a field with only a getter stays up to
// date although false is returned. Publishing happens after the lock is released, as the publisher
// has its own.
bool FieldServerCore::Notify(const tix::common::serialize::ShapeShifter& value, std::uint8_t e2e) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_ || !valid_) {
            return false;
        }
        value_ = value;
    }
    return notifier_ != nullptr && notifier_->Publish(value.GetData(), value.GetSize(), nullptr, e2e);
}

// Returns a copy made under the lock, so a get running beside Notify sees either the old value or
// the new one.
tix::common::serialize::ShapeShifter FieldServerCore::Value() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
}

std::size_t FieldServerCore::Subscribers() const {
    return notifier_ != nullptr ? notifier_->Subscribers() : 0U;
}

// shut_ is set first, so a set request still being handled no longer stores or publishes while the
// parts are stopped one by one.
void FieldServerCore::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_) {
            return;
        }
        shut_ = true;
    }
    if (notifier_ != nullptr) {
        notifier_->Shutdown();
    }
    if (getter_ != nullptr) {
        getter_->Shutdown();
    }
    if (setter_ != nullptr) {
        setter_->Shutdown();
    }
    if (hookKey_ != 0U) {
        WithdrawField(hookKey_, described_, true);
    }
}

}  // namespace detail
}  // namespace com
}  // namespace tix
