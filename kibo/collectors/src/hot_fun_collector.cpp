/*
 * Finds hot functions by running perf for the enabled jobs: chosen cores, named processes, the
 * whole system, or sets of functions. CheckOption must pass first, since it switches the jobs on,
 * compiles the function patterns and establishes the types that ReadParams relies on. Collect then
 * makes the recordings one after another and, if JSON output is wanted, turns them into records.
 * Recording and reporting are linked by file names in collectDir_, by the stamps in jobTimeStamps_
 * and by failed_, which keeps failed recordings out of the reports and makes the collection as a
 * whole fail.
 */
#include "kibo/collectors/hot_fun_collector.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"
#include "profiling_common.h"

namespace kibo {

// Options for perf record, with the blank they have in a shell line. RecordJob prints them as they
// are but strips the blank before passing them as an argument. A function set is recorded
// system-wide like the global job and narrowed down when its samples are counted.
const std::map<std::string, std::string> g_hotFunRecordTargets = {
    {"core", "-C "}, {"global", "-a "}, {"process", "-p "}, {"function_set", "-a "}};

// Used both as the object id inside a record and as the start of the record's file name.
const std::map<std::string, std::string> g_hotFunObjectIds = {
    {"core", "soc_hot_function_core_info"},
    {"global", "soc_hot_function_global_info"},
    {"process", "soc_hot_function_process_info"},
    {"function_set", "soc_hot_function_function_set_info"}};

namespace {

const char kTag[] = "[HotFunCollector]";
const char kEventId[] = "222200006";
// Fixed names for temporary perf reports, reused for successive targets and deleted once read;
// reports therefore have to be made one at a time.
const char kCoreReport[] = "coreReport.log";
const char kProcessReport[] = "processReport.log";
const char kGlobalReport[] = "globalReport.log";

void Err(const std::string& text) {
    std::cerr << kTag << " " << text << std::endl;
}

// The line of the refused setting (below the section) after Err.
template <typename Expected>
void Tell(const std::string& key, const Expected& expected, const rapidjson::Value* found) {
    // The tag here has no trailing blank, so one is added, and the key is placed below the section
    // name to give the full path.
    TellParam(std::string(kTag) + " ", ParamPath("HotFunCollector", key), expected, found);
}

// Null stands both for an absent member and for a value that is not an object, so callers need a
// single test.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// There is no test against MemberEnd, so the section must exist; CheckOption runs CheckJobList
// before the first use. The reference points into config and lives as long as it does.
const rapidjson::Value& Section(const rapidjson::Document& config) {
    return config.FindMember("HotFunCollector")->value;
}

// Stops at top or at the end of the rows, whichever comes first: top 5 with 3 rows gives 3
// entries, and top 0 an empty array. The allocator must belong to the document that will receive
// the array.
rapidjson::Value RowsArray(const std::vector<profiling::ReportRow>& rows, std::uint32_t top,
                           rapidjson::Document::AllocatorType& a) {
    rapidjson::Value array(rapidjson::kArrayType);
    for (std::size_t i = 0; i < rows.size() && i < top; ++i) {
        rapidjson::Value row(rapidjson::kObjectType);
        row.AddMember("percentage", JsonString(rows[i].percentage, a), a);
        row.AddMember("command", JsonString(rows[i].command, a), a);
        row.AddMember("shared_object", JsonString(rows[i].sharedObject, a), a);
        row.AddMember("symbol", JsonString(rows[i].symbol, a), a);
        array.PushBack(row, a);
    }
    return array;
}

void StartRecord(rapidjson::Document& doc, const std::string& happenTime, const std::string& objectId) {
    // A new document is null, and members can be added only to an object.
    doc.SetObject();
    Utils::AddStringMember(EventRecord::kEventId, kEventId, doc);
    Utils::AddStringMember(EventRecord::kHappenTime, happenTime, doc);
    Utils::AddStringMember(EventRecord::kObjectId, objectId, doc);
}

}  // namespace

// The four known jobs start switched off; CheckJobList passes this map to SwitchJobs to turn on
// the configured ones.
HotFunCollector::HotFunCollector(const std::string& name)
    : BasicCollector(name),
      jobEnabled_{{"core", false}, {"process", false}, {"global", false}, {"function_set", false}} {}

// The job list goes first because CheckParams looks at jobEnabled_ to decide which settings it has
// to examine.
bool HotFunCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    if (!CheckJobList(config)) {
        Err("Failed to check hotFun job list!");
        return false;
    }
    if (!CheckParams(config)) {
        Err("Failed to check hotFun option!");
        return false;
    }
    return true;
}

bool HotFunCollector::CheckJobList(const rapidjson::Document& config) {
    return profiling::SwitchJobs(config, "HotFunCollector", "[global, core, function_set, process]", kTag,
                                 jobEnabled_);
}

bool HotFunCollector::CheckParams(const rapidjson::Document& config) {
    const rapidjson::Value& section = Section(config);
    const rapidjson::Value* jsonOutput = Member(section, "json_output");
    const rapidjson::Value* duration = Member(section, "duration");
    const rapidjson::Value* top = Member(section, "top");
    if (jsonOutput == nullptr || duration == nullptr || top == nullptr) {
        Err("HotFunCollector param missing! Please make sure json_output, duration, top existing!");
        const ParamRule* missing = MissingParam(
            &section,
            {{"json_output", ParamType::kBool}, {"duration", ParamType::kUint}, {"top", ParamType::kUint}});
        Tell(missing->key, missing->type, nullptr);
        return false;
    }
    // Settings of a job are examined only when that job is on, so a leftover "core" list does not
    // matter while the core job is off.
    if (jobEnabled_["process"] && !CheckProcessParam(section)) {
        return false;
    }
    if (jobEnabled_["core"] && !CheckCoreParam(section)) {
        return false;
    }
    if (jobEnabled_["function_set"] && !CheckFunctionSetParam(section)) {
        return false;
    }
    // ReadParams calls GetBool and GetUint without a test of its own, so these type checks have to
    // come first. IsUint also refuses negative numbers and fractions.
    if (!jsonOutput->IsBool()) {
        Err("Invalid HotFunCollector param type (json_output)! Should be bool type!");
        Tell("json_output", ParamType::kBool, jsonOutput);
        return false;
    }
    if (!duration->IsUint()) {
        Err("Invalid HotFunCollector param type (duration)! Should be uint type!");
        Tell("duration", "a whole number of seconds", duration);
        return false;
    }
    if (!top->IsUint()) {
        Err("Invalid HotFunCollector param type (top)! Should be uint type!");
        Tell("top", ParamType::kUint, top);
        return false;
    }
    return true;
}

bool HotFunCollector::CheckProcessParam(const rapidjson::Value& section) {
    // CheckedMember gets both messages and answers null for a refused setting, so there is nothing
    // more to report here.
    const rapidjson::Value* process =
        CheckedMember(std::string(kTag) + " ", &section, "HotFunCollector", "process", ParamType::kArray,
                      "HotFunCollector process param missing!",
                      "Invalid HotFunCollector param type (process)! Should be array type!");
    if (process == nullptr) {
        return false;
    }
    std::size_t index = 0;
    for (const auto& p : process->GetArray()) {
        const std::string path = ParamPath("process", index++);
        if (!p.IsString()) {
            Err("Invalid HotFunCollector process type (process)! Should be string type!");
            Tell(path, ParamType::kString, &p);
            return false;
        }
        // The name becomes part of file names and program arguments.
        if (!profiling::CheckProcessName(p.GetString(), name_, ParamPath("HotFunCollector", path))) {
            return false;
        }
    }
    return true;
}

// Accepts CPU numbers from 0 to one less than the number of processor lines: with 8 such lines, 7
// passes and 8 is refused. An empty array passes, and the job then has nothing to record.
bool HotFunCollector::CheckCoreParam(const rapidjson::Value& section) {
    const rapidjson::Value* core =
        CheckedMember(std::string(kTag) + " ", &section, "HotFunCollector", "core", ParamType::kArray,
                      "HotFunCollector core param missing!",
                      "Invalid HotFunCollector param type (core)! Should be array type!");
    if (core == nullptr) {
        return false;
    }
    // The processor lines of /proc/cpuinfo, as `grep "processor" | wc -l` counts them.
    std::ifstream in(paths::SysPath(paths::kProcCpuInfo));
    if (!in) {
        Err("Failed to get core num!");
        return false;
    }
    std::uint64_t count = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("processor") != std::string::npos) {
            ++count;
        }
    }
    // Also protects the subtraction below, which would wrap to a huge unsigned number for a count
    // of 0 and let any core through.
    if (count == 0) {
        Err("core number command result is not number!");
        return false;
    }
    const std::uint64_t highest = count - 1;
    const std::string cpus = "a CPU number from 0 to " + std::to_string(highest);
    std::size_t index = 0;
    for (const auto& c : core->GetArray()) {
        const std::string path = ParamPath("core", index++);
        if (!c.IsUint()) {
            Err("Invalid HotFunCollector param type (core)! Should be unsigned int type!");
            Tell(path, cpus, &c);
            return false;
        }
        if (c.GetUint() > highest) {
            std::cerr << kTag
                      << " Invalid HotFunCollector param value (core)! Max legual input on this device is: "
                      << highest << std::endl;
            Tell(path, cpus, &c);
            return false;
        }
    }
    return true;
}

// Checks the sets and already sorts their entries: plain names become counters in functionCounts_,
// entries containing "*" become compiled patterns. The member lists of the sets are filled later
// by ReadParams.
bool HotFunCollector::CheckFunctionSetParam(const rapidjson::Value& section) {
    const rapidjson::Value* sets = Member(section, "function_set");
    const char* const setsText = "an object of set names, each an array of function names or patterns";
    if (sets == nullptr) {
        Err("HotFunCollector function_set param missing!");
        Tell("function_set", setsText, nullptr);
        return false;
    }
    if (!sets->IsObject()) {
        Err("Invalid HotFunCollector param type (function_set)! Should be an Object of target function "
            "sets!");
        Tell("function_set", setsText, sets);
        return false;
    }
    for (auto it = sets->MemberBegin(); it != sets->MemberEnd(); ++it) {
        const std::string setName = it->name.GetString();
        const std::string path = ParamPath("function_set", setName);
        // rapidjson keeps repeated members of an object, so a second set of the same name shows up
        // in this loop and has to be caught by hand.
        if (functionSets_.count(setName) != 0) {
            Err("Duplicate function set name! Should be unique!");
            Tell(path, "a set name given once", &it->name);
            return false;
        }
        if (!it->value.IsArray()) {
            Err("Illegal function set value! Should be array type!");
            Tell(path, "an array of function names or patterns", &it->value);
            return false;
        }
        std::size_t index = 0;
        for (const auto& entry : it->value.GetArray()) {
            const std::string entryPath = ParamPath(path, index++);
            if (!entry.IsString()) {
                Err("Illegal function type! Should be string type!");
                Tell(entryPath, ParamType::kString, &entry);
                return false;
            }
            const std::string text = entry.GetString();
            if (text.find('*') == std::string::npos) {
                // Starting at 0 means that a function without samples is still found when the
                // record is written. emplace leaves an existing entry alone, so a name listed in
                // two sets shares one counter.
                functionCounts_.emplace(text, 0);
                continue;
            }
            // Compiled once here, so that a bad pattern is refused before any recording.
            try {
                // These are regular expressions, not shell patterns: "mem*" means "me" followed by
                // any number of "m", whereas "mem.*" means "mem" followed by anything.
                compiledPatterns_.emplace_back(text, std::regex::ECMAScript);
            } catch (const std::regex_error&) {
                Err("Illegal function pattern [" + text + "]! Should be a regular expression!");
                Tell(entryPath, "a function name, or a regular expression with \"*\"", &entry);
                return false;
            }
            // Added only after the compilation succeeded, so that index i means the same pattern
            // in functionPatterns_ and compiledPatterns_; WriteFunctionSetRecord depends on that.
            functionPatterns_.push_back(text);
        }
        // Creates an empty list, which marks the name as taken for the duplicate test above.
        functionSets_[setName];
    }
    return true;
}

bool HotFunCollector::Collect(const rapidjson::Document& config, const std::string& outputDir,
                              const StopFlag* stopFlag) {
    // Set before any job runs, because the record writers prefix it to their file names.
    jsonDir_ = layout::JsonDir(outputDir);
    return profiling::CollectInto(outputDir, layout::kHotFun, kTag, "hotFun", collectDir_, [&] {
        ReadParams(config);
        // After a stop request no reports are made, not even for recordings already finished;
        // their data and script files are not removed here.
        if (!RunJobs(stopFlag)) {
            return false;
        }
        if (jsonOutput_) {
            ReportJobs();
        }
        // A recording that failed, or a record that could not be written, was told of;
        // the collection as a whole did not succeed.
        return failed_.empty() && !output_.Failed();
    });
}

void HotFunCollector::ReadParams(const rapidjson::Document& config) {
    const rapidjson::Value& section = Section(config);
    if (jobEnabled_["process"]) {
        // Fills processPids_, from which RunJobs takes the names to record and RecordJob the
        // process id.
        profiling::FindProcessIds(section["process"], kTag, processPids_);
    }
    if (jobEnabled_["core"]) {
        for (const auto& c : section["core"].GetArray()) {
            // Kept as text, since the number is used as a perf argument and as part of file names.
            cores_.push_back(std::to_string(c.GetUint()));
        }
    }
    if (jobEnabled_["function_set"]) {
        for (auto it = section["function_set"].MemberBegin(); it != section["function_set"].MemberEnd();
             ++it) {
            std::vector<std::string>& list = functionSets_[it->name.GetString()];
            // Emptied before filling, so that reading the parameters again does not append the
            // same entries twice.
            list.clear();
            for (const auto& entry : it->value.GetArray()) {
                list.emplace_back(entry.GetString());
            }
        }
    }
    jsonOutput_ = section["json_output"].GetBool();
    duration_ = section["duration"].GetUint();
    top_ = section["top"].GetUint();
}

// Runs the jobs in a fixed order and tests the stop flag before a job, not between its targets:
// with three cores and a duration of 10 seconds, a stop request may wait for about 30 seconds of
// recording. The results of RecordJob are not looked at here, because failed recordings are noted
// in failed_ and one bad target should not hold up the rest.
bool HotFunCollector::RunJobs(const StopFlag* stopFlag) {
    const char* head = "[HotFunCollector] Received stop signal, ";
    if (jobEnabled_["core"]) {
        if (StopRequested(stopFlag)) {
            std::cout << head << "core job & following jobs (process, global, function_set) not collected!"
                      << std::endl;
            return false;
        }
        for (const auto& core : cores_) {
            RecordJob("core", core);
        }
    }
    if (jobEnabled_["process"]) {
        if (StopRequested(stopFlag)) {
            std::cout << head << "process job & following jobs (global, function_set) not collected!"
                      << std::endl;
            return false;
        }
        for (const auto& kv : processPids_) {
            RecordJob("process", kv.first);
        }
    }
    if (jobEnabled_["global"]) {
        if (StopRequested(stopFlag)) {
            std::cout << head << "global job & following jobs (global, function_set) not collected!"
                      << std::endl;
            return false;
        }
        RecordJob("global", "");
    }
    if (jobEnabled_["function_set"]) {
        if (StopRequested(stopFlag)) {
            std::cout << head << "function_set job not collected!" << std::endl;
            return false;
        }
        RecordJob("function_set", "");
    }
    return true;
}

// Records one target with perf, has the data turned into a script file beside it, and on failure
// notes the job and target in failed_. The target is a core number, a process name, or empty for
// the two system-wide jobs.
bool HotFunCollector::RecordJob(const std::string& job, const std::string& target) {
    std::string stamp;
    if (!profiling::TakeTimeStamp(kTag, stamp)) {
        return false;
    }
    // One stamp per job, overwritten by each target. After several cores it holds the stamp of the
    // last one, which is why RunReport looks for the newest file by prefix instead of using this
    // stamp.
    jobTimeStamps_[job] = stamp;
    std::string base;
    std::string targetText;
    // ReportCore, GenerateProcessReport, ReportGlobal and CountFunctionSets spell these names out
    // again to find the files, so a change here must be made there too.
    if (job == "core") {
        targetText = target;
        base = layout::kHotFunPrefix + std::string("core_core") + target + "_" + stamp;
    } else if (job == "process") {
        // For a process the target is its name, while perf needs the id; the file name carries
        // both.
        targetText = processPids_[target];
        base = layout::kHotFunPrefix + std::string("process_") + target + "_" + targetText + "_" + stamp;
    } else {
        base = layout::kHotFunPrefix + job + "_" + stamp;
    }
    const std::string data = collectDir_ + base + ".data";
    const std::string script = collectDir_ + base + ".script";
    std::string option = g_hotFunRecordTargets.at(job);
    option.pop_back();  // the table keeps a blank after each option
    std::vector<std::string> argv{"perf", "record", option};
    // "-a" takes no value, so nothing may follow it for the system-wide jobs; an empty argument
    // would be passed to perf as a real one.
    if (!targetText.empty()) {
        argv.push_back(targetText);
    }
    // The sleep command sets the length of the recording, and "--" separates it from perf's own
    // options. For core 3 and 10 seconds the arguments are: perf record -C 3 -o (data file) -g --
    // sleep 10.
    argv.insert(argv.end(), {"-o", data, "-g", "--", "sleep", std::to_string(duration_)});
    const Command record(argv);
    // The line as a shell would have been given it: the option keeps its blank, so
    // "-a " is followed by " -o " with two blanks.
    std::cout << "perf record " << g_hotFunRecordTargets.at(job) << targetText << " -o " << data
              << " -g -- sleep " << duration_ << " && perf script -i " << data << " >> " << script
              << std::endl;
    // Created before the recording starts, so that a failure can be told apart from a process that
    // ended in the meantime.
    std::unique_ptr<ProcessWatch> watch;
    if (job == "process") {
        watch =
            std::make_unique<ProcessWatch>(static_cast<pid_t>(std::strtol(targetText.c_str(), nullptr, 10)));
    }
    // The steady clock is not affected by changes of the system time, so the elapsed seconds stay
    // meaningful.
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    if (profiling::RecordAndScript(record, data, script, &reason) != 0) {
        const std::string what = targetText.empty() ? job : job + " " + target;
        Err("Fail to collect " + what + " info!");
        if (watch != nullptr && watch->Ended()) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The exit of the process is put in front and the reason given by the tool is kept
            // behind it.
            reason = "the process exited during its recording, after " + SecondsText(seconds) + " s of " +
                     std::to_string(duration_) + " s; " + reason;
        }
        ReportFailed(std::string(kTag) + " ", what + " recording", reason);
        RemoveEmptyOutput(data);
        RemoveEmptyOutput(script);
        // The same pair is looked up by Failed before reporting, and Collect fails if the set is
        // not empty. System-wide jobs are stored with an empty target.
        failed_.emplace(job, target);
        return false;
    }
    return true;
}

bool HotFunCollector::Failed(const std::string& job, const std::string& target) const {
    return failed_.count({job, target}) != 0;
}

// ---- Reports and records ----

void HotFunCollector::ReportJobs() {
    // An enabled job has no stamp when it had no target to record, for example when no process was
    // found; there is then nothing to report.
    auto reported = [this](const char* job) { return jobEnabled_[job] && jobTimeStamps_.count(job) != 0; };
    if (reported("core")) {
        for (const auto& core : cores_) {
            if (!Failed("core", core)) {
                ReportCore(core);
            }
        }
    }
    if (reported("process")) {
        ReportProcesses();
    }
    if (reported("global") && !Failed("global")) {
        ReportGlobal();
    }
    if (reported("function_set") && !Failed("function_set")) {
        CountFunctionSets();
    }
}

// Runs perf report on the newest data file whose name starts with prefix and sends its output to
// reportPath. False means that no such file was found or that perf failed; the callers then delete
// whatever was left at reportPath.
bool HotFunCollector::RunReport(const std::string& prefix, const std::string& reportPath) {
    std::string data;
    if (!profiling::NewestStampedFile(collectDir_, prefix, ".data", data)) {
        return false;
    }
    // Written afresh for every report, so that nothing of an earlier one is read again.
    Command report{"perf", "report", "-i", data, "--max-stack", "1"};
    report.RedirectStdout(reportPath, false);
    return Utils::ExecuteCommandStatus(report) == 0;
}

bool HotFunCollector::ReportCore(const std::string& core) {
    const std::string report = collectDir_ + kCoreReport;
    // The closing underscore matters: without it, the prefix for core 1 would also match the files
    // of core 10.
    if (!RunReport("hotfun_core_core" + core + "_", report)) {
        ::unlink(report.c_str());
        Err("Fail to generate core report!");
        return false;
    }
    std::vector<profiling::ReportRow> rows;
    // A parse failure is reported but does not end the method: the record is written with the rows
    // read so far, possibly none.
    if (!profiling::ReadReportRows(report, top_, rows)) {
        Err("Parse core result failed!");
    }
    // For core 3 the record goes to soc_hot_function_core_info_core3_1_(stamp).data, so the cores
    // do not share a file.
    WriteRowsRecord(rows, "core", "_core" + core);
    if (::unlink(report.c_str()) != 0) {
        Err("Fail to remove core report!");
        return false;
    }
    return true;
}

// Same sequence as ReportCore, with a single recording and no suffix in the record's file name.
bool HotFunCollector::ReportGlobal() {
    const std::string report = collectDir_ + kGlobalReport;
    if (!RunReport("hotfun_global_", report)) {
        ::unlink(report.c_str());
        Err("Fail to generate global report!");
        return false;
    }
    std::vector<profiling::ReportRow> rows;
    if (!profiling::ReadReportRows(report, top_, rows)) {
        Err("Parse global result failed!");
    }
    WriteRowsRecord(rows, "global", "");
    if (::unlink(report.c_str()) != 0) {
        Err("Fail to remove global report!");
        return false;
    }
    return true;
}

// Unlike the core and global reports, this one hands its rows back, because ReportProcesses
// gathers the processes in one record.
bool HotFunCollector::GenerateProcessReport(const std::string& process,
                                            std::vector<profiling::ReportRow>& rows) {
    rows.clear();
    const std::string report = collectDir_ + kProcessReport;
    // The prefix holds name and id, so a recording of another process with the same name is not
    // picked up.
    if (!RunReport("hotfun_process_" + process + "_" + processPids_[process] + "_", report)) {
        ::unlink(report.c_str());
        Err("Fail to generate process report!");
        return false;
    }
    if (!profiling::ReadReportRows(report, top_, rows)) {
        Err("Parse process result failed!");
    }
    if (::unlink(report.c_str()) != 0) {
        Err("Fail to remove process report!");
        return false;
    }
    return true;
}

// Builds one record whose content maps a process name to its rows. Its time is the stamp of the
// last process recorded.
bool HotFunCollector::ReportProcesses() {
    rapidjson::Document doc;
    StartRecord(doc, jobTimeStamps_["process"], g_hotFunObjectIds.at("process"));
    auto& a = doc.GetAllocator();
    rapidjson::Value content(rapidjson::kObjectType);
    for (const auto& kv : processPids_) {
        // A failed recording has no usable data, so its process is left out while the others are
        // still reported.
        if (Failed("process", kv.first)) {
            continue;
        }
        std::vector<profiling::ReportRow> rows;
        // A report that cannot be generated ends the method before the record is written, so the
        // processes already gathered are not output either.
        if (!GenerateProcessReport(kv.first, rows)) {
            return false;
        }
        content.AddMember(JsonString(kv.first, a), RowsArray(rows, top_, a), a);
    }
    if (content.ObjectEmpty()) {
        return false;  // every recording failed and was told of
    }
    doc.AddMember(rapidjson::StringRef(EventRecord::kContent), content, a);
    return output_.Record(
        jsonDir_ + g_hotFunObjectIds.at("process") + "_1_" + jobTimeStamps_["process"] + ".data", doc);
}

// Writes the rows of one core or of the global job as a record. The result of Record is not used
// here because output_ remembers a failure, which Collect asks for at the end.
void HotFunCollector::WriteRowsRecord(const std::vector<profiling::ReportRow>& rows, const std::string& job,
                                      const std::string& suffix) {
    rapidjson::Document doc;
    const std::string& stamp = jobTimeStamps_[job];
    StartRecord(doc, stamp, g_hotFunObjectIds.at(job));
    auto& a = doc.GetAllocator();
    // StringRef stores the pointer without copying the text, which is fine for a constant that
    // outlives the document.
    doc.AddMember(rapidjson::StringRef(EventRecord::kContent), RowsArray(rows, top_, a), a);
    (void)output_.Record(jsonDir_ + g_hotFunObjectIds.at(job) + suffix + "_1_" + stamp + ".data", doc);
}

void HotFunCollector::CountFunctionSets() {
    // Exactly one recording is made for this job, so its stamp leads straight to the script file
    // without a search by prefix.
    const std::string script =
        collectDir_ + "hotfun_function_set_" + jobTimeStamps_["function_set"] + ".script";
    // The counter works on functionCounts_, which already holds the plain names at 0, and on the
    // compiled patterns; the same map is then passed on to be written.
    profiling::SampleCounter counter(functionCounts_, compiledPatterns_);
    if (!counter.AddFile(script)) {
        Err("Parse function_set result failed!");
    }
    // Written even after a failed parse, with the counts gathered up to then. The total is the
    // base of the percentages.
    WriteFunctionSetRecord(functionCounts_, "function_set", counter.Total());
}

// Writes for each set the share of its functions in the total and their sum as SET_TOTAL. With a
// total of 200 and two functions counted 30 and 20 times, the shares are worked out from 30/200
// and 20/200, and SET_TOTAL from 50/200, a quarter.
void HotFunCollector::WriteFunctionSetRecord(const std::map<std::string, std::int64_t>& counts,
                                             const std::string& job, std::int64_t total) {
    rapidjson::Document doc;
    const std::string& stamp = jobTimeStamps_[job];
    StartRecord(doc, stamp, g_hotFunObjectIds.at(job));
    auto& a = doc.GetAllocator();
    const double t = static_cast<double>(total);
    rapidjson::Value content(rapidjson::kObjectType);
    for (const auto& set : functionSets_) {
        double sum = 0.0;
        std::map<std::string, std::string> shares;
        // Adds to the sum and stores the share in one go. Shares are kept by function name, so a
        // function has one line per set, and the map puts them in name order.
        auto add = [&](std::int64_t count, const std::string& name) {
            sum += static_cast<double>(count);
            shares[name] = profiling::PercentText(static_cast<double>(count), t);
        };
        for (const std::string& entry : set.second) {
            // Plain names are found directly, including those with no samples, because the option
            // check entered them with 0. An entry not found here is looked up among the patterns.
            auto exact = counts.find(entry);
            if (exact != counts.end()) {
                add(exact->second, entry);
                continue;
            }
            // Patterns are compiled in the option check, in entry order.
            for (std::size_t i = 0; i < functionPatterns_.size(); ++i) {
                // The entry's text leads to its index, and the index to the compiled form. The
                // first match is enough, since equal texts compile to equal patterns.
                if (functionPatterns_[i] != entry) {
                    continue;
                }
                for (const auto& kv : counts) {
                    // regex_search accepts a match anywhere in the name, so "mem.*" also takes
                    // "__memcpy". The walk covers the whole map, so names listed in other sets can
                    // be counted here as well.
                    if (std::regex_search(kv.first, compiledPatterns_[i])) {
                        add(kv.second, kv.first);
                    }
                }
                break;
            }
        }
        rapidjson::Value setObject(rapidjson::kObjectType);
        setObject.AddMember("SET_TOTAL", JsonString(profiling::PercentText(sum, t), a), a);
        for (const auto& kv : shares) {
            setObject.AddMember(JsonString(kv.first, a), JsonString(kv.second, a), a);
        }
        // The set name is copied and the object is moved into content, leaving setObject empty for
        // the rest of this pass.
        content.AddMember(JsonString(set.first, a), setObject, a);
    }
    doc.AddMember(rapidjson::StringRef(EventRecord::kContent), content, a);
    (void)output_.Record(jsonDir_ + g_hotFunObjectIds.at(job) + "_1_" + stamp + ".data", doc);
}

}  // namespace kibo
