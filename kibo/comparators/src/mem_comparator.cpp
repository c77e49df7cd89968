#include "kibo/comparators/mem_comparator.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool MemComparator::Compare(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                            const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool MemComparator::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
