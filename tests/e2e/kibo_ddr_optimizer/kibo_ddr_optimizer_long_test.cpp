// One short search against the real loadforge (each of its runs takes 40 s): the
// baseline, one particle and the result, with the rates loadforge really measured.
#include <gtest/gtest.h>

#include "ddr_optimizer_e2e.h"

namespace {

using ddr::Has;
using ddr::Lines;

TEST(DdrOptimizerLong, OneParticleAgainstTheRealLoadforge) {
    ddr::OptimizerRun run;
    run.LinkVirtualNode(LOADFORGE_TREE);
    const std::string section = R"({"mode": "auto", "autoMode": {"stressLevel": {"cpu": 2},
      "stressNode": "default", "nnModel": "npu_stress.pxnn", "optAlg": "pso",
      "psoConf": {"psoSpaceBounds": {"cpu": [0, 51], "npu": [0, 51], "vopu": [0, 51]},
                  "psoVelBounds": {"cpu": [-10, 10], "npu": [-10, 10], "vopu": [-10, 10]},
                  "psoParams": {"numSize": 1, "numIterate": 0}}}})";
    // One baseline and one to four attempts of 40 s each.
    tix::e2e::RunResult r = run.Run(section, {}, 600000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> dirs = run.RunDirs();
    ASSERT_EQ(dirs.size(), 1U);
    const std::string log = tix::e2e::ReadFile(
        ddr::OptimizerRun::FileWithPrefix(dirs[0] + "raw_data/ddr", "soc_ddr_opt_info_1_"));
    EXPECT_TRUE(Has(log,
                    "[DdrOptimizer] ======= start to collect bencharmk perf =======\n"
                    "[DdrOptimizer] ======= start to init pso =======\n"))
        << log;
    EXPECT_TRUE(Has(log, "[DdrOptimizer] ======= pso num: 1 =======, cpu t-value: ")) << log;
    EXPECT_TRUE(Has(log,
                    "[DdrOptimizer] ======= start to search qos setting =======\n"
                    "[DdrOptimizer] ======= DDR Optimizer result =======\n"))
        << log;
    // The baseline's means are loadforge's real rates: every load kind ran.
    std::string benchmark;
    for (const std::string& l : Lines(log)) {
        if (l.rfind("[DdrOptimizer] benchmark : ", 0) == 0) {
            benchmark = l;
        }
    }
    ASSERT_FALSE(benchmark.empty()) << log;
    for (const char* kind : {"npu", "cpu", "vopu"}) {
        const std::size_t pos = benchmark.find(std::string(kind) + " : ");
        ASSERT_NE(pos, std::string::npos) << benchmark;
        EXPECT_GT(std::stod(benchmark.substr(pos + std::string(kind).size() + 3)), 0.0) << benchmark;
    }
    EXPECT_TRUE(Has(benchmark, "isp : 30.000000,  ")) << benchmark;
    // The stress output holds the last run's report: one line per second of its 40.
    const std::string stress = tix::e2e::ReadFile(
        ddr::OptimizerRun::FileWithPrefix(dirs[0] + "raw_data/ddr", "soc_ddr_stress_info_1_"));
    EXPECT_GE(Lines(stress).size(), 30U) << stress;
    const tix::lumo::DeviceState s = run.State();
    for (std::uint32_t id : {0U, 3U, 5U}) {
        EXPECT_LE(s.Partition(id).bwLow, s.Partition(id).bwHigh) << id;
        EXPECT_LE(s.Partition(id).bwHigh, 51U) << id;
        EXPECT_EQ(s.Partition(id).hardlimit, 0U) << id;
    }
}

}  // namespace
