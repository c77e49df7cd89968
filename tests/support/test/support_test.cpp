// GCC 12 under -fsanitize=address takes the moved map of the tools proxy's
// error result for uninitialised (a false positive in the variant's move).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ara/com/internal/proxy/proxy_adapter.h"
#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/fake_daemon.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/wait.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace ts = tix::testsupport;
namespace w = tix::wardend;
using namespace std::chrono_literals;

namespace {

// The runtime reads its directory once: one for the whole binary.
const ts::RuntimeDirScope gRuntime("tix-support-test");

// lstat looks at the entry itself, so a dangling link still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The link inside the tree is the point of this test: a removal that followed it would delete
// "keep" in the other directory.
TEST(TempDir, RemovesItsTreeButNothingALinkPointsTo) {
    ts::TempDir outside("tix-support-outside");
    std::ofstream(outside / "keep") << "keep";
    std::string path;
    {
        ts::TempDir dir("tix-support");
        path = dir.Path();
        // Both searches must meet at the last slash, which shows that the directory's own name
        // starts with the prefix and a dash.
        EXPECT_EQ(path.find("/tix-support-"), path.rfind('/'));
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
        std::ofstream(dir / "sub/file") << "x";
        ASSERT_EQ(symlink(outside.Path().c_str(), (dir / "link").c_str()), 0);
    }
    // Looked at after the block, when the destructor has removed the tree.
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists(outside / "keep"));
}

// Covers a variable that had a value before and one that had none: the first must come back as
// "a", the second must be unset again, not left empty.
TEST(EnvScope, RestoresEarlierValues) {
    setenv("TIX_SUPPORT_A", "a", 1);
    unsetenv("TIX_SUPPORT_B");
    {
        ts::EnvScope env("TIX_SUPPORT_A", "changed");
        // Setting the same name twice must not make "changed" the value to restore.
        env.Set("TIX_SUPPORT_A", "twice");
        env.Set("TIX_SUPPORT_B", "b");
        EXPECT_STREQ(getenv("TIX_SUPPORT_A"), "twice");
        EXPECT_STREQ(getenv("TIX_SUPPORT_B"), "b");
        // Destroyed before env, as locals go in reverse order, so the nested scope gives back
        // "twice" first and env then gives back "a".
        ts::EnvScope inner;
        inner.Unset("TIX_SUPPORT_A");
        EXPECT_EQ(getenv("TIX_SUPPORT_A"), nullptr);
    }
    EXPECT_STREQ(getenv("TIX_SUPPORT_A"), "a");
    EXPECT_EQ(getenv("TIX_SUPPORT_B"), nullptr);
}

// Checks the scope shared by the whole binary first, then a nested one that has to hand the
// variable back to it.
TEST(RuntimeDirScope, PointsTheRuntimeAtAFreshDirectory) {
    EXPECT_EQ(gRuntime.Path(), gRuntime.Root() / "rt");
    EXPECT_STREQ(getenv("TIX_RUNTIME_DIR"), gRuntime.Path().c_str());
    std::string root;
    {
        // With an empty second argument the runtime directory is the root itself, not a
        // subdirectory such as "rt".
        ts::RuntimeDirScope inner("tix-support-inner", "");
        root = inner.Root().Path();
        EXPECT_EQ(inner.Path(), root);
        EXPECT_STREQ(getenv("TIX_RUNTIME_DIR"), root.c_str());
    }
    EXPECT_FALSE(Exists(root));
    EXPECT_STREQ(getenv("TIX_RUNTIME_DIR"), gRuntime.Path().c_str());
}

// The first wait has 10 s for a flag that is set after 50 ms, so it passes through the condition
// and not the deadline.
TEST(WaitUntil, ReturnsWhenTheConditionHoldsOrTheDeadlinePassed) {
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(50ms);
        flag = true;
    });
    EXPECT_TRUE(ts::WaitUntil([&] { return flag.load(); }, 10s));
    setter.join();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(ts::WaitUntil([] { return false; }, 50ms));
    // Only the lower bound is checked: DeadlineScale and a busy machine can make the wait longer,
    // never shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
}

namespace {

// Searches until exactly n instances are listed and returns the latest list. If that does not
// happen in time, the list comes back as it stands, so the caller has to check its size.
std::vector<tix::cm::type::HandleType> FindTools(std::size_t n) {
    using Adapter = ara::com::internal::proxy::ProxyAdapter;
    std::mutex m;
    std::vector<tix::cm::type::HandleType> last;
    auto h = Adapter::StartFindService(
        [&](std::vector<tix::cm::type::HandleType> hs, tix::cm::type::FindServiceHandle) {
            // The handler may run on another thread than the waiting one, so both sides take the
            // lock. Each call replaces the list, as it carries the current set and not an
            // addition.
            std::lock_guard<std::mutex> lock(m);
            last = hs;
        },
        w::TIXWardendToolsService::ServiceIdentifier, tix::cm::type::InstanceIdentifier("65535"));
    (void)ts::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(m);
            return last.size() == n;
        },
        5s);
    // The handler holds references to m and last, so the search is stopped before they go out of
    // scope. The lock is taken only afterwards, so that a handler still running can finish.
    Adapter::StopFindService(h);
    std::lock_guard<std::mutex> lock(m);
    return last;
}

}  // namespace

// Two instances, each answering as scripted: a value, an error, or never.
TEST(FakeToolsService, AnswersAValueAnErrorOrNever) {
    ts::FakeToolsService one("41");
    ts::FakeToolsService two("42");
    one.SetDataTypes({{"T41", "{}"}});
    w::EventInfoWithPubSub cam;
    std::string error;
    // Commas part the settings and '+' parts the items of a list, so "subs=a+b" must arrive as two
    // subscribers.
    ASSERT_TRUE(
        ts::ParseEventSpec("name=cam,pub=app[node],pubOnline=1,subs=a+b,uuid=7,dds.service=3,"
                           "dds.topic=t,dds.qos=UDP+SHM,someip.event=9",
                           &cam, &error))
        << error;
    EXPECT_EQ(cam.subs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cam.eventRegisterInfo.driverEventInfo.at(w::DriverType::DDS).ddsEventInfo.transportQos,
              (std::vector<w::TransportQos>{w::TransportQos::UDP, w::TransportQos::SHM}));
    EXPECT_EQ(cam.eventRegisterInfo.driverEventInfo.at(w::DriverType::SOMEIP).someipEventInfo.eventId, 9);
    // An unknown key and a number too large for its field must both be refused instead of ignored
    // or cut short.
    EXPECT_FALSE(ts::ParseEventSpec("nmae=x", &cam, &error));
    EXPECT_FALSE(ts::ParseEventSpec("dds.service=70000", &cam, &error));
    one.SetEventInfos({cam});
    // The answers are set per method and per instance, so the same calls below end differently on
    // the two services.
    two.SetAnswer("QueryAllDataType", ts::Answer::kNever);
    two.SetAnswer("QueryEventInfo", ts::Answer::kError);
    one.OfferService();
    two.OfferService();

    auto handles = FindTools(2);
    ASSERT_EQ(handles.size(), 2u);
    // The order of the handles is not fixed, so the instance ID picks the expectations.
    for (const auto& h : handles) {
        w::proxy::TIXWardendToolsServiceProxy p(h);
        // All three requests go out before the first wait, so one that is never answered must not
        // hold up the others.
        auto types = p.QueryAllDataType();
        auto events = p.QueryEventInfo("ALL");
        auto none = p.QueryEventInfo("other");
        if (h.GetInstanceId() == "41") {
            ASSERT_EQ(types.wait_for(5s), ara::core::future_status::kReady);
            EXPECT_EQ(types.GetResult().Value().dataTypeMap.count("T41"), 1u);
            ASSERT_EQ(events.wait_for(5s), ara::core::future_status::kReady);
            EXPECT_EQ(events.GetResult().Value().eventInfoList.size(), 1u);
            ASSERT_EQ(none.wait_for(5s), ara::core::future_status::kReady);
            // A name that matches no event is still answered with a value, whose list is empty.
            EXPECT_TRUE(none.GetResult().Value().eventInfoList.empty());
        } else {
            ASSERT_EQ(events.wait_for(5s), ara::core::future_status::kReady);
            EXPECT_FALSE(events.GetResult().HasValue());
            // Silence can only be shown by a wait that runs out; 200 ms keeps the test short.
            EXPECT_EQ(types.wait_for(200ms), ara::core::future_status::kTimeout);
        }
    }
    // Requests count even when they are not answered with a value: the second service saw one type
    // query it left open and two event queries, "ALL" and "other", that ended in errors.
    EXPECT_EQ(one.Asked("QueryAllDataType"), 1u);
    EXPECT_EQ(two.Asked("QueryAllDataType"), 1u);
    EXPECT_EQ(two.Asked("QueryEventInfo"), 2u);
    two.StopOfferService();
    one.StopOfferService();
}

// RecordName has to choose the part of the record that fits infoType, here the field's name and
// online flag.
TEST(FakeAppService, NamesOfRecords) {
    w::AppRegisterInfo info;
    info.infoType = w::AppRegisterInfoType::FIELD;
    info.fieldRegisterInfo.fieldName = "speed";
    info.fieldRegisterInfo.isOnline = true;
    // Starts as false so that the true expected below can only come from RecordName.
    bool online = false;
    EXPECT_EQ(ts::RecordName(info, &online), "speed");
    EXPECT_TRUE(online);
    ts::Answer a{};
    EXPECT_TRUE(ts::ParseAnswer("never", &a));
    EXPECT_EQ(a, ts::Answer::kNever);
    // A word outside the known answers is refused, which is what makes the daemon program reject a
    // bad --answer.
    EXPECT_FALSE(ts::ParseAnswer("sometimes", &a));
}
