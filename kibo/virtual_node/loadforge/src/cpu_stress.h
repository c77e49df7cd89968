#ifndef LOADFORGE_CPU_STRESS_H
#define LOADFORGE_CPU_STRESS_H

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "stress_register.h"

namespace loadforge {

// Bytes of one copy: a 1920 x 1080 picture of 4 bytes per pixel.
constexpr std::size_t kCopyBytes = 1920 * 1080 * 4;

void runCpuStress(kibo::StressRegister& record, std::vector<std::thread>& threads,
                  const std::atomic<std::int32_t>& stopFlag);
void MemoryCopy(kibo::StressRegister& record, std::uint32_t index, const std::atomic<std::int32_t>& stopFlag);

}  // namespace loadforge

#endif
