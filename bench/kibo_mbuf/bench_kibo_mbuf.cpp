// One buffer-pool snapshot of the buffer time-out collector with 8192 records (the
// most the pool returns): the pool call, the decoding of every record, its key in
// the map of the cycle and its 12-line block of the report file.
//
// Baseline: the same pool call into the same zero-filled 1835008-byte buffer, and a
// write of the very report bytes the collector produced (captured from one
// snapshot before timing) into a fresh file of the same directory. That is the
// floor of the job, the pool read and the file write, so the difference is what
// the collector adds: decoding, keys, map inserts and formatting.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bufpool/buf_pool.h"
#include "bufpool/pool_script.h"
#include "kibo/collectors/mbuf_collector.h"
#include "tix/base/io.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Removed with everything in it when the program ends.
const tix::testsupport::TempDir& Dir() {
    static const tix::testsupport::TempDir dir("bench-kibo-mbuf");
    return dir;
}

std::string Prepare() {
    static bool prepared = false;
    const std::string dir = Dir().Path();
    if (prepared) {
        return dir;
    }
    prepared = true;
    tix::platform::SetSysRootForTest(dir);
    std::vector<tix::bufpool::TimeoutRecord> records(kibo::MbufCollector::kMaxRecords);
    for (std::size_t i = 0; i < records.size(); ++i) {
        tix::bufpool::TimeoutRecord& r = records[i];
        r.timeStamp = 1765950000000ULL + i * 7;
        r.mbuf = 0xffff800012340000ULL + i * 0x1000;
        r.usePid = static_cast<std::int32_t>(1000 + i % 64);
        r.allocPid = static_cast<std::int32_t>(2000 + i % 32);
        r.useTime = static_cast<std::uint32_t>(5000 + i);
        r.blkSize = 4096;
        r.totalBlkNum = 1024;
        r.poolName = "vpc_pool_" + std::to_string(i % 8);
    }
    if (!tix::bufpool::WriteSnapshot(0, tix::bufpool::EncodeRecords(records))) {
        std::fprintf(stderr, "cannot write the snapshot\n");
        std::abort();
    }
    fs::create_directories(dir + "/mbuf");
    return dir;
}

void BM_MbufSnapshot8192(benchmark::State& state) {
    const std::string dir = Prepare();
    kibo::MbufCollector collector("MbufCollector");
    collector.SetRawDataDir(dir + "/mbuf/");
    for (auto _ : state) {
        state.PauseTiming();
        (void)tix::bufpool::ResetCalls();
        collector.ResetCycle();
        state.ResumeTiming();
        if (!collector.TakeSnapshot() || collector.RecordCount() != kibo::MbufCollector::kMaxRecords) {
            state.SkipWithError("snapshot failed");
            break;
        }
        state.PauseTiming();
        fs::remove(collector.RawLogPath());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kibo::MbufCollector::kMaxRecords));
}

void BM_PoolReadAndReportWriteFloor(benchmark::State& state) {
    const std::string dir = Prepare();
    // The report bytes of one real snapshot.
    kibo::MbufCollector collector("MbufCollector");
    collector.SetRawDataDir(dir + "/mbuf/");
    (void)tix::bufpool::ResetCalls();
    if (!collector.TakeSnapshot()) {
        state.SkipWithError("snapshot failed");
        return;
    }
    std::string report;
    {
        const int fd = ::open(collector.RawLogPath().c_str(), O_RDONLY | O_CLOEXEC);
        (void)tix::base::ReadAll(fd, &report);
        ::close(fd);
    }
    fs::remove(collector.RawLogPath());
    const std::string path = dir + "/mbuf/floor.log";
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        state.PauseTiming();
        (void)tix::bufpool::ResetCalls();
        state.ResumeTiming();
        buffer.assign(kibo::MbufCollector::kInfoBufferSize, 0);
        std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
        if (bufPoolGetInfo(0, nullptr, 0, buffer.data(), &length) != 0 ||
            length != kibo::MbufCollector::kInfoBufferSize) {
            state.SkipWithError("pool call failed");
            break;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || !tix::base::WriteAll(fd, report.data(), report.size())) {
            state.SkipWithError("write failed");
        }
        ::close(fd);
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kibo::MbufCollector::kMaxRecords));
    state.counters["report_bytes"] = static_cast<double>(report.size());
}

BENCHMARK(BM_MbufSnapshot8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolReadAndReportWriteFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
