/*
 * Covers the node start and the replacement of configurations through TixCommon. The first test
 * starts the node, tries a second start under another namespace and shuts it down. The second test
 * puts configurations into the store and reads them back, then forces failures and checks the
 * warnings. The environment is prepared by the globals, before either test runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ara/vandu/common/log/logging.h"
#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/testing/testing.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tools/tix_common.h"

using tix::TixCommon;
namespace cfg = tix::com::config;
namespace lg = ara::vandu::common::log;

namespace {
const tix::testsupport::RuntimeDirScope gRuntime("tc-node");
// Needs gRuntime, so it must stay below it. The stream is a temporary that closes with its
// statement, so the file is fully written before TIX_JSON points to it.
const std::string gDir = [] {
    std::string dir = gRuntime.Root().Path();
    // No security context configured: the tools' default applies.
    std::ofstream(dir + "/tix.json") << R"({"shmFileOwner": {"user": "a", "group": "b"}})";
    setenv("TIX_JSON", (dir + "/tix.json").c_str(), 1);
    return dir;
}();
}  // namespace

TEST(Node, FrontEndFirstThenBackEnd) {
    auto cap = lg::LogManager::GetInstance().Capture();
    EXPECT_EQ(TixCommon::InitializeNode("UndefinedNodeName", "/tixevent/echo"), 0);
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kInfo, "[TixCommon] Set securityContext=dfx_tool_t"));
    // With the node already up, the second start is answered with -2, neither 0 nor the -1 of a
    // failed start. The options read below are still those of the first call, with namespace
    // "/tixevent/echo".
    EXPECT_EQ(TixCommon::InitializeNode("UndefinedNodeName", "/tixtools"), -2);
    const auto option = tix::com::GetInitOption();
    EXPECT_EQ(option.GetNodeNamespace(), "/tixevent/echo");
    EXPECT_EQ(option.GetSecurityContext(), "dfx_tool_t");
    EXPECT_EQ(option.GetAccessControl(), tix::cm::type::IamControlType::CHECK_AND_LOG);
    EXPECT_EQ(cap->Count("[TixCommon] Set securityContext="), 1u);
    tix::tixtools::Shutdown();
    EXPECT_FALSE(tix::com::IsInitialized());
    lg::LogManager::GetInstance().SetSink(nullptr);
}

TEST(Node, ConfigurationsAreReplaced) {
    auto cap = lg::LogManager::GetInstance().Capture();
    auto first = std::make_shared<cfg::DDSEventConfig>("ev", false);
    TixCommon::AddDDSEventConfig("ev", first);
    // Compares shared pointers, so it tells which object is stored; first and second were built
    // from equal arguments and could not be told apart by those.
    EXPECT_EQ(cfg::Config::GetDDSEventConfig("ev"), first);
    auto second = std::make_shared<cfg::DDSEventConfig>("ev", false);
    TixCommon::AddDDSEventConfig("ev", second);
    EXPECT_EQ(cfg::Config::GetDDSEventConfig("ev"), second);
    // Neither the first add, with nothing to replace, nor the replacement may log anything.
    EXPECT_TRUE(cap->Records().empty());

    // A refused deletion warns and still tries to add.
    tix::com::testing::SetConfigDeleteFails(true);
    // Both switches are on, so the two warnings for 'ev' show that the add was attempted after the
    // deletion had been refused.
    tix::com::testing::SetConfigAddFails(true);
    TixCommon::AddDDSEventConfig("ev", first);
    TixCommon::AddSOMEIPFieldConfig("fld", nullptr);
    // The switches must be reset here, because the service part below needs a store that accepts
    // changes again.
    tix::com::testing::ResetSwitches();
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "Failed to delete configuration for 'ev' to tix::com"));
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "Failed to add configuration for 'ev' to tix::com"));
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "[Failed to add configuration][fieldName=fld]"));

    // SOME/IP services are replaced per network only.
    auto a = std::make_shared<cfg::SOMEIPServiceConfig>(10, 1);
    // The three services share service id 10 and instance id 1; only the network tells them apart.
    a->SetNetwork("netA");
    auto b = std::make_shared<cfg::SOMEIPServiceConfig>(10, 1);
    b->SetNetwork("netB");
    auto b2 = std::make_shared<cfg::SOMEIPServiceConfig>(10, 1);
    b2->SetNetwork("netB");
    TixCommon::AddSOMEIPServiceConfig(10, 1, a);
    TixCommon::AddSOMEIPServiceConfig(10, 1, b);
    TixCommon::AddSOMEIPServiceConfig(10, 1, b2);
    // The entry for netA outlives two later adds with the same ids, while netB holds b2, the last
    // one added for it.
    EXPECT_EQ(cfg::Config::GetSOMEIPServiceConfig(10, 1, "netA"), a);
    EXPECT_EQ(cfg::Config::GetSOMEIPServiceConfig(10, 1, "netB"), b2);
    lg::LogManager::GetInstance().SetSink(nullptr);
}
