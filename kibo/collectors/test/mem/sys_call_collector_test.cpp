/*
 * Checks SysCallCollector from its settings to its record: what CheckOption refuses and with which
 * text, the strace command line, a Collect that finds no process, and the parsing of strace logs
 * into JSON. The parse tests use ready logs. They fill SysCallRecord entries with a name and a log
 * path, call SetOutput, then ParseSysCallSummary, which puts its results into the records, and
 * SaveSysCallJson where the record file is wanted. Messages are compared word for word, so new
 * wording has to be changed here too. One test runs the real strace and skips where it cannot.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "kibo/collectors/sys_call_collector.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"
#include "mem_test_util.h"
#include "tix/base/child_process.h"

namespace kibo {
namespace {

using test::FileWithPrefix;
using test::ParseJson;
using test::Slurp;
using test::TempTree;

// Each refusal gives its line, then the line of the setting it is about.
TEST(SysCallOptions, ChecksAndMessages) {
    // Starts with a line feed because it is joined to the end of the first message line, which
    // makes each expected text two lines long.
    const std::string param = "\n[SysCallCollector] parameter SysCallCollector";
    // The type's line and the range's line state the one range.
    const std::string duration =
        param + ".duration: expected a whole number of seconds from 1 to 4294967295, ";
    const std::string save = param + ".saveDetailsToJson: expected true or false, ";
    // The configurations leave the other settings valid, apart from the empty one, so the message
    // can come from just one check. The last case passes with an empty text: naming a process
    // twice is accepted.
    struct Case {
        std::string config;
        bool result;
        std::string err;
    } cases[] = {
        {"{}", false,
         "[SysCallCollector] SysCallCollector param does not exist!" + param +
             ": expected an object, but it is missing\n"},
        {R"({"SysCallCollector": {"duration": 1, "saveDetailsToJson": true}})", false,
         "[SysCallCollector] Process list for SysCallCollector does not exist!" + param +
             ".process: expected an array, but it is missing\n"},
        {R"({"SysCallCollector": {"process": "a", "duration": 1, "saveDetailsToJson": true}})", false,
         "[SysCallCollector] Invalid type of process! It should be array type!" + param +
             ".process: expected an array, found \"a\"\n"},
        {R"({"SysCallCollector": {"process": ["a"], "saveDetailsToJson": true}})", false,
         "[SysCallCollector] Duration setting for SysCallCollector does not exist!" + duration +
             "but it is missing\n"},
        {R"({"SysCallCollector": {"process": ["a"], "duration": -2, "saveDetailsToJson": true}})", false,
         "[SysCallCollector] Invalid type of duration! It should be uint type!" + duration + "found -2\n"},
        // A limit of 0 s is no limit to `timeout`: refused.
        {R"({"SysCallCollector": {"process": ["a"], "duration": 0, "saveDetailsToJson": true}})", false,
         "[SysCallCollector] Invalid value of duration! It should be larger than 0!" + duration +
             "found 0\n"},
        {R"({"SysCallCollector": {"process": ["a"], "duration": 1}})", false,
         "[SysCallCollector] SaveDetailsToJson setting for SysCallCollector does not exist!" + save +
             "but it is missing\n"},
        {R"({"SysCallCollector": {"process": ["a"], "duration": 1, "saveDetailsToJson": 1}})", false,
         "[SysCallCollector] Invalid type of SaveDetailsToJson! It should be bool type!" + save +
             "found 1\n"},
        {R"({"SysCallCollector": {"process": [], "duration": 1, "saveDetailsToJson": true}})", false,
         "[SysCallCollector] Process array is empty!" + param +
             ".process: expected a non-empty array of process names, found []\n"},
        {R"({"SysCallCollector": {"process": ["a", 2], "duration": 1, "saveDetailsToJson": true}})", false,
         "[SysCallCollector] Invalid type of process element! It should be string type!" + param +
             ".process[1]: expected a string, found 2\n"},
        {R"({"SysCallCollector": {"process": ["../x"], "duration": 1, "saveDetailsToJson": true}})", false,
         "[SysCallCollector] Invalid process name: ../x, it must not contain '/'!" + param +
             ".process[0]: expected a process name without \"/\", found \"../x\"\n"},
        {R"({"SysCallCollector": {"process": ["a", "a"], "duration": 5, "saveDetailsToJson": false}})", true,
         ""},
    };
    for (const auto& c : cases) {
        rapidjson::Document doc = ParseJson(c.config);
        // A new collector for each case keeps settings taken from one configuration out of the
        // next.
        SysCallCollector collector("SysCallCollector");
        // The capture has to start before CheckOption and is read once after it, so the text
        // compared belongs to this case alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(collector.CheckOption(doc, "collector"), c.result) << c.config;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.config;
    }
}

// strace writes its log to the standard output kibo opened for it (0600, no link
// followed), not to a file of its own making.
TEST(SysCallStrace, TheConfiguredDurationAndEveryPidInOneWord) {
    // The first argument is the limit in seconds and becomes "10s"; "-k 1s" makes timeout kill
    // strace if it is still running one second after that. The log path holds a blank to show that
    // it is kept as one path. The two pids stay a single argument because strace's -p takes a list
    // separated by blanks.
    const Command line = SysCallCollector::StraceCommand(10, "/o/log file.log", "111 222");
    const std::vector<std::string> expected{
        "timeout",     "-k",
        "1s",          "10s",
        "strace",      "-o",
        "/dev/stdout", "-tt",
        "-T",          "-C",
        "-S",          "time",
        "-U",          "name,time-percent,time-total,avg-time,min-time,max-time,calls,errors",
        "-f",          "-p",
        "111 222"};
    // The whole command is one stage, with timeout starting strace itself. An assertion is needed
    // here because the next line indexes the first stage.
    ASSERT_EQ(line.Stages().size(), 1U);
    EXPECT_EQ(line.Stages()[0].argv, expected);
    // The path appears as the command's standard output and not in argv, where strace sees just
    // /dev/stdout.
    EXPECT_EQ(line.StdoutPath(), "/o/log file.log");
    EXPECT_FALSE(line.AppendStdout());
}

// The real strace of a sleeping child: the log, written through the standard output
// kibo opened for it, is 0600 and holds the trace; a link planted at the name is
// refused and what it points at stays as it was.
TEST(SysCallStrace, TheRealLogIsCreated0600AndALinkIsRefused) {
    // Asking both tools for their version shows whether they can be started at all, so a machine
    // without them skips the test instead of failing it.
    if (Utils::ExecuteCommandStatus(Command{"strace", "-V"}) != 0 ||
        Utils::ExecuteCommandStatus(Command{"timeout", "--version"}) != 0) {
        GTEST_SKIP() << "strace or timeout is not installed here";
    }
    TempTree tree;
    tix::base::ChildOptions options;
    // Sixty seconds outlast the two traces of one second each, so the pid stays valid for both
    // runs.
    options.argv = {"sleep", "60"};
    options.stdoutMode = tix::base::ChildStream::kDiscard;
    const std::unique_ptr<tix::base::Child> sleeper = tix::base::Child::Start(options);
    ASSERT_TRUE(sleeper != nullptr);
    const std::string pid = std::to_string(sleeper->Pid());
    const std::string log = tree.Path() + "/strace.log";
    testing::internal::CaptureStderr();
    CommandResult r = RunTool(SysCallCollector::StraceCommand(1, log, pid));
    std::string err = testing::internal::GetCapturedStderr();
    // A refusal to attach is a limit of the machine, such as a container without ptrace rights. It
    // has to be looked for before the status check, which would fail for the same reason.
    if (err.find("Operation not permitted") != std::string::npos) {
        GTEST_SKIP() << "strace may not attach here: " << err;
    }
    // 124 is the status timeout itself returns when the limit ends the command, so a trace that
    // ran its full time does not end with 0.
    EXPECT_EQ(r.status, 124) << err;  // ended by its time limit
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(Slurp(log).find(pid + " "), std::string::npos) << Slurp(log);

    tree.Write("victim", "kept\n");
    const std::string planted = tree.Path() + "/planted.log";
    std::filesystem::create_symlink(tree.Path() + "/victim", planted);
    testing::internal::CaptureStderr();
    r = RunTool(SysCallCollector::StraceCommand(1, planted, pid));
    err = testing::internal::GetCapturedStderr();
    // The refusal is checked from three sides: the status and message show that the run failed on
    // opening the log, the kept text shows that nothing was written through the link, and the last
    // check shows that the link was not replaced by a new file.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(err.find("[kibo_utils] Cannot open " + planted), std::string::npos) << err;
    EXPECT_EQ(Slurp(tree.Path() + "/victim"), "kept\n");
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

TEST(SysCallCollect, NoProcessFoundFailsWithoutARecord) {
    TempTree tree;
    const std::string out = tree.Path() + "/";
    // The json directory is made beforehand so that the missing record at the end cannot be put
    // down to a missing directory.
    std::filesystem::create_directories(out + "json");
    rapidjson::Document doc = ParseJson(
        R"({"SysCallCollector": {"process": ["kibo_no_such_process_x"], "duration": 1, "saveDetailsToJson": true}})");
    SysCallCollector collector("SysCallCollector");
    // CheckOption has to accept the configuration first, otherwise a false from Collect would say
    // nothing about the process lookup.
    ASSERT_TRUE(collector.CheckOption(doc, "collector"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(collector.Collect(doc, out, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string stdoutText = testing::internal::GetCapturedStdout();
    // The two streams are captured apart because the messages are split between them: the summary
    // line goes to standard output, the skipped name and the failure to standard error.
    EXPECT_EQ(stdoutText, "[SysCallCollector] No legal processes to collect!\n");
    EXPECT_EQ(err,
              "[SysCallCollector] Failed to get process id of kibo_no_such_process_x, Skipped it!\n"
              "[SysCallCollector]: Failed to process system calling info!\n");
    EXPECT_EQ(FileWithPrefix(out + "json/", "soc_sys_call_info_1_"), "");
}

// strace logs as strace 6.1 writes them: one pid, and several pids (a pid before each time).
const char kOneLog[] =
    "10:00:00.000001 write(1, \"y\\n\", 2) = 2 <0.000010>\n"
    "10:00:00.000100 write(1, \"y\\n\", 2) = 2 <0.000020>\n"
    "10:00:00.000200 openat(AT_FDCWD, \"/x\", O_RDONLY) = -1 ENOENT (No such file) <0.000030>\n"
    "10:00:00.000300 pread64(3, \"\", 4, 0) = 0 <0.000040>\n"
    "10:00:00.000400 write(1, \"y\\n\", 2 <detached ...>\n"
    "syscall          % time     seconds  usecs/call shortest  longest     calls    errors\n"
    "---------------- ------ ----------- ----------- -------- -------- --------- ---------\n"
    "write             60.00    0.000030          15 0.000010 0.000020         2          \n"
    "openat            40.00    0.000030          30 0.000030 0.000030         1         1\n"
    "---------------- ------ ----------- ----------- -------- -------- --------- ---------\n"
    "total            100.00    0.000060          20 0.000010 0.000030         3         1\n";
// The summary has a row for read although no call line names it, which is what makes the search
// for its details fail. The third call is unfinished and carries no duration, so clock_nanosleep
// has two calls to show, as its row says.
const char kTwoPidLog[] =
    "111   10:00:00.000001 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=0}, NULL) = 0 <0.020000>\n"
    "222   10:00:00.000002 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=0}, NULL) = 0 <0.020001>\n"
    "222   10:00:00.020100 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=0}, NULL <unfinished ...>\n"
    "syscall          % time     seconds  usecs/call shortest  longest     calls    errors\n"
    "---------------- ------ ----------- ----------- -------- -------- --------- ---------\n"
    "clock_nanosleep  100.00    0.040001       20000 0.020000 0.020001         2          \n"
    "read               0.00    0.000000           0 0.000000 0.000000         0          \n";

// Gives the parse tests a fresh temporary tree, since gtest builds a new fixture object for each
// test. The logs and the record files both live in it and go away with it.
class SysCallParse : public ::testing::Test {
  protected:
    std::vector<SysCallRecord> Records() const {
        tree_.Write("one.log", kOneLog);
        tree_.Write("two.log", kTwoPidLog);
        // The order matters. "gone" has no log file and comes last, so a parse that runs to the
        // end reaches it, while one that stops at the read row of "napper" never does.
        std::vector<SysCallRecord> r(3);
        r[0].name = "yes";
        r[0].logPath = tree_.Path() + "/one.log";
        r[1].name = "napper";
        r[1].logPath = tree_.Path() + "/two.log";
        r[2].name = "gone";
        r[2].logPath = tree_.Path() + "/missing.log";
        return r;
    }
    // Parses, writes the record and returns it.
    rapidjson::Document ParseAndSave(bool details, bool& parsed, std::string& printed) {
        std::vector<SysCallRecord> records = Records();
        SysCallCollector collector("SysCallCollector");
        // Sets the directory, the time stamp and the details switch before parsing. The directory
        // and the stamp also make up the record's file name, which is read back below.
        collector.SetOutput(tree_.Path() + "/", "20260101000000000", details);
        testing::internal::CaptureStdout();
        parsed = collector.ParseSysCallSummary(records);
        // Saves even when the parse returned false, so a test can see what a stopped parse leaves
        // in the record.
        collector.SaveSysCallJson(records);
        printed = testing::internal::GetCapturedStdout();
        // If no record was written, Slurp gives "" and the parsed document is not an object, which
        // the callers catch with their IsObject assertion before they index it.
        return ParseJson(Slurp(tree_.Path() + "/soc_sys_call_info_1_20260101000000000.data"));
    }
    TempTree tree_;
};

TEST_F(SysCallParse, SummaryRowsWithoutDetails) {
    // Starts as the opposite of the expected result, so the test cannot pass on a value that was
    // never set.
    bool parsed = false;
    std::string printed;
    rapidjson::Document d = ParseAndSave(false, parsed, printed);
    EXPECT_TRUE(parsed);
    ASSERT_TRUE(d.IsObject());
    EXPECT_STREQ(d["objectId"].GetString(), "soc_sys_call_info");
    EXPECT_STREQ(d["happenTime"].GetString(), "20260101000000000");
    const auto& yes = d["content"]["yes"];
    // The filter quoted in the message further down explains the two rows: lines starting with a
    // lowercase letter are kept, which drops the timed calls and the dashes, and then those with
    // "total" or "syscall" go. What is left is write and openat.
    ASSERT_EQ(yes.Size(), 2U);
    EXPECT_STREQ(yes[0]["syscall-name"].GetString(), "write");
    // Numbers from the summary go into the record as strings. 15 is the usecs/call column, which
    // is 0.000030 s over 2 calls.
    EXPECT_STREQ(yes[0]["avg-time(us)"].GetString(), "15");
    EXPECT_STREQ(yes[0]["errors"].GetString(), "0");  // the empty column
    EXPECT_STREQ(yes[1]["errors"].GetString(), "1");
    // Without details everyCall is not empty: it holds one object without members.
    ASSERT_EQ(yes[0]["everyCall"].Size(), 1U);
    EXPECT_TRUE(yes[0]["everyCall"][0].IsObject());
    EXPECT_EQ(yes[0]["everyCall"][0].MemberCount(), 0U);
    // A log that cannot be read is no result: the process is left out, never shown as
    // one that made no calls.
    EXPECT_FALSE(d["content"].HasMember("gone"));
    EXPECT_NE(printed.find("[SysCallCollector] cmd : grep -e ^[a-z] " + tree_.Path() +
                           "/missing.log | grep -E -v 'total|syscall' failed!\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("[SysCallCollector] Organize info for process [yes] sucessfully!\n"),
              std::string::npos);
}

TEST_F(SysCallParse, DetailsAndACallWithoutAnyLineStopsTheParse) {
    bool parsed = true;
    std::string printed;
    rapidjson::Document d = ParseAndSave(true, parsed, printed);
    // The parse reports failure, yet the record is still written and the checks below read what
    // was gathered up to that point.
    EXPECT_FALSE(parsed);
    ASSERT_TRUE(d.IsObject());
    const auto& write = d["content"]["yes"][0]["everyCall"];
    // The detached call has no duration and is left out.
    ASSERT_EQ(write.Size(), 2U);
    EXPECT_STREQ(write[0]["start_time"].GetString(), "10:00:00.000001");
    EXPECT_STREQ(write[1]["time_cost"].GetString(), "0.000020");
    // With several pids the time of day follows the pid.
    const auto& nap = d["content"]["napper"];
    ASSERT_EQ(nap.Size(), 2U);
    ASSERT_EQ(nap[0]["everyCall"].Size(), 2U);
    EXPECT_STREQ(nap[0]["everyCall"][1]["start_time"].GetString(), "10:00:00.000002");
    EXPECT_STREQ(nap[0]["everyCall"][1]["time_cost"].GetString(), "0.020001");
    // "read" has no line: the parse stops; that row keeps no details, later processes are
    // left out.
    ASSERT_EQ(nap[1]["everyCall"].Size(), 1U);
    // The same empty object stands here as in a run without details.
    EXPECT_EQ(nap[1]["everyCall"][0].MemberCount(), 0U);
    EXPECT_FALSE(d["content"].HasMember("gone"));
    EXPECT_NE(printed.find("[SysCallCollector] organize details for function read failed.\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("| grep read | awk '{print $1, $NF}' failed.\n"), std::string::npos) << printed;
}

// A log with nothing in it, or none at all, is no result (strace wrote nothing: refused,
// killed, or a 0-byte log as with thousands of pids): the process is left out of the
// record with a line of its own, never shown as one that made no calls. A trace that
// saw the process but no completed call (a sleeper, as strace 6.1 writes it, or a
// process that computes, whose empty log strace said it attached to) is a real empty
// result. With no result left no record file is made.
TEST_F(SysCallParse, EmptyOrMissingLogsAreNoResult) {
    struct Case {
        const char* name;
        const char* log;     // nullptr: no file
        const char* reason;  // nullptr: a result
        bool attached;
    } cases[] = {
        {"empty", "", "its log is empty", false},
        {"missing", nullptr, "its log cannot be read", false},
        {"sleeper",
         "4626  06:42:54.791949 restart_syscall(<... resuming interrupted read ...> <detached ...>\n",
         nullptr, false},
        {"computing", "", nullptr, true},
    };
    // The cases without a result come first and the two with one last, because the loop below cuts
    // the last two off to get a run in which nothing succeeded.
    std::vector<SysCallRecord> records;
    for (const auto& c : cases) {
        if (c.log != nullptr) {
            tree_.Write(std::string(c.name) + ".log", c.log);
        }
        SysCallRecord record;
        record.name = c.name;
        record.pids = "7 8";
        record.logPath = tree_.Path() + "/" + c.name + ".log";
        record.attached = c.attached;
        // The message prints this with one decimal, so 2.04 shows up as "2.0 s".
        record.seconds = 2.04;
        records.push_back(record);
    }
    for (bool withResult : {false, true}) {
        // The first pass takes {empty, missing}, the second all four. Cutting from the end keeps
        // run[i] in step with cases[i], which the checks below rely on.
        std::vector<SysCallRecord> run(records.begin(), records.end() - (withResult ? 0 : 2));
        // Both passes write into the same tree, so each needs its own stamp to have its own file
        // name.
        const std::string stamp = withResult ? "20260101000000003" : "20260101000000002";
        SysCallCollector collector("SysCallCollector");
        collector.SetOutput(tree_.Path() + "/", stamp, false);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A log without a result does not make the parse itself fail: it returns true and marks
        // the record through its failed field.
        EXPECT_TRUE(collector.ParseSysCallSummary(run));
        collector.SaveSysCallJson(run);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        // The line is due when "computing" is in the run, that is in the second pass: its log is
        // empty, but attached is set, so the silence counts as an observation.
        EXPECT_EQ(
            out.find("[SysCallCollector] strace of computing (pid: 7 8) saw no system call in 2.0 s\n") !=
                std::string::npos,
            withResult)
            << out;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const std::string line =
                std::string("[SysCallCollector] strace of ") + cases[i].name + " (pid: 7 8) failed: ";
            EXPECT_EQ(run[i].failed, cases[i].reason != nullptr) << cases[i].name;
            // For a failed case the full line with its reason must be there. For a case with a
            // result the search is for the bare start of the line, which must not appear with any
            // reason.
            EXPECT_EQ(err.find(cases[i].reason != nullptr ? line + cases[i].reason + "\n" : line) !=
                          std::string::npos,
                      cases[i].reason != nullptr)
                << err;
        }
        const std::string file = tree_.Path() + "/soc_sys_call_info_1_" + stamp + ".data";
        if (!withResult) {
            EXPECT_NE(err.find("[SysCallCollector] No process gave system call info, no record written!\n"),
                      std::string::npos)
                << err;
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        rapidjson::Document d = ParseJson(Slurp(file));
        ASSERT_TRUE(d.IsObject());
        // Two of the four processes are left, and both have an empty array: a process that was
        // traced but completed no call stays in the record.
        EXPECT_EQ(d["content"].MemberCount(), 2U);
        for (const char* name : {"sleeper", "computing"}) {
            ASSERT_TRUE(d["content"].HasMember(name)) << name;
            EXPECT_EQ(d["content"][name].Size(), 0U) << name;
        }
    }
}

TEST_F(SysCallParse, ANameMatchesInsideOtherCallsAsGrepDoes) {
    // "write" details of the one-pid log: pread64 does not contain it, but a "read" row would match pread64.
    tree_.Write("r.log",
                "10:00:00.000001 pread64(3, \"\", 4, 0) = 0 <0.000040>\n"
                "10:00:00.000002 read(3, \"\", 4) = 0 <0.000001>\n"
                "read              100.00    0.000041          20 0.000001 0.000040         2          \n");
    // The details are checked in the records themselves, so SaveSysCallJson is not called. The
    // stamp is still set, although no file is read back.
    std::vector<SysCallRecord> records(1);
    records[0].name = "r";
    records[0].logPath = tree_.Path() + "/r.log";
    SysCallCollector collector("SysCallCollector");
    collector.SetOutput(tree_.Path() + "/", "20260101000000001", true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(collector.ParseSysCallSummary(records));
    testing::internal::GetCapturedStdout();
    // callDetails has one list for each summary row, here the one for read. Its two entries are
    // the pread64 line and the read line, as "read" occurs in both; the summary row holds the word
    // too but does not become a third.
    ASSERT_EQ(records[0].callDetails.size(), 1U);
    EXPECT_EQ(records[0].callDetails[0].size(), 2U);
}

}  // namespace
}  // namespace kibo
