#ifndef KIBO_COMPARATORS_MEM_COMPARATOR_H
#define KIBO_COMPARATORS_MEM_COMPARATOR_H

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kibo/mission/basic_comparator.h"

namespace kibo {

struct MemStat {
    bool valid{false};
    double min{0.0};
    double avg{0.0};
    double max{0.0};
};

// Key read in "memInfo" and the row name written in the table.
extern const std::array<std::pair<std::string, std::string>, 13> kSystemMemFields;
extern const std::array<std::string, 5> kProcessMemFields;

// Sets the system and per-process memory samples of earlier runs side by side in
// "csv/mem/mem_system_info.csv" and "csv/mem/mem_process_info.csv".
class MemComparator : public BasicComparator {
  public:
    // Row name to value text, for one system line.
    using SystemLine = std::map<std::string, std::string>;
    // Process name to one field map per entry of that name, for one process line.
    using ProcessLine = std::map<std::string, std::vector<std::map<std::string, std::string>>>;

    MemComparator(const std::string& name, const VersionMap& versionMap)
        : BasicComparator(name, versionMap) {}
    bool Compare(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // The steps of Compare, public for the tests and the benchmark.
    bool LoadSystemMemData(const std::string& version);
    bool LoadProcessMemData(const std::string& version);
    // The text between newlines, in order; a final newline adds no line. False
    // (with its message) when the file cannot be read or holds no newline.
    static bool ReadDataLines(const std::string& path, std::vector<std::string>& lines);
    // The pieces between newlines: empty lines kept, none after a final newline.
    static void SplitLines(const std::string& text, std::vector<std::string>& lines);
    static SystemLine ParseSystemRecord(const std::string& line);
    ProcessLine ParseProcessRecord(const std::string& line);

    const std::map<std::string, std::map<std::string, MemStat>>& SystemStats() const { return systemStats_; }
    const std::map<std::string, std::map<std::string, std::map<std::string, MemStat>>>& ProcessStats() const {
        return processStats_;
    }

  private:
    void ParseJob(const std::string& job);
    bool CompareVersions(const StopFlag* stopFlag);
    // Names every process without a sample in a version that was read; false when no
    // process has a sample in any version.
    bool ProcessesCompared() const;
    void CalcSystemStats(const std::string& version, const std::vector<SystemLine>& lines);
    void CalcProcessStats(const std::string& version, const std::vector<ProcessLine>& lines);
    bool SaveResults();
    bool SaveSystemCsv();
    bool SaveProcessCsv();
    bool FindDataFile(const std::string& dir, const std::string& prefix, const char* kind,
                      std::string& path) const;

    std::string outputDir_;
    bool systemJob_{false};
    bool processJob_{false};
    std::set<std::string> commandSet_;
    std::vector<std::string> processList_;
    std::map<std::string, std::map<std::string, MemStat>> systemStats_;
    std::map<std::string, std::map<std::string, std::map<std::string, MemStat>>> processStats_;
};

}  // namespace kibo

#endif
