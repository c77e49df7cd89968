#ifndef KIBO_ANALYZERS_SCHED_ANALYZER_H
#define KIBO_ANALYZERS_SCHED_ANALYZER_H

#include <array>
#include <string>

#include "kibo/mission/basic_analyzer.h"

namespace kibo {

// Registered under "SchedAnalyzer"; not built yet: its option check and its run report that and fail.
class SchedAnalyzer : public BasicAnalyzer {
  public:
    explicit SchedAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;

  private:
    std::array<std::string, 3> msTimeFormats_{"YYYYMMDDHHMMSSMS", "YYYYMMDDHHMMSSMS", "YYYYMMDDHHMMSSMS"};
    std::string secondTimeFormat_{"YYYYMMDDHHMMSS"};
};

}  // namespace kibo

#endif
