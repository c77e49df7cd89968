#ifndef KIBO_ANALYZERS_CORRELATION_ANALYZER_H
#define KIBO_ANALYZERS_CORRELATION_ANALYZER_H

#include <map>
#include <memory>
#include <string>

#include "kibo/analyzers/correlation_base.h"
#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/option_verdict.h"

namespace kibo {

// Lines up the samples and peaks of the accelerator-core, CPU, memory-bandwidth and
// scheduling sources of one run in csv/correlation/soc_correlation_ana_info_<stamp>.csv.
class CorrelationAnalyzer : public BasicAnalyzer {
  public:
    explicit CorrelationAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    ~CorrelationAnalyzer() override;
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    // ParseConfig, once.
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    bool ParseConfig(const rapidjson::Document& config);
    bool InitFilePath(const std::string& outputDir);
    bool ProcessInfo(const StopFlag* stopFlag);
    bool SaveInfo(const StopFlag* stopFlag);
    bool WriteTimeStamp();

    const CorrelationParam& Param() const { return param_; }

    // The sources in the order of their column groups: "npucore", "cpu", "ddr", "sched";
    // any other name after them, in byte order.
    struct SourceOrder {
        bool operator()(const std::string& a, const std::string& b) const;
    };

  private:
    OptionVerdict verdict_;
    CorrelationParam param_;
    std::map<std::string, std::unique_ptr<CorrelationBase>, SourceOrder> correlators_;
    HappenTimeSet happenTimes_;
};

}  // namespace kibo

#endif
