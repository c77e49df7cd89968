/*
 * Checks the rules shared by the entity types through concrete DDS and SOME/IP objects: which
 * instance ids are accepted, how networks are ordered, when a raw buffer helper takes over, and
 * how a field holds its parts. Each test builds its own objects, so none depends on another.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_service_discovery_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/cm/type/field_info.h"

using tix::cm::driver::dds::DDSEventInfo;
using tix::cm::driver::dds::DDSServiceDiscoveryInfo;
using tix::cm::type::EntityInfo;

TEST(EntityInfo, InstanceIdAcceptsOnlySixteenBitDecimalText) {
    struct Case {
        const char* text;
        bool ok;
    };
    // 65535 and 65536 sit on either side of the limit, while "000001" has the value 1 but fails
    // for its six digits.
    const Case cases[] = {{"0", true},   {"1", true},    {"65535", true}, {"65536", false},  {"", false},
                          {"-1", false}, {"12a", false}, {" 1", false},   {"000001", false}, {"0x10", false}};
    for (const auto& c : cases) {
        DDSEventInfo e;
        // Starting from a valid id lets the check below show that a refused text leaves the old
        // one in place.
        ASSERT_TRUE(e.SetInstanceId("7"));
        EXPECT_EQ(e.SetInstanceId(c.text), c.ok) << c.text;
        EXPECT_EQ(e.GetInstanceId(), c.ok ? std::string(c.text) : std::string("7")) << c.text;
        DDSServiceDiscoveryInfo d;
        EXPECT_EQ(d.SetInstanceId(c.text), c.ok) << c.text;
    }
}

TEST(EntityInfo, NetworkSetIsOrderedAndFirstElementIsTheNetwork) {
    DDSEventInfo e;
    e.SetNetwork({{"192.168.1.2", false}, {"10.0.0.1", true}});
    ASSERT_EQ(e.GetNetwork().size(), 2U);
    EXPECT_EQ(e.GetNetwork().begin()->first, "10.0.0.1");
}

TEST(EntityInfo, PrivatePayloadOffsetComesFromTheRawBufferHelper) {
    // Overrides only the two calls tested here; the rest keep the base answers.
    struct Helper : tix::cm::type::RawBufferHelper {
        bool IsBuffMsg(const std::string& t) const override { return t == "/img/Frame"; }
        std::uint64_t GetPrivatePayloadOffset() const override { return 64U; }
    };
    DDSEventInfo e;
    e.SetPrivatePayloadOffset(8U);
    EXPECT_EQ(e.GetPrivatePayloadOffset(), 8U);
    EXPECT_FALSE(e.IsRawBuffer("/img/Frame"));
    e.SetRawBufferHelper(std::make_shared<Helper>());
    // With a helper set, its 64 is returned instead of the 8 stored earlier.
    EXPECT_EQ(e.GetPrivatePayloadOffset(), 64U);
    EXPECT_TRUE(e.IsRawBuffer("/img/Frame"));
    EXPECT_FALSE(e.IsRawBuffer("/img/Other"));
}

TEST(EntityInfo, FieldHoldsItsPartsAndUnsetFlagsReadFalse) {
    auto field = std::make_shared<tix::cm::type::FieldInfo>();
    auto notifier = std::make_shared<tix::cm::driver::someip::SomeipEventInfo>();
    notifier->SetFieldNotifier(true);
    field->SetNotifier(notifier);
    // Set by hand, since SetNotifier() leaves the flag alone.
    field->SetHasNotifier(true);
    EXPECT_TRUE(field->GetNotifier()->IsFieldNotifier());
    EXPECT_EQ(field->GetGetter(), nullptr);
    EXPECT_FALSE(field->GetFlag("base"));
    field->SetFlag("base", true);
    EXPECT_TRUE(field->GetFlag("base"));
}
