#ifndef KIBO_ANALYZERS_MEM_ANALYZER_H
#define KIBO_ANALYZERS_MEM_ANALYZER_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/option_verdict.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// Turns the memory collector's samples into peak, trough and statistics records of one
// system quantity and one per-process quantity.
class MemAnalyzer : public BasicAnalyzer {
  public:
    // {time text, value text}.
    using MemSample = std::vector<std::string>;
    struct SystemMemData {
        std::vector<MemSample> samples;
        std::vector<MemSample> troughs;
        std::vector<MemSample> peaks;
    };
    // {COMMAND, PID}.
    using ProcessKey = std::pair<std::string, std::string>;
    struct ProcessMemData {
        std::map<ProcessKey, std::vector<MemSample>> samples;
        std::map<ProcessKey, std::vector<MemSample>> troughs;
        std::map<ProcessKey, std::vector<MemSample>> peaks;
    };
    static const std::vector<std::string> kFrameKeys;

    explicit MemAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    // ParseConfig, once.
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    bool ParseConfig(const rapidjson::Document& config);
    // False, after its lines, for a name that is no job.
    bool CheckJobName(const std::string& name);
    bool CheckProcessField() const;
    bool CheckSystemField() const;
    // False when a requested job produced no record; each says why.
    bool RunJobs(const StopFlag* stopFlag);
    bool AnalyzeSystemMem();
    bool AnalyzeProcessMem();

    void GetTimeStampFromPath(const std::string& path);
    bool ReadDataLines(const std::string& path, std::vector<std::string>& lines) const;
    static bool SplitLines(const std::string& text, std::vector<std::string>& lines);
    void ParseSystemRecord(const std::string& line, SystemMemData& data) const;
    void ParseProcessRecord(const std::string& line, ProcessMemData& data) const;
    void AddProcessSample(const std::vector<std::string>& fields, ProcessMemData& data) const;

    bool GetLocalMaxFrame(const std::vector<MemSample>& samples, std::vector<MemSample>& peaks) const;
    bool GetLocalMinFrame(const std::vector<MemSample>& samples, std::vector<MemSample>& troughs) const;
    static bool ParseMemValue(const std::string& text, std::int32_t& value);
    static bool GetMaxMinMean(const std::vector<MemSample>& samples, std::vector<std::string>& out);
    static void AddFrames(const std::vector<MemSample>& peaks, const std::vector<MemSample>& troughs,
                          rapidjson::Value& object, rapidjson::Document::AllocatorType& allocator);
    bool SaveSystemResult(const SystemMemData& data) const;
    bool SaveProcessResult(const ProcessMemData& data) const;
    // Puts the files the steps wrote in place (Analyze does at its end).
    bool CommitOutput() { return output_.Commit(); }

    bool SystemMemJob() const { return systemMemJob_; }
    bool ProcessMemJob() const { return processMemJob_; }
    float PeakTroughThreshold() const { return peakTroughThreshold_; }
    const std::string& TimeStamp() const { return timeStamp_; }
    const std::vector<std::string>& ProcessList() const { return processList_; }

  private:
    bool GetFrame(const std::vector<MemSample>& samples, std::vector<MemSample>& out, bool peak) const;
    // Sets the job's object id, finds the first data file of `prefix` in `dir`, takes its time
    // stamp and hands each of its lines, in file order, to parseLine.
    bool StartJob(const char* objectId, const std::string& dir, const char* prefix, const char* kind,
                  const std::function<void(const std::string&)>& parseLine);
    void AddRecordHeader(rapidjson::Document& doc) const;

    bool systemMemJob_{false};
    bool processMemJob_{false};
    float peakTroughThreshold_{0.0F};
    std::string systemField_{"used"};
    std::string processField_{"PSS"};
    std::vector<std::string> processList_;
    std::string timeStamp_;
    // The data file the running job reads.
    std::string dataPath_;
    std::string jsonDir_;
    std::string rawDataDir_;
    std::string objectId_;
    std::int32_t scale_{10};
    bool inputMissing_{false};
    // The files of the analysis: a write that fails stays with the set and fails Commit.
    mutable OutputSet output_{"[MemAnalyzer] "};
    OptionVerdict verdict_;
};

}  // namespace kibo

#endif
