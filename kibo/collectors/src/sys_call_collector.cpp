#include "kibo/collectors/sys_call_collector.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool SysCallCollector::Collect(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                               const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool SysCallCollector::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
