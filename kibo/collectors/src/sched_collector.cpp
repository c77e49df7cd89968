// The scheduler collector's run: output paths, the cycles of the perf sched jobs, the
// once-only job and the records.
#include "kibo/collectors/sched_collector.h"
#include "sched_collector_common.h"

#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <utility>

#include "kibo/utils/checked_steps.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace sched {

// Ends with std::endl, so each line is flushed as it is written and shows up before a long
// recording begins.
void Line(const std::string& text) {
    std::cerr << text << std::endl;
}

// The caller's what lands in the middle of the message: "core happen" gives "Get core happen time
// failed." On false the caller must not use stamp.
bool TakeStamp(const std::string& what, std::string& stamp) {
    return CheckedTimeStamp(kTag, "Get " + what + " time failed.", stamp);
}

}  // namespace sched

namespace {

using sched::kTag;
using sched::Line;

// The record, latency and timehist files of one recording of a core or a process,
// all named "<head>_<kind>_..._<n>_<stamp>".
struct TargetFiles {
    // With head "h", sort key "max", n "1" and stamp S the names are h_record_1_S.perf,
    // h_latency_max_1_S.log and h_timehist_1_S.log. Only the latency name carries the sort key.
    // These are bare names; RunPerfSched puts rawDataDir_ in front of them.
    TargetFiles(const std::string& head, const std::string& sorted, const std::string& n,
                const std::string& stamp)
        : rec(head + "_record_" + n + "_" + stamp + ".perf"),
          lat(head + "_latency_" + sorted + "_" + n + "_" + stamp + ".log"),
          th(head + "_timehist_" + n + "_" + stamp + ".log") {}
    std::string rec;
    std::string lat;
    std::string th;
};

}  // namespace

SchedCollector::SchedCollector(const std::string& name) : BasicCollector(name) {}

SchedCollector::~SchedCollector() = default;

// The steps depend on their order: the directories are set before the recordings write into them,
// and the recordings fill the name lists that CreateOutputJson reads. The stop flag is looked at
// once more before the records are written. The lambdas capture locals by reference, so they must
// not outlive this call.
bool SchedCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                             const StopFlag* stopFlag) {
    return RunTimedSteps(
        outputDir, kTag, kTag,
        {{"Failed to init output file!", [&] { return InitOutputFiles(outputDir); }},
         {"Failed to get system start up time!",
          [&] { return Utils::GetSystemStartUpTime(systemStartUpTime_); }},
         {"Failed to process sched info!", [&] { return ProcessSchedInfo(stopFlag); }},
         {"Failed to CreateOutputJson because of stopFlag!", [&] { return !StopRequested(stopFlag); }},
         // A raw log or record that could not be written was told of by the writer.
         {"",
          [&] {
              // CreateOutputJson returns nothing, so the writer is asked afterwards whether a
              // write failed.
              CreateOutputJson();
              return !output_.Failed();
          }},
         // Each failed recording was told of on its own line; the collection did not succeed.
         {"", [&] { return failedJobs_.empty(); }}});
}

bool SchedCollector::InitOutputFiles(const std::string& outputDir) {
    // outputDir and kRawDataDir are joined with no separator between them, so one of the two has
    // to supply it.
    const std::string dir = outputDir + layout::kRawDataDir + "/" + layout::kSched;
    if (!Utils::CreateDirectory(dir)) {
        return false;
    }
    // The trailing slash is needed because file names are simply appended to rawDataDir_.
    rawDataDir_ = dir + "/";
    jsonDir_ = layout::JsonDir(outputDir);
    csvFile_ = layout::CsvDir(outputDir) + "soc_sched_thread_info.csv";
    return true;
}

// False means the run was cut short. A failed recording still returns true, so that the records of
// the other recordings get written; it is remembered in failedJobs_, which the last step of
// Collect turns into a failure.
bool SchedCollector::ProcessSchedInfo(const StopFlag* stopFlag) {
    std::cout << kTag << "Collecting SchedCollector raw data!" << std::endl;
    // The cycle's jobs in their order; a job's failure does not end the cycle, but the
    // collection does not succeed.
    const std::pair<const char*, std::function<bool(std::uint32_t)>> jobs[] = {
        {"global", [this](std::uint32_t r) { return GenerateGlobalRawData(r); }},
        {"core", [this](std::uint32_t r) { return GenerateCoreRawData(r); }},
        {"process", [this](std::uint32_t r) { return GenerateProcessRawData(r); }},
        {"lite", [this, stopFlag](std::uint32_t r) { return GenerateLiteRawData(stopFlag, r); }},
    };
    // Jobs alternate within a cycle: with count 2 and global and core enabled, the order is
    // global, core, global, core. A count of 0 skips the loop, and just the once-only job runs.
    for (std::uint32_t r = 0; r < config_.count; ++r) {
        for (const auto& job : jobs) {
            if (!config_.Enabled(job.first)) {
                continue;
            }
            // The flag is looked at before each enabled job starts. Of the four jobs, lite alone
            // is also handed the flag, so it can look at it while working.
            if (StopRequested(stopFlag)) {
                Line(std::string(kTag) + "Failed to process [" + job.first +
                     "] sched info because of stopFlag!");
                return false;
            }
            if (!job.second(r)) {
                // Kept by job name and not by cycle; one failed cycle is enough to make the whole
                // collection unsuccessful.
                failedJobs_.insert(job.first);
            }
        }
    }
    // Runs after all the cycles, also when some of their recordings failed.
    if (!ProcessOnceJobInfo(stopFlag)) {
        Line(std::string(kTag) + "Failed to process once job info because of stopFlag!");
        return false;
    }
    if (failedJobs_.empty()) {
        std::cout << kTag << "Success:: SchedCollector has completed raw data collection!" << std::endl;
    }
    return true;
}

void SchedCollector::CreateOutputJson() {
    // File names are listed before perf runs, so a non-empty list says that a recording was
    // attempted, not that its log holds data. The logs of failed recordings are named in
    // failedLogs_.
    if (config_.Enabled("global") && !globalLatencyLogs_.empty()) {
        SaveGlobalLatencyToJson(0);
    }
    if (config_.Enabled("core") && !coreLatencyLogs_.empty()) {
        SaveCoreLatencyToJson(0);
    }
    // Logs lost to a full disk were told of: nothing is read back from them.
    if (config_.Enabled("priority_affinity") && !diskFull_) {
        SaveProcessPriorityToJson();
        SaveProcessAffinityToJson();
        SaveSpecifiedThreadToJson();
        SaveAllThreadInfoToCSV();
    }
    if (failedJobs_.empty()) {
        std::cout << kTag << "Success:: SchedCollector has completed JSON data storage!" << std::endl;
    }
}

// perf sched record -o REC [-g] TARGET -- sleep D && perf sched latency -i REC --sort S >> LAT
//   && perf sched timehist -i REC >> TH, each program with its own argument vector.
bool SchedCollector::RunPerfSched(const std::vector<std::string>& target, const std::string& rec,
                                  const std::string& lat, const std::string& th, std::string& reason) {
    // With target {"-C", "2"}, duration 5 and call recording on, the arguments become: perf sched
    // record -o REC -g -C 2 -- sleep 5. The sleep sets the length of the recording, since perf
    // stops when its command ends.
    std::vector<std::string> record{"perf", "sched", "record", "-o", rawDataDir_ + rec};
    if (config_.isCallRecord) {
        record.push_back("-g");
    }
    record.insert(record.end(), target.begin(), target.end());
    record.insert(record.end(), {"--", "sleep", std::to_string(config_.duration)});
    Command recording(record);
    recording.WritesFile(rawDataDir_ + rec);
    Command latency{"perf", "sched", "latency", "-i", rawDataDir_ + rec, "--sort", config_.sorted};
    latency.RedirectStdout(rawDataDir_ + lat, true);
    Command timehist{"perf", "sched", "timehist", "-i", rawDataDir_ + rec};
    timehist.RedirectStdout(rawDataDir_ + th, true);
    // The recording must come first because the other two read its file. The first step that fails
    // ends the loop, so latency and timehist never run on a recording that failed.
    for (const Command& step : {recording, latency, timehist}) {
        const CommandResult r = RunTool(step);
        // The status is looked at only if the program started; a failed start and a non-zero exit
        // are handled alike.
        if (!r.started || r.status != 0) {
            reason = ToolReason(r);
            // All three names are passed on whichever step failed, so callers need not know how
            // far the run got.
            for (const std::string* name : {&rec, &lat, &th}) {
                RemoveEmptyOutput(rawDataDir_ + *name);
            }
            return false;
        }
    }
    return true;
}

// The latency log's name serves as the key of a failed recording. The name stays in its job's
// list, and this set is what marks it as failed.
void SchedCollector::RecordFailed(const std::string& what, const std::string& lat,
                                  const std::string& reason) {
    ReportFailed(kTag, what + " recording", reason);
    failedLogs_.insert(lat);
}

// The stamp comes first: without one nothing is appended, so the four global lists grow together
// and one index means the same recording in each. If the first cycle gets no stamp, index 0
// belongs to the second cycle, whose files are numbered 2.
bool SchedCollector::GenerateGlobalRawData(std::uint32_t r) {
    std::string stamp;
    if (!sched::TakeStamp("global happen", stamp)) {
        return false;
    }
    globalHappenTimes_.push_back(stamp);
    const std::string n = std::to_string(r + 1);
    const std::string rec = layout::kSchedGlobalRecordStem + n + "_" + stamp + ".perf";
    const std::string lat = "sched_global_latency_" + config_.sorted + "_" + n + "_" + stamp + ".log";
    const std::string th = layout::kSchedGlobalTimehistStem + n + "_" + stamp + ".log";
    globalLatencyLogs_.push_back(lat);
    globalTimehistLogs_.push_back(th);
    globalJsonFiles_.push_back("soc_sched_global_latency_info_" + n + "_" + stamp + ".data");
    std::string reason;
    // An empty target adds neither a CPU nor a process filter, so perf records the whole system.
    if (!RunPerfSched({}, rec, lat, th, reason)) {
        Line(std::string(kTag) + "Fail to generate global raw data!");
        RecordFailed("global", lat, reason);
        return false;
    }
    return true;
}

// One stamp is taken per cycle and shared by its cores, while the name lists grow by one per core:
// three cycles over two cores give 3 stamps and 6 latency logs. The cores are recorded one after
// another, and the first failure leaves the later cores of that cycle unrecorded.
bool SchedCollector::GenerateCoreRawData(std::uint32_t r) {
    std::string stamp;
    if (!sched::TakeStamp("core happen", stamp)) {
        return false;
    }
    coreHappenTimes_.push_back(stamp);
    const std::string n = std::to_string(r + 1);
    for (std::uint32_t core : config_.coreIds) {
        const std::string id = std::to_string(core);
        const TargetFiles files(layout::kSchedCorePrefix + id, config_.sorted, n, stamp);
        coreLatencyLogs_.push_back(files.lat);
        coreJsonFiles_.push_back("soc_sched_core_latency_info_core" + id + "_" + n + "_" + stamp + ".data");
        coreTimehistLogs_.push_back(files.th);
        std::string reason;
        if (!RunPerfSched({"-C", id}, files.rec, files.lat, files.th, reason)) {
            Line(std::string(kTag) + "Fail to generate core raw data!");
            RecordFailed("core " + id, files.lat, reason);
            return false;
        }
    }
    return true;
}

bool SchedCollector::GenerateProcessRawData(std::uint32_t r) {
    std::string stamp;
    if (!sched::TakeStamp("process happen", stamp)) {
        return false;
    }
    processHappenTimes_.push_back(stamp);
    const std::string n = std::to_string(r + 1);
    // Names and pids are parallel lists filled in pairs by GetAndSavePids. If every configured
    // name was skipped there, the loop does nothing and the job succeeds.
    for (std::size_t i = 0; i < config_.processPids.size() && i < config_.processNames.size(); ++i) {
        const std::string pid = std::to_string(config_.processPids[i]);
        const TargetFiles files(layout::kSchedProcessPrefix + config_.processNames[i] + "_" + pid,
                                config_.sorted, n, stamp);
        processLatencyLogs_.push_back(files.lat);
        processTimehistLogs_.push_back(files.th);
        // Created before perf starts, so that Ended() can be asked about this process once the
        // recording has failed.
        const ProcessWatch watch(static_cast<pid_t>(config_.processPids[i]));
        const auto start = std::chrono::steady_clock::now();
        std::string reason;
        if (!RunPerfSched({"-p", pid}, files.rec, files.lat, files.th, reason)) {
            Line(std::string(kTag) + "Fail to generate process raw data!");
            // A target that quits early explains the failure better than perf's own message, so
            // that cause and the elapsed time go in front and the tool's reason follows after the
            // semicolon.
            if (watch.Ended()) {
                reason =
                    "the process exited during its recording, after " +
                    SecondsText(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) +
                    " s of " + std::to_string(config_.duration) + " s; " + reason;
            }
            RecordFailed("process " + config_.processNames[i] + " (pid " + pid + ")", files.lat, reason);
            return false;
        }
    }
    return true;
}

}  // namespace kibo
