/*
 * Loads the memory by copying one large buffer onto another in several threads. runCpuStress
 * starts one MemoryCopy worker per threadNum and leaves the joining to its caller, so record and
 * stopFlag must outlive the workers.
 */
#include "cpu_stress.h"

#include <new>

#include "plexa/plexa.h"
#include "securec.h"
#include "stress_utils.h"

namespace loadforge {

void runCpuStress(kibo::StressRegister& record, std::vector<std::thread>& threads,
                  const std::atomic<std::int32_t>& stopFlag) {
    PLEXA_LOG_INFO << "CPU threadNum: " << record.threadNum << " , memcpy Process start...";
    for (std::uint32_t i = 0; i < record.threadNum; ++i) {
        threads.emplace_back(MemoryCopy, std::ref(record), i, std::cref(stopFlag));
    }
}

void MemoryCopy(kibo::StressRegister& record, std::uint32_t index,
                const std::atomic<std::int32_t>& stopFlag) {
    std::vector<std::uint8_t> src;
    std::vector<std::uint8_t> dst;
    try {
        src.assign(kCopyBytes, 0);
        dst.assign(kCopyBytes, 0);
    } catch (const std::bad_alloc&) {
        // An exception that leaves a thread function ends the process, so a failed allocation
        // becomes a rate of 0 for this index.
        PLEXA_LOG_ERROR << "Cannot allocate the copy buffers of " << kCopyBytes << " bytes";
        PublishRate(record, index, 0.0);
        return;
    }
    RunRateWindow(record, index, stopFlag, [&] {
        (void)memcpy_s(dst.data(), kCopyBytes, src.data(), kCopyBytes);
        return 0;
    });
}

}  // namespace loadforge
