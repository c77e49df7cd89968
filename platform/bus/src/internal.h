#ifndef TIX_BUS_SRC_INTERNAL_H
#define TIX_BUS_SRC_INTERNAL_H

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tix/bus/bus.h"
#include "tix/bus/gate.h"

namespace tix {
namespace bus {
namespace detail {

// ---- logging -------------------------------------------------------------
void LogError(const std::string& text);
void LogWarn(const std::string& text);
void LogDebug(const std::string& text);

// ---- counters ------------------------------------------------------------
struct AtomicStats {
    std::atomic<std::uint64_t> eventsDroppedAtSender{0};
    std::atomic<std::uint64_t> eventsDroppedAtReceiver{0};
    std::atomic<std::uint64_t> eventsThrottled{0};
    std::atomic<std::uint64_t> callsThrottled{0};
    std::atomic<std::uint64_t> framesRejected{0};
    std::atomic<std::uint64_t> sendsRefused{0};
    std::atomic<std::uint64_t> connectionsAccepted{0};
    std::atomic<std::uint64_t> maxQueuedFrames{0};
};
AtomicStats& Counters();

// ---- runtime directory ---------------------------------------------------
// File descriptor of the offers directory, or -1 (error filled).
int OffersDirFd(std::string* error = nullptr);
// Path usable with bind/connect for a name in the offers directory (short,
// whatever the length of the runtime directory).
std::string OfferSocketPath(const std::string& name);
std::uint64_t HashText(const std::string& text);
// Description of an offer beside its socket: "<endpoint>.info" holds the
// service and instance texts and the offer's generation (random per offer),
// so that finding needs nothing from the server.
constexpr const char* kInfoSuffix = ".info";
bool WriteOfferInfo(int dirFd, const std::string& endpoint, const std::string& service,
                    const std::string& instance, std::uint64_t generation, std::string* error);
bool ReadOfferInfo(int dirFd, const std::string& endpoint, std::string& service, std::string& instance,
                   std::uint64_t& generation);
// A fresh, practically unique offer generation (never 0).
std::uint64_t NewOfferGeneration();
void RemoveOffer(int dirFd, const std::string& endpoint);
// Removes the offer only while it is still the one of that generation (a
// newer offer of the same name stays).
void RemoveOfferOf(int dirFd, const std::string& endpoint, std::uint64_t generation);
std::string HexHash(const std::string& text);

// ---- frames --------------------------------------------------------------
enum class FrameType : std::uint8_t {
    kHello = 1,     // body: role u8, service, instance
    kHelloAck = 2,  // body: service, instance; status: server pid
    kBind = 3,      // entity: method id
    kBindAck = 4,   // entity: method id; status 0 online, else not online
    kUnbind = 5,
    kRequest = 6,    // entity: method id; seq: call id
    kReply = 7,      // seq: call id; status: CallStatus; aux: detail
    kSubscribe = 8,  // entity: event id; status: queue depth; aux: kSubscribeEvery
    kUnsubscribe = 9,
    kEvent = 10,  // entity: event id; e2e; seq: sample number; status/aux: send time (low/high
                  // 32 bits of MonotonicNs); reserved: kEventTimed
    kError = 11,  // body: text; the sender closes afterwards
    kLost = 12,   // entity: event id; seq: samples of the event dropped by the sender since the last
                  // such frame (comes before the next sample of the event)
};

// Longest part of a peer's error text that is logged.
constexpr std::size_t kLoggedPeerText = 1024;

constexpr std::uint32_t kFrameMagic = 0x42584954u;  // "TIXB"
constexpr std::uint16_t kEventTimed = 1;            // flag of an event frame: latency measured
constexpr std::uint32_t kSubscribeEvery = 1;        // flag of a subscription: keeps every sample

#pragma pack(push, 1)
struct FrameHeader {
    std::uint32_t magic{kFrameMagic};
    std::uint32_t length{0};  // body bytes after the header
    std::uint8_t type{0};
    std::uint8_t e2e{0};
    std::uint16_t reserved{0};
    std::uint32_t entity{0};
    std::uint32_t status{0};
    std::uint32_t aux{0};
    std::uint64_t seq{0};
};
#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 32, "frame header is 32 bytes");

// Text codec for frame bodies: u32 length + bytes.
void PutText(Bytes& out, const std::string& text);
bool GetText(const std::uint8_t*& p, const std::uint8_t* end, std::string& text);

// Byte buffer whose bytes are left uninitialised when it grows (filled right
// after). No work per byte in any build: a vector with an allocator that
// skips the zeroing still constructs and destroys every byte in a build
// without optimisation (the sanitizers'), where making a frame would cost
// more than sending it.
class RawBytes {
  public:
    RawBytes() = default;
    explicit RawBytes(std::size_t size) { resize(size); }
    RawBytes(RawBytes&&) noexcept = default;
    RawBytes& operator=(RawBytes&&) noexcept = default;
    RawBytes(const RawBytes&) = delete;
    RawBytes& operator=(const RawBytes&) = delete;

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Keeps the bytes held up to the new size; grows as a vector does.
    void resize(std::size_t size) {
        if (size > capacity_) {
            const std::size_t capacity = std::max(size, 2 * size_);
            std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
            if (size_ > 0) {
                std::memcpy(grown.get(), bytes_.get(), size_);
            }
            bytes_ = std::move(grown);
            capacity_ = capacity;
        }
        size_ = size;
    }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_{0};
    std::size_t capacity_{0};
};
using FrameBuffer = std::shared_ptr<const RawBytes>;
FrameBuffer MakeFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size);
// A shared, read-only copy of a sample's bytes.
std::shared_ptr<const Bytes> CopySampleBytes(const std::uint8_t* data, std::size_t size);

// ---- locks ---------------------------------------------------------------
// A mutex that spins a little before it sleeps: the locks of a connection and
// of a client are held for a few instructions at a time by a sender and a
// reactor (or a reactor and a handler's thread), so waiting in the kernel for
// them costs more than the wait itself.
class AdaptiveMutex {
  public:
    AdaptiveMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&m_); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
    void unlock() { pthread_mutex_unlock(&m_); }

  private:
    pthread_mutex_t m_;
};

// ---- gate: quiescence of callbacks (tix/bus/gate.h) -----------------------
using bus::Gate;
using bus::GateGuard;

// ---- reactor -------------------------------------------------------------
class IoHandler {
  public:
    virtual ~IoHandler() = default;
    virtual void OnEvents(std::uint32_t events) = 0;
};

// Passed to IoHandler::OnEvents for a wake asked with Reactor::Wake (never
// an epoll bit).
constexpr std::uint32_t kWokenEvent = 1u << 27;

class Reactor {
  public:
    // The reactor of listeners, timers and discovery.
    static Reactor& Instance();
    // A reactor for one more connection: the least loaded of a few, so that
    // the connections of one process are read and written in parallel.
    static Reactor& ForConnection();
    // Registers fd; returns its id (0 on failure).
    std::uint64_t Add(int fd, std::uint32_t events, std::shared_ptr<IoHandler> handler);
    void Modify(std::uint64_t id, int fd, std::uint32_t events);
    // After Remove returns no callback of id runs or will run (unless called
    // from that callback itself, or from a callback of another connection
    // reactor: those never wait on each other).
    void Remove(std::uint64_t id, int fd);
    // Calls the handler of id with kWokenEvent on this reactor's thread,
    // at once or after `afterMs` milliseconds.
    void Wake(std::uint64_t id, std::uint32_t afterMs = 0);
    bool OnReactorThread() const;

  private:
    explicit Reactor(bool forConnections);
    void Run();
    void RunWoken();

    const bool forConnections_;
    int epfd_{-1};
    int wakeFd_{-1};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::uint64_t, std::shared_ptr<IoHandler>> handlers_;
    std::vector<std::uint64_t> woken_;
    std::multimap<std::chrono::steady_clock::time_point, std::uint64_t> timed_;
    std::uint64_t current_{0};
    std::atomic<std::uint64_t> handled_{0};  // epoll events handled
    // Snapshots of handled_ a quarter of a second or more apart (ForConnection's lock).
    std::uint64_t handledSeen_{0};
    std::uint64_t handledBefore_{0};
    std::thread thread_;
    std::thread::id threadId_;
};

// ---- connection ----------------------------------------------------------
// Longest pause of reading for a refused frame.
constexpr std::uint32_t kMaxReadPauseMs = 100;

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // On the reactor thread, in arrival order.
    virtual void OnFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size) = 0;
    // Whether a frame of this header may be taken now, asked before any of
    // its body is read: false pauses reading as a refused frame does.
    virtual bool Admits(const FrameHeader&) { return true; }
    // Like OnFrame, but the sink may refuse the frame for now (false): the
    // connection then keeps it, stops reading and offers it again once
    // ResumeReading is called or the pause (kMaxReadPauseMs) is over.
    virtual bool TakeFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size) {
        OnFrame(h, body, size);
        return true;
    }
    // A large body read into a buffer of its own, handed over without a copy.
    virtual void OnFrameBytes(const FrameHeader& h, std::unique_ptr<Bytes> body) {
        OnFrame(h, body->data(), body->size());
    }
    // After the frames of one read have been handed over (reactor thread).
    virtual void OnReadDone() {}
    // Once, when the connection is gone (peer closed, error, or Close()).
    virtual void OnClosed() = 0;
};

class Connection : public IoHandler, public std::enable_shared_from_this<Connection> {
  public:
    static std::shared_ptr<Connection> Create(int fd, std::weak_ptr<FrameSink> sink);
    ~Connection() override;

    // Registers with `reactor` (null: a connection reactor).
    bool Start(Reactor* reactor = nullptr);
    // Queues a frame. A droppable frame (event sample) counts against
    // `dropLimit`: when that many droppable frames wait, the oldest not yet
    // started is dropped. Returns false when the connection is closed.
    bool Send(FrameBuffer frame, bool droppable = false, std::size_t dropLimit = 0);
    bool SendFrame(const FrameHeader& h, const std::uint8_t* body = nullptr, std::size_t size = 0);
    // Like Send(MakeFrame(h, body, size), droppable, dropLimit), but writes
    // straight from `body` while nothing waits before it; only a frame that
    // cannot go out at once is copied, into `frame` (made once, so that the
    // connections of one sample share it). Returns false when closed.
    // `defer` leaves even the first write to the connection's reactor (a
    // sample for several subscribers is written to them in parallel; samples
    // sent back to back are written many in one go). While droppable frames
    // come in quick succession (kBusyNs) the reactor keeps watching, so
    // that the next one costs the sender no system call. `nowNs` is the
    // sender's MonotonicNs() for a droppable frame, if it has it (0: read here).
    bool SendShared(const FrameHeader& h, const std::uint8_t* body, std::size_t size, FrameBuffer& frame,
                    bool droppable, std::size_t dropLimit, bool defer = false, std::uint64_t nowNs = 0);
    // Sends an error frame (best effort) and closes.
    void Reject(const std::string& text);
    void Close();
    // Writes what is queued until the queue is empty, the connection closed
    // or MonotonicNs() reaches `untilNs`; true unless frames are left.
    bool WaitSent(std::uint64_t untilNs);
    // Drops every queued sample that has not started to go out, telling the
    // peer of them (a closing end: the notices take less room).
    void TellQueuedAsLost();
    // Reading again after a frame was refused (any thread).
    void ResumeReading();
    // True when the frames queued other than samples (replies, acks,
    // notices) reach `bytes` or `frames`: a frame refused for that is
    // offered again once the peer has taken half of them.
    bool RepliesWaiting(std::size_t bytes, std::size_t frames);
    // Largest frame body accepted from the peer (reactor thread; at most
    // kMaxMessageSize): a peer that has not greeted yet gets a small one.
    void SetFrameLimit(std::size_t bytes) { frameLimit_ = std::min(bytes, kMaxMessageSize); }
    // A large body gets its whole buffer as soon as its header is read
    // (before Start): for the answers of a server this side connected to;
    // a server's own peers grow theirs as the bytes arrive.
    void SizeBodiesFromHeader() { sizeFromHeader_ = true; }
    bool IsClosed() const;

    void OnEvents(std::uint32_t events) override;

  private:
    Connection(int fd, std::weak_ptr<FrameSink> sink) : fd_(fd), sink_(std::move(sink)) {}
    struct Pending {
        FrameBuffer frame;
        std::size_t offset{0};
        bool droppable{false};
        std::uint64_t lost{0};  // a lost-samples notice: the count it carries
    };
    // Tells the peer that a sample of the event in `frame` was dropped: the
    // notice goes before the next frame (caller holds mutex_).
    void NoteLostLocked(const FrameBuffer& frame);
    // Drops the queued sample at `it` (not begun) and tells of it (caller
    // holds mutex_).
    void DropLocked(std::deque<Pending>::iterator it);
    // The accounting and notice of a droppable sample taken out of the queue
    // (caller holds mutex_).
    void TellDroppedLocked(const FrameBuffer& victim);
    // The count of the droppable frames queued for the event `entity`
    // (caller holds mutex_).
    std::size_t& DroppableQueuedLocked(std::uint32_t entity);
    // Send() with mutex_ held in `lock` (the connection is open).
    bool SendLocked(std::unique_lock<AdaptiveMutex>& lock, FrameBuffer frame, bool droppable,
                    std::size_t dropLimit);
    // Frames up to this size are made under the lock when they have to wait.
    static constexpr std::size_t kCopyUnderLock = 4096;
    // Writes what it can; caller holds mutex_ in `lock`, which is let go
    // while writing. False on a fatal error.
    bool FlushLocked(std::unique_lock<AdaptiveMutex>& lock);
    // The epoll events wanted now; caller holds mutex_.
    std::uint32_t EventMaskLocked() const;
    void ReadAll();
    void ReadFrames();
    // Hands over the complete frames in in_; false when the connection
    // closed or reading paused.
    bool DispatchBuffered(const std::shared_ptr<FrameSink>& sink);
    // After a refused frame; false when the frame is to be offered again now.
    bool PauseReading();
    // See RepliesWaiting (caller holds mutex_).
    bool RepliesOverLocked(std::size_t bytes, std::size_t frames) const;
    // Grows the body of the large frame being read; false when it may not.
    bool GrowDirect();
    void ReleaseDirect();
    void Shutdown(bool notify);
    // A send failed (the peer no longer reads): nothing more goes out, what
    // the peer sent before is still read, and then the connection closes
    // (caller holds mutex_).
    void StopSendingLocked();

    int fd_;
    std::weak_ptr<FrameSink> sink_;
    Reactor* reactor_{nullptr};
    std::uint64_t id_{0};
    mutable AdaptiveMutex mutex_;
    bool closed_{false};
    bool sendStopped_{false};  // see StopSendingLocked
    bool writeArmed_{false};
    bool flushing_{false};           // a thread writes queued frames (lock let go)
    std::size_t inFlight_{0};        // frames at the queue's front being written
    bool socketFull_{false};         // the last write was refused or cut short
    bool readPaused_{false};         // a frame was refused: no reading until resumed
    bool resumeAsked_{false};        // resumed while the pause was being set up
    std::uint64_t pauseWakeNs_{0};   // when the timed wake of a pause is due
    std::uint64_t lastSampleNs_{0};  // when the last droppable frame was sent
    static constexpr std::uint64_t kBusyNs = 20000;
    std::deque<Pending> queue_;
    // Droppable frames queued, by event: each event's limit counts its own
    // samples only. A connection carries few events.
    std::vector<std::pair<std::uint32_t, std::size_t>> droppableQueued_;
    std::size_t queuedBytes_{0};
    std::size_t droppableBytes_{0};  // of queuedBytes_, the samples'
    // A frame waits for the peer to take its replies: reading resumes once
    // they are under these.
    bool drainWake_{false};
    std::size_t resumeBytes_{0};
    std::size_t resumeFrames_{0};
    std::atomic<bool> notified_{false};
    // read state, reactor thread only
    RawBytes in_;
    std::size_t inStart_{0};
    std::size_t inEnd_{0};
    std::unique_ptr<Bytes> direct_;  // body of a large frame being read
    std::size_t directFill_{0};
    FrameHeader directHeader_;
    bool directActive_{false};
    // The last frame was a large one: read the next header alone, so that a
    // large body following it goes straight to its own buffer.
    bool headerFirst_{false};
    std::size_t frameLimit_{kMaxMessageSize};
    bool sizeFromHeader_{false};
    std::size_t directHeld_{0};  // bytes counted by HoldUnfinished
};

// Connects to an offer by its endpoint name; returns fd or -1.
// ECONNREFUSED/ENOENT leave errnoOut set so that discovery can drop stale entries.
int ConnectEndpoint(const std::string& endpoint, int* errnoOut);

std::shared_ptr<WorkerPool> CallbackPool();

// Receive buffers of large samples, reused once their holders let go.
std::unique_ptr<Bytes> TakeReceiveBuffer(std::size_t size);
// A receive buffer for a body of `size` bytes: a reused one of that size, or
// a fresh one of `first` bytes that grows as the body arrives.
std::unique_ptr<Bytes> TakeGrowingReceiveBuffer(std::size_t size, std::size_t first);

// Bytes held for large frames not yet complete, over every connection of the
// process: a peer that would take it over kMaxUnfinishedBytes is dropped.
constexpr std::size_t kMaxUnfinishedBytes = 4 * kMaxMessageSize;
bool HoldUnfinished(std::size_t more);
void ReleaseUnfinished(std::size_t bytes);
std::size_t UnfinishedBytes();
std::shared_ptr<const Bytes> ShareReceiveBuffer(std::unique_ptr<Bytes> buffer);

}  // namespace detail
}  // namespace bus
}  // namespace tix

#endif
