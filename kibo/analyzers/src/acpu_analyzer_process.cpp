// The abnormal log (the scheduler's tables of abnormal events and their thresholds)
// and the process log (priority, status, event counts and thread groups).
#include <iostream>
#include <set>

#include "kibo/analyzers/acpu_analyzer.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

const char kTag[] = "[AcpuAnalyzer] ";

// Describes one table of abnormal events: the log section it stands in, the key its results are
// stored under, the zero-based comma field that holds the pid, and the section with its threshold.
struct AbnormalKind {
    const char* section;
    const char* kind;
    std::size_t pidField;
    const char* thresholdSection;
    bool counted;  // one of the three kinds of the top-3 lists
};

// Each pidField must stay at 1 or above: the readers test only that this field exists and then
// also use field 1.
const AbnormalKind kAbnormalKinds[] = {
    {"node_sched_proc_abnormal_event", "thread_proc", 15, "node_sched_proc_abnormal_time_in_microsecond",
     true},
    {"node_sched_publish_in_kernel_abnormal_event", "kernel_proc", 5,
     "node_sched_publish_in_kernel_abnormal_time_in_microsecond", false},
    {"node_sched_publish_subscribe_abnormal_event", "subs_proc", 15,
     "node_sched_publish_subscribe_abnormal_time_in_microsecond", true},
    {"node_sched_publish_syscall_abnormal_event", "syscall_proc", 4,
     "node_sched_publish_syscall_abnormal_time_in_microsecond", false},
    {"node_sched_wakeup_abnormal_event", "wakeup_proc", 15, "node_sched_wakeup_abnormal_time_in_microsecond",
     true},
};

// Event lines start after the two header lines of a frame.
constexpr std::size_t kFirstEventLine = 2;

void FailContent(const std::string& section) {
    std::cerr << kTag << "Fail to analyze " << section << " content." << std::endl;
}

}  // namespace

// Counts over all processes, for the kinds marked as counted. A kind whose section is broken is
// reported and the next one still runs; only an unreadable log gives false.
bool AcpuAnalyzer::AnalyzeAbnormal(const AcpuProcessInfo& target) {
    std::vector<std::string> names;
    for (const AbnormalKind& kind : kAbnormalKinds) {
        if (kind.counted) {
            names.emplace_back(kind.section);
        }
    }
    SectionMap sections;
    if (!ReadLogSections(acpu::kAbnormalLogPrefix + target.name + "_", names, sections)) {
        std::cerr << kTag << "parse abnormal info file failed." << std::endl;
        return false;
    }
    for (const AbnormalKind& kind : kAbnormalKinds) {
        if (kind.counted && !CountAbnormalKind(kind.kind, kind.pidField, sections[kind.section])) {
            FailContent(kind.section);
        }
    }
    return true;
}

// Counts distinct events per pid over all frames of the section. A line with too few fields ends
// the count with false, but what was counted before it stays in the store.
bool AcpuAnalyzer::CountAbnormalKind(const std::string& kind, std::size_t pidField, const Lines& section) {
    auto& counts = store_.abnormalCounts[kind];
    counts.clear();
    std::vector<Lines> frames;
    SplitFrames(section, frames);
    // A missing or empty section is reported like a broken one.
    if (frames.empty()) {
        return false;
    }
    // The same event stands in every frame that sampled the table while it lasted.
    std::set<std::uint64_t> seen;
    for (const Lines& frame : frames) {
        // A frame of exactly two lines is accepted and adds nothing; a shorter one ends the count.
        if (frame.size() < kFirstEventLine) {
            return false;
        }
        for (std::size_t i = kFirstEventLine; i < frame.size(); ++i) {
            std::vector<std::string> fields;
            Utils::Split(frame[i], ",", fields);
            if (fields.size() <= pidField) {
                return false;
            }
            std::uint64_t identity = 0;
            std::uint64_t pid = 0;
            // A number too large for 64 bits is no number: the line is skipped.
            if (!Utils::IsDigits(fields[1]) || !Utils::IsDigits(fields[pidField]) ||
                !Utils::StrToUint64(fields[1], identity) || !Utils::StrToUint64(fields[pidField], pid)) {
                continue;
            }
            // Field 1 identifies an event. If event 900 of pid 42 stands in two frames and event
            // 950 of pid 42 in one, pid 42 is counted twice, not three times.
            if (!seen.insert(identity).second) {
                continue;
            }
            auto found = counts.find(static_cast<std::uint32_t>(pid));
            if (found == counts.end()) {
                // The text joins the pid and the last field of the first event seen for that pid,
                // such as "42:" followed by that field. Later events only raise the number.
                counts[static_cast<std::uint32_t>(pid)] = {1, fields[pidField] + ":" + fields.back()};
            } else {
                ++found->second.times;
            }
        }
    }
    return true;
}

// Looks at the target's own pid, unlike AnalyzeAbnormal, and covers all the kinds instead of the
// counted ones. It reads the same log again because it also needs the other event sections and the
// thresholds.
bool AcpuAnalyzer::AnalyzeProcessAbnormal(const AcpuProcessInfo& target) {
    std::vector<std::string> names;
    for (const AbnormalKind& kind : kAbnormalKinds) {
        names.emplace_back(kind.section);
    }
    for (const AbnormalKind& kind : kAbnormalKinds) {
        names.emplace_back(kind.thresholdSection);
    }
    SectionMap sections;
    if (!ReadLogSections(acpu::kAbnormalLogPrefix + target.name + "_", names, sections)) {
        std::cerr << kTag << "parse abnormal info file failed." << std::endl;
        return false;
    }
    const std::string pidText = std::to_string(target.pid);
    for (const AbnormalKind& kind : kAbnormalKinds) {
        if (!TakeStartTimes(kind.kind, kind.pidField, sections[kind.section], pidText)) {
            FailContent(kind.section);
        }
    }
    // The threshold is the first line of the last frame, kept as text under a key such as
    // "thread_proc_threshold". Without a frame the kind gets no entry.
    for (const AbnormalKind& kind : kAbnormalKinds) {
        Lines frame;
        TakeLastFrame(sections[kind.thresholdSection], frame);
        if (frame.empty()) {
            FailContent(kind.thresholdSection);
        } else {
            store_.thresholds[std::string(kind.kind) + "_threshold"] = frame.front();
        }
    }
    return true;
}

// Uses the last frame alone, where CountAbnormalKind goes through all of them, so an event that
// has already left the table is not listed.
bool AcpuAnalyzer::TakeStartTimes(const std::string& kind, std::size_t pidField, const Lines& section,
                                  const std::string& pidText) {
    Lines frame;
    TakeLastFrame(section, frame);
    // Tested before the list of this kind is touched, so a frame without both header lines leaves
    // the stored times as they were.
    if (frame.size() < kFirstEventLine) {
        return false;
    }
    auto& times = store_.abnormalStartTimes[kind];
    times.clear();
    for (std::size_t i = kFirstEventLine; i < frame.size(); ++i) {
        std::vector<std::string> fields;
        Utils::Split(frame[i], ",", fields);
        // Ends the kind with false, but the start times found on earlier lines stay.
        if (fields.size() <= pidField) {
            return false;
        }
        // Text against text: a pid written 042 is not the process 42.
        if (fields[pidField] == pidText) {
            // Field 1, which CountAbnormalKind uses to tell events apart, is kept here as the
            // start time.
            times.push_back(fields[1]);
        }
    }
    return true;
}

// The id and name are stored before the log is read. If reading fails, Analyze clears the store,
// so no record with these two alone is written.
bool AcpuAnalyzer::AnalyzeProcess(const AcpuProcessInfo& target) {
    store_.procScalars["id"] = std::to_string(target.pid);
    store_.procScalars["name"] = target.name;
    SectionMap sections;
    if (!ReadLogSections(acpu::kProcessLogPrefix + target.name + "_",
                         {"proc_pri", "proc_status", "proc_event_num", "proc_group_list"}, sections)) {
        std::cerr << kTag << "parse process info file failed." << std::endl;
        return false;
    }
    ReadProcessSections(sections);
    return true;
}

// Each section is read on its own, and a broken one is reported without stopping those after it.
// The group list comes last because its failure returns at once.
void AcpuAnalyzer::ReadProcessSections(SectionMap& sections) {
    const Lines& pri = sections["proc_pri"];
    for (std::size_t i = 0; i < pri.size(); ++i) {
        // Only the first marker counts, so the priority is the one of the first cycle. A section
        // without a marker gives neither a value nor a message.
        if (pri[i] == acpu::kCycleMarker) {
            if (i + 1 < pri.size()) {
                store_.procScalars["pri"] = pri[i + 1];
            } else {
                std::cerr << kTag << "Fail to analyze proc pri content." << std::endl;
            }
            break;
        }
    }

    const Lines& status = sections["proc_status"];
    for (std::size_t i = 0; i < status.size(); ++i) {
        // Every marker adds the line after it, giving one status per cycle. A marker on the last
        // line has nothing after it and is reported.
        if (status[i] != acpu::kCycleMarker) {
            continue;
        }
        if (i + 1 == status.size()) {
            std::cerr << kTag << "Fail to analyze proc status content." << std::endl;
            break;
        }
        store_.procSeries["status"].push_back(status[i + 1]);
    }

    std::vector<Lines> frames;
    SplitFrames(sections["proc_event_num"], frames);
    for (const Lines& frame : frames) {
        // A short frame ends the series there, and the points of the frames before it stay.
        if (frame.size() < 2) {
            std::cerr << kTag << "Fail to analyze proc event num content." << std::endl;
            break;
        }
        std::vector<std::string> fields;
        Utils::Split(frame[1], ",", fields);
        // Both series grow together or not at all, so the same index always means the same frame.
        // A frame whose second line does not give two fields is left out of both.
        if (fields.size() == 2) {
            store_.procSeries["publish_events"].push_back(fields[0]);
            store_.procSeries["sched_events"].push_back(fields[1]);
        }
    }

    Lines groups;
    TakeLastFrame(sections["proc_group_list"], groups);
    // The first line is skipped as a header, so at least one more is needed for a group.
    if (groups.size() < 2) {
        std::cerr << kTag << "Fail to analyze proc group list content." << std::endl;
        return;
    }
    for (std::size_t i = 1; i < groups.size(); ++i) {
        std::vector<std::string> fields;
        Utils::Split(groups[i], ",", fields);
        // Of the eight fields only 0, 1 and 3 are stored; a line cut into another number of fields
        // is dropped.
        if (fields.size() == 8) {
            store_.threadGroupTable.push_back(
                {{"id", fields[0]}, {"sched_type", fields[1]}, {"thread_num", fields[3]}});
        }
    }
}

}  // namespace kibo
