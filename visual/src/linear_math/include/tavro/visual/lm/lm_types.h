#ifndef TAVRO_VISUAL_LM_LM_TYPES_H
#define TAVRO_VISUAL_LM_LM_TYPES_H

#include <limits>

namespace tavro {
namespace visual {
namespace lm {

using float64_t = double;

// 2^-52, the double-precision machine epsilon.
constexpr float64_t kLmEpsilon = std::numeric_limits<float64_t>::epsilon();

// A divisor strictly between -2^-52 and 2^-52 counts as zero; NaN does not.
constexpr bool IsNearZeroDivisor(float64_t d) {
    return d > -kLmEpsilon && d < kLmEpsilon;
}

// Text of every divisor report.
constexpr const char* kDivisorZeroText = "The divisor can't be zero";

}  // namespace lm
}  // namespace visual
}  // namespace tavro

#endif
