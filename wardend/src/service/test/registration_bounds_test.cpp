/*
 * Checks RegistrationFault on ordinary records and on records with one part altered, comparing the
 * exact fault text. Each case alters a fresh record, so the cases do not influence one another.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/registration_bounds.h"
#include "tix/wardend/app_register_info.h"

namespace tix {
namespace wardend {
namespace {

AppRegisterInfo Ordinary() {
    AppRegisterInfo info;
    info.infoType = AppRegisterInfoType::EVENT;
    info.eventRegisterInfo.appName = "camera_node";
    info.eventRegisterInfo.shortName = "FrontImage";
    info.eventRegisterInfo.dataType = "/sensor/Image";
    EventInfo dds;
    dds.ddsEventInfo.topicName = "rt/front_image";
    dds.ddsEventInfo.ddsAttributes["history"] = "keep_last";
    // The cases below write to this same key, so they replace this entry and do not add a second
    // driver.
    info.eventRegisterInfo.driverEventInfo[DriverType{}] = dds;
    return info;
}

TEST(RegistrationBounds, OrdinaryRegistrationsPassAndOversizedPartsAreNamed) {
    EXPECT_EQ(RegistrationFault(Ordinary()), "");
    EXPECT_EQ(RegistrationFault(AppRegisterInfo{}), "");

    struct Case {
        const char* what;
        void (*spoil)(AppRegisterInfo&);
        const char* fault;
    };
    const Case cases[] = {
        {"name at the limit", [](AppRegisterInfo& i) { i.nodeRegisterInfo.appName.assign(4096, 'n'); }, ""},
        {"huge node name", [](AppRegisterInfo& i) { i.nodeRegisterInfo.appName.assign(8u << 20, 'n'); },
         "a text of 8388608 bytes (limit 4096)"},
        {"long list",
         [](AppRegisterInfo& i) {
             EventInfo e;
             // The entry count is checked before the entries are walked, so one entry too many is
             // reported although each text is short.
             e.ddsEventInfo.discoveryMulticast.assign(257, "239.0.0.1");
             i.eventRegisterInfo.driverEventInfo[DriverType{}] = e;
         },
         "a list of 257 entries (limit 256)"},
        {"many texts",
         [](AppRegisterInfo& i) {
             EventInfo e;
             // Both 200 entries and 400 bytes are within their own limits, but 200 * 400 = 80000
             // exceeds the total of 65536.
             e.ddsEventInfo.discoveryMulticast.assign(200, std::string(400, 'a'));
             i.eventRegisterInfo.driverEventInfo[DriverType{}] = e;
         },
         "over 65536 bytes of texts and data"},
        {"large byte list",
         [](AppRegisterInfo& i) {
             EventInfo e;
             // Byte lists skip the 256-entry limit and count by size, so the total is what reports
             // this one.
             e.someipEventInfo.serializeData.assign(70000, 1);
             i.eventRegisterInfo.driverEventInfo[DriverType{}] = e;
         },
         "over 65536 bytes of texts and data"},
    };
    for (const Case& c : cases) {
        AppRegisterInfo info = Ordinary();
        c.spoil(info);
        EXPECT_EQ(RegistrationFault(info), c.fault) << c.what;
    }
}

}  // namespace
}  // namespace wardend
}  // namespace tix
