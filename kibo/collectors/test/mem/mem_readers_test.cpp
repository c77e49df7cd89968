/*
 * Checks the memproc text readers and the log row formatter against fixed samples and a made-up
 * proc tree. The readers take a whole text as a string and give their numbers back as strings, so
 * for smaps, meminfo and free an empty string (no such line) stays apart from "0". The expected
 * values follow grep, awk and ps, and one test runs the real grep and awk beside the smaps
 * scanner. The tests share no state: where files are needed, a TempTree local to the test holds
 * them.
 */
#include <gtest/gtest.h>

#include "kibo/collectors/mem_proc_readers.h"
#include "kibo/utils/utils.h"
#include "mem_test_util.h"

namespace kibo {
namespace {

using memproc::ColumnSum;
using memproc::FormatLogRow;

// The width is counted in characters: "total" has 5 and gets 7 blanks to reach 12, while a cell of
// 12 or 13 gets a single blank so that it cannot run into the next one. An empty cell still takes
// 12 blanks, which keeps later columns in place. A line feed inside a cell counts as one
// character, so "line1\nline2" is 11 long and gets one blank.
TEST(MemLogRow, CellsArePaddedToTwelveOrFollowedByOneBlank) {
    struct Case {
        std::vector<std::string> cells;
        std::string row;
    } cases[] = {
        {{"total"}, "total       \n"},
        {{"kernelStack"}, "kernelStack \n"},
        {{"123456789012"}, "123456789012 \n"},
        {{"a", "1234567890123"}, "a           1234567890123 \n"},
        {{""}, "            \n"},
        {{"line1\nline2"}, "line1\nline2 \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogRow(c.cells), c.row);
    }
}

TEST(MemSmaps, KeysAreAnchoredSoDirtyAndSwapPssDoNotCount) {
    const std::string smaps =
        "00400000-00452000 r-xp 00000000 08:02 173521      /usr/lib/libRss_Pss.so\n"
        "Size:                328 kB\n"
        "Rss:                 100 kB\n"
        "Pss:                  40 kB\n"
        "Pss_Dirty:            30 kB\n"
        "Private_Clean:         8 kB\n"
        "Private_Dirty:         4 kB\n"
        "AnonHugePages:         0 kB\n"
        "SwapPss:              50 kB\n"
        "7ffd0000-7ffd2000 rw-p 00000000 00:00 0          [stack]\n"
        "Rss:                  20 kB\n"
        "Pss:                  20 kB\n"
        "Private_Clean:         0 kB\n"
        "Private_Dirty:        20 kB\n"
        "AnonHugePages:      2048 kB\n";
    // Over both mappings rss is 100 + 20 and pss is 40 + 20. uss is the private part, clean plus
    // dirty: 8 + 4 + 0 + 20 = 32. The first mapping's path holds Rss and Pss to catch a search
    // that is not tied to the line start.
    const memproc::SmapsTotals t = memproc::ScanSmaps(smaps);
    EXPECT_EQ(t.rss, "120");
    EXPECT_EQ(t.pss, "60");
    EXPECT_EQ(t.uss, "32");
    EXPECT_EQ(t.anonHugePages, "2048");
    // A process without these lines (a kernel thread, one that ended) gives nothing.
    EXPECT_EQ(memproc::ScanSmaps("").pss, "");
}

// An empty expected value means that no line had the key, while "0" means a line was found but its
// second field gave no number. In "Rss:12 kB" the second field is "kB", hence 0. Private_Hugetlb
// stays out of uss, which is 2 + 3 = 5.
TEST(MemSmaps, LineBoundsAndFieldsAreThoseOfGrepAndAwk) {
    struct Case {
        std::string smaps;
        std::string rss, pss, uss;
    } cases[] = {
        {"Rss: 7 kB", "7", "", ""},                      // a last line without a line feed
        {"Rss:\nPss:", "0", "0", ""},                    // a key without a value counts as 0
        {"Rss:\t5\tkB\nPss:  \t 3 kB\n", "5", "3", ""},  // tabs separate fields
        {"Rss:12 kB\n", "0", "", ""},                    // "Rss:12" is the first field
        {"Rss: -4 kB\nRss: +6 kB\n", "2", "", ""},       // signs as awk reads them
        {"Rss: 9x kB\nPss: x9 kB\n", "9", "0", ""},      // the number at the field's start
        {"Rs\nPs", "", "", ""},                          // shorter than any key
        {"\n\nRss: 1 kB\n\n", "1", "", ""},              // empty lines
        {"Private_Clean: 2 kB\nPrivate_Dirty: 3 kB\nPrivate_Hugetlb: 50 kB\n", "", "", "5"},
        {" Rss: 1 kB\nxRss: 1 kB\n", "", "", ""},  // the key starts the line
    };
    for (const auto& c : cases) {
        const memproc::SmapsTotals t = memproc::ScanSmaps(c.smaps);
        EXPECT_EQ(t.rss, c.rss) << c.smaps;
        EXPECT_EQ(t.pss, c.pss) << c.smaps;
        EXPECT_EQ(t.uss, c.uss) << c.smaps;
    }
}

// Long texts are passed over in blocks: a key line counts wherever it falls in a block,
// the first line of the text and a last line without a line feed included.
TEST(MemSmaps, KeyLinesCountAtEveryPlaceOfALongText) {
    // The lines with the value 7 are near misses that share at least the first letter with a
    // wanted key, so counting one of them by mistake changes a sum.
    const std::string mapping =
        "Rss: 1 kB\nReferenced: 7 kB\nPss: 2 kB\nPss_Dirty: 7 kB\nPrivate_Dirty: 3 kB\nAnonymous: 7 kB\n"
        "AnonHugePages: 4 kB\nProtectionKey: 7\n";
    constexpr int kMappings = 9;
    // The lead line and its line feed push the mappings by lead + 1 bytes, so the loop tries
    // shifts of 0 to 130 one byte at a time. A lead of 0 gives an empty first line.
    for (int lead = -1; lead < 130; ++lead) {
        // lead -1: the text starts with a key line; else a line of `lead` bytes comes first.
        std::string smaps = lead < 0 ? "" : std::string(static_cast<std::size_t>(lead), 'x') + "\n";
        for (int i = 0; i < kMappings; ++i) {
            smaps += mapping;
        }
        smaps += "Private_Clean: 5 kB";
        const memproc::SmapsTotals t = memproc::ScanSmaps(smaps);
        EXPECT_EQ(t.rss, std::to_string(kMappings)) << "lead " << lead;
        EXPECT_EQ(t.pss, std::to_string(2 * kMappings)) << "lead " << lead;
        EXPECT_EQ(t.uss, std::to_string(3 * kMappings + 5)) << "lead " << lead;
        EXPECT_EQ(t.anonHugePages, std::to_string(4 * kMappings)) << "lead " << lead;
    }
}

// This process's own smaps (the real text, many mappings long) gives the sums the
// collector's grep and awk give for the same bytes.
TEST(MemSmaps, ThisProcessSmapsSumsAsGrepAndAwkSumIt) {
    const std::string text = test::Slurp("/proc/self/smaps");
    // Slurp gives an empty string for a file it cannot open, so an unreadable smaps ends here as a
    // skip and not as a failed comparison.
    if (text.size() < 4096) {
        GTEST_SKIP() << "/proc/self/smaps is not readable here (" << text.size() << " bytes)";
    }
    test::TempTree tree;
    // The text is read once and grep gets a copy of it, because a second read of the live smaps
    // could differ after the allocations made in between.
    tree.Write("smaps", text);
    const std::string file = tree.Path() + "/smaps";
    // Runs grep with the given patterns on the copy, piped into awk. When no line matches, awk
    // prints its unset total as an empty line, and cutting the line feed leaves "", which is what
    // ScanSmaps gives for a missing key.
    auto sum = [&file](std::vector<std::string> grep) {
        grep.insert(grep.begin(), "grep");
        grep.push_back(file);
        std::string out;
        EXPECT_TRUE(
            Utils::ExecuteCommand(Command(grep).Pipe({"awk", "{total+=$2}; END {print total}"}), out));
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    };
    const memproc::SmapsTotals t = memproc::ScanSmaps(text);
    EXPECT_EQ(t.anonHugePages, sum({"^AnonHugePages:"}));
    EXPECT_EQ(t.rss, sum({"^Rss:"}));
    EXPECT_EQ(t.pss, sum({"^Pss:"}));
    EXPECT_EQ(t.uss, sum({"-e", "^Private_Clean:", "-e", "^Private_Dirty:"}));
}

TEST(MemMeminfo, KeyFieldMatchesTheWholeKey) {
    const std::string meminfo =
        "MemTotal:       24682076 kB\nPageTables:         2112 kB\nSecPageTables:         0 kB\n"
        "KernelStack:        4960 kB\nHugetlb:               0 kB\n";
    // SecPageTables contains the text PageTables, so a search inside the line would bring in the 0
    // of the wrong key.
    EXPECT_EQ(memproc::KeyField(meminfo, "PageTables"), "2112");
    EXPECT_EQ(memproc::KeyField(meminfo, "Hugetlb"), "0");
    EXPECT_EQ(memproc::KeyField("MemTotal: 1 kB\n", "Hugetlb"), "");
}

TEST(MemKernelTotals, LargeSlabAndVmallocSumsStayIntegers) {
    // 4000000 objects of 512 bytes: 2000000 KiB, which awk would print as 2e+06.
    const std::string slab =
        "slabinfo - version: 2.1\n"
        "# name            <active_objs> <num_objs> <objsize> <objperslab> : tunables\n"
        "big_cache          4000000 4000000    512    8    1 : tunables    0    0    0\n"
        "small                  10     10    100   40    1 : tunables    0    0    0\n";
    // The small cache adds 10 * 100 = 1000 bytes, less than 1 KiB, and the result drops that
    // fraction instead of rounding up to 2000001.
    EXPECT_EQ(memproc::SlabKib(slab), "2000000");
    EXPECT_EQ(memproc::SlabKib(""), "0");
    const std::string vmalloc =
        "0xffffc000-0xffffd000 2147483648 load_module+0x1 pages=1 vmalloc N0=1\n"
        "0xffffd000-0xffffe000    4096 pcpu_get_vm_areas+0x0 vmap\n"
        "0xffffe000-0xfffff000    8192 bpf+0x1 pages=1 vmalloc\n";
    // The vmap line is left out: 2147483648 + 8192 bytes are 2097152 + 8 = 2097160 KiB. The first
    // size is already one more than a signed 32-bit integer can hold.
    EXPECT_EQ(memproc::VmallocKib(vmalloc), "2097160");
}

TEST(MemFree, ColumnSumsIncludeTheSwapLine) {
    const std::string free =
        "               total        used        free      shared  buff/cache   available\n"
        "Mem:        1000        300        500          20         200         650\n"
        "Swap:        100         10          90\n";
    // Mem and Swap are added where both have the column, as in 1000 + 100. The Swap row ends after
    // its free value, so the last three sums come from Mem alone.
    const char* const expected[] = {"1100", "310", "590", "20", "200", "650"};
    // Columns count from 1 as in awk and the first is the row label, so column 2 belongs to
    // expected[0].
    for (std::size_t c = 2; c <= 7; ++c) {
        EXPECT_EQ(ColumnSum(free, c), expected[c - 2]) << c;
    }
    EXPECT_EQ(ColumnSum("", 3), "");
}

TEST(MemSharePool, ProcessLinesStartAtThePidHeader) {
    const std::string stat =
        "Spa total size: 10 KB\nSpa num: 2\nother\n"
        "PID  Group_ID SP_ALLOC SP_K2U SP_RES VIRT RES Shm PROT\n"
        "guard line\n"
        "100 1 4 0 4 8 8 0 rw\n";
    EXPECT_EQ(memproc::SharePoolSummary(stat), "Spa total size: 10 KB\nSpa num: 2");
    const std::vector<std::string> lines = memproc::SharePoolProcessLines(stat);
    // The three lines are the PID heading itself, the guard line and the row of process 100.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[1], "guard line");
    EXPECT_TRUE(memproc::SharePoolProcessLines("no header\n").empty());
}

// Left out: kernel threads (no arguments) and the programs named exactly like the
// collector's helpers and shells; a name or a path that merely holds such a word stays.
TEST(MemProcessList, PsFilterLeavesOutShellsSleepersAndKernelThreads) {
    test::TempTree tree;
    // The command lines are built with an explicit length because they hold NUL bytes, where a
    // string made from the bare literal would end. "/usr/bin/yes", NUL, "y", NUL is 12 + 1 + 1 + 1
    // = 15 bytes.
    struct Proc {
        std::string pid;
        std::string cmdline;  // NUL-separated arguments; "" for a kernel thread
        bool listed;
    } procs[] = {
        {"7", std::string("/usr/bin/yes\0y\0", 15), true},
        {"20", std::string("bash\0", 5), false},
        {"21", std::string("sshd: root@pts/0\0", 17), false},
        {"22",
         std::string("/bin/sleep\0"
                     "5\0",
                     13),
         false},
        {"23", std::string("/usr/bin/ssh\0", 13), true},
        {"24", "", false},
        {"25", std::string("-bash\0", 6), false},
        {"26", std::string("/bin/sh\0-c\0ps -ef | awk\0", 24), false},
        {"27", std::string("/usr/bin/ps\0-ef\0", 16), false},
        {"28", std::string("awk\0{print}\0", 12), false},
        {"29", std::string("/usr/sbin/sshd\0-D\0", 18), false},
        {"30", std::string("publisher\0", 10), true},
        {"31", std::string("/usr/sbin/gpsd\0-N\0", 18), true},
        {"32", std::string("/home/josh/refresh_daemon\0", 26), true},
        {"33", std::string("/tmp/j.doe-fresh-ps/clone/build/bin/kibo\0cfg.json\0", 50), true},
        {"34", std::string("bash-static\0", 12), true},
        {"100", std::string("python3\0run.py\0", 15), true},
    };
    // The list starts with the heading "PID" and its order is compared too. Pid 100 comes last,
    // though as text it would sort before 20.
    std::vector<std::string> expected{"PID"};
    for (const auto& p : procs) {
        tree.Write("proc/" + p.pid + "/cmdline", p.cmdline);
        // The status name is the same for all processes, so the differences in the expected list
        // come from cmdline alone.
        tree.Write("proc/" + p.pid + "/status", "Name:\tkworker\n");
        if (p.listed) {
            expected.push_back(p.pid);
        }
    }
    // An entry whose name is not a pid, which must not turn up in the list.
    tree.Write("proc/meminfo", "");
    std::vector<std::string> pids;
    ASSERT_TRUE(memproc::ListProcessPids(tree.Path() + "/proc/", pids));
    EXPECT_EQ(pids, expected);
    EXPECT_FALSE(memproc::ListProcessPids(tree.Path() + "/none/", pids));
}

TEST(MemText, InvalidUtf8BecomesQuestionMarks) {
    EXPECT_EQ(memproc::ValidUtf8("abc"), "abc");
    EXPECT_EQ(memproc::ValidUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
    // The literal is split because "b" is a hex digit and would become part of the \xff escape.
    // The second bad byte, \xc3, opens a two-byte character that the text ends without completing.
    EXPECT_EQ(memproc::ValidUtf8("a\xff"
                                 "b\xc3"),
              "a?b?");
}

}  // namespace
}  // namespace kibo
