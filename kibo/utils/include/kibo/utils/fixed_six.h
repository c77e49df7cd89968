#ifndef KIBO_UTILS_FIXED_SIX_H
#define KIBO_UTILS_FIXED_SIX_H

#include <string>

namespace kibo {

// The number in fixed notation with six decimals ("%f"), whole however large.
std::string FixedSix(double value);

}  // namespace kibo

#endif
