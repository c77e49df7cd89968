// The top-down collector without perf: option checks, the raw-log parser, the
// bottleneck descent and the record written from a perf -x; log with real counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/collectors/topdown_collector.h"
#include "kibo/utils/utils.h"
#include "tix/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kibo::MetricContext;
using kibo::TopdownCollector;

// Gives a test its own temporary directory and a helper that fills it with log files. dir_ is kept
// as a plain string so that paths can be built by appending to it.
class TopdownCollectorTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = tree_.Path(); }

    // Writes a file and returns its full path, ready to be passed to the parser. The stream is a
    // temporary that closes at the end of its statement, so the text is on disk before the path is
    // returned. An existing file of that name is overwritten.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    tix::testsupport::TempDir tree_{"kibo-topdown"};
    std::string dir_;
};

// Hands back the document even when the text is not valid JSON, so callers check HasParseError
// before they read from it.
rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}

TEST_F(TopdownCollectorTest, ParserSumsKnownCodesAndSkipsTheRest) {
    // The count is the second field and the event code the fourth. The rows cover a code seen
    // twice, a fraction, two text values, an unknown code (r9999), a row that ends before its
    // code, a number too large for a float, a line of blanks and an indented comment.
    const std::string log = Write("raw.log",
                                  "# started on Thu Dec 17 03:16:48 2026\n"
                                  "\n"
                                  "     2.001;1234;;r11;2000000;100.00;;\n"
                                  "     4.002;1000;;r11;2000000;100.00;;\n"
                                  "     4.002;1500.5;;r8;2000000;100.00;;\n"
                                  "     2.001;<not counted>;;r2014;0;0.00;;\n"
                                  "     2.001;<not supported>;;r1b;0;100.00;;\n"
                                  "     2.001;777;;r9999;2000000;100.00;;\n"
                                  "     2.001;888;;\n"
                                  "     2.001;1e99;;r10;2000000;100.00;;\n"
                                  "   \n"
                                  "  # a comment after blanks\n");
    MetricContext context;
    ASSERT_TRUE(TopdownCollector::ParseRawData(log, context));
    // The five are r11, r8, r2014, r1b and r10. A known code gets its entry even if its value
    // cannot be used, while the unknown code and the short row add none.
    EXPECT_EQ(context.events.size(), 5U);
    // The two r11 rows add up: 1234 + 1000 = 2234. This sum and 1500.5 are exact in a float, so
    // comparing with == is sound.
    EXPECT_EQ(context.events.at("CPU_CYCLES"), 2234.0F);
    EXPECT_EQ(context.events.at("INST_RETIRED"), 1500.5F);
    EXPECT_EQ(context.events.at("fetch_bubble"), 0.0F);  // text value: the sum exists, unchanged
    EXPECT_EQ(context.events.at("INST_SPEC"), 0.0F);
    EXPECT_EQ(context.events.at("BR_MIS_PRED"), 0.0F);  // out of the float range

    MetricContext empty;
    // A log with only its heading still parses. The result says that the file could be read, not
    // that it held any count, so a caller has to check for missing events itself.
    EXPECT_TRUE(TopdownCollector::ParseRawData(Write("head.log", "# started on x\n\n"), empty));
    EXPECT_TRUE(empty.events.empty());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(TopdownCollector::ParseRawData(dir_ + "/missing.log", empty));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TopdownCollector] Cannot find result file, check your config about topdown.\n");
}

// A name's depth is its number of dots. The search takes the largest metric at the given depth,
// then looks one level down among the names below it, and stops where there are none.
TEST(TopdownBottleneck, DescendsThroughTheLargestFlaggedMetric) {
    const std::vector<std::pair<std::string, float>> base = {
        {"Frontend_Bound", 0.2F},
        {"Bad_Speculation", 0.1F},
        {"Retiring", 0.3F},
        {"Backend_Bound", 0.4F},
        {"Backend_Bound.Core_Bound", 0.1F},
        {"Backend_Bound.Memory_Bound", 0.3F},
        {"Backend_Bound.Resource_Bound", 0.0F},
    };
    // With these two entries the descent has three steps: Backend_Bound wins with 0.4, then
    // Memory_Bound with 0.3 over 0.1 and 0.0, then DRAM_Bound with 0.15 over 0.12.
    std::vector<std::pair<std::string, float>> deep = base;
    deep.emplace_back("Backend_Bound.Memory_Bound.L1_Bound", 0.12F);
    deep.emplace_back("Backend_Bound.Memory_Bound.DRAM_Bound", 0.15F);
    std::vector<std::pair<std::string, float>> retiring = deep;
    // Index 2 is Retiring. At 0.5 it beats Backend_Bound's 0.4, and as nothing lies below it the
    // descent ends there, although the deeper backend entries are still in the list.
    retiring[2].second = 0.5F;
    std::vector<std::pair<std::string, float>> withNan = base;
    // Any ordered comparison with NaN is false, so a search that just asks for a greater value
    // would pass over this entry. Frontend_Bound is raised to 0.9 below so that the descent
    // reaches it.
    withNan.emplace_back("Frontend_Bound.Fetch_Latency", NAN);
    withNan[0].second = 0.9F;
    struct Case {
        std::vector<std::pair<std::string, float>> pairs;
        std::string expected;
    } cases[] = {
        {deep, "Backend_Bound.Memory_Bound.DRAM_Bound"},
        {base, "Backend_Bound.Memory_Bound"},
        {retiring, "Retiring"},
        {{}, ""},
        {{{"Backend_Bound.Memory_Bound", 0.3F}}, ""},  // nothing at depth 0
        {withNan, "Frontend_Bound.Fetch_Latency"},     // the only one below: taken
    };
    for (const auto& c : cases) {
        // The descent starts at depth 0, so a list that has only deeper names gives an empty
        // string, just as an empty list does.
        EXPECT_EQ(TopdownCollector::FindBottleneck(c.pairs, 0), c.expected);
    }
}

// Two intervals of all 35 events as perf stat -x; -I 2000 writes them.
std::string RealisticLog() {
    // One event: its code and its counts in the first and the second interval. The parser adds the
    // two, so r11 comes to 3912345678 + 3887654321 = 7799999999 before float rounding.
    struct Row {
        const char* code;
        const char* first;
        const char* second;
    } rows[] = {
        {"r2014", "2345678901", "2301234567"}, {"r11", "3912345678", "3887654321"},
        {"r1b", "3456789012", "3412345678"},   {"r8", "3123456789", "3098765432"},
        {"r201d", "1234567890", "1198765432"}, {"r10", "23456789", "22345678"},
        {"r2013", "4567890", "4456789"},       {"r7000", "812345678", "801234567"},
        {"r7001", "2987654321", "2954321098"}, {"r7004", "1456789012", "1445678901"},
        {"r7005", "234567890", "223456789"},   {"r30", "8765432", "8654321"},
        {"r2e", "1234567", "1123456"},         {"r27", "45678901", "44567890"},
        {"r28", "3456789", "3345678"},         {"r1001", "5678901", "5567890"},
        {"r1010", "2345678", "2234567"},       {"r1014", "6789012", "6678901"},
        {"r1018", "1234567", "1123456"},       {"r100c", "3456789", "3345678"},
        {"r2012", "31234567", "30123456"},     {"r2010", "98765432", "97654321"},
        {"r2004", "234567890", "223456789"},   {"r2006", "56789012", "55678901"},
        {"r2007", "12345678", "11234567"},     {"r2008", "23456789", "22345678"},
        {"r201e", "45678901", "44567890"},     {"r2005", "34567890", "33456789"},
        {"r7002", "12345678", "11234567"},     {"r7003", "45678901", "44567890"},
        {"r7006", "987654321", "976543210"},   {"r7007", "612345678", "601234567"},
        {"r200b", "1023456789", "1012345678"}, {"r200c", "456789012", "445678901"},
        {"r200d", "123456789", "112345678"},
    };
    std::string log = "# started on Thu Dec 17 03:16:48 2026\n\n";
    for (const char* time : {"     2.002860365", "     4.005813270"}) {
        for (const auto& r : rows) {
            // Five blanks come before the time, so index 5 is its first digit: '2' marks the first
            // interval and '4' the second. Changing the padding of the time strings would break
            // this choice.
            log += std::string(time) + ";" + (time[5] == '2' ? r.first : r.second) + ";;" + r.code +
                   ";2002754017;100.00;;\n";
        }
    }
    return log;
}

TEST_F(TopdownCollectorTest, RecordFromRealisticCounts) {
    // The log and record names carry the same time stamp that is passed to CreateJson, which comes
    // back as happenTime in the record.
    const std::string log = Write("topdown_global_20261217031648123.log", RealisticLog());
    const std::string record = dir_ + "/soc_topdown_global_info_1_20261217031648123.data";
    TopdownCollector collector("TopdownCollector");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(collector.CreateJson(log, record, "20261217031648123", "soc_topdown_global_info"));
    // A second run appends a second line.
    ASSERT_TRUE(collector.CreateJson(log, record, "20261217031648123", "soc_topdown_global_info"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // One line per CreateJson call. The record is appended to and not replaced, which is why the
    // file must hold two equal lines afterwards.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[TopdownCollector] Analyzing collection results: " + log + "\n" +
                  "[TopdownCollector] Analyzing collection results: " + log + "\n");

    std::ifstream in(record);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], lines[1]);
    // The start of the line is compared as raw text, since a parsed document would no longer show
    // the exact spelling. It also fixes the bottleneck entry "<==" as the first member of the
    // content object.
    EXPECT_EQ(lines[0].rfind(R"({"eventId":"222200005","happenTime":"20261217031648123",)"
                             R"("objectId":"soc_topdown_global_info","content":[{"<==":")",
                             0),
              0U)
        << lines[0];

    // The same sums through the tree directly give the values the record must show.
    MetricContext context;
    ASSERT_TRUE(TopdownCollector::ParseRawData(log, context));
    EXPECT_EQ(context.events.size(), 35U);
    // Fills context.values and context.bottleneck from the event sums. It has to run after
    // ParseRawData and before the comparisons below, which read both.
    TopdownCollector::EvaluateTree(context);

    rapidjson::Document doc = Parse(lines[0]);
    ASSERT_FALSE(doc.HasParseError());
    ASSERT_TRUE(doc["content"].IsArray());
    ASSERT_EQ(doc["content"].Size(), 1U);
    const rapidjson::Value& object = doc["content"][0];
    // The 42 members are the bottleneck entry and 41 metrics.
    ASSERT_EQ(object.MemberCount(), 42U);
    // RapidJSON keeps members in the order they were parsed, so walking the iterator checks the
    // order in which the record was written.
    auto it = object.MemberBegin();
    EXPECT_STREQ(it->name.GetString(), "<==");
    // Backend is the largest level-1 share, Memory_Bound the largest below it, L1_Bound below that.
    EXPECT_STREQ(it->value.GetString(), "Backend_Bound.Memory_Bound.L1_Bound");
    EXPECT_EQ(context.bottleneck, "Backend_Bound.Memory_Bound.L1_Bound");
    ++it;
    EXPECT_STREQ(it->name.GetString(), "Backend_Bound");
    // An empty string sorts before any name, so the first comparison in the loop passes without a
    // special case.
    std::string previous;
    for (; it != object.MemberEnd(); ++it) {
        const std::string name = it->name.GetString();
        // A parent is a prefix of its children's names and so sorts before them. Backend_Bound
        // comes before Bad_Speculation because 'c' is less than 'd', and Retiring ends the list.
        EXPECT_LT(previous, name);  // increasing byte order
        previous = name;
        std::string text;
        // The expected text is made with the same formatter and the same argument 4 as the record.
        // values.at throws for a name the tree does not have, so an unexpected metric in the
        // record fails the test.
        kibo::Utils::FloatToString(text, 4, context.values.at(name));
        EXPECT_EQ(it->value.GetString(), text) << name;
    }
    EXPECT_EQ(previous, "Retiring");
    // A literal value is checked as well, because the loop above compares the tree with itself and
    // would not notice a formula that changed in both places.
    EXPECT_STREQ(object["Backend_Bound.Memory_Bound.L2_Bound"].GetString(), "0.1203");
}

// An interval without a mispredicted branch or an out-of-order flush: the metrics that
// divide by them are written as the stream writes infinities and not-a-number, without
// a message, and the record stays one valid JSON line.
TEST_F(TopdownCollectorTest, RecordWithInfiniteAndUndefinedMetrics) {
    // Starts from the realistic log and sets two events to zero in both intervals, so their sums
    // are zero while the other counts stay as they were.
    std::istringstream realistic(RealisticLog());
    std::string text;
    for (std::string row; std::getline(realistic, row);) {
        // The semicolon after the code keeps r10 from matching r1010, and the two before it stand
        // right behind the count, so the position found is also the end of the count.
        for (const char* code : {";;r10;", ";;r2012;"}) {
            const std::size_t at = row.find(code);
            if (at != std::string::npos) {
                // For the first r10 row the first semicolon is at index 16, so the count starts at
                // 17. The match is at 25, and the eight digits of 23456789 between them are
                // replaced by a single 0.
                const std::size_t value = row.find(';') + 1;
                row.replace(value, at - value, "0");
            }
        }
        // getline removes the line end, so it is put back to keep one row per line.
        text += row + "\n";
    }
    const std::string log = Write("topdown_global_20261217031648123.log", text);
    const std::string record = dir_ + "/r.data";
    TopdownCollector collector("TopdownCollector");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(collector.CreateJson(log, record, "20261217031648123", "soc_topdown_global_info"));
    // The text is not compared here, but the call is still needed to end the capture and give
    // stdout back.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    MetricContext context;
    ASSERT_TRUE(TopdownCollector::ParseRawData(log, context));
    EXPECT_EQ(context.events.at("BR_MIS_PRED"), 0.0F);
    EXPECT_EQ(context.events.at("ooo_flush_r4"), 0.0F);
    TopdownCollector::EvaluateTree(context);

    std::ifstream in(record);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // JSON has no literal for infinity or not-a-number. The line parses only because metric values
    // are written as strings.
    rapidjson::Document doc = Parse(line);
    ASSERT_FALSE(doc.HasParseError()) << line;
    const rapidjson::Value& object = doc["content"][0];
    ASSERT_EQ(object.MemberCount(), 42U);
    EXPECT_EQ(object["<=="].GetString(), context.bottleneck);
    const std::string bm = "Bad_Speculation.Branch_Mispredicts";
    // In floating point a nonzero value divided by zero gives infinity and zero divided by zero
    // gives not-a-number. These two metrics must be the first kind, and the three in the loop
    // below the second.
    EXPECT_STREQ(object[(bm + ".Indirect_Branch").c_str()].GetString(), "inf");
    EXPECT_STREQ(object["Bad_Speculation.Machine_Clears.Nuke_Flush"].GetString(), "inf");
    for (const std::string& name :
         {bm, std::string("Bad_Speculation.Machine_Clears"), bm + ".Other_Branch"}) {
        const std::string value = object[name.c_str()].GetString();
        // The sign of a not-a-number result can differ between processors and is printed as "-nan"
        // when set, so both spellings are accepted. The comparison below then requires the same
        // one that a direct evaluation gives.
        EXPECT_TRUE(value == "nan" || value == "-nan") << name << " " << value;
        std::string stream;
        kibo::Utils::FloatToString(stream, 4, context.values.at(name));
        EXPECT_EQ(value, stream) << name;
    }
}

// A log where no event was counted (perf of a machine without the events) has nothing
// to divide by: the job fails with the reason and writes no record, like a missing log.
TEST_F(TopdownCollectorTest, NoRecordOfALogWithoutCountsOrOfAMissingLog) {
    TopdownCollector collector("TopdownCollector");
    const std::string record = dir_ + "/r.data";
    // The code r11 is known, so CPU_CYCLES gets an entry, but its text value leaves the sum at
    // zero. This is the divisor of the four top-level metrics, hence the four zero division lines
    // below.
    const std::string log = Write("n.log", "# started on x\n\n     2.00;<not supported>;;r11;0;100.00;;\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(collector.CreateJson(log, record, "20261217031648123", "soc_topdown_core_info"));
    // With no log to read, the call fails before the remaining arguments matter, so they can be
    // arbitrary.
    EXPECT_FALSE(collector.CreateJson(dir_ + "/none.log", dir_ + "/none.data", "1", "x"));
    testing::internal::GetCapturedStdout();
    // The lines come in the order the failure travels outwards: the step that failed reports
    // first, then CreateJson closes with "Cannot parse raw data file." This shows once for each of
    // the two calls.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TopdownCollector] Frontend Bound zero division !\n"
              "[TopdownCollector] Bad Speculation zero division !\n"
              "[TopdownCollector] Retiring zero division !\n"
              "[TopdownCollector] Backend Bound zero division !\n"
              "[TopdownCollector] " +
                  log +
                  " gives no metric: it counted no CPU_CYCLES (perf could not count the events here)\n"
                  "[TopdownCollector] Cannot parse raw data file.\n"
                  "[TopdownCollector] Cannot find result file, check your config about topdown.\n"
                  "[TopdownCollector] Cannot get cpu event data.\n"
                  "[TopdownCollector] Cannot parse raw data file.\n");
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(dir_ + "/none.data"));
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(TopdownOptions, CheckOptionTable) {
    // The second line of a refusal starts with this text, and a case adds the path of the setting
    // to it, such as ".core[1]", followed by what was expected and what was found.
    const std::string param = "[TopdownCollector] parameter TopdownCollector";
    const std::string whole = ": expected a whole number from 0 to 4294967295, ";
    // The messages for a missing or wrong section put a colon after the bracket, so this text
    // cannot be built from param. It stops before the path, so a case can add ".duration" or go
    // straight on to ": expected".
    const std::string missing =
        "[TopdownCollector]: Error occurs: [TopdownCollector] TopdownCollector param is missing!\n"
        "[TopdownCollector]: parameter TopdownCollector";
    const std::string coreType =
        "[TopdownCollector] Invalid TopdownCollector param type (core)! Should be uint type!\n" + param;
    const std::string durationType =
        "[TopdownCollector] Invalid TopdownCollector param type (duration)! Should be uint type!\n" + param +
        ".duration" + whole;
    // The accepted rows matter as much as the refused ones: a job named twice passes, and so does
    // an empty core list with the core job selected, which Collect refuses later. A core of 1.0 is
    // refused although it is a whole number, because the check is on the JSON type.
    struct Case {
        std::string section;  // the "TopdownCollector" value, "" for none
        bool ok;
        std::string err;
    } cases[] = {
        {R"({"job": ["global", "core", "process"], "process": ["a"], "core": [0, 1], "duration": 0})", true,
         ""},
        {R"({"job": ["core", "core"], "process": [], "core": [], "duration": 4})", true, ""},
        {"", false, missing + ": expected an object, but it is missing\n"},
        {R"({"job": ["global"], "process": [], "core": []})", false,
         missing + ".duration" + whole + "but it is missing\n"},
        {R"([1])", false,
         "[TopdownCollector]: Error occurs: [TopdownCollector] Invalid TopdownCollector param type! Should "
         "be "
         "object type!\n[TopdownCollector]: parameter TopdownCollector: expected an object, found [1]\n"},
        {R"({"job": "global", "process": [], "core": [], "duration": 1})", false,
         "[TopdownCollector] Invalid TopdownCollector param type! Should be array type!\n" + param +
             ".job: expected an array, found \"global\"\n"},
        {R"({"job": [], "process": [], "core": [], "duration": 1})", false,
         "[TopdownCollector] The job cannot be empty!\n" + param +
             ".job: expected a non-empty array of \"global\", \"core\", \"process\", found []\n"},
        {R"({"job": ["global", 1], "process": [], "core": [], "duration": 1})", false,
         "[TopdownCollector] Illegal job type!\n" + param + ".job[1]: expected a string, found 1\n"},
        {R"({"job": ["global", "disk"], "process": [], "core": [], "duration": 1})", false,
         "[TopdownCollector] Illegal job! Should be chosen from [global, core, process]!\n" + param +
             ".job[1]: expected one of \"global\", \"core\", \"process\", found \"disk\"\n"},
        {R"({"job": ["process"], "process": "a", "core": [], "duration": 1})", false,
         "[TopdownCollector] Invalid TopdownCollector param type (process)! Should be array type!\n" + param +
             ".process: expected an array, found \"a\"\n"},
        {R"({"job": ["process"], "process": ["a", 5], "core": [], "duration": 1})", false,
         "[TopdownCollector] Invalid TopdownCollector process type (process)! Should be string type!\n" +
             param + ".process[1]: expected a string, found 5\n"},
        {R"({"job": ["global"], "process": 5, "core": 5, "duration": 1})", true,
         ""},  // unselected: unchecked
        {R"({"job": ["core"], "process": [], "core": 0, "duration": 1})", false,
         "[TopdownCollector] Invalid TopdownCollector param type (core)! Should be array type!\n" + param +
             ".core: expected an array, found 0\n"},
        {R"({"job": ["core"], "process": [], "core": [0, -1], "duration": 1})", false,
         coreType + ".core[1]: expected a CPU number, found -1\n"},
        {R"({"job": ["core"], "process": [], "core": [1.0], "duration": 1})", false,
         coreType + ".core[0]: expected a CPU number, found 1.0\n"},
        {R"({"job": ["core"], "process": [], "core": [4096], "duration": 1})", false,
         "[TopdownCollector] Invalid TopdownCollector core 4096 !\n" + param +
             ".core[0]: expected a CPU number of this machine, found 4096\n"},
        {R"({"job": ["global"], "process": [], "core": [], "duration": -1})", false,
         durationType + "found -1\n"},
        {R"({"job": ["global"], "process": [], "core": [], "duration": "4"})", false,
         durationType + "found \"4\"\n"},
    };
    for (const auto& c : cases) {
        // An empty section becomes a document that holds just another key, so the case tests a
        // missing setting and not an empty one.
        const std::string text =
            c.section.empty() ? R"({"Other": {}})" : R"({"TopdownCollector": )" + c.section + "}";
        rapidjson::Document config = Parse(text);
        ASSERT_FALSE(config.HasParseError()) << text;
        // A new collector for each case, so nothing stored by one check can affect the next.
        TopdownCollector collector("TopdownCollector");
        testing::internal::CaptureStderr();
        EXPECT_EQ(collector.CheckOption(config, "collector"), c.ok) << text;
        const std::string err = testing::internal::GetCapturedStderr();
        // The core number line ends in a limit that depends on the machine, so this case cannot be
        // compared as a whole. Its start is checked first, and the two collector lines are then
        // searched for in the rest.
        if (c.err.find("core 4096") != std::string::npos) {
            // CheckCoreId's own line comes first.
            EXPECT_EQ(err.rfind("[kibo_utils] Invalid coreID value: 4096, it should less than ", 0), 0U)
                << err;
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, c.err) << text;
        }
    }
}

TEST_F(TopdownCollectorTest, CollectRefusesBeforeAnyPerfRun) {
    // Three ways to end early. An empty core list leaves the core job without a target; two
    // unusable process names are skipped with a line each, after which the process job is empty
    // too; and a raised stop flag ends a valid run after its first stdout line.
    struct Case {
        std::string section;
        bool stop;
        std::string out;
        std::string err;
    } cases[] = {
        {R"({"job": ["core"], "process": [], "core": [], "duration": 1})", false, "",
         "[TopdownCollector] job (core) is empty!\n[TopdownCollector] Failed to set topdown option!\n"},
        {R"({"job": ["process"], "process": ["kibo-td-none-1", "a/b"], "core": [], "duration": 1})", false,
         "",
         "[TopdownCollector] Target process kibo-td-none-1 does not exist! Skipping this process!\n"
         "[TopdownCollector] Target process a/b is not a valid name! Skipping this process!\n"
         "[TopdownCollector] job (process) is empty!\n[TopdownCollector] Failed to set topdown option!\n"},
        {R"({"job": ["global", "core"], "process": [], "core": [0], "duration": 1})", true,
         "[TopdownCollector] Collecting TopdownCollector raw data!\n"
         "[TopdownCollector] Recieved stop signal, (global, core, process) job not collected!\n",
         "[TopdownCollector] Failed to collect topdown!\n"},
    };
    for (const auto& c : cases) {
        rapidjson::Document config = Parse(R"({"TopdownCollector": )" + c.section + "}");
        TopdownCollector collector("TopdownCollector");
        // The flag belongs to the case and is set before Collect starts, so the stop is seen at
        // the first check, before a job is collected.
        kibo::StopFlag flag{c.stop ? 1U : 0U};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(collector.Collect(config, dir_ + "/", &flag));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.section;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.section;
        // Collect would be the one to create this directory, as the test makes none, so its
        // absence shows that the refusal came before any output was prepared.
        EXPECT_FALSE(fs::exists(dir_ + "/json"));
    }
}

TEST(TopdownEvents, TableAndEventList) {
    EXPECT_EQ(kibo::g_topdownEventNames.size(), 35U);
    // The length follows from the table: the 35 codes have 158 characters, two more around each
    // group make 70, the commas between them 34, and the outer pair 2, which gives 264. Adding or
    // removing an event changes this number and both counts of 35.
    EXPECT_EQ(kibo::g_topdownEventList.size(), 264U);
    // Every code of the table is one group of the list, and nothing else is.
    std::string list = kibo::g_topdownEventList.substr(1, kibo::g_topdownEventList.size() - 2);
    std::vector<std::string> groups;
    // The outer pair of characters is already cut off, so the commas left are those between groups
    // and the split gives one entry per event.
    kibo::Utils::Split(list, ",", groups);
    ASSERT_EQ(groups.size(), 35U);
    for (const auto& g : groups) {
        // substr drops the first and last character of a group to leave the bare code, which is
        // the key of the table.
        EXPECT_EQ(kibo::g_topdownEventNames.count(g.substr(1, g.size() - 2)), 1U) << g;
    }
}

}  // namespace
