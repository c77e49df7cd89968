#include <iostream>

#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/basic_collector.h"
#include "kibo/mission/basic_comparator.h"
#include "kibo/mission/basic_optimizer.h"
#include "kibo/mission/not_built.h"

namespace kibo {

BasicCollector::~BasicCollector() = default;
BasicAnalyzer::~BasicAnalyzer() = default;
BasicOptimizer::~BasicOptimizer() = default;
BasicComparator::~BasicComparator() = default;

bool MissionNotBuilt(const std::string& className) {
    std::cerr << "[" << className << "] " << className << " is not built yet!" << std::endl;
    return false;
}

}  // namespace kibo
