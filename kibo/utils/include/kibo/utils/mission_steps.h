#ifndef KIBO_UTILS_MISSION_STEPS_H
#define KIBO_UTILS_MISSION_STEPS_H

#include <functional>
#include <initializer_list>
#include <string>

namespace kibo {

// One step of a mission's flow and the text printed when it fails (none when the step
// prints its own).
struct MissionStep {
    std::string failure;
    std::function<bool()> run;
};

// Runs the steps in order; the first that fails prints tag + its failure text on
// standard error and stops the rest. True when every step succeeded.
bool RunMissionSteps(const std::string& tag, std::initializer_list<MissionStep> steps);

}  // namespace kibo

#endif
