// Every back-end without a running daemon: the connection fails with the
// Parts' texts and codes, and the queries that still run get no answer: not
// an empty one.
#include <gtest/gtest.h>

#include <filesystem>

#include "ara/vandu/common/log/logging.h"
#include "scripted_daemon.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tools/event/tix_event.h"
#include "tix/tools/event/tix_event_latency.h"
#include "tix/tools/field/tix_field.h"
#include "tix/tools/inspect/tix_method.h"
#include "tix/tools/inspect/tix_node.h"
#include "tix/tools/inspect/tix_service.h"
#include "tix/tools/tix_log.h"

namespace lg = ara::vandu::common::log;

// No ScriptedDaemon is created in this test; just the runtime directory is set up before the first
// back-end tries to connect. The back-ends are used further after their failed Init, so their
// queries and exports must cope with having no connection.
TEST(NoDaemon, InitFailsAndQueriesFindNothing) {
    (void)tix::test::TestRuntimeDir();
    tix::TixLog::InitLog();
    // Capturing starts before the first Init, so that all the connection failures are counted
    // below.
    auto cap = lg::LogManager::GetInstance().Capture();

    tix::tixevent::TixEvent event;
    EXPECT_EQ(event.Init(), -1);
    tix::tixevent::TixEventLatency latency;
    EXPECT_EQ(latency.Init(), -1);
    tix::tixnode::TixNode node;
    EXPECT_EQ(node.Init(), -1);
    tix::tixmethod::TixMethod method;
    EXPECT_EQ(method.Init(), -1);
    tix::tixservice::TixService service;
    EXPECT_EQ(service.Init(), -1);
    tix::tixfield::TixField field;
    // The field back-end reports the same failure as 1, where the others return -1.
    EXPECT_EQ(field.Init(), 1);
    // The count includes lines that merely contain the text, such as the field's line with its
    // prefix.
    EXPECT_EQ(cap->Count("Find service fail."), 6U) << "five back-ends and the field's own line";
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "[TixFieldImpl] Find service fail."));

    std::vector<tix::tixnode::TixNodeInfo> nodes;
    EXPECT_EQ(node.QueryAll(nodes), -1);
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kWarn, "No active nodes."));
    tix::tixnode::TixNodeInfo one;
    // The single query has a named code for a missing answer, so a caller can tell it from a
    // daemon that replied.
    EXPECT_EQ(node.Query("x", one), tix::tixnode::TixNode::kUnanswered);

    std::vector<tix::tixfield::TixFieldInfo> fields;
    // The field list gives the same positive code as its Init.
    EXPECT_EQ(field.QueryAll(fields), 1) << "not connected";
    EXPECT_EQ(latency.EnableLatencyMode("/e", nullptr), tix::tixevent::latencyresult::kUnanswered);

    // The method request succeeds with nothing, the node back-end cannot
    // connect: -9 and no file.
    const tix::testsupport::TempDir tmp("tix-nodaemon");
    const std::string dir = tmp.Path();
    EXPECT_EQ(method.Export("m.json", dir), -9);
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kError, "[Export][Request method data failed]"));
    // The service export reports the failure as 9, the other three as -9.
    EXPECT_EQ(service.Export("s.json", dir), 9);
    EXPECT_EQ(event.Export("e.json", dir), -9);
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kError, "Failed to query event info messages from the wardend"));
    EXPECT_EQ(field.Export("f.json", dir), -9);
    // Checked once after all four exports: an empty directory rules out result files as well as
    // leftover ".active" files.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // The log manager is a singleton that outlives the test, so the capture is detached from it at
    // the end.
    lg::LogManager::GetInstance().SetSink(nullptr);
}
