// libtix_cm in real application processes: the demo application and a probe
// application register with a real wardend (run in a PID namespace of its
// own); this process is the tool and asks the daemon's tools service what it
// knows. A stand-in daemon gives the refusing answers wardend does not give.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <iostream>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ara/com/internal/proxy/proxy_adapter.h"
#include "own_pid_namespace.h"
#include "process.h"
#include "tix/testsupport/env_scope.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace {

using namespace tix::e2e;
namespace w = tix::wardend;
using Clock = std::chrono::steady_clock;

// TIX_RUNTIME_DIR is RuntimeDir() for the whole program, from before the runtime's first use.
std::string RuntimeDir() {
    return tix::testsupport::ProgramRuntimeDir("tix-e2e-client").Path();
}
// The program runs in a PID namespace of its own, which needs root.
class ClientE2E : public ::testing::Test {
  protected:
    void SetUp() override { TIX_E2E_NEED_OWN_PID_NAMESPACE(); }
};

// A namespace-scope initialiser runs before main(), so this call sets up the directory before any
// test body or daemon start. The call is what matters here, not the value.
const bool kEnv = !RuntimeDir().empty();

// Returns the first child listed for the main thread of `pid`. If the process is gone or has no
// child, the extraction fails and leaves -1 in place, so a caller has to check for a positive
// value before it signals anything.
pid_t ChildOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    in >> child;
    return child;
}

// Registered application names: "/", the program, the host in brackets.
std::string AppName(const std::string& program) {
    // A failing uname() leaves empty brackets, as in "/tix_demo_app[]", instead of reading an
    // unset buffer.
    utsname u{};
    return "/" + program + "[" + (uname(&u) == 0 ? std::string(u.nodename) : std::string()) + "]";
}

// Each search restarts one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The fragment must not be empty, since an empty one matches at every
// position.
std::size_t Occurrences(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++n;
    }
    return n;
}

// wardend in a PID namespace of its own (so always pid 1), with its own
// tix.json and log.
class Wardend {
  public:
    // For instance "31" the file becomes {"wardend":{"instanceId":"31"}}. With snapshots a second
    // top-level object is put in before the closing brace, which is added last in both cases.
    explicit Wardend(const std::string& instance, bool snapshots = false) : dir_("tix-e2e-client-wd") {
        // Created even when snapshots are off. The listener test iterates over this directory, and
        // directory_iterator throws if the path does not exist.
        std::filesystem::create_directory(SnapshotDir());
        std::string json = R"({"wardend":{"instanceId":")" + instance + R"("})";
        if (snapshots) {
            json += R"(,"snapshot":{"threshold":100,"path":")" + SnapshotDir() + R"("})";
        }
        WriteFile(dir_ / "tix.json", json + "}");
        ProcessOptions o;
        // With --fork the started process is unshare itself and the daemon is its child, so
        // process_->Pid() is not the daemon's pid. Kill() has to look the child up for that
        // reason.
        o.argv = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", Bin("wardend")};
        o.env = {{"TIX_RUNTIME_DIR", RuntimeDir()},
                 {"TIX_JSON", dir_ / "tix.json"},
                 {"TIX_LOG_LEVEL", "verbose"},
                 {"TIX_LOG_FILE", dir_ / "wardend.log"}};
        process_ = Process::Start(o);
    }
    ~Wardend() { Kill(SIGTERM); }
    std::string Log() const { return ReadFile(dir_ / "wardend.log"); }
    // Counts matches in the whole log since the daemon started, not just new ones, so a caller
    // that waits for a further line has to ask for a higher count. Each Wardend object has a
    // directory of its own, which means a restarted daemon begins with an empty log.
    bool WaitLog(const std::string& fragment, int timeoutMs = 5000, std::size_t count = 1) const {
        return Eventually([&] { return Occurrences(Log(), fragment) >= count; }, timeoutMs);
    }
    bool WaitServing() const {
        const bool ok = WaitLog("Wardend server init finished.");
        if (!ok) {
            std::cerr << "wardend log:\n" << Log() << "\nstderr:\n" << process_->Stderr() << std::endl;
        }
        return ok;
    }
    std::string SnapshotDir() const { return dir_ / "snap"; }
    // Signals the daemon, not the unshare parent, then waits up to 5 s for the parent, which ends
    // after its child. As pid 1 of its namespace the daemon receives SIGTERM only if it has
    // installed a handler for it, while SIGKILL from outside the namespace works regardless. Once
    // the process has ended, a second call, such as the one from the destructor, does nothing.
    void Kill(int sig) {
        if (process_ && process_->Running()) {
            const pid_t pid = ChildOf(process_->Pid());
            if (pid > 0) {
                ::kill(pid, sig);
            }
            process_->Wait(5000);
        }
    }

  private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
};

// An application process (demo app or probe) with its own tix.json and log.
class App {
  public:
    // `extraJson` is spliced in after the "wardend" object and before the last brace, so it must
    // be empty or start with a comma, as in ,"snapshot":{"threshold":4}. The constructor blocks
    // until the program prints READY or 10 s have passed. It does not fail by itself: the outcome
    // is kept in ready_, and tests have to check Ready() before they send commands.
    App(const std::string& program, const std::string& wardendInstance, const std::string& extraJson = "",
        std::vector<std::string> args = {})
        : dir_("tix-e2e-client-app") {
        WriteFile(dir_ / "tix.json",
                  R"({"wardend":{"instanceId":")" + wardendInstance +
                      R"(","network":{"ip":"127.0.0.1","toolsService":true},"partitionName":"p_e2e"})" +
                      extraJson + "}");
        ProcessOptions o;
        // Started directly, without unshare, so Proc().Pid() is the application's own pid and can
        // be compared with the pid the daemon reports in HasNode().
        o.argv = {Bin(program)};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"TIX_RUNTIME_DIR", RuntimeDir()},
                 {"TIX_JSON", dir_ / "tix.json"},
                 {"TIX_LOG_LEVEL", "verbose"},
                 {"TIX_LOG_FILE", dir_ / "app.log"}};
        process_ = Process::Start(o);
        ready_ = process_->WaitForStdout("READY", 10000);
    }
    bool Ready() const { return ready_; }
    std::string Log() const { return ReadFile(dir_ / "app.log"); }
    bool WaitLog(const std::string& fragment, int timeoutMs = 5000, std::size_t count = 1) const {
        return Eventually([&] { return Occurrences(Log(), fragment) >= count; }, timeoutMs);
    }
    // Sends a command and waits for the answer line that starts with `reply`.
    std::string Send(const std::string& command, const std::string& reply) {
        // Taken before the command is written, so that an answer to this command can be told from
        // earlier lines with the same start. The test with the daemon away depends on this, as it
        // sends "request" twice to one probe.
        const std::size_t before = process_->CountStdout(reply);
        process_->WriteStdin(command + "\n");
        if (!process_->WaitForStdout(reply, 100) &&
            !Eventually([&] { return process_->CountStdout(reply) > before; }, 10000)) {
            return "TIMEOUT";
        }
        Eventually([&] { return process_->CountStdout(reply) > before; }, 10000);
        const std::string out = process_->Stdout();
        // The last match is the newest answer. The result runs to the end of that line; if no
        // newline has arrived yet, find() gives npos and substr() stops at the end of the output.
        const std::size_t at = out.rfind(reply);
        return out.substr(at, out.find('\n', at) - at);
    }
    Process& Proc() { return *process_; }

  private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
    bool ready_{false};
};

// Repeats short searches for up to 5 s, because the daemon's service may not be visible yet when
// the test asks. Each round starts a search, collects handles for 100 ms, stops it and tries the
// handles found. Returns nullptr when time runs out, so callers assert on the result first.
std::unique_ptr<w::proxy::TIXWardendToolsServiceProxy> FindTools(const std::string& instance) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        // Shared with the callback, which holds its own reference: a call that comes late, after
        // this round has ended, still finds valid memory. The mutex is there because the callback
        // may run on another thread.
        auto state = std::make_shared<std::pair<std::mutex, std::vector<tix::cm::type::HandleType>>>();
        auto handle = ara::com::internal::proxy::ProxyAdapter::StartFindService(
            [state](std::vector<tix::cm::type::HandleType> handles, tix::cm::type::FindServiceHandle) {
                std::lock_guard<std::mutex> lock(state->first);
                state->second = std::move(handles);
            },
            w::TIXWardendToolsService::ServiceIdentifier, tix::cm::type::InstanceIdentifier("65535"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ara::com::internal::proxy::ProxyAdapter::StopFindService(handle);
        std::lock_guard<std::mutex> lock(state->first);
        for (const auto& h : state->second) {
            // The search itself does not name the wanted instance, so the id of each handle has to
            // be compared here. If the proxy constructor throws a ComException, the loop goes on
            // to the next handle and then to a new search.
            if (h.GetInstanceId() == instance) {
                try {
                    return std::make_unique<w::proxy::TIXWardendToolsServiceProxy>(h);
                } catch (const tix::cm::type::ComException&) {
                }
            }
        }
    }
    return nullptr;
}

template <typename F>
auto Get(F&& future) {
    // The ASSERT macros need a function that returns void, so the checks here are non-fatal: a
    // late or failed answer marks the test as failed and the function carries on.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), ara::core::future_status::kReady);
    auto result = future.GetResult();
    EXPECT_TRUE(result.HasValue());
    // The value is moved out and returned by value, so the caller owns it independently of the
    // future.
    return std::move(result).Value();
}

// The pointer refers into `list` and is valid only while that vector lives unchanged. Passing the
// temporary result of a query and keeping the pointer would leave it dangling. The name must match
// exactly, including the leading slash.
const w::EventInfoWithPubSub* FindEvent(const std::vector<w::EventInfoWithPubSub>& list,
                                        const std::string& name) {
    for (const auto& e : list) {
        if (e.eventRegisterInfo.shortName == name) {
            return &e;
        }
    }
    return nullptr;
}

bool HasNode(w::proxy::TIXWardendToolsServiceProxy& tools, const std::string& name, pid_t pid) {
    // The loop binds to a member of the temporary that Get() returns, which keeps the whole result
    // alive until the loop ends.
    for (const auto& n : Get(tools.QueryNodeInfo(name)).nodeInfoList) {
        // The pid is compared as well as the name, so an entry left by another process with the
        // same application name does not count.
        if (n.nodeName == name && n.nodeInfoWithAppName.pid == pid) {
            return true;
        }
    }
    return false;
}

// ---- registration core ---------------------------------------------------------

TEST_F(ClientE2E, OffersBeforeTheDaemonReachItAndTheExitUnregistersTheNode) {
    // Started before any daemon on purpose: the offers have nowhere to go and must be held in the
    // client's cache, which the log line below confirms.
    App app("tix_demo_app", "31");
    ASSERT_TRUE(app.Ready()) << app.Proc().Stderr();
    ASSERT_TRUE(app.WaitLog("Wardend Proxy is not create, push EventInfo to cache"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Wardend wd("31");
    ASSERT_TRUE(wd.WaitServing()) << wd.Log();
    ASSERT_TRUE(app.WaitLog("Find wardend service and create proxy successfully[instanceId=31]", 5000));
    ASSERT_TRUE(app.WaitLog("Register node pid info successfully[appname=" + AppName("tix_demo_app") + "]"));
    auto tools = FindTools("31");
    ASSERT_TRUE(tools);
    // The registrations arrive asynchronously, so the daemon's answers are polled instead of being
    // checked once.
    ASSERT_TRUE(Eventually([&] { return HasNode(*tools, AppName("tix_demo_app"), app.Proc().Pid()); }, 5000));
    ASSERT_TRUE(Eventually(
        [&] {
            auto events = Get(tools->QueryEventInfo("ALL")).eventInfoList;
            return FindEvent(events, "/demo/dds_event") && FindEvent(events, "/demo/someip_event");
        },
        5000));
    // Queried again because the list inside the lambda is gone by now, and the pointers taken
    // below must refer to a vector that outlives them.
    auto events = Get(tools->QueryEventInfo("ALL")).eventInfoList;
    const auto* dds = FindEvent(events, "/demo/dds_event");
    ASSERT_TRUE(dds);
    EXPECT_TRUE(dds->isPubOnline);
    // Fatal on purpose: at() in the next check would throw if there were no DDS entry.
    ASSERT_EQ(dds->eventRegisterInfo.driverEventInfo.count(w::DriverType::DDS), 1U);
    EXPECT_EQ(dds->eventRegisterInfo.driverEventInfo.at(w::DriverType::DDS).ddsEventInfo.topicName,
              "DemoTopic");
    const auto* someip = FindEvent(events, "/demo/someip_event");
    ASSERT_TRUE(someip);
    EXPECT_EQ(someip->eventRegisterInfo.driverEventInfo.at(w::DriverType::SOMEIP).someipEventInfo.eventId,
              0x8001);
    EXPECT_EQ(dds->eventRegisterInfo.appName, AppName("tix_demo_app"));
    // The library's own LatencySwitch subscription is the daemon's, no event of the application.
    for (const auto& e : events) {
        // rfind() with position 0 tests just the start of the string: it gives 0 when the name
        // begins with "WARDEND" and npos otherwise.
        EXPECT_NE(e.eventRegisterInfo.shortName.rfind("WARDEND", 0), 0U) << e.eventRegisterInfo.shortName;
    }
    EXPECT_FALSE(Get(tools->QueryMethodInfo("ALL")).methodInfoList.empty());
    EXPECT_FALSE(Get(tools->QueryFieldInfo("ALL")).fieldInfoList.empty());
    // Everything confirmed: the periodic pass reports at info level and goes quiet.
    ASSERT_TRUE(app.WaitLog("[I] Registered cache information completed[reriodicCount=", 5000));
    // The baseline is taken after the completion message. The sleep that follows is longer than
    // one 2 s pass of the client, so a registration still treated as unconfirmed would be sent
    // again and raise the count.
    const std::size_t registrations = Occurrences(wd.Log(), "Start to register event info");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Occurrences(wd.Log(), "Start to register event info"), registrations);

    app.Proc().Signal(SIGTERM);
    // Exit code 0 shows that the application left its loop and shut down in order, instead of
    // being ended by the signal.
    EXPECT_EQ(app.Proc().Wait(5000), 0);
    EXPECT_TRUE(wd.WaitLog("Wardend unregister nodeinfo --- " + AppName("tix_demo_app"))) << wd.Log();
    EXPECT_TRUE(app.WaitLog("TixWardendClient deconstructor end"));
    EXPECT_TRUE(
        Eventually([&] { return !HasNode(*tools, AppName("tix_demo_app"), app.Proc().Pid()); }, 5000));
}

TEST_F(ClientE2E, RestartedDaemonGetsTheRegistrationsBack) {
    App app("tix_demo_app", "32", "", {"--suffix", "_r"});
    ASSERT_TRUE(app.Ready());
    auto wd = std::make_unique<Wardend>("32");
    ASSERT_TRUE(wd->WaitServing());
    // Both registrations must have been confirmed by the first daemon. Otherwise the second one
    // could receive them as ordinary first attempts, and the test would prove nothing about
    // sending again.
    ASSERT_TRUE(
        app.WaitLog("Register node pid info successfully[appname=" + AppName("tix_demo_app") + "]", 5000));
    ASSERT_TRUE(app.WaitLog("Register event info successfully[eventName=/demo/dds_event"));
    // SIGKILL gives the daemon no chance to say goodbye, so the client has to notice the loss and
    // the return by itself.
    wd->Kill(SIGKILL);
    // The old object is destroyed first. Assignment alone would construct the new daemon while the
    // old object still existed.
    wd.reset();
    wd = std::make_unique<Wardend>("32");
    ASSERT_TRUE(wd->WaitServing());
    ASSERT_TRUE(
        app.WaitLog("[TixWardendClient][Wardend service found anew, sending registrations again]", 5000))
        << app.Log();
    auto tools = FindTools("32");
    ASSERT_TRUE(tools);
    // The application kept running with the same pid, so an entry in the new daemon can only come
    // from registrations sent a second time.
    EXPECT_TRUE(Eventually([&] { return HasNode(*tools, AppName("tix_demo_app"), app.Proc().Pid()); }, 5000));
    EXPECT_TRUE(Eventually(
        [&] {
            auto events = Get(tools->QueryEventInfo("ALL")).eventInfoList;
            return FindEvent(events, "/demo/dds_event") && FindEvent(events, "/demo/someip_event");
        },
        5000));
    EXPECT_FALSE(Get(tools->QueryMethodInfo("ALL")).methodInfoList.empty());
    EXPECT_FALSE(Get(tools->QueryFieldInfo("ALL")).fieldInfoList.empty());
}

TEST_F(ClientE2E, WithdrawalSendsOneUnregistration) {
    Wardend wd("33");
    ASSERT_TRUE(wd.WaitServing());
    App probe("client_probe", "33");
    ASSERT_TRUE(probe.Ready());
    EXPECT_EQ(probe.Send("offer w_ev WTopic", "OK offer"), "OK offer w_ev");
    ASSERT_TRUE(probe.WaitLog("Register event info successfully[eventName=w_ev, isPub=1, isOnline=1]"));
    EXPECT_EQ(probe.Send("withdraw w_ev", "OK withdraw"), "OK withdraw w_ev");
    ASSERT_TRUE(probe.WaitLog("Unregister event info successfully[eventName=w_ev, isPub=1, isOnline=0]"));
    ASSERT_TRUE(wd.WaitLog("Wardend unregister event info finished"));
    // Longer than one 2 s pass: a withdrawal still held as pending would go out again in this time
    // and make the counts below 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Occurrences(wd.Log(), "Wardend unregister event info finished"), 1U);
    EXPECT_EQ(
        Occurrences(probe.Log(), "Begin to send event info to wardend[eventName=w_ev, isPub=1, isOnline=0]"),
        1U);
    auto tools = FindTools("33");
    ASSERT_TRUE(tools);
    auto events = Get(tools->QueryEventInfo("w_ev")).eventInfoList;
    // An empty list passes too. The daemon may forget the event or keep it, as long as no
    // remaining entry shows an online publisher.
    for (const auto& e : events) {
        EXPECT_FALSE(e.isPubOnline);
    }
}

TEST_F(ClientE2E, AnAnswerOfOneBringsAResendEveryTwoSeconds) {
    ProcessOptions o;
    o.argv = {Bin("tix_fake_daemon"), "--instance", "34", "--app", "--code", "EVENT=1"};
    o.env = {{"TIX_RUNTIME_DIR", RuntimeDir()}};
    auto stub = Process::Start(o);
    ASSERT_TRUE(stub->WaitForStdout("READY", 5000));
    App probe("client_probe", "34");
    ASSERT_TRUE(probe.Ready());
    probe.Send("offer r_ev RTopic", "OK offer");
    ASSERT_TRUE(stub->WaitForStdout("RECORD kind=0 online=1 name=r_ev", 5000));
    const auto first = Clock::now();
    // Three records are the first one and two resends. At one resend per 2 s they should span
    // about 4 s, which is well inside the 12 s limit.
    ASSERT_TRUE(
        Eventually([&] { return stub->CountStdout("RECORD kind=0 online=1 name=r_ev") >= 3U; }, 12000));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
    std::printf("two resends took %lld ms\n", static_cast<long long>(ms));
    // The margin below the nominal 4 s allows for the first record being noticed late. Resending
    // every second would give about 2 s and fail.
    EXPECT_GE(ms, 3000);  // two more, one per 2 s pass
    // Generous for a loaded machine; a resend only every 5 s or more is caught.
    EXPECT_LE(ms, 9000 * tix::testsupport::DeadlineScale());
    EXPECT_TRUE(probe.WaitLog("Get wardend reply, but maybe has some problem with register EventInfo"));
    stub->WriteStdin("", true);
}

TEST_F(ClientE2E, RequestWhileTheDaemonIsAwayFailsWithErrorThree) {
    auto wd = std::make_unique<Wardend>("35");
    ASSERT_TRUE(wd->WaitServing());
    App probe("client_probe", "35");
    ASSERT_TRUE(probe.Ready());
    // Waiting for the online state, and later for the offline state, ties each request to a known
    // condition. Without it the second request could go out before the client had noticed the
    // loss.
    ASSERT_TRUE(probe.WaitLog("[TIXCOM] Wardend method state has been updated[isOnline=1]", 5000));
    // Shows only that the probe answered at all: Send() gives "TIMEOUT" if it did not. The outcome
    // of this first request is not judged.
    EXPECT_EQ(probe.Send("request", "REQUEST").substr(0, 8), "REQUEST ");
    wd->Kill(SIGKILL);
    wd.reset();
    ASSERT_TRUE(probe.WaitLog("[TIXCOM] Wardend method state has been updated[isOnline=0]", 5000));
    const std::string reply = probe.Send("request", "REQUEST");
    EXPECT_NE(reply.find("error=3"), std::string::npos) << reply;
    // From "REQUEST ms=304 error=3" this takes "304 error=3", and atoi() stops at the space.
    // Without "ms=" in the reply, npos + 3 wraps to 2, the remaining text is not a number and the
    // result is 0, which fails the lower bound below.
    const int ms = std::atoi(reply.substr(reply.find("ms=") + 3).c_str());
    std::printf("request with the daemon away took %d ms\n", ms);
    EXPECT_GE(ms, 280) << reply;
    // It gives up after its 300 ms wait, not after a long default timeout.
    EXPECT_LE(ms, 4000 * tix::testsupport::DeadlineScale()) << reply;
}

// ---- methods, fields, E2E, latency, listener, DDS settings ----------------------

TEST_F(ClientE2E, MethodAndFieldRecordsAsTheDaemonDecodesThem) {
    Wardend wd("36");
    ASSERT_TRUE(wd.WaitServing());
    App probe("client_probe", "36");
    ASSERT_TRUE(probe.Ready());
    probe.Send("method", "OK method");
    probe.Send("field", "OK field");
    auto tools = FindTools("36");
    ASSERT_TRUE(tools);
    // Declared outside the polling lambda because the references taken below point into this
    // vector.
    std::vector<w::MethodInfoWithPubSub> methods;
    ASSERT_TRUE(Eventually(
        [&] {
            methods = Get(tools->QueryMethodInfo("ALL")).methodInfoList;
            return !methods.empty();
        },
        5000));
    const auto& m = methods.front().methodRegisterInfo;
    EXPECT_EQ(m.methodName, "/probe/Calc");
    // The probe sets an output type name but no input type name. The expected value is the full
    // method name with "Input" appended: "/probe/Calc" becomes "/probe/CalcInput".
    EXPECT_EQ(m.inputDataTypeName, "/probe/CalcInput");
    EXPECT_EQ(m.outputDataTypeName, "probe/CalcOutput");
    EXPECT_EQ(m.serviceName, "/probe");
    EXPECT_FALSE(m.isFireAndForget);
    ASSERT_EQ(m.errorDomains.size(), 1U);
    EXPECT_EQ(m.errorDomains[0].id, 42U);
    EXPECT_EQ(m.errorDomains[0].name, "calc_errors");
    ASSERT_EQ(m.driverMethodInfo.count(w::DriverType::DDS), 1U);
    const auto& d = m.driverMethodInfo.at(w::DriverType::DDS).ddsMethodInfo;
    EXPECT_EQ(d.methodName, "/Calc");
    EXPECT_EQ(d.roleValue1, 50U);  // provider: second and third per-endpoint values
    EXPECT_EQ(d.roleValue2, 30U);
    EXPECT_EQ(d.transportQos, (std::vector<w::TransportQos>{w::TransportQos::UDP, w::TransportQos::SHM}));
    EXPECT_EQ(d.requestTopicName, "CalcRequest");

    std::vector<w::FieldInfoWithPubSub> fields;
    ASSERT_TRUE(Eventually(
        [&] {
            fields = Get(tools->QueryFieldInfo("ALL")).fieldInfoList;
            return !fields.empty();
        },
        5000));
    const auto& f = fields.front().fieldRegisterInfo;
    EXPECT_EQ(f.fieldName, "/probe/Level");
    // The notifier, getter and setter carry different type names in the probe, and the record is
    // expected to show the setter's.
    EXPECT_EQ(f.dataType, "probe/LevelSet");
    EXPECT_EQ(f.serializeConfig.serializationType, w::SerializationType::ROS);
    ASSERT_EQ(f.driverFieldInfo.count(w::DriverType::DDS), 1U);
    const auto& df = f.driverFieldInfo.at(w::DriverType::DDS).ddsFieldInfo;
    EXPECT_TRUE(df.hasNotify && df.hasGetter && df.hasSetter);
    // The probe gives ICC on the notifier, UDP on the getter, and SHM then UDP on the setter. The
    // expected list has UDP and SHM in that order and leaves out the notifier's ICC.
    EXPECT_EQ(df.transportQos, (std::vector<w::TransportQos>{w::TransportQos::UDP, w::TransportQos::SHM}));
    EXPECT_EQ(df.notifyInfo.topicName, "LevelNotify");
}

TEST_F(ClientE2E, E2EElementsWithABadInstanceIdAreDropped) {
    Wardend wd("37");
    ASSERT_TRUE(wd.WaitServing());
    App probe("client_probe", "37");
    ASSERT_TRUE(probe.Ready());
    probe.Send("e2e", "OK e2e");
    // The probe sends two elements in one vector, with instance ids 65535 and 70000. The second
    // does not fit into 16 bits and must be dropped without taking the first with it; 8193 below
    // is the probe's service id 0x2001 in decimal.
    ASSERT_TRUE(probe.WaitLog("[TixWardendE2EClient][Invalid instanceId][instanceId=70000]", 5000));
    ASSERT_TRUE(wd.WaitLog("Keep new dds event e2e info of sub node[serviceId=8193, instanceId=65535", 5000))
        << wd.Log();
    ASSERT_TRUE(probe.WaitLog("Register E2E info successfully"));
    // Counted after the reply has been logged, so the daemon has already handled the request and a
    // second element would show up here.
    EXPECT_EQ(Occurrences(wd.Log(), "Keep new dds event e2e info of sub node"), 1U);
}

TEST_F(ClientE2E, LatencySwitchFromTheToolsIsAppliedAcknowledgedAndMeasured) {
    Wardend wd("38");
    ASSERT_TRUE(wd.WaitServing());
    App probe("client_probe", "38");
    ASSERT_TRUE(probe.Ready());
    probe.Send("subscribe lat_ev LatTopic", "OK subscribe");
    ASSERT_TRUE(probe.WaitLog("Register event info successfully[eventName=lat_ev, isPub=0", 5000));
    ASSERT_TRUE(probe.WaitLog("Wardendclient latency event subscribe"));
    auto tools = FindTools("38");
    ASSERT_TRUE(tools);
    w::LatencySwitch on;
    on.latencyMode = w::LatencyMode::LATENCY_ON;
    on.latencyIndex.driverTypes = {w::DriverType::DDS};
    on.latencyIndex.serviceId = 0x2001;
    on.latencyIndex.instanceId = 1;
    on.latencyIndex.networkSegment = "127.0.0.0";
    on.latencyIndex.topicName = "LatTopic";
    on.latencyIndex.domainId = 4;
    // The runtime does not acknowledge a subscription: the daemon's first switch event can go out
    // before the application's LatencySwitch subscription reached it, so the switch is sent again
    // until the application sees one.
    bool switched = false;
    for (int attempt = 0; attempt < 5 && !switched; ++attempt) {
        Get(tools->SwitchLatencyMode(on));
        switched = probe.Proc().WaitForStdout("SWITCH mode=1", 1000);
    }
    ASSERT_TRUE(switched) << probe.Log();
    ASSERT_TRUE(wd.WaitLog("Wardend receive app latency ack info, service id 8193", 5000)) << wd.Log();
    ASSERT_TRUE(probe.WaitLog("Get wardend reply, send latency result successfully", 5000, 2));
    // Two results have been answered by now, so the third line in the daemon's log belongs to a
    // later send. It must come at least 900 ms after this point, which shows that results are
    // paced and not sent in a burst.
    const auto first = Clock::now();
    ASSERT_TRUE(wd.WaitLog("Receive latency result of applicationName", 5000, 3));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count(), 900);
    w::LatencyQueryInfo query;
    query.windowSize = 10;
    query.latencyIndex = on.latencyIndex;
    auto results = Get(tools->QueryLatencyResult(query)).latencyResultMap;
    ASSERT_FALSE(results.empty());
    // The probe's query handler returns {5, 7, 3}, so the daemon must report 7 as the maximum.
    EXPECT_EQ(results.begin()->second.max, 7U);

    w::LatencySwitch off = on;
    off.latencyMode = w::LatencyMode::LATENCY_OFF;
    Get(tools->SwitchLatencyMode(off));
    ASSERT_TRUE(probe.Proc().WaitForStdout("SWITCH mode=0", 5000));
    // Gives a result that was already on its way time to arrive before the count is taken. The
    // 1500 ms after that are longer than the pause between two results, so sending that had not
    // stopped would raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t count = Occurrences(wd.Log(), "Receive latency result of applicationName");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Occurrences(wd.Log(), "Receive latency result of applicationName"), count);
}

TEST_F(ClientE2E, ListenerThresholdsAndATimeoutReportThatWritesASnapshot) {
    Wardend wd("39", true);
    ASSERT_TRUE(wd.WaitServing());
    // 4 ms is just below the minimum of 5 ms, so no usable listener is handed out. The second
    // application uses exactly 5 to show that the limit itself is accepted.
    App four("client_probe", "39", R"(,"snapshot":{"threshold":4})");
    ASSERT_TRUE(four.Ready());
    EXPECT_EQ(four.Send("listener", "LISTENER"), "LISTENER kind=0 threshold=0");
    EXPECT_TRUE(four.WaitLog(
        "[TixWardendClient][Minimum timeout threshold exceeded][minimumThreshold=5ms, acutalThreshold=4"));
    App five("client_probe", "39", R"(,"snapshot":{"threshold":5})");
    ASSERT_TRUE(five.Ready());
    ASSERT_TRUE(five.WaitLog("Register node pid info successfully", 5000) ||
                five.WaitLog("Find wardend service and create proxy successfully", 5000));
    EXPECT_EQ(five.Send("listener", "LISTENER"), "LISTENER kind=2 threshold=5");
    // The report goes to the daemon as a request, so the test waits until the client sees the
    // daemon's method as online before it triggers the timeout.
    ASSERT_TRUE(five.WaitLog("[TIXCOM] Wardend method state has been updated[isOnline=1]", 5000));
    five.Send("timeout", "OK timeout");
    ASSERT_TRUE(wd.WaitLog("Start to notify listener result", 5000));
    ASSERT_TRUE(Eventually(
        [&] {
            // A file whose name starts with "snapshot_" is enough. The name is matched by its
            // start because the rest is not known to the test.
            for (const auto& e : std::filesystem::directory_iterator(wd.SnapshotDir())) {
                if (e.path().filename().string().rfind("snapshot_", 0) == 0) {
                    return true;
                }
            }
            return false;
        },
        5000))
        << wd.Log();
}

TEST_F(ClientE2E, DdsSettingsOfTheDaemonsEntitiesComeFromTheLibrary) {
    Wardend wd("40");
    ASSERT_TRUE(wd.WaitServing());
    // Two transports are configured here, which is the transportQosSetSize=2 expected in the log
    // line below.
    App probe("client_probe", "40", R"(,"toolsTransport":{"clientTransports":["ICC","FSHM"]})");
    ASSERT_TRUE(probe.Ready());
    ASSERT_TRUE(probe.WaitLog("Find wardend service and create proxy successfully[instanceId=40]", 5000));
    // The discovery, the method set-up and the LatencySwitch subscription of
    // the daemon's application service each asked the library (calling side).
    ASSERT_TRUE(probe.WaitLog(
        "[DDSDfxConfig][GetTixTransportModeSet set app transportQosSet][transportQosSetSize=2,isClient=1]",
        5000, 3))
        << probe.Log();
    EXPECT_TRUE(probe.WaitLog("[TIXCOM] Wardend method state has been updated[isOnline=1]", 5000));
    EXPECT_EQ(probe.Send("request", "REQUEST").find("error"), std::string::npos);
}

}  // namespace
