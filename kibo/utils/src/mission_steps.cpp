/*
 * Runs steps in order and stops at the first that fails, so later steps may rely on earlier ones.
 */
#include "kibo/utils/mission_steps.h"

#include <iostream>

namespace kibo {

bool RunMissionSteps(const std::string& tag, std::initializer_list<MissionStep> steps) {
    for (const MissionStep& step : steps) {
        if (!step.run()) {
            // An empty text makes the step fail silently.
            if (!step.failure.empty()) {
                std::cerr << tag << step.failure << std::endl;
            }
            return false;
        }
    }
    return true;
}

}  // namespace kibo
