// tixevent echo of a 1 KiB struct event at 1, 10 and 50 kHz, its output
// read through a pipe and thrown away (as into /dev/null) after it was
// checked. Figures: samples printed per second against the samples the
// publisher sent in the same seconds (its own count, the fair baseline: a
// front-end that keeps up prints exactly what was sent), the share lost,
// the samples missing from the numbered sequence printed, and the samples
// whose lines were broken up by another sample's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

using namespace tix::e2e;

TempDir& Dir() {
    static TempDir dir("tix-bench-tixevent");
    return dir;
}

std::map<std::string, std::string> Env(const std::string& log) {
    return {{"TIX_RUNTIME_DIR", Dir() / "rt"},
            {"TIX_JSON", Dir() / "tix.json"},
            {"TIX_LOG_LEVEL", "warn"},
            {"TIX_LOG_FILE", Dir() / log}};
}

// wardend with the types of live_app, for the whole run.
Process& Daemon() {
    static std::unique_ptr<Process> daemon = [] {
        std::filesystem::copy(TIX_LIVE_MSG_DIR, Dir() / "msg", std::filesystem::copy_options::recursive);
        WriteFile(Dir() / "tix.json", R"({"wardend":{"instanceId":"44"}})");
        ProcessOptions o;
        o.argv = {Bin("wardend"), "-p", Dir() / "msg"};
        const std::string unshare = PidNamespaceUnshare();
        if (!unshare.empty()) {
            o.argv.insert(o.argv.begin(), {unshare, "--pid", "--fork", "--kill-child", "--mount-proc"});
        }
        o.env = Env("wardend.log");
        o.env["TIX_LOG_LEVEL"] = "info";
        auto p = Process::Start(o);
        Eventually(
            [] {
                return ReadFile(Dir() / "wardend.log").find("Wardend server init finished.") !=
                       std::string::npos;
            },
            10000);
        return p;
    }();
    return *daemon;
}

// The echo tool with its stdout on a pipe; a reader thread checks and counts.
class Echo {
  public:
    Echo() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        const std::string bin = Bin("tixevent");
        std::vector<std::string> env;
        for (const auto& e : Env("tixevent.log")) {
            env.push_back(e.first + "=" + e.second);
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            for (const auto& e : env) {
                putenv(const_cast<char*>(e.c_str()));
            }
            execl(bin.c_str(), "tixevent", "echo", "/bench/big[bench]", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { Read(); });
    }
    ~Echo() {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    std::uint64_t Samples() const { return samples_.load(); }
    std::uint64_t Broken() const { return broken_.load(); }
    std::uint64_t Missing() const { return missing_.load(); }

  private:
    // A sample is "count: N", "text: \"x...x\"", "---"; anything else, or
    // a line cut into another, counts as broken.
    void Line(const std::string& line) {
        if (line.rfind("count: ", 0) == 0) {
            if (expectText_) {
                ++broken_;
            }
            expectText_ = true;
            // The publisher numbers its samples: a jump is a sample lost.
            const std::uint64_t count = std::strtoull(line.c_str() + 7, nullptr, 10);
            if (haveCount_ && count > lastCount_ + 1U) {
                missing_ += count - lastCount_ - 1U;
            }
            haveCount_ = true;
            lastCount_ = count;
        } else if (line.rfind("text: \"", 0) == 0 && line.size() == 7U + kText + 1U && line.back() == '"') {
            if (!expectText_) {
                ++broken_;
            }
            expectText_ = false;
            ++samples_;
        } else if (line != "---") {
            ++broken_;
        }
    }
    void Read() {
        std::vector<char> buf(1 << 20);
        std::string pending;
        for (;;) {
            const ssize_t n = read(fd_, buf.data(), buf.size());
            if (n <= 0) {
                return;
            }
            pending.append(buf.data(), static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
                Line(pending.substr(start, nl - start));
            }
            pending.erase(0, start);
        }
    }

    static constexpr std::size_t kText = 1024U - 4U - 4U - 1U;
    pid_t pid_{-1};
    int fd_{-1};
    std::thread reader_;
    bool expectText_{false};
    bool haveCount_{false};
    std::uint64_t lastCount_{0};
    std::atomic<std::uint64_t> missing_{0};
    std::atomic<std::uint64_t> samples_{0};
    std::atomic<std::uint64_t> broken_{0};
};

// The publisher's count at its latest report.
bool LastSent(const Process& pub, double& count, double& ns) {
    const std::string out = pub.Stdout();
    const auto at = out.rfind("SENT ");
    return at != std::string::npos && std::sscanf(out.c_str() + at, "SENT %lf %lf", &count, &ns) == 2;
}

void BM_EchoBigStruct(benchmark::State& state) {
    (void)Daemon();
    const auto hz = static_cast<double>(state.range(0));
    ProcessOptions o;
    o.argv = {Bin("bench_tixevent_pub"), std::to_string(state.range(0))};
    o.env = Env("pub.log");
    auto pub = Process::Start(o);
    if (!pub->WaitForStdout("[INFO]: READY", 10000)) {
        state.SkipWithError("publisher not ready");
        return;
    }
    double printed = 0;
    double sent = 0;
    double broken = 0;
    double missing = 0;
    for (auto _ : state) {
        Echo echo;
        if (!Eventually([&] { return echo.Samples() > 0U; }, 15000)) {
            state.SkipWithError("no sample echoed");
            return;
        }
        // Two publisher reports 3 s apart, the printed count at each.
        const std::size_t reports = pub->CountStdout("SENT ");
        Eventually([&] { return pub->CountStdout("SENT ") > reports; }, 3000);
        double s0 = 0, t0 = 0, s1 = 0, t1 = 0;
        LastSent(*pub, s0, t0);
        const std::uint64_t p0 = echo.Samples();
        const std::uint64_t m0 = echo.Missing();
        Eventually([&] { return pub->CountStdout("SENT ") >= reports + 4U; }, 8000);
        LastSent(*pub, s1, t1);
        const std::uint64_t p1 = echo.Samples();
        missing = static_cast<double>(echo.Missing() - m0);
        const double seconds = (t1 - t0) / 1e9;
        printed = static_cast<double>(p1 - p0) / seconds;
        sent = (s1 - s0) / seconds;
        broken = static_cast<double>(echo.Broken());
    }
    state.counters["target_hz"] = hz;
    state.counters["sent_per_s"] = sent;
    state.counters["printed_per_s"] = printed;
    state.counters["lost_pct"] = sent > 0 ? 100.0 * (sent - printed) / sent : 0.0;
    state.counters["broken_samples"] = broken;
    // Samples the echo skipped in the same seconds (by their numbers): the
    // losses themselves, whatever was still on its way at either report.
    state.counters["missing"] = missing;
    pub->Signal(SIGTERM);
    pub->Wait(5000);
}

BENCHMARK(BM_EchoBigStruct)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
