/*
 * Condenses recorded memory samples of one configured field into a summary record with maximum,
 * minimum, mean, peaks and troughs, either for the whole system or for each process instance.
 * Control runs from the config check through the requested jobs to the commit of the output. A job
 * picks a data file, parses it line by line into (time, value) samples, looks for local extremes
 * and adds a JSON record to the output. The two jobs share objectId_, timeStamp_ and dataPath_,
 * which StartJob overwrites, so a job has to save its record before the next one starts.
 */
#include "kibo/analyzers/mem_analyzer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <rapidjson/document.h>

#include "kibo/utils/checked_steps.h"
#include "kibo/utils/fixed_six.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

const char kTag[] = "[MemAnalyzer] ";
const char kTagColon[] = "[MemAnalyzer]: ";
const char kChoiceJob[] = "[MemAnalyzer]: Please correct choice job: [\"system_mem\", \"process_mem\"]";
const char kInvalidJson[] = "Invalid MemAnalyzer josn file";
// Written as eventId into the record of either job; the records are told apart by their objectId.
const char kEventId[] = "962201576";

// The chosen name is used in three places: it is matched here with exact case, looked up as the
// member of memInfo, and written as a key of the result. Its spelling therefore has to be that of
// the recorded data. CheckSystemField repeats the list in its message text, so a new field belongs
// in both.
const std::vector<std::string> kSystemFields{"total",  "used",        "free",      "shared",   "cache",
                                             "avail",  "pss",         "pagetable", "slabInfo", "hugetlb",
                                             "kermod", "kernelStack", "sum"};
// Same role for the entries of the process data, with the message text in CheckProcessField. The
// names are case-sensitive: "RSS" is accepted and "rss" is refused.
const std::vector<std::string> kProcessFields{"HugePages", "RSS",     "PSS",   "USS",   "SP_ALLOC",
                                              "VSS",       "VmData",  "VmStk", "VmExe", "VmLib",
                                              "VmPTE",     "Threads", "FDSize"};

// Plain ASCII ranges keep the answer independent of the locale.
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Strips a one-letter unit, so "2048K" becomes "2048". Just one letter goes: "12kB" becomes "12k",
// which still carries a letter when GetFrame checks it. Empty text is left alone, as back() on an
// empty string is undefined.
void DropTrailingLetter(std::string& text) {
    if (!text.empty() && IsLetter(text.back())) {
        text.pop_back();
    }
}

// GetFrame asks this in addition to Utils::IsDigits, so that text without a single digit, the
// empty string included, is refused before it is converted.
bool HasDecimalDigit(const std::string& text) {
    return text.find_first_of("0123456789") != std::string::npos;
}

// True when the configured field (the setting key) is one of the list; otherwise prints the choice.
bool IsKnownField(const std::string& configured, const std::vector<std::string>& fields, const char* choice,
                  const char* key) {
    for (const std::string& field : fields) {
        if (field == configured) {
            return true;
        }
    }
    std::cerr << kTag << configured << " This field is not in the file." << std::endl;
    std::cerr << kTag << choice << std::endl;
    // StringRef makes the value point into the configured text without copying it, so it may not
    // outlive that string; here it is used within the call alone.
    const rapidjson::Value shown(rapidjson::StringRef(configured.data(), configured.size()));
    TellParam(kTag, ParamPath("MemAnalyzer", key), OneOf(fields), &shown);
    return false;
}

}  // namespace

// Names for the elements of a sample by position: the time comes first and the value second.
// ParseSystemRecord and AddProcessSample build their samples in that order, and a change there has
// to be matched here.
const std::vector<std::string> MemAnalyzer::kFrameKeys{"timeStamp", "memValue"};

// Succeeds when the config is valid, the requested jobs succeed, their input was found and the
// output is committed. A stop request seen before the jobs does not count as a failure, because
// RunJobs then returns true.
bool MemAnalyzer::Analyze(const rapidjson::Document& config, const std::string& outputDir,
                          const StopFlag* stopFlag) {
    const auto start = std::chrono::steady_clock::now();
    // Both directories are set before the jobs run: the system job reads from jsonDir_, the
    // process job reads from rawDataDir_, and both save into jsonDir_.
    jsonDir_ = layout::JsonDir(outputDir);
    rawDataDir_ = layout::RawDataDir(outputDir, layout::kMem);
    if (!CheckOption(config, "analyzer")) {
        return false;
    }
    // The result is kept rather than returned at once, so that the record of one job is still
    // committed when the other job failed.
    const bool analyzed = RunJobs(stopFlag);
    // What the analysis wrote replaces the files an earlier one left in the tree.
    if (!CommitOutput() || !Utils::RecordCostTime(outputDir, kTag, start)) {
        return false;
    }
    // A requested job that wrote no record fails the run, so that the manager reports it.
    return analyzed && !inputMissing_;
}

bool MemAnalyzer::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return verdict_.Take(kTagColon, "Failed to parse mem config!", [&] { return ParseConfig(config); });
}

// Checks presence and type of the members first and their values afterwards, stopping at the first
// problem. Members are filled along the way, so after a false return they may hold part of the new
// configuration.
bool MemAnalyzer::ParseConfig(const rapidjson::Document& config) {
    static const std::vector<ParamRule> kParams = {{"job", ParamType::kArray},
                                                   {"peak_trought_threshold", ParamType::kDouble},
                                                   {"system_field", ParamType::kString},
                                                   {"process_field", ParamType::kString},
                                                   {"process", ParamType::kArray}};
    // Declared outside the try block because the value checks below it go on using the section. It
    // is not null there, since the paths that leave it unset throw and return false.
    const rapidjson::Value* section = nullptr;
    try {
        if (!config.IsObject() || !config.HasMember("MemAnalyzer")) {
            throw std::invalid_argument("[MemAnalyzer] MemAnalyzer param is missing!");
        }
        section = &config["MemAnalyzer"];
        // A section that is no object has none of the members.
        if (!section->IsObject() || !section->HasMember("job") ||
            !section->HasMember("peak_trought_threshold") || !section->HasMember("system_field") ||
            !section->HasMember("process_field") || !section->HasMember("process")) {
            throw std::invalid_argument("[MemAnalyzer] MemAnalyzer param is missing!");
        }
        // IsDouble holds for a number that was parsed as a floating-point value, so a threshold
        // written as 1 is refused while 1.0 passes.
        if (!(*section)["job"].IsArray() || !(*section)["system_field"].IsString() ||
            !(*section)["process_field"].IsString() || !(*section)["process"].IsArray() ||
            !(*section)["peak_trought_threshold"].IsDouble()) {
            throw std::invalid_argument("Invalid MemAnalyzer param type");
        }
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs: " << e.what() << std::endl;
        TellSectionProblem(kTag, "MemAnalyzer", FindSection(config, "MemAnalyzer"), kParams);
        return false;
    }
    const rapidjson::Value& jobs = (*section)["job"];
    // No job, or a name that is no job, would analyse nothing.
    if (jobs.Empty()) {
        std::cerr << kChoiceJob << std::endl;
        TellParam(kTagColon, "MemAnalyzer.job", "a non-empty array of \"system_mem\", \"process_mem\"",
                  &jobs);
        return false;
    }
    // Counts along with the loop so that a message can point at the offending element of the
    // array.
    std::size_t index = 0;
    for (const auto& job : jobs.GetArray()) {
        if (!job.IsString()) {
            std::cerr << kTagColon << "Illegal job type!" << std::endl;
            TellParam(kTagColon, ParamPath("MemAnalyzer.job", index), ParamType::kString, &job);
            return false;
        }
        if (!CheckJobName(std::string(job.GetString(), job.GetStringLength()))) {
            TellParam(kTagColon, ParamPath("MemAnalyzer.job", index),
                      OneOf({"system_mem", "process_mem"}) + " (in any letter case)", &job);
            return false;
        }
        ++index;
    }
    // An empty process array is valid: AddProcessSample then keeps the samples of every process.
    if (!AppendStrings(kTagColon, (*section)["process"], "MemAnalyzer.process", "Illegal process!",
                       processList_)) {
        return false;
    }
    // The value is narrowed before the test, so a positive double too small for a float turns into
    // 0 and is refused. The negated comparison also catches NaN, for which any ordinary comparison
    // is false. There is no upper bound; at 1.0 the trough limit in GetFrame is 0.
    peakTroughThreshold_ = static_cast<float>((*section)["peak_trought_threshold"].GetDouble());
    if (!(peakTroughThreshold_ > 0.0F)) {
        std::cerr << kTag << "peakTroughtThreshold should greater than 0. Please check." << std::endl;
        TellParam(kTag, "MemAnalyzer.peak_trought_threshold", "a number above 0, such as 0.1",
                  &(*section)["peak_trought_threshold"]);
        return false;
    }
    systemField_.assign((*section)["system_field"].GetString(), (*section)["system_field"].GetStringLength());
    processField_.assign((*section)["process_field"].GetString(),
                         (*section)["process_field"].GetStringLength());
    // The fields are checked last because the checks read the members assigned just above.
    if (!CheckProcessField()) {
        return false;
    }
    return CheckSystemField();
}

// Accepts a name in any letter case and switches its job on. A name listed twice merely sets the
// same flag again, and the order in the config has no effect on the order in which RunJobs works.
bool MemAnalyzer::CheckJobName(const std::string& name) {
    if (Utils::EqualsIgnoreCase(name, "system_mem")) {
        systemMemJob_ = true;
    } else if (Utils::EqualsIgnoreCase(name, "process_mem")) {
        processMemJob_ = true;
    } else {
        std::cerr << kTagColon << "Illegal job name: \"" << name << "\"!" << std::endl;
        std::cerr << kChoiceJob << std::endl;
        return false;
    }
    return true;
}

bool MemAnalyzer::CheckProcessField() const {
    return IsKnownField(processField_, kProcessFields,
                        "Please correct choice process_field: HugePages, RSS, PSS, USS, SP_ALLOC, VSS,"
                        "VmData, VmStk, VmExe, VmLib, VmPTE, Threads, FDSize",
                        "process_field");
}

bool MemAnalyzer::CheckSystemField() const {
    return IsKnownField(systemField_, kSystemFields,
                        "Please correct choice system_field: total, used, free, shared, cache, avail,"
                        "pss, pagetable, slabInfo, hugetlb, kermod, kernelStack, sum",
                        "system_field");
}

// Looks at the stop flag once, before the first job, so a request that arrives later does not
// interrupt the work. A failed system job does not keep the process job from running, but it does
// make the result false.
bool MemAnalyzer::RunJobs(const StopFlag* stopFlag) {
    if (StopRequested(stopFlag)) {
        std::cerr << kTag << "Stop process memory data because of stopFlag!" << std::endl;
        return true;
    }
    bool analyzed = true;
    if (systemMemJob_ && !AnalyzeSystemMem()) {
        std::cerr << kTagColon << "Failed to analy system mem!" << std::endl;
        analyzed = false;
    }
    if (processMemJob_ && !AnalyzeProcessMem()) {
        std::cerr << kTagColon << "Failed to analy process mem!" << std::endl;
        analyzed = false;
    }
    return analyzed;
}

// Reads the samples, finds the extremes and saves, in that order. A file without one usable record
// leaves data.samples empty, which GetFrame rejects as invalid input, so no record is saved for
// it.
bool MemAnalyzer::AnalyzeSystemMem() {
    SystemMemData data;
    if (!StartJob("soc_rud_memory_ana", jsonDir_, layout::kMemoryInfoPrefix, "system",
                  [&](const std::string& line) { ParseSystemRecord(line, data); })) {
        return false;
    }
    if (!RunMissionSteps(kTagColon, {{"Failed to get local max frame!",
                                      [&] { return GetLocalMaxFrame(data.samples, data.peaks); }},
                                     {"Failed to get local min frame!",
                                      [&] { return GetLocalMinFrame(data.samples, data.troughs); }}})) {
        return false;
    }
    return SaveSystemResult(data);
}

// Groups the samples by name and pid, so two instances of one program get separate figures. The
// extremes are searched per group, and a group where that search fails does not stop the others.
bool MemAnalyzer::AnalyzeProcessMem() {
    ProcessMemData data;
    if (!StartJob("soc_rud_process_ana", rawDataDir_, layout::kProcessMemRawPrefix, "process",
                  [&](const std::string& line) { ParseProcessRecord(line, data); })) {
        return false;
    }
    // A configured process without a sample is named, and gets no figures.
    std::vector<std::string> unsampled;
    for (const std::string& name : processList_) {
        // The keys are ordered by name and then pid, and the empty pid sorts before any other, so
        // this finds the first instance of the name. With the keys ("app","12") and ("web","7"),
        // asking for "web" lands on ("web","7"). Asking for "bus" lands there too, and the name
        // comparison below then shows that "bus" has no sample.
        auto it = data.samples.lower_bound(ProcessKey(name, std::string()));
        if ((it == data.samples.end() || it->first.first != name) &&
            std::find(unsampled.begin(), unsampled.end(), name) == unsampled.end()) {
            unsampled.push_back(name);
        }
    }
    if (!unsampled.empty()) {
        std::cerr << kTagColon << "No sample of " << QuotedNames(unsampled) << " in " << dataPath_
                  << std::endl;
    }
    if (data.samples.empty()) {
        std::cerr << kTagColon << "No process sample to analyze in " << dataPath_ << std::endl;
        return false;
    }
    for (const auto& entry : data.samples) {
        std::vector<MemSample> peaks;
        std::vector<MemSample> troughs;
        // The results are not looked at. A group with a value that GetFrame refuses gets empty
        // peaks and troughs, and SaveProcessResult still works out its maximum, minimum and mean.
        GetLocalMaxFrame(entry.second, peaks);
        GetLocalMinFrame(entry.second, troughs);
        // An entry is stored even when the list is empty, so the keys of peaks and troughs match
        // those of samples.
        data.peaks[entry.first] = std::move(peaks);
        data.troughs[entry.first] = std::move(troughs);
    }
    if (data.peaks.empty() || data.troughs.empty()) {
        std::cerr << kTagColon << "the peak trought threshold is too high, select a new one!" << std::endl;
        return false;
    }
    return SaveProcessResult(data);
}

// ---- Reading ----

void MemAnalyzer::GetTimeStampFromPath(const std::string& path) {
    // Takes the digits between the last underscore and the ending, so "x_1_123.data" gives "123".
    // The expression is static because compiling a regex is costly compared with using it.
    static const std::regex expression(".*_(\\d+)\\.data$");
    std::smatch match;
    // Without a match timeStamp_ keeps its former value, which then goes into the record and its
    // file name.
    if (std::regex_search(path, match, expression)) {
        timeStamp_ = match[1].str();
    }
}

// Sets up the state that the save methods read later and hands the lines of the input to
// parseLine. Only the first file found is read, whatever number the pattern matches. False means
// that there was no file or that it could not be read or split; a line that fails to parse does
// not change the result.
bool MemAnalyzer::StartJob(const char* objectId, const std::string& dir, const char* prefix, const char* kind,
                           const std::function<void(const std::string&)>& parseLine) {
    objectId_ = objectId;
    const auto files = Utils::FindFilesByPattern(dir, prefix, "data");
    if (files.empty()) {
        std::cerr << kTag << "Not exist " << kind << " mem data file!" << std::endl;
        // Remembered apart from the return value, because Analyze tests it again for the result of
        // the whole run.
        inputMissing_ = true;
        return false;
    }
    GetTimeStampFromPath(files.front());
    dataPath_ = files.front();
    std::vector<std::string> lines;
    if (!ReadDataLines(files.front(), lines)) {
        inputMissing_ = true;
        return false;
    }
    for (const std::string& line : lines) {
        parseLine(line);
    }
    return true;
}

// Reads the file as a whole and in binary mode, so that the bytes reach SplitLines unchanged.
bool MemAnalyzer::ReadDataLines(const std::string& path, std::vector<std::string>& lines) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << kTag << "Could not open the file: \"" << path << "\"!" << std::endl;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (!SplitLines(text, lines)) {
        std::cerr << kTagColon << "Illegal json file: \"" << path << "\"!" << std::endl;
        return false;
    }
    return true;
}

// Text without a newline is refused, even if it holds one complete record, and so is empty text.
// The last line needs no newline of its own: "a\nb" gives "a" and "b", and "a\n" gives just "a".
// Empty lines in between are kept, so "a\n\nb" gives three lines.
bool MemAnalyzer::SplitLines(const std::string& text, std::vector<std::string>& lines) {
    if (text.find('\n') == std::string::npos) {
        return false;
    }
    std::size_t begin = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (begin < text.size()) {
        lines.push_back(text.substr(begin));
    }
    return true;
}

// Takes one sample from one line. A line that does not have the expected shape is reported and
// skipped, so a damaged record costs its own sample and not the whole job.
void MemAnalyzer::ParseSystemRecord(const std::string& line, SystemMemData& data) const {
    try {
        rapidjson::Document doc;
        // The order of the conditions matters: a member is read only after the test that it
        // exists, since operator[] on an absent member is an assertion failure in rapidjson. Here
        // content is an array with exactly one object, unlike in the process data, where it is an
        // object.
        if (!Utils::ParseJsonBounded(doc, line.c_str(), line.size()) || !doc.IsObject() ||
            !doc.HasMember("content") || !doc.HasMember("happenTime") || !doc["happenTime"].IsString() ||
            !doc["content"].IsArray() || doc["content"].Size() != 1 || !doc["content"][0].IsObject() ||
            !doc["content"][0].HasMember("memInfo") || !doc["content"][0]["memInfo"].IsObject()) {
            throw std::invalid_argument(kInvalidJson);
        }
        const rapidjson::Value& memInfo = doc["content"][0]["memInfo"];
        const auto member = memInfo.FindMember(systemField_.c_str());
        // The configured field may be absent from a record, and a number in place of a string is
        // refused too, because the unit letter is stripped from text.
        if (member == memInfo.MemberEnd() || !member->value.IsString()) {
            throw std::invalid_argument(kInvalidJson);
        }
        std::string value(member->value.GetString(), member->value.GetStringLength());
        DropTrailingLetter(value);
        data.samples.push_back(
            {std::string(doc["happenTime"].GetString(), doc["happenTime"].GetStringLength()), value});
    } catch (const std::exception& e) {
        std::cerr << kTagColon << "Error occurs system json: " << e.what() << std::endl;
    }
}

// One line may yield many samples, one for each usable entry of the process array, and they share
// the time of the line.
void MemAnalyzer::ParseProcessRecord(const std::string& line, ProcessMemData& data) const {
    try {
        rapidjson::Document doc;
        if (!Utils::ParseJsonBounded(doc, line.c_str(), line.size()) || !doc.IsObject() ||
            !doc.HasMember("content") || !doc.HasMember("happenTime") || !doc["happenTime"].IsString() ||
            !doc["content"].IsObject() || !doc["content"].HasMember("process") ||
            !doc["content"]["process"].IsArray() || doc["content"]["process"].Empty()) {
            throw std::invalid_argument(kInvalidJson);
        }
        const std::string time(doc["happenTime"].GetString(), doc["happenTime"].GetStringLength());
        bool lastCounted = false;
        for (const auto& entry : doc["content"]["process"].GetArray()) {
            // Reset for each entry, so after the loop it speaks for the last one. If that entry
            // was unusable the line is reported, but the samples already added from it stay.
            lastCounted = false;
            if (!entry.IsObject()) {
                continue;
            }
            const auto value = entry.FindMember(processField_.c_str());
            const auto command = entry.FindMember("COMMAND");
            const auto pid = entry.FindMember("PID");
            if (value == entry.MemberEnd() || command == entry.MemberEnd() || pid == entry.MemberEnd() ||
                !value->value.IsString() || !command->value.IsString() || !pid->value.IsString()) {
                continue;
            }
            // Set before the process filter runs, so an entry that is usable but belongs to a
            // process outside the list does not cause a message.
            lastCounted = true;
            AddProcessSample({time, std::string(value->value.GetString(), value->value.GetStringLength()),
                              std::string(command->value.GetString(), command->value.GetStringLength()),
                              std::string(pid->value.GetString(), pid->value.GetStringLength())},
                             data);
        }
        if (!lastCounted) {
            throw std::invalid_argument(kInvalidJson);
        }
    } catch (const std::exception& e) {
        std::cerr << kTagColon << "Error occurs: " << e.what() << std::endl;
    }
}

// The fields arrive as time, value, process name and pid. The name and pid become the key, and the
// time and value become the sample, in the order kFrameKeys expects.
void MemAnalyzer::AddProcessSample(const std::vector<std::string>& fields, ProcessMemData& data) const {
    if (fields.size() != 4) {
        return;
    }
    std::string value = fields[1];
    DropTrailingLetter(value);
    // Names are compared whole and with exact case, so "app" in the list does not select
    // "app_helper".
    if (!processList_.empty()) {
        bool listed = false;
        for (const std::string& name : processList_) {
            listed = listed || name == fields[2];
        }
        if (!listed) {
            return;
        }
    }
    data.samples[ProcessKey(fields[2], fields[3])].push_back({fields[0], value});
}

// ---- Frames and records ----

bool MemAnalyzer::ParseMemValue(const std::string& text, std::int32_t& value) {
    try {
        value = std::stoi(text);
    } catch (const std::invalid_argument& e) {
        std::cerr << kTagColon << "mem key information doesn't contain an integer. " << e.what() << std::endl;
        return false;
    } catch (const std::out_of_range& e) {
        std::cerr << kTagColon << "mem key information out of int32 range. " << e.what() << std::endl;
        return false;
    }
    return true;
}

// The mean and the threshold keep their single-precision steps; the sum and the scaled
// values are 64-bit, so that lists of large values neither overflow nor give a wrong mean.
bool MemAnalyzer::GetFrame(const std::vector<MemSample>& samples, std::vector<MemSample>& out,
                           bool peak) const {
    // A peak lies above mean * (1 + threshold) and above both neighbours; a trough mirrors that
    // below mean * (1 - threshold). With a threshold of 0.1 and the values 100, 200, 100 the mean
    // is about 133.3. The peak limit is about 146.7, so 200 is a peak, and the trough limit is
    // about 120, so both 100s are troughs.
    const std::size_t n = samples.size();
    // A lone sample has nothing to be compared with and is returned unchecked, so it appears both
    // as peak and as trough.
    if (n == 1) {
        out.push_back(samples[0]);
        return true;
    }
    const char* invalid = peak ? "[MemAnalyzer] Invalid inputs when calculate local max frame."
                               : "[MemAnalyzer] Invalid inputs when calculate local min frame.";
    // One bad sample makes the whole list invalid. As out is filled only after the checks, a
    // failed call adds nothing to it.
    bool valid = n != 0;
    for (const MemSample& sample : samples) {
        valid = valid && sample.size() >= 2 && Utils::IsDigits(sample[1]) && HasDecimalDigit(sample[1]);
    }
    std::vector<std::int64_t> x;
    std::int64_t total = 0;
    for (std::size_t i = 0; valid && i < n; ++i) {
        std::int32_t value = 0;
        valid = ParseMemValue(samples[i][1], value);
        total += value;
        // Widened before the multiplication so that the product is computed in 64 bits.
        x.push_back(static_cast<std::int64_t>(scale_) * value);
    }
    if (!valid) {
        std::cerr << invalid << std::endl;
        return false;
    }
    const float mean = static_cast<float>(total) / static_cast<float>(n);
    const float factor = peak ? (peakTroughThreshold_ + 1.0F) : (1.0F - peakTroughThreshold_);
    // The limit is cut to an integer, so it is multiplied by scale_ first to keep part of its
    // fraction. The values in x carry the same factor; changing it on one side alone would make
    // the comparison meaningless.
    const auto t = static_cast<std::int64_t>((factor * mean) * static_cast<float>(scale_));
    auto beyond = [&](std::int64_t a, std::int64_t b) { return peak ? a > b : a < b; };
    for (std::size_t i = 0; i < n; ++i) {
        bool hit = beyond(x[i], t);
        // The first and last sample have one neighbour and are judged by that one. The comparisons
        // are strict, so a plateau gives no hit: in 100, 200, 200, 100 neither 200 exceeds the
        // other.
        if (i > 0) {
            hit = hit && beyond(x[i], x[i - 1]);
        }
        if (i + 1 < n) {
            hit = hit && beyond(x[i], x[i + 1]);
        }
        if (hit) {
            out.push_back(samples[i]);
        }
    }
    return true;
}

bool MemAnalyzer::GetLocalMaxFrame(const std::vector<MemSample>& samples,
                                   std::vector<MemSample>& peaks) const {
    return GetFrame(samples, peaks, true);
}

bool MemAnalyzer::GetLocalMinFrame(const std::vector<MemSample>& samples,
                                   std::vector<MemSample>& troughs) const {
    return GetFrame(samples, troughs, false);
}

// Appends maximum, minimum and mean, in that order, as text. The first sample has to parse, or the
// call fails; later ones that do not parse are left out. For "10", "x", "20" the result is maximum
// 20, minimum 10 and a mean of 15 over two samples.
bool MemAnalyzer::GetMaxMinMean(const std::vector<MemSample>& samples, std::vector<std::string>& out) {
    if (samples.empty() || samples[0].size() < 2) {
        return false;
    }
    // The first value seeds both extremes. The loop parses it again, so parsed is at least 1 when
    // the mean is divided.
    std::int32_t first = 0;
    if (!ParseMemValue(samples[0][1], first)) {
        return false;
    }
    std::int64_t max = first;
    std::int64_t min = first;
    std::int64_t total = 0;
    std::size_t parsed = 0;
    for (const MemSample& sample : samples) {
        std::int32_t value = 0;
        if (sample.size() < 2 || !ParseMemValue(sample[1], value)) {
            continue;
        }
        min = value < min ? value : min;
        max = value > max ? value : max;
        total += value;
        ++parsed;
    }
    // The mean is over the samples that parsed.
    const float mean = static_cast<float>(total) / static_cast<float>(parsed);
    out.push_back(std::to_string(max));
    out.push_back(std::to_string(min));
    out.push_back(FixedSix(mean));
    return true;
}

// Adds both arrays even when they are empty, so a reader finds the two keys in any case.
void MemAnalyzer::AddFrames(const std::vector<MemSample>& peaks, const std::vector<MemSample>& troughs,
                            rapidjson::Value& object, rapidjson::Document::AllocatorType& allocator) {
    rapidjson::Value peakArray(rapidjson::kArrayType);
    for (const MemSample& sample : peaks) {
        Utils::VectorToJsonArray(sample, kFrameKeys, peakArray, allocator);
    }
    // AddMember moves the array into the object and leaves peakArray null, so it cannot be used
    // after this line.
    object.AddMember("peak", peakArray, allocator);
    rapidjson::Value troughArray(rapidjson::kArrayType);
    for (const MemSample& sample : troughs) {
        Utils::VectorToJsonArray(sample, kFrameKeys, troughArray, allocator);
    }
    object.AddMember("trought", troughArray, allocator);
}

namespace {

// Expects the three texts in the order GetMaxMinMean appends them and does not check the size, so
// it may be called only after that method returned true.
void AddStatistics(const std::vector<std::string>& stats, rapidjson::Value& object,
                   rapidjson::Document::AllocatorType& allocator) {
    object.AddMember("maxMemValue", JsonString(stats[0], allocator), allocator);
    object.AddMember("minMemValue", JsonString(stats[1], allocator), allocator);
    object.AddMember("meanMemValue", JsonString(stats[2], allocator), allocator);
}

}  // namespace

// Uses the objectId_ and timeStamp_ that StartJob left for the current job, which ties the record
// to its input file.
void MemAnalyzer::AddRecordHeader(rapidjson::Document& doc) const {
    Utils::AddStringMember("objectId", objectId_, doc);
    Utils::AddStringMember("happenTime", timeStamp_, doc);
    Utils::AddStringMember("eventId", kEventId, doc);
}

// Builds the record from the inside out: the figures go under the name of the configured field,
// and that goes under content.
bool MemAnalyzer::SaveSystemResult(const SystemMemData& data) const {
    rapidjson::Document doc(rapidjson::kObjectType);
    AddRecordHeader(doc);
    std::vector<std::string> stats;
    if (!GetMaxMinMean(data.samples, stats)) {
        std::cerr << kTagColon << "Failed to create system ana json get frame min max avg!" << std::endl;
        return false;
    }
    // Values joined into one document must come from its allocator, so the helpers below receive
    // this one. The reference is good as long as doc lives.
    auto& allocator = doc.GetAllocator();
    rapidjson::Value statistics(rapidjson::kObjectType);
    AddStatistics(stats, statistics, allocator);
    AddFrames(data.peaks, data.troughs, statistics, allocator);
    rapidjson::Value content(rapidjson::kObjectType);
    content.AddMember(JsonString(systemField_, allocator), statistics, allocator);
    doc.AddMember("content", content, allocator);
    // For the stamp 123 the name is "soc_rud_memory_ana_1_123.data". The stamp is that of the
    // input, so analysing the same file again gives the same name.
    return output_.AddRecord(jsonDir_ + objectId_ + "_1_" + timeStamp_ + ".data", doc);
}

// Writes one record for all process instances. If the first value of one instance does not parse,
// the whole record is given up and not just that instance.
bool MemAnalyzer::SaveProcessResult(const ProcessMemData& data) const {
    rapidjson::Document doc(rapidjson::kObjectType);
    AddRecordHeader(doc);
    auto& allocator = doc.GetAllocator();
    rapidjson::Value content(rapidjson::kObjectType);
    rapidjson::Value commands(rapidjson::kArrayType);
    // One element per instance and not per name, so a name that ran under two pids is listed
    // twice.
    for (const auto& entry : data.samples) {
        commands.PushBack(JsonString(entry.first.first, allocator), allocator);
    }
    content.AddMember("command", commands, allocator);
    rapidjson::Value perProcess(rapidjson::kArrayType);
    // A static empty list, so that AddFrames can be given a reference to it when a key has no
    // entry.
    static const std::vector<MemSample> kNone;
    for (const auto& entry : data.samples) {
        // Has to be fresh for each instance: GetMaxMinMean appends, so in a shared vector the
        // first three elements would stay those of the first instance.
        std::vector<std::string> stats;
        if (!GetMaxMinMean(entry.second, stats)) {
            std::cerr << kTagColon << "Failed to create process ana json get frame min max avg!" << std::endl;
            return false;
        }
        rapidjson::Value object(rapidjson::kObjectType);
        object.AddMember("command", JsonString(entry.first.first, allocator), allocator);
        // Several instances of one name are told apart by their pid.
        object.AddMember("pid", JsonString(entry.first.second, allocator), allocator);
        AddStatistics(stats, object, allocator);
        const auto peaks = data.peaks.find(entry.first);
        const auto troughs = data.troughs.find(entry.first);
        AddFrames(peaks == data.peaks.end() ? kNone : peaks->second,
                  troughs == data.troughs.end() ? kNone : troughs->second, object, allocator);
        perProcess.PushBack(object, allocator);
    }
    content.AddMember(JsonString(processField_, allocator), perProcess, allocator);
    doc.AddMember("content", content, allocator);
    return output_.AddRecord(jsonDir_ + objectId_ + "_1_" + timeStamp_ + ".data", doc);
}

}  // namespace kibo
