// The CPU analyzer's loading and global analysis of a generated global `top` log of
// about 200 000 lines (650 snapshots of 300 processes: a 10-minute run at 1 s on a
// busy system), and of a log whose lines are as long as the analyzer reads.
//
// Baselines, in the same run and on the same file:
// - BM_Baseline_TwoPassSplit reads the file twice line by line, splits every line at
//   blanks and converts the %CPU column of every process row: the I/O and tokenising
//   floor of a two-pass loader, with no analysis and no output. The analyzer cannot
//   do less work than that, so its distance to the baseline is its own cost.
// - BM_Reference_RegexOnly runs the second pass the plain way, std::regex_search of
//   the patterns in their order on every line, to show what the pre-filters and the
//   linear process-row matcher save (they give the same groups, see the unit tests).
// Peak memory: the process's maximum resident set (getrusage), reported as a counter
// after each benchmark; the benchmarks run in the order below, so a later one only
// raises it when it needs more.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kibo/analyzers/cpu_analyzer.h"
#include "kibo/utils/utils.h"
#include "tix/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char kStamp[] = "20240101120000000";

// An output tree in the directory (removed with it); its path with a trailing '/'.
std::string MakeTree(const tix::testsupport::TempDir& tmp) {
    const std::string dir = tmp.Path() + "/";
    fs::create_directories(dir + "raw_data/cpu");
    fs::create_directories(dir + "json");
    return dir;
}

std::string StampOf(int k) {
    // 20240101 12:mm:ss.000, one snapshot per second.
    char buf[32];
    snprintf(buf, sizeof buf, "2024010112%02d%02d000", (k / 60) % 60, k % 60);
    return buf;
}

const std::string& BigTree() {
    static const tix::testsupport::TempDir tmp("bench-kibo-cpu-analyzer");
    static const std::string dir = [] {
        const std::string d = MakeTree(tmp);
        std::ofstream out(d + "raw_data/cpu/soc_rud_cpu_usage_info_1_" + kStamp + ".log");
        std::mt19937 random(7);
        std::size_t lines = 0;
        for (int k = 0; k < 650; ++k) {
            out << StampOf(k) << "\n"
                << "top - 12:00:00 up 1 day,  1:00,  1 user,  load average: 0.52, 0.58, 0.59\n"
                << "Tasks: 300 total,   1 running, 299 sleeping,   0 stopped,   0 zombie\n"
                << "%Cpu(s):  1.0 us,  2.0 sy,  0.0 ni, 96.5 id,  0.0 wa,  0.3 hi,  0.2 si,  0.0 st\n"
                << "MiB Mem :   7861.1 total,   1234.5 free,   2345.6 used,   4281.0 buff/cache\n"
                << "MiB Swap:      0.0 total,      0.0 free,      0.0 used.   5515.5 avail Mem\n\n"
                << "  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND\n";
            for (int p = 0; p < 300; ++p) {
                out << (1000 + p) << " root      20   0  " << (p % 7 == 0 ? "1.5g" : "123456")
                    << "  12345   1234 S  " << static_cast<double>(random() % 1000) / 10.0
                    << "   0.1   0:01.23 proc" << p << "\n";
            }
            out << "\n";
            lines += 308;
        }
        out.close();
        std::ofstream usage(d + "json/soc_rud_cpu_usage_info_" + kStamp + ".data");
        for (int k = 0; k < 650; ++k) {
            usage
                << R"({"eventId":"962201576","happenTime":")" << StampOf(k)
                << R"(","objectId":"soc_rud_cpu_usage_info","content":{"cpuFields":"user sys nice idle wait irq sirq steal","top10Procs":[{"procInfo":"root 1000 9.9 0.1 123456 12345 1 proc0","top10Threads":[]}],"selectedProcs":[]}})"
                << "\n";
        }
        return d;
    }();
    return dir;
}

std::string LogPath(const std::string& tree) {
    return tree + "raw_data/cpu/soc_rud_cpu_usage_info_1_" + kStamp + ".log";
}

void ReportPeakRss(benchmark::State& state) {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void RemoveOutputs(const std::string& tree) {
    for (const char* name : {"json/soc_cpu_ana_all_procs_usage_info_", "json/soc_cpu_ana_global_"}) {
        fs::remove(tree + name + kStamp + ".data");
    }
}

void BM_Baseline_TwoPassSplit(benchmark::State& state) {
    const std::string path = LogPath(BigTree());
    for (auto _ : state) {
        double sum = 0.0;
        std::size_t rows = 0;
        for (int pass = 0; pass < 2; ++pass) {
            std::ifstream in(path);
            std::vector<std::string> pieces;
            for (std::string line; std::getline(in, line);) {
                pieces.clear();
                kibo::Utils::Split(line, " ", pieces);
                if (pieces.size() >= 12 && kibo::Utils::IsDigits(pieces[0])) {
                    sum += std::stod(pieces[8]);
                    ++rows;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(rows);
    }
    ReportPeakRss(state);
}
BENCHMARK(BM_Baseline_TwoPassSplit)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CpuAnalyzer_ParseAndAnalyzeGlobal(benchmark::State& state) {
    const std::string tree = BigTree();
    for (auto _ : state) {
        kibo::CpuAnalyzer analyzer("CpuAnalyzer");
        analyzer.SetFactors(1.1, 0.9);
        if (!analyzer.ParseCpuGlobalData(tree + "raw_data/cpu/")) {
            state.SkipWithError("load failed");
            return;
        }
        analyzer.AnalyzeCpuGlobal(tree);
        benchmark::DoNotOptimize(analyzer.ProcUsageRank().size());
        state.PauseTiming();
        RemoveOutputs(tree);
        state.ResumeTiming();
    }
    ReportPeakRss(state);
}
BENCHMARK(BM_CpuAnalyzer_ParseAndAnalyzeGlobal)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Reference_RegexOnly(benchmark::State& state) {
    const std::string path = LogPath(BigTree());
    const auto& table = kibo::CpuRegexMap();
    const char* order[] = {"regexpProcInfo", "regexpTop", "regexpTasks", "regexpCpu", "regexpTimeStamp"};
    for (auto _ : state) {
        std::ifstream in(path);
        std::size_t matched = 0;
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            for (const char* name : order) {
                if (std::regex_search(line, m, table.at(name))) {
                    ++matched;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(matched);
    }
    ReportPeakRss(state);
}
BENCHMARK(BM_Reference_RegexOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

// One line of each kind that a pattern could take, each as long as the analyzer
// still reads (longer lines are skipped unread): a process row with a long command
// line, a `top` header and a CPU summary padded with blanks.
void BM_CpuAnalyzer_LongLines(benchmark::State& state) {
    const tix::testsupport::TempDir tmp("bench-kibo-cpu-analyzer");
    const std::string tree = MakeTree(tmp);
    const std::size_t width = kibo::cpu_lines::kMaxLineLength;
    const std::string headHead = "top - 12:00:00 up ";
    const std::string headTail = " load average: 0.52, 0.58, 0.59";
    const std::string cpuHead = "%Cpu(s):";
    const std::string cpuTail = "1.0 us,  2.0 sy,  0.0 ni, 96.5 id,  0.0 wa,  0.3 hi,  0.2 si,  0.0 st";
    std::string row = " 1234 root 20 0 123456 12345 1234 S 5.0 0.1 0:01.23 ";
    const std::string command = "sshd";
    for (int i = 0; row.size() + 10 + command.size() <= width; ++i) {
        row += "arg" + std::to_string(i % 10) + "AB5.0 ";
    }
    const std::size_t gap = width - row.size() - command.size();
    if (gap >= 2) {
        row += std::string(gap - 1, 'z') + " ";
    }
    row += command;
    {
        std::ofstream out(LogPath(tree));
        out << kStamp << "\n"
            << headHead << std::string(width - headHead.size() - headTail.size(), 'x') << headTail << "\n"
            << cpuHead << std::string(width - cpuHead.size() - cpuTail.size(), ' ') << cpuTail << "\n"
            << row << "\n";
    }
    for (auto _ : state) {
        kibo::CpuAnalyzer analyzer("CpuAnalyzer");
        if (!analyzer.ParseCpuGlobalData(tree + "raw_data/cpu/") || analyzer.GlobalData().tasks.size() != 0) {
            state.SkipWithError("unexpected result");
            return;
        }
        const auto& commands = analyzer.GlobalData().pidCommands;
        const auto it = commands.find("1234");
        if (it == commands.end() || it->second != command) {
            state.SkipWithError("the process row was not read");
            return;
        }
    }
    ReportPeakRss(state);
}
BENCHMARK(BM_CpuAnalyzer_LongLines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
