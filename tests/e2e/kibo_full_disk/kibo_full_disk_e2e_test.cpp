// kibo run for real with its output tree on a small tmpfs that fills up: a collector or
// analyzer whose file could not be written whole fails its job with the reason and the
// run ends with 255; nothing cut or empty is left that reads like a result, and an
// analysis that could not be written leaves the earlier one of the tree as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo_tree.h"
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
        if (text.empty()) {
            found.push_back("empty: " + e.path().string());
        } else if (name.find(".tmp") != std::string::npos) {
            found.push_back("temporary: " + e.path().string());
        } else if ((ext == ".data" || ext == ".log" || ext == ".csv") && text.back() != '\n') {
            found.push_back("cut: " + e.path().string());
        } else if (ext == ".data") {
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
        auto disk = MountRunDisk("256k");
        if (!disk->Mounted()) {
            GTEST_SKIP() << disk->Problem();
        }
        ASSERT_TRUE(FillDisk(Disk(), c.room));
        const RunResult r = Kibo(Config("\"" + std::string(c.collector) + "\"", "", "", c.section));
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
