/*
 * Checks the CPU analyzer from its settings to its output files. ParseConfig is tested for its
 * exact refusals and the line matchers against the regular expressions they stand for. The
 * remaining tests write small collector logs into a Tree and read the results back. The usual
 * order is ParseConfig or SetFactors, then ParseCpuGlobalData, then the analysis calls, and
 * CommitOutput before any output is read; Analyze runs the chain in one call. Expected files are
 * compared as text, so number formats and separators count as well.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "kibo/analyzers/cpu_analyzer.h"
#include "kibo/test_tree.h"
#include "tix/testsupport/text.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;

// A missing file gives "", the same as an empty one. Tests that care about the difference also ask
// whether the file exists.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement and can
// be read by the analyzer at once. Earlier content is replaced.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

using tix::testsupport::Count;
using tix::testsupport::Has;
using tix::testsupport::Lines;

// An output tree with the directories the analyzer reads and writes.
class Tree : public kibo::test_files::TestTree {
  public:
    Tree() : TestTree("kibo-cpu-analyzer", {"raw_data/cpu", "json", "env_info"}) {}
    const std::string& Dir() const { return Path(); }
    std::string Raw() const { return Path() + "raw_data/cpu/"; }
};

// Wraps the section in braces and parses it. RapidJSON keeps members with the same name side by
// side, which lets a test pass a process set given twice. A typing error in the test's own JSON is
// reported here and not as a refusal by the analyzer.
rapidjson::Document Config(const std::string& section) {
    rapidjson::Document doc;
    doc.Parse(("{" + section + "}").c_str());
    EXPECT_FALSE(doc.HasParseError()) << section;
    return doc;
}

// The arguments are pasted in as raw JSON, so a test can pass a value of the wrong type and can
// tell 1 from 1.0, a difference the settings check makes.
std::string Section(const std::string& job, const std::string& threshold, const std::string& sets) {
    return R"("CpuAnalyzer": {"job": )" + job + R"(, "peak_trought_threshold": )" + threshold +
           R"(, "process_set": )" + sets + "}";
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(CpuAnalyzerSettings, ChecksEachKeyInOrder) {
    // A refusal prints two lines: err is the first, and param is the end of the second, which
    // names the setting and what was found there.
    struct Case {
        std::string config;
        bool ok;
        std::string err;
        std::string param;  // after "[CpuAnalyzer] parameter CpuAnalyzer"
    };
    const std::string missing = "[CpuAnalyzer] Error occurs: [CpuAnalyzer] CpuAnalyzer param is missing!\n";
    const std::string type = "[CpuAnalyzer] Error occurs: [CpuAnalyzer] Invalid CpuAnalyzer param type\n";
    const std::string range =
        "[CpuAnalyzer] The value range of peakTroughtThreshold is [0, 1). Please check config.\n";
    // Used for 0.0, 1.0 and -0.5, with the value as written in the settings added at the end. Both
    // ends of the range are refused.
    const std::string threshold =
        ".peak_trought_threshold: expected a number above 0 and below 1, such as 0.1, found ";
    // A threshold of 1 is refused for its type, before its range is looked at, because it is
    // written as an integer; 2e-1 is a fraction to the parser and is accepted. Naming the same job
    // twice is allowed, a set name given twice is not. For list entries the message carries the
    // index, as in .job[1].
    const std::vector<Case> cases{
        {R"("other": 1)", false, missing, ": expected an object, but it is missing"},
        {R"("CpuAnalyzer": 3)", false, type, ": expected an object, found 3"},
        {R"("CpuAnalyzer": {"peak_trought_threshold": 0.1, "process_set": {}})", false, missing,
         ".job: expected an array, but it is missing"},
        {Section(R"(["global"])", "1", "{}"), false, type,
         ".peak_trought_threshold: expected a number written with a fraction, such as 1.0, found 1"},
        {Section(R"("global")", "0.1", "{}"), false, type, ".job: expected an array, found \"global\""},
        {Section(R"(["global"])", "0.1", "[]"), false, type, ".process_set: expected an object, found []"},
        {Section("[]", "0.1", "{}"), false, "[CpuAnalyzer] The job cannot be empty!\n",
         ".job: expected a non-empty array of \"global\", \"core\", \"process_set\", found []"},
        {Section(R"(["global", 1])", "0.1", "{}"), false, "[CpuAnalyzer] Illegal job type!\n",
         ".job[1]: expected a string, found 1"},
        {Section(R"(["Global"])", "0.1", "{}"), false, "[CpuAnalyzer] Illegal job name: Global\n",
         ".job[0]: expected one of \"global\", \"core\", \"process_set\", found \"Global\""},
        {Section(R"(["global"])", "0.0", "{}"), false, range, threshold + "0.0"},
        {Section(R"(["global"])", "1.0", "{}"), false, range, threshold + "1.0"},
        {Section(R"(["global"])", "-0.5", "{}"), false, range, threshold + "-0.5"},
        {Section(R"(["global", "global"])", "0.5", "{}"), true, "", ""},
        {Section(R"(["core"])", "2e-1", "{}"), true, "", ""},
        {Section(R"(["core"])", "0.1", R"({"a": ["x"], "a": ["y"]})"), false,
         "[CpuAnalyzer] Duplicate process set name! Should be unique!\n",
         ".process_set.a: expected a set name given once, found \"a\""},
        {Section(R"(["core"])", "0.1", R"({"a": "x"})"), false,
         "[CpuAnalyzer] Illegal process set value! Should be array type!\n",
         ".process_set.a: expected a non-empty array of process names, found \"x\""},
        {Section(R"(["core"])", "0.1", R"({"a": []})"), false,
         "[CpuAnalyzer] The processSet a cannot be empty!\n",
         ".process_set.a: expected a non-empty array of process names, found []"},
        {Section(R"(["core"])", "0.1", R"({"a": ["x", 1]})"), false,
         "[CpuAnalyzer] Illegal process! Should be non-space string!\n",
         ".process_set.a[1]: expected a string, found 1"},
        {Section(R"(["core"])", "0.1", R"({"procInfo": ["x"]})"), false,
         "[CpuAnalyzer] Illegal process set name: procInfo! It is a reserved name!\n",
         ".process_set.procInfo: expected a set name other than procInfo and procSetInfo, found "
         "\"procInfo\""},
    };
    for (const Case& c : cases) {
        // A new analyzer for each case, so settings taken from one cannot hide a missing value in
        // the next.
        CpuAnalyzer analyzer("CpuAnalyzer");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const bool ok = analyzer.ParseConfig(Config(c.config));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok) << c.config;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.ok ? "" : c.err + "[CpuAnalyzer] parameter CpuAnalyzer" + c.param + "\n")
            << c.config;
    }
}

TEST(CpuAnalyzerSettings, AcceptedValues) {
    CpuAnalyzer analyzer("CpuAnalyzer");
    testing::internal::CaptureStdout();
    // Names that are empty or consist of blanks are dropped and repeats are merged, keeping the
    // first place. "\ty" stays as it is, tab included. A set that loses all of its names this way
    // is kept as an empty list, unlike a set written as [], which is refused.
    ASSERT_TRUE(analyzer.ParseConfig(Config(
        Section(R"(["global", "core"])", "0.999",
                R"({"b": ["  ", "x", "x", "", "\ty"], "a": [" ", " "], "c": ["sshd", " ", "sshd"]})"))));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[CpuAnalyzer] Get CPU Cores = " + std::to_string(sysconf(_SC_NPROCESSORS_CONF)) + "\n");
    // The map holds all three job names, and a job that was not asked for is false rather than
    // absent.
    EXPECT_EQ(analyzer.Jobs(),
              (std::map<std::string, bool>{{"core", true}, {"global", true}, {"process_set", false}}));
    EXPECT_EQ(analyzer.ProcessSets(), (std::map<std::string, std::vector<std::string>>{
                                          {"a", {}}, {"b", {"x", "\ty"}}, {"c", {"sshd"}}}));
    // The threshold 0.999 becomes two factors around 1: 1 + 0.999 = 1.999 for peaks and 1 - 0.999
    // = 0.001 for troughs. The second is compared with a tolerance, because the subtraction is not
    // exact in binary.
    EXPECT_DOUBLE_EQ(analyzer.PeakFactor(), 1.999);
    EXPECT_NEAR(analyzer.TroughFactor(), 0.001, 1e-12);
}

TEST(CpuAnalyzerRun, StopFlagAndMissingDirectory) {
    Tree tree;
    const std::string config = Section(R"(["global"])", "0.1", "{}");
    {
        CpuAnalyzer analyzer("CpuAnalyzer");
        // The flag is set before the start. The settings are still parsed, as the line with the
        // core count shows, and the run then ends as a failure.
        StopFlag stop{1};
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(analyzer.Analyze(Config(config), tree.Dir(), &stop));
        // rfind with position 0 asks whether the text starts with this prefix. The number after it
        // depends on the machine.
        EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("[CpuAnalyzer] Get CPU Cores = ", 0), 0U);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[CpuAnalyzer] Failed to process cpu analyzer because of stopFlag!\n"
                  "[CpuAnalyzer] Failed to process cpu info!\n");
    }
    {
        CpuAnalyzer analyzer("CpuAnalyzer");
        StopFlag stop{0};
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(analyzer.Analyze(Config(config), tree.Dir() + "none/", &stop));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[CpuAnalyzer] The file path: " + tree.Dir() +
                                                              "none/raw_data/cpu/ does not exist!\n"
                                                              "[CpuAnalyzer] Failed to process cpu info!\n");
    }
    // Neither failed run may leave a time-cost log in the tree, as that log belongs to a finished
    // analysis.
    EXPECT_FALSE(fs::exists(tree.Dir() + "env_info/time_cost.log"));
}

// Shared by the two tables below. The name selects an entry of CpuRegexMap and is empty where
// MatchProcInfo is tested instead. Groups are listed without the whole match.
struct PatternCase {
    std::string name;
    std::string line;
    std::vector<std::string> groups;  // empty: no match
};

TEST(CpuPatterns, RegexTable) {
    // The load averages and percentages need a decimal point, so "1," and "5 id" do not match. A
    // blank before "top" also prevents a match. The total line and the per-core line are told
    // apart by "%Cpu(s)" against "Cpu0", and neither pattern takes the other's line. A time stamp
    // is the first 17 digits found anywhere: from 19 digits after an x the first 17 are taken,
    // while 16 are too few.
    const std::vector<PatternCase> cases{
        {"regexpTop",
         "top - 10:11:12 up 1 day,  1:00,  1 user,  load average: 0.52, 0.58, 0.59",
         {"10:11:12", "0.52", "0.58", "0.59"}},
        {"regexpTop", "top - 10:11:12 up 1 day,  1:00,  1 user,  load average: 1, 0.58, 0.59", {}},
        {"regexpTop", " top - 10:11:12 up 1 day, load average: 1.00, 0.58, 0.59", {}},
        {"regexpTasks", "Tasks: 123 total,   1 running, 122 sleeping,   0 stopped,   0 zombie", {"123"}},
        {"regexpCoresCpu",
         "Cpu0  :  1.0 us,  2.0 sy,  0.0 ni, 97.0 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st",
         {"Cpu0", "1.0", "2.0", "0.0", "97.0", "0.0", "0.0", "0.0", "0.0"}},
        {"regexpCpu", "Cpu0  :  1.0 us,  2.0 sy,  0.0 ni, 97.0 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st", {}},
        {"regexpCpu",
         "%Cpu(s):  1.0 us,  2.0 sy,  0.0 ni, 96.5 id,  0.0 wa,  0.3 hi,  0.2 si,  0.0 st",
         {"1.0", "2.0", "0.0", "96.5", "0.0", "0.3", "0.2", "0.0"}},
        {"regexpCoresCpu",
         "%Cpu(s):  1.0 us,  2.0 sy,  0.0 ni, 96.5 id,  0.0 wa,  0.3 hi,  0.2 si,  0.0 st",
         {}},
        {"regexpCoresCpu", "Cpu3  :  1.0 us,  2.0 sy,  0.0 ni, 5 id,  0.0 wa,  0.3 hi,  0.2 si,  0.0 st", {}},
        {"regexpTimeStamp", "x2024010112000000012", {"20240101120000000"}},
        {"regexpTimeStamp", "2024010112000000", {}},
    };
    for (const PatternCase& c : cases) {
        // A match result points into the searched string, so it may be used only while that string
        // lives. Here that is the case's own line.
        std::smatch m;
        const bool found = std::regex_search(c.line, m, CpuRegexMap().at(c.name));
        ASSERT_EQ(found, !c.groups.empty()) << c.name << ": " << c.line;
        // The time stamp is compared as the whole match, since that is the part its users need.
        if (c.name == "regexpTimeStamp" && found) {
            EXPECT_EQ(m[0].str(), c.groups[0]);
            continue;
        }
        // Group 0 is the whole match, hence the shift by one.
        for (std::size_t i = 0; found && i < c.groups.size(); ++i) {
            EXPECT_EQ(m[i + 1].str(), c.groups[i]) << c.name << " group " << i + 1;
        }
    }
    // The five patterns tried above and the one for process rows. A pattern added to the map
    // changes this number and should get its own cases.
    EXPECT_EQ(CpuRegexMap().size(), 6U);
}

TEST(CpuPatterns, ProcessRows) {
    // The pattern takes a number with a fraction or one of several digits as the CPU share, so 5
    // is no match and 12 is. The command is the last word, hence "http.server" for a python3 call.
    // The short rows fix the choice between two candidates: with "y z" at the end 3.4 is taken,
    // and with only "z" it is 12.
    const std::vector<PatternCase> cases{
        {"",
         " 1234 root      20   0  123456  12345   1234 S   5.0   0.1   0:01.23 sshd",
         {"1234", "5.0", "sshd"}},
        {"", " 1234 root      20   0  123456  12345   1234 S   5   0.1   0:01.23 sshd", {}},
        {"",
         " 1234 root      20   0  123456  12345   1234 S  12   0.1   0:01.23 sshd",
         {"1234", "12", "sshd"}},
        {"",
         "  99 root  20   0  1.2g  12345   1234 R 100.0   0.1   0:01.23 python3 -m http.server",
         {"99", "100.0", "http.server"}},
        {"", "  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND", {}},
        {"", "top - 02:33:55 up 37 min,  0 user,  load average: 7.47, 7.76, 6.48", {}},
        {"", "MiB Swap:      0.0 total,      0.0 free,      0.0 used.  22322.8 avail Mem ", {}},
        {"", "x7 A 12 B 3.4 y z", {"7", "3.4", "z"}},
        {"", "7 A 12 B 3.4 z", {"7", "12", "z"}},
        {"", "7 A 12. z w", {}},
        {"", "7 A 1.5\tq\r r", {"7", "1.5", "r"}},
    };
    for (const PatternCase& c : cases) {
        std::string pid;
        std::string cpu;
        std::string command;
        const bool found = MatchProcInfo(c.line, pid, cpu, command);
        ASSERT_EQ(found, !c.groups.empty()) << c.line;
        // The three output strings are compared only after a match, so nothing is promised about
        // them otherwise.
        if (found) {
            EXPECT_EQ((std::vector<std::string>{pid, cpu, command}), c.groups) << c.line;
        }
    }
}

// A line holding a line terminator is a process row only up to the bound: past it
// std::regex is not asked, neither for a padded row nor for a line on which its
// backtracking would run for minutes.
TEST(CpuPatterns, LongLinesWithATerminatorAreNoProcessRows) {
    const std::string row = " 1234 root      20   0  123456  12345   1234 S   5.0   0.1   0:01.23 sshd\r";
    // Builds a line of about 32000 characters in which "A 1" repeats. Every repetition is another
    // place where the pattern could begin its CPU share, which is what makes backtracking
    // expensive.
    std::string slow = "1 ";
    while (slow.size() < 32000) {
        slow += "A 1 ";
    }
    slow += "\r";
    // The second row is padded to exactly kMaxTerminatedLineLength and still matches, and the
    // third is one blank longer and does not. The bound is therefore inclusive and counts the
    // leading blanks and the terminator.
    const struct {
        std::string line;
        bool found;
    } cases[] = {
        {row, true},
        {std::string(kMaxTerminatedLineLength - row.size(), ' ') + row, true},
        {std::string(kMaxTerminatedLineLength - row.size() + 1, ' ') + row, false},
        {slow, false},
    };
    for (const auto& c : cases) {
        std::string pid;
        std::string cpu;
        std::string command;
        EXPECT_EQ(MatchProcInfo(c.line, pid, cpu, command), c.found) << c.line.size();
        if (c.found) {
            EXPECT_EQ((std::vector<std::string>{pid, cpu, command}),
                      (std::vector<std::string>{"1234", "5.0", "sshd"}));
        }
    }
}

// The linear matcher and the pre-filters give what std::regex_search gives, on real
// top output and on random lines made of the characters that matter.
TEST(CpuPatterns, FastPathsEqualTheRegularExpressions) {
    std::vector<std::string> lines;
    for (const char* name : {"top_global.txt", "top_threads.txt", "top_cores.txt"}) {
        for (const std::string& line : Lines(ReadText(std::string(KIBO_CPU_TOP_FIXTURES) + "/" + name))) {
            lines.push_back(line);
            // The parts between percent signs are added as further lines. They are cut in places
            // where real lines never end, and so test the matchers on incomplete input.
            std::vector<std::string> pieces;
            std::istringstream in(line);
            for (std::string piece; std::getline(in, piece, '%');) {
                lines.push_back(piece);
            }
        }
    }
    // Missing fixture files would read as empty text and leave the comparison with nothing real to
    // compare. This check stops that from passing unnoticed.
    ASSERT_GT(lines.size(), 500U);
    // The fixed seed makes a failing line come up again in the next run. The generator's sequence
    // is laid down by the standard, and plain remainders are used, so the lines do not depend on
    // the library.
    std::mt19937 random(35);
    // Characters that occur twice, the blank and the point, are drawn twice as often. They
    // separate the fields and the fractions, so more of the random lines come near to a match.
    const std::string alphabet = "  0123456789..SRAZaz\t:-,";
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        // Lengths run from 0 to 23, so the empty line is among the inputs.
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) {
            line.push_back(alphabet[random() % alphabet.size()]);
        }
        lines.push_back(line);
    }
    const auto& table = CpuRegexMap();
    for (const std::string& line : lines) {
        std::smatch m;
        std::string pid;
        std::string cpu;
        std::string command;
        // The regular expression is the reference. The hand-written matcher has to agree on
        // whether there is a match and, if so, on all three groups.
        const bool expected = std::regex_search(line, m, table.at("regexpProcInfo"));
        // The brackets in the message make blanks at the ends of the line visible. ASSERT stops at
        // the first difference, which spares thousands of repeated failures.
        ASSERT_EQ(MatchProcInfo(line, pid, cpu, command), expected) << "[" << line << "]";
        if (expected) {
            ASSERT_EQ((std::vector<std::string>{pid, cpu, command}),
                      (std::vector<std::string>{m[1].str(), m[2].str(), m[3].str()}))
                << "[" << line << "]";
        }
        std::smatch fast;
        // The four matchers for the head lines are compared only on whether they match. Their
        // groups are covered by the table of patterns above.
        ASSERT_EQ(cpu_lines::MatchTop(line, fast), std::regex_search(line, m, table.at("regexpTop"))) << line;
        ASSERT_EQ(cpu_lines::MatchTasks(line, fast), std::regex_search(line, m, table.at("regexpTasks")))
            << line;
        ASSERT_EQ(cpu_lines::MatchCpu(line, fast), std::regex_search(line, m, table.at("regexpCpu"))) << line;
        ASSERT_EQ(cpu_lines::MatchCoresCpu(line, fast),
                  std::regex_search(line, m, table.at("regexpCoresCpu")))
            << line;
        std::string stamp;
        const bool hasStamp = std::regex_search(line, m, table.at("regexpTimeStamp"));
        ASSERT_EQ(cpu_lines::MatchTimeStamp(line, stamp), hasStamp) << line;
        if (hasStamp) {
            ASSERT_EQ(stamp, m[0].str());
        }
    }
}

// The head of one snapshot as top prints it. The load averages are for one, five and fifteen
// minutes and differ from each other, so that a mix-up shows in the results.
const char kHeader[] =
    "top - 12:00:00 up 1 day,  1:00,  1 user,  load average: 0.50, 0.25, 0.75\n"
    "Tasks: 120 total,   1 running, 119 sleeping,   0 stopped,   0 zombie\n"
    "%Cpu(s):  1.0 us,  2.0 sy,  0.0 ni, 96.5 id,  0.0 wa,  0.3 hi,  0.2 si,  0.0 st\n"
    "MiB Mem :   7861.1 total,   1234.5 free,   2345.6 used,   4281.0 buff/cache\n"
    "  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND\n";

// A process row in the column order of top. Only the columns the tests vary are parameters; the
// rest is constant, which is why each copied row shows 0.1 and 12345.
std::string Row(const std::string& pid, const std::string& virt, const std::string& cpu,
                const std::string& cmd) {
    return pid + " root      20   0  " + virt + "  12345   1234 S  " + cpu + "   0.1   0:01.23 " + cmd + "\n";
}

// Three snapshots: 987 and 1203 share a mean, 55 is missing from the last one, and 56
// has a row too short for the all-processes copy.
std::string UsageLog() {
    // The shares add up to 4 + 4 + 10 + 3 = 21, then 2 + 2 + 30 = 34, then 6 + 6 = 12. These
    // totals return in the ranking, table and peak tests, so a change to one row here changes
    // expectations in several places.
    return std::string("20240101120000000\n") + kHeader + Row("987", "0.5g", "4.0", "b") +
           Row("1203", "812m", "4.0", "a") + Row("55", "2g", "10.0", "c") +
           "   56 root 20 0 1 1 1 S 3.0 0.1 0:00.01\n\n" + "20240101120001000\n" + kHeader +
           Row("987", "0.5g", "2.0", "b") + Row("1203", "812m", "2.0", "a") + Row("55", "2g", "30.0", "c") +
           "\n" + "20240101120002000\n" + kHeader + Row("987", "0.5g", "6.0", "b") +
           Row("1203", "812m", "6.0", "a") + "\n";
}

TEST(CpuGlobalLoading, SnapshotsSamplesAndRanking) {
    Tree tree;
    // The stamp in the file name becomes GlobalTimeStamp and later names the output files. The
    // stamps inside the log become the times of the snapshots.
    WriteText(tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log", UsageLog());
    CpuAnalyzer analyzer("CpuAnalyzer");
    ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw()));
    const CpuGlobalData& g = analyzer.GlobalData();
    EXPECT_EQ(analyzer.GlobalTimeStamp(), "20240101120000000");
    EXPECT_EQ(g.timeStamps.size(), 3U);
    EXPECT_EQ(g.totalUsage, (std::vector<double>{21.0, 34.0, 12.0}));
    EXPECT_EQ(g.snapshotUsage.size(), 3U);
    // A process that is missing from a snapshot gets no value for it, not even a zero. Its series
    // is then shorter than the list of stamps, so a position in it does not tell the snapshot.
    EXPECT_EQ(g.pidCpuUsage.at("55"), (std::vector<double>{10.0, 30.0}));
    EXPECT_EQ(g.pidCpuUsage.at("56").size(), 1U);  // counted, although too short for the copy
    EXPECT_EQ(g.cpuFields.at("id"), (std::vector<double>{96.5, 96.5, 96.5}));
    EXPECT_EQ(g.loadAvg.at("avgLoad15min"), (std::vector<double>{0.75, 0.75, 0.75}));
    EXPECT_EQ(g.tasks, (std::vector<double>{120, 120, 120}));

    const auto& rows = analyzer.ProcRowSnapshots();
    ASSERT_EQ(rows.size(), 3U);
    // Sizes with a g are converted to KiB: 0.5g is 0.5 * 1024 * 1024 = 524288.0 and 2g is
    // 2097152.0. One with an m is copied as it stands. Process 56 is missing because its row has
    // no command column.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"root 987 4.0 0.1 524288.0 12345 - b",
                                                 "root 1203 4.0 0.1 812m 12345 - a",
                                                 "root 55 10.0 0.1 2097152.0 12345 - c"}));
    // Equal means are ranked by pid text: 1203 before 987.
    const auto& rank = analyzer.ProcUsageRank();
    // The mean is taken over the process's own samples: 55 has (10 + 30) / 2 = 20, not 40 / 3. 987
    // and 1203 both have (4 + 2 + 6) / 3 = 4. Process 56 is ranked too, although it is not in the
    // copy.
    ASSERT_EQ(rank.size(), 4U);
    EXPECT_EQ(rank[0], (std::pair<std::string, double>{"55", 20.0}));
    EXPECT_EQ(rank[1].first, "1203");
    EXPECT_EQ(rank[2].first, "987");
    EXPECT_EQ(analyzer.ProcUsageStats().at("987").max, 6.0);

    std::ostringstream cells;
    // Writes one cell per process id for the given stamp. 55 is not in the third snapshot and
    // gives a blank cell, and 987 gives 6.
    analyzer.WriteFieldValues(cells, {"55", "987"}, "20240101120002000");
    EXPECT_EQ(cells.str(), " ,6,");
}

// A process row of top is cut by its columns: %CPU is its own column and the command
// the rest of the line, blanks included. Rows of another shape keep the pattern's
// groups (the last word), and only the pattern's rows count.
TEST(CpuGlobalLoading, TopRowsAreCutByTheirColumns) {
    // Keeps two results apart: what is counted for the ranking, in pid, cpu and command, and what
    // goes into the all-processes copy. A row can give one without the other.
    struct Case {
        std::string row;
        std::string pid;  // empty: no process row
        double cpu;
        std::string command;
        std::string copied;  // the row of the all-processes copy; empty: none
    };
    // Two rows need care. The one for 56 ends before the command column, so it is counted by the
    // pattern with its time as the command and is not copied. The one with state "t" has all
    // columns and is copied, but the pattern wants a capital letter, so it is not counted.
    const std::vector<Case> cases{
        {"      5 root      20   0    6240   3172   2360 R 100.0   0.0   0:01.17 hot runner", "5", 100.0,
         "hot runner", "root 5 100.0 0.0 6240 3172 - hot runner"},
        // The pattern alone would take 12 (after the capital C) as %CPU and "gen" as the command.
        {"  7 root 20 0 1 1 1 S 2.5 0.1 0:00.01 GC 12 old gen", "7", 2.5, "GC 12 old gen",
         "root 7 2.5 0.1 1 1 - GC 12 old gen"},
        {"  99 root  20   0  1.2g  12345   1234 R 100.0   0.1   0:01.23 python3 -m http.server", "99", 100.0,
         "python3 -m http.server", "root 99 100.0 0.1 1258291.2 12345 - python3 -m http.server"},
        {"  8 root 20 0 1 1 1 S 2.0 0.1 0:01.23 ok", "8", 2.0, "ok", "root 8 2.0 0.1 1 1 - ok"},
        {"   56 root 20 0 1 1 1 S 3.0 0.1 0:00.01", "56", 3.0, "0:00.01", ""},
        {"x7 A 12 B 3.4 y z", "7", 3.4, "z", ""},
        {"  9 root 20 0 1 1 1 t 2.0 0.1 0:01.23 traced one", "", 0.0, "", "root 9 2.0 0.1 1 1 - traced one"},
    };
    for (const Case& c : cases) {
        // A new tree for each row, so the directory holds just one log and one snapshot.
        Tree tree;
        WriteText(tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log",
                  "20240101120000000\n" + c.row + "\n");
        CpuAnalyzer analyzer("CpuAnalyzer");
        ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw())) << c.row;
        const CpuGlobalData& g = analyzer.GlobalData();
        if (c.pid.empty()) {
            EXPECT_TRUE(g.pidCommands.empty()) << c.row;
        } else {
            EXPECT_EQ(g.pidCommands, (std::map<std::string, std::string>{{c.pid, c.command}})) << c.row;
            EXPECT_EQ(g.pidCpuUsage.at(c.pid), std::vector<double>{c.cpu}) << c.row;
        }
        const auto& copied = analyzer.ProcRowSnapshots();
        // A row that is not copied leaves the list of snapshots itself empty; there is no empty
        // entry for it.
        EXPECT_EQ(copied, c.copied.empty() ? std::vector<std::vector<std::string>>{}
                                           : std::vector<std::vector<std::string>>{{c.copied}})
            << c.row;
    }
}

// Real top output of kibo_burn running under the command name "hot runner" beside
// "busy" (the collector's fixture, fixtures/capture_hot_runner.sh), laid out as the
// collector logs it: "hot runner" is one process in the ranking, the tables and its
// process set, and "runner" names none.
TEST(CpuProcessSets, ACommandWithABlankFromRealTopOutput) {
    Tree tree;
    // Rebuilds the layout of a collector log: a stamp line, then the output of top, then one empty
    // line. Blank lines inside the output are dropped, so that only the closing one remains, as in
    // UsageLog.
    std::string log = "20261219070951000\n";
    for (const std::string& line :
         Lines(ReadText(std::string(KIBO_CPU_TOP_FIXTURES) + "/top_hot_runner.txt"))) {
        if (line.find_first_not_of(' ') != std::string::npos) {
            log += line + "\n";
        }
    }
    WriteText(tree.Raw() + "soc_rud_cpu_usage_info_1_20261219070951000.log", log + "\n");
    CpuAnalyzer analyzer("CpuAnalyzer");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(analyzer.ParseConfig(Config(
        Section(R"(["global", "process_set"])", "0.1", R"({"hot": ["hot runner"], "runner": ["runner"]})"))));
    testing::internal::GetCapturedStdout();
    // Set after ParseConfig, which reads the machine's own core count. With four cores a process
    // at 100 percent gives a usagePercent of 25 on any machine.
    analyzer.SetCoreNum(4);
    ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw()));
    // The ids are map keys and sorted as text, so 10 stands before 5. "capture_hot_run" has 15
    // characters, the longest command name Linux keeps for a process.
    EXPECT_EQ(analyzer.GlobalData().pidCommands,
              (std::map<std::string, std::string>{
                  {"1", "capture_hot_run"}, {"10", "top"}, {"5", "hot runner"}, {"7", "busy"}}));
    ASSERT_EQ(analyzer.ProcRowSnapshots().size(), 1U);
    EXPECT_EQ(analyzer.ProcRowSnapshots()[0][0], "root 5 100.0 0.0 6240 3172 - hot runner");

    testing::internal::CaptureStderr();
    analyzer.AnalyzeCpuGlobal(tree.Dir());
    analyzer.AnalyzeProcessSets(tree.Dir());
    // The results are read only after this call, which completes the output files.
    ASSERT_TRUE(analyzer.CommitOutput());
    testing::internal::GetCapturedStderr();
    const auto global = Lines(ReadText(tree.Dir() + "json/soc_cpu_ana_global_20261219070951000.data"));
    ASSERT_EQ(global.size(), 3U);
    EXPECT_NE(global[1].find(R"({"top10ProcInfo":{"Top_1":{"procPID":"5","procCommand":"hot runner",)"
                             R"("meanUsage":"100.000000")"),
              std::string::npos)
        << global[1];
    // After the total the columns follow the ranking. The three idle processes all have mean 0 and
    // are ordered by id as text: 1, 10, 7.
    EXPECT_EQ(ReadText(tree.Raw() + "cpu_ana_global_rawdata_20261219070951000.csv"),
              "Times,oneCollecTotal,hot runner,capture_hot_run,top,busy,\n"
              "'20261219070951000,100,100,0,0,0,\n");
    const auto sets =
        Lines(ReadText(tree.Dir() + "json/soc_cpu_ana_selected_process_20261219070951000.data"));
    ASSERT_EQ(sets.size(), 2U);
    EXPECT_NE(sets[0].find(R"("content":{"hot":["hot runner"],"procInfo":[{"procPID":"5",)"
                           R"("procCommand":"hot runner","meanUsage":"100.000000","maxUsage":"100.000000",)"
                           R"("minUsage":"100.000000"}],"procSetInfo":{"meanUsage":"100.000000",)"
                           R"("maxUsage":"100.000000","minUsage":"100.000000","usagePercent":"25.000000",)"),
              std::string::npos)
        << sets[0];
    EXPECT_NE(sets[1].find(R"("content":{"runner":["runner"],"procInfo":[],)"), std::string::npos) << sets[1];
    // The set "runner" has no sample and leaves just its heading line, with no process column and
    // no rows. The blocks of all sets stand one after the other in this file.
    EXPECT_EQ(ReadText(tree.Raw() + "soc_cpu_ana_selected_process_rawdata_20261219070951000.csv"),
              "Times,hot_total,hot runner,\n'20261219070951000,100,100,\nTimes,runner_total,\n");
}

TEST(CpuGlobalLoading, MissingLog) {
    Tree tree;
    CpuAnalyzer analyzer("CpuAnalyzer");
    testing::internal::CaptureStderr();
    // Without the log the call fails with one message. The raw directory itself exists here,
    // unlike in the run with a missing directory.
    EXPECT_FALSE(analyzer.ParseCpuGlobalData(tree.Raw()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[CpuAnalyzer] The CpuCollector does not output the soc_rud_cpu_usage_info_1 rawfile.\n");
}

TEST(CpuGlobalAnalysis, RecordsTablesAndTheAllProcessesCopy) {
    Tree tree;
    WriteText(tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log", UsageLog());
    // Both record shapes; a record without "top10Procs" is skipped; one record too many.
    WriteText(tree.Dir() + "json/soc_rud_cpu_usage_info_20240101120000000.data",
              R"({"eventId":"962201576","content":[{"top10Procs":[{"procInfo":"x"}],"selectedProcs":[]}]})"
              "\n"
              R"({"eventId":"962201576","content":{"cpu":[]}})"
              "\n"
              R"({"eventId":"962201576","content":{"top10Procs":[{"procInfo":"y"}]}})"
              "\n"
              R"({"eventId":"962201576","content":{"top10Procs":[]}})"
              "\n");
    CpuAnalyzer analyzer("CpuAnalyzer");
    // Sets the factors directly in place of ParseConfig: a value counts as a peak above 1.1 times
    // the mean and as a trough below 0.9 times the mean.
    analyzer.SetFactors(1.1, 0.9);
    ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw()));
    testing::internal::CaptureStderr();
    analyzer.AnalyzeCpuGlobal(tree.Dir());
    ASSERT_TRUE(analyzer.CommitOutput());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[CpuAnalyzer] The data volume of the analyzer is less than that of the collector.\n"
              "[CpuAnalyzer] Skipped 1 cpuUsageFile records without a top10Procs list.\n");

    const auto copy =
        Lines(ReadText(tree.Dir() + "json/soc_cpu_ana_all_procs_usage_info_20240101120000000.data"));
    // Records and snapshots are paired by position. The second record has no list and is skipped
    // together with the second snapshot, and the fourth record finds no snapshot. Of four records
    // two are copied, and the two messages above tell why.
    ASSERT_EQ(copy.size(), 2U);
    // The collector's own top10Procs entries are emptied and the complete list is added as
    // allProcsInfo. "content" keeps the shape it had, an array here and an object in the next
    // record.
    EXPECT_EQ(
        copy[0],
        R"({"eventId":"962201576","content":[{"top10Procs":[],"selectedProcs":[],"allProcsInfo":[)"
        R"({"procInfo":"root 987 4.0 0.1 524288.0 12345 - b"},{"procInfo":"root 1203 4.0 0.1 812m 12345 - a"},)"
        R"({"procInfo":"root 55 10.0 0.1 2097152.0 12345 - c"}]}]})");
    // The second copied record holds 987 with 6.0, a value of the third snapshot. This shows that
    // the skipped record did not shift the pairing.
    EXPECT_EQ(
        copy[1].find(
            R"({"eventId":"962201576","content":{"top10Procs":[],"allProcsInfo":[{"procInfo":"root 987 6.0)"),
        0U)
        << copy[1];

    const auto records = Lines(ReadText(tree.Dir() + "json/soc_cpu_ana_global_20240101120000000.data"));
    ASSERT_EQ(records.size(), 3U);
    // The averages come out in the order fifteen, one and five minutes, 0.75, 0.5 and 0.25, not in
    // the order top prints them.
    EXPECT_EQ(records[0].find(R"({"objectId":"soc_cpu_ana_global","eventId":"222210010",)"
                              R"("happenTime":"20240101120000000","content":{"tasks":"120.000000",)"
                              R"("loadAverage":[0.75,0.5,0.25],"fields":"us, sy, id, hi, si, st","hi":)"),
              0U)
        << records[0];
    // The place in the ranking is the key, Top_1 for the highest mean. Equal means are ordered by
    // id, so 1203 takes the second place.
    EXPECT_NE(records[1].find(R"("Top_1":{"procPID":"55","procCommand":"c","meanUsage":"20.000000",)"
                              R"("maxUsage":"30.000000","minUsage":"10.000000"},"Top_2":{"procPID":"1203")"),
              std::string::npos)
        << records[1];
    EXPECT_EQ(records[1].find("Top_6"), std::string::npos);
    // Total 21, 34, 12: a peak in the middle, no trough (the ends never count).
    EXPECT_NE(records[2].find(R"("cpuTotalInfo":{"meanUsage":"22.333333","maxUsage":"34.000000",)"
                              R"("minUsage":"12.000000","peak":[{"cpuValue":"34.000000",)"
                              R"("timeStamp":"20240101120001000"}],"trought":[]})"),
              std::string::npos)
        << records[2];
    // The commands stand in the order of the ranking. A process that is absent from a snapshot has
    // a blank in its cell, which differs from a measured 0. The last column is process 56, whose
    // command was taken from its time column.
    EXPECT_EQ(ReadText(tree.Raw() + "cpu_ana_global_rawdata_20240101120000000.csv"),
              "Times,oneCollecTotal,c,a,b,0:00.01,\n"
              "'20240101120000000,21,10,4,4,3,\n"
              "'20240101120001000,34,30,2,2, ,\n"
              "'20240101120002000,12, ,6,6, ,\n");
}

TEST(CpuProcessSets, SeriesRecordsAndBlocks) {
    Tree tree;
    WriteText(tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log", UsageLog());
    CpuAnalyzer analyzer("CpuAnalyzer");
    testing::internal::CaptureStdout();
    // The repeated "a" is merged. "ab" is no process of the log, and it must not be matched by a
    // or b, since names are compared as a whole.
    ASSERT_TRUE(analyzer.ParseConfig(Config(Section(
        R"(["process_set"])", "0.1", R"({"pair": ["a", "b", "a"], "none": ["ab"], "late": ["c"]})"))));
    testing::internal::GetCapturedStdout();
    analyzer.SetCoreNum(4);
    ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw()));
    testing::internal::CaptureStderr();
    // One set without samples does not fail the job as long as another set has some.
    EXPECT_TRUE(analyzer.AnalyzeProcessSets(tree.Dir()));
    const std::string err = testing::internal::GetCapturedStderr();
    // A set without a sample is named, and gets no figures rather than an idle 0.
    EXPECT_EQ(err, "[CpuAnalyzer] No sample of \"ab\" in the process set \"none\" in " + tree.Raw() +
                       "soc_rud_cpu_usage_info_1_20240101120000000.log\n");
    ASSERT_TRUE(analyzer.CommitOutput());
    const auto records =
        Lines(ReadText(tree.Dir() + "json/soc_cpu_ana_selected_process_20240101120000000.data"));
    // One record per set, in the order of the set names: late, none, pair.
    ASSERT_EQ(records.size(), 3U);
    // Process c has a mean of 20, and on four cores that is 5 percent of the machine. It has just
    // two samples, both at an end of the series, so there is neither a peak nor a trough.
    EXPECT_NE(
        records[0].find(R"("content":{"late":["c"],"procInfo":[{"procPID":"55","procCommand":"c",)"
                        R"("meanUsage":"20.000000","maxUsage":"30.000000","minUsage":"10.000000"}],)"
                        R"("procSetInfo":{"meanUsage":"20.000000","maxUsage":"30.000000",)"
                        R"("minUsage":"10.000000","usagePercent":"5.000000","peak":[],"trought":[]}}})"),
        std::string::npos)
        << records[0];
    EXPECT_NE(records[1].find(R"("content":{"none":["ab"],"procInfo":[],"procSetInfo":{"meanUsage":"N/A",)"
                              R"("maxUsage":"N/A","minUsage":"N/A","usagePercent":"N/A","peak":[],)"
                              R"("trought":[]}}})"),
              std::string::npos)
        << records[1];
    EXPECT_NE(records[2].find(R"("pair":["a","b"],"procInfo":[{"procPID":"1203")"), std::string::npos);
    // A set has rows only for the snapshots in which one of its processes was seen: two for late
    // and three for pair. The total is the sum of the columns after it, 8 = 4 + 4 in the first
    // snapshot of pair.
    EXPECT_EQ(ReadText(tree.Raw() + "soc_cpu_ana_selected_process_rawdata_20240101120000000.csv"),
              "Times,late_total,c,\n'20240101120000000,10,10,\n'20240101120001000,30,30,\n"
              "Times,none_total,\n"
              "Times,pair_total,a,b,\n'20240101120000000,8,4,4,\n'20240101120001000,4,2,2,\n"
              "'20240101120002000,12,6,6,\n");

    // No set with a sample: the job has no result.
    CpuAnalyzer unsampled("CpuAnalyzer");
    testing::internal::CaptureStdout();
    // "a b" is a single command name with a blank. The log has a process a and a process b, and
    // neither of them may satisfy it.
    ASSERT_TRUE(unsampled.ParseConfig(
        Config(Section(R"(["process_set"])", "0.1", R"({"none": ["ab"], "other": ["a b", "x"]})"))));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(unsampled.ParseCpuGlobalData(tree.Raw()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(unsampled.AnalyzeProcessSets(tree.Dir()));
    EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(),
                    "No sample of \"a b\", \"x\" in the process set \"other\" in "))
        << "every name without a sample is named";
}

TEST(CpuLoadingTable, PerCoreLayout) {
    // The idle values go straight into the analyzer's core data, without a log. The text is the
    // file expected in the end, including what was written before a failure.
    struct Case {
        std::map<std::string, std::vector<double>> idle;
        bool ok;
        std::string text;
    };
    // The load is 100 minus idle, and the total is the mean over the cores: (10 + 15) / 2 = 12.5.
    // The column names are counted up from Cpu0 by the number of cores, so two cores named Cpu0
    // and Cpu2 lead to a lookup of Cpu1, which fails. A core without a value for the stamp fails
    // too, and no cores at all give a total of 0.
    const std::vector<Case> cases{
        {{{"Cpu0", {90.0}}, {"Cpu1", {85.0}}},
         true,
         "happen_time,total,Cpu0,Cpu1,\n'20240101120000000,12.5,10,15,\n\n"},
        {{{"Cpu0", {90.0}}, {"Cpu2", {85.0}}}, false, "happen_time,total,Cpu0,Cpu1,\n'20240101120000000,"},
        {{{"Cpu0", {}}}, false, "happen_time,total,Cpu0,\n'20240101120000000,"},
        {{}, true, "happen_time,total,\n'20240101120000000,0,\n\n"},
    };
    for (const Case& c : cases) {
        Tree tree;
        CpuAnalyzer analyzer("CpuAnalyzer");
        analyzer.MutableCoresData().timeStamps = {"20240101120000000"};
        for (const auto& core : c.idle) {
            analyzer.MutableCoresData().coresFields[core.first]["id"] = core.second;
        }
        // Supplies the log path and the stamp that reading a core log would have set. The stamp is
        // part of the table's file name.
        analyzer.SetCoreLogPath(tree.Raw() + "cpu_cores_1_20240101120000000.log", "20240101120000000");
        testing::internal::CaptureStderr();
        EXPECT_EQ(analyzer.WriteCpuLoadingRawData(tree.Dir()), c.ok);
        // The commit succeeds even after a failed write, so the incomplete table stays on disk up
        // to the point of failure.
        EXPECT_TRUE(analyzer.CommitOutput());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.ok ? "" : "[CpuAnalyzer] Failed to Write cores CpuLoading RawData.\n");
        EXPECT_EQ(ReadText(tree.Raw() + "soc_cpu_ana_loading_rawdata_20240101120000000.csv"), c.text);
    }
}

TEST(CpuLoadingTable, GlobalLayout) {
    const std::string cpu =
        "%Cpu(s):  1.0 us,  2.0 sy,  0.0 ni, 96.7 id,  0.0 wa,  0.3 hi,  0.2 si,  0.0 st\n";
    struct Case {
        std::string log;
        bool ok;
        std::string text;  // empty: no file
    };
    // 100 - 96.7 gives 3.3. In the second case there are two stamps but only one state line, so
    // the rows cannot be paired and nothing but the heading is written. An empty log is no error
    // and creates no file.
    const std::vector<Case> cases{
        {"20240101120000000\n" + cpu + "20240101120001000\n" + cpu, true,
         "happen_time,total,\n'20240101120000000,3.3,\n'20240101120001000,3.3,\n"},
        {"20240101120000000\n" + cpu + "20240101120001000\n", false, "happen_time,total,\n"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        Tree tree;
        WriteText(tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log", c.log);
        CpuAnalyzer analyzer("CpuAnalyzer");
        ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw()));
        testing::internal::CaptureStderr();
        EXPECT_EQ(analyzer.WriteCpuLoadingRawData(tree.Dir()), c.ok);
        EXPECT_TRUE(analyzer.CommitOutput());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.ok ? "" : "[CpuAnalyzer] Failed to Write global CpuLoading RawData.\n");
        const std::string path = tree.Raw() + "soc_cpu_ana_loading_rawdata_20240101120000000.csv";
        // Asked separately, because ReadText gives "" both for a missing file and for an empty
        // one.
        EXPECT_EQ(fs::exists(path), !c.text.empty());
        EXPECT_EQ(ReadText(path), c.text);
    }
}

std::string CoreLine(int core, const std::string& idle) {
    return "Cpu" + std::to_string(core) + "  :  1.0 us,  2.0 sy,  0.0 ni, " + idle +
           " id,  0.0 wa,  0.3 hi,  0.2 si,  0.0 st\n";
}

TEST(CpuCores, KeyOrderRankingAndDiscovery) {
    Tree tree;
    std::string log;
    for (const char* stamp : {"20240101120000000", "20240101120001000"}) {
        log += std::string(stamp) +
               "\ntop - 12:00:00 up 1 day,  1:00,  1 user,  load average: 0.50, 0.25, 0.75\n" +
               "Tasks: 121 total,   1 running, 120 sleeping,   0 stopped,   0 zombie\n";
        // Core numbers with a gap. Sorted as text they are Cpu0, Cpu1, Cpu10, Cpu2, which is the
        // order expected in the record and in the table.
        for (int core : {0, 1, 2, 10}) {
            log += CoreLine(core, core == 0 ? "50.0" : "90.0");
        }
    }
    // The name is in capitals, ending included, so the search for the core log must ignore case.
    WriteText(tree.Raw() + "CPU_CORES_1_20240101120000000.LOG", log);
    CpuAnalyzer analyzer("CpuAnalyzer");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Four cores seen, but no Cpu3: the per-core loading table cannot be written.
    EXPECT_FALSE(analyzer.Analyze(Config(Section(R"(["core"])", "0.1", "{}")), tree.Dir(), nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[CpuAnalyzer] Failed to Write cores CpuLoading RawData.\n[CpuAnalyzer] Failed to process cpu "
              "info!\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Finished"), std::string::npos);
    EXPECT_EQ(analyzer.CoresTimeStamp(), "20240101120000000");
    // The record is complete although the run failed: the failing loading table does not take back
    // the other results of the core job.
    const std::string record = ReadText(tree.Dir() + "json/soc_cpu_ana_core_20240101120000000.data");
    // Usage is 100 minus the mean idle value: 50 for Cpu0 and 10 for the others. The highest comes
    // first, and equal ones follow in the order of their names.
    EXPECT_NE(
        record.find(R"("tasks":"121.000000","loadAverage":[0.75,0.5,0.25],"fields":"us, sy, id, hi, si, st",)"
                    R"("coresUsageSorted":{"Cpu0":"50.000000","Cpu1":"10.000000","Cpu10":"10.000000",)"
                    R"("Cpu2":"10.000000"},"cpuUsage":[{"coreID":"Cpu0","hi":{"meanUsage":"0.300000",)"),
        std::string::npos)
        << record;
    // Compares the places where two cores first appear in the record. The callers pass the closing
    // quote along, because Cpu1 alone would also be found in Cpu10.
    const auto order = [&](const std::string& a, const std::string& b) {
        return record.find(R"("coreID":")" + a) < record.find(R"("coreID":")" + b);
    };
    EXPECT_TRUE(order("Cpu1\"", "Cpu10\"") && order("Cpu10\"", "Cpu2\""));
    const auto table = Lines(ReadText(tree.Raw() + "soc_cpu_ana_core_rawdata_20240101120000000.csv"));
    // One heading and five field rows for each of the four cores make 21 lines. Cpu10 is the third
    // core in text order, so its first row is at index 11.
    ASSERT_EQ(table.size(), 21U);
    EXPECT_EQ(table[0], "CoreID,Field,'20240101120000000,'20240101120001000,");
    EXPECT_EQ(table[1], "Cpu0,hi,0.3,0.3,");
    EXPECT_EQ(table[11], "Cpu10,hi,0.3,0.3,");
    EXPECT_EQ(table[20], "Cpu2,us,1,1,");
    // The table stops after the first stamp. Four cores give the headings Cpu0 to Cpu3, and there
    // is no Cpu3 to read a value from.
    EXPECT_EQ(ReadText(tree.Raw() + "soc_cpu_ana_loading_rawdata_20240101120000000.csv"),
              "happen_time,total,Cpu0,Cpu1,Cpu2,Cpu3,\n'20240101120000000,");
    EXPECT_EQ(Lines(ReadText(tree.Dir() + "env_info/time_cost.log")).size(), 0U);
}

TEST(CpuCores, EmptyLogAndTwoLogs) {
    Tree tree;
    WriteText(tree.Raw() + "cpu_cores_1_20240101120000000.log", "");
    WriteText(tree.Raw() + "cpu_cores_1_20240101130000000.log", "");
    CpuAnalyzer analyzer("CpuAnalyzer");
    testing::internal::CaptureStdout();
    // A null stop flag is allowed and means that the run is not interrupted from outside.
    ASSERT_TRUE(analyzer.Analyze(Config(Section(R"(["core"])", "0.1", "{}")), tree.Dir(), nullptr));
    testing::internal::GetCapturedStdout();
    int records = 0;
    // The directory order decides which of the two logs is used, so the expected stamp is taken
    // from the analyzer. What is fixed is that exactly one log is analyzed and gives one record,
    // with zeros and empty lists for an empty log.
    for (const auto& e : fs::directory_iterator(tree.Dir() + "json")) {
        ++records;
        EXPECT_EQ(ReadText(e.path().string()),
                  R"({"objectId":"soc_cpu_ana_core","eventId":"222210010","happenTime":")" +
                      analyzer.CoresTimeStamp() +
                      R"(","content":{"tasks":"0.000000","loadAverage":[0.0,0.0,0.0],)"
                      R"("fields":"us, sy, id, hi, si, st","coresUsageSorted":{},"cpuUsage":[]}})"
                      "\n");
    }
    EXPECT_EQ(records, 1);
    EXPECT_EQ(ReadText(tree.Raw() + "soc_cpu_ana_core_rawdata_" + analyzer.CoresTimeStamp() + ".csv"),
              "CoreID,Field,\n");
    // A successful run adds one line to the time-cost log; the failed core run in the test before
    // adds none.
    EXPECT_EQ(Lines(ReadText(tree.Dir() + "env_info/time_cost.log")).size(), 1U);
}

TEST(CpuCores, MissingCoreLogFailsTheCoreJob) {
    Tree tree;
    CpuAnalyzer analyzer("CpuAnalyzer");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The directory exists but holds no core log. For the core job that is a failure, while an
    // empty log, as in the test before, is a valid result.
    EXPECT_FALSE(analyzer.Analyze(Config(Section(R"(["core"])", "0.1", "{}")), tree.Dir(), nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[CpuAnalyzer] The CpuCollector does not output the cpu_cores_1 rawfile.\n"
              "[CpuAnalyzer] Failed to process cpu info!\n");
}

// The tables are written by the rule of the records: a link planted at a table's
// name is refused (its target stays as it was), and a new table is the owner's alone.
TEST(CpuTables, PlantedLinksAreRefusedAndNewTablesAreOwnerOnly) {
    // With this mask a file created in the ordinary way would be readable by everybody. The
    // owner-only mode found below must therefore come from the writer and not from the
    // environment.
    const mode_t oldMask = ::umask(022);
    Tree tree;
    WriteText(tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log", UsageLog());
    WriteText(tree.Raw() + "cpu_cores_1_20240101120000000.log", "");
    // The positions are used again at the end: entry 1 is the first table the global analysis
    // writes and entry 3 the first one of the core analysis.
    const std::vector<std::string> tables = {
        tree.Raw() + "soc_cpu_ana_loading_rawdata_20240101120000000.csv",
        tree.Raw() + "cpu_ana_global_rawdata_20240101120000000.csv",
        tree.Raw() + "soc_cpu_ana_selected_process_rawdata_20240101120000000.csv",
        tree.Raw() + "soc_cpu_ana_core_rawdata_20240101120000000.csv",
    };
    // Performs both analyses from the start and returns whether all went well, together with the
    // messages. It is called twice, before and after the tables have been replaced by links. The
    // two analyzers are separate objects, so a failure in one does not stop the other.
    const auto run = [&] {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CpuAnalyzer global("CpuAnalyzer");
        EXPECT_TRUE(global.ParseConfig(Config(Section(R"(["process_set"])", "0.1", R"({"late": ["c"]})"))));
        global.SetCoreNum(4);
        EXPECT_TRUE(global.ParseCpuGlobalData(tree.Raw()));
        global.AnalyzeCpuGlobal(tree.Dir());
        global.AnalyzeProcessSets(tree.Dir());
        const bool loading = global.WriteCpuLoadingRawData(tree.Dir());
        const bool committed = global.CommitOutput();
        CpuAnalyzer cores("CpuAnalyzer");
        const bool core = cores.Analyze(Config(Section(R"(["core"])", "0.1", "{}")), tree.Dir(), nullptr);
        testing::internal::GetCapturedStdout();
        return std::make_pair(loading && committed && core, testing::internal::GetCapturedStderr());
    };
    auto result = run();
    EXPECT_TRUE(result.first) << result.second;
    for (const std::string& table : tables) {
        ASSERT_TRUE(fs::is_regular_file(table)) << table;
        EXPECT_EQ(fs::status(table).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << table;
        // The link takes the place of the table just checked. Its target is written after the
        // loop, with a text that any write through one of the four links would change.
        fs::remove(table);
        fs::create_symlink(tree.Dir() + "victim", table);
    }
    WriteText(tree.Dir() + "victim", "kept\n");
    result = run();
    EXPECT_FALSE(result.first);
    for (const std::string& table : tables) {
        // The links must still be there: replacing one with a new regular file would also leave
        // the target untouched but is not what is expected.
        EXPECT_TRUE(fs::is_symlink(table)) << table;
    }
    // Each of the two analyses is refused at its first table, told once.
    const std::string refused = " failed: it is not a regular file\n";
    // Four links, but only two messages: after the first refused table an analysis does not report
    // the following ones.
    EXPECT_EQ(Count(result.second, refused), 2U) << result.second;
    for (std::size_t first : {std::size_t{1}, std::size_t{3}}) {
        const std::string name = fs::path(tables[first]).filename().string();
        EXPECT_TRUE(Has(result.second, "/" + name + refused)) << name << "\n" << result.second;
    }
    EXPECT_EQ(ReadText(tree.Dir() + "victim"), "kept\n");
    ::umask(oldMask);
}

// The state line for all cores together, with the idle share as the one value that varies.
std::string CpuLine(const std::string& idle) {
    return "%Cpu(s):  1.0 us,  2.0 sy,  0.0 ni, " + idle + " id,  0.0 wa,  0.3 hi,  0.2 si,  0.0 st\n";
}

// State lines before the only stamp line give a peak without a stamp; a comma in a
// command name is no column separator in the table.
TEST(CpuGlobalAnalysis, PeakPastTheStampsAndCommaInACommand) {
    Tree tree;
    // The idle values 10, 50 and 10 have a mean of 23.33, so 50 is above the peak limit of 25.67.
    // It is the second value, but the log has only one stamp, so the peak's time is left empty.
    // The two values of 10 are at the ends and give no trough.
    WriteText(tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log",
              CpuLine("10.0") + CpuLine("50.0") + CpuLine("10.0") + "20240101120000000\n" +
                  " 42 root 20 0 1 1 1 S 7.5 0.1 0:00.01 x,y\n");
    CpuAnalyzer analyzer("CpuAnalyzer");
    analyzer.SetFactors(1.1, 0.9);
    ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw()));
    testing::internal::CaptureStderr();
    analyzer.AnalyzeCpuGlobal(tree.Dir());
    ASSERT_TRUE(analyzer.CommitOutput());
    // Without the collector's JSON file only the all-processes copy is given up. The records and
    // the table are still written.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[CpuAnalyzer] The CpuCollector does not output the soc_rud_cpu_usage_info jsonfile.\n");
    const std::string records = ReadText(tree.Dir() + "json/soc_cpu_ana_global_20240101120000000.data");
    EXPECT_NE(records.find(R"("id":{"meanUsage":"23.333333","maxUsage":"50.000000","minUsage":"10.000000",)"
                           R"("peak":[{"cpuValue":"50.000000","timeStamp":""}],"trought":[]})"),
              std::string::npos)
        << records;
    // The comma in the command is replaced by an underscore, since the table has no quoting and
    // the heading would otherwise have one column too many.
    EXPECT_EQ(ReadText(tree.Raw() + "cpu_ana_global_rawdata_20240101120000000.csv"),
              "Times,oneCollecTotal,x_y,\n'20240101120000000,7.5,7.5,\n");
}

// Lines far longer than any `top` output are skipped whole, with one message, rather
// than handed to the recursive std::regex.
TEST(CpuGlobalLoading, OverlongLinesAreSkipped) {
    Tree tree;
    const std::string path = tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log";
    // Both long lines have the shape of valid input, a top line and a process row. If they were
    // not skipped, a load average and process 7 would show up in the data.
    WriteText(path, "20240101120000000\ntop - 12:00:00 up " + std::string(200000, 'x') +
                        " load average: 0.52, 0.58, 0.59\n 7 root 20 0 1 1 1 S 5.0 0.1 0:01.23 " +
                        std::string(200000, 'y') + "\n 8 root 20 0 1 1 1 S 2.0 0.1 0:01.23 ok\n");
    CpuAnalyzer analyzer("CpuAnalyzer");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[CpuAnalyzer] Skipped 2 lines longer than 4096 characters in " + path + "\n");
    EXPECT_EQ(analyzer.GlobalData().pidCommands, (std::map<std::string, std::string>{{"8", "ok"}}));
    // The key exists with an empty list, so a reader can use at() even when no line supplied a
    // value.
    EXPECT_TRUE(analyzer.GlobalData().loadAvg.at("avgLoad1min").empty());
    EXPECT_EQ(analyzer.ProcRowSnapshots().size(), 1U);
}

// A "Tasks:" line of 32 000 characters: the regular expression's ".*" would take the
// whole stack for it, so the reader skips it and reads on.
TEST(CpuGlobalLoading, LongTasksLineIsSkipped) {
    Tree tree;
    const std::string path = tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log";
    WriteText(path, "20240101120000000\nTasks: 12 total" + std::string(32000, 'x') +
                        "\n 8 root 20 0 1 1 1 S 2.0 0.1 0:01.23 ok\n");
    CpuAnalyzer analyzer("CpuAnalyzer");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[CpuAnalyzer] Skipped 1 lines longer than 4096 characters in " + path + "\n");
    // The beginning "Tasks: 12 total" would be a match, so the empty list proves that the line was
    // skipped as a whole and not cut to the limit.
    EXPECT_TRUE(analyzer.GlobalData().tasks.empty());
    EXPECT_EQ(analyzer.GlobalData().pidCommands, (std::map<std::string, std::string>{{"8", "ok"}}));
}

TEST(CpuGlobalAnalysis, UsageFileThatIsNoJsonStopsTheCopyOnly) {
    Tree tree;
    WriteText(tree.Raw() + "soc_rud_cpu_usage_info_1_20240101120000000.log", UsageLog());
    // The first line is good, the second is no JSON and the third would be good again. The copy
    // ends at the second line, so one record is expected and the third is not reached.
    WriteText(tree.Dir() + "json/soc_rud_cpu_usage_info_20240101120000000.data",
              "{\"content\":{\"top10Procs\":[]}}\nnot json\n{\"content\":{\"top10Procs\":[]}}\n");
    CpuAnalyzer analyzer("CpuAnalyzer");
    analyzer.SetFactors(1.1, 0.9);
    ASSERT_TRUE(analyzer.ParseCpuGlobalData(tree.Raw()));
    testing::internal::CaptureStderr();
    analyzer.AnalyzeCpuGlobal(tree.Dir());
    ASSERT_TRUE(analyzer.CommitOutput());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[CpuAnalyzer] Exception occurs while parsing cpuUsageFile json file.\n");
    EXPECT_EQ(
        Lines(ReadText(tree.Dir() + "json/soc_cpu_ana_all_procs_usage_info_20240101120000000.data")).size(),
        1U);
    // The analysis works from the raw log and not from the collector's JSON file, so its three
    // records are complete.
    EXPECT_EQ(Lines(ReadText(tree.Dir() + "json/soc_cpu_ana_global_20240101120000000.data")).size(), 3U);
}

}  // namespace
}  // namespace kibo
