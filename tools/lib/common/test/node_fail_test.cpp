/*
 * Checks that a failed node start is remembered, so that a later call fails too even though the
 * cause is gone. A configuration file with its own security context is in place before the test
 * body runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ara/vandu/common/log/logging.h"
#include "tix/com/init.h"
#include "tix/com/testing/testing.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tools/tix_common.h"

using tix::TixCommon;
namespace lg = ara::vandu::common::log;

namespace {
const tix::testsupport::RuntimeDirScope gRuntime("tc-nodefail");
// Runs after gRuntime, which is defined above it in the same file. The temporary stream closes at
// the end of its statement, so the file is complete before TIX_JSON names it.
const bool gEnv = [] {
    const std::string dir = gRuntime.Root().Path();
    std::ofstream(dir + "/tix.json") << R"({"securityContext": "ctx_from_json"})";
    setenv("TIX_JSON", (dir + "/tix.json").c_str(), 1);
    return true;
}();
}  // namespace

TEST(NodeFailure, StaysReportedOnLaterCalls) {
    auto cap = lg::LogManager::GetInstance().Capture();
    tix::com::testing::SetInitFails(true);
    EXPECT_EQ(TixCommon::InitializeNode("UndefinedNodeName", "/tixevent/hz"), -1);
    EXPECT_TRUE(cap->Contains("[TixCommon] Set securityContext=ctx_from_json"));
    tix::com::testing::SetInitFails(false);
    // The node never came up: a later call must not report success.
    EXPECT_EQ(TixCommon::InitializeNode("UndefinedNodeName", "/tixtools"), -1);
    EXPECT_FALSE(tix::com::IsInitialized());
    EXPECT_EQ(cap->Count("[TixCommon] Set securityContext="), 1u);
    lg::LogManager::GetInstance().SetSink(nullptr);
}
