#include "kibo/collectors/npu_core_collector.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool NpuCoreCollector::Collect(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                               const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool NpuCoreCollector::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
