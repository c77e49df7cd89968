#include "kibo/collectors/lib_collector.h"

#include <iostream>

#include "kibo/collectors/profiling_text.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"
#include "profiling_common.h"

namespace kibo {

namespace {

const char kTag[] = "[LibCollector]";

void Err(const std::string& text) {
    std::cerr << kTag << " " << text << std::endl;
}

template <typename Expected>
void Tell(const std::string& key, const Expected& expected, const rapidjson::Value* found) {
    TellParam(std::string(kTag) + " ", ParamPath("LibCollector", key), expected, found);
}

}  // namespace

bool LibCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    const rapidjson::Value* section = nullptr;
    if (config.IsObject()) {
        auto it = config.FindMember("LibCollector");
        if (it != config.MemberEnd() && it->value.IsObject()) {
            section = &it->value;
        }
    }
    if (section == nullptr || !section->HasMember("process") || !section->HasMember("duration")) {
        Err("LibCollector process or duration param missing! "
            "Both of process and duration param should be set in config!");
        TellSectionProblem(std::string(kTag) + " ", "LibCollector", FindSection(config, "LibCollector"),
                           {{"process", ParamType::kStringArray}, {"duration", ParamType::kUint}});
        return false;
    }
    const rapidjson::Value& process = (*section)["process"];
    if (!process.IsArray()) {
        Err("Invalid LibCollector process param type! Should be array type!");
        Tell("process", ParamType::kStringArray, &process);
        return false;
    }
    if (process.Empty()) {
        Err("LibCollector process array is empty!");
        Tell("process", "a non-empty array of process names", &process);
        return false;
    }
    if (!(*section)["duration"].IsUint()) {
        Err("Invalid LibCollector param type (duration)! Should be uint type!");
        Tell("duration", "a whole number of seconds", &(*section)["duration"]);
        return false;
    }
    std::size_t index = 0;
    for (const auto& p : process.GetArray()) {
        const std::string path = ParamPath("process", index++);
        if (!p.IsString()) {
            Err("Invalid LibCollector process type (process)! Should be string type!");
            Tell(path, ParamType::kString, &p);
            return false;
        }
        // The name becomes part of file names and program arguments.
        if (!profiling::CheckProcessName(p.GetString(), name_, ParamPath("LibCollector", path))) {
            return false;
        }
    }
    return true;
}

bool LibCollector::Collect(const rapidjson::Document& config, const std::string& outputDir,
                           const StopFlag* stopFlag) {
    return profiling::CollectInto(outputDir, layout::kLib, kTag, "lib", collectDir_, [&] {
        GetProcessIds(config);
        return RecordProcesses(stopFlag);
    });
}

void LibCollector::GetProcessIds(const rapidjson::Document& config) {
    const rapidjson::Value& s = config["LibCollector"];
    profiling::FindProcessIds(s["process"], kTag, processPids_);
    duration_ = s["duration"].GetUint();
}

bool LibCollector::RecordProcesses(const StopFlag* stopFlag) {
    for (const auto& kv : processPids_) {
        const std::string& name = kv.first;
        const std::string& pid = kv.second;
        if (StopRequested(stopFlag)) {
            std::cout << kTag << " Received stop signal, process " << name
                      << " and processes after are not collected" << std::endl;
            return true;
        }
        std::string stamp;
        if (!profiling::TakeTimeStamp(kTag, stamp)) {
            return false;
        }
        const std::string prefix = collectDir_ + "lib_process_" + name + "_" + pid + "_" + stamp;
        const std::string data = prefix + ".data";
        const std::string text = prefix + ".txt";
        const Command record{"perf", "record", "-g", "-e",    "cpu-clock,cache-misses", "-p", pid,
                             "-o",   data,     "--", "sleep", std::to_string(duration_)};
        if (profiling::RecordAndScript(record, data, text) != 0) {
            Err("Fail to collect " + name + " info!");
            return false;
        }
    }
    return true;
}

}  // namespace kibo
