#ifndef KIBO_FRAMEWORK_KIBO_MANAGER_H
#define KIBO_FRAMEWORK_KIBO_MANAGER_H

#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tix/base/unique_fd.h"

#include "kibo/framework/mission_table.h"
#include "kibo/mission/mission_registry.h"

namespace kibo {

// One analysis run: loads and screens the configuration, prepares the output tree,
// creates the missions and runs them phase by phase.
class KiboManager {
  public:
    // Stores the path and fills the mission tables; reads no file.
    explicit KiboManager(const std::string& configPath, const MissionRegistrar& extra = nullptr);
    ~KiboManager();
    KiboManager(const KiboManager&) = delete;
    KiboManager& operator=(const KiboManager&) = delete;

    // The ten phases in order; true only when all of them succeed.
    bool Run();
    // SIGINT, SIGTERM and SIGHUP (unless it was ignored, as under nohup): sets g_stopFlag
    // and writes the signal's lines; all but the first SIGINT also stop every program
    // the run has started.
    static void SignalHandler(int signalNumber);

    // Phase 1: read the file once (it must resolve below /opt/usr/) and parse it.
    bool LoadConfig();
    // Phase 2: refuse "&", "|" and ";" anywhere in the text that was read.
    bool CheckHazardousSymbol();
    // Phase 3.
    bool ParseMissionType();
    bool CheckManagerParam();
    void GetStringList(const std::string& memberName, std::vector<std::string>& list);
    bool CheckVersionMap();
    // When analyzers run without a collector: "historyDataPath" checked, then made the
    // output directory of the later phases.
    bool GetHistoryDataPath();
    // Missions created, then every section checked (collectors, comparators, analyzers,
    // the optimizer and the history path), before the output tree is made.
    bool CreateMissions();
    bool CheckOptions();
    bool CheckMissionOption(BasicCollector& mission, const std::string& mode);
    bool CheckMissionOption(BasicComparator& mission, const std::string& mode);
    bool CheckMissionOption(BasicAnalyzer& mission, const std::string& mode);
    bool CheckMissionOption(BasicOptimizer& mission, const std::string& mode);
    // The output tree, the copy of the configuration and the environment.
    bool HandlePublicAffairs();
    bool CreateOutputTree();
    bool SaveConfigFile();
    bool SaveEnvironment();
    // Phases 7 to 10.
    bool RunCollectors();
    bool RunAnalyzers();
    bool RunOptimizers();
    bool RunComparators();
    bool SaveCollectTimeStamp(const std::string& start, const std::string& end);
    // After a mission returned with the stop flag set: the stop line of a collector
    // that gave none itself.
    void NoteStoppedCollector(const std::string& mode, const BasicCollector& collector, double seconds,
                              bool stoppedBeforeStart);
    // The line of a mission that reads the tree of an interrupted run.
    void ReportInterruptedInput(const std::string& mode, const std::string& mission,
                                const std::string& runDir) const;

    const std::string& OutputDir() const { return outputDir_; }
    const std::string& EnvDir() const { return envDir_; }

  private:
    const rapidjson::Value* ManagerParam() const;
    // The analyzers work on the run that "historyDataPath" names.
    bool UsesHistoryData() const;
    // "historyDataPath", checked; false after its lines.
    bool CheckedHistoryDataPath(std::string& path) const;
    void ReadNames(const rapidjson::Value& parent, const char* member, const std::string& label,
                   std::vector<std::string>& list);

    std::unique_ptr<rapidjson::Document> configDoc_;
    std::string configPath_;
    // The bytes of the configuration, read once: screened, parsed and copied from here.
    std::string configText_;
    std::string outputDir_;
    // The tree this run created (outputDir_ until a history path replaces it), which
    // carries the run's interruption marker.
    std::string runDir_;
    std::string envDir_;
    // "env_info" as created by this run; its files are opened relative to it.
    tix::base::UniqueFd envDirFd_;
    std::vector<std::string> parallelCollectNames_;
    std::vector<std::string> collectNames_;
    std::vector<std::string> analyzeNames_;
    std::vector<std::string> optimizeNames_;
    std::vector<std::string> comparatorNames_;
    CollectorList parallelCollectors_;
    CollectorList collectors_;
    AnalyzerList analyzers_;
    OptimizerList optimizers_;
    ComparatorList comparators_;
    VersionMap versionMap_;
    MissionRegistry registry_;
    // A parallel collector failed: the later phases still run, the run does not succeed.
    bool parallelFailed_{false};
};

}  // namespace kibo

#endif
