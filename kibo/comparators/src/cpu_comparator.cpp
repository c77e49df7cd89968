#include "kibo/comparators/cpu_comparator.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool CpuComparator::Compare(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                            const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool CpuComparator::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
