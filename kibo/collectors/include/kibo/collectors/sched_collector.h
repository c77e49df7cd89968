#ifndef KIBO_COLLECTORS_SCHED_COLLECTOR_H
#define KIBO_COLLECTORS_SCHED_COLLECTOR_H

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/collectors/sched_job_config.h"
#include "kibo/mission/basic_collector.h"
#include "kibo/utils/output_file.h"

namespace kibo {

struct SchedCollectorPeer;

// Scheduler traces and snapshots: perf sched recordings of the system, of cores and
// of processes, the lite kernel trace under /proc/perf (root override TIX_SYSROOT),
// and the priorities, policies and CPU lists of processes and threads.
class SchedCollector : public BasicCollector {
  public:
    // One raw file cut into rows of blank-separated tokens.
    using TokenTable = std::vector<std::vector<std::string>>;
    // Cells ThreadName:SPID, PRI, NI, SchedPolicy, CoreList.
    using ThreadRow = std::array<std::string, 5>;

    explicit SchedCollector(const std::string& name);
    ~SchedCollector() override;

    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    // Fills the job settings from the "SchedCollector" section. Runs once per object:
    // a later call does nothing and returns the first call's result.
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    const SchedJobConfig& JobConfig() const { return config_; }

  private:
    friend struct SchedCollectorPeer;

    // Options.
    bool CheckOptionOnce(const rapidjson::Document& config);
    bool SetJobList(const rapidjson::Document& config);
    bool CheckJobParam(const rapidjson::Value& section);
    bool CheckJobParamExist(const rapidjson::Value& section);
    bool CheckPublicParamExist(const rapidjson::Value& section);
    bool CheckCoreProcessParamExist(const rapidjson::Value& section);
    bool CheckPublicParamType(const rapidjson::Value& sched);
    bool CheckCoreParamType(const rapidjson::Value& sched);
    bool CheckProcessParamType(const rapidjson::Value& sched);
    bool CheckPriorityAffinityParamType(const rapidjson::Value& priorityAffinity);
    bool CheckLiteParamType(const rapidjson::Value& lite);
    bool SetJobParam(const rapidjson::Value& section);
    bool SetCount(const rapidjson::Value& section);
    bool SetCoreParam(const rapidjson::Value& sched);
    bool SaveCoreIds(const rapidjson::Value& coreIds);
    bool SetProcessParam(const rapidjson::Value& sched);
    bool GetAndSavePids(const rapidjson::Value& names, const std::string& label);
    bool SetThreadParam(const rapidjson::Value& threads);

    // Collection flow and the perf sched jobs.
    bool InitOutputFiles(const std::string& outputDir);
    bool ProcessSchedInfo(const StopFlag* stopFlag);
    void CreateOutputJson();
    // False with perf's reason when a program of the line failed; the files it left
    // empty are removed.
    bool RunPerfSched(const std::vector<std::string>& target, const std::string& rec, const std::string& lat,
                      const std::string& th, std::string& reason);
    // The line of a recording that failed; its latency text gets no record.
    void RecordFailed(const std::string& what, const std::string& lat, const std::string& reason);
    bool GenerateGlobalRawData(std::uint32_t r);
    bool GenerateCoreRawData(std::uint32_t r);
    bool GenerateProcessRawData(std::uint32_t r);

    // Lite trace and the priority and affinity raw data.
    bool GenerateLiteRawData(const StopFlag* stopFlag, std::uint32_t r);
    bool WaitLiteCollection(const StopFlag* stopFlag);
    bool ProcessOnceJobInfo(const StopFlag* stopFlag);
    bool GenerateProcessPriorityRawData();
    bool GenerateProcessAffinityRawData();
    bool GenerateSpecifiedThreadRawData();
    bool GenerateAllThreadPriorityRawData();
    bool GenerateAllThreadAffinityRawData();
    bool CollectThreadInfoBasedThreadID(const std::string& source, const std::string& output,
                                        std::uint32_t idField, std::uint32_t nameField,
                                        const std::string& prefix);

    // Latency records.
    void SaveGlobalLatencyToJson(std::uint32_t r);
    void SaveCoreLatencyToJson(std::uint32_t r);
    void GetLatencyRawData(std::istream& in, rapidjson::Document& doc, std::uint32_t topN);
    void AddOneLatencyRawData(rapidjson::Value& array, rapidjson::Document::AllocatorType& allocator,
                              const std::string& line);

    // Process and thread records.
    void SaveProcessPriorityToJson();
    void SaveProcessAffinityToJson();
    void GetProcessPriorityRawData(std::istream& in, rapidjson::Document& doc);
    void GetProcessAffinityRawData(std::istream& in, rapidjson::Document& doc);
    void SaveAllThreadPriorityToJson();
    void SaveAllThreadAffinityToJson();
    void SaveSpecifiedThreadToJson();
    void GetThreadPriorityRawData(const std::string& fileName, TokenTable& table);
    void GetThreadSchedPolicy(const std::string& fileName, TokenTable& table);
    void GetThreadAffinityRawData(const std::string& fileName, TokenTable& table);
    void GetSpecifiedThreadRawData(const std::string& fileName, TokenTable& table);
    void WriteThreadPriorityRecord(std::uint32_t i, const TokenTable& names, const TokenTable& priorities,
                                   const TokenTable& policies);
    void WriteThreadAffinityRecord(std::uint32_t i, const TokenTable& names, const TokenTable& affinities);
    void WriteSpecifiedThreadRecord(const TokenTable& top, const TokenTable& policies,
                                    const TokenTable& affinities);
    void FillProcessPriorityInfo(rapidjson::Document& doc, const TokenTable& names,
                                 const TokenTable& priorities, const TokenTable& policies);
    void FillProcessAffinityInfo(rapidjson::Document& doc, const TokenTable& names,
                                 const TokenTable& affinities);
    void FillSpecifiedThreadInfo(rapidjson::Document& doc, const TokenTable& top, const TokenTable& policies,
                                 const TokenTable& affinities);

    // Thread table.
    void SaveProcessPriorityInfoToCSV(std::uint32_t i, const TokenTable& names, const TokenTable& priorities,
                                      const TokenTable& policies);
    void SaveProcessAffinityInfoToCSV(std::uint32_t i, const TokenTable& names, const TokenTable& affinities);
    void SaveSpecifiedThreadInfoToCSV(const TokenTable& top, const TokenTable& policies,
                                      const TokenTable& affinities);
    void SaveAllThreadInfoToCSV();

    std::once_flag checkOnce_;
    bool checkResult_{false};
    SchedJobConfig config_;
    std::uint32_t maxDuration_{600};  // seconds
    std::uint32_t maxTopN_{1000};
    std::string eventId_{"222200002"};
    std::string systemStartUpTime_;
    std::string rawDataDir_;
    std::string jsonDir_;
    std::string csvFile_;
    std::vector<std::string> globalHappenTimes_;
    std::vector<std::string> coreHappenTimes_;
    std::vector<std::string> processHappenTimes_;
    std::vector<std::string> liteHappenTimes_;
    std::vector<std::string> globalLatencyLogs_;
    std::vector<std::string> globalTimehistLogs_;
    std::vector<std::string> globalJsonFiles_;
    std::vector<std::string> coreLatencyLogs_;
    std::vector<std::string> coreTimehistLogs_;
    std::vector<std::string> coreJsonFiles_;
    std::vector<std::string> processLatencyLogs_;
    std::vector<std::string> processTimehistLogs_;
    std::string liteLogFile_;
    std::string liteTableFile_;
    std::string liteStacksFile_;
    std::string processPriorityTime_;
    std::string processPriorityLog_;
    std::string processPriorityJson_;
    std::string processAffinityTime_;
    std::string processAffinityLog_;
    std::string processAffinityJson_;
    std::vector<std::string> priorityThreadListLogs_;
    std::vector<std::string> threadPriorityLogs_;
    std::vector<std::string> threadSchedPolicyLogs_;
    std::vector<std::string> threadPriorityJsonFiles_;
    std::vector<std::string> affinityThreadListLogs_;
    std::vector<std::string> threadAffinityLogs_;
    std::vector<std::string> threadAffinityJsonFiles_;
    std::string specifiedThreadTime_;
    std::string specifiedThreadPriorityLog_;
    std::string specifiedThreadAffinityLog_;
    std::string specifiedThreadSchedPolicyLog_;
    // The jobs with a recording that failed, and the latency texts of those recordings.
    std::set<std::string> failedJobs_;
    // A raw log of the priority_affinity job was taken back: the disk is full.
    bool diskFull_{false};
    std::set<std::string> failedLogs_;
    // The raw logs kibo writes itself and the records: a write that fails is told once
    // and fails the collection.
    OutputWriter output_{"[SchedCollector]"};
    // Group key ("name:pid" or "specifiedThread:tid") to its rows, in byte order of keys.
    std::map<std::string, std::vector<ThreadRow>> threadInfoTable_;
};

}  // namespace kibo

#endif
