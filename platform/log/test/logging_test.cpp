/*
 * Checks which lines reach a sink, how they are limited and cut, and how a batch is handed over.
 * The manager and its settings are shared by the whole process, so the tests that look at lines
 * first install their own sink and level instead of relying on what ran before. Lines are then
 * read back from that sink or, for StreamSink, from the file it wrote.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/testsupport/temp_dir.h"

namespace lg = ara::vandu::common::log;

TEST(Log, CaptureSeesLevelsTagsAndLines) {
    auto cap = lg::LogManager::GetInstance().Capture();
    lg::Log::InitLogging("WRDN", "ARA_LOG", 3, 1, "");
    // InitLogging has just asked for level 3 (kWarn), which would drop the info and verbose lines
    // below, so the level is raised again. Mode 1 lacks the file bit and leaves the capture sink
    // in place.
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kVerbose);
    auto log = lg::Log::GetLog("WRDN");
    ASSERT_TRUE(log->IsValid());
    log->Info() << "[EventRegistry][count=" << 3 << ", ok=" << true << "]";
    // In the limit, true converts to limitType 1, which is what makes Applied() report true.
    log->Warn("Snapshot_Disabled", {500, true}) << "disabled";
    // An 8-bit integer is written as the number 7, not as the character with that code.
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
    // The switch is process-wide; left on, it would make IsValid fail in tests that run later.
    lg::LogManager::GetInstance().SetFailInit(false);
    EXPECT_TRUE(lg::Log::InitLog("", "TIXT", ""));
}

TEST(Log, ALongValueIsCutToABoundedLength) {
    auto cap = lg::LogManager::GetInstance().Capture();
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kVerbose);
    auto log = lg::Log::GetLog("WRDN");
    // 8u << 20 is 8388608, the byte count expected in the cut text. The 4096 letters k further
    // down sit exactly on the limit and must stay whole.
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

namespace {
// Keeps what it is handed, one line or one batch at a time.
class BatchSink : public lg::LogSink {
  public:
    void Write(const lg::LogRecord& record) override { singles.push_back(record); }
    // Overridden because the inherited version passes the lines to Write one by one, and a batch
    // could not be told from single lines.
    void WriteBatch(const std::vector<lg::LogRecord>& records) override { batches.push_back(records); }
    std::vector<lg::LogRecord> singles;
    std::vector<std::vector<lg::LogRecord>> batches;
};
}  // namespace

// A batch holds its lines until it ends and hands them over whole, in order,
// each with its level; a line of a level that is off is not even built.
TEST(Log, ABatchIsHandedOverWholeWhenItEnds) {
    auto& manager = lg::LogManager::GetInstance();
    auto sink = std::make_shared<BatchSink>();
    manager.SetSink(sink);
    manager.SetLevel(lg::LogLevel::kInfo);
    auto log = lg::Log::GetLog("WRDN");
    {
        lg::LogBatch batch(log);
        batch.Line(lg::LogLevel::kInfo) << "first " << 1;
        EXPECT_FALSE(batch.Line(lg::LogLevel::kVerbose).Active());
        batch.Line(lg::LogLevel::kVerbose) << "never";
        batch.Line(lg::LogLevel::kWarn) << "second";
        // Goes straight to the sink while the batch still holds "first 1" and "second".
        log->Info() << "direct";
        EXPECT_TRUE(sink->batches.empty()) << "a line of the batch went out before its end";
    }
    ASSERT_EQ(sink->batches.size(), 1U);
    const auto& lines = sink->batches[0];
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].text, "first 1");
    EXPECT_EQ(lines[0].level, lg::LogLevel::kInfo);
    EXPECT_EQ(lines[1].text, "second");
    EXPECT_EQ(lines[1].level, lg::LogLevel::kWarn);
    EXPECT_EQ(lines[1].ctxId, "WRDN");
    EXPECT_EQ(lines[1].appId, manager.AppId());
    ASSERT_EQ(sink->singles.size(), 1U);
    EXPECT_EQ(sink->singles[0].text, "direct");

    // A file gets the batch's lines in one piece, each formatted as a line
    // of its own, all with one time stamp.
    tix::testsupport::TempDir dir("tix-log-batch");
    const std::string path = dir.Path() + "/batch.log";
    manager.SetSink(std::make_shared<lg::StreamSink>(path));
    {
        lg::LogBatch batch(log);
        for (int i = 0; i < 3; ++i) {
            batch.Line(lg::LogLevel::kInfo) << "line " << i;
        }
    }
    // Drops the manager's reference, which destroys the sink and closes the file before it is read
    // back.
    manager.SetSink(nullptr);
    std::ifstream in(path);
    std::vector<std::string> written;
    for (std::string line; std::getline(in, line);) {
        written.push_back(line);
    }
    ASSERT_EQ(written.size(), 3U);
    const std::string tail0 = " WRDN [I] line 0";
    // Guards the unsigned subtraction below, which would wrap round if the line were shorter than
    // its tail.
    ASSERT_GT(written[0].size(), tail0.size());
    const std::string stamp = written[0].substr(0, written[0].size() - tail0.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(written[static_cast<std::size_t>(i)], stamp + " WRDN [I] line " + std::to_string(i));
    }
}
