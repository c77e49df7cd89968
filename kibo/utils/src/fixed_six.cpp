/*
 * Formats a double with six decimals: 1.5 gives "1.500000".
 */
#include "kibo/utils/fixed_six.h"

namespace kibo {

std::string FixedSix(double value) {
    return std::to_string(value);
}

}  // namespace kibo
