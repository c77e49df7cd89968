#ifndef KIBO_COLLECTORS_MASSIF_COLLECTOR_H
#define KIBO_COLLECTORS_MASSIF_COLLECTOR_H

#include <string>

#include "kibo/collectors/valgrind_profile.h"
#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "MassifCollector": each configured program restarted under valgrind's
// heap profiler (--tool=massif) for a fixed time.
class MassifCollector : public BasicCollector {
  public:
    explicit MassifCollector(const std::string& name);
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    ValgrindProfile profile_;
};

}  // namespace kibo

#endif
