#ifndef TESTS_E2E_WARDEND_WARDEND_E2E_H
#define TESTS_E2E_WARDEND_WARDEND_E2E_H

// The pieces of a daemon test: a wardend process in a fresh directory of its
// own (tix.json, .msg fixtures, log file, snapshot directory), stand-in
// application processes driven line by line, and this process as the tool,
// on the generated tools-service proxy. Every process of one test binary
// shares one runtime directory; each test gives its daemon its own instance id.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/com/internal/proxy/proxy_adapter.h"
#include "own_pid_namespace.h"
#include "process.h"
#include "tix/bus/bus.h"
#include "tix/testsupport/env_scope.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace tix {
namespace e2e {
namespace wardend {

namespace w = tix::wardend;

inline const TempDir& RuntimeRoot() {
    return tix::testsupport::ProgramRuntimeDir("tix-e2e-wardend").Root();
}

inline std::string RuntimeDir() {
    return tix::testsupport::ProgramRuntimeDir("tix-e2e-wardend").Path();
}

// This process joins the same runtime directory before it first uses the runtime.
inline const bool kRuntimeEnvSet = !RuntimeDir().empty();

// The program runs in a PID namespace of its own, where no other wardend can
// make the daemons of these tests refuse to start; without one they skip.
class NoOtherWardend : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!InOwnPidNamespace()) {
            return;  // the daemon tests skip (NeedsOwnPidNamespace)
        }
        const auto pids = RunningWardends();
        ASSERT_TRUE(pids.empty()) << "another wardend runs in this PID namespace (pid " << pids.front()
                                  << "); the single-instance check would refuse the daemons of these tests";
    }
};
inline ::testing::Environment* const kNoOtherWardend =
    ::testing::AddGlobalTestEnvironment(new NoOtherWardend);

struct DaemonOptions {
    DaemonOptions(std::string id = "") : instanceId(std::move(id)) {}
    std::string instanceId;         // "" leaves it out of tix.json
    bool withMsgPath{true};         // -p <fixtures>
    std::string snapshotJson;       // the "snapshot" section ("@SNAP@": SnapshotDir()), "" for none
    std::vector<std::string> wrap;  // programs put before wardend (e.g. unshare ...)
    std::string runtimeDir;         // "" for the one every process of the binary shares
};

// The first child of a process (the daemon under unshare --fork), -1 for none.
inline pid_t ChildOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    in >> child;
    return child;
}

class Daemon {
  public:
    explicit Daemon(const DaemonOptions& options)
        : dir_("tix-e2e-wardend-d"),
          runtimeDir_(options.runtimeDir.empty() ? RuntimeDir() : options.runtimeDir),
          wrapped_(!options.wrap.empty()) {
        CopyTree(WARDEND_E2E_FIXTURES, MsgDir());
        std::filesystem::create_directory(SnapshotDir());
        std::string json = "{";
        if (!options.instanceId.empty()) {
            json += R"("wardend":{"instanceId":")" + options.instanceId + R"("})";
        }
        if (!options.snapshotJson.empty()) {
            std::string section = options.snapshotJson;
            const std::string mark = "@SNAP@";
            for (std::size_t at = section.find(mark); at != std::string::npos; at = section.find(mark)) {
                section.replace(at, mark.size(), SnapshotDir());
            }
            json += std::string(options.instanceId.empty() ? "" : ",") + R"("snapshot":)" + section;
        }
        json += "}";
        WriteFile(dir_ / "tix.json", json);
        ProcessOptions o;
        o.argv = options.wrap;
        o.argv.push_back(Bin("wardend"));
        if (options.withMsgPath) {
            o.argv.push_back("-p");
            o.argv.push_back(MsgDir());
        }
        o.env = Env();
        process_ = Process::Start(o);
    }
    ~Daemon() {
        if (process_ && process_->Running()) {
            Stop();
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    std::map<std::string, std::string> Env() const {
        return {{"TIX_RUNTIME_DIR", runtimeDir_},
                {"TIX_JSON", dir_ / "tix.json"},
                {"TIX_LOG_LEVEL", "verbose"},
                {"TIX_LOG_FILE", dir_ / "wardend.log"}};
    }
    std::string MsgDir() const { return dir_ / "msg"; }
    std::string SnapshotDir() const { return dir_ / "snap"; }
    std::string Log() const { return ReadFile(dir_ / "wardend.log"); }
    bool Logged(const std::string& fragment) const { return Log().find(fragment) != std::string::npos; }
    bool WaitLog(const std::string& fragment, int timeoutMs = 5000) const {
        return Eventually([&] { return Logged(fragment); }, timeoutMs);
    }
    bool WaitServing() const { return WaitLog("Wardend server init finished."); }
    Process& Proc() { return *process_; }
    // The wardend process itself (under a wrapper: the wrapper's child).
    pid_t DaemonPid() const { return wrapped_ ? ChildOf(process_->Pid()) : process_->Pid(); }
    // SIGTERM (or another signal) to wardend and the exit status (a wrapper
    // passes the daemon's on).
    int Stop(int sig = SIGTERM) {
        const pid_t pid = DaemonPid();
        if (pid > 0) {
            ::kill(pid, sig);
        }
        return process_->Wait(5000);
    }

  private:
    TempDir dir_;
    std::string runtimeDir_;
    bool wrapped_{false};
    std::unique_ptr<Process> process_;
};

// A stand-in application process (wardend_test_app).
class App {
  public:
    App(const std::string& name, const std::map<std::string, std::string>& env) {
        ProcessOptions o;
        o.argv = {Bin("wardend_test_app"), name};
        o.env = env;
        process_ = Process::Start(o);
        ready_ = process_->WaitForStdout("READY", 10000);
    }
    bool Ready() const { return ready_; }
    // Sends one command and returns its reply code ("0", "1", "ERR"...).
    std::string Send(const std::string& command) {
        const std::string cmd = command.substr(0, command.find(' '));
        const std::string tag = "REPLY " + cmd + " ";
        const std::size_t before = process_->CountStdout(tag);
        process_->WriteStdin(command + "\n");
        if (!Eventually([&] { return process_->CountStdout(tag) > before; }, 10000)) {
            return "TIMEOUT";
        }
        const std::string out = process_->Stdout();
        const std::size_t at = out.rfind(tag) + tag.size();
        return out.substr(at, out.find('\n', at) - at);
    }
    bool WaitSwitch(const std::string& fragment, std::size_t count = 1, int timeoutMs = 5000) const {
        return Eventually([&] { return process_->CountStdout("SWITCH " + fragment) >= count; }, timeoutMs);
    }
    std::size_t Switches(const std::string& fragment) const {
        return process_->CountStdout("SWITCH " + fragment);
    }
    Process& Proc() { return *process_; }

  private:
    std::unique_ptr<Process> process_;
    bool ready_{false};
};

// Whether the instance of a service is offered now (one look at the offers).
inline bool Offered(const tix::cm::type::ServiceIdentifierType& service, const std::string& instanceId,
                    int timeoutMs = 500) {
    return !tix::bus::FindNow(service.toString(), instanceId, timeoutMs).empty();
}

// Waits for the instance of the tools service and binds a proxy to it.
inline std::unique_ptr<w::proxy::TIXWardendToolsServiceProxy> FindTools(const std::string& instanceId,
                                                                        int timeoutMs = 5000) {
    struct Seen {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<tix::cm::type::HandleType> handles;
    };
    auto seen = std::make_shared<Seen>();
    auto search = ara::com::internal::proxy::ProxyAdapter::StartFindService(
        [seen](std::vector<tix::cm::type::HandleType> handles, tix::cm::type::FindServiceHandle) {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->handles = std::move(handles);
            seen->cv.notify_all();
        },
        w::TIXWardendToolsService::ServiceIdentifier, tix::cm::type::InstanceIdentifier("65535"));
    std::unique_ptr<w::proxy::TIXWardendToolsServiceProxy> proxy;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(seen->mutex);
    while (!proxy) {
        for (const auto& h : seen->handles) {
            if (h.GetInstanceId() != instanceId) {
                continue;
            }
            try {
                proxy = std::make_unique<w::proxy::TIXWardendToolsServiceProxy>(h);
            } catch (const tix::cm::type::ComException&) {
                // not reachable (yet): wait for the next list
            }
            break;
        }
        if (proxy || seen->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            break;
        }
    }
    lock.unlock();
    ara::com::internal::proxy::ProxyAdapter::StopFindService(search);
    return proxy;
}

// The value of an answered call (a failed test when none came within a
// generous deadline, scaled under the sanitizers).
template <typename F>
auto Get(F&& future) {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30) * tix::testsupport::DeadlineScale()),
              ara::core::future_status::kReady);
    auto result = future.GetResult();
    EXPECT_TRUE(result.HasValue());
    return std::move(result).Value();
}

}  // namespace wardend
}  // namespace e2e
}  // namespace tix

#endif
