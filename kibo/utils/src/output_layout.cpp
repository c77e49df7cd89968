/*
 * Builds the paths inside an output directory, so that writers and readers agree on them. The
 * parts are joined as they are: outputDir must already end with a slash, and each directory
 * returned here ends with one, ready for a file name.
 */
#include "kibo/utils/output_layout.h"

namespace kibo {
namespace layout {

std::string JsonDir(const std::string& outputDir) {
    return outputDir + kJsonDir + "/";
}

std::string CsvDir(const std::string& outputDir) {
    return outputDir + kCsvDir + "/";
}

std::string EnvInfoDir(const std::string& outputDir) {
    return outputDir + kEnvInfoDir + "/";
}

std::string RawDataDir(const std::string& outputDir, const std::string& family) {
    return outputDir + kRawDataDir + "/" + family + "/";
}

// One level below the other CsvDir, with a directory for each family.
std::string CsvDir(const std::string& outputDir, const std::string& family) {
    return CsvDir(outputDir) + family + "/";
}

std::string CostTimeLog(const std::string& outputDir) {
    return EnvInfoDir(outputDir) + kCostTimeLog;
}

std::string InterruptedLog(const std::string& outputDir) {
    return EnvInfoDir(outputDir) + kInterruptedLog;
}

}  // namespace layout
}  // namespace kibo
