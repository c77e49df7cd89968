// perf bench sched pipe (about 24 s here): label "long".
#include <rapidjson/document.h>

#include "kibo_profiling_common.h"

namespace kibo_profiling {
namespace {

// The benchmark title is itself a key of the record: content[0]["Sched/pipe benchmark"][0] holds
// the figures. The raw log and the record each carry a 17-digit stamp in their name, and one of
// each is expected.
TEST_F(KiboRun, PipeBenchmarkRecord) {
    tix::e2e::RunResult r = Kibo(Modes(R"("BenchCollector")", R"(, "BenchCollector": {"job": ["pipe"]})"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string run = RunDir();
    ASSERT_EQ(Files(run + "raw_data/bench/", "bench_sched_pipe_\\d{17}\\.log").size(), 1U);
    const auto records = Files(run + "json/", "soc_cpu_bench_info_\\d{17}\\.data");
    ASSERT_EQ(records.size(), 1U);
    rapidjson::Document doc;
    doc.Parse(tix::e2e::ReadFile(run + "json/" + records[0]).c_str());
    ASSERT_TRUE(doc.IsObject());
    const rapidjson::Value& inner = doc["content"][0]["Sched/pipe benchmark"][0];
    EXPECT_STREQ(inner["Description"].GetString(), "Executed 1000000 pipe operations between two processes");
    // regex_match has to cover the whole string, so "12.345" passes while "12.345 [sec]" or "12"
    // fails. The rate below must be digits alone.
    EXPECT_TRUE(std::regex_match(inner["Total time"].GetString(), std::regex("[0-9]+\\.[0-9]+")));
    EXPECT_TRUE(
        std::regex_match(inner["time cost per operation"].GetString(), std::regex("[0-9]+\\.[0-9]+")));
    EXPECT_TRUE(std::regex_match(inner["operations per second"].GetString(), std::regex("[0-9]+")));
}

}  // namespace
}  // namespace kibo_profiling
