/*
 * Translates job names given as text into switches on an AcpuJobFlags.
 */
#include "kibo/utils/acpu_common.h"

#include <iostream>

#include "kibo/utils/param_check.h"

namespace kibo {

// Sets one flag and leaves the others alone, so repeated calls add up; an unknown name changes
// nothing and returns false.
bool AcpuCommon::CheckJobName(const std::string& jobName, AcpuJobFlags& flags) {
    if (jobName == "core") {
        flags.core = true;
    } else if (jobName == "event") {
        flags.event = true;
    } else if (jobName == "abnormal") {
        flags.abnormal = true;
    } else {
        std::cerr << "[AcpuCommon] Illegal job name: " << jobName << std::endl;
        return false;
    }
    return true;
}

std::string AcpuCommon::JobNames() {
    return OneOf({"core", "event", "abnormal"});
}

}  // namespace kibo
