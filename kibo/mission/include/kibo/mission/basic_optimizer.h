#ifndef KIBO_MISSION_BASIC_OPTIMIZER_H
#define KIBO_MISSION_BASIC_OPTIMIZER_H

#include <string>

#include <rapidjson/document.h>

#include "kibo/utils/stop_flag.h"

namespace kibo {

// Base of the optimizers. The manager calls CheckOption (mode "optimizer") before
// anything is collected, and Optimize asks again (OptionVerdict).
class BasicOptimizer {
  public:
    explicit BasicOptimizer(const std::string& name) : name_(name) {}
    virtual ~BasicOptimizer();
    BasicOptimizer(const BasicOptimizer&) = delete;
    BasicOptimizer& operator=(const BasicOptimizer&) = delete;

    virtual bool Optimize(const rapidjson::Document& config, const std::string& outputDir,
                          const StopFlag* stopFlag) = 0;
    virtual bool CheckOption(const rapidjson::Document& config, const std::string& mode) = 0;

    const std::string& Name() const { return name_; }

  protected:
    std::string name_;
};

}  // namespace kibo

#endif
