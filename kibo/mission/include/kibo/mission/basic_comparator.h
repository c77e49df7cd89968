#ifndef KIBO_MISSION_BASIC_COMPARATOR_H
#define KIBO_MISSION_BASIC_COMPARATOR_H

#include <map>
#include <string>

#include <rapidjson/document.h>

#include "kibo/utils/stop_flag.h"

namespace kibo {

// Version name to the data directory of an earlier run.
using VersionMap = std::map<std::string, std::string>;

// Base of every comparator; it keeps its own copy of the version map, each data
// directory ending in "/" (one added where the configuration wrote none), so that a
// comparator appends "raw_data/..." and the like directly.
class BasicComparator {
  public:
    BasicComparator(const std::string& name, const VersionMap& versionMap);
    virtual ~BasicComparator();
    BasicComparator(const BasicComparator&) = delete;
    BasicComparator& operator=(const BasicComparator&) = delete;

    virtual bool Compare(const rapidjson::Document& config, const std::string& outputDir,
                         const StopFlag* stopFlag) = 0;
    // mode is "comparator".
    virtual bool CheckOption(const rapidjson::Document& config, const std::string& mode) = 0;

    const std::string& Name() const { return name_; }
    const VersionMap& Versions() const { return versionMap_; }

  protected:
    VersionMap versionMap_;
    std::string name_;
};

}  // namespace kibo

#endif
