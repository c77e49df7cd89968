// The scheduling analyzer's global job (topN 10, run-time threshold 1 ms) on a 10 s
// system-wide `perf sched record` of this machine, made once at start with four
// threads of our own waking and spinning, plus the collector's latency and timehist
// listings of it.
//
// - BM_AnalyzeGlobal: the whole job, records and files included.
// - BM_AnalyzeGlobal_OutsidePrograms: the two perf runs the job makes (the per-process
//   latency table, and the event script into a file), alone.
// - BM_AnalyzeGlobal_ParseAndSort: reading and sorting the two listings, alone.
// - BM_Baseline_PartPerRowRuns: the same selection done the way the steps are written
//   for the shell: one `perf sched latency --pids | grep` per top task, one
//   `cat | grep | grep` per latency line, one `perf sched script | grep -B 200 | grep`
//   per row above the threshold, and the timehist rows sorted with a comparison that
//   converts both texts every time. The programs run through the same runner, on the
//   same trace and listings, and write the same kinds of files; the baseline skips
//   the JSON records, which only flatters it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/analyzers/sched_analyzer.h"
#include "kibo/utils/command.h"
#include "kibo/utils/utils.h"
#include "tix/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kibo::Command;
using kibo::SchedAnalyzer;

const std::string kStamp = "20261217050000000";
const std::string kTrace = "sched_global_record_1_" + kStamp + ".perf";
const std::string kLatency = "sched_global_latency_max_1_" + kStamp + ".log";
const std::string kTimehist = "sched_global_timehist_1_" + kStamp + ".log";

void Load(const std::atomic<bool>& done) {
    while (!done.load()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < end) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The output tree with the trace and listings, removed when the program ends;
// "" when perf cannot record here.
const std::string& Tree() {
    static const tix::testsupport::TempDir tmp("bench-kibo-sched-analyzer");
    static const std::string dir = []() -> std::string {
        const std::string d = tmp.Path() + "/";
        fs::create_directories(d + "raw_data/sched");
        const std::string raw = d + "raw_data/sched/";
        std::atomic<bool> done{false};
        std::vector<std::thread> load;
        for (int i = 0; i < 4; ++i) {
            load.emplace_back(Load, std::cref(done));
        }
        Command record{"perf", "sched", "record", "-o", raw + kTrace, "--", "sleep", "10"};
        record.DiscardStderr();
        const int status = kibo::Utils::ExecuteCommandStatus(record);
        done.store(true);
        for (auto& t : load) {
            t.join();
        }
        if (status != 0) {
            return "";
        }
        Command latency{"perf", "sched", "latency", "-i", raw + kTrace, "--sort", "max"};
        latency.DiscardStderr().RedirectStdout(raw + kLatency, true);
        Command timehist{"perf", "sched", "timehist", "-i", raw + kTrace};
        timehist.DiscardStderr().RedirectStdout(raw + kTimehist, true);
        kibo::Utils::ExecuteCommandStatus(latency);
        kibo::Utils::ExecuteCommandStatus(timehist);
        return d;
    }();
    return dir;
}

void Clean(const std::string& dir) {
    fs::remove_all(dir + "raw_data/schedAna");
    fs::remove_all(dir + "json");
    fs::create_directories(dir + "json");
    fs::create_directories(dir + "env_info");
}

void Prepare(SchedAnalyzer& a, const std::string& dir) {
    rapidjson::Document doc;
    doc.Parse(R"({"SchedAnalyzer": {"job": ["global"], "runTimeThreshold": 1.0}})");
    a.CheckAndSetJobParam(doc);
    a.InitOutputFile(dir);
    a.SetSystemStartUpTime("20261217000000");
    a.MutableJobConfig().topN = 10;
}

bool NeedTree(benchmark::State& state) {
    if (Tree().empty()) {
        state.SkipWithError("perf sched record does not work here");
        return false;
    }
    return true;
}

void BM_AnalyzeGlobal(benchmark::State& state) {
    if (!NeedTree(state)) {
        return;
    }
    const std::string& dir = Tree();
    for (auto _ : state) {
        state.PauseTiming();
        Clean(dir);
        SchedAnalyzer a("SchedAnalyzer");
        Prepare(a, dir);
        state.ResumeTiming();
        benchmark::DoNotOptimize(a.AnalyzeGlobal());
    }
}
BENCHMARK(BM_AnalyzeGlobal)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnalyzeGlobal_OutsidePrograms(benchmark::State& state) {
    if (!NeedTree(state)) {
        return;
    }
    const std::string raw = Tree() + "raw_data/sched/";
    for (auto _ : state) {
        std::string table;
        kibo::Utils::ExecuteCommandStatus(Command{"perf", "sched", "latency", "-i", raw + kTrace, "--pids"},
                                          &table);
        Command script{"perf", "sched", "script", "-i", raw + kTrace};
        script.RedirectStdout(Tree() + "script.tmp", false);
        kibo::Utils::ExecuteCommandStatus(script);
        benchmark::DoNotOptimize(table.size());
    }
}
BENCHMARK(BM_AnalyzeGlobal_OutsidePrograms)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnalyzeGlobal_ParseAndSort(benchmark::State& state) {
    if (!NeedTree(state)) {
        return;
    }
    const std::string& dir = Tree();
    Clean(dir);
    SchedAnalyzer a("SchedAnalyzer");
    Prepare(a, dir);
    std::size_t rows = 0;
    for (auto _ : state) {
        SchedAnalyzer::Rows top;
        SchedAnalyzer::Rows timehist;
        a.GetAndSortLatencyRawData(kLatency, top);
        a.GetAndSortTimehistRawData(kTimehist, timehist);
        rows = timehist.size();
        benchmark::DoNotOptimize(top.data());
    }
    state.counters["timehist_rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_AnalyzeGlobal_ParseAndSort)->Unit(benchmark::kMillisecond);

bool RunTimeGreater(const SchedAnalyzer::Row& a, const SchedAnalyzer::Row& b) {
    // Converted on every comparison, as the written rule does.
    return std::stod(a[5]) > std::stod(b[5]);
}

void BM_Baseline_PartPerRowRuns(benchmark::State& state) {
    if (!NeedTree(state)) {
        return;
    }
    const std::string& dir = Tree();
    const std::string raw = dir + "raw_data/sched/";
    const std::string ana = dir + "raw_data/schedAna/";
    for (auto _ : state) {
        state.PauseTiming();
        Clean(dir);
        fs::create_directories(ana);
        SchedAnalyzer a("SchedAnalyzer");
        Prepare(a, dir);
        state.ResumeTiming();

        SchedAnalyzer::Rows top;
        a.GetAndSortLatencyRawData(kLatency, top);
        for (const auto& row : top) {
            std::string pattern = row[0];
            if (pattern.find('(') != std::string::npos) {
                pattern = pattern.substr(0, pattern.rfind(':'));
            }
            const std::string file = ana + "task_" + std::to_string(&row - top.data()) + ".log";
            Command perf{"perf", "sched", "latency", "-i", raw + kTrace, "--pids"};
            perf.DiscardStderr().Pipe({"grep", "-e", pattern}).RedirectStdout(file, true);
            kibo::Utils::ExecuteCommandStatus(perf);
            std::ifstream in(file);
            int n = 0;
            for (std::string line; std::getline(in, line); ++n) {
                std::string task = line.substr(0, line.find('|'));
                kibo::Utils::Trim(task);
                const std::size_t colon = task.rfind(':');
                Command cat{"cat", raw + kTimehist};
                cat.Pipe({"grep", "-e", task.substr(0, colon)})
                    .Pipe({"grep", "-e", task.substr(colon + 1)})
                    .RedirectStdout(ana + "thread_" + std::to_string(n) + ".log", true);
                kibo::Utils::ExecuteCommandStatus(cat);
            }
        }

        SchedAnalyzer::Rows rows;
        {
            std::ifstream in(raw + kTimehist);
            int count = 0;
            for (std::string line; std::getline(in, line);) {
                if (++count > 3) {
                    SchedAnalyzer::Row row;
                    kibo::Utils::Split(line, " ", row);
                    if (row.size() >= 6) {
                        rows.push_back(std::move(row));
                    }
                }
            }
        }
        std::sort(rows.begin(), rows.end(), RunTimeGreater);
        std::size_t used = 0;
        for (const auto& row : rows) {
            if (used == 10) {
                break;
            }
            if (row[2].find("idle") != std::string::npos) {
                continue;
            }
            ++used;
            if (!(std::stod(row[5]) > 1.0)) {
                continue;
            }
            Command script{"perf", "sched", "script", "-i", raw + kTrace};
            script.DiscardStderr()
                .Pipe({"grep", "-B", "200", "-e", row[0]})
                .Pipe({"grep", "-e", row[1].substr(2, 3)})
                .RedirectStdout(ana + "excerpt_" + std::to_string(used) + ".log", true);
            kibo::Utils::ExecuteCommandStatus(script);
        }
    }
}
BENCHMARK(BM_Baseline_PartPerRowRuns)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
