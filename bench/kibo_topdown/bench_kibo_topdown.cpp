// Parse and evaluation of the raw log of a 600 s top-down run (300 intervals of 35
// events) against the bare read of the same file.
//
// Baseline: the same bytes through the same std::ifstream/getline, each line's
// second ";" field converted with strtof and added to one sum. That is the least
// any reader of this format must do, so the gap is what the event table lookup,
// the per-event sums and the 41-metric tree cost on top of the I/O.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kibo/collectors/topdown_collector.h"

namespace {

const std::string& LogPath() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/bench-topdown-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) {
            close(fd);
        }
        std::ofstream out(tmpl);
        out << "# started on Thu Dec 17 03:16:48 2026\n\n";
        const std::string list = kibo::g_topdownEventList.substr(2, kibo::g_topdownEventList.size() - 4);
        for (int i = 1; i <= 300; ++i) {
            std::size_t pos = 0;
            int n = 0;
            while (pos <= list.size()) {
                std::size_t end = list.find("},{", pos);
                if (end == std::string::npos) {
                    end = list.size();
                }
                const std::string code = list.substr(pos, end - pos);
                out << "     " << i * 2 << ".002860365;" << 1000000 + i * 1000 + n * 37 << ";;" << code
                    << ";2002754017;100.00;;\n";
                pos = end + 3;
                ++n;
            }
        }
        return std::string(tmpl);
    }();
    return path;
}

void BM_ParseAndEvaluate(benchmark::State& state) {
    for (auto _ : state) {
        kibo::MetricContext context;
        kibo::TopdownCollector::ParseRawData(LogPath(), context);
        kibo::TopdownCollector::EvaluateTree(context);
        benchmark::DoNotOptimize(context.bottleneck);
    }
}
BENCHMARK(BM_ParseAndEvaluate)->Unit(benchmark::kMicrosecond);

void BM_BaselineReadAndSum(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(LogPath());
        float sum = 0.0F;
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t semi = line.find(';');
            if (semi != std::string::npos) {
                sum += std::strtof(line.c_str() + semi + 1, nullptr);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BaselineReadAndSum)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::remove(LogPath().c_str());
    return 0;
}
