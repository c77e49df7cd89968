#include <iostream>

#include "kibo/framework/kibo_manager.h"

namespace kibo {

bool KiboManager::CreateMissions() {
    const auto& collectors = registry_.Collectors();
    for (auto* names : {&parallelCollectNames_, &collectNames_}) {
        CollectorList& list = names == &parallelCollectNames_ ? parallelCollectors_ : collectors_;
        for (const auto& name : *names) {
            auto it = collectors.find(name);
            if (it == collectors.end()) {
                std::cerr << "[KiboManager] Not a supported collector type: " << name << std::endl;
                return false;
            }
            it->second(name, list);
        }
    }
    for (const auto& name : analyzeNames_) {
        auto it = registry_.Analyzers().find(name);
        if (it == registry_.Analyzers().end()) {
            std::cerr << "[KiboManager] Not a supported analyzer type: " << name << std::endl;
            return false;
        }
        it->second(name, analyzers_);
    }
    for (const auto& name : optimizeNames_) {
        auto it = registry_.Optimizers().find(name);
        if (it == registry_.Optimizers().end()) {
            std::cerr << "[KiboManager] Not a supported optimizer type: " << name << std::endl;
            return false;
        }
        it->second(name, optimizers_);
    }
    if (comparatorNames_.empty()) {
        return true;
    }
    if (!CheckVersionMap()) {
        return false;
    }
    for (const auto& name : comparatorNames_) {
        auto it = registry_.Comparators().find(name);
        if (it == registry_.Comparators().end()) {
            std::cerr << "[KiboManager] Not a supported comparator type: " << name << std::endl;
            return false;
        }
        it->second(name, versionMap_, comparators_);
    }
    return true;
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
