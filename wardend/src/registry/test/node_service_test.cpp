/*
 * Tests the node registry and the two views that are put together from other registries. A node's
 * record comes from its own registration or from an event, method or field registered under its
 * name, and a query adds the entities held under its current handle. The service view is gathered
 * from events, methods and fields at query time, so it follows the client list without
 * registrations of its own. Handles must be connected before a query, or nodes and publishers
 * count as gone.
 */
#include "registry_fixture.h"

namespace tix {
namespace wardend {
namespace test {
namespace {

using log::LogLevel;

class NodeServiceTest : public RegistryTest {
  protected:
    // Builds both kinds of message: the same callback registers when reg is true and withdraws
    // when it is false. Partition and identity stay empty unless a test sets them.
    IncomingNodeInfo Node(const std::string& name, int pid, bool reg, const std::string& handle,
                          const std::string& partition = "", const std::string& identity = "") {
        IncomingNodeInfo info;
        info.nodeName = name;
        info.pid = pid;
        info.isRegister = reg;
        info.handle = handle;
        info.partitionName = partition;
        info.identity = identity;
        return info;
    }
    std::vector<ServiceInfoWithPubSub> Services(const std::string& name = "ALL") {
        return ServiceInfoManage::GetInstance().QueryServiceInfoCallback(name);
    }
};

TEST_F(NodeServiceTest, NodeRecordsRegisterUpdateAndWithdraw) {
    auto& nodes = NodeInfoManage::GetInstance();
    Connect("h1", "A");
    // An entity registration creates the node with empty strings.
    Entity e{"A", "h1", true};
    ASSERT_TRUE(EventInfoManage::GetInstance().RegisterEventInfoCallback(DdsEvent(e), true, "h1"));
    EXPECT_TRUE(Logged("Wardend new node A100h1 register succeeded"));
    // Same name and handle with a new pid: the record made by the event is overwritten, not
    // doubled. The log runs name and pid together, so A101 is node A with pid 101.
    ASSERT_TRUE(nodes.RegisterNodePidInfoCallback(Node("A", 101, true, "h1", "part", "id")));
    EXPECT_TRUE(Logged("Wardend register node A101, handleh1 repeated, cover old noderegisterinfo."));
    // Here the handle changes too, so the node moves from h1 to h2 under its old name.
    ASSERT_TRUE(nodes.RegisterNodePidInfoCallback(Node("A", 102, true, "h2")));
    EXPECT_TRUE(Logged("Wardend node A101h1 update to 102h2"));
    // Has to come before the query, because a node whose handle is not connected is answered as
    // gone.
    Connect("h2", "A");
    auto one = nodes.QueryNodeInfoCallback("A");
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].nodeInfoWithAppName.pid, 102);
    EXPECT_EQ(one[0].nodeInfoWithAppName.partitionName, "part");  // kept: the update sent none
    EXPECT_EQ(one[0].nodeInfoWithAppName.identity, "id");
    // The event was registered under h1, the node is now h2: not listed.
    EXPECT_TRUE(one[0].nodeInfoWithAppName.pubs.empty());

    // Only the connection that holds the node may withdraw it.
    EXPECT_FALSE(nodes.RegisterNodePidInfoCallback(Node("A", 102, false, "h1")));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Pid in A is different from that stored in NodeInfoManage"));
    // The refused call had the right name and pid but the old handle h1, and the node must still
    // be there.
    EXPECT_EQ(nodes.SizeForTest(), 1U);
    EXPECT_TRUE(nodes.RegisterNodePidInfoCallback(Node("A", 102, false, "h2")));
    EXPECT_TRUE(Logged("Wardend node A is removed successfully"));
    // Repeating the withdrawal fails, since the first one removed the record.
    EXPECT_FALSE(nodes.RegisterNodePidInfoCallback(Node("A", 102, false, "h2")));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend unregister node does not exist"));
}

TEST_F(NodeServiceTest, AllListsLiveNodesOnlyAndSingleQueriesOfGoneNodesAreEmpty) {
    auto& nodes = NodeInfoManage::GetInstance();
    Connect("h1");
    Connect("h2");
    ASSERT_TRUE(nodes.RegisterNodePidInfoCallback(Node("A", 1, true, "h1", "p", "idA")));
    ASSERT_TRUE(nodes.RegisterNodePidInfoCallback(Node("B", 2, true, "h2")));
    // Keeps h1 alone, so B stays registered but no longer counts as live.
    Clients({"h1"});
    auto all = nodes.QueryNodeInfoCallback("ALL");
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].nodeName, "A");
    EXPECT_EQ(all[0].nodeInfoWithAppName.identity, "idA");
    // The full list carries name and identity only: pid 1 and partition p were registered but come
    // back as 0 and empty. A query by name is the one that returns them.
    EXPECT_EQ(all[0].nodeInfoWithAppName.pid, 0);
    EXPECT_TRUE(all[0].nodeInfoWithAppName.partitionName.empty());
    EXPECT_TRUE(nodes.QueryNodeInfoCallback("B").empty());
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend node B is gone"));
    // C was never registered. The answer is as empty as for B, and only the log tells the two
    // cases apart.
    EXPECT_TRUE(nodes.QueryNodeInfoCallback("C").empty());
    EXPECT_TRUE(Logged("Wardend node C is not existed"));
}

TEST_F(NodeServiceTest, NodeViewIsBuiltFromTheThreeEntityRegistries) {
    Entity pub{"A", "h1", true};
    // The given name appears once per binding, as /inst[DDS] and /inst[SOME/IP]. The method
    // contributes the generated name with service 1 and instance 2 instead.
    pub.instanceShortName = "/inst";
    Entity sub{"A", "h1", false};
    // Another type and topic keep this subscription out of the published event's entry, so pubs
    // and subs can be told apart.
    sub.name = "/svc/Other";
    sub.topic = "/svc/other";
    Connect("h1", "A");
    ASSERT_TRUE(EventInfoManage::GetInstance().RegisterEventInfoCallback(DdsEvent(pub), true, "h1"));
    ASSERT_TRUE(EventInfoManage::GetInstance().RegisterEventInfoCallback(DdsEvent(sub), false, "h1"));
    ASSERT_TRUE(MethodInfoManage::GetInstance().RegisterMethodInfoCallback(DdsMethod(pub), true, "h1"));
    ASSERT_TRUE(FieldInfoManage::GetInstance().RegisterFieldInfoCallback(DdsField(pub), true, "h1"));
    Entity someipField = pub;
    // A second type name makes the SOME/IP field show up beside the DDS one in the node's field
    // list.
    someipField.name = "/svc/Fld";
    ASSERT_TRUE(
        FieldInfoManage::GetInstance().RegisterFieldInfoCallback(SomeipField(someipField), true, "h1"));

    auto node = NodeInfoManage::GetInstance().QueryNodeInfoCallback("A");
    ASSERT_EQ(node.size(), 1U);
    const NodeInfoWithAppName& info = node[0].nodeInfoWithAppName;
    EXPECT_EQ(info.pubs, (std::vector<std::string>{"/svc/Ev"}));
    EXPECT_EQ(info.subs, (std::vector<std::string>{"/svc/Other"}));
    EXPECT_EQ(info.methods, (std::vector<std::string>{"/svc/Ev"}));
    EXPECT_EQ(info.fields, (std::vector<std::string>{"/svc/Ev", "/svc/Fld"}));
    // One set: the event and the DDS field give the same instance name once.
    EXPECT_EQ(info.serviceInstances,
              (std::vector<std::string>{"/UnnamedDDSServiceInstance_1_2", "/inst[DDS]", "/inst[SOME/IP]"}));
    EXPECT_EQ(info.eventPubInfoList.size(), 1U);
    EXPECT_EQ(info.eventPubInfoList[0].uuid, "6661");
    EXPECT_TRUE(Logged("Node A add feild: /svc/Fld"));
}

TEST_F(NodeServiceTest, ServiceViewIsRebuiltFromEventsMethodsAndFields) {
    Entity pub{"P", "h1", true};
    // The shared service name lets the event, method and field of P and the subscriptions of S
    // fold into one service.
    pub.serviceName = "/Svc";
    Entity sub{"S", "h2", false};
    sub.serviceName = "/Svc";
    // Same application, different event: S subscribes twice, which is what puts the removal of
    // duplicate names to the test.
    Entity sub2 = sub;
    sub2.topic = "/svc/ev2";
    sub2.name = "/svc/Ev2";
    Connect("h1", "P");
    Connect("h2", "S");
    auto& events = EventInfoManage::GetInstance();
    ASSERT_TRUE(events.RegisterEventInfoCallback(DdsEvent(pub), true, "h1"));
    ASSERT_TRUE(events.RegisterEventInfoCallback(DdsEvent(sub), false, "h2"));
    ASSERT_TRUE(events.RegisterEventInfoCallback(DdsEvent(sub2), false, "h2"));
    ASSERT_TRUE(MethodInfoManage::GetInstance().RegisterMethodInfoCallback(DdsMethod(pub), true, "h1"));
    FieldRegisterInfo field = DdsField(pub);
    // The grant is set on the field alone, so finding it in the result shows that the field's data
    // reached the merged service.
    field.driverFieldInfo[DriverType::DDS].ddsFieldInfo.serviceGrant = "grant-from-field";
    ASSERT_TRUE(FieldInfoManage::GetInstance().RegisterFieldInfoCallback(field, true, "h1"));
    // Has no service name, so it is listed separately under the generic SOME/IP one.
    Entity someip{"Q", "h1", true};
    ASSERT_TRUE(events.RegisterEventInfoCallback(SomeipEvent(someip), true, "h1"));

    auto all = Services();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0].serviceRegisterInfo.serviceName, "/Svc");
    EXPECT_EQ(all[0].pub, "P");
    EXPECT_EQ(all[0].subs, (std::vector<std::string>{"S"}));                    // two events, listed once
    EXPECT_EQ(all[0].serviceRegisterInfo.iamResourceName, "grant-from-field");  // merged last
    EXPECT_FALSE(all[0].serviceRegisterInfo.isReliable);
    EXPECT_TRUE(all[0].uuid.empty());
    EXPECT_EQ(all[1].serviceRegisterInfo.serviceName, "/UnnamedSOMEIPService");
    EXPECT_EQ(all[1].serviceRegisterInfo.domainId, 1000);
    EXPECT_TRUE(all[1].serviceRegisterInfo.transport.empty());
    EXPECT_EQ(Services("/UnnamedSOMEIPService").size(), 1U);
    // The keyword is case sensitive: all in lower case is taken as a service name and matches
    // nothing.
    EXPECT_TRUE(Services("all").empty());

    // Offline publishers contribute nothing; a subscriber alone still makes an instance.
    Clients({"h2"});
    // P and Q both used h1, so Q's service disappears, while /Svc survives through subscriber S
    // without a publisher.
    all = Services();
    ASSERT_EQ(all.size(), 1U);
    EXPECT_TRUE(all[0].pub.empty());
    EXPECT_FALSE(all[0].isPubOnline);
    EXPECT_EQ(all[0].subs, (std::vector<std::string>{"S"}));
    // With the last subscriber gone too, nothing is left to build a service from.
    Clients({});
    EXPECT_TRUE(Services().empty());
    EXPECT_TRUE(Logged("Wardend query service info finished"));
}

TEST_F(NodeServiceTest, UnnamedDdsServiceAndDefaultServiceId) {
    Entity pub{"P", "h1", true};
    // This id is treated as the DDS default and noted in the log, yet the service is still listed,
    // under the generic DDS name.
    pub.serviceId = 0xE002;
    Connect("h1", "P");
    ASSERT_TRUE(EventInfoManage::GetInstance().RegisterEventInfoCallback(DdsEvent(pub), true, "h1"));
    auto all = Services();
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].serviceRegisterInfo.serviceName, "/UnnamedDDSService");
    EXPECT_TRUE(Logged(LogLevel::kVerbose, "Wardend ignore DDS default serviceId info using roslike"));
}

}  // namespace
}  // namespace test
}  // namespace wardend
}  // namespace tix
