#ifndef KIBO_COLLECTORS_CALL_GRIND_COLLECTOR_H
#define KIBO_COLLECTORS_CALL_GRIND_COLLECTOR_H

#include <string>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "CallGrindCollector"; not built yet: its option check and its run report that and fail.
class CallGrindCollector : public BasicCollector {
  public:
    explicit CallGrindCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;
};

}  // namespace kibo

#endif
