#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kibo/utils/command.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"
#include "tix/testsupport/temp_dir.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Restores the process umask, which the cases clear so that the mode given to open
// shows whole.
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST(KiboOutputFile, ModeLinksAndAppendOrTruncate) {
    tix::testsupport::TempDir dir("kibo-output-file");
    UmaskScope umask(0);
    struct Case {
        const char* name;
        OutputMode mode;
        const char* before;  // nullptr: no file; "@link": a link to a victim file
        bool opens;
        const char* after;
        mode_t fileMode;
    } cases[] = {
        {"new_truncate", OutputMode::kTruncate, nullptr, true, "text", 0600},
        {"new_append", OutputMode::kAppend, nullptr, true, "text", 0600},
        {"old_truncate", OutputMode::kTruncate, "old-old ", true, "text", 0600},  // a new file in its place
        {"old_append", OutputMode::kAppend, "old ", true, "old text", 0644},
        {"link_truncate", OutputMode::kTruncate, "@link", false, nullptr, 0},
        {"link_append", OutputMode::kAppend, "@link", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        const std::string victim = dir / (std::string(c.name) + ".victim");
        if (c.before != nullptr && std::string(c.before) == "@link") {
            Put(victim, "victim");
            ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
        } else if (c.before != nullptr) {
            Put(path, c.before);
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        }
        std::string reason;
        EXPECT_EQ(WriteOutputFile(path, "text", c.mode, &reason), c.opens) << c.name;
        if (c.opens) {
            EXPECT_EQ(Slurp(path), c.after) << c.name;
            EXPECT_EQ(ModeOf(path), c.fileMode) << c.name;  // an appended file keeps its mode
        } else {
            EXPECT_FALSE(reason.empty()) << c.name;
            EXPECT_EQ(Slurp(victim), "victim") << c.name;
            EXPECT_EQ(ModeOf(victim), mode_t{0666}) << c.name;
        }
    }
    // The descriptor is not handed to programs this process starts.
    const tix::base::UniqueFd fd = OpenOutputFile(dir / "cloexec", OutputMode::kAppend);
    ASSERT_TRUE(fd.Valid());
    EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_FALSE(OpenOutputFile(dir / "missing/file", OutputMode::kTruncate).Valid());
}

TEST(KiboOutputFile, CsvTablesAreReplacedWholeAndRefuseALink) {
    tix::testsupport::TempDir dir("kibo-output-csv");
    UmaskScope umask(0);
    const std::string table = dir / "table.csv";
    std::string error;
    ASSERT_TRUE(SaveCsvText(table, "a,b\n", &error)) << error;
    ASSERT_TRUE(SaveCsvText(table, "c\n", &error)) << error;
    EXPECT_EQ(Slurp(table), "c\n");
    EXPECT_EQ(ModeOf(table), mode_t{0600});
    EXPECT_NE(ModeOf(table + ".tmp"), mode_t{0600});  // no temporary left (mode 0: absent)

    const std::string victim = dir / "victim";
    Put(victim, "victim");
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "link.csv").c_str()), 0);
    EXPECT_FALSE(SaveCsvText(dir / "link.csv", "x\n", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Slurp(victim), "victim");
}

// The seconds of a cost-time line of the tag and spelling; -1 when the line has another form.
double CostSeconds(const std::string& line, const std::string& head) {
    const std::string prefix = head + " time: ";
    const std::regex figure(R"(\d+(\.\d{1,3})?s\n)");
    if (line.compare(0, prefix.size(), prefix) != 0 ||
        !std::regex_match(line.substr(prefix.size()), figure)) {
        return -1;
    }
    return std::stod(line.substr(prefix.size()));
}

TEST(KiboOutputFile, CostTimeLinesKeepBothSpellings) {
    const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
    // The tag as the missions keep it, with its trailing blank or without.
    EXPECT_GE(CostSeconds(CostTimeLine("[CpuCollector] ", start), "[CpuCollector] cost"), 1.5);
    EXPECT_GE(CostSeconds(CostTimeLine("[CpuCollector]", start), "[CpuCollector] cost"), 1.5);
    const std::string capital = CostTimeLine("[CpuPeakCollector] ", start, CostTimeSpelling::kCapital);
    EXPECT_GE(CostSeconds(capital, "[CpuPeakCollector] Cost"), 1.5) << capital;

    tix::testsupport::TempDir dir("kibo-output-cost");
    const std::string out = dir.Path() + "/";
    ASSERT_EQ(::mkdir((out + "env_info").c_str(), 0700), 0);
    ASSERT_TRUE(Utils::RecordCostTime(out, "[A] ", start));
    ASSERT_TRUE(Utils::RecordCostTime(out, "[B]", start, CostTimeSpelling::kCapital));
    const std::string log = Slurp(out + "env_info/time_cost.log");
    const std::size_t cut = log.find('\n') + 1;
    EXPECT_GE(CostSeconds(log.substr(0, cut), "[A] cost"), 1.5) << log;
    EXPECT_GE(CostSeconds(log.substr(cut), "[B] Cost"), 1.5) << log;
}

// Writes cut short by a file-size limit (what a full disk does: part of the text lands,
// then the write fails) while the object lives; SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, signal_);
    }

  private:
    struct rlimit old_ {};
    void (*signal_)(int);
};

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(KiboOutputFile, AWriteCutShortLeavesTheFileAsItWas) {
    tix::testsupport::TempDir dir("kibo-output-cut");
    // Above the limit, which stays above what the captured standard error takes.
    const std::string big(8192, 'x');
    struct Case {
        const char* name;
        OutputMode mode;
        const char* before;  // nullptr: no file
    } cases[] = {
        {"old_append", OutputMode::kAppend, "old\n"},
        {"new_append", OutputMode::kAppend, nullptr},
        {"old_truncate", OutputMode::kTruncate, "old\n"},
        {"new_truncate", OutputMode::kTruncate, nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        if (c.before != nullptr) {
            Put(path, c.before);
        }
        std::string reason;
        bool written = true;
        {
            FileSizeLimit limit(4096);
            written = WriteOutputFile(path, big, c.mode, &reason);
        }
        EXPECT_FALSE(written) << c.name;
        EXPECT_EQ(reason, std::strerror(EFBIG)) << c.name;
        if (c.before != nullptr) {
            EXPECT_EQ(Slurp(path), c.before) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;  // no empty file
        }
    }
    // Nothing but the two old files: no temporary is left.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"old_append", "old_truncate"}));

    // A writer tells its first failure under the mission's tag and refuses the rest.
    OutputWriter writer("[Mission]");
    testing::internal::CaptureStderr();
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(writer.Write(dir / "old_append", big, OutputMode::kAppend));
    }
    EXPECT_FALSE(writer.Write(dir / "later", "small\n", OutputMode::kAppend));
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Mission] writing " + (dir / "old_append") + " failed: " + std::strerror(EFBIG) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "later"));
}

// A file another user put at the name of an output file is not written into: the
// tree's folders keep others out, and this holds where they could not.
TEST(KiboOutputFile, AFileOfAnotherUserIsNotWrittenInto) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a file of another user can be made only as root";
    }
    tix::testsupport::TempDir dir("kibo-output-owner");
    const std::string path = dir / "record.data";
    Put(path, "planted\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    for (OutputMode mode : {OutputMode::kAppend, OutputMode::kTruncate}) {
        errno = 0;
        EXPECT_FALSE(OpenOutputFile(path, mode).Valid());
        EXPECT_EQ(errno, EPERM);
    }
    std::string reason;
    EXPECT_FALSE(WriteOutputFile(path, "kibo's line\n", OutputMode::kAppend, &reason));
    EXPECT_EQ(reason, std::strerror(EPERM));
    EXPECT_EQ(Slurp(path), "planted\n");
}

// A cycle of a sampling loop that cannot be written whole is taken back from every file
// it wrote; the cycles before stay.
TEST(KiboOutputFile, ACycleThatFailsIsTakenBackFromEveryFile) {
    tix::testsupport::TempDir dir("kibo-output-cycle");
    const std::string big(8192, 'x');
    OutputWriter writer("[Mission]");
    writer.StartCycle();
    ASSERT_TRUE(writer.Write(dir / "log", "cycle 1\n", OutputMode::kAppend));
    ASSERT_TRUE(writer.Write(dir / "table", "table 1\n", OutputMode::kTruncate));
    writer.StartCycle();
    ASSERT_TRUE(writer.Write(dir / "log", "cycle 2\n", OutputMode::kAppend));
    ASSERT_TRUE(writer.Write(dir / "new", "cycle 2\n", OutputMode::kAppend));
    ASSERT_TRUE(writer.Write(dir / "made", "cycle 2\n", OutputMode::kTruncate));
    testing::internal::CaptureStderr();
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(writer.Write(dir / "smaps", big, OutputMode::kAppend));
    }
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(Slurp(dir / "log"), "cycle 1\n");
    EXPECT_EQ(Slurp(dir / "table"), "table 1\n");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"log", "table"}));
}

// Threads that make the same folders at once (collectors of one family run in parallel)
// all succeed; every folder made is 0700 whatever the umask.
TEST(KiboOutputFile, FoldersMadeAtOnceByManyThreadsAreNoFailure) {
    tix::testsupport::TempDir dir("kibo-output-dirs");
    UmaskScope umask(0);
    constexpr int kThreads = 12;
    for (int round = 0; round < 40; ++round) {
        const std::string path = dir / (std::to_string(round) + "/raw_data/mem/");
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                if (!Utils::CreateDirectory(path)) {
                    failed.fetch_add(1);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        ASSERT_EQ(failed.load(), 0) << path;
        for (const std::string& made : {dir / std::to_string(round), path}) {
            EXPECT_EQ(ModeOf(made.back() == '/' ? made.substr(0, made.size() - 1) : made), 0700U) << made;
        }
    }
}

TEST(KiboOutputFile, AFolderMustBeOneItself) {
    tix::testsupport::TempDir dir("kibo-output-dir-kinds");
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "target");
    Put(dir / "file", "x");
    fs::create_directory_symlink(dir / "target", dir / "link");
    struct Case {
        const char* path;
        bool made;
    } cases[] = {
        {"real", true},       // exists: nothing made, true
        {"a/b/c/", true},     // every missing parent
        {"file", false},      // a file at the name
        {"file/sub", false},  // a file on the way
        {"link", false},      // a link at the name is no folder of the tree
        {"link/sub", true},   // a link above it is the system's (a mount point)
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::CreateDirectory(dir / c.path), c.made) << c.path;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[kibo_utils] Failed to create directory : " + (dir / "link") +
                       ", error code:it is a symbolic link\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir / "target/sub"));
}

// What a tool wrote into the tree while the disk ran full is cut back to what the file
// held before the tool ran, or removed when that was nothing; while the disk has room
// and the tool said nothing of it, the file stays as the tool left it.
TEST(KiboOutputFile, AToolsFileOnAFullDiskIsTakenBack) {
    tix::testsupport::TempDir dir("kibo-output-tool");
    const std::string full = std::string("perf: write failure on standard output: ") + std::strerror(ENOSPC);
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        const char* err;
        bool kept;
        const char* after;  // nullptr: no file
    } cases[] = {
        {"appended", "whole line\n", full.c_str(), false, "whole line\n"},
        {"new", nullptr, full.c_str(), false, nullptr},
        {"emptied", "", full.c_str(), false, nullptr},
        {"room", "whole line\n", "warning: nothing to do with the disk", true, "whole line\n7ff62cb1638f [u"},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        if (c.before != nullptr) {
            Put(path, c.before);
        }
        const ToolOutput output(path);
        std::ofstream(path, std::ios::binary | std::ios::app) << "7ff62cb1638f [u";
        std::string reason;
        EXPECT_EQ(output.Settle(c.err, &reason), c.kept) << c.name;
        EXPECT_EQ(reason, c.kept ? "" : std::strerror(ENOSPC)) << c.name;
        if (c.after == nullptr) {
            EXPECT_FALSE(fs::exists(path)) << c.name;
        } else {
            EXPECT_EQ(Slurp(path), c.after) << c.name;
        }
    }
}

// A program's redirected output is taken back by the runner when the program said the
// disk is full, the line fails with the file named, and the mission's reason says so.
TEST(KiboOutputFile, ALineWhoseOutputWasLostFailsWithTheReason) {
    tix::testsupport::TempDir dir("kibo-output-line");
    const std::string path = dir / "tool.log";
    Command line{"sh", "-c",
                 std::string("printf 'cut mid-li'; echo 'write error: ") + std::strerror(ENOSPC) + "' >&2"};
    line.RedirectStdout(path, false);
    testing::internal::CaptureStderr();
    const CommandResult r = RunTool(line);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.outputLost, path + ": " + std::strerror(ENOSPC));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_NE(err.find("[kibo_utils] writing " + path + " failed: " + std::strerror(ENOSPC) + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(ToolReason(r).rfind(path + ": " + std::strerror(ENOSPC) + " (status 1)", 0), 0U)
        << ToolReason(r);
}

TEST(KiboOutputSet, FilesComeInPlaceWholeAtCommitOrNotAtAll) {
    tix::testsupport::TempDir dir("kibo-output-set");
    UmaskScope umask(0);
    const std::string a = dir / "a.data";
    const std::string b = dir / "b.csv";
    Put(a, "earlier analysis\n");
    ASSERT_EQ(::chmod(a.c_str(), 0644), 0);
    {
        OutputSet set("[Analyzer] ");
        ASSERT_TRUE(set.Add(a, "1\n"));
        ASSERT_TRUE(set.Add(b, "x\n"));
        ASSERT_TRUE(set.Add(a, "2\n"));
        EXPECT_EQ(Slurp(a), "earlier analysis\n");  // not before Commit
        EXPECT_FALSE(std::filesystem::exists(b));
        ASSERT_TRUE(set.Commit());
        // The set starts afresh after Commit; its end without one keeps the files.
        ASSERT_TRUE(set.Add(a, "dropped\n"));
    }
    EXPECT_EQ(Slurp(a), "1\n2\n");
    EXPECT_EQ(Slurp(b), "x\n");
    EXPECT_EQ(ModeOf(a), mode_t{0600});
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.data", "b.csv"}));

    // A file put in place early is read back and added to where it lies.
    OutputSet early("[Analyzer] ");
    ASSERT_TRUE(early.Add(b, "y\n"));
    ASSERT_TRUE(early.Publish(b));
    EXPECT_EQ(Slurp(b), "y\n");
    ASSERT_TRUE(early.Add(b, "z\n"));
    ASSERT_TRUE(early.Commit());
    EXPECT_EQ(Slurp(b), "y\nz\n");

    // A link planted at a name fails the set once, at Commit: the link's target and
    // every file not yet in place stay as they were, and no temporary is left.
    const std::string victim = dir / "victim";
    Put(victim, "victim");
    const std::string link = dir / "link.data";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    OutputSet refused("[Analyzer] ");
    ASSERT_TRUE(refused.Add(link, "1\n"));
    ASSERT_TRUE(refused.Add(a, "3\n"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(refused.Commit());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Analyzer] writing " + link + " failed: it is not a regular file\n");
    EXPECT_EQ(Slurp(victim), "victim");
    EXPECT_EQ(Slurp(a), "1\n2\n");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.data", "b.csv", "link.data", "victim"}));
}

}  // namespace
}  // namespace kibo
