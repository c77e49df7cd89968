#ifndef KIBO_COLLECTORS_VALGRIND_PROFILE_H
#define KIBO_COLLECTORS_VALGRIND_PROFILE_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// What the cache and heap profile collectors share, their base: each program of the
// section is started under one valgrind tool for a fixed time, from its
// "ProcessRunSetting".
class ValgrindProfile : public BasicCollector {
  public:
    struct Tool {
        const char* className;   // "CacheGrindCollector"
        const char* toolName;    // "cachegrind"
        const char* directory;   // the family below raw_data/: "cachegrind"
        const char* filePrefix;  // "cachegrind_"
        const char* outOption;   // "--cachegrind-out-file="
    };

    ValgrindProfile(const std::string& name, const Tool& tool) : BasicCollector(name), tool_(tool) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  private:
    void LoadRunSettings(const rapidjson::Document& config);
    bool ProfileProcesses(const StopFlag* stopFlag);
    // The launch settings beyond the shared check: the program an absolute path of an
    // executable file, variable names of letters, digits and "_", no NUL anywhere.
    bool CheckLaunchValues(const rapidjson::Value& setting, const std::string& process) const;
    std::string Tag() const { return std::string("[") + tool_.className + "]"; }

    Tool tool_;
    std::map<std::string, std::string> allocGroups_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> envExports_;
    std::map<std::string, std::string> binPaths_;
    std::uint32_t duration_{0};
    std::string collectDir_;
    std::string timeStamp_;
    std::vector<std::string> processList_;
};

}  // namespace kibo

#endif
