#ifndef KIBO_COLLECTORS_VALGRIND_PROFILE_H
#define KIBO_COLLECTORS_VALGRIND_PROFILE_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/utils/stop_flag.h"

namespace kibo {

// What the cache and heap profile collectors share: each program of the section is
// started under one valgrind tool for a fixed time, from its "ProcessRunSetting".
class ValgrindProfile {
  public:
    struct Tool {
        const char* className;   // "CacheGrindCollector"
        const char* toolName;    // "cachegrind"
        const char* directory;   // the family below raw_data/: "cachegrind"
        const char* filePrefix;  // "cachegrind_"
        const char* outOption;   // "--cachegrind-out-file="
    };

    explicit ValgrindProfile(const Tool& tool) : tool_(tool) {}
    bool CheckOption(const rapidjson::Document& config);
    bool Collect(const rapidjson::Document& config, const std::string& outputDir, const StopFlag* stopFlag);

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
