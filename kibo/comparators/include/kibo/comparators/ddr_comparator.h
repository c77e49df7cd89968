#ifndef KIBO_COMPARATORS_DDR_COMPARATOR_H
#define KIBO_COMPARATORS_DDR_COMPARATOR_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "kibo/mission/basic_comparator.h"

namespace kibo {

// The memory-bandwidth partitions in the order of the comparison rows; "total" is
// the whole bandwidth and has no limits of its own.
extern const std::array<std::string, 11> g_ddrPartitionNames;

struct DdrQosLimit {
    std::uint32_t bwHigh{0};  // GB/s
    std::uint32_t bwLow{0};
};

struct DdrBandwidthStats {
    double mean{0.0};  // percent of the full bandwidth (51 GB/s)
    double max{0.0};
    double min{0.0};
    double over{0.0};  // percent by which the mean exceeds bwHigh
};

struct DdrVersionData {
    bool loaded{true};
    std::string dataDir;
    std::string collFilePath;
    std::string anaFilePath;
    std::string qosFilePath;
    std::map<std::string, DdrQosLimit> qosLimits;
    std::map<std::string, DdrBandwidthStats> bandwidthStats;
};

// Sets the bandwidth statistics and QoS limits of earlier runs side by side in
// "csv/ddr/soc_ddr_comp_info.csv"; a run without an analyzer result is reduced from
// its samples.
class DdrComparator : public BasicComparator {
  public:
    DdrComparator(const std::string& name, const VersionMap& versionMap)
        : BasicComparator(name, versionMap) {}
    bool Compare(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    const std::map<std::string, DdrVersionData>& VersionData() const { return versionData_; }

  private:
    // Texts of one kind of input file.
    struct FileTexts {
        const char* open;
        const char* parse;
        const char* noContent;
        const char* contentType;
        const char* success;
    };

    bool SetJob(const std::string& job);
    bool InitFilePath(const std::string& csvDir);
    bool CompareDdrInfo(const VersionMap& versionMap, const StopFlag* stopFlag);
    bool LoadData(const VersionMap& versionMap);
    bool SaveComparisonInfo(const VersionMap& versionMap);
    static bool FindSingleDataFile(const std::string& dataDir, const std::string& prefix,
                                   std::string& outPath);
    static bool ReadRecordFile(const std::string& path, const FileTexts& texts,
                               const std::function<void(const rapidjson::Value&)>& onElement);
    static bool LoadQos(DdrVersionData& data);
    static bool LoadAnalysis(DdrVersionData& data);
    static bool AnalyzeSamples(const std::string& version, DdrVersionData& data);

    bool jobGlobal_{false};
    std::map<std::string, DdrVersionData> versionData_;
    std::string csvPath_;
};

}  // namespace kibo

#endif
