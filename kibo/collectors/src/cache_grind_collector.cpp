#include "kibo/collectors/cache_grind_collector.h"
#include "kibo/utils/output_layout.h"

namespace kibo {

namespace {

const ValgrindProfile::Tool kTool = {"CacheGrindCollector", "cachegrind", layout::kCacheGrind, "cachegrind_",
                                     "--cachegrind-out-file="};

}  // namespace

CacheGrindCollector::CacheGrindCollector(const std::string& name) : BasicCollector(name), profile_(kTool) {}

bool CacheGrindCollector::Collect(const rapidjson::Document& config, const std::string& outputDir,
                                  const StopFlag* stopFlag) {
    return profile_.Collect(config, outputDir, stopFlag);
}

bool CacheGrindCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return profile_.CheckOption(config);
}

}  // namespace kibo
