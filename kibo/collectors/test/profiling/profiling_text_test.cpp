// The text the profiling collectors read from perf: report rows, script samples and
// stat counters. The fixtures are taken from a machine with hardware counters
// ("cycles", counted cache events), which this one lacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "kibo/collectors/profiling_text.h"
#include "kibo/utils/utils.h"
#include "tix/testsupport/text.h"

namespace kibo {
namespace profiling {
namespace {

// perf report --max-stack 1 of a recording with call graphs, on a PMU host.
const char kReport[] = R"(# To display the perf.data header info, please use --header/--header-only options.
#
# Samples: 12K of event 'cycles'
# Event count (approx.): 9876543210
#
# Children      Self  Command          Shared Object                 Symbol
# ........  ........  ...............  ............................  ..............................
#
    41.20%    41.20%  kibo_burn        kibo_burn                     [.] (anonymous namespace)::BurnMix
            |
            ---BurnMix

    12.05%     0.00%  swapper          [kernel.kallsyms]             [k] cpu_startup_entry
     7.50%     7.50%  gnome-shell      memfd:wayland-shm (deleted)   [.] 0x00000000000a1b2c
     3.10%     1.00%  kibo_burn        libc.so.6                     [.] __memset_avx2_unaligned_erms
     0.01%     0.01%  perf             [unknown]                     [k] 0xffffffff81a00b70
     2.00%     2.00%  broken
)";

// Puts the text into a fresh file under /tmp and returns its path; the caller unlinks it when
// done. The checks are EXPECT and not ASSERT because ASSERT returns without a value, which does
// not compile in a function that returns a string.
std::string WriteTemp(const std::string& text) {
    // mkstemp writes the unique name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/kibo-prof-fixture-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return name;
}

// Six fixture lines start with a percentage, but the last one, "broken", has no shared object,
// marker or symbol and yields no row, which leaves five. The "#" lines and the call graph under
// the first row yield none either.
TEST(ReportRows, EachRowOnItsOwnWithMarkersBlanksAndTop) {
    const std::string path = WriteTemp(kReport);
    std::vector<ReportRow> rows;
    ASSERT_TRUE(ReadReportRows(path, 100, rows));
    ASSERT_EQ(rows.size(), 5U);
    const struct {
        const char* percentage;
        const char* command;
        const char* object;
        const char* symbol;
    } want[] = {
        {"41.20%", "kibo_burn", "kibo_burn", "(anonymous namespace)::BurnMix"},
        {"12.05%", "swapper", "[kernel.kallsyms]", "cpu_startup_entry"},
        // A shared object with blanks does not shift the rows after it.
        {"7.50%", "gnome-shell", "memfd:wayland-shm (deleted)", "0x00000000000a1b2c"},
        {"3.10%", "kibo_burn", "libc.so.6", "__memset_avx2_unaligned_erms"},
        {"0.01%", "perf", "[unknown]", "0xffffffff81a00b70"},
    };
    // Two rows have a Self that differs from Children, 12.05% against 0.00% and 3.10% against
    // 1.00%, so a reader that took the second number would fail here. The marker, [.] or [k], is
    // not part of the symbol.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].percentage, want[i].percentage) << i;
        EXPECT_EQ(rows[i].command, want[i].command) << i;
        EXPECT_EQ(rows[i].sharedObject, want[i].object) << i;
        EXPECT_EQ(rows[i].symbol, want[i].symbol) << i;
    }
    // The vector still holds five rows from the first read, so a size of 3 shows that a read
    // replaces the contents instead of appending. It also shows that the limit counts rows and not
    // file lines: the first three lines of the file are comments.
    ASSERT_TRUE(ReadReportRows(path, 3, rows));
    EXPECT_EQ(rows.size(), 3U);
    // A limit of 0 is a successful read without rows, unlike the removed file at the end, which
    // returns false.
    ASSERT_TRUE(ReadReportRows(path, 0, rows));
    EXPECT_TRUE(rows.empty());
    unlink(path.c_str());
    EXPECT_FALSE(ReadReportRows(path, 3, rows));
}

// A real report of this machine (fixtures/capture_report.sh): a whole-machine
// recording while kibo_burn runs under the command name "hot runner".
TEST(ReportRows, RealReportWithABlankInACommand) {
    const std::string path = std::string(KIBO_PROFILING_FIXTURES) + "/perf_report_hot_runner.txt";
    std::vector<ReportRow> rows;
    // The limit has to stay above the number of rows in the fixture, since the result is compared
    // with the full table below.
    ASSERT_TRUE(ReadReportRows(path, 1000, rows));
    std::ifstream in(path);
    std::vector<std::string> tableRows;
    for (std::string line; std::getline(in, line);) {
        // Picks the table rows without the parser under test: leading blanks, two percentages, two
        // blanks. A call graph line such as "|--6.06%--__memset" fails at its "|".
        if (std::regex_search(line, std::regex("^ +[0-9.]+% +[0-9.]+%  "))) {
            tableRows.push_back(line);
        }
    }
    ASSERT_EQ(rows.size(), tableRows.size());
    // Equal sizes would also hold for 0 and 0, and the loop below would then check nothing.
    ASSERT_GE(rows.size(), 10U);
    bool hotRunner = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row is its line again: percentages, command, shared object, marker, symbol.
        const std::regex same("^ *" + Utils::RegexLiteral(rows[i].percentage) + " +[0-9.]+%  " +
                              Utils::RegexLiteral(rows[i].command) + " +" +
                              Utils::RegexLiteral(rows[i].sharedObject) + " +\\[[.k]\\] " +
                              Utils::RegexLiteral(rows[i].symbol) + " *$");
        // The match alone does not prove the split: with command "hot" and shared object "runner
        // ... kibo_burn" the line would match as well, because the pattern allows blanks between
        // fields. The checks on "hot" and "runner" close that gap.
        EXPECT_TRUE(std::regex_match(tableRows[i], same)) << tableRows[i];
        EXPECT_NE(rows[i].command, "hot") << tableRows[i];
        if (rows[i].command == "hot runner") {
            hotRunner = true;
            // rfind with position 0 looks at the start of the string only, so this is a prefix
            // test.
            EXPECT_NE(rows[i].sharedObject.rfind("runner", 0), 0U) << tableRows[i];
        }
    }
    EXPECT_TRUE(hotRunner);
    // These values belong to the third row of the captured file; a new capture needs new values
    // here.
    EXPECT_EQ(rows[2].percentage, "7.33%");
    EXPECT_EQ(rows[2].command, "hot runner");
    EXPECT_EQ(rows[2].sharedObject, "kibo_burn");
    EXPECT_EQ(rows[2].symbol, "(anonymous namespace)::BurnMix");
}

TEST(ReportRows, LinesThatAreNotRows) {
    const std::vector<std::string> report = tix::testsupport::Lines(kReport);
    perf_table::Columns columns;
    ASSERT_TRUE(perf_table::ReadTitleLine(report[5], columns));
    // Offsets count from 0 at the "#". "Children" fills 2 to 9 and "Self" 16 to 19, so the number
    // columns end at 10 and 20, one past the last letter, and "Command" starts at 22. Numbers are
    // right-aligned and go by their end, names are left-aligned and go by their start.
    EXPECT_EQ(columns.numberEnds, (std::vector<std::size_t>{10, 20}));
    EXPECT_EQ(columns.command, 22U);
    // The third line lacks "Shared Object" and the fourth has no percentage column. The same
    // columns object serves the rows below, so a refused line must leave it usable.
    for (const char* line : {"#", "# Samples: 12K of event 'cycles'", "# Children  Self  Command  Symbol",
                             "# Command  Shared Object  Symbol"}) {
        EXPECT_FALSE(perf_table::ReadTitleLine(line, columns)) << line;
    }
    // A real row, each time with one fault.
    const std::string real = report[8];
    ReportRow row;
    ASSERT_TRUE(ParseReportRow(real, columns, row)) << real;
    EXPECT_EQ(row.command, "kibo_burn");
    // Overwrites characters in place and keeps the length, so everything outside the replaced
    // stretch stays in its column and each line has just the fault named beside it.
    auto with = [&real](std::size_t at, const std::string& text) {
        return real.substr(0, at) + text + real.substr(at + text.size());
    };
    // The offsets follow the title line: command at 22, shared object at 39, marker at 69, symbol
    // at 73. The long command has 26 characters and runs to 48, past 39. The last line moves the
    // first 13 characters right by one and drops a blank, so "41.20%" ends at 11 instead of 10
    // while the rest stays put.
    const std::string odd[] = {
        "",
        report[5],                                   // the title line
        "            |--6.06%--__memset",            // call graph
        with(4, "abc%  "),                           // no percentage
        with(69, "   "),                             // no marker: perf always writes one
        real.substr(0, 73),                          // no symbol
        with(22, std::string(9, ' ')),               // no command
        with(39, std::string(9, ' ')),               // no shared object
        with(22, "kibo_burn_with_a_long_name"),      // command into the shared object's column
        " " + real.substr(0, 13) + real.substr(14),  // percentage across its column's end
    };
    for (const std::string& line : odd) {
        // A fresh row for each line shows that a refusal leaves the command unset.
        ReportRow untouched;
        EXPECT_FALSE(ParseReportRow(line, columns, untouched)) << line;
        EXPECT_TRUE(untouched.command.empty()) << line;
    }
}

TEST(Samples, CommandAndPeriodOfEveryEventName) {
    const struct {
        const char* line;
        const char* command;
        std::uint64_t period;
    } cases[] = {
        {"kibo_burn  2069 [003]  3074.915125:     250000 cpu-clock:ppp: ", "kibo_burn", 250000},
        {"kibo_burn 2069 [000] 12.5:    1234567 cycles: ", "kibo_burn", 1234567},
        {"swapper     0 [002]  3074.915546:   99 cycles:u: ffffffff82321545 pvm_safe_halt_hc", "swapper", 99},
        {"perf 12/13 [001] 1.0: 1 cache-misses: ", "perf", 1},
        // Periods beyond 32 bits are kept whole.
        {"big 1 [000] 1.0: 8589934592 cycles: ", "big", 8589934592ULL},
    };
    for (const auto& c : cases) {
        std::string command;
        std::uint64_t period = 0;
        // The period is the number before the event name, whatever modifiers such as ":ppp" or
        // ":u" follow it. 8589934592 is 2 to the power of 33, whose low 32 bits are all zero, so a
        // narrower type on the way would give 0.
        ASSERT_TRUE(ParseSampleLine(c.line, command, period)) << c.line;
        EXPECT_EQ(command, c.command) << c.line;
        EXPECT_EQ(period, c.period) << c.line;
    }
    std::string command;
    std::uint64_t period = 0;
    EXPECT_FALSE(ParseSampleLine("no sample here: 12 [000]", command, period));
}

TEST(Samples, ExactNamesPatternsAndTotal) {
    std::map<std::string, std::int64_t> counts{{"kibo_burn", 0}, {"never_seen", 0}};
    std::vector<std::regex> patterns{std::regex("kworker.*"), std::regex("burn")};
    // The counter writes into this map, which the checks below read directly, so the map has to
    // outlive the counter.
    SampleCounter counter(counts, patterns);
    const std::string script =
        "kibo_burn 1 [000] 1.0:      25 cycles: \n"
        "\t  ffffffff8100 kworker_fn+0x1 ([kernel.kallsyms])\n"  // call chain: skipped
        "  kworker/0:1 ...\n"
        "kworker/0:1 7 [001] 1.1:   10 cycles: \n"
        "kworker/0:1 7 [001] 1.2:   5 cycles: \n"
        "other 9 [002] 1.3:   60 cycles: \n"
        "\n";
    const std::string path = WriteTemp(script);
    ASSERT_TRUE(counter.AddFile(path));
    unlink(path.c_str());
    // 25 + 10 + 5 + 60: samples of "other" count towards the total although no name or pattern
    // asks for them, so percentages relate to the whole recording.
    EXPECT_EQ(counter.Total(), 100);
    // 25 and not 50: the command is listed by name and also contains the pattern "burn", yet each
    // sample is added once.
    EXPECT_EQ(counts["kibo_burn"], 25);
    // Not in the map at the start; the pattern "kworker.*" adds the entry under the full command
    // name, with 10 + 5.
    EXPECT_EQ(counts["kworker/0:1"], 15);
    EXPECT_EQ(counts["never_seen"], 0);
    // Uses count() because operator[] would itself create the entry.
    EXPECT_EQ(counts.count("other"), 0U);
    EXPECT_EQ(PercentText(25, 100), "25.00%");
    EXPECT_EQ(PercentText(1, 3), "33.33%");
    // An empty recording has a total of 0, which must not end in a division by zero.
    EXPECT_EQ(PercentText(0, 0), "0.00%");
}

// A command far longer than any task name perf prints is counted by exact name only:
// a pattern's ".*" would make std::regex recurse once per character, past the stack.
TEST(Samples, OverlongCommandIsNotMatchedAgainstPatterns) {
    const std::string longName = "kworker" + std::string(40000, 'x');
    // The first 5000 characters are listed as an exact name, so the second line below is counted
    // despite its length.
    std::map<std::string, std::int64_t> counts{{longName.substr(0, 5000), 0}};
    std::vector<std::regex> patterns{std::regex("kworker.*")};
    SampleCounter counter(counts, patterns);
    counter.AddLine(longName + " 7 [001] 1.1:   10 cycles: ");
    counter.AddLine(longName.substr(0, 5000) + " 7 [001] 1.2:   5 cycles: ");
    counter.AddLine("kworker/0:1 7 [001] 1.3:   1 cycles: ");
    // 10 + 5 + 1: the overlong command has no entry of its own but still belongs to the total.
    EXPECT_EQ(counter.Total(), 16);
    EXPECT_EQ(counts.count(longName), 0U);
    EXPECT_EQ(counts[longName.substr(0, 5000)], 5);
    EXPECT_EQ(counts["kworker/0:1"], 1);
}

// perf stat on a PMU host: a per-process run, with separators, an event not counted
// and the branch-misses line that also names "branches".
const char kStat[] = R"(
 Performance counter stats for process id '120,121':

          2,003.51 msec task-clock                       #    1.999 CPUs utilized
             1,234      context-switches                 #  615.919 /sec
                 7      cpu-migrations                   #    3.494 /sec
               512      page-faults                      #  255.551 /sec
     4,567,890,123      cycles                           #    2.280 GHz
     1,111,111,111      stalled-cycles-frontend          #   24.32% frontend cycles idle
   <not counted>        stalled-cycles-backend
     6,543,210,987      instructions                     #    1.43  insn per cycle
       987,654,321      branches                         #  492.962 M/sec
         3,456,789      branch-misses                    #    0.35% of all branches
   <not supported>      LLC-loads

       2.002147000 seconds time elapsed
)";

TEST(StatCounters, ValuesOfAPmuHost) {
    const std::string text = kStat;
    EXPECT_TRUE(HasCounterTable(text));
    EXPECT_FALSE(HasCounterTable("Error: no such process\n"));
    const struct {
        const char* pattern;
        const char* value;
    } cases[] = {
        {"context-switches", "1234"},
        {"cpu-migrations", "7"},
        {"page-faults", "512"},
        {"cycles  ", "4567890123"},
        {"stalled-cycles-frontend", "1111111111"},
        {"stalled-cycles-backend", "not supported"},  // <not counted>
        {"instructions", "6543210987"},
        {"branch-misses", "3456789"},
        {"LLC-loads", "not supported"},
        {"dTLB-loads", "not supported"},  // absent
        {"task-clock", "not supported"},  // "2003.51": a decimal point
    };
    // Patterns are searched in the line, so "cycles" needs its two trailing blanks:
    // "stalled-cycles-frontend" goes on with "-", and "frontend cycles idle" has one blank. Values
    // lose their thousands separators, and an absent event reads the same as one perf did not
    // count.
    for (const auto& c : cases) {
        EXPECT_EQ(CounterValue(text, c.pattern), c.value) << c.pattern;
    }
    // Two lines hold "branches"; only the one whose event is "branches" counts.
    EXPECT_EQ(BranchesValue(text), "987654321");
    EXPECT_EQ(BranchesValue("   <not counted>      branches\n"), "not supported");
    // The list between the quotes is returned as it stands, commas included; a system-wide run
    // names no process id and gives an empty text.
    EXPECT_EQ(StatPidText(text), "120,121");
    EXPECT_EQ(StatPidText(" Performance counter stats for 'system wide':\n"), "");
}

TEST(BenchLogs, GrepAndField) {
    const std::string pipe =
        "# Running 'sched/pipe' benchmark:\n# Executed 1000000 pipe operations between two processes\n\n"
        "     Total time: 24.153 [sec]\n\n      24.153101 usecs/op\n          41402 ops/sec\n";
    // Fields count from 1 and are split at blanks: "Total", "time:", "24.153".
    EXPECT_EQ(GrepField(pipe, "time", 3), "24.153");
    EXPECT_EQ(GrepField(pipe, "usecs", 1), "24.153101");
    EXPECT_EQ(GrepField(pipe, "ops", 1), "41402");
    const std::string mem =
        "# function 'default'\n      12.345 GB/sec\n# function 'x86-64-unrolled'\n       9.5 GB/sec\n";
    // Every matching line gives its field, joined by a newline with none at the end.
    EXPECT_EQ(GrepField(mem, "GB", 1), "12.345\n9.5");
    EXPECT_EQ(GrepField("", "GB", 1), "");
}

TEST(ProcessNames, RefusedWhereTheyWouldLeaveTheTreeOrBecomeOptions) {
    // Shell characters, blanks and dots are plain text in a name and are accepted.
    for (const char* ok : {"kibo_burn", "a b", "it's", "$(x)", "name.with.dots"}) {
        EXPECT_TRUE(CheckProcessName(ok, "T", "T.process[0]")) << ok;
    }
    // Refused are the empty name, a "/", a leading "-" and control characters such as newline and
    // tab.
    for (const char* bad : {"", "../x", "a/b", "-a", "x\ny", "tab\there"}) {
        EXPECT_FALSE(CheckProcessName(bad, "T", "T.process[0]")) << bad;
    }
}

}  // namespace
}  // namespace profiling
}  // namespace kibo
