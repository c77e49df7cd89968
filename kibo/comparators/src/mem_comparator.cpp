/*
 * Compares memory figures between versions and writes them as CSV tables with minimum, average and
 * maximum per version. CheckOption must run first, because it fills the job flags and the process
 * list that Compare works from. Compare then loads one data file per version and job: the file is
 * split into lines, each line is parsed as a JSON record, and the values are folded into
 * statistics kept by version. Only after the loading ends are the tables built from those
 * statistics, so a failed or skipped version still has its columns, filled with N/A.
 */
#include "kibo/comparators/mem_comparator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>

#include "kibo/comparators/csv_output.h"
#include "kibo/utils/checked_steps.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/utils.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

// Pairs the key read from a record's memInfo with the name used for the statistics and the table
// row, so the value of "cache" ends up in row "buff/cache". The order here is the order of the
// rows.
const std::array<std::pair<std::string, std::string>, 13> kSystemMemFields = {{{"total", "total"},
                                                                               {"used", "used"},
                                                                               {"free", "free"},
                                                                               {"shared", "shared"},
                                                                               {"cache", "buff/cache"},
                                                                               {"avail", "available"},
                                                                               {"pss", "pss"},
                                                                               {"pagetable", "pagetable"},
                                                                               {"slabInfo", "slabInfo"},
                                                                               {"hugetlb", "hugetlb"},
                                                                               {"kermod", "kermod"},
                                                                               {"kernelStack", "kernelStack"},
                                                                               {"sum", "sum"}}};
// These strings serve as JSON keys, as keys of processStats_ and as table titles, in this order.
// The first one is also the field ProcessesCompared judges by, so reordering changes that check.
const std::array<std::string, 5> kProcessMemFields = {"VSS", "RSS", "PSS", "USS", "SP_ALLOC"};

namespace {

// The parsed form of each line, in order.
template <typename Parse>
auto EachParsed(const std::vector<std::string>& lines, Parse parse) {
    // The front() call sits inside decltype and is never evaluated, so an empty list of lines is
    // fine.
    std::vector<decltype(parse(lines.front()))> parsed;
    parsed.reserve(lines.size());
    for (const std::string& line : lines) {
        parsed.push_back(parse(line));
    }
    return parsed;
}

constexpr const char* kTag = "[MemComparator] ";

// The "content" of the record line, parsed into doc; null, with a message, when the
// line is no record.
const rapidjson::Value* RecordContent(const std::string& line, rapidjson::Document& doc) {
    if (!Utils::ParseJsonBounded(doc, line.c_str(), line.size())) {
        std::cerr << kTag << "Exception occurs while parsing json file." << std::endl;
        return nullptr;
    }
    if (!doc.IsObject() || !doc.HasMember("content")) {
        std::cerr << kTag << "Json lack of required field [content]." << std::endl;
        return nullptr;
    }
    // The pointer refers into doc, so the caller has to keep doc alive for as long as it reads the
    // content.
    return &doc["content"];
}

// The value must already be known to be a string. Passing the length keeps text with an embedded
// NUL whole.
std::string Text(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// Running minimum, sum and maximum of one row.
struct Accumulator {
    double min{0.0};
    double max{0.0};
    double sum{0.0};
    std::size_t count{0};

    // The first sample replaces the initial zeros of min and max; otherwise a row of positive
    // values would report a minimum of 0. Samples 5 and 3 give min 3, max 5, sum 8 and count 2,
    // hence an average of 4.
    void Add(double x) {
        min = count == 0 ? x : std::min(min, x);
        max = count == 0 ? x : std::max(max, x);
        sum += x;
        ++count;
    }
    MemStat Stat() const {
        // Without a sample there is nothing to divide by, so the row gets a default MemStat.
        if (count == 0) {
            return MemStat{};
        }
        return MemStat{true, min, sum / static_cast<double>(count), max};
    }
};

// "min,avg,max," of a valid statistic, "N/A,N/A,N/A," otherwise.
void AppendStat(std::string& text, const MemStat& stat) {
    if (!stat.valid) {
        text += "N/A,N/A,N/A,";
        return;
    }
    // Fills exactly three cells, as the N/A branch does, which keeps the columns aligned with the
    // three commas after a version name in the headers.
    text += FixedSix(stat.min) + "," + FixedSix(stat.avg) + "," + FixedSix(stat.max) + ",";
}

}  // namespace

// Checks the section's shape first and then stores its contents, processes before jobs. An entry
// of the wrong type ends the check with false, but the jobs accepted before it stay set.
bool MemComparator::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    static const std::vector<ParamRule> kParams = {{"job", ParamType::kArray},
                                                   {"process", ParamType::kArray}};
    // The order of the tests matters: rapidjson allows member access only on an object and
    // operator[] only for a member that exists, so each test protects the ones after it.
    if (!config.IsObject() || !config.HasMember("MemComparator") || !config["MemComparator"].IsObject() ||
        !config["MemComparator"].HasMember("job") || !config["MemComparator"].HasMember("process")) {
        std::cerr << kTag << "MemComparator param is missing!" << std::endl;
        TellSectionProblem(kTag, "MemComparator", FindSection(config, "MemComparator"), kParams);
        return false;
    }
    const rapidjson::Value& section = config["MemComparator"];
    if (!section["job"].IsArray() || !section["process"].IsArray()) {
        std::cerr << kTag << "Invalid MemComparator param type, [job] and [process] should be array!"
                  << std::endl;
        TellSectionProblem(kTag, "MemComparator", &section, kParams);
        return false;
    }
    if (!AppendStrings(kTag, section["process"], "MemComparator.process",
                       "Parameter in [process] should be String!", processList_)) {
        return false;
    }
    std::size_t index = 0;
    for (const auto& job : section["job"].GetArray()) {
        if (!job.IsString()) {
            std::cerr << "[MemComparator]: Parameter in [job] should be String!" << std::endl;
            TellParam("[MemComparator]: ", ParamPath("MemComparator.job", index), ParamType::kString, &job);
            return false;
        }
        ParseJob(Text(job));
        ++index;
    }
    return true;
}

// An unknown name is reported but does not make CheckOption fail. If no listed job is known, both
// flags stay false, nothing gets loaded, and CompareVersions ends the run with its "No version
// could be compared" message unless a stop was requested.
void MemComparator::ParseJob(const std::string& job) {
    if (Utils::EqualsIgnoreCase(job, "system_mem")) {
        systemJob_ = true;
    } else if (Utils::EqualsIgnoreCase(job, "process_mem")) {
        processJob_ = true;
    } else {
        std::cerr << "[MemComparator]: Illegal job name: \"" << job << "\"!" << std::endl;
        std::cerr << "[MemComparator]: Please correct choice job: [\"system_mem\", \"process_mem\"]"
                  << std::endl;
    }
}

// Runs load, check, save in that order. The cost time is recorded only when all of them succeed.
bool MemComparator::Compare(const rapidjson::Document& /*config*/, const std::string& outputDir,
                            const StopFlag* stopFlag) {
    const auto start = std::chrono::steady_clock::now();
    outputDir_ = layout::CsvDir(outputDir, layout::kMem);
    if (!Utils::CreateDirectory(outputDir_)) {
        return false;
    }
    if (!CompareVersions(stopFlag)) {
        return false;
    }
    // This has to run before SaveResults, since SaveProcessCsv fills an empty processList_ and
    // ProcessesCompared uses the emptiness to decide whether missing samples are worth a message.
    // The result is acted on only after saving, so the table exists even when the run fails for
    // lack of figures. After a stop the check is skipped.
    const bool processesCompared = !processJob_ || StopRequested(stopFlag) || ProcessesCompared();
    if (!SaveResults()) {
        return false;
    }
    if (!processesCompared) {
        std::cerr << kTag << "No process could be compared: the process_mem table holds no figure."
                  << std::endl;
        return false;
    }
    return Utils::RecordCostTime(outputDir, "[MemComparator]", start);
}

bool MemComparator::CompareVersions(const StopFlag* stopFlag) {
    bool compared = false;
    bool stopped = false;
    // One successful load of either kind, in any version, is enough to count the whole run as
    // compared; the other failures are only reported.
    const auto tried = [&compared](bool loaded, const std::string& version, const char* kind) {
        if (!loaded) {
            std::cerr << kTag << "Failed to compare [" << version << "] " << kind << " mem data!"
                      << std::endl;
        }
        compared = compared || loaded;
    };
    for (const auto& version : versionMap_) {
        if (systemJob_) {
            tried(LoadSystemMemData(version.first), version.first, "system");
        }
        if (processJob_) {
            tried(LoadProcessMemData(version.first), version.first, "process");
        }
        // The flag is looked at after a version is loaded, so even a stop requested beforehand
        // lets the first version through. Versions not reached appear as N/A.
        if (StopRequested(stopFlag)) {
            std::cout << kTag << "Stop compare data, please wait for saving data." << std::endl;
            stopped = true;
            break;
        }
    }
    // Tables of versions that none could be read for would read as results.
    if (!compared && !stopped) {
        // A stopped run is exempt: it goes on to save whatever was gathered, even if nothing was.
        std::cerr << kTag << "No version could be compared, no table written." << std::endl;
        return false;
    }
    return true;
}

// True when at least one wanted process has a valid statistic in at least one version. Along the
// way it names, per version, the listed processes that have none.
bool MemComparator::ProcessesCompared() const {
    const std::vector<std::string> names =
        processList_.empty() ? std::vector<std::string>(commandSet_.begin(), commandSet_.end())
                             : processList_;
    // CalcProcessStats stores an entry under each field for the same versions and names, so one
    // field is enough to find which versions were read. The entry is absent when no version was
    // read or there was no name to compute, and the answer is then false.
    auto field = processStats_.find(kProcessMemFields.front());
    if (field == processStats_.end()) {
        return false;
    }
    bool any = false;
    for (const auto& version : versionMap_) {
        auto stats = field->second.find(version.first);
        if (stats == field->second.end()) {
            continue;  // not read: told already
        }
        std::vector<std::string> unsampled;
        for (const std::string& name : names) {
            auto stat = stats->second.find(name);
            if (stat != stats->second.end() && stat->second.valid) {
                any = true;
            } else {
                unsampled.push_back(name);
            }
        }
        // Without a list every process of the versions is compared: one that ran in a
        // single version is no news.
        if (!unsampled.empty() && !processList_.empty()) {
            std::cerr << kTag << "No sample of " << QuotedNames(unsampled) << " in [" << version.first << "]"
                      << std::endl;
        }
    }
    return any;
}

// Zero matches and several matches are refused alike, because choosing among several files would
// be arbitrary. The path is set only on success.
bool MemComparator::FindDataFile(const std::string& dir, const std::string& prefix, const char* kind,
                                 std::string& path) const {
    const std::vector<std::string> files = Utils::FindFilesByPattern(dir, prefix, "data");
    if (files.size() != 1) {
        std::cerr << kTag << "Only one " << kind << " mem data file should be used!" << std::endl;
        return false;
    }
    path = files.front();
    return true;
}

// Success means that the file was found and read. Lines that fail to parse become empty records,
// so a file full of bad lines still returns true and leaves statistics without samples.
bool MemComparator::LoadSystemMemData(const std::string& version) {
    std::string path;
    std::vector<std::string> lines;
    if (!FindDataFile(layout::JsonDir(versionMap_.at(version)), layout::kMemoryInfoPrefix, "system", path) ||
        !ReadDataLines(path, lines)) {
        return false;
    }
    CalcSystemStats(version,
                    EachParsed(lines, [](const std::string& line) { return ParseSystemRecord(line); }));
    return true;
}

bool MemComparator::LoadProcessMemData(const std::string& version) {
    std::string path;
    std::vector<std::string> lines;
    if (!FindDataFile(layout::RawDataDir(versionMap_.at(version), layout::kMem), layout::kProcessMemRawPrefix,
                      "process", path) ||
        !ReadDataLines(path, lines)) {
        return false;
    }
    // Parsing happens while the arguments are evaluated, so commandSet_ already holds this
    // version's commands when CalcProcessStats takes its names from it. With no process list those
    // names also include commands seen in versions loaded earlier.
    CalcProcessStats(version,
                     EachParsed(lines, [this](const std::string& line) { return ParseProcessRecord(line); }));
    return true;
}

bool MemComparator::ReadDataLines(const std::string& path, std::vector<std::string>& lines) {
    tix::base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd.Valid() || !tix::base::ReadAll(fd.Get(), &text)) {
        std::cerr << kTag << "Could not open the file: \"" << path << "\"!" << std::endl;
        return false;
    }
    // A file without a single newline is refused, and that includes an empty one.
    if (text.find('\n') == std::string::npos) {
        std::cerr << "[MemComparator]: Illegal json file: \"" << path << "\"!" << std::endl;
        return false;
    }
    SplitLines(text, lines);
    return true;
}

void MemComparator::SplitLines(const std::string& text, std::vector<std::string>& lines) {
    // A plain search for each newline: the pieces of a regular-expression split at
    // "\n", without its cost. Empty lines stay (and fail to parse).
    std::size_t pos = 0;
    // The text "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a": after the newline pos
    // is 2, the size of the text, and the loop ends without adding an empty last line.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            // The last line may lack its newline; it then runs to the end of the text, and pos
            // moves past the end to finish the loop.
            end = text.size();
        }
        lines.emplace_back(text, pos, end - pos);
        pos = end + 1;
    }
}

// A line of the wrong shape gives an empty record, while a missing field is merely left out, so
// the other fields of that line still count.
MemComparator::SystemLine MemComparator::ParseSystemRecord(const std::string& line) {
    SystemLine result;
    rapidjson::Document doc;
    const rapidjson::Value* record = RecordContent(line, doc);
    if (record == nullptr) {
        return result;
    }
    const rapidjson::Value& content = *record;
    // The content has to be an array holding exactly one object; the later content[0] accesses
    // depend on this.
    if (!content.IsArray() || content.Size() != 1 || !content[0].IsObject() ||
        !content[0].HasMember("memInfo") || !content[0]["memInfo"].IsObject()) {
        std::cerr << kTag << "Invalid format in [content]." << std::endl;
        return result;
    }
    const rapidjson::Value& memInfo = content[0]["memInfo"];
    for (const auto& field : kSystemMemFields) {
        auto it = memInfo.FindMember(field.first.c_str());
        if (it == memInfo.MemberEnd() || !it->value.IsString()) {
            std::cerr << kTag << "Data in json file lack of [" << field.first << "]." << std::endl;
            continue;
        }
        result[field.second] = Text(it->value);
    }
    return result;
}

// Groups the processes of one line by command, keeping a list per command because several
// processes can share a name. It also adds the commands to commandSet_, which supplies the names
// when no process list was configured.
MemComparator::ProcessLine MemComparator::ParseProcessRecord(const std::string& line) {
    ProcessLine result;
    rapidjson::Document doc;
    const rapidjson::Value* record = RecordContent(line, doc);
    if (record == nullptr) {
        return result;
    }
    const rapidjson::Value& content = *record;
    if (!content.IsObject() || !content.HasMember("process") || !content["process"].IsArray()) {
        std::cerr << kTag << "Json file lack of [process], or [process] is not array." << std::endl;
        return result;
    }
    const rapidjson::Value& processes = content["process"];
    // All entries are checked before any is stored. One bad entry therefore drops the whole line,
    // without leaving some of its commands in commandSet_ or giving a sample that lacks processes.
    for (const auto& entry : processes.GetArray()) {
        if (!entry.IsObject() || !entry.HasMember("COMMAND") || !entry.HasMember("PID")) {
            std::cerr << kTag << "Data in json file required [COMMAND] and [PID]." << std::endl;
            return result;
        }
        if (!entry["COMMAND"].IsString() || !entry["PID"].IsString()) {
            std::cerr << kTag << "[COMMAND] and [PID] in json file should be String." << std::endl;
            return result;
        }
    }
    for (const auto& entry : processes.GetArray()) {
        const std::string command = Text(entry["COMMAND"]);
        commandSet_.insert(command);
        std::map<std::string, std::string> fields;
        for (const std::string& key : kProcessMemFields) {
            auto it = entry.FindMember(key.c_str());
            if (it == entry.MemberEnd() || !it->value.IsString()) {
                std::cerr << kTag << "Data in json file lack of [" << key << "], or [" << key
                          << "] is not String." << std::endl;
                // The process is kept without this field, which later makes CalcProcessStats
                // discard the sample for this field and command only.
                continue;
            }
            fields[key] = Text(it->value);
        }
        result[command].push_back(std::move(fields));
    }
    return result;
}

// Each line is one sample per field. Missing values and those that do not convert are left out
// rather than counted as zero: "10", a missing value and "20" give count 2 and average 15.
void MemComparator::CalcSystemStats(const std::string& version, const std::vector<SystemLine>& lines) {
    std::map<std::string, MemStat>& stats = systemStats_[version];
    for (const auto& field : kSystemMemFields) {
        Accumulator acc;
        for (const SystemLine& line : lines) {
            auto it = line.find(field.second);
            double x = 0.0;
            if (it != line.end() && Utils::StrToDouble(it->second, x)) {
                acc.Add(x);
            }
        }
        stats[field.second] = acc.Stat();
    }
}

// Computes a statistic for each field and name over the lines of one version. A name that never
// occurs still gets an entry, without samples, and that is how ProcessesCompared can report it.
void MemComparator::CalcProcessStats(const std::string& version, const std::vector<ProcessLine>& lines) {
    const std::vector<std::string> names =
        processList_.empty() ? std::vector<std::string>(commandSet_.begin(), commandSet_.end())
                             : processList_;
    for (const std::string& field : kProcessMemFields) {
        for (const std::string& name : names) {
            Accumulator acc;
            for (const ProcessLine& line : lines) {
                auto entries = line.find(name);
                // A line in which the process does not appear adds no sample, so the average
                // covers only the times it was present.
                if (entries == line.end()) {
                    continue;
                }
                // One sample: the field summed over every process of that name.
                double sample = 0.0;
                bool whole = true;
                for (const auto& entry : entries->second) {
                    auto it = entry.find(field);
                    double x = 0.0;
                    // The last character is cut off unchecked before the conversion, so "120K" is
                    // read as 120. At least two characters are needed for something to remain.
                    if (it == entry.end() || it->second.size() < 2 ||
                        !Utils::StrToDouble(it->second.substr(0, it->second.size() - 1), x)) {
                        // One unreadable value voids the whole sample, since a sum over only some
                        // of the processes would be too low. Two processes with "100K" and "50K"
                        // give 150; if the second lacks the field, nothing is added.
                        whole = false;
                        break;
                    }
                    sample += x;
                }
                if (whole) {
                    acc.Add(sample);
                }
            }
            processStats_[field][version][name] = acc.Stat();
        }
    }
}

// The system table is written first, and if that fails the process table is not attempted.
bool MemComparator::SaveResults() {
    if (systemJob_ && !SaveSystemCsv()) {
        std::cerr << kTag << "Failed to save system comparison data." << std::endl;
        return false;
    }
    if (processJob_ && !SaveProcessCsv()) {
        std::cerr << kTag << "Failed to save process comparison data." << std::endl;
        return false;
    }
    return true;
}

bool MemComparator::SaveSystemCsv() {
    // The name is appended without a separator, so outputDir_ must already end in one.
    const std::string path = outputDir_ + "mem_system_info.csv";
    std::string text = "project,";
    std::string second = ",";
    for (const auto& version : versionMap_) {
        // The version name takes the first of its three columns. Versions A and B give
        // "project,A,,,B,,," above ",min,avg,max,min,avg,max,".
        text += version.first + ",,,";
        second += "min,avg,max,";
    }
    text += "\n" + second + "\n";
    for (const auto& field : kSystemMemFields) {
        text += field.second + ",";
        for (const auto& version : versionMap_) {
            // Stays at its default for a version that failed to load or was not reached before a
            // stop.
            MemStat stat;
            auto v = systemStats_.find(version.first);
            if (v != systemStats_.end() && v->second.count(field.second) != 0) {
                stat = v->second.at(field.second);
            }
            AppendStat(text, stat);
        }
        text += "\n";
    }
    return SaveComparisonCsv(path, text, kTag, "Failed to open file " + path);
}

bool MemComparator::SaveProcessCsv() {
    if (processList_.empty()) {
        // This changes the member itself: from here on the list no longer shows whether processes
        // were configured.
        processList_.assign(commandSet_.begin(), commandSet_.end());
    }
    const std::string path = outputDir_ + "mem_process_info.csv";
    std::string text;
    // Writes one table per field, one below the other in the same file, each with its own two
    // header lines and a blank line after it.
    for (const std::string& field : kProcessMemFields) {
        text += "process,";
        std::string second = ",";
        for (const auto& version : versionMap_) {
            text += version.first + "(" + field + "),,,";
            second += "min,avg,max,";
        }
        text += "\n" + second + "\n";
        for (const std::string& name : processList_) {
            text += name + ",";
            for (const auto& version : versionMap_) {
                MemStat stat;
                auto f = processStats_.find(field);
                if (f != processStats_.end()) {
                    auto v = f->second.find(version.first);
                    // Without a configured list, a command first seen in a later version has no
                    // entry under the earlier ones, so the name is looked up before at() is
                    // called, which would throw.
                    if (v != f->second.end() && v->second.count(name) != 0) {
                        stat = v->second.at(name);
                    }
                }
                AppendStat(text, stat);
            }
            text += "\n";
        }
        text += "\n";
    }
    return SaveComparisonCsv(path, text, kTag, "Failed to open file " + path);
}

}  // namespace kibo
