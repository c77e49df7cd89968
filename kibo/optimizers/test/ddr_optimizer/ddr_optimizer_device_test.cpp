// The start-up pass over the device's settings, against the device stand-in.
#include <gtest/gtest.h>

#include "kibo/optimizers/ddr_optimizer.h"
#include "lumo/device_state.h"
#include "lumo/lumo_device.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

namespace kibo {
namespace {

// Text printed for an entry whose partition is still unset. The tests compare or count it
// literally, so the space before the newline is part of the contract.
constexpr const char* kDefaultLine =
    "[DdrOptimizer] Sys has not yet set Qos conf, using default settings. \n";

// The search resumes one character after the last hit, so overlapping matches would count too:
// "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(fragment); pos != std::string::npos;
         pos = text.find(fragment, pos + 1)) {
        ++n;
    }
    return n;
}

// gtest builds a new fixture for each test, so each gets its own dir_, and SetUp points the system
// root there before the body runs.
class InitQosConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { tix::platform::SetSysRootForTest(dir_.Path()); }

    // Each call builds a new optimizer, so what a second call in the same test still sees comes
    // from the device state, not from the object. The result is held in ok until both captures are
    // closed; an early return would leave them open.
    bool Init(std::string& out, std::string& err) {
        DdrOptimizer optimizer("DdrOptimizer");
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool ok = optimizer.InitQosConfig(g_defaultQosSettings);
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return ok;
    }
    // EXPECT is used because the fatal ASSERT macros need a function returning void. The result is
    // a snapshot, so call again to see later changes.
    static tix::lumo::DeviceState State() {
        tix::lumo::DeviceState s;
        EXPECT_TRUE(tix::lumo::ReadState(s));
        return s;
    }

    tix::testsupport::TempDir dir_;
};

TEST_F(InitQosConfigTest, AFreshDeviceGetsTheDefaultsOnce) {
    // At reset every bus master uses partition 0: only its first reader, "cpu", finds it unset.
    std::string out;
    std::string err;
    ASSERT_TRUE(Init(out, err)) << err;
    EXPECT_EQ(out, std::string("[DdrOptimizer] Start to init qos Config. \n") + kDefaultLine);
    EXPECT_EQ(err, "");
    tix::lumo::DeviceState s = State();
    EXPECT_EQ(s.Partition(0).bwHigh, 51U);
    EXPECT_EQ(s.Partition(0).bwLow, 0U);
    EXPECT_EQ(s.Partition(0).hardlimit, 1U);
    EXPECT_EQ(s.masters.at(0).mpamId, 0U);
    EXPECT_EQ(s.masters.at(0).priority, 5U);
    // No master was routed to partition 5, so the pass leaves it unset.
    EXPECT_EQ(s.Partition(5).bwHigh, LUMO_QOS_UNSET_BW_HIGH);

    // The settings stay: a second pass writes nothing.
    const std::size_t calls = s.calls.size();
    ASSERT_TRUE(Init(out, err));
    EXPECT_EQ(Count(out, kDefaultLine), 0U);
    // s still holds the state from before the second pass, so the loop rereads State() and starts
    // at the old call count.
    for (std::size_t i = calls; i < State().calls.size(); ++i) {
        EXPECT_EQ(State().calls[i].call, "get");
    }
}

TEST_F(InitQosConfigTest, MastersWiredToTheirPartitionsGetNineDefaults) {
    // vopu_venc shares bus master 0 with cpu, whose pass has set partition 0 already.
    ASSERT_TRUE(tix::lumo::UpdateState([](tix::lumo::DeviceState& s) {
        // Entries on master 0 are left out, so that master stays on partition 0. Routing it to the
        // partition vopu_venc names would take cpu there too.
        for (const QosPartitionConfig& entry : g_defaultQosSettings) {
            if (entry.masterId != 0) {
                s.masters[entry.masterId].mpamId = entry.mpamId;
            }
        }
    }));
    std::string out;
    std::string err;
    ASSERT_TRUE(Init(out, err)) << err;
    EXPECT_EQ(Count(out, kDefaultLine), 9U);
    const tix::lumo::DeviceState s = State();
    for (const QosPartitionConfig& entry : g_defaultQosSettings) {
        // The pass looks at the partition its master uses, which is 0 and already set, so the
        // partition named by vopu_venc stays unset.
        if (entry.name == "vopu_venc") {
            EXPECT_EQ(s.Partition(entry.mpamId).bwHigh, LUMO_QOS_UNSET_BW_HIGH);
            continue;
        }
        EXPECT_EQ(s.Partition(entry.mpamId).bwHigh, 51U) << entry.name;
        EXPECT_EQ(s.Partition(entry.mpamId).hardlimit, 1U) << entry.name;
        EXPECT_EQ(s.masters.at(entry.masterId).priority, 5U) << entry.name;
    }
}

TEST_F(InitQosConfigTest, DeviceFailuresEndThePass) {
    // A call can fail by a nonzero ret or, as in the second row, by returning 0 with an unexpected
    // size. Both must end the pass.
    struct Case {
        const char* call;
        std::int64_t sub;
        std::int32_t ret;
        std::int64_t size;
        std::string err;
    } cases[] = {
        {"get", 1, 7, -1,
         "Check master config failed! Ret: 7\n[DdrOptimizer] Failed to get init qos mpamid!\n"},
        {"get", 0, 0, 40,
         "Failed to get cpu qos config, ret = 0\n[DdrOptimizer] Failed to get init qos conf!\n"},
        {"set", 0, 9, -1, "[DdrOptimizer] Failed to set qos with default settings!\n"},
        {"set", 1, 9, -1, "[DdrOptimizer] Failed to set qos with default settings!\n"},
    };
    for (const Case& k : cases) {
        // Without the reset, the failures pushed by earlier rows would still be in the state and
        // could fire first.
        ASSERT_TRUE(tix::lumo::ResetState());
        tix::lumo::Failure f;
        f.call = k.call;
        f.mainCmd = LUMO_MAIN_QOS;
        f.subCmd = k.sub;
        f.ret = k.ret;
        f.size = k.size;
        ASSERT_TRUE(tix::lumo::UpdateState([&](tix::lumo::DeviceState& s) { s.failures.push_back(f); }));
        std::string out;
        std::string err;
        EXPECT_FALSE(Init(out, err)) << k.call << k.sub;
        // The whole of stderr is compared, so a pass that went on to further entries and reported
        // again would fail here.
        EXPECT_EQ(err, k.err) << k.call << k.sub;
    }
}

}  // namespace
}  // namespace kibo
