/*
 * Checks the TixLog streams through the records a capture on the shared LogManager collects, and
 * through Reason objects that remember a line of their own thread. The tests share process-wide
 * state: the logger instance, the level and the sink. The first one streams before any InitLog
 * call, so it belongs ahead of the others; the last one restores the level and clears the sink.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "tix/tools/tix_log.h"

namespace lg = ara::vandu::common::log;

TEST(TixLog, StreamsBeforeInitAreInert) {
    tix::TixLog::Error() << "dropped";  // must not crash
    SUCCEED();
}

TEST(TixLog, InitOnceAndLimitDescriptors) {
    auto cap = lg::LogManager::GetInstance().Capture();
    for (int i = 0; i < 5; ++i) {
        tix::TixLog::InitLog();
    }
    auto first = tix::TixLog::GetInstance();
    ASSERT_TRUE(first);
    tix::TixLog::InitLog();
    EXPECT_EQ(first, tix::TixLog::GetInstance());
    tix::TixLog::Error(std::string("TixEventEcho_TruncateMsg1") + "PduA", 500) << "cut";
    tix::TixLog::Error() << "plain";
    // Exactly two records also shows that the repeated InitLog calls add none of their own to the
    // capture.
    auto recs = cap->Records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].level, lg::LogLevel::kError);
    EXPECT_EQ(recs[0].tag, "TixEventEcho_TruncateMsg1PduA");
    EXPECT_EQ(recs[0].limit.limitValue, 500u);
    EXPECT_TRUE(recs[0].limit.Applied());
    EXPECT_EQ(recs[0].ctxId, "TIXT");
    EXPECT_EQ(recs[1].tag, "");
    EXPECT_FALSE(recs[1].limit.Applied());
}

// A Reason keeps the first warning or error line of its thread (not of
// another) as the line reads in the log, and does so with the level off too;
// the log still gets the line where its level is on.
TEST(TixLog, AReasonKeepsTheFirstWarningOrErrorLine) {
    tix::TixLog::InitLog();
    auto cap = lg::LogManager::GetInstance().Capture();
    // Saved because the loop ends with the level at kOff, which would otherwise carry over into
    // later tests.
    const lg::LogLevel level = lg::LogManager::GetInstance().Level();
    for (const lg::LogLevel shown : {lg::LogLevel::kVerbose, lg::LogLevel::kOff}) {
        lg::LogManager::GetInstance().SetLevel(shown);
        cap->Clear();
        const tix::TixLog::Reason reason;
        tix::TixLog::Info() << "not a reason";
        {
            const tix::TixLog::Reason inner;
            tix::TixLog::Error() << "inner " << 7;
            EXPECT_EQ(inner.Text(), "inner 7");
        }
        EXPECT_EQ(reason.Text(), "") << "the inner scope took the line";
        // A null C string must add nothing to the line, and the uint8_t must print as the number
        // 3, not as a character.
        const char* none = nullptr;
        tix::TixLog::Warn() << "value " << static_cast<std::uint8_t>(3) << ' ' << true << ' ' << -2 << ' '
                            << 1.5 << none << std::string(" beyond uint8_t range.");
        tix::TixLog::Error() << "a second line";
        EXPECT_EQ(reason.Text(), "value 3 true -2 1.5 beyond uint8_t range.");
        EXPECT_EQ(cap->Contains("value 3 true -2 1.5 beyond uint8_t range."), shown != lg::LogLevel::kOff);
    }
    lg::LogManager::GetInstance().SetLevel(level);
    const tix::TixLog::Reason mine;
    // Joined at once, so the other thread's warning has been written before the check.
    std::thread([] { tix::TixLog::Warn() << "another thread's"; }).join();
    EXPECT_EQ(mine.Text(), "");
    lg::LogManager::GetInstance().SetSink(nullptr);
}
