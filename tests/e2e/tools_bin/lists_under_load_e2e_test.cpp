// The five list commands under load: a real wardend (pid 1 of a PID namespace
// of its own, inside this program's), one application registered throughout
// (live_app), and many demo applications that end and start again every
// 1-4 s, while list commands run side by side without a pause. Each answer
// either lists the application that stayed, or fails (exit status not 0); a
// list that says "None" and exits 0 would tell the user that nothing is there.
// Every 2 s the daemon is stopped for 500 ms, longer than a tool waits for
// its answer, as a daemon too busy to answer in time.
//
// TIX_E2E_LOAD_SECONDS, TIX_E2E_LOAD_APPS and TIX_E2E_LOAD_QUERIES size the
// run (default 5 s, 12 applications, 5 queries at a time; the entry labelled
// "long" runs 60 s, 50 and 20).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "own_pid_namespace.h"
#include "partition.h"
#include "process.h"

using namespace tix::e2e;
using Clock = std::chrono::steady_clock;

namespace {

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end != nullptr && *end == '\0' && n > 0 ? n : fallback;
}

bool Contains(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

struct ListTool {
    std::vector<std::string> args;
    std::string stable;  // what the answer holds of the application that stays
};

// Applications that end and start again until `stop`, each living 1-4 s; the
// odd ones are killed, the even ones asked to stop.
class Churn {
  public:
    Churn(const Partition& p, const std::string& dir, int count) : partition_(p) {
        for (int i = 0; i < count; ++i) {
            // A name of its own: an application registers under its program's name.
            programs_.push_back(dir + "/tix_churn_app" + std::to_string(i));
            std::filesystem::create_symlink(Bin("tix_demo_app"), programs_.back());
        }
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, i] { Run(i); });
        }
    }
    ~Churn() { Stop(); }
    void Stop() {
        stop_ = true;
        for (auto& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    int Started() const { return started_.load(); }
    int Ready() const { return ready_.load(); }

  private:
    void Run(int slot) {
        std::mt19937 random(static_cast<unsigned>(slot) * 7919U + 17U);
        std::uniform_int_distribution<int> lifeMs(1000, 4000);
        for (int round = 0; !stop_; ++round) {
            ProcessOptions o;
            o.argv = {programs_[static_cast<std::size_t>(slot)], "--suffix", "_r" + std::to_string(slot)};
            o.env = partition_.Env("churn" + std::to_string(slot) + ".log");
            const auto born = Clock::now();
            auto app = Process::Start(o);
            TrackGroup(app->Pid(), true);
            started_++;
            const auto until = born + std::chrono::milliseconds(lifeMs(random));
            bool seenReady = false;
            while (!stop_ && Clock::now() < until) {
                if (!seenReady && Contains(app->Stdout(), "READY")) {
                    seenReady = true;
                    ready_++;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            app->Signal((slot + round) % 2 == 0 ? SIGTERM : SIGKILL);
            (void)app->Wait(10000);
            TrackGroup(app->Pid(), false);
        }
    }

    const Partition& partition_;
    std::vector<std::string> programs_;
    std::atomic<bool> stop_{false};
    std::atomic<int> started_{0};
    std::atomic<int> ready_{0};
    std::vector<std::thread> threads_;
};

struct Tally {
    int answers{0};
    int listed{0};                 // exit 0, the stable application listed
    int failed{0};                 // exit status not 0
    int busy{0};                   // of those, with the busy line
    int noneZero{0};               // "None" and exit 0: the fault
    int missingZero{0};            // exit 0 without the stable application: also a fault
    int hung{0};                   // still running after the deadline
    std::vector<std::string> bad;  // a few of the faulty answers
};

}  // namespace

using ListsUnderLoad = tix::e2e::NeedsOwnPidNamespace;

TEST_F(ListsUnderLoad, EveryAnswerListsTheStayingApplicationOrFails) {
    const long seconds = EnvNumber("TIX_E2E_LOAD_SECONDS", 5);
    const int apps = static_cast<int>(EnvNumber("TIX_E2E_LOAD_APPS", 12));
    const int queries = static_cast<int>(EnvNumber("TIX_E2E_LOAD_QUERIES", 5));
    KillTrackedGroupsOnFault();
    TempDir root("tix-e2e-lists-load");
    const std::string msg = root / "msg";
    for (const char* from : {DEMO_MSG_DIR, LIVE_MSG_DIR}) {
        CopyTree(from, msg);
    }
    Partition p(PidNamespaceUnshare(), "1", msg, root / "rt");
    ASSERT_TRUE(p.WaitLog("Wardend server init finished.", 20000)) << p.Log();
    ASSERT_TRUE(p.StartApp({"live_app", "--rate", "1"}, "READY")) << p.AppLog("live_app");
    const auto env = p.Env("tools.log");

    const std::vector<ListTool> tools{
        {{"tixnode", "list"}, AppName("live_app") + "\n"},
        {{"tixevent", "list"}, "/live/dds_tick[live]\n"},
        {{"tixmethod", "list"}, "/live/method[live]\n"},
        {{"tixfield", "list"}, "/live/field[live]\n"},
        {{"tixservice", "list"}, "/UnnamedDDSService[live]\n"},
    };
    auto run = [&](const ListTool& t) {
        ProcessOptions o;
        o.argv = t.args;
        o.argv[0] = Bin(t.args[0]);
        o.env = env;
        o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
        return RunProgram(o, 60000);
    };
    // Before the load every tool lists the application.
    for (const auto& t : tools) {
        RunResult r;
        EXPECT_TRUE(Eventually(
            [&] {
                r = run(t);
                return r.status == 0 && Contains(r.out, t.stable);
            },
            20000))
            << t.args[0] << " (exit " << r.status << "):\n"
            << r.out;
    }
    if (HasFailure()) {
        return;
    }

    std::printf("[ load   ] %d applications restarting every 1-4 s, %d queries at a time, %ld s\n", apps,
                queries, seconds);
    std::fflush(stdout);
    Churn churn(p, root.Path(), apps);
    std::mutex mutex;
    std::vector<Tally> tallies(tools.size());
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < queries; ++w) {
        workers.emplace_back([&, w] {
            for (std::size_t k = static_cast<std::size_t>(w); !stop; ++k) {
                const std::size_t which = k % tools.size();
                const RunResult r = run(tools[which]);
                std::lock_guard<std::mutex> lock(mutex);
                Tally& t = tallies[which];
                t.answers++;
                std::string fault;
                if (r.status == kTimedOut) {
                    t.hung++;
                    fault = "still running after 60 s";
                } else if (r.status != 0) {
                    t.failed++;
                    t.busy += Contains(r.out, "[ERROR]: System is busy, please try again later.\n");
                } else if (Contains(r.out, tools[which].stable)) {
                    t.listed++;
                } else if (Contains(r.out, "None")) {
                    t.noneZero++;
                    fault = "\"None\" with exit 0";
                } else {
                    t.missingZero++;
                    fault = "exit 0 without the application that stayed";
                }
                if (!fault.empty() && t.bad.size() < 3) {
                    t.bad.push_back(fault + ":\n" + r.out + r.err);
                }
            }
        });
    }
    const auto start = Clock::now();
    int stalls = 0;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (p.Signal(SIGSTOP)) {
            stalls++;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (!p.Signal(SIGCONT)) {
            ADD_FAILURE() << "the daemon did not go on after SIGCONT";
            break;
        }
    }
    stop = true;
    for (auto& w : workers) {
        w.join();
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    churn.Stop();
    std::printf("[ load   ] %.1f s, the daemon stopped %d times; applications started %d, of them ready %d\n",
                took, stalls, churn.Started(), churn.Ready());
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("[ load   ] load average %s\n", load.c_str());
    Tally sum;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const Tally& t = tallies[i];
        std::printf(
            "[ answers] %-18s %5d answers: %5d listed it, %4d failed (%d busy), %d \"None\"+0, %d "
            "missing+0, %d hung\n",
            (tools[i].args[0] + " list").c_str(), t.answers, t.listed, t.failed, t.busy, t.noneZero,
            t.missingZero, t.hung);
        sum.answers += t.answers;
        sum.listed += t.listed;
        sum.failed += t.failed;
        sum.busy += t.busy;
        sum.noneZero += t.noneZero;
        sum.missingZero += t.missingZero;
        sum.hung += t.hung;
        for (const auto& b : t.bad) {
            ADD_FAILURE() << tools[i].args[0] << " list: " << b;
        }
    }
    std::printf(
        "[ answers] %-18s %5d answers: %5d listed it, %4d failed (%d busy), %d \"None\"+0, %d "
        "missing+0, %d hung\n",
        "all", sum.answers, sum.listed, sum.failed, sum.busy, sum.noneZero, sum.missingZero, sum.hung);
    EXPECT_EQ(sum.noneZero, 0);
    EXPECT_EQ(sum.missingZero, 0);
    EXPECT_EQ(sum.hung, 0);
    // The load was real: applications came and went, and most answers came.
    EXPECT_GT(churn.Ready(), apps);
    EXPECT_GT(sum.listed, 0);
    EXPECT_TRUE(p.DaemonRunning()) << p.Log();
}
