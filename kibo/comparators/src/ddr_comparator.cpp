#include "kibo/comparators/ddr_comparator.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool DdrComparator::Compare(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                            const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool DdrComparator::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
