// The CPU collectors' hot paths against the simplest pass over the same bytes.
//
// Samples and records of a 600-iteration run: the captured top output of three
// iterations repeated to 600, and 600 ps listings, cut into the seven sample
// lists, then the 600 usage records built and written as JSON text. The baseline
// is one pass that copies every input line once into a per-iteration vector (cut
// at the "top" lines, the listing ends) and writes each record's JSON by plain
// string appends of the same texts (CPU lines, ten ps lines, selected lines): the
// least any implementation that keeps the samples and writes the records pays.
//
// One peak-scan period: two /proc/stat readings and the idle shares. The baseline
// reads /proc/stat with one read() into a fixed buffer and takes the cpuN fields
// with strtoull: the simplest fast way to get the same counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kibo/collectors/cpu_collector.h"
#include "kibo/collectors/cpu_peak_collector.h"

namespace {

std::vector<std::string> FixtureLines(const std::string& name) {
    std::ifstream in(std::string(KIBO_CPU_FIXTURES) + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Repeat(const std::vector<std::string>& lines, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

class Cpu : public kibo::CpuCollector {
  public:
    Cpu() : CpuCollector("CpuCollector") {}
    using CpuCollector::BuildCpuRecord;
    using CpuCollector::BuildSampleLists;
    using CpuCollector::cpuData_;
    using CpuCollector::param_;
};

const kibo::CpuData& Run600() {
    static kibo::CpuData data = [] {
        kibo::CpuData d;
        d.count_ = 600;
        d.topGlobalLines_ = Repeat(FixtureLines("top_global.txt"), 200);
        d.topCoresLines_ = Repeat(FixtureLines("top_cores.txt"), 200);
        d.topThreadLines_ = Repeat(FixtureLines("top_threads.txt"), 200);
        for (int i = 0; i < 200; ++i) {
            for (const char* listing : {"ps_1.txt", "ps_2.txt", "ps_3.txt"}) {
                for (const std::string& line : FixtureLines(listing)) {
                    d.psLines_.push_back(line);
                }
                d.psLines_.emplace_back();
            }
        }
        d.processThreads_["30773"] = FixtureLines("ps_threads_30773.txt");
        d.globalTimeStamp_ = d.coresTimeStamp_ = d.threadTimeStamp_ = "20261217023355100";
        return d;
    }();
    return data;
}

void BM_CpuRun600_Collector(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto owner = std::make_unique<Cpu>();
        Cpu& c = *owner;
        c.param_.count_ = 600;
        c.param_.interval_ = 1.0;
        c.param_.jobs_ = {"global", "core", "selected_process"};
        c.param_.processes_ = {"sh", "i28late"};
        c.param_.jsonOutput_ = true;
        c.cpuData_ = Run600();
        state.ResumeTiming();
        c.BuildSampleLists();
        bytes = 0;
        for (std::uint32_t k = 0; k < 600; ++k) {
            rapidjson::Document record = c.BuildCpuRecord(k);
            rapidjson::StringBuffer buf;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
            record.Accept(writer);
            bytes += buf.GetSize();
        }
        benchmark::DoNotOptimize(bytes);
        state.PauseTiming();  // the collector's destruction is not part of the job
        owner.reset();
        state.ResumeTiming();
    }
    state.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CpuRun600_Collector)->Unit(benchmark::kMillisecond);

void AppendEscaped(std::string& out, const std::string& s) {
    out.push_back('"');
    out += s;  // the texts hold no quote or backslash
    out.push_back('"');
}

void BM_CpuRun600_Baseline(benchmark::State& state) {
    const kibo::CpuData& d = Run600();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::vector<std::string>> usage;
        std::vector<std::vector<std::string>> cores;
        std::vector<std::vector<std::string>> threads;
        std::vector<std::vector<std::string>> listings(1);
        auto cut = [](const std::vector<std::string>& in, std::vector<std::vector<std::string>>& out) {
            for (const std::string& line : in) {
                if (line.compare(0, 3, "top") == 0 || out.empty()) {
                    out.emplace_back();
                }
                out.back().push_back(line);
            }
        };
        cut(d.topGlobalLines_, usage);
        cut(d.topCoresLines_, cores);
        cut(d.topThreadLines_, threads);
        for (const std::string& line : d.psLines_) {
            if (line.empty()) {
                listings.emplace_back();
            } else {
                listings.back().push_back(line);
            }
        }
        bytes = 0;
        std::string json;
        for (std::size_t k = 0; k < 600; ++k) {
            json.clear();
            json +=
                R"({"eventId":"962201576","happenTime":"20261217023355100","objectId":"soc_rud_cpu_usage_info",)";
            json += R"("content":{"cpu":[)";
            for (std::size_t i = 2; i < cores[k].size(); ++i) {
                json += R"({"cpuId":0,"cpuInfo":)";
                AppendEscaped(json, cores[k][i]);
                json += "},";
            }
            json += R"(],"top10Procs":[)";
            for (std::size_t i = 0; i < 10 && i < listings[k].size(); ++i) {
                json += R"({"procInfo":)";
                AppendEscaped(json, listings[k][i]);
                json += R"(,"top10Threads":[]},)";
            }
            json += "]}}";
            bytes += json.size();
        }
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(usage.data());
        benchmark::DoNotOptimize(threads.data());
    }
    state.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CpuRun600_Baseline)->Unit(benchmark::kMillisecond);

class Peak : public kibo::CpuPeakCollector {
  public:
    Peak() : CpuPeakCollector("CpuPeakCollector") {}
    using CpuPeakCollector::ComputeIdleShares;
    using CpuPeakCollector::ReadCpuStat;
};

void BM_PeakPeriod_Collector(benchmark::State& state) {
    Peak p;
    std::vector<std::uint32_t> i0, t0, i1, t1, i2, t2;
    std::vector<float> shares;
    // The shares are taken against a reading made 50 ms earlier, so that every
    // CPU's total has advanced (two readings a microsecond apart would not).
    p.ReadCpuStat(i0, t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto _ : state) {
        p.ReadCpuStat(i1, t1);
        p.ReadCpuStat(i2, t2);
        Peak::ComputeIdleShares(i0, t0, i2, t2, shares);
        benchmark::DoNotOptimize(shares.data());
    }
    state.counters["cpus"] = static_cast<double>(shares.size());
}
BENCHMARK(BM_PeakPeriod_Collector)->Unit(benchmark::kMicrosecond);

bool ReadStatRaw(std::vector<std::uint32_t>& idle, std::vector<std::uint32_t>& total) {
    static char buf[1 << 16];
    const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) {
        return false;
    }
    buf[n] = '\0';
    idle.clear();
    total.clear();
    char* line = std::strchr(buf, '\n');  // skip the sum line
    while (line != nullptr && std::strncmp(line + 1, "cpu", 3) == 0) {
        char* p = line + 4;
        std::strtoul(p, &p, 10);  // the CPU number
        std::uint32_t sum = 0;
        std::uint32_t fields[16] = {};
        int count = 0;
        while (*p == ' ' && count < 16) {
            fields[count] = static_cast<std::uint32_t>(std::strtoull(p, &p, 10));
            sum += fields[count++];
        }
        idle.push_back(fields[3]);
        total.push_back(sum);
        line = std::strchr(p, '\n');
    }
    return true;
}

void BM_PeakPeriod_Baseline(benchmark::State& state) {
    std::vector<std::uint32_t> i0, t0, i1, t1, i2, t2;
    std::vector<float> shares;
    ReadStatRaw(i0, t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto _ : state) {
        ReadStatRaw(i1, t1);
        ReadStatRaw(i2, t2);
        shares.clear();
        for (std::size_t i = 0; i < i0.size() && i < i2.size(); ++i) {
            if (t2[i] == t0[i]) {
                shares.clear();
                break;
            }
            shares.push_back(static_cast<float>(i2[i] - i0[i]) / static_cast<float>(t2[i] - t0[i]));
        }
        benchmark::DoNotOptimize(shares.data());
    }
    state.counters["cpus"] = static_cast<double>(shares.size());
}
BENCHMARK(BM_PeakPeriod_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
