#ifndef KIBO_COMPARATORS_DDR_COMPARATOR_H
#define KIBO_COMPARATORS_DDR_COMPARATOR_H

#include <string>

#include "kibo/mission/basic_comparator.h"

namespace kibo {

// Registered under "DdrComparator"; not built yet: its option check and its run report that and fail.
class DdrComparator : public BasicComparator {
  public:
    DdrComparator(const std::string& name, const VersionMap& versionMap)
        : BasicComparator(name, versionMap) {}
    bool Compare(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;
};

}  // namespace kibo

#endif
