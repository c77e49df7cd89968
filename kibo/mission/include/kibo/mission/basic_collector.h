#ifndef KIBO_MISSION_BASIC_COLLECTOR_H
#define KIBO_MISSION_BASIC_COLLECTOR_H

#include <string>

#include <rapidjson/document.h>

#include "kibo/utils/stop_flag.h"

namespace kibo {

// Base of every collector. The name is the registry name, which is also the key of
// the collector's section in the configuration.
class BasicCollector {
  public:
    explicit BasicCollector(const std::string& name) : name_(name) {}
    virtual ~BasicCollector();
    BasicCollector(const BasicCollector&) = delete;
    BasicCollector& operator=(const BasicCollector&) = delete;

    // Collects into the output tree (outputDir ends in "/"); returns soon after
    // *stopFlag becomes non-zero; never throws.
    virtual bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                         const StopFlag* stopFlag) = 0;
    // Reads and checks the collector's section; mode is "parallelCollector" or "collector".
    virtual bool CheckOption(const rapidjson::Document& config, const std::string& mode) = 0;

    const std::string& Name() const { return name_; }

  protected:
    std::string name_;
};

}  // namespace kibo

#endif
