/*
 * Checks the logging front end through the platform logger's capture: lines written before and
 * after initialisation reach one context with their level, tag and limit, and a failed
 * initialisation prints one line without stopping later output.
 */
#include <gtest/gtest.h>

#include <string>

#include "ara/vandu/common/log/logging.h"
#include "logging/wrdn_log.h"

using ara::vandu::common::log::LogLevel;
using ara::vandu::common::log::LogManager;

TEST(WrdnLog, LevelsTagAndLimitReachTheWrdnContext) {
    auto& mgr = LogManager::GetInstance();
    mgr.SetLevel(LogLevel::kVerbose);
    auto capture = mgr.Capture();
    // This line takes the fallback logger and becomes record 0, which is why the level checks
    // below start at index 1.
    tix::WrdnLog::Verbose() << "before init";
    tix::WrdnLog::InitLog();
    tix::WrdnLog::Error() << "e " << 1;
    tix::WrdnLog::Warn() << "w";
    tix::WrdnLog::Info() << "i";
    tix::WrdnLog::Verbose() << "v";
    tix::WrdnLog::Warn("Snapshot_Disabled", 500U) << "limited";
    const auto records = capture->Records();
    ASSERT_EQ(records.size(), 6U);
    for (const auto& r : records) {
        EXPECT_EQ(r.ctxId, "WRDN");
    }
    EXPECT_EQ(records[1].level, LogLevel::kError);
    EXPECT_EQ(records[1].text, "e 1");
    EXPECT_EQ(records[2].level, LogLevel::kWarn);
    EXPECT_FALSE(records[2].limit.Applied());
    EXPECT_EQ(records[4].level, LogLevel::kVerbose);
    EXPECT_EQ(records[5].tag, "Snapshot_Disabled");
    EXPECT_TRUE(records[5].limit.Applied());
    EXPECT_EQ(records[5].limit.limitValue, 500U);
}

TEST(WrdnLog, UnusableLoggerPrintsOneLineAndCarriesOn) {
    auto& mgr = LogManager::GetInstance();
    mgr.SetFailInit(true);
    testing::internal::CaptureStdout();
    tix::WrdnLog::InitLog();
    const std::string out = testing::internal::GetCapturedStdout();
    // The manager is shared by the whole process, so the failure is switched off again before the
    // checks; left on, it would reach later initialisations.
    mgr.SetFailInit(false);
    EXPECT_EQ(out, "[ERROR]: Log init failed!\n");
    auto capture = mgr.Capture();
    tix::WrdnLog::Info() << "still logging";
    EXPECT_TRUE(capture->Contains("still logging"));
}
