/*
 * Tests the tix.json loader and the readers built on it, from file text to getter values. Each
 * test writes small files into a temporary directory, or uses the shipped example, and passes
 * their paths to TixConfigParser and ParseJsonToGetConfig. The cases cover a full file, files
 * refused as a whole, partial files, the choice of path, and the difference between the
 * process-wide instance and the reader that looks again at each call. The environment variable and
 * the system root are process-wide state, so tests that change them depend on their being put
 * back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ara/vandu/common/tixConfigParser/tix_config_parser.h"
#include "tix/platform/sysroot.h"
#include "tix/platform/tix_json.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tixcm/tixwardend/get_wardend_instance_id.h"
#include "tix/tixcm/tixwardend/parse_json_to_get_config.h"

using ara::vandu::common::tixConfigParser::SnapshotConfig;
using ara::vandu::common::tixConfigParser::TixConfigParser;
using tix::tixcm::tixwardend::GetWardendInstanceId;
using tix::tixcm::tixwardend::ParseJsonToGetConfig;

namespace {

// Gives each test a directory of its own and an environment without TIX_JSON. The variable is
// cleared both before and after, so neither the caller's environment nor an earlier test can
// decide which file is read.
class TixJsonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<tix::testsupport::TempDir>("tix_json_test");
        dir_ = temp_->Path();
        ::unsetenv("TIX_JSON");
    }
    void TearDown() override {
        ::unsetenv("TIX_JSON");
        temp_.reset();
    }
    std::string Write(const std::string& name, const std::string& content) {
        std::string p = dir_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed to a reader.
        std::ofstream(p) << content;
        return p;
    }
    // Creates one level only, so a parent has to be made before its child, as with "etc" and then
    // "etc/tix".
    std::string Mkdir(const std::string& name) {
        std::string p = dir_ + "/" + name;
        ::mkdir(p.c_str(), 0700);
        return p;
    }

    std::unique_ptr<tix::testsupport::TempDir> temp_;
    std::string dir_;
};

// Used for rejected files and also for a valid file without a "snapshot" section, since both must
// give the same values.
void ExpectDefaultSnapshot(const SnapshotConfig& s) {
    EXPECT_EQ(s.threshold, 0u);
    EXPECT_FALSE(s.enable_sched_trace);
    EXPECT_FALSE(s.time_delay);
    EXPECT_FALSE(s.cpu_usage);
    EXPECT_FALSE(s.net_statistics);
    EXPECT_EQ(s.path, "/tmp");
    EXPECT_TRUE(s.white_list.empty());
    EXPECT_TRUE(s.black_list.empty());
    EXPECT_FALSE(s.auto_clean_sched_trace);
}

// Takes both readers, built from the same path, because a rejected file must leave each of them at
// its defaults.
void ExpectAllDefaults(const TixConfigParser& p, const ParseJsonToGetConfig& c) {
    EXPECT_FALSE(p.IsValid());
    EXPECT_EQ(p.GetSecurityContext(), "");
    EXPECT_EQ(p.GetTixShmFileOwner().user, "");
    EXPECT_EQ(p.GetTixShmFileOwner().group, "");
    ExpectDefaultSnapshot(p.GetSnapshotConfig());
    EXPECT_FALSE(c.IsValid());
    EXPECT_EQ(c.GetInstanceId(), "");
    EXPECT_EQ(c.GetNetworkIp(), std::make_pair(std::string(), false));
    EXPECT_EQ(c.GetPartitionName(), "");
    EXPECT_EQ(c.GetResourceAttr().GetFileOwner().user, "");
    auto t = c.GetTixToolsTransportConfig();
    EXPECT_TRUE(t.serverTransports.empty());
    EXPECT_TRUE(t.clientTransports.empty());
    EXPECT_TRUE(t.appTransports.empty());
    EXPECT_EQ(t.leaseDuration, 0u);
}

}  // namespace

// The shipped example is the full file: every reader sees its values.
TEST_F(TixJsonTest, ExampleFileGivesEveryValue) {
    TixConfigParser p(TIX_JSON_EXAMPLE);
    // An ASSERT, because on a file that is not valid the checks below would only compare defaults
    // and bury the real cause.
    ASSERT_TRUE(p.IsValid());
    EXPECT_EQ(p.GetSecurityContext(), "dfx_tool_t");
    EXPECT_EQ(p.GetTixShmFileOwner().user, "root");
    EXPECT_EQ(p.GetTixShmFileOwner().group, "root");
    SnapshotConfig s = p.GetSnapshotConfig();
    EXPECT_EQ(s.threshold, 100u);
    EXPECT_FALSE(s.enable_sched_trace);
    EXPECT_TRUE(s.time_delay);
    EXPECT_TRUE(s.cpu_usage);
    EXPECT_TRUE(s.net_statistics);
    EXPECT_EQ(s.path, "/var/log/wardend");
    EXPECT_TRUE(s.white_list.empty());
    EXPECT_EQ(s.black_list, std::vector<std::string>{"loadforge"});
    EXPECT_FALSE(s.auto_clean_sched_trace);

    ParseJsonToGetConfig c(TIX_JSON_EXAMPLE);
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(c.GetInstanceId(), "666");
    EXPECT_EQ(c.GetNetworkIp(), std::make_pair(std::string("127.0.0.1"), true));
    EXPECT_EQ(c.GetPartitionName(), "default");
    EXPECT_EQ(c.GetResourceAttr().GetFileOwner().user, "root");
    EXPECT_EQ(c.GetResourceAttr().GetFileOwner().group, "root");
    auto t = c.GetTixToolsTransportConfig();
    // Compared as sets, so the order of the names in the file does not matter.
    EXPECT_EQ(t.serverTransports, (std::set<std::string>{"FSHM", "UDP"}));
    EXPECT_EQ(t.clientTransports, (std::set<std::string>{"ICC"}));
    EXPECT_EQ(t.appTransports, (std::set<std::string>{"UDP"}));
    EXPECT_EQ(t.leaseDuration, 10u);
}

// The example in docs/tix-json.md is the shipped file.
TEST_F(TixJsonTest, DocumentedExampleIsTheShippedFile) {
    std::ifstream doc(TIX_JSON_DOC);
    std::string line;
    std::string block;
    // True while between the opening and closing fence. Neither fence line is added to block, and
    // reading stops at the first closing one, so only the first json block counts.
    bool in = false;
    while (std::getline(doc, line)) {
        if (!in && line == "```json") {
            in = true;
        } else if (in && line == "```") {
            break;
        } else if (in) {
            // getline strips the line end, so it is put back to allow an exact comparison with the
            // file's text.
            block += line + "\n";
        }
    }
    std::ifstream example(TIX_JSON_EXAMPLE);
    std::string shipped((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
    // Without this check, two files that both failed to open would compare equal as empty strings.
    EXPECT_FALSE(block.empty());
    EXPECT_EQ(block, shipped);
}

TEST_F(TixJsonTest, UnreadableOrMalformedFilesAreNotValid) {
    // The cases stop at different gates: the missing and empty files give no text, the trailing
    // comma, the comment and the second value fail strict parsing, and the array and the lone
    // string parse but are not objects.
    const std::string cases[] = {
        dir_ + "/missing.json",
        Mkdir("a_directory"),
        Write("empty.json", ""),
        Write("syntax.json", "{\"securityContext\": \"x\",}"),
        Write("comment.json", "// tix\n{}"),
        Write("array.json", "[{\"securityContext\": \"x\"}]"),
        Write("string.json", "\"x\""),
        Write("two.json", "{} {}"),
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        ExpectAllDefaults(TixConfigParser(path), ParseJsonToGetConfig(path));
        EXPECT_FALSE(tix::platform::LoadTixJson(path).error.empty());
    }
}

// One key of the wrong kind makes the whole file not valid, and the reason
// names the key.
TEST_F(TixJsonTest, KeysOfTheWrongKindMakeTheFileNotValid) {
    // json must start with "{" and hold at least one member, because the loop removes that brace
    // and puts another member in front. key is text the error has to contain; the rows for
    // repeated keys include part of the wording as well.
    struct Case {
        const char* json;
        const char* key;
    };
    // 4294967296 is one more than the largest uint32_t. 10.0 is refused although its value is
    // whole, because the kind of the number counts and not just its size.
    const Case cases[] = {
        {R"({"snapshot": {"threshold": "10"}})", "\"snapshot.threshold\""},
        {R"({"snapshot": {"threshold": -1}})", "\"snapshot.threshold\""},
        {R"({"snapshot": {"threshold": 4294967296}})", "\"snapshot.threshold\""},
        {R"({"snapshot": {"threshold": 10.0}})", "\"snapshot.threshold\""},
        {R"({"snapshot": {"cpu_usage": 1}})", "\"snapshot.cpu_usage\""},
        {R"({"snapshot": {"path": null}})", "\"snapshot.path\""},
        {R"({"snapshot": {"white_list": ["a", 1]}})", "\"snapshot.white_list\""},
        {R"({"snapshot": {"black_list": "a"}})", "\"snapshot.black_list\""},
        {R"({"snapshot": []})", "\"snapshot\""},
        {R"({"wardend": {"instanceId": 666}})", "\"wardend.instanceId\""},
        {R"({"wardend": {"network": "127.0.0.1"}})", "\"wardend.network\""},
        {R"({"wardend": {"network": {"toolsService": "yes"}}})", "\"wardend.network.toolsService\""},
        {R"({"toolsTransport": {"leaseDuration": 1.5}})", "\"toolsTransport.leaseDuration\""},
        {R"({"toolsTransport": {"appTransports": [["UDP"]]}})", "\"toolsTransport.appTransports\""},
        {R"({"securityContext": false})", "\"securityContext\""},
        {R"({"shmFileOwner": "root"})", "\"shmFileOwner\""},
        {R"({"shmFileOwner": {"user": 0}})", "\"shmFileOwner.user\""},
        {R"({"securityContext": "a", "securityContext": "b"})", "\"securityContext\" must be given once"},
        {R"({"snapshot": {"threshold": 1, "threshold": 2}})", "\"snapshot.threshold\" must be given once"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // A good key beside the faulty one is not taken either.
        std::string json = c.json;
        // The good key must differ from those in the case, or it would itself be a repeated key.
        // {"securityContext": false} becomes {"snapshot": {"threshold": 9}, "securityContext":
        // false}. For faults under "shmFileOwner" or "snapshot", the loader has already stored
        // "ctx" when it meets the bad key, so these rows show that values read earlier are
        // discarded.
        std::string good = json.find("securityContext") == std::string::npos
                               ? R"("securityContext": "ctx", )"
                               : R"("snapshot": {"threshold": 9}, )";
        // The counter gives each case its own file name.
        std::string path = Write("bad" + std::to_string(n++) + ".json", "{" + good + json.substr(1));
        ExpectAllDefaults(TixConfigParser(path), ParseJsonToGetConfig(path));
        std::string error = tix::platform::LoadTixJson(path).error;
        // Searches within the message because it begins with the file's path.
        EXPECT_NE(error.find(c.key), std::string::npos) << error;
    }
}

// Absent sections and keys keep their defaults; unknown keys are ignored.
TEST_F(TixJsonTest, PartialFilesAreValid) {
    // Unknown keys appear at both levels here: "comment" inside a known section and
    // "futureSection" at the top.
    std::string path = Write("partial.json", R"({
        "securityContext": "ctx_t",
        "snapshot": {"threshold": 5, "black_list": ["a", "b"], "comment": "ignored"},
        "wardend": {"network": {"ip": "10.1.2.3"}},
        "futureSection": {"anything": [1, 2, 3]}
    })");
    TixConfigParser p(path);
    ASSERT_TRUE(p.IsValid());
    EXPECT_EQ(p.GetSecurityContext(), "ctx_t");
    EXPECT_EQ(p.GetTixShmFileOwner().user, "");
    SnapshotConfig s = p.GetSnapshotConfig();
    EXPECT_EQ(s.threshold, 5u);
    EXPECT_EQ(s.black_list, (std::vector<std::string>{"a", "b"}));
    // The section is present but this key is not, so the initial value has to survive the reading
    // of its neighbours.
    EXPECT_EQ(s.path, "/tmp");
    EXPECT_FALSE(s.cpu_usage);

    ParseJsonToGetConfig c(path);
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(c.GetInstanceId(), "");
    // Half of the pair comes from the file and the other half keeps its default.
    EXPECT_EQ(c.GetNetworkIp(), std::make_pair(std::string("10.1.2.3"), false));
    EXPECT_EQ(c.GetPartitionName(), "");
    EXPECT_EQ(c.GetTixToolsTransportConfig().leaseDuration, 0u);

    // The smallest valid file. Its values equal those of a rejected one, so only IsValid() tells
    // the two apart.
    std::string empty = Write("empty_object.json", "{}");
    TixConfigParser e(empty);
    EXPECT_TRUE(e.IsValid());
    ExpectDefaultSnapshot(e.GetSnapshotConfig());
    EXPECT_EQ(e.GetSecurityContext(), "");
}

TEST_F(TixJsonTest, PathComesFromTixJsonElseTheSystemRoot) {
    std::string etc = Mkdir("etc");
    std::string etcTix = Mkdir("etc/tix");
    // The place below dir_ has to mirror /etc/tix/tix.json, since dir_ becomes the system root
    // further down.
    std::string rooted =
        Write("etc/tix/tix.json", R"({"wardend": {"instanceId": "42"}, "securityContext": "r"})");
    std::string other = Write("other.json", R"({"wardend": {"instanceId": "43"}, "securityContext": "o"})");
    (void)etc;
    (void)etcTix;
    tix::platform::SetSysRootForTest(dir_);

    EXPECT_EQ(tix::platform::TixJsonPath(), rooted);
    EXPECT_EQ(GetWardendInstanceId::GetInstanceId(), "42");
    // The default constructor looks the path up each time, so a fresh parser follows the changes
    // to the environment made below.
    EXPECT_EQ(TixConfigParser().GetSecurityContext(), "r");

    ::setenv("TIX_JSON", other.c_str(), 1);
    EXPECT_EQ(tix::platform::TixJsonPath(), other);
    EXPECT_EQ(GetWardendInstanceId::GetInstanceId(), "43");
    EXPECT_EQ(TixConfigParser().GetSecurityContext(), "o");

    ::setenv("TIX_JSON", "", 1);  // empty counts as unset
    EXPECT_EQ(tix::platform::TixJsonPath(), rooted);

    ::setenv("TIX_JSON", (dir_ + "/nothing.json").c_str(), 1);
    // A TIX_JSON that names a missing file is not replaced by the file under the system root: the
    // result is empty and not "42".
    EXPECT_EQ(GetWardendInstanceId::GetInstanceId(), "");
    EXPECT_FALSE(TixConfigParser().IsValid());
    // TearDown leaves the system root alone, so it is reset here. The checks above are all
    // EXPECTs, which carry on after a failure, so this line is still reached.
    tix::platform::SetSysRootForTest("");
}

// The client library's reader is read once per process.
TEST_F(TixJsonTest, ProcessWideReaderReadsTheFileOnce) {
    std::string path = Write("once.json", R"({"wardend": {"instanceId": "100", "partitionName": "p1"}})");
    ::setenv("TIX_JSON", path.c_str(), 1);
    // The first GetInstance() in the process fixes the values for good. The other tests here
    // construct their own readers and never call it, which lets this one choose the file.
    auto first = ParseJsonToGetConfig::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetInstanceId(), "100");
    EXPECT_EQ(first->GetPartitionName(), "p1");
    // Opening the stream truncates the old content, and the new text is on disk once the statement
    // ends. The checks after it therefore tell a kept value from a fresh read.
    std::ofstream(path) << R"({"wardend": {"instanceId": "200"}})";
    auto second = ParseJsonToGetConfig::GetInstance();
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(second->GetInstanceId(), "100");
    // The daemon's own reader looks again.
    EXPECT_EQ(GetWardendInstanceId::GetInstanceId(), "200");
}
