#ifndef KIBO_ANALYZERS_MEM_ANALYZER_H
#define KIBO_ANALYZERS_MEM_ANALYZER_H

#include <cstdint>
#include <string>

#include "kibo/mission/basic_analyzer.h"

namespace kibo {

// Registered under "MemAnalyzer"; not built yet: its option check and its run report that and fail.
class MemAnalyzer : public BasicAnalyzer {
  public:
    explicit MemAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;

  private:
    double peakTroughThreshold_{0.0};
    std::string systemField_{"used"};
    std::string processField_{"PSS"};
    std::int32_t scale_{10};
};

}  // namespace kibo

#endif
