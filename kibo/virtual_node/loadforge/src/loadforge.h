#ifndef LOADFORGE_LOADFORGE_H
#define LOADFORGE_LOADFORGE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "plexa/jov_base.h"
#include "stress_register.h"

namespace loadforge {

using StressMap = std::unordered_map<std::string, std::unique_ptr<kibo::StressRegister>>;
using StressFunc = void (*)(kibo::StressRegister& record, std::vector<std::thread>& threads,
                            const std::atomic<std::int32_t>& stopFlag);

// Kind name to runner.
extern const std::map<std::string, StressFunc> StressKinds;

// Kinds in report order (the reverse of the reading order).
extern const char* const kReportOrder[4];

// Fixed tail of every report line.
constexpr const char* kIspEntry = "ispStress : 30.0 fps.";
// Floor of the run time in seconds.
constexpr std::uint32_t kMinRunTimes = 40;
// Highest accepted level of a kind.
constexpr std::uint32_t kMaxLevel = 10;

class StressRunner {
  public:
    StressRunner(std::uint32_t logMode, std::uint32_t logLevel, std::uint32_t runTimes,
                 std::string configPath);

    // Logging, run time, framework and Parse.
    bool Init();
    // 0, or 10 when the configuration of a kind is refused.
    int Parse();
    static bool IsStopped();
    // Starts every thread and joins them all.
    void Start();
    bool Release();

    static void AverageRates(kibo::StressRegister& record, const std::atomic<std::int32_t>& stopFlag);
    static void Report(const StressMap& stressMap, const std::atomic<std::int32_t>& stopFlag);
    static void StopTimer(std::uint32_t runTimes, std::atomic<std::int32_t>& stopFlag);
    // One report line without its isp entry.
    static std::string RateEntries(const StressMap& stressMap);

    std::uint32_t RunTimes() const { return runTimes; }
    const StressMap& Kinds() const { return stressMap; }

    // Set by SIGINT and by the timer.
    static std::atomic<std::int32_t> stopFlag_;

  private:
    std::uint32_t logMode;
    std::uint32_t logLevel;
    std::uint32_t runTimes;
    Plexa::JovContext context;
    Plexa::JovContextParameters contextParams;
    std::string configPath;
    std::vector<std::thread> threads;
    StressMap stressMap;
};

// SIGINT: sets the stop flag; the record of it is written later by a normal
// thread (LogPendingSignal), since the handler must not take locks.
void SignalHandler(int signal);
void LogPendingSignal();

// The program: the entry point's work.
int Main(int argc, char** argv);

}  // namespace loadforge

#endif
