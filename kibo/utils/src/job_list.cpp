/*
 * Hands job names from a JSON array to a setter one by one and reports the first one refused. The
 * caller must have checked that jobs is an array. Entries set before a refusal stay set, as
 * nothing is undone here.
 */
#include "kibo/utils/job_list.h"

#include <iostream>

#include "kibo/utils/param_check.h"

namespace kibo {

bool SetEachJob(const rapidjson::Value& jobs, const char* tag, const std::string& path, const char* notString,
                const char* refused, const std::string& expected,
                const std::function<bool(const std::string&)>& set) {
    std::size_t index = 0;
    for (const auto& item : jobs.GetArray()) {
        if (!item.IsString()) {
            std::cerr << tag << notString << std::endl;
            // The index goes into the path, so the second entry of "jobs" is reported as
            // "jobs[1]".
            TellParam(tag, ParamPath(path, index), ParamType::kString, &item);
            return false;
        }
        if (!set(std::string(item.GetString(), item.GetStringLength()))) {
            std::cerr << tag << refused << std::endl;
            TellParam(tag, ParamPath(path, index), expected, &item);
            return false;
        }
        ++index;
    }
    return true;
}

// Leaves flag alone on any other name, so a flag set earlier survives a refusal.
bool SetGlobalJob(const char* tag, const std::string& name, bool& flag) {
    if (name == "global") {
        flag = true;
        return true;
    }
    std::cerr << tag << "Illegal job name: " << name << ", which should be 'global'." << std::endl;
    return false;
}

}  // namespace kibo
