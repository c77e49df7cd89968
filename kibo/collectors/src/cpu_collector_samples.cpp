// The CPU usage collector: top and ps output cut into samples, and the usage records.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string_view>

#include "kibo/collectors/cpu_collector.h"
#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/process_line.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[CpuCollector] ";

// Cuts at blanks through Utils::Split, which drops empty pieces, so a run of padding blanks
// between two columns does not shift the index of the later ones.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    Utils::Split(line, " ", fields);
    return fields;
}

// Only blanks count as empty here, so a line of spaces has no fields although line.empty() is
// false for it. The loops below choose between the two tests on purpose.
bool HasFields(const std::string& line) {
    return line.find_first_not_of(' ') != std::string::npos;
}

// The first field of a line, empty for a line without fields; a view
// into the line, which outlives it.
std::string_view FirstField(const std::string& line) {
    const std::size_t begin = line.find_first_not_of(' ');
    if (begin == std::string::npos) {
        return {};
    }
    const std::size_t end = line.find(' ', begin);
    return std::string_view(line).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Tells process rows, which start with a pid, from headings and summary lines. Line ends are
// accepted beside digits so that a pid at the very end of an untrimmed line still counts; empty
// text is refused, so a blank line is no process row.
bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789\n\r") == std::string_view::npos;
}

// On failure the name keeps its old value, and the callers return before they store a sample.
bool LogName(const char* prefix, const char* failure, std::string& name) {
    std::string stamp;
    if (!Utils::GetCurrentTimeStamp(stamp)) {
        std::cerr << kTag << failure << std::endl;
        return false;
    }
    name = std::string(prefix) + stamp + ".log";
    return true;
}

// The time of sample k: base plus interval x k seconds, truncated to milliseconds.
bool SampleTime(std::uint64_t baseMs, double interval, std::uint32_t k, std::string& out) {
    // With an interval of 0.5 s, sample 3 lies 0.5 x 3 x 1000 = 1500 ms after the base; an offset
    // of 1.5 ms would become 1 ms.
    const double offset = std::trunc(interval * static_cast<double>(k) * 1000.0);
    const double total = static_cast<double>(baseMs) + offset;
    // The range has to be checked before the cast below, because converting a negative, infinite
    // or too large double to an unsigned integer is undefined. The limit of 9.0e15 lies under
    // 2^53, so each whole millisecond up to it is exact in a double.
    if (!std::isfinite(total) || total < 0.0 || total > 9.0e15) {
        std::cerr << kTag << "The time of sample " << k << " is out of range!" << std::endl;
        return false;
    }
    return Utils::TimeStampToString(static_cast<std::uint64_t>(total), out);
}

// The top iterations among the lines: each starts with its "top" line.
std::uint32_t Iterations(const std::vector<std::string>& lines) {
    std::uint32_t n = 0;
    for (const std::string& line : lines) {
        n += FirstField(line) == "top" ? 1U : 0U;
    }
    return n;
}

// Drops every line from the start of iteration n on.
void KeepIterations(std::vector<std::string>& lines, std::uint32_t n) {
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The count goes up only on "top" lines, since && skips the increment otherwise. With n =
        // 1 the first such line compares 0 with 1 and stays, the second compares 1 with 1 and is
        // cut along with what follows. With n or fewer iterations nothing is dropped.
        if (FirstField(lines[i]) == "top" && seen++ == n) {
            lines.resize(i);
            return;
        }
    }
}

// The process row with the thread rows of its pid, when the listing has them.
ProcInfo WithThreads(const std::string& line, const std::string& pid,
                     const std::map<std::string, std::vector<std::string>>& threads) {
    ProcInfo info;
    info.procLine_ = line;
    auto it = threads.find(pid);
    if (it != threads.end()) {
        info.threadLines_ = it->second;
    }
    return info;
}

}  // namespace

// Reports a base that cannot be parsed or a time out of range as false, which suits the records;
// the logs use SampleTimeForLog, which gives a string in every case.
bool CpuCollector::GetSampleTimeStamp(const std::string& base, std::uint32_t k, std::string& out) const {
    std::uint64_t baseMs = 0;
    return Utils::StringToTimeStamp(base, baseMs) && SampleTime(baseMs, param_.interval_, k, out);
}

std::string CpuCollector::SampleTimeForLog(const std::string& base, std::uint32_t k) const {
    std::uint64_t baseMs = 0;
    if (!Utils::StringToTimeStamp(base, baseMs)) {
        // A base that cannot be parsed counts as 0, so the samples still get headings spaced by
        // the interval.
        baseMs = 0;
    }
    std::string out;
    if (!SampleTime(baseMs, param_.interval_, k, out)) {
        // An empty string still fills entry 0 of the sample, so the lines after it keep the
        // positions that GetCpuInfoList relies on.
        out.clear();
    }
    return out;
}

// Cuts the three top outputs, the ps listings and their times to the same number of samples, so
// that index k means the same sample in each of them. With a count of 5, iterations of 5, 4 and 5,
// and 5 listings, n is 4 and the fifth sample is dropped everywhere. It has to run before the
// lines are split, because the samples are copies.
std::uint32_t CpuCollector::KeepCompleteSamples(CpuData& data) {
    const std::uint32_t listings = static_cast<std::uint32_t>(data.listingTimeStamps_.size());
    const std::uint32_t n =
        std::min({data.count_, Iterations(data.topGlobalLines_), Iterations(data.topCoresLines_),
                  Iterations(data.topThreadLines_), listings});
    KeepIterations(data.topGlobalLines_, n);
    KeepIterations(data.topCoresLines_, n);
    KeepIterations(data.topThreadLines_, n);
    // Each listing ends with its empty line.
    std::uint32_t ended = 0;
    // The n-th empty line itself is kept, because SplitTop10Processes and SelectProcessesFromPs
    // close a group only when they meet one.
    for (std::size_t i = 0; i < data.psLines_.size(); ++i) {
        if (data.psLines_[i].empty() && ++ended == n) {
            data.psLines_.resize(i + 1);
            break;
        }
    }
    // The loop above cannot handle this case: ended is at least 1 when it is compared, so it never
    // equals 0.
    if (n == 0) {
        data.psLines_.clear();
    }
    data.listingTimeStamps_.resize(n);
    // The thread map of the last listing must follow the cut, so it is taken again from the last
    // one kept. The test for 0 avoids calling back() on an empty vector.
    if (data.listingThreads_.size() > n) {
        data.listingThreads_.resize(n);
        data.processThreads_ =
            n == 0 ? std::map<std::string, std::vector<std::string>>() : data.listingThreads_.back();
    }
    return n;
}

// Cuts the top output into one sample per iteration: entry 0 is the time, the non-blank lines
// follow. ExtractGlobalInfo and ExtractSelectedProcesses read these samples, so they have to run
// after it.
void CpuCollector::SplitUsageSamples() {
    if (!LogName(layout::kCpuUsagePrefix, "Failed to get CPU info time stamp!", usageLogName_)) {
        return;
    }
    Sample open{globalTimeStamp_};
    // The first sample carries the base time itself, so the computed times begin with sample 1.
    std::uint32_t k = 1;
    bool firstLine = true;
    for (const std::string& line : cpuData_.topGlobalLines_) {
        if (!HasFields(line)) {
            continue;
        }
        // A "top" line closes the sample before it. The first line is exempt, or a sample holding
        // nothing but its time would be stored ahead of the real ones.
        if (!firstLine && FirstField(line) == "top") {
            usageSamples_.push_back(std::move(open));
            open = Sample{SampleTimeForLog(globalTimeStamp_, k)};
            ++k;
        }
        open.push_back(line);
        firstLine = false;
    }
    // No "top" line follows the last iteration, so its sample is stored here. Without any input
    // lines this leaves one sample with only its time.
    usageSamples_.push_back(std::move(open));
}

// Keeps at most ten thread rows per iteration, in the order top printed them; summary and heading
// lines fail the digit test and are left out.
void CpuCollector::SplitThreadSamples() {
    if (!LogName("cpu_thread_1_", "Failed to get thread info time stamp!", threadLogName_)) {
        return;
    }
    Sample open{threadTimeStamp_};
    std::uint32_t k = 1;
    std::uint32_t n = 0;
    bool firstLine = true;
    for (const std::string& line : cpuData_.topThreadLines_) {
        if (!HasFields(line)) {
            continue;
        }
        const std::string_view first = FirstField(line);
        if (first == "top" && !firstLine) {
            threadSamples_.push_back(std::move(open));
            open = Sample{SampleTimeForLog(threadTimeStamp_, k)};
            ++k;
            // The limit applies to each iteration, so the count restarts; n runs from 0 to 9 while
            // rows are taken, which makes ten.
            n = 0;
        } else if (n <= 9 && AllDigits(first)) {
            open.push_back(line);
            ++n;
            firstLine = false;
        }
    }
    threadSamples_.push_back(std::move(open));
}

// Group k holds the first ten lines of listing k; a listing with no lines gives an
// empty group, so that every group stays with the sample of its listing.
void CpuCollector::SplitTop10Processes() {
    std::string stamp;
    if (!CheckedTimeStamp(kTag, "Failed to get top 10 process info time stamp!", stamp)) {
        return;
    }
    // The groups serve only the JSON records. Without them GetTop10ProcInfo finds k out of range
    // and returns an empty list.
    if (!param_.jsonOutput_) {
        return;
    }
    Sample group;
    std::uint32_t n = 0;
    for (const std::string& line : cpuData_.psLines_) {
        if (line.empty()) {
            top10Groups_.push_back(std::move(group));
            // A moved-from vector has an unspecified content, so it is cleared before the next
            // listing fills it.
            group.clear();
            n = 0;
        } else if (n <= 9) {
            group.push_back(line);
            ++n;
        }
    }
}

// Keeps the summary part of each usage sample by dropping the "PID" heading and the process rows.
// GetCpuInfoList later reads a fixed position in the result, so a change to what is dropped here
// moves the line it finds.
void CpuCollector::ExtractGlobalInfo() {
    if (!LogName(layout::kCpuGlobalPrefix, "Failed to get CPU global info time stamp!", globalLogName_)) {
        return;
    }
    for (std::uint32_t i = 0; i < usageSamples_.size(); ++i) {
        Sample sample{SampleTimeForLog(globalTimeStamp_, i)};
        for (const std::string& line : usageSamples_[i]) {
            if (HasFields(line)) {
                const std::string_view first = FirstField(line);
                // An all-digit first field also drops a time written as plain digits at the head
                // of the usage sample; the new sample already starts with its own.
                if (AllDigits(first) || first == "PID") {
                    continue;
                }
            }
            sample.push_back(line);
        }
        globalSamples_.push_back(std::move(sample));
    }
}

void CpuCollector::ExtractCoresInfo() {
    if (!LogName(layout::kCpuCoresPrefix, "Failed to get CPU cores info time stamp!", coreLogName_)) {
        return;
    }
    Sample open{coresTimeStamp_};
    std::uint32_t k = 1;
    bool firstLine = true;
    for (const std::string& line : cpuData_.topCoresLines_) {
        if (line.empty()) {
            continue;
        }
        if (!firstLine && HasFields(line) && FirstField(line) == "top") {
            coresSamples_.push_back(std::move(open));
            open = Sample{SampleTimeForLog(coresTimeStamp_, k)};
            ++k;
        }
        // Each "%" begins a new piece, so a line that shows two CPUs side by side gives one entry
        // for each, and "%Cpu0 : ..." turns into "Cpu0 : ...", the form GetCpuInfoList takes
        // apart.
        Utils::Split(line, "%", open);
        firstLine = false;
    }
    coresSamples_.push_back(std::move(open));
}

// Picks the rows of the configured processes out of the usage samples, giving one selected sample
// per usage sample even when nothing matched. It also resets nameMatched_, which
// ReportUnmatchedNames reads, so the report has to come after it.
void CpuCollector::ExtractSelectedProcesses() {
    selectedSamples_.clear();
    nameMatched_.assign(param_.processes_.size(), false);
    if (!LogName("cpu_selected_processes_1_", "Failed to get process info time stamp!", selectedLogName_)) {
        return;
    }
    Sample open{globalTimeStamp_};
    std::uint32_t i = 1;
    for (const Sample& usage : usageSamples_) {
        for (const std::string& line : usage) {
            if (!AllDigits(FirstField(line))) {
                continue;  // not a process line
            }
            const std::string_view command = process_line::Command(line, process_line::kTopColumns);
            // A line can start with digits and still be no process row, such as a time made of
            // digits; the lack of a command tells them apart.
            if (command.empty()) {
                continue;
            }
            for (std::size_t n = 0; n < param_.processes_.size(); ++n) {
                // The search goes on after a match so that each name that fits is marked as found.
                // A row that fits two names is therefore added twice here, whereas
                // SelectProcessesFromPs adds it once.
                if (Selects(n, FirstField(line), command)) {
                    open.push_back(line);
                    nameMatched_[n] = true;
                }
            }
        }
        selectedSamples_.push_back(std::move(open));
        // The time for the next sample is prepared ahead; the one prepared after the last usage
        // sample is never stored.
        open = Sample{SampleTimeForLog(globalTimeStamp_, i)};
        ++i;
    }
    if (param_.jsonOutput_) {
        SelectProcessesFromPs();
    }
}

// Group k holds the selected lines of listing k, empty when none of the processes
// ran then.
void CpuCollector::SelectProcessesFromPs() {
    Sample group;
    for (const std::string& line : cpuData_.psLines_) {
        if (!HasFields(line)) {
            selectedGroups_.push_back(std::move(group));
            group.clear();
            continue;
        }
        std::vector<std::string_view> columns;
        std::string_view command;
        // Only a line that Cut accepts has its columns read: column 0 is the user and column 1 the
        // pid that Selects needs.
        if (!process_line::Cut(line, process_line::kPsColumns, columns, command)) {
            continue;
        }
        bool selected = false;
        for (std::size_t n = 0; n < param_.processes_.size(); ++n) {
            if (Selects(n, columns[1], command)) {
                nameMatched_[n] = true;
                selected = true;
            }
        }
        if (selected) {
            group.push_back(line);
        }
    }
}

// Writes the configured name over the command of each row whose pid was found for that name, in
// both the top and the ps lines. It must run before the lines are split, since the samples hold
// copies that would keep the old command.
void CpuCollector::NameConfiguredProcesses() {
    // pid -> the configured name; the longest where several names found the same pid.
    std::map<std::string, std::string_view> names;
    for (std::size_t i = 0; i < cpuData_.namedPids_.size() && i < param_.processes_.size(); ++i) {
        const std::string& name = param_.processes_[i];
        // A line feed would split the line of a log.
        if (name.empty() || name.find_first_of("\n\r") != std::string::npos) {
            continue;
        }
        for (const std::string& pid : cpuData_.namedPids_[i]) {
            std::string_view& named = names[pid];
            // A new map entry starts as an empty view, so the first name always replaces it; after
            // that only a strictly longer one does. For "app" and then "app_main" the second wins,
            // and of two equally long names the earlier stays. The views point into
            // param_.processes_, which does not change meanwhile.
            if (named.size() < name.size()) {
                named = name;
            }
        }
    }
    if (names.empty()) {
        return;
    }
    auto giveName = [&names](std::string& line, std::size_t pidColumn, std::size_t columnsBefore) {
        std::vector<std::string_view> columns;
        std::string_view command;
        if (!process_line::Cut(line, columnsBefore, columns, command)) {
            return;
        }
        auto it = names.find(std::string(columns[pidColumn]));
        // A row that already shows the name is left untouched, so its text is rebuilt only when
        // the command really differs.
        if (it != names.end() && command != it->second) {
            line = process_line::WithCommand(line, columnsBefore, it->second);
        }
    };
    for (std::string& line : cpuData_.topGlobalLines_) {
        // The pid is the first column in top rows but the second in ps rows, after the user, hence
        // the different column numbers in the two loops.
        if (AllDigits(FirstField(line))) {
            giveName(line, 0, process_line::kTopColumns);
        }
    }
    for (std::string& line : cpuData_.psLines_) {
        // The separator lines between listings stay as they are, because the later splitting
        // depends on them.
        if (HasFields(line)) {
            giveName(line, 1, process_line::kPsColumns);
        }
    }
}

// A process fits name i if its command equals it exactly or its pid was found for that name. The
// index must be valid for param_.processes_, while namedPids_ may be shorter; then the command
// alone decides.
bool CpuCollector::Selects(std::size_t i, std::string_view pid, std::string_view command) const {
    if (command == param_.processes_[i]) {
        return true;
    }
    return i < cpuData_.namedPids_.size() && cpuData_.namedPids_[i].count(std::string(pid)) != 0;
}

void CpuCollector::ReportUnmatchedNames() const {
    std::vector<std::string> unmatched;
    // The flags were sized from param_.processes_, so both share the index. Before any selection
    // the vector is empty and nothing is reported.
    for (std::size_t i = 0; i < nameMatched_.size(); ++i) {
        if (!nameMatched_[i]) {
            unmatched.push_back(param_.processes_[i]);
        }
    }
    if (!unmatched.empty()) {
        std::cout << kTag << "Warning: No process found for: " << QuotedNames(unmatched) << std::endl;
    }
}

// Gathers what the other methods stored for sample k into one JSON object. When the time cannot be
// worked out, the result is a null document, not an object, and a caller can tell the two apart by
// that.
rapidjson::Document CpuCollector::BuildCpuRecord(std::uint32_t k) {
    rapidjson::Document empty;
    rapidjson::Document doc;
    doc.SetObject();
    Utils::AddStringMember(EventRecord::kEventId, "962201576", doc);
    // The moment of the record's own listing, which may have started late; without it,
    // the time of sample k.
    std::string happenTime;
    if (!GetSampleTimeStamp(globalTimeStamp_, k, happenTime)) {
        return empty;
    }
    if (k < cpuData_.listingTimeStamps_.size() && !cpuData_.listingTimeStamps_[k].empty()) {
        happenTime = cpuData_.listingTimeStamps_[k];
    }
    Utils::AddStringMember(EventRecord::kHappenTime, happenTime, doc);
    Utils::AddStringMember(EventRecord::kObjectId, "soc_rud_cpu_usage_info", doc);
    auto& allocator = doc.GetAllocator();
    rapidjson::Value content(rapidjson::kObjectType);
    // RapidJSON keeps literals by reference, which is fine for strings that live as long as the
    // program. The texts name the columns of the raw lines in order, so they must change together
    // with the columns being collected.
    content.AddMember("cpuFields", "user sys nice idle wait irq sirq steal", allocator);
    content.AddMember("procFields", "USER PID %CPU %MEM VSZ RSS PSR COMMAND", allocator);
    content.AddMember("threadFields", "USER TID PID %CPU %MEM VSZ RSS PSR COMMAND", allocator);
    AppendCpuArray(k, content, allocator);
    rapidjson::Value top10(rapidjson::kArrayType);
    ProcInfoToJson(GetTop10ProcInfo(k), top10, allocator);
    // AddMember takes the value over and leaves the source null, so the array has to be complete
    // before this call.
    content.AddMember("top10Procs", top10, allocator);
    rapidjson::Value selected(rapidjson::kArrayType);
    ProcInfoToJson(GetSelectedProcInfo(k), selected, allocator);
    content.AddMember("selectedProcs", selected, allocator);
    doc.AddMember(rapidjson::StringRef(EventRecord::kContent), content, allocator);
    return doc;
}

// Returns pairs of CPU number and values, the overall line first under the number -1. A sample
// that is absent or too short adds nothing, so the list may be empty.
std::vector<std::pair<int, std::string>> CpuCollector::GetCpuInfoList(std::uint32_t k) const {
    std::vector<std::pair<int, std::string>> list;
    if (k < globalSamples_.size() && globalSamples_[k].size() >= 4) {
        // Entry 0 is the time, which makes this the third line of the top summary; the size test
        // above guarantees that it exists.
        const std::string& line = globalSamples_[k][3];
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::vector<std::string> pieces;
            Utils::Split(line, ":", pieces);
            if (pieces.size() >= 2) {
                std::string values = pieces[1];
                Utils::Trim(values);
                values = ExtractCpuValues(values);
                Utils::Trim(values);
                list.emplace_back(-1, values);
            }
        }
    }
    if (k < coresSamples_.size() && coresSamples_[k].size() >= 4) {
        const Sample& sample = coresSamples_[k];
        for (std::size_t i = 3; i < sample.size(); ++i) {
            // One character cannot hold a name, a colon and values, so such leftovers of the split
            // are passed over.
            if (sample[i].size() == 1) {
                continue;
            }
            std::vector<std::string> pieces;
            Utils::Split(sample[i], ":", pieces);
            if (pieces.size() < 2) {
                continue;
            }
            std::string name = pieces[0];
            Utils::Trim(name);
            int cpuId = 0;
            // The first three characters are the "Cpu" prefix: "Cpu12" gives "12" and the number
            // 12. Nine digits at most keep std::stoi within an int, where a longer string could
            // make it throw.
            const std::string digits = name.size() > 3 ? name.substr(3) : "";
            if (Utils::IsDigits(digits) && digits.size() <= 9) {
                cpuId = std::stoi(digits);
            }
            std::string values = pieces[1];
            Utils::Trim(values);
            values = ExtractCpuValues(values);
            Utils::Trim(values);
            list.emplace_back(cpuId, values);
        }
    }
    return list;
}

// Keeps the number in front of each label and drops the label: "3 us, 1 sy" becomes "3 1 ". The
// blank at the end is left for the callers to trim. A part without a label or without a number is
// skipped, and later values then move up one place.
std::string CpuCollector::ExtractCpuValues(const std::string& text) {
    std::vector<std::string> parts;
    Utils::Split(text, ",", parts);
    std::string result;
    for (const std::string& part : parts) {
        std::vector<std::string> fields = Fields(part);
        if (fields.size() < 2) {
            continue;
        }
        std::string value = fields[0];
        Utils::Trim(value);
        if (Utils::IsNumber(value)) {
            result += value;
            result.push_back(' ');
        }
    }
    return result;
}

// The member is added even when no CPU values were found, as an empty array, so each record has
// the same shape.
void CpuCollector::AppendCpuArray(std::uint32_t k, rapidjson::Value& content,
                                  rapidjson::Document::AllocatorType& allocator) const {
    rapidjson::Value cpus(rapidjson::kArrayType);
    for (const auto& entry : GetCpuInfoList(k)) {
        rapidjson::Value cpu(rapidjson::kObjectType);
        cpu.AddMember("cpuId", entry.first, allocator);
        cpu.AddMember("cpuInfo", JsonString(entry.second, allocator), allocator);
        cpus.PushBack(cpu, allocator);
    }
    content.AddMember("cpu", cpus, allocator);
}

std::vector<ProcInfo> CpuCollector::GetTop10ProcInfo(std::uint32_t k) const {
    std::vector<ProcInfo> procs;
    if (k >= top10Groups_.size()) {
        return procs;
    }
    for (const std::string& line : top10Groups_[k]) {
        if (process_line::Command(line, process_line::kPsColumns).empty()) {
            continue;  // no command: not a ps line
        }
        std::vector<std::string> fields = Fields(line);
        // A ps row with a command has its pid in front of it, so fields[1] exists. The threads
        // come from listing k as well, so that row and threads describe the same moment.
        procs.push_back(WithThreads(line, fields[1], ThreadsOfListing(k)));
    }
    return procs;
}

std::vector<ProcInfo> CpuCollector::GetSelectedProcInfo(std::uint32_t k) const {
    std::vector<ProcInfo> procs;
    if (k >= selectedGroups_.size() || selectedGroups_[k].empty()) {
        return procs;
    }
    for (const std::string& line : selectedGroups_[k]) {
        std::vector<std::string> fields = Fields(line);
        // The field count is checked before the pid in fields[1] is read.
        if (line.size() < 2 || fields.size() < 2) {
            continue;
        }
        procs.push_back(WithThreads(line, fields[1], ThreadsOfListing(k)));
    }
    return procs;
}

// Serves both the top ten and the selected processes, which is why "top10Threads" appears under
// either. Each thread row given is written; no limit is applied here.
void CpuCollector::ProcInfoToJson(const std::vector<ProcInfo>& procs, rapidjson::Value& array,
                                  rapidjson::Document::AllocatorType& allocator) {
    for (const ProcInfo& proc : procs) {
        rapidjson::Value object(rapidjson::kObjectType);
        object.AddMember("procInfo", JsonString(proc.procLine_, allocator), allocator);
        rapidjson::Value threads(rapidjson::kArrayType);
        for (const std::string& line : proc.threadLines_) {
            rapidjson::Value thread(rapidjson::kObjectType);
            thread.AddMember("threadInfo", JsonString(line, allocator), allocator);
            threads.PushBack(thread, allocator);
        }
        object.AddMember("top10Threads", threads, allocator);
        array.PushBack(object, allocator);
    }
}

}  // namespace kibo
