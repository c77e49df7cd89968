#ifndef KIBO_COMPARATORS_CSV_OUTPUT_H
#define KIBO_COMPARATORS_CSV_OUTPUT_H

#include <string>

namespace kibo {

// The standard library's double-to-string: fixed notation with six decimals.
std::string FixedSix(double value);

}  // namespace kibo

#endif
