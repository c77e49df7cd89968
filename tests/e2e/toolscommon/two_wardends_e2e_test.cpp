// The tools' daemon access against two real wardend processes, as on two
// partitions: each daemon runs in a PID namespace of its own (so its
// single-instance check passes) with its own tix.json and log, and each
// partition has applications on libtix_cm (client_probe, tix_demo_app) that
// report to their own daemon, the one the partition's tix.json names. This
// process is the tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ara/vandu/common/log/logging.h"
#include "process.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

using namespace tix::e2e;
using tix::CommonFilter;
using tix::TixCommon;
using tix::tixtools::common::ToolsCommonClientManager;
namespace lg = ara::vandu::common::log;
namespace w = tix::wardend;

namespace {

TempDir& Root() {
    static TempDir dir("tix-e2e-2wardends");
    return dir;
}

const bool gEnv = [] {
    setenv("TIX_RUNTIME_DIR", (Root() / "rt").c_str(), 1);
    return true;
}();

// Process groups of the daemons and applications: killed when this process
// dies of a fault, so that no daemon outlives a crashed test.
std::atomic<pid_t> gGroups[8];

void KillGroupsAndDie(int sig) {
    for (auto& g : gGroups) {
        const pid_t pid = g.load();
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void Track(pid_t pid, bool add) {
    for (auto& g : gGroups) {
        pid_t expected = add ? 0 : pid;
        if (g.compare_exchange_strong(expected, add ? pid : 0)) {
            return;
        }
    }
}

std::string AppName(const std::string& program) {
    utsname u{};
    return program + "[" + (uname(&u) == 0 ? std::string(u.nodename) : std::string()) + "]";
}

bool State(pid_t pid, char state) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == state;
}

std::size_t Count(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++n;
    }
    return n;
}

// One partition: its tix.json, wardend under unshare with the demo
// application's .msg files, and later its applications.
class Partition {
  public:
    Partition(const std::string& unshare, const std::string& id) : dir_("tix-e2e-2wardends-p" + id) {
        WriteFile(dir_ / "tix.json", R"({"wardend":{"instanceId":")" + id +
                                         R"(","network":{"ip":"127.0.0.1","toolsService":true},)"
                                         R"("partitionName":"part)" +
                                         id + R"("}})");
        ProcessOptions o;
        // --kill-child: the daemon never outlives its unshare.
        o.argv = {unshare,        "--pid",        "--fork", "--kill-child",
                  "--mount-proc", Bin("wardend"), "-p",     DEMO_MSG_DIR};
        o.env = Env("wardend.log");
        daemon_ = Process::Start(o);
        Track(daemon_->Pid(), true);
    }
    ~Partition() {
        StopApps();
        if (daemon_) {
            Track(daemon_->Pid(), false);
            Kill(SIGKILL);
        }
    }
    Partition(const Partition&) = delete;
    Partition& operator=(const Partition&) = delete;

    std::map<std::string, std::string> Env(const std::string& log) const {
        return {{"TIX_RUNTIME_DIR", Root() / "rt"},
                {"TIX_JSON", dir_ / "tix.json"},
                {"TIX_LOG_LEVEL", "verbose"},
                {"TIX_LOG_FILE", dir_ / log}};
    }
    std::string Log() const { return ReadFile(dir_ / "wardend.log"); }
    bool WaitLog(const std::string& fragment, int timeoutMs = 10000) const {
        return Eventually([&] { return Log().find(fragment) != std::string::npos; }, timeoutMs);
    }
    // wardend itself, pid 1 of its namespace: the child of unshare.
    pid_t DaemonPid() const {
        std::ifstream in("/proc/" + std::to_string(daemon_->Pid()) + "/task/" +
                         std::to_string(daemon_->Pid()) + "/children");
        pid_t child = -1;
        in >> child;
        return child;
    }
    // A signal to wardend; SIGSTOP and SIGCONT wait until it took effect.
    bool Signal(int sig) {
        const pid_t pid = DaemonPid();
        if (pid <= 0 || ::kill(pid, sig) != 0) {
            return false;
        }
        if (sig == SIGSTOP) {
            return Eventually([&] { return State(pid, 'T'); }, 5000);
        }
        if (sig == SIGCONT) {
            return Eventually([&] { return !State(pid, 'T'); }, 5000);
        }
        return true;
    }
    void Kill(int sig) {
        if (daemon_->Running()) {
            Signal(sig);
            daemon_->Wait(5000);
        }
    }
    bool DaemonRunning() { return daemon_->Running(); }

    // Starts one of the partition's applications (logging to <program>.log)
    // and waits for its line `ready`; then sends the command, if any, and
    // waits for its "OK".
    bool StartApp(const std::vector<std::string>& argv, const std::string& ready,
                  const std::string& command = "") {
        ProcessOptions o;
        o.argv = argv;
        o.argv[0] = Bin(argv[0]);
        o.env = Env(argv[0] + ".log");
        apps_.push_back(Process::Start(o));
        Process& app = *apps_.back();
        Track(app.Pid(), true);
        if (!app.WaitForStdout(ready, 10000)) {
            return false;
        }
        if (command.empty()) {
            return true;
        }
        app.WriteStdin(command + "\n");
        return app.WaitForStdout("OK ", 10000);
    }
    std::string AppLog(const std::string& program) const { return ReadFile(dir_ / (program + ".log")); }
    void StopApps() {
        for (auto& app : apps_) {
            Track(app->Pid(), false);
        }
        apps_.clear();
    }

  private:
    TempDir dir_;
    std::unique_ptr<Process> daemon_;
    std::vector<std::unique_ptr<Process>> apps_;
};

const CommonFilter kAny("", "", 1000);
// The probes' event (service 0x2001, instance 1, no instance short name) as
// the daemons name it: with its publisher, and as known to a daemon that
// holds the subscriber alone.
const std::string kCam = "cam[/UnnamedDDSServiceInstance_8193_1]";
const std::string kCamNoPub = "cam[/UnknownPubEvent_8193_1_DDS]";

// The merged records of kCam once they satisfy pred (the applications'
// registrations reach their daemons in their own time).
template <typename Pred>
bool QueryUntil(std::vector<w::EventInfoWithPubSub>& out, int expectCode, Pred pred) {
    return Eventually([&] { return TixCommon::Query(kAny, kCam, out) == expectCode && pred(); }, 10000);
}

}  // namespace

TEST(TwoWardendsE2E, MergeTimeOutDataTypesAndKilledDaemon) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        ::signal(sig, KillGroupsAndDie);
    }
    tix::TixLog::InitLog();
    auto cap = lg::LogManager::GetInstance().Capture();

    // Both daemons start at once: they are pid 1 of their namespaces and
    // offer under the same pid in one runtime directory.
    Partition p1(unshare, "1");
    Partition p2(unshare, "2");
    ASSERT_TRUE(p1.WaitLog("Wardend server init finished.")) << p1.Log();
    ASSERT_TRUE(p2.WaitLog("Wardend server init finished.")) << p2.Log();
    for (const Partition* p : {&p1, &p2}) {
        ASSERT_EQ(p->Log().find("OfferService failed"), std::string::npos) << p->Log();
    }
    // The publisher reports to daemon 1, the subscriber to daemon 2.
    ASSERT_TRUE(p1.StartApp({"client_probe"}, "READY", "offer cam CamTopic")) << p1.AppLog("client_probe");
    ASSERT_TRUE(p2.StartApp({"client_probe"}, "READY", "subscribe cam CamTopic"))
        << p2.AppLog("client_probe");
    // Each partition also runs the demo application, whose events carry data types.
    ASSERT_TRUE(p1.StartApp({"tix_demo_app", "--suffix", "_p1"}, "READY")) << p1.AppLog("tix_demo_app");
    ASSERT_TRUE(p2.StartApp({"tix_demo_app", "--suffix", "_p2"}, "READY")) << p2.AppLog("tix_demo_app");
    const std::string app = AppName("client_probe");

    auto& locator = ToolsCommonClientManager::GetInstance();
    locator->FindWardendService();
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 2; }, 10000));

    // Both answers merge into one record: daemon 1's publisher, daemon 2's subscriber.
    std::vector<w::EventInfoWithPubSub> out;
    ASSERT_TRUE(
        QueryUntil(out, 0, [&] { return out.size() == 1 && !out[0].pub.empty() && !out[0].subs.empty(); }))
        << "records: " << out.size() << "\n"
        << p1.Log() << "\n----\n"
        << p2.Log();
    EXPECT_TRUE(cap->Contains("Create wardend service proxylist.[instanceList=1&&2]"));
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kVerbose, "EventInfoWithPubSub list size is 1[instanceId=1]"));
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kVerbose, "EventInfoWithPubSub list size is 1[instanceId=2]"));
    EXPECT_EQ(out[0].pub, app);
    EXPECT_TRUE(out[0].isPubOnline);
    EXPECT_EQ(out[0].subs, std::vector<std::string>{app});
    const auto list = locator->GetCurrentProxyList();
    ASSERT_EQ(list.size(), 2u);

    // Each daemon holds its own demo application's events; asking for them
    // by name makes the daemons load their data types.
    std::vector<w::EventInfoWithPubSub> demo;
    for (const std::string suffix : {"_p1", "_p2"}) {
        const std::string name = "/demo/dds_event[demo" + suffix + "]";
        ASSERT_TRUE(
            Eventually([&] { return TixCommon::Query(kAny, name, demo) == 0 && demo.size() == 1; }, 10000))
            << name;
        EXPECT_EQ(demo[0].pub, AppName("tix_demo_app"));
    }

    // A frozen daemon 1 costs one time-out and is named; daemon 2's
    // subscriber is still there.
    ASSERT_TRUE(p1.Signal(SIGSTOP));
    cap->Clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TixCommon::Query(kAny, kCamNoPub, out), -1);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn,
                              "Disconnect to Wardend in TixCommon::GetInfoResult()[instanceId=1]"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pub, "");
    EXPECT_EQ(out[0].subs, std::vector<std::string>{app});

    // The data types stop at the first daemon that does not answer: daemon 2
    // is not asked, and the catalogue stays without the demo types.
    const char* kAsked = "Wardend query all datatype";
    auto& catalogue = tix::TixDatatypeManager::TixDatatypeManager::GetInstance();
    const std::size_t askedBefore = Count(p2.Log(), kAsked);
    EXPECT_FALSE(TixCommon::QueryAllDataType(list));
    EXPECT_TRUE(
        cap->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixCommon::QueryAllTypeFromWardend()"));
    EXPECT_EQ(Count(p2.Log(), kAsked), askedBefore);
    EXPECT_EQ(catalogue.GetDataTypeJsonList().count("/demo/Tick"), 0u);
    std::vector<tix::DataTypeReturnValue> shown;
    EXPECT_EQ(TixCommon::QueryDataTypeInfo("/demo/Tick", shown), -1);

    // Daemon 1 wakes up (its late answers are dropped) and daemon 2 freezes:
    // daemon 1's types are kept although the query fails, and the answer
    // holds daemon 1's publisher only.
    ASSERT_TRUE(p1.Signal(SIGCONT));
    ASSERT_TRUE(
        QueryUntil(out, 0, [&] { return out.size() == 1 && !out[0].pub.empty() && !out[0].subs.empty(); }));
    ASSERT_TRUE(p2.Signal(SIGSTOP));
    cap->Clear();
    EXPECT_FALSE(TixCommon::QueryAllDataType(list));
    EXPECT_TRUE(
        cap->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixCommon::QueryAllTypeFromWardend()"));
    EXPECT_EQ(catalogue.GetDataTypeJsonList().count("/demo/Tick"), 1u);
    EXPECT_EQ(TixCommon::QueryDataTypeInfo("/demo/Tick", shown), 0);
    EXPECT_FALSE(shown.empty());
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(TixCommon::Query(kAny, kCam, out), -1);
    waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn,
                              "Disconnect to Wardend in TixCommon::GetInfoResult()[instanceId=2]"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pub, app);
    EXPECT_TRUE(out[0].subs.empty());

    // Both awake: every daemon answers again.
    ASSERT_TRUE(p2.Signal(SIGCONT));
    ASSERT_TRUE(Eventually([&] { return TixCommon::QueryAllDataType(list); }, 10000));
    EXPECT_GT(Count(p2.Log(), kAsked), askedBefore);

    // A killed daemon 1 leaves discovery and its proxy is dropped; the next
    // query asks daemon 2 alone.
    p1.Kill(SIGKILL);
    EXPECT_FALSE(p1.DaemonRunning());
    ASSERT_TRUE(Eventually([&] { return locator->GetProxyListSize() == 1; }, 10000));
    cap->Clear();
    const auto left = locator->GetCurrentProxyList();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->GetHandle().GetInstanceId(), "2");
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kVerbose, "Clear offline proxy[wardendInstance=1]"));
    EXPECT_EQ(TixCommon::Query(kAny, kCamNoPub, out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pub, "");
    EXPECT_EQ(out[0].subs, std::vector<std::string>{app});
    lg::LogManager::GetInstance().SetSink(nullptr);
}
