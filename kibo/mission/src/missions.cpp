#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/basic_collector.h"
#include "kibo/mission/basic_comparator.h"
#include "kibo/mission/basic_optimizer.h"

namespace kibo {

BasicCollector::~BasicCollector() = default;
BasicAnalyzer::~BasicAnalyzer() = default;
BasicOptimizer::~BasicOptimizer() = default;
BasicComparator::~BasicComparator() = default;

}  // namespace kibo
