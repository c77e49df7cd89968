// Node list and info against two scripted daemons.
#include <chrono>

#include "tix/tools/inspect/tix_node.h"
#include "two_daemons.h"

using tix::test::Node;
using tix::test::ScriptedDaemon;
using tix::tixnode::TixNode;
using tix::tixnode::TixNodeInfo;
namespace lg = ara::vandu::common::log;

namespace {

// Holds no back-end of its own: the tests create and initialise a TixNode themselves once the base
// SetUp has started the daemons.
class NodeBackend : public tix::test::TwoDaemons {};

// Fills the details that tell the two query forms apart: the field entity and partition appear in
// a single query but not in a list, while the event entity "/ev" with uuid "7" appears in lists
// too. Identity and label derive from the name, e.g. "id-/a/x[h1]".
tix::wardend::NodeInfo FullNode(const std::string& name) {
    auto n = Node(name, "id-" + name, "label-" + name);
    auto& r = n.nodeInfoWithAppName;
    r.serviceInstances = {"svc"};
    r.pubs = {"/ev"};
    r.fieldInfoList = {{"/f", "9"}};
    r.eventPubInfoList = {{"/ev", "7"}};
    r.partitionName = "part1";
    return n;
}

}  // namespace

// The split takes the first "[" and the last "]" after it: "a[b]c]" gives node "a" and host "b]c".
// The whole name is put together again from the parts, so "a]b[c", which lacks the closing
// bracket, reads back as "a]b[c]". Without a host no brackets are added.
TEST(NodeInfo, ApplicationNames) {
    const struct {
        const char* text;
        const char* node;
        const char* host;
        const char* whole;
    } cases[] = {{"app[host]", "app", "host", "app[host]"},
                 {"app", "app", "", "app"},
                 {"a[b]c]", "a", "b]c", "a[b]c]"},
                 {"a]b[c", "a]b", "c", "a]b[c]"}};
    for (const auto& c : cases) {
        TixNodeInfo info;
        info.SetApplicationName(c.text);
        EXPECT_EQ(info.GetNodeName(), c.node) << c.text;
        EXPECT_EQ(info.GetHostName(), c.host) << c.text;
        EXPECT_EQ(info.GetApplicationName(), c.whole) << c.text;
    }
}

TEST_F(NodeBackend, InitQueryAndLists) {
    TixNode node;
    ASSERT_EQ(node.Init(), 0);
    // The repeated Init returns -1 with an info line, yet the queries below still work on the
    // first connection.
    EXPECT_EQ(node.Init(), -1);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kInfo, "[TixNode] Has been initialized, only need to initialize once."));

    one_->nodes = {FullNode("/a/x[h1]")};
    two_->nodes = {FullNode("/a/x[h1]"), FullNode("/ab[h2]")};
    // Both daemons report the same node name; the changed identity tells whose record was
    // delivered.
    two_->nodes[0].nodeInfoWithAppName.identity = "second";

    // The first daemon that knows the node wins; the single form is complete.
    TixNodeInfo one;
    ASSERT_EQ(node.Query("/a/x[h1]", one), 0);
    EXPECT_EQ(one.GetIdentity(), "id-/a/x[h1]");
    EXPECT_EQ(one.GetPartitionName(), "part1");
    ASSERT_EQ(one.GetFieldInfoList().size(), 1U);
    EXPECT_EQ(one.GetFieldInfoList()[0].uuid_, "9");
    EXPECT_EQ(one.GetServicInstance(), std::vector<std::string>{"svc"});
    EXPECT_EQ(one.GetPidValue(), 100);
    EXPECT_EQ(two_->asked.size(), 0U) << "daemon 2 not asked";
    TixNodeInfo untouched;
    untouched.SetIdentity("keep");
    // Unlike the method back-end, which returns 0 when nothing matches, an unknown node gives -1.
    // The output object is untouched in both.
    EXPECT_EQ(node.Query("/nobody", untouched), -1);
    EXPECT_EQ(untouched.GetIdentity(), "keep");

    // Lists: no de-duplication, no field entities or partition.
    std::vector<TixNodeInfo> all;
    EXPECT_EQ(node.QueryAll(all), 0);
    // One record of daemon 1 and two of daemon 2, in daemon order, with "/a/x[h1]" listed twice.
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0].GetApplicationName(), "/a/x[h1]");
    EXPECT_EQ(all[1].GetIdentity(), "second");
    EXPECT_TRUE(all[0].GetFieldInfoList().empty());
    EXPECT_EQ(all[0].GetPartitionName(), "");
    EXPECT_EQ(all[0].GetEventPubInfoList().size(), 1U);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kVerbose,
                               "[TixNode][ QueryNode Success, nodeInfoListTmp.nodeInfoList.size=3"));

    // The namespace is compared by whole path segments, with or without the final slash: "/ab[h2]"
    // begins with "/a" but is not inside it. The two hits are the same node from both daemons.
    for (const std::string ns : {"/a", "/a/"}) {
        std::vector<TixNodeInfo> in;
        EXPECT_EQ(node.QueryAllWithNamespace(ns, in), 0);
        ASSERT_EQ(in.size(), 2U) << ns;
        EXPECT_EQ(in[0].GetNodeName(), "/a/x");
    }
    std::vector<TixNodeInfo> none;
    // The method and service lists treat an empty namespace as "everything"; this one does not.
    EXPECT_EQ(node.QueryAllWithNamespace("", none), 0);
    EXPECT_TRUE(none.empty()) << "an empty namespace selects nothing";
}

// Sets the two kinds of failure against each other: no answer at all makes the list return -1, an
// error answer does not.
TEST_F(NodeBackend, SilentAndFailingDaemons) {
    TixNode node;
    ASSERT_EQ(node.Init(), 0);
    one_->nodes = {Node("n1", "i", "l")};
    two_->nodes = {Node("n2", "i", "l")};
    two_->SetMode(ScriptedDaemon::Mode::kNever);
    std::vector<TixNodeInfo> all;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(node.QueryAll(all), -1);
    // A silent daemon must cost a bounded wait; a blocking get on its pending future would hang
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].GetApplicationName(), "n1");
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixNode::QueryAll()."));

    one_->SetMode(ScriptedDaemon::Mode::kError);
    two_->SetMode(ScriptedDaemon::Mode::kValue);
    // With the records of daemon 2 gone and daemon 1 failing, the list is empty and the "No active
    // nodes." warning is due.
    two_->nodes.clear();
    all.clear();
    EXPECT_EQ(node.QueryAll(all), 0) << "an error answer does not fail the list";
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn, "No active nodes."));
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kWarn, "Get result from Wardend failed in TixNode::QueryAll()."));
    TixNodeInfo one;
    // For a single node the error does lead to -1, as no daemon delivers "n1".
    EXPECT_EQ(node.Query("n1", one), -1);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn, "Get result from Wardend failed in TixNode::Query()."));
}
