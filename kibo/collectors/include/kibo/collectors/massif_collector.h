#ifndef KIBO_COLLECTORS_MASSIF_COLLECTOR_H
#define KIBO_COLLECTORS_MASSIF_COLLECTOR_H

#include <string>

#include "kibo/collectors/valgrind_profile.h"

namespace kibo {

// Registered under "MassifCollector": each configured program restarted under valgrind's
// heap profiler (--tool=massif) for a fixed time.
class MassifCollector : public ValgrindProfile {
  public:
    explicit MassifCollector(const std::string& name);
};

}  // namespace kibo

#endif
