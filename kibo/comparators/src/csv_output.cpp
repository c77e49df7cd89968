#include "kibo/comparators/csv_output.h"

namespace kibo {

std::string FixedSix(double value) {
    return std::to_string(value);
}

}  // namespace kibo
