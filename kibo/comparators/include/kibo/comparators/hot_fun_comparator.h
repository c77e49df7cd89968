#ifndef KIBO_COMPARATORS_HOT_FUN_COMPARATOR_H
#define KIBO_COMPARATORS_HOT_FUN_COMPARATOR_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kibo/mission/basic_comparator.h"
#include "kibo/utils/perf_table.h"

namespace kibo {

// Compares the perf samples of earlier runs with `perf diff`, one target at a time
// (the system, a core, a process), into "csv/hotFun/hotfun_<tag>_info.csv".
class HotFunComparator : public BasicComparator {
  public:
    HotFunComparator(const std::string& name, const VersionMap& versionMap)
        : BasicComparator(name, versionMap) {}
    bool Compare(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // Appends the cells of one `perf diff` data line, cut by the columns of its table's
    // title line (perf_table): one per number column (" " when blank), the shared object
    // (blanks included) and the symbol (without its "[k]"/"[.]" marker). False, and
    // nothing appended, when the line does not have that shape.
    static bool ParseDiffLine(const std::string& line, const perf_table::Columns& columns,
                              std::vector<std::string>& cells);

  private:
    bool CheckJobList(const rapidjson::Value& section);
    bool CheckJobData(const rapidjson::Value& section);
    bool CheckProcessData(const rapidjson::Value& section);
    bool CheckCoreData(const rapidjson::Value& section);
    bool CheckGlobalData(const rapidjson::Value& section);
    // True when two versions at least hold the target's data; otherwise false after the
    // line of the setting at path that named it (what it must be: what + "whose data ...").
    bool Comparable(const VersionMap& versions, const std::string& shown, const std::string& path,
                    const std::string& what, const rapidjson::Value& found) const;
    void ReadTargets(const rapidjson::Value& section);
    bool RunJobs(const StopFlag* stopFlag);
    bool CompareJob(const std::string& job, const VersionMap& versions, const std::string& target);
    bool ParseDiffResult(const std::string& job, const std::string& target, const std::string& tempPath,
                         const std::string& csvPath, const std::vector<std::string>& versions);
    static bool SaveCsv(const std::string& csvPath, const std::vector<std::string>& versions,
                        const std::vector<std::string>& cells);
    static bool RemoveTempFile(const std::string& path);

    std::set<std::string> legalJobs_{"core", "process", "global"};
    std::map<std::string, bool> jobs_{{"core", false}, {"process", false}, {"global", false}};
    std::vector<std::string> cores_;
    std::vector<std::string> processes_;
    VersionMap globalVersions_;
    std::map<std::string, VersionMap> coreVersions_;
    std::map<std::string, VersionMap> processVersions_;
    std::string outDir_;
    bool tableUnwritten_{false};  // a table could not be written whole
    bool targetFailed_{false};    // a target with data to compare got no table
};

}  // namespace kibo

#endif
