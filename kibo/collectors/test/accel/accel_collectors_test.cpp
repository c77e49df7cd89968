// The memory-bandwidth, NPU-core and image-unit collectors: option tables, and the
// runs whose inputs (device answers, kernel files, profiler output) go wrong.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>

#include "kibo/collector_test_support.h"
#include "kibo/collectors/ddr_collector.h"
#include "kibo/collectors/npu_core_collector.h"
#include "kibo/collectors/vopu_collector.h"
#include "kibo/test_files.h"
#include "lumo/device_state.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/text.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;

using kibo::test_files::Read;
using kibo::test_files::Write;

using kibo::collector_test::Parse;

using tix::testsupport::Lines;

// The only file of the directory whose name starts with the prefix ("" when none).
std::string FileWithPrefix(const std::string& dir, const std::string& prefix) {
    std::string found;
    // With the error code a missing directory yields "" instead of an exception, which the callers
    // read as "no such file".
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // rfind with position 0 can match nowhere but at the start, which makes it a starts-with
        // test.
        if (name.rfind(prefix, 0) == 0) {
            // The loop goes on after a match so that a second one is noticed; it fails the test,
            // and the later path is the one returned.
            EXPECT_TRUE(found.empty()) << name;
            found = it->path().string();
        }
    }
    return found;
}

// One configuration with its verdict. The error text is compared as a whole, so an extra or
// missing line fails the case.
struct OptionCase {
    const char* config;
    bool ok;
    std::string err;  // expected standard error ("" for none)
};

template <typename Collector>
void CheckOptions(const char* name, const std::vector<OptionCase>& cases) {
    for (const OptionCase& c : cases) {
        // A new collector per case, so that nothing an earlier configuration left behind can
        // influence the verdict.
        Collector collector(name);
        rapidjson::Document doc = Parse(c.config);
        // Capturing starts after parsing, so the compared text comes from CheckOption alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(collector.CheckOption(doc, "parallelCollector"), c.ok) << c.config;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.config;
    }
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(AccelOptions, DdrCollector) {
    // Shared by an absent section and an absent member: the first line is the same and the second
    // line tells which of the two it is.
    const std::string missing =
        "[DdrCollector] Error occurs: [DdrCollector] DdrCollector param is missing! Correct: [job, count, "
        "interval]\n";
    // Used for -1 and 1.5 as well as for a job that is no array: a number that is not a whole
    // unsigned one gets the type line, not the range line.
    const std::string type = "[DdrCollector] Error occurs: [DdrCollector] Invalid DdrCollector param type\n";
    const std::string param = "[DdrCollector] parameter DdrCollector";
    // The type's line and the range's line state the one range.
    const std::string whole = ": expected a whole number from 1 to 2000, ";
    // Ends with "found ", so a case adds just the offending value and the line end.
    const std::string count = "[DdrCollector] Ddr collect count cannot be 0 or larger than 2000!\n" + param +
                              ".count: expected a whole number from 1 to 2000, found ";
    const std::string interval = "[DdrCollector] Ddr collect interval cannot be 0s or larger than 60s!\n" +
                                 param + ".interval: expected a whole number of seconds from 1 to 60, found ";
    // The limits are tried from both sides: 2000 and 60 pass, 2001, 61 and 0 are refused. A
    // repeated job name passes, an empty job list does not, and "Global" fails because case
    // matters.
    CheckOptions<DdrCollector>(
        "DdrCollector",
        {
            {R"({"DdrCollector": {"job": ["global", "global"], "count": 2000, "interval": 60}})", true, ""},
            {R"({})", false, missing + param + ": expected an object, but it is missing\n"},
            {R"({"DdrCollector": {"job": ["global"], "count": 1}})", false,
             missing + param +
                 ".interval: expected a whole number of seconds from 1 to 60, but it is missing\n"},
            {R"({"DdrCollector": {"job": ["global"], "count": -1, "interval": 1}})", false,
             type + param + ".count" + whole + "found -1\n"},
            {R"({"DdrCollector": {"job": ["global"], "count": 1.5, "interval": 1}})", false,
             type + param + ".count" + whole + "found 1.5\n"},
            {R"({"DdrCollector": {"job": "global", "count": 1, "interval": 1}})", false,
             type + param + ".job: expected an array, found \"global\"\n"},
            {R"({"DdrCollector": {"job": [], "count": 1, "interval": 1}})", false,
             "[DdrCollector] The job cannot be empty!\n" + param +
                 ".job: expected a non-empty array of \"global\", found []\n"},
            {R"({"DdrCollector": {"job": [1], "count": 1, "interval": 1}})", false,
             "[DdrCollector] Illegal job type!\n" + param + ".job[0]: expected a string, found 1\n"},
            {R"({"DdrCollector": {"job": ["Global"], "count": 1, "interval": 1}})", false,
             "[DdrCollector] Illegal job name: Global\n" + param +
                 ".job[0]: expected one of \"global\", found \"Global\"\n"},
            {R"({"DdrCollector": {"job": ["global"], "count": 0, "interval": 1}})", false, count + "0\n"},
            {R"({"DdrCollector": {"job": ["global"], "count": 2001, "interval": 1}})", false,
             count + "2001\n"},
            {R"({"DdrCollector": {"job": ["global"], "count": 1, "interval": 61}})", false,
             interval + "61\n"},
            {R"({"DdrCollector": {"job": ["global"], "count": 1, "interval": 0}})", false, interval + "0\n"},
        });
}

// Unlike the bandwidth collector, this one accepts an empty job list. A count of 5.0 is refused
// although its value is whole, because JSON numbers with a fraction part are not parsed as
// integers.
TEST(AccelOptions, NpuCoreCollector) {
    const std::string param = "[NpuCoreCollector] parameter NpuCoreCollector";
    const std::string type = "[NpuCoreCollector] Error occurs: Invalid NpuCoreCollector param type\n" +
                             param + ".count: expected a whole number from 1 to 2000, found ";
    const std::string count = "[NpuCoreCollector] Npucore collect count should be in (0, 2000]!\n" + param +
                              ".count: expected a whole number from 1 to 2000, found ";
    const std::string interval = "[NpuCoreCollector] Npucore collect interval should be in (0, 60]!\n" +
                                 param + ".interval: expected a whole number of seconds from 1 to 60, found ";
    // An unknown name and an entry that is not a string share this one line; the found value at
    // the end tells them apart.
    const std::string job =
        "[NpuCoreCollector] Illegal job type!\n" + param + ".job[0]: expected one of \"usage\", found ";
    CheckOptions<NpuCoreCollector>(
        "NpuCoreCollector",
        {
            {R"({"NpuCoreCollector": {"job": [], "count": 2000, "interval": 60}})", true, ""},
            {R"({"NpuCoreCollector": {"job": ["usage", "usage"], "count": 1, "interval": 1}})", true, ""},
            {R"({"NpuCoreCollector": {"count": 1, "interval": 1}})", false,
             "[NpuCoreCollector] Error occurs: Lack of required fields.\n" + param +
                 ".job: expected an array, but it is missing\n"},
            {R"({"NpuCoreCollector": {"job": [], "count": 5.0, "interval": 1}})", false, type + "5.0\n"},
            {R"({"NpuCoreCollector": {"job": [], "count": -1, "interval": 1}})", false, type + "-1\n"},
            {R"({"NpuCoreCollector": {"job": ["load"], "count": 1, "interval": 1}})", false,
             job + "\"load\"\n"},
            {R"({"NpuCoreCollector": {"job": [1], "count": 1, "interval": 1}})", false, job + "1\n"},
            {R"({"NpuCoreCollector": {"job": [], "count": 0, "interval": 1}})", false, count + "0\n"},
            {R"({"NpuCoreCollector": {"job": [], "count": 2001, "interval": 1}})", false, count + "2001\n"},
            {R"({"NpuCoreCollector": {"job": [], "count": 1, "interval": 0}})", false, interval + "0\n"},
            {R"({"NpuCoreCollector": {"job": [], "count": 1, "interval": 61}})", false, interval + "61\n"},
        });
}

// The configurations are put together from fragments, so that each bad one differs from a good one
// in a single part.
TEST(AccelOptions, VopuCollector) {
    const std::string app = R"("app": {"path": "/p", "library": "/l", "appName": "a", "params": ["x"]})";
    const std::string global = R"("global": {"duration": 3})";
    // Wraps the body in the section, so the fragments below just list members.
    auto cfg = [](const std::string& body) { return R"({"VopuCollector": {)" + body + "}}"; };
    const std::string ok = cfg(R"("job": ["vrs", "vrs", "app"], )" + global + ", " + app);
    const std::string empty = cfg(R"("job": [], )" + global + ", " + app);
    // The bad name comes second, which proves that the reported index is that of the entry:
    // job[1].
    const std::string disp = cfg(R"("job": ["vrs", "disp"], )" + global + ", " + app);
    const std::string five = cfg(R"("job": [5], )" + global + ", " + app);
    const std::string noJob = cfg(global + ", " + app);
    // The job list names just vrs here and in the next one, which shows that the app and global
    // parts are required even when those jobs are not requested.
    const std::string noApp = cfg(R"("job": ["vrs"], )" + global);
    const std::string noGlobal = cfg(R"("job": ["vrs"], )" + app);
    // CheckOption stops at the first refused part, so the job list has to be valid, here empty,
    // for the check to reach the duration.
    const std::string negative = cfg(R"("job": [], "global": {"duration": -1}, )" + app);
    const std::string fraction = cfg(R"("job": [], "global": {"duration": 2.5}, )" + app);
    // Path and appName are present, so library is the first missing key and the one reported.
    const std::string noLibrary =
        cfg(R"("job": [], )" + global + R"(, "app": {"path": "/p", "appName": "a", "params": []})");
    const std::string badParam =
        cfg(R"("job": [], )" + global +
            R"(, "app": {"path": "/p", "library": "/l", "appName": "a", "params": [1]})");
    const std::string paramsNotArray =
        cfg(R"("job": [], )" + global +
            R"(, "app": {"path": "/p", "library": "/l", "appName": "a", "params": "x"})");
    // The three summary lines that CheckOption adds last. A refusal inside a part therefore prints
    // three lines: message, parameter, summary. A missing section prints just the first two.
    const std::string jobFail = "[VopuCollector] Failed to parse job params!\n";
    const std::string globalFail = "[VopuCollector] Failed to parse global params!\n";
    const std::string appFail = "[VopuCollector] Failed to parse app params!\n";
    const std::string param = "[VopuCollector] parameter VopuCollector";
    const std::string duration =
        "[VopuCollector] Failed to find duration parameter or parameter's type is not uint!\n" + param +
        ".global.duration: expected a whole number of seconds, found ";
    // Pairs of configuration and expected error text; an empty text also stands for the verdict
    // "accepted", see the comparison in the loop.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {ok, ""},
        {empty, ""},
        {R"({})", "[VopuCollector] Failed to find VopuCollector!\n" + param +
                      ": expected an object, but it is missing\n"},
        {disp,
         "[VopuCollector] Illegal job! Should be choosen from [global, app, uinfo, vrs, venc, vdec]!\n" +
             param +
             ".job[1]: expected one of \"global\", \"app\", \"uinfo\", \"vrs\", \"venc\", \"vdec\", found "
             "\"disp\"\n" +
             jobFail},
        {five, "[VopuCollector] Illegal job type! Should be string type!\n" + param +
                   ".job[0]: expected a string, found 5\n" + jobFail},
        {noJob, "[VopuCollector] Failed to find job parameter or parameter's type is not array!\n" + param +
                    ".job: expected an array of strings, but it is missing\n" + jobFail},
        {noGlobal, "[VopuCollector] Failed to find global parameter\n" + param +
                       ".global: expected an object, but it is missing\n" + globalFail},
        {negative, duration + "-1\n" + globalFail},
        {fraction, duration + "2.5\n" + globalFail},
        {noApp, "[VopuCollector] Failed to find app parameter\n" + param +
                    ".app: expected an object, but it is missing\n" + appFail},
        {noLibrary, "[VopuCollector] Failed to find library parameter or parameter's type is not string!\n" +
                        param + ".app.library: expected a string, but it is missing\n" + appFail},
        {badParam, "[VopuCollector] Illegal params type! Should be string type!\n" + param +
                       ".app.params[0]: expected a string, found 1\n" + appFail},
        {paramsNotArray,
         "[VopuCollector] Failed to find params parameter or parameter's type is not array!\n" + param +
             ".app.params: expected an array of strings, found \"x\"\n" + appFail},
    };
    for (const auto& c : cases) {
        // CheckOption marks jobs in the collector, so each case gets its own object.
        VopuCollector collector("VopuCollector");
        rapidjson::Document doc = Parse(c.first);
        testing::internal::CaptureStderr();
        EXPECT_EQ(collector.CheckOption(doc, "collector"), c.second.empty()) << c.first;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.second) << c.first;
    }
}

// A root override with the device state and an output tree of its own.
class AccelRun : public ::testing::Test {
  protected:
    // Creates the output directories that the tests list or search. out_ ends with a slash because
    // names are appended to it directly.
    void SetUp() override {
        root_ = tree_.Path();
        out_ = root_ + "/out/";
        fs::create_directories(out_ + "json");
        fs::create_directories(out_ + "csv");
        fs::create_directories(out_ + "env_info");
    }
    // Gives the directory its permissions back in case a test that took them away ended early. The
    // error code keeps this quiet for tests that never created it.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_ + "/proc/uinfo", fs::perms::owner_all, ec);
    }

    collector_test::SysRootTree tree_{"kibo-accel"};
    std::string root_;
    std::string out_;
};

// A header line and the given number of rows. Row i has the value 512 * (i % 10), and the ids
// start over after ten rows. Two rows give "0|0|0|0|0" and "1|512|0|0|0".
std::string BandwidthRows(int rows) {
    std::string t = "mpamid|bandwidth|a|b|c\n";
    // Ten ids without 4, so from the fifth row on the id is one more than the row's index: id 7
    // stands in row 6 with 512 * 6 = 3072.
    const int ids[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
    for (int i = 0; i < rows; ++i) {
        t += std::to_string(ids[i % 10]) + "|" + std::to_string(512 * (i % 10)) + "|0|0|0\n";
    }
    return t;
}

// Checks how many usage records come out of a bandwidth table and which lines the skipped rows
// cause.
TEST_F(AccelRun, DdrRecordsOnlyWholeGroups) {
    // Rows are grouped by count alone: 19 rows make no group of ten; 20 rows make two
    // groups for one sample, and the second finds no time stamp left.
    struct Case {
        std::string table;
        std::size_t records;
        std::string err;
    };
    std::string odd = BandwidthRows(10);
    // The + 1 steps over the line break, so that just the id is replaced. Nine usable rows remain,
    // one short of a group.
    odd.replace(odd.find("\n6|") + 1, 1, "4");  // no partition 4: the row is left out
    std::string text = BandwidthRows(10);
    // Replaces the eight characters from the line break to the second bar. Here too nine usable
    // rows remain and no record is made.
    text.replace(text.find("\n7|3072|"), 8, "\n7|n/a|");  // not a number: left out
    const std::vector<Case> cases = {
        {BandwidthRows(19), 0, ""},
        {BandwidthRows(10), 1, ""},
        {BandwidthRows(20), 1, "[DdrCollector] No sample time left for a usage record.\n"},
        {odd, 0, "[DdrCollector] Unknown mpam id: 4, row skipped.\n"},
        {text, 0, "[DdrCollector] Bandwidth of mpam id 7 is not a number: n/a, row skipped.\n"},
    };
    for (const Case& c : cases) {
        // Old output has to go before the next case, because FileWithPrefix reports a second file
        // with the same prefix as a failure. The json directory itself stays.
        fs::remove_all(out_ + "raw_data");
        for (const auto& e : fs::directory_iterator(out_ + "json")) {
            fs::remove(e.path());
        }
        Write(root_ + "/proc/qos/bwstat/bandwidth", c.table);
        DdrCollector ddr("DdrCollector");
        rapidjson::Document doc =
            Parse(R"({"DdrCollector": {"job": ["global"], "count": 1, "interval": 1}})");
        // Collecting makes no sense with refused options, so the test ends here in that case.
        ASSERT_TRUE(ddr.CheckOption(doc, "collector"));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Skipped rows and incomplete groups do not fail the collection, so true is expected for
        // all tables.
        EXPECT_TRUE(ddr.Collect(doc, out_, nullptr));
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string usage = FileWithPrefix(out_ + "json", "soc_ddr_bandwidth_usage_info_1_");
        // Records are written one per line, so the number of lines is the number of records;
        // without a file the empty text has to give zero.
        EXPECT_EQ(Lines(usage.empty() ? "" : Read(usage)).size(), c.records) << c.table << err;
        EXPECT_EQ(err, c.err);
        if (c.records == 1) {
            rapidjson::Document d = Parse(Read(usage));
            // On the scale of the total below, 1024 of 51200 is 2 percent, and 1024 is the value
            // in the row of id 2.
            EXPECT_STREQ(d["content"]["vopu_vdec"].GetString(), "2.000000");
            EXPECT_STREQ(d["content"]["total"].GetString(), "45.000000");  // 512 * 45 / 51200
        }
        // The QoS records are there in every case, cpu without master settings.
        const std::string qos = FileWithPrefix(out_ + "json", "soc_qos_mata_config_info_");
        // Stops before Read would be given an empty path.
        ASSERT_FALSE(qos.empty());
        EXPECT_NE(
            Read(qos).find(
                R"("mpamid":"0","bw_low":"0","bw_high":"51","hardlimit":"1","master":"-1","priority":"5")"),
            std::string::npos);
    }
}

// Two scenes with one configuration: a stop that is already set when the collection starts, and
// device calls that fail at different points of the setup.
TEST_F(AccelRun, DdrStopBeforeTheFirstSampleAndDeviceFailures) {
    Write(root_ + "/proc/qos/bwstat/bandwidth", BandwidthRows(10));
    rapidjson::Document doc = Parse(R"({"DdrCollector": {"job": ["global"], "count": 1, "interval": 1}})");
    {
        DdrCollector ddr("DdrCollector");
        ASSERT_TRUE(ddr.CheckOption(doc, "collector"));
        // Set from the start, so no sample is taken and there is no raw data file to evaluate;
        // that is what the two expected lines report.
        StopFlag stop{1};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ddr.Collect(doc, out_, &stop));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[DdrCollector] Cannot find ddr rawData file, check your config.\n"
                  "[DdrCollector] Failed to output ddr info!\n");
    }
    // One injected failure and the complete error text it has to cause.
    struct Case {
        tix::lumo::Failure failure;
        const char* err;
    };
    const std::vector<Case> cases = {
        {{"set", 0, 13, 1, 0, 0, 7, -1, 0},
         "[DdrCollector] Failed to set qos MasterConfig with default settings!\n[DdrCollector] Failed to "
         "init qos "
         "config!\n"},
        {{"set", 0, 13, 0, 0, 0, 7, -1, 0},
         "[DdrCollector] Failed to set qos MataConfig with default settings!\n[DdrCollector] Failed to init "
         "qos "
         "config!\n"},
        {{"set", 0, 13, 2, 1, 0, 9, -1, 0},
         "[DdrCollector] Set mbwu failed. Ret: 9\n[DdrCollector] Failed to enable bandwidth monitoring.\n"
         "[DdrCollector] Failed to init qos config!\n"},
        {{"get", 0, 9, 0, 0, 0, 3, -1, 0}, "[DdrCollector] Cannot get ddr type.\n"},
    };
    for (const Case& c : cases) {
        // The state is reset first so that the failure of the previous case is gone before the
        // next one is put in.
        ASSERT_TRUE(tix::lumo::ResetState());
        ASSERT_TRUE(tix::lumo::UpdateState([&](tix::lumo::DeviceState& s) { s.failures = {c.failure}; }));
        DdrCollector ddr("DdrCollector");
        ASSERT_TRUE(ddr.CheckOption(doc, "collector"));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = ddr.Collect(doc, out_, nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // The verdict is derived from the expected text: a failed qos setup ends the collection
        // with false, while an unknown ddr type is printed and the collection still succeeds.
        EXPECT_EQ(ok, std::string(c.err).find("Failed to init") == std::string::npos);
    }
}

// What one RunNpu call left behind: the whole text of the usage log, and the records split into
// lines. Both are empty when the file was not written.
struct NpuRun {
    bool ok;
    std::string err;
    std::string log;
    std::vector<std::string> records;
};

// Runs the collector with the given number of samples at an interval of one second, after removing
// the output of an earlier run so that the prefix searches find this run's files.
NpuRun RunNpu(const std::string& out, std::uint32_t count, const StopFlag* stop) {
    NpuCoreCollector npu("NpuCoreCollector");
    rapidjson::Document doc = Parse(R"({"NpuCoreCollector": {"job": ["usage"], "count": )" +
                                    std::to_string(count) + R"(, "interval": 1}})");
    // EXPECT instead of ASSERT, since the fatal googletest macros can only be used in functions
    // that return void.
    EXPECT_TRUE(npu.CheckOption(doc, "collector"));
    fs::remove_all(out + "raw_data");
    for (const auto& e : fs::directory_iterator(out + "json")) {
        fs::remove(e.path());
    }
    NpuRun r;
    testing::internal::CaptureStderr();
    r.ok = npu.Collect(doc, out, stop);
    r.err = testing::internal::GetCapturedStderr();
    const std::string log = FileWithPrefix(out + "raw_data/npuCore", "npuCore_usage_");
    r.log = log.empty() ? "" : Read(log);
    const std::string records = FileWithPrefix(out + "json", "soc_ai_resource_usage_info_1_");
    r.records = Lines(records.empty() ? "" : Read(records));
    return r;
}

// Feeds the collector prepared device states and compares verdict, error text and the record of
// the one sample.
TEST_F(AccelRun, NpuDeviceAnswers) {
    // A null text marks the case that is checked through the log instead of the record.
    struct Case {
        std::function<void(tix::lumo::DeviceState&)> prepare;
        bool ok;
        const char* err;
        const char* text;  // record text of the one sample
    };
    // The first line reports code 0: the call itself succeeded and the number of devices is what
    // was refused.
    const char* countFailed =
        "[NpuCoreCollector] Get device count failed, code: 0\n[NpuCoreCollector] Get device info failed.\n"
        "[NpuCoreCollector] Failed to process npucore info!\n";
    // Expected when the device list lacks id 0, here with the devices 1 and 2.
    const char* noDevice0 =
        "[NpuCoreCollector] Find device id in list failed.\n[NpuCoreCollector] Get device info failed.\n"
        "[NpuCoreCollector] Failed to process npucore info!\n";
    const std::vector<Case> cases = {
        {[](tix::lumo::DeviceState& s) {
             // 17 devices are refused and the 16 of the next case are accepted, which pins the
             // limit from both sides.
             s.devices.clear();
             for (int i = 0; i < 17; ++i)
                 s.devices.push_back(i);
         },
         false, countFailed, ""},
        {[](tix::lumo::DeviceState& s) {
             s.devices.clear();
             for (int i = 0; i < 16; ++i)
                 s.devices.push_back(i);
             // The record holds the average first and then the cores. The average is not exactly
             // 50: 100 / 2.000001 gives 49.999975.
             s.npu[0].samples = {{0, 100}};
         },
         true, "", "49.999975 0.000000 100.000000 "},
        {[](tix::lumo::DeviceState& s) {
             s.devices = {1, 2};
         },
         false, noDevice0, ""},
        {[](tix::lumo::DeviceState& s) {
             // The two special bytes appear as -2 for 0xEE and -1 for 0xEF, and the average stays
             // at zero.
             s.npu[0].samples = {{0xEE, 0xEF, 0xEE}};
         },
         true, "", "0.000000 -2 -1 -2 "},
        {[](tix::lumo::DeviceState& s) {
             // The injected 6 comes back as the code in the message, and a failed sample fails the
             // whole run.
             s.failures = {{"get", 0, 11, 0, 0, 0, 6, -1, 0}};
         },
         false,
         "[NpuCoreCollector] Get npucore usage rate failed, code: 6\n[NpuCoreCollector] Failed to process "
         "npucore "
         "info!\n",
         ""},
        {[](tix::lumo::DeviceState& s) {
             // All 32 entries are filled, so the reported 40 is the one thing out of line in this
             // case.
             s.npu[0].samples = {std::vector<std::uint8_t>(32, 10)};
             s.failures = {{"get", 0, 11, 0, 0, 0, 0, 40, 0}};  // reports 40 bytes into a buffer of 32
         },
         true, "[NpuCoreCollector] The device reported 40 cores, only 32 are read.\n", nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(tix::lumo::ResetState());
        ASSERT_TRUE(tix::lumo::UpdateState(c.prepare));
        const NpuRun r = RunNpu(out_, 1, nullptr);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.err, c.err);
        // A failed run must leave neither a log nor records, and there is nothing more to compare.
        if (!c.ok) {
            EXPECT_TRUE(r.log.empty());
            EXPECT_TRUE(r.records.empty());
            continue;
        }
        ASSERT_EQ(r.records.size(), 1U);
        rapidjson::Document d = Parse(r.records[0]);
        if (c.text != nullptr) {
            EXPECT_STREQ(d["content"][0]["npucore"].GetString(), c.text);
        } else {
            // The core number is the reduced one, and cores count from 0 to 31, so a line for core
            // 32 would mean a read past the buffer.
            EXPECT_NE(r.log.find("Core num: 32\n"), std::string::npos);
            EXPECT_EQ(r.log.find("Npucore 32 "), std::string::npos);
        }
    }
}

// Asks for three samples and stops after the first: the run still succeeds, and the two samples
// not taken appear as empty entries.
TEST_F(AccelRun, NpuStopAfterTheFirstSample) {
    ASSERT_TRUE(tix::lumo::UpdateState([](tix::lumo::DeviceState& s) { s.npu[0].samples = {{20, 40}}; }));
    StopFlag stop{0};
    // Sets the stop flag from a second thread as soon as the device state shows that a first
    // sample was handed out.
    std::thread stopper([&] {
        // At most 3000 waits of 10 ms, about 30 seconds, so the test ends even if no sample is
        // ever taken. The flag is set in that case too.
        for (int i = 0; i < 3000; ++i) {
            tix::lumo::DeviceState s;
            // A failed read of the state just leads to another try.
            if (tix::lumo::ReadState(s) && s.npu[0].next >= 1) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.store(1);
    });
    const NpuRun r = RunNpu(out_, 3, &stop);
    // Joined before the checks, because the thread uses the local stop flag and must not outlive
    // it.
    stopper.join();
    EXPECT_TRUE(r.ok) << r.err;
    // The log entry of a sample that was not taken; it is expected twice after the real one.
    const std::string empty = "@kibo-new:\nDevice id: 0\tCore num: 0\nNpucore average usage: 0%\n";
    EXPECT_EQ(r.log,
              "@kibo-new:\nDevice id: 0\tCore num: 2\nNpucore 0 usage: 20%\nNpucore 1 usage: 40%\n"
              "Npucore average usage: 30%\n" +
                  empty + empty);
    ASSERT_EQ(r.records.size(), 3U);
    // The average of 20 and 40 follows the same arithmetic as above: 60 / 2.000001 gives
    // 29.999985.
    EXPECT_STREQ(Parse(r.records[0])["content"][0]["npucore"].GetString(), "29.999985 20.000000 40.000000 ");
    // The later records have no time of their own and carry a zero average without any core
    // values.
    for (std::size_t i = 1; i < 3; ++i) {
        rapidjson::Document d = Parse(r.records[i]);
        EXPECT_STREQ(d["happenTime"].GetString(), "");
        EXPECT_STREQ(d["content"][0]["npucore"].GetString(), "0.000000 ");
    }
}

// Image-unit runs with the launcher and profiler stand-ins on PATH.
class VopuRun : public AccelRun {
  protected:
    // Puts the stub directory in front of PATH, so that the permexec started by the collector is
    // found there first; the rest of PATH stays for the shell and its tools.
    void SetUp() override {
        AccelRun::SetUp();
        oldPath_ = getenv("PATH");
        setenv("PATH", (std::string(KIBO_ACCEL_STUB_BIN) + ":" + oldPath_).c_str(), 1);
    }
    // The environment belongs to the whole process, so PATH and the mode variable are put back
    // before the next test can see them.
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("DEVPROF_MODE");
        AccelRun::TearDown();
    }

    struct Result {
        bool ok;
        std::string out;
        std::string err;
    };

    // Runs one collection with the jobs given as the text of a JSON array. The global and app
    // parts are included whatever the jobs are, because CheckOption requires them. The names go
    // into the JSON unescaped, so they have to be plain.
    Result Run(const std::string& jobs, const std::string& appName, const StopFlag* stop = nullptr) {
        VopuCollector vopu("VopuCollector");
        rapidjson::Document doc = Parse(
            R"({"VopuCollector": {"job": )" + jobs + R"(, "global": {"duration": 1}, "app": {"path": ")" +
            root_ + R"(/app", "library": "/l", "appName": ")" + appName + R"(", "params": []}}})");
        // The check has to come before Collect, as it is what marks the requested jobs.
        EXPECT_TRUE(vopu.CheckOption(doc, "collector"));
        Result r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        r.ok = vopu.Collect(doc, out_, stop);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }

    std::string oldPath_;
};

// Runs global and app profiling with a failing profiler or an unusable application and counts the
// CSV files that result.
TEST_F(VopuRun, ProfilerFailuresProduceNoCsv) {
    Write(root_ + "/app/prog", "#!/bin/sh\nexit 0\n");
    fs::permissions(root_ + "/app/prog", fs::perms::owner_all);
    // An application name that exists but is a directory, for the regular-file check.
    fs::create_directories(root_ + "/app/dir");
    struct Case {
        const char* mode;
        const char* appName;
        std::string err;
        // Two files when both runs work, one when CheckApp refuses the application and just the
        // global run is converted, none when the profiler fails both.
        std::size_t csvFiles;
    };
    const std::vector<Case> cases = {
        {"", "prog", "", 2},
        // "ERROR" inside the longer word "NPU_ERRORS" counts too.
        {"error", "prog",
         "[VopuCollector] Failed to collect global profiling data.\n"
         "[VopuCollector] Failed to collect app profiling data.\n",
         0},
        {"noprof", "prog",
         "[VopuCollector] Failed to find profiling data.\n[VopuCollector] Failed to find profiling data.\n",
         0},
        {"", "  ",
         "[VopuCollector] AppName is empty.\n"
         "[VopuCollector] Failed to find application path for app profiling.\n",
         1},
        {"", "missing",
         "[VopuCollector] App does not exist, app: " + root_ +
             "/app/missing\n[VopuCollector] Failed to find application path for app profiling.\n",
         1},
        {"", "dir",
         "[VopuCollector] app is not regular file, app: " + root_ +
             "/app/dir\n[VopuCollector] Failed to find application path for app profiling.\n",
         1},
    };
    for (const Case& c : cases) {
        // A result directory left by the previous case would be found by FindProfilingData and
        // could turn an expected failure into a CSV file.
        fs::remove_all(out_ + "raw_data");
        fs::remove_all(out_ + "csv");
        fs::create_directories(out_ + "csv");
        setenv("DEVPROF_MODE", c.mode, 1);
        const Result r = Run(R"(["global", "app"])", c.appName);
        // Profiling failures are printed but do not fail the collection, so true is expected in
        // all cases.
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.err, c.err) << c.mode << " " << c.appName;
        // Counts the directory entries: the distance from the first one to a default-constructed
        // iterator, which is the end.
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(out_ + "csv"), {})),
                  c.csvFiles)
            << c.mode << " " << c.appName;
    }
}

TEST_F(VopuRun, ManyDevicesUinfoAndStop) {
    // 17 devices: the first 16 are read, each gives a line.
    ASSERT_TRUE(tix::lumo::UpdateState([](tix::lumo::DeviceState& s) {
        s.devices.clear();
        for (int i = 0; i < 17; ++i)
            s.devices.push_back(i);
        s.failures = {{"get", 3, 0, 3, 0, 0, 8, -1, 0}};  // venc of device 3
    }));
    // The program was never created, which does not matter here because the app job is not
    // requested.
    Result r = Run(R"(["venc", "vdec", "uinfo"])", "prog");
    // No /proc/uinfo/ under the root: nothing could be copied, the collection fails.
    EXPECT_FALSE(r.ok);
    // The order is fixed by ProcessProfilingInfo: sampling comes before the uinfo copy. The text
    // stops where the system's own error message begins, so just the start of the output is
    // compared.
    const std::string devicesLines =
        "[VopuCollector] The platform reports 17 devices, only the first 16 are read.\n"
        "[VopuCollector] Failed to get utilizaton ratio for venc!\n"
        "[VopuCollector] Catch a file copy exception: ";
    EXPECT_EQ(r.err.rfind(devicesLines, 0), 0U) << r.err;
    EXPECT_NE(r.err.find("[VopuCollector] No uinfo file could be copied!\n"), std::string::npos) << r.err;
    const std::vector<std::string> lines =
        Lines(Read(FileWithPrefix(out_ + "json", "soc_vopu_utilization_info_")));
    // One line per device that was read, all in one file because they share a time stamp.
    ASSERT_EQ(lines.size(), 16U);
    // Index 3 is the fourth device, whose venc query was made to fail: that rate is -1 while vdec
    // still has its value.
    EXPECT_NE(lines[3].find(R"({"deviceId":0,"vdecRate":0,"vencRate":-1})"), std::string::npos) << lines[3];

    // A stop request before the run: the two stop lines, Collect false.
    StopFlag stop{1};
    // The flag is seen before the first part starts, so the first line comes from StopSeen and the
    // second from the failed step.
    r = Run(R"(["uinfo"])", "prog", &stop);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err,
              "[VopuCollector] Received stop signal!\n[VopuCollector] Failed to process profiling info!\n");
}

TEST_F(VopuRun, AnUnreadableUinfoDirectoryFailsTheCopy) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads a directory without permissions";
    }
    // With a file in place the directory is not empty; an empty one would count as success and
    // hide what is tested.
    Write(root_ + "/proc/uinfo/a", "1\n");
    // Without permissions the directory cannot be opened, which the iterator reports through its
    // error code instead of delivering entries.
    fs::permissions(root_ + "/proc/uinfo", fs::perms::none);
    const Result r = Run(R"(["uinfo"])", "prog");
    // Restored right after the run, so that the checks below cannot leave the directory locked.
    fs::permissions(root_ + "/proc/uinfo", fs::perms::owner_all);
    // Nothing was copied and the iterator had an error, which is the combination CollectUinfo
    // turns into a failure.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.rfind("[VopuCollector] Catch a file copy exception: ", 0), 0U) << r.err;
    EXPECT_NE(r.err.find("[VopuCollector] No uinfo file could be copied!\n"), std::string::npos) << r.err;
}

// A kernel control file that nobody may read, root included (a write-only sysctl such
// as /proc/sys/vm/compact_memory), beside readable kernel files: it is skipped with a
// line naming it and every other file is copied; only when nothing could be copied
// does the collection fail.
TEST_F(VopuRun, AnUnreadableUinfoFileIsSkippedAndTheRestCopied) {
    const std::string control = "/proc/sys/vm/compact_memory";
    const std::string kernel = "/proc/sys/kernel/random";
    // The test needs a control file that exists and that this process may not read, plus the
    // readable files beside it; where either is absent it is skipped.
    if (::access(control.c_str(), F_OK) != 0 || ::access(control.c_str(), R_OK) == 0 ||
        !fs::is_regular_file(kernel + "/poolsize")) {
        GTEST_SKIP() << "no write-only kernel control file " << control << " or no " << kernel << " here";
    }
    // The same unreadable file once with three readable neighbours and once alone, which separates
    // "some copied" from "none copied".
    struct Case {
        std::vector<std::string> readable;
        bool ok;
    } cases[] = {
        {{"poolsize", "boot_id", "entropy_avail"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        // Both trees are cleared so that neither the links nor the copies of the first case are
        // there in the second.
        fs::remove_all(root_ + "/proc");
        fs::remove_all(out_ + "raw_data");
        fs::create_directories(root_ + "/proc/uinfo");
        // Links take the place of the files; CollectUinfo follows them when it tests for a regular
        // file and when it opens them.
        fs::create_symlink(control, root_ + "/proc/uinfo/compact_memory");
        for (const std::string& name : c.readable) {
            fs::create_symlink(kernel + "/" + name, root_ + "/proc/uinfo/" + name);
        }
        const Result r = Run(R"(["uinfo"])", "prog");
        EXPECT_EQ(r.ok, c.ok) << r.err;
        // The message names the entry in the uinfo directory, not the file that the link leads to.
        EXPECT_NE(r.err.find("[VopuCollector] Catch a file copy exception: cannot read " + root_ +
                             "/proc/uinfo/compact_memory: Permission denied, skipped it!\n"),
                  std::string::npos)
            << r.err;
        const std::string copies = out_ + "raw_data/vopu/uinfo/";
        // The file is read before its copy is written, so a failed read leaves no empty copy
        // behind.
        EXPECT_FALSE(fs::exists(copies + "compact_memory"));
        for (const std::string& name : c.readable) {
            // Just checked for content, because a value such as entropy_avail may change between
            // two reads.
            EXPECT_FALSE(Read(copies + name).empty()) << name;
        }
        if (!c.readable.empty()) {
            EXPECT_EQ(Read(copies + "poolsize"), Read(kernel + "/poolsize"));
            // Three copied files and the one skipped give the total of four.
            EXPECT_NE(r.err.find("[VopuCollector] Copied 3 of 4 uinfo files.\n"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("[VopuCollector] No uinfo file could be copied!\n"), std::string::npos)
                << r.err;
        }
    }
}

// The copy of kernel files, whose size reads 0: the real /proc/sys/kernel/random/
// stands in for the uinfo directory. A link planted at a copy's name is refused, and
// the collection, whose copy could not be written, fails.
TEST_F(VopuRun, UinfoCopiesTheBytesOfKernelFiles) {
    const std::string kernel = "/proc/sys/kernel/random";
    if (!fs::is_regular_file(kernel + "/poolsize")) {
        GTEST_SKIP() << kernel << " missing";
    }
    // Just the parent is created, because the uinfo entry itself becomes a link to the kernel's
    // directory.
    fs::create_directories(root_ + "/proc");
    fs::create_directory_symlink(kernel, root_ + "/proc/uinfo");
    Result r = Run(R"(["uinfo"])", "prog");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    const std::string copies = out_ + "raw_data/vopu/uinfo/";
    std::size_t files = 0;
    // Walks the real directory instead of a fixed list, so the test fits whatever files the
    // running kernel offers.
    for (const auto& e : fs::directory_iterator(kernel)) {
        // The same filter as in CollectUinfo; entries of other kinds have no copy to look for.
        if (!e.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string name = e.path().filename().string();
        // The bytes are not compared here because some of these files, uuid for one, give a new
        // value at each read. poolsize and boot_id stay the same and are compared below.
        EXPECT_FALSE(Read(copies + name).empty()) << name;
        // The mask leaves just the permission bits: the copies must be readable and writable for
        // the owner and for nobody else.
        EXPECT_EQ(fs::status(copies + name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }
    // Makes sure that the loop checked something at all.
    EXPECT_GT(files, 0U);
    EXPECT_EQ(Read(copies + "poolsize"), Read(kernel + "/poolsize"));
    EXPECT_EQ(Read(copies + "boot_id"), Read(kernel + "/boot_id"));

    Write(root_ + "/victim", "kept\n");
    // The copy from the first run has to be removed before a link can take its name.
    fs::remove(copies + "poolsize");
    fs::create_symlink(root_ + "/victim", copies + "poolsize");
    // The second run writes into the same directories; existing copies are replaced, and the link
    // is the one target that is refused.
    r = Run(R"(["uinfo"])", "prog");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("[VopuCollector] writing " + copies + "poolsize failed: it is not a regular file\n"),
              std::string::npos)
        << r.err;
    // Had the writer followed the link, the kernel value would now stand in this file.
    EXPECT_EQ(Read(root_ + "/victim"), "kept\n");
}

// A stop that arrives while the profiler runs: the global run is finished and converted, the app
// run does not start, and the collection returns false.
TEST_F(VopuRun, StopDuringTheGlobalRunSkipsTheAppRun) {
    Write(root_ + "/app/prog", "#!/bin/sh\nexit 0\n");
    fs::permissions(root_ + "/app/prog", fs::perms::owner_all);
    // Serves two purposes: its first content tells the stopper thread that a profiler run has
    // begun, and its line count tells how many runs there were.
    const std::string log = root_ + "/devprof.log";
    setenv("DEVPROF_LOG", log.c_str(), 1);
    setenv("DEVPROF_SLEEP", "1", 1);
    StopFlag stop{0};
    std::thread stopper([&] {
        // Waits for the log to get content, for at most about 30 seconds, and then sets the flag
        // in either case.
        for (int i = 0; i < 3000 && Read(log).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.store(1);
    });
    const Result r = Run(R"(["global", "app"])", "prog", &stop);
    // The thread has to be finished before the locals it refers to, the flag and the log path, go
    // out of scope.
    stopper.join();
    // TearDown clears just DEVPROF_MODE, so these two variables are removed here.
    unsetenv("DEVPROF_LOG");
    unsetenv("DEVPROF_SLEEP");
    EXPECT_FALSE(r.ok);
    // The first stop line comes from CollectProfiling between the two runs, the second from
    // ProcessProfilingInfo right after it, and the last line from the failed step.
    EXPECT_EQ(r.err,
              "[VopuCollector] Received stop signal!\n[VopuCollector] Received stop signal!\n"
              "[VopuCollector] Failed to process profiling info!\n");
    EXPECT_EQ(Lines(Read(log)).size(), 1U);  // the global run only, finished
    // The stop flag is not looked at again until the global data has been converted, so this CSV
    // has to exist.
    EXPECT_FALSE(FileWithPrefix(out_ + "csv", "soc_vopu_global_profiling_").empty());
    EXPECT_TRUE(FileWithPrefix(out_ + "csv", "soc_vopu_app_profiling_").empty());
}

}  // namespace
}  // namespace kibo
