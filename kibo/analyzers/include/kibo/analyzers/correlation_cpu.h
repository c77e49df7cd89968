#ifndef KIBO_ANALYZERS_CORRELATION_CPU_H
#define KIBO_ANALYZERS_CORRELATION_CPU_H

#include <string>
#include <vector>

#include "kibo/analyzers/correlation_base.h"

namespace kibo {

// The CPU source: the CPU analyzer's loading table, and the idle-state peaks of its
// global and per-core records.
class CorrelationCpu : public CorrelationBase {
  public:
    bool Process(const CorrelationParam& param, HappenTimeSet& happenTimes) override;
    bool HasData() const override { return !rawDataPath_.empty(); }
    bool Save(const std::string& tablePath) override;

  private:
    bool LoadGlobalPeaks(std::uint32_t intervalUs);
    bool LoadCorePeaks(std::uint32_t intervalUs);

    std::string rawDataPath_;
    std::string globalJsonPath_;
    std::string coreJsonPath_;
    bool hasGlobalPeak_{false};
    bool hasCorePeak_{false};
    PeakWindows globalPeakWindows_;
    std::vector<PeakWindows> corePeakWindows_;
    std::vector<std::string> rawColumns_;
};

}  // namespace kibo

#endif
