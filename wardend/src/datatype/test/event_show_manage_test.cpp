/*
 * Exercises loading, caching and resolving of .msg definitions against a throwaway tree that holds
 * a user directory and a default one. The fixture puts both below one root and makes that the
 * system root; log capture and registries come from RegistryTest. Tests write files, load them
 * through UpdateJsonStringList or UpdateErrorType and then query what was cached. Log lines are
 * compared too, since they show which directory was tried and whether a lookup took place at all.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "registry_fixture.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

namespace tix {
namespace wardend {
namespace test {
namespace {

using log::LogLevel;

// The three texts form the chain /A to /B to /C; /C is a structure, which ends the chain, so
// resolving /A gives this text.
const char* kC = R"({"Type":"STRUCTURE","ShortName":"/C","Subelements":[]})";
const char* kB = R"({"Type":"TYPE_REFERENCE","ShortName":"/B","Definition":"/C"})";
const char* kA = R"({"Type":"TYPE_REFERENCE","ShortName":"/A","Definition":"/B"})";

class DataTypeTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        temp_ = std::make_unique<tix::testsupport::TempDir>("wardendDT");
        root_ = temp_->Path();
        user_ = root_ + "/user";
        // A file written here is found as a default only because SetSysRootForTest puts the lookup
        // below root_.
        defaultDir_ = root_ + "/etc/tixtools/msg";
        // The errors subdirectories must exist beforehand: Write creates no directories, and an
        // ofstream that fails to open drops the text silently.
        ASSERT_EQ(std::system(("mkdir -p " + user_ + "/errors " + defaultDir_ + "/errors").c_str()), 0);
        tix::platform::SetSysRootForTest(root_);
    }
    void TearDown() override {
        temp_.reset();
        RegistryTest::TearDown();
    }
    void Write(const std::string& dir, const std::string& file, const std::string& text) {
        std::ofstream(dir + "/" + file) << text;
    }

    std::unique_ptr<tix::testsupport::TempDir> temp_;
    std::string root_;
    std::string user_;
    std::string defaultDir_;
};

TEST_F(DataTypeTest, SetPathRejectsBadDirectoriesAndAppendsTheSlash) {
    struct Case {
        std::string path;
        std::string error;
    };
    // The last path has a leading slash and only permitted characters, so it passes the rules on
    // form and fails on the missing directory.
    const std::vector<Case> cases = {
        {"", "Msg file path name must start with /, otherwise wardend will exit"},
        {"relative/dir", "Msg file path name must start with /, otherwise wardend will exit"},
        {"/tmp/with space",
         "Msg file path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /, otherwise wardend "
         "will exit"},
        {"/tmp/a.b",
         "Msg file path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /, otherwise wardend will "
         "exit"},
        {"/no/such/dir_x", "Msg file path /no/such/dir_x unexisted, so wardend exits"},
    };
    for (const auto& c : cases) {
        // The first two cases expect the same message; without clearing, the second could pass on
        // the first one's log line.
        logs_->Clear();
        EXPECT_FALSE(EventShowManage::SetPath(c.path)) << c.path;
        EXPECT_TRUE(Logged(LogLevel::kError, c.error)) << c.path;
        EXPECT_EQ(EventShowManage::UserMsgDirForTest(), "");
    }
    ASSERT_TRUE(EventShowManage::SetPath(user_));
    EXPECT_EQ(EventShowManage::UserMsgDirForTest(), user_ + "/");
    EXPECT_TRUE(Logged("User set msg file path to " + user_ + "/"));
}

TEST_F(DataTypeTest, FilesAreFoundInTheUserDirectoryFirst) {
    // The leading slash is dropped and the others become dashes, so /a/b/c is looked for as
    // a-b-c.msg. The raw text comes back, so it need not be JSON here.
    Write(defaultDir_, "a-b-c.msg", "default");
    EXPECT_EQ(EventShowManage::GetJsonString("/a/b/c"), "default");
    ASSERT_TRUE(EventShowManage::SetPath(user_));
    Write(user_, "a-b-c.msg", "user");
    EXPECT_EQ(EventShowManage::GetJsonString("/a/b/c"), "user");
    // Both directories are tried: the miss in the user directory is logged as verbose, the one in
    // the default directory as a warning.
    EXPECT_EQ(EventShowManage::GetJsonString("/a/b/missing"), "");
    EXPECT_TRUE(
        Logged(LogLevel::kVerbose,
               "[EventShowManage][Wardend cannot find msg file in userset dir][dataType=/a-b-missing]"));
    EXPECT_TRUE(
        Logged(LogLevel::kWarn,
               "[EventShowManage][Wardend cannot find msg file in default dir][dataType=/a-b-missing]"));
}

// A type without a .msg file is not looked up again until one of the
// directories it would lie in changed; a directory changed within the last
// moments is not trusted to show the change yet.
TEST_F(DataTypeTest, MissingTypesAreRememberedUntilTheirDirectoriesChange) {
    ASSERT_TRUE(EventShowManage::SetPath(user_));
    // Sets the directory's access and modification times back, which spares the test a real wait
    // until the directory no longer counts as just changed.
    const auto age = [](const std::string& dir, int seconds) {
        const timespec old[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        return utimensat(AT_FDCWD, dir.c_str(), old, 0) == 0;
    };
    const std::string warn =
        "[EventShowManage][Wardend cannot find msg file in default dir][dataType=/pkg-None]";

    // Just modified: looked up each time.
    EventShowManage::UpdateJsonStringList("/pkg/None");
    EXPECT_FALSE(EventShowManage::IsKnownMissing("/pkg/None"));
    EventShowManage::UpdateJsonStringList("/pkg/None");
    EXPECT_EQ(Count(warn), 2u);

    // With both directories a minute old, the third call still looks the type up and warns, but
    // its miss is now remembered. The fourth call makes no lookup, so the count stays at 3.
    ASSERT_TRUE(age(user_, 60) && age(defaultDir_, 60));
    EventShowManage::UpdateJsonStringList("/pkg/None");
    EXPECT_EQ(Count(warn), 3u);
    EXPECT_TRUE(EventShowManage::IsKnownMissing("/pkg/None"));
    EventShowManage::UpdateJsonStringList("/pkg/None");
    EXPECT_EQ(Count(warn), 3u);
    EXPECT_FALSE(EventShowManage::HasJsonString("/pkg/None"));

    // The file appears in either directory: found on the next lookup.
    for (const std::string& dir : {defaultDir_, user_}) {
        // Each pass has a type name of its own, so a miss or text kept from the first cannot
        // decide the second.
        const std::string name = dir == user_ ? "/pkg/InUser" : "/pkg/InDefault";
        const std::string file = dir == user_ ? "pkg-InUser.msg" : "pkg-InDefault.msg";
        // The second pass needs this again: the file written in the first renewed the default
        // directory's modification time, and a miss in a fresh directory is not remembered.
        ASSERT_TRUE(age(user_, 60) && age(defaultDir_, 60));
        EventShowManage::UpdateJsonStringList(name);
        ASSERT_TRUE(EventShowManage::IsKnownMissing(name)) << name;
        // Creating the file changes the directory's modification time, which ends the remembered
        // miss before any new lookup is made.
        Write(dir, file, R"({"Type":"VALUE","ShortName":")" + name + R"(","Primitive":"uint8"})");
        EXPECT_FALSE(EventShowManage::IsKnownMissing(name)) << name;
        EventShowManage::UpdateJsonStringList(name);
        EXPECT_TRUE(EventShowManage::HasJsonString(name)) << name;
    }
}

TEST_F(DataTypeTest, TypeReferenceChainsResolveToTheirEnd) {
    Write(defaultDir_, "A.msg", kA);
    Write(defaultDir_, "B.msg", kB);
    Write(defaultDir_, "C.msg", kC);
    EXPECT_FALSE(EventShowManage::HasJsonString("/A"));
    EventShowManage::UpdateJsonStringList("/A");
    EXPECT_TRUE(EventShowManage::HasJsonString("/A"));
    EXPECT_FALSE(EventShowManage::HasJsonString("/B"));  // part of a closure only
    EXPECT_EQ(EventShowManage::QueryDataTypeCallback("/A"), kC);
    EXPECT_EQ(EventShowManage::QueryDataTypeRefListCallback().at("/A"),
              (std::vector<std::string>{"/A", "/B", "/C"}));
    // Three texts are cached though only /A was requested. HasJsonString answers for requested
    // names, so it denies /B even though the text of /B is there.
    EXPECT_EQ(EventShowManage::QueryAllDataTypeCallback().size(), 3U);

    // A reference to a type that is not cached: the last text found.
    Write(defaultDir_, "D.msg", R"({"Type":"TYPE_REFERENCE","ShortName":"/D","Definition":"/Gone"})");
    // Resolving stops at the text of /D, so a caller can get a TYPE_REFERENCE back instead of a
    // final definition.
    EventShowManage::UpdateJsonStringList("/D");
    EXPECT_EQ(EventShowManage::QueryDataTypeCallback("/D"),
              R"({"Type":"TYPE_REFERENCE","ShortName":"/D","Definition":"/Gone"})");
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend can't find data type message /Gone"));
    // A listed type without a file is cached with an empty text.
    Write(defaultDir_, "E.msg", R"({"Type":"ENUMERATION","ShortName":"/E","DataType":"uint8"})");
    // The DataType of an enumeration is followed like a Definition, which is how uint8 gets an
    // entry.
    EventShowManage::UpdateJsonStringList("/E");
    EXPECT_EQ(EventShowManage::QueryAllDataTypeCallback().at("uint8"), "");
    // Nothing usable: nothing stored, the next request tries again.
    EventShowManage::UpdateJsonStringList("/Nothing");
    EXPECT_FALSE(EventShowManage::HasJsonString("/Nothing"));
}

TEST_F(DataTypeTest, ReferenceLoopsStop) {
    Write(defaultDir_, "X.msg", R"({"Type":"TYPE_REFERENCE","ShortName":"/X","Definition":"/Y"})");
    Write(defaultDir_, "Y.msg", R"({"Type":"TYPE_REFERENCE","ShortName":"/Y","Definition":"/X"})");
    // /X leads to /Y and /Y back to /X, so the chain has no end; the expected answer is the text
    // of /Y.
    EventShowManage::UpdateJsonStringList("/X");
    EXPECT_EQ(EventShowManage::QueryDataTypeCallback("/X"),
              R"({"Type":"TYPE_REFERENCE","ShortName":"/Y","Definition":"/X"})");
    // This map goes straight to the resolver, without files or caches; a type that refers to
    // itself yields its own text.
    std::map<std::string, std::string> self = {
        {"/S", R"({"Type":"TYPE_REFERENCE","ShortName":"/S","Definition":"/S"})"}};
    EXPECT_EQ(EventShowManage::GetDataTypeJsonString("/S", self), self["/S"]);
}

TEST_F(DataTypeTest, ShortNameThatDiffersFromTheRequestedName) {
    Write(defaultDir_, "Req.msg", R"({"Type":"VALUE","ShortName":"/Real"})");
    // The file is found under the requested name but carries another ShortName. HasJsonString goes
    // by the request, while the query finds no text under /Req and answers with an empty string
    // and a warning.
    EventShowManage::UpdateJsonStringList("/Req");
    EXPECT_TRUE(EventShowManage::HasJsonString("/Req"));
    EXPECT_EQ(EventShowManage::QueryDataTypeCallback("/Req"), "");
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend can't find data type message /Req"));
}

TEST_F(DataTypeTest, ErrorDomainFiles) {
    ASSERT_TRUE(EventShowManage::SetPath(user_));
    Write(defaultDir_ + "/errors", "error_domain-5-Io.msg", R"({"Type":"ERRORS"})");
    ErrorDomainInfo io;
    io.id = 5;
    io.name = "Io";
    // Id and name together make the file name, error_domain-5-Io.msg, but the cache key is the id
    // alone as decimal text, "5".
    EventShowManage::UpdateErrorType(io);
    EXPECT_TRUE(EventShowManage::HasJsonString("5"));
    EXPECT_EQ(EventShowManage::QueryAllDataTypeCallback().at("5"), R"({"Type":"ERRORS"})");
    EXPECT_EQ(EventShowManage::QueryDataTypeRefListCallback().at("5"), (std::vector<std::string>{"5"}));
    EXPECT_TRUE(Logged(LogLevel::kVerbose, "Read " + user_ + "/errors/error_domain-5-Io.msg failed"));

    ErrorDomainInfo missing;
    missing.id = 6;
    missing.name = "None";
    EventShowManage::UpdateErrorType(missing);
    EXPECT_FALSE(EventShowManage::HasJsonString("6"));
    EXPECT_TRUE(Logged(LogLevel::kWarn,
                       "Wardend cannot find error code msg file in default dir "
                       "errors/error_domain-6-None.msg"));
    EXPECT_TRUE(Logged(LogLevel::kVerbose,
                       "[EventShowManage] UpdateErrorType, can't find file:errors/error_domain-6-None.msg"));
}

// Names from registrations never lead out of the .msg directories.
TEST_F(DataTypeTest, UnsafeNamesAndLinksOutOfTheDirectoryAreRefused) {
    ASSERT_TRUE(EventShowManage::SetPath(user_));
    Write(root_, "secret.msg", R"({"Type":"VALUE","ShortName":"/secret"})");
    Write(root_ + "/etc", "x.msg", R"({"Type":"VALUE","ShortName":"/x"})");
    // The link lies inside the user directory and its target one level above, so the refusal
    // depends on where a link leads and not on its name.
    ASSERT_EQ(::symlink((root_ + "/secret.msg").c_str(), (user_ + "/link.msg").c_str()), 0);

    EXPECT_EQ(EventShowManage::GetJsonString("/../x"), "");
    EXPECT_EQ(EventShowManage::GetJsonString("/link"), "");
    EXPECT_TRUE(Logged(LogLevel::kWarn, "[EventShowManage][Refused msg file outside its directory]"));
    // The line break appears as ? in the log, so a name cannot spread over two log lines.
    EXPECT_EQ(EventShowManage::GetJsonString(std::string("/a\nb")), "");
    EXPECT_TRUE(Logged(LogLevel::kWarn, "[EventShowManage][Refused unsafe data type name][dataType=/a?b]"));

    ErrorDomainInfo escape;
    escape.id = 1;
    // Read as text below the user directory, the three .. steps cancel error_domain-1-x, errors
    // and user, which leads to secret.msg in the root.
    escape.name = "x/../../../secret";
    EventShowManage::UpdateErrorType(escape);
    EXPECT_TRUE(EventShowManage::QueryAllDataTypeCallback().empty());
    EXPECT_TRUE(Logged(LogLevel::kWarn, "[EventShowManage] UpdateErrorType, refused error domain name:"));
}

TEST_F(DataTypeTest, EventAndMethodTypeQueriesGoThroughTheRegistries) {
    Write(defaultDir_, "A.msg", kA);
    Write(defaultDir_, "B.msg", kB);
    Write(defaultDir_, "C.msg", kC);
    QueryDataTypeIndex index;
    index.type = "/svc/Ev";
    index.domainId = 1000;
    // Without a registered event the answer still has three elements, all empty, so callers can
    // index it without checking its size.
    EXPECT_EQ(EventShowManage::QueryEventTypeCallback(index), (std::vector<std::string>{"", "", ""}));
    EXPECT_TRUE(Logged(LogLevel::kWarn, "Wardend can't find data type message "));

    Entity pub{"P", "h1", true};
    pub.dataType = "/A";
    Connect("h1", "P");
    ASSERT_TRUE(EventInfoManage::GetInstance().RegisterEventInfoCallback(DdsEvent(pub), true, "h1"));
    EventShowManage::UpdateJsonStringList("/A");
    EXPECT_EQ(EventShowManage::QueryEventTypeCallback(index), (std::vector<std::string>{kC, "P", "ON"}));

    MethodRegisterInfo method = DdsMethod(pub);
    // The answer keeps one element per argument in order: /Unknown leaves an empty string in its
    // place and does not shift the others.
    method.requestArgs = {"/A", "/Unknown"};
    // /C was not loaded by name; its text is there because loading /A took in the whole chain.
    method.responseArgs = {"/C"};
    ASSERT_TRUE(MethodInfoManage::GetInstance().RegisterMethodInfoCallback(method, true, "h1"));
    MethodDatatypeInfo types = EventShowManage::QueryMethodTypeCallback(index);
    EXPECT_TRUE(types.isFound);
    EXPECT_EQ(types.requestDatatypes, (std::vector<std::string>{kC, ""}));
    EXPECT_EQ(types.replyDatatypes, (std::vector<std::string>{kC}));
    // isFound tells an unregistered method apart from a registered one whose types have no text.
    index.type = "/svc/None";
    EXPECT_FALSE(EventShowManage::QueryMethodTypeCallback(index).isFound);
}

}  // namespace
}  // namespace test
}  // namespace wardend
}  // namespace tix
