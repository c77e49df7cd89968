/*
 * Checks the helpers that split, match, excerpt and sort the text of perf sched listings, together
 * with the static row comparators and the kind classifier of SchedAnalyzer. Splitting and matching
 * belong together: a timehist token becomes a name and a tid, and such a pair then has to find its
 * thread row, while latency lines are matched by the whole token. The sort test also checks that
 * the comparators put rows in the same order rules as the sort. Each test builds its own literal
 * input, so nothing is shared and the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kibo/analyzers/sched_analyzer.h"
#include "kibo/analyzers/sched_rows.h"

namespace {

using kibo::SchedAnalyzer;
using kibo::sched_rows::Row;
using kibo::sched_rows::Rows;
namespace rows = kibo::sched_rows;

TEST(SchedRows, TaskNamesOfTimehistTokensAndLatencyTexts) {
    struct Case {
        std::string token;
        std::string name;
        std::string tid;
    };
    // The last '[' splits the token, so "odd[[12]" keeps one bracket in its name. Of two numbers
    // the one before the slash wins, and an empty one gives way to the second, as in "x[/5]". A
    // missing ']' is tolerated, and a token without brackets serves as both name and tid.
    const std::vector<Case> timehist{
        {"gcc[319]", "gcc", "319"},
        {"java[4120/4100]", "java", "4120"},
        {"kworker/0:1[17]", "kworker/0:1", "17"},
        {"<idle>", "<idle>", "<idle>"},
        {"gcc[]", "gcc", ""},
        {"odd[[12]", "odd[", "12"},
        {"cut[77", "cut", "77"},
        {"x[/5]", "x", "5"},
    };
    for (const auto& c : timehist) {
        std::string name;
        std::string tid;
        rows::TimehistTaskName(c.token, name, tid);
        EXPECT_EQ(name, c.name) << c.token;
        EXPECT_EQ(tid, c.tid) << c.token;
    }
    // Here the last colon splits, because kernel worker names contain colons themselves:
    // "kworker/0:1:36" gives "kworker/0:1" and "36".
    const std::vector<Case> latency{
        {"kworker/0:1:36", "kworker/0:1", "36"},
        {"sh:(3)", "sh", "(3)"},
        {"app:4242", "app", "4242"},
        {"plain", "plain", "plain"},
    };
    for (const auto& c : latency) {
        std::string name;
        std::string tid;
        rows::LatencyTaskName(c.token, name, tid);
        EXPECT_EQ(name, c.name) << c.token;
        EXPECT_EQ(tid, c.tid) << c.token;
    }
}

TEST(SchedRows, ThreadRowsAndTaskLinesMatchWholeTasks) {
    const std::string row101 = "    1101.500000 [0001]  worker[101]   0.010   0.020   0.030 ";
    const std::string row1019 = "    1101.600000 [0001]  worker[1019]   0.010   0.020   0.030 ";
    const std::string thread = "     512.874569 [0011]  java[4120/4100]   0.014   0.000   1.148 ";
    const std::string spaced = "     512.874570 [0000]  my app[55]   0.014   0.000   1.148 ";
    EXPECT_TRUE(rows::IsThreadRow(row101, "worker", "101"));
    // Tid 101 is only a prefix of 1019, so a plain substring search would wrongly accept this row.
    EXPECT_FALSE(rows::IsThreadRow(row1019, "worker", "101"));
    // The digits 1101 do occur in this row, but in its time column, which must not count as a tid.
    EXPECT_FALSE(rows::IsThreadRow(row101, "worker", "1101"));
    EXPECT_TRUE(rows::IsThreadRow(thread, "java", "4120"));
    // 4100 stands after the slash, and only the number before it identifies the thread.
    EXPECT_FALSE(rows::IsThreadRow(thread, "java", "4100"));
    EXPECT_TRUE(rows::IsThreadRow(spaced, "my app", "55"));
    EXPECT_FALSE(rows::IsThreadRow("           time    cpu  task name", "task", "name"));
    // perf prints a task whose process it does not know without a thread id.
    const std::string bare = "    1503.237995 [0000]  mkdir                0.000      0.000      0.671 ";
    // An equal name and tid is the form the splitter returns for a token without brackets, so it
    // matches a bare name but not "worker[101]" below.
    EXPECT_TRUE(rows::IsThreadRow(bare, "mkdir", "mkdir"));
    EXPECT_FALSE(rows::IsThreadRow(bare, "mkdi", "mkdi"));
    EXPECT_FALSE(rows::IsThreadRow(row101, "worker", "worker"));

    const std::string sh = "  sh:1200               |      1.000 ms |        2 | avg:   0.100 ms |";
    const std::string bash = "  bash:1201             |      1.000 ms |        2 | avg:   0.100 ms |";
    const std::string kworker = "  kworker/0:1:36        |      1.000 ms |        2 | avg:   0.100 ms |";
    // A parenthesised number is not compared as a thread id, so the name alone decides. It must
    // still be the whole name, or "sh" would match the end of "bash".
    EXPECT_TRUE(rows::IsTaskLatencyLine(sh, "sh:(3)"));
    EXPECT_FALSE(rows::IsTaskLatencyLine(bash, "sh:(3)"));
    EXPECT_TRUE(rows::IsTaskLatencyLine(sh, "sh:1200"));
    EXPECT_FALSE(rows::IsTaskLatencyLine(sh, "sh:120"));
    EXPECT_TRUE(rows::IsTaskLatencyLine(kworker, "kworker/0:1:36"));
    EXPECT_FALSE(rows::IsTaskLatencyLine("  TOTAL:                |     21.251 ms |", "sh:(3)"));
}

TEST(SchedRows, TimePatternDotMatchesAnyCharacter) {
    EXPECT_TRUE(rows::ContainsTimePattern("[000]  1302.128959: sched", "1302.128959"));
    EXPECT_TRUE(rows::ContainsTimePattern("x1302x128959", "1302.128959"));
    EXPECT_FALSE(rows::ContainsTimePattern("1302.12895", "1302.128959"));
    // The pattern may start anywhere in the line, even in the middle of a longer number.
    EXPECT_TRUE(rows::ContainsTimePattern("13021302.128959", "1302.128959"));
}

// What `grep -B 200 -e <time> | grep -e <cpu>` keeps.
TEST(SchedRows, ScriptExcerptKeepsTheCpuLinesOfTwoHundredLinesBeforeEachTime) {
    std::ostringstream script;
    for (int i = 0; i < 450; ++i) {
        const char* cpu = i % 2 == 0 ? "[011]" : "[001]";
        std::string time = "9." + std::to_string(i) + "5";
        if (i == 300) {
            time = "512.874569";
        }
        if (i == 420) {
            // This line matches only through the wildcard dot and opens a second window that
            // overlaps the first.
            time = "512x874569";
        }
        script << "  task 10 " << cpu << "  " << time << ": sched:sched_switch\n";
    }
    std::istringstream in(script.str());
    std::string out;
    const std::size_t n = rows::ScriptExcerpt(in, "512.874569", "011", out);
    // Lines 100..300 and 220..420 on the even CPU: 100, 102, ..., 420.
    EXPECT_EQ(n, 161U);
    std::istringstream lines(out);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, "  task 10 [011]  9.1005: sched:sched_switch");
    EXPECT_NE(out.find("512x874569"), std::string::npos);
    EXPECT_EQ(out.find("[001]"), std::string::npos);
    EXPECT_EQ(out.find("9.985:"), std::string::npos);

    std::istringstream none(script.str());
    std::string empty;
    EXPECT_EQ(rows::ScriptExcerpt(none, "999.000000", "011", empty), 0U);
    EXPECT_TRUE(empty.empty());
}

// Unparseable keys sort last, in listing order, and each is reported once; a
// comparator that answers "not before" both ways for them would make std::sort
// run off the list.
TEST(SchedRows, RowsWithoutAKeySortLastAndAreReportedOnce) {
    Rows list;
    for (int i = 0; i < 2000; ++i) {
        if (i % 3 == 0) {
            // Odd indexes get a non-numeric key and even ones an empty key, so both kinds of
            // unparseable text are covered.
            list.push_back({"t", "[0000]", "bad" + std::to_string(i), "0", "0", i % 2 ? "x" : ""});
        } else {
            list.push_back(
                {"t", "[0000]", "ok" + std::to_string(i), "0", "0", std::to_string(i % 17) + ".5"});
        }
    }
    // A row with no columns at all; the key function must check the size before it reads column 5.
    list.push_back({});
    std::vector<std::string> reported;
    rows::SortByKey(
        list, [](const Row& r, double& k) { return r.size() > 5 && rows::ParseNumber(r[5], k); }, true,
        [&](const Row& r) { reported.push_back(r.empty() ? "" : r[2]); });
    ASSERT_EQ(list.size(), 2001U);
    // 667 multiples of 3 below 2000 plus the empty row; the other 1333 rows have valid keys.
    EXPECT_EQ(reported.size(), 668U);
    // Starts above the largest key, 16.5, so the first row passes the descending check.
    double previous = 1e9;
    std::size_t i = 0;
    for (; i < list.size() && list[i].size() > 5 && list[i][2].rfind("ok", 0) == 0; ++i) {
        const double k = std::stod(list[i][5]);
        EXPECT_LE(k, previous);
        previous = k;
    }
    EXPECT_EQ(i, 1333U);
    EXPECT_EQ(list[i][2], "bad0");
    EXPECT_TRUE(list.back().empty());

    // The single comparisons agree with the sort.
    const Row fast{"1", "[0000]", "a[1]", "0", "0.5", "9.0"};
    const Row slow{"1", "[0000]", "b[2]", "0", "0.7", "1.0"};
    const Row bad{"1", "[0000]", "c[3]", "0", "no", "no"};
    // Run time is column 5 and scheduling delay column 4, larger values first, hence the swapped
    // arguments for the delay.
    EXPECT_TRUE(SchedAnalyzer::CompareByRunTime(fast, slow));
    EXPECT_FALSE(SchedAnalyzer::CompareByRunTime(slow, fast));
    EXPECT_TRUE(SchedAnalyzer::CompareBySchedDelay(slow, fast));
    EXPECT_TRUE(SchedAnalyzer::CompareByRunTime(slow, bad));
    EXPECT_FALSE(SchedAnalyzer::CompareByRunTime(bad, slow));
    // A row never comes before itself, even without a key, as std::sort requires of its
    // comparator.
    EXPECT_FALSE(SchedAnalyzer::CompareByRunTime(bad, bad));
    const Row early{"a:1", "1 ms", "1", "0.1 ms", "0.2 ms", "12.25 s"};
    const Row late{"b:2", "1 ms", "1", "0.1 ms", "0.2 ms", "300.5 s"};
    // The time of the maximum delay sorts ascending, unlike the two above, and a row too short to
    // have that column goes last.
    EXPECT_TRUE(SchedAnalyzer::CompareMaxDelayAt(early, late));
    EXPECT_FALSE(SchedAnalyzer::CompareMaxDelayAt(late, early));
    EXPECT_TRUE(SchedAnalyzer::CompareMaxDelayAt(late, Row{"c:3"}));
}

TEST(SchedRows, KindClassesByShape) {
    using K = SchedAnalyzer::KindClass;
    EXPECT_EQ(SchedAnalyzer::ClassOfKind("global"), K::kGlobal);
    EXPECT_EQ(SchedAnalyzer::ClassOfKind("core3"), K::kCore);
    EXPECT_EQ(SchedAnalyzer::ClassOfKind("core12"), K::kCore);
    // The process names contain "core" or "global", so a substring test for those words would put
    // them in the wrong class.
    EXPECT_EQ(SchedAnalyzer::ClassOfKind("process_kcored_41"), K::kProcess);
    EXPECT_EQ(SchedAnalyzer::ClassOfKind("process_globald_7"), K::kProcess);
    EXPECT_EQ(SchedAnalyzer::ClassOfKind("process_core_daemon_9"), K::kProcess);
}

}  // namespace
