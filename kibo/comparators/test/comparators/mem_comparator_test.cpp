// The memory comparator on version trees holding memory-collector records (one
// compact JSON record per line, members as the collector writes them).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kibo/comparators/mem_comparator.h"
#include "kibo/test_files.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/text.h"

namespace {

namespace fs = std::filesystem;

using kibo::test_files::Read;
using kibo::test_files::Write;
using tix::testsupport::Lines;

using kibo::test_files::Config;

// Only total and used vary, so the tests can check those two rows against fixed neighbours. The 13
// members of memInfo match the 13 rows that the system table has below its two header lines. No
// newline is added, which lets a test build a file whose last line lacks one.
std::string SystemLine(const std::string& total, const std::string& used) {
    return R"({"objectId":"soc_rud_memory_info","happenTime":"20261217044512308","eventId":"962201576",)"
           R"("content":[{"memInfo":{"total":")" +
           total + R"(","used":")" + used +
           R"(","free":"10764308","shared":"12740","cache":"7405188","avail":"17766476","pss":"6273053",)"
           R"("pagetable":"21244","slabInfo":"357858","hugetlb":"0","kermod":"19876","kernelStack":"4752",)"
           R"("sum":"6676783"}}]})";
}

// An empty rss leaves the RSS member out altogether instead of writing an empty value. VSS is
// fixed at 2920K, so two processes in one sample add up to 5840.
std::string Process(const std::string& command, const std::string& pid, const std::string& rss) {
    return R"({"PID":")" + pid + R"(","HugePages":"0K",)" +
           (rss.empty() ? "" : R"("RSS":")" + rss + R"(",)") +
           R"("PSS":"164K","USS":"148K","SP_ALLOC":"0K","VSS":"2920K","Threads":"1","COMMAND":")" + command +
           "\"}";
}

// One sample: the given objects joined by commas inside content.process. Here content is an
// object, while in SystemLine it is an array with one element.
std::string ProcessLine(const std::vector<std::string>& processes) {
    std::string list;
    for (const std::string& p : processes) {
        list += (list.empty() ? "" : ",") + p;
    }
    return R"({"objectId":"soc_rud_process_mem_rawdata_info","happenTime":"20261217044512347",)"
           R"("eventId":"962201576","content":{"process":[)" +
           list + "]}}";
}

// Each test gets its own temporary directory, with one subdirectory per version and "out" as the
// output tree. Tests write the version files first and then call RunComparison, which reads both
// tables back as lines.
class MemComparatorTest : public ::testing::Test {
  protected:
    // The path has no trailing slash; callers add one where they need it.
    std::string Dir(const std::string& name) const { return tmp_.Path() + "/" + name; }
    // Another stamp gives the version a second system file, which the comparator refuses.
    void System(const std::string& version, const std::string& text, const std::string& stamp = "1") {
        Write(Dir(version) + "/json/soc_rud_memory_info_1_" + stamp + ".data", text);
    }
    void Processes(const std::string& version, const std::string& text) {
        Write(Dir(version) + "/raw_data/mem/soc_rud_process_mem_rawdata_info_1_1.data", text);
    }

    struct Result {
        bool ok{false};
        std::vector<std::string> system;
        std::vector<std::string> process;
        std::string out;
        std::string err;
    };
    // Runs the two calls in the order the comparator needs: CheckOption takes in the jobs and
    // process names, and Compare then works from them, as it is handed an empty configuration
    // here. Both streams are captured before CheckOption, so r.err also holds the lines about
    // single options. A nonzero stop means that the stop was already requested when Compare
    // begins.
    Result RunComparison(const kibo::VersionMap& versions, const std::string& options,
                         std::uint32_t stop = 0) {
        kibo::MemComparator comparator("MemComparator", versions);
        Result r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(comparator.CheckOption(Config(options), "comparator"));
        kibo::StopFlag flag{stop};
        // No manager runs here to prepare the output tree, so the test makes it.
        fs::create_directories(Dir("out") + "/env_info");
        r.ok = comparator.Compare(Config("{}"), Dir("out") + "/", &flag);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        r.system = Lines(Read(Dir("out") + "/csv/mem/mem_system_info.csv"));
        r.process = Lines(Read(Dir("out") + "/csv/mem/mem_process_info.csv"));
        return r;
    }

    tix::testsupport::TempDir tmp_{"kibo-mem-cmp"};
};

// One version with usable data is enough for success: B and C lose their system columns to N/A,
// yet B still fills its process columns. Each problem is told on stderr and the comparison goes
// on.
TEST_F(MemComparatorTest, SystemAndProcessTables) {
    // A: two samples, the last line without its newline. B: two system files.
    // C: a file without any newline.
    System("A", SystemLine("8000000", "1200") + "\n" + SystemLine("8000000", "1301"));
    System("B", SystemLine("1", "1") + "\n");
    System("B", SystemLine("2", "2") + "\n", "2");
    // The missing newline matters only when the file has none at all: A's unterminated second line
    // is still read, as its maximum of 1301 shows, while this file is refused as illegal.
    System("C", SystemLine("3", "3"));
    // Two sleeps in one sample add up; a sample where one of them lacks RSS counts for
    // no RSS; a broken line loses only its own samples.
    Processes("A", ProcessLine({Process("sleep", "1", "2048K"), Process("sleep", "2", "1000K"),
                                Process("bash", "3", "500K")}) +
                       "\n" + ProcessLine({Process("sleep", "1", "2048K"), Process("sleep", "2", "")}) +
                       "\n{broken\n" + ProcessLine({Process("bash", "3", "700K")}) + "\n");
    Processes("B", ProcessLine({Process("zsh", "4", "10K")}) + "\n");
    // B's path ends in a slash and the others do not; both forms must work. The job names are
    // matched whatever their case, the unknown "cpu" gets a line without failing CheckOption, and
    // an empty process list selects every name found.
    Result r =
        RunComparison({{"A", Dir("A")}, {"B", Dir("B") + "/"}, {"C", Dir("C")}},
                      R"({"MemComparator": {"job": ["SYSTEM_MEM", "Process_Mem", "cpu"], "process": []}})");
    ASSERT_TRUE(r.ok) << r.err;
    ASSERT_EQ(r.system.size(), 2U + 13);
    // A version name stands over three columns, min, avg and max, hence the two empty cells after
    // it.
    EXPECT_EQ(r.system[0], "project,A,,,B,,,C,,,");
    EXPECT_EQ(r.system[1], ",min,avg,max,min,avg,max,min,avg,max,");
    EXPECT_EQ(r.system[2], "total,8000000.000000,8000000.000000,8000000.000000,N/A,N/A,N/A,N/A,N/A,N/A,");
    // A's samples are 1200 and 1301, so the average is 2501 / 2 = 1250.5.
    EXPECT_EQ(r.system[3], "used,1200.000000,1250.500000,1301.000000,N/A,N/A,N/A,N/A,N/A,N/A,");
    // The rows keep the member order of memInfo, but two get another label: cache, the fifth
    // member, is at index 2 + 4 = 6 as "buff/cache", and avail follows as "available".
    EXPECT_EQ(r.system[6].substr(0, 11), "buff/cache,");
    EXPECT_EQ(r.system[7].substr(0, 10), "available,");
    EXPECT_NE(r.err.find("[MemComparator] Only one system mem data file should be used!\n"
                         "[MemComparator] Failed to compare [B] system mem data!\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("[MemComparator]: Illegal json file: \"" + Dir("C") +
                         "/json/soc_rud_memory_info_1_1.data\"!\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("[MemComparator]: Illegal job name: \"cpu\"!\n"), std::string::npos);
    EXPECT_NE(r.err.find("[MemComparator] Exception occurs while parsing json file.\n"), std::string::npos);

    // Every name met, in byte order, one block per field.
    ASSERT_EQ(r.process.size(), 5U * (2 + 3 + 1));
    // A block takes six lines: two headers, the three names and an empty line. VSS therefore
    // starts at 0 and RSS at 6. C has no process file but keeps its columns.
    EXPECT_EQ(r.process[0], "process,A(VSS),,,B(VSS),,,C(VSS),,,");
    EXPECT_EQ(r.process[6], "process,A(RSS),,,B(RSS),,,C(RSS),,,");
    // bash appears in the first and the last sample only, giving (500 + 700) / 2 = 600. The sample
    // without it is not counted as zero, and the broken line between them costs nothing else.
    EXPECT_EQ(r.process[8], "bash,500.000000,600.000000,700.000000,N/A,N/A,N/A,N/A,N/A,N/A,");
    // The first sample gives 2048 + 1000 = 3048. In the second, one sleep has no RSS, so the
    // other's 2048 is dropped too; otherwise the minimum would be 2048.
    EXPECT_EQ(r.process[9], "sleep,3048.000000,3048.000000,3048.000000,N/A,N/A,N/A,N/A,N/A,N/A,");
    EXPECT_EQ(r.process[10], "zsh,N/A,N/A,N/A,10.000000,10.000000,10.000000,N/A,N/A,N/A,");
    EXPECT_EQ(r.process[11], "");
    // The missing RSS spoils that field alone: both samples still count for VSS, each with 2 *
    // 2920 = 5840.
    EXPECT_EQ(r.process[3], "sleep,5840.000000,5840.000000,5840.000000,N/A,N/A,N/A,N/A,N/A,N/A,");
}

// With the flag set from the start, the first version is still read in full, the others stay N/A,
// and the tables are saved with a successful result.
TEST_F(MemComparatorTest, ChosenProcessesAndStopAfterTheFirstVersion) {
    for (const char* v : {"A", "B", "C"}) {
        System(v, SystemLine("100", "50") + "\n");
        Processes(v, ProcessLine({Process("sleep", "1", "2048K")}) + "\n");
    }
    Result r = RunComparison(
        {{"A", Dir("A")}, {"B", Dir("B")}, {"C", Dir("C")}},
        R"({"MemComparator": {"job": ["system_mem", "process_mem"], "process": ["nobody", "sleep"]}})", 1);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.out.find("[MemComparator] Stop compare data, please wait for saving data.\n"),
              std::string::npos);
    EXPECT_EQ(r.system[2], "total,100.000000,100.000000,100.000000,N/A,N/A,N/A,N/A,N/A,N/A,");
    // A configured name that no version has still gets its row. With two names a block is five
    // lines long, so RSS starts at 5 and its sleep row is at 5 + 2 + 1 = 8.
    EXPECT_EQ(r.process[2], "nobody,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,");
    EXPECT_EQ(r.process[8], "sleep,2048.000000,2048.000000,2048.000000,N/A,N/A,N/A,N/A,N/A,N/A,");
}

TEST_F(MemComparatorTest, NothingToCompareUnwritableTableAndOptionErrors) {
    // No version, or none whose data could be read: no table, and a failure.
    fs::create_directories(Dir("empty"));
    for (const kibo::VersionMap& versions : {kibo::VersionMap{}, kibo::VersionMap{{"empty", Dir("empty")}}}) {
        Result r = RunComparison(versions, R"({"MemComparator": {"job": ["system_mem"], "process": []}})");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.err.find("[MemComparator] No version could be compared, no table written.\n"),
                  std::string::npos)
            << r.err;
        // This has to be checked before the next step puts a directory at the same path.
        EXPECT_FALSE(fs::exists(Dir("out") + "/csv/mem/mem_system_info.csv"));
    }

    System("A", SystemLine("8000000", "1200") + "\n");
    // A directory in the table's place makes opening it for writing fail.
    fs::create_directories(Dir("out") + "/csv/mem/mem_system_info.csv");
    Result r =
        RunComparison({{"A", Dir("A")}}, R"({"MemComparator": {"job": ["system_mem"], "process": []}})");
    EXPECT_FALSE(r.ok);
    const std::string table = Dir("out") + "/csv/mem/mem_system_info.csv";
    // rfind with position 0 matches only at the very start, so this must be the first output on
    // stderr. The reason after the last colon is left open.
    EXPECT_EQ(
        r.err.rfind("[MemComparator] Failed to open file " + table + "\n[MemComparator] " + table + ": ", 0),
        0U)
        << r.err;
    EXPECT_NE(r.err.find("[MemComparator] Failed to save system comparison data.\n"), std::string::npos)
        << r.err;

    // Each refusal gives its line, then the line of the setting it is about.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"MemComparator": {"job": []}})",
         "[MemComparator] MemComparator param is missing!\n"
         "[MemComparator] parameter MemComparator.process: expected an array, but it is missing\n"},
        {R"({"MemComparator": {"job": {}, "process": []}})",
         "[MemComparator] Invalid MemComparator param type, [job] and [process] should be array!\n"
         "[MemComparator] parameter MemComparator.job: expected an array, found {}\n"},
        {R"({"MemComparator": {"job": [], "process": [1]}})",
         "[MemComparator] Parameter in [process] should be String!\n"
         "[MemComparator] parameter MemComparator.process[0]: expected a string, found 1\n"},
        {R"({"MemComparator": {"job": [true], "process": []}})",
         "[MemComparator]: Parameter in [job] should be String!\n"
         "[MemComparator]: parameter MemComparator.job[0]: expected a string, found true\n"},
    };
    // CheckOption needs no version data, so an empty version map will do. A fresh comparator per
    // case keeps one refusal from affecting the next.
    for (const auto& c : cases) {
        kibo::MemComparator comparator("MemComparator", {});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(comparator.CheckOption(Config(c.first), "comparator")) << c.first;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.second), std::string::npos) << c.first;
    }
}

}  // namespace
