// The four inspection tools as a user runs them: the real binaries, checked
// on what they print and on their exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_tool.h"
#include "partition.h"
#include "process.h"

using namespace tix::e2e;
using Clock = std::chrono::steady_clock;

namespace {

// The directory is made on the first call and then shared by the tests of this program until it
// ends. Tests that start a daemon therefore each use their own name below it ("rt", "rt-types",
// "rt-live", "rt-fire"); two daemons with one runtime directory would see each other's entries.
TempDir& Root() {
    static TempDir dir("tix-e2e-tools-bin");
    return dir;
}

// Each element gets its own newline, the last one too, so an expected text that closes with a
// blank line needs a final empty element: {"a", ""} becomes "a\n\n". Spaces at the end of an
// element are kept and count in the comparisons.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// What a test compares after a run: the exit status and the captured output, with the rest of the
// RunResult dropped.
struct Ran {
    int status{0};
    std::string out;
};

// Runs one tool to its end. The first element of args is the bare tool name and is swapped for the
// path from Bin() in a copy, so args must not be empty and the caller can still print its own list
// in failure messages. The run goes through RunAskingDaemon with a limit of 60000 ms; a test that
// must see the first answer as it is calls RunProgram itself.
Ran Tool(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
         const std::string& cwd = "") {
    ProcessOptions o;
    o.argv = args;
    o.argv[0] = Bin(args[0]);
    o.env = env;
    // Network names set in the shell that starts the tests would change what the commands do.
    // Cases that put TIXTOOLS_SOMEIP_NETWORK into env expect the tool to see it, so an entry of
    // env has to win over this list.
    o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
    o.cwd = cwd;
    const RunResult r = RunAskingDaemon(o, 60000);
    return {r.status, r.out};
}

// No daemon anywhere: an empty runtime directory.
std::map<std::string, std::string> NoDaemon() {
    // Creating a directory that exists is no error, so each test can call this again.
    std::filesystem::create_directories(Root() / "empty");
    // The log file lies beside the runtime directory and not in it, so a tool that logs doesn't
    // fill the directory that has to stay empty.
    return {{"TIX_RUNTIME_DIR", Root() / "empty"}, {"TIX_LOG_FILE", Root() / "nodaemon.log"}};
}

// The first line of a busy refusal. With no daemon the reason follows it, as NoDaemonBusy() builds
// it; with a daemon that is there but leaves a question open, this line is the whole output.
const std::string kBusy = "[ERROR]: System is busy, please try again later.\n";

// The busy line of a tool that found no daemon in NoDaemon()'s runtime directory, and why.
std::string NoDaemonBusy() {
    // The path printed here must be the one NoDaemon() puts into TIX_RUNTIME_DIR, since the cases
    // compare the whole output. As a function it asks Root() while a test runs and not during
    // static initialisation.
    return kBusy + "No wardend was found in the runtime directory " + (Root() / "empty") +
           " (TIX_RUNTIME_DIR).\n";
}

// Expected for the bare tool and for "-h" with status 0, and again after an unknown command with
// status 255. The last empty element is the blank line that ends the text.
const std::string kNodeOverview =
    Lines({"tixnode is a command-line tool for printing information about TIX Nodes.", "",
           "Commands:", "        tixnode list    list active nodes",
           "        tixnode info    print information about node", "",
           "Type tixnode <command> -h for more detailed usage, e.g. 'tixnode info -h'", ""});
// The spaces after "Options:" belong to the expected output: they fill the line to 40 characters.
// An editor that strips trailing blanks inside these literals breaks the comparison, here and in
// the other usage texts.
const std::string kNodeInfoUsage =
    Lines({"Usage: tixnode info [node name]", "",
           "Options:                                ", "  -h, --help  show this help message and exit", ""});
const std::string kServiceOverview =
    Lines({"tixservice is a command-line tool for printing information about service.", "",
           "Commands:                ", "        tixservice list    print all published service information",
           "        tixservice info    print the detail information about a published service",
           "        tixservice export  export the service info", "",
           "Type tixservice <command> -h for more detailed usage, e.g. 'tixservice list -h'", ""});
const std::string kServiceListUsage =
    Lines({"Usage: tixservice list [namespace]", "",
           "Options:                                ", "  -h, --help  show this help message and exit", ""});
// The two filter lines are padded to 50 characters, while the help line above them ends at its
// last word with 49. Only the "Options:" line has 40, which is what the width test counts for this
// command.
const std::string kServiceInfoUsage =
    Lines({"Usage: tixservice info [service name]", "",
           "Options:                                ", "  -h, --help      show this help message and exit",
           "  --domain-id     specify DDS domain id           ",
           "  --ip            specify IP for filter           ", ""});
// This text follows the refusals of a missing, a doubled and an overlong file name, and also that
// of a relative path when a daemon is there.
const std::string kServiceExportUsage = Lines(
    {"Usage: tixservice export fileName -p path", "",
     "Options:                                ", "  -h, --help              show this help message and exit",
     "  -p PATH, --path=PATH    specify the absolute path to save the exported file", ""});
const std::string kMethodOverview =
    Lines({"tixmethod is a command-line tool for printing information about method.", "",
           "Commands:                ", "        tixmethod list    print all published method information",
           "        tixmethod info    print the detail information about a published method",
           "        tixmethod type    print the data structure information about a published method",
           "        tixmethod call    send a request to the method and get the response",
           "        tixmethod export  export access control resource information", "",
           "Type tixmethod <command> -h for more detailed usage, e.g. 'tixmethod list -h'", ""});
const std::string kMethodInfoUsage =
    Lines({"Usage: tixmethod info [method name]", "",
           "Options:                                ", "  -h, --help      show this help message and exit",
           "  --uuid          specify uuid                    ",
           "  --domain-id     specify DDS domain id           ",
           "  --ip            specify IP for filter           ", ""});
const std::string kMethodTypeUsage = Lines(
    {"Usage: tixmethod type [method name]", "",
     "Options:                                ", "  -h, --help          show this help message and exit",
     "  --uuid              specify uuid                    ",
     "  --domain-id         specify DDS domain id           ",
     "  --ip                specify IP for filter           ", ""});
// Two blank lines follow the usage line here, where the tixfield texts have one. The network
// options take four lines of 80 characters and the last five options 73 each, the numbers that the
// width test expects of "tixmethod call -h".
const std::string kMethodCallUsage =
    Lines({"Usage: tixmethod call <METHOD_NAME> [options] param0[ param1 [...]]", "", "",
           "Options:", "  -h, --help                 show this help message and exit",
           "  -p INPUT_PARAM_JSON_PATH, --path=INPUT_PARAM_JSON_PATH",
           "                             specify input param(s) in jsonfile",
           "  --someip-network=SOME/IP_NETWORK                                              ",
           "                             specify SOME/IP network name                       ",
           "  --dds-network=DDS_NETWORK                                                     ",
           "                             specify DDS network IP                             ",
           "  --untypeset                print the data in untypeset string          ",
           "  --noarr                    exclude mbuf, arrays and vectors            ",
           "  --uuid                     specify uuid                                ",
           "  --domain-id                specify DDS domain id                       ",
           "  --ip                       specify IP for filter                       ", ""});
const std::string kMethodExportUsage =
    Lines({"Usage: tixmethod export fileName -p path", "",
           "Options:", "  -h, --help                show this help message and exit                    ",
           "  -p PATH, --path=PATH      specify the absolute path to save the exported file", ""});
const std::string kFieldOverview =
    Lines({"tixfield is a command-line tool for printing information about field.", "",
           "Commands:                ", "        tixfield list     print all field information",
           "        tixfield info     print the detail information about a field",
           "        tixfield show     print the data structure information about a published field",
           "        tixfield echo     print the data of field",
           "        tixfield set      send a request to the field and get the response",
           "        tixfield get      get the value of field",
           "        tixfield hz       display publishing rate of field",
           "        tixfield export   export field information to a json file", "",
           "Type tixfield <command> -h for more detailed usage, e.g. 'tixfield list -h'", ""});
const std::string kFieldListUsage =
    Lines({"Usage: tixfield list [options] [namespace]           ", "",
           "Options:                                             ",
           "  -h, --help                    show this help message and exit ", ""});
const std::string kFieldInfoUsage =
    Lines({"Usage: tixfield info [field name]", "",
           "Options:                                ", "  -h, --help      show this help message and exit",
           "  --uuid          specify uuid                    ",
           "  --domain-id     specify DDS domain id           ",
           "  --ip            specify IP for filter           ", ""});
// The option lines that the echo, get and set texts have in common. It must stay defined above
// those three: strings at namespace scope in one file are initialised in the order they are
// written, and a text built earlier would append a string that doesn't exist yet.
const std::string kFieldNetLines =
    Lines({"  --someip-network=SOME/IP_NETWORK                                              ",
           "                             specify SOME/IP network name                       ",
           "  --dds-network=DDS_NETWORK                                                     ",
           "                             specify DDS network IP                             ",
           "  --untypeset                print the data in untypeset string          ",
           "  --noarr                    exclude mbuf, arrays and vectors            ",
           "  --uuid                     specify uuid                                ",
           "  --domain-id                specify DDS domain id                       ",
           "  --ip                       specify IP for filter                       ", ""});
const std::string kFieldEchoUsage =
    Lines({"Usage: tixfield echo <FIELD_NAME> [options]", "",
           "Options:", "  -h, --help                 show this help message and exit"}) +
    kFieldNetLines;
const std::string kFieldGetUsage =
    Lines({"Usage: tixfield get <FIELD_NAME> [options]", "",
           "Options:", "  -h, --help                 show this help message and exit"}) +
    kFieldNetLines;
// The file option stands between the help line and the shared network lines, so the text is the
// joined result of two Lines() calls; neither adds a blank line at the seam.
const std::string kFieldSetUsage =
    Lines({"Usage: tixfield set <FIELD_NAME> [options] param[...]", "",
           "Options:", "  -h, --help                 show this help message and exit",
           "  -p INPUT_PARAM_JSON_PATH, --path=INPUT_PARAM_JSON_PATH",
           "                             specify input param(s) in jsonfile"}) +
    kFieldNetLines;
// Written out in full and not built from kFieldNetLines: hz has no --untypeset and no --noarr, and
// its --uuid, --domain-id and --ip lines are padded to a shorter width.
const std::string kFieldHzUsage =
    Lines({"Usage: tixfield hz [options] field0[ field1 [...]]", "",
           "Options:", "  -h, --help                 show this help message and exit",
           "  -w WINDOW_SIZE, --window=WINDOW_SIZE",
           "                             window size, in # of messages, for calculating rate",
           "  --someip-network=SOME/IP_NETWORK                                              ",
           "                             specify SOME/IP network name                       ",
           "  --dds-network=DDS_NETWORK                                                     ",
           "                             specify DDS network IP                             ",
           "  --uuid                     specify uuid                    ",
           "  --domain-id                specify DDS domain id           ",
           "  --ip                       specify IP for filter           ", ""});
const std::string kFieldExportUsage =
    Lines({"Usage: tixfield export fileName -p path", "",
           "Options:", "  -h, --help                show this help message and exit                    ",
           "  -p PATH, --path=PATH      specify the absolute path to save the exported file", ""});

// Lines of a text with their lengths, for the widths the usage texts keep.
std::map<std::size_t, std::size_t> WidthCounts(const std::string& text) {
    // Maps a line length to the number of lines that have it. getline drops the newline but keeps
    // trailing spaces, so padding counts; blank lines are counted under 0. For "ab\n\ncd\n" the
    // result is {0: 1, 2: 2}, since the final newline starts no further line.
    std::map<std::size_t, std::size_t> counts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        ++counts[line.size()];
    }
    return counts;
}

}  // namespace

// The padded lines of the usage texts as the programs print them: 40
// ("Options:"), 50, 54, 73, 79 and 80 characters.
TEST(ToolsBinE2E, UsageTextsKeepTheirWidths) {
    const auto env = NoDaemon();
    // One expectation: the output of args holds exactly this many lines of this width. A command
    // with two padded widths takes two entries, as "tixmethod call -h" does with 80 and 73.
    struct Case {
        std::vector<std::string> args;
        std::size_t width;
        std::size_t lines;
    };
    // The counts cover the padded lines only. In "tixmethod info -h" the three filter lines have
    // 50 characters and the help line has 49, so the number is 3; a help line padded by one more
    // space would make it 4 and fail.
    const std::vector<Case> cases{
        {{"tixmethod", "call", "-h"}, 80, 4},   {{"tixmethod", "call", "-h"}, 73, 5},
        {{"tixmethod", "export", "-h"}, 79, 2}, {{"tixmethod", "info", "-h"}, 50, 3},
        {{"tixmethod", "type", "-h"}, 54, 3},   {{"tixservice", "info", "-h"}, 40, 1},
        {{"tixfield", "export", "-h"}, 79, 2},  {{"tixfield", "get", "-h"}, 80, 4},
    };
    for (const auto& c : cases) {
        const Ran r = Tool(env, c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1];
        // operator[] on the temporary map yields 0 for a width that doesn't occur, so lost padding
        // is reported as a wrong count together with the whole text, not as an exception.
        EXPECT_EQ(WidthCounts(r.out)[c.width], c.lines)
            << c.args[0] << " " << c.args[1] << ": lines of " << c.width << " characters in\n"
            << r.out;
    }
}

// Overviews, usage texts and every refusal that needs no daemon, byte for byte.
TEST(ToolsBinE2E, TextsAndRefusalsWithoutADaemon) {
    const auto env = NoDaemon();
    // A command line with its full expected output and exit status. extraEnv holds variables for
    // that one run, on top of what NoDaemon() gives.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
        std::map<std::string, std::string> extraEnv;
    };
    // One character more than the 256 the refusal names, and made of an allowed letter, so only
    // the length can be the cause.
    const std::string longName(257, 'a');
    // Request files (sparse): one byte more than the runtime's largest message, and just that size.
    const std::string big = Root() / "big.json";
    // This file holds nothing but zero bytes and still gets as far as the busy line. The size is
    // therefore checked before the daemon is asked, and the content isn't judged by then.
    const std::string fits = Root() / "fits.json";
    // A directory with a name that passes the file name check, so the run reaches the test for a
    // regular file.
    const std::string dir = Root() / "dir.json";
    // 67108864 is 64 * 1024 * 1024, the largest size accepted; 67108865 is the first one refused.
    // Both sides of the limit are needed to catch a comparison that is off by one.
    for (const auto& [path, size] : {std::make_pair(big, 67108865U), std::make_pair(fits, 67108864U)}) {
        // resize_file works only on a file that exists, so an empty one is made and closed first.
        std::ofstream(path).close();
        std::filesystem::resize_file(path, size);
    }
    std::filesystem::create_directories(dir);
    const std::string tooLarge =
        "[ERROR]: The input jsonfile " + big +
        " has 67108865 bytes, more than the largest request that can be sent (67108864 bytes).\n";
    // Each entry that ends in NoDaemonBusy() shows that the arguments were accepted, because the
    // tool went on to look for a daemon. The other entries must be settled before that step; if a
    // check moved behind it, the busy line would replace the expected text.
    const std::vector<Case> cases{
        {{"tixnode"}, kNodeOverview, 0, {}},
        {{"tixnode", "-h"}, kNodeOverview, 0, {}},
        {{"tixnode", "help"}, kNodeOverview, 255, {}},
        {{"tixnode", "Info"}, "[ERROR]: Unknown Command: 'Info'\n" + kNodeOverview, 255, {}},
        {{"tixnode", "info"}, "[ERROR]: You must specify a node name.\n" + kNodeInfoUsage, 255, {}},
        {{"tixnode", "info", "my_node"},
         "[ERROR]: Node name must be start with /\n[ERROR]: Node: my_node\n" + kNodeInfoUsage,
         255,
         {}},
        {{"tixnode", "info", "/a b"},
         "[ERROR]: Node name must be a string of [ a-z 0-9 A-Z _ [ ] / * - ]\n[ERROR]: Node: /a b\n" +
             kNodeInfoUsage,
         255,
         {}},
        {{"tixnode", "info", "/a", "/b"},
         "[ERROR]: You may only specify one node name.\n" + kNodeInfoUsage,
         255,
         {}},
        {{"tixnode", "info", "-h"}, kNodeInfoUsage, 0, {}},
        // The busy line alone: no node block of "None" after it.
        {{"tixnode", "info", "/a"}, NoDaemonBusy(), 255, {}},
        {{"tixnode", "list", "a", "b"},
         "[ERROR]: You may only specify one node namespace.\nUsage: tixnode list [namespace]\n\n"
         "Options:                                \n  -h, --help  show this help message and exit\n\n",
         255,
         {}},
        {{"tixnode", "list"}, NoDaemonBusy(), 255, {}},
        {{"tixservice"}, kServiceOverview, 0, {}},
        {{"tixservice", "List"}, "[ERROR]: Unknown Command: 'List'\n" + kServiceOverview, 255, {}},
        {{"tixservice", "list", "--help"}, kServiceListUsage, 0, {}},
        {{"tixservice", "list", "/a", "/b"},
         "[ERROR]: You may only specify one service namespace.\n" + kServiceListUsage,
         255,
         {}},
        {{"tixservice", "info"}, "[ERROR]: You must specify a service name.\n" + kServiceInfoUsage, 255, {}},
        {{"tixservice", "info", "--ip", "1.2.3.4", "-h"}, kServiceInfoUsage, 0, {}},
        {{"tixservice", "export"}, "[ERROR]: You must specify a file name.\n" + kServiceExportUsage, 255, {}},
        {{"tixservice", "export", "-p", "/tmp"},
         "[ERROR]: You may only specify one file name.\n" + kServiceExportUsage,
         255,
         {}},
        {{"tixservice", "export", longName},
         "[ERROR]: File name cannot exceed 256 characters and can only contain the following characters: "
         "a-z, "
         "0-9, A-Z, -, _, @, #, .\n" +
             kServiceExportUsage,
         255,
         {}},
        {{"tixservice", "list"}, NoDaemonBusy(), 255, {}},
        {{"tixmethod"}, kMethodOverview, 0, {}},
        {{"tixmethod", "--help"}, kMethodOverview, 0, {}},
        {{"tixmethod", "List"}, "[ERROR]: Unknown Command: 'List'\n" + kMethodOverview, 255, {}},
        {{"tixmethod", "info", "--uuid", "abc", "-h"}, kMethodInfoUsage, 0, {}},
        {{"tixmethod", "type", "-h"}, kMethodTypeUsage, 0, {}},
        {{"tixmethod", "type", "/a", "/b"}, "[ERROR]: You may only specify one method name.\n", 255, {}},
        {{"tixmethod", "info", "/a", "/b"},
         "[ERROR]: You may only specify one method name.\n" + kMethodInfoUsage,
         255,
         {}},
        {{"tixmethod", "export"}, "[ERROR]: You must specify an file name.\n" + kMethodExportUsage, 255, {}},
        {{"tixmethod", "call"}, "[ERROR]: You must specify one method name.\n" + kMethodCallUsage, 255, {}},
        {{"tixmethod", "call", "-h"}, kMethodCallUsage, 0, {}},
        {{"tixmethod", "call", "/m", "--someip-network=a.b"},
         "[ERROR]: SOME/IP network format a.b is irregular!\n" + kMethodCallUsage,
         255,
         {}},
        {{"tixmethod", "call", "/m", "1"},
         "[ERROR]: ENV TIXTOOLS_SOMEIP_NETWORK format eth0.1 is irregular!\n" + kMethodCallUsage,
         255,
         {{"TIXTOOLS_SOMEIP_NETWORK", "eth0.1"}}},
        {{"tixmethod", "call", "/m", "-p", "a b"},
         "[ERROR]: [a b] is not a valid file name.\n" + kMethodCallUsage,
         255,
         {}},
        // Negative numbers and the words after "--" are values: the call
        // goes on to ask the daemon. An option that is not one stays refused.
        {{"tixmethod", "call", "/m", "-5", "-0.5"}, NoDaemonBusy(), 255, {}},
        {{"tixmethod", "call", "/m", "--", "-x", "--help"}, NoDaemonBusy(), 255, {}},
        {{"tixmethod", "call", "/m", "-x"},
         "[ERROR]: Invalid option -- '-x'\nTry '--help' for more information.\n" + kMethodCallUsage,
         255,
         {}},
        {{"tixmethod", "call", "/m", "--uuid", "-5"},
         "[ERROR]: 'uuid' need a value\n" + kMethodCallUsage,
         254,
         {}},
        {{"tixfield", "set", "/a", "-5"}, NoDaemonBusy(), 255, {}},
        {{"tixfield", "set", "/a", "--", "-5", "1"},
         "[ERROR]: Field setter only need one param.\n" + kFieldSetUsage,
         255,
         {}},
        // A lone "-" is a value too, never dropped.
        {{"tixfield", "set", "/a", "-", "1"},
         "[ERROR]: Field setter only need one param.\n" + kFieldSetUsage,
         255,
         {}},
        {{"tixmethod", "call", "/m", "-p", big}, tooLarge + kMethodCallUsage, 255, {}},
        {{"tixmethod", "call", "/m", "-p", fits}, NoDaemonBusy(), 255, {}},
        {{"tixmethod", "call", "/m", "1"}, NoDaemonBusy(), 255, {}},
        {{"tixfield"}, kFieldOverview, 0, {}},
        {{"tixfield", "help"}, kFieldOverview, 255, {}},
        {{"tixfield", "Echo"}, "[ERROR]: Unknown Command: 'Echo'\n" + kFieldOverview, 255, {}},
        {{"tixfield", "list", "-h"}, kFieldListUsage, 0, {}},
        {{"tixfield", "list", "/a", "/b"},
         "[ERROR]: You may only specify one field namespace.\n" + kFieldListUsage,
         255,
         {}},
        {{"tixfield", "info", "--uuid", "abc", "-h"}, kFieldInfoUsage, 0, {}},
        {{"tixfield", "info", "--domain-id", "7"},
         "[ERROR]: You may only specify one field name.\n" + kFieldInfoUsage,
         255,
         {}},
        {{"tixfield", "echo"}, "[ERROR]: You must specify an field name.\n" + kFieldEchoUsage, 255, {}},
        {{"tixfield", "echo", "/x"},
         "[ERROR]: ENV TIXTOOLS_SOMEIP_NETWORK format eth0.1 is irregular!\n" + kFieldEchoUsage,
         255,
         {{"TIXTOOLS_SOMEIP_NETWORK", "eth0.1"}}},
        {{"tixfield", "get", "/a", "/b"},
         "[ERROR]: You may only specify one field name.\n" + kFieldGetUsage,
         255,
         {}},
        {{"tixfield", "set", "/a", "1", "2"},
         "[ERROR]: Field setter only need one param.\n" + kFieldSetUsage,
         255,
         {}},
        {{"tixfield", "set", "-p", "a*b", "/a"},
         "[ERROR]: [a*b] is not a valid file name.\n" + kFieldSetUsage,
         255,
         {}},
        {{"tixfield", "set", "-p", big, "/a"}, tooLarge + kFieldSetUsage, 255, {}},
        {{"tixfield", "set", "-p", dir, "/a"},
         "[ERROR]: The input jsonfile " + dir + " is not a regular file.\n" + kFieldSetUsage,
         255,
         {}},
        {{"tixfield", "hz", "-w", "0", "/a"},
         "[ERROR]: Window size must be an integer [1 1000000].\n" + kFieldHzUsage,
         255,
         {}},
        {{"tixfield", "hz", "-w", "1000001", "/a"},
         "[ERROR]: Window size must be an integer [1 1000000].\n" + kFieldHzUsage,
         255,
         {}},
        {{"tixfield", "hz", "-w", "12a", "/a"},
         "[ERROR]: Window size must be an integer [1 1000000].\n" + kFieldHzUsage,
         255,
         {}},
        {{"tixfield", "hz", "-w", "1000000", "/a"}, NoDaemonBusy(), 255, {}},
        {{"tixfield", "export"}, "[ERROR]: You must specify an file name.\n" + kFieldExportUsage, 255, {}},
        {{"tixfield", "export", "a", "b"},
         "[ERROR]: You may only specify one file name.\n" + kFieldExportUsage,
         255,
         {}},
        {{"tixfield", "get", "/a"}, NoDaemonBusy(), 255, {}},
        {{"tixfield", "list"}, NoDaemonBusy(), 255, {}},
    };
    // Each case is a process of its own with a fresh copy of the environment, so extraEnv of one
    // case can't reach the next. Failed expectations don't stop the loop, and one run shows all
    // the differences.
    for (const auto& c : cases) {
        auto caseEnv = env;
        // insert leaves a key that is already there as it is, so extraEnv can add variables but
        // can't replace TIX_RUNTIME_DIR or TIX_LOG_FILE.
        caseEnv.insert(c.extraEnv.begin(), c.extraEnv.end());
        const Ran r = Tool(caseEnv, c.args);
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        EXPECT_EQ(r.out, c.out) << line;
        EXPECT_EQ(r.status, c.status) << line;
    }
    // More than 5099 arguments: the shared entry refuses them before any command runs.
    std::vector<std::string> many{"tixfield", "Echo"};
    // The 5100 entries include the tool's name, so 5099 words after it are already too many.
    // "Echo" is no command of tixfield: if the count were checked later, the unknown command text
    // would come out instead.
    many.resize(5100, "x");
    const Ran tooMany = Tool(env, many);
    EXPECT_EQ(tooMany.out, "[ERROR]: Too many arguments (more than 5099).\n");
    EXPECT_EQ(tooMany.status, 255);
}

// A runtime directory of another user (mode 0700) is refused by the runtime:
// the tool's own line stays (the busy line, or the node that could not start),
// and the refusal follows on a line of its own.
TEST(ToolsBinE2E, ARefusedRuntimeDirectoryIsNamed) {
    std::string dir = "/";  // owned by root: another user's for anyone else
    // Root owns "/", so a test running as root would be its rightful user. It makes a directory
    // and gives it to uid 65534 instead, which leaves the owner as the reason for the refusal in
    // both cases.
    if (::geteuid() == 0) {
        dir = Root() / "other-user";
        std::filesystem::create_directories(dir);
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    }
    // The log goes to the test's own directory, since the refused one can't be counted on to be
    // writable.
    const std::map<std::string, std::string> env{{"TIX_RUNTIME_DIR", dir},
                                                 {"TIX_LOG_FILE", Root() / "refused.log"}};
    // The first line of the two commands that send something, call and set. They fail when their
    // own node can't start, before they ask for the method or the field, while list and info end
    // with the busy line.
    const std::string nodeFailed = "[ERROR]: Failed to initialize node!\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"tixnode", "list"}, kBusy},
        {{"tixservice", "info", "/s"}, kBusy},
        {{"tixmethod", "call", "/m", "1"}, nodeFailed},
        {{"tixfield", "set", "/f", "1"}, nodeFailed},
    };
    for (const auto& [args, first] : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Ran r = Tool(env, args);
        EXPECT_EQ(r.status, 255);
        // This has to be an ASSERT: the substr that follows throws when the output is shorter than
        // the expected first line, and a match here proves that it isn't.
        ASSERT_EQ(r.out.substr(0, first.size()), first) << r.out;
        const std::string reason = r.out.substr(first.size());
        // rfind with position 0 can match only at the start, so this tests a prefix. The path in
        // it shows which directory was refused.
        EXPECT_EQ(reason.rfind("runtime directory " + dir + " refused: it is owned by another user", 0), 0U)
            << r.out;
        // The first newline must also be the last character, which allows exactly one line. For an
        // empty reason both sides would be npos and agree, but the prefix check before this one
        // has failed by then.
        EXPECT_EQ(reason.find('\n'), reason.size() - 1) << "one line: " << r.out;
    }
}

// A SOME/IP network from the environment with a control character: every
// tool shows it escaped, as the parser's illegal-character message does.
TEST(ToolsBinE2E, EnvironmentNetworkNamePrintsEscaped) {
    auto env = NoDaemon();
    // The tab is the control character. Set here and not through extraEnv, because each run of
    // this test gets the same environment.
    env["TIXTOOLS_SOMEIP_NETWORK"] = "eth\t0";
    // A tab is 0x09, so "eth", tab, "0" is printed as eth, then the four characters \x09, then 0.
    // That gives eth\x090, where the last 0 belongs to the name and not to the escape.
    const std::string line = "[ERROR]: ENV TIXTOOLS_SOMEIP_NETWORK format eth\\x090 is irregular!\n";
    // tixevent and tixbag are run as well, for they read the same variable. The words after each
    // command are valid, so that the environment is the first thing to be refused.
    const std::vector<std::vector<std::string>> runs = {
        {"tixfield", "echo", "/x"}, {"tixfield", "hz", "/x"},   {"tixmethod", "call", "/m", "1"},
        {"tixevent", "hz", "/a"},   {"tixbag", "record", "/a"}, {"tixbag", "play", "x.bag"}};
    for (const auto& args : runs) {
        const Ran r = Tool(env, args);
        // A search and not a comparison, since each command may add its own usage text to the
        // line. The check for a raw tab then makes sure that the name isn't also printed unescaped
        // somewhere else in the output.
        EXPECT_NE(r.out.find(line), std::string::npos) << args[0] << " " << args[1] << "\n" << r.out;
        EXPECT_EQ(r.out.find('\t'), std::string::npos) << args[0] << " " << args[1];
        EXPECT_EQ(r.status, 255) << args[0] << " " << args[1];
    }
}

namespace {

// wardend with the types of both applications.
std::string MsgDir() {
    // Both trees are copied into one directory, because a Partition takes a single one for its
    // types. A later test that calls this copies the same files over the same place and gets the
    // same path.
    const std::string dir = Root() / "msg";
    for (const char* from : {DEMO_MSG_DIR, LIVE_MSG_DIR}) {
        CopyTree(from, dir);
    }
    return dir;
}

// The uuid the daemon gave an entity (its order of registration) as "N".
std::string MaskUuid(const std::string& text) {
    // Only the value after the first colon is replaced, so the padding before it is still
    // compared: "  uuid           :12" becomes "  uuid           :N". The line must begin with two
    // spaces and "uuid"; a "    |-uuid:" line of a node block stays as it is. A text without a
    // final newline gets one.
    std::istringstream in(text);
    std::string line;
    std::string masked;
    while (std::getline(in, line)) {
        if (line.rfind("  uuid", 0) == 0 && line.find(':') != std::string::npos) {
            line = line.substr(0, line.find(':') + 1) + "N";
        }
        masked += line + "\n";
    }
    return masked;
}

bool Contains(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

}  // namespace

// The demo application's daemon knows no type; a second daemon (a stand-in)
// never answers for the types. A call, a set, a get and an echo that lack
// the type may well have it there: the busy line, never the input, the
// reply or the type blamed.
TEST(ToolsBinE2E, ATypeNoDaemonToldIsBusy) {
    // The returned text is the command the Partition needs to put its processes into a PID
    // namespace. An empty one means it can't be done here, and the test is skipped instead of
    // failed.
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    KillTrackedGroupsOnFault();
    // An empty directory takes the place of MsgDir(), so the daemon started from it starts without
    // any type definitions.
    const std::string noTypes = Root() / "no-types";
    std::filesystem::create_directories(noTypes);
    Partition p(unshare, "7", noTypes, Root() / "rt-types");
    ASSERT_TRUE(p.WaitLog("Wardend server init finished.")) << p.Log();
    ASSERT_TRUE(p.StartApp({"tix_demo_app"}, "READY")) << p.AppLog("tix_demo_app");
    ProcessOptions silentOptions;
    silentOptions.argv = {Bin("tix_fake_daemon"),  "--instance", "8", "--tools", "--answer",
                          "QueryAllDataType=never"};
    silentOptions.env = p.Env("silent.log");
    auto silent = Process::Start(silentOptions);
    ASSERT_TRUE(silent->WaitForStdout("READY", 10000)) << silent->Stderr();
    const auto env = p.Env("tools.log");
    std::string field;
    Ran r;
    // READY comes from the application and doesn't say that the daemon lists its offers yet, so
    // both lists are asked until the field and the method are there. The last output stays in r
    // for the failure message.
    ASSERT_TRUE(Eventually(
        [&] {
            r = Tool(env, {"tixfield", "list"});
            const auto at = r.out.find("/demo/field");
            // Takes the name from "/demo/field" to the end of its line, so whatever the list
            // appends to it is used later exactly as printed. Without a newline after it, the rest
            // of the text is taken.
            field = at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
            return !field.empty() && Contains(Tool(env, {"tixmethod", "list"}).out, "/demo/method[/demo]\n");
        },
        20000))
        << r.out;
    // The arguments are well formed for the demo types, so a complaint about the input could only
    // come from the missing type. The echo of an event takes the same road through tixevent.
    const std::vector<std::vector<std::string>> cases{
        {"tixmethod", "call", "/demo/method[/demo]", "20", "22", "answer"},
        {"tixfield", "set", field, R"({"count": 1, "text": "x"})"},
        {"tixfield", "get", field},
        {"tixevent", "echo", "/demo/dds_event[demo]"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // The same setup as in Tool(), repeated because the run must go through RunProgram.
        ProcessOptions o;
        o.argv = args;
        o.argv[0] = Bin(args[0]);
        o.env = env;
        o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
        // Not asked again on a time-out: the silent daemon's is the point.
        const RunResult run = RunProgram(o, 30000);
        // The whole output is compared: after the busy line there must be no reason about a
        // missing runtime directory and no word about the input.
        EXPECT_EQ(run.out, kBusy);
        EXPECT_EQ(run.status, 255);
    }
}

// tixnode, tixservice, tixmethod and tixfield against a real wardend serving
// tix_demo_app (DDS method, events) and live_app (a SOME/IP method, SOME/IP
// fields with notifier, getter and setter).
TEST(ToolsBinE2E, AgainstARealWardend) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    KillTrackedGroupsOnFault();
    // Instance number and runtime directory differ from those of the other tests, and the types of
    // both applications are loaded, since the sections below use methods and fields of each.
    Partition p(unshare, "1", MsgDir(), Root() / "rt");
    ASSERT_TRUE(p.WaitLog("Wardend server init finished.")) << p.Log();
    ASSERT_TRUE(p.StartApp({"tix_demo_app"}, "READY")) << p.AppLog("tix_demo_app");
    const auto env = p.Env("tools.log");
    // live_app is driven through its stdin (the E2E state of its notifications).
    ProcessOptions liveOptions;
    // Started directly and not with StartApp, because the test needs the Process object: it writes
    // commands to the application's stdin and waits for the answers on its stdout.
    liveOptions.argv = {Bin("live_app")};
    liveOptions.env = p.Env("live_app.log");
    auto liveApp = Process::Start(liveOptions);
    ASSERT_TRUE(liveApp->WaitForStdout("READY", 10000)) << liveApp->Stderr();
    // The node names come from AppName. The plain program name is no node, which the info query
    // for "/tix_demo_app" below relies on.
    const std::string demo = AppName("tix_demo_app");
    const std::string live = AppName("live_app");
    const std::string method = "/demo/method[/demo]";
    const std::string field = "/live/field[live]";

    // --- tixnode ------------------------------------------------------------
    Ran r;
    // Both nodes must be listed before anything else is asked. The sections below compare complete
    // lists and would fail if one application had not registered yet.
    ASSERT_TRUE(Eventually(
        [&] {
            r = Tool(env, {"tixnode", "list"});
            return Contains(r.out, demo + "\n") && Contains(r.out, live + "\n");
        },
        20000))
        << r.out;
    EXPECT_EQ(r.status, 0);
    // The error alone: an empty node block would claim a node without anything.
    r = Tool(env, {"tixnode", "info", "/nobody"});
    EXPECT_EQ(r.out, "[ERROR]: Can not contact [/nobody]: Unknown node.\n");
    EXPECT_EQ(r.status, 255);
    r = Tool(env, {"tixnode", "info", "/tix_demo_app"});
    EXPECT_EQ(r.out, "[ERROR]: Can not contact [/tix_demo_app]: Unknown node.\n");
    EXPECT_EQ(r.status, 255);
    // A registered node: what it offers, with uuids, and its pid.
    r = Tool(env, {"tixnode", "info", live});
    EXPECT_EQ(r.status, 0) << r.out;
    // The block must begin with the node's own heading; the parts that follow are only searched
    // for, because their uuids and the pid change from run to run.
    EXPECT_EQ(r.out.rfind("Node [" + live + "]\nServiceInstance:\n", 0), 0U) << r.out;
    for (const std::string& part :
         {std::string("Event Publications:\n* /live/dds_tick"), std::string("Method:\n* /live/method"),
          std::string("\n    |-uuid:"), std::string("Field:\n* /live/"), std::string("\nPid: ")}) {
        EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
    }
    EXPECT_FALSE(Contains(r.out, "Pid: None")) << r.out;
    // The space between None and the newline is part of what the tool prints.
    EXPECT_TRUE(Contains(r.out, "Event Subscriptions: None \n")) << r.out;

    // --- tixservice ---------------------------------------------------------
    r = Tool(env, {"tixservice", "list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Published services:\n", 0), 0U) << r.out;
    EXPECT_TRUE(Contains(r.out, "/UnnamedDDSService[/demo]\n")) << r.out;
    r = Tool(env, {"tixservice", "info", "/UnnamedDDSService[/demo]"});
    EXPECT_EQ(r.out, Lines({"Service type:/UnnamedDDSService", "  networkBinding :DDS",
                            "  ip             :127.0.0.1", "  domainId       :4", "  transportPlugin:",
                            "OfferService Node:", "* " + demo, "FindService Nodes:None"}));
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixservice", "info", "/UnnamedDDSService[/demo]", "--ip", "127.0.0.2"});
    EXPECT_EQ(r.out, "[ERROR]: Unknown service /UnnamedDDSService[/demo]\n");
    r = Tool(env, {"tixservice", "info", "/nothing"});
    EXPECT_EQ(r.out, "[ERROR]: Unknown service /nothing\n");
    EXPECT_EQ(r.status, 255);
    // A directory of this test alone, so it holds no exported file at the start. The first export
    // of a name has to succeed and the second has to find the file of the first; the steps depend
    // on that order.
    TempDir out("tix-e2e-tools-bin-out");
    r = Tool(env, {"tixservice", "export", "services.json", "-p", out.Path()});
    EXPECT_EQ(r.out, "[INFO]: Exported to services.json success\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(ReadFile(out / "services.json"), "/UnnamedDDSService"));
    r = Tool(env, {"tixservice", "export", "services.json", "-p", out.Path()});
    EXPECT_EQ(r.out, "[ERROR]: The same file exists in the current path\n");
    EXPECT_EQ(r.status, 255);
    // The refusal isn't compared in full: it must begin with an error and contain the usage text.
    r = Tool(env, {"tixservice", "export", "-p", "relative/dir", "f.json"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.find("[ERROR]: "), 0U) << r.out;
    EXPECT_TRUE(Contains(r.out, kServiceExportUsage));

    // --- tixmethod ----------------------------------------------------------
    const std::string someipMethod = "/live/method[live]";
    r = Tool(env, {"tixmethod", "list"});
    EXPECT_EQ(r.out, "Published methods:\n" + method + "\n" + someipMethod + "\n");
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixmethod", "info", method});
    // The type line carries the name without "[/demo]", while a query needs the full name, as the
    // refused "/demo/method" further down shows.
    EXPECT_EQ(MaskUuid(r.out),
              Lines({"Method type:/demo/method", "  uuid              :N", "  networkBinding    :DDS",
                     "  ip                :127.0.0.1", "  domainId          :4", "  transportPlugin   :",
                     "Args: /demo/Operand,", "      /demo/Operand,", "      /demo/Label",
                     "Response: /demo/CalcResult", "Node:", "* " + demo, "Client:", "* None"}));
    EXPECT_EQ(r.status, 0);
    // Filters: the demo method is in DDS domain 4 at 127.0.0.1.
    r = Tool(env, {"tixmethod", "info", method, "--domain-id", "5"});
    // The method is in domain 4, so 5 hides it. The next query gives the true domain and address
    // together and must find it, which proves that the filter and not the name caused this
    // refusal.
    EXPECT_EQ(r.out, "[ERROR]: Unknown method " + method + "\n");
    r = Tool(env, {"tixmethod", "info", method, "--domain-id", "4", "--ip", "127.0.0.1"});
    EXPECT_EQ(r.out.rfind("Method type:/demo/method\n", 0), 0U) << r.out;
    r = Tool(env, {"tixmethod", "type", method, "--ip", "127.0.0.2"});
    // "tixmethod type" writes a colon after "method" where "tixmethod info" has none. The two
    // messages are different texts.
    EXPECT_EQ(r.out, "[ERROR]: Unknown method: " + method + "\n");
    r = Tool(env, {"tixmethod", "info", "/demo/method"});
    EXPECT_EQ(r.out, "[ERROR]: Unknown method /demo/method\n");
    EXPECT_EQ(r.status, 255);
    r = Tool(env, {"tixmethod", "type", method});
    // One block for each parameter in call order, then the response, each closed by "---". The two
    // numbers have the same type and are still listed twice.
    EXPECT_EQ(r.out, Lines({"Args: ", "int32_t /demo/Operand", "---", "int32_t /demo/Operand", "---",
                            "string /demo/Label", "---", "Response: ", "structure /demo/CalcResult",
                            "  int32_t : sum", "  string : label", "---"}));
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixmethod", "type", "/demo/method"});
    EXPECT_EQ(r.out, "[ERROR]: Unknown method: /demo/method\n");
    r = Tool(env, {"tixmethod", "call", method, "3", "4", "hello"});
    EXPECT_EQ(r.out, "sum: 7\nlabel: \"hello\"\n---\n");
    EXPECT_EQ(r.status, 0);
    // Negative numbers are values; after "--" so is every word.
    r = Tool(env, {"tixmethod", "call", method, "-5", "22", "x"});
    // -5 + 22 is 17, so the sign has reached the method. The next call adds -5 and -22 to -27 and
    // passes "-x" as a label, which before "--" would be refused as an option.
    EXPECT_EQ(r.out, "sum: 17\nlabel: \"x\"\n---\n");
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixmethod", "call", method, "--", "-5", "-22", "-x"});
    EXPECT_EQ(r.out, "sum: -27\nlabel: \"-x\"\n---\n");
    EXPECT_EQ(r.status, 0);
    // A lone "-" is a value like any other word: the label "-", or refused
    // as a number.
    r = Tool(env, {"tixmethod", "call", method, "5", "6", "-"});
    EXPECT_EQ(r.out, "sum: 11\nlabel: \"-\"\n---\n");
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixmethod", "call", method, "5", "-", "x"});
    EXPECT_EQ(r.out.find("[ERROR]: "), 0U) << r.out;
    // The second parameter is a number, so the same "-" that served as a label a moment ago can't
    // be converted. The message must name the word and the type it was meant for.
    EXPECT_TRUE(Contains(r.out, "\n[- is not a legal int32 number!]\n")) << r.out;
    EXPECT_EQ(r.status, 255);
    r = Tool(env, {"tixmethod", "call", method, "--untypeset", "1", "2", "x"});
    EXPECT_EQ(r.out, "{ \"" + method + "\" : { \"sum\" : 3, \"label\" : \"x\" } }\n");
    // The keys are the positions of the parameters, counted from 1. 10 + 20 gives the 30 expected
    // below, and the label shows that the third value came from the file.
    WriteFile(out / "in.json", R"({"1": 10, "2": 20, "3": "from file"})");
    r = Tool(env, {"tixmethod", "call", method, "-p", out / "in.json"});
    EXPECT_EQ(r.out, "sum: 30\nlabel: \"from file\"\n---\n");
    EXPECT_EQ(r.status, 0);
    // What the method takes follows the refusal (the log goes to a file).
    r = Tool(env, {"tixmethod", "call", method, "1"});
    EXPECT_EQ(r.out, "[ERROR]: The input param is inconsistent with the actual param.\n" + method +
                         " takes 3 param(s): /demo/Operand, /demo/Operand, /demo/Label; 1 given.\n");
    EXPECT_EQ(r.status, 255);
    r = Tool(env, {"tixmethod", "call", "/demo/none", "1"});
    EXPECT_EQ(r.out, "[ERROR]: Unknown method: /demo/none\n");
    EXPECT_EQ(r.status, 255);
    // An error reply of the method's domain is printed, and the call failed.
    r = Tool(env, {"tixmethod", "call", method, "--untypeset", "2147483647", "1", "x"});
    EXPECT_EQ(r.out,
              "{ \"" + method + "\" : { \"errorDomain\": \"DemoErrors\", \"errorCode\": \"kOverflow\" } }\n");
    EXPECT_EQ(r.status, 255);
    // A SOME/IP method: arguments encoded with the SOME/IP serializer, the reply decoded.
    r = Tool(env, {"tixmethod", "call", someipMethod, "21", "twice"});
    EXPECT_EQ(r.out, "count: 42\ntext: \"twice\"\n---\n");
    EXPECT_EQ(r.status, 0);
    WriteFile(out / "live.json", R"({"1": 50, "2": "from a file"})");
    r = Tool(env, {"tixmethod", "call", someipMethod, "-p", out / "live.json"});
    EXPECT_EQ(r.out, "count: 100\ntext: \"from a file\"\n---\n");
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixmethod", "info", someipMethod});
    EXPECT_EQ(r.out.rfind("Method type:/live/method\n", 0), 0U) << r.out;
    EXPECT_TRUE(Contains(r.out, "  networkBinding    :SOME/IP\n")) << r.out;
    r = Tool(env, {"tixmethod", "export", "methods.json", "-p", out.Path()});
    EXPECT_EQ(r.out, "[INFO]: Exported to methods.json success\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(ReadFile(out / "methods.json"), "/demo/method"));
    // The back-end's refusals: the code's text, the usage text, the code as the
    // exit status; nothing written.
    WriteFile(out / "planted.json.active", "");
    // args holds only the words after "tixmethod export", which the loop puts in front. The status
    // differs from case to case here, unlike the plain 255 of most refusals above.
    struct Refusal {
        std::vector<std::string> args;
        std::string text;
        int status;
    };
    // The first entry needs the methods.json exported just before. "a.b" is refused for its dot,
    // which a file name may have but a path may not. "missing/deeper" passes the check of
    // characters and fails only when the directory has to be made.
    const std::vector<Refusal> refusals{
        {{"methods.json", "-p", out.Path()}, "The same file exists in the current path", 252},
        {{"planted.json", "-p", out.Path()}, "The same active file exists", 251},
        {{"a b.json", "-p", out.Path()},
         "File name cannot exceed 256 characters and can only contain the following characters: a-z, 0-9, "
         "A-Z, -, _, @, #, .",
         254},
        {{"m.json", "-p", "relative/dir"}, "Path name must be start with /", 246},
        {{"m.json", "-p", out / "a.b"}, "Path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /", 253},
        {{"m.json", "-p", out / "missing/deeper"}, "Failed to create the path", 245},
    };
    // Read before the refusals so that the file can be compared after them: refusing an existing
    // name must not empty or rewrite it.
    const std::string before = ReadFile(out / "methods.json");
    for (const auto& c : refusals) {
        std::vector<std::string> args{"tixmethod", "export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = Tool(env, args);
        EXPECT_EQ(r.out, "[ERROR]: " + c.text + "\n" + kMethodExportUsage) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }
    EXPECT_EQ(ReadFile(out / "methods.json"), before);
    // None of the refused names may leave a trace, and neither may the upper level of
    // "missing/deeper".
    EXPECT_FALSE(std::filesystem::exists(out / "planted.json"));
    EXPECT_FALSE(std::filesystem::exists(out / "m.json"));
    EXPECT_FALSE(std::filesystem::exists(out / "missing"));

    // --- tixfield -----------------------------------------------------------
    r = Tool(env, {"tixfield", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "Published fields:\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\n" + field + "\n")) << r.out;
    r = Tool(env, {"tixfield", "list", "/demo"});
    EXPECT_EQ(r.out.rfind("Published fields:\n/demo/field", 0), 0U) << r.out;
    EXPECT_FALSE(Contains(r.out, "/live/")) << r.out;
    r = Tool(env, {"tixfield", "list", "/nothing"});
    // A namespace without fields is an answer and not an error, hence status 0.
    EXPECT_EQ(r.out, "Published fields:None\n");
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixfield", "info", field});
    // The list of clients is empty although tools have asked before: each of them is gone when its
    // run ends. The three UDP entries and the three true flags belong to a field with notifier,
    // setter and getter.
    EXPECT_EQ(MaskUuid(r.out),
              Lines({"Field type:/live/field", "  uuid           :N", "  networkBinding :SOME/IP",
                     "  ip             :127.0.0.1", "  transportPlugin:UDP,UDP,UDP", "  hasNotify:true",
                     "  hasSetter:true", "  hasGetter:true", "Server:", "* " + live, "", "Clients:None"}))
        << r.out;
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixfield", "info", "/live/none"});
    EXPECT_EQ(r.out, "[ERROR]: Unknown field /live/none\n");
    EXPECT_EQ(r.status, 255);
    r = Tool(env, {"tixfield", "show", field});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "structure /live/Tick\n")) << r.out;
    r = Tool(env, {"tixfield", "show", "/live/none"});
    EXPECT_EQ(r.out, "[ERROR]: Unknown field: /live/none\n");
    r = Tool(env, {"tixfield", "get", field});
    // Only the start of the text is compared, because the application keeps changing the value and
    // the number after "tick" can't be known.
    EXPECT_TRUE(Contains(r.out, "text: \"tick ")) << r.out;
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixfield", "set", field, R"({"count": 77, "text": "typed in"})"});
    // A set prints the value the field replies with, so this compares the whole way there and
    // back. A separate get might already show the next tick.
    EXPECT_EQ(r.out, "count: 77\ntext: \"typed in\"\n---\n");
    EXPECT_EQ(r.status, 0);
    WriteFile(out / "value.json", R"({"count": 4242, "text": "from a file"})");
    r = Tool(env, {"tixfield", "set", field, "-p", out / "value.json"});
    EXPECT_EQ(r.out, "count: 4242\ntext: \"from a file\"\n---\n");
    EXPECT_EQ(r.status, 0);
    r = Tool(env, {"tixfield", "set", field, "--", R"({"count": 5, "text": "-5"})"});
    EXPECT_EQ(r.out, "count: 5\ntext: \"-5\"\n---\n");
    EXPECT_EQ(r.status, 0);
    // The encoder's reason follows the refusal (the log goes to a file); a
    // negative number reaches the encoder, which finds it no /live/Tick.
    for (const auto& [value, reason] :
         {std::make_pair("-5", "SerializeStruct struct does not have member:count"),
          std::make_pair("42", "SerializeStruct struct does not have member:count"),
          std::make_pair(R"({"count": 1})", "SerializeStruct struct does not have member:text")}) {
        r = Tool(env, {"tixfield", "set", field, value});
        EXPECT_EQ(r.out, "[ERROR]: Input param(s) or serialization error.\n" + std::string(reason) + "\n");
        EXPECT_EQ(r.status, 255);
    }
    // Back-end failures keep their line and fail the run.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } failures[] = {
        {{"tixfield", "get", "/live/errfield[live]"}, "[ERROR]: Field reply error.\n"},
        {{"tixfield", "set", "/live/errfield[live]", R"({"count": 1, "text": "x"})"},
         "[ERROR]: Field reply error.\n"},
        {{"tixfield", "get", "/live/nogetter[live]"},
         "[ERROR]: Create fieldClient failed. Maybe DDS ip or SOME/IP network is wrong\n"},
        {{"tixfield", "echo", "/live/getonly[live]"},
         "[ERROR]: Create fieldClient failed. Maybe DDS ip or SOME/IP network is wrong\n"},
    };
    for (const auto& f : failures) {
        r = Tool(env, f.args);
        EXPECT_EQ(r.out, f.out) << f.args[1] << " " << f.args[2];
        EXPECT_EQ(r.status, 255) << f.args[1] << " " << f.args[2];
    }
    // The same field that could not be echoed answers a get, so the refusal above was about
    // notifications and not about an unreachable field.
    r = Tool(env, {"tixfield", "get", "/live/getonly[live]"});
    EXPECT_EQ(r.out, "count: 0\ntext: \"initial\"\n---\n");
    r = Tool(env, {"tixfield", "get", "/live/none"});
    EXPECT_EQ(r.out, "[ERROR]: Unknown field: /live/none\n");
    EXPECT_EQ(r.status, 255);
    r = Tool(env, {"tixfield", "export", "fields.json", "-p", out.Path()});
    EXPECT_EQ(r.out, "[INFO]: Exported to fields.json success\n");
    EXPECT_TRUE(Contains(ReadFile(out / "fields.json"), "/live/field"));
    r = Tool(env, {"tixfield", "export", "fields.json", "-p", out.Path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(Contains(r.out, kFieldExportUsage)) << r.out;

    // echo until Ctrl-C: the values as they come, then status 0 soon after SIGINT.
    ProcessOptions o;
    o.argv = {Bin("tixfield"), "echo", field};
    o.env = env;
    auto echo = Process::Start(o);
    ASSERT_TRUE(echo->WaitForStdout("text: \"tick ", 20000)) << echo->Stdout() << echo->Stderr();
    // Each value ends with "---", so three of them show that the echo goes on past its first
    // value.
    ASSERT_TRUE(Eventually([&] { return echo->CountStdout("---\n") >= 3U; }, 10000)) << echo->Stdout();
    // Failed E2E checks are shown before their value; passing ones are not.
    EXPECT_FALSE(Contains(echo->Stdout(), "E2E check error")) << echo->Stdout();
    // The command changes how the application sends from now on. Its confirmation is awaited
    // first, so the ten seconds for the marked value don't include the time the command takes to
    // arrive.
    liveApp->WriteStdin("e2e 3\n");
    ASSERT_TRUE(liveApp->WaitForStdout("[INFO]: e2e 3", 5000));
    ASSERT_TRUE(echo->WaitForStdout("E2E check error <kError>\ncount: ", 10000)) << echo->Stdout();
    // Switched back, so that the hz run below gets notifications that pass their check again.
    liveApp->WriteStdin("e2e 0\n");
    ASSERT_TRUE(liveApp->WaitForStdout("[INFO]: e2e 0", 5000));
    // Taken before the signal is sent; otherwise the time until the process notices it would be
    // missing from the measurement.
    const auto start = Clock::now();
    echo->Signal(SIGINT);
    EXPECT_EQ(echo->Wait(10000), 0) << echo->Stdout();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::cout << "[ info ] tixfield echo ended " << ms << " ms after SIGINT\n";
    // 200 ms of polling plus the back-end's stop; generous for a loaded machine, and an
    // echo that ignores the signal is still caught.
    EXPECT_LT(ms, 4000L * tix::testsupport::DeadlineScale())
        << "echo took " << ms << " ms to end after SIGINT";
    EXPECT_FALSE(Contains(echo->Stdout(), "[ERROR]")) << echo->Stdout();

    // hz: a table per period until Ctrl-C.
    o.argv = {Bin("tixfield"), "hz", field};
    auto hz = Process::Start(o);
    // The row begins with the field name at the start of a line. Once it is there a full header
    // has been printed, so the signal can't cut off the text that is compared below.
    ASSERT_TRUE(hz->WaitForStdout("\n" + field + "  ", 20000)) << hz->Stdout() << hz->Stderr();
    hz->Signal(SIGINT);
    EXPECT_EQ(hz->Wait(10000), 0);
    // The first column is as wide as the field name. For "/live/field[live]" with 17 characters,
    // "field" gets 12 spaces. The rest is two spaces and six columns of 12, which makes 74, so the
    // rule has 17 + 74 = 91 equal signs.
    const std::string header =
        "field" + std::string(field.size() - 5U, ' ') +
        "  uuid        rate        min_delta   max_delta   std_dev     window      \n" +
        std::string(field.size() + 74U, '=') + "\n";
    EXPECT_TRUE(Contains(hz->Stdout(), header)) << hz->Stdout();
}

namespace {

// A daemon of the test's own with live_app, driven through its stdin.
class LiveAppDaemon : public ::testing::Test {
  protected:
    // Starts the daemon, waits until it serves, then starts the application. A skip or a failed
    // ASSERT in here keeps the test body from running, so the body can use both members without a
    // check.
    void SetUp() override {
        const std::string unshare = PidNamespaceUnshare();
        if (unshare.empty()) {
            GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
        }
        KillTrackedGroupsOnFault();
        daemon_ = std::make_unique<Partition>(unshare, "2", MsgDir(), Root() / "rt-live");
        ASSERT_TRUE(daemon_->WaitLog("Wardend server init finished.")) << daemon_->Log();
        ProcessOptions o;
        o.argv = {Bin("live_app")};
        o.env = daemon_->Env("live_app.log");
        app_ = Process::Start(o);
        ASSERT_TRUE(app_->WaitForStdout("READY", 10000)) << app_->Stderr();
    }
    // The application goes first, while the daemon it registered with is still there. This also
    // runs after a skipped SetUp, when both pointers are empty and reset does nothing.
    void TearDown() override {
        app_.reset();
        daemon_.reset();
    }

    // Declared before app_, so that destruction without TearDown would keep the same order:
    // members are destroyed from the last to the first.
    std::unique_ptr<Partition> daemon_;
    std::unique_ptr<Process> app_;
};

}  // namespace

// live_app failing the E2E check of every notification from before the echo
// starts: every value the echo prints is marked, the first one included.
TEST_F(LiveAppDaemon, FieldEchoMarksEveryFailedE2ECheck) {
    // Sent and confirmed before the echo starts. If the echo ran first, it could print a value
    // from before the change, and the count of marks would fall short.
    app_->WriteStdin("e2e 3\n");
    ASSERT_TRUE(app_->WaitForStdout("[INFO]: e2e 3", 5000));
    ProcessOptions o;
    o.argv = {Bin("tixfield"), "echo", "/live/field[live]"};
    o.env = daemon_->Env("echo.log");
    o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
    auto echo = Process::Start(o);
    ASSERT_TRUE(Eventually([&] { return echo->CountStdout("count: ") >= 3U; }, 20000))
        << echo->Stdout() << echo->Stderr();
    echo->Signal(SIGINT);
    EXPECT_EQ(echo->Wait(10000), 0) << echo->Stdout();
    // Each value is a "count: " line; the mark stands on the line before it.
    const std::string out = echo->Stdout();
    std::size_t values = 0;
    std::size_t marked = 0;
    // Each "count: " found is one value. The search goes on one character further, so the same
    // place isn't found twice.
    for (std::size_t at = out.find("count: "); at != std::string::npos; at = out.find("count: ", at + 1)) {
        ++values;
        const std::string mark = "E2E check error <kError>\n";
        // The mark must end exactly where the value begins. It is 25 characters long, so the first
        // value, at position 25, just passes the size check; without that check the subtraction
        // would wrap around for an earlier position.
        marked += at >= mark.size() && out.compare(at - mark.size(), mark.size(), mark) == 0 ? 1U : 0U;
    }
    EXPECT_GE(values, 3U) << out;
    // Equality and not a minimum: one unmarked value among many is enough to fail.
    EXPECT_EQ(marked, values) << out;
    EXPECT_EQ(out.rfind("E2E check error <kError>\ncount: ", 0), 0U) << "the first value is marked\n" << out;
}

namespace {

// The offers of one process in a runtime directory, out of discovery's sight
// (a name beginning with a dot) until shown again: a server the runtime finds
// late, as on a busy machine, or never.
class HiddenOffers {
  public:
    // The pid is kept as text because it is compared with a part of a file name.
    HiddenOffers(std::string offersDir, pid_t pid) : dir_(std::move(offersDir)), pid_(std::to_string(pid)) {}
    // Shows the offers again when the test leaves early on a failed ASSERT, so the server isn't
    // left out of sight.
    ~HiddenOffers() { Show(); }
    // Offer names are "<service>.<instance>.<pid>.<n>", each with a ".info" file that stays.
    bool Hide() {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string name = entry.path().filename();
            std::vector<std::string> fields;
            std::stringstream parts(name);
            for (std::string f; std::getline(parts, f, '.');) {
                fields.push_back(f);
            }
            if (fields.size() == 4U && !fields[0].empty() && fields[2] == pid_ && entry.is_socket()) {
                std::filesystem::rename(entry.path(), dir_ / ("." + name));
                // Noted only after the rename has worked, so Show() doesn't look for a file that
                // was not moved.
                hidden_.push_back(name);
            }
        }
        return !hidden_.empty();
    }
    // Puts the old names back and forgets them, so a second call, such as the one from the
    // destructor, does nothing and Hide() can be used again.
    void Show() {
        for (const std::string& name : hidden_) {
            std::filesystem::rename(dir_ / ("." + name), dir_ / name);
        }
        hidden_.clear();
    }

  private:
    std::filesystem::path dir_;
    std::string pid_;
    // The names as they were, without the dot; both renames build the hidden name from them.
    std::vector<std::string> hidden_;
};

}  // namespace

// A fire-and-forget call against a real wardend and live_app: "Fire and forget." only
// for a request that went out, however late its server is found; one that never
// went out fails the run and says so.
TEST(ToolsBinE2E, AFireAndForgetCallIsReportedOnlyOnceSent) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    KillTrackedGroupsOnFault();
    // Kept as a string because the directory of the offers below it is needed again for
    // HiddenOffers.
    const std::string runtime = Root() / "rt-fire";
    Partition p(unshare, "3", MsgDir(), runtime);
    ASSERT_TRUE(p.WaitLog("Wardend server init finished.")) << p.Log();
    ProcessOptions appOptions;
    appOptions.argv = {Bin("live_app"), "--fire"};
    appOptions.env = p.Env("live_app.log");
    auto app = Process::Start(appOptions);
    ASSERT_TRUE(app->WaitForStdout("READY", 10000)) << app->Stderr();
    const auto env = p.Env("fire.log");
    const std::string fire = "/live/fire[live]";
    Ran r;
    ASSERT_TRUE(Eventually(
        [&] {
            r = Tool(env, {"tixmethod", "list"});
            return Contains(r.out, fire + "\n");
        },
        20000))
        << r.out;

    // The plain case first. The tool's word alone would not prove delivery, so the application
    // must also report the call with the same number and text. Each later call has its own pair,
    // which keeps the reports apart.
    r = Tool(env, {"tixmethod", "call", fire, "1", "now"});
    EXPECT_EQ(r.out, "[INFO]: Fire and forget.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(app->WaitForStdout("[INFO]: fired 1 (now)\n", 10000)) << app->Stdout();

    // Its server busy past the call's limit (stopped here): the request waits for it,
    // and is served although the tool has left.
    {
        // A stopped process keeps its sockets, so the server can still be reached but doesn't
        // read. That is a different situation from the hidden offers further down.
        ASSERT_EQ(kill(app->Pid(), SIGSTOP), 0);
        // Continues the application at the end of the block, on an early return as well. The block
        // closes before the report is awaited: a process still stopped could not print it.
        struct Resume {
            pid_t pid;
            ~Resume() { kill(pid, SIGCONT); }
        } resume{app->Pid()};
        // r is filled while the application is stopped, so the tool has left before the server
        // could have read the request.
        r = Tool(env, {"tixmethod", "call", fire, "5", "busy"});
    }
    EXPECT_EQ(r.out, "[INFO]: Fire and forget.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(app->WaitForStdout("[INFO]: fired 5 (busy)\n", 10000)) << app->Stdout();

    // Found late: the call waits for its server far past its own 100 ms.
    HiddenOffers hidden(runtime + "/offers", app->Pid());
    ASSERT_TRUE(hidden.Hide());
    const std::string log = env.at("TIX_LOG_FILE");
    std::unique_ptr<Process> call;
    // Five attempts at most. call stays set only when the client got as far as the call itself; an
    // attempt that ended on a daemon time-out is dropped and made again.
    for (int attempt = 1; attempt <= 5 && call == nullptr; ++attempt) {
        ProcessOptions o;
        o.argv = {Bin("tixmethod"), "call", fire, "2", "late"};
        o.env = env;
        o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
        // The log already has the lines of earlier runs, among them the same "Normal method" text.
        // Remembering its size first limits the search to what this attempt adds.
        const std::size_t before = ReadFile(log).size();
        call = Process::Start(o);
        const auto logged = [&] { return ReadFile(log).substr(before); };
        // Its client made, the daemon's answers in: what follows is the call.
        const bool calling = Eventually(
            [&] { return Contains(logged(), "Normal method: " + fire) || !call->Running(); }, 20000);
        ASSERT_TRUE(calling) << logged();
        if (!Contains(logged(), "Normal method: " + fire)) {
            // Without the line the process has ended too soon, and only a daemon time-out excuses
            // that. Any other cause must fail the test and not be hidden by another attempt.
            ASSERT_TRUE(LoggedDaemonTimeout(logged())) << call->Stdout() << logged();
            call.reset();  // a busy daemon: again
        }
    }
    ASSERT_NE(call, nullptr) << "the daemon never answered in time";
    // One second is ten times the 100 ms of the call, so a tool still running after it must be
    // waiting for its server.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(call->Running()) << "gave up on its server: " << call->Stdout();
    // From here the server can be found. The same process must now finish with status 0, and the
    // application must report "late", which proves that the waiting request was sent and not just
    // given up with a friendly message.
    hidden.Show();
    EXPECT_EQ(call->Wait(60000), 0) << call->Stdout();
    EXPECT_EQ(call->Stdout(), "[INFO]: Fire and forget.\n");
    EXPECT_TRUE(app->WaitForStdout("[INFO]: fired 2 (late)\n", 10000)) << app->Stdout();

    // Never found: nothing sent, the run fails after the wait for a server.
    ASSERT_TRUE(hidden.Hide());
    r = Tool(env, {"tixmethod", "call", fire, "3", "never"});
    EXPECT_EQ(
        r.out,
        "[ERROR]: Method reply error.\nThe request was not sent: no server of the method was reached.\n");
    EXPECT_EQ(r.status, 255);
    hidden.Show();
    // Shows that the server works again once its offers are visible, so the failure before came
    // from hiding them.
    r = Tool(env, {"tixmethod", "call", fire, "4", "after"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(app->WaitForStdout("[INFO]: fired 4 (after)\n", 10000)) << app->Stdout();
    // Checked last, after a later call has been served: a request of the failed run that had been
    // kept somewhere had its chance to arrive by then.
    EXPECT_FALSE(Contains(app->Stdout(), "(never)")) << app->Stdout();
}
