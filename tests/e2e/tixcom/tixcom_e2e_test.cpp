/*
 * Runs publishers, subscribers, servers and clients as separate tixcom_peer processes and judges
 * them by what they print and how they exit. The peers of one test find each other through a
 * runtime directory that the fixture passes in their environment. A receiving or serving peer is
 * started first and must print "ready" before its counterpart starts, so that early samples and
 * calls are not lost. Tests then steer peers through stdin, wait for a late line of output before
 * counting earlier ones, and end a peer by finishing its input.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "tix/com/entities.h"

using namespace tix::e2e;

namespace {

class TixcomE2E : public ::testing::Test {
  protected:
    // Returns as soon as the process is started, so callers must wait for a line of output or for
    // the exit before they check results.
    std::unique_ptr<Process> Peer(const std::vector<std::string>& args) {
        ProcessOptions o;
        o.argv = {Bin("tixcom_peer")};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env["TIX_RUNTIME_DIR"] = dir_ / "rt";
        auto p = Process::Start(o);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // The check is a non-fatal EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value; a peer that is late marks the test failed but lets it go on.
    std::unique_ptr<Process> Ready(const std::vector<std::string>& args) {
        auto p = Peer(args);
        EXPECT_TRUE(p->WaitForStdout("ready", 5000)) << p->Stdout() << p->Stderr();
        return p;
    }
    // Expects exit status 0 even for calls that fail or time out: the outcome is in the printed
    // result code, which the caller compares.
    std::string Call(const std::vector<std::string>& method, const std::string& request, int timeoutMs) {
        std::vector<std::string> args = {"call"};
        args.insert(args.end(), method.begin(), method.end());
        args.insert(args.end(), {"--request", request, "--timeout", std::to_string(timeoutMs)});
        auto p = Peer(args);
        // Finding the server has a limit of its own before the call's.
        const auto serverWait = std::chrono::milliseconds(tix::com::kServerWaitLimit).count();
        EXPECT_EQ(p->Wait(static_cast<int>(serverWait) + 10000), 0) << p->Stderr();
        return p->Stdout();
    }
    // The limit of an answer: generous for a loaded machine.
    static int ReplyWithin() { return 3000 * tix::testsupport::DeadlineScale(); }
    TempDir dir_{"tixcom-e2e"};
};

TEST_F(TixcomE2E, DdsAndSomeipSamplesCrossProcessesWithTheirE2EStates) {
    for (const std::vector<std::string>& event : {std::vector<std::string>{"--dds", "7:objects"},
                                                  std::vector<std::string>{"--someip", "300:1:32769"}}) {
        std::vector<std::string> subArgs = {"sub"};
        subArgs.insert(subArgs.end(), event.begin(), event.end());
        auto sub1 = Ready(subArgs);
        auto sub2 = Ready(subArgs);
        // Both subscribers are already up, and the publisher is told to expect two, so each of
        // them should get the whole series from sample-0.
        std::vector<std::string> pubArgs = {"pub", "--count", "7", "--subs", "2"};
        pubArgs.insert(pubArgs.end(), event.begin(), event.end());
        auto pub = Peer(pubArgs);
        ASSERT_TRUE(pub->WaitForStdout("published", 8000)) << pub->Stdout();
        for (auto* sub : {sub1.get(), sub2.get()}) {
            // Waits for the last of the seven samples before the counts below, which look at the
            // output only once.
            ASSERT_TRUE(sub->WaitForStdout("sample sample-6 ", 5000)) << sub->Stdout();
            for (int i = 0; i < 7; ++i) {
                // Sample i carries E2E state i, so a state that is lost or mixed up on the way
                // shows. A count of exactly one rules out both a missing and a repeated sample.
                EXPECT_EQ(sub->CountStdout("sample sample-" + std::to_string(i) +
                                           " size=8 e2e=" + std::to_string(i) + "\n"),
                          1U)
                    << sub->Stdout();
            }
        }
        pub->WriteStdin("", true);
        EXPECT_EQ(pub->Wait(5000), 0);
    }
}

TEST_F(TixcomE2E, DataPlaneChainsCrossProcesses) {
    auto sub = Ready({"sub", "--dds", "7:raw", "--raw"});
    auto pub = Peer({"pub", "--dds", "7:raw", "--raw", "--count", "2"});
    ASSERT_TRUE(sub->WaitForStdout("sample sample-1 ", 5000)) << sub->Stdout() << pub->Stdout();
    // The chain has three elements, and the last has nothing before its slash, so an empty part
    // must survive the crossing as well. The size of 8 equals the length of the text "sample-0".
    EXPECT_EQ(sub->CountStdout("sample sample-0 size=8 e2e=0 chain=p0/d0,p1/d1,/d2\n"), 1U) << sub->Stdout();
    EXPECT_EQ(sub->CountStdout("sample sample-1 size=8 e2e=1 chain=p0/d0,p1/d1,/d2\n"), 1U) << sub->Stdout();
}

TEST_F(TixcomE2E, LargeSamplesArriveWhole) {
    auto sub = Ready({"sub", "--dds", "7:big"});
    auto pub = Peer({"pub", "--dds", "7:big", "--count", "3", "--size", std::to_string(4 << 20)});
    ASSERT_TRUE(pub->WaitForStdout("published", 10000)) << pub->Stdout();
    ASSERT_TRUE(sub->WaitForStdout("sample sample-2", 5000));
    // 4 << 20 is 4194304 bytes. The spaces around the size keep a longer number from matching, so
    // a count of three means that all three samples came with their full length.
    EXPECT_EQ(sub->CountStdout(" size=" + std::to_string(4 << 20) + " "), 3U) << sub->Stdout();
}

TEST_F(TixcomE2E, SubscriberOutlivesAKilledPublisherAndJoinsTheNextOne) {
    auto sub = Ready({"sub", "--someip", "300:2:5"});
    auto first = Peer({"pub", "--someip", "300:2:5", "--forever"});
    ASSERT_TRUE(sub->WaitForStdout("sample sample-3 ", 5000));
    // SIGKILL cannot be caught, so the publisher gets no chance to sign off. The wait after it
    // makes sure that it is gone before its successor starts on the same event.
    first->Signal(SIGKILL);
    first->Wait(5000);
    auto second = Peer({"pub", "--someip", "300:2:5", "--count", "1"});
    ASSERT_TRUE(second->WaitForStdout("published", 5000)) << second->Stdout();
    // The new publisher starts again at sample-0: two of them in the log now.
    ASSERT_TRUE(Eventually([&] { return sub->CountStdout("sample sample-0 ") == 2U; }, 5000))
        << sub->Stdout();
    // Checked before the input is finished, since after that the subscriber is meant to exit.
    EXPECT_TRUE(sub->Running());
    sub->WriteStdin("", true);
    EXPECT_EQ(sub->Wait(5000), 0);
}

TEST_F(TixcomE2E, ShutdownQuiescesASlowSubscriber) {
    auto sub = Ready({"sub", "--dds", "7:slow", "--slow-ms", "40"});
    auto pub = Peer({"pub", "--dds", "7:slow", "--forever"});
    ASSERT_TRUE(sub->WaitForStdout("sample sample-2 ", 5000));
    // Ends the subscriber while the publisher is still sending and each sample takes 40 ms to
    // handle, so the shutdown has to cope with work in progress.
    sub->WriteStdin("", true);
    ASSERT_EQ(sub->Wait(5000), 0) << sub->Stdout();
    EXPECT_EQ(sub->CountStdout("late=0\n"), 1U) << sub->Stdout();
    // Nothing printed between "shutdown returned" and the final count.
    const std::string out = sub->Stdout();
    const auto pos = out.find("shutdown returned\n");
    ASSERT_NE(pos, std::string::npos);
    // Compares the whole rest of the output, so a sample line printed after the shutdown returned
    // would fail here even if the late count were 0.
    EXPECT_EQ(out.substr(pos), "shutdown returned\nlate=0\n");
}

TEST_F(TixcomE2E, FieldNotifyGetAndSet) {
    auto server = Ready({"fieldserver", "--field", "400:1:10"});
    auto client = Ready({"fieldclient", "--field", "400:1:10", "--timeout", std::to_string(ReplyWithin())});
    server->WriteStdin("notify on 3\n");
    ASSERT_TRUE(client->WaitForStdout("notify on e2e=3\n", 5000)) << client->Stdout();
    client->WriteStdin("get\n");
    // The state is 0 although the notification of the same value carried 3: the state given to
    // notify belongs to that notification, not to the stored value.
    ASSERT_TRUE(client->WaitForStdout("get result code=0 e2e=0 domain=0 ecode=0 reply=on\n", 5000))
        << client->Stdout();
    client->WriteStdin("set dim\n");
    ASSERT_TRUE(client->WaitForStdout("set result code=0 e2e=0 domain=0 ecode=0 reply=dim\n", 5000))
        << client->Stdout();
    ASSERT_TRUE(client->WaitForStdout("notify dim e2e=0\n", 5000)) << client->Stdout();
    client->WriteStdin("get\n");
    // The earlier get printed reply=on and the set line begins differently, so this text can only
    // come from the second get.
    ASSERT_TRUE(client->WaitForStdout("get result code=0 e2e=0 domain=0 ecode=0 reply=dim\n", 5000));
    client->WriteStdin("", true);
    EXPECT_EQ(client->Wait(5000), 0);
    server->WriteStdin("", true);
    ASSERT_EQ(server->Wait(5000), 0);
    EXPECT_EQ(server->CountStdout("set calls=1\n"), 1U) << server->Stdout();

    // Error replies and E2E states of the getter and setter.
    auto failing = Ready(
        {"fieldserver", "--field", "400:2:10", "--get-reply", "error:77:-3,e2e=4", "--set-reply", "failure"});
    auto client2 = Ready({"fieldclient", "--field", "400:2:10", "--timeout", std::to_string(ReplyWithin())});
    // Both commands go in at once and the input ends with them, so the client has to finish both
    // before it exits. The getter's error:77:-3 with e2e=4 must arrive as code 4, domain 77, ecode
    // -3 and an empty reply.
    client2->WriteStdin("get\nset x\n", true);
    ASSERT_EQ(client2->Wait(5000), 0);
    EXPECT_EQ(client2->CountStdout("get result code=4 e2e=4 domain=77 ecode=-3 reply=\n"), 1U)
        << client2->Stdout();
    EXPECT_EQ(client2->CountStdout("set result code=3 "), 1U) << client2->Stdout();
}

TEST_F(TixcomE2E, MethodCallsGetEachReplyKindAndTimeOut) {
    struct Case {
        std::string reply;
        std::string expect;
    };
    // The domain 9223372036854775809 is 2^63 + 1, too large for a signed 64-bit integer, so it
    // shows that the value stays unsigned all the way. For failure and drop only the code is
    // compared.
    const Case cases[] = {
        {"value:42", "result code=0 e2e=0 domain=0 ecode=0 reply=42 "},
        {"echo,e2e=2", "result code=0 e2e=2 domain=0 ecode=0 reply=ping "},
        {"error:9223372036854775809:-12", "result code=4 e2e=0 domain=9223372036854775809 ecode=-12 reply= "},
        {"failure", "result code=3 "},
        {"drop", "result code=5 "},
    };
    int instance = 1;
    // Each case gets its own instance number, so the addresses run from 500:1:1 to 500:5:1 and
    // from calc1 to calc5, and no call can reach the server of another case.
    for (const Case& c : cases) {
        // DDS and SOME/IP methods alike.
        for (const std::vector<std::string>& method :
             {std::vector<std::string>{"--someip-method", "500:" + std::to_string(instance) + ":1"},
              std::vector<std::string>{"--dds-method", "9:calc" + std::to_string(instance)}}) {
            std::vector<std::string> args = {"methodserver", "--reply", c.reply};
            args.insert(args.end(), method.begin(), method.end());
            auto server = Ready(args);
            const std::string out = Call(method, "ping", ReplyWithin());
            // rfind with position 0 tests for a prefix; the line goes on with the elapsed time,
            // which differs from run to run.
            EXPECT_EQ(out.rfind(c.expect, 0), 0U) << c.reply << ": " << out;
            server->WriteStdin("", true);
            EXPECT_EQ(server->Wait(5000), 0);
            // One call for every reply kind, failure and drop included: the request did reach the
            // server and was not sent again.
            EXPECT_EQ(server->CountStdout("calls=1\n"), 1U) << server->Stdout();
        }
        ++instance;
    }

    // A server that never answers: the call times out after its limit.
    auto silent = Ready({"methodserver", "--reply", "none", "--someip-method", "500:99:1"});
    std::string out = Call({"--someip-method", "500:99:1"}, "ping", 300);
    EXPECT_EQ(out.rfind("result code=1 ", 0), 0U) << out;
    // Skips the three characters of "ms=" and reads the digits that follow. The time must be at
    // least the 300 ms limit, or the call gave up early.
    const auto ms = std::stoi(out.substr(out.find("ms=") + 3));
    std::printf("call to the silent server timed out after %d ms\n", ms);
    EXPECT_GE(ms, 300);
    // Its limit, not a hang: generous for a loaded machine.
    EXPECT_LT(ms, 4000 * tix::testsupport::DeadlineScale());
    // No server at all: not available (not sent) once the wait for a server has passed,
    // which a short limit does not cut short.
    out = Call({"--someip-method", "500:98:1"}, "ping", 200);
    EXPECT_EQ(out.rfind("result code=2 ", 0), 0U) << out;
    EXPECT_GE(std::stoi(out.substr(out.find("ms=") + 3)),
              std::chrono::milliseconds(tix::com::kServerWaitLimit).count())
        << out;
}

}  // namespace
