#include <iostream>

#include "kibo/framework/kibo_manager.h"

namespace kibo {

namespace {

// Builds the mission of every name through its table; the first unknown name ends it.
template <typename Table, typename Build>
bool CreateEach(const std::vector<std::string>& names, const Table& table, const char* kind, Build build) {
    for (const auto& name : names) {
        auto it = table.find(name);
        if (it == table.end()) {
            std::cerr << "[KiboManager] Not a supported " << kind << " type: " << name << std::endl;
            return false;
        }
        build(it->second, name);
    }
    return true;
}

}  // namespace

bool KiboManager::CreateMissions() {
    const auto& collectors = registry_.Collectors();
    auto into = [](auto& list) {
        return [&list](const auto& factory, const std::string& name) { factory(name, list); };
    };
    if (!CreateEach(parallelCollectNames_, collectors, "collector", into(parallelCollectors_)) ||
        !CreateEach(collectNames_, collectors, "collector", into(collectors_)) ||
        !CreateEach(analyzeNames_, registry_.Analyzers(), "analyzer", into(analyzers_)) ||
        !CreateEach(optimizeNames_, registry_.Optimizers(), "optimizer", into(optimizers_))) {
        return false;
    }
    if (comparatorNames_.empty()) {
        return true;
    }
    if (!CheckVersionMap()) {
        return false;
    }
    return CreateEach(
        comparatorNames_, registry_.Comparators(), "comparator",
        [this](const auto& factory, const std::string& name) { factory(name, versionMap_, comparators_); });
}

namespace {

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

bool KiboManager::CheckMissionOption(BasicCollector& mission, const std::string& mode) {
    return CheckOne(mission, *configDoc_, mode);
}

bool KiboManager::CheckMissionOption(BasicComparator& mission, const std::string& mode) {
    return CheckOne(mission, *configDoc_, mode);
}

bool KiboManager::CheckOptions() {
    bool ok = true;
    for (auto& collector : parallelCollectors_) {
        ok = CheckMissionOption(*collector, "parallelCollector") && ok;
    }
    for (auto& collector : collectors_) {
        ok = CheckMissionOption(*collector, "collector") && ok;
    }
    for (auto& comparator : comparators_) {
        ok = CheckMissionOption(*comparator, "comparator") && ok;
    }
    return ok;
}

}  // namespace kibo
