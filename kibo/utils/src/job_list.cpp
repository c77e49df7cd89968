#include "kibo/utils/job_list.h"

#include <iostream>

namespace kibo {

bool SetEachJob(const rapidjson::Value& jobs, const char* tag, const char* notString, const char* refused,
                const std::function<bool(const std::string&)>& set) {
    for (const auto& item : jobs.GetArray()) {
        if (!item.IsString()) {
            std::cerr << tag << notString << std::endl;
            return false;
        }
        if (!set(std::string(item.GetString(), item.GetStringLength()))) {
            std::cerr << tag << refused << std::endl;
            return false;
        }
    }
    return true;
}

bool SetGlobalJob(const char* tag, const std::string& name, bool& flag) {
    if (name == "global") {
        flag = true;
        return true;
    }
    std::cerr << tag << "Illegal job name: " << name << ", which should be 'global'." << std::endl;
    return false;
}

}  // namespace kibo
