#ifndef KIBO_COLLECTORS_HOT_FUN_COLLECTOR_H
#define KIBO_COLLECTORS_HOT_FUN_COLLECTOR_H

#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kibo/collectors/profiling_text.h"
#include "kibo/mission/basic_collector.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// Target option of "perf record" per job.
extern const std::map<std::string, std::string> g_hotFunRecordTargets;
// Object id (and record file stem) per job.
extern const std::map<std::string, std::string> g_hotFunObjectIds;

// Registered under "HotFunCollector": perf recordings of cores, processes, the whole
// system and function sets, with report rows and records in "json/".
class HotFunCollector : public BasicCollector {
  public:
    explicit HotFunCollector(const std::string& name);
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    bool CheckJobList(const rapidjson::Document& config);
    bool CheckParams(const rapidjson::Document& config);
    bool CheckProcessParam(const rapidjson::Value& section);
    bool CheckCoreParam(const rapidjson::Value& section);
    bool CheckFunctionSetParam(const rapidjson::Value& section);
    void ReadParams(const rapidjson::Document& config);
    bool RunJobs(const StopFlag* stopFlag);
    bool RecordJob(const std::string& job, const std::string& target);
    bool Failed(const std::string& job, const std::string& target = "") const;

    void ReportJobs();
    bool ReportCore(const std::string& core);
    bool ReportGlobal();
    bool ReportProcesses();
    bool GenerateProcessReport(const std::string& process, std::vector<profiling::ReportRow>& rows);
    void CountFunctionSets();
    // Runs perf report on the newest recording named prefix + <anything> + ".data"
    // into the report file; false when there is none or perf fails.
    bool RunReport(const std::string& prefix, const std::string& reportPath);
    void WriteRowsRecord(const std::vector<profiling::ReportRow>& rows, const std::string& job,
                         const std::string& suffix);
    void WriteFunctionSetRecord(const std::map<std::string, std::int64_t>& counts, const std::string& job,
                                std::int64_t total);

    std::map<std::string, std::vector<std::string>> functionSets_;
    std::map<std::string, std::string> processPids_;
    std::map<std::string, bool> jobEnabled_;
    std::vector<std::string> cores_;
    bool jsonOutput_{false};
    std::uint32_t duration_{0};
    std::uint32_t top_{1};
    std::string collectDir_;
    std::string jsonDir_;
    std::map<std::string, std::string> jobTimeStamps_;
    // (job, target) of every recording that failed: reported, and given no record.
    std::set<std::pair<std::string, std::string>> failed_;
    std::map<std::string, std::int64_t> functionCounts_;
    std::vector<std::string> functionPatterns_;
    std::vector<std::regex> compiledPatterns_;
    // The records: a write that fails is told once and fails the collection.
    OutputWriter output_{"[HotFunCollector]"};
};

}  // namespace kibo

#endif
