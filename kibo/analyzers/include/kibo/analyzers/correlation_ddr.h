#ifndef KIBO_ANALYZERS_CORRELATION_DDR_H
#define KIBO_ANALYZERS_CORRELATION_DDR_H

#include <string>
#include <vector>

#include "kibo/analyzers/correlation_base.h"

namespace kibo {

// The memory-bandwidth source: the DDR analyzer's usage table and the peaks of its
// "total" partition.
class CorrelationDdr : public CorrelationBase {
  public:
    bool Process(const CorrelationParam& param, HappenTimeSet& happenTimes) override;
    bool HasData() const override { return !rawDataPath_.empty(); }
    bool Save(const std::string& tablePath) override;

  private:
    bool LoadPeaks(std::uint32_t intervalUs);

    std::string rawDataPath_;
    std::string jsonPath_;
    bool hasPeak_{false};
    PeakWindows peakWindows_;
    std::vector<std::string> rawColumns_;
};

}  // namespace kibo

#endif
