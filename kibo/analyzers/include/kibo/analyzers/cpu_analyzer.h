#ifndef KIBO_ANALYZERS_CPU_ANALYZER_H
#define KIBO_ANALYZERS_CPU_ANALYZER_H

#include <set>
#include <string>

#include "kibo/mission/basic_analyzer.h"

namespace kibo {

// Registered under "CpuAnalyzer"; not built yet: its option check and its run report that and fail.
class CpuAnalyzer : public BasicAnalyzer {
  public:
    explicit CpuAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;

  private:
    std::set<std::string> legalJobs_{"global", "core", "process_set"};
    double peakTroughThreshold_{0.1};
};

}  // namespace kibo

#endif
