#ifndef KIBO_ANALYZERS_CORRELATION_ANALYZER_H
#define KIBO_ANALYZERS_CORRELATION_ANALYZER_H

#include <string>

#include "kibo/mission/basic_analyzer.h"

namespace kibo {

// Registered under "CorrelationAnalyzer"; not built yet: its option check and its run report that and fail.
class CorrelationAnalyzer : public BasicAnalyzer {
  public:
    explicit CorrelationAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
};

}  // namespace kibo

#endif
