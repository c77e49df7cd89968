#ifndef KIBO_COLLECTORS_TOPDOWN_COLLECTOR_H
#define KIBO_COLLECTORS_TOPDOWN_COLLECTOR_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kibo/collectors/topdown_metric.h"
#include "kibo/mission/basic_collector.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// Raw PMU event code -> event name (the keys of MetricContext::events), 35 entries.
extern const std::unordered_map<std::string, std::string> g_topdownEventNames;
// The -e argument of every perf run as a shell reads it: "'{r2014},{r11},...'".
extern const std::string g_topdownEventList;

struct TopdownJobConfig {
    std::map<std::string, bool> jobs{{"global", false}, {"core", false}, {"process", false}};
    std::map<std::string, std::string> processes;  // name -> pid text
    std::vector<std::string> cores;                // decimal core ids, configuration order
    std::uint32_t duration{0};
};

// Runs perf stat over the 35 top-down events (whole system, per core, per process),
// then turns each raw log into one record of the top-down metric tree.
class TopdownCollector : public BasicCollector {
  public:
    explicit TopdownCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // Raw log -> one record line appended to the record file.
    bool CreateJson(const std::string& rawLogPath, const std::string& recordPath, const std::string& stamp,
                    const std::string& objectId);
    bool AnalyzeResult(const std::string& rawLogPath, rapidjson::Document& doc);
    static bool ParseRawData(const std::string& rawLogPath, MetricContext& context);
    static void EvaluateTree(MetricContext& context);
    static std::string FindBottleneck(const std::vector<std::pair<std::string, float>>& pairs,
                                      std::uint32_t depth);

    const TopdownJobConfig& JobConfig() const { return jobConfig_; }

  private:
    bool CheckJobList(const rapidjson::Document& config);
    bool CheckProcessParam(const rapidjson::Document& config);
    bool CheckCoreParam(const rapidjson::Document& config);
    bool SetOption(const rapidjson::Document& config);
    bool CollectRawData(const StopFlag* stopFlag);
    bool CollectGlobal();
    bool CollectCore();
    bool CollectProcess();
    // False when a job failed: its perf failed or its log gave no record.
    bool CreateOutputJson();

    TopdownJobConfig jobConfig_;
    std::string rawDataDir_;
    std::string jsonDir_;
    std::string globalLogFile_;
    std::string globalDataFile_;
    std::string globalTimeStamp_;
    std::vector<std::string> coreLogFiles_;
    std::vector<std::string> coreDataFiles_;
    std::set<std::string> failedLogs_;  // raw logs whose perf failed
    std::string coreTimeStamp_;
    std::vector<std::string> procLogFiles_;
    std::vector<std::string> procDataFiles_;
    std::string procTimeStamp_;
    // The records: a write that fails is told once and fails the collection.
    OutputWriter output_{"[TopdownCollector] "};
};

}  // namespace kibo

#endif
