/*
 * Turns a JSON configuration into tool runs and the logs of those runs into JSON records. The run
 * methods take a job together with its group, node or file, while the parse methods take just one
 * name and return nothing. Log paths, time stamps and parsed values therefore pass between the two
 * halves through members, which ties a parse to state left by earlier steps.
 */
#ifndef KIBO_COLLECTORS_BENCH_COLLECTOR_H
#define KIBO_COLLECTORS_BENCH_COLLECTOR_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// One perf bench job: its description and log.
struct BenchInfo {
    std::string description_;
    std::string logPath_;
};

// Registered under "BenchCollector": perf bench runs, perf stat counters per node and
// the image-unit status files, with their records in "json/".
class BenchCollector : public BasicCollector {
  public:
    explicit BenchCollector(const std::string& name);
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    bool ParseStatOption(const rapidjson::Document& config);
    bool ProcessBenchInfo(const StopFlag* stopFlag);
    void GenerateRawData();
    bool RunPerfBench(const std::string& group, const std::string& job);
    bool RunPerfStat(const std::string& job, const std::string& node);
    bool RunUinfoJob(const std::string& job, const std::string& file);
    std::string GetPidList(const std::string& process);
    // Success is the return value and the text comes back through the parameter, so a failure need
    // not be told from the stamp's content.
    bool TakeStamp(std::string& stamp);

    // False when a record could not be written.
    bool GenerateJsonData();
    void ParseMemBench(const std::string& job);
    void ParseMessagingBench(const std::string& job);
    void ParsePipeBench(const std::string& job);
    void ParseStatData(const std::string& job);
    void ParseStatNode(const std::string& node);
    // Both JSON arguments are mutable because rapidjson moves a value when it is added to another:
    // content added to doc is left null and must be filled again before reuse.
    bool WriteRecord(rapidjson::Document& doc, rapidjson::Value& content, const std::string& eventId,
                     const std::string& group, const std::string& resultName);
    // The whole log, "" when it was never named or cannot be read (never standard input).
    static std::string ReadLog(const std::string& path);

    std::vector<std::string> runJobs_;
    std::map<std::string, BenchInfo> benchInfos_;
    std::string rawDataDir_;
    std::string jsonDir_;
    // Iterates in name order, unlike runJobs_, which keeps the order of insertion.
    std::map<std::string, bool> jobSwitches_;
    std::string cpuBenchResultName_{"soc_cpu_bench_info"};
    std::string cpuBenchEventId_{"222210140"};
    std::string memThroughputResultName_{"soc_mem_throughput_info"};
    std::string memThroughputEventId_{"222210150"};
    std::string cpuStatResultName_{"soc_cpu_stat_info"};
    std::string cpuStatEventId_{"222210160"};
    // A rapidjson value built with a document's allocator is valid only while that document lives;
    // each document is declared before its content and so is destroyed after it.
    rapidjson::Document cpuBenchDoc_;
    rapidjson::Value cpuBenchContent_;
    rapidjson::Document memThroughputDoc_;
    rapidjson::Value memThroughputContent_;
    rapidjson::Document cpuStatDoc_;
    rapidjson::Value cpuStatContent_;
    std::vector<std::string> statNodes_;
    std::uint32_t statSleep_{0};
    std::map<std::string, std::string> statLogPaths_;
    std::unordered_map<std::string, std::string> timeStamps_;
    // Look jobs up with find: operator[] would insert an empty function for an unknown name, and
    // calling that throws std::bad_function_call.
    std::unordered_map<std::string, std::function<void(const std::string&)>> parsers_;
    std::unordered_map<std::string, std::string> uinfoJobs_;
    std::unordered_map<std::string, std::string> speedLabels_;
};

}  // namespace kibo

#endif
