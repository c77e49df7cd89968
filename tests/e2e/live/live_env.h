#ifndef TIX_E2E_LIVE_LIVE_ENV_H
#define TIX_E2E_LIVE_LIVE_ENV_H

// A real wardend with the .msg files of live_app, and live_app itself; this
// test process is the tool.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "own_pid_namespace.h"
#include "process.h"
#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/wait.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace e2e {
namespace live {

// TIX_RUNTIME_DIR is Dir()/rt for the whole program, from before the runtime's first use.
inline const TempDir& Dir() {
    return tix::testsupport::ProgramRuntimeDir("tix-e2e-live").Root();
}

inline const bool kRuntimeDir = !tix::testsupport::ProgramRuntimeDir("tix-e2e-live").Path().empty();

inline std::map<std::string, std::string> Env(const std::string& log) {
    return {{"TIX_RUNTIME_DIR", Dir() / "rt"},
            {"TIX_JSON", Dir() / "tix.json"},
            {"TIX_LOG_LEVEL", "info"},
            {"TIX_LOG_FILE", Dir() / log}};
}

inline std::unique_ptr<Process> StartApp(const std::vector<std::string>& args, const std::string& log) {
    ProcessOptions o;
    o.argv = {Bin("live_app")};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = Env(log);
    auto p = Process::Start(o);
    EXPECT_TRUE(p->WaitForStdout("READY", 10000)) << p->Stderr();
    return p;
}

// wardend and the default live_app for the whole test program.
class LiveEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The program runs in a PID namespace of its own, so the daemon's
        // single-instance check sees no daemon of another test or of the
        // host; wardend runs in one nested in it.
        if (!InOwnPidNamespace()) {
            return;  // the tests skip (NeedsOwnPidNamespace)
        }
        ASSERT_FALSE(OtherWardendRuns())
            << "another wardend runs in this PID namespace; it would refuse ours";
        const std::string unshare = PidNamespaceUnshare();
        tix::TixLog::InitLog();
        CopyTree(TIX_LIVE_MSG_DIR, Dir() / "msg");
        WriteFile(Dir() / "tix.json", R"({"wardend":{"instanceId":"43"}})");
        ProcessOptions o;
        o.argv = {Bin("wardend"), "-p", Dir() / "msg"};
        if (!unshare.empty()) {
            o.argv.insert(o.argv.begin(), {unshare, "--pid", "--fork", "--kill-child", "--mount-proc"});
        }
        o.env = Env("wardend.log");
        wardend_ = Process::Start(o);
        ASSERT_TRUE(Eventually(
            [] {
                return ReadFile(Dir() / "wardend.log").find("Wardend server init finished.") !=
                       std::string::npos;
            },
            10000))
            << wardend_->Stderr();
        app_ = StartApp({}, "app.log");
        ASSERT_EQ(tix::TixCommon::InitializeNode("e2e_live", "/tixtools/e2e"), 0);
        auto locator = tix::tixtools::common::ToolsCommonClientManager::GetInstance();
        locator->FindWardendService();
        ASSERT_TRUE(Eventually([&locator] { return locator->GetProxyListSize() == 1U; }, 5000));
    }
    void TearDown() override {
        if (app_ != nullptr) {
            app_->Signal(SIGTERM);
            EXPECT_EQ(app_->Wait(5000), 0) << app_->Stderr();
        }
        if (wardend_ != nullptr) {
            // Under unshare the daemon is the child of the started process.
            pid_t daemon = -1;
            std::ifstream children("/proc/" + std::to_string(wardend_->Pid()) + "/task/" +
                                   std::to_string(wardend_->Pid()) + "/children");
            if (children >> daemon && daemon > 0) {
                ::kill(daemon, SIGTERM);
            } else {
                wardend_->Signal(SIGTERM);
            }
            EXPECT_EQ(wardend_->Wait(5000), 0);
        }
        tix::tixtools::Shutdown();
    }

    static Process& App() { return *app_; }

  private:
    static inline std::unique_ptr<Process> wardend_;
    static inline std::unique_ptr<Process> app_;
};

inline ::testing::Environment* const kLiveEnvironment =
    ::testing::AddGlobalTestEnvironment(new LiveEnvironment());

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A stop must not sit out the back-end's 1 s cycle; the bound leaves a loaded
// machine room while staying below that cycle in the plain build.
inline void ExpectPromptStop(std::chrono::steady_clock::duration took, const char* what) {
    const double s = Seconds(took);
    std::printf("%s took %.3f s\n", what, s);
    EXPECT_LT(s, 0.6 * tix::testsupport::DeadlineScale()) << what << " took " << s << " s";
}

}  // namespace live
}  // namespace e2e
}  // namespace tix

#endif
