#ifndef KIBO_ANALYZERS_CPU_ANALYZER_H
#define KIBO_ANALYZERS_CPU_ANALYZER_H

#include <cstdint>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/option_verdict.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// Series of the collector's global `top` log.
struct CpuGlobalData {
    std::vector<std::string> timeStamps;
    std::vector<double> tasks;
    std::map<std::string, std::vector<double>> loadAvg{
        {"avgLoad1min", {}}, {"avgLoad5min", {}}, {"avgLoad15min", {}}};
    std::map<std::string, std::vector<double>> cpuFields{
        {"us", {}}, {"sy", {}}, {"id", {}}, {"hi", {}}, {"si", {}}};
    double tasksMean{0.0};
    std::map<std::string, double> loadAvgMean{
        {"avgLoad1min", 0.0}, {"avgLoad5min", 0.0}, {"avgLoad15min", 0.0}};
    std::map<std::string, std::string> pidCommands;
    std::map<std::string, std::vector<double>> pidCpuUsage;
    std::vector<double> totalUsage;
    std::map<std::string, std::map<std::string, double>> snapshotUsage;
};

// Series of the collector's per-core `top` log.
struct CpuCoresData {
    std::vector<std::string> timeStamps;
    std::vector<double> tasks;
    std::map<std::string, std::vector<double>> loadAvg{
        {"avgLoad1min", {}}, {"avgLoad5min", {}}, {"avgLoad15min", {}}};
    std::map<std::string, std::map<std::string, std::vector<double>>> coresFields;
    double tasksMean{0.0};
    std::map<std::string, double> loadAvgMean{
        {"avgLoad1min", 0.0}, {"avgLoad5min", 0.0}, {"avgLoad15min", 0.0}};
    std::vector<std::pair<std::string, double>> coresUsage;
};

struct ProcUsageStat {
    std::string pid;
    std::string command;
    double max{0.0};
    double min{0.0};
    double mean{0.0};
};

// The six `top` patterns by name, compiled once for the whole program.
const std::map<std::string, std::regex>& CpuRegexMap();

// The process-row pattern "regexpProcInfo" in one linear pass, with the groups that
// std::regex_search gives (pid, %CPU, last word). Lines holding a line terminator
// go to std::regex itself, up to kMaxTerminatedLineLength characters: its
// backtracking over the two ".*" grows much faster than the length (a 32 000
// character line takes minutes), and a longer line is no row of `top -w 512`.
constexpr std::size_t kMaxTerminatedLineLength = 1024;
bool MatchProcInfo(const std::string& line, std::string& pid, std::string& cpu, std::string& command);

// A process row of the usage log: a line that "regexpProcInfo" matches. A row laid
// out as top prints it (a pid, the columns up to TIME+ with %CPU a number, then the
// command) is cut by those columns: %CPU is its own column and the command the rest
// of the line, blanks included ("hot runner"). Any other row keeps the pattern's
// groups.
bool ReadProcessRow(const std::string& line, std::string& pid, std::string& cpu, std::string& command);

namespace cpu_lines {
// `top -w 512` lines are far shorter; std::regex recurses once per character that a
// ".*" or "\s*" takes and exhausts the stack on a "Tasks:" line of some 25 000
// characters (8 000 under AddressSanitizer), so longer lines are skipped by the
// readers (and counted in one message).
constexpr std::size_t kMaxLineLength = 4096;
// Each pattern of the table by its name; the literal text that the pattern needs is
// looked for first, so that the regular expression only runs on lines that can match.
bool MatchTop(const std::string& line, std::smatch& m);
bool MatchTasks(const std::string& line, std::smatch& m);
bool MatchCpu(const std::string& line, std::smatch& m);
bool MatchCoresCpu(const std::string& line, std::smatch& m);
// "regexpTimeStamp": the first 17 digits in a row.
bool MatchTimeStamp(const std::string& line, std::string& stamp);
// Appends the three load averages of a MatchTop match under "avgLoad1min", "avgLoad5min"
// and "avgLoad15min"; when one is no number, std::stod throws before any is appended.
void AddLoadAverages(const std::smatch& top, std::map<std::string, std::vector<double>>& loadAvg);
}  // namespace cpu_lines

// {"meanUsage", "maxUsage", "minUsage", ["usagePercent",] "peak", "trought"} of one
// series, the numbers as fixed text; a peak past the stamps gets an empty stamp.
rapidjson::Value CpuSeriesSummary(const std::vector<double>& series, const std::vector<std::string>& stamps,
                                  double peakFactor, double troughFactor,
                                  rapidjson::Document::AllocatorType& allocator, const double* coreNum);

// Turns the CPU collector's logs into CPU analysis records and tables.
class CpuAnalyzer : public BasicAnalyzer {
  public:
    explicit CpuAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    // ParseConfig, once.
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    bool ParseConfig(const rapidjson::Document& config);
    bool CheckJobName(const std::string& name);
    bool CheckProcessSet(const rapidjson::Document& config);
    bool ProcessCpuInfo(const std::string& outputDir, const StopFlag* stopFlag);
    bool WriteCpuLoadingRawData(const std::string& outputDir);
    bool ParseCpuGlobalData(const std::string& rawDataDir);
    void AnalyzeCpuGlobal(const std::string& outputDir);
    // False when some set was configured and none of them had a sample.
    bool AnalyzeProcessSets(const std::string& outputDir);
    bool AnalyzeCpuCores(const std::string& outputDir);
    void AddEventHead(rapidjson::Value& object, rapidjson::Document::AllocatorType& allocator) const;
    void WriteFieldValues(std::ostream& out, const std::vector<std::string>& pids,
                          const std::string& stamp) const;
    // Puts the files the steps wrote in place (Analyze does at its end).
    bool CommitOutput() { return output_.Commit(); }

    // Working records of one run (the analyzer runs once per manager).
    const std::map<std::string, bool>& Jobs() const { return jobs_; }
    const std::map<std::string, std::vector<std::string>>& ProcessSets() const { return processSets_; }
    double PeakFactor() const { return peakFactor_; }
    double TroughFactor() const { return troughFactor_; }
    std::int32_t CoreNum() const { return cpuCoreNum_; }
    void SetCoreNum(std::int32_t n) { cpuCoreNum_ = n; }
    void SetFactors(double peak, double trough) { peakFactor_ = peak, troughFactor_ = trough; }
    void SetCoreLogPath(const std::string& path, const std::string& stamp) {
        coreLogPath_ = path;
        coresTimeStamp_ = stamp;
    }
    const CpuGlobalData& GlobalData() const { return global_; }
    const CpuCoresData& CoresData() const { return cores_; }
    CpuCoresData& MutableCoresData() { return cores_; }
    CpuGlobalData& MutableGlobalData() { return global_; }
    const std::map<std::string, ProcUsageStat>& ProcUsageStats() const { return procUsageStats_; }
    const std::vector<std::pair<std::string, double>>& ProcUsageRank() const { return procUsageRank_; }
    const std::vector<std::vector<std::string>>& ProcRowSnapshots() const { return procRowSnapshots_; }
    const std::string& GlobalTimeStamp() const { return globalTimeStamp_; }
    const std::string& CoresTimeStamp() const { return coresTimeStamp_; }

  private:
    void CopyAllProcsInfo(const std::string& outputDir);
    void WriteGlobalCsv(const std::string& outputDir);
    bool ReadCoresLog();
    void WriteCoresRecord(const std::string& outputDir);
    bool WriteCoresCsv(const std::string& outputDir);
    bool WriteLoadingLines(std::ostream& out, bool perCore);

    std::map<std::string, std::vector<std::string>> processSets_;
    std::map<std::string, bool> jobs_{{"core", false}, {"global", false}, {"process_set", false}};
    double peakTroughThreshold_{0.1};
    std::string coreLogPath_;
    std::string usageLogPath_;

    std::int32_t cpuCoreNum_{0};
    double peakFactor_{0.0};
    double troughFactor_{0.0};
    std::string globalTimeStamp_;
    std::string coresTimeStamp_;
    CpuGlobalData global_;
    CpuCoresData cores_;
    std::map<std::string, ProcUsageStat> procUsageStats_;
    std::vector<std::pair<std::string, double>> procUsageRank_;
    std::vector<std::vector<std::string>> procRowSnapshots_;
    // The files of the analysis: a write that fails stays with the set and fails Commit.
    OutputSet output_{"[CpuAnalyzer] "};
    OptionVerdict verdict_;
};

}  // namespace kibo

#endif
