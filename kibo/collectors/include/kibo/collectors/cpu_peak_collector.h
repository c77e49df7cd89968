#ifndef KIBO_COLLECTORS_CPU_PEAK_COLLECTOR_H
#define KIBO_COLLECTORS_CPU_PEAK_COLLECTOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "kibo/mission/basic_collector.h"

namespace kibo {

// Watches the per-CPU counters of /proc/stat in short periods and, while some CPUs
// are busier than allowed, records a perf profile of exactly those CPUs, pinned to
// the idlest CPU. Files go to raw_data/cpu_peak/.
class CpuPeakCollector : public BasicCollector {
  public:
    explicit CpuPeakCollector(const std::string& name);
    ~CpuPeakCollector() override;
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

  protected:
    bool ScanCpuPeaks(const rapidjson::Document& config, const StopFlag* stopFlag);
    // One reading: idle and total ticks of every CPU line, in file order (the CPU
    // numbers go to cpuIds_).
    bool ReadCpuStat(std::vector<std::uint32_t>& idle, std::vector<std::uint32_t>& total);
    static bool ParseCpuLine(const std::string& line, std::uint32_t& idle, std::uint32_t& total);
    // Empty shares when some CPU's total did not advance: the period is ignored.
    static void ComputeIdleShares(const std::vector<std::uint32_t>& idle1,
                                  const std::vector<std::uint32_t>& total1,
                                  const std::vector<std::uint32_t>& idle2,
                                  const std::vector<std::uint32_t>& total2, std::vector<float>& shares);
    void EvaluatePeak(const rapidjson::Document& config, const std::vector<float>& shares);
    // Virtual so that tests can watch the recordings without running perf.
    virtual void RecordPeak(std::uint32_t frequency, double duration);

    std::string collectDir_;
    std::string cpuList_;
    std::uint32_t idleCpu_{0};
    // The CPU number of each entry of a reading (cpu<N> of /proc/stat).
    std::vector<std::uint32_t> cpuIds_;
};

}  // namespace kibo

#endif
