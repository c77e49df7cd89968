#include "kibo/collectors/acpu_collector.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool AcpuCollector::Collect(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                            const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool AcpuCollector::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
