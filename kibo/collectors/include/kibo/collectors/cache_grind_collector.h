#ifndef KIBO_COLLECTORS_CACHE_GRIND_COLLECTOR_H
#define KIBO_COLLECTORS_CACHE_GRIND_COLLECTOR_H

#include <string>

#include "kibo/collectors/valgrind_profile.h"

namespace kibo {

// Registered under "CacheGrindCollector": each configured program restarted under valgrind's
// cache profiler (--tool=cachegrind) for a fixed time.
class CacheGrindCollector : public ValgrindProfile {
  public:
    explicit CacheGrindCollector(const std::string& name);
};

}  // namespace kibo

#endif
