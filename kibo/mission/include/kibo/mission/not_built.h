#ifndef KIBO_MISSION_NOT_BUILT_H
#define KIBO_MISSION_NOT_BUILT_H

#include <string>

namespace kibo {

// For a mission class that is registered but not built yet: prints
// "[<class>] <class> is not built yet!" on standard error and returns false.
bool MissionNotBuilt(const std::string& className);

}  // namespace kibo

#endif
