#ifndef KIBO_ANALYZERS_CORRELATION_SCHED_H
#define KIBO_ANALYZERS_CORRELATION_SCHED_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "kibo/analyzers/correlation_base.h"

namespace kibo {

// The scheduling source: every event of the scheduler collector's timehist listings of
// one job becomes a row; the events that the scheduling analyzer reported are the peaks.
class CorrelationSched : public CorrelationBase {
  public:
    bool Process(const CorrelationParam& param, HappenTimeSet& happenTimes) override;
    bool HasData() const override { return !rawFiles_.empty(); }
    bool Save(const std::string& tablePath) override;

    bool SetJob(const std::string& job);
    bool FindRawData(const std::string& dataPath);
    bool CheckAnalyzerData() const;
    bool LoadStartUpTime();
    bool CollectHappenTimes(HappenTimeSet& happenTimes) const;
    bool LoadPeakWindows(std::uint32_t intervalUs);
    // Start-up time plus the seconds since start (calendar arithmetic; the fraction
    // read as decimal seconds, down to the microsecond).
    bool ToHappenTime(const std::string& timeText, std::string& happenTime) const;

    const std::vector<std::string>& RawFiles() const { return rawFiles_; }
    const std::vector<std::string>& JsonFiles() const { return jsonFiles_; }

  private:
    struct Event {
        std::string happenTime;
        std::string cells;
    };
    bool ReadNextEvent(std::istream& raw, Event& event) const;
    bool WriteListing(const std::string& tablePath, std::size_t index) const;

    std::uint32_t job_{0};
    std::vector<std::string> rawFiles_;
    std::vector<std::string> jsonFiles_;
    std::vector<std::string> prefixes_;
    std::string jsonDir_;
    std::string startUpTime_;
    std::int64_t startUpMicros_{0};
    std::vector<PeakWindows> peakWindowLists_;
};

}  // namespace kibo

#endif
