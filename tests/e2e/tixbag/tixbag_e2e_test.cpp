// The tixbag program and TixBagEntry, black-box: output byte for byte and
// exit codes, on bags made by the real writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bag_checker.h"
#include "process.h"
#include "tix/tixbag/tix_bag_file.h"

using tix::e2e::Bin;
using tix::e2e::Process;
using tix::e2e::RunProgram;
using tix::e2e::RunResult;
using tix::e2e::TempDir;

namespace {

// Milliseconds since 1970 of the fixture's first message: 1704460245007 is the 13:10:45.007 start
// that FixtureSummary prints. The extraction test builds its expected times on it, so it has to
// move together with that text.
constexpr std::uint64_t kT0 = 1704460245007ULL;

// The time zone is pinned to UTC because the expected summaries hold dates as text: 1704460245 s
// reads 13:10:45 only there. Callers that name files relatively have to pass the directory as cwd.
RunResult Tixbag(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv = {Bin("tixbag")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram({argv, {{"TZ", "UTC"}}, {}, cwd}, 60000);
}

// A string already at the width or over it comes back unchanged. That test also keeps w - s.size()
// from wrapping round, since both are unsigned.
std::string Pad(const std::string& s, std::size_t w) {
    return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
}

// The trailing blanks are part of what is compared, so an editor that trims them in the literals
// breaks the tests. The title lines reach 74 columns: 43 characters + 31 blanks for the usage, 22
// + 52 for "Available subcommands:". The play line is longer than that and has no blanks after it.
const std::string kOverview =
    "Usage: tixbag <subcommand> [options] [args]" + std::string(31, ' ') + "\n\n" +
    "A bag is a file format in TAVRO for storing TAVRO message data. The tixbag command can record, replay "
    "bags." +
    std::string(31, ' ') + "\n\n" + "Available subcommands:" + std::string(52, ' ') + "\n" +
    "   help         Print the help information about 'tixbag' command.        \n"
    "   info         Summarize the contents of one or more bag files.          \n"
    "   play         Play back the contents of one or more bag files in a time-synchronized fashion.\n"
    "   record       Record a bag file with the contents of specified events.  \n"
    "   extract      Extract specified events from a bag file.                 \n"
    "   fix          Repair the messages in an active file.                    \n";

// The last line gets its newline too, so a caller can append more text straight after the result.
// An empty entry becomes a line of w blanks, not an empty line: with w = 78 it is 78 blanks and a
// newline.
std::string Padded(const std::vector<std::string>& lines, std::size_t w) {
    std::string out;
    for (const auto& l : lines)
        out += Pad(l, w) + "\n";
    return out;
}

// Expected after an error in info's arguments, and alone with status 0 for -h. When only the named
// files are refused, the several-files test expects the error lines without it.
const std::string kInfoHelp = Padded({"Usage: tixbag info [options] BAGFILE1 [BAGFILE2 BAGFILE3 ...]", "",
                                      "Summarize the contents of one or more bag files.", "",
                                      "Options:", "  -h, --help            show this help message and exit",
                                      "  --freq                display topic message frequency statistics"},
                                     78);
// Follows errors in the form of extract's arguments. Values that are well formed but out of range,
// such as domain id 64 or a start of 10001, are refused without it, so a new row has to know which
// kind of error it provokes.
const std::string kExtractHelp =
    Padded({"Usage: tixbag extract <INPUT> <OUTPUT> [EVENTS...] [OPTIONS]", "",
            "Extract specific event(s) from a bag file and generate a new bag file.", "",
            "Options:", "  -h, --help            show this help message and exit",
            "  -s, --start-time      Start time of extracting event records",
            "                        (Offset of the first timestamp in the bag file)",
            "  -e, --end-time        End time of extracting event records",
            "                        (Offset of the first timestamp in the bag file)",
            "  --domain-id           specify DDS domain id", "  --ip                  specify IP for filter"},
           78);
// The rule a refused bag name is told with, after its character.
const std::string kBagRule =
    " is not allowed: a bag file name may hold only a-z, A-Z, 0-9, -, _, ., @, #, /.\n";
// Only the options block goes through Padded. The usage line stands unpadded with a truly empty
// line after it, and the final "" gives a closing line of 60 blanks.
const std::string kFixHelp = "Usage: tixbag fix [active file]\n\n" +
                             Padded({"Options:", "  -h, --help  show this help message and exit",
                                     "  --path      specify the save path of generated bag file", ""},
                                    60);

// A file that cannot be examined counts as 0 bytes, so a missing bag shows up as a wrong size line
// in the comparison instead of stopping the run.
std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The version goes in as digits ("270" is printed as 2.7) and the compression as a code: 0 none, 1
// gzip, 2 zlib. The full path is returned because info prints that even when it was given a
// relative name. A failed writer is recorded with EXPECT, so the caller still goes on with the
// path.
std::string WriteFixture(const TempDir& dir, const std::string& name, const std::string& version,
                         const std::string& compression) {
    const std::string path = dir / name;
    const RunResult w = RunProgram({{Bin("tixbag_fixture_writer"), path, version, compression}, {}, {}, ""});
    EXPECT_EQ(w.status, 0) << w.err;
    return path;
}

// The summary the fixture writer's bag gets. Rates are n - 1 intervals over
// the span: /imu 19 over 19 ms, /speed 49 over 4.9 s and 9 over 1.8 s, /tick
// one over 2 ms.
// Files before 2.7 keep only some
// of the addresses and multicast settings, none of those the fixture sets.
std::string FixtureSummary(const std::string& path, const std::string& version,
                           const std::string& compression, bool freq) {
    // Compares the printed form, "2.7", not the writer's "270": passing the digits here would
    // silently choose the expectation for older files.
    const bool full = version == "2.7";
    // The fixture's bags carry no record times, so all four plane lines show the epoch. Its clock
    // fields are written without leading zeros: 0:0:0.0.
    const std::string zero = "Jan 1 1970 0:0:0.0 (0.0)";
    // The blanks around the rate stay when it is left out: without --freq a line reads "20 mesgs
    // : ImuData" with three blanks, with it "20 mesgs   @ 1000.00 Hz  : ImuData".
    auto rate = [&](const std::string& r) { return freq ? " @ " + r + " " : ""; };
    const std::string d = "                 |-";
    std::string s = "start time(data plane):  " + zero + "\nend time  (data plane):  " + zero +
                    "\nstart time(mgmt. plane): " + zero + "\nend time  (mgmt. plane): " + zero + "\n";
    // The duration is last message minus first: 49.907 - 45.007 = 4.9 s, which is the 49 intervals
    // of 100 ms of /speed on domain 5.
    s += "path:        " + path + "\nversion:     " + version + "\nduration:    4900ms\n";
    s += "start:       Jan 5 2024 13:10:45.007 (1704460245.007)\nend:         Jan 5 2024 13:10:49.907 "
         "(1704460249.907)\n";
    // The size is taken from the file at this moment, so the bag must be in place and unchanged
    // when the expectation is built. The message count is the sum of the events below: 20 + 1 + 50
    // + 10 + 2 = 83.
    s += "size:        " + std::to_string(FileSize(path)) +
         " B \nmessages:    83\ncompression: " + compression + "\n";
    // There is one type per connection and no merging of equal ones: /speed has two connections,
    // so VehicleSpeed appears twice.
    s += "types:       ImuData\n             Once\n             VehicleSpeed\n             VehicleSpeed\n"
         "             Tick\n";
    // A known address follows "ip:" directly while a missing one is written "ip: None" with a
    // blank; the two forms differ in more than the value.
    s += "events:      /imu 20 mesgs  " + rate("1000.00 Hz") + " : ImuData\n" + d +
         (full ? "ip:10.1.0.5" : "ip: None") + "\n";
    // A single message has no interval, so its rate is printed as 0.00 rather than left out.
    s += "             /once 1 mesgs  " + rate("0.00 Hz") + " : Once\n" + d + "ip: None\n";
    // The two /speed connections are told apart by their domain, 5 here and 7 below, and keep
    // their own counts and rates.
    s += "             /speed 50 mesgs  " + rate("10.00 Hz") + " : VehicleSpeed\n" + d + "domainId:5\n";
    if (full)
        s +=
            d + "udpMulticast:239.1.1.1\n" + d + "discoveryMulticast:239.255.0.9\n" + d + "ip:192.168.1.10\n";
    // At 2.7 this connection has an address of its own, added above; in older files the address is
    // absent and takes the None form in the same place.
    if (!full)
        s += d + "ip: None\n";
    s += "             /speed 10 mesgs  " + rate("5.00 Hz") + " : VehicleSpeed\n" + d + "domainId:7\n";
    if (full)
        s += d + "isFSHMMulticast:true\n" + d + "fshmMulticast:239.0.0.5\n";
    s += d + "ip: None\n";
    // The dashes close the summary of one file, so that the expectation for several files is
    // simply their summaries joined.
    s += "             /tick 2 mesgs  " + rate("500.00 Hz") + " : Tick\n" + d + "domainId:0\n" + d +
         (full ? "ip:192.168.1.10" : "ip: None") + "\n------\n";
    return s;
}

// One run of the program and what it must give. The status is the exit code as the system reports
// it, so a result of -1 appears as 255 and -2 as 254. Only standard output is compared; what goes
// to standard error is ignored here.
struct Expect {
    std::vector<std::string> args;
    int status;
    std::string out;
};

// Rows run in order, each in a new process but in the same directory, so a file left by one row is
// there for the next. EXPECT rather than ASSERT lets the remaining rows run after one has failed.
void RunTable(const std::vector<Expect>& table, const std::string& cwd = "") {
    for (const auto& e : table) {
        std::string label;
        // Arguments are cut to 30 characters to keep the failure message readable when a long name
        // or number is tried.
        for (const auto& a : e.args)
            label += " " + a.substr(0, 30);
        const RunResult r = Tixbag(e.args, cwd);
        EXPECT_EQ(r.status, e.status) << label;
        EXPECT_EQ(r.out, e.out) << label;
    }
}

TEST(TixbagCliTest, OverviewUnknownCommandsAndTheArgumentLimit) {
    // No arguments, -h and --help succeed, while the word "help" prints the same text with status
    // 255. The play row names a bag that does not exist and runs without a terminal, which is why
    // the second error line is expected after the first.
    const std::vector<Expect> table = {
        {{}, 0, kOverview},
        {{"-h"}, 0, kOverview},
        {{"--help"}, 0, kOverview},
        {{"help"}, 255, kOverview},
        {{"nosuch"}, 255, "[ERROR]: Unknown Command: 'nosuch'\n" + kOverview},
        {{"play", "a.bag"},
         255,
         "[ERROR]: Parse [a.bag] failed, errno 2: No such file or directory\n[ERROR]: Tcgetattr failed!\n"},
    };
    RunTable(table);
    // More than 5099 arguments: refused before any command runs; 5099 still run the command.
    std::vector<std::string> many(5099, "x");
    // The first argument has to be an unknown command: when the limit lets the line through, the
    // answer "Unknown Command" proves that dispatch was reached without needing a bag.
    many[0] = "nosuch";
    EXPECT_EQ(Tixbag(many).out, "[ERROR]: Too many arguments (more than 5099).\n");
    EXPECT_EQ(Tixbag(many).status, 255);
    // The limit counts the program name that Tixbag puts in front. 5099 arguments made 5100 and
    // were refused; with one removed, 5098 + 1 = 5099 is just allowed.
    many.pop_back();
    const RunResult r = Tixbag(many);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "[ERROR]: Unknown Command: 'nosuch'\n" + kOverview);
}

// No bag is written for these rows, so the results come from the arguments alone. Help wins where
// it is asked for: "info -h missing.bag" and "fix --path=rel -h" both exit 0 in spite of the other
// argument.
TEST(TixbagCliTest, SubcommandHelpAndArgumentErrors) {
    TempDir dir("tixbag-cli");
    // Several rows sit on an edge. Control characters in a name come back as the visible text \x1b
    // and \x07, not as raw bytes. An option is not taken as the value of the one before it (-s
    // -e), nor are short options joined (-se). A time needs digits on both sides of its point, so
    // "1." and ".5" fail, and twenty nines exceed 64 bits. Domain ids end at 63. An IPv6 address
    // or a trailing blank is no valid filter. Character positions count from 1.
    const std::vector<Expect> table = {
        {{"info"}, 255, "[ERROR]: You must specify at least one bag file.\n" + kInfoHelp},
        {{"info", "--freq"}, 255, "[ERROR]: You must specify at least one bag file.\n" + kInfoHelp},
        {{"info", "--freq", "--freq"}, 255, kInfoHelp},
        {{"info", "-h", "missing.bag"}, 0, kInfoHelp},
        {{"info", "--nosuch", "a.bag"},
         255,
         "[ERROR]: Invalid option -- '--nosuch'\nTry '--help' for more information.\n" + kInfoHelp},
        {{"info", "a\x1b]0;x\x07.bag"},
         254,
         "[ERROR]: There are illegal characters in 'a\\x1b]0;x\\x07.bag'\n" + kInfoHelp},
        {{"extract", "-h"}, 0, kExtractHelp},
        {{"extract", "in.bag"}, 254, "[ERROR]: Output file cannot be empty\n" + kExtractHelp},
        {{"extract", "-s", "1"}, 254, "[ERROR]: Input file cannot be empty\n" + kExtractHelp},
        {{"extract", "a", "b", "-s"}, 254, "[ERROR]: -s option requires an argument\n" + kExtractHelp},
        {{"extract", "a", "b", "-s", "-e", "1"}, 254, "[ERROR]: 'start-time' need a value\n" + kExtractHelp},
        {{"extract", "a", "b", "-se", "1"},
         255,
         "[ERROR]: Invalid option -- '-se'\nTry '--help' for more information.\n" + kExtractHelp},
        {{"extract", "a", "b", "-s", "1."}, 254, "[ERROR]: Start time '1.' format error\n" + kExtractHelp},
        {{"extract", "a", "b", "-e", ".5"}, 254, "[ERROR]: End time '.5' format error\n" + kExtractHelp},
        {{"extract", "a", "b", "--start-time=99999999999999999999"},
         254,
         "[ERROR]: Start time '99999999999999999999' format error\n" + kExtractHelp},
        {{"extract", "a", "b", "--domain-id", "x"},
         254,
         "[ERROR]: DDS domain id 'x' format error\n" + kExtractHelp},
        {{"extract", "a", "b", "--domain-id", "64"}, 254, "[ERROR]: Domain id must be an integer [0 63].\n"},
        {{"extract", "a", "b", "--ip", "2001:db8::1"},
         254,
         "[ERROR]: IP for filter '2001:db8::1' format error\n" + kExtractHelp},
        {{"extract", "a", "b", "--ip", "10.0.0.1 "},
         254,
         "[ERROR]: IP for filter '10.0.0.1 ' format error\n" + kExtractHelp},
        {{"fix"}, 255, "[ERROR]: You must specify an active file.\n" + kFixHelp},
        {{"fix", "a.bag.active", "b.bag.active"},
         255,
         "[ERROR]: You may only specify one active file.\n" + kFixHelp},
        {{"fix", "a b.bag.active"},
         255,
         "[ERROR]: [a b.bag.active] is not a valid file name.\n"
         "[ERROR]: ' ' at character 2 of a b.bag.active" +
             kBagRule + kFixHelp},
        {{"fix", "a+.bag.active"},
         255,
         "[ERROR]: [a+.bag.active] is not a valid file name.\n[ERROR]: '+' at character 2 of a+.bag.active" +
             kBagRule + kFixHelp},
        {{"fix", "a.bag.active", "--path=rel/dir"},
         255,
         "[ERROR]: Path name must be start with /\n" + kFixHelp},
        {{"fix", "a.bag.active", "--path", "/a.b"},
         255,
         "[ERROR]: Path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /.\n"
         "[ERROR]: '.' at character 3 of /a.b is not allowed.\n" +
             kFixHelp},
        {{"fix", "--path=rel", "-h"}, 0, kFixHelp},
        {{"fix", "--path"}, 254, "[ERROR]: --path option requires an argument\n" + kFixHelp},
        {{"fix", "-q"},
         255,
         "[ERROR]: Invalid option -- '-q'\nTry '--help' for more information.\n" + kFixHelp},
    };
    // The rows use short relative names such as "a" and "a.bag". Running them in the temporary
    // directory keeps them from meeting real files where the tests were started.
    RunTable(table, dir.Path());
}

TEST(TixbagCliTest, InfoOfBagsAtSeveralVersionsAndCompressions) {
    TempDir dir("tixbag-info");
    // The first two fields are what the writer is given, the last two what info must print for
    // them: "270" and "1" become 2.7 and gzip.
    struct Bag {
        std::string version;
        std::string compression;
        std::string versionText;
        std::string compressionText;
    };
    // All three compressions are tried at 2.7. The older versions each get one, and these are the
    // cases in which FixtureSummary expects the shorter set of connection lines.
    const std::vector<Bag> bags = {{"270", "0", "2.7", "none"}, {"270", "1", "2.7", "gzip"},
                                   {"270", "2", "2.7", "zlib"}, {"210", "2", "2.1", "zlib"},
                                   {"180", "1", "1.8", "gzip"}, {"150", "0", "1.5", "none"}};
    for (const auto& b : bags) {
        // Version and compression both go into the name, since the six bags share one directory
        // and three of them have the same version.
        const std::string name = "v" + b.version + "_" + b.compression + ".bag";
        const std::string path = WriteFixture(dir, name, b.version, b.compression);
        for (const bool freq : {false, true}) {
            const RunResult r =
                freq ? Tixbag({"info", "--freq", name}, dir.Path()) : Tixbag({"info", name}, dir.Path());
            EXPECT_EQ(r.status, 0) << name;
            EXPECT_EQ(r.out, FixtureSummary(path, b.versionText, b.compressionText, freq))
                << name << " freq " << freq;
        }
    }
}

// Mixes good bags with three kinds of refusal: a directory, a name that does not exist and a file
// whose records cannot be read.
TEST(TixbagCliTest, InfoOfSeveralFilesSummarisesEachFileOnceAndReportsTheOthers) {
    TempDir dir("tixbag-info2");
    const std::string a = WriteFixture(dir, "a.bag", "270", "0");
    const std::string b = WriteFixture(dir, "b.bag", "270", "2");
    // The version line is a proper one, so this file gets past a look at its heading and fails
    // only when its records are read. The row therefore tests another refusal than a wrong heading
    // would.
    tix::e2e::WriteFile(dir / "junk.bag", "#TIXBAG V2.7\nnot a bag");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    // a.bag is given three times, as "a.bag", "./a.bag" and by its full path, and must be
    // summarised once. b.bag comes first on the command line, yet the summary of a.bag is expected
    // first.
    const RunResult r = Tixbag(
        {"info", "--freq", "b.bag", "a.bag", "./a.bag", a, "sub", "missing.bag", "junk.bag"}, dir.Path());
    // The good files are summarised; the refused ones make the run fail.
    EXPECT_EQ(r.status, 255);
    // The order is part of the expectation: the names refused at once in the order given, then the
    // file that could not be read, then the summaries.
    EXPECT_EQ(r.out,
              "[ERROR]: [sub] is not a regular file.\n"
              "[ERROR]: Parse [missing.bag] failed, errno 2: No such file or directory\n"
              "[ERROR]: Read file failed: " +
                  dir.Path() +
                  "/junk.bag\n[ERROR]: it is not a bag file, or it is damaged: its records cannot be read\n" +
                  FixtureSummary(a, "2.7", "none", true) + FixtureSummary(b, "2.7", "zlib", true));
    // Every argument refused: only their lines, no help.
    const RunResult none = Tixbag({"info", "missing.bag", "sub"}, dir.Path());
    EXPECT_EQ(none.status, 255);
    // With the two arguments turned round from the first run, the error lines turn round as well:
    // they follow the command line.
    EXPECT_EQ(none.out,
              "[ERROR]: Parse [missing.bag] failed, errno 2: No such file or directory\n"
              "[ERROR]: [sub] is not a regular file.\n");
}

TEST(TixbagCliTest, ExtractOfATimeWindowAndADomain) {
    TempDir dir("tixbag-extract");
    const std::string a = WriteFixture(dir, "a.bag", "270", "2");
    tix::e2e::WriteFile(dir / "junk.bag", "#TIXBAG V2.7\nnot a bag");
    // The times are seconds from the first message of the bag, so the window runs from 1.5 s to 3
    // s. The event name alone would leave both /speed connections; the domain id picks the one
    // with 50 messages.
    const RunResult r = Tixbag(
        {"extract", "a.bag", "cut.bag", "/speed", "-s", "1.5", "-e", "3", "--domain-id", "5"}, dir.Path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const auto cut = bagcheck::Check(dir / "cut.bag");
    ASSERT_TRUE(cut.ok) << cut.error;
    ASSERT_EQ(cut.connections.size(), 1U);
    EXPECT_EQ(cut.connections[0].event, "/speed");
    // /speed on domain 5 sends every 100 ms from the first message on.
    ASSERT_EQ(cut.messages.size(), 16U);
    // Both ends of the window are included: (3000 - 1500) / 100 + 1 = 16 messages, the first at
    // kT0 + 1500 and the last at kT0 + 3000.
    for (std::size_t i = 0; i < cut.messages.size(); ++i) {
        EXPECT_EQ(cut.messages[i].time, kT0 + 1500 + 100 * i);
    }
    // The copy keeps the zlib compression of its source, although no option asks for it.
    EXPECT_EQ(cut.compression, 2U);
    const RunResult info = Tixbag({"info", "cut.bag"}, dir.Path());
    // Only this part of the summary is searched for. The three blanks before the colon are where
    // the rate would stand with --freq.
    EXPECT_NE(info.out.find("events:      /speed 16 mesgs   : VehicleSpeed\n                 |-domainId:5\n"),
              std::string::npos)
        << info.out;
    // The source carries no record times: the copy's are those of its messages.
    const std::string from = "Jan 5 2024 13:10:46.507 (1704460246.507)\n";
    const std::string to = "Jan 5 2024 13:10:48.007 (1704460248.007)\n";
    // Everything before "path:" is the four plane lines. 46.507 and 48.007 are the times of the
    // first and last message copied, 1.5 s and 3 s after the start at 45.007.
    EXPECT_EQ(info.out.substr(0, info.out.find("path:")),
              "start time(data plane):  " + from + "end time  (data plane):  " + to +
                  "start time(mgmt. plane): " + from + "end time  (mgmt. plane): " + to);

    // All events, one domain, whole bag: the DDS connections of other domains
    // are left out; SOME/IP connections have no domain and stay.
    EXPECT_EQ(Tixbag({"extract", a, dir / "d7.bag", "--domain-id", "7"}).status, 0);
    const auto d7 = bagcheck::Check(dir / "d7.bag");
    ASSERT_TRUE(d7.ok) << d7.error;
    // What stays is /speed on domain 7 (10), /imu (20) and /once (1). /speed on domain 5 and /tick
    // on domain 0 go, which leaves three of the five connections.
    EXPECT_EQ(d7.messages.size(), 10U + 20U + 1U);
    EXPECT_EQ(d7.connections.size(), 3U);

    // The back-end's refusals, without help.
    const std::vector<Expect> table = {
        {{"extract", "a.bag", "a.bag"}, 254, "[ERROR]: Input file and output file cannot be same\n"},
        {{"extract", "a.bag", "c.bag", "-s", "10001"}, 254, "[ERROR]: Start time '10001' excceeds limit\n"},
        {{"extract", "a.bag", "c.bag", "-e", "10000001"},
         254,
         "[ERROR]: End time '10000001' excceeds limit\n"},
        {{"extract", "a.bag", "c.bag", "-s", "3", "-e", "2"}, 254, "[ERROR]: Invalid time range\n"},
        {{"extract", "a.bag", "c.bag", "/nosuch"}, 255, "[ERROR]: Cannot find any avaliable event\n"},
        {{"extract", "missing.bag", "c.bag"},
         255,
         "[ERROR]: Cannot read data from file 'missing.bag'\n[ERROR]: No such file or directory\n"},
        {{"extract", "junk.bag", "c.bag"},
         255,
         "[ERROR]: Cannot read data from file 'junk.bag'\n"
         "[ERROR]: it is not a bag file, or it is damaged: its records cannot be read\n"},
        {{"extract", "a.bag", "/nonexistent/dir/c.bag"},
         255,
         "[ERROR]: Cannot write data to file '/nonexistent/dir/c.bag'\n"
         "[ERROR]: the folder '/nonexistent/dir' cannot be used: No such file or directory\n"},
        {{"extract", "a.bag", "nodir/c.bag"},
         255,
         "[ERROR]: Cannot write data to file 'nodir/c.bag'\n"
         "[ERROR]: the folder 'nodir' cannot be used: No such file or directory\n"},
        {{"extract", "a.bag", "c+.bag"},
         255,
         "[ERROR]: [c+.bag] is not a valid file name\n[ERROR]: '+' at character 2 of c+.bag" + kBagRule},
    };
    // The rows can share the output name c.bag only because each is refused: had one succeeded,
    // the file would exist for the rows after it. Values outside their range give 254; events,
    // files or names that cannot be used give 255.
    RunTable(table, dir.Path());
    struct stat st {};
    EXPECT_NE(stat((dir / "c.bag").c_str(), &st), 0) << "a refused extraction left an output";
}

// An output that exists is refused, named, and left as it was; nothing is
// written beside it: the extraction's two names swapped by mistake, and a
// repair made a second time.
TEST(TixbagCliTest, ExtractAndFixRefuseAnOutputThatExists) {
    TempDir dir("tixbag-taken");
    // The messages quote the resolved path, and a temporary directory may be reached through a
    // symbolic link, so the expectation is built on the canonical form.
    const std::string real = std::filesystem::canonical(dir.Path()).string();
    (void)WriteFixture(dir, "orig.bag", "270", "0");
    // This has to succeed, since part.bag is the existing file that the refusals below are about.
    ASSERT_EQ(Tixbag({"extract", "orig.bag", "part.bag", "/speed"}, dir.Path()).status, 0);
    // Both files are read before the refused runs, so that an output opened for writing and then
    // given up would show as changed bytes.
    const std::string orig = tix::e2e::ReadFile(dir / "orig.bag");
    const std::string part = tix::e2e::ReadFile(dir / "part.bag");
    const std::string taken = "' exists and is not replaced\n";
    const std::vector<Expect> table = {
        {{"extract", "part.bag", "orig.bag"},
         255,
         "[ERROR]: Cannot write data to file 'orig.bag'\n[ERROR]: '" + real + "/orig.bag" + taken},
        // ".bag" is added to the name before it is looked at.
        {{"extract", "orig.bag", "part", "/imu"},
         255,
         "[ERROR]: Cannot write data to file 'part'\n[ERROR]: '" + real + "/part.bag" + taken},
    };
    RunTable(table, dir.Path());
    EXPECT_EQ(tix::e2e::ReadFile(dir / "orig.bag"), orig);
    EXPECT_EQ(tix::e2e::ReadFile(dir / "part.bag"), part);
    struct stat st {};
    // A name ending in .active is that of a bag still being written. Finding none beside the
    // outputs shows that the refusal came before any writing began, or left no trace.
    EXPECT_NE(stat((dir / "orig.bag.active").c_str(), &st), 0);
    EXPECT_NE(stat((dir / "part.bag.active").c_str(), &st), 0);

    const std::string active = dir / "k.bag.active";
    // With "hang" the writer reports "ready" and then stays alive with the bag open. Waiting for
    // that word makes sure there is something on disk before it is killed.
    auto writer = Process::Start({{Bin("tixbag_fixture_writer"), active, "270", "0", "hang"}, {}, {}, ""});
    ASSERT_TRUE(writer->WaitForStdout("ready", 30000)) << writer->Stderr();
    // SIGKILL cannot be caught, so the writer has no chance to close the bag and the file stays
    // unfinished. A gentler signal could let it tidy up and spoil the case.
    writer->Signal(SIGKILL);
    // A process ended by a signal is reported as the negative signal number, which tells it apart
    // from an ordinary exit code.
    ASSERT_EQ(writer->Wait(10000), -SIGKILL);
    const RunResult first = Tixbag({"fix", "k.bag.active"}, dir.Path());
    ASSERT_EQ(first.status, 0) << first.out;
    // The repair derives its output name from the input, k.bag.active to k_repair.bag, so running
    // the same command again meets its own earlier result.
    const std::string repaired = tix::e2e::ReadFile(dir / "k_repair.bag");
    const RunResult again = Tixbag({"fix", "k.bag.active"}, dir.Path());
    EXPECT_EQ(again.status, 255);
    EXPECT_EQ(again.out,
              "[INFO]: Opening: k.bag.active\n[ERROR]: Open invalid path : k_repair.bag\n[ERROR]: '" + real +
                  "/k_repair.bag" + taken);
    EXPECT_EQ(tix::e2e::ReadFile(dir / "k_repair.bag"), repaired);
    EXPECT_NE(stat((dir / "k_repair.bag.active").c_str(), &st), 0);
}

// Without a daemon the recording waits for one, saying so once: a daemon
// may come up at any time. Stopped meanwhile (Ctrl-C, SIGTERM), it says that
// the recording was stopped before it began, fails and leaves no file (and
// claims none).
TEST(TixbagCliTest, RecordWithoutADaemonWaitsAndAStopLeavesNoFile) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir("tixbag-nodaemon");
        // An empty runtime directory of its own keeps the program from finding a daemon that
        // happens to run on the machine.
        ASSERT_EQ(mkdir((dir / "rt").c_str(), 0700), 0);
        // The name x is given without an ending; the checks at the end look for x.bag and
        // x.bag.active, the finished and the unfinished form.
        auto p = Process::Start({{Bin("tixbag"), "record", "/a", "-O", "x"},
                                 {{"TIX_RUNTIME_DIR", dir / "rt"}, {"TIX_LOG_FILE", dir / "log"}},
                                 {},
                                 dir.Path()});
        // The signal must not be sent before this line appears, or it could end the program before
        // it is ready to handle a stop. The search begins at "] " because the text in front of the
        // level differs between runs.
        ASSERT_TRUE(p->WaitForStdout("] [INFO]: Waiting for wardend ...\n", 15000)) << p->Stdout();
        EXPECT_TRUE(p->Running()) << p->Stdout();
        p->Signal(sig);
        // 255 is an ordinary exit code. Had the signal itself ended the process, the result would
        // be negative, as in the killed writer's case.
        EXPECT_EQ(p->Wait(15000), 255);
        const std::string out = p->Stdout();
        EXPECT_EQ(p->CountStdout("Waiting for wardend"), 1U) << out;
        const std::string line =
            "] [ERROR]: The recording was stopped before it began: no wardend was found, nothing is "
            "recorded.\n";
        // Guards the subtraction in the next check: with a shorter output it would wrap round and
        // substr would throw instead of giving a readable failure.
        ASSERT_GT(out.size(), line.size()) << out;
        // The error has to be the very last thing printed, so nothing may follow it, not even a
        // closing message.
        EXPECT_EQ(out.substr(out.size() - line.size()), line) << out;
        EXPECT_EQ(out.find("Closing to"), std::string::npos) << out;
        EXPECT_EQ(out.find("Recording to"), std::string::npos) << out;
        EXPECT_EQ(out.find("Usage:"), std::string::npos) << out;
        struct stat st {};
        EXPECT_NE(stat((dir / "x.bag").c_str(), &st), 0);
        EXPECT_NE(stat((dir / "x.bag.active").c_str(), &st), 0);
    }
}

// The progress line of n messages, each redrawn over the one before.
std::string Progress(std::uint32_t n) {
    std::string out;
    // Length of the line drawn before, which the next one wipes out with blanks. It is 0 at first,
    // so the first line is preceded by a bare carriage return.
    std::size_t last = 0;
    // For n = 2 the first step gives "\r" and "\r [FIXING]  Duration: 1 / 2", 27 characters with
    // its carriage return. The second gives "\r", 27 blanks and the line for 2 / 2. The wiping
    // length includes that carriage return, so it is one more than what is visible. For n = 0 the
    // result is empty.
    for (std::uint32_t i = 1; i <= n; ++i) {
        const std::string line = "\r [FIXING]  Duration: " + std::to_string(i) + " / " + std::to_string(n);
        out += "\r" + std::string(last, ' ') + line;
        last = line.size();
    }
    return out;
}

// The checker's view of the killed writer's file is the measure for everything here: the message
// count, the chunk positions and the payloads that the repair must reproduce.
TEST(TixbagCliTest, FixOfABagWhoseWriterWasKilled) {
    TempDir dir("tixbag-fix");
    const std::string active = dir / "x.bag.active";
    auto writer = Process::Start({{Bin("tixbag_fixture_writer"), active, "270", "2", "hang"}, {}, {}, ""});
    ASSERT_TRUE(writer->WaitForStdout("ready", 30000)) << writer->Stderr();
    writer->Signal(SIGKILL);
    ASSERT_EQ(writer->Wait(10000), -SIGKILL);
    // What survives: the complete chunks, as an independent walker sees them.
    const auto seen = bagcheck::Check(active, true);
    ASSERT_TRUE(seen.ok) << seen.error;
    const auto n = static_cast<std::uint32_t>(seen.messages.size());
    // The bounds make sure the case is a real one: something worth repairing survived, yet fewer
    // than the 83 messages of the closed fixture.
    ASSERT_GT(n, 20U);
    ASSERT_LT(n, 83U);

    // Its summary would show no message: info says what it is and what to do.
    const RunResult unfinished = Tixbag({"info", active});
    EXPECT_EQ(unfinished.status, 255);
    EXPECT_EQ(unfinished.out, "[ERROR]: " + active +
                                  " is an unfinished bag file (its recording was not closed): repair it with "
                                  "'tixbag fix " +
                                  active + "'\n");

    // The folder is not created here, so the repair has to make it before it can write its output.
    const std::string out = dir / "out";
    const RunResult r = Tixbag({"fix", active, "--path=" + out});
    EXPECT_EQ(r.status, 0) << r.err;
    // The end of the recording is what a repair expects: it is told as what
    // was repaired, and nothing is logged as an error or a warning.
    EXPECT_EQ(r.out,
              "[INFO]: Opening: " + active + "\n" + Progress(n) + "\n[INFO]: Fixed to " + out +
                  "/x_repair.bag\n[INFO]: Repaired: " + std::to_string(n) + " of " + std::to_string(n) +
                  " message(s) from " + std::to_string(seen.chunkPositions.size()) +
                  " complete chunk(s) written, with the records that close a bag; the file ended after "
                  "them, nothing was left out.\n");
    EXPECT_EQ(r.err.find("] [E] "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("] [W] "), std::string::npos) << r.err;

    // Cut inside its last chunk (in its header, in its data): the chunks
    // before it are kept, the cut one is told as left out.
    const std::string whole = tix::e2e::ReadFile(active);
    // Start of the last complete chunk. Cutting the file at or after this position damages that
    // chunk alone and leaves the ones before it whole.
    const std::uint64_t lastChunk = seen.chunkPositions.back();
    // With more than 400 bytes in the last part, half of it is at least 200, so the two cuts below
    // fall at clearly different places and both stay inside the file.
    ASSERT_GT(whole.size(), lastChunk + 400U);
    // In the first round exactly 100 bytes of the last chunk remain. The repair must report that
    // same number as left out, counted from byte lastChunk.
    for (const std::uint64_t keep : {std::uint64_t{100}, (whole.size() - lastChunk) / 2}) {
        SCOPED_TRACE(keep);
        const std::string cutName = dir / "cut.bag.active";
        tix::e2e::WriteFile(cutName, whole.substr(0, lastChunk + keep));
        const auto cutSeen = bagcheck::Check(cutName, true);
        ASSERT_TRUE(cutSeen.ok) << cutSeen.error;
        // The independent checker must also see one chunk fewer; otherwise the cut did not fall
        // where the expected message assumes.
        ASSERT_EQ(cutSeen.chunkPositions.size(), seen.chunkPositions.size() - 1);
        const RunResult cut = Tixbag({"fix", "cut.bag.active"}, dir.Path());
        EXPECT_EQ(cut.status, 0) << cut.out;
        const std::string kept = std::to_string(cutSeen.messages.size());
        EXPECT_NE(cut.out.find("\n[INFO]: Fixed to cut_repair.bag\n[INFO]: Repaired: " + kept + " of " +
                               kept + " message(s) from " + std::to_string(cutSeen.chunkPositions.size()) +
                               " complete chunk(s) written, with the records that close a bag; " +
                               std::to_string(keep) + " byte(s) after them, from byte " +
                               std::to_string(lastChunk) +
                               " on (a chunk whose writing was cut off), were left out.\n"),
                  std::string::npos)
            << cut.out;
        EXPECT_EQ(cut.err.find("] [E] "), std::string::npos) << cut.err;
        EXPECT_EQ(cut.err.find("] [W] "), std::string::npos) << cut.err;
        // The second round uses the same names, and an existing output is refused, so the first
        // result has to go.
        std::filesystem::remove(dir / "cut_repair.bag");
    }
    // Cut in the closing records of the chunk before the last: its messages
    // and their index are whole and kept, and the note says so.
    ASSERT_GE(seen.chunkPositions.size(), 3U);
    // This file is written twice. The first form ends exactly where the last chunk began and is
    // only there to count the messages before it; the second is 6 bytes shorter and is the one
    // repaired.
    tix::e2e::WriteFile(dir / "trailer.bag.active", whole.substr(0, lastChunk));
    const auto trailerSeen = bagcheck::Check(dir / "trailer.bag.active", true);
    tix::e2e::WriteFile(dir / "trailer.bag.active", whole.substr(0, lastChunk - 6));
    const RunResult trailer = Tixbag({"fix", "trailer.bag.active"}, dir.Path());
    EXPECT_EQ(trailer.status, 0) << trailer.out;
    const std::string before = std::to_string(trailerSeen.messages.size());
    // With N chunks in the original, N - 1 remain here and the last of these has lost its end.
    // That leaves N - 2 complete ones plus one cut off, which begins at position N - 2. With N = 3
    // the note says 1 complete chunk and names the second position.
    EXPECT_NE(
        trailer.out.find("[INFO]: Repaired: " + before + " of " + before + " message(s) from " +
                         std::to_string(seen.chunkPositions.size() - 2) +
                         " complete chunk(s) and one cut off after its messages written, with the records "
                         "that close a bag; the closing records of the chunk from byte " +
                         std::to_string(seen.chunkPositions[seen.chunkPositions.size() - 2]) +
                         " on were left out.\n"),
        std::string::npos)
        << trailer.out;

    const auto repaired = bagcheck::Check(out + "/x_repair.bag");
    ASSERT_TRUE(repaired.ok) << repaired.error;
    ASSERT_EQ(repaired.messages.size(), n);
    // Compared index by index, so the repair must keep the order as well as the times and
    // payloads.
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(repaired.messages[i].time, seen.messages[i].time);
        EXPECT_EQ(repaired.messages[i].payload, seen.messages[i].payload);
    }
    const RunResult info = Tixbag({"info", out + "/x_repair.bag"});
    EXPECT_NE(info.out.find("messages:    " + std::to_string(n) + "\ncompression: zlib\n"), std::string::npos)
        << info.out;

    // A repair that fails says so and exits non-zero, without the help.
    // A repair that fails says so and why, and exits non-zero, without the help.
    tix::e2e::WriteFile(dir / "bad.bag.active", "not a bag at all");
    tix::e2e::WriteFile(dir / "empty.bag.active", "");
    // The heading is well formed, but 1.4 lies just outside what can be repaired: the version has
    // to be above 1.4, not equal to it.
    tix::e2e::WriteFile(dir / "old.bag.active", "#TIXBAG V1.4\n");
    const std::string failed = "[ERROR]: Open file failed: ";
    const std::vector<Expect> table = {
        {{"fix", "bad.bag.active"},
         255,
         "[INFO]: Opening: bad.bag.active\n" + failed +
             "bad.bag.active\n[ERROR]: it does not begin with the version line of a bag file (#TIXBAG "
             "V...)\n"},
        {{"fix", "empty.bag.active"},
         255,
         "[INFO]: Opening: empty.bag.active\n" + failed + "empty.bag.active\n[ERROR]: the file is empty\n"},
        {{"fix", "missing.bag.active"},
         255,
         "[INFO]: Opening: missing.bag.active\n" + failed +
             "missing.bag.active\n[ERROR]: No such file or directory\n"},
        {{"fix", "old.bag.active"},
         255,
         "[INFO]: Opening: old.bag.active\n" + failed +
             "old.bag.active\n[ERROR]: it is of version 1.4: an unfinished file is read only above version "
             "1.4\n"},
    };
    // The failed repairs leave nothing that could disturb a later row, and each row has an input
    // of its own. The Opening line comes first even where the file does not exist.
    RunTable(table, dir.Path());
}

TEST(TixbagCliTest, CtrlCStopsALongRepairWhichKeepsWhatItWrote) {
    TempDir dir("tixbag-fixstop");
    const std::string active = dir / "long.bag.active";
    // The last argument, which the other killed writers do not get, is there because this test
    // needs a bag long enough for the repair to be still at work when the signal arrives.
    auto writer =
        Process::Start({{Bin("tixbag_fixture_writer"), active, "270", "0", "hang", "3000"}, {}, {}, ""});
    ASSERT_TRUE(writer->WaitForStdout("ready", 120000)) << writer->Stderr();
    writer->Signal(SIGKILL);
    writer->Wait(10000);
    auto fix = Process::Start({{Bin("tixbag"), "fix", active}, {}, {}, dir.Path()});
    // Waiting for the first progress line means the repair has begun and has at least one message
    // to keep when it is stopped.
    ASSERT_TRUE(fix->WaitForStdout("[FIXING]  Duration: 1 / ", 60000)) << fix->Stdout();
    fix->Signal(SIGINT);
    // A stop is no failure here: the repair closes what it has written into a proper bag and exits
    // with 0.
    ASSERT_EQ(fix->Wait(60000), 0);
    // The output is taken after the rest of the stream has been read, since the figures below come
    // from its last progress line.
    fix->Drain();
    const std::string out = fix->Stdout();
    const std::size_t last = out.rfind("Duration: ");
    ASSERT_NE(last, std::string::npos);
    // "Duration: " is 10 characters and " / " is 3, so each offset lands on the first digit, and
    // stoull stops at the first character that is no digit. A last line "Duration: 57 / 900" gives
    // 57 written of 900.
    const std::uint64_t written = std::stoull(out.substr(last + 10));
    const std::uint64_t total = std::stoull(out.substr(out.find(" / ", last) + 3));
    // Equal numbers would mean that the repair finished before the signal took effect, and then
    // the test would have shown nothing about stopping.
    EXPECT_LT(written, total);
    EXPECT_NE(out.find("[INFO]: Fixed to long_repair.bag\n"), std::string::npos)
        << out.substr(out.size() - 200);
    const auto repaired = bagcheck::Check(dir / "long_repair.bag");
    ASSERT_TRUE(repaired.ok) << repaired.error;
    EXPECT_EQ(repaired.messages.size(), written);
}

using TimedPayload = std::pair<std::uint64_t, std::string>;

// Orders by time and then by payload, so messages with the same time on different connections get
// a fixed place. Two results can be compared whatever order they were stored in, and duplicates
// still count.
std::vector<TimedPayload> Sorted(const std::vector<bagcheck::Message>& messages) {
    std::vector<TimedPayload> out;
    for (const auto& m : messages)
        out.emplace_back(m.time, m.payload);
    std::sort(out.begin(), out.end());
    return out;
}

// Sets the payload length of the i-th message (in time order) of an
// uncompressed bag to 0xFFFFFFFF; returns that message as it was.
TimedPayload BreakPayloadLength(const std::string& path, std::size_t i, bool unfinished) {
    std::vector<tix::tixbag::MessageIndex> all;
    {
        // The bag object lives only in this block. The index entries are copied out, and the file
        // is let go before it is read as raw bytes and rewritten below.
        tix::tixbag::TixBagFile bag;
        const std::int32_t opened = unfinished ? bag.OpenReadActiveFile(path) : bag.OpenRead(path);
        EXPECT_EQ(opened, 0) << path;
        // The indexes are grouped, one list to a key, so they are put into a single list before
        // the i-th message of the whole bag can be picked.
        for (const auto& c : bag.GetMessageIndexes())
            all.insert(all.end(), c.second.begin(), c.second.end());
    }
    // The lists were joined one after another, so times are not yet in order across them. The
    // stable sort keeps the joined order among equal times, so the same i picks the same message
    // on each run.
    std::stable_sort(all.begin(), all.end(),
                     [](const tix::tixbag::MessageIndex& a, const tix::tixbag::MessageIndex& b) {
                         return a.time < b.time;
                     });
    // A helper that returns a value cannot use ASSERT, so it records the failure and returns an
    // empty pair. The callers assert that the payload is not empty before they go on.
    if (i >= all.size()) {
        ADD_FAILURE() << "no message " << i << " in " << path;
        return {};
    }
    std::string bytes = tix::e2e::ReadFile(path);
    const std::uint64_t at = all[i].msgPos + 55;  // dataLen of a message record
    std::uint32_t len = 0;
    // The length is stored with its lowest byte first, so it is put together from byte 3 down to
    // byte 0: 05 01 00 00 gives 0x105 = 261. The cast to unsigned char keeps bytes of 0x80 and
    // above from being sign-extended, and at() throws if the position lies outside the file.
    for (int b = 3; b >= 0; --b)
        len = (len << 8U) | static_cast<unsigned char>(bytes.at(at + static_cast<std::uint64_t>(b)));
    // Has to be taken before the length is overwritten, as the true payload size is lost
    // afterwards.
    const TimedPayload was{all[i].time, bytes.substr(at + 4, len)};
    // Four bytes replace four bytes, so the file keeps its size and all positions stored in it
    // stay valid. Only this one message is damaged.
    bytes.replace(at, 4, "\xff\xff\xff\xff");
    tix::e2e::WriteFile(path, bytes);
    return was;
}

// `got` is `want` without `gone`; no message lost its payload.
void ExpectAllBut(const std::vector<bagcheck::Message>& got, const std::vector<bagcheck::Message>& want,
                  const TimedPayload& gone) {
    std::vector<TimedPayload> expected = Sorted(want);
    // The damaged message must have been in the original list; without this check erase would be
    // called on end(). The ASSERT leaves only this helper, not the test that called it.
    const auto at = std::find(expected.begin(), expected.end(), gone);
    ASSERT_NE(at, expected.end());
    // Removes a single entry, so another message with the same time and payload would still be
    // expected in the result.
    expected.erase(at);
    EXPECT_EQ(Sorted(got), expected);
}

// A message whose payload length says 0xFFFFFFFF cannot be read whole: the
// copy and the repair leave it out and say so, and write no altered message.
TEST(TixbagCliTest, ExtractAndFixLeaveOutAMessageThatCannotBeReadWhole) {
    TempDir dir("tixbag-corrupt");
    const std::string a = WriteFixture(dir, "a.bag", "270", "0");
    // Taken before the damage is done, as the full list from which the one message is subtracted
    // later.
    const auto before = bagcheck::Check(a);
    ASSERT_TRUE(before.ok) << before.error;
    const TimedPayload gone = BreakPayloadLength(a, 10, false);
    ASSERT_FALSE(gone.second.empty());
    const RunResult r = Tixbag({"extract", "a.bag", "cut.bag"}, dir.Path());
    // Leaving out an unreadable message is a warning and not a failure: the exit code stays 0 and
    // the count is told on standard output.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[WARNING]: 1 message(s) left out: their payload cannot be read whole\n");
    const auto cut = bagcheck::Check(dir / "cut.bag");
    ASSERT_TRUE(cut.ok) << cut.error;
    ExpectAllBut(cut.messages, before.messages, gone);

    // The repair of an unfinished file, the same.
    const std::string active = dir / "k.bag.active";
    auto writer = Process::Start({{Bin("tixbag_fixture_writer"), active, "270", "0", "hang"}, {}, {}, ""});
    ASSERT_TRUE(writer->WaitForStdout("ready", 30000)) << writer->Stderr();
    writer->Signal(SIGKILL);
    ASSERT_EQ(writer->Wait(10000), -SIGKILL);
    // The chunks and messages must be counted while the file is still whole, before
    // BreakPayloadLength changes it.
    const auto seen = bagcheck::Check(active, true);
    ASSERT_TRUE(seen.ok) << seen.error;
    const TimedPayload lost = BreakPayloadLength(active, 3, true);
    ASSERT_FALSE(lost.second.empty());
    const RunResult fixed = Tixbag({"fix", "k.bag.active"}, dir.Path());
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    // The counts differ by one here, as in "49 of 50". The words "nothing was left out" speak of
    // what follows the chunks in the file; the lost message is told by the warning after them.
    EXPECT_NE(fixed.out.find(
                  "[INFO]: Fixed to k_repair.bag\n[INFO]: Repaired: " +
                  std::to_string(seen.messages.size() - 1) + " of " + std::to_string(seen.messages.size()) +
                  " message(s) from " + std::to_string(seen.chunkPositions.size()) +
                  " complete chunk(s) written, with the records that close a bag; the file ended after "
                  "them, nothing was left out.\n[WARNING]: 1 message(s) left out: their payload "
                  "cannot be read whole\n"),
              std::string::npos)
        << fixed.out;
    const auto repaired = bagcheck::Check(dir / "k_repair.bag");
    ASSERT_TRUE(repaired.ok) << repaired.error;
    ExpectAllBut(repaired.messages, seen.messages, lost);
}

// Play skips a bag it cannot play and plays the others, but the run fails:
// a bag asked for and not played is no success. Without a terminal, key
// control is lost and a run of good bags still succeeds.
TEST(TixbagCliTest, PlayOfABagThatIsNotThereFailsAfterPlayingTheOthers) {
    TempDir dir("tixbag-playmiss");
    ASSERT_EQ(mkdir((dir / "rt").c_str(), 0700), 0);
    (void)WriteFixture(dir, "good.bag", "270", "0");
    tix::e2e::WriteFile(dir / "junk.bag", "#TIXBAG V2.7\nnot a bag");
    const std::map<std::string, std::string> env = {{"TIX_RUNTIME_DIR", dir / "rt"},
                                                    {"TIX_LOG_FILE", dir / "log"}};
    const std::string real = std::filesystem::canonical(dir.Path()).string();
    // An empty refused text means that the run has only good bags and no refusal is looked for.
    struct Case {
        std::vector<std::string> bags;
        int status;
        std::string refused;
    };
    // The missing bag is tried both before and after the good one, because playing must go on
    // whichever comes first.
    const std::vector<Case> cases = {
        {{"good.bag"}, 0, ""},
        {{"good.bag", "missing.bag"},
         255,
         "[ERROR]: Parse [missing.bag] failed, errno 2: No such file or directory\n"},
        {{"missing.bag", "good.bag"},
         255,
         "[ERROR]: Parse [missing.bag] failed, errno 2: No such file or directory\n"},
        {{"good.bag", "junk.bag"},
         255,
         "[ERROR]: Open file failed: " + real +
             "/junk.bag\n[ERROR]: it is not a bag file, or it is damaged: its records cannot be read\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bags.back());
        std::vector<std::string> argv = {Bin("tixbag"), "play", "-i"};
        argv.insert(argv.end(), c.bags.begin(), c.bags.end());
        const RunResult r = RunProgram({argv, env, {}, dir.Path()}, 60000);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find("[INFO]: Opening: " + real + "/good.bag\n"), std::string::npos) << r.out;
        // The two figures meet at the full 4.9 s of the fixture, which shows that the good bag was
        // played to its end and not just opened.
        EXPECT_NE(r.out.find("Duration: 4.900000000 / 4.900000000"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nDone.\n"), std::string::npos) << r.out;
        // Expected for the successful case too: losing key control is reported but does not change
        // the exit code.
        EXPECT_NE(r.out.find("[ERROR]: Tcgetattr failed!\n"), std::string::npos) << r.out;
        if (!c.refused.empty()) {
            EXPECT_NE(r.out.find(c.refused), std::string::npos) << r.out;
        }
    }
}

// A bag in a folder whose path has a blank: the name refused is told with
// the character and the path it was found in, on a line of its own, by
// every command that checks a bag name or a folder name.
TEST(TixbagCliTest, ARefusedNameSaysWhichCharacterOfWhichPath) {
    TempDir dir("tixbag-blank");
    const std::string folder = dir / "my bags";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    (void)WriteFixture(dir, "my bags/a.bag", "270", "0");
    const std::string real = std::filesystem::canonical(folder).string();
    // The two rules differ. A bag name may hold ., @ and #, while a folder name may not but may
    // hold [ and ].
    const std::string bagChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.@#/";
    const std::string pathChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_[]/";
    // The program names the first character it refuses. If the path of the temporary directory
    // already holds one before the blank, that would be reported instead and the expected position
    // would be wrong, so the test is skipped.
    if (real.find_first_not_of(bagChars) != real.find(' ') ||
        real.find_first_not_of(pathChars) != real.find(' ')) {
        GTEST_SKIP() << "the temporary folder " << real << " holds a refused character before the blank";
    }
    // find counts from 0 and the message from 1. In "/tmp/d/my bags" the blank has index 9 and is
    // told as character 10.
    const std::string at = "' ' at character " + std::to_string(real.find(' ') + 1) + " of " + real;
    const std::string& rule = kBagRule;
    const std::map<std::string, std::string> env = {{"TIX_LOG_FILE", dir / "log"}};
    // The resolved path is checked by play, the name as typed by extract.
    RunResult r = RunProgram({{Bin("tixbag"), "play", "a.bag"}, env, {}, folder}, 60000);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "[ERROR]: [a.bag] is not a valid file name.\n[ERROR]: " + at + "/a.bag" + rule +
                         "[ERROR]: Tcgetattr failed!\n");
    // Here the name is judged as it was typed, relative to the directory, so the blank is
    // character 3 of "my bags/a.bag" and the folders above it do not count.
    r = RunProgram({{Bin("tixbag"), "extract", "my bags/a.bag", "b.bag"}, env, {}, dir.Path()}, 60000);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out,
              "[ERROR]: [my bags/a.bag] is not a valid file name\n[ERROR]: ' ' at character 3 of my "
              "bags/a.bag" +
                  rule);
    r = RunProgram({{Bin("tixbag"), "record", "-a", "-p", real}, env, {}, dir.Path()}, 60000);
    EXPECT_EQ(r.status, 254);
    // The help of record is not spelled out in these tests, so only the text in front of "Usage:"
    // is compared.
    EXPECT_EQ(r.out.substr(0, r.out.find("Usage:")),
              "[ERROR]: Path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /\n[ERROR]: " + at +
                  " is not allowed.\n");
    struct stat st {};
    EXPECT_NE(stat((dir / "b.bag").c_str(), &st), 0);
}

// A bag of a later version is read in the current layout with one warning;
// its copies (extraction, repair) are headed with the version of the layout
// they are written in, and read back as such.
TEST(TixbagCliTest, ALaterVersionIsReadAsTheCurrentOneAndCopiedAsIt) {
    TempDir dir("tixbag-later");
    for (const std::string version : {"290", "300", "970"}) {
        SCOPED_TRACE(version);
        // The first two digits make the printed form: "290" gives 2.9, "300" gives 3.0 and "970"
        // gives 9.7, so both a later minor and a later major version are covered.
        const std::string text = version.substr(0, 1) + "." + version.substr(1, 1);
        const std::string warning =
            "[W] The version of the file is TIXBAG V" + text +
            ", later than V2.7: it is read as V2.7, and a copy of it is written as V2.7.";
        // The second search starts one character after the first hit, so it finds nothing unless
        // the warning was written twice in the same run.
        const auto once = [&warning](const RunResult& r) {
            const std::size_t first = r.err.find(warning);
            EXPECT_NE(first, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
        };
        const std::string name = "v" + version + ".bag";
        const std::string path = WriteFixture(dir, name, version, "2");
        // "#TIXBAG V2.9" and its newline are 13 bytes. Checking them first makes sure that the
        // writer really put the later version in the heading, which the rest of the round depends
        // on.
        ASSERT_EQ(tix::e2e::ReadFile(path).substr(0, 13), "#TIXBAG V" + text + "\n");
        RunResult r = Tixbag({"info", name}, dir.Path());
        EXPECT_EQ(r.status, 0);
        // The summary still shows the file's own version; only the way its records are read
        // follows 2.7.
        EXPECT_NE(r.out.find("version:     " + text + "\n"), std::string::npos) << r.out;
        once(r);

        const std::string copy = "copy" + version + ".bag";
        r = Tixbag({"extract", name, copy}, dir.Path());
        EXPECT_EQ(r.status, 0) << r.out;
        once(r);
        auto checked = bagcheck::Check(dir / copy);
        ASSERT_TRUE(checked.ok) << checked.error;
        EXPECT_EQ(checked.version, 270U);
        EXPECT_EQ(checked.messages.size(), 83U);
        EXPECT_EQ(tix::e2e::ReadFile(dir / copy).substr(0, 13), "#TIXBAG V2.7\n");
        r = Tixbag({"info", copy}, dir.Path());
        EXPECT_NE(r.out.find("version:     2.7\n"), std::string::npos) << r.out;
        // The copy is headed 2.7 and so is no longer a later version: reading it must bring no
        // warning.
        EXPECT_EQ(r.err.find("[W] The version"), std::string::npos) << r.err;

        const std::string active = dir / ("k" + version + ".bag.active");
        auto writer =
            Process::Start({{Bin("tixbag_fixture_writer"), active, version, "0", "hang"}, {}, {}, ""});
        ASSERT_TRUE(writer->WaitForStdout("ready", 30000)) << writer->Stderr();
        writer->Signal(SIGKILL);
        ASSERT_EQ(writer->Wait(10000), -SIGKILL);
        // The repair has to behave as the extraction did: one warning, and an output headed with
        // the version it is written in.
        r = Tixbag({"fix", "k" + version + ".bag.active"}, dir.Path());
        EXPECT_EQ(r.status, 0) << r.out;
        once(r);
        const std::string repaired = dir / ("k" + version + "_repair.bag");
        checked = bagcheck::Check(repaired);
        ASSERT_TRUE(checked.ok) << checked.error;
        EXPECT_EQ(checked.version, 270U);
        EXPECT_EQ(tix::e2e::ReadFile(repaired).substr(0, 13), "#TIXBAG V2.7\n");
    }
}

// A bag the user may not read: info and extract name the system's reason.
// Root reads every file, so as root the commands run as uid 65534.
TEST(TixbagCliTest, ABagThatCannotBeReadIsRefusedWithTheReason) {
    TempDir dir("tixbag-noread");
    const std::string setpriv = tix::e2e::Which("setpriv");
    if (geteuid() == 0 && setpriv.empty()) {
        GTEST_SKIP() << "as root the file is readable; running as uid 65534 needs setpriv";
    }
    // Opened to everyone so that uid 65534 can enter the folder and could create files in it. The
    // refusal then comes from the mode of the bag alone.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const std::string path = WriteFixture(dir, "a.bag", "270", "0");
    // Done after the fixture is written. With no permission bits left, an ordinary user cannot
    // read the file even as its owner.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    std::vector<std::string> prefix;
    // User, group and the supplementary groups are all changed, so that no right of root's groups
    // is left over to open the file.
    if (geteuid() == 0) {
        prefix = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    // Builds its own command line instead of using Tixbag, because the prefix has to stand before
    // the program. The log goes to /dev/null, so the changed user needs no log file of its own.
    const auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = prefix;
        argv.push_back(Bin("tixbag"));
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram({argv, {{"TZ", "UTC"}, {"TIX_LOG_FILE", "/dev/null"}}, {}, dir.Path()}, 60000);
    };
    const std::string real = std::filesystem::canonical(dir.Path()).string();
    RunResult r = run({"info", "a.bag"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "[ERROR]: Read file failed: " + real + "/a.bag\n[ERROR]: Permission denied\n");
    r = run({"extract", "a.bag", "b.bag"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "[ERROR]: Cannot read data from file 'a.bag'\n[ERROR]: Permission denied\n");
    struct stat st {};
    EXPECT_NE(stat((dir / "b.bag").c_str(), &st), 0);
}

TEST(TixbagEntryTest, CommandLinesTwiceInOneProcessAndTheHostKeepsItsCtrlC) {
    TempDir dir("tixbag-entry");
    const std::string a = WriteFixture(dir, "a.bag", "270", "0");
    // The "2" makes the host run the same command line twice in one process, printing a result
    // line after each run. State left over from the first run would make the second output differ.
    auto host = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {Bin("tixbag_entry_host"), "2", "tixbag"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram({argv, {{"TZ", "UTC"}}, {}, dir.Path()}, 60000);
    };
    const std::string tail = "host handler calls=1\n";
    RunResult r = host({"info", "a.bag"});
    const std::string summary = FixtureSummary(a, "2.7", "none", false);
    EXPECT_EQ(r.status, 0);
    // The two runs must give identical text. The tail shows that the host's own handler was called
    // once, after the commands had returned.
    EXPECT_EQ(r.out, summary + "result=0\n" + summary + "result=0\n" + tail);
    r = host({"nosuch"});
    const std::string unknown = "[ERROR]: Unknown Command: 'nosuch'\n" + kOverview + "result=-1\n";
    EXPECT_EQ(r.out, unknown + unknown + tail);
    r = host({"extract", "a.bag", "c.bag", "-s", "1.", "x"});
    // Through the entry the plain return value is seen: -2 where the program exits with 254, and
    // -1 for the unknown command where it exits with 255.
    const std::string format = "[ERROR]: Start time '1.' format error\n" + kExtractHelp + "result=-2\n";
    EXPECT_EQ(r.out, format + format + tail);

    // The repair installs its stop handler for each run and gives the
    // host's back; the second run repairs again (its stop flag is fresh),
    // a file of its own (a repaired file is never replaced).
    for (const char* name : {"y0.bag.active", "y1.bag.active"}) {
        auto writer =
            Process::Start({{Bin("tixbag_fixture_writer"), dir / name, "270", "0", "hang"}, {}, {}, ""});
        ASSERT_TRUE(writer->WaitForStdout("ready", 30000)) << writer->Stderr();
        writer->Signal(SIGKILL);
        writer->Wait(10000);
    }
    // {run} takes the number of the run, so the first repairs y0 and the second y1, as the two
    // output names below show.
    r = host({"fix", "y{run}.bag.active"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t first = r.out.find("[INFO]: Fixed to y0_repair.bag\n[INFO]: Repaired: ");
    ASSERT_NE(first, std::string::npos) << r.out;
    // Searching from the first hit ties the result line to the repair of y0. The message counts in
    // between vary with what the killed writer got onto the disk, so they are not compared.
    EXPECT_NE(r.out.find("nothing was left out.\nresult=0\n", first), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[INFO]: Fixed to y1_repair.bag\n[INFO]: Repaired: ", first), std::string::npos)
        << r.out;
    // The tail comes after two repairs that each put in a handler of their own; one call counted
    // here means that the host's was back in place.
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.find("FIXING]  Duration: 0 /"), std::string::npos);

    // Through the entry, more than 5100 arguments reach the command.
    std::vector<std::string> many(5101, "x.bag");
    // "info" and 5100 names make 5101 strings. The program itself would have refused so many
    // before choosing a command, but here it is info that answers, with its own limit and its
    // help.
    many[0] = "info";
    r = host(many);
    EXPECT_EQ(r.out, "[ERROR]: You must specify no more than 5100 parameters.\n" + kInfoHelp + "result=-1\n" +
                         "[ERROR]: You must specify no more than 5100 parameters.\n" + kInfoHelp +
                         "result=-1\n" + tail);
}

}  // namespace
