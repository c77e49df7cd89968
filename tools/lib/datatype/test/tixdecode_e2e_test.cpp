// Runs the tixdecode program and checks what it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tix/testsupport/temp_dir.h"

extern char** environ;

namespace {

struct ProcessResult {
    int status;
    std::string out;
};

// Standard error goes to errFile when one is named (the tool's warnings and
// reasons), else nowhere (its log lines stay out of the checked output).
ProcessResult Tixdecode(std::vector<std::string> args, const std::string& errFile = "/dev/null") {
    args.insert(args.begin(), TIXDECODE_BIN);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Keep the tool's log lines out of the checked output.
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ProcessResult run{0, {}};
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        run.out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

const std::string kMsgDir = TIX_DATATYPE_FIXTURES "/msg";

TEST(TixdecodeE2E, EveryStyle) {
    ProcessResult r = Tixdecode(
        {"--msg-dir", kMsgDir, "--type", "Segment", "--style", "0", "--hex", "0700 03000000616263"});
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, "{ \"Segment\" : { \"id\" : 7, \"note\" : \"abc\" } }\n");
    r = Tixdecode(
        {"--msg-dir", kMsgDir, "--type", "Segment", "--style", "1", "--hex", "0700 03000000616263"});
    EXPECT_EQ(r.out, "id: 7\nnote: \"abc\"\n---\n");
    r = Tixdecode(
        {"--msg-dir", kMsgDir, "--type", "Parts", "--style", "2", "--hex", "0700 00000000 0900 00000000"});
    EXPECT_EQ(r.out, "{ \"Parts\" : \"<array type: Segment, length: 2>\" }\n");
    r = Tixdecode({"--msg-dir", kMsgDir, "--type", "Tags", "--style", "3", "--hex", "020000000100 0200"});
    EXPECT_EQ(r.out, "\"<vector type: U16, length: 2>\"\n---\n");
}

// The demo application's own definitions refer to each other by their
// ShortName, not by their file names (the README's example).
TEST(TixdecodeE2E, DefinitionsAreKeyedByShortName) {
    ProcessResult r = Tixdecode(
        {"--msg-dir", TIX_DEMO_MSG_DIR, "--type", "/demo/Tick", "--hex", "07000000 05000000 68656c6c6f"});
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, "{ \"/demo/Tick\" : { \"count\" : 7, \"text\" : \"hello\" } }\n");
    r = Tixdecode({"--msg-dir", TIX_DEMO_MSG_DIR, "--show", "/demo/Tick"});
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, "count /demo/Count uint32_t\ntext /demo/Label string\n");
    // The file name is no type name.
    r = Tixdecode({"--msg-dir", TIX_DEMO_MSG_DIR, "--show", "demo-Tick"});
    EXPECT_EQ(WEXITSTATUS(r.status), 255);
}

TEST(TixdecodeE2E, ShowMissingTypeAndConfigurations) {
    ProcessResult r = Tixdecode({"--msg-dir", kMsgDir, "--show", "Segment"});
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, "id U16 uint16_t\nnote Text string optional\n");
    // Refusals: the result line, then the reason on a line of its own.
    struct Refusal {
        std::vector<std::string> args;
        std::string out;
    } refusals[] = {
        {{"--type", "Nope", "--hex", "00"},
         "result code 2: Nope\n[ERROR]: No definition of type Nope in " + kMsgDir + "\n"},
        {{"--type", "Segment", "--hex", "07"},
         "result code 1: \n[ERROR]: The 1 bytes do not decode as Segment: Memory out of bound when "
         "deserializing 'Segment': size=1, offset=0, len=2\n"},
        {{"--show", "Nope"}, ""},
    };
    for (const auto& c : refusals) {
        std::vector<std::string> args{"--msg-dir", kMsgDir};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = Tixdecode(args);
        EXPECT_EQ(WEXITSTATUS(r.status), 255) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
    // Event configuration: version 2, default root, one big-endian leaf.
    const std::string tree =
        "02000000"
        "01000000"
        "00040404"
        "00040400"
        "ffff"
        "000000"
        "01000000"  // default root
        "01010000"
        "00040404"
        "00040400"
        "ffff"
        "000000"
        "00000000";  // big-endian leaf
    r = Tixdecode({"--msg-dir", kMsgDir, "--type", "U16", "--tree", tree, "--hex", "012c"});
    EXPECT_EQ(r.out, "{ \"U16\" : 300 }\n");
    // PDU configuration: version 3, one 16-bit signal most significant byte first at bit 7.
    const std::string pdu =
        "03000000"
        "0400000050647541"
        "0200000000000000"
        "00"
        "00"
        "0000"
        "01000000"
        "01000000"
        "73"
        "090000007072696d6974697665"
        "00"
        "0700000000000000"
        "1000000000000000"
        "180000006d6f73745369676e69666963616e7442797465466972737400";
    r = Tixdecode({"--msg-dir", kMsgDir, "--type", "U16", "--pdu", pdu, "--hex", "1234"});
    EXPECT_EQ(r.out, "{ \"U16\" : 4660 }\n");
}

}  // namespace

// A file the JSON reader refuses is named with the reader's reason; a folder
// where nothing was taken says why after its line.
TEST(TixdecodeE2E, RefusedDefinitionsSayWhy) {
    tix::testsupport::TempDir dir("tixdecode-refused");
    const std::string msg = tix::testsupport::CopyTree(TIX_DEMO_MSG_DIR, dir.Path() + "/msg");
    std::ofstream(msg + "/comma.msg") << R"({"ShortName":"/demo/Comma",})";
    std::ofstream(msg + "/unnamed.msg") << R"({"Type":"VALUE"})";
    const std::string err = dir.Path() + "/err";
    const auto errText = [&err] {
        std::ifstream in(err);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ProcessResult r = Tixdecode({"--msg-dir", msg, "--show", "/demo/Tick"}, err);
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    std::string text = errText();
    EXPECT_NE(text.find("[WARNING]: comma.msg skipped: "), std::string::npos) << text;
    EXPECT_NE(text.find("(at byte 27)"), std::string::npos) << text;
    EXPECT_NE(text.find("[WARNING]: unnamed.msg skipped: no ShortName\n"), std::string::npos) << text;

    const std::string only = dir.Path() + "/only";
    ASSERT_EQ(mkdir(only.c_str(), 0700), 0);
    const std::string empty = dir.Path() + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    std::ofstream(only + "/comma.msg") << R"({"ShortName":"/demo/Comma",})";
    const struct {
        std::string dir;
        std::string reason;
    } cases[] = {
        {only, "1 .msg file(s) skipped, each for the reason above.\n"},
        {empty, "The folder holds no file named *.msg.\n"},
        {dir.Path() + "/none", "The folder cannot be read: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        r = Tixdecode({"--msg-dir", c.dir, "--show", "/demo/Tick"}, err);
        EXPECT_EQ(WEXITSTATUS(r.status), 255) << c.dir;
        text = errText();
        const std::string line = "[ERROR]: No .msg file in " + c.dir + "\n";
        const std::size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at + line.size(), c.reason.size()), c.reason) << text;
    }
}

// A definition nested far deeper than any JSON the tools read is refused
// alone; the other definitions of the folder still decode.
TEST(TixdecodeE2E, ADeepDefinitionLeavesTheOthersReadable) {
    tix::testsupport::TempDir dir("tixdecode-deep");
    const std::string msg = tix::testsupport::CopyTree(TIX_DEMO_MSG_DIR, dir.Path() + "/msg");
    const std::size_t depth = 1000000;
    std::ofstream(msg + "/zz-Deep.msg")
        << R"({"ShortName":"/demo/Deep","Type":"VALUE","Primitive":"uint8_t","d":)" << std::string(depth, '[')
        << std::string(depth, ']') << "}";
    const ProcessResult r = Tixdecode({"--msg-dir", msg, "--show", "/demo/Tick"});
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, "count /demo/Count uint32_t\ntext /demo/Label string\n");
}
