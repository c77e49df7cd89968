#include "kibo/optimizers/ddr_optimizer.h"

#include "kibo/mission/not_built.h"

namespace kibo {

bool DdrOptimizer::Optimize(const rapidjson::Document& /*config*/, const std::string& /*outputDir*/,
                            const StopFlag* /*stopFlag*/) {
    return MissionNotBuilt(name_);
}

bool DdrOptimizer::CheckOption(const rapidjson::Document& /*config*/, const std::string& /*mode*/) {
    return MissionNotBuilt(name_);
}

}  // namespace kibo
