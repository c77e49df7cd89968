#include "kibo/collectors/cache_grind_collector.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool CacheGrindCollector::Collect(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                                  const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool CacheGrindCollector::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
