#ifndef KIBO_COLLECTORS_VOPU_COLLECTOR_H
#define KIBO_COLLECTORS_VOPU_COLLECTOR_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "VopuCollector"; not built yet: its option check and its run report that and fail.
class VopuCollector : public BasicCollector {
  public:
    explicit VopuCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    // job name to (selected flag, job kind)
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> jobTable_{
        {"app", {0, 0}}, {"global", {0, 0}}, {"uinfo", {0, 1}},
        {"vrs", {0, 2}}, {"vdec", {0, 2}},   {"venc", {0, 2}}};
    std::map<std::string, std::int32_t> engineTable_{{"vrs", -1}, {"venc", -1}, {"vdec", -1}};
    std::vector<std::int32_t> engineArgs_{16, -1};
    std::string scriptName_{"vopu_script.sh"};
};

}  // namespace kibo

#endif
