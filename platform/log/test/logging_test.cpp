#include <gtest/gtest.h>

#include "ara/vandu/common/log/logging.h"

namespace lg = ara::vandu::common::log;

TEST(Log, CaptureSeesLevelsTagsAndLines) {
    auto cap = lg::LogManager::GetInstance().Capture();
    lg::Log::InitLogging("WRDN", "ARA_LOG", 3, 1, "");
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kVerbose);
    auto log = lg::Log::GetLog("WRDN");
    ASSERT_TRUE(log->IsValid());
    log->Info() << "[EventRegistry][count=" << 3 << ", ok=" << true << "]";
    log->Warn("Snapshot_Disabled", {500, true}) << "disabled";
    log->Verbose() << static_cast<std::uint8_t>(7) << ' ' << -2LL;
    auto recs = cap->Records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].text, "[EventRegistry][count=3, ok=true]");
    EXPECT_EQ(recs[0].appId, "WRDN");
    EXPECT_EQ(recs[1].tag, "Snapshot_Disabled");
    EXPECT_EQ(recs[1].limit.limitValue, 500u);
    EXPECT_TRUE(recs[1].limit.Applied());
    EXPECT_EQ(recs[2].text, "7 -2");
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "disabled"));
}

TEST(Log, LevelFilterAndRateLimit) {
    auto cap = lg::LogManager::GetInstance().Capture();
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kWarn);
    auto log = lg::Log::GetLog("TIXT");
    log->Info() << "hidden";
    EXPECT_FALSE(log->Info().Active());
    EXPECT_EQ(cap->Count("hidden"), 0u);
    for (int i = 0; i < 10; ++i) {
        log->Error("tag1", {3, 2}) << "limited " << i;
    }
    EXPECT_EQ(cap->Count("limited"), 3u);
    EXPECT_EQ(lg::LogManager::GetInstance().Suppressed("tag1"), 7u);
    // untagged lines are never limited
    for (int i = 0; i < 5; ++i) {
        log->Error() << "plain";
    }
    EXPECT_EQ(cap->Count("plain"), 5u);
}

TEST(Log, FailSwitch) {
    lg::LogManager::GetInstance().SetFailInit(true);
    EXPECT_FALSE(lg::Log::GetLog("X")->IsValid());
    EXPECT_FALSE(lg::Log::InitLog("", "TIXT", ""));
    lg::LogManager::GetInstance().SetFailInit(false);
    EXPECT_TRUE(lg::Log::InitLog("", "TIXT", ""));
}

TEST(Log, ALongValueIsCutToABoundedLength) {
    auto cap = lg::LogManager::GetInstance().Capture();
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kVerbose);
    auto log = lg::Log::GetLog("WRDN");
    const std::string name(8u << 20, 'n');
    log->Info() << "node " << name << " registered";
    log->Info() << "node " << name.c_str() << " registered";
    log->Info() << "node " << std::string(4096, 'k') << ".";
    auto recs = cap->Records();
    ASSERT_EQ(recs.size(), 3u);
    const std::string cut = "node " + std::string(4096, 'n') + "...(8388608 bytes) registered";
    EXPECT_EQ(recs[0].text, cut);
    EXPECT_EQ(recs[1].text, cut);
    EXPECT_EQ(recs[2].text, "node " + std::string(4096, 'k') + ".");
}
