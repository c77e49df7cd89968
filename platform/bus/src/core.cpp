#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ara/vandu/common/log/logging.h"
#include "internal.h"
#include "tix/base/eintr.h"
#include "tix/base/huge_pages.h"
#include "tix/base/io.h"
#include "tix/base/memory_trim.h"
#include "tix/base/unique_fd.h"

namespace tix {
namespace bus {
namespace detail {

namespace {
std::shared_ptr<ara::vandu::common::log::Log> Logger() {
    static auto* log =
        new std::shared_ptr<ara::vandu::common::log::Log>(ara::vandu::common::log::Log::GetLog("TBUS"));
    return *log;
}

// The event (or method) a whole frame belongs to.
std::uint32_t EntityOf(const FrameBuffer& frame) {
    FrameHeader h;
    std::memcpy(&h, frame->data(), sizeof(h));
    return h.entity;
}
}  // namespace

void LogError(const std::string& text) {
    Logger()->Error() << "[TixBus][" << text << "]";
}
void LogWarn(const std::string& text) {
    Logger()->Warn() << "[TixBus][" << text << "]";
}
void LogDebug(const std::string& text) {
    Logger()->Debug() << "[TixBus][" << text << "]";
}

AtomicStats& Counters() {
    static auto* stats = new AtomicStats();
    return *stats;
}

// ---- runtime directory ---------------------------------------------------

namespace {

struct DirState {
    bool ok{false};
    std::string error;
    std::string path;
    int offersFd{-1};
};

// Added to every refusal: the way out for the user.
constexpr const char* kRuntimeDirHint = "; set TIX_RUNTIME_DIR to a directory of your own";

// `closed`: others may not even enter it (the offers directory: its sockets
// are reached by path).
bool CheckDirAt(int atFd, const char* name, const std::string& shown, std::string* error,
                bool closed = false) {
    struct stat st {};
    auto refuse = [&](const std::string& why) {
        *error = "runtime directory " + shown + " refused: " + why + kRuntimeDirHint;
        return false;
    };
    if (fstatat(atFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = "runtime directory " + shown + " cannot be read: " + std::strerror(errno) + kRuntimeDirHint;
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return refuse("it is a symbolic link");
    }
    if (!S_ISDIR(st.st_mode)) {
        return refuse("it is not a directory");
    }
    if (st.st_uid != geteuid()) {
        return refuse("it is owned by another user (uid " + std::to_string(st.st_uid) + ")");
    }
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    // Others could swap what lies in it, unless the sticky bit keeps them to their own entries.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        return refuse(std::string("other users can write to it (mode ") + mode + ", not sticky)");
    }
    if (closed && (st.st_mode & (S_IXGRP | S_IXOTH)) != 0) {
        return refuse(std::string("other users can enter it (mode ") + mode + ")");
    }
    return true;
}

// Creates the directory `name` under atFd with mode 0700 whatever the umask
// (an existing one is left as it is); false with errno set when it can be
// neither made nor found.
bool MakePrivateDirAt(int atFd, const char* name) {
    if (mkdirat(atFd, name, 0700) != 0) {
        return errno == EEXIST;
    }
    base::UniqueFd made(openat(atFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (made && fstat(made.Get(), &st) == 0 && st.st_uid == geteuid()) {
        (void)fchmod(made.Get(), 0700);
    }
    return true;
}

// Creates (0700) and checks the offers directory `name` under atFd.
bool MakeDirAt(int atFd, const char* name, const std::string& shown, std::string* error) {
    if (!MakePrivateDirAt(atFd, name)) {
        *error =
            "runtime directory " + shown + " cannot be created: " + std::strerror(errno) + kRuntimeDirHint;
        return false;
    }
    return CheckDirAt(atFd, name, shown, error, true);
}

DirState& State() {
    static auto* state = [] {
        auto* s = new DirState();
        s->path = RuntimeDirPath();
        std::string error;
        if (!PrepareRuntimeDir(s->path, &error)) {
            s->error = error;
            LogError(error);
            return s;
        }
        int dirFd = open(s->path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) {
            s->error = "runtime directory " + s->path + " cannot be opened: " + std::strerror(errno);
            LogError(s->error);
            return s;
        }
        if (!MakeDirAt(dirFd, "offers", s->path + "/offers", &error)) {
            s->error = error;
            LogError(error);
            close(dirFd);
            return s;
        }
        s->offersFd = openat(dirFd, "offers", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dirFd);
        if (s->offersFd < 0) {
            s->error = "runtime directory " + s->path + "/offers cannot be opened: " + std::strerror(errno);
            LogError(s->error);
            return s;
        }
        s->ok = true;
        return s;
    }();
    return *state;
}

}  // namespace

int OffersDirFd(std::string* error) {
    DirState& s = State();
    if (!s.ok && error != nullptr) {
        *error = s.error;
    }
    return s.ok ? s.offersFd : -1;
}

std::string OfferSocketPath(const std::string& name) {
    return "/proc/self/fd/" + std::to_string(State().offersFd) + "/" + name;
}

bool WriteOfferInfo(int dirFd, const std::string& endpoint, const std::string& service,
                    const std::string& instance, std::uint64_t generation, std::string* error) {
    Bytes body;
    PutText(body, service);
    PutText(body, instance);
    const auto* g = reinterpret_cast<const std::uint8_t*>(&generation);
    body.insert(body.end(), g, g + sizeof(generation));
    std::string name = endpoint + kInfoSuffix;
    base::UniqueFd fd(
        openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        *error = "offer description " + name + " cannot be written: " + std::strerror(errno);
        return false;
    }
    // Its mode is never the umask's.
    const bool ok = fchmod(fd.Get(), 0600) == 0 && base::WriteAll(fd.Get(), body.data(), body.size());
    const int writeErrno = errno;
    fd.Reset();
    if (!ok) {
        unlinkat(dirFd, name.c_str(), 0);
        *error = "offer description " + name + " cannot be written: " + std::strerror(writeErrno);
    }
    return ok;
}

bool ReadOfferInfo(int dirFd, const std::string& endpoint, std::string& service, std::string& instance,
                   std::uint64_t& generation) {
    std::string name = endpoint + kInfoSuffix;
    // Anything but a regular file (a FIFO, a device, a link) planted under
    // that name is never waited on nor followed.
    base::UniqueFd fd(openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    constexpr std::size_t kMax = 64 * 1024;
    Bytes body(kMax);
    const ssize_t n = base::RetryOnEintr([&] { return ::read(fd.Get(), body.data(), body.size()); });
    fd.Reset();
    if (n <= 0) {
        return false;
    }
    const std::uint8_t* p = body.data();
    const std::uint8_t* end = body.data() + n;
    if (!GetText(p, end, service) || !GetText(p, end, instance) ||
        static_cast<std::size_t>(end - p) != sizeof(generation)) {
        return false;
    }
    std::memcpy(&generation, p, sizeof(generation));
    return true;
}

std::uint64_t NewOfferGeneration() {
    std::uint64_t g = 0;
    if (getrandom(&g, sizeof(g), 0) != static_cast<ssize_t>(sizeof(g))) {
        g = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<std::uint64_t>(getpid()) << 40);
    }
    return g == 0 ? 1 : g;
}

void RemoveOffer(int dirFd, const std::string& endpoint) {
    unlinkat(dirFd, endpoint.c_str(), 0);
    unlinkat(dirFd, (endpoint + kInfoSuffix).c_str(), 0);
}

void RemoveOfferOf(int dirFd, const std::string& endpoint, std::uint64_t generation) {
    std::string service;
    std::string instance;
    std::uint64_t found = 0;
    if (ReadOfferInfo(dirFd, endpoint, service, instance, found) && found != generation) {
        return;
    }
    RemoveOffer(dirFd, endpoint);
}

std::uint64_t HashText(const std::string& text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

std::string HexHash(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::uint64_t h = HashText(text);
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[h & 0xF];
        h >>= 4;
    }
    return out;
}

// ---- frames --------------------------------------------------------------

void PutText(Bytes& out, const std::string& text) {
    std::uint32_t n = static_cast<std::uint32_t>(text.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(&n);
    out.insert(out.end(), p, p + 4);
    out.insert(out.end(), text.begin(), text.end());
}

bool GetText(const std::uint8_t*& p, const std::uint8_t* end, std::string& text) {
    if (end - p < 4) {
        return false;
    }
    std::uint32_t n = 0;
    std::memcpy(&n, p, 4);
    p += 4;
    if (static_cast<std::size_t>(end - p) < n) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    return true;
}

namespace {
// Large frame and receive buffers are reused: fresh pages cost more than the
// copy itself. One pool per buffer type.
template <typename Buffer>
class BufferPool {
  public:
    static BufferPool& Instance() {
        static auto* pool = new BufferPool();
        return *pool;
    }
    std::unique_ptr<Buffer> Take(std::size_t size) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if ((*it)->capacity() >= size && (*it)->capacity() <= 2 * size) {
                    std::unique_ptr<Buffer> b = std::move(*it);
                    held_ -= b->capacity();
                    free_.erase(it);
                    return b;
                }
            }
        }
        return std::make_unique<Buffer>();
    }
    void Give(Buffer* b) {
        std::unique_ptr<Buffer> owned(b);
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_ + b->capacity() <= kMaxHeld) {
            held_ += b->capacity();
            free_.push_back(std::move(owned));
        }
    }

  private:
    static constexpr std::size_t kMaxHeld = 64u * 1024u * 1024u;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Buffer>> free_;
    std::size_t held_{0};
};
constexpr std::size_t kPooledFrom = 64 * 1024;
using FramePool = BufferPool<RawBytes>;
using ReceivePool = BufferPool<Bytes>;
}  // namespace

namespace {
// A new buffer of a large body gets its memory before the body is written
// into it, open to huge pages: a fault per 2 MiB instead of per 4 KiB.
void ReserveNew(Bytes& b, std::size_t size) {
    if (b.capacity() < size && size >= base::kHugePageSize) {
        b.reserve(size);
        (void)base::AdviseHugePages(b.data(), b.capacity());
    }
}
}  // namespace

std::unique_ptr<Bytes> TakeReceiveBuffer(std::size_t size) {
    std::unique_ptr<Bytes> b = ReceivePool::Instance().Take(size);
    ReserveNew(*b, size);
    b->resize(size);  // a reused buffer of this size is not touched
    return b;
}

std::unique_ptr<Bytes> TakeGrowingReceiveBuffer(std::size_t size, std::size_t first) {
    std::unique_ptr<Bytes> b = ReceivePool::Instance().Take(size);
    const std::size_t now = b->capacity() >= size ? size : first;
    ReserveNew(*b, now);
    b->resize(now);
    return b;
}

namespace {
std::atomic<std::size_t> gUnfinished{0};
}  // namespace

bool HoldUnfinished(std::size_t more) {
    std::size_t cur = gUnfinished.load(std::memory_order_relaxed);
    do {
        if (more > kMaxUnfinishedBytes - std::min(cur, kMaxUnfinishedBytes)) {
            return false;
        }
    } while (!gUnfinished.compare_exchange_weak(cur, cur + more, std::memory_order_relaxed));
    return true;
}

void ReleaseUnfinished(std::size_t bytes) {
    if (bytes > 0) {
        gUnfinished.fetch_sub(bytes, std::memory_order_relaxed);
    }
}

std::size_t UnfinishedBytes() {
    return gUnfinished.load(std::memory_order_relaxed);
}

std::shared_ptr<const Bytes> ShareReceiveBuffer(std::unique_ptr<Bytes> buffer) {
    return std::shared_ptr<const Bytes>(
        buffer.release(), [](const Bytes* p) { ReceivePool::Instance().Give(const_cast<Bytes*>(p)); });
}

namespace {
// Small buffers come in slabs: one allocation, and one return to the pool,
// for every kSlab buffers, and each buffer keeps its capacity for its next
// use. A buffer shares the ownership of its slab, which goes back to the
// pool once the last of its buffers is let go. Samples and frames are made
// on one thread and let go on another, where a plain allocation each would
// cost more than everything else done for a small sample.
template <typename Buffer>
class SlabPool {
  public:
    static constexpr std::size_t kSlab = 32;
    // Up to this size a buffer comes from a slab (a buffer held for long
    // holds its slab: kSlab buffers of at most this size).
    static constexpr std::size_t kMaxSize = 1024;

    // A buffer of this thread's current slab.
    static std::shared_ptr<Buffer> Next() {
        thread_local Current current;
        if (!current.slab) {
            current.slab = Instance().Take();
            current.next = 0;
        }
        Buffer* b = &current.slab->items[current.next];
        std::shared_ptr<Buffer> out(current.slab, b);
        if (++current.next == kSlab) {
            current.slab.reset();  // every buffer handed out: back to the pool with the last
        }
        return out;
    }

  private:
    struct Slab {
        Buffer items[kSlab];
    };
    struct Current {
        std::shared_ptr<Slab> slab;
        std::size_t next{0};
    };
    static constexpr std::size_t kMaxFree = 64;

    static SlabPool& Instance() {
        static auto* pool = new SlabPool();
        return *pool;
    }
    std::shared_ptr<Slab> Take() {
        std::unique_ptr<Slab> s;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                s = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!s) {
            s = std::make_unique<Slab>();
        }
        return std::shared_ptr<Slab>(s.release(), [this](Slab* p) { Give(p); });
    }
    void Give(Slab* p) {
        std::unique_ptr<Slab> owned(p);
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < kMaxFree) {
            free_.push_back(std::move(owned));
        }
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Slab>> free_;
};
using FrameSlabs = SlabPool<RawBytes>;
using SampleSlabs = SlabPool<Bytes>;
}  // namespace

namespace {
// Buffers of samples too large for a slab and small enough to be read with
// others (not into a buffer of their own), kept by size class (powers of
// two): taking one is a pop, and a reused one has its pages already.
class SizeClassPool {
  public:
    static constexpr std::size_t kMinClass = 2048;
    static constexpr std::size_t kClasses = 8;  // up to 256 KiB
    static constexpr std::size_t kMaxSize = kMinClass << (kClasses - 1);

    static SizeClassPool& Instance() {
        static auto* pool = new SizeClassPool();
        return *pool;
    }
    std::unique_ptr<Bytes> Take(std::size_t size) {
        std::size_t c = 0;
        while ((kMinClass << c) < size) {
            ++c;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_[c].empty()) {
                std::unique_ptr<Bytes> b = std::move(free_[c].back());
                free_[c].pop_back();
                held_ -= b->capacity();
                return b;
            }
        }
        auto b = std::make_unique<Bytes>();
        b->reserve(kMinClass << c);
        return b;
    }
    void Give(Bytes* b) {
        std::unique_ptr<Bytes> owned(b);
        const std::size_t capacity = b->capacity();
        if (capacity < kMinClass) {
            return;
        }
        std::size_t c = 0;
        while (c + 1 < kClasses && (kMinClass << (c + 1)) <= capacity) {
            ++c;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_ + capacity <= kMaxHeld) {
            held_ += capacity;
            free_[c].push_back(std::move(owned));
        }
    }

  private:
    static constexpr std::size_t kMaxHeld = 64u * 1024u * 1024u;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Bytes>> free_[kClasses];
    std::size_t held_{0};
};
}  // namespace

std::shared_ptr<const Bytes> CopySampleBytes(const std::uint8_t* data, std::size_t size) {
    if (size > SizeClassPool::kMaxSize) {
        return std::make_shared<const Bytes>(data, data + size);
    }
    if (size > SampleSlabs::kMaxSize) {
        // Back to its class once the last holder lets go, not before.
        std::unique_ptr<Bytes> b = SizeClassPool::Instance().Take(size);
        b->assign(data, data + size);
        return std::shared_ptr<const Bytes>(
            b.release(), [](const Bytes* p) { SizeClassPool::Instance().Give(const_cast<Bytes*>(p)); });
    }
    std::shared_ptr<Bytes> b = SampleSlabs::Next();
    b->assign(data, data + size);
    return b;
}

FrameBuffer MakeFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size) {
    std::shared_ptr<RawBytes> buf;
    if (sizeof(FrameHeader) + size <= FrameSlabs::kMaxSize) {
        buf = FrameSlabs::Next();
        buf->resize(sizeof(FrameHeader) + size);
    } else if (sizeof(FrameHeader) + size >= kPooledFrom) {
        std::unique_ptr<RawBytes> b = FramePool::Instance().Take(sizeof(FrameHeader) + size);
        b->resize(sizeof(FrameHeader) + size);
        buf = std::shared_ptr<RawBytes>(b.release(), [](RawBytes* p) { FramePool::Instance().Give(p); });
    } else {
        buf = std::make_shared<RawBytes>(sizeof(FrameHeader) + size);
    }
    FrameHeader hh = h;
    hh.magic = kFrameMagic;
    hh.length = static_cast<std::uint32_t>(size);
    std::memcpy(buf->data(), &hh, sizeof(hh));
    if (size > 0) {
        std::memcpy(buf->data() + sizeof(hh), body, size);
    }
    return buf;
}

namespace {
// The bytes of a frame (header `h`, then `body`) from `from` on.
FrameBuffer MakeRest(const FrameHeader& h, const std::uint8_t* body, std::size_t size, std::size_t from) {
    const std::size_t total = sizeof(FrameHeader) + size;
    std::shared_ptr<RawBytes> buf;
    if (total - from >= kPooledFrom) {
        std::unique_ptr<RawBytes> b = FramePool::Instance().Take(total - from);
        b->resize(total - from);
        buf = std::shared_ptr<RawBytes>(b.release(), [](RawBytes* p) { FramePool::Instance().Give(p); });
    } else {
        buf = std::make_shared<RawBytes>(total - from);
    }
    std::uint8_t* out = buf->data();
    if (from < sizeof(FrameHeader)) {
        std::memcpy(out, reinterpret_cast<const std::uint8_t*>(&h) + from, sizeof(FrameHeader) - from);
        out += sizeof(FrameHeader) - from;
        from = sizeof(FrameHeader);
    }
    if (total > from) {
        std::memcpy(out, body + (from - sizeof(FrameHeader)), total - from);
    }
    return buf;
}
}  // namespace

// ---- reactor -------------------------------------------------------------

namespace {
// A thread that has just done some work (a connection reactor after its
// events, a pool thread after its task) looks for more for this long before
// it sleeps: work that comes meanwhile is taken without waking a sleeping
// thread, which costs the waker a system call and the work a switch of
// threads (tens of microseconds on a busy or virtual machine). Only right
// after work that came in quick succession of the work before, so that an
// idle process costs nothing and sparse work no more than before; it yields the
// processor while it looks, so that the threads it waits for are not kept
// from it.
constexpr std::uint64_t kIdleSpinNs = 50000;
// Work within this long of the work before counts as quick succession: twice
// the look, as a gap seen while not looking holds the wake-ups that looking
// saves (with the look itself, a ping-pong that slowed down would not find
// its way back).
constexpr std::uint64_t kQuickNs = 2 * kIdleSpinNs;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
// Connection reactors besides the main one: enough to serve a few busy peers
// in parallel, few enough for every process to carry.
constexpr std::size_t kConnectionReactors = 4;
std::atomic<std::uint64_t> gNextHandlerId{1};
thread_local bool tlsConnectionReactor = false;
}  // namespace

Reactor& Reactor::Instance() {
    // Never destroyed: it must outlive every static object that still talks.
    static Reactor* r = new Reactor(false);
    return *r;
}

Reactor& Reactor::ForConnection() {
    static std::mutex mutex;
    static auto* pool = new std::vector<Reactor*>();
    static std::chrono::steady_clock::time_point snapshotAt;
    std::lock_guard<std::mutex> lock(mutex);
    // The one with the fewest connections; of those, the one that had the
    // least to do lately (an idle connection costs nothing). Lately is the
    // last quarter to half second, so that connections made in a burst do not
    // all see the same nothing.
    const auto now = std::chrono::steady_clock::now();
    const bool refresh = now - snapshotAt >= std::chrono::milliseconds(250);
    if (refresh) {
        snapshotAt = now;
    }
    Reactor* best = nullptr;
    std::size_t bestLoad = 0;
    std::uint64_t bestBusy = 0;
    for (Reactor* r : *pool) {
        std::size_t load;
        {
            std::lock_guard<std::mutex> l(r->mutex_);
            load = r->handlers_.size();
        }
        const std::uint64_t handled = r->handled_.load(std::memory_order_relaxed);
        if (refresh) {
            r->handledBefore_ = r->handledSeen_;
            r->handledSeen_ = handled;
        }
        const std::uint64_t busy = handled - r->handledBefore_;
        if (best == nullptr || load < bestLoad || (load == bestLoad && busy < bestBusy)) {
            best = r;
            bestLoad = load;
            bestBusy = busy;
        }
    }
    // A new thread only when every one serves a connection already.
    if (best == nullptr || (bestLoad > 0 && pool->size() < kConnectionReactors)) {
        best = new Reactor(true);
        pool->push_back(best);
    }
    return *best;
}

Reactor::Reactor(bool forConnections) : forConnections_(forConnections) {
    epfd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &ev);
    thread_ = std::thread([this] { Run(); });
    threadId_ = thread_.get_id();
    thread_.detach();
}

bool Reactor::OnReactorThread() const {
    return std::this_thread::get_id() == threadId_;
}

std::uint64_t Reactor::Add(int fd, std::uint32_t events, std::shared_ptr<IoHandler> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t id = gNextHandlerId++;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        LogError(std::string("epoll add failed: ") + std::strerror(errno));
        return 0;
    }
    handlers_[id] = std::move(handler);
    return id;
}

void Reactor::Modify(std::uint64_t id, int fd, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
}

void Reactor::Remove(std::uint64_t id, int fd) {
    std::shared_ptr<IoHandler> keep;
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = handlers_.find(id);
    if (it == handlers_.end()) {
        return;
    }
    keep = std::move(it->second);
    handlers_.erase(it);
    epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
    // The main reactor may wait for a connection reactor, never the other
    // way round, so no two reactors wait for each other.
    if (!OnReactorThread() && !tlsConnectionReactor) {
        cv_.wait(lock, [&] { return current_ != id; });
    }
    lock.unlock();
    keep.reset();
}

void Reactor::Wake(std::uint64_t id, std::uint32_t afterMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (afterMs == 0) {
            woken_.push_back(id);
        } else {
            timed_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(afterMs), id);
        }
    }
    if (!OnReactorThread()) {  // the reactor itself looks at both before it waits
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd_, &one, sizeof(one));
        (void)ignored;
    }
}

void Reactor::RunWoken() {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<IoHandler>>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        while (!timed_.empty() && timed_.begin()->first <= now) {
            woken_.push_back(timed_.begin()->second);
            timed_.erase(timed_.begin());
        }
        for (std::uint64_t id : woken_) {
            auto it = handlers_.find(id);
            if (it != handlers_.end()) {
                due.emplace_back(id, it->second);
            }
        }
        woken_.clear();
    }
    for (auto& d : due) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (handlers_.count(d.first) == 0) {
                continue;
            }
            current_ = d.first;
        }
        d.second->OnEvents(kWokenEvent);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_ = 0;
        }
        cv_.notify_all();
    }
}

void Reactor::Run() {
    pthread_setname_np(pthread_self(), "tixbus_io");
    tlsConnectionReactor = forConnections_;
    constexpr int kMax = 64;
    epoll_event events[kMax];
    std::uint64_t spinUntil = 0;  // looking for events without sleeping until then
    std::uint64_t doneNs = 0;     // when the last events were handled
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!woken_.empty()) {
                timeout = 0;
            } else if (!timed_.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      timed_.begin()->first - std::chrono::steady_clock::now())
                                      .count();
                timeout = static_cast<int>(std::max<long long>(0, static_cast<long long>(left) + 1));
            }
        }
        int n;
        if (spinUntil != 0 && timeout != 0) {
            do {
                n = epoll_wait(epfd_, events, kMax, 0);
                if (n == 0) {
                    sched_yield();
                }
            } while (n == 0 && MonotonicNs() < spinUntil);
            spinUntil = 0;
            if (n == 0) {
                n = epoll_wait(epfd_, events, kMax, timeout);
            }
        } else {
            n = epoll_wait(epfd_, events, kMax, timeout);
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            LogError(std::string("epoll_wait failed: ") + std::strerror(errno));
            return;
        }
        const bool quick = n > 0 && forConnections_ && doneNs != 0 && MonotonicNs() - doneNs < kQuickNs;
        for (int i = 0; i < n; ++i) {
            std::uint64_t id = events[i].data.u64;
            if (id == 0) {
                std::uint64_t v;
                while (read(wakeFd_, &v, sizeof(v)) > 0) {
                }
                continue;
            }
            std::shared_ptr<IoHandler> h;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = handlers_.find(id);
                if (it == handlers_.end()) {
                    continue;
                }
                h = it->second;
                current_ = id;
            }
            h->OnEvents(events[i].events);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                current_ = 0;
            }
            cv_.notify_all();
        }
        handled_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        RunWoken();
        if (n > 0 && forConnections_) {
            // Only while events come in quick succession: looking after
            // each of sparse events would cost its whole length each time.
            const std::uint64_t now = MonotonicNs();
            spinUntil = quick ? now + kIdleSpinNs : 0;
            doneNs = now;
        }
    }
}

// ---- connection ----------------------------------------------------------

std::shared_ptr<Connection> Connection::Create(int fd, std::weak_ptr<FrameSink> sink) {
    return std::shared_ptr<Connection>(new Connection(fd, std::move(sink)));
}

namespace {
// Buffers of closed connections add up; once enough went, or with the
// unfinished body of a dropped peer from 1 MiB on, the memory goes back to
// the system instead of staying with the process.
void NoteFreed(std::size_t bytes, bool dropped = false) {
    constexpr std::size_t kTrimAfter = 32u * 1024u * 1024u;
    constexpr std::size_t kTrimDroppedFrom = 1024u * 1024u;
    static std::atomic<std::size_t> freed{0};
    if (bytes > 0 &&
        ((dropped && bytes >= kTrimDroppedFrom) || freed.fetch_add(bytes) + bytes >= kTrimAfter)) {
        freed = 0;
        base::TrimFreedMemory();
    }
}
}  // namespace

Connection::~Connection() {
    ReleaseUnfinished(directHeld_);
    const std::size_t unfinished = direct_ ? direct_->capacity() : 0;
    const std::size_t held = in_.capacity() + unfinished;
    in_ = RawBytes();
    direct_.reset();
    NoteFreed(held, unfinished > 0);
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool Connection::Start(Reactor* reactor) {
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    if (closed_) {
        return false;
    }
    reactor_ = reactor != nullptr ? reactor : &Reactor::ForConnection();
    id_ = reactor_->Add(fd_, EventMaskLocked(), shared_from_this());
    return id_ != 0;
}

bool Connection::IsClosed() const {
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    return closed_;
}

bool Connection::SendFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size) {
    if (size > kMaxMessageSize) {
        Counters().sendsRefused++;
        return false;
    }
    FrameBuffer frame;
    return SendShared(h, body, size, frame, false, 0, false);
}

bool Connection::SendShared(const FrameHeader& h, const std::uint8_t* body, std::size_t size,
                            FrameBuffer& frame, bool droppable, std::size_t dropLimit, bool defer,
                            std::uint64_t nowNs) {
    {
        std::unique_lock<AdaptiveMutex> lock(mutex_);
        if (closed_ || sendStopped_) {
            return false;
        }
        if (droppable) {
            lastSampleNs_ = nowNs != 0 ? nowNs : MonotonicNs();
        }
        if (queue_.empty() && !writeArmed_ && defer && id_ != 0) {
            // Written by this connection's reactor, in parallel with the
            // caller's other writes; later frames join it there.
            if (!frame) {
                frame = MakeFrame(h, body, size);
            }
            queuedBytes_ += frame->size();
            queue_.push_back(Pending{frame, 0, droppable});
            if (droppable) {
                ++DroppableQueuedLocked(h.entity);
                droppableBytes_ += frame->size();
            }
            writeArmed_ = true;
            reactor_->Modify(id_, fd_, EventMaskLocked());
            return true;
        }
        // A large frame goes straight out whenever nothing waits before it,
        // also while the reactor keeps watching for quick successors: a copy
        // of it costs more than the system call.
        const bool large = sizeof(FrameHeader) + size > kCopyUnderLock;
        if (queue_.empty() && !flushing_ && (!writeArmed_ || (large && !defer))) {
            FrameHeader hh = h;
            hh.magic = kFrameMagic;
            hh.length = static_cast<std::uint32_t>(size);
            iovec iov[2];
            iov[0].iov_base = &hh;
            iov[0].iov_len = sizeof(hh);
            iov[1].iov_base = const_cast<std::uint8_t*>(body);
            iov[1].iov_len = size;
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = size > 0 ? 2 : 1;
            const std::size_t total = sizeof(hh) + size;
            ssize_t w;
            do {
                w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (w < 0 && errno == EINTR);
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                StopSendingLocked();
                return false;
            }
            const std::size_t sent = w > 0 ? static_cast<std::size_t>(w) : 0;
            socketFull_ = sent < total;
            if (sent == total) {
                return true;
            }
            // The rest waits for the reactor; a frame begun is never dropped.
            if (frame) {
                queuedBytes_ += frame->size();
                queue_.push_back(Pending{frame, sent, droppable && sent == 0});
            } else if (sent > 0) {
                // Only the bytes not yet written are kept.
                FrameBuffer rest = MakeRest(hh, body, size, sent);
                queuedBytes_ += rest->size();
                queue_.push_back(Pending{std::move(rest), 0, false});
            } else {
                frame = MakeFrame(h, body, size);
                queuedBytes_ += frame->size();
                queue_.push_back(Pending{frame, 0, droppable});
            }
            if (droppable && sent == 0) {
                ++DroppableQueuedLocked(h.entity);
                droppableBytes_ += queue_.back().frame->size();
            }
            if (!FlushLocked(lock)) {
                StopSendingLocked();
                return false;
            }
            return true;
        }
        if (frame || sizeof(FrameHeader) + size <= kCopyUnderLock) {
            // Joins the frames waiting: one lock for the sample.
            if (!frame) {
                frame = MakeFrame(h, body, size);
            }
            return SendLocked(lock, frame, droppable, dropLimit);
        }
    }
    frame = MakeFrame(h, body, size);
    return Send(frame, droppable, dropLimit);
}

bool Connection::Send(FrameBuffer frame, bool droppable, std::size_t dropLimit) {
    std::unique_lock<AdaptiveMutex> lock(mutex_);
    if (closed_ || sendStopped_) {
        return false;
    }
    return SendLocked(lock, std::move(frame), droppable, dropLimit);
}

bool Connection::SendLocked(std::unique_lock<AdaptiveMutex>& lock, FrameBuffer frame, bool droppable,
                            std::size_t dropLimit) {
    // Samples count against the limit once the socket refused bytes (or
    // many wait): frames being written, or waiting for a reactor that is
    // late, are on their way, not behind.
    constexpr std::size_t kTransitBytes = 8 * 1024 * 1024;
    const std::uint32_t entity = droppable ? EntityOf(frame) : 0U;
    // This event's samples at or over its limit (those being written do
    // not count).
    auto atLimit = [&] {
        if (!droppable || dropLimit == 0) {
            return false;
        }
        std::size_t waiting = DroppableQueuedLocked(entity);
        if (waiting < dropLimit) {
            return false;
        }
        for (std::size_t i = 0; i < inFlight_; ++i) {
            if (queue_[i].droppable && EntityOf(queue_[i].frame) == entity) {
                --waiting;
            }
        }
        return waiting >= dropLimit;
    };
    if (atLimit() && writeArmed_ && !flushing_) {
        // Frames left to the reactor may still fit into the socket.
        if (!FlushLocked(lock)) {
            StopSendingLocked();
            return false;
        }
    }
    if (atLimit() && (socketFull_ || queuedBytes_ >= kTransitBytes)) {
        // Drop the event's oldest sample that has not started to go out.
        for (auto it = queue_.begin() + static_cast<std::ptrdiff_t>(inFlight_); it != queue_.end(); ++it) {
            if (it->droppable && it->offset == 0 && EntityOf(it->frame) == entity) {
                DropLocked(it);
                break;
            }
        }
        if (atLimit()) {
            // Only a sample in progress is left: drop the new one.
            Counters().eventsDroppedAtSender++;
            NoteLostLocked(frame);
            return true;
        }
    }
    queuedBytes_ += frame->size();
    if (droppable) {
        ++DroppableQueuedLocked(entity);
        droppableBytes_ += frame->size();
    }
    queue_.push_back(Pending{std::move(frame), 0, droppable});
    std::uint64_t depth = queue_.size();
    std::uint64_t seen = Counters().maxQueuedFrames.load(std::memory_order_relaxed);
    while (depth > seen && !Counters().maxQueuedFrames.compare_exchange_weak(seen, depth)) {
    }
    // A peer that never reads must not make us hold unbounded replies.
    constexpr std::size_t kMaxQueuedBytes = 4 * kMaxMessageSize;
    if (queuedBytes_ > kMaxQueuedBytes) {
        LogWarn("send queue of a connection over " + std::to_string(kMaxQueuedBytes) +
                " bytes, connection dropped");
        closed_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        return false;
    }
    if (!writeArmed_) {
        if (!FlushLocked(lock)) {
            StopSendingLocked();
            return false;
        }
    }
    return true;
}

void Connection::NoteLostLocked(const FrameBuffer& frame) {
    FrameHeader dropped;
    std::memcpy(&dropped, frame->data(), sizeof(dropped));
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(FrameType::kLost);
    h.entity = dropped.entity;
    // One notice per event waits: a peer that stays behind costs one frame,
    // not one for each sample dropped (the count is what it tells).
    for (auto it = queue_.begin() + static_cast<std::ptrdiff_t>(inFlight_); it != queue_.end(); ++it) {
        if (it->lost == 0 || it->offset != 0) {
            continue;
        }
        FrameHeader waiting;
        std::memcpy(&waiting, it->frame->data(), sizeof(waiting));
        if (waiting.entity == h.entity) {
            h.seq = it->lost + 1;
            it->frame = MakeFrame(h, nullptr, 0);
            it->lost = h.seq;
            return;
        }
    }
    h.seq = 1;
    FrameBuffer notice = MakeFrame(h, nullptr, 0);
    queuedBytes_ += notice->size();
    queue_.push_back(Pending{std::move(notice), 0, false, 1});
}

bool Connection::FlushLocked(std::unique_lock<AdaptiveMutex>& lock) {
    if (flushing_) {
        return true;  // the thread writing takes the new frames along
    }
    flushing_ = true;
    bool ok = true;
    constexpr int kIov = 128;
    FrameBuffer hold[kIov];
    while (!queue_.empty() && !closed_ && !sendStopped_) {
        iovec iov[kIov];
        int n = 0;
        for (auto it = queue_.begin(); it != queue_.end() && n < kIov; ++it, ++n) {
            iov[n].iov_base = const_cast<std::uint8_t*>(it->frame->data()) + it->offset;
            iov[n].iov_len = it->frame->size() - it->offset;
            hold[n] = it->frame;
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(n);
        // Written without the lock, so that senders can queue meanwhile;
        // the frames written stay at the front (never dropped) until done.
        inFlight_ = static_cast<std::size_t>(n);
        std::size_t asked = 0;
        for (int i = 0; i < n; ++i) {
            asked += iov[i].iov_len;
        }
        lock.unlock();
        // Never SIGPIPE: a peer that went away is noticed by the reactor.
        ssize_t w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        const int e = errno;
        lock.lock();
        inFlight_ = 0;
        if (closed_ || sendStopped_) {
            break;  // the queue went with the connection
        }
        if (w < 0) {
            if (e == EINTR) {
                continue;
            }
            if (e != EAGAIN && e != EWOULDBLOCK) {
                ok = false;
            }
            socketFull_ = true;
            break;
        }
        socketFull_ = static_cast<std::size_t>(w) < asked;
        auto left = static_cast<std::size_t>(w);
        while (left > 0 && !queue_.empty()) {
            Pending& p = queue_.front();
            std::size_t rest = p.frame->size() - p.offset;
            if (left >= rest) {
                left -= rest;
                queuedBytes_ -= p.frame->size();
                if (p.droppable) {
                    --DroppableQueuedLocked(EntityOf(p.frame));
                    droppableBytes_ -= p.frame->size();
                }
                queue_.pop_front();
            } else {
                p.offset += left;
                left = 0;
            }
        }
    }
    flushing_ = false;
    if (!ok || closed_ || sendStopped_) {
        return ok;
    }
    if (drainWake_ && !RepliesOverLocked(resumeBytes_, resumeFrames_)) {
        // The peer took its replies: its requests are read again.
        drainWake_ = false;
        if (!readPaused_) {
            resumeAsked_ = true;
        } else if (id_ != 0) {
            reactor_->Wake(id_);
        }
    }
    // While samples come in quick succession the reactor keeps watching
    // (a little longer than the gap between them), so that handing one
    // over costs the sender no system call.
    bool want = !queue_.empty() || (lastSampleNs_ != 0 && MonotonicNs() - lastSampleNs_ < kBusyNs);
    if (want != writeArmed_ && id_ != 0) {
        writeArmed_ = want;
        reactor_->Modify(id_, fd_, EventMaskLocked());
    } else if (want && id_ == 0) {
        writeArmed_ = true;
    }
    return true;
}

void Connection::Reject(const std::string& text) {
    LogWarn(text);
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(FrameType::kError);
    {
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        // Not into the middle of a frame being written.
        if (!closed_ && !sendStopped_ && !flushing_ && (queue_.empty() || queue_.front().offset == 0)) {
            FrameBuffer f = MakeFrame(h, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            // Best effort, never waits.
            ssize_t ignored = ::send(fd_, f->data(), f->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            (void)ignored;
        }
    }
    Shutdown(true);
}

void Connection::Close() {
    Shutdown(true);
}

bool Connection::WaitSent(std::uint64_t untilNs) {
    for (;;) {
        {
            std::unique_lock<AdaptiveMutex> lock(mutex_);
            if (closed_ || queue_.empty()) {
                return true;
            }
            if (!FlushLocked(lock) || queue_.empty()) {
                return true;
            }
        }
        if (MonotonicNs() >= untilNs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Connection::TellQueuedAsLost() {
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    // One pass: the samples leave the queue first, so that each notice is
    // looked for among the few frames that stay.
    std::deque<Pending> kept;
    std::vector<FrameBuffer> dropped;
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        Pending& p = queue_[i];
        if (i >= inFlight_ && p.droppable && p.offset == 0) {
            dropped.push_back(std::move(p.frame));
        } else {
            kept.push_back(std::move(p));
        }
    }
    queue_.swap(kept);
    for (const FrameBuffer& victim : dropped) {
        TellDroppedLocked(victim);
    }
}

std::size_t& Connection::DroppableQueuedLocked(std::uint32_t entity) {
    for (auto& e : droppableQueued_) {
        if (e.first == entity) {
            return e.second;
        }
    }
    droppableQueued_.emplace_back(entity, 0U);
    return droppableQueued_.back().second;
}

void Connection::DropLocked(std::deque<Pending>::iterator it) {
    FrameBuffer victim = std::move(it->frame);
    queue_.erase(it);
    TellDroppedLocked(victim);
}

void Connection::TellDroppedLocked(const FrameBuffer& victim) {
    queuedBytes_ -= victim->size();
    droppableBytes_ -= victim->size();
    --DroppableQueuedLocked(EntityOf(victim));
    Counters().eventsDroppedAtSender++;
    NoteLostLocked(victim);
}

void Connection::Shutdown(bool notify) {
    std::deque<Pending> unsent;
    std::size_t unsentBytes = 0;
    {
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        closed_ = true;
        unsent.swap(queue_);
        unsentBytes = queuedBytes_;
        droppableQueued_.clear();
        queuedBytes_ = 0;
        droppableBytes_ = 0;
    }
    // What a peer that did not read leaves counts with the freed buffers.
    unsent.clear();
    NoteFreed(unsentBytes);
    if (id_ != 0) {
        reactor_->Remove(id_, fd_);
    }
    ::shutdown(fd_, SHUT_RDWR);
    if (notify && !notified_.exchange(true)) {
        if (auto sink = sink_.lock()) {
            sink->OnClosed();
        }
    }
}

void Connection::StopSendingLocked() {
    sendStopped_ = true;
    queue_.clear();
    droppableQueued_.clear();
    queuedBytes_ = 0;
    droppableBytes_ = 0;
    drainWake_ = false;
    writeArmed_ = false;
    ::shutdown(fd_, SHUT_WR);
    if (id_ != 0) {
        reactor_->Modify(id_, fd_, EventMaskLocked());
        if (!readPaused_) {
            reactor_->Wake(id_);  // reads what is left, then closes
        }
    }
}

std::uint32_t Connection::EventMaskLocked() const {
    // While paused nothing is read; one-shot, so that a hang-up seen then
    // is reported once instead of on every wait.
    return (readPaused_ ? static_cast<std::uint32_t>(EPOLLONESHOT) : EPOLLIN | EPOLLRDHUP) |
           (writeArmed_ ? static_cast<std::uint32_t>(EPOLLOUT) : 0u);
}

bool Connection::RepliesOverLocked(std::size_t bytes, std::size_t frames) const {
    std::size_t droppableFrames = 0;
    for (const auto& e : droppableQueued_) {
        droppableFrames += e.second;
    }
    return queuedBytes_ - droppableBytes_ >= bytes || queue_.size() - droppableFrames >= frames;
}

bool Connection::RepliesWaiting(std::size_t bytes, std::size_t frames) {
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    if (closed_ || sendStopped_ || !RepliesOverLocked(bytes, frames)) {
        return false;
    }
    resumeBytes_ = bytes / 2;
    resumeFrames_ = frames / 2;
    drainWake_ = true;
    return true;
}

bool Connection::PauseReading() {
    bool schedule = false;
    {
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        if (closed_) {
            return false;
        }
        if (resumeAsked_) {
            // Resumed before the pause took effect: offer the frame again.
            resumeAsked_ = false;
            return false;
        }
        readPaused_ = true;
        if (id_ == 0) {
            return true;  // not watched yet: nothing is read before Start
        }
        reactor_->Modify(id_, fd_, EventMaskLocked());
        // One timed wake at a time: a peer paused and resumed at a high rate
        // must not pile them up in the reactor.
        const std::uint64_t now = MonotonicNs();
        schedule = pauseWakeNs_ <= now;
        if (schedule) {
            pauseWakeNs_ = now + std::uint64_t{kMaxReadPauseMs} * 1000000U;
        }
    }
    if (schedule) {
        reactor_->Wake(id_, kMaxReadPauseMs);
    }
    return true;
}

void Connection::ResumeReading() {
    {
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        if (closed_) {
            return;
        }
        if (!readPaused_) {
            resumeAsked_ = true;
            return;
        }
        readPaused_ = false;
        if (id_ == 0) {
            return;
        }
        reactor_->Modify(id_, fd_, EventMaskLocked());
    }
    reactor_->Wake(id_);
}

void Connection::OnEvents(std::uint32_t events) {
    auto self = shared_from_this();
    // Memory running out while serving one peer costs that peer its
    // connection, never the process.
    try {
        bool paused;
        {
            std::unique_lock<AdaptiveMutex> lock(mutex_);
            if ((events & kWokenEvent) != 0 && readPaused_ && !closed_ && id_ != 0) {
                // The pause is over: the refused frame is offered again.
                readPaused_ = false;
                reactor_->Modify(id_, fd_, EventMaskLocked());
            }
            if ((events & EPOLLOUT) != 0 && !closed_ && !sendStopped_ && !FlushLocked(lock)) {
                StopSendingLocked();
            }
            paused = readPaused_;
            if (paused && !closed_ && writeArmed_ && id_ != 0 && (events & (EPOLLHUP | EPOLLERR)) == 0) {
                reactor_->Modify(id_, fd_, EventMaskLocked());  // one-shot: armed again
            }
        }
        if (!paused && (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR | kWokenEvent)) != 0) {
            ReadAll();
        }
    } catch (const std::bad_alloc&) {
        ReleaseDirect();
        in_ = RawBytes();
        inStart_ = inEnd_ = 0;
        LogError("out of memory while serving a peer, connection dropped");
        Shutdown(true);
    }
}

void Connection::ReleaseDirect() {
    ReleaseUnfinished(directHeld_);
    directHeld_ = 0;
    const std::size_t held = direct_ ? direct_->capacity() : 0;
    direct_.reset();
    directActive_ = false;
    NoteFreed(held, true);
}

bool Connection::GrowDirect() {
    // Grown as the body arrives, so that announcing a large body costs the
    // peer the bytes it really sends.
    constexpr std::size_t kMinStep = 256 * 1024;
    constexpr std::size_t kMaxStep = 8 * 1024 * 1024;
    const std::size_t length = directHeader_.length;
    const std::size_t size = direct_->size();
    const std::size_t next =
        std::min<std::size_t>(length, size + std::min(std::max(size, kMinStep), kMaxStep));
    const std::size_t capacity = direct_->capacity();
    if (next > capacity) {
        // Doubled (never past the body), so that few blocks are left behind
        // in the allocator; counted at what is allocated: the new block, and
        // the old one until its bytes have moved over.
        const std::size_t grown = std::min<std::size_t>(length, std::max(next, 2 * capacity));
        if (!HoldUnfinished(grown)) {
            Counters().framesRejected++;
            ReleaseDirect();
            Reject("messages being received hold over " + std::to_string(kMaxUnfinishedBytes) +
                   " bytes, connection closed");
            return false;
        }
        direct_->reserve(grown);
        ReleaseUnfinished(directHeld_);
        directHeld_ = direct_->capacity();
        if (directHeld_ > grown) {
            gUnfinished.fetch_add(directHeld_ - grown, std::memory_order_relaxed);
        }
        NoteFreed(capacity);
    }
    direct_->resize(next);
    return true;
}

void Connection::ReadAll() {
    ReadFrames();
    if (auto sink = sink_.lock()) {
        sink->OnReadDone();
    }
}

bool Connection::DispatchBuffered(const std::shared_ptr<FrameSink>& sink) {
    // Bodies from this size on are read into a buffer of their own.
    constexpr std::size_t kDirect = 128 * 1024;
    while (inEnd_ - inStart_ >= sizeof(FrameHeader)) {
        FrameHeader h;
        std::memcpy(&h, in_.data() + inStart_, sizeof(h));
        if (h.magic != kFrameMagic) {
            Counters().framesRejected++;
            Reject("malformed frame from peer (bad magic), connection closed");
            return false;
        }
        if (h.length > frameLimit_) {
            Counters().framesRejected++;
            Reject("message of " + std::to_string(h.length) + " bytes from peer is over the limit of " +
                   std::to_string(frameLimit_) + " bytes, connection closed");
            return false;
        }
        if (sink && !sink->Admits(h)) {
            // Nothing of the frame is taken: it waits in in_ (its body in the
            // socket) until reading resumes.
            if (PauseReading()) {
                return false;
            }
            if (IsClosed()) {
                Shutdown(true);
                return false;
            }
            continue;
        }
        std::size_t total = sizeof(FrameHeader) + h.length;
        std::size_t have = inEnd_ - inStart_;
        if (have < total) {
            if (h.length >= kDirect) {
                // Read the rest of the body straight into its own buffer.
                std::size_t part = have - sizeof(FrameHeader);
                // Up to 1 MiB the whole body at once; a larger one grows as it arrives.
                constexpr std::size_t kWhole = 1024 * 1024;
                constexpr std::size_t kFirst = 256 * 1024;
                direct_ = TakeGrowingReceiveBuffer(
                    h.length, sizeFromHeader_ || h.length <= kWhole ? h.length : std::max(part, kFirst));
                if (!HoldUnfinished(direct_->capacity())) {
                    direct_.reset();
                    Counters().framesRejected++;
                    Reject("messages being received hold over " + std::to_string(kMaxUnfinishedBytes) +
                           " bytes, connection closed");
                    return false;
                }
                directHeld_ = direct_->capacity();
                std::memcpy(direct_->data(), in_.data() + inStart_ + sizeof(FrameHeader), part);
                directFill_ = part;
                directHeader_ = h;
                directActive_ = true;
                headerFirst_ = true;
                inStart_ = inEnd_ = 0;
            }
            break;
        }
        const std::uint8_t* body = in_.data() + inStart_ + sizeof(FrameHeader);
        if (sink && !sink->TakeFrame(h, body, h.length)) {
            if (PauseReading()) {
                return false;  // kept in in_ until reading resumes
            }
            if (IsClosed()) {
                Shutdown(true);
                return false;
            }
            continue;
        }
        inStart_ += total;
        headerFirst_ = false;
        if (IsClosed()) {
            Shutdown(true);
            return false;
        }
    }
    return true;
}

void Connection::ReadFrames() {
    constexpr std::size_t kChunk = 256 * 1024;
    bool eof = false;
    auto sink = sink_.lock();
    {
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        if (readPaused_) {
            return;
        }
    }
    // Frames left over from a pause go first.
    if (!directActive_ && !DispatchBuffered(sink)) {
        return;
    }
    for (int rounds = 0; rounds < 64; ++rounds) {
        if (directActive_) {
            if (directFill_ == direct_->size()) {
                // Grown only once more of the body is there.
                char probe;
                const ssize_t p = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
                if (p < 0 && errno == EINTR) {
                    continue;
                }
                if (p <= 0) {
                    eof = p == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
                if (!GrowDirect()) {
                    return;
                }
            }
            ssize_t r = ::read(fd_, direct_->data() + directFill_, direct_->size() - directFill_);
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                eof = errno != EAGAIN && errno != EWOULDBLOCK;
                break;
            }
            if (r == 0) {
                eof = true;
                break;
            }
            directFill_ += static_cast<std::size_t>(r);
            if (directFill_ < directHeader_.length) {
                continue;
            }
            directActive_ = false;
            ReleaseUnfinished(directHeld_);
            directHeld_ = 0;
            if (sink) {
                sink->OnFrameBytes(directHeader_, std::move(direct_));
            }
            direct_.reset();
            if (IsClosed()) {
                Shutdown(true);
                return;
            }
            continue;
        }
        if (inStart_ == inEnd_) {
            inStart_ = inEnd_ = 0;
        } else if (inStart_ > 0 && in_.size() - inEnd_ < kChunk) {
            std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
            inEnd_ -= inStart_;
            inStart_ = 0;
        }
        if (in_.size() - inEnd_ < kChunk) {
            in_.resize(inEnd_ + kChunk);
        }
        const std::size_t room =
            headerFirst_ && inStart_ == inEnd_ ? sizeof(FrameHeader) : in_.size() - inEnd_;
        ssize_t r = ::read(fd_, in_.data() + inEnd_, room);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            eof = errno != EAGAIN && errno != EWOULDBLOCK;
            break;
        }
        if (r == 0) {
            eof = true;
            break;
        }
        inEnd_ += static_cast<std::size_t>(r);
        if (!DispatchBuffered(sink)) {
            return;
        }
        if (sink) {
            sink->OnReadDone();
        }
        if (static_cast<std::size_t>(r) < room && !directActive_) {
            break;
        }
    }
    bool stopped;
    {
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        stopped = sendStopped_;
    }
    if (eof || stopped) {
        Shutdown(true);
    }
}

int ConnectEndpoint(const std::string& endpoint, int* errnoOut) {
    *errnoOut = 0;
    std::string error;
    if (OffersDirFd(&error) < 0) {
        *errnoOut = ENOENT;
        return -1;
    }
    std::string path = OfferSocketPath(endpoint);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        *errnoOut = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *errnoOut = errno;
            return -1;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            int sz = 4 * 1024 * 1024;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof(sz));
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof(sz));
            return fd;
        }
        int e = errno;
        close(fd);
        if (e != EAGAIN) {
            *errnoOut = e;
            return -1;
        }
        // Backlog full: the server is alive but busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *errnoOut = EAGAIN;
    return -1;
}

std::shared_ptr<WorkerPool> CallbackPool() {
    static auto* pool = new std::shared_ptr<WorkerPool>(std::make_shared<WorkerPool>(1, 0, "tixbus_cb"));
    return *pool;
}

}  // namespace detail

// ---- public functions ----------------------------------------------------

std::string RuntimeDirPath() {
    const char* env = std::getenv("TIX_RUNTIME_DIR");
    if (env != nullptr && env[0] != '\0') {
        return env;
    }
    return "/tmp/tix-runtime-" + std::to_string(geteuid());
}

bool PrepareRuntimeDir(const std::string& path, std::string* error) {
    std::string dummy;
    std::string& err = error != nullptr ? *error : dummy;
    if (path.empty()) {
        err = "runtime directory refused: empty path";
        return false;
    }
    if (!detail::MakePrivateDirAt(AT_FDCWD, path.c_str())) {
        err = "runtime directory " + path + " cannot be created: " + std::strerror(errno) +
              detail::kRuntimeDirHint;
        return false;
    }
    return detail::CheckDirAt(AT_FDCWD, path.c_str(), path, &err);
}

bool RuntimeReady(std::string* error) {
    return detail::OffersDirFd(error) >= 0;
}

std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

Stats GetStats() {
    auto& c = detail::Counters();
    Stats s;
    s.eventsDroppedAtSender = c.eventsDroppedAtSender;
    s.eventsDroppedAtReceiver = c.eventsDroppedAtReceiver;
    s.eventsThrottled = c.eventsThrottled;
    s.callsThrottled = c.callsThrottled;
    s.framesRejected = c.framesRejected;
    s.sendsRefused = c.sendsRefused;
    s.connectionsAccepted = c.connectionsAccepted;
    s.maxQueuedFrames = c.maxQueuedFrames;
    return s;
}

void ResetStats() {
    auto& c = detail::Counters();
    c.eventsDroppedAtSender = 0;
    c.eventsDroppedAtReceiver = 0;
    c.eventsThrottled = 0;
    c.callsThrottled = 0;
    c.framesRejected = 0;
    c.sendsRefused = 0;
    c.connectionsAccepted = 0;
    c.maxQueuedFrames = 0;
}

std::shared_ptr<Executor> CallbackExecutor() {
    return detail::CallbackPool();
}

std::shared_ptr<Executor> DefaultMethodExecutor() {
    static auto* pool = new std::shared_ptr<WorkerPool>(std::make_shared<WorkerPool>(4, 0, "tixbus_mth"));
    return *pool;
}

std::shared_ptr<Executor> DefaultEventExecutor() {
    static auto* pool = new std::shared_ptr<WorkerPool>(std::make_shared<WorkerPool>(2, 0, "tixbus_evt"));
    return *pool;
}

// ---- worker pool ---------------------------------------------------------

// Shared with the threads, so that a pool released on one of its own threads
// leaves that thread nothing dangling.
struct WorkerPool::Shared {
    // One per thread, owned here so that a waker never outlives it.
    struct Waiter {
        std::condition_variable cv;
        std::atomic<bool> woken{false};  // set under mutex, read by a spinner without it
        bool spinning{false};            // looks at `woken` instead of sleeping (mutex)
    };
    std::size_t queueLimit{0};
    std::string name;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::deque<Waiter> waiters;
    // Idle threads, the one that went idle last at the back: a task wakes
    // that one, whose processor and caches are the warmest.
    std::vector<Waiter*> idle;
    Waiter* spinner{nullptr};  // the idle thread spinning, if any (at most one)
    bool stopped{false};
};

namespace {
// A thread that has just run a task waits a moment for the next one before
// it sleeps (one thread of a pool at a time).
void SpinUntilWoken(const std::atomic<bool>& woken) {
    const std::uint64_t until = MonotonicNs() + detail::kIdleSpinNs;
    while (!woken.load(std::memory_order_acquire)) {
        for (int i = 0; i < 16 && !woken.load(std::memory_order_relaxed); ++i) {
            detail::CpuRelax();
        }
        if (MonotonicNs() >= until) {
            return;
        }
        sched_yield();
    }
}

void RunWorker(std::shared_ptr<WorkerPool::Shared> s, WorkerPool::Shared::Waiter* self) {
    std::string n = s->name.substr(0, 15);
    pthread_setname_np(pthread_self(), n.c_str());
    // Looks for the next task after one that came in quick succession of
    // the one before (looking after each of sparse tasks would cost its
    // whole length each time).
    bool look = false;
    std::uint64_t doneNs = 0;  // when the last task ended
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(s->mutex);
            while (!s->stopped && s->queue.empty()) {
                self->woken.store(false, std::memory_order_relaxed);
                s->idle.push_back(self);
                if (look && s->spinner == nullptr) {
                    s->spinner = self;
                    self->spinning = true;
                    lock.unlock();
                    SpinUntilWoken(self->woken);
                    lock.lock();
                    self->spinning = false;
                    s->spinner = nullptr;
                }
                look = false;
                self->cv.wait(lock, [&] { return self->woken.load(std::memory_order_relaxed); });
            }
            if (s->stopped) {
                return;
            }
            task = std::move(s->queue.front());
            s->queue.pop_front();
        }
        const bool quick = doneNs != 0 && MonotonicNs() - doneNs < detail::kQuickNs;
        try {
            task();
        } catch (const std::exception& e) {
            detail::LogError(std::string("task of pool ") + s->name + " threw: " + e.what());
        } catch (...) {
            detail::LogError("task of pool " + s->name + " threw");
        }
        task = nullptr;
        doneNs = MonotonicNs();
        look = quick;
    }
}
}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t queueLimit, std::string name)
    : threadCount_(threads == 0 ? 1 : threads), name_(std::move(name)), shared_(std::make_shared<Shared>()) {
    shared_->queueLimit = queueLimit;
    shared_->name = name_;
    for (std::size_t i = 0; i < threadCount_; ++i) {
        shared_->waiters.emplace_back();
        threads_.emplace_back(RunWorker, shared_, &shared_->waiters.back());
    }
}

WorkerPool::~WorkerPool() {
    Stop();
}

bool WorkerPool::Post(std::function<void()> task) {
    Shared::Waiter* wake = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->stopped || (shared_->queueLimit > 0 && shared_->queue.size() >= shared_->queueLimit)) {
            return false;
        }
        shared_->queue.push_back(std::move(task));
        auto& idle = shared_->idle;
        if (!idle.empty()) {
            // The spinning thread first: it needs no wake-up.
            auto it = shared_->spinner != nullptr && !shared_->spinner->woken.load(std::memory_order_relaxed)
                          ? std::find(idle.begin(), idle.end(), shared_->spinner)
                          : idle.end();
            if (it == idle.end()) {
                it = idle.end() - 1;
            }
            wake = *it;
            idle.erase(it);
            wake->woken.store(true, std::memory_order_release);
            if (wake->spinning) {
                wake = nullptr;
            }
        }
    }
    if (wake != nullptr) {
        wake->cv.notify_one();
    }
    return true;
}

std::size_t WorkerPool::Pending() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->queue.size();
}

bool WorkerPool::OnPoolThread() const {
    for (const auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id()) {
            return true;
        }
    }
    return false;
}

void WorkerPool::Stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopped = true;
        dropped.swap(shared_->queue);
        for (Shared::Waiter* w : shared_->idle) {
            w->woken.store(true, std::memory_order_release);
        }
        shared_->idle.clear();
    }
    for (auto& w : shared_->waiters) {
        w.cv.notify_all();
    }
    std::lock_guard<std::mutex> lock(threadsMutex_);
    for (auto& t : threads_) {
        if (!t.joinable()) {
            continue;
        }
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
    threads_.clear();
}

// ---- gate ----------------------------------------------------------------

namespace {
thread_local std::vector<const Gate*> tlsGates;
}

bool Gate::Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
        return false;
    }
    ++active_;
    tlsGates.push_back(this);
    return true;
}

void Gate::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(tlsGates.rbegin(), tlsGates.rend(), this);
    if (it != tlsGates.rend()) {
        tlsGates.erase(std::next(it).base());
    }
    --active_;
    cv_.notify_all();
}

void Gate::CloseAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    const int own = static_cast<int>(std::count(tlsGates.begin(), tlsGates.end(), this));
    cv_.wait(lock, [&] { return active_ <= own; });
}

void Gate::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
}

bool Gate::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

}  // namespace bus
}  // namespace tix
