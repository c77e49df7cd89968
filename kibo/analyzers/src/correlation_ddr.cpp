/*
 * Supplies the DDR columns of the correlation table and one flag for peaks of the "total" entry.
 * Process adds the raw row times to the shared set and keeps the peaks as time windows; Save,
 * which needs the raw path found there, joins both to the table. Without peak data the raw columns
 * are still written.
 */
#include "kibo/analyzers/correlation_ddr.h"
#include "kibo/utils/output_layout.h"

#include <iostream>

namespace kibo {
namespace {

const char kTag[] = "[CorrelationAnalyzer] ";

}  // namespace

bool CorrelationDdr::Process(const CorrelationParam& param, HappenTimeSet& happenTimes) {
    if (!LoadRawTable(param.dataPath, layout::kDdr, layout::kDdrAnaPrefix, "ddr",
                      "Failed to open ddr raw data: ", rawDataPath_, happenTimes)) {
        return false;
    }
    const std::string jsonDir = layout::JsonDir(param.dataPath);
    // The CSV and the JSON result share one name prefix and are told apart by directory and
    // suffix.
    jsonPath_ = FindSingleFile(jsonDir, layout::kDdrAnaPrefix, "data");
    if (jsonPath_.empty()) {
        std::cerr << kTag << "Failed to get ddr analyzer data in dir:" << jsonDir << std::endl;
        std::cerr << kTag << "Failed to get ddr analyzer data." << std::endl;
    }
    if (!LoadPeaks(param.peakIntervalUs)) {
        std::cerr << kTag << "Failed to get ddr peak time." << std::endl;
    }
    return true;
}

bool CorrelationDdr::LoadPeaks(std::uint32_t intervalUs) {
    rapidjson::Document doc;
    rapidjson::Value content;
    if (!LoadRecordContent(doc, jsonPath_, "Ddr json file not exist. ", "Failed to get json content. ",
                           content)) {
        return false;
    }
    std::vector<std::string> peakTimes;
    for (const rapidjson::Value& element : content.GetArray()) {
        // The fields are checked before the name, so a malformed entry rejects the file even if it
        // is not "total".
        if (!element.IsObject() || !element.HasMember("mpam_name") || !element["mpam_name"].IsString() ||
            !element.HasMember("peak") || !element["peak"].IsArray()) {
            std::cerr << kTag << "Error occurs when parsing json:"
                      << "ddr json file lacks of required field." << std::endl;
            return false;
        }
        // Other entries are skipped without a look at their stamps, and several "total" entries
        // would pool their peaks in one list.
        if (std::string(element["mpam_name"].GetString()) != "total") {
            continue;
        }
        for (const rapidjson::Value& peak : element["peak"].GetArray()) {
            if (!peak.IsObject() || !peak.HasMember("timeStamp") || !peak["timeStamp"].IsString()) {
                std::cerr << kTag << "Error occurs when parsing json:"
                          << "ddr json file lacks of timeStamp." << std::endl;
                return false;
            }
            peakTimes.push_back(std::string(peak["timeStamp"].GetString()) + "000");
        }
    }
    BuildPeakWindows(peakTimes, intervalUs, peakWindows_);
    // Set even when no peak was found: the column then holds zeros, while a failed load gives no
    // column.
    hasPeak_ = true;
    return true;
}

bool CorrelationDdr::Save(const std::string& tablePath) {
    if (rawDataPath_.empty()) {
        return false;
    }
    std::vector<PeakColumn> peaks;
    if (hasPeak_) {
        peaks.push_back({"peak_ddr_total", &peakWindows_});
    }
    return ExtendTableWithSource(tablePath, rawDataPath_, "ddr_", peaks, rawColumns_, "ddr");
}

}  // namespace kibo
