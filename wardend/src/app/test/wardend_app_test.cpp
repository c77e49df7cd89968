/*
 * Tests how the daemon starts, runs and stops, without the real system. Fake proc trees under a
 * scratch directory feed the process count that decides whether a start is allowed, and raised
 * signals check the stop flag. The activity tests then start both services and check their limits,
 * shared threads and log output, also when construction or an offer fails. Log sink, sysroot and
 * failure switches are global to the process, so tests that change them have to undo it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/wardend_activity.h"
#include "app/wardend_main.h"
#include "ara/com/internal/codec.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/env_scope.h"

namespace tix {
namespace wardend {
namespace {

namespace fs = std::filesystem;
namespace lg = ara::vandu::common::log;

// Sets up the scratch directory on the first call and returns the same path afterwards. Both
// statics are initialized once, the scope before the path that is read from it.
const std::string& Scratch() {
    static const tix::testsupport::RuntimeDirScope scope("wardend-app-test");
    static const std::string dir = [] {
        std::string d = scope.Root().Path();
        // Points the setting at a file that this code does not create, so a configuration on the
        // host cannot influence the tests.
        setenv("TIX_JSON", (d + "/none.json").c_str(), 1);
        return d;
    }();
    return dir;
}
// Forces the setup during static initialization, so the environment is ready before the first
// test, even one that never calls Scratch.
const bool gScratch = !Scratch().empty();

// A /proc directory with the given processes: pid -> (stat line, cmdline).
struct FakeProc {
    std::string pid;
    std::string stat;
    std::string cmdline;
};

// Builds a fresh tree each time and returns its root, not the proc directory: callers append
// "/proc" or use the root as sysroot.
std::string MakeProc(const std::string& name, const std::vector<FakeProc>& procs) {
    const std::string root = Scratch() + "/" + name;
    fs::remove_all(root);
    // "self" is an entry without a numeric name, so each tree also checks that such entries are
    // not counted.
    fs::create_directories(root + "/proc/self");
    for (const FakeProc& p : procs) {
        fs::create_directories(root + "/proc/" + p.pid);
        // The temporary streams close at the end of their statements, so the files are complete
        // before anything reads them.
        std::ofstream(root + "/proc/" + p.pid + "/stat") << p.stat;
        std::ofstream(root + "/proc/" + p.pid + "/cmdline") << p.cmdline;
    }
    return root;
}

std::vector<FakeProc> Daemons(int n) {
    std::vector<FakeProc> out;
    for (int i = 0; i < n; ++i) {
        const std::string pid = std::to_string(100 + i);
        // The length is given because the text contains NUL separators, at which a plain literal
        // would be cut: 16 characters of path, a NUL, "-p", a NUL and "/x" make 22.
        out.push_back({pid, pid + " (wardend) S 1 2 3", std::string("/usr/bin/wardend\0-p\0/x", 22)});
    }
    return out;
}

TEST(WardendProcessCount, CountsLiveProcessesByTaskNameOrProgramName) {
    // Process 10 counts by its task name with an empty command line, 14 by the last part of its
    // program path. 15 shows that a longer name is no match, 16 that an argument does not count,
    // and 1a that the directory name must be a number.
    const std::string root =
        MakeProc("mixed", {{"10", "10 (wardend) S 1", ""},
                           {"11", "11 (wardend) Z 1", "wardend"},  // a zombie does not run
                           {"12", "12 (wardend) X 1", ""},
                           {"13", "13 (x) y (wardend) S 1", ""},  // task names may hold ") "
                           {"14", "14 (wrdn_rdmsg) S 1", std::string("/opt/bin/wardend\0-p", 19)},
                           {"15", "15 (wardend2) S 1", "wardend2"},
                           {"16", "16 (bash) S 1", std::string("bash\0wardend", 12)},
                           {"17", "", ""},  // vanished while being read
                           {"1a", "1a (wardend) S 1", ""}});
    EXPECT_EQ(CountWardendProcesses(root + "/proc"), 2);  // 10 and 14
    // A directory that cannot be read gives -1, which keeps it apart from a readable one with no
    // match.
    EXPECT_EQ(CountWardendProcesses(root + "/nonexistent"), -1);
}

// The whole count decides: 10 to 19 others no longer pass for "1".
TEST(WardendProcessCount, OnlyExactlyOneDaemonMayStart) {
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kVerbose);
    auto logs = lg::LogManager::GetInstance().Capture();
    // The counts 10, 11 and 19 start with the digit 1, so a check of the first character alone
    // would take them for one daemon. Zero is refused as well: the count must be exactly one.
    const struct {
        int daemons;
        bool starts;
    } cases[] = {{1, true}, {0, false}, {2, false}, {10, false}, {11, false}, {19, false}};
    for (const auto& c : cases) {
        // Cleared in each round, or the error logged for an earlier count would satisfy the check
        // for a later one.
        logs->Clear();
        testing::internal::CaptureStdout();
        // The fake tree must be in place before the check, which finds its proc directory through
        // the sysroot.
        platform::SetSysRootForTest(MakeProc("count" + std::to_string(c.daemons), Daemons(c.daemons)));
        EXPECT_EQ(CheckWardendProcess(), c.starts) << c.daemons;
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.starts) {
            EXPECT_TRUE(out.empty()) << c.daemons;
        } else {
            EXPECT_EQ(out, "[ERROR]: Wardend process is running already\n") << c.daemons;
            EXPECT_TRUE(logs->Contains(lg::LogLevel::kError, "Wardend process is running already"))
                << c.daemons;
        }
    }
    // No /proc to look at: start, as when the count cannot be taken.
    platform::SetSysRootForTest(Scratch() + "/no-such-root");
    EXPECT_TRUE(CheckWardendProcess());
    platform::SetSysRootForTest("");
    lg::LogManager::GetInstance().SetSink(nullptr);
}

// Terminate has to come before the first raise, as the default action of SIGTERM would end the
// test process. The flag is cleared between the signals to show that SIGINT sets it on its own,
// and at the end for later tests.
TEST(WardendProcessSignals, StopSignalsOnlySetTheFlag) {
    StopFlag().store(false);
    Terminate();
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(StopFlag().load());
    StopFlag().store(false);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(StopFlag().load());
    StopFlag().store(false);
}

// Captures log output at the most detailed level, so tests can check messages of any severity. The
// sink is detached after each test, so records do not carry over.
class ActivityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kVerbose);
        logs_ = lg::LogManager::GetInstance().Capture();
    }
    void TearDown() override { lg::LogManager::GetInstance().SetSink(nullptr); }
    std::shared_ptr<lg::CaptureSink> logs_;
};

TEST_F(ActivityTest, EveryMemberGetsItsOwnPolicyAndTheSharedGroup) {
    WardendActivity activity;
    ASSERT_TRUE(activity.Init());
    // These handles are used again after Stop, when the activity's getters return empty ones, so
    // they must keep the objects alive.
    auto app = activity.GetAppSkeleton();
    auto tools = activity.GetToolsSkeleton();
    auto group = activity.GetThreadGroup();
    ASSERT_TRUE(app && tools && group);
    EXPECT_EQ(group->GetThreadCount(), 3u);
    EXPECT_EQ(group->GetQueueSize(), 2048u);

    using Base = ara::com::internal::skeleton::method::MethodAdapterBase;
    struct Row {
        const char* name;
        Base* method;
        std::uint32_t unit;
        std::uint32_t limit;
    };
    // The expected policy of every method. RegisterAppInfo alone has the limit 1000, and among the
    // tools methods only QueryDataType has a unit of 100 ms instead of 1000.
    const std::vector<Row> rows = {
        {"RegisterAppInfo", app->RegisterAppInfoMethod.get(), 100, 1000},
        {"QueryEventInfo", tools->QueryEventInfoMethod.get(), 1000, 500},
        {"QuerySubNodeEventInfo", tools->QuerySubNodeEventInfoMethod.get(), 1000, 500},
        {"QueryMethodInfo", tools->QueryMethodInfoMethod.get(), 1000, 500},
        {"QueryEventShow", tools->QueryEventShowMethod.get(), 1000, 500},
        {"QueryMethodType", tools->QueryMethodTypeMethod.get(), 1000, 500},
        {"QueryDataType", tools->QueryDataTypeMethod.get(), 100, 500},
        {"QueryAllDataType", tools->QueryAllDataTypeMethod.get(), 1000, 500},
        {"QueryDataTypeRefList", tools->QueryDataTypeRefListMethod.get(), 1000, 500},
        {"QueryNodeInfo", tools->QueryNodeInfoMethod.get(), 1000, 500},
        {"QueryLatencyResult", tools->QueryLatencyResultMethod.get(), 1000, 500},
        {"QueryLatencyStatus", tools->QueryLatencyStatusMethod.get(), 1000, 500},
        {"SwitchLatencyMode", tools->SwitchLatencyModeMethod.get(), 1000, 500},
        {"QueryServiceInfo", tools->QueryServiceInfoMethod.get(), 1000, 500},
        {"QueryFieldInfo", tools->QueryFieldInfoMethod.get(), 1000, 500},
    };
    std::set<const void*> policies;
    for (const Row& r : rows) {
        const auto& policy = r.method->GetTrafficCtrl();
        ASSERT_TRUE(policy) << r.name;
        EXPECT_EQ(policy->GetUnitMs(), r.unit) << r.name;
        EXPECT_EQ(policy->GetLimit(), r.limit) << r.name;
        EXPECT_EQ(r.method->GetThreadGroup(), group) << r.name;
        // insert reports false for an address already in the set, so two methods sharing one
        // policy are caught even when their numbers are equal.
        EXPECT_TRUE(policies.insert(policy.get()).second) << r.name << " shares a policy";
    }
    EXPECT_TRUE(app->skeletonAdapter->IsOffered());
    EXPECT_TRUE(tools->skeletonAdapter->IsOffered());
    EXPECT_TRUE(logs_->Contains("Wardend has offered two service."));

    // Stop has to withdraw both services, release the group and drop the activity's own
    // references; the handles taken above make each of these visible.
    activity.Stop();
    EXPECT_FALSE(app->skeletonAdapter->IsOffered());
    EXPECT_FALSE(tools->skeletonAdapter->IsOffered());
    EXPECT_TRUE(group->IsReleased());
    EXPECT_FALSE(activity.GetAppSkeleton());
    EXPECT_FALSE(activity.GetThreadGroup());
}

TEST_F(ActivityTest, StopBeforeInitOnlyLogs) {
    WardendActivity activity;
    activity.Stop();
    std::vector<std::string> texts;
    for (const auto& r : logs_->Records()) {
        texts.push_back(r.text);
    }
    // Comparing the whole list also proves that nothing else was logged in between, such as a
    // failed attempt to stop a service that was never created.
    EXPECT_EQ(texts, (std::vector<std::string>{"Wardend stops offering service.",
                                               "Wardend stops offering service finished."}));
}

TEST_F(ActivityTest, AFailingHandlerConstructionFailsInit) {
    namespace t = ara::com::internal::testing;
    // With 60621 the first skeleton already fails and neither exists. With 40538 the application
    // skeleton is built and stays, while the tools skeleton is missing. The logged error is the
    // same in both cases.
    for (std::uint32_t failing : {60621u, 40538u}) {  // the application handler, then the tools handler
        logs_->Clear();
        t::SetFailInitializeId(failing);
        WardendActivity activity;
        EXPECT_FALSE(activity.Init()) << failing;
        // Cleared right after Init, so the next round and later tests do not inherit the failure.
        t::SetFailInitializeId(0);
        EXPECT_TRUE(logs_->Contains(lg::LogLevel::kError, "Wardend wardendAppSkeleton creates failed."))
            << failing;
        EXPECT_FALSE(logs_->Contains("Wardend has offered two service.")) << failing;
        EXPECT_EQ(static_cast<bool>(activity.GetAppSkeleton()), failing == 40538u) << failing;
        EXPECT_FALSE(activity.GetToolsSkeleton()) << failing;
    }
}

// A service that cannot be offered fails the start, and the daemon leaves
// nothing offered: not the application service when the tools service fails.
TEST_F(ActivityTest, AnOfferThatFailsFailsInitWithNothingLeftOffered) {
    namespace t = ara::com::internal::testing;
    struct Case {
        std::string service;
        const char* name;
    };
    // Either service is refused in turn; the short name is the word expected in the error output
    // and in the log.
    const std::vector<Case> cases = {
        {TIXWardendAppService::ServiceIdentifier.toString(), "app"},
        {TIXWardendToolsService::ServiceIdentifier.toString(), "tools"},
    };
    for (const Case& c : cases) {
        logs_->Clear();
        t::SetRefuseOfferService(c.service);
        std::ostringstream err;
        // Redirects cerr to a local buffer. It must be restored before err is destroyed, or cerr
        // would keep a dangling pointer; doing it right after Init also lets later output through.
        std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
        WardendActivity activity;
        const bool started = activity.Init();
        std::cerr.rdbuf(saved);
        t::SetRefuseOfferService("");
        EXPECT_FALSE(started) << c.name;
        const std::string reason = "offer refused by the test switch";
        EXPECT_EQ(err.str(),
                  std::string("[ERROR]: Wardend cannot offer the ") + c.name + " service.\n" + reason + "\n");
        EXPECT_TRUE(logs_->Contains(lg::LogLevel::kError,
                                    std::string("Wardend offers ") + c.name + " service failed: " + reason))
            << c.name;
        EXPECT_FALSE(logs_->Contains("Wardend has offered two service.")) << c.name;
        // Unlike a failed construction, a refused offer leaves both skeletons in existence, so
        // their offer state can be checked directly.
        ASSERT_TRUE(activity.GetAppSkeleton() && activity.GetToolsSkeleton()) << c.name;
        EXPECT_FALSE(activity.GetAppSkeleton()->skeletonAdapter->IsOffered()) << c.name;
        EXPECT_FALSE(activity.GetToolsSkeleton()->skeletonAdapter->IsOffered()) << c.name;
    }
}

}  // namespace
}  // namespace wardend
}  // namespace tix
