#ifndef KIBO_COLLECTORS_TOPDOWN_COLLECTOR_H
#define KIBO_COLLECTORS_TOPDOWN_COLLECTOR_H

#include <set>
#include <string>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "TopdownCollector"; not built yet: its option check and its run report that and fail.
class TopdownCollector : public BasicCollector {
  public:
    explicit TopdownCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    std::set<std::string> legalJobs_{"global", "core", "process"};
};

}  // namespace kibo

#endif
