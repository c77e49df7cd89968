/*
 * Checks the configuration store and what its objects pass on. The store is static and shared by
 * the whole process, so the fixture empties it around each test. Store tests add, look up and
 * delete entries and compare pointers, which shows that a lookup returns the very object that was
 * added. The last two tests work on single configuration objects and need no store.
 */
#include <gtest/gtest.h>

#include "tix/com/config/config_store.h"
#include "tix/com/testing/testing.h"

using namespace tix::com::config;
namespace testing_ = tix::com::testing;

namespace {

class ConfigStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { Config::Clear(); }
    void TearDown() override {
        // The failure test ends with its add switch still on; without this reset the adds of later
        // tests would be refused.
        testing_::ResetSwitches();
        Config::Clear();
    }
};

TEST_F(ConfigStoreTest, EveryNamedKindAddsGetsRefusesDuplicatesAndDeletes) {
    auto dds = std::make_shared<DDSEventConfig>("ev", false);
    auto someip = std::make_shared<SOMEIPEventConfig>("ev", 1, 2, 3, false);
    auto ddsMethod = std::make_shared<DDSMethodConfig>("m");
    auto someipMethod = std::make_shared<SOMEIPMethodConfig>("m", 1, 2, 3);
    auto field = std::make_shared<SOMEIPFieldConfig>("f", std::make_shared<SOMEIPServiceConfig>(1, 2));

    EXPECT_TRUE(Config::AddDDSEventConfig(dds));
    EXPECT_TRUE(Config::AddSOMEIPEventConfig(someip));  // kinds are separate tables
    EXPECT_TRUE(Config::AddDDSMethodConfig(ddsMethod));
    EXPECT_TRUE(Config::AddSOMEIPMethodConfig(someipMethod));
    EXPECT_TRUE(Config::AddSOMEIPFieldConfig(field));

    EXPECT_EQ(Config::GetDDSEventConfig("ev"), dds);
    EXPECT_EQ(Config::GetSOMEIPEventConfig("ev"), someip);
    EXPECT_EQ(Config::GetDDSMethodConfig("m"), ddsMethod);
    EXPECT_EQ(Config::GetSOMEIPMethodConfig("m"), someipMethod);
    EXPECT_EQ(Config::GetSOMEIPFieldConfig("f"), field);

    // A second add of a registered name is refused: replacing is delete, then add.
    EXPECT_FALSE(Config::AddDDSEventConfig(std::make_shared<DDSEventConfig>("ev", false)));
    // The refused add must leave the first object in place, so the pointer is compared and not
    // just the name.
    EXPECT_EQ(Config::GetDDSEventConfig("ev"), dds);
    // A null configuration is refused by the return value and does not crash.
    EXPECT_FALSE(Config::AddDDSEventConfig(nullptr));

    EXPECT_TRUE(Config::DeleteDDSEventConfig("ev"));
    // The second delete finds nothing and says so, which lets a caller tell a removal from a wrong
    // name.
    EXPECT_FALSE(Config::DeleteDDSEventConfig("ev"));
    EXPECT_EQ(Config::GetDDSEventConfig("ev"), nullptr);
    // Deleting the DDS entry must not touch the SOME/IP entry of the same name.
    EXPECT_EQ(Config::GetSOMEIPEventConfig("ev"), someip);
    EXPECT_TRUE(Config::DeleteSOMEIPEventConfig("ev"));
    EXPECT_TRUE(Config::DeleteDDSMethodConfig("m"));
    EXPECT_TRUE(Config::DeleteSOMEIPMethodConfig("m"));
    EXPECT_TRUE(Config::DeleteSOMEIPFieldConfig("f"));
    EXPECT_EQ(Config::GetSOMEIPFieldConfig("f"), nullptr);
}

TEST_F(ConfigStoreTest, ServicesAreKeyedByIdsAndNetwork) {
    // Here `a` and `b` share service 10 and instance 1 and differ in their network alone, while
    // `other` differs in the instance.
    auto a = std::make_shared<SOMEIPServiceConfig>(10, 1);
    a->SetNetwork("netA");
    auto b = std::make_shared<SOMEIPServiceConfig>(10, 1);
    b->SetNetwork("netB");
    auto other = std::make_shared<SOMEIPServiceConfig>(10, 2);
    ASSERT_TRUE(Config::AddSOMEIPServiceConfig(a));
    ASSERT_TRUE(Config::AddSOMEIPServiceConfig(b));
    ASSERT_TRUE(Config::AddSOMEIPServiceConfig(other));
    // The same ids on no network are a third key; a second add of a key is refused.
    EXPECT_TRUE(Config::AddSOMEIPServiceConfig(std::make_shared<SOMEIPServiceConfig>(10, 1)));
    EXPECT_FALSE(Config::AddSOMEIPServiceConfig(std::make_shared<SOMEIPServiceConfig>(10, 1)));

    // Replacing the configuration of one network leaves the other alone.
    ASSERT_TRUE(Config::DeleteSOMEIPServiceConfig(10, 1, "netA"));
    auto a2 = std::make_shared<SOMEIPServiceConfig>(10, 1);
    a2->SetNetwork("netA");
    ASSERT_TRUE(Config::AddSOMEIPServiceConfig(a2));
    // The lookup must give the new object `a2`, not the deleted `a`, although both have equal
    // keys.
    EXPECT_EQ(Config::GetSOMEIPServiceConfig(10, 1, "netA"), a2);
    EXPECT_EQ(Config::GetSOMEIPServiceConfig(10, 1, "netB"), b);
    // A lookup by network is exact: an unknown network gives null and does not fall back to the
    // entry stored without one.
    EXPECT_EQ(Config::GetSOMEIPServiceConfig(10, 1, "netC"), nullptr);
    EXPECT_EQ(Config::GetSOMEIPServiceConfigs(10, 1).size(), 3U);  // netA, netB and ""
    // Instance 2 has its single entry; the three of instance 1 are not counted in.
    EXPECT_EQ(Config::GetSOMEIPServiceConfigs(10, 2).size(), 1U);
}

TEST_F(ConfigStoreTest, InjectedFailuresRefuseAddAndDeleteAndChangeNothing) {
    auto dds = std::make_shared<DDSEventConfig>("ev", false);
    ASSERT_TRUE(Config::AddDDSEventConfig(dds));
    testing_::SetConfigDeleteFails(true);
    EXPECT_FALSE(Config::DeleteDDSEventConfig("ev"));
    // A refused delete must leave the entry readable.
    EXPECT_EQ(Config::GetDDSEventConfig("ev"), dds);
    // Switched off before the add switch goes on, so the checks below see the effect of one switch
    // alone.
    testing_::SetConfigDeleteFails(false);
    testing_::SetConfigAddFails(true);
    EXPECT_FALSE(Config::AddSOMEIPServiceConfig(std::make_shared<SOMEIPServiceConfig>(1, 1)));
    EXPECT_FALSE(Config::AddDDSMethodConfig(std::make_shared<DDSMethodConfig>("m")));
    // The refused add must not have stored anything on its way out.
    EXPECT_EQ(Config::GetDDSMethodConfig("m"), nullptr);
}

TEST(E2EConfigTest, TransformerFormCarriesEverySetting) {
    // Most settings below get a value of their own, so two fields swapped in the conversion would
    // show.
    E2EConfig c(E2EProfile::PROFILE_4, 0x1234u);
    c.DisableE2ECheck(true);
    c.EnableCRCHardware(true);
    c.SetMinDataLength(8);
    c.SetMaxDataLength(64);
    c.SetDataLength(16);
    c.SetMaxDeltaCounter(3);
    c.SetDataIDMode(0);
    c.SetE2EOffset(2);
    auto t = c.ToTransformerConfig();
    EXPECT_EQ(t->profile, pelm::com::e2exf::E2EXf_Profile::PROFILE_4);
    EXPECT_EQ(t->dataId, 0x1234u);
    EXPECT_TRUE(t->disableE2ECheck);
    EXPECT_TRUE(t->enableCRCHardware);
    EXPECT_EQ(t->minDataLength, 8u);
    EXPECT_EQ(t->maxDataLength, 64u);
    EXPECT_EQ(t->dataLength, 16u);
    EXPECT_EQ(t->maxDeltaCounter, 3u);
    // The mode set as 0 above comes out as BOTH; the number is translated, not passed on.
    EXPECT_EQ(t->dataIdMode, pelm::com::e2exf::E2EXf_DataIDMode::BOTH);
    EXPECT_EQ(t->offset, 2u);

    // The constructor that takes an id list selects profile 22 by itself. Setting the first and
    // the last of the 16 entries shows that the whole list is carried over in order.
    std::array<std::uint8_t, 16> ids{};
    ids[0] = 7;
    ids[15] = 0xFF;
    auto p22 = E2EConfig(ids).ToTransformerConfig();
    EXPECT_EQ(p22->profile, pelm::com::e2exf::E2EXf_Profile::PROFILE_22);
    EXPECT_EQ(p22->dataIdList, ids);
    EXPECT_EQ(p22->dataIdMode, pelm::com::e2exf::E2EXf_DataIDMode::NIBBLE);  // default mode 3
}

TEST(SomeipServiceConfigTest, EventGroupOfOneIdIsReplaced) {
    SOMEIPServiceConfig s(1, 1);
    tix::com::someip::EventGroupConfig g(5);
    g.SetMulticastIpAddress("239.0.0.1");
    s.SetEventGroupConfig(g);
    // The second group has the same id 5 but sets the threshold alone. If the two were merged, the
    // address of the first would survive; the checks expect it to be gone and the threshold to be
    // 3.
    tix::com::someip::EventGroupConfig g2(5);
    g2.SetMulticastThreshold(3);
    s.SetEventGroupConfig(g2);
    ASSERT_EQ(s.GetEventGroupConfigs().size(), 1U);
    EXPECT_EQ(s.GetEventGroupConfigs().at(5).GetMulticastIpAddress(), "");
    EXPECT_EQ(s.GetEventGroupConfigs().at(5).GetMulticastThreshold(), 3);
}

}  // namespace
