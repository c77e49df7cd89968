#include "kibo/utils/acpu_common.h"

#include <iostream>

namespace kibo {

void AcpuCommon::CheckJobName(const std::string& jobName, AcpuJobFlags& flags) {
    if (jobName == "core") {
        flags.core = true;
    } else if (jobName == "event") {
        flags.event = true;
    } else if (jobName == "abnormal") {
        flags.abnormal = true;
    } else {
        std::cerr << "[AcpuCommon] Illegal job name: " << jobName << std::endl;
    }
}

}  // namespace kibo
