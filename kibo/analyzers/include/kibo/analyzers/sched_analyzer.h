#ifndef KIBO_ANALYZERS_SCHED_ANALYZER_H
#define KIBO_ANALYZERS_SCHED_ANALYZER_H

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/analyzers/sched_rows.h"
#include "kibo/collectors/sched_job_config.h"
#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/option_verdict.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// Turns what the scheduling collector left under raw_data/sched/ (the recorded
// traces, the `perf sched latency` and `perf sched timehist` listings) into latency
// and timehist analysis records, per-thread logs and script excerpts, for the whole
// system, for each recorded core and for each recorded process.
//
// A target is named by its kind: "global", "core" + id, or "process_" + name + "_" + pid.
class SchedAnalyzer : public BasicAnalyzer {
  public:
    using Row = sched_rows::Row;
    using Rows = sched_rows::Rows;
    enum class KindClass { kGlobal, kCore, kProcess };

    static constexpr const char* kNoStamp = "YYYYMMDDHHMMSSMS";

    explicit SchedAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    ~SchedAnalyzer() override;
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    // ParseConfig, once.
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // ---- Settings, input stamps and jobs ----
    bool ParseConfig(const rapidjson::Document& config);
    bool CheckAndSetJobParam(const rapidjson::Document& config);
    bool InitOutputFile(const std::string& outputDir);
    // Replaces the start-up time by the one the collector recorded in its latency
    // records under jsonPath_, so that a run analysed after a reboot keeps its own.
    // False (the value unchanged) when no record holds one.
    bool LoadRecordedStartUpTime();
    bool ProcessJobs(const StopFlag* stopFlag);
    bool AnalyzeGlobal();
    bool AnalyzeCore();
    bool AnalyzeProcess();

    // The class of a kind by its shape: exactly "global", "core" + digits, else a process.
    static KindClass ClassOfKind(const std::string& kind);

    // ---- Latency analysis ----
    bool AnalyzeLatency(const std::string& recordFile, const std::string& latencyFile,
                        const std::string& timehistFile, const std::string& kind);
    bool GetAndSortLatencyRawData(const std::string& latencyFile, Rows& rows);
    // False (after its message) when a labelled field has no ":"; the row keeps what
    // was converted.
    static bool ConvertLineToTokens(const std::string& line, Row& row);
    // Increasing time of the maximum delay; rows without one come after all others.
    static bool CompareMaxDelayAt(const Row& a, const Row& b);
    bool GenerateLatencyAnalyzerRawData(const Rows& topRows, std::vector<std::string>& files,
                                        const std::string& recordFile, const std::string& kind);
    bool GetAndSortLatencyAnalyzerRawData(const std::vector<std::string>& files, std::vector<Rows>& rowLists);
    bool CreateLatencyAnalyzerJson(const Rows& topRows, const std::vector<Rows>& rowLists,
                                   const std::string& kind);
    bool AddObjectToContentFromTokens(rapidjson::Document::AllocatorType& allocator,
                                      rapidjson::Value& content, const Rows& rows,
                                      const std::string& target) const;
    static bool GetAvgAndMaxDelay(const Rows& rows, std::string& avgDelay, std::string& maxDelay);
    void CreateProcessTimehistSchedDelayJson(const Rows& rows, const std::string& kind) const;

    // ---- Per-thread timehist logs ----
    bool GenerateTidTimehistRawData(const Rows& rows, std::vector<std::string>& logs,
                                    const std::string& timehistFile, const std::string& kind);
    bool GenerateTidTimehistFromLatencyFiles(const std::vector<std::string>& files,
                                             std::vector<std::string>& logs, const std::string& timehistFile,
                                             const std::string& kind);
    bool GenerateTidTimehistFromLatencyLine(const std::string& line, std::vector<std::string>& logs,
                                            const std::string& timehistFile, const std::string& kind);
    bool CreateProcessTidTimehistJson(const std::vector<std::string>& logs, const std::string& kind) const;
    void GetProcessTidTimehistRawData(std::istream& log, rapidjson::Document& doc) const;

    // ---- Timehist analysis ----
    bool AnalyzeTimehist(const std::string& recordFile, const std::string& timehistFile,
                         const std::string& kind);
    bool AnalyzeProcessTimehist(const std::string& recordFile, const std::string& timehistFile,
                                const std::string& kind);
    bool GetAndSortTimehistRawData(const std::string& timehistFile, Rows& rows);
    bool GetAndSortProcessTimehistRawData(const std::string& timehistFile, Rows& byDelay, Rows& byRunTime);
    // Decreasing scheduling delay / run time; rows without one come after all others.
    static bool CompareBySchedDelay(const Row& a, const Row& b);
    static bool CompareByRunTime(const Row& a, const Row& b);
    bool CreateTimehistAnalyzerJson(const std::string& recordFile, const Rows& rows, const std::string& kind);
    bool AddCustomizationContentFromTokens(rapidjson::Document::AllocatorType& allocator,
                                           rapidjson::Value& content, const std::string& recordFile,
                                           const Rows& rows, const std::string& kind);
    bool IsGenerateAnalyzerLog(const std::string& recordFile, const Row& row, const std::string& kind);

    // ---- State, for the drivers and tests ----
    const SchedJobConfig& JobConfig() const { return jobConfig_; }
    SchedJobConfig& MutableJobConfig() { return jobConfig_; }
    const std::string& GlobalTimeStamp() const { return globalTimeStamp_; }
    const std::string& CoreTimeStamp() const { return coreTimeStamp_; }
    const std::string& ProcessTimeStamp() const { return processTimeStamp_; }
    double RunTimeThreshold() const { return runTimeThreshold_; }
    const std::string& SystemStartUpTime() const { return systemStartUpTime_; }
    void SetSystemStartUpTime(const std::string& text) { systemStartUpTime_ = text; }
    // True once a requested target's collector file was missing or unreadable.
    bool InputMissing() const { return inputMissing_; }
    // Puts the files the steps wrote in place (Analyze does at its end).
    bool CommitOutput() { return output_.Commit(); }

  private:
    // Adds the text to the file of the analysis and puts it in place, for the steps that
    // read it back; false after a message.
    bool AppendText(const std::string& path, const std::string& text) const;
    // An empty record object with "eventId", "happenTime" and "objectId", in that order.
    static void StartRecord(rapidjson::Document& doc, const char* eventId, const std::string& stamp,
                            const std::string& objectId);
    const std::string& KindStamp(const std::string& kind) const;
    // {"task", "time", "cpu", "waitTime", "schedDelay", "runTime", "systemStartUpTime"}
    // of a timehist row of at least six tokens.
    rapidjson::Value TimehistItem(const Row& row, rapidjson::Document::AllocatorType& allocator) const;
    // The recorded processes: (name, pid) from the names of their trace files.
    void ResolveProcessTargets(const std::vector<std::string>& fileNames);
    // Lines of a collector listing under rawDataPath_, read once per target.
    bool ListingLines(const std::string& file, const std::vector<std::string>*& lines);
    // Appends the listing lines of thread name[tid] to the per-thread log.
    bool ExtractThreadLines(const std::string& name, const std::string& tid, const std::string& timehistFile,
                            const std::string& logName);
    // Reads the rows of a collector timehist listing under rawDataPath_; false after a message.
    bool ReadCollectorTimehist(const std::string& timehistFile, Rows& rows);
    // Drops the timehist listing kept for the current target.
    void ReleaseTargetCaches();

    SchedJobConfig jobConfig_;
    std::string globalTimeStamp_{kNoStamp};
    std::string coreTimeStamp_{kNoStamp};
    std::string processTimeStamp_{kNoStamp};
    double runTimeThreshold_{0.0};
    std::string systemStartUpTime_{"YYYYMMDDHHMMSS"};
    std::string rawDataPath_;
    std::string analyzerRawDataPath_;
    std::string jsonPath_;

    // Process names as the collector's section configures them.
    std::vector<std::string> configuredProcesses_;
    bool inputMissing_{false};
    std::string listingFile_;
    std::vector<std::string> listingLines_;
    // The files of the analysis: a write that fails stays with the set and fails Commit.
    mutable OutputSet output_{"[SchedAnalyzer] "};
    OptionVerdict verdict_;
};

}  // namespace kibo

#endif
