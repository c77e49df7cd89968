// The player's option check, the stored data-plane layouts and the port
// range checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tixbag/tix_player.h"
#include "tix/tools/tix_dp_adapter_handler.h"

namespace {

using tix::tixbag::PlayerOptions;
using tix::tixbag::TixBuffer;
using tix::tixbag::TixPlayer;
using Bytes = std::vector<std::uint8_t>;
namespace lg = ara::vandu::common::log;

// Checks the parts of the player that need no daemon: option bounds, conversion of stored
// data-plane messages, the publishing clock and port range parsing. For a conversion, a test sets
// the bag version, which selects the stored layout, loads raw bytes with Fill, calls PreparePubMsg
// and reads the result through OutgoingForTest. The change mode decides whether that result is one
// run of bytes or a chain of buffers. U32 appends lengths and counts low byte first, as the
// layouts store them: 5 becomes 5, 0, 0, 0.
void U32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// The size is set before the data pointer is fetched, so that the copy has room. A failed ASSERT
// returns from this helper alone, skipping the copy; the calling test carries on.
void Fill(TixBuffer& buffer, const Bytes& bytes) {
    ASSERT_TRUE(buffer.SetSize(static_cast<std::uint32_t>(bytes.size())));
    std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
}

class Player : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A function-local static is created when the suite starts and lasts until the process
        // ends, so the runtime directory outlives every player made by these tests.
        static const tix::testsupport::RuntimeDirScope runtime("tix-bag-player-test");
    }
    std::unique_ptr<TixPlayer> Make(const PlayerOptions& o) { return std::make_unique<TixPlayer>(o); }
};

TEST_F(Player, OptionBoundsIncludingNaN) {
    // Comparisons such as less-than are false for NaN, so a check that merely rejects values below
    // the minimum or above the maximum would accept it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer. One column of doubles
        // can thus feed fields of different types, with the cast done in the lambda.
        void (*set)(PlayerOptions&, double);
        double value;
        bool ok;
    };
    // Values sit at or just past the limits: rate 0.0625 passes and 0.05 does not. The domain is
    // not one range: 63 passes, 64 and 999 fail, and 1000 is accepted as a value of its own.
    const std::vector<Case> cases = {
        {"rate 0.05", [](PlayerOptions& o, double v) { o.rate = v; }, 0.05, false},
        {"rate 0.0625", [](PlayerOptions& o, double v) { o.rate = v; }, 0.0625, true},
        {"rate 50", [](PlayerOptions& o, double v) { o.rate = v; }, 50.0, true},
        {"rate NaN", [](PlayerOptions& o, double v) { o.rate = v; }, nan, false},
        {"hz NaN", [](PlayerOptions& o, double v) { o.frequency = v; }, nan, false},
        {"hz 1000", [](PlayerOptions& o, double v) { o.frequency = v; }, 1000.0, true},
        {"delay NaN", [](PlayerOptions& o, double v) { o.delayTime = v; }, nan, false},
        {"start 10001", [](PlayerOptions& o, double v) { o.startTime = v; }, 10001.0, false},
        {"duration NaN", [](PlayerOptions& o, double v) { o.duration = v; }, nan, false},
        {"skip-empty NaN", [](PlayerOptions& o, double v) { o.skipEmpty = v; }, nan, false},
        {"skip-empty -1", [](PlayerOptions& o, double v) { o.skipEmpty = v; }, -1.0, false},
        {"queue 1001", [](PlayerOptions& o, double v) { o.queueSize = static_cast<std::uint32_t>(v); }, 1001,
         false},
        {"queue 0", [](PlayerOptions& o, double v) { o.queueSize = static_cast<std::uint32_t>(v); }, 0, true},
        {"domain 63", [](PlayerOptions& o, double v) { o.domainId = static_cast<std::uint16_t>(v); }, 63,
         true},
        {"domain 64", [](PlayerOptions& o, double v) { o.domainId = static_cast<std::uint16_t>(v); }, 64,
         false},
        {"domain 999", [](PlayerOptions& o, double v) { o.domainId = static_cast<std::uint16_t>(v); }, 999,
         false},
        {"domain 1000", [](PlayerOptions& o, double v) { o.domainId = static_cast<std::uint16_t>(v); }, 1000,
         true},
        {"mode 4", [](PlayerOptions& o, double v) { o.changeMode = static_cast<std::uint32_t>(v); }, 4,
         false},
    };
    for (const auto& c : cases) {
        // Starting from default options for every case leaves the one field set here as the sole
        // possible cause of a refusal.
        PlayerOptions o;
        c.set(o, c.value);
        EXPECT_EQ(Make(o)->CheckThePlayerOptions(), c.ok) << c.what;
    }
}

// Rate and queue size are both out of bounds, yet there is exactly one report. It also shows that
// Publish stops at the option check, as no second report about the missing bag follows.
TEST_F(Player, RefusedOptionsReportOnceAndOpenNothing) {
    PlayerOptions o;
    o.rate = 0.05;
    o.queueSize = 5000;
    o.bags = {"/nonexistent.bag"};
    auto p = Make(o);
    std::vector<TixPlayer::PlayerPrintType> seen;
    p->RegPrintCallback(
        [&](TixPlayer::PlayerPrintType t, const TixPlayer::PlayerEchoInfo&) { seen.push_back(t); });
    EXPECT_FALSE(p->Publish());
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0], TixPlayer::PlayerPrintType::OPTIONS_ERROR);
}

// Ordinary form of the data-plane layouts (change modes 1 and 3).
TEST_F(Player, DataPlaneLayoutsRewrittenIntoOrdinaryMessages) {
    PlayerOptions o;
    o.changeMode = 1;
    auto p = Make(o);
    TixBuffer buffer;

    // Version 1.9: P = 3, 5 data bytes -> 3 private bytes, u32 1, u32 5, data.
    p->SetBagVersionForTest(190);
    // The leading 3 is the length of the private part, and what remains after it is data: 9 bytes
    // in all, minus 1 and minus 3, leaves 5. The rewritten message has 3 + 4 + 4 + 5 = 16 bytes.
    Fill(buffer, {3, 'a', 'b', 'c', 1, 2, 3, 4, 5});
    ASSERT_TRUE(p->PreparePubMsg(buffer, true));
    Bytes want = {'a', 'b', 'c'};
    U32(want, 1);
    U32(want, 5);
    want.insert(want.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(p->OutgoingForTest().GetBytes(), want);

    // Version 2.7, N = 2: private 0, u32 3, then D0, P1, D1 as stored.
    p->SetBagVersionForTest(270);
    // Built in stored order: count 2, P0 length 0, D0 length 2 with 9 and 8, P1 length 1 with 7,
    // D1 length 3 with 6, 5 and 4. That makes 26 bytes.
    Bytes chain;
    U32(chain, 2);
    U32(chain, 0);
    U32(chain, 2);
    chain.insert(chain.end(), {9, 8});
    U32(chain, 1);
    chain.push_back(7);
    U32(chain, 3);
    chain.insert(chain.end(), {6, 5, 4});
    Fill(buffer, chain);
    ASSERT_TRUE(p->PreparePubMsg(buffer, true));
    Bytes want2;
    // The 3 counts the length-prefixed blocks that follow, D0, P1 and D1, just as the single data
    // block of the older layout was announced with 1.
    U32(want2, 3);
    // Skipping 8 bytes drops the stored count and the length of P0; the other 18 bytes are taken
    // over unchanged, lengths included.
    want2.insert(want2.end(), chain.begin() + 8, chain.end());
    EXPECT_EQ(p->OutgoingForTest().GetBytes(), want2);

    // Ordinary messages are never rewritten.
    Fill(buffer, {3, 1, 2});
    // With the flag false the leading 3 is plain payload. Read as a length it would ask for three
    // private bytes where two follow.
    ASSERT_TRUE(p->PreparePubMsg(buffer, false));
    EXPECT_EQ(p->OutgoingForTest().GetBytes(), (Bytes{3, 1, 2}));
}

TEST_F(Player, MalformedLayoutsAreRefusedWithoutStaleBytes) {
    // One mode from each family: 0 builds buffer chains and 3 builds ordinary bytes, so both
    // output paths have to refuse the same malformed input.
    for (const std::uint32_t mode : {0U, 3U}) {
        PlayerOptions o;
        o.changeMode = mode;
        auto p = Make(o);
        TixBuffer buffer;
        // A good ordinary message first, so stale bytes would show.
        Fill(buffer, {42, 42, 42});
        ASSERT_TRUE(p->PreparePubMsg(buffer, false));

        std::vector<Bytes> bad;
        p->SetBagVersionForTest(190);
        // Version 1.9: P larger than what follows.
        Fill(buffer, {9, 1, 2});
        EXPECT_FALSE(p->PreparePubMsg(buffer, true)) << mode;
        EXPECT_TRUE(p->OutgoingForTest().GetBytes().empty()) << mode;

        p->SetBagVersionForTest(270);
        Bytes shortOne;
        U32(shortOne, 1);  // fewer than 8 bytes
        Bytes zeroCount;
        // Two numbers make 8 bytes, enough to get past the minimum size that stops the previous
        // input, so the refusal has to come from the count of 0.
        U32(zeroCount, 0);
        U32(zeroCount, 0);
        Bytes p0Past;
        U32(p0Past, 1);
        // Read as a signed 32-bit number this length would be -16, so a bound check in signed
        // arithmetic could let it through.
        U32(p0Past, 0xFFFFFFF0U);  // P0 far beyond the end
        U32(p0Past, 0);
        Bytes dPast;
        U32(dPast, 1);
        U32(dPast, 0);
        U32(dPast, 100);  // D0 beyond the end
        dPast.push_back(1);
        Bytes secondPast;
        // The first block is complete and the input ends where the second should begin. The fault
        // thus shows up after part of the message has been read, and even then no bytes may be
        // left in the output.
        U32(secondPast, 2);  // a second block that is not there
        U32(secondPast, 0);
        U32(secondPast, 1);
        secondPast.push_back(1);
        for (const auto& b : {shortOne, zeroCount, p0Past, dPast, secondPast}) {
            Fill(buffer, b);
            EXPECT_FALSE(p->PreparePubMsg(buffer, true)) << mode << " size " << b.size();
            EXPECT_TRUE(p->OutgoingForTest().GetBytes().empty()) << mode;
        }
    }
}

TEST_F(Player, DataPlaneChainsAreRebuilt) {
    // The adapter may be unavailable on a machine, in which case the test is skipped and not
    // failed. Initialization has to succeed before the instance is fetched.
    if (!tix::TixDpAdapterHandler::Initialization()) {
        GTEST_SKIP() << "no data-plane adapter";
    }
    const auto dp = tix::TixDpAdapterHandler::GetInstance();
    PlayerOptions o;
    o.changeMode = 2;
    auto p = Make(o);
    TixBuffer buffer;
    // Version 1.9 in mode 0/2: one buffer of 5 bytes, private bytes in the message.
    p->SetBagVersionForTest(190);
    Fill(buffer, {3, 'a', 'b', 'c', 1, 2, 3, 4, 5});
    ASSERT_TRUE(p->PreparePubMsg(buffer, true));
    // Unlike in modes 1 and 3, the message bytes hold the private part alone; the five data bytes
    // travel in the buffer chain read next.
    EXPECT_EQ(p->OutgoingForTest().GetBytes(), (Bytes{'a', 'b', 'c'}));
    std::vector<tix::OutMbufData> out;
    ASSERT_EQ(dp->GetMbufChainMbuf(p->OutgoingForTest().GetMbufChain(), out), 0);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].mbufData, (Bytes{1, 2, 3, 4, 5}));

    // Version 2.7, N = 2: head carries D0, the second buffer D1 with P1.
    p->SetBagVersionForTest(270);
    Bytes chain;
    U32(chain, 2);
    U32(chain, 0);
    U32(chain, 2);
    chain.insert(chain.end(), {9, 8});
    U32(chain, 1);
    chain.push_back(7);
    U32(chain, 3);
    chain.insert(chain.end(), {6, 5, 4});
    Fill(buffer, chain);
    ASSERT_TRUE(p->PreparePubMsg(buffer, true));
    EXPECT_TRUE(p->OutgoingForTest().GetBytes().empty()) << "P0 = 0 leaves no bytes of the previous message";
    // The vector still holds the buffer of the first message; emptying it lets the size check
    // below count the second chain alone.
    out.clear();
    ASSERT_EQ(dp->GetMbufChainMbuf(p->OutgoingForTest().GetMbufChain(), out), 0);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_EQ(out[0].mbufData, (Bytes{9, 8}));
    EXPECT_EQ(out[1].mbufData, (Bytes{6, 5, 4}));
    // at throws if the private area is empty, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(out[1].privData.at(0), 7);
}

// Horizons and wake-up times in the clock test are all taken from this one steady clock, so
// changes of the wall clock cannot distort the differences.
std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes a copy, so sorting leaves the caller's list as it was. The input must not be empty; with
// 21 values the result is index 10, which has ten values on either side.
std::int64_t Median(std::vector<std::int64_t> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2U];
}

TEST_F(Player, ClockIsDueAtItsHorizonNotAfterIt) {
    tix::tixbag::TixPubClock clock;
    // A horizon of the current whole millisecond has been reached.
    clock.SetSysHorizon(SteadyNs() / 1000000LL);
    // The integer division above rounds down, so the horizon lies at most 999,999 ns in the past
    // and counts as reached at once.
    EXPECT_TRUE(clock.HorizonReached());
    // A wait that ends at the horizon returns once it has been reached, and
    // no later than a plain sleep until the same horizon returns on this
    // machine at this moment: the two are timed in turn, 2 ms ahead each, and
    // their typical lateness compared. A clock that overslept by a
    // millisecond is later than the plain sleep by about that much.
    constexpr int kRuns = 21;
    constexpr std::int64_t kAheadNs = 2000000LL;
    std::vector<std::int64_t> clockLate;
    std::vector<std::int64_t> sleepLate;
    for (int i = 0; i < kRuns; ++i) {
        const std::int64_t horizon = SteadyNs() + kAheadNs;
        clock.SetSysHorizonNs(horizon);
        ASSERT_FALSE(clock.HorizonReached());
        // The step limit of 50 ms is far above the 2 ms to the horizon, so it is the horizon that
        // has to end this wait.
        clock.RunClock(50);
        // Read before the horizon is checked again, so the cost of that check does not count as
        // lateness.
        const std::int64_t woke = SteadyNs();
        ASSERT_TRUE(clock.HorizonReached());
        ASSERT_GE(woke, horizon);
        clockLate.push_back(woke - horizon);
        const std::int64_t due = SteadyNs() + kAheadNs;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
        sleepLate.push_back(SteadyNs() - due);
    }
    // What a run of the two may differ by for reasons of the machine alone.
    constexpr std::int64_t kNoiseNs = 200000LL;
    // Medians ignore a few runs in which the scheduler was slow. If the plain sleep is typically
    // 60,000 ns late, the clock may be 260,000 ns late; an extra millisecond of oversleep would
    // exceed that clearly.
    EXPECT_LE(Median(clockLate), Median(sleepLate) + kNoiseNs)
        << "clock " << Median(clockLate) << " ns late, plain sleep " << Median(sleepLate) << " ns";
    // A far horizon: one step of at most d ms, the horizon not yet reached.
    clock.SetSysHorizonNs(SteadyNs() + 3600LL * 1000000000LL);
    const std::int64_t before = SteadyNs();
    // With the horizon an hour away, the argument of 1 ms ends the wait. The check after it
    // requires the full millisecond to pass, so a call that returned at once would fail.
    clock.RunClock(1);
    EXPECT_GE(SteadyNs() - before, 1000000LL);
    EXPECT_FALSE(clock.HorizonReached());
}

TEST_F(Player, PortRangeChecks) {
    auto p = Make(PlayerOptions());
    struct Case {
        const char* text;
        bool ok;
    };
    // The brackets are required, the left value must be strictly below the right, and 65534 is the
    // highest port accepted: [1,65534] passes while [1,65535] and [100,100] do not.
    const std::vector<Case> cases = {{"[100,200]", true},  {"[200,100]", false}, {"[100,100]", false},
                                     {"[1,65535]", false}, {"[1,65534]", true},  {"100,200", false},
                                     {"[a,b]", false},     {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(p->CheckInputPortInfo(c.text), c.ok) << c.text;
    }
}

// A missing number gets a reason naming its side, while numbers that are too large share the text
// used for a wrong order. The long inputs go past what integers can hold: 11 digits here exceed 32
// bits and 24 digits exceed 64, and both must still be treated as numbers.
TEST_F(Player, PortRangeRefusalsNameTheirReason) {
    auto p = Make(PlayerOptions());
    const std::string smaller =
        "should be in [0,65534], and the left value should be smaller than the right!";
    struct Case {
        const char* text;
        std::string reason;
    };
    // Numbers of more than 10 digits are numbers, only out of range.
    const std::vector<Case> cases = {
        {"[12345678901,2]", smaller},
        {"[1,12345678901]", smaller},
        {"[1,123456789012345678901234]", smaller},
        {"[123456789012345678901234,2]", smaller},
        {"[7,3]", smaller},
        {"[5,5]", smaller},
        {"[,5]", "should be in [0,65534], and the left value is not right!"},
        {"[5,]", "should be in [0,65534], and the right value is not right!"},
    };
    for (const auto& c : cases) {
        // A capture is opened for each case before the call, so the count of 1 refers to the
        // message of this input.
        auto cap = lg::LogManager::GetInstance().Capture();
        EXPECT_FALSE(p->CheckPortValue(c.text)) << c.text;
        EXPECT_EQ(cap->Count(std::string("Port range ") + c.text + " " + c.reason), 1U) << c.text;
        // The checks above are EXPECTs, which do not leave the loop, so the sink is detached even
        // after a failed case.
        lg::LogManager::GetInstance().SetSink(nullptr);
    }
}

}  // namespace
