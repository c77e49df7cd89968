// Runtime against raw Unix sockets, in one run. A forked child serves both:
// it echoes on a raw socket pair and writes raw streams, and it offers a
// service (echo method, publish method, event) through the runtime.
//
// Baselines, and why they are the fair ones:
// - BM_RawPingPong: a length-prefixed message each way, each sent with one
//   write() (length and payload in one buffer) and taken with as few reads
//   as the kernel allows: the least a request/answer over a Unix socket costs.
// - BM_RawHandOffPingPong: the same exchange with the runtime's four thread
//   hand-offs: the serving side's reader hands each request to a worker
//   thread, which writes the answer; the caller's side has a reader thread
//   that hands the answer to the waiting caller. A runtime whose handlers run
//   on executors and whose answers arrive on a receive thread cannot do with
//   fewer; its threads sleep between messages, as the runtime's do not for a
//   moment after work (so the runtime may come in under it).
// The round trips count the processor time of both processes per call
// (cpu_us_per_call), so that what looking for work costs is seen beside
// what it saves.
// - BM_RawStream: the child writes the same samples to each subscriber's
//   socket from a thread of its own per subscriber (one writer per reader, as
//   the runtime has one connection per subscriber), on sockets with the
//   runtime's buffer sizes (4 MiB each way), so no reader waits on another's
//   socket and neither side has smaller buffers than the runtime.
// - BM_RawBatchedStream (small samples): as BM_RawStream, but the writer
//   copies the samples into a buffer and writes up to kBatch of them with one
//   write(), as the runtime's writer takes up to that many queued frames with
//   one system call. Writing once per sample would make the kernel's cost per
//   call, not the transport, the measure of a small sample.
// The runtime folder is removed at the end.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ara/com/internal/proxy/method_adapter.h"
#include "ara/com/internal/proxy/proxy_adapter.h"
#include "ara/com/internal/skeleton/method_adapter.h"
#include "tix/base/io.h"
#include "tix/bus/bus.h"
#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxSubs = 4;
constexpr std::uint32_t kEcho = 1;
constexpr std::uint32_t kPublish = 2;
constexpr std::uint32_t kEvent = 7;
constexpr tix::cm::type::ServiceIdentifierType kAraService{"/bench/AraEcho"};
constexpr std::uint32_t kBatch = 128;  // frames the runtime writes with one system call at most

// A hand-over of one value between two threads.
template <typename T>
class HandOff {
  public:
    void Put(T v) {
        {
            std::lock_guard<std::mutex> lock(m_);
            q_.push_back(std::move(v));
        }
        cv_.notify_one();
    }
    T Take() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return !q_.empty(); });
        T v = std::move(q_.front());
        q_.erase(q_.begin());
        return v;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<T> q_;
};

pid_t gChild = -1;             // the serving process
int gPingFd = -1;              // parent end of the raw echo pair
int gHandOffFd = -1;           // parent end of the raw echo pair with hand-offs
int gCtrlFd = -1;              // parent end of the control pair
int gStreamFd[kMaxSubs] = {};  // parent ends of the raw stream pairs
std::shared_ptr<tix::bus::Client> gClient;

struct AraEcho {
    std::vector<std::uint8_t> data;
    template <typename V>
    void enumerate(V& v) {
        v(data);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(data);
    }
};

class AraEchoServer {
  public:
    AraEchoServer()
        : adapter_(kAraService, tix::cm::type::InstanceIdentifier("1"),
                   tix::cm::type::MethodCallProcessingMode::kEvent),
          echo_(adapter_.GetSkeleton(), kEcho, kAraService, tix::cm::type::InstanceIdentifier("1"),
                tix::cm::type::MethodCallProcessingMode::kEvent) {
        echo_.Initialize();
        adapter_.RegisterMethod(kEcho, &AraEchoServer::Echo, *this);
        adapter_.OfferService();
    }
    ara::core::Future<AraEcho> Echo(const AraEcho& in) {
        ara::core::Promise<AraEcho> p;
        p.set_value(in);
        return p.get_future();
    }

  private:
    ara::com::internal::skeleton::SkeletonAdapter adapter_;
    ara::com::internal::skeleton::method::MethodAdapter echo_;
};

// The runtime's socket buffer sizes.
void RuntimeBuffers(int fd) {
    int sz = 4 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof(sz));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof(sz));
}

// One length-prefixed message into buf (4 + length bytes), read as it comes.
bool ReadMessage(int fd, std::vector<std::uint8_t>& buf, std::size_t& size) {
    std::size_t have = 0;
    std::size_t want = 4;
    while (have < want) {
        const ssize_t r = read(fd, buf.data() + have, buf.size() - have);
        if (r <= 0) {
            return false;
        }
        have += static_cast<std::size_t>(r);
        if (want == 4 && have >= 4) {
            std::uint32_t n = 0;
            std::memcpy(&n, buf.data(), 4);
            if (n > buf.size() - 4) {
                return false;
            }
            want = 4 + n;
        }
    }
    size = want;
    return true;
}

[[noreturn]] void RunChild(int pingFd, int handOffFd, int ctrlFd, const int* streamFds) {
    std::thread([pingFd] {
        std::vector<std::uint8_t> buf(64 * 1024 + 4);
        for (;;) {
            std::size_t n = 0;
            if (!ReadMessage(pingFd, buf, n) || !tix::base::WriteAll(pingFd, buf.data(), n)) {
                _exit(0);
            }
        }
    }).detach();
    // Reader -> worker -> answer written by the worker.
    auto requests = std::make_shared<HandOff<std::vector<std::uint8_t>>>();
    std::thread([handOffFd, requests] {
        std::vector<std::uint8_t> buf(64 * 1024 + 4);
        for (;;) {
            std::size_t n = 0;
            if (!ReadMessage(handOffFd, buf, n)) {
                _exit(0);
            }
            requests->Put(
                std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)));
        }
    }).detach();
    std::thread([handOffFd, requests] {
        for (;;) {
            const std::vector<std::uint8_t> req = requests->Take();
            if (!tix::base::WriteAll(handOffFd, req.data(), req.size())) {
                _exit(0);
            }
        }
    }).detach();

    tix::bus::Server server("bench/runtime", "1");
    server.SetMethod(kEcho, [](const tix::bus::CallContext&, tix::bus::Bytes req, tix::bus::Responder r) {
        r.Reply(req);
    });
    server.SetMethod(kPublish,
                     [&server](const tix::bus::CallContext&, tix::bus::Bytes req, tix::bus::Responder r) {
                         std::uint32_t count = 0;
                         std::uint32_t size = 0;
                         std::memcpy(&count, req.data(), 4);
                         std::memcpy(&size, req.data() + 4, 4);
                         std::vector<std::uint8_t> sample(size, 0x5A);
                         for (std::uint32_t i = 0; i < count; ++i) {
                             server.Send(kEvent, sample);
                         }
                         r.Reply(tix::bus::Bytes{});
                     });
    server.Offer();
    AraEchoServer ara;

    // Control: "count size subs batched" -> raw streams to `subs` readers.
    for (;;) {
        std::uint32_t cmd[4];
        if (!tix::base::ReadExact(ctrlFd, cmd, sizeof(cmd))) {
            _exit(0);
        }
        const std::vector<std::uint8_t> msg(cmd[1], 0x5A);
        std::vector<std::thread> writers;
        for (std::uint32_t s = 0; s < cmd[2] && s < kMaxSubs; ++s) {
            writers.emplace_back([&msg, count = cmd[0], batched = cmd[3] != 0, fd = streamFds[s]] {
                if (!batched) {
                    for (std::uint32_t i = 0; i < count; ++i) {
                        (void)tix::base::WriteAll(fd, msg.data(), msg.size());
                    }
                    return;
                }
                std::vector<std::uint8_t> batch(msg.size() * kBatch);
                for (std::uint32_t i = 0; i < count;) {
                    const std::uint32_t k = std::min(kBatch, count - i);
                    for (std::uint32_t j = 0; j < k; ++j) {
                        std::memcpy(batch.data() + j * msg.size(), msg.data(), msg.size());
                    }
                    (void)tix::base::WriteAll(fd, batch.data(), k * msg.size());
                    i += k;
                }
            });
        }
        for (auto& w : writers) {
            w.join();
        }
    }
}

// Processor time of this process and the serving one, per call.
class CallCpu {
  public:
    CallCpu() : start_(tix::testsupport::ThreadsCpuNs(0) + tix::testsupport::ThreadsCpuNs(gChild)) {}
    void Report(benchmark::State& state) const {
        const std::uint64_t used =
            tix::testsupport::ThreadsCpuNs(0) + tix::testsupport::ThreadsCpuNs(gChild) - start_;
        if (state.iterations() > 0) {
            state.counters["cpu_us_per_call"] =
                static_cast<double>(used) / 1000.0 / static_cast<double>(state.iterations());
        }
    }

  private:
    std::uint64_t start_;
};

void Percentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) {
        return;
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// ---- method round trip ----------------------------------------------------

void BM_RawPingPong(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> out(4 + n, 1);
    std::memcpy(out.data(), &n, 4);
    std::vector<std::uint8_t> in(64 * 1024 + 4);
    std::vector<double> us;
    const CallCpu cpu;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::size_t got = 0;
        if (!tix::base::WriteAll(gPingFd, out.data(), out.size()) || !ReadMessage(gPingFd, in, got)) {
            state.SkipWithError("raw echo failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    cpu.Report(state);
    Percentiles(state, us);
}
BENCHMARK(BM_RawPingPong)->Arg(64)->UseRealTime();

void BM_RawHandOffPingPong(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> out(4 + n, 1);
    std::memcpy(out.data(), &n, 4);
    // The caller's receive thread hands each answer over.
    auto answers = std::make_shared<HandOff<bool>>();
    std::thread reader([answers] {
        std::vector<std::uint8_t> in(64 * 1024 + 4);
        for (;;) {
            std::size_t got = 0;
            const bool ok = ReadMessage(gHandOffFd, in, got) && got > 4;
            answers->Put(ok);
            if (!ok) {
                return;
            }
        }
    });
    std::vector<double> us;
    bool failed = false;
    const CallCpu cpu;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!tix::base::WriteAll(gHandOffFd, out.data(), out.size()) || !answers->Take()) {
            failed = true;
            state.SkipWithError("raw echo failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // An empty message (4 bytes) ends the reader.
    const std::uint32_t zero = 0;
    if (!failed) {
        (void)tix::base::WriteAll(gHandOffFd, &zero, 4);
    }
    reader.join();
    cpu.Report(state);
    Percentiles(state, us);
}
BENCHMARK(BM_RawHandOffPingPong)->Arg(64)->UseRealTime();

// Calls through the runtime, each after `pause` (none: back to back).
void MethodCalls(benchmark::State& state, std::chrono::milliseconds pause) {
    tix::bus::Bytes req(static_cast<std::size_t>(state.range(0)), 1);
    std::vector<double> us;
    // Handed over as the raw baselines do: woken after the lock is let go.
    auto answers = std::make_shared<HandOff<bool>>();
    const CallCpu cpu;
    for (auto _ : state) {
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
        auto t0 = Clock::now();
        gClient->Call(kEcho, req, [answers](tix::bus::CallStatus, std::uint32_t, tix::bus::Bytes) {
            answers->Put(true);
        });
        (void)answers->Take();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    cpu.Report(state);
    Percentiles(state, us);
}

void BM_MethodRoundTrip(benchmark::State& state) {
    MethodCalls(state, std::chrono::milliseconds(0));
}
BENCHMARK(BM_MethodRoundTrip)->Arg(64)->UseRealTime();

// Calls a millisecond apart: what the runtime's threads cost per call when
// calls are sparse (they look for more work only while it comes quickly).
void BM_SparseMethodCalls(benchmark::State& state) {
    MethodCalls(state, std::chrono::milliseconds(1));
}
BENCHMARK(BM_SparseMethodCalls)->Arg(64)->UseRealTime();

void BM_AraComRoundTrip(benchmark::State& state) {
    auto offers = tix::bus::FindNow(kAraService.toString(), "1", 2000);
    if (offers.empty()) {
        state.SkipWithError("ara::com echo service not found");
        return;
    }
    tix::cm::type::HandleType handle(offers[0].service, offers[0].instance, offers[0].endpoint,
                                     offers[0].pid);
    ara::com::internal::proxy::ProxyAdapter proxy(kAraService, handle);
    ara::com::internal::proxy::method::MethodAdapter<AraEcho, AraEcho> echo(proxy.GetProxy(), kEcho,
                                                                            kAraService);
    echo.Initialize();
    AraEcho in{std::vector<std::uint8_t>(static_cast<std::size_t>(state.range(0)), 1)};
    std::vector<double> us;
    const CallCpu cpu;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto f = echo(in);
        f.wait();
        benchmark::DoNotOptimize(f.GetResult());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    cpu.Report(state);
    Percentiles(state, us);
}
BENCHMARK(BM_AraComRoundTrip)->Arg(64)->UseRealTime();

// ---- event throughput -----------------------------------------------------

std::uint32_t CountFor(std::int64_t size) {
    return size <= 4096 ? 20000u : 200u;
}

void RawStream(benchmark::State& state, bool batched) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const auto subs = static_cast<int>(state.range(1));
    const std::uint32_t count = CountFor(size);
    for (auto _ : state) {
        std::uint32_t cmd[4] = {count, size, static_cast<std::uint32_t>(subs), batched ? 1u : 0u};
        std::vector<std::thread> readers;
        for (int s = 0; s < subs; ++s) {
            readers.emplace_back([s, count, size] {
                std::vector<std::uint8_t> buf(1 << 20);
                std::uint64_t left = static_cast<std::uint64_t>(count) * size;
                while (left > 0) {
                    ssize_t r = read(gStreamFd[s], buf.data(), std::min<std::uint64_t>(left, buf.size()));
                    if (r <= 0) {
                        return;
                    }
                    left -= static_cast<std::uint64_t>(r);
                }
            });
        }
        (void)tix::base::WriteAll(gCtrlFd, cmd, sizeof(cmd));
        for (auto& t : readers) {
            t.join();
        }
    }
    state.SetItemsProcessed(state.iterations() * count * subs);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(count) * size * subs);
}

void BM_RawStream(benchmark::State& state) {
    RawStream(state, false);
}
void BM_RawBatchedStream(benchmark::State& state) {
    RawStream(state, true);
}

void BM_EventThroughput(benchmark::State& state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const auto subs = static_cast<int>(state.range(1));
    const std::uint32_t count = CountFor(size);
    auto offers = tix::bus::FindNow("bench/runtime", "1", 2000);
    if (offers.empty()) {
        state.SkipWithError("server not found");
        return;
    }
    std::vector<std::shared_ptr<tix::bus::Client>> clients;
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> target{0};
    std::mutex m;
    std::condition_variable cv;
    for (int s = 0; s < subs; ++s) {
        auto c = tix::bus::Client::Connect(offers[0]);
        c->Subscribe(
            kEvent, count * 2,
            [&received, &target, &m, &cv](tix::bus::Sample&&) {
                if (++received >= target.load()) {
                    std::lock_guard<std::mutex> lock(m);
                    cv.notify_all();
                }
            },
            std::make_shared<tix::bus::WorkerPool>(1, 0, "bench_sub"));
        clients.push_back(c);
    }
    // The subscriptions are in place once a call behind them has been answered.
    target = ~0ULL;
    for (auto& c : clients) {
        std::promise<void> p;
        c->Call(kEcho, tix::bus::Bytes{},
                [&](tix::bus::CallStatus, std::uint32_t, tix::bus::Bytes) { p.set_value(); });
        p.get_future().wait();
    }
    tix::bus::ResetStats();
    received = 0;
    target = 0;
    for (auto _ : state) {
        target += static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(subs);
        std::uint32_t req[2] = {count, size};
        tix::bus::Bytes body(reinterpret_cast<std::uint8_t*>(req), reinterpret_cast<std::uint8_t*>(req) + 8);
        gClient->Call(kPublish, body, [](tix::bus::CallStatus, std::uint32_t, tix::bus::Bytes) {});
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return received.load() >= target; })) {
            state.SkipWithError("samples missing");
            break;
        }
    }
    tix::bus::Stats st = tix::bus::GetStats();
    state.counters["dropped"] = static_cast<double>(st.eventsDroppedAtSender + st.eventsDroppedAtReceiver);
    state.SetItemsProcessed(state.iterations() * count * subs);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(count) * size * subs);
    for (auto& c : clients) {
        c->Close();
    }
}

void ThroughputArgs(benchmark::internal::Benchmark* b) {
    for (std::int64_t size : {64, 1 << 20}) {
        for (std::int64_t subs : {1, 4}) {
            b->Args({size, subs});
        }
    }
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RawStream)->Apply(ThroughputArgs);
BENCHMARK(BM_RawBatchedStream)->Args({64, 1})->Args({64, 4})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventThroughput)->Apply(ThroughputArgs);

}  // namespace

int main(int argc, char** argv) {
    // Removed with everything in it when main returns.
    const tix::testsupport::RuntimeDirScope runDir("bench-runtime");
    int ping[2];
    int handOff[2];
    int ctrl[2];
    int streams[kMaxSubs][2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, ping);
    RuntimeBuffers(ping[0]);
    RuntimeBuffers(ping[1]);
    socketpair(AF_UNIX, SOCK_STREAM, 0, handOff);
    RuntimeBuffers(handOff[0]);
    RuntimeBuffers(handOff[1]);
    socketpair(AF_UNIX, SOCK_STREAM, 0, ctrl);
    int childStreams[kMaxSubs];
    for (int i = 0; i < kMaxSubs; ++i) {
        socketpair(AF_UNIX, SOCK_STREAM, 0, streams[i]);
        RuntimeBuffers(streams[i][0]);
        RuntimeBuffers(streams[i][1]);
        gStreamFd[i] = streams[i][0];
        childStreams[i] = streams[i][1];
    }
    pid_t child = fork();
    gChild = child;
    if (child == 0) {
        close(ping[0]);
        close(handOff[0]);
        close(ctrl[0]);
        RunChild(ping[1], handOff[1], ctrl[1], childStreams);
    }
    close(ping[1]);
    close(handOff[1]);
    gHandOffFd = handOff[0];
    close(ctrl[1]);
    gPingFd = ping[0];
    gCtrlFd = ctrl[0];
    auto offers = tix::bus::FindNow("bench/runtime", "1", 3000);
    for (int i = 0; i < 300 && offers.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        offers = tix::bus::FindNow("bench/runtime", "1", 100);
    }
    if (offers.empty()) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 1;
    }
    gClient = tix::bus::Client::Connect(offers[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gClient->Close();
    close(gPingFd);
    close(gHandOffFd);
    close(gCtrlFd);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return 0;
}
