#ifndef LOADFORGE_STRESS_REGISTER_H
#define LOADFORGE_STRESS_REGISTER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kibo {

// One configured load kind: its level, its pause and the rates of its workers.
struct StressRegister {
    std::uint32_t threadNum{1};  // workers of the kind (0 to 10 once accepted)
    std::uint32_t interval{0};   // pause in microseconds after every operation
    std::string modelPath;       // model kind only
    std::atomic<double> avgFps{0.0};
    std::mutex mtx;                 // guards threadFps
    std::vector<double> threadFps;  // one rate per worker, by index
};

}  // namespace kibo

#endif
