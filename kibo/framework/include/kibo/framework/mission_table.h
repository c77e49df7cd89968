#ifndef KIBO_FRAMEWORK_MISSION_TABLE_H
#define KIBO_FRAMEWORK_MISSION_TABLE_H

#include <functional>

#include "kibo/mission/mission_registry.h"

namespace kibo {

using MissionRegistrar = std::function<void(MissionRegistry& registry)>;

// Fills the four tables with the 28 missions of kibo.
void RegisterMissions(MissionRegistry& registry);

}  // namespace kibo

#endif
