/*
 * Declares the NPU load: a starter that appends threads to the caller's vector, the worker they
 * run, and the worker's init, inference and release steps, used in that order. The caller joins
 * the threads and keeps the record and the stop flag alive until then.
 */
#ifndef LOADFORGE_NPUCORE_STRESS_H
#define LOADFORGE_NPUCORE_STRESS_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "plexa/jov_base.h"
#include "plexa/jov_dnn.h"
#include "stress_register.h"

namespace loadforge {

void runNpuStress(kibo::StressRegister& record, std::vector<std::thread>& threads,
                  const std::atomic<std::int32_t>& stopFlag);
void NpuCoreStressNode(kibo::StressRegister& record, std::uint32_t index,
                       const std::atomic<std::int32_t>& stopFlag);
int NpuCoreInit(Plexa::JovContext& context, Plexa::JovDNNHandle& handle, const std::string& modelPath);
int NpuCoreInfe(kibo::StressRegister& record, std::uint32_t index, const std::atomic<std::int32_t>& stopFlag,
                Plexa::JovDNNHandle& handle);
int NpuCoreRelease(Plexa::JovContext& context, Plexa::JovDNNHandle& handle);

}  // namespace loadforge

#endif
