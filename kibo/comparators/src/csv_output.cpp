/*
 * Saves a finished table for a comparator; on failure it prints the caller's text first, then the
 * path and the cause, both behind the caller's tag.
 */
#include "kibo/comparators/csv_output.h"

#include <iostream>

#include "kibo/utils/output_file.h"

namespace kibo {

bool SaveComparisonCsv(const std::string& path, const std::string& text, const char* tag,
                       const std::string& failure) {
    std::string error;
    if (!SaveCsvText(path, text, &error)) {
        std::cerr << tag << failure << std::endl;
        std::cerr << tag << path << ": " << error << std::endl;
        return false;
    }
    return true;
}

}  // namespace kibo
