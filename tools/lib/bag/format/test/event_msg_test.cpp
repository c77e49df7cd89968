// Event messages built from an application's configuration file and .msg
// directory, and bags written with them through the exported writer.
#include <gtest/gtest.h>

#include "bag_checker.h"
#include "bag_test_util.h"
#include "tix/tixbag/event_msg_impl.h"
#include "tix/tixbag/tix_bag_reader.h"
#include "tix/tixbag/tix_bag_writer.h"

using namespace tix::tixbag;
using tix::com::DDSEventConfigIndex;
using tix::com::SOMEIPEventConfigIndex;
using tix::wardend::DriverType;

namespace {

// fixtures/app.json configures DDS events Objects (type Top, no network) and
// Raw (type A, 127.0.0.1), SOME/IP events Tracks (type B, no address) and
// Lanes (type B, 127.0.0.1). Top refers to B, then A; B refers to A again.
const std::string kFixtures = TIX_BAG_FIXTURES;
// These three use kFixtures, which therefore has to be defined above them. The tests compare whole
// definitions with the file contents, so a changed fixture needs no change here.
const std::string kTop = bagtest::ReadAll(kFixtures + "/msg/Top.msg");
const std::string kB = bagtest::ReadAll(kFixtures + "/msg/B.msg");
const std::string kA = bagtest::ReadAll(kFixtures + "/msg/A.msg");

// Builds messages for the application "Radar", instance "1". gtest makes a new object for each
// test, so a test may change config_ or fill dir_ without affecting the others.
class EventMsgTest : public ::testing::Test {
  protected:
    // Only creates the message; the configuration is not checked until Init, which is why the
    // failure tests can build messages that cannot work. The directory is a parameter because
    // tests vary its form.
    std::shared_ptr<EventMsgInfo> Dds(const std::string& event, const std::string& msgDir) {
        return EventMsgFactory::CreateEventMsgFactory(
            config_, DDSEventConfigIndex("Radar", event, "1", "vlan5"), msgDir);
    }
    std::shared_ptr<EventMsgInfo> Someip(const std::string& event) {
        return EventMsgFactory::CreateEventMsgFactory(
            config_, SOMEIPEventConfigIndex("Radar", event, "1", "vlan7"), msgDir_);
    }

    bagtest::TempDir dir_;
    std::string config_{kFixtures + "/app.json"};
    std::string msgDir_{kFixtures + "/msg"};
};

TEST_F(EventMsgTest, DdsEventFromTheConfigurationWithItsTypeDefinitions) {
    auto msg = Dds("Objects", msgDir_);  // no trailing "/"
    EXPECT_FALSE(msg->GetEventInfoStatus());
    ASSERT_EQ(msg->Init(), 0);
    EXPECT_TRUE(msg->GetEventInfoStatus());
    // A reference into the message, so its fields are checked before the second Init below fills
    // it again.
    const auto& info = msg->GetEventInfo();
    EXPECT_EQ(info.shortName, "Radar/Objects");
    EXPECT_EQ(info.dataType, "Top");
    ASSERT_EQ(info.driverEventInfo.size(), 1U);
    const auto& dds = info.driverEventInfo.at(DriverType::DDS).ddsEventInfo;
    EXPECT_EQ(dds.serviceId, 40U);
    EXPECT_EQ(dds.instanceId, 1U);
    EXPECT_EQ(dds.domainId, 2U);
    EXPECT_EQ(dds.topicName, "radar_objects");
    EXPECT_EQ(dds.historyDepth, 5U);
    // Without a network the mask field carries the network name given in the index, followed by a
    // fixed marker.
    EXPECT_EQ(dds.subnetMask, "vlan5TIX_BAG_WRITER");  // no network configured
    // Every listed type once, in name order, each followed by "#".
    EXPECT_EQ(msg->GetEventDataTypeRef(), kA + "#" + kB + "#" + kTop + "#");
    // A second Init starts again instead of appending.
    ASSERT_EQ(msg->Init(), 0);
    EXPECT_EQ(msg->GetEventDataTypeRef(), kA + "#" + kB + "#" + kTop + "#");

    // A configured network keeps its own mask.
    auto raw = Dds("Raw", msgDir_ + "/");
    ASSERT_EQ(raw->Init(), 0);
    const auto& rawDds = raw->GetEventInfo().driverEventInfo.at(DriverType::DDS).ddsEventInfo;
    EXPECT_EQ(rawDds.networkIP, "127.0.0.1");
    EXPECT_EQ(rawDds.subnetMask, "255.0.0.0");
    EXPECT_EQ(raw->GetEventDataTypeRef(), kA + "#");

    // A relative or empty directory collects nothing; the record is still read.
    for (const std::string d : {"msg", ""}) {
        auto rel = Dds("Objects", d);
        EXPECT_EQ(rel->Init(), 0) << d;
        EXPECT_EQ(rel->GetEventDataTypeRef(), "") << d;
        EXPECT_EQ(rel->GetEventInfo().dataType, "Top");
    }
}

// The SOME/IP counterpart. The message must hold an entry for its own driver only, and the
// definitions cover type B and what it refers to, so Top is absent.
TEST_F(EventMsgTest, SomeipEventFromTheConfiguration) {
    auto msg = Someip("Tracks");
    ASSERT_EQ(msg->Init(), 0);
    const auto& info = msg->GetEventInfo();
    EXPECT_EQ(info.shortName, "Radar/Tracks");
    ASSERT_EQ(info.driverEventInfo.count(DriverType::SOMEIP), 1U);
    EXPECT_EQ(info.driverEventInfo.count(DriverType::DDS), 0U);
    const auto& s = info.driverEventInfo.at(DriverType::SOMEIP).someipEventInfo;
    EXPECT_EQ(s.serviceId, 7U);
    EXPECT_EQ(s.instanceId, 8U);
    // 0x8001 in decimal.
    EXPECT_EQ(s.eventId, 32769U);
    EXPECT_EQ(s.eventGroupIds, (std::vector<std::uint16_t>{1, 3}));
    EXPECT_EQ(s.subnetMask, "vlan7TIX_BAG_WRITER");
    EXPECT_EQ(msg->GetEventDataTypeRef(), kA + "#" + kB + "#");

    auto lanes = Someip("Lanes");
    ASSERT_EQ(lanes->Init(), 0);
    EXPECT_EQ(lanes->GetEventInfo().driverEventInfo.at(DriverType::SOMEIP).someipEventInfo.subnetMask,
              "255.0.0.0");
}

// Code 2 means the configuration could not be used: the file is missing, or it is valid JSON with
// a list at the top. Code 3 means that it was read but holds no such event for this driver and
// instance. In both cases the status stays false and no definitions are kept.
TEST_F(EventMsgTest, InitFailuresLeaveTheMessageUnusable) {
    bagtest::WriteAll(dir_ / "list.json", "[1, 2]");
    struct Case {
        std::shared_ptr<EventMsgInfo> msg;
        std::int32_t want;
    } cases[] = {
        {EventMsgFactory::CreateEventMsgFactory(dir_ / "missing.json",
                                                DDSEventConfigIndex("Radar", "Objects", "1"), msgDir_),
         2},
        {EventMsgFactory::CreateEventMsgFactory(dir_ / "list.json",
                                                SOMEIPEventConfigIndex("Radar", "Tracks", "1"), msgDir_),
         2},
        {Dds("Tracks", msgDir_), 3},  // configured for SOME/IP only
        {Someip("Objects"), 3},
        {EventMsgFactory::CreateEventMsgFactory(config_, DDSEventConfigIndex("Radar", "Objects", "2"),
                                                msgDir_),
         3},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.msg->Init(), c.want);
        EXPECT_FALSE(c.msg->GetEventInfoStatus());
        EXPECT_EQ(c.msg->GetEventDataTypeRef(), "");
    }
    // A message that was ready and fails on a later Init is unusable again.
    config_ = dir_ / "app.json";
    bagtest::WriteAll(config_, bagtest::ReadAll(kFixtures + "/app.json"));
    auto msg = Dds("Objects", msgDir_);
    ASSERT_EQ(msg->Init(), 0);
    ASSERT_EQ(std::remove(config_.c_str()), 0);
    // The message held valid data from the first Init. The status must still drop to false, or a
    // writer would accept outdated information.
    EXPECT_EQ(msg->Init(), 2);
    EXPECT_FALSE(msg->GetEventInfoStatus());
}

// The second call replaces the first payload instead of adding to it. The caller's vector ends up
// empty, which shows that the bytes were moved and not copied.
TEST_F(EventMsgTest, SetBufferTakesThePayloadOver) {
    auto msg = Dds("Objects", msgDir_);
    std::vector<std::uint8_t> first{1, 2, 3};
    msg->SetBuffer(std::move(first));
    std::vector<std::uint8_t> second{9};
    msg->SetBuffer(std::move(second));
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(msg->GetBuffer(), std::vector<std::uint8_t>{9});
}

// An application writes DDS and SOME/IP events; the reader and the
// independent checker see the same messages, names and definitions.
TEST_F(EventMsgTest, WriterBagIsAcceptedByReaderAndChecker) {
    auto objects = Dds("Objects", msgDir_);
    auto tracks = Someip("Tracks");
    ASSERT_EQ(objects->Init(), 0);
    ASSERT_EQ(tracks->Init(), 0);
    // The two messages are initialised once and serve both bags; only their payload changes
    // between writes.
    for (const auto compression : {FileCompressionType::NONE, FileCompressionType::ZLIB}) {
        const std::string name = compression == FileCompressionType::NONE ? "plain" : "zlib";
        std::vector<bagcheck::Message> want;
        {
            TixBagWriter writer(name, "2.7", compression, dir_ / "bags");
            ASSERT_EQ(writer.Init(), 0);
            // The refused message must leave no trace: the totals below still count 40 messages
            // and two connections.
            EXPECT_EQ(writer.Write(Dds("Objects", msgDir_), 1), 12);  // not initialised
            for (std::uint32_t i = 0; i < 40; ++i) {
                const std::string p = bagtest::Payload(i);
                // Every fourth message, from i = 3 on, is a SOME/IP event: 10 of the 40, against
                // 30 DDS events.
                auto& msg = i % 4 == 3 ? tracks : objects;
                msg->SetBuffer(std::vector<std::uint8_t>(p.begin(), p.end()));
                ASSERT_EQ(writer.Write(msg, 1000 + i), 0) << i;
                // Connections are numbered in the order of their first message. Objects is written
                // at i = 0 and gets 0, Tracks follows at i = 3 and gets 1.
                want.push_back({i % 4 == 3 ? 1U : 0U, 1000 + i, p});
            }
            // The bag has its final name only after Stop, so the checker and the reader come
            // afterwards.
            ASSERT_EQ(writer.Stop(), 0);
        }
        const std::string path = dir_ / ("bags/" + name + ".bag");
        const auto r = bagcheck::Check(path);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.compression, static_cast<std::uint32_t>(compression));
        EXPECT_EQ(r.messages, want);
        ASSERT_EQ(r.connections.size(), 2U);
        for (const auto& c : r.connections) {
            if (c.id == 0) {
                EXPECT_EQ(c.event, "Radar/Objects");
                EXPECT_EQ(c.type, "Top");
                EXPECT_EQ(c.driverType, 0U);
                EXPECT_EQ(c.msgDef, objects->GetEventDataTypeRef());
                EXPECT_NE(c.eventInfo.find("vlan5TIX_BAG_WRITER"), std::string::npos);
                // The length 6 is given because the text contains zero bytes and would otherwise
                // end at the first one. Each value takes two bytes, low byte first: 0x28 0x00 is
                // 40.
                EXPECT_EQ(c.eventInfo.substr(0, 6), std::string("\x28\0\x01\0\x02\0", 6));  // 40, 1, domain 2
                EXPECT_EQ(c.msgCount, 30U);
            } else {
                EXPECT_EQ(c.event, "Radar/Tracks");
                EXPECT_EQ(c.type, "B");
                EXPECT_EQ(c.driverType, 1U);
                EXPECT_EQ(c.msgDef, tracks->GetEventDataTypeRef());
                EXPECT_NE(c.eventInfo.find("vlan7TIX_BAG_WRITER"), std::string::npos);
                EXPECT_EQ(c.msgCount, 10U);
            }
        }

        TixBagReader reader(path);
        ASSERT_EQ(reader.Init(), 0);
        const auto info = reader.GetBagInfo();
        EXPECT_EQ(info.msgCount_, 40U);
        ASSERT_EQ(info.eventInfos_.count("Radar/Objects"), 1U);
        EXPECT_EQ(info.eventInfos_.at("Radar/Objects").domainId_, 2U);
        EXPECT_EQ(info.eventInfos_.at("Radar/Tracks").driverType_, 1);
        TixBagReader::EventMsg m;
        std::size_t n = 0;
        std::uint8_t code = 0;
        while ((code = reader.ReadEventMsg(m, 0)) == 2 || code == 3) {
            // Guards the access to want[n] in case the reader returns more messages than were
            // written.
            ASSERT_LT(n, want.size());
            EXPECT_EQ(m.timeStamp_, want[n].time);
            EXPECT_EQ(std::string(m.data_.begin(), m.data_.end()), want[n].payload);
            EXPECT_EQ(m.eventName_, want[n].connId == 0 ? "Radar/Objects" : "Radar/Tracks");
            ++n;
            if (code == 3) {
                break;
            }
        }
        // Catches the opposite case, a reader that stops early, which the checks inside the loop
        // would not notice.
        EXPECT_EQ(n, want.size());
    }
}

}  // namespace
