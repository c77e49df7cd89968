/*
 * Runs the scheduler, npucore, CPU and DDR correlation sources, plus the time helpers they share,
 * against small run trees in a temporary directory. A typical test writes raw listings and JSON
 * records into a Tree, and Process then adds the event times it finds to a HappenTimeSet. The test
 * writes those times as a one-column table, and Save on the same object appends the source's own
 * columns to it. Tables and messages are mostly compared as whole text, so column order,
 * separators and wording all count. Process has to come before the table is written, because the
 * rows of the table are the times it collected.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "correlation_test_tree.h"
#include "kibo/analyzers/correlation_base.h"
#include "kibo/analyzers/correlation_cpu.h"
#include "kibo/analyzers/correlation_ddr.h"
#include "kibo/analyzers/correlation_npucore.h"
#include "kibo/analyzers/correlation_sched.h"
#include "tix/testsupport/env_scope.h"

namespace {

using correlation_test::Has;
using correlation_test::Read;
using correlation_test::Tree;
using correlation_test::fs::exists;

// Gives the body of a table that holds only the time column: the keys in sorted order, each
// followed by a comma and a newline. It sorts a copy, so the caller's set stays const, and builds
// the text from data and size, so no terminating zero is relied on.
std::string Rows(const kibo::HappenTimeSet& set) {
    kibo::HappenTimeSet copy = set;
    std::string text;
    for (const auto& key : copy.Sorted()) {
        text += std::string(key.data(), key.size()) + ",\n";
    }
    return text;
}

// The times are 20 digits: year to second in 14, then six digits of microseconds. The window runs
// from the peak minus the interval to the peak plus the interval, and it has to be computed as
// calendar time, not on the digits as one number.
TEST(CorrelationTime, WindowsAreCalendarTime) {
    struct Case {
        const char* peak;
        std::uint32_t intervalUs;
        const char* start;
        const char* end;
    };
    // In the first case 12:00:59.5 plus one second is 12:01:00.5. Adding 1000000 to the digits
    // would give second 60 instead, which is no time. The other rows carry into the hour, the year
    // and 29 February in the same way, and the last has an interval of 0, where both ends equal
    // the peak.
    const Case cases[] = {
        {"20240101120059500000", 1000000, "20240101120058500000", "20240101120100500000"},   // minute
        {"20240101125959000000", 2000000, "20240101125957000000", "20240101130001000000"},   // hour
        {"20241231235959999999", 1, "20241231235959999998", "20250101000000000000"},         // year
        {"20240229000000000000", 10000000, "20240228235950000000", "20240229000010000000"},  // leap day
        {"20240101120000000000", 0, "20240101120000000000", "20240101120000000000"},
    };
    for (const Case& c : cases) {
        kibo::PeakWindows windows;
        kibo::BuildPeakWindows({c.peak}, c.intervalUs, windows);
        ASSERT_EQ(windows.size(), 1U) << c.peak;
        EXPECT_EQ(windows[0].first, c.start) << c.peak;
        EXPECT_EQ(windows[0].second, c.end) << c.peak;
    }
    // Bounds are excluded; interval 0 flags nothing; a text that is no time gives no window.
    kibo::PeakWindows windows;
    // Only the first two texts are times. The third has 19 digits, the fourth has month 13 and the
    // fifth has minute 60. The refused ones are dropped without disturbing the others, so two
    // windows remain: 12:00:58.5 to 12:01:00.5 and 11:59:59 to 12:00:01.
    kibo::BuildPeakWindows({"20240101120059500000", "20240101120000000000", "2024010112005950000",
                            "20241301120000000000", "20240101126000000000"},
                           1000000, windows);
    ASSERT_EQ(windows.size(), 2U);
    EXPECT_TRUE(kibo::InPeakWindow("20240101120100000000", windows));
    EXPECT_TRUE(kibo::InPeakWindow("20240101120059500000", windows));
    // This time and the next are exactly the end and the start of the first window, so they pin
    // the comparison as strict on both sides.
    EXPECT_FALSE(kibo::InPeakWindow("20240101120100500000", windows));
    EXPECT_FALSE(kibo::InPeakWindow("20240101120058500000", windows));
    // One microsecond after the start of the second window, which shows that every window in the
    // list is tried and not just the first.
    EXPECT_TRUE(kibo::InPeakWindow("20240101115959000001", windows));
    EXPECT_FALSE(kibo::InPeakWindow("", windows));
    // With interval 0 the window's start equals its end. Since both bounds are excluded, not even
    // the peak itself lies inside, so the interval switches the flag off.
    kibo::PeakWindows zero;
    kibo::BuildPeakWindows({"20240101120000000000"}, 0, zero);
    EXPECT_FALSE(kibo::InPeakWindow("20240101120000000000", zero));
}

TEST(CorrelationTime, HappenTimeSetSortsAndMerges) {
    kibo::HappenTimeSet set;
    // Insert answers whether the text is a well-formed key, not whether it is new: the third call
    // repeats the first key and still returns true.
    EXPECT_TRUE(set.Insert("'20240101120000000002"));
    EXPECT_TRUE(set.Insert("'20240101120000000001"));
    EXPECT_TRUE(set.Insert("'20240101120000000002"));
    // A key needs the leading apostrophe followed by digits only, so this one is refused for the
    // missing mark and the next for its final letter. Neither may show up in the sorted output.
    EXPECT_FALSE(set.Insert("20240101120000000003"));
    EXPECT_FALSE(set.Insert("'2024010112000000000x"));
    EXPECT_EQ(Rows(set), "'20240101120000000001,\n'20240101120000000002,\n");
    // 200000 insertions bring only 1000 different keys, since i % 1000 repeats. With the two keys
    // from above the size must be 1002, so repeated times have to merge however many arrive.
    for (int i = 0; i < 200000; ++i) {
        set.Insert("'20240101120000" + std::to_string(100000 + i % 1000));
    }
    EXPECT_EQ(set.Size(), 1002U);
}

// Event times of the scheduler listing are seconds since the start-up time.
TEST(CorrelationSched, EventTimesOnTheCalendar) {
    // One start-up time, one event time and the calendar text expected from their sum. An empty
    // happenTime means that the event time must be refused.
    struct Case {
        const char* startUp;
        const char* time;
        const char* happenTime;  // "" for none
    };
    // For example 14:46:27 plus 1431.022497 seconds is 23 minutes 51 seconds later,
    // 15:10:18.022497. A fraction shorter than six digits is filled up on the right, so 12.5 gives
    // 500000. A longer one is cut, not rounded: .1234567 gives 123456. A point without digits
    // after it, a second point or a sign makes the text no time.
    const Case cases[] = {
        {"20240101120000", "75.500000", "'20240101120115500000"},
        {"20240101120000", "5.000001", "'20240101120005000001"},
        {"20240101120000", "7", "'20240101120007000000"},
        {"20240101120000", "12.5", "'20240101120012500000"},
        {"20240101120000", "12.", ""},
        {"20240101120000", "1.2.3", ""},
        {"20240101120000", "-1.5", ""},
        {"20261217144627", "1431.022497", "'20261217151018022497"},
        {"20241231235930", "45.25", "'20250101000015250000"},
        {"20240101120000", "86400.1234567", "'20240102120000123456"},
    };
    for (const Case& c : cases) {
        Tree tree;
        // The listing holds nothing but its three heading lines. It is there for FindRawData to
        // find, while the event time under test is passed to ToHappenTime directly.
        tree.Write("raw_data/sched/sched_global_timehist_1_20240101120000000.log", "h\nh\n-\n");
        tree.Write(
            "json/soc_schedAna_global_timehist_ana_1_20240101120000000.data",
            std::string(R"({"content":[{"time":"1 s"},{"systemStartUpTime":")") + c.startUp + "\"}]}\n");
        kibo::CorrelationSched sched;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // FindRawData runs first and LoadStartUpTime second, and ToHappenTime is called only after
        // both, because it adds to the start-up time that was loaded.
        ASSERT_TRUE(sched.FindRawData(tree.Path()));
        ASSERT_TRUE(sched.LoadStartUpTime());
        const std::string out = testing::internal::GetCapturedStdout();
        // The event time and the start-up time stand in different elements of "content". That is
        // reported once as a lacking field, yet the start-up time is still taken and the load
        // succeeds.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[CorrelationAnalyzer] Error occurs when parsing json:Sched json file lacks of required "
                  "field.\n");
        // The 14-digit start-up time is widened to 20 digits by six zeros, so it has the same
        // microsecond form as the event times.
        EXPECT_EQ(out, std::string("SystemStarUpTime:") + c.startUp + "000000\n");
        // The marker text shows that a refused time leaves the output argument untouched. A caller
        // that ignores the return value would therefore go on with its old content.
        std::string happenTime = "unchanged";
        EXPECT_EQ(sched.ToHappenTime(c.time, happenTime), *c.happenTime != '\0') << c.time;
        EXPECT_EQ(happenTime, *c.happenTime != '\0' ? c.happenTime : "unchanged") << c.time;
    }
}

// Event times are added to the start-up instant and only the sum becomes local calendar
// text: across a change of summer time the rows keep the clock time of that moment.
TEST(CorrelationSched, EventTimesAcrossSummerTime) {
    // Without the zone's data file the C library would not apply the Berlin rules, and the
    // expected texts would be wrong for a reason that has nothing to do with the code. The test is
    // skipped in that case.
    if (!exists("/usr/share/zoneinfo/Europe/Berlin")) {
        GTEST_SKIP() << "no time zone data for Europe/Berlin";
    }
    struct Case {
        const char* startUp;
        const char* time;
        const char* happenTime;
    };
    // The first case in UTC: 01:30 CET is 00:30 UTC, one hour later is 01:30 UTC, and Berlin then
    // reads 03:30 CEST. Adding the hour to the clock text would give 02:30, a time that day does
    // not have.
    const Case cases[] = {
        // 01:30 CET on the spring-forward day; 02:30 does not exist there.
        {"20250330013000", "3600.000001", "'20250330033000000001"},
        {"20250330013000", "1799.5", "'20250330015959500000"},
        // 01:30 CEST on the fall-back day: two hours later the clock reads 02:30 CET.
        {"20251026013000", "7200", "'20251026023000000000"},
        // No change in between: plain addition.
        {"20250715120000", "86400", "'20250716120000000000"},
    };
    {
        // The scope puts the old TZ back at the closing brace. Changing the variable alone is not
        // enough, so tzset is called after setting it, and again after the scope has ended to
        // return the rest of the run to its former zone.
        tix::testsupport::EnvScope zone("TZ", "Europe/Berlin");
        tzset();
        for (const Case& c : cases) {
            Tree tree;
            tree.Write("raw_data/sched/sched_global_timehist_1_20240101120000000.log", "h\nh\n-\n");
            tree.Write("json/soc_schedAna_global_timehist_ana_1_20240101120000000.data",
                       std::string(R"({"content":[{"systemStartUpTime":")") + c.startUp + "\"}]}\n");
            kibo::CorrelationSched sched;
            testing::internal::CaptureStdout();
            ASSERT_TRUE(sched.FindRawData(tree.Path()));
            ASSERT_TRUE(sched.LoadStartUpTime());
            testing::internal::GetCapturedStdout();
            std::string happenTime;
            EXPECT_TRUE(sched.ToHappenTime(c.time, happenTime)) << c.startUp << " + " << c.time;
            EXPECT_EQ(happenTime, c.happenTime) << c.startUp << " + " << c.time;
        }
    }
    tzset();
}

// The heading lines that stand before the event rows of a listing. Tests append rows to them or
// write them alone for a listing without events.
const char kListingHead[] = "time cpu task wait delay run\n[tid/pid] (msec)\n----\n";

// Cores 0 and 3 give two groups of six columns, each event in its own group.
TEST(CorrelationSched, CoreJobAndAShortPeakList) {
    Tree tree;
    const std::string startUp = R"("systemStartUpTime":"20240101120000")";
    tree.Write("raw_data/sched/sched_core_0_timehist_1_20240101120000001.log",
               std::string(kListingHead) + "  10.000000 [0000]  a[1]  0.1  0.2  0.3\n");
    // The core 3 event comes half a second after the core 0 event, close enough to fall into the
    // peak window of core 0 further down.
    tree.Write("raw_data/sched/sched_core_3_timehist_1_20240101120000002.log",
               std::string(kListingHead) + "  10.500000 [0003]  b[2]  0.4  0.5  0.6\n");
    // Two files that must not count as listings: a core name that is no number, and a recording
    // with another ending. RawFiles is expected to hold two entries.
    tree.Write("raw_data/sched/sched_core_x_timehist_1_20240101120000002.log", kListingHead);
    tree.Write("raw_data/sched/sched_core_0_record_1_20240101120000001.perf", "");
    tree.Write("json/soc_schedAna_core_timehist_ana_core0_1_20240101120000001.data",
               R"({"content":[{"time":"10.000000 s",)" + startUp + "}]}\n");
    // Core 3 has an analyzer record without any peak. That is no error: its listing still gets its
    // columns, and its peak column is 0 in both rows.
    tree.Write("json/soc_schedAna_core_timehist_ana_core3_1_20240101120000002.data", R"({"content":[]})"
                                                                                     "\n");
    kibo::CorrelationParam param;
    param.dataPath = tree.Path();
    param.outputFile = tree.Path() + "csv/table.csv";
    // 0.6 seconds. The peak of core 0 is at 10.0 s, so its window reaches from 9.4 s to 10.6 s and
    // also covers the core 3 event at 10.5 s.
    param.peakIntervalUs = 600000;
    param.schedJob = "core";
    kibo::HappenTimeSet times;
    kibo::CorrelationSched sched;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sched.Process(param, times));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sched.RawFiles().size(), 2U);
    EXPECT_EQ(Rows(times), "'20240101120010000000,\n'20240101120010500000,\n");
    // Save extends an existing table, so the merged times are written first as its only column.
    // Each row's time is the key by which the columns are filled.
    tree.Write("csv/table.csv", "happen_time,\n" + Rows(times));
    ASSERT_TRUE(sched.Save(param.outputFile));
    // A row whose time comes from the other core has five empty cells in a group, but the peak
    // cell is filled all the same because it depends on the time alone. Hence peak_sched_core0 is
    // 1 in both rows.
    EXPECT_EQ(Read(param.outputFile),
              "happen_time,sched_core0_cpu,sched_core0_task_name,sched_core0_wait_time,sched_core0_sch_delay,"
              "sched_core0_run_time,peak_sched_core0,sched_core3_cpu,sched_core3_task_name,"
              "sched_core3_wait_time,sched_core3_sch_delay,sched_core3_run_time,peak_sched_core3,\n"
              "'20240101120010000000,[0000],a[1],0.1,0.2,0.3,1,,,,,,0,\n"
              "'20240101120010500000,,,,,,1,[0003],b[2],0.4,0.5,0.6,0,\n");

    // A record whose event time is no time: the listings keep no columns at all.
    tree.Write("json/soc_schedAna_core_timehist_ana_core3_1_20240101120000002.data",
               R"({"content":[{"time":"x s"}]})"
               "\n");
    // A new object runs over the same tree, so nothing is left from the successful run. Process
    // still returns true and Save is the call that refuses. The messages of both calls are
    // captured together and searched as fragments.
    kibo::CorrelationSched broken;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(broken.Process(param, times));
    EXPECT_FALSE(broken.Save(param.outputFile));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(err, "[CorrelationAnalyzer] Failed to get sched peak time.\n")) << err;
    EXPECT_TRUE(Has(err, "[CorrelationAnalyzer] Peak size not equal to raw data file size.\n")) << err;
}

// The process job: names with underscores keep them, other shapes are passed over; an
// analyzer record that resolves outside "/opt/usr/" is not read.
TEST(CorrelationSched, ProcessJobAndTheRecordUnderOptUsr) {
    Tree tree;
    const std::string startUp = R"("systemStartUpTime":"20240101120000")";
    tree.Write("raw_data/sched/sched_process_my_app_42_timehist_1_20240101120000001.log",
               std::string(kListingHead) + "  10.000000 [0001]  my_app[42]  0.1  0.2  0.3\n");
    // The name lacks the process id between the process name and "timehist", so the listing is
    // passed over. Its event at 11 s would otherwise appear as a second row.
    tree.Write("raw_data/sched/sched_process_x_timehist_1_20240101120000001.log",
               std::string(kListingHead) + "  11.000000 [0001]  x[7]  0.1  0.2  0.3\n");
    // The record is matched to the listing by process name and id. Both contain underscores here,
    // so a plain split at underscores would not tell the name from the fields around it.
    const std::string json =
        "json/soc_schedAna_process_timehist_ana_process_my_app_42_1_20240101120000001.data";
    tree.Write(json, R"({"content":[{"time":"10.000000 s",)" + startUp + "}]}\n");
    kibo::CorrelationParam param;
    param.dataPath = tree.Path();
    param.outputFile = tree.Path() + "csv/table.csv";
    param.peakIntervalUs = 600000;
    param.schedJob = "process";
    {
        kibo::HappenTimeSet times;
        kibo::CorrelationSched sched;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(sched.Process(param, times));
        testing::internal::GetCapturedStdout();
        // Only the event at 10 s is there, which proves that the listing without an id was not
        // read.
        EXPECT_EQ(Rows(times), "'20240101120010000000,\n");
        tree.Write("csv/table.csv", "happen_time,\n" + Rows(times));
        ASSERT_TRUE(sched.Save(param.outputFile));
        EXPECT_EQ(Read(param.outputFile),
                  "happen_time,sched_process_my_app_42_cpu,sched_process_my_app_42_task_name,"
                  "sched_process_my_app_42_wait_time,sched_process_my_app_42_sch_delay,"
                  "sched_process_my_app_42_run_time,peak_sched_process_my_app_42,\n"
                  "'20240101120010000000,[0001],my_app[42],0.1,0.2,0.3,1,\n");
    }
    // The same record, reached through a link to a copy outside "/opt/usr/".
    const std::string outside = tree.Path() + "../../../outside.data";
    // The tree lies in opt/usr/run/ below the temporary root, so three levels up is the root
    // itself, outside opt/usr/. The copy has the same bytes as the record that was just accepted,
    // so only its location can explain the different result.
    std::filesystem::copy_file(tree.Path() + json, outside);
    std::filesystem::remove(tree.Path() + json);
    std::filesystem::create_symlink(outside, tree.Path() + json);
    kibo::HappenTimeSet times;
    kibo::CorrelationSched sched;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sched.Process(param, times));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(err, "[CorrelationAnalyzer] Failed to get sched analyzer data, skip sched.\n")) << err;
    // The listing itself was readable and has a good row, but a source that is skipped must not
    // leave its times behind, or the table would get rows without columns.
    EXPECT_EQ(times.Size(), 0U);
}

// Equal averages: the first sample in time order is the peak.
TEST(CorrelationNpucore, FirstOfEqualAveragesIsThePeak) {
    Tree tree;
    // The samples are written out of order, with second 2 before second 1. Both average 5, so a
    // search in file order would choose second 2, while the expected peak is second 1.
    tree.Write("json/soc_ai_resource_usage_info_1_20240101120000000.data",
               std::string(R"({"happenTime":"20240101120002000","content":[{"npucore":"5 5"}]})") + "\n" +
                   R"({"happenTime":"20240101120001000","content":[{"npucore":"5 5"}]})" + "\n" +
                   R"({"happenTime":"20240101120003000","content":[{"npucore":"3 3"}]})" + "\n");
    kibo::CorrelationParam param;
    param.dataPath = tree.Path();
    // 0.1 seconds is far less than the one second between samples, so only the peak's own row is
    // flagged.
    param.peakIntervalUs = 100000;
    kibo::HappenTimeSet times;
    kibo::CorrelationNpucore npu;
    ASSERT_TRUE(npu.Process(param, times));
    tree.Write("csv/t.csv", "happen_time,\n" + Rows(times));
    ASSERT_TRUE(npu.Save(tree.Path() + "csv/t.csv"));
    // The 17-digit millisecond times appear with three zeros added, in the microsecond form that
    // the sources share. Each sample holds two numbers, which fill the average column and the one
    // core column.
    EXPECT_EQ(Read(tree.Path() + "csv/t.csv"),
              "happen_time,npucore_average,npucore_npucore0,peak_npucore_average,\n"
              "'20240101120001000000,5,5,1,\n"
              "'20240101120002000000,5,5,0,\n"
              "'20240101120003000000,3,3,0,\n");
}

// The CPU analyzer's object "content" and the array form both give the peak columns; a
// global record whose element lacks "id" drops only the global column.
TEST(CorrelationCpu, RecordShapes) {
    Tree tree;
    // The fixture supplies the CPU data and the per-core record. The global record is then written
    // by the test itself, first in its array form.
    tree.CopyFixture("run");
    kibo::CorrelationParam param;
    param.dataPath = tree.Path();
    param.peakIntervalUs = 1000000;
    const std::string global = "json/soc_cpu_ana_global_20261217101459000.data";
    // The peak lies at 10:15:00.5, one of the three sample times that appear in the final table.
    tree.Write(global, R"({"content":[{"id":{"peak":[{"timeStamp":"20261217101500500"}]}}]})"
                       "\n");
    {
        kibo::HappenTimeSet times;
        kibo::CorrelationCpu cpu;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(cpu.Process(param, times));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        // Without the global record the per-core one is not looked for: no peak column at all.
        const std::string saved = Read(tree.Path() + global);
        // The global record is the way into the peak data: with it gone, the per-core columns go
        // too, although the fixture's per-core record is still in place. Process succeeds
        // nevertheless, because the loading columns do not need the peaks.
        std::filesystem::remove(tree.Path() + global);
        kibo::HappenTimeSet times;
        kibo::CorrelationCpu cpu;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(cpu.Process(param, times));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[CorrelationAnalyzer] Failed to get cpu global json data in dir:" + tree.Path() +
                           "json/\n[CorrelationAnalyzer] Failed to get cpu analyzer data.\n"
                           "[CorrelationAnalyzer] cpu global json file not exist. \n"
                           "[CorrelationAnalyzer] Cpu global peak not exist. \n"
                           "[CorrelationAnalyzer] cpu core json file not exist. \n"
                           "[CorrelationAnalyzer] Cpu core peak not exist. \n");
        tree.Write("csv/t.csv", "happen_time,\n" + Rows(times));
        ASSERT_TRUE(cpu.Save(tree.Path() + "csv/t.csv"));
        const std::string table = Read(tree.Path() + "csv/t.csv");
        // Compares the header line alone, since the point is which columns exist.
        EXPECT_EQ(table.substr(0, table.find('\n') + 1), "happen_time,cpu_total,cpu_Cpu0,cpu_Cpu1,\n");
        tree.Write(global, saved);
    }
    // The first element has "id", the second only "us". One incomplete element is enough to lose
    // the global peaks as a whole, while the per-core peaks are kept.
    tree.Write(global, R"({"content":[{"id":{"peak":[]}},{"us":{}}]})"
                       "\n");
    kibo::HappenTimeSet times;
    kibo::CorrelationCpu cpu;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cpu.Process(param, times));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "[CorrelationAnalyzer] Error occurs when parsing json:Cpu global json file lacks of required field.\n"
        "[CorrelationAnalyzer] Cpu global peak not exist. \n");
    tree.Write("csv/t.csv", "happen_time,\n" + Rows(times));
    ASSERT_TRUE(cpu.Save(tree.Path() + "csv/t.csv"));
    // peak_cpu_cpu1 is there although no row falls into a peak window. A column follows from the
    // record being readable, not from a hit.
    EXPECT_EQ(Read(tree.Path() + "csv/t.csv"),
              "happen_time,cpu_total,cpu_Cpu0,cpu_Cpu1,peak_cpu_cpu0,peak_cpu_cpu1,\n"
              "'20261217101459500000,30,20,40,1,0,\n"
              "'20261217101500500000,50,45,55,0,0,\n"
              "'20261217101501500000,10,5,15,0,0,\n");
}

TEST(CorrelationNpucore, SampleErrorsAndPeaks) {
    Tree tree;
    const std::string file = "json/soc_ai_resource_usage_info_1_20240101120000000.data";
    kibo::CorrelationParam param;
    param.dataPath = tree.Path();
    param.peakIntervalUs = 1000000;
    // The rows field is the number of times left in the set after Process, which also matters for
    // failing input: times from samples read before the failure stay.
    struct Case {
        std::string lines;
        std::string err;
        std::size_t rows;
    };
    // An all-zero sample and one with an unreadable number keep their row but give no peak. A
    // missing field, a short time, a blank value or broken JSON ends the reading. In the third
    // case the first line was good, so one time is left when the second line fails.
    const Case cases[] = {
        {R"({"happenTime":"20240101120000000","content":[{"npucore":"0 0"}]})",
         "Npucore peak time is empty.\n", 1},
        {R"({"happenTime":"20240101120000000","content":[{"npucore":"x 1"}]})",
         "[Utils] Invalid argument\n[CorrelationAnalyzer] Npucore peak time is empty.\n", 1},
        {std::string(R"({"happenTime":"20240101120000000","content":[{"npucore":"5"}]})") + "\n" +
             R"({"happenTime":"20240101120001000","content":[{"load":"1"}]})",
         "Error occurs when parsing json:Json file lacks of required field [npucore].\n"
         "[CorrelationAnalyzer] Failed to get npucore time stamp, skip npucore.\n",
         1},
        {R"({"happenTime":"2024","content":[]})",
         "Error occurs when parsing json:Json file lacks of required field [happenTime].\n"
         "[CorrelationAnalyzer] Failed to get npucore time stamp, skip npucore.\n",
         0},
        {R"({"happenTime":"20240101120000000","content":[{"npucore":"  "}]})",
         "Error occurs when parsing json:Invalid npucore data.\n"
         "[CorrelationAnalyzer] Failed to get npucore time stamp, skip npucore.\n",
         0},
        {"{",
         "Error occurs when parsing json:Parse error.\n"
         "[CorrelationAnalyzer] Failed to get npucore time stamp, skip npucore.\n",
         0},
        // Nested deep enough to overflow a recursive parser: refused, not a crash.
        {std::string(200000, '['),
         "Error occurs when parsing json:Parse error.\n"
         "[CorrelationAnalyzer] Failed to get npucore time stamp, skip npucore.\n",
         0},
    };
    for (const Case& c : cases) {
        // The same file is overwritten in each round, so there is just one candidate. A new set
        // and a new object keep the rounds independent.
        tree.Write(file, c.lines + "\n");
        kibo::HappenTimeSet times;
        kibo::CorrelationNpucore npu;
        testing::internal::CaptureStderr();
        npu.Process(param, times);
        const std::string err = testing::internal::GetCapturedStderr();
        // Looks for a fragment, because some expected texts leave out the prefix of the first
        // message.
        EXPECT_TRUE(Has(err, c.err)) << c.lines << "\n" << err;
        EXPECT_EQ(times.Size(), c.rows) << c.lines;
    }
    // A second file with the same stem makes the choice ambiguous. Neither is taken, and the
    // message is the one for raw data that does not exist.
    tree.Write("json/soc_ai_resource_usage_info_1_20240101120000001.data", "");
    kibo::HappenTimeSet times;
    kibo::CorrelationNpucore npu;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(npu.Process(param, times));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[CorrelationAnalyzer] npucore raw data not exist in dir:" + tree.Path() +
                  "json/\n[CorrelationAnalyzer] Failed to get npucore raw data, skip npucore.\n");
    EXPECT_FALSE(npu.Save(tree.Path() + "csv/none.csv"));
}

// Every record a correlator reads goes through the same bounded parse.
TEST(CorrelationBase, DeeplyNestedRecordIsRefused) {
    Tree tree;
    const std::string path = tree.Path() + "json/deep.data";
    struct Case {
        std::string line;
        bool loaded;
    };
    // The first case is well-formed apart from its depth, so depth alone must be enough for the
    // refusal. The second never closes its brackets. The third has 60 levels and must load, which
    // keeps the limit from being set too low for real records.
    const Case cases[] = {
        {std::string(R"({"content":)") + std::string(200000, '[') + std::string(200000, ']') + "}", false},
        {std::string(R"({"content":[)") + std::string(200000, '{'), false},
        {std::string(R"({"content":)") + std::string(60, '[') + std::string(60, ']') + "}", true},
    };
    for (const Case& c : cases) {
        tree.Write("json/deep.data", c.line + "\n");
        // Declared before the value, so it is destroyed after it: the memory of RapidJSON values
        // belongs to the allocator of their document.
        rapidjson::Document doc;
        rapidjson::Value content;
        testing::internal::CaptureStderr();
        // Only the first 40 characters go into a failure text, since a whole line can have 400000.
        EXPECT_EQ(kibo::LoadJsonContent(doc, path, content), c.loaded) << c.line.substr(0, 40);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.loaded ? "" : "[CorrelationAnalyzer] Error occurs when parsing json:Parse error.\n");
    }
}

// A write that fails half-way (here the file size limit) keeps the table as it was and
// leaves no temporary file.
TEST(CorrelationDdr, FailedWriteKeepsTheTable) {
    Tree tree;
    std::string rows = "happen_time,total,\n";
    std::string table = "happen_time,\n";
    for (int i = 0; i < 2000; ++i) {
        // 11 fixed digits and six counted ones make a 17-digit millisecond time. i = 0 gives
        // 12:01:00.000 and i = 1999 gives 12:01:01.999, so the times are valid, distinct and
        // already in order.
        const std::string stamp = "20240101120" + std::to_string(100000 + i);
        rows += "'" + stamp + "," + std::to_string(i) + ",\n";
        table += "'" + stamp + "000,\n";
    }
    tree.Write("raw_data/ddr/soc_ddr_ana_info_1_20240101120000000.csv", rows);
    tree.Write("csv/t.csv", table);
    kibo::CorrelationParam param;
    param.dataPath = tree.Path();
    kibo::HappenTimeSet times;
    kibo::CorrelationDdr ddr;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ddr.Process(param, times));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(times.Size(), 2000U);

    // The size limit is set in a child process, because it applies to the whole process and an
    // unprivileged one cannot raise a lowered hard limit again. The parent stays free to save the
    // same table later.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is exactly the size of the present table. The new one has an extra column and
        // is larger, so its write must fail part of the way. With SIGXFSZ ignored, the write
        // returns an error instead of the signal ending the child.
        rlimit limit{static_cast<rlim_t>(table.size()), static_cast<rlim_t>(table.size())};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child leaves through _exit, so the exit handlers and buffered output it inherited
        // from the parent are not run a second time. Status 3 stands for a Save that returned
        // false.
        testing::internal::CaptureStderr();
        ::_exit(ddr.Save(tree.Path() + "csv/t.csv") ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // The old content must be intact byte for byte, and the temporary file beside the table must
    // be gone.
    EXPECT_EQ(Read(tree.Path() + "csv/t.csv"), table);
    EXPECT_FALSE(exists(tree.Path() + "csv/t.csv.tmp"));

    testing::internal::CaptureStderr();
    // The parent's object was not changed by the child, which worked on its own copy of the
    // memory. The same Save now succeeds without the limit and completes the last row, 1999.
    ASSERT_TRUE(ddr.Save(tree.Path() + "csv/t.csv"));
    EXPECT_TRUE(Has(Read(tree.Path() + "csv/t.csv"), "'20240101120101999000,1999,\n"));
    testing::internal::GetCapturedStderr();
}

// Every source row gets its header's cell count: a short row is padded, a long one
// cut, so that the columns after it stay in place.
TEST(CorrelationDdr, SourceRowsGetTheHeadersCellCount) {
    Tree tree;
    // Two columns follow the time. The rows hold one value, three values, two values with a
    // carriage return and no final comma, no value at all, and an empty first value. The empty
    // value must keep its place, so that 2 stays under b.
    tree.Write("raw_data/ddr/soc_ddr_ana_info_1_20240101120000000.csv",
               "happen_time,a,b,\n"
               "'20240101120000001,1,\n"
               "'20240101120000002,1,2,3,\n"
               "'20240101120000003,1,2\r\n"
               "'20240101120000004,\n"
               "'20240101120000005,,2,\n");
    kibo::CorrelationParam param;
    param.dataPath = tree.Path();
    kibo::HappenTimeSet times;
    kibo::CorrelationDdr ddr;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ddr.Process(param, times));
    testing::internal::GetCapturedStderr();
    // The additional time occurs in no source row. Its row must still get both separators, because
    // columns appended later would otherwise shift to the left.
    tree.Write("csv/t.csv", "happen_time,\n" + Rows(times) + "'20240101120000006000,\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ddr.Save(tree.Path() + "csv/t.csv"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Read(tree.Path() + "csv/t.csv"),
              "happen_time,ddr_a,ddr_b,\n"
              "'20240101120000001000,1,,\n"
              "'20240101120000002000,1,2,\n"
              "'20240101120000003000,1,2,\n"
              "'20240101120000004000,,,\n"
              "'20240101120000005000,,2,\n"
              "'20240101120000006000,,,\n");
}

}  // namespace
