#include <gtest/gtest.h>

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
