#include <gtest/gtest.h>

#include <csignal>

#include "process.h"

using namespace tix::e2e;

TEST(Harness, RunsAndCaptures) {
    auto r = RunProgram({{"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, {}, {}, ""});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Harness, WaitsForOutputAndKills) {
    auto p = Process::Start({{"/bin/sh", "-c", "echo ready; sleep 30"}, {{"X", "1"}}, {}, ""});
    ASSERT_TRUE(p->WaitForStdout("ready", 5000));
    EXPECT_TRUE(p->Running());
    p->Signal(SIGKILL);
    EXPECT_EQ(p->Wait(5000), -SIGKILL);
}
