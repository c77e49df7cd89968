#ifndef KIBO_COLLECTORS_SCHED_COLLECTOR_H
#define KIBO_COLLECTORS_SCHED_COLLECTOR_H

#include <cstdint>
#include <string>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "SchedCollector"; not built yet: its option check and its run report that and fail.
class SchedCollector : public BasicCollector {
  public:
    explicit SchedCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    std::uint32_t durationLimit_{600};  // seconds
    std::uint32_t topNLimit_{1000};
    std::string eventId_{"222200002"};
};

}  // namespace kibo

#endif
