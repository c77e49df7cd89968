/*
 * Runs perf benchmarks and perf stat, copies uinfo files, and turns the logs of the perf runs into
 * JSON records. CheckOption sets the job switches and stat settings, and Collect relies on them
 * without reading config again. The first phase runs the tools and keeps log paths, time stamps
 * and the jobs to parse in members. The second reads the logs back through the parser registered
 * for each job and writes one record per group: mem, sched and stat. A failed run does not stop
 * the others, and an enabled benchmark is parsed even if its run failed.
 */
#include "kibo/collectors/bench_collector.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kibo/collectors/profiling_text.h"
#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"
#include "profiling_common.h"

namespace kibo {

namespace {

// Has no trailing blank, unlike what CheckedTimeStamp and TellParam are given, so callers add one
// where it is needed.
const char kTag[] = "[BenchCollector]";

constexpr const char* kNoStamp = "Failed to get time stamp!";

void Err(const std::string& text) {
    std::cerr << kTag << " " << text << std::endl;
}

// The time stamp of a run's files: false with a line when there is none or it is not
// all digits. With stamps, it is kept there under key before the digit check.
bool RunStamp(std::string& stamp, std::unordered_map<std::string, std::string>* stamps = nullptr,
              const std::string& key = "") {
    if (!CheckedTimeStamp(std::string(kTag) + " ", kNoStamp, stamp)) {
        return false;
    }
    // Stored under the group, not the job, so a later run of the same group overwrites it: with
    // messaging and pipe both on, the "sched" record carries the stamp of pipe. The uinfo copies
    // pass no map, as they have no record.
    if (stamps != nullptr) {
        (*stamps)[key] = stamp;
    }
    // The stamp goes into the log file name, so a run with an odd one is given up before any path
    // is built.
    if (!Utils::IsDigits(stamp)) {
        Err("Got non-numeric timestamp!");
        return false;
    }
    return true;
}

// The event groups of the perf stat run, each after its own "-e".
const char* const kStatEvents[] = {
    "task-clock,cycles,instructions,branches,branch-misses,context-switches,cpu-migrations,page-faults",
    "stalled-cycles-frontend,stalled-cycles-backend",
    "cache-references,cache-misses",
    "LLC-loads,LLC-load-misses,LLC-stores,LLC-store-misses",
    "L1-dcache-loads,L1-dcache-load-misses,L1-dcache-stores,L1-dcache-store-misses",
    "dTLB-loads,dTLB-load-misses,iTLB-load-misses,iTLB-loads"};

// Member name and the text the counter line is found by, in record order after
// "id" and "nodeName" ("branches" has its own rule).
const std::pair<const char*, const char*> kCounters[] = {{"contextSwitches", "context-switches"},
                                                         {"cpuMigrations", "cpu-migrations"},
                                                         {"pageFaults", "page-faults"},
                                                         {"branches", nullptr},
                                                         {"branchMisses", "branch-misses"},
                                                         {"cycles", "cycles  "},
                                                         {"instructions", "instructions"},
                                                         {"stalledCyclesFrontend", "stalled-cycles-frontend"},
                                                         {"stalledCyclesBackend", "stalled-cycles-backend"},
                                                         {"cacheReferences", "cache-references"},
                                                         {"cacheMisses", "cache-misses"},
                                                         {"LLCLoads", "LLC-loads"},
                                                         {"LLCLoadMisses", "LLC-load-misses"},
                                                         {"LLCStores", "LLC-stores"},
                                                         {"LLCStoreMisses", "LLC-store-misses"},
                                                         {"L1DcacheLoads", "L1-dcache-loads"},
                                                         {"L1DcacheLoadMisses", "L1-dcache-load-misses"},
                                                         {"L1DcacheStores", "L1-dcache-stores"},
                                                         {"L1DcacheStoreMisses", "L1-dcache-store-misses"},
                                                         {"dTLBLoads", "dTLB-loads"},
                                                         {"dTLBLoadMisses", "dTLB-load-misses"},
                                                         {"iTLBLoadMisses", "iTLB-load-misses"},
                                                         {"iTLBLoads", "iTLB-loads"}};

// {"<outer>": [{members...}]}
rapidjson::Value Element(const std::string& outer,
                         const std::vector<std::pair<std::string, std::string>>& members,
                         rapidjson::Document::AllocatorType& a) {
    // AddMember and PushBack move the values, so each level is filled before it is handed to the
    // next. The allocator must be that of the document the element ends up in.
    rapidjson::Value inner(rapidjson::kObjectType);
    for (const auto& m : members) {
        inner.AddMember(JsonString(m.first, a), JsonString(m.second, a), a);
    }
    rapidjson::Value array(rapidjson::kArrayType);
    array.PushBack(inner, a);
    rapidjson::Value element(rapidjson::kObjectType);
    element.AddMember(JsonString(outer, a), array, a);
    return element;
}

}  // namespace

// Ties each job name to its switch and, for the perf jobs, to a parser. vrs, venc and vdec have no
// parser, which works because GenerateRawData leaves them out of runJobs_; calling an empty
// std::function would throw. The lambdas hold this, so a copy of the object would still parse into
// the original.
BenchCollector::BenchCollector(const std::string& name)
    : BasicCollector(name),
      jobSwitches_{{"messaging", false}, {"pipe", false}, {"memset", false}, {"memcpy", false},
                   {"stat", false},      {"vrs", false},  {"venc", false},   {"vdec", false}},
      uinfoJobs_{{"vrs", "vrs"}, {"venc", "venc"}, {"vdec", "vdec"}},
      speedLabels_{{"memset", "memory set speed(GB/sec)"}, {"memcpy", "memory copy speed(GB/sec)"}} {
    parsers_["messaging"] = [this](const std::string& job) { ParseMessagingBench(job); };
    parsers_["pipe"] = [this](const std::string& job) { ParsePipeBench(job); };
    parsers_["memset"] = [this](const std::string& job) { ParseMemBench(job); };
    parsers_["memcpy"] = [this](const std::string& job) { ParseMemBench(job); };
    parsers_["stat"] = [this](const std::string& job) { ParseStatData(job); };
}

bool BenchCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    // Comes first because ParseStatOption takes the section for granted, and because it sets the
    // switch that decides whether the stat settings are looked at.
    if (!profiling::SwitchJobs(config, "BenchCollector",
                               "[messaging, pipe, memset, memcpy, stat, vrs, venc, vdec]", kTag,
                               jobSwitches_)) {
        return false;
    }
    // The stat settings are checked here, with the other options, so that a bad value
    // fails the option check instead of dropping the job at collection time.
    return !jobSwitches_["stat"] || ParseStatOption(config);
}

bool BenchCollector::ParseStatOption(const rapidjson::Document& config) {
    // Emptied first so that a second option check does not add its nodes to those of the first.
    statNodes_.clear();
    const rapidjson::Value& s = config["BenchCollector"];
    auto stat = s.FindMember("stat");
    const std::string tag = std::string(kTag) + " ";
    if (stat == s.MemberEnd() || !stat->value.IsObject()) {
        Err("Failed to find stat parameter in benchCollector!");
        TellParam(tag, "BenchCollector.stat", ParamType::kObject,
                  stat == s.MemberEnd() ? nullptr : &stat->value);
        return false;
    }
    const rapidjson::Value& st = stat->value;
    // The || makes nodes the first to be reported when both are wrong, and past this test GetArray
    // and GetUint can be called without a further look.
    if (!CheckedMember(tag, &st, "BenchCollector.stat", "nodes", ParamType::kArray,
                       "Failed to find stat's nodes parameter in benchCollector!",
                       "Invalid BenchCollector param type! Should be array type!") ||
        !CheckedMember(tag, &st, "BenchCollector.stat", "sleep", ParamType::kUint,
                       "Failed to find  stat's sleep parameter in benchCollector!",
                       "Illegal sleep type! Should be integer type!")) {
        return false;
    }
    std::size_t index = 0;
    for (const auto& node : st["nodes"].GetArray()) {
        const std::string path = ParamPath("BenchCollector.stat.nodes", index++);
        if (!node.IsString()) {
            Err("Illegal node type! Should be string type!");
            TellParam(tag, path, ParamType::kString, &node);
            return false;
        }
        // The length is passed so that a NUL inside the JSON string reaches CheckProcessName
        // instead of cutting the name short.
        const std::string text(node.GetString(), node.GetStringLength());
        // A node name becomes part of a log file name and a pidof argument.
        if (!profiling::CheckProcessName(text, name_, path)) {
            return false;
        }
        statNodes_.push_back(text);
    }
    // In seconds, as it becomes the argument of sleep. Nodes are measured one after another, so
    // three nodes with a value of 5 take at least 15 seconds.
    statSleep_ = st["sleep"].GetUint();
    return true;
}

// Depends on members set by CheckOption. The directories come first because log and record paths
// start with them, and the documents are prepared before processing fills them.
bool BenchCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                             const StopFlag* stopFlag) {
    return RunTimedSteps(outputDir, std::string(kTag) + " ", kTag,
                         {RawDataDirStep(outputDir, layout::kBench, rawDataDir_, jsonDir_,
                                         "Cannot create bench collect directory!"),
                          {"",
                           [&] {
                               // AddMember needs an object and PushBack an array, and a default
                               // value is neither. The content arrays stand apart from their
                               // documents until WriteRecord moves them in, but use those
                               // documents' allocators throughout.
                               cpuBenchDoc_.SetObject();
                               cpuBenchContent_.SetArray();
                               memThroughputDoc_.SetObject();
                               memThroughputContent_.SetArray();
                               cpuStatDoc_.SetObject();
                               cpuStatContent_.SetArray();
                               return true;
                           }},
                          {"Failed to process bench info!", [&] { return ProcessBenchInfo(stopFlag); }}});
}

// The stop flag is looked at before each of the two phases and not within them, so a request made
// during the perf runs takes effect once they have all ended. Logs written by then stay on disk.
bool BenchCollector::ProcessBenchInfo(const StopFlag* stopFlag) {
    if (StopRequested(stopFlag)) {
        Err("The process to generate raw data is interrupted!");
        return false;
    }
    GenerateRawData();
    if (StopRequested(stopFlag)) {
        Err("The process to generate json data is interrupted!");
        return false;
    }
    return GenerateJsonData();
}

void BenchCollector::GenerateRawData() {
    const struct {
        const char* group;
        const char* job;
        const char* description;
    } benches[] = {{"sched", "messaging", "Sched/messaging benchmark"},
                   {"sched", "pipe", "Sched/pipe benchmark"},
                   {"mem", "memset", "mem/memset benchmark"},
                   {"mem", "memcpy", "mem/memcpy benchmark"}};
    // The table order is also the parse order, so messaging comes before pipe in the sched record
    // and memset before memcpy in the mem record.
    for (const auto& b : benches) {
        if (!jobSwitches_[b.job]) {
            continue;
        }
        RunPerfBench(b.group, b.job);
        // Added whatever RunPerfBench returned. A failed job still gets its element in the record,
        // with values taken from whatever its log holds.
        runJobs_.emplace_back(b.job);
        benchInfos_[b.job].description_ = b.description;
    }
    if (jobSwitches_["stat"]) {
        for (const auto& node : statNodes_) {
            RunPerfStat("stat", node);
        }
        // One entry stands for all nodes, since ParseStatData goes through the node list itself;
        // one per node would repeat each of them in the record.
        if (!statNodes_.empty()) {
            runJobs_.emplace_back("stat");
        }
    }
    // These produce raw logs only and do not enter runJobs_, so no record is made of them.
    for (const char* job : {"venc", "vdec", "vrs"}) {
        if (jobSwitches_[job]) {
            RunUinfoJob(job, uinfoJobs_[job]);
        }
    }
}

// Unlike RunStamp it neither keeps the stamp nor checks its digits; WriteRecord uses it for the
// name of the record file.
bool BenchCollector::TakeStamp(std::string& stamp) {
    return CheckedTimeStamp(std::string(kTag) + " ", kNoStamp, stamp);
}

bool BenchCollector::RunPerfBench(const std::string& group, const std::string& job) {
    std::string stamp;
    if (!RunStamp(stamp, &timeStamps_, group)) {
        return false;
    }
    const std::string log = rawDataDir_ + "bench_" + group + "_" + job + "_" + stamp + ".log";
    // Noted before the command runs, so the parser can read what a failed run left behind. If no
    // stamp was to be had, this is not reached.
    benchInfos_[job].logPath_ = log;
    Command command{"perf", "bench", group, job};
    command.RedirectStdout(log, true);
    if (Utils::ExecuteCommandStatus(command) != 0) {
        Err("Fail to collect " + job + " info!");
        return false;
    }
    return true;
}

// Builds "perf stat -a -e <events> ... [-p <pids>] sleep <n>", in which the sleep sets how long is
// measured. The node "global" stands for the whole system and gets no -p; other nodes are process
// names, turned into pids just before the run.
bool BenchCollector::RunPerfStat(const std::string& job, const std::string& node) {
    std::string stamp;
    if (!RunStamp(stamp, &timeStamps_, "stat")) {
        return false;
    }
    const std::string log = rawDataDir_ + "bench_" + job + "_" + node + "_" + stamp + ".log";
    // Kept per node, as all nodes share the one "stat" job. It is set even if no pid is found
    // below; the file then does not exist and ReadLog gives an empty text.
    statLogPaths_[node] = log;
    std::vector<std::string> argv{"perf", job, "-a"};
    for (const char* events : kStatEvents) {
        argv.emplace_back("-e");
        argv.emplace_back(events);
    }
    if (node != "global") {
        const std::string pids = GetPidList(node);
        // Without a pid perf would take "sleep" for the pid list.
        if (pids.empty()) {
            Err("Failed to collect " + node + " info!");
            return false;
        }
        argv.emplace_back("-p");
        argv.push_back(pids);
    }
    argv.emplace_back("sleep");
    argv.push_back(std::to_string(statSleep_));
    Command command(argv);
    // perf stat prints its counter table to stderr, so without the merge the log would lack the
    // lines that ParseStatNode looks for.
    command.RedirectStdout(log, true).MergeStderr();
    if (Utils::ExecuteCommandStatus(command) != 0) {
        Err("Failed to collect " + node + " info!");
        return false;
    }
    return true;
}

std::string BenchCollector::GetPidList(const std::string& process) {
    std::string text;
    if (!PidofText(process, text)) {
        return "";
    }
    // "pidof <name> | sed 's/[ ][ ]*/,/g'"
    std::string out;
    // A run of blanks becomes one comma, because a blank is skipped when the last character
    // written is already a comma: "12  34 56" gives "12,34,56". That is the list form perf takes
    // after -p.
    for (char c : text) {
        if (c != ' ') {
            out.push_back(c);
        } else if (out.empty() || out.back() != ',') {
            out.push_back(',');
        }
    }
    return out;
}

// Copies one uinfo file into a log named after the job and the time. file is the name below the
// uinfo directory, which uinfoJobs_ keeps apart from the job name.
bool BenchCollector::RunUinfoJob(const std::string& job, const std::string& file) {
    std::string stamp;
    if (!RunStamp(stamp)) {
        return false;
    }
    const std::string log = rawDataDir_ + "bench_" + job + "_" + stamp + ".log";
    Command command{"cat", paths::SysPath(std::string(paths::kProcUinfoDir) + file)};
    command.RedirectStdout(log, true);
    if (Utils::ExecuteCommandStatus(command) != 0) {
        Err("Fail to collect " + job + " info!");
        return false;
    }
    return true;
}

// ---- Parsing and records ----

std::string BenchCollector::ReadLog(const std::string& path) {
    // The path is empty when a benchmark got no time stamp. A file that cannot be opened ends the
    // same way, as an empty text, so parsers see no difference between a missing and an empty log.
    if (path.empty()) {
        return "";
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// All parsers run before the first record is written, since several jobs add to one content array
// and WriteRecord moves that array away. A record is written for each group with a job switched
// on, even if its content stayed empty. False when any record could not be written.
bool BenchCollector::GenerateJsonData() {
    for (const auto& job : runJobs_) {
        parsers_[job](job);
    }
    bool written = true;
    if (jobSwitches_["memcpy"] || jobSwitches_["memset"]) {
        written = WriteRecord(memThroughputDoc_, memThroughputContent_, memThroughputEventId_, "mem",
                              memThroughputResultName_) &&
                  written;
    }
    if (jobSwitches_["pipe"] || jobSwitches_["messaging"]) {
        // The call stands left of && so that this record is still written after an earlier one
        // failed; the other way round it would be skipped.
        written =
            WriteRecord(cpuBenchDoc_, cpuBenchContent_, cpuBenchEventId_, "sched", cpuBenchResultName_) &&
            written;
    }
    if (jobSwitches_["stat"]) {
        written =
            WriteRecord(cpuStatDoc_, cpuStatContent_, cpuStatEventId_, "stat", cpuStatResultName_) && written;
    }
    return written;
}

// Serves memset and memcpy, which differ only in description and label. Each adds one element to
// the shared array.
void BenchCollector::ParseMemBench(const std::string& job) {
    const BenchInfo& info = benchInfos_[job];
    const std::string speed = profiling::GrepField(ReadLog(info.logPath_), "GB", 1);
    memThroughputContent_.PushBack(
        Element(info.description_, {{speedLabels_[job], speed}}, memThroughputDoc_.GetAllocator()),
        memThroughputDoc_.GetAllocator());
}

// The description is fixed text, not read from the log. RunPerfBench passes no sizes, so perf's
// defaults apply: 10 groups of 20 senders and 20 receivers, 400 in all. Passing options there
// would make this text untrue.
void BenchCollector::ParseMessagingBench(const std::string& job) {
    const BenchInfo& info = benchInfos_[job];
    const std::string time = profiling::GrepField(ReadLog(info.logPath_), "time", 3);
    cpuBenchContent_.PushBack(
        Element(
            info.description_,
            {{"Description", "20 sender and receiver processes per group, 10 groups == 400 processes run"},
             {"Total time", time}},
            cpuBenchDoc_.GetAllocator()),
        cpuBenchDoc_.GetAllocator());
}

// As with messaging, the operation count in the description is perf's default and not a value from
// the log; the three figures below it are.
void BenchCollector::ParsePipeBench(const std::string& job) {
    const BenchInfo& info = benchInfos_[job];
    const std::string log = ReadLog(info.logPath_);
    cpuBenchContent_.PushBack(
        Element(info.description_,
                {{"Description", "Executed 1000000 pipe operations between two processes"},
                 {"Total time", profiling::GrepField(log, "time", 3)},
                 {"time cost per operation", profiling::GrepField(log, "usecs", 1)},
                 {"operations per second", profiling::GrepField(log, "ops", 1)}},
                cpuBenchDoc_.GetAllocator()),
        cpuBenchDoc_.GetAllocator());
}

void BenchCollector::ParseStatData(const std::string& /*job*/) {
    for (const auto& node : statNodes_) {
        ParseStatNode(node);
    }
}

void BenchCollector::ParseStatNode(const std::string& node) {
    const std::string log = ReadLog(statLogPaths_[node]);
    // A node whose run gave no counter table is reported and left out, so the record can hold
    // fewer elements than there are nodes.
    if (!profiling::HasCounterTable(log)) {
        std::cerr << kTag << " Failed to find  process : " << node << " !" << std::endl;
        return;
    }
    auto& a = cpuStatDoc_.GetAllocator();
    rapidjson::Value element(rapidjson::kObjectType);
    // "-1" marks the system-wide run, which has no pid; for a process the pid text comes from the
    // log itself.
    element.AddMember("id", JsonString(node == "global" ? "-1" : profiling::StatPidText(log), a), a);
    element.AddMember("nodeName", JsonString(node, a), a);
    for (const auto& c : kCounters) {
        const std::string value =
            c.second == nullptr ? profiling::BranchesValue(log) : profiling::CounterValue(log, c.second);
        // The member name is referenced, not copied, which holds because the names in kCounters
        // are literals. The value is a local string and goes through the allocator.
        element.AddMember(rapidjson::StringRef(c.first), JsonString(value, a), a);
    }
    cpuStatContent_.PushBack(element, a);
}

// Completes doc and saves it. content is moved into doc and is null afterwards, so it can be
// written once per SetArray. group selects the stamp of the last run as the happen time; a missing
// one gives an empty text.
bool BenchCollector::WriteRecord(rapidjson::Document& doc, rapidjson::Value& content,
                                 const std::string& eventId, const std::string& group,
                                 const std::string& resultName) {
    auto stamp = timeStamps_.find(group);
    Utils::AddStringMember(EventRecord::kEventId, eventId, doc);
    Utils::AddStringMember(EventRecord::kHappenTime, stamp == timeStamps_.end() ? "" : stamp->second, doc);
    Utils::AddStringMember(EventRecord::kObjectId, resultName, doc);
    doc.AddMember(rapidjson::StringRef(EventRecord::kContent), content, doc.GetAllocator());
    // Taken at writing time, so the stamp in the file name is not the happen time inside the
    // record.
    std::string fileStamp;
    if (!TakeStamp(fileStamp)) {
        return true;  // no stamp, no record: told by TakeStamp
    }
    return AppendRecord(kTag, jsonDir_ + resultName + "_" + fileStamp + ".data", doc);
}

}  // namespace kibo
