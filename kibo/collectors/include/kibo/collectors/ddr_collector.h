#ifndef KIBO_COLLECTORS_DDR_COLLECTOR_H
#define KIBO_COLLECTORS_DDR_COLLECTOR_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kibo/mission/basic_collector.h"
#include "kibo/qos/qos_partition_config.h"

namespace kibo {

// The ten known MPAM partitions with the QoS settings given to those without any.
extern const std::vector<QosPartitionConfig> g_ddrQosDefaults;
// mpam id text -> partition name, plus "total"; its size is the group size of a sample.
extern const std::map<std::string, std::string> g_ddrMpamNames;
// The partitions whose bandwidth is monitored.
extern const std::vector<std::uint32_t> g_ddrMonitorIds;
// One time stamp per sample taken, one taken off per usage record written.
extern std::deque<std::string> g_ddrSampleTimes;

// Registered under "DdrCollector": gives default QoS settings to partitions without
// any, records the settings in effect, monitors the partitions' bandwidth and turns
// the samples of /proc/qos/bwstat/bandwidth into usage records.
class DdrCollector : public BasicCollector {
  public:
    explicit DdrCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // The percentage text of one bandwidth value (51200 is full scale, capped at 100).
    static std::string UsageText(long long value);

  private:
    bool CheckJob(const std::string& job);
    bool InitOutputFile(const std::string& outputDir);
    bool InitQosConfig();
    bool ProcessDdrInfo(const StopFlag* stopFlag);
    // 1: the raw file cannot be opened; 2: the records could not be written; 0 otherwise.
    int OutputDdrInfo();

    bool globalJob_{false};
    std::uint32_t interval_{0};
    std::uint32_t count_{0};
    std::string rawDataFile_;
    std::string usageFile_;
    std::string qosFile_;
    std::string collectTime_;
};

}  // namespace kibo

#endif
