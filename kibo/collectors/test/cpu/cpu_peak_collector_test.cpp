// The CPU peak collector: its option table, /proc/stat readings (offline CPUs,
// short lines, 64-bit counters), idle shares, the busy and idle CPU choice, and
// the scan loop with the recording watched instead of run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>

#include "kibo/collector_test_support.h"
#include "kibo/collectors/cpu_peak_collector.h"
#include "kibo/utils/utils.h"
#include "tix/platform/sysroot.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;

// Opens the protected parts of the collector to the tests and replaces the recording by an entry
// in a list. A test can then see which CPUs a peak would have recorded, and from which CPU,
// without running perf.
class Peak : public CpuPeakCollector {
  public:
    Peak() : CpuPeakCollector("CpuPeakCollector") {}
    using CpuPeakCollector::collectDir_;
    using CpuPeakCollector::ComputeIdleShares;
    using CpuPeakCollector::cpuIds_;
    using CpuPeakCollector::cpuList_;
    using CpuPeakCollector::EvaluatePeak;
    using CpuPeakCollector::idleCpu_;
    using CpuPeakCollector::ParseCpuLine;
    using CpuPeakCollector::ReadCpuStat;
    using CpuPeakCollector::ScanCpuPeaks;

    // Holds copies, because cpuList_ and idleCpu_ belong to the collector and may change at the
    // next peak.
    struct Recording {
        std::string cpus;
        std::uint32_t idleCpu;
        std::uint32_t frequency;
        double duration;
    };
    std::vector<Recording> recordings;
    // Null unless a test wants the stop request to arrive in the middle of a recording.
    StopFlag* stopDuringRecording{nullptr};

  protected:
    // Frequency and duration come in as arguments, but the CPU list and the recorder's CPU are
    // read from members. EvaluatePeak must therefore have set both before it calls this.
    void RecordPeak(std::uint32_t frequency, double duration) override {
        recordings.push_back({cpuList_, idleCpu_, frequency, duration});
        // The entry is pushed first, so whoever sees the flag raised can rely on the recording
        // being counted.
        if (stopDuringRecording != nullptr) {
            stopDuringRecording->store(1);
        }
    }
};

// Wraps the text of one section into a whole configuration. The section is pasted in as raw JSON,
// so it must be valid by itself; the check names the section that is not.
rapidjson::Document Config(const std::string& section) {
    rapidjson::Document doc;
    doc.Parse(("{\"CpuPeakCollector\": " + section + "}").c_str());
    EXPECT_FALSE(doc.HasParseError()) << section;
    return doc;
}

// Builds a section from JSON fragments and not from typed values, so a test can give a setting the
// wrong type, such as "\"1\"" for a string or "80" for a number without a fraction. An empty
// fragment leaves the key out.
std::string Section(const std::string& duration, const std::string& period, const std::string& maxUsage,
                    const std::string& collectionDuration = "1.0", const std::string& frequency = "99") {
    std::string s = "{";
    auto add = [&s](const char* key, const std::string& value) {
        if (value.empty()) {
            return;
        }
        // The text starts as "{", of length 1, so a longer text means that an entry is already
        // there and a comma is due. This keeps the JSON valid when the first settings are left
        // out.
        s += (s.size() > 1 ? ", \"" : "\"") + std::string(key) + "\": " + value;
    };
    add("scanDuration", duration);
    add("scanPeriod", period);
    add("maxUsage", maxUsage);
    add("collectionDuration", collectionDuration);
    add("collectionFrequency", frequency);
    return s + "}";
}

class CpuPeakTest : public ::testing::Test {
  protected:
    // Only /proc and out/env_info are made here. The stat file is left to the tests, since its
    // absence is a case of its own, and out/raw_data/cpu_peak is left to Collect.
    void SetUp() override {
        root_ = tree_.Path();
        fs::create_directories(root_ + "/proc");
        fs::create_directories(root_ + "/out/env_info");
    }
    // Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end
    // of the statement and the next reading sees the full text.
    void WriteStat(const std::string& text) { std::ofstream(root_ + "/proc/stat") << text; }
    collector_test::SysRootTree tree_{"kibo-peak"};
    std::string root_;
};

// Each refusal gives its line, then the line of the setting it is about.
TEST_F(CpuPeakTest, OptionTable) {
    const std::string tag = "[CpuPeakCollector] ";
    const std::string ms = ": expected a whole number of milliseconds, ";
    const std::string fraction = ": expected a number written with a fraction, such as 1.0, ";
    const std::string hz = ": expected a whole number of samples per second, ";
    struct Case {
        std::string section;
        std::string err;    // "" means the check passes
        std::string param;  // after "parameter CpuPeakCollector."
    } cases[] = {
        {Section("5000", "1000", "80.0"), "", ""},
        {Section("1000", "1000", "80.0"), "", ""},  // period equal to duration
        {"{}", "Scan duration setting for CpuPeakCollector does not exist!",
         "scanDuration" + ms + "but it is missing"},
        {Section("-5", "1000", "80.0"), "Invalid CpuPeakCollector scan duration param type!",
         "scanDuration" + ms + "found -5"},
        {Section("4294967296", "1000", "80.0"), "Invalid CpuPeakCollector scan duration param type!",
         "scanDuration" + ms + "found 4294967296"},
        {Section("5000", "", "80.0"), "Scan period setting for CpuPeakCollector does not exist!",
         "scanPeriod" + ms + "but it is missing"},
        {Section("5000", "1.5", "80.0"), "Invalid CpuPeakCollector scan period param type!",
         "scanPeriod" + ms + "found 1.5"},
        {Section("5000", "1000", ""), "maxUsage setting for CpuPeakCollector does not exist!",
         "maxUsage" + fraction + "but it is missing"},
        {Section("5000", "1000", "80"), "Invalid CpuPeakCollector maxUsage param type!",
         "maxUsage" + fraction + "found 80"},
        {Section("1000", "2000", "80.0"), "Collection duration should be larger than collection period!",
         "scanPeriod: expected a whole number of milliseconds up to scanDuration, found 2000"},
        {Section("5000", "1000", "80.0", ""),
         "Collection duration setting for CpuPeakCollector does not exist!",
         "collectionDuration" + fraction + "but it is missing"},
        {Section("5000", "1000", "80.0", "\"1\""), "Invalid CpuPeakCollector collection duration param type!",
         "collectionDuration" + fraction + "found \"1\""},
        {Section("5000", "1000", "80.0", "1.0", ""),
         "Collection frequency setting for CpuPeakCollector does not exist!",
         "collectionFrequency" + hz + "but it is missing"},
        {Section("5000", "1000", "80.0", "1.0", "99.0"),
         "Invalid CpuPeakCollector collection frequency param type!",
         "collectionFrequency" + hz + "found 99.0"},
    };
    // A new collector for each row keeps settings accepted in one row from hiding a refusal in the
    // next.
    for (const Case& k : cases) {
        Peak p;
        ::testing::internal::CaptureStderr();
        const bool ok = p.CheckOption(Config(k.section), "parallelCollector");
        // A refusal is two lines, both with the tag. For the section "{}" these are the "does not
        // exist!" line and then "parameter CpuPeakCollector.scanDuration: expected ... but it is
        // missing". Comparing the whole text also proves that checking stops at the first bad
        // setting.
        EXPECT_EQ(
            ::testing::internal::GetCapturedStderr(),
            k.err.empty() ? "" : tag + k.err + "\n" + tag + "parameter CpuPeakCollector." + k.param + "\n")
            << k.section;
        EXPECT_EQ(ok, k.err.empty()) << k.section;
    }
    // The section itself has the wrong type here, so the second line names CpuPeakCollector
    // without a setting after it. This row cannot go through Config and the table, whose expected
    // text always has the dot.
    rapidjson::Document none;
    none.Parse(R"({"CpuPeakCollector": 3})");
    Peak p;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(p.CheckOption(none, "collector"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              tag + "CpuPeakCollector param does not exist!\n" + tag +
                  "parameter CpuPeakCollector: expected an object, found 3\n");
}

TEST_F(CpuPeakTest, ReadingsTakeOnlyCpuLines) {
    // cpu1 is offline: the lines stop at "intr", and the CPU numbers come from the names.
    WriteStat(
        "cpu  300 0 100 600 0 0 0 0 0 0\n"
        "cpu0 100 0 50 300 0 0 0 0 0 0\n"
        "cpu2 200 0 50 300 0 0 0 0 0 0\n"
        "intr 3962200 0 0 0 0 0 0 0\n"
        "ctxt 3638156\n");
    Peak p;
    std::vector<std::uint32_t> idle;
    std::vector<std::uint32_t> total;
    ASSERT_TRUE(p.ReadCpuStat(idle, total));
    // Idle is the fourth counter of a line. The summary line "cpu" with its 600 gives no entry,
    // otherwise there would be three.
    EXPECT_EQ(idle, (std::vector<std::uint32_t>{300, 300}));
    // The totals are the sums of the counters: 100 + 0 + 50 + 300 = 450 for cpu0 and 200 + 0 + 50
    // + 300 = 550 for cpu2.
    EXPECT_EQ(total, (std::vector<std::uint32_t>{450, 550}));
    // Position 1 of the readings belongs to CPU 2. Code that took the position for the CPU number
    // would name the offline CPU.
    EXPECT_EQ(p.cpuIds_, (std::vector<std::uint32_t>{0, 2}));

    // Three counters leave no fourth one to read as idle, so the whole reading is refused and not
    // just this line.
    WriteStat("cpu  1 2 3 4 5\ncpu0 1 2 3\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(p.ReadCpuStat(idle, total));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[CpuPeakCollector] CPU info is incomplete!\n");

    // A summary line alone is a valid reading of no CPUs. The vectors still held values from the
    // first reading, so the empty result also shows that old entries are dropped.
    WriteStat("cpu  1 2 3 4 5\n");
    EXPECT_TRUE(p.ReadCpuStat(idle, total));
    EXPECT_TRUE(idle.empty());

    fs::remove(root_ + "/proc/stat");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(p.ReadCpuStat(idle, total));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[CpuPeakCollector] The system file /proc/stat does not exist! \n");
}

TEST_F(CpuPeakTest, CounterSumsAndDifferencesWrapAt32Bits) {
    std::uint32_t idle = 0;
    std::uint32_t total = 0;
    // 2^32 + 5 ticks of user time: kept modulo 2^32; a piece that is no number counts 0.
    ASSERT_TRUE(Peak::ParseCpuLine("cpu3 4294967301 0 10 7 x 0 0 0", idle, total));
    // The idle value is the fourth piece, 7, even though the piece after it is no number.
    EXPECT_EQ(idle, 7U);
    // 4294967301 - 4294967296 = 5, and 5 + 0 + 10 + 7 + 0 = 22, with the "x" as the last 0.
    EXPECT_EQ(total, 22U);
    std::vector<float> shares;
    // The arguments are the earlier idle and total values, then the later ones. Both counters pass
    // 2^32 in between; unsigned subtraction still gives the true steps, 0x10 - 0xFFFFFFF0 = 32 and
    // 0x100 - 0xFFFFFF00 = 512.
    Peak::ComputeIdleShares({0xFFFFFFF0U}, {0xFFFFFF00U}, {0x10U}, {0x100U}, shares);
    ASSERT_EQ(shares.size(), 1U);
    EXPECT_FLOAT_EQ(shares[0], 32.0F / 512.0F);
    ::testing::internal::CaptureStderr();
    // The first CPU has a good share of 1/10, but the total of the second stays at 10 and would
    // mean a division by zero. One such CPU voids the period for all, and the share left in the
    // vector by the previous call is cleared too.
    Peak::ComputeIdleShares({1, 1}, {10, 10}, {2, 3}, {20, 10}, shares);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[CpuPeakCollector] Failed to get total CPU time diff (diff is 0)! Ignore this period!\n");
    EXPECT_TRUE(shares.empty());
}

TEST_F(CpuPeakTest, PiecesAreCutAtSingleBlanksAndReadAsDigitStrings) {
    struct Case {
        const char* line;
        std::uint32_t idle, total;
    } cases[] = {
        {"cpu0 1  2 3 4", 4, 10},                              // runs of blanks give no empty pieces
        {"cpu0 1 2 3 4   ", 4, 10},                            // nor do trailing ones
        {"cpu0 1 2 3 7\r 5", 7, 18},                           // a carriage return is part of a digit string
        {"cpu0 1 2 3 -4 +5", 0, 6},                            // signs make no digit string
        {"cpu0 1 2 3 4 9999999999999999999", 4, 2313682953U},  // 19 digits, modulo 2^32
        {"cpu0 1 2 3 4 99999999999999999999", 4, 10},          // 20 digits count 0
    };
    for (const auto& c : cases) {
        // Starting at 1 and not 0 shows that both outputs are overwritten. A parser that added to
        // them, or left idle alone when its piece is no digit string, would be off by one or
        // return 1 where 0 is expected.
        std::uint32_t idle = 1;
        std::uint32_t total = 1;
        ASSERT_TRUE(Peak::ParseCpuLine(c.line, idle, total)) << c.line;
        EXPECT_EQ(idle, c.idle) << c.line;
        EXPECT_EQ(total, c.total) << c.line;
    }
}

// The real cpu lines of this machine read as their whitespace-separated counters add up.
TEST_F(CpuPeakTest, ThisMachinesCpuLinesSumAsTheirCounters) {
    // Opens the real file and not the one below root_, so the parser meets whatever counters the
    // running kernel prints.
    std::ifstream stat("/proc/stat");
    std::string line;
    int lines = 0;
    while (std::getline(stat, line)) {
        if (line.compare(0, 3, "cpu") != 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string name;
        // The name has to be taken off first, because the numeric reads below would fail on it at
        // once.
        fields >> name;
        std::uint64_t value = 0;
        std::uint32_t total = 0;
        std::uint32_t fourth = 0;
        for (int i = 1; fields >> value; ++i) {
            // Cutting each 64-bit counter to 32 bits before adding gives the same result as
            // cutting the full sum, so this matches the modulo 2^32 rule of the parser.
            total += static_cast<std::uint32_t>(value);
            // Counting starts at 1 after the name, so 4 is the idle column.
            if (i == 4) {
                fourth = static_cast<std::uint32_t>(value);
            }
        }
        std::uint32_t idle = 1;
        std::uint32_t sum = 1;
        ASSERT_TRUE(Peak::ParseCpuLine(line, idle, sum)) << line;
        EXPECT_EQ(idle, fourth) << line;
        EXPECT_EQ(sum, total) << line;
        ++lines;
    }
    // Without this a machine with no such lines would pass with nothing compared.
    if (lines == 0) {
        GTEST_SKIP() << "/proc/stat has no cpu lines here";
    }
}

TEST_F(CpuPeakTest, BusyCpusAndTheRecorderCpu) {
    // A maxUsage of 80.0 puts the limit for the idle share at 1 - 0.8 = 0.2; a CPU below it is
    // busy.
    const rapidjson::Document cfg = Config(Section("5000", "1000", "80.0", "2.5", "99"));
    Peak p;
    // Set by hand because no reading is taken here. EvaluatePeak gets shares by position and needs
    // this list to turn a position into a CPU number.
    p.cpuIds_ = {0, 1, 2, 3};
    ::testing::internal::CaptureStdout();
    // 0.15 is busy (0.2 > 0.15), 0.2 exactly is not.
    p.EvaluatePeak(cfg, {0.5F, 0.15F, 0.2F, 0.9F});
    ASSERT_EQ(p.recordings.size(), 1U);
    // The list ends in a comma even with one CPU in it.
    EXPECT_EQ(p.recordings[0].cpus, "1,");
    // CPU 3 has the largest idle share, 0.9, so the recorder disturbs the busy CPU least there.
    EXPECT_EQ(p.recordings[0].idleCpu, 3U);
    EXPECT_EQ(p.recordings[0].frequency, 99U);
    EXPECT_DOUBLE_EQ(p.recordings[0].duration, 2.5);
    // All busy: the recorder stays on the CPU of the earlier period.
    p.EvaluatePeak(cfg, {0.0F, 0.1F, 0.05F, 0.0F});
    ASSERT_EQ(p.recordings.size(), 2U);
    EXPECT_EQ(p.recordings[1].cpus, "0,1,2,3,");
    // The choice is kept in idleCpu_ between calls. The largest share here is 0.1 on CPU 1, but a
    // busy CPU is not taken, so the earlier 3 stands.
    EXPECT_EQ(p.recordings[1].idleCpu, 3U);
    // No peak: nothing recorded.
    p.EvaluatePeak(cfg, {0.5F, 0.5F, 0.5F, 0.5F});
    EXPECT_EQ(p.recordings.size(), 2U);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[CpuPeakCollector] CPU info has a peak! Start a thread for perf collection!\n"
              "[CpuPeakCollector] CPU info has a peak! Start a thread for perf collection!\n");
    // A second collector is needed because the first one already remembers CPU 3 from its earlier
    // peak.
    Peak fresh;
    fresh.cpuIds_ = {4, 6};  // offline CPUs between: the numbers of the names
    ::testing::internal::CaptureStdout();
    fresh.EvaluatePeak(cfg, {0.0F, 0.0F});
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(fresh.recordings.size(), 1U);
    EXPECT_EQ(fresh.recordings[0].cpus, "4,6,");
    // With no earlier period to fall back on, the recorder's CPU is still the starting value 0.
    EXPECT_EQ(fresh.recordings[0].idleCpu, 0U);
}

TEST_F(CpuPeakTest, ScanWithPeriodZeroEnds) {
    // The link leads to the real counters, which advance by themselves while the scan runs; a
    // fixed file would show no step between two readings.
    fs::create_symlink("/proc/stat", root_ + "/proc/stat");
    Peak p;
    // With a period of 0, a loop that measured its progress by adding up periods would never reach
    // the 300 ms.
    const rapidjson::Document cfg = Config(Section("300", "0", "99.9"));
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    // A null stop flag is allowed and means that only the duration ends the scan.
    EXPECT_TRUE(p.ScanCpuPeaks(cfg, nullptr));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    // The bound is 50 ms below the configured 300 to leave room for timing differences.
    EXPECT_GE(ms, 250);  // about the scan duration, never an endless loop
}

TEST_F(CpuPeakTest, StopDuringARecordingEndsWithSuccessAndTheCostLine) {
    // Every period is a peak (the totals advance, idle never does).
    WriteStat("cpu  0 0 0 0 0\ncpu0 10 0 0 0 0\n");
    Peak p;
    StopFlag stop{0};
    p.stopDuringRecording = &stop;
    // The duration of a minute is far longer than the test should take, so a quick end can only
    // come from the stop flag.
    const rapidjson::Document cfg = Config(Section("60000", "50", "50.0"));
    // Rewrites the user counter to 110, 120, 130 and so on with idle at 0. Between two different
    // readings the idle share is thus 0, below the limit of 0.5, which makes a peak.
    std::thread advance([this, &stop] {
        // The bound on t ends the thread after some 500 seconds of sleeping even if no recording
        // raises the flag, so the join below cannot wait forever.
        for (int t = 11; stop.load() == 0 && t < 100000; ++t) {
            WriteStat("cpu  0 0 0 0 0\ncpu0 " + std::to_string(t * 10) + " 0 0 0 0\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A stop request counts as success, unlike a failed reading.
    EXPECT_TRUE(p.Collect(cfg, root_ + "/out/", &stop));
    advance.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.recordings.size(), 1U);  // the recording ran; the next period saw the stop
    EXPECT_NE(out.find("[CpuPeakCollector] StopFlag received, CpuPeakCollector has stopped.\n"),
              std::string::npos);
    // SetUp did not make this directory, so Collect did.
    EXPECT_TRUE(fs::is_directory(root_ + "/out/raw_data/cpu_peak"));
    std::ifstream cost(root_ + "/out/env_info/time_cost.log");
    std::string line;
    ASSERT_TRUE(std::getline(cost, line));
    // A search from the back limited to position 0 is a test for the prefix; the time after it
    // varies.
    EXPECT_EQ(line.rfind("[CpuPeakCollector] Cost time: ", 0), 0U);
}

// No test step writes proc/stat here, so the first reading fails. Each level adds its own line,
// the cause first and the failed collection last.
TEST_F(CpuPeakTest, AFailedReadingFailsTheCollection) {
    Peak p;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(p.Collect(Config(Section("1000", "100", "50.0")), root_ + "/out/", nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[CpuPeakCollector] The system file /proc/stat does not exist! \n"
              "[CpuPeakCollector] Failed to get CPU info!\n"
              "[CpuPeakCollector] Failed to collect peak!\n");
    // The cost line is written for a collection that succeeds, so a failed one leaves no log
    // behind.
    EXPECT_FALSE(fs::exists(root_ + "/out/env_info/time_cost.log"));
}

}  // namespace
}  // namespace kibo

namespace kibo {
namespace {

// The millisecond sleep of the scan periods and the paced ps listings.
TEST(SleepMsWithStopFlag, SleepsTheWholeTimeOrWakesOnTheFlag) {
    StopFlag stop{0};
    const auto start = std::chrono::steady_clock::now();
    // The result is the number of milliseconds not slept, so 0 means that the whole time passed.
    EXPECT_EQ(Utils::SleepMsWithStopFlag(60, &stop), 0U);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(Utils::SleepMsWithStopFlag(0, nullptr), 0U);
    stop.store(1);
    // A flag that is already raised is seen before any sleeping, and the full time comes back as
    // unslept.
    EXPECT_EQ(Utils::SleepMsWithStopFlag(600000, &stop), 600000U);
    // The setter waits 50 ms so that the flag goes up while the main thread is asleep.
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.store(1);
    });
    // The flag is still 1 from the case above and must be cleared before the setter stores its 1.
    // Cleared later, it would wipe out the wake-up and the sleep would last ten minutes.
    stop.store(0);
    const std::uint64_t left = Utils::SleepMsWithStopFlag(600000, &stop);
    setter.join();
    // About 599950 ms should be left. The wide margin allows a slow machine 100 seconds and still
    // tells a wake-up from a full sleep.
    EXPECT_GT(left, 500000U);
}

}  // namespace
}  // namespace kibo
