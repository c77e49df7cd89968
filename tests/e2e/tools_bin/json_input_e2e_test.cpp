// JSON numbers and nesting from every outside source, through the real
// programs: a real wardend (pid 1 of a PID namespace of its own) whose
// tix.json and .msg folder hold a literal that once crashed the parser,
// live_app started with the same tix.json, and tixevent, tixfield and
// tixmethod given such literals in files and on the command line. Each gives
// the right value or a clear refusal, never a signal.
#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon_tool.h"
#include "number_literals.h"
#include "partition.h"
#include "process.h"

using namespace tix::e2e;

namespace {

// The literal that read the table of powers out of bounds.
const std::string kCrash = "1.0000000000000000001e-330";

TempDir& Root() {
    static TempDir dir("tix-e2e-json-input");
    return dir;
}

RunResult Tool(const std::map<std::string, std::string>& env, std::vector<std::string> args) {
    ProcessOptions o;
    args[0] = Bin(args[0]);
    o.argv = std::move(args);
    o.env = env;
    o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
    return RunAskingDaemon(o, 60000);
}

// Starts the partition's wardend and live_app beside it; null, the failure
// told, when either does not come up.
std::unique_ptr<Process> StartWithLiveApp(Partition& p) {
    p.StartDaemon();
    if (!p.WaitLog("Wardend server init finished.")) {
        ADD_FAILURE() << p.Log();
        return nullptr;
    }
    ProcessOptions o;
    o.argv = {Bin("live_app")};
    o.env = p.Env("live_app.log");
    auto app = Process::Start(o);
    if (!app->WaitForStdout("READY", 10000)) {
        ADD_FAILURE() << app->Stderr();
        return nullptr;
    }
    return app;
}

}  // namespace

TEST(JsonInputE2E, NumbersAndNestingThroughTheRealPrograms) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    KillTrackedGroupsOnFault();
    Partition p(unshare, "1", LIVE_MSG_DIR, Root() / "rt", false);
    // The daemon's and the application's configuration, and the type of the
    // event and the field, carry the literal in a member nobody reads.
    WriteFile(p.Dir() + "/tix.json", R"({"note": [)" + kCrash +
                                         R"(], "wardend":{"instanceId":"1","network":{"ip":"127.0.0.1",)"
                                         R"("toolsService":true},"partitionName":"part1"}})");
    WriteFile(
        p.Dir() + "/msg/live-Tick.msg",
        R"({"ShortName":"/live/Tick","Type":"STRUCTURE","IsPlane":"false","Note":[)" + kCrash +
            R"(],"Subelements":[{"Name":"count","Type":"/live/Count"},{"Name":"text","Type":"/live/Label"}]})");
    const std::unique_ptr<Process> liveApp = StartWithLiveApp(p);
    ASSERT_TRUE(liveApp);
    const auto env = p.Env("tools.log");
    const std::string field = "/live/field[live]";
    const std::string method = "/live/method[live]";
    RunResult r;
    ASSERT_TRUE(Eventually(
        [&] {
            r = Tool(env, {"tixevent", "show", "/live/dds_tick[live]"});
            return r.status == 0;
        },
        20000))
        << r.status << " " << r.out << r.err;
    EXPECT_EQ(r.out, "structure /live/Tick\n  uint32_t : count\n  string : text\n");

    TempDir in("tix-e2e-json-input-files");
    const auto file = [&in](const std::string& name, const std::string& text) {
        WriteFile(in / name, text);
        return in.Path() + "/" + name;
    };
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    const std::string tooDeep = "JSON nests deeper than 64 levels (at byte 64)\n";
    const std::string beyond = "a JSON number lies beyond the range of a double (at byte ";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } rows[] = {
        // Right values beside the literal, which reads as 0.
        {{"tixfield", "set", field, "-p",
          file("set.json", R"({"count": 7, "text": "x", "note": )" + kCrash + "}")},
         0,
         "count: 7\ntext: \"x\"\n---\n"},
        {{"tixfield", "set", field, R"({"count": 8, "text": "y", "note": [)" + kCrash + "]}"},
         0,
         "count: 8\ntext: \"y\"\n---\n"},
        {{"tixmethod", "call", method, "-p",
          file("call.json", R"({"1": 50, "2": "z", "3": [)" + kCrash + "]}")},
         0,
         "count: 100\ntext: \"z\"\n---\n"},
        // Refusals: a number beyond the doubles, nesting past the bound.
        {{"tixfield", "set", field, R"({"count": 8, "text": "y", "note": 1.8e308})"},
         255,
         "[ERROR]: Input param(s) or serialization error.\n"
         R"(Input param json is wrong{"count": 8, "text": "y", "note": 1.8e308} [reason=)" +
             beyond + "34)]\n"},
        {{"tixfield", "set", field, "-p", file("deep.json", deep)},
         255,
         "[ERROR]: Input param(s) or serialization error.\nThe input jsonfile " + in.Path() +
             "/deep.json is refused: " + tooDeep},
        {{"tixmethod", "call", method, "-p",
          file("big.json", R"({"1": 9.99999999999999999999e308, "2": "z"})")},
         255,
         "[ERROR]: The input jsonfile format is wrong.\n" + beyond + "6)\n"},
        {{"tixmethod", "call", method, "-p", file("zero.json", R"({"1": 0e38, "2": "z", "3": 1.8e308})")},
         255,
         "[ERROR]: The input jsonfile format is wrong.\n" + beyond + "27)\n"},
        {{"tixmethod", "call", method, "-p", file("deep_call.json", deep)},
         255,
         "[ERROR]: The input jsonfile format is wrong.\n" + tooDeep},
    };
    for (const auto& row : rows) {
        r = Tool(env, row.args);
        EXPECT_EQ(r.status, row.status) << row.args[1] << " " << row.args.back() << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, row.out) << row.args[1] << " " << row.args.back();
    }
    EXPECT_TRUE(p.DaemonRunning()) << p.Log();
    EXPECT_TRUE(liveApp->Running()) << liveApp->Stderr();
}

// Every literal of number_literals.h through tixfield set, with the field's
// count a double: the application answers with the value it was set to and
// the tool prints it with six decimals, which is what the literal's exact
// value prints as (its integer digits are all there, so a large value is told
// to the bit); a literal beyond the doubles is refused with the reason.
TEST(JsonInputE2E, EveryLiteralByItsValueThroughTixfield) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    KillTrackedGroupsOnFault();
    Partition p(unshare, "1", LIVE_MSG_DIR, Root() / "rt-values", false);
    WriteFile(p.Dir() + "/msg/live-Real.msg",
              R"({"ShortName":"/live/Real","Type":"VALUE","Primitive":"double"})");
    WriteFile(p.Dir() + "/msg/live-Tick.msg",
              R"({"ShortName":"/live/Tick","Type":"STRUCTURE","IsPlane":"false","Subelements":)"
              R"([{"Name":"count","Type":"/live/Real"},{"Name":"text","Type":"/live/Label"}]})");
    const std::unique_ptr<Process> liveApp = StartWithLiveApp(p);
    ASSERT_TRUE(liveApp);
    const auto env = p.Env("tools.log");
    const std::string field = "/live/field[live]";
    RunResult r;
    ASSERT_TRUE(Eventually(
        [&] {
            r = Tool(env, {"tixfield", "set", field, R"({"count": 1.5, "text": "x"})"});
            return r.status == 0;
        },
        20000))
        << r.status << " " << r.out << r.err;
    ASSERT_EQ(r.out, "count: 1.500000\ntext: \"x\"\n---\n");

    for (const tix::jsontest::NumberLiteral& n : tix::jsontest::NumberLiterals()) {
        const std::string json = R"({"count": )" + n.text + R"(, "text": "x"})";
        r = Tool(env, {"tixfield", "set", field, json});
        const std::string shown = n.text.substr(0, 40);
        if (n.value == tix::jsontest::kRefused) {
            EXPECT_EQ(r.status, 255) << shown;
            EXPECT_EQ(r.out, "[ERROR]: Input param(s) or serialization error.\nInput param json is wrong" +
                                 json +
                                 " [reason=a JSON number lies beyond the range of a double (at byte 10)]\n")
                << shown;
            continue;
        }
        char printed[400];
        const std::to_chars_result c =
            std::to_chars(printed, printed + sizeof printed, n.value, std::chars_format::fixed, 6);
        ASSERT_EQ(c.ec, std::errc()) << shown;
        EXPECT_EQ(r.status, 0) << shown << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, "count: " + std::string(printed, c.ptr) + "\ntext: \"x\"\n---\n") << shown;
    }
    EXPECT_TRUE(p.DaemonRunning()) << p.Log();
    EXPECT_TRUE(liveApp->Running()) << liveApp->Stderr();
}
