#include "tix/base/hang_up.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

void Handler(int) {}

// The hang-up's action is installed over the default one and gives it back; one that
// is ignored (nohup) stays ignored.
TEST(HangUp, AnIgnoredHangUpStaysIgnored) {
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &saved), 0);
    struct sigaction action {};
    action.sa_handler = &Handler;
    sigemptyset(&action.sa_mask);
    for (const auto before : {SIG_DFL, SIG_IGN}) {
        SCOPED_TRACE(before == SIG_IGN ? "ignored" : "default");
        ASSERT_NE(signal(SIGHUP, before), SIG_ERR);
        struct sigaction previous {};
        previous.sa_handler = &Handler;
        EXPECT_EQ(tix::base::CatchHangUp(action, &previous), before == SIG_DFL);
        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, before == SIG_DFL ? &Handler : SIG_IGN);
        if (before == SIG_DFL) {
            EXPECT_EQ(previous.sa_handler, SIG_DFL);
        }
    }
    ASSERT_EQ(sigaction(SIGHUP, &saved, nullptr), 0);
}

}  // namespace
