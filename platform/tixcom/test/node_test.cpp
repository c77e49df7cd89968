/*
 * Runs node handles end to end in one process against fake peers and a recording registration
 * client. A test registers configuration under names of its own, makes entities by these names,
 * waits until the peers have found each other and then sends. Callbacks run on other threads, so
 * expected results are polled for with Eventually, and short sleeps give unwanted ones time to
 * show up. The fixture resets the failure switches but leaves the configuration registered, so a
 * new test must pick unused names and topics.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "../src/internal.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"
#include "tix/com/testing/testing.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tixcm/register_dfx_interface.h"

using namespace tix::com;
using namespace std::chrono_literals;
using tix::cm::type::RecvBuffer;
using tix::common::serialize::ShapeShifter;
using Status = pelm::com::e2exf::ProfileCheckStatus;
namespace tt = tix::com::testing;

namespace {

// A namespace-scope object, so it is constructed before the tests run and lasts until the process
// ends.
const tix::testsupport::RuntimeDirScope gRuntimeDir("tixcom-test");

// Polls until the predicate holds and returns at once when it does, so a generous limit costs time
// only when a test fails. The predicate runs on the calling thread and must do its own locking.
template <typename Pred>
bool Eventually(Pred p, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        // The deadline is looked at after the predicate has failed, so the predicate is tried at
        // least once even with a limit of zero.
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}
std::string Text(const RecvBuffer& b) {
    return std::string(b.GetData(), b.GetData() + b.GetSize());
}
ShapeShifter Value(const std::string& s) {
    ShapeShifter v;
    // The characters go in as they are, without length or terminator, so Text gives back the same
    // string.
    v.Read(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return v;
}
std::string Text(const ShapeShifter& v) {
    return std::string(v.GetData(), v.GetData() + v.GetSize());
}

// Registers a DDS event with fixed domain 3, service 77 and instance 5, values the registration
// test checks later. The returned object is the one in the store, so a test can still change it
// after registration.
std::shared_ptr<config::DDSEventConfig> DdsEvent(const std::string& name, const std::string& topic,
                                                 bool raw = false) {
    auto c = std::make_shared<config::DDSEventConfig>(name, false);
    c->SetDomainId(3);
    c->SetServiceId(77);
    c->SetInstanceId(5);
    c->SetEventTopicName(topic);
    c->SetInstanceShortName("/test/" + name);
    c->SetDataTypeName("Type" + name);
    c->SetDPRawDataFlag(raw);
    c->SetTransportMode({TransportMode::SHM, TransportMode::UDP}, 0);
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns one.
    EXPECT_TRUE(config::Config::AddDDSEventConfig(c));
    return c;
}

void SomeipEvent(const std::string& name, std::uint16_t eventId) {
    auto s = std::make_shared<config::SOMEIPServiceConfig>(300, 1);
    s->SetNetwork("net0");
    s->SetMajorVersion(2);
    // The result is ignored on purpose: a second event of the same service finds the service
    // already registered, and that refused add does no harm.
    config::Config::AddSOMEIPServiceConfig(s);
    auto e = std::make_shared<config::SOMEIPEventConfig>(name, 300, 1, eventId, false);
    e->SetNetwork("net0");
    ASSERT_TRUE(config::Config::AddSOMEIPEventConfig(e));
}

// No service configuration is registered along with the method, so its tests show that a method
// works without one.
void SomeipMethod(const std::string& name, std::uint16_t methodId) {
    auto m = std::make_shared<config::SOMEIPMethodConfig>(name, 300, 1, methodId);
    ASSERT_TRUE(config::Config::AddSOMEIPMethodConfig(m));
}

void SomeipField(const std::string& name, std::uint16_t base) {
    auto s = std::make_shared<config::SOMEIPServiceConfig>(400, 1);
    auto f = std::make_shared<config::SOMEIPFieldConfig>(name, s);
    // The three parts take consecutive ids: with base 60 the notifier is 60, the getter 61 and the
    // setter 62. Two fields in this service need bases at least 3 apart.
    f->SetNotifyConfig(std::make_shared<config::SOMEIPEventConfig>(name, 400, 1, base, true));
    f->SetGetterConfig(std::make_shared<config::SOMEIPMethodConfig>(name, 400, 1, base + 1));
    f->SetSetterConfig(std::make_shared<config::SOMEIPMethodConfig>(name, 400, 1, base + 2));
    ASSERT_TRUE(config::Config::AddSOMEIPFieldConfig(f));
}

// Collects what a subscription receives.
struct Inbox {
    // Handlers call Add on delivery threads while the test thread asks for the size.
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<SampleInfo> infos;
    std::vector<RecvBuffer> buffers;
    // The three vectors grow together under one lock, so index i means the same sample in each of
    // them.
    void Add(RecvBuffer b, const SampleInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(Text(b));
        infos.push_back(info);
        // Moved last, because Text still reads the buffer two lines above.
        buffers.push_back(std::move(b));
    }
    // Once the expected size has been seen under the lock, the entries counted are visible to the
    // test thread. Tests then read the vectors without locking, which holds only while no further
    // sample is on its way.
    std::size_t Size() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts.size();
    }
};

class NodeTest : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, so a switch left on halfway through a test does not spoil
    // the next one.
    void TearDown() override { tt::ResetSwitches(); }
};

TEST_F(NodeTest, DdsSamplesReachEverySubscriberWithTheirE2EState) {
    DdsEvent("dds_basic", "topic_basic");
    NodeHandle node("");
    Inbox a;
    Inbox b;
    auto subA = node.SubscribeEx<RecvBuffer>(
        "dds_basic", 10, [&](RecvBuffer buf, SampleInfo info) { a.Add(std::move(buf), info); });
    // Subscribe passes no sample information, so this inbox stores default entries and its `infos`
    // say nothing about the samples.
    auto subB =
        node.Subscribe<RecvBuffer>("dds_basic", 10, [&](RecvBuffer buf) { b.Add(std::move(buf), {}); });
    ASSERT_TRUE(subA);
    ASSERT_TRUE(subB);
    // A DDS entity has no SOME/IP start state and reports 0.
    EXPECT_EQ(subA.GetSomeipAppInitState(), 0);

    tt::TestPublisher pub("dds_basic");
    ASSERT_TRUE(pub.Valid());
    // A sample goes to the subscribers joined at that moment, so publishing before both are there
    // could lose the first ones.
    ASSERT_TRUE(pub.WaitForSubscribers(2, 3000));
    const Status states[] = {Status::kOk,           Status::kRepeated,     Status::kWrongSequence,
                             Status::kError,        Status::kNotAvailable, Status::kNoNewData,
                             Status::kCheckDisabled};
    // Seven samples fit into the queues of 10, so none is displaced. The index appears in the text
    // and picks the state, which ties each state to its sample.
    for (std::size_t i = 0; i < 7; ++i) {
        ASSERT_TRUE(pub.Publish(Bytes("s" + std::to_string(i)), states[i]));
    }
    ASSERT_TRUE(Eventually([&] { return a.Size() == 7 && b.Size() == 7; }));
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(a.texts[i], "s" + std::to_string(i));
        EXPECT_EQ(a.infos[i].GetE2ECheckStatus(), states[i]);
        // A plain sample carries no data-plane buffers, and the pointer is null rather than an
        // empty chain.
        EXPECT_EQ(a.buffers[i].GetMbufPtr(), nullptr);
    }
    // The test relies on sequence numbers growing, not on the value they start with.
    EXPECT_LT(a.infos[0].sequence, a.infos[6].sequence);
}

// A notification id written with its top bit (as on the wire) and one written
// without name the same event.
TEST_F(NodeTest, SomeipEventIdsMatchWithOrWithoutTheirTopBit) {
    // 0x8011 without its top bit 0x8000 is 0x0011, the id of the second event. Both names are
    // separate configuration entries, yet they must lead to the same service text.
    SomeipEvent("someip_top_bit", 0x8011);
    SomeipEvent("someip_no_top_bit", 0x0011);
    NodeHandle node("");
    Inbox inbox;
    auto sub = node.Subscribe<RecvBuffer>("someip_no_top_bit", 10,
                                          [&](RecvBuffer buf) { inbox.Add(std::move(buf), {}); });
    ASSERT_TRUE(sub);
    tt::TestPublisher pub("someip_top_bit");
    ASSERT_TRUE(pub.Valid());
    ASSERT_TRUE(pub.WaitForSubscribers(1, 3000));
    ASSERT_TRUE(pub.Publish(Bytes("top"), Status::kOk));
    ASSERT_TRUE(Eventually([&] { return inbox.Size() == 1; }));
    EXPECT_EQ(inbox.texts[0], "top");
}

TEST_F(NodeTest, EntitiesWithoutConfigurationOrWithFailureSwitchesTestFalse) {
    NodeHandle node("/tixevent/echo");
    // An unknown name gives a handle that tests false; nothing is thrown, so callers have to test
    // what they get.
    EXPECT_FALSE(node.SubscribeEx<RecvBuffer>("nothing", 10, [](RecvBuffer, SampleInfo) {}));
    EXPECT_FALSE(node.Advertise<ShapeShifter>("nothing"));
    EXPECT_FALSE(node.CreateMethodClient<int>("nothing"));
    EXPECT_FALSE(node.CreateFieldClient<ShapeShifter>("nothing", FieldClientOptions<ShapeShifter>()));
    EXPECT_FALSE(Subscriber());

    DdsEvent("dds_knobs", "topic_knobs");
    // The event is configured correctly, so the switch is the only reason for the failure here.
    tt::SetInvalidSubscriber(true);
    EXPECT_FALSE(node.Subscribe<RecvBuffer>("dds_knobs", 10, [](RecvBuffer) {}));
    tt::SetInvalidSubscriber(false);
    tt::SetPublisherAdapterUninitialised(true);
    auto pub = node.Advertise<ShapeShifter>("dds_knobs");
    // The publisher itself stays valid while its adapter reports that it is not initialised; the
    // two answers are independent.
    ASSERT_TRUE(pub);
    EXPECT_FALSE(pub.GetAdapter()->IsInitialized());
    tt::SetPublisherAdapterUninitialised(false);

    // The SOME/IP start state is reported by SOME/IP entities only.
    SomeipEvent("someip_knobs", 11);
    SomeipMethod("someip_knobs_m", 12);
    tt::SetSomeipAppInitState(3);
    EXPECT_EQ(node.Subscribe<RecvBuffer>("dds_knobs", 10, [](RecvBuffer) {}).GetSomeipAppInitState(), 0);
    auto sub = node.Subscribe<RecvBuffer>("someip_knobs", 10, [](RecvBuffer) {});
    // A start state other than 0 is only reported; it does not make the subscriber invalid.
    EXPECT_TRUE(sub);
    EXPECT_EQ(sub.GetSomeipAppInitState(), 3);
    EXPECT_EQ(node.Advertise<ShapeShifter>("someip_knobs").GetSomeipAppInitState(), 3);
    EXPECT_EQ(node.CreateMethodClient<int>("someip_knobs_m").GetSomeipAppInitState(), 3);
    tt::SetSomeipAppInitState(0);

    SomeipField("field_knobs", 20);
    tt::SetInvalidFieldClient(true);
    EXPECT_FALSE(node.CreateFieldClient<ShapeShifter>("field_knobs", FieldClientOptions<ShapeShifter>()));
    tt::SetInvalidFieldClient(false);
    // The same name and options succeed once the switch is off, so the failure above was not due
    // to the configuration.
    EXPECT_TRUE(node.CreateFieldClient<ShapeShifter>("field_knobs", FieldClientOptions<ShapeShifter>()));

    // After Shutdown the handle makes no more entities.
    node.Shutdown();
    // The event is still configured and was usable before, so it is the closed handle that
    // refuses.
    EXPECT_FALSE(node.Subscribe<RecvBuffer>("dds_knobs", 10, [](RecvBuffer) {}));
}

TEST_F(NodeTest, ASubscriberMadeBeforeTheConfigurationChangesKeepsItsOwn) {
    auto first = DdsEvent("dds_replace", "topic_old");
    NodeHandle node("");
    Inbox inbox;
    // The name is resolved once, while the subscription is made. Deleting and replacing the entry
    // afterwards must not move the subscription to the new topic.
    auto sub =
        node.Subscribe<RecvBuffer>("dds_replace", 10, [&](RecvBuffer b) { inbox.Add(std::move(b), {}); });
    ASSERT_TRUE(config::Config::DeleteDDSEventConfig("dds_replace"));
    DdsEvent("dds_replace", "topic_new");
    tt::TestPublisher newer("dds_replace");  // made with the new configuration
    // A second name for the old topic. The configuration name differs, but domain 3 and the topic
    // text are those of the subscription, and these decide who is connected.
    auto oldCfg = std::make_shared<config::DDSEventConfig>("dds_replace_old", false);
    oldCfg->SetDomainId(3);
    oldCfg->SetEventTopicName("topic_old");
    ASSERT_TRUE(config::Config::AddDDSEventConfig(oldCfg));
    tt::TestPublisher older("dds_replace_old");
    ASSERT_TRUE(older.WaitForSubscribers(1, 3000));
    // Sent before the old topic's sample. This publisher has no subscriber, and publishing still
    // succeeds.
    EXPECT_TRUE(newer.Publish(Bytes("new")));
    EXPECT_TRUE(older.Publish(Bytes("old")));
    ASSERT_TRUE(Eventually([&] { return inbox.Size() == 1; }));
    // Leaves time for a stray "new" to arrive before the exact comparison.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(inbox.texts, std::vector<std::string>{"old"});
}

TEST_F(NodeTest, DataPlaneChainsArriveAsPrivateBytesAndBuffers) {
    // The raw flag is set here, since the samples of this event carry a chain of buffers besides
    // their private bytes.
    DdsEvent("dds_raw", "topic_raw", true);
    NodeHandle node("");
    Inbox inbox;
    auto sub =
        node.SubscribeEx<RecvBuffer>("dds_raw", 10, [&](RecvBuffer b, SampleInfo i) { inbox.Add(b, i); });
    tt::TestPublisher pub("dds_raw");
    ASSERT_TRUE(pub.WaitForSubscribers(1, 3000));
    // The three buffers cover the combinations that matter: private bytes with data, data alone
    // and private bytes alone.
    ASSERT_TRUE(pub.PublishChain(
        Bytes("hdr"), {{Bytes("p0"), Bytes("data0")}, {{}, Bytes("d1")}, {Bytes("p2"), {}}}, Status::kError));
    // A chain without buffers is legal: its private bytes arrive and the buffer pointer is null,
    // as checked at the end.
    ASSERT_TRUE(pub.PublishChain(Bytes("empty"), {}));
    ASSERT_TRUE(Eventually([&] { return inbox.Size() == 2; }));
    // Read after the handler returned: the buffers live with the receive buffer.
    RecvBuffer b = inbox.buffers[0];
    EXPECT_EQ(Text(b), "hdr");
    EXPECT_EQ(inbox.infos[0].GetE2ECheckStatus(), Status::kError);
    // The receive buffer hands the chain out as an untyped pointer to its head, so the cast has to
    // match the type that was sent.
    auto* head = static_cast<dp::Mbuf*>(b.GetMbufPtr());
    ASSERT_EQ(dp::ChainLength(head), 3U);
    EXPECT_EQ(dp::ChainAt(head, 0)->priv, Bytes("p0"));
    EXPECT_EQ(dp::ChainAt(head, 0)->data, Bytes("data0"));
    EXPECT_EQ(dp::ChainAt(head, 1)->priv, Bytes(""));
    EXPECT_EQ(dp::ChainAt(head, 1)->data, Bytes("d1"));
    EXPECT_EQ(dp::ChainAt(head, 2)->priv, Bytes("p2"));
    // The last buffer came without data. It stays in the chain with valid length 0 and is not
    // dropped.
    EXPECT_EQ(dp::ValidLength(*dp::ChainAt(head, 2)), 0U);
    // An index past the end gives null, so a caller can walk the chain until it gets one.
    EXPECT_EQ(dp::ChainAt(head, 3), nullptr);
    EXPECT_EQ(Text(inbox.buffers[1]), "empty");
    EXPECT_EQ(inbox.buffers[1].GetMbufPtr(), nullptr);
}

TEST(ChainCodecTest, MalformedSamplesAreRefused) {
    dp::Mbuf head;
    head.priv = Bytes("pp");
    head.data = Bytes("0123456789");
    // Ten bytes are stored but four are valid, so the decoded buffer must hold "0123".
    head.length = 4;  // only the valid part travels
    dp::Mbuf second;
    second.data = Bytes("x");
    // The claimed length is cut down to the one byte that is there; copying 99 would read past the
    // vector.
    second.length = 99;  // never past the data area
    // The chain stores a plain pointer, so `second` must stay alive until the encoding is done.
    head.next.push_back(&second);
    tix::bus::Bytes body;
    ASSERT_TRUE(detail::EncodeChain(reinterpret_cast<const std::uint8_t*>("h"), 1, &head, body));
    auto ok = detail::DecodeChain(body);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->Head()->data, Bytes("0123"));
    EXPECT_EQ(ok->buffers[1]->data, Bytes("x"));

    // Tries every proper prefix, the empty one included. With the layout given in the header the
    // sample takes 1 + 4 bytes of private part, 4 of count, 14 for the first buffer and 9 for the
    // second, 32 in all, so a cut can fall inside any length field or data area.
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
        tix::bus::Bytes shorter(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(detail::DecodeChain(shorter), nullptr) << "cut at " << cut;
    }
    tix::bus::Bytes longer = body;
    // One byte too many is refused as well: a sample must be used up exactly.
    longer.push_back(0);
    EXPECT_EQ(detail::DecodeChain(longer), nullptr);
    // A buffer count far beyond what the bytes can hold.
    tix::bus::Bytes huge = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    // Read as little-endian, the private length is 0 and the count is 0x7FFFFFFF with no byte
    // after it. The decoder has to refuse the count instead of making room for that many buffers.
    EXPECT_EQ(detail::DecodeChain(huge), nullptr);
}

TEST_F(NodeTest, ShutdownWaitsForARunningCallbackAndNoneArrivesAfterIt) {
    DdsEvent("dds_quiesce", "topic_quiesce");
    NodeHandle node("");
    // Counts the callbacks in progress, so it must be 0 again when Shutdown returns.
    std::atomic<int> running{0};
    std::atomic<int> calls{0};
    std::atomic<bool> afterShutdown{false};
    std::atomic<bool> lateCall{false};
    auto sub = node.Subscribe<RecvBuffer>("dds_quiesce", 100, [&](RecvBuffer) {
        // Records the fault in a flag and leaves the check to the test thread.
        if (afterShutdown) {
            lateCall = true;
        }
        ++running;
        ++calls;
        // Keeps the callback busy long enough for Shutdown to overlap with it.
        std::this_thread::sleep_for(30ms);
        --running;
    });
    tt::TestPublisher pub("dds_quiesce");
    ASSERT_TRUE(pub.WaitForSubscribers(1, 3000));
    // Twenty samples at 30 ms each are about 600 ms of work, so many are still queued when
    // Shutdown is called and must be discarded.
    for (int i = 0; i < 20; ++i) {
        pub.Publish(Bytes("x"));
    }
    // Shutdown has to start while a callback is inside its sleep; otherwise the test would pass
    // without any waiting.
    ASSERT_TRUE(Eventually([&] { return running.load() == 1; }));
    node.Shutdown();
    EXPECT_EQ(running.load(), 0);
    // Set only after Shutdown has returned, so a callback that sees the flag is a late one.
    afterShutdown = true;
    const int seen = calls.load();
    for (int i = 0; i < 5; ++i) {
        pub.Publish(Bytes("y"));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(lateCall.load());
    // Neither the rest of the first twenty samples nor the five new ones may have been delivered.
    EXPECT_EQ(calls.load(), seen);
    // The front object outlives the node's Shutdown and tests false from then on.
    EXPECT_FALSE(sub);
    node.Shutdown();  // idempotent
}

TEST_F(NodeTest, ACallbackMayShutItsOwnSubscriptionDown) {
    DdsEvent("dds_self", "topic_self");
    NodeHandle node("");
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    std::mutex m;
    // Declared ahead of its subscription because the callback refers to it by reference.
    Subscriber sub;
    sub = node.Subscribe<RecvBuffer>("dds_self", 10, [&](RecvBuffer) {
        ++calls;
        std::lock_guard<std::mutex> lock(m);
        // A callback that ends its own subscription must not wait for itself, or it would never
        // return.
        sub.Shutdown();
        std::this_thread::sleep_for(150ms);  // still running after its own Shutdown
        finished = true;
    });
    tt::TestPublisher pub("dds_self");
    ASSERT_TRUE(pub.WaitForSubscribers(1, 3000));
    {
        // The callback needs this mutex before it can shut the subscription down, so holding it
        // here makes sure that both samples have been published by then. The second one is what
        // must be dropped.
        std::lock_guard<std::mutex> lock(m);
        pub.Publish(Bytes("a"));
        pub.Publish(Bytes("b"));
    }
    ASSERT_TRUE(Eventually([&] { return calls.load() >= 1; }));
    // Shorter than the callback's 150 ms, so the callback is normally still running when the
    // outside Shutdown below is called.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 1);
    // From outside, Shutdown waits for the callback that shut the
    // subscription down itself, before this test's objects go.
    sub.Shutdown();
    // The flag is set as the callback's last act, so finding it true shows that the outside
    // Shutdown waited although the subscription was already shut down.
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(NodeTest, ThreadGroupRunsTheCallbacksAndReleaseEndsThem) {
    DdsEvent("dds_group", "topic_group");
    NodeHandle node("");
    auto group = std::make_unique<utils::ThreadGroup>(1, 1024, 0);
    ASSERT_TRUE(group->Init());
    // The pool exists already; a second Init is refused and leaves it running.
    EXPECT_FALSE(group->Init());
    std::mutex m;
    std::string thread;
    std::atomic<int> calls{0};
    auto sub = node.Subscribe<RecvBuffer>(
        "dds_group", 20,
        [&](RecvBuffer) {
            // Larger than the 16 bytes a Linux thread name can take with its terminator.
            char name[32] = {0};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            std::lock_guard<std::mutex> lock(m);
            // Stored before the counter goes up, so a test that sees the count finds the name
            // complete.
            thread = name;
            ++calls;
        },
        group);
    tt::TestPublisher pub("dds_group");
    ASSERT_TRUE(pub.WaitForSubscribers(1, 3000));
    pub.Publish(Bytes("a"));
    ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
    {
        std::lock_guard<std::mutex> lock(m);
        // With start position 0, rfind can only match at the front, which makes this a prefix
        // test. The pool's threads carry the name given in ThreadGroup::Init, possibly with
        // something appended.
        EXPECT_EQ(thread.rfind("tixcom_grp", 0), 0U) << thread;
    }
    // Stops the pool and takes it out of the shared executor. The subscription still holds that
    // executor, whose Post then returns false.
    group->Release();
    group.reset();  // the subscription outlives its group: samples are dropped
    pub.Publish(Bytes("b"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 1);
    auto def = utils::ThreadGroup::GetDefaultThreadGroup();
    // The default group serves everyone who asks for it, so a single caller must not be able to
    // stop it. Release returns early because the fixed executor is set.
    def->Release();  // ignored
    EXPECT_TRUE(def->IsInitialized());
}

TEST_F(NodeTest, WaitForFlushReturnsOnceSubscribersTookTheSamples) {
    DdsEvent("dds_flush", "topic_flush");
    NodeHandle node("");
    Inbox inbox;
    auto pub = node.Advertise<ShapeShifter>("dds_flush");
    ASSERT_TRUE(pub);
    EXPECT_TRUE(pub.GetAdapter()->WaitForFlush(100));  // nobody to wait for
    auto sub = node.Subscribe<RecvBuffer>("dds_flush", 1000, [&](RecvBuffer b) { inbox.Add(b, {}); });
    // A new subscription is found by the publisher some time later, so the count is polled before
    // anything is sent.
    ASSERT_TRUE(Eventually([&] { return pub.GetSubscriberCount() == 1; }));
    // 1 << 20 is 1048576 bytes, so the twenty samples add up to 20 MiB and the flush has real work
    // to wait for. The queue of 1000 holds them all.
    std::vector<std::uint8_t> big(1 << 20, 7);
    ShapeShifter v;
    v.Read(big.data(), big.size());
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pub.Publish(v));
    }
    EXPECT_TRUE(pub.GetAdapter()->WaitForFlush(10000));
    // A flush confirms that the subscriber took the samples, not that its handler is done with
    // them, so the inbox still has to be polled.
    EXPECT_TRUE(Eventually([&] { return inbox.Size() == 20; }));
}

TEST_F(NodeTest, MethodCallsGetEveryKindOfReply) {
    SomeipMethod("calc", 50);
    tt::FakeMethodServer server("calc");
    ASSERT_TRUE(server.Valid());
    NodeHandle node("");
    MethodClient client = node.CreateMethodClient<int>("calc");
    ASSERT_TRUE(client);

    // One reply the server is told to give, with the error code and reply text the client must
    // then see.
    struct Case {
        tt::ReplySpec spec;
        std::uint8_t code;
        std::string reply;
    };
    // The fields are kind, payload, echo the request, e2e state, error domain and error code.
    tt::ReplySpec value{tt::ReplyKind::kValue, Bytes("42"), false, 0, 0, 0};
    tt::ReplySpec echoE2E{tt::ReplyKind::kValue, {}, true, 3, 0, 0};
    // A domain with its top bit set and a negative code show that all 64 bits and the sign survive
    // the reply header.
    tt::ReplySpec appError{tt::ReplyKind::kApplicationError, {}, false, 0, 0x8000000000000001ULL, -7};
    tt::ReplySpec failure{tt::ReplyKind::kFailure, {}, false, 0, 0, 0};
    tt::ReplySpec drop{tt::ReplyKind::kDrop, {}, false, 0, 0, 0};
    // The expected codes are 0 for a value, 4 for an application error, 3 for a failure and 5 for
    // a dropped call. With echo set, the reply text is the request itself.
    const Case cases[] = {
        {value, 0, "42"}, {echoE2E, 0, "req"}, {appError, 4, ""}, {failure, 3, ""}, {drop, 5, ""}};
    for (const Case& c : cases) {
        server.SetReply(c.spec);
        // New in each round, so an empty text after an error shows that nothing was written and is
        // not left over from the case before.
        ShapeShifter reply;
        MethodClientResult r = client.SyncCall(Value("req"), reply, 3000ms);
        EXPECT_EQ(r.GetErrorCode(), c.code);
        EXPECT_EQ(Text(reply), c.reply);
        // Zero in each case but the echo, where the 3 set by the server must come through.
        EXPECT_EQ(r.GetE2ECheckState(), c.spec.e2e);
        if (c.code == 4) {
            EXPECT_EQ(r.GetErrorDomainId(), 0x8000000000000001ULL);
            EXPECT_EQ(r.GetErrorDomainCode(), -7);
        }
    }
    EXPECT_EQ(server.LastRequest(), Bytes("req"));

    // The server takes the call and stays silent, so the client's own limit has to end it, with
    // code 1.
    server.SetReply({tt::ReplyKind::kNone, {}, false, 0, 0, 0});
    ShapeShifter reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.SyncCall(Value("req"), reply, 100ms).GetErrorCode(), 1);  // time-out
    // A time-out must not come early; how late it may be is left open because the machine can be
    // busy.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(NodeTest, ShutdownWakesACallerBlockedInSyncCall) {
    auto m = std::make_shared<config::DDSMethodConfig>("slow");
    m->SetDomainId(4);
    m->SetRequestTopicName("slow_req");
    ASSERT_TRUE(config::Config::AddDDSMethodConfig(m));
    SomeipMethod("unserved", 52);
    tt::FakeMethodServer server("slow", {tt::ReplyKind::kNone, {}, false, 0, 0, 0});
    auto node = std::make_shared<NodeHandle>("");
    MethodClient client = node->CreateMethodClient<int>("slow");
    // Nobody serves this method, so a call on it waits for a server and not for an answer.
    MethodClient unserved = node->CreateMethodClient<int>("unserved");
    std::atomic<int> code{-1};
    std::thread caller([&] {
        ShapeShifter reply;
        // 14400 seconds are four hours, so only the shutdown can end this call within the test.
        code = client.SyncCall(Value("x"), reply, std::chrono::seconds(14400)).GetErrorCode();
    });
    // A short call waits for a server past its own limit, which is its answer's.
    std::atomic<int> unservedCode{-1};
    // Not atomic: it is written by the caller thread and read after that thread was joined.
    std::chrono::steady_clock::time_point unservedEnd;
    std::thread unservedCaller([&] {
        ShapeShifter reply;
        unservedCode = unserved.SyncCall(Value("y"), reply, 100ms).GetErrorCode();
        unservedEnd = std::chrono::steady_clock::now();
    });
    // Once the server has the call, the first caller is known to be waiting for its answer.
    ASSERT_TRUE(server.WaitForCalls(1, 3000));
    // Three times the 100 ms limit of the unserved call, which must still be waiting after this.
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    node->Shutdown();
    // The second call checks that shutting down twice is harmless while callers are waking up.
    node->Shutdown();
    caller.join();
    unservedCaller.join();
    // Both callers must be released by the shutdown itself, well before any limit of theirs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Code 2 ends both kinds of waiting, the one for an answer and the one for a server.
    EXPECT_EQ(code.load(), 2);
    EXPECT_EQ(unservedCode.load(), 2);
    // Had the limit of 100 ms applied, the end would lie about 200 ms before `start`.
    EXPECT_GE(unservedEnd, start) << "the call gave up on its server before the shutdown";
    ShapeShifter reply;
    // After the shutdown a new call fails at once with the same code.
    EXPECT_EQ(client.SyncCall(Value("x"), reply, 100ms).GetErrorCode(), 2);
}

// A server found only after a short call's limit still gets the call: method
// calls, field gets and sets alike.
TEST_F(NodeTest, AShortCallReachesAServerOfferedAfterItsLimit) {
    SomeipMethod("late", 53);
    // With base 70 the getter is method 71 and the setter 72 of the field's service.
    SomeipField("latefield", 70);
    NodeHandle node("");
    MethodClient method = node.CreateMethodClient<int>("late");
    auto field = node.CreateFieldClient<ShapeShifter>("latefield", FieldClientOptions<ShapeShifter>());
    ASSERT_TRUE(method);
    ASSERT_TRUE(field);
    // The replies are declared before the futures. A future from std::async waits in its
    // destructor, and locals go in reverse order, so a call still running at an early return
    // writes into an object that exists.
    ShapeShifter methodReply;
    ShapeShifter getReply;
    ShapeShifter setReply;
    constexpr auto kLimit = 200ms;
    // The async policy gives each call a thread of its own; a deferred call would not start before
    // its result is asked for, when the servers are already there.
    auto call =
        std::async(std::launch::async, [&] { return method.SyncCall(Value("m"), methodReply, kLimit); });
    auto get = std::async(std::launch::async, [&] { return field.GetGetter().SyncCall(getReply, kLimit); });
    auto set = std::async(std::launch::async,
                          [&] { return field.GetSetter().SyncCall(Value("s"), setReply, kLimit); });
    // 3 x 200 ms puts the servers 400 ms past the limit of the calls.
    std::this_thread::sleep_for(3 * kLimit);
    tt::FakeMethodServer methodServer("late", {tt::ReplyKind::kValue, Bytes("42"), false, 0, 0, 0});
    tt::FakeFieldServer fieldServer("latefield");
    ASSERT_TRUE(methodServer.Valid());
    ASSERT_TRUE(fieldServer.Valid());
    // Sent: answered (0), or not within the limit on a busy machine (1); never "not available".
    struct Case {
        const char* what;
        // A future cannot be copied, so the table refers to it. The loop below must not be const,
        // since get changes the future, and it can be called just once.
        std::future<MethodClientResult>& result;
        const ShapeShifter& reply;
        std::string answer;  // empty: any (the getter answers the value of the moment)
    };
    Case cases[] = {
        {"method", call, methodReply, "42"}, {"get", get, getReply, ""}, {"set", set, setReply, "s"}};
    for (Case& c : cases) {
        const std::uint8_t code = c.result.get().GetErrorCode();
        EXPECT_TRUE(code == 0 || code == 1) << c.what << ": code " << static_cast<int>(code);
        // After a time-out the reply holds nothing to compare, so the text is checked for answered
        // calls alone.
        if (code == 0 && !c.answer.empty()) {
            EXPECT_EQ(Text(c.reply), c.answer) << c.what;
        }
    }
    // Checked even if the client timed out waiting for the answer: the call itself must have
    // reached the server.
    EXPECT_TRUE(methodServer.WaitForCalls(1, 3000));
    EXPECT_EQ(methodServer.LastRequest(), Bytes("m"));
    // Exactly one get and one set: waiting for the server must not lead to a call being sent
    // twice.
    EXPECT_TRUE(Eventually([&] { return fieldServer.GetCalls() == 1U && fieldServer.SetCalls() == 1U; }));
    EXPECT_EQ(fieldServer.LastSetValue(), Bytes("s"));
}

TEST_F(NodeTest, FieldClientGetsSetsAndIsNotified) {
    // With base 60 the client subscribes to event 60 and calls methods 61 and 62.
    SomeipField("lamp", 60);
    tt::FakeFieldServer server("lamp");
    ASSERT_TRUE(server.Valid());
    NodeHandle node("");
    Inbox notes;
    auto options = std::make_unique<FieldClientOptions<ShapeShifter>>();
    options->SetSubscribeQueueSize(10);
    options->SetSendSubscribeEventGroup(true);
    // Wraps the value's bytes in a receive buffer so that the inbox for events can be used for
    // notifications too.
    options->SetNotifierHandler(
        [&](const ShapeShifter& v, const SampleInfo& info) { notes.Add(RecvBuffer(v.GetBytes()), info); });
    FieldClient<ShapeShifter> client = node.CreateFieldClient<ShapeShifter>("lamp", options);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client.GetGetter());
    ASSERT_TRUE(client.GetSetter());
    // A notification sent before the client has joined could be missed.
    ASSERT_TRUE(server.WaitForSubscribers(1, 3000));

    ASSERT_TRUE(server.Notify(Bytes("on"), 2));
    ASSERT_TRUE(Eventually([&] { return notes.Size() == 1; }));
    EXPECT_EQ(notes.texts[0], "on");
    // The number 2 given to Notify arrives as kWrongSequence.
    EXPECT_EQ(notes.infos[0].GetE2ECheckStatus(), Status::kWrongSequence);

    ShapeShifter got;
    EXPECT_EQ(client.GetGetter().SyncCall(got, 3000ms).GetErrorCode(), 0);
    // The getter answers the value last notified, so notification and get agree.
    EXPECT_EQ(Text(got), "on");

    ShapeShifter setReply;
    EXPECT_EQ(client.GetSetter().SyncCall(Value("off"), setReply, 3000ms).GetErrorCode(), 0);
    // The answer to a set carries the new value back to the caller.
    EXPECT_EQ(Text(setReply), "off");
    EXPECT_EQ(server.LastSetValue(), Bytes("off"));
    ASSERT_TRUE(Eventually([&] { return notes.Size() == 2; }));  // a set value is notified
    EXPECT_EQ(notes.texts[1], "off");

    server.SetGetterReply({tt::ReplyKind::kApplicationError, {}, false, 5, 9, 1});
    MethodClientResult r = client.GetGetter().SyncCall(got, 3000ms);
    // The result's code 4 says that the server answered with an error; the error's own domain 9
    // and code 1 are separate values. The e2e state 5 is passed on with an error too.
    EXPECT_EQ(r.GetErrorCode(), 4);
    EXPECT_EQ(r.GetE2ECheckState(), 5);

    // Ends the notifications along with the getter and setter, although the client object still
    // exists.
    node.Shutdown();
    server.Notify(Bytes("late"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(notes.Size(), 2U);
}

// ---- registration hooks ----

struct Recorder final : tix::tixcm::tixwardend::TixWardendInterface {
    // The hooks run on the runtime's callback thread while the test reads the fields.
    std::mutex mutex;
    int initializeAll{0};
    std::vector<std::string> nodes;
    std::vector<std::uint16_t> services;
    std::vector<std::pair<bool, tix::tixcm::tixwardend::EventInfoMap>> events;
    // Each withdrawal maps the key from registration to the description registered under it.
    std::vector<std::pair<bool, std::map<std::uint32_t, tix::tixcm::tixwardend::EventInfoMap>>> withdrawn;
    std::vector<bool> methods;
    std::vector<bool> fields;
    std::vector<tix::tixcm::tixwardend::EventE2EConfigInfo> e2e;

    void InitializeAll() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++initializeAll;
    }
    // Two hooks share this name: the one with a number receives a service id, the one with a
    // string the node name.
    void RegisterNodePid(std::uint16_t id) override {
        std::lock_guard<std::mutex> lock(mutex);
        services.push_back(id);
    }
    void RegisterNodePid(const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex);
        nodes.push_back(name);
    }
    void RegisterEventInfoToWardend(const tix::tixcm::tixwardend::EventInfoMap& m, bool isPub) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(isPub, m);
    }
    void UnregisterEventInfoToWardend(const std::map<std::uint32_t, tix::tixcm::tixwardend::EventInfoMap>& m,
                                      bool isPub) override {
        std::lock_guard<std::mutex> lock(mutex);
        withdrawn.emplace_back(isPub, m);
    }
    void RegisterMethodInfoToWardend(const tix::tixcm::tixwardend::MethodInfoMap&, bool isPub) override {
        std::lock_guard<std::mutex> lock(mutex);
        methods.push_back(isPub);
    }
    void UnregisterMethodInfoToWardend(const std::map<std::uint32_t, tix::tixcm::tixwardend::MethodInfoMap>&,
                                       bool) override {}
    void RegisterFieldInfoToWardend(const tix::tixcm::tixwardend::FieldInfoMap&, bool isPub) override {
        std::lock_guard<std::mutex> lock(mutex);
        fields.push_back(isPub);
    }
    void UnregisterFieldInfoToWardend(const std::map<std::uint32_t, tix::tixcm::tixwardend::FieldInfoMap>&,
                                      bool) override {}
    using ModeHandler = std::function<void(const tix::cm::utils::LatencyAnalysisMode&)>;
    using QueryHandler = std::function<tix::cm::utils::LatencyResult()>;
    std::vector<std::pair<bool, ModeHandler>> modes;  // isPub, handler
    std::vector<std::pair<tix::cm::type::DriverType, QueryHandler>> queries;
    tix::cm::type::QcxListenerParams listener;
    int listenerAsks{0};

    void RegisterLatencyMode(ModeHandler h, const tix::tixcm::tixwardend::EventInfoMap& m,
                             bool isPub) override {
        std::lock_guard<std::mutex> lock(mutex);
        // A handler counts only if it comes with the event it belongs to, so the tests' counts
        // also prove that a description was passed.
        if (!m.empty()) {
            modes.emplace_back(isPub, std::move(h));
        }
    }
    void RegisterLatencyQuery(QueryHandler h, const std::shared_ptr<tix::cm::type::EventInfo>& e,
                              tix::cm::type::DriverType driver) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (e != nullptr) {
            queries.emplace_back(driver, std::move(h));
        }
    }
    void RegisterE2EInfoToWardend(const std::vector<tix::tixcm::tixwardend::EventE2EConfigInfo>& v) override {
        std::lock_guard<std::mutex> lock(mutex);
        e2e.insert(e2e.end(), v.begin(), v.end());
    }
    tix::cm::type::QcxListenerParams GetWardendClientListener() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++listenerAsks;
        // Read under the lock, so a test can replace the listener between two subscriptions.
        return listener;
    }
};

// Collects time-out reports in the order sample index, publisher process, subscriber process and
// driver, which is how the test picks them out again.
struct LateSamples final : tix::cm::type::SubscriberListener {
    std::mutex mutex;
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, tix::cm::type::DriverType>> seen;
    void OnSampleTimeout(const tix::cm::type::ListenerTimeoutInfo& info,
                         tix::cm::type::DriverType d) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(info.GetSampleIndex(), info.GetPubPid(), info.GetSubPid(), d);
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

TEST_F(NodeTest, InitAndEntitiesReportToTheRegistrationClient) {
    auto rec = std::make_shared<Recorder>();
    // Registered before Init, since the reports of Init are part of what is checked.
    ASSERT_TRUE(tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(rec));

    tt::SetInitFails(true);
    // The refused call must leave the node uninitialised, otherwise the Init below would fail as a
    // repeated one.
    EXPECT_FALSE(Init(InitOption("n", "/ns")));
    tt::SetInitFails(false);
    InitOption option("UndefinedNodeName", "/tixevent/echo");
    option.SetAccessControl(tix::cm::type::IamControlType::CHECK_AND_LOG);
    option.SetSecurityContext("dfx_tool_t");
    ASSERT_TRUE(Init(option));
    EXPECT_TRUE(IsInitialized());
    // The second Init is refused and its option is discarded, as the two checks below show.
    EXPECT_FALSE(Init(InitOption("again", "/x")));
    EXPECT_EQ(GetInitOption().GetNodeNamespace(), "/tixevent/echo");
    EXPECT_EQ(GetInitOption().GetSecurityContext(), "dfx_tool_t");

    auto cfg = DdsEvent("dds_hooks", "topic_hooks");
    // Changes the object already in the store. It has to happen before the entities are made,
    // because their descriptions are expected to include it.
    cfg->SetE2EConfig(std::make_shared<config::E2EConfig>(config::E2EProfile::PROFILE_5, 11));
    SomeipMethod("hooks_m", 70);
    SomeipField("hooks_f", 80);
    {
        // The block ends the node and its entities, which is what triggers the withdrawals
        // examined afterwards.
        NodeHandle node("");
        auto pub = node.Advertise<ShapeShifter>("dds_hooks");
        auto sub = node.Subscribe<RecvBuffer>("dds_hooks", 10, [](RecvBuffer) {});
        auto client = node.CreateMethodClient<int>("hooks_m");
        tt::FakeFieldServer field("hooks_f");
        ASSERT_TRUE(Eventually([&] {
            // The predicate locks for itself, because the callback thread is still adding reports.
            std::lock_guard<std::mutex> lock(rec->mutex);
            return rec->events.size() >= 2 && !rec->methods.empty() && !rec->fields.empty() &&
                   !rec->e2e.empty();
        }));
    }
    // Each withdrawal carries the description that was registered.
    auto publisherWithdrawn = [&] {
        std::lock_guard<std::mutex> lock(rec->mutex);
        auto registered = rec->events[0].second.at(tix::cm::type::DriverType::DDS);
        for (auto& w : rec->withdrawn) {
            for (auto& kv : w.second) {
                auto it = kv.second.find(tix::cm::type::DriverType::DDS);
                // Compares pointers: the withdrawal must carry the same description object, not an
                // equal copy. `w.first` restricts the search to publishers.
                if (w.first && it != kv.second.end() && it->second == registered) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(Eventually(publisherWithdrawn));
    // Held from here on, so the lists cannot change while they are compared.
    std::lock_guard<std::mutex> lock(rec->mutex);
    // Three calls of Init were made and two were refused; only the successful one may be reported.
    EXPECT_EQ(rec->initializeAll, 1);
    EXPECT_EQ(rec->nodes, std::vector<std::string>{"UndefinedNodeName"});
    // Searched for rather than compared by position, since the other entities may report services
    // as well.
    EXPECT_NE(std::find(rec->services.begin(), rec->services.end(), 77), rec->services.end());
    ASSERT_TRUE(rec->events[0].first);  // the publisher came first
    auto dds = std::dynamic_pointer_cast<tix::cm::driver::dds::DDSEventInfo>(
        rec->events[0].second.at(tix::cm::type::DriverType::DDS));
    ASSERT_NE(dds, nullptr);
    EXPECT_EQ(dds->GetTopicName(), "topic_hooks");
    EXPECT_EQ(dds->GetDomainId(), 3);
    EXPECT_EQ(dds->GetServiceId(), 77);
    // The description holds the instance as text, while the configuration was given the number 5.
    EXPECT_EQ(dds->GetInstanceId(), "5");
    EXPECT_EQ(dds->GetDataTypeName(), "Typedds_hooks");
    EXPECT_EQ(dds->GetInstanceShortName().at(tix::cm::type::ServiceRole::PROVIDER), "/test/dds_hooks");
    // Both sides are sets, so the order in which the modes were configured does not matter.
    EXPECT_EQ(dds->GetTransportQos(),
              (std::set<tix::cm::driver::dds::TransportQos>{tix::cm::driver::dds::TransportQos::UDP,
                                                            tix::cm::driver::dds::TransportQos::SHM}));
    ASSERT_NE(dds->GetE2EConfig(), nullptr);
    EXPECT_EQ(dds->GetE2EConfig()->dataId, 11u);
    // The second report is the subscriber's.
    EXPECT_FALSE(rec->events[1].first);
    // A method client is the using side and reports false; the field server below is the providing
    // side and reports true.
    EXPECT_EQ(rec->methods[0], false);
    EXPECT_EQ(rec->fields[0], true);
    EXPECT_EQ(rec->e2e[0].eventTopicName, "topic_hooks");
    Shutdown();
    EXPECT_FALSE(IsInitialized());
}

// The runtime hands every event's latency handlers to the client and
// measures for real: a subscriber measures only samples its publisher timed,
// and only while its own analysis is on.
TEST_F(NodeTest, LatencyHandlersMeasureTimedSamplesWhileSwitchedOn) {
    auto rec = std::make_shared<Recorder>();
    ASSERT_TRUE(tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(rec));
    DdsEvent("dds_latency", "topic_latency");
    NodeHandle node("");
    auto pub = node.Advertise<ShapeShifter>("dds_latency");
    std::atomic<int> got{0};
    auto sub = node.Subscribe<RecvBuffer>("dds_latency", 50, [&](RecvBuffer) { ++got; });
    // The publisher and the subscriber each hand over a mode handler, but only the subscriber a
    // query handler, hence two and one.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(rec->mutex);
        return rec->modes.size() == 2U && rec->queries.size() == 1U && pub.GetSubscriberCount() == 1U;
    }));
    Recorder::ModeHandler pubMode;
    Recorder::ModeHandler subMode;
    Recorder::QueryHandler query;
    {
        std::lock_guard<std::mutex> lock(rec->mutex);
        ASSERT_TRUE(rec->modes[0].first);  // the publisher's, registered first
        EXPECT_FALSE(rec->modes[1].first);
        // The handlers are copied out and called later without the recorder's lock.
        pubMode = rec->modes[0].second;
        subMode = rec->modes[1].second;
        EXPECT_EQ(rec->queries[0].first, tix::cm::type::DriverType::DDS);
        query = rec->queries[0].second;
        EXPECT_EQ(rec->listenerAsks, 1);  // the subscriber asked for its listener
    }
    // Waits for the exact number of deliveries, so no sample of one case can drift into the period
    // of the next. An ASSERT in here leaves the lambda, not the test.
    auto PublishAndWait = [&](int n) {
        const int before = got.load();
        for (int i = 0; i < n; ++i) {
            pub.Publish(Value("x"));
        }
        ASSERT_TRUE(Eventually([&] { return got.load() == before + n; }));
    };
    struct Case {
        const char* what;
        std::uint8_t pubOn;
        std::uint8_t subOn;
        bool measured;
    };
    // All four combinations are tried, because a latency needs both ends: the publisher must time
    // the sample and the subscriber must be analysing.
    for (const Case& c : {Case{"both off", 0U, 0U, false}, Case{"only the subscriber", 0U, 1U, false},
                          Case{"only the publisher", 1U, 0U, false}, Case{"both on", 1U, 1U, true}}) {
        pubMode(c.pubOn);
        subMode(c.subOn);
        // A query ends the current period, so this one throws away what earlier cases measured.
        query();  // a new period
        PublishAndWait(3);
        const auto r = query();
        if (c.measured) {
            EXPECT_GT(r.maximum, 0U) << c.what;
            EXPECT_LE(r.minimum, r.average) << c.what;
            EXPECT_LE(r.average, r.maximum) << c.what;
            EXPECT_LT(r.maximum, 5000000000ULL) << c.what;
        } else {
            // Zero stands for nothing measured, although three samples were delivered.
            EXPECT_EQ(r.maximum, 0U) << c.what;
            EXPECT_EQ(r.average, 0U) << c.what;
        }
    }
    const auto empty = query();  // nothing arrived since the last query
    EXPECT_EQ(empty.maximum, 0U);
    node.Shutdown();
    // The copies held here outlast the publisher and the subscriber, so the handlers must not
    // depend on either being alive.
    pubMode(0U);  // the client may still call the handlers of gone entities
    EXPECT_EQ(query().maximum, 0U);
}

// A subscription asks the client for its time-out listener and tells it of
// every sample that reaches the application later than the threshold.
TEST_F(NodeTest, SamplesLaterThanTheListenersThresholdAreReported) {
    auto rec = std::make_shared<Recorder>();
    auto late = std::make_shared<LateSamples>();
    // Sanitizers slow every delivery down: threshold and hold-up scale together.
#if defined(TIX_TSAN) || defined(TIX_ASAN)
    constexpr int kSlow = 10;
#else
    constexpr int kSlow = 1;
#endif
    // The threshold is 5 against a hold-up of 40 ms, or 50 against 400 ms under a sanitizer, so
    // the proportion stays the same.
    late->SetTimeoutThreshold(5U * kSlow);
    // Must be in place before the subscription is made, since that is when the listener is asked
    // for.
    rec->listener = {late, 2U};
    ASSERT_TRUE(tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(rec));
    DdsEvent("dds_late", "topic_late");
    NodeHandle node("");
    auto pub = node.Advertise<ShapeShifter>("dds_late");
    std::atomic<int> got{0};
    auto sub = node.Subscribe<RecvBuffer>("dds_late", 10, [&](RecvBuffer) {
        // Only the first callback sleeps. The second sample is already queued by then, so its
        // delay comes from waiting and not from its own handler.
        if (++got == 1) {
            std::this_thread::sleep_for(40ms * kSlow);  // the second sample waits behind this one
        }
    });
    // That the client was asked does not yet mean that the subscription has its answer, hence the
    // further wait below.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(rec->mutex);
        return rec->listenerAsks == 1 && pub.GetSubscriberCount() == 1U;
    }));
    // The answer is handed over on the runtime's callback thread, in order.
    std::promise<void> handedOver;
    // Tasks on this executor run in order, so when this one runs, the hand-over posted before it
    // is complete.
    tix::bus::CallbackExecutor()->Post([&] { handedOver.set_value(); });
    ASSERT_EQ(handedOver.get_future().wait_for(3s), std::future_status::ready);
    pub.Publish(Value("a"));
    pub.Publish(Value("b"));
    ASSERT_TRUE(Eventually([&] { return got.load() == 2; }));
    // The second sample of that publisher is reported; on a loaded machine the first may be late too.
    auto secondReported = [&] {
        std::lock_guard<std::mutex> lock(late->mutex);
        for (const auto& seen : late->seen) {
            // The index is a text counted from 1 for each publisher, so "2" is the sample that
            // waited.
            if (std::get<0>(seen) == "2") {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(Eventually(secondReported));
    std::size_t reported = 0U;
    {
        std::lock_guard<std::mutex> lock(late->mutex);
        reported = late->seen.size();
        // Two samples were published, so more than two reports would mean that one was reported
        // twice.
        EXPECT_LE(reported, 2U);
        for (const auto& seen : late->seen) {
            // Publisher and subscriber live in this test process, so both process ids are its own.
            EXPECT_EQ(std::get<1>(seen), static_cast<std::uint32_t>(getpid()));
            EXPECT_EQ(std::get<2>(seen), static_cast<std::uint32_t>(getpid()));
            EXPECT_EQ(std::get<3>(seen), tix::cm::type::DriverType::DDS);
        }
    }
    // Without a listener (kind 0) nothing is watched.
    {
        // The callback thread reads the listener under the same lock.
        std::lock_guard<std::mutex> lock(rec->mutex);
        rec->listener = {};
    }
    DdsEvent("dds_late2", "topic_late2");
    std::atomic<int> got2{0};
    auto pub2 = node.Advertise<ShapeShifter>("dds_late2");
    auto sub2 = node.Subscribe<RecvBuffer>("dds_late2", 10, [&](RecvBuffer) {
        if (++got2 == 1) {
            // The same hold-up as before, so the second sample is just as late and would be
            // reported if anything were watching.
            std::this_thread::sleep_for(40ms * kSlow);
        }
    });
    ASSERT_TRUE(Eventually([&] { return pub2.GetSubscriberCount() == 1U; }));
    pub2.Publish(Value("a"));
    pub2.Publish(Value("b"));
    ASSERT_TRUE(Eventually([&] { return got2.load() == 2; }));
    // Compared with the count taken earlier, since on a slow machine that can be one or two.
    EXPECT_EQ(late->Count(), reported);
    node.Shutdown();
}

}  // namespace
