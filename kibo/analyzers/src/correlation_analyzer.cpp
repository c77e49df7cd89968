#include "kibo/analyzers/correlation_analyzer.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool CorrelationAnalyzer::Analyze(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                                  const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
