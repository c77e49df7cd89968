/*
 * Sets up a Valgrind profile for the cachegrind tool; the running itself is left to the base
 * class.
 */
#include "kibo/collectors/cache_grind_collector.h"
#include "kibo/utils/output_layout.h"

namespace kibo {

CacheGrindCollector::CacheGrindCollector(const std::string& name)
    : ValgrindProfile(name, {"CacheGrindCollector", "cachegrind", layout::kCacheGrind, "cachegrind_",
                             "--cachegrind-out-file="}) {}

}  // namespace kibo
