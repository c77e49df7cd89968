/*
 * Builds an isolated wardend daemon with its configuration, logs and applications for one test,
 * and tears it down again. The constructor writes the files, then StartDaemon launches wardend
 * beneath unshare; StartApp adds programs whose environment comes from the same Env, so they meet
 * the same configuration. Signals go to wardend itself, while waiting and reaping go through the
 * unshare process held in daemon_. Each started group also sits in a global table until teardown,
 * which a fault handler reads to kill whatever is still running.
 */
#include "partition.h"

#include <signal.h>
#include <sys/utsname.h>

#include <atomic>
#include <fstream>

namespace tix {
namespace e2e {

namespace {

// Zero marks a free slot. The entries are atomic because the signal handler may read them at any
// moment; with all 16 taken, a further group is not tracked.
std::atomic<pid_t> gGroups[16];

// The default action is restored before raising again, so the test still dies of the original
// signal and reports it.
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

}  // namespace

void KillTrackedGroupsOnFault() {
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        ::signal(sig, KillGroupsAndDie);
    }
}

void TrackGroup(pid_t pid, bool add) {
    for (auto& g : gGroups) {
        // Adding 500 swaps the first 0 for 500; removing it swaps 500 for 0. A slot holding
        // anything else fails the exchange and the search moves on.
        pid_t expected = add ? 0 : pid;
        if (g.compare_exchange_strong(expected, add ? pid : 0)) {
            return;
        }
    }
}

std::string AppName(const std::string& program) {
    utsname u{};
    return "/" + program + "[" + (uname(&u) == 0 ? std::string(u.nodename) : std::string()) + "]";
}

bool ProcessState(pid_t pid, char state) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command may itself contain parentheses, so the last one counts: in "7 (a) b) S 1" the
    // state S stands two characters after it.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == state;
}

Partition::Partition(const std::string& unshare, const std::string& id, const std::string& msgDir,
                     const std::string& runtimeDir, bool startDaemon)
    : dir_("tix-e2e-partition" + id), unshare_(unshare), runtimeDir_(runtimeDir) {
    msgDir_ = CopyTree(msgDir, dir_ / "msg");
    // With id "2" this yields instanceId "2" and partitionName "part2".
    WriteFile(dir_ / "tix.json", R"({"wardend":{"instanceId":")" + id +
                                     R"(","network":{"ip":"127.0.0.1","toolsService":true},)"
                                     R"("partitionName":"part)" +
                                     id + R"("}})");
    if (startDaemon) {
        StartDaemon();
    }
}

void Partition::StartDaemon() {
    ProcessOptions o;
    // --kill-child: the daemon never outlives its unshare.
    o.argv = {unshare_, "--pid", "--fork", "--kill-child", "--mount-proc", Bin("wardend"), "-p", msgDir_};
    o.env = Env("wardend.log");
    daemon_ = Process::Start(o);
    TrackGroup(daemon_->Pid(), true);
}

Partition::~Partition() {
    StopApps();
    if (daemon_) {
        // Untracked before the kill, so a later fault cannot hit a reused pid.
        TrackGroup(daemon_->Pid(), false);
        Kill(SIGKILL);
    }
}

std::map<std::string, std::string> Partition::Env(const std::string& log) const {
    return {{"TIX_RUNTIME_DIR", runtimeDir_},
            {"TIX_JSON", dir_ / "tix.json"},
            {"TIX_LOG_LEVEL", "verbose"},
            {"TIX_LOG_FILE", dir_ / log}};
}

std::string Partition::Log() const {
    return ReadFile(dir_ / "wardend.log");
}

bool Partition::WaitLog(const std::string& fragment, int timeoutMs) const {
    return Eventually([&] { return Log().find(fragment) != std::string::npos; }, timeoutMs);
}

pid_t Partition::DaemonPid() const {
    std::ifstream in("/proc/" + std::to_string(daemon_->Pid()) + "/task/" + std::to_string(daemon_->Pid()) +
                     "/children");
    pid_t child = -1;
    in >> child;
    return child;
}

bool Partition::Signal(int sig) {
    const pid_t pid = DaemonPid();
    if (pid <= 0 || ::kill(pid, sig) != 0) {
        return false;
    }
    if (sig == SIGSTOP) {
        // kill returns before the stop is visible, hence the poll of the process state.
        return Eventually([&] { return ProcessState(pid, 'T'); }, 5000);
    }
    if (sig == SIGCONT) {
        return Eventually([&] { return !ProcessState(pid, 'T'); }, 5000);
    }
    return true;
}

void Partition::Kill(int sig) {
    if (daemon_->Running()) {
        Signal(sig);
        // Waits for unshare, which ends once its child wardend has ended.
        daemon_->Wait(5000);
    }
}

bool Partition::DaemonRunning() {
    return daemon_->Running();
}

bool Partition::StartApp(const std::vector<std::string>& argv, const std::string& ready,
                         const std::string& command) {
    ProcessOptions o;
    o.argv = argv;
    o.argv[0] = Bin(argv[0]);
    o.env = Env(argv[0] + ".log");
    apps_.push_back(Process::Start(o));
    Process& app = *apps_.back();
    TrackGroup(app.Pid(), true);
    if (!app.WaitForStdout(ready, 10000)) {
        return false;
    }
    if (command.empty()) {
        return true;
    }
    app.WriteStdin(command + "\n");
    return app.WaitForStdout("OK ", 10000);
}

std::string Partition::AppLog(const std::string& program) const {
    return ReadFile(dir_ / (program + ".log"));
}

void Partition::StopApps() {
    for (auto& app : apps_) {
        TrackGroup(app->Pid(), false);
    }
    apps_.clear();
}

}  // namespace e2e
}  // namespace tix
