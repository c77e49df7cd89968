#ifndef KIBO_COLLECTORS_MEM_COLLECTOR_H
#define KIBO_COLLECTORS_MEM_COLLECTOR_H

#include <cstdint>
#include <string>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "MemCollector"; not built yet: its option check and its run report that and fail.
class MemCollector : public BasicCollector {
  public:
    explicit MemCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    std::uint32_t interval_{1};  // seconds
    std::uint32_t count_{0};
};

}  // namespace kibo

#endif
