#ifndef TIX_CM_UTILS_LATENCY_H
#define TIX_CM_UTILS_LATENCY_H

#include <cstdint>

namespace tix {
namespace cm {
namespace utils {

// Latency analysis of an entity: 1 on, 0 off.
using LatencyAnalysisMode = std::uint8_t;

// Latency figures of one period, in nanoseconds.
struct LatencyResult {
    std::uint64_t average{0};
    std::uint64_t maximum{0};
    std::uint64_t minimum{0};
};

}  // namespace utils
}  // namespace cm
}  // namespace tix

#endif
