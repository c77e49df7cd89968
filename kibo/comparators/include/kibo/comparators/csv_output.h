#ifndef KIBO_COMPARATORS_CSV_OUTPUT_H
#define KIBO_COMPARATORS_CSV_OUTPUT_H

#include <string>

#include "kibo/utils/fixed_six.h"

namespace kibo {

// Saves the comparison table (SaveCsvText); when that fails, writes the lines
// "<tag><failure>" and "<tag><path>: <reason>" to stderr and gives false.
bool SaveComparisonCsv(const std::string& path, const std::string& text, const char* tag,
                       const std::string& failure);

}  // namespace kibo

#endif
