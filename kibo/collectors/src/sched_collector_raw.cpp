// The scheduler collector's lite trace and its priority and affinity raw data.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "kibo/collectors/sched_collector.h"
#include "kibo/collectors/sched_collector_query.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"
#include "sched_collector_common.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

namespace {

using sched::kTag;
using sched::Line;
constexpr const char* kPerfDir = "/proc/perf/";
constexpr std::uint32_t kLiteSleepSeconds = 10;

// "echo TEXT > FILE" into a control file of the trace driver; the driver file must exist.
bool WriteControl(const std::string& file, const std::string& text) {
    const std::string path = paths::SysPath(kPerfDir + file);
    // Without O_CREAT a missing control file makes the open fail, and O_NOFOLLOW refuses a
    // symbolic link as the last part of the path.
    tix::base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    const std::string line = text + "\n";
    return fd && tix::base::WriteAll(fd.Get(), line.data(), line.size());
}

// "cat SOURCE > TARGET", byte for byte.
bool CopyTraceFile(const std::string& file, const std::string& target, OutputWriter& output) {
    const std::string source = paths::SysPath(kPerfDir + file);
    tix::base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    std::string data;
    if (!in || !tix::base::ReadAll(in.Get(), &data)) {
        return false;
    }
    return output.Write(target, data, OutputMode::kTruncate);
}

// ">> FILE" for the texts made in process.
bool AppendToFile(const std::string& path, const std::string& text, OutputWriter& output) {
    return output.Write(path, text, OutputMode::kAppend);
}

// The thread id of a digits-only field; false when it is no valid id.
bool ParseTid(const std::string& field, pid_t& tid) {
    // strtol tells of an overflow through errno and does not clear an older value, so errno is
    // zeroed first. Zero is refused as an id because the scheduler calls take it as the calling
    // thread.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(field.c_str(), &end, 10);
    if (errno != 0 || end == field.c_str() || value <= 0 || value > 0x3fffffff) {
        return false;
    }
    tid = static_cast<pid_t>(value);
    return true;
}

// "chrt -p TID >> FILE" or "taskset -pc TID >> FILE". The text is made in process; a
// policy the scheduler calls cannot describe fully (deadline) runs the program itself.
bool ThreadInfoToFile(bool policy, const std::string& id, const std::string& path, OutputWriter& output) {
    // The two text makers add nothing before they return false, so the program's output is not
    // mixed with a half-made text. A thread that has ended takes this path too: the calls fail,
    // the program runs and its exit status decides the result.
    std::string text;
    pid_t tid = 0;
    if (!ParseTid(id, tid)) {
        // The redirection exists even when the program refuses the id.
        (void)AppendToFile(path, text, output);
        return false;
    }
    if (policy ? AppendSchedPolicyText(tid, text) : AppendAffinityText(tid, text)) {
        return AppendToFile(path, text, output);
    }
    Command program = policy ? Command{"chrt", "-p", id} : Command{"taskset", "-pc", id};
    program.RedirectStdout(path, true);
    return Utils::ExecuteCommandStatus(program) == 0;
}

// The status of a line whose output goes to a raw log. A log the full disk took back
// (told by the runner with its reason) sets lost and gives a failed status.
int LogStatus(const Command& line, bool& lost) {
    const CommandResult r = RunCommandLine(line);
    lost = lost || !r.outputLost.empty();
    return r.started ? r.status : -1;
}

}  // namespace

// Runs one round of the lite trace. r counts from 0 and the file names from 1, so r = 0 gives
// "sched_lite_log_1_" followed by the stamp. The three name fields hold the latest round, while
// liteHappenTimes_ grows by one stamp per round. True means that the trace was started, its
// results were copied and the driver was switched off.
bool SchedCollector::GenerateLiteRawData(const StopFlag* stopFlag, std::uint32_t r) {
    std::string stamp;
    if (!sched::TakeStamp("lite happent", stamp)) {
        return false;
    }
    liteHappenTimes_.push_back(stamp);
    const std::string n = std::to_string(r + 1);
    liteLogFile_ = "sched_lite_log_" + n + "_" + stamp + ".log";
    liteTableFile_ = "sched_lite_table_" + n + "_" + stamp + ".log";
    liteStacksFile_ = "sched_lite_stacks_" + n + "_" + stamp + ".log";
    // Wraps like the unsigned 64-bit product it is.
    const std::uint64_t thresholdNs = config_.liteThresholdMs * 1000000ULL;
    // The order matters: recording is switched off, the record size and threshold are set, and the
    // last write switches recording on. The chain stops at the first write that fails. A
    // liteThresholdMs of 5 is written as 5000000.
    const bool started = WriteControl("sched_ctrl", "0") && WriteControl("sched_record_size", "100,1000") &&
                         WriteControl("sched_threshold", std::to_string(thresholdNs)) &&
                         WriteControl("sched_ctrl", "0xf");
    if (!started) {
        Line(std::string(kTag) + "Fail to start collecting lite raw data!");
        ReportFailed(
            kTag, "lite recording",
            "the trace driver's control files under " + paths::SysPath(kPerfDir) + " cannot be written");
        WriteControl("sched_ctrl", "0");
        return false;
    }
    Line(std::string(kTag) + "Start to collect lite sched raw data!");
    // A stop request ends the wait with true as well, so what the driver recorded until then is
    // still copied.
    const bool waited = WaitLiteCollection(stopFlag);
    // The trace results cover the wait: copied after it, before the trace is switched off.
    const bool copied = CopyTraceFile("sched_log", rawDataDir_ + liteLogFile_, output_) &&
                        CopyTraceFile("sched_table", rawDataDir_ + liteTableFile_, output_) &&
                        CopyTraceFile("sched_stacks", rawDataDir_ + liteStacksFile_, output_);
    if (!copied) {
        Line(std::string(kTag) + "Fail to copy lite raw data!");
        ReportFailed(kTag, "lite recording",
                     "the trace results under " + paths::SysPath(kPerfDir) + " cannot be copied");
    }
    // This runs after a failed copy too, so that the driver does not keep recording once the round
    // is over.
    if (!WriteControl("sched_ctrl", "0")) {
        Line(std::string(kTag) + "Fail to exit lite raw data collection!");
        return false;
    }
    if (!waited || !copied) {
        return false;
    }
    Line(std::string(kTag) + "Success to exit lite raw data collection!");
    return true;
}

// Sleeps in steps of 10 seconds until the configured duration is reached, so even a duration of 1
// second takes one full step. A stop request is looked for before the first step, after each sleep
// and after each progress line.
bool SchedCollector::WaitLiteCollection(const StopFlag* stopFlag) {
    if (StopRequested(stopFlag)) {
        return true;
    }
    const std::uint32_t d = config_.liteDurationSecond;
    // The count starts at 1. With a duration of 30 it reads 11, 21 and 31 after the three sleeps:
    // the first two print 36% and 70%, and the third ends the wait.
    std::uint32_t e = 1;
    for (;;) {
        // One "sleep 10" that an interrupt ends early, in its last second too.
        if (Utils::SleepWithStopFlag(kLiteSleepSeconds, stopFlag) != 0 || StopRequested(stopFlag)) {
            Line(std::string(kTag) + "Early exit of lite sched raw data collection because of stopFlag!");
            return true;
        }
        e += kLiteSleepSeconds;
        // Tested before the division below, so a duration of 0 ends here and is never a divisor.
        if (e >= d) {
            Line(std::string(kTag) + "Completed 100% lite sched data collection time.");
            Line(std::string(kTag) + "End to collect lite sched raw data!!");
            return true;
        }
        Line(std::string(kTag) + "Completed " + std::to_string(100ULL * e / d) +
             "% lite sched data collection time.");
        if (StopRequested(stopFlag)) {
            return true;
        }
    }
}

// Runs the three raw data passes under one diskFull_ flag. Their results are not looked at, so a
// failed pass does not keep the next from running. True means only that the job was off or was
// run; a lost log is passed on through failedJobs_.
bool SchedCollector::ProcessOnceJobInfo(const StopFlag* stopFlag) {
    if (!config_.Enabled("priority_affinity")) {
        return true;
    }
    if (StopRequested(stopFlag)) {
        Line(std::string(kTag) + "Failed to process [priority_affinity] info because of stopFlag!");
        return false;
    }
    // LogStatus sets the flag and does not clear it, so a loss from an earlier run would otherwise
    // mark this one as failed.
    diskFull_ = false;
    GenerateProcessPriorityRawData();
    GenerateProcessAffinityRawData();
    GenerateSpecifiedThreadRawData();
    // A log the disk could not hold was told with its reason; the job did not succeed.
    if (diskFull_) {
        failedJobs_.insert("priority_affinity");
    }
    return true;
}

// Appends a title and a process line per configured process to one log, in the order of
// affinityProcessPids. GetProcessPriorityRawData finds the process name from the line's position
// alone, so the loop ends at the first failure, which keeps the lines in step with the names. The
// per-thread logs are then not made either.
bool SchedCollector::GenerateProcessPriorityRawData() {
    if (!sched::TakeStamp("processPriority happent", processPriorityTime_)) {
        return false;
    }
    processPriorityLog_ = "sched_process_priority_" + processPriorityTime_ + ".log";
    processPriorityJson_ = "soc_sched_priority_info_1_" + processPriorityTime_ + ".data";
    for (std::int32_t pid : config_.affinityProcessPids) {
        Command ps{"ps", "-l", std::to_string(pid)};
        ps.RedirectStdout(rawDataDir_ + processPriorityLog_, true);
        if (LogStatus(ps, diskFull_) != 0) {
            Line(std::string(kTag) + "Fail to generate process priority raw data!");
            return false;
        }
    }
    GenerateAllThreadPriorityRawData();
    return true;
}

bool SchedCollector::GenerateProcessAffinityRawData() {
    if (!sched::TakeStamp("processAffinity happent", processAffinityTime_)) {
        return false;
    }
    processAffinityLog_ = "sched_process_affinity_" + processAffinityTime_ + ".log";
    processAffinityJson_ = "soc_sched_affinity_info_1_" + processAffinityTime_ + ".data";
    for (std::int32_t pid : config_.affinityProcessPids) {
        if (!ThreadInfoToFile(false, std::to_string(pid), rawDataDir_ + processAffinityLog_, output_)) {
            Line(std::string(kTag) + "Fail to generate process affinity raw data!");
            return false;
        }
    }
    GenerateAllThreadAffinityRawData();
    return true;
}

// The four file name lists are filled together before the commands run, so one index stands for
// the same process in each. When a command fails, the processes after it get no entry, which
// SaveAllThreadPriorityToJson takes as its end.
bool SchedCollector::GenerateAllThreadPriorityRawData() {
    const std::string& stamp = processPriorityTime_;
    for (std::size_t i = 0; i < config_.affinityProcessPids.size() && i < config_.affinityProcessNames.size();
         ++i) {
        const std::string& name = config_.affinityProcessNames[i];
        const std::string pid = std::to_string(config_.affinityProcessPids[i]);
        const std::string head = "sched_thread_priority_process_" + name + "_all_thread_";
        priorityThreadListLogs_.push_back(head + stamp + ".log");
        threadPriorityLogs_.push_back(head + "priority_" + stamp + ".log");
        threadSchedPolicyLogs_.push_back(head + "schedPolicy_" + stamp + ".log");
        threadPriorityJsonFiles_.push_back("soc_sched_thread_priority_process_" + name +
                                           "_all_thread_priority_info_1_" + stamp + ".data");
        // This list gives the thread names and ids of the record, and the second ps below gives
        // PRI and NI. They are two snapshots, so a thread may start or end between them.
        Command list{"ps", "-T", "-p", pid};
        list.RedirectStdout(rawDataDir_ + priorityThreadListLogs_.back(), true);
        if (LogStatus(list, diskFull_) != 0) {
            Line(std::string(kTag) + "Fail to generate process: " + name + " all thread raw data!");
            return false;
        }
        Command priority{"ps", "-l", "-T", pid};
        priority.RedirectStdout(rawDataDir_ + threadPriorityLogs_.back(), true);
        if (LogStatus(priority, diskFull_) != 0) {
            Line(std::string(kTag) + "Fail to generate process: " + name + " all thread priority raw data!");
            return false;
        }
        // In the `ps -l -T` rows, counted from 0, token 4 is SPID and token 14 is CMD. The ids
        // come from this second log, so the policy rows follow its order.
        CollectThreadInfoBasedThreadID(threadPriorityLogs_.back(), threadSchedPolicyLogs_.back(), 4, 14,
                                       "chrt -p ");
    }
    return true;
}

bool SchedCollector::GenerateAllThreadAffinityRawData() {
    const std::string& stamp = processAffinityTime_;
    for (std::size_t i = 0; i < config_.affinityProcessPids.size() && i < config_.affinityProcessNames.size();
         ++i) {
        const std::string& name = config_.affinityProcessNames[i];
        const std::string pid = std::to_string(config_.affinityProcessPids[i]);
        const std::string head = "sched_thread_affinity_process_" + name + "_all_thread_";
        affinityThreadListLogs_.push_back(head + stamp + ".log");
        threadAffinityLogs_.push_back(head + "affinity_" + stamp + ".log");
        threadAffinityJsonFiles_.push_back("soc_sched_thread_affinity_process_" + name +
                                           "_all_thread_affinity__info_1_" + stamp + ".data");
        Command list{"ps", "-T", "-p", pid};
        list.RedirectStdout(rawDataDir_ + affinityThreadListLogs_.back(), true);
        if (LogStatus(list, diskFull_) != 0) {
            Line(std::string(kTag) + "Fail to generate process: " + name + " all thread raw data!");
            return false;
        }
        // One ps per process is enough here: the thread list gives the names as well as the ids,
        // token 1 being SPID and token 4 CMD.
        CollectThreadInfoBasedThreadID(affinityThreadListLogs_.back(), threadAffinityLogs_.back(), 1, 4,
                                       "taskset -pc ");
    }
    return true;
}

// The matches of the configured names go to one log, which is then read twice, once for affinity
// and once for policy. Both results follow the row order of that log, so the three files can be
// matched later by position and thread id.
bool SchedCollector::GenerateSpecifiedThreadRawData() {
    if (!sched::TakeStamp("specifiedThreadInfo happent", specifiedThreadTime_)) {
        return false;
    }
    specifiedThreadPriorityLog_ = "sched_thread_specified_priority_" + specifiedThreadTime_ + ".log";
    specifiedThreadAffinityLog_ = "sched_thread_specified_affinity_" + specifiedThreadTime_ + ".log";
    specifiedThreadSchedPolicyLog_ = "sched_thread_specified_schedPolicy_" + specifiedThreadTime_ + ".log";
    for (const auto& name : config_.threadNames) {
        // Wide lines: at top's default 80 columns long COMMAND names are cut.
        Command top{"top", "-H", "-n", "1", "-b", "-w", "512"};
        top.Pipe({"grep", "-e", name}).RedirectStdout(rawDataDir_ + specifiedThreadPriorityLog_, true);
        const int status = LogStatus(top, diskFull_);
        if (diskFull_) {
            return false;  // no missing thread: the log was lost, as the runner told
        }
        if (status != 0) {
            Line(std::string(kTag) + "Thread name: " + name +
                 " of SchedCollector [thread] at priority_affinity" +
                 " does not exist in device, skipping this thread!");
        }
    }
    CollectThreadInfoBasedThreadID(specifiedThreadPriorityLog_, specifiedThreadAffinityLog_, 0, 11,
                                   "taskset -pc ");
    CollectThreadInfoBasedThreadID(specifiedThreadPriorityLog_, specifiedThreadSchedPolicyLog_, 0, 11,
                                   "chrt -p ");
    return true;
}

// The per-thread chrt and taskset texts are made in process: the same bytes as the
// programs print, without starting two programs per thread.
bool SchedCollector::CollectThreadInfoBasedThreadID(const std::string& source, const std::string& output,
                                                    std::uint32_t idField, std::uint32_t nameField,
                                                    const std::string& prefix) {
    const std::string path = rawDataDir_ + source;
    std::ifstream in(path);
    if (!in) {
        Line(std::string(kTag) + "Cannot find rawData file: " + path +
             ", check your config about [thread] at priority_affinity.");
        return false;
    }
    // The prefix picks the kind of query and also appears in the message below, so its text, with
    // the trailing space, has to stay equal to what the callers pass.
    const bool policy = prefix == "chrt -p ";
    try {
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            Utils::Split(line, " ", fields);
            // at() throws on a line with too few tokens, and the catch below then ends the pass
            // with false; the rows already appended stay in the output file.
            const std::string& id = fields.at(idField);
            // Passes over the ps title row, where this token is the word SPID.
            if (!Utils::IsDigits(id)) {
                continue;
            }
            const bool ok = ThreadInfoToFile(policy, id, rawDataDir_ + output, output_);
            // A thread may have ended since the list was taken, so one failure is told and the
            // loop goes on. The name token is read only on this path.
            if (!ok) {
                Line(std::string(kTag) + "Get thread: " + fields.at(nameField) + " thread info failed " +
                     "with command: " + prefix + id + ", skipping this thread!");
            }
        }
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in CollectThreadInfoBasedThreadID: ") + e.what());
        return false;
    }
    return true;
}

}  // namespace kibo
