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
// tool_exit_p50_ms, tool_listed (runs that listed every event, each once),
// answer_bytes, events answered, and the registrations per second that the
// flood achieved.
//
// BM_ListTool/<events>: the real `tixevent list` at 0, 1 000 and 10 000
// events, each run a fresh process, beside the warm calls of the querier in
// the same run (the baseline: the same answer, asked for on a connection and
// in a heap that already served it, decoded into records the same way). The
// two take turns, three warm calls before each tool run, so that a busy
// machine weighs on both alike. Per tool run: its time from start to exit
// less the tool's fixed 200 ms pause after starting the daemon search
// (tool_beyond_pause_p50_ms), its own processor time (tool_cpu_p50_ms), and
// the daemon's processor time while it ran (daemon_cpu_per_tool_ms), beside
// the daemon's processor time per warm call (daemon_cpu_per_warm_ms, the
// median of the calls); tool_over_warm and daemon_over_warm are the ratios.
// tool_listed counts the runs whose list held every event exactly once (and
// nothing else).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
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
#include "tix/testsupport/thread_cpu.h"
#include "tix/wardend/proxy/tixwardend_app_service_proxy.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace w = tix::wardend;

namespace {

constexpr int kEvents = 10000;
constexpr int kQueries = 30;
constexpr int kColdQueries = 10;
// The tool pauses this long after it starts looking for the daemon.
constexpr double kToolPauseMs = 200.0;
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
    pid_t Pid() const { return pid_; }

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

// Registers `events` events, writes 'r', then on 'f' re-registers them at
// kFloodPerSecond until 's' (then writes the count done), on 'q' exits.
[[noreturn]] void Registrar(const std::string& dataType, int events, int cmdFd, int outFd) {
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
    for (int k = 0; k < events; ++k) {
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
                        proxy.RegisterAppInfo(Registration(static_cast<int>(k % events), dataType)));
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

// Waits for 'g', makes its warm-up calls and writes the answer's size and
// the events in it; then on each 'c' one timed call, writing its time and
// the time the caller took to free the answer (zeros when it failed); on
// 'e' the raw round trips (their count, then their times), and ends.
[[noreturn]] void Querier(int cmdFd, int outFd) {
    // What an answer took stays with the heap for the next call (glibc would
    // give it back between calls, or not, by its own measure).
    (void)mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    (void)mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    const auto handles = Find<w::TIXWardendToolsService>();
    if (handles.empty()) {
        _exit(3);
    }
    w::proxy::TIXWardendToolsServiceProxy proxy(handles.front());
    std::uint64_t events = 0;
    std::uint64_t bytes = 0;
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
    char c = 0;
    if (!tix::base::ReadExact(cmdFd, &c, 1) || c != 'g') {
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
    const std::uint64_t counts[] = {bytes, events};
    if (!tix::base::WriteAll(outFd, counts, sizeof(counts))) {
        _exit(6);
    }
    while (tix::base::ReadExact(cmdFd, &c, 1) && c == 'c') {
        std::uint64_t times[2] = {0, 0};
        auto answer = std::make_unique<w::proxy::methods::QueryEventInfo::Output>();
        const auto t0 = std::chrono::steady_clock::now();
        if (call(*answer)) {
            times[0] = since(t0);
            const auto t1 = std::chrono::steady_clock::now();
            answer.reset();
            times[1] = since(t1);
        }
        if (!tix::base::WriteAll(outFd, times, sizeof(times))) {
            _exit(6);
        }
    }
    if (c != 'e') {
        _exit(4);
    }
    const auto raw = RawRoundTrips(static_cast<std::size_t>(bytes), kQueries);
    const std::uint64_t rawCount = raw.size();
    const bool ok = tix::base::WriteAll(outFd, &rawCount, sizeof(rawCount)) &&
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
    std::uint64_t cpuNs{0};         // the tool's own processor time
    std::uint64_t daemonCpuNs{0};   // the daemon's while the tool ran
    bool listed{false};             // exit 0, every event printed once, nothing else
};

// The lines of `tixevent list` name exactly the events /bench/ev0 ..
// /bench/ev<events - 1>, each once (a name listed twice would carry a count).
bool ListsEveryEvent(const std::string& text, int events) {
    if (events == 0) {
        return text == "Published events:None\n";
    }
    const std::string heading = "Published events:\n";
    if (text.compare(0, heading.size(), heading) != 0) {
        return false;
    }
    std::vector<bool> seen(static_cast<std::size_t>(events), false);
    int count = 0;
    std::size_t start = heading.size();
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            return false;
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::string prefix = "/bench/ev";
        const std::size_t bracket = line.find('[');
        if (line.compare(0, prefix.size(), prefix) != 0 || bracket == std::string::npos ||
            line.find(' ') != std::string::npos) {
            return false;
        }
        const int k = std::atoi(line.substr(prefix.size(), bracket - prefix.size()).c_str());
        if (k < 0 || k >= events || seen[static_cast<std::size_t>(k)]) {
            return false;
        }
        seen[static_cast<std::size_t>(k)] = true;
        ++count;
    }
    return count == events;
}

// `tixevent list`, the real tool, started afresh.
ToolRun RunListTool(int events, pid_t daemon) {
    ToolRun run;
    int out[2];
    if (pipe(out) != 0) {
        return run;
    }
    const std::string program = SelfDir() + "/tixevent";
    const std::uint64_t daemonBefore = tix::testsupport::ThreadsCpuNs(daemon);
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
    struct rusage usage {};
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        const auto end = std::chrono::steady_clock::now();
        run.daemonCpuNs = tix::testsupport::ThreadsCpuNs(daemon) - daemonBefore;
        run.totalNs = static_cast<std::uint64_t>(std::chrono::nanoseconds(end - t0).count());
        run.afterPrintNs = static_cast<std::uint64_t>(std::chrono::nanoseconds(end - last).count());
        auto ns = [](const timeval& tv) {
            return static_cast<std::uint64_t>(tv.tv_sec) * 1000000000ULL +
                   static_cast<std::uint64_t>(tv.tv_usec) * 1000ULL;
        };
        run.cpuNs = ns(usage.ru_utime) + ns(usage.ru_stime);
        run.listed = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ListsEveryEvent(text, events);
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

// A daemon holding `events` registered events, their registrar, and the
// querier's warm calls (raw round trips beside them).
class Setup {
  public:
    Setup(const std::string& dataType, int events) : events_(events) {
        if (!daemon_.Ready()) {
            error_ = "wardend did not start";
            return;
        }
        int cmd[2];
        int regOut[2];
        int go[2];
        int qOut[2];
        if (pipe(cmd) != 0 || pipe(regOut) != 0 || pipe(go) != 0 || pipe(qOut) != 0) {
            error_ = "pipe";
            return;
        }
        registrar_ = fork();
        if (registrar_ == 0) {
            Registrar(dataType, events, cmd[0], regOut[1]);
        }
        querier_ = fork();
        if (querier_ == 0) {
            Querier(go[0], qOut[1]);
        }
        close(cmd[0]);
        close(regOut[1]);
        close(go[0]);
        close(qOut[1]);
        cmd_ = cmd[1];
        regOut_ = regOut[0];
        go_ = go[1];
        qOut_ = qOut[0];
        char c = 0;
        if (!tix::base::ReadExact(regOut_, &c, 1)) {
            error_ = "the registrar failed";
        }
    }
    ~Setup() {
        if (cmd_ >= 0) {
            (void)tix::base::WriteAll(cmd_, "q", 1);
        }
        int status = 0;
        for (pid_t child : {querier_, registrar_}) {
            if (child > 0) {
                if (!warmDone_) {
                    kill(child, SIGKILL);
                }
                waitpid(child, &status, 0);
            }
        }
        for (int fd : {cmd_, regOut_, go_, qOut_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    pid_t DaemonPid() const { return daemon_.Pid(); }

    // Starts the registrations' flood (kept up while the querier runs).
    bool StartFlood() {
        if (!Ok() || events_ == 0 || !tix::base::WriteAll(cmd_, "f", 1)) {
            return false;
        }
        flooding_ = true;
        floodStart_ = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }

    // The querier's warm-up calls: false when it failed. With a flood, its
    // rate counts from its start.
    bool StartWarmCalls() {
        warmStart_ = flooding_ ? floodStart_ : std::chrono::steady_clock::now();
        return Ok() && tix::base::WriteAll(go_, "g", 1) &&
               tix::base::ReadExact(qOut_, counts_, sizeof(counts_));
    }

    // One timed warm call, with the daemon's processor time while it ran.
    bool WarmCall() {
        const std::uint64_t daemonBefore = tix::testsupport::ThreadsCpuNs(daemon_.Pid());
        std::uint64_t times[2] = {0, 0};
        if (!tix::base::WriteAll(go_, "c", 1) || !tix::base::ReadExact(qOut_, times, sizeof(times)) ||
            times[0] == 0) {
            return false;
        }
        daemonCpuNs_.push_back(tix::testsupport::ThreadsCpuNs(daemon_.Pid()) - daemonBefore);
        ns_.push_back(times[0]);
        freeNs_.push_back(times[1]);
        return true;
    }

    // The raw round trips, then the querier ends: false when it failed.
    bool FinishWarmCalls() {
        std::uint64_t rawCount = 0;
        bool ok = tix::base::WriteAll(go_, "e", 1) &&
                  tix::base::ReadExact(qOut_, &rawCount, sizeof(rawCount)) && rawCount <= kQueries;
        raw_.assign(ok ? rawCount : 0U, 0U);
        ok = ok && tix::base::ReadExact(qOut_, raw_.data(), raw_.size() * 8);
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - warmStart_).count();
        if (flooding_) {
            ok = tix::base::WriteAll(cmd_, "s", 1) &&
                 tix::base::ReadExact(regOut_, &flooded_, sizeof(flooded_)) && ok;
            flooding_ = false;
        }
        int status = 0;
        warmDone_ = ok && waitpid(querier_, &status, 0) == querier_;
        if (warmDone_) {
            querier_ = -1;
        }
        return ok && !ns_.empty();
    }

    // kQueries warm calls in a row.
    bool RunWarmCalls() {
        bool ok = StartWarmCalls();
        for (int i = 0; ok && i < kQueries; ++i) {
            ok = WarmCall();
        }
        return FinishWarmCalls() && ok;
    }

    void Report(benchmark::State& state) const {
        state.SetIterationTime(seconds_);
        state.counters["p50_ms"] = Percentile(ns_, 50);
        state.counters["p99_ms"] = Percentile(ns_, 99);
        state.counters["free_p50_ms"] = Percentile(freeNs_, 50);
        state.counters["raw_p50_ms"] = Percentile(raw_, 50);
        state.counters["answer_bytes"] = static_cast<double>(counts_[0]);
        state.counters["events"] = static_cast<double>(counts_[1]);
    }
    double WarmP50Ms() const { return Percentile(ns_, 50); }
    double DaemonCpuPerWarmCallMs() const { return Percentile(daemonCpuNs_, 50); }
    double RegistrationsPerSecond() const { return static_cast<double>(flooded_) / seconds_; }

  private:
    Daemon daemon_;
    int events_;
    std::string error_;
    pid_t registrar_{-1};
    pid_t querier_{-1};
    int cmd_{-1};
    int regOut_{-1};
    int go_{-1};
    int qOut_{-1};
    bool flooding_{false};
    std::chrono::steady_clock::time_point floodStart_;
    std::chrono::steady_clock::time_point warmStart_;
    bool warmDone_{false};
    std::uint64_t counts_[2] = {};
    std::vector<std::uint64_t> ns_;
    std::vector<std::uint64_t> freeNs_;
    std::vector<std::uint64_t> raw_;
    std::vector<std::uint64_t> daemonCpuNs_;
    std::uint64_t flooded_{0};
    double seconds_{0.0};
};

void QueryAll(benchmark::State& state, const std::string& dataType, bool flood) {
    for (auto _ : state) {
        Setup setup(dataType, kEvents);
        if (!setup.Ok()) {
            state.SkipWithError(setup.Error().c_str());
            return;
        }
        if (flood && !setup.StartFlood()) {
            state.SkipWithError("the flood did not start");
            return;
        }
        if (!setup.RunWarmCalls()) {
            state.SkipWithError("a client failed");
            return;
        }
        setup.Report(state);
        if (flood) {
            state.counters["registrations_per_s"] = setup.RegistrationsPerSecond();
            continue;
        }
        const auto cold = ColdCalls();
        std::vector<std::uint64_t> toolNs;
        std::vector<std::uint64_t> toolExitNs;
        int listed = 0;
        for (int i = 0; i < kColdQueries; ++i) {
            const ToolRun run = RunListTool(kEvents, setup.DaemonPid());
            toolNs.push_back(run.totalNs);
            toolExitNs.push_back(run.afterPrintNs);
            listed += run.listed;
        }
        state.counters["cold_p50_ms"] = Percentile(cold, 50);
        state.counters["cold_p99_ms"] = Percentile(cold, 99);
        state.counters["cold_calls"] = static_cast<double>(cold.size());
        state.counters["tool_p50_ms"] = Percentile(toolNs, 50);
        state.counters["tool_exit_p50_ms"] = Percentile(toolExitNs, 50);
        state.counters["tool_listed"] = listed;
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

// The real tool, cold, beside the warm calls of the same daemon.
void BM_ListTool(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Setup setup("/bench/Known", events);
        if (!setup.Ok()) {
            state.SkipWithError(setup.Error().c_str());
            return;
        }
        std::vector<std::uint64_t> beyond;
        std::vector<std::uint64_t> cpu;
        std::vector<std::uint64_t> daemonCpu;
        std::vector<std::uint64_t> exitNs;
        int listed = 0;
        // Warm calls and tool runs take turns, so that both meet the same load.
        bool warm = setup.StartWarmCalls();
        for (int i = 0; warm && i < kColdQueries; ++i) {
            for (int k = 0; warm && k < kQueries / kColdQueries; ++k) {
                warm = setup.WarmCall();
            }
            if (!warm) {
                break;
            }
            const ToolRun run = RunListTool(events, setup.DaemonPid());
            const auto pause = static_cast<std::uint64_t>(kToolPauseMs * 1e6);
            beyond.push_back(run.totalNs > pause ? run.totalNs - pause : 0U);
            cpu.push_back(run.cpuNs);
            daemonCpu.push_back(run.daemonCpuNs);
            exitNs.push_back(run.afterPrintNs);
            listed += run.listed;
        }
        if (!setup.FinishWarmCalls() || !warm) {
            state.SkipWithError("a client failed");
            return;
        }
        setup.Report(state);
        const double warmMs = setup.WarmP50Ms();
        const double daemonWarm = setup.DaemonCpuPerWarmCallMs();
        state.counters["tool_beyond_pause_p50_ms"] = Percentile(beyond, 50);
        state.counters["tool_cpu_p50_ms"] = Percentile(cpu, 50);
        state.counters["tool_exit_p50_ms"] = Percentile(exitNs, 50);
        state.counters["daemon_cpu_per_tool_ms"] = Percentile(daemonCpu, 50);
        state.counters["daemon_cpu_per_warm_ms"] = daemonWarm;
        state.counters["tool_over_warm"] = warmMs > 0.0 ? Percentile(beyond, 50) / warmMs : 0.0;
        state.counters["daemon_over_warm"] = daemonWarm > 0.0 ? Percentile(daemonCpu, 50) / daemonWarm : 0.0;
        state.counters["tool_runs"] = kColdQueries;
        state.counters["tool_listed"] = listed;
    }
}

}  // namespace

BENCHMARK(BM_QueryAllEvents_TypeKnown)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryAllEvents_TypeMissing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryAllEvents_DuringRegistrations)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTool)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
