// The list commands of the five inspection tools, and their look-ups of one
// name, against stand-in daemons (tix_fake_daemon) that are found but do not
// answer: no daemon answered is "System is busy" and a failure, never an
// empty list or an unknown name; what one daemon answered is printed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon_tool.h"
#include "process.h"

using namespace tix::e2e;

namespace {

const std::string kBusy = "[ERROR]: System is busy, please try again later.\n";

struct ListTool {
    const char* program;
    const char* method;  // the tools-service method its list asks
    const char* none;    // what it prints for a list that is really empty
};
const ListTool kTools[] = {{"tixmethod", "QueryMethodInfo", "Published methods:None\n"},
                           {"tixservice", "QueryServiceInfo", "Published services:None\n"},
                           {"tixnode", "QueryNodeInfo", "None\n"},
                           {"tixfield", "QueryFieldInfo", "Published fields:None\n"},
                           {"tixevent", "QueryEventInfo", "Published events:None\n"}};

const char* const kCam =
    "name=cam,app=camapp[node],pub=camapp[node],pubOnline=1,dds.service=1,dds.instance=1,dds.topic=t,"
    "dds.ip=10.0.0.1,dds.mask=255.255.255.0,dds.domain=5,dds.qos=UDP,uuid=11";

class Unanswered : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(dir_ / "rt"); }

    std::unique_ptr<Process> Daemon(const std::string& id, const std::string& answer) {
        ProcessOptions o;
        o.argv = {Bin("tix_fake_daemon"), "--instance", id, "--tools", "--event", kCam};
        for (const auto& tool : kTools) {
            o.argv.insert(o.argv.end(), {"--answer", std::string(tool.method) + "=" + answer});
        }
        o.env["TIX_RUNTIME_DIR"] = dir_ / "rt";
        auto p = Process::Start(o);
        EXPECT_TRUE(p->WaitForStdout("READY", 5000)) << p->Stderr();
        return p;
    }

    RunResult List(const ListTool& tool) {
        ProcessOptions o;
        o.argv = {Bin(tool.program), "list"};
        o.env = {{"TIX_RUNTIME_DIR", dir_ / "rt"}, {"TIX_LOG_FILE", dir_ / "tools.log"}};
        o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
        return RunProgram(o, 60000);
    }

    // Runs every list tool; each must have reached the daemon, else the
    // check would only see the tool not finding it.
    void ExpectEveryList(Process& daemon,
                         const std::function<void(const ListTool&, const RunResult&)>& check) {
        for (const auto& tool : kTools) {
            SCOPED_TRACE(tool.program);
            const std::size_t before = daemon.CountStdout(std::string("ASKED ") + tool.method);
            const RunResult r = List(tool);
            ASSERT_TRUE(AskedSince(daemon, tool.method, before))
                << "the daemon was not asked; output: " << r.out;
            check(tool, r);
        }
    }

    // The daemon reports a request on its output, read in the background.
    static bool AskedSince(const Process& daemon, const std::string& method, std::size_t before) {
        const std::string asked = "ASKED " + method;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (daemon.CountStdout(asked) == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return daemon.CountStdout(asked) > before;
    }

    TempDir dir_{"tix-e2e-unanswered"};
};

TEST_F(Unanswered, NoDaemonAnsweringIsBusyNeverAnEmptyList) {
    for (const std::string answer : {"never", "error"}) {
        SCOPED_TRACE(answer);
        auto daemon = Daemon("1", answer);
        ExpectEveryList(*daemon, [](const ListTool&, const RunResult& r) {
            EXPECT_EQ(r.out, kBusy);
            EXPECT_EQ(r.status, 255);
        });
    }
}

TEST_F(Unanswered, WhatOneDaemonAnsweredIsPrinted) {
    auto silent = Daemon("1", "never");
    auto answering = Daemon("2", "value");
    // A tool that has not found daemon 2 yet asks daemon 1 alone (and is
    // busy): run it again until it asked both.
    RunResult r;
    bool askedBoth = false;
    for (int attempt = 0; attempt < 10 && !askedBoth; ++attempt) {
        const std::size_t before = answering->CountStdout("ASKED QueryEventInfo");
        r = List(kTools[4]);
        askedBoth = AskedSince(*answering, "QueryEventInfo", before);
    }
    ASSERT_TRUE(askedBoth) << r.out;
    EXPECT_EQ(r.out, "Published events:\ncam\n") << "the second daemon's event";
    EXPECT_EQ(r.status, 0);
}

// A name looked up while the daemon is silent or fails may well be
// registered: "System is busy", never the unknown-name line, which only a
// daemon that answered without the name gives.
struct Lookup {
    std::vector<std::string> argv;
    const char* method;  // the tools-service method it asks first
    std::string unknown;
};
const Lookup kLookups[] = {
    {{"tixmethod", "info", "/x"}, "QueryMethodInfo", "[ERROR]: Unknown method /x"},
    {{"tixmethod", "type", "/x"}, "QueryMethodInfo", "[ERROR]: Unknown method: /x"},
    {{"tixmethod", "call", "/x"}, "QueryMethodInfo", "[ERROR]: Unknown method: /x"},
    {{"tixevent", "info", "/x"}, "QueryEventInfo", "[ERROR]: Unknown event /x"},
    {{"tixevent", "show", "/x"}, "QueryEventInfo", "[ERROR]: Unknown event: /x"},
    {{"tixevent", "latency", "--start", "/x"}, "QueryEventInfo", "[ERROR]: Unknown event : /x"},
    {{"tixevent", "latency", "--status", "/x"},
     "QueryEventInfo",
     "[ERROR]: Query latency failed, may /x not exist"},
    {{"tixfield", "info", "/x"}, "QueryFieldInfo", "[ERROR]: Unknown field /x"},
    {{"tixfield", "show", "/x"}, "QueryFieldInfo", "[ERROR]: Unknown field: /x"},
    {{"tixservice", "info", "/x"}, "QueryServiceInfo", "[ERROR]: Unknown service /x"},
    {{"tixnode", "info", "/x"}, "QueryNodeInfo", "[ERROR]: Can not contact [/x]: Unknown node."},
    {{"tixevent", "echo", "/x"},
     "QueryEventInfo",
     "[ERROR]: Failed to query event info of '/x' from wardend"},
    {{"tixfield", "get", "/x"}, "QueryFieldInfo", "[ERROR]: Unknown field: /x"},
    {{"tixfield", "set", "/x", "1"}, "QueryFieldInfo", "[ERROR]: Unknown field: /x"},
};

TEST_F(Unanswered, ANameLookedUpWithoutAnAnswerIsBusyNeverUnknown) {
    for (const std::string answer : {"never", "error", "value"}) {
        SCOPED_TRACE(answer);
        ProcessOptions o;
        o.argv = {Bin("tix_fake_daemon"), "--instance", "1", "--tools"};
        for (const char* method : {"QueryMethodInfo", "QueryEventInfo", "QueryFieldInfo", "QueryServiceInfo",
                                   "QueryNodeInfo", "QuerySubNodeEventInfo"}) {
            o.argv.insert(o.argv.end(), {"--answer", std::string(method) + "=" + answer});
        }
        o.env["TIX_RUNTIME_DIR"] = dir_ / "rt";
        auto daemon = Process::Start(o);
        ASSERT_TRUE(daemon->WaitForStdout("READY", 5000)) << daemon->Stderr();
        for (const Lookup& lookup : kLookups) {
            SCOPED_TRACE(lookup.argv[0] + " " + lookup.argv[1]);
            const std::size_t before = daemon->CountStdout(std::string("ASKED ") + lookup.method);
            ProcessOptions t;
            t.argv = lookup.argv;
            t.argv[0] = Bin(t.argv[0]);
            t.env = {{"TIX_RUNTIME_DIR", dir_ / "rt"}, {"TIX_LOG_FILE", dir_ / "tools.log"}};
            t.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
            // A late answer of the answering daemon is rightly busy: asked again then.
            const RunResult r = answer == "value" ? RunAskingDaemon(t, 60000) : RunProgram(t, 60000);
            ASSERT_TRUE(AskedSince(*daemon, lookup.method, before))
                << "the daemon was not asked; output: " << r.out;
            EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
                      answer == "value" ? lookup.unknown + "\n" : kBusy)
                << r.out;
            EXPECT_EQ(r.status, 255);
        }
    }
}

// The event is known, its type query unanswered: no "datatype is none".
TEST_F(Unanswered, AShowWhoseTypeIsUnansweredIsBusy) {
    ProcessOptions o;
    o.argv = {Bin("tix_fake_daemon"), "--instance", "1", "--tools", "--event", kCam, "--answer",
              "QueryEventShow=never"};
    o.env["TIX_RUNTIME_DIR"] = dir_ / "rt";
    auto daemon = Process::Start(o);
    ASSERT_TRUE(daemon->WaitForStdout("READY", 5000)) << daemon->Stderr();
    ProcessOptions t;
    t.argv = {Bin("tixevent"), "show", "cam"};
    t.env = {{"TIX_RUNTIME_DIR", dir_ / "rt"}, {"TIX_LOG_FILE", dir_ / "tools.log"}};
    const std::size_t before = daemon->CountStdout("ASKED QueryEventShow");
    const RunResult r = RunProgram(t, 60000);
    ASSERT_TRUE(AskedSince(*daemon, "QueryEventShow", before)) << r.out;
    EXPECT_EQ(r.out, kBusy);
    EXPECT_EQ(r.status, 255);
}

TEST_F(Unanswered, AnEmptyAnswerIsStillNone) {
    auto daemon = Daemon("1", "value");
    ExpectEveryList(*daemon, [](const ListTool& tool, const RunResult& r) {
        if (std::string(tool.program) == "tixevent") {
            return;  // the daemon knows an event
        }
        EXPECT_EQ(r.out, tool.none);
        EXPECT_EQ(r.status, 0);
    });
}

}  // namespace
