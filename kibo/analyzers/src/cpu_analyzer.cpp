#include "kibo/analyzers/cpu_analyzer.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool CpuAnalyzer::Analyze(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                          const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
