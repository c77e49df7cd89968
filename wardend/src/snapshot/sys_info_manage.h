#ifndef WARDEND_SNAPSHOT_SYS_INFO_MANAGE_H
#define WARDEND_SNAPSHOT_SYS_INFO_MANAGE_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ara/vandu/common/tixConfigParser/tix_config_parser.h"
#include "tix/wardend/app_register_info.h"

namespace tix {
namespace wardend {

// Writes process snapshots (kernel files and message time-out records) when
// an application reports a sample time-out: at most one per ten seconds,
// files closed past 2 MiB, at most ten files kept.
class SysInfoManage {
  public:
    using SnapshotConfig = ara::vandu::common::tixConfigParser::SnapshotConfig;

    // Time sources; replaced by tests.
    struct Clock {
        std::function<std::uint64_t()> monotonicMs;
        std::function<std::time_t()> wallTime;
    };

    static SysInfoManage& GetInstance();

    SysInfoManage();
    explicit SysInfoManage(Clock clock);
    ~SysInfoManage();
    SysInfoManage(const SysInfoManage&) = delete;
    SysInfoManage& operator=(const SysInfoManage&) = delete;

    // Reads the snapshot section of tix.json once per instance.
    void InitTixConfig();
    // Applies a configuration as InitTixConfig would (tests, tools).
    void ApplyConfig(const SnapshotConfig& config);
    // One snapshot request: 0 when handled or refused, -1 when no snapshot
    // file could be created.
    int RegisterSysInfoCallback(const std::map<ListenerType, ListenerParams>& listeners);
    void ReleaseFile();

    static constexpr long kMaxFileSize = 2097152L;
    static constexpr std::size_t kMaxClosedFiles = 10U;
    static constexpr std::uint64_t kWindowMs = 10000U;
    static constexpr const char* kVersion = "100";

    // State read by tests.
    std::string CurrentFileName() const;
    std::list<std::string> ClosedFiles() const;
    const std::string& LogDir() const { return logDir_; }

  private:
    int CreateNewLogFile();
    int RecordAllLog();
    int RecordActualLog(const std::string& path) const;
    int RecordCpuTable() const;
    int RecordLagrecData();
    void CleanSchedTrace() const;
    void RollBackFile();
    std::string TimeToStr() const;
    std::uint64_t GetCurrentMonotonicTime() const;
    std::string GetAppExeName(std::int32_t pid) const;
    bool IsWhiteListApp(const std::string& name) const;
    bool IsBlackListApp(const std::string& name) const;
    bool Write(const std::string& text) const;

    mutable std::mutex mutex_;
    std::FILE* logFile_{nullptr};
    std::string logFileName_;
    std::list<std::string> closedLogFiles_;
    SnapshotConfig snapshotConfig_;
    std::once_flag configOnce_;
    std::uint64_t lastRecordTime_{0U};
    std::uint64_t fileIndex_{0U};
    std::string logDir_{"/tmp/"};
    std::map<ListenerType, ListenerParams> listenerParams_;
    Clock clock_;
};

}  // namespace wardend
}  // namespace tix

#endif
