// Data-plane buffers through the adapter library loaded at run time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/com/mbuf.h"
#include "tix/dp/dp_adapter_loader.h"
#include "tix/tools/tix_dp_adapter_handler.h"
#include "tix/tools/tix_log.h"

using tix::OutMbufData;
using tix::TixDpAdapterHandler;
namespace lg = ara::vandu::common::log;

namespace {

// An empty string gives an empty vector, whose data() may be null, so the third buffer of
// ThreeBufferChain writes private bytes of size 0 from a possibly null source.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::string Text(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// The written start of a private area (the rest of the area is zero).
std::string Written(const std::vector<std::uint8_t>& priv) {
    // When the area holds no zero byte, find gives npos and substr keeps the whole text; an area
    // that starts with zero gives an empty string. Private bytes with a zero among them would be
    // cut at that zero.
    std::string s(priv.begin(), priv.end());
    return s.substr(0, s.find('\0'));
}

// Hands every test the shared adapter handler, a log capture and a count of live buffers taken
// before the test body runs. TearDown compares that count again, so a test must free each chain it
// makes. The knobs are set through a free function and outlive the test object, which is why both
// SetUp and TearDown put the defaults back.
class DpAdapter : public ::testing::Test {
  protected:
    void SetUp() override {
        tix::TixLog::InitLog();
        ASSERT_TRUE(tix::dp::SetAdapterTestKnobs(nullptr));
        ASSERT_TRUE(TixDpAdapterHandler::Initialization());
        dp_ = TixDpAdapterHandler::GetInstance();
        ASSERT_NE(dp_, nullptr);
        cap_ = lg::LogManager::GetInstance().Capture();
        // Taken as a baseline, so buffers already alive in the process do not matter: with 10 here
        // and 13 later, Live() gives 3.
        live_ = tix::dp::AdapterLiveBuffers();
        ASSERT_GE(live_, 0);
    }
    void TearDown() override {
        lg::LogManager::GetInstance().SetSink(nullptr);
        tix::dp::SetAdapterTestKnobs(nullptr);
        // Every buffer a test made was freed once.
        EXPECT_EQ(tix::dp::AdapterLiveBuffers(), live_);
    }
    // Each call starts from the default knobs, so settings do not add up and Knobs(-1, false, 0)
    // takes back an earlier failure. nullAt is a position in the chain counted from 0, with -1 for
    // none. A failed ASSERT leaves only this helper; the calling test goes on.
    static void Knobs(std::int32_t nullAt, bool failSetLen, std::uint32_t privSize) {
        DpAdapterTestKnobs k = tix::dp::DefaultTestKnobs();
        k.nullBufferAt = nullAt;
        k.failSetDataLen = failSetLen ? 1 : 0;
        k.privateAreaSize = privSize;
        ASSERT_TRUE(tix::dp::SetAdapterTestKnobs(&k));
    }
    // head + two more, each with its private bytes.
    Mbuf* ThreeBufferChain() {
        // Each entry is private bytes first, then payload. ASSERT macros need a void function, so
        // failures in here are recorded with EXPECT and the loop goes on.
        const std::vector<std::pair<std::string, std::string>> parts = {
            {"hdr0", "payload-zero"}, {"hdr1", "one"}, {"", "two-2"}};
        Mbuf* head = nullptr;
        for (const auto& p : parts) {
            Mbuf* m = nullptr;
            const auto data = Bytes(p.second);
            const auto priv = Bytes(p.first);
            EXPECT_TRUE(dp_->WriteMbuf(data.data(), data.size(), m));
            EXPECT_TRUE(dp_->WritePriv(priv.data(), priv.size(), m));
            // The first buffer becomes the head and later ones are linked to it, so the returned
            // pointer stands for the whole chain and a single MbufFree releases all three.
            if (head == nullptr) {
                head = m;
            } else {
                EXPECT_EQ(dp_->AppendToMbufChain(head, m), 0);
            }
        }
        return head;
    }
    std::int64_t Live() const { return tix::dp::AdapterLiveBuffers() - live_; }
    std::shared_ptr<TixDpAdapterHandler> dp_;
    std::shared_ptr<lg::CaptureSink> cap_;
    // Zero until SetUp has counted: gtest runs TearDown even when an ASSERT has stopped SetUp
    // early, and TearDown reads this value.
    std::int64_t live_{0};
};

TEST_F(DpAdapter, ThreeBufferChainWrittenAndReadBack) {
    Mbuf* head = ThreeBufferChain();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(Live(), 3);
    std::int32_t count = 0;
    EXPECT_EQ(dp_->GetMbufChainNum(head, count), 0);
    EXPECT_EQ(count, 3);
    std::vector<OutMbufData> list(1);  // appended to, not replaced
    // The list already holds one empty record, so the three buffers land at 1 to 3 and the size
    // becomes 4. A call that cleared the list first would give 3.
    ASSERT_EQ(dp_->GetMbufChainMbuf(head, list), 0);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(Written(list[1].privData), "hdr0");
    // A private record is the full area, whatever was written to it, while a data record has just
    // the valid bytes. That is why private bytes are compared through Written.
    EXPECT_EQ(list[1].privData.size(), tix::dp::kDefaultPrivateAreaSize);
    EXPECT_EQ(Text(list[1].mbufData), "payload-zero");
    EXPECT_EQ(Written(list[2].privData), "hdr1");
    EXPECT_EQ(Text(list[2].mbufData), "one");
    EXPECT_EQ(Written(list[3].privData), "");
    EXPECT_EQ(Text(list[3].mbufData), "two-2");
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kVerbose,
                               "[TixDpAdapterHandler][GetMbufChainNum successfully][mbufNum=3]"));
    // The index in the line counts from 0 within the chain, so index=2 is list[3], and its
    // mbufSize of 5 is the length of "two-2".
    EXPECT_TRUE(cap_->Contains(
        lg::LogLevel::kVerbose,
        "[TixDpAdapterHandler][GetMbufChainMbuf in queue][index=2][privSize=256][mbufSize=5]"));
    // Copies: the chain can go (all of it, with its head) while the records stay.
    EXPECT_EQ(dp_->MbufFree(head), 0);
    EXPECT_EQ(Live(), 0);
    EXPECT_EQ(Text(list[3].mbufData), "two-2");
}

// The adapter's buffers are the runtime's: a chain as the runtime delivers
// it (not made by the adapter) reads the same way.
TEST_F(DpAdapter, RuntimeChainsReadThroughTheAdapter) {
    tix::com::dp::Mbuf a;
    tix::com::dp::Mbuf b;
    a.priv = Bytes("pa");
    a.data = Bytes("0123456789");
    a.length = 4;  // only the valid part is copied
    b.data = Bytes("b");
    b.length = 1;
    // Both buffers live on the stack and are linked by hand, so this test must not pass them to
    // MbufFree, and they stay out of the live count.
    a.next.push_back(&b);
    std::vector<OutMbufData> list;
    ASSERT_EQ(dp_->GetMbufChainMbuf(&a, list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Text(list[0].privData), "pa");
    EXPECT_EQ(Text(list[0].mbufData), "0123");
    // This buffer was given no private bytes and its record is empty, unlike adapter buffers,
    // whose private record has the full area size even when nothing was written.
    EXPECT_TRUE(list[1].privData.empty());
    EXPECT_EQ(Text(list[1].mbufData), "b");
}

TEST_F(DpAdapter, ChainFailures) {
    Mbuf* head = ThreeBufferChain();
    // The second buffer comes back null: -1, one record kept, no line of its own.
    Knobs(1, false, 0);
    std::vector<OutMbufData> list;
    EXPECT_EQ(dp_->GetMbufChainMbuf(head, list), -1);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(cap_->Contains(lg::LogLevel::kError, "mbufChainGetMbuf failed"));
    Knobs(-1, false, 0);

    // No chain at all.
    cap_->Clear();
    // Dropping the earlier lines and records makes sure that what is checked next comes from the
    // null chain.
    list.clear();
    EXPECT_EQ(dp_->GetMbufChainMbuf(nullptr, list), -1);
    EXPECT_TRUE(list.empty());
    // One failure gives two lines: the inner count call reports its code, then GetMbufChainNum
    // reports the count it was left with.
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "[TixDpAdapterHandler][mbufChainGetMbufNum failed][ret=-22]"));
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "[TixDpAdapterHandler][GetMbufChainNum failed][mbufNum=0]"));

    // A buffer is in a chain once; a null or the head itself is refused.
    Mbuf* extra = nullptr;
    const auto d = Bytes("x");
    ASSERT_TRUE(dp_->WriteMbuf(d.data(), d.size(), extra));
    EXPECT_EQ(dp_->AppendToMbufChain(head, extra), 0);
    EXPECT_NE(dp_->AppendToMbufChain(head, extra), 0);
    EXPECT_NE(dp_->AppendToMbufChain(head, head), 0);
    EXPECT_NE(dp_->AppendToMbufChain(head, nullptr), 0);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "[TixDpAdapterHandler][mbufChainAppend failed][ret="));
    std::int32_t count = 0;
    EXPECT_EQ(dp_->GetMbufChainNum(head, count), 0);
    // Three buffers from the helper plus the extra one, once; the three refused appends added
    // nothing.
    EXPECT_EQ(count, 4);
    // The extra buffer belongs to the chain by now and goes with it. Freeing it separately would
    // be a second free.
    EXPECT_EQ(dp_->MbufFree(head), 0);
    EXPECT_EQ(dp_->MbufFree(nullptr), -22);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "MbufFree failed, ret is -22"));
}

TEST_F(DpAdapter, WriteMbufEdges) {
    // Length 0: a one-byte buffer with no valid data.
    Mbuf* m = nullptr;
    // Null data is accepted because there is nothing to copy; the same null with length 8 fails
    // further down.
    ASSERT_TRUE(dp_->WriteMbuf(nullptr, 0, m));
    ASSERT_NE(m, nullptr);
    std::uint8_t* data = nullptr;
    // A value the call has to overwrite, so the 0 checked below must have come from GetMbufInfo.
    std::uint64_t length = 99;
    EXPECT_EQ(dp_->GetMbufInfo(m, data, length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kDebug, "Get valid data length in mbuf is 0. The whole mbuf size is 1"));
    EXPECT_EQ(dp_->MbufFree(m), 0);

    // A failing length setting frees the buffer and leaves no pointer behind.
    Knobs(-1, true, 0);
    const auto bytes = Bytes("data");
    // Not a usable address, only a non-null marker: it shows that a failed WriteMbuf resets the
    // output itself. It must never be dereferenced or freed.
    m = reinterpret_cast<Mbuf*>(0x1);
    EXPECT_FALSE(dp_->WriteMbuf(bytes.data(), bytes.size(), m));
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(Live(), 0);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "Set mbuf data length failed[ret=-5]"));
    // The length setting has to work again, or the next failure could not be put down to the copy.
    Knobs(-1, false, 0);

    // No data behind a length: the copy fails, the buffer is freed.
    EXPECT_FALSE(dp_->WriteMbuf(nullptr, 8, m));
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(Live(), 0);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "memcpy_s mbuf failed when writing mbuf[ret="));
}

// The caller owns the buffer: a refused private write leaves it allocated.
TEST_F(DpAdapter, WritePrivNeverFreesTheBuffer) {
    // The private area is eight bytes here, so eight fit exactly and nine are one too many.
    Knobs(-1, false, 8);
    Mbuf* m = nullptr;
    const auto bytes = Bytes("abc");
    ASSERT_TRUE(dp_->WriteMbuf(bytes.data(), bytes.size(), m));
    const auto eight = Bytes("12345678");
    const auto nine = Bytes("123456789");
    EXPECT_TRUE(dp_->WritePriv(eight.data(), eight.size(), m));
    EXPECT_FALSE(dp_->WritePriv(nine.data(), nine.size(), m));
    // The ret=0 says that looking up the area worked; the write was refused because of the size.
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "[TixDpAdapterHandler][GetPrivInfo failed][ret=0]"));
    EXPECT_EQ(Live(), 1);
    // Still usable and freed exactly once.
    std::uint8_t* priv = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(dp_->GetPrivInfo(m, priv, size), 0);
    // The refused nine bytes changed nothing. The area is full and has no closing zero, so the
    // text is built from pointer and size.
    EXPECT_EQ(std::string(priv, priv + size), "12345678");
    EXPECT_FALSE(dp_->WritePriv(nullptr, 4, m));
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError,
                               "[TixDpAdapterHandler][memcpy_s mbuf failed when writing mbuf][ret="));
    EXPECT_EQ(Live(), 1);
    EXPECT_EQ(dp_->MbufFree(m), 0);

    EXPECT_FALSE(dp_->WritePriv(eight.data(), eight.size(), nullptr));
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "[TixDpAdapterHandler][mbufGetPrivInfo failed][ret=-22]"));
}

TEST_F(DpAdapter, ConcurrentCallersShareOneInstance) {
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<TixDpAdapterHandler>> got(8);
    for (std::size_t i = 0; i < got.size(); ++i) {
        // SetUp has already loaded the adapter, so this covers repeated calls from many threads
        // rather than a first load. The vector has its final size before any thread starts and a
        // thread writes only its own element, so no lock is needed. The index is captured by value
        // because the loop goes on changing it.
        threads.emplace_back([&, i] {
            EXPECT_TRUE(TixDpAdapterHandler::Initialization());
            got[i] = TixDpAdapterHandler::GetInstance();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The elements may be read only after the joins above, which order the writes of the threads
    // before this loop.
    for (const auto& p : got) {
        EXPECT_EQ(p, dp_);
    }
}

TEST(MbufRawBufferHelper, AnswersForEveryType) {
    tix::tixtools::common::MbufRawBufferHelper unset;
    EXPECT_EQ(unset.GetPrivatePayloadOffset(), 0xFFFFFFFFu);
    tix::tixtools::common::MbufRawBufferHelper h(64);
    // The answers are asked for through the base type: any type name is accepted, even an empty
    // one, getting a buffer gives null and setting one gives 0. Only the offset depends on the
    // constructor.
    const tix::cm::type::RawBufferHelper& base = h;
    EXPECT_TRUE(base.IsBuffMsg(""));
    EXPECT_TRUE(base.IsBuffMsg("pkg::Any"));
    EXPECT_EQ(base.GetMbufFromMsg("pkg::Any", &h), nullptr);
    EXPECT_EQ(base.SetMbufToMsg("pkg::Any", nullptr, nullptr), 0);
    EXPECT_EQ(base.GetPrivatePayloadOffset(), 64u);
}

}  // namespace
