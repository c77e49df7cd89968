// The tixevent program against a real wardend and live_app: help and error
// texts byte for byte with their exit codes, list/info/show/export answers,
// echo of DDS, SOME/IP and signal-based events with an injected E2E error,
// hz tables at 10 Hz and 1 kHz, the latency actions, the list roles with
// a subscriber, the latency it measures, an event of two daemons, and the
// failures without a daemon.
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include <set>

#include "daemon_tool.h"
#include "live_env.h"
#include "partition.h"
#include "tix/testsupport/wait.h"

namespace {

using namespace tix::e2e;
using namespace tix::e2e::live;
using Clock = std::chrono::steady_clock;

// The part in brackets belongs to the name the tool expects: show and hz reject "/live/dds_tick"
// without it, while info and export print the name without it.
const char* const kDds = "/live/dds_tick[live]";
const char* const kSomeip = "/live/someip_tick[live]";
const char* const kPdu = "/live/pdu[live]";

// Just prepares the options, so a test can start them as a running process or change them first,
// as the test without a daemon does with TIX_RUNTIME_DIR. The two network variables are unset so
// that the tester's shell cannot choose the network for the tool.
ProcessOptions Tool(const std::vector<std::string>& args) {
    ProcessOptions o;
    o.argv = {Bin("tixevent")};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = Env("tixevent.log");
    o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
    return o;
}

// For commands that end by themselves. Those that run until SIGINT are started with
// Process::Start(Tool(...)) instead.
RunResult RunTool(const std::vector<std::string>& args) {
    return RunAskingDaemon(Tool(args), 30000);
}

// Ends every element with a newline, the last one included, so an empty string stands for a blank
// line.
std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

// The spaces after "Commands:" are part of the comparison, and the last empty element is the blank
// line that ends the text. An editor that strips trailing blanks would break the tests.
const std::string kOverview = Lines({
    "tixevent is a command-line tool for printing information about event.",
    "",
    "Commands:                ",
    "        tixevent list     print all published event information",
    "        tixevent info     print the detail information about a published event",
    "        tixevent hz       display publishing rate of event",
    "        tixevent show     print the data structure information about a published event",
    "        tixevent echo     print the data of event",
    "        tixevent latency  print latency from pub to sub",
    "        tixevent export   export event information to a json file",
    "",
    "Type tixevent <command> -h for more detailed usage, e.g. 'tixevent list -h'",
    "",
});

// Used both as the answer to -h and as the tail of many error outputs in ArgumentErrors, so a
// change here affects both tests.
const std::string kListHelp = Lines({
    "Usage: tixevent list [options] [namespace]",
    "",
    "Options:",
    "  -h, --help            show this help message and exit",
    "  -p, --publisher       list online publishers",
    "  -s, --subscriber      list online subscribers",
    "  -a, --all             list all",
    "  -c TYPE, --communicable=TYPE",
    "                        use communicable type:",
    "                        local, network, cross or all",
    "",
});

const std::string kExportHelp = Lines({
    "Usage: tixevent export fileName -p path",
    "",
    "Options:",
    "  -h, --help            show this help message and exit",
    "  -p PATH, --path=PATH  specify the absolute path to save the exported file",
    "",
});

const std::string kInfoHelp = Lines({
    "Usage: tixevent info [event name]",
    "",
    "Options:",
    "  -h, --help      show this help message and exit",
    "  --uuid          specify uuid",
    "  --domain-id     specify DDS domain id",
    "  --ip            specify IP for filter",
    "",
});

// The -h line has narrower spacing than the options below it. The tool's output is compared
// exactly, so lining the text up here would make the tests fail.
const std::string kShowHelp = Lines({
    "Usage: tixevent show [event name]",
    "",
    "Options:",
    "  -h, --help  show this help message and exit",
    "  --uuid              specify uuid",
    "  --domain-id         specify DDS domain id",
    "  --ip                specify IP for filter",
    "",
});

// Unlike the other help texts, this one ends without a blank line.
const std::string kEchoHelp = Lines({
    "Usage: tixevent echo <EVENT_NAME> [--dds-network] [--someip-network]",
    "",
    "Listen & show specific event data.",
    "",
    "Options:",
    "  -h, --help          show this help message and exit",
    "  --dds-network       specify DDS network IP",
    "  --someip-network    specify SOME/IP network name",
    "  --untypeset         print the data in untypeset string",
    "  --noarr             exclude mbuf, arrays and vectors",
    "  --uuid              specify uuid",
    "  --domain-id         specify DDS domain id",
    "  --ip                specify IP for filter",
});

// Two blank lines follow the usage line here and in kLatencyHelp, where the other help texts have
// one.
const std::string kHzHelp = Lines({
    "Usage: tixevent hz [options] event0[ event1 [...]]",
    "",
    "",
    "Options:",
    "  -h, --help                 show this help message and exit",
    "  -w WINDOW_SIZE, --window=WINDOW_SIZE",
    "                             window size, in # of messages, for calculating rate",
    "  --someip-network=SOME/IP_NETWORK",
    "                             specify SOME/IP network name",
    "  --dds-network=DDS_NETWORK",
    "                             specify DDS network IP",
    "  --uuid                     specify uuid",
    "  --domain-id                specify DDS domain id",
    "  --ip                       specify IP for filter",
    "",
});

// The description of --status starts one column further right than its neighbours, and has to stay
// there for the comparison to hold.
const std::string kLatencyHelp = Lines({
    "Usage: tixevent latency [options] event0",
    "",
    "",
    "Options:",
    "  -h, --help                 show this help message and exit",
    "  --start                    enable event enter latency mode",
    "  --status                    query all event node latency mode status",
    "  -w WINDOW_SIZE, --window=WINDOW_SIZE",
    "                             window size, for calculating average delay",
    "  --stop                     event quit latency mode",
    "  --uuid                     specify uuid",
    "  --domain-id                specify DDS domain id",
    "  --ip                       specify IP for filter",
    "",
});

// One call of the tool with what it must answer. An exit code keeps just the low eight bits, so a
// program that returns -1 shows 255 and one that returns -2 shows 254. The output is compared in
// full.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
};

// Runs the rows in order, and a failed row does not stop the later ones. Tables that switch a
// state on and off depend on this order.
void RunTable(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            // The quotes make an empty argument visible in the trace, as in the row that calls
            // echo with ''.
            line += " '" + a + "'";
        }
        // Lives until the end of this pass of the loop, so a failure below names the command it
        // belongs to.
        SCOPED_TRACE("tixevent" + line);
        const RunResult r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

// Tests of the daemon: they skip without a PID namespace of their own.
using TixEvent = tix::e2e::NeedsOwnPidNamespace;

// A help option wins over other faults on the line: hz with the invalid window 0 still prints its
// help and ends with 0. The bare word "help" prints the same overview but counts as a failure with
// 255.
TEST_F(TixEvent, OverviewAndHelps) {
    RunTable({
        {{}, 0, kOverview},
        {{"-h"}, 0, kOverview},
        {{"--help"}, 0, kOverview},
        {{"help"}, 255, kOverview},
        {{"lst"}, 255, "[ERROR]: Unknown Command: 'lst'\n" + kOverview},
        {{"list", "-h"}, 0, kListHelp},
        {{"export", "-h", "a.json"}, 0, kExportHelp},
        {{"info", "-h"}, 0, kInfoHelp},
        {{"show", "--help"}, 0, kShowHelp},
        {{"echo", "-h"}, 0, kEchoHelp},
        {{"hz", "-w", "0", "-h", "/a"}, 0, kHzHelp},
        {{"latency", "/a", "--start", "-h"}, 0, kLatencyHelp},
    });
}

// The rows fix the message, whether the help text follows it, and the code. For echo, "1a" is not
// a number and gives 254, while "64" is a number outside 0 to 63 and gives 255, both without help.
// The window 99999999999999999999 does not fit into 64 bits and still gets the ordinary range
// message.
TEST_F(TixEvent, ArgumentErrors) {
    // Shared by info, show, echo and latency; the rows add the help text of their own command.
    const std::string oneName = "[ERROR]: You may only specify one event name.\n";
    RunTable({
        {{"list", "-c", "wan"}, 255, "[ERROR]: Communicable type must be local, network, cross, or all!\n"},
        {{"list", "-a", "-c", "all"}, 255, "[ERROR]: -s or -a cannot be specified with -c.\n" + kListHelp},
        {{"list", "-p", "-s"}, 255, "[ERROR]: You may only specify one of -p, -s, -a.\n" + kListHelp},
        {{"list", "/a", "/b"}, 255, "[ERROR]: You may only specify one event namespace.\n" + kListHelp},
        {{"list", "live"},
         255,
         "[ERROR]: Namespace must be start with /\n[ERROR]: Namespace: live\n" + kListHelp},
        {{"list", "-x"},
         255,
         "[ERROR]: Invalid option -- '-x'\nTry '--help' for more information.\n" + kListHelp},
        {{"export"}, 255, "[ERROR]: You must specify a file name.\n" + kExportHelp},
        {{"export", "-p", "/tmp"}, 255, "[ERROR]: You may only specify one file name.\n"},
        {{"export", "a.json", "b.json"}, 255, "[ERROR]: You may only specify one file name.\n"},
        {{"export", "--path=", "a.json"}, 255, "[ERROR]: Option --path=: invalid value: ''\n" + kExportHelp},
        {{"info"}, 255, "[ERROR]: You must specify an event name.\n" + kInfoHelp},
        {{"info", "--uuid", "12"}, 255, oneName + kInfoHelp},
        {{"info", "/a", "/b"}, 255, oneName + kInfoHelp},
        {{"info", "a"}, 255, "[ERROR]: Event must be start with /\n[ERROR]: Event: a\n" + kInfoHelp},
        {{"info", "--uuid", "x", "/a"}, 255, "[ERROR]: Uuid must be an integer.\n" + kInfoHelp},
        {{"show"}, 255, "[ERROR]: You must specify at least one event name.\n" + kShowHelp},
        {{"show", "--domain-id", "3", "/a", "/b"}, 255, oneName + kShowHelp},
        {{"echo"}, 254, "[ERROR]: Requires event name\n" + kEchoHelp},
        {{"echo", "/a", "/b", "-h"}, 254, oneName + kEchoHelp},
        {{"echo", ""}, 254, "[ERROR]: Event name cannot be empty\n" + kEchoHelp},
        {{"echo", "/a", "--domain-id", "1a"}, 254, "[ERROR]: DDS domain id '1a' format error\n"},
        {{"echo", "/a", "--domain-id", "64"}, 255, "[ERROR]: Domain id must be an integer [0 63].\n"},
        {{"hz"}, 255, "[ERROR]: You must specify at least one event name.\n" + kHzHelp},
        {{"hz", "-w", "0", "/a"}, 255, "[ERROR]: Window size must be an integer [1 1000000].\n" + kHzHelp},
        {{"hz", "-w", "1000001", "/a"},
         255,
         "[ERROR]: Window size must be an integer [1 1000000].\n" + kHzHelp},
        {{"hz", "--someip-network=a-b", "/a"},
         255,
         "[ERROR]: SOME/IP network format a-b is irregular!\n" + kHzHelp},
        {{"hz", "--uuid", "3"}, 255, "[ERROR]: Require at least one event parameter.\n" + kHzHelp},
        {{"hz", "/a", "b"}, 255, "[ERROR]: Event must be start with /\n[ERROR]: Event: b\n" + kHzHelp},
        {{"latency"}, 255, "[ERROR]: You must specify at least one event name.\n" + kLatencyHelp},
        {{"latency", "/a", "--start", "--stop"}, 255, "[ERROR]: Multi-params input\n" + kLatencyHelp},
        {{"latency", "/a", "-w", "5", "--status"}, 255, "[ERROR]: Multi-params input\n" + kLatencyHelp},
        {{"latency", "--status"}, 255, oneName + kLatencyHelp},
        {{"latency", "/a"},
         255,
         "[ERROR]: You must specify one of -w, --start, --stop or --status.\n" + kLatencyHelp},
        {{"latency", "/a", "-w", "3601"}, 255, "[ERROR]: Window size must be an integer [1 3600].\n"},
        {{"latency", "/a", "-w", "0"}, 255, "[ERROR]: Window size must be an integer [1 3600].\n"},
        {{"latency", "/a", "-w", "99999999999999999999"},
         255,
         "[ERROR]: Window size must be an integer [1 3600].\n"},
    });
}

// The uuid that tixevent info prints for the event.
std::string UuidOf(const std::string& name) {
    // Runs the tool once per call and returns what stands between the label and the end of that
    // line: "  uuid              :1234" gives "1234". Without the label, for example for an
    // unknown event, the result is empty. With several info blocks the first one counts.
    const std::string out = RunTool({"info", name}).out;
    const std::string label = "  uuid              :";
    const auto at = out.find(label);
    return at == std::string::npos ? ""
                                   : out.substr(at + label.size(), out.find('\n', at) - at - label.size());
}

TEST_F(TixEvent, ListInfoShowAndExport) {
    // libtix_cm registers shortly after READY.
    ASSERT_TRUE(Eventually([] { return RunTool({"list"}).out.find(kPdu) != std::string::npos; }, 10000));
    // The events are expected sorted by name, whatever order they were registered in.
    const std::string all = Lines({"Published events:", kDds, kPdu, kSomeip});
    // The filter word is accepted in capitals, and "/liv" finds nothing, so a namespace has to
    // match as a whole and not as a mere prefix of the text. The UuidOf calls run while the table
    // is being built, before its first row is executed.
    RunTable({
        {{"list"}, 0, all},
        {{"list", "-p", "-c", "NETWORK"}, 0, Lines({"Published events:", kPdu, kSomeip})},
        {{"list", "/live"}, 0, all},
        {{"list", "/liv"}, 0, "Published events:None\n"},
        {{"info", "/live/none"}, 255, "[ERROR]: Unknown event /live/none\n"},
        {{"info", kSomeip},
         0,
         Lines({"Event type:/live/someip_tick", "  uuid              :" + UuidOf(kSomeip),
                "  networkBinding    :SOME/IP", "  ip                :127.0.0.1", "  transportPlugin   :UDP",
                "Publishers:", "* " + AppName("live_app"), "Subscribers:None"})},
        {{"show", kDds}, 0, Lines({"structure /live/Tick", "  uint32_t : count", "  string : text"})},
        {{"show", kDds, "--uuid", UuidOf(kDds)},
         0,
         Lines({"structure /live/Tick", "  uint32_t : count", "  string : text"})},
        {{"show", kDds, "--uuid", "99999"}, 255, std::string("[ERROR]: Unknown event: ") + kDds + "\n"},
        {{"show", "/live/dds_tick"}, 255, "[ERROR]: Unknown event: /live/dds_tick\n"},
        // hz refuses a name no daemon knows at once, as show does.
        {{"hz", "/live/dds_tick"}, 255, "[ERROR]: Unknown event: /live/dds_tick\n"},
        {{"hz", kDds, "/live/none", kSomeip, "/live/pdu"},
         255,
         "[ERROR]: Unknown event: /live/none\n[ERROR]: Unknown event: /live/pdu\n"},
        {{"hz", kDds, "--uuid", "99999"}, 255, std::string("[ERROR]: Unknown event: ") + kDds + "\n"},
    });
    // Unlike the SOME/IP event, whose info is compared in full above, the DDS event is checked by
    // the start of the output and its domain line.
    const RunResult info = RunTool({"info", kDds});
    EXPECT_EQ(info.status, 0);
    // rfind with position 0 finds the text just at the very start, so this is a prefix test; the
    // same form is used further down.
    EXPECT_EQ(info.out.rfind("Event type:/live/dds_tick\n  uuid              :" + UuidOf(kDds) +
                                 "\n  networkBinding    :DDS\n",
                             0),
              0U)
        << info.out;
    EXPECT_NE(info.out.find("  domainId          :5\n"), std::string::npos) << info.out;

    TempDir dir("tixevent-export");
    // The directory goes into -p, and the success message repeats the file name alone.
    const RunResult ex = RunTool({"export", "events.json", "-p", dir.Path()});
    EXPECT_EQ(ex.status, 0) << ex.out;
    EXPECT_EQ(ex.out, "[INFO]: Exported to events.json success\n");
    rapidjson::Document doc;
    doc.Parse(ReadFile(dir / "events.json").c_str());
    ASSERT_FALSE(doc.HasParseError());
    // Checked with an assertion before the member is used, because rapidjson's operator[] requires
    // the member to exist.
    ASSERT_TRUE(doc.HasMember("event") && doc["event"].IsArray());
    // A set makes the comparison independent of the order in the file; it would also hide an event
    // listed twice.
    std::set<std::string> names;
    for (const auto& e : doc["event"].GetArray()) {
        names.insert(e["name"].GetString());
    }
    EXPECT_EQ(names, (std::set<std::string>{"/live/dds_tick", "/live/someip_tick", "/live/pdu"}));
    // The file is never replaced.
    const RunResult again = RunTool({"export", "events.json", "-p", dir.Path()});
    EXPECT_EQ(again.status, 255);
    // Just the start of the message is fixed; what follows the prefix is left open.
    EXPECT_EQ(again.out.rfind("[ERROR]: ", 0), 0U) << again.out;
}

// A running tool ended by SIGINT; the time from the signal to its exit.
double StopWithSigint(Process& p, int& status) {
    // Taken before the signal is sent, so the result covers the whole time until Wait returns.
    // Wait gets a limit of 10 s, and its result goes to the caller through status.
    const auto start = Clock::now();
    p.Signal(SIGINT);
    status = p.Wait(10000);
    return Seconds(Clock::now() - start);
}

TEST_F(TixEvent, EchoDecodesAndStopsOnSigint) {
    // One event per binding with a piece of decoded text. Finding a field name with its value
    // shows that the tool decoded the sample and did not just receive it.
    struct Row {
        std::vector<std::string> args;
        std::string fragment;
    };
    const std::vector<Row> rows = {
        {{"echo", kDds}, "text: \"tick "},
        {{"echo", kSomeip, "--someip-network", "lo"}, "text: \"tick "},
        {{"echo", kPdu, "--someip-network", "lo"}, "torque: 258"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[1]);
        auto p = Process::Start(Tool(row.args));
        // An expectation rather than an assertion, so that the tool is still stopped and the
        // remaining rows run when the text does not come.
        EXPECT_TRUE(p->WaitForStdout(row.fragment, 15000)) << p->Stdout();
        int status = 0;
        const double took = StopWithSigint(*p, status);
        // Ended, with 0, within StopWithSigint's deadline; how fast is printed.
        EXPECT_EQ(status, 0);
        std::printf("echo %s stopped %.3f s after SIGINT\n", row.args[1].c_str(), took);
    }
    auto p = Process::Start(Tool({"echo", kDds}));
    // The error is injected after the first sample has been printed, so the tool is known to be
    // receiving when live_app changes its E2E state.
    ASSERT_TRUE(p->WaitForStdout("count: ", 15000));
    LiveEnvironment::App().WriteStdin("e2e 2\n");
    // The mark has to stand directly above the "count:" line of its sample; a mark printed
    // elsewhere would not match.
    EXPECT_TRUE(p->WaitForStdout("E2E check error <kWrongSequence>\ncount: ", 10000)) << p->Stdout();
    // live_app is shared by the tests, so the state is set back and the confirmation awaited.
    // Otherwise later samples would still carry the error, and the next test, which expects
    // exactly one mark, could fail.
    LiveEnvironment::App().WriteStdin("e2e 0\n");
    ASSERT_TRUE(LiveEnvironment::App().WaitForStdout("[INFO]: e2e 0", 5000));
    int status = 0;
    StopWithSigint(*p, status);
    EXPECT_EQ(status, 0);

    const RunResult unknown = RunTool({"echo", "/live/none"});
    EXPECT_EQ(unknown.status, 255);
    EXPECT_EQ(unknown.out, "[ERROR]: Failed to query event info of '/live/none' from wardend\n");
}

// One tick of live_app with a failed E2E check, the first failure the tool's
// process sees: that sample is marked, the passing ones around it are not.
TEST_F(TixEvent, EchoMarksTheFirstFailedE2ECheck) {
    // A new process, since the case concerns the first failed check that a process sees.
    auto p = Process::Start(Tool({"echo", kDds}));
    ASSERT_TRUE(p->WaitForStdout("count: ", 15000)) << p->Stdout();
    Process& app = LiveEnvironment::App();
    const std::string marker = "[INFO]: e2e-once tick ";
    // The shared application may have printed this marker before. Waiting for a count above the
    // earlier one makes sure that the line read below belongs to this command.
    const std::size_t before = app.CountStdout(marker);
    app.WriteStdin("e2e-once 3\n");
    ASSERT_TRUE(Eventually([&] { return app.CountStdout(marker) > before; }, 5000)) << app.Stdout();
    const std::string appOut = app.Stdout();
    // Takes the last marker and reads the number behind it, so "[INFO]: e2e-once tick 417" gives
    // 417; stoul stops at the end of the digits.
    const unsigned long tick = std::stoul(appOut.substr(appOut.rfind(marker) + marker.size()));
    // The closing newline keeps tick 41 from matching the line of tick 417.
    EXPECT_TRUE(p->WaitForStdout("E2E check error <kError>\ncount: " + std::to_string(tick) + "\n", 10000))
        << p->Stdout();
    // The mark is printed above the count, so once tick + 2 is there, a wrong mark on either of
    // the two following samples would already be in the output and be counted below.
    ASSERT_TRUE(p->WaitForStdout("count: " + std::to_string(tick + 2) + "\n", 10000)) << p->Stdout();
    EXPECT_EQ(p->CountStdout("E2E check error"), 1U) << p->Stdout();
    int status = 0;
    StopWithSigint(*p, status);
    EXPECT_EQ(status, 0);
}

// The rates of the last complete table.
std::map<std::string, double> LastRates(const std::string& out) {
    // Stays empty when the output holds no complete table, and the callers treat a missing event
    // as a failure.
    std::map<std::string, double> rates;
    // A table starts with its "event " header and is complete when a blank line follows its rows.
    // If the last one is still being printed, it is cut off and the function calls itself on the
    // text before it.
    const auto head = out.rfind("event ");
    if (head == std::string::npos || out.find("\n\n", head) == std::string::npos) {
        const auto prev = head == std::string::npos ? std::string::npos : out.rfind("event ", head - 1);
        if (prev == std::string::npos) {
            return rates;
        }
        return LastRates(out.substr(0, head));
    }
    std::istringstream in(out.substr(head, out.find("\n\n", head) - head));
    std::string line;
    // Skips the header and the line of equal signs.
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string name, uuid;
        double rate = 0;
        // Reads the first three columns and leaves the rest: a row with name, uuid and 10.01
        // stores 10.01 under the name. Two rows with the same name but different uuids would leave
        // just the later rate.
        row >> name >> uuid >> rate;
        rates[name] = rate;
    }
    return rates;
}

std::int64_t MonotonicNs() {
    // On Linux steady_clock reads CLOCK_MONOTONIC, the clock of the publisher's SENT lines, so the
    // two times can be compared across processes.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The publisher's own rate from its "SENT <samples> <CLOCK_MONOTONIC ns>"
// lines: between the last line before untilNs and the latest one at least
// spanNs before it; negative when its output has no such pair yet.
double PublisherRate(const std::string& out, std::int64_t untilNs, std::int64_t spanNs) {
    std::vector<std::pair<double, std::int64_t>> sent;
    std::istringstream in(out);
    std::string word;
    while (in >> word) {
        double n = 0;
        std::int64_t ns = 0;
        // Lines later than untilNs are left out, so the rate ends at the moment the tool's table
        // was seen. A SENT line without its two numbers makes the stream fail and ends the loop.
        if (word == "SENT" && in >> n >> ns && ns <= untilNs) {
            sent.emplace_back(n, ns);
        }
    }
    // Walks back from the newest line to the first one that is old enough. With 120 samples at 2
    // s, 130 at 3 s and 140 at 4 s and a span of 2 s, it stops at 120 and returns 20 * 1e9 / 2e9 =
    // 10 Hz. The size check comes first, so an empty list is not touched.
    for (std::size_t i = sent.size(); sent.size() >= 2 && i-- > 0;) {
        if (sent.back().second - sent[i].second >= spanNs) {
            return (sent.back().first - sent[i].first) * 1e9 /
                   static_cast<double>(sent.back().second - sent[i].second);
        }
    }
    // The callers assert that the rate is above 0, so a missing pair of lines fails the test
    // instead of entering the comparison.
    return -1;
}

TEST_F(TixEvent, HzOfTwoEventsAtTenHertz) {
    auto p = Process::Start(Tool({"hz", kDds, kSomeip, "--someip-network", "lo", "-w", "20"}));
    // A full window of 20 intervals at 10 Hz, then one more table.
    ASSERT_TRUE(Eventually([&] { return p->CountStdout("=====\n") >= 4U; }, 20000)) << p->Stdout();
    // Taken as soon as the tables are there, so that the publisher's rate is computed over about
    // the same time as the tool's window.
    const std::int64_t seen = MonotonicNs();
    // One copy serves the checks below; the running tool keeps printing, and a second read could
    // show a different table.
    const std::string out = p->Stdout();
    // The event column is 25 wide and the six others 12 each, which gives the 97 equal signs below
    // the header.
    const std::string header =
        "event                    uuid        rate        min_delta   max_delta   std_dev     window      "
        "\n" +
        std::string(97, '=') + "\n";
    EXPECT_NE(out.find(header), std::string::npos) << out;
    const auto rates = LastRates(out);
    // Without this check an event missing from the table would pass, as the loop below looks just
    // at the rows that exist.
    ASSERT_EQ(rates.size(), 2U) << out;
    // Both events go out once per tick of live_app: what it really sent over
    // the 3 s before the table (its window of 20 intervals lies in them) is
    // what the tool must have seen, within 5 % (the two ends of a 2 s window
    // may each come up to 50 ms late on a loaded machine).
    const double sent = PublisherRate(LiveEnvironment::App().Stdout(), seen, 3000000000LL);
    ASSERT_GT(sent, 0.0) << LiveEnvironment::App().Stdout();
    for (const auto& r : rates) {
        EXPECT_NEAR(r.second, sent, 0.05 * sent) << r.first << " (publisher: " << sent << " Hz)\n" << out;
    }
    int status = 0;
    StopWithSigint(*p, status);
    EXPECT_EQ(status, 0);
}

// Ctrl-C half-way through a cycle: the part of the cycle that ran is still
// computed and printed as a table, and the tool ends soon after the signal.
TEST_F(TixEvent, HzStopPrintsThePartOfTheCycleThatRan) {
    auto p = Process::Start(Tool({"hz", kDds, "-w", "100"}));
    // The first table marks the end of one cycle, so the pause that follows puts the signal into
    // the next one.
    ASSERT_TRUE(Eventually([&] { return p->CountStdout("=====\n") >= 1U; }, 20000)) << p->Stdout();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Remembers how much was printed before the signal. Standard output just grows, so cutting off
    // this length leaves what came afterwards.
    const std::string before = p->Stdout();
    int status = 0;
    const double took = StopWithSigint(*p, status);
    EXPECT_EQ(status, 0);
    const std::string after = p->Stdout().substr(before.size());
    EXPECT_NE(after.find("=====\n"), std::string::npos) << "no table after the signal:\n" << p->Stdout();
    // The event name followed by a space is a row of the table, so a bare header is not enough.
    EXPECT_NE(after.find(std::string(kDds) + " "), std::string::npos) << after;
    // The cycle's sleep is cut short (one poll), with room for a loaded machine.
    EXPECT_LT(took, 2.0 * tix::testsupport::DeadlineScale());
    std::printf("hz stopped %.3f s after SIGINT\n", took);
}

TEST_F(TixEvent, HzOfOneKilohertzAgreesWithThePublisher) {
    // A publisher of its own at 1 kHz, so the shared live_app keeps its 10 Hz for the other tests.
    auto fast = StartApp({"--fast", "1000"}, "fast.log");
    auto p = Process::Start(Tool({"hz", "/live/fast[live]", "-w", "1000"}));
    ASSERT_TRUE(Eventually([&] { return p->CountStdout("=====\n") >= 3U; }, 30000)) << p->Stdout();
    // Two of at most five tables have to agree, so a single table disturbed by a busy machine does
    // not fail the test. The loop ends early once two have agreed.
    int agreed = 0;
    std::string seen;
    for (int i = 0; i < 5 && agreed < 2; ++i) {
        // Counts the tables first and waits for one more, so that each pass judges a new table and
        // not the same one twice.
        const std::size_t tables = p->CountStdout("=====\n");
        ASSERT_TRUE(Eventually([&] { return p->CountStdout("=====\n") > tables; }, 5000));
        const std::int64_t now = MonotonicNs();
        const auto rates = LastRates(p->Stdout());
        const auto found = rates.find("/live/fast[live]");
        ASSERT_NE(found, rates.end()) << p->Stdout();
        // Against what the publisher sent in the 2 s before the table (the
        // window of 1000 samples is about the last of them), within 1 %.
        const double sent = PublisherRate(fast->Stdout(), now, 2000000000LL);
        ASSERT_GT(sent, 0.0) << fast->Stdout();
        // Collects the pairs of tool and publisher rate for the failure message.
        seen += " " + std::to_string(found->second) + "/" + std::to_string(sent);
        // At 1000 Hz the 1 % leaves room from 990 to 1010 Hz.
        agreed += std::abs(found->second - sent) <= 0.01 * sent ? 1 : 0;
    }
    EXPECT_GE(agreed, 2) << "tool/publisher rates:" << seen;
    int status = 0;
    StopWithSigint(*p, status);
    EXPECT_EQ(status, 0);
    // The extra publisher is ended here and has to leave with 0 on SIGTERM.
    fast->Signal(SIGTERM);
    EXPECT_EQ(fast->Wait(5000), 0);
}

TEST_F(TixEvent, LatencyStartStatusWindowStop) {
    const std::string pub = AppName("live_app");
    // The name column is as wide as the longest entry but at least 10, the length of "subscriber";
    // a publisher name of 13 characters makes it 13.
    const std::size_t w = std::max<std::size_t>(10, pub.size());
    // Fills up with spaces on the right and leaves longer text uncut. The comparison before the
    // subtraction is needed because size_t would wrap around for a longer text.
    const auto pad = [](const std::string& s, std::size_t n) {
        return s + std::string(n > s.size() ? n - s.size() : 0, ' ');
    };
    // Builds the expected status output without subscribers: the second table has just its header
    // and rule. "LatencyStatus" has 13 characters and so exceeds its column of 12, which makes the
    // rule w + 15 long, or 25 for w = 10, while the row below it has 24.
    const auto status = [&](const std::string& mode) {
        const std::string ph = pad("publisher", w) + "  " + pad("LatencyStatus", 12);
        const std::string sh = pad("subscriber", w) + "  " + pad("LatencyStatus", 12);
        return Lines({ph, std::string(ph.size(), '='), pad(pub, w) + "  " + pad(mode, 12), "", sh,
                      std::string(sh.size(), '=')});
    };
    // The rows build on each other: start must show Enable and stop must show Disable. The table
    // also leaves latency mode off for the tests that follow.
    RunTable({
        {{"latency", kDds, "--start"}, 0, std::string(kDds) + " enter in latency mode\n"},
        {{"latency", kDds, "--status"}, 0, status("Enable")},
        {{"latency", kDds, "--stop"}, 0, std::string(kDds) + " exit latency mode\n"},
        {{"latency", kDds, "--status"}, 0, status("Disable")},
        {{"latency", "/live/none", "--start"}, 255, "[ERROR]: Unknown event : /live/none\n"},
        {{"latency", "/live/none", "--status"},
         255,
         "[ERROR]: Query latency failed, may /live/none not exist\n"},
    });
    auto p = Process::Start(Tool({"latency", kDds, "-w", "1", "--uuid", UuidOf(kDds)}));
    // "window(s)" stands in the header of a table, so two of them mean two tables.
    ASSERT_TRUE(Eventually([&] { return p->CountStdout("window(s)") >= 2U; }, 10000)) << p->Stdout();
    int st = 0;
    const double took = StopWithSigint(*p, st);
    EXPECT_EQ(st, 0);  // within StopWithSigint's deadline
    std::printf("latency stopped %.3f s after SIGINT\n", took);
    const std::string out = p->Stdout();
    // "Current time: Dec 17 2026 03:31:32.009794 (1797478292.009794)"
    int day = 0, year = 0, h = 0, m = 0, s = 0;
    char month[4] = {};
    // The format starts at the first character of the output, so nothing may be printed before it.
    // %3s fills month with three letters and the terminator, and 6 is the number of fields read;
    // the fraction of the second is not parsed.
    ASSERT_EQ(
        std::sscanf(out.c_str(), "Current time: %3s %2d %4d %2d:%2d:%2d.", month, &day, &year, &h, &m, &s), 6)
        << out;
    EXPECT_GE(year, 2000);
    // "Current time: " takes 14 characters and the month three more, so index 17 is the space
    // behind the month. It is checked by itself because a blank in a sscanf format also matches no
    // space at all.
    EXPECT_EQ(out[17], ' ');
    // 12 characters for the subscriber column with its gap and four columns of 15 make the rule 72
    // long.
    const std::string header = "subscriber  average(ms)    min(ms)        max(ms)        window(s)      \n" +
                               std::string(72, '=') + "\n";
    EXPECT_NE(out.find(header), std::string::npos) << out;
}

// Through TixEventEntry a host keeps its SIGINT handler, and a second run
// after a stopped one works again (the stop flag starts clear every run).
TEST_F(TixEvent, EntryRunsTwiceAndGivesTheHostItsHandlerBack) {
    ProcessOptions o;
    // The arguments from "tixevent" on are the command line of the tool, run here inside the host
    // program.
    o.argv = {Bin("tixevent_entry_host"), "1500", "tixevent", "latency", kDds, "-w", "1"};
    o.env = Env("entry_host.log");
    const RunResult r = RunProgram(o, 60000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::size_t tables = 0;
    // Moves one character past the last match before searching again, so each header is counted
    // once.
    for (std::size_t at = 0; (at = r.out.find("window(s)", at)) != std::string::npos; ++at) {
        ++tables;
    }
    // Splits the output: a table found behind the first RESULT line can come just from the second
    // run.
    const auto firstResult = r.out.find("RESULT 0\n");
    ASSERT_NE(firstResult, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("window(s)", firstResult), std::string::npos) << "the second run printed nothing:\n"
                                                                       << r.out;
    // The search starts one character later, so the first RESULT line is not found again; the
    // second run has to end with 0 too.
    EXPECT_NE(r.out.find("RESULT 0\n", firstResult + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HOST HANDLER BACK\nHOST SIGNALS 1\n"), std::string::npos) << r.out;
    EXPECT_GE(tables, 2U);
}

// Without a daemon the commands that need one print their message and fail.
TEST_F(TixEvent, WithoutADaemonEveryQueryFails) {
    TempDir empty("tixevent-nodaemon");
    // The tool names the directory it searched, so the expected text is built from the same path
    // that is set in its environment below. This test does not create "rt".
    const std::string none =
        "No wardend was found in the runtime directory " + (empty / "rt") + " (TIX_RUNTIME_DIR).\n";
    const std::string busy = "[ERROR]: System is busy, please try again later.\n" + none;
    // Most commands report a busy system followed by the search result. export gives its own
    // message alone, and echo puts its own in front of the search result.
    const std::vector<Case> cases = {
        {{"list"}, 255, busy},
        {{"list", "-a", "/live"}, 255, busy},
        {{"info", kDds}, 255, busy},
        {{"show", kDds}, 255, busy},
        {{"latency", kDds, "--start"}, 255, busy},
        {{"latency", kDds, "--stop"}, 255, busy},
        {{"latency", kDds, "--status"}, 255, busy},
        {{"latency", kDds, "-w", "1"}, 255, busy},
        {{"hz", kDds}, 255, busy},
        {{"export", "events.json", "-p", empty.Path()},
         255,
         "[ERROR]: Failed to query messages from the wardend\n"},
        {{"echo", kDds},
         255,
         "[ERROR]: Failed to initialize connections, maybe wardend is not running\n" + none},
    };
    // Repeats the loop of RunTable because these runs need a different environment.
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += " " + a;
        }
        SCOPED_TRACE("tixevent" + line);
        ProcessOptions o = Tool(c.args);
        // Changes just the options of this run, as Tool returns new ones for each case.
        o.env["TIX_RUNTIME_DIR"] = empty / "rt";
        const RunResult r = RunProgram(o, 30000);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    // A failed export must not leave a file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(empty / "events.json"));
}

// A second application subscribes the DDS and the SOME/IP tick: the roles of
// list, the subscriber in info and the latency it measures. It runs as
// "live_sub" (a link to live_app), so that tools name it apart from the
// publisher.
TEST_F(TixEvent, SubscriberRolesAndLatencyResults) {
    TempDir bin("tixevent-sub");
    // symlink returns 0 on success. The temporary directory holds the link and has to stay until
    // the subscriber has ended.
    ASSERT_EQ(::symlink(Bin("live_app").c_str(), (bin / "live_sub").c_str()), 0);
    ProcessOptions o;
    o.argv = {bin / "live_sub", "--sub"};
    o.env = Env("live_sub.log");
    auto sub = Process::Start(o);
    ASSERT_TRUE(sub->WaitForStdout("READY", 10000)) << sub->Stderr();
    const std::string subName = AppName("live_sub");
    // READY does not mean that the daemon knows both subscriptions yet. The table below compares
    // whole lists, so both names have to be there first.
    ASSERT_TRUE(Eventually(
        [] {
            const std::string out = RunTool({"list", "-s"}).out;
            return out.find(kDds) != std::string::npos && out.find(kSomeip) != std::string::npos;
        },
        10000));
    // The PDU event is missing here because the second application subscribes just the two ticks.
    const std::string subscribed = Lines({"Published events:", kDds, kSomeip});
    const std::string all = Lines({"Published events:", kDds, kPdu, kSomeip});
    // "-c all" lists less than "-a": it joins the transport groups, and the DDS tick belongs to
    // none of them. The filter word is again accepted in mixed case.
    RunTable({
        {{"list", "-s"}, 0, subscribed},
        {{"list", "--subscriber", "/live"}, 0, subscribed},
        {{"list", "-a"}, 0, all},
        {{"list", "--all", "/live"}, 0, all},
        {{"list", "-s", "/other"}, 0, "Published events:None\n"},
        // The DDS tick names no transport: it is neither local nor network.
        {{"list", "-p", "-c", "local"}, 0, "Published events:None\n"},
        {{"list", "-c", "Cross"}, 0, "Published events:None\n"},
        {{"list", "-c", "all"}, 0, Lines({"Published events:", kPdu, kSomeip})},
    });
    const RunResult info = RunTool({"info", kSomeip});
    EXPECT_EQ(info.status, 0);
    // The text runs from one heading to the end of the subscriber's line, so a further publisher
    // in between would make it fail.
    EXPECT_NE(info.out.find("Publishers:\n* " + AppName("live_app") + "\nSubscribers:\n* " + subName + "\n"),
              std::string::npos)
        << info.out;

    // Latency measured by the subscriber, one-second windows.
    const std::string pub = AppName("live_app");
    // With a subscriber in the table, its name counts for the column width too, and both tables
    // share the result.
    const std::size_t w = std::max({std::size_t{10}, pub.size(), subName.size()});
    const auto pad = [](const std::string& s, std::size_t n) {
        return s + std::string(n > s.size() ? n - s.size() : 0, ' ');
    };
    const std::string ph = pad("publisher", w) + "  " + pad("LatencyStatus", 12);
    const std::string sh = pad("subscriber", w) + "  " + pad("LatencyStatus", 12);
    // Same layout as in LatencyStartStatusWindowStop, now with a row for the subscriber, which has
    // to be switched to Enable together with the publisher.
    RunTable({
        {{"latency", kDds, "--start"}, 0, std::string(kDds) + " enter in latency mode\n"},
        {{"latency", kDds, "--status"},
         0,
         Lines({ph, std::string(ph.size(), '='), pad(pub, w) + "  " + pad("Enable", 12), "", sh,
                std::string(sh.size(), '='), pad(subName, w) + "  " + pad("Enable", 12)})},
    });
    auto p = Process::Start(Tool({"latency", kDds, "-w", "1"}));
    // The newline ties the name to the start of a line, and the two spaces are the gap behind the
    // column. Each match is therefore one row of results.
    const std::string rowStart = "\n" + subName + "  ";
    ASSERT_TRUE(Eventually([&] { return p->CountStdout(rowStart) >= 2U; }, 15000)) << p->Stdout();
    int st = 0;
    StopWithSigint(*p, st);
    EXPECT_EQ(st, 0);
    const std::string out = p->Stdout();
    // Uses the last row, which is at least the second result and so not the first window after the
    // start.
    const auto at = out.rfind(rowStart);
    double average = 0, minimum = 0, maximum = 0;
    int window = 0;
    // Reading starts behind the name, so digits in the name cannot be taken for results; the four
    // values are average, minimum, maximum and window.
    ASSERT_EQ(std::sscanf(out.c_str() + at + rowStart.size(), "%lf %lf %lf %d", &average, &minimum, &maximum,
                          &window),
              4)
        << out;
    EXPECT_EQ(window, 1);
    // A sample cannot arrive before it was sent, so the minimum has to be above 0. The order of
    // minimum, average and maximum would also show columns that were swapped.
    EXPECT_GT(minimum, 0.0) << out;
    EXPECT_LE(minimum, average) << out;
    EXPECT_LE(average, maximum) << out;
    EXPECT_LT(maximum, 1000.0) << out;
    std::printf("latency of %s: average %.6f ms, min %.6f ms, max %.6f ms\n", kDds, average, minimum,
                maximum);
    // Switches latency mode off again, since live_app goes on running for other tests.
    RunTable({{{"latency", kDds, "--stop"}, 0, std::string(kDds) + " exit latency mode\n"}});

    // The subscriber has to end with 0 on SIGTERM, within 5 s.
    sub->Signal(SIGTERM);
    EXPECT_EQ(sub->Wait(5000), 0);
}

// A second daemon whose live_app publishes the same events: list counts the
// repeats, info prints a block per daemon, show refuses the name.
TEST_F(TixEvent, AnEventOfTwoDaemons) {
    // An empty string means that a second daemon cannot get a PID namespace of its own; the test
    // is then skipped before anything is started.
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    // Gets the same message and runtime directories under Dir() as the tests' own environment,
    // which is how one call of the tool can find both daemons.
    Partition second(unshare, "2", Dir() / "msg", Dir() / "rt");
    // The application is started after the daemon reports that it is ready; on failure the logs of
    // the partition are printed.
    ASSERT_TRUE(second.WaitLog("Wardend server init finished.")) << second.Log();
    ASSERT_TRUE(second.StartApp({"live_app"}, "READY")) << second.AppLog("live_app");
    ASSERT_TRUE(
        Eventually([] { return RunTool({"list"}).out.find("    | 2\n") != std::string::npos; }, 15000))
        << RunTool({"list"}).out;
    // An event known to two daemons is one line with the count behind four spaces and a bar. The
    // whole list is compared, so the three events have to show the 2.
    RunTable({{{"list"},
               0,
               Lines({"Published events:", std::string(kDds) + "    | 2", std::string(kPdu) + "    | 2",
                      std::string(kSomeip) + "    | 2"})}});
    // One info block per daemon.
    const RunResult info = RunTool({"info", kSomeip});
    EXPECT_EQ(info.status, 0);
    // Spans the end of the first block, the dashed line and the start of the second block, so a
    // single block cannot match.
    EXPECT_NE(info.out.find("Subscribers:None\n------\nEvent type:/live/someip_tick\n"), std::string::npos)
        << info.out;
    // The name no longer names one event: show refuses it.
    RunTable({{{"show", kDds}, 255, std::string("[ERROR]: Unknown event: ") + kDds + "\n"}});
}

}  // namespace
