// kibo with "optimizeMode": ["DdrOptimizer"], run for real under a root override:
// manual mode on the device stand-in, and the particle-swarm search against a stand-in
// stress program whose rates follow the limits that the device holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "ddr_optimizer_e2e.h"
#include "lumo/lumo_device.h"

namespace {

using ddr::Count;
using ddr::Has;
using ddr::Lines;
using tix::e2e::ReadFile;
using tix::e2e::RunResult;

const char kTag[] = "[DdrOptimizer] ";

// The lines of the optimizer and of the QoS writes, in order.
std::vector<std::string> OptimizerLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& l : Lines(out)) {
        if (l.rfind(kTag, 0) == 0 || l.rfind("Successfully set: ", 0) == 0) {
            lines.push_back(l);
        }
    }
    return lines;
}

std::string AutoSection(int numSize, int numIterate, const std::string& vel = "[-10, 10]") {
    return R"({"mode": "auto", "autoMode": {"stressLevel": {"cpu": 3, "npu": 2, "vopu": 1},
      "stressNode": "default", "nnModel": "npu_stress.pxnn", "optAlg": "pso",
      "psoConf": {"psoSpaceBounds": {"cpu": [0, 51], "npu": [0, 51], "vopu": [0, 51]},
                  "psoVelBounds": {"cpu": )" +
           vel + R"(, "npu": )" + vel + R"(, "vopu": )" + vel + R"(},
                  "psoParams": {"numSize": )" +
           std::to_string(numSize) + R"(, "perTime": 30, "numIterate": )" + std::to_string(numIterate) +
           R"(, "w_v": 0.8, "w_p": 0.5, "w_g": 0.5},
                  "psoIndexs": {"beliefProb": 0.05, "aiWorseRate": 0.1, "camFpsBound": 28}}}})";
}

class DdrOptimizerE2E : public ::testing::Test {
  protected:
    void SetUp() override { run_.InstallStressProgram(tix::e2e::Bin("kibo_fake_loadforge")); }

    std::string RunDir() {
        const std::vector<std::string> dirs = run_.RunDirs();
        EXPECT_FALSE(dirs.empty());
        return dirs.empty() ? "" : dirs.back();
    }
    std::string OptLog() {
        return ReadFile(ddr::OptimizerRun::FileWithPrefix(RunDir() + "raw_data/ddr", "soc_ddr_opt_info_1_"));
    }
    std::vector<std::string> StressRuns() const {
        return Lines(ReadFile(run_.WorkDir() + "/virtual_node/runs.log"));
    }

    ddr::OptimizerRun run_;
};

// ---- manual mode ----

TEST_F(DdrOptimizerE2E, ManualModeOnAFreshDeviceAndTheSettingsStay) {
    RunResult r = run_.Run(R"({"mode": "manual", "manualMode": {"mpamName": ["cpu", "npu_dat"],
        "bwLow": [10, 60], "bwHigh": [40, 60], "hardLimit": [1, 2]}})");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // At reset every bus master uses partition 0, so the pass finds one partition unset.
    EXPECT_EQ(OptimizerLines(r.out),
              (std::vector<std::string>{
                  // The section is checked with the others, before anything runs.
                  "[DdrOptimizer] DdrOptimizer mode is : manual.",
                  "[DdrOptimizer] DdrOptimizer Start.",
                  "[DdrOptimizer] Start to init qos Config. ",
                  "[DdrOptimizer] Sys has not yet set Qos conf, using default settings. ",
                  "Successfully set: mpamid: 0 cpu , bw_low: 10, bw_high: 40, hardlimit: 1",
                  "Successfully set: mpamid: 5 npu_dat , bw_low: 51, bw_high: 51, hardlimit: 0",
                  "[DdrOptimizer] Successfully set new qos conf! DdrOptimizer finished!",
              }));
    // Standard error also holds the manager's lines about the environment files.
    std::string err;
    for (const std::string& l : Lines(r.err)) {
        if (l.rfind(kTag, 0) == 0) {
            err += l + "\n";
        }
    }
    EXPECT_EQ(err,
              "[DdrOptimizer] Warning! The bwHigh setting of npu_datis 60, which cannot be larger than 51! "
              "The bwHigh "
              "of npu_dat will be set to: 51\n"
              "[DdrOptimizer] Warning! The bwLow setting of npu_dat is 60, which cannot be larger than "
              "bwHigh: 51. The "
              "bwLow will be set to: 51\n"
              "[DdrOptimizer] Warning! Invalid hardLimit setting of npu_dat , which should be set to 0 or 1! "
              "Now is 2 "
              ". The hardLimit will be set to: 0.\n");
    EXPECT_TRUE(std::regex_match(ReadFile(RunDir() + "env_info/time_cost.log"),
                                 std::regex(R"(\[DdrOptimizer\] cost time: [0-9.e+-]+s\n)")));
    tix::lumo::DeviceState s = run_.State();
    EXPECT_EQ(s.Partition(0).bwHigh, 40U);
    EXPECT_EQ(s.Partition(0).bwLow, 10U);
    EXPECT_EQ(s.Partition(0).hardlimit, 1U);
    EXPECT_EQ(s.Partition(5).bwHigh, 51U);
    EXPECT_EQ(s.Partition(5).hardlimit, 0U);
    EXPECT_EQ(s.masters.at(0).priority, 5U);

    // A second run finds the settings of the first: no default pass, and what it does not touch stays.
    r = run_.Run(R"({"mode": "manual", "manualMode": {"mpamName": ["cpu"], "bwLow": [20], "bwHigh": [30],
        "hardLimit": [0]}})");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, "Sys has not yet set Qos conf"), 0U) << r.out;
    EXPECT_TRUE(Has(r.out, "Successfully set: mpamid: 0 cpu , bw_low: 20, bw_high: 30, hardlimit: 0\n"))
        << r.out;
    s = run_.State();
    EXPECT_EQ(s.Partition(0).bwHigh, 30U);
    EXPECT_EQ(s.Partition(5).bwHigh, 51U);
    EXPECT_EQ(s.Partition(5).bwLow, 51U);
}

TEST_F(DdrOptimizerE2E, BusMastersWiredToTheirPartitionsGetTheDefaultPass) {
    // Each bus master on its partition, no partition set: the pass writes the defaults of
    // nine entries; vopu_venc shares bus master 0 with cpu, which set partition 0 before it.
    ASSERT_TRUE(tix::lumo::UpdateState([](tix::lumo::DeviceState& s) {
        const std::pair<std::uint32_t, std::uint32_t> wiring[] = {{9, 5},  {10, 6}, {1, 2},   {2, 3},
                                                                  {15, 8}, {16, 9}, {17, 10}, {13, 7}};
        for (const auto& w : wiring) {
            s.masters[w.first].mpamId = w.second;
        }
    }));
    RunResult r = run_.Run(R"({"mode": "manual", "manualMode": {"mpamName": [], "bwLow": [1], "bwHigh": [2],
        "hardLimit": [1]}})");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, "[DdrOptimizer] Sys has not yet set Qos conf, using default settings. \n"), 9U)
        << r.out;
    EXPECT_EQ(Count(r.out, "Successfully set: "), 0U) << r.out;
    EXPECT_TRUE(Has(r.err, "[DdrOptimizer] Warning! The mpamName is empty! Keep the default qos setting!\n"));
    EXPECT_TRUE(Has(r.out, "[DdrOptimizer] Successfully set new qos conf! DdrOptimizer finished!\n"));
    const tix::lumo::DeviceState s = run_.State();
    for (std::uint32_t id : {0U, 2U, 3U, 5U, 6U, 7U, 8U, 9U, 10U}) {
        EXPECT_EQ(s.Partition(id).bwHigh, 51U) << id;
        EXPECT_EQ(s.Partition(id).bwLow, 0U) << id;
        EXPECT_EQ(s.Partition(id).hardlimit, 1U) << id;
    }
    EXPECT_EQ(s.Partition(1).bwHigh, LUMO_QOS_UNSET_BW_HIGH);
}

// A refused section is refused with the others, before the run starts: no default
// reaches the device and no tree is made.
TEST_F(DdrOptimizerE2E, ARefusedConfigurationTouchesNeitherTheDeviceNorTheTree) {
    RunResult r = run_.Run(R"({"mode": "manual", "manualMode": {"mpamName": ["cpu"], "bwLow": [1.5],
        "bwHigh": [20], "hardLimit": [1]}})");
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(
        Has(r.err,
            "[DdrOptimizer] Illegal bwLows type! It should be uint.\n"
            "[DdrOptimizer] parameter DdrOptimizer.manualMode.bwLow[0]: expected a whole number of GB/s "
            "up to bwHigh, found 1.5\n"
            "[DdrOptimizer] Error occurs when parsing the qos config\n"
            "[KiboManager] Options check for optimizer mode DdrOptimizer failed!\n"
            "[KiboManager] Some illegal config settings found, failed to start !\n"))
        << r.err;
    EXPECT_FALSE(Has(r.out, "[DdrOptimizer] DdrOptimizer Start.")) << r.out;
    EXPECT_TRUE(run_.RunDirs().empty());
    EXPECT_EQ(run_.State().Partition(0).bwHigh, LUMO_QOS_UNSET_BW_HIGH);
}

// ---- auto mode ----

// The numbers of a "best ... setting: 0 : a,  3 : b,  5 : c,  " line.
std::map<int, int> Setting(const std::string& line) {
    std::map<int, int> m;
    static const std::regex pair(R"((\d+) : (-?\d+),  )");
    for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
        m[std::stoi((*it)[1])] = std::stoi((*it)[2]);
    }
    return m;
}

double Number(const std::string& text) {
    return std::stod(text);
}

// The mean of a kind in a "benchmark : npu : x,  cpu : y, ..." line.
double Mean(const std::string& line, const std::string& kind) {
    const std::size_t pos = line.find(" " + kind + " : ");
    return pos == std::string::npos ? -1 : Number(line.substr(pos + kind.size() + 4));
}

// The number of the particle taken in the initialisation with the highest cpu t-value
// above the start setting's 0 (the first of equal ones), or 0 when none beats it. A
// rising rate does not make the last particle the best: a candidate whose rates differ
// from the baseline's by the same amount on every line has an infinite t-value.
std::size_t BestParticle(const std::string& out) {
    static const std::regex taken(R"(\[DdrOptimizer\] ======= pso num: (\d+) =======, cpu t-value: (\S+))");
    std::size_t best = 0;
    double bestT = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), taken), end; it != end; ++it) {
        const double t = Number((*it)[2]);
        if (t > bestT) {
            best = std::stoul((*it)[1]);
            bestT = t;
        }
    }
    return best;
}

// The device holds the limits that the stress run of the best particle saw (runs.log:
// the baseline, then one run per particle when every candidate passes), or the start
// setting.
void ExpectBestParticleApplied(const tix::lumo::DeviceState& s, const std::vector<std::string>& runs,
                               const std::string& out) {
    const std::size_t best = BestParticle(out);
    SCOPED_TRACE("best particle " + std::to_string(best));
    ASSERT_LT(best, runs.size()) << out;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(runs[best], m, std::regex(R"(cpu (\d+) (\d+) npu (\d+) (\d+) vopu (\d+) (\d+))")))
        << runs[best];
    const std::uint32_t ids[3] = {0, 5, 3};
    for (std::size_t k = 0; k < 3; ++k) {
        const tix::lumo::PartitionSetting p = s.Partition(ids[k]);
        EXPECT_EQ(p.bwLow, best == 0 ? 0U : std::stoul(m[1 + 2 * k])) << ids[k];
        EXPECT_EQ(p.bwHigh, best == 0 ? 51U : std::stoul(m[2 + 2 * k])) << ids[k];
    }
}

TEST_F(DdrOptimizerE2E, AutoModeSearchesAndLeavesTheBestLimits) {
    RunResult r = run_.Run(AutoSection(3, 2));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> log = Lines(OptLog());
    ASSERT_FALSE(log.empty());

    // The progress log holds the logged lines, also printed, in the same order.
    std::vector<std::string> printed = OptimizerLines(r.out);
    std::size_t at = 0;
    for (const std::string& l : log) {
        while (at < printed.size() && printed[at] != l) {
            ++at;
        }
        ASSERT_LT(at, printed.size()) << "not printed in order: " << l;
    }

    // Its structure: each particle step follows one to four attempts.
    std::vector<std::string> steps;
    std::vector<double> taken;
    int attempts = 0;
    int totalAttempts = 0;
    std::map<int, std::vector<std::string>> iterations;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const std::string& l = log[i];
        ASSERT_EQ(l.rfind(kTag, 0), 0U) << l;
        const std::string body = l.substr(sizeof kTag - 1);
        if (body.rfind("t-value  cpu : ", 0) == 0) {
            ++attempts;
            ++totalAttempts;
            continue;
        }
        if (body.rfind("Warning! The bwLow of mpamid ", 0) == 0) {
            continue;  // a floor lowered to its ceiling before the write
        }
        std::smatch m;
        if (std::regex_match(body, m,
                             std::regex(R"(======= (update )?pso num: (\d) =======,? ?cpu t-value: (.*))"))) {
            EXPECT_GE(attempts, 1) << l;
            EXPECT_LE(attempts, 4) << l;
            attempts = 0;
            taken.push_back(Number(m[3]));
            steps.push_back(std::string(m[1]) + m[2].str());
            continue;
        }
        if (std::regex_match(body, m, std::regex(R"(======= iter num: (\d) ======= )"))) {
            ASSERT_LT(i + 3, log.size());
            iterations[std::stoi(m[1])] = {log[i + 1], log[i + 2], log[i + 3]};
            steps.push_back("iter" + m[1].str());
            i += 3;
            continue;
        }
        EXPECT_EQ(attempts, 0) << l;
        steps.push_back(body);
    }
    ASSERT_EQ(steps.size(), 17U);
    EXPECT_EQ(steps,
              (std::vector<std::string>{
                  "======= start to collect bencharmk perf =======", "======= start to init pso =======", "1",
                  "2", "3", "======= start to search qos setting =======", "update 1", "update 2", "update 3",
                  "iter1", "update 1", "update 2", "update 3", "iter2",
                  "======= DDR Optimizer result =======", steps[15], steps[16]}));
    EXPECT_EQ(steps[15].rfind("benchmark : npu : ", 0), 0U) << steps[15];
    EXPECT_EQ(steps[16].rfind("optimized : npu : ", 0), 0U) << steps[16];
    EXPECT_TRUE(Has(r.out, "[DdrOptimizer] ======= pso num: 3 =======, cpu t-value: "));
    EXPECT_TRUE(Has(r.out, "[DdrOptimizer] pso init finished.\n"));
    EXPECT_LE(Count(r.out, "[DdrOptimizer] Successfully update global best position!!\n"), 3U);

    // One stress run for the baseline and one per attempt, each as the optimizer starts it.
    const std::vector<std::string> runs = StressRuns();
    EXPECT_EQ(runs.size(), 1U + static_cast<std::size_t>(totalAttempts));
    for (const std::string& l : runs) {
        EXPECT_TRUE(Has(l, " ./virtual_node/config/Config.yaml --allocGroup=default_dm | ")) << l;
    }
    EXPECT_EQ(Lines(ReadFile(ddr::OptimizerRun::FileWithPrefix(RunDir() + "raw_data/ddr",
                                                               "soc_ddr_stress_info_1_")))
                  .size(),
              30U);

    // The global best is the best t-value taken (or the start setting at 0), and never falls.
    double best = 0;
    for (double t : taken) {
        if (!std::isnan(t)) {
            best = std::max(best, t);
        }
    }
    const double best1 = Number(iterations[1][2].substr(iterations[1][2].find(": ") + 2));
    const double best2 = Number(iterations[2][2].substr(iterations[2][2].find(": ") + 2));
    EXPECT_LE(best1, best2);
    EXPECT_NEAR(best2, best, 1e-6);
    const double baseCpu = Mean(steps[15], "cpu");
    const double bestCpu = Mean(steps[16], "cpu");
    if (best2 > 0) {
        EXPECT_GT(bestCpu, baseCpu) << steps[15] << "\n" << steps[16];
    } else {
        EXPECT_EQ(bestCpu, 0.0);
    }

    // The device holds the best limits, soft; every candidate written had floor <= ceiling.
    const std::map<int, int> lows = Setting(iterations[2][0]);
    const std::map<int, int> highs = Setting(iterations[2][1]);
    ASSERT_EQ(lows.size(), 3U) << iterations[2][0];
    const tix::lumo::DeviceState s = run_.State();
    for (int id : {0, 3, 5}) {
        EXPECT_EQ(s.Partition(static_cast<std::uint32_t>(id)).bwLow, static_cast<std::uint32_t>(lows.at(id)))
            << id;
        EXPECT_EQ(s.Partition(static_cast<std::uint32_t>(id)).bwHigh,
                  static_cast<std::uint32_t>(highs.at(id)))
            << id;
        EXPECT_EQ(s.Partition(static_cast<std::uint32_t>(id)).hardlimit, 0U) << id;
    }
    int candidates = 0;
    for (const tix::lumo::CallRecord& c : s.calls) {
        if (c.call != "set" || c.subCmd != LUMO_QOS_PARTITION || c.data.size() < 16 || c.data[12] != 0) {
            continue;  // the hard default of the start-up pass
        }
        const int high = c.data[4] | (c.data[5] << 8);
        const int low = c.data[8] | (c.data[9] << 8);
        EXPECT_LE(low, high);
        if (!(low == 0 && high == 51)) {
            EXPECT_EQ(low % 2, 0);
            EXPECT_EQ(high % 2, 0);
            EXPECT_LE(high, 50);
        }
        ++candidates;
    }
    // Three partitions per attempt, and the final application.
    EXPECT_EQ(candidates, 3 * (totalAttempts + 1));
}

TEST_F(DdrOptimizerE2E, SearchEdges) {
    {
        SCOPED_TRACE("numSize 0: the start setting is applied");
        RunResult r = run_.Run(AutoSection(0, 2));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string log = OptLog();
        EXPECT_EQ(Count(log, "pso num:"), 0U);
        EXPECT_EQ(Count(log,
                        "[DdrOptimizer]   best bwLow setting: 0 : 0,  3 : 0,  5 : 0,  \n"
                        "[DdrOptimizer]   best bwHigh setting: 0 : 51,  3 : 51,  5 : 51,  \n"
                        "[DdrOptimizer]   best cpu perf: 0.000000\n"),
                  2U)
            << log;
        EXPECT_TRUE(
            Has(log,
                "[DdrOptimizer] optimized : npu : 0.000000,  cpu : 0.000000,  vopu : 0.000000,  isp : "
                "0.000000,  \n"));
        EXPECT_EQ(StressRuns().size(), 1U);
        const tix::lumo::DeviceState s = run_.State();
        for (std::uint32_t id : {0U, 3U, 5U}) {
            EXPECT_EQ(s.Partition(id).bwLow, 0U);
            EXPECT_EQ(s.Partition(id).bwHigh, 51U);
            EXPECT_EQ(s.Partition(id).hardlimit, 0U);
        }
    }
    {
        SCOPED_TRACE("numIterate 0: the best of the initial swarm is applied");
        RunResult r = run_.Run(AutoSection(2, 0), {{"LF_FAKE_MODE", "rising"}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string log = OptLog();
        EXPECT_TRUE(Has(log,
                        "[DdrOptimizer] ======= start to search qos setting =======\n"
                        "[DdrOptimizer] ======= DDR Optimizer result =======\n"))
            << log;
        EXPECT_EQ(Count(log, "iter num"), 0U);
        // Every candidate passes here: the baseline and one run per particle, after the
        // baseline of the run above.
        const std::vector<std::string> runs = StressRuns();
        ASSERT_EQ(runs.size(), 4U);
        ExpectBestParticleApplied(run_.State(), {runs.begin() + 1, runs.end()}, r.out);
    }
}

TEST_F(DdrOptimizerE2E, FailuresEndTheSearch) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::uint32_t failWritesAfter;  // 0: none
        std::size_t runs;               // stress runs made
        std::string err;                // a fragment of standard error
    } cases[] = {
        {"the baseline run fails",
         {{"LF_FAKE_EXIT", "3"}},
         0,
         1,
         "[DdrOptimizer] Failed to run loadforge!\n[DdrOptimizer] Failed to get base perf data.\n"},
        {"a run with one sample",
         {{"LF_FAKE_LINES", "5"}},
         0,
         1,
         "[DdrOptimizer] Failed to get stress perfs.\n[DdrOptimizer] Failed to get base perf data.\n"},
        // The start-up pass writes partition 0; every candidate write after it fails.
        {"device writes fail in the initialisation",
         {},
         1,
         1,
         "[DdrOptimizer] Set new qos conf fail when pso init.\n"
         "[dev:0] set cpu qos config failed, ret = 4\n"
         "[DdrOptimizer] Set new qos conf fail when pso init.\n"
         "[dev:0] set cpu qos config failed, ret = 4\n"
         "[DdrOptimizer] Set new qos conf fail when pso init.\n"
         "[DdrOptimizer] Failed to init pso state.\n"},
        // The one particle is taken at once; from then on the device refuses.
        {"device writes fail in the search",
         {{"LF_FAKE_MODE", "rising"}, {"LF_FAKE_FAIL_WRITES_FROM_RUN", "2"}},
         0,
         2,
         "[dev:0] set  qos config failed, ret = 4\n"
         "[DdrOptimizer] Set new qos conf fail.\n"
         "[DdrOptimizer] Failed to run pso alg.\n"},
        {"a stress run fails in the search",
         {{"LF_FAKE_MODE", "rising"}, {"LF_FAKE_EXIT_FROM_RUN", "3"}},
         0,
         3,
         "[DdrOptimizer] Failed to run loadforge!\n[DdrOptimizer] Failed to get pref datas.\n"
         "[DdrOptimizer] Failed to run pso alg.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ddr::OptimizerRun run;
        run.InstallStressProgram(tix::e2e::Bin("kibo_fake_loadforge"));
        if (k.failWritesAfter != 0) {
            run.AddWriteFailure(k.failWritesAfter);
        }
        RunResult r = run.Run(AutoSection(1, 1), k.env);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, k.err + "[DdrOptimizer] Failed to update qos config!\n")) << r.err;
        EXPECT_EQ(Lines(ReadFile(run.WorkDir() + "/virtual_node/runs.log")).size(), k.runs) << r.out;
        EXPECT_FALSE(Has(r.out, "DDR Optimizer result"));
    }
    // Without the launcher nothing runs.
    std::filesystem::remove(run_.Root() + "/bin/permexec");
    RunResult r = run_.Run(AutoSection(1, 1));
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        Has(r.err, "[DdrOptimizer] Failed to run loadforge!\n[DdrOptimizer] Failed to get base perf data.\n"))
        << r.err;
    EXPECT_TRUE(StressRuns().empty());
}

TEST_F(DdrOptimizerE2E, AStopDuringTheInitialisationAppliesTheBestSoFar) {
    // Five particles of a second each: the stop comes during the initialisation even when
    // this test sees the first one late.
    auto kibo = tix::e2e::Process::Start(
        run_.Options(AutoSection(5, 2), {{"LF_FAKE_MODE", "rising"}, {"LF_FAKE_SLEEP_MS", "1000"}}));
    ASSERT_TRUE(kibo->WaitForStdout("[DdrOptimizer] ======= pso num: 1 =======", 60000)) << kibo->Stdout();
    kibo->Signal(SIGINT);
    ASSERT_NE(kibo->Wait(60000), tix::e2e::kTimedOut);
    kibo->Drain();
    const std::string out = kibo->Stdout();
    // The run in progress when the signal came ends and counts; no further particle is
    // taken and the search makes no attempt.
    const std::size_t signal = out.find("[KiboManager] Signal Interactive attention received.\n");
    ASSERT_NE(signal, std::string::npos) << out;
    const std::size_t particles = Count(out, "======= pso num: ");
    EXPECT_GE(particles, 1U);
    EXPECT_LE(Count(out.substr(signal), "======= pso num: "), 1U) << out;
    EXPECT_LT(particles, 5U) << out;
    EXPECT_EQ(Count(out, "update pso num"), 0U);
    EXPECT_EQ(Count(out, "[DdrOptimizer]   best cpu perf: "), 2U) << out;
    EXPECT_TRUE(Has(out, "[DdrOptimizer] ======= DDR Optimizer result =======\n"));
    EXPECT_TRUE(Has(out, "[DdrOptimizer] Successfully set new qos conf! DdrOptimizer finished!\n"));
    // Every candidate passes here: the baseline and one run per particle.
    const std::vector<std::string> runs = StressRuns();
    EXPECT_EQ(runs.size(), 1U + Count(out, "t-value  cpu : "));
    ASSERT_EQ(runs.size(), 1U + particles) << out;
    ExpectBestParticleApplied(run_.State(), runs, out);
}

}  // namespace
