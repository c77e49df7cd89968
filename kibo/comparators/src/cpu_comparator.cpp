/*
 * Sets the top logs of several runs side by side in one CSV, with one column per version and one
 * row per figure. The logs are cut into samples at their empty lines, the samples are parsed into
 * number series, and a series is reduced to its maximum, minimum and average. CheckOption fills
 * jobs_ and processes_ and therefore comes before Compare, which reads, calculates and writes in
 * that order. The order of versionMap_ ties a value to its column, so the steps that store values
 * keep to it. A stop request ends the loops early but is not treated as a failure.
 */
#include "kibo/comparators/cpu_comparator.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "kibo/comparators/csv_output.h"
#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/process_line.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/utils.h"

namespace kibo {

// Names the series of a GlobalCpuRecord by index, so the order has to follow the Summary enum:
// kMemTotal is 5 and the sixth name is mem_total. CalculateStatistics pairs name i with series i
// without any other check.
const std::array<std::string, 16> kCpuSummaryFields = {
    "tasks_total", "tasks_running",  "tasks_sleeping", "tasks_stopped",  "tasks_zombie", "mem_total",
    "mem_free",    "mem_used",       "mem_buff",       "swap_total",     "swap_free",    "swap_used",
    "swap_avail",  "load_avg_1_min", "load_avg_5_min", "load_avg_15_min"};
// The order has to match the values of CpuFieldType, since ReadCpuStates stores by the
// enumerator's value and CalculateStatistics reads by position in this array.
const std::array<std::string, 8> kCpuStateFields = {"cpu_us", "cpu_sy", "cpu_ni", "cpu_id",
                                                    "cpu_wa", "cpu_hi", "cpu_si", "cpu_st"};
// Position f names series f of a ProcessSeries, in the order ReadProcesses fills them. The count 6
// is also written out in ReadProcesses, so a further suffix needs changes there too.
const std::array<std::string, 6> kCpuProcessSuffixes = {"_virt", "_res", "_shr", "_cpu", "_mem", "_time"};
const std::map<std::string, CpuFieldType> CpuField = {
    {"us", CpuFieldType::kUser},    {"sy", CpuFieldType::kSystem}, {"ni", CpuFieldType::kNice},
    {"id", CpuFieldType::kIdle},    {"wa", CpuFieldType::kIoWait}, {"hi", CpuFieldType::kHardIrq},
    {"si", CpuFieldType::kSoftIrq}, {"st", CpuFieldType::kSteal}};

namespace {

constexpr const char* kTag = "[CpuComparator] ";
constexpr const char* kStopped = "[CpuComparator] StopFlag received, CPU comparator has stopped.";
constexpr std::size_t kProcessRowStart = 7;  // line 6 is top's column header

// Summary series indexes.
enum Summary : std::size_t {
    kTasksTotal = 0,
    kTasksRunning,
    kTasksSleeping,
    kTasksStopped,
    kTasksZombie,
    kMemTotal,
    kMemFree,
    kMemUsed,
    kMemBuff,
    kSwapTotal,
    kSwapFree,
    kSwapUsed,
    kSwapAvail,
    kLoad1,
    kLoad5,
    kLoad15
};

const std::map<std::string, std::size_t> kTaskWords = {{"total", kTasksTotal},
                                                       {"running", kTasksRunning},
                                                       {"sleeping", kTasksSleeping},
                                                       {"stopped", kTasksStopped},
                                                       {"zombie", kTasksZombie}};
const std::map<std::string, std::size_t> kMemWords = {
    {"total", kMemTotal}, {"free", kMemFree}, {"used", kMemUsed}, {"buff/cache", kMemBuff}};
// There is no entry for the used part: top ends that word with a dot, and ParseCommonInfo handles
// the item itself.
const std::map<std::string, std::size_t> kSwapWords = {{"total", kSwapTotal}, {"free", kSwapFree}};

std::vector<std::string> SplitText(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    Utils::Split(text, delimiter, pieces);
    return pieces;
}

// A value that does not convert is left out of its series (the conversion reports it).
void AppendNumber(const std::string& text, CpuSeries& series) {
    double value = 0.0;
    if (Utils::StrToDouble(text, value)) {
        series.push_back(value);
    }
}

// The items after the ":" of a summary line: "<number> <word>" separated by ",".
// Throws std::out_of_range for a missing piece or word.
template <typename OnItem>
void ForEachItem(const std::string& line, OnItem onItem) {
    // Only the second piece is read, so the label before the colon drops out. For "Tasks: 200
    // total, 1 running" the items are "200 total" and "1 running", and onItem gets the words of
    // one item at a time.
    const std::vector<std::string> halves = SplitText(line, ":");
    for (const std::string& item : SplitText(halves.at(1), ",")) {
        const std::vector<std::string> words = SplitText(item, " ");
        // Checked before the call so that the callbacks may use words[0] and words[1] unchecked;
        // ParseCommonInfo catches the exception.
        words.at(1);
        onItem(words);
    }
}

// The text of the range error a missing element gives.
std::string RangeErrorText(const std::vector<std::string>& pieces, std::size_t index) {
    try {
        pieces.at(index);
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return std::string();
}

// The stream keeps its default of six significant digits, so 754560 is written in full while
// 1234567 becomes 1.23457e+06.
std::string FormatValue(double value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

}  // namespace

bool CpuComparator::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    // Arrays; their elements are checked one by one below.
    static const std::vector<ParamRule> kParams = {{"job", ParamType::kArray},
                                                   {"process", ParamType::kArray}};
    if (!config.IsObject() || !config.HasMember("CpuComparator") || !config["CpuComparator"].IsObject() ||
        !config["CpuComparator"].HasMember("job") || !config["CpuComparator"].HasMember("process")) {
        std::cerr << kTag << "Failed to parse config file, "
                  << "at least one of the field CpuComparator, job, or process does not exist." << std::endl;
        std::cerr << "[CpuComparator] Error occurs: Invalid CpuComparator param type" << std::endl;
        TellSectionProblem(kTag, "CpuComparator", FindSection(config, "CpuComparator"), kParams);
        return false;
    }
    const rapidjson::Value& section = config["CpuComparator"];
    if (!section["job"].IsArray() || !section["process"].IsArray()) {
        std::cerr << kTag << "One of the following field is not valid: job or process is not an array."
                  << std::endl;
        std::cerr << "[CpuComparator] Error occurs: Invalid CpuComparator param type" << std::endl;
        TellSectionProblem(kTag, "CpuComparator", &section, kParams);
        return false;
    }
    std::size_t index = 0;
    for (const auto& job : section["job"].GetArray()) {
        if (!job.IsString()) {
            std::cerr << kTag << "Illegal job type, should be string." << std::endl;
            TellParam(kTag, ParamPath("CpuComparator.job", index), ParamType::kString, &job);
            return false;
        }
        jobs_.emplace(job.GetString(), job.GetStringLength());
        ++index;
    }
    index = 0;
    for (const auto& process : section["process"].GetArray()) {
        if (!process.IsString()) {
            std::cerr << kTag << "Illegal process type, should be string." << std::endl;
            TellParam(kTag, ParamPath("CpuComparator.process", index), ParamType::kString, &process);
            return false;
        }
        processes_.emplace(process.GetString(), process.GetStringLength());
        ++index;
    }
    return true;
}

bool CpuComparator::Compare(const rapidjson::Document& /*config*/, const std::string& outputDir,
                            const StopFlag* stopFlag) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunMissionSteps(
            kTag,
            {{"Failed to get time stamp!", [&] { return Utils::GetCurrentTimeStamp(timeStamp_); }},
             {"Failed to process cpu comparator!", [&] { return RunComparison(outputDir, stopFlag); }}})) {
        return false;
    }
    return Utils::RecordCostTime(outputDir, "[CpuComparator]", start);
}

bool CpuComparator::RunComparison(const std::string& outputDir, const StopFlag* stopFlag) {
    outputPath_ = layout::CsvDir(outputDir, layout::kCpu);
    if (!Utils::CreateDirectory(outputPath_)) {
        std::cerr << kTag << "Failed to create the directory " << outputPath_ << std::endl;
        return false;
    }
    if (!ReadCpuInfo(stopFlag)) {
        std::cerr << kTag << "Failed to read cpu info!" << std::endl;
        return false;
    }
    // Settled right after reading but acted on only at the end, so the summary rows are written
    // even if no process had a sample. It counts as true when processes were not asked for, none
    // is named or a stop came in.
    const bool processesCompared = jobs_.count("selected_process") == 0 || processes_.empty() ||
                                   StopRequested(stopFlag) || ProcessesCompared();
    CalculateStatistics(stopFlag);
    if (!WriteCpuInfo(stopFlag)) {
        std::cerr << kTag << "Failed to write cpu info!" << std::endl;
        return false;
    }
    if (!processesCompared) {
        std::cerr << kTag << "No process could be compared: their rows hold no figure." << std::endl;
        return false;
    }
    return true;
}

// Walks the versions with the same slot numbers ReadCpuInfo handed to ReadProcesses. A name counts
// as sampled when the virtual size series of its slot holds a value. One such name in one version
// is enough for true, yet the loop goes on through the other versions to report their gaps.
bool CpuComparator::ProcessesCompared() const {
    bool any = false;
    std::size_t slot = 0;
    for (const auto& version : versionMap_) {
        std::vector<std::string> unsampled;
        for (const std::string& name : processes_) {
            auto it = processSeries_.find(name);
            if (it != processSeries_.end() && slot < it->second.size() &&
                !it->second[slot].series[0].empty()) {
                any = true;
            } else {
                unsampled.push_back(name);
            }
        }
        if (!unsampled.empty()) {
            std::cerr << kTag << "No sample of " << QuotedNames(unsampled) << " in [" << version.first << "]"
                      << std::endl;
        }
        ++slot;
    }
    return any;
}

// Appends to blocks without clearing it, so several files of one version form one list. Finding no
// file is not an error: the list stays as it was and the result is true. False means a file could
// not be opened, with the samples of the files before it still in the list.
bool CpuComparator::ReadLogBlocks(const std::string& version, const std::string& dir,
                                  const std::string& prefix, std::vector<LogBlock>& blocks) {
    const std::vector<std::string> files = Utils::FindFilesByPattern(dir, prefix, "log");
    if (files.empty()) {
        std::cout << kTag << "Missing valid " << prefix << "xxx files in " << version << ", will skip it."
                  << std::endl;
        return true;
    }
    for (const std::string& path : files) {
        std::ifstream in(path);
        if (!in) {
            std::cerr << kTag << "Failed to open " << path << std::endl;
            return false;
        }
        LogBlock block;
        // An empty line closes a sample: A, B, empty, C, empty gives {A, B} and {C}. Lines after
        // the last empty line are not added, so a sample cut short at the end of the log does not
        // count.
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) {
                blocks.push_back(std::move(block));
                block = LogBlock();
            } else {
                block.push_back(std::move(line));
            }
        }
    }
    return true;
}

bool CpuComparator::ParseCommonInfo(const LogBlock& block, GlobalCpuRecord& record) {
    if (block.size() < 6) {
        std::cerr << kTag << "Error: " << RangeErrorText(block, 5) << std::endl;
        std::cerr << kTag << "Failed to ParseCommonInfo " << std::endl;
        return false;
    }
    auto& s = record.series;
    try {
        // The clock time at the start of the line has colons of its own, so the averages are taken
        // from the last piece: "top - 10:00:00 up 1 day, load average: 0.10, 0.20, 0.30" leaves "
        // 0.10, 0.20, 0.30".
        const std::vector<std::string> load = SplitText(block[1], ":");
        std::vector<std::string> averages = SplitText(load.at(load.empty() ? 0 : load.size() - 1), ",");
        averages.at(2);
        for (std::size_t i = 0; i < 3; ++i) {
            Utils::Trim(averages[i]);
            AppendNumber(averages[i], s[kLoad1 + i]);
        }
        ForEachItem(block[2], [&](const std::vector<std::string>& words) {
            auto it = kTaskWords.find(words[1]);
            if (it != kTaskWords.end()) {
                AppendNumber(words[0], s[it->second]);
            }
        });
        ForEachItem(block[4], [&](const std::vector<std::string>& words) {
            auto it = kMemWords.find(words[1]);
            if (it != kMemWords.end()) {
                AppendNumber(words[0], s[it->second]);
            }
        });
        ForEachItem(block[5], [&](const std::vector<std::string>& words) {
            // top parts the available memory from the used swap by a dot, not a comma, so both
            // arrive in one item: "0.0 used. 1234.5 avail Mem" has 0.0 at word 0 and 1234.5 at
            // word 2.
            if (words[1] == "used.") {
                AppendNumber(words[0], s[kSwapUsed]);
                AppendNumber(words.at(2), s[kSwapAvail]);
                return;
            }
            auto it = kSwapWords.find(words[1]);
            if (it != kSwapWords.end()) {
                AppendNumber(words[0], s[it->second]);
            }
        });
    } catch (const std::out_of_range& e) {
        std::cerr << kTag << "Error: " << e.what() << std::endl;
        return false;
    }
    return true;
}

// Relies on ParseCommonInfo having accepted the blocks first: that guarantees six lines, so at(3)
// does not throw. Malformed items are skipped here instead of failing the run. One record is
// stored even for a version without samples, which keeps the columns in step.
void CpuComparator::ReadCpuStates(const std::vector<LogBlock>& blocks) {
    CpuStateRecord record;
    for (const LogBlock& block : blocks) {
        const std::vector<std::string> halves = SplitText(block.at(3), ":");
        if (halves.size() < 2) {
            continue;
        }
        for (const std::string& item : SplitText(halves[1], ",")) {
            const std::vector<std::string> words = SplitText(item, " ");
            if (words.size() < 2) {
                continue;
            }
            auto it = CpuField.find(words[1]);
            if (it == CpuField.end()) {
                std::cerr << kTag << "Incorrect CpuField " << words[1] << std::endl;
                continue;
            }
            AppendNumber(words[0], record.series[static_cast<std::size_t>(it->second)]);
        }
    }
    cpuStateRecords_.push_back(std::move(record));
}

// Goes over the samples twice: the first pass finds names that cannot be followed because one
// sample shows them more than once, the second collects the figures of the rest. The slot is the
// version's position in versionMap_.
void CpuComparator::ReadProcesses(std::size_t slot, const std::vector<LogBlock>& blocks) {
    // The process rows of top cut by their columns, the command whole ("hot runner").
    std::vector<std::string_view> columns;
    std::string_view command;
    // A name is not unique when one sample shows two process rows of that name.
    std::set<std::string> notUnique;
    for (const LogBlock& block : blocks) {
        std::map<std::string_view, int> seen;
        for (std::size_t i = kProcessRowStart; i < block.size(); ++i) {
            if (process_line::Cut(block[i], process_line::kTopColumns, columns, command) &&
                processes_.count(command) != 0 && ++seen[command] > 1) {
                notUnique.emplace(command);
            }
        }
    }
    std::map<std::string, ProcessSeries, std::less<>> series;
    std::map<std::string, std::array<std::size_t, 6>> kept;  // lengths at the last full sample
    for (const std::string& name : processes_) {
        if (notUnique.count(name) != 0) {
            std::cout << kTag << "Warning: The process " << name
                      << " is not unique in this version, will skip it." << std::endl;
            continue;
        }
        // All slots are made at once, so a version in which the process does not show keeps an
        // empty slot and later reads N/A. A name skipped in every version gets no entry here and
        // so no row.
        processSeries_[name].resize(versionMap_.size());
        series[name];
    }
    for (const LogBlock& block : blocks) {
        for (std::size_t i = kProcessRowStart; i < block.size(); ++i) {
            if (!process_line::Cut(block[i], process_line::kTopColumns, columns, command)) {
                continue;
            }
            auto it = series.find(command);
            if (it == series.end()) {
                continue;
            }
            const std::string& name = it->first;
            auto& s = it->second.series;
            // Positions in top's process row: 4 to 6 are the memory sizes, 8 and 9 the CPU and
            // memory shares, 10 the time. The state letter at 7 is passed over.
            AppendNumber(std::string(columns[4]), s[0]);
            AppendNumber(std::string(columns[5]), s[1]);
            AppendNumber(std::string(columns[6]), s[2]);
            AppendNumber(std::string(columns[8]), s[3]);
            AppendNumber(std::string(columns[9]), s[4]);
            const std::vector<std::string> time = SplitText(std::string(columns[10]), ":");
            if (time.size() < 2) {
                std::cerr << kTag << "Error: " << RangeErrorText(time, 1) << std::endl;
                continue;
            }
            double minutes = 0.0;
            double seconds = 0.0;
            if (!Utils::StrToDouble(time[0], minutes)) {
                std::cerr << kTag << "Failed to parse cpu " << name << " time"
                          << " minute value." << std::endl;
                continue;
            }
            if (!Utils::StrToDouble(time[1], seconds)) {
                std::cerr << kTag << "Failed to parse cpu " << name << " time"
                          << " second value." << std::endl;
                continue;
            }
            // Minutes and seconds become milliseconds: "12:34.56" gives 720000 + 34560 = 754560.
            s[5].push_back(minutes * 60 * 1000 + seconds * 1000);
            // Reached only when the row's time was read. If rows 1 and 2 have a time and row 3
            // does not, the lengths stay at 2 and the third row's sizes and shares are cut off
            // below. A name without one readable time gets no entry, and its slot stays empty.
            auto& lengths = kept[name];
            for (std::size_t f = 0; f < 6; ++f) {
                lengths[f] = s[f].size();
            }
        }
    }
    // The slot holds the series as they stood at the last row with a time.
    for (auto& entry : kept) {
        ProcessSeries& out = processSeries_[entry.first].at(slot);
        out = std::move(series[entry.first]);
        for (std::size_t f = 0; f < 6; ++f) {
            out.series[f].resize(entry.second[f]);
        }
    }
}

bool CpuComparator::ReadCpuInfo(const StopFlag* stopFlag) {
    std::size_t k = 0;
    bool stopped = false;
    bool sampled = false;  // some version holds summary samples
    for (const auto& version : versionMap_) {
        // A stop leaves the loop with what has been read and the method still returns true. The
        // check for missing samples is then bypassed, because the versions not yet read might hold
        // some.
        if (StopRequested(stopFlag)) {
            std::cout << kStopped << std::endl;
            stopped = true;
            break;
        }
        const std::string dir = layout::RawDataDir(version.second, layout::kCpu);
        // The result of the summary read is not used: a log that cannot be opened costs samples,
        // whereas a sample that does not parse ends the comparison.
        std::vector<LogBlock> blocks;
        (void)ReadLogBlocks(version.first, dir, layout::kCpuGlobalPrefix, blocks);
        sampled = sampled || !blocks.empty();
        GlobalCpuRecord record;
        for (const LogBlock& block : blocks) {
            if (!ParseCommonInfo(block, record)) {
                return false;
            }
        }
        // Stored even when the version had no samples, since the statistics are appended by
        // position and a gap would shift later versions one column to the left.
        globalRecords_.push_back(std::move(record));
        if (jobs_.count("global") != 0) {
            ReadCpuStates(blocks);
        }
        if (jobs_.count("selected_process") != 0) {
            if (!ReadLogBlocks(version.first, dir, layout::kCpuUsagePrefix, blocks)) {
                std::cerr << kTag << "Failed to read log file." << std::endl;
            } else {
                ReadProcesses(k, blocks);
            }
        }
        ++k;
    }
    // A table of versions without a single sample would read as measured zeros.
    if (!stopped && !sampled) {
        std::cerr << kTag << "No version to compare: none holds a sample in raw_data/cpu/"
                  << layout::kCpuGlobalPrefix << "<stamp>.log" << std::endl;
        return false;
    }
    return true;
}

// One call adds one column's value to three rows, so it has to run once per version and name for
// the values to stay under their version.
void CpuComparator::AddStatistics(const std::string& name, const CpuSeries& series) {
    double max = 0.0;
    double min = 0.0;
    double avg = 0.0;
    Utils::CalcMaxMinAvg(series, max, min, avg);
    statistics_[name + "_max"].push_back(max);
    statistics_[name + "_min"].push_back(min);
    statistics_[name + "_avg"].push_back(avg);
}

void CpuComparator::CalculateStatistics(const StopFlag* stopFlag) {
    // The summary rows are produced whatever jobs were chosen. The state rows below exist only for
    // the "global" job, because only then did ReadCpuInfo store their records.
    for (const GlobalCpuRecord& record : globalRecords_) {
        if (StopRequested(stopFlag)) {
            std::cout << kStopped << std::endl;
            break;
        }
        for (std::size_t i = 0; i < kCpuSummaryFields.size(); ++i) {
            AddStatistics(kCpuSummaryFields[i], record.series[i]);
        }
    }
    for (const CpuStateRecord& record : cpuStateRecords_) {
        if (StopRequested(stopFlag)) {
            std::cout << kStopped << std::endl;
            break;
        }
        for (std::size_t i = 0; i < kCpuStateFields.size(); ++i) {
            AddStatistics(kCpuStateFields[i], record.series[i]);
        }
    }
    // Stands for a version without samples, and WriteCpuInfo turns it into N/A. A process seen in
    // the first and third of three versions gets value, NaN, value, so the last value stays under
    // the third version.
    const double missing = std::numeric_limits<double>::quiet_NaN();
    auto addMissing = [&](const std::string& name) {
        for (const char* suffix : {"_max", "_min", "_avg"}) {
            statistics_[name + suffix].push_back(missing);
        }
    };
    for (const auto& entry : processSeries_) {
        if (StopRequested(stopFlag)) {
            std::cout << kStopped << std::endl;
            return;
        }
        for (const ProcessSeries& slot : entry.second) {
            if (StopRequested(stopFlag)) {
                std::cout << kStopped << std::endl;
                return;
            }
            const bool empty = slot.series[0].empty();  // no virtual size: no sample
            for (std::size_t f = 0; f < kCpuProcessSuffixes.size(); ++f) {
                if (empty) {
                    addMissing(entry.first + kCpuProcessSuffixes[f]);
                } else {
                    AddStatistics(entry.first + kCpuProcessSuffixes[f], slot.series[f]);
                }
            }
        }
    }
}

bool CpuComparator::WriteCpuInfo(const StopFlag* stopFlag) {
    const std::string path = outputPath_ + "cpu_comparator_result.csv";
    std::string text = "version,";
    for (const auto& version : versionMap_) {
        text += version.first + ",";
    }
    text += "\n";
    for (const auto& row : statistics_) {
        if (StopRequested(stopFlag)) {
            std::cout << kStopped << std::endl;
            break;
        }
        text += row.first + ",";
        for (double value : row.second) {
            text += std::isnan(value) ? std::string("N/A") : FormatValue(value);
            text += ",";
        }
        text += "\n";
    }
    return SaveComparisonCsv(path, text, kTag, "Failed to open the output file.");
}

}  // namespace kibo
