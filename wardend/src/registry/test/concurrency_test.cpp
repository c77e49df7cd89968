// Registrations, withdrawals, queries and client-list changes from several
// threads at once. Meant to run under ThreadSanitizer (scripts/test.sh --tsan):
// a lock taken out of order or a member touched without its lock shows up
// there; here the answers must stay consistent.
#include <atomic>
#include <thread>

#include "registry_fixture.h"

namespace tix {
namespace wardend {
namespace test {
namespace {

class ConcurrencyTest : public RegistryTest {
  protected:
    // The base SetUp has to run first, since the level and sink set here replace what it leaves in
    // the log manager.
    void SetUp() override {
        RegistryTest::SetUp();
        log::LogManager::GetInstance().SetLevel(log::LogLevel::kVerbose);
        log::LogManager::GetInstance().SetSink(nullptr);  // every line is built, none kept
    }
};

TEST_F(ConcurrencyTest, RegistriesStayConsistentUnderConcurrentUse) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 150;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};

    auto writer = [&](int id) {
        // The remainders make keys collide on purpose. Service ids repeat every 7 rounds and
        // topics every 5, so 150 rounds run through the 35 pairs more than four times, and the
        // writers meet on the same entries under different app names.
        for (int round = 0; round < kRounds; ++round) {
            Entity e{"app" + std::to_string(id), "h" + std::to_string(id) + "-" + std::to_string(round % 3),
                     (round % 2) == 0};
            e.serviceId = static_cast<std::uint16_t>(round % 7);
            e.topic = "/t" + std::to_string(round % 5);
            e.name = "/svc/E" + std::to_string(round % 5);
            NodeStateCheck::GetInstance()->RegisterClientHandle(e.app, e.handle);
            auto& events = EventInfoManage::GetInstance();
            auto& methods = MethodInfoManage::GetInstance();
            auto& fields = FieldInfoManage::GetInstance();
            // Rounds divisible by three register over SOME/IP, the others over DDS, so both
            // bindings are changed while readers walk them.
            if (!events.RegisterEventInfoCallback(round % 3 == 0 ? SomeipEvent(e) : DdsEvent(e), e.pub,
                                                  e.handle)) {
                ++failures;
            }
            if (!methods.RegisterMethodInfoCallback(DdsMethod(e), e.pub, e.handle)) {
                ++failures;
            }
            if (!fields.RegisterFieldInfoCallback(round % 2 == 0 ? DdsField(e) : SomeipField(e), e.pub,
                                                  e.handle)) {
                ++failures;
            }
            // Rounds divisible by four are even, so these withdrawals act for publishers only.
            // Their results are ignored because a miss is legitimate: round 0 registers a SOME/IP
            // event but withdraws a DDS one, and another writer may have taken over the entry.
            if (round % 4 == 0) {
                events.UnregisterEventInfoCallback(DdsEvent(e), e.pub, e.handle);
                methods.UnregisterMethodInfoCallback(DdsMethod(e), e.pub, e.handle);
                fields.UnregisterFieldInfoCallback(DdsField(e), e.pub, e.handle);
            }
            IncomingNodeInfo node;
            node.nodeName = e.app;
            node.pid = round;
            // Rounds 9, 19 and so on up to 149 report the node as leaving, the others as present.
            node.isRegister = round % 10 != 9;
            node.handle = e.handle;
            NodeInfoManage::GetInstance().RegisterNodePidInfoCallback(node);
        }
    };
    auto reader = [&]() {
        while (!stop.load()) {
            EventInfoManage::GetInstance().QueryEventInfoCallback("ALL");
            MethodInfoManage::GetInstance().QueryMethodInfoCallback("ALL");
            FieldInfoManage::GetInstance().QueryFieldInfoCallback("ALL");
            ServiceInfoManage::GetInstance().QueryServiceInfoCallback("ALL");
            NodeInfoManage::GetInstance().QueryNodeInfoCallback("app1");
            NodeInfoManage::GetInstance().QueryNodeInfoCallback("ALL");
            QueryDataTypeIndex index;
            index.type = "/svc/E1";
            index.domainId = 1000;
            EventShowManage::QueryEventTypeCallback(index);
            EventShowManage::QueryMethodTypeCallback(index);
        }
    };
    auto clients = [&]() {
        int turn = 0;
        while (!stop.load()) {
            // Lists one of the three handles of each writer as live, so handles are dropped while
            // their writers are still registering with them. On turn 4, for instance, h0-1 to h3-1
            // stay.
            std::vector<std::string> live;
            for (int id = 0; id < kWriters; ++id) {
                live.push_back("h" + std::to_string(id) + "-" + std::to_string(turn % 3));
            }
            NodeStateCheck::GetInstance()->CleanInvalidClientHandle(live);
            ++turn;
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kWriters; ++id) {
        threads.emplace_back(writer, id);
    }
    std::thread r1(reader);
    std::thread r2(reader);
    std::thread c(clients);
    // The writers end by themselves, the readers and the client thread only once stop is set.
    // Joining those first would hang, and setting stop earlier would end the overlap that the test
    // needs.
    for (auto& t : threads) {
        t.join();
    }
    stop = true;
    r1.join();
    r2.join();
    c.join();

    EXPECT_EQ(failures.load(), 0);
    // Every writer's key space is small: entries are bounded by the keys used.
    EXPECT_LE(EventInfoManage::GetInstance().SizeForTest(), 2U * 7U * 5U);
    // Every reported entry is self-consistent: an online publisher has a name,
    // no subscriber is listed twice.
    for (const auto& e : EventInfoManage::GetInstance().QueryEventInfoCallback("ALL")) {
        EXPECT_TRUE(!e.isPubOnline || !e.pub.empty());
        std::set<std::string> unique(e.subs.begin(), e.subs.end());
        EXPECT_EQ(unique.size(), e.subs.size());
    }
}

}  // namespace
}  // namespace test
}  // namespace wardend
}  // namespace tix
