#ifndef KIBO_COMPARATORS_CSV_OUTPUT_H
#define KIBO_COMPARATORS_CSV_OUTPUT_H

#include <string>

namespace kibo {

// Writes a finished comparison table: under "<path>.tmp", fsync'd, then renamed over
// the old table. False with the reason in *error when any step fails; the old table
// then stays and only the temporary file this call created is removed.
bool SaveCsvText(const std::string& path, const std::string& text, std::string* error);

// The standard library's double-to-string: fixed notation with six decimals.
std::string FixedSix(double value);

}  // namespace kibo

#endif
