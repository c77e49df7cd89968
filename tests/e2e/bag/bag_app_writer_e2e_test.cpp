/*
 * Runs bag_app_writer as a separate process and then examines the bag it left in two independent
 * ways: with bagcheck::Check and with TixBagReader. Nothing but the file passes between writer and
 * test, so the expected events, times and payloads are computed again from the message index by
 * the writer's own rule. The bag has to be complete and renamed from its ".active" name before it
 * is opened. A second test covers the path where the writer gives up before creating anything.
 */
#include <gtest/gtest.h>

#include "bag_checker.h"
#include "bag_test_util.h"
#include "process.h"
#include "tix/tixbag/tix_bag_reader.h"

using namespace tix::tixbag;
using tix::e2e::Bin;
using tix::e2e::RunProgram;

namespace {

const std::string kFixtures = TIX_BAG_FIXTURES;

// The text of one message file with "#" as its end mark. Definitions of nested types are joined in
// this form, so the order of the Def calls matters to the comparison.
std::string Def(const std::string& type) {
    return bagtest::ReadAll(kFixtures + "/msg/" + type + ".msg") + "#";
}

// A bag written by an application process through event messages of its
// configuration file: the independent checker and the reader see every
// message with its event, type definitions and payload.
TEST(BagAppWriterTest, ApplicationBagsAreReadAndCheckedAtSeveralVersions) {
    // The version goes to the writer as text and comes back from the checker as a number: "2.7" is
    // 270. Each row also uses another compression value, so the three runs cover 0, 1 and 2.
    const struct {
        std::string version, compression;
        std::uint32_t fileVersion;
    } cases[] = {{"2.7", "2", 270}, {"2.0", "1", 200}, {"1.2", "0", 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        tix::e2e::TempDir dir("tix-bag-app");
        const auto run = RunProgram({{Bin("bag_app_writer"), kFixtures + "/app.json", kFixtures + "/msg",
                                      dir.Path(), "drive.bag", c.version, c.compression, "60"},
                                     {},
                                     {},
                                     ""});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bag = dir / "drive.bag";
        EXPECT_EQ(run.out, "wrote " + bag + "\n");
        EXPECT_FALSE(bagtest::Exists(bag + ".active"));

        const auto r = bagcheck::Check(bag);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.version, c.fileVersion);
        EXPECT_EQ(r.compression, std::stoul(c.compression));
        ASSERT_EQ(r.messages.size(), 60U);
        for (std::size_t i = 0; i < r.messages.size(); ++i) {
            const bagcheck::Message want{i % 4 == 3 ? 1U : 0U, 1000 + i, bagtest::Payload(i)};
            ASSERT_EQ(r.messages[i], want) << i;
        }
        ASSERT_EQ(r.connections.size(), 2U);
        for (const auto& conn : r.connections) {
            // Connection ids follow first use: message 0 is an Objects message and gets id 0,
            // message 3 is the first Tracks message and gets id 1.
            const bool dds = conn.id == 0;
            EXPECT_EQ(conn.event, dds ? "Radar/Objects" : "Radar/Tracks");
            EXPECT_EQ(conn.type, dds ? "Top" : "B");
            EXPECT_EQ(conn.msgDef, dds ? Def("A") + Def("B") + Def("Top") : Def("A") + Def("B"));
            EXPECT_EQ(conn.driverType, dds ? 0U : 1U);
        }

        TixBagReader reader(bag);
        ASSERT_EQ(reader.Init(), 0);
        EXPECT_EQ(reader.GetBagInfo().version_, c.version);
        EXPECT_EQ(reader.GetBagInfo().msgCount_, 60U);
        TixBagReader::EventMsg m;
        for (std::size_t i = 0; i < 60; ++i) {
            const std::uint8_t code = reader.ReadEventMsg(m, 0);
            // The reader returns 2 while more messages follow, 3 together with the last one (i =
            // 59) and 4 once nothing is left. The message is valid with both 2 and 3.
            ASSERT_EQ(code, i + 1 == 60 ? 3 : 2) << i;
            EXPECT_EQ(m.timeStamp_, 1000 + i);
            EXPECT_EQ(m.eventName_, i % 4 == 3 ? "Radar/Tracks" : "Radar/Objects");
            EXPECT_EQ(std::string(m.data_.begin(), m.data_.end()), bagtest::Payload(i));
        }
        EXPECT_EQ(reader.ReadEventMsg(m, 0), 4);
    }
}

// An event the configuration does not have stops the application before any
// bag is created.
TEST(BagAppWriterTest, MissingConfigurationCreatesNoBag) {
    tix::e2e::TempDir dir("tix-bag-app");
    const auto run = RunProgram(
        {{Bin("bag_app_writer"), dir / "none.json", kFixtures + "/msg", dir.Path(), "drive", "2.7", "0", "1"},
         {},
         {},
         ""});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("event message init failed: 2 2"), std::string::npos) << run.err;
    EXPECT_FALSE(bagtest::Exists(dir / "drive.bag.active"));
    EXPECT_FALSE(bagtest::Exists(dir / "drive.bag"));
}

}  // namespace
