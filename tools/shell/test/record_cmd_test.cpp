// tixbag record's option layer: the extractor table (units, ranges,
// environment defaults), the cross checks and the event-name checks, with
// their messages and results; and the status lines of the recorder's reports.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tix/shell/tixbag/tix_bag_record_cmd.h"

namespace {

using tix::tixbag::RecorderOptions;
using tix::tixbag::RecorderType;
using tix::tixbag::TixBagRecordCmd;

// What one parse leaves behind. The options are kept even when the result is an error, and out
// holds the messages printed on the way.
struct Parsed {
    std::int32_t result{0};
    bool help{false};
    RecorderOptions options;
    std::string out;
};

// Takes the arguments by value because it puts the program name and subcommand in front of them.
// Each call uses a new command object, so nothing carries over from an earlier parse except the
// process environment.
Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), {"tixbag", "record"});
    Parsed p;
    TixBagRecordCmd cmd;
    testing::internal::CaptureStdout();
    p.result = cmd.ParseOptions(args, p.options, p.help);
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

TEST(RecordCmd, ExtractedValues) {
    struct Case {
        std::vector<std::string> args;
        // A predicate instead of an expected struct, so a row names only the fields it is about.
        std::function<bool(const RecorderOptions&)> check;
        const char* what;
    };
    // Units are turned into seconds and bytes: 18h is 18 * 3600 = 64800, just within the limit of
    // 65535. Buffer size counts in units of 1048576 bytes, so 4096 would be 4294967296, one more
    // than 32 bits hold, and is stored as 4294967295. File size uses the same unit but needs a
    // 64-bit field: 65535 gives 68718428160.
    const std::vector<Case> cases = {
        {{"/a"},
         [](const RecorderOptions& o) {
             // The default buffer is 256 * 1048576 bytes and the default chunk 768 * 1024. The
             // default domain id of 1000 lies outside the 0 to 63 that --domain-id accepts, so it
             // can't be confused with a value given by the user.
             return o.buffSize == 268435456U && o.chunkSize == 786432U && o.limit == 10000000U &&
                    o.minSpace == 1073741824ULL && o.domainId == 1000U && o.appendDate && !o.split &&
                    o.events == std::vector<std::string>{"/a"};
         },
         "defaults"},
        {{"/a", "--duration", "2m"}, [](const RecorderOptions& o) { return o.maxDuration == 120U; }, "2m"},
        {{"/a", "--duration", "18h"},
         [](const RecorderOptions& o) { return o.maxDuration == 64800U; },
         "18h"},
        {{"/a", "--duration", "65535s"},
         [](const RecorderOptions& o) { return o.maxDuration == 65535U; },
         "s"},
        {{"/a", "-b", "4096"}, [](const RecorderOptions& o) { return o.buffSize == 4294967295U; }, "4096"},
        {{"/a", "-b", "0"}, [](const RecorderOptions& o) { return o.buffSize == 0U; }, "buff 0"},
        {{"/a", "--buffsize", "3"},
         [](const RecorderOptions& o) { return o.buffSize == 3U * 1048576U; },
         "3"},
        {{"/a", "--size", "65535"},
         [](const RecorderOptions& o) { return o.maxSize == 68718428160ULL; },
         "size"},
        {{"/a", "--compression", "GZIP"},
         [](const RecorderOptions& o) { return o.compressionType == tix::tixbag::FileCompressionType::GZIP; },
         "GZIP"},
        {{"/a", "--compression=zlib"},
         [](const RecorderOptions& o) { return o.compressionType == tix::tixbag::FileCompressionType::ZLIB; },
         "zlib"},
        {{"/a", "-l", "65535", "--skip-frame", "3", "--max-splits", "7", "--split", "--size", "1"},
         [](const RecorderOptions& o) {
             // The row gives --size along with --split because a split without a maximum duration
             // or size is refused.
             return o.limit == 65535U && o.skipFrame == 3U && o.maxSplits == 7U && o.split &&
                    o.maxSize == 1048576U;
         },
         "numbers"},
        {{"/a", "-O", "x"}, [](const RecorderOptions& o) { return o.name == "x" && !o.appendDate; }, "name"},
        {{"-a", "-o", "run"},
         [](const RecorderOptions& o) { return o.recordAll && o.prefix == "run" && o.appendDate; },
         "prefix"},
        {{"/a", "-p", "/tmp/bags"}, [](const RecorderOptions& o) { return o.path == "/tmp/bags/"; }, "path"},
        {{"/a", "--domain-id", "63", "--uuid", "17", "--ip", "10.0.0.1"},
         [](const RecorderOptions& o) { return o.domainId == 63U && o.uuid == "17" && o.ip == "10.0.0.1"; },
         "filters"},
        {{"/a[Front]", "/b/*"},
         [](const RecorderOptions& o) {
             return o.events == std::vector<std::string>{"/a[Front]", "/b/*"};
         },
         "names"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.result, 0) << c.what << "\n" << p.out;
        EXPECT_TRUE(c.check(p.options)) << c.what;
        // An accepted line must also be silent, so a stray warning fails the row.
        EXPECT_EQ(p.out, "") << c.what;
    }
}

TEST(RecordCmd, RefusedValuesPrintTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        std::int32_t result;
        std::string out;
    };
    // The checks between options print this before their message, while a bad single value prints
    // its message alone.
    const std::string usage = "Usage: tixbag record EVENT1 [EVENT2 EVENT3 ...]\n\n";
    // One digit over the limit of 100. Two messages are expected, first the one on the length and
    // then the one of the option that was given the number.
    const std::string longNumber(101, '1');
    // Many rows sit one step past a limit: 19h is 68400 seconds, more than 65535, and a buffer of
    // 4097 is one above the top. The result tells cases apart too: a bad prefix or output name
    // gives -1, the other refusals here -2. Positions in messages count from 1, so the dot in /a.b
    // is character 3.
    const std::vector<Case> cases = {
        {{"/a", "--duration", "19h"}, -2, "[ERROR]: Duration must in the range of 0-65535s.\n"},
        {{"/a", "--duration", "65536"}, -2, "[ERROR]: Duration must in the range of 0-65535s.\n"},
        {{"/a", "--duration", "1x"}, -2, "[ERROR]: Duration must be an unsigned int.\n"},
        {{"/a", "-b", "4097"}, -2, "[ERROR]: Buff size must in the range of 0-4096.\n"},
        {{"/a", "--size", "65536"}, -2, "[ERROR]: Size must in the range of 0-65535.\n"},
        {{"/a", "--max-splits=-1"}, -2, "[ERROR]: Max-split must be an unsigned int.\n"},
        {{"/a", "-l", "abc"}, -2, "[ERROR]: Limit must be an unsigned int.\n"},
        {{"/a", "-l", "0x10"}, -2, "[ERROR]: Limit must be an unsigned int.\n"},
        {{"/a", "--limit", longNumber},
         -2,
         "[ERROR]: Length of " + longNumber + " is more than 100\n[ERROR]: Limit must be an unsigned int.\n"},
        {{"/a", "--skip-frame", "65536"}, -2, "[ERROR]: Skip-frame must in the range of 0-65535.\n"},
        {{"/a", "--compression", "lz4"}, -2, "[ERROR]: Compression type must be gzip or zlib!\n"},
        {{"/a", "-o", "a/b"}, -1, "[ERROR]: Prefix must be a string of a-z, 0-9, A-Z, -, _, @, #,.\n"},
        {{"/a", "-O", "a b"}, -1, "[ERROR]: Output-name must be a string of a-z, 0-9, A-Z, -, _, @, #.\n"},
        {{"/a", "-p", "rel"}, -2, "[ERROR]: Path name must be start with /\n"},
        {{"/a", "-p", "/a.b"},
         -2,
         "[ERROR]: Path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /\n"
         "[ERROR]: '.' at character 3 of /a.b is not allowed.\n"},
        {{"/a", "--someip-network", "eth 0"}, -2, "[ERROR]: SOME/IP network format eth 0 is irregular!\n"},
        {{"/a", "--domain-id", "64"}, -2, "[ERROR]: Domain id must be an integer [0 63].\n"},
        {{"-l", "5"}, -2, usage + "[ERROR]: You must specify a event name or else use the '-a' option.\n"},
        {{"/a", "-o", "p", "-O", "n"}, -2, usage + "[ERROR]: Can't set both prefix and name.\n"},
        {{"/a", "--split"},
         -2,
         usage + "[ERROR]: Split specified without giving a maximum duration or size\n"},
        {{"a/b"}, -2, "[ERROR]: Event name must be start with /\n[ERROR]: Event: a/b\n"},
        {{"/a b"},
         -2,
         "[ERROR]: Event name must be a string of [ a-z 0-9 A-Z _ [ ] / * ]\n[ERROR]: Event: /a b\n"},
        {{"/" + std::string(5000, 'x')},
         -2,
         "[ERROR]: Length of /" + std::string(5000, 'x') + " is more than 5000\n"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        // The last argument serves as the label, as it is usually the value being refused.
        EXPECT_EQ(p.result, c.result) << c.args.back();
        EXPECT_EQ(p.out, c.out) << c.args.back();
    }
}

TEST(RecordCmd, EnvironmentDefaultsOfTheNetworks) {
    // The variables belong to the whole process, so this test must unset both before it ends;
    // otherwise later parses in the same run would pick them up as defaults. The final argument 1
    // replaces a value that is already set.
    setenv("TIXTOOLS_DDS_NETWORK", "10.1.2.3", 1);
    setenv("TIXTOOLS_SOMEIP_NETWORK", "vlan_1", 1);
    Parsed p = Parse({"/a"});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.options.ddsNet, "10.1.2.3");
    EXPECT_EQ(p.options.someipNet, "vlan_1");
    // The option wins.
    p = Parse({"/a", "--dds-network", "192.168.0.1", "--someip-network", "eth0"});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.options.ddsNet, "192.168.0.1");
    EXPECT_EQ(p.options.someipNet, "eth0");
    // A bad environment value fails with -1 (the help follows).
    setenv("TIXTOOLS_SOMEIP_NETWORK", "bad net", 1);
    p = Parse({"/a"});
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.out, "[ERROR]: ENV TIXTOOLS_SOMEIP_NETWORK format bad net is irregular!\n");
    // Removed before the DDS variable is made bad, so that just one of the two is wrong at a time
    // and the exact output stays predictable.
    unsetenv("TIXTOOLS_SOMEIP_NETWORK");
    setenv("TIXTOOLS_DDS_NETWORK", "nonsense", 1);
    p = Parse({"/a"});
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.out, "[ERROR]: ENV TIXTOOLS_DDS_NETWORK IP format nonsense is irregular!\n");
    unsetenv("TIXTOOLS_DDS_NETWORK");
}

TEST(RecordCmd, HelpAndMissingArguments) {
    TixBagRecordCmd cmd;
    testing::internal::CaptureStdout();
    // Asking for help wins over the other arguments, wherever it stands on the line, and counts as
    // success.
    EXPECT_EQ(cmd.ExecuteCommand({"tixbag", "record", "-l", "5", "-h", "/a"}), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    // The usage text is 47 characters long, so 31 spaces pad it to the full width of 78.
    EXPECT_EQ(help.rfind("Usage: tixbag record EVENT1 [EVENT2 EVENT3 ...]" + std::string(31, ' ') + "\n", 0),
              0U);
    // Every line is 78 wide; the listed wraps sit at column 25.
    const std::regex line("[^\n]{78}\n");
    std::size_t lines = 0;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), line); it != std::sregex_iterator(); ++it) {
        ++lines;
    }
    // Each match covers 78 characters and a newline, 79 in all. A line that is too short or too
    // long leaves characters outside the matches, and the sum falls below the size of the text.
    EXPECT_EQ(lines * 79U, help.size());
    // The option text takes 35 characters and runs past the 24 set aside for it, so it is padded
    // to 78 on a line of its own and the description starts on the next one, after 24 spaces.
    EXPECT_NE(help.find("\n  -o PREFIX, --output-prefix=PREFIX" + std::string(43, ' ') + "\n" +
                        std::string(24, ' ') + "prepend PREFIX to beginning of bag name (name will"),
              std::string::npos)
        << help;
    // Here the option text has 21 characters, so three spaces fill the column and the description
    // follows on the same line.
    EXPECT_NE(help.find("\n  -l NUM, --limit=NUM   only record NUM messages on each event"),
              std::string::npos);
    // The tail of a wrapped description: 24 spaces, 9 characters of text and 45 spaces again make
    // 78.
    EXPECT_NE(help.find("\n" + std::string(24, ' ') + "of files." + std::string(45, ' ') + "\n"),
              std::string::npos);

    TixBagRecordCmd bare;
    testing::internal::CaptureStdout();
    // With no arguments at all the command fails with -1, and the error comes before the usage,
    // the reverse of the order that ParseOptions uses for a missing event name.
    EXPECT_EQ(bare.ExecuteCommand({"tixbag", "record"}), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[ERROR]: You must specify a event name or else use the '-a' option.\nUsage: ", 0),
              0U);
}

// RecordInfoText returns the line without time or newline. Some types place the given text in the
// message and others ignore it, as the DDS failure does with "k".
TEST(RecordCmd, StatusLines) {
    EXPECT_EQ(TixBagRecordCmd::RecordInfoText(RecorderType::SUBSCRIBING, "/a[1]"),
              "[INFO]: Subscribing to /a[1]");
    EXPECT_EQ(TixBagRecordCmd::RecordInfoText(RecorderType::DDS_RECORD_FAILED, "k"),
              "[WARNING]: DDS event record failed! Maybe DDS network IP is wrong or DP Adapter "
              "initialization failed!");
    EXPECT_EQ(TixBagRecordCmd::RecordInfoText(RecorderType::RENAME_FAILED, "x.bag.active"),
              "[ERROR]: Rename file failed. Maybe x.bag.active does not exist!");
    EXPECT_EQ(
        TixBagRecordCmd::RecordInfoText(RecorderType::NO_DAEMON, ""),
        "[ERROR]: The recording was stopped before it began: no wardend was found, nothing is recorded.");
    EXPECT_EQ(TixBagRecordCmd::RecordInfoText(RecorderType::WAITING_FOR_DAEMON, ""),
              "[INFO]: Waiting for wardend ...");
    EXPECT_EQ(TixBagRecordCmd::RecordInfoText(RecorderType::FAILURE_REASON, "No space left on device"),
              "[ERROR]: No space left on device");
    EXPECT_EQ(TixBagRecordCmd::RecordInfoText(RecorderType::REMOVED_EMPTY, "k_3.bag"),
              "[INFO]: Removed empty file k_3.bag");
    // A number without a message of its own must still give a readable line that shows the number,
    // not an empty text.
    EXPECT_EQ(TixBagRecordCmd::RecordInfoText(static_cast<RecorderType>(20), ""),
              "[ERROR]: Unknown type[20]");
    testing::internal::CaptureStdout();
    // The printing variant puts a time in square brackets before the text and ends the line, so
    // its output is matched by pattern: the time differs from run to run.
    TixBagRecordCmd::PrintRecordInfo(RecorderType::CLOSING_TO, "x.bag");
    const std::string line = testing::internal::GetCapturedStdout();
    // Six digits of microseconds, always.
    EXPECT_TRUE(
        std::regex_match(line, std::regex("\\[[0-9]+\\.[0-9]{6}\\] \\[INFO\\]: Closing to x\\.bag\n")))
        << line;
}

}  // namespace
