// The hot-function comparator: the report parser on real `perf diff` output (perf
// 6.1, C++ symbols with blanks; two `perf record -a -g -- sleep 2` runs of a busy
// machine, with a "memfd:... (deleted)" mapping), and whole comparisons with a perf on PATH that
// records the files it is given and prints that real report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "kibo/comparators/hot_fun_comparator.h"
#include "kibo/test_files.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/text.h"

namespace {

namespace fs = std::filesystem;

// The directory of the recorded perf reports, set by the build as a macro. It is used without a
// final "/", so each use adds one.
const std::string kFixtures = KIBO_PERF_DIFF_FIXTURES;

using kibo::test_files::Read;
using kibo::test_files::Write;
using tix::testsupport::Lines;

using kibo::test_files::Config;

using kibo::perf_table::Columns;

// Drops the parser's result, so a refused line shows up as an empty list and fails the comparison
// with the expected cells.
std::vector<std::string> Cells(const std::string& line, const Columns& columns) {
    std::vector<std::string> cells;
    kibo::HotFunComparator::ParseDiffLine(line, columns, cells);
    return cells;
}

// The columns of a title line, which must be one.
Columns TitleColumns(const std::string& line) {
    // The parser needs these column ends to split a row, so the title line has to be read before
    // any row of the same report. A line that is not a title fails the test here and prints
    // itself.
    Columns columns;
    EXPECT_TRUE(kibo::perf_table::ReadTitleLine(line, columns)) << line;
    return columns;
}

TEST(HotFunDiffReport, RealReportLines) {
    const std::vector<std::string> two = Lines(Read(kFixtures + "/perf_diff_two_versions.txt"));
    const Columns ends = TitleColumns(two[2]);
    // An end is the offset just behind a column: "# Baseline" is 10 characters long, and "  Delta
    // Abs" adds 11 to make 21. The numbers are right-aligned, so in each row they end at these
    // offsets.
    EXPECT_EQ(ends.numberEnds, (std::vector<std::size_t>{10, 21}));
    // npos says that the title has no command column, which leaves the numbers, the shared object
    // and the symbol.
    EXPECT_EQ(ends.command, std::string::npos);
    // Symbols with blanks stay whole behind the marker.
    EXPECT_EQ(
        Cells(two[5], ends),
        (std::vector<std::string>{
            "18.25%", "+4.21%", "burn0",
            "__gnu_cxx::__normal_iterator<long*, std::vector<long, std::allocator<long> > >::operator*"}));
    EXPECT_EQ(Cells(two[7], ends),
              (std::vector<std::string>{"0.80%", "-0.42%", "[kernel.kallsyms]", "pvm_irq_enable"}));
    // No sample in the baseline: a cell of one blank.
    EXPECT_EQ(
        Cells(two[11], ends),
        (std::vector<std::string>{
            " ", "+0.19%", "libstdc++.so.6.0.30",
            "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::compare"}));

    const std::vector<std::string> three = Lines(Read(kFixtures + "/perf_diff_three_versions.txt"));
    const Columns ends3 = TitleColumns(three[7]);
    // Three versions give three numeric columns. They are wider than in the report before, 13
    // characters from one end to the next, so the ends have to come from the title and cannot be
    // constants.
    EXPECT_EQ(ends3.numberEnds, (std::vector<std::size_t>{12, 25, 38}));
    // The third version has no sample of this symbol. Its cell stays in place as a blank, so the
    // shared object is not taken for a number and the columns still match the versions.
    EXPECT_EQ(Cells(three[15], ends3),
              (std::vector<std::string>{"0.08%", "+0.24%", " ", "libc.so.6", "__memcmp_evex_movbe"}));
    // Only the second version has a sample here. The first and third cells are blank, and the row
    // still has its full five cells.
    EXPECT_EQ(Cells(three[16], ends3)[0], " ");
    EXPECT_EQ(Cells(three[16], ends3)[2], " ");
    EXPECT_EQ(Cells(three[16], ends3).size(), 5U);
}

// The cells of one CSV row of quoted cells ("" inside a cell is one quote).
std::vector<std::string> CsvCells(const std::string& row) {
    // Walks the row once, one quoted cell per turn of the outer loop: "a""b","c" gives a"b and
    // then c. It is meant for the data rows only, because the header row is written without
    // quotes.
    std::vector<std::string> cells;
    std::size_t i = 0;
    while (i < row.size()) {
        EXPECT_EQ(row[i], '"') << row;
        std::string cell;
        for (++i; i < row.size(); ++i) {
            // The doubled quote has to be tested before the single one, or the first half of a
            // pair would end the cell early.
            if (row[i] == '"' && i + 1 < row.size() && row[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (row[i] == '"') {
                break;
            } else {
                cell += row[i];
            }
        }
        cells.push_back(cell);
        // For the last cell this steps past the end of the row, which ends the outer loop.
        i += 2;  // the closing quote and the ","
    }
    return cells;
}

// First takes real rows whose shared object or symbol holds blanks, then damages a good row in one
// place at a time and expects each damaged line to be refused.
TEST(HotFunDiffReport, SharedObjectsWithBlanksAndOddLines) {
    const std::vector<std::string> real = Lines(Read(kFixtures + "/perf_diff_real_memfd.txt"));
    const Columns ends = TitleColumns(real[2]);
    EXPECT_EQ(ends.numberEnds, (std::vector<std::size_t>{10, 21}));
    std::vector<std::string> cells;
    // The blank before "(deleted)" belongs to the shared object. Splitting at blanks would give
    // one cell too many, so the object is everything between the last number and the marker.
    ASSERT_TRUE(kibo::HotFunComparator::ParseDiffLine(real[40], ends, cells)) << real[40];
    EXPECT_EQ(cells, (std::vector<std::string>{"0.01%", "+0.00%", "memfd:sealed-248df7ec57dc (deleted)",
                                               "0x0000000000020741"}));
    cells.clear();
    ASSERT_TRUE(kibo::HotFunComparator::ParseDiffLine(real[22], ends, cells)) << real[22];
    EXPECT_EQ(cells.back(), "hash_table<decl_die_hasher, false, xcallocator>::find_slot_with_hash");

    // Lines that are no row of this table add nothing: a real row, each time with one fault.
    const std::string row = real[5];
    // Pins the row down to the character, because the offsets below count on it: the numbers end
    // at 10 and 21, the shared object starts at 23, the marker at 60 and the symbol at 64.
    ASSERT_EQ(row, "     9.06%     -8.61%  x86_64-linux-gnu-as                  [.] 0x000000000002e850");
    // Overwrites text in place and keeps the length, so everything behind the change stays in its
    // column and the line has just the one fault.
    auto with = [&row](std::size_t at, const std::string& text) {
        return row.substr(0, at) + text + row.substr(at + text.size());
    };
    // The second entry adds a blank in front and drops the one at 14, so the first value ends at
    // 11 instead of 10 while the second stays put. In the last entry the name is 39 characters
    // long and reaches from 23 to 62, over the marker at 60.
    const std::string odd[] = {
        with(60, "    "),                                     // no marker
        " " + row.substr(0, 14) + row.substr(15),             // value across a column end
        with(23, std::string(19, ' ')),                       // no shared object
        row.substr(0, 64),                                    // no symbol
        row.substr(0, 10),                                    // cut short
        with(6, " "),                                         // two words in a column
        with(23, "x86_64-linux-gnu-as-and-a-name-too-long"),  // shared object into the symbol's column
    };
    for (const std::string& line : odd) {
        // Without this the cells of the row accepted above could still be there, and the check for
        // an empty list would say nothing about the refused line.
        cells.clear();
        EXPECT_FALSE(kibo::HotFunComparator::ParseDiffLine(line, ends, cells)) << line;
        EXPECT_TRUE(cells.empty()) << line;
    }
}

// Runs whole comparisons against a shell script that stands in for perf, so no test needs a real
// perf or real samples. The tests steer the script through environment variables, and it writes
// its arguments to perf.args.
class HotFunComparatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The script notes its arguments before it can fail and appends them, so a second call
        // would add to the first. PERF_FAIL fails every call, PERF_FAIL_ON only those whose
        // arguments contain its text. PERF_RM deletes the temporary reports in a directory and
        // still lets the call succeed, and PERF_REPORT replaces the report that is printed.
        bin_ = tmp_.Path() + "/bin";
        // perf diff: its arguments one a line, then the real report.
        Write(bin_ + "/perf", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + tmp_.Path() +
                                  "/perf.args\"\n[ -n \"$PERF_FAIL\" ] && exit 1\n"
                                  "[ -n \"$PERF_FAIL_ON\" ] && case \"$*\" in *\"$PERF_FAIL_ON\"*) exit 1;; "
                                  "esac\n[ -n \"$PERF_RM\" ] && rm "
                                  "-f \"$PERF_RM\"/.*.temp.*\ncat \"${PERF_REPORT:-" +
                                  kFixtures + "/perf_diff_two_versions.txt}\"\n");
        // Write leaves an ordinary file, which needs the execute bit before it can be run as a
        // command.
        fs::permissions(bin_ + "/perf", fs::perms::owner_all);
        oldPath_ = getenv("PATH");
        // The script's directory goes in front, so it is found before an installed perf. The old
        // PATH has to stay behind it because the script itself calls rm and cat.
        setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
    }
    // The environment belongs to the whole process and outlives a test. One test leaves
    // PERF_REPORT set and a failed ASSERT can skip an unsetenv, so all the variables are cleared
    // here for the next test.
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("PERF_FAIL");
        unsetenv("PERF_FAIL_ON");
        unsetenv("PERF_REPORT");
        unsetenv("PERF_RM");
    }

    std::string Dir(const std::string& name) const { return tmp_.Path() + "/" + name; }
    // Only the file's name and place matter. The content is never looked at as samples, since the
    // script prints its report whatever files it is given.
    void Data(const std::string& version, const std::string& file) {
        Write(Dir(version) + "/raw_data/hotFun/" + file, "data");
    }

    // checked is the result of the option check and ok that of the comparison. After a refused
    // check ok stays false, so tests about refusals look at checked.
    struct Result {
        bool checked{false};
        bool ok{false};
        std::string out;
        std::string err;
    };
    // Compare runs only after the check has passed, as its precondition demands. The output
    // directory is created only then too, so its absence afterwards shows that nothing ran.
    Result RunComparison(const kibo::VersionMap& versions, const std::string& options,
                         std::uint32_t stop = 0) {
        kibo::HotFunComparator comparator("HotFunComparator", versions);
        Result r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const rapidjson::Document config = Config(options);
        r.checked = comparator.CheckOption(config, "comparator");
        kibo::StopFlag flag{stop};
        if (r.checked) {
            fs::create_directories(Dir("out") + "/env_info");
            r.ok = comparator.Compare(config, Dir("out") + "/", &flag);
        }
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }

    tix::testsupport::TempDir tmp_{"kibo-hotfun-cmp"};
    std::string bin_;
    std::string oldPath_;
};

// Covers how files are chosen, what perf is called with and what is left in the output directory.
// One version path has a final "/" and the other has none but holds a blank; both must work.
TEST_F(HotFunComparatorTest, CoreTargetsTakeTheNewestFileOfEachVersion) {
    Data("base", "hotfun_core_core3_20261217010101000.data");
    Data("base", "hotfun_core_core3_20261217020202000.data");
    // This file has the latest time stamp in base. If "core3" were matched as a mere prefix,
    // core30's file would be taken for core 3.
    Data("base", "hotfun_core_core30_20261217030303000.data");
    Data("new dir", "hotfun_core_core3_20261217040404000.data");
    Data("new dir", "hotfun_core_core30.data");  // no time stamp: not a data file
    Result r = RunComparison({{"base", Dir("base") + "/"}, {"new", Dir("new dir")}},
                             R"({"HotFunComparator": {"job": ["core"], "core": [3]}})");
    ASSERT_TRUE(r.ok) << r.err;
    // One line per argument, so the path with the blank is seen to arrive in one piece. The order
    // counts: perf diff takes the first file as the baseline, and base comes first in the map.
    EXPECT_EQ(Lines(Read(Dir("perf.args"))),
              (std::vector<std::string>{
                  "diff", Dir("base") + "/raw_data/hotFun/hotfun_core_core3_20261217020202000.data",
                  Dir("new dir") + "/raw_data/hotFun/hotfun_core_core3_20261217040404000.data"}));
    const std::vector<std::string> csv = Lines(Read(Dir("out") + "/csv/hotFun/hotfun_core_core3_info.csv"));
    ASSERT_EQ(csv.size(), 1U + 74);
    // The titles are the names from the version map, "new", and not the directory's name, "new
    // dir".
    EXPECT_EQ(csv[0], "base,new,Shared Object,Symbol");
    EXPECT_EQ(csv[1],
              "\"18.25%\",\"+4.21%\",\"burn0\",\"__gnu_cxx::__normal_iterator<long*, std::vector<long, "
              "std::allocator<long> > >::operator*\"");
    EXPECT_EQ(csv[7].substr(0, 13), "\" \",\"+0.19%\",");
    // The report itself is removed.
    std::vector<std::string> files;
    // The iterator lists hidden files too, so the one expected name also proves that no temporary
    // report was left.
    for (const auto& e : fs::directory_iterator(Dir("out") + "/csv/hotFun")) {
        files.push_back(e.path().filename().string());
    }
    EXPECT_EQ(files, (std::vector<std::string>{"hotfun_core_core3_info.csv"}));
}

// A target that fewer than two versions hold (core 30 only in base, core 99 in none, a
// process and the global data in none) is refused by the option check, before any tree.
TEST_F(HotFunComparatorTest, ATargetThatTwoVersionsDoNotHoldIsRefusedByTheCheck) {
    // Core 3 is in both versions and passes, which lets the first and last cases show that a good
    // target does not hide a bad one and that the message names the right index.
    Data("base", "hotfun_core_core3_20261217010101000.data");
    Data("base", "hotfun_core_core30_20261217030303000.data");
    Data("new", "hotfun_core_core3_20261217040404000.data");
    const kibo::VersionMap versions{{"base", Dir("base")}, {"new", Dir("new")}};
    const std::string param = "[HotFunComparator] parameter HotFunComparator.";
    const std::string held = " whose data two versions of the version map hold at least, found ";
    // options holds just the inner object; the loop puts the HotFunComparator key around it.
    struct Case {
        std::string options;
        std::string err;
    } cases[] = {
        {R"({"job": ["core"], "core": [3, 30]})",
         "[HotFunComparator] Only one version of the version map holds the core 30 data!\n" + param +
             "core[1]: expected a CPU" + held + "30\n"},
        {R"({"job": ["core"], "core": [99]})",
         "[HotFunComparator] No version of the version map holds the core 99 data!\n" + param +
             "core[0]: expected a CPU" + held + "99\n"},
        {R"({"job": ["process"], "process": ["gone"]})",
         "[HotFunComparator] No version of the version map holds the process gone data!\n" + param +
             "process[0]: expected a process" + held + "\"gone\"\n"},
        {R"({"job": ["core", "global"], "core": [3]})",
         "[HotFunComparator] No version of the version map holds the global data!\n" + param +
             "job[1]: expected the job" + held + "\"global\"\n"},
    };
    for (const Case& c : cases) {
        Result r = RunComparison(versions, R"({"HotFunComparator": )" + c.options + "}");
        EXPECT_FALSE(r.checked) << c.options;
        // Searching for the case's lines joined to the closing line also checks their order and
        // that nothing is printed between them.
        EXPECT_NE(r.err.find(c.err + "[HotFunComparator] Failed to check hotFun comparator option!\n"),
                  std::string::npos)
            << c.options << "\n"
            << r.err;
    }
    EXPECT_FALSE(fs::exists(Dir("out")));
}

// Read as a regular expression, "a+b" would match "aab" and miss the real "a+b", so version b
// holds exactly that trap. The number behind the name differs between a and c and must not matter.
TEST_F(HotFunComparatorTest, ProcessNamesAreMatchedLiterally) {
    Data("a", "hotfun_process_a+b_12_20261217010101000.data");
    Data("b", "hotfun_process_aab_12_20261217010101000.data");
    Data("c", "hotfun_process_a+b_13_20261217010101000.data");
    Result r = RunComparison({{"a", Dir("a")}, {"b", Dir("b")}, {"c", Dir("c")}},
                             R"({"HotFunComparator": {"job": ["process"], "process": ["a+b"]}})");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_NE(
        r.out.find("[HotFunComparator] Missing process data in version:b, skipping this version in process "
                   "a+b comparison!\n"),
        std::string::npos);
    // Two of the three versions are left, enough for a comparison. The skipped one has no column
    // at all, rather than an empty one.
    EXPECT_EQ(Lines(Read(Dir("out") + "/csv/hotFun/hotfun_process_a+b_info.csv"))[0],
              "a,c,Shared Object,Symbol");

    // A name holding "/" is refused before anything runs.
    r = RunComparison({{"a", Dir("a")}},
                      R"({"HotFunComparator": {"job": ["process"], "process": ["../a+b"]}})");
    EXPECT_FALSE(r.checked);
    EXPECT_NE(r.err.find("[HotFunComparator] Failed to check hotFun comparator option!\n"),
              std::string::npos);
}

// One CSV row per report row, whatever blanks, commas and quotes the shared objects
// and symbols hold; a report that does not fit its header writes no table.
TEST_F(HotFunComparatorTest, OneRowPerReportRow) {
    Data("a", "hotfun_global_1.data");
    Data("b", "hotfun_global_2.data");
    // This report is the one with a blank in a shared object's name, so a split at blanks would go
    // wrong somewhere in it.
    const std::string real = kFixtures + "/perf_diff_real_memfd.txt";
    setenv("PERF_REPORT", real.c_str(), 1);
    Result r =
        RunComparison({{"a", Dir("a")}, {"b", Dir("b")}}, R"({"HotFunComparator": {"job": ["global"]}})");
    ASSERT_TRUE(r.ok) << r.err;
    std::vector<std::string> rows;
    // Collects the rows independently of the parser: what is neither blank nor a "#" line counts
    // as one. The table must have as many rows, plus its header.
    for (const std::string& line : Lines(Read(real))) {
        if (!line.empty() && line[0] != '#') {
            rows.push_back(line);
        }
    }
    const std::vector<std::string> csv = Lines(Read(Dir("out") + "/csv/hotFun/hotfun_global_info.csv"));
    ASSERT_EQ(csv.size(), 1 + rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string> cells = CsvCells(csv[i + 1]);
        ASSERT_EQ(cells.size(), 4U) << csv[i + 1];
        std::smatch marker;
        // Finds the symbol without the parser's column ends: it is all that follows the first "
        // [.] " or " [k] ". The match points into rows[i], which stays unchanged while it is used.
        ASSERT_TRUE(std::regex_search(rows[i], marker, std::regex(" \\[[.k]\\] "))) << rows[i];
        EXPECT_EQ(marker.suffix().str(), cells[3]);
    }
    EXPECT_EQ(csv[36], "\"0.01%\",\"+0.00%\",\"memfd:sealed-248df7ec57dc (deleted)\",\"0x0000000000020741\"");

    // A title written by hand has to agree with its rows to the character. The numbers end at 10
    // and 21, the shared object starts at 23 and the symbol at 38, which is where the row below
    // has its marker.
    const std::string header = "# Baseline  Delta Abs  Shared Object  Symbol\n";
    const std::string quoted = Dir("quoted.txt");
    Write(quoted,
          header + "    12.50%     +1.25%  lib a.so       [.] operator\"\" _km(unsigned long long)\n");
    setenv("PERF_REPORT", quoted.c_str(), 1);
    r = RunComparison({{"a", Dir("a")}, {"b", Dir("b")}}, R"({"HotFunComparator": {"job": ["global"]}})");
    ASSERT_TRUE(r.ok) << r.err;
    // Each quote inside a cell is doubled, so the two of operator"" become four. The blank in "lib
    // a.so" stays in its cell.
    EXPECT_EQ(Lines(Read(Dir("out") + "/csv/hotFun/hotfun_global_info.csv"))[1],
              "\"12.50%\",\"+1.25%\",\"lib a.so\",\"operator\"\"\"\" _km(unsigned long long)\"");

    // A third numeric column for two versions, and a row without a header.
    for (const char* text : {"# Baseline  Delta Abs  Delta Abs  Shared Object  Symbol\n"
                             "    12.50%     +1.25%     +1.00%  libc.so.6      [.] memcpy\n",
                             "    12.50%     +1.25%  libc.so.6      [.] memcpy\n"}) {
        // The table of the run before would still be there and break the check below that the
        // directory is empty.
        fs::remove_all(Dir("out"));
        Write(quoted, text);
        r = RunComparison({{"a", Dir("a")}, {"b", Dir("b")}}, R"({"HotFunComparator": {"job": ["global"]}})");
        EXPECT_FALSE(r.ok);  // its only target: nothing compared
        EXPECT_NE(r.err.find("[HotFunComparator] Fail to generate global  comparasion CSV file!\n"
                             "[HotFunComparator] No target could be compared, no table written.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_empty(Dir("out") + "/csv/hotFun")) << text;
    }
}

// One test in several parts that share the data files of versions a and b. Each part clears the
// variable or the output it used, because the next one compares the same global target again.
TEST_F(HotFunComparatorTest, FailedDiffStopAndOptionErrors) {
    Data("a", "hotfun_global_1.data");
    Data("b", "hotfun_global_2.data");
    setenv("PERF_FAIL", "1", 1);
    Result r =
        RunComparison({{"a", Dir("a")}, {"b", Dir("b")}}, R"({"HotFunComparator": {"job": ["global"]}})");
    EXPECT_FALSE(r.ok) << "the only target failed: nothing was compared";
    EXPECT_NE(r.err.find("[HotFunComparator] Fail to compare global info!\n"), std::string::npos);
    // The directory has been created by then, but neither a table nor the temporary report may be
    // in it.
    EXPECT_TRUE(fs::is_empty(Dir("out") + "/csv/hotFun"));
    unsetenv("PERF_FAIL");

    // One target fails (perf diff on a full disk), another is compared: the run fails.
    Data("a", "hotfun_core_core3_1.data");
    Data("b", "hotfun_core_core3_2.data");
    // The text occurs in the data files' names for the global target only, so perf fails for that
    // one and succeeds for core 3.
    setenv("PERF_FAIL_ON", "hotfun_global", 1);
    r = RunComparison({{"a", Dir("a")}, {"b", Dir("b")}},
                      R"({"HotFunComparator": {"job": ["core", "global"], "core": [3]}})");
    unsetenv("PERF_FAIL_ON");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("[HotFunComparator] Fail to compare global info!\n"
                         "[HotFunComparator] Failed to compare hotFun!\n"),
              std::string::npos)
        << r.err;
    // The table of the target that worked is kept although the run as a whole reports a failure.
    EXPECT_TRUE(fs::exists(Dir("out") + "/csv/hotFun/hotfun_core_core3_info.csv"));
    fs::remove_all(Dir("out"));

    // A table that cannot be written: the fixed line, then the reason on a line of its own.
    const std::string table = Dir("out") + "/csv/hotFun/hotfun_global_info.csv";
    // A directory with the table's name lets perf and the parser succeed and makes only the
    // opening of the table fail.
    fs::create_directories(table);
    r = RunComparison({{"a", Dir("a")}, {"b", Dir("b")}}, R"({"HotFunComparator": {"job": ["global"]}})");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("[HotFunComparator] Write to CSV file failed! Cannot open file path: " + table +
                         "\n[HotFunComparator] " + table + ": "),
              std::string::npos)
        << r.err;
    fs::remove_all(table);

    // A report gone before it is read: both removals of the temporary file are reported.
    setenv("PERF_RM", (Dir("out") + "/csv/hotFun").c_str(), 1);
    // perf itself succeeds here, so the run gets as far as reading the report and fails there, and
    // the later removal finds nothing to remove.
    r = RunComparison({{"a", Dir("a")}, {"b", Dir("b")}}, R"({"HotFunComparator": {"job": ["global"]}})");
    unsetenv("PERF_RM");
    EXPECT_FALSE(r.ok);
    // A "." does not match a line break, so each group holds one path from one line. Both must be
    // the same path: the report that could not be read is the one whose removal failed.
    const std::regex gone(
        "\\[HotFunComparator\\] Cannot find resultFile file of: global, file path is: (.*)!\n"
        "\\[HotFunComparator\\] Fail to generate global  comparasion CSV file!\n"
        "\\[HotFunComparator\\] Fail to remove temporary file: (.*)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, gone)) << r.err;
    EXPECT_EQ(m[1].str(), m[2].str());

    // The stop flag is set from the start, and global still has its data, so only the flag can
    // make this run fail. The message names process first although the options list global first.
    // The empty process list passes the option check.
    r = RunComparison({{"a", Dir("a")}, {"b", Dir("b")}},
                      R"({"HotFunComparator": {"job": ["global", "process"], "process": []}})", 1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(
        r.out.find("[HotFunComparator] Received stop signal, process job & following job (global) is not "
                   "compared!\n"),
        std::string::npos);
    EXPECT_NE(r.err.find("[HotFunComparator] Failed to compare hotFun!\n"), std::string::npos);

    // Each refusal gives its line, then the line of the setting it is about.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})",
         "[HotFunComparator] HotFunComparator job param not exist!\n"
         "[HotFunComparator] parameter HotFunComparator: expected an object, but it is missing\n"},
        {R"({"HotFunComparator": {"job": "core"}})",
         "[HotFunComparator] Invalid HotFunComparator param type! Should be array type!\n"
         "[HotFunComparator] parameter HotFunComparator.job: expected a non-empty array of \"global\", "
         "\"core\", "
         "\"process\", found \"core\"\n"},
        {R"({"HotFunComparator": {"job": [1]}})",
         "[HotFunComparator] Illegal job type! Should be string type!\n"
         "[HotFunComparator] parameter HotFunComparator.job[0]: expected a string, found 1\n"},
        {R"({"HotFunComparator": {"job": ["global", "Global"]}})",
         "[HotFunComparator] Illegal job! Should be chosen from [global, core, process]!\n"
         "[HotFunComparator] parameter HotFunComparator.job[1]: expected one of \"global\", \"core\", "
         "\"process\", "
         "found \"Global\"\n"
         "[HotFunComparator] Failed to check hotFun comparator job list!\n"},
        {R"({"HotFunComparator": {"job": ["core"]}})",
         "[HotFunComparator] HotFunComparator core param missing!\n"
         "[HotFunComparator] parameter HotFunComparator.core: expected an array of CPU numbers, but it is "
         "missing\n"},
        {R"({"HotFunComparator": {"job": ["core"], "core": [-1]}})",
         "[HotFunComparator] Invalid HotFunComparator core type! Should be uint type!\n"
         "[HotFunComparator] parameter HotFunComparator.core[0]: expected a CPU number, found -1\n"},
        {R"({"HotFunComparator": {"job": ["process"], "process": {}}})",
         "[HotFunComparator] Invalid HotFunComparator param type (process)! Should be array type!\n"
         "[HotFunComparator] parameter HotFunComparator.process: expected an array of strings, found {}\n"},
    };
    for (const auto& c : cases) {
        // No versions are needed: a setting of the wrong form is reported before anything is asked
        // about which versions hold the data.
        r = RunComparison({}, c.first);
        EXPECT_FALSE(r.checked) << c.first;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << c.first << "\n" << r.err;
    }
    // Only "core", with no cores: nothing to compare, which is no success.
    r = RunComparison({}, R"({"HotFunComparator": {"job": ["core"], "core": []}})");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("[HotFunComparator] No target could be compared, no table written.\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
