/*
 * Runs the echo server and its client as real processes and judges them by their output, exit
 * status and timing. The fixture starts them with a common runtime directory, through which a
 * test's processes find each other. A test waits for a line such as READY, SUBSCRIBED, BOUND or
 * WATCHING before its next step, because that line shows the other side has got far enough. It
 * then sends commands over stdin or signals to the process and picks words out of the collected
 * output.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "process.h"

using namespace tix::e2e;
using namespace std::chrono_literals;

namespace {

// Time limits of the checks; ThreadSanitizer makes every process several times slower.
#ifdef TIX_TSAN
constexpr int kSlow = 4;
#elif defined(TIX_ASAN)
constexpr int kSlow = 3;
#else
constexpr int kSlow = 1;
#endif
// Stretches a limit given in milliseconds: Ms(2000) stays 2000 in a plain build and becomes 8000
// with TIX_TSAN.
constexpr int Ms(int ms) {
    return ms * kSlow;
}
// The same for chrono values: Within(1s) is 3 s with TIX_ASAN.
constexpr std::chrono::milliseconds Within(std::chrono::milliseconds limit) {
    return limit * kSlow;
}

// Every test gets its own runtime directory, so tests can run in parallel.
class Runtime : public ::testing::Test {
  protected:
    ProcessOptions Opt(std::vector<std::string> argv) {
        ProcessOptions o;
        o.argv = std::move(argv);
        o.env["TIX_RUNTIME_DIR"] = dir_ / "rt";
        return o;
    }
    // READY is printed after the offer is made, so a client started after this returns can find
    // the instance. EXPECT is used because ASSERT cannot leave a function that returns a value;
    // the test goes on even if the wait failed.
    std::unique_ptr<Process> Server(const std::string& instance) {
        auto p = Process::Start(Opt({Bin("rt_server"), instance}));
        EXPECT_TRUE(p->WaitForStdout("READY", Ms(5000))) << p->Stderr();
        return p;
    }
    // Runs the client to its end, whereas StartClient returns while it is still running.
    RunResult Client(std::vector<std::string> args, int timeoutMs = Ms(15000)) {
        args.insert(args.begin(), Bin("rt_client"));
        return RunProgram(Opt(args), timeoutMs);
    }
    std::unique_ptr<Process> StartClient(std::vector<std::string> args) {
        args.insert(args.begin(), Bin("rt_client"));
        return Process::Start(Opt(args));
    }
    // The last "CLIENTS ..." line of the server, as a set of names.
    static std::set<std::string> LastClients(const Process& p) {
        std::string out = p.Stdout();
        // Each such line holds the full list, so the last one is the current state. With no line
        // yet the set is empty, the same as for a reported empty list.
        auto pos = out.rfind("CLIENTS ");
        std::set<std::string> names;
        if (pos == std::string::npos) {
            return names;
        }
        // Cuts out what lies between the key and the line end: for "CLIENTS a,b" at position 0 the
        // newline is at 11, so 11 - 0 - 8 = 3 characters, "a,b".
        std::string line = out.substr(pos + 8, out.find('\n', pos) - pos - 8);
        std::stringstream ss(line);
        std::string n;
        while (std::getline(ss, n, ',')) {
            if (!n.empty()) {
                names.insert(n);
            }
        }
        return names;
    }
    // Returns a word of the first line that has the key, counted from the key as 0: in "REPLY
    // hello me 1", index 1 is "hello" and 3 is "1". A missing key gives an empty string; an index
    // past the end gives the last word, because a failed read leaves w as it was.
    static std::string Field(const std::string& out, const std::string& key, int index) {
        auto pos = out.find(key + " ");
        if (pos == std::string::npos) {
            return {};
        }
        std::stringstream ss(out.substr(pos, out.find('\n', pos) - pos));
        std::string w;
        for (int i = 0; i <= index; ++i) {
            ss >> w;
        }
        return w;
    }

    TempDir dir_{"tix-e2e-runtime"};
};

}  // namespace

TEST_F(Runtime, TwoClientsCallAndSubscribeAcrossProcesses) {
    auto server = Server("1");
    auto sub = StartClient({"subscribe", "65535", "100"});
    // The samples are sent only after this, since the subscriber needs all 100 of them to exit
    // with 0.
    ASSERT_TRUE(sub->WaitForStdout("SUBSCRIBED", Ms(5000))) << sub->Stdout() << sub->Stderr();

    auto call = Client({"call", "1", "hello"});
    EXPECT_EQ(call.status, 0) << call.out << call.err;
    EXPECT_EQ(Field(call.out, "REPLY", 1), "hello");
    EXPECT_EQ(Field(call.out, "REPLY", 3), "1");
    EXPECT_FALSE(Field(call.out, "REPLY", 2).empty());

    server->WriteStdin("send 100\n");
    ASSERT_TRUE(server->WaitForStdout("SENT 100", Ms(5000)));
    // 100 samples pass through the subscriber's ten slots, so this also shows that slots are used
    // again.
    EXPECT_EQ(sub->Wait(Ms(10000)), 0) << sub->Stdout();
    EXPECT_NE(sub->Stdout().find("DONE 100"), std::string::npos);
}

TEST_F(Runtime, KillNineOfAClientChangesTheServersClientList) {
    auto server = Server("1");
    auto a = StartClient({"hold", "1"});
    auto b = StartClient({"hold", "1"});
    ASSERT_TRUE(a->WaitForStdout("NAME ", Ms(5000)));
    ASSERT_TRUE(b->WaitForStdout("NAME ", Ms(5000)));
    std::string nameA = Field(a->Stdout(), "NAME", 1);
    std::string nameB = Field(b->Stdout(), "NAME", 1);
    EXPECT_NE(nameA, nameB);
    EXPECT_NE(nameA.find(std::to_string(a->Pid())), std::string::npos) << nameA;
    ASSERT_TRUE(Eventually(
        [&] {
            return LastClients(*server) == std::set<std::string>{nameA, nameB};
        },
        Ms(2000)))
        << server->Stdout();

    // SIGKILL cannot be caught, so the client has no chance to sign off and the server's side has
    // to notice the loss by itself.
    a->Signal(SIGKILL);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return LastClients(*server) == std::set<std::string>{nameB}; }, Ms(2000)))
        << server->Stdout();
    // The poll above runs longer than this limit, so a late update is told apart from one that
    // never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Within(1s));
    b->Signal(SIGKILL);
    // The empty list is reported too.
    ASSERT_TRUE(Eventually(
        [&] {
            // LastClients gives an empty set also when nothing was reported, so the raw end of the
            // output is compared: "CLIENTS " and the newline make 9 characters.
            std::string out = server->Stdout();
            return out.size() >= 9 && out.compare(out.size() - 9, 9, "CLIENTS \n") == 0;
        },
        Ms(2000)))
        << server->Stdout();
}

TEST_F(Runtime, StoppedServerTimesOutWhileAnotherInstanceAnswers) {
    auto one = Server("1");
    auto two = Server("2");
    // A stopped process stays alive and keeps its offer, so the client finds it but gets no
    // answer.
    one->Signal(SIGSTOP);
    auto r = Client({"callall", "300", "2"});
    // Continued before the checks, since a failing ASSERT would leave the test with the server
    // still stopped.
    one->Signal(SIGCONT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("REPLY 2"), std::string::npos) << r.out;
    ASSERT_NE(r.out.find("TIMEOUT 1"), std::string::npos) << r.out;
    // In "TIMEOUT 1 304" word 2 is the time waited. The ASSERT above guards std::stoi, which
    // throws on an empty string.
    int waited = std::stoi(Field(r.out, "TIMEOUT", 2));
    std::printf("call to the stopped server gave up after %d ms\n", waited);
    EXPECT_GE(waited, 300);
    // Its 300 ms time-out, not a hang: generous for a loaded machine.
    EXPECT_LT(waited, 4000 * tix::testsupport::DeadlineScale());
    // Once it runs again it answers.
    auto again = Client({"call", "1", "back"});
    EXPECT_EQ(Field(again.out, "REPLY", 1), "back") << again.out;
}

TEST_F(Runtime, ExitCrashAndWithdrawalRemoveTheOffer) {
    // Started before any server, so that every later change of the offers appears in its output.
    auto watch = StartClient({"watch"});
    ASSERT_TRUE(watch->WaitForStdout("WATCHING", Ms(5000)));
    auto one = Server("1");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(watch->WaitForStdout("OFFERS 1 1", Ms(2000))) << watch->Stdout();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Within(1s));  // includes the server's start
    auto two = Server("2");
    // The count comes first, then the ids: two offers, instances 1 and 2.
    ASSERT_TRUE(watch->WaitForStdout("OFFERS 2 1 2", Ms(2000))) << watch->Stdout();

    // Crash: gone within a second.
    one->Signal(SIGKILL);
    t0 = std::chrono::steady_clock::now();
    // One offer left, instance 2. No earlier expected line contains this text, so the wait cannot
    // be met by old output.
    ASSERT_TRUE(watch->WaitForStdout("OFFERS 1 2", Ms(2000))) << watch->Stdout();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Within(1s));
    // Orderly exit.
    two->WriteStdin("quit\n", true);
    EXPECT_EQ(two->Wait(Ms(5000)), 0);
    ASSERT_TRUE(watch->WaitForStdout("OFFERS 0", Ms(2000))) << watch->Stdout();
    // A crashed server's leftover does not show up for a new search.
    auto none = Client({"call", "1", "x"});
    EXPECT_NE(none.out.find("NOTFOUND"), std::string::npos) << none.out;
}

TEST_F(Runtime, ThreeConcurrentCallsEachSeeTheirOwnClientName) {
    auto server = Server("1");
    // The three are bound first and then called at one moment; each call
    // stays 2 s in the server, so they overlap however slow the start was.
    std::vector<std::unique_ptr<Process>> callers;
    for (int i = 0; i < 3; ++i) {
        callers.push_back(StartClient({"callon", "1", "c" + std::to_string(i), "2000"}));
    }
    for (auto& c : callers) {
        // All three must be bound before the first is released, or a slow start could keep the
        // calls from overlapping.
        ASSERT_TRUE(c->WaitForStdout("BOUND", Ms(30000))) << c->Stdout() << c->Stderr();
    }
    for (auto& c : callers) {
        c->WriteStdin("go\n");
    }
    std::set<std::string> names;
    for (auto& c : callers) {
        EXPECT_EQ(c->Wait(Ms(60000)), 0) << c->Stdout() << c->Stderr();
        std::string name = Field(c->Stdout(), "REPLY", 2);
        // Each caller's name carries its own process id.
        EXPECT_NE(name.find("-" + std::to_string(c->Pid()) + "-"), std::string::npos) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 3u);
    // The server prints this only when three calls were inside the handler at once.
    EXPECT_NE(server->Stdout().find("CONCURRENT 3"), std::string::npos) << server->Stdout();
}

// The offer names carry the process id: a server started again in a fresh PID
// namespace gets its predecessor's name, and a crash left that one's files behind.
TEST_F(Runtime, AServerRestartedInANewPidNamespaceIsFoundAgain) {
    const std::string unshare = "/usr/bin/unshare";
    if (geteuid() != 0 || access(unshare.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "needs root and unshare for PID namespaces";
    }
    auto InNamespace = [&] {
        // With --fork the server is a child of unshare and gets process id 1 in the new namespace.
        // The id that Process knows is therefore that of unshare, not of the server.
        auto p = Process::Start(Opt({unshare, "--pid", "--fork", "--mount-proc", Bin("rt_server"), "1"}));
        EXPECT_TRUE(p->WaitForStdout("READY", Ms(5000))) << p->Stderr();
        return p;
    };
    // Reads the server's id, as seen from outside, from the kernel's list of unshare's children.
    // If the file is missing or empty, child stays -1.
    auto inner = [](const Process& p) {
        std::ifstream in("/proc/" + std::to_string(p.Pid()) + "/task/" + std::to_string(p.Pid()) +
                         "/children");
        pid_t child = -1;
        in >> child;
        return child;
    };
    auto watch = StartClient({"watch"});
    ASSERT_TRUE(watch->WaitForStdout("WATCHING", Ms(5000)));
    auto first = InNamespace();
    ASSERT_TRUE(watch->WaitForStdout("OFFERS 1 1", Ms(2000))) << watch->Stdout();
    const pid_t server = inner(*first);
    // Guards the kill below: with -1 it would signal every process it may reach, and with 0 the
    // test's own process group.
    ASSERT_GT(server, 0);
    ::kill(server, SIGKILL);
    first->Wait(Ms(5000));
    ASSERT_TRUE(watch->WaitForStdout("OFFERS 0", Ms(2000))) << watch->Stdout();

    auto second = InNamespace();
    // The first server's line is still in the output, so waiting for the text would succeed at
    // once; only a second one proves that the new server was found.
    ASSERT_TRUE(Eventually([&] { return watch->CountStdout("OFFERS 1 1") >= 2U; }, Ms(2000)))
        << watch->Stdout();
    auto call = Client({"call", "1", "again"});
    EXPECT_EQ(Field(call.out, "REPLY", 1), "again") << call.out << call.err;
    const pid_t secondServer = inner(*second);
    ASSERT_GT(secondServer, 0);
    ::kill(secondServer, SIGKILL);
    second->Wait(Ms(5000));
}

// A runtime directory that other users can write (not sticky) is refused by
// a real process, which says so and names the way out; nothing is made in it.
TEST_F(Runtime, ARuntimeDirectoryOthersCanWriteIsRefusedAndTheRefusalNamesTheVariable) {
    const std::string shared = dir_ / "shared";
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    // Set explicitly because the umask limits the mode that create_directory gives; perms::all is
    // the 0777 expected in the message.
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    ProcessOptions o = Opt({Bin("rt_client"), "call", "1", "hello"});
    // Replaces the fixture's private directory for this process only.
    o.env["TIX_RUNTIME_DIR"] = shared;
    const RunResult r = RunProgram(o, Ms(15000));
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.err.find("runtime directory " + shared + " refused: other users can write to it (mode 0777"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("set TIX_RUNTIME_DIR to a directory of your own"), std::string::npos) << r.err;
    // The refusal has to come before anything is written, so no offers directory may be there.
    EXPECT_FALSE(std::filesystem::exists(shared + "/offers"));

    // Sticky, as /tmp is: taken.
    std::filesystem::permissions(shared, std::filesystem::perms::sticky_bit,
                                 std::filesystem::perm_options::add);
    auto server = Process::Start([&] {
        ProcessOptions s = Opt({Bin("rt_server"), "1"});
        s.env["TIX_RUNTIME_DIR"] = shared;
        return s;
    }());
    ASSERT_TRUE(server->WaitForStdout("READY", Ms(5000))) << server->Stderr();
    ProcessOptions c = Opt({Bin("rt_client"), "call", "1", "hello"});
    // The client needs the same directory as the server, or it would search in the fixture's own
    // and find nothing.
    c.env["TIX_RUNTIME_DIR"] = shared;
    const RunResult call = RunProgram(c, Ms(15000));
    EXPECT_EQ(call.status, 0) << call.out << call.err;
    EXPECT_EQ(Field(call.out, "REPLY", 1), "hello");
}
