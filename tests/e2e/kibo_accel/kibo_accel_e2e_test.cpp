// kibo with the memory-bandwidth, NPU-core and image-unit collectors in parallel,
// on a prepared simulated device and simulated kernel files under the root override.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo_tree.h"
#include "lumo/device_state.h"
#include "tix/platform/sysroot.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// The one file of the directory whose name matches.
std::string OneFile(const std::string& dir, const std::string& pattern) {
    // The expectations here do not stop the caller: with no match it goes on with an empty name,
    // and with several matches it gets the last one listed.
    std::string found;
    int n = 0;
    for (const std::string& name : Files(dir)) {
        // regex_match must cover the whole name, so a pattern needs the prefix, the digits and the
        // ending.
        if (std::regex_match(name, std::regex(pattern))) {
            found = name;
            ++n;
        }
    }
    EXPECT_EQ(n, 1) << pattern;
    return found;
}

// EXPECT is used because the fatal ASSERT macros return without a value and so do not fit a
// function that returns a document.
rapidjson::Document Parse(const std::string& line) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    EXPECT_TRUE(d.IsObject()) << line;
    return d;
}

// Builds the simulated kernel table from pairs of partition id and bandwidth. The pair {0, 12800}
// becomes the line "  0 | 12800 | 0 | 0 | 0"; the last three columns are zero in every row.
std::string BandwidthTable(const std::vector<std::pair<int, int>>& rows) {
    std::string t = "mpamid | bandwidth | min | max | flags\n";
    for (const auto& r : rows) {
        t += "  " + std::to_string(r.first) + " | " + std::to_string(r.second) + " | 0 | 0 | 0\n";
    }
    return t;
}

// Fixture of all tests below. The tree base is inherited as protected, so the test bodies, which
// are derived classes, can use its root and helpers directly.
class KiboAccelE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboAccelE2E() : KiboTree("kibo_accel", Proc::kNone, "kibo-accel-e2e") {}

    // Only the directory of the bandwidth table is made here; the test that needs the table writes
    // it before it starts the program.
    void SetUp() override {
        fs::create_directories(root_ + "/proc/qos/bwstat");
        tix::platform::SetSysRootForTest(root_);
    }

    ProcessOptions Options(const std::string& config) {
        ProcessOptions o = KiboTree::Options(WriteConfig(config));
        // The stub directory comes first, so its programs win over installed ones of the same
        // name, while the rest of PATH still serves ordinary tools.
        o.env["PATH"] = std::string(KIBO_ACCEL_STUB_BIN) + ":" + std::getenv("PATH");
        return o;
    }

    // Puts JSON fragments together as plain text. Callers bring their own quotes, and sections
    // must hold at least one member because a comma stands before it. An empty analyze gives an
    // empty list, so no analyzer is named.
    static std::string Config(const std::string& parallel, const std::string& sections,
                              const std::string& analyze = "") {
        return R"({"ManagerParam": {"parallelCollectMode": [)" + parallel +
               R"(], "collectMode": [], "analyzeMode": [)" + analyze + R"(], "optimizeMode": [],
                 "compareMode": {"comparatorName": [], "versionMap": {}}}, )" +
               sections + "}";
    }

    // Returns the path of the single run with a slash at its end, so callers append relative
    // names. A test that starts the program more than once must remove the earlier output first,
    // or the count is no longer 1.
    std::string RunDir() const {
        std::vector<std::string> dirs = RunDirs();
        EXPECT_EQ(dirs.size(), 1U);
        return dirs.empty() ? "" : dirs[0] + "/";
    }
};

// Partitions 3 and 5 have no settings; all others have (bwHigh 60, bwLow 10).
void PrepareQos(tix::lumo::DeviceState& s) {
    s.devices = {0, 1};
    // Id 4 is absent here, from the bandwidth table and from the monitored ids alike. The values
    // are upper limit, lower limit and hard limit flag.
    for (std::uint32_t id : {0U, 1U, 2U, 6U, 7U, 8U, 9U, 10U}) {
        s.partitions[id] = {60, 10, 0};
    }
    // Pairs of master id and partition id, each stored with priority 3. Masters 2 and 9 are left
    // out because they belong to partitions 3 and 5, whose settings the collector has to fill in.
    // Partition 0 has no master at all.
    const std::pair<std::uint32_t, std::uint32_t> masters[] = {{0, 1},  {1, 2},  {10, 6}, {13, 7},
                                                               {15, 8}, {16, 9}, {17, 10}};
    for (const auto& m : masters) {
        s.masters[m.first] = {m.second, 3};
    }
    s.memoryType = 4;
    // 0xEF and 0xEE are the reserved values: the text log shows them as NAN and NULL, the JSON
    // record as -1 and -2.
    s.npu[0].samples = {{50, 0xEF, 30, 0xEE}};
    // Unit 2 is reported as vrsRate and unit 3 as vencRate. The two devices differ by one in each
    // value, so their lines can be told apart although both carry device id 0.
    s.unitUsage[0] = {{1, 90}, {2, 40}, {3, 7}};
    s.unitUsage[1] = {{1, 91}, {2, 41}, {3, 8}};
}

// The application profiled by the app job: it writes its arguments, one a line.
const char kApp[] =
    "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
    "printf '%s\\n' \"$LD_LIBRARY_PATH\" > library.txt\n";

// One run feeds all the checks. The state, the simulated files and the application must be in
// place before the program starts; afterwards each block reads one collector's part of the same
// run directory.
TEST_F(KiboAccelE2E, CollectorsInParallelOnThePreparedDevice) {
    ASSERT_TRUE(tix::lumo::UpdateState(PrepareQos));
    // The expected percentages take 51200 as full scale: 12800 gives 25, 51200 gives exactly 100,
    // and 60000 would give about 117 but is held at 100.
    const std::vector<std::pair<int, int>> rows = {{0, 12800}, {1, 0},     {2, 512}, {3, 60000}, {5, 51200},
                                                   {6, 100},   {7, 25600}, {8, 1},   {9, 2},     {10, 3}};
    tix::e2e::WriteFile(root_ + "/proc/qos/bwstat/bandwidth", BandwidthTable(rows));

    fs::create_directories(root_ + "/proc/uinfo/sub");
    tix::e2e::WriteFile(root_ + "/proc/uinfo/vpu_info", "vpu 1\n");
    tix::e2e::WriteFile(root_ + "/proc/uinfo/venc_stat", "frames 30\n");
    // A file one level down shows that the copy does not descend into subdirectories.
    tix::e2e::WriteFile(root_ + "/proc/uinfo/sub/inner", "not copied\n");
    // The blank in the directory name makes the generated script depend on correct quoting.
    const std::string appDir = root_ + "/opt/usr/my app";
    fs::create_directories(appDir);
    tix::e2e::WriteFile(appDir + "/vopu_app", kApp);
    fs::permissions(appDir + "/vopu_app", fs::perms::owner_all);

    // The path is given with a blank at each end, which the script must not contain. The
    // parameters hold a blank, a dollar sign, an apostrophe and double quotes, each of which a
    // shell would change if it were left unquoted.
    const std::string config = Config(R"("DdrCollector", "NpuCoreCollector", "VopuCollector")",
                                      R"("DdrCollector": {"job": ["global"], "count": 2, "interval": 1},
           "NpuCoreCollector": {"job": ["usage"], "count": 2, "interval": 1},
           "VopuCollector": {"job": ["vrs", "venc", "uinfo", "global", "app"], "global": {"duration": 1},
             "app": {"path": " )" + appDir +
                                          R"( ", "library": "/opt/lib dir", "appName": "vopu_app",
                     "params": ["a b", "$HOME", "it's", "\"q\""]}},
           "DdrAnalyzer": {"job": ["global"]})",
                                      R"("DdrAnalyzer")");
    ProcessOptions options = Options(config);
    options.env["DEVPROF_LOG"] = root_ + "/devprof.log";
    RunResult r = tix::e2e::RunProgram(options, 120000);
    // Fatal, since everything below reads files that only a finished run leaves.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string run = RunDir();

    // Memory bandwidth: defaults given to the two partitions without settings.
    EXPECT_TRUE(Has(r.out, "[DdrCollector] vopu_vrs has not yet set Qos conf, using default settings. \n"));
    EXPECT_TRUE(Has(r.out, "[DdrCollector] npu_dat has not yet set Qos conf, using default settings. \n"));
    EXPECT_FALSE(Has(r.out, "[DdrCollector] cpu has not yet"));
    const std::string qosName = OneFile(run + "json", "soc_qos_mata_config_info_(\\d{17})\\.data");
    // The prefix up to the last underscore has 25 characters and the stamp 17 digits. The
    // bandwidth log, its records and the analyzer's file are all looked up with this same stamp.
    const std::string stamp = qosName.substr(25, 17);
    const std::vector<std::string> qos = Lines(ReadFile(run + "json/" + qosName));
    ASSERT_EQ(qos.size(), 10U);
    // Partitions 3 and 5 show the defaults: limits 0 and 51, hard limit 1, priority 5. The cpu
    // partition has no master, hence -1. The others repeat the prepared values.
    const char* expected[] = {
        R"({"mpam_name":"cpu","mpamid":"0","bw_low":"10","bw_high":"60","hardlimit":"0","master":"-1","priority":"5"})",
        R"({"mpam_name":"vopu_venc","mpamid":"1","bw_low":"10","bw_high":"60","hardlimit":"0","master":"0","priority":"3"})",
        R"({"mpam_name":"vopu_vdec","mpamid":"2","bw_low":"10","bw_high":"60","hardlimit":"0","master":"1","priority":"3"})",
        R"({"mpam_name":"vopu_vrs","mpamid":"3","bw_low":"0","bw_high":"51","hardlimit":"1","master":"2","priority":"5"})",
        R"({"mpam_name":"npu_dat","mpamid":"5","bw_low":"0","bw_high":"51","hardlimit":"1","master":"9","priority":"5"})",
        R"({"mpam_name":"npu_ins","mpamid":"6","bw_low":"10","bw_high":"60","hardlimit":"0","master":"10","priority":"3"})",
    };
    // Ten lines were counted, one for each partition; the text of the first six is compared. The
    // time in each line equals the stamp in the file name.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(qos[i], R"({"objectId":"soc_qos_mata_config_info","eventId":"962200001","happenTime":")" +
                              stamp + R"(","content":)" + expected[i] + "}");
    }
    // Reading the state back shows that the defaults were written to the device and not merely
    // reported.
    tix::lumo::DeviceState state;
    ASSERT_TRUE(tix::lumo::ReadState(state));
    EXPECT_EQ(state.partitions.at(3).bwHigh, 51U);
    EXPECT_EQ(state.partitions.at(5).hardlimit, 1U);
    EXPECT_EQ(state.masters.at(2).mpamId, 3U);
    EXPECT_EQ(state.masters.at(9).priority, 5U);
    // The monitor is expected to be still running after the program has ended, with the same ten
    // ids as the table rows.
    EXPECT_TRUE(state.monitor.running);
    EXPECT_EQ(state.monitor.value, 10000U);
    EXPECT_EQ(state.monitor.ids, (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10}));

    const std::string raw = ReadFile(run + "raw_data/ddr/soc_ddr_bandwidth_usage_info_1_" + stamp + ".log");
    const std::vector<std::string> usage =
        Lines(ReadFile(run + "json/soc_ddr_bandwidth_usage_info_1_" + stamp + ".data"));
    ASSERT_EQ(usage.size(), 2U) << raw;
    for (const std::string& line : usage) {
        rapidjson::Document d = Parse(line);
        EXPECT_STREQ(d["objectId"].GetString(), "soc_ddr_bandwidth_usage_info");
        const std::string happen = d["happenTime"].GetString();
        // Ties each record to the raw log: its time must stand there at the end of a line.
        EXPECT_TRUE(Has(raw, happen + "\n")) << happen;
        const auto& c = d["content"];
        // Ten partitions and the total.
        EXPECT_EQ(c.MemberCount(), 11U);
        EXPECT_STREQ(c["cpu"].GetString(), "25.000000");
        EXPECT_STREQ(c["vopu_venc"].GetString(), "0.000000");
        EXPECT_STREQ(c["vopu_vrs"].GetString(), "100.000000");
        EXPECT_STREQ(c["npu_dat"].GetString(), "100.000000");
        // The rows add up to 150218, far above 51200, so the total is held at 100 as well.
        EXPECT_STREQ(c["total"].GetString(), "100.000000");
    }

    // The bandwidth analyzer of the same run reads the collector's records as they are.
    const std::string analysis = ReadFile(run + "json/soc_ddr_ana_info_1_" + stamp + ".data");
    // Mean and maximum agree because both samples read the same unchanged table.
    EXPECT_TRUE(Has(analysis, R"({"mpam_name":"cpu","meanBw":"25.000000","maxBw":"25.000000")")) << analysis;
    EXPECT_FALSE(Has(r.err, "[DdrAnalyzer] Warning!")) << r.err;

    // NPU cores: two samples of the four bytes, reserved values left out of the average.
    const std::string npuName = OneFile(run + "raw_data/npuCore", "npuCore_usage_(\\d{17})\\.log");
    // The prefix has 14 characters. This collector has a stamp of its own, so the one taken above
    // cannot be used for its files.
    const std::string npuStamp = npuName.substr(14, 17);
    // The average counts only cores 0 and 2: (50 + 30) / 2 = 40. The state lists two devices, yet
    // only device 0 appears in the log.
    const std::string section =
        "@kibo-new:\nDevice id: 0\tCore num: 4\nNpucore 0 usage: 50%\nNpucore 1 usage: NAN%\n"
        "Npucore 2 usage: 30%\nNpucore 3 usage: NULL%\nNpucore average usage: 40%\n";
    EXPECT_EQ(ReadFile(run + "raw_data/npuCore/" + npuName), section + section);
    const std::vector<std::string> npu =
        Lines(ReadFile(run + "json/soc_ai_resource_usage_info_1_" + npuStamp + ".data"));
    ASSERT_EQ(npu.size(), 2U);
    for (const std::string& line : npu) {
        // The average comes first, then the four cores. It is 39.999980 here but 40% in the text
        // log, so the two outputs cannot share one expected value.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\{"eventId":"222210200","happenTime":"\d{17}",)"
                                                      R"("objectId":"soc_ai_usage_info",)"
                                                      R"("content":\[\{"npucore":"39.999980 50.000000 -1 )"
                                                      R"(30.000000 -2 "\}\]\})")))
            << line;
    }

    // Image unit: one utilisation line per device, both named device 0.
    const std::string utilName = OneFile(run + "json", "soc_vopu_utilization_info_(\\d{17})\\.data");
    const std::vector<std::string> util = Lines(ReadFile(run + "json/" + utilName));
    ASSERT_EQ(util.size(), 2U);
    // The prefix has 26 characters.
    const std::string utilStamp = utilName.substr(26, 17);
    const std::string utilHead = R"({"eventId":"222210220","happenTime":")" + utilStamp +
                                 R"(","objectId":"soc_vopu_utilization_info","content":[{"deviceId":0,)";
    EXPECT_EQ(util[0], utilHead + R"("vencRate":7,"vrsRate":40}]})");
    EXPECT_EQ(util[1], utilHead + R"("vencRate":8,"vrsRate":41}]})");
    EXPECT_EQ(Files(run + "raw_data/vopu/uinfo"), (std::vector<std::string>{"venc_stat", "vpu_info"}));
    EXPECT_EQ(ReadFile(run + "raw_data/vopu/uinfo/venc_stat"), "frames 30\n");

    // Profiling: both runs converted, blanks and colons turned into commas.
    const std::string csvText = "vrs,,12,34\nvenc,5\t6\n";
    const std::string globalCsv = OneFile(run + "csv", "soc_vopu_global_profiling_\\d{17}\\.csv");
    const std::string appCsv = OneFile(run + "csv", "soc_vopu_app_profiling_\\d{17}\\.csv");
    EXPECT_EQ(ReadFile(run + "csv/" + globalCsv), csvText);
    EXPECT_EQ(ReadFile(run + "csv/" + appCsv), csvText);
    const std::string script = run + "raw_data/vopu/app/vopu_script.sh";
    // Single quotes keep $HOME literal. An apostrophe closes the quotes, is escaped, and opens
    // them again. The old LD_LIBRARY_PATH stands outside the quotes so that the shell still
    // expands it.
    EXPECT_EQ(ReadFile(script),
              "cd '" + appDir +
                  "'\nexport LD_LIBRARY_PATH='/opt/lib dir':$LD_LIBRARY_PATH\n"
                  "permexec ./vopu_app 'a b' '$HOME' 'it'\\''s' '\"q\"' --allocGroup=default_dm\n");
    // The application writes to its working directory, so finding the file here also proves the
    // cd. The --allocGroup option from the script does not reach the application.
    EXPECT_EQ(ReadFile(appDir + "/args.txt"), "a b\n$HOME\nit's\n\"q\"\n");
    // Compares only the beginning, since the rest is whatever the environment held.
    EXPECT_EQ(ReadFile(appDir + "/library.txt").rfind("/opt/lib dir:", 0), 0U);
    const std::vector<std::string> calls = Lines(ReadFile(root_ + "/devprof.log"));
    ASSERT_EQ(calls.size(), 2U);
    // The global job runs before the app job. Its period of 1 is the configured duration.
    EXPECT_EQ(calls[0], "--output=" + run +
                            "raw_data/vopu/global --sys-devices=all --npu-core=off "
                            "--sys-period=1 --vopu-profiling=on");
    EXPECT_EQ(calls[1],
              "--output=" + run + "raw_data/vopu/app/ --application=sh " + script + " --vopu-profiling=on");

    const std::string cost = ReadFile(run + "env_info/time_cost.log");
    for (const char* tag : {"DdrCollector", "NpuCoreCollector", "VopuCollector"}) {
        // Searched rather than compared whole, because collectors running in parallel may record
        // their times in any order.
        EXPECT_TRUE(
            std::regex_search(cost, std::regex(std::string("\\[") + tag + "\\] cost time: [0-9.]+s\\n")))
            << tag;
    }
}

// The uinfo copy beside a kernel file nobody may read (a write-only sysctl, root
// included): that file is skipped with a line naming it, the others are copied and the
// run succeeds; when nothing could be copied the run fails.
TEST_F(KiboAccelE2E, UinfoSkipsAnUnreadableFileAndFailsOnlyWhenNothingIsCopied) {
    const std::string control = "/proc/sys/vm/compact_memory";
    // Ordinary mode bits do not stop root from reading, so a real kernel file that refuses even
    // root is needed. Where it is missing or readable the case cannot be produced.
    if (::access(control.c_str(), F_OK) != 0 || ::access(control.c_str(), R_OK) == 0) {
        GTEST_SKIP() << "no write-only kernel control file " << control << " here";
    }
    const std::string config = Config(R"("VopuCollector")",
                                      R"("VopuCollector": {"job": ["uinfo"], "global": {"duration": 1},
             "app": {"path": "/x", "library": "/l", "appName": "a", "params": []}})");
    struct Case {
        bool withReadable;
        int status;
    } cases[] = {{true, 0}, {false, 255}};
    for (const auto& c : cases) {
        // Both trees are cleared for each case: leftover readable files would spoil the second
        // case, and an older run directory would break the count in RunDir.
        fs::remove_all(root_ + "/proc/uinfo");
        fs::remove_all(root_ + "/opt/usr/mnt");
        fs::create_directories(root_ + "/proc/uinfo");
        // The link brings the real kernel file into the simulated directory; removing the tree
        // later deletes the link, not its target.
        fs::create_symlink(control, root_ + "/proc/uinfo/compact_memory");
        if (c.withReadable) {
            tix::e2e::WriteFile(root_ + "/proc/uinfo/vpu_info", "vpu 1\n");
            tix::e2e::WriteFile(root_ + "/proc/uinfo/venc_stat", "frames 30\n");
        }
        const RunResult r = tix::e2e::RunProgram(Options(config), 120000);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // The message names the path under the simulated root, not the link's target. It is
        // expected in both cases.
        EXPECT_TRUE(Has(r.err, "[VopuCollector] Catch a file copy exception: cannot read " + root_ +
                                   "/proc/uinfo/compact_memory: Permission denied, skipped it!\n"))
            << r.err;
        const std::string run = RunDir();
        if (c.withReadable) {
            // The exact list shows that the skipped file leaves no empty copy behind.
            EXPECT_EQ(Files(run + "raw_data/vopu/uinfo"),
                      (std::vector<std::string>{"venc_stat", "vpu_info"}));
            EXPECT_EQ(ReadFile(run + "raw_data/vopu/uinfo/venc_stat"), "frames 30\n");
            EXPECT_TRUE(Has(ReadFile(run + "env_info/time_cost.log"), "[VopuCollector] cost time: "));
        } else {
            EXPECT_TRUE(Files(run + "raw_data/vopu/uinfo").empty());
            EXPECT_TRUE(Has(r.err, "[VopuCollector] No uinfo file could be copied!\n")) << r.err;
            // This collector is the only one in the run, so when it fails no time is recorded and
            // the file does not exist.
            EXPECT_FALSE(fs::exists(run + "env_info/time_cost.log"));
        }
    }
}

// Two independent runs: the first is refused while the options are checked, the second fails
// during collection.
TEST_F(KiboAccelE2E, RefusedOptionsAndAnUnusableDevice) {
    // An image-unit section without "app" stops the run before any collector starts.
    RunResult r = tix::e2e::RunProgram(
        Options(
            Config(R"("VopuCollector")", R"("VopuCollector": {"job": ["vrs"], "global": {"duration": 1}})")),
        60000);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Has(r.err,
                    "[VopuCollector] Failed to find app parameter\n"
                    "[VopuCollector] parameter VopuCollector.app: expected an object, but it is missing\n"
                    "[VopuCollector] Failed to parse app params!\n"))
        << r.err;
    // A refused run may still have made its directory, so each one found is checked for the
    // collector's output; having none is fine too.
    for (const std::string& dir : Files(root_ + "/opt/usr/mnt/kibo")) {
        EXPECT_FALSE(fs::exists(root_ + "/opt/usr/mnt/kibo/" + dir + "/raw_data/vopu")) << dir;
    }

    // Seventeen devices: the NPU-core collection fails and writes nothing.
    ASSERT_TRUE(tix::lumo::UpdateState([](tix::lumo::DeviceState& s) {
        // Cleared first, so that the list holds exactly 17 entries whatever the state had before.
        s.devices.clear();
        for (int i = 0; i < 17; ++i) {
            s.devices.push_back(i);
        }
    }));
    // Removes what the refused run may have left, so that RunDir below finds only the next run.
    fs::remove_all(root_ + "/opt/usr/mnt");
    r = tix::e2e::RunProgram(
        Options(Config(R"("NpuCoreCollector")",
                       R"("NpuCoreCollector": {"job": ["usage"], "count": 1, "interval": 1})")),
        60000);
    // One string for three lines, so they must follow each other directly. The exit status is not
    // checked for this run.
    EXPECT_TRUE(Has(r.err,
                    "[NpuCoreCollector] Get device count failed, code: 0\n"
                    "[NpuCoreCollector] Get device info failed.\n"
                    "[NpuCoreCollector] Failed to process npucore info!\n"))
        << r.err;
    const std::string run = RunDir();
    EXPECT_TRUE(Files(run + "raw_data/npuCore").empty());
    // Other files are allowed in this directory; only the usage records of the failed collection
    // must be absent.
    for (const std::string& name : Files(run + "json")) {
        EXPECT_NE(name.rfind("soc_ai_resource_usage_info_", 0), 0U) << name;
    }
}

}  // namespace
