/*
 * Turns a recorded series of DDR bandwidth samples into statistics for each name in kMpamNames,
 * saved as a JSON record and a CSV table. Analyze runs four dependent steps: the config check sets
 * the job flag, InitFilePath derives the paths from the one matching input file, ProcessDdrInfo
 * loads and analyses, and SaveDdrInfo writes. The steps hand data on through ddrInfoMap_, keyed by
 * name: the loaders put in the limits and the samples, AnalyzeDdrInfo adds mean, extremes, peaks,
 * troughs and overshoot, and SaveDdrInfo reads them back. Running a step before the one it depends
 * on would work on unset paths or an unfilled map.
 */
#include "kibo/analyzers/ddr_analyzer.h"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <rapidjson/document.h>

#include "kibo/utils/fixed_six.h"
#include "kibo/utils/job_list.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"

namespace kibo {

// Each element of a DDR record must hold every one of these names, so adding a name here makes
// LoadDdrInfo reject files that lack it. The order also fixes the order of the JSON objects and of
// the CSV columns.
const std::vector<std::string> DdrAnalyzer::kMpamNames{"total",     "cpu",        "vopu_venc", "vopu_vdec",
                                                       "vopu_vrs",  "npu_dat",    "npu_ins",   "sdma",
                                                       "isp_vicap", "isp_viproc", "isp_vipe"};

namespace {

const char kTag[] = "[DdrAnalyzer] ";
const char kLoadFailed[] = "[DdrAnalyzer] Failed to load ddr collection info! ";
const char kJobs[] = "a non-empty array of \"global\"";

// Needs a value already known to be a string, so callers test IsString first. Passing the length
// keeps text with an embedded NUL whole.
std::string Text(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// The elements of a record's "content": the collector writes one object per
// line, other writers an array of them.
bool ContentElements(const rapidjson::Value& content, std::vector<const rapidjson::Value*>& out) {
    out.clear();
    if (content.IsObject()) {
        out.push_back(&content);
        return true;
    }
    if (!content.IsArray()) {
        return false;
    }
    for (const auto& element : content.GetArray()) {
        out.push_back(&element);
    }
    return true;
}

}  // namespace

bool DdrAnalyzer::Analyze(const rapidjson::Document& config, const std::string& outputDir,
                          const StopFlag* stopFlag) {
    // Taken before the first step so that the recorded cost covers the whole run. A run that fails
    // in a step returns before the cost is recorded.
    const auto start = std::chrono::steady_clock::now();
    std::cerr << kTag << "DdrAnalyzer Start." << std::endl;
    // The order matters: each step reads members set by an earlier one. The config step has an
    // empty message here because CheckOption passes its own failure text to verdict_.Take.
    if (!RunMissionSteps(kTag, {{"", [&] { return CheckOption(config, "analyzer"); }},
                                {"Failed to initialize file path!", [&] { return InitFilePath(outputDir); }},
                                {"Failed to process ddr info!", [&] { return ProcessDdrInfo(stopFlag); }},
                                {"Failed to save ddr info!", [&] { return SaveDdrInfo(); }}})) {
        return false;
    }
    std::cerr << kTag << "DdrAnalyzer Finished!" << std::endl;
    // The result of the whole run is the result of this call, so a failure to record the time also
    // counts as a failed run, although both outputs are already saved.
    return Utils::RecordCostTime(outputDir, kTag, start);
}

bool DdrAnalyzer::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return verdict_.Take(kTag, "Failed to parse ddr config!", [&] { return ParseConfig(config); });
}

bool DdrAnalyzer::ParseConfig(const rapidjson::Document& config) {
    // The tests run from the outside in, because RapidJSON's operator[] requires the member to
    // exist and HasMember requires an object. Changing their order would break those preconditions
    // on a malformed config.
    try {
        // A section that is no object has no "job".
        if (!config.IsObject() || !config.HasMember("DdrAnalyzer") || !config["DdrAnalyzer"].IsObject() ||
            !config["DdrAnalyzer"].HasMember("job")) {
            std::cerr << kTag << "Error occurs when parsing the ddr config: "
                      << "[DdrAnalyzer] Ddr analyzer param is missing! Correct: [job]" << std::endl;
            TellSectionProblem(kTag, "DdrAnalyzer", FindSection(config, "DdrAnalyzer"),
                               {{"job", ParamType::kArray}});
            return false;
        }
        const rapidjson::Value& jobs = config["DdrAnalyzer"]["job"];
        if (!jobs.IsArray()) {
            std::cerr << kTag << "Error occurs when parsing the ddr config: "
                      << "[DdrAnalyzer] Invalid JOB type, which should be list!" << std::endl;
            TellParam(kTag, "DdrAnalyzer.job", kJobs, &jobs);
            return false;
        }
        if (jobs.Empty()) {
            std::cerr << kTag << "The JOB cannot be empty!" << std::endl;
            TellParam(kTag, "DdrAnalyzer.job", kJobs, &jobs);
            return false;
        }
        // Each accepted name reaches SetJob through the lambda, which is how isGlobalJob_ gets set
        // for the later steps. "global" is the one name that OneOf lists.
        return SetEachJob(jobs, kTag, "DdrAnalyzer.job",
                          "Illegal item type of JOB! Items in JOB should be string!", "Failed to SetJob!",
                          OneOf({"global"}), [this](const std::string& name) { return SetJob(name); });
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs when parsing the ddr config: " << e.what() << std::endl;
        return false;
    }
}

bool DdrAnalyzer::SetJob(const std::string& name) {
    // isGlobalJob_ is handed over to be filled in; ProcessDdrInfo refuses to load anything while
    // it is false.
    return SetGlobalJob(kTag, name, isGlobalJob_);
}

bool DdrAnalyzer::InitFilePath(const std::string& outputDir) {
    // No separator is put between outputDir and the layout constants, so one of the two has to
    // supply it.
    const std::string rawDir = outputDir + layout::kRawDataDir + "/" + layout::kDdr;
    const std::string dataDir = outputDir + layout::kJsonDir;
    const auto files = Utils::FindFilesByPattern(dataDir + "/", layout::kDdrBandwidthPrefix, "data");
    // Every other path is built from the stamp in this file's name, so the match must be unique.
    // With no match there is no stamp, and with two the choice would be arbitrary; both cases
    // fail.
    if (files.size() != 1) {
        std::cerr << kTag << "only one ddr_info file should be existed." << std::endl;
        return false;
    }
    Utils::GetTimeStampFromFileName(files.front(), timeStamp_);
    ddrInfoPath_ = dataDir + "/" + layout::kDdrBandwidthPrefix + timeStamp_ + ".data";
    // The QoS file has to carry the same stamp as the bandwidth file, otherwise LoadQosConfig
    // fails to open it and the run ends.
    qosConfigPath_ = dataDir + "/soc_qos_mata_config_info_" + timeStamp_ + ".data";
    anaJsonPath_ = dataDir + "/" + layout::kDdrAnaPrefix + timeStamp_ + ".data";
    anaCsvPath_ = rawDir + "/" + layout::kDdrAnaPrefix + timeStamp_ + ".csv";
    return true;
}

bool DdrAnalyzer::ProcessDdrInfo(const StopFlag* stopFlag) {
    // The flag is read once, before any file is opened. The loaders and the analysis do not
    // receive it, so a stop requested after this point does not interrupt them.
    if (StopRequested(stopFlag)) {
        std::cerr << kTag << "Failed to process ddr analyzer because of stopFlag!" << std::endl;
        return false;
    }
    if (!isGlobalJob_) {
        std::cerr << kLoadFailed << std::endl;
        return false;
    }
    // A loader that throws (memory exhaustion and the like) fails the run like a bad file.
    try {
        // Both loads must finish before the analysis, which compares the samples with the QoS
        // limits. The short circuit leaves the DDR file unopened when the QoS file is bad.
        if (!LoadQosConfig() || !LoadDdrInfo()) {
            std::cerr << kLoadFailed << std::endl;
            return false;
        }
    } catch (const std::exception&) {
        std::cerr << kLoadFailed << std::endl;
        return false;
    }
    // A separate try block lets an analysis error, such as the exception for a short time stamp,
    // be reported with its own text instead of as a load failure.
    try {
        AnalyzeDdrInfo();
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs when analyzing ddr info: " << e.what() << std::endl;
        std::cerr << kTag << "Failed to analyzer ddr info! " << std::endl;
        return false;
    }
    std::cout << kTag << "Successfully analyzer ddr info!" << std::endl;
    return true;
}

bool DdrAnalyzer::LoadQosConfig() {
    std::ifstream in(qosConfigPath_);
    if (!in) {
        std::cerr << kTag << "Failed to open the Qos config file - '" << qosConfigPath_ << "'" << std::endl;
        return false;
    }
    std::cout << kTag << "Successfully load qos info from " << qosConfigPath_ << std::endl;
    // Each line is a JSON document of its own, and one bad line fails the whole load. A file with
    // no lines succeeds and leaves the limits at their defaults.
    for (std::string line; std::getline(in, line);) {
        // Declared inside the loop together with `elements`, so the pointers collected from one
        // line never outlive its document.
        rapidjson::Document doc;
        if (!Utils::ParseJsonBounded(doc, line.c_str(), line.size())) {
            std::cerr << kTag << "Exception occurs while parsing qos json file." << std::endl;
            return false;
        }
        if (!doc.IsObject() || !doc.HasMember("content")) {
            std::cerr << kTag << "Warning! Qos config file lacks of required field [content]." << std::endl;
            return false;
        }
        std::vector<const rapidjson::Value*> elements;
        if (!ContentElements(doc["content"], elements)) {
            std::cerr << kTag << "Warning! Wrong type of [content] in Qos config file." << std::endl;
            return false;
        }
        for (const rapidjson::Value* item : elements) {
            const rapidjson::Value& element = *item;
            if (!element.IsObject() || !element.HasMember("mpam_name") || !element.HasMember("bw_low") ||
                !element.HasMember("bw_high")) {
                std::cerr
                    << kTag
                    << "Warning! Qos config file lacks of required field [mpam_name], [bw_low] or [bw_high] ."
                    << std::endl;
                return false;
            }
            if (!element["mpam_name"].IsString() || !element["bw_low"].IsString() ||
                !element["bw_high"].IsString()) {
                std::cerr << kTag << "Warning! Wrong type of [mpam_name], [bw_low] or [bw_high]."
                          << std::endl;
                return false;
            }
            // Creates the entry on first sight of a name, and a later element with the same name
            // replaces its limits. A name outside kMpamNames is kept in the map but never
            // reported, since the analysis and the output walk kMpamNames.
            DdrPartitionInfo& info = ddrInfoMap_[Text(element["mpam_name"])];
            if (!Utils::StrToUint(Text(element["bw_low"]), info.bwLow)) {
                std::cerr << kTag << "Failed to read bw_low value!" << std::endl;
                return false;
            }
            if (!Utils::StrToUint(Text(element["bw_high"]), info.bwHigh)) {
                std::cerr << kTag << "Failed to read bw_high value!" << std::endl;
                return false;
            }
        }
    }
    return true;
}

// Appends one sample per name for each content element, after the QoS limits are in the map. Any
// missing field, wrong type or unreadable number ends the load with false, so the analysis never
// sees a partly read file.
bool DdrAnalyzer::LoadDdrInfo() {
    std::ifstream in(ddrInfoPath_);
    if (!in) {
        std::cerr << kTag << "Failed to open the DDR info file - '" << ddrInfoPath_ << "'" << std::endl;
        return false;
    }
    std::cout << kTag << "Successfully load ddr info from " << ddrInfoPath_ << std::endl;
    for (std::string line; std::getline(in, line);) {
        rapidjson::Document doc;
        if (!Utils::ParseJsonBounded(doc, line.c_str(), line.size())) {
            std::cerr << kTag << "Exception occurs while parsing ddr json file." << std::endl;
            return false;
        }
        if (!doc.IsObject() || !doc.HasMember("content") || !doc.HasMember("happenTime")) {
            std::cerr << kTag << "Warning! Ddr collect file lacks of required field [content]." << std::endl;
            return false;
        }
        std::vector<const rapidjson::Value*> elements;
        if (!ContentElements(doc["content"], elements) || !doc["happenTime"].IsString()) {
            std::cerr << kTag << "Warning! Wrong type of [content] or [happenTime] in ddr collect file."
                      << std::endl;
            return false;
        }
        // All elements of a record share this stamp: a record with three elements adds three
        // samples per name, each with the same time.
        const std::string time = Text(doc["happenTime"]);
        for (const rapidjson::Value* item : elements) {
            const rapidjson::Value& element = *item;
            for (const std::string& name : kMpamNames) {
                if (!element.IsObject() || !element.HasMember(name.c_str())) {
                    std::cerr << kTag << "Warning! Ddr collect file lacks of required field [" << name << "]."
                              << std::endl;
                    return false;
                }
                const rapidjson::Value& value = element[name.c_str()];
                if (!value.IsString()) {
                    std::cerr << kTag << "Warning! Wrong type of [" << name << "]." << std::endl;
                    return false;
                }
                double usage = 0.0;
                // Bandwidth values arrive as JSON strings, so they have to be converted before
                // they can be compared or summed.
                if (!Utils::StrToDouble(Text(value), usage)) {
                    std::cerr << kTag << "Failed to read the ddr info!" << std::endl;
                    return false;
                }
                DdrPartitionInfo& info = ddrInfoMap_[name];
                info.mpamName = name;
                // Usage and stamp are pushed as a pair, which keeps index i of both vectors on the
                // same sample. The peak search and the CSV rows rely on this.
                info.bwUsage.push_back(usage);
                info.timeStamps.push_back(time);
            }
        }
    }
    return true;
}

// Works name by name in two passes over the samples: the first finds mean and extremes, the second
// uses the mean to pick out peaks and troughs. The mean must be final before the second pass,
// because both thresholds derive from it.
void DdrAnalyzer::AnalyzeDdrInfo() {
    for (const std::string& name : kMpamNames) {
        // A copy, stored back at the end of the loop body, so an exception on the way leaves the
        // map entry for this name as it was loaded.
        DdrPartitionInfo info = ddrInfoMap_[name];
        const std::vector<double>& usage = info.bwUsage;
        // Skipping an empty series avoids a division by zero for the mean.
        if (!usage.empty()) {
            double sum = 0.0;
            for (double v : usage) {
                // The comparisons start from the values that maxBw and minBw already hold, so
                // their defaults must not lie beyond the real samples, or the default itself would
                // be reported.
                if (v >= info.maxBw) {
                    info.maxBw = v;
                }
                if (v <= info.minBw) {
                    info.minBw = v;
                }
                sum += v;
            }
            info.meanBw = sum / static_cast<double>(usage.size());
        }
        const std::size_t n = std::min(info.timeStamps.size(), usage.size());
        // Only swings of about 10 percent around the mean count. With samples 100, 120, 80, 100
        // the mean is 100 and the levels are 110 and 90, so 120 is a peak and 80 a trough.
        const double peakLevel = info.meanBw + info.meanBw * 0.1;
        const double troughLevel = info.meanBw - info.meanBw * 0.1;
        bool peakStart = false;
        bool troughStart = false;
        // A turning point is recognised one sample late, when `cur` shows that `prev` was the
        // turn. The first sample has no earlier movement and the last has no successor, so neither
        // can be reported, and fewer than two samples give nothing.
        for (std::size_t i = 1; i < n; ++i) {
            const double prev = usage[i - 1];
            const double cur = usage[i];
            // Equal neighbours change no flag, so a plateau still counts. In 100, 120, 120, 80 the
            // peak is 120, with the stamp of the second 120, the last sample before the fall.
            if (cur > prev) {
                peakStart = true;
            } else if (cur < prev && peakStart) {
                if (prev >= peakLevel) {
                    info.peaks.push_back(prev);
                    info.peakTimeStamps.push_back(info.timeStamps[i - 1]);
                    // An interval needs two peaks, so the first peak of a name adds none.
                    if (info.peaks.size() >= 2) {
                        // From the whole stamps, so that an hour or a day boundary between
                        // two peaks gives the real distance.
                        const std::size_t k = info.peakTimeStamps.size();
                        // A stamp too short to hold minutes and seconds ends the analysis.
                        for (std::size_t j = k - 2; j < k; ++j) {
                            // The exception leaves this method and makes ProcessDdrInfo return
                            // false, so one short stamp on a compared peak fails the run for all
                            // names. Stamps of samples that are not peaks are not checked.
                            if (info.peakTimeStamps[j].size() < 10) {
                                throw std::out_of_range("time stamp of fewer than ten characters: \"" +
                                                        info.peakTimeStamps[j] + "\"");
                            }
                        }
                        std::uint64_t pre = 0;
                        std::uint64_t now = 0;
                        const bool preOk = Utils::StringToTimeStamp(info.peakTimeStamps[k - 2], pre);
                        if (!preOk) {
                            std::cerr << kTag << "Failed to load the preTime of peakInterval!" << std::endl;
                        }
                        const bool nowOk = Utils::StringToTimeStamp(info.peakTimeStamps[k - 1], now);
                        if (!nowOk) {
                            std::cerr << kTag << "Failed to load the curTime of peakInterval!" << std::endl;
                        }
                        // If either stamp cannot be converted, only this interval is dropped and
                        // the peak itself stays. The list of intervals can therefore be shorter
                        // than the number of peaks minus one.
                        if (preOk && nowOk) {
                            const auto diffMs =
                                static_cast<std::int64_t>(now) - static_cast<std::int64_t>(pre);
                            // Integer division drops the fraction: a difference of 2600 is stored
                            // as 2.
                            info.peakIntervals.push_back(static_cast<std::int32_t>(diffMs / 1000));
                        }
                    }
                }
                // Cleared even when the top was below the peak level, so a new rise is needed
                // before the next peak can be considered.
                peakStart = false;
            }
            if (cur < prev) {
                troughStart = true;
            }
            // Needs an earlier fall as well as a low value, so a series that starts low and rises
            // yields no trough at its first sample. The comparison is strict, while a peak may
            // equal its level.
            if (prev < troughLevel && cur > prev && troughStart) {
                info.troughs.push_back(prev);
                info.troughTimeStamps.push_back(info.timeStamps[i - 1]);
                troughStart = false;
            }
        }
        // A limit of zero is skipped because it is the divisor below; `over` then keeps its
        // default, as it does for "total".
        if (name != "total" && info.bwHigh != 0) {
            const auto demand = static_cast<float>(info.meanBw * 51.0 / 100.0);
            const auto limit = static_cast<float>(info.bwHigh);
            if (demand > limit) {
                // The excess over the limit in percent: a mean of 200 gives a demand of 102, and
                // with bwHigh at 85 that is 17 / 85, so `over` is about 20. A demand at or below
                // the limit leaves `over` untouched.
                info.over = static_cast<double>((demand - limit) / limit) * 100.0;
            }
        }
        ddrInfoMap_[name] = info;
    }
}

// Saves the JSON record first and the CSV second. A JSON failure returns before the CSV is
// attempted, while a CSV failure returns false with the JSON record already saved.
bool DdrAnalyzer::SaveDdrInfo() {
    try {
        rapidjson::Document doc(rapidjson::kObjectType);
        Utils::AddStringMember("objectId", "soc_ddr_ana", doc);
        Utils::AddStringMember("eventId", "222210070", doc);
        Utils::AddStringMember("happenTime", timeStamp_, doc);
        // All nested values must use this document's allocator, since the finished tree is
        // attached to the document and its strings have to live as long as it does.
        auto& allocator = doc.GetAllocator();
        rapidjson::Value content(rapidjson::kArrayType);
        for (const std::string& name : kMpamNames) {
            const DdrPartitionInfo info = ddrInfoMap_[name];
            rapidjson::Value object(rapidjson::kObjectType);
            object.AddMember("mpam_name", JsonString(info.mpamName, allocator), allocator);
            // The statistics are written as strings of fixed format, unlike the intervals below,
            // which stay JSON numbers. Readers of the record have to expect both.
            object.AddMember("meanBw", JsonString(FixedSix(info.meanBw), allocator), allocator);
            object.AddMember("maxBw", JsonString(FixedSix(info.maxBw), allocator), allocator);
            object.AddMember("minBw", JsonString(FixedSix(info.minBw), allocator), allocator);
            object.AddMember("over", JsonString(FixedSix(info.over), allocator), allocator);
            rapidjson::Value intervals(rapidjson::kArrayType);
            for (std::int32_t interval : info.peakIntervals) {
                intervals.PushBack(interval, allocator);
            }
            object.AddMember("peak_interval", intervals, allocator);
            // Pairs each value with its stamp and stops at the shorter list. A name without peaks
            // or troughs still gets an empty array, so both keys are present in each object.
            auto frames = [&](const std::vector<double>& values, const std::vector<std::string>& stamps) {
                rapidjson::Value array(rapidjson::kArrayType);
                for (std::size_t i = 0; i < values.size() && i < stamps.size(); ++i) {
                    rapidjson::Value frame(rapidjson::kObjectType);
                    frame.AddMember("Value", JsonString(FixedSix(values[i]), allocator), allocator);
                    frame.AddMember("timeStamp", JsonString(stamps[i], allocator), allocator);
                    // PushBack moves the value in RapidJSON and leaves `frame` null, which is why
                    // a new one is made in each round.
                    array.PushBack(frame, allocator);
                }
                return array;
            };
            object.AddMember("peak", frames(info.peaks, info.peakTimeStamps), allocator);
            object.AddMember("trough", frames(info.troughs, info.troughTimeStamps), allocator);
            content.PushBack(object, allocator);
        }
        doc.AddMember("content", content, allocator);
        if (!AppendRecord(kTag, anaJsonPath_, doc)) {
            std::cerr << kTag << "Failed to save the ddr analysis file!" << std::endl;
            return false;
        }
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs when saving ddr ana info:" << e.what() << std::endl;
        std::cerr << kTag << "Failed to save the ddr analysis file!" << std::endl;
        return false;
    }
    std::cout << kTag << "Successfully save ddr ana info to " << anaJsonPath_ << std::endl;
    try {
        std::string dir;
        Utils::GetDirName(dir, anaCsvPath_);
        char resolved[PATH_MAX];
        // realpath fails when the directory does not exist, so the CSV directory must be there
        // before this step.
        if (::realpath(dir.c_str(), resolved) == nullptr) {
            std::cerr << kTag << "Can't get real path" << std::endl;
            std::cerr << kTag << "Failed to save the ddr using info!" << std::endl;
            return false;
        }
        std::ostringstream out;
        out << "happen_time,";
        for (const std::string& name : kMpamNames) {
            out << name << ",";
        }
        out << "\n";
        // The samples of "total" decide the number of rows. LoadDdrInfo adds one sample to every
        // name per element, so row r belongs to the same moment in all columns.
        const std::vector<std::string> stamps = ddrInfoMap_["total"].timeStamps;
        for (std::size_t r = 0; r < stamps.size(); ++r) {
            out << "'" << stamps[r] << ",";
            for (const std::string& name : kMpamNames) {
                const std::vector<double>& usage = ddrInfoMap_[name].bwUsage;
                if (r < usage.size()) {
                    // Default stream formatting keeps six significant digits, so 12345.678 appears
                    // as 12345.7 here; the JSON values go through FixedSix instead.
                    out << usage[r];
                }
                // Written even when the value is absent, so later columns do not shift. Header and
                // rows both end in a comma and thus have the same number of cells.
                out << ",";
            }
            out << "\n";
        }
        // The table is built in memory and handed over in one call, so an exception while
        // formatting leaves the CSV file untouched.
        if (!WriteOutput(kTag, anaCsvPath_, out.str(), OutputMode::kTruncate)) {
            std::cerr << kTag << "Failed to save the ddr using info!" << std::endl;
            return false;
        }
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs when saving ddr using info: " << e.what() << std::endl;
        std::cerr << kTag << "Failed to save the ddr using info!" << std::endl;
        return false;
    }
    std::cout << kTag << "Successfully save ddr using info to " << anaCsvPath_ << std::endl;
    return true;
}

}  // namespace kibo
