#ifndef KIBO_OPTIMIZERS_DDR_OPTIMIZER_H
#define KIBO_OPTIMIZERS_DDR_OPTIMIZER_H

#include <cstdint>
#include <string>

#include "kibo/mission/basic_optimizer.h"

namespace kibo {

// Registered under "DdrOptimizer"; not built yet: its option check and its run report that and fail.
class DdrOptimizer : public BasicOptimizer {
  public:
    explicit DdrOptimizer(const std::string& name) : BasicOptimizer(name) {}
    bool Optimize(const rapidjson::Document& config, const std::string& outputDir,
                  const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    std::uint16_t camFpsBound_{28};
    double beliefProb_{0.05};
    double aiWorseRate_{0.1};
    std::uint16_t numSize_{20};
    std::uint16_t perTime_{30};
    std::uint16_t numIterate_{20};
    double wV_{0.8};
    double wP_{0.5};
    double wG_{0.5};
};

}  // namespace kibo

#endif
