/*
 * Checks the TixCommon helpers: input checks, name splitting, the conversion of wardend settings
 * to tix::com types, and the uuid counter. Tests in the Checks fixture also read the log, since a
 * refused input shows both in the returned value and in a captured line. The fixture starts a
 * capture before a test and detaches the sink after it, so that one test's lines do not count in
 * the next.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ara/vandu/common/log/logging.h"
#include "tix/com/config/e2e_config.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

using tix::TixCommon;
namespace w = tix::wardend;
namespace lg = ara::vandu::common::log;

class Checks : public ::testing::Test {
  protected:
    void SetUp() override {
        tix::TixLog::InitLog();
        cap_ = lg::LogManager::GetInstance().Capture();
    }
    void TearDown() override { lg::LogManager::GetInstance().SetSink(nullptr); }
    std::shared_ptr<lg::CaptureSink> cap_;
};

TEST_F(Checks, InputChecksAndTheirWarnings) {
    struct Row {
        bool got;
        bool want;
        const char* line;  // warning expected when refused
    };
    // The checks run while this table is built, so their warnings are captured before the loop
    // starts. The domain rows mark edges of what is accepted: 63 passes and 64 is refused, 999 is
    // refused and 1000 passes. For IPv6, the full eight-group spelling passes and the shortened
    // one with a double colon does not.
    const std::vector<Row> rows = {
        {TixCommon::CheckDomainID(0), true, nullptr},
        {TixCommon::CheckDomainID(63), true, nullptr},
        {TixCommon::CheckDomainID(1000), true, nullptr},
        {TixCommon::CheckDomainID(64), false, "[TixCommon] DomainID is invalid. domainID=64"},
        {TixCommon::CheckDomainID(999), false, "[TixCommon] DomainID is invalid. domainID=999"},
        {TixCommon::CheckUuid(""), true, nullptr},
        {TixCommon::CheckUuid("0123"), true, nullptr},
        {TixCommon::CheckUuid("12a"), false, "[TixCommon] Uuid is invalid. uuid=12a"},
        {TixCommon::CheckUuid("-1"), false, "[TixCommon] Uuid is invalid. uuid=-1"},
        {TixCommon::CheckIP(""), true, nullptr},
        {TixCommon::CheckIP("192.168.1.1"), true, nullptr},
        {TixCommon::CheckIP("fe80:0:0:0:0:0:0:1"), true, nullptr},
        {TixCommon::CheckIP("256.1.1.1"), false, "[TixCommon] IP is invalid. IP=256.1.1.1"},
        {TixCommon::CheckIP("1.2.3"), false, "[TixCommon] IP is invalid. IP=1.2.3"},
        {TixCommon::CheckIP("fe80::1"), false, "[TixCommon] IP is invalid. IP=fe80::1"},
        {TixCommon::CheckSOMEIPNet(""), true, nullptr},
        {TixCommon::CheckSOMEIPNet("_net0"), true, nullptr},
        {TixCommon::CheckSOMEIPNet("0net"), false, "[TixCommon] SomeipNet is invalid. someipNet=0net"},
        {TixCommon::CheckSOMEIPNet("net-1"), false, "[TixCommon] SomeipNet is invalid. someipNet=net-1"},
    };
    std::size_t warnings = 0;
    for (const auto& r : rows) {
        EXPECT_EQ(r.got, r.want) << (r.line ? r.line : "");
        if (r.line != nullptr) {
            ++warnings;
            EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn, r.line)) << r.line;
        }
    }
    // Nine rows expect a warning, so exactly nine records must be there; a tenth would mean that
    // an accepted input logged something or a refusal logged twice.
    EXPECT_EQ(cap_->Records().size(), warnings) << "accepted input writes no line";
}

TEST_F(Checks, SplittingNames) {
    struct Row {
        std::string in;
        std::string name;
        std::string suffix;
    };
    // The final bracket is matched with its partner by nesting, so a[b[c]] splits into a and b[c],
    // not at the inner bracket.
    const std::vector<Row> rows = {
        {"topic[inst]", "topic", "inst"},
        {"topic", "topic", ""},
        {"a[b[c]]", "a", "b[c]"},
        {"topic[]", "topic", ""},
        // A final "]" that nothing balances is not a suffix.
        {"topic]", "topic]", ""},
        {"a]b]", "a]b]", ""},
    };
    for (const auto& r : rows) {
        // No row expects this value, so the call has to write the suffix for each of them.
        std::string suffix = "old";
        EXPECT_EQ(TixCommon::GetSubEventName(r.in, suffix), r.name) << r.in;
        EXPECT_EQ(suffix, r.suffix) << r.in;
    }
    std::string suffix = "kept";
    // 5001 characters is one over the limit in the error text; such a name must leave the suffix
    // as it was.
    EXPECT_EQ(TixCommon::GetSubEventName(std::string(5001, 'a'), suffix), "");
    EXPECT_EQ(suffix, "kept");
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "Event name length should be not more than 5000."));
    EXPECT_EQ(TixCommon::GetSubEventName("", suffix), "");
    EXPECT_EQ(suffix, "kept");

    struct UuidRow {
        std::string in;
        std::string name;
        std::string uuid;
    };
    // The closing bracket is optional here: ev[123 still yields 123. A name without an opening
    // bracket leaves uuid untouched, so callers have to give it a value beforehand.
    for (const UuidRow& r :
         std::vector<UuidRow>{{"ev[123]", "ev", "123"}, {"ev[123", "ev", "123"}, {"ev", "ev", "untouched"}}) {
        std::string name;
        std::string uuid = "untouched";
        TixCommon::GetNameAndUuid(r.in, name, uuid);
        EXPECT_EQ(name, r.name) << r.in;
        EXPECT_EQ(uuid, r.uuid) << r.in;
    }
    std::string name = "n";
    std::string uuid = "u";
    TixCommon::GetNameAndUuid(std::string(5051, 'a'), name, uuid);
    // Joining n and u shows in one check that neither output was written.
    EXPECT_EQ(name + uuid, "nu");
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "Event name length with uuid should be not more than 5050."));
}

TEST_F(Checks, E2EAndSerializationConversions) {
    using tix::com::config::E2EProfile;
    w::E2EConfigInfo info;
    // Profiles 255 and 1 have no conversion and give a null pointer, which callers have to test
    // for.
    info.e2eProfile = static_cast<w::E2EProfile>(255);
    EXPECT_EQ(TixCommon::GetE2EConfig(info), nullptr);
    info.e2eProfile = static_cast<w::E2EProfile>(1);
    EXPECT_EQ(TixCommon::GetE2EConfig(info), nullptr);

    info.e2eProfile = static_cast<w::E2EProfile>(22);
    // The first id, 0x1FF, does not fit in eight bits and is expected back as 0xFF. Index 15 shows
    // that a small id keeps its value.
    for (std::uint32_t i = 0; i < 20; ++i) {
        info.dataIdList.push_back(i == 0 ? 0x1FFU : i);
    }
    info.dataIdMode = static_cast<w::E2EDataIDMode>(1);
    info.maxDeltaCounter = 9;
    info.offset = 4;
    auto c22 = TixCommon::GetE2EConfig(info);
    ASSERT_NE(c22, nullptr);
    EXPECT_EQ(c22->GetProfile(), E2EProfile::PROFILE_22);
    EXPECT_EQ(c22->GetDataIdList()[0], 0xFFU);
    EXPECT_EQ(c22->GetDataIdList()[15], 15U);
    EXPECT_EQ(c22->GetDataIDMode(), 3U) << "mode 1 becomes 3";
    EXPECT_EQ(c22->GetMaxDeltaCounter(), 9U);
    EXPECT_EQ(c22->GetE2EOffset(), 4U);
    // Three ids leave index 3 unfilled, and it must read as 0.
    info.dataIdList = {1, 2, 3};
    EXPECT_EQ(TixCommon::GetE2EConfig(info)->GetDataIdList()[3], 0U);

    info.e2eProfile = static_cast<w::E2EProfile>(4);
    info.dataIdMode = static_cast<w::E2EDataIDMode>(0);
    // Profile 4 wants exactly one id: an empty list and a list of two both give 0xFFFFFFFE, while
    // the single 77 is used as it is.
    info.dataIdList = {};
    EXPECT_EQ(TixCommon::GetE2EConfig(info)->GetDataId(), 0xFFFFFFFEU);
    info.dataIdList = {5, 6};
    EXPECT_EQ(TixCommon::GetE2EConfig(info)->GetDataId(), 0xFFFFFFFEU);
    info.dataIdList = {77};
    auto c4 = TixCommon::GetE2EConfig(info);
    EXPECT_EQ(c4->GetDataId(), 77U);
    EXPECT_EQ(c4->GetDataIDMode(), 0U);

    EXPECT_EQ(TixCommon::GetSerializationType(static_cast<w::SerializationType>(7)),
              tix::com::SerializationType::CM);
    EXPECT_EQ(TixCommon::GetSerializationType(w::SerializationType::SIGNAL_BASED),
              tix::com::SerializationType::SIGNAL_BASED);
    // One DSHM_MBUF entry is enough, even next to UDP; SHM does not count as DSHM.
    EXPECT_TRUE(TixCommon::IsUsingDSHM({w::TransportQos::UDP, w::TransportQos::DSHM_MBUF}));
    EXPECT_FALSE(TixCommon::IsUsingDSHM({w::TransportQos::SHM}));
}

// Has to be the first to draw an id in this process, as it expects 1. Four threads then draw 500
// each, which gives 2 to 2001: 2000 distinct strings with 2001 among them.
TEST(Uuid, CountsFromOneAndNeverRepeatsAcrossThreads) {
    EXPECT_EQ(TixCommon::GetUuid(), "1");
    std::vector<std::vector<std::string>> got(4);
    std::vector<std::thread> threads;
    // Each thread fills its own vector, so no lock is needed, and got keeps its size of four, so
    // the captured references stay valid.
    for (auto& v : got) {
        threads.emplace_back([&v] {
            for (int i = 0; i < 500; ++i) {
                v.push_back(TixCommon::GetUuid());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<std::string> all;
    for (const auto& v : got) {
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(all.count("2001"), 1u);
}
