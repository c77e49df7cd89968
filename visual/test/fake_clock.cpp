/*
 * Supplies VizLogNow from an atomic nanosecond counter that stands still until AdvanceClock adds
 * to it, so tests cross logging windows without waiting.
 */
#include <atomic>
#include <chrono>

#include "viz_test_support.h"

namespace tavro {
namespace visual {

namespace {
std::atomic<std::int64_t> g_nowNs{1000000000000};
}  // namespace

std::chrono::steady_clock::time_point VizLogNow() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_nowNs.load()));
}

namespace test {
void AdvanceClock(std::chrono::nanoseconds step) {
    g_nowNs += step.count();
}
}  // namespace test

}  // namespace visual
}  // namespace tavro
