/*
 * Adds one group of sched columns to the correlation table for each raw timehist log. Process
 * fills rawFiles_, jsonFiles_, prefixes_ and peakWindowLists_, which belong together by index, and
 * collects the event times for the table's rows. Save then rewrites the table once per log,
 * reading the log a second time and matching events to rows by time. Event times count from system
 * start, so startUpMicros_ must be loaded before any of them is converted.
 */
#include "kibo/analyzers/correlation_sched.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string_view>

#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"

namespace kibo {
namespace {

const char kTag[] = "[CorrelationAnalyzer] ";
constexpr std::size_t kHeaderLines = 3;
// An event line has its time in field 0 and five cells after it; lines with another number of
// fields are ignored.
constexpr std::size_t kEventFields = 6;

// The pieces of the line between single spaces, empty pieces dropped.
void SpaceFields(const std::string& line, std::vector<std::string_view>& fields) {
    fields.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p < end) {
        while (p < end && *p == ' ') {
            ++p;
        }
        const char* start = p;
        while (p < end && *p != ' ') {
            ++p;
        }
        if (p > start) {
            // The views point into the caller's line and go stale as soon as that line is
            // refilled.
            fields.emplace_back(start, static_cast<std::size_t>(p - start));
        }
    }
}

// Empty text passes, which ToHappenTime relies on for a time without a fraction; it tests the
// whole seconds for emptiness itself.
bool Digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SkipLines(std::istream& in, std::size_t count) {
    std::string line;
    // A file with fewer lines just ends the loop; the caller's next read then finds nothing.
    for (std::size_t i = 0; i < count && std::getline(in, line); ++i) {
    }
}

}  // namespace

// The order of the steps matters: SetJob decides which names FindRawData accepts, the JSON paths
// found there are what the next two steps read, and the last step needs the start-up time.
bool CorrelationSched::Process(const CorrelationParam& param, HappenTimeSet& happenTimes) {
    if (!RunMissionSteps(
            kTag, {{"Invalid sched job, skip sched.", [&] { return SetJob(param.schedJob); }},
                   {"Failed to get sched raw data, skip sched.", [&] { return FindRawData(param.dataPath); }},
                   {"Failed to get sched analyzer data, skip sched.", [&] { return CheckAnalyzerData(); }},
                   {"Failed to get system start up Time, skip sched.", [&] { return LoadStartUpTime(); }},
                   {"Failed to get sched time stamp, skip sched.",
                    [&] { return CollectHappenTimes(happenTimes); }}})) {
        return false;
    }
    // Failure here is logged and Process still succeeds, but peakWindowLists_ then stays shorter
    // than rawFiles_ and Save refuses to write.
    if (!LoadPeakWindows(param.peakIntervalUs)) {
        std::cerr << kTag << "Failed to get sched peak time." << std::endl;
    }
    return true;
}

bool CorrelationSched::SetJob(const std::string& job) {
    // The position in this array becomes job_. FindRawData tests for 0 and 1 and takes the rest as
    // process, so the order must not change.
    static const char* const kJobs[] = {"global", "core", "process"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (job == kJobs[i]) {
            job_ = i;
            return true;
        }
    }
    return false;
}

bool CorrelationSched::FindRawData(const std::string& dataPath) {
    const std::string rawDir = layout::RawDataDir(dataPath, layout::kSched);
    jsonDir_ = layout::JsonDir(dataPath);
    std::vector<std::string> paths =
        job_ == 0 ? Utils::FindFilesByPattern(rawDir, layout::kSchedGlobalTimehistPrefix, "log")
                  : Utils::ListDirectory(rawDir);
    // One fixed order, whatever order the directory lists its entries in.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        const std::string name = BaseName(path);
        std::vector<std::string> fields;
        Utils::Split(name, "_", fields);
        if (fields.empty()) {
            continue;
        }
        const std::string last = fields.back();
        // The stamp is the last part of the name up to its first dot: "20240101.log" gives
        // "20240101". It ties a raw log to the analyzer file with the same stamp.
        const std::string ts = last.substr(0, last.find('.'));
        std::string json;
        std::string prefix;
        if (job_ == 0) {
            json = layout::kSchedGlobalTimehistAnaPrefix + ts + ".data";
            prefix = "sched_global";
        } else if (job_ == 1) {
            // A name such as sched_core_3_timehist_1_20240101.log has exactly six parts and gives
            // the prefix sched_core3. Other files in the directory are skipped without an error.
            if (fields.size() != 6 || fields[1] != "core" || fields[3] != "timehist" || fields[4] != "1" ||
                !Digits(fields[2])) {
                continue;
            }
            json =
                layout::kSchedCoreTimehistAnaPrefix + std::string("core") + fields[2] + "_1_" + ts + ".data";
            prefix = "sched_core" + fields[2];
        } else {
            const std::size_t n = fields.size();
            // The process part may itself contain underscores, so the fixed parts after it are
            // located from the end. Seven parts is the least accepted, which leaves at least two
            // for the process.
            if (n < 7 || fields[1] != "process" || fields[n - 3] != "timehist" || fields[n - 2] != "1") {
                continue;
            }
            std::string part = fields[2];
            // Joins the middle parts again: sched_process_my_app_timehist_1_99.log has seven, and
            // fields 2 and 3 become "my_app".
            for (std::size_t i = 3; i + 3 < n; ++i) {
                part += "_" + fields[i];
            }
            json = layout::kSchedProcessTimehistAnaPrefix + std::string("process_") + part + "_1_" + ts +
                   ".data";
            prefix = layout::kSchedProcessPrefix + part;
        }
        // The three lists grow together, after the last continue, so that one index means the same
        // log in each.
        rawFiles_.push_back(path);
        jsonFiles_.push_back(jsonDir_ + json);
        prefixes_.push_back(prefix);
    }
    if (rawFiles_.empty()) {
        std::cerr << kTag << "sched raw data not exist in dir:" << rawDir << std::endl;
        return false;
    }
    return true;
}

// Checks every derived path before any is opened. The name is made a regex literal so that its
// dots match nothing but dots.
bool CorrelationSched::CheckAnalyzerData() const {
    for (const std::string& json : jsonFiles_) {
        if (!Utils::CheckFilePath(json) ||
            !Utils::CheckTargetFileExists(jsonDir_, Utils::RegexLiteral(BaseName(json)),
                                          "CorrelationAnalyzer")) {
            return false;
        }
    }
    return true;
}

// The first usable stamp in file order serves for all logs. Elements without one are logged and
// passed over, while a file that cannot be loaded ends the search with a failure.
bool CorrelationSched::LoadStartUpTime() {
    for (const std::string& json : jsonFiles_) {
        rapidjson::Document doc;
        rapidjson::Value content;
        if (!LoadRecordContent(doc, json, nullptr, "Failed to get json content. ", content)) {
            return false;
        }
        for (const rapidjson::Value& element : content.GetArray()) {
            if (element.IsObject() && element.HasMember("systemStartUpTime") &&
                element["systemStartUpTime"].IsString()) {
                // Six zeros stand for the microseconds: 20240102030405 becomes the 20 digits that
                // LocalPeakTimeToEpochMicros insists on, so a stamp of any length but 14 is
                // refused there.
                const std::string digits = std::string(element["systemStartUpTime"].GetString()) + "000000";
                // Kept as an instant: event times are added to it, and only the sum is
                // turned into local calendar text (summer time may begin in between).
                if (LocalPeakTimeToEpochMicros(digits, startUpMicros_)) {
                    startUpTime_ = digits;
                    std::cout << "SystemStarUpTime:" << startUpTime_ << std::endl;
                    return true;
                }
            }
            std::cerr << kTag << "Error occurs when parsing json:"
                      << "Sched json file lacks of required field." << std::endl;
        }
    }
    return false;
}

// Turns seconds since system start into a quoted local time. With a start at 2024-01-02 03:04:05
// and no clock change in between, "12.5" gives '20240102030417500000.
bool CorrelationSched::ToHappenTime(const std::string& timeText, std::string& happenTime) const {
    const std::size_t dot = timeText.find('.');
    // "12." is refused, while "12" without a dot counts as whole seconds.
    if (dot != std::string::npos && dot + 1 == timeText.size()) {
        return false;
    }
    const std::string_view text(timeText);
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string::npos ? std::string_view() : text.substr(dot + 1);
    // At most twelve digits of seconds (beyond 30000 years) and a fraction of digits only.
    if (whole.empty() || whole.size() > 12 || !Digits(whole) || !Digits(fraction)) {
        return false;
    }
    std::int64_t micros = 0;
    for (char c : whole) {
        micros = micros * 10 + (c - '0');
    }
    // Twelve digits of seconds times a million stay below 10^18, which fits a signed 64-bit
    // integer.
    micros *= 1000000;
    // The first fraction digit is worth 100000 microseconds, so ".25" adds 200000 and 50000.
    // Digits after the sixth are cut off, not rounded.
    std::int64_t scale = 100000;
    for (std::size_t i = 0; i < fraction.size() && i < 6; ++i, scale /= 10) {
        micros += (fraction[i] - '0') * scale;
    }
    std::string digits;
    if (!EpochMicrosToLocalPeakTime(startUpMicros_ + micros, digits)) {
        return false;
    }
    happenTime = "'" + digits;
    return true;
}

// Lines are accepted by the same two tests as in ReadNextEvent, so each event that is later
// written had its time offered as a row here. Change both together.
bool CorrelationSched::CollectHappenTimes(HappenTimeSet& happenTimes) const {
    std::vector<std::string_view> fields;
    std::string happenTime;
    for (const std::string& path : rawFiles_) {
        std::ifstream in(path);
        if (!in.is_open()) {
            std::cerr << kTag << "Failed to open sched raw data: " << path << std::endl;
            return false;
        }
        SkipLines(in, kHeaderLines);
        for (std::string line; std::getline(in, line);) {
            SpaceFields(line, fields);
            if (fields.size() == kEventFields && ToHappenTime(std::string(fields[0]), happenTime)) {
                happenTimes.Insert(happenTime);
            }
        }
    }
    return true;
}

// Stops at the first bad file or element. Lists built up to then remain, and Save notices the
// difference in count.
bool CorrelationSched::LoadPeakWindows(std::uint32_t intervalUs) {
    for (const std::string& json : jsonFiles_) {
        rapidjson::Document doc;
        rapidjson::Value content;
        if (!LoadRecordContent(doc, json, nullptr, "Failed to get json content. ", content)) {
            return false;
        }
        std::vector<std::string> peakTimes;
        for (const rapidjson::Value& element : content.GetArray()) {
            if (!element.IsObject() || !element.HasMember("time") || !element["time"].IsString()) {
                std::cerr << kTag << "Error occurs when parsing json:"
                          << "Sched json lacks of time." << std::endl;
                return false;
            }
            std::vector<std::string> parts;
            // Just the first space-separated part of the text is taken as the event time.
            Utils::Split(element["time"].GetString(), " ", parts);
            if (parts.empty()) {
                return false;
            }
            std::string happenTime;
            if (!ToHappenTime(parts.front(), happenTime)) {
                std::cerr << kTag << "Error occurs when parsing json:"
                          << "Invalid event time " << parts.front() << "." << std::endl;
                return false;
            }
            peakTimes.push_back(happenTime.substr(1));
        }
        // A list is added even when the file holds no events, because WriteListing looks it up by
        // the index of the raw log.
        peakWindowLists_.emplace_back();
        BuildPeakWindows(peakTimes, intervalUs, peakWindowLists_.back());
    }
    return true;
}

// Moves to the next usable event and leaves its time and its five comma-ended cells in event.
// False means the log has no more.
bool CorrelationSched::ReadNextEvent(std::istream& raw, Event& event) const {
    std::vector<std::string_view> fields;
    for (std::string line; std::getline(raw, line);) {
        SpaceFields(line, fields);
        if (fields.size() != kEventFields || !ToHappenTime(std::string(fields[0]), event.happenTime)) {
            continue;
        }
        event.cells.clear();
        for (std::size_t i = 1; i < kEventFields; ++i) {
            // A comma inside a task name would shift every later column.
            std::string cell(fields[i]);
            std::replace(cell.begin(), cell.end(), ',', ';');
            event.cells += cell + ",";
        }
        return true;
    }
    return false;
}

// Merges one log into the table by reading the current table and committing a new one under the
// same path. Each pass widens every row by six columns, five cells and the peak mark.
bool CorrelationSched::WriteListing(const std::string& tablePath, std::size_t index) const {
    std::ifstream raw(rawFiles_[index]);
    std::ifstream table(tablePath);
    TableWriter out;
    if (!raw.is_open() || !table.is_open() || !out.Open(tablePath)) {
        std::cerr << kTag << "Failed to open file for writting sched data!" << std::endl;
        return false;
    }
    const std::string& p = prefixes_[index];
    std::string line;
    std::getline(table, line);
    out.Append(line);
    out.Append(p + "_cpu," + p + "_task_name," + p + "_wait_time," + p + "_sch_delay," + p +
               "_run_time,peak_" + p + ",\n");

    const PeakWindows& windows = peakWindowLists_[index];
    SkipLines(raw, kHeaderLines);
    Event event;
    bool pending = ReadNextEvent(raw, event);
    while (std::getline(table, line)) {
        // Such a line holds no full time to match on; it is left out of the new table.
        if (line.size() < HappenTimeSet::kLength) {
            continue;
        }
        const std::string key = line.substr(0, HappenTimeSet::kLength);
        // Events out of order, and a second event of one time, sort below the row.
        while (pending && event.happenTime < key) {
            pending = ReadNextEvent(raw, event);
        }
        out.Append(line);
        if (pending && event.happenTime == key) {
            out.Append(event.cells);
            pending = ReadNextEvent(raw, event);
        } else {
            // Five commas, the same number as in event.cells, keep the peak mark in its column.
            out.Append(",,,,,");
        }
        out.Append(InPeakWindow(key.substr(1), windows) ? "1," : "0,");
        out.Append('\n');
    }
    // Both inputs are tested because a read error looks like an ordinary end to the loops above.
    if (table.bad() || raw.bad() || !out.Commit()) {
        std::cerr << kTag << "Failed to save sched data." << std::endl;
        return false;
    }
    return true;
}

bool CorrelationSched::Save(const std::string& tablePath) {
    if (rawFiles_.empty()) {
        return false;
    }
    // WriteListing indexes peakWindowLists_ by log without a range check, so the counts must agree
    // first.
    if (peakWindowLists_.size() != rawFiles_.size()) {
        std::cerr << kTag << "Peak size not equal to raw data file size." << std::endl;
        return false;
    }
    // Each pass reads the table the one before it committed. If a later log fails, the columns of
    // the earlier ones are already in place.
    for (std::size_t i = 0; i < rawFiles_.size(); ++i) {
        if (!WriteListing(tablePath, i)) {
            return false;
        }
    }
    return true;
}

}  // namespace kibo
