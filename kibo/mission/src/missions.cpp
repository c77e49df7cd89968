/*
 * Defines the mission base classes' destructors and the comparator base's constructor, which
 * completes its data directories.
 */
#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/basic_collector.h"
#include "kibo/mission/basic_comparator.h"
#include "kibo/mission/basic_optimizer.h"

namespace kibo {

BasicCollector::~BasicCollector() = default;
BasicAnalyzer::~BasicAnalyzer() = default;
BasicOptimizer::~BasicOptimizer() = default;
BasicComparator::BasicComparator(const std::string& name, const VersionMap& versionMap)
    : versionMap_(versionMap), name_(name) {
    // Changes the member copy, not the caller's map: "/opt/usr/old" becomes "/opt/usr/old/", while
    // an empty path stays empty.
    for (auto& version : versionMap_) {
        if (!version.second.empty() && version.second.back() != '/') {
            version.second.push_back('/');
        }
    }
}

BasicComparator::~BasicComparator() = default;

}  // namespace kibo
