// The loads of the CPU and memory comparators on a generated one-hour run (3600
// one-second samples, about 30 MB each), in MB/s of input.
//
// CPU: the comparator's read of the summary and process logs with the statistics
// (ReadCpuInfo + CalculateStatistics) against the floor of the same job, reading
// the same files line by line with std::getline into blocks and nothing else: what
// the comparator adds on top of that is its parsing.
//
// Memory: the comparator's load (file read, split into lines, JSON parse of every
// line, statistics) of both record files. Its line split (BM_SplitPlain) is a plain
// search for "\n"; BM_SplitRegex splits the same text in memory with
// std::regex("\n") (token iterator: empty pieces kept, none after a final newline),
// which gives the same pieces (checked before timing): the two differ only in how
// the newlines are found.
//
// Each runs for two seconds at least, so that the first pass over a fresh heap (page
// faults of some 60 MB of small strings) does not make the figure.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "kibo/comparators/cpu_comparator.h"
#include "kibo/comparators/mem_comparator.h"
#include "tix/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSamples = 3600;

// Removed with everything in it when the program ends.
std::string Root() {
    static const tix::testsupport::TempDir root("bench-kibo-compare");
    return root.Path();
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One hour of the CPU collector's logs: the first sample of the real top capture,
// repeated with its first 89 process rows and its load average varied.
std::string CpuRun(std::size_t& bytes) {
    const std::string dir = Root() + "/cpu/";
    const std::string rawDir = dir + "raw_data/cpu/";
    const std::string globalPath = rawDir + "cpu_global_1_20261217000000000.log";
    const std::string usagePath = rawDir + "soc_rud_cpu_usage_info_1_20261217000000000.log";
    if (!fs::exists(usagePath)) {
        fs::create_directories(rawDir);
        std::istringstream top(ReadText(std::string(KIBO_CPU_TOP_FIXTURES) + "/top_global.txt"));
        std::vector<std::string> sample;
        for (std::string line; std::getline(top, line);) {
            if (line.rfind("top - ", 0) == 0 && !sample.empty()) {
                break;
            }
            if (!line.empty() && sample.size() < 96) {
                sample.push_back(line);
            }
        }
        std::ofstream global(globalPath);
        std::ofstream usage(usagePath);
        for (int k = 0; k < kSamples; ++k) {
            const std::string stamp = std::to_string(20261217000000000LL + k * 1000LL) + "\n";
            global << stamp;
            usage << stamp;
            for (std::size_t i = 0; i < sample.size(); ++i) {
                std::string line = sample[i];
                if (i == 0) {
                    line = "top - 02:33:55 up 37 min,  0 user,  load average: " + std::to_string(k % 9) +
                           ".47, 7.76, 6.48";
                }
                usage << line << "\n";
                if (i < 5) {
                    global << line << "\n";
                }
            }
            global << "\n";
            usage << "\n";
        }
    }
    bytes = fs::file_size(globalPath) + fs::file_size(usagePath);
    return dir;
}

void BM_CpuComparatorLoad(benchmark::State& state) {
    std::size_t bytes = 0;
    const std::string dir = CpuRun(bytes);
    rapidjson::Document config;
    config.Parse(R"({"CpuComparator": {"job": ["global", "selected_process"], "process": ["top", "kcompactd0",
        "bench_bag", "systemd", "sshd"]}})");
    for (auto _ : state) {
        kibo::CpuComparator comparator("CpuComparator", {{"base", dir}});
        if (!comparator.CheckOption(config, "comparator") || !comparator.ReadCpuInfo(nullptr)) {
            state.SkipWithError("the comparator failed");
            return;
        }
        comparator.CalculateStatistics(nullptr);
        benchmark::DoNotOptimize(comparator.Statistics().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_CpuComparatorLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CpuReadFloor(benchmark::State& state) {
    std::size_t bytes = 0;
    const std::string dir = CpuRun(bytes);
    for (auto _ : state) {
        // Both logs' blocks in one list, as the comparator keeps them.
        std::vector<std::vector<std::string>> blocks;
        for (const char* name :
             {"cpu_global_1_20261217000000000.log", "soc_rud_cpu_usage_info_1_20261217000000000.log"}) {
            std::ifstream in(dir + "raw_data/cpu/" + name);
            std::vector<std::string> block;
            for (std::string line; std::getline(in, line);) {
                if (line.empty()) {
                    blocks.push_back(std::move(block));
                    block.clear();
                } else {
                    block.push_back(std::move(line));
                }
            }
        }
        benchmark::DoNotOptimize(blocks.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_CpuReadFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One hour of the memory collector's records: a system record and a process record
// of 30 processes per second.
std::string MemRun(std::size_t& bytes) {
    const std::string dir = Root() + "/mem";
    const std::string systemPath = dir + "/json/soc_rud_memory_info_1_20261217000000000.data";
    const std::string processPath =
        dir + "/raw_data/mem/soc_rud_process_mem_rawdata_info_1_20261217000000000.data";
    if (!fs::exists(processPath)) {
        fs::create_directories(dir + "/json");
        fs::create_directories(dir + "/raw_data/mem");
        std::ofstream system(systemPath);
        std::ofstream process(processPath);
        for (int k = 0; k < kSamples; ++k) {
            system
                << R"({"objectId":"soc_rud_memory_info","happenTime":"20261217044512308","eventId":"962201576",)"
                << R"("content":[{"memInfo":{"total":"24682076","used":")" << 6915600 + k
                << R"(","free":"10764308","shared":"12740","cache":"7405188","avail":"17766476",)"
                << R"("pss":"6273053","pagetable":"21244","slabInfo":"357858","hugetlb":"0","kermod":"19876",)"
                << R"("kernelStack":"4752","sum":"6676783"}}]})"
                << "\n";
            process << R"({"objectId":"soc_rud_process_mem_rawdata_info","happenTime":"20261217044512347",)"
                    << R"("eventId":"962201576","content":{"process":[)";
            for (int p = 0; p < 30; ++p) {
                process << (p == 0 ? "" : ",") << R"({"PID":")" << 1000 + p << R"(","HugePages":"0K","RSS":")"
                        << 1800 + k % 7 << R"(K","PSS":"164K","USS":"148K","SP_ALLOC":"0K","VSS":"2920K",)"
                        << R"("VmData":"224K","VmStk":"132K","VmExe":"20K","VmLib":"1528K","VmPTE":"48K",)"
                        << R"("Threads":"1","FDSize":"256","COMMAND":"proc)" << p % 25 << R"("})";
            }
            process << "]}}\n";
        }
    }
    bytes = fs::file_size(systemPath) + fs::file_size(processPath);
    return dir;
}

void BM_MemComparatorLoad(benchmark::State& state) {
    std::size_t bytes = 0;
    const std::string dir = MemRun(bytes);
    for (auto _ : state) {
        kibo::MemComparator comparator("MemComparator", {{"base", dir}});
        if (!comparator.LoadSystemMemData("base") || !comparator.LoadProcessMemData("base")) {
            state.SkipWithError("the comparator failed");
            return;
        }
        benchmark::DoNotOptimize(comparator.ProcessStats().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_MemComparatorLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::vector<std::string> RegexSplit(const std::string& text) {
    static const std::regex kNewline("\n");
    std::vector<std::string> pieces(std::sregex_token_iterator(text.begin(), text.end(), kNewline, -1),
                                    std::sregex_token_iterator());
    return pieces;
}

std::string ProcessRecords() {
    std::size_t bytes = 0;
    return ReadText(MemRun(bytes) +
                    "/raw_data/mem/soc_rud_process_mem_rawdata_info_1_20261217000000000.data");
}

void BM_SplitPlain(benchmark::State& state) {
    const std::string text = ProcessRecords();
    std::vector<std::string> plain;
    kibo::MemComparator::SplitLines(text, plain);
    if (plain != RegexSplit(text)) {
        state.SkipWithError("the two splits differ");
        return;
    }
    for (auto _ : state) {
        std::vector<std::string> lines;
        kibo::MemComparator::SplitLines(text, lines);
        benchmark::DoNotOptimize(lines.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_SplitPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SplitRegex(benchmark::State& state) {
    const std::string text = ProcessRecords();
    for (auto _ : state) {
        benchmark::DoNotOptimize(RegexSplit(text).size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_SplitRegex)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
