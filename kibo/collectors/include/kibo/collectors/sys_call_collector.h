#ifndef KIBO_COLLECTORS_SYS_CALL_COLLECTOR_H
#define KIBO_COLLECTORS_SYS_CALL_COLLECTOR_H

#include <cstdint>
#include <string>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "SysCallCollector"; not built yet: its option check and its run report that and fail.
class SysCallCollector : public BasicCollector {
  public:
    explicit SysCallCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    std::uint32_t duration_{1};  // seconds
    std::string resultName_{"soc_sys_call_info"};
};

}  // namespace kibo

#endif
