/*
 * Feeds small JSON configurations to the parser factory and checks which event configurations the
 * parser yields. Each test writes its JSON to a temporary file, has the factory build a parser
 * from the path, then looks events up by an index of service, event and instance. A lookup without
 * a usable entry must give null, and so must the factory when it cannot get a JSON object from the
 * path. The temporary files are removed by the tests themselves.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "tix/cm/config/config_parser.h"

using tix::cm::config::ConfigParserFactory;
using tix::com::DDSEventConfigIndex;
using tix::com::SOMEIPEventConfigIndex;

namespace {

// Returns the path of a new file holding the content; the caller unlinks it. mkstemp rewrites the
// X characters in place, so the template has to be a writable array. The unnamed stream is closed
// at the end of its statement, so the content is on disk before the path is returned.
std::string WriteTemp(const std::string& content) {
    char tmpl[] = "/tmp/tixcom-parser-XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(tmpl) << content;
    return tmpl;
}

// The second DDS entry carries domainId 99999, above the 65535 that 16 bits can hold, next to a
// good entry that must still load.
const char* kConfig = R"({
  "ddsEvents": [
    {"service": "Radar", "event": "Objects", "instance": "1", "serviceId": 40, "topic": "radar_objects",
     "domainId": 2, "dataType": "ObjList", "network": "127.0.0.1", "reliability": 1, "durability": 1,
     "historyDepth": 5, "transports": [2, 0], "e2e": {"profile": 4, "dataId": 9}},
    {"service": "Radar", "event": "Bad", "instance": "1", "domainId": 99999}
  ],
  "someipEvents": [
    {"service": "Lamp", "event": "State", "instance": "3", "serviceId": 300, "instanceId": 3,
     "eventId": 32769, "eventGroups": [1, 2], "network": "veth0", "address": "10.0.0.2",
     "reliable": true, "majorVersion": 1, "minorVersion": 7, "dataType": "LampState"}
  ]
})";

TEST(ConfigParserTest, YieldsTheConfiguredEventOfAnIndex) {
    const std::string path = WriteTemp(kConfig);
    auto parser = ConfigParserFactory::CreateConfigParser(path);
    ASSERT_NE(parser, nullptr);

    // The fourth argument is only kept in the index: no entry mentions vlan5, and the lookup still
    // finds the event.
    DDSEventConfigIndex ddsIndex("Radar", "Objects", "1", "vlan5");
    EXPECT_EQ(ddsIndex.GetVlan(), "vlan5");
    auto dds = parser->GetDDSEventConfig(ddsIndex);
    ASSERT_NE(dds, nullptr);
    EXPECT_EQ(dds->GetServiceName(), "Radar");
    EXPECT_EQ(dds->GetShortName(), "Objects");
    EXPECT_EQ(dds->GetInstanceId(), "1");
    EXPECT_EQ(dds->GetServiceId(), 40);
    EXPECT_EQ(dds->GetTopicName(), "radar_objects");
    EXPECT_EQ(dds->GetDomainId(), 2);
    EXPECT_EQ(dds->GetDataTypeName(), "ObjList");
    EXPECT_EQ(dds->GetNetwork().begin()->first, "127.0.0.1");
    EXPECT_EQ(dds->GetReliabilityKind(), 1);
    EXPECT_EQ(dds->GetDurabilityKind(), 1);
    EXPECT_EQ(dds->GetHistoryDepth(), 5u);
    EXPECT_EQ(dds->GetTransportQos().size(), 2U);
    ASSERT_NE(dds->GetE2EConfig(), nullptr);
    EXPECT_EQ(dds->GetE2EConfig()->dataId, 9u);

    auto someip = parser->GetSOMEIPEventConfig(SOMEIPEventConfigIndex("Lamp", "State", "3"));
    ASSERT_NE(someip, nullptr);
    EXPECT_EQ(someip->GetServiceId(), 300);
    EXPECT_EQ(someip->GetInstanceId(), "3");
    // 32769 is above 32767, so a signed 16-bit id on the way would come out as -32767.
    EXPECT_EQ(someip->GetEventId(), 32769);
    EXPECT_EQ(someip->GetEventGroups(), (std::set<std::uint16_t>{1, 2}));
    EXPECT_EQ(someip->GetAddress(), "10.0.0.2");
    EXPECT_TRUE(someip->GetReliable());
    EXPECT_EQ(someip->GetMajorVersion(), 1);
    EXPECT_EQ(someip->GetMinorVersion(), 7u);
    // The entry has no e2e object, which shows as a null pointer rather than as a default profile.
    EXPECT_EQ(someip->GetE2EConfig(), nullptr);

    // Nothing for an index that names no event, the wrong binding, or a bad entry.
    EXPECT_EQ(parser->GetDDSEventConfig(DDSEventConfigIndex("Radar", "Objects", "2")), nullptr);
    // Lamp is configured, but only under someipEvents, so the DDS lookup must not find it.
    EXPECT_EQ(parser->GetDDSEventConfig(DDSEventConfigIndex("Lamp", "State", "3")), nullptr);
    EXPECT_EQ(parser->GetDDSEventConfig(DDSEventConfigIndex("Radar", "Bad", "1")), nullptr);
    unlink(path.c_str());
}

TEST(ConfigParserTest, NoParserForAMissingOrNonObjectFile) {
    EXPECT_EQ(ConfigParserFactory::CreateConfigParser(""), nullptr);
    EXPECT_EQ(ConfigParserFactory::CreateConfigParser("/nonexistent/tixcom.json"), nullptr);
    // Valid JSON, but the top level is an array, which is refused as a whole.
    const std::string path = WriteTemp("[1, 2]");
    EXPECT_EQ(ConfigParserFactory::CreateConfigParser(path), nullptr);
    unlink(path.c_str());
    // An empty object is enough for a parser; its lookups then find nothing.
    const std::string empty = WriteTemp("{}");
    auto parser = ConfigParserFactory::CreateConfigParser(empty);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->GetSOMEIPEventConfig(SOMEIPEventConfigIndex("a", "b", "1")), nullptr);
    unlink(empty.c_str());
}

}  // namespace
