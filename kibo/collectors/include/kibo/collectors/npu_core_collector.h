#ifndef KIBO_COLLECTORS_NPU_CORE_COLLECTOR_H
#define KIBO_COLLECTORS_NPU_CORE_COLLECTOR_H

#include <cstdint>
#include <string>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "NpuCoreCollector": samples the usage byte of every NPU core of
// device 0, then writes a log under raw_data/npuCore/ and one record per sample.
class NpuCoreCollector : public BasicCollector {
  public:
    explicit NpuCoreCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    bool CollectNpucoreUsage(const StopFlag* stopFlag);
    bool SaveNpucoreData();

    std::uint32_t count_{0};
    std::uint32_t interval_{0};
    std::string rawDataDir_;
    std::string jsonDir_;
    std::string collectTime_;
};

}  // namespace kibo

#endif
