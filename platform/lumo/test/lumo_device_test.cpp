// The device stand-in: defaults, records, checks, injected failures and one state
// shared by separate processes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lumo/device_state.h"
#include "lumo/lumo_device.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

namespace tix {
namespace lumo {
namespace {

// Each test gets its own temporary directory as system root, so it starts without a state file and
// sees the defaults.
class LumoDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.Path();
        platform::SetSysRootForTest(root_);
    }
    testsupport::TempDir dir_{"lumo-test"};
    std::string root_;
};

// Reads a little-endian 32-bit word: bytes 10, 0, 0, 0 give 10. The top byte is widened to
// unsigned first, because shifting a value of 128 or more by 24 would not fit in an int.
std::uint32_t WordAt(const std::uint8_t* p, std::size_t off) {
    return p[off] | (p[off + 1] << 8) | (p[off + 2] << 16) | (static_cast<std::uint32_t>(p[off + 3]) << 24);
}

TEST_F(LumoDeviceTest, DefaultDeviceListAndCount) {
    EXPECT_EQ(StateFilePath(), root_ + "/run/lumo/device_state.json");
    std::int32_t n = -1;
    ASSERT_EQ(lumo_get_device_count(&n), 0);
    EXPECT_EQ(n, 1);
    std::int32_t ids[16];
    // The -1 marks slots the call did not write; 0 would not do, being a valid device id.
    std::fill(std::begin(ids), std::end(ids), -1);
    ASSERT_EQ(lumo_list_device(ids, 16), 0);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], -1);
    EXPECT_EQ(lumo_get_device_count(nullptr), LUMO_ERR_INVALID_PARAM);
    EXPECT_EQ(lumo_list_device(ids, 0), LUMO_ERR_INVALID_PARAM);

    // Ids with gaps show that the list holds the stored ids and not a running index.
    ASSERT_TRUE(UpdateState([](DeviceState& s) { s.devices = {0, 4, 9}; }));
    ASSERT_EQ(lumo_get_device_count(&n), 0);
    EXPECT_EQ(n, 3);
    std::fill(std::begin(ids), std::end(ids), -1);
    ASSERT_EQ(lumo_list_device(ids, 2), 0);  // never beyond the count given
    EXPECT_EQ(ids[1], 4);
    EXPECT_EQ(ids[2], -1);
}

// Sends records that must be refused, then reads the state to see that none left a partition or a
// running monitoring behind.
TEST_F(LumoDeviceTest, RecordsAreCheckedBeforeTheyChangeTheDevice) {
    std::uint8_t buf[104] = {};
    struct Case {
        std::uint32_t device;
        std::int32_t mainCmd;
        std::int32_t sub;
        std::uint32_t size;
        int ret;
    } cases[] = {
        {0, 13, 0, 47, LUMO_ERR_INVALID_PARAM},  // partition record is 48 bytes
        {0, 13, 1, 48, LUMO_ERR_INVALID_PARAM},  // master record is 80 bytes
        {0, 13, 2, 104, LUMO_ERR_NOT_RUNNING},   // stop without a monitoring
        {0, 13, 4, 48, LUMO_ERR_NOT_SUPPORTED},
        {0, 11, 0, 4, LUMO_ERR_NOT_SUPPORTED},  // NPU usage is read only
        {1, 13, 0, 48, LUMO_ERR_NO_DEVICE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lumo_set_device_info(c.device, c.mainCmd, c.sub, buf, c.size), c.ret) << c.sub;
    }
    buf[0] = 1;
    buf[1] = 2;
    buf[2] = 25;  // more ids than the record holds
    // With a zeroed record the same call got as far as LUMO_ERR_NOT_RUNNING above; the id count of
    // 25 is now refused as a bad parameter instead.
    EXPECT_EQ(lumo_set_device_info(0, 13, 2, buf, 104), LUMO_ERR_INVALID_PARAM);
    DeviceState s;
    ASSERT_TRUE(ReadState(s));
    EXPECT_TRUE(s.partitions.empty());
    EXPECT_FALSE(s.monitor.running);
    // Six calls from the table and the one with too many ids make 7, including the call for device
    // 1, which does not exist. ReadState itself adds no record.
    EXPECT_EQ(s.calls.size(), 7U);  // refused calls are logged too

    std::uint32_t size = 47;
    EXPECT_EQ(lumo_get_device_info(0, 13, 0, buf, &size), LUMO_ERR_INVALID_PARAM);  // no room
    size = 48;
    EXPECT_EQ(lumo_get_device_info(3, 13, 0, buf, &size), LUMO_ERR_NO_DEVICE);
    EXPECT_EQ(lumo_get_device_info(0, 13, 0, nullptr, &size), LUMO_ERR_INVALID_PARAM);
}

// Gives device 0 two samples and leaves device 1 at its defaults, to show that values are held per
// device.
TEST_F(LumoDeviceTest, NpuSamplesCycleAndUnitValuesPerDevice) {
    ASSERT_TRUE(UpdateState([](DeviceState& s) {
        s.devices = {0, 1};
        s.npu[0].samples = {{10, 20, 0xEE}, {30, 40, 0xEF}};
        s.unitUsage[1][3] = 55;
    }));
    std::uint8_t buf[32] = {};
    for (int round = 0; round < 3; ++round) {
        // The size goes in as room and comes back as bytes written, here 32 in and 3 out, so it is
        // set afresh each round.
        std::uint32_t size = 32;
        ASSERT_EQ(lumo_get_device_info(0, 11, 0, buf, &size), 0);
        ASSERT_EQ(size, 3U);
        // Two samples over three rounds give 10, 30 and 10 again: the third call wraps to the
        // first sample.
        EXPECT_EQ(buf[0], round % 2 == 0 ? 10 : 30);
    }
    std::uint32_t size = 32;
    ASSERT_EQ(lumo_get_device_info(1, 11, 0, buf, &size), 0);
    EXPECT_EQ(size, 2U);  // default: two idle cores
    EXPECT_EQ(buf[0], 0);
    std::uint32_t value = 7;
    size = 4;
    ASSERT_EQ(lumo_get_device_info(1, 0, 3, &value, &size), 0);
    EXPECT_EQ(value, 55U);
    // The value still holds 55 from the call before, so reading 0 proves that the call wrote it.
    ASSERT_EQ(lumo_get_device_info(0, 0, 1, &value, &size), 0);
    EXPECT_EQ(value, 0U);
    EXPECT_EQ(lumo_get_device_info(0, 0, 4, &value, &size), LUMO_ERR_NOT_SUPPORTED);
}

// With after = 1 and times = 2, the first matching call passes, the second and third return 42,
// and the fourth passes again.
TEST_F(LumoDeviceTest, InjectedFailuresHitTheCallsOfTheirWindow) {
    Failure f;
    f.call = "set";
    f.mainCmd = 13;
    f.subCmd = 0;
    f.after = 1;
    f.times = 2;
    f.ret = 42;
    ASSERT_TRUE(UpdateState([&](DeviceState& s) { s.failures.push_back(f); }));
    std::uint8_t rec[48] = {};
    std::vector<int> results;
    for (std::uint8_t id = 0; id < 4; ++id) {
        rec[0] = id;
        results.push_back(lumo_set_device_info(0, 13, 0, rec, 48));
    }
    EXPECT_EQ(results, (std::vector<int>{0, 42, 42, 0}));
    DeviceState s;
    ASSERT_TRUE(ReadState(s));
    // Partitions 0 and 3 were stored and 1 was not, so an injected failure leaves the device
    // unchanged. The matched count is 4 because it includes the calls that passed.
    EXPECT_EQ(s.partitions.count(0), 1U);
    EXPECT_EQ(s.partitions.count(1), 0U);
    EXPECT_EQ(s.partitions.count(3), 1U);
    EXPECT_EQ(s.failures[0].matched, 4U);
}

TEST_F(LumoDeviceTest, SeparateProcessesShareOneDevice) {
    // Children write partitions at the same time; every write survives.
    std::vector<pid_t> children;
    for (std::uint8_t id = 0; id < 8; ++id) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::uint8_t rec[48] = {};
            rec[0] = id;
            rec[4] = static_cast<std::uint8_t>(id + 10);
            // The child leaves through _exit so that it runs neither the rest of the test program
            // nor the destructors that belong to the parent, such as that of the temporary
            // directory. Its exit status carries the result, as gtest failures in a child do not
            // reach the parent.
            _exit(lumo_set_device_info(0, 13, 0, rec, 48) == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All children must have ended before the partitions are read, or a late write would look like
    // a lost one.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (std::uint32_t id = 0; id < 8; ++id) {
        std::uint8_t buf[48] = {};
        std::uint32_t size = 48;
        // The partition id sits above the low byte of the sub-command: id 3 is asked for as 768.
        // The reply should carry the id at offset 0 and the value id + 10 at offset 4, different
        // for each child.
        ASSERT_EQ(lumo_get_device_info(0, 13, static_cast<std::int32_t>(id << 8), buf, &size), 0);
        EXPECT_EQ(WordAt(buf, 0), id);
        EXPECT_EQ(WordAt(buf, 4), id + 10);
    }
}

TEST_F(LumoDeviceTest, ADamagedStateFileFailsEveryCall) {
    ASSERT_TRUE(ResetState());
    std::uint8_t rec[48] = {};
    ASSERT_EQ(lumo_set_device_info(0, 13, 0, rec, 48), 0);  // creates the file
    // The text breaks off inside an array, so it cannot parse. The temporary stream closes at the
    // end of this statement, which puts the text in the file before the next call reads it.
    std::ofstream(StateFilePath(), std::ios::trunc) << "{\"devices\": [0], \"partitions\": [";
    std::int32_t n = 0;
    EXPECT_EQ(lumo_get_device_count(&n), LUMO_ERR_STATE);
    EXPECT_EQ(lumo_set_device_info(0, 13, 0, rec, 48), LUMO_ERR_STATE);
    std::string error;
    DeviceState s;
    EXPECT_FALSE(ReadState(s, &error));
    EXPECT_FALSE(error.empty());
}

// Fills fields with values that are easily lost in text, such as a negative sub-command and the
// bytes 0 and 255. The comparison is between the two texts, so it covers what ToJson writes.
TEST_F(LumoDeviceTest, StateRoundTripsThroughItsText) {
    DeviceState a;
    a.devices = {0, 2};
    a.partitions[3] = {40, 10, 1};
    a.masters[5] = {3, 7};
    a.monitor.running = true;
    a.monitor.value = 10000;
    a.monitor.ids = {1, 2};
    a.memoryType = 6;
    a.npu[2].cores = 4;
    a.npu[2].samples = {{1, 2, 3, 4}};
    a.unitUsage[2][1] = 9;
    Failure f;
    f.call = "get";
    f.size = 47;
    a.failures.push_back(f);
    CallRecord c;
    c.call = "set";
    c.subCmd = -256;
    c.data = {0, 255, 16};
    a.calls.push_back(c);
    DeviceState b;
    ASSERT_TRUE(DeviceState::FromJson(a.ToJson(), b, nullptr));
    EXPECT_EQ(b.ToJson(), a.ToJson());
}

}  // namespace
}  // namespace lumo
}  // namespace tix
