#ifndef LOADFORGE_STRESS_UTILS_H
#define LOADFORGE_STRESS_UTILS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "plexa/plexa.h"
#include "stress_register.h"

namespace loadforge {

// Replaces frame by a zero-filled buffer for an image of the framework's
// type 0 (3 bytes per pixel) or 2 (YUV 4:2:0 semi-planar, even sizes only);
// an odd YUV size or another type leaves it empty, with an error logged.
void RandomCvImg(std::uint32_t width, std::uint32_t height, std::uint32_t imageType,
                 std::vector<std::uint8_t>& frame);

// Creates the context and makes it the thread's current one; false, with the
// failed call logged on behalf of the caller (its function name), otherwise.
bool OpenCurrentContext(Plexa::JovContext& context, const char* caller);

// Stores rate into the worker's slot of the kind's record.
void PublishRate(kibo::StressRegister& record, std::uint32_t index, double rate);

// Runs op again and again until the stop flag is set or op fails, publishing
// the worker's rate about once a second: operations per second of the time
// spent in op (the pause of record.interval microseconds after each one is
// left out). Returns 0 after the stop flag, or op's non-zero result.
template <typename Op>
int RunRateWindow(kibo::StressRegister& record, std::uint32_t index,
                  const std::atomic<std::int32_t>& stopFlag, Op&& op) {
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::duration<double, std::milli>;
    if (stopFlag.load() != 0) {
        return 0;
    }
    double busyMs = 0.0;
    double totalMs = 0.0;
    std::uint32_t count = 0;
    while (true) {
        Clock::time_point t0 = Clock::now();
        int ret = op();
        Clock::time_point t1 = Clock::now();
        if (ret != 0) {
            return ret;
        }
        if (record.interval != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(record.interval));
        }
        busyMs += Ms(t1 - t0).count();
        totalMs += Ms(Clock::now() - t0).count();
        ++count;
        if (busyMs > 0.0 && totalMs > 1000.0) {
            PublishRate(record, index, count / busyMs * 1000.0);
            busyMs = 0.0;
            totalMs = 0.0;
            count = 0;
        }
        if (stopFlag.load() != 0) {
            return 0;
        }
    }
}

}  // namespace loadforge

#endif
