#ifndef KIBO_OPTIMIZERS_DDR_OPTIMIZER_H
#define KIBO_OPTIMIZERS_DDR_OPTIMIZER_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/mission/basic_optimizer.h"
#include "kibo/mission/option_verdict.h"
#include "kibo/optimizers/ddr_optimizer_tables.h"
#include "kibo/optimizers/pso_context.h"
#include "kibo/qos/qos_partition_config.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// Sets the memory-bandwidth limits of the MPAM partitions on device 0: the limits
// listed in the configuration ("manual"), or the best limits that a particle-swarm
// search finds by running the stress generator against a baseline run ("auto").
// The settings stay on the device after the run.
class DdrOptimizer : public BasicOptimizer {
  public:
    // Consecutive failed device writes of one particle that end the search.
    static constexpr int kMaxWriteFailures = 3;
    // Rejected attempts of one particle; the next attempt is taken whatever its verdict.
    static constexpr int kMaxRejections = 3;

    explicit DdrOptimizer(const std::string& name) : BasicOptimizer(name) {}
    bool Optimize(const rapidjson::Document& config, const std::string& outputDir,
                  const StopFlag* stopFlag) override;
    // CheckSection, once: the manager calls it before anything is collected, Optimize
    // again. The mode argument is not used.
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;
    // Checks the "DdrOptimizer" section and fills the mode's settings.
    bool CheckSection(const rapidjson::Document& config);

    // ---- The run and manual mode ----
    bool InitFilePath(const std::string& outputDir);
    // Writes the default entry to every partition that reads bwHigh 101.
    bool InitQosConfig(const std::vector<QosPartitionConfig>& defaults);
    bool ProcessOptimize(const StopFlag* stopFlag);
    bool ParseMode(const rapidjson::Document& config, std::string& mode);
    bool CheckManualMode(const rapidjson::Document& config, std::vector<QosPartitionConfig>& settings);
    bool ParseManualQosConfig(const rapidjson::Value& manualMode, std::vector<QosPartitionConfig>& settings);

    // ---- Auto-mode settings ----
    bool CheckAutoMode(const rapidjson::Document& config, PsoContext& context);
    static bool ParsePsoConfig(const rapidjson::Value& autoMode, PsoContext& context);
    // An optional unsigned member (at most 65535) into the field; the object is the
    // setting named parent, which a refusal names.
    static bool ReadUintSetting(const rapidjson::Value& object, const char* key, std::uint16_t& field,
                                const std::string& parent);
    // An optional member written with a fraction or an exponent into the field.
    static bool ReadFloatSetting(const rapidjson::Value& object, const char* key, double& field,
                                 const std::string& parent);

    // The new value of one dimension of particle i (rule D); updates its velocity.
    static std::int16_t UpdateDimension(PsoContext& context, std::size_t i, const std::string& kind,
                                        std::int16_t mpamId, bool floor);

    // ---- Stress runs and comparison ----
    // Prints the line and appends it to the file at path; after a line that could not
    // be written, the later ones go to the console only and the run fails at its end.
    void WriteLog(const std::string& path, const std::string& text) const;
    // One run of ./virtual_node/bin/loadforge through permexec; its output goes to the
    // console and replaces logPath, whose rate lines 5 to 30 are appended to perfData.
    bool RunStressLoad(const std::string& logPath, SampleMap& perfData);
    // The reading part of RunStressLoad: the rate lines of the file into perfData.
    static bool ReadStressOutput(const std::string& logPath, SampleMap& perfData);
    static bool ComparePerf(const PsoContext& context, SampleMap& candidatePerf,
                            std::map<std::string, double>& results);
    // Paired one-sided t-test of candidate against base, over their common length.
    static bool PairedTTest(const std::vector<double>& base, std::vector<double>& candidate, double& t);

    // ---- Particle-swarm search ----
    bool RunPsoSearch(PsoContext& context, const StopFlag* stopFlag);
    static std::uint16_t PickCandidate(const std::vector<std::uint16_t>& candidates, std::uint16_t& start);
    static double UniformReal(double low, double high);
    static void EntriesToPosition(const std::vector<QosPartitionConfig>& records, double perf,
                                  PsoPosition& position);
    static std::string FormatSetting(const std::map<std::int16_t, std::int16_t>& setting);
    static std::string FormatSampleMeans(const SampleMap& samples);

    const PsoContext& Context() const { return psoContext_; }
    const std::vector<QosPartitionConfig>& ManualQosSettings() const { return manualQosSettings_; }
    const std::map<std::string, std::uint16_t>& StressLevels() const { return stressLevels_; }
    const std::string& NnModel() const { return nnModel_; }
    const std::string& Mode() const { return mode_; }
    const std::string& OptAlg() const { return optAlg_; }
    const std::string& OptLogPath() const { return optLogPath_; }
    const std::string& StressOutputPath() const { return stressOutputPath_; }
    const std::string& StressNode() const { return stressNode_; }

  private:
    enum class Attempt { kTaken, kRejected, kWriteFailed, kRunFailed };
    // Writes the candidate, runs the stress load and judges it. rejections counts
    // the particle's rejected attempts.
    Attempt TryCandidate(const PsoContext& context, std::vector<QosPartitionConfig>& records,
                         const char* writeFailure, int& rejections, SampleMap& samples,
                         std::map<std::string, double>& tValues);
    // Tries a candidate and hands a taken one, as a position whose perf is its cpu t-value, to
    // use; false when the search has to stop (stopFailure printed).
    bool TryParticle(const PsoContext& context, std::vector<QosPartitionConfig>& records,
                     const char* writeFailure, const char* stopFailure, int& rejections, int& writeFailures,
                     const std::function<void(const PsoPosition&, const SampleMap&)>& use);
    bool InitSwarm(PsoContext& context, const StopFlag* stopFlag);
    bool SearchSwarm(PsoContext& context, const StopFlag* stopFlag);
    void ApplyGlobalBest(const PsoContext& context);
    void LogIteration(const PsoContext& context, std::uint32_t k) const;
    // A floor above its ceiling is lowered to the ceiling before it is written.
    void ClampFloors(std::vector<QosPartitionConfig>& records) const;

    OptionVerdict verdict_;
    PsoContext psoContext_;
    mutable OutputWriter log_{"[DdrOptimizer] "};
    std::vector<QosPartitionConfig> manualQosSettings_;
    std::map<std::string, std::uint16_t> stressLevels_;
    std::string nnModel_;
    std::string mode_;
    std::string optAlg_;
    std::string optLogPath_;
    std::string stressOutputPath_;
    std::string stressNode_;
};

}  // namespace kibo

#endif
