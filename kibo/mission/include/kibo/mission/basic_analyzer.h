#ifndef KIBO_MISSION_BASIC_ANALYZER_H
#define KIBO_MISSION_BASIC_ANALYZER_H

#include <string>

#include <rapidjson/document.h>

#include "kibo/utils/stop_flag.h"

namespace kibo {

// Base of every analyzer.
class BasicAnalyzer {
  public:
    explicit BasicAnalyzer(const std::string& name) : name_(name) {}
    virtual ~BasicAnalyzer();
    BasicAnalyzer(const BasicAnalyzer&) = delete;
    BasicAnalyzer& operator=(const BasicAnalyzer&) = delete;

    virtual bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                         const StopFlag* stopFlag) = 0;
    // Reads and checks the analyzer's section; mode is "analyzer". The manager calls it
    // before anything is collected, and Analyze asks again (OptionVerdict).
    virtual bool CheckOption(const rapidjson::Document& config, const std::string& mode) = 0;

    const std::string& Name() const { return name_; }

  protected:
    std::string name_;
};

}  // namespace kibo

#endif
