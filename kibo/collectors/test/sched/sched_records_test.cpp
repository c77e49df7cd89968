/*
 * Gives hand-written command output and token tables to single steps of SchedCollector through
 * SchedCollectorPeer, and compares the JSON, the CSV file and standard error. The first tests
 * parse streams, while those on the SchedFiles fixture work with files below a temporary
 * directory. For the thread table, several passes first gather rows in the collector and WriteCsv
 * then writes them in one go. What survives a malformed line differs from step to step, and the
 * tests pin that down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "../mem/mem_test_util.h"
#include "sched_peer.h"

namespace kibo {
namespace {

using test::Slurp;
using test::TempTree;
using Table = SchedCollector::TokenTable;

// The writer adds no white space and keeps members in the order they were added, so one string
// comparison covers names, values and order.
std::string Compact(const rapidjson::Value& v) {
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    v.Accept(w);
    return b.GetString();
}

// What perf 6.1 prints: a head of four lines, rows of seven columns, a rule and the totals.
const std::string kHead =
    "\n -------------------------------------------------------------------------------------------------\n"
    "  Task                  |   Runtime ms  | Switches | Avg delay ms    | Max delay ms    | Max delay "
    "start    "
    "       | Max delay end          |\n"
    " -------------------------------------------------------------------------------------------------\n";
// Task and average are the parts that vary; the other columns are fixed, so the expected values of
// a whole row can be written as constants.
std::string Row(const std::string& task, const std::string& avg) {
    return "  " + task + "           |     21.013 ms |        6 | avg: " + avg +
           " ms | max: 772.030 ms | max start:   819.246309 s | max end:   820.018339 s\n";
}
// This rule ends the rows, although kHead contains two rules of its own that must not. The TOTAL
// line after it has to stay out of the result.
const std::string kTail =
    " -------------------------------------------------------------------------------------------------------"
    "----\n"
    "  TOTAL:                |   8211.989 ms |     1419 |\n";

// Here err is the start of the expected message, not all of it, since the text after the step's
// name is left open.
struct LatencyCase {
    std::string name;
    std::string log;
    std::uint32_t topN;
    std::vector<std::string> tasks;
    std::string err;
};

TEST(SchedRecords, LatencyTable) {
    // Five columns are too few for a row. The message is expected, but the rows before and after
    // it must still come through.
    const std::string five = "  bad:1 | 1.0 ms | 2 | avg: 1 ms | max: 2 ms\n";
    // In the idle case topN is 2 and four rows follow: a:1 counts as the first, swapper-idle:0 is
    // passed over without using up a place, b:2 is the second, and c:3 is cut off.
    const LatencyCase cases[] = {
        {"rows up to the rule",
         kHead + Row("a:1", "1.5") + Row("b:(2)", "0.018") + kTail,
         10,
         {"a:1", "b:(2)"},
         ""},
        {"idle rows do not count",
         kHead + Row("a:1", "1") + Row("swapper-idle:0", "1") + Row("b:2", "1") + Row("c:3", "1") + kTail,
         2,
         {"a:1", "b:2"},
         ""},
        {"five columns are dropped",
         kHead + Row("a:1", "1") + five + Row("b:2", "1") + kTail,
         10,
         {"a:1", "b:2"},
         "[SchedAnalyzer] Error occurs in AddOneLatencyRawData: "},
        {"topN 0", kHead + Row("a:1", "1") + kTail, 0, {}, ""},
        {"head and rule only", kHead + kTail, 10, {}, ""},
        {"empty log", "", 10, {}, ""},
    };
    for (const auto& c : cases) {
        SchedCollector collector("SchedCollector");
        SchedCollectorPeer peer(collector);
        // The directory need not exist, because this step reads from the stream it is given.
        peer.SetDirs("/nonexistent/");
        std::istringstream in(c.log);
        rapidjson::Document doc;
        testing::internal::CaptureStderr();
        peer.Latency(in, doc, c.topN);
        const std::string err = testing::internal::GetCapturedStderr();
        // For a case without a message this compares two empty strings and passes whatever was
        // printed. The next line is what catches unexpected output.
        EXPECT_EQ(err.substr(0, c.err.size()), c.err) << c.name;
        EXPECT_EQ(err.empty(), c.err.empty()) << c.name << ": " << err;
        // An empty log or a topN of 0 must still give an array, just one without elements.
        ASSERT_TRUE(doc["content"].IsArray()) << c.name;
        std::vector<std::string> tasks;
        for (const auto& row : doc["content"].GetArray()) {
            tasks.push_back(row["Task"].GetString());
        }
        EXPECT_EQ(tasks, c.tasks) << c.name;
    }
    // One row whole: units kept, the seventh column not read, "max start" taken as the time.
    SchedCollector collector("SchedCollector");
    SchedCollectorPeer peer(collector);
    peer.SetDirs("/nonexistent/");
    // The label and the padding are cut from a cell: "max start:   819.246309 s" becomes
    // "819.246309 s". The task "perf:(2)" has a colon of its own and must stay whole. The start
    // time comes from SetDirs, not from the log.
    std::istringstream in(kHead + Row("perf:(2)", "0.018") + kTail);
    rapidjson::Document doc;
    peer.Latency(in, doc, 10);
    EXPECT_EQ(
        Compact(doc["content"]),
        R"x([{"Task":"perf:(2)","runtime":"21.013 ms","switches":"6","averageDelay":"0.018 ms",)x"
        R"("maximumDelay":"772.030 ms","maximumDelayAt":"819.246309 s","systemStartUpTime":"20260101000000"}])");
}

// ps -l and taskset -pc lines of two processes, read by named column (PID, PRI, NI; the
// pid before the apostrophe and the CPU list).
TEST(SchedRecords, ProcessPriorityAndAffinity) {
    // Every process brings its own title line, so titles and rows alternate in the log.
    const std::string title = "F S   UID     PID    PPID  C PRI  NI ADDR SZ WCHAN  TTY          TIME CMD\n";
    const std::string psA = "0 S     0    1234       1  0  80   0 -  1000 hrtime pts/0    00:00:00 a\n";
    const std::string psB = "0 S     0      99       1  0  90 -10 -  1000 hrtime pts/0    00:00:00 b\n";
    SchedCollector collector("SchedCollector");
    SchedCollectorPeer peer(collector);
    // The two lists are parallel: app1 has 1234 and app2 has 99. Task is built from these names,
    // so the commands a and b in the rows do not appear in the result.
    peer.Config().affinityProcessNames = {"app1", "app2"};
    peer.Config().affinityProcessPids = {1234, 99};
    {
        std::istringstream in(title + psA + title + psB + title);  // the last process gone: its title alone
        rapidjson::Document doc;
        peer.ProcessPriority(in, doc);
        EXPECT_EQ(Compact(doc["content"]),
                  R"([{"Task":"app1:1234","PRI":"80","NI":"0"},{"Task":"app2:99","PRI":"90","NI":"-10"}])");
    }
    {
        std::istringstream in(title + psA + title + psB + title + psA);  // one pair more than names
        rapidjson::Document doc;
        testing::internal::CaptureStderr();
        peer.ProcessPriority(in, doc);
        // rfind with position 0 returns 0 only if the text starts with the prefix, and the rest of
        // the message is left open.
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                      "[SchedAnalyzer] Error occurs in GetProcessPriorityRawData: ", 0),
                  0U);
        // One pair too many leaves out the content as a whole, even though the first two pairs
        // were good. The latency table, in contrast, loses just the bad row.
        EXPECT_FALSE(doc.HasMember("content"));
    }
    {
        // The fields end at PRI with 80, so there is no NI to read.
        std::istringstream in(title + "0 S 0 1234 1 0 80\n");  // seven fields
        rapidjson::Document doc;
        testing::internal::CaptureStderr();
        peer.ProcessPriority(in, doc);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(doc.HasMember("content"));
    }
    {
        std::istringstream in(
            "pid 1234's current affinity list: 0-3\npid 99's current affinity list: 0,2-5\n");
        rapidjson::Document doc;
        peer.ProcessAffinity(in, doc);
        // The comma in "0,2-5" stays in the JSON, while the CSV file needs it replaced.
        EXPECT_EQ(Compact(doc["content"]),
                  R"([{"Task":"app1:1234","coreList":"0-3"},{"Task":"app2:99","coreList":"0,2-5"}])");
    }
}

class SchedFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetDirs creates nothing, so the directories for reading and writing are made here.
        std::filesystem::create_directories(tree_.Path() + "/raw_data/sched");
        std::filesystem::create_directories(tree_.Path() + "/csv");
        peer_.SetDirs(tree_.Path() + "/");
    }
    void Raw(const std::string& name, const std::string& text) {
        tree_.Write("raw_data/sched/" + name, text);
    }

    TempTree tree_;
    // Must be declared before peer_, which binds a reference to it. GoogleTest builds a new
    // fixture for each test, so gathered rows do not leak into the next one.
    SchedCollector collector_{"SchedCollector"};
    SchedCollectorPeer peer_{collector_};
};

TEST_F(SchedFiles, PolicyFile) {
    const std::string a = "pid 1235's current scheduling policy: SCHED_OTHER\n";
    const std::string b = "pid 1235's current scheduling priority: 0\n";
    const std::string c = "pid 77's current scheduling policy: SCHED_FIFO\n";
    struct Case {
        std::string text;
        std::vector<std::string> ids;
        bool message;
    };
    // A thread takes two lines, policy and priority, and the table keeps the first of them. In the
    // first case the last priority line is missing and 77 is still kept. In the third, "single"
    // stands where a policy line is due and has too few words: the row of 1235 stays, and 77 after
    // it is no longer read.
    const Case cases[] = {
        {a + b + c, {"1235", "77"}, false},
        {a + b + c + "pid 77's current scheduling priority: 5\n", {"1235", "77"}, false},
        {a + b + "single\n" + b + c, {"1235"}, true},
    };
    for (const auto& k : cases) {
        Raw("policy.log", k.text);
        Table t;
        testing::internal::CaptureStderr();
        peer_.Policy("policy.log", t);
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> ids;
        for (const auto& row : t) {
            // The id comes without the apostrophe, "1235" from "1235's". The affinity tables below
            // still carry it, as in "12's".
            ids.push_back(row.at(1));
        }
        EXPECT_EQ(ids, k.ids) << k.text;
        EXPECT_EQ(err.rfind("[SchedAnalyzer] Error occurs in GetThreadSchedPolicy: ", 0) == 0, k.message)
            << err;
    }
    Table t;
    testing::internal::CaptureStderr();
    peer_.Policy("missing.log", t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SchedCollector] Cannot find " + tree_.Path() +
                  "/raw_data/sched/missing.log rawData file, check your config about processPriority.\n");
}

// Policies and CPU lists go to the thread with the same id, whatever the order of the rows.
TEST_F(SchedFiles, RowsMatchedByThreadId) {
    const Table names = {{"1", "11", "?", "00:00:00", "main"}, {"1", "12", "?", "00:00:00", "w,x"}};
    // The thread id is at index 4, PRI at 7 and NI at 8, while the names table has the id at index
    // 1 and the name at 4.
    const Table priorities = {{"0", "S", "0", "1", "11", "0", "0", "80", "0"},
                              {"0", "S", "0", "1", "12", "0", "0", "75", "-5"}};
    // Policies and CPU lists name thread 12 before 11, the reverse of the names, so pairing by
    // position would swap the values.
    const Table policies = {{"pid", "12", "current", "scheduling", "policy:", "SCHED_BATCH"},
                            {"pid", "11", "current", "scheduling", "policy:", "SCHED_OTHER"}};
    const Table affinities = {{"pid", "12's", "current", "affinity", "list:", "0"},
                              {"pid", "11's", "current", "affinity", "list:", "0-3,6"}};
    rapidjson::Document doc;
    peer_.FillPriority(doc, names, priorities, policies);
    EXPECT_EQ(Compact(doc["content"]),
              R"([{"Task":"main:11","PRI":"80","NI":"0","SchedPolicy":"SCHED_OTHER"},)"
              R"({"Task":"w,x:12","PRI":"75","NI":"-5","SchedPolicy":"SCHED_BATCH"}])");

    // The thread table: keys in byte order, a comma after every cell, ',' in CPU lists as ';'.
    peer_.Config().affinityProcessNames = {"proc", "proc", "Zeta", "alpha"};
    peer_.Config().affinityProcessPids = {1234, 99, 5, 6};
    peer_.PriorityCsv(0, names, priorities, policies);
    peer_.AffinityCsv(0, names, affinities);
    // This process gets no priority pass, so its PRI, NI and policy come out as NA.
    peer_.AffinityCsv(1, {{"1", "3", "?", "0", "t"}},
                      {{"pid", "3's", "current", "affinity", "list:", "1,2"}});
    peer_.PriorityCsv(2, {}, {}, {});  // a group without rows writes no line
    peer_.AffinityCsv(3, {{"1", "4", "?", "0", "u"}}, {{"pid", "4's", "current", "affinity", "list:", "7"}});
    // The same thread comes twice with priority 20 and then 21. One line is written, and the later
    // 21 wins.
    const Table top = {{"7", "root", "20", "0", "1", "1", "1", "S", "0.0", "0.0", "0:00.00", "worker1"},
                       {"7", "root", "21", "0", "1", "1", "1", "S", "0.0", "0.0", "0:00.00", "worker1"}};
    const Table topPolicies = {{"pid", "7", "c", "s", "p", "SCHED_RR"},
                               {"pid", "7", "c", "s", "p", "SCHED_RR"}};
    const Table topCpus = {{"pid", "7's", "c", "a", "l", "2,4"}, {"pid", "7's", "c", "a", "l", "2,4"}};
    peer_.SpecifiedCsv(top, topPolicies, topCpus);
    peer_.WriteCsv();
    EXPECT_EQ(Slurp(tree_.Path() + "/csv/soc_sched_thread_info.csv"),
              "ProcessName:PID,ThreadName:SPID,PRI,NI,SchedPolicy,CoreList,\n"
              "alpha:6,u:4,NA,NA,NA,7,\n"
              "proc:1234,main:11,80,0,SCHED_OTHER,0-3;6,\n"
              "proc:1234,w,x:12,75,-5,SCHED_BATCH,0,\n"
              "proc:99,t:3,NA,NA,NA,1;2,\n"
              "specifiedThread:7,worker1:7,21,0,SCHED_RR,2;4,\n");
}

TEST_F(SchedFiles, ThreadTableShortAffinityPass) {
    // Three threads meet two affinity rows, which are also in reverse order. Threads 11 and 12 get
    // their own lists 0 and 1, and 13 has none. The missing row causes the message, but what was
    // filled in stays, and 13 keeps its priority with NA as CoreList.
    const Table names = {{"1", "11", "?", "0", "a"}, {"1", "12", "?", "0", "b"}, {"1", "13", "?", "0", "c"}};
    const Table priorities = {{"0", "S", "0", "1", "11", "0", "0", "80", "0"},
                              {"0", "S", "0", "1", "12", "0", "0", "80", "0"},
                              {"0", "S", "0", "1", "13", "0", "0", "80", "0"}};
    const Table policies = {{"pid", "11", "c", "s", "p", "SCHED_OTHER"},
                            {"pid", "12", "c", "s", "p", "SCHED_OTHER"},
                            {"pid", "13", "c", "s", "p", "SCHED_OTHER"}};
    peer_.Config().affinityProcessNames = {"p"};
    peer_.Config().affinityProcessPids = {1};
    peer_.PriorityCsv(0, names, priorities, policies);
    testing::internal::CaptureStderr();
    peer_.AffinityCsv(0, names, {{"pid", "12's", "c", "a", "l", "1"}, {"pid", "11's", "c", "a", "l", "0"}});
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "[SchedAnalyzer] Error occurs in SaveProcessAffinityInfoToCSV: ", 0),
              0U);
    peer_.WriteCsv();
    EXPECT_EQ(Slurp(tree_.Path() + "/csv/soc_sched_thread_info.csv"),
              "ProcessName:PID,ThreadName:SPID,PRI,NI,SchedPolicy,CoreList,\n"
              "p:1,a:11,80,0,SCHED_OTHER,0,\n"
              "p:1,b:12,80,0,SCHED_OTHER,1,\n"
              "p:1,c:13,80,0,SCHED_OTHER,NA,\n");
}

TEST_F(SchedFiles, ThreadInfoFromRawRows) {
    const std::string self = std::to_string(getpid());
    // The test's own pid is sure to exist while the test runs. 999999999 is above the highest pid
    // Linux can give out, so it cannot belong to a live thread. The last row has two fields and
    // therefore no name at index 11.
    Raw("top.log", "  " + self + " root      20   0    1    1    1 S   0.0   0.0   0:00.01 me\n" +
                       "999999999 root      20   0    1    1    1 S   0.0   0.0   0:00.01 gone\n" +
                       "  999999998 short\n");
    testing::internal::CaptureStderr();
    // The result is false although the first row worked. The thread that is gone is skipped with
    // its own message and reading goes on, as the error for the short row after it shows.
    EXPECT_FALSE(peer_.ThreadInfo("top.log", "cpus.log", 0, 11, "taskset -pc "));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("[SchedCollector] Get thread: gone thread info failed with command: taskset -pc 999999999, "
                 "skipping this thread!\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("[SchedAnalyzer] Error occurs in CollectThreadInfoBasedThreadID: "),
              std::string::npos);
    // The real taskset runs here and its CPU list depends on the machine, so only the start of the
    // line is compared.
    EXPECT_EQ(Slurp(tree_.Path() + "/raw_data/sched/cpus.log")
                  .rfind("pid " + self + "'s current affinity list: ", 0),
              0U);
    testing::internal::CaptureStderr();
    // Without the source file the step returns false after this one message.
    EXPECT_FALSE(peer_.ThreadInfo("none.log", "x.log", 0, 11, "chrt -p "));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SchedCollector] Cannot find rawData file: " + tree_.Path() +
                  "/raw_data/sched/none.log, check your config about [thread] at priority_affinity.\n");
}

}  // namespace
}  // namespace kibo
