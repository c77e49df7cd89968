#include "kibo/collectors/call_grind_collector.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool CallGrindCollector::Collect(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                                 const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool CallGrindCollector::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
