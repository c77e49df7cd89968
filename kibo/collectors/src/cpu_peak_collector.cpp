#include "kibo/collectors/cpu_peak_collector.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool CpuPeakCollector::Collect(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                               const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool CpuPeakCollector::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
