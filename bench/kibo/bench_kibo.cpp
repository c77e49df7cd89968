// kibo's text hot paths against the simplest pass over the same bytes.
//
// ReadMatchedRows reads large `perf script` files: every sample header is matched
// with a regular expression, call-chain lines are skipped by their first
// character. Its baseline is a plain std::getline pass over the same file (no
// matching at all): the cost of reading the lines, which any implementation
// pays; the ratio is what the matching adds. BM_GetlineRegexReference is the same
// reading with the expression searched from every position of each line.
//
// Split and SplitByRegex cut `top` rows into fields. Their baseline is
// std::istringstream >> field over the same rows, the everyday way to split at
// white space, which gives the same fields for these rows (checked once below).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "kibo/utils/utils.h"

namespace {

std::string g_scriptPath;
std::size_t g_scriptBytes = 0;
// The sample pattern of the hot-function collector.
const char kHeaderPattern[] = ".*[0-9]+\\s+cycles:";

// About 200 MB of `perf script` text: one header, a call chain of 4 to 12 frames
// (lines starting with a tab) and an empty line per sample.
void WriteScript(const std::string& path, std::size_t targetBytes) {
    static const char* const kComms[] = {"swapper", "kworker/0:1", "perf", "bash", "wardend", "top", "sleep"};
    static const char* const kSyms[] = {"native_safe_halt+0xe", "__schedule+0x2d5", "do_syscall_64+0x5d",
                                        "memcpy_erms+0x6", "std::vector<int>::push_back+0x1f"};
    std::mt19937 rng(42);
    std::ofstream out(path, std::ios::binary);
    std::string buf;
    std::size_t written = 0;
    char line[256];
    for (unsigned long n = 0; written < targetBytes; ++n) {
        int len = std::snprintf(line, sizeof line, "%-15s %6u [%03u] %8lu.%06lu:     250000 cycles: \n",
                                kComms[rng() % 7], static_cast<unsigned>(rng() % 40000),
                                static_cast<unsigned>(rng() % 8), n / 4000, (n * 250) % 1000000);
        buf.append(line, static_cast<std::size_t>(len));
        const auto frames = static_cast<unsigned>(4 + rng() % 9);
        for (unsigned f = 0; f < frames; ++f) {
            len = std::snprintf(line, sizeof line, "\t    ffffffff%08x %s ([kernel.kallsyms])\n",
                                static_cast<unsigned>(rng()), kSyms[rng() % 5]);
            buf.append(line, static_cast<std::size_t>(len));
        }
        buf.push_back('\n');
        if (buf.size() > (1 << 20)) {
            out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
            written += buf.size();
            buf.clear();
        }
    }
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    written += buf.size();
    g_scriptBytes = written;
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
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * g_scriptBytes));
}

void BM_ReadMatchedRows(benchmark::State& state) {
    std::vector<std::string> rows;
    for (auto _ : state) {
        kibo::Utils::ReadMatchedRows(g_scriptPath, kHeaderPattern, rows, {' ', '\t', '\r'}, 0xFFFFFFFFU);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * g_scriptBytes));
}

// The straightforward loop written inline (getline, first-character skip,
// regex_search): what the matching itself costs with std::regex.
void BM_GetlineRegexReference(benchmark::State& state) {
    const std::regex re(kHeaderPattern);
    std::vector<std::string> rows;
    for (auto _ : state) {
        rows.clear();
        std::ifstream in(g_scriptPath);
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '\r')) {
                continue;
            }
            if (std::regex_search(line, m, re)) {
                rows.push_back(m.str(0));
            }
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * g_scriptBytes));
}

const std::vector<std::string>& TopLines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v;
        std::mt19937 rng(7);
        char line[200];
        for (int i = 0; i < 1000000; ++i) {
            std::snprintf(line, sizeof line, "%7u %-8s  20   0 %7uk %6uk %6uk S %5.1f %5.1f %3u:%02u.%02u %s",
                          static_cast<unsigned>(rng() % 99999), i % 3 ? "root" : "wardend",
                          static_cast<unsigned>(rng() % 999999), static_cast<unsigned>(rng() % 99999),
                          static_cast<unsigned>(rng() % 9999), static_cast<double>(rng() % 1000) / 10.0,
                          static_cast<double>(rng() % 1000) / 10.0, static_cast<unsigned>(rng() % 100),
                          static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 100),
                          i % 2 ? "systemd" : "kworker/0:1");
            v.emplace_back(line);
        }
        return v;
    }();
    return lines;
}

void BM_IstringstreamBaseline(benchmark::State& state) {
    const auto& lines = TopLines();
    std::vector<std::string> fields;
    for (auto _ : state) {
        for (const auto& l : lines) {
            fields.clear();
            std::istringstream is(l);
            std::string f;
            while (is >> f) {
                fields.push_back(f);
            }
            benchmark::DoNotOptimize(fields.data());
        }
    }
    state.SetItemsProcessed(
        static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * lines.size()));
}

void BM_Split(benchmark::State& state) {
    const auto& lines = TopLines();
    std::vector<std::string> fields;
    for (auto _ : state) {
        for (const auto& l : lines) {
            fields.clear();
            kibo::Utils::Split(l, " ", fields);
            benchmark::DoNotOptimize(fields.data());
        }
    }
    state.SetItemsProcessed(
        static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * lines.size()));
}

void BM_SplitByRegex(benchmark::State& state) {
    const auto& lines = TopLines();
    const std::regex ws("\\s+");
    std::vector<std::string> fields;
    for (auto _ : state) {
        for (const auto& l : lines) {
            fields.clear();
            kibo::Utils::SplitByRegex(l, ws, fields);
            benchmark::DoNotOptimize(fields.data());
        }
    }
    state.SetItemsProcessed(
        static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * lines.size()));
}

// The three splitters give the same fields, so the comparison is like for like.
bool SameFields() {
    const std::regex ws("\\s+");
    for (std::size_t i = 0; i < 1000; ++i) {
        const std::string& l = TopLines()[i];
        std::vector<std::string> a, b, c;
        std::istringstream is(l);
        for (std::string f; is >> f;) {
            a.push_back(f);
        }
        kibo::Utils::Split(l, " ", b);
        kibo::Utils::SplitByRegex(l, ws, c);
        if (a != b || a != c) {
            return false;
        }
    }
    return true;
}

}  // namespace

BENCHMARK(BM_GetlineBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadMatchedRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetlineRegexReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IstringstreamBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitByRegex)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    g_scriptPath =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_kibo_" + std::to_string(getpid()) + ".script";
    WriteScript(g_scriptPath, 200U << 20);
    if (!SameFields()) {
        std::fprintf(stderr, "the splitters disagree on the top rows\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(g_scriptPath.c_str());
    return 0;
}
