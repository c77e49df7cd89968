/*
 * Checks the name, path, free-space, export and save functions of TixCommon against real files in
 * a temporary directory, which the Files fixture makes for each test together with a log capture.
 * An export call turns a name and a directory into a full path, and a save then writes that path
 * by way of a temporary with ".active" added to its name. The small helpers look at the disk
 * directly, so results do not depend on the functions under test. Steps that change limits or user
 * ids of the process run in a forked child, whose exit status carries the result.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "ara/vandu/common/log/logging.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

using tix::TixCommon;
namespace lg = ara::vandu::common::log;

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does, so existence has
// to be checked with Exists.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The unnamed stream is closed at the end of the statement, so the
// text can be read back at once.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// lstat does not follow a link at the end of the path, so a dangling link counts as existing too.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes
// 0600. The struct starts zeroed, so a failed stat gives 0.
unsigned Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Runs body in a child process; its exit status is the result (0 = passed).
int InChild(const std::function<int()>& body) {
    // The child works on its own copy of the process, so whatever it changes in limits, signals or
    // ids ends with it. _exit skips destructors and exit handlers, which keeps the child from
    // removing the temporary directory the parent still uses. A gtest failure recorded in the
    // child would not reach the parent, so the body has to return a code.
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus its number, for example 137 for signal 9, so codes
    // returned by a body should stay below 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        tix::TixLog::InitLog();
        cap_ = lg::LogManager::GetInstance().Capture();
        temp_ = std::make_unique<tix::testsupport::TempDir>("tcfile");
        dir_ = temp_->Path();
    }
    void TearDown() override {
        lg::LogManager::GetInstance().SetSink(nullptr);
        temp_.reset();
    }
    std::shared_ptr<lg::CaptureSink> cap_;
    std::unique_ptr<tix::testsupport::TempDir> temp_;
    std::string dir_;
};

}  // namespace

TEST_F(Files, NameAndPathChecks) {
    struct NameRow {
        std::string name;
        bool ok;
    };
    // The longest accepted name is 256 characters. A leading dot is fine, but a name made only of
    // dots is refused, as are a space and a slash.
    const std::vector<NameRow> names = {{std::string(256, 'a'), true},
                                        {std::string(257, 'a'), false},
                                        {"", false},
                                        {"a#-.@_Z9.json", true},
                                        {"my file", false},
                                        {"a/b", false},
                                        {".", false},
                                        {"..", false},
                                        {"...", false},
                                        {".hidden", true}};
    for (const auto& r : names) {
        EXPECT_EQ(TixCommon::CheckOutputName(r.name), r.ok) << r.name.substr(0, 20);
    }
    struct PathRow {
        std::string path;
        std::int32_t code;
        std::string out;
    };
    // An accepted path comes back with one closing slash, added to "/data" and kept on "/d[1]_-/".
    // A refused path leaves the output at its old "x". A dot is refused here although names may
    // have one.
    const std::vector<PathRow> paths = {{"", -10, "x"},         {"data", -10, "x"},
                                        {"/my dir", -3, "x"},   {"/a.b", -3, "x"},
                                        {"/data", 0, "/data/"}, {"/d[1]_-/", 0, "/d[1]_-/"}};
    for (const auto& r : paths) {
        std::string out = "x";
        EXPECT_EQ(TixCommon::CheckPathName(r.path, out), r.code) << r.path;
        EXPECT_EQ(out, r.out) << r.path;
    }
    EXPECT_TRUE(TixCommon::CheckPathForSecurity(""));
    for (char c : std::string("|;&$<>`\\'~\"{}()*?!\n")) {
        EXPECT_FALSE(TixCommon::CheckPathForSecurity(std::string("/tmp/a") + c)) << c;
    }
    // -4 and -11 are codes that the save and export tests below get back. A code without a text,
    // such as -12 or a positive one, gives the general message.
    EXPECT_EQ(TixCommon::GetErrMsg(-4), "The same file exists in the current path");
    EXPECT_EQ(TixCommon::GetErrMsg(-11), "Failed to create the path");
    EXPECT_EQ(TixCommon::GetErrMsg(-12), "Unknown error");
    EXPECT_EQ(TixCommon::GetErrMsg(1), "Unknown error");
}

TEST_F(Files, PathPieces) {
    EXPECT_EQ(TixCommon::GetFileName("/a/b/"), "");
    EXPECT_EQ(TixCommon::GetFileName("name"), "name");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // A name without a slash belongs to the current directory.
    EXPECT_EQ(TixCommon::GetFolderPath("name"), cwd);
    // The file does not exist yet: the "/./" is resolved away and the name is kept.
    EXPECT_EQ(TixCommon::GetCanonicalPath(dir_ + "/./new.bag"), dir_ + "/new.bag");
    // A directory that cannot be resolved is dropped and only the slash and name remain, so the
    // result is no proof that the directory exists.
    EXPECT_EQ(TixCommon::GetCanonicalPath("/nonexistent-tc-dir/x.bag"), "/x.bag");
    EXPECT_FALSE(TixCommon::CheckFreeSpace(dir_ + "/missing", 0));
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "Failed to access filesystem info of '" + dir_ + "/missing'"));
    EXPECT_TRUE(TixCommon::CheckFreeSpace(dir_, 0));
    // The largest 64-bit number is more than the directory can have free, while a need of 0 bytes
    // is met by any readable directory.
    EXPECT_FALSE(TixCommon::CheckFreeSpace(dir_, ~0ULL));
}

TEST_F(Files, ExportPathDecisions) {
    std::string full = "untouched";
    EXPECT_EQ(TixCommon::GetExportFilePath("x.json", "", full), 0);
    EXPECT_EQ(full, "./x.json");
    EXPECT_EQ(TixCommon::GetExportFilePath("x.json", dir_, full), 0);
    EXPECT_EQ(full, dir_ + "/x.json");
    EXPECT_EQ(TixCommon::GetExportFilePath("x.json", dir_ + "/", full), 0);
    EXPECT_EQ(full, dir_ + "/x.json");
    // One missing level is created.
    EXPECT_EQ(TixCommon::GetExportFilePath("x.json", dir_ + "/new", full), 0);
    EXPECT_EQ(full, dir_ + "/new/x.json");
    EXPECT_TRUE(Exists(dir_ + "/new"));

    struct Row {
        std::string name;
        std::string path;
        std::int32_t code;
        std::string line;
    };
    // Bad names come with a good directory and bad directories with a good name, so each row has a
    // single cause. Only the last level may be created: for "/a/b" the parent "/a" is missing too,
    // and the line names that parent.
    const std::vector<Row> rows = {
        {"bad name", dir_, -2, "[Export][File name is invalid][filename=bad name]"},
        {"..", dir_, -2, "[Export][File name is invalid][filename=..]"},
        {"x.json", "rel", -10, "[Export][File path is invalid][path=rel]"},
        {"x.json", dir_ + "/a/b", -11, "[Export][Parent path is not exist][parentPath=" + dir_ + "/a]"},
        // A missing directory directly under the root is refused, not written into.
        {"x.json", "/tc-missing-root-dir", -11, "[Export][File path is invalid][path=/tc-missing-root-dir]"},
    };
    for (const auto& r : rows) {
        // Set again for each row, so an output changed on a failing path would be seen.
        full = "untouched";
        EXPECT_EQ(TixCommon::GetExportFilePath(r.name, r.path, full), r.code) << r.path;
        EXPECT_EQ(full, "untouched") << r.path;
        EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, r.line)) << r.line;
    }
    EXPECT_FALSE(Exists("/tc-missing-root-dir"));
}

TEST_F(Files, SavesAreExclusiveAndLeaveNoTemporary) {
    std::string full;
    // This call also creates the "new" directory, which the save needs to find in place.
    ASSERT_EQ(TixCommon::GetExportFilePath("out.json", dir_ + "/new", full), 0);
    ASSERT_EQ(TixCommon::SaveDataToDisk(full, "{\"a\":1}"), 0);
    EXPECT_EQ(Read(full), "{\"a\":1}");
    EXPECT_EQ(Mode(full), 0600u);
    EXPECT_FALSE(Exists(full + ".active"));

    // Second save of the same name: refused, old content kept, temporary removed.
    EXPECT_EQ(TixCommon::SaveDataToDisk(full, "second"), -4);
    EXPECT_EQ(Read(full), "{\"a\":1}");
    EXPECT_FALSE(Exists(full + ".active"));
    EXPECT_TRUE(cap_->Contains("[SaveDataToDisk][Saved file is exist][path=" + full + "]"));

    // A leftover temporary blocks the save.
    const std::string other = dir_ + "/other.json";
    Write(other + ".active", "partial");
    EXPECT_EQ(TixCommon::SaveDataToDisk(other, "x"), -5);
    // A refused save neither overwrites nor removes a temporary that it did not create.
    EXPECT_EQ(Read(other + ".active"), "partial");
    EXPECT_FALSE(Exists(other));

    // A link planted at the temporary name is never followed.
    const std::string target = dir_ + "/victim";
    Write(target, "precious");
    const std::string linked = dir_ + "/linked.json";
    ASSERT_EQ(symlink(target.c_str(), (linked + ".active").c_str()), 0);
    EXPECT_EQ(TixCommon::SaveDataToDisk(linked, "overwrite"), -5);
    EXPECT_EQ(Read(target), "precious");
    // Also a dangling one.
    const std::string dangling = dir_ + "/dangling.json";
    // Creating a file through a dangling link would make its target, so the target must still be
    // absent afterwards.
    ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), (dangling + ".active").c_str()), 0);
    EXPECT_EQ(TixCommon::SaveDataToDisk(dangling, "x"), -5);
    EXPECT_FALSE(Exists(dir_ + "/nowhere"));

    EXPECT_EQ(TixCommon::SaveDataToDisk(dir_ + "/empty.json", ""), 0);
    EXPECT_EQ(Read(dir_ + "/empty.json"), "");
    EXPECT_EQ(TixCommon::SaveDataToDisk(dir_ + "/bad$name", "x"), -7);
    EXPECT_TRUE(
        cap_->Contains("[SaveDataToFile][Check path char failed][path=" + dir_ + "/bad$name.active]"));
    // Saving creates no directory, unlike GetExportFilePath, so the path has to be prepared first.
    EXPECT_EQ(TixCommon::SaveDataToDisk(dir_ + "/missing/x.json", "x"), -7);
}

TEST_F(Files, FailedWriteRemovesOnlyItsOwnTemporary) {
    const std::string file = dir_ + "/big.json";
    const int status = InChild([&] {
        // Going over the file size limit raises SIGXFSZ, which would end the child. With the
        // signal ignored the write fails with an error instead, and the save can return it.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {
            16, 16
        };
        // The limit is 16 bytes and the save has 4096, so it can get no further than a small part.
        setrlimit(RLIMIT_FSIZE, &lim);
        if (TixCommon::SaveDataToDisk(file, std::string(4096, 'x')) != -7) {
            return 1;
        }
        // The || binds tighter than the conditional, so either file left behind gives 2.
        return Exists(file + ".active") || Exists(file) ? 2 : 0;
    });
    EXPECT_EQ(status, 0);
    // The parent never had the limit. A leftover temporary would give -5 here and a leftover
    // target -4, so 0 shows that the child left neither.
    EXPECT_EQ(TixCommon::SaveDataToDisk(file, std::string(1 << 20, 'y')), 0)
        << "the next save is not blocked";
    EXPECT_EQ(Read(file).size(), 1u << 20);
}

TEST_F(Files, UnprivilegedProcessAndShmOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to nobody";
    }
    const struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string json = dir_ + "/tix.json";
    Write(json, R"({"shmFileOwner": {"user": "mdc", "group": "mdcgrp"}})");
    setenv("TIX_JSON", json.c_str(), 1);
    const auto asRoot = TixCommon::GetUserInfo().GetFileOwner();
    EXPECT_EQ(asRoot.user, "mdc");
    EXPECT_EQ(asRoot.group, "mdcgrp");
    setenv("TIX_JSON", (dir_ + "/absent.json").c_str(), 1);
    const auto unreadable = TixCommon::GetUserInfo().GetFileOwner();
    EXPECT_EQ(unreadable.user + unreadable.group, "");
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn, "FileOwner is set to null."));
    // Points back at the readable file, so the child below shows that a process without root gets
    // its own user and group and not the ones from the file.
    setenv("TIX_JSON", json.c_str(), 1);

    // A shared directory that everyone may write to, with a root-owned file
    // that a planted link points at.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string shared = dir_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    // The umask may have removed bits from the mkdir mode, so the mode is set again. The sticky
    // bit lets users create entries but not remove those of others.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string precious = dir_ + "/root-only";
    Write(precious, "root");
    ASSERT_EQ(symlink(precious.c_str(), (shared + "/trap.json.active").c_str()), 0);
    // getpwnam returns storage that a later lookup may overwrite, so both ids are copied before
    // any other call.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const std::string groupName = TixCommon::Gid2Name(gid);
    const int status = InChild([&] {
        // The order is needed: groups and group id can only be changed while still root, so the
        // user id goes last. Each later step has its own code, so the exit status tells which one
        // failed.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            return 10;
        }
        const auto owner = TixCommon::GetUserInfo().GetFileOwner();
        if (owner.user != "nobody" || owner.group != groupName) {
            return 11;
        }
        std::string full;
        if (TixCommon::GetExportFilePath("mine.json", shared + "/sub", full) != 0) {
            return 12;
        }
        if (TixCommon::SaveDataToDisk(full, "data") != 0 || TixCommon::SaveDataToDisk(full, "again") != -4) {
            return 13;
        }
        if (TixCommon::SaveDataToDisk(shared + "/trap.json", "evil") != -5) {
            return 14;
        }
        std::string refused;
        return TixCommon::GetExportFilePath("x.json", dir_ + "/nope/deeper", refused) == -11 ? 0 : 15;
    });
    EXPECT_EQ(status, 0);
    struct stat st {};
    // Seen from the parent, which is still root: the file belongs to the user the child switched
    // to.
    ASSERT_EQ(stat((shared + "/sub/mine.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(Exists(shared + "/sub/mine.json.active"));
    EXPECT_EQ(Read(precious), "root");
}
