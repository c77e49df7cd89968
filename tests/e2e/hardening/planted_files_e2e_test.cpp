// Bag repair and extraction run as root in a shared (1777) directory where
// another user planted links and files at every output name: the planted
// entries and what links point to stay untouched, the operation fails with
// a clear error, and the input bag is unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "bag_checker.h"
#include "bag_test_util.h"
#include "process.h"
#include "tix/tixbag/tix_bag_extractor.h"
#include "tix/tixbag/tix_bag_fix.h"

using namespace tix::tixbag;
using tix::e2e::Bin;
using tix::e2e::Process;

namespace {

// Used as both user and group id when planting; it has to differ from 0, the owner expected of
// root's own output.
constexpr uid_t kForeign = 65534;

// What one path holds at one moment, for comparing before and after an operation. A missing path
// keeps the defaults, so two missing paths compare equal and a file that newly appears compares
// different.
struct Entry {
    bool exists{false};
    mode_t mode{0};
    uid_t uid{0};
    std::string link;
    std::string content;
    bool operator==(const Entry& o) const {
        return exists == o.exists && mode == o.mode && uid == o.uid && link == o.link && content == o.content;
    }
};

// Describes the path itself, never what a link points to: lstat also finds a dangling link, which
// stat would report as missing.
Entry Look(const std::string& path) {
    Entry e;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return e;
    }
    e.exists = true;
    e.mode = st.st_mode;
    e.uid = st.st_uid;
    if (S_ISLNK(st.st_mode)) {
        // readlink writes no terminating zero, so the text is cut by the returned length; a
        // failure (-1) leaves the link text empty.
        char buf[4096];
        ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
        e.link.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        e.content = bagtest::ReadAll(path);
    }
    return e;
}

enum class Plant { kLinkToVictim, kDanglingLink, kForeignFile };

// Gives the trace text that tells which round of Check failed; the return after the switch serves
// only a value outside the enumerators.
const char* Name(Plant p) {
    switch (p) {
        case Plant::kLinkToVictim:
            return "link to a victim file";
        case Plant::kDanglingLink:
            return "link to a missing file";
        case Plant::kForeignFile:
            return "file of another user";
    }
    return "";
}

class PlantedFiles : public ::testing::Test {
  protected:
    // Prepares two inputs in the shared directory, an unfinished recording and a finished bag, and
    // keeps their bytes for later comparison. The skip leaves SetUp at once, and gtest then does
    // not run the test body.
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: files of another user are planted";
        }
        shared_ = dir_ / "shared";
        ASSERT_EQ(mkdir(shared_.c_str(), 0777), 0);
        // The umask can take bits away from mkdir's mode, so chmod sets the exact mode, sticky bit
        // included.
        ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
        victim_ = dir_ / "victim.conf";
        bagtest::WriteAll(victim_, "precious\n");
        // A recording killed mid-chunk, and a finished bag made from it.
        active_ = shared_ + "/rec.bag.active";
        auto writer = Process::Start({{Bin("bag_kill_writer"), active_, "60", "0"}, {}, {}, ""});
        ASSERT_TRUE(writer->WaitForStdout("ready", 20000)) << writer->Stderr();
        // SIGKILL cannot be caught, so the writer gets no chance to finish the bag. The bytes are
        // read only after Wait, when the writer should no longer be changing the file.
        writer->Signal(SIGKILL);
        writer->Wait(5000);
        activeBytes_ = bagtest::ReadAll(active_);
        // The repair writes into a private directory, so that rec_repair.bag does not yet exist in
        // the shared one, where the tests plant at that very name.
        const std::string made = dir_ / "made";
        ASSERT_EQ(mkdir(made.c_str(), 0700), 0);
        TixBagFix fix(FixOptions{active_, made});
        ASSERT_TRUE(fix.Fix());
        finished_ = shared_ + "/full.bag";
        bagtest::WriteAll(finished_, bagtest::ReadAll(made + "/rec_repair.bag"));
        finishedBytes_ = bagtest::ReadAll(finished_);
        messages_ = bagcheck::Check(finished_).messages.size();
        // With zero messages, the later count comparisons would also accept an empty bag.
        ASSERT_GT(messages_, 0u);
    }

    void PlantAt(const std::string& path, Plant p) {
        switch (p) {
            case Plant::kLinkToVictim:
                ASSERT_EQ(symlink(victim_.c_str(), path.c_str()), 0);
                break;
            case Plant::kDanglingLink:
                // The target is never created here, so if it exists later, the operation wrote
                // through the link.
                ASSERT_EQ(symlink((dir_ / "created-by-root").c_str(), path.c_str()), 0);
                break;
            case Plant::kForeignFile:
                bagtest::WriteAll(path, "foreign\n");
                ASSERT_EQ(chown(path.c_str(), kForeign, kForeign), 0);
                // Writable for everyone, set by chmod because the umask may have narrowed the mode
                // at creation.
                ASSERT_EQ(chmod(path.c_str(), 0666), 0);
                break;
        }
        // lchown changes the owner of the link itself. Plain chown would follow it, giving the
        // victim file away in one case and failing on the missing target in the other. For the
        // regular file it only repeats the chown above.
        ASSERT_EQ(lchown(path.c_str(), kForeign, kForeign), 0);
    }

    // Runs `op` with each kind of entry planted at each of `names`: it must
    // fail and leave everything as it found it. Then, with nothing planted,
    // it must succeed and write a root-owned 0600 bag of `expected` messages
    // at names[0].
    void Check(const std::vector<std::string>& names, const std::function<bool()>& op, std::size_t expected) {
        // Two names and three kinds of entry make six rounds. Each one must end with all names
        // free again, because symlink fails on a name that exists.
        for (const std::string& at : names) {
            for (Plant p : {Plant::kLinkToVictim, Plant::kDanglingLink, Plant::kForeignFile}) {
                SCOPED_TRACE(at + ": " + Name(p));
                PlantAt(at, p);
                const Entry planted = Look(at);
                // Also records the names where nothing is planted. With a link at names[0], the
                // entry for names[1] is a missing one, so a temporary file left there by the
                // failed operation shows up as a change.
                std::vector<Entry> others;
                for (const std::string& n : names) {
                    others.push_back(Look(n));
                }
                EXPECT_FALSE(op());
                for (std::size_t i = 0; i < names.size(); ++i) {
                    EXPECT_EQ(Look(names[i]), others[i]) << names[i] << " changed";
                }
                EXPECT_EQ(Look(at), planted);
                EXPECT_EQ(bagtest::ReadAll(victim_), "precious\n");
                EXPECT_FALSE(bagtest::Exists(dir_ / "created-by-root"));
                EXPECT_EQ(bagtest::ReadAll(active_), activeBytes_);
                EXPECT_EQ(bagtest::ReadAll(finished_), finishedBytes_);
                // unlink removes the link and not its target. It is asserted because a leftover
                // entry would spoil the next round.
                ASSERT_EQ(unlink(at.c_str()), 0);
                for (const std::string& n : names) {
                    EXPECT_FALSE(Look(n).exists) << n << " left behind";
                }
            }
        }
        ASSERT_TRUE(op());
        const Entry out = Look(names[0]);
        EXPECT_TRUE(S_ISREG(out.mode));
        EXPECT_EQ(out.uid, 0u);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of
        // those may be set either.
        EXPECT_EQ(out.mode & 07777, 0600u);
        const auto check = bagcheck::Check(names[0]);
        ASSERT_TRUE(check.ok) << check.error;
        EXPECT_EQ(check.messages.size(), expected);
        // Our own earlier output is not replaced either: refused, left as it was.
        const Entry first = Look(names[0]);
        // The output of the successful run now occupies names[0], so the same operation has to
        // fail. names[1] must be free afterwards, which is why callers pass the final name first
        // and the temporary name second.
        EXPECT_FALSE(op());
        EXPECT_EQ(Look(names[0]), first);
        EXPECT_FALSE(Look(names[1]).exists);
    }

    tix::e2e::TempDir dir_{"tix-planted"};
    std::string shared_;
    std::string victim_;
    std::string active_;
    std::string activeBytes_;
    std::string finished_;
    std::string finishedBytes_;
    std::size_t messages_{0};
};

TEST_F(PlantedFiles, RepairNeverWritesThroughOrOverAPlantedName) {
    const std::vector<std::string> names = {shared_ + "/rec_repair.bag", shared_ + "/rec_repair.bag.active"};
    std::vector<FixPrintType> reports;
    auto op = [&] {
        TixBagFix fix(FixOptions{active_, shared_});
        fix.RegPrintCallback([&](FixPrintType t, const FixEchoInfo&) { reports.push_back(t); });
        return fix.Fix();
    };
    Check(names, op, messages_);
}

TEST_F(PlantedFiles, ExtractionNeverWritesThroughOrOverAPlantedName) {
    const std::vector<std::string> names = {shared_ + "/out.bag", shared_ + "/out.bag.active"};
    auto op = [&] {
        // The output is given without an extension; the bag is expected at out.bag, the first
        // entry of names.
        TixBagExtractor extractor(ExtractorOptions{finished_, shared_ + "/out", {}, 0, 0, 1000, ""});
        return extractor.Extract() == TixBagExtractor::SUCCESS;
    };
    Check(names, op, messages_);
}

// The tixbag tool itself: a planted link makes it say which name it refuses
// and why, exit 255 and leave the link's target alone; with nothing planted
// it succeeds without an error line.
TEST_F(PlantedFiles, TheToolNamesWhatItRefusesAndSucceedsCleanly) {
    // One command line with one planted link. plantAt is either the output itself or the output
    // with .active added, and the two give different refusal texts.
    struct Case {
        std::vector<std::string> argv;
        std::string output;   // the bag it writes
        std::string plantAt;  // where the link goes
        std::string refusal;  // what stderr must say
        std::string shown;    // what the user sees: the refused name, then why
    };
    const std::string fixed = shared_ + "/rec_repair.bag";
    const std::string out = shared_ + "/out.bag";
    const std::vector<Case> cases = {
        {{Bin("tixbag"), "fix", active_, "--path", shared_},
         fixed,
         fixed,
         "'" + fixed + "' is not replaced: it is a symbolic link",
         "[ERROR]: Open invalid path : " + fixed + "\n[ERROR]: '" + fixed +
             "' is not replaced: it is a symbolic link\n"},
        {{Bin("tixbag"), "fix", active_, "--path", shared_},
         fixed,
         fixed + ".active",
         "'" + fixed + ".active': temporary file exists",
         "[ERROR]: Open invalid path : " + fixed + ".active\n[ERROR]: '" + fixed +
             ".active': temporary file exists"},
        {{Bin("tixbag"), "extract", finished_, shared_ + "/out"},
         out,
         out,
         "'" + out + "' is not replaced: it is a symbolic link",
         "[ERROR]: Cannot write data to file '" + shared_ + "/out'\n[ERROR]: '" + out +
             "' is not replaced: it is a symbolic link\n"},
        {{Bin("tixbag"), "extract", finished_, shared_ + "/out"},
         out,
         out + ".active",
         "'" + out + ".active': temporary file exists",
         "[ERROR]: Cannot write data to file '" + shared_ + "/out'\n[ERROR]: '" + out +
             ".active': temporary file exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[1] + " with a link at " + c.plantAt);
        PlantAt(c.plantAt, Plant::kLinkToVictim);
        const auto refused = tix::e2e::RunProgram({c.argv, {}, {}, ""}, 60000);
        EXPECT_EQ(refused.status, 255) << refused.err;
        // The reason is looked for in stderr and the longer user-facing text in stdout. Both are
        // substring searches, so other output around them does not matter.
        EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
        EXPECT_NE(refused.out.find(c.shown), std::string::npos) << refused.out;
        EXPECT_EQ(bagtest::ReadAll(victim_), "precious\n");
        // Still a link with the same target, so it was neither removed nor replaced by a bag.
        EXPECT_EQ(Look(c.plantAt).link, victim_);
        ASSERT_EQ(unlink(c.plantAt.c_str()), 0);
        // With the link gone, both names must be free: the refused run may leave neither a bag nor
        // a temporary file.
        EXPECT_FALSE(Look(c.output).exists);
        EXPECT_FALSE(Look(c.output + ".active").exists);

        // The same command line again, now with nothing planted, shows that the link alone caused
        // the refusal.
        const auto done = tix::e2e::RunProgram({c.argv, {}, {}, ""}, 60000);
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(done.err.find("recording the same file name"), std::string::npos) << done.err;
        const auto check = bagcheck::Check(c.output);
        ASSERT_TRUE(check.ok) << check.error;
        EXPECT_EQ(check.messages.size(), messages_);
        // Cases share an output name in pairs, so a bag left here would make the next symlink fail
        // or trip the check that the output is absent.
        ASSERT_EQ(unlink(c.output.c_str()), 0);
    }
    // Compared once, after all refused and successful runs, since no case may alter its input.
    EXPECT_EQ(bagtest::ReadAll(active_), activeBytes_);
    EXPECT_EQ(bagtest::ReadAll(finished_), finishedBytes_);
}

}  // namespace
