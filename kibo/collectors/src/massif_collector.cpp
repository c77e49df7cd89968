#include "kibo/collectors/massif_collector.h"
#include "kibo/utils/output_layout.h"

namespace kibo {

namespace {

const ValgrindProfile::Tool kTool = {"MassifCollector", "massif", layout::kMassif, "massif_",
                                     "--massif-out-file="};

}  // namespace

MassifCollector::MassifCollector(const std::string& name) : BasicCollector(name), profile_(kTool) {}

bool MassifCollector::Collect(const rapidjson::Document& config, const std::string& outputDir,
                              const StopFlag* stopFlag) {
    return profile_.Collect(config, outputDir, stopFlag);
}

bool MassifCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return profile_.CheckOption(config);
}

}  // namespace kibo
