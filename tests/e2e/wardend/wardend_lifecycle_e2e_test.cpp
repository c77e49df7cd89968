// The wardend program's life: command lines, the single-instance check,
// orderly stops on SIGTERM and SIGINT, an empty instance id, and two daemons
// side by side in PID namespaces of their own (two partitions).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tix/testsupport/tmpfs.h"
#include "wardend_e2e.h"

using namespace tix::e2e;
using namespace tix::e2e::wardend;

namespace {

// Fills the line with spaces up to width and then adds the newline: "Options:" at width 44 gets 36
// spaces. A line longer than width is left whole; the comparison comes before the subtraction
// because the sizes are unsigned and would wrap.
std::string Padded(const std::string& line, std::size_t width) {
    return line + std::string(width > line.size() ? width - line.size() : 0, ' ') + "\n";
}

// Expected after a missing or surplus -p argument. The output is compared exactly, so the trailing
// spaces count: the option line has 43 characters and gets one space, the empty line becomes 44
// spaces.
std::string UsageText() {
    return Padded("Usage: wardend [-p] [.msg path]", 44) + Padded("", 44) + Padded("Options:", 44) +
           Padded("    -p,   set an additional .msg files path", 44);
}

// Expected after an unknown option. It repeats the option line of UsageText but pads to 60, so the
// two texts cannot share their lines.
std::string NoteText() {
    return Padded("wardend is a daemon for providing CM maintenance services.", 60) + Padded("", 60) +
           Padded("Options:", 60) + Padded("    -p,   set an additional .msg files path", 60);
}

// A daemon that cannot offer its services in `runtimeDir` ends its start with
// 1 and the reason (holding `reason`) on a line of its own on standard error,
// having offered nothing; a correct daemon started next is not taken for a
// second instance.
void ExpectRefusedThenACorrectOneStarts(const std::string& runtimeDir, const std::string& reason) {
    DaemonOptions refusedOptions("71");
    refusedOptions.runtimeDir = runtimeDir;
    Daemon refused(refusedOptions);
    // The daemon has to end by itself here, since no signal is sent. Waiting first also makes the
    // log final, so that the two checks for absent lines below mean something.
    EXPECT_EQ(refused.Proc().Wait(10000), 1) << refused.Log();
    EXPECT_TRUE(refused.Logged("Wardend offers app service failed: "));
    EXPECT_FALSE(refused.Logged("Wardend has offered app service."));
    EXPECT_FALSE(refused.Logged("Wardend server init finished."));

    {
        // Started while a daemon that failed this way would still run.
        Daemon correct(DaemonOptions("72"));
        // Its options name no runtime directory, so it uses the one shared with this process,
        // where FindTools can see it.
        ASSERT_TRUE(correct.WaitServing()) << correct.Proc().Stdout() << correct.Log();
        auto tools = FindTools("72");
        ASSERT_TRUE(tools);
        EXPECT_TRUE(Get(tools->QueryEventInfo("ALL")).eventInfoList.empty());
        // Stopped explicitly because the destructor would stop the daemon without checking its
        // exit status.
        EXPECT_EQ(correct.Stop(), 0);
    }

    refused.Proc().Drain();
    const std::string err = refused.Proc().Stderr();
    const std::string first = "[ERROR]: Wardend cannot offer the app service.\n";
    EXPECT_EQ(err.substr(0, first.size()), first) << err;
    // substr throws when the start lies beyond the end, so an output shorter than the first line
    // becomes an empty rest and shows up as a failed expectation instead of an exception.
    const std::string rest = err.size() > first.size() ? err.substr(first.size()) : std::string();
    EXPECT_NE(rest.find(reason), std::string::npos) << err;
    // The first newline must also be the last character. With an empty rest both sides are npos
    // and compare equal, so that case is caught by the search for the reason above.
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << "the reason is one line: " << err;
}

}  // namespace

// Runs wardend once per case and compares both output streams exactly, but searches the log for a
// fragment, since the log holds other lines too.
TEST(WardendLifecycle, BadCommandLinesGetTheirTextAndExitOne) {
    // The single-instance check comes first: another wardend would answer every line.
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    TempDir dir("tix-e2e-wardend-cli");
    WriteFile(dir / "tix.json", "{}");
    struct Case {
        std::vector<std::string> args;
        std::string out;     // exact standard output
        std::string logged;  // in the log
        std::string err;     // exact standard error
    };
    // A refused -p path: the rule that refused it, and what broke it, on standard error.
    const std::string refused = "[ERROR]: Wardend cannot use the .msg path given with -p.\n";
    // Shared by the log and standard error expectations. Positions in the messages count from one:
    // "/tmp/with" has nine characters, so the dot after it is character 10.
    const std::string charRule = "Msg file path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /";
    // The first four cases are option errors answered on standard output; the last four are -p
    // paths that are refused with a reason on standard error. The missing directory is reported as
    // such only if the temporary directory's own path passes the character rule.
    const std::vector<Case> cases = {
        {{"-x"}, "[ERROR]: Unknown Option: '-x'\n" + NoteText(), "Wardend unknown option: '-x'", ""},
        {{"--help", "/tmp"}, "[ERROR]: Unknown Option: '--help'\n" + NoteText(), "", ""},
        {{"-p"},
         "[ERROR]: User must specify a .msg path\n" + UsageText(),
         "Wardend user must specify a .msg path",
         ""},
        {{"-p", "/tmp", "/tmp"},
         "[ERROR]: User may only specify one .msg path\n" + UsageText(),
         "Wardend user may only specify one .msg path",
         ""},
        {{"-p", "relative/msg"},
         "",
         "Msg file path name must start with /, otherwise wardend will exit",
         refused + "Msg file path name must start with /: relative/msg is a relative path.\n"},
        {{"-p", "/tmp/with.dot"},
         "",
         charRule + ", otherwise wardend will exit",
         refused + charRule + ": '.' at character 10 of /tmp/with.dot is not.\n"},
        {{"-p", "/tmp/a b"}, "", charRule, refused + charRule + ": ' ' at character 7 of /tmp/a b is not.\n"},
        {{"-p", dir / "missing"},
         "",
         "Msg file path " + (dir / "missing") + " unexisted, so wardend exits",
         refused + "Msg file path " + (dir / "missing") + " cannot be opened: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        ProcessOptions o;
        o.argv = {Bin("wardend")};
        o.argv.insert(o.argv.end(), c.args.begin(), c.args.end());
        o.env = {{"TIX_RUNTIME_DIR", RuntimeDir()},
                 {"TIX_JSON", dir / "tix.json"},
                 {"TIX_LOG_LEVEL", "verbose"},
                 {"TIX_LOG_FILE", dir / "cli.log"}};
        // Each case needs a log of its own: the character rule is expected twice in a row, and a
        // line left by the first case would satisfy the second. On the first pass there is no file
        // yet and the failed removal does not matter.
        std::remove((dir / "cli.log").c_str());
        const RunResult r = RunProgram(o, 10000);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_NE(ReadFile(dir / "cli.log").find(c.logged), std::string::npos)
            << what << ReadFile(dir / "cli.log");
        EXPECT_EQ(ReadFile(dir / "cli.log").find("Wardend starts to offer service."), std::string::npos)
            << what;
    }
}

TEST(WardendLifecycle, ASecondDaemonRefusesAndStopSignalsEndWithZeroUnderLoad) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string id = sig == SIGTERM ? "51" : "52";
        const DaemonOptions options(id);
        // Lives for one pass of the loop, so the daemon of the first signal is gone before the
        // next one starts and meets the single-instance check.
        Daemon daemon(options);
        ASSERT_TRUE(daemon.WaitServing()) << daemon.Log();
        EXPECT_TRUE(daemon.Logged("Wardend set .msg path to " + daemon.MsgDir()));
        EXPECT_TRUE(daemon.Logged("Wardend the instance id is " + id + "."));
        // Offered takes a single look, so it is polled until the offer becomes visible.
        EXPECT_TRUE(
            Eventually([&] { return Offered(w::TIXWardendAppService::ServiceIdentifier, id); }, 5000));
        EXPECT_TRUE(
            Eventually([&] { return Offered(w::TIXWardendToolsService::ServiceIdentifier, id); }, 5000));

        if (sig == SIGTERM) {
            ProcessOptions o;
            o.argv = {Bin("wardend")};
            o.env = daemon.Env();
            // A log beside the msg directory (msg-second.log), not inside it. It keeps the refused
            // process's lines out of the log that is searched for the first daemon below.
            o.env["TIX_LOG_FILE"] = daemon.MsgDir() + "-second.log";
            const RunResult second = RunProgram(o, 10000);
            EXPECT_EQ(second.status, 1);
            EXPECT_EQ(second.out, "[ERROR]: Wardend process is running already\n");
            EXPECT_TRUE(daemon.Proc().Running());
        }

        // The stop comes while an application floods the daemon with
        // registrations that each trigger a parked latency switch.
        auto tools = FindTools(id);
        ASSERT_TRUE(tools);
        // Sent before the application exists, so its registrations find the switch already in
        // place. The mode is left at its default, which the wait for mode=ON below relies on.
        w::LatencySwitch on;
        on.latencyIndex.driverTypes = {w::DriverType::DDS};
        on.latencyIndex.serviceId = 1;
        on.latencyIndex.instanceId = 2;
        on.latencyIndex.networkSegment = "127.0.0.0";
        on.latencyIndex.topicName = "/demo/cam";
        EXPECT_EQ(Get(tools->SwitchLatencyMode(on)).result, w::ReturnCode::SUCCESS);
        App app("flood", daemon.Env());
        ASSERT_TRUE(app.Ready());
        std::string batch;
        // Written as one batch because App::Send would wait for a reply after each command and the
        // daemon would never have a backlog.
        for (int i = 0; i < 400; ++i) {
            batch += "event_sub cam /demo/cam /pkg/Point\n";
        }
        app.Proc().WriteStdin(batch);
        // Twenty replies prove that the daemon is working through the batch, while up to 380
        // registrations can still be outstanding when the signal arrives.
        ASSERT_TRUE(Eventually([&] { return app.Proc().CountStdout("REPLY event_sub 0") >= 20; }, 5000));
        EXPECT_TRUE(app.WaitSwitch("mode=ON"));

        // It stops, with 0, within Stop's deadline; how fast is measured, not asserted.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(daemon.Stop(sig), 0);
        std::printf("[ stop   ] signal %d: wardend ended %.3f s after it\n", sig,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const std::string log = daemon.Log();
        // The full stop after "service" keeps this search from matching the "finished" line, so
        // the two positions belong to different messages.
        const std::size_t stops = log.find("Wardend stops offering service.");
        const std::size_t finished = log.find("Wardend stops offering service finished.");
        ASSERT_NE(stops, std::string::npos) << log;
        ASSERT_NE(finished, std::string::npos) << log;
        EXPECT_LT(stops, finished);
        // Searching from the finished line onwards checks the order too: the pid file is closed
        // after the services have been withdrawn.
        EXPECT_NE(log.find("[Close /var/wardend.pid][ret=0]", finished), std::string::npos);
        EXPECT_FALSE(Offered(w::TIXWardendAppService::ServiceIdentifier, id));
        EXPECT_FALSE(Offered(w::TIXWardendToolsService::ServiceIdentifier, id));
    }
}

TEST(WardendLifecycle, AnEmptyInstanceIdIsUsedAsItIs) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    DaemonOptions options;
    // Also covers a start without -p; the other daemons here are given their fixture directory.
    options.withMsgPath = false;
    Daemon daemon(options);
    ASSERT_TRUE(daemon.WaitServing()) << daemon.Log();
    EXPECT_TRUE(daemon.Logged("Wardend the instance id is ."));
    auto tools = FindTools("");
    ASSERT_TRUE(tools);
    EXPECT_TRUE(Get(tools->QueryEventInfo("ALL")).eventInfoList.empty());
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST(WardendLifecycle, TwoPartitionsInPidNamespacesOfTheirOwn) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    // unshare --pid moves children rather than the caller, so --fork is needed to put wardend into
    // the new namespace, and --mount-proc gives it a matching /proc. Stop then has to signal the
    // wrapper's child, which DaemonPid looks up.
    const std::vector<std::string> wrap = {unshare, "--pid", "--fork", "--mount-proc"};
    DaemonOptions first{"61"};
    first.wrap = wrap;
    DaemonOptions second{"62"};
    second.wrap = wrap;
    // Both are started before either is waited for, so that they really run side by side.
    Daemon a(first);
    Daemon b(second);
    ASSERT_TRUE(a.WaitServing()) << a.Log();
    ASSERT_TRUE(b.WaitServing()) << b.Log();
    // Neither sees the other, so neither refused to start.
    auto toolsA = FindTools("61");
    auto toolsB = FindTools("62");
    ASSERT_TRUE(toolsA && toolsB) << a.Log() << "\n----\n" << b.Log();
    // An application registers with one of them; each daemon answers for
    // its own registrations only.
    App app("p1app", a.Env());
    ASSERT_TRUE(app.Ready());
    EXPECT_EQ(app.Send("event_pub cam /demo/cam /pkg/Point"), "0");
    // Both daemons share one runtime directory, so the test does not fix which of them takes the
    // registration. The sum must be 1: 0 would mean it was lost, 2 that both recorded it.
    const std::size_t seen = Get(toolsA->QueryEventInfo("ALL")).eventInfoList.size() +
                             Get(toolsB->QueryEventInfo("ALL")).eventInfoList.size();
    EXPECT_EQ(seen, 1u);
    for (Daemon* d : {&a, &b}) {
        EXPECT_EQ(d->Stop(), 0);
        EXPECT_TRUE(d->Logged("Wardend stops offering service finished."));
    }
}

TEST(WardendLifecycle, ARuntimeDirectoryOthersCanWriteToEndsTheStartWithOne) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    TempDir dir("tix-e2e-wardend-open");
    const std::string open = dir / "rt";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, for example 0777 to 0755 under 022. chmod is not, so the
    // mode is exactly the one quoted in the expected message.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ExpectRefusedThenACorrectOneStarts(
        open, "runtime directory " + open + " refused: other users can write to it (mode 0777, not sticky)");
}

// Its sockets are reached by path: an offers folder that others can enter,
// made so by hand, is refused, even under a umask that would open the
// sockets to everybody.
TEST(WardendLifecycle, AnOffersFolderOthersCanEnterEndsTheStartWithOne) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    TempDir dir("tix-e2e-wardend-offers");
    const std::string runtime = dir / "rt";
    // The runtime directory itself is private, so the refusal can only come from the offers folder
    // inside it.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((runtime + "/offers").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((runtime + "/offers").c_str(), 0755), 0);
    // Child processes inherit the umask, so both daemons started by the helper run with 0. It is
    // restored afterwards because it applies to the whole test process; a failed ASSERT in the
    // helper returns from the helper alone, so the restore still runs.
    const mode_t umaskBefore = ::umask(0);
    ExpectRefusedThenACorrectOneStarts(
        runtime, "runtime directory " + runtime + "/offers refused: other users can enter it (mode 0755)");
    ::umask(umaskBefore);
}

TEST(WardendLifecycle, AFullDiskUnderTheRuntimeDirectoryEndsTheStartWithOne) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    TempDir dir("tix-e2e-wardend-full");
    // In this program's own mount namespace.
    const tix::testsupport::TmpfsMount disk(dir / "disk", "size=64k,mode=0700");
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Problem();
    }
    const std::string runtime = dir / "disk/rt";
    // Created before the disk is filled, as there may be no room for it later.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    {
        // Every block taken.
        std::ofstream fill(dir / "disk/fill", std::ios::binary);
        const std::string block(4096, 'x');
        // 64 blocks of 4096 bytes are 256k, four times the size of the mount, so the loop ends on
        // a failed write. Flushing after each block brings the error out at once instead of
        // leaving data in the stream's buffer.
        for (int i = 0; i < 64 && fill.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
            fill.flush();
        }
    }
    std::ofstream probe(dir / "disk/probe", std::ios::binary);
    // The flush forces the byte out to the file system; without it the stream would still report
    // success. If the byte fits, the disk is not full and the test stops here.
    probe << 'x' << std::flush;
    ASSERT_FALSE(probe.good()) << "the tmpfs still takes data";
    probe.close();
    ExpectRefusedThenACorrectOneStarts(runtime, "No space left on device");
}
