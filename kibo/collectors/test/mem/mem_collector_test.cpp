/*
 * Checks the memory collector from its options to the files it writes. The option table compares
 * the verdict and the exact error text, and the value parser and the process sort are called
 * directly. The fixture lays out a small /proc tree below a root override, and its Run passes one
 * section through CheckOption and then Collect. The tests then find logs under raw_data/mem and
 * JSON records under json by the prefix of their names. The last test lays out no such tree and
 * looks for a kernel thread among the machine's own processes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "kibo/collectors/mem_collector.h"
#include "mem_test_util.h"
#include "tix/platform/sysroot.h"

namespace kibo {
namespace {

using test::FileWithPrefix;
using test::ParseJson;
using test::Slurp;
using test::SplitLines;
using test::TempTree;

// One row of the option table. The error text is compared in full, so a row also fixes which
// setting is reported when checking ends.
struct CheckCase {
    std::string section;  // the value of "MemCollector", or "" for none
    bool result;
    std::string err;  // standard error, exactly
};

// Each refusal gives its line, then the line of the setting it is about.
TEST(MemCollectorOptions, ChecksAndMessages) {
    // Most lines start with the tag and a colon. The lines about a range, further down, have the
    // tag without one, and the exact comparison depends on this difference.
    const std::string param = "[MemCollector]: parameter MemCollector";
    const std::string missing =
        "[MemCollector]: Error occurs: [MemCollector] MemCollector param is missing!\n" + param;
    const std::string type = "[MemCollector]: Error occurs: Invalid MemCollector param type\n" + param;
    const std::string choice =
        "[MemCollector]: Please correct choice job: [\"system_mem\", \"process_mem\"]\n";
    // Used for whole numbers outside the range, such as 0 and 2001. A count of -1 or 5.0 is
    // refused earlier as a wrong type, with a different first line.
    const std::string countLine =
        "[MemCollector] mem collect count cannot be 0 or larger than 2000!\n"
        "[MemCollector] parameter MemCollector.count: expected a whole number from 1 to 2000, found ";
    const std::string intervalLine =
        "[MemCollector] mem collect interval cannot be 0s or larger than 60s!\n"
        "[MemCollector] parameter MemCollector.interval: expected a whole number of seconds from 1 to 60, "
        "found ";
    // The type's line and the range's line state the one range.
    const std::string whole = ".count: expected a whole number from 1 to 2000, found ";
    // The rows cover a missing section and setting, wrong types, wrong elements inside an array,
    // where the message gives the index as in process[1], and the ends of the ranges. The upper
    // ends 2000 and 60 pass together with job names in mixed case; 2001 and 61 do not.
    const CheckCase cases[] = {
        {"", false, missing + ": expected an object, but it is missing\n"},
        {R"({"job": ["system_mem"], "count": 1, "interval": 1})", false,
         missing + ".process: expected an array, but it is missing\n"},
        {R"({"job": ["system_mem"], "count": 5.0, "interval": 1, "process": []})", false,
         type + whole + "5.0\n"},
        {R"({"job": ["system_mem"], "count": -1, "interval": 1, "process": []})", false,
         type + whole + "-1\n"},
        {R"({"job": "system_mem", "count": 1, "interval": 1, "process": []})", false,
         type + ".job: expected an array, found \"system_mem\"\n"},
        {R"({"job": ["system_mem"], "count": 1, "interval": 1, "process": ["a", 5]})", false,
         "[MemCollector]: Illegal process!\n" + param + ".process[1]: expected a string, found 5\n"},
        {R"({"job": [1], "count": 1, "interval": 1, "process": []})", false,
         "[MemCollector]: Illegal job type!\n" + param + ".job[0]: expected a string, found 1\n"},
        // No job, or a name that is no job, would collect nothing.
        {R"({"job": ["disk"], "count": 1, "interval": 1, "process": []})", false,
         "[MemCollector]: Illegal job name: \"disk\"!\n" + choice + param +
             ".job[0]: expected one of \"system_mem\", \"process_mem\" (in any letter case), found "
             "\"disk\"\n"},
        {R"({"job": [], "count": 1, "interval": 1, "process": []})", false,
         choice + param + ".job: expected a non-empty array of \"system_mem\", \"process_mem\", found []\n"},
        {R"({"job": ["SYSTEM_MEM", "Process_Mem"], "count": 2000, "interval": 60, "process": []})", true, ""},
        {R"({"job": ["system_mem"], "count": 0, "interval": 1, "process": []})", false, countLine + "0\n"},
        {R"({"job": ["system_mem"], "count": 2001, "interval": 1, "process": []})", false,
         countLine + "2001\n"},
        {R"({"job": ["system_mem"], "count": 1, "interval": 0, "process": []})", false, intervalLine + "0\n"},
        {R"({"job": ["system_mem"], "count": 1, "interval": 61, "process": []})", false,
         intervalLine + "61\n"},
    };
    for (const auto& c : cases) {
        // An empty section leaves the key out altogether, which is different from an empty object
        // as its value.
        const std::string text = c.section.empty() ? "{}" : R"({"MemCollector": )" + c.section + "}";
        rapidjson::Document doc = ParseJson(text);
        // Guards the table itself: a typing error in a row must not look like a refusal by the
        // collector.
        ASSERT_FALSE(doc.HasParseError()) << text;
        MemCollector collector("MemCollector");
        testing::internal::CaptureStderr();
        const bool ok = collector.CheckOption(doc, "collector");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.result) << text;
        EXPECT_EQ(err, c.err) << text;
    }
}

// The leading integer is taken and the rest ignored, so "1.5e+06" reads as 1 and "123\n4" as 123.
// 3000000000 is above 2147483647 and is refused, not wrapped.
TEST(MemCollectorValues, ParseMemValueReadsLikeStoi) {
    struct Case {
        std::string text;
        bool ok;
        std::int32_t value;
        std::string err;
    } cases[] = {
        {"123\n4", true, 123, ""},
        {"1.5e+06", true, 1, ""},
        {"-5", true, -5, ""},
        {"abc", false, 0, "[MemCollector]: mem key information doesn't contain an integer. stoi\n"},
        {"3000000000", false, 0, "[MemCollector]: mem key information out of int32 range. stoi\n"},
    };
    for (const auto& c : cases) {
        std::int32_t v = 0;
        testing::internal::CaptureStderr();
        const bool ok = MemCollector::ParseMemValue(c.text, v);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
        // The output is compared on success only; a failed parse makes no promise about it.
        if (ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // A row with only three values is too short to be sorted by its memory figure. It must be
    // refused with a message and not read past its end.
    std::vector<std::vector<std::string>> shortRows{{"1", "2K", "3K"}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(MemCollector::SortProcessMem(shortRows));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[MemCollector]: Failed to get process mem!\n");
}

// A /proc-like tree under the root override.
class MemCollectorRun : public ::testing::Test {
  protected:
    // The override must be in place before a collector runs. The directories json and env_info are
    // made here, while raw_data/mem is left to the collector.
    void SetUp() override {
        tix::platform::SetSysRootForTest(tree_.Path());
        out_ = tree_.Path() + "/out/";
        std::filesystem::create_directories(out_ + "json");
        std::filesystem::create_directories(out_ + "env_info");
    }
    // The override is set through a free function and outlives the fixture, so it is replaced here
    // before the tree it points to goes away.
    void TearDown() override { tix::platform::SetSysRootForTest(""); }

    // Writes the system-wide files. SecPageTables is there with the value 0 as a line that must
    // not be taken for PageTables. Leaving out the Hugetlb line gives a meminfo without one of the
    // items the collector needs.
    void Meminfo(const std::string& pageTables, const std::string& kernelStack, bool hugetlb) {
        tree_.Write("proc/meminfo", "MemTotal:       24682076 kB\nPageTables:  " + pageTables +
                                        " kB\nSecPageTables:   0 kB\nKernelStack:  " + kernelStack + " kB\n" +
                                        (hugetlb ? "Hugetlb:         0 kB\n" : ""));
        // 200 objects of 512 bytes are 102400 bytes, which the tests expect as 100 kB of slab.
        tree_.Write("proc/slabinfo", "slabinfo - version: 2.1\nkmalloc   100 200 512 8 1\n");
        // The 8192 bytes of this area are expected as 8 kB.
        tree_.Write("proc/vmallocinfo", "0x1-0x2 8192 f+0x1 pages=1 vmalloc\n");
    }

    // Writes one process. Rss is twice the given PSS, so the two cannot be mixed up unnoticed, and
    // Private_Clean 1 plus Private_Dirty 2 gives the 3K seen in the results. Pss_Dirty and SwapPss
    // carry values that must not be added to the PSS.
    void Proc(int pid, int pss, const std::string& name) {
        const std::string dir = "proc/" + std::to_string(pid) + "/";
        // The kernel ends arguments with a NUL. It is added as a string of length 1, because a
        // literal "\0" would count as an empty C string.
        tree_.Write(dir + "cmdline", "/usr/bin/" + name + std::string(1, '\0'));
        tree_.Write(dir + "smaps", "00400000-00452000 r-xp 00000000 08:02 1 /usr/bin/" + name + "\nRss:  " +
                                       std::to_string(pss * 2) + " kB\nPss:  " + std::to_string(pss) +
                                       " kB\nPss_Dirty:  7 kB\nPrivate_Clean: 1 kB\nPrivate_Dirty:  2 kB\n"
                                       "AnonHugePages:  0 kB\nSwapPss:  9 kB\n");
        tree_.Write(dir + "status",
                    "Name:\t" + name +
                        "\nUmask:\t0022\nState:\tS (sleeping)\nFDSize:\t64\nVmPeak:\t 9000 kB\n"
                        "VmSize:\t 8000 kB\nVmRSS:\t 100 kB\nVmData:\t 300 kB\nVmStk:\t 132 kB\n"
                        "VmExe:\t 20 kB\nVmLib:\t 1500 kB\nVmPTE:\t 48 kB\nVmSwap:\t 0 kB\n"
                        "Threads:\t3\n");
    }

    // Collect runs only when the options are accepted, with the same document and without a stop
    // flag. The error text is handed back on success too, since some runs succeed with complaints.
    bool Run(const std::string& section, std::string& err) {
        rapidjson::Document doc = ParseJson(R"({"MemCollector": )" + section + "}");
        MemCollector collector("MemCollector");
        testing::internal::CaptureStderr();
        bool ok = collector.CheckOption(doc, "collector") && collector.Collect(doc, out_, nullptr);
        err = testing::internal::GetCapturedStderr();
        return ok;
    }

    TempTree tree_;
    std::string out_;
};

TEST_F(MemCollectorRun, TwelveProcessesGiveATopTenAndTheSharePoolRows) {
    Meminfo("2112", "4960", true);
    // PSS grows with the pid index except for two, so the list order is not the PSS order.
    const int pss[12] = {50, 10, 120, 20, 30, 40, 60, 70, 80, 90, 100, 110};
    for (int i = 0; i < 12; ++i) {
        Proc(100 + i, pss[i], "app" + std::to_string(i));
    }
    // This process is missing from the listings but still counts in the system-wide PSS.
    Proc(300, 5, "bash");  // left out by the process-list filter
    // The line starting with "guard" gives no row in the output. Process 999 has no directory
    // under proc, so its row gets an empty command.
    tree_.Write("proc/sharepool/proc_stat",
                "Spa total size: 4 KB\nspa_num: 1\nPID  Group_ID SP_ALLOC SP_K2U SP_RES VIRT RES Shm PROT\n"
                "guard 0 0\n100  1  4  0  4  8  8  0  rw\n999  2  8  0  8  8  8  0  ro\n");
    std::string err;
    ASSERT_TRUE(
        Run(R"({"job": ["process_mem", "system_mem"], "count": 1, "interval": 1, "process": []})", err))
        << err;
    EXPECT_EQ(err, "");
    const std::string raw = out_ + "raw_data/mem/";

    const std::vector<std::string> log = SplitLines(Slurp(FileWithPrefix(raw, "soc_rud_process_info_1_")));
    ASSERT_EQ(log.size(), 14U);
    EXPECT_EQ(log[1].substr(0, 12), "100         ");
    // For a PSS of 50 the resident size is 100K, and the 3K after the PSS is the sum of the two
    // private figures. Every cell is padded to 12 characters.
    EXPECT_EQ(
        log[1],
        "100         0K          100K        50K         3K          0K          8000K       300K        "
        "132K        20K         1500K       48K         3           64          app0        ");
    // The rows of the log run by process id from 100 to 111, without regard to the PSS.
    EXPECT_EQ(log[12].substr(0, 4), "111 ");

    rapidjson::Document info = ParseJson(Slurp(FileWithPrefix(out_ + "json/", "soc_rud_process_info_1_")));
    ASSERT_TRUE(info.IsObject());
    const auto& top = info["content"][0];
    // The JSON record, unlike the log, is sorted by falling PSS and cut to ten entries.
    ASSERT_EQ(top.Size(), 10U);
    // Process 102 leads with the largest PSS, 120, and twice that, 240, as its resident size. The
    // "_" marks fill positions without a value.
    EXPECT_STREQ(top[0]["info"].GetString(),
                 "102 _ _ _ 8000K 240K 120K 3K 132K 0K 3 _ _ _ 64 _ _ _ _ _ _ 0K 300K 20K 1500K 48K");
    EXPECT_EQ(std::string(top[9]["info"].GetString()).substr(0, 4), "104 ");  // PSS 30; 20 and 10 dropped
    rapidjson::Document st =
        ParseJson(Slurp(FileWithPrefix(out_ + "json/", "soc_rud_process_static_info_1_")));
    ASSERT_EQ(st["content"][0].Size(), 10U);
    // The static record uses the same order, so entry 0 is again process 102.
    EXPECT_STREQ(st["content"][0][0]["info"].GetString(), "102 _ _ _ app2");
    rapidjson::Document full = ParseJson(Slurp(FileWithPrefix(raw, "soc_rud_process_mem_rawdata_info_1_")));
    // The raw record is not cut: all twelve processes are in it, in the order of the log, with 15
    // members to match the 15 columns.
    ASSERT_EQ(full["content"]["process"].Size(), 12U);
    EXPECT_EQ(full["content"]["process"][0].MemberCount(), 15U);
    EXPECT_STREQ(full["content"]["process"][0]["COMMAND"].GetString(), "app0");

    // The system pss counts "Pss:" lines only: 780 of the twelve plus 5 of the filtered one.
    rapidjson::Document sys = ParseJson(Slurp(FileWithPrefix(out_ + "json/", "soc_rud_memory_info_1_")));
    const auto& memInfo = sys["content"][0]["memInfo"];
    EXPECT_STREQ(memInfo["pss"].GetString(), "785");
    EXPECT_STREQ(memInfo["slabInfo"].GetString(), "100");
    EXPECT_STREQ(memInfo["kermod"].GetString(), "8");
    // 785 + 2112 + 100 + 0 + 8 + 4960 = 7965, from the PSS, page tables, slab, huge pages, module
    // memory and kernel stacks.
    EXPECT_STREQ(memInfo["sum"].GetString(), "7965");

    EXPECT_EQ(
        Slurp(FileWithPrefix(raw, "soc_rud_sharepool_mem_info_1_")),
        "Spa total size: 4 KB\nspa_num: 1 \n"
        "PID         Group_ID    SP_ALLOC    SP_K2U      SP_RES      VIRT        RES         Shm         "
        "PROT        COMMAND     \n"
        "100         1           4           0           4           8           8           0           "
        "rw          app0        \n"
        "999         2           8           0           8           8           8           0           "
        "ro                      \n" +
            std::string(12, ' ') + "\n");
    // One smaps log for each of the twelve listed processes; the filtered one gets none.
    int smapsLogs = 0;
    for (const auto& e : std::filesystem::directory_iterator(raw)) {
        smapsLogs += e.path().filename().string().rfind("soc_rud_process_smaps_", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(smapsLogs, 12);
    EXPECT_TRUE(
        SplitLines(Slurp(out_ + "env_info/time_cost.log"))[0].rfind("[MemCollector] cost time: ", 0) == 0);
}

// A name is the whole name of the status text, blanks and tabs included.
TEST_F(MemCollectorRun, RecordsCarryTheWholeNameOfAProcess) {
    Meminfo("2112", "4960", true);
    // A blank and, in the next process, a tab inside the name would cut it short if the status
    // line were split into words.
    Proc(100, 50, "hot runner");
    Proc(101, 40, "tab\tworker");
    Proc(102, 30, "perception_lida");
    tree_.Write("proc/sharepool/proc_stat",
                "Spa total size: 4 KB\nspa_num: 1\nPID  Group_ID SP_ALLOC SP_K2U SP_RES VIRT RES Shm PROT\n"
                "100  1  4  0  4  8  8  0  rw\n");
    std::string err;
    ASSERT_TRUE(Run(R"({"job": ["process_mem"], "count": 1, "interval": 1, "process": []})", err)) << err;
    const std::string raw = out_ + "raw_data/mem/";
    rapidjson::Document full = ParseJson(Slurp(FileWithPrefix(raw, "soc_rud_process_mem_rawdata_info_1_")));
    const auto& rows = full["content"]["process"];
    ASSERT_EQ(rows.Size(), 3U);
    EXPECT_STREQ(rows[0]["COMMAND"].GetString(), "hot runner");
    EXPECT_STREQ(rows[1]["COMMAND"].GetString(), "tab\tworker");
    EXPECT_STREQ(rows[2]["COMMAND"].GetString(), "perception_lida");
    // The share pool rows take the command from the same names, so the blank has to survive there
    // as well.
    EXPECT_NE(Slurp(FileWithPrefix(raw, "soc_rud_sharepool_mem_info_1_")).find("rw          hot runner  "),
              std::string::npos);
    rapidjson::Document st =
        ParseJson(Slurp(FileWithPrefix(out_ + "json/", "soc_rud_process_static_info_1_")));
    // Process 100 comes first because its PSS of 50 is the largest of the three.
    EXPECT_STREQ(st["content"][0][0]["info"].GetString(), "100 _ _ _ hot runner");
}

TEST_F(MemCollectorRun, MissingHugetlbLineWritesNoSystemOutput) {
    Meminfo("2112", "4960", false);
    Proc(100, 10, "app");
    std::string err;
    // The run still succeeds: a meminfo without a needed item is reported and the cycle goes on
    // without its output.
    ASSERT_TRUE(Run(R"({"job": ["system_mem"], "count": 1, "interval": 1, "process": []})", err));
    EXPECT_EQ(err, "[MemCollector]: Failed to collect meminfo item!\n");
    // FileWithPrefix gives an empty text when no file matches. The three checks together show that
    // neither the log nor either JSON file is written with partial figures.
    EXPECT_EQ(FileWithPrefix(out_ + "raw_data/mem/", "soc_rud_meminfo_info_1_"), "");
    EXPECT_EQ(FileWithPrefix(out_ + "raw_data/mem/", "soc_rud_memory_info_1_"), "");
    EXPECT_EQ(FileWithPrefix(out_ + "json/", "soc_rud_memory_info_1_"), "");
}

TEST_F(MemCollectorRun, SumWrapsAsA32BitWordAndABadSharePoolLineDropsThePoolRows) {
    // Both values fit into a signed 32-bit number, but their sum does not.
    Meminfo("2000000000", "2000000000", true);
    Proc(100, 10, "app");
    // A line without a blank cannot be split into its columns, so the good line before it is
    // dropped as well.
    tree_.Write("proc/sharepool/proc_stat", "PID  Group_ID\n100  1  4\nnoblank\n");
    std::string err;
    ASSERT_TRUE(
        Run(R"({"job": ["system_mem", "process_mem"], "count": 1, "interval": 1, "process": []})", err));
    EXPECT_EQ(err,
              "[MemCollector]: Failed to get sharepool value missing!\n"
              "[MemCollector]: Failed to get share pool command!\n");
    rapidjson::Document sys = ParseJson(Slurp(FileWithPrefix(out_ + "json/", "soc_rud_memory_info_1_")));
    // 10 + 2000000000 + 100 + 0 + 8 + 2000000000 wraps to 4000000118 - 2^32.
    EXPECT_STREQ(sys["content"][0]["memInfo"]["sum"].GetString(), "-294967178");
    const std::vector<std::string> meminfo =
        SplitLines(Slurp(FileWithPrefix(out_ + "raw_data/mem/", "soc_rud_meminfo_info_1_")));
    ASSERT_EQ(meminfo.size(), 3U);
    // Seven cells of 12 characters make the 84 compared here. The log shows the same wrapped sum
    // as the JSON record.
    EXPECT_EQ(meminfo[1].substr(0, 84),
              "10          2000000000  100         0           8           2000000000  -294967178  ");
    EXPECT_EQ(FileWithPrefix(out_ + "raw_data/mem/", "soc_rud_sharepool_mem_info_1_"), "");
    // The process log does not depend on the share pool and is written although the pool rows
    // failed.
    EXPECT_NE(FileWithPrefix(out_ + "raw_data/mem/", "soc_rud_process_info_1_"), "");
}

TEST_F(MemCollectorRun, AProcessListThatCannotBeTakenStillPausesAndCounts) {
    // No proc directory under the root: every cycle fails its process list, waits and counts.
    const auto start = std::chrono::steady_clock::now();
    std::string err;
    // The configured count of 2 is used up by failing cycles, so the run ends by itself and
    // reports success.
    ASSERT_TRUE(Run(R"({"job": ["process_mem"], "count": 2, "interval": 1, "process": []})", err));
    // Two cycles at an interval of one second take at least two seconds, so the last cycle pauses
    // as well. Without a pause on failure the loop would race through its count.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(err,
              "[MemCollector]: Failed to get all process pid!\n"
              "[MemCollector]: Failed to get all process pid!\n");
    EXPECT_EQ(FileWithPrefix(out_ + "raw_data/mem/", "soc_rud_sharepool_mem_info_1_"), "");
}

// A kernel thread has no user memory, so its smaps text is empty and no memory figures can be
// taken from it.
TEST(MemCollectorRealProc, AConfiguredKernelThreadFailsTheJobButGetsAnSmapsLog) {
    rapidjson::Document doc = ParseJson(
        R"({"MemCollector": {"job": ["process_mem"], "count": 1, "interval": 1, "process": ["kthreadd"]}})");
    // Serves for the output only; nothing is laid out under it as a proc tree.
    TempTree tree;
    const std::string out = tree.Path() + "/";
    std::filesystem::create_directories(out + "json");
    std::filesystem::create_directories(out + "env_info");
    MemCollector collector("MemCollector");
    ASSERT_TRUE(collector.CheckOption(doc, "collector"));
    testing::internal::CaptureStderr();
    const bool ok = collector.Collect(doc, out, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string smaps = FileWithPrefix(out + "raw_data/mem/", "soc_rud_process_smaps_2_1_");
    // The log for process 2 in cycle 1 tells whether kthreadd was found. Inside a container with
    // its own process ids it usually is not, and the checks below would mean nothing. The decision
    // can only be made after the run.
    if (smaps.empty()) {
        GTEST_SKIP() << "no kthreadd with pid 2 here";
    }
    EXPECT_FALSE(ok);
    // The summary names the process and counts the cycles in which it could not be read, here the
    // only one, and the job fails.
    EXPECT_EQ(err,
              "[MemCollector]: Failed to get process mem!\n"
              "[MemCollector]: Could not read process 2 (\"kthreadd\") in 1 of 1 cycles\n"
              "[MemCollector]: Failed to process mem info!\n");
    // The log is still written, but with two lines of one empty, padded cell each.
    EXPECT_EQ(Slurp(smaps), std::string(12, ' ') + "\n" + std::string(12, ' ') + "\n");
    // With no readable process there are no rows, and the process log is not made at all.
    EXPECT_EQ(FileWithPrefix(out + "raw_data/mem/", "soc_rud_process_info_1_"), "");
}

}  // namespace
}  // namespace kibo
