/*
 * Supplies the CPU columns of the correlation table: the raw loading values, one peak flag for the
 * whole CPU and one per core. Process adds the raw row times to the shared set, then reads the two
 * analysis results and keeps their peaks as time windows. Save later joins the raw file to the
 * table and turns the windows into 0 or 1 cells. The raw file is required, whereas missing peak
 * data only leaves out the flag columns.
 */
#include "kibo/analyzers/correlation_cpu.h"
#include "kibo/utils/output_layout.h"

#include <iostream>

namespace kibo {
namespace {

const char kTag[] = "[CorrelationAnalyzer] ";

void ParseFailure(const char* text) {
    std::cerr << kTag << "Error occurs when parsing json:" << text << std::endl;
}

// The "timeStamp" + "000" of every element of value["id"]["peak"]; false when the shape
// is not that (missingPeak) or a peak lacks its stamp (missingStamp).
bool IdPeakTimes(const rapidjson::Value& value, std::vector<std::string>& out, const char* missingPeak,
                 const char* missingStamp) {
    // Each level is tested before the next is indexed, since RapidJSON's operator[] expects the
    // member to exist. The order of the conditions therefore matters.
    if (!value.IsObject() || !value.HasMember("id") || !value["id"].IsObject() ||
        !value["id"].HasMember("peak") || !value["id"]["peak"].IsArray()) {
        ParseFailure(missingPeak);
        return false;
    }
    for (const rapidjson::Value& peak : value["id"]["peak"].GetArray()) {
        if (!peak.IsObject() || !peak.HasMember("timeStamp") || !peak["timeStamp"].IsString()) {
            ParseFailure(missingStamp);
            return false;
        }
        // Stamps read before a faulty peak stay in out, so a caller has to discard it when the
        // result is false.
        out.push_back(std::string(peak["timeStamp"].GetString()) + "000");
    }
    return true;
}

}  // namespace

bool CorrelationCpu::Process(const CorrelationParam& param, HappenTimeSet& happenTimes) {
    if (!LoadRawTable(param.dataPath, layout::kCpu, layout::kCpuLoadingPrefix, "cpu",
                      "Failed to open the cpu raw data: ", rawDataPath_, happenTimes)) {
        return false;
    }
    const std::string jsonDir = layout::JsonDir(param.dataPath);
    globalJsonPath_ = FindSingleFile(jsonDir, "soc_cpu_ana_global_", "data");
    // The core file is looked for only when the global one was found, so without the global result
    // the per-core flags are missing too.
    if (globalJsonPath_.empty()) {
        std::cerr << kTag << "Failed to get cpu global json data in dir:" << jsonDir << std::endl;
    } else {
        coreJsonPath_ = FindSingleFile(jsonDir, "soc_cpu_ana_core_", "data");
        if (coreJsonPath_.empty()) {
            std::cerr << kTag << "Failed to get cpu core json data in dir:" << jsonDir << std::endl;
        }
    }
    if (globalJsonPath_.empty() || coreJsonPath_.empty()) {
        std::cerr << kTag << "Failed to get cpu analyzer data." << std::endl;
    }
    // An empty path needs no guard here: LoadRecordContent refuses it with its own message, and
    // the load then returns false.
    if (!LoadGlobalPeaks(param.peakIntervalUs)) {
        std::cerr << kTag << "Cpu global peak not exist. " << std::endl;
    }
    if (!LoadCorePeaks(param.peakIntervalUs)) {
        std::cerr << kTag << "Cpu core peak not exist. " << std::endl;
    }
    return true;
}

bool CorrelationCpu::LoadGlobalPeaks(std::uint32_t intervalUs) {
    rapidjson::Document doc;
    rapidjson::Value content;
    // The CPU analyzer writes "content" as one object; an array of such objects is read too.
    if (!LoadRecordContent(doc, globalJsonPath_, "cpu global json file not exist. ",
                           "Failed to get cpu global json content. ", content, true)) {
        return false;
    }
    std::vector<std::string> peakTimes;
    for (const rapidjson::Value& element : content.GetArray()) {
        if (!IdPeakTimes(element, peakTimes, "Cpu global json file lacks of required field.",
                         "Cpu global json file lacks of timeStamp.")) {
            return false;
        }
    }
    // The windows are built after every element has been read, so a faulty one leaves
    // globalPeakWindows_ untouched. The flag is set even for zero peaks, which gives a column of
    // zeros rather than no column.
    BuildPeakWindows(peakTimes, intervalUs, globalPeakWindows_);
    hasGlobalPeak_ = true;
    return true;
}

bool CorrelationCpu::LoadCorePeaks(std::uint32_t intervalUs) {
    rapidjson::Document doc;
    rapidjson::Value content;
    if (!LoadRecordContent(doc, coreJsonPath_, "cpu core json file not exist. ",
                           "Failed to get json content. ", content, true)) {
        return false;
    }
    std::vector<std::vector<std::string>> cores;
    for (const rapidjson::Value& element : content.GetArray()) {
        if (!element.IsObject() || !element.HasMember("cpuUsage") || !element["cpuUsage"].IsArray()) {
            ParseFailure("Cpu core json lacks of cpuUsage.");
            return false;
        }
        for (const rapidjson::Value& core : element["cpuUsage"].GetArray()) {
            // The entry is added before its peaks are read, so a core without peaks keeps its
            // position. Positions run on across the content elements: two elements with four cores
            // each give 0 to 7.
            cores.emplace_back();
            if (!IdPeakTimes(core, cores.back(), "Cpu core json lacks of peak or id.",
                             "Cpu core json lacks of timeStamp.")) {
                return false;
            }
        }
    }
    // Cores are moved to the member only after the whole file has passed, so a late error cannot
    // leave part of them behind.
    for (const std::vector<std::string>& peakTimes : cores) {
        corePeakWindows_.emplace_back();
        BuildPeakWindows(peakTimes, intervalUs, corePeakWindows_.back());
    }
    hasCorePeak_ = true;
    return true;
}

bool CorrelationCpu::Save(const std::string& tablePath) {
    if (rawDataPath_.empty()) {
        return false;
    }
    std::vector<PeakColumn> peaks;
    if (hasGlobalPeak_) {
        peaks.push_back({"peak_cpu_total", &globalPeakWindows_});
    }
    if (hasCorePeak_) {
        for (std::size_t i = 0; i < corePeakWindows_.size(); ++i) {
            // The number is the position in the file, not an id read from it; three cores give
            // peak_cpu_cpu0 to peak_cpu_cpu2. The pointers stay valid because corePeakWindows_
            // does not change during the save.
            peaks.push_back({"peak_cpu_cpu" + std::to_string(i), &corePeakWindows_[i]});
        }
    }
    return ExtendTableWithSource(tablePath, rawDataPath_, "cpu_", peaks, rawColumns_, "cpu");
}

}  // namespace kibo
