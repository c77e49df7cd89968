/*
 * Declares the video encoder load: a starter that appends one thread per worker, the worker itself
 * and its init step. The record and the stop flag reach the threads by reference and must outlive
 * them.
 */
#ifndef LOADFORGE_VOPU_VENC_STRESS_H
#define LOADFORGE_VOPU_VENC_STRESS_H

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "plexa/jov_base.h"
#include "plexa/jov_venc.h"
#include "stress_register.h"

namespace loadforge {

// Encoder channel of worker 0; worker i uses kVencFirstChannel + i.
constexpr std::int32_t kVencFirstChannel = 25;

void runVencStress(kibo::StressRegister& record, std::vector<std::thread>& threads,
                   const std::atomic<std::int32_t>& stopFlag);
void VencProcess(kibo::StressRegister& record, std::uint32_t index,
                 const std::atomic<std::int32_t>& stopFlag);
int VencInit(Plexa::JovContext& context, Plexa::JovVenc& encoder);

}  // namespace loadforge

#endif
