/*
 * Checks the text and the rate limit of VizLog against the hand-driven clock from the test
 * support. Each test builds its own VizLog, so counts start fresh without a reset, and reads the
 * outcome from the captured platform log. Together the tests fix the rule that a level passes one
 * message fewer than its quota, then drops messages until eleven seconds have gone by, and then
 * passes one that carries the count in angle brackets.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "viz_test_support.h"

namespace tavro {
namespace visual {
namespace test {
namespace {

using Level = VizLog::Level;
using std::chrono::milliseconds;
using std::chrono::seconds;

class VizLogTest : public ::testing::Test {
  protected:
    void SetUp() override { sink_ = vlog::LogManager::GetInstance().Capture(); }

    std::shared_ptr<vlog::CaptureSink> sink_;
};

TEST_F(VizLogTest, MessageTextSeverityAndLocation) {
    // The path has directories because only the part after the last slash goes into the message.
    // The most permissive severity keeps the platform logger from filtering out any of the six
    // levels.
    VizLog log("/src/visual/unit.cpp", "Test", ara::log::LogLevel::kVerbose);
    struct Case {
        Level level;
        vlog::LogLevel severity;
    };
    const Case cases[] = {{Level::FATAL, vlog::LogLevel::kFatal}, {Level::ERROR, vlog::LogLevel::kError},
                          {Level::WARN, vlog::LogLevel::kWarn},   {Level::INFO, vlog::LogLevel::kInfo},
                          {Level::DEBUG, vlog::LogLevel::kDebug}, {Level::VERBOSE, vlog::LogLevel::kVerbose}};
    for (const auto& c : cases) {
        log.Logger(c.level, "Foo", 12, "bar");
    }
    auto recs = sink_->Records();
    // The loop below indexes cases by record position, so a wrong count has to stop the test here.
    ASSERT_EQ(recs.size(), 6u);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].level, cases[i].severity) << i;
        // The context id is VIZ although the constructor was given "Test".
        EXPECT_EQ(recs[i].ctxId, "VIZ");
        EXPECT_EQ(Message(recs[i]), "unit.cpp-Foo-12: bar");
        // The location names the logger's own file and the function "Logger".
        EXPECT_EQ(recs[i].text.rfind("[vizlog_unit.cpp:", 0), 0u) << recs[i].text;
        EXPECT_NE(recs[i].text.find(" Logger] "), std::string::npos) << recs[i].text;
    }

    VizLog bare("unit.cpp", "Test", ara::log::LogLevel::kInfo);
    bare.Logger(Level::ERROR, "Foo", -3, "no slash");
    // A file name without a slash is shown as an asterisk. The double dash is the separator
    // followed by the minus sign of line -3.
    EXPECT_EQ(Messages(*sink_).back(), "*-Foo--3: no slash");
}

TEST_F(VizLogTest, QuotaPerLevelWindowAndCount) {
    struct Case {
        Level level;
        int quota;
    };
    const Case cases[] = {{Level::FATAL, 10}, {Level::ERROR, 10},  {Level::WARN, 10},
                          {Level::INFO, 10},  {Level::DEBUG, 100}, {Level::VERBOSE, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        sink_->Clear();
        // A new logger for each level starts with unused counts, whatever the earlier rounds did
        // to the clock.
        VizLog log("/a/q.cpp", "Quota", ara::log::LogLevel::kVerbose);
        // quota - 1 pass, the rest of the flood is dropped.
        for (int i = 1; i <= c.quota + 5; ++i) {
            // The running number is passed as the line, so the last text shows which call got
            // through: 9 for a quota of 10, and 99 for a quota of 100.
            log.Logger(c.level, "F", i, "m");
        }
        auto texts = Messages(*sink_);
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(c.quota - 1));
        EXPECT_EQ(texts.back(), "q.cpp-F-" + std::to_string(c.quota - 1) + ": m");
        // Ten whole seconds and a bit still belong to the window.
        AdvanceClock(milliseconds(10999));
        // Dropped, but still counted, as the total further down shows.
        log.Logger(c.level, "F", 0, "late");
        EXPECT_EQ(sink_->Count("late"), 0u);
        // At eleven seconds the message passes with the count of the window,
        // itself included; the next one counts from 1 again.
        AdvanceClock(milliseconds(1));
        log.Logger(c.level, "F", 0, "after");
        log.Logger(c.level, "F", 0, "next");
        texts = Messages(*sink_);
        // The quota - 1 messages of the flood plus "after" and "next".
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(c.quota + 1));
        // The total includes the dropped calls: quota + 5 from the flood, one "late" and "after"
        // itself, so a quota of 10 gives <17>.
        EXPECT_EQ(texts[static_cast<std::size_t>(c.quota - 1)],
                  "q.cpp-F-0: after<" + std::to_string(c.quota + 7) + ">");
        EXPECT_EQ(texts[static_cast<std::size_t>(c.quota)], "q.cpp-F-0: next");
    }
}

// Fifty errors exhaust the ERROR quota, yet the first WARN still passes, because each level has
// its own count.
TEST_F(VizLogTest, LevelsAreCountedApart) {
    VizLog log("/a/l.cpp", "Levels", ara::log::LogLevel::kInfo);
    for (int i = 0; i < 50; ++i) {
        log.Logger(Level::ERROR, "F", 1, "error");
    }
    log.Logger(Level::WARN, "F", 2, "warn");
    EXPECT_EQ(sink_->Count("error"), 9u);
    EXPECT_EQ(sink_->Count("warn"), 1u);
}

// Time alone does not restart the count. Nine messages 400 seconds apart pass without a suffix but
// still add up, and the tenth reaches the quota. As its window is long over, it passes with <10>
// instead of being dropped, and the next one starts again without a suffix.
TEST_F(VizLogTest, SlowMessagesAllPassAndTheTenthReportsTheCount) {
    VizLog log("/a/s.cpp", "Slow", ara::log::LogLevel::kInfo);
    for (int i = 0; i < 9; ++i) {
        AdvanceClock(seconds(400));
        log.Logger(Level::ERROR, "F", 1, "slow");
    }
    log.Logger(Level::ERROR, "F", 1, "tenth");
    log.Logger(Level::ERROR, "F", 1, "eleventh");
    auto texts = Messages(*sink_);
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[8], "s.cpp-F-1: slow");
    EXPECT_EQ(texts[9], "s.cpp-F-1: tenth<10>");
    EXPECT_EQ(texts[10], "s.cpp-F-1: eleventh");
}

TEST_F(VizLogTest, LevelOutsideTheRangeIsNeitherCountedNorLogged) {
    // At kVerbose the severity filter cannot be what keeps the sink empty, so the level check
    // itself is being tested.
    VizLog log("/a/r.cpp", "Range", ara::log::LogLevel::kVerbose);
    for (int i = 0; i < 20; ++i) {
        log.Logger(static_cast<Level>(6), "F", 1, "max");
        log.Logger(static_cast<Level>(-1), "F", 1, "negative");
        log.Logger(static_cast<Level>(1000), "F", 1, "far");
    }
    EXPECT_EQ(sink_->Records().size(), 0u);
    // Sixty bad calls came before. Had they been counted as ERROR, the quota would be spent and
    // these nine would not all pass.
    for (int i = 0; i < 9; ++i) {
        log.Logger(Level::ERROR, "F", 1, "counted");
    }
    EXPECT_EQ(sink_->Count("counted"), 9u);
}

TEST_F(VizLogTest, DisabledSeverityIsCountedButNotWritten) {
    // The platform logger is created at kInfo: DEBUG records are not written,
    // yet they use up the DEBUG quota.
    VizLog log("/a/d.cpp", "Disabled", ara::log::LogLevel::kInfo);
    // 150 calls go beyond the DEBUG quota of 100, so neither those that pass the gate nor those it
    // drops may leave a record.
    for (int i = 0; i < 150; ++i) {
        log.Logger(Level::DEBUG, "F", 1, "debug");
    }
    EXPECT_EQ(sink_->Records().size(), 0u);
}

TEST_F(VizLogTest, ConcurrentCallersLoseNoCount) {
    VizLog log("/a/t.cpp", "Threads", ara::log::LogLevel::kInfo);
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log] {
            for (int i = 0; i < kEach; ++i) {
                log.Logger(Level::ERROR, "F", 1, "flood");
            }
        });
    }
    // All threads must finish before the sink is read and before log, which they hold by
    // reference, goes away.
    for (auto& t : threads) {
        t.join();
    }
    // The clock stands still during the flood, so all 8000 calls fall into one window and nine get
    // through, however the threads interleave.
    EXPECT_EQ(sink_->Count("flood"), 9u);
    AdvanceClock(seconds(11));
    log.Logger(Level::ERROR, "F", 1, "summary");
    // Expects 8001, the 8000 flood calls plus this one. An increment lost between threads would
    // make the number smaller.
    EXPECT_EQ(Messages(*sink_).back(), "t.cpp-F-1: summary<" + std::to_string(kThreads * kEach + 1) + ">");
}

}  // namespace
}  // namespace test
}  // namespace visual
}  // namespace tavro
