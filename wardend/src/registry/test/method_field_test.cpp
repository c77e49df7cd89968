/*
 * Drives the method and field registries through the same life cycle: a provider or user
 * registers, handles vanish from the client list, and queries show what is left. An Entity
 * describes one application, the fixture's builders turn it into registration data, and Reg and
 * Unreg pass that on with the entity's role and handle. Results are compared as short summaries
 * giving the provider, its online state, the users and a uuid, where 6661 marks the DDS entry and
 * 6662 the SOME/IP one. The registries are singletons, so a test that needs a fresh start midway
 * has to reset them.
 */
#include "registry_fixture.h"

namespace tix {
namespace wardend {
namespace test {
namespace {

using log::LogLevel;

class MethodRegistryTest : public RegistryTest {
  protected:
    // Connects the handle before registering, because a provider whose handle is not in the client
    // list is shown as offline and such a user is dropped. The entity's pub flag picks the server
    // or client role.
    bool Reg(const MethodRegisterInfo& info, const Entity& e) {
        Connect(e.handle, e.app);
        return MethodInfoManage::GetInstance().RegisterMethodInfoCallback(info, e.pub, e.handle);
    }
    // Takes the info by value so that clearing isOnline leaves the caller's data alone. It does
    // not connect the handle, which lets tests withdraw with one that was never announced.
    bool Unreg(MethodRegisterInfo info, const Entity& e) {
        info.isOnline = false;
        return MethodInfoManage::GetInstance().UnregisterMethodInfoCallback(info, e.pub, e.handle);
    }
    // ALL lists the whole registry, while a type name such as /svc/Ev narrows the answer to that
    // method.
    std::vector<std::string> Methods(const std::string& name = "ALL") {
        return Summaries(MethodInfoManage::GetInstance().QueryMethodInfoCallback(name));
    }

    // Both entities keep the same default service data, so their registrations meet in one entry.
    Entity server_{"Srv", "h-srv", true};
    Entity client_{"Cli", "h-cli", false};
};

TEST_F(MethodRegistryTest, ClientFirstServerJoinsThenDrops) {
    // A client may come before its server: the entry then has an empty provider name and is
    // offline.
    ASSERT_TRUE(Reg(DdsMethod(client_), client_));
    EXPECT_EQ(Methods(), (std::vector<std::string>{"pub= off subs=[Cli] uuid=6661"}));
    // The server joins the waiting entry instead of adding a second one, and the client list
    // survives.
    ASSERT_TRUE(Reg(DdsMethod(server_), server_));
    EXPECT_EQ(Methods(), (std::vector<std::string>{"pub=Srv on subs=[Cli] uuid=6661"}));
    auto stored = MethodInfoManage::GetInstance().QueryMethodInfoCallback("/svc/Ev");
    ASSERT_EQ(stored.size(), 1U);
    // The stored registration now carries the server's name, although the client created the
    // entry.
    EXPECT_EQ(stored[0].methodRegisterInfo.appName, "Srv");
    // No short name was given, so one is built from service id 1 and instance id 2.
    EXPECT_EQ(
        stored[0].methodRegisterInfo.driverMethodInfo.at(DriverType::DDS).ddsMethodInfo.instanceShortName,
        "/UnnamedDDSServiceInstance_1_2");

    // The server's handle is missing from the list, so the server goes offline but its name stays
    // on record.
    Clients({"h-cli"});
    EXPECT_EQ(Methods(), (std::vector<std::string>{"pub=Srv off subs=[Cli] uuid=6661"}));
    EXPECT_TRUE(Logged("DDS pub is offline"));
    EXPECT_TRUE(Logged("[MethodInfoManage][Server ever existed][Server=Srv]"));
    QueryDataTypeIndex index;
    index.type = "/svc/Ev";
    index.domainId = 1000;
    // This lookup wants an online server. The entry still exists, yet the answer is empty.
    EXPECT_FALSE(MethodInfoManage::GetInstance().GetMethodInfoWithPubSub(index).has_value());

    // A dead client is removed by name, unlike the dead server, which stays listed as off.
    Clients({});
    EXPECT_EQ(Methods(), (std::vector<std::string>{"pub=Srv off subs=[] uuid=6661"}));
    EXPECT_TRUE(Logged("DDS sub is erased"));
}

TEST_F(MethodRegistryTest, ClientsOnlyEntryIsLeftOutWhenAllClientsAreGone) {
    Entity second{"Cli2", "h-cli2", false};
    ASSERT_TRUE(Reg(DdsMethod(client_), client_));
    ASSERT_TRUE(Reg(DdsMethod(second), second));
    // Leaves out h-cli, so Cli is dropped while Cli2 keeps the entry visible.
    Clients({"h-cli2"});
    EXPECT_EQ(Methods(), (std::vector<std::string>{"pub= off subs=[Cli2] uuid=6661"}));
    Clients({});
    EXPECT_TRUE(Methods().empty());
    EXPECT_TRUE(Logged("Wardend DDS methodinfo is gone"));
    // The entry without server or clients is hidden from answers but not erased, hence size 1
    // beside an empty list.
    EXPECT_EQ(MethodInfoManage::GetInstance().SizeForTest(), 1U);
}

TEST_F(MethodRegistryTest, BothBindingsGiveTwoEntriesAndTheReplyIsSomeip) {
    MethodRegisterInfo both = DdsMethod(server_);
    // Adds the SOME/IP part to the DDS registration, so a single call has to create one entry for
    // each binding.
    both.driverMethodInfo[DriverType::SOMEIP] = SomeipMethod(server_).driverMethodInfo.at(DriverType::SOMEIP);
    ASSERT_TRUE(Reg(both, server_));
    EXPECT_EQ(Methods(),
              (std::vector<std::string>{"pub=Srv on subs=[] uuid=6661", "pub=Srv on subs=[] uuid=6662"}));
    EXPECT_TRUE(Unreg(both, server_));
    EXPECT_EQ(Methods(),
              (std::vector<std::string>{"pub=Srv off subs=[] uuid=6661", "pub=Srv on subs=[] uuid=6662"}));
    EXPECT_TRUE(Logged("Method type /svc/Ev InstanceId 2 the pub app Srv is offline"));

    MethodRegisterInfo none = DdsMethod(server_);
    // Without a binding there is nothing to register or withdraw, so both calls must return false.
    none.driverMethodInfo.clear();
    EXPECT_FALSE(Reg(none, server_));
    EXPECT_FALSE(Unreg(none, server_));
}

TEST_F(MethodRegistryTest, DefaultServiceIdKeepsEmptyStoredNameButNamesTheClient) {
    Entity ros = client_;
    // 0xE002 is 57346 in decimal, the number seen in the client's instance name below. For this id
    // the stored method keeps an empty short name, while the node view still builds one from 57346
    // and instance 2.
    ros.serviceId = 0xE002;
    ASSERT_TRUE(Reg(DdsMethod(ros), ros));
    auto list = MethodInfoManage::GetInstance().QueryMethodInfoCallback("ALL");
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].methodRegisterInfo.driverMethodInfo.at(DriverType::DDS).ddsMethodInfo.instanceShortName,
              "");
    auto node = NodeInfoManage::GetInstance().QueryNodeInfoCallback("Cli");
    ASSERT_EQ(node.size(), 1U);
    EXPECT_EQ(node[0].nodeInfoWithAppName.serviceInstances,
              (std::vector<std::string>{"/UnnamedDDSServiceInstance_57346_2"}));
    EXPECT_EQ(node[0].nodeInfoWithAppName.methods, (std::vector<std::string>{"/svc/Ev"}));
}

TEST_F(MethodRegistryTest, WithdrawalsMissesAndHandleCheck) {
    // Nothing is registered yet, so the withdrawal fails on the missing entry, before any
    // application is compared.
    EXPECT_FALSE(Unreg(DdsMethod(client_), client_));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend unregister method does not exist"));
    ASSERT_TRUE(Reg(DdsMethod(server_), server_));
    ASSERT_TRUE(Reg(DdsMethod(client_), client_));
    // X has the key of an existing entry but is neither its server nor one of its clients. Trying
    // both roles reaches the two separate warnings.
    Entity other{"X", "h-x", true};
    EXPECT_FALSE(Unreg(DdsMethod(other), other));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend unregister method pub app is not found"));
    other.pub = false;
    EXPECT_FALSE(Unreg(DdsMethod(other), other));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend unregister method sub app is not found"));

    // Now the names are right and only the handle is wrong. Server and client withdrawals are each
    // refused, which gives the count of 2, and the entry must come out unchanged.
    Entity intruder = server_;
    intruder.handle = "h-x";
    EXPECT_FALSE(Unreg(DdsMethod(intruder), intruder));
    intruder = client_;
    intruder.handle = "h-x";
    EXPECT_FALSE(Unreg(DdsMethod(intruder), intruder));
    EXPECT_EQ(Count("Wardend unregister method refused, instance handle mismatch."), 2U);
    EXPECT_EQ(Methods(), (std::vector<std::string>{"pub=Srv on subs=[Cli] uuid=6661"}));

    EXPECT_TRUE(Unreg(DdsMethod(client_), client_));
    EXPECT_TRUE(Logged("Wardend unregister method sub app is removed"));
}

TEST_F(MethodRegistryTest, OnlyClientWithdrawalErasesEntryWithoutServer) {
    ASSERT_TRUE(Reg(SomeipMethod(client_), client_));
    // When the last client withdraws and no server was ever there, the entry is really erased and
    // the size is 0. A client that merely disappears leaves it stored, as the earlier test with
    // size 1 shows.
    EXPECT_TRUE(Unreg(SomeipMethod(client_), client_));
    EXPECT_TRUE(Logged("Wardend method sub apps are null and Cli is removed successfully"));
    EXPECT_EQ(MethodInfoManage::GetInstance().SizeForTest(), 0U);
}

TEST_F(MethodRegistryTest, SomeipMethodWithoutSegmentIsReplaced) {
    Entity noSegment = client_;
    // Without a mask there is no network segment to work out, so the entry counts as invalid. The
    // server's registration then replaces it instead of joining it, which is why Cli is missing
    // from the final summary.
    noSegment.mask = "";
    ASSERT_TRUE(Reg(SomeipMethod(noSegment), noSegment));
    ASSERT_TRUE(Reg(SomeipMethod(server_), server_));
    EXPECT_TRUE(Logged("[MethodInfoManage] update invalid MethodInfo"));
    EXPECT_EQ(Methods(), (std::vector<std::string>{"pub=Srv on subs=[] uuid=6662"}));
}

TEST_F(MethodRegistryTest, OneMethodLookupFindsOnlineServersDdsFirst) {
    Entity someipServer = server_;
    // A name of its own lets the result tell which binding answered the lookup.
    someipServer.app = "SrvS";
    ASSERT_TRUE(Reg(SomeipMethod(someipServer), someipServer));
    QueryDataTypeIndex index;
    index.type = "/svc/Ev";
    index.domainId = 1000;
    auto found = MethodInfoManage::GetInstance().GetMethodInfoWithPubSub(index);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pub, "SrvS");
    index.domainId = 9;  // the SOME/IP filter ignores the domain
    EXPECT_TRUE(MethodInfoManage::GetInstance().GetMethodInfoWithPubSub(index).has_value());
    ASSERT_TRUE(Reg(DdsMethod(server_), server_));
    // Both servers are online and the domain is back at 1000: the DDS server is now returned ahead
    // of the SOME/IP one.
    index.domainId = 1000;
    EXPECT_EQ(MethodInfoManage::GetInstance().GetMethodInfoWithPubSub(index)->pub, "Srv");
}

// Mirrors the method helpers for fields. The expectations differ in one point that matters: a
// field entry stays stored even after its last user withdraws.
class FieldRegistryTest : public RegistryTest {
  protected:
    bool Reg(const FieldRegisterInfo& info, const Entity& e) {
        Connect(e.handle, e.app);
        return FieldInfoManage::GetInstance().RegisterFieldInfoCallback(info, e.pub, e.handle);
    }
    bool Unreg(FieldRegisterInfo info, const Entity& e) {
        info.isOnline = false;
        return FieldInfoManage::GetInstance().UnregisterFieldInfoCallback(info, e.pub, e.handle);
    }
    std::vector<std::string> Fields(const std::string& name = "ALL") {
        return Summaries(FieldInfoManage::GetInstance().QueryFieldInfoCallback(name));
    }

    Entity provider_{"Prov", "h-prov", true};
    Entity user_{"User", "h-user", false};
};

TEST_F(FieldRegistryTest, UserFirstProviderJoinsThenDrops) {
    ASSERT_TRUE(Reg(DdsField(user_), user_));
    EXPECT_EQ(Fields(), (std::vector<std::string>{"pub= off subs=[User] uuid=6661"}));
    ASSERT_TRUE(Reg(DdsField(provider_), provider_));
    EXPECT_EQ(Fields(), (std::vector<std::string>{"pub=Prov on subs=[User] uuid=6661"}));
    Clients({"h-user"});
    EXPECT_EQ(Fields(), (std::vector<std::string>{"pub=Prov off subs=[User] uuid=6661"}));
    EXPECT_EQ(Count("DDS pub is offline"), 1U);
    // The answer is not used. The query runs again only to show that a provider already offline is
    // not reported a second time.
    Fields();
    EXPECT_EQ(Count("DDS pub is offline"), 1U);  // asked only while online
    EXPECT_TRUE(Logged("[FieldInfoManage][Server ever existed][Server=Prov]"));
}

TEST_F(FieldRegistryTest, DeadUsersAreDroppedAndEntriesNeverErased) {
    Entity u2{"U2", "h-2", false};
    Entity u3{"U3", "h-3", false};
    for (const Entity* e : {&user_, &u2, &u3}) {
        ASSERT_TRUE(Reg(DdsField(*e), *e));
    }
    // Three users shared the entry and one handle remains, so two users are erased.
    Clients({"h-user"});
    EXPECT_EQ(Fields(), (std::vector<std::string>{"pub= off subs=[User] uuid=6661"}));
    EXPECT_EQ(Count("DDS sub is erased"), 2U);
    EXPECT_TRUE(Unreg(DdsField(user_), user_));
    EXPECT_TRUE(Logged("Wardend unregister field sub app is removed"));
    EXPECT_TRUE(Fields().empty());
    EXPECT_TRUE(Logged(LogLevel::kWarn, "DDS fieldInfo is gone"));
    // The withdrawal emptied the entry and queries skip it, but it is still stored. The same steps
    // on a method would bring the size to 0.
    EXPECT_EQ(FieldInfoManage::GetInstance().SizeForTest(), 1U);
}

// Which DDS registrations name one field (the sound form of the key order).
TEST_F(FieldRegistryTest, DdsFieldSameness) {
    // The three flags say which parts of a field a registration offers. They decide whether the
    // topic or the name is compared.
    struct Registration {
        std::string name;
        std::string topic;
        bool notify;
        bool setter;
        bool getter;
    };
    struct Case {
        Registration a;
        Registration b;
        bool same;
    };
    // In these rows topics must agree when both sides notify, and names must agree when both have
    // a setter or getter, or when the two share no part. Row one matches through topic t although
    // x and y differ. Row two has the same topic, but setter against getter brings the names in,
    // so it fails. Row five matches on name x, and its empty topic does not count because one side
    // does not notify.
    const std::vector<Case> cases = {
        {{"x", "t", true, false, false}, {"y", "t", true, true, false}, true},
        {{"x", "t", true, true, false}, {"y", "t", true, false, true}, false},
        {{"x", "t", true, true, false}, {"x", "t", true, false, true}, true},
        {{"y", "", false, true, false}, {"x", "t", true, false, false}, false},
        {{"x", "", false, true, false}, {"x", "t", true, false, false}, true},
        {{"x", "t", true, false, false}, {"x", "u", true, false, false}, false},
    };
    for (const auto& c : cases) {
        // Starts each pair from empty registries, since otherwise entries of earlier rows would be
        // counted in the size.
        ResetRegistries();
        // Works on a copy, so name and topic of one row do not leak into provider_ or user_.
        auto make = [&](const Registration& r, const Entity& e) {
            Entity copy = e;
            copy.name = r.name;
            copy.topic = r.topic;
            return DdsField(copy, r.notify, r.setter, r.getter);
        };
        ASSERT_TRUE(Reg(make(c.a, provider_), provider_));
        // The second side registers as a user, so a match joins the provider's entry and gives
        // size 1, and a mismatch gives 2.
        ASSERT_TRUE(Reg(make(c.b, user_), user_));
        EXPECT_EQ(FieldInfoManage::GetInstance().SizeForTest(), c.same ? 1U : 2U)
            << c.a.name << "/" << c.a.topic << " vs " << c.b.name << "/" << c.b.topic;
    }
}

TEST_F(FieldRegistryTest, SomeipFieldsAreKeyedByTheirPartsAndNamed) {
    ASSERT_TRUE(Reg(SomeipField(provider_, 7), provider_));
    ASSERT_TRUE(Reg(SomeipField(provider_, 8), provider_));
    // Differs from the first registration only in the last number, which is enough for a third
    // entry.
    ASSERT_TRUE(Reg(SomeipField(provider_, 7, 5), provider_));
    EXPECT_EQ(FieldInfoManage::GetInstance().SizeForTest(), 3U);
    Entity named = provider_;
    named.serviceId = 4660;
    named.instanceId = 1;
    ASSERT_TRUE(Reg(SomeipField(named, 9), named));
    auto list = FieldInfoManage::GetInstance().QueryFieldInfoCallback("ALL");
    // Must stop on a wrong size, because index 3 is read next. That index also relies on the entry
    // with service id 4660 being listed last.
    ASSERT_EQ(list.size(), 4U);
    EXPECT_EQ(
        list[3].fieldRegisterInfo.driverFieldInfo.at(DriverType::SOMEIP).someipFieldInfo.instanceShortName,
        "/UnnamedSOMEIPServiceInstance_4660_1");
    EXPECT_TRUE(
        Logged("Wardend SOMEIP info  serviceid=4660, instanceID=1, networkSegment=192.168.1.0, eventId_=0"));
}

TEST_F(FieldRegistryTest, ProviderReplacementBothBindingsAndHandleCheck) {
    ASSERT_TRUE(Reg(DdsField(provider_), provider_));
    Entity other{"ProvB", "h-b", true};
    // A second provider with the same key replaces the first. Prov is then no longer the stored
    // name, so its own withdrawal fails as not found.
    ASSERT_TRUE(Reg(DdsField(other), other));
    EXPECT_TRUE(Logged("Wardend pub app ProvB update"));
    EXPECT_FALSE(Unreg(DdsField(provider_), provider_));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend unregister field pub app is not found"));
    Entity intruder = other;
    intruder.handle = "h-x";
    EXPECT_FALSE(Unreg(DdsField(intruder), intruder));
    EXPECT_TRUE(
        Logged(LogLevel::kWarn, "Wardend unregister field refused, instance handle mismatch.[app=ProvB"));
    // A provider's withdrawal marks it offline and keeps its name; registering again turns the
    // same entry back on.
    EXPECT_TRUE(Unreg(DdsField(other), other));
    EXPECT_TRUE(Logged("Field type /svc/Ev InstanceId 2 the pub app ProvB is offline"));
    EXPECT_EQ(Fields(), (std::vector<std::string>{"pub=ProvB off subs=[] uuid=6661"}));
    ASSERT_TRUE(Reg(DdsField(other), other));
    EXPECT_EQ(Fields(), (std::vector<std::string>{"pub=ProvB on subs=[] uuid=6661"}));

    FieldRegisterInfo both = DdsField(user_);
    both.driverFieldInfo[DriverType::SOMEIP] = SomeipField(user_).driverFieldInfo.at(DriverType::SOMEIP);
    // The DDS part joins ProvB's entry and the SOME/IP part opens a new one, which makes 2.
    ASSERT_TRUE(Reg(both, user_));
    EXPECT_EQ(FieldInfoManage::GetInstance().SizeForTest(), 2U);
    // The SOME/IP entry has a user but no provider, so a provider's withdrawal is refused.
    EXPECT_FALSE(Unreg(SomeipField(provider_), provider_));
    EXPECT_TRUE(Logged(LogLevel::kInfo, "Wardend unregister field-SOMEIP"));
    // The value 9 gives a key that no entry has, so the failure is a missing entry, not an unknown
    // application.
    EXPECT_FALSE(Unreg(DdsField(Entity{"Z", "h-z", false, 9}), Entity{"Z", "h-z", false, 9}));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend unregister field-DDS does not exist"));
}

}  // namespace
}  // namespace test
}  // namespace wardend
}  // namespace tix
