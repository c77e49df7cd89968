// Reading every message of a bag, against a plain read() of the same file.
//
// Baseline: the file's bytes read front to back in 1 MiB blocks into one
// buffer, from the page cache as the bag is. That is the least any reader
// of the file has to do; the bag reader does that and also finds each
// record, checks it, and hands each payload over in a buffer of its own.
// Both sides run in turns within one benchmark, each timed on its own, and
// bag_vs_plain is the bag's throughput in percent of the plain read's: the
// median over the pairs, so a change of machine load touches both alike.
// The bags are written once into a temporary folder that is removed at exit.
// BM_SequentialFloor100B is not the reader but the least per-message work
// of any reader that hands out one message per call (see Floor), so that
// the sequential 100 B figure can be read against what is possible at all;
// BM_SequentialFloorNoLock100B is the same without the per-read lock, to
// show how much of that floor the lock is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_bag_reader.h"
#include "tix/tixbag/tix_view.h"
#include "tix/tools/tix_log.h"

using namespace tix::tixbag;

namespace {

struct Quiet {
    Quiet() { ara::vandu::common::log::LogManager::GetInstance().SetSink(nullptr); }
} quiet;

// The bags live here; removed when the program ends.
class Folder {
  public:
    static Folder& Get() {
        static Folder f;
        return f;
    }
    std::string Path(const std::string& name) const { return dir_ / name; }

  private:
    Folder() = default;
    tix::testsupport::TempDir dir_{"bench_bag_read"};
};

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

// count messages of payload bytes, round-robin over three events; times
// start at first and step by step, so two bags can interleave.
std::string MakeBag(const std::string& name, std::size_t payload, std::size_t count, std::uint64_t first,
                    std::uint64_t step) {
    const std::string path = Folder::Get().Path(name);
    if (access(path.c_str(), F_OK) == 0) {
        return path;
    }
    std::vector<std::uint8_t> data(payload);
    for (std::size_t i = 0; i < payload; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    const EventMsg msgs[] = {Msg(1), Msg(2), Msg(3)};
    TixBagFile bag;
    (void)bag.OpenWrite(path, "", "bench");
    for (std::size_t i = 0; i < count; ++i) {
        (void)bag.Write(msgs[i % 3], first + i * step, data.data(), static_cast<std::uint32_t>(payload));
    }
    bag.CloseWrite();
    return path;
}

std::uint64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The baseline: every byte of the files, 1 MiB per read().
std::uint64_t PlainRead(const std::vector<std::string>& paths) {
    static std::vector<char> block(1 << 20);
    std::uint64_t total = 0;
    for (const auto& path : paths) {
        const int fd = open(path.c_str(), O_RDONLY);
        ssize_t n = 0;
        while ((n = read(fd, block.data(), block.size())) > 0) {
            total += static_cast<std::uint64_t>(n);
        }
        close(fd);
    }
    benchmark::DoNotOptimize(block.data());
    return total;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// One pass of the bag side: prepare (untimed, e.g. opening the catalogue),
// then read, which returns the payload bytes it delivered.
struct BagSide {
    std::function<void()> prepare;
    std::function<std::uint64_t()> read;
};

void Paired(benchmark::State& s, const std::vector<std::string>& paths, BagSide bag,
            std::uint64_t payloadBytes) {
    using Clock = std::chrono::steady_clock;
    std::uint64_t fileBytes = 0;
    for (const auto& p : paths) {
        fileBytes += FileSize(p);
    }
    PlainRead(paths);  // both sides start from the page cache
    std::vector<double> ratios;
    Clock::duration bagTime{};
    Clock::duration plainTime{};
    bool bagFirst = true;
    for (auto _ : s) {
        bag.prepare();
        Clock::duration b{};
        Clock::duration p{};
        std::uint64_t got = 0;
        for (int side = 0; side < 2; ++side) {
            const bool doBag = (side == 0) == bagFirst;
            const auto t0 = Clock::now();
            if (doBag) {
                got = bag.read();
            } else {
                benchmark::DoNotOptimize(PlainRead(paths));
            }
            (doBag ? b : p) = Clock::now() - t0;
        }
        if (got != payloadBytes) {
            s.SkipWithError("the bag gave other bytes than were written");
            return;
        }
        bagTime += b;
        plainTime += p;
        ratios.push_back(100.0 * std::chrono::duration<double>(p).count() /
                         std::chrono::duration<double>(b).count());
        bagFirst = !bagFirst;
    }
    const double bagSeconds = std::chrono::duration<double>(bagTime).count();
    const double plainSeconds = std::chrono::duration<double>(plainTime).count();
    const double bytes = static_cast<double>(s.iterations()) * static_cast<double>(fileBytes);
    if (bagSeconds > 0 && plainSeconds > 0) {
        s.counters["bag_MBps"] = bytes / bagSeconds / 1e6;
        s.counters["plain_MBps"] = bytes / plainSeconds / 1e6;
        s.counters["bag_msgs_per_s"] =
            static_cast<double>(s.iterations()) * static_cast<double>(payloadBytes) / bagSeconds;
        s.counters["bag_vs_plain"] = Median(ratios);
    }
}

// Sequential: TixBagReader, all messages in time order.
void Sequential(benchmark::State& s, std::size_t payload, std::size_t count) {
    const std::string path = MakeBag("seq_" + std::to_string(payload) + ".bag", payload, count, 1000, 1);
    std::unique_ptr<TixBagReader> reader;
    BagSide side;
    side.prepare = [&] {
        reader = std::make_unique<TixBagReader>(path);
        (void)reader->Init();
    };
    side.read = [&] {
        TixBagReader::EventMsg msg;
        std::uint64_t bytes = 0;
        for (;;) {
            const std::uint8_t r = reader->ReadEventMsg(msg, 0);
            if (r != 2 && r != 3) {
                break;
            }
            bytes += msg.data_.size();
            if (r == 3) {
                break;
            }
        }
        return bytes;
    };
    Paired(s, {path}, side, static_cast<std::uint64_t>(payload) * count);
    s.counters["bag_msgs_per_s"] = s.counters["bag_msgs_per_s"].value / static_cast<double>(payload);
}

// Two bags whose messages interleave in time, walked by one view.
void TwoBags(benchmark::State& s, std::size_t payload, std::size_t count) {
    const std::string a = MakeBag("two_a_" + std::to_string(payload) + ".bag", payload, count, 1000, 2);
    const std::string b = MakeBag("two_b_" + std::to_string(payload) + ".bag", payload, count, 1001, 2);
    std::unique_ptr<TixBagFile> fa;
    std::unique_ptr<TixBagFile> fb;
    std::unique_ptr<TixView> view;
    BagSide side;
    side.prepare = [&] {
        view.reset();
        fa = std::make_unique<TixBagFile>();
        fb = std::make_unique<TixBagFile>();
        (void)fa->OpenRead(a);
        (void)fb->OpenRead(b);
        view = std::make_unique<TixView>();
        view->AddQuery(*fa, 0, UINT64_MAX);
        view->AddQuery(*fb, 0, UINT64_MAX);
        view->Size();
    };
    side.read = [&] {
        TixBuffer buffer;
        std::uint64_t bytes = 0;
        std::uint64_t last = 0;
        for (auto it = view->Begin(); !it.IsEnd(); it.Increase()) {
            const auto e = it.Value();
            if (!e || e->GetTime() < last || e->WriteMsg(buffer, 0) != 0) {
                return std::uint64_t{0};
            }
            last = e->GetTime();
            bytes += buffer.GetSize();
        }
        return bytes;
    };
    Paired(s, {a, b}, side, 2ULL * payload * count);
    s.counters["bag_msgs_per_s"] = s.counters["bag_msgs_per_s"].value / static_cast<double>(payload);
}

// Each of the three events read through its own view, one after another.
void PerEvent(benchmark::State& s, std::size_t payload, std::size_t count) {
    const std::string path = MakeBag("seq_" + std::to_string(payload) + ".bag", payload, count, 1000, 1);
    std::unique_ptr<TixBagReader> reader;
    BagSide side;
    side.prepare = [&] {
        reader = std::make_unique<TixBagReader>(path);
        (void)reader->Init();
    };
    side.read = [&] {
        TixBagReader::EventMsg msg;
        std::uint64_t bytes = 0;
        for (int e = 1; e <= 3; ++e) {
            const std::string name = "/bench/" + std::to_string(e);
            for (;;) {
                const std::uint8_t r = reader->ReadEventMsg(name, msg, 0);
                if (r != 2 && r != 3) {
                    break;
                }
                bytes += msg.data_.size();
                if (r == 3) {
                    break;
                }
            }
        }
        return bytes;
    };
    Paired(s, {path}, side, static_cast<std::uint64_t>(payload) * count);
    s.counters["bag_msgs_per_s"] = s.counters["bag_msgs_per_s"].value / static_cast<double>(payload);
}

// Not the reader: the least that a reader handing out one message per call
// must do, as a floor for the sequential figures. The record positions come
// from the catalogue (untimed); the timed part reads the file in 256 KiB
// blocks as the reader does and, per record, takes and releases a mutex
// (the reader's calls are serialised; left out when !lockEachRead), checks
// the record head, copies the payload into the caller's reused vector, sets
// its time and event name, and asks the logger whether the verbose line is
// on. No merge, no index walk.
void Floor(benchmark::State& s, std::size_t payload, std::size_t count, bool lockEachRead) {
    const std::string path = MakeBag("seq_" + std::to_string(payload) + ".bag", payload, count, 1000, 1);
    tix::TixLog::InitLog();
    const auto logger = tix::TixLog::GetInstance();
    std::vector<std::uint64_t> positions;
    std::vector<std::string> names;
    BagSide side;
    side.prepare = [&] {
        if (!positions.empty()) {
            return;
        }
        TixBagFile bag;
        (void)bag.OpenRead(path);
        for (const auto& entry : bag.GetMessageIndexes()) {
            for (const auto& index : entry.second) {
                positions.push_back(index.msgPos);
            }
        }
        std::sort(positions.begin(), positions.end());
        names = {"/bench/1", "/bench/2", "/bench/3"};
    };
    side.read = [&] {
        static std::vector<std::uint8_t> block(256 * 1024);
        std::mutex mutex;
        TixBagReader::EventMsg msg;
        const int fd = open(path.c_str(), O_RDONLY);
        std::uint64_t blockPos = 0;
        std::size_t blockLen = 0;
        std::uint64_t bytes = 0;
        std::size_t n = 0;
        for (const std::uint64_t pos : positions) {
            std::uint32_t len = 0;
            bool inBlock = pos >= blockPos && pos + 59 <= blockPos + blockLen;
            if (inBlock) {
                std::memcpy(&len, block.data() + (pos - blockPos) + 55, 4);
                inBlock = pos + 59 + len <= blockPos + blockLen;
            }
            if (!inBlock) {
                const ssize_t got = pread(fd, block.data(), block.size(), static_cast<off_t>(pos));
                blockPos = pos;
                blockLen = got > 0 ? static_cast<std::size_t>(got) : 0;
            }
            const std::uint8_t* rec = block.data() + (pos - blockPos);
            std::memcpy(&len, rec + 55, 4);
            if (blockLen < 59 || rec[0] != 51 || rec[11] != 2 || pos + 59 + len > blockPos + blockLen) {
                break;
            }
            std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
            if (lockEachRead) {
                lock.lock();
            }
            if (msg.data_.size() != len) {
                msg.data_.resize(len);
            }
            std::memcpy(msg.data_.data(), rec + 59, len);
            msg.timeStamp_ = 1000 + n;
            const std::string& name = names[n % 3];
            if (msg.eventName_.size() == name.size()) {
                std::copy(name.begin(), name.end(), msg.eventName_.begin());
            } else {
                msg.eventName_ = name;
            }
            if (logger && logger->IsEnabled(ara::vandu::common::log::LogLevel::kVerbose)) {
                benchmark::DoNotOptimize(msg);
            }
            bytes += msg.data_.size();
            ++n;
        }
        close(fd);
        return bytes;
    };
    Paired(s, {path}, side, static_cast<std::uint64_t>(payload) * count);
    s.counters["bag_msgs_per_s"] = s.counters["bag_msgs_per_s"].value / static_cast<double>(payload);
}

constexpr std::size_t kSmall = 100;
constexpr std::size_t kSmallCount = 400000;  // 64 MB of file
constexpr std::size_t kLarge = 1 << 20;
constexpr std::size_t kLargeCount = 64;

void BM_Sequential100B(benchmark::State& s) {
    Sequential(s, kSmall, kSmallCount);
}
void BM_Sequential1MiB(benchmark::State& s) {
    Sequential(s, kLarge, kLargeCount);
}
void BM_TwoBagsTimeOrdered100B(benchmark::State& s) {
    TwoBags(s, kSmall, kSmallCount / 2);
}
void BM_TwoBagsTimeOrdered1MiB(benchmark::State& s) {
    TwoBags(s, kLarge, kLargeCount / 2);
}
void BM_SequentialFloor100B(benchmark::State& s) {
    Floor(s, kSmall, kSmallCount, true);
}
void BM_SequentialFloorNoLock100B(benchmark::State& s) {
    Floor(s, kSmall, kSmallCount, false);
}
void BM_PerEvent100B(benchmark::State& s) {
    PerEvent(s, kSmall, kSmallCount);
}
void BM_PerEvent1MiB(benchmark::State& s) {
    PerEvent(s, kLarge, kLargeCount);
}

}  // namespace

BENCHMARK(BM_Sequential100B)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Sequential1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TwoBagsTimeOrdered100B)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TwoBagsTimeOrdered1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SequentialFloor100B)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SequentialFloorNoLock100B)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PerEvent100B)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PerEvent1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
