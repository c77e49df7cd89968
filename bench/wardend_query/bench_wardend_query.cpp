// QueryEventInfo("ALL") from a client through a running wardend that holds
// 10 000 events: the events' data type has a .msg file, has none, and
// (with a .msg file) while another client re-registers events at 5000/s.
//
// Each case starts its own daemon. The processes that talk to it are forked
// before this process ever touches the runtime: a registrar (registers the
// events, stays alive as their publisher, floods on request) and a querier
// (times each call, end to end: request, the daemon's query and answer,
// transport, decoding into records, until the caller holds the answer; the
// caller freeing the answer afterwards is timed apart).
//
// Baseline: the querier also times a raw Unix-socket round trip that returns
// as many bytes as the answer's encoding takes (one write of the request,
// one write of the answer), in the same process right after the calls. That
// is the least any answer of that size costs to carry; what the daemon adds
// on top is its query, the encoding and decoding, and the runtime.
// Cold calls: a fresh process for each call (as a tool runs), which finds the
// daemon and then times its one call the same way: its receive buffers and
// heap are new, nothing is warmed up. Then the real `tixevent list`, timed
// from its start to its exit and from its last output to its exit.
// Counters: p50/p99 of the call in ms, free_p50_ms (the caller freeing the
// answer), raw_p50_ms, cold_p50_ms/cold_p99_ms, tool_p50_ms,
// tool_exit_p50_ms, tool_listed (runs that listed every event), answer_bytes, events
// answered, and the registrations per second that the flood achieved.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/internal/proxy/proxy_adapter.h"
#include "tix/base/io.h"
#include "tix/common/serialize/serializer.h"
#include "tix/testsupport/env_scope.h"
#include "tix/wardend/proxy/tixwardend_app_service_proxy.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace w = tix::wardend;

namespace {

constexpr int kEvents = 10000;
constexpr int kQueries = 30;
constexpr int kColdQueries = 10;
constexpr int kFloodPerSecond = 5000;

std::string SelfDir() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// One daemon in a folder of its own, removed with it.
class Daemon {
  public:
    Daemon() {
        std::filesystem::create_directories(dir_ + "/root/etc/tixtools/msg");
        std::ofstream(dir_ + "/root/etc/tixtools/msg/bench-Known.msg")
            << R"({"ShortName":"/bench/Known","Type":"VALUE","Primitive":"uint32"})";
        std::ofstream(dir_ + "/tix.json") << R"({"wardend":{"instanceId":"9"}})";
        runtime_.Set("TIX_JSON", dir_ + "/tix.json");
        unsetenv("TIX_LOG_LEVEL");
        const std::string program = SelfDir() + "/wardend";
        const std::string log = dir_ + "/wardend.log";
        const std::string root = dir_ + "/root";
        pid_ = fork();
        if (pid_ == 0) {
            setenv("TIX_LOG_FILE", log.c_str(), 1);
            setenv("TIX_SYSROOT", root.c_str(), 1);
            execl(program.c_str(), "wardend", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 1000 && !ready_; ++i) {
            std::error_code ec;
            int sockets = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/rt/offers", ec)) {
                if (entry.is_socket(ec) && entry.path().filename().string()[0] != '.') {
                    ++sockets;
                }
            }
            ready_ = sockets >= 2;
            int status = 0;
            if (!ready_ && waitpid(pid_, &status, WNOHANG) == pid_) {
                std::ifstream in(log);
                std::cerr << "wardend ended at start:\n" << in.rdbuf() << std::endl;
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Daemon() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool Ready() const { return ready_; }

  private:
    tix::testsupport::RuntimeDirScope runtime_{"bench-wardend-query"};
    std::string dir_ = runtime_.Root().Path();
    pid_t pid_{-1};
    bool ready_{false};
};

template <typename Service>
std::vector<tix::cm::type::HandleType> Find() {
    std::mutex m;
    std::condition_variable cv;
    std::vector<tix::cm::type::HandleType> found;
    auto find = ara::com::internal::proxy::ProxyAdapter::StartFindService(
        [&](std::vector<tix::cm::type::HandleType> handles, tix::cm::type::FindServiceHandle) {
            std::lock_guard<std::mutex> lock(m);
            found = std::move(handles);
            cv.notify_all();
        },
        Service::ServiceIdentifier, tix::cm::type::InstanceIdentifier("65535"));
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return !found.empty(); });
    }
    ara::com::internal::proxy::ProxyAdapter::StopFindService(find);
    return found;
}

w::AppRegisterInfo Registration(int k, const std::string& dataType) {
    w::AppRegisterInfo info;
    info.isPub = true;
    info.infoType = w::AppRegisterInfoType::EVENT;
    w::EventRegisterInfo& e = info.eventRegisterInfo;
    e.shortName = "/bench/ev" + std::to_string(k);
    e.eventType = e.shortName;
    e.appName = "benchreg";
    e.dataType = dataType;
    e.nodePid = static_cast<std::int32_t>(getpid());
    e.isOnline = true;
    w::DDSEventInfo& d = e.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = static_cast<std::uint16_t>(100 + k / 1000);
    d.instanceId = 1;
    d.networkIP = "127.0.0.1";
    d.subnetMask = "255.0.0.0";
    d.topicName = "/bench/topic/" + std::to_string(k);
    d.transportQos = {w::TransportQos::UDP};
    d.e2eConfig.e2eProfile = static_cast<w::E2EProfile>(255);
    return info;
}

// Registers kEvents events, writes 'r', then on 'f' re-registers them at
// kFloodPerSecond until 's' (then writes the count done), on 'q' exits.
[[noreturn]] void Registrar(const std::string& dataType, int cmdFd, int outFd) {
    const auto handles = Find<w::TIXWardendAppService>();
    if (handles.empty()) {
        _exit(3);
    }
    w::proxy::TIXWardendAppServiceProxy proxy(handles.front());
    auto call = [&](int k) {
        auto future = proxy.RegisterAppInfo(Registration(k, dataType));
        return future.wait_for(std::chrono::seconds(10)) == ara::core::future_status::kReady &&
               future.GetResult().HasValue();
    };
    for (int k = 0; k < kEvents; ++k) {
        // The daemon refuses more than 1000 registrations per 100 ms: wait and retry.
        while (!call(k)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const char ready = 'r';
    if (!tix::base::WriteAll(outFd, &ready, 1)) {
        _exit(4);
    }
    std::atomic<bool> flooding{false};
    std::atomic<std::uint64_t> done{0};
    std::thread flood;
    for (;;) {
        char c = 0;
        if (!tix::base::ReadExact(cmdFd, &c, 1) || c == 'q') {
            break;
        }
        if (c == 'f') {
            flooding = true;
            done = 0;
            flood = std::thread([&] {
                // Calls overlap (up to 64 unanswered), so that the pace holds
                // however long one answer takes while a query runs.
                std::deque<ara::core::Future<w::proxy::methods::RegisterAppInfo::Output>> open;
                auto settle = [&](std::size_t keep) {
                    while (open.size() > keep) {
                        auto& f = open.front();
                        if (f.wait_for(std::chrono::seconds(10)) == ara::core::future_status::kReady &&
                            f.GetResult().HasValue()) {
                            ++done;
                        }
                        open.pop_front();
                    }
                };
                const auto begin = std::chrono::steady_clock::now();
                for (std::int64_t k = 0; flooding; ++k) {
                    std::this_thread::sleep_until(
                        begin + std::chrono::nanoseconds(1000000000LL * k / kFloodPerSecond));
                    open.push_back(
                        proxy.RegisterAppInfo(Registration(static_cast<int>(k % kEvents), dataType)));
                    settle(64);
                }
                settle(0);
            });
        } else if (c == 's' && flood.joinable()) {
            flooding = false;
            flood.join();
            const std::uint64_t n = done;
            (void)tix::base::WriteAll(outFd, &n, sizeof(n));
        }
    }
    if (flood.joinable()) {
        flooding = false;
        flood.join();
    }
    _exit(0);
}

// A raw round trip of answerBytes: one request byte, one write back.
std::vector<std::uint64_t> RawRoundTrips(std::size_t answerBytes, int count) {
    int sv[2];
    std::vector<std::uint64_t> ns;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        return ns;
    }
    std::thread server([&] {
        std::vector<char> answer(answerBytes, 'a');
        char c = 0;
        while (tix::base::ReadExact(sv[1], &c, 1) &&
               tix::base::WriteAll(sv[1], answer.data(), answer.size())) {
        }
    });
    std::vector<char> in(answerBytes);
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const char c = 'q';
        if (!tix::base::WriteAll(sv[0], &c, 1) || !tix::base::ReadExact(sv[0], in.data(), in.size())) {
            break;
        }
        ns.push_back(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                .count()));
    }
    shutdown(sv[0], SHUT_RDWR);
    server.join();
    close(sv[0]);
    close(sv[1]);
    return ns;
}

// Waits for 'g', runs kQueries timed calls (after warm-up), writes the
// answer's size, the events in it, then the call and raw latencies.
[[noreturn]] void Querier(int goFd, int outFd) {
    const auto handles = Find<w::TIXWardendToolsService>();
    if (handles.empty()) {
        _exit(3);
    }
    w::proxy::TIXWardendToolsServiceProxy proxy(handles.front());
    std::uint64_t events = 0;
    std::uint64_t bytes = 0;
    std::vector<std::uint64_t> ns;
    std::vector<std::uint64_t> freeNs;
    // The call ends when the caller holds the answer; freeing it is the
    // caller's own later work, timed on its own.
    auto call = [&](w::proxy::methods::QueryEventInfo::Output& answer) {
        auto future = proxy.QueryEventInfo("ALL");
        if (future.wait_for(std::chrono::seconds(30)) != ara::core::future_status::kReady) {
            return false;
        }
        auto result = future.GetResult();
        if (!result.HasValue()) {
            return false;
        }
        answer = std::move(result).Value();
        events = answer.eventInfoList.size();
        return true;
    };
    auto since = [](std::chrono::steady_clock::time_point t0) {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                .count());
    };
    char go = 0;
    if (!tix::base::ReadExact(goFd, &go, 1)) {
        _exit(4);
    }
    for (int i = 0; i < 3; ++i) {
        w::proxy::methods::QueryEventInfo::Output answer;
        (void)call(answer);
        if (bytes == 0) {
            const auto size = tix::common::Serializer().GetSize(answer);
            bytes = size.HasError() ? 0 : size.GetSize();
        }
    }
    for (int i = 0; i < kQueries; ++i) {
        auto answer = std::make_unique<w::proxy::methods::QueryEventInfo::Output>();
        const auto t0 = std::chrono::steady_clock::now();
        if (!call(*answer)) {
            _exit(5);
        }
        ns.push_back(since(t0));
        const auto t1 = std::chrono::steady_clock::now();
        answer.reset();
        freeNs.push_back(since(t1));
    }
    const auto raw = RawRoundTrips(static_cast<std::size_t>(bytes), kQueries);
    const std::uint64_t counts[] = {bytes, events, ns.size(), raw.size()};
    const bool ok = tix::base::WriteAll(outFd, counts, sizeof(counts)) &&
                    tix::base::WriteAll(outFd, ns.data(), ns.size() * sizeof(std::uint64_t)) &&
                    tix::base::WriteAll(outFd, freeNs.data(), freeNs.size() * sizeof(std::uint64_t)) &&
                    tix::base::WriteAll(outFd, raw.data(), raw.size() * sizeof(std::uint64_t));
    _exit(ok ? 0 : 6);
}

// One call in a process of its own: finds the daemon, times the call, writes
// its time in ns (0 when it failed).
[[noreturn]] void ColdQuerier(int outFd) {
    std::uint64_t ns = 0;
    const auto handles = Find<w::TIXWardendToolsService>();
    if (!handles.empty()) {
        w::proxy::TIXWardendToolsServiceProxy proxy(handles.front());
        const auto t0 = std::chrono::steady_clock::now();
        auto future = proxy.QueryEventInfo("ALL");
        if (future.wait_for(std::chrono::seconds(30)) == ara::core::future_status::kReady) {
            auto result = future.GetResult();
            if (result.HasValue()) {
                const auto answer = std::move(result).Value();
                ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    std::chrono::steady_clock::now() - t0)
                                                    .count());
            }
        }
    }
    _exit(tix::base::WriteAll(outFd, &ns, sizeof(ns)) ? 0 : 6);
}

// kColdQueries cold calls, one process after another.
std::vector<std::uint64_t> ColdCalls() {
    std::vector<std::uint64_t> out;
    for (int i = 0; i < kColdQueries; ++i) {
        int fds[2];
        if (pipe(fds) != 0) {
            break;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            ColdQuerier(fds[1]);
        }
        close(fds[1]);
        std::uint64_t ns = 0;
        const bool got = child > 0 && tix::base::ReadExact(fds[0], &ns, sizeof(ns));
        close(fds[0]);
        int status = 0;
        if (child > 0) {
            waitpid(child, &status, 0);
        }
        if (got && ns > 0) {
            out.push_back(ns);
        }
    }
    return out;
}

struct ToolRun {
    std::uint64_t totalNs{0};       // start to exit
    std::uint64_t afterPrintNs{0};  // last output to exit
    bool listed{false};             // exit 0 and the events printed
};

// `tixevent list`, the real tool, started afresh.
ToolRun RunListTool() {
    ToolRun run;
    int out[2];
    if (pipe(out) != 0) {
        return run;
    }
    const std::string program = SelfDir() + "/tixevent";
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), "tixevent", "list", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[65536];
    auto last = t0;
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        last = std::chrono::steady_clock::now();
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        const auto end = std::chrono::steady_clock::now();
        run.totalNs = static_cast<std::uint64_t>(std::chrono::nanoseconds(end - t0).count());
        run.afterPrintNs = static_cast<std::uint64_t>(std::chrono::nanoseconds(end - last).count());
        run.listed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                     text.find("None") == std::string::npos &&
                     text.find("/bench/ev9999") != std::string::npos;
    }
    return run;
}

double Percentile(std::vector<std::uint64_t> v, int p) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)]) / 1e6;
}

void QueryAll(benchmark::State& state, const std::string& dataType, bool flood) {
    for (auto _ : state) {
        Daemon daemon;
        if (!daemon.Ready()) {
            state.SkipWithError("wardend did not start");
            return;
        }
        int cmd[2];
        int regOut[2];
        int go[2];
        int qOut[2];
        if (pipe(cmd) != 0 || pipe(regOut) != 0 || pipe(go) != 0 || pipe(qOut) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t registrar = fork();
        if (registrar == 0) {
            Registrar(dataType, cmd[0], regOut[1]);
        }
        const pid_t querier = fork();
        if (querier == 0) {
            Querier(go[0], qOut[1]);
        }
        close(cmd[0]);
        close(regOut[1]);
        close(go[0]);
        close(qOut[1]);
        char c = 0;
        bool ok = tix::base::ReadExact(regOut[0], &c, 1);
        const auto start = std::chrono::steady_clock::now();
        if (ok && flood) {
            ok = tix::base::WriteAll(cmd[1], "f", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ok = ok && tix::base::WriteAll(go[1], "g", 1);
        std::uint64_t counts[4] = {};
        ok = ok && tix::base::ReadExact(qOut[0], counts, sizeof(counts)) && counts[2] <= kQueries &&
             counts[3] <= kQueries;
        std::vector<std::uint64_t> ns(ok ? counts[2] : 0U);
        std::vector<std::uint64_t> freeNs(ns.size());
        std::vector<std::uint64_t> raw(ok ? counts[3] : 0U);
        ok = ok && tix::base::ReadExact(qOut[0], ns.data(), ns.size() * 8) &&
             tix::base::ReadExact(qOut[0], freeNs.data(), freeNs.size() * 8) &&
             tix::base::ReadExact(qOut[0], raw.data(), raw.size() * 8);
        std::uint64_t flooded = 0;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (flood) {
            ok = tix::base::WriteAll(cmd[1], "s", 1) &&
                 tix::base::ReadExact(regOut[0], &flooded, sizeof(flooded)) && ok;
        }
        const auto cold = ok && !flood ? ColdCalls() : std::vector<std::uint64_t>{};
        std::vector<std::uint64_t> toolNs;
        std::vector<std::uint64_t> toolExitNs;
        int listed = 0;
        for (int i = 0; ok && !flood && i < kColdQueries; ++i) {
            const ToolRun run = RunListTool();
            toolNs.push_back(run.totalNs);
            toolExitNs.push_back(run.afterPrintNs);
            listed += run.listed;
        }
        (void)tix::base::WriteAll(cmd[1], "q", 1);
        int status = 0;
        waitpid(querier, &status, 0);
        waitpid(registrar, &status, 0);
        for (int fd : {cmd[1], regOut[0], go[1], qOut[0]}) {
            close(fd);
        }
        if (!ok || ns.empty()) {
            state.SkipWithError("a client failed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["p50_ms"] = Percentile(ns, 50);
        state.counters["p99_ms"] = Percentile(ns, 99);
        state.counters["free_p50_ms"] = Percentile(freeNs, 50);
        state.counters["raw_p50_ms"] = Percentile(raw, 50);
        if (!flood) {
            state.counters["cold_p50_ms"] = Percentile(cold, 50);
            state.counters["cold_p99_ms"] = Percentile(cold, 99);
            state.counters["cold_calls"] = static_cast<double>(cold.size());
            state.counters["tool_p50_ms"] = Percentile(toolNs, 50);
            state.counters["tool_exit_p50_ms"] = Percentile(toolExitNs, 50);
            state.counters["tool_listed"] = listed;
        }
        state.counters["answer_bytes"] = static_cast<double>(counts[0]);
        state.counters["events"] = static_cast<double>(counts[1]);
        if (flood) {
            state.counters["registrations_per_s"] = static_cast<double>(flooded) / seconds;
        }
    }
}

void BM_QueryAllEvents_TypeKnown(benchmark::State& s) {
    QueryAll(s, "/bench/Known", false);
}
void BM_QueryAllEvents_TypeMissing(benchmark::State& s) {
    QueryAll(s, "/bench/Missing", false);
}
void BM_QueryAllEvents_DuringRegistrations(benchmark::State& s) {
    QueryAll(s, "/bench/Known", true);
}

}  // namespace

BENCHMARK(BM_QueryAllEvents_TypeKnown)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryAllEvents_TypeMissing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryAllEvents_DuringRegistrations)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
