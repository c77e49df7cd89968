#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "kibo/utils/output_file.h"
#include "kibo/utils/utils.h"
#include "tix/testsupport/temp_dir.h"

namespace kibo {
namespace {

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

}  // namespace
}  // namespace kibo
