/*
 * Traces running processes with strace for a fixed time and turns the logs into one JSON record.
 * Collect runs the work as steps: prepare the directories, then ProcessSysCallInfo, which takes a
 * time stamp, traces, parses and saves. CollectSysCallInfo starts one strace per entry of the pid
 * lookup, in parallel, and judges each outcome into the failed, cutShort and attached flags of a
 * SysCallRecord. ParseSysCallSummary reads the logs back into those same records, guided by the
 * flags, and SaveSysCallJson writes what is usable. CheckOption must have filled the process names
 * and duration before Collect is called.
 */
#include "kibo/collectors/sys_call_collector.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "kibo/collectors/mem_proc_readers.h"
#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/interrupt_marker.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"
#include "mem_record.h"

namespace kibo {

// The keys of a row in the JSON record, matched to the pieces of a summary line by position alone.
// They must stay in the same order and number as kStraceColumns, or values would land under the
// wrong key.
const std::vector<std::string> g_sysCallColumns{"syscall-name", "time-percent(%)", "time-total(s)",
                                                "avg-time(us)", "min-time(s)",     "max-time(s)",
                                                "calls",        "errors"};

namespace {

constexpr const char* kTag = "[SysCallCollector] ";
constexpr const char* kEventId = "222210210";
// The column list handed to strace's -U. The name comes first so that a summary line starts with a
// letter, which is how ParseSysCallSummary tells it from a call line. The errors column comes last
// because strace leaves it blank when there were none, and a missing last piece is easy to fill
// in.
constexpr const char* kStraceColumns = "name,time-percent,time-total,avg-time,min-time,max-time,calls,errors";
constexpr std::size_t kListingStart = 69;
constexpr std::size_t kListingWidth = 151;
// `timeout`'s status when the time limit ended the trace as planned, and when strace
// outlived it by the second of grace and had to be killed.
constexpr int kTimedOut = 124;
// A process killed by a signal is reported as 128 plus the signal number, and SIGKILL is 9, so
// this is 137.
constexpr int kKilled = 128 + 9;

// The lines of a log, without their line ends; false when it cannot be read.
bool ReadLogLines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (!memproc::ReadText(path, text)) {
        return false;
    }
    // Blank lines are kept, but a final line end adds no extra empty line: "a\n\nb\n" gives "a",
    // "" and "b". An empty file therefore gives no lines and still returns true, which lets the
    // caller tell an empty log from an unreadable one.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        lines.emplace_back(text, pos, end - pos);
        pos = end + 1;
    }
    return true;
}

bool StartsWithRange(const std::string& line, char low, char high) {
    return !line.empty() && line[0] >= low && line[0] <= high;
}

bool IsTimeOfDay(const std::string& text) {
    return text.find(':') != std::string::npos;
}

// What strace said on standard error about one trace: the pids it said it attached
// to ("strace: Process <pid> attached", "... attached with N threads"), and its other
// lines, detaches aside.
struct StraceSaid {
    std::set<std::string> attached;
    std::vector<std::string> other;
};

// Sorts strace's messages line by line. For "strace: Process 12 attached" the head is 16
// characters, so the digits start at 16 and end at 18, and "12" goes into the set. Under -f strace
// also announces new threads and children this way, so the set can hold more ids than were asked
// for.
StraceSaid ReadStraceErr(const std::string& err) {
    StraceSaid said;
    const std::string head = "strace: Process ";
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        if (line.compare(0, head.size(), head) == 0) {
            const std::size_t digits = head.size();
            const std::size_t end = line.find_first_not_of("0123456789", digits);
            // There must be at least one digit and something after the digits. A line that fails
            // this, or goes on with other words, is kept among the other lines, so its text can
            // still serve as a reason or warning.
            if (end != digits && end != std::string::npos) {
                // Only the nine characters of " attached" are compared, so the longer form
                // "attached with 3 threads" matches as well.
                if (line.compare(end, 9, " attached") == 0) {
                    said.attached.insert(line.substr(digits, end - digits));
                    continue;
                }
                if (line.compare(end, 9, " detached") == 0) {
                    continue;
                }
            }
        }
        said.other.push_back(line);
    }
    return said;
}

// The first of the blank-separated pids that strace never said it attached to; empty
// when it attached to all of them.
std::string MissedPid(const std::string& pids, const StraceSaid& said) {
    std::istringstream in(pids);
    std::string pid;
    while (in >> pid) {
        if (said.attached.count(pid) == 0) {
            return pid;
        }
    }
    return "";
}

// Why strace did not trace the pid: its line that names it (such as "strace: attach:
// ptrace(PTRACE_SEIZE, 12): No such process"), else its first other line.
std::string MissedReason(const std::string& pid, const StraceSaid& said) {
    for (const std::string& line : said.other) {
        const std::size_t at = line.find(pid);
        // The pid must not be part of a longer number: 12 is accepted in "(PTRACE_SEIZE, 12)" but
        // not in "312" or "120". The cast to unsigned char is needed because std::isdigit is
        // undefined for negative values.
        const bool whole = at != std::string::npos &&
                           (at == 0 || !std::isdigit(static_cast<unsigned char>(line[at - 1]))) &&
                           (at + pid.size() == line.size() ||
                            !std::isdigit(static_cast<unsigned char>(line[at + pid.size()])));
        if (whole) {
            return line;
        }
    }
    const std::string first = said.other.empty() ? "" : said.other.front();
    return "strace did not attach to pid " + pid + (first.empty() ? "" : ": " + first);
}

// strace's own warnings about a trace it made whole (a tracee's state it did not
// expect as it detached, such as "pid 12: entering, ptrace_syscall_info.op == 2"): told
// once, the first in full.
void TellWarnings(const std::string& what, const StraceSaid& said) {
    if (said.other.empty()) {
        return;
    }
    std::cout << kTag << what << " is whole; strace warned: " << said.other.front();
    // The first line has already been printed, so the count is one less: two lines give "and 1
    // more line", three give "and 2 more lines".
    if (said.other.size() > 1) {
        std::cout << " (and " << said.other.size() - 1 << " more line" << (said.other.size() > 2 ? "s" : "")
                  << ")";
    }
    std::cout << std::endl;
}

}  // namespace

// Checks the section step by step and stops at the first problem, telling it on standard error.
// The type of each setting is checked before its value is used, since RapidJSON's GetArray,
// GetUint and GetBool require the matching type. The duration and the details switch are stored
// only after all checks have passed.
bool SysCallCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    auto section = config.IsObject() ? config.FindMember("SysCallCollector") : config.MemberEnd();
    if (!config.IsObject() || section == config.MemberEnd() || !section->value.IsObject()) {
        std::cerr << kTag << "SysCallCollector param does not exist!" << std::endl;
        TellParam(kTag, "SysCallCollector", ParamType::kObject, FindSection(config, "SysCallCollector"));
        return false;
    }
    const rapidjson::Value& sec = section->value;
    const rapidjson::Value* process =
        CheckedMember(kTag, &sec, "SysCallCollector", "process", ParamType::kArray,
                      "Process list for SysCallCollector does not exist!",
                      "Invalid type of process! It should be array type!");
    if (process == nullptr) {
        return false;
    }
    // A time limit of 0 s means none to `timeout`: the trace would never end.
    static const ParamRule kDuration{"duration", ParamType::kUint,
                                     "a whole number of seconds from 1 to 4294967295", 1, 4294967295.0};
    const rapidjson::Value* duration = CheckedMember(kTag, &sec, "SysCallCollector", kDuration,
                                                     "Duration setting for SysCallCollector does not exist!",
                                                     "Invalid type of duration! It should be uint type!");
    if (duration == nullptr) {
        return false;
    }
    // CheckedMember covers presence and type here, and this covers the range. The upper bound is
    // the largest 32-bit unsigned value, so GetUint below can hold any accepted duration.
    if (!FitsParam(*duration, kDuration)) {
        std::cerr << kTag << "Invalid value of duration! It should be larger than 0!" << std::endl;
        TellParam(kTag, "SysCallCollector.duration", kDuration, duration);
        return false;
    }
    const rapidjson::Value* saveDetails =
        CheckedMember(kTag, &sec, "SysCallCollector", "saveDetailsToJson", ParamType::kBool,
                      "SaveDetailsToJson setting for SysCallCollector does not exist!",
                      "Invalid type of SaveDetailsToJson! It should be bool type!");
    if (saveDetails == nullptr) {
        return false;
    }
    if (process->Empty()) {
        std::cerr << kTag << "Process array is empty!" << std::endl;
        TellParam(kTag, "SysCallCollector.process", "a non-empty array of process names", process);
        return false;
    }
    std::size_t index = 0;
    for (const auto& p : process->GetArray()) {
        const std::string path = ParamPath("SysCallCollector.process", index++);
        if (!p.IsString()) {
            std::cerr << kTag << "Invalid type of process element! It should be string type!" << std::endl;
            TellParam(kTag, path, ParamType::kString, &p);
            return false;
        }
        // Built with the explicit length because a JSON string may hold an embedded NUL. A plain C
        // string copy would stop there and the check below would not see it.
        std::string processName(p.GetString(), p.GetStringLength());
        // The name becomes part of the log file name.
        if (processName.find('/') != std::string::npos || processName.find('\0') != std::string::npos) {
            std::cerr << kTag << "Invalid process name: " << processName << ", it must not contain '/'!"
                      << std::endl;
            TellParam(kTag, path, "a process name without \"/\"", &p);
            return false;
        }
        processNames_.push_back(processName);
    }
    duration_ = duration->GetUint();
    saveDetailsToJson_ = saveDetails->GetBool();
    return true;
}

bool SysCallCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                               const StopFlag* stopFlag) {
    outputDir_ = outputDir;
    // The steps are order-dependent: the directory step is handed rawDataDir_ and jsonDir_, and
    // the second step builds the log paths and the record path from them.
    return RunTimedSteps(
        outputDir, "[SysCallCollector]: ", "[SysCallCollector]",
        {RawDataDirStep(outputDir, layout::kSysCall, rawDataDir_, jsonDir_,
                        "Failed to create system call collecting directory!"),
         {"Failed to process system calling info!", [&] { return ProcessSysCallInfo(stopFlag); }}});
}

// Sets the fields that parsing and saving depend on, so that ParseSysCallSummary and
// SaveSysCallJson can work on given logs without a trace being run first.
void SysCallCollector::SetOutput(const std::string& jsonDir, const std::string& collectTime,
                                 bool saveDetails) {
    jsonDir_ = jsonDir;
    collectTime_ = collectTime;
    saveDetailsToJson_ = saveDetails;
}

// Runs one collection from time stamp to saved record. The stamp is taken first because it is part
// of both the log names and the record name, which ties them together. The result is true only
// when nothing was stopped, no record failed and the save succeeded.
bool SysCallCollector::ProcessSysCallInfo(const StopFlag* stopFlag) {
    if (!CheckedTimeStamp("[SysCallCollector]: ", "Failed to collect time!", collectTime_)) {
        return false;
    }
    if (StopRequested(stopFlag)) {
        std::cout << kTag << "Recieved stop signal, process will stop soon!" << std::endl;
        return false;
    }
    std::vector<SysCallRecord> records;
    bool stopped = false;
    if (!CollectSysCallInfo(records, stopFlag, stopped)) {
        return false;
    }
    ParseSysCallSummary(records);
    // The record is saved even after a stop or when some traces failed, so what was gathered is
    // kept. The failed flags are read after parsing because parsing can set them too, for an empty
    // or unreadable log.
    bool failed = !SaveSysCallJson(records);
    for (const auto& record : records) {
        failed = failed || record.failed;
    }
    return !stopped && !failed;
}

// Builds the trace command. `timeout` ends strace at the limit and kills it one second later if it
// is still there. -C gives both the single calls and the closing summary, -tt puts the time of day
// at the start of a call line and -T puts its cost at the end; OrganizeCallDetails relies on both
// positions. With -o, strace's own messages stay on standard error, apart from the trace, where
// ReadStraceErr looks for them.
Command SysCallCollector::StraceCommand(std::uint32_t seconds, const std::string& logPath,
                                        const std::string& pidText) {
    // strace writes the trace to the file it is handed as its standard output.
    Command line{"timeout", "-k",           "1s",          std::to_string(seconds) + "s",
                 "strace",  "-o",           "/dev/stdout", "-tt",
                 "-T",      "-C",           "-S",          "time",
                 "-U",      kStraceColumns, "-f",          "-p",
                 pidText};
    line.RedirectStdout(logPath, false);
    return line;
}

// Traces all processes at once and fills one record for each. Returns false only when no process
// was found; failed traces are marked in their records instead, so that one bad trace does not
// discard the others. The caller must pass `stopped` as false, since it is only ever raised here.
bool SysCallCollector::CollectSysCallInfo(std::vector<SysCallRecord>& records, const StopFlag* stopFlag,
                                          bool& stopped) {
    std::vector<std::pair<std::string, std::string>> pids;
    Utils::GetPidsByName("SysCallCollector", processNames_, pids);
    if (pids.empty()) {
        std::cout << kTag << "No legal processes to collect!" << std::endl;
        return false;
    }
    records.resize(pids.size());
    struct Trace {
        CommandResult result;
        double seconds{0.0};
    };
    // Sized before any thread starts and not resized later, because each thread holds a pointer to
    // its own element. No lock is needed: a thread writes only that element, and the results are
    // read after all joins.
    std::vector<Trace> traces(pids.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        std::cout << kTag << "Ready to collect " << pids[i].first << " system call info." << std::endl;
        records[i].name = pids[i].first;
        records[i].pids = pids[i].second;
        records[i].logPath = rawDataDir_ + resultName_ + "_" + pids[i].first + "_1_" + collectTime_ + ".log";
        // The configured duration as the limit (never 0 s, which `timeout` reads as none),
        // every pid of the name in one -p word, all their threads (-f); a stop request
        // interrupts the trace.
        Command line = StraceCommand(duration_, records[i].logPath, pids[i].second);
        line.StopOn(stopFlag);
        Trace* trace = &traces[i];
        // The command is captured by value since the local variable ends with this loop pass,
        // while the thread goes on. Running the traces in parallel makes them cover about the same
        // period rather than one after another.
        threads.emplace_back([line, trace] {
            const auto start = std::chrono::steady_clock::now();
            trace->result = RunTool(line);
            trace->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::string message = std::string(kTag) + "Save system call info about all those processes: [";
    std::size_t length = kListingStart;
    for (const auto& p : pids) {
        const std::string piece = p.first + "(pid: " + p.second + "),";
        length += piece.size();
        message += piece;
        if (length >= kListingWidth) {
            message += "\n";
        }
    }
    // Cuts from the last comma to the end, which also drops a line break added after the last
    // piece. The list is not empty here, so there is a comma to find.
    message.erase(message.rfind(','));
    std::cout << message << "]" << std::endl;
    double covered = 0.0;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const CommandResult& r = traces[i].result;
        // The traces ran side by side, so the time covered is the longest one and not the sum: 10
        // s and 4 s give 10 s.
        covered = std::max(covered, traces[i].seconds);
        records[i].seconds = traces[i].seconds;
        const StraceSaid said = ReadStraceErr(r.err);
        records[i].attached = !said.attached.empty();
        stopped = stopped || r.stopped;
        // A stopped trace is not marked as failed, so its log is still parsed and may reach the
        // record. ProcessSysCallInfo reports the stop through its own return value.
        if (r.stopped) {
            continue;
        }
        const std::string what = "strace of " + records[i].name + " (pid: " + records[i].pids + ")";
        if (!r.outputLost.empty()) {
            // The disk ran full: the log was taken back, and the trace is left out.
            records[i].failed = true;
            records[i].cutShort = true;
            ReportFailed(kTag, what, ToolReason(r));
            continue;
        }
        // A trace is whole when strace attached to every pid and ran to its time limit;
        // what else it said then is a warning. A pid it never attached to is a failed trace.
        const std::string missed = MissedPid(records[i].pids, said);
        if (r.started && r.status == kTimedOut && missed.empty()) {
            TellWarnings(what, said);
            continue;  // the whole duration traced
        }
        // Failed and cutShort differ: cutShort keeps the log from being parsed at all, while a
        // merely failed trace still gives its rows. Take pids "12 34" where only 12 was attached
        // and the limit was reached: the missed pid is 34, the record is failed, yet the rows from
        // 12 are saved.
        records[i].failed = true;
        if (r.started && r.status == 0 && missed.empty()) {
            // strace ends by itself only once every process it traced has ended.
            records[i].cutShort = true;
            ReportFailed(kTag, what,
                         "the process exited during its recording, after " + SecondsText(traces[i].seconds) +
                             " s of " + std::to_string(duration_) +
                             " s; its trace is left out of the record");
        } else if (r.started && r.status == kTimedOut) {
            ReportFailed(kTag, what, MissedReason(missed, said));  // it went on without that pid
        } else if (r.started && r.status == kKilled) {
            ReportFailed(kTag, what,
                         "strace did not end within 1 s of its time limit and was killed (status 137)");
        } else {
            ReportFailed(kTag, what, ToolReason(r));
        }
    }
    if (stopped) {
        std::string names;
        for (const auto& record : records) {
            names += (names.empty() ? "" : ", ") + record.name;
        }
        ReportStoppedEarly(
            outputDir_, "SysCallCollector",
            "traced " + SecondsText(covered) + " s of " + std::to_string(duration_) + " s (" + names + ")");
    }
    return true;
}

// Splits each log into summary lines, which start with a lowercase letter, and call lines, which
// start with a digit from a pid or time of day. The table's heading and total rows are dropped by
// their words, and its dashed rules match neither kind.
bool SysCallCollector::ParseSysCallSummary(std::vector<SysCallRecord>& records) const {
    for (auto& record : records) {
        if (record.cutShort) {
            continue;
        }
        const std::string quoted = Utils::QuoteShellWord(record.logPath);
        std::vector<std::string> lines;
        const bool readable = ReadLogLines(record.logPath, lines);
        std::vector<std::string> summary;
        std::vector<std::string> callLines;
        for (const auto& line : lines) {
            if (StartsWithRange(line, 'a', 'z')) {
                if (line.find("total") == std::string::npos && line.find("syscall") == std::string::npos) {
                    summary.push_back(line);
                }
            } else if (StartsWithRange(line, '0', '9')) {
                callLines.push_back(line);
            }
        }
        // Set before the log is judged, so a readable trace without any call still appears in the
        // record, as an empty list. SaveSysCallJson leaves out records that were not reached.
        record.parsed = true;
        if (!readable || summary.empty()) {
            std::cout << kTag << "cmd : grep -e ^[a-z] " << quoted << " | grep -E -v 'total|syscall' failed!"
                      << std::endl;
            // A trace without a summary is a process that completed no call: a true, empty
            // result once strace was attached. A log with nothing in it from a trace that
            // never attached is no trace at all, and is never shown as one.
            if (readable && lines.empty() && record.attached && !record.failed) {
                std::cout << kTag << "strace of " << record.name << " (pid: " << record.pids
                          << ") saw no system call in " << SecondsText(record.seconds) << " s" << std::endl;
            } else if ((!readable || lines.empty()) && !record.failed) {
                record.failed = true;
                ReportFailed(
                    kTag,
                    "strace of " + record.name + (record.pids.empty() ? "" : " (pid: " + record.pids + ")"),
                    readable ? "its log is empty" : "its log cannot be read");
            }
            continue;
        }
        for (auto line : summary) {
            Utils::SqueezeSpaces(line);
            std::vector<std::string> pieces;
            Utils::Split(line, " ", pieces);
            // strace prints nothing under errors when a call had none, so such a line has 7 pieces
            // instead of 8. The added "0" fills that last column.
            if (pieces.size() < g_sysCallColumns.size()) {
                pieces.emplace_back("0");
            }
            record.summaryRows.push_back(pieces);
            if (saveDetailsToJson_) {
                std::vector<std::pair<std::string, std::string>> details;
                if (!OrganizeCallDetails(callLines, quoted, pieces.front(), details)) {
                    std::cout << kTag << "organize details for function " << pieces.front() << " failed."
                              << std::endl;
                    return false;
                }
                // Added once for each summary row, in the same order, because SaveSysCallJson
                // pairs rows and details by index.
                record.callDetails.push_back(std::move(details));
            }
        }
        std::cout << kTag << "Organize info for process [" << record.name << "] sucessfully!" << std::endl;
    }
    return true;
}

// Collects start time and cost for the lines naming one call. "34 12:00:01.000002 read(3, ...) = 5
// <0.000012>" gives "12:00:01.000002" and "0.000012". Returns false only when no line names the
// call; lines that match but carry no cost are skipped, so an empty list can still be a success.
bool SysCallCollector::OrganizeCallDetails(const std::vector<std::string>& callLines,
                                           const std::string& logPath, const std::string& callName,
                                           std::vector<std::pair<std::string, std::string>>& details) {
    // The name matches anywhere in a line, as grep does: "read" also picks "pread64".
    bool matched = false;
    for (const auto& line : callLines) {
        if (line.find(callName) == std::string::npos) {
            continue;
        }
        matched = true;
        const std::vector<std::string> fields = memproc::Fields(line);
        if (fields.empty()) {
            continue;
        }
        // With several pids strace puts the pid before the time of day.
        std::string startTime = fields[0];
        if (fields.size() > 2 && memproc::IsPidText(fields[0]) && IsTimeOfDay(fields[1])) {
            startTime = fields[1];
        }
        const std::string& last = fields.back();
        if (last.size() < 2) {
            continue;
        }
        // Drops the angle brackets that -T puts around the cost: "<0.000012>" becomes "0.000012".
        // A line ending in "<unfinished ...>" has "...>" as its last field, which becomes ".." and
        // is left out; the cost is on the later line where the call resumes.
        const std::string cost = last.substr(1, last.size() - 2);
        if (Utils::IsNumber(cost)) {
            details.emplace_back(startTime, cost);
        }
    }
    if (!matched) {
        std::cout << kTag << "cmd : grep ^[0-9] " << logPath << " | grep " << Utils::QuoteShellWord(callName)
                  << " | awk '{print $1, $NF}' failed." << std::endl;
        return false;
    }
    return true;
}

// Builds one member per process name, holding an array of its summary rows. RapidJSON moves a
// value when it is added, so each row and call list is filled completely before it is added to its
// parent.
bool SysCallCollector::SaveSysCallJson(const std::vector<SysCallRecord>& records) const {
    rapidjson::Document doc;
    auto& alloc = doc.GetAllocator();
    rapidjson::Value content(rapidjson::kObjectType);
    for (const auto& record : records) {
        // Leaves out records that were not parsed, were cut short, or failed without giving a row.
        // A failed trace with rows is kept, and so is a good trace without rows, which shows that
        // the process made no call.
        if (!record.parsed || record.cutShort || (record.failed && record.summaryRows.empty())) {
            continue;
        }
        rapidjson::Value rows(rapidjson::kArrayType);
        for (std::size_t i = 0; i < record.summaryRows.size(); ++i) {
            const auto& pieces = record.summaryRows[i];
            rapidjson::Value row(rapidjson::kObjectType);
            for (std::size_t k = 0; k < g_sysCallColumns.size() && k < pieces.size(); ++k) {
                row.AddMember(JsonString(g_sysCallColumns[k], alloc),
                              JsonString(memproc::ValidUtf8(pieces[k]), alloc), alloc);
            }
            rapidjson::Value calls(rapidjson::kArrayType);
            if (i < record.callDetails.size()) {
                for (const auto& d : record.callDetails[i]) {
                    rapidjson::Value call(rapidjson::kObjectType);
                    call.AddMember("start_time", JsonString(d.first, alloc), alloc);
                    call.AddMember("time_cost", JsonString(d.second, alloc), alloc);
                    calls.PushBack(call, alloc);
                }
            } else {
                // Without details, everyCall holds a single empty object, so the key is present in
                // each row whether or not details were asked for.
                calls.PushBack(rapidjson::Value(rapidjson::kObjectType), alloc);
            }
            row.AddMember("everyCall", calls, alloc);
            rows.PushBack(row, alloc);
        }
        content.AddMember(JsonString(memproc::ValidUtf8(record.name), alloc), rows, alloc);
    }
    if (content.MemberCount() == 0) {
        std::cerr << kTag << "No process gave system call info, no record written!" << std::endl;
        // Having nothing to write is not a failure of the save itself; ProcessSysCallInfo checks
        // the records' failed flags separately.
        return true;
    }
    const std::string file = jsonDir_ + resultName_ + "_1_" + collectTime_ + ".data";
    OutputWriter output(kTag);
    if (!memproc::WriteRecord(output, file, resultName_, collectTime_, kEventId, content, doc)) {
        return false;
    }
    std::cout << kTag << "Save json file : " << file << " sucessfully!" << std::endl;
    return true;
}

}  // namespace kibo
