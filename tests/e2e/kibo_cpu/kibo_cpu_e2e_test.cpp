// The kibo program with the CPU usage and CPU peak collectors, run for real under
// the root override (<root>/proc links to the real /proc), next to a busy process
// pinned to one CPU with taskset.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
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

// Seconds one sampling cycle of the collector's commands takes when they run one
// after another: the three top iterations and the two ps listings.
double CycleSeconds() {
    const std::vector<std::vector<std::string>> commands = {
        {"top", "-b", "-n", "1", "-w", "512", "-o", "%CPU"},
        {"top", "-1", "-b", "-n", "1", "-w", "512"},
        {"top", "-b", "-n", "1", "-w", "512", "-H", "-o", "%CPU"},
        {"ps", "--no-header", "--cols", "512", "-eo", "user,pid,%cpu,%mem,vsz,rss,psr,comm", "--sort",
         "-%cpu"},
        {"ps", "--no-header", "-eL", "-o", "user,tid,pid,%cpu,%mem,vsz,rss,psr,comm"}};
    const auto start = std::chrono::steady_clock::now();
    for (const auto& command : commands) {
        ProcessOptions o;
        o.argv = command;
        o.argv[0] = tix::e2e::Which(command[0]);
        EXPECT_EQ(tix::e2e::RunProgram(o, 60000).status, 0) << command[0];
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    ASSERT_TRUE(tix::e2e::ShowsName(*busy, "sh"));
    const std::string busyPid = std::to_string(busy->Pid());
    // A second busy program, whose command holds a blank.
    ProcessOptions hotOptions;
    hotOptions.argv = {tix::e2e::Bin("kibo_burn"), "hot runner"};
    auto hot = tix::e2e::Process::Start(hotOptions);
    ASSERT_TRUE(hot != nullptr && hot->WaitForStdout("ready", 30000));
    const std::string hotPid = std::to_string(hot->Pid());
    // Give the loops time to show up in the counters before the collectors start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::uint32_t count = 3;
    const double interval = 1.0;
    const std::string config = Config(
        R"("CpuCollector", "CpuPeakCollector")", "",
        R"(, "CpuCollector": {"job": ["global", "core", "selected_process"], "interval": 1.0, "count": 3,
             "process": ["hot runner", "sh"], "thread_collector": true, "json_output": true},
           "CpuPeakCollector": {"scanDuration": 5000, "scanPeriod": 1000, "maxUsage": 50.0,
             "collectionDuration": 1.0, "collectionFrequency": 99})");
    RunResult r = tix::e2e::RunProgram(Options(config), 180000);
    // What one sampling cycle's commands take here and now, one after another: the
    // round may exceed its configured length by about that per sample, not more.
    const double cycle = CycleSeconds();
    busy.reset();  // ended by their pids
    hot.reset();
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
    // Both busy programs are selected in every sample of the log, by their whole names.
    const std::string selected = ReadFile(run + "raw_data/cpu/" + logs[2]);
    std::vector<std::string> samples;
    for (const std::string& line : Lines(selected)) {
        if (std::regex_match(line, std::regex("\\d{17}"))) {
            samples.emplace_back();
        } else if (!samples.empty()) {
            samples.back() += line + "\n";
        }
    }
    ASSERT_EQ(samples.size(), count) << selected;
    for (const std::string& sample : samples) {
        EXPECT_TRUE(std::regex_search(sample, std::regex("(^|\\n) *" + busyPid + " .* sh\\n"))) << sample;
        EXPECT_TRUE(std::regex_search(sample, std::regex("(^|\\n) *" + hotPid + " .* hot runner\\n")))
            << sample;
    }
    // Two CPUs per top line in, one per log line out.
    const std::string cores = ReadFile(run + "raw_data/cpu/" + logs[0]);
    EXPECT_TRUE(std::regex_search(cores, std::regex("\\nCpu" + cpuText + " +:[^\\n]*\\n")))
        << cores.substr(0, 600);

    // Three usage records, each stamped when its listing started: never before
    // interval x k after the first one.
    const std::vector<std::string> records = Files(run + "json");
    std::string recordFile;
    for (const std::string& name : records) {
        if (std::regex_match(name, std::regex("soc_rud_cpu_usage_info_\\d{17}\\.data"))) {
            recordFile = name;
        }
    }
    ASSERT_FALSE(recordFile.empty());
    const std::vector<std::string> lines = Lines(ReadFile(run + "json/" + recordFile));
    ASSERT_EQ(lines.size(), count);
    long long first = 0;
    for (std::size_t k = 0; k < count; ++k) {
        rapidjson::Document d;
        d.Parse(lines[k].c_str());
        ASSERT_TRUE(d.IsObject()) << lines[k];
        const std::string happen = d["happenTime"].GetString();
        ASSERT_TRUE(std::regex_match(happen, std::regex("\\d{17}"))) << happen;
        first = k == 0 ? StampMs(happen) : first;
        // Stamps keep whole milliseconds: one may be lost on each side.
        EXPECT_GE(StampMs(happen) - first, static_cast<long long>(k) * 1000 - 2) << happen;
        const auto& cpu = d["content"]["cpu"];
        ASSERT_EQ(cpu.Size(), static_cast<rapidjson::SizeType>(sysconf(_SC_NPROCESSORS_ONLN) + 1));
        EXPECT_EQ(cpu[0]["cpuId"].GetInt(), -1);
        EXPECT_EQ(cpu[static_cast<rapidjson::SizeType>(busyCpu) + 1]["cpuId"].GetInt(), busyCpu);
        EXPECT_EQ(d["content"]["top10Procs"].Size(), 10U);
        // The two busy programs in every record: among the ten busiest, and selected.
        auto has = [&](const char* member, const std::string& pid, const std::string& command) {
            for (const auto& p : d["content"][member].GetArray()) {
                const std::string line = p["procInfo"].GetString();
                if (std::regex_match(line, std::regex("\\S+ +" + pid + " .* " + command))) {
                    EXPECT_GE(p["top10Threads"].Size(), 1U) << line;
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(has("selectedProcs", busyPid, "sh")) << lines[k];
        EXPECT_TRUE(has("selectedProcs", hotPid, "hot runner")) << lines[k];
        EXPECT_TRUE(has("top10Procs", busyPid, "sh")) << lines[k];
        EXPECT_TRUE(has("top10Procs", hotPid, "hot runner")) << lines[k];
    }

    const std::string cost = ReadFile(run + "env_info/time_cost.log");
    std::smatch seconds;
    ASSERT_TRUE(std::regex_search(cost, seconds, std::regex("\\[CpuCollector\\] cost time: ([0-9.]+)s\\n")));
    // The round lasts its configured length, (count - 1) x interval, and at most what
    // its samples' commands took here beyond it.
    const double configured = (count - 1) * interval;
    const double round = std::stod(seconds[1]);
    std::cout << "CPU round: " << round << " s for a configured " << configured
              << " s; one cycle of the commands " << cycle << " s" << std::endl;
    EXPECT_GE(round, configured);
    EXPECT_LE(round, configured + 2.0 * count * cycle + 2.0)
        << "one cycle of the commands took " << cycle << " s here";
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

// Processes are selected by their whole names, as pidof finds them, although top and
// ps show only the first 15 characters and a tab as "?"; one line names every
// configured process that matched nothing.
TEST_F(KiboCpuE2E, ProcessesAreSelectedByTheirWholeNames) {
    if (tix::e2e::Which("top").empty() || tix::e2e::Which("pidof").empty()) {
        GTEST_SKIP() << "top or pidof missing";
    }
    const std::string names[] = {
        "kibo_cpu_sixteen",                          // 16 characters
        "kibo_cpu_a_name_of_forty_characters_long",  // 40 characters
        "kibo\tcpu",                                 // a tab
        "kibo_cpu_nap",                              // short: shown whole
    };
    std::vector<std::unique_ptr<tix::e2e::Process>> naps;
    for (const std::string& name : names) {
        naps.push_back(tix::e2e::StartUnderName(tix::e2e::Which("sleep"), root_ + "/bin", name, {"600"}));
        ASSERT_TRUE(naps.back() && tix::e2e::ShowsName(*naps.back(), name.substr(0, 15))) << name;
    }
    const std::string config = Config("", R"("CpuCollector")",
                                      R"(, "CpuCollector": {"job": ["selected_process"], "interval": 1.0,
             "count": 2, "process": ["kibo_cpu_sixteen", "kibo_cpu_a_name_of_forty_characters_long",
             "kibo\tcpu", "kibo_cpu_nap", "kibo_cpu_absent", "kibo\tabsent"], "thread_collector": false,
             "json_output": true})");
    RunResult r = tix::e2e::RunProgram(Options(config), 120000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, "No process found"), 1U) << r.out;
    EXPECT_TRUE(
        Has(r.out, "[CpuCollector] Warning: No process found for: \"kibo_cpu_absent\", \"kibo\\tabsent\"\n"))
        << r.out;
    const std::string run = RunDir();
    const std::string selected = ReadFile(OneFile(run + "raw_data/cpu", "cpu_selected_processes_1_"));
    auto topLines = [&selected](const std::string& pid) {
        std::size_t n = 0;
        for (const std::string& line : Lines(selected)) {
            n += std::regex_match(line, std::regex(" *" + pid + " .*")) ? 1U : 0U;
        }
        return n;
    };
    const std::vector<std::string> records =
        Lines(ReadFile(OneFile(run + "json", "soc_rud_cpu_usage_info_")));
    ASSERT_EQ(records.size(), 2U);
    for (std::size_t i = 0; i < naps.size(); ++i) {
        const std::string pid = std::to_string(naps[i]->Pid());
        // A top line in each of the two samples, and a ps line in each record.
        EXPECT_EQ(topLines(pid), 2U) << names[i] << "\n" << selected;
        for (const std::string& line : records) {
            rapidjson::Document d;
            d.Parse(line.c_str());
            ASSERT_TRUE(d.IsObject()) << line;
            std::size_t found = 0;
            for (const auto& proc : d["content"]["selectedProcs"].GetArray()) {
                found += std::regex_match(std::string(proc["procInfo"].GetString()),
                                          std::regex("\\S+ +" + pid + " .*"))
                             ? 1U
                             : 0U;
            }
            EXPECT_EQ(found, 1U) << names[i] << "\n" << line;
        }
    }
}

// A ps that takes 1.5 s longer than the real one and notes when each run started and
// ended: every listing after the first starts late. Each record is stamped with the
// moment its listing started, and each late listing says so once.
TEST_F(KiboCpuE2E, LateListingsSaySoAndAreStampedWhenTheyStarted) {
    const std::string ps = tix::e2e::Which("ps");
    if (ps.empty() || tix::e2e::Which("top").empty() || tix::e2e::Which("date").empty()) {
        GTEST_SKIP() << "ps, top or date missing";
    }
    const std::string bin = root_ + "/bin";
    const std::string log = root_ + "/ps.log";
    fs::create_directories(bin);
    WriteFile(bin + "/ps", "#!/bin/sh\necho \"start $(date +%s%3N)\" >> '" + log + "'\nsleep 1.5\n'" + ps +
                               "' \"$@\"\nstatus=$?\necho \"end $(date +%s%3N)\" >> '" + log +
                               "'\nexit $status\n");
    fs::permissions(bin + "/ps", fs::perms::owner_all);
    const std::string config = Config("", R"("CpuCollector")",
                                      R"(, "CpuCollector": {"job": ["global"], "interval": 1.0, "count": 3,
             "process": [], "thread_collector": false, "json_output": true})");
    ProcessOptions o = Options(config);
    const char* path = std::getenv("PATH");
    o.env["PATH"] = bin + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    RunResult r = tix::e2e::RunProgram(o, 180000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::vector<long long> starts;
    std::vector<long long> ends;
    for (const std::string& line : Lines(ReadFile(log))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("(start|end) (\\d+)"))) << line;
        (m[1] == "start" ? starts : ends).push_back(std::stoll(m[2]));
    }
    ASSERT_EQ(starts.size(), 3U);
    ASSERT_EQ(ends.size(), 3U);
    std::string recordFile;
    for (const std::string& name : Files(RunDir() + "json")) {
        if (std::regex_match(name, std::regex("soc_rud_cpu_usage_info_\\d{17}\\.data"))) {
            recordFile = name;
        }
    }
    ASSERT_FALSE(recordFile.empty()) << r.out << r.err;
    const std::vector<std::string> lines = Lines(ReadFile(RunDir() + "json/" + recordFile));
    ASSERT_EQ(lines.size(), 3U);
    for (std::size_t k = 0; k < 3; ++k) {
        rapidjson::Document d;
        d.Parse(lines[k].c_str());
        ASSERT_TRUE(d.IsObject()) << lines[k];
        // After the listing before it had ended, before this one's ps started.
        const long long happen = StampMs(d["happenTime"].GetString());
        EXPECT_LE(happen, starts[k]) << k;
        if (k > 0) {
            EXPECT_GE(happen, ends[k - 1]) << k;
        }
    }
    EXPECT_EQ(Count(r.out, "[CpuCollector] Warning: sample "), 2U) << r.out;
    for (const char* k : {"1", "2"}) {
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex(std::string("\\[CpuCollector\\] Warning: sample ") + k +
                              " started [0-9]+\\.[0-9]{3} s late: the samples before it took longer than "
                              "their interval of 1\\.000000 s\\.\\n")))
            << r.out;
    }
}

// Ctrl-C while the collectors run: the CPU collector keeps the samples that every
// sampler completed (each log and the records hold as many), says how many, and the
// run ends 255 without a cost line.
TEST_F(KiboCpuE2E, InterruptKeepsTheSamplesTaken) {
    const std::string config =
        Config("", R"("CpuCollector", "CpuPeakCollector")",
               R"(, "CpuCollector": {"job": ["global", "core", "selected_process"], "interval": 1.0,
             "count": 600, "process": ["sh"], "thread_collector": false, "json_output": true},
           "CpuPeakCollector": {"scanDuration": 600000, "scanPeriod": 1000, "maxUsage": 99.9,
             "collectionDuration": 1.0, "collectionFrequency": 99})");
    auto p = tix::e2e::Process::Start(Options(config));
    ASSERT_TRUE(p->WaitForStdout("[KiboManager] collector mode CpuCollector start ...", 60000))
        << p->Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    kill(p->Pid(), SIGINT);
    // Both collectors end soon after the interrupt, not after 600 samples or 600 s; the
    // run cut short is no success.
    EXPECT_EQ(p->Wait(120000), 255) << p->Stdout() << p->Stderr();
    p->Drain();
    const std::string out = p->Stdout();
    EXPECT_TRUE(Has(out, "[CpuCollector] StopFlag received, CPU collector has stopped.\n")) << out;
    const std::string err = p->Stderr();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m,
                                  std::regex("\\[CpuCollector\\] stopped early: sampled [0-9.]+ s of "
                                             "600\\.0 s, ([0-9]+) of 600 samples written\n")))
        << err;
    const std::size_t kept = std::stoul(m[1]);
    // Sampled for 3.5 s at least, one sample a second.
    EXPECT_GE(kept, 2U);
    EXPECT_LT(kept, 600U);
    EXPECT_TRUE(Has(out,
                    "[KiboManager] collector mode CpuPeakCollector start ...\n"
                    "[CpuPeakCollector] StopFlag received, CpuPeakCollector has stopped.\n"))
        << out;
    const std::string run = RunDir();
    // The five logs, each with the samples kept: a sample begins with its time line.
    const std::vector<std::string> logs = Files(run + "raw_data/cpu");
    EXPECT_EQ(logs.size(), 5U);
    for (const std::string& log : logs) {
        std::size_t samples = 0;
        for (const std::string& line : Lines(ReadFile(run + "raw_data/cpu/" + log))) {
            samples += std::regex_match(line, std::regex("\\d{17}")) ? 1U : 0U;
        }
        EXPECT_EQ(samples, kept) << log;
    }
    const std::string records = OneFile(run + "json", "soc_rud_cpu_usage_info_");
    ASSERT_FALSE(records.empty());
    const std::vector<std::string> lines = Lines(ReadFile(records));
    ASSERT_EQ(lines.size(), kept);
    for (const std::string& line : lines) {
        rapidjson::Document d;
        d.Parse(line.c_str());
        ASSERT_TRUE(d.IsObject()) << line;
        EXPECT_GE(d["content"]["cpu"].Size(), 2U) << line;
        EXPECT_GE(d["content"]["top10Procs"].Size(), 1U) << line;
    }
    EXPECT_EQ(
        ReadFile(run + "env_info/kibo_interrupted.log").rfind("[CpuCollector] stopped early: sampled ", 0),
        0U);
    EXPECT_FALSE(Has(ReadFile(run + "env_info/time_cost.log"), "[CpuCollector]"));
}

// Under nohup a hang-up 2 s into a 6 s collection is ignored, as nohup asks: the run
// goes on to its end, every sample taken, and succeeds.
TEST_F(KiboCpuE2E, AHangUpUnderNohupIsIgnored) {
    const std::string nohup = tix::e2e::Which("nohup");
    if (nohup.empty() || tix::e2e::Which("top").empty()) {
        GTEST_SKIP() << "nohup or top missing";
    }
    const std::string config = Config("", R"("CpuCollector")",
                                      R"(, "CpuCollector": {"job": ["global"], "interval": 1.0, "count": 6,
             "process": [], "thread_collector": false, "json_output": true})");
    ProcessOptions o = Options(config);
    o.argv.insert(o.argv.begin(), nohup);
    auto p = tix::e2e::Process::Start(o);
    ASSERT_TRUE(p->WaitForStdout("[KiboManager] collector mode CpuCollector start ...", 60000))
        << p->Stderr();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(p->Running()) << p->Stdout() << p->Stderr();
    kill(p->Pid(), SIGHUP);
    EXPECT_EQ(p->Wait(120000), 0) << p->Stdout() << p->Stderr();
    p->Drain();
    EXPECT_FALSE(Has(p->Stdout(), "Signal Hangup received")) << p->Stdout();
    const std::string records = OneFile(RunDir() + "json", "soc_rud_cpu_usage_info_");
    ASSERT_FALSE(records.empty()) << p->Stdout() << p->Stderr();
    EXPECT_EQ(Lines(ReadFile(records)).size(), 6U);
    EXPECT_FALSE(fs::exists(RunDir() + "env_info/kibo_interrupted.log"));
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
    EXPECT_TRUE(Has(
        r.err,
        "[CpuPeakCollector] Invalid CpuPeakCollector maxUsage param type!\n"
        "[CpuPeakCollector] parameter CpuPeakCollector.maxUsage: expected a number written with a "
        "fraction, such as 1.0, found 80\n"
        "[KiboManager] Options check for parallelCollector mode CpuPeakCollector failed!\n"
        "[CpuCollector] Error occurs: Invalid CpuCollector param type\n"
        "[CpuCollector] parameter CpuCollector.interval: expected a number of seconds above 0 and at most "
        "3600, written with a fraction, such as 1.0, found 5\n"
        "[KiboManager] Options check for collector mode CpuCollector failed!\n"))
        << r.err;
    EXPECT_TRUE(RunDirs().empty());
}

}  // namespace
