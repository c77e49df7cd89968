#include "kibo/framework/kibo_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"
#include "tix/base/standard_output.h"

namespace kibo {

namespace {

void WriteRaw(const char* text, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, text, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            tix::base::NoteOutputError(n < 0 ? errno : EIO);
            return;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A mission that throws is reported and counted as failed, never ends the process.
template <typename Fn>
bool Guarded(const std::string& what, Fn fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        std::cerr << "[KiboManager] " << what << " stopped by an exception: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "[KiboManager] " << what << " stopped by an exception" << std::endl;
    }
    return false;
}

}  // namespace

KiboManager::KiboManager(const std::string& configPath, const MissionRegistrar& extra)
    : configPath_(configPath) {
    RegisterMissions(registry_);
    if (extra) {
        extra(registry_);
    }
}

KiboManager::~KiboManager() = default;

void KiboManager::SignalHandler(int /*signalNumber*/) {
    g_stopFlag.store(1, std::memory_order_relaxed);
    static const char kLines[] =
        "[KiboManager] Signal Interactive attention received.\n"
        "[KiboManager] Wait until the execution is complete.\n";
    WriteRaw(kLines, sizeof kLines - 1);
}

bool KiboManager::Run() {
    struct sigaction action {};
    action.sa_handler = &KiboManager::SignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);

    struct Phase {
        bool (KiboManager::*op)();
        const char* failure;
    };
    static const Phase kPhases[] = {
        {&KiboManager::LoadConfig, "[KiboManager] Failed to load json config file!"},
        {&KiboManager::CheckHazardousSymbol,
         "[KiboManager] Potential command injection risk! Please check config file!"},
        {&KiboManager::ParseMissionType, "[KiboManager] Failed to parse mission type!"},
        {&KiboManager::HandlePublicAffairs, "[KiboManager] Failed to handle public affairs!"},
        {&KiboManager::CreateMissions, "[KiboManager] Failed to create mission object!"},
        {&KiboManager::CheckOptions, "[KiboManager] Some illegal config settings found, failed to start !"},
        {&KiboManager::RunCollectors, "[KiboManager] Some Collector missions failed to start!"},
        {&KiboManager::RunAnalyzers, "[KiboManager] Some Analyzer missions failed to start!"},
        {&KiboManager::RunOptimizers, "[KiboManager] Some Optimizer missions failed to start!"},
        {&KiboManager::RunComparators, "[KiboManager] Some Comparator missions failed to start!"},
    };
    for (const Phase& phase : kPhases) {
        if (!(this->*phase.op)()) {
            std::cerr << phase.failure << std::endl;
            return false;
        }
    }
    return !parallelFailed_;
}

bool KiboManager::RunCollectors() {
    if (parallelCollectors_.empty() && collectors_.empty()) {
        return true;
    }
    std::string start;
    if (!Utils::GetCurrentTimeStamp(start)) {
        std::cerr << "[KiboManager] Failed to get startCollector time stamp!" << std::endl;
        return false;
    }
    const rapidjson::Document& config = *configDoc_;
    const std::string outputDir = outputDir_;
    std::vector<std::thread> threads;
    std::vector<char> results(parallelCollectors_.size(), 0);
    for (std::size_t i = 0; i < parallelCollectors_.size(); ++i) {
        BasicCollector* collector = parallelCollectors_[i].get();
        std::cout << "[KiboManager] parallelCollector mode " << collector->Name() << " start ..."
                  << std::endl;
        char* result = &results[i];
        try {
            threads.emplace_back([collector, result, &config, &outputDir] {
                *result = Guarded("parallelCollector mode " + collector->Name(),
                                  [&] { return collector->Collect(config, outputDir, &g_stopFlag); });
            });
        } catch (const std::system_error& e) {
            std::cerr << "[KiboManager] Failed to start a thread for " << collector->Name() << ": "
                      << e.what() << std::endl;
            threads.emplace_back();
        }
    }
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
    bool ok = true;
    for (auto& collector : collectors_) {
        std::cout << "[KiboManager] collector mode " << collector->Name() << " start ..." << std::endl;
        if (!Guarded("collector mode " + collector->Name(),
                     [&] { return collector->Collect(config, outputDir, &g_stopFlag); })) {
            std::cerr << "[KiboManager] collector mode " << collector->Name() << " failed!" << std::endl;
            ok = false;
        }
    }
    std::string end;
    if (!Utils::GetCurrentTimeStamp(end)) {
        std::cerr << "[KiboManager] Failed to get end Collector time stamp!" << std::endl;
        return false;
    }
    (void)SaveCollectTimeStamp(start, end);
    return ok;
}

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
    Utils::WriteJsonToFile(jsonDir + "kibo_collector_start_end_timestamp.data", record);
    return true;
}

namespace {

// Runs each mission of a phase in list order; a failing one marks the phase and the
// next one still runs.
template <typename List, typename Call>
bool RunEach(List& missions, const std::string& startMode, const std::string& failMode, Call call) {
    bool ok = true;
    for (auto& mission : missions) {
        std::cout << "[KiboManager] " << startMode << " mode " << mission->Name() << " start ..."
                  << std::endl;
        if (!Guarded(startMode + " mode " + mission->Name(), [&] { return call(*mission); })) {
            std::cerr << "[KiboManager] " << failMode << " mode " << mission->Name() << " failed!"
                      << std::endl;
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool KiboManager::RunAnalyzers() {
    if (!GetHistoryDataPath()) {
        std::cerr << "[KiboManager] get history data path failed!" << std::endl;
        return false;
    }
    return RunEach(analyzers_, "analyzers", "analyzers", [this](BasicAnalyzer& analyzer) {
        return analyzer.Analyze(*configDoc_, outputDir_, &g_stopFlag);
    });
}

bool KiboManager::RunOptimizers() {
    if (!GetHistoryDataPath()) {
        std::cout << "[KiboManager] get history data path failed!" << std::endl;
        return false;
    }
    return RunEach(optimizers_, "optimizers", "optimizers", [this](BasicOptimizer& optimizer) {
        return optimizer.Optimize(*configDoc_, outputDir_, &g_stopFlag);
    });
}

bool KiboManager::RunComparators() {
    return RunEach(comparators_, "comparator", "comparators", [this](BasicComparator& comparator) {
        return comparator.Compare(*configDoc_, outputDir_, &g_stopFlag);
    });
}

}  // namespace kibo
