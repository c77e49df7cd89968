/*
 * Tests the parts of the load generator that need no device: picture sizes, the rate loop, the
 * text of the rate report and the parsing of the configuration. The rate tests run RunRateWindow
 * on the test's own thread with a lambda as the operation, which sets the stop flag once it sees a
 * published rate. The parse tests write YAML to a temporary file and look at the records the
 * runner has built from it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "loadforge.h"
#include "stress_utils.h"

namespace {

// Holds the given text in a temporary file for as long as the object lives, so it must outlive the
// Parse call that reads the path.
class ConfigFile {
  public:
    explicit ConfigFile(const std::string& content) {
        // A writable array, because mkstemp puts the chosen name in place of the X characters.
        char name[] = "/tmp/loadforge-test-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        path_ = name;
    }
    ~ConfigFile() { unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

TEST(LoadforgeFrame, SizesOfTheTwoImageTypes) {
    // Starts with non-zero content of another size, which the first call has to replace.
    std::vector<std::uint8_t> frame(5, 1);
    loadforge::RandomCvImg(1920, 1080, 0, frame);
    EXPECT_EQ(frame.size(), 1920u * 1080 * 3);
    loadforge::RandomCvImg(1920, 1080, 2, frame);
    EXPECT_EQ(frame.size(), 3110400u);
    // The last byte of the 1920 * 1080 * 3 / 2 = 3110400.
    EXPECT_EQ(frame[3110399], 0);
    loadforge::RandomCvImg(1921, 1080, 2, frame);  // odd: no frame
    EXPECT_TRUE(frame.empty());
}

TEST(LoadforgeRateWindow, PublishesOperationsPerSecondOfBusyTime) {
    kibo::StressRegister record;
    record.threadNum = 2;
    record.interval = 1000;  // pauses are not busy time
    record.threadFps.assign(2, 0.0);
    std::atomic<std::int32_t> stop{0};
    int ops = 0;
    int ret = loadforge::RunRateWindow(record, 1, stop, [&] {
        std::this_thread::sleep_for(std::chrono::microseconds(1500));
        ++ops;
        // RunRateWindow publishes between operations, so taking the lock in here cannot deadlock.
        // The operation after the first published window sees the rate and sets the flag, and the
        // loop then returns 0.
        std::lock_guard<std::mutex> lock(record.mtx);
        if (record.threadFps[1] > 0.0) {
            stop.store(1);
        }
        return 0;
    });
    EXPECT_EQ(ret, 0);
    // One op takes 1.5 ms or more (more on a loaded machine), so at most ~667/s;
    // the 1 ms pause excluded, the window closes after about 400 ops.
    EXPECT_GT(record.threadFps[1], 20.0);
    EXPECT_LT(record.threadFps[1], 670.0);
    // Worker 1 writes its own slot only.
    EXPECT_EQ(record.threadFps[0], 0.0);
    EXPECT_GT(ops, 100);  // the window spans about a second
}

TEST(LoadforgeRateWindow, FastOperationsArePublishedToo) {
    kibo::StressRegister record;
    record.threadNum = 1;
    record.interval = 1000;
    record.threadFps.assign(1, 0.0);
    std::atomic<std::int32_t> stop{0};
    loadforge::RunRateWindow(record, 0, stop, [&] {
        // volatile keeps the compiler from dropping the loop. Such a short operation shows that
        // fractions of a millisecond add up: at 0.05 ms each the rate is 1 / 0.05 * 1000 = 20000,
        // while whole milliseconds would sum to 0.
        volatile int spin = 0;
        for (int i = 0; i < 20000; ++i) {
            spin = spin + i;
        }
        std::lock_guard<std::mutex> lock(record.mtx);
        if (record.threadFps[0] > 0.0) {
            stop.store(1);
        }
        return 0;
    });
    // With the 1 ms pause counted in, the rate would stay below 1000, so this bound also shows
    // that it is left out.
    EXPECT_GT(record.threadFps[0], 1000.0);  // well under a millisecond per op
}

TEST(LoadforgeRateWindow, FailureAndStopFlag) {
    kibo::StressRegister record;
    record.threadFps.assign(1, 0.0);
    std::atomic<std::int32_t> stop{0};
    int calls = 0;
    // The third call fails, and its result comes back unchanged.
    EXPECT_EQ(loadforge::RunRateWindow(record, 0, stop, [&] { return ++calls == 3 ? 1099 : 0; }), 1099);
    EXPECT_EQ(calls, 3);
    stop.store(1);
    calls = 0;
    // The comma operator counts the call and still returns 0.
    EXPECT_EQ(loadforge::RunRateWindow(record, 0, stop, [&] { return ++calls, 0; }), 0);
    EXPECT_EQ(calls, 0);  // set before the start: no operation
}

TEST(LoadforgeReport, EntriesInReportOrderWithSixDecimals) {
    loadforge::StressMap kinds;
    // Inserted in another order than the report's, which puts npuStress first. A rate that was
    // never stored prints as zero, and an empty map gives an empty text.
    for (const char* name : {"vopuVrsStress", "cpuStress", "npuStress"}) {
        kinds[name] = std::make_unique<kibo::StressRegister>();
    }
    kinds["cpuStress"]->avgFps.store(263.1578947);
    kinds["npuStress"]->avgFps.store(31.25);
    EXPECT_EQ(loadforge::StressRunner::RateEntries(kinds),
              "npuStress : 31.250000 fps. cpuStress : 263.157895 fps. vopuVrsStress : 0.000000 fps. ");
    EXPECT_EQ(loadforge::StressRunner::RateEntries(loadforge::StressMap{}), "");
}

TEST(LoadforgeParse, LevelsFilesAndRefusals) {
    // kinds is the number of records left after Parse, refusals included: Level 11 returns 10 but
    // keeps its record, while broken YAML leaves none, even for the valid CPU block before it.
    struct Case {
        const char* yaml;
        int result;
        std::size_t kinds;
    } cases[] = {
        {"CPU:\n  Level: 3\nNPU:\n  Level: 0\n  File: m.pxnn\n", 0, 2},
        {"logLevel: 4\n", 0, 0},
        {"VRS:\n  Level: 10\n", 0, 1},
        {"VRS:\n  Level: 11\n", 10, 1},
        {"CPU:\n  Level: 4294967295\n", 10, 1},
        {"VENC:\n  Level: -1\n", 10, 1},
        {"VENC: {}\n", 10, 1},
        {"NPU:\n  Level: 1\n", 10, 1},
        {"CPU:\n  Level: 1\nVRS: [", 10, 0},
    };
    for (const Case& c : cases) {
        ConfigFile file(c.yaml);
        loadforge::StressRunner runner(6, 4, 40, file.Path());
        EXPECT_EQ(runner.Parse(), c.result) << c.yaml;
        EXPECT_EQ(runner.Kinds().size(), c.kinds) << c.yaml;
        for (const auto& kind : runner.Kinds()) {
            // Slots exist only for accepted levels: a huge one allocates nothing.
            EXPECT_LE(kind.second->threadFps.size(), loadforge::kMaxLevel) << c.yaml;
        }
    }
    ConfigFile file("CPU:\n  Level: 3\nNPU:\n  Level: 2\n  File: m.pxnn\nVRS:\n  Level: 1\n");
    loadforge::StressRunner runner(6, 4, 40, file.Path());
    // ASSERT ends the test here on failure, before at() would throw for a missing kind.
    ASSERT_EQ(runner.Parse(), 0);
    const auto& cpu = *runner.Kinds().at("cpuStress");
    // The level becomes the number of workers, with one rate slot for each.
    EXPECT_EQ(cpu.threadNum, 3u);
    EXPECT_EQ(cpu.interval, 1000u);
    EXPECT_EQ(cpu.threadFps.size(), 3u);
    EXPECT_EQ(runner.Kinds().at("npuStress")->modelPath, "m.pxnn");
    // The YAML sets no pause; the runner picks it by kind, 1000 microseconds for the CPU and 100
    // here.
    EXPECT_EQ(runner.Kinds().at("vopuVrsStress")->interval, 100u);
}

}  // namespace
