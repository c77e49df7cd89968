// The core log (resources of the node, the process list, resources per ACPU core) and
// the event log (event counts and times of each sampling pass).
#include <iostream>
#include <utility>

#include "kibo/analyzers/acpu_analyzer.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

const char kTag[] = "[AcpuAnalyzer] ";
const char kNodeEventResource[] = "node_event_resource";
const char kProcList[] = "proc_list";
const char kCpuEventResource[] = "cpu_event_resource";
const char kNodeEventSummary[] = "node_event_summary";
const char kEventTableHeader[] = "event id,publish event num,sched event num";
constexpr std::size_t kMinEventFrameLines = 16;

// One value to pick out of an event frame: the text after label on the zero-based line, stored
// under key.
struct LabelledLine {
    const char* key;
    std::size_t line;
    const char* label;
};

// Looked up in each frame, so a series grows by one point per sampling pass.
const LabelledLine kEventSeries[] = {
    {"soc_publish_events", 0, "publish_event_num "},
    {"soc_sched_events", 1, "sched_event_num "},
    {"soc_wakeup_events", 2, "wakeup_event_num "},
};

// Looked up in the last frame alone. The labels repeat, so only the line number tells one pair of
// times from another.
const LabelledLine kEventTimes[] = {
    {"soc_pub_in_kernel_ave_time", 7, "ave time(us) "}, {"soc_pub_in_kernel_max_time", 8, "max time(us) "},
    {"soc_pub_sys_call_ave_time", 4, "ave time(us) "},  {"soc_pub_sys_call_max_time", 5, "max time(us) "},
    {"soc_sched_ave_time", 13, "ave time(us) "},        {"soc_sched_max_time", 14, "max time(us) "},
    {"soc_wakeup_ave_time", 10, "ave time(us) "},       {"soc_wakeup_max_time", 11, "max time(us) "},
};

}  // namespace

// Only an unreadable log gives false. A section with unexpected content is reported and left out,
// and the rest of the record is still filled.
bool AcpuAnalyzer::AnalyzeCore(const AcpuProcessInfo& target) {
    SectionMap sections;
    if (!ReadLogSections(acpu::kCoreLogPrefix + target.name + "_",
                         {kNodeEventResource, kProcList, kCpuEventResource}, sections)) {
        std::cerr << kTag << "parse core info file failed." << std::endl;
        return false;
    }

    Lines frame;
    TakeLastFrame(sections[kNodeEventResource], frame);
    std::vector<std::string> fields;
    // With fewer than two lines fields stays empty, so the size test below reports that case as
    // well.
    if (frame.size() >= 2) {
        Utils::Split(frame[1], ":", fields);
    }
    if (fields.size() == 6) {
        store_.socScalars["soc_resource_total"] = fields[0];
        store_.socScalars["soc_cur_use"] = fields[1];
        store_.socScalars["soc_max_use"] = fields[4];
        store_.socScalars["soc_fail_appli"] = fields[5];
    } else {
        std::cerr << kTag << "Fail to analyze node event resource content." << std::endl;
    }

    // One buffer serves all three sections, so it is emptied before the next one is taken.
    frame.clear();
    TakeLastFrame(sections[kProcList], frame);
    if (frame.empty()) {
        std::cerr << kTag << "Fail to analyze proc list content." << std::endl;
    }
    for (const std::string& line : frame) {
        if (!MatchProcListLine(line)) {
            continue;
        }
        fields.clear();
        Utils::Split(line, ",", fields);
        // The third field is not recorded. A line with another number of fields is dropped without
        // a message.
        if (fields.size() == 5) {
            store_.procListTable.push_back({{"pid", fields[0]},
                                            {"name", fields[1]},
                                            {"publish_events", fields[3]},
                                            {"sched_events", fields[4]}});
        }
    }

    frame.clear();
    TakeLastFrame(sections[kCpuEventResource], frame);
    // The first line of the frame is passed over below, so at least two are needed for one core.
    if (frame.size() < 2) {
        std::cerr << kTag << "Fail to analyze cpu event resource content." << std::endl;
        return true;
    }
    for (std::size_t i = 1; i < frame.size(); ++i) {
        fields.clear();
        Utils::Split(frame[i], ",", fields);
        std::uint64_t id = 0;
        // The digit test comes before the conversion, and both ends of the range count: with
        // deMin_ 2 and deMax_ 5, core 5 is kept and core 6 skipped. The line "3,8:1:0:0:4:0" gives
        // core 3 a total of 8, current use 1, maximum 4 and no failures.
        if (fields.size() != 2 || !Utils::IsDigits(fields[0]) || !Utils::StrToUint64(fields[0], id) ||
            id < static_cast<std::uint64_t>(deMin_) || id > static_cast<std::uint64_t>(deMax_)) {
            continue;
        }
        std::vector<std::string> values;
        Utils::Split(fields[1], ":", values);
        if (values.size() != 6) {
            continue;
        }
        store_.cpuTable.push_back({{"id", fields[0]},
                                   {"resource_total", values[0]},
                                   {"cur_use", values[1]},
                                   {"max_use", values[4]},
                                   {"fail_appli", values[5]}});
    }
    return true;
}

// Needs at least one frame, because the times and the event table come from frames.back(). The
// flag ok is carried over from frame to frame and into the times, so one failed lookup also keeps
// the event table from being read.
bool AcpuAnalyzer::ReadEventFrames(const std::vector<Lines>& frames) {
    bool ok = true;
    for (const Lines& frame : frames) {
        // A frame too short ends the analysis: the values of the frames before stay.
        if (frame.size() < kMinEventFrameLines) {
            return false;
        }
        // After a failed lookup every later value is the empty text.
        for (const LabelledLine& series : kEventSeries) {
            std::string value;
            if (ok) {
                ok = TextAfter(frame[series.line], series.label, value);
            }
            // Pushed even after a failure, so the three series keep the same length. If the sched
            // lookup fails in the second of three frames, wakeup gets an empty text there and all
            // three get one for the third.
            store_.socSeries[series.key].push_back(value);
        }
    }
    const Lines& last = frames.back();
    for (const LabelledLine& time : kEventTimes) {
        std::string value;
        if (ok) {
            ok = TextAfter(last[time.line], time.label, value);
        }
        store_.socScalars[time.key] = value;
    }
    if (!ok) {
        return false;
    }
    // Rows start after the exact header line and end at the first empty line. A frame without that
    // header leaves the table empty and still counts as read.
    bool inTable = false;
    for (const std::string& line : last) {
        if (!inTable) {
            inTable = line == kEventTableHeader;
            continue;
        }
        if (line.empty()) {
            break;
        }
        std::vector<std::string> fields;
        Utils::Split(line, ", ", fields);
        if (fields.size() == 3) {
            store_.eventTable.push_back(
                {{"id", fields[0]}, {"publish_events", fields[1]}, {"sched_events", fields[2]}});
        }
    }
    return true;
}

bool AcpuAnalyzer::AnalyzeEvent(const AcpuProcessInfo& target) {
    SectionMap sections;
    if (!ReadLogSections(acpu::kEventLogPrefix + target.name + "_", {kNodeEventSummary}, sections)) {
        std::cerr << kTag << "parse event info file failed." << std::endl;
        return false;
    }
    std::vector<Lines> frames;
    SplitFrames(sections[kNodeEventSummary], frames);
    // The emptiness test has to stand first, since ReadEventFrames may not be given an empty list.
    // Content that cannot be read is only reported, so the target keeps the values stored up to
    // that point.
    if (!frames.empty() && ReadEventFrames(frames)) {
        return true;
    }
    std::cerr << kTag << "Fail to analyze node event summary content." << std::endl;
    return true;
}

}  // namespace kibo
