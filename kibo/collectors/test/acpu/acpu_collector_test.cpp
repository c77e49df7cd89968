// The ACPU collector: option table, the cpuset word table, the process and thread
// table matching, and runs on the shared simulated node tree where inputs go wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo/collector_test_support.h"
#include "kibo/collectors/acpu_collector.h"
#include "kibo/test_files.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;

// Ends with a slash because file names are appended directly, and starts with one so that root_
// can be put in front.
const std::string kNode = "/sys/devices/virtual/event_sched/event_sched/node/";
const std::string kCpuset = "/sys/fs/cgroup/cpuset/ACPU/cpuset.cpus";

using kibo::test_files::Read;
using kibo::test_files::Write;

using kibo::collector_test::Parse;

// Adds no newline after raw, so a file without a final one shares its last line with the end mark:
// Section("cpuset", "5") gives "\ncpuset START\n5cpuset END\n\n".
std::string Section(const std::string& file, const std::string& raw) {
    return "\n" + file + " START\n" + raw + file + " END\n\n";
}

// The arguments are pasted in as raw JSON text, so a string value must bring its own quotes. That
// is what lets a case pass a wrong type, such as "core" in place of an array or 1.5 as the count.
std::string Config(const std::string& jobs, const std::string& processes, const std::string& cids,
                   const std::string& interval = "1", const std::string& count = "1") {
    return R"({"AcpuCollector": {"acpu_job": )" + jobs + R"(, "acpu_process": )" + processes +
           R"(, "acpu_cid": )" + cids + R"(, "interval": )" + interval + R"(, "count": )" + count + "}}";
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(AcpuOptions, Table) {
    const std::string param = "[AcpuCollector] parameter AcpuCollector";
    const std::string lack = "[AcpuCollector] Error occurs: Lack of required fields.\n" + param;
    const std::string type = "[AcpuCollector] Error occurs: Invalid AcpuCollector param type\n" + param;
    // The type's line and the range's line state the one range.
    const std::string seconds = ": expected a whole number of seconds from 1 to 60, found ";
    const std::string whole = ": expected a whole number from 1 to 2000, found ";
    const std::string parse = "[AcpuCollector] Fail to parse acpu_process and acpu_cid in config!\n" + param;
    // err is the complete stderr of the check, so an accepted case must print nothing at all.
    struct Case {
        std::string config;
        bool ok;
        std::string err;
    };
    // The first row shows that a job named twice is accepted, and the second takes both limits at
    // their top, 60 and 2000. With interval and count both 0, the interval alone is reported, so a
    // check ends at its first refusal. 4294967296 is 2^32, one more than 32 unsigned bits hold,
    // and is refused as a wrong type rather than wrapping to 0.
    const std::vector<Case> cases = {
        {Config(R"(["core", "event", "abnormal", "core"])", R"(["a"])", "[0]"), true, ""},
        {Config("[]", "[]", "[]", "60", "2000"), true, ""},
        {Config("[]", "[]", "[]", "0", "0"), false,
         "[AcpuCollector] Acpu collect interval cannot be 0s or larger than 60s!\n" + param +
             ".interval: expected a whole number of seconds from 1 to 60, found 0\n"},
        {Config(R"(["usage"])", "[]", "[]"), false,
         "[AcpuCommon] Illegal job name: usage\n" + param +
             ".acpu_job[0]: expected one of \"core\", \"event\", \"abnormal\", found \"usage\"\n"},
        {Config("[1]", "[]", "[]"), false,
         "[AcpuCollector] Illegal acpu_job type!\n" + param + ".acpu_job[0]: expected a string, found 1\n"},
        {R"({"AcpuCollector": {"acpu_job": [], "acpu_process": [], "interval": 1, "count": 1}})", false,
         lack + ".acpu_cid: expected an array, but it is missing\n"},
        {R"({})", false, lack + ": expected an object, but it is missing\n"},
        {Config(R"("core")", "[]", "[]"), false, type + ".acpu_job: expected an array, found \"core\"\n"},
        {Config("[]", "[]", "[]", "-1"), false, type + ".interval" + seconds + "-1\n"},
        {Config("[]", "[]", "[]", "1", "1.5"), false, type + ".count" + whole + "1.5\n"},
        {Config("[]", "[]", "[]", "1", "4294967296"), false, type + ".count" + whole + "4294967296\n"},
        {Config("[]", R"(["a", "b"])", "[1]"), false,
         parse + ".acpu_cid: expected an array of CPU numbers, one for each name of acpu_process (2), found "
                 "[1]\n"},
        {Config("[]", R"(["a"])", R"(["1"])"), false,
         parse + ".acpu_cid[0]: expected a CPU number, found \"1\"\n"},
        {Config("[]", "[5]", "[1]"), false, parse + ".acpu_process[0]: expected a string, found 5\n"},
        {Config("[]", R"(["../a/b"])", "[1]"), false,
         "[AcpuCollector] Illegal acpu_process: ../a/b, it names log files and cannot hold '/'.\n" + parse +
             ".acpu_process[0]: expected a process name without \"/\", found \"../a/b\"\n"},
    };
    for (const Case& c : cases) {
        // A new collector for each case keeps options stored by one case out of the next.
        AcpuCollector collector("AcpuCollector");
        rapidjson::Document doc = Parse(c.config);
        testing::internal::CaptureStderr();
        EXPECT_EQ(collector.CheckOption(doc, "collector"), c.ok) << c.config;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.config;
    }
    AcpuCollector collector("AcpuCollector");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(collector.CheckOption(Parse(Config(R"(["event"])", R"(["w", "v"])", "[2, 3]", "60", "2000")),
                                      "collector"));
    testing::internal::GetCapturedStderr();
    // Read after CheckOption alone, so these values come from the options and not from a
    // collection.
    const AcpuInfo& info = collector.Info();
    EXPECT_FALSE(info.jobs.core);
    EXPECT_TRUE(info.jobs.event);
    EXPECT_FALSE(info.jobs.abnormal);
    EXPECT_EQ(info.interval, 60U);
    EXPECT_EQ(info.count, 2000U);
    ASSERT_EQ(info.processCount, 2U);
    EXPECT_EQ(info.processes[1].name, "v");
    // Names and CPU numbers are paired by position: "v" is second in its list and gets 3, the
    // second number.
    EXPECT_EQ(info.processes[1].bindCpuId, 3U);
    // A process counts as valid once the options pass. Collect clears the flag later if the
    // process cannot be resolved, as ProcessResolution shows.
    EXPECT_TRUE(info.processes[1].valid);
}

TEST(AcpuTables, ProcessLine) {
    // A usable row is a numeric pid, the name, then three numbers. The row with two numbers and
    // the one with pid 1x stand ahead of the good worker row, so a loose match would return one of
    // them. Of the two good worker rows, 812 and 813, the first is taken.
    const std::vector<std::string> lines = {
        "pid,name,group_num,publish_event_num,sched_event_num",
        "812,worker2,1,2,3",
        "812,worker,1,2",
        "1x,worker,1,2,3",
        "900,a.c,1,2,3",
        "901,w(,1,2,3",
        "902,my proc,1,2,3",
        "903,a,b,1,2,3",
        "812,worker,1,2,3",
        "813,worker,1,2,3",
    };
    struct Case {
        const char* name;
        const char* line;  // nullptr: no line
    };
    // The name is compared as plain text and in full. "w(" would be a broken regular expression,
    // ".*" would match every name, and "work" is a mere prefix. A name may hold commas: in
    // "903,a,b,1,2,3" the last three fields are the numbers, so the name is "a,b" and a search for
    // "a" finds nothing.
    const Case cases[] = {
        {"worker", "812,worker,1,2,3"},
        {"worker2", "812,worker2,1,2,3"},
        {"a.c", "900,a.c,1,2,3"},
        {"abc", nullptr},
        {"w(", "901,w(,1,2,3"},
        {"my proc", "902,my proc,1,2,3"},
        {"a,b", "903,a,b,1,2,3"},
        {"a", nullptr},
        {".*", nullptr},
        {"work", nullptr},
    };
    for (const Case& c : cases) {
        const std::string* line = AcpuCollector::FindProcessLine(lines, c.name);
        if (c.line == nullptr) {
            EXPECT_EQ(line, nullptr) << c.name;
        } else {
            ASSERT_NE(line, nullptr) << c.name;
            EXPECT_EQ(*line, c.line);
        }
    }
}

TEST(AcpuTables, ThreadLine) {
    // For CPU 2 and pid 812 the rows before the expected one each fail in one way: an empty thread
    // field, pid 8120 which merely begins with 812, and a group that is not a number. The last row
    // would also match, so the result shows that the first match wins.
    const std::vector<std::string> lines = {
        "cpu_id,pid,group_id,thread", "2,812,7,", "2,8120,5,x", "2,812,x,y", "2,812,7,x", "2,812,8,z"};
    const std::string* line = AcpuCollector::FindThreadLine(lines, 2, 812);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(*line, "2,812,7,x");
    EXPECT_EQ(AcpuCollector::FindThreadLine(lines, 1, 812), nullptr);
    // A carriage return left at the end of a row makes the row fail to match, though its fields
    // are otherwise good.
    EXPECT_EQ(AcpuCollector::FindThreadLine({"2,812,7,x\r"}, 2, 812), nullptr);
}

// A copy of the shared node tree as the root override, and an output directory.
class AcpuRun : public ::testing::Test {
  protected:
    // The tree is copied because tests rewrite and delete files in it, which must not reach the
    // shared fixture. The override has to be in place before Run, since the collector then finds
    // its system paths under root_.
    void SetUp() override {
        root_ = dir_.Path() + "/root";
        fs::copy(KIBO_ACPU_FIXTURES "/sysroot", root_, fs::copy_options::recursive);
        tix::platform::SetSysRootForTest(root_);
        // The trailing slash matters: the helpers append "json/" and "raw_data/" directly.
        out_ = dir_.Path() + "/out/";
        fs::create_directories(out_ + "json");
        fs::create_directories(out_ + "env_info");
    }

    // CheckOption and Collect; stderr of both into err_.
    bool Run(const std::string& config, const StopFlag* stop = nullptr) {
        // The collector lives for one call, so what the tests inspect later is kept in err_ and
        // info_. Both describe the latest Run only.
        AcpuCollector collector("AcpuCollector");
        testing::internal::CaptureStderr();
        // The && means that Collect does not start when the options are refused, so err_ then
        // holds the option messages alone.
        const bool ok = collector.CheckOption(Parse(config), "collector") &&
                        collector.Collect(rapidjson::Document(), out_, stop);
        err_ = testing::internal::GetCapturedStderr();
        info_ = collector.Info();
        return ok;
    }

    // Gives an empty list when the directory does not exist, which is the state before a run has
    // written raw data.
    std::vector<std::string> RawFiles() const {
        std::vector<std::string> names;
        if (fs::exists(out_ + "raw_data/acpu")) {
            for (const auto& e : fs::directory_iterator(out_ + "raw_data/acpu")) {
                names.push_back(e.path().filename().string());
            }
        }
        // Directory iteration has no defined order, so the names are sorted to make comparisons
        // stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Log names end in the collect time of the run, so prefix must include the last underscore and
    // Run must have been called before.
    std::string Log(const std::string& prefix) const {
        return Read(out_ + "raw_data/acpu/" + prefix + info_.collectTime);
    }

    rapidjson::Document Record() const {
        return Parse(Read(out_ + "json/soc_acpu_info_1_" + info_.collectTime + ".data"));
    }

    tix::testsupport::TempDir dir_{"kibo-acpu"};
    std::string root_;
    std::string out_;
    std::string err_;
    AcpuInfo info_;
};

TEST_F(AcpuRun, CpusetWords) {
    // The closing lines shared by the cases where no range could be read. The blank file has its
    // own text, because it is understood as zero ACPUs rather than as a bad format.
    const std::string failed =
        "[AcpuCollector] Record param cid check failed, cannot state demin/demax\n"
        "[AcpuCollector] Check acpu collector config failed!\n";
    struct Case {
        const char* word;  // nullptr: no cpuset file
        bool ok;
        int deMin;
        int deMax;
        std::string err;
    };
    // Only the first range counts: "  0-3,8-11 7" skips the leading blanks, takes 0 to 3 and
    // ignores the rest. "1--2" splits at its first dash into 1 and -2, and so fails as a range and
    // not as a format. A refused range leaves both bounds at 0, while the blank file gives -1 and
    // 0.
    const std::vector<Case> cases = {
        {"0-3\n", true, 0, 3, ""},
        {"5", true, 5, 5, ""},
        {"  0-3,8-11 7\n", true, 0, 3, ""},
        {nullptr, false, 0, 0, "[AcpuCollector] Cannot find ACPU configuration file.\n" + failed},
        {"\n", false, -1, 0,
         "[AcpuCollector] Number of ACPU is configured as 0.\n"
         "[AcpuCollector] No information about ACPU will be collected.\n"
         "[AcpuCollector] Check acpu collector config failed!\n"},
        {"-3", false, 0, 0, "[AcpuCollector] Unexpected format found in ACPU configuration file.\n" + failed},
        {"3-", false, 0, 0, "[AcpuCollector] Unexpected format found in ACPU configuration file.\n" + failed},
        {"x", false, 0, 0, "[AcpuCollector] ACPU configuration doesn't contain an integer. stoi\n" + failed},
        {"0-99999999999", false, 0, 0,
         "[AcpuCollector] ACPU configuration out of int32 range. stoi\n" + failed},
        {"5-3", false, 0, 0, "[AcpuCollector] Illegal range: [5, 3].\n" + failed},
        {"1--2", false, 0, 0, "[AcpuCollector] Illegal range: [1, -2].\n" + failed},
    };
    for (const Case& c : cases) {
        // Output of the previous case is cleared, otherwise its logs would be listed by RawFiles
        // and its record could be mistaken for one written by a failing case.
        fs::remove_all(out_ + "raw_data");
        fs::remove_all(out_ + "json");
        fs::create_directories(out_ + "json");
        if (c.word == nullptr) {
            fs::remove(root_ + kCpuset);
        } else {
            Write(root_ + kCpuset, c.word);
        }
        EXPECT_EQ(Run(Config("[]", "[]", "[]")), c.ok) << c.word;
        EXPECT_EQ(err_, c.err) << (c.word ? c.word : "(missing)");
        EXPECT_EQ(info_.deMin, c.deMin);
        EXPECT_EQ(info_.deMax, c.deMax);
        if (c.ok) {
            // No process: the device log and the record only.
            EXPECT_EQ(RawFiles(), std::vector<std::string>{"acpu_device_" + info_.collectTime});
            // The cpuset text is logged as it was read, with blanks and a missing final newline
            // kept, even though just its first range is used.
            EXPECT_EQ(Log("acpu_device_"),
                      Section("node_list", Read(root_ + kNode + "node_list")) +
                          Section("cpu_list", Read(root_ + kNode + "cpu_list")) +
                          Section("sched_cpu_mask", Read(root_ + kNode + "sched_cpu_mask")) +
                          Section("cpuset", c.word));
            const rapidjson::Document record = Record();
            const rapidjson::Value& content = record["content"];
            // Both ends of the range count: 0-3 gives 4 and a lone 5 gives 1.
            EXPECT_EQ(content["acpu_num"].GetInt(), c.deMax - c.deMin + 1);
            EXPECT_TRUE(content["process_info"].IsArray());
            EXPECT_EQ(content["process_info"].Size(), 0U);
        } else {
            // A failed configuration check must leave no record behind.
            EXPECT_FALSE(fs::exists(out_ + "json/soc_acpu_info_1_" + info_.collectTime + ".data"));
        }
    }
}

TEST_F(AcpuRun, LimitsCheckedAgainstTheRange) {
    struct Case {
        std::string config;
        std::string err;
    };
    const std::string failed = "[AcpuCollector] Check acpu collector config failed!\n";
    const std::string cid =
        "[AcpuCollector] parameter AcpuCollector.acpu_cid[0]: expected an ACPU id of this device, from 0 to "
        "3, found ";
    const std::string interval =
        "[AcpuCollector] Acpu collect interval cannot be 0s or larger than 60s!\n"
        "[AcpuCollector] parameter AcpuCollector.interval: expected a whole number of seconds from 1 to 60, "
        "found ";
    const std::string count =
        "[AcpuCollector] Acpu collect count should in (0, 2000]!\n"
        "[AcpuCollector] parameter AcpuCollector.count: expected a whole number from 1 to 2000, found ";
    // The device range is 0 to 3, so 4 is the first id beyond it. 4294967295 is the largest 32-bit
    // unsigned value and would turn into -1 if narrowed to int, so it must be reported unchanged.
    // These two pass the option check and fail in Collect, which is why their text ends with the
    // configuration line and the sampling cases' text does not.
    const std::vector<Case> cases = {
        {Config("[]", R"(["worker"])", "[4]"), "[AcpuCollector] Illegal cid: 4\n" + cid + "4\n" + failed},
        {Config("[]", R"(["worker"])", "[4294967295]"),
         "[AcpuCollector] Illegal cid: 4294967295\n" + cid + "4294967295\n" + failed},
        // The sampling limits are refused by the option check, before the collection.
        {Config("[]", "[]", "[]", "0"), interval + "0\n"},
        {Config("[]", "[]", "[]", "61"), interval + "61\n"},
        {Config("[]", "[]", "[]", "1", "0"), count + "0\n"},
        {Config("[]", "[]", "[]", "1", "2001"), count + "2001\n"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Run(c.config)) << c.config;
        EXPECT_EQ(err_, c.err) << c.config;
    }
}

TEST_F(AcpuRun, ProcessResolution) {
    // worker: pid 812, group 7. w.rker: a pattern that would match worker. lonely:
    // in the process table but not bound to its ACPU.
    Write(root_ + kNode + "proc_list", "812,worker,1,2,3\n77,lonely,1,2,3\n");
    // The run succeeds although two of the three processes cannot be resolved; each of them costs
    // a message and its valid flag, not the collection.
    EXPECT_TRUE(Run(Config("[]", R"(["w.rker", "worker", "lonely"])", "[2, 2, 3]", "1", "1")));
    // The first message is for w.rker, which has no row in the process table. The second is for
    // lonely, which has a row there but no thread row for ACPU 3.
    EXPECT_EQ(
        err_,
        "[AcpuCollector] acpu_process: w.rker is invalid, please confirm acpu_process is a deterministic "
        "process.\n"
        "[AcpuCollector] please confirm acpu_process is bind to acpu_cid.\n");
    ASSERT_EQ(info_.processes.size(), 3U);
    EXPECT_FALSE(info_.processes[0].valid);
    EXPECT_EQ(info_.processes[0].pid, 0U);
    EXPECT_TRUE(info_.processes[1].valid);
    EXPECT_EQ(info_.processes[1].pid, 812U);
    EXPECT_EQ(info_.processes[1].groupId, 7U);
    EXPECT_FALSE(info_.processes[2].valid);
    // The pid is stored before the thread table is searched, so lonely keeps 77 while its group
    // stays 0.
    EXPECT_EQ(info_.processes[2].pid, 77U);
    EXPECT_EQ(info_.processes[2].groupId, 0U);
    // Every process has its process log; the parameters end at 0.
    for (const char* p : {"w.rker", "worker", "lonely"}) {
        EXPECT_TRUE(
            fs::exists(out_ + "raw_data/acpu/acpu_process_" + std::string(p) + "_" + info_.collectTime));
    }
    for (const char* f : {"node_id", "pid", "cpuid_in_node", "proc_gid"}) {
        EXPECT_EQ(Read(root_ + kNode + f), "0\n") << f;
    }

    // A pid that does not fit 32 bits, and an unreadable process table.
    Write(root_ + kNode + "proc_list", "4294967296,worker,1,2,3\n");
    // 4294967296 is 2^32, one past the largest 32-bit pid. The row does match worker, and a
    // matching row with an unusable pid fails the whole run, unlike a name that is absent.
    EXPECT_FALSE(Run(Config("[]", R"(["worker"])", "[2]")));
    EXPECT_EQ(err_,
              "[AcpuCollector] ACPU proc_list file is invalid. out of range: 4294967296\n"
              "[AcpuCollector] Get process info failed.\n");
    fs::remove(root_ + kNode + "proc_list");
    EXPECT_FALSE(Run(Config("[]", R"(["worker"])", "[2]")));
    EXPECT_EQ(err_,
              "open file failed.\n[AcpuCollector] Failed to find ACPU proc_list file.\n"
              "[AcpuCollector] Get process info failed.\n");
}

TEST_F(AcpuRun, MissingCoreFileLeavesEmptyBlocks) {
    fs::remove(root_ + kNode + "cpu_event_resource");
    ASSERT_TRUE(Run(Config(R"(["core"])", R"(["worker"])", "[2]", "1", "1")));
    const std::string raw = out_ + "raw_data/acpu/acpu_";
    // Only the start of the message is compared. The cats are joined with &&, so once the one for
    // cpu_event_resource fails the later ones do not run.
    EXPECT_NE(
        err_.find("[AcpuCollector] Failed to run command: cat " + root_ + kNode + "node_event_resource >> " +
                  raw + "node_event_resource_" + info_.collectTime + " && cat "),
        std::string::npos)
        << err_;
    const std::string log = Log("acpu_core_worker_");
    // The mark that opens a cycle's sample in a block. It is written even when no data follows it.
    const std::string block = "\n@kibo-new:\n";
    EXPECT_NE(log.find(Section("proc_list", block + Read(root_ + kNode + "proc_list"))), std::string::npos)
        << log;
    // One file was removed, yet four blocks are empty: the other three files still exist, but
    // their cats come after the failed one in the chain.
    for (const char* f : {"cpu_event_resource", "cpu_cur_thread", "cpu_thread_info", "cpu_sched_track"}) {
        EXPECT_NE(log.find(Section(f, block)), std::string::npos) << f;
    }
    EXPECT_EQ(RawFiles().size(), 3U);  // device, core and process logs
}

TEST_F(AcpuRun, StopBeforeTheFirstCycle) {
    // The flag is already set when the run starts, so none of the three cycles takes a sample. Run
    // still reports success.
    StopFlag stop{1};
    ASSERT_TRUE(Run(Config(R"(["core", "event"])", R"(["worker", "ghost"])", "[2, 1]", "1", "3"), &stop));
    for (const char* p : {"worker_", "ghost_"}) {
        // The opening mark is written before the first cycle. After an early stop the log has
        // neither a sample mark nor an end mark.
        EXPECT_EQ(Log(std::string("acpu_core_") + p), "\nnode_event_resource START\n");
        EXPECT_EQ(Log(std::string("acpu_event_") + p), "\nevent_trace START\n");
        EXPECT_EQ(Log(std::string("acpu_process_") + p), "\nproc_pri START\n");
    }
    // The abnormal job was not asked for, so it must not create a log.
    EXPECT_FALSE(fs::exists(out_ + "raw_data/acpu/acpu_abnormal_worker_" + info_.collectTime));
    rapidjson::Document record = Record();
    const rapidjson::Value& list = record["content"]["process_info"];
    ASSERT_EQ(list.Size(), 2U);
    for (const rapidjson::Value& p : list.GetArray()) {
        // The list has one slot for each requested cycle, here 3, and a cycle that did not run
        // leaves an empty string in its slot.
        ASSERT_EQ(p["collect_time"].Size(), 3U);
        for (const rapidjson::Value& t : p["collect_time"].GetArray()) {
            EXPECT_STREQ(t.GetString(), "");
        }
    }
    // Two processes with core, event and process logs make 6, and the device log makes 7.
    EXPECT_EQ(RawFiles().size(), 7U);  // device log and 3 logs per process
}

}  // namespace
}  // namespace kibo
