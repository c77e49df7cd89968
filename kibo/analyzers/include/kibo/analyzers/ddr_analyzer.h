#ifndef KIBO_ANALYZERS_DDR_ANALYZER_H
#define KIBO_ANALYZERS_DDR_ANALYZER_H

#include <string>

#include "kibo/mission/basic_analyzer.h"

namespace kibo {

// Registered under "DdrAnalyzer"; not built yet: its option check and its run report that and fail.
class DdrAnalyzer : public BasicAnalyzer {
  public:
    explicit DdrAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
};

}  // namespace kibo

#endif
