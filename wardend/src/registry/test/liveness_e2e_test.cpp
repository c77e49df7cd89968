/*
 * Checks the two places where instance handles decide what stays known: the map from application
 * name to handle, and the store of E2E settings reported for events. Both are singletons reached
 * through GetInstance, and results are read from return values, sizes and captured log records. An
 * E2E report enters with the sender's handle; a later report on the same event updates the stored
 * entry, a query finds it by its index, and a withdrawal must bring the matching handle.
 */
#include "registry_fixture.h"

namespace tix {
namespace wardend {
namespace test {
namespace {

using log::LogLevel;

class LivenessTest : public RegistryTest {};

TEST_F(LivenessTest, HandlesComeAndGoWithTheClientList) {
    auto liveness = NodeStateCheck::GetInstance();
    liveness->RegisterClientHandle("A", "h1");
    // B arrives on a handle that A already uses and is still accepted, so one handle can carry two
    // names.
    liveness->RegisterClientHandle("B", "h1");
    EXPECT_TRUE(Logged(LogLevel::kVerbose,
                       "appName has existed.[appName=B, instanceHandle=h1, "
                       "appNameToInstanceHandleMap size=1]"));
    EXPECT_TRUE(Logged(LogLevel::kInfo,
                       "appName is registered.[appName=B, instanceHandle=h1, "
                       "appNameToInstanceHandleMap size=1]"));
    // An empty application name still gets an entry: h2 turns up among the erased handles below.
    liveness->RegisterClientHandle("", "h2");
    // Looks at the newest record alone, so it must directly follow the call that writes it.
    EXPECT_EQ(logs_->Records().back().ctxId, "WRDN");
    EXPECT_TRUE(liveness->IsAliveHandle("h1"));
    EXPECT_TRUE(Logged(LogLevel::kVerbose, "Node is alive.[instanceHandle=h1]"));

    logs_->Clear();
    // The argument lists the handles that remain valid. Both are in it, so nothing is erased, and
    // the cleared log proves it by staying empty.
    liveness->CleanInvalidClientHandle({"h1", "h2"});
    EXPECT_TRUE(logs_->Texts().empty());
    // With no valid handle left, h1 and h2 both count as invalid.
    liveness->CleanInvalidClientHandle({});
    EXPECT_TRUE(
        Logged("Invalid instanceHandle is erased.[instanceHandle=h1, appNameToInstanceHandleMap_=2]"));
    EXPECT_TRUE(
        Logged("Invalid instanceHandle is erased.[instanceHandle=h2, appNameToInstanceHandleMap_=1]"));
    EXPECT_FALSE(liveness->IsAliveHandle("h1"));
    EXPECT_TRUE(Logged(LogLevel::kInfo, "Node is gone.[instanceHandle=h1]"));
}

class E2ERegistryTest : public RegistryTest {
  protected:
    EventE2EConfigInfo Config(DriverType type, std::uint8_t profile, std::uint16_t eventId = 0) {
        EventE2EConfigInfo cfg;
        cfg.serviceId = 3;
        cfg.instanceId = 4;
        cfg.networkIP = "10.0.0.5";
        cfg.subnetMask = "255.0.0.0";
        cfg.driverType = type;
        cfg.eventId = eventId;
        cfg.eventTopicName = type == DriverType::DDS ? "/t" : "";
        cfg.e2eConfig.e2eProfile = static_cast<E2EProfile>(profile);
        return cfg;
    }
    NodeCommonRegisterInfo Report(const std::string& app, std::vector<EventE2EConfigInfo> list) {
        NodeCommonRegisterInfo info;
        info.appName = app;
        info.registerInfoType = RegisterInfoType::E2E_INFO;
        info.appE2EConfigInfo.eventE2EConfigInfos = std::move(list);
        return info;
    }
    QuerySubEventInfoIndex Index(DriverType type, std::uint16_t eventId = 0) {
        QuerySubEventInfoIndex index;
        index.serviceId = 3;
        index.instanceId = 4;
        index.networkSegment = "10.0.0.0";
        index.driverType = type;
        index.eventId = eventId;
        index.eventTopicName = type == DriverType::DDS ? "/t" : "";
        index.queryType = QuerySubInfoType::E2E_INFO;
        return index;
    }
};

TEST_F(E2ERegistryTest, ReportsStoreProtectedEventsAndWithdrawalsNeedTheHandle) {
    auto e2e = E2EInfoManage::GetInstance();
    Connect("h1");
    Connect("h2");
    // One report holds three settings, each judged by itself: the skipped one does not keep the
    // other two out.
    e2e->RegisterE2EInfoCallback(Report("A", {Config(DriverType::DDS, 4), Config(DriverType::SOMEIP, 255, 9),
                                              Config(DriverType::SOMEIP, 5, 8)}),
                                 "h1");
    EXPECT_EQ(e2e->SizeForTest(), 2U);  // profile 255 skipped
    e2e->RegisterE2EInfoCallback(Report("B", {Config(DriverType::DDS, 6)}), "h2");
    EXPECT_TRUE(Logged(LogLevel::kVerbose, "New sub node with the same dds event e2e info"));
    EXPECT_TRUE(
        Logged("Update old dds event e2e info of sub node[serviceId=3, instanceId=4, eventTopicName=/t, "
               "newAppName=B, pid= h2]"));
    Connect("h3");
    // The same application on a new handle takes over its old registration, h2 giving way to h3.
    e2e->RegisterE2EInfoCallback(Report("B", {Config(DriverType::DDS, 6)}), "h3");
    EXPECT_TRUE(
        Logged("App already register dds event e2e info, cover old[appName=B, oldAppPid=h2, newAppPid=h3]"));

    auto answer = e2e->QuerySubNodeInfoCallback(Index(DriverType::SOMEIP, 8));
    // Stops the test here if the binding is missing, since at() below would throw.
    ASSERT_EQ(answer.eventRegisterInfo.driverEventInfo.count(DriverType::SOMEIP), 1U);
    EXPECT_EQ(static_cast<int>(answer.eventRegisterInfo.driverEventInfo.at(DriverType::SOMEIP)
                                   .someipEventInfo.e2eConfig.e2eProfile),
              5);

    e2e->UnregisterE2EInfo("A", "h-other");  // another handle removes nothing
    EXPECT_EQ(e2e->SizeForTest(), 2U);
    // With the right handle A's SOME/IP event 8 goes, taking the size from 2 to 1.
    e2e->UnregisterE2EInfo("A", "h1");
    EXPECT_TRUE(Logged(
        "Unregister someip event e2e info of sub node[serviceId=3, instanceId=4, eventId=8, appName=A, "
        "pid=h1]"));
    EXPECT_EQ(e2e->SizeForTest(), 1U);  // B still holds the DDS entry
}

}  // namespace
}  // namespace test
}  // namespace wardend
}  // namespace tix
