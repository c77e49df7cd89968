/*
 * Drives a run through a fixed table of phases, stopping at the first one that fails, and turns
 * the outcome into one result. A signal handler records a stop in atomics shared with the rest of
 * the code; Run looks at the flag after each phase, and the missions get a pointer to it. Parallel
 * collectors run on threads that are all joined before the remaining collectors run one by one.
 * Analyzers, optimizers and comparators share one sequential loop. The run phases use the
 * configuration and output directory that the earlier phases prepared, so the table's order
 * matters.
 */
#include "kibo/framework/kibo_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "kibo/utils/interrupt_marker.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"
#include "tix/base/child_process.h"
#include "tix/base/io.h"
#include "tix/base/standard_output.h"

namespace kibo {

namespace {

// Writes to the descriptor directly because the signal handler uses it: the signal may arrive
// while the interrupted code is inside std::cout.
void WriteRaw(const char* text, std::size_t size) {
    if (!tix::base::WriteAll(STDOUT_FILENO, text, size)) {
        tix::base::NoteOutputError(errno);
    }
}

// A mission that throws is reported and counted as failed, never ends the process.
template <typename Fn>
bool Guarded(const std::string& what, Fn fn) {
    // Parallel collectors pass through here on their own threads, where an escaping exception
    // would call std::terminate. An exception gives false, the same as a mission that reports
    // failure.
    try {
        return fn();
    } catch (const std::exception& e) {
        std::cerr << "[KiboManager] " << what << " stopped by an exception: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "[KiboManager] " << what << " stopped by an exception" << std::endl;
    }
    return false;
}

using Clock = std::chrono::steady_clock;

// The signals that stopped the run: how many, and the first.
std::atomic<int> g_stopSignals{0};
// Zero means that no signal has come yet.
std::atomic<int> g_firstStopSignal{0};
// An atomic built on a lock could deadlock if the handler interrupted the code holding that lock.
static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");

// The default covers SIGINT and also 0, the value while no signal is recorded.
const char* StopSignalName(int signalNumber) {
    switch (signalNumber) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "SIGINT";
    }
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// The built-in missions are registered first, so extra works on a registry that is already filled.
KiboManager::KiboManager(const std::string& configPath, const MissionRegistrar& extra)
    : configPath_(configPath) {
    RegisterMissions(registry_);
    if (extra) {
        extra(registry_);
    }
}

KiboManager::~KiboManager() = default;

void KiboManager::SignalHandler(int signalNumber) {
    // fetch_add returns the count before this signal, over all three kinds together: a SIGINT that
    // follows a SIGTERM sees 1 and is not treated as a first one.
    const int earlier = g_stopSignals.fetch_add(1);
    // The exchange succeeds only while the stored value is 0. After SIGINT and then SIGTERM, the
    // run is still reported as interrupted by SIGINT.
    int none = 0;
    (void)g_firstStopSignal.compare_exchange_strong(none, signalNumber);
    g_stopFlag.store(1, std::memory_order_relaxed);
    // These are arrays, not pointers, so that sizeof gives the text length; the 1 taken off is the
    // terminating null.
    static const char kInterrupt[] =
        "[KiboManager] Signal Interactive attention received.\n"
        "[KiboManager] Wait until the execution is complete.\n";
    static const char kTerminate[] = "[KiboManager] Signal Terminated received.\n";
    static const char kHangup[] = "[KiboManager] Signal Hangup received.\n";
    static const char kStopNow[] = "[KiboManager] Stopping the programs of the run.\n";
    if (signalNumber == SIGINT) {
        WriteRaw(kInterrupt, sizeof kInterrupt - 1);
    } else if (signalNumber == SIGTERM) {
        WriteRaw(kTerminate, sizeof kTerminate - 1);
    } else {
        WriteRaw(kHangup, sizeof kHangup - 1);
    }
    // A started recording runs to its end after the first Ctrl-C only: a second one,
    // and a termination or hangup (whose sender waits for no recording), end every
    // program now.
    if (signalNumber != SIGINT || earlier > 0) {
        tix::base::StopAllChildren();
        WriteRaw(kStopNow, sizeof kStopNow - 1);
    }
}

// The handlers are installed before the first phase, so a signal during configuration loading is
// recorded as well. The result is true only if no phase failed, no stop was requested and no
// parallel collector failed.
bool KiboManager::Run() {
    struct sigaction action {};
    action.sa_handler = &KiboManager::SignalHandler;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler instead of failing with EINTR. The
    // handler's mask is empty, so a different signal can interrupt it, which its atomics allow
    // for.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }

    // All phases share one signature, which lets the loop call them through a member pointer. The
    // name is the word used in the interruption line, and several phases may share it.
    struct Phase {
        bool (KiboManager::*op)();
        const char* failure;
        const char* name;
    };
    static const Phase kPhases[] = {
        {&KiboManager::LoadConfig, "[KiboManager] Failed to load json config file!", "configuration"},
        {&KiboManager::CheckHazardousSymbol,
         "[KiboManager] Potential command injection risk! Please check config file!", "configuration"},
        {&KiboManager::ParseMissionType, "[KiboManager] Failed to parse mission type!", "configuration"},
        // Every section is checked before the output tree is made: a refused configuration
        // leaves no tree behind.
        {&KiboManager::CreateMissions, "[KiboManager] Failed to create mission object!", "mission"},
        {&KiboManager::CheckOptions, "[KiboManager] Some illegal config settings found, failed to start !",
         "option check"},
        {&KiboManager::HandlePublicAffairs, "[KiboManager] Failed to handle public affairs!", "output tree"},
        {&KiboManager::RunCollectors, "[KiboManager] Some Collector missions failed to start!", "collector"},
        {&KiboManager::RunAnalyzers, "[KiboManager] Some Analyzer missions failed to start!", "analyzer"},
        {&KiboManager::RunOptimizers, "[KiboManager] Some Optimizer missions failed to start!", "optimizer"},
        {&KiboManager::RunComparators, "[KiboManager] Some Comparator missions failed to start!",
         "comparator"},
    };
    bool ok = true;
    const char* interrupted = nullptr;  // the phase during which the stop flag was set
    for (const Phase& phase : kPhases) {
        const bool done = (this->*phase.op)();
        // Tested before the phase's own result, so a phase that fails because of the stop still
        // counts as interrupted. Only the first such phase is kept. A stop does not leave the
        // loop: later phases are still called and find the flag set.
        if (interrupted == nullptr && StopRequested(&g_stopFlag)) {
            interrupted = phase.name;
        }
        if (!done) {
            std::cerr << phase.failure << std::endl;
            ok = false;
            break;
        }
    }
    // A run cut short never counts as a success, and its tree says so.
    if (interrupted != nullptr) {
        const std::string what = std::string("the run was interrupted (") +
                                 StopSignalName(g_firstStopSignal.load()) + ") during the " + interrupted +
                                 " phase";
        // Until the run has a tree of its own there is nowhere to leave a marker, so the line goes
        // to stderr only.
        if (!runDir_.empty()) {
            ReportStoppedEarly(runDir_, "KiboManager", what);
        } else {
            std::cerr << "[KiboManager] stopped early: " << what << std::endl;
        }
        return false;
    }
    // RunCollectors returns true despite a failed parallel collector, so that the later phases
    // run; that failure is brought into the result here.
    return ok && !parallelFailed_;
}

// Runs the parallel collectors together, waits for all of them, and then runs the others in list
// order. A failure in the second group fails the phase, and Run then calls no analyzer; a failure
// in the first only sets parallelFailed_.
bool KiboManager::RunCollectors() {
    // Without collectors, no start and end times are recorded.
    if (parallelCollectors_.empty() && collectors_.empty()) {
        return true;
    }
    std::string start;
    if (!Utils::GetCurrentTimeStamp(start)) {
        std::cerr << "[KiboManager] Failed to get startCollector time stamp!" << std::endl;
        return false;
    }
    const rapidjson::Document& config = *configDoc_;
    // The threads hold references to this string and to config, so both must live until the joins
    // below.
    const std::string outputDir = outputDir_;
    std::vector<std::thread> threads;
    // Sized before any thread starts, because the threads keep pointers to single elements. The
    // type is char, as vector<bool> packs its elements into shared bits and parallel writes to
    // neighbours would race. The initial 0 means failed.
    std::vector<char> results(parallelCollectors_.size(), 0);
    // Per parallel collector: the stop flag at its end, and how long it ran.
    std::vector<char> stoppedAtEnd(parallelCollectors_.size(), 0);
    std::vector<double> seconds(parallelCollectors_.size(), 0.0);
    const bool stoppedBeforeParallel = StopRequested(&g_stopFlag);
    for (std::size_t i = 0; i < parallelCollectors_.size(); ++i) {
        BasicCollector* collector = parallelCollectors_[i].get();
        std::cout << "[KiboManager] parallelCollector mode " << collector->Name() << " start ..."
                  << std::endl;
        // The thread copies these pointers; capturing i by reference would let it see the index of
        // a later turn.
        char* result = &results[i];
        char* stopped = &stoppedAtEnd[i];
        double* ran = &seconds[i];
        try {
            threads.emplace_back([collector, result, stopped, ran, &config, &outputDir] {
                const Clock::time_point began = Clock::now();
                *result = Guarded("parallelCollector mode " + collector->Name(),
                                  [&] { return collector->Collect(config, outputDir, &g_stopFlag); });
                *ran = SecondsSince(began);
                *stopped = StopRequested(&g_stopFlag) ? 1 : 0;
            });
        } catch (const std::system_error& e) {
            std::cerr << "[KiboManager] Failed to start a thread for " << collector->Name() << ": "
                      << e.what() << std::endl;
            // An empty thread keeps the indexes of threads and collectors aligned. If the second
            // of three cannot start, slot 1 is not joinable, its result stays 0, and the loop
            // below reports that collector as failed.
            threads.emplace_back();
        }
    }
    // A result may be read only after its thread is joined.
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (threads[i].joinable()) {
            threads[i].join();
        }
        // The phase goes on; the run as a whole does not count as a success.
        if (results[i] == 0) {
            std::cerr << "[KiboManager] parallelCollector mode " << parallelCollectors_[i]->Name()
                      << " failed!" << std::endl;
            parallelFailed_ = true;
        }
    }
    // Done once every thread has ended, so a collector has had its chance to leave its own note
    // before the marker is searched for its name.
    for (std::size_t i = 0; i < parallelCollectors_.size(); ++i) {
        if (stoppedAtEnd[i] != 0) {
            NoteStoppedCollector("parallelCollector", *parallelCollectors_[i], seconds[i],
                                 stoppedBeforeParallel);
        }
    }
    bool ok = true;
    for (auto& collector : collectors_) {
        std::cout << "[KiboManager] collector mode " << collector->Name() << " start ..." << std::endl;
        // Read anew for each collector: after an interrupt the remaining ones are still called,
        // and their lines then say so instead of giving a duration.
        const bool stoppedBefore = StopRequested(&g_stopFlag);
        const Clock::time_point began = Clock::now();
        if (!Guarded("collector mode " + collector->Name(),
                     [&] { return collector->Collect(config, outputDir, &g_stopFlag); })) {
            std::cerr << "[KiboManager] collector mode " << collector->Name() << " failed!" << std::endl;
            ok = false;
        }
        if (StopRequested(&g_stopFlag)) {
            NoteStoppedCollector("collector", *collector, SecondsSince(began), stoppedBefore);
        }
    }
    // The end time is taken after the last collector. The final return saves the times before it
    // looks at ok, so they are recorded even when a collector failed.
    std::string end;
    if (!Utils::GetCurrentTimeStamp(end)) {
        std::cerr << "[KiboManager] Failed to get end Collector time stamp!" << std::endl;
        return false;
    }
    // A collection whose start and end could not be recorded is no whole tree.
    return SaveCollectTimeStamp(start, end) && ok;
}

// Stores both times as one record. The json directory must already exist: it is not created here,
// and its absence fails the collector phase.
bool KiboManager::SaveCollectTimeStamp(const std::string& start, const std::string& end) {
    const std::string jsonDir = layout::JsonDir(outputDir_);
    struct stat st {};
    if (stat(jsonDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::cerr << "[KiboManager] The jsonDir does not exist! " << jsonDir << std::endl;
        return false;
    }
    rapidjson::Document record;
    record.SetObject();
    Utils::AddStringMember("startCollectorTime", start, record);
    Utils::AddStringMember("endCollectorTime", end, record);
    return AppendRecord("[KiboManager] ", jsonDir + "kibo_collector_start_end_timestamp.data", record);
}

// Called from the main thread only, after the collector has returned. The seconds are not used
// when stoppedBeforeStart is true.
void KiboManager::NoteStoppedCollector(const std::string& mode, const BasicCollector& collector,
                                       double seconds, bool stoppedBeforeStart) {
    // A collector that said itself what it covered is not told of again.
    if (runDir_.empty() || MarkerNames(runDir_, collector.Name())) {
        return;
    }
    ReportStoppedEarly(runDir_, "KiboManager",
                       mode + " mode " + collector.Name() +
                           (stoppedBeforeStart ? " was called after the interrupt"
                                               : " ended " + SecondsText(seconds) + " s after its start"));
}

// Silent when the path is empty or no marker can be read from the tree. It only informs: the
// mission runs either way.
void KiboManager::ReportInterruptedInput(const std::string& mode, const std::string& mission,
                                         const std::string& runDir) const {
    std::string marker;
    if (runDir.empty() || !ReadInterruptMarker(runDir, marker)) {
        return;
    }
    // A version path may come without its final slash, so one is added before the log path is
    // built. The empty path was ruled out above, which back() requires.
    std::cerr << "[KiboManager] " << mode << " mode " << mission << " reads the data of an interrupted run: "
              << layout::InterruptedLog(runDir.back() == '/' ? runDir : runDir + "/") << std::endl
              << marker << std::flush;
}

namespace {

// Runs each mission of a phase in list order; a failing one marks the phase and the
// next one still runs. Before a mission starts, inputs(mission) tells of the trees it
// reads that come from an interrupted run.
template <typename List, typename Inputs, typename Call>
bool RunEach(List& missions, const std::string& startMode, const std::string& failMode, Inputs inputs,
             Call call) {
    bool ok = true;
    // The stop flag is not looked at here: each mission is still called after a stop and receives
    // the flag itself.
    for (auto& mission : missions) {
        std::cout << "[KiboManager] " << startMode << " mode " << mission->Name() << " start ..."
                  << std::endl;
        // Called before the mission so that a warning about its input comes ahead of the mission's
        // own lines.
        inputs(*mission);
        if (!Guarded(startMode + " mode " + mission->Name(), [&] { return call(*mission); })) {
            std::cerr << "[KiboManager] " << failMode << " mode " << mission->Name() << " failed!"
                      << std::endl;
            ok = false;
        }
    }
    return ok;
}

}  // namespace

// The history path has to be settled first, because it can replace outputDir_. The lambdas read
// outputDir_ through this when they are called, so they get the replaced value.
bool KiboManager::RunAnalyzers() {
    if (!GetHistoryDataPath()) {
        std::cerr << "[KiboManager] get history data path failed!" << std::endl;
        return false;
    }
    return RunEach(
        analyzers_, "analyzers", "analyzers",
        [this](const BasicAnalyzer& analyzer) {
            ReportInterruptedInput("analyzers", analyzer.Name(), outputDir_);
        },
        [this](BasicAnalyzer& analyzer) { return analyzer.Analyze(*configDoc_, outputDir_, &g_stopFlag); });
}

// Settles the history path again, so this phase does not rely on RunAnalyzers having done it.
// Nothing is told here about interrupted input.
bool KiboManager::RunOptimizers() {
    if (!GetHistoryDataPath()) {
        std::cout << "[KiboManager] get history data path failed!" << std::endl;
        return false;
    }
    return RunEach(
        optimizers_, "optimizers", "optimizers", [](const BasicOptimizer&) {},
        [this](BasicOptimizer& optimizer) {
            return optimizer.Optimize(*configDoc_, outputDir_, &g_stopFlag);
        });
}

// Comparators read the trees of their versions, so each version's path is checked for a marker,
// while the results go to outputDir_.
bool KiboManager::RunComparators() {
    return RunEach(
        comparators_, "comparator", "comparators",
        [this](const BasicComparator& comparator) {
            for (const auto& version : comparator.Versions()) {
                ReportInterruptedInput("comparator", comparator.Name(), version.second);
            }
        },
        [this](BasicComparator& comparator) {
            return comparator.Compare(*configDoc_, outputDir_, &g_stopFlag);
        });
}

}  // namespace kibo
