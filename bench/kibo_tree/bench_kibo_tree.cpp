// A real CPU collection of kibo (top, ps and /proc, five raw logs, a record, the cost
// line and the run's own files) while another program writes to the same disk and
// flushes it, as a loaded machine does.
//
// Baseline: kibo_flush_each_file, the same sources with the one difference that every
// output file is flushed (fsync) before its rename, as kibo did before (six flushes per
// CPU collection). Each iteration runs both on the same configuration under the same
// disk writer, one after the other and in turns first, so that a change of the load
// reaches both. The time is the wall time of a whole kibo run; the counters give the
// mean of each and kibo's share of the baseline ("ratio").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tix/testsupport/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const tix::testsupport::TempDir& Root() {
    static const tix::testsupport::TempDir root("bench-kibo-tree");
    return root;
}

std::string Config() {
    static const std::string path = [] {
        const std::string dir = Root().Path() + "/opt/usr/bench";
        fs::create_directories(dir);
        fs::create_directory_symlink("/proc", Root().Path() + "/proc");
        std::ofstream(dir + "/cpu.json") << R"({"ManagerParam": {"parallelCollectMode": [],
 "collectMode": ["CpuCollector"], "analyzeMode": [], "optimizeMode": [],
 "compareMode": {"comparatorName": [], "versionMap": {}}},
 "CpuCollector": {"job": ["global", "core", "selected_process"], "interval": 0.1, "count": 3,
                  "process": ["sh"], "thread_collector": true, "json_output": true}})";
        return dir + "/cpu.json";
    }();
    return path;
}

// Writes 8 MiB and flushes it, over and over, until killed.
pid_t StartDiskWriter() {
    const std::string file = Root().Path() + "/writer.bin";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string block(1 << 20, 'w');
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (;;) {
            for (int i = 0; i < 8; ++i) {
                (void)!::write(fd, block.data(), block.size());
            }
            (void)::fdatasync(fd);
            (void)::ftruncate(fd, 0);
            (void)::lseek(fd, 0, SEEK_SET);
        }
    }
    return pid;
}

// One kibo run to its end; its wall time in seconds, negative when it failed.
double RunKibo(const std::string& program) {
    const std::string sysroot = "TIX_SYSROOT=" + Root().Path();
    std::vector<std::string> env{sysroot};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("TIX_SYSROOT=", 0) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string bin = std::string(KIBO_BIN_DIR) + "/" + program;
    std::string config = Config();
    char* argv[] = {bin.data(), config.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1.0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(Root().Path() + "/opt/usr/mnt");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

void CpuCollectionUnderDiskLoad(benchmark::State& state) {
    const pid_t writer = StartDiskWriter();
    double kibo = 0.0;
    double baseline = 0.0;
    bool first = true;
    for (auto _ : state) {
        double ours = 0.0;
        double theirs = 0.0;
        if (first) {
            ours = RunKibo("kibo");
            theirs = RunKibo("kibo_flush_each_file");
        } else {
            theirs = RunKibo("kibo_flush_each_file");
            ours = RunKibo("kibo");
        }
        first = !first;
        if (ours < 0.0 || theirs < 0.0) {
            state.SkipWithError("kibo failed");
            break;
        }
        kibo += ours;
        baseline += theirs;
        state.SetIterationTime(ours);
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    const double n = static_cast<double>(state.iterations());
    if (n > 0.0 && baseline > 0.0) {
        state.counters["kibo_s"] = kibo / n;
        state.counters["baseline_s"] = baseline / n;
        state.counters["ratio"] = kibo / baseline;
    }
}

BENCHMARK(CpuCollectionUnderDiskLoad)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
