// RegisterAppInfo round trips against a running wardend (serialize, local
// transport, the 3-thread group, dispatch, event registry, reply) from 1, 10
// and 100 client processes. Every client is forked before this process ever
// touches the runtime; each binds the application service, warms up, waits
// for the start signal, then times each call and sends its samples back.
// Run as fast as the clients can (pace 0) and paced to 5000 calls/s in all,
// under the daemon's limit, where the percentiles are the round trip itself.
// Counters: p50/p99 in microseconds and answered calls/s over the whole run,
// both of the calls the daemon answered, and the calls its traffic limit
// refused (RegisterAppInfo: 1000 per 100 ms), which fail fast and are not
// in the percentiles.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/internal/proxy/proxy_adapter.h"
#include "tix/base/io.h"
#include "tix/testsupport/env_scope.h"
#include "tix/wardend/proxy/tixwardend_app_service_proxy.h"

namespace w = tix::wardend;

namespace {

// Held by pointer so that StopDaemon can choose the moment it ends. A gDaemon of -1 means there is
// no process to signal, and the benchmark cases then skip themselves.
std::unique_ptr<tix::testsupport::RuntimeDirScope> gRuntime;
std::string gDir;
pid_t gDaemon = -1;

// The daemon's program is looked for beside this one, whatever the working directory is.
std::string SelfDir() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// Starts the daemon and polls for its sockets every 10 ms, up to 1000 times, so it gives up after
// about 10 s. It returns early when the daemon has already exited.
bool StartDaemon() {
    gRuntime = std::make_unique<tix::testsupport::RuntimeDirScope>("bench-wardend");
    gDir = gRuntime->Root().Path();
    std::ofstream(gDir + "/tix.json") << R"({"wardend":{"instanceId":"9"}})";
    gRuntime->Set("TIX_JSON", gDir + "/tix.json");
    // The daemon logs at its own default level, into a file of its own.
    unsetenv("TIX_LOG_LEVEL");
    // The child inherits this variable through fork. It is unset again right after, so that the
    // clients forked later do not log into the daemon's file.
    setenv("TIX_LOG_FILE", (gDir + "/wardend.log").c_str(), 1);
    const std::string program = SelfDir() + "/wardend";
    gDaemon = fork();
    if (gDaemon == 0) {
        // execl returns only on failure. _exit then ends the child without running the exit
        // handlers or flushing the buffers it copied from the parent, and the waitpid below
        // notices the end.
        execl(program.c_str(), "wardend", static_cast<char*>(nullptr));
        _exit(127);
    }
    unsetenv("TIX_LOG_FILE");
    // Serving once both services' sockets are in the runtime directory.
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        int sockets = 0;
        // The folder may not exist yet. With the error code the iterator is then simply at its
        // end, and the next round looks again.
        for (const auto& entry : std::filesystem::directory_iterator(gDir + "/rt/offers", ec)) {
            if (entry.is_socket(ec) && entry.path().filename().string()[0] != '.') {
                ++sockets;
            }
        }
        if (sockets >= 2) {
            return true;
        }
        int status = 0;
        // WNOHANG keeps the poll from blocking. A match means the child is now reaped, so its pid
        // is cleared: the system may reuse the number, and StopDaemon must not signal it.
        if (waitpid(gDaemon, &status, WNOHANG) == gDaemon) {
            std::ifstream in(gDir + "/wardend.log");
            std::cerr << "wardend ended at start (another wardend running?):\n" << in.rdbuf() << std::endl;
            gDaemon = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits for the daemon to exit before giving up the runtime scope, because the daemon works in
// that directory until its end.
void StopDaemon() {
    if (gDaemon > 0) {
        kill(gDaemon, SIGTERM);
        int status = 0;
        waitpid(gDaemon, &status, 0);
    }
    gRuntime.reset();
}

// Names repeat after 16 calls (k = 3 and k = 19 both give /bench/ev3), so a long run re-registers
// the same few events instead of growing the registry. Topic, service id and application name
// differ per client. getpid is the client's own pid, as this runs after the fork.
w::AppRegisterInfo Registration(int client, int k) {
    w::AppRegisterInfo info;
    info.isPub = true;
    info.infoType = w::AppRegisterInfoType::EVENT;
    w::EventRegisterInfo& e = info.eventRegisterInfo;
    e.shortName = "/bench/ev" + std::to_string(k % 16);
    e.eventType = e.shortName;
    e.appName = "bench" + std::to_string(client);
    e.dataType = "/bench/Sample";
    e.nodePid = static_cast<std::int32_t>(getpid());
    e.isOnline = true;
    w::DDSEventInfo& d = e.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = static_cast<std::uint16_t>(100 + client);
    d.instanceId = 1;
    d.networkIP = "127.0.0.1";
    d.subnetMask = "255.0.0.0";
    d.topicName = "/bench/" + std::to_string(client) + "/" + std::to_string(k % 16);
    d.transportQos = {w::TransportQos::UDP};
    d.e2eConfig.e2eProfile = static_cast<w::E2EProfile>(255);
    return info;
}

// One client process: ready byte, wait for go, `calls` timed round trips,
// then the count of refused calls and every latency in ns.
[[noreturn]] void Client(int index, int calls, std::int64_t intervalNs, int readyFd, int goFd, int resultFd) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<tix::cm::type::HandleType> found;
    auto find = ara::com::internal::proxy::ProxyAdapter::StartFindService(
        [&](std::vector<tix::cm::type::HandleType> handles, tix::cm::type::FindServiceHandle) {
            std::lock_guard<std::mutex> lock(m);
            found = std::move(handles);
            cv.notify_all();
        },
        w::TIXWardendAppService::ServiceIdentifier, tix::cm::type::InstanceIdentifier("65535"));
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers both a callback that came before this wait and one that brings an
        // empty list. After 20 s without a handle the client exits, and the parent sees its pipe
        // close.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return !found.empty(); });
    }
    ara::com::internal::proxy::ProxyAdapter::StopFindService(find);
    if (found.empty()) {
        _exit(3);
    }
    std::uint64_t refused = 0;
    std::vector<std::uint64_t> ns;
    ns.reserve(static_cast<std::size_t>(calls));
    {
        w::proxy::TIXWardendAppServiceProxy proxy(found.front());
        // A call without an answer within 10 s counts as refused too, just like one answered with
        // an error.
        auto call = [&](int k) {
            auto future = proxy.RegisterAppInfo(Registration(index, k));
            if (future.wait_for(std::chrono::seconds(10)) != ara::core::future_status::kReady ||
                !future.GetResult().HasValue()) {
                ++refused;
                return false;
            }
            return true;
        };
        // Twenty calls go once through all 16 names, so the timed calls mostly repeat
        // registrations already sent. Refusals during the warm-up are not reported.
        for (int k = 0; k < 20; ++k) {
            call(k);
        }
        refused = 0;
        const char ready = 'r';
        char go = 0;
        // The client blocks here until its go byte arrives, so connecting and warming up stay
        // outside the measured time.
        if (!tix::base::WriteAll(readyFd, &ready, 1) || !tix::base::ReadExact(goFd, &go, 1)) {
            _exit(4);
        }
        // Paced clients start staggered and keep to their schedule.
        const auto begin =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(intervalNs * index / 100);
        for (int k = 0; k < calls; ++k) {
            if (intervalNs > 0) {
                // The due times are absolute, so one slow call does not push back the later ones;
                // a time already past returns at once. Latency counts from the actual send, not
                // from the due time.
                std::this_thread::sleep_until(begin + std::chrono::nanoseconds(intervalNs * k));
            }
            const auto t0 = std::chrono::steady_clock::now();
            if (call(k)) {
                const auto t1 = std::chrono::steady_clock::now();
                ns.push_back(static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
            }
        }
    }
    // The parent reads in this same order: refused, answered, then that many samples. Both ends
    // run the same program, so raw integers are enough.
    const std::uint64_t answered = ns.size();
    const bool ok = tix::base::WriteAll(resultFd, &refused, sizeof(refused)) &&
                    tix::base::WriteAll(resultFd, &answered, sizeof(answered)) &&
                    tix::base::WriteAll(resultFd, ns.data(), ns.size() * sizeof(std::uint64_t));
    _exit(ok ? 0 : 5);
}

void BM_RegisterAppInfoRoundTrip(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    // Fewer calls per client as clients grow: 2000, 5000 and 10000 calls in all.
    const int calls = clients == 1 ? 2000 : (clients == 10 ? 500 : 100);
    // range(1): all clients together at most this many calls/s (0: as fast as they can).
    const std::int64_t pace = state.range(1);
    // The gap between two calls of one client. At pace 5000, one client calls every 200000 ns, and
    // 100 clients call every 20 ms each.
    const std::int64_t intervalNs = pace > 0 ? 1000000000LL * clients / pace : 0;
    if (gDaemon <= 0) {
        state.SkipWithError("wardend did not start");
        return;
    }
    for (auto _ : state) {
        // All clients share these two pipes, as one byte each is enough. Samples go through a pipe
        // per client, so that their blocks cannot mix.
        int ready[2];
        int go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        std::vector<pid_t> pids;
        std::vector<int> results;
        for (int i = 0; i < clients; ++i) {
            int result[2];
            if (pipe(result) != 0) {
                state.SkipWithError("pipe");
                return;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                close(ready[0]);
                close(go[1]);
                close(result[0]);
                // Never returns, so a child cannot run on into this loop and fork clients of its
                // own.
                Client(i, calls, intervalNs, ready[1], go[0], result[1]);
            }
            // The parent's copy of the write end must go, or reading the results of a client that
            // died would never reach end of file.
            close(result[1]);
            pids.push_back(pid);
            results.push_back(result[0]);
        }
        close(ready[1]);
        close(go[0]);
        bool ok = true;
        for (int i = 0; i < clients && ok; ++i) {
            char c = 0;
            ok = tix::base::ReadExact(ready[0], &c, 1);
        }
        const auto start = std::chrono::steady_clock::now();
        // One byte per client, sent once all have reported ready, so none starts while another is
        // still warming up.
        const std::vector<char> goBytes(static_cast<std::size_t>(clients), 'g');
        ok = ok && tix::base::WriteAll(go[1], goBytes.data(), goBytes.size());
        std::vector<std::uint64_t> all;
        std::uint64_t refused = 0;
        // Results are read before the waitpid loop: a client whose samples overfill the pipe
        // blocks in its write and could not exit first.
        for (int fd : results) {
            std::uint64_t r = 0;
            std::uint64_t answered = 0;
            // The count is checked against the calls made before it sizes the vector. After a
            // failure the remaining pipes are just closed.
            ok = ok && tix::base::ReadExact(fd, &r, sizeof(r)) &&
                 tix::base::ReadExact(fd, &answered, sizeof(answered)) &&
                 answered <= static_cast<std::uint64_t>(calls);
            std::vector<std::uint64_t> ns(ok ? static_cast<std::size_t>(answered) : 0U);
            ok = ok && tix::base::ReadExact(fd, ns.data(), ns.size() * sizeof(std::uint64_t));
            refused += r;
            all.insert(all.end(), ns.begin(), ns.end());
            close(fd);
        }
        // Runs from just before the go bytes to the last sample read, so it includes the pauses of
        // paced clients.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        close(ready[0]);
        close(go[1]);
        if (!ok || all.empty()) {
            state.SkipWithError("a client failed");
            return;
        }
        std::sort(all.begin(), all.end());
        state.SetIterationTime(wall);
        // Indexes into the sorted samples: with 2000 answers, p50 is entry 1000 and p99 entry
        // 1980. The check for an empty list above keeps both in range.
        state.counters["p50_us"] = static_cast<double>(all[all.size() / 2]) / 1000.0;
        state.counters["p99_us"] = static_cast<double>(all[all.size() * 99 / 100]) / 1000.0;
        state.counters["calls_per_s"] = static_cast<double>(all.size()) / wall;
        state.counters["refused"] = static_cast<double>(refused);
        state.counters["answered"] = static_cast<double>(all.size());
    }
}
// Six cases. One pass each, since a pass forks its own clients, and the time reported is the one
// set by SetIterationTime.
BENCHMARK(BM_RegisterAppInfoRoundTrip)
    ->ArgNames({"clients", "pace"})
    ->ArgsProduct({{1, 10, 100}, {0, 5000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Arguments are checked first, so a mistyped option does not start a daemon. When the start fails
// the cases still run and may report the error themselves, and StopDaemon still cleans up.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!StartDaemon()) {
        std::cerr << "wardend could not be started" << std::endl;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopDaemon();
    return 0;
}
