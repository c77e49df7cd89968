/*
 * Checks the correlation analyzer from its JSON settings to the CSV it writes. One test feeds
 * ParseConfig accepted and refused sections and compares the printed errors exactly. Others build
 * a temporary tree, run Analyze over it and compare console text, the merged table and the files
 * left behind. The last test also calls ParseConfig, InitFilePath, ProcessInfo and SaveInfo
 * separately, in that order, so that it can change the stop flag or block the output between
 * steps. Console output is checked by opening a gtest capture before the call and reading it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <rapidjson/document.h>

#include "correlation_test_tree.h"
#include "kibo/analyzers/correlation_analyzer.h"

namespace {

using correlation_test::Has;
using correlation_test::Read;
using correlation_test::Tree;
using kibo::CorrelationAnalyzer;

// A RapidJSON document can be moved but not copied, so the result is handed to the caller by move.
// Parse errors are not reported here, so the text passed in must be well formed.
rapidjson::Document Doc(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}

// Both arguments are pasted in as raw JSON, not as values. A string setting therefore has to bring
// its own quotes, as the default "\"global\"" does; passing plain core would give invalid JSON.
rapidjson::Document Settings(const std::string& interval, const std::string& sched = "\"global\"") {
    return Doc(R"({"CorrelationAnalyzer": {"peak_interval_us": )" + interval + R"(, "sched": )" + sched +
               "}}");
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(CorrelationAnalyzerSettings, TableOfSections) {
    const std::string prefix =
        "[CorrelationAnalyzer] Error occurs when parsing config: [CorrelationAnalyzer] ";
    // One row of the table: the section to parse and the two variable parts of the expected
    // message. Parts that stay the same are added in the loop.
    struct Case {
        std::string config;
        std::string error;  // "" when accepted
        std::string param;  // after "[CorrelationAnalyzer] parameter CorrelationAnalyzer"
    };
    // The leading dot joins the setting's name to the section name, giving
    // "CorrelationAnalyzer.peak_interval_us: expected ...". Rows about the whole section start
    // with ": expected" instead, because no setting is named.
    const std::string us = ".peak_interval_us: expected a whole number of microseconds from 0 to 10000000, ";
    const std::string sched = ".sched: expected one of \"global\", \"core\", \"process\", ";
    // The accepted range includes both ends: 0 and 10000000 pass, 10000001 is refused. Type is
    // judged before range, so -1 gets the type message, and so does 4294967296, one more than 32
    // unsigned bits can hold. 1e3 is refused although its value is whole, because RapidJSON stores
    // a number with an exponent as a double and prints it back as 1000.0. The empty section shows
    // the order of the checks: both settings are absent, yet peak_interval_us is the one reported.
    const Case cases[] = {
        {R"({"CorrelationAnalyzer": {"peak_interval_us": 10000000, "sched": "global"}})", "", ""},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": 0, "sched": "process"}})", "", ""},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": 10000001, "sched": "core"}})",
         "Param peak_interval_us if out of range.", us + "found 10000001"},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": -1, "sched": "core"}})",
         "Invalid analyzer param type.", us + "found -1"},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": 1.5, "sched": "core"}})",
         "Invalid analyzer param type.", us + "found 1.5"},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": 1e3, "sched": "core"}})",
         "Invalid analyzer param type.", us + "found 1000.0"},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": "5", "sched": "core"}})",
         "Invalid analyzer param type.", us + "found \"5\""},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": 4294967296, "sched": "core"}})",
         "Invalid analyzer param type.", us + "found 4294967296"},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": 5, "sched": 1}})", "Invalid analyzer param type.",
         sched + "found 1"},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": 5, "sched": "Global"}})", "Invalid sched job.",
         sched + "found \"Global\""},
        {R"({"CorrelationAnalyzer": {}})", "The analyzer param peak_interval_us is missing.",
         us + "but it is missing"},
        {R"({"CorrelationAnalyzer": {"peak_interval_us": 5}})", "The analyzer param sched is missing.",
         sched + "but it is missing"},
        {R"({"CorrelationAnalyzer": [1]})", "CorrelationAnalyzer should be an object.",
         ": expected an object, found [1]"},
        {R"({"Other": {}})", "CorrelationAnalyzer is missing.", ": expected an object, but it is missing"},
    };
    for (const Case& c : cases) {
        // A new analyzer for each row keeps values accepted from one section from affecting the
        // next.
        CorrelationAnalyzer analyzer("CorrelationAnalyzer");
        testing::internal::CaptureStderr();
        const bool ok = analyzer.ParseConfig(Doc(c.config));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.error.empty()) << c.config;
        if (!c.error.empty()) {
            // The whole text is compared, so extra output or a changed line break fails too. The
            // config is printed on failure because the rows share one assertion.
            EXPECT_EQ(err, prefix + c.error + "\n[CorrelationAnalyzer] parameter CorrelationAnalyzer" +
                               c.param + "\n")
                << c.config;
        }
    }
    // The rows above check acceptance only; this part checks that the parsed values are stored,
    // using the upper limit and a job other than the default.
    CorrelationAnalyzer analyzer("CorrelationAnalyzer");
    ASSERT_TRUE(analyzer.ParseConfig(Settings("10000000", "\"core\"")));
    EXPECT_EQ(analyzer.Param().peakIntervalUs, 10000000U);
    EXPECT_EQ(analyzer.Param().schedJob, "core");
}

// The fixture tree holds one source file of each kind around 10:15:00 with a one-second
// interval, so every window crosses the minute boundary.
TEST(CorrelationAnalyzerRun, FourSourcesOnOneCalendarAxis) {
    Tree tree;
    tree.CopyFixture("run");
    CorrelationAnalyzer analyzer("CorrelationAnalyzer");
    // A flag of 0 lets the run continue and 1 stops it; the other tests show that a null pointer
    // is accepted as well.
    kibo::StopFlag stop{0};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = analyzer.Analyze(Settings("1000000"), tree.Path(), &stop);
    // Both captures are read before the first assertion, because ASSERT_TRUE leaves the test at
    // once and would otherwise leave a capture open for the next one.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << err;
    // The fixture contains unusable lines, so an empty error stream also shows that they are
    // dropped without a message.
    EXPECT_EQ(err, "");
    // The start-up time printed here, 10:00:00, places sched events on the calendar axis: their
    // times are seconds since start, so 900.1 becomes 10:15:00.1, the row ending in 101500100000.
    // The order of the Save lines matches the order of the column groups in the table.
    EXPECT_EQ(out, "[CorrelationAnalyzer] Create output directory successfully, the dir is " + tree.Path() +
                       "csv/correlation\n"
                       "SystemStarUpTime:20261217100000000000\n"
                       "[CorrelationAnalyzer] Save npucore data successfully\n"
                       "[CorrelationAnalyzer] Save cpu data successfully\n"
                       "[CorrelationAnalyzer] Save ddr data successfully\n"
                       "[CorrelationAnalyzer] Save sched data successfully\n");
    const std::string table = tree.Table();
    EXPECT_TRUE(
        std::regex_match(table, std::regex(".*/csv/correlation/soc_correlation_ana_info_\\d{17}\\.csv")))
        << table;
    // npucore: the 20 20 sample is padded to the widest sample's cells; its window (59.3, 01.3)
    // flags rows of the previous minute. ddr: the repeated 59.900 row is passed over and the
    // 00.900 row still matches. sched: the second 900.1 event, the seven-field line and "12." add
    // nothing.
    const std::string expected =
        "happen_time,npucore_average,npucore_npucore0,npucore_npucore1,peak_npucore_average,"
        "cpu_total,cpu_Cpu0,cpu_Cpu1,peak_cpu_total,peak_cpu_cpu0,peak_cpu_cpu1,"
        "ddr_total,ddr_cpu,peak_ddr_total,"
        "sched_global_cpu,sched_global_task_name,sched_global_wait_time,sched_global_sch_delay,"
        "sched_global_run_time,peak_sched_global,\n"
        "'20261217101459500000,,,,1,30,20,40,0,1,0,,,0,,,,,,1,\n"
        "'20261217101459700000,,,,1,,,,1,1,0,,,0,[0000],a[1],0.000,0.010,1.000,1,\n"
        "'20261217101459800000,10,10,10,1,,,,1,1,0,,,0,,,,,,1,\n"
        "'20261217101459900000,,,,1,,,,1,1,0,12.5,3,0,,,,,,1,\n"
        "'20261217101500100000,,,,1,,,,1,1,0,,,1,[0001],b[2],0.020,0.030,9.000,1,\n"
        "'20261217101500300000,50,60,40,1,,,,1,1,0,,,1,,,,,,1,\n"
        "'20261217101500500000,,,,1,50,45,55,1,0,0,,,1,,,,,,1,\n"
        "'20261217101500800000,20,20,,1,,,,1,0,0,,,1,,,,,,1,\n"
        "'20261217101500900000,,,,1,,,,1,0,0,20,4,1,,,,,,1,\n"
        "'20261217101501000001,,,,1,,,,1,0,0,,,1,[0000],c[6],0.000,0.000,0.500,1,\n"
        "'20261217101501500000,,,,0,10,5,15,0,0,0,,,1,,,,,,0,\n";
    // Windows exclude their ends. The highest cpu_total, 50 at 00.5, gives (59.5, 01.5), so the
    // rows at exactly 59.5 and 01.5 hold 0 while 59.7 holds 1. The ddr peak of 20 at 00.9 likewise
    // leaves 59.9 at 0. A source without a sample at a row's time leaves its cells empty, but its
    // peak flags are still filled in.
    EXPECT_EQ(Read(table), expected);
    EXPECT_FALSE(correlation_test::fs::exists(table + ".tmp"));
    // regex_match has to cover the whole file, so the log must hold exactly one line. The e and
    // minus sign allow for a very short time printed with an exponent.
    EXPECT_TRUE(std::regex_match(Read(tree.Path() + "env_info/time_cost.log"),
                                 std::regex("\\[CorrelationAnalyzer\\] cost time: [0-9.e-]+s\n")));
}

// Missing sources are not a failure: Analyze still returns true and writes a table, with one
// message per skipped source. The header then keeps only the time column and its trailing comma.
TEST(CorrelationAnalyzerRun, NoSourceGivesTheHeaderOnly) {
    Tree tree;
    CorrelationAnalyzer analyzer("CorrelationAnalyzer");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(analyzer.Analyze(Settings("5"), tree.Path(), nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Read(tree.Table()), "happen_time,\n");
    // The trailing space matches the start of the per-source success lines, such as "Save cpu data
    // successfully".
    EXPECT_FALSE(Has(out, "Save ")) << out;
    for (const char* source : {"npucore", "cpu", "ddr", "sched"}) {
        EXPECT_TRUE(Has(err, std::string("[CorrelationAnalyzer] Failed to get ") + source +
                                 " raw data, skip " + source + ".\n"))
            << err;
    }
}

TEST(CorrelationAnalyzerRun, StopFlagAndAnUnwritableTable) {
    {
        Tree tree;
        tree.CopyFixture("run");
        CorrelationAnalyzer analyzer("CorrelationAnalyzer");
        kibo::StopFlag stop{1};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The flag is already set, yet the output directory is created before processing gives up,
        // so a stopped run can leave an empty directory behind.
        EXPECT_FALSE(analyzer.Analyze(Settings("5"), tree.Path(), &stop));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[CorrelationAnalyzer] Failed to process analyzer because of stopFlag.\n"
                  "[CorrelationAnalyzer] Failed to process info.\n");
        EXPECT_TRUE(Has(out, "Create output directory successfully")) << out;
        EXPECT_TRUE(correlation_test::fs::is_directory(tree.Path() + "csv/correlation"));
        EXPECT_EQ(tree.Table(), "");
    }
    {
        // Stopped before saving: the sources were read, no table is written.
        Tree tree;
        tree.CopyFixture("run");
        CorrelationAnalyzer analyzer("CorrelationAnalyzer");
        ASSERT_TRUE(analyzer.ParseConfig(Settings("5")));
        kibo::StopFlag stop{0};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(analyzer.InitFilePath(tree.Path()));
        // Processing must succeed with the flag at 0, so that the later refusal can come only from
        // SaveInfo seeing the changed flag.
        ASSERT_TRUE(analyzer.ProcessInfo(&stop));
        stop = 1;
        EXPECT_FALSE(analyzer.SaveInfo(&stop));
        // The text is not needed, but the call is: gtest allows one open capture per stream, and
        // the next block starts its own.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[CorrelationAnalyzer] Failed to save output file because of stopFlag.\n");
        EXPECT_EQ(tree.Table(), "");
    }
    {
        // The table's temporary name is taken: nothing is written and no source saves.
        Tree tree;
        tree.CopyFixture("run");
        CorrelationAnalyzer analyzer("CorrelationAnalyzer");
        ASSERT_TRUE(analyzer.ParseConfig(Settings("5")));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(analyzer.InitFilePath(tree.Path()));
        // A directory under the temporary name makes opening it as a file fail. This has to come
        // after InitFilePath, since the output path is read from Param and create_directory needs
        // an existing parent, and before SaveInfo, which opens the file.
        correlation_test::fs::create_directory(analyzer.Param().outputFile + ".tmp");
        ASSERT_TRUE(analyzer.ProcessInfo(nullptr));
        EXPECT_FALSE(analyzer.SaveInfo(nullptr));
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Has(err,
                        "[CorrelationAnalyzer] Failed to open file for writting time stamp.\n"
                        "[CorrelationAnalyzer] Failed to write time stamp.\n"))
            << err;
        EXPECT_FALSE(Has(out, "Save ")) << out;
        // The final name must stay absent too, so a failed save cannot be mistaken for a finished
        // table.
        EXPECT_FALSE(correlation_test::fs::exists(analyzer.Param().outputFile));
    }
}

}  // namespace
