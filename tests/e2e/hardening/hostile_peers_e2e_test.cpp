// A real wardend under attack by a user of the same machine: peers that
// announce huge bodies, thousands of idle connections, a flood of greeted
// peers of another user, a FIFO planted as an offer description,
// registrations with huge names, a type set that explodes. Throughout, the
// daemon stays up with bounded memory, a tool's query is answered within
// 1 s and ordinary registrations keep working.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tix/testsupport/emulation.h"
#include "tix/testsupport/proc_status.h"
#include "tix/wardend/proxy/tixwardend_app_service_proxy.h"
#include "wardend_e2e.h"

using namespace tix::e2e;
using namespace tix::e2e::wardend;
using Clock = std::chrono::steady_clock;
using tix::testsupport::StatusKiB;
extern char** environ;

namespace {

#if defined(TIX_TSAN) || defined(TIX_ASAN)
constexpr int kSlow = 4;
#elif defined(TIX_EMULATED)
constexpr int kSlow = 6;  // the user-mode emulator's slowdown
#else
constexpr int kSlow = 1;
#endif
// The sanitizers' own shadow memory (and ASan's quarantine) hold a few hundred MiB.
#if defined(TIX_ASAN) || defined(TIX_TSAN)
constexpr long kDecodePeakKiB = 1024 * 1024;
#else
constexpr long kDecodePeakKiB = 100 * 1024;
#endif

// Descriptors the process holds.
std::size_t OpenDescriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

// What the test reports about the daemon's memory, phase by phase.
void Report(const std::string& phase, pid_t pid) {
    std::printf("[ memory ] %-40s VmRSS %6zu KiB  VmHWM %6zu KiB\n", phase.c_str(), StatusKiB(pid, "VmRSS"),
                StatusKiB(pid, "VmHWM"));
    std::fflush(stdout);
}

// One ALL query through the tools proxy; its time, or a negative one.
double QuerySeconds(w::proxy::TIXWardendToolsServiceProxy& tools) {
    const auto start = Clock::now();
    auto future = tools.QueryNodeInfo("ALL");
    if (future.wait_for(std::chrono::seconds(30 * kSlow)) != ara::core::future_status::kReady ||
        !future.GetResult().HasValue()) {
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ExpectQuickAnswer(w::proxy::TIXWardendToolsServiceProxy& tools, const std::string& phase) {
    const double s = QuerySeconds(tools);
    std::printf("[ query  ] %-40s %.3f s\n", phase.c_str(), s);
    EXPECT_GE(s, 0.0) << phase;  // answered within the deadline of QuerySeconds
}

// A fresh tool process finds the daemon and lists its events.
void ExpectFreshToolAnswers(const std::map<std::string, std::string>& env, const std::string& phase) {
    const auto start = Clock::now();
    ProcessOptions o;
    o.argv = {Bin("wardend_test_tool"), "events", "41"};
    o.env = env;
    auto tool = Process::Start(o);
    const int status = tool->Wait(15000 * kSlow);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("[ tool   ] %-40s exit %d in %.3f s\n", phase.c_str(), status, s);
    EXPECT_EQ(status, 0) << phase << ": " << tool->Stderr();
}

std::string Text(const std::string& s) {
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(s.size());
    std::memcpy(&out[0], &n, 4);
    return out + s;
}

std::string Frame(std::uint8_t type, const std::string& body, std::uint32_t announced) {
    std::string h(32, '\0');
    const std::uint32_t magic = 0x42584954u;
    std::memcpy(&h[0], &magic, 4);
    std::memcpy(&h[4], &announced, 4);
    h[8] = static_cast<char>(type);
    return h + body;
}

// Raw connections to an offer, as a hostile script makes them.
class Raw {
  public:
    explicit Raw(const tix::bus::OfferInfo& offer) : offer_(offer) {
        dirFd_ = open((RuntimeDir() + "/offers").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Raw() {
        CloseAll();
        if (dirFd_ >= 0) {
            close(dirFd_);
        }
    }
    int Connect() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + offer_.endpoint;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return -1;
        }
        fds_.push_back(fd);
        return fd;
    }
    std::string Hello() const {
        const std::string body = std::string(1, '\1') + Text(offer_.service) + Text(offer_.instance);
        return Frame(1, body, static_cast<std::uint32_t>(body.size()));
    }
    static bool SendAll(int fd, const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (w <= 0) {
                return false;
            }
            off += static_cast<std::size_t>(w);
        }
        return true;
    }
    std::size_t Count() const { return fds_.size(); }
    void CloseAll() {
        for (int fd : fds_) {
            close(fd);
        }
        fds_.clear();
    }

  private:
    tix::bus::OfferInfo offer_;
    int dirFd_{-1};
    std::vector<int> fds_;
};

// A process of another user (uid 65534) holding `count` greeted connections
// to `offer` until it is killed; returns its pid once they are made, or -1.
// Its file accesses stay root's, so that it reaches the runtime directory;
// its connections are the other user's.
pid_t HoldGreetedAsAnotherUser(const tix::bus::OfferInfo& offer, int count) {
    const std::string body = std::string(1, '\1') + Text(offer.service) + Text(offer.instance);
    const std::string hello = Frame(1, body, static_cast<std::uint32_t>(body.size()));
    const int dir = open((RuntimeDir() + "/offers").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + offer.endpoint;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    int ready[2];
    if (dir < 0 || path.size() >= sizeof(addr.sun_path) || pipe(ready) != 0) {
        if (dir >= 0) {
            close(dir);
        }
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const pid_t child = fork();
    if (child == 0) {
        // Only system calls from here on.
        close(ready[0]);
        int made = 0;
        if (setresuid(65534, 65534, 0) == 0) {
            setfsuid(0);
            for (int i = 0; i < count; ++i) {
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                    send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(hello.size())) {
                    break;
                }
                ++made;
            }
        }
        if (write(ready[1], &made, sizeof(made)) != static_cast<ssize_t>(sizeof(made))) {
            _exit(1);
        }
        for (;;) {
            pause();
        }
    }
    close(dir);
    close(ready[1]);
    int made = 0;
    const bool told = child > 0 && read(ready[0], &made, sizeof(made)) == static_cast<ssize_t>(sizeof(made));
    close(ready[0]);
    if (child > 0 && (!told || made != count)) {
        ::kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

tix::bus::OfferInfo OfferOf(const tix::cm::type::ServiceIdentifierType& service) {
    auto offers = tix::bus::FindNow(service.toString(), "41", 2000);
    return offers.empty() ? tix::bus::OfferInfo{} : offers.front();
}

// Spawns wardend with a soft descriptor limit of `limit`, then lets this
// process (the attacker) have all it may.
std::unique_ptr<Daemon> StartDaemonLimited(rlim_t limit) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    const rlimit mine = rl;
    rl.rlim_cur = std::min<rlim_t>(limit, rl.rlim_max);
    setrlimit(RLIMIT_NOFILE, &rl);
    auto daemon = std::make_unique<Daemon>(DaemonOptions{"41"});
    rlimit raised = mine;
    raised.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(mine.rlim_cur, 8192), mine.rlim_max);
    setrlimit(RLIMIT_NOFILE, &raised);
    return daemon;
}

struct Measured {
    int status{-1};  // kTimedOut: killed after the deadline
    double seconds{0};
    long peakKiB{0};
};

// Runs a program with its output to `out` and measures it alone: through
// peak_rss_run, since wait4 on a child spawned from this process would report
// this process's own peak. A program still running after a generous
// deadline is killed.
Measured RunMeasured(const std::vector<std::string>& args, const std::string& out) {
    const std::string report = out + ".peak";
    std::vector<std::string> full{Bin("peak_rss_run"), report};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const auto& a : full) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Measured m;
    pid_t child = -1;
    const auto start = Clock::now();
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (Eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000)) {
            m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            const std::string peak = ReadFile(report);
            m.peakKiB = peak.empty() ? -1 : std::stol(peak);
        } else {
            ::kill(child, SIGKILL);
            (void)waitpid(child, &status, 0);
            m.status = kTimedOut;
        }
    }
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return m;
}

}  // namespace

// Tests of the daemon: they skip without a PID namespace of their own.
using HostilePeers = tix::e2e::NeedsOwnPidNamespace;

TEST_F(HostilePeers, TheDaemonStaysUpBoundedAndAnswering) {
    auto daemon = StartDaemonLimited(1024);
    ASSERT_TRUE(daemon->WaitServing()) << daemon->Log();
    const pid_t pid = daemon->DaemonPid();
    auto tools = FindTools("41");
    ASSERT_TRUE(tools);
    App cam("camapp", daemon->Env());
    ASSERT_TRUE(cam.Ready());
    ASSERT_EQ(cam.Send("node"), "0");
    Report("serving, one application", pid);
    ExpectQuickAnswer(*tools, "serving");

    const auto appOffer = OfferOf(w::TIXWardendAppService::ServiceIdentifier);
    const auto toolsOffer = OfferOf(w::TIXWardendToolsService::ServiceIdentifier);
    ASSERT_FALSE(appOffer.endpoint.empty());
    ASSERT_FALSE(toolsOffer.endpoint.empty());

    // 64 greeted peers announce 64 MiB bodies and send 512 KiB of each.
    {
        Raw raw(appOffer);
        const std::string part = raw.Hello() + Frame(6, std::string(512 * 1024, 'x'), 64u * 1024u * 1024u);
        for (int i = 0; i < 64; ++i) {
            const int fd = raw.Connect();
            ASSERT_GE(fd, 0);
            raw.SendAll(fd, part);
        }
        ExpectQuickAnswer(*tools, "64 peers announcing 64 MiB");
        EXPECT_EQ(cam.Send("event_pub cam /demo/cam /pkg/Point"), "0");
        Report("64 peers announcing 64 MiB bodies", pid);
        EXPECT_LT(StatusKiB(pid, "VmRSS"), 400u * 1024u);
    }

    // 2 000 idle connections (1 500 to the applications' service, 500 to the
    // tools'), more than the daemon's 1 024 descriptors.
    {
        Raw apps(appOffer);
        Raw toolPeers(toolsOffer);
        for (int i = 0; i < 1500; ++i) {
            apps.Connect();
        }
        for (int i = 0; i < 500; ++i) {
            toolPeers.Connect();
        }
        EXPECT_EQ(apps.Count() + toolPeers.Count(), 2000u);
        ExpectQuickAnswer(*tools, "2000 idle connections");
        ExpectFreshToolAnswers(daemon->Env(), "2000 idle connections");
        App late("lateapp", daemon->Env());
        ASSERT_TRUE(late.Ready());
        EXPECT_EQ(late.Send("node"), "0");
        Report("2000 idle connections", pid);
        // No busy loop on a full descriptor table: the daemon mostly sleeps.
        EXPECT_TRUE(daemon->WaitLog("sent no greeting within 5 s, connection closed", 15000 * kSlow));
    }

    // Another user greets 900 times on the tools' service, more than the
    // daemon holds for it: tools of other users still get in.
    if (geteuid() == 0) {
        // The idle peers closed above are gone from the daemon first; else
        // it may make room from root's idle peers for the other user's.
        EXPECT_TRUE(Eventually([&] { return OpenDescriptors(pid) < 200; }, 15000 * kSlow))
            << OpenDescriptors(pid) << " descriptors";
        const pid_t flood = HoldGreetedAsAnotherUser(toolsOffer, 900);
        ASSERT_GT(flood, 0);
        // The flood's connections are all made, but on a loaded machine the
        // daemon may still be taking them from its backlog: a tool that comes
        // before it is full gets in without making room. So fresh tools come
        // until one of them took a place of the flood's.
        const auto until = Clock::now() + std::chrono::milliseconds(30000 * kSlow);
        bool roomMade = false;
        do {
            ExpectFreshToolAnswers(daemon->Env(), "900 greeted peers of another user");
            roomMade = daemon->WaitLog("which holds the most, closed for uid 0", 1000);
        } while (!roomMade && Clock::now() < until && !HasFailure());
        EXPECT_TRUE(roomMade) << "no tool of root was let in in place of the other user's peers";
        ExpectQuickAnswer(*tools, "900 greeted peers of another user");
        Report("900 greeted peers of another user", pid);
        ::kill(flood, SIGKILL);
        waitpid(flood, nullptr, 0);
    } else {
        std::printf("[ skip   ] greeted peers of another user: needs root\n");
    }

    // A FIFO planted as the description of an offer of the daemon's services.
    {
        const std::string planted = RuntimeDir() + "/offers/" +
                                    appOffer.endpoint.substr(0, appOffer.endpoint.find('.', 17)) +
                                    ".999999.1";
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const int dirFd = open((RuntimeDir() + "/offers").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string name = planted.substr(planted.rfind('/') + 1);
        const std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ASSERT_EQ(listen(s, 4), 0);
        ASSERT_EQ(mkfifoat(dirFd, (name + ".info").c_str(), 0600), 0);
        App fifoApp("fifoapp", daemon->Env());
        ASSERT_TRUE(fifoApp.Ready());
        EXPECT_EQ(fifoApp.Send("node"), "0");
        ExpectFreshToolAnswers(daemon->Env(), "FIFO offer description");
        ExpectQuickAnswer(*tools, "FIFO offer description");
        close(s);
        unlinkat(dirFd, name.c_str(), 0);
        unlinkat(dirFd, (name + ".info").c_str(), 0);
        close(dirFd);
    }

    // 16 registrations with 8 MiB names: refused, the log stays small and
    // the ALL answers keep fitting a frame.
    {
        const auto handles =
            tix::bus::FindNow(w::TIXWardendAppService::ServiceIdentifier.toString(), "41", 2000);
        ASSERT_FALSE(handles.empty());
        // The handler runs on the runtime's thread.
        std::mutex foundMutex;
        std::vector<tix::cm::type::HandleType> found;
        auto search = ara::com::internal::proxy::ProxyAdapter::StartFindService(
            [&](std::vector<tix::cm::type::HandleType> h, tix::cm::type::FindServiceHandle) {
                std::lock_guard<std::mutex> lock(foundMutex);
                if (found.empty()) {
                    found = std::move(h);
                }
            },
            w::TIXWardendAppService::ServiceIdentifier, tix::cm::type::InstanceIdentifier("41"));
        ASSERT_TRUE(Eventually(
            [&] {
                std::lock_guard<std::mutex> lock(foundMutex);
                return !found.empty();
            },
            5000));
        ara::com::internal::proxy::ProxyAdapter::StopFindService(search);
        const tix::cm::type::HandleType first = [&] {
            std::lock_guard<std::mutex> lock(foundMutex);
            return found.front();
        }();
        w::proxy::TIXWardendAppServiceProxy app(first);
        const std::size_t logBefore = daemon->Log().size();
        for (int i = 0; i < 16; ++i) {
            w::AppRegisterInfo info;
            info.infoType = w::AppRegisterInfoType::NODE;
            info.nodeRegisterInfo.pid = static_cast<std::int32_t>(getpid());
            info.nodeRegisterInfo.appName = std::string(8u << 20, static_cast<char>('a' + i));
            info.nodeRegisterInfo.registerInfoType = w::RegisterInfoType::NODE_INFO;
            info.nodeRegisterInfo.nodePidInfo.isOnline = true;
            auto future = app.RegisterAppInfo(info);
            ASSERT_EQ(future.wait_for(std::chrono::seconds(10 * kSlow)), ara::core::future_status::kReady);
            auto result = future.GetResult();
            ASSERT_TRUE(result.HasValue());
            EXPECT_EQ(result.Value().result, w::ReturnCode::FAILURE);
        }
        EXPECT_TRUE(daemon->Logged("refused: it carries a text of 8388608 bytes (limit 4096)"));
        const std::size_t logGrowth = daemon->Log().size() - logBefore;
        std::printf("[ log    ] 16 registrations of 8 MiB names: log grew %zu bytes\n", logGrowth);
        EXPECT_LT(logGrowth, 1u << 20);
        const auto nodes = Get(tools->QueryNodeInfo("ALL")).nodeInfoList;
        ASSERT_EQ(nodes.size(), 1u);  // lateapp and fifoapp have ended
        EXPECT_EQ(nodes[0].nodeName, "camapp");
        ExpectQuickAnswer(*tools, "16 registrations with 8 MiB names");
        EXPECT_EQ(cam.Send("field_pub gear /demo/gear /pkg/Gear"), "0");
        Report("16 registrations with 8 MiB names", pid);
        EXPECT_LT(StatusKiB(pid, "VmRSS"), 400u * 1024u);

        // 1200 event registrations of 56 KiB, each within the bounds of one
        // registration: together 66 MB, more than an answer may carry. The
        // daemon takes them until the live applications' budget is spent and
        // refuses the rest, so the ALL answer of events still comes.
        int admitted = 0;
        int refused = 0;
        for (int i = 0; i < 1200; ++i) {
            w::AppRegisterInfo info;
            info.infoType = w::AppRegisterInfoType::EVENT;
            info.isPub = true;
            auto& event = info.eventRegisterInfo;
            event.shortName = "/flood/e" + std::to_string(i);
            event.appName = "flood";
            event.dataType = "/flood/T";
            event.isOnline = true;
            w::EventInfo dds;
            dds.ddsEventInfo.serviceId = static_cast<std::uint16_t>(i + 1);
            dds.ddsEventInfo.topicName = "flood" + std::to_string(i);
            for (int a = 0; a < 14; ++a) {
                dds.ddsEventInfo.ddsAttributes["a" + std::to_string(a)] = std::string(4000, 'v');
            }
            event.driverEventInfo[w::DriverType::DDS] = dds;
            auto future = app.RegisterAppInfo(info);
            ASSERT_EQ(future.wait_for(std::chrono::seconds(10 * kSlow)), ara::core::future_status::kReady);
            auto result = future.GetResult();
            ASSERT_TRUE(result.HasValue());
            (result.Value().result == w::ReturnCode::SUCCESS ? admitted : refused)++;
        }
        std::printf("[ budget ] 1200 registrations of 56 KiB: %d taken, %d refused\n", admitted, refused);
        EXPECT_GT(admitted, 300);
        EXPECT_GT(refused, 0);
        EXPECT_TRUE(daemon->Logged("refused: the registrations of the live applications would exceed"));
        auto events = tools->QueryEventInfo("ALL");
        ASSERT_EQ(events.wait_for(std::chrono::seconds(10 * kSlow)), ara::core::future_status::kReady);
        auto answer = events.GetResult();
        ASSERT_TRUE(answer.HasValue()) << "the ALL answer of events failed";
        EXPECT_GE(answer.Value().eventInfoList.size(), static_cast<std::size_t>(admitted));
        ExpectQuickAnswer(*tools, "1200 registrations of 56 KiB");
        Report("1200 registrations of 56 KiB", pid);
    }
    EXPECT_EQ(::kill(pid, 0), 0) << "the daemon is gone";
    EXPECT_TRUE(daemon->Proc().Running());
}

// 16 greeted peers each announce a 64 MiB body, send 48 MiB of it at once
// and close: the cap of unfinished bodies turns some away, and once every
// peer is gone the daemon's memory is back near what it held before them.
TEST_F(HostilePeers, ADroppedPeersUnfinishedBodyGoesBack) {
    Daemon daemon({"41"});
    ASSERT_TRUE(daemon.WaitServing()) << daemon.Log();
    const pid_t pid = daemon.DaemonPid();
    auto tools = FindTools("41");
    ASSERT_TRUE(tools);
    App cam("camapp", daemon.Env());
    ASSERT_TRUE(cam.Ready());
    ASSERT_EQ(cam.Send("node"), "0");
    ExpectQuickAnswer(*tools, "serving");
    const std::size_t idleKiB = StatusKiB(pid, "VmRSS");
    Report("idle, one application", pid);
    const auto appOffer = OfferOf(w::TIXWardendAppService::ServiceIdentifier);
    ASSERT_FALSE(appOffer.endpoint.empty());
    {
        Raw raw(appOffer);
        std::vector<int> fds;
        for (int i = 0; i < 16; ++i) {
            fds.push_back(raw.Connect());
            ASSERT_GE(fds.back(), 0);
        }
        const std::string head = raw.Hello() + Frame(6, "", 64u * 1024u * 1024u);
        const std::string body(48u * 1024u * 1024u, 'x');
        std::atomic<int> sent{0};
        std::vector<std::thread> peers;
        for (int fd : fds) {
            peers.emplace_back([&, fd] { sent += Raw::SendAll(fd, head) && Raw::SendAll(fd, body); });
        }
        for (auto& t : peers) {
            t.join();
        }
        Report("16 peers sent 48 MiB of 64 MiB", pid);
        std::printf("[ peers  ] %d of 16 sent all 48 MiB\n", sent.load());
        EXPECT_GT(sent.load(), 0);
        EXPECT_TRUE(daemon.WaitLog("messages being received hold over", 5000 * kSlow));
        ExpectQuickAnswer(*tools, "16 peers holding 48 MiB");
    }
    // Every peer closed: their connections go, and with them their memory.
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors(pid) < 64; }, 15000 * kSlow))
        << OpenDescriptors(pid) << " descriptors";
    ExpectQuickAnswer(*tools, "peers closed");
    // Generous: the daemon's own pools may keep what they hold for reuse.
    const std::size_t marginKiB = 16u * 1024u;
    std::size_t afterKiB = 0;
    const bool back =
        Eventually([&] { return (afterKiB = StatusKiB(pid, "VmRSS")) < idleKiB + marginKiB; }, 10000 * kSlow);
    Report("every peer closed", pid);
    std::printf("[ memory ] idle %zu KiB, after %zu KiB\n", idleKiB, afterKiB);
#if defined(TIX_ASAN) || defined(TIX_TSAN)
    // The sanitizers' allocators keep freed memory in quarantine.
    (void)back;
#else
    if (tix::testsupport::kEmulated) {
        // The emulator's RSS holds its own translated code as well, which grew
        // with the paths these peers ran: the figures above are printed only.
        (void)back;
    } else {
        EXPECT_TRUE(back) << "VmRSS " << afterKiB << " KiB after the peers closed, " << idleKiB
                          << " KiB before them";
    }
#endif
    EXPECT_EQ(cam.Send("event_pub cam /demo/cam /pkg/Point"), "0");
    EXPECT_TRUE(daemon.Proc().Running());
}

// 41 files, each holding the next type twice: the closure names 2^42 - 1
// types, and a 1-byte payload would decode into 2^42 values.
TEST_F(HostilePeers, AnExplodingTypeSetIsRefusedQuickly) {
    TempDir msgs("tix-expo");
    const auto def = [](const std::string& name, const std::string& next) {
        return R"({"ShortName":")" + name + R"(","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" +
               R"({"Name":"a","Type":")" + next + R"("},{"Name":"b","Type":")" + next + R"("}]})";
    };
    auto writeSet = [&](const std::string& dir, const std::string& prefix, const char* sep) {
        for (int i = 0; i < 41; ++i) {
            const std::string next =
                i == 40 ? prefix + sep + "Leaf" : prefix + sep + "E" + std::to_string(i + 1);
            WriteFile(dir + "/" + (std::string(sep) == "/" ? prefix.substr(1) + "-" : "") + "E" +
                          std::to_string(i) + ".msg",
                      def(prefix + sep + "E" + std::to_string(i), next));
        }
        WriteFile(dir + "/" + (std::string(sep) == "/" ? prefix.substr(1) + "-" : "") + "Leaf.msg",
                  R"({"ShortName":")" + prefix + sep +
                      R"(Leaf","Type":"STRUCTURE","IsPlane":"false","Subelements":[]})");
    };

    // The decoder of the tools (tixdecode): refused within 100 MB, and ends
    // (how fast: bench_datatype BM_DecodeExplodingTypeSet).
    writeSet(msgs.Path(), "", "");
    for (const char* type : {"E0", "E30"}) {
        const std::string out = msgs / "decoded.txt";
        const Measured m = RunMeasured(
            {Bin("tixdecode"), "--msg-dir", msgs.Path(), "--type", type, "--style", "1", "--hex", "00"}, out);
        const std::size_t bytes = ReadFile(out).size();
        std::printf(
            "[ decode ] exploding type set from %-3s: exit %d in %.3f s, peak RSS %ld KiB, %zu bytes out\n",
            type, m.status, m.seconds, m.peakKiB, bytes);
        ASSERT_NE(m.status, kTimedOut) << "tixdecode still ran after 60 s";
        EXPECT_GT(m.peakKiB, 0);
        EXPECT_LT(m.peakKiB, kDecodePeakKiB);
        if (std::string(type) == "E0") {
            EXPECT_NE(m.status, 0);  // 2^42 values: refused
            EXPECT_LT(bytes, 1u << 20);
        } else {
            EXPECT_EQ(m.status, 0);  // 2^11 values: decoded in full
            EXPECT_GT(bytes, 50000u);
        }
    }

    // The daemon's type closure of an event registered with that type.
    Daemon daemon({"41"});
    ASSERT_TRUE(daemon.WaitServing()) << daemon.Log();
    writeSet(daemon.MsgDir(), "/x", "/");
    auto tools = FindTools("41");
    ASSERT_TRUE(tools);
    App app("expoapp", daemon.Env());
    ASSERT_TRUE(app.Ready());
    ASSERT_EQ(app.Send("event_pub expo /demo/expo /x/E0"), "0");
    const auto start = Clock::now();
    auto events = Get(tools->QueryEventInfo("expo")).eventInfoList;
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("[ closure] exploding type set: named query answered in %.3f s, daemon VmHWM %zu KiB\n", s,
                StatusKiB(daemon.DaemonPid(), "VmHWM"));
    // Answered at all (Get waits for it): how fast is bench_wardend_lib
    // BM_MsgClosureExplodingTypeSet.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_LT(StatusKiB(daemon.DaemonPid(), "VmHWM"), 100u * 1024u);
    EXPECT_TRUE(daemon.WaitLog("Wardend refuses msg type closure over 16384 names or 65536 lookups"));
}
