/*
 * Drives the snapshot writer through its public calls and judges it by return codes, captured log
 * messages and the files left on disk. The fixture builds a fake /proc tree and a snapshot
 * directory under a temporary root; most tests then adjust config_, pass it to ApplyConfig and
 * send reports while moving now_ by hand, and the last one goes through InitTixConfig instead. The
 * system root and the time-out recorder are shared by the whole process, so TearDown resets both
 * before the next test runs.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "snapshot/sys_info_manage.h"
#include "tix/platform/proclog/msg_timeout_recorder.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

using ara::vandu::common::log::LogLevel;
using ara::vandu::common::log::LogManager;
using tix::wardend::ListenerParams;
using tix::wardend::ListenerType;
using tix::wardend::SysInfoManage;

namespace {

// A file that cannot be opened yields an empty string rather than an error, so a missing snapshot
// shows up as a failed content check in the caller.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

// A fake /proc under a temporary system root, a snapshot directory and a
// clock the test moves.
class Snapshots : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<tix::testsupport::TempDir>("tixsnap");
        root_ = temp_->Path();
        ASSERT_EQ(system(("mkdir -p " + root_ + "/proc/net " + root_ + "/proc/123 " + root_ + "/proc/124 " +
                          root_ + "/snap")
                             .c_str()),
                  0);
        std::ofstream(root_ + "/proc/stat") << "cpu  1 2 3 4\ncpu0 1 2 3 4\n";
        std::ofstream(root_ + "/proc/net/dev") << "Inter-|   Receive\n  lo: 100 1 0 0";
        // The link targets need not exist: the application name comes from the text of the link,
        // whose last path component gives goodapp for pid 123 and badapp for pid 124.
        ASSERT_EQ(symlink("/opt/bin/goodapp", (root_ + "/proc/123/exe").c_str()), 0);
        ASSERT_EQ(symlink("/opt/bin/badapp", (root_ + "/proc/124/exe").c_str()), 0);
        tix::platform::SetSysRootForTest(root_);
        LogManager::GetInstance().SetLevel(LogLevel::kVerbose);
        capture_ = LogManager::GetInstance().Capture();
        // Starts beyond the ten-second window, because a new instance holds a last record time of
        // 0 and would refuse a request made before 10000.
        now_ = 20000;
        // The monotonic source reads now_ at each call, so changing the member moves time for an
        // instance that already exists. Wall time is fixed, which makes file names predictable and
        // leaves the index as their only varying part.
        snap_ = std::make_unique<SysInfoManage>(SysInfoManage::Clock{
            [this] { return now_; }, [] { return static_cast<std::time_t>(1700000000); }});
        config_.threshold = 1;
        config_.path = root_ + "/snap";
    }
    void TearDown() override {
        // Destroying the writer first ends its use of the snapshot directory before the tree is
        // removed.
        snap_.reset();
        tix::platform::SetSysRootForTest("");
        tix::platform::proclog::MsgTimeoutRecorder::GetInstance().Clear();
        ASSERT_TRUE(tix::testsupport::RemoveTree(root_));
        temp_.reset();
    }
    // Builds the listener map for one sample time-out. The pid selects the application checked
    // against the lists, while the writer and reader pids stay at 11 and 12 to match the record
    // added in the first test.
    static std::map<ListenerType, ListenerParams> Report(std::int32_t pid, const std::string& guid = "g1") {
        ListenerParams p;
        p.guid = guid;
        p.writerPid = 11;
        p.readerPid = 12;
        p.pid = pid;
        return {{ListenerType::SAMPLE_TIMEOUT, p}};
    }
    // Entries come back in directory order, which is unspecified, so the tests compare only how
    // many there are. Links count as well as regular files.
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        DIR* d = opendir((root_ + "/snap").c_str());
        for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
            if (e->d_name[0] != '.') {
                out.push_back(e->d_name);
            }
        }
        closedir(d);
        return out;
    }
    // Rebuilds the expected path from the fixed wall time. It formats local time, so the result
    // matches in whatever time zone the test runs.
    std::string Name(int index) const {
        char buf[64];
        const std::time_t t = 1700000000;
        struct tm local {};
        localtime_r(&t, &local);
        strftime(buf, sizeof(buf), "%Y-%m-%d-%H-%M-%S", &local);
        return root_ + "/snap/snapshot_" + buf + "_" + std::to_string(index) + ".log";
    }

    std::unique_ptr<tix::testsupport::TempDir> temp_;
    std::string root_;
    std::uint64_t now_{0};
    std::unique_ptr<SysInfoManage> snap_;
    SysInfoManage::SnapshotConfig config_;
    std::shared_ptr<ara::vandu::common::log::CaptureSink> capture_;
};

}  // namespace

TEST_F(Snapshots, OneRecordWithEverySectionAndASanitisedGuid) {
    config_.cpu_usage = true;
    config_.net_statistics = true;
    config_.time_delay = true;
    snap_->ApplyConfig(config_);
    // The configured path has no trailing slash; the writer must add one, since file names are
    // appended directly to the directory.
    EXPECT_EQ(snap_->LogDir(), root_ + "/snap/");
    tix::platform::proclog::MsgTimeoutRecorder::GetInstance().AddRecord(11, 12, "g\nforged",
                                                                        "timeout at 42 ms");
    // The guid contains a newline that would otherwise start a line of its own in the snapshot;
    // the section heading must show it as '?'.
    EXPECT_EQ(snap_->RegisterSysInfoCallback(Report(123, "g\nforged")), 0);
    snap_->ReleaseFile();
    ASSERT_EQ(Files().size(), 1U);
    const std::string text = Read(Name(0));
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    EXPECT_EQ(text.rfind("#WRDNSNAPSHOT V100\n#snapshot time: ", 0), 0U);
    EXPECT_NE(text.find("; monotonic time: 20000\n"), std::string::npos);
    EXPECT_EQ(Occurrences(text, "------/proc/stat------\ncpu  1 2 3 4\ncpu0 1 2 3 4\n"), 2U);
    // The fixture's net/dev ends without a newline, so the final one expected here has to be
    // supplied by the writer.
    EXPECT_NE(text.find("------/proc/net/dev------\nInter-|   Receive\n  lo: 100 1 0 0\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("------tixlagrec------\n#guid:g?forged_writerPid:11_readerPid:12\ntimeout at 42 ms\n"),
        std::string::npos);
    EXPECT_LT(text.find("/proc/net/dev"), text.find("/proc/stat"));
    // The end marker belongs to rollover; closing through ReleaseFile leaves the file without it.
    EXPECT_EQ(text.find("#END"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(Name(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_TRUE(capture_->Contains("[SnapshotConfig in tix.json][threshold=1, enable_sched_trace=false"));
    EXPECT_TRUE(capture_->Contains("[SysInfoManage][appExePath=/opt/bin/goodapp, appName=goodapp]"));
}

TEST_F(Snapshots, TenSecondWindowListsAndDisabledSnapshots) {
    snap_->ApplyConfig(config_);
    now_ = 5000;  // below the first window: refused like a repeat
    // A refused request also returns 0, so only the log message and the empty directory tell it
    // apart from a recorded one.
    EXPECT_EQ(snap_->RegisterSysInfoCallback(Report(123)), 0);
    EXPECT_TRUE(capture_->Contains("[SysInfoManage][The time difference is within ten seconds]"));
    EXPECT_TRUE(Files().empty());
    now_ = 20000;
    EXPECT_EQ(snap_->RegisterSysInfoCallback(Report(123)), 0);
    // 29999 - 20000 = 9999, one millisecond short of the window, so the file still holds a single
    // record.
    now_ = 29999;
    EXPECT_EQ(snap_->RegisterSysInfoCallback(Report(123)), 0);
    snap_->ReleaseFile();
    EXPECT_EQ(Occurrences(Read(Name(0)), "#snapshot time"), 1U);

    // White list: another application is refused but still opens a window.
    config_.white_list = {"goodapp"};
    // A new instance has its own window and file but shares now_ with the others. Its wall clock
    // is left unset, so the checks ask only whether a current file exists, not what it is called.
    auto listed = std::make_unique<SysInfoManage>(SysInfoManage::Clock{[this] { return now_; }, {}});
    listed->ApplyConfig(config_);
    now_ = 40000;
    EXPECT_EQ(listed->RegisterSysInfoCallback(Report(124)), 0);
    EXPECT_TRUE(listed->CurrentFileName().empty());
    now_ = 45000;
    // The listed application is turned away as well: the refusal at 40000 opened a window and only
    // 5000 ms have passed.
    EXPECT_EQ(listed->RegisterSysInfoCallback(Report(123)), 0);
    EXPECT_TRUE(listed->CurrentFileName().empty());
    now_ = 50000;
    // Exactly 10000 ms after 40000 is enough, so the window's upper edge is open to new requests.
    EXPECT_EQ(listed->RegisterSysInfoCallback(Report(123)), 0);
    EXPECT_FALSE(listed->CurrentFileName().empty());
    // Unreadable name: always snapshotted.
    now_ = 60000;
    capture_->Clear();
    // Pid 999 has no exe link under the fake root, so its name is empty and the white list does
    // not block it.
    EXPECT_EQ(listed->RegisterSysInfoCallback(Report(999)), 0);
    EXPECT_TRUE(capture_->Contains("[SysInfoManage][Get current process name from readlink failed]"));
    EXPECT_TRUE(capture_->Contains("[SysInfoManage][App name from GetAppExeName() is empty]"));
    listed.reset();

    config_.white_list.clear();
    config_.black_list = {"badapp"};
    auto blocked = std::make_unique<SysInfoManage>(SysInfoManage::Clock{[this] { return now_; }, {}});
    blocked->ApplyConfig(config_);
    EXPECT_EQ(blocked->RegisterSysInfoCallback(Report(124)), 0);
    EXPECT_TRUE(blocked->CurrentFileName().empty());
    EXPECT_TRUE(capture_->Contains("[SysInfoManage][App is in the userset blacklist][appName=badapp]"));
    blocked.reset();

    config_.threshold = 0;
    auto off = std::make_unique<SysInfoManage>(SysInfoManage::Clock{[this] { return now_; }, {}});
    off->ApplyConfig(config_);
    capture_->Clear();
    // Earlier instances have left files here, so the check is that the count does not change.
    const auto before = Files().size();
    EXPECT_EQ(off->RegisterSysInfoCallback(Report(123)), 0);
    EXPECT_EQ(Files().size(), before);
    const auto records = capture_->Records();
    // Must stop the test on failure, because the next lines index the first record. One record in
    // total also shows that nothing else was logged for the request.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text, "[Snapshot function in tix.json is not enabled]");
    EXPECT_EQ(records[0].tag, "Snapshot_Disabled");
    EXPECT_EQ(records[0].limit.limitValue, 500U);
}

// A link already occupies the first snapshot name. Creation has to fail instead of following it,
// which would overwrite the file it points to.
TEST_F(Snapshots, ExistingNameOrPlantedLinkIsNeverWritten) {
    snap_->ApplyConfig(config_);
    std::ofstream(root_ + "/victim") << "keep";
    ASSERT_EQ(symlink((root_ + "/victim").c_str(), Name(0).c_str()), 0);
    EXPECT_EQ(snap_->RegisterSysInfoCallback(Report(123)), -1);
    EXPECT_TRUE(
        capture_->Contains("[SysInfoManage][Recording the same file name, please check the file name]"));
    EXPECT_EQ(Read(root_ + "/victim"), "keep");
    // The next request tries again (and is refused the same way).
    now_ += 10000;
    // The -1 also proves that the request got past the window, since a refusal there would return
    // 0.
    EXPECT_EQ(snap_->RegisterSysInfoCallback(Report(123)), -1);
    ASSERT_EQ(unlink(Name(0).c_str()), 0);
    now_ += 10000;
    EXPECT_EQ(snap_->RegisterSysInfoCallback(Report(123)), 0);
    // Failed attempts do not use up an index: once the link is gone, the file is created as number
    // 0.
    EXPECT_EQ(snap_->CurrentFileName(), Name(0));
}

// Each input line is 1024 bytes, so 2100 of them make 2150400 bytes, above the 2097152 limit.
// Every request therefore fills and closes one file, and the twelve requests leave number 12 open.
TEST_F(Snapshots, RolloverPastTwoMebibytesKeepsAtMostTenFiles) {
    config_.net_statistics = true;
    snap_->ApplyConfig(config_);
    {
        std::ofstream big(root_ + "/proc/net/dev");
        const std::string line(1023, 'x');
        for (int i = 0; i < 2100; ++i) {
            big << line << '\n';
        }
    }
    for (int i = 0; i < 12; ++i) {
        now_ += 10000;
        ASSERT_EQ(snap_->RegisterSysInfoCallback(Report(123)), 0);
    }
    const std::string first = Read(Name(3));
    EXPECT_EQ(first.rfind("#WRDNSNAPSHOT V100\n", 0), 0U);
    EXPECT_EQ(first.substr(first.size() - 5), "#END\n");
    EXPECT_EQ(snap_->CurrentFileName(), Name(12));
    // The next file is opened at rollover with just its header, before any request has data for
    // it.
    EXPECT_EQ(Read(Name(12)), "#WRDNSNAPSHOT V100\n");
    // Files 0..11 were closed; the 10th, 11th and 12th rollover each removed the oldest.
    EXPECT_EQ(snap_->ClosedFiles().size(), 9U);
    // The newest closed file sits at the front. Numbers 3 to 11 remain, nine in all, and the open
    // number 12 brings the directory to ten.
    EXPECT_EQ(snap_->ClosedFiles().front(), Name(11));
    EXPECT_EQ(Files().size(), 10U);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(access(Name(i).c_str(), F_OK), 0) << i;
    }
    EXPECT_TRUE(capture_->Contains("[SysInfoManage][Current logFile num is more than 10]"));
    // A closed file the user removed is reported at the next rollover.
    ASSERT_EQ(unlink(Name(12).c_str()), 0);
    now_ += 10000;
    snap_->RegisterSysInfoCallback(Report(123));
    EXPECT_TRUE(capture_->Contains(
        "[Log file does not exist. Maybe the user deleted it][fileName=" + Name(12) + "]"));
}

TEST_F(Snapshots, MissingSchedulerFilesAndReportsWithoutTimeoutKey) {
    config_.enable_sched_trace = true;
    config_.auto_clean_sched_trace = true;
    config_.time_delay = true;
    snap_->ApplyConfig(config_);
    // An empty map still produces a snapshot, and scheduler files that cannot be opened are logged
    // without turning the result into a failure.
    EXPECT_EQ(snap_->RegisterSysInfoCallback({}), 0);
    for (const char* f : {"/proc/perf/sched_log", "/proc/perf/sched_table", "/proc/perf/sched_stacks"}) {
        EXPECT_TRUE(capture_->Contains(std::string("[SysInfoManage][Open ") + f + " failed]"));
        EXPECT_TRUE(capture_->Contains(std::string("[SysInfoManage][Write failed with ") + f + "]"));
    }
    EXPECT_TRUE(capture_->Contains("[SysInfoManage][/proc/perf/sched_ctrl is not existed]"));
    // Read while the writer still has the file open, so its output must already have been flushed.
    const std::string text = Read(Name(0));
    EXPECT_NE(text.find("------tixlagrec------\n"), std::string::npos);
    EXPECT_EQ(text.find("#guid:"), std::string::npos);

    // With the scheduler files present the trace is recorded and reset.
    ASSERT_EQ(system(("mkdir -p " + root_ + "/proc/perf").c_str()), 0);
    for (const char* f : {"sched_log", "sched_table", "sched_stacks", "sched_ctrl"}) {
        std::ofstream(root_ + "/proc/perf/" + f) << f << "\n";
    }
    now_ += 10000;
    EXPECT_EQ(snap_->RegisterSysInfoCallback({}), 0);
    snap_->ReleaseFile();
    // The second record is appended to file 0, as the size limit has not been reached.
    EXPECT_NE(Read(Name(0)).find("------/proc/perf/sched_stacks------\nsched_stacks\n"), std::string::npos);
    // The control file's earlier text must be replaced entirely, not appended to.
    EXPECT_EQ(Read(root_ + "/proc/perf/sched_ctrl"), "0x2\n");
}

TEST_F(Snapshots, UnreadableConfigurationKeepsDefaults) {
    setenv("TIX_JSON", (root_ + "/missing.json").c_str(), 1);
    SysInfoManage fresh;
    fresh.InitTixConfig();
    // The repeated call must do nothing: the warning is expected once, as the configuration is
    // read a single time per instance.
    fresh.InitTixConfig();
    unsetenv("TIX_JSON");
    EXPECT_EQ(capture_->Count("[SysInfoManage][Maybe tix.json format is wrong, so use default config]"), 1U);
    EXPECT_EQ(fresh.LogDir(), "/tmp/");
}
