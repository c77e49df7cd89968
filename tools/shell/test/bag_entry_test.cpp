/*
 * Checks the result and printed text of the bag entry point at extreme argument counts, and that
 * nested stop-signal scopes give SIGTERM back in reverse order of their creation.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "tix/shell/tix_signal_scope.h"
#include "tix/shell/tixbag/tix_bag_cmd_factory.h"

namespace {

std::string RunEntry(std::int32_t argc, char** argv, std::int32_t& result) {
    testing::internal::CaptureStdout();
    result = tix::tixbag::TixBagEntry(argc, argv);
    return testing::internal::GetCapturedStdout();
}

TEST(BagEntryTest, ArgumentCountEdges) {
    std::int32_t r = 1;
    // argv is null here, so this count has to be turned down before any argument is read.
    EXPECT_EQ(RunEntry(2147483647, nullptr, r), "");
    EXPECT_EQ(r, 0);
    const std::string overview = RunEntry(0, nullptr, r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(overview.rfind("Usage: tixbag <subcommand> [options] [args]", 0), 0U);
    char prog[] = "tixbag";
    char* one[] = {prog};
    EXPECT_EQ(RunEntry(1, one, r), overview);
    EXPECT_EQ(r, 0);
}

volatile std::sig_atomic_t g_stops = 0;
volatile std::sig_atomic_t g_host = 0;

TEST(BagEntryTest, StopSignalScopeCallsItsStopAndGivesTheHandlerBack) {
    struct sigaction host {};
    host.sa_handler = [](int) { g_host = g_host + 1; };
    sigemptyset(&host.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &host, nullptr), 0);
    {
        const tix::TixStopSignalScope outer([] { g_stops = g_stops + 1; });
        {
            const tix::TixStopSignalScope inner([] { g_stops = g_stops + 10; });
            // The three raises reach the inner scope (+10), the outer one (+1) and the host
            // handler in turn, which gives 11 and 1.
            std::raise(SIGTERM);
        }
        std::raise(SIGTERM);
    }
    std::raise(SIGTERM);
    EXPECT_EQ(g_stops, 11);
    EXPECT_EQ(g_host, 1);
    signal(SIGTERM, SIG_DFL);
}

}  // namespace
