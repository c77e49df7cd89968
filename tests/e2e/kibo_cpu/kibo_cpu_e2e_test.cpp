// The kibo program with the CPU usage and CPU peak collectors, run for real under
// the root override (<root>/proc links to the real /proc), next to a busy process
// pinned to one CPU with taskset.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>

#include "kibo_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

const char kManager[] =
    R"("ManagerParam": {"parallelCollectMode": [%PARALLEL%], "collectMode": [%COLLECT%], "analyzeMode": [],
 "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}})";

std::string Config(const std::string& parallel, const std::string& collect, const std::string& sections) {
    std::string manager = kManager;
    manager.replace(manager.find("%PARALLEL%"), 10, parallel);
    manager.replace(manager.find("%COLLECT%"), 9, collect);
    return "{" + manager + sections + "}";
}

// CPU 3 where this process may run there, else the highest allowed CPU below it
// (a machine with fewer CPUs); -1 when the mask cannot be read.
int BusyCpu() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
        return -1;
    }
    for (int cpu = 3; cpu >= 0; --cpu) {
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &mask)) {
            return cpu;
        }
    }
    return -1;
}

// A 17-digit local stamp as milliseconds since the epoch.
long long StampMs(const std::string& stamp) {
    struct tm tm {};
    EXPECT_NE(strptime(stamp.substr(0, 14).c_str(), "%Y%m%d%H%M%S", &tm), nullptr) << stamp;
    tm.tm_isdst = -1;
    return static_cast<long long>(mktime(&tm)) * 1000 + std::stoll(stamp.substr(14));
}

class KiboCpuE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboCpuE2E() : KiboTree("kibo_cpu", Proc::kLink, "kibo-cpu-e2e") {}

    ProcessOptions Options(const std::string& config) { return KiboTree::Options(WriteConfig(config)); }

    std::string RunDir() const {
        std::vector<std::string> dirs = RunDirs();
        EXPECT_EQ(dirs.size(), 1U);
        return dirs.empty() ? "" : dirs[0] + "/";
    }
};

TEST_F(KiboCpuE2E, UsageAndPeaksOfABusyCpu) {
    if (tix::e2e::Which("taskset").empty() || tix::e2e::Which("top").empty()) {
        GTEST_SKIP() << "taskset or top missing";
    }
    const int busyCpu = BusyCpu();
    ASSERT_GE(busyCpu, 0);
    const std::string cpuText = std::to_string(busyCpu);
    // Ten sleepers, so that every listing holds at least ten processes even where
    // the test sees few of them (a PID namespace of its own).
    std::vector<std::unique_ptr<tix::e2e::Process>> sleepers;
    for (int i = 0; i < 10; ++i) {
        ProcessOptions o;
        o.argv = {tix::e2e::Which("sleep"), "600"};
        sleepers.push_back(tix::e2e::Process::Start(o));
    }
    ProcessOptions busyOptions;
    busyOptions.argv = {tix::e2e::Which("taskset"), "-c", cpuText, "sh", "-c", "while :; do :; done"};
    auto busy = tix::e2e::Process::Start(busyOptions);
    ASSERT_TRUE(tix::e2e::Eventually(
        [&] { return ReadFile("/proc/" + std::to_string(busy->Pid()) + "/comm") == "sh\n"; }, 10000));
    const std::string busyPid = std::to_string(busy->Pid());
    // Give the loop time to show up in the counters before the collectors start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::string config = Config(
        R"("CpuCollector", "CpuPeakCollector")", "",
        R"(, "CpuCollector": {"job": ["global", "core", "selected_process"], "interval": 1.0, "count": 3,
             "process": ["sh"], "thread_collector": true, "json_output": true},
           "CpuPeakCollector": {"scanDuration": 5000, "scanPeriod": 1000, "maxUsage": 50.0,
             "collectionDuration": 1.0, "collectionFrequency": 99})");
    RunResult r = tix::e2e::RunProgram(Options(config), 800000);
    busy.reset();  // ended by their pids
    sleepers.clear();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "[KiboManager] parallelCollector mode CpuCollector start ...\n")) << r.out;
    const std::string run = RunDir();

    // The five raw logs.
    const std::vector<std::string> logs = Files(run + "raw_data/cpu");
    const char* prefixes[] = {"cpu_cores_1_", "cpu_global_1_", "cpu_selected_processes_1_", "cpu_thread_1_",
                              "soc_rud_cpu_usage_info_1_"};
    ASSERT_EQ(logs.size(), 5U) << r.err;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(std::regex_match(logs[i], std::regex(std::string(prefixes[i]) + "\\d{17}\\.log")))
            << logs[i];
    }
    const std::vector<std::string> usage = Lines(ReadFile(run + "raw_data/cpu/" + logs[4]));
    ASSERT_GE(usage.size(), 2U);
    const std::string base = usage[0];
    ASSERT_TRUE(std::regex_match(base, std::regex("\\d{17}"))) << base;
    EXPECT_EQ(usage[1].rfind("top - ", 0), 0U);
    // The busy loop is among the selected processes of the log.
    const std::string selected = ReadFile(run + "raw_data/cpu/" + logs[2]);
    EXPECT_TRUE(std::regex_search(selected, std::regex("(^|\\n) *" + busyPid + " .* sh\\n"))) << selected;
    // Two CPUs per top line in, one per log line out.
    const std::string cores = ReadFile(run + "raw_data/cpu/" + logs[0]);
    EXPECT_TRUE(std::regex_search(cores, std::regex("\\nCpu" + cpuText + " +:[^\\n]*\\n")))
        << cores.substr(0, 600);

    // Three usage records at B, B + 1 s, B + 2 s.
    const std::vector<std::string> records = Files(run + "json");
    std::string recordFile;
    for (const std::string& name : records) {
        if (std::regex_match(name, std::regex("soc_rud_cpu_usage_info_\\d{17}\\.data"))) {
            recordFile = name;
        }
    }
    ASSERT_FALSE(recordFile.empty());
    const std::vector<std::string> lines = Lines(ReadFile(run + "json/" + recordFile));
    ASSERT_EQ(lines.size(), 3U);
    bool busySeen = false;
    for (std::size_t k = 0; k < 3; ++k) {
        rapidjson::Document d;
        d.Parse(lines[k].c_str());
        ASSERT_TRUE(d.IsObject()) << lines[k];
        const std::string happen = d["happenTime"].GetString();
        EXPECT_EQ(StampMs(happen) - StampMs(base), static_cast<long long>(k) * 1000) << happen;
        const auto& cpu = d["content"]["cpu"];
        ASSERT_EQ(cpu.Size(), static_cast<rapidjson::SizeType>(sysconf(_SC_NPROCESSORS_ONLN) + 1));
        EXPECT_EQ(cpu[0]["cpuId"].GetInt(), -1);
        EXPECT_EQ(cpu[static_cast<rapidjson::SizeType>(busyCpu) + 1]["cpuId"].GetInt(), busyCpu);
        EXPECT_EQ(d["content"]["top10Procs"].Size(), 10U);
        for (const auto& p : d["content"]["selectedProcs"].GetArray()) {
            const std::string line = p["procInfo"].GetString();
            if (std::regex_search(line, std::regex("^\\S+ +" + busyPid + " "))) {
                busySeen = true;
                EXPECT_GE(p["top10Threads"].Size(), 1U);
            }
        }
    }
    EXPECT_TRUE(busySeen);

    const std::string cost = ReadFile(run + "env_info/time_cost.log");
    EXPECT_TRUE(std::regex_search(cost, std::regex("\\[CpuCollector\\] cost time: [0-9.]+s\\n")));
    EXPECT_TRUE(std::regex_search(cost, std::regex("\\[CpuPeakCollector\\] Cost time: [0-9.]+s\\n")));
    if (geteuid() != 0 || tix::e2e::Which("perf").empty()) {
        GTEST_SKIP() << "recording every CPU with perf needs root and perf";
    }
    // A peak recording of a list of busy CPUs holding the busy one (others may be busy too).
    const std::vector<std::string> peaks = Files(run + "raw_data/cpu_peak");
    std::smatch m;
    bool busyRecorded = false;
    for (const std::string& name : peaks) {
        if (std::regex_match(name, m, std::regex("cpu_peak_collect_CPU_([0-9,]+)_(\\d{17})\\.data"))) {
            const std::string list = "," + m[1].str() + ",";
            if (Has(list, "," + cpuText + ",")) {
                busyRecorded = true;
                const std::string unfold = run + "raw_data/cpu_peak/cpu_peak_collect_CPU_" + m[1].str() +
                                           "_" + m[2].str() + ".unfold";
                ASSERT_TRUE(fs::exists(unfold)) << name;
                EXPECT_GT(fs::file_size(unfold), 0U);
            }
        }
    }
    EXPECT_TRUE(busyRecorded) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "[CpuPeakCollector] CPU info has a peak! Start a thread for perf collection!\n"));
}

TEST_F(KiboCpuE2E, InterruptEndsTheSamplingWithoutLogsOrRecords) {
    const std::string config = Config("", R"("CpuCollector", "CpuPeakCollector")",
                                      R"(, "CpuCollector": {"job": ["global"], "interval": 1.0, "count": 600,
             "process": [], "thread_collector": false, "json_output": true},
           "CpuPeakCollector": {"scanDuration": 600000, "scanPeriod": 1000, "maxUsage": 99.9,
             "collectionDuration": 1.0, "collectionFrequency": 99})");
    auto p = tix::e2e::Process::Start(Options(config));
    ASSERT_TRUE(p->WaitForStdout("[KiboManager] collector mode CpuCollector start ...", 60000))
        << p->Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(p->Pid(), SIGINT);
    // Both collectors end soon after the interrupt, not after 600 samples or 600 s; the
    // run cut short is no success.
    EXPECT_EQ(p->Wait(120000), 255) << p->Stdout() << p->Stderr();
    p->Drain();
    const std::string out = p->Stdout();
    EXPECT_TRUE(Has(out, "[CpuCollector] StopFlag received, CPU collector has stopped.\n")) << out;
    EXPECT_TRUE(
        std::regex_search(p->Stderr(), std::regex("\\[CpuCollector\\] stopped early: sampled [0-9.]+ s of "
                                                  "600\\.0 s, no log or record written\n")))
        << p->Stderr();
    EXPECT_TRUE(Has(out,
                    "[KiboManager] collector mode CpuPeakCollector start ...\n"
                    "[CpuPeakCollector] StopFlag received, CpuPeakCollector has stopped.\n"))
        << out;
    const std::string run = RunDir();
    EXPECT_TRUE(Files(run + "raw_data/cpu").empty());
    for (const std::string& name : Files(run + "json")) {
        EXPECT_EQ(name.find("soc_rud_cpu_usage_info"), std::string::npos) << name;
    }
    EXPECT_FALSE(Has(ReadFile(run + "env_info/time_cost.log"), "[CpuCollector]"));
}

TEST_F(KiboCpuE2E, OptionErrorsStopTheRunBeforeAnyCollection) {
    const std::string config =
        Config(R"("CpuPeakCollector")", R"("CpuCollector")",
               R"(, "CpuCollector": {"job": [], "interval": 5, "count": 3, "process": [],
             "thread_collector": false, "json_output": false},
           "CpuPeakCollector": {"scanDuration": 1000, "scanPeriod": 100, "maxUsage": 80,
             "collectionDuration": 1.0, "collectionFrequency": 99})");
    RunResult r = tix::e2e::RunProgram(Options(config), 60000);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(Has(r.err,
                    "[CpuPeakCollector] Invalid CpuPeakCollector maxUsage param type!\n"
                    "[KiboManager] Options check for parallelCollector mode CpuPeakCollector failed!\n"
                    "[CpuCollector] Error occurs: Invalid CpuCollector param type\n"
                    "[KiboManager] Options check for collector mode CpuCollector failed!\n"))
        << r.err;
    EXPECT_TRUE(Files(RunDir() + "raw_data").empty());
}

}  // namespace
