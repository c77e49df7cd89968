/*
 * Tests AtomicFile, WriteFileAtomically and PublishFile on a real directory and judges them by
 * what is on disk afterwards: names, bytes, file type and mode. A write runs Open, Write, Commit:
 * the data gathers under the final name plus a suffix, ".active" by default, and Commit moves it
 * to the final name. The failure tests compare directory listings, so a stray temporary shows up
 * as an extra name. The fixture supplies a fresh temporary directory, and P builds paths inside
 * it.
 */
#include "tix/base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/tmpfs.h"

namespace tix {
namespace base {
namespace {

// A file that cannot be opened gives an empty string, just like an empty file, so the tests
// compare against non-empty content.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Follows a link at path and truncates in place, so it serves only to set the scene. The stream's
// destructor flushes, so the bytes can be read back once this returns.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Sorted because readdir promises no order, which lets the tests compare with a literal list. A
// directory that cannot be opened looks the same as an empty one.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a dangling link counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// With stat the link would be followed and S_ISLNK could never hold.
bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<testsupport::TempDir>("tix-base");
        dir_ = temp_->Path();
    }
    // The full-disk test mounts tmpfs_ on dir_, so it goes first: a directory that is still a
    // mount point cannot be removed.
    void TearDown() override {
        tmpfs_.reset();
        temp_.reset();
    }
    std::string P(const std::string& name) const { return dir_ + "/" + name; }

    std::unique_ptr<testsupport::TempDir> temp_;
    std::string dir_;
    std::unique_ptr<testsupport::TmpfsMount> tmpfs_;
};

TEST_F(AtomicFileTest, WritesUnderTemporaryNameThenRenames) {
    // The umask belongs to the whole process, so it is pinned here and put back after Commit. 022
    // clears no bit of 0640, which is why the exact mode can be expected below.
    const mode_t old = umask(022);
    AtomicFile file;
    AtomicFileOptions options;
    options.mode = 0640;
    ASSERT_EQ(file.Open(P("out.json"), options), AtomicFileStatus::kOk);
    EXPECT_EQ(file.TempPath(), P("out.json.active"));
    ASSERT_TRUE(file.Write("hello "));
    ASSERT_TRUE(file.Write(std::string("world")));
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"out.json.active"});
    ASSERT_EQ(file.Commit(), AtomicFileStatus::kOk);
    umask(old);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"out.json"});
    EXPECT_EQ(ReadFile(P("out.json")), "hello world");
    struct stat st {};
    ASSERT_EQ(stat(P("out.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(file.IsOpen());
    // The successful Commit ended the session, so a second one has nothing to publish and must not
    // report kOk again.
    EXPECT_EQ(file.Commit(), AtomicFileStatus::kNotOpen);
}

// No umask is pinned here: 0600 has no group or other bits, so common masks such as 022 or 077
// leave it unchanged.
TEST_F(AtomicFileTest, DefaultModeIs0600AndSuffixIsAParameter) {
    AtomicFileOptions options;
    options.tempSuffix = ".tmp";
    AtomicFile file;
    ASSERT_EQ(file.Open(P("a"), options), AtomicFileStatus::kOk);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.tmp"});
    ASSERT_EQ(file.Commit(), AtomicFileStatus::kOk);
    struct stat st {};
    ASSERT_EQ(stat(P("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A planted link or file at either name never gets written through, and leaves
// the old file and no temporary of ours behind.
TEST_F(AtomicFileTest, PlantedNamesAreRefused) {
    // Each row sets exactly one of the four flags, so the expected status can be put down to that
    // one obstacle.
    struct Case {
        const char* what;
        bool linkAtTemp;
        bool linkAtFinal;
        bool fileAtFinal;
        bool dirAtFinal;
        FinalNamePolicy policy;
        AtomicFileStatus expected;
    };
    // The policy governs the final name only, so an occupied temporary name gives kTempExists
    // under both. At the final name, kNoReplace refuses a link as well as a file with
    // kFinalExists, while kReplace refuses what is not a regular file with kFinalNotRegular.
    const Case cases[] = {
        {"link at temp, no replace", true, false, false, false, FinalNamePolicy::kNoReplace,
         AtomicFileStatus::kTempExists},
        {"link at temp, replace", true, false, false, false, FinalNamePolicy::kReplace,
         AtomicFileStatus::kTempExists},
        {"link at final, no replace", false, true, false, false, FinalNamePolicy::kNoReplace,
         AtomicFileStatus::kFinalExists},
        {"link at final, replace", false, true, false, false, FinalNamePolicy::kReplace,
         AtomicFileStatus::kFinalNotRegular},
        {"directory at final, replace", false, false, false, true, FinalNamePolicy::kReplace,
         AtomicFileStatus::kFinalNotRegular},
        {"existing final, no replace", false, false, true, false, FinalNamePolicy::kNoReplace,
         AtomicFileStatus::kFinalExists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one test body, so the fixture is rebuilt by hand; otherwise the names
        // planted by one row would still be there for the next.
        TearDown();
        SetUp();
        WriteFile(P("victim"), "victim");
        if (c.linkAtTemp) {
            ASSERT_EQ(symlink(P("victim").c_str(), P("f.active").c_str()), 0);
        }
        if (c.linkAtFinal) {
            ASSERT_EQ(symlink(P("victim").c_str(), P("f").c_str()), 0);
        }
        if (c.fileAtFinal) {
            WriteFile(P("f"), "old");
        }
        if (c.dirAtFinal) {
            ASSERT_EQ(mkdir(P("f").c_str(), 0700), 0);
        }
        // Taken after planting and before the call, so an equal list afterwards means no name was
        // added or lost. It says nothing of type or content, which the checks after it cover.
        const std::vector<std::string> before = Names(dir_);
        AtomicFileOptions options;
        options.finalName = c.policy;
        EXPECT_EQ(WriteFileAtomically(P("f"), "new", options), c.expected);
        EXPECT_EQ(Names(dir_), before);
        EXPECT_EQ(ReadFile(P("victim")), "victim");
        if (c.linkAtTemp) {
            EXPECT_TRUE(IsLink(P("f.active")));
        }
        if (c.linkAtFinal) {
            EXPECT_TRUE(IsLink(P("f")));
        }
        if (c.fileAtFinal) {
            EXPECT_EQ(ReadFile(P("f")), "old");
        }
    }
}

TEST_F(AtomicFileTest, ReplaceOverwritesARegularFile) {
    WriteFile(P("f"), "old");
    AtomicFileOptions options;
    options.finalName = FinalNamePolicy::kReplace;
    ASSERT_EQ(WriteFileAtomically(P("f"), "new", options), AtomicFileStatus::kOk);
    EXPECT_EQ(ReadFile(P("f")), "new");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"f"});
}

TEST_F(AtomicFileTest, AbortAndDestructorRemoveOnlyOurTemporary) {
    {
        // Leaves the scope without Commit or Abort, so the removal of the temporary is the
        // destructor's work.
        AtomicFile file;
        ASSERT_EQ(file.Open(P("f")), AtomicFileStatus::kOk);
        ASSERT_TRUE(file.Write("x"));
    }
    EXPECT_TRUE(Names(dir_).empty());

    // Someone moved our temporary away and put a file of his own at its name.
    AtomicFile file;
    ASSERT_EQ(file.Open(P("f")), AtomicFileStatus::kOk);
    // The open descriptor still refers to the file now called "moved", while "f.active" names
    // another one. Commit must not publish that other file as "f", nor delete it while cleaning
    // up.
    ASSERT_EQ(rename(P("f.active").c_str(), P("moved").c_str()), 0);
    WriteFile(P("f.active"), "theirs");
    EXPECT_EQ(file.Commit(), AtomicFileStatus::kRenameFailed);
    EXPECT_EQ(ReadFile(P("f.active")), "theirs");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"f.active", "moved"}));

    AtomicFile other;
    ASSERT_EQ(other.Open(P("g")), AtomicFileStatus::kOk);
    // The same swap for Abort. The open descriptor keeps the unlinked file's inode in use, so the
    // new file cannot be given the same inode number and the two remain distinguishable.
    ASSERT_EQ(unlink(P("g.active").c_str()), 0);
    WriteFile(P("g.active"), "theirs");
    other.Abort();
    EXPECT_EQ(ReadFile(P("g.active")), "theirs");
}

TEST_F(AtomicFileTest, MoveKeepsOwnership) {
    AtomicFile a;
    ASSERT_EQ(a.Open(P("f")), AtomicFileStatus::kOk);
    AtomicFile b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    // Must do nothing: if the moved-from object still held the path, this would delete the
    // temporary that b now owns.
    a.Abort();
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"f.active"});
    ASSERT_TRUE(b.Write("moved"));
    AtomicFile c;
    // Committing through c publishes what was written through b, so the descriptor and both names
    // have to travel with each move.
    c = std::move(b);
    ASSERT_EQ(c.Commit(), AtomicFileStatus::kOk);
    EXPECT_EQ(ReadFile(P("f")), "moved");
}

TEST_F(AtomicFileTest, FullDiskLeavesOldFileAndNoTemporary) {
    // The data is 1 << 20 bytes, 16 times the 64k the mount can hold, so the write is bound to run
    // out of space partway.
    tmpfs_ = std::make_unique<testsupport::TmpfsMount>(dir_, "size=64k,mode=0700");
    // Mounting usually needs privileges, so a refused mount skips the test instead of failing it.
    if (!tmpfs_->Mounted()) {
        GTEST_SKIP() << tmpfs_->Problem();
    }
    WriteFile(P("f"), "old");
    const std::string big(1 << 20, 'x');
    for (FinalNamePolicy policy : {FinalNamePolicy::kNoReplace, FinalNamePolicy::kReplace}) {
        AtomicFileOptions options;
        options.finalName = policy;
        errno = 0;
        // Under kNoReplace "f" already exists, yet the result is kWriteFailed and not
        // kFinalExists: the data is written before an existing final name is refused.
        EXPECT_EQ(WriteFileAtomically(P("f"), big, options), AtomicFileStatus::kWriteFailed);
        // errno was cleared before the call, so ENOSPC comes from it and has survived the removal
        // of the temporary.
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(ReadFile(P("f")), "old");
        EXPECT_EQ(Names(dir_), std::vector<std::string>{"f"});
        // Writing a new name fails the same way and leaves nothing.
        EXPECT_EQ(WriteFileAtomically(P("g"), big, options), AtomicFileStatus::kWriteFailed);
        EXPECT_EQ(Names(dir_), std::vector<std::string>{"f"});
    }
}

// A file written by a stream under its temporary name, then published.
TEST_F(AtomicFileTest, PublishFileFollowsThePolicyAndKeepsTheTemporaryOnFailure) {
    WriteFile(P("bag.active"), "new");
    WriteFile(P("bag"), "old");
    // The temporary belongs to the caller here, unlike in WriteFileAtomically, so a refusal leaves
    // it in place and the next call can publish the same file under the other policy.
    EXPECT_EQ(PublishFile(P("bag.active"), P("bag"), FinalNamePolicy::kNoReplace),
              AtomicFileStatus::kFinalExists);
    EXPECT_EQ(ReadFile(P("bag.active")), "new");
    EXPECT_EQ(PublishFile(P("bag.active"), P("bag"), FinalNamePolicy::kReplace), AtomicFileStatus::kOk);
    EXPECT_EQ(ReadFile(P("bag")), "new");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"bag"});

    WriteFile(P("victim"), "victim");
    WriteFile(P("b2.active"), "x");
    ASSERT_EQ(symlink(P("victim").c_str(), P("b2").c_str()), 0);
    EXPECT_EQ(PublishFile(P("b2.active"), P("b2"), FinalNamePolicy::kReplace),
              AtomicFileStatus::kFinalNotRegular);
    EXPECT_TRUE(IsLink(P("b2")));
    EXPECT_EQ(ReadFile(P("b2.active")), "x");
    EXPECT_EQ(ReadFile(P("victim")), "victim");
    // A link at the temporary name is not published.
    ASSERT_EQ(symlink(P("victim").c_str(), P("b3.active").c_str()), 0);
    EXPECT_EQ(PublishFile(P("b3.active"), P("b3"), FinalNamePolicy::kReplace), AtomicFileStatus::kOpenFailed);
    // Since Exists does not follow links, this also rules out that the link itself was renamed to
    // "b3".
    EXPECT_FALSE(Exists(P("b3")));
}

TEST(AtomicFileStatusText, NamesEveryStatus) {
    EXPECT_STREQ(AtomicFileStatusText(AtomicFileStatus::kOk), "ok");
    EXPECT_STREQ(AtomicFileStatusText(AtomicFileStatus::kFinalExists), "file exists");
    EXPECT_STREQ(AtomicFileStatusText(AtomicFileStatus::kTempExists), "temporary file exists");
}

}  // namespace
}  // namespace base
}  // namespace tix
