// tix_demo_app under peers of the same user that pipeline requests to its
// method as fast as they can: one that never reads its replies, one that
// sends empty requests, one that reads every reply. The application's memory
// stays within tens of MB of what it held before them, comes back once they
// are gone, and the tools' calls answer while they flood and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "partition.h"
#include "process.h"
#include "tix/bus/bus.h"
#include "tix/common/serialize.h"
#include "tix/testsupport/proc_status.h"

using namespace tix::e2e;
using Clock = std::chrono::steady_clock;
using tix::testsupport::StatusKiB;

namespace {

#if defined(TIX_TSAN) || defined(TIX_ASAN)
// The sanitizers' shadow memory and quarantine grow with every allocation.
constexpr std::size_t kBoundKiB = 512u * 1024u;
#else
// What a flooding peer may add to the application's resident size.
constexpr std::size_t kBoundKiB = 48u * 1024u;
#endif
// What may stay above the start once the peers are gone (pools kept for reuse).
constexpr std::size_t kBackKiB = 16u * 1024u;
constexpr auto kFloodTime = std::chrono::seconds(5);

// The demo method's request: its arguments in order.
struct CalcRequest {
    std::int32_t a{0};
    std::int32_t b{0};
    std::string label;
    template <typename V>
    void enumerate(V& v) const {
        v(a);
        v(b);
        v(label);
    }
};

std::string Text(const std::string& s) {
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(s.size());
    std::memcpy(&out[0], &n, 4);
    return out + s;
}

// A frame as the runtime's wire carries it: a 32-byte header, then the body.
std::string Frame(std::uint8_t type, std::uint32_t entity, std::uint64_t seq, const std::string& body) {
    std::string h(32, '\0');
    const std::uint32_t magic = 0x42584954u;
    const auto length = static_cast<std::uint32_t>(body.size());
    std::memcpy(&h[0], &magic, 4);
    std::memcpy(&h[4], &length, 4);
    h[8] = static_cast<char>(type);
    std::memcpy(&h[12], &entity, 4);
    std::memcpy(&h[24], &seq, 8);
    return h + body;
}

constexpr std::uint8_t kHello = 1;
constexpr std::uint8_t kRequest = 6;
constexpr std::uint32_t kCallMethod = 1;  // the method servers' call method

// A greeted raw connection to the offer, as a script of the same user makes it.
int ConnectGreeted(const std::string& runtimeDir, const tix::bus::OfferInfo& offer) {
    const int dir = open((runtimeDir + "/offers").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + offer.endpoint;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const bool connected =
        dir >= 0 && fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (dir >= 0) {
        close(dir);
    }
    const std::string hello =
        Frame(kHello, 0, 0, std::string(1, '\1') + Text(offer.service) + Text(offer.instance));
    if (!connected ||
        send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

struct Flooded {
    std::uint64_t requests{0};  // requests written whole
    std::uint64_t replyBytes{0};
};

// Writes requests of `body` to fd until the deadline (or `stop`), in batches,
// never blocking for long; reads and drops every reply when `reading`.
Flooded Flood(int fd, const std::string& body, bool reading, const std::atomic<bool>& stop) {
    Flooded f;
    std::atomic<bool> done{false};
    std::thread reader;
    if (reading) {
        reader = std::thread([&] {
            std::vector<char> buf(1 << 20);
            while (!done) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) {
                    continue;
                }
                const ssize_t r = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (r == 0) {
                    break;
                }
                if (r > 0) {
                    f.replyBytes += static_cast<std::uint64_t>(r);
                }
            }
        });
    }
    constexpr int kBatch = 512;
    std::string batch;
    std::uint64_t seq = 1;
    const auto until = Clock::now() + kFloodTime;
    while (Clock::now() < until && !stop) {
        batch.clear();
        for (int i = 0; i < kBatch; ++i) {
            batch += Frame(kRequest, kCallMethod, seq++, body);
        }
        std::size_t off = 0;
        while (off < batch.size() && Clock::now() < until && !stop) {
            const ssize_t w = send(fd, batch.data() + off, batch.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                off += static_cast<std::size_t>(w);
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                pollfd p{fd, POLLOUT, 0};
                (void)poll(&p, 1, 10);
            } else {
                break;
            }
        }
        f.requests += off / (32 + body.size());
        if (off < batch.size()) {
            break;
        }
    }
    done = true;
    if (reader.joinable()) {
        reader.join();
    }
    return f;
}

struct Ran {
    int status{0};
    std::string out;
    double seconds{0};
};

Ran Tool(const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
    ProcessOptions o;
    o.argv = args;
    o.argv[0] = Bin(args[0]);
    o.env = env;
    o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
    const auto start = Clock::now();
    // Not asked again: a call that times out here is what this test is about.
    const RunResult r = RunProgram(o, 20000);
    return {r.status, r.out, std::chrono::duration<double>(Clock::now() - start).count()};
}

TempDir& Root() {
    static TempDir dir("tix-e2e-flooded-app");
    return dir;
}

}  // namespace

TEST(FloodedApp, ItsMemoryStaysBoundedAndTheToolsAnswer) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    KillTrackedGroupsOnFault();
    const auto t0 = Clock::now();
    const std::string runtimeDir = Root() / "rt";
    Partition p(unshare, "5", DEMO_MSG_DIR, runtimeDir);
    ASSERT_TRUE(p.WaitLog("Wardend server init finished.")) << p.Log();
    // Its line for each call goes nowhere: the test holds no copy of it.
    ProcessOptions appOptions;
    appOptions.argv = {"/bin/sh", "-c", "exec \"$0\" >/dev/null", Bin("tix_demo_app")};
    appOptions.env = p.Env("tix_demo_app.log");
    auto app = Process::Start(appOptions);
    TrackGroup(app->Pid(), true);
    const pid_t pid = app->Pid();
    const auto env = p.Env("tools.log");
    const std::string method = "/demo/method[/demo]";
    const std::string demo = AppName("tix_demo_app");
    auto callAnswers = [&](const std::string& phase) {
        const Ran call = Tool(env, {"tixmethod", "call", method, "3", "4", "hello"});
        const Ran list = Tool(env, {"tixnode", "list"});
        std::printf("[ tools  ] %6.1f s %-34s call exit %d in %.3f s, list exit %d in %.3f s\n",
                    std::chrono::duration<double>(Clock::now() - t0).count(), phase.c_str(), call.status,
                    call.seconds, list.status, list.seconds);
        EXPECT_EQ(call.out, "sum: 7\nlabel: \"hello\"\n---\n") << phase;
        EXPECT_EQ(call.status, 0) << phase;
        EXPECT_TRUE(list.out.find(demo + "\n") != std::string::npos) << phase << ": " << list.out;
        EXPECT_EQ(list.status, 0) << phase;
    };
    ASSERT_TRUE(Eventually(
        [&] {
            return Tool(env, {"tixmethod", "call", method, "1", "2", "x"}).status == 0;
        },
        20000))
        << app->Stderr();
    callAnswers("before the peers");

    // The test process finds the method's offer as any process of the user can.
    setenv("TIX_RUNTIME_DIR", runtimeDir.c_str(), 1);
    tix::bus::OfferInfo offer;
    for (const auto& o : tix::bus::FindNow("tix.dds.method/4/DemoMethodRequest", "", 2000)) {
        if (o.pid == pid) {
            offer = o;
        }
    }
    ASSERT_FALSE(offer.endpoint.empty()) << "no offer of the demo method by pid " << pid;

    CalcRequest valid;
    valid.a = 20;
    valid.b = 22;
    valid.label = "flood";
    const std::vector<std::uint8_t> bytes = tix::common::ShmSerialize(valid);
    const std::string validBody(bytes.begin(), bytes.end());
    const std::size_t startKiB = StatusKiB(pid, "VmRSS");
    std::printf("[ memory ] start: VmRSS %zu KiB\n", startKiB);

    struct Case {
        const char* name;
        std::string body;
        bool reading;
    };
    const std::vector<Case> cases{
        {"valid requests, never reads", validBody, false},
        {"empty requests, never reads", "", false},
        {"valid requests, reads every reply", validBody, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ConnectGreeted(runtimeDir, offer);
        ASSERT_GE(fd, 0);
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> peakKiB{0};
        // Sampled while the peer floods; a flood past twice the bound is cut
        // short, so that a fault costs the machine little.
        std::thread sampler([&] {
            while (!stop) {
                const std::size_t rss = StatusKiB(pid, "VmRSS");
                peakKiB = std::max(peakKiB.load(), rss);
                if (rss > startKiB + 2 * kBoundKiB) {
                    stop = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        Flooded flooded;
        std::thread peer([&] { flooded = Flood(fd, c.body, c.reading, stop); });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        callAnswers(std::string("during: ") + c.name);
        peer.join();
        stop = true;
        sampler.join();
        std::printf("[ flood  ] %-34s %llu requests, %llu reply bytes read, peak VmRSS %zu KiB (start %zu)\n",
                    c.name, static_cast<unsigned long long>(flooded.requests),
                    static_cast<unsigned long long>(flooded.replyBytes), peakKiB.load(), startKiB);
        EXPECT_GT(flooded.requests, 1000u);  // the peer did flood
        if (c.reading) {
            EXPECT_GT(flooded.replyBytes, 1000u * 32u);
        }
        EXPECT_LE(peakKiB.load(), startKiB + kBoundKiB)
            << "the application grew by " << (peakKiB.load() - startKiB) / 1024 << " MiB";
        close(fd);
        callAnswers(std::string("after: ") + c.name);
    }

    // Every peer gone: what they made the application hold goes back.
    std::size_t afterKiB = 0;
#if defined(TIX_ASAN) || defined(TIX_TSAN)
    // The sanitizers' allocators keep freed memory in quarantine: printed only.
    afterKiB = StatusKiB(pid, "VmRSS");
#else
    EXPECT_TRUE(
        Eventually([&] { return (afterKiB = StatusKiB(pid, "VmRSS")) <= startKiB + kBackKiB; }, 10000))
        << "VmRSS " << afterKiB << " KiB after the peers, " << startKiB << " KiB before";
#endif
    std::printf("[ memory ] after the peers: VmRSS %zu KiB (start %zu)\n", afterKiB, startKiB);
    callAnswers("after the peers");
    EXPECT_TRUE(app->Running());
}
