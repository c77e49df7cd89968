// The per-thread step of the scheduler collector's priority_affinity pass, on a process
// of 500 threads: the scheduling policy and CPU list of every thread as text.
//
// Baseline: what the pass does per thread when it runs the programs, `chrt -p TID` and
// `taskset -pc TID`, their output gathered through a pipe. Against it, the texts made in
// process from sched_getattr and sched_getaffinity. Both sides produce the same bytes
// for the same threads (checked before the runs), so the comparison is of the means
// alone; the thread ids come from this process's own /proc/self/task in both.
// BM_ThreadInfoBareCalls makes the same kernel queries without the texts: the floor.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "kibo/collectors/sched_collector_query.h"
#include "kibo/utils/utils.h"

namespace {

constexpr int kThreads = 500;

class Sleepers {
  public:
    Sleepers() {
        for (int i = 0; i < kThreads; ++i) {
            threads_.emplace_back([this] {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return done_; });
            });
        }
    }
    ~Sleepers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_{false};
    std::vector<std::thread> threads_;
};

std::vector<std::string> ThreadIds() {
    std::vector<std::string> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.push_back(e.path().filename().string());
    }
    return ids;
}

std::string WithPrograms(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) {
        std::string out;
        kibo::Utils::ExecuteCommandStatus(kibo::Command{"chrt", "-p", id}, &out);
        text += out;
        kibo::Utils::ExecuteCommandStatus(kibo::Command{"taskset", "-pc", id}, &out);
        text += out;
    }
    return text;
}

std::string InProcess(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) {
        const pid_t tid = static_cast<pid_t>(std::atoi(id.c_str()));
        kibo::AppendSchedPolicyText(tid, text);
        kibo::AppendAffinityText(tid, text);
    }
    return text;
}

Sleepers& Threads() {
    static Sleepers sleepers;
    return sleepers;
}

void CheckSameText() {
    Threads();
    const auto ids = ThreadIds();
    if (WithPrograms(ids) != InProcess(ids)) {
        std::cerr << "the in-process texts differ from chrt and taskset" << std::endl;
        std::abort();
    }
}

void BM_ThreadInfoWithPrograms(benchmark::State& state) {
    Threads();
    const auto ids = ThreadIds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(WithPrograms(ids));
    }
    state.counters["threads"] = static_cast<double>(ids.size());
}

void BM_ThreadInfoInProcess(benchmark::State& state) {
    Threads();
    const auto ids = ThreadIds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(InProcess(ids));
    }
    state.counters["threads"] = static_cast<double>(ids.size());
}

// The floor: the same two kernel queries per thread, with no text made of them.
void BM_ThreadInfoBareCalls(benchmark::State& state) {
    Threads();
    const auto ids = ThreadIds();
    std::vector<pid_t> tids;
    for (const auto& id : ids) {
        tids.push_back(static_cast<pid_t>(std::atoi(id.c_str())));
    }
    for (auto _ : state) {
        long sum = 0;
        for (pid_t tid : tids) {
            sched_param param{};
            cpu_set_t set;
            CPU_ZERO(&set);
            sum += sched_getscheduler(tid) + sched_getparam(tid, &param);
            sum += sched_getaffinity(tid, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["threads"] = static_cast<double>(ids.size());
}

BENCHMARK(BM_ThreadInfoWithPrograms)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThreadInfoInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadInfoBareCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    CheckSameText();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
