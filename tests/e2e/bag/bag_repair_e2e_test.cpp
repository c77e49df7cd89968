#include <gtest/gtest.h>

#include <csignal>

#include "bag_checker.h"
#include "bag_test_util.h"
#include "process.h"
#include "tix/tixbag/tix_bag_fix.h"
#include "tix/tixbag/tix_view.h"

using namespace tix::tixbag;
using tix::e2e::Bin;
using tix::e2e::Process;

namespace {

// The messages the writer sends, in order.
bagcheck::Message Expected(std::size_t i) {
    return {static_cast<std::uint32_t>(i % 3), 1000 + i, bagtest::Payload(i)};
}

void KillAndRepair(const std::string& compression) {
    tix::e2e::TempDir dir("tix-bag-kill");
    const std::string active = dir / "rec.bag.active";
    auto writer = Process::Start({{Bin("bag_kill_writer"), active, "200", compression}, {}, {}, ""});
    ASSERT_TRUE(writer->WaitForStdout("ready", 20000)) << writer->Stderr();
    writer->Signal(SIGKILL);
    EXPECT_EQ(writer->Wait(5000), -SIGKILL);

    // Complete chunks as the independent checker sees them.
    const auto seen = bagcheck::Check(active, true);
    ASSERT_TRUE(seen.ok) << seen.error;
    ASSERT_GE(seen.messages.size(), 150U);  // 200 written, at most one 4 KiB chunk in memory
    for (std::size_t i = 0; i < seen.messages.size(); ++i) {
        ASSERT_EQ(seen.messages[i], Expected(i)) << i;
    }

    // The reader finds the same messages.
    TixBagFile bag;
    ASSERT_EQ(bag.OpenReadActiveFile(active), 0);
    TixView view;
    view.AddQuery(bag, 0, UINT64_MAX);
    EXPECT_EQ(view.Size(), seen.messages.size());

    FixOptions o;
    o.fileName_ = active;
    o.path_ = dir.Path();
    TixBagFix fix(o);
    std::vector<FixPrintType> reports;
    fix.RegPrintCallback([&](FixPrintType t, const FixEchoInfo&) { reports.push_back(t); });
    ASSERT_TRUE(fix.Fix());
    EXPECT_EQ(reports.back(), FixPrintType::FIX_DONE);
    const auto repaired = bagcheck::Check(dir / "rec_repair.bag");
    ASSERT_TRUE(repaired.ok) << repaired.error;
    ASSERT_EQ(repaired.messages.size(), seen.messages.size());
    for (std::size_t i = 0; i < repaired.messages.size(); ++i) {
        EXPECT_EQ(repaired.messages[i].time, Expected(i).time);
        EXPECT_EQ(repaired.messages[i].payload, Expected(i).payload);
    }
    ASSERT_EQ(repaired.connections.size(), 3U);
    EXPECT_EQ(repaired.compression, seen.compression);

    // A chunk torn while it was written: everything before it is repaired.
    const std::string bytes = bagtest::ReadAll(active);
    const std::uint64_t lastChunk = seen.chunkPositions.back();
    bagtest::WriteAll(dir / "torn.bag.active", bytes.substr(0, lastChunk + 300));
    TixBagFix torn(FixOptions{dir / "torn.bag.active", dir.Path()});
    ASSERT_TRUE(torn.Fix());
    const auto tornCheck = bagcheck::Check(dir / "torn_repair.bag");
    ASSERT_TRUE(tornCheck.ok) << tornCheck.error;
    std::size_t beforeLast = 0;
    const auto upTo = bagcheck::Check(dir / "torn.bag.active", true);
    beforeLast = upTo.messages.size();
    EXPECT_EQ(tornCheck.messages.size(), beforeLast);
    EXPECT_LT(beforeLast, seen.messages.size());

    // Torn inside the trailer of the chunk before the last one (its
    // temporary chunk info and connection records end right where the last
    // chunk starts): its data and index are whole, so every message before
    // the last chunk is repaired, intact.
    ASSERT_GE(seen.chunkPositions.size(), 3U);
    for (const std::uint64_t back : {1ULL, 6ULL, 20ULL}) {
        const std::string name = "trailer" + std::to_string(back);
        bagtest::WriteAll(dir / (name + ".bag.active"), bytes.substr(0, lastChunk - back));
        TixBagFix trailer(FixOptions{dir / (name + ".bag.active"), dir.Path()});
        ASSERT_TRUE(trailer.Fix()) << back;
        const auto trailerCheck = bagcheck::Check(dir / (name + "_repair.bag"));
        ASSERT_TRUE(trailerCheck.ok) << back << ": " << trailerCheck.error;
        EXPECT_EQ(trailerCheck.messages.size(), beforeLast) << back;
        for (std::size_t i = 0; i < trailerCheck.messages.size(); ++i) {
            ASSERT_EQ(trailerCheck.messages[i].payload, Expected(i).payload) << back << " " << i;
        }
    }
}

TEST(BagKillTest, UncompressedWriterKilledMidChunkIsRepaired) {
    KillAndRepair("0");
}

TEST(BagKillTest, ZlibWriterKilledMidChunkIsRepaired) {
    KillAndRepair("2");
}

}  // namespace
