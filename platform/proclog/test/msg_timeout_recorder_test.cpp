/*
 * Fills the process-wide recorder past both of its limits and checks which lines and messages
 * survive.
 */
#include <gtest/gtest.h>

#include <string>

#include "tix/platform/proclog/msg_timeout_recorder.h"

using tix::platform::proclog::MsgTimeoutRecorder;

TEST(MsgTimeoutRecorder, KeepsTheNewestLinesPerMessageAndBoundsMessages) {
    auto& r = MsgTimeoutRecorder::GetInstance();
    r.Clear();
    EXPECT_TRUE(r.GetRecords(1, 2, "g").empty());
    for (std::size_t i = 0; i < MsgTimeoutRecorder::kMaxLines + 3; ++i) {
        r.AddRecord(1, 2, "g", "line" + std::to_string(i));
    }
    const auto lines = r.GetRecords(1, 2, "g");
    ASSERT_EQ(lines.size(), MsgTimeoutRecorder::kMaxLines);
    // 259 lines went in, line0 to line258, so the first three are gone.
    EXPECT_EQ(lines.front(), "line3");
    EXPECT_TRUE(r.GetRecords(2, 1, "g").empty());
    // With message (1, 2, "g") already held, the 1024th new key evicts just that one.
    for (std::uint32_t i = 0; i < MsgTimeoutRecorder::kMaxMessages; ++i) {
        r.AddRecord(100 + i, 2, "g", "x");
    }
    EXPECT_TRUE(r.GetRecords(1, 2, "g").empty());  // oldest message dropped
    EXPECT_EQ(r.GetRecords(100, 2, "g").size(), 1U);
    r.Clear();
}
