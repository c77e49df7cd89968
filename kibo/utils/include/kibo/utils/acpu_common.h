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
    // False, after its line, for a name that is no job.
    static bool CheckJobName(const std::string& jobName, AcpuJobFlags& flags);
    // What a job name must be: one of "core", "event", "abnormal".
    static std::string JobNames();
};

}  // namespace kibo

#endif
