/*
 * Compares the DDR bandwidth use of several versions, partition by partition, in one CSV.
 * CheckOption sets the job that CompareDdrInfo insists on, so it comes before Compare. LoadData
 * then fills versionData_ for each version: the QoS limits first, then the bandwidth figures,
 * either taken from a single analysis file or calculated from the collected samples and those
 * limits. SaveComparisonInfo reads the same map back, and a version that failed to load shows N/A
 * instead of stopping the others. The run fails only when no version at all could be loaded, or
 * when a step around the loading fails.
 */
#include "kibo/comparators/ddr_comparator.h"

#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "kibo/comparators/csv_output.h"
#include "kibo/utils/job_list.h"
#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"

namespace kibo {

// These names serve as field names in the collected samples, as keys of bandwidthStats and
// qosLimits, and as the start of the row names, in this order. An mpam_name from a file that is
// not listed here is stored but does not reach the table.
const std::array<std::string, 11> g_ddrPartitionNames = {"total",     "cpu",        "vopu_venc", "vopu_vdec",
                                                         "vopu_vrs",  "npu_dat",    "npu_ins",   "sdma",
                                                         "isp_vicap", "isp_viproc", "isp_vipe"};

namespace {

constexpr const char* kTag = "[DdrComparator] ";
// The bandwidth that a usage of 100 percent stands for; AnalyzeSamples needs it to hold a usage of
// 40 percent, which is 20.4 GB/s, against a limit in GB/s.
constexpr double kFullScaleGBs = 51.0;

std::string Text(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// The members have to exist already, because RapidJSON's operator[] asserts on a missing name;
// HasStringMembers therefore calls HasMembers first.
bool HasStrings(const rapidjson::Value& object, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!object[name].IsString()) {
            return false;
        }
    }
    return true;
}

bool HasMembers(const rapidjson::Value& element, std::initializer_list<const char*> names) {
    if (!element.IsObject()) {
        return false;
    }
    for (const char* name : names) {
        if (!element.HasMember(name)) {
            return false;
        }
    }
    return true;
}

// True when the element has every member, each a string; otherwise prints the tag and
// missing or wrongType.
bool HasStringMembers(const rapidjson::Value& element, std::initializer_list<const char*> names,
                      const char* missing, const char* wrongType) {
    if (!HasMembers(element, names)) {
        std::cerr << kTag << missing << std::endl;
        return false;
    }
    if (!HasStrings(element, names)) {
        std::cerr << kTag << wrongType << std::endl;
        return false;
    }
    return true;
}

}  // namespace

bool DdrComparator::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    // The tests run from the outside in and stop at the first that fails, because RapidJSON
    // asserts when a member is looked up on a value that is not an object.
    if (!config.IsObject() || !config.HasMember("DdrComparator") || !config["DdrComparator"].IsObject() ||
        !config["DdrComparator"].HasMember("job")) {
        std::cerr << kTag << "Ddr comparator param is missing, which sholud contain JOB." << std::endl;
        TellSectionProblem(kTag, "DdrComparator", FindSection(config, "DdrComparator"),
                           {{"job", ParamType::kArray}});
        return false;
    }
    const rapidjson::Value& job = config["DdrComparator"]["job"];
    const char* const jobs = "a non-empty array of \"global\"";
    if (!job.IsArray()) {
        std::cerr << kTag << "Invalid JOB format, which should be list!" << std::endl;
        TellParam(kTag, "DdrComparator.job", jobs, &job);
        return false;
    }
    // Empty() may be asked only of an array, so this test has to stay behind the type check above.
    if (job.Empty()) {
        std::cerr << kTag << "The JOB cannot be empty! Please set job as 'global'!" << std::endl;
        TellParam(kTag, "DdrComparator.job", jobs, &job);
        return false;
    }
    return SetEachJob(job, kTag, "DdrComparator.job", "Illegal JOB type! Item in JOB should be string!",
                      "Failed to set JOB!", OneOf({"global"}),
                      [this](const std::string& name) { return SetJob(name); });
}

bool DdrComparator::SetJob(const std::string& job) {
    return SetGlobalJob(kTag, job, jobGlobal_);
}

bool DdrComparator::Compare(const rapidjson::Document& /*config*/, const std::string& outputDir,
                            const StopFlag* stopFlag) {
    const auto start = std::chrono::steady_clock::now();
    const std::string csvDir = outputDir + layout::kCsvDir + "/" + layout::kDdr;
    std::cout << kTag << "DdrComparator Start." << std::endl;
    // The order matters: InitFilePath sets the csvPath_ that the last step writes to, and
    // CompareDdrInfo fills the versionData_ it reads. The lambdas delay the work until the step is
    // run.
    if (!RunMissionSteps(kTag, {{"Failed to initialize file path!", [&] { return InitFilePath(csvDir); }},
                                {"Failed to compare the ddr using info between selected versions!",
                                 [&] { return CompareDdrInfo(versionMap_, stopFlag); }},
                                {"Failed to save ddr comparison info!",
                                 [&] { return SaveComparisonInfo(versionMap_); }}})) {
        return false;
    }
    std::cout << kTag << "DdrComparator Finished!" << std::endl;
    return Utils::RecordCostTime(outputDir, "[DdrComparator]", start);
}

bool DdrComparator::InitFilePath(const std::string& csvDir) {
    if (!Utils::CreateDirectory(csvDir)) {
        std::cerr << kTag << "Failed to create ddr_comp_info dir" << std::endl;
        return false;
    }
    csvPath_ = csvDir + "/soc_ddr_comp_info.csv";
    // realpath resolves only paths that exist, so this confirms that the directory is really
    // there. Just its success counts; csvPath_ keeps the form it was built in.
    std::string dir;
    Utils::GetDirName(dir, csvPath_);
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) == nullptr) {
        std::cerr << kTag << "Can't get real path" << std::endl;
        return false;
    }
    std::cout << kTag << "Successfully created " << csvPath_ << std::endl;
    return true;
}

// The stop flag is looked at once, before loading starts, and a stop is reported as a failure, so
// no table is written. Once LoadData is running it goes through all versions.
bool DdrComparator::CompareDdrInfo(const VersionMap& versionMap, const StopFlag* stopFlag) {
    if (StopRequested(stopFlag)) {
        std::cerr << kTag << "Failed to process ddr comparator because of stopFlag!" << std::endl;
        return false;
    }
    if (!jobGlobal_) {
        std::cerr << kTag << "Failed to start ddr DdrComparator, please set job as 'global' ! " << std::endl;
        return false;
    }
    if (!LoadData(versionMap)) {
        std::cerr << kTag << "Failed to compare ddr using info! " << std::endl;
        return false;
    }
    std::cout << kTag << "Successfully compared the ddr using info!" << std::endl;
    return true;
}

// Succeeds only for exactly one match, since with several files it would be open which of them
// describes the run. With none or more than one, outPath is left as it was.
bool DdrComparator::FindSingleDataFile(const std::string& dataDir, const std::string& prefix,
                                       std::string& outPath) {
    const std::string jsonDir = dataDir + layout::kJsonDir;
    const std::vector<std::string> files = Utils::FindFilesByPattern(jsonDir + "/", prefix, "data");
    if (files.empty()) {
        std::cerr << kTag << "Warning! Failed to find " << prefix << "YYMMDDMMSS.data in " << jsonDir
                  << std::endl;
        return false;
    }
    if (files.size() > 1) {
        std::cerr << kTag << "Only one " << prefix << "YYMMDDMMSS.data should be existed in " << jsonDir
                  << std::endl;
        return false;
    }
    outPath = files.front();
    return true;
}

// Reads one JSON document per line and hands over its "content": {"content": [a, b]} calls
// onElement twice, {"content": a} once. A line without usable content is skipped with a warning,
// but a line that does not parse ends the reading with false. Elements handed over before that
// point have already taken effect in the caller's data.
bool DdrComparator::ReadRecordFile(const std::string& path, const FileTexts& texts,
                                   const std::function<void(const rapidjson::Value&)>& onElement) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << texts.open << path << "'" << std::endl;
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        // Lives for one line only, so onElement must copy what it wants to keep out of the element
        // it is given.
        rapidjson::Document doc;
        if (!Utils::ParseJsonBounded(doc, line.c_str(), line.size())) {
            std::cerr << texts.parse << std::endl;
            return false;
        }
        if (!doc.IsObject() || !doc.HasMember("content")) {
            std::cerr << texts.noContent << std::endl;
            continue;
        }
        const rapidjson::Value& content = doc["content"];
        if (content.IsObject()) {
            // The collector writes one object per record line.
            onElement(content);
            continue;
        }
        if (!content.IsArray()) {
            std::cerr << texts.contentType << std::endl;
            continue;
        }
        for (const auto& element : content.GetArray()) {
            onElement(element);
        }
    }
    std::cout << texts.success << path << std::endl;
    return true;
}

bool DdrComparator::LoadQos(DdrVersionData& data) {
    static const FileTexts kTexts = {
        "[DdrComparator] Failed to open the qos config file ",
        "[DdrComparator] Exception occurs while parsing qos json file.",
        "[DdrComparator] Warning! Qos config file lacks of required field [content].",
        "[DdrComparator] Warning! Wrong type of [content] in Qos config file.",
        "[DdrComparator] Successfully loaded qos config info from "};
    return ReadRecordFile(data.qosFilePath, kTexts, [&](const rapidjson::Value& element) {
        // A record that lacks a field is passed over with a warning and the rest of the file still
        // counts, so a partition can end up without limits although loading succeeded.
        if (!HasStringMembers(element, {"mpam_name", "bw_low", "bw_high"},
                              "Warning! Qos config file lacks of required field [mpam_name], [bw_low] or "
                              "[bw_high] .",
                              "Warning! Wrong type of [mpam_name], [bw_low] or [bw_high].")) {
            return;
        }
        // Creates the partition's entry on first use. A later record of the same name writes to
        // the same entry, so its values replace the earlier ones.
        DdrQosLimit& limit = data.qosLimits[Text(element["mpam_name"])];
        if (!Utils::StrToUint(Text(element["bw_low"]), limit.bwLow)) {
            std::cerr << kTag << "Warning! Failed to read bw_low value!" << std::endl;
        }
        if (!Utils::StrToUint(Text(element["bw_high"]), limit.bwHigh)) {
            std::cerr << kTag << "Warning! Failed to read bw_high value!" << std::endl;
        }
    });
}

bool DdrComparator::LoadAnalysis(DdrVersionData& data) {
    static const FileTexts kTexts = {
        "[DdrComparator] Failed to open the ddr_ana_info file - '",
        "[DdrComparator] Exception occurs while parsing ddr_ana_info file.",
        "[DdrComparator] Warning! DDR analyze file lacks of required field [content].",
        "[DdrComparator] Warning! Wrong type of [content] in DDR analyze file.",
        "[DdrComparator] Successfully loaded ddr ana info from "};
    return ReadRecordFile(data.anaFilePath, kTexts, [&](const rapidjson::Value& element) {
        if (!HasStringMembers(element, {"mpam_name", "meanBw", "maxBw", "minBw", "over"},
                              "Warning! DDR analyze file lacks of required field [mpam_name], [meanBw], "
                              "[maxBw], [minBw] or [over].",
                              "Warning! Wrong type of  [mpam_name], [meanBw], [maxBw], [minBw] or [over]  in "
                              "DDR analyze file. ")) {
            return;
        }
        DdrBandwidthStats& stats = data.bandwidthStats[Text(element["mpam_name"])];
        // Pairs each field name with the place its number goes to, so one loop converts all four.
        // The excess in "over" is taken as the file gives it and not calculated again.
        const std::pair<const char*, double*> fields[] = {
            {"meanBw", &stats.mean}, {"maxBw", &stats.max}, {"minBw", &stats.min}, {"over", &stats.over}};
        for (const auto& field : fields) {
            if (!Utils::StrToDouble(Text(element[field.first]), *field.second)) {
                std::cerr << kTag << "Warning! Failed to read " << field.first << " value!" << std::endl;
            }
        }
    });
}

// The fallback for a version without a single analysis file. LoadQos has to have run on the same
// data before, because the excess is measured against the limits it stored.
bool DdrComparator::AnalyzeSamples(const std::string& version, DdrVersionData& data) {
    static const FileTexts kTexts = {
        "[DdrComparator] Failed to open the ddr info file - '",
        "[DdrComparator] Exception occurs while parsing ddr collect file.",
        "[DdrComparator] Warning! DDR collection file lacks of required field [content].",
        "[DdrComparator] Warning! Wrong type of [content] in DDR collection file.",
        "[DdrComparator] Successfully loaded ddr coll info from "};
    std::cerr << kTag << "Warning! Failed to find ddr ana file for " << version << std::endl;
    std::cerr << kTag << "Start to analyze ddr using info' ... " << std::endl;
    if (!FindSingleDataFile(data.dataDir, layout::kDdrBandwidthPrefix, data.collFilePath)) {
        std::cerr << kTag << "Failed to get ddr coll file!" << std::endl;
        return false;
    }
    std::map<std::string, std::vector<double>> samples;
    const bool read = ReadRecordFile(data.collFilePath, kTexts, [&](const rapidjson::Value& sample) {
        // Each partition is judged on its own, so one bad field costs only that partition's value
        // in this sample, and the series may differ in length.
        for (const std::string& name : g_ddrPartitionNames) {
            if (!sample.IsObject() || !sample.HasMember(name.c_str())) {
                std::cerr << kTag << "Warning! DDR collection file lacks of required field [" << name << "]."
                          << std::endl;
                continue;
            }
            const rapidjson::Value& value = sample[name.c_str()];
            if (!value.IsString()) {
                std::cerr << kTag << "Warning! Wrong type of [" << name << "] in DDR collection file.."
                          << std::endl;
                continue;
            }
            double usage = 0.0;
            if (!Utils::StrToDouble(Text(value), usage)) {
                std::cerr << kTag << "Failed to read the ddr info of " << name << std::endl;
                continue;
            }
            samples[name].push_back(usage);
        }
    });
    if (!read) {
        std::cerr << kTag << "Failed to load ddr coll info!" << std::endl;
        return false;
    }
    for (const std::string& name : g_ddrPartitionNames) {
        DdrBandwidthStats& stats = data.bandwidthStats[name];
        Utils::CalcMaxMinAvg(samples[name], stats.max, stats.min, stats.mean);
        // A partition without a QoS record gets a default entry here. A limit of 0 is left out
        // below because it would be the divisor, and "total" is not held against a limit at all;
        // in both cases over keeps its initial value.
        const std::uint32_t bwHigh = data.qosLimits[name].bwHigh;
        if (name == "total" || bwHigh == 0) {
            continue;
        }
        // The mean, not the peak, is held against the upper limit. A mean of 50 percent is 25.5
        // GB/s; with a limit of 20 the excess is 5.5 / 20 * 100 = 27.5 percent. At or below the
        // limit, over is not touched.
        const auto meanGBs = static_cast<float>(stats.mean * kFullScaleGBs / 100.0);
        const auto limit = static_cast<float>(bwHigh);
        if (meanGBs > limit) {
            stats.over = static_cast<double>((meanGBs - limit) / limit * 100.0F);
        }
    }
    std::cout << kTag << "Successfully analyzed ddr info! " << std::endl;
    return true;
}

// True as soon as one version could be loaded. The loaded mark is only cleared here, never set, so
// a good version depends on the mark's initial value in DdrVersionData.
bool DdrComparator::LoadData(const VersionMap& versionMap) {
    bool state = false;
    for (const auto& version : versionMap) {
        DdrVersionData& data = versionData_[version.first];
        data.dataDir = version.second;
        // The QoS file is required: without exactly one, the version is given up even if it has
        // bandwidth data.
        if (!FindSingleDataFile(data.dataDir, "soc_qos_mata_config_info_", data.qosFilePath)) {
            std::cerr << kTag << "Warning! Failed to find qos config file for " << version.first << std::endl;
            data.loaded = false;
            continue;
        }
        if (!LoadQos(data)) {
            std::cerr << kTag << "Warning! Failed to load qos conf info from " << data.qosFilePath
                      << std::endl;
            data.loaded = false;
            continue;
        }
        // Several analysis files also give false here, so the samples are then analyzed just as
        // when there is none. An analysis file that is found but cannot be read does not fall back
        // to the samples; the version is dropped.
        if (FindSingleDataFile(data.dataDir, layout::kDdrAnaPrefix, data.anaFilePath)) {
            if (!LoadAnalysis(data)) {
                std::cerr << kTag << "Warning! Failed to load ddr ana info from" << data.anaFilePath
                          << std::endl;
                data.loaded = false;
                continue;
            }
        } else if (!AnalyzeSamples(version.first, data)) {
            std::cerr << kTag << "Warning! Failed to analyze ddr using info! " << std::endl;
            data.loaded = false;
            continue;
        }
        std::cout << kTag << "Successfully loaded ddr ana info for " << version.first << std::endl;
        state = true;
    }
    std::cout << kTag << "Finished loading data, the load state is " << (state ? 1 : 0)
              << "(1 for success and 0 for fail)" << std::endl;
    return state;
}

bool DdrComparator::SaveComparisonInfo(const VersionMap& versionMap) {
    std::string text = "version_id,";
    for (const auto& version : versionMap) {
        text += version.first + ",";
    }
    text += "\n";
    struct Row {
        const char* suffix;
        bool limit;
    };
    // The position in this array carries meaning below: the first four rows index values[], row 4
    // takes bwHigh and row 5 bwLow. A new row therefore needs the loop bound 6 and the test for 4
    // adjusted as well.
    const Row rows[] = {{"_mean(%)", false}, {"_max(%)", false},      {"_min(%)", false},
                        {"_over(%)", false}, {"_bwHigh(GB/s)", true}, {"_bwLow(GB/s)", true}};
    for (const std::string& name : g_ddrPartitionNames) {
        for (std::size_t r = 0; r < 6; ++r) {
            text += name + rows[r].suffix + ",";
            for (const auto& version : versionMap) {
                auto it = versionData_.find(version.first);
                // "total" has no limits of its own, so its two limit rows read N/A for every
                // version, while its four percentage rows are filled.
                if (it == versionData_.end() || !it->second.loaded || (rows[r].limit && name == "total")) {
                    text += "N/A,";
                    continue;
                }
                // Not const, because operator[] adds a default entry for a partition the files did
                // not mention. Such a partition shows the default figures and not N/A, which is
                // kept for versions that were not loaded.
                DdrVersionData& data = it->second;
                const DdrBandwidthStats& stats = data.bandwidthStats[name];
                const DdrQosLimit& limit = data.qosLimits[name];
                const double values[] = {stats.mean, stats.max, stats.min, stats.over};
                text +=
                    rows[r].limit ? std::to_string(r == 4 ? limit.bwHigh : limit.bwLow) : FixedSix(values[r]);
                text += ",";
            }
            text += "\n";
        }
    }
    std::string error;
    if (!SaveCsvText(csvPath_, text, &error)) {
        std::cerr << kTag << "Error occurs when saving ddr comparison info: " << error << std::endl;
        std::cerr << kTag << "Failed to save the ddr comparison file!" << std::endl;
        return false;
    }
    std::cout << kTag << "Successfully saved ddr comparison info to " << csvPath_ << std::endl;
    return true;
}

}  // namespace kibo
