#ifndef KIBO_ANALYZERS_CORRELATION_NPUCORE_H
#define KIBO_ANALYZERS_CORRELATION_NPUCORE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kibo/analyzers/correlation_base.h"

namespace kibo {

// The accelerator-core source: the NPU-core collector's usage samples, with the sample
// of the highest average as the one peak.
class CorrelationNpucore : public CorrelationBase {
  public:
    bool Process(const CorrelationParam& param, HappenTimeSet& happenTimes) override;
    bool HasData() const override { return !dataPath_.empty(); }
    bool Save(const std::string& tablePath) override;

    bool FindUsageFile(const std::string& dataPath);
    bool CollectSamples(HappenTimeSet& happenTimes);
    bool ParseSample(const std::string& line, HappenTimeSet& happenTimes);
    bool FindPeak(std::uint32_t intervalUs);

  private:
    void WriteHeader(std::istream& table, TableWriter& out) const;
    void WriteRows(std::istream& table, TableWriter& out) const;

    std::string dataPath_;
    std::map<std::string, std::vector<std::string>> samples_;
    PeakWindows peakWindows_;
    // Per-core values of the widest sample: every row carries this many plus the average.
    std::uint32_t coreCount_{0};
};

}  // namespace kibo

#endif
