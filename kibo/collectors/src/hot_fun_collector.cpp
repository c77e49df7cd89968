#include "kibo/collectors/hot_fun_collector.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool HotFunCollector::Collect(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                              const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool HotFunCollector::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
