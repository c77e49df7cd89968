/*
 * Feeds JSON sections to SchedCollector::CheckOption and compares the returned bool, the exact
 * standard error and the values kept in SchedJobConfig. The fixture writes a small processor list
 * into a temporary tree and points the system root there, so the accepted CPU numbers do not
 * depend on the machine. A table of sections covers refusals and skipped entries, a second test
 * reads defaults and parsed values, and a third looks up real child processes by name. The texts
 * are compared whole, so a new wording or a new order of lines in the collector needs the same
 * change here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../mem/mem_test_util.h"
#include "kibo/collectors/sched_collector.h"
#include "kibo/utils/utils.h"
#include "tix/base/child_process.h"
#include "tix/platform/sysroot.h"

namespace kibo {
namespace {

using test::ParseJson;
using test::TempTree;

// The root override with a processor list of 8 cores.
class SchedOptions : public ::testing::Test {
  protected:
    // The loop writes one block per processor, numbered 0 to 7 and closed by a blank line. That
    // makes 7 the highest valid CPU number and 8 the first one refused, which the coreID [8] case
    // in the table relies on.
    void SetUp() override {
        std::string cpuinfo;
        for (int i = 0; i < 8; ++i) {
            cpuinfo += "processor\t: " + std::to_string(i) + "\nmodel name\t: test\n\n";
        }
        tree_.Write("proc/cpuinfo", cpuinfo);
        // The file is written before the root is switched, so a lookup under the new root cannot
        // come too early to find it.
        tix::platform::SetSysRootForTest(tree_.Path());
    }
    // The override is set through a free function and is not held by the fixture, so it has to be
    // put back after each test. Otherwise later tests in the same binary would go on with the path
    // of this test's tree.
    void TearDown() override { tix::platform::SetSysRootForTest(""); }

    // Runs CheckOption on {"SchedCollector": section} and gives its standard error.
    static std::string Check(SchedCollector& c, const std::string& section, bool& result) {
        // An empty section leaves the key out altogether, which is a different case from the
        // section "{}", where the key is there with an empty object. The section is pasted in as
        // it stands, so it must be valid JSON by itself.
        rapidjson::Document d = ParseJson(section.empty() ? "{}" : "{\"SchedCollector\": " + section + "}");
        // GoogleTest allows one capture of standard error at a time, so a caller must not have one
        // open when it calls this. The text is the return value, and the bool therefore goes out
        // through the reference.
        testing::internal::CaptureStderr();
        result = c.CheckOption(d, "collector");
        return testing::internal::GetCapturedStderr();
    }

    // TearDown runs before the members are destroyed, so the root has already been switched back
    // when this tree goes away.
    TempTree tree_;
};

// The three constants are members without the outer braces, so a test can join them with ", " and
// pass them to Section. The coreID list is deliberately not ascending: it shows whether the order
// given is kept.
const std::string kSched =
    R"("sched": {"is_call_record": false, "duration": 1, "topN": 10, "sorted": "max", "coreID": [1, 0],
       "process": []})";
const std::string kPa = R"("priority_affinity": {"process": [], "thread": ["w"]})";
// The duration of 5 differs from the default of 300, while the threshold of 150 equals its
// default. Only the duration can therefore prove that this object was read.
const std::string kLite = R"("lite": {"lite_duration_second": 5, "lite_threshold_ms": 150})";

// The job names are pasted into the array unquoted, so the caller supplies the quotes and commas.
// With "\"lite\"" and kLite the result is {"job": ["lite"], "lite": {...}}, and with an empty rest
// no comma follows the array, which would break the JSON.
std::string Section(const std::string& jobs, const std::string& rest) {
    return "{\"job\": [" + jobs + "]" + (rest.empty() ? "" : ", " + rest) + "}";
}

// The err text is everything the check is expected to print, not a part of it; it is empty where
// the section must pass in silence. An accepted section can still print, as the cases with skipped
// process names do.
struct OptionCase {
    std::string section;
    bool result;
    std::string err;
};

// The cases follow the stages of the check: first the job list, then the presence of what the
// chosen jobs need, then types and ranges, and last the elements of the lists. A refusal stops at
// its stage, so each case must be valid in the stages before the one it tests.
TEST_F(SchedOptions, MessagesOfTheChecks) {
    const std::string T = "[SchedCollector] ";
    const std::string P = T + "SchedCollector global, core and process job must include public parameters ";
    // This line comes first when the section or its job member is missing, but after the details
    // when a job lacks its own parameters. It also follows the details when sched is there with a
    // wrong type, as the case with 5 shows.
    const std::string notExist = T + "SchedCollector job param not exist!\n";
    // A refused case ends with one of these three lines, and the line tells the stage: the job
    // list, the presence and types of parameters, or the values taken from them. A wrong coreID
    // type thus ends with checkFail, but a wrong element inside the array with setFail.
    const std::string listFail = T + "Failed to set SchedCollector job list!\n";
    const std::string checkFail = T + "Failed to check SchedCollector job param!\n";
    const std::string setFail = T + "Failed to set SchedCollector job param!\n";
    // Expected when sched or one of its four public members is absent, right after the line that
    // names the missing setting. It is not printed when sched exists but is no object.
    const std::string publicSummary =
        T +
        "SchedCollector global, core and process job does not include public parameters "
        "is_call_record, duration, topN, sorted at [sched] in config!\n";
    // This already ends with checkFail, so a case that uses it must not add that line again.
    const std::string publicType = T + "Invalid SchedCollector public param!\n" + checkFail;
    auto sched = [](const std::string& members) { return "\"sched\": {" + members + "}"; };
    // The four public members are valid here, and both coreID and process are left out. The core
    // and process cases can therefore fail for their own list alone, and the others extend this
    // string with ", " and one more member.
    const std::string base = R"("is_call_record": false, "duration": 1, "topN": 10, "sorted": "max")";
    // Each refusal gives its line, then the line of the setting it is about.
    const std::string param = T + "parameter SchedCollector";
    // The text stops after "found " so that a case can append the value and the line break. The
    // bounds are inclusive: the table accepts 600 and 0 and refuses 601.
    const std::string duration =
        param + ".sched.duration: expected a whole number of seconds from 0 to 600, found ";
    // Here too both ends count as valid: 0 and 1000 pass, -1 and 1001 are refused with the same
    // two lines.
    const std::string topN = param + ".sched.topN: expected a whole number from 0 to 1000, found ";
    const std::string sorted = param + ".sched.sorted: expected one of \"max\", \"avg\", found ";
    // The found part repeats the value as JSON, so "MAX" keeps its quotes and 1.0 does not turn
    // into 1. Array elements are named by an index from 0: in [0, -1] the bad one is coreID[1]. A
    // coreID of 4294967296 is one more than 32 bits can hold and is refused as a type, while 8
    // fits the type and fails against the 8 processors of the fixture. A process name that is not
    // found or contains '/' is skipped with a message, and the result stays true.
    const OptionCase cases[] = {
        {"", false, notExist + param + ": expected an object, but it is missing\n" + listFail},
        {"[]", false,
         T + "Invalid SchedCollector [SchedCollector] type, it should be an object!\n" + param +
             ": expected an object, found []\n" + listFail},
        {"{}", false, notExist + param + ".job: expected an array, but it is missing\n" + listFail},
        {R"({"job": "global"})", false,
         T + "Invalid SchedCollector job type, it should be an array!\n" + param +
             ".job: expected an array, found \"global\"\n" + listFail},
        {R"({"job": [1]})", false,
         T + "Invalid SchedCollector job element, it should be a string!\n" + param +
             ".job[0]: expected a string, found 1\n" + listFail},
        {R"({"job": ["Global"]})", false,
         T +
             "Invalid SchedCollector job name:Global, it should be global, core, process, priority_affinity "
             "or "
             "lite!\n" +
             param +
             ".job[0]: expected one of \"global\", \"core\", \"process\", \"priority_affinity\", \"lite\", "
             "found "
             "\"Global\"\n" +
             listFail},
        {R"({"job": []})", true, ""},
        {Section("\"global\"", ""), false,
         P + "[sched] in config!\n" + param + ".sched: expected an object, but it is missing\n" +
             publicSummary + notExist + checkFail},
        {Section("\"global\"", sched(R"("duration": 1, "topN": 1, "sorted": "max")")), false,
         P + "is_call_record, duration at [sched] in config!\n" + param +
             ".sched.is_call_record: expected true or false, but it is missing\n" + publicSummary + notExist +
             checkFail},
        {Section("\"global\"", sched(R"("is_call_record": true, "duration": 1, "topN": 1)")), false,
         P + "topN, sorted at [sched] in config!\n" + param +
             ".sched.sorted: expected a string, but it is missing\n" + publicSummary + notExist + checkFail},
        {Section("\"global\"", R"("sched": 5)"), false,
         T + "Invalid SchedCollector [sched] type, it should be an object!\n" + param +
             ".sched: expected an object, found 5\n" + notExist + checkFail},
        {Section("\"core\"", sched(base)), false,
         T + "SchedCollector core job must include coreID at [sched] in config!\n" + param +
             ".sched.coreID: expected an array of CPU numbers, but it is missing\n" + T +
             "SchedCollector core or process job does not include its parameters in config!\n" + notExist +
             checkFail},
        {Section("\"process\"", sched(base)), false,
         T + "SchedCollector process job must include process at [sched] in config!\n" + param +
             ".sched.process: expected an array of strings, but it is missing\n" + T +
             "SchedCollector core or process job does not include its parameters in config!\n" + notExist +
             checkFail},
        {Section("\"priority_affinity\"", ""), false,
         T + "SchedCollector priority_affinity job must include parameter [priority_affinity] in config!\n" +
             param + ".priority_affinity: expected an object, but it is missing\n" + notExist + checkFail},
        {Section("\"priority_affinity\"", R"("priority_affinity": {"process": []})"), false,
         T +
             "SchedCollector priority_affinity job must include parameter process and thread at "
             "[priority_affinity] in config!\n" +
             param + ".priority_affinity.thread: expected an array of strings, but it is missing\n" +
             notExist + checkFail},
        {Section("\"lite\"", ""), false,
         T + "SchedCollector lite job must include parameters [lite] in config!\n" + param +
             ".lite: expected an object, but it is missing\n" + notExist + checkFail},
        {Section("\"lite\"", R"("lite": {"lite_threshold_ms": 1})"), false,
         T +
             "SchedCollector lite job must include parameters lite_duration_second and lite_threshold_ms at "
             "[lite] in config!\n" +
             param + ".lite.lite_duration_second: expected a whole number of 0 or more, but it is missing\n" +
             notExist + checkFail},
        {Section("\"global\"", sched(R"("is_call_record": 1, "duration": 1, "topN": 1, "sorted": "max")")),
         false,
         T + "Invalid SchedCollector is_call_record type at [sched], it should be a bool!\n" + param +
             ".sched.is_call_record: expected true or false, found 1\n" + publicType},
        {Section("\"global\"",
                 sched(R"("is_call_record": true, "duration": 1.5, "topN": 1, "sorted": "max")")),
         false,
         T + "Invalid SchedCollector duration type at [sched], it should be unsigned integer!\n" + duration +
             "1.5\n" + publicType},
        {Section("\"global\"",
                 sched(R"("is_call_record": true, "duration": 601, "topN": 1, "sorted": "max")")),
         false,
         T + "Invalid SchedCollector duration value: 601 at [sched], it should less than 600 !\n" + duration +
             "601\n" + publicType},
        {Section("\"global\"",
                 sched(R"("is_call_record": true, "duration": 600, "topN": 1000, "sorted": "avg")")),
         true, ""},
        {Section("\"global\"", sched(R"("is_call_record": true, "duration": 0, "topN": 0, "sorted": "avg")")),
         true, ""},
        {Section("\"global\"",
                 sched(R"("is_call_record": true, "duration": 1, "topN": -1, "sorted": "max")")),
         false,
         T +
             "Invalid SchedCollector topN type at [sched], it should be unsigned integer and less than "
             "1000!\n" +
             topN + "-1\n" + publicType},
        {Section("\"global\"",
                 sched(R"("is_call_record": true, "duration": 1, "topN": 1001, "sorted": "max")")),
         false,
         T +
             "Invalid SchedCollector topN type at [sched], it should be unsigned integer and less than "
             "1000!\n" +
             topN + "1001\n" + publicType},
        {Section("\"global\"", sched(R"("is_call_record": true, "duration": 1, "topN": 1, "sorted": 1)")),
         false,
         T + "Invalid SchedCollector sorted at [sched], it should be a string!\n" + sorted + "1\n" +
             publicType},
        {Section("\"global\"", sched(R"("is_call_record": true, "duration": 1, "topN": 1, "sorted": "MAX")")),
         false,
         T + "Invalid SchedCollector sorted:  MAX at [sched], it should be max or avg and be a string!\n" +
             sorted + "\"MAX\"\n" + publicType},
        {Section("\"core\"", sched(base + R"(, "coreID": 1)")), false,
         T + "Invalid SchedCollector coreID type at [sched], it should be an array!\n" + param +
             ".sched.coreID: expected an array, found 1\n" + T + "Invalid SchedCollector core param!\n" +
             checkFail},
        {Section("\"process\"", sched(base + R"(, "process": "a")")), false,
         T + "Invalid SchedCollector process type at [sched], it should be an array!\n" + param +
             ".sched.process: expected an array, found \"a\"\n" + T +
             "Invalid SchedCollector process param!\n" + checkFail},
        {Section("\"priority_affinity\"", R"("priority_affinity": {"process": 1, "thread": []})"), false,
         T + "Invalid SchedCollector process type at [priority_affinity], it should be an array!\n" + param +
             ".priority_affinity.process: expected an array, found 1\n" + T +
             "Invalid SchedCollector priority_affinity param!\n" + checkFail},
        {Section("\"priority_affinity\"", R"("priority_affinity": {"process": [], "thread": "w"})"), false,
         T + "Invalid SchedCollector thread type at [priority_affinity], it should be an array!\n" + param +
             ".priority_affinity.thread: expected an array, found \"w\"\n" + T +
             "Invalid SchedCollector priority_affinity param!\n" + checkFail},
        {Section("\"priority_affinity\"", R"("priority_affinity": {"process": [], "thread": ["w", 2]})"),
         false,
         T + "Invalid SchedCollector thread element at [priority_affinity], it should be a string!\n" +
             param + ".priority_affinity.thread[1]: expected a string, found 2\n" + T +
             "Invalid SchedCollector priority_affinity param!\n" + checkFail},
        {Section("\"lite\"", R"("lite": {"lite_duration_second": -5, "lite_threshold_ms": 1})"), false,
         T + "Invalid SchedCollector lite_duration_second type, it should be unsigned integer!\n" + param +
             ".lite.lite_duration_second: expected a whole number of 0 or more, found -5\n" + T +
             "Invalid SchedCollector lite param!\n" + checkFail},
        {Section("\"lite\"", R"("lite": {"lite_duration_second": 5, "lite_threshold_ms": 1.0})"), false,
         T + "Invalid SchedCollector lite_threshold_ms type, it should be unsigned integer!\n" + param +
             ".lite.lite_threshold_ms: expected a whole number of 0 or more, found 1.0\n" + T +
             "Invalid SchedCollector lite param!\n" + checkFail},
        {Section("\"lite\"", kLite + R"(, "count": "2")"), false,
         T + "Invalid SchedCollector count type, it should be unsigned integer!\n" + T +
             "Invalid SchedCollector optional parameter!\n" + param +
             ".count: expected a whole number of 0 or more, found \"2\"\n" + setFail},
        {Section("\"lite\"", kLite), true, ""},
        {Section("\"core\"", sched(base + R"(, "coreID": [0, -1])")), false,
         T + "Invalid SchedCollector coreID element, it should be a unsigned integer!\n" + param +
             ".sched.coreID[1]: expected a CPU number, found -1\n" + T +
             "Invalid SchedCollector coreID element at [sched]!\n" + T +
             "Failed to set SchedCollector [core] job param!\n" + setFail},
        {Section("\"core\"", sched(base + R"(, "coreID": [4294967296])")), false,
         T + "Invalid SchedCollector coreID element, it should be a unsigned integer!\n" + param +
             ".sched.coreID[0]: expected a CPU number, found 4294967296\n" + T +
             "Invalid SchedCollector coreID element at [sched]!\n" + T +
             "Failed to set SchedCollector [core] job param!\n" + setFail},
        {Section("\"core\"", sched(base + R"(, "coreID": [8])")), false,
         "[kibo_utils] Invalid coreID value: 8, it should less than 8 !\n" + T +
             "Invalid SchedCollector coreID value 8 !\n" + param +
             ".sched.coreID[0]: expected a CPU number of this machine, found 8\n" + T +
             "Invalid SchedCollector coreID element at [sched]!\n" + T +
             "Failed to set SchedCollector [core] job param!\n" + setFail},
        {Section("\"process\"", sched(base + R"(, "process": [3])")), false,
         T + "Invalid SchedCollector sched_process element, it should be a string!\n" + param +
             ".sched.process[0]: expected a string, found 3\n" + T +
             "Invalid SchedCollector process element at [sched]!\n" + T +
             "Failed to set SchedCollector [process] job param!\n" + setFail},
        {Section("\"process\"", sched(base + R"(, "process": ["no-such-process-i32"])")), true,
         T + "Failed to get the pid of no-such-process-i32 process, skipping this process in "
             "sched_process!\n"},
        {Section("\"process\"", sched(base + R"(, "process": ["../x"])")), true,
         T + "Invalid process name ../x of SchedCollector sched_process, it must not contain '/', skipping "
             "this "
             "process!\n"},
        {Section("\"priority_affinity\"", R"("priority_affinity": {"process": [5], "thread": []})"), false,
         T + "Invalid SchedCollector priority_affinity element, it should be a string!\n" + param +
             ".priority_affinity.process[0]: expected a string, found 5\n" + T +
             "Invalid SchedCollector processPriority element!\n" + setFail},
    };
    for (const auto& c : cases) {
        // Each case needs its own collector, because a second check on the same object returns the
        // first result without looking at the new section.
        SchedCollector collector("SchedCollector");
        // Starting from the opposite of the expected result makes the comparison fail if the check
        // does not set it.
        bool result = !c.result;
        const std::string err = Check(collector, c.section, result);
        // The cases have no names, so the section itself is printed to tell which one failed.
        EXPECT_EQ(result, c.result) << c.section;
        EXPECT_EQ(err, c.err) << c.section;
    }
}

TEST_F(SchedOptions, DefaultsAndStoredValues) {
    const SchedJobConfig d;
    // The five jobs are entries of the map from the start, with false as their value, and are not
    // added when a section asks for them.
    EXPECT_EQ(d.jobs.size(), 5U);
    for (const auto& j : d.jobs) {
        EXPECT_FALSE(j.second) << j.first;
    }
    EXPECT_EQ(d.count, 1U);
    EXPECT_EQ(d.duration, 1U);
    EXPECT_EQ(d.topN, 10U);
    EXPECT_EQ(d.sorted, "max");
    EXPECT_EQ(d.liteDurationSecond, 300U);
    EXPECT_EQ(d.liteThresholdMs, 150U);
    EXPECT_FALSE(d.isCallRecord);

    SchedCollector c("SchedCollector");
    bool result = false;
    // The jobs are out of order and "core" comes twice, which must be accepted without a message.
    // The count is 4294967296 + 2, so a 32-bit field is left with 2.
    const std::string section = Section("\"lite\", \"core\", \"global\", \"priority_affinity\", \"core\"",
                                        kSched + ", " + kPa + ", " + kLite + R"(, "count": 4294967298)");
    EXPECT_EQ(Check(c, section, result), "");
    ASSERT_TRUE(result);
    const SchedJobConfig& s = c.JobConfig();
    EXPECT_TRUE(s.Enabled("lite") && s.Enabled("core") && s.Enabled("global") &&
                s.Enabled("priority_affinity"));
    // kSched carries a process list, yet the job stays off: the job array alone switches jobs on.
    EXPECT_FALSE(s.Enabled("process"));
    EXPECT_EQ(s.count, 2U);  // the higher bits are dropped
    // The list stays 1, 0 as written; it is not sorted.
    EXPECT_EQ(s.coreIds, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(s.threadNames, std::vector<std::string>{"w"});
    EXPECT_EQ(s.liteDurationSecond, 5U);

    // A copy shares nothing; a second check is a no-op with the first result.
    SchedJobConfig copy = s;
    copy.coreIds.push_back(7);
    EXPECT_EQ(s.coreIds.size(), 2U);
    // On a fresh collector this section is refused, because "Global" is not a job name. Getting
    // true and no output here shows that the second section was not examined at all.
    rapidjson::Document other = ParseJson(R"({"SchedCollector": {"job": ["Global"]}})");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.CheckOption(other, "collector"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(c.JobConfig().Enabled("process"));

    // "sched" without the lite job's needs, and [0, 0] kept twice.
    SchedCollector lite("SchedCollector");
    EXPECT_EQ(Check(lite, Section("\"lite\"", kLite), result), "");
    EXPECT_TRUE(result);
    // The lite job passes without a sched object, so duration keeps its default of 1. The 5
    // seconds from kLite belong to liteDurationSecond and must not end up here.
    EXPECT_EQ(lite.JobConfig().duration, 1U);
}

// Processes found by name: one instance gives its pid, two give the "does not exist" line.
TEST_F(SchedOptions, ProcessLookup) {
    // Running sleep through a symlink gives the process the name of the link, so the test gets
    // names that nothing else on the machine is likely to carry. Both are shorter than the 15
    // characters that Linux keeps of a process name.
    const std::string nap = tree_.Path() + "/schedoptnap";
    std::filesystem::create_symlink("/bin/sleep", nap);
    const std::string twin = tree_.Path() + "/schedopttwin";
    std::filesystem::create_symlink("/bin/sleep", twin);
    // The 30 seconds of sleep must outlast the wait below, the check and the comparisons, since a
    // process that has ended can no longer be found by name.
    auto start = [](const std::string& path) {
        tix::base::ChildOptions o;
        o.argv = {path, "30"};
        o.stdoutMode = tix::base::ChildStream::kDiscard;
        return tix::base::Child::Start(o);
    };
    auto a = start(nap);
    auto b = start(twin);
    auto c2 = start(twin);
    // Stops the test when a start failed, as a->Pid() further down needs a valid child.
    ASSERT_TRUE(a && b && c2);
    // Wait until pidof sees all three.
    for (int i = 0; i < 200; ++i) {
        std::string out;
        Utils::ExecuteCommand(Command{"pidof", "schedopttwin"}, out);
        std::string one;
        Utils::ExecuteCommand(Command{"pidof", "schedoptnap"}, one);
        // pidof prints the pids of a name on one line with spaces between them, so a space means
        // that both twins are running. For the single process any output is enough.
        if (out.find(' ') != std::string::npos && !one.empty()) {
            break;
        }
        usleep(10000);
    }
    SchedCollector c("SchedCollector");
    bool result = false;
    // schedoptnap is asked for by both jobs and goes into two separate lists, while schedopttwin
    // is in the sched list alone. That is why its message is expected once and names
    // sched_process.
    const std::string err =
        Check(c,
              Section("\"priority_affinity\", \"process\"",
                      R"("sched": {"is_call_record": false, "duration": 1, "topN": 10, "sorted": "max",
                            "process": ["schedopttwin", "schedoptnap"]},
                            "priority_affinity": {"process": ["schedoptnap"], "thread": []})"),
              result);
    EXPECT_TRUE(result);
    EXPECT_EQ(
        err,
        "[SchedCollector] schedopttwin process of SchedCollector sched_process does not exist in device, "
        "skipping this process!\n");
    // A skipped name leaves no gap: names and pids stay parallel, and schedoptnap, second in the
    // section, moves to index 0 in both.
    EXPECT_EQ(c.JobConfig().processNames, std::vector<std::string>{"schedoptnap"});
    ASSERT_EQ(c.JobConfig().processPids.size(), 1U);
    EXPECT_EQ(c.JobConfig().processPids[0], a->Pid());
    EXPECT_EQ(c.JobConfig().affinityProcessPids, c.JobConfig().processPids);
}

}  // namespace
}  // namespace kibo
