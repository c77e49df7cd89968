#ifndef KIBO_ANALYZERS_DDR_ANALYZER_H
#define KIBO_ANALYZERS_DDR_ANALYZER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/option_verdict.h"

namespace kibo {

// One memory-bandwidth partition: its samples, limits and results.
struct DdrPartitionInfo {
    std::string mpamName;
    double meanBw{0.0};
    double maxBw{0.0};
    double minBw{100.0};
    std::uint32_t bwHigh{0};
    std::uint32_t bwLow{0};
    double over{0.0};
    std::vector<double> bwUsage;
    std::vector<double> peaks;
    std::vector<double> troughs;
    std::vector<std::int32_t> peakIntervals;
    std::vector<std::string> timeStamps;
    std::vector<std::string> peakTimeStamps;
    std::vector<std::string> troughTimeStamps;
};

// Turns the bandwidth collector's samples and limits into per-partition statistics,
// one analysis record and one usage table.
class DdrAnalyzer : public BasicAnalyzer {
  public:
    // The total and the ten partitions, in the order of every loop, record and table.
    static const std::vector<std::string> kMpamNames;

    explicit DdrAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    // ParseConfig, once.
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    bool ParseConfig(const rapidjson::Document& config);
    bool SetJob(const std::string& name);
    bool InitFilePath(const std::string& outputDir);
    bool ProcessDdrInfo(const StopFlag* stopFlag);
    bool LoadQosConfig();
    bool LoadDdrInfo();
    void AnalyzeDdrInfo();
    bool SaveDdrInfo();

    // The partition table of this analyzer (created by name when missing).
    std::map<std::string, DdrPartitionInfo>& InfoMap() { return ddrInfoMap_; }
    const std::string& TimeStamp() const { return timeStamp_; }
    const std::string& AnaJsonPath() const { return anaJsonPath_; }
    const std::string& AnaCsvPath() const { return anaCsvPath_; }

  private:
    bool isGlobalJob_{false};
    OptionVerdict verdict_;
    std::string anaJsonPath_;
    std::string anaCsvPath_;
    std::string ddrInfoPath_;
    std::string qosConfigPath_;
    std::string timeStamp_;
    std::map<std::string, DdrPartitionInfo> ddrInfoMap_;
};

}  // namespace kibo

#endif
