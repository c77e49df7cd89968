#ifndef KIBO_COLLECTORS_CALL_GRIND_COLLECTOR_H
#define KIBO_COLLECTORS_CALL_GRIND_COLLECTOR_H

#include <cstdint>
#include <map>
#include <string>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "CallGrindCollector": a frame-pointer call graph of each configured
// running process with perf record, turned into text with perf script.
class CallGrindCollector : public BasicCollector {
  public:
    explicit CallGrindCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    void GetProcessIds(const rapidjson::Document& config);
    bool RecordProcesses(const StopFlag* stopFlag);

    std::map<std::string, std::string> processPids_;
    std::uint32_t duration_{0};
    std::string collectDir_;
};

}  // namespace kibo

#endif
