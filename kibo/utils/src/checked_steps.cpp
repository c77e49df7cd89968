/*
 * Helpers for building, timing and guarding the steps of a mission and for checking values of a
 * JSON configuration. The checks share one pattern: print the caller's own message, let TellParam
 * describe the offending parameter by its path, then return null or false. Nothing is kept between
 * calls; results go back through references or as pointers to the JSON value found.
 */
#include "kibo/utils/checked_steps.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <utility>

#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"

namespace kibo {

// Nothing is computed here: both paths are filled in only when the step runs. The lambda holds
// references to the three strings, so they must outlive the step, and rawDataDir and jsonDir must
// not be read before it. Only the raw data directory is created; jsonDir is just a path.
MissionStep RawDataDirStep(const std::string& outputDir, const char* family, std::string& rawDataDir,
                           std::string& jsonDir, const char* failure) {
    return {failure, [&outputDir, family, &rawDataDir, &jsonDir] {
                rawDataDir = layout::RawDataDir(outputDir, family);
                jsonDir = layout::JsonDir(outputDir);
                return Utils::CreateDirectory(rawDataDir);
            }};
}

bool RunTimedSteps(const std::string& outputDir, const std::string& tag, const std::string& costTag,
                   std::initializer_list<MissionStep> steps, CostTimeSpelling spelling) {
    // Taken before the steps so that their whole run is counted; a failed run leaves no cost line.
    const auto start = std::chrono::steady_clock::now();
    if (!RunMissionSteps(tag, steps)) {
        return false;
    }
    return Utils::RecordCostTime(outputDir, costTag, start, spelling);
}

const rapidjson::Value* CheckedMember(const std::string& tag, const rapidjson::Value* section,
                                      const std::string& sectionPath, const char* key, ParamType type,
                                      const std::string& missing, const std::string& wrongType) {
    return CheckedMember(tag, section, sectionPath, ParamRule{key, type}, missing, wrongType);
}

const rapidjson::Value* CheckedMember(const std::string& tag, const rapidjson::Value* section,
                                      const std::string& sectionPath, const ParamRule& rule,
                                      const std::string& missing, const std::string& wrongType) {
    const rapidjson::Value* member = FindParam(section, rule.key);
    if (member == nullptr) {
        std::cerr << tag << missing << std::endl;
        // Without a usable section the member's own path would mislead, so the report names the
        // section as the thing that must be an object.
        if (section == nullptr || !section->IsObject()) {
            TellParam(tag, sectionPath, ParamType::kObject, section);
        } else {
            TellParam(tag, ParamPath(sectionPath, rule.key), rule, nullptr);
        }
        return nullptr;
    }
    // Only the type is checked here; a number outside the rule's range still passes, unlike in
    // CheckCountAndInterval.
    if (!HasParamType(*member, rule.type)) {
        std::cerr << tag << wrongType << std::endl;
        TellParam(tag, ParamPath(sectionPath, rule.key), rule, member);
        return nullptr;
    }
    return member;
}

// The caller must have made sure that the value is an array. Strings before a bad element stay in
// out: for ["a", "b", 3] it gains a and b, and the report names index 2.
bool AppendStrings(const std::string& tag, const rapidjson::Value& array, const std::string& path,
                   const char* notString, std::vector<std::string>& out) {
    std::size_t index = 0;
    for (const auto& element : array.GetArray()) {
        if (!element.IsString()) {
            std::cerr << tag << notString << std::endl;
            TellParam(tag, ParamPath(path, index), ParamType::kString, &element);
            return false;
        }
        // The explicit length keeps strings with embedded NUL characters whole.
        out.emplace_back(element.GetString(), element.GetStringLength());
        ++index;
    }
    return true;
}

bool CheckedTimeStamp(const std::string& tag, const std::string& failure, std::string& stamp) {
    if (!Utils::GetCurrentTimeStamp(stamp)) {
        std::cerr << tag << failure << std::endl;
        return false;
    }
    return true;
}

// The wording repeats the numeric limits, so change both together.
const ParamRule kSampleCount{"count", ParamType::kUint, "a whole number from 1 to 2000", 1, 2000};
const ParamRule kSampleInterval{"interval", ParamType::kUint, "a whole number of seconds from 1 to 60", 1,
                                60};

bool CheckCountAndInterval(const std::string& tag, const std::string& name, const rapidjson::Value& section,
                           const std::string& countLine, const std::string& intervalLine) {
    // Count is checked before interval and the first failure ends the check, so one call reports
    // at most one of them.
    for (const auto& check :
         {std::make_pair(&kSampleCount, &countLine), std::make_pair(&kSampleInterval, &intervalLine)}) {
        const rapidjson::Value* value = FindParam(&section, check.first->key);
        if (value == nullptr || !FitsParam(*value, *check.first)) {
            std::cerr << *check.second << std::endl;
            TellParam(tag, ParamPath(name, check.first->key), *check.first, value);
            return false;
        }
    }
    return true;
}

// Turns a std::exception into a false return; anything thrown that is not derived from it still
// passes through to the caller.
bool RunGuarded(const std::string& tag, const std::function<bool()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::cerr << tag << "Error occurs: " << e.what() << std::endl;
        return false;
    }
}

}  // namespace kibo
