// The correlation analyzer's whole run (Process and Save of the four correlators) on a
// generated tree: a global scheduler listing of 1 000 000 events (a busy 8-core system
// traced for 600 s) with its analyzer record of 10 peaks, and 600 samples each of the
// NPU-core, CPU and DDR sources.
//
// Baselines, in the same run and on the same tree:
// - BM_Baseline_StreamPasses makes the passes that the table needs, the simplest way: it
//   reads the listing once line by line, writes one table line per event, then for each of
//   the four sources reads the table and writes it again with a fixed cell text appended,
//   renaming the copy over it. No parsing, time arithmetic, sorting or merging: the I/O
//   floor of a table rebuilt once per source, which is the shape the output format asks for.
// - BM_HappenTimes_StdSet against BM_HappenTimes_FixedKeys: the happen-time set as an ordered
//   set of strings and as the sorted vector of 21-byte keys that the analyzer uses, filled
//   with the same 1 000 000 times and walked in order; both give the same sequence (checked
//   here). heap_MiB is the heap in use while the set is full (mallinfo2).
// peak_rss_MiB: the process's maximum resident set after the benchmark (getrusage); the
// benchmarks run in the order below, so a later one only raises it when it needs more.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/analyzers/correlation_analyzer.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEvents = 1000000;
constexpr int kSamples = 600;
const char kStamp[] = "20240101120000000";

void PeakRss(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Sample k of 600, one a second from 12:00:00 plus an offset in milliseconds.
std::string SampleStamp(int k, int offsetMs) {
    char text[32];
    std::snprintf(text, sizeof text, "20240101%02d%02d%02d%03d", 12 + k / 3600, k / 60 % 60, k % 60,
                  offsetMs);
    return text;
}

struct BenchTree {
    std::string root;
    std::string dir;
    std::string listing;
};

const BenchTree& Tree() {
    static const BenchTree tree = [] {
        BenchTree t;
        // Removed when the program ends.
        static const tix::testsupport::TempDir root("bench-kibo-correlation");
        t.root = root.Path();
        t.dir = t.root + "/opt/usr/run/";
        for (const char* sub :
             {"json", "raw_data/cpu", "raw_data/ddr", "raw_data/sched", "csv", "env_info"}) {
            fs::create_directories(t.dir + sub);
        }
        tix::platform::SetSysRootForTest(t.root);
        const std::string ts = kStamp;
        {
            std::ofstream npu(t.dir + "json/soc_ai_resource_usage_info_1_" + ts + ".data");
            std::ofstream cpu(t.dir + "raw_data/cpu/soc_cpu_ana_loading_rawdata_" + ts + ".csv");
            std::ofstream ddr(t.dir + "raw_data/ddr/soc_ddr_ana_info_1_" + ts + ".csv");
            cpu << "happen_time,total,Cpu0,Cpu1,Cpu2,Cpu3,Cpu4,Cpu5,Cpu6,Cpu7,\n";
            ddr << "happen_time,total,cpu,vopu_venc,vopu_vdec,vopu_vrs,npu_dat,npu_ins,sdma,isp_vicap,"
                   "isp_viproc,isp_vipe,\n";
            for (int k = 0; k < kSamples; ++k) {
                npu << R"({"eventId":"222210200","happenTime":")" << SampleStamp(k, 250)
                    << R"(","objectId":"soc_ai_usage_info","content":[{"npucore":")" << k % 97
                    << " 10.000000 20.000000 30.000000 40.000000 \"}]}\n";
                cpu << "'" << SampleStamp(k, 500) << ",12.5,10,20,30,40,5,6,7,8,\n";
                ddr << "'" << SampleStamp(k, 750) << ",20.5,1,2,3,4,5,6,7,8,9,10,\n";
            }
        }
        std::ofstream(t.dir + "json/soc_cpu_ana_global_" + ts + ".data")
            << R"({"content":{"id":{"peak":[{"timeStamp":")" << SampleStamp(100, 500) << R"("}]}}})"
            << "\n";
        std::ofstream(t.dir + "json/soc_cpu_ana_core_" + ts + ".data")
            << R"({"content":{"cpuUsage":[{"id":{"peak":[{"timeStamp":")" << SampleStamp(200, 500)
            << R"("}]}},{"id":{"peak":[]}}]}})"
            << "\n";
        std::ofstream(t.dir + "json/soc_ddr_ana_info_1_" + ts + ".data")
            << R"({"content":[{"mpam_name":"total","peak":[{"timeStamp":")" << SampleStamp(300, 750)
            << R"("}]}]})"
            << "\n";
        t.listing = t.dir + "raw_data/sched/sched_global_timehist_1_" + ts + ".log";
        std::ofstream sched(t.listing);
        sched << "           time    cpu  task name                       wait time  sch delay   run time\n"
                 "                        [tid/pid]                          (msec)     (msec)     (msec)\n"
                 "--------------- ------  ------------------------------  ---------  ---------  ---------\n";
        std::string record = R"({"eventId":"222210060","content":[)";
        char line[160];
        for (int i = 0; i < kEvents; ++i) {
            // 600 s after a start-up at 11:50:00 plus 600 s: one event every 600 us.
            const long long us = 600000000LL + 600LL * i;
            std::snprintf(line, sizeof line, "%12lld.%06lld [%04d]  worker[%d]  %27.3f  %9.3f  %9.3f \n",
                          us / 1000000, us % 1000000, i % 8, 1000 + i % 500, 0.01 * (i % 7), 0.002 * (i % 5),
                          0.1 * (i % 11));
            sched << line;
            if (i % (kEvents / 10) == 0) {
                std::snprintf(line, sizeof line, "%lld.%06lld s", us / 1000000, us % 1000000);
                record += std::string(i ? "," : "") + R"({"time":")" + line +
                          R"(","systemStartUpTime":"20240101115000"})";
            }
        }
        std::ofstream(t.dir + "json/soc_schedAna_global_timehist_ana_1_" + ts + ".data") << record << "]}\n";
        return t;
    }();
    return tree;
}

void RemoveTables(const std::string& dir) {
    fs::remove_all(dir + "csv/correlation");
}

void BM_CorrelationAnalyzer_ProcessAndSave(benchmark::State& state) {
    const BenchTree& tree = Tree();
    rapidjson::Document config;
    config.Parse(R"({"CorrelationAnalyzer": {"peak_interval_us": 1000000, "sched": "global"}})");
    std::size_t rows = 0;
    for (auto _ : state) {
        kibo::CorrelationAnalyzer analyzer("CorrelationAnalyzer");
        std::ofstream quiet("/dev/null");
        std::streambuf* console = std::cout.rdbuf(quiet.rdbuf());
        const bool ok = analyzer.Analyze(config, tree.dir, nullptr);
        std::cout.rdbuf(console);
        state.PauseTiming();
        std::ifstream table(analyzer.Param().outputFile);
        rows = 0;
        for (std::string line; std::getline(table, line);) {
            ++rows;
        }
        if (!ok || rows < kEvents) {
            state.SkipWithError("the analyzer did not write the table");
        }
        RemoveTables(tree.dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * rows));
    state.counters["rows"] = static_cast<double>(rows);
    PeakRss(state);
}
BENCHMARK(BM_CorrelationAnalyzer_ProcessAndSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Baseline_StreamPasses(benchmark::State& state) {
    const BenchTree& tree = Tree();
    const std::string table = tree.dir + "csv/baseline.csv";
    std::size_t rows = 0;
    for (auto _ : state) {
        {
            std::ifstream in(tree.listing);
            std::ofstream out(table);
            out << "happen_time,\n";
            rows = 0;
            for (std::string line; std::getline(in, line);) {
                out << "'" << line.substr(0, 20) << ",\n";
                ++rows;
            }
        }
        const char* cells[] = {",,,,,,0,", ",,,,,,,,,,0,0,0,", ",,,,,,,,,,,,0,", ",,,,,0,"};
        for (const char* cell : cells) {
            std::ifstream in(table);
            std::ofstream out(table + ".tmp");
            for (std::string line; std::getline(in, line);) {
                out << line << cell << '\n';
            }
            out.close();
            fs::rename(table + ".tmp", table);
        }
    }
    fs::remove(table);
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * rows));
    PeakRss(state);
}
BENCHMARK(BM_Baseline_StreamPasses)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::vector<std::string>& Times() {
    static const std::vector<std::string> times = [] {
        std::vector<std::string> t;
        t.reserve(kEvents);
        for (int i = 0; i < kEvents; ++i) {
            // Out of order in blocks, with every tenth time twice, as several listings give.
            const long long us = 600LL * ((i * 7919LL) % kEvents);
            char text[32];
            std::snprintf(text, sizeof text, "'20240101%02lld%02lld%02lld%06lld", 12 + us / 3600000000LL,
                          us / 60000000 % 60, us / 1000000 % 60, us % 1000000);
            t.emplace_back(text);
            if (i % 10 == 0) {
                t.emplace_back(text);
            }
        }
        return t;
    }();
    return times;
}

double HeapMiB() {
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

void BM_HappenTimes_FixedKeys(benchmark::State& state) {
    const std::vector<std::string>& times = Times();
    std::size_t checksum = 0;
    for (auto _ : state) {
        const double before = HeapMiB();
        kibo::HappenTimeSet set;
        for (const std::string& t : times) {
            set.Insert(t);
        }
        std::string out;
        for (const auto& key : set.Sorted()) {
            out.append(key.data(), key.size());
        }
        state.counters["heap_MiB"] = HeapMiB() - before - static_cast<double>(out.capacity()) / (1 << 20);
        checksum = std::hash<std::string>{}(out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["checksum_low"] = static_cast<double>(checksum % 1000000);
    state.SetItemsProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * times.size()));
}
BENCHMARK(BM_HappenTimes_FixedKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HappenTimes_StdSet(benchmark::State& state) {
    const std::vector<std::string>& times = Times();
    std::size_t checksum = 0;
    for (auto _ : state) {
        const double before = HeapMiB();
        std::set<std::string> set;
        for (const std::string& t : times) {
            set.insert(t);
        }
        std::string out;
        for (const std::string& key : set) {
            out += key;
        }
        state.counters["heap_MiB"] = HeapMiB() - before - static_cast<double>(out.capacity()) / (1 << 20);
        checksum = std::hash<std::string>{}(out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["checksum_low"] = static_cast<double>(checksum % 1000000);
    state.SetItemsProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * times.size()));
}
BENCHMARK(BM_HappenTimes_StdSet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
