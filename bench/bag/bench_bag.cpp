// Bag writing and summary reading, each next to a baseline of the same work
// done without the bag format.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/tixbag/tix_bag_file.h"

using namespace tix::tixbag;

namespace {

// An unset or empty TMPDIR falls back to /tmp. The process id keeps the files of two runs at the
// same time apart: "w.bag" in process 42 becomes /tmp/bench_bag_42_w.bag.
std::string TempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/bench_bag_" +
           std::to_string(getpid()) + "_" + name;
}

// Messages with different i differ in event name, service id and topic name, and share the type
// and addresses: Msg(2) is "/bench/2", service 2, topic "t2".
EventMsg Msg(int i) {
    EventMsg m;
    m.eventName_ = "/bench/" + std::to_string(i);
    m.dataType_ = "T";
    m.ddsEventInfo_.serviceId = static_cast<std::uint16_t>(i);
    m.ddsEventInfo_.networkIP = "192.168.1.10";
    m.ddsEventInfo_.subnetMask = "255.255.255.0";
    m.ddsEventInfo_.topicName = "t" + std::to_string(i);
    return m;
}

// Half-compressible bytes: a repeating pattern with noise.
std::vector<std::uint8_t> Data(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        // The seed is fixed and the unsigned arithmetic wraps at 32 bits, so every run works on
        // the same bytes.
        x = x * 1103515245U + 12345U;
        // Bytes 0, 4, 8 and so on are noise, the others count i % 64, so 48 of each 64 bytes
        // repeat. The noise is taken from the top byte because the low bits of such a generator
        // repeat after a few steps.
        v[i] = (i % 4 == 0) ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i % 64);
    }
    return v;
}

// fsync works on the file, not on the descriptor that wrote it, so a fresh read-only one is enough
// to flush what the bag wrote. It has to follow CloseWrite, or what closing writes would be
// missed.
void SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The constructor of the global object runs before main, so the log sink is already null when the
// first benchmark opens a bag.
struct Quiet {
    Quiet() { ara::vandu::common::log::LogManager::GetInstance().SetSink(nullptr); }
} quiet;

// One bag of count messages, written, closed and synced.
bool WriteBagOnce(const std::string& path, const std::vector<std::uint8_t>& data, std::size_t count,
                  FileCompressionType c) {
    // Static, so the strings are built in the first call only and do not weigh on later
    // iterations.
    static const EventMsg msgs[] = {Msg(1), Msg(2), Msg(3)};
    TixBagFile bag;
    bag.SetCompressionType(c);
    if (bag.OpenWrite(path, "", "bench") != 0) {
        return false;
    }
    // The three messages take turns, and i also serves as the time. BagFileSize and ZlibAlone
    // follow the same pattern, so a change here has to be made there too.
    for (std::size_t i = 0; i < count; ++i) {
        (void)bag.Write(msgs[i % 3], i, data.data(), static_cast<std::uint32_t>(data.size()));
    }
    bag.CloseWrite();
    SyncFile(path);
    return true;
}

// The payload is made before the loop and the file removed after it, so neither is timed. Each
// iteration opens the same path again, and its time includes closing and syncing the bag.
void WriteBag(benchmark::State& state, std::size_t payload, std::size_t count, FileCompressionType c) {
    const auto data = Data(payload);
    const std::string path = TempPath("w.bag");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        if (!WriteBagOnce(path, data, count, c)) {
            state.SkipWithError("open failed");
            break;
        }
        // Only payload is counted, not what the format adds: 200000 messages of 100 bytes are 20
        // MB per iteration.
        bytes += count * payload;
    }
    unlink(path.c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * count));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Size of the bag file that WriteBag produces.
std::size_t BagFileSize(std::size_t payload, std::size_t count) {
    const auto data = Data(payload);
    const EventMsg msgs[] = {Msg(1), Msg(2), Msg(3)};
    const std::string path = TempPath("size.bag");
    TixBagFile bag;
    (void)bag.OpenWrite(path, "", "bench");
    for (std::size_t i = 0; i < count; ++i) {
        (void)bag.Write(msgs[i % 3], i, data.data(), static_cast<std::uint32_t>(payload));
    }
    bag.CloseWrite();
    struct stat st;
    // A file that cannot be examined counts as 0 bytes.
    const std::size_t size = stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    unlink(path.c_str());
    return size;
}

// As many bytes as the bag file holds, written in 1 MiB blocks and synced once.
void WritePlain(benchmark::State& state, std::size_t payload, std::size_t count) {
    // The bag is written once, ahead of the loop, just to learn its size.
    const std::size_t total = BagFileSize(payload, count);
    std::vector<std::uint8_t> block(1 << 20, 7);
    const std::string path = TempPath("p.bin");
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (std::size_t done = 0; done < total;) {
            // The last block is cut to the rest: 2.5 MiB go out as 1, 1 and 0.5 MiB.
            const std::size_t n = std::min(block.size(), total - done);
            if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
                state.SkipWithError("write failed");
                break;
            }
            done += n;
        }
        fsync(fd);
        close(fd);
    }
    unlink(path.c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * count));
    // The rate counts the payload although total bytes are written, so it can be set directly
    // beside the one WriteBag reports.
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * count * payload));
}

void BM_Write100B_Bag(benchmark::State& s) {
    WriteBag(s, 100, 200000, FileCompressionType::NONE);
}
void BM_Write100B_PlainWriteFsync(benchmark::State& s) {
    WritePlain(s, 100, 200000);
}
void BM_Write1MiB_Bag(benchmark::State& s) {
    WriteBag(s, 1 << 20, 64, FileCompressionType::NONE);
}
void BM_Write1MiB_PlainWriteFsync(benchmark::State& s) {
    WritePlain(s, 1 << 20, 64);
}
void BM_Write1KiB_BagZlib(benchmark::State& s) {
    WriteBag(s, 1024, 32768, FileCompressionType::ZLIB);
}

// zlib alone on the same message bytes, in chunks of the bag's default size.
class ZlibAlone {
  public:
    // The chunk is put together once here, so that CompressOnce times compression and no copying
    // of records.
    ZlibAlone(std::size_t payload, std::size_t count) : payload_(payload), count_(count) {
        const auto data = Data(payload);
        // The message records exactly as the bag lays them out in a chunk.
        std::uint64_t t = 0;
        // Whole records are added until 1 MiB is reached, so the chunk may end a little above it.
        // With a payload of 1024 a record takes 59 + 1024 = 1083 bytes, and 969 of them make
        // 1049427 bytes.
        while (chunk_.size() < (1 << 20)) {
            const std::uint32_t id = static_cast<std::uint32_t>(t % 3);
            const std::uint32_t len = static_cast<std::uint32_t>(payload);
            std::uint8_t rec[59];
            const std::uint8_t head[] = {51,  0,   0,   0,   4,   0,   0,   0,   'o', 'p',
                                         '=', 2,   17,  0,   0,   0,   'c', 'o', 'n', 'n',
                                         'e', 'c', 't', 'i', 'o', 'n', 'I', 'd', '='};
            const std::uint8_t time[] = {18, 0, 0, 0, 't', 'i', 'm', 'e', 'S', 't', 'a', 'm', 'p', '='};
            // The pieces lie back to back: 29 bytes of head, 4 of id, 14 of time, 8 of t and 4 of
            // len, 59 together. A change to either array shifts every offset after it.
            std::memcpy(rec, head, 29);
            std::memcpy(rec + 29, &id, 4);
            std::memcpy(rec + 33, time, 14);
            std::memcpy(rec + 47, &t, 8);
            std::memcpy(rec + 55, &len, 4);
            chunk_.insert(chunk_.end(), rec, rec + 59);
            chunk_.insert(chunk_.end(), data.begin(), data.end());
            ++t;
        }
        perChunk_ = static_cast<std::size_t>(t);
        // compressBound gives the largest possible result for a full chunk, so a single deflate
        // call always has room to finish.
        out_.resize(compressBound(chunk_.size()));
    }

    // Full chunks, then a last one with the rest, as the writer closes it.
    void CompressOnce() {
        // 32768 messages at 969 per chunk make 33 full chunks and a last one of 791.
        for (std::size_t done = 0; done < count_; done += perChunk_) {
            const std::size_t records = std::min(perChunk_, count_ - done);
            z_stream zs;
            // Zeroed allocator fields make zlib use its own allocation functions.
            std::memset(&zs, 0, sizeof(zs));
            // Each chunk gets a stream of its own, so no chunk profits from the history of the one
            // before.
            deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
            zs.next_in = chunk_.data();
            // A shorter last chunk is just the front part of the same buffer: 791 records are
            // 856653 bytes.
            zs.avail_in = static_cast<uInt>(records * (59 + payload_));
            zs.next_out = out_.data();
            zs.avail_out = static_cast<uInt>(out_.size());
            deflate(&zs, Z_FINISH);
            deflateEnd(&zs);
            benchmark::DoNotOptimize(out_.data());
        }
    }

  private:
    std::size_t payload_;
    std::size_t count_;
    std::size_t perChunk_{0};
    std::vector<std::uint8_t> chunk_;
    std::vector<std::uint8_t> out_;
};

// Both values repeat the arguments in BM_Write1KiB_BagZlib; they must stay equal for the results
// to be comparable.
constexpr std::size_t kZlibPayload = 1024;
constexpr std::size_t kZlibCount = 32768;

void BM_Write1KiB_ZlibAlone(benchmark::State& s) {
    ZlibAlone zlib(kZlibPayload, kZlibCount);
    for (auto _ : s) {
        zlib.CompressOnce();
    }
    s.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(s.iterations()) * kZlibCount));
    s.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(s.iterations()) * kZlibCount * kZlibPayload));
}

// The two above in turns, each timed on its own, so that a change of machine
// speed during the run touches both alike. bag_vs_zlib is the bag's
// throughput in percent of zlib's, the median over the pairs, so that one
// stalled fsync does not decide it.
void BM_Write1KiB_BagZlibVsZlibAlone(benchmark::State& s) {
    using Clock = std::chrono::steady_clock;
    const auto data = Data(kZlibPayload);
    const std::string path = TempPath("z.bag");
    ZlibAlone zlib(kZlibPayload, kZlibCount);
    Clock::duration bagTime{};
    Clock::duration zlibTime{};
    std::vector<double> ratios;
    // The order changes with every pair, so neither side always runs in the wake of the other.
    bool bagFirst = true;
    for (auto _ : s) {
        bool ok = true;
        const auto t0 = Clock::now();
        if (bagFirst) {
            ok = WriteBagOnce(path, data, kZlibCount, FileCompressionType::ZLIB);
        } else {
            zlib.CompressOnce();
        }
        const auto t1 = Clock::now();
        if (bagFirst) {
            zlib.CompressOnce();
        } else {
            ok = WriteBagOnce(path, data, kZlibCount, FileCompressionType::ZLIB);
        }
        const auto t2 = Clock::now();
        // A failed pair is left out of the sums and the ratios.
        if (!ok) {
            s.SkipWithError("open failed");
            break;
        }
        const auto bag = bagFirst ? t1 - t0 : t2 - t1;
        const auto alone = bagFirst ? t2 - t1 : t1 - t0;
        bagTime += bag;
        zlibTime += alone;
        // Both sides handle the same payload, so throughput is the inverse of time: 0.4 s for the
        // bag and 0.3 s for zlib give 75.
        ratios.push_back(100.0 * std::chrono::duration<double>(alone).count() /
                         std::chrono::duration<double>(bag).count());
        bagFirst = !bagFirst;
    }
    unlink(path.c_str());
    const double bytes = static_cast<double>(s.iterations()) * kZlibCount * kZlibPayload;
    const double bagSeconds = std::chrono::duration<double>(bagTime).count();
    const double zlibSeconds = std::chrono::duration<double>(zlibTime).count();
    // Without a completed pair both sums are zero and ratios is empty; the median below needs at
    // least one entry.
    if (bagSeconds > 0 && zlibSeconds > 0) {
        s.counters["bag_MBps"] = bytes / bagSeconds / 1e6;
        s.counters["zlib_MBps"] = bytes / zlibSeconds / 1e6;
        std::sort(ratios.begin(), ratios.end());
        const std::size_t n = ratios.size();
        // For an even count the two middle values are averaged: 70, 74, 80, 90 give 77.
        s.counters["bag_vs_zlib"] = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    }
}

// A 1 GiB bag made once; its summary is read from the connection records.
class BigBag {
  public:
    // The bag is made on the first call, so a run that filters out the 1 GiB benchmarks never
    // writes it. All three share it, and it is removed at normal program exit.
    static BigBag& Get() {
        static BigBag bag;
        return bag;
    }
    const std::string& Path() const { return path_; }
    ~BigBag() { unlink(path_.c_str()); }

  private:
    BigBag() : path_(TempPath("1GiB.bag")) {
        const auto data = Data(1 << 20);
        const EventMsg msgs[] = {Msg(1), Msg(2), Msg(3), Msg(4)};
        TixBagFile bag;
        (void)bag.OpenWrite(path_, "", "big");
        // 1024 messages of 1 MiB, 256 for each of the four events. BM_Summary1GiB checks for this
        // count.
        for (int i = 0; i < 1024; ++i) {
            (void)bag.Write(msgs[i % 4], static_cast<std::uint64_t>(1000 + i), data.data(),
                            static_cast<std::uint32_t>(data.size()));
        }
        bag.CloseWrite();
    }
    std::string path_;
};

void BM_Summary1GiB(benchmark::State& s) {
    // Fetched before the loop, so making the file is not timed.
    const std::string& path = BigBag::Get().Path();
    for (auto _ : s) {
        // A new object per iteration, so no state held in the bag object carries over from the
        // previous read.
        TixBagFile bag;
        BagFileHeadInfo info;
        info.path = path;
        if (!bag.GetFileHeaderInfo(info) || info.messageCount != 1024) {
            s.SkipWithError("summary failed");
            break;
        }
        benchmark::DoNotOptimize(info.fileSize);
    }
}

// Baseline: reading the data of the same file once, which the summary avoids.
void BM_Summary1GiB_ReadWholeFile(benchmark::State& s) {
    const std::string& path = BigBag::Get().Path();
    std::vector<char> buf(1 << 20);
    for (auto _ : s) {
        const int fd = open(path.c_str(), O_RDONLY);
        std::uint64_t total = 0;
        ssize_t n = 0;
        // The loop ends at the end of the file and also on a read error.
        while ((n = read(fd, buf.data(), buf.size())) > 0) {
            total += static_cast<std::uint64_t>(n);
        }
        close(fd);
        benchmark::DoNotOptimize(total);
    }
}

void BM_OpenRead1GiB(benchmark::State& s) {
    const std::string& path = BigBag::Get().Path();
    for (auto _ : s) {
        // Construction, opening and destruction of the bag are all part of the measured time.
        TixBagFile bag;
        if (bag.OpenRead(path) != 0) {
            s.SkipWithError("open failed");
            break;
        }
    }
}

}  // namespace

// Waiting for fsync or the disk uses hardly any CPU time, so these benchmarks are measured by the
// wall clock.
BENCHMARK(BM_Write100B_Bag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write100B_PlainWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write1MiB_Bag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write1MiB_PlainWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write1KiB_BagZlib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write1KiB_ZlibAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
// The longer minimum time gives the median more pairs to work with.
BENCHMARK(BM_Write1KiB_BagZlibVsZlibAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Summary1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed three passes, since each one reads the whole 1 GiB.
BENCHMARK(BM_Summary1GiB_ReadWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenRead1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
