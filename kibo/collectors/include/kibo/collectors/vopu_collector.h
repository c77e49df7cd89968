#ifndef KIBO_COLLECTORS_VOPU_COLLECTOR_H
#define KIBO_COLLECTORS_VOPU_COLLECTOR_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kibo/mission/basic_collector.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// Registered under "VopuCollector": usage of the image unit's media engines per
// device, system-wide and application profiling runs of the vendor profiler turned
// into CSV, and a copy of /proc/uinfo/.
class VopuCollector : public BasicCollector {
  public:
    explicit VopuCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    static constexpr std::int32_t kMaxDevices = 16;

  private:
    bool ReadJobParams(const rapidjson::Value& section);
    bool ReadGlobalParams(const rapidjson::Value& section);
    bool ReadAppParams(const rapidjson::Value& section);
    void LoadParams(const rapidjson::Value& section);
    bool ProcessProfilingInfo(const StopFlag* stopFlag);
    void CollectUtilization();
    bool DiscoverDevices();
    void SampleUtilization();
    std::int32_t GetUtilization(std::int32_t deviceId, const std::string& unit);
    void SaveUtilization();
    void CollectProfiling(const StopFlag* stopFlag);
    void CollectGlobalProfiling();
    void CollectAppProfiling();
    bool CheckApp();
    void WriteAppScript();
    void ConvertProfilingData(const std::string& dir, const std::string& name);
    std::string FindProfilingData(const std::string& dir);
    void ConvertToCsv(const std::string& dataFile, const std::string& csvFile);
    // False when files were there and none could be copied.
    bool CollectUinfo();
    bool Enabled(const std::string& job) const { return jobTable_.at(job).first; }

    // job name -> (enabled, kind: 2 for the engine usage jobs)
    std::map<std::string, std::pair<bool, std::int32_t>> jobTable_{
        {"global", {false, 0}}, {"app", {false, 0}},  {"uinfo", {false, 1}},
        {"vrs", {false, 2}},    {"vdec", {false, 2}}, {"venc", {false, 2}}};
    std::string rawDataDir_;
    std::string jsonDir_;
    std::string csvDir_;
    std::uint32_t globalDuration_{0};
    std::string utilizationTime_;
    std::string appProfilingTime_;
    std::string globalProfilingTime_;
    std::map<std::string, std::int32_t> utilizationRates_{{"vrs", -1}, {"venc", -1}, {"vdec", -1}};
    std::int32_t deviceCount_{0};
    std::array<std::int32_t, kMaxDevices> deviceIds_{
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
    std::string appPath_;
    std::string appLibrary_;
    std::string appName_;
    std::vector<std::string> appParams_;
    std::string scriptName_{"vopu_script.sh"};
    // The files of the tree: a write that fails is told once and fails the collection.
    OutputWriter output_{"[VopuCollector] "};
};

}  // namespace kibo

#endif
