// The CPU usage collector: its option table, the samples, logs and records built
// from top and ps output captured on a real machine, and short real runs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>

#include "kibo/collectors/cpu_collector.h"
#include "kibo/utils/utils.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/text.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;

// The collector's inner steps, reachable from the tests.
class Cpu : public CpuCollector {
  public:
    Cpu() : CpuCollector("CpuCollector") {}
    using CpuCollector::BuildCpuRecord;
    using CpuCollector::BuildSampleLists;
    using CpuCollector::coresSamples_;
    using CpuCollector::cpuData_;
    using CpuCollector::ExtractCpuValues;
    using CpuCollector::GetSampleTimeStamp;
    using CpuCollector::globalSamples_;
    using CpuCollector::KeepCompleteSamples;
    using CpuCollector::ListAllThreads;
    using CpuCollector::param_;
    using CpuCollector::rawDataDir_;
    using CpuCollector::selectedSamples_;
    using CpuCollector::threadSamples_;
    using CpuCollector::top10Groups_;
    using CpuCollector::usageSamples_;
    using CpuCollector::WriteRawData;
};

std::vector<std::string> FixtureLines(const std::string& name) {
    std::ifstream in(std::string(KIBO_CPU_FIXTURES) + "/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

rapidjson::Document Config(const std::string& section) {
    rapidjson::Document doc;
    doc.Parse(("{\"CpuCollector\": " + section + "}").c_str());
    EXPECT_FALSE(doc.HasParseError()) << section;
    return doc;
}

std::string Section(const std::string& jobs, const std::string& processes, bool json = true,
                    const std::string& interval = "1.0", const std::string& count = "3") {
    return R"({"job": [)" + jobs + R"(], "interval": )" + interval + R"(, "process": [)" + processes +
           R"(], "count": )" + count + R"(, "thread_collector": false, "json_output": )" +
           (json ? "true" : "false") + "}";
}

const char kBase[] = "20261217023355100";

// A collector fed with the captured output of one 3-iteration run.
void Feed(Cpu& c, const std::string& section) {
    ASSERT_TRUE(c.CheckOption(Config(section), "collector"));
    c.cpuData_.count_ = c.param_.count_;
    c.cpuData_.topGlobalLines_ = FixtureLines("top_global.txt");
    c.cpuData_.topCoresLines_ = FixtureLines("top_cores.txt");
    c.cpuData_.topThreadLines_ = FixtureLines("top_threads.txt");
    for (const char* listing : {"ps_1.txt", "ps_2.txt", "ps_3.txt"}) {
        for (std::string& line : FixtureLines(listing)) {
            c.cpuData_.psLines_.push_back(std::move(line));
        }
        c.cpuData_.psLines_.emplace_back();
    }
    c.cpuData_.globalTimeStamp_ = kBase;
    c.cpuData_.coresTimeStamp_ = kBase;
    c.cpuData_.threadTimeStamp_ = kBase;
}

std::string FirstField(const std::string& line) {
    std::istringstream in(line);
    std::string f;
    in >> f;
    return f;
}

class CpuCollectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tree_.Path() + "/";
        fs::create_directories(dir_ + "json");
        fs::create_directories(dir_ + "env_info");
    }

    std::vector<std::string> Logs() const {
        std::vector<std::string> names;
        if (fs::exists(dir_ + "raw_data/cpu")) {
            for (const auto& e : fs::directory_iterator(dir_ + "raw_data/cpu")) {
                names.push_back(e.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    tix::testsupport::TempDir tree_{"kibo-cpu"};
    std::string dir_;
};

// Each refusal gives its line, then the line of the setting it is about.
TEST_F(CpuCollectorTest, OptionTable) {
    const std::string type = "[CpuCollector] Error occurs: Invalid CpuCollector param type\n";
    const std::string param = "[CpuCollector] parameter CpuCollector";
    const std::string countText =
        param +
        ".count: expected a whole number of samples from 1 to 4294967295 (above 600 taken as 600), found ";
    const std::string count = type + countText;
    const std::string value = "[CpuCollector] Error occurs: Invalid CpuCollector param value\n";
    const std::string interval =
        param +
        ".interval: expected a number of seconds above 0 and at most 3600, written with a fraction, such as "
        "1.0, found ";
    struct Case {
        std::string section;
        bool ok;
        std::string err;
        std::string out;
        std::uint32_t count;
    } cases[] = {
        {Section(R"("global")", "", true, "5.0", "600"), true, "", "", 600},
        {Section(R"("global")", "", true, "0.5", "601"), true, "",
         "[CpuCollector] over the CPU collect counts limit, resize it to 600\n", 600},
        {Section(R"("global")", "", true, "5.0", "0"), false, value + countText + "0\n", "", 1},
        // An interval written as a whole number: the type line, then the one naming the key.
        {Section(R"("global")", "", true, "5", "3"), false, type + interval + "5\n", "", 1},
        // What `top -d` refuses is refused here, with the same text.
        {Section(R"("global")", "", true, "-1.0", "3"), false, value + interval + "-1.0\n", "", 1},
        {Section(R"("global")", "", true, "0.0", "3"), false, value + interval + "0.0\n", "", 1},
        {Section(R"("global")", "", true, "3600.5", "3"), false, value + interval + "3600.5\n", "", 1},
        {Section(R"("global")", "", true, "0.01", "3"), true, "", "", 3},
        {Section(R"("global", "globl")", ""), false,
         "[CpuCollector] Illegal job: globl\n" + param +
             ".job[1]: expected one of \"global\", \"core\", \"selected_process\", found \"globl\"\n",
         "", 1},
        {Section(R"("global")", "", true, "5.0", "-1"), false, count + "-1\n", "", 1},
        {Section(R"("global")", "", true, "5.0", "2.5"), false, count + "2.5\n", "", 1},
        {Section(R"("global")", "", true, "5.0", "4294967296"), false, count + "4294967296\n", "", 1},
        {R"({"job": [], "interval": 1.0, "process": [], "count": 3, "thread_collector": 1, "json_output": true})",
         false, type + param + ".thread_collector: expected true or false, found 1\n", "", 1},
        {R"({"job": [], "interval": 1.0, "count": 3, "thread_collector": true, "json_output": true})", false,
         "[CpuCollector] Failed to parse 'process' field in config file.\n" + type + param +
             ".process: expected an array, but it is missing\n",
         "", 1},
        {R"({"interval": 1.0})", false,
         "[CpuCollector] Failed to parse 'job' field in config file.\n" + type + param +
             ".job: expected an array, but it is missing\n",
         "", 1},
        {R"([1, 2])", false,
         "[CpuCollector] Failed to parse 'CpuCollector' field in config file.\n" + type + param +
             ": expected an object, found [1,2]\n",
         "", 1},
        {Section(R"("global", 3)", ""), false,
         "[CpuCollector] Illegal job type, should be string.\n" + param +
             ".job[1]: expected a string, found 3\n",
         "", 1},
        {Section(R"("global")", R"("sh", false)"), false,
         "[CpuCollector] Illegal process type, should be string.\n" + param +
             ".process[1]: expected a string, found false\n",
         "", 3},
    };
    for (const Case& k : cases) {
        Cpu c;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool ok = c.CheckOption(Config(k.section), "parallelCollector");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), k.err) << k.section;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), k.out) << k.section;
        EXPECT_EQ(ok, k.ok) << k.section;
        EXPECT_EQ(c.param_.count_, k.count) << k.section;
    }
    Cpu missing;
    rapidjson::Document none;
    none.Parse("{}");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(missing.CheckOption(none, "collector"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[CpuCollector] Failed to parse 'CpuCollector' field in config file.\n" + type + param +
                  ": expected an object, but it is missing\n");
}

TEST_F(CpuCollectorTest, SamplesOfThreeTopIterations) {
    Cpu c;
    Feed(c, Section(R"("core", "global", "selected_process")", R"("sh", "sh")"));
    c.BuildSampleLists();

    // Usage: three samples at B, B + 1 s, B + 2 s, each starting with the top line; no empty lines.
    ASSERT_EQ(c.usageSamples_.size(), 3U);
    const char* times[] = {"20261217023355100", "20261217023356100", "20261217023357100"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& s = c.usageSamples_[i];
        EXPECT_EQ(s[0], times[i]);
        EXPECT_EQ(FirstField(s[1]), "top");
        for (const std::string& line : s) {
            EXPECT_FALSE(FirstField(line).empty());
        }
    }
    // Global: the time line and the summary lines only.
    ASSERT_EQ(c.globalSamples_.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& s = c.globalSamples_[i];
        ASSERT_EQ(s.size(), 6U);  // time, top, Tasks, %Cpu(s), MiB Mem, MiB Swap
        EXPECT_EQ(s[0], times[i]);
        EXPECT_EQ(FirstField(s[3]), "%Cpu(s):");
    }
    // Cores: two CPUs per top line become two lines; the memory lines leave nothing.
    ASSERT_EQ(c.coresSamples_.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& s = c.coresSamples_[i];
        ASSERT_EQ(s.size(), 11U);  // time, top, Tasks, Cpu0 .. Cpu7
        EXPECT_EQ(s[0], times[i]);
        EXPECT_EQ(FirstField(s[3]), "Cpu0");
        EXPECT_EQ(FirstField(s[10]), "Cpu7");
    }
    // Threads: 288 threads listed, 10 kept per iteration.
    ASSERT_EQ(c.threadSamples_.size(), 3U);
    for (const auto& s : c.threadSamples_) {
        EXPECT_EQ(s.size(), 11U);
    }
    // "sh" given twice: each matching top line twice (five sh in iteration 1).
    ASSERT_EQ(c.selectedSamples_.size(), 3U);
    EXPECT_EQ(c.selectedSamples_[0].size(), 1U + 2U * 5U);
    EXPECT_EQ(c.selectedSamples_[0][1], c.selectedSamples_[0][2]);

    // The logs: each line with a line feed, an empty line after each sample.
    c.rawDataDir_ = dir_;
    c.WriteRawData(nullptr);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.is_regular_file()) {
            names.push_back(e.path().filename().string());
        }
    }
    ASSERT_EQ(names.size(), 5U);
    for (const std::string& name : names) {
        std::ifstream in(dir_ + name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (name.rfind("cpu_cores_1_", 0) == 0) {
            std::string expected;
            for (const auto& s : c.coresSamples_) {
                for (const auto& line : s) {
                    expected += line + "\n";
                }
                expected += "\n";
            }
            EXPECT_EQ(text, expected);
            EXPECT_EQ(text.compare(0, 18, std::string(times[0]) + "\n"), 0);
        }
    }
}

TEST_F(CpuCollectorTest, RecordsFromTheCapturedRun) {
    Cpu c;
    Feed(c, Section(R"("global", "core", "selected_process")", R"("sh", "sh", "i28late")"));
    c.cpuData_.processThreads_["30773"] = FixtureLines("ps_threads_30773.txt");
    ::testing::internal::CaptureStdout();
    c.BuildSampleLists();
    ::testing::internal::GetCapturedStdout();
    for (std::uint32_t k = 0; k < 3; ++k) {
        rapidjson::Document r = c.BuildCpuRecord(k);
        ASSERT_TRUE(r.IsObject());
        std::string time;
        ASSERT_TRUE(c.GetSampleTimeStamp(kBase, k, time));
        EXPECT_EQ(r["happenTime"].GetString(), time);
        EXPECT_STREQ(r["eventId"].GetString(), "962201576");
        EXPECT_STREQ(r["objectId"].GetString(), "soc_rud_cpu_usage_info");
        const auto& content = r["content"];
        const auto& cpu = content["cpu"];
        ASSERT_EQ(cpu.Size(), 9U);  // the machine, then Cpu0 .. Cpu7
        EXPECT_EQ(cpu[0]["cpuId"].GetInt(), -1);
        for (rapidjson::SizeType i = 1; i < 9; ++i) {
            EXPECT_EQ(cpu[i]["cpuId"].GetInt(), static_cast<int>(i) - 1);
            std::istringstream values(cpu[i]["cpuInfo"].GetString());
            int n = 0;
            for (double v; values >> v;) {
                ++n;
            }
            EXPECT_EQ(n, 8);
        }
        // Ten busiest processes of listing k; the thread lines only for the pid that has them.
        const auto& top10 = content["top10Procs"];
        ASSERT_EQ(top10.Size(), 10U);
        for (const auto& p : top10.GetArray()) {
            const std::string line = p["procInfo"].GetString();
            EXPECT_EQ(p["top10Threads"].Size(), line.find(" 30773 ") != std::string::npos ? 10U : 0U) << line;
        }
        // "sh" twice gives each line once; i28late starts after listing 0.
        const auto& selected = content["selectedProcs"];
        bool late = false;
        std::size_t sh = 0;
        for (const auto& p : selected.GetArray()) {
            const std::string line = p["procInfo"].GetString();
            late = late || line.find(" i28late") != std::string::npos;
            sh += line.size() > 3 && line.compare(line.size() - 3, 3, " sh") == 0 ? 1u : 0u;
        }
        EXPECT_EQ(late, k != 0) << k;
        EXPECT_EQ(sh, k == 2 ? 4U : 5U) << k;
    }
    // A sample beyond every list: empty arrays, the record is still made.
    rapidjson::Document r = c.BuildCpuRecord(5);
    ASSERT_TRUE(r.IsObject());
    EXPECT_EQ(r["content"]["cpu"].Size(), 0U);
    EXPECT_EQ(r["content"]["top10Procs"].Size(), 0U);
    EXPECT_EQ(r["content"]["selectedProcs"].Size(), 0U);
}

// Record k is stamped with the moment listing k started, late or not; without that
// moment, with the time of sample k.
TEST_F(CpuCollectorTest, RecordsAreStampedWithTheMomentOfTheirListing) {
    Cpu c;
    Feed(c, Section(R"("global")", ""));
    c.cpuData_.listingTimeStamps_ = {"20261217023355180", "20261217023357400", ""};
    c.BuildSampleLists();
    const char* expected[] = {"20261217023355180", "20261217023357400", "20261217023357100"};
    for (std::uint32_t k = 0; k < 3; ++k) {
        rapidjson::Document r = c.BuildCpuRecord(k);
        ASSERT_TRUE(r.IsObject());
        EXPECT_STREQ(r["happenTime"].GetString(), expected[k]) << k;
    }
}

// Record k shows the threads of listing k, never those of a later listing: pid 30773 is a
// bash in the first listing (below the ten busiest) and a python3 after it.
TEST_F(CpuCollectorTest, ThreadRowsComeFromTheirOwnListing) {
    Cpu c;
    Feed(c, Section(R"("selected_process")", R"("python3")"));
    const std::vector<std::string> bash{"root     30773 30773 12.1  0.0   4360  3192   4 bash"};
    const std::vector<std::string> first = FixtureLines("ps_threads_30773.txt");
    const std::vector<std::string> second{"root     30773 30773 99.0  0.0 1786536 13928  4 python3"};
    c.cpuData_.listingThreads_ = {{{"30773", bash}}, {{"30773", first}}, {{"30773", second}}};
    c.cpuData_.processThreads_ = {{"30773", {"a later listing"}}};
    ::testing::internal::CaptureStdout();
    c.BuildSampleLists();
    ::testing::internal::GetCapturedStdout();
    const std::vector<std::string>* expected[] = {nullptr, &first, &second};
    for (std::uint32_t k = 0; k < 3; ++k) {
        rapidjson::Document r = c.BuildCpuRecord(k);
        std::vector<std::string> seen;
        for (const auto& p : r["content"]["top10Procs"].GetArray()) {
            if (std::string(p["procInfo"].GetString()).find(" 30773 ") != std::string::npos) {
                for (const auto& t : p["top10Threads"].GetArray()) {
                    seen.emplace_back(t["threadInfo"].GetString());
                }
            }
        }
        EXPECT_EQ(seen, expected[k] != nullptr ? *expected[k] : std::vector<std::string>{}) << k;
    }
}

// One real `ps -eL` listing: this process's eleven threads, grouped under its pid, at
// most ten of them.
TEST(CpuCollectorThreads, OneListingGroupsEveryProcessesThreads) {
    std::mutex lock;
    std::condition_variable done;
    bool end = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&] {
            std::unique_lock<std::mutex> l(lock);
            done.wait(l, [&] { return end; });
        });
    }
    const auto listing = Cpu::ListAllThreads();
    {
        std::lock_guard<std::mutex> l(lock);
        end = true;
    }
    done.notify_all();
    for (auto& t : threads) {
        t.join();
    }
    const std::string self = std::to_string(::getpid());
    auto it = listing.find(self);
    ASSERT_NE(it, listing.end()) << "no thread lines of this process";
    EXPECT_EQ(it->second.size(), 10U);
    for (const std::string& line : it->second) {
        std::istringstream fields(line);
        std::string user, tid, pid;
        fields >> user >> tid >> pid;
        EXPECT_EQ(pid, self) << line;
    }
    EXPECT_NE(listing.find("1"), listing.end()) << "the init process is listed too";
}

// A command holding a blank (kibo_burn as "hot runner" beside "busy",
// fixtures/capture_hot_runner.sh): its whole name selects it in the top log and in the
// ps listing, only its whole name does, and it is among the ten busiest of the record.
TEST_F(CpuCollectorTest, ACommandWithABlankIsListedAndSelected) {
    Cpu c;
    ASSERT_TRUE(c.CheckOption(
        Config(Section(R"("selected_process")", R"("hot runner", "busy", "runner")", true, "1.0", "1")),
        "collector"));
    const std::vector<std::string> top = FixtureLines("top_hot_runner.txt");
    const std::vector<std::string> ps = FixtureLines("ps_hot_runner.txt");
    ASSERT_EQ(top.size(), 11U);
    ASSERT_EQ(ps.size(), 4U);
    c.cpuData_.count_ = 1;
    c.cpuData_.topGlobalLines_ = top;
    c.cpuData_.psLines_ = ps;
    c.cpuData_.psLines_.emplace_back();
    c.cpuData_.globalTimeStamp_ = kBase;
    ::testing::internal::CaptureStdout();
    c.BuildSampleLists();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(c.selectedSamples_.size(), 1U);
    EXPECT_EQ(c.selectedSamples_[0], (std::vector<std::string>{kBase, top[7], top[9]}));

    rapidjson::Document r = c.BuildCpuRecord(0);
    ASSERT_TRUE(r.IsObject());
    auto lines = [](const rapidjson::Value& procs) {
        std::vector<std::string> out;
        for (const auto& p : procs.GetArray()) {
            out.emplace_back(p["procInfo"].GetString());
        }
        return out;
    };
    EXPECT_EQ(lines(r["content"]["top10Procs"]), ps);
    EXPECT_EQ(lines(r["content"]["selectedProcs"]), (std::vector<std::string>{ps[0], ps[2]}));
}

// top and ps cut "capture_hot_runner.sh" (pid 1) to 15 characters: the logs and records
// give the process the whole configured name that pidof found it for, so that the
// analyzers and comparators given that name find it; other processes keep theirs.
TEST_F(CpuCollectorTest, ProcessesFoundByPidofCarryTheirConfiguredName) {
    Cpu c;
    ASSERT_TRUE(c.CheckOption(Config(Section(R"("selected_process")",
                                             R"("capture_hot_runner.sh", "two\nlines")", true, "1.0", "1")),
                              "collector"));
    const std::vector<std::string> top = FixtureLines("top_hot_runner.txt");
    const std::vector<std::string> ps = FixtureLines("ps_hot_runner.txt");
    c.cpuData_.count_ = 1;
    c.cpuData_.topGlobalLines_ = top;
    c.cpuData_.psLines_ = ps;
    c.cpuData_.psLines_.emplace_back();
    c.cpuData_.globalTimeStamp_ = kBase;
    // pidof's answers; a name with a line feed would split a log line and names none.
    c.cpuData_.namedPids_ = {{"1"}, {"7"}};
    ::testing::internal::CaptureStdout();
    c.BuildSampleLists();
    ::testing::internal::GetCapturedStdout();
    const std::string topLine =
        "      1 root      20   0    2592   1680   1572 S   0.0   0.0   0:00.00 capture_hot_runner.sh";
    const std::string psLine = "root           1  0.0  0.0   2592  1680   1 capture_hot_runner.sh";
    ASSERT_EQ(c.usageSamples_.size(), 1U);
    // The time line, the five summary lines, the column header, then the processes.
    EXPECT_EQ(c.usageSamples_[0][8], topLine);
    EXPECT_EQ(c.usageSamples_[0][7], top[7]) << "hot runner keeps its command";
    EXPECT_EQ(c.usageSamples_[0][9], top[9]) << "busy keeps its command";
    EXPECT_EQ(c.selectedSamples_[0], (std::vector<std::string>{kBase, topLine, top[9]}));
    rapidjson::Document r = c.BuildCpuRecord(0);
    ASSERT_TRUE(r.IsObject());
    const auto& selected = r["content"]["selectedProcs"];
    ASSERT_EQ(selected.Size(), 2U);
    EXPECT_EQ(std::string(selected[0]["procInfo"].GetString()), psLine);
    EXPECT_EQ(std::string(selected[1]["procInfo"].GetString()), ps[2]);
    EXPECT_EQ(std::string(r["content"]["top10Procs"][1]["procInfo"].GetString()), psLine);
}

// A stop ends the samplers at different points: every sample list keeps the samples
// that all of them completed.
TEST_F(CpuCollectorTest, AStoppedSamplingKeepsTheSamplesEverySamplerCompleted) {
    struct Case {
        std::uint32_t coreIterations;
        std::uint32_t listings;
        std::uint32_t kept;
    } cases[] = {{3, 3, 3}, {2, 3, 2}, {3, 1, 1}};
    for (const Case& k : cases) {
        Cpu c;
        Feed(c, Section(R"("core", "global", "selected_process")", R"("sh")"));
        std::vector<std::string>& cores = c.cpuData_.topCoresLines_;
        std::uint32_t seen = 0;
        for (std::size_t i = 0; i < cores.size(); ++i) {
            if (FirstField(cores[i]) == "top" && seen++ == k.coreIterations) {
                cores.resize(i);
                break;
            }
        }
        c.cpuData_.listingTimeStamps_.assign(k.listings, kBase);
        EXPECT_EQ(Cpu::KeepCompleteSamples(c.cpuData_), k.kept) << k.coreIterations << " " << k.listings;
        c.BuildSampleLists();
        for (const auto* list : {&c.usageSamples_, &c.globalSamples_, &c.coresSamples_, &c.selectedSamples_,
                                 &c.threadSamples_, &c.top10Groups_}) {
            EXPECT_EQ(list->size(), k.kept) << k.coreIterations << " " << k.listings;
        }
    }
}

TEST_F(CpuCollectorTest, RecordsWithoutTheGlobalOrCoreJob) {
    for (const char* job : {R"("core")", R"("global")"}) {
        Cpu c;
        Feed(c, Section(job, ""));
        c.BuildSampleLists();
        rapidjson::Document r = c.BuildCpuRecord(0);
        const auto& cpu = r["content"]["cpu"];
        const bool global = std::string(job) == R"("global")";
        ASSERT_EQ(cpu.Size(), global ? 1U : 8U);
        EXPECT_EQ(cpu[0]["cpuId"].GetInt(), global ? -1 : 0);
        EXPECT_EQ(r["content"]["selectedProcs"].Size(), 0U);
    }
}

TEST_F(CpuCollectorTest, CpuValuesAndSampleTimes) {
    EXPECT_EQ(Cpu::ExtractCpuValues("1.0 us,  0.5 sy,  0.0 ni, 98.0 id,  0.0 wa,  0.0 hi,  0.5 si,  0.0 st"),
              "1.0 0.5 0.0 98.0 0.0 0.0 0.5 0.0 ");
    EXPECT_EQ(Cpu::ExtractCpuValues("100.0 us, n/a sy, 7"), "100.0 ");
    Cpu c;
    c.param_.interval_ = 1.5;
    std::string t;
    ASSERT_TRUE(c.GetSampleTimeStamp("20260715120000000", 2, t));
    EXPECT_EQ(t, "20260715120003000");
    // Summer time: the sample time keeps the wall-clock hour of its base.
    const char* old = getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    ASSERT_TRUE(c.GetSampleTimeStamp("20260715120000999", 1, t));
    EXPECT_EQ(t, "20260715120002499");
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(c.GetSampleTimeStamp("", 0, t));
    ::testing::internal::GetCapturedStderr();
}

// A top that refuses its arguments (as top refuses "-d -1" or "-n 0") sampled nothing:
// the job fails with top's words and writes no log, no record and no cost line.
TEST_F(CpuCollectorTest, ATopThatRefusesItsArgumentsFailsTheJob) {
    const std::string bin = dir_ + "bin";
    fs::create_directories(bin);
    {
        std::ofstream top(bin + "/top");
        top << "#!/bin/sh\necho 'top: -d requires positive argument' >&2\nexit 1\n";
    }
    fs::permissions(bin + "/top", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    setenv("PATH", (bin + ":" + saved).c_str(), 1);
    Cpu c;
    ASSERT_TRUE(c.CheckOption(Config(Section(R"("global", "core")", "", true, "0.1", "2")), "collector"));
    ::testing::internal::CaptureStderr();
    const bool ok = c.Collect(rapidjson::Document(), dir_, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(ok);
    for (const char* what : {"global", "core", "thread"}) {
        EXPECT_NE(err.find(std::string("[CpuCollector] top of the ") + what +
                           " sampling failed: top: -d requires positive argument (status 1)\n"),
                  std::string::npos)
            << err;
    }
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(fs::is_empty(dir_ + "json"));
    EXPECT_FALSE(fs::exists(dir_ + "env_info/time_cost.log"));
}

TEST_F(CpuCollectorTest, EmptyJobListWritesUsageAndThreadLogs) {
    Cpu c;
    ASSERT_TRUE(c.CheckOption(Config(Section("", "", false, "0.1", "2")), "collector"));
    ASSERT_TRUE(c.Collect(rapidjson::Document(), dir_, nullptr));
    const std::vector<std::string> logs = Logs();
    ASSERT_EQ(logs.size(), 2U);
    EXPECT_EQ(logs[0].rfind("cpu_thread_1_", 0), 0U);
    EXPECT_EQ(logs[1].rfind("soc_rud_cpu_usage_info_1_", 0), 0U);
    EXPECT_TRUE(fs::is_empty(dir_ + "json"));  // json_output false
    EXPECT_EQ(c.usageSamples_.size(), 2U);
}

// A stopped run is no success: it says what it sampled, marks the run, and leaves no
// log, record or cost line.
TEST_F(CpuCollectorTest, StopFlagSetWritesNoLogAndNoRecord) {
    Cpu c;
    ASSERT_TRUE(c.CheckOption(Config(Section(R"("global")", R"("sh")", true, "0.2", "600")), "collector"));
    StopFlag stop{1};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(c.Collect(rapidjson::Document(), dir_, &stop));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[CpuCollector] StopFlag received, CPU collector has stopped.\n");
    const std::string line = "[CpuCollector] stopped early: sampled ";
    EXPECT_EQ(err.rfind(line, 0), 0U) << err;
    EXPECT_NE(err.find(" s of 120.0 s, no log or record written\n"), std::string::npos) << err;
    EXPECT_EQ(tix::testsupport::Slurp(dir_ + "env_info/kibo_interrupted.log"),
              err.substr(0, err.find('\n') + 1));
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(fs::is_empty(dir_ + "json"));
    EXPECT_FALSE(fs::exists(dir_ + "env_info/time_cost.log"));
}

}  // namespace
}  // namespace kibo
