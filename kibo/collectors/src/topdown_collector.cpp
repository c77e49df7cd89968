/*
 * Measures CPU behaviour by running perf stat over a fixed list of raw hardware events, for the
 * whole machine, for chosen cores or for named processes, and turns each log into a JSON record of
 * metrics with one of them named as the bottleneck. CheckOption validates the configuration, while
 * Collect does the work in order: job flags, options, raw directory, perf runs, records. The steps
 * talk through members: jobConfig_ says what to run, the file name lists and time stamps tie each
 * log to its record, and failedLogs_ carries failed runs forward to the record step. For each
 * record the log is summed per event, a TopDown tree computes metrics from the sums, and
 * FindBottleneck walks down the flagged metrics.
 */
#include "kibo/collectors/topdown_collector.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <rapidjson/document.h>

#include "kibo/utils/checked_steps.h"
#include "kibo/utils/command.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"

namespace kibo {

// Maps the event code found in a perf log to the name under which ParseRawData sums it. Each code
// in g_topdownEventList has an entry here; a code added to the list alone would be counted by perf
// and then skipped by the parser.
const std::unordered_map<std::string, std::string> g_topdownEventNames = {
    {"r8", "INST_RETIRED"},
    {"r10", "BR_MIS_PRED"},
    {"r11", "CPU_CYCLES"},
    {"r1b", "INST_SPEC"},
    {"r27", "L2I_CACHE"},
    {"r28", "L2I_CACHE_REFILL"},
    {"r2e", "L2I_TLB_REFILL"},
    {"r30", "L2I_TLB"},
    {"r1001", "IF_BP_PRED_BR_SP"},
    {"r100c", "IF_BP_PRED_BR_RET"},
    {"r1010", "IF_BP_MISP_BR_IND"},
    {"r1014", "IF_BR_BL_SPEC"},
    {"r1018", "IF_BP_PRED_BR_LP"},
    {"r2004", "rob_stall"},
    {"r2005", "pcbuf_stall"},
    {"r2006", "Int_ptag_stall"},
    {"r2007", "cc_ptag_stall"},
    {"r2008", "vfp_ptag_stall"},
    {"r200b", "alu_isq_stall"},
    {"r200c", "lsu_isq_stall"},
    {"r200d", "fsu_isq_stall"},
    {"r2010", "sync_stall"},
    {"r2012", "ooo_flush_r4"},
    {"r2013", "nuke_flush"},
    {"r2014", "fetch_bubble"},
    {"r201d", "FetchBubbles_ExceedMIW"},
    {"r201e", "saveop_queue_stall"},
    {"r7000", "resource_bound"},
    {"r7001", "exe_stall_cycle"},
    {"r7002", "exe_stall_div"},
    {"r7003", "fsu_stall"},
    {"r7004", "memstall_anyload"},
    {"r7005", "memstall_anystore"},
    {"r7006", "memstall_L1miss"},
    {"r7007", "memstall_L2miss"},
};

// Every event sits in braces of its own, so perf schedules each one as a separate group and does
// not need all of them on the hardware counters at once. The outer single quotes are part of the
// string, and PerfStat relies on there being exactly one character to cut at each end.
const std::string g_topdownEventList =
    "'{r2014},{r11},{r1b},{r8},{r201d},{r10},{r2013},{r7000},{r7001},{r7004},{r7005},{r30},{r2e},{r27},"
    "{r28},{r1001},{r1010},{r1014},{r1018},{r100c},{r2012},{r2010},{r2004},{r2006},{r2007},{r2008},{r201e},"
    "{r2005},{r7002},{r7003},{r7006},{r7007},{r200b},{r200c},{r200d}'";

namespace {

constexpr const char* kTag = "[TopdownCollector] ";
constexpr const char* kSection = "TopdownCollector";
constexpr const char* kEventId = "222200005";

// The section, or null when the configuration has none that is an object.
const rapidjson::Value* Section(const rapidjson::Document& config) {
    // RapidJSON's FindMember may be called on an object only, so the root type is tested before
    // the lookup. The returned pointer refers into config and is valid only while config lives
    // unchanged.
    if (!config.IsObject()) {
        return nullptr;
    }
    auto it = config.FindMember(kSection);
    if (it == config.MemberEnd() || !it->value.IsObject()) {
        return nullptr;
    }
    return &it->value;
}

// Gives null for an absent key instead of the end iterator. The section must already be known to
// be an object, which Section ensures for its callers.
const rapidjson::Value* Member(const rapidjson::Value& section, const char* key) {
    auto it = section.FindMember(key);
    return it == section.MemberEnd() ? nullptr : &it->value;
}

// One perf stat run: the event list goes to perf as one argument, without the
// quotes a shell would have removed.
Command PerfStat(const std::vector<std::string>& target, const std::string& logPath, std::uint32_t duration) {
    // The target options, such as "-C 3" or "-p 812", come right after "perf stat"; an empty
    // target adds nothing and leaves the system-wide run asked for by "-a".
    std::vector<std::string> argv{"perf", "stat"};
    argv.insert(argv.end(), target.begin(), target.end());
    const std::string events = g_topdownEventList.substr(1, g_topdownEventList.size() - 2);
    // "-x;" sets the field separator that ParseRawData splits on, and "-I 2000" makes perf print
    // the counts of every 2000 ms interval, so one event shows up on many lines. The sleep command
    // sets the length of the run: perf stops counting when it exits.
    const std::vector<std::string> rest{"-x;", "-o",   logPath, "-I",    "2000",
                                        "-e",  events, "-a",    "sleep", std::to_string(duration)};
    argv.insert(argv.end(), rest.begin(), rest.end());
    Command line(argv);
    line.WritesFile(logPath);
    return line;
}

// Depth of a metric in the tree, read from its name: "a" is at depth 0, "a.b" at depth 1, "a.b.c"
// at depth 2.
std::size_t CountDots(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '.'));
}

}  // namespace

// ---- Options ----

bool TopdownCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    static const std::vector<ParamRule> kParams = {{"job", ParamType::kArray},
                                                   {"process", ParamType::kArray},
                                                   {"core", ParamType::kArray},
                                                   {"duration", ParamType::kUint}};
    const char* const tag = "[TopdownCollector]: ";
    return RunGuarded(tag, [&] {
        // Section gives null both for an absent section and for one of the wrong type, so the raw
        // member is looked up first to tell the two cases apart in the message.
        const rapidjson::Value* found = FindSection(config, kSection);
        if (found != nullptr && !found->IsObject()) {
            return RefuseSection(
                tag, "[TopdownCollector] Invalid TopdownCollector param type! Should be object type!", config,
                kSection, kParams);
        }
        const rapidjson::Value* section = Section(config);
        if (section == nullptr || MissingParam(section, kParams) != nullptr) {
            return RefuseSection(tag, "[TopdownCollector] TopdownCollector param is missing!", config,
                                 kSection, kParams);
        }
        // Must come before the process and core checks: it sets the flags in jobConfig_.jobs that
        // decide whether those lists are examined at all. A bad core list is therefore accepted
        // here when no core job is asked for.
        if (!CheckJobList(config)) {
            return false;
        }
        if (jobConfig_.jobs["process"] && !CheckProcessParam(config)) {
            return false;
        }
        if (jobConfig_.jobs["core"] && !CheckCoreParam(config)) {
            return false;
        }
        // The pointer is used without a null test because the MissingParam test above has already
        // turned away a section that lacks one of the kParams keys.
        const rapidjson::Value* duration = Member(*section, "duration");
        if (!duration->IsUint()) {
            std::cerr << kTag << "Invalid TopdownCollector param type (duration)! Should be uint type!"
                      << std::endl;
            TellParam(kTag, "TopdownCollector.duration", ParamType::kUint, duration);
            return false;
        }
        return true;
    });
}

// Validates the job names and also records them, by setting the matching flag in jobConfig_.jobs.
// Collect calls it again as its first step, so a run does not depend on an earlier CheckOption.
// Flags are only ever set to true, which makes a repeated call or a job listed twice harmless.
// Names ahead of a bad element keep their flag even though the result is false.
bool TopdownCollector::CheckJobList(const rapidjson::Document& config) {
    return RunGuarded(kTag, [&] {
        const rapidjson::Value* job =
            CheckedMember(kTag, Section(config), kSection, "job", ParamType::kArray,
                          "TopdownCollector job param not exist!",
                          "Invalid TopdownCollector param type! Should be array type!");
        if (job == nullptr) {
            return false;
        }
        const std::string choice = OneOf({"global", "core", "process"});
        if (job->Empty()) {
            std::cerr << kTag << "The job cannot be empty!" << std::endl;
            TellParam(kTag, "TopdownCollector.job", "a non-empty array of \"global\", \"core\", \"process\"",
                      job);
            return false;
        }
        std::size_t index = 0;
        for (const auto& element : job->GetArray()) {
            const std::string path = ParamPath("TopdownCollector.job", index++);
            if (!element.IsString()) {
                std::cerr << kTag << "Illegal job type!" << std::endl;
                TellParam(kTag, path, ParamType::kString, &element);
                return false;
            }
            // The keys already in jobConfig_.jobs serve as the list of legal names. Looking up
            // with find rather than operator[] matters here, since operator[] would add an unknown
            // name instead of refusing it.
            auto it = jobConfig_.jobs.find(element.GetString());
            if (it == jobConfig_.jobs.end()) {
                std::cerr << kTag << "Illegal job! Should be chosen from [global, core, process]!"
                          << std::endl;
                TellParam(kTag, path, choice, &element);
                return false;
            }
            it->second = true;
        }
        return true;
    });
}

// Checks types only. An empty list passes, as does a name with no running process; SetOption deals
// with both when it resolves the names to pids.
bool TopdownCollector::CheckProcessParam(const rapidjson::Document& config) {
    const rapidjson::Value* process =
        CheckedMember(kTag, Section(config), kSection, "process", ParamType::kArray,
                      "TopdownCollector process param missing!",
                      "Invalid TopdownCollector param type (process)! Should be array type!");
    if (process == nullptr) {
        return false;
    }
    std::size_t index = 0;
    for (const auto& element : process->GetArray()) {
        if (!element.IsString()) {
            std::cerr << kTag << "Invalid TopdownCollector process type (process)! Should be string type!"
                      << std::endl;
            TellParam(kTag, ParamPath("TopdownCollector.process", index), ParamType::kString, &element);
            return false;
        }
        ++index;
    }
    return true;
}

// Each element must be an unsigned integer and also pass Utils::CheckCoreId; the type test comes
// first because GetUint needs a value of that type. An empty list passes here and is refused later
// by SetOption.
bool TopdownCollector::CheckCoreParam(const rapidjson::Document& config) {
    const rapidjson::Value* core = CheckedMember(
        kTag, Section(config), kSection, "core", ParamType::kArray, "TopdownCollector core param missing!",
        "Invalid TopdownCollector param type (core)! Should be array type!");
    if (core == nullptr) {
        return false;
    }
    std::size_t index = 0;
    for (const auto& element : core->GetArray()) {
        const std::string path = ParamPath("TopdownCollector.core", index++);
        if (!element.IsUint()) {
            std::cerr << kTag << "Invalid TopdownCollector param type (core)! Should be uint type!"
                      << std::endl;
            TellParam(kTag, path, "a CPU number", &element);
            return false;
        }
        if (!Utils::CheckCoreId(element.GetUint())) {
            std::cerr << kTag << "Invalid TopdownCollector core " << element.GetUint() << " !" << std::endl;
            TellParam(kTag, path, "a CPU number of this machine", &element);
            return false;
        }
    }
    return true;
}

// Copies the checked configuration into jobConfig_ and resolves process names to pids. The job
// flags must be set before the call. Collect does not run CheckProcessParam or CheckCoreParam, so
// the element types are tested again here, and elements of the wrong type are passed over rather
// than reported.
bool TopdownCollector::SetOption(const rapidjson::Document& config) {
    const rapidjson::Value* section = Section(config);
    if (section == nullptr) {
        return false;
    }
    if (jobConfig_.jobs["process"]) {
        const rapidjson::Value* process = Member(*section, "process");
        if (process != nullptr && process->IsArray()) {
            for (const auto& element : process->GetArray()) {
                if (!element.IsString()) {
                    continue;
                }
                const std::string name = element.GetString();
                // The name becomes part of a file name in the output tree.
                if (name.find('/') != std::string::npos) {
                    std::cerr << kTag << "Target process " << name << " is not a valid name!"
                              << " Skipping this process!" << std::endl;
                    continue;
                }
                std::string out;
                // A name that cannot be resolved is skipped instead of ending the job, so one
                // process that is not running does not stop the others from being measured. The
                // job is refused further down when no process at all is left.
                if (!Utils::ExecuteCommand(Command{"pidof", name}, out)) {
                    std::cerr << kTag << "Failed to get the pid of " << name << "!"
                              << " Skipping this process!" << std::endl;
                    continue;
                }
                // Drops the last character of the output, the newline that pidof prints after the
                // pids, before the text is tested for digits.
                std::string pidText = out.empty() ? out : out.substr(0, out.size() - 1);
                if (!Utils::IsDigits(pidText)) {
                    std::cerr << kTag << "Target process " << name << " does not exist!"
                              << " Skipping this process!" << std::endl;
                    continue;
                }
                // Keeps the leading run of digits, so perf receives a single pid: "812 640" would
                // be cut to "812". For a plain "812" the search finds nothing and returns npos,
                // and substr then keeps the whole text.
                const std::size_t digits = pidText.find_first_not_of("0123456789");
                jobConfig_.processes.emplace(name, pidText.substr(0, digits));
            }
        }
        if (jobConfig_.processes.empty()) {
            std::cerr << kTag << "job (process) is empty!" << std::endl;
            return false;
        }
    }
    if (jobConfig_.jobs["core"]) {
        const rapidjson::Value* core = Member(*section, "core");
        if (core == nullptr || !core->IsArray() || core->Empty()) {
            std::cerr << kTag << "job (core) is empty!" << std::endl;
            return false;
        }
        for (const auto& element : core->GetArray()) {
            if (element.IsUint()) {
                jobConfig_.cores.push_back(std::to_string(element.GetUint()));
            }
        }
    }
    const rapidjson::Value* duration = Member(*section, "duration");
    if (duration == nullptr || !duration->IsUint()) {
        return false;
    }
    jobConfig_.duration = duration->GetUint();
    return true;
}

// ---- Runs ----

bool TopdownCollector::Collect(const rapidjson::Document& config, const std::string& outputDir,
                               const StopFlag* stopFlag) {
    // Both directories are set before the steps are run, because the lambdas below read them
    // through the members. The order of the steps matters too: SetOption reads the flags set by
    // CheckJobList, and the directory must exist before perf writes its log there.
    rawDataDir_ = layout::RawDataDir(outputDir, layout::kTopdown);
    jsonDir_ = layout::JsonDir(outputDir);
    return RunTimedSteps(
        outputDir, kTag, kTag,
        {{"Failed to check topdown job list!", [&] { return CheckJobList(config); }},
         {"Failed to set topdown option!", [&] { return SetOption(config); }},
         {"Cannot create topdown collect directory!", [&] { return Utils::CreateDirectory(rawDataDir_); }},
         {"Failed to collect topdown!", [&] { return CollectRawData(stopFlag); }},
         // A record that could not be written was told of by the writer.
         {"", [&] {
              // The records are written first and output_.Failed() is asked afterwards; joining
              // the two calls in the other order would test for write errors before anything had
              // been written.
              const bool recorded = CreateOutputJson();
              return recorded && !output_.Failed();
          }}});
}

// Runs the chosen kinds of job in the order global, core, process. The result is false only when a
// stop was requested; a failed perf run is noted in failedLogs_ and the remaining jobs go on,
// leaving CreateOutputJson to report the failure. The stop flag is read here before each kind of
// job, not between the single cores or processes of one kind.
bool TopdownCollector::CollectRawData(const StopFlag* stopFlag) {
    std::cout << kTag << "Collecting TopdownCollector raw data!" << std::endl;
    if (jobConfig_.jobs["global"]) {
        if (StopRequested(stopFlag)) {
            std::cout << kTag << "Recieved stop signal, (global, core, process) job not collected!"
                      << std::endl;
            return false;
        }
        if (!CollectGlobal()) {
            // When the time stamp could not be read, CollectGlobal returns before it builds a
            // name, so on a first run an empty name is inserted. That still works:
            // CreateOutputJson finds the same empty name in the set, skips the record and reports
            // failure.
            failedLogs_.insert(globalLogFile_);
        }
    }
    if (jobConfig_.jobs["core"]) {
        if (StopRequested(stopFlag)) {
            std::cout << kTag << "Recieved stop signal, (core, process) job not collected!" << std::endl;
            return false;
        }
        (void)CollectCore();
    }
    if (jobConfig_.jobs["process"]) {
        if (StopRequested(stopFlag)) {
            std::cout << kTag << "Recieved stop signal, (process) job not collected!" << std::endl;
            return false;
        }
        (void)CollectProcess();
    }
    return true;
}

// Sets the log name, the record name and the stamp together, since CreateOutputJson later needs
// all three. The names are stored before perf starts, so that a failed run can be entered in
// failedLogs_ under its log name.
bool TopdownCollector::CollectGlobal() {
    if (!CheckedTimeStamp(kTag, "Failed to get time stamp!", globalTimeStamp_)) {
        return false;
    }
    globalLogFile_ = "topdown_global_" + globalTimeStamp_ + ".log";
    globalDataFile_ = "soc_topdown_global_info_1_" + globalTimeStamp_ + ".data";
    if (Utils::ExecuteCommandStatus(PerfStat({}, rawDataDir_ + globalLogFile_, jobConfig_.duration)) != 0) {
        std::cerr << kTag << "Fail to collect global info!" << std::endl;
        return false;
    }
    return true;
}

// Measures the cores one after another, each for the full duration: 4 cores with a duration of 10
// take about 40 seconds. They share a single stamp taken before the loop, so the core id is what
// keeps their file names apart. A failed core does not end the loop; false is returned only when
// there is no stamp.
bool TopdownCollector::CollectCore() {
    if (!CheckedTimeStamp(kTag, "Failed to get time stamp!", coreTimeStamp_)) {
        return false;
    }
    for (const auto& id : jobConfig_.cores) {
        const std::string logFile = "topdown_core_" + id + "_" + coreTimeStamp_ + ".log";
        // The log and record names are pushed together, before the run and whatever its outcome.
        // CreateOutputJson pairs the two lists by index, so an entry added to just one of them
        // would match every later log with the wrong record.
        coreLogFiles_.push_back(logFile);
        coreDataFiles_.push_back("soc_topdown_core_info_core" + id + "_1_" + coreTimeStamp_ + ".data");
        if (Utils::ExecuteCommandStatus(PerfStat({"-C", id}, rawDataDir_ + logFile, jobConfig_.duration)) !=
            0) {
            std::cerr << kTag << "Fail to collect core " << id << " info!" << std::endl;
            failedLogs_.insert(logFile);
        }
    }
    return true;
}

// Works like CollectCore, with one perf run per resolved process. The file names use the process
// name (kv.first) while perf is given the pid (kv.second), which is why SetOption turns away names
// containing a slash.
bool TopdownCollector::CollectProcess() {
    if (!CheckedTimeStamp(kTag, "Failed to get time stamp!", procTimeStamp_)) {
        return false;
    }
    for (const auto& kv : jobConfig_.processes) {
        const std::string logFile = "topdown_process_" + kv.first + "_" + procTimeStamp_ + ".log";
        procLogFiles_.push_back(logFile);
        procDataFiles_.push_back("soc_topdown_process_info_process" + kv.first + "_1_" + procTimeStamp_ +
                                 ".data");
        if (Utils::ExecuteCommandStatus(
                PerfStat({"-p", kv.second}, rawDataDir_ + logFile, jobConfig_.duration)) != 0) {
            std::cerr << kTag << "Fail to collect process " << kv.first << " info!" << std::endl;
            failedLogs_.insert(logFile);
        }
    }
    return true;
}

// ---- Records ----

bool TopdownCollector::CreateOutputJson() {
    std::cout << kTag << "Creating TopdownCollector output json!" << std::endl;
    // A log whose perf failed gets no record, and a log that gives none fails the job.
    bool ok = failedLogs_.empty();
    // Handles one log and never stops the loops below: after a failure ok stays false, but the
    // remaining logs still get their records. The lookup in failedLogs_ uses the bare file name,
    // as the collect methods insert it, and the directory is added only for CreateJson.
    auto record = [&](const std::string& log, const std::string& data, const std::string& stamp,
                      const char* objectId, const std::string& shown) {
        if (failedLogs_.count(log) != 0) {
            return;
        }
        if (!CreateJson(rawDataDir_ + log, jsonDir_ + data, stamp, objectId)) {
            std::cerr << kTag << "Fail to create json: " << shown << std::endl;
            ok = false;
        }
    };
    if (jobConfig_.jobs["global"]) {
        record(globalLogFile_, globalDataFile_, globalTimeStamp_, "soc_topdown_global_info", globalLogFile_);
    }
    if (jobConfig_.jobs["core"]) {
        for (std::size_t i = 0; i < coreLogFiles_.size() && i < coreDataFiles_.size(); ++i) {
            record(coreLogFiles_[i], coreDataFiles_[i], coreTimeStamp_, "soc_topdown_core_info",
                   coreDataFiles_[i]);
        }
    }
    if (jobConfig_.jobs["process"]) {
        for (std::size_t i = 0; i < procLogFiles_.size() && i < procDataFiles_.size(); ++i) {
            record(procLogFiles_[i], procDataFiles_[i], procTimeStamp_, "soc_topdown_process_info",
                   procDataFiles_[i]);
        }
    }
    if (ok) {
        std::cout << kTag << "Success: TopdownCollector has completed JSON data storage!" << std::endl;
    }
    return ok;
}

// Builds one record, in which happenTime is the stamp taken before the perf run and not the time
// of writing. Nothing is passed to output_ when the log cannot be analysed, so a log without
// metrics leaves no half-filled record.
bool TopdownCollector::CreateJson(const std::string& rawLogPath, const std::string& recordPath,
                                  const std::string& stamp, const std::string& objectId) {
    rapidjson::Document doc;
    doc.SetObject();
    Utils::AddStringMember("eventId", kEventId, doc);
    Utils::AddStringMember("happenTime", stamp, doc);
    Utils::AddStringMember("objectId", objectId, doc);
    if (!AnalyzeResult(rawLogPath, doc)) {
        std::cerr << kTag << "Cannot parse raw data file." << std::endl;
        return false;
    }
    return output_.Record(recordPath, doc);
}

// Goes from log to "content" in three stages: ParseRawData fills context.events, EvaluateTree
// fills the metrics and the bottleneck, and the rest turns them into JSON. The content is an array
// holding one object, with the bottleneck under "<==" followed by the metrics as text. The
// bottleneck is an empty string when no metric was flagged. The document gains its "content"
// member only on success.
bool TopdownCollector::AnalyzeResult(const std::string& rawLogPath, rapidjson::Document& doc) {
    std::cout << kTag << "Analyzing collection results: " << rawLogPath << std::endl;
    MetricContext context;
    if (!ParseRawData(rawLogPath, context)) {
        std::cerr << kTag << "Cannot get cpu event data." << std::endl;
        return false;
    }
    EvaluateTree(context);
    // Every formula divides by the cycles: without them nothing was measured.
    if (context.values.empty()) {
        std::cerr << kTag << rawLogPath
                  << " gives no metric: it counted no CPU_CYCLES (perf could not count the events here)"
                  << std::endl;
        return false;
    }
    // Copied and sorted by name so that the members of the record come out in the same order for
    // every run, whatever the order in which context.values is iterated.
    std::vector<std::pair<std::string, float>> pairs(context.values.begin(), context.values.end());
    std::sort(pairs.begin(), pairs.end(),
              [](const std::pair<std::string, float>& a, const std::pair<std::string, float>& b) {
                  return a.first < b.first;
              });
    auto& allocator = doc.GetAllocator();
    rapidjson::Value object(rapidjson::kObjectType);
    // Passing the allocator makes RapidJSON copy the characters. This is needed because context,
    // and the text built for each metric below, are gone before the document is written.
    object.AddMember("<==", rapidjson::Value(context.bottleneck.c_str(), allocator), allocator);
    for (const auto& pair : pairs) {
        std::string text;
        Utils::FloatToString(text, 4, pair.second);
        object.AddMember(rapidjson::Value(pair.first.c_str(), allocator),
                         rapidjson::Value(text.c_str(), allocator), allocator);
    }
    rapidjson::Value content(rapidjson::kArrayType);
    // PushBack and AddMember move their argument, which leaves the source value null; the object
    // therefore has to be complete before it goes into the array, and the array before it goes
    // into the document.
    content.PushBack(object, allocator);
    doc.AddMember("content", content, allocator);
    return true;
}

// Sums the counts of each event over all intervals in the log. Each line holds the count of its
// own interval, so lines with 100 and 150 for r11 give CPU_CYCLES 250. Lines that are blank, start
// with '#', have fewer than three fields or carry an unknown code are skipped. The result is false
// only if the file cannot be opened; a log without usable lines still returns true and is caught
// in AnalyzeResult by its lack of metrics.
bool TopdownCollector::ParseRawData(const std::string& rawLogPath, MetricContext& context) {
    std::ifstream in(rawLogPath);
    if (!in) {
        std::cerr << kTag << "Cannot find result file, check your config about topdown." << std::endl;
        return false;
    }
    std::string line;
    std::vector<std::string> fields;  // reused: Split appends
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        Utils::Trim(line);
        // Tested again after the trim, since a line of spaces is not empty until then and line[0]
        // needs a character to read. Lines starting with '#' are the header that perf writes into
        // its output file.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        fields.clear();
        Utils::Split(line, ";", fields);
        if (fields.size() < 3) {
            continue;
        }
        auto code = g_topdownEventNames.find(fields[2]);
        if (code == g_topdownEventNames.end()) {
            continue;
        }
        // The longest numeric prefix; none, or out of the float range, counts as 0.
        errno = 0;
        // strtof leaves end at the start of the text when it finds no number, which happens with
        // perf's "<not counted>". It reports a range error through errno but does not clear it on
        // success, hence the reset just above.
        char* end = nullptr;
        float value = std::strtof(fields[1].c_str(), &end);
        if (end == fields[1].c_str() || errno == ERANGE) {
            value = 0.0F;
        }
        // An event seen for the first time starts at zero. One that perf could not count is still
        // entered, with the value 0, so it is present in the map for the tree.
        context.events[code->second] += value;
    }
    return true;
}

// Lets the TopDown tree work on the context, then collects the metrics whose entry in
// context.threshes is true and picks the bottleneck among them. A metric without an entry there
// counts as not flagged; it still appears in the record but cannot be chosen.
void TopdownCollector::EvaluateTree(MetricContext& context) {
    TopDown tree;
    (void)tree.Compute(context);
    std::vector<std::pair<std::string, float>> flagged;
    for (const auto& kv : context.values) {
        auto thresh = context.threshes.find(kv.first);
        if (thresh != context.threshes.end() && thresh->second) {
            flagged.emplace_back(kv.first, kv.second);
        }
    }
    // Byte order first, so that equal values always give the same choice.
    std::sort(flagged.begin(), flagged.end(),
              [](const std::pair<std::string, float>& a, const std::pair<std::string, float>& b) {
                  return a.first < b.first;
              });
    context.bottleneck = FindBottleneck(flagged, 0);
}

std::string TopdownCollector::FindBottleneck(const std::vector<std::pair<std::string, float>>& pairs,
                                             std::uint32_t depth) {
    if (pairs.empty()) {
        return "";
    }
    // The largest value at this depth; not-a-number values are never preferred.
    const std::pair<std::string, float>* top = nullptr;
    for (const auto& pair : pairs) {
        if (CountDots(pair.first) != depth) {
            continue;
        }
        // The comparison is strict, so of two equal values the earlier one is kept. With the list
        // sorted by name in EvaluateTree, that is the one first in byte order.
        if (top == nullptr || pair.second > top->second ||
            (std::isnan(top->second) && !std::isnan(pair.second))) {
            top = &pair;
        }
    }
    if (top == nullptr) {
        return "";
    }
    std::vector<std::pair<std::string, float>> below;
    // Keeps the chosen metric itself along with its descendants. This does no harm, as its name
    // has too few dots to be considered at the next depth. The order of the list is preserved, so
    // ties are settled the same way on every level.
    for (const auto& pair : pairs) {
        if (pair.first.compare(0, top->first.size(), top->first) == 0) {
            below.push_back(pair);
        }
    }
    // The recursion ends when no name has enough dots for the next depth, which gives an empty
    // string; the metric chosen at this level is then the answer.
    std::string deeper = FindBottleneck(below, depth + 1);
    return deeper.empty() ? top->first : deeper;
}

}  // namespace kibo
