#include "kibo/collectors/sched_collector.h"

#include "kibo/mission/not_built.h"

namespace kibo {

SchedCollector::SchedCollector(const std::string& name) : BasicCollector(name) {}

SchedCollector::~SchedCollector() = default;

bool SchedCollector::Collect(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                             const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
