#ifndef KIBO_COLLECTORS_CPU_COLLECTOR_H
#define KIBO_COLLECTORS_CPU_COLLECTOR_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/mission/basic_collector.h"
#include "kibo/utils/command.h"

namespace kibo {

// The options of the CPU usage collector.
struct CpuCollectParam {
    std::uint32_t count_{1};
    double interval_{5.0};
    std::vector<std::string> jobs_;
    std::vector<std::string> processes_;
    bool threadCollector_{false};
    bool jsonOutput_{false};
};

// Everything the four samplers of one run produce.
struct CpuData {
    std::vector<std::string> topGlobalLines_;
    std::vector<std::string> topCoresLines_;
    // All ps listings one after another, each followed by one empty string.
    std::vector<std::string> psLines_;
    std::vector<std::string> topThreadLines_;
    // pid text -> the first thread lines of that process, from the latest listing.
    std::map<std::string, std::vector<std::string>> processThreads_;
    // The same per ps listing, taken at the moment of that listing: record k shows the
    // threads of listing k.
    std::vector<std::map<std::string, std::vector<std::string>>> listingThreads_;
    // The moment each ps listing started (empty where the clock could not be read):
    // record k is stamped with it.
    std::vector<std::string> listingTimeStamps_;
    // Per name of processes_, the id of every process pidof found for it at some
    // listing: a process is selected by its whole name, which top and ps cut to 15
    // characters.
    std::vector<std::set<std::string>> namedPids_;
    std::string globalTimeStamp_;
    std::string coresTimeStamp_;
    std::string threadTimeStamp_;
    std::uint32_t count_{1};
    double interval_{5.0};
    std::vector<std::string> jobs_;
    std::vector<std::string> processes_;
    bool threadCollector_{false};
    bool jsonOutput_{false};
};

// One process of a record: its ps line and the ps lines of its first threads.
struct ProcInfo {
    std::string procLine_;
    std::vector<std::string> threadLines_;
};

// Samples the CPUs, processes and threads with top and ps, writes up to five raw
// logs into raw_data/cpu/ and, when asked, one usage record per sample into json/.
class CpuCollector : public BasicCollector {
  public:
    using Sample = std::vector<std::string>;
    using SampleList = std::vector<Sample>;

    explicit CpuCollector(const std::string& name);
    ~CpuCollector() override;
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  protected:
    // Options and sampling.
    bool ParseConfig(const rapidjson::Document& config);
    bool ProcessCpuInfo(const std::string& outputDir, const StopFlag* stopFlag);
    // Samples and runs the jobs; the number of samples kept: count_, or after a stop
    // those that every sampler completed.
    std::uint32_t RunJobs(const StopFlag* stopFlag);
    // The part of RunJobs after the sampling: sample lists and jobs.
    void BuildSampleLists();
    // Cuts the output of a stopped sampling to the samples that every sampler
    // completed (top iterations, ps listings) and gives their number.
    static std::uint32_t KeepCompleteSamples(CpuData& data);
    static void InitCpuData(const CpuCollectParam& param, CpuData& data);
    void SampleAll(const StopFlag* stopFlag);
    void SampleTopGlobal(CpuData* data, const StopFlag* stopFlag);
    void SampleTopCores(CpuData* data, const StopFlag* stopFlag);
    void SampleProcesses(CpuData* data, const StopFlag* stopFlag);
    void SampleTopThreads(CpuData* data, const StopFlag* stopFlag);
    // The lines of `top -1` that the per-CPU samples are made of.
    static std::vector<std::string> CoresLines(const std::vector<std::string>& topLines);
    // The threads of every process from one `ps -eL` listing: pid -> its first ten
    // thread lines in the order ps lists them.
    static std::map<std::string, std::vector<std::string>> ListAllThreads();
    static std::map<std::string, std::vector<std::string>> GroupThreadLines(
        const std::vector<std::string>& lines);
    // The thread map that belongs to listing k (the latest one when k has none).
    const std::map<std::string, std::vector<std::string>>& ThreadsOfListing(std::uint32_t k) const;
    static std::vector<std::string> RunCommand(const Command& command);
    // A top command's lines; its failure (not a stop) is kept in toolFailures_.
    std::vector<std::string> RunTop(const std::string& what, Command command);
    // Each log written whole (WriteOutput); false at the first that could not be.
    bool WriteRawData(const StopFlag* stopFlag);
    bool WriteSamples(const SampleList& samples, const std::string& logName, const StopFlag* stopFlag);

    // Samples and records.
    // The time of sample k after base: false when the base or the result does not convert.
    bool GetSampleTimeStamp(const std::string& base, std::uint32_t k, std::string& out) const;
    // The same for the raw logs: a base that does not convert counts as 0.
    std::string SampleTimeForLog(const std::string& base, std::uint32_t k) const;
    void SplitUsageSamples();
    void SplitTop10Processes();
    void SplitThreadSamples();
    void ExtractGlobalInfo();
    void ExtractCoresInfo();
    void ExtractSelectedProcesses();
    void SelectProcessesFromPs();
    // Gives the process lines of top and ps whose pid pidof found for a configured name
    // that name as their command: top and ps cut it to 15 characters and show a tab as
    // "?", and the readers of the logs and records look for the name as configured.
    void NameConfiguredProcesses();
    // True when the process line of that pid and command is one of configured name i.
    bool Selects(std::size_t i, std::string_view pid, std::string_view command) const;
    // One line naming every configured process that no line was selected for.
    void ReportUnmatchedNames() const;
    rapidjson::Document BuildCpuRecord(std::uint32_t k);
    std::vector<std::pair<int, std::string>> GetCpuInfoList(std::uint32_t k) const;
    static std::string ExtractCpuValues(const std::string& text);
    void AppendCpuArray(std::uint32_t k, rapidjson::Value& content,
                        rapidjson::Document::AllocatorType& allocator) const;
    std::vector<ProcInfo> GetTop10ProcInfo(std::uint32_t k) const;
    std::vector<ProcInfo> GetSelectedProcInfo(std::uint32_t k) const;
    static void ProcInfoToJson(const std::vector<ProcInfo>& procs, rapidjson::Value& array,
                               rapidjson::Document::AllocatorType& allocator);

    CpuCollectParam param_;
    std::string rawDataDir_;
    std::string jsonDir_;
    std::string runTimeStamp_;
    std::string globalTimeStamp_;
    std::string coresTimeStamp_;
    std::string threadTimeStamp_;
    CpuData cpuData_;
    std::mutex toolMutex_;                   // guards toolFailures_ (one sampler thread each)
    std::vector<std::string> toolFailures_;  // the top commands that failed, with their reasons
    std::string usageLogName_;
    std::string globalLogName_;
    std::string coreLogName_;
    std::string selectedLogName_;
    std::string threadLogName_;
    SampleList usageSamples_;
    SampleList globalSamples_;
    SampleList coresSamples_;
    SampleList top10Groups_;
    SampleList selectedSamples_;
    SampleList selectedGroups_;
    SampleList threadSamples_;
    // Per name of processes_: some line was selected for it (empty until the
    // selection ran).
    std::vector<bool> nameMatched_;
};

}  // namespace kibo

#endif
