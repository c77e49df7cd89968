/*
 * Prepares and steers the analysis of scheduler traces that a collector recorded earlier. The
 * configuration is checked first, then the raw data directory is scanned for one time stamp per
 * class of trace and for the pids of the configured processes. The enabled jobs follow, rebuilding
 * the trace names from these stamps and passing them to the latency and timehist steps. The scan
 * depends on the configured names and the jobs depend on the scan, so this order has to hold.
 * Caches kept for a target are released before the next target starts.
 */
#include "kibo/analyzers/sched_analyzer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "kibo/collectors/sched_collector.h"
#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

namespace {

const char kTag[] = "[SchedAnalyzer] ";
const char* const kGlobalRecordPrefix = layout::kSchedGlobalRecordPrefix;
const char* const kCorePrefix = layout::kSchedCorePrefix;
const char* const kProcessPrefix = layout::kSchedProcessPrefix;
const char* const kRecordInfix = layout::kSchedRecordInfix;
const char kTraceSuffix[] = ".perf";

// A text shorter than the prefix is handled as well, since compare then looks at the shorter piece
// and finds it unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size test has to come first, because the unsigned subtraction below would wrap around
    // for a text shorter than the suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool AllDigits(const std::string& text) {
    // Empty text does not count as digits, which is how names with an empty core number, pid or
    // stamp are refused.
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The stamp of a trace name "<head><stamp>.perf" whose stamp is digits; "" otherwise.
std::string TraceStamp(const std::string& fileName, std::size_t headSize) {
    const std::size_t suffix = std::strlen(kTraceSuffix);
    // Demands at least one character between head and suffix, which also keeps the length in the
    // substr below from wrapping around.
    if (!EndsWith(fileName, kTraceSuffix) || fileName.size() <= headSize + suffix) {
        return std::string();
    }
    std::string stamp = fileName.substr(headSize, fileName.size() - headSize - suffix);
    return AllDigits(stamp) ? stamp : std::string();
}

// "sched_core_<digits>_record_1_<stamp>.perf".
std::string CoreTraceStamp(const std::string& fileName) {
    if (!StartsWith(fileName, kCorePrefix)) {
        return std::string();
    }
    // The search starts after the prefix, and what lies between the two must be digits. So
    // "sched_core_3_record_1_42.perf" gives "42", while "sched_core_daemon_record_1_42.perf" gives
    // an empty string.
    const std::size_t infix = fileName.find(kRecordInfix, std::strlen(kCorePrefix));
    if (infix == std::string::npos ||
        !AllDigits(fileName.substr(std::strlen(kCorePrefix), infix - (std::strlen(kCorePrefix))))) {
        return std::string();
    }
    return TraceStamp(fileName, infix + std::strlen(kRecordInfix));
}

// "sched_process_<name>_<pid>_record_1_<stamp>.perf", name not empty: pid text and stamp.
bool ProcessTraceParts(const std::string& fileName, std::string& name, std::string& pid, std::string& stamp) {
    if (!StartsWith(fileName, kProcessPrefix)) {
        return false;
    }
    // Searched from the end, because a process name may itself contain the infix. The position
    // test matters since prefix and infix can share an underscore: in
    // "sched_process_record_1_5.perf" the infix starts at 13, inside the 14 characters of the
    // prefix, and the length below would wrap around.
    const std::size_t infix = fileName.rfind(kRecordInfix);
    if (infix == std::string::npos || infix < std::strlen(kProcessPrefix)) {
        return false;
    }
    const std::string middle =
        fileName.substr(std::strlen(kProcessPrefix), infix - (std::strlen(kProcessPrefix)));
    // The last underscore separates name and pid, so "my_app_77" splits into "my_app" and "77". An
    // underscore at position 0 would mean an empty name.
    const std::size_t underscore = middle.rfind('_');
    if (underscore == std::string::npos || underscore == 0) {
        return false;
    }
    // The output parameters are written before the final check, so they mean something only when
    // the result is true.
    name = middle.substr(0, underscore);
    pid = middle.substr(underscore + 1);
    stamp = TraceStamp(fileName, infix + std::strlen(kRecordInfix));
    return AllDigits(pid) && !stamp.empty();
}

// The step's result; a failed step says which of the target's raw data failed.
bool Analyzed(bool done, const std::string& kind, const char* data) {
    // Handing the result through lets callers chain steps with &&, so a later step is skipped once
    // an earlier one failed.
    if (!done) {
        std::cerr << kTag << "Failed to analyze " << kind << " " << data << " raw data!" << std::endl;
    }
    return done;
}

}  // namespace

SchedAnalyzer::~SchedAnalyzer() {
    ReleaseTargetCaches();
}

// Returns false for a bad config, a failed setup, a stop request, a failed commit or missing
// collector input.
bool SchedAnalyzer::Analyze(const rapidjson::Document& config, const std::string& outputDir,
                            const StopFlag* stopFlag) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunMissionSteps(kTag,
                         {{"", [&] { return CheckOption(config, "analyzer"); }},
                          {"Failed to init output file!", [&] { return InitOutputFile(outputDir); }}})) {
        return false;
    }
    // Comes after InitOutputFile, which sets jsonPath_. When no recorded time is found the run
    // goes on with the value ParseConfig obtained.
    if (!LoadRecordedStartUpTime()) {
        std::cerr << kTag << "No start-up time recorded by the collector in " << jsonPath_
                  << ", using the current one: " << systemStartUpTime_ << std::endl;
    }
    const bool processed = ProcessJobs(stopFlag);
    if (!processed) {
        std::cerr << kTag << "Failed to process sched analyzer!" << std::endl;
    }
    // What the analysis wrote replaces the files an earlier one left in the tree.
    if (!CommitOutput() || !processed || !Utils::RecordCostTime(outputDir, kTag, start)) {
        return false;
    }
    // A requested target whose collector files were missing fails the run, so that
    // the manager reports it; content problems of files that were read do not.
    return !inputMissing_;
}

bool SchedAnalyzer::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return verdict_.Take(kTag, "Failed to parse sched config!", [&] { return ParseConfig(config); });
}

// Starts from the job settings of the collector, such as core ids and sort key, and then lets the
// analyzer section decide which jobs run.
bool SchedAnalyzer::ParseConfig(const rapidjson::Document& config) {
    // The collector checks its own section; its verdict is not looked at.
    auto collector = std::make_unique<SchedCollector>("SchedCollector");
    collector->CheckOption(config, "collector");
    // Has to be taken before the collector is released on the next line.
    jobConfig_ = collector->JobConfig();
    collector.reset();

    // The recorded processes are found by their trace files (at analysis time the
    // processes may be gone or run under other ids), for the names configured.
    configuredProcesses_.clear();
    // At this point the flag still comes from the collector's section. CheckAndSetJobParam
    // replaces it later, so this block cannot move below that call.
    if (jobConfig_.Enabled("process") && config.IsObject() && config.HasMember("SchedCollector") &&
        config["SchedCollector"].IsObject() && config["SchedCollector"].HasMember("sched") &&
        config["SchedCollector"]["sched"].IsObject() &&
        config["SchedCollector"]["sched"].HasMember("process") &&
        config["SchedCollector"]["sched"]["process"].IsArray()) {
        for (const auto& name : config["SchedCollector"]["sched"]["process"].GetArray()) {
            // Elements that are no strings are passed over without a message.
            if (name.IsString()) {
                configuredProcesses_.emplace_back(name.GetString(), name.GetStringLength());
            }
        }
    }

    return RunMissionSteps(kTag, {{"Failed to check and set SchedAnalyzer job param!",
                                   [&] { return CheckAndSetJobParam(config); }},
                                  {"Failed to get system start up time!",
                                   [&] { return Utils::GetSystemStartUpTime(systemStartUpTime_); }}});
}

// Clears the three job flags and sets those named in the config, so nothing the collector enabled
// carries over. An empty array is accepted and leaves no job to run. Names need exact case, and a
// repeated name has no further effect.
bool SchedAnalyzer::CheckAndSetJobParam(const rapidjson::Document& config) {
    auto& jobs = jobConfig_.jobs;
    jobs["global"] = false;
    jobs["core"] = false;
    jobs["process"] = false;
    try {
        // A section that is no object has none of the members.
        if (!config.IsObject() || !config.HasMember("SchedAnalyzer") || !config["SchedAnalyzer"].IsObject() ||
            !config["SchedAnalyzer"].HasMember("job")) {
            std::cerr << kTag << "SchedAnalyzer job param not exist!" << std::endl;
            TellSectionProblem(kTag, "SchedAnalyzer", FindSection(config, "SchedAnalyzer"),
                               {{"job", ParamType::kArray}});
            return false;
        }
        const rapidjson::Value& section = config["SchedAnalyzer"];
        // A threshold written without a fraction or exponent, such as 5, is parsed as an integer
        // and refused; 5.0 passes.
        if (!section.HasMember("runTimeThreshold") || !section["runTimeThreshold"].IsDouble()) {
            std::cerr << kTag << "SchedAnalyzer runTimeThreshold param should be exist and be float!"
                      << std::endl;
            TellParam(kTag, "SchedAnalyzer.runTimeThreshold", ParamType::kDouble,
                      FindParam(&section, "runTimeThreshold"));
            return false;
        }
        runTimeThreshold_ = section["runTimeThreshold"].GetDouble();
        const rapidjson::Value& list = section["job"];
        if (!list.IsArray()) {
            std::cerr << kTag << "Invalid SchedAnalyzer job type, it should be an array!" << std::endl;
            TellParam(kTag, "SchedAnalyzer.job", ParamType::kArray, &list);
            return false;
        }
        std::size_t index = 0;
        for (const auto& job : list.GetArray()) {
            const std::string path = ParamPath("SchedAnalyzer.job", index++);
            if (!job.IsString()) {
                std::cerr << kTag << "Invalid SchedAnalyzer job element, it should be a string!" << std::endl;
                TellParam(kTag, path, ParamType::kString, &job);
                return false;
            }
            const std::string name(job.GetString(), job.GetStringLength());
            if (name != "global" && name != "core" && name != "process") {
                std::cerr << kTag << "Invalid SchedAnalyzer job name:" << name
                          << ", it should be global, core or process!" << std::endl;
                TellParam(kTag, path, OneOf({"global", "core", "process"}), &job);
                return false;
            }
            jobs[name] = true;
        }
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs when check and set job param: " << e.what() << std::endl;
        return false;
    }
    return true;
}

// Sets the paths, then finds the stamps and process targets in the collector's directory. The
// output directory is created first, and failing to create it ends the run.
bool SchedAnalyzer::InitOutputFile(const std::string& outputDir) {
    analyzerRawDataPath_ = layout::RawDataDir(outputDir, layout::kSchedAna);
    if (!Utils::CreateDirectory(analyzerRawDataPath_)) {
        return false;
    }
    rawDataPath_ = layout::RawDataDir(outputDir, layout::kSched);
    jsonPath_ = layout::JsonDir(outputDir);
    ReleaseTargetCaches();

    // The deleter closes the directory on whichever return is taken.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(rawDataPath_.c_str()), closedir);
    if (!dir) {
        std::cerr << kTag << "The SchedCollector rawData path: " << rawDataPath_ << " doesn't exisit."
                  << std::endl;
        // A missing directory is not a failure here. Resolving against an empty list reports each
        // configured process and, if the process job is enabled, marks its input as missing.
        ResolveProcessTargets({});
        return true;
    }
    std::vector<std::string> traces;
    while (const struct dirent* entry = readdir(dir.get())) {
        const std::string fileName = entry->d_name;
        if (fileName == "." || fileName == "..") {
            continue;
        }
        // Entries other than record files are not looked at, whatever their type.
        if (fileName.find("record_1_") == std::string::npos) {
            continue;
        }
        struct stat st {};
        // With flag 0 fstatat follows symbolic links, so a link to a regular file is accepted.
        // Until the three stamps are found, an entry with a record name that is no regular file
        // ends the scan with a failure; afterwards it is just passed over.
        if (fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            // Once every stamp is found the walk for them is over.
            if (globalTimeStamp_ != kNoStamp && coreTimeStamp_ != kNoStamp && processTimeStamp_ != kNoStamp) {
                continue;
            }
            std::cerr << kTag << "Cannot find sched collection files! " << std::endl;
            return false;
        }
        // Kept for ResolveProcessTargets, which can run only when the scan has settled the process
        // stamp.
        traces.push_back(fileName);
        // Each class by the shape of its own trace names, so that a process named
        // core_daemon supplies no core stamp.
        std::string stamp;
        // The first matching trace sets the stamp and later ones do not replace it. As readdir
        // promises no order, a directory with several stamps gives no guarantee which one is used.
        if (globalTimeStamp_ == kNoStamp && StartsWith(fileName, kGlobalRecordPrefix) &&
            !(stamp = TraceStamp(fileName, std::strlen(kGlobalRecordPrefix))).empty()) {
            globalTimeStamp_ = stamp;
        }
        if (coreTimeStamp_ == kNoStamp && !(stamp = CoreTraceStamp(fileName)).empty()) {
            coreTimeStamp_ = stamp;
        }
        std::string name;
        std::string pid;
        if (processTimeStamp_ == kNoStamp && ProcessTraceParts(fileName, name, pid, stamp)) {
            processTimeStamp_ = stamp;
        }
    }
    ResolveProcessTargets(traces);
    return true;
}

// Maps each configured name to the pid in its trace name. The two lists are filled together, so an
// index refers to the same process in both. Only the first match counts, so a name recorded under
// several pids yields one target.
void SchedAnalyzer::ResolveProcessTargets(const std::vector<std::string>& fileNames) {
    std::vector<std::string> names;
    std::vector<std::int32_t> pids;
    for (const std::string& wanted : configuredProcesses_) {
        bool found = false;
        for (const std::string& fileName : fileNames) {
            std::string name;
            std::string pidText;
            std::string stamp;
            std::uint32_t pid = 0;
            if (ProcessTraceParts(fileName, name, pidText, stamp) && name == wanted &&
                stamp == processTimeStamp_ && Utils::StrToUint(pidText, pid) &&
                pid <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
                names.push_back(name);
                pids.push_back(static_cast<std::int32_t>(pid));
                found = true;
                break;
            }
        }
        if (!found) {
            std::cerr << kTag << "Cannot find collector record file of process " << wanted << " in "
                      << rawDataPath_ << ", check your config." << std::endl;
            // By now the flag is the analyzer's own, so a missing trace fails the run only if the
            // process job was requested here.
            if (jobConfig_.Enabled("process")) {
                inputMissing_ = true;
            }
        }
    }
    // Replaces whatever names and pids the collector's settings held with those proven by trace
    // files.
    jobConfig_.processNames = names;
    jobConfig_.processPids = pids;
}

// Runs the enabled jobs in the fixed order global, core, process, whatever order the config lists
// them in. The stop flag is read before each of them, so a running job is not interrupted, and a
// stop is the one cause of a false result.
bool SchedAnalyzer::ProcessJobs(const StopFlag* stopFlag) {
    std::cout << "[SchedCollector] Collecting SchedCollector raw data!" << std::endl;
    struct Job {
        const char* name;
        bool (SchedAnalyzer::*run)();
    };
    const Job order[] = {{"global", &SchedAnalyzer::AnalyzeGlobal},
                         {"core", &SchedAnalyzer::AnalyzeCore},
                         {"process", &SchedAnalyzer::AnalyzeProcess}};
    for (const Job& job : order) {
        if (!jobConfig_.Enabled(job.name)) {
            continue;
        }
        if (StopRequested(stopFlag)) {
            std::cerr << kTag << "Failed to process [" << job.name << "] sched analyzer because of stopFlag!"
                      << std::endl;
            return false;
        }
        // A failing driver has said why; the next job still runs.
        (this->*job.run)();
    }
    std::cout << kTag << "Success:: SchedAnalyzer has analyzed raw data!" << std::endl;
    return true;
}

bool SchedAnalyzer::AnalyzeGlobal() {
    const std::string& s = globalTimeStamp_;
    const std::string kind = "global";
    const std::string record = std::string(kGlobalRecordPrefix) + s + kTraceSuffix;
    const std::string latency = "sched_global_latency_" + jobConfig_.sorted + "_1_" + s + ".log";
    const std::string timehist = layout::kSchedGlobalTimehistPrefix + s + ".log";
    // The timehist step runs only if the latency step succeeded. The caches are released
    // afterwards in either case.
    const bool ok = Analyzed(AnalyzeLatency(record, latency, timehist, kind), kind, "latency") &&
                    Analyzed(AnalyzeTimehist(record, timehist, kind), kind, "timehist");
    ReleaseTargetCaches();
    return ok;
}

// Handles the cores one after another and gives up at the first that fails, leaving the remaining
// ones out. For core 3 and stamp 42 the timehist file is "sched_core_3_timehist_1_42.log".
bool SchedAnalyzer::AnalyzeCore() {
    const std::string& s = coreTimeStamp_;
    for (const auto coreId : jobConfig_.coreIds) {
        const std::string c = std::to_string(coreId);
        const std::string kind = "core" + c;
        const std::string record = kCorePrefix + c + kRecordInfix + s + kTraceSuffix;
        const std::string latency = kCorePrefix + c + "_latency_" + jobConfig_.sorted + "_1_" + s + ".log";
        const std::string timehist = kCorePrefix + c + "_timehist_1_" + s + ".log";
        const bool ok = Analyzed(AnalyzeLatency(record, latency, timehist, kind), kind, "latency") &&
                        Analyzed(AnalyzeTimehist(record, timehist, kind), kind, "timehist");
        ReleaseTargetCaches();
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Processes get the timehist step alone, without a latency step. As with the cores, the first
// failure ends the job.
bool SchedAnalyzer::AnalyzeProcess() {
    const std::string& s = processTimeStamp_;
    // Taking the smaller size keeps the index inside both lists even if they should differ in
    // length.
    const std::size_t n = std::min(jobConfig_.processNames.size(), jobConfig_.processPids.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string target =
            jobConfig_.processNames[i] + "_" + std::to_string(jobConfig_.processPids[i]);
        const std::string kind = "process_" + target;
        const std::string record = kProcessPrefix + target + kRecordInfix + s + kTraceSuffix;
        const std::string timehist = kProcessPrefix + target + "_timehist_1_" + s + ".log";
        const bool ok = AnalyzeProcessTimehist(record, timehist, kind);
        // Released before the result is examined, so that the early return below leaves nothing
        // behind.
        ReleaseTargetCaches();
        if (!Analyzed(ok, kind, "timehist")) {
            return false;
        }
    }
    return true;
}

// Recognises the kind strings built by the three drivers: "global", "core3" and
// "process_my_app_77". Anything else, including "core" without a number, counts as a process.
SchedAnalyzer::KindClass SchedAnalyzer::ClassOfKind(const std::string& kind) {
    if (kind == "global") {
        return KindClass::kGlobal;
    }
    if (StartsWith(kind, "core") && AllDigits(kind.substr(4))) {
        return KindClass::kCore;
    }
    return KindClass::kProcess;
}

// SetObject drops former content, so the three header members are the first in the document.
void SchedAnalyzer::StartRecord(rapidjson::Document& doc, const char* eventId, const std::string& stamp,
                                const std::string& objectId) {
    doc.SetObject();
    Utils::AddStringMember("eventId", eventId, doc);
    Utils::AddStringMember("happenTime", stamp, doc);
    Utils::AddStringMember("objectId", objectId, doc);
}

// Publish is called only after Add succeeded, and a failure of either one makes the result false.
bool SchedAnalyzer::AppendText(const std::string& path, const std::string& text) const {
    return output_.Add(path, text) && output_.Publish(path);
}

// Gives back a reference to the member itself, so it follows later changes of the stamp and must
// not outlive the analyzer.
const std::string& SchedAnalyzer::KindStamp(const std::string& kind) const {
    switch (ClassOfKind(kind)) {
        case KindClass::kGlobal:
            return globalTimeStamp_;
        case KindClass::kCore:
            return coreTimeStamp_;
        case KindClass::kProcess:
            break;
    }
    return processTimeStamp_;
}

}  // namespace kibo
