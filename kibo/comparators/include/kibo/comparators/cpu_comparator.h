#ifndef KIBO_COMPARATORS_CPU_COMPARATOR_H
#define KIBO_COMPARATORS_CPU_COMPARATOR_H

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kibo/mission/basic_comparator.h"

namespace kibo {

// One value per sample, in reading order.
using CpuSeries = std::vector<double>;

// The eight CPU states, in the order top prints them and their series are held.
enum class CpuFieldType { kUser = 0, kSystem, kNice, kIdle, kIoWait, kHardIrq, kSoftIrq, kSteal };

extern const std::array<std::string, 16> kCpuSummaryFields;
extern const std::array<std::string, 8> kCpuStateFields;
extern const std::array<std::string, 6> kCpuProcessSuffixes;
// The word top prints after a share ("us", "sy", ...) to its state.
extern const std::map<std::string, CpuFieldType> CpuField;

struct GlobalCpuRecord {
    std::array<CpuSeries, 16> series;
};

struct CpuStateRecord {
    std::array<CpuSeries, 8> series;
};

// VIRT, RES, SHR, %CPU, %MEM and TIME+ (in milliseconds) of one process in one version.
struct ProcessSeries {
    std::array<CpuSeries, 6> series;
};

// One block of a top log: the sample's lines, the time-stamp line first.
using LogBlock = std::vector<std::string>;

// Sets the top samples of earlier runs side by side: max, min and average of every
// summary quantity, CPU state and selected process, in "csv/cpu/cpu_comparator_result.csv".
class CpuComparator : public BasicComparator {
  public:
    CpuComparator(const std::string& name, const VersionMap& versionMap)
        : BasicComparator(name, versionMap) {}
    bool Compare(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // The steps of Compare, public for the tests.
    bool RunComparison(const std::string& outputDir, const StopFlag* stopFlag);
    bool ReadCpuInfo(const StopFlag* stopFlag);
    // Names every process without a sample in a version; false when none of them has
    // a sample in any version.
    bool ProcessesCompared() const;
    void CalculateStatistics(const StopFlag* stopFlag);
    bool WriteCpuInfo(const StopFlag* stopFlag);
    static bool ReadLogBlocks(const std::string& version, const std::string& dir, const std::string& prefix,
                              std::vector<LogBlock>& blocks);
    static bool ParseCommonInfo(const LogBlock& block, GlobalCpuRecord& record);

    // Statistic name to one value per version; a NaN value is a version without data.
    const std::map<std::string, std::vector<double>>& Statistics() const { return statistics_; }

  private:
    void AddStatistics(const std::string& name, const CpuSeries& series);
    void ReadCpuStates(const std::vector<LogBlock>& blocks);
    void ReadProcesses(std::size_t slot, const std::vector<LogBlock>& blocks);

    std::string timeStamp_;
    std::string outputPath_;
    std::set<std::string> jobs_;
    std::set<std::string, std::less<>> processes_;
    std::vector<GlobalCpuRecord> globalRecords_;
    std::vector<CpuStateRecord> cpuStateRecords_;
    std::map<std::string, std::vector<ProcessSeries>> processSeries_;
    std::map<std::string, std::vector<double>> statistics_;
};

}  // namespace kibo

#endif
