#ifndef KIBO_COLLECTORS_MBUF_COLLECTOR_H
#define KIBO_COLLECTORS_MBUF_COLLECTOR_H

#include <string>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Registered under "MbufCollector"; not built yet: its option check and its run report that and fail.
class MbufCollector : public BasicCollector {
  public:
    explicit MbufCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    std::string resultName_{"soc_mbuffer_stat_info"};
    std::string eventId_{"222210170"};
    rapidjson::Document doc_;
};

}  // namespace kibo

#endif
