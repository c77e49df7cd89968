// "tixbag info" of a 1 GiB bag holding 1 000 000 messages, with and without
// --freq, as the program and through TixBagEntry.
//
// Baselines, measured in the same run on the same file:
//  - "tixbag -h": the same program started and ended without touching a bag;
//    the floor of any run of the program (loading, logger, runtime shutdown).
//  - TixBagInfo::QueryBagInfo alone, in-process: the bag library's summary
//    without path resolution and printing; the least the command can cost.
//  - reading every byte of the file with read(2) in 1 MiB blocks: what a
//    summary that walked the messages would at least pay. The info command
//    must stay far below it, reading the index only.
// The bag is written once into a temporary directory of this benchmark and
// removed at the end; the run is skipped without 2.5 GiB of free space.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/shell/tixbag/tix_bag_cmd_factory.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tixbag/tix_bag_file.h"

extern char** environ;

using namespace tix::tixbag;

namespace {

constexpr std::uint32_t kMessages = 1000000;
constexpr std::uint64_t kTargetBytes = 1ULL << 30;
constexpr int kEvents = 10;

std::string g_dir;
std::string g_bag;
std::string g_tixbag;

std::string Tixbag() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0U);
    return path.substr(0, path.rfind('/') + 1) + "tixbag";
}

bool WriteBag() {
    TixBagFile bag;
    if (bag.OpenWrite(g_bag, g_dir, "bench.bag") != 0) {
        return false;
    }
    std::vector<EventMsg> events(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        EventMsg& m = events[static_cast<std::size_t>(i)];
        m.eventName_ = "/bench/event" + std::to_string(i);
        m.recordingEvent_ = m.eventName_;
        m.dataType_ = "BenchType";
        m.ddsEventInfo_.serviceId = static_cast<std::uint16_t>(i);
        m.ddsEventInfo_.domainId = 3;
        m.ddsEventInfo_.topicName = "topic" + std::to_string(i);
        m.ddsEventInfo_.networkIP = "192.168.1.10";
        m.ddsEventInfo_.subnetMask = "255.255.255.0";
    }
    // About 84 bytes of record, index and chunk overhead per message: the file
    // comes to about 1 GiB.
    const std::vector<std::uint8_t> payload(kTargetBytes / kMessages - 84, 0x5a);
    const std::uint64_t t0 = 1704460245000ULL;
    for (std::uint32_t i = 0; i < kMessages; ++i) {
        if (bag.Write(events[i % kEvents], t0 + i, payload.data(),
                      static_cast<std::uint32_t>(payload.size())) != 0) {
            return false;
        }
    }
    return bag.CloseWrite() == 0;
}

int Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_InfoProgram(benchmark::State& state) {
    std::vector<std::string> args = {g_tixbag, "info", g_bag};
    if (state.range(0) != 0)
        args.insert(args.begin() + 2, "--freq");
    for (auto _ : state) {
        if (Spawn(args) != 0)
            state.SkipWithError("tixbag info failed");
    }
}
BENCHMARK(BM_InfoProgram)->Arg(0)->Arg(1)->ArgName("freq")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HelpProgramBaseline(benchmark::State& state) {
    for (auto _ : state) {
        if (Spawn({g_tixbag, "-h"}) != 0)
            state.SkipWithError("tixbag -h failed");
    }
}
BENCHMARK(BM_HelpProgramBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Standard output goes to /dev/null for the length of one entry call.
std::int32_t QuietEntry(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    std::cout.flush();
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    const std::int32_t r = TixBagEntry(static_cast<std::int32_t>(argv.size()), argv.data());
    std::cout.flush();
    dup2(saved, 1);
    close(saved);
    return r;
}

void BM_InfoEntry(benchmark::State& state) {
    std::vector<std::string> args = {"tixbag", "info", g_bag};
    if (state.range(0) != 0)
        args.insert(args.begin() + 2, "--freq");
    for (auto _ : state) {
        if (QuietEntry(args) != 0)
            state.SkipWithError("TixBagEntry failed");
    }
}
BENCHMARK(BM_InfoEntry)->Arg(0)->Arg(1)->ArgName("freq")->Unit(benchmark::kMillisecond);

void BM_QueryBagInfoBaseline(benchmark::State& state) {
    const std::set<std::string> files = {g_bag};
    for (auto _ : state) {
        std::map<std::string, BagFileHeadInfo> result;
        TixBagInfo::QueryBagInfo(files, result);
        if (result.begin()->second.messageCount != kMessages)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_QueryBagInfoBaseline)->Unit(benchmark::kMillisecond);

void BM_ReadWholeFileBaseline(benchmark::State& state) {
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        const int fd = open(g_bag.c_str(), O_RDONLY);
        std::uint64_t total = 0;
        for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;)
            total += static_cast<std::uint64_t>(n);
        close(fd);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadWholeFileBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ara::vandu::common::log::LogManager::GetInstance().SetSink(nullptr);
    // Removed with everything in it when main returns.
    const tix::testsupport::TempDir tmp("bench_tixbag");
    const std::string& pattern = tmp.Path();
    g_dir = pattern + "/";
    g_bag = g_dir + "bench.bag";
    g_tixbag = Tixbag();
    struct statvfs fs {};
    const bool room = statvfs(pattern.c_str(), &fs) == 0 &&
                      static_cast<std::uint64_t>(fs.f_bavail) * fs.f_bsize >= kTargetBytes * 5 / 2;
    int rc = 0;
    if (!room) {
        std::fprintf(stderr, "bench_tixbag: less than 2.5 GiB free under %s, skipped\n", pattern.c_str());
    } else if (!WriteBag()) {
        std::fprintf(stderr, "bench_tixbag: writing the bag failed\n");
        rc = 1;
    } else {
        struct stat st {};
        stat(g_bag.c_str(), &st);
        std::fprintf(stderr, "bench_tixbag: %u messages, %lld bytes\n", kMessages,
                     static_cast<long long>(st.st_size));
        benchmark::RunSpecifiedBenchmarks();
    }
    return rc;
}
