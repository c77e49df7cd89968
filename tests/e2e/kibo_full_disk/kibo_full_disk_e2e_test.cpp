// kibo run for real with its output tree on a small tmpfs that fills up: a collector or
// analyzer whose file could not be written whole fails its job with the reason and the
// run ends with 255; nothing cut or empty is left that reads like a result, and an
// analysis that could not be written leaves the earlier one of the tree as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo_tree.h"
#include "process.h"
#include "tix/testsupport/tmpfs.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

std::string Config(const std::string& collect, const std::string& analyze, const std::string& history,
                   const std::string& sections) {
    return R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [)" + collect +
           R"(], "analyzeMode": [)" + analyze +
           R"(], "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}},
 "historyDataPath": ")" +
           history + R"("}, )" + sections + "}";
}

std::string MemAnalyzer(const char* threshold) {
    return std::string(
               R"("MemAnalyzer": {"job": ["system_mem", "process_mem"], "peak_trought_threshold": )") +
           threshold + R"(, "system_field": "used", "process_field": "RSS", "process": []})";
}

// Fills the file system of the directory with the file ".filler" in it, then frees
// `leave` bytes of it again: a full disk with that much room left.
bool FillDisk(const std::string& dir, off_t leave) {
    const std::string filler = dir + "/.filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string block(4096, 'x');
    off_t size = 0;
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
        size += static_cast<off_t>(block.size());
    }
    const bool freed = ::ftruncate(fd, size > leave ? size - leave : 0) == 0;
    ::close(fd);
    return freed;
}

// The files below the directory that would read like a result but are none: an empty
// file, a temporary left behind, a record line that is no JSON object, a record, log or
// table not ended by its line feed. Of env_info/ only the cost-time log counts.
std::vector<std::string> CutOrEmptyFiles(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        const bool envFile = e.path().parent_path().filename() == "env_info" && name != "time_cost.log";
        if (!e.is_regular_file() || name == ".filler" || envFile) {
            continue;
        }
        const std::string text = ReadFile(e.path().string());
        const std::string ext = e.path().extension().string();
        const bool perfData = text.compare(0, 7, "PERFILE") == 0;
        const bool textFile = ext == ".log" || ext == ".csv" || ext == ".script" || ext == ".txt" ||
                              ext == ".unfold" || (ext == ".data" && !perfData);
        if (text.empty()) {
            found.push_back("empty: " + e.path().string());
        } else if (name.find(".tmp") != std::string::npos) {
            found.push_back("temporary: " + e.path().string());
        } else if (textFile && text.back() != '\n') {
            found.push_back("cut: " + e.path().string());
        } else if (ext == ".data" && !perfData) {
            for (const std::string& line : Lines(text)) {
                rapidjson::Document doc;
                if (doc.Parse(line.c_str()).HasParseError() || !doc.IsObject()) {
                    found.push_back("cut record: " + e.path().string());
                    break;
                }
            }
        }
    }
    return found;
}

// The text of every file of the directory (not below), by name.
std::map<std::string, std::string> Texts(const std::string& dir) {
    std::map<std::string, std::string> texts;
    for (const std::string& name : Files(dir)) {
        texts[name] = ReadFile(dir + name);
    }
    return texts;
}

class KiboFullDisk : public ::testing::Test, protected KiboTree {
  protected:
    KiboFullDisk() : KiboTree("kibo_full_disk", Proc::kLink, "kibo-full-disk-e2e") {}

    RunResult Kibo(const std::string& config) { return KiboTree::Run(config, 120000); }

    // A tmpfs of that size below which kibo makes its run directories.
    std::unique_ptr<tix::testsupport::TmpfsMount> MountRunDisk(const std::string& size) {
        return std::make_unique<tix::testsupport::TmpfsMount>(Disk(), "size=" + size + ",mode=0700");
    }
    std::string Disk() const { return root_ + "/opt/usr/mnt"; }

    // The collector run alone with its tree on a tmpfs of that size, full but for room
    // bytes; the tmpfs stays in disk, whose Mounted() tells whether it ran.
    RunResult CollectOnFullDisk(const std::string& size, off_t room, const std::string& collector,
                                const std::string& section,
                                std::unique_ptr<tix::testsupport::TmpfsMount>& disk) {
        disk = MountRunDisk(size);
        if (!disk->Mounted()) {
            return {};
        }
        EXPECT_TRUE(FillDisk(Disk(), room));
        return Kibo(Config("\"" + collector + "\"", "", "", section));
    }
};

TEST_F(KiboFullDisk, ACollectionThatFillsTheDiskFailsWithItsReasonAndLeavesNothingCut) {
    struct Case {
        const char* collector;
        const char* section;
        off_t room;  // left on the disk before the run
        const char* line;
    } cases[] = {
        // Records and logs appended cycle by cycle, the disk full in the first cycles.
        {"MemCollector",
         R"("MemCollector": {"job": ["system_mem", "process_mem"], "count": 5, "interval": 1, "process": []})",
         32 * 1024, "[MemCollector]: writing "},
        // Logs and a record written at the end of the sampling.
        {"CpuCollector",
         R"("CpuCollector": {"job": ["global", "core"], "interval": 1.0, "count": 2, "process": ["sh"],
            "thread_collector": true, "json_output": true})",
         4096, "[CpuCollector] writing "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collector);
        std::unique_ptr<tix::testsupport::TmpfsMount> disk;
        const RunResult r = CollectOnFullDisk("256k", c.room, c.collector, c.section, disk);
        if (!disk->Mounted()) {
            GTEST_SKIP() << disk->Problem();
        }
        const std::string run = RunDir();
        ASSERT_FALSE(run.empty()) << r.out << r.err;
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        // Told once, with the reason; the later writes were not tried.
        const std::regex told(std::regex_replace(c.line, std::regex(R"([\[\]])"), R"(\$&)") + run +
                              "[^\n]* failed: No space left on device\n");
        EXPECT_TRUE(std::regex_search(r.err, told)) << r.err;
        EXPECT_EQ(Count(r.err, c.line), 1U) << r.err;
        EXPECT_TRUE(Has(r.err, "[KiboManager] collector mode " + std::string(c.collector) + " failed!\n"))
            << r.err;
        EXPECT_EQ(CutOrEmptyFiles(run), std::vector<std::string>{});
        disk.reset();
    }
}

// Every collector family whose files an outside tool writes (strace, perf script, perf
// sched, grep and ps, perf stat -o, perf bench, valgrind): the disk runs full while the tool
// writes, the job fails naming the disk, and what the tool wrote is removed or cut back
// to whole.
TEST_F(KiboFullDisk, WhatAToolWroteOnAFullDiskIsRemovedAndTheJobSaysWhy) {
    auto busy =
        StartUnderName(Which("sh"), root_ + "/bin", "kbfull", {"-c", "while :; do echo x > /dev/null; done"});
    ASSERT_TRUE(ShowsName(*busy, "kbfull"));
    const RunResult perf =
        RunProgram({{Which("perf"), "record", "-o", root_ + "/probe.data", "--", "true"}, {}, {}, ""});
    const RunResult trace = RunProgram({{Which("strace"), "-o", "/dev/null", "true"}, {}, {}, ""});
    const RunResult valgrind = RunProgram({{Which("valgrind"), "--tool=none", "true"}, {}, {}, ""}, 120000);
    struct Case {
        const char* collector;
        const RunResult* probe;  // the tool doing what the collector asks of it, here
        off_t room;
        std::string section;
        const char* reason;  // the job's own line, before "No space left on device"
    } cases[] = {
        {"SysCallCollector", &trace, 16 * 1024,
         R"("SysCallCollector": {"process": ["kbfull"], "duration": 1, "saveDetailsToJson": false})",
         "\\[SysCallCollector\\] strace of kbfull \\(pid: \\d+\\) failed: "
         "[^\n]*soc_sys_call_info_kbfull_1_\\d{17}\\.log: "},
        {"HotFunCollector", &perf, 16 * 1024,
         R"("HotFunCollector": {"job": ["global"], "json_output": true, "duration": 1, "top": 10})",
         "\\[HotFunCollector\\] global recording failed: [^\n]*: "},
        {"SchedCollector", &perf, 16 * 1024,
         R"("SchedCollector": {"job": ["global"], "count": 1,
            "sched": {"is_call_record": false, "duration": 1, "topN": 10, "sorted": "max"}})",
         "\\[SchedCollector\\] global recording failed: [^\n]*: "},
        {"SchedCollector", &trace, 0,
         R"("SchedCollector": {"job": ["priority_affinity"], "count": 1,
            "priority_affinity": {"process": ["kbfull"], "thread": ["kbfull"]}})",
         "\\[kibo_utils\\] writing [^\n]*/raw_data/sched/sched_[^\n]* failed: "},
        {"TopdownCollector", &perf, 0,
         R"("TopdownCollector": {"job": ["global"], "process": [], "core": [], "duration": 1})",
         "\\[kibo_utils\\] writing [^\n]*/raw_data/topdown/[^\n]* failed: "},
        {"BenchCollector", &perf, 0, R"("BenchCollector": {"job": ["pipe"]})",
         "\\[kibo_utils\\] writing [^\n]*/raw_data/bench/bench_sched_pipe_[^\n]* failed: "},
        // valgrind writes its profile as the program ends (here at once: sleep without
        // an argument).
        {"CacheGrindCollector", &valgrind, 0,
         R"("CacheGrindCollector": {"process": ["kbvg"], "duration": 30},
            "ProcessRunSetting": {"kbvg": {"bin_path": ")" +
             Which("sleep") + R"(", "env_variables": {}}})",
         "\\[kibo_utils\\] writing [^\n]*/raw_data/cachegrind/cachegrind_kbvg_\\d{17}\\.log failed: "},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collector);
        if (c.probe->status != 0) {
            skipped += std::string(c.collector) + ": the tool is not permitted here\n";
            continue;
        }
        std::unique_ptr<tix::testsupport::TmpfsMount> disk;
        const RunResult r = CollectOnFullDisk("1m", c.room, c.collector, c.section, disk);
        if (!disk->Mounted()) {
            GTEST_SKIP() << disk->Problem();
        }
        const std::string run = RunDir();
        ASSERT_FALSE(run.empty()) << r.out << r.err;
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string(c.reason) + "No space left on device")))
            << r.err;
        EXPECT_FALSE(Has(r.err, "check your config about [thread]")) << r.err;
        EXPECT_EQ(CutOrEmptyFiles(run), std::vector<std::string>{}) << r.err;
        disk.reset();
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// The memory collector's cycle that the disk cannot hold is taken back from every file
// of it: each log and record holds the same cycles.
TEST_F(KiboFullDisk, AMemoryCycleIsTakenBackFromEveryFile) {
    auto napper = StartUnderName(Which("sleep"), root_ + "/bin", "kbmem", {"600"});
    ASSERT_TRUE(ShowsName(*napper, "kbmem"));
    const std::string pid = std::to_string(napper->Pid());
    // One cycle takes about 70 KiB of the disk (4 KiB pages), the smaps log 30 KiB more
    // for each further one: room for one to three cycles and part of the next.
    std::size_t kept = 0;
    for (off_t room : {off_t{80 * 1024}, off_t{100 * 1024}, off_t{120 * 1024}, off_t{140 * 1024}}) {
        SCOPED_TRACE(room);
        std::unique_ptr<tix::testsupport::TmpfsMount> disk;
        const RunResult r = CollectOnFullDisk("1m", room, "MemCollector",
                                              R"("MemCollector": {"job": ["system_mem", "process_mem"],
                                                  "count": 6, "interval": 1, "process": ["kbmem"]})",
                                              disk);
        if (!disk->Mounted()) {
            GTEST_SKIP() << disk->Problem();
        }
        const std::string run = RunDir();
        ASSERT_FALSE(run.empty()) << r.out << r.err;
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        // A record line per cycle in every record, a snapshot per cycle in the target's
        // smaps log (each starts with its first mapping), three lines per cycle in the
        // meminfo log.
        std::vector<std::size_t> records;
        for (const std::string dir : {"json/", "raw_data/mem/"}) {
            for (const std::string& name : FilesWith(run + dir, "soc_rud_")) {
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".data") == 0) {
                    records.push_back(Count(ReadFile(run + dir + name), "\n"));
                }
            }
        }
        const std::size_t cycles = records.empty() ? 0 : records.front();
        for (std::size_t n : records) {
            EXPECT_EQ(n, cycles) << r.err;
        }
        const std::string smaps = OneFile(run + "raw_data/mem/", "soc_rud_process_smaps_" + pid + "_");
        const std::string text = smaps.empty() ? "" : ReadFile(smaps);
        EXPECT_EQ(text.empty() ? 0 : Count(text, text.substr(0, text.find('\n') + 1)), cycles) << r.err;
        const std::string meminfo = OneFile(run + "raw_data/mem/", "soc_rud_meminfo_info_");
        EXPECT_EQ(meminfo.empty() ? 0 : Count(ReadFile(meminfo), "\n"), 3 * cycles) << r.err;
        EXPECT_EQ(CutOrEmptyFiles(run), std::vector<std::string>{});
        kept = std::max(kept, cycles);
        disk.reset();
        fs::remove_all(Disk());
    }
    EXPECT_GE(kept, 1U) << "no run kept a cycle: the disk sizes no longer fit";
}

TEST_F(KiboFullDisk, AnAnalysisThatCannotBeWrittenLeavesTheEarlierOneWhole) {
    auto disk = MountRunDisk("8m");
    if (!disk->Mounted()) {
        GTEST_SKIP() << disk->Problem();
    }
    // A real collection, then its analysis, with room enough.
    RunResult r = Kibo(Config(R"("MemCollector")", "", "",
                              R"("MemCollector": {"job": ["system_mem", "process_mem"], "count": 3,
                                  "interval": 1, "process": []})"));
    const std::string tree = RunDir();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(tree.empty());
    r = Kibo(Config("", R"("MemAnalyzer")", tree, MemAnalyzer("0.2")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::map<std::string, std::string> json = Texts(tree + "json/");
    ASSERT_EQ(json.size(), 6U) << r.out << r.err;  // 4 of the collector, 2 of the analyzer
    const std::string cost = ReadFile(tree + "env_info/time_cost.log");

    // Another analysis on the full disk: refused whole, the first one stays as it was.
    ASSERT_TRUE(FillDisk(tree, 0));
    r = Kibo(Config("", R"("MemAnalyzer")", tree, MemAnalyzer("0.5")));
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("\\[MemAnalyzer\\] writing " + tree +
                          "json/soc_rud_[a-z]+_ana_1_\\d{17}\\.data failed: No space left on device\n")))
        << r.err;
    EXPECT_TRUE(Has(r.err, "[KiboManager] analyzers mode MemAnalyzer failed!\n")) << r.err;
    EXPECT_EQ(Texts(tree + "json/"), json);
    EXPECT_EQ(ReadFile(tree + "env_info/time_cost.log"), cost);
    EXPECT_EQ(CutOrEmptyFiles(tree), std::vector<std::string>{});
}

}  // namespace
