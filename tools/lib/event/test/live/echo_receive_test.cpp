// The echo's receive path on its own (truncation, E2E states, custom
// decoders, dropped samples) and the rate statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <vector>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/tools/event/tix_event_echo.h"
#include "tix/tools/event/tix_event_hz.h"
#include "tix/tools/tix_log.h"
#include "tix_event_echo_receive.h"

namespace {

using tix::tixevent::HzStatistics;
using tix::tixevent::SampleInfo;
using tix::tixevent::TixEventEcho;
using Bytes = std::vector<std::uint8_t>;
namespace w = tix::wardend;
using Status = pelm::com::e2exf::ProfileCheckStatus;

w::PduConfigInfo Pdu(bool truncation, bool dynamic, std::int16_t deviation, std::uint64_t length) {
    w::PduConfigInfo p;
    p.pduName = "P";
    p.truncationEnabled = truncation;
    p.pduFlag = dynamic;
    p.lengthDeviation = deviation;
    p.pduLength = length;
    return p;
}

TEST(EchoTruncation, PayloadsAreCutAsThePduSays) {
    struct Case {
        w::PduConfigInfo pdu;
        std::size_t in;
        bool ok;
        std::size_t out;
    } cases[] = {
        {Pdu(false, true, 2, 8), 10, true, 10},  // not configured: unchanged
        {Pdu(true, true, 2, 8), 10, true, 8},    // dynamic: deviation cut off the end
        {Pdu(true, true, 2, 8), 2, false, 0},    // not longer than the deviation: dropped
        {Pdu(true, false, 2, 8), 5, true, 3},    // a deviation on a fixed PDU counts too
        {Pdu(true, true, -1, 8), 10, false, 0},  // from the head: never
        {Pdu(true, false, 0, 8), 12, true, 8},   // fixed length: cut to the PDU
        {Pdu(true, false, 0, 8), 6, true, 6},    // shorter: unchanged
    };
    tix::TixLog::InitLog();
    for (const auto& c : cases) {
        Bytes bytes(c.in, 0xAB);
        EXPECT_EQ(TixEventEcho::TruncateMsg(c.pdu, bytes), c.ok) << c.in << " " << c.pdu.lengthDeviation;
        if (c.ok) {
            EXPECT_EQ(bytes.size(), c.out) << c.in << " " << c.pdu.lengthDeviation;
        }
    }
}

TEST(EchoFormat, OptionsChooseTheOutputStyle) {
    tix::tixevent::EchoOptions o;
    EXPECT_EQ(TixEventEcho::FormatOf(o), TixEventEcho::ROS_STRING);
    o.noarr_ = true;
    EXPECT_EQ(TixEventEcho::FormatOf(o), TixEventEcho::NO_ARR_ROS);
    o.untypeset_ = true;
    EXPECT_EQ(TixEventEcho::FormatOf(o), TixEventEcho::NO_ARR_JSON);
    o.noarr_ = false;
    EXPECT_EQ(TixEventEcho::FormatOf(o), TixEventEcho::JSON_STRING);
    EXPECT_EQ(TixEventEcho::E2EStatusText(2U), "kWrongSequence");
    EXPECT_EQ(TixEventEcho::E2EStatusText(6U), "kCheckDisabled");
    EXPECT_EQ(TixEventEcho::E2EStatusText(7U), "kUnknown");
}

// A DDS event of one uint32 value, decoded by the plain decoder.
class EchoReceive : public ::testing::Test {
  protected:
    void SetUp() override {
        tix::TixLog::InitLog();
        sink_.eventName = "/t/e";
        sink_.dataType = "U32";
        sink_.protocol = TixEventEcho::PROTOCOL_DDS;
        sink_.serializationType = w::SerializationType::CM;
        sink_.stopped = std::make_shared<std::atomic<bool>>(false);
        sink_.format = &format_;
        sink_.query = [](tix::TixDeserializer::DefinitionTable& t) {
            t["U32"] = R"({"ShortName":"U32","Type":"VALUE","Primitive":"uint32_t"})";
            return true;
        };
        sink_.sampleCallback = [this](SampleInfo&& s) { got_.push_back(std::move(s)); };
    }
    // The sink as the test left it, subscribed afresh (its decoder chosen
    // from it), receives one sample.
    void Receive(const Bytes& bytes, Status e2e = Status::kOk) {
        tix::com::SampleInfo info;
        info.e2eCheckStatus = e2e;
        sink_.ChooseDecoder();
        TixEventEcho::Receive(sink_, tix::cm::type::RecvBuffer(bytes), info, record_);
    }

    std::atomic<std::uint8_t> format_{TixEventEcho::JSON_STRING};
    TixEventEcho::Sink sink_;
    SampleInfo record_;
    std::vector<SampleInfo> got_;
};

TEST_F(EchoReceive, DecodedTextAndE2EStates) {
    sink_.isE2E = true;
    Receive({7, 0, 0, 0});
    ASSERT_EQ(got_.size(), 1U);
    EXPECT_EQ(got_[0].data_, "{ \"/t/e\" : 7 }");
    EXPECT_EQ(got_[0].retCode_, 0U);
    EXPECT_FALSE(got_[0].isDataEmpty_);
    EXPECT_EQ(got_[0].e2eResult_, "");
    // Every failing sample carries its state, the first of the process too;
    // a passing sample clears it.
    Receive({8, 0, 0, 0}, Status::kWrongSequence);
    Receive({9, 0, 0, 0}, Status::kRepeated);
    Receive({10, 0, 0, 0});
    ASSERT_EQ(got_.size(), 4U);
    EXPECT_EQ(got_[1].e2eResult_, "kWrongSequence");
    EXPECT_EQ(got_[2].e2eResult_, "kRepeated");
    EXPECT_EQ(got_[3].e2eResult_, "");
    // A change of the object's format reaches the running subscription.
    format_ = TixEventEcho::ROS_STRING;
    Receive({11, 0, 0, 0});
    EXPECT_EQ(got_.back().data_.find("{"), std::string::npos) << got_.back().data_;
}

// A DDS or SOME/IP sample passes the truncation step untouched, even when
// the sink still holds a truncating PDU setting.
TEST_F(EchoReceive, SamplesOfOtherEventsTakeTheTruncationStepUncut) {
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    sink_.pdu = Pdu(true, false, 0, 1);
    sink_.protocol = TixEventEcho::PROTOCOL_DDS;
    Receive({7, 0, 0, 0});
    sink_.protocol = TixEventEcho::PROTOCOL_SOMEIP;
    Receive({0, 0, 0, 7});
    ASSERT_EQ(got_.size(), 2U);
    EXPECT_EQ(got_[0].data_, "{ \"/t/e\" : 7 }");
    EXPECT_EQ(got_[1].data_, "{ \"/t/e\" : 7 }");
    EXPECT_EQ(capture->Count("[TixEventEcho][Not configure truncation][pdu=]"), 2U);
    EXPECT_FALSE(capture->Contains("[TixS2SDeserializer][Success to truncate msg]"));
}

// Counts its copies: every decoder keeps a copy of the type query.
struct CountedQuery {
    explicit CountedQuery(int* c) : copies(c) {}
    CountedQuery(const CountedQuery& other) : copies(other.copies) { ++*copies; }
    CountedQuery& operator=(const CountedQuery&) = delete;
    bool operator()(tix::TixDeserializer::DefinitionTable& t) const {
        t["U32"] = R"({"ShortName":"U32","Type":"VALUE","Primitive":"uint32_t"})";
        return true;
    }
    int* copies;
};

// The decoder is chosen when the sink is subscribed and serves every sample
// after: no decoder is made per sample, and each sample meets it as a new
// one (a failed sample after a decoded one shows its own result).
TEST_F(EchoReceive, OneDecoderServesEverySample) {
    int copies = 0;
    sink_.query = CountedQuery(&copies);
    sink_.ChooseDecoder();
    const int chosen = copies;
    tix::com::SampleInfo info;
    for (const Bytes& bytes : {Bytes{7, 0, 0, 0}, Bytes{1}, Bytes{9, 0, 0, 0}}) {
        TixEventEcho::Receive(sink_, tix::cm::type::RecvBuffer(bytes), info, record_);
    }
    EXPECT_EQ(copies, chosen) << "a decoder was made for a sample";
    ASSERT_EQ(got_.size(), 3U);
    EXPECT_EQ(got_[0].data_, "{ \"/t/e\" : 7 }");
    EXPECT_EQ(got_[0].retCode_, 0U);
    EXPECT_TRUE(got_[1].isDataEmpty_);
    EXPECT_NE(got_[1].retCode_, 0U) << "the failed sample shows the result of the one before";
    EXPECT_EQ(got_[2].data_, "{ \"/t/e\" : 9 }");
    EXPECT_EQ(got_[2].retCode_, 0U);
}

TEST_F(EchoReceive, UndecodableSamplesAreDeliveredWithTheDecodersResult) {
    Receive({1});
    ASSERT_EQ(got_.size(), 1U);
    EXPECT_TRUE(got_[0].isDataEmpty_);
    EXPECT_NE(got_[0].retCode_, 0U);
}

TEST_F(EchoReceive, DroppedSamples) {
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    sink_.stopped->store(true);
    Receive({1, 0, 0, 0});
    sink_.stopped->store(false);
    sink_.usePdu = true;
    sink_.pdu = Pdu(true, true, 4, 8);
    Receive({1, 0, 0, 0});
    sink_.usePdu = false;
    sink_.serializationType = w::SerializationType::SOMEIP;
    Receive({1, 0, 0, 0});
    sink_.serializationType = w::SerializationType::CM;
    sink_.sampleCallback = nullptr;
    Receive({1, 0, 0, 0});
    EXPECT_TRUE(got_.empty());
    EXPECT_TRUE(capture->Contains("Stop echo, ignore data."));
    EXPECT_TRUE(capture->Contains("[TixEventEcho][Failed to truncate msg]"));
    EXPECT_TRUE(capture->Contains("[TixEventEcho][No decoder for serialization type][3]"));
    EXPECT_TRUE(capture->Contains("Invalid callback function, function is nullptr, please check."));
}

TEST_F(EchoReceive, CustomDecoders) {
    std::vector<std::string> texts;
    sink_.sampleCallback = nullptr;
    sink_.textCallback = [&texts](const std::string& t) { texts.push_back(t); };
    sink_.customDeserializer = [](const std::string& name, const Bytes& bytes, std::string& out) {
        out = name + ":" + std::to_string(bytes.size()) + std::string(1, '\0') + "hidden";
        return bytes.size() == 4U;
    };
    Receive({1, 2, 3, 4});
    Receive({1, 2});
    EXPECT_EQ(texts, (std::vector<std::string>{"/t/e:4", ""}));
    // With a sample callback: data only; the decoder's code and text stay.
    sink_.textCallback = nullptr;
    sink_.sampleCallback = [this](SampleInfo&& s) { got_.push_back(std::move(s)); };
    record_.retInfo_ = "kept";
    Receive({1, 2});
    ASSERT_EQ(got_.size(), 1U);
    EXPECT_TRUE(got_[0].isDataEmpty_);
    EXPECT_EQ(got_[0].retInfo_, "kept");
}

TEST(RateStatistics, WindowOfIntervals) {
    double rate = 0;
    double minDelta = 0;
    double maxDelta = 0;
    double stdDev = 0;
    std::uint32_t window = 0;
    // Intervals in nanoseconds.
    HzStatistics::Compute({100000000, 100000000, 100000000}, rate, minDelta, maxDelta, stdDev, window);
    EXPECT_DOUBLE_EQ(rate, 10.0);
    EXPECT_DOUBLE_EQ(minDelta, 0.1);
    EXPECT_DOUBLE_EQ(maxDelta, 0.1);
    EXPECT_DOUBLE_EQ(stdDev, 0.0);
    EXPECT_EQ(window, 3U);
    HzStatistics::Compute({90000000, 110000000}, rate, minDelta, maxDelta, stdDev, window);
    EXPECT_DOUBLE_EQ(rate, 10.0);
    EXPECT_DOUBLE_EQ(minDelta, 0.09);
    EXPECT_DOUBLE_EQ(maxDelta, 0.11);
    EXPECT_NEAR(stdDev, 0.01, 1e-12);
    // 20 kHz with 0.9 us of each 50 us interval below the microsecond.
    HzStatistics::Compute({49100, 50900}, rate, minDelta, maxDelta, stdDev, window);
    EXPECT_DOUBLE_EQ(rate, 20000.0);
    EXPECT_DOUBLE_EQ(minDelta, 0.0000491);
    // Intervals below the clock's resolution: a finite rate, no division by zero.
    HzStatistics::Compute({0, 0, 0}, rate, minDelta, maxDelta, stdDev, window);
    EXPECT_TRUE(std::isfinite(rate));
    EXPECT_DOUBLE_EQ(rate, 1000000000.0);
    EXPECT_DOUBLE_EQ(HzStatistics::Mean({}), 0.0);
}

}  // namespace
