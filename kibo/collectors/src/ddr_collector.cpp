#include "kibo/collectors/ddr_collector.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool DdrCollector::Collect(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                           const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool DdrCollector::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
