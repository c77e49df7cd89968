// The buffer time-out collector: option table, record decoding and keys, and runs
// on the scripted pool: registration, configuration and information failures, an
// empty pool, the two-snapshot difference, the clamp of the reported length and a
// stop request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>

#include "bufpool/pool_script.h"
#include "kibo/collector_test_support.h"
#include "kibo/collectors/mbuf_collector.h"
#include "kibo/test_files.h"
#include "rm/pelu_resource.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;
using tix::bufpool::TimeoutRecord;

using kibo::test_files::Read;

using kibo::collector_test::Parse;

// Lists the full paths in a directory. One that does not exist gives an empty list, because the
// iterator would throw and several tests expect that no output was made at all.
std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    if (fs::exists(dir)) {
        for (const auto& e : fs::directory_iterator(dir)) {
            names.push_back(e.path().string());
        }
    }
    // Directory order is unspecified. Sorting gives the tests a stable order, in which reports[0]
    // is the report of the first snapshot.
    std::sort(names.begin(), names.end());
    return names;
}

// Makes a record in which the block size of 512 and the block number of 64 are fixed. The first
// three arguments form the record's key; the process ids and the pool name do not enter it.
TimeoutRecord Rec(std::uint64_t mbuf, std::uint64_t stamp, std::uint32_t useTime, std::int32_t use = 0,
                  std::int32_t alloc = 0, const std::string& pool = "pool") {
    TimeoutRecord r;
    r.mbuf = mbuf;
    r.timeStamp = stamp;
    r.useTime = useTime;
    r.usePid = use;
    r.allocPid = alloc;
    r.blkSize = 512;
    r.totalBlkNum = 64;
    r.poolName = pool;
    return r;
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(MbufOptions, Table) {
    const std::string param = "[MbufCollector] parameter MbufCollector";
    const std::string whole = ": expected a whole number from 0 to 4294967295, ";
    // Pairs of a configuration and the exact error text. An empty text stands for a configuration
    // that passes, as with both settings 0 in the first row.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"MbufCollector": {"count": 0, "interval": 0}})", ""},
        {R"({})", "[MbufCollector] Failed to find MbufCollector!\n" + param +
                      ": expected an object, but it is missing\n"},
        {R"({"MbufCollector": 1})", "[MbufCollector] Illegal MbufCollector type! Should be object type!\n" +
                                        param + ": expected an object, found 1\n"},
        {R"({"MbufCollector": {"interval": 1}})", "[MbufCollector] Failed to find count parameter!\n" +
                                                      param + ".count" + whole + "but it is missing\n"},
        {R"({"MbufCollector": {"count": -1, "interval": 1}})",
         "[MbufCollector] Illegal count type! Should be integer type!\n" + param + ".count" + whole +
             "found -1\n"},
        {R"({"MbufCollector": {"count": 1.5, "interval": 1}})",
         "[MbufCollector] Illegal count type! Should be integer type!\n" + param + ".count" + whole +
             "found 1.5\n"},
        {R"({"MbufCollector": {"count": 1}})", "[MbufCollector] Failed to find interval parameter!\n" +
                                                   param + ".interval" + whole + "but it is missing\n"},
        {R"({"MbufCollector": {"count": 1, "interval": "1"}})",
         "[MbufCollector] Illegal interval type! Should be integer type!\n" + param + ".interval" + whole +
             "found \"1\"\n"},
    };
    for (const auto& c : cases) {
        MbufCollector collector("MbufCollector");
        testing::internal::CaptureStderr();
        // The verdict is tied to the text: accepted exactly when nothing is expected on standard
        // error.
        EXPECT_EQ(collector.CheckOption(Parse(c.first), "collector"), c.second.empty()) << c.first;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.second) << c.first;
    }
}

TEST(MbufRecords, DecodeAndKey) {
    // The values sit at the edges of their types: the time stamp is 2^64 - 1, the use time is
    // above the signed 32-bit range, and the process ids are signed, one negative and one 2^31 -
    // 1. A decoder with a wrong width or sign would change one of them.
    TimeoutRecord r = Rec(0xffff80001234abcdULL, 18446744073709551615ULL, 4000000000U, -7, 2147483647);
    r.poolName = std::string(200, 'p');  // no NUL within the 160 bytes of the name
    std::string bytes = tix::bufpool::EncodeRecords({r});
    // Fills the name field, 160 bytes from offset 64, to its last byte. The encoder's own handling
    // of a long name is thereby overruled and the decoder meets a name without an end mark.
    std::memset(&bytes[64], 'p', 160);
    const TimeoutMbufRecord d =
        MbufCollector::DecodeRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    EXPECT_EQ(d.mbuf, r.mbuf);
    EXPECT_EQ(d.usePid, -7);
    EXPECT_EQ(d.allocPid, 2147483647);
    EXPECT_EQ(d.blkSize, 512U);
    EXPECT_EQ(d.totalBlkNum, 64U);
    // The decoder must stop at the field's size; reading on to a NUL would run past the record.
    EXPECT_EQ(d.poolName, std::string(160, 'p'));
    // The key is the address in hex, then the time stamp and the use time in decimal.
    EXPECT_EQ(MbufCollector::RecordKey(d), "0xffff80001234abcd_18446744073709551615_4000000000");
    // A null pointer has a fixed text, where printf with %p may give "(nil)".
    EXPECT_EQ(MbufCollector::PointerText(0), "0x0");
    // Keys sort as text and not as numbers: "0x10_1_1" comes before "0x9_1_1" because '1' is less
    // than '9', although 0x10 is 16. The order of the records written by a run follows from this.
    EXPECT_LT(MbufCollector::RecordKey(MbufCollector::DecodeRecord(reinterpret_cast<const std::uint8_t*>(
                  tix::bufpool::EncodeRecords({Rec(0x10, 1, 1)}).data()))),
              MbufCollector::RecordKey(MbufCollector::DecodeRecord(reinterpret_cast<const std::uint8_t*>(
                  tix::bufpool::EncodeRecords({Rec(0x9, 1, 1)}).data()))));
}

// Runs the collector against a scripted pool and a scripted resource manager. The scripts and
// snapshots must be in place before Run; the call logs, the captured output and the files are read
// after it.
class MbufRun : public ::testing::Test {
  protected:
    // The root is set first, so the scripted calls and the collector work below the temporary
    // directory. The directory raw_data/mbuf is not made here; its absence must read as no
    // reports.
    void SetUp() override {
        tix::platform::SetSysRootForTest(dir_.Path());
        out_ = dir_.Path() + "/out/";
        fs::create_directories(out_ + "json");
        fs::create_directories(out_ + "env_info");
    }

    // Takes the settings as raw JSON text and goes on to Collect only if they are accepted.
    // Collect gets an empty document, so count and interval must come from what CheckOption kept
    // in the collector.
    bool Run(const std::string& count, const std::string& interval, const StopFlag* stop = nullptr) {
        MbufCollector collector("MbufCollector");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = collector.CheckOption(Parse(R"({"MbufCollector": {"count": )" + count +
                                                    R"(, "interval": )" + interval + "}}"),
                                              "collector") &&
                        collector.Collect(rapidjson::Document(), out_, stop);
        err_ = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        return ok;
    }

    // Reports are the readable logs with one entry for each record of a snapshot; Records below
    // are the JSON files.
    std::vector<std::string> Reports() const { return Files(out_ + "raw_data/mbuf"); }
    std::vector<std::string> Records() const { return Files(out_ + "json"); }

    tix::testsupport::TempDir dir_{"kibo-mbuf"};
    // The output directory with its closing slash; not to be confused with out, which is the
    // captured standard output.
    std::string out_;
    std::string err_;
    std::string out;
};

TEST_F(MbufRun, CountZeroRegistersAndReleases) {
    ASSERT_TRUE(Run("0", "0"));
    EXPECT_EQ(err_, "");
    // The resource is registered and given back even though there is no cycle in between.
    EXPECT_EQ(tix::rm::CallLog(), "register ok\nunregister\n");
    EXPECT_EQ(tix::bufpool::ConfigLog(), "");
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(Records().empty());
}

TEST_F(MbufRun, NoCycleWithoutTheRegistration) {
    ASSERT_TRUE(tix::rm::SetRegisterResult(false));
    // A record is ready to be read, so the missing report below is due to the registration and not
    // to an empty pool.
    ASSERT_TRUE(tix::bufpool::WriteSnapshot(0, tix::bufpool::EncodeRecords({Rec(0x10, 1, 1)})));
    EXPECT_FALSE(Run("2", "0"));
    EXPECT_EQ(err_,
              "[MbufCollector] Register rm resource failed!\n"
              "[MbufCollector] Failed to process mbuf info!\n");
    // The release is called after a failed registration as well.
    EXPECT_EQ(tix::rm::CallLog(), "register failed\nunregister\n");
    EXPECT_EQ(tix::bufpool::ConfigLog(), "");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(MbufRun, PoolFailuresAndAnEmptyPool) {
    // Cycle 0: the disable call fails; cycle 1: the enable call fails; cycle 2: the
    // information call fails; cycle 3: no record.
    ASSERT_TRUE(tix::bufpool::WriteScript("cfg 0 4\ncfg 2 5\ninfo 0 3\n"));
    // One failed cycle does not end the run, but it makes the whole result false. The call numbers
    // in the script count across cycles: configuration call 0 is the disable of cycle 0, call 1
    // the disable of cycle 1 and call 2 its enable.
    EXPECT_FALSE(Run("4", "0"));
    EXPECT_EQ(err_,
              "[MbufCollector] Failed to configure the mbuf timeout to disable, ret:4\n"
              "[MbufCollector] The process is interrupted!\n"
              "[MbufCollector] Failed to configure the mbuf timeout to enable, ret:5\n"
              "[MbufCollector] The process is interrupted!\n"
              "[MbufCollector] Failed to get mbuffer information!\n"
              "[MbufCollector] Failed to get timeout mbuf info for the first time!\n"
              "[MbufCollector] Failed to process mbuf info!\n");
    EXPECT_EQ(out,
              "[MbufCollector] Timeout mbuffer size is 0.\n"
              "[MbufCollector] Mbuffer resources are released in time!\n");
    // Seven configuration calls: one in cycle 0, which gives up after the failed disable, and two
    // in each of the other three. The first column is 0 for disable and 1 for enable, so disabling
    // comes before enabling.
    EXPECT_EQ(tix::bufpool::ConfigLog(),
              "0 8192 10000 5000 ret=4\n0 8192 10000 5000 ret=0\n1 8192 10000 5000 ret=5\n"
              "0 8192 10000 5000 ret=0\n1 8192 10000 5000 ret=0\n0 8192 10000 5000 ret=0\n"
              "1 8192 10000 5000 ret=0\n");
    // Only one of the four cycles leaves a report, and it is empty because the pool had no record.
    // A report is therefore made even when there is nothing to list.
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(Read(reports[0]), "");
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(tix::rm::CallLog(), "register ok\nunregister\n");
}

TEST_F(MbufRun, NewRecordsOfTheSecondSnapshot) {
    const pid_t self = getpid();
    // The group names of a process are read from this summary. The two lines with parentheses give
    // "groupA,grpB"; the heading, the line without parentheses and the blank line give nothing.
    fs::create_directories(dir_.Path() + "/proc/xsmem/task/" + std::to_string(self));
    std::ofstream(dir_.Path() + "/proc/xsmem/task/" + std::to_string(self) + "/summary")
        << "group   size\n1(groupA) 100\n  2(grpB)\tx\nnoparen 1\n\n";
    // Same key in both; a changed useTime; two new buffers, 0x10 listed before 0x9;
    // a pool name with a control character and a byte that is not UTF-8.
    const std::vector<TimeoutRecord> first = {Rec(0x9, 100, 7, self, self), Rec(0x20, 100, 5)};
    // Against the first snapshot three of these five keys are new: 0x20 with use time 6, 0x9 with
    // stamp 200, and 0x10. The entries for 0x9 at 100 and 0x20 with use time 5 are in both and
    // drop out.
    const std::vector<TimeoutRecord> second = {Rec(0x9, 100, 7, self, self), Rec(0x20, 100, 6, 0, -1),
                                               Rec(0x9, 200, 1, self, 999999999),
                                               Rec(0x10, 200, 1, self, 0, "a\tb\xff"), Rec(0x20, 100, 5)};
    ASSERT_TRUE(tix::bufpool::WriteSnapshot(0, tix::bufpool::EncodeRecords(first)));
    ASSERT_TRUE(tix::bufpool::WriteSnapshot(1, tix::bufpool::EncodeRecords(second)));
    ASSERT_TRUE(Run("1", "0"));
    EXPECT_EQ(err_, "[MbufCollector] Failed to get group name!\n");  // pid 0 of the changed record

    const std::vector<std::string> reports = Reports();
    // One report for each of the two snapshots of the single cycle.
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(Read(reports[0]),
              "================= TimeOutMbuf ================= \n\nid: 0\nmbuf: 0x9\ntimeStamp: 100\n"
              "allocPid: " +
                  std::to_string(self) + "\nusePid: " + std::to_string(self) +
                  "\nuseTime: 7\npoolName: pool\nblkSize: 512\ntotalBlkNum: 64\n\n"
                  "================= TimeOutMbuf ================= \n\nid: 1\nmbuf: 0x20\ntimeStamp: 100\n"
                  "allocPid: 0\nusePid: 0\nuseTime: 5\npoolName: pool\nblkSize: 512\ntotalBlkNum: 64\n\n");
    // The second report lists the whole snapshot and not just the difference, so its last id is 4,
    // counted from 0.
    EXPECT_NE(Read(reports[1]).find("id: 4\nmbuf: 0x20\n"), std::string::npos);

    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 1U);
    const std::string text = Read(records[0]);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    rapidjson::Document d = Parse(text);
    EXPECT_STREQ(d["eventId"].GetString(), "222210170");
    EXPECT_STREQ(d["objectId"].GetString(), "mbuf_timeout_info");
    EXPECT_NE(records[0].find("soc_mbuffer_stat_info_" + std::string(d["happenTime"].GetString()) + ".data"),
              std::string::npos);
    const rapidjson::Value& content = d["content"];
    // The new records come in the text order of their keys, which puts 0x10 before 0x20 and 0x9
    // last, unlike the order of the snapshot.
    ASSERT_EQ(content.Size(), 3U);
    EXPECT_STREQ(content[0]["id"].GetString(), "0x10 200");
    EXPECT_STREQ(content[1]["id"].GetString(), "0x20 100");
    EXPECT_STREQ(content[2]["id"].GetString(), "0x9 200");
    // The kernel ends this name with a newline, which is cut off for the comparison.
    const std::string myName = Read("/proc/self/comm").substr(0, Read("/proc/self/comm").size() - 1);
    EXPECT_STREQ(content[0]["useName"].GetString(), myName.c_str());
    EXPECT_STREQ(content[0]["allocName"].GetString(), "");
    // The groups belong to the using process: the allocating one is 0 here, and the groups are
    // still found.
    EXPECT_STREQ(content[0]["group"].GetString(), "groupA,grpB");
    // The tab survives as a JSON escape, while the byte that is not UTF-8 becomes a question mark,
    // which keeps the file valid JSON.
    EXPECT_STREQ(content[0]["pool"].GetString(), "a\tb?");
    EXPECT_EQ(content[1]["alloc"].GetInt(), -1);
    EXPECT_EQ(content[1]["useTime"].GetUint(), 6U);
    EXPECT_STREQ(content[1]["group"].GetString(), "");
    EXPECT_STREQ(content[2]["allocName"].GetString(), "");  // no such process
    EXPECT_EQ(text.substr(0, 2), "{\"");
    // Compares raw text because the parsed document would hide the order of the members and the
    // way the tab is written.
    EXPECT_NE(
        text.find(R"({"domain":"RUD","id":"0x10 200","alloc":0,"allocName":"","use":)" +
                  std::to_string(self) + R"(,"useName":")" + myName +
                  R"(","useTime":1,"group":"groupA,grpB","pool":"a\tb?","blockSize":512,"blockNum":64})"),
        std::string::npos)
        << text;
}

TEST_F(MbufRun, ReportedLengthIsClamped) {
    // Eight more than the 8192 records that the buffer holds. With 224 bytes for a record, 8192 *
    // 224 = 1835008.
    std::vector<TimeoutRecord> many(8200, Rec(0x1000, 1, 1));
    for (std::size_t i = 0; i < many.size(); ++i) {
        // Consecutive addresses let a record be recognised by its position.
        many[i].mbuf += i;
    }
    ASSERT_TRUE(tix::bufpool::WriteSnapshot(0, tix::bufpool::EncodeRecords(many)));
    // The pool claims far more bytes than it was given room for. Trusting this length would make
    // the collector read beyond its buffer.
    ASSERT_TRUE(tix::bufpool::WriteScript("length 0 4000000000\n"));
    MbufCollector collector("MbufCollector");
    // TakeSnapshot is called without Collect, so the directory and the path have to be provided
    // here.
    fs::create_directories(out_ + "raw_data/mbuf");
    collector.SetRawDataDir(out_ + "raw_data/mbuf/");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(collector.TakeSnapshot());
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "[MbufCollector] The pool reported 4000000000 bytes of records, more than the 1835008 bytes of the "
        "buffer; only 8192 records are read.\n");
    EXPECT_EQ(collector.RecordCount(), 8192U);
    const std::string report = Read(collector.RawLogPath());
    // The last record read is number 8191, and 0x1000 + 8191 = 0x2fff.
    EXPECT_NE(report.find("id: 8191\nmbuf: 0x2fff\n"), std::string::npos);
    EXPECT_EQ(report.find("id: 8192\n"), std::string::npos);
}

TEST_F(MbufRun, StopDuringTheSecondCycle) {
    StopFlag stop{0};
    // Waits for the second report and only then raises the flag, at most about ten seconds. The
    // flag goes up even if the report does not appear, so the run is still asked to end.
    std::thread stopper([&] {
        // The second cycle has taken its snapshot (an empty pool: one report per cycle).
        for (int i = 0; i < 1000 && Reports().size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop = 1;
    });
    // The result is kept and checked after the join. A fatal check before it could leave the test
    // with the thread still joinable, and destroying such a thread ends the program.
    const bool ok = Run("5", "1", &stop);
    stopper.join();
    // Here a stop counts as a failed collection.
    EXPECT_FALSE(ok);
    // None of the remaining cycles takes a snapshot after the stop.
    EXPECT_EQ(Reports().size(), 2U);
    EXPECT_EQ(err_,
              "[MbufCollector] The process is interrupted!\n"
              "[MbufCollector] The process is interrupted!\n"
              "[MbufCollector] The process is interrupted!\n"
              "[MbufCollector] Failed to process mbuf info!\n");
    // The resource is given back after an interrupted run too.
    EXPECT_EQ(tix::rm::CallLog(), "register ok\nunregister\n");
}

}  // namespace
}  // namespace kibo
