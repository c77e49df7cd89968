#ifndef KIBO_UTILS_ACPU_COMMON_H
#define KIBO_UTILS_ACPU_COMMON_H

#include <string>

namespace kibo {

// Jobs chosen for the accelerator-CPU missions.
struct AcpuJobFlags {
    bool core{false};
    bool event{false};
    bool abnormal{false};
};

class AcpuCommon {
  public:
    AcpuCommon() = delete;
    // "core", "event" or "abnormal" sets its flag; any other name is reported.
    static void CheckJobName(const std::string& jobName, AcpuJobFlags& flags);
};

}  // namespace kibo

#endif
