// The real kibo with real top, ps and /proc writing its output tree: collectors of one
// family listed several times in the parallel mode create their folder at once, and
// under umask 000 every folder is 0700 and every file 0600, closed to another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kibo_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

constexpr uid_t kOtherUser = 65534;

std::string Config(const std::string& parallel, const std::string& collect) {
    return R"({"ManagerParam": {"parallelCollectMode": [)" + parallel + R"(], "collectMode": [)" + collect +
           R"(], "analyzeMode": [], "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}},
 "CpuCollector": {"job": ["global", "core"], "interval": 0.1, "count": 1, "process": [],
                  "thread_collector": false, "json_output": true},
 "MemCollector": {"job": ["system_mem"], "count": 1, "interval": 1, "process": []}})";
}

class KiboOutputTree : public ::testing::Test, protected KiboTree {
  protected:
    KiboOutputTree() : KiboTree("kibo_tree", Proc::kLink, "kibo-tree-e2e") {}
};

// Eight CPU and four memory collectors at once: each family's folder is made by one of
// them and found by the others, and no run fails on it.
TEST_F(KiboOutputTree, CollectorsListedSeveralTimesShareTheirFolder) {
    std::string parallel;
    for (int i = 0; i < 12; ++i) {
        parallel += std::string(i == 0 ? "" : ", ") + (i % 3 == 2 ? "\"MemCollector\"" : "\"CpuCollector\"");
    }
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        fs::remove_all(root_ + "/opt/usr/mnt");
        const RunResult r = KiboTree::Run(Config(parallel, ""), 120000);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(Has(r.err, "Failed to create directory")) << r.err;
        const std::string tree = RunDir();
        ASSERT_FALSE(tree.empty());
        EXPECT_TRUE(fs::is_directory(tree + "raw_data/cpu"));
        EXPECT_TRUE(fs::is_directory(tree + "raw_data/mem"));
    }
}

// What a child running as another user can do in the folder: create a file, or move
// the file away.
struct OtherUser {
    bool creates;
    bool renames;
};

OtherUser TryAsOtherUser(const std::string& dir, const std::string& file) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {true, true};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        char result[2] = {'1', '1'};
        if (::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0) {
            const std::string planted = dir + "/planted";
            std::FILE* f = std::fopen(planted.c_str(), "w");
            result[0] = f != nullptr ? '1' : '0';
            if (f != nullptr) {
                std::fclose(f);
            }
            result[1] = std::rename(file.c_str(), (dir + "/moved").c_str()) == 0 ? '1' : '0';
        }
        (void)!::write(pipeFds[1], result, 2);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char result[2] = {'1', '1'};
    const bool read = ::read(pipeFds[0], result, 2) == 2;
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    return {!read || result[0] == '1', !read || result[1] == '1'};
}

TEST_F(KiboOutputTree, UnderUmaskZeroEveryFolderIs0700AndEveryFile0600) {
    const mode_t old = ::umask(0);
    const RunResult r = KiboTree::Run(Config("", R"("CpuCollector", "MemCollector")"), 120000);
    ::umask(old);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string tree = RunDir();
    ASSERT_FALSE(tree.empty());
    std::size_t files = 0;
    for (const std::string& dir : {root_ + "/opt/usr/mnt", root_ + "/opt/usr/mnt/kibo", tree}) {
        EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all) << dir;
    }
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
        const fs::perms mode = fs::symlink_status(e.path()).permissions();
        if (e.is_directory()) {
            EXPECT_EQ(mode, fs::perms::owner_all) << e.path();
        } else {
            EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << e.path();
            ++files;
        }
    }
    EXPECT_GT(files, 8U);
    if (::geteuid() != 0) {
        GTEST_SKIP() << "uid " << kOtherUser << " can be tried only as root";
    }
    // The other user can neither put a file into the memory folder nor move kibo's record
    // away, as it could in a folder open to all. The test's own folders above the tree
    // are opened to it, so that only the tree's modes stand in its way.
    for (const std::string& dir : {root_, root_ + "/opt", root_ + "/opt/usr"}) {
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0) << dir;
    }
    const std::string mem = tree + "raw_data/mem";
    const std::string record = OneFile(mem, "soc_rud_meminfo_info_");
    ASSERT_FALSE(record.empty());
    const OtherUser other = TryAsOtherUser(mem, record);
    EXPECT_FALSE(other.creates);
    EXPECT_FALSE(other.renames);
    EXPECT_TRUE(fs::exists(record));
}

}  // namespace
