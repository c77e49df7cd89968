/*
 * Keeps a live picture of the offers in a directory of endpoint sockets and tells finders when
 * their list changes. A finder is registered first, then a directory scan and later inotify events
 * feed names to one routine that opens a watch connection for those some finder wants. Deleted
 * names and closed connections take watches out again. Such changes lead to ReportAll, which posts
 * one task per finder to the callback pool; the task builds the list afresh and calls the handler
 * if it differs from the last one. One mutex guards the shared maps, and it is released before
 * connections are closed or handlers run.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "internal.h"
#include "tix/base/unique_fd.h"

namespace tix {
namespace bus {

using namespace detail;

namespace {

class Discovery;

// One open connection to an offer's endpoint, shared by the finders of that service. Once it is in
// the watches_ map, info and ready are changed under the discovery mutex.
struct Watch : FrameSink {
    std::string endpoint;
    std::string serviceHash;
    OfferInfo info;
    bool ready{false};
    std::shared_ptr<Connection> conn;
    void OnFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size) override;
    void OnClosed() override;
};

// One registered search. An empty instance means any instance, and instanceHash is then empty too.
// Report tasks hold the finder by shared_ptr, so it can outlive its removal from finders_.
struct Finder {
    std::uint32_t id{0};
    std::string service;
    std::string instance;
    std::string serviceHash;
    std::string instanceHash;
    FindHandler handler;
    Gate gate;
    std::vector<OfferInfo> last;  // guarded by the discovery mutex
    // Guarded like last. It tells "nothing reported yet" from "last report was an empty list",
    // which the vector alone cannot show.
    bool reported{false};
};

bool IsInfoName(const std::string& name) {
    const std::string suffix = kInfoSuffix;
    // The size test comes first because the subtraction below is unsigned and would wrap for a
    // name shorter than the suffix.
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Field k (0-based) of an endpoint name "<svc>.<inst>.<pid>.<seq>".
std::string Field(const std::string& name, int k) {
    // For "ab.cd.42.7" and k = 2, start moves from 0 to 3 to 6, the next dot is at 8, and the
    // result is "42". A name with too few dots gives an empty string; the last field runs to the
    // end of the name.
    std::size_t start = 0;
    for (int i = 0; i < k; ++i) {
        start = name.find('.', start);
        if (start == std::string::npos) {
            return std::string();
        }
        ++start;
    }
    std::size_t end = name.find('.', start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class Discovery : public IoHandler, public std::enable_shared_from_this<Discovery> {
  public:
    static std::shared_ptr<Discovery> Instance() {
        // The shared_ptr is allocated once and never deleted, so the object is not destroyed at
        // process exit while reactor or pool threads may still call it.
        static auto* d = new std::shared_ptr<Discovery>(std::make_shared<Discovery>());
        return *d;
    }

    // Returns 0 on failure; ids count up from 1, so 0 does not clash with the first finders.
    std::uint32_t Start(const std::string& service, const std::string& instance, FindHandler handler) {
        std::string error;
        int dirFd = OffersDirFd(&error);
        if (dirFd < 0) {
            return 0;
        }
        // Watching starts before the scan, so an offer created in between is not missed. If both
        // see it, the generation check in Consider drops the second sighting.
        if (!EnsureWatching(dirFd)) {
            return 0;
        }
        auto f = std::make_shared<Finder>();
        f->service = service;
        f->instance = instance;
        f->serviceHash = HexHash(service);
        f->instanceHash = instance.empty() ? std::string() : HexHash(instance);
        f->handler = std::move(handler);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            f->id = ++nextId_;
            // The finder must be in the map before Scan, because Consider skips names that no
            // registered finder wants.
            finders_[f->id] = f;
        }
        Scan(dirFd);
        // Needed even if the scan opened nothing: the matching offers may already be watched for
        // another finder, and this gives the new one its first list.
        ReportAll();
        return f->id;
    }

    // Takes the finder out of the map, waits for its reports, then drops watches nobody else
    // needs. The wait happens with mutex_ released, because a report task locks mutex_ while
    // inside the gate and the two would otherwise block each other. An unknown id is ignored.
    void Stop(std::uint32_t id) {
        std::shared_ptr<Finder> f;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = finders_.find(id);
            if (it == finders_.end()) {
                return;
            }
            f = it->second;
            finders_.erase(it);
        }
        // No report of this finder runs from here on, so none shows the
        // watches that go away below.
        f->gate.CloseAndWait();
        std::vector<std::shared_ptr<Watch>> unused;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto w = watches_.begin(); w != watches_.end();) {
                // Asked again for each watch, since other finders of the same service may still be
                // registered and share it.
                if (!WantedLocked(w->first)) {
                    unused.push_back(w->second);
                    w = watches_.erase(w);
                } else {
                    ++w;
                }
            }
        }
        // Closed after the lock is released, as the closing path through OnWatchClosed takes
        // mutex_ itself.
        for (auto& w : unused) {
            w->conn->Close();
        }
    }

    // Offers of the finder that have answered, and whether some have not yet.
    std::vector<OfferInfo> Current(std::uint32_t id, bool* pendingOut) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = finders_.find(id);
        if (it == finders_.end()) {
            return {};
        }
        bool pending = false;
        auto list = ListLocked(*it->second, &pending);
        if (pendingOut != nullptr) {
            *pendingOut = pending;
        }
        return list;
    }

    // Takes over what the offer says of itself in its greeting answer, replacing the values first
    // taken from its description and endpoint name.
    void MarkReady(Watch* w, const std::string& svc, const std::string& inst, pid_t pid) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            w->info.service = svc;
            w->info.instance = inst;
            w->info.pid = pid;
            w->ready = true;
        }
        ReportAll();
    }

    void OnWatchClosed(Watch* w) {
        LogDebug("watch of offer " + w->endpoint + " closed");
        bool removed = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = watches_.find(w->endpoint);
            // The pointer is compared as well as the name: a replaced watch may report its end
            // late, and must not remove the newer watch under the same name.
            if (it != watches_.end() && it->second.get() == w) {
                watches_.erase(it);
                removed = true;
            }
        }
        // A watch already taken out by Stop, OnEvents or a replacement needs no further report
        // from here.
        if (removed) {
            ReportAll();
        }
    }

    void OnEvents(std::uint32_t) override {
        // Aligned because the bytes are read in place as inotify_event records.
        alignas(inotify_event) char buf[16384];
        std::vector<std::string> added;
        std::vector<std::shared_ptr<Watch>> gone;
        for (;;) {
            ssize_t n = read(inotifyFd_, buf, sizeof(buf));
            // The descriptor is non-blocking, so the loop drains the queue and ends when read has
            // nothing more to give.
            if (n <= 0) {
                break;
            }
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                // Records vary in length: the fixed header is followed by len bytes of name,
                // padded with zeros. The string built below stops at the first zero.
                p += sizeof(inotify_event) + ev->len;
                // Events without a name concern the directory or the queue itself, and dot names
                // are skipped here just as in Scan.
                if (ev->len == 0 || ev->name[0] == '.') {
                    continue;
                }
                std::string name(ev->name);
                if (IsInfoName(name)) {
                    continue;
                }
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                    // Creations are put off until the batch is read, while deletions take effect
                    // at once. So a delete followed by a create of one name drops the old watch
                    // and then opens a new one; a create followed by a delete ends in Consider,
                    // where the file is no longer found.
                    added.push_back(name);
                } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    auto it = watches_.find(name);
                    if (it != watches_.end()) {
                        gone.push_back(it->second);
                        watches_.erase(it);
                    }
                }
            }
        }
        for (auto& w : gone) {
            w->conn->Close();
        }
        int dirFd = OffersDirFd();
        for (const auto& name : added) {
            Consider(dirFd, name);
        }
        // Additions are not counted here, because Consider reports by itself once a watch is
        // running.
        if (!gone.empty()) {
            ReportAll();
        }
    }

  private:
    bool EnsureWatching(int dirFd) {
        std::lock_guard<std::mutex> lock(mutex_);
        // One inotify descriptor serves all finders, so later calls return here.
        if (inotifyFd_ >= 0) {
            return true;
        }
        base::UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd) {
            LogError(std::string("inotify_init1 failed: ") + std::strerror(errno));
            return false;
        }
        // inotify_add_watch takes a path, not a descriptor. The /proc link, such as
        // "/proc/self/fd/5" for descriptor 5, leads to the very directory that is open.
        std::string path = "/proc/self/fd/" + std::to_string(dirFd);
        if (inotify_add_watch(fd.Get(), path.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) <
            0) {
            LogError(std::string("inotify_add_watch failed: ") + std::strerror(errno));
            return false;
        }
        // Set before Add, since OnEvents reads it and may be called as soon as the descriptor is
        // registered. On failure it goes back to -1, so a later Start tries again, and the
        // UniqueFd closes the descriptor.
        inotifyFd_ = fd.Get();
        if (Reactor::Instance().Add(fd.Get(), EPOLLIN, shared_from_this()) == 0) {
            inotifyFd_ = -1;
            return false;
        }
        (void)fd.Release();  // inotifyFd_ from here on
        return true;
    }

    // Call with mutex_ held. It compares just the service hash, the first field of the name, so
    // offers of other instances are watched too; ListLocked filters by instance.
    bool WantedLocked(const std::string& name) const {
        std::string svc = Field(name, 0);
        for (const auto& kv : finders_) {
            if (kv.second->serviceHash == svc) {
                return true;
            }
        }
        return false;
    }

    void Scan(int dirFd) {
        // Opens the directory anew rather than using dirFd itself, so that the read position is
        // not shared and closedir leaves dirFd open.
        base::UniqueFd fd(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            return;
        }
        DIR* dir = fdopendir(fd.Get());
        if (dir == nullptr) {
            return;
        }
        (void)fd.Release();  // closedir closes it
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.' && !IsInfoName(e->d_name)) {
                names.emplace_back(e->d_name);
            }
        }
        closedir(dir);
        // Names are handled after the directory is closed, as Consider can connect to sockets and
        // remove dead offers, which should not happen in the middle of readdir.
        for (const auto& n : names) {
            Consider(dirFd, n);
        }
    }

    // Opens a watch on a new offer that some finder wants. An offer created
    // anew under a name already watched (its generation differs) replaces
    // the old watch, whose connection may not have told its end yet.
    void Consider(int dirFd, const std::string& name) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!WantedLocked(name)) {
                return;
            }
        }
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW a symbolic link is judged as itself and so fails the socket
        // test.
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) {
            return;
        }
        std::string service;
        std::string instance;
        std::uint64_t generation = 0;
        if (!ReadOfferInfo(dirFd, name, service, instance, generation)) {
            LogDebug("offer " + name + " has no readable description, ignored");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = watches_.find(name);
            // The same name and generation means the offer is already watched, for instance when
            // scan and inotify both saw it.
            if (it != watches_.end() && it->second->info.generation == generation) {
                return;
            }
        }
        int e = 0;
        int fd = ConnectEndpoint(name, &e);
        if (fd < 0) {
            LogDebug("offer " + name + " cannot be watched: " + std::strerror(e));
            if (e == ECONNREFUSED) {
                // Left behind by a process that died: nobody listens any more.
                RemoveOfferOf(dirFd, name, generation);
            }
            return;
        }
        auto w = std::make_shared<Watch>();
        w->endpoint = name;
        w->serviceHash = Field(name, 0);
        w->info.endpoint = name;
        // The third field of the name; strtol gives 0 if it is missing or not a number.
        w->info.pid = static_cast<pid_t>(std::strtol(Field(name, 2).c_str(), nullptr, 10));
        w->info.service = service;
        w->info.instance = instance;
        w->info.generation = generation;
        // Ready at once: the connection only tells when the offer's process is gone,
        // so a stopped (not answering) server is still found.
        w->ready = true;
        w->conn = Connection::Create(fd, w);
        std::shared_ptr<Watch> replaced;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = watches_.find(name);
            if (it != watches_.end()) {
                // Checked a second time because mutex_ was free during the connect, and another
                // thread may have added the same offer meanwhile.
                if (it->second->info.generation == generation) {
                    return;
                }
                replaced = it->second;
            }
            watches_[name] = w;
        }
        if (replaced) {
            LogDebug("offer " + name + " was created anew, its old watch replaced");
            // The map already holds the new watch, so the old one's closing finds a different
            // pointer in OnWatchClosed and causes no removal.
            replaced->conn->Close();
        }
        Bytes hello;
        hello.push_back(2);
        PutText(hello, service);
        PutText(hello, std::string());
        FrameHeader h;
        h.type = static_cast<std::uint8_t>(FrameType::kHello);
        w->conn->SendFrame(h, hello.data(), hello.size());
        // The watch is in the map before Start, so a frame or close that arrives at once finds it
        // there. If Start fails, the entry is taken out by hand.
        if (!w->conn->Start(&Reactor::Instance())) {
            OnWatchClosed(w.get());
            return;
        }
        ReportAll();
    }

    // Call with mutex_ held. pending is only ever set to true here, so the caller must start it at
    // false.
    std::vector<OfferInfo> ListLocked(const Finder& f, bool* pending) const {
        std::vector<OfferInfo> out;
        for (const auto& kv : watches_) {
            const Watch& w = *kv.second;
            if (w.serviceHash != f.serviceHash) {
                continue;
            }
            if (!w.ready) {
                // A watch that is not ready is matched by the hash in its endpoint name, not by
                // the instance text.
                if (f.instanceHash.empty() || Field(w.endpoint, 1) == f.instanceHash) {
                    *pending = true;
                }
                continue;
            }
            // The full names are compared as well, since equal hashes alone do not prove equal
            // names.
            if (w.info.service == f.service && (f.instance.empty() || w.info.instance == f.instance)) {
                out.push_back(w.info);
            }
        }
        // A fixed order lets ReportAll compare two lists with == and see a difference only when
        // the offers differ.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Each report reads the list when it runs; unchanged lists are not repeated.
    void ReportAll() {
        std::vector<std::shared_ptr<Finder>> fs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& kv : finders_) {
                fs.push_back(kv.second);
            }
        }
        // Tasks hold the discovery object weakly, so a queued task does not keep it alive and does
        // nothing if it is gone.
        std::weak_ptr<Discovery> weak = shared_from_this();
        for (auto& f : fs) {
            CallbackPool()->Post([weak, f] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                GateGuard guard(f->gate);
                if (!guard) {
                    return;
                }
                std::vector<OfferInfo> list;
                {
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    // The finder may have been stopped between the posting and the running of this
                    // task.
                    if (self->finders_.count(f->id) == 0) {
                        return;  // stopped
                    }
                    bool pending = false;
                    list = self->ListLocked(*f, &pending);
                    // A first empty list is kept quiet, but a later empty one is news. Successive
                    // lists {}, {A}, {A}, {} call the handler twice: with {A} and with the final
                    // {}.
                    if (f->reported ? list == f->last : list.empty()) {
                        return;
                    }
                    f->last = list;
                    f->reported = true;
                }
                LogDebug("finder " + std::to_string(f->id) + " of " + f->service + " reports " +
                         std::to_string(list.size()) + " offer(s)");
                // Called without mutex_, which is not recursive, so a handler may start another
                // find. The gate guard is still held, which is what lets Stop wait for a running
                // handler.
                f->handler(list);
            });
        }
    }

    // Guards both maps, nextId_, the info and ready fields of watches in the map, and the last and
    // reported fields of finders.
    std::mutex mutex_;
    // Is -1 until watching is set up, then keeps its value, which lets OnEvents read it without
    // the lock.
    int inotifyFd_{-1};
    std::uint32_t nextId_{0};
    std::map<std::uint32_t, std::shared_ptr<Finder>> finders_;
    // Keyed by endpoint name, so there is at most one watch per name; a new generation takes the
    // place of the old.
    std::map<std::string, std::shared_ptr<Watch>> watches_;
};

void Watch::OnFrame(const FrameHeader& h, const std::uint8_t* body, std::size_t size) {
    // Other frame types carry nothing a watch needs and are passed over.
    if (static_cast<FrameType>(h.type) != FrameType::kHelloAck) {
        return;
    }
    const std::uint8_t* p = body;
    const std::uint8_t* end = body + size;
    std::string svc;
    std::string inst;
    // The body holds the service text and then the instance text; the process id comes from the
    // header's status field.
    if (!GetText(p, end, svc) || !GetText(p, end, inst)) {
        Counters().framesRejected++;
        conn->Reject("malformed greeting answer from an offer, ignored");
        return;
    }
    Discovery::Instance()->MarkReady(this, svc, inst, static_cast<pid_t>(h.status));
}

void Watch::OnClosed() {
    Discovery::Instance()->OnWatchClosed(this);
}

}  // namespace

std::uint32_t StartFind(const std::string& service, const std::string& instance, FindHandler handler) {
    return Discovery::Instance()->Start(service, instance, std::move(handler));
}

void StopFind(std::uint32_t handle) {
    Discovery::Instance()->Stop(handle);
}

// Runs a short-lived finder with a handler that does nothing and reads the list directly. Start
// has already scanned the directory when it returns, so existing offers are in the first reading.
std::vector<OfferInfo> FindNow(const std::string& service, const std::string& instance, int timeoutMs) {
    auto d = Discovery::Instance();
    std::uint32_t id = d->Start(service, instance, [](const std::vector<OfferInfo>&) {});
    if (id == 0) {
        return {};
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<OfferInfo> list;
    for (;;) {
        bool pending = false;
        list = d->Current(id, &pending);
        // Tested after the list is read, so even a timeoutMs of 0 gives one reading. On timeout
        // the offers that are ready are returned without the pending ones.
        if (!pending || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Also closes the watches opened for this call, unless another finder of the service still
    // wants them.
    d->Stop(id);
    return list;
}

}  // namespace bus
}  // namespace tix
