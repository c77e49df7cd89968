/*
 * Runs the logging calls against the platform log and compares what comes out. Three tests read
 * records back through a capture, which is taken before the first log call; the last one calls
 * InitLogging and reads standard error and the log file instead. That test changes the
 * process-wide sinks and ends with the remote-only setting in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ara/log/logging.h"
#include "tix/testsupport/temp_dir.h"

namespace al = ara::log;
namespace vlog = ara::vandu::common::log;

namespace {

// Created during static initialisation, before main and before InitLogging.
al::Logger& g_early = al::CreateLogger("EARLY", "created before main", al::LogLevel::kInfo);

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(AraLog, LoggerCreatedBeforeMainLogsWithItsContext) {
    auto cap = vlog::LogManager::GetInstance().Capture();
    // The temporary stream ends with this statement, which emits the record before Records() is
    // read.
    g_early.LogError() << "early " << 42;
    auto recs = cap->Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].ctxId, "EARLY");
    EXPECT_EQ(recs[0].level, vlog::LogLevel::kError);
    EXPECT_NE(recs[0].text.find("] early 42"), std::string::npos) << recs[0].text;
}

TEST(AraLog, RecordCarriesTheCallersLocationAndEmitsWhenTheStreamEnds) {
    auto cap = vlog::LogManager::GetInstance().Capture();
    auto& logger = al::CreateLogger("LOC", "location", al::LogLevel::kVerbose);
    // Two lines further down is the LogWarn call, whose line number SourceLocation::Current() puts
    // into the record.
    const int line = __LINE__ + 2;
    {
        // A named stream holds its record back until the closing brace of this block; that is why
        // the capture is still empty inside it.
        auto stream = logger.LogWarn();
        stream << "value=" << 1.5 << " ok=" << true << ' ' << std::string("s") << std::string_view("v");
        EXPECT_EQ(cap->Records().size(), 0u);
    }
    auto recs = cap->Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "[ara_log_test.cpp:" + std::to_string(line) + " TestBody] value=1.5 ok=true sv");

    // An explicit location replaces the default one, and its directory part is dropped.
    logger.LogInfo(al::SourceLocation{"/x/y/unit.cpp", "Logger", 7}) << "given";
    EXPECT_EQ(cap->Texts().back(), "[unit.cpp:7 Logger] given");
}

TEST(AraLog, SeverityStreamsAndTheContextThreshold) {
    auto cap = vlog::LogManager::GetInstance().Capture();
    // With kWarn, the fatal, error and warning records pass and the other three calls get inactive
    // streams, hence three records.
    auto& logger = al::CreateLogger("LVL", "levels", al::LogLevel::kWarn);
    logger.LogFatal() << "f";
    logger.LogError() << "e";
    logger.LogWarn() << "w";
    logger.LogInfo() << "i";
    logger.LogDebug() << "d";
    logger.LogVerbose() << "v";
    EXPECT_FALSE(logger.LogInfo().Active());
    EXPECT_FALSE(logger.WithLevel(al::LogLevel::kOff).Active());
    auto recs = cap->Records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].level, vlog::LogLevel::kFatal);
    EXPECT_EQ(recs[1].level, vlog::LogLevel::kError);
    EXPECT_EQ(recs[2].level, vlog::LogLevel::kWarn);

    // The same arguments give the same logger; another threshold another one.
    EXPECT_EQ(&al::CreateLogger("LVL", "levels", al::LogLevel::kWarn), &logger);
    auto& verbose = al::CreateLogger("LVL", "levels", al::LogLevel::kVerbose);
    EXPECT_NE(&verbose, &logger);
    verbose.LogVerbose() << "v2";
    EXPECT_TRUE(cap->Contains(vlog::LogLevel::kVerbose, "v2"));
}

TEST(AraLog, InitLoggingToFileAndConsole) {
    const tix::testsupport::TempDir tmp("ara-log");
    const std::string dir = tmp / "log";
    ::unsetenv("TIX_LOG_FILE");
    vlog::LogManager::GetInstance().Capture();

    // Capturing starts before InitLogging so that the console sink is covered from its first
    // record.
    testing::internal::CaptureStderr();
    al::InitLogging("LDFG", "test application", al::LogLevel::kDebug,
                    al::LogMode::kFile | al::LogMode::kConsole, dir);
    auto& logger = al::CreateLogger("LDFG", "LDFG", al::LogLevel::kDebug);
    logger.LogDebug() << "to both";
    logger.LogVerbose() << "below the threshold";
    const std::string err = testing::internal::GetCapturedStderr();

    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    const std::string file = ReadAll(dir + "/LDFG.log");
    // Application and context share the id LDFG, so it is expected twice in a row.
    EXPECT_NE(file.find(" LDFG LDFG [D] [ara_log_test.cpp:"), std::string::npos) << file;
    EXPECT_NE(file.find("TestBody] to both\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("below the threshold"), std::string::npos);
    EXPECT_NE(err.find("TestBody] to both\n"), std::string::npos) << err;

    // Remote only: nothing is written anywhere here.
    testing::internal::CaptureStderr();
    al::InitLogging("LDFG", "test application", al::LogLevel::kDebug, al::LogMode::kRemote, dir);
    // This logger was created under the earlier set-up; the new one must reach it as well.
    logger.LogError() << "remote only";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadAll(dir + "/LDFG.log").find("remote only"), std::string::npos);
}
