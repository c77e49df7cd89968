/*
 * Turns the configured mission names into mission objects and lets each object check its own
 * options before anything runs. Names are looked up in the registry's tables, and the factory
 * found there adds the mission to the manager's matching list. Creation stops at the first error,
 * while the option check goes on through all missions so that one run shows every failure.
 * ParseMissionType must have filled the name lists beforehand, and CheckOptions works on the lists
 * that CreateMissions fills.
 */
#include <iostream>

#include "kibo/framework/kibo_manager.h"
#include "kibo/utils/param_check.h"

namespace kibo {

namespace {

// Collects the keys of a mission table, used to tell the user which names would have been
// accepted.
template <typename Table>
std::vector<std::string> Names(const Table& table) {
    std::vector<std::string> names;
    for (const auto& entry : table) {
        names.push_back(entry.first);
    }
    return names;
}

// Builds the mission of every name through its table; the first unknown name ends it.
template <typename Table, typename Build>
bool CreateEach(const std::vector<std::string>& names, const Table& table, const char* kind, const char* list,
                Build build) {
    // A name listed twice is built twice. Missions built before an unknown name stay in their
    // list, so after false the lists may be partly filled. An empty list of names succeeds.
    for (const auto& name : names) {
        auto it = table.find(name);
        if (it == table.end()) {
            std::cerr << "[KiboManager] Not a supported " << kind << " type: " << name << std::endl;
            // StringRef does not copy: the value borrows the characters of name, which outlives it
            // here.
            const rapidjson::Value shown(rapidjson::StringRef(name.data(), name.size()));
            TellParam("[KiboManager] ", list, OneOf(Names(table)), &shown);
            return false;
        }
        build(it->second, name);
    }
    return true;
}

}  // namespace

// Builds the missions of all five lists. Collectors share one table, so the same name is valid in
// both parallelCollectMode and collectMode and only the target list differs.
bool KiboManager::CreateMissions() {
    const auto& collectors = registry_.Collectors();
    // Adapts a target list to the build callback of CreateEach. The list is captured by reference,
    // which holds because the lists passed in are members of the manager.
    auto into = [](auto& list) {
        return [&list](const auto& factory, const std::string& name) { factory(name, list); };
    };
    if (!CreateEach(parallelCollectNames_, collectors, "collector", "ManagerParam.parallelCollectMode",
                    into(parallelCollectors_)) ||
        !CreateEach(collectNames_, collectors, "collector", "ManagerParam.collectMode", into(collectors_)) ||
        !CreateEach(analyzeNames_, registry_.Analyzers(), "analyzer", "ManagerParam.analyzeMode",
                    into(analyzers_)) ||
        !CreateEach(optimizeNames_, registry_.Optimizers(), "optimizer", "ManagerParam.optimizeMode",
                    into(optimizers_))) {
        return false;
    }
    // Without comparators the version map is never examined, so an empty versionMap is an error
    // only when a comparator is named.
    if (comparatorNames_.empty()) {
        return true;
    }
    // Has to come before the comparators are built, since their factories are handed the
    // versionMap_ filled here.
    if (!CheckVersionMap()) {
        return false;
    }
    return CreateEach(
        comparatorNames_, registry_.Comparators(), "comparator", "ManagerParam.compareMode.comparatorName",
        [this](const auto& factory, const std::string& name) { factory(name, versionMap_, comparators_); });
}

namespace {

// Shared body of the four CheckMissionOption overloads. An exception derived from std::exception
// counts as a failed check: ok stays false, so the exception line is followed by the usual
// "failed!" line and the remaining missions are still checked.
template <typename Mission>
bool CheckOne(Mission& mission, const rapidjson::Document& config, const std::string& mode) {
    bool ok = false;
    try {
        ok = mission.CheckOption(config, mode);
    } catch (const std::exception& e) {
        std::cerr << "[KiboManager] Options check of " << mission.Name()
                  << " stopped by an exception: " << e.what() << std::endl;
    }
    if (ok) {
        std::cout << "[KiboManager] Options check for " << mode << " mode " << mission.Name() << " passed!"
                  << std::endl;
    } else {
        std::cerr << "[KiboManager] Options check for " << mode << " mode " << mission.Name() << " failed!"
                  << std::endl;
    }
    return ok;
}

}  // namespace

// This and the overloads below dereference configDoc_, so they need a successful LoadConfig.
bool KiboManager::CheckMissionOption(BasicCollector& mission, const std::string& mode) {
    return CheckOne(mission, *configDoc_, mode);
}

bool KiboManager::CheckMissionOption(BasicComparator& mission, const std::string& mode) {
    return CheckOne(mission, *configDoc_, mode);
}

bool KiboManager::CheckMissionOption(BasicAnalyzer& mission, const std::string& mode) {
    return CheckOne(mission, *configDoc_, mode);
}

bool KiboManager::CheckMissionOption(BasicOptimizer& mission, const std::string& mode) {
    return CheckOne(mission, *configDoc_, mode);
}

bool KiboManager::CheckOptions() {
    bool ok = true;
    for (auto& collector : parallelCollectors_) {
        // The call stands left of && on purpose: written as "ok && Check...", the first failure
        // would skip the checks of all later missions.
        ok = CheckMissionOption(*collector, "parallelCollector") && ok;
    }
    for (auto& collector : collectors_) {
        ok = CheckMissionOption(*collector, "collector") && ok;
    }
    for (auto& comparator : comparators_) {
        ok = CheckMissionOption(*comparator, "comparator") && ok;
    }
    // The analyzers and the optimizer check their sections here too, before anything is
    // collected, and so does the earlier run they would work on.
    for (auto& analyzer : analyzers_) {
        ok = CheckMissionOption(*analyzer, "analyzer") && ok;
    }
    for (auto& optimizer : optimizers_) {
        ok = CheckMissionOption(*optimizer, "optimizer") && ok;
    }
    // Only tests the path and then drops it; GetHistoryDataPath reads it from the config again
    // when it sets outputDir_.
    std::string history;
    if (UsesHistoryData() && !CheckedHistoryDataPath(history)) {
        std::cerr << "[KiboManager] get history data path failed!" << std::endl;
        ok = false;
    }
    return ok;
}

}  // namespace kibo
