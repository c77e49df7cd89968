#ifndef KIBO_COMPARATORS_HOT_FUN_COMPARATOR_H
#define KIBO_COMPARATORS_HOT_FUN_COMPARATOR_H

#include <set>
#include <string>

#include "kibo/mission/basic_comparator.h"

namespace kibo {

// Registered under "HotFunComparator"; not built yet: its option check and its run report that and fail.
class HotFunComparator : public BasicComparator {
  public:
    HotFunComparator(const std::string& name, const VersionMap& versionMap)
        : BasicComparator(name, versionMap) {}
    bool Compare(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    std::set<std::string> legalJobs_{"core", "process", "global"};
};

}  // namespace kibo

#endif
