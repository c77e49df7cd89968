// The QoS wrappers against the device stand-in: the bytes each call sends, what it
// reads back, and the lines it prints on success and on failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "kibo/qos/qos_control.h"
#include "lumo/device_state.h"
#include "lumo/lumo_device.h"
#include "tix/platform/sysroot.h"

namespace kibo {
namespace {

using tix::lumo::CallRecord;
using tix::lumo::DeviceState;
using tix::lumo::Failure;

// Builds an expected record: the words low byte first, then zeros up to size, which must hold at
// least four bytes per word. It packs the bytes itself, so an error in the tested packing would
// show as a difference.
std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    std::size_t off = 0;
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            bytes[off++] = static_cast<std::uint8_t>(w >> (8 * i));
        }
    }
    return bytes;
}

// Gives each test a new directory as system root before its first device call. The tests count
// recorded calls from zero, so they depend on starting without calls or planned failures from
// another test.
class QosControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and root_
        // can be set only afterwards.
        char tmpl[] = "/tmp/kibo-qos-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        tix::platform::SetSysRootForTest(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Returns a snapshot, so a test must call it again after further device calls. EXPECT is used
    // because ASSERT cannot return from a function that gives a value.
    static DeviceState State() {
        DeviceState s;
        EXPECT_TRUE(tix::lumo::ReadState(s));
        return s;
    }
    // Adds to the failures already planned. A failed ASSERT here leaves only this helper, and the
    // test goes on.
    static void AddFailure(const Failure& f) {
        ASSERT_TRUE(tix::lumo::UpdateState([&](DeviceState& s) { s.failures.push_back(f); }));
    }
    // Plans a failure of a QoS call. The first `after` matching calls pass; a sub of -1 matches
    // every sub-command, and a size of -1 leaves the answer's size alone.
    static Failure Fails(const char* call, std::int64_t sub, std::int32_t ret, std::uint32_t after = 0,
                         std::int64_t size = -1) {
        Failure f;
        f.call = call;
        f.mainCmd = LUMO_MAIN_QOS;
        f.subCmd = sub;
        f.ret = ret;
        f.after = after;
        f.size = size;
        return f;
    }

    std::string root_;
};

// Writes partition 3 and master 5, reads both back, then compares the recorded bytes. A fresh
// record has bwHigh 200 and priority 0, so finding 40 and 7 shows that the values came from the
// device.
TEST_F(QosControlTest, ReadsAskWithTheIdInTheSubCommandAndTheFirstWord) {
    ASSERT_TRUE(QosControl::SetMataQosConfig(3, 40, 10, 1));
    ASSERT_TRUE(QosControl::SetMasterQosConfig(5, 3, 7));
    QosPartitionConfig c;
    c.name = "vopu_vrs";
    c.mpamId = 3;
    c.masterId = 5;
    ASSERT_TRUE(QosControl::GetQosConfig(c));
    ASSERT_TRUE(QosControl::CheckMasterConfig(c));
    EXPECT_EQ(c.bwHigh, 40U);
    EXPECT_EQ(c.bwLow, 10U);
    EXPECT_EQ(c.hardlimit, 1U);
    EXPECT_EQ(c.mpamId, 3U);
    EXPECT_EQ(c.priority, 7U);

    const std::vector<CallRecord> calls = State().calls;
    // Fatal on a mismatch, because the lines below index the four calls.
    ASSERT_EQ(calls.size(), 4U);
    // Writes: the partition and master records byte for byte.
    EXPECT_EQ(calls[0].call, "set");
    EXPECT_EQ(calls[0].subCmd, 0);
    EXPECT_EQ(calls[0].data, Words({3, 40, 10, 1}, 48));
    EXPECT_EQ(calls[1].subCmd, 1);
    // Words 4, 6, 8 and 10 are the byte offsets 16, 24, 32 and 40 that SetMasterQosConfig fills
    // with ones.
    EXPECT_EQ(calls[1].data,
              Words({5, 3, 7, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF}, 80));
    // Reads: sub-command 768 for partition 3 and 1281 for master 5, the id in word 0.
    EXPECT_EQ(calls[2].call, "get");
    EXPECT_EQ(calls[2].mainCmd, 13);
    EXPECT_EQ(calls[2].subCmd, 768);
    EXPECT_EQ(calls[2].size, 48U);
    // For a read, the recorded data is the request: only the id is set, and the 40, 10 and 1 of
    // the answer do not appear.
    EXPECT_EQ(calls[2].data, Words({3}, 48));
    EXPECT_EQ(calls[3].subCmd, 1281);
    EXPECT_EQ(calls[3].data, Words({5}, 80));
}

TEST_F(QosControlTest, AnUnsetPartitionReadsBwHigh101) {
    QosPartitionConfig c;
    c.mpamId = 9;
    ASSERT_TRUE(QosControl::GetQosConfig(c));
    EXPECT_EQ(c.bwHigh, 101U);
    EXPECT_EQ(c.bwLow, 0U);
}

// Runs both readers through two kinds of failure: a non-zero return, and a return of 0 with a size
// one byte off (47 for 48, 81 for 80). The second kind prints a code of 0 and must still give
// false.
TEST_F(QosControlTest, ReadFailuresAndWrongSizesAreReported) {
    struct Case {
        std::int64_t sub;
        std::int32_t ret;
        std::int64_t size;
        bool master;
        std::string line;
    } cases[] = {
        {768, 7, -1, false, "Failed to get vrs qos config, ret = 7\n"},
        {768, 0, 47, false, "Failed to get vrs qos config, ret = 0\n"},  // size mismatch with return 0
        {1281, 9, -1, true, "Check master config failed! Ret: 9\n"},
        {1281, 0, 81, true, "Check master config failed! Ret: 0\n"},
    };
    for (const Case& k : cases) {
        // Drops the failure planned by the previous case, so that only this case's own is in
        // force.
        ASSERT_TRUE(tix::lumo::ResetState());
        AddFailure(Fails("get", k.sub, k.ret, 0, k.size));
        QosPartitionConfig c;
        c.name = "vrs";
        c.mpamId = 3;
        c.masterId = 5;
        // These two values differ from the defaults of a fresh record, so the checks below show
        // that a failed read leaves the caller's fields alone.
        c.bwHigh = 77;
        c.priority = 66;
        ::testing::internal::CaptureStderr();
        const bool ok = k.master ? QosControl::CheckMasterConfig(c) : QosControl::GetQosConfig(c);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), k.line);
        EXPECT_FALSE(ok) << k.line;
        EXPECT_EQ(c.bwHigh, 77U);
        EXPECT_EQ(c.priority, 66U);
    }
}

// With `after` at 1 the first write passes and the second fails, so the third partition shows
// whether the loop really stops.
TEST_F(QosControlTest, SetMpamBandwidthStopsAtTheFirstFailedWrite) {
    AddFailure(Fails("set", 0, 22, 1));  // the second partition write fails
    std::vector<QosPartitionConfig> list(3);
    const char* names[] = {"cpu", "npu_dat", "sdma"};
    const std::uint32_t ids[] = {0, 5, 7};
    // Gives each partition its own limits, so swapped fields or records would show: at i = 1 the
    // low limit is 3 and the high one 31, sent as 5, 31, 3, 1.
    for (std::uint32_t i = 0; i < 3; ++i) {
        list[i].name = names[i];
        list[i].mpamId = ids[i];
        list[i].bwLow = 2U + i;
        list[i].bwHigh = 30U + i;
        list[i].hardlimit = 1;
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(QosControl::SetMpamBandwidth(list));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[dev:0] set npu_dat qos config failed, ret = 22\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Successfully set: mpamid: 0 cpu , bw_low: 2, bw_high: 30, hardlimit: 1\n");
    const DeviceState s = State();
    EXPECT_EQ(s.Partition(0).bwHigh, 30U);
    // 101 is the reading of a partition that was never written.
    EXPECT_EQ(s.Partition(5).bwHigh, 101U);  // the failed write left nothing
    EXPECT_EQ(s.Partition(7).bwHigh, 101U);  // never attempted
    ASSERT_EQ(s.calls.size(), 3U);           // set, read back, failed set
    EXPECT_EQ(s.calls[2].data, Words({5, 31, 3, 1}, 48));
    // An empty list succeeds even with the failure still planned, since it sends nothing.
    EXPECT_TRUE(QosControl::SetMpamBandwidth({}));
}

// Sub-command 5 << 8 = 1280 is the read of partition 5, so the write itself passes. The call still
// returns true after printing on both streams, and the hard limit of 0 it prints is the default of
// c.
TEST_F(QosControlTest, SetMpamBandwidthReportsWhatTheDeviceHolds) {
    // The read-back fails: the line shows the values that were sent.
    AddFailure(Fails("get", 5 << 8, 4));
    QosPartitionConfig c;
    c.name = "npu_dat";
    c.mpamId = 5;
    c.bwLow = 1;
    c.bwHigh = 20;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(QosControl::SetMpamBandwidth({c}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to get npu_dat qos config, ret = 4\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Successfully set: mpamid: 5 npu_dat , bw_low: 1, bw_high: 20, hardlimit: 0\n");
}

// The first call finds nothing to stop: the device answers 5, yet the start goes ahead and the
// call succeeds. Two calls therefore record four commands, a stop and a start each.
TEST_F(QosControlTest, SetMbwuStopsThenMonitors) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(QosControl::SetMbwu({1, 2}, 10000));
    ASSERT_TRUE(QosControl::SetMbwu({4}, 500));  // now a monitoring runs: the stop succeeds
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DdrCollector] The mbwu is not set and does not need to be stopped. Ret: 5\n"
              "[DdrCollector] Set mbwu success.\n"
              "[DdrCollector] Stop mbwu success.\n"
              "[DdrCollector] Set mbwu success.\n");
    const DeviceState s = State();
    ASSERT_EQ(s.calls.size(), 4U);
    // The stop is a whole record of 104 zero bytes, not a shorter command.
    EXPECT_EQ(s.calls[0].data, std::vector<std::uint8_t>(104, 0));
    // Word 0 is left zero and then patched by bytes, since it holds separate one-byte fields: 1, 2
    // and the count of ids, here 2.
    std::vector<std::uint8_t> expected = Words({0, 10000, 1, 2}, 104);
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 2;
    EXPECT_EQ(s.calls[1].data, expected);
    // The second start replaced the first: only id 4 and the value 500 remain, with nothing left
    // of ids 1 and 2.
    EXPECT_TRUE(s.monitor.running);
    EXPECT_EQ(s.monitor.value, 500U);
    EXPECT_EQ(s.monitor.ids, std::vector<std::uint32_t>{4});
}

// Tests both sides of the bound: 25 ids are refused and 24 accepted. Repeated ids count one by
// one, as the list is not reduced to distinct values.
TEST_F(QosControlTest, SetMbwuRefusesMoreIdsThanTheRecordHolds) {
    std::vector<std::uint32_t> ids(25, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(QosControl::SetMbwu(ids, 10000));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("at most 24"), std::string::npos);
    EXPECT_TRUE(State().calls.empty());  // nothing sent, not even the stop
    ids.resize(24);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(QosControl::SetMbwu(ids, 10000));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(State().monitor.ids.size(), 24U);
}

// Stop and start share sub-command 2, so only `after` at 1 separates them: the first set passes as
// the stop, the second fails as the start.
TEST_F(QosControlTest, SetMbwuFailureAndGlobalAndMemoryType) {
    AddFailure(Fails("set", 2, 3, 1));  // the stop passes, the start fails
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(QosControl::SetMbwu({1}, 10000));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[DdrCollector] Set mbwu failed. Ret: 3\n");
    ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(QosControl::SetQosGlobalConfig());
    EXPECT_EQ(State().globalEnable, 1U);
    // The global record is 48 bytes with 1 in its first word and zeros after it.
    EXPECT_EQ(State().calls.back().data, Words({1}, 48));
    // The failure planned earlier is for sub-command 2 and does not touch this one, which is 3.
    AddFailure(Fails("set", 3, 6));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(QosControl::SetQosGlobalConfig());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[DdrCollector] set qos gbl cfg failed ,ret: 6\n");

    // Placed in the state directly, because QosControl can read this word but has no call that
    // writes it.
    ASSERT_TRUE(tix::lumo::UpdateState([](DeviceState& s) { s.memoryType = 0x1234; }));
    std::uint32_t word = 0;
    EXPECT_TRUE(QosControl::QueryDeviceWord(word));
    EXPECT_EQ(word, 0x1234U);
    // Filled by hand because Fails always sets the QoS main command, while this read uses the
    // memory-type one.
    Failure f;
    f.call = "get";
    f.mainCmd = LUMO_MAIN_MEMORY_TYPE;
    f.ret = 8;
    AddFailure(f);
    EXPECT_FALSE(QosControl::QueryDeviceWord(word));
}

// A sub of -1 makes both the partition write (0) and the master write (1) fail with one entry.
// Comparing the whole captured text also fixes the order and number of the lines.
TEST_F(QosControlTest, SetFailuresPrintOnStandardOutput) {
    AddFailure(Fails("set", -1, 11));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(QosControl::SetMataQosConfig(1, 2, 3, 4));
    EXPECT_FALSE(QosControl::SetMasterQosConfig(1, 2, 3));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Set mata qos config failed, ret = 11\nSet master qos config failed, ret = 11\n");
}

}  // namespace
}  // namespace kibo
