/*
 * Runs the configured stress kinds for a limited time and prints their average rates about once a
 * second. Main calls Init, which reads the configuration and fills stressMap through Parse, then
 * Start, which launches the threads and joins them, then Release. The threads share the records in
 * stressMap by reference, so the map must not change while they run. stopFlag_ ends the run: the
 * signal handler, the timer or a failed thread start sets it, and the loops here notice it at
 * their next check.
 */
#include "loadforge.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <system_error>

#include "cpu_stress.h"
#include "npucore_stress.h"
#include "plexa/plexa.h"
#include "vopu_venc_stress.h"
#include "vopu_vrs_stress.h"

namespace loadforge {
namespace {

constexpr int kParseFail = 10;

// One configuration key and its kind.
struct KindKey {
    const char* key;
    // Must also be a key of StressKinds and an entry of kReportOrder: Start skips a record whose
    // name is not in the report order, and at() throws for one without a runner.
    const char* name;
    const char* levelText;
    std::uint32_t interval;
};

// In reading order.
const KindKey kKindKeys[] = {
    {"VRS", "vopuVrsStress", " vrs stress level:[0, 10], now is : ", 100},
    {"VENC", "vopuVencStress", "venc stress level:[0, 10], now is : ", 100},
    {"CPU", "cpuStress", "cpu stress level:[0, 10], now is : ", 1000},
    {"NPU", "npuStress", "npu stress level:[0, 10], now is : ", 1000},
};

// Signal number waiting to be logged (0: none).
std::atomic<int> g_pendingSignal{0};
// A handler can interrupt a thread at any point, so an atomic built on a hidden lock could
// deadlock there.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "set from a signal handler");

}  // namespace

const std::map<std::string, StressFunc> StressKinds = {
    {"vopuVrsStress", runVrsStress},
    {"vopuVencStress", runVencStress},
    {"cpuStress", runCpuStress},
    {"npuStress", runNpuStress},
};

const char* const kReportOrder[4] = {"npuStress", "cpuStress", "vopuVencStress", "vopuVrsStress"};

std::atomic<std::int32_t> StressRunner::stopFlag_{0};

void SignalHandler(int signal) {
    StressRunner::stopFlag_.store(1);
    // Stored after the flag, so a thread that picks up the signal number also sees stopFlag_ as 1
    // in the line it logs.
    g_pendingSignal.store(signal);
}

void LogPendingSignal() {
    // Taking and clearing in one step keeps the timer thread and the main thread from logging the
    // same signal twice. Signals that arrive before the next call collapse into one entry with the
    // last number.
    int signal = g_pendingSignal.exchange(0);
    if (signal != 0) {
        PLEXA_LOG_AS(LogDebug, "SignalHandler")
            << "===== Signal Interactive attention received. signal: " << signal
            << " stopFlag_: " << StressRunner::stopFlag_.load() << " =====";
    }
}

StressRunner::StressRunner(std::uint32_t logModeCode, std::uint32_t logLevelCode, std::uint32_t runSeconds,
                           std::string config)
    : logMode(logModeCode),
      logLevel(logLevelCode),
      runTimes(runSeconds),
      context{},
      contextParams{},
      configPath(std::move(config)) {}

bool StressRunner::IsStopped() {
    return stopFlag_.load() != 0;
}

bool StressRunner::Init() {
    std::unique_ptr<Plexa::JovYamlNode> root;
    try {
        root = std::make_unique<Plexa::JovYamlNode>(configPath);
        // The log keys are optional and the constructor's values stand in for them. They are read
        // first because InitLogging needs them.
        if (root->HasKey("logMode")) {
            logMode = (*root)["logMode"].AsUint();
        }
        if (root->HasKey("logLevel")) {
            logLevel = (*root)["logLevel"].AsUint();
        }
    } catch (const std::exception& e) {
        PLEXA_LOG_ERROR << "Load " << configPath << " happen error, the message is: " << e.what();
        return false;
    }

    struct sigaction action {};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR in
    // whichever thread took the signal.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);

    ara::log::InitLogging("LDFG", "Loadforge for DDR Optimizer in KIBO.", Plexa::ParseLogLevel(logLevel),
                          Plexa::ParseLogMode(logMode), "./log");
    Plexa::PlexaLogger::GetInstance().Set(
        ara::log::CreateLogger("LDFG", "LDFG", Plexa::ParseLogLevel(logLevel)));

    try {
        // Read after logging is set up, so a malformed value is reported through the configured
        // logger. Values below the floor are raised and not refused: 5 becomes 40.
        if (root->HasKey("runTimes")) {
            runTimes = (*root)["runTimes"].AsUint();
        }
    } catch (const std::exception& e) {
        PLEXA_LOG_ERROR << "Load " << configPath << " happen error, the message is: " << e.what();
        return false;
    }
    if (runTimes < kMinRunTimes) {
        PLEXA_LOG_WARN << "RunTimes should be larger " << kMinRunTimes << " , now is: " << runTimes
                       << ". runTimes will be set to " << kMinRunTimes;
        runTimes = kMinRunTimes;
    }

    context = Plexa::JovContext{};
    contextParams = Plexa::JovContextParameters{};
    if (Plexa::JovInitialize(context, contextParams) != 0) {
        PLEXA_LOG_ERROR << "JovInitialize failed";
        return false;
    }
    PLEXA_LOG_INFO << "JovInitialize success";

    if (Parse() != 0) {
        PLEXA_LOG_ERROR << "Loadforge parse failed";
        return false;
    }
    return true;
}

// Creates one record for each kind key found in the file; a kind without a key gets no record and
// is not started. The first refused kind ends the reading, and the records made up to then stay in
// stressMap.
int StressRunner::Parse() {
    try {
        Plexa::JovYamlNode root(configPath);
        for (const KindKey& kind : kKindKeys) {
            if (!root.HasKey(kind.key)) {
                continue;
            }
            auto owned = std::make_unique<kibo::StressRegister>();
            kibo::StressRegister& record = *owned;
            // Moving the pointer does not move the record, so the reference taken above stays
            // valid.
            stressMap[kind.name] = std::move(owned);
            Plexa::JovYamlNode node = root[kind.key];
            if (!node.HasKey("Level")) {
                PLEXA_LOG_ERROR << "Cannot find " << kind.key << ": Level"
                                << " in Config File!";
                return kParseFail;
            }
            // The level is the number of rate slots and, for the CPU kind, of worker threads.
            // Level 0 is accepted and gives no slots; 10 is the highest that passes.
            record.threadNum = node["Level"].AsUint();
            if (std::string(kind.key) == "NPU") {
                if (!node.HasKey("File")) {
                    PLEXA_LOG_ERROR << "Cannot find "
                                    << "NPU: File"
                                    << " in Config File!";
                    return kParseFail;
                }
                record.modelPath = node["File"].AsString();
            }
            record.interval = kind.interval;
            // The level is checked before the rate slots are allocated.
            if (record.threadNum > kMaxLevel) {
                PLEXA_LOG_ERROR << kind.levelText << record.threadNum;
                return kParseFail;
            }
            std::lock_guard<std::mutex> lock(record.mtx);
            // The slots are sized before any thread exists. Level 3 gives slots 0 to 2.
            record.threadFps.assign(record.threadNum, 0.0);
        }
    } catch (const std::exception& e) {
        PLEXA_LOG_ERROR << "Load " << configPath << " happen error, the message is: " << e.what();
        return kParseFail;
    }
    return 0;
}

void StressRunner::Start() {
    try {
        // Walking the fixed list gives the same start order each time, which iterating the
        // unordered map would not.
        for (const char* name : kReportOrder) {
            auto kind = stressMap.find(name);
            if (kind == stressMap.end()) {
                continue;
            }
            PLEXA_LOG_INFO << "stressName : " << name;
            StressKinds.at(name)(*kind->second, threads, stopFlag_);
            // Every kind gets its own averaging thread besides its workers.
            threads.emplace_back(AverageRates, std::ref(*kind->second), std::cref(stopFlag_));
        }
        threads.emplace_back(Report, std::cref(stressMap), std::cref(stopFlag_));
        threads.emplace_back(StopTimer, runTimes, std::ref(stopFlag_));
    } catch (const std::system_error& e) {
        PLEXA_LOG_ERROR << "Cannot start a thread: " << e.what();
        // Threads that already run must be told to stop, or the joins below would wait for ever.
        // The joins cannot be skipped either, because destroying a joinable std::thread terminates
        // the process.
        stopFlag_.store(1);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
    // Catches a signal that came after the timer thread's last look.
    LogPendingSignal();
}

bool StressRunner::Release() {
    if (Plexa::JovRelease(context) != 0) {
        PLEXA_LOG_ERROR << "Fail to relase ctx!";
        return false;
    }
    return true;
}

void StressRunner::AverageRates(kibo::StressRegister& record, const std::atomic<std::int32_t>& stopFlag) {
    if (stopFlag.load() != 0) {
        return;
    }
    do {
        // Guards the division at level 0, where avgFps keeps the value it had.
        if (record.threadNum != 0) {
            double sum = 0.0;
            for (std::uint32_t i = 0; i < record.threadNum; ++i) {
                // The lock is held for one slot at a time, so workers wait only briefly, but the
                // sum may mix rates from slightly different moments. Slots of 30, 20 and 10
                // average to 20.
                std::lock_guard<std::mutex> lock(record.mtx);
                sum += record.threadFps[i];
            }
            record.avgFps.store(sum / record.threadNum);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    } while (stopFlag.load() == 0);
}

std::string StressRunner::RateEntries(const StressMap& stressMap) {
    std::string line;
    for (const char* name : kReportOrder) {
        auto kind = stressMap.find(name);
        if (kind == stressMap.end()) {
            continue;
        }
        line += name;
        line += " : ";
        // std::to_string prints six decimals, so 12.5 appears as 12.500000.
        line += std::to_string(kind->second->avgFps.load());
        line += " fps. ";
    }
    return line;
}

void StressRunner::Report(const StressMap& stressMap, const std::atomic<std::int32_t>& stopFlag) {
    if (stopFlag.load() != 0) {
        return;
    }
    do {
        // The line is built before the sleep, so the printed rates are about a second old, and the
        // first line may show averages that have not been computed yet.
        std::string line = RateEntries(stressMap);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        line += kIspEntry;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Standard output is usually block buffered when it is not a terminal, so without the
        // flush a reading program would get the lines late and in batches.
        std::fflush(stdout);
    } while (stopFlag.load() == 0);
}

void StressRunner::StopTimer(std::uint32_t runSeconds, std::atomic<std::int32_t>& stopFlag) {
    if (stopFlag.load() != 0) {
        return;
    }
    std::uint32_t counter = 1;
    do {
        // With 40 seconds the counter starts at 1 and reaches 41 after 40 sleeps, which sets the
        // flag. One more sleep follows before the loop ends, so this thread returns after about 41
        // seconds.
        if (counter > runSeconds) {
            stopFlag.store(1);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ++counter;
        // Runs once a second, so a signal is logged soon after it arrives, outside the handler.
        LogPendingSignal();
    } while (stopFlag.load() == 0);
}

int Main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("Input error! Please input config path!\n", stderr);
        return -1;
    }
    // 6 and 4 are the log mode and log level used when the file does not set them.
    StressRunner runner(6, 4, kMinRunTimes, argv[1]);
    if (!runner.Init()) {
        return -1;
    }
    // An interrupt during Init skips the run, but the context is still released below. No timer
    // thread has run in that case, so the signal is logged here.
    if (!StressRunner::IsStopped()) {
        runner.Start();
    }
    LogPendingSignal();
    return runner.Release() ? 0 : -1;
}

}  // namespace loadforge
