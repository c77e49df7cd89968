/*
 * Drives RegistrationBudget through registering, repeating, withdrawing and disconnecting, and
 * checks the total along the way. The limit is derived from the measured size of one record, so
 * the expectations do not depend on the exact encoding.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/registration_budget.h"

namespace tix {
namespace wardend {
namespace {

// The numbers used are single digits, which keeps the records equally large; the multiples of one
// below rely on that.
AppRegisterInfo Event(int i, bool online = true) {
    AppRegisterInfo info;
    info.infoType = AppRegisterInfoType::EVENT;
    info.isPub = true;
    info.eventRegisterInfo.shortName = "/e" + std::to_string(i);
    info.eventRegisterInfo.appName = "app";
    info.eventRegisterInfo.dataType = std::string(1000, 't');
    info.eventRegisterInfo.isOnline = online;
    return info;
}

TEST(RegistrationBudget, CountsEachRegistrationOnceUntilWithdrawnOrDisconnected) {
    RegistrationBudget sizing;
    ASSERT_TRUE(sizing.Admit(Event(0), "h"));
    const std::size_t one = sizing.Used();
    ASSERT_GT(one, 1000u);

    // Room for three and a half records, so a fourth is refused although some space is left.
    RegistrationBudget budget(3 * one + one / 2);
    EXPECT_TRUE(budget.Admit(Event(0), "a"));
    EXPECT_TRUE(budget.Admit(Event(0), "a"));  // sent again: counted once
    EXPECT_EQ(budget.Used(), one);
    EXPECT_TRUE(budget.Admit(Event(1), "a"));
    EXPECT_TRUE(budget.Admit(Event(0), "b"));  // another application's own
    EXPECT_EQ(budget.Used(), 3 * one);
    EXPECT_FALSE(budget.Admit(Event(2), "a"));  // over the limit: nothing counted
    EXPECT_FALSE(budget.Admit(Event(3), "c"));
    EXPECT_EQ(budget.Used(), 3 * one);

    EXPECT_TRUE(budget.Admit(Event(1, false), "a"));  // withdrawn: its bytes come back
    EXPECT_EQ(budget.Used(), 2 * one);
    EXPECT_TRUE(budget.Admit(Event(7, false), "a"));  // withdrawing what was never taken
    EXPECT_EQ(budget.Used(), 2 * one);
    EXPECT_TRUE(budget.Admit(Event(2), "a"));
    // Full again: "a" holds events 0 and 2, and "b" holds its own event 0.
    EXPECT_FALSE(budget.Admit(Event(3), "a"));

    budget.KeepOnly({"b"});  // "a" is no longer connected
    EXPECT_EQ(budget.Used(), one);
    EXPECT_TRUE(budget.Admit(Event(3), "c"));
    budget.KeepOnly({});
    EXPECT_EQ(budget.Used(), 0u);
}

TEST(RegistrationBudget, OnlyWhatTheRegistryKeepsIsCounted) {
    // With a single byte allowed, a record that is counted at all is refused, so acceptance shows
    // that it was not counted.
    RegistrationBudget budget(1);
    AppRegisterInfo latency;
    latency.infoType = AppRegisterInfoType::LATENCY_RESULT;
    latency.latencyInfo.appName = std::string(4000, 'x');
    EXPECT_TRUE(budget.Admit(latency, "a"));
    AppRegisterInfo listener;
    listener.infoType = AppRegisterInfoType::LISTENER_RESULT;
    EXPECT_TRUE(budget.Admit(listener, "a"));
    EXPECT_EQ(budget.Used(), 0u);
    for (auto type : {AppRegisterInfoType::EVENT, AppRegisterInfoType::METHOD, AppRegisterInfoType::FIELD,
                      AppRegisterInfoType::NODE}) {
        AppRegisterInfo info;
        info.infoType = type;
        // All four flags are set so that each type reads as a registration; a withdrawal would be
        // accepted whatever its size.
        info.eventRegisterInfo.isOnline = true;
        info.methodRegisterInfo.isOnline = true;
        info.fieldRegisterInfo.isOnline = true;
        info.nodeRegisterInfo.nodePidInfo.isOnline = true;
        EXPECT_FALSE(budget.Admit(info, "a")) << static_cast<int>(type);
    }
}

}  // namespace
}  // namespace wardend
}  // namespace tix
