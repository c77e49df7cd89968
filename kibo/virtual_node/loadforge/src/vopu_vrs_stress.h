/*
 * Declares the image resize load: a starter that appends the threads, the worker, and its two
 * setup steps, VrsInit before VrsPerpare. The starter's caller joins the threads before the record
 * or the stop flag goes away.
 */
#ifndef LOADFORGE_VOPU_VRS_STRESS_H
#define LOADFORGE_VOPU_VRS_STRESS_H

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "plexa/jov_base.h"
#include "stress_register.h"

namespace loadforge {

void runVrsStress(kibo::StressRegister& record, std::vector<std::thread>& threads,
                  const std::atomic<std::int32_t>& stopFlag);
void VRSResize(kibo::StressRegister& record, std::uint32_t index, const std::atomic<std::int32_t>& stopFlag);
int VrsInit(Plexa::JovContext& context, int& channel, std::vector<std::uint8_t>& frame);
int VrsPerpare(std::vector<std::uint8_t>& frame, Plexa::ImageData& source, Plexa::ImageData& destination);

}  // namespace loadforge

#endif
