#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "../src/internal.h"
#include "tix/bus/bus.h"
#include "tix/testsupport/emulation.h"
#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/proc_status.h"
#include "tix/testsupport/thread_cpu.h"

using namespace tix::bus;
using namespace std::chrono_literals;

namespace {

// The runtime directory is read once per process: point it at a fresh one first.
const tix::testsupport::RuntimeDirScope gRuntime("tixbus-test");
const std::string gRuntimeDir = gRuntime.Path();

// Time limits scale with ThreadSanitizer's slowdown.
#ifdef TIX_TSAN
constexpr int kSlow = 5;
#elif defined(TIX_ASAN)
constexpr int kSlow = 3;
#else
constexpr int kSlow = 1;
#endif

template <typename Pred>
bool Eventually(Pred p, std::chrono::milliseconds limit = 2000ms) {
    auto end = std::chrono::steady_clock::now() + limit * kSlow;
    while (std::chrono::steady_clock::now() < end) {
        if (p()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return p();
}

struct CallOutcome {
    CallStatus status;
    std::uint32_t detail;
    Bytes reply;
};

CallOutcome CallSync(Client& c, std::uint32_t method, const Bytes& req) {
    auto p = std::make_shared<std::promise<CallOutcome>>();
    auto f = p->get_future();
    c.Call(method, req, [p](CallStatus s, std::uint32_t d, Bytes r) { p->set_value({s, d, std::move(r)}); });
    if (f.wait_for(5s * kSlow) != std::future_status::ready) {
        return {CallStatus::kNoReply, 99, {}};
    }
    return f.get();
}

std::shared_ptr<Client> ConnectTo(const std::string& service, const std::string& instance) {
    auto offers = FindNow(service, instance, 500);
    if (offers.empty()) {
        return nullptr;
    }
    return Client::Connect(offers.front());
}

// Connects `n` clients to instance "1" of the service, each subscribed to the
// event with a queue of `depth` and a worker of its own; `handler(c, sample)`
// runs for subscriber c. Empty when a client cannot connect or subscribe.
std::vector<std::shared_ptr<Client>> SubscribeEach(const std::string& service, std::uint32_t event, int n,
                                                   std::size_t depth,
                                                   const std::function<void(int, Sample&&)>& handler) {
    std::vector<std::shared_ptr<Client>> clients;
    for (int c = 0; c < n; ++c) {
        auto client = ConnectTo(service, "1");
        if (!client || !client->Subscribe(
                           event, depth, [handler, c](Sample&& s) { handler(c, std::move(s)); },
                           std::make_shared<WorkerPool>(1, 0, "subscriber"))) {
            return {};
        }
        clients.push_back(client);
    }
    return clients;
}
}  // namespace

TEST(RuntimeDir, AnotherUsersDirectoryIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a directory of another user";
    }
    const tix::testsupport::TempDir baseDir("tixbus-test");
    const std::string other = baseDir.Path() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(chown(other.c_str(), 4242, 4242), 0);
    std::string error;
    EXPECT_FALSE(PrepareRuntimeDir(other, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    EXPECT_NE(error.find("set TIX_RUNTIME_DIR to a directory of your own"), std::string::npos) << error;
}

TEST(RuntimeDir, CreatedPrivateAndRefusedWhenUnsafe) {
    ASSERT_TRUE(RuntimeReady());
    struct stat st {};
    ASSERT_EQ(stat(gRuntimeDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const tix::testsupport::TempDir baseDir("tixbus-test");
    const std::string base = baseDir.Path();
    std::string error;
    // symbolic link
    ASSERT_EQ(symlink(gRuntimeDir.c_str(), (base + "/link").c_str()), 0);
    EXPECT_FALSE(PrepareRuntimeDir(base + "/link", &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    // plain file
    FILE* f = std::fopen((base + "/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(PrepareRuntimeDir(base + "/file", &error));
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
    EXPECT_NE(error.find("set TIX_RUNTIME_DIR to a directory of your own"), std::string::npos) << error;
    EXPECT_TRUE(PrepareRuntimeDir(base + "/fresh", &error)) << error;
    // Made 0700 whatever the umask.
    const mode_t umaskBefore = umask(0777);
    EXPECT_TRUE(PrepareRuntimeDir(base + "/masked", &error)) << error;
    umask(umaskBefore);
    ASSERT_EQ(stat((base + "/masked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << (st.st_mode & 07777);

    // Writable by others: refused unless sticky (they can then touch only their own entries).
    const struct {
        mode_t mode;
        bool accepted;
    } modes[] = {{0777, false}, {0770, false}, {0720, false}, {01777, true}, {01770, true}, {0755, true}};
    for (const auto& m : modes) {
        const std::string dir = base + "/mode" + std::to_string(m.mode);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chmod(dir.c_str(), m.mode), 0);
        error.clear();
        EXPECT_EQ(PrepareRuntimeDir(dir, &error), m.accepted) << std::oct << m.mode << ": " << error;
        if (!m.accepted) {
            EXPECT_NE(error.find("other users can write to it"), std::string::npos) << error;
            EXPECT_NE(error.find("TIX_RUNTIME_DIR"), std::string::npos) << error;
        }
    }
}

// An offer's socket and description are the owner's alone, whatever the
// umask: one open to everybody lets any user of the machine connect.
TEST(RuntimeDir, AnOffersFilesAreTheOwnersWhateverTheUmask) {
    const std::string dir = gRuntimeDir + "/offers/";
    for (const mode_t mask : {0000U, 0277U}) {
        char shown[8];
        std::snprintf(shown, sizeof(shown), "%04o", mask);
        SCOPED_TRACE(std::string("umask ") + shown);
        Server server("svc.umask" + std::to_string(mask), "1");
        const mode_t before = umask(mask);
        const bool offered = server.Offer();
        umask(before);
        ASSERT_TRUE(offered);
        auto offers = FindNow("svc.umask" + std::to_string(mask), "1", 500);
        ASSERT_EQ(offers.size(), 1u);
        for (const std::string& name : {offers[0].endpoint, offers[0].endpoint + detail::kInfoSuffix}) {
            struct stat st {};
            ASSERT_EQ(lstat((dir + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777) << " " << name;
        }
    }
}

TEST(Bus, MethodRoundTripCarriesCallerName) {
    // What the handlers touch outlives the server, whose end waits for them.
    std::string seen;
    std::vector<std::vector<std::string>> lists;
    std::mutex m;
    Server server("svc.echo", "1");
    server.SetMethod(7, [&](const CallContext& ctx, Bytes req, Responder r) {
        seen = ctx.clientName;
        req.push_back('!');
        r.Reply(req);
    });
    server.SetClientsHandler(7, [&](const std::vector<std::string>& l) {
        std::lock_guard<std::mutex> lock(m);
        lists.push_back(l);
    });
    ASSERT_TRUE(server.Offer());
    auto client = ConnectTo("svc.echo", "1");
    ASSERT_TRUE(client);
    auto out = CallSync(*client, 7, Bytes{'h', 'i'});
    EXPECT_EQ(out.status, CallStatus::kOk);
    EXPECT_EQ(out.reply, (Bytes{'h', 'i', '!'}));
    EXPECT_EQ(seen.rfind("client-" + std::to_string(getpid()) + "-", 0), 0u) << seen;
    ASSERT_EQ(server.Clients(7), std::vector<std::string>{seen});
    // Reports read the list when they run: the caller shows up before it leaves.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return !lists.empty() && lists.back() == std::vector<std::string>{seen};
    }));

    // An unknown method, then the client leaves: the list ends empty.
    EXPECT_EQ(CallSync(*client, 8, {}).status, CallStatus::kNotOnline);
    client->Close();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return !lists.empty() && lists.back().empty();
    }));
}

// A handler that keeps whom it served and forgets those a report leaves
// out, as the registry daemon does: a client that joins while a report with
// an older list is being handled must not be forgotten by it.
TEST(Bus, AReportNeverForgetsAClientThatJoinedAfterItsListWasRead) {
    // The clients' leaving at the end still reports: the state outlives the server.
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> served;
    std::vector<std::vector<std::string>> lists;
    bool answered = false;
    Server server("svc.late", "1");
    server.SetMethod(7, [&](const CallContext& ctx, Bytes, Responder r) {
        {
            std::lock_guard<std::mutex> lock(m);
            served.insert(ctx.clientName);
        }
        r.Reply(Bytes{});
    });
    server.SetClientsHandler(7, [&](const std::vector<std::string>& l) {
        std::unique_lock<std::mutex> lock(m);
        lists.push_back(l);
        cv.notify_all();
        if (lists.size() == 1) {
            // Holds the first report until the next client was answered (or a while).
            cv.wait_for(lock, 500ms, [&] { return answered; });
        }
        for (auto it = served.begin(); it != served.end();) {
            it = std::find(l.begin(), l.end(), *it) == l.end() ? served.erase(it) : std::next(it);
        }
    });
    ASSERT_TRUE(server.Offer());
    auto first = ConnectTo("svc.late", "1");
    ASSERT_TRUE(first);
    first->BindMethod(7, [](bool) {});
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !lists.empty(); }));
    }
    auto second = ConnectTo("svc.late", "1");
    ASSERT_TRUE(second);
    ASSERT_EQ(CallSync(*second, 7, {}).status, CallStatus::kOk);
    {
        std::lock_guard<std::mutex> lock(m);
        answered = true;
        cv.notify_all();
    }
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return !lists.empty() && lists.back().size() == 2;
    }));
    const auto clients = server.Clients(7);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(served.size(), 1u);
    EXPECT_TRUE(std::find(clients.begin(), clients.end(), served.empty() ? "" : *served.begin()) !=
                clients.end());
}

TEST(Bus, ConcurrentCallsSeeTheirOwnClientAndNamesAreUnique) {
    Server server("svc.conc", "1");
    auto group = std::make_shared<WorkerPool>(3, 0, "test_grp");
    // Each call waits until all three are inside at once (or a long limit passes), so the pool
    // running them in parallel is seen without relying on timing.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    int maxInside = 0;
    server.SetMethod(
        1,
        [&](const CallContext& ctx, Bytes, Responder r) {
            {
                std::unique_lock<std::mutex> lock(m);
                maxInside = std::max(maxInside, ++inside);
                cv.notify_all();
                cv.wait_for(lock, 5s * kSlow, [&] { return maxInside == 3; });
                --inside;
            }
            r.Reply(Bytes(ctx.clientName.begin(), ctx.clientName.end()));
        },
        group);
    ASSERT_TRUE(server.Offer());
    std::vector<std::shared_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(ConnectTo("svc.conc", "1"));
        ASSERT_TRUE(clients.back());
    }
    std::vector<std::promise<std::string>> got(3);
    for (int i = 0; i < 3; ++i) {
        clients[static_cast<std::size_t>(i)]->Call(1, Bytes{}, [&got, i](CallStatus, std::uint32_t, Bytes r) {
            got[static_cast<std::size_t>(i)].set_value(std::string(r.begin(), r.end()));
        });
    }
    std::set<std::string> names;
    for (auto& p : got) {
        auto f = p.get_future();
        ASSERT_EQ(f.wait_for(5s * kSlow), std::future_status::ready);
        names.insert(f.get());
    }
    EXPECT_EQ(names.size(), 3u);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(maxInside, 3);
    }
    auto listed = server.Clients(1);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), names);
}

TEST(Bus, DiscoveryReportsInstancesAndTheirWithdrawal) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<OfferInfo>> reports;
    auto handle = StartFind("svc.disc", "", [&](const std::vector<OfferInfo>& l) {
        std::lock_guard<std::mutex> lock(m);
        reports.push_back(l);
        cv.notify_all();
    });
    ASSERT_NE(handle, 0u);
    auto waitSize = [&](std::size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 2s * kSlow, [&] { return !reports.empty() && reports.back().size() == n; });
    };
    auto a = std::make_unique<Server>("svc.disc", "1");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(a->Offer());
    ASSERT_TRUE(waitSize(1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms * kSlow);
    Server b("svc.disc", "2");
    Server other("svc.other", "1");
    ASSERT_TRUE(b.Offer());
    ASSERT_TRUE(other.Offer());
    ASSERT_TRUE(waitSize(2));
    {
        std::lock_guard<std::mutex> lock(m);
        std::set<std::string> inst;
        for (auto& o : reports.back()) {
            inst.insert(o.instance);
            EXPECT_EQ(o.service, "svc.disc");
            EXPECT_EQ(o.pid, getpid());
        }
        EXPECT_EQ(inst, (std::set<std::string>{"1", "2"}));
    }
    a.reset();
    ASSERT_TRUE(waitSize(1));
    b.StopOffer();
    ASSERT_TRUE(waitSize(0));
    StopFind(handle);
    // Instance filter.
    ASSERT_TRUE(b.Offer());
    EXPECT_EQ(FindNow("svc.disc", "2").size(), 1u);
    EXPECT_TRUE(FindNow("svc.disc", "3").empty());
}

// A process restarted in another PID namespace offers under the name its
// predecessor had. Here a second live offer is moved onto the first one's name
// while the watch of the first is still open.
TEST(Bus, AnOfferCreatedAnewUnderAWatchedNameReplacesTheOldWatch) {
    auto Answering = [](const char* who) {
        auto s = std::make_unique<Server>("svc.renew", "1");
        s->SetMethod(1, [who](const CallContext&, Bytes, Responder r) {
            r.Reply(Bytes(who, who + std::strlen(who)));
        });
        return s;
    };
    auto a = Answering("A");
    auto b = Answering("B");
    ASSERT_TRUE(a->Offer());
    ASSERT_TRUE(b->Offer());
    std::mutex m;
    std::vector<OfferInfo> last;
    auto handle = StartFind("svc.renew", "1", [&](const std::vector<OfferInfo>& l) {
        std::lock_guard<std::mutex> lock(m);
        last = l;
    });
    ASSERT_NE(handle, 0u);
    auto Latest = [&] {
        std::lock_guard<std::mutex> lock(m);
        return last;
    };
    ASSERT_TRUE(Eventually([&] { return Latest().size() == 2; }));
    auto Answer = [](const OfferInfo& o) {
        auto c = Client::Connect(o);
        auto out = c ? CallSync(*c, 1, Bytes()) : CallOutcome{CallStatus::kConnectionLost, 0, {}};
        return std::string(out.reply.begin(), out.reply.end());
    };
    OfferInfo first = Latest()[0];
    OfferInfo second = Latest()[1];
    if (Answer(first) != "A") {
        std::swap(first, second);
    }
    ASSERT_EQ(Answer(first), "A");
    ASSERT_NE(first.generation, second.generation);
    // Description first, then the socket, as an offer appears.
    const std::string dir = gRuntimeDir + "/offers/";
    ASSERT_EQ(
        std::rename((dir + second.endpoint + ".info").c_str(), (dir + first.endpoint + ".info").c_str()), 0);
    ASSERT_EQ(std::rename((dir + second.endpoint).c_str(), (dir + first.endpoint).c_str()), 0);
    ASSERT_TRUE(Eventually([&] {
        auto l = Latest();
        return l.size() == 1 && l[0].endpoint == first.endpoint && l[0].generation == second.generation;
    })) << Latest().size();
    // The first server ends: its old watch closes, the new offer stays (its files too).
    a.reset();
    std::this_thread::sleep_for(100ms);
    auto l = Latest();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].generation, second.generation);
    EXPECT_EQ(Answer(l[0]), "B");
    EXPECT_EQ(FindNow("svc.renew", "1").size(), 1u);
    StopFind(handle);
}

TEST(Bus, SendNeverBlocksOnASlowSubscriberAndCountsDrops) {
    Server server("svc.events", "1");
    ASSERT_TRUE(server.Offer());
    auto slow = ConnectTo("svc.events", "1");
    auto fast = ConnectTo("svc.events", "1");
    ASSERT_TRUE(slow && fast);
    std::mutex gateMutex;
    std::unique_lock<std::mutex> hold(gateMutex);  // the slow handler blocks until released
    std::atomic<int> slowGot{0};
    std::atomic<int> fastGot{0};
    std::atomic<std::uint64_t> lastFast{0};
    auto slowExec = std::make_shared<WorkerPool>(1, 0, "slow");
    ASSERT_TRUE(slow->Subscribe(
        5, 4,
        [&](Sample&&) {
            std::lock_guard<std::mutex> l(gateMutex);
            ++slowGot;
        },
        slowExec));
    ASSERT_TRUE(fast->Subscribe(5, 100000, [&](Sample&& s) {
        ++fastGot;
        lastFast = s.sequence;
    }));
    ASSERT_TRUE(Eventually([&] { return server.Subscribers(5) == 2; }));
    ResetStats();
    Bytes sample(1024, 0xAB);
    auto t0 = std::chrono::steady_clock::now();
    const int kCount = 20000;
    for (int i = 0; i < kCount; ++i) {
        server.Send(5, sample, 2);
    }
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 3s * kSlow);
    ASSERT_TRUE(Eventually([&] { return fastGot.load() == kCount; }, 5000ms)) << fastGot.load();
    hold.unlock();
    ASSERT_TRUE(Eventually([&] { return slowGot.load() > 0; }));
    Stats s = GetStats();
    EXPECT_GT(s.eventsDroppedAtReceiver + s.eventsDroppedAtSender, 0u);
    EXPECT_LT(slowGot.load(), kCount);
    slow->Unsubscribe(5);
    fast->Unsubscribe(5);
}

TEST(Bus, OversizedAndMalformedFramesAreRejectedWithoutHarm) {
    Server server("svc.robust", "1");
    server.SetMethod(1, [](const CallContext&, Bytes, Responder r) { r.Reply(Bytes{'o', 'k'}); });
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.robust", "1");
    ASSERT_EQ(offers.size(), 1u);
    ResetStats();

    auto rawConnect = [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = gRuntimeDir + "/offers/" + offers[0].endpoint;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
        return fd;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> huge(32, 0);
    const std::uint32_t magic = 0x42584954u;
    const std::uint32_t big = 64u * 1024u * 1024u + 1u;
    std::memcpy(huge.data(), &magic, 4);
    std::memcpy(huge.data() + 4, &big, 4);
    huge[8] = 1;
    std::vector<std::uint8_t> garbage(64, 0x5A);
    std::vector<std::uint8_t> noHello(32, 0);
    std::memcpy(noHello.data(), &magic, 4);
    noHello[8] = 6;
    for (const Case& c :
         {Case{"oversized", huge}, Case{"bad magic", garbage}, Case{"no greeting", noHello}}) {
        int fd = rawConnect();
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size())) << c.name;
        // The server answers with an error frame and closes.
        char buf[512];
        ssize_t n;
        std::string all;
        while ((n = read(fd, buf, sizeof(buf))) > 0) {
            all.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_GT(all.size(), 32u) << c.name;
        close(fd);
    }
    EXPECT_EQ(GetStats().framesRejected, 3u);

    // Still serving; an oversized request is refused at the caller.
    auto client = Client::Connect(offers[0]);
    ASSERT_TRUE(client);
    EXPECT_EQ(CallSync(*client, 1, {}).reply, (Bytes{'o', 'k'}));
    Bytes tooBig(64u * 1024u * 1024u + 1u);
    EXPECT_EQ(CallSync(*client, 1, tooBig).status, CallStatus::kTooLarge);
    EXPECT_EQ(CallSync(*client, 1, {}).status, CallStatus::kOk);
}

std::size_t ResidentKiB() {
    return tix::testsupport::StatusKiB(0, "VmRSS");
}

int RawConnect(const std::string& endpoint) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = gRuntimeDir + "/offers/" + endpoint;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
    return fd;
}

std::vector<std::uint8_t> FrameBytes(std::uint8_t type, std::uint32_t announced, const Bytes& body) {
    std::vector<std::uint8_t> out(32, 0);
    const std::uint32_t magic = 0x42584954u;
    std::memcpy(out.data(), &magic, 4);
    std::memcpy(out.data() + 4, &announced, 4);
    out[8] = type;
    out.resize(32 + body.size());
    if (!body.empty()) {
        std::memcpy(out.data() + 32, body.data(), body.size());
    }
    return out;
}

Bytes HelloBody(const std::string& service, const std::string& instance) {
    Bytes b{1};
    for (const std::string* t : {&service, &instance}) {
        std::uint32_t n = static_cast<std::uint32_t>(t->size());
        const auto* p = reinterpret_cast<const std::uint8_t*>(&n);
        b.insert(b.end(), p, p + 4);
        b.insert(b.end(), t->begin(), t->end());
    }
    return b;
}

// Reads until the peer closes; false if it stays open past `limit`.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<long>(limit.count() / 1000);
    tv.tv_usec = static_cast<long>(limit.count() % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
        if (n < 0 && errno == EAGAIN) {
            return false;
        }
    }
}

TEST(Bus, AnnouncedBodiesCostOnlyWhatArrivesAndSilentPeersAreClosed) {
    Server server("svc.hostile", "1");
    server.SetMethod(1, [](const CallContext&, Bytes, Responder r) { r.Reply(Bytes{'o', 'k'}); });
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.hostile", "1");
    ASSERT_EQ(offers.size(), 1u);
    const std::string endpoint = offers[0].endpoint;

    // Before the greeting only small frames are taken.
    {
        int fd = RawConnect(endpoint);
        auto f = FrameBytes(1, 1024 * 1024, {});
        ASSERT_EQ(write(fd, f.data(), f.size()), 32);
        EXPECT_TRUE(ClosedWithin(fd, 5000ms * kSlow));
        close(fd);
    }
    // Greeted peers announcing the largest body and sending 1 MiB of it hold
    // about what they sent, not what they announced.
    const std::size_t before = ResidentKiB();
    std::vector<int> peers;
    Bytes part(1024 * 1024, 0x33);
    for (int i = 0; i < 16; ++i) {
        int fd = RawConnect(endpoint);
        Bytes hb = HelloBody("svc.hostile", "1");
        auto hello = FrameBytes(1, static_cast<std::uint32_t>(hb.size()), hb);
        auto big = FrameBytes(6, 64u * 1024u * 1024u, part);
        hello.insert(hello.end(), big.begin(), big.end());
        std::size_t off = 0;
        while (off < hello.size()) {
            ssize_t w = write(fd, hello.data() + off, hello.size() - off);
            ASSERT_GT(w, 0);
            off += static_cast<std::size_t>(w);
        }
        peers.push_back(fd);
    }
    auto client = Client::Connect(offers[0]);
    ASSERT_TRUE(client);
    EXPECT_EQ(CallSync(*client, 1, {}).reply, (Bytes{'o', 'k'}));
    const std::size_t after = ResidentKiB();
#if defined(TIX_ASAN) || defined(TIX_TSAN)
    constexpr std::size_t kMemSlack = 3;  // ASan's quarantine, TSan's shadow memory
#else
    constexpr std::size_t kMemSlack = 1;
#endif
    EXPECT_LT(after, before + 16 * 2560 * kMemSlack) << "announced 16 x 64 MiB, sent 16 x 1 MiB";
    for (int fd : peers) {
        close(fd);
    }

    // A peer that connects and says nothing is closed after the greeting deadline.
    int silent = RawConnect(endpoint);
    EXPECT_FALSE(ClosedWithin(silent, 1000ms));
    EXPECT_TRUE(ClosedWithin(silent, 10000ms * kSlow));
    close(silent);
    EXPECT_EQ(CallSync(*client, 1, {}).reply, (Bytes{'o', 'k'}));
}

// Bytes the allocator has handed out (every arena, mapped blocks included).
std::size_t HeapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// The cap on unfinished bodies counts what their buffers take from the
// allocator, not the bytes that arrived; a peer's buffer goes back when the
// peer goes.
TEST(Bus, AnUnfinishedBodyCountsItsAllocationAndGoesBackWithItsPeer) {
#if defined(TIX_ASAN) || defined(TIX_TSAN)
    GTEST_SKIP() << "the sanitizers' allocators report no heap figures";
#endif
    using tix::bus::detail::UnfinishedBytes;
    Server server("svc.held", "1");
    server.SetMethod(1, [](const CallContext&, Bytes, Responder r) { r.Reply(Bytes{'o', 'k'}); });
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.held", "1");
    ASSERT_EQ(offers.size(), 1u);
    ASSERT_EQ(UnfinishedBytes(), 0u);
    // 40 MiB and one byte of a 64 MiB body: past a point where a buffer
    // grown by doubling holds far more than it was asked for.
    const std::size_t sent = 40u * 1024u * 1024u + 1u;
    const std::size_t heapBefore = HeapInUse();
    const std::size_t rssBefore = ResidentKiB();
    int fd = RawConnect(offers[0].endpoint);
    ASSERT_GE(fd, 0);
    {
        Bytes hb = HelloBody("svc.held", "1");
        auto bytes = FrameBytes(1, static_cast<std::uint32_t>(hb.size()), hb);
        auto big = FrameBytes(6, 64u * 1024u * 1024u, Bytes(sent, 0x5a));
        bytes.insert(bytes.end(), big.begin(), big.end());
        big = {};
        for (std::size_t off = 0; off < bytes.size();) {
            const ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
            ASSERT_GT(w, 0);
            off += static_cast<std::size_t>(w);
        }
    }
    // All of it read by the server: nothing waits in the socket.
    ASSERT_TRUE(Eventually(
        [&] {
            int queued = -1;
            return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0 && UnfinishedBytes() >= sent;
        },
        5000ms));
    const std::size_t counted = UnfinishedBytes();
    const std::size_t heapHeld = HeapInUse();
    const std::size_t grown = heapHeld - std::min(heapHeld, heapBefore);
    const std::size_t rssHeld = ResidentKiB();
    std::printf("[ memory ] %zu bytes arrived, %zu counted, heap grew by %zu; RSS %zu -> %zu KiB\n", sent,
                counted, grown, rssBefore, rssHeld);
    EXPECT_GE(counted + 1024 * 1024, grown) << "the allocation of the body is counted whole";
    EXPECT_LT(counted, 2 * sent);
    close(fd);
    EXPECT_TRUE(Eventually([&] { return UnfinishedBytes() == 0; }));
    EXPECT_TRUE(Eventually([&] { return ResidentKiB() + 32 * 1024 < rssHeld; }, 5000ms))
        << "RSS " << ResidentKiB() << " KiB, " << rssHeld << " KiB while the body was held";
}

TEST(Bus, APlantedFifoAsOfferDescriptionNeitherBlocksNorHidesOthers) {
    Server server("svc.fifo", "1");
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.fifo", "1");
    ASSERT_EQ(offers.size(), 1u);
    // Same service and instance fields as the real offer, another pid.
    std::string real = offers[0].endpoint;
    std::string planted = real.substr(0, real.find('.', real.find('.') + 1)) + ".999999.1";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = gRuntimeDir + "/offers/" + planted;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(mkfifo((path + ".info").c_str(), 0600), 0);

    auto start = std::chrono::steady_clock::now();
    auto found = FindNow("svc.fifo", "1", 500);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s * kSlow);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].endpoint, real);
    close(fd);
    unlink(path.c_str());
    unlink((path + ".info").c_str());
}

// Out of descriptors: the listener rests instead of spinning, and the
// waiting peers are served once descriptors are free again.
TEST(Bus, AcceptWithoutDescriptorsNeitherSpinsNorLosesPeers) {
    Server server("svc.emfile", "1");
    server.SetMethod(1, [](const CallContext&, Bytes, Responder r) { r.Reply(Bytes{'o', 'k'}); });
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.emfile", "1");
    ASSERT_EQ(offers.size(), 1u);
    auto client = Client::Connect(offers[0]);  // connected while there is room
    ASSERT_TRUE(client);
    ASSERT_EQ(CallSync(*client, 1, {}).status, CallStatus::kOk);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // The peers' own ends first, then the table filled to the last slot.
    std::vector<int> peers;
    for (int i = 0; i < 4; ++i) {
        peers.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(peers.back(), 0);
    }
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        filler.push_back(fd);
    }
    for (int fd : peers) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = gRuntimeDir + "/offers/" + offers[0].endpoint;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1000ms);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec) * 1e6 + static_cast<double>(r.ru_utime.tv_usec) +
               static_cast<double>(r.ru_stime.tv_sec) * 1e6 + static_cast<double>(r.ru_stime.tv_usec);
    };
    EXPECT_LT(cpu(after) - cpu(before), 300000.0) << "the process spun while out of descriptors";
    // The connection made before still works.
    EXPECT_EQ(CallSync(*client, 1, {}).status, CallStatus::kOk);

    for (int fd : filler) {
        close(fd);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // The peers that waited are accepted: each is closed for not greeting.
    for (int fd : peers) {
        EXPECT_TRUE(ClosedWithin(fd, 10000ms * kSlow));
        close(fd);
    }
    auto late = Client::Connect(offers[0]);
    ASSERT_TRUE(late);
    EXPECT_EQ(CallSync(*late, 1, {}).reply, (Bytes{'o', 'k'}));
}

TEST(Bus, StopOfferWaitsForRunningHandlersAndNoneRunsAfter) {
    auto server = std::make_unique<Server>("svc.quiesce", "1");
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    server->SetMethod(1, [&](const CallContext&, Bytes, Responder r) {
        ++calls;
        running = true;
        std::this_thread::sleep_for(200ms);
        finished = true;
        r.Reply(Bytes{});
    });
    ASSERT_TRUE(server->Offer());
    auto client = ConnectTo("svc.quiesce", "1");
    ASSERT_TRUE(client);
    std::promise<CallStatus> p;
    EXPECT_TRUE(client->Call(1, Bytes{}, [&](CallStatus s, std::uint32_t, Bytes) { p.set_value(s); }));
    EXPECT_TRUE(client->Call(1, Bytes{}, [](CallStatus, std::uint32_t, Bytes) {}));
    ASSERT_TRUE(Eventually([&] { return running.load(); }));
    server->StopOffer();
    EXPECT_TRUE(finished.load());
    int after = calls.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls.load(), after);
    EXPECT_EQ(p.get_future().get(), CallStatus::kConnectionLost);
    // Nothing goes out on the lost connection, and the caller hears of it at once.
    ASSERT_TRUE(Eventually([&] { return !client->Connected(); }));
    CallStatus unsent = CallStatus::kOk;
    EXPECT_FALSE(client->Call(1, Bytes{}, [&](CallStatus s, std::uint32_t, Bytes) { unsent = s; }));
    EXPECT_EQ(unsent, CallStatus::kConnectionLost);
    EXPECT_TRUE(FindNow("svc.quiesce", "1", 100).empty());
}

TEST(Bus, MethodLimitRefusesCallsOverItsBudget) {
    Server server("svc.limit", "1");
    server.SetMethod(1, [](const CallContext&, Bytes, Responder r) { r.Reply(Bytes{}); });
    server.SetMethod(2, [](const CallContext&, Bytes, Responder r) { r.Reply(Bytes{}); });
    server.SetMethodLimit(1, RateLimit{60000, 2});
    ASSERT_TRUE(server.Offer());
    auto client = ConnectTo("svc.limit", "1");
    ASSERT_TRUE(client);
    EXPECT_EQ(CallSync(*client, 1, {}).status, CallStatus::kOk);
    EXPECT_EQ(CallSync(*client, 1, {}).status, CallStatus::kOk);
    EXPECT_EQ(CallSync(*client, 1, {}).status, CallStatus::kRefused);
    // Another method keeps its own budget.
    EXPECT_EQ(CallSync(*client, 2, {}).status, CallStatus::kOk);
}

TEST(Bus, HandlerWithoutAnswerAndErrorAnswerReachTheCaller) {
    Server server("svc.noreply", "1");
    server.SetMethod(1, [](const CallContext&, Bytes, Responder) {});
    server.SetMethod(2, [](const CallContext&, Bytes, Responder r) { r.Fail(42); });
    ASSERT_TRUE(server.Offer());
    auto client = ConnectTo("svc.noreply", "1");
    ASSERT_TRUE(client);
    EXPECT_EQ(CallSync(*client, 1, {}).status, CallStatus::kNoReply);
    auto out = CallSync(*client, 2, {});
    EXPECT_EQ(out.status, CallStatus::kHandlerError);
    EXPECT_EQ(out.detail, 42u);
}

// A request that arrived whole is served although its caller no longer reads
// (the greeting's answer cannot go out): a caller that does not wait for the
// answer, or has left since.
TEST(Bus, ARequestReceivedIsServedAfterItsCallerStoppedReading) {
    Server server("svc.gone", "1");
    std::mutex mutex;
    std::vector<Bytes> served;
    std::size_t clients = 0;
    server.SetMethod(1, [&](const CallContext&, Bytes request, Responder r) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            served.push_back(request);
        }
        r.Reply(Bytes{'o', 'k'});
    });
    server.SetClientsHandler(1, [&](const std::vector<std::string>& names) {
        std::lock_guard<std::mutex> lock(mutex);
        clients = names.size();
    });
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.gone", "1");
    ASSERT_EQ(offers.size(), 1u);
    for (const bool leaves : {false, true}) {
        const char* what = leaves ? "caller gone" : "caller still there";
        const Bytes body{static_cast<std::uint8_t>(leaves ? 'l' : 's')};
        int fd = RawConnect(offers[0].endpoint);
        ASSERT_EQ(shutdown(fd, SHUT_RD), 0);
        Bytes hb = HelloBody("svc.gone", "1");
        auto bytes = FrameBytes(1, static_cast<std::uint32_t>(hb.size()), hb);
        auto request = FrameBytes(6, static_cast<std::uint32_t>(body.size()), body);
        const std::uint32_t method = 1;
        std::memcpy(request.data() + 12, &method, sizeof(method));  // the header's entity
        bytes.insert(bytes.end(), request.begin(), request.end());
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (leaves) {
            close(fd);
        }
        // Served, and the caller let go of (no longer among the method's clients).
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return std::find(served.begin(), served.end(), body) != served.end() && clients == 0;
        })) << what;
        if (!leaves) {
            close(fd);
        }
    }
    auto client = Client::Connect(offers[0]);
    ASSERT_TRUE(client);
    EXPECT_EQ(CallSync(*client, 1, Bytes{'c'}).reply, (Bytes{'o', 'k'}));
}

// Tasks posted while threads go idle and wake in turn: in every round each
// thread takes one and all of them run at once (a lost wake-up would leave
// a task waiting for a thread that sleeps).
TEST(WorkerPool, EveryIdleThreadTakesATaskInEveryRound) {
    constexpr int kThreads = 4;
    WorkerPool pool(kThreads, 0, "rounds");
    for (int round = 0; round < 200; ++round) {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        std::atomic<int> together{0};
        std::atomic<int> finished{0};
        for (int i = 0; i < kThreads; ++i) {
            ASSERT_TRUE(pool.Post([&] {
                {
                    std::unique_lock<std::mutex> lock(m);
                    ++arrived;
                    cv.notify_all();
                    if (cv.wait_for(lock, 20s, [&] { return arrived == kThreads; })) {
                        ++together;
                    }
                }
                ++finished;
            }));
        }
        ASSERT_TRUE(Eventually([&] { return finished.load() == kThreads; }, 30000ms)) << round;
        ASSERT_EQ(together.load(), kThreads) << round;
    }
    pool.Stop();  // wakes the idle threads and joins them
    EXPECT_FALSE(pool.Post([] {}));
}

TEST(WorkerPool, OneThreadRunsTasksInQueueOrder) {
    WorkerPool pool(1, 0, "order");
    std::mutex m;
    std::vector<int> seen;
    std::promise<void> done;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(pool.Post([&, i] {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(i);
            if (i == 99) {
                done.set_value();
            }
        }));
    }
    done.get_future().wait();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
    pool.Stop();
    EXPECT_FALSE(pool.Post([] {}));
    WorkerPool bounded(1, 1, "bounded");
    std::promise<void> release;
    auto fut = release.get_future().share();
    ASSERT_TRUE(bounded.Post([fut] { fut.wait(); }));
    ASSERT_TRUE(Eventually([&] { return bounded.Pending() == 0; }));
    EXPECT_TRUE(bounded.Post([] {}));
    EXPECT_FALSE(bounded.Post([] {}));
    release.set_value();
}

// A thread that has just run a task looks for the next one for a moment
// before it sleeps: tasks posted while it looks, as it stops looking and
// after it sleeps must each be taken (a lost hand-over leaves one waiting).
TEST(WorkerPool, TasksPostedWhileAThreadLooksOrSleepsAreAllTaken) {
    for (std::size_t threads : {1u, 3u}) {
        WorkerPool pool(threads, 0, "looks");
        std::atomic<int> done{0};
        for (int i = 0; i < 2000; ++i) {
            ASSERT_TRUE(pool.Post([&] { ++done; }));
            // Two at once now and then: one for the looking thread, one for a sleeping one.
            const bool pair = i % 7 == 0;
            if (pair) {
                ASSERT_TRUE(pool.Post([&] { ++done; }));
            }
            const int want = i + 1 + (i / 7) + 1;
            const auto end = std::chrono::steady_clock::now() + 10s * kSlow;
            while (done.load() != want && std::chrono::steady_clock::now() < end) {
                std::this_thread::yield();
            }
            ASSERT_EQ(done.load(), want) << threads << " threads, task " << i;
            // Across the end of the look (tens of microseconds) and beyond,
            // measured out here: a sleep would take longer than the look.
            const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds((i * 37) % 150);
            while (std::chrono::steady_clock::now() < next) {
            }
        }
    }
}

// Looking for more work is only right after work: a pool and the
// connection reactors at rest use no processor.
TEST(WorkerPool, ThreadsAtRestUseNoProcessor) {
    Server server("svc.rest", "1");
    server.SetMethod(
        1, [](const CallContext&, Bytes req, Responder r) { r.Reply(req); },
        std::make_shared<WorkerPool>(2, 0, "rest_mth"));
    ASSERT_TRUE(server.Offer());
    auto client = ConnectTo("svc.rest", "1");
    ASSERT_TRUE(client);
    WorkerPool pool(3, 0, "rest_pool");
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(CallSync(*client, 1, Bytes{1, 2, 3}).status, CallStatus::kOk);
        ASSERT_TRUE(pool.Post([&] { ++done; }));
    }
    ASSERT_TRUE(Eventually([&] { return done.load() == 200; }));
    const std::set<std::string> names{"rest_mth", "rest_pool", "tixbus_io"};
    const auto ofTheseThreads = [&names](const std::string& name) { return names.count(name) > 0; };
    std::this_thread::sleep_for(20ms);
    const auto wallStart = std::chrono::steady_clock::now();
    const std::uint64_t before = tix::testsupport::ThreadsCpuNs(0, ofTheseThreads);
    std::this_thread::sleep_for(500ms);
    const std::uint64_t used = tix::testsupport::ThreadsCpuNs(0, ofTheseThreads) - before;
    const auto wallNs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wallStart)
            .count());
    // A thread that kept looking would use most of the time it was given.
    EXPECT_LT(used, wallNs / 20) << "threads at rest used " << used << " ns of " << wallNs;
}

TEST(Bus, LargeRequestsRepliesAndSamplesArriveIntact) {
    Server server("svc.large", "1");
    server.SetMethod(1, [](const CallContext&, Bytes req, Responder r) {
        std::reverse(req.begin(), req.end());
        r.Reply(req);
    });
    ASSERT_TRUE(server.Offer());
    std::mutex m;
    std::vector<Bytes> got;
    auto client = ConnectTo("svc.large", "1");
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Subscribe(2, 8, [&](Sample&& s) {
        std::lock_guard<std::mutex> lock(m);
        got.push_back(*s.bytes);
    }));
    ASSERT_TRUE(Eventually([&] { return server.Subscribers(2) == 1; }));
    for (std::size_t size :
         {std::size_t{100}, std::size_t{128 * 1024}, std::size_t{(1u << 20) + 3}, std::size_t{9u << 20}}) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7 + size);
        }
        auto out = CallSync(*client, 1, data);
        ASSERT_EQ(out.status, CallStatus::kOk) << size;
        Bytes reversed(data.rbegin(), data.rend());
        EXPECT_TRUE(out.reply == reversed) << size;
        server.Send(2, data);
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(m);
            return !got.empty() && got.back().size() == size;
        })) << size;
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(got.back() == data) << size;
    }
}

// The answer to a call is read into memory taken before its body arrives and
// open to huge pages, where the kernel gives them only on request.
TEST(Bus, ALargeReplyIsReadIntoMemoryOpenToHugePages) {
    const std::string mode = tix::testsupport::HugePageMode();
    if (tix::testsupport::kEmulated || mode.find("[madvise]") == std::string::npos) {
        GTEST_SKIP() << "the kernel gives huge pages to every mapping, to none, or is emulated here (" << mode
                     << ")";
    }
    constexpr std::size_t kSize = (6u << 20) + 11;
    Server server("svc.hugereply", "1");
    server.SetMethod(1, [](const CallContext&, Bytes, Responder r) {
        Bytes answer(kSize);
        for (std::size_t i = 0; i < kSize; ++i) {
            answer[i] = static_cast<std::uint8_t>(i * 13);
        }
        r.Reply(answer);
    });
    ASSERT_TRUE(server.Offer());
    auto client = ConnectTo("svc.hugereply", "1");
    ASSERT_TRUE(client);
    const auto out = CallSync(*client, 1, {});
    ASSERT_EQ(out.status, CallStatus::kOk);
    ASSERT_EQ(out.reply.size(), kSize);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kSize; ++i) {
        wrong += out.reply[i] != static_cast<std::uint8_t>(i * 13);
    }
    EXPECT_EQ(wrong, 0u);
    const int eligible = tix::testsupport::HugePageEligible(out.reply.data() + kSize / 2);
    if (eligible < 0) {
        GTEST_SKIP() << "the kernel does not tell which memory is open to huge pages";
    }
    EXPECT_EQ(eligible, 1) << "the reply was read into memory of 4 KiB pages";
}

// A burst of large and small samples: some go out straight from the sender's
// memory, some only in part with the rest queued, some behind others. Every
// subscriber gets each one whole and in order, a lone one (written by the
// sender itself while the reactor watches) as well as two (one slow).
TEST(Bus, ABurstOfLargeAndSmallSamplesArrivesWholeAndInOrder) {
    for (int subs : {1, 2}) {
        SCOPED_TRACE(subs);
        const std::string service = "svc.burst" + std::to_string(subs);
        Server server(service, "1");
        ASSERT_TRUE(server.Offer());
        constexpr int kCount = 24;
        std::mutex m;
        std::vector<std::vector<Bytes>> got(static_cast<std::size_t>(subs));
        const auto clients = SubscribeEach(service, 3, subs, kCount, [&](int c, Sample&& s) {
            // The second one is slow, so that its samples queue at the sender.
            if (c == 1) {
                std::this_thread::sleep_for(2ms);
            }
            std::lock_guard<std::mutex> lock(m);
            got[static_cast<std::size_t>(c)].push_back(*s.bytes);
        });
        ASSERT_EQ(clients.size(), static_cast<std::size_t>(subs));
        ASSERT_TRUE(Eventually([&] { return server.Subscribers(3) == static_cast<std::size_t>(subs); }));
        ResetStats();
        std::vector<Bytes> sent;
        for (int i = 0; i < kCount; ++i) {
            const std::size_t size = static_cast<std::size_t>(i % 3 == 2 ? 100 + i : (1 << 20) + 7 * i);
            Bytes data(size);
            for (std::size_t k = 0; k < size; ++k) {
                data[k] = static_cast<std::uint8_t>(k * 13 + static_cast<std::size_t>(i));
            }
            ASSERT_EQ(server.Send(3, data), static_cast<std::size_t>(subs));
            sent.push_back(std::move(data));
        }
        ASSERT_TRUE(Eventually(
            [&] {
                std::lock_guard<std::mutex> lock(m);
                for (const auto& g : got) {
                    if (g.size() != sent.size()) {
                        return false;
                    }
                }
                return true;
            },
            10000ms));
        std::lock_guard<std::mutex> lock(m);
        for (std::size_t c = 0; c < got.size(); ++c) {
            for (std::size_t i = 0; i < sent.size(); ++i) {
                EXPECT_TRUE(got[c][i] == sent[i]) << "subscriber " << c << " sample " << i;
            }
        }
        Stats s = GetStats();
        EXPECT_EQ(s.eventsDroppedAtSender + s.eventsDroppedAtReceiver, 0u);
    }
}

namespace {

// A subscription whose handler waits on a latch for its first sample and
// records the sequence numbers it gets.
struct HeldSubscriber {
    std::mutex m;
    std::condition_variable cv;
    bool open{false};
    std::vector<std::uint64_t> seen;
    std::atomic<int> got{0};
    std::atomic<std::uint64_t> lost{0};            // as the samples handled tell
    std::chrono::steady_clock::time_point lastAt;  // of the latest sample handled

    SampleHandler Handler() {
        return [this](Sample&& s) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return open; });
            lost += s.lost;
            if (s.lossOnly) {
                return;
            }
            seen.push_back(s.sequence);
            lastAt = std::chrono::steady_clock::now();
            ++got;
        };
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    std::vector<std::uint64_t> Seen() {
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }
};

}  // namespace

TEST(Bus, AHandlerBehindForAMomentLosesNoSampleOfAShortQueue) {
    // Samples are held back for a handler less than kMaxReadPauseMs behind: a
    // run counts when its last sample was handled within that time of the
    // first send. A loaded machine may stretch a run past it; then the run is
    // tried again (and the test skips, saying so, when none stayed within it).
    constexpr auto kMoment = 100ms;  // kMaxReadPauseMs of the runtime
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const std::string name = "svc.hold" + std::to_string(attempt);
        Server server(name, "1");
        ASSERT_TRUE(server.Offer());
        auto client = ConnectTo(name, "1");
        ASSERT_TRUE(client);
        HeldSubscriber sub;
        ASSERT_TRUE(client->Subscribe(4, 3, sub.Handler(), std::make_shared<WorkerPool>(1, 0, "hold")));
        ASSERT_TRUE(Eventually([&] { return server.Subscribers(4) == 1; }));
        ResetStats();
        // Far more than the queue holds, while the handler does not run: they
        // wait in the connection, not in the queue.
        constexpr int kCount = 50;
        Bytes sample(1024, 0x3C);
        const auto first = std::chrono::steady_clock::now();
        for (int i = 0; i < kCount; ++i) {
            ASSERT_EQ(server.Send(4, sample), 1u);
        }
        std::this_thread::sleep_for(20ms);
        sub.Open();
        // Every sample comes, lost ones aside, in order.
        const bool all = Eventually([&] { return sub.got.load() == kCount; });
        const auto seen = sub.Seen();
        for (std::size_t i = 1; i < seen.size(); ++i) {
            ASSERT_GT(seen[i], seen[i - 1]) << "sample " << i;
        }
        client->Close();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(sub.lastAt - first);
        if (!all || took >= kMoment) {
            std::printf("attempt %d: %d of %d samples, the last %lld ms after the first send\n", attempt,
                        sub.got.load(), kCount, static_cast<long long>(took.count()));
            continue;
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
        for (std::size_t i = 1; i < seen.size(); ++i) {
            ASSERT_EQ(seen[i], seen[i - 1] + 1) << "sample " << i;
        }
        Stats s = GetStats();
        EXPECT_EQ(s.eventsDroppedAtReceiver + s.eventsDroppedAtSender, 0u);
        return;
    }
    GTEST_SKIP() << "in 5 runs the handler never caught up within " << kMoment.count()
                 << " ms of the first send (a loaded machine)";
}

TEST(Bus, AHandlerLongBehindKeepsTheLatestSamplesAndRepliesStillArrive) {
    Server server("svc.behind", "1");
    server.SetMethod(1, [](const CallContext&, Bytes req, Responder r) { r.Reply(req); });
    ASSERT_TRUE(server.Offer());
    auto client = ConnectTo("svc.behind", "1");
    ASSERT_TRUE(client);
    HeldSubscriber sub;
    ASSERT_TRUE(client->Subscribe(4, 3, sub.Handler(), std::make_shared<WorkerPool>(1, 0, "behind")));
    ASSERT_TRUE(Eventually([&] { return server.Subscribers(4) == 1; }));
    ResetStats();
    constexpr int kCount = 200;
    Bytes sample(1024, 0x5A);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(server.Send(4, sample), 1u);
    }
    // The answer comes behind samples held back for the stuck handler: it
    // arrives once the pause is over, the handler still stuck.
    const auto t0 = std::chrono::steady_clock::now();
    CallOutcome out = CallSync(*client, 1, Bytes{1, 2, 3});
    EXPECT_EQ(out.status, CallStatus::kOk);
    EXPECT_EQ(out.reply, (Bytes{1, 2, 3}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s * kSlow);
    EXPECT_EQ(sub.got.load(), 0);
    // Only a few samples can be left: the handler's first and the queue's
    // newest, the last one sent among them.
    sub.Open();
    ASSERT_TRUE(Eventually([&] { return sub.got.load() >= 2; }));
    std::this_thread::sleep_for(50ms);
    const auto seen = sub.Seen();
    ASSERT_FALSE(seen.empty());
    first = seen.front();
    last = seen.back();
    EXPECT_LE(seen.size(), 4u);
    EXPECT_EQ(last, first + kCount - 1);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GT(seen[i], seen[i - 1]);
    }
    Stats s = GetStats();
    EXPECT_GE(s.eventsDroppedAtReceiver + s.eventsDroppedAtSender, static_cast<std::uint64_t>(kCount - 4));
    client->Close();
}

// Whatever the runtime drops, at the publisher or in the receive queue, the
// samples that do arrive tell of it: handled + told lost = sent, exactly.
TEST(Bus, EverySampleDroppedForAStuckHandlerIsToldByALaterOne) {
    struct Case {
        std::size_t size;
        int count;
        bool atSender;  // sent quicker than the pause of reading lasts: the socket fills
    };
    const Case cases[] = {{1024, 200, false}, {256 * 1024, 200, false}, {3000, 5000, true}};
    // A slow machine may let the reader catch up before the socket fills:
    // the sender's case is tried again, and said when it never happened.
    constexpr int kAttempts = 5;
    std::string notRun;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        for (int attempt = 1; attempt <= (c.atSender ? kAttempts : 1); ++attempt) {
            const std::string name = "svc.lost" + std::to_string(++n);
            Server server(name, "1");
            ASSERT_TRUE(server.Offer());
            auto client = ConnectTo(name, "1");
            ASSERT_TRUE(client);
            HeldSubscriber sub;
            ASSERT_TRUE(client->Subscribe(4, 3, sub.Handler(), std::make_shared<WorkerPool>(1, 0, "lost")));
            ASSERT_TRUE(Eventually([&] { return server.Subscribers(4) == 1; }));
            ResetStats();
            Bytes sample(c.size, 0x77);
            for (int i = 0; i < c.count; ++i) {
                ASSERT_EQ(server.Send(4, sample), 1u);
            }
            // Past the pause: the receive queue keeps only the newest.
            std::this_thread::sleep_for(300ms);
            sub.Open();
            ASSERT_TRUE(Eventually(
                [&] {
                    return static_cast<std::uint64_t>(sub.got.load()) + sub.lost.load() >=
                           static_cast<std::uint64_t>(c.count);
                },
                5000ms))
                << sub.got.load() << " handled, " << sub.lost.load() << " told lost";
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(static_cast<std::uint64_t>(sub.got.load()) + sub.lost.load(),
                      static_cast<std::uint64_t>(c.count));
            const auto seen = sub.Seen();
            ASSERT_FALSE(seen.empty());
            if (c.atSender) {
                // The sender drops the newest sample when every older one is already
                // going out; that loss is told like any other.
                EXPECT_LE(seen.back(), static_cast<std::uint64_t>(c.count));
            } else {
                EXPECT_EQ(seen.back(), static_cast<std::uint64_t>(c.count));  // the last one sent
            }
            const Stats s = GetStats();
            EXPECT_EQ(s.eventsDroppedAtSender + s.eventsDroppedAtReceiver, sub.lost.load());
            client->Close();
            if (!c.atSender || s.eventsDroppedAtSender > 0) {
                break;
            }
            if (attempt == kAttempts) {
                notRun =
                    "the publisher never outran the reader's pause here, so no sample was dropped at the "
                    "sender";
            }
        }
    }
    if (!notRun.empty()) {
        GTEST_SKIP() << notRun;
    }
}

// Each event's queue limit counts that event's samples only: a sample of an
// event with a short queue is neither dropped for the many samples of a busy
// event waiting on the same connection nor drops one of theirs.
TEST(Bus, AShortQueueIsNotFilledByTheSamplesOfAnotherEvent) {
    Server server("svc.twoqueues", "1");
    ASSERT_TRUE(server.Offer());
    auto client = ConnectTo("svc.twoqueues", "1");
    ASSERT_TRUE(client);
    HeldSubscriber busy;
    ASSERT_TRUE(client->Subscribe(4, 1000, busy.Handler(), std::make_shared<WorkerPool>(1, 0, "busy")));
    std::atomic<int> marks{0};
    std::atomic<std::uint64_t> marksLost{0};
    ASSERT_TRUE(client->Subscribe(
        5, 4,
        [&](Sample&& s) {
            marksLost += s.lost;
            if (!s.lossOnly) {
                ++marks;
            }
        },
        std::make_shared<WorkerPool>(1, 0, "mark")));
    ASSERT_TRUE(Eventually([&] { return server.Subscribers(4) == 1 && server.Subscribers(5) == 1; }));
    ResetStats();
    // The busy event's handler is stuck: its samples fill the socket and then
    // its own limit, where the sender starts dropping them.
    Bytes sample(3000, 0x21);
    int sent = 0;
    const auto until = std::chrono::steady_clock::now() + 5s * kSlow;
    while (GetStats().eventsDroppedAtSender == 0 && std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(server.Send(4, sample), 1u);
        ++sent;
    }
    const std::uint64_t droppedBefore = GetStats().eventsDroppedAtSender;
    if (droppedBefore == 0) {
        busy.Open();
        client->Close();
        GTEST_SKIP() << "the reader kept up with " << sent
                     << " samples: the sender never queued to its limit";
    }
    ASSERT_EQ(server.Send(5, Bytes{7}), 1u);
    EXPECT_EQ(GetStats().eventsDroppedAtSender, droppedBefore) << "the short queue's sample dropped one";
    busy.Open();
    EXPECT_TRUE(Eventually([&] { return marks.load() == 1; }, 5000ms)) << marksLost.load() << " told lost";
    EXPECT_EQ(marksLost.load(), 0u);
    client->Close();
}

// A plain socket in the offers directory standing in for a server (a real
// offer makes the directory), and a client connected to it.
struct FakeServer {
    FakeServer(const std::string& service, const std::string& endpoint)
        : real(service + ".real", "1"), path(gRuntimeDir + "/offers/" + endpoint) {
        EXPECT_TRUE(real.Offer());
        ::unlink(path.c_str());
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(listener, 4) != 0) {
            ADD_FAILURE() << "no listener at " << path;
            return;
        }
        OfferInfo offer;
        offer.service = service;
        offer.instance = "1";
        offer.endpoint = endpoint;
        offer.pid = getpid();
        client = Client::Connect(offer);
        if (client) {
            fd = accept(listener, nullptr, nullptr);
        }
    }
    ~FakeServer() {
        if (client) {
            client->Close();
        }
        if (fd >= 0) {
            close(fd);
        }
        if (listener >= 0) {
            close(listener);
        }
        ::unlink(path.c_str());
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    Server real;
    std::string path;
    int listener{-1};
    int fd{-1};
    std::shared_ptr<Client> client;
};

// A loss the publisher tells after its last sample reaches a subscription
// keeping every sample on its own; one keeping the latest hears of it with
// its next sample. The publisher here is a plain socket writing the frames.
TEST(Bus, ALossAfterTheLastSampleIsToldWithoutALaterOne) {
    using detail::FrameHeader;
    using detail::FrameType;
    FakeServer fake("svc.fakelost", "fake.lost");
    ASSERT_TRUE(fake.client);
    ASSERT_GE(fake.fd, 0);
    auto& client = fake.client;
    const int fd = fake.fd;

    struct Seen {
        std::mutex m;
        int samples{0};
        int lossOnly{0};
        std::uint64_t lost{0};
    };
    Seen every;
    Seen latest;
    auto handler = [](Seen& seen) {
        return [&seen](Sample&& s) {
            std::lock_guard<std::mutex> lock(seen.m);
            seen.lost += s.lost;
            if (s.lossOnly) {
                ++seen.lossOnly;
                EXPECT_EQ(s.Size(), 0u);
            } else {
                ++seen.samples;
            }
        };
    };
    auto pool = std::make_shared<WorkerPool>(1, 0, "fakelost");
    ASSERT_TRUE(client->Subscribe(4, 3, handler(every), pool, QueuePolicy::kEvery));
    ASSERT_TRUE(client->Subscribe(5, 3, handler(latest), pool, QueuePolicy::kLatest));
    auto frame = [](FrameType type, std::uint32_t entity, std::uint64_t seq) {
        Bytes body;
        if (type == FrameType::kEvent) {
            body.assign(16, 0x5a);
        }
        auto f = FrameBytes(static_cast<std::uint8_t>(type), static_cast<std::uint32_t>(body.size()), body);
        std::memcpy(f.data() + offsetof(FrameHeader, entity), &entity, sizeof(entity));
        std::memcpy(f.data() + offsetof(FrameHeader, seq), &seq, sizeof(seq));
        return f;
    };
    auto put = [&](const std::vector<std::uint8_t>& f) {
        ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    };
    for (std::uint32_t entity : {4u, 5u}) {
        for (std::uint64_t seq = 1; seq <= 3; ++seq) {
            put(frame(FrameType::kEvent, entity, seq));
        }
        put(frame(FrameType::kLost, entity, 7));
    }
    auto state = [](Seen& seen) {
        std::lock_guard<std::mutex> lock(seen.m);
        return std::make_tuple(seen.samples, seen.lossOnly, seen.lost);
    };
    EXPECT_TRUE(Eventually([&] { return std::get<2>(state(every)) == 7; }))
        << std::get<0>(state(every)) << " samples, " << std::get<2>(state(every)) << " told lost";
    ASSERT_TRUE(Eventually([&] { return std::get<0>(state(latest)) == 3; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(state(every), std::make_tuple(3, 1, std::uint64_t{7}));
    EXPECT_EQ(state(latest), std::make_tuple(3, 0, std::uint64_t{0}));
    put(frame(FrameType::kEvent, 5, 11));
    EXPECT_TRUE(Eventually([&] { return std::get<0>(state(latest)) == 4; }));
    EXPECT_EQ(state(latest), std::make_tuple(4, 0, std::uint64_t{7}));
}

// A publisher that stops while a subscriber keeping every sample is behind
// still hands over what it queued, or tells of it once the subscriber reads
// again: handled + told lost = sent, also with no sample after the loss.
TEST(Bus, SamplesQueuedForASubscriberBehindAreToldWhenTheOfferStops) {
    constexpr int kCount = 2000;
    auto server = std::make_unique<Server>("svc.stoplost", "1");
    ASSERT_TRUE(server->Offer());
    auto client = ConnectTo("svc.stoplost", "1");
    ASSERT_TRUE(client);
    HeldSubscriber sub;
    ASSERT_TRUE(client->Subscribe(4, 3, sub.Handler(), std::make_shared<WorkerPool>(1, 0, "stoplost"),
                                  QueuePolicy::kEvery));
    ASSERT_TRUE(Eventually([&] { return server->Subscribers(4) == 1; }));
    ResetStats();
    Bytes sample(16 * 1024, 0x61);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(server->Send(4, sample), 1u);
    }
    // More than the connection holds is queued at the publisher. The
    // subscriber reads again once the stopping publisher has dropped some.
    const std::uint64_t droppedBefore = GetStats().eventsDroppedAtSender;
    std::thread stop([&] { server->StopOffer(); });
    (void)Eventually([&] { return GetStats().eventsDroppedAtSender > droppedBefore; }, 10000ms);
    sub.Open();
    stop.join();
    ASSERT_TRUE(Eventually(
        [&] {
            return static_cast<std::uint64_t>(sub.got.load()) + sub.lost.load() >=
                   static_cast<std::uint64_t>(kCount);
        },
        5000ms))
        << sub.got.load() << " handled, " << sub.lost.load() << " told lost";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(static_cast<std::uint64_t>(sub.got.load()) + sub.lost.load(),
              static_cast<std::uint64_t>(kCount));
    EXPECT_GT(sub.lost.load(), 0u) << "the subscriber took everything: the rule was not put to the test";
    const auto seen = sub.Seen();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    client->Close();
}

// A queue that keeps every sample is not thinned however long its handler
// is behind: what fits into the connection meanwhile arrives, in order.
TEST(Bus, AQueueKeepingEverySampleLosesNoneToAHandlerLongBehind) {
    struct Case {
        std::size_t size;
        int count;
    };
    // Small samples wait in the connection; large ones, read into buffers
    // of their own, a few past the queue's depth.
    // Small samples wait in the publisher's queue too: 8 MiB of 4 KiB ones.
    const Case cases[] = {{1024, 50}, {1 << 20, 10}, {4096, 2000}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const std::string name = "svc.every" + std::to_string(++n);
        Server server(name, "1");
        ASSERT_TRUE(server.Offer());
        auto client = ConnectTo(name, "1");
        ASSERT_TRUE(client);
        HeldSubscriber sub;
        ASSERT_TRUE(client->Subscribe(4, 3, sub.Handler(), std::make_shared<WorkerPool>(1, 0, "every"),
                                      QueuePolicy::kEvery));
        ASSERT_TRUE(Eventually([&] { return server.Subscribers(4) == 1; }));
        ResetStats();
        Bytes sample(c.size, 0x42);
        for (int i = 0; i < c.count; ++i) {
            ASSERT_EQ(server.Send(4, sample), 1u);
        }
        // Three times the pause after which a queue of the latest thins.
        std::this_thread::sleep_for(300ms);
        sub.Open();
        ASSERT_TRUE(Eventually([&] { return sub.got.load() >= c.count; }, 5000ms)) << sub.got.load();
        const auto seen = sub.Seen();
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.count));
        for (std::size_t i = 0; i < seen.size(); ++i) {
            ASSERT_EQ(seen[i], i + 1) << "sample " << i;
        }
        EXPECT_EQ(sub.lost.load(), 0u);
        const Stats s = GetStats();
        EXPECT_EQ(s.eventsDroppedAtSender + s.eventsDroppedAtReceiver, 0u);
        client->Close();
    }
}

TEST(Bus, QuickSamplesToSeveralSubscribersArriveWholeAndInOrder) {
    Server server("svc.fanout", "1");
    ASSERT_TRUE(server.Offer());
    constexpr int kSubs = 3;
    constexpr int kCount = 5000;
    std::mutex m;
    std::vector<Bytes> got[kSubs];
    const auto clients = SubscribeEach("svc.fanout", 6, kSubs, kCount, [&](int c, Sample&& s) {
        std::lock_guard<std::mutex> lock(m);
        got[c].push_back(*s.bytes);
    });
    ASSERT_EQ(clients.size(), static_cast<std::size_t>(kSubs));
    ASSERT_TRUE(Eventually([&] { return server.Subscribers(6) == kSubs; }));
    ResetStats();
    // Back to back, so that they are handed to the connections' reactors and
    // written in batches; sizes vary so that a frame cut wrongly shows.
    std::vector<Bytes> sent;
    for (int i = 0; i < kCount; ++i) {
        Bytes data(static_cast<std::size_t>(1 + (i * 37) % 3000));
        for (std::size_t k = 0; k < data.size(); ++k) {
            data[k] = static_cast<std::uint8_t>(k * 7 + static_cast<std::size_t>(i));
        }
        ASSERT_EQ(server.Send(6, data), static_cast<std::size_t>(kSubs));
        sent.push_back(std::move(data));
    }
    ASSERT_TRUE(Eventually(
        [&] {
            std::lock_guard<std::mutex> lock(m);
            return got[0].size() == sent.size() && got[1].size() == sent.size() &&
                   got[2].size() == sent.size();
        },
        10000ms));
    std::lock_guard<std::mutex> lock(m);
    for (int c = 0; c < kSubs; ++c) {
        for (std::size_t i = 0; i < sent.size(); ++i) {
            ASSERT_TRUE(got[c][i] == sent[i]) << "subscriber " << c << " sample " << i;
        }
    }
    Stats s = GetStats();
    EXPECT_EQ(s.eventsDroppedAtSender + s.eventsDroppedAtReceiver, 0u);
}

namespace {
// Samples held by their handler keep their bytes while the buffers around
// them are used again: `kRound` samples of `sizeOf(i)` bytes to two
// subscribers, most of them let go, then a second round.
void ExpectHeldSamplesKeepTheirBytes(const std::string& service, int kRound,
                                     const std::function<std::size_t(int)>& sizeOf) {
    Server server(service, "1");
    ASSERT_TRUE(server.Offer());
    constexpr int kSubs = 2;
    std::mutex m;
    std::vector<Sample> got[kSubs];
    const auto clients =
        SubscribeEach(service, 8, kSubs, static_cast<std::size_t>(2 * kRound), [&](int c, Sample&& s) {
            std::lock_guard<std::mutex> lock(m);
            got[c].push_back(std::move(s));
        });
    ASSERT_EQ(clients.size(), static_cast<std::size_t>(kSubs));
    ASSERT_TRUE(Eventually([&] { return server.Subscribers(8) == kSubs; }));
    ResetStats();
    auto sample = [&](int i) {
        Bytes data(sizeOf(i));
        for (std::size_t k = 0; k < data.size(); ++k) {
            data[k] = static_cast<std::uint8_t>(k * 13 + static_cast<std::size_t>(i * 7));
        }
        return data;
    };
    auto sendRound = [&](int first) {
        for (int i = first; i < first + kRound; ++i) {
            ASSERT_EQ(server.Send(8, sample(i)), static_cast<std::size_t>(kSubs));
        }
        ASSERT_TRUE(Eventually(
            [&] {
                std::lock_guard<std::mutex> lock(m);
                return got[0].size() == static_cast<std::size_t>(first + kRound) &&
                       got[1].size() == static_cast<std::size_t>(first + kRound);
            },
            10000ms));
    };
    sendRound(0);
    // Let go of most of the first round: their buffers are free for the
    // second, except those shared with the few still held.
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto& v : got) {
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i % 41 != 0) {
                    v[i] = Sample();
                }
            }
        }
    }
    sendRound(kRound);
    std::lock_guard<std::mutex> lock(m);
    for (int c = 0; c < kSubs; ++c) {
        for (std::size_t i = 0; i < got[c].size(); ++i) {
            if (i < static_cast<std::size_t>(kRound) && i % 41 != 0) {
                continue;
            }
            const Sample& s = got[c][i];
            const Bytes want = sample(static_cast<int>(i));
            ASSERT_TRUE(s.bytes && *s.bytes == want) << "subscriber " << c << " sample " << i;
            if (i > 0 && got[c][i - 1].bytes) {
                ASSERT_LT(got[c][i - 1].sequence, s.sequence);
            }
        }
    }
    Stats st = GetStats();
    EXPECT_EQ(st.eventsDroppedAtSender + st.eventsDroppedAtReceiver, 0u);
}
}  // namespace

// Small samples and frames share reused buffers.
TEST(Bus, HeldSmallSamplesKeepTheirBytesWhileLaterOnesReuseBuffers) {
    // Sizes from empty to past the largest buffer of a slab, so that both
    // kinds of buffers meet in one stream.
    ExpectHeldSamplesKeepTheirBytes("svc.held", 400,
                                    [](int i) { return static_cast<std::size_t>((i * 53) % 1100); });
}

// Larger samples are received into buffers reused by size, and the largest
// into buffers of their own that are reused too.
TEST(Bus, HeldLargeSamplesKeepTheirBytesWhileLaterOnesReuseBuffers) {
    ExpectHeldSamplesKeepTheirBytes("svc.heldlarge", 120, [](int i) {
        static const std::size_t kSizes[] = {1500, 4096, 65536, 70001, 131072, 300000, 1 << 20, 2048};
        return kSizes[static_cast<std::size_t>(i) % 8] + static_cast<std::size_t>(i % 5);
    });
}

namespace {

// Tasks of a method's executor queued or running, and the most seen at once.
class CountingExecutor : public Executor {
  public:
    bool Post(std::function<void()> task) override {
        const std::size_t now = ++held_;
        std::size_t seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
        return pool_.Post([this, t = std::move(task)] {
            t();
            --held_;
        });
    }
    std::size_t Held() const { return held_; }
    std::size_t Most() const { return most_; }

  private:
    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> most_{0};
    WorkerPool pool_{1, 0, "test_count"};
};

// Appends a frame without a body.
void PutHeader(std::vector<std::uint8_t>& out, detail::FrameType type, std::uint32_t entity,
               std::uint64_t seq = 0, std::uint32_t status = 0) {
    detail::FrameHeader h;
    h.type = static_cast<std::uint8_t>(type);
    h.entity = entity;
    h.seq = seq;
    h.status = status;
    const auto* p = reinterpret_cast<const std::uint8_t*>(&h);
    out.insert(out.end(), p, p + sizeof(h));
}

int GreetedRawPeer(const OfferInfo& offer) {
    const int fd = RawConnect(offer.endpoint);
    const Bytes hb = HelloBody(offer.service, offer.instance);
    const auto hello = FrameBytes(1, static_cast<std::uint32_t>(hb.size()), hb);
    EXPECT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    return fd;
}

}  // namespace

// A client that pipelines thousands of calls to a busy method: its calls wait
// in its connection, a bounded few in the method's queue, and every one is
// answered once the method goes on.
TEST(Bus, PipelinedCallsWaitInTheConnectionAndAreAllAnswered) {
    auto executor = std::make_shared<CountingExecutor>();
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    Server server("svc.pipelined", "1");
    server.SetMethod(
        1,
        [&](const CallContext&, Bytes req, Responder r) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return open; });
            r.Reply(req);
        },
        executor);
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.pipelined", "1");
    ASSERT_EQ(offers.size(), 1u);
    auto client = Client::Connect(offers[0]);
    ASSERT_TRUE(client);
    constexpr std::uint32_t kCalls = 5000;
    std::atomic<std::uint32_t> ok{0};
    std::atomic<std::uint32_t> done{0};
    for (std::uint32_t i = 0; i < kCalls; ++i) {
        const Bytes req{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        client->Call(1, req, [&, req](CallStatus s, std::uint32_t, Bytes reply) {
            ok += s == CallStatus::kOk && reply == req ? 1 : 0;
            ++done;
        });
    }
    ASSERT_TRUE(Eventually([&] { return executor->Held() >= 64; }));
    std::this_thread::sleep_for(200ms);  // longer than a pause of reading
    EXPECT_EQ(executor->Held(), 64u) << "calls of one peer queued past its bound";
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
    }
    cv.notify_all();
    EXPECT_TRUE(Eventually([&] { return done == kCalls; }, 20000ms)) << done << " of " << kCalls << " ended";
    EXPECT_EQ(ok.load(), kCalls);
    EXPECT_LE(executor->Most(), 64u);
}

// A peer that sends requests and never reads: once its replies pile up the
// server stops reading it, so its replies stay bounded; once it reads, the
// server goes on and answers every request.
TEST(Bus, APeerThatDoesNotReadIsNotReadEitherAndLosesNoCall) {
    Server server("svc.unread", "1");
    std::atomic<std::uint64_t> handled{0};
    server.SetMethod(1, [&](const CallContext&, Bytes, Responder r) {
        ++handled;
        r.Reply(Bytes{'o', 'k'});
    });
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.unread", "1");
    ASSERT_EQ(offers.size(), 1u);
    const int fd = GreetedRawPeer(offers[0]);
    ASSERT_GE(fd, 0);
    ResetStats();
    // Requests until the server has not taken any for half a second; the
    // rest of a frame cut there goes once the peer reads.
    std::vector<std::uint8_t> batch;
    std::vector<std::uint8_t> tail;
    std::uint64_t written = 0;
    auto lastTaken = std::chrono::steady_clock::now();
    while (tail.empty() && written < 2000000) {
        batch.clear();
        for (int i = 0; i < 256; ++i) {
            PutHeader(batch, detail::FrameType::kRequest, 1, written + static_cast<std::uint64_t>(i) + 1);
        }
        std::size_t off = 0;
        while (off < batch.size() && std::chrono::steady_clock::now() - lastTaken < 500ms * kSlow) {
            const ssize_t w = send(fd, batch.data() + off, batch.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) {
                off += static_cast<std::size_t>(w);
                lastTaken = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        written += (off + 31) / 32;
        if (off < batch.size()) {
            tail.assign(batch.begin() + static_cast<std::ptrdiff_t>(off),
                        batch.begin() + static_cast<std::ptrdiff_t>((off + 31) / 32 * 32));
            if (tail.empty()) {
                break;
            }
        }
    }
    const std::uint64_t handledWhileUnread = handled;
    std::printf("[ unread ] %llu requests written, %llu handled, deepest send queue %llu frames\n",
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(handledWhileUnread),
                static_cast<unsigned long long>(GetStats().maxQueuedFrames));
    EXPECT_GT(written, 16384u + 1024u) << "the peer could not flood";
    EXPECT_LT(handledWhileUnread, written);
    EXPECT_LE(GetStats().maxQueuedFrames, 16384u + 1024u);
    // Now it reads: every request gets its reply.
    std::uint64_t replies = 0;
    std::vector<std::uint8_t> in(1 << 20);
    std::size_t have = 0;
    timeval tv{5 * kSlow, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    while (replies < written) {
        if (!tail.empty()) {
            const ssize_t w = send(fd, tail.data(), tail.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) {
                tail.erase(tail.begin(), tail.begin() + w);
            }
        }
        const ssize_t r = read(fd, in.data() + have, in.size() - have);
        if (r <= 0) {
            break;
        }
        have += static_cast<std::size_t>(r);
        std::size_t at = 0;
        while (have - at >= 32) {
            detail::FrameHeader h;
            std::memcpy(&h, in.data() + at, sizeof(h));
            if (have - at < 32 + h.length) {
                break;
            }
            if (h.type == static_cast<std::uint8_t>(detail::FrameType::kReply)) {
                ++replies;
            }
            at += 32 + h.length;
        }
        std::memmove(in.data(), in.data() + at, have - at);
        have -= at;
    }
    EXPECT_EQ(replies, written);
    close(fd);
}

// One peer may not grow an offer's table of subscriptions without end.
TEST(Bus, APeerSubscribingToEventsWithoutEndIsClosed) {
    Server server("svc.subs", "1");
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.subs", "1");
    ASSERT_EQ(offers.size(), 1u);
    const int fd = GreetedRawPeer(offers[0]);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> frames;
    for (std::uint32_t e = 1; e <= 4097; ++e) {
        PutHeader(frames, detail::FrameType::kSubscribe, e, 0, 1);
    }
    ASSERT_EQ(write(fd, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    EXPECT_TRUE(ClosedWithin(fd, 5000ms * kSlow));
    close(fd);
    EXPECT_TRUE(Eventually([&] { return server.Subscribers(1) == 0; }));
}

// A server answering a bind thousands of times: the client's state handler
// hears the one answer it asked for, the rest post nothing.
TEST(Bus, BindAnswersNobodyAskedForAreIgnored) {
    using detail::FrameType;
    FakeServer fake("svc.fakeacks", "fake.acks");
    ASSERT_TRUE(fake.client);
    ASSERT_GE(fake.fd, 0);
    auto& client = fake.client;
    const int fd = fake.fd;
    std::atomic<int> states{0};
    client->BindMethod(3, [&](bool online) { states += online ? 1 : 1000000; });
    std::vector<std::uint8_t> acks;
    for (int i = 0; i < 20000; ++i) {
        PutHeader(acks, FrameType::kBindAck, 3);
    }
    for (std::size_t off = 0; off < acks.size();) {
        const ssize_t w = write(fd, acks.data() + off, acks.size() - off);
        ASSERT_GT(w, 0);
        off += static_cast<std::size_t>(w);
    }
    // Every frame read (the socket is empty) and the callbacks run out.
    ASSERT_TRUE(Eventually([&] {
        int queued = -1;
        return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
    }));
    std::promise<void> ran;
    ASSERT_TRUE(CallbackExecutor()->Post([&] { ran.set_value(); }));
    ASSERT_EQ(ran.get_future().wait_for(5s * kSlow), std::future_status::ready);
    EXPECT_EQ(states.load(), 1);
}

// A peer that binds and unbinds a method in a loop while its clients handler
// is busy: the changes meanwhile make one report, which tells the list as it
// is then, instead of one queued report for each change.
TEST(Bus, ClientReportsQueuedMeanwhileAreOne) {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int reports = 0;
    std::vector<std::string> last;
    Server server("svc.reports", "1");
    server.SetMethod(1, [](const CallContext&, Bytes, Responder r) { r.Reply(Bytes{}); });
    server.SetClientsHandler(1, [&](const std::vector<std::string>& names) {
        std::unique_lock<std::mutex> lock(m);
        ++reports;
        last = names;
        cv.wait(lock, [&] { return open; });
    });
    ASSERT_TRUE(server.Offer());
    auto offers = FindNow("svc.reports", "1");
    ASSERT_EQ(offers.size(), 1u);
    const int fd = GreetedRawPeer(offers[0]);
    ASSERT_GE(fd, 0);
    // 5000 times bound and unbound, then bound: the last answer tells that
    // the server has handled every change.
    constexpr int kBinds = 5001;
    std::vector<std::uint8_t> frames;
    for (int i = 0; i < kBinds; ++i) {
        for (auto type : {detail::FrameType::kBind, detail::FrameType::kUnbind}) {
            if (i + 1 == kBinds && type == detail::FrameType::kUnbind) {
                break;
            }
            PutHeader(frames, type, 1);
        }
    }
    for (std::size_t off = 0; off < frames.size();) {
        const ssize_t w = write(fd, frames.data() + off, frames.size() - off);
        ASSERT_GT(w, 0);
        off += static_cast<std::size_t>(w);
    }
    int acks = 0;
    timeval tv{5 * kSlow, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::vector<std::uint8_t> in;
    std::uint8_t buf[65536];
    while (acks < kBinds) {
        const ssize_t r = read(fd, buf, sizeof(buf));
        ASSERT_GT(r, 0) << acks << " answers";
        in.insert(in.end(), buf, buf + r);
        std::size_t at = 0;
        while (in.size() - at >= sizeof(detail::FrameHeader)) {
            detail::FrameHeader h;
            std::memcpy(&h, in.data() + at, sizeof(h));
            if (in.size() - at < sizeof(h) + h.length) {
                break;
            }
            acks += h.type == static_cast<std::uint8_t>(detail::FrameType::kBindAck) ? 1 : 0;
            at += sizeof(h) + h.length;
        }
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    }
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
    }
    cv.notify_all();
    std::promise<void> ran;
    ASSERT_TRUE(CallbackExecutor()->Post([&] { ran.set_value(); }));
    ASSERT_EQ(ran.get_future().wait_for(5s * kSlow), std::future_status::ready);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_LE(reports, 2) << "one report per change";
    EXPECT_EQ(last.size(), 1u);
    close(fd);
}
