/*
 * Turns the logs of each collected target into records. Analyze reads the wanted jobs from the
 * config into jobs_, then loads one JSON data file that names the targets and the range of core
 * ids, and refuses a job whose data was not collected. Each target then runs alone through
 * AnalyzeTarget, whose steps parse the logs into store_, and the record writers follow. Because
 * store_ is shared by these steps and holds one target at a time, it has to be cleared before the
 * next target starts. A target that fails is skipped and remembered, so the others still get their
 * records.
 */
#include "kibo/analyzers/acpu_analyzer.h"

#include <chrono>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

const char kTag[] = "[AcpuAnalyzer] ";

// The presence test must come first, since rapidjson's operator[] asserts on a member that does
// not exist. IsUint also refuses negative numbers, fractions and values above 32 bits, so GetUint
// may follow.
bool IsUintMember(const rapidjson::Value& object, const char* name) {
    return object.HasMember(name) && object[name].IsUint();
}

bool IsBoolMember(const rapidjson::Value& object, const char* name) {
    return object.HasMember(name) && object[name].IsBool();
}

// The length comes from the value itself, so a name with a NUL inside keeps all its characters and
// IsSafeTargetName can refuse it.
std::string Text(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// The collector writes "content" as one object; a one-element array of it is read too.
const rapidjson::Value* ContentObject(const rapidjson::Value& doc) {
    const rapidjson::Value& content = doc["content"];
    if (content.IsObject()) {
        return &content;
    }
    if (content.IsArray() && content.Size() == 1 && content[0].IsObject()) {
        return &content[0];
    }
    return nullptr;
}

// TakeDataFile calls the typed getters without tests of its own, so each member it reads from an
// entry has to be tested here. An empty collect_time array passes.
bool CheckProcessInfo(const rapidjson::Value& entry) {
    if (!entry.IsObject() || !IsBoolMember(entry, "valid") || !entry.HasMember("name") ||
        !entry["name"].IsString() || !IsUintMember(entry, "pid") || !IsUintMember(entry, "bind_cpu_id") ||
        !IsUintMember(entry, "group_id") || !entry.HasMember("collect_time") ||
        !entry["collect_time"].IsArray()) {
        return false;
    }
    for (const auto& stamp : entry["collect_time"].GetArray()) {
        if (!stamp.IsString()) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A stop request only ends the loop: the run time is still recorded and the result so far
// returned. A record that cannot be written ends the run at once, without recording the time.
bool AcpuAnalyzer::Analyze(const rapidjson::Document& config, const std::string& outputDir,
                           const StopFlag* stopFlag) {
    const auto start = std::chrono::steady_clock::now();
    if (!CheckOption(config, "analyzer")) {
        return false;
    }
    if (!LoadDataFile(outputDir)) {
        std::cerr << kTag << "Failed to parse acpu analyzer config!" << std::endl;
        return false;
    }
    store_.Clear();
    bool allRead = true;
    for (const AcpuProcessInfo& target : processes_) {
        if (StopRequested(stopFlag)) {
            break;
        }
        // The name goes into the log and record paths.
        if (!IsSafeTargetName(target.name)) {
            std::cerr << kTag << "Illegal target name: \"" << target.name << "\", skip it." << std::endl;
            allRead = false;
            continue;
        }
        if (!AnalyzeTarget(target)) {
            std::cerr << kTag << "Failed to analyze acpu info of " << target.name << "." << std::endl;
            // Drops what was parsed before the failure, which would otherwise end up in the next
            // target's record.
            store_.Clear();
            allRead = false;
            continue;
        }
        // The SoC record comes first, and the process record is tried only if that succeeded and
        // the target is valid.
        const bool written = WriteSocRecord(target) && (!target.valid || WriteProcessRecord(target));
        store_.Clear();
        if (!written) {
            return false;
        }
    }
    if (!Utils::RecordCostTime(outputDir, kTag, start)) {
        return false;
    }
    // A target whose log was missing or unreadable (or whose name was refused) fails the
    // run once the others are done, so that the manager reports it.
    return allRead;
}

bool AcpuAnalyzer::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return verdict_.Take(kTag, "Failed to parse acpu analyzer config!", [&] { return ParseSection(config); });
}

// The section has to be parsed first, because LoadDataFile compares jobs_ with what was collected.
bool AcpuAnalyzer::ParseConfig(const rapidjson::Document& config, const std::string& outputDir) {
    return ParseSection(config) && LoadDataFile(outputDir);
}

// The first bad element ends the parse with a message that gives its position. An empty acpu_job
// array passes.
bool AcpuAnalyzer::ParseSection(const rapidjson::Document& config) {
    const rapidjson::Value* section = FindSection(config, "AcpuAnalyzer");
    const rapidjson::Value* jobs = FindParam(section, "acpu_job");
    if (jobs == nullptr) {
        std::cerr << kTag << "Error occurs: Lack of required fields." << std::endl;
        TellSectionProblem(kTag, "AcpuAnalyzer", section, {{"acpu_job", ParamType::kArray}});
        return false;
    }
    if (!jobs->IsArray()) {
        std::cerr << kTag << "Error occurs: Invalid AcpuAnalyzer param type" << std::endl;
        TellParam(kTag, "AcpuAnalyzer.acpu_job", ParamType::kArray, jobs);
        return false;
    }
    // Moves on only after an element has passed, so for ["core", 5] the message about 5 carries
    // index 1.
    std::size_t index = 0;
    for (const auto& job : jobs->GetArray()) {
        if (!job.IsString()) {
            std::cerr << kTag << "Illegal acpu_job type!" << std::endl;
            TellParam(kTag, ParamPath("AcpuAnalyzer.acpu_job", index), ParamType::kString, &job);
            return false;
        }
        if (!AcpuCommon::CheckJobName(Text(job), jobs_)) {
            TellParam(kTag, ParamPath("AcpuAnalyzer.acpu_job", index), AcpuCommon::JobNames(), &job);
            return false;
        }
        ++index;
    }
    return true;
}

// Expects jobs_ to be filled already. A std::exception thrown on the way is turned into a message
// and false.
bool AcpuAnalyzer::LoadDataFile(const std::string& outputDir) {
    try {
        jsonDir_ = layout::JsonDir(outputDir);
        rawDataDir_ = layout::RawDataDir(outputDir, layout::kAcpu);

        bool valid = false;
        rapidjson::Document doc;
        const auto files = Utils::FindFilesByPattern(jsonDir_, layout::kAcpuRecordPrefix, "data");
        // No match and several matches fail alike: valid stays false and the check below ends the
        // load.
        if (files.size() != 1) {
            std::cerr << kTag << "Only one soc_acpu_info file should be existed." << std::endl;
        } else {
            Utils::GetTimeStampFromFileName(files.front(), timeStamp_);
            std::string text;
            if (Utils::LoadJsonFile(files.front(), text)) {
                if (!Utils::ParseJsonBounded(doc, text.data(), text.size())) {
                    std::cerr << kTag << "Exception occurs while parsing json file." << std::endl;
                } else {
                    valid = CheckDataFile(doc);
                }
            }
        }
        if (!valid) {
            std::cerr << kTag << "Result json format is invalid." << std::endl;
            return false;
        }
        // The pointer cannot be null here, because CheckDataFile accepted the same document.
        const rapidjson::Value& content = *ContentObject(doc);
        deMin_ = content["deMin"].GetUint();
        deMax_ = content["deMax"].GetUint();
        // Flags and names are paired by index, so both arrays must keep the same order. With only
        // jobs_.event set, "event": false in the file fails the load, while "core": false does not
        // matter.
        const bool wanted[] = {jobs_.core, jobs_.event, jobs_.abnormal};
        const char* names[] = {"core", "event", "abnormal"};
        for (int i = 0; i < 3; ++i) {
            if (wanted[i] && !content[names[i]].GetBool()) {
                std::cerr << kTag << "Cannot analyze because have not collect correspond data." << std::endl;
                return false;
            }
        }
        TakeDataFile(content);
        // Both ends belong to the range: 3 to 3 is a single core, while a deMin of 4 with a deMax
        // of 3 is refused.
        if (deMax_ < deMin_) {
            std::cerr << kTag << "Get acpu set info failed." << std::endl;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs: " << e.what() << std::endl;
        return false;
    }
}

// LoadDataFile uses the typed getters on the strength of this check, so a member it starts to read
// has to be added here too.
bool AcpuAnalyzer::CheckDataFile(const rapidjson::Value& doc) const {
    if (!doc.IsObject() || !doc.HasMember("eventId") || !doc["eventId"].IsString() ||
        !doc.HasMember("objectId") || !doc["objectId"].IsString() || !doc.HasMember("content")) {
        return false;
    }
    const rapidjson::Value* content = ContentObject(doc);
    if (content == nullptr) {
        return false;
    }
    for (const char* name : {"deMin", "deMax", "interval", "count"}) {
        if (!IsUintMember(*content, name)) {
            return false;
        }
    }
    for (const char* name : {"core", "event", "abnormal"}) {
        if (!IsBoolMember(*content, name)) {
            return false;
        }
    }
    if (!content->HasMember("process_info") || !(*content)["process_info"].IsArray()) {
        return false;
    }
    for (const auto& entry : (*content)["process_info"].GetArray()) {
        if (!CheckProcessInfo(entry)) {
            return false;
        }
    }
    return true;
}

// Keeps the order of the file, which is the order in which Analyze handles the targets.
void AcpuAnalyzer::TakeDataFile(const rapidjson::Value& content) {
    for (const auto& entry : content["process_info"].GetArray()) {
        AcpuProcessInfo info;
        info.valid = entry["valid"].GetBool();
        info.name = Text(entry["name"]);
        info.bindCpuId = entry["bind_cpu_id"].GetUint();
        info.pid = entry["pid"].GetUint();
        info.groupId = entry["group_id"].GetUint();
        for (const auto& stamp : entry["collect_time"].GetArray()) {
            info.collectTimes.push_back(Text(stamp));
        }
        processes_.push_back(std::move(info));
    }
}

// The first log that cannot be read ends the target. An invalid target gets the node-wide steps
// only; for a valid one AnalyzeProcess runs whichever jobs were chosen.
bool AcpuAnalyzer::AnalyzeTarget(const AcpuProcessInfo& target) {
    if (jobs_.core && !AnalyzeCore(target)) {
        return false;
    }
    if (jobs_.event && !AnalyzeEvent(target)) {
        return false;
    }
    if (jobs_.abnormal) {
        if (!AnalyzeAbnormal(target)) {
            return false;
        }
        if (target.valid && !AnalyzeProcessAbnormal(target)) {
            return false;
        }
    }
    return !target.valid || AnalyzeProcess(target);
}

// Only the whole name is compared with the dot forms and "soc", so "a..b" passes while ".." and
// "a/b" are refused.
bool AcpuAnalyzer::IsSafeTargetName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name != "soc" &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace kibo
