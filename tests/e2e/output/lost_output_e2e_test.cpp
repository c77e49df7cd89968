// The programs of the tree, run for real with their standard output on
// /dev/full, on a full disk and closed: the answer is lost, so each says so on
// standard error and exits 255. With a pipe each exits as it always does.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "own_pid_namespace.h"
#include "process.h"
#include "tix/base/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace base = tix::base;
using namespace tix::e2e;
using base::ChildResult;
using base::ChildStream;

// The program with its arguments; "@DIR" stands for the test's folder (the
// copies the programs read), "@RUN" for a fresh folder of each run. status:
// the exit status with a pipe.
struct Case {
    std::vector<std::string> argv;
    int status;
};

const Case kCases[] = {
    {{"tixbag", "--help"}, 0},
    {{"tixbag", "info", "@DIR/in.bag"}, 0},
    {{"tixevent", "--help"}, 0},
    {{"tixfield", "--help"}, 0},
    {{"tixmethod", "--help"}, 0},
    {{"tixmethod", "call", "/m", "1"}, 255},  // no daemon: the busy line
    {{"tixservice", "--help"}, 0},
    {{"tixnode", "--help"}, 0},
    {{"tixnode", "list"}, 255},
    {{"tixdecode", "--msg-dir", "@DIR/msg", "--show", "/demo/Tick"}, 0},
    {{"wardend", "-x"}, 1},
    {{"kibo", "@DIR/root/opt/usr/kibo/config.json"}, 0},
    {{"netseg", "10.1.2.3", "255.255.0.0"}, 0},
    {{"msgclosure", "@DIR/msg", "/demo/Tick"}, 0},
    {{"eventconv", "dds"}, 0},
    {{"records_demo"}, 0},
    {{"tix_make_reference_bags", "@RUN"}, 0},
    {{"tix_demo_app", "--seconds", "0"}, 0},
    {{"pubsub_publisher", "1", "1", "1"}, 0},
    {{"tix_tools_demo"}, 255},  // no daemon
};

const char kLost[] = "[ERROR]: Cannot write the output: ";

const char kKiboConfig[] =
    R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [], "analyzeMode": [],
 "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}}})";

std::string Name(const Case& c) {
    std::string name;
    for (const auto& word : c.argv) {
        name += (name.empty() ? "" : " ") + word;
    }
    return name;
}

class LostOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy_file(fs::path(TIX_DATA_DIR) / "bag/v270.bag", dir_ / "in.bag");
        fs::create_directories(dir_ / "msg");
        for (const auto& entry : fs::directory_iterator(DEMO_MSG_DIR)) {
            if (entry.is_regular_file()) {
                fs::copy_file(entry.path(), fs::path(dir_ / "msg") / entry.path().filename());
            }
        }
        fs::create_directories(dir_ / "root/opt/usr/kibo");
        WriteFile(dir_ / "root/opt/usr/kibo/config.json", kKiboConfig);
        fs::create_directories(dir_ / "rt");
        fs::create_directories(dir_ / "logs");
    }

    // One run with standard output as mode says (path: the file of kFile).
    ChildResult Run(const Case& c, ChildStream mode, const std::string& path = "") {
        const std::string run = dir_ / ("run" + std::to_string(++runs_));
        fs::create_directories(run);
        base::ChildOptions o;
        for (std::string word : c.argv) {
            for (const auto& [mark, value] :
                 {std::make_pair("@DIR", dir_.Path()), std::make_pair("@RUN", run)}) {
                if (word.rfind(mark, 0) == 0) {
                    word = value + word.substr(std::strlen(mark));
                }
            }
            o.argv.push_back(word);
        }
        o.argv[0] = Bin(c.argv[0]);
        o.env = {{"TIX_RUNTIME_DIR", dir_ / "rt"},
                 {"TIX_SYSROOT", dir_ / "root"},
                 {"TIX_LOG_FILE", LogOf(runs_)},
                 {"PATH", "/usr/bin:/bin"}};
        o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK", "TIX_JSON"};
        o.stdoutMode = mode;
        o.stdoutPath = path;
        o.stderrMode = ChildStream::kCapture;
        o.timeoutMs = 60000;
        return base::RunChild(o);
    }

    std::string LogOf(int run) const { return dir_ / ("logs/" + std::to_string(run) + ".log"); }

    // Every case loses its answer written to file(n), n counting the cases:
    // exit 255 and the line with the reason.
    template <typename File>
    void ExpectEveryAnswerLost(File file, const std::string& reason) {
        int n = 0;
        for (const Case& c : kCases) {
            SCOPED_TRACE(Name(c));
            const ChildResult r = Run(c, ChildStream::kFile, file(++n));
            EXPECT_EQ(r.Status(), 255) << r.err;
            EXPECT_NE(r.err.find(kLost + reason + "\n"), std::string::npos) << r.err;
        }
    }

    TempDir dir_{"tix-e2e-lost-output"};
    int runs_{0};
};

TEST_F(LostOutput, AnAnswerThatIsWrittenEndsAsAlways) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Name(c));
        const ChildResult r = Run(c, ChildStream::kCapture);
        EXPECT_EQ(r.Status(), c.status) << r.out << r.err;
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(r.err.find(kLost), std::string::npos) << r.err;
    }
}

TEST_F(LostOutput, DevFullIsAFailureSaidOnStandardError) {
    ExpectEveryAnswerLost([](int) { return std::string("/dev/full"); }, std::strerror(ENOSPC));
}

// A closed standard output: the answer goes nowhere, not into a file that
// took descriptor 1, such as the log file the program opens first.
TEST_F(LostOutput, AClosedStandardOutputIsAFailureAndNoFileTakesItsPlace) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Name(c));
        const ChildResult answered = Run(c, ChildStream::kCapture);
        const std::string firstLine = answered.out.substr(0, answered.out.find('\n'));
        ASSERT_FALSE(firstLine.empty()) << answered.err;
        const ChildResult r = Run(c, ChildStream::kClosed);
        EXPECT_EQ(r.Status(), 255) << r.err;
        EXPECT_NE(r.err.find(kLost + std::string(std::strerror(EBADF)) + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(LogOf(runs_)).find(firstLine), std::string::npos) << "the answer went to the log";
    }
}

// A file on a disk that is full: a small tmpfs, filled up, in this program's
// own mount namespace.
TEST_F(LostOutput, AFullDiskIsAFailure) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    const std::string disk = dir_ / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    {
        const std::string block(4096, 'x');
        std::ofstream fill(disk + "/fill", std::ios::binary);
        const auto size = static_cast<std::streamsize>(block.size());
        for (int i = 0; i < 1024 && fill.write(block.data(), size).flush(); ++i) {
        }
    }
    ExpectEveryAnswerLost([&disk](int n) { return disk + "/out" + std::to_string(n); },
                          std::strerror(ENOSPC));
    EXPECT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0) << std::strerror(errno);
}

}  // namespace
