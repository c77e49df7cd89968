// The memory collector's process step: the cells of one value row per process
// (HugePages, RSS, PSS, USS, SP_ALLOC, VSS..Threads, FDSize) for 50 and 300 processes.
//
// Baseline: the per-process command lines of the collector's design, run through
// kibo's own runner (fork/exec, output through a pipe): three "grep KEY smaps | awk
// sum" lines, one for Private_Clean + Private_Dirty, one for sp_group and one for
// status, with every key anchored ("^Pss:") as the collector reads them. It reads
// the same files and gives byte-identical cells (checked before timing), so the
// difference is the cost of starting programs, which is what the in-process
// readers that ship remove. BM_SpawnTrue is the runner's latency for one program;
// BM_ProcessStepPlainRead reads the same files whole without parsing them, the floor
// of the in-process readers: the same three files per process through the same ReadText,
// so the same opens, reads and copies into a text, and a row of cells built as well. The "Live" pair does
// both on this machine's own /proc, where the kernel makes each smaps text as it is read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "kibo/collectors/mem_proc_readers.h"
#include "kibo/utils/utils.h"
#include "tix/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kibo::Command;
using kibo::Utils;
namespace memproc = kibo::memproc;

const char kSumAwk[] = "{total+=$2}; END {print total}";

// Removed with everything in it when the program ends.
const std::string& Root() {
    static const tix::testsupport::TempDir root("bench-kibo-mem");
    return root.Path();
}

// N process directories holding copies of this process's own smaps and status.
std::string FixtureProc(int n) {
    const std::string proc = Root() + "/proc" + std::to_string(n) + "/";
    if (fs::exists(proc)) {
        return proc;
    }
    std::string smaps;
    std::string status;
    memproc::ReadText("/proc/self/smaps", smaps);
    memproc::ReadText("/proc/self/status", status);
    for (int i = 0; i < n; ++i) {
        const std::string dir = proc + std::to_string(1000 + i);
        fs::create_directories(dir);
        std::ofstream(dir + "/smaps") << smaps;
        std::ofstream(dir + "/status") << status;
        std::ofstream(dir + "/sp_group") << "Group 1 " << (1000 + i) << " 64 KB\n";
    }
    return proc;
}

std::string Output(const Command& c) {
    std::string out;
    Utils::ExecuteCommand(c, out);
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

std::vector<std::string> PipelineRow(const std::string& proc, const std::string& pid) {
    const std::string dir = proc + pid + "/";
    std::vector<std::string> row{pid};
    for (const char* key : {"^AnonHugePages:", "^Rss:", "^Pss:"}) {
        row.push_back(Output(Command{"grep", key, "-s", dir + "smaps"}.Pipe({"awk", kSumAwk})) + "K");
    }
    row.push_back(
        Output(Command{"grep", "-e", "^Private_Clean:", "-e", "^Private_Dirty:", "-s", dir + "smaps"}.Pipe(
            {"awk", kSumAwk})) +
        "K");
    const std::string sp = Output(Command{"grep", pid, "-s", dir + "sp_group"}.Pipe({"awk", "{print $3}"}));
    row.push_back(sp.empty() ? "0K" : sp + "K");
    std::vector<std::string> status;
    Utils::ExecuteCommandLines(Command{"grep",      "-e", "^Name:",      "-e", "^FDSize:", "-e",
                                       "^VmSize:",  "-e", "^VmData:",    "-e", "^VmStk:",  "-e",
                                       "^VmExe:",   "-e", "^VmLib:",     "-e", "^VmPTE:",  "-e",
                                       "^Threads:", "-s", dir + "status"}
                                   .Pipe({"awk", "{print $2}"}),
                               status);
    if (status.size() == 9) {
        for (std::size_t i = 2; i <= 7; ++i) {
            row.push_back(status[i] + "K");
        }
        row.push_back(status[8]);
        row.push_back(status[1]);
    }
    return row;
}

std::vector<std::string> InProcessRow(const std::string& proc, const std::string& pid) {
    const std::string dir = proc + pid + "/";
    std::vector<std::string> row{pid};
    row.reserve(14);  // as the collector's row
    std::string text;
    memproc::ReadText(dir + "smaps", text);
    const memproc::SmapsTotals t = memproc::ScanSmaps(text);
    for (const std::string* cell : {&t.anonHugePages, &t.rss, &t.pss, &t.uss}) {
        row.push_back(*cell + "K");
    }
    memproc::ReadText(dir + "sp_group", text);
    const std::string sp = memproc::SpGroupAlloc(text, pid);
    row.push_back(sp.empty() ? "0K" : sp + "K");
    memproc::ReadText(dir + "status", text);
    const std::vector<std::string> status = memproc::StatusFields(text);
    if (status.size() == 9) {
        for (std::size_t i = 2; i <= 7; ++i) {
            row.push_back(status[i] + "K");
        }
        row.push_back(status[8]);
        row.push_back(status[1]);
    }
    return row;
}

// The floor: the same three files read whole per process, nothing parsed.
std::vector<std::string> PlainReadRow(const std::string& proc, const std::string& pid) {
    const std::string dir = proc + pid + "/";
    std::vector<std::string> row{pid};
    std::string text;
    for (const char* file : {"smaps", "sp_group", "status"}) {
        memproc::ReadText(dir + file, text);
        row.push_back(std::to_string(text.size()));
    }
    return row;
}

// The fixture of n processes, after checking that both forms give the same cells.
bool CheckedFixture(benchmark::State& state, int n, std::string& proc) {
    proc = FixtureProc(n);
    if (PipelineRow(proc, "1000") != InProcessRow(proc, "1000") || InProcessRow(proc, "1000").size() != 14) {
        state.SkipWithError("the two forms disagree");
        return false;
    }
    return true;
}

// The fixture's pids, 1000 up.
std::vector<std::string> FixturePids(int n) {
    std::vector<std::string> pids;
    for (int i = 0; i < n; ++i) {
        pids.push_back(std::to_string(1000 + i));
    }
    return pids;
}

// The pids of this machine, as the collector lists them.
std::vector<std::string> LivePids() {
    std::vector<std::string> pids;
    memproc::ListProcessPids("/proc/", pids);
    if (!pids.empty()) {
        pids.erase(pids.begin());  // the header "PID"
    }
    return pids;
}

// The rows of all processes; the number of cells.
template <typename RowFn>
std::size_t AllRows(const std::string& proc, const std::vector<std::string>& pids, RowFn rowFn) {
    std::size_t cells = 0;
    for (const std::string& pid : pids) {
        std::vector<std::string> row = rowFn(proc, pid);
        cells += row.size();
        benchmark::DoNotOptimize(row.data());
    }
    return cells;
}

template <typename RowFn>
void ProcessStep(benchmark::State& state, const std::string& proc, const std::vector<std::string>& pids,
                 RowFn rowFn) {
    std::size_t cells = 0;
    for (auto _ : state) {
        cells += AllRows(proc, pids, rowFn);
    }
    state.counters["processes"] = static_cast<double>(pids.size());
    state.counters["cells"] = static_cast<double>(cells);
}

// The in-process step and the plain read in turn in every iteration (their order
// alternating), each timed on its own: load that changes between two separate runs
// does not move the ratio of their sums.
void InProcessOverPlainRead(benchmark::State& state, const std::string& proc,
                            const std::vector<std::string>& pids) {
    using Clock = std::chrono::steady_clock;
    Clock::duration inProcess{};
    Clock::duration plainRead{};
    bool inProcessFirst = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool inProcessPass = (pass == 0) == inProcessFirst;
            const auto start = Clock::now();
            AllRows(proc, pids, inProcessPass ? InProcessRow : PlainReadRow);
            (inProcessPass ? inProcess : plainRead) += Clock::now() - start;
        }
        inProcessFirst = !inProcessFirst;
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["processes"] = static_cast<double>(pids.size());
    state.counters["in_process_ms"] = ms(inProcess);
    state.counters["plain_read_ms"] = ms(plainRead);
    state.counters["ratio"] = ms(inProcess) / ms(plainRead);
}

template <typename Fn>
void OnFixture(benchmark::State& state, Fn fn) {
    const int n = static_cast<int>(state.range(0));
    std::string proc;
    if (CheckedFixture(state, n, proc)) {
        fn(proc, FixturePids(n));
    }
}

template <typename Fn>
void OnLive(benchmark::State& state, Fn fn) {
    const std::vector<std::string> pids = LivePids();
    if (pids.empty()) {
        state.SkipWithError("no process listed under /proc");
        return;
    }
    fn("/proc/", pids);
}

void BM_ProcessStepPipelines(benchmark::State& state) {
    OnFixture(state, [&](const std::string& proc, const std::vector<std::string>& pids) {
        ProcessStep(state, proc, pids, PipelineRow);
    });
}

void BM_ProcessStepInProcess(benchmark::State& state) {
    OnFixture(state, [&](const std::string& proc, const std::vector<std::string>& pids) {
        ProcessStep(state, proc, pids, InProcessRow);
    });
}

void BM_ProcessStepPlainRead(benchmark::State& state) {
    OnFixture(state, [&](const std::string& proc, const std::vector<std::string>& pids) {
        ProcessStep(state, proc, pids, PlainReadRow);
    });
}

void BM_ProcessStepInProcessOverPlainRead(benchmark::State& state) {
    OnFixture(state, [&](const std::string& proc, const std::vector<std::string>& pids) {
        InProcessOverPlainRead(state, proc, pids);
    });
}

void BM_ProcessStepInProcessLive(benchmark::State& state) {
    OnLive(state, [&](const std::string& proc, const std::vector<std::string>& pids) {
        ProcessStep(state, proc, pids, InProcessRow);
    });
}

void BM_ProcessStepPlainReadLive(benchmark::State& state) {
    OnLive(state, [&](const std::string& proc, const std::vector<std::string>& pids) {
        ProcessStep(state, proc, pids, PlainReadRow);
    });
}

void BM_ProcessStepInProcessOverPlainReadLive(benchmark::State& state) {
    OnLive(state, [&](const std::string& proc, const std::vector<std::string>& pids) {
        InProcessOverPlainRead(state, proc, pids);
    });
}

void BM_SpawnTrue(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Utils::ExecuteCommandStatus(Command{"true"}));
    }
}

BENCHMARK(BM_ProcessStepPipelines)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProcessStepInProcess)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStepPlainRead)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStepInProcessOverPlainRead)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStepInProcessLive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStepPlainReadLive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStepInProcessOverPlainReadLive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
