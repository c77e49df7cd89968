#include "kibo/utils/checked_steps.h"

#include <chrono>
#include <exception>
#include <iostream>

#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"

namespace kibo {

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
    const auto start = std::chrono::steady_clock::now();
    if (!RunMissionSteps(tag, steps)) {
        return false;
    }
    return Utils::RecordCostTime(outputDir, costTag, start, spelling);
}

const rapidjson::Value* CheckedMember(const std::string& tag, const rapidjson::Value* section,
                                      const char* key, bool (rapidjson::Value::*is)() const,
                                      const std::string& missing, const std::string& wrongType) {
    const rapidjson::Value* member = nullptr;
    if (section != nullptr && section->IsObject()) {
        auto it = section->FindMember(key);
        if (it != section->MemberEnd()) {
            member = &it->value;
        }
    }
    if (member == nullptr) {
        std::cerr << tag << missing << std::endl;
        return nullptr;
    }
    if (!(member->*is)()) {
        std::cerr << tag << wrongType << std::endl;
        return nullptr;
    }
    return member;
}

bool AppendStrings(const std::string& tag, const rapidjson::Value& array, const char* notString,
                   std::vector<std::string>& out) {
    for (const auto& element : array.GetArray()) {
        if (!element.IsString()) {
            std::cerr << tag << notString << std::endl;
            return false;
        }
        out.emplace_back(element.GetString(), element.GetStringLength());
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

bool CheckCountAndInterval(std::uint32_t count, std::uint32_t interval, const std::string& countLine,
                           const std::string& intervalLine) {
    constexpr std::uint32_t kMaxCount = 2000;
    constexpr std::uint32_t kMaxInterval = 60;
    if (count == 0 || count > kMaxCount) {
        std::cerr << countLine << std::endl;
        return false;
    }
    if (interval == 0 || interval > kMaxInterval) {
        std::cerr << intervalLine << std::endl;
        return false;
    }
    return true;
}

bool RunGuarded(const std::string& tag, const std::function<bool()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::cerr << tag << "Error occurs: " << e.what() << std::endl;
        return false;
    }
}

}  // namespace kibo
