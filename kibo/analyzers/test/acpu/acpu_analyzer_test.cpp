/*
 * Checks how AcpuAnalyzer cuts collector logs into sections and frames, reads its settings and
 * data file, and turns both into stored values and JSON records. Small builders make the log and
 * data texts, and a temporary tree holds them under the names the analyzer looks for. Most
 * analysis tests write the data file, then the log, then prepare the analyzer and call one
 * analysis, after which they read its store. The run tests call Analyze instead and read the files
 * it leaves. Messages on stderr are captured and compared, so their wording is part of what is
 * tested.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/analyzers/acpu_analyzer.h"
#include "kibo/test_files.h"
#include "kibo/test_tree.h"

namespace {

namespace fs = std::filesystem;
using kibo::AcpuAnalyzer;
using kibo::AcpuProcessInfo;
using Lines = AcpuAnalyzer::Lines;

// Shared by the names of the data file, the logs and the outputs. The analyzer has to take it from
// the file name, because the happenTime inside Record is just "1".
const char kStamp[] = "20261217070000000";

bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

using kibo::test_files::Read;

// A parse error is not reported here, so a broken text shows up later as a failure of the analyzer
// or of the test.
rapidjson::Document Json(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}

// One section in the collector's layout, one "@kibo-new:" block per frame.
std::string Section(const std::string& name, const std::vector<Lines>& frames) {
    std::string out = "\n" + name + " START\n";
    // An empty list leaves START and END with no marker between them, while {{}} gives one marker
    // with no line after it. The analyses treat both as a lack of data, and the tests use both.
    for (const Lines& frame : frames) {
        out += "\n@kibo-new:\n";
        for (const std::string& line : frame) {
            out += line + "\n";
        }
    }
    return out + name + " END\n\n";
}

// The name goes into the JSON without escaping, so it must not hold quotes or backslashes. The two
// collect times are fixed and turn up again in the expected soc records.
std::string Target(const std::string& name, bool valid, unsigned pid) {
    return R"({"valid":)" + std::string(valid ? "true" : "false") + R"(,"name":")" + name + R"(","pid":)" +
           std::to_string(pid) + R"(,"bind_cpu_id":1,"group_id":0,"collect_time":["t1","t2"]})";
}

// The arguments range and collected are pasted in as raw JSON members, which lets a test leave one
// out or give it a wrong type. By default cores 1 to 3 are in range and the three kinds of data
// count as collected.
std::string Record(const std::string& targets, const std::string& range = R"("deMin":1,"deMax":3)",
                   const std::string& collected = R"("core":true,"event":true,"abnormal":true)") {
    return R"({"eventId":"222200004","happenTime":"1","objectId":"soc_acpu_info","content":{)" + range + "," +
           collected + R"(,"interval":1,"count":2,"process_info":[)" + targets + "]}}";
}

// Holds one run's files. The names built here must agree with those the analyzer puts together
// from the kind, the target and the stamp, or a test would fail for lack of a file.
class TempTree : public kibo::test_files::TestTree {
  public:
    TempTree() : TestTree("kibo-acpu-analyzer", {"json", "raw_data/acpu", "env_info"}) {}
    void WriteRecord(const std::string& text) const {
        Write("json/soc_acpu_info_1_" + std::string(kStamp) + ".data", text);
    }
    // raw_data/acpu/<kind>_<name>_<stamp>
    void WriteLog(const std::string& kind, const std::string& name, const std::string& text) const {
        Write("raw_data/acpu/acpu_" + kind + "_" + name + "_" + kStamp, text);
    }
    std::string Output(const std::string& name) const {
        return Read(Path() + "json/soc_acpu_ana_1_" + name + "_" + kStamp + ".data");
    }
};

rapidjson::Document Config(const std::string& jobs) {
    return Json(R"({"AcpuAnalyzer": {"acpu_job": )" + jobs + "}}");
}

// An analyzer whose settings and data file were read from the tree.
bool Prepare(AcpuAnalyzer& analyzer, const TempTree& tree, const std::string& jobs) {
    return analyzer.ParseConfig(Config(jobs), tree.Path());
}

// ---- Section reader ----

TEST(AcpuSectionReader, ExtractSection) {
    struct Case {
        const char* what;
        Lines lines;
        Lines want;
    };
    const std::vector<Case> cases{
        {"plain", {"x", "a START", "1", "2", "a END", "3"}, {"1", "2"}},
        {"missing END runs to the end and takes the next section's markers",
         {"a START", "1", "b START", "@kibo-new:", "2"},
         {"1", "b START", "@kibo-new:", "2"}},
        {"no START", {"1", "a END"}, {}},
        {"a repeated section is read from its first START", {"a START", "1", "a END", "a START", "2"}, {"1"}},
        {"a START line with a carriage return does not match", {"a START\r", "1", "a END"}, {}},
    };
    // The output starts out filled, so a case that expects an empty result also proves that old
    // content is removed.
    for (const Case& c : cases) {
        Lines out{"stale"};
        AcpuAnalyzer::ExtractSection(c.lines, "a START", "a END", out);
        EXPECT_EQ(out, c.want) << c.what;
    }
}

// The two functions treat their output differently: SplitFrames replaces it, while TakeLastFrame
// adds to it, which is why "kept" survives. Lines before the first marker, here "head", belong to
// no frame.
TEST(AcpuSectionReader, FramesAndLastFrame) {
    std::vector<Lines> frames;
    AcpuAnalyzer::SplitFrames({"head", "@kibo-new:", "1", "@kibo-new:", "@kibo-new:", "2", "3"}, frames);
    EXPECT_EQ(frames, (std::vector<Lines>{{"1"}, {}, {"2", "3"}}));  // two markers in a row: an empty frame
    Lines last{"kept"};
    AcpuAnalyzer::TakeLastFrame({"@kibo-new:", "1", "@kibo-new:", "@kibo-new:", "2"}, last);
    EXPECT_EQ(last, (Lines{"kept", "2"}));

    // frames still holds the three from above, so the empty result shows that it is cleared even
    // without a marker.
    AcpuAnalyzer::SplitFrames({"1", "2"}, frames);  // no marker
    EXPECT_TRUE(frames.empty());
    last.clear();
    AcpuAnalyzer::TakeLastFrame({"1", "2"}, last);
    EXPECT_TRUE(last.empty());

    // value is checked after the failed call too: it held "12" and must come back empty. An empty
    // label matches any text and gives the whole of it.
    std::string value;
    EXPECT_TRUE(AcpuAnalyzer::TextAfter("ave time(us) 12", "ave time(us) ", value));
    EXPECT_EQ(value, "12");
    EXPECT_FALSE(AcpuAnalyzer::TextAfter("max time(us) 12", "ave time(us) ", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(AcpuAnalyzer::TextAfter("abc", "", value));
    EXPECT_EQ(value, "abc");
}

// Lines are read trimmed of blanks but not of carriage returns.
TEST(AcpuSectionReader, ReadsTheLogFileOfTheTarget) {
    // The line of blanks inside section a is trimmed to an empty line but kept. Section b is not
    // found, because its START line ends in a carriage return, and c does not occur at all; both
    // must still come out empty.
    TempTree tree;
    tree.WriteRecord(Record(Target("w", true, 1)));
    tree.WriteLog("core", "w", "\n  a START  \n@kibo-new:\n   1   \n    \na END\n\nb START\r\n2\nb END\n");
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    ASSERT_TRUE(Prepare(analyzer, tree, "[]"));
    // The old entry for b proves that a section which is not found overwrites what the map held.
    AcpuAnalyzer::SectionMap sections{{"b", {"stale"}}};
    ASSERT_TRUE(analyzer.ReadLogSections("acpu_core_w_", {"a", "b", "c"}, sections));
    EXPECT_EQ(sections["a"], (Lines{"@kibo-new:", "1", ""}));
    EXPECT_TRUE(sections["b"].empty());
    EXPECT_TRUE(sections["c"].empty());

    // The message joins the file prefix and the word "file" without a blank, and the test expects
    // exactly that.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(analyzer.ReadLogSections("acpu_event_w_", {"a"}, sections));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open file failed.\n[AcpuAnalyzer] parse acpu_event_w_file failed.\n");
}

// The linear matcher gives the answers of the pattern itself.
TEST(AcpuSectionReader, ProcListPatternMatchesLikeTheRegularExpression) {
    // Takes std::regex as the reference. The name part may hold commas, so "1,,,1,2,3" matches
    // with the name ",", whereas "1,,1,2,3" leaves no character for it. A dot in this grammar does
    // not match a carriage return or a line feed, which is why those lines are in the list.
    const std::regex pattern("^[0-9]+,.+,[0-9]+,[0-9]+,[0-9]+$", std::regex::ECMAScript);
    const std::vector<std::string> lines{"12,worker,0,3,4",
                                         "12,my,proc,3,4,5",
                                         "12,,0,3,4",
                                         "12,a,,3,4",
                                         "12,a,0,3,",
                                         ",a,0,3,4",
                                         "x,a,0,3,4",
                                         "12,a,0,3,4x",
                                         "1,2,3,4,5",
                                         "1,2,3,4",
                                         "12,a b,c,0,3,4",
                                         "12,a\r,0,3,4",
                                         "12,a,0,3,4\r",
                                         "1,,,1,2,3",
                                         "1,,1,2,3",
                                         "12,worker,0,3,4 ",
                                         "",
                                         "1,x,1,2,3,",
                                         "1,x\n,1,2,3",
                                         "1,a,1,2,3,4,5,6",
                                         "123456789012345678901234567890,n,1,2,3"};
    for (const std::string& line : lines) {
        EXPECT_EQ(AcpuAnalyzer::MatchProcListLine(line), std::regex_match(line, pattern)) << line;
    }
    // Asked of the matcher alone: std::regex_match recurses in common implementations and can run
    // out of stack on a text of this length.
    EXPECT_TRUE(AcpuAnalyzer::MatchProcListLine(std::string(200000, '1') + ",x,1,2,3"));
}

// ---- Settings and data file ----

TEST(AcpuAnalyzerSettings, TableOfSettingsAndDataFiles) {
    // These texts recur in the table. A refused setup prints its cause first and ends with the
    // line in fail, so the expected output also fixes the order of the messages.
    const std::string fail = "[AcpuAnalyzer] Failed to parse acpu analyzer config!\n";
    const std::string param = "[AcpuAnalyzer] parameter AcpuAnalyzer";
    const std::string invalid = "[AcpuAnalyzer] Result json format is invalid.\n";
    const std::string good = Record(Target("w", true, 1));
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::pair<std::string, std::string>> files;  // json/<name>, text
        bool ok;
        std::string err;
    };
    const std::string file = std::string("soc_acpu_info_1_") + kStamp + ".data";
    // Each entry changes one thing against a good setup. Some mark the edges of what is accepted:
    // content may be an array of one element but not of two, deMin may equal deMax but not exceed
    // it, and a job may be asked for only if its data was collected. A data file whose stamp is
    // not all digits is not counted, so it gives the same message as two files.
    const std::vector<Case> cases{
        {"no section",
         R"({"Other": {}})",
         {{file, good}},
         false,
         "[AcpuAnalyzer] Error occurs: Lack of required fields.\n" + param +
             ": expected an object, but it is missing\n" + fail},
        {"section not an object",
         R"({"AcpuAnalyzer": [1]})",
         {{file, good}},
         false,
         "[AcpuAnalyzer] Error occurs: Lack of required fields.\n" + param +
             ": expected an object, found [1]\n" + fail},
        {"no acpu_job",
         R"({"AcpuAnalyzer": {}})",
         {{file, good}},
         false,
         "[AcpuAnalyzer] Error occurs: Lack of required fields.\n" + param +
             ".acpu_job: expected an array, but it is missing\n" + fail},
        {"acpu_job not an array",
         R"({"AcpuAnalyzer": {"acpu_job": "core"}})",
         {{file, good}},
         false,
         "[AcpuAnalyzer] Error occurs: Invalid AcpuAnalyzer param type\n" + param +
             ".acpu_job: expected an array, found \"core\"\n" + fail},
        {"a job that is no string",
         R"({"AcpuAnalyzer": {"acpu_job": ["core", 1]}})",
         {{file, good}},
         false,
         "[AcpuAnalyzer] Illegal acpu_job type!\n" + param + ".acpu_job[1]: expected a string, found 1\n" +
             fail},
        {"an unknown job is refused",
         R"({"AcpuAnalyzer": {"acpu_job": ["core", "cpu"]}})",
         {{file, good}},
         false,
         "[AcpuCommon] Illegal job name: cpu\n" + param +
             ".acpu_job[1]: expected one of \"core\", \"event\", \"abnormal\", found \"cpu\"\n" + fail},
        {"two data files",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file, good}, {"soc_acpu_info_1_20261217070000001.data", good}},
         false,
         "[AcpuAnalyzer] Only one soc_acpu_info file should be existed.\n" + invalid + fail},
        {"a 12x name is not counted",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{"soc_acpu_info_1_12x.data", good}},
         false,
         "[AcpuAnalyzer] Only one soc_acpu_info file should be existed.\n" + invalid + fail},
        {"not JSON",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file, "{\"eventId\":"}},
         false,
         "[AcpuAnalyzer] Exception occurs while parsing json file.\n" + invalid + fail},
        {"two roots",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file, good + good}},
         false,
         "[AcpuAnalyzer] Exception occurs while parsing json file.\n" + invalid + fail},
        {"content with two elements",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file, R"({"eventId":"1","objectId":"o","content":[{},{}]})"}},
         false,
         invalid + fail},
        {"a collect_time that is a number",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file,
           Record(R"({"valid":true,"name":"w","pid":1,"bind_cpu_id":1,"group_id":0,"collect_time":[1]})")}},
         false,
         invalid + fail},
        {"a negative deMin",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file, Record(Target("w", true, 1), R"("deMin":-1,"deMax":3)")}},
         false,
         invalid + fail},
        {"content as a one-element array",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file,
           R"({"eventId":"1","objectId":"o","content":[{"deMin":0,"deMax":0,"core":false,"event":false,)"
           R"("abnormal":false,"interval":1,"count":1,"process_info":[]}]})"}},
         true,
         ""},
        {"event requested but not collected",
         R"({"AcpuAnalyzer": {"acpu_job": ["core", "event", "abnormal"]}})",
         {{file, Record(Target("w", true, 1), R"("deMin":1,"deMax":3)",
                        R"("core":true,"event":false,"abnormal":true)")}},
         false,
         "[AcpuAnalyzer] Cannot analyze because have not collect correspond data.\n" + fail},
        {"deMin = deMax",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file, Record(Target("w", true, 1), R"("deMin":2,"deMax":2)")}},
         true,
         ""},
        {"deMax below deMin",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file, Record(Target("w", true, 1), R"("deMin":3,"deMax":2)")}},
         false,
         "[AcpuAnalyzer] Get acpu set info failed.\n" + fail},
        {"range beyond signed 32 bits",
         R"({"AcpuAnalyzer": {"acpu_job": []}})",
         {{file, Record(Target("w", true, 1), R"("deMin":1,"deMax":4294967295)")}},
         true,
         ""},
    };
    // Each case gets its own tree and analyzer, so neither files nor settings carry over to the
    // next.
    for (const Case& c : cases) {
        TempTree tree;
        for (const auto& f : c.files) {
            tree.Write("json/" + f.first, f.second);
        }
        AcpuAnalyzer analyzer("AcpuAnalyzer");
        const rapidjson::Document config = Json(c.config);
        // Lets the accepted setups return true although no log was written for them.
        const std::atomic<std::uint32_t> stop{1};  // no target is analysed
        testing::internal::CaptureStderr();
        const bool ok = analyzer.Analyze(config, tree.Path(), &stop);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

// Jobs may come in any order and more than once. The invalid target stays in the list with its
// flag; leaving it out is left to the later steps.
TEST(AcpuAnalyzerSettings, TakesTheTargetsAndTheRange) {
    TempTree tree;
    tree.WriteRecord(
        Record(Target("a", true, 42) + "," + Target("b", false, 0), R"("deMin":1,"deMax":4294967295)"));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    ASSERT_TRUE(Prepare(analyzer, tree, R"(["abnormal", "core", "core"])"));
    EXPECT_TRUE(analyzer.Jobs().core && analyzer.Jobs().abnormal && !analyzer.Jobs().event);
    EXPECT_EQ(analyzer.TimeStamp(), kStamp);
    EXPECT_EQ(analyzer.DeMin(), 1);
    // 4294967295 is the largest unsigned 32-bit number, so the range has to be held in a wider
    // signed type or it would turn negative.
    EXPECT_EQ(analyzer.DeMax(), 4294967295LL);
    ASSERT_EQ(analyzer.Processes().size(), 2U);
    const AcpuProcessInfo& a = analyzer.Processes()[0];
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.pid, 42U);
    EXPECT_EQ(a.bindCpuId, 1U);
    EXPECT_EQ(a.collectTimes, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_FALSE(analyzer.Processes()[1].valid);
}

// ---- Analyses ----

const std::string kResourceHead = "total:cur:x:y:max:fail";

// Values come from the last frame: the node line of ones in the first frame must not show up. A
// node line needs six filled fields, read as total, current use, two others, maximum and failures.
// If one is empty or a seventh follows, none of the four values is stored.
TEST(AcpuAnalyzerCore, NodeResourcesProcListAndCoresInRange) {
    struct Case {
        std::string nodeLine;
        bool stored;
    };
    for (const Case& c :
         std::vector<Case>{{"8:6:0:0:7:0", true}, {"8:6::0:7:0", false}, {"8:6:0:0:7:0:1", false}}) {
        TempTree tree;
        tree.WriteRecord(Record(Target("w", true, 1)));
        // The line "12,my,proc,3,4,5" fits the list pattern, yet only the worker row is expected
        // in the table. In the core section the id "x", the line with five values and the id with
        // twenty digits must each be skipped without ending the section.
        tree.WriteLog(
            "core", "w",
            Section("node_event_resource", {{kResourceHead, "1:1:1:1:1:1"}, {kResourceHead, c.nodeLine}}) +
                Section("proc_list", {{"pid,name,x,publish,sched", "12,my,proc,3,4,5", "12,worker,0,3,4"}}) +
                Section("cpu_event_resource",
                        {{"id,resources", "1,1:1:1:1:1:1"},
                         {"2,9:9:9:9:9:9", "0,8:1:0:0:1:0", "1,8:6:0:0:7:0", "3,8:3:0:0:4:0", "4,8:9:0:0:9:0",
                          "x,8:9:0:0:9:0", "2,8:2:0:0:3", "99999999999999999999,1:1:1:1:1:1"}}));
        AcpuAnalyzer analyzer("AcpuAnalyzer");
        ASSERT_TRUE(Prepare(analyzer, tree, R"(["core"])"));
        testing::internal::CaptureStderr();
        // A section that cannot be read is reported on stderr and does not change the result,
        // which is true for the three node lines alike.
        EXPECT_TRUE(analyzer.AnalyzeCore(analyzer.Processes()[0]));
        const std::string err = testing::internal::GetCapturedStderr();
        const auto& store = analyzer.Store();
        // The table and the cores are checked for each node line, outside this branch, since a bad
        // node section must not affect the other two.
        if (c.stored) {
            EXPECT_EQ(store.socScalars, (std::map<std::string, std::string>{{"soc_cur_use", "6"},
                                                                            {"soc_fail_appli", "0"},
                                                                            {"soc_max_use", "7"},
                                                                            {"soc_resource_total", "8"}}));
            EXPECT_FALSE(Has(err, "node event resource")) << err;
        } else {
            EXPECT_TRUE(store.socScalars.empty()) << c.nodeLine;
            EXPECT_TRUE(Has(err, "[AcpuAnalyzer] Fail to analyze node event resource content.\n")) << err;
        }
        // Core 2 also stands in the first line of the last frame, and within the range, so its
        // absence from the table shows that this line is skipped.
        ASSERT_EQ(store.procListTable.size(), 1U);
        EXPECT_EQ(store.procListTable[0],
                  (kibo::AcpuResultStore::Row{
                      {"name", "worker"}, {"pid", "12"}, {"publish_events", "3"}, {"sched_events", "4"}}));
        // The first line of the frame is never a row; cores 0 and 4 lie outside [1, 3].
        ASSERT_EQ(store.cpuTable.size(), 2U);
        EXPECT_EQ(store.cpuTable[0].at("id"), "1");
        EXPECT_EQ(store.cpuTable[0].at("max_use"), "7");
        EXPECT_EQ(store.cpuTable[1].at("id"), "3");
    }
}

// Covers three ways to have no data: a section without a frame, a section that is absent, and a
// frame with nothing but its head line. They give the same kind of message and leave the result
// true. Only the missing log makes the analysis fail.
TEST(AcpuAnalyzerCore, EmptySectionsAreReportedAndAMissingLogFails) {
    TempTree tree;
    tree.WriteRecord(Record(Target("w", true, 1)));
    tree.WriteLog("core", "w",
                  Section("node_event_resource", {}) + Section("cpu_event_resource", {{"head"}}));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    ASSERT_TRUE(Prepare(analyzer, tree, R"(["core"])"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(analyzer.AnalyzeCore(analyzer.Processes()[0]));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AcpuAnalyzer] Fail to analyze node event resource content.\n"
              "[AcpuAnalyzer] Fail to analyze proc list content.\n"
              "[AcpuAnalyzer] Fail to analyze cpu event resource content.\n");
    fs::remove(tree.Path() + "raw_data/acpu/acpu_core_w_" + kStamp);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(analyzer.AnalyzeCore(analyzer.Processes()[0]));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open file failed.\n[AcpuAnalyzer] parse acpu_core_w_file failed.\n"
              "[AcpuAnalyzer] parse core info file failed.\n");
}

// A full frame has 18 lines: 3 counts, 4 groups of 3 lines for the times, a table head and 2 rows.
// The values follow from n, so n = 3 gives the counts 3, 4, 5, averages 30 to 33 and maxima 300 to
// 303.
Lines EventFrame(int n, std::size_t lines = 16) {
    Lines frame{"publish_event_num " + std::to_string(n), "sched_event_num " + std::to_string(n + 1),
                "wakeup_event_num " + std::to_string(n + 2)};
    for (int k = 0; k < 4; ++k) {
        frame.push_back("kind:");
        frame.push_back("ave time(us) " + std::to_string(n * 10 + k));
        frame.push_back("max time(us) " + std::to_string(n * 100 + k));
    }
    frame.push_back("event id,publish event num,sched event num");
    frame.push_back("7, 1, 1");
    frame.push_back("8,2,2");
    // Cuts the frame at the wanted length. The default of 16 keeps the table head without rows,
    // and 15 loses the head as well, which makes the frame too short.
    frame.resize(lines);
    return frame;
}

// The counts become series with one entry per frame, while times and table are taken from the last
// frame. A bad frame ends the section, so with a short second frame the series has length 1
// although the third frame is good.
TEST(AcpuAnalyzerEvent, SeriesOfEveryFrameTimesAndTableOfTheLast) {
    struct Case {
        const char* what;
        std::vector<Lines> frames;
        std::size_t seriesLength;
        bool timesAndTable;
        bool failure;
    };
    // Breaks the second count and leaves the first as it is. The publish value of this frame is
    // therefore still added, which explains the expected length of 2.
    Lines badLabel = EventFrame(3, 18);
    badLabel[1] = "sched_events 4";
    const std::vector<Case> cases{
        {"three frames", {EventFrame(1, 18), EventFrame(2, 18), EventFrame(3, 18)}, 3, true, false},
        {"a frame of 15 lines", {EventFrame(1, 18), EventFrame(2, 15), EventFrame(3, 18)}, 1, false, true},
        {"no frame", {}, 0, false, true},
        {"a label missing", {EventFrame(1, 18), badLabel}, 2, false, true},
    };
    for (const Case& c : cases) {
        TempTree tree;
        tree.WriteRecord(Record(Target("w", true, 1)));
        // An unrelated section comes first, to show that the reader finds its section by name and
        // not by position.
        tree.WriteLog("event", "w",
                      Section("event_trace", {{"x"}}) + Section("node_event_summary", c.frames));
        AcpuAnalyzer analyzer("AcpuAnalyzer");
        ASSERT_TRUE(Prepare(analyzer, tree, R"(["event"])"));
        testing::internal::CaptureStderr();
        EXPECT_TRUE(analyzer.AnalyzeEvent(analyzer.Processes()[0])) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.failure ? "[AcpuAnalyzer] Fail to analyze node event summary content.\n" : "")
            << c.what;
        const auto& store = analyzer.Store();
        // Without a frame the map itself must be empty, and at() would throw for the missing key.
        if (c.seriesLength == 0) {
            EXPECT_TRUE(store.socSeries.empty());
        } else {
            EXPECT_EQ(store.socSeries.at("soc_publish_events").size(), c.seriesLength) << c.what;
        }
        // With n = 1, 2, 3 the wakeup counts are n + 2, that is 3, 4, 5. The times belong to n =
        // 3: 30 is the average of group 0, and 301 and 303 are the maxima of groups 1 and 3.
        if (c.timesAndTable) {
            EXPECT_EQ(store.socSeries.at("soc_wakeup_events"), (std::vector<std::string>{"3", "4", "5"}));
            EXPECT_EQ(store.socScalars.at("soc_pub_sys_call_ave_time"), "30");
            EXPECT_EQ(store.socScalars.at("soc_pub_in_kernel_max_time"), "301");
            EXPECT_EQ(store.socScalars.at("soc_sched_max_time"), "303");
            ASSERT_EQ(store.eventTable.size(), 1U);  // "8,2,2" has no blanks: one field
            EXPECT_EQ(store.eventTable[0].at("publish_events"), "1");
        } else {
            EXPECT_TRUE(store.eventTable.empty()) << c.what;
        }
    }
}

// After a label that does not fit, the remaining values of the frame are stored as empty texts and
// not left out. The three series thus keep the same length, and an index still means the same
// frame in each.
TEST(AcpuAnalyzerEvent, AFailedLabelEmptiesEveryLaterValue) {
    TempTree tree;
    tree.WriteRecord(Record(Target("w", true, 1)));
    Lines bad = EventFrame(3);
    bad[1] = "sched_events 4";
    tree.WriteLog("event", "w", Section("node_event_summary", {EventFrame(1), bad}));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    ASSERT_TRUE(Prepare(analyzer, tree, R"(["event"])"));
    testing::internal::CaptureStderr();
    // The result and the messages are covered by the test above; here just the stored values
    // matter.
    analyzer.AnalyzeEvent(analyzer.Processes()[0]);
    testing::internal::GetCapturedStderr();
    const auto& store = analyzer.Store();
    EXPECT_EQ(store.socSeries.at("soc_publish_events"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(store.socSeries.at("soc_sched_events"), (std::vector<std::string>{"2", ""}));
    EXPECT_EQ(store.socSeries.at("soc_wakeup_events"), (std::vector<std::string>{"3", ""}));
    EXPECT_EQ(store.socScalars.at("soc_sched_ave_time"), "");
}

// Builds a line of pidField + 2 pieces, with the event id at index 1, the pid at index pidField
// and the name last. For pidField 2 this gives "0,id,pid,name", for 15 it gives 17 pieces.
std::string AbnormalLine(const std::string& id, const std::string& pid, const std::string& name,
                         std::size_t pidField) {
    std::string line = "0," + id;
    for (std::size_t i = 2; i < pidField; ++i) {
        line += ",f";
    }
    return line + "," + pid + "," + name;
}

// An event id counts once within its kind, even if it returns in a later frame. The frame proc1 is
// given twice and id 1 occurs again in proc2, yet pid 42 ends with 2. Ids of different kinds do
// not mix: id 1 is counted for subs_proc too.
TEST(AcpuAnalyzerAbnormal, CountsEachEventOnceAndStopsAKindAtABrokenLine) {
    TempTree tree;
    tree.WriteRecord(Record(Target("w", true, 42)));
    // Two lines of title and column names open each frame. They have too few pieces to be events
    // and must be skipped, or they would end the kind at once.
    const Lines head{"title", "columns"};
    Lines proc1 = head, proc2 = head, subs = head;
    proc1.push_back(AbnormalLine("1", "42", "t1", 15));
    proc1.push_back(AbnormalLine("2", "42", "t2", 15));
    // This id is 2 to the power of 64, one more than an unsigned 64-bit number can hold. Unlike a
    // line with too few pieces, it costs just its own line.
    proc1.push_back(AbnormalLine("18446744073709551616", "42", "t3", 15));  // too large: skipped
    proc2.push_back(AbnormalLine("1", "42", "t1", 15));
    proc2.push_back(AbnormalLine("3", "7", "h", 15));
    proc2.push_back(AbnormalLine("4", "7", "h", 13));  // 15 pieces: the kind ends here
    proc2.push_back(AbnormalLine("5", "7", "h", 15));
    subs.push_back(AbnormalLine("1", "9", "s", 15));
    // An id that is no number is skipped as well and does not make the section fail, so no message
    // may name the subscribe section.
    subs.push_back(AbnormalLine("x", "9", "s", 15));
    tree.WriteLog("abnormal", "w",
                  Section("node_sched_proc_abnormal_event", {proc1, proc1, proc2}) +
                      Section("node_sched_publish_subscribe_abnormal_event", {subs, subs}));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    ASSERT_TRUE(Prepare(analyzer, tree, R"(["abnormal"])"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(analyzer.AnalyzeAbnormal(analyzer.Processes()[0]));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(err, "[AcpuAnalyzer] Fail to analyze node_sched_proc_abnormal_event content.\n")) << err;
    EXPECT_TRUE(Has(err, "[AcpuAnalyzer] Fail to analyze node_sched_wakeup_abnormal_event content.\n"))
        << err;
    EXPECT_FALSE(Has(err, "subscribe")) << err;
    // The name kept for pid 42 is "42:t1", from the first event counted, although a later one
    // carries t2.
    const auto& counts = analyzer.Store().abnormalCounts;
    ASSERT_EQ(counts.size(), 3U);  // every kind exists, the missing one empty
    EXPECT_TRUE(counts.at("wakeup_proc").empty());
    const auto& thread = counts.at("thread_proc");
    ASSERT_EQ(thread.size(), 2U);
    EXPECT_EQ(thread.at(42).times, 2U);
    EXPECT_EQ(thread.at(42).name, "42:t1");
    EXPECT_EQ(thread.at(7).times, 1U);  // the line after the broken one is not read
    EXPECT_EQ(counts.at("subs_proc").at(9).times, 1U);
}

// Collects the events whose pid is that of the target, 42. The pid is compared as text, so the
// line with "042" is left out and ids 10 and 12 remain.
TEST(AcpuAnalyzerAbnormal, StartTimesOfTheTargetsPidAndThresholds) {
    TempTree tree;
    tree.WriteRecord(Record(Target("w", true, 42)));
    const Lines head{"title", "columns"};
    Lines kernel = head;
    kernel.push_back(AbnormalLine("10", "42", "t", 5));
    kernel.push_back(AbnormalLine("11", "042", "t", 5));
    kernel.push_back(AbnormalLine("12", "42", "t", 5));
    // The pid stands at index 4 here and at index 5 in the kernel lines, so the field to read
    // depends on the kind.
    Lines syscall = head;
    syscall.push_back(AbnormalLine("20", "42", "t", 4));
    syscall.push_back(AbnormalLine("21", "42", "t", 2));  // 4 pieces: ends the kind
    // Separates the ways in which data can be absent. A wakeup frame with nothing but its head
    // gives an empty list and no message, a section that is not there gives no entry, and a time
    // section with a marker but no value gives a message and no threshold.
    tree.WriteLog(
        "abnormal", "w",
        Section("node_sched_publish_in_kernel_abnormal_event", {head, kernel}) +
            Section("node_sched_publish_in_kernel_abnormal_time_in_microsecond", {{"400"}, {"500"}}) +
            Section("node_sched_publish_syscall_abnormal_event", {syscall}) +
            Section("node_sched_wakeup_abnormal_event", {head}) +
            Section("node_sched_wakeup_abnormal_time_in_microsecond", {{}}));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    ASSERT_TRUE(Prepare(analyzer, tree, R"(["abnormal"])"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(analyzer.AnalyzeProcessAbnormal(analyzer.Processes()[0]));
    const std::string err = testing::internal::GetCapturedStderr();
    const auto& store = analyzer.Store();
    EXPECT_EQ(store.abnormalStartTimes.at("kernel_proc"), (std::vector<std::string>{"10", "12"}));
    // The event before the broken line is kept although the section is reported as failed.
    EXPECT_EQ(store.abnormalStartTimes.at("syscall_proc"), (std::vector<std::string>{"20"}));
    EXPECT_TRUE(store.abnormalStartTimes.at("wakeup_proc").empty());
    EXPECT_EQ(store.abnormalStartTimes.count("thread_proc"), 0U);  // no frame: no entry
    // The threshold is the 500 of the last frame, not the 400 of the first.
    EXPECT_EQ(store.thresholds, (std::map<std::string, std::string>{{"kernel_proc_threshold", "500"}}));
    for (const char* section :
         {"node_sched_proc_abnormal_event", "node_sched_publish_subscribe_abnormal_event",
          "node_sched_publish_syscall_abnormal_event", "node_sched_wakeup_abnormal_time_in_microsecond"}) {
        EXPECT_TRUE(Has(err, "[AcpuAnalyzer] Fail to analyze " + std::string(section) + " content.\n"))
            << section;
    }
    EXPECT_FALSE(Has(err, "in_kernel")) << err;
}

// Each section treats its frames in its own way: the priority comes from the first, the status
// from each of the three, and the thread groups from the last. Id and name are those of the target
// in the data file.
TEST(AcpuAnalyzerProcess, PriorityStatusEventCountsAndGroups) {
    TempTree tree;
    tree.WriteRecord(Record(Target("w", true, 42)));
    tree.WriteLog("process", "w",
                  Section("proc_pri", {{"10"}, {"11"}}) + Section("proc_status", {{"S"}, {"R"}, {"S"}}) +
                      Section("proc_event_num", {{"h", "5,7"}, {"h", "5,7,9"}, {"h", "6,8"}}) +
                      Section("proc_group_list",
                              {{"h", "1,a,x,1,0,0,0,0"}, {"h", "5,fifo,x,2,0,0,0,0", "6,rr,x,1,0,0,0"}}));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    ASSERT_TRUE(Prepare(analyzer, tree, "[]"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(analyzer.AnalyzeProcess(analyzer.Processes()[0]));
    // The lines "5,7,9" and "6,rr,x,1,0,0,0" have one piece too many and one too few. They are
    // dropped without a message, so stderr stays empty.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto& store = analyzer.Store();
    EXPECT_EQ(store.procScalars,
              (std::map<std::string, std::string>{{"id", "42"}, {"name", "w"}, {"pri", "10"}}));
    EXPECT_EQ(store.procSeries.at("status"), (std::vector<std::string>{"S", "R", "S"}));
    EXPECT_EQ(store.procSeries.at("publish_events"), (std::vector<std::string>{"5", "6"}));
    EXPECT_EQ(store.procSeries.at("sched_events"), (std::vector<std::string>{"7", "8"}));
    ASSERT_EQ(store.threadGroupTable.size(), 1U);
    // The last frame leaves group 5 alone, with the type from piece 1 and the thread count from
    // piece 3. Group 1 belongs to an earlier frame and must not appear.
    EXPECT_EQ(store.threadGroupTable[0],
              (kibo::AcpuResultStore::Row{{"id", "5"}, {"sched_type", "fifo"}, {"thread_num", "2"}}));
}

// The log is written out by hand to get markers with no lines behind them. A section whose frame
// is empty, or holds nothing but a head line, is reported just like one that is absent.
TEST(AcpuAnalyzerProcess, MarkersWithoutLinesAndAMissingLog) {
    TempTree tree;
    tree.WriteRecord(Record(Target("w", true, 42)));
    tree.WriteLog("process", "w",
                  "proc_pri START\n@kibo-new:\nproc_pri END\nproc_status START\n@kibo-new:\nR\n@kibo-new:\n"
                  "proc_status END\nproc_event_num START\n@kibo-new:\nh\nproc_event_num END\n");
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    ASSERT_TRUE(Prepare(analyzer, tree, "[]"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(analyzer.AnalyzeProcess(analyzer.Processes()[0]));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AcpuAnalyzer] Fail to analyze proc pri content.\n"
              "[AcpuAnalyzer] Fail to analyze proc status content.\n"
              "[AcpuAnalyzer] Fail to analyze proc event num content.\n"
              "[AcpuAnalyzer] Fail to analyze proc group list content.\n");
    // The second status frame is empty and ends the section, but the "R" read before it stays in
    // the store.
    EXPECT_EQ(analyzer.Store().procSeries.at("status"), (std::vector<std::string>{"R"}));

    // The analyzer is used again on purpose: without its log the same call must now give false.
    fs::remove(tree.Path() + "raw_data/acpu/acpu_process_w_" + kStamp);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(analyzer.AnalyzeProcess(analyzer.Processes()[0]));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open file failed.\n[AcpuAnalyzer] parse acpu_process_w_file failed.\n"
              "[AcpuAnalyzer] parse process info file failed.\n");
}

// ---- Runs and records ----

TEST(AcpuAnalyzerRun, NoJobsGivesTheProcessAnalysisToValidTargetsOnly) {
    // An empty job list still leads to the process analysis. The invalid target n gets no file of
    // its own, but the soc file has one line for each of the two targets.
    TempTree tree;
    tree.WriteRecord(Record(Target("v", true, 5) + "," + Target("n", false, 0)));
    tree.WriteLog("process", "v", Section("proc_status", {}));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    const rapidjson::Document config = Config("[]");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(analyzer.Analyze(config, tree.Path(), nullptr));
    testing::internal::GetCapturedStderr();
    const std::string s = kStamp;
    // The soc and target files are compared in full, so the order of the members and the line end
    // after each record are fixed too.
    EXPECT_EQ(tree.Output("soc"),
              R"({"eventId":"222210030","happenTime":")" + s +
                  R"(","objectId":"soc_acpu_ana","content":[{"collect_time":["t1","t2"]}]})" + "\n" +
                  R"({"eventId":"222210030","happenTime":")" + s +
                  R"(","objectId":"soc_acpu_ana","content":[{"collect_time":["t1","t2"]}]})" + "\n");
    // An empty proc_status section gives no "status" member.
    EXPECT_EQ(tree.Output("v"),
              R"({"eventId":"222210030","happenTime":")" + s +
                  R"(","objectId":"soc_acpu_ana","content":[{"soc_proc_info":{"id":"5","name":"v",)"
                  R"("thread_group":[]}}]})" +
                  "\n");
    EXPECT_FALSE(fs::exists(tree.Path() + "json/soc_acpu_ana_1_n_" + s + ".data"));
    EXPECT_TRUE(Has(Read(tree.Path() + "env_info/time_cost.log"), "[AcpuAnalyzer] cost time: "));
}

// The flag is set before the call, so the run ends without a soc file. It still counts as a
// success and its duration is logged. No core log exists in the tree either, so an analysis of the
// target would show up as a failure.
TEST(AcpuAnalyzerRun, AStopFlagSetAtTheStartAnalysesNoTarget) {
    TempTree tree;
    tree.WriteRecord(Record(Target("v", true, 5)));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    const rapidjson::Document config = Config(R"(["core"])");
    const std::atomic<std::uint32_t> stop{1};
    EXPECT_TRUE(analyzer.Analyze(config, tree.Path(), &stop));
    EXPECT_FALSE(fs::exists(tree.Path() + "json/soc_acpu_ana_1_soc_" + std::string(kStamp) + ".data"));
    EXPECT_TRUE(Has(Read(tree.Path() + "env_info/time_cost.log"), "[AcpuAnalyzer] cost time: "));
}

// A name that would leave the tree or hit the soc record file is refused; the others
// are analysed, and the run reports the refusal.
TEST(AcpuAnalyzerRun, RefusesTargetNamesThatAreNoFileNames) {
    for (const char* bad : {"", ".", "..", "soc", "../x", "a/b"}) {
        EXPECT_FALSE(AcpuAnalyzer::IsSafeTargetName(bad)) << bad;
    }
    // The length is given because a literal alone would end at the zero byte and test the harmless
    // name "a".
    EXPECT_FALSE(AcpuAnalyzer::IsSafeTargetName(std::string("a\0b", 3)));
    // "..." and "socket" show that the refusal goes by the exact names "..", "." and "soc" and not
    // by how a name begins.
    for (const char* good : {"worker_1", "my proc", "a.b", "...", "socket"}) {
        EXPECT_TRUE(AcpuAnalyzer::IsSafeTargetName(good)) << good;
    }
    TempTree tree;
    tree.WriteRecord(Record(Target("../../escape", true, 5) + "," + Target("soc", true, 6) + "," +
                            Target("worker_1", true, 7)));
    // Just worker_1 gets a log, since the two refused targets must be skipped before any log is
    // looked for.
    tree.WriteLog("process", "worker_1", Section("proc_pri", {{"3"}}));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    const rapidjson::Document config = Config("[]");
    testing::internal::CaptureStderr();
    // The result is false although worker_1 was analysed, which is how a caller learns that a
    // target was skipped.
    EXPECT_FALSE(analyzer.Analyze(config, tree.Path(), nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(err, "[AcpuAnalyzer] Illegal target name: \"../../escape\", skip it.\n")) << err;
    EXPECT_TRUE(Has(err, "[AcpuAnalyzer] Illegal target name: \"soc\", skip it.\n")) << err;
    const std::string soc = tree.Output("soc");
    // One line means that the refused targets left no record in the soc file.
    EXPECT_EQ(std::count(soc.begin(), soc.end(), '\n'), 1);
    EXPECT_TRUE(Has(tree.Output("worker_1"), R"("pri":"3")"));
    EXPECT_FALSE(fs::exists(tree.Path() + "../escape_" + kStamp + ".data"));
}

TEST(AcpuAnalyzerRecords, TopThreeByTimesThenByGreaterName) {
    TempTree tree;
    // The target is marked invalid, and the abnormal counts must reach the soc record all the
    // same.
    tree.WriteRecord(Record(Target("w", false, 0)));
    const Lines head{"title", "columns"};
    Lines subs = head, wake = head;
    // 1:a five times, 3:c and 2:b nine times, 4:d twice.
    int id = 0;
    for (const auto& entry :
         std::vector<std::pair<std::string, int>>{{"1", 5}, {"3", 9}, {"2", 9}, {"4", 2}}) {
        const std::string name = entry.first == "1"   ? "a"
                                 : entry.first == "3" ? "c"
                                 : entry.first == "2" ? "b"
                                                      : "d";
        for (int k = 0; k < entry.second; ++k) {
            subs.push_back(AbnormalLine(std::to_string(++id), entry.first, name, 15));
        }
    }
    wake.push_back(AbnormalLine("1", "5", "x", 15));
    wake.push_back(AbnormalLine("2", "6", "y", 15));
    // A frame with nothing but its head stands for a kind without events, and its list must appear
    // in the record as [].
    tree.WriteLog("abnormal", "w",
                  Section("node_sched_proc_abnormal_event", {head}) +
                      Section("node_sched_publish_subscribe_abnormal_event", {subs}) +
                      Section("node_sched_wakeup_abnormal_event", {wake}));
    AcpuAnalyzer analyzer("AcpuAnalyzer");
    const rapidjson::Document config = Config(R"(["abnormal"])");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(analyzer.Analyze(config, tree.Path(), nullptr));
    testing::internal::GetCapturedStderr();
    const std::string soc = tree.Output("soc");
    // 3:c and 2:b both have 9 events, and the greater name goes first. 1:a follows with 5, and 4:d
    // with 2 falls outside the three places. The wakeup entries tie at 1 and come out as 6:y
    // before 5:x by the same rule.
    EXPECT_TRUE(Has(soc, R"("topN_abnormal_subs_proc":[{"pid:thread_name":"3:c","times":9},)"
                         R"({"pid:thread_name":"2:b","times":9},{"pid:thread_name":"1:a","times":5}],)"
                         R"("topN_abnormal_thread_proc":[],)"
                         R"("topN_abnormal_wakeup_proc":[{"pid:thread_name":"6:y","times":1},)"
                         R"({"pid:thread_name":"5:x","times":1}]}]})"))
        << soc;
}

}  // namespace
