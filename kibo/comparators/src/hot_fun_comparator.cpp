#include "kibo/comparators/hot_fun_comparator.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool HotFunComparator::Compare(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                               const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool HotFunComparator::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
