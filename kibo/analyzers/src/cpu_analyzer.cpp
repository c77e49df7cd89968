/*
 * Checks the CpuAnalyzer section of the configuration, runs the requested cpu jobs over the raw
 * logs and writes a table of cpu load. Analyze drives it in order: the option check fills jobs_,
 * processSets_ and the peak factors, ProcessCpuInfo works from those, and CommitOutput puts the
 * results in place. The parsed samples are kept in global_ and cores_, from which the load table
 * is made last. A job that fails does not stop the others, but it makes the whole run fail.
 */
#include "kibo/analyzers/cpu_analyzer.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

const char kTag[] = "[CpuAnalyzer] ";
const char kJobChoice[] = "a non-empty array of \"global\", \"core\", \"process_set\"";

bool PathExists(const std::string& path) {
    struct stat st {};
    // Any failure of stat counts as absent, a lack of permission included.
    return ::stat(path.c_str(), &st) == 0;
}

// A blank, or nothing but blanks; a tab counts as content.
bool IsBlank(const char* text, rapidjson::SizeType length) {
    for (rapidjson::SizeType i = 0; i < length; ++i) {
        if (text[i] != ' ') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CpuAnalyzer::Analyze(const rapidjson::Document& config, const std::string& outputDir,
                          const StopFlag* stopFlag) {
    const auto start = std::chrono::steady_clock::now();
    // The result is held back instead of returned at once, because the output is committed after a
    // failed analysis as well.
    const bool analyzed = RunMissionSteps(
        kTag, {{"", [&] { return CheckOption(config, "analyzer"); }},
               {"Failed to process cpu info!", [&] { return ProcessCpuInfo(outputDir, stopFlag); }}});
    // What the analysis wrote replaces the files an earlier one left in the tree.
    if (!CommitOutput() || !analyzed || !Utils::RecordCostTime(outputDir, kTag, start)) {
        return false;
    }
    std::cout << kTag << "CpuAnalyzer Finished!" << std::endl;
    return true;
}

bool CpuAnalyzer::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return verdict_.Take(kTag, "Failed to parse cpu config!", [&] { return ParseConfig(config); });
}

// Fills the members as it goes and does not reset them. Run again on the same object, it would
// find its own set names in processSets_ and report them as duplicates.
bool CpuAnalyzer::ParseConfig(const rapidjson::Document& config) {
    // Used for explaining a problem to the user; the tests that decide are written out below and
    // must be kept in step with this list.
    static const std::vector<ParamRule> kParams = {{"job", ParamType::kArray},
                                                   {"peak_trought_threshold", ParamType::kDouble},
                                                   {"process_set", ParamType::kObject}};
    const rapidjson::Value* section = nullptr;
    try {
        if (!config.IsObject() || !config.HasMember("CpuAnalyzer")) {
            throw std::invalid_argument("[CpuAnalyzer] CpuAnalyzer param is missing!");
        }
        section = &config["CpuAnalyzer"];
        // A section that is no object cannot be asked for members: a type error.
        if (!section->IsObject()) {
            throw std::invalid_argument("[CpuAnalyzer] Invalid CpuAnalyzer param type");
        }
        // Presence is tested before type, so a missing member is reported as missing; the
        // subscripts further down depend on it.
        if (!section->HasMember("job") || !section->HasMember("peak_trought_threshold") ||
            !section->HasMember("process_set")) {
            throw std::invalid_argument("[CpuAnalyzer] CpuAnalyzer param is missing!");
        }
        // IsDouble is false for a number written as an integer, so 1 ends here as a type error and
        // does not reach the range check.
        if (!(*section)["job"].IsArray() || !(*section)["process_set"].IsObject() ||
            !(*section)["peak_trought_threshold"].IsDouble()) {
            throw std::invalid_argument("[CpuAnalyzer] Invalid CpuAnalyzer param type");
        }
    } catch (const std::exception& e) {
        // All the throws above meet here, so each problem gets the same log line and explanation.
        std::cerr << kTag << "Error occurs: " << e.what() << std::endl;
        TellSectionProblem(kTag, "CpuAnalyzer", FindSection(config, "CpuAnalyzer"), kParams);
        return false;
    }
    const rapidjson::Value& job = (*section)["job"];
    if (job.Empty()) {
        std::cerr << kTag << "The job cannot be empty!" << std::endl;
        TellParam(kTag, "CpuAnalyzer.job", kJobChoice, &job);
        return false;
    }
    std::size_t index = 0;
    for (const auto& element : job.GetArray()) {
        if (!element.IsString()) {
            std::cerr << kTag << "Illegal job type!" << std::endl;
            TellParam(kTag, ParamPath("CpuAnalyzer.job", index), ParamType::kString, &element);
            return false;
        }
        // The explicit length keeps a zero character inside the name, which would otherwise cut it
        // short and let it match. Naming a job twice merely sets its flag again.
        if (!CheckJobName(std::string(element.GetString(), element.GetStringLength()))) {
            TellParam(kTag, ParamPath("CpuAnalyzer.job", index), OneOf({"global", "core", "process_set"}),
                      &element);
            return false;
        }
        ++index;
    }
    // Counts the configured processors, including any that are offline at the moment.
    const long cores = ::sysconf(_SC_NPROCESSORS_CONF);
    if (cores < 0) {
        std::cerr << kTag << "Get CPU Cores failed!" << std::endl;
        return false;
    }
    cpuCoreNum_ = static_cast<std::int32_t>(cores);
    std::cout << kTag << "Get CPU Cores = " << cpuCoreNum_ << std::endl;
    const double threshold = (*section)["peak_trought_threshold"].GetDouble();
    peakTroughThreshold_ = threshold;
    // Both ends are excluded. A threshold of 0.1 gives the factors 1.1 and 0.9.
    if (threshold > 0 && threshold < 1) {
        peakFactor_ = 1 + threshold;
        troughFactor_ = 1 - threshold;
        return CheckProcessSet(config);
    }
    std::cerr << kTag << "The value range of peakTroughtThreshold is [0, 1). Please check config."
              << std::endl;
    TellParam(kTag, "CpuAnalyzer.peak_trought_threshold", "a number above 0 and below 1, such as 0.1",
              &(*section)["peak_trought_threshold"]);
    return false;
}

bool CpuAnalyzer::CheckJobName(const std::string& name) {
    // The keys of jobs_ are the permitted names. A lookup with find leaves the map alone, where a
    // subscript would add the unknown name.
    auto it = jobs_.find(name);
    if (it == jobs_.end()) {
        std::cerr << kTag << "Illegal job name: " << name << std::endl;
        return false;
    }
    it->second = true;
    return true;
}

// Relies on ParseConfig having confirmed that both members exist and that process_set is an
// object. It runs whichever jobs were requested.
bool CpuAnalyzer::CheckProcessSet(const rapidjson::Document& config) {
    const rapidjson::Value& sets = config["CpuAnalyzer"]["process_set"];
    for (auto member = sets.MemberBegin(); member != sets.MemberEnd(); ++member) {
        const std::string setName(member->name.GetString(), member->name.GetStringLength());
        const std::string path = ParamPath("CpuAnalyzer.process_set", setName);
        // RapidJSON keeps repeated members of an object, so a name given twice does arrive here
        // twice.
        if (processSets_.count(setName) != 0) {
            std::cerr << kTag << "Duplicate process set name! Should be unique!" << std::endl;
            TellParam(kTag, path, "a set name given once", &member->name);
            return false;
        }
        // The record holds the set's list beside these two members.
        if (setName == "procInfo" || setName == "procSetInfo") {
            std::cerr << kTag << "Illegal process set name: " << setName << "! It is a reserved name!"
                      << std::endl;
            TellParam(kTag, path, "a set name other than procInfo and procSetInfo", &member->name);
            return false;
        }
        const rapidjson::Value& value = member->value;
        if (!value.IsArray()) {
            std::cerr << kTag << "Illegal process set value! Should be array type!" << std::endl;
            TellParam(kTag, path, "a non-empty array of process names", &value);
            return false;
        }
        if (value.Empty()) {
            std::cerr << kTag << "The processSet " << setName << " cannot be empty!" << std::endl;
            TellParam(kTag, path, "a non-empty array of process names", &value);
            return false;
        }
        // Keeps the order of the configuration and drops blanks and repeats: ["a", " ", "a", "b"]
        // becomes a, b.
        std::vector<std::string> names;
        std::size_t index = 0;
        for (const auto& element : value.GetArray()) {
            if (!element.IsString()) {
                std::cerr << kTag << "Illegal process! Should be non-space string!" << std::endl;
                TellParam(kTag, ParamPath(path, index), ParamType::kString, &element);
                return false;
            }
            // Counted before blanks are skipped, so that the position in a later message matches
            // the array as the user wrote it.
            ++index;
            if (IsBlank(element.GetString(), element.GetStringLength())) {
                continue;
            }
            std::string name(element.GetString(), element.GetStringLength());
            bool seen = false;
            for (const std::string& known : names) {
                seen = seen || known == name;
            }
            if (!seen) {
                names.push_back(std::move(name));
            }
        }
        // A set made up of blanks alone passes the check for emptiness above and is stored with no
        // names.
        processSets_.emplace(setName, std::move(names));
    }
    return true;
}

// Runs the requested jobs one after another and asks for a stop before each. Missing input is
// remembered and not returned at once, so the remaining jobs and the load table are still done.
bool CpuAnalyzer::ProcessCpuInfo(const std::string& outputDir, const StopFlag* stopFlag) {
    if (StopRequested(stopFlag)) {
        std::cerr << kTag << "Failed to process cpu analyzer because of stopFlag!" << std::endl;
        return false;
    }
    const std::string rawDataDir = layout::RawDataDir(outputDir, layout::kCpu);
    if (!PathExists(rawDataDir)) {
        std::cerr << kTag << "The file path: " << rawDataDir << " does not exist!" << std::endl;
        return false;
    }
    // A requested job whose input is missing or unreadable fails the run once the
    // remaining work is done; a stop request only skips work.
    bool inputMissing = false;
    bool loaded = false;
    // Both jobs use the same global data, so it is parsed once for the two. If a stop skips the
    // parse, loaded stays false and neither runs, without counting as missing input.
    if ((jobs_["global"] || jobs_["process_set"]) && !StopRequested(stopFlag)) {
        loaded = ParseCpuGlobalData(rawDataDir);
        inputMissing = !loaded;
    }
    if (jobs_["global"] && !StopRequested(stopFlag) && loaded) {
        AnalyzeCpuGlobal(outputDir);
    }
    // True from the start, so that a job not requested or skipped does not fail the run.
    bool setsSampled = true;
    if (jobs_["process_set"] && !StopRequested(stopFlag) && loaded) {
        setsSampled = AnalyzeProcessSets(outputDir);
    }
    const std::vector<std::string> coreLogs =
        Utils::FindFilesByPattern(rawDataDir, layout::kCpuCoresPrefix, "log");
    if (!coreLogs.empty()) {
        // With several core logs, the first one returned is used; its stamp later names the
        // per-core load table.
        coreLogPath_ = coreLogs.front();
        Utils::GetTimeStampFromFileName(coreLogPath_, coresTimeStamp_);
    }
    if (jobs_["core"] && !StopRequested(stopFlag)) {
        if (coreLogs.empty()) {
            std::cerr << kTag << "The CpuCollector does not output the cpu_cores_1 rawfile." << std::endl;
            inputMissing = true;
        } else if (!AnalyzeCpuCores(outputDir)) {
            std::cerr << kTag << "Failed to analyze Cores." << std::endl;
            inputMissing = true;
        }
    }
    // Called before the results are combined, so that samples already read are written even when
    // another job failed.
    const bool written = WriteCpuLoadingRawData(outputDir);
    return written && !inputMissing && setsSampled;
}

// Per-core samples take precedence over global ones, and the stamp in the file name comes from the
// same source. With neither there is nothing to write, which counts as success.
bool CpuAnalyzer::WriteCpuLoadingRawData(const std::string& outputDir) {
    bool perCore = false;
    std::string stamp;
    if (!cores_.timeStamps.empty()) {
        perCore = true;
        stamp = coresTimeStamp_;
    } else if (!global_.timeStamps.empty()) {
        stamp = globalTimeStamp_;
    } else {
        return true;
    }
    const char* failure =
        perCore ? "Failed to Write cores CpuLoading RawData." : "Failed to Write global CpuLoading RawData.";
    const std::string path =
        layout::RawDataDir(outputDir, layout::kCpu) + layout::kCpuLoadingPrefix + stamp + ".csv";
    std::string dir;
    Utils::GetDirName(dir, path);
    char resolved[PATH_MAX + 1] = {};
    // The resolved path itself is not used: the call serves to prove that the directory exists and
    // can be reached.
    if (::realpath(dir.c_str(), resolved) == nullptr) {
        std::cerr << kTag << "Can't get real path" << std::endl;
        std::cerr << kTag << failure << std::endl;
        return false;
    }
    // The text is built in memory first and handed to output_ in one piece, so a failure halfway
    // still leaves something to add.
    std::ostringstream out;
    bool ok = false;
    try {
        ok = WriteLoadingLines(out, perCore);
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs when writing cpuLoading rawdata: " << e.what() << std::endl;
        ok = false;
    }
    // What was made before a failure is kept, as a stream would have written it.
    if (!output_.Add(path, out.str())) {
        ok = false;
    }
    if (!ok) {
        std::cerr << kTag << failure << std::endl;
    }
    return ok;
}

// Load is 100 minus the idle share, so an idle value of 97.5 is written as 2.5. False means an
// idle series does not have one value per time stamp; the lines made until then stay in out.
bool CpuAnalyzer::WriteLoadingLines(std::ostream& out, bool perCore) {
    if (!perCore) {
        out << "happen_time,total," << '\n';
        // If there is no "id" series the subscript yields an empty one, which the size check turns
        // into a failure.
        const std::vector<double>& idle = global_.cpuFields["id"];
        if (idle.size() != global_.timeStamps.size()) {
            return false;
        }
        for (std::size_t i = 0; i < idle.size(); ++i) {
            out << "'" << global_.timeStamps[i] << "," << static_cast<float>(100.0 - idle[i]) << "," << '\n';
        }
        return true;
    }
    // The cores are expected to be named Cpu0 to Cpu(n-1) without gaps. With just Cpu0 and Cpu2, n
    // is 2, Cpu1 is not found and the write fails.
    const std::size_t n = cores_.coresFields.size();
    out << "happen_time,total,";
    for (std::size_t j = 0; j < n; ++j) {
        out << "Cpu" << j << ",";
    }
    out << '\n';
    // Stands in for a core without idle data, so the pointers are never null and the size check
    // covers that case too.
    static const std::vector<double> kEmpty;
    std::vector<const std::vector<double>*> idle;
    for (std::size_t j = 0; j < n; ++j) {
        const std::vector<double>* series = &kEmpty;
        auto core = cores_.coresFields.find("Cpu" + std::to_string(j));
        if (core != cores_.coresFields.end()) {
            auto field = core->second.find("id");
            if (field != core->second.end()) {
                series = &field->second;
            }
        }
        idle.push_back(series);
    }
    const std::size_t samples = cores_.timeStamps.size();
    std::vector<float> values(n);
    for (std::size_t i = 0; i < samples; ++i) {
        out << "'" << cores_.timeStamps[i] << ",";
        float total = 0.0F;
        for (std::size_t j = 0; j < n; ++j) {
            // The sizes do not change during the loop, so a mismatch shows at the first sample,
            // with the header and one time stamp already written.
            if (idle[j]->size() != samples) {
                return false;
            }
            values[j] = static_cast<float>(100.0 - (*idle[j])[i]);
            // Adds up to the mean over the cores: loads of 10, 20, 30 and 40 contribute 2.5, 5,
            // 7.5 and 10, a total of 25.
            total += values[j] / static_cast<float>(n);
        }
        out << total << ",";
        for (std::size_t j = 0; j < n; ++j) {
            out << static_cast<double>(values[j]) << ",";
        }
        out << '\n';
    }
    out << '\n';
    return true;
}

}  // namespace kibo
