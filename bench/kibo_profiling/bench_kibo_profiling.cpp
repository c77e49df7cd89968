// Function-set counting of the hot-function collector over a system-wide
// `perf script` of 10^6 samples (each a header line, a call chain of 2 to 6 frames
// starting with a tab, and an empty line).
//
// BM_CountFunctionSets is the collector's counter: call-chain lines skipped by
// their first character, the period read by a scan of the header, the configured
// patterns compiled once and tried once per command name.
// BM_GetlineBaseline reads the same file line by line and does nothing else: the
// cost any implementation pays, so the difference is what the counting adds.
// BM_RegexPerSample is the straightforward way: the sample rows picked by the
// regular expression (ReadMatchedRows, which also skips call chains by their first
// character), the period taken by a second expression and every pattern searched
// for every sample. Both counters give the same counts and total (checked once).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "kibo/collectors/profiling_text.h"
#include "kibo/utils/utils.h"

namespace {

constexpr unsigned long kSamples = 1000000;
std::string g_scriptPath;
std::size_t g_scriptBytes = 0;

void WriteScript(const std::string& path) {
    static const char* const kComms[] = {"swapper",   "kworker/0:1", "perf",   "bash",
                                         "kibo_burn", "top",         "wardend"};
    static const char* const kSyms[] = {"native_safe_halt+0xe", "__schedule+0x2d5", "do_syscall_64+0x5d",
                                        "memcpy_erms+0x6", "std::vector<int>::push_back+0x1f"};
    std::mt19937 rng(42);
    std::ofstream out(path, std::ios::binary);
    std::string buf;
    char line[256];
    for (unsigned long n = 0; n < kSamples; ++n) {
        int len = std::snprintf(line, sizeof line, "%-15s %6u [%03u] %8lu.%06lu: %10u cycles: \n",
                                kComms[rng() % 7], static_cast<unsigned>(rng() % 40000),
                                static_cast<unsigned>(rng() % 8), n / 4000, (n * 250) % 1000000,
                                static_cast<unsigned>(100000 + rng() % 900000));
        buf.append(line, static_cast<std::size_t>(len));
        const auto frames = static_cast<unsigned>(2 + rng() % 5);
        for (unsigned f = 0; f < frames; ++f) {
            len = std::snprintf(line, sizeof line, "\t    ffffffff%08x %s ([kernel.kallsyms])\n",
                                static_cast<unsigned>(rng()), kSyms[rng() % 5]);
            buf.append(line, static_cast<std::size_t>(len));
        }
        buf.push_back('\n');
        if (buf.size() > (1 << 20)) {
            out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
            g_scriptBytes += buf.size();
            buf.clear();
        }
    }
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    g_scriptBytes += buf.size();
}

// A set as a configuration would give it: two exact names and two patterns.
std::map<std::string, std::int64_t> Seeded() {
    return {{"kibo_burn", 0}, {"wardend", 0}};
}
const std::vector<std::string> kPatterns = {"kworker.*", "^sw.*"};

std::vector<std::regex> Compiled() {
    std::vector<std::regex> out;
    for (const auto& p : kPatterns) {
        out.emplace_back(p, std::regex::ECMAScript);
    }
    return out;
}

std::int64_t CountWithRegexes(std::map<std::string, std::int64_t>& counts) {
    std::vector<std::string> rows;
    kibo::Utils::ReadMatchedRows(g_scriptPath, ".*[0-9]+\\s+cycles:", rows, {' ', '\t', '\r'}, 0xFFFFFFFFU);
    const std::regex period("[0-9]+\\s+cycles:");
    const std::vector<std::regex> patterns = Compiled();
    std::int64_t total = 0;
    std::smatch m;
    for (const auto& row : rows) {
        const std::string name = row.substr(0, row.find(' '));
        std::int64_t p = 0;
        if (std::regex_search(row, m, period)) {
            p = std::stoll(m.str(0));
        }
        total += p;
        auto it = counts.find(name);
        if (it != counts.end()) {
            it->second += p;
            continue;
        }
        for (const auto& re : patterns) {
            if (std::regex_search(name, re)) {
                counts[name] = p;
                break;
            }
        }
    }
    return total;
}

void BM_GetlineBaseline(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(g_scriptPath);
        std::string line;
        std::size_t lines = 0;
        while (std::getline(in, line)) {
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * kSamples));
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * g_scriptBytes));
}

void BM_CountFunctionSets(benchmark::State& state) {
    const std::vector<std::regex> patterns = Compiled();
    for (auto _ : state) {
        auto counts = Seeded();
        kibo::profiling::SampleCounter counter(counts, patterns);
        counter.AddFile(g_scriptPath);
        benchmark::DoNotOptimize(counter.Total());
    }
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * kSamples));
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * g_scriptBytes));
}

void BM_RegexPerSample(benchmark::State& state) {
    for (auto _ : state) {
        auto counts = Seeded();
        benchmark::DoNotOptimize(CountWithRegexes(counts));
    }
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * kSamples));
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * g_scriptBytes));
}

BENCHMARK(BM_GetlineBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountFunctionSets)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RegexPerSample)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    char path[] = "/tmp/kibo-prof-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return 1;
    }
    close(fd);
    g_scriptPath = path;
    WriteScript(g_scriptPath);
    // Both counters agree before anything is timed.
    auto fast = Seeded();
    const std::vector<std::regex> patterns = Compiled();
    kibo::profiling::SampleCounter counter(fast, patterns);
    counter.AddFile(g_scriptPath);
    auto slow = Seeded();
    const std::int64_t slowTotal = CountWithRegexes(slow);
    if (fast != slow || counter.Total() != slowTotal || counter.Total() == 0) {
        std::fprintf(stderr, "the two counters disagree\n");
        unlink(path);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    unlink(path);
    return 0;
}
