// kibo with the ACPU collector on a copy of the shared simulated node tree, checked
// against the logs and the record of tests/data/acpu/output, and kibo with the
// buffer time-out collector on a scripted pool whose second snapshot names kibo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include <rapidjson/document.h>

#include "bufpool/pool_script.h"
#include "kibo_tree.h"
#include "rm/pelu_resource.h"
#include "tix/platform/sysroot.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// The path comes from the build as a macro. Below it the tests use sysroot as the tree to copy,
// kibo_acpu.json as the configuration and output as the expected result.
const std::string kFixtures = KIBO_ACPU_FIXTURES;
// The stamp that the names in the fixture output carry. A run makes its own, so one has to be
// exchanged for the other before names or records can be compared.
const std::string kFixtureStamp = "20261217050000123";
// Starts and ends with a slash, so it goes straight between root_ and a file name.
const std::string kNode = "/sys/devices/virtual/event_sched/event_sched/node/";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not replaced again: "aa" with "a" to "ab" gives "abab". The pattern must not be empty, since
    // an empty one is found at every position and the loop would not end.
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    // An ASSERT macro returns without a value and so cannot stand in a function that returns a
    // document. Text that does not parse leaves a null document, which is recorded as a failure
    // here while the caller goes on.
    EXPECT_TRUE(d.IsObject()) << text;
    return d;
}

class KiboAcpuE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboAcpuE2E() : KiboTree("kibo_acpu", Proc::kNone, "kibo-acpu-e2e") {}

    void SetUp() override {
        // The tests work on a copy because they change it: one overwrites proc_list and
        // cpu_thread_info, another adds files under proc. Without an overwrite option the copy
        // throws if a file of the fixture already exists in root_.
        fs::copy(kFixtures + "/sysroot", root_, fs::copy_options::recursive);
        tix::platform::SetSysRootForTest(root_);
    }

    // Takes the text of a configuration, not a path, and hides the base method of the same name.
    // The qualified call is what keeps it from calling itself.
    ProcessOptions Options(const std::string& config) { return KiboTree::Options(WriteConfig(config)); }

    // The mission name goes in twice, as the one collectMode entry and as the key of its section,
    // so the two cannot differ. Both arguments are pasted in unescaped: section must be a complete
    // JSON value, such as {"count": 1, "interval": 1}.
    static std::string Config(const std::string& mission, const std::string& section) {
        return R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [")" + mission +
               R"("], "analyzeMode": [], "optimizeMode": [],
                 "compareMode": {"comparatorName": [], "versionMap": {}}}, ")" +
               mission + R"(": )" + section + "}";
    }
};

TEST_F(KiboAcpuE2E, TwoProcessesTwoCyclesMatchTheSharedFixture) {
    RunResult r = tix::e2e::RunProgram(Options(ReadFile(kFixtures + "/kibo_acpu.json")), 60000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A configured process that does not exist is reported, yet the exit status checked above is
    // still 0.
    EXPECT_TRUE(Has(r.err,
                    "[AcpuCollector] acpu_process: ghost is invalid, please confirm acpu_process is a "
                    "deterministic process.\n"))
        << r.err;
    EXPECT_FALSE(Has(r.err, "Failed to run command")) << r.err;
    const std::string run = RunDir();
    ASSERT_FALSE(run.empty());

    const std::vector<std::string> records = FilesWith(run + "json", "soc_acpu_info");
    ASSERT_EQ(records.size(), 1U) << ::testing::PrintToString(Files(run + "json"));
    std::smatch m;
    // The whole name has to match. The match object points into records[0], which therefore has to
    // outlive it; the assignment to stamp makes a copy of the 17 digits.
    ASSERT_TRUE(std::regex_match(records[0], m, std::regex("soc_acpu_info_1_(\\d{17})\\.data")));
    const std::string stamp = m[1];

    // The logs, byte for byte, and nothing else: no raw data or temporary file.
    const std::string expectedDir = kFixtures + "/output/raw_data/acpu/";
    std::vector<std::string> expected;
    for (const std::string& name : Files(expectedDir)) {
        expected.push_back(Replace(name, kFixtureStamp, stamp));
    }
    // Comparing whole lists makes a missing, an extra and a misnamed file all show up as a
    // difference.
    EXPECT_EQ(Files(run + "raw_data/acpu"), expected);
    for (const std::string& name : Files(expectedDir)) {
        // The stamp is exchanged in the name but not in the text, so the contents must not depend
        // on when the run took place.
        EXPECT_EQ(ReadFile(run + "raw_data/acpu/" + Replace(name, kFixtureStamp, stamp)),
                  ReadFile(expectedDir + name))
            << name;
    }

    // The record, member by member; the cycle stamps are the run's own.
    const std::string line = ReadFile(run + "json/" + records[0]);
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    rapidjson::Document got = Parse(line);
    rapidjson::Document want =
        Parse(ReadFile(kFixtures + "/output/json/soc_acpu_info_1_" + kFixtureStamp + ".data"));
    EXPECT_EQ(got["happenTime"].GetString(), stamp);
    rapidjson::Value& processes = got["content"]["process_info"];
    ASSERT_EQ(processes.Size(), 2U);
    // Stamps of equal length compare as text in the order of their numbers. The variable is not
    // reset between processes, so the expected order is run stamp, both cycles of the first
    // process, then both cycles of the second.
    std::string previous = stamp;
    for (rapidjson::Value& p : processes.GetArray()) {
        ASSERT_EQ(p["collect_time"].Size(), 2U);
        for (rapidjson::Value& t : p["collect_time"].GetArray()) {
            const std::string time = t.GetString();
            EXPECT_TRUE(std::regex_match(time, std::regex("\\d{17}"))) << time;
            EXPECT_GE(time, previous);
            previous = time;
        }
    }
    // Member order included: the stamps of the fixture stand in for the run's.
    got["happenTime"].SetString(kFixtureStamp.c_str(), got.GetAllocator());
    for (rapidjson::SizeType i = 0; i < 2; ++i) {
        // The run's stamps have been checked above and are now overwritten, so that the comparison
        // covers everything else. CopyFrom makes a deep copy with the allocator of the document
        // that receives it.
        processes[i]["collect_time"].CopyFrom(want["content"]["process_info"][i]["collect_time"],
                                              got.GetAllocator());
    }
    EXPECT_TRUE(got == want);
    // Equality of rapidjson objects looks members up by name and ignores their order, so the order
    // of the members directly in content is checked separately through this string.
    std::string members;
    for (const auto& member : got["content"].GetObject()) {
        members += std::string(member.name.GetString()) + " ";
    }
    EXPECT_EQ(members, "soc_id deMin deMax acpu_num core event abnormal interval count process_info ");

    // Whatever the run writes to these four node files, they have to read 0 once it is over.
    for (const char* f : {"node_id", "pid", "cpuid_in_node", "proc_gid"}) {
        EXPECT_EQ(ReadFile(root_ + kNode + f), "0\n") << f;
    }
    EXPECT_TRUE(Has(ReadFile(run + "env_info/time_cost.log"), "[AcpuCollector] cost time: "));
}

// Read as a regular expression, w(x)+ would match wx or wxx but not its own text, so process 42 is
// found only if names are taken literally.
TEST_F(KiboAcpuE2E, NameWithBlanksAndPatternCharacters) {
    // The rows tie in with the checks at the end: 41 and 42 are the pids in both files, and the
    // third field of cpu_thread_info, 3 and 4, is the expected group_id.
    tix::e2e::WriteFile(root_ + kNode + "proc_list", "41,my proc,1,2,3\n42,w(x)+,1,2,3\n");
    tix::e2e::WriteFile(root_ + kNode + "cpu_thread_info", "0,41,3,t\n1,42,4,u\n");
    RunResult r = tix::e2e::RunProgram(
        Options(Config("AcpuCollector", R"({"acpu_job": ["event"], "acpu_process": ["my proc", "w(x)+"],
                                           "acpu_cid": [0, 1], "interval": 1, "count": 1})")),
        60000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string run = RunDir();
    const std::vector<std::string> records = FilesWith(run + "json", "soc_acpu_info");
    ASSERT_EQ(records.size(), 1U);
    // The prefix soc_acpu_info_1_ has 16 characters and the stamp after it has 17.
    const std::string stamp = records[0].substr(16, 17);
    // Blanks, brackets and the plus sign stay unchanged in the file names. The list is written in
    // name order, and the comparison depends on that order.
    EXPECT_EQ(Files(run + "raw_data/acpu"),
              (std::vector<std::string>{"acpu_device_" + stamp, "acpu_event_my proc_" + stamp,
                                        "acpu_event_w(x)+_" + stamp, "acpu_process_my proc_" + stamp,
                                        "acpu_process_w(x)+_" + stamp}));
    rapidjson::Document d = Parse(ReadFile(run + "json/" + records[0]));
    const rapidjson::Value& list = d["content"]["process_info"];
    EXPECT_EQ(list[0]["pid"].GetUint(), 41U);
    EXPECT_EQ(list[0]["group_id"].GetUint(), 3U);
    EXPECT_EQ(list[1]["pid"].GetUint(), 42U);
    EXPECT_EQ(list[1]["group_id"].GetUint(), 4U);
    EXPECT_TRUE(list[1]["valid"].GetBool());
}

TEST_F(KiboAcpuE2E, MbufRecordNamesKibo) {
    using tix::bufpool::TimeoutRecord;
    auto rec = [](std::uint64_t mbuf, std::uint64_t stamp, std::int32_t use, std::int32_t alloc) {
        TimeoutRecord t;
        t.mbuf = mbuf;
        t.timeStamp = stamp;
        t.useTime = 3000;
        t.usePid = use;
        t.allocPid = alloc;
        t.blkSize = 2048;
        t.totalBlkNum = 128;
        t.poolName = "vpc_pool";
        return t;
    };
    const std::vector<TimeoutRecord> first = {rec(0x7f0000001000, 11, 0, 0), rec(0x7f0000002000, 12, 0, 0)};
    // The first snapshot has to be in place before kibo starts. The second has to wait, because it
    // holds kibo's pid, which is not known until then.
    ASSERT_TRUE(tix::bufpool::WriteSnapshot(0, tix::bufpool::EncodeRecords(first)));

    std::unique_ptr<tix::e2e::Process> kibo =
        tix::e2e::Process::Start(Options(Config("MbufCollector", R"({"count": 1, "interval": 1})")));
    ASSERT_TRUE(kibo);
    // After the first snapshot, the second one gets a buffer used by kibo itself and
    // allocated by this test.
    ASSERT_TRUE(tix::e2e::Eventually(
        [&] {
            const std::string run = RunDir();
            return !run.empty() && !Files(run + "raw_data/mbuf").empty();
        },
        30000))
        << kibo->Stderr();
    const std::string pid = std::to_string(kibo->Pid());
    fs::create_directories(root_ + "/proc/xsmem/task/" + pid);
    // Written before the second snapshot, so that the group of kibo's pid can be looked up as soon
    // as the new buffer appears. The name in brackets, groupA, is what the record must show.
    tix::e2e::WriteFile(root_ + "/proc/xsmem/task/" + pid + "/summary",
                        "group size count\n1(groupA) 4096 2\n");
    // The two old buffers stay in, which leaves the third as the one difference between the
    // snapshots.
    std::vector<TimeoutRecord> second = first;
    second.push_back(rec(0x7f0000003000, 13, kibo->Pid(), getpid()));
    ASSERT_TRUE(tix::bufpool::WriteSnapshot(1, tix::bufpool::EncodeRecords(second)));
    ASSERT_EQ(kibo->Wait(60000), 0) << kibo->Stdout() << kibo->Stderr();

    const std::string run = RunDir();
    const std::vector<std::string> reports = Files(run + "raw_data/mbuf");
    // A count of 1 gives two reports, one for each snapshot. The check below takes the second in
    // the list as the later one, which holds when the names, differing in their stamps, are in
    // order.
    ASSERT_EQ(reports.size(), 2U);
    for (const std::string& name : reports) {
        EXPECT_TRUE(std::regex_match(name, std::regex("soc_mbuffer_stat_info_\\d{17}\\.log"))) << name;
    }
    // The ids count from 0, so the third buffer of the snapshot has id 2.
    EXPECT_TRUE(Has(ReadFile(run + "raw_data/mbuf/" + reports[1]),
                    "id: 2\nmbuf: 0x7f0000003000\ntimeStamp: 13\nallocPid: " + std::to_string(getpid()) +
                        "\nusePid: " + pid +
                        "\nuseTime: 3000\npoolName: vpc_pool\nblkSize: 2048\n"
                        "totalBlkNum: 128\n\n"));
    const std::vector<std::string> records = FilesWith(run + "json", "soc_mbuffer_stat_info");
    ASSERT_EQ(records.size(), 1U);
    rapidjson::Document d = Parse(ReadFile(run + "json/" + records[0]));
    // The report lists three buffers, but the record holds just the one that was absent from the
    // first snapshot.
    ASSERT_EQ(d["content"].Size(), 1U);
    const rapidjson::Value& item = d["content"][0];
    // The kernel cuts this name to 15 characters and the file ends in a newline. Reading it here
    // gives the same shortened form that a lookup by pid finds, once the newline is removed.
    std::string myName = ReadFile("/proc/self/comm");
    myName.pop_back();
    EXPECT_STREQ(item["id"].GetString(), "0x7f0000003000 13");
    EXPECT_STREQ(item["useName"].GetString(), "kibo");
    EXPECT_EQ(item["allocName"].GetString(), myName);
    EXPECT_STREQ(item["group"].GetString(), "groupA");
    EXPECT_STREQ(item["pool"].GetString(), "vpc_pool");
    // Exactly one registration and one removal, in this order; the whole log is compared, so a
    // repeated call would fail too.
    EXPECT_EQ(tix::rm::CallLog(), "register ok\nunregister\n");
    EXPECT_EQ(tix::bufpool::ConfigLog(), "0 8192 10000 5000 ret=0\n1 8192 10000 5000 ret=0\n");
}

}  // namespace
