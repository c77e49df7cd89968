/*
 * Pins the table that RegisterMissions fills: the exact names in each of the four maps, and what
 * the factories stored there do when called. The first test compares the key lists, the second
 * builds missions through the factories and probes them with a configuration that has no sections.
 */
#include <gtest/gtest.h>

#include "kibo/framework/mission_table.h"

namespace kibo {
namespace {

// Uses only the string key, so it serves all four tables although their factory types differ. The
// maps are ordered, so the keys come out sorted and the expected lists do not depend on
// registration order.
template <typename Map>
std::vector<std::string> Keys(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& kv : map) {
        keys.push_back(kv.first);
    }
    return keys;
}

TEST(KiboMissionTable, HoldsTheTwentyEightNames) {
    MissionRegistry registry;
    RegisterMissions(registry);
    // The counts are 17 collectors, 6 analyzers, 1 optimizer and 4 comparators, 28 in all; a newly
    // registered mission must be added to its list here.
    EXPECT_EQ(Keys(registry.Collectors()),
              (std::vector<std::string>{"AcpuCollector", "BenchCollector", "CacheGrindCollector",
                                        "CallGrindCollector", "CpuCollector", "CpuPeakCollector",
                                        "DdrCollector", "HotFunCollector", "LibCollector", "MassifCollector",
                                        "MbufCollector", "MemCollector", "NpuCoreCollector", "SchedCollector",
                                        "SysCallCollector", "TopdownCollector", "VopuCollector"}));
    EXPECT_EQ(Keys(registry.Analyzers()),
              (std::vector<std::string>{"AcpuAnalyzer", "CorrelationAnalyzer", "CpuAnalyzer", "DdrAnalyzer",
                                        "MemAnalyzer", "SchedAnalyzer"}));
    EXPECT_EQ(Keys(registry.Optimizers()), (std::vector<std::string>{"DdrOptimizer"}));
    EXPECT_EQ(Keys(registry.Comparators()), (std::vector<std::string>{"CpuComparator", "DdrComparator",
                                                                      "HotFunComparator", "MemComparator"}));
    EXPECT_EQ(registry.Collectors().count("cpucollector"), 0U);
}

TEST(KiboMissionTable, FactoriesBuildUnderTheirNameAndAppend) {
    MissionRegistry registry;
    RegisterMissions(registry);
    rapidjson::Document config;
    config.SetObject();
    CollectorList collectors;
    for (const auto& kv : registry.Collectors()) {
        kv.second(kv.first, collectors);
        ASSERT_EQ(collectors.back()->Name(), kv.first);
        // Without its section the option check fails with a line of its own.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(collectors.back()->CheckOption(config, "collector"));
        // rfind with position 0 can match only at the start, so the result 0 means the output
        // begins with the tag, for example "[CpuCollector]".
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[" + kv.first + "]", 0), 0U) << kv.first;
    }
    EXPECT_EQ(collectors.size(), 17U);

    AnalyzerList analyzers;
    registry.Analyzers().at("CpuAnalyzer")("CpuAnalyzer", analyzers);
    // A second call with the same name appends another object; it neither replaces nor reuses the
    // first.
    registry.Analyzers().at("CpuAnalyzer")("CpuAnalyzer", analyzers);
    ASSERT_EQ(analyzers.size(), 2U);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(analyzers[1]->Analyze(config, "/opt/usr/x/", &g_stopFlag));
    testing::internal::GetCapturedStderr();

    VersionMap versions{{"v1", "/opt/usr/old/"}};
    ComparatorList comparators;
    registry.Comparators().at("MemComparator")("MemComparator", versions, comparators);
    // Changed after the build, so a comparator that held a reference would show v2 as well. The v1
    // path already ends in "/", so the constructor leaves it as it is and the maps compare equal.
    versions["v2"] = "/opt/usr/other/";
    ASSERT_EQ(comparators.size(), 1U);
    EXPECT_EQ(comparators[0]->Versions(), (VersionMap{{"v1", "/opt/usr/old/"}}));  // a copy
}

}  // namespace
}  // namespace kibo
